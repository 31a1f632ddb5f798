// The rules of a site's robots.txt: which paths of its origin a crawler
// may ask for. Pure functions over the file's bytes; fetching the file and
// keeping its rules per origin is the crawl's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The most of a robots.txt that is read; the rest is ignored, and so is a
// line that this limit cuts.
constexpr size_t kRobotsReadLimit = 500 * 1024;

// The rules of one origin for one crawler.
struct RobotsRules {
  enum class Kind {
    kAllowAll,     // no robots.txt (a 4xx answer), or no group for this crawler
    kDisallowAll,  // the file could not be had (a 5xx answer, a network failure)
    kRules,        // the rules below decide
  };
  struct Rule {
    bool allow;
    // The path pattern, percent-encoding normalised (NormaliseRobotsPath);
    // "*" matches any run of bytes and a "$" at its end the end of the path.
    std::string pattern;
  };
  Kind kind = Kind::kAllowAll;
  std::vector<Rule> rules;
};

// The product token of the user agent `agent`: its leading letters, "_" and
// "-" (the token before a version or a comment), into `token` (`tokenSize`
// bytes). Returns its length, 0 when `agent` does not begin with one.
size_t RobotsProductToken(const char* agent, char* token, size_t tokenSize);

// Reads the rules of the robots.txt of `size` bytes at `text` that apply to
// the crawler whose product token is `token`: those of every group that
// names the token (without regard to case), or where none does, of every
// group of "*". Only the first kRobotsReadLimit bytes are read; any bytes
// are tolerated.
void ReadRobotsRules(const char* text, size_t size, const char* token, RobotsRules* rules);

// `path` (its bytes up to `length`) with percent-encoding made comparable
// into `out`: bytes outside printable ASCII are percent-encoded, escapes of
// unreserved characters decoded, and the hex digits of the other escapes
// made upper case. With `pattern`, "*" and "$" are kept as they are.
void NormaliseRobotsPath(const char* path, size_t length, std::string* out);

// True when the rules let the crawler ask for `url` (an absolute URL):
// the longest pattern that matches its path and query decides, "Allow" on
// a tie, and a path no rule matches is allowed. "/robots.txt" itself
// always is.
bool RobotsAllow(const RobotsRules& rules, const char* url);
