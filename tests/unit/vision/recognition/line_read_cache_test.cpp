// The remembered line reads: what a key tells apart, the capacity, the order of dropping, and use
// from several threads at once.
#include "vision/recognition/line_read_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace otter::recognition {
namespace {

using platform::EngineSettings;

GrayImage lineImage(int width, int height, std::uint8_t seed) {
  GrayImage image(width, height, 255);
  for (std::size_t i = 0; i < image.pixels.size(); i += 7)
    image.pixels[i] = static_cast<std::uint8_t>(seed + i);
  return image;
}

RememberedRead readSaying(const std::u16string& text) {
  RememberedRead read;
  platform::EngineLine line;
  line.text = text;
  line.box = {1, 2, 30, 10};
  line.confidence = 88;
  line.symbols.push_back({text, {1, 2, 30, 10}, 87});
  read.lines.push_back(line);
  read.ink.columns.assign(40, {3, 9});
  return read;
}

const EngineSettings kUsual{{"ko-KR", "en-US"}, false};

TEST(LineReadCache, GivesBackWhatWasRememberedUnderAnEqualKey) {
  LineReadCache cache(1 << 20);
  const GrayImage image = lineImage(60, 20, 3);
  EXPECT_FALSE(cache.find(LineKey(kUsual, image, 1.5, LineRead::plain)));
  cache.remember(LineKey(kUsual, image, 1.5, LineRead::plain), readSaying(u"token"));
  // A key built afresh from a copy of the pixels.
  const GrayImage copy = image;
  const auto found = cache.find(LineKey(kUsual, copy, 1.5, LineRead::plain));
  ASSERT_TRUE(found);
  ASSERT_EQ(found->lines.size(), 1u);
  EXPECT_EQ(found->lines[0].text, u"token");
  EXPECT_EQ(found->lines[0].symbols[0].confidence, 87);
  EXPECT_EQ(found->ink.columns.size(), 40u);
  EXPECT_EQ(found->ink.columns[5].bottom, 9);
  const LineReadCacheStats stats = cache.stats();
  EXPECT_EQ(stats.hits, 1u);
  EXPECT_EQ(stats.misses, 1u);
  EXPECT_EQ(stats.entries, 1u);
  EXPECT_GT(stats.bytes, image.pixels.size());
}

// Each part of what an engine read depends on tells keys apart.
TEST(LineReadCache, EveryPartOfTheKeyCounts) {
  const GrayImage image = lineImage(60, 20, 3);
  GrayImage onePixel = image;
  onePixel.pixels[611] ^= 1;
  GrayImage transposed = image;  // the same bytes, another shape
  transposed.width = 20;
  transposed.height = 60;
  struct Case {
    std::string name;
    EngineSettings settings;
    const GrayImage* image;
    double scale;
    LineRead read;
  };
  const std::vector<Case> others{
      {"one pixel", kUsual, &onePixel, 1.5, LineRead::plain},
      {"shape", kUsual, &transposed, 1.5, LineRead::plain},
      {"scale", kUsual, &image, 1.0, LineRead::plain},
      {"heavier strokes", kUsual, &image, 1.5, LineRead::heavierStrokes},
      {"languages", {{"en-US"}, false}, &image, 1.5, LineRead::plain},
      {"language order", {{"en-US", "ko-KR"}, false}, &image, 1.5, LineRead::plain},
      {"language correction", {{"ko-KR", "en-US"}, true}, &image, 1.5, LineRead::plain},
  };
  for (const Case& other : others) {
    LineReadCache cache(1 << 20);
    cache.remember(LineKey(kUsual, image, 1.5, LineRead::plain), readSaying(u"usual"));
    EXPECT_FALSE(cache.find(LineKey(other.settings, *other.image, other.scale, other.read)))
        << other.name;
    EXPECT_TRUE(cache.find(LineKey(kUsual, image, 1.5, LineRead::plain))) << other.name;
  }
}

// The entries used longest ago go first, and the bytes never pass the capacity.
TEST(LineReadCache, DropsTheLeastRecentlyUsedToStayWithinItsCapacity) {
  const std::vector<GrayImage> images{lineImage(100, 20, 1), lineImage(100, 20, 2),
                                      lineImage(100, 20, 3), lineImage(100, 20, 4)};
  const auto key = [&](std::size_t i) { return LineKey(kUsual, images[i], 1.5, LineRead::plain); };
  // Room for three entries, not four.
  LineReadCache probe(1 << 20);
  probe.remember(key(0), readSaying(u"zero"));
  const std::size_t one = probe.stats().bytes;
  LineReadCache cache(one * 3 + one / 2);

  cache.remember(key(0), readSaying(u"zero"));
  cache.remember(key(1), readSaying(u"one!"));
  cache.remember(key(2), readSaying(u"two!"));
  EXPECT_TRUE(cache.find(key(0)));  // now the most recent
  cache.remember(key(3), readSaying(u"thre"));
  const LineReadCacheStats stats = cache.stats();
  EXPECT_EQ(stats.entries, 3u);
  EXPECT_LE(stats.bytes, stats.capacity);
  EXPECT_TRUE(cache.find(key(0)));
  EXPECT_FALSE(cache.find(key(1)));
  EXPECT_TRUE(cache.find(key(2)));
  EXPECT_TRUE(cache.find(key(3)));
}

TEST(LineReadCache, AReadLargerThanTheCapacityIsNotKept) {
  const GrayImage image = lineImage(400, 40, 5);
  LineReadCache cache(image.pixels.size() / 2);
  cache.remember(LineKey(kUsual, image, 1.5, LineRead::plain), readSaying(u"long"));
  EXPECT_FALSE(cache.find(LineKey(kUsual, image, 1.5, LineRead::plain)));
  EXPECT_EQ(cache.stats().bytes, 0u);
  EXPECT_EQ(cache.stats().entries, 0u);
}

// A read remembered twice (two workers reading the same line at once) is held once.
TEST(LineReadCache, RememberingAKeyAgainKeepsOneEntry) {
  const GrayImage image = lineImage(60, 20, 9);
  LineReadCache cache(1 << 20);
  cache.remember(LineKey(kUsual, image, 1.5, LineRead::plain), readSaying(u"first"));
  const std::size_t bytes = cache.stats().bytes;
  cache.remember(LineKey(kUsual, image, 1.5, LineRead::plain), readSaying(u"first"));
  EXPECT_EQ(cache.stats().entries, 1u);
  EXPECT_EQ(cache.stats().bytes, bytes);
}

// Workers look up and remember at once while entries are being dropped.
TEST(LineReadCache, ServesSeveralThreadsAtOnce) {
  std::vector<GrayImage> images;
  for (int i = 0; i < 24; ++i) images.push_back(lineImage(80, 16, static_cast<std::uint8_t>(i)));
  LineReadCache probe(1 << 20);
  probe.remember(LineKey(kUsual, images[0], 1.5, LineRead::plain), readSaying(u"0"));
  LineReadCache cache(probe.stats().bytes * 10);
  const auto work = [&](int offset) {
    for (int round = 0; round < 200; ++round) {
      const std::size_t i = static_cast<std::size_t>(round * 7 + offset) % images.size();
      const LineKey key(kUsual, images[i], 1.5, LineRead::plain);
      const std::u16string text = std::u16string(1, static_cast<char16_t>(u'a' + i));
      if (const auto found = cache.find(key)) {
        ASSERT_EQ(found->lines.at(0).text, text);
      } else {
        cache.remember(key, readSaying(text));
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work, t * 5);
  }
  const LineReadCacheStats stats = cache.stats();
  EXPECT_EQ(stats.hits + stats.misses, 800u);
  EXPECT_LE(stats.bytes, stats.capacity);
  EXPECT_LE(stats.entries, 10u);
}

}  // namespace
}  // namespace otter::recognition
