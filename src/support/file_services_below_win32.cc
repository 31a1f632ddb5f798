// The operations below a base directory on Windows: no reparse point (a
// symbolic link or a junction) standing below the base is followed. Each
// segment is looked at by its attributes before it is used; the base itself
// is used as given.
#include <windows.h>

#include <cstring>

#include "support/file_services.h"

namespace {

// Room for the base, the separators and the segments of a local path.
constexpr size_t kWalkPathSize = 2 * MAX_PATH + 2;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

enum class Segment { kEnd, kName, kRefused };

// The next non-empty segment of `*cursor` as [*begin, *begin + *length);
// "." and ".." are refused.
Segment NextSegment(const char** cursor, const char** begin, size_t* length) {
  const char* p = *cursor;
  while (IsSeparator(*p)) ++p;
  if (*p == '\0') {
    *cursor = p;
    return Segment::kEnd;
  }
  *begin = p;
  while (*p != '\0' && !IsSeparator(*p)) ++p;
  *cursor = p;
  *length = static_cast<size_t>(p - *begin);
  if ((*length == 1 && (*begin)[0] == '.') ||
      (*length == 2 && (*begin)[0] == '.' && (*begin)[1] == '.')) {
    return Segment::kRefused;
  }
  return Segment::kName;
}

bool Append(char* path, size_t* used, const char* text, size_t length) {
  if (*used + length + 1 >= kWalkPathSize) return false;
  std::memcpy(path + *used, text, length);
  *used += length;
  path[*used] = '\0';
  return true;
}

EntryKind KindOf(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::kDirectory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::kOther;
  return EntryKind::kFile;
}

// What stands at `path`: kNothing when it is missing, kNoWay when the way to
// it is.
EntryKind KindAt(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES) return KindOf(attributes);
  return GetLastError() == ERROR_FILE_NOT_FOUND ? EntryKind::kNothing : EntryKind::kNoWay;
}

// Writes into `path` the base and every segment of `relative` but the last,
// each checked to be a directory and no reparse point (made first when it is
// missing and `create` is set), then the last segment. `*leafLength` is the
// last segment's length (0 when `relative` has none). False when the way is
// blocked, a segment is refused or the path does not fit.
bool WalkBelow(const char* base, const char* relative, bool create, char* path,
               size_t* leafLength) {
  size_t used = 0;
  path[0] = '\0';
  *leafLength = 0;
  if (!Append(path, &used, base, std::strlen(base))) return false;
  const char* pending = nullptr;
  size_t pendingLength = 0;
  const char* cursor = relative;
  for (;;) {
    const char* begin = nullptr;
    size_t length = 0;
    Segment segment = NextSegment(&cursor, &begin, &length);
    if (segment == Segment::kRefused) return false;
    if (segment == Segment::kEnd) break;
    if (pending != nullptr) {
      if (!Append(path, &used, "\\", 1) || !Append(path, &used, pending, pendingLength)) {
        return false;
      }
      EntryKind kind = KindAt(path);
      if (kind == EntryKind::kNothing && create) {
        if (!CreateDirectoryA(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
          return false;
        }
        kind = KindAt(path);
      }
      if (kind != EntryKind::kDirectory) return false;
    }
    pending = begin;
    pendingLength = length;
  }
  if (pending == nullptr) return true;
  if (!Append(path, &used, "\\", 1) || !Append(path, &used, pending, pendingLength)) return false;
  *leafLength = pendingLength;
  return true;
}

EntryKind QueryBelow(const char* base, const char* relative) {
  char path[kWalkPathSize];
  size_t leafLength = 0;
  if (!WalkBelow(base, relative, false, path, &leafLength)) return EntryKind::kNoWay;
  if (leafLength == 0) return EntryKind::kDirectory;  // the base itself
  return KindAt(path);
}

bool ReplaceBelow(const char* base, const char* from, const char* to) {
  char fromPath[kWalkPathSize];
  char toPath[kWalkPathSize];
  size_t fromLeaf = 0;
  size_t toLeaf = 0;
  if (!WalkBelow(base, from, false, fromPath, &fromLeaf) || fromLeaf == 0) return false;
  if (!WalkBelow(base, to, false, toPath, &toLeaf) || toLeaf == 0) return false;
  if (KindAt(fromPath) != EntryKind::kFile) return false;
  EntryKind there = KindAt(toPath);
  if (there != EntryKind::kNothing && there != EntryKind::kFile && there != EntryKind::kLink) {
    return false;
  }
  // A link to a directory cannot be replaced by a file: the move fails.
  // MOVEFILE_COPY_ALLOWED copies where the two lie on different volumes.
  return MoveFileExA(fromPath, toPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
}

}  // namespace

bool MakeDirectoryTreeBelow(const char* base, const char* relative) {
  char path[kWalkPathSize];
  size_t leafLength = 0;
  if (!WalkBelow(base, relative, true, path, &leafLength)) return false;
  if (leafLength == 0) return true;
  EntryKind kind = KindAt(path);
  if (kind == EntryKind::kNothing) {
    if (CreateDirectoryA(path, nullptr)) return true;
    kind = KindAt(path);
  }
  return kind != EntryKind::kLink && kind != EntryKind::kNoWay && kind != EntryKind::kNothing;
}

// Windows' calls here take paths: the base is looked up by its path each
// time.
BaseDirectory::BaseDirectory(const char* path) : path_(path) {}

BaseDirectory::~BaseDirectory() = default;

EntryKind QueryEntryBelow(const BaseDirectory& base, const char* relative) {
  return QueryBelow(base.path(), relative);
}

bool MakeDirectoryTreeBelow(const BaseDirectory& base, const char* relative) {
  return MakeDirectoryTreeBelow(base.path(), relative);
}

bool ReplaceFileBelow(const BaseDirectory& base, const char* from, const char* to) {
  return ReplaceBelow(base.path(), from, to);
}

// Windows files have no permissions of this kind.
bool GiveOrdinaryPermissions(FileHandle file) { return file != kNoFile; }

bool MoveFileBelow(const BaseDirectory& base, const char* from, const char* to) {
  return ReplaceBelow(base.path(), from, to);
}

bool QueryModificationTimeBelow(const BaseDirectory& base, const char* relative, int64_t* seconds) {
  *seconds = 0;
  char path[kWalkPathSize];
  size_t leafLength = 0;
  if (!WalkBelow(base.path(), relative, false, path, &leafLength) || leafLength == 0) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                   data.ftLastWriteTime.dwLowDateTime;
  constexpr uint64_t kTicksTo1970 = 11644473600ull * 10000000ull;
  if (ticks < kTicksTo1970) return false;
  *seconds = static_cast<int64_t>((ticks - kTicksTo1970) / 10000000ull);
  return true;
}
