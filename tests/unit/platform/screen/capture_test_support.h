// What the X11 capture stream tests share besides the private X server: a log of the delivered
// frames, colour sampling and a stream wired to both.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/host_clock.h"
#include "platform/screen/capture_stream.h"
#include "tests/support/x_test_server.h"

namespace otter::platform::capture_test {

using namespace std::chrono_literals;
using otter::testing::roundTrip;
using otter::testing::XServer;

inline constexpr int kScreenWidth = otter::testing::kDefaultScreenWidth;
inline constexpr int kScreenHeight = otter::testing::kDefaultScreenHeight;
inline constexpr std::int64_t kMs = 1'000'000;

// Capture tests give up after 5 s unless they say otherwise.
inline bool eventually(const std::function<bool()>& test, std::chrono::milliseconds limit = 5s) {
  return otter::testing::eventually(test, limit);
}

struct FrameRecord {
  CaptureFrameStatus status;
  std::int64_t time;
  std::int64_t receivedAt;
  int width = 0;
  int height = 0;
};

// Everything the stream delivered, in order. Only the latest complete picture is kept, unless
// the test asks to hold every picture.
class FrameLog {
 public:
  void add(VideoFrame frame, CaptureFrameStatus status) {
    std::lock_guard lock(mutex_);
    FrameRecord record{status, frame.presentationTime, hostNowNanoseconds()};
    if (frame.picture) {
      record.width = frame.picture->width();
      record.height = frame.picture->height();
      if (holdAll_) held_.push_back(frame.picture);
      latest_ = std::move(frame.picture);
    }
    records_.push_back(record);
    changed_.notify_all();
  }

  void holdAll(bool hold) {
    std::lock_guard lock(mutex_);
    holdAll_ = hold;
    if (!hold) {
      held_.clear();
      latest_.reset();
    }
  }

  std::vector<FrameRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
  }

  // Waits until a record from index `from` on satisfies `test`; its index.
  std::optional<std::size_t> waitFor(std::size_t from,
                                     const std::function<bool(const FrameRecord&)>& test,
                                     std::chrono::milliseconds limit = 3000ms) {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> found;
    changed_.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < records_.size(); ++i) {
        if (test(records_[i])) {
          found = i;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::optional<std::size_t> waitForComplete(std::size_t from,
                                             std::chrono::milliseconds limit = 3000ms) {
    return waitFor(
        from, [](const FrameRecord& r) { return r.status == CaptureFrameStatus::complete; }, limit);
  }

  // Waits until `count` records exist.
  bool waitForCount(std::size_t count, std::chrono::milliseconds limit = 3000ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return records_.size() >= count; });
  }

  // The pictures kept while holdAll() is set, in order.
  std::vector<std::shared_ptr<const Nv12Picture>> held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }

  std::shared_ptr<const Nv12Picture> latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FrameRecord> records_;
  std::shared_ptr<const Nv12Picture> latest_;
  std::vector<std::shared_ptr<const Nv12Picture>> held_;
  bool holdAll_ = false;
};

struct Yuv {
  int y;
  int u;
  int v;
};

inline Yuv sample(const Nv12Picture& picture, int x, int y) {
  const std::uint8_t* chroma = picture.chroma() + (y / 2) * picture.chromaStride() + (x / 2) * 2;
  return {picture.luma()[y * picture.lumaStride() + x], chroma[0], chroma[1]};
}

inline bool near(Yuv got, Yuv expected) {
  return std::abs(got.y - expected.y) <= 2 && std::abs(got.u - expected.u) <= 2 &&
         std::abs(got.v - expected.v) <= 2;
}

inline void expectColour(const Nv12Picture& picture, int x, int y, Yuv expected, const char* what) {
  const Yuv got = sample(picture, x, y);
  EXPECT_NEAR(got.y, expected.y, 2) << what << " Y at " << x << "," << y;
  EXPECT_NEAR(got.u, expected.u, 2) << what << " U at " << x << "," << y;
  EXPECT_NEAR(got.v, expected.v, 2) << what << " V at " << x << "," << y;
}

// BT.709, video range.
inline constexpr Yuv kBlack{16, 128, 128};
inline constexpr Yuv kWhite{235, 128, 128};
inline constexpr Yuv kRed{63, 102, 240};
inline constexpr Yuv kGreen{173, 42, 26};
inline constexpr Yuv kBlue{32, 240, 118};

inline std::optional<CaptureError> await(const std::function<void(CaptureCompletion)>& call) {
  std::promise<std::optional<CaptureError>> done;
  auto result = done.get_future();
  call([&done](std::optional<CaptureError> error) { done.set_value(std::move(error)); });
  if (result.wait_for(10s) != std::future_status::ready) {
    return CaptureError{"no completion within 10 s"};
  }
  return result.get();
}

inline CaptureFilter wholeScreen() {
  return {{0, 0, kScreenWidth, kScreenHeight}, {}};
}

inline CaptureStreamConfig sized(int width, int height) {
  CaptureStreamConfig config;
  config.width = width;
  config.height = height;
  return config;
}

// A stream on the test server delivering into a FrameLog on its own output queue.
struct Capture {
  Capture(const std::string& display, const CaptureFilter& filter,
          const CaptureStreamConfig& config) {
    CaptureStreamCallbacks callbacks;
    callbacks.output = [this](VideoFrame frame, CaptureFrameStatus status) {
      log.add(std::move(frame), status);
    };
    callbacks.stoppedWithError = [this](const CaptureError& error) {
      std::lock_guard lock(errorMutex);
      stoppedWith = error;
      errorSignal.notify_all();
    };
    auto created = createX11CaptureStream(display, filter, config, queue, std::move(callbacks));
    if (auto* error = std::get_if<CaptureError>(&created)) {
      throw std::runtime_error("create: " + error->description);
    }
    stream = std::move(std::get<std::unique_ptr<CaptureStream>>(created));
  }

  std::optional<CaptureError> start() {
    return await([&](CaptureCompletion done) { stream->start(std::move(done)); });
  }
  std::optional<CaptureError> stop() {
    return await([&](CaptureCompletion done) { stream->stop(std::move(done)); });
  }
  std::optional<CaptureError> update(const CaptureStreamConfig& config) {
    return await(
        [&](CaptureCompletion done) { stream->updateConfiguration(config, std::move(done)); });
  }
  std::optional<CaptureError> update(const CaptureFilter& filter) {
    return await([&](CaptureCompletion done) { stream->updateFilter(filter, std::move(done)); });
  }

  FrameLog log;
  std::mutex errorMutex;
  std::condition_variable errorSignal;
  std::optional<CaptureError> stoppedWith;
  SerialQueue queue{"test.capture"};
  std::unique_ptr<CaptureStream> stream;  // after what its callbacks use
};

}  // namespace otter::platform::capture_test
