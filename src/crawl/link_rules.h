// The rules of a run's mode: everything in which a plain mirror and a
// mirror made to be browsed from disk differ, answered by one object chosen
// at the start of the run. The stages of a link (crawl/link.h) ask it and
// never look at the mode themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "crawl/browsable.h"
#include "crawl/link_memo.h"
#include "crawl/local_store.h"
#include "crawl/scan.h"
#include "support/limits.h"
#include "support/settings.h"

// A link value as the rules read it, kept from the first stage to the last.
struct LinkReading {
  // The text as a browser reads it, before its fragment (`text.path`), and
  // the fragment and quotes its rewritten value keeps.
  BrowsableLinkText text;
};

// What became of a link's download, for the rewrite.
enum class LinkOutcome {
  kCopied,     // the copy is there: found present or stored now
  kNotStored,  // downloaded, but it could not be moved into place
  kFailed,     // no local name, the download failed or could not be written
  kLeftOut,    // the rules follow no such link
};

// Takes the links a page's listing finds (LinkRules::ListLinks).
class LinkTaker {
 public:
  virtual ~LinkTaker() = default;
  // False to stop the listing.
  virtual bool Take(const char* url, const char* localPath, bool mayBePage) = 0;
};

class LinkRules {
 public:
  virtual ~LinkRules() = default;

  // The starting page: its local path into `localPath` (kPathSize bytes;
  // false when it has none) and the reader it is scanned with, whatever it
  // turns out to be.
  virtual bool NameStartPage(const char* url, char* localPath) const = 0;
  virtual PageScanner StartScanner() const = 0;

  enum class Recalled { kUnknown, kDeclined, kReplaced };
  // Reads the link as far as its memory needs, into `reading`, and answers
  // a link decided before: kReplaced with `replacement` written, kDeclined,
  // or kUnknown for the stages to decide.
  virtual Recalled Recall(const PendingLink& link, const char* baseUrl, LinkReading* reading,
                          char* replacement) = 0;
  enum class Resolution { kResolved, kLeftOut, kFailed };
  // Makes the link absolute into `url` (kUrlSize bytes). kLeftOut when the
  // rules do not follow it, kFailed when it has no absolute form.
  virtual Resolution Resolve(const PendingLink& link, const char* baseUrl, LinkReading* reading,
                             char* url) const = 0;
  // A download of `url` failed earlier and is not asked for again.
  virtual bool HasFailed(const char* url) const = 0;
  virtual void RememberFailure(const char* url) = 0;
  // The local path of `url` into `localPath` (kPathSize bytes).
  virtual bool Name(const char* url, char* localPath) const = 0;
  // Whether what `link` leads to may be a page, kept in memory if short.
  virtual bool MayBePage(LinkKind kind, const char* url) const = 0;
  // Whether a response of `mediaType` to `url`, which may be a page, is
  // scanned, and by which reader.
  virtual bool ScannerFor(const char* mediaType, const char* url, PageScanner* scanner) const = 0;
  // Whether the download of `url`, which ended at `finalUrl` after
  // redirects (in its request form; empty when unknown), is the page of a
  // directory, whose URL then goes into `directoryUrl` (kUrlSize bytes).
  virtual bool PageOfDirectory(const char* url, const char* finalUrl,
                               char* directoryUrl) const = 0;
  // The base URL of the page at `url` into `baseUrl` (kPathSize bytes).
  virtual void PageBaseUrl(const char* url, char* baseUrl) const = 0;
  // The value that replaces the link given what became of it (`localPath`
  // its copy's path for kCopied and kNotStored), into `replacement`
  // (kReplacementSize bytes); the decision is remembered as the rules see
  // fit.
  virtual LinkDecision Rewrite(const PendingLink& link, const char* baseUrl,
                               const LinkReading& reading, const char* url, LinkOutcome outcome,
                               const char* localPath, char* replacement) = 0;
  // The value that replaces a link once its page has been processed, the
  // copy at `link.page.localPath`.
  virtual bool RewriteToPage(const PendingLink& link, char* replacement) const = 0;

  // Whether the links of a page are listed for downloads ahead.
  virtual bool ListsAhead() const = 0;
  // Gives `taker`, in page order, every link of the page of `size` bytes at
  // `page`, read by `scanner` with the base URL `baseUrl`, that the crawl
  // may download when it gets there, until it returns false, each with the
  // local path its URL alone gives: what depends on the page alone, the same
  // whenever and wherever it is listed. `memo`
  // (none: nullptr) keeps recent resolutions from one listing to the next
  // for its one caller. Reports nothing; safe to call from several threads
  // at once, each with its own memo, while the crawl goes on.
  virtual void ListLinks(const unsigned char* page, uint64_t size, PageScanner scanner,
                         const char* baseUrl, LinkMemo* memo, LinkTaker* taker) const = 0;
  // The same for the page whose list of links (crawl/link_list.h), made
  // with `scanner` and checked, is the `size` bytes at `list`.
  virtual void ListListedLinks(const unsigned char* list, uint64_t size, PageScanner scanner,
                               const char* baseUrl, LinkMemo* memo, LinkTaker* taker) const = 0;
  // Whether the crawl would download a link that ListLinks gave, with the
  // local path `listedPath`, now, and under which local path (into
  // `localPath`, kPathSize bytes): the listed one, or what the run has made
  // of it since (a directory standing there). Wanted when that path is not
  // known yet (nor, where failures are remembered, did the URL fail).
  virtual bool Want(const char* url, const char* listedPath, char* localPath) const = 0;
};

// The rules of the run's mode; `store` must outlive them.
std::unique_ptr<LinkRules> ChooseLinkRules(const RunSettings& settings, LocalStore* store);

// Appends `length` bytes of `text` at `*pos` of `out` (`outSize` bytes,
// room kept for the NUL). Returns false when they do not fit.
inline bool AppendBytes(char* out, size_t outSize, size_t* pos, const char* text, size_t length) {
  if (outSize - *pos <= length) return false;
  std::memcpy(out + *pos, text, length);
  *pos += length;
  return true;
}
