#include "recorder/live/stream_messages.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/core/base64.h"

namespace otter::recorder {

std::array<std::uint8_t, 4> bigEndian32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::optional<std::string> codecString(std::span<const std::uint8_t> avcC) {
  if (avcC.size() < 4) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "avc1.%02x%02x%02x", avcC[1], avcC[2], avcC[3]);
  return std::string(text);
}

std::optional<std::vector<std::uint8_t>> configurationMessage(std::span<const std::uint8_t> avcC,
                                                              int width, int height) {
  const std::optional<std::string> codec = codecString(avcC);
  if (!codec) return std::nullopt;
  const std::string json = nlohmann::json{
      {"codec", *codec},
      {"width", width},
      {"height", height},
      {"description",
       platform::base64(avcC)}}.dump();
  std::vector<std::uint8_t> message;
  message.reserve(5 + json.size());
  const auto length = bigEndian32(static_cast<std::uint32_t>(json.size() + 1));
  message.insert(message.end(), length.begin(), length.end());
  message.push_back(kConfigurationMessage);
  message.insert(message.end(), json.begin(), json.end());
  return message;
}

std::vector<std::uint8_t> frameMessage(bool key, double timestamp,
                                       std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> message;
  message.reserve(14 + data.size());
  const auto length = bigEndian32(static_cast<std::uint32_t>(data.size() + 10));
  message.insert(message.end(), length.begin(), length.end());
  message.push_back(kFrameMessage);
  message.push_back(key ? 1 : 0);
  auto bits = std::bit_cast<std::uint64_t>(timestamp);
  for (int i = 0; i < 8; ++i, bits >>= 8) message.push_back(static_cast<std::uint8_t>(bits));
  message.insert(message.end(), data.begin(), data.end());
  return message;
}

std::int64_t liveBitRate(std::int64_t width, std::int64_t height) {
  return std::clamp<std::int64_t>(width * height * 4, 6'000'000, 40'000'000);
}

}  // namespace otter::recorder
