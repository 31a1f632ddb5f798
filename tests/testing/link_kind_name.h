// The name tests give a link's kind in their logs.
#pragma once

#include "readers/link_scanner.h"

namespace testing_support {

inline const char* KindName(LinkKind kind) {
  switch (kind) {
    case LinkKind::kHref:
      return "href";
    case LinkKind::kSrc:
      return "src";
    case LinkKind::kBackground:
      return "background";
  }
  return "?";
}

}  // namespace testing_support
