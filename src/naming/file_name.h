// Local file naming: where an absolute URL below the starting directory is
// stored. Pure functions of text; nothing here looks at the disk.
#pragma once

#include <cstddef>

// Name used for the starting directory itself.
constexpr const char kRootFileName[] = "default.html";

// Where the mirror is stored: the target directory exactly as typed (at most
// 260 characters), and its absolute form, resolved once at the start of the
// run, or an empty text when that is not known. Both must outlive the value.
struct TargetLayout {
  const char* directory;
  const char* absolute;
};

// Writes the local path of `url` (the target directory, the separator, the
// part of the URL after `rootUrl` with "/" and "\" turned into the
// separator) into `out` (261 bytes). Returns `out`, or nullptr: silently for
// a URL outside `rootUrl`; with a message for a path over 260 characters, or
// a remainder with a "." or ".." segment or a name the file system reserves.
// The directories the path needs are not made here.
char* BuildFileName(const TargetLayout& target, const char* rootUrl, char* out, const char* url);

// Writes the text of `path` before its last separator into `out`; empty when there
// is none or when the result would have `max` characters or more. Returns
// `out`.
char* ParentDirectory(const char* path, char* out, size_t max);

// The directory that operations below the target directory start from: its
// absolute form, or the directory as typed when that is not known.
const char* TargetBase(const TargetLayout& target);

// The part of `path` after the target directory (beginning with a separator,
// or empty for the target directory itself), or nullptr when `path` does not
// lie there.
const char* BelowTarget(const TargetLayout& target, const char* path);
