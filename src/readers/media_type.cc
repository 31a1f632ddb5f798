/*
 * Measures the type and subtype inside the given text without copying them, rejects shapes that
 * lack either, then compares the two stretches with a few names.
 */
#include "readers/media_type.h"

#include <cstddef>
#include <cstring>

#include "support/fold.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// True when the `length` bytes at `text` equal `word` after folding.
bool Equals(const char* text, size_t length, const char* word) {
  // Equal lengths come first, so "xmlx" (4) is never taken for "xml" (3).
  return std::strlen(word) == length &&
         CompareFoldedPrefix(text, word, static_cast<int>(length)) == 0;
}

}  // namespace

MediaKind ClassifyMediaType(const char* contentType) {
  if (contentType == nullptr) return MediaKind::kUnnamed;
  const char* type = contentType;
  while (IsBlank(*type)) ++type;
  // A blank ends the type too: "text /html" stops at 4 on a blank, not "/", and is unnamed.
  size_t typeLength = std::strcspn(type, "/; \t");
  if (typeLength == 0 || type[typeLength] != '/') return MediaKind::kUnnamed;
  const char* subtype = type + typeLength + 1;
  size_t subtypeLength = std::strcspn(subtype, "; \t");
  if (subtypeLength == 0) return MediaKind::kUnnamed;

  if (Equals(type, typeLength, "text")) return MediaKind::kText;
  if (Equals(type, typeLength, "application") &&
      (Equals(subtype, subtypeLength, "xhtml+xml") || Equals(subtype, subtypeLength, "xml"))) {
    return MediaKind::kText;
  }
  // The length test keeps the last four bytes within the subtype.
  if (subtypeLength >= 4 && Equals(subtype + subtypeLength - 4, 4, "+xml")) return MediaKind::kText;
  return MediaKind::kOther;
}
