#include "run/command_line.h"

#include <cstring>

#include "fetch/internet.h"
#include "naming/url.h"
#include "run/option_values.h"
#include "support/file_services.h"
#include "support/redact.h"
#include "support/report.h"

namespace {

// The starting URL when it carries a password: the run uses this copy, so
// that the password can be blanked in the argument.
constexpr size_t kStartUrlSize = kWorkBufferSize;
char gStartUrl[kStartUrlSize];

// An argument as messages show it: cut after kWorkBufferSize characters.
ReportArg Shown(const char* text) { return ReportArg::Text(text, ShownSize(kWorkBufferSize)); }

bool IsHelpRequest(const char* arg) {
  return std::strcmp(arg, "-?") == 0 || std::strcmp(arg, "/?") == 0;
}

int Usage(int status) {
  Report(Message::kUsage);
  return status;
}

// "-v" or "-V", a flag without a value.
bool IsVersionRequest(const char* arg) {
  return arg[0] == '-' && (arg[1] == 'v' || arg[1] == 'V') && arg[2] == '\0';
}

// The project's version and the internet library underneath; status 0.
int Version() {
  char library[128];
  DescribeInternetLibrary(library, sizeof library);
  Report(Message::kVersion, ReportArg::Text(VANDREL_VERSION, ShownSize(32)),
         ReportArg::Text(library, ShownSize(sizeof library)));
  return kExitOk;
}

// One list of option values with fixed-size slots, and its two messages.
struct SlotList {
  char* slots;
  size_t slotSize;
  int* count;
  int maxCount;
  Message countMessage;   // "%i": the most values the list holds
  Message lengthMessage;  // "%s": the value; "%i": the longest that fits
};

// Stores a non-empty `value` in the list's next slot; a value beyond the
// list's count is warned about and dropped. Returns false when the value
// does not fit its slot and the run must end.
bool AddToSlots(const char* value, const SlotList& list) {
  if (value[0] == '\0') return true;
  if (*list.count == list.maxCount) {
    Report(list.countMessage, ReportArg::Number(list.maxCount));
    return true;
  }
  size_t length = std::strlen(value);
  if (length >= list.slotSize) {
    Report(list.lengthMessage, Shown(value), ReportArg::Number(list.slotSize - 1));
    return false;
  }
  std::memcpy(list.slots + static_cast<size_t>(*list.count) * list.slotSize, value, length + 1);
  ++*list.count;
  return true;
}

bool AddIncludePrefix(const char* value, RunSettings* settings) {
  return AddToSlots(
      value, {settings->IncludePrefixes[0], kIncludePrefixSize, &settings->IncludePrefixCount,
              kMaxIncludePrefixes, Message::kTooManyIncludes, Message::kIncludeTooLong});
}

// An excluded suffix loses one leading dot first.
bool AddExcludedSuffix(const char* value, RunSettings* settings) {
  if (value[0] == '.') ++value;
  return AddToSlots(
      value, {settings->ExcludedSuffixes[0], kExcludedSuffixSize, &settings->ExcludedSuffixCount,
              kMaxExcludedSuffixes, Message::kTooManySuffixes, Message::kSuffixTooLong});
}

// "-j<N>": N in decimal digits, 1 to kMaxConnections.
bool SetConnections(const char* value, RunSettings* settings) {
  int connections = 0;
  const char* p = value;
  for (; *p >= '0' && *p <= '9' && connections <= kMaxConnections; ++p) {
    connections = connections * 10 + (*p - '0');
  }
  if (p == value || *p != '\0' || connections < 1 || connections > kMaxConnections) {
    Report(Message::kBadConnections, ReportArg::Number(kMaxConnections));
    return false;
  }
  settings->Connections = connections;
  return true;
}

// Reads the decimal digits at `*p` on into `*number` while it stays at most
// `limit`; the digits past that point are read as well but leave `*number`
// above `limit`. Returns false when there is no digit.
bool ReadDecimal(const char** p, unsigned long long limit, unsigned long long* number) {
  const char* begin = *p;
  *number = 0;
  for (; **p >= '0' && **p <= '9'; ++*p) {
    if (*number <= limit) *number = *number * 10 + static_cast<unsigned>(**p - '0');
  }
  return *p != begin;
}

// A flag without a value ("-k", "-r", "-u"): sets `flag`, or, with anything
// after the letter, reports an unknown flag and returns false.
bool SetFlag(const char* arg, bool* flag) {
  if (arg[2] != '\0') {
    Report(Message::kUnknownFlag, Shown(arg));
    return false;
  }
  *flag = true;
  return true;
}

// "-l<N>": N in decimal digits, 0 to kMaxDepth.
bool SetDepth(const char* value, RunSettings* settings) {
  unsigned long long depth = 0;
  const char* p = value;
  if (!ReadDecimal(&p, kMaxDepth, &depth) || *p != '\0' || depth > kMaxDepth) {
    Report(Message::kBadDepth, ReportArg::Number(kMaxDepth));
    return false;
  }
  settings->LimitsDepth = true;
  settings->MaxDepth = static_cast<int>(depth);
  return true;
}

// "-m<size>": a number of bytes, at least 1, or of KiB, MiB or GiB with the
// letter K, M or G (either case) after the digits; at most kMaxQuota.
bool SetQuota(const char* value, RunSettings* settings) {
  unsigned long long quota = 0;
  const char* p = value;
  bool read = ReadDecimal(&p, kMaxQuota, &quota);
  unsigned long long unit = 1;
  switch (*p) {
    case 'k':
    case 'K':
      unit = 1ULL << 10;
      break;
    case 'm':
    case 'M':
      unit = 1ULL << 20;
      break;
    case 'g':
    case 'G':
      unit = 1ULL << 30;
      break;
  }
  if (unit != 1) ++p;
  if (!read || *p != '\0' || quota < 1 || quota > kMaxQuota / unit) {
    Report(Message::kBadQuota);
    return false;
  }
  settings->Quota = quota * unit;
  return true;
}

// "-a<agent>", "-t<N>" and "-w<seconds>": false, with the message reported,
// for a value that is missing, malformed or out of range.
bool SetNetworkOption(char letter, const char* value, RunSettings* settings) {
  switch (letter) {
    case 'a':
      if (!IsAcceptableAgent(value)) {
        Report(Message::kBadAgent, ReportArg::Number(kMaxAgentLength));
        return false;
      }
      settings->Agent = value;
      return true;
    case 't':
      if (!ReadBoundedNumber(value, 1, kMaxTries, &settings->Tries)) {
        Report(Message::kBadTries, ReportArg::Number(kMaxTries));
        return false;
      }
      return true;
    default:
      if (!ReadSeconds(value, kMaxWaitSeconds, &settings->WaitMilliseconds)) {
        Report(Message::kBadWait, ReportArg::Number(kMaxWaitSeconds));
        return false;
      }
      return true;
  }
}

}  // namespace

int ParseCommandLine(int argc, char** argv, RunSettings* settings, const char** startUrl) {
  std::memset(settings, 0, sizeof *settings);
  settings->Connections = 1;
  settings->Tries = 1;
  *startUrl = nullptr;

  if (argc == 2 && IsHelpRequest(argv[1])) return Usage(kExitOk);
  if (argc == 2 && IsVersionRequest(argv[1])) return Version();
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
      case 'j':
      case 'J':
        if (!SetConnections(value, settings)) return kExitRefused;
        break;
      case 'c':
      case 'C':
        if (value[0] == '\0') {
          Report(Message::kNoCookieFile);
          return kExitRefused;
        }
        settings->CookieFile = value;
        break;
      case 'a':
      case 'A':
      case 't':
      case 'T':
      case 'w':
      case 'W':
        if (!SetNetworkOption(static_cast<char>(arg[1] | 0x20), value, settings)) {
          return kExitRefused;
        }
        break;
      case 'l':
      case 'L':
        if (!SetDepth(value, settings)) return kExitRefused;
        break;
      case 'm':
      case 'M':
        if (!SetQuota(value, settings)) return kExitRefused;
        break;
      case 'r':
      case 'R':
        if (!SetFlag(arg, &settings->ObeyRobots)) return kExitRefused;
        break;
      case 'u':
      case 'U':
        if (!SetFlag(arg, &settings->Refresh)) return kExitRefused;
        break;
      case 'v':
      case 'V':
        // Like "-k", a flag without a value.
        if (IsVersionRequest(arg)) return Version();
        Report(Message::kUnknownFlag, Shown(arg));
        return kExitRefused;
      case 'k':
        if (!SetFlag(arg, &settings->Browsable)) return kExitRefused;
        break;
      default:
        Report(Message::kUnknownFlag, Shown(arg));
        return kExitRefused;
    }
  }

  int remaining = argc - next;
  if (remaining < 2) return Usage(kExitRefused);
  const char* url = argv[next];
  const char* directory = argv[next + 1];

  size_t rootLength = UrlDirectory(url, settings->RootUrl, kMaxPathLength);
  if (rootLength == 0 || std::strcmp(settings->RootUrl, "//") == 0) {
    Report(Message::kUrlWithoutSlash);
    return kExitRefused;
  }

  size_t directoryLength = std::strlen(directory);
  if (directoryLength > kMaxPathLength) {
    Report(Message::kDirectoryTooLong, Shown(directory), ReportArg::Number(kMaxPathLength));
    return kExitRefused;
  }
  std::memcpy(settings->TargetDirectory, directory, directoryLength + 1);

  PathKind target = QueryPathKind(settings->TargetDirectory);
  if (target == PathKind::kNothing) {
    Report(Message::kNoSuchDirectory, Shown(settings->TargetDirectory));
    return kExitRefused;
  }
  if (target != PathKind::kDirectory) {
    Report(Message::kNotADirectory, Shown(settings->TargetDirectory));
    return kExitRefused;
  }
  if (remaining >= 4) {
    char* password = argv[next + 3];
    size_t length = std::strlen(password);
    if (length >= kPasswordSize) {
      Report(Message::kPasswordTooLong, ReportArg::Number(kPasswordSize - 1));
      return kExitRefused;
    }
    // The fetcher sends "user:password" in Base64 within its work buffer;
    // credentials longer than that could never be sent.
    if (std::strlen(argv[next + 2]) + 1 + length > kMaxCredentialLength) {
      Report(Message::kCredentialsTooLong, ReportArg::Number(kMaxCredentialLength));
      return kExitRefused;
    }
    std::memcpy(settings->Password, password, length + 1);
    // Blanked in place so that it no longer shows in process listings.
    std::memset(password, 0, length);
    settings->HasCredentials = true;
    settings->UserName = argv[next + 2];
  }
  // A password inside the starting URL is blanked in its argument as well,
  // keeping the argument's other bytes; the run goes on with a copy.
  size_t passwordBegin = 0;
  size_t passwordEnd = 0;
  if (FindUrlPassword(url, &passwordBegin, &passwordEnd) && passwordEnd > passwordBegin) {
    size_t length = std::strlen(url);
    if (length >= kStartUrlSize) {
      Report(Message::kStartUrlTooLong, ReportArg::Number(kStartUrlSize - 1));
      return kExitRefused;
    }
    std::memcpy(gStartUrl, url, length + 1);
    std::memset(argv[next] + passwordBegin, 0, passwordEnd - passwordBegin);
    url = gStartUrl;
  }
  if (!MakeAbsolutePath(settings->TargetDirectory, settings->AbsoluteTarget,
                        sizeof settings->AbsoluteTarget)) {
    Report(Message::kNoAbsoluteDirectory, Shown(settings->TargetDirectory));
    return kExitRefused;
  }

  *startUrl = url;
  return -1;
}
