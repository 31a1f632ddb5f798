#include "support/report.h"

#include <cstdio>
#include <cstring>

#include "support/console.h"
#include "support/printable.h"
#include "support/status_line.h"

namespace {

struct MessageRow {
  Message message;  // the row's own message, checked against its place
  const char* text;
  bool progress;  // shown at once on a terminal
};

constexpr MessageRow kMessages[] = {
    {Message::kUsage,
     "vandrel v1.1a 4th Feb. 1997\nSyntax:\n vandrel [-p<proxy> -x<suffix>] <url> <directory> "
     "[<username> <password>]\n",
     false},
    {Message::kUnknownFlag, "Unknown flag \"%s\"\n", false},
    {Message::kTooManyIncludes, "The number of included paths exceeds the maximum of %i\n", false},
    {Message::kIncludeTooLong, "The included path %s exceeds the maximum length of %i\n", false},
    {Message::kTooManySuffixes, "The number of excluded suffices exceeds the maximum of %i\n",
     false},
    {Message::kSuffixTooLong, "The excluded suffix %s exceeds the maximum length of %i\n", false},
    {Message::kUrlWithoutSlash,
     "Please entry the url in the form http://site/path/, i.e. with a terminating '/'\n", false},
    {Message::kDirectoryTooLong, "The directory %s exceeds the maximum length of %i\n", false},
    {Message::kNoSuchDirectory, "The directory %s does not exist\n", false},
    {Message::kNotADirectory, "%s is not a directory\n", false},
    {Message::kPasswordTooLong, "The password exceeds the maximum length of %i\n", false},
    {Message::kCredentialsTooLong, "The user name and password exceed the maximum length of %i\n",
     false},
    {Message::kStartUrlTooLong, "The starting URL exceeds the maximum length of %i\n", false},
    {Message::kNoAbsoluteDirectory, "The absolute path of the directory %s cannot be determined\n",
     false},
    {Message::kBadConnections, "The number of connections must be between 1 and %i\n", false},
    {Message::kVersion, "vandrel %s\n%s\n", false},
    {Message::kBadDepth, "The depth limit -l must be a number between 0 and %i\n", false},
    {Message::kBadQuota,
     "The quota -m must be a number of bytes of at least 1, with K, M or G for KiB, MiB or GiB\n",
     false},
    {Message::kBadAgent, "The user agent -a must be 1 to %i printable ASCII characters\n",
     false},
    {Message::kNoCookieFile, "The cookie file -c needs a name\n", false},
    {Message::kCannotReadCookieFile, "The cookie file -c %s cannot be read\n", false},
    {Message::kCookieFileTooLarge, "The cookie file -c %s is larger than %i MiB\n", false},
    {Message::kBadCookieLine, "The cookie file %s: line %i is not a cookie and is skipped\n",
     false},
    {Message::kCookieNotKept, "The cookie file %s: the cookie of line %i cannot be kept\n",
     false},
    {Message::kBadWait,
     "The wait -w must be a number of seconds from 0 to %i, with at most three decimals\n",
     false},
    {Message::kBadTries, "The number of tries -t must be between 1 and %i\n", false},
    {Message::kCannotCreateTempFile, "Cannot create temporary file in %s\n", false},
    {Message::kCannotWriteTheFile, "Cannot write the file \"%s\"\n", false},
    {Message::kInterrupted, "Interrupted\n", false},
    {Message::kErrorReading, "Error reading %s\nThe call that failed was ", false},
    {Message::kInternetError, "%s\n%i - %s\n", false},
    {Message::kServerAnswered, "Error reading %s\nThe server answered %i\n", false},
    {Message::kCredentialsTooLongFor, "The user name and password for %s are too long\n", false},
    {Message::kReadingFrom, "Reading from %s ", true},
    {Message::kUsingProxy, "using proxy %s ", true},
    {Message::kProgressDot, ".", true},
    {Message::kProgressEnd, "\n", false},
    {Message::kCannotOpenTheFile, "Cannot open the file \"%s\"\n", false},
    {Message::kRetrying, "Will try %s again in %s s (try %i of %i): %s\n", false},
    {Message::kFullUrlTooLong, "BuildUrl: Full URL too long for relative URL %s\n", false},
    {Message::kFileNameTooLong, "BuildFileName: File name too long for URL %s\n", false},
    {Message::kUnsafePath, "BuildFileName: Unsafe path for URL %s\n", false},
    {Message::kCannotCreateDirectory, "Cannot create directory %s%s\n", false},
    {Message::kCannotOpenToMap, "Cannot open file %s to map it\n", false},
    {Message::kCannotCreateMapping, "Cannot create mapping of file %s\n", false},
    {Message::kCannotMap, "Cannot map file %s\n", false},
    {Message::kCannotCopy, "Cannot copy %s to %s\n", false},
    {Message::kUrlTooLongInFile, "URL too long in file %s: %s\n", false},
    {Message::kCannotOpenFile, "Cannot open file %s\n", false},
    {Message::kCannotWriteFile, "Cannot write file %s\n", false},
    {Message::kNotEnoughMemory, "Not enough memory to process file %s\n", false},
    {Message::kRobotsUnavailable,
     "The robots.txt of %s could not be read: nothing more is requested from there\n", false},
    {Message::kStartExcluded, "The robots.txt of its site excludes the starting URL %s\n", false},
    {Message::kQuotaReached, "The quota of %i bytes is used up: no more downloads were started\n",
     false},
    {Message::kRecordIgnored, "The record of validators %s cannot be read and is ignored\n",
     false},
    {Message::kCannotWriteRecord, "Cannot write the record of validators %s\n", false},
    {Message::kLinkListIgnored, "The list of links %s cannot be read and is ignored\n", false},
    {Message::kRecordNameTaken,
     "The directory .vandrel-refresh is the refresh's own: %s is not stored\n", false},
    {Message::kRefreshCounts,
     "Refreshed: %i unchanged, %i changed, %i new, %i failed, %i gone from the site\n", false},
    {Message::kStatusLine, "%i pages read, %i files stored, %s, %s/s%s, %i failed", false},
    {Message::kStatusPool, ", %i running, %i waiting", false},
    {Message::kSummary,
     "Files stored: %i, bytes: %s, failures: %i, time: %s, average rate: %s/s%s\n", false},
    {Message::kSummaryRefresh,
     ", refreshed: %i unchanged, %i changed, %i new, %i failed, %i gone", false},
};

constexpr bool RowsInOrder() {
  size_t i = 0;
  for (const MessageRow& row : kMessages) {
    if (static_cast<size_t>(row.message) != i++) return false;
  }
  return i == static_cast<size_t>(Message::kCount);
}
static_assert(RowsInOrder(), "one row per message, in the order of the enumeration");

// The longest finished message: a command-line argument in full, with room
// for the rest of any text.
thread_local char g_line[ShownSize(kWorkBufferSize) + 4096];

// A proxy without "//" is shown as the authority of a URL would be.
void ShowProxy(const char* proxy, char* out, size_t outSize) {
  if (std::strstr(proxy, "//") != nullptr) {
    ShowUrl(proxy, out, outSize);
    return;
  }
  char withSlashes[ShownSize(kUrlSize)];
  std::snprintf(withSlashes, sizeof withSlashes, "//%s", proxy);
  ShowUrl(withSlashes, out, outSize);
  std::memmove(out, out + 2, std::strlen(out + 2) + 1);
}

// Writes the shown form of `arg` at `out`, in at most `room` bytes with
// its NUL.
void ShowArg(const ReportArg& arg, char* out, size_t room) {
  const char* text = arg.text != nullptr ? arg.text : "";
  switch (arg.kind) {
    case ReportArg::Kind::kText:
      PrintableText(text, out, room);
      break;
    case ReportArg::Kind::kUrl:
      ShowUrl(text, out, room);
      break;
    case ReportArg::Kind::kProxy:
      ShowProxy(text, out, room);
      break;
    case ReportArg::Kind::kNumber:
      std::snprintf(out, room, "%lld", arg.number);
      break;
  }
}

// Standard output, in the order of the messages; progress reaches a
// terminal as it happens, unless the status line shares that terminal
// (support/status_line.h). Into a pipe or a file it goes with the rest of
// standard output's buffer, which is written out when the run ends, by an
// interruption too.
class StandardOutputSink : public ReportSink {
 public:
  void Take(Message message, const char* text, size_t length) override {
    if (StatusLineSharesTerminal()) {
      WriteBesideStatusLine(text, length);
      return;
    }
    std::fwrite(text, 1, length, stdout);
    static const bool terminal = StandardOutputIsTerminal();
    if (terminal && kMessages[static_cast<size_t>(message)].progress) std::fflush(stdout);
  }
  void Flush() override {
    if (StatusLineSharesTerminal()) {
      FlushBesideStatusLine();
      return;
    }
    std::fflush(stdout);
  }
};

StandardOutputSink g_standardOutput;
ReportSink* g_sink = &g_standardOutput;
// A thread's own sink, in place of the run's (nullptr: the run's).
thread_local ReportSink* t_threadSink = nullptr;

}  // namespace

const char* MessageText(Message message) {
  size_t row = static_cast<size_t>(message);
  return row < static_cast<size_t>(Message::kCount) ? kMessages[row].text : "";
}

size_t FormatReport(Message message, const ReportArg* args, size_t count, char* out,
                    size_t outSize) {
  if (outSize == 0) return 0;
  const char* text = MessageText(message);
  size_t pos = 0;
  size_t next = 0;
  const size_t last = outSize - 1;
  for (const char* p = text; *p != '\0' && pos < last; ++p) {
    if (p[0] != '%' || (p[1] != 's' && p[1] != 'i')) {
      out[pos++] = *p;
      continue;
    }
    bool wantsText = *++p == 's';
    if (next == count) continue;
    const ReportArg& arg = args[next++];
    if (wantsText == (arg.kind == ReportArg::Kind::kNumber)) continue;
    size_t room = outSize - pos;
    if (arg.shownSize != 0 && arg.shownSize < room) room = arg.shownSize;
    ShowArg(arg, out + pos, room);
    pos += std::strlen(out + pos);
  }
  out[pos] = '\0';
  return pos;
}

void ReportWith(Message message, const ReportArg* args, size_t count) {
  size_t pos = FormatReport(message, args, count, g_line, sizeof g_line);
  ReportSink* sink = t_threadSink != nullptr ? t_threadSink : g_sink;
  sink->Take(message, g_line, pos);
}

void PassReport(Message message, const char* text, size_t length) {
  g_sink->Take(message, text, length);
}

void FlushReports() { g_sink->Flush(); }

ReportSink* SetThreadReportSink(ReportSink* sink) {
  ReportSink* previous = t_threadSink;
  t_threadSink = sink;
  return previous;
}

ReportSink* SetReportSink(ReportSink* sink) {
  ReportSink* previous = g_sink == &g_standardOutput ? nullptr : g_sink;
  g_sink = sink != nullptr ? sink : &g_standardOutput;
  return previous;
}
