// What a response's Content-Type says about the resource: text that may be
// scanned as a page, or anything else, which is stored as it came.
#pragma once

enum class MediaKind {
  kUnnamed,  // no media type given, or none that can be read
  kText,     // text/*, application/xhtml+xml, application/xml, any +xml type
  kOther,    // every other media type
};

// Classifies a Content-Type value such as "text/html; charset=utf-8".
// Parameters and surrounding blanks are ignored, and case does not matter.
// nullptr, an empty text and a value without "type/subtype" give kUnnamed.
MediaKind ClassifyMediaType(const char* contentType);
