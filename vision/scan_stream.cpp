#include "vision/scan_stream.h"

#include <poll.h>
#include <unistd.h>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace otter::vision {

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kChunk = std::size_t{1} << 20;

bool fill(ByteSource& source, std::span<std::uint8_t> into) {
  std::size_t held = 0;
  while (held < into.size()) {
    const std::size_t got = source.read(into.subspan(held));
    if (got == 0) return false;
    held += got;
  }
  return true;
}

// Reads and throws away `count` bytes without holding them.
bool skip(ByteSource& source, std::uint64_t count) {
  std::array<std::uint8_t, 64 * 1024> scratch;
  while (count > 0) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch.size()));
    const std::size_t got = source.read(std::span(scratch).first(want));
    if (got == 0) return false;
    count -= got;
  }
  return true;
}

}  // namespace

std::size_t FdByteSource::read(std::span<std::uint8_t> into) {
  if (into.empty()) return 0;
  for (;;) {
    const ssize_t got = ::read(fd_, into.data(), into.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A non-blocking descriptor from the parent: wait until it is readable.
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return 0;
  }
}

std::optional<std::vector<std::uint8_t>> readExactly(ByteSource& source, std::int64_t count) {
  std::vector<std::uint8_t> buffer;
  if (count <= 0) return buffer;
  const auto total = static_cast<std::uint64_t>(count);
  // Grow with the data that actually arrives, not with what the header announces.
  while (buffer.size() < total) {
    const std::size_t held = buffer.size();
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(total - held, kChunk));
    buffer.resize(held + want);
    const std::size_t got = source.read(std::span(buffer).subspan(held, want));
    buffer.resize(held + got);
    if (got == 0) return std::nullopt;
  }
  return buffer;
}

std::optional<FrameMessage> FrameReader::next() {
  std::array<std::uint8_t, kHeaderSize> header;
  if (!fill(source_, header)) return std::nullopt;
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  std::uint64_t timeBits = 0;
  for (int i = 7; i >= 0; --i) timeBits = (timeBits << 8) | header[4 + i];
  FrameMessage message;
  message.time = std::bit_cast<double>(timeBits);
  if (length > maxPayload_) {
    if (!skip(source_, length)) return std::nullopt;
    message.oversized = true;
    return message;
  }
  auto payload = readExactly(source_, length);
  if (!payload) return std::nullopt;
  message.payload = std::move(*payload);
  return message;
}

void scanStream(const ScanContext& context, ByteSource& input, const PictureDecoder& decode) {
  const Options options = streamOptions();
  FrameReader reader(input);
  while (auto message = reader.next()) {
    std::vector<SensitiveEntry> sensitive;
    if (!message->oversized) {
      if (const auto picture = decode(message->payload))
        sensitive = analyze(context, picture->view(), options).sensitive;
    }
    // A time that JSON cannot carry is sent back as null, so every message still gets its answer.
    const double t = message->time;
    context.events.emit({{"event", "frame"},
                         {"t", std::isfinite(t) ? Event(t) : Event(nullptr)},
                         {"sensitive", sensitiveJson(sensitive)}});
  }
}

}  // namespace otter::vision
