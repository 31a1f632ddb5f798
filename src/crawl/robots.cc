/*
 * Turns the text of a robots.txt into a list of patterns for one crawler, then decides from that
 * list whether a URL may be asked for. Reading gathers the rules of the crawler's own groups and
 * those of "*" side by side and chooses between them only after the last line, since either may
 * come first. Patterns are normalised while reading and URLs at each decision by the same routine,
 * so matching compares plain bytes.
 */
#include "crawl/robots.h"

#include <cstring>

#include "support/fold.h"
#include "support/url_parts.h"

namespace {

bool IsTokenByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The bytes a request never sends as they are (EncodeRequestUrl's): they
// are compared in their escaped form on both sides.
bool IsEscapedInRequests(unsigned char c) {
  // "%" is not in the set, so one that begins no full escape passes through unchanged.
  return c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr;
}

void AppendEscape(unsigned char c, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  out->push_back('%');
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 0xF]);
}

// Decoded bytes are not looked at again: "%2562" becomes "%25" followed by "62", not "b". `out` is
// cleared first, so `path` must not point into it.
void Normalise(const char* path, size_t length, bool pattern, std::string* out) {
  out->clear();
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == '%' && i + 2 < length && HexValue(path[i + 1]) >= 0 &&
        HexValue(path[i + 2]) >= 0) {
      unsigned char decoded =
          static_cast<unsigned char>(HexValue(path[i + 1]) * 16 + HexValue(path[i + 2]));
      // Decoding only these keeps "%2F" apart from a "/" that separates segments, while "%62" and
      // "b" become equal.
      if (IsUnreserved(decoded)) {
        out->push_back(static_cast<char>(decoded));
      } else {
        AppendEscape(decoded, out);
      }
      i += 2;
    } else if (pattern && (c == '*' || c == '$')) {
      out->push_back(static_cast<char>(c));
    } else if (IsEscapedInRequests(c)) {
      AppendEscape(c, out);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

// True when `pattern` matches the start of `path` ("*" any run of bytes), or
// all of it where the pattern ends in "$".
bool Matches(const std::string& pattern, const std::string& path) {
  bool anchored = !pattern.empty() && pattern.back() == '$';
  size_t patternLength = anchored ? pattern.size() - 1 : pattern.size();
  size_t n = path.size();
  size_t i = 0;
  size_t j = 0;
  size_t star = std::string::npos;
  size_t mark = 0;
  for (;;) {
    if (j < patternLength && pattern[j] == '*') {
      star = j++;
      mark = i;
      continue;
    }
    if (j == patternLength) {
      if (!anchored || i == n) return true;
    } else if (i < n && pattern[j] == path[i]) {
      ++i;
      ++j;
      continue;
    }
    // The last "*" takes one byte more, if there is one.
    if (star == std::string::npos || mark >= n) return false;
    // Only the latest "*" is ever lengthened; the earlier ones can keep their shortest match, so
    // no recursion is needed.
    i = ++mark;
    j = star + 1;
  }
}

// The key of a line, folded, compared with `name`.
bool KeyIs(const char* key, size_t length, const char* name) {
  size_t nameLength = std::strlen(name);
  if (length != nameLength) return false;
  for (size_t i = 0; i < length; ++i) {
    // Only the key is folded, so `name` must be given in folded form. The cast keeps bytes above
    // 0x7F from becoming negative indexes.
    if (FoldTable[static_cast<unsigned char>(key[i])] != static_cast<unsigned char>(name[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

size_t RobotsProductToken(const char* agent, char* token, size_t tokenSize) {
  size_t length = 0;
  // One byte is held back for the terminator, so a long token is cut to `tokenSize` - 1 bytes.
  while (length + 1 < tokenSize && IsTokenByte(static_cast<unsigned char>(agent[length]))) {
    token[length] = agent[length];
    ++length;
  }
  if (tokenSize > 0) token[length] = '\0';
  return length;
}

void NormaliseRobotsPath(const char* path, size_t length, std::string* out) {
  Normalise(path, length, true, out);
}

void ReadRobotsRules(const char* text, size_t size, const char* token, RobotsRules* rules) {
  bool cut = size > kRobotsReadLimit;
  size_t end = cut ? kRobotsReadLimit : size;
  size_t tokenLength = std::strlen(token);
  std::vector<RobotsRules::Rule> forToken;
  std::vector<RobotsRules::Rule> forAll;
  bool tokenGroup = false;
  bool starGroup = false;
  // The group the lines belong to: whether it names the token or "*", and
  // whether its user-agent lines are still going on.
  bool inGroup = false;
  bool groupForToken = false;
  bool groupForAll = false;
  bool readingAgents = false;
  size_t pos = 0;
  // A byte order mark left in place would become part of the first key, and that line would be
  // ignored.
  if (end >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) pos = 3;
  while (pos < end) {
    size_t lineEnd = pos;
    while (lineEnd < end && text[lineEnd] != '\n' && text[lineEnd] != '\r') ++lineEnd;
    // A line that the limit cuts is not read: a cut path would say less
    // than the file does.
    if (lineEnd == end && cut) break;
    size_t next = lineEnd + 1;
    const char* line = text + pos;
    size_t length = lineEnd - pos;
    pos = next;
    const char* hash = static_cast<const char*>(std::memchr(line, '#', length));
    if (hash != nullptr) length = static_cast<size_t>(hash - line);
    const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
    if (colon == nullptr) continue;
    size_t keyBegin = 0;
    size_t keyEnd = static_cast<size_t>(colon - line);
    while (keyBegin < keyEnd && IsBlank(line[keyBegin])) ++keyBegin;
    while (keyEnd > keyBegin && IsBlank(line[keyEnd - 1])) --keyEnd;
    size_t valueBegin = static_cast<size_t>(colon - line) + 1;
    size_t valueEnd = length;
    while (valueBegin < valueEnd && IsBlank(line[valueBegin])) ++valueBegin;
    while (valueEnd > valueBegin && IsBlank(line[valueEnd - 1])) --valueEnd;
    const char* key = line + keyBegin;
    size_t keyLength = keyEnd - keyBegin;
    const char* value = line + valueBegin;
    size_t valueLength = valueEnd - valueBegin;

    if (KeyIs(key, keyLength, "user-agent")) {
      // Only an allow or disallow line ends the run of agents, so blank lines and other keys
      // between two user-agent lines leave them in one group.
      if (!readingAgents) {
        inGroup = true;
        groupForToken = false;
        groupForAll = false;
        readingAgents = true;
      }
      // A version after the name is passed over, but the name must match in full: for the token
      // "bot", "bot/2" has 3 name bytes and fits, "botx" has 4 and does not.
      size_t named = 0;
      while (named < valueLength && IsTokenByte(static_cast<unsigned char>(value[named]))) ++named;
      if (valueLength == 1 && value[0] == '*') {
        groupForAll = true;
        starGroup = true;
      } else if (named > 0 && named == tokenLength &&
                 CompareFoldedPrefix(value, token, static_cast<int>(named)) == 0) {
        groupForToken = true;
        tokenGroup = true;
      }
      continue;
    }
    bool allow = KeyIs(key, keyLength, "allow");
    if (!allow && !KeyIs(key, keyLength, "disallow")) continue;
    readingAgents = false;
    // A rule before any group, or with an empty path, matches nothing.
    if (!inGroup || valueLength == 0 || (!groupForToken && !groupForAll)) continue;
    RobotsRules::Rule rule{allow, std::string()};
    Normalise(value, valueLength, true, &rule.pattern);
    // A group may name both the token and "*", so the rule is copied here and moved only in the
    // last use.
    if (groupForToken) forToken.push_back(rule);
    if (groupForAll) forAll.push_back(std::move(rule));
  }
  rules->rules.clear();
  // What counts is that a group was seen, not that it had rules: an own group with only an empty
  // "Disallow:" allows everything and still keeps the "*" rules out.
  if (tokenGroup) {
    rules->kind = RobotsRules::Kind::kRules;
    rules->rules = std::move(forToken);
  } else if (starGroup) {
    rules->kind = RobotsRules::Kind::kRules;
    rules->rules = std::move(forAll);
  } else {
    rules->kind = RobotsRules::Kind::kAllowAll;
  }
}

bool RobotsAllow(const RobotsRules& rules, const char* url) {
  if (rules.kind == RobotsRules::Kind::kAllowAll) return true;
  if (rules.kind == RobotsRules::Kind::kDisallowAll) return false;
  UrlParts parts;
  SplitUrl(url, std::strlen(url), &parts);
  // The path and the query, which the patterns are matched against.
  size_t begin = parts.path.begin;
  // Ending at the query leaves the fragment out of the match.
  size_t end = parts.query.present ? parts.query.begin + parts.query.length
                                   : parts.path.begin + parts.path.length;
  std::string path;
  if (parts.path.length == 0) path = "/";
  std::string rest;
  Normalise(url + begin, end - begin, false, &rest);
  path += rest;
  // Compared after normalising, so "/%72obots.txt" counts too, but with a query the rules apply.
  if (path == "/robots.txt") return true;
  size_t best = 0;
  bool allowed = true;
  for (const RobotsRules::Rule& rule : rules.rules) {
    size_t length = rule.pattern.size();
    // Lengths are those of the normalised pattern, wildcards included. On a tie only a disallow
    // can be replaced: "Disallow: /page" then "Allow: /page" are both 5 long and end allowed, and
    // in the other order the disallow is skipped.
    if (length < best || (length == best && allowed)) continue;
    if (!Matches(rule.pattern, path)) continue;
    best = length;
    allowed = rule.allow;
  }
  return allowed;
}
