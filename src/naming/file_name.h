// Local file naming: where an absolute URL below the starting directory is
// stored, and the directories it needs.
#pragma once

#include <cstddef>

#include "support/path_table.h"
#include "support/settings.h"

// Name used for the starting directory itself.
constexpr const char kRootFileName[] = "default.html";

// Writes the local path of `url` (TargetDirectory, the separator, the part of
// the URL after RootUrl with "/" and "\" turned into the separator) into
// `out` (261 bytes) and creates the directories it needs. Returns `out`, or
// nullptr: silently for a URL outside RootUrl; with a message for a path over
// 260 characters, a remainder with a "." or ".." segment or a name the file
// system reserves, or a directory that cannot be made.
// `known` holds what the run knows of local paths (see CreateDirectoryTree).
char* BuildFileName(const RunSettings& settings, char* out, const char* url,
                    PathTable* known = nullptr);

// Writes the text of `path` before its last separator into `out`; empty when there
// is none or when the result would have `max` characters or more. Returns
// `out`.
char* ParentDirectory(const char* path, char* out, size_t max);

// Makes sure something exists at `path`, which is TargetDirectory or a
// place below it, creating the missing directories one at a time. Below
// TargetDirectory no symbolic link is followed: a link on the way, or at
// `path` itself, makes it fail. Returns false when a directory cannot be
// made or `path` is not below TargetDirectory. In `known`, a page in
// progress counts as a file that is present (at `path` itself it succeeds,
// on the way it fails), and a path known to be present is not looked at
// again; every directory made or found is recorded there as present, so a
// run asks the file system once per directory.
bool CreateDirectoryTree(const RunSettings& settings, const char* path, PathTable* known = nullptr);

// The directory that operations below TargetDirectory start from: its
// absolute form, resolved once at the start of the run, or TargetDirectory
// itself when that is not known.
const char* TargetBase(const RunSettings& settings);

// The part of `path` after TargetDirectory (beginning with "/", or empty
// for TargetDirectory itself), or nullptr when `path` does not lie there.
const char* BelowTarget(const RunSettings& settings, const char* path);
