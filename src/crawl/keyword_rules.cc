#include "crawl/keyword_rules.h"

#include <cstring>

#include "crawl/link_list.h"
#include "naming/url.h"
#include "readers/media_type.h"
#include "readers/references.h"
#include "support/file_services.h"
#include "support/fold.h"
#include "support/text.h"

namespace {

// The bytes of a local path that a "file:///" value holds as they are (see
// AppendValueText): all but NUL, blanks, control bytes, "#", double quotes,
// "%", "?", "\\" and bytes from 0x7F on.
constexpr auto kPlainPathByte = [] {
  struct Table {
    bool plain[256] = {};
    constexpr bool operator[](unsigned char c) const { return plain[c]; }
  } table;
  for (int c = '!'; c < 0x7F; ++c) {
    table.plain[c] = c != '#' && c != '"' && c != '%' && c != '?' && c != '\\';
  }
  return table;
}();

// Appends `text` at `*pos` of `out` (`outSize` bytes, room kept for the
// NUL) in the form that a browser reads back to the bytes of the stored
// name: "%" and "?", which it would take for an escape and for the start of
// a query, are percent-encoded. With `filePath`, the text is a local path in
// a "file:///" value: "\\" becomes "/", and blanks, "#", double quotes,
// control bytes and bytes above 0x7F are percent-encoded too, so that none
// ends the value or the path. Returns false when the result does not fit.
bool AppendValueText(char* out, size_t outSize, size_t* pos, const char* text, bool filePath) {
  static const char kHex[] = "0123456789ABCDEF";
  // Most relative links have nothing to encode.
  if (!filePath && std::strpbrk(text, "%?") == nullptr) {
    return AppendBytes(out, outSize, pos, text, std::strlen(text));
  }
  if (filePath) {
    // Runs of bytes that stay as they are, copied at once.
    const char* p = text;
    for (;;) {
      const char* run = p;
      while (kPlainPathByte[static_cast<unsigned char>(*p)]) ++p;
      if (!AppendBytes(out, outSize, pos, run, static_cast<size_t>(p - run))) return false;
      const unsigned char c = static_cast<unsigned char>(*p++);
      if (c == '\0') return true;
      if (c == '\\') {
        if (!AppendBytes(out, outSize, pos, "/", 1)) return false;
        continue;
      }
      if (outSize - *pos <= 3) return false;
      out[*pos] = '%';
      out[*pos + 1] = kHex[c >> 4];
      out[*pos + 2] = kHex[c & 0xF];
      *pos += 3;
    }
  }
  for (const char* p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    bool escaped =
        c == '%' || c == '?' || (filePath && (c <= ' ' || c == '#' || c == '"' || c >= 0x7F));
    size_t length = escaped ? 3 : 1;
    if (outSize - *pos <= length) return false;
    if (escaped) {
      out[*pos] = '%';
      out[*pos + 1] = kHex[c >> 4];
      out[*pos + 2] = kHex[c & 0xF];
    } else {
      out[*pos] = filePath && c == '\\' ? '/' : *p;
    }
    *pos += length;
  }
  return true;
}

// Appends the absolute path of the local copy at `localPath`, with forward
// slashes and without its leading "/", encoded as AppendValueText does, at
// `*pos` of `out`. The part of `localPath` after the target directory is
// appended to its absolute form, so a relative target directory still
// yields a path that reaches the copy. Returns false when the result does
// not fit.
bool AppendAbsoluteLocalPath(const TargetLayout& target, const char* localPath, char* out,
                             size_t outSize, size_t* pos) {
  const char* prefix = localPath;
  const char* rest = "";
  size_t targetLength = std::strlen(target.directory);
  if (target.absolute[0] != '\0' && std::strncmp(localPath, target.directory, targetLength) == 0) {
    prefix = target.absolute;
    rest = localPath + targetLength;
    // The absolute form ends in "/" only when it is the root; the separator
    // that follows the target directory in the local path must not double
    // it.
    size_t prefixLength = std::strlen(prefix);
    if (prefixLength > 0 && (prefix[prefixLength - 1] == '/' || prefix[prefixLength - 1] == '\\') &&
        (rest[0] == '/' || rest[0] == '\\')) {
      ++rest;
    }
  }
  // The "file:///" in front already supplies the root's "/".
  if (prefix[0] == '/' || prefix[0] == '\\') ++prefix;
  return AppendValueText(out, outSize, pos, prefix, true) &&
         AppendValueText(out, outSize, pos, rest, true);
}

// The link text as a browser reads it, into `out` (kUrlSize bytes): its
// character references decoded, and a fragment that one of them begins
// dropped. False when nothing is left of it.
bool ReadLinkText(const char* linkText, char* out) {
  return DecodeCharacterReferences(linkText, out, kUrlSize) && out[0] != '\0';
}

// Writes the value of the attribute that replaces a link into `value`
// (kReplacementSize bytes): absolute links (any "//" in `decoded`, the text
// as a browser reads it) point at the local copy at `localPath` through a
// "file:///" URL; every other link keeps `linkText` as written but for its
// "%" and "?" (AppendValueText), which the browser then reads to the stored
// name. Returns false when it does not fit.
bool BuildValue(const TargetLayout& target, const char* linkText, const char* decoded,
                const char* localPath, char* value) {
  size_t pos = 0;
  bool fits;
  if (FindDoubleSlash(decoded) != nullptr) {
    fits = AppendBytes(value, kReplacementSize, &pos, "file:///", 8) &&
           AppendAbsoluteLocalPath(target, localPath, value, kReplacementSize, &pos);
  } else {
    fits = AppendValueText(value, kReplacementSize, &pos, linkText, false);
  }
  value[fits ? pos : 0] = '\0';
  return fits;
}

// Writes the attribute that replaces a link of `kind` into `replacement`
// (kReplacementSize bytes): its written form, "=" and `value` in double
// quotes. Returns false, with `replacement` empty, when it does not fit.
bool ComposeReplacement(LinkKind kind, const char* value, char* replacement) {
  const char* name = WrittenForm(kind);
  const size_t nameLength = std::strlen(name);
  const size_t valueLength = std::strlen(value);
  if (nameLength + valueLength + 3 >= kReplacementSize) {
    replacement[0] = '\0';
    return false;
  }
  char* out = replacement;
  std::memcpy(out, name, nameLength);
  out += nameLength;
  *out++ = '=';
  *out++ = '"';
  std::memcpy(out, value, valueLength);
  out += valueLength;
  *out++ = '"';
  *out = '\0';
  return true;
}

}  // namespace

KeywordRules::KeywordRules(const RunSettings& settings, LocalStore* store)
    : scope_(ScopeOf(settings)),
      rootLength_(static_cast<int>(strnlen(scope_.rootUrl, kPathSize))),
      excluded_(ExcludedSuffixesOf(settings)),
      store_(store) {}

bool KeywordRules::NameStartPage(const char* url, char* localPath) const {
  return BuildFileName(store_->layout(), scope_.rootUrl, localPath, url) != nullptr;
}

// A link seen before with the same base URL: declined again, or rewritten
// again as long as its local copy is still known to be present. An entry
// found known once stays so while the store forgets nothing.
KeywordRules::Recalled KeywordRules::Recall(const PendingLink& link, const char* baseUrl,
                                            LinkReading*, char* replacement) {
  LinkMemo::Answer seen = memo_.Find(baseUrl, link.linkText);
  if (seen.kind == LinkMemo::Kind::kDeclined) return Recalled::kDeclined;
  if (seen.kind != LinkMemo::Kind::kLocal) return Recalled::kUnknown;
  const uint64_t generation = store_->KnownGeneration();
  if (seen.confirmed != generation) {
    if (!store_->IsKnown(seen.localPath)) return Recalled::kUnknown;
    memo_.Confirm(seen, generation);
  }
  return ComposeReplacement(link.kind, seen.value, replacement) ? Recalled::kReplaced
                                                                : Recalled::kUnknown;
}

// The URL that is requested and named is built from the text as a browser
// reads it. kLeftOut depends on the two texts alone. Only what lies under
// the root URL is followed; that alone puts it in scope (IsInScope).
KeywordRules::Resolution KeywordRules::ResolveText(const char* linkText, const char* baseUrl,
                                                   char* decoded, char* url) const {
  if (!ReadLinkText(linkText, decoded)) return Resolution::kLeftOut;
  if (BuildUrl(url, decoded, baseUrl) == nullptr) return Resolution::kFailed;
  if (CompareFoldedPrefix(url, scope_.rootUrl, rootLength_) != 0 ||
      IsExcludedSuffix(excluded_, url)) {
    return Resolution::kLeftOut;
  }
  return Resolution::kResolved;
}

KeywordRules::Resolution KeywordRules::Resolve(const PendingLink& link, const char* baseUrl,
                                               LinkReading* reading, char* url) const {
  return ResolveText(link.linkText, baseUrl, reading->text.path, url);
}

bool KeywordRules::Name(const char* url, char* localPath) const {
  return BuildFileName(store_->layout(), scope_.rootUrl, localPath, url) != nullptr;
}

// A page is reached through HREF and has no copy-only suffix.
bool KeywordRules::MayBePage(LinkKind kind, const char* url) const {
  return kind == LinkKind::kHref && !IsCopyOnlySuffix(url);
}

// A page is text, or at least not named as anything else.
bool KeywordRules::ScannerFor(const char* mediaType, const char*, PageScanner* scanner) const {
  *scanner = PageScanner::kKeywords;
  return ClassifyMediaType(mediaType) != MediaKind::kOther;
}

// Its directory.
void KeywordRules::PageBaseUrl(const char* url, char* baseUrl) const {
  UrlDirectory(url, baseUrl, kMaxPathLength);
}

// A link that is not followed is declined, and so is one whose download
// failed. The replacement is built once from its value; only a copy that is
// present is remembered, so that a failed download is tried again at the
// next occurrence.
LinkDecision KeywordRules::Rewrite(const PendingLink& link, const char* baseUrl,
                                   const LinkReading& reading, const char*, LinkOutcome outcome,
                                   const char* localPath, char* replacement) {
  switch (outcome) {
    case LinkOutcome::kLeftOut:
      memo_.RememberDecline(baseUrl, link.linkText);
      return LinkDecision::kDecline;
    case LinkOutcome::kFailed:
      return LinkDecision::kDecline;
    case LinkOutcome::kCopied:
    case LinkOutcome::kNotStored:
      break;
  }
  char value[kReplacementSize];
  if (!BuildValue(store_->layout(), link.linkText, reading.text.path, localPath, value) ||
      !ComposeReplacement(link.kind, value, replacement)) {
    replacement[0] = '\0';
    return LinkDecision::kDecline;
  }
  if (outcome == LinkOutcome::kCopied) {
    memo_.RememberLocal(baseUrl, link.linkText, localPath, value);
  }
  return LinkDecision::kReplace;
}

bool KeywordRules::RewriteToPage(const PendingLink& link, char* replacement) const {
  char decoded[kUrlSize];
  char value[kReplacementSize];
  return ReadLinkText(link.linkText, decoded) &&
         BuildValue(store_->layout(), link.linkText, decoded, link.page.localPath, value) &&
         ComposeReplacement(link.kind, value, replacement);
}

void KeywordRules::ListLinks(const unsigned char* page, uint64_t size, PageScanner,
                             const char* baseUrl, LinkMemo* memo, LinkTaker* taker) const {
  uint64_t shadow = 0;
  LinkOccurrence occurrence;
  for (uint64_t from = 0; FindNextLink(page, from, size, &occurrence);
       from = occurrence.begin + 1) {
    if (occurrence.tooLong) continue;
    char text[kUrlSize];
    size_t length = static_cast<size_t>(occurrence.textEnd - occurrence.textBegin);
    std::memcpy(text, page + occurrence.textBegin, length);
    text[length] = '\0';
    if (!ListOccurrence(text, occurrence.kind, occurrence.begin, occurrence.stretchEnd, baseUrl,
                        memo, taker, &shadow)) {
      break;
    }
  }
}

void KeywordRules::ListListedLinks(const unsigned char* list, uint64_t size, PageScanner,
                                   const char* baseUrl, LinkMemo* memo, LinkTaker* taker) const {
  uint64_t shadow = 0;
  ListedLink link;
  ListReading reading;
  if (!BeginListReading(list, size, &reading)) return;
  while (NextListedLink(list, size, &reading, &link)) {
    if (link.tooLong) continue;
    char text[kUrlSize];
    std::memcpy(text, link.text, link.length);
    text[link.length] = '\0';
    if (!ListOccurrence(text, link.kind, link.begin, link.stretchEnd, baseUrl, memo, taker,
                        &shadow)) {
      break;
    }
  }
}

bool KeywordRules::ListOccurrence(const char* text, LinkKind kind, uint64_t begin,
                                  uint64_t stretchEnd, const char* baseUrl, LinkMemo* memo,
                                  LinkTaker* taker, uint64_t* shadow) const {
  // The scan goes on past a link it rewrites and into one it declines.
  // Whether a link that needs a download is rewritten is known only once it
  // has arrived; so a link is listed only when the scan reaches it either
  // way: when it lies past every link before it that resolves, where a
  // link that cannot resolve is always declined.
  char decoded[kUrlSize];
  char urlText[kUrlSize];
  char pathText[kPathSize];
  const char* url = urlText;
  const char* localPath = pathText;
  LinkMemo::Answer seen{LinkMemo::Kind::kUnknown, nullptr, nullptr};
  if (memo != nullptr) seen = memo->Find(baseUrl, text);
  if (seen.kind == LinkMemo::Kind::kDeclined) return true;
  if (seen.kind == LinkMemo::Kind::kLocal) {
    url = seen.value;
    localPath = seen.localPath;
  } else if (ResolveText(text, baseUrl, decoded, urlText) != Resolution::kResolved ||
             !Name(urlText, pathText)) {
    if (memo != nullptr) memo->RememberDecline(baseUrl, text);
    return true;
  } else if (memo != nullptr) {
    memo->RememberLocal(baseUrl, text, pathText, urlText);
  }
  bool reached = begin >= *shadow;
  if (stretchEnd > *shadow) *shadow = stretchEnd;
  // A local path that ends in a separator names a directory, which the
  // crawl makes before it looks: it finds it present.
  size_t pathLength = std::strlen(localPath);
  bool directory = pathLength > 0 && (localPath[pathLength - 1] == '/' ||
                                      localPath[pathLength - 1] == kDirectorySeparator);
  return !reached || directory || taker->Take(url, localPath, MayBePage(kind, url));
}
