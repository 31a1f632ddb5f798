// Every message the program prints, and the one place that prints them.
//
// Each message is a row of one table (report.cc): its text with "%s" and
// "%i" where its arguments go, in order. Report() fills the arguments in,
// shows each text argument as it may be shown (control bytes as "\xNN",
// and for a URL or a proxy the password of its user-info part as "***")
// and hands the finished text to the sink. The program's sink writes it to
// standard output in the order it comes; a test puts a sink of its own in
// its place (SetReportSink) and reads what the layer it tests reported.
//
// Nothing else writes to standard output. A module that has something to
// say calls, for instance,
//   Report(Message::kCannotOpenFile, ReportArg::Path(outputPath));
//   Report(Message::kCannotCopy, ReportArg::Url(url), ReportArg::Path(localPath));
// with the arguments in the order of the text's conversions; it builds no
// shown copy of its own. A URL, or a text from a page that may hold one (a
// link text), is a ReportArg::Url; a local path is a ReportArg::Path; a
// count or a limit is a ReportArg::Number. Report() cuts only what it shows
// (see ReportArg); a text that is to be cut at a number of characters is
// cut by its caller. Report() neither allocates nor fails; it is called
// from the main thread, or from a thread that has a sink of its own
// (SetThreadReportSink).
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/limits.h"
#include "support/printable.h"

enum class Message : uint8_t {
  // The command line.
  kUsage,                // the banner and syntax
  kUnknownFlag,          // "%s": the argument
  kTooManyIncludes,      // "%i": the most include prefixes
  kIncludeTooLong,       // "%s": the prefix; "%i": the longest that fits
  kTooManySuffixes,      // "%i": the most excluded suffixes
  kSuffixTooLong,        // "%s": the suffix; "%i": the longest that fits
  kUrlWithoutSlash,      // the starting URL has no directory
  kDirectoryTooLong,     // "%s": the directory; "%i": the longest that fits
  kNoSuchDirectory,      // "%s": the directory
  kNotADirectory,        // "%s": the directory
  kPasswordTooLong,      // "%i": the longest that fits
  kCredentialsTooLong,   // "%i": the longest user name, ":" and password
  kStartUrlTooLong,      // "%i": the longest that fits
  kNoAbsoluteDirectory,  // "%s": the directory
  kBadConnections,       // "%i": the most downloads at once
  kVersion,              // "%s": the project's version; "%s": the internet library
  kBadDepth,             // "%i": the deepest limit
  kBadQuota,             // the "-m" value is no size of at least one byte
  // The command line: the network options.
  kBadAgent,         // "%i": the longest user agent
  kNoCookieFile,     // "-c" without a file name
  kCannotReadCookieFile,  // "%s": the cookie file
  kCookieFileTooLarge,    // "%s": the cookie file; "%i": the largest in MiB
  kBadCookieLine,         // "%s": the cookie file; "%i": the line's number
  kCookieNotKept,         // "%s": the cookie file; "%i": the line's number
  kBadWait,          // "%i": the longest wait in seconds
  kBadTries,         // "%i": the most tries
  // The run.
  kCannotCreateTempFile,  // "%s": the target directory
  kCannotWriteTheFile,    // "%s": the local file
  kInterrupted,           // printed before an interruption ends the process
  // The fetcher.
  kErrorReading,           // "%s": the URL; the internet error follows
  kInternetError,          // "%s": the call; "%i": the error number; "%s": its text
  kServerAnswered,         // "%s": the URL; "%i": the status that delivered nothing
  kCredentialsTooLongFor,  // "%s": the URL
  kReadingFrom,            // "%s": the URL; progress, shown at once
  kUsingProxy,             // "%s": the proxy; progress, shown at once
  kProgressDot,            // one block received; shown at once
  kProgressEnd,            // the end of the progress line
  kCannotOpenTheFile,      // "%s": the local file
  kRetrying,  // "%s": the URL; "%s": the wait in seconds; "%i": the next try; "%i": the
              // most tries; "%s": what failed
  // Naming.
  kFullUrlTooLong,         // "%s": the link text
  kFileNameTooLong,        // "%s": the URL
  kUnsafePath,             // "%s": the URL
  kCannotCreateDirectory,  // "%s": the target part; "%s": the part from the URL
  // Page mapping.
  kCannotOpenToMap,      // "%s": the file
  kCannotCreateMapping,  // "%s": the file
  kCannotMap,            // "%s": the file
  // The crawl.
  kCannotCopy,        // "%s": the URL; "%s": the local file
  kUrlTooLongInFile,  // "%s": the page's output; "%s": the link text, cut at 512
  kCannotOpenFile,    // "%s": the page's output
  kCannotWriteFile,   // "%s": the page's output
  kNotEnoughMemory,   // "%s": the page's output
  // The limits of the crawl.
  kRobotsUnavailable,  // "%s": the origin whose robots.txt could not be read
  kStartExcluded,      // "%s": the starting URL
  kQuotaReached,       // "%i": the quota in bytes
  // The refresh.
  kRecordIgnored,      // "%s": the record of validators
  kCannotWriteRecord,  // "%s": the record of validators
  kLinkListIgnored,    // "%s": the list of a stored page's links
  kRecordNameTaken,    // "%s": the URL that would be stored in the refresh's directory
  kRefreshCounts,      // "%i" five times: unchanged, changed, new, failed, gone
  // Standard error, formatted with FormatReport (support/status_line.h).
  kStatusLine,  // "%i" pages, "%i" files, "%s" bytes, "%s" rate, "%s" kStatusPool or "", "%i" failed
  kStatusPool,  // "%i": downloads running; "%i": waiting
  kSummary,     // "%i" files, "%s" bytes, "%i" failures, "%s" time, "%s" rate, "%s" kSummaryRefresh or ""
  kSummaryRefresh,  // "%i" five times: unchanged, changed, new, failed, gone
  kCount
};

// The text of `message` as it stands in the table, conversions unfilled.
const char* MessageText(Message message);

// One argument of a message. A text argument is shown within `shownSize`
// bytes (its NUL included), cut before the first byte or escape that would
// not fit whole, so that a text from outside cannot make a message grow
// without bound.
struct ReportArg {
  enum class Kind : uint8_t { kText, kUrl, kProxy, kNumber };

  // A local path, or any other text: control bytes shown as "\xNN".
  static ReportArg Path(const char* path) { return Text(path, ShownSize(kPathSize)); }
  static ReportArg Text(const char* text, size_t shownSize) {
    return {Kind::kText, text, 0, shownSize};
  }
  // A URL, and the texts that may carry one: the password of a user-info
  // part shown as "***" as well.
  static ReportArg Url(const char* url, size_t shownSize = ShownSize(kUrlSize)) {
    return {Kind::kUrl, url, 0, shownSize};
  }
  // A proxy as the command line gives it, a URL or a bare
  // "user:password@host:port": its password hidden like a URL's.
  static ReportArg Proxy(const char* proxy) {
    return {Kind::kProxy, proxy, 0, ShownSize(kUrlSize)};
  }
  // For "%i".
  static ReportArg Number(long long number) { return {Kind::kNumber, nullptr, number, 0}; }

  Kind kind;
  const char* text;
  long long number;
  size_t shownSize;
};

// Reports `message` with `count` arguments, one for each conversion of its
// text in order. A conversion without an argument of its kind ("%s" takes a
// text, "%i" a number) is left empty.
void ReportWith(Message message, const ReportArg* args, size_t count);

inline void Report(Message message) { ReportWith(message, nullptr, 0); }
template <typename... Args>
void Report(Message message, const ReportArg& first, const Args&... rest) {
  const ReportArg args[] = {first, rest...};
  ReportWith(message, args, 1 + sizeof...(rest));
}

// Fills the text of `message` with `args` as ReportWith does, into `out`
// (`outSize` bytes, its NUL included, cut to fit) instead of handing it to
// the sink; for the texts that go to standard error. Returns the length.
size_t FormatReport(Message message, const ReportArg* args, size_t count, char* out,
                    size_t outSize);

// Writes whatever the sink still holds (standard output's buffer); called
// before the process ends other than by returning from main.
void FlushReports();

// Where reported messages go.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  // Takes the finished text of one message, `length` bytes (NUL-ended).
  virtual void Take(Message message, const char* text, size_t length) = 0;
  virtual void Flush() = 0;
};

// Puts `sink` in place of the current one and returns that; nullptr stands
// for the program's own sink, standard output. Standard output takes the
// messages into its buffer; where it is a terminal, progress (the reading
// line and its dots) is written out at once.
ReportSink* SetReportSink(ReportSink* sink);

// Puts `sink` in place of the current one for the calling thread only and
// returns that (nullptr: none, the thread reports to the run's sink). A
// thread other than the main one reports only while it has one.
ReportSink* SetThreadReportSink(ReportSink* sink);

// Hands the finished text of a message that was reported to a thread's own
// sink on to the run's sink, as if it were being reported now.
void PassReport(Message message, const char* text, size_t length);
