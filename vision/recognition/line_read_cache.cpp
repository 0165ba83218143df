#include "vision/recognition/line_read_cache.h"

#include <array>
#include <bit>
#include <functional>
#include <utility>

namespace otter::recognition {

namespace {

template <typename T>
void append(std::string& out, const T& value) {
  const auto bytes = std::bit_cast<std::array<char, sizeof(T)>>(value);
  out.append(bytes.data(), bytes.size());
}

void append(std::string& out, std::string_view text) {
  append(out, static_cast<std::uint64_t>(text.size()));
  out.append(text);
}

// What an entry holds on the heap, roughly: its key, the engine's strings and symbols, the ink
// columns, and the list node and index slot around them.
std::size_t footprint(std::size_t keyBytes, const RememberedRead& read) {
  constexpr std::size_t kNodeAndIndex = 128;
  std::size_t bytes = kNodeAndIndex + keyBytes + sizeof(RememberedRead);
  for (const platform::EngineLine& line : read.lines) {
    bytes += sizeof(line) + line.text.capacity() * sizeof(char16_t);
    for (const platform::EngineSymbol& symbol : line.symbols)
      bytes += sizeof(symbol) + symbol.text.capacity() * sizeof(char16_t);
  }
  bytes += read.ink.columns.capacity() * sizeof(LineReading::Ink::Column);
  return bytes;
}

}  // namespace

LineKey::LineKey(const platform::EngineSettings& settings, const GrayImage& line, double scale,
                 LineRead read) {
  std::size_t settingsBytes = 16;
  for (const std::string& language : settings.languages) settingsBytes += 8 + language.size();
  bytes_.reserve(settingsBytes + 32 + line.pixels.size());
  append(bytes_, static_cast<std::uint64_t>(settings.languages.size()));
  for (const std::string& language : settings.languages) append(bytes_, std::string_view(language));
  append(bytes_, static_cast<std::uint8_t>(settings.languageCorrection));
  append(bytes_, scale);
  append(bytes_, static_cast<std::uint8_t>(read));
  append(bytes_, static_cast<std::int32_t>(line.width));
  append(bytes_, static_cast<std::int32_t>(line.height));
  bytes_.append(reinterpret_cast<const char*>(line.pixels.data()), line.pixels.size());
  hash_ = std::hash<std::string_view>{}(bytes_);
}

std::optional<RememberedRead> LineReadCache::find(const LineKey& key) {
  const std::lock_guard lock(mutex_);
  // The index compares the whole key on a matching hash, so a collision is never taken for a hit.
  const auto found = index_.find({key.hash(), key.bytes()});
  if (found == index_.end()) {
    ++misses_;
    return std::nullopt;
  }
  ++hits_;
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->read;
}

void LineReadCache::remember(const LineKey& key, RememberedRead read) {
  const std::size_t bytes = footprint(key.bytes().size(), read);
  if (bytes > capacity_) return;
  const std::lock_guard lock(mutex_);
  // Two workers can read the same line of one picture at once; the first answer stays.
  if (index_.contains({key.hash(), key.bytes()})) return;
  entries_.push_front({key.hash(), std::string(key.bytes()), std::move(read), bytes});
  index_.emplace(KeyView{key.hash(), entries_.front().key}, entries_.begin());
  bytes_ += bytes;
  while (bytes_ > capacity_) dropOldest();
}

void LineReadCache::dropOldest() {
  const Entry& oldest = entries_.back();
  index_.erase({oldest.hash, oldest.key});
  bytes_ -= oldest.bytes;
  entries_.pop_back();
}

LineReadCacheStats LineReadCache::stats() const {
  const std::lock_guard lock(mutex_);
  return {hits_, misses_, entries_.size(), bytes_, capacity_};
}

}  // namespace otter::recognition
