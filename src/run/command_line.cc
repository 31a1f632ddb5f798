#include "run/command_line.h"

#include <cstdio>
#include <cstring>

#include "fetch/fetcher.h"
#include "support/file_services.h"

namespace {

// The password is kept here, not in the argument vector, so that the
// argument can be blanked. It shares the fetcher's work buffer size.
constexpr size_t kPasswordSize = kWorkBufferSize;
char gPassword[kPasswordSize];

bool IsHelpRequest(const char* arg) {
  return std::strcmp(arg, "-?") == 0 || std::strcmp(arg, "/?") == 0;
}

int Usage(int status) {
  std::printf("%s", kUsageText);
  return status;
}

// Stores a non-empty "-i" value in the next slot. Returns false when the
// run must end.
bool AddIncludePrefix(const char* value, RunSettings* settings) {
  if (value[0] == '\0') return true;
  if (settings->IncludePrefixCount == kMaxIncludePrefixes) {
    std::printf("The number of included paths exceeds the maximum of %i\n", kMaxIncludePrefixes);
    return true;
  }
  size_t length = std::strlen(value);
  if (length >= kIncludePrefixSize) {
    std::printf("The included path %s exceeds the maximum length of %i\n", value,
                static_cast<int>(kIncludePrefixSize - 1));
    return false;
  }
  std::memcpy(settings->IncludePrefixes[settings->IncludePrefixCount++], value, length + 1);
  return true;
}

// Stores a "-x" value, less one leading dot, in the next slot unless it is
// empty. Returns false when the run must end.
bool AddExcludedSuffix(const char* value, RunSettings* settings) {
  if (value[0] == '.') ++value;
  if (value[0] == '\0') return true;
  if (settings->ExcludedSuffixCount == kMaxExcludedSuffixes) {
    std::printf("The number of excluded suffices exceeds the maximum of %i\n",
                kMaxExcludedSuffixes);
    return true;
  }
  size_t length = std::strlen(value);
  if (length >= kExcludedSuffixSize) {
    std::printf("The excluded suffix %s exceeds the maximum length of %i\n", value,
                static_cast<int>(kExcludedSuffixSize - 1));
    return false;
  }
  std::memcpy(settings->ExcludedSuffixes[settings->ExcludedSuffixCount++], value, length + 1);
  return true;
}

}  // namespace

size_t UrlDirectory(const char* url, char* out, size_t max) {
  size_t length = strnlen(url, max);
  std::memcpy(out, url, length);
  out[length] = '\0';
  const char* slash = std::strrchr(out, '/');
  if (slash == nullptr) {
    out[0] = '\0';
    return 0;
  }
  size_t kept = static_cast<size_t>(slash - out) + 1;
  out[kept] = '\0';
  return kept;
}

int ParseCommandLine(int argc, char** argv, RunSettings* settings, const char** startUrl) {
  std::memset(settings, 0, sizeof *settings);
  *startUrl = nullptr;

  if (argc == 2 && IsHelpRequest(argv[1])) return Usage(kExitOk);
  if (argc < 3) return Usage(kExitRefused);

  int next = 1;
  for (; next < argc && argv[next][0] == '-'; ++next) {
    const char* arg = argv[next];
    const char* value = arg[1] == '\0' ? arg + 1 : arg + 2;
    switch (arg[1]) {
      case '?':
        return Usage(kExitRefused);
      case 'i':
      case 'I':
        if (!AddIncludePrefix(value, settings)) return kExitRefused;
        break;
      case 'p':
      case 'P':
        settings->Proxy = value;
        break;
      case 'x':
      case 'X':
        if (!AddExcludedSuffix(value, settings)) return kExitRefused;
        break;
      default:
        std::printf("Unknown flag \"%s\"\n", arg);
        return kExitRefused;
    }
  }

  int remaining = argc - next;
  if (remaining < 2) return Usage(kExitRefused);
  const char* url = argv[next];
  const char* directory = argv[next + 1];

  size_t rootLength = UrlDirectory(url, settings->RootUrl, kMaxPathLength);
  if (rootLength == 0 || std::strcmp(settings->RootUrl, "//") == 0) {
    std::printf(
        "Please entry the url in the form http://site/path/, i.e. with a terminating '/'\n");
    return kExitRefused;
  }

  size_t directoryLength = std::strlen(directory);
  if (directoryLength > kMaxPathLength) {
    std::printf("The directory %s exceeds the maximum length of %i\n", directory,
                static_cast<int>(kMaxPathLength));
    return kExitRefused;
  }
  std::memcpy(settings->TargetDirectory, directory, directoryLength + 1);

  unsigned attributes = QueryAttributes(settings->TargetDirectory);
  if (attributes == kInvalidFileAttributes) {
    std::printf("The directory %s does not exist\n", settings->TargetDirectory);
    return kExitRefused;
  }
  if ((attributes & kFileAttributeDirectory) == 0) {
    std::printf("%s is not a directory\n", settings->TargetDirectory);
    return kExitRefused;
  }
  if (remaining >= 4) {
    char* password = argv[next + 3];
    size_t length = std::strlen(password);
    if (length >= kPasswordSize) {
      std::printf("The password exceeds the maximum length of %i\n",
                  static_cast<int>(kPasswordSize - 1));
      return kExitRefused;
    }
    std::memcpy(gPassword, password, length + 1);
    // Blanked in place so that it no longer shows in process listings.
    std::memset(password, 0, length);
    settings->UserName = argv[next + 2];
    settings->Password = gPassword;
  }
  if (!MakeAbsolutePath(settings->TargetDirectory, settings->AbsoluteTarget,
                        sizeof settings->AbsoluteTarget)) {
    std::printf("The absolute path of the directory %s cannot be determined\n",
                settings->TargetDirectory);
    return kExitRefused;
  }

  *startUrl = url;
  return -1;
}
