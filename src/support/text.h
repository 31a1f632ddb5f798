// Small text searches used on every link.
#pragma once

#include <cstring>

// The first "//" in `text`, or nullptr; strstr(text, "//") through the
// library's fast search for one byte, which beats its general search for
// this two-byte needle.
inline const char* FindDoubleSlash(const char* text) {
  for (const char* p = std::strchr(text, '/'); p != nullptr; p = std::strchr(p + 1, '/')) {
    if (p[1] == '/') return p;
  }
  return nullptr;
}
