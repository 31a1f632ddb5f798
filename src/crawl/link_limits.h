// The limits a run may set on what the crawl downloads, which hold in
// either mode: the link depth ("-l"), the quota of stored bytes ("-m") and
// each origin's robots.txt ("-r"). The crawl asks before every download it
// would start, the downloads that run ahead before anything is queued.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crawl/local_store.h"
#include "crawl/robots.h"
#include "fetch/page_source.h"
#include "support/settings.h"

class LinkLimits {
 public:
  // `store` and `source` must outlive the limits; robots.txt files are
  // fetched through `source` into temporary files of `store`.
  LinkLimits(const RunSettings& settings, LocalStore* store, PageSource* source);
  LinkLimits(const LinkLimits&) = delete;
  LinkLimits& operator=(const LinkLimits&) = delete;

  // Whether any limit is set at all.
  bool active() const { return maxDepth_ >= 0 || quota_ > 0 || robots_; }
  // Whether downloads may run ahead of the crawl: not under a quota, which
  // only the crawl's own order of storing decides.
  bool allowsRunningAhead() const { return quota_ == 0; }

  // Whether the crawl may start the download of `url`, a link at `depth`
  // (the starting page's links are depth 1): not deeper than the limit, the
  // quota not used up, and its origin's robots.txt, fetched first when it
  // is not known yet, allowing it. False too when an interruption came
  // during that fetch.
  bool MayFetch(const char* url, uint32_t depth);
  // Whether a download of `url`, a link at `depth` (0: not known), may be
  // queued ahead of the crawl: only when the crawl will surely ask for it
  // on the same terms, so never for an origin whose robots.txt is not known
  // yet, nor at an unknown depth under a depth limit. Fetches nothing.
  bool MayQueue(const char* url, uint32_t depth) const;
  // Whether the starting page may be fetched: its origin's robots.txt comes
  // first. Reports a starting URL that it excludes.
  bool MayFetchStart(const char* url);

  // A download of `bytes` was stored (its body, as received).
  void Stored(uint64_t bytes) { stored_ += bytes; }
  // Says that the quota ended the run, once the crawl is over, when it kept
  // any download from starting.
  void ReportEnd() const;

 private:
  struct Origin {
    std::string key;  // scheme://host:port, scheme and host in lower case
    RobotsRules rules;
  };
  // The rules of the origin of `url`; nullptr when it has none (no
  // scheme, host or port) or, without `fetch`, when they are not known yet.
  const RobotsRules* RulesFor(const char* url, bool fetch);
  const RobotsRules* KnownRulesFor(const std::string& key) const;
  // Fetches and reads the robots.txt of the origin of `url`, whose
  // authority ends at `authorityEnd`.
  void FetchRules(const char* url, size_t authorityEnd, RobotsRules* rules);

  LocalStore* store_;
  PageSource* source_;
  int maxDepth_;
  uint64_t quota_;
  bool robots_;
  char token_[kUrlSize];
  uint64_t stored_ = 0;
  bool quotaEnded_ = false;
  std::vector<Origin> origins_;
};
