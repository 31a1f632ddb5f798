#include "crawl/link.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "crawl/filters.h"
#include "crawl/media_type.h"
#include "crawl/references.h"
#include "naming/file_name.h"
#include "naming/url.h"
#include "support/file_services.h"
#include "support/fold.h"
#include "support/mapping.h"
#include "support/printable.h"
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
// `*pos` of `out`. The part of `localPath` after TargetDirectory is appended
// to AbsoluteTarget, so a relative target directory still yields a path
// that reaches the copy. Returns false when the result does not fit.
bool AppendAbsoluteLocalPath(const RunSettings& settings, const char* localPath, char* out,
                             size_t outSize, size_t* pos) {
  const char* prefix = localPath;
  const char* rest = "";
  size_t targetLength = std::strlen(settings.TargetDirectory);
  if (settings.AbsoluteTarget[0] != '\0' &&
      std::strncmp(localPath, settings.TargetDirectory, targetLength) == 0) {
    prefix = settings.AbsoluteTarget;
    rest = localPath + targetLength;
    // AbsoluteTarget ends in "/" only when it is the root; the separator
    // that follows TargetDirectory in the local path must not double it.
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
bool ReadLinkText(const PendingLink& link, char* out) {
  return DecodeCharacterReferences(link.linkText, out, kUrlSize) && out[0] != '\0';
}

// Writes the attribute that replaces `link` in its page: absolute links (any
// "//" in `decoded`, the text as a browser reads it) point at the local copy
// through a "file:///" URL; every other link keeps its text as written but
// for its "%" and "?" (AppendValueText), which the browser then reads to the
// stored name. Returns false when it does not fit.
bool FormatReplacement(const RunSettings& settings, const PendingLink& link, const char* decoded,
                       char* replacement) {
  const char* name = WrittenForm(link.kind);
  size_t pos = 0;
  bool fits = Append(replacement, kReplacementSize, &pos, name, std::strlen(name));
  if (FindDoubleSlash(decoded) != nullptr) {
    fits = fits && Append(replacement, kReplacementSize, &pos, "=\"file:///", 10) &&
           AppendAbsoluteLocalPath(settings, link.localPath, replacement, kReplacementSize, &pos);
  } else {
    fits = fits && Append(replacement, kReplacementSize, &pos, "=\"", 2) &&
           AppendValueText(replacement, kReplacementSize, &pos, link.linkText, false);
  }
  fits = fits && Append(replacement, kReplacementSize, &pos, "\"", 1);
  replacement[fits ? pos : 0] = '\0';
  return fits;
}

// Moves the temporary file at `tempPath`, which already has its permissions,
// to `localPath`, both below TargetDirectory, replacing a file or a link
// there but nothing else, and following no link below TargetDirectory.
bool MoveIntoPlace(const RunSettings& settings, const BaseDirectory& target, const char* tempPath,
                   const char* localPath) {
  const char* from = BelowTarget(settings, tempPath);
  const char* to = BelowTarget(settings, localPath);
  return from != nullptr && to != nullptr && MoveFileBelow(target, from, to);
}

}  // namespace

// The URL that is requested and named is built from the text as a browser
// reads it.
CrawlLinkHandler::Resolution CrawlLinkHandler::Resolve(const char* linkText, const char* baseUrl,
                                                       char* decoded, char* url, char* localPath) {
  if (!DecodeCharacterReferences(linkText, decoded, kUrlSize) || decoded[0] == '\0') {
    return Resolution::kOutOfScope;
  }
  if (BuildUrl(url, decoded, baseUrl) == nullptr) return Resolution::kFailed;
  if (!IsInScope(settings_, url) || IsExcludedSuffix(settings_, url) ||
      CompareFoldedPrefix(url, settings_.RootUrl,
                          static_cast<int>(strnlen(settings_.RootUrl, kPathSize))) != 0) {
    return Resolution::kOutOfScope;
  }
  if (BuildFileName(settings_, localPath, url, &paths_) == nullptr) return Resolution::kFailed;
  return Resolution::kResolved;
}

// Anything already at the local path (a copy from this run or an earlier
// one, a directory), or a page further up the crawl, is not fetched again.
// A symbolic link there is not looked through: it counts as absent, and the
// download replaces it.
bool CrawlLinkHandler::Present(const char* localPath) {
  if (paths_.Find(localPath) != PathState::kAbsent) return true;
  const char* below = BelowTarget(settings_, localPath);
  EntryKind kind = below != nullptr ? QueryEntryBelow(target_, below) : EntryKind::kNoWay;
  bool present =
      kind == EntryKind::kFile || kind == EntryKind::kDirectory || kind == EntryKind::kOther;
  if (present) paths_.Set(localPath, PathState::kPresent);
  return present;
}

namespace {

// Takes every report and shows none.
class SilentSink : public ReportSink {
 public:
  void Take(Message, const char*, size_t) override {}
  void Flush() override {}
};

}  // namespace

void CrawlLinkHandler::PageArrived(const unsigned char* page, uint64_t size, const char* baseUrl) {
  prefetch_.BeginPage();
  if (page == nullptr) return;
  // What is wrong with a link is reported when the scan reaches it.
  SilentSink silent;
  ReportSink* previous = SetThreadReportSink(&silent);
  LinkValue occurrence;
  for (uint64_t from = 0; FindLinkValue(page, from, size, &occurrence);
       from = occurrence.stretchEnd) {
    char text[kUrlSize];
    size_t length = static_cast<size_t>(occurrence.textEnd - occurrence.textBegin);
    std::memcpy(text, page + occurrence.textBegin, length);
    text[length] = '\0';
    char decoded[kUrlSize];
    char url[kUrlSize];
    char localPath[kPathSize];
    // Whether the file is there is asked when the link is queued, once the
    // page itself is in progress.
    if (Resolve(text, baseUrl, decoded, url, localPath) == Resolution::kResolved &&
        paths_.Find(localPath) == PathState::kAbsent && !prefetch_.Add(url, localPath)) {
      break;
    }
  }
  SetThreadReportSink(previous);
}

LinkDecision CrawlLinkHandler::HandleLink(PendingLink* link, const char* baseUrl,
                                          char* replacement) {
  // Downloads are queued as the crawl goes, as room in the pool allows.
  if (pool_ != nullptr) prefetch_.Feed();
  // A link seen before with the same base URL: declined again, or rewritten
  // again as long as its local copy is still known to be present.
  LinkMemo::Answer seen = memo_.Find(baseUrl, link->linkText);
  if (seen.kind == LinkMemo::Kind::kDeclined) return LinkDecision::kDecline;
  if (seen.kind == LinkMemo::Kind::kLocal && paths_.Find(seen.localPath) != PathState::kAbsent) {
    // Put together by hand: this is the path of most links of a real page.
    const char* name = WrittenForm(link->kind);
    size_t pos = 0;
    size_t pathLength = std::strlen(seen.localPath);
    if (pathLength < sizeof link->localPath &&
        Append(replacement, kReplacementSize, &pos, name, std::strlen(name)) &&
        Append(replacement, kReplacementSize, &pos, "=\"", 2) &&
        Append(replacement, kReplacementSize, &pos, seen.value, std::strlen(seen.value)) &&
        Append(replacement, kReplacementSize, &pos, "\"", 1)) {
      replacement[pos] = '\0';
      std::memcpy(link->localPath, seen.localPath, pathLength + 1);
      return LinkDecision::kReplace;
    }
  }

  char decoded[kUrlSize];
  char url[kUrlSize];
  switch (Resolve(link->linkText, baseUrl, decoded, url, link->localPath)) {
    case Resolution::kResolved:
      break;
    case Resolution::kOutOfScope:
      memo_.RememberDecline(baseUrl, link->linkText);
      return LinkDecision::kDecline;
    case Resolution::kFailed:
      return LinkDecision::kDecline;
  }

  bool present = Present(link->localPath);
  // A download queued ahead that the crawl does not take after all.
  if (present && pool_ != nullptr) pool_->Drop(url);
  if (!present) {
    // The download goes into the temporary file through the handle it was
    // made with; what is reported names the local path it is for.
    FileHandle file =
        CreateTempFile(settings_.TargetDirectory, "vdl", link->tempPath, sizeof link->tempPath);
    if (file == kNoFile) {
      if (pool_ != nullptr) pool_->Drop(url);
      return LinkDecision::kDecline;
    }
    ScopedTempFile temp(link->tempPath);
    // The links of the page before this one that were not queued yet are
    // behind the crawl now.
    if (pool_ != nullptr && !pool_->Holds(url)) prefetch_.Passed(url);
    char mediaType[kMediaTypeSize];
    // A page is reached through HREF, has no copy-only suffix and is text,
    // or at least not named as anything else. What may be a page is kept in
    // memory when it is short.
    bool mayBePage = link->kind == LinkKind::kHref && !IsCopyOnlySuffix(url);
    // An interrupted fetch is declined like a failed one; the scan's next
    // safe point ends the run.
    bool fetched =
        source_->Fetch(url, file, link->localPath, mediaType,
                       mayBePage ? &link->inputMapping : nullptr) == FetchResult::kStored;
    bool page = fetched && mayBePage && ClassifyMediaType(mediaType) != MediaKind::kOther;
    if (page && link->inputMapping.held()) {
      // The page's temporary file is still empty: it becomes the page's
      // output when the page is begun (BeginPageOutput). No input file.
      UrlDirectory(url, link->pageBaseUrl, kMaxPathLength);
      nextOutput_.Drop();
      std::memcpy(nextOutput_.path, link->tempPath, sizeof nextOutput_.path);
      temp.Release();
      nextOutput_.Take(file);
      link->tempPath[0] = '\0';
      if (pool_ != nullptr) {
        PageArrived(link->inputMapping.view(), link->inputMapping.size(), link->pageBaseUrl);
      }
      return LinkDecision::kPage;
    }
    bool written = true;
    if (link->inputMapping.held()) {
      // Named as no page after all: the file takes the body.
      written = WriteFileBytes(file, link->inputMapping.view(),
                               static_cast<size_t>(link->inputMapping.size()));
      UnmapFile(&link->inputMapping);
    }
    // A page in the file is mapped through the same handle before it is
    // closed; a copy gets the permissions it is to be stored with.
    if (page) MapOpenFile(file, &link->inputMapping);
    bool permitted = page || !fetched || !written || GiveOrdinaryPermissions(file);
    if ((!CloseOutputFile(file) || !written) && fetched) {
      UnmapFile(&link->inputMapping);
      char shownPath[ShownSize(kPathSize)];
      std::printf("Cannot write the file \"%s\"\n",
                  PrintableText(link->localPath, shownPath, sizeof shownPath));
      return LinkDecision::kDecline;
    }
    if (!fetched) return LinkDecision::kDecline;
    if (page) {
      // The scan processes the page next, taking the mapping and the
      // temporary file over.
      UrlDirectory(url, link->pageBaseUrl, kMaxPathLength);
      temp.Release();
      link->input.Reset(link->tempPath);
      if (pool_ != nullptr) {
        PageArrived(link->inputMapping.view(), link->inputMapping.size(), link->pageBaseUrl);
      }
      return LinkDecision::kPage;
    }
    if (permitted && MoveIntoPlace(settings_, target_, link->tempPath, link->localPath)) {
      temp.Release();  // the temporary name is gone
      paths_.Set(link->localPath, PathState::kPresent);
      present = true;
    } else {
      char shownUrl[ShownSize(kUrlSize)];
      char shownPath[ShownSize(kPathSize)];
      std::printf("Cannot copy %s to %s\n", ShowUrl(url, shownUrl, sizeof shownUrl),
                  PrintableText(link->localPath, shownPath, sizeof shownPath));
    }
  }
  if (!FormatReplacement(settings_, *link, decoded, replacement)) return LinkDecision::kDecline;
  // Only a copy that is present is remembered; a failed download is tried
  // again at the next occurrence.
  if (present) {
    char value[kReplacementSize];
    size_t prefix = std::strlen(WrittenForm(link->kind)) + 2;  // the name, "=" and the quote
    size_t length = std::strlen(replacement);
    if (length > prefix) {
      std::memcpy(value, replacement + prefix, length - prefix - 1);
      value[length - prefix - 1] = '\0';
      memo_.RememberLocal(baseUrl, link->linkText, link->localPath, value);
    }
  }
  return LinkDecision::kReplace;
}

bool CrawlLinkHandler::FinishLink(PendingLink* link, char* replacement) {
  if (pool_ != nullptr) prefetch_.EndPage();
  // The link is rewritten whether or not the page could be processed: only
  // the download decides whether a link is kept as it was.
  nextOutput_.Drop();
  link->input.Reset(nullptr);
  link->tempPath[0] = '\0';
  char decoded[kUrlSize];
  if (!ReadLinkText(*link, decoded)) return false;
  return FormatReplacement(settings_, *link, decoded, replacement);
}

PageOutputStart CrawlLinkHandler::BeginPageOutput(const char* outputPath, char* tempPath,
                                                  FileHandle* file) {
  tempPath[0] = '\0';
  *file = kNoFile;
  // A page held in memory brings the temporary file made for its download,
  // which no refusal below keeps.
  PendingOutput made;
  made.Adopt(&nextOutput_);
  const char* below = BelowTarget(settings_, outputPath);
  if (below == nullptr) return PageOutputStart::kCannotOpen;
  // What a move into place could not replace is refused now, before the
  // page's links are followed; the move looks again when the page is done.
  switch (QueryEntryBelow(target_, below)) {
    case EntryKind::kNothing:
    case EntryKind::kFile:
    case EntryKind::kLink:
      break;
    case EntryKind::kDirectory:
    case EntryKind::kNoWay:
      return PageOutputStart::kCannotOpen;
    case EntryKind::kOther:
      return PageOutputStart::kCannotWrite;
  }
  // The temporary file stays open for the scan to write the page into.
  FileHandle temp = kNoFile;
  if (made.file != kNoFile) {
    std::memcpy(tempPath, made.path, kPathSize);
    temp = made.Release();
  } else {
    temp = CreateTempFile(settings_.TargetDirectory, "vdl", tempPath, kPathSize);
  }
  if (temp == kNoFile) return PageOutputStart::kCannotOpen;
  if (!paths_.Set(outputPath, PathState::kInProgress)) {
    CloseOutputFile(temp);
    RemoveFile(tempPath);
    tempPath[0] = '\0';
    return PageOutputStart::kNoMemory;
  }
  *file = temp;
  return PageOutputStart::kReady;
}

bool CrawlLinkHandler::EndPageOutput(const char* outputPath, const char* tempPath, bool complete) {
  bool stored = complete && MoveIntoPlace(settings_, target_, tempPath, outputPath);
  if (stored) {
    paths_.Set(outputPath, PathState::kPresent);
  } else {
    paths_.Remove(outputPath);
  }
  return stored;
}
