#include "naming/file_name.h"

#include <cstring>

#include "support/file_services.h"
#include "support/fold.h"
#include "support/report.h"

namespace {

// A separator in a local path: the platform's, or "/", which Windows takes
// too.
bool IsLocalSeparator(char c) { return c == '/' || c == kDirectorySeparator; }

// Room for a shown URL of 512 characters, each byte possibly escaped, whose
// empty password became "***".
constexpr size_t kShownUrlSize = ShownSize(kUrlSize) + 3;

// True when the local remainder (already with the platform's separators)
// would name the target directory itself, climb out of it, or name something
// else than the file it says: a "." or ".." segment, nothing but separators,
// or a segment the file system gives a meaning of its own.
bool IsUnsafeRemainder(const char* remainder) {
  bool onlySeparators = true;
  const char* segment = remainder;
  for (const char* p = remainder;; ++p) {
    if (*p == kDirectorySeparator || *p == '\0') {
      const size_t len = static_cast<size_t>(p - segment);
      if ((len == 1 && segment[0] == '.') || (len == 2 && segment[0] == '.' && segment[1] == '.')) {
        return true;
      }
      if (IsReservedName(segment, len)) return true;
      if (*p == '\0') break;
      segment = p + 1;
    } else {
      onlySeparators = false;
    }
  }
  return onlySeparators;
}

}  // namespace

char* BuildFileName(const RunSettings& settings, char* out, const char* url, PathTable* known) {
  const size_t rootLen = strnlen(settings.RootUrl, kPathSize);
  if (CompareFoldedPrefix(url, settings.RootUrl, static_cast<int>(rootLen)) != 0) return nullptr;

  // The prefix test matched every character of RootUrl, so `url` is at least
  // that long.
  const char* remainder = url + rootLen;
  if (*remainder == '\0') remainder = kRootFileName;

  const size_t targetLen = strnlen(settings.TargetDirectory, kPathSize);
  const size_t remainderLen = std::strlen(remainder);
  if (targetLen + remainderLen + 1 > kMaxPathLength) {
    Report(Message::kFileNameTooLong, ReportArg::Url(url, kShownUrlSize));
    return nullptr;
  }

  char local[kPathSize];
  std::memcpy(local, remainder, remainderLen + 1);
  // Both "/" and "\\" separate directories in the local name.
  for (size_t i = 0; i < remainderLen; ++i) {
    if (local[i] == '\\' || local[i] == '/') local[i] = kDirectorySeparator;
  }
  if (IsUnsafeRemainder(local)) {
    Report(Message::kUnsafePath, ReportArg::Url(url, kShownUrlSize));
    return nullptr;
  }

  // The lengths were checked above: the target, a separator and the rest fit.
  std::memcpy(out, settings.TargetDirectory, targetLen);
  out[targetLen] = kDirectorySeparator;
  std::memcpy(out + targetLen + 1, local, remainderLen + 1);

  char parent[kPathSize];
  ParentDirectory(out, parent, kMaxPathLength);
  if (!CreateDirectoryTree(settings, parent, known)) {
    // The part below the target directory comes from the URL and may carry
    // a URL of its own; its password is not shown.
    char head[kPathSize];
    const size_t parentLen = std::strlen(parent);
    const size_t headLen = parentLen > targetLen + 1 ? targetLen + 1 : parentLen;
    std::memcpy(head, parent, headLen);
    head[headLen] = '\0';
    Report(Message::kCannotCreateDirectory, ReportArg::Path(head),
           ReportArg::Url(parent + headLen, ShownSize(kPathSize) + 3));
    return nullptr;
  }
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

bool CreateDirectoryTree(const RunSettings& settings, const char* path, PathTable* known) {
  const char* below = BelowTarget(settings, path);
  if (below == nullptr) return false;
  if (known != nullptr && known->size() > 0) {
    // A path known to be present stays so within a run. A page in progress
    // stands for its file: the path itself is present, and nothing can be
    // made below it.
    if (known->Find(path) != PathState::kAbsent) return true;
    char prefix[kPathSize];
    const size_t length = std::strlen(path);
    if (length >= sizeof prefix) return false;
    std::memcpy(prefix, path, length + 1);
    for (size_t i = static_cast<size_t>(below - path) + 1; i < length; ++i) {
      if (!IsLocalSeparator(prefix[i])) continue;
      const char separator = prefix[i];
      prefix[i] = '\0';
      bool inProgress = known->Find(prefix) == PathState::kInProgress;
      prefix[i] = separator;
      if (inProgress) return false;
    }
  }
  if (!MakeDirectoryTreeBelow(TargetBase(settings), below)) return false;
  // Only what is present is remembered; a failure is looked at again.
  if (known != nullptr) known->Set(path, PathState::kPresent);
  return true;
}

const char* TargetBase(const RunSettings& settings) {
  return settings.AbsoluteTarget[0] != '\0' ? settings.AbsoluteTarget : settings.TargetDirectory;
}

const char* BelowTarget(const RunSettings& settings, const char* path) {
  const size_t targetLen = strnlen(settings.TargetDirectory, kPathSize);
  if (targetLen == 0 || std::strncmp(path, settings.TargetDirectory, targetLen) != 0) {
    return nullptr;
  }
  const char* rest = path + targetLen;
  if (*rest != '\0' && !IsLocalSeparator(*rest) &&
      !IsLocalSeparator(settings.TargetDirectory[targetLen - 1])) {
    return nullptr;
  }
  return rest;
}
