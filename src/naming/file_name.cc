#include "naming/file_name.h"

#include <cstdio>
#include <cstring>

#include "support/file_services.h"
#include "support/fold.h"
#include "support/redact.h"

namespace {

// Room for a printed URL of 512 characters whose empty password became "***".
constexpr size_t kShownUrlSize = kUrlSize + 3;

// True when the local remainder (already with "/" separators) would name
// the target directory itself or climb out of it: a "." or ".." segment, or
// nothing but separators.
bool IsUnsafeRemainder(const char* remainder) {
  bool onlySeparators = true;
  const char* segment = remainder;
  for (const char* p = remainder;; ++p) {
    if (*p == '/' || *p == '\0') {
      const size_t len = static_cast<size_t>(p - segment);
      if ((len == 1 && segment[0] == '.') || (len == 2 && segment[0] == '.' && segment[1] == '.')) {
        return true;
      }
      if (*p == '\0') break;
      segment = p + 1;
    } else {
      onlySeparators = false;
    }
  }
  return onlySeparators;
}

}  // namespace

char* BuildFileName(const RunSettings& settings, char* out, const char* url) {
  const size_t rootLen = strnlen(settings.RootUrl, kPathSize);
  if (CompareFoldedPrefix(url, settings.RootUrl, static_cast<int>(rootLen)) != 0) return nullptr;

  // The prefix test matched every character of RootUrl, so `url` is at least
  // that long.
  const char* remainder = url + rootLen;
  if (*remainder == '\0') remainder = kRootFileName;

  const size_t targetLen = strnlen(settings.TargetDirectory, kPathSize);
  const size_t remainderLen = std::strlen(remainder);
  if (targetLen + remainderLen + 1 > kMaxPathLength) {
    char shown[kShownUrlSize];
    std::printf("BuildFileName: File name too long for URL %s\n",
                RedactUrl(url, shown, sizeof shown));
    return nullptr;
  }

  char local[kPathSize];
  std::memcpy(local, remainder, remainderLen + 1);
  for (size_t i = 0; i < remainderLen; ++i) {
    if (local[i] == '\\') local[i] = '/';
  }
  if (IsUnsafeRemainder(local)) {
    char shown[kShownUrlSize];
    std::printf("BuildFileName: Unsafe path for URL %s\n", RedactUrl(url, shown, sizeof shown));
    return nullptr;
  }

  const int written = std::snprintf(out, kPathSize, "%.*s/%s", static_cast<int>(targetLen),
                                    settings.TargetDirectory, local);
  if (written < 0 || static_cast<size_t>(written) >= kPathSize) return nullptr;  // checked above

  char parent[kPathSize];
  ParentDirectory(out, parent, kMaxPathLength);
  if (!CreateDirectoryTree(settings, parent)) {
    // The part below the target directory comes from the URL and may carry
    // a URL of its own; its password is not shown.
    char shown[kPathSize + 3];
    const size_t parentLen = std::strlen(parent);
    if (parentLen > targetLen + 1) {
      char tail[kPathSize + 3];
      std::snprintf(shown, sizeof shown, "%.*s%s", static_cast<int>(targetLen + 1), parent,
                    RedactUrl(parent + targetLen + 1, tail, sizeof tail));
    } else {
      std::snprintf(shown, sizeof shown, "%s", parent);
    }
    std::printf("Cannot create directory %s\n", shown);
    return nullptr;
  }
  return out;
}

char* ParentDirectory(const char* path, char* out, size_t max) {
  if (max == 0) return out;
  out[0] = '\0';
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return out;
  const size_t len = static_cast<size_t>(slash - path);
  if (len >= max) return out;
  std::memcpy(out, path, len);
  out[len] = '\0';
  return out;
}

bool CreateDirectoryTree(const RunSettings& settings, const char* path) {
  const char* below = BelowTarget(settings, path);
  return below != nullptr && MakeDirectoryTreeBelow(TargetBase(settings), below);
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
  if (*rest != '\0' && *rest != '/' && settings.TargetDirectory[targetLen - 1] != '/') {
    return nullptr;
  }
  return rest;
}
