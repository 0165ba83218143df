#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/codec/ffmpeg_support.h"
#include "platform/codec/h264_bitstream.h"
#include "platform/codec/mp4_finalization.h"
#include "platform/codec/video_file_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace otter::platform {

namespace {

using namespace ffmpeg;

// Fine enough for any capture rate; the usual MPEG clock.
constexpr AVRational kTimeBase{1, 90000};
constexpr AVRational kNanoseconds{1, 1000000000};

// Fastest preset that holds 60 fps at 1080p with room for grabbing and conversion on two cores;
// 8x8 transforms keep the stream in the High profile, which ultrafast would otherwise leave.
constexpr const char* kPreset = "ultrafast";
constexpr const char* kX264Params = "8x8dct=1";
// Frame threads hold one picture each; two match the machines this runs on.
constexpr int kEncoderThreads = 2;
// For a consumer that decodes frames as they arrive, nothing may be held back: slice threads
// instead of frame threads, no threaded lookahead, and rate control by the nominal rate instead of
// the timestamps (timing a frame by its successor costs a frame of delay). The timestamps still
// pass through to the file.
constexpr const char* kX264LowDelayParams = "8x8dct=1:sync-lookahead=0:force-cfr=1";
// The longest stretch of timeline without a key frame when frames are handed on as they come.
constexpr std::int64_t kLongestKeyFrameInterval = kTimeBase.den;

// Lends the picture's planes to libavcodec without copying them; the picture stays alive until
// the encoder lets go of the frame.
void releasePicture(void* opaque, std::uint8_t*) {
  delete static_cast<std::shared_ptr<const Nv12Picture>*>(opaque);
}

FramePtr wrapPicture(const std::shared_ptr<const Nv12Picture>& picture) {
  FramePtr frame(av_frame_alloc());
  if (!frame) return nullptr;
  const Nv12Picture& p = *picture;
  auto owner = std::make_unique<std::shared_ptr<const Nv12Picture>>(picture);
  const std::size_t size =
      static_cast<std::size_t>(p.chroma() - p.luma()) +
      static_cast<std::size_t>(p.chromaStride()) * static_cast<std::size_t>((p.height() + 1) / 2);
  frame->buf[0] = av_buffer_create(const_cast<std::uint8_t*>(p.luma()), size, releasePicture,
                                   owner.get(), AV_BUFFER_FLAG_READONLY);
  if (!frame->buf[0]) return nullptr;
  owner.release();  // now the buffer's
  frame->format = AV_PIX_FMT_NV12;
  frame->width = p.width();
  frame->height = p.height();
  frame->data[0] = const_cast<std::uint8_t*>(p.luma());
  frame->data[1] = const_cast<std::uint8_t*>(p.chroma());
  frame->linesize[0] = static_cast<int>(p.lumaStride());
  frame->linesize[1] = static_cast<int>(p.chromaStride());
  frame->color_primaries = AVCOL_PRI_BT709;
  frame->color_trc = AVCOL_TRC_BT709;
  frame->colorspace = AVCOL_SPC_BT709;
  frame->color_range = AVCOL_RANGE_MPEG;
  return frame;
}

struct QueuedFrame {
  std::shared_ptr<const Nv12Picture> picture;
  std::int64_t pts = 0;  // kTimeBase ticks from the session start
};

class FfmpegVideoFileWriter final : public VideoFileWriter {
 public:
  // Without an output the frames are only encoded for settings.encodedFrames.
  FfmpegVideoFileWriter(std::unique_ptr<mp4::RecordingOutput> output, CodecPtr encoder,
                        const VideoFileWriterSettings& settings,
                        std::vector<std::uint8_t> decoderConfiguration)
      : output_(std::move(output)),
        encoder_(std::move(encoder)),
        stream_(output_ ? output_->stream() : nullptr),
        settings_(settings),
        decoderConfiguration_(std::move(decoderConfiguration)),
        packet_(av_packet_alloc()),
        held_(av_packet_alloc()) {}

  ~FfmpegVideoFileWriter() override {
    {
      std::lock_guard lock(mutex_);
      abandon_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  // Separate from the constructor so that a failure to start the thread can be reported.
  bool start() {
    if (!packet_ || !held_) return false;
    try {
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void startSession(std::int64_t sourceTime) override {
    std::lock_guard lock(mutex_);
    if (sessionStart_) return;
    sessionStart_ = sourceTime;
  }

  bool isReadyForMoreMediaData() const override {
    std::lock_guard lock(mutex_);
    return acceptingFrames() && queue_.size() < static_cast<std::size_t>(settings_.queueDepth);
  }

  bool append(VideoFrame frame) override {
    if (!frame.picture || frame.picture->width() != settings_.width ||
        frame.picture->height() != settings_.height)
      return false;
    std::lock_guard lock(mutex_);
    if (!acceptingFrames() || queue_.size() >= static_cast<std::size_t>(settings_.queueDepth))
      return false;
    if (frame.presentationTime < *sessionStart_) return false;
    const std::int64_t pts =
        av_rescale_q(frame.presentationTime - *sessionStart_, kNanoseconds, kTimeBase);
    if (lastPts_ && pts <= *lastPts_) return false;
    lastPts_ = pts;
    queue_.push_back({std::move(frame.picture), pts});
    wake_.notify_one();
    return true;
  }

  void requestKeyFrame() override { keyFrameRequested_ = true; }

  VideoFileWriterStatus finishWriting(std::int64_t endTime) override {
    std::lock_guard finishLock(finishMutex_);
    if (status_) return *status_;
    {
      std::lock_guard lock(mutex_);
      finishing_ = true;
      // Frames are timed from the session start; without one the timeline is empty.
      endPts_ = sessionStart_ ? av_rescale_q(endTime - *sessionStart_, kNanoseconds, kTimeBase) : 0;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    std::lock_guard lock(mutex_);
    status_ = failure_ ? VideoFileWriterStatus{false, failure_} : VideoFileWriterStatus{true, {}};
    return *status_;
  }

 private:
  bool acceptingFrames() const { return sessionStart_ && !finishing_ && !failure_; }

  void run() {
    for (;;) {
      QueuedFrame next;
      {
        std::unique_lock lock(mutex_);
        const auto ready = [this] { return !queue_.empty() || finishing_ || abandon_; };
        // Without frames coming, what the file holds is still flushed within a second.
        const auto flushAt =
            output_ ? output_->nextFlush() : std::chrono::steady_clock::time_point::max();
        if (flushAt == std::chrono::steady_clock::time_point::max()) {
          wake_.wait(lock, ready);
        } else if (!wake_.wait_until(lock, flushAt, ready)) {
          lock.unlock();
          const int result = output_->flushIfDue();
          if (result < 0) failWith(result);
          continue;
        }
        if (abandon_) return;
        if (queue_.empty()) break;  // finishing, everything encoded
        next = std::move(queue_.front());
        // The slot stays taken until the frame is with the encoder, so the queue bounds the
        // pictures held on the capture side.
      }
      const bool ok = !hasFailed() && encode(next);
      {
        std::lock_guard lock(mutex_);
        queue_.pop_front();
      }
      next.picture.reset();
      if (!ok && !hasFailed()) fail("encoding failed");
    }
    finish();
  }

  bool hasFailed() {
    std::lock_guard lock(mutex_);
    return failure_.has_value();
  }

  void fail(std::string description) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(description);
  }

  bool encode(const QueuedFrame& queued) {
    FramePtr frame = wrapPicture(queued.picture);
    if (!frame) return failWith(AVERROR(ENOMEM));
    frame->pts = queued.pts;
    const bool keyDue = settings_.encodedFrames &&
                        (!lastKeyPts_ || queued.pts - *lastKeyPts_ >= kLongestKeyFrameInterval);
    if (keyFrameRequested_.exchange(false) || keyDue) frame->pict_type = AV_PICTURE_TYPE_I;
    const int result = avcodec_send_frame(encoder_.get(), frame.get());
    if (result < 0) return failWith(result);
    return drainEncoder();
  }

  bool failWith(int error) {
    fail(describe(error));
    return false;
  }

  bool drainEncoder() {
    for (;;) {
      const int result = avcodec_receive_packet(encoder_.get(), packet_.get());
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
      if (result < 0) return failWith(result);
      if (packet_->flags & AV_PKT_FLAG_KEY) lastKeyPts_ = packet_->pts;
      if (settings_.encodedFrames) handOn(*packet_);
      if (!output_) {
        av_packet_unref(packet_.get());
        continue;
      }
      av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      // A frame lasts until the next one starts, so each packet is written once its successor
      // is known.
      if (holding_ && !writeHeld(packet_->pts - held_->pts)) return false;
      av_packet_move_ref(held_.get(), packet_.get());
      holding_ = true;
    }
  }

  void handOn(const AVPacket& packet) {
    const std::vector<std::uint8_t> units =
        lengthPrefixedNalUnits({packet.data, static_cast<std::size_t>(packet.size)});
    EncodedVideoFrame frame;
    frame.key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    frame.presentationTime = sessionStartTime() + av_rescale_q(packet.pts, kTimeBase, kNanoseconds);
    frame.data = units;
    frame.decoderConfiguration = decoderConfiguration_;
    frame.width = settings_.width;
    frame.height = settings_.height;
    settings_.encodedFrames(frame);
  }

  std::int64_t sessionStartTime() {
    std::lock_guard lock(mutex_);
    return sessionStart_.value_or(0);
  }

  bool writeHeld(std::int64_t duration) {
    held_->duration = std::max<std::int64_t>(duration, 1);
    holding_ = false;
    const int result = output_->write(held_.get());
    if (result < 0) return failWith(result);
    return true;
  }

  void finish() {
    if (!hasFailed()) {
      const int result = avcodec_send_frame(encoder_.get(), nullptr);
      if (result < 0)
        failWith(result);
      else if (drainEncoder() && holding_)
        writeHeld(av_rescale_q(endPts_, kTimeBase, stream_->time_base) - held_->pts);
    }
    if (!output_) return;
    // After a failure the file is only closed: as far as it was flushed, it plays.
    if (!hasFailed()) {
      const int result = output_->finish();
      if (result < 0) failWith(result);
    }
    output_.reset();
  }

  std::unique_ptr<mp4::RecordingOutput> output_;
  CodecPtr encoder_;
  AVStream* stream_;
  const VideoFileWriterSettings settings_;
  const std::vector<std::uint8_t> decoderConfiguration_;
  PacketPtr packet_;
  PacketPtr held_;
  bool holding_ = false;                    // worker thread only
  std::optional<std::int64_t> lastKeyPts_;  // worker thread only
  std::atomic<bool> keyFrameRequested_{false};
  std::thread worker_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<QueuedFrame> queue_;
  std::optional<std::int64_t> sessionStart_;
  std::optional<std::int64_t> lastPts_;
  std::int64_t endPts_ = 0;
  bool finishing_ = false;
  bool abandon_ = false;
  std::optional<std::string> failure_;

  std::mutex finishMutex_;
  std::optional<VideoFileWriterStatus> status_;
};

bool validSettings(const VideoFileWriterSettings& s) {
  return s.width >= 2 && s.height >= 2 && s.width % 2 == 0 && s.height % 2 == 0 && s.fps >= 1 &&
         s.averageBitRate > 0 && s.queueDepth >= 1;
}

// The encoder, or the library's error number.
std::variant<CodecPtr, int> openEncoder(const VideoFileWriterSettings& settings) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return AVERROR_ENCODER_NOT_FOUND;
  CodecPtr encoder(avcodec_alloc_context3(codec));
  if (!encoder) return AVERROR(ENOMEM);
  const bool lowDelay = static_cast<bool>(settings.encodedFrames);
  encoder->width = settings.width;
  encoder->height = settings.height;
  encoder->pix_fmt = AV_PIX_FMT_NV12;
  encoder->time_base = kTimeBase;
  encoder->framerate = {settings.fps, 1};
  encoder->gop_size = settings.fps;
  encoder->max_b_frames = 0;
  encoder->bit_rate = settings.averageBitRate;
  encoder->profile = FF_PROFILE_H264_HIGH;
  encoder->color_primaries = AVCOL_PRI_BT709;
  encoder->color_trc = AVCOL_TRC_BT709;
  encoder->colorspace = AVCOL_SPC_BT709;
  encoder->color_range = AVCOL_RANGE_MPEG;
  encoder->thread_count = kEncoderThreads;
  if (lowDelay) encoder->thread_type = FF_THREAD_SLICE;
  // The parameter sets go into the file's header (and the stream's decoder configuration), not
  // in front of every key frame.
  encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int result = av_opt_set(encoder->priv_data, "preset", kPreset, 0);
  if (result >= 0)
    result = av_opt_set(encoder->priv_data, "x264-params",
                        lowDelay ? kX264LowDelayParams : kX264Params, 0);
  if (result >= 0) result = av_opt_set_int(encoder->priv_data, "rc-lookahead", 0, 0);
  if (result >= 0) result = avcodec_open2(encoder.get(), codec, nullptr);
  if (result < 0) return result;
  return encoder;
}

}  // namespace

std::variant<std::unique_ptr<VideoFileWriter>, VideoFileWriterError> createVideoFileWriter(
    const std::string& path, const VideoFileWriterSettings& settings) {
  silenceLogging();
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove(path, ignored);
  if (!validSettings(settings)) return VideoFileWriterError{kVideoEncoderUnavailable};
  auto opened = openEncoder(settings);
  if (const int* status = std::get_if<int>(&opened))
    return VideoFileWriterError{kVideoEncoderUnavailable, *status};
  CodecPtr encoder = std::get<CodecPtr>(std::move(opened));

  std::vector<std::uint8_t> decoderConfiguration;
  if (settings.encodedFrames) {
    auto record = avcDecoderConfiguration(
        {encoder->extradata, static_cast<std::size_t>(std::max(encoder->extradata_size, 0))});
    if (!record) return VideoFileWriterError{kVideoEncoderUnavailable};
    decoderConfiguration = std::move(*record);
  }

  std::unique_ptr<mp4::RecordingOutput> recording;
  if (!path.empty()) {
    auto created = openOutputFile(path, "mp4");
    if (auto* error = std::get_if<std::string>(&created))
      return VideoFileWriterError{std::move(*error)};
    OutputPtr output = std::get<OutputPtr>(std::move(created));

    // Past this point the file is ours; a writer that cannot start leaves none behind.
    auto abandon = [&](VideoFileWriterError error) {
      output.reset();
      std::filesystem::remove(path, ignored);
      return error;
    };
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0)
      return abandon({kVideoEncoderUnavailable});
    stream->time_base = kTimeBase;

    auto started = mp4::RecordingOutput::start(std::move(output), path, settings.writeFailed);
    if (const int* result = std::get_if<int>(&started)) {
      const std::string description = describe(*result);
      if (description.empty()) return abandon({kVideoWritingNotStarted, *result});
      return abandon({description, *result});
    }
    recording = std::get<std::unique_ptr<mp4::RecordingOutput>>(std::move(started));
  }

  auto writer = std::make_unique<FfmpegVideoFileWriter>(std::move(recording), std::move(encoder),
                                                        settings, std::move(decoderConfiguration));
  if (!writer->start()) {
    writer.reset();
    if (!path.empty()) std::filesystem::remove(path, ignored);
    return VideoFileWriterError{kVideoWritingNotStarted};
  }
  return std::unique_ptr<VideoFileWriter>(std::move(writer));
}

}  // namespace otter::platform
