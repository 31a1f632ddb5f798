// Local names for the browsable mirror: names that every file system the
// mirror may be copied to can hold, and the relative path from one stored
// file to another.
#pragma once

#include <cstddef>

// Writes `remainder` (the part of a URL that names a file below the target,
// "/" separating its directories) into `out` (`outSize` bytes) with every
// byte that a Windows name cannot hold written as "%XX" (upper-case hex):
// "\", ":", "*", "?" (a query's "?" among them), "\"", "<", ">", "|" and the
// control bytes 0x01 to 0x1F and 0x7F. A "/" before the first "?" stays a
// separator, one after it is written "%2F", so that a query never names a
// directory; "%" and every other byte stay as they are. Returns false, with
// `out` empty, when the result does not fit.
bool EncodePortableName(const char* remainder, char* out, size_t outSize);

// Writes the path that leads from the file at `from` to the file at `to`
// into `out` (`outSize` bytes): "../" for each directory of `from` that `to`
// does not share, then the rest of `to`, with "/" between its names. Both
// are paths of files below the same directory, whose names are separated by
// "/" or "\" (Windows) and compared byte for byte; a file links to itself
// by its own name. Returns false, with `out` empty, when the result does not
// fit or either path is empty or ends in a separator.
bool RelativeLocalPath(const char* from, const char* to, char* out, size_t outSize);
