#include "crawl/link_limits.h"

#include <cstring>

#include "crawl/refresh.h"
#include "fetch/fetcher.h"
#include "support/file_services.h"
#include "support/fold.h"
#include "support/interrupt.h"
#include "support/mapping.h"
#include "support/report.h"
#include "support/temp_file.h"
#include "support/url_parts.h"

namespace {

// The origin of `url` as "scheme://host:port", scheme and host in lower
// case, into `key`, and the length of its text up to the end of its
// authority into `*authorityEnd`. False when it has no scheme or host, or
// a malformed one.
bool OriginKey(const char* url, std::string* key, size_t* authorityEnd) {
  UrlParts parts;
  size_t length = std::strlen(url);
  if (!SplitUrl(url, length, &parts) || !parts.scheme.present || parts.scheme.length == 0 ||
      !parts.host.present || parts.host.length == 0) {
    return false;
  }
  long port = UrlPort(url, parts);
  key->clear();
  for (size_t i = 0; i < parts.scheme.length; ++i) {
    key->push_back(static_cast<char>(FoldTable[static_cast<unsigned char>(url[parts.scheme.begin + i])]));
  }
  key->append("://");
  for (size_t i = 0; i < parts.host.length; ++i) {
    key->push_back(static_cast<char>(FoldTable[static_cast<unsigned char>(url[parts.host.begin + i])]));
  }
  key->append(":").append(std::to_string(port));
  *authorityEnd = parts.authority.begin + parts.authority.length;
  return true;
}

}  // namespace

LinkLimits::LinkLimits(const RunSettings& settings, LocalStore* store, PageSource* source)
    : store_(store),
      source_(source),
      maxDepth_(settings.LimitsDepth ? settings.MaxDepth : -1),
      quota_(settings.Quota),
      robots_(settings.ObeyRobots) {
  // The groups of a robots.txt are those of the agent the requests carry.
  const char* agent = settings.Agent != nullptr ? settings.Agent : kAgentName;
  RobotsProductToken(agent, token_, sizeof token_);
}

bool LinkLimits::MayFetch(const char* url, uint32_t depth) {
  if (maxDepth_ >= 0 && depth > static_cast<uint32_t>(maxDepth_)) return false;
  if (quota_ > 0 && stored_ >= quota_) {
    quotaEnded_ = true;
    return false;
  }
  if (!robots_) return true;
  const RobotsRules* rules = RulesFor(url, true);
  if (InterruptRequested()) return false;
  return rules == nullptr || RobotsAllow(*rules, url);
}

bool LinkLimits::MayQueue(const char* url, uint32_t depth) const {
  if (maxDepth_ >= 0 && (depth == 0 || depth > static_cast<uint32_t>(maxDepth_))) return false;
  if (quota_ > 0) return false;
  if (!robots_) return true;
  std::string key;
  size_t authorityEnd = 0;
  if (!OriginKey(url, &key, &authorityEnd)) return true;
  const RobotsRules* rules = KnownRulesFor(key);
  return rules != nullptr && RobotsAllow(*rules, url);
}

bool LinkLimits::MayFetchStart(const char* url) {
  if (!robots_) return true;
  const RobotsRules* rules = RulesFor(url, true);
  if (InterruptRequested()) return false;
  if (rules == nullptr || RobotsAllow(*rules, url)) return true;
  // An origin whose robots.txt could not be read has been reported.
  if (rules->kind == RobotsRules::Kind::kRules) {
    Report(Message::kStartExcluded, ReportArg::Url(url));
  }
  return false;
}

void LinkLimits::ReportEnd() const {
  if (quotaEnded_) Report(Message::kQuotaReached, ReportArg::Number(static_cast<long long>(quota_)));
}

const RobotsRules* LinkLimits::KnownRulesFor(const std::string& key) const {
  for (const Origin& origin : origins_) {
    if (origin.key == key) return &origin.rules;
  }
  return nullptr;
}

const RobotsRules* LinkLimits::RulesFor(const char* url, bool fetch) {
  std::string key;
  size_t authorityEnd = 0;
  if (!OriginKey(url, &key, &authorityEnd)) return nullptr;
  const RobotsRules* known = KnownRulesFor(key);
  if (known != nullptr || !fetch) return known;
  origins_.push_back({key, RobotsRules()});
  Origin& origin = origins_.back();
  FetchRules(url, authorityEnd, &origin.rules);
  return &origin.rules;
}

// A robots.txt answered with 400 to 499 (or led to no page) allows
// everything; one that a server error, a network failure or a local fault
// kept from being read whole allows nothing, and is reported. The file is
// read from a temporary file, never stored in the mirror.
void LinkLimits::FetchRules(const char* url, size_t authorityEnd, RobotsRules* rules) {
  rules->rules.clear();
  rules->kind = RobotsRules::Kind::kDisallowAll;
  char origin[kUrlSize];
  char robotsUrl[kUrlSize];
  static const char kName[] = "/robots.txt";
  if (authorityEnd + sizeof kName > sizeof robotsUrl) {
    std::memcpy(origin, url, kUrlSize - 1);
    origin[kUrlSize - 1] = '\0';
    Report(Message::kRobotsUnavailable, ReportArg::Url(origin));
    return;
  }
  std::memcpy(origin, url, authorityEnd);
  origin[authorityEnd] = '\0';
  std::memcpy(robotsUrl, url, authorityEnd);
  std::memcpy(robotsUrl + authorityEnd, kName, sizeof kName);

  char path[kPathSize];
  // Declared before the file and the mapping, so that both are gone before
  // the file is removed.
  ScopedTempFile temp;
  ScopedFile file = store_->MakeTempFile(path);
  FetchedDetails details;
  // What lies past the limit is not even downloaded: one byte of it tells
  // that the limit cut the file.
  details.bodyLimit = kRobotsReadLimit + 1;
  FetchResult fetched = FetchResult::kFailed;
  if (file.is_open()) {
    temp.Reset(path);
    char mediaType[kMediaTypeSize];
    // Nothing stored answers for robots.txt: a refresh asks for it as a
    // first run does.
    if (store_->refresh() != nullptr) store_->refresh()->AskUnconditionally(path);
    fetched = source_->Fetch(robotsUrl, file.get(), path, mediaType, nullptr, &details);
    if (!file.Close()) details.status = 0;
  }
  int status = details.status;
  if (fetched == FetchResult::kInterrupted) return;
  if (fetched == FetchResult::kStored && status >= 200 && status < 300) {
    MappedFile mapped;
    const unsigned char* view = MapFile(path, &mapped);
    if (view != nullptr) {
      // What lies past the limit is never read; one byte of it tells that
      // the limit cut the file.
      uint64_t size = mapped.size() > kRobotsReadLimit ? kRobotsReadLimit + 1 : mapped.size();
      ReadRobotsRules(reinterpret_cast<const char*>(view), static_cast<size_t>(size), token_,
                      rules);
      return;
    }
  } else if ((status >= 300 && status < 500) ||
             (fetched == FetchResult::kFailed && status >= 200 && status < 300)) {
    // Not there, or an empty file.
    rules->kind = RobotsRules::Kind::kAllowAll;
    return;
  }
  Report(Message::kRobotsUnavailable, ReportArg::Url(origin));
}
