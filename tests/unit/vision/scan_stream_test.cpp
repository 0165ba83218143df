#include "vision/scan_stream.h"

#include <unistd.h>
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "platform/text/image_decoder.h"
#include "tests/support/crafted_pictures.h"
#include "tests/unit/vision/test_doubles.h"

namespace otter::vision {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes header(std::uint32_t length, double time) {
  Bytes out{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  const auto bits = std::bit_cast<std::uint64_t>(time);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return out;
}

Bytes message(const Bytes& payload, double time) {
  Bytes out = header(static_cast<std::uint32_t>(payload.size()), time);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Hands out the bytes in pieces of the given sizes (the last size repeats).
class PiecewiseSource final : public ByteSource {
 public:
  PiecewiseSource(Bytes bytes, std::vector<std::size_t> pieces)
      : bytes_(std::move(bytes)), pieces_(std::move(pieces)) {}
  std::size_t read(std::span<std::uint8_t> into) override {
    ++reads;
    largestRequest = std::max(largestRequest, into.size());
    const std::size_t piece = pieces_[std::min(call_++, pieces_.size() - 1)];
    const std::size_t n = std::min({piece, into.size(), bytes_.size() - offset_});
    if (n > 0) std::memcpy(into.data(), bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  std::size_t reads = 0;
  std::size_t largestRequest = 0;

 private:
  Bytes bytes_;
  std::vector<std::size_t> pieces_;
  std::size_t call_ = 0;
  std::size_t offset_ = 0;
};

// `count` zero bytes, then whatever follows, produced on the fly.
class ZerosThenSource final : public ByteSource {
 public:
  ZerosThenSource(std::uint64_t count, Bytes tail) : zeros_(count), tail_(std::move(tail)) {}
  std::size_t read(std::span<std::uint8_t> into) override {
    largestRequest = std::max(largestRequest, into.size());
    if (zeros_ > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros_, into.size()));
      std::memset(into.data(), 0, n);
      zeros_ -= n;
      return n;
    }
    const std::size_t n = std::min(into.size(), tail_.size() - offset_);
    if (n > 0) std::memcpy(into.data(), tail_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  std::size_t largestRequest = 0;

 private:
  std::uint64_t zeros_;
  Bytes tail_;
  std::size_t offset_ = 0;
};

TEST(FrameReader, LengthIsBigEndianAndTimeLittleEndian) {
  Bytes input{0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F};  // 1.5 little-endian
  input.resize(12 + 256, 0xAB);
  PiecewiseSource source(input, {4096});
  FrameReader reader(source);
  const auto first = reader.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->time, 1.5);
  EXPECT_EQ(first->payload.size(), 256u);
  EXPECT_FALSE(first->oversized);
  EXPECT_FALSE(reader.next());
}

TEST(FrameReader, MessagesArriveInAnyPieces) {
  const Bytes payload(1000, 7);
  const Bytes input = concat({message(payload, 2.25), message({}, -3.0), message({1, 2, 3}, 4.0)});
  for (std::vector<std::size_t> pieces :
       {std::vector<std::size_t>{5, 7, 1}, {1}, {3, 500}, {12, 999, 2}, {1 << 20}}) {
    PiecewiseSource source(input, pieces);
    FrameReader reader(source);
    const auto a = reader.next();
    const auto b = reader.next();
    const auto c = reader.next();
    ASSERT_TRUE(a && b && c) << "pieces " << pieces[0];
    EXPECT_EQ(a->time, 2.25);
    EXPECT_EQ(a->payload, payload);
    EXPECT_EQ(b->time, -3.0);
    EXPECT_TRUE(b->payload.empty()) << "n = 0: the next 12 bytes are the next header";
    EXPECT_EQ(c->time, 4.0);
    EXPECT_EQ(c->payload, (Bytes{1, 2, 3}));
    EXPECT_FALSE(reader.next());
  }
}

TEST(FrameReader, IncompleteMessagesAreDropped) {
  const Bytes whole = message(Bytes(50, 1), 1.0);
  for (std::size_t cut : {0u, 1u, 11u, 12u, 13u, 61u}) {
    PiecewiseSource source(concat({whole, Bytes(whole.begin(), whole.begin() + cut)}), {7});
    FrameReader reader(source);
    EXPECT_TRUE(reader.next()) << cut;
    EXPECT_FALSE(reader.next()) << "cut after " << cut << " bytes";
  }
}

TEST(FrameReader, PayloadOverTheLimitIsSkippedAndFramingKept) {
  const Bytes big(5000, 9);
  PiecewiseSource source(concat({message(big, 1.0), message({4, 5}, 2.0)}), {333});
  FrameReader reader(source, 1024);
  const auto skipped = reader.next();
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->oversized);
  EXPECT_TRUE(skipped->payload.empty());
  EXPECT_EQ(skipped->time, 1.0);
  const auto next = reader.next();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->time, 2.0);
  EXPECT_EQ(next->payload, (Bytes{4, 5}));
}

TEST(FrameReader, DefaultLimitIs256MiBAndSkippingReadsInSmallPieces) {
  constexpr std::uint32_t over = (256u << 20) + 1;
  ZerosThenSource source(over, message({1}, 3.0));
  // The header announcing the oversized payload is itself read from the generated tail first.
  class Prefixed final : public ByteSource {
   public:
    Prefixed(Bytes head, ByteSource& rest) : head_(std::move(head)), rest_(rest) {}
    std::size_t read(std::span<std::uint8_t> into) override {
      if (offset_ < head_.size()) {
        const std::size_t n = std::min(into.size(), head_.size() - offset_);
        if (n > 0) std::memcpy(into.data(), head_.data() + offset_, n);
        offset_ += n;
        return n;
      }
      return rest_.read(into);
    }

   private:
    Bytes head_;
    ByteSource& rest_;
    std::size_t offset_ = 0;
  } input(header(over, 8.5), source);
  FrameReader reader(input);
  const auto skipped = reader.next();
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->oversized);
  EXPECT_EQ(skipped->time, 8.5);
  EXPECT_LE(source.largestRequest, 1u << 20);
  const auto next = reader.next();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->time, 3.0);
}

TEST(ReadExactly, GrowsWithTheDataNotWithTheAnnouncedLength) {
  PiecewiseSource none({}, {1});
  EXPECT_EQ(readExactly(none, 0), Bytes{});
  EXPECT_EQ(readExactly(none, -5), Bytes{});
  EXPECT_EQ(none.reads, 0u) << "no read for n <= 0";
  // An announced 4 GiB with ten bytes behind it ends quickly and without a huge allocation.
  PiecewiseSource short10(Bytes(10, 1), {4});
  EXPECT_FALSE(readExactly(short10, std::numeric_limits<std::uint32_t>::max()));
  EXPECT_LE(short10.largestRequest, 1u << 20);
  PiecewiseSource exact(Bytes{1, 2, 3, 4, 5}, {2});
  EXPECT_EQ(readExactly(exact, 4), (Bytes{1, 2, 3, 4}));
}

TEST(FdByteSource, ReadsAPipeWrittenInSlowPieces) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const Bytes input = concat({message(Bytes(300, 2), 0.125), message({}, 9.0)});
  std::thread writer([&] {
    const std::size_t cuts[] = {5, 12, 100, input.size()};
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
      cut = std::min(cut, input.size());
      ASSERT_EQ(::write(fds[1], input.data() + at, cut - at), static_cast<ssize_t>(cut - at));
      at = cut;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fds[1]);
  });
  FdByteSource source(fds[0]);
  FrameReader reader(source);
  const auto a = reader.next();
  const auto b = reader.next();
  const auto end = reader.next();
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->time, 0.125);
  EXPECT_EQ(a->payload.size(), 300u);
  EXPECT_EQ(b->time, 9.0);
  EXPECT_FALSE(end);
}

class ScanStreamTest : public ::testing::Test {
 protected:
  ScanStreamTest()
      : tables_{detect::buildPatterns(), detect::DataDetector(),
                detect::buildKeywordPatterns(std::span<const std::string>())},
        wordRegex_(buildWordRegex()) {
    recognizer_.observations = {
        testing::lineWithSymbolBoxes(u"to kim@example.com", {0, 0.5, 1, 0.1})};
  }

  // With the program's own decoder.
  void runDecoding(const Bytes& input) {
    PiecewiseSource source(input, {4096});
    scanStream(
        {recognizer_, tables_, *wordRegex_, events_}, source,
        [](std::span<const std::uint8_t> bytes) { return platform::decodeImageData(bytes); });
  }

  void run(const Bytes& input) {
    PiecewiseSource source(input, {7});
    // The stand-in decoder takes payloads that start with 'P' as pictures.
    scanStream({recognizer_, tables_, *wordRegex_, events_}, source,
               [this](std::span<const std::uint8_t> bytes) -> std::optional<platform::PixelBuffer> {
                 ++decodes;
                 if (bytes.empty() || bytes[0] != 'P') return std::nullopt;
                 return platform::PixelBuffer(4, 4);
               });
  }

  detect::Tables tables_;
  std::unique_ptr<icu::RegexPattern> wordRegex_;
  testing::ScriptedRecognizer recognizer_;
  testing::CollectingEvents events_;
  int decodes = 0;
};

TEST_F(ScanStreamTest, OneAnswerPerCompleteMessage) {
  run(concat({message({'P'}, 1.5), message({}, 2.0), message({0x13, 0x37}, 0.1), Bytes{0, 0, 0}}));
  const auto& events = events_.events;
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["t"], 1.5);
  ASSERT_EQ(events[0]["sensitive"].size(), 1u);
  EXPECT_EQ(events[0]["sensitive"][0]["kind"], "email");
  EXPECT_EQ(events[0]["sensitive"][0]["text"], "kim@example.com");
  EXPECT_EQ(events[1], (Event{{"event", "frame"}, {"t", 2.0}, {"sensitive", Event::array()}}));
  EXPECT_EQ(events[2]["t"], 0.1);
  EXPECT_TRUE(events[2]["sensitive"].empty());
  EXPECT_EQ(recognizer_.calls, 1);
  EXPECT_EQ(recognizer_.lastRequest.level, recognition::RecognitionLevel::accurate);
}

TEST_F(ScanStreamTest, PicturesBeyondThePictureLimitAreAnsweredLikeOnesThatDoNotDecode) {
  // A PNG and a GIF that declare 30000 x 30000 in a few hundred bytes, a complete PNG one pixel
  // too wide, and pictures within the limit after each: every message has its answer, in order,
  // and only the pictures within the limit reach the recogniser.
  auto gif = otter::testing::gifHeader(30000, 30000);
  otter::testing::addGifImage(gif, 30000, 30000, 100);
  gif.push_back(0x3B);
  runDecoding(concat({message(otter::testing::greyPng(30000, 30000, 1), 1),
                      message(otter::testing::greyPng(320, 200), 2), message(gif, 3),
                      message(otter::testing::greyPng(16385, 1), 4),
                      message(otter::testing::greyPng(16384, 1), 5)}));
  const auto& events = events_.events;
  ASSERT_EQ(events.size(), 5u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "frame");
    EXPECT_EQ(events[i]["t"], static_cast<double>(i + 1));
  }
  for (std::size_t i : {0, 2, 3})
    EXPECT_EQ(events[i],
              (Event{{"event", "frame"}, {"t", i + 1.0}, {"sensitive", Event::array()}}));
  for (std::size_t i : {1, 4}) {
    ASSERT_EQ(events[i]["sensitive"].size(), 1u) << i;
    EXPECT_EQ(events[i]["sensitive"][0]["text"], "kim@example.com");
  }
  EXPECT_EQ(recognizer_.calls, 2);
  EXPECT_EQ(recognizer_.lastWidth, 16384);
}

TEST_F(ScanStreamTest, EmptyInputGivesNothing) {
  run({});
  EXPECT_TRUE(events_.events.empty());
}

TEST_F(ScanStreamTest, NonFiniteTimeIsAnsweredWithNull) {
  run(concat({message({'P'}, std::numeric_limits<double>::quiet_NaN()),
              message({}, -std::numeric_limits<double>::infinity())}));
  ASSERT_EQ(events_.events.size(), 2u);
  EXPECT_TRUE(events_.events[0]["t"].is_null());
  EXPECT_EQ(events_.events[0]["sensitive"].size(), 1u);
  EXPECT_TRUE(events_.events[1]["t"].is_null());
}

TEST_F(ScanStreamTest, TimeComesBackExactly) {
  const double odd = 1234.5678901234567;
  run(message({}, odd));
  ASSERT_EQ(events_.events.size(), 1u);
  const auto line = platform::jsonLine(events_.events[0]);
  ASSERT_TRUE(line);
  EXPECT_EQ(Event::parse(*line)["t"].get<double>(), odd);
}

}  // namespace
}  // namespace otter::vision
