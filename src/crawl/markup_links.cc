/*
 * Finds a page's links one at a time with the HTML or the CSS scan and gives both kinds of finding
 * the same MarkupLink form. BeginMarkupScan must come first, since it readies both scans and
 * clears the base state; TakeBaseUrl changes only that state and moves neither scan.
 */
#include "crawl/markup_links.h"

#include <cstring>

#include "naming/url.h"
#include "readers/references.h"

void BeginMarkupScan(MarkupScan* scan, const unsigned char* page, uint64_t size) {
  const char* view = reinterpret_cast<const char*>(page);
  BeginHtmlLinkScan(&scan->html, view, static_cast<size_t>(size));
  BeginCssLinkScan(&scan->css, view, 0, static_cast<size_t>(size));
  scan->baseUrl[0] = '\0';
  scan->baseSeen = false;
}

bool FindNextMarkupLink(MarkupScan* scan, PageScanner scanner, MarkupLink* link) {
  if (scanner == PageScanner::kStyleSheet) {
    CssLink css;
    if (!FindNextCssLink(&scan->css, &css)) return false;
    // The stretch is exactly the value here, with no element before it to keep.
    link->valueBegin = link->stretchBegin = css.begin;
    link->valueEnd = link->stretchEnd = css.end;
    link->keptFrom = css.begin;
    link->base = false;
    link->place = LinkPlace{};
    link->place.slot.whole = false;
    link->place.slot.inAttribute = false;
    link->place.styleText = true;
    link->place.requisite = true;
    return true;
  }
  HtmlLink html;
  if (!FindNextHtmlLink(&scan->html, &html)) return false;
  link->valueBegin = html.valueBegin;
  link->valueEnd = html.valueEnd;
  link->stretchBegin = html.stretchBegin;
  link->stretchEnd = html.stretchEnd;
  // The smaller offset wins: an element at 100 with its stretch at 120 gives 100.
  link->keptFrom = html.elementBegin < html.stretchBegin ? html.elementBegin : html.stretchBegin;
  link->base = html.purpose == HtmlLinkPurpose::kBase;
  link->place.slot = html.slot;
  // An empty attribute name counts as style text too.
  link->place.styleText = html.attribute[0] == '\0' ||
                          (html.attribute[0] == 's' && std::strcmp(html.attribute, "style") == 0);
  link->place.requisite = html.purpose == HtmlLinkPurpose::kResource;
  return true;
}


bool TakeBaseUrl(MarkupScan* scan, const char* value, const char* pageBase) {
  if (scan->baseSeen) return false;
  // Set before the value is tried, so a first base that fails still makes later ones ignored.
  scan->baseSeen = true;
  char decoded[kUrlSize];
  char url[kUrlSize];
  size_t length = 0;
  if (!DecodeAttributeReferences(value, std::strlen(value), decoded, sizeof decoded, &length) ||
      decoded[0] == '\0' ||
      BuildUrl(url, decoded, pageBase) == nullptr ||
      UrlDirectory(url, scan->baseUrl, kMaxUrlLength) == 0) {
    // UrlDirectory writes straight into the scan, so a failure empties the base again.
    scan->baseUrl[0] = '\0';
    return false;
  }
  return true;
}
