#include "fetch/host_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(HostPacingTest, EachHostGetsStartsOneIntervalApart) {
  HostPacing pacing(1000);
  static const struct {
    const char* url;
    long long now;
    long long start;
  } kSteps[] = {
      {"http://a.example/x", 0, 0},
      {"http://a.example/y", 10, 1000},     // the next free start
      {"https://A.EXAMPLE:8443/z", 20, 2000},  // the same host, whatever scheme, port or case
      {"http://b.example/", 30, 30},        // another host starts at once
      {"http://a.example/", 5000, 5000},    // a start long past does not hold it back
      {"http://a.example/", 5001, 6000},
      {"http://b.example/", 1030, 1030},
      {"http://b.example/", 1031, 2030},
      {"relative/path", 40, 40},
      {"other/path", 41, 1040},  // no host: one host of its own
  };
  for (const auto& step : kSteps) {
    EXPECT_EQ(pacing.ReserveStart(step.url, step.now), step.start) << step.url << " " << step.now;
  }
}

TEST(HostPacingTest, ThreadsAskingAtOnceTakeDistinctStarts) {
  HostPacing pacing(1000);
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<long long> starts[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pacing, &starts, t] {
      for (int i = 0; i < kEach; ++i) starts[t].push_back(pacing.ReserveStart("http://h/", 0));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<long long> all;
  for (const auto& some : starts) all.insert(all.end(), some.begin(), some.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], static_cast<long long>(i) * 1000);
}

TEST(HostPacingTest, ManyHostsForgetTheLeastRecentlyAsked) {
  HostPacing pacing(1000);
  for (int i = 0; i < 64; ++i) {
    std::string url = "http://h" + std::to_string(i) + "/";
    EXPECT_EQ(pacing.ReserveStart(url.c_str(), i), i);
  }
  // h0 is forgotten for h64; h1 is still held back.
  EXPECT_EQ(pacing.ReserveStart("http://h64/", 100), 100);
  EXPECT_EQ(pacing.ReserveStart("http://h1/", 101), 1001);
  EXPECT_EQ(pacing.ReserveStart("http://h0/", 102), 102);
}

}  // namespace
