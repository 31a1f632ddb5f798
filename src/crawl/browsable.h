// The rules of a mirror made to be browsed from disk: how a link value is
// read, which responses are scanned and with what, and where a copy is
// stored. Pure functions of text.
#pragma once

#include <cstddef>

#include "readers/link_scanner.h"
#include "naming/file_name.h"
#include "support/limits.h"

// The folder below the target that holds what a page needs from its site
// outside the starting directory, by its path from the site's root.
constexpr const char kSiteFolder[] = "_site/";

// A link value as a browser reads it, split at its fragment: the first "#"
// of the decoded value, one written "&#35;" or "\23 " too.
struct BrowsableLinkText {
  // Before the fragment: references and escapes decoded, the blanks around
  // it and the tabs and line breaks in it dropped.
  char path[kUrlSize];
  // After the "#", decoded the same way; only with `hasFragment`.
  char fragment[kUrlSize];
  bool hasFragment;
  // The lengths of `path` and `fragment`.
  size_t pathLength;
  size_t fragmentLength;
};

// Reads the value `value`, as written at `place`, into `out`. Returns false
// when the link is left alone: nothing is left before its fragment (a link
// into the page itself), or it names a scheme other than http, https and ftp
// (mailto:, javascript:, data:, tel:, ...).
bool ReadBrowsableLink(const char* value, const LinkPlace& place, BrowsableLinkText* out);

// Resolves `path`, a link text without its fragment as ReadBrowsableLink
// reads it, against `baseUrl` (a directory URL, ending in "/") into `url`
// (kUrlSize bytes) as a browser does: "\\" counts as "/"; a text that
// begins with two of them names a host on the base's scheme; one that begins
// with "/", a path on the base's host; one with a scheme of its own is
// complete (without "//" after the base's own scheme, relative); anything
// else is relative to the base. Empty segments stay, "." and ".." segments
// (also written "%2e") go, never above the host, and a last name without a
// dot stays a name. A query stays out of the resolution, and a query alone
// goes after the base. Returns false when the base has no host, or, with
// Message::kFullUrlTooLong, when the result is longer than 512 characters.
bool ResolveBrowsableUrl(const char* path, const char* baseUrl, char* url);

// When `finalUrl`, the request form (EncodeRequestUrl) of the URL a fetch
// of `url` ended at after redirects, is `url` with a "/" added to its path,
// writes that URL into `directoryUrl` (kUrlSize bytes) and returns true:
// the response is the page of that directory.
bool IsDirectoryRedirect(const char* url, const char* finalUrl, char* directoryUrl);

// Writes `url` with a "/" added to its path (before its query) into `out`
// (kUrlSize bytes). False when its path ends in "/" already or it does not
// fit.
bool AddDirectorySlash(const char* url, char* out);

// How a response is scanned, from its Content-Type `mediaType` or, when it
// names none, from the suffix of `url`'s path: text/html and
// application/xhtml+xml (or a suffix .html, .htm, .xhtml, .shtml or none)
// as markup, text/css (or .css) as a stylesheet. False for everything else,
// which is stored as it came.
bool ScannerForResponse(const char* mediaType, const char* url, PageScanner* scanner);

// True when `url` has the scheme, host and port of `siteRoot` (SiteRoot's
// form, ending in "/"); never for an empty `siteRoot`.
bool IsSameSite(const char* url, const char* siteRoot);

// Writes the local path of `url` into `out` (kPathSize bytes): below the
// target by its part after `rootUrl` when it lies there, else, when it is
// on the site of `siteRoot`, in kSiteFolder by its path from the site's
// root. Empty names of the path go (`img//x.png` is stored as `img/x.png`,
// which is what servers answer for it), a name that ends in "/" (before a
// query) gets kRootFileName, and the bytes a Windows name cannot hold are
// written "%XX" (EncodePortableName).
// Returns false when `url` is on neither or has no safe name that fits
// (BuildFileName's messages).
bool BuildBrowsableName(const TargetLayout& target, const char* rootUrl, const char* siteRoot,
                        const char* url, char* out);
