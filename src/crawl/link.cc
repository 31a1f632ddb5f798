#include "crawl/link.h"

#include <cstring>
#include <utility>

#include "crawl/browsable.h"
#include "crawl/filters.h"
#include "readers/media_type.h"
#include "readers/references.h"
#include "naming/portable_name.h"
#include "naming/url.h"
#include "support/file_services.h"
#include "support/fold.h"
#include "support/mapping.h"
#include "support/report.h"
#include "support/temp_file.h"
#include "support/text.h"

namespace {

// Appends `length` bytes of `text` at `*pos` of `out` (`outSize` bytes,
// room kept for the NUL). Returns false when they do not fit.
bool Append(char* out, size_t outSize, size_t* pos, const char* text, size_t length) {
  if (outSize - *pos <= length) return false;
  std::memcpy(out + *pos, text, length);
  *pos += length;
  return true;
}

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
    return Append(out, outSize, pos, text, std::strlen(text));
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
    fits = Append(value, kReplacementSize, &pos, "file:///", 8) &&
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
  size_t pos = 0;
  bool fits = Append(replacement, kReplacementSize, &pos, name, std::strlen(name)) &&
              Append(replacement, kReplacementSize, &pos, "=\"", 2) &&
              Append(replacement, kReplacementSize, &pos, value, std::strlen(value)) &&
              Append(replacement, kReplacementSize, &pos, "\"", 1);
  replacement[fits ? pos : 0] = '\0';
  return fits;
}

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
  if (!Append(reference, kReplacementSize, &pos, url, std::strlen(url))) return false;
  reference[pos] = '\0';
  return true;
}

// Writes the new value of a browsable link into `replacement`
// (kReplacementSize bytes) as it stands at `place`: `reference` and the
// link's fragment, within the quotes its value had.
bool WriteBrowsableValue(const char* reference, const BrowsableLinkText& text,
                         const LinkPlace& place, char* replacement) {
  char whole[kReplacementSize];
  size_t pos = 0;
  if (!Append(whole, sizeof whole, &pos, reference, std::strlen(reference)) ||
      (text.hasFragment &&
       (!Append(whole, sizeof whole, &pos, "#", 1) ||
        !Append(whole, sizeof whole, &pos, text.fragment, std::strlen(text.fragment))))) {
    return false;
  }
  whole[pos] = '\0';
  char value[kReplacementSize];
  if (!WriteLinkValue(whole, place.slot, value, sizeof value)) return false;
  pos = 0;
  bool fits =
      Append(replacement, kReplacementSize, &pos, text.openQuote, std::strlen(text.openQuote)) &&
      Append(replacement, kReplacementSize, &pos, value, std::strlen(value)) &&
      Append(replacement, kReplacementSize, &pos, text.closeQuote, std::strlen(text.closeQuote));
  replacement[fits ? pos : 0] = '\0';
  return fits;
}

// The memory's key for a browsable link besides its decoded path: its base
// URL and the directory of the page that holds it, into `key`
// (kBrowsableKeySize bytes).
constexpr size_t kBrowsableKeySize = kUrlSize + kPathSize + 2;
void BrowsableMemoKey(const char* baseUrl, const char* pagePath, char* key) {
  const char* name = pagePath;
  for (const char* p = pagePath; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  size_t pos = 0;
  Append(key, kBrowsableKeySize, &pos, baseUrl, strnlen(baseUrl, kUrlSize - 1));
  Append(key, kBrowsableKeySize, &pos, "\n", 1);
  Append(key, kBrowsableKeySize, &pos, pagePath, static_cast<size_t>(name - pagePath));
  key[pos] = '\0';
}

}  // namespace

CrawlLinkHandler::CrawlLinkHandler(const RunSettings& settings, LocalStore* store,
                                   PageSource* source, DownloadPool* pool)
    : scope_(ScopeOf(settings)),
      excluded_(ExcludedSuffixesOf(settings)),
      browsable_(settings.Browsable),
      store_(store),
      source_(source),
      pool_(pool),
      prefetching_(pool != nullptr && !settings.Browsable),
      prefetch_(pool, IsPresent, this) {
  siteRoot_[0] = '\0';
  if (browsable_) SiteRoot(settings.RootUrl, siteRoot_, kMaxPathLength);
  if (prefetching_) pool_->SetArrivalListener(this);
}

CrawlLinkHandler::~CrawlLinkHandler() {
  if (prefetching_) pool_->SetArrivalListener(nullptr);
}

// A resource downloaded into a fresh temporary file at `path`, which it
// owns: the file still open, with the body in it or, for what may be a page,
// the body held in memory in `mapping` instead.
struct CrawlLinkHandler::Download {
  char path[kPathSize];
  ScopedTempFile temp;
  // After its owner, so that it is closed before the owner removes it.
  ScopedFile file;
  MappedFile mapping;
  // Reached through HREF without a copy-only suffix.
  bool mayBePage = false;
  char mediaType[kMediaTypeSize];
  // In a browsable mirror: where the fetch ended after redirects.
  char finalUrl[kUrlSize];
};

LinkDecision CrawlLinkHandler::HandleLink(PendingLink* link, const char* baseUrl,
                                          char* replacement) {
  if (link->scanner != PageScanner::kKeywords) {
    return HandleBrowsableLink(link, baseUrl, replacement);
  }
  // Downloads are queued as the crawl goes, as room in the pool allows,
  // and the links of the pages that arrived meanwhile.
  if (prefetching_) {
    pool_->OfferArrivals();
    prefetch_.Feed();
  }
  // A link seen before with the same base URL: declined again, or rewritten
  // again as long as its local copy is still known to be present.
  LinkMemo::Answer seen = memo_.Find(baseUrl, link->linkText);
  if (seen.kind == LinkMemo::Kind::kDeclined) return LinkDecision::kDecline;
  if (seen.kind == LinkMemo::Kind::kLocal && store_->IsKnown(seen.localPath) &&
      ComposeReplacement(link->kind, seen.value, replacement)) {
    return LinkDecision::kReplace;
  }

  ResolvedLink resolved;
  switch (Resolve(link->linkText, baseUrl, &resolved)) {
    case Resolution::kResolved:
      break;
    case Resolution::kOutOfScope:
      memo_.RememberDecline(baseUrl, link->linkText);
      return LinkDecision::kDecline;
    case Resolution::kFailed:
      return LinkDecision::kDecline;
  }
  NestedPage* page = &link->page;
  if (!Name(resolved.url, page->localPath)) return LinkDecision::kDecline;
  Download download;
  bool present = false;
  bool mayBePage = link->kind == LinkKind::kHref && !IsCopyOnlySuffix(resolved.url);
  switch (Obtain(mayBePage, resolved.url, page->localPath, &download)) {
    case Obtained::kFailed:
      return LinkDecision::kDecline;
    case Obtained::kPresent:
      present = true;
      break;
    case Obtained::kFetched:
      switch (Place(resolved.url, page->localPath, &download, page)) {
        case Placed::kFailed:
          return LinkDecision::kDecline;
        case Placed::kPage:
          if (prefetching_) {
            PageArrived(page->mapping.view(), page->mapping.size(), page->baseUrl);
          }
          return LinkDecision::kPage;
        case Placed::kStored:
          present = true;
          break;
        case Placed::kNotStored:
          break;
      }
      break;
  }
  return Rewrite(*link, baseUrl, resolved.decoded, present, replacement);
}

// The URL that is requested and named is built from the text as a browser
// reads it. kOutOfScope is a decline that prints nothing and depends on the
// two texts alone.
CrawlLinkHandler::Resolution CrawlLinkHandler::Resolve(const char* linkText, const char* baseUrl,
                                                       ResolvedLink* out) const {
  if (!ReadLinkText(linkText, out->decoded)) return Resolution::kOutOfScope;
  if (BuildUrl(out->url, out->decoded, baseUrl) == nullptr) return Resolution::kFailed;
  if (!IsInScope(scope_, out->url) || IsExcludedSuffix(excluded_, out->url) ||
      CompareFoldedPrefix(out->url, scope_.rootUrl,
                          static_cast<int>(strnlen(scope_.rootUrl, kPathSize))) != 0) {
    return Resolution::kOutOfScope;
  }
  return Resolution::kResolved;
}

bool CrawlLinkHandler::Name(const char* url, char* localPath) const {
  return BuildFileName(store_->layout(), scope_.rootUrl, localPath, url) != nullptr;
}

// Makes the directories the local path needs; anything already there (a
// copy from this run or an earlier one, a directory), or a page further up
// the crawl, is not fetched again. The rest is downloaded into a temporary
// file through the handle it was made with; what may be a page is kept in
// memory when it is short.
CrawlLinkHandler::Obtained CrawlLinkHandler::Obtain(bool mayBePage, const char* url,
                                                    const char* localPath, Download* download) {
  if (!store_->MakeParentDirectories(localPath)) {
    Forget(url);
    return Obtained::kFailed;
  }
  if (store_->IsPresent(localPath)) {
    Forget(url);
    return Obtained::kPresent;
  }
  download->file = store_->MakeTempFile(download->path);
  if (!download->file.is_open()) {
    Forget(url);
    return Obtained::kFailed;
  }
  // The links before this one in the page that were not queued yet are
  // behind the crawl now.
  if (prefetching_ && !pool_->Holds(url)) prefetch_.Passed(url);
  download->temp.Reset(download->path);
  download->mayBePage = mayBePage;
  // What the download reports names the local path it is for.
  // An interrupted fetch is declined like a failed one; the scan's next
  // safe point stops the crawl.
  FetchResult fetched = source_->Fetch(url, download->file.get(), localPath, download->mediaType,
                                       download->mayBePage ? &download->mapping : nullptr,
                                       browsable_ ? download->finalUrl : nullptr);
  return fetched == FetchResult::kStored ? Obtained::kFetched : Obtained::kFailed;
}

// The base URL of the page at `url` into `baseUrl` (kPathSize bytes): its
// directory; in a browsable mirror, that of its path, a "/" in its query
// never counting.
void CrawlLinkHandler::PageBaseUrl(const char* url, char* baseUrl) const {
  size_t length = browsable_ ? std::strcspn(url, "?") : std::strlen(url);
  char path[kUrlSize];
  length = length < sizeof path ? length : sizeof path - 1;
  std::memcpy(path, url, length);
  path[length] = '\0';
  UrlDirectory(path, baseUrl, kMaxPathLength);
}

// A page is reached through HREF, has no copy-only suffix and is text, or
// at least not named as anything else; in a browsable mirror, its type says
// whether and how it is scanned.
bool CrawlLinkHandler::IsPage(const Download& download, const char* url,
                              PageScanner* scanner) const {
  *scanner = PageScanner::kKeywords;
  if (!download.mayBePage) return false;
  if (browsable_) return ScannerForResponse(download.mediaType, url, scanner);
  return ClassifyMediaType(download.mediaType) != MediaKind::kOther;
}

// A page goes to the scan as `page`.
// Anything else is closed with its permissions and moved into place at
// `localPath`. kFailed when the download cannot be written whole.
CrawlLinkHandler::Placed CrawlLinkHandler::Place(const char* url, const char* localPath,
                                                 Download* download, NestedPage* page) {
  PageScanner scanner;
  bool isPage = IsPage(*download, url, &scanner);
  page->scanner = scanner;
  if (isPage && download->mapping.held()) {
    // The page's temporary file is still empty: it becomes the page's
    // output when the page is begun. No input file.
    PageBaseUrl(url, page->baseUrl);
    page->mapping = std::move(download->mapping);
    page->output.Drop();
    std::memcpy(page->output.path, download->path, sizeof page->output.path);
    download->temp.Release();
    page->output.Take(std::move(download->file));
    return Placed::kPage;
  }
  bool permitted = false;
  if (!CloseDownload(isPage, localPath, download, &permitted)) return Placed::kFailed;
  if (isPage) {
    // The scan processes the page next, taking the mapping and the
    // temporary file over.
    PageBaseUrl(url, page->baseUrl);
    page->mapping = std::move(download->mapping);
    std::memcpy(page->inputPath, download->path, sizeof page->inputPath);
    download->temp.Release();
    page->input.Reset(page->inputPath);
    return Placed::kPage;
  }
  if (permitted && store_->MoveIntoPlace(download->path, localPath)) {
    download->temp.Release();  // the temporary name is gone
    return Placed::kStored;
  }
  Report(Message::kCannotCopy, ReportArg::Url(url), ReportArg::Path(localPath));
  return Placed::kNotStored;
}

// Closes the download's file with the whole body in it: a body held in
// memory is written there first (it is named as no page after all); a page
// is mapped through the same handle before it is closed, and a copy gets
// the permissions it is to be stored with (`*permitted`). Reports a file
// that could not be written whole, by the local path it is for, and returns
// false.
bool CrawlLinkHandler::CloseDownload(bool isPage, const char* localPath, Download* download,
                                     bool* permitted) {
  bool written = true;
  if (download->mapping.held()) {
    written = WriteFileBytes(download->file.get(), download->mapping.view(),
                             static_cast<size_t>(download->mapping.size()));
    UnmapFile(&download->mapping);
  }
  if (isPage) MapOpenFile(download->file.get(), &download->mapping);
  *permitted = isPage || !written || store_->GivePermissions(download->file.get());
  if (download->file.Close() && written) return true;
  UnmapFile(&download->mapping);
  Report(Message::kCannotWriteTheFile, ReportArg::Path(localPath));
  return false;
}

// The replacement is built once from its value; only a copy that is present
// is remembered, so that a failed download is tried again at the next
// occurrence.
LinkDecision CrawlLinkHandler::Rewrite(const PendingLink& link, const char* baseUrl,
                                       const char* decoded, bool present, char* replacement) {
  char value[kReplacementSize];
  if (!BuildValue(store_->layout(), link.linkText, decoded, link.page.localPath, value) ||
      !ComposeReplacement(link.kind, value, replacement)) {
    replacement[0] = '\0';
    return LinkDecision::kDecline;
  }
  if (present) memo_.RememberLocal(baseUrl, link.linkText, link.page.localPath, value);
  return LinkDecision::kReplace;
}

namespace {

// Takes every report and shows none.
class SilentSink : public ReportSink {
 public:
  void Take(Message, const char*, size_t) override {}
  void Flush() override {}
};

}  // namespace

template <typename Take>
void CrawlLinkHandler::ListLinks(const unsigned char* page, uint64_t size, const char* baseUrl,
                                 Take take) const {
  // What is wrong with a link is reported when the scan reaches it.
  SilentSink silent;
  ReportSink* previous = SetThreadReportSink(&silent);
  // The scan goes on past a link it rewrites and into one it declines.
  // Whether a link that needs a download is rewritten is known only once it
  // has arrived; so a link is listed only when the scan reaches it either
  // way: when it lies past every link before it that resolves, where a
  // link that cannot resolve is always declined.
  uint64_t shadow = 0;
  LinkOccurrence occurrence;
  for (uint64_t from = 0; FindNextLink(page, from, size, &occurrence);
       from = occurrence.begin + 1) {
    if (occurrence.tooLong) continue;
    char text[kUrlSize];
    size_t length = static_cast<size_t>(occurrence.textEnd - occurrence.textBegin);
    std::memcpy(text, page + occurrence.textBegin, length);
    text[length] = '\0';
    ResolvedLink resolved;
    char localPath[kPathSize];
    if (Resolve(text, baseUrl, &resolved) != Resolution::kResolved ||
        !Name(resolved.url, localPath)) {
      continue;
    }
    bool reached = occurrence.begin >= shadow;
    if (occurrence.stretchEnd > shadow) shadow = occurrence.stretchEnd;
    // A local path that ends in a separator names a directory, which the
    // crawl makes before it looks: it finds it present.
    size_t pathLength = std::strlen(localPath);
    bool directory = pathLength > 0 && (localPath[pathLength - 1] == '/' ||
                                        localPath[pathLength - 1] == kDirectorySeparator);
    if (reached && !directory && !store_->IsKnown(localPath) &&
        !take(resolved.url, localPath,
              occurrence.kind == LinkKind::kHref && !IsCopyOnlySuffix(resolved.url))) {
      break;
    }
  }
  SetThreadReportSink(previous);
}

void CrawlLinkHandler::PageArrived(const unsigned char* page, uint64_t size, const char* baseUrl) {
  prefetch_.BeginPage();
  if (page == nullptr) return;
  // Whether the file is there is asked when the link is queued, once the
  // page itself is in progress.
  ListLinks(page, size, baseUrl, [this](const char* url, const char* localPath, bool mayBePage) {
    return prefetch_.Add(url, localPath, mayBePage);
  });
}

void CrawlLinkHandler::DownloadArrived(const char* url, const ArrivedPage& page,
                                       const char* mediaType, const unsigned char* body,
                                       uint64_t size) {
  // The crawl takes it for a page on the same terms.
  if (ClassifyMediaType(mediaType) == MediaKind::kOther) return;
  char baseUrl[kPathSize];
  PageBaseUrl(url, baseUrl);
  ListLinks(body, size, baseUrl, [&](const char* link, const char* localPath, bool mayBePage) {
    return prefetch_.QueueLink(link, localPath, {0, mayBePage, &page});
  });
}

bool CrawlLinkHandler::FinishLink(PendingLink* link, char* replacement) {
  if (prefetching_) prefetch_.EndPage();
  // The link is rewritten whether or not the page could be processed: only
  // the download decides whether a link is kept as it was.
  link->page.Release();
  if (link->scanner != PageScanner::kKeywords) {
    BrowsableLinkText text;
    char reference[kReplacementSize];
    return ReadBrowsableLink(link->linkText, link->place, &text) &&
           BuildBrowsableReference(link->pagePath, nullptr, link->page.localPath, reference) &&
           WriteBrowsableValue(reference, text, link->place, replacement);
  }
  char decoded[kUrlSize];
  char value[kReplacementSize];
  return ReadLinkText(link->linkText, decoded) &&
         BuildValue(store_->layout(), link->linkText, decoded, link->page.localPath, value) &&
         ComposeReplacement(link->kind, value, replacement);
}

// Pages keep the run's scope; what a page needs to be shown may come from
// anywhere on the starting URL's site too.
bool CrawlLinkHandler::IsFollowed(const char* url, bool requisite) const {
  if (IsExcludedSuffix(excluded_, url)) return false;
  return IsInScope(scope_, url) || (requisite && IsSameSite(url, siteRoot_));
}

// Every link that is read is rewritten: to its copy when there is one, else
// to its absolute URL. A download that failed is not tried again for the
// links after it, which point at the site too. Links left alone, and those without an absolute
// form, are declined. The type of what is downloaded decides whether it is
// scanned.
LinkDecision CrawlLinkHandler::HandleBrowsableLink(PendingLink* link, const char* baseUrl,
                                                   char* replacement) {
  BrowsableLinkText text;
  if (!ReadBrowsableLink(link->linkText, link->place, &text)) return LinkDecision::kDecline;
  // A path seen before in a page of the same directory with the same base:
  // its copy still known to be present, or not to be copied at all.
  char key[kBrowsableKeySize];
  BrowsableMemoKey(baseUrl, link->pagePath, key);
  LinkMemo::Answer seen = memo_.Find(key, text.path);
  if (seen.kind == LinkMemo::Kind::kLocal &&
      (seen.localPath[0] == '\0' || store_->IsKnown(seen.localPath))) {
    return WriteBrowsableValue(seen.value, text, link->place, replacement) ? LinkDecision::kReplace
                                                                           : LinkDecision::kDecline;
  }

  char url[kUrlSize];
  if (!ResolveBrowsableUrl(text.path, baseUrl, url)) return LinkDecision::kDecline;
  NestedPage* page = &link->page;
  bool copied = false;
  bool followed = IsFollowed(url, link->place.requisite);
  if (followed && failed_.Find("", url).kind == LinkMemo::Kind::kUnknown &&
      NameBrowsable(url, page->localPath)) {
    Download download;
    Obtained obtained = Obtain(true, url, page->localPath, &download);
    // Fetched as written, a directory's page once the server adds its "/".
    char directoryUrl[kUrlSize];
    bool directory = obtained == Obtained::kFetched &&
                     IsDirectoryRedirect(url, download.finalUrl, directoryUrl);
    if (directory) obtained = NameDirectoryPage(directoryUrl, page->localPath);
    switch (obtained) {
      case Obtained::kFailed:
        failed_.RememberDecline("", url);
        break;
      case Obtained::kPresent:
        copied = true;
        break;
      case Obtained::kFetched:
        switch (Place(directory ? directoryUrl : url, page->localPath, &download, page)) {
          case Placed::kFailed:
          case Placed::kNotStored:
            break;
          case Placed::kPage:
            return LinkDecision::kPage;
          case Placed::kStored:
            copied = true;
            break;
        }
        break;
    }
  }
  char reference[kReplacementSize];
  if (!BuildBrowsableReference(link->pagePath, url, copied ? page->localPath : nullptr,
                               reference) ||
      !WriteBrowsableValue(reference, text, link->place, replacement)) {
    return LinkDecision::kDecline;
  }
  if (copied || !followed) {
    memo_.RememberLocal(key, text.path, copied ? page->localPath : "", reference);
  }
  return LinkDecision::kReplace;
}

// A directory that stands where a link's file would go is one a redirect
// to its page made, in this run or an earlier one: the link names that page.
bool CrawlLinkHandler::NameBrowsable(const char* url, char* localPath) {
  const TargetLayout& layout = store_->layout();
  if (!BuildBrowsableName(layout, scope_.rootUrl, siteRoot_, url, localPath)) return false;
  char directoryUrl[kUrlSize];
  if (!store_->IsDirectory(localPath) || !AddDirectorySlash(url, directoryUrl)) return true;
  return BuildBrowsableName(layout, scope_.rootUrl, siteRoot_, directoryUrl, localPath);
}

// The page of `directoryUrl`, which a link's download turned out to be, is
// named into `localPath` with its directories made: kFetched to place the
// download there, kPresent when that page is there already.
CrawlLinkHandler::Obtained CrawlLinkHandler::NameDirectoryPage(const char* directoryUrl,
                                                               char* localPath) {
  if (!BuildBrowsableName(store_->layout(), scope_.rootUrl, siteRoot_, directoryUrl, localPath) ||
      !store_->MakeParentDirectories(localPath)) {
    return Obtained::kFailed;
  }
  return store_->IsPresent(localPath) ? Obtained::kPresent : Obtained::kFetched;
}
