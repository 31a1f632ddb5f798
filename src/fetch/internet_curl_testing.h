// A setting of the libcurl internet layer that only tests use.
#pragma once

// URLs opened from now on verify TLS certificates against the certificates
// in the PEM file `path` in place of the system's trust store; nullptr or
// an empty path goes back to the system's. False when the path is too long
// to keep. Connections already made keep the store they were verified with.
bool SetInternetTrustFileForTesting(const char* path);
