// What the line engine read of each prepared line image, remembered within one run of the program.
// Consecutive screens repeat almost every line; a line whose prepared image is byte for byte one
// read before gets the engine's earlier answer instead of a new read. Only the engine's raw answer
// (and the ink of the image it read) is kept: everything that depends on where the line stands or
// on the rest of the picture is worked out again for every picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/text/text_engine.h"
#include "vision/recognition/text_regions.h"

namespace otter::recognition {

// Which of a line's images the engine was given.
enum class LineRead : std::uint8_t {
  plain,           // the prepared line, enlarged by the key's scale
  heavierStrokes,  // the same with withHeavierStrokes applied
};

// Everything an engine read depends on: the engine's settings, the line as prepared at scale 1
// (prepareLine), the enlargement and which image of it was read. Enlarging and drawing heavier
// strokes are fixed functions of these, so equal keys give the engine the same pixels.
class LineKey {
 public:
  LineKey(const platform::EngineSettings& settings, const GrayImage& line, double scale,
          LineRead read);

  std::size_t hash() const { return hash_; }
  std::string_view bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t hash_ = 0;
};

// What the engine made of one line image, in that image's own pixels, and the ink of that image.
struct RememberedRead {
  std::vector<platform::EngineLine> lines;
  LineReading::Ink ink;
};

struct LineReadCacheStats {
  std::size_t hits = 0;
  std::size_t misses = 0;
  std::size_t entries = 0;
  std::size_t bytes = 0;  // held by the entries, keys included
  std::size_t capacity = 0;
};

// Safe to use from several threads at once. Holds at most `capacity` bytes; the entries used
// longest ago go first.
class LineReadCache {
 public:
  explicit LineReadCache(std::size_t capacity) : capacity_(capacity) {}

  // The read remembered under `key`, if any; counts a hit or a miss.
  std::optional<RememberedRead> find(const LineKey& key);
  // Remembers `read` under `key` (a read already there stays). A read larger than the whole
  // capacity is not kept.
  void remember(const LineKey& key, RememberedRead read);

  LineReadCacheStats stats() const;

 private:
  struct Entry {
    std::size_t hash = 0;
    std::string key;
    RememberedRead read;
    std::size_t bytes = 0;
  };
  using Entries = std::list<Entry>;  // most recently used first

  // Looks an entry up by the hash and bytes of a key without copying them.
  struct KeyView {
    std::size_t hash = 0;
    std::string_view bytes;
    bool operator==(const KeyView& other) const {
      return hash == other.hash && bytes == other.bytes;
    }
  };
  struct KeyViewHash {
    std::size_t operator()(const KeyView& key) const { return key.hash; }
  };

  void dropOldest();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  Entries entries_;
  std::unordered_map<KeyView, Entries::iterator, KeyViewHash> index_;
  std::size_t bytes_ = 0;
  std::size_t hits_ = 0;
  std::size_t misses_ = 0;
};

}  // namespace otter::recognition
