// Drives the frame-stream reader with arbitrary bytes, delivered in arbitrary pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "vision/scan_stream.h"

namespace {

// The first bytes choose the piece sizes; the rest is the stream.
class FuzzSource final : public otter::vision::ByteSource {
 public:
  FuzzSource(std::span<const std::uint8_t> pieces, std::span<const std::uint8_t> stream)
      : pieces_(pieces), stream_(stream) {}
  std::size_t read(std::span<std::uint8_t> into) override {
    if (into.empty()) std::abort();  // the reader never asks for nothing
    std::size_t piece = pieces_.empty() ? into.size() : pieces_[call_++ % pieces_.size()] + 1u;
    const std::size_t n = std::min({piece, into.size(), stream_.size() - offset_});
    if (n > 0) std::memcpy(into.data(), stream_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  std::size_t consumed() const { return offset_; }

 private:
  std::span<const std::uint8_t> pieces_;
  std::span<const std::uint8_t> stream_;
  std::size_t call_ = 0;
  std::size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pieceCount = std::min<std::size_t>(data[0] % 8, size - 1);
  const std::span<const std::uint8_t> all(data, size);
  FuzzSource source(all.subspan(1, pieceCount), all.subspan(1 + pieceCount));
  // A small limit so that the skipping of oversized payloads is reached too.
  otter::vision::FrameReader reader(source, 64);
  std::size_t framed = 0;
  while (auto message = reader.next()) {
    // Stand-in for the picture decoder: every byte of the payload must be readable.
    unsigned sum = 0;
    for (std::uint8_t byte : message->payload) sum += byte;
    if (message->oversized && !message->payload.empty()) std::abort();
    if (message->payload.size() > 64) std::abort();
    framed += 12 + (message->oversized ? 0 : message->payload.size());
    (void)sum;
  }
  // Whole messages never consume more than the input holds.
  if (framed > source.consumed()) std::abort();
  return 0;
}
