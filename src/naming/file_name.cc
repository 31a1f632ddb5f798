#include "naming/file_name.h"

#include <cstring>

#include "support/file_services.h"
#include "support/fold.h"
#include "support/limits.h"
#include "support/report.h"

namespace {

// A separator in a local path: the platform's, or "/", which Windows takes
// too.
bool IsLocalSeparator(char c) { return c == '/' || c == kDirectorySeparator; }

// Room for a shown URL of 512 characters, each byte possibly escaped, whose
// empty password became "***".
constexpr size_t kShownUrlSize = ShownSize(kUrlSize) + 3;

// Copies the `length` bytes of `remainder` into `local` with the platform's
// separator for both "/" and "\\", and a NUL. False when the result would
// name the target directory itself, climb out of it, or name something else
// than the file it says: a "." or ".." segment, nothing but separators, or a
// segment the file system gives a meaning of its own.
bool CopySafeRemainder(const char* remainder, size_t length, char* local) {
  bool onlySeparators = true;
  size_t segment = 0;
  for (size_t i = 0;; ++i) {
    const char c = i < length ? remainder[i] : '\0';
    const bool separator = c == '\\' || c == '/';
    local[i] = separator ? kDirectorySeparator : c;
    if (!separator && i < length) {
      onlySeparators = false;
      continue;
    }
    const char* name = local + segment;
    const size_t len = i - segment;
    if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.')) {
      return false;
    }
    if (IsReservedName(name, len)) return false;
    if (i == length) break;
    segment = i + 1;
  }
  return !onlySeparators;
}

}  // namespace

char* BuildFileName(const TargetLayout& target, const char* rootUrl, char* out, const char* url) {
  const size_t rootLen = strnlen(rootUrl, kPathSize);
  if (CompareFoldedPrefix(url, rootUrl, static_cast<int>(rootLen)) != 0) return nullptr;

  // The prefix test matched every character of the root, so `url` is at
  // least that long.
  const char* remainder = url + rootLen;
  if (*remainder == '\0') remainder = kRootFileName;

  const size_t targetLen = strnlen(target.directory, kPathSize);
  const size_t remainderLen = std::strlen(remainder);
  if (targetLen + remainderLen + 1 > kMaxPathLength) {
    Report(Message::kFileNameTooLong, ReportArg::Url(url, kShownUrlSize));
    return nullptr;
  }

  char local[kPathSize];
  if (!CopySafeRemainder(remainder, remainderLen, local)) {
    Report(Message::kUnsafePath, ReportArg::Url(url, kShownUrlSize));
    return nullptr;
  }

  // The lengths were checked above: the target, a separator and the rest fit.
  std::memcpy(out, target.directory, targetLen);
  out[targetLen] = kDirectorySeparator;
  std::memcpy(out + targetLen + 1, local, remainderLen + 1);
  return out;
}

char* ParentDirectory(const char* path, char* out, size_t max) {
  if (max == 0) return out;
  out[0] = '\0';
  const char* slash = std::strrchr(path, kDirectorySeparator);
  if (slash == nullptr) return out;
  const size_t len = static_cast<size_t>(slash - path);
  if (len >= max) return out;
  std::memcpy(out, path, len);
  out[len] = '\0';
  return out;
}

const char* TargetBase(const TargetLayout& target) {
  return target.absolute[0] != '\0' ? target.absolute : target.directory;
}

const char* BelowTarget(const TargetLayout& target, const char* path) {
  const size_t targetLen = strnlen(target.directory, kPathSize);
  if (targetLen == 0 || std::strncmp(path, target.directory, targetLen) != 0) {
    return nullptr;
  }
  const char* rest = path + targetLen;
  if (*rest != '\0' && !IsLocalSeparator(*rest) &&
      !IsLocalSeparator(target.directory[targetLen - 1])) {
    return nullptr;
  }
  return rest;
}
