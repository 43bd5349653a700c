// The process's one random-bytes source: many threads drawing at once (two
// exports writing PSTs) never get the same key.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/random.h"

TEST(RandomBytes, threads_drawing_at_once_never_share_a_key) {
  constexpr int kThreads = 4;
  constexpr int kKeysEach = 2000;
  std::vector<std::vector<std::vector<uint8_t>>> keys(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&keys, t] {
      for (int i = 0; i < kKeysEach; ++i) keys[t].push_back(RandomBytes(16));
    });
  for (auto& th : threads) th.join();
  std::set<std::string> distinct;
  for (const auto& per_thread : keys)
    for (const auto& key : per_thread) {
      ASSERT_EQ(key.size(), 16u);
      distinct.insert(std::string(key.begin(), key.end()));
    }
  EXPECT_EQ(distinct.size(), size_t(kThreads * kKeysEach));
}

TEST(RandomBytes, odd_sizes_are_filled_to_the_last_byte) {
  // A 13-byte draw ends inside a generator word; its tail must be drawn too,
  // not left as it was.
  int tails_changed = 0;
  for (int round = 0; round < 64; ++round) {
    uint8_t buffer[14];
    std::fill(std::begin(buffer), std::end(buffer), uint8_t(0xAA));
    FillRandomBytes(buffer, 13);
    EXPECT_EQ(buffer[13], 0xAA);  // nothing past the end
    if (buffer[12] != 0xAA) ++tails_changed;
  }
  EXPECT_GT(tails_changed, 32);
  EXPECT_TRUE(RandomBytes(0).empty());
}
