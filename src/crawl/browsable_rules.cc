#include "crawl/browsable_rules.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "crawl/link_list.h"
#include "crawl/markup_links.h"
#include "naming/link_value.h"
#include "naming/portable_name.h"
#include "naming/url.h"

namespace {

// Writes the reference a browsable link is rewritten to, without its
// fragment, into `reference` (kReplacementSize bytes): the path from the
// page at `pagePath` to its copy at `localPath`, or, without a copy, the
// absolute `url`.
bool BuildBrowsableReference(const char* pagePath, const char* url, const char* localPath,
                             char* reference) {
  if (localPath != nullptr) {
    char relative[kReplacementSize];
    return RelativeLocalPath(pagePath, localPath, relative, sizeof relative) &&
           EncodeRelativeReference(relative, nullptr, reference, kReplacementSize);
  }
  size_t pos = 0;
  if (!AppendBytes(reference, kReplacementSize, &pos, url, std::strlen(url))) return false;
  reference[pos] = '\0';
  return true;
}

// Writes the new value of a browsable link into `replacement`
// (kReplacementSize bytes) as it stands at `place`: `reference` (of
// `referenceLength` bytes) and the link's fragment.
bool WriteBrowsableValue(const char* reference, size_t referenceLength,
                         const BrowsableLinkText& text, const LinkPlace& place,
                         char* replacement) {
  if (!text.hasFragment) {
    return WriteLinkValue(reference, referenceLength, place.slot, replacement, kReplacementSize);
  }
  char whole[kReplacementSize];
  size_t pos = 0;
  if (!AppendBytes(whole, sizeof whole, &pos, reference, referenceLength) ||
      !AppendBytes(whole, sizeof whole, &pos, "#", 1) ||
      !AppendBytes(whole, sizeof whole, &pos, text.fragment, text.fragmentLength)) {
    return false;
  }
  return WriteLinkValue(whole, pos, place.slot, replacement, kReplacementSize);
}

// The stamp of an entry whose local path was not known when it was kept
// (no generation of the store is 0): the path is looked up at every use.
constexpr uint64_t kUnknownStamp = 0;

}  // namespace

BrowsableRules::BrowsableRules(const RunSettings& settings, LocalStore* store)
    : scope_(ScopeOf(settings)), excluded_(ExcludedSuffixesOf(settings)), store_(store) {
  siteRoot_[0] = '\0';
  siteRootLength_ = SiteRoot(settings.RootUrl, siteRoot_, kMaxPathLength);
}

bool BrowsableRules::NameStartPage(const char* url, char* localPath) const {
  return siteRootLength_ > 0 &&
         BuildBrowsableName(store_->layout(), scope_.rootUrl, siteRoot_, url, localPath);
}

// A link left alone is declined. A path seen before in a page of the same
// directory with the same base: its copy still known to be present, or not
// to be copied at all.
BrowsableRules::Recalled BrowsableRules::Recall(const PendingLink& link, const char* baseUrl,
                                                LinkReading* reading, char* replacement) {
  if (!ReadBrowsableLink(link.linkText, link.place, &reading->text)) return Recalled::kDeclined;
  memo_.SetContext(baseUrl, link.pagePath);
  BrowsableMemo::Answer seen;
  // A path known when it was kept is known still while the store's
  // generation stays the same.
  if (memo_.Find(reading->text.path, reading->text.pathLength, &seen) &&
      (seen.localPath[0] == '\0' || seen.stamp == store_->KnownGeneration() ||
       store_->IsKnown(seen.localPath))) {
    return WriteBrowsableValue(seen.reference, seen.referenceLength, reading->text, link.place,
                               replacement)
               ? Recalled::kReplaced
               : Recalled::kDeclined;
  }
  return Recalled::kUnknown;
}

BrowsableRules::Resolution BrowsableRules::Resolve(const PendingLink& link, const char* baseUrl,
                                                   LinkReading* reading, char* url) const {
  if (!ResolveBrowsableUrl(reading->text.path, baseUrl, url)) return Resolution::kFailed;
  return IsFollowed(url, link.place.requisite) ? Resolution::kResolved : Resolution::kLeftOut;
}

bool BrowsableRules::HasFailed(const char* url) const {
  return failed_.Find("", url).kind != LinkMemo::Kind::kUnknown;
}

void BrowsableRules::RememberFailure(const char* url) { failed_.RememberDecline("", url); }

// A directory that stands where the file would go is one that a redirect
// to its page made, in this run or an earlier one: the link names that
// page.
bool BrowsableRules::Name(const char* url, char* localPath) const {
  return NameByUrl(url, localPath) && NameDirectoryPage(url, localPath);
}

bool BrowsableRules::NameByUrl(const char* url, char* localPath) const {
  return BuildBrowsableName(store_->layout(), scope_.rootUrl, siteRoot_, url, localPath);
}

bool BrowsableRules::NameDirectoryPage(const char* url, char* localPath) const {
  char directoryUrl[kUrlSize];
  if (!store_->IsDirectory(localPath) || !AddDirectorySlash(url, directoryUrl)) return true;
  return NameByUrl(directoryUrl, localPath);
}

// Under the name its URL alone gives: a directory that a redirect made
// there is found present when the link is queued (LinkPrefetch), so such a
// link is left to the crawl, which names the directory's page. Looking for
// it here would cost a walk of the disk for every link of every listing.
bool BrowsableRules::Want(const char* url, const char* listedPath, char* localPath) const {
  std::snprintf(localPath, kPathSize, "%s", listedPath);
  return !HasFailed(url) && !store_->IsKnown(localPath);
}

// Its type says whether and how it is scanned.
bool BrowsableRules::ScannerFor(const char* mediaType, const char* url,
                                PageScanner* scanner) const {
  *scanner = PageScanner::kKeywords;
  return ScannerForResponse(mediaType, url, scanner);
}

// The directory of its path, a "/" in its query never counting.
void BrowsableRules::PageBaseUrl(const char* url, char* baseUrl) const {
  size_t length = std::strcspn(url, "?");
  char path[kUrlSize];
  length = length < sizeof path ? length : sizeof path - 1;
  std::memcpy(path, url, length);
  path[length] = '\0';
  UrlDirectory(path, baseUrl, kMaxPathLength);
}

// Every link that is read is rewritten: to its copy when there is one, else
// to its absolute URL. Links without an absolute form are declined. What is
// copied, and what is not followed, is remembered.
LinkDecision BrowsableRules::Rewrite(const PendingLink& link, const char* baseUrl,
                                     const LinkReading& reading, const char* url,
                                     LinkOutcome outcome, const char* localPath,
                                     char* replacement) {
  bool copied = outcome == LinkOutcome::kCopied;
  char reference[kReplacementSize];
  if (!BuildBrowsableReference(link.pagePath, url, copied ? localPath : nullptr, reference) ||
      !WriteBrowsableValue(reference, std::strlen(reference), reading.text, link.place,
                           replacement)) {
    return LinkDecision::kDecline;
  }
  // A link left out only because what holds it is no requisite (an <a> to
  // an image outside the scope) is not remembered: the same path in an
  // <img> is copied.
  bool leftOutAlways =
      outcome == LinkOutcome::kLeftOut && (link.place.requisite || !IsFollowed(url, true));
  if (copied || leftOutAlways) {
    memo_.SetContext(baseUrl, link.pagePath);
    uint64_t stamp =
        copied && !store_->IsKnown(localPath) ? kUnknownStamp : store_->KnownGeneration();
    memo_.Remember(reading.text.path, reading.text.pathLength, copied ? localPath : "", reference,
                   stamp);
  }
  return LinkDecision::kReplace;
}

bool BrowsableRules::RewriteToPage(const PendingLink& link, char* replacement) const {
  BrowsableLinkText text;
  char reference[kReplacementSize];
  return ReadBrowsableLink(link.linkText, link.place, &text) &&
         BuildBrowsableReference(link.pagePath, nullptr, link.page.localPath, reference) &&
         WriteBrowsableValue(reference, std::strlen(reference), text, link.place, replacement);
}

// Pages keep the run's scope; what a page needs to be shown may come from
// anywhere on the starting URL's site too.
bool BrowsableRules::IsFollowed(const char* url, bool requisite) const {
  if (IsExcludedSuffix(excluded_, url)) return false;
  return IsInScope(scope_, url) || (requisite && IsSameSite(url, siteRoot_));
}

// The links the scan offers, read as the scan reads them: every one of the
// markup or the stylesheet, each against the base that stands before it.
void BrowsableRules::ListLinks(const unsigned char* page, uint64_t size, PageScanner scanner,
                               const char* baseUrl, LinkMemo*, LinkTaker* taker) const {
  std::unique_ptr<MarkupScan> scan(new (std::nothrow) MarkupScan);
  if (scan == nullptr) return;
  BeginMarkupScan(scan.get(), page, size);
  MarkupLink link;
  while (FindNextMarkupLink(scan.get(), scanner, &link)) {
    size_t length = static_cast<size_t>(link.valueEnd - link.valueBegin);
    if (length > kMaxUrlLength) continue;
    char value[kUrlSize];
    std::memcpy(value, page + link.valueBegin, length);
    value[length] = '\0';
    if (!ListValue(scan.get(), value, link.base, link.place, baseUrl, taker)) break;
  }
}

void BrowsableRules::ListListedLinks(const unsigned char* list, uint64_t size, PageScanner,
                                     const char* baseUrl, LinkMemo*, LinkTaker* taker) const {
  std::unique_ptr<MarkupScan> scan(new (std::nothrow) MarkupScan);
  if (scan == nullptr) return;
  BeginMarkupScan(scan.get(), nullptr, 0);
  ListedLink link;
  ListReading reading;
  if (!BeginListReading(list, size, &reading)) return;
  while (NextListedLink(list, size, &reading, &link)) {
    if (link.tooLong) continue;
    char value[kUrlSize];
    std::memcpy(value, link.text, link.length);
    value[link.length] = '\0';
    if (!ListValue(scan.get(), value, link.base, link.place, baseUrl, taker)) break;
  }
}

bool BrowsableRules::ListValue(MarkupScan* scan, const char* value, bool isBase,
                               const LinkPlace& place, const char* baseUrl,
                               LinkTaker* taker) const {
  if (isBase) {
    TakeBaseUrl(scan, value, baseUrl);
    return true;
  }
  const char* base = scan->baseUrl[0] != '\0' ? scan->baseUrl : baseUrl;
  BrowsableLinkText text;
  char url[kUrlSize];
  char localPath[kPathSize];
  if (!ReadBrowsableLink(value, place, &text) || !ResolveBrowsableUrl(text.path, base, url) ||
      !IsFollowed(url, place.requisite) || !NameByUrl(url, localPath)) {
    return true;
  }
  return taker->Take(url, localPath, MayBePage(LinkKind::kHref, url));
}
