// The "scan-stream" command: framed pictures on standard input, one answer per picture.
//
// A message is a 4-byte big-endian payload length, an 8-byte little-endian double (the frame
// time, reported back as received) and the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/core/pixel_buffer.h"
#include "vision/analysis.h"

namespace otter::vision {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most `into.size()` bytes, blocking until some arrive; 0 means the input has ended.
  virtual std::size_t read(std::span<std::uint8_t> into) = 0;
};

// A file descriptor, read with read(2); a read error counts as the end of the input.
class FdByteSource final : public ByteSource {
 public:
  explicit FdByteSource(int fd) : fd_(fd) {}
  std::size_t read(std::span<std::uint8_t> into) override;

 private:
  int fd_;
};

// Exactly `count` bytes, or nothing when the input ends first; empty at once for 0 or less.
std::optional<std::vector<std::uint8_t>> readExactly(ByteSource& source, std::int64_t count);

struct FrameMessage {
  double time = 0;
  std::vector<std::uint8_t> payload;
  bool oversized = false;  // the payload was longer than the limit and was not kept
};

class FrameReader {
 public:
  static constexpr std::size_t kMaxPayload = std::size_t{256} << 20;

  explicit FrameReader(ByteSource& source, std::size_t maxPayload = kMaxPayload)
      : source_(source), maxPayload_(maxPayload) {}

  // The next complete message; nothing when the input ends (a partial message is dropped).
  std::optional<FrameMessage> next();

 private:
  ByteSource& source_;
  std::size_t maxPayload_;
};

using PictureDecoder =
    std::function<std::optional<platform::PixelBuffer>(std::span<const std::uint8_t>)>;

// Answers every complete message with {"event":"frame","t":...,"sensitive":[...]} until the
// input ends. A payload that does not decode is answered with an empty list.
void scanStream(const ScanContext& context, ByteSource& input, const PictureDecoder& decode);

}  // namespace otter::vision
