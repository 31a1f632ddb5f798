#include "crawl/link_rules.h"

#include "crawl/browsable_rules.h"
#include "crawl/keyword_rules.h"

std::unique_ptr<LinkRules> ChooseLinkRules(const RunSettings& settings, LocalStore* store) {
  if (settings.Browsable) return std::make_unique<BrowsableRules>(settings, store);
  return std::make_unique<KeywordRules>(settings, store);
}
