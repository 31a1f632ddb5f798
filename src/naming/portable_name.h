// Local names for the browsable mirror: names that every file system the
// mirror may be copied to can hold, and the relative path from one stored
// file to another.
#pragma once

#include <cstddef>

// Writes `remainder` (the part of a URL that names a file below the target,
// "/" separating its directories) into `out` (`outSize` bytes) with every
// byte that a Windows name cannot hold written as "%XX" (upper-case hex):
// "\", ":", "*", "?" (a query's "?" among them), "\"", "<", ">", "|" and the
// control bytes 0x01 to 0x1F and 0x7F. "/" stays a separator; "%" and every
// other byte stay as they are. Returns false, with `out` empty, when the
// result does not fit.
bool EncodePortableName(const char* remainder, char* out, size_t outSize);

// Writes the path that leads from the file at `from` to the file at `to`
// into `out` (`outSize` bytes): "../" for each directory of `from` that `to`
// does not share, then the rest of `to`. Both are paths of files below the
// same directory with "/" separators, compared byte for byte; a file links
// to itself by its own name. Returns false, with `out` empty, when the
// result does not fit or either path is empty or ends in "/".
bool RelativeLocalPath(const char* from, const char* to, char* out, size_t outSize);
