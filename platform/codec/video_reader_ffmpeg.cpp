#include "platform/codec/video_reader.h"

#include <cstring>
#include <vector>

#include "platform/codec/ffmpeg_support.h"
#include "platform/core/picture_limits.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace otter::platform {

namespace {

using namespace ffmpeg;

struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

class FfmpegFrameReader final : public VideoFrameReader {
 public:
  FfmpegFrameReader(std::shared_ptr<AVFormatContext> format, AVStream* stream, CodecPtr decoder)
      : format_(std::move(format)), stream_(stream), decoder_(std::move(decoder)) {}

  std::optional<std::string> startReading(std::optional<VideoSize> outputSize) override {
    if (outputSize && (outputSize->width <= 0 || outputSize->height <= 0))
      return std::string("invalid output size");
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!frame_ || !packet_) return describe(AVERROR(ENOMEM));
    outputSize_ = outputSize;
    started_ = true;
    return std::nullopt;
  }

  std::optional<double> nextFrame() override {
    if (!started_ || finished_) return std::nullopt;
    av_frame_unref(frame_.get());
    for (;;) {
      int result = avcodec_receive_frame(decoder_.get(), frame_.get());
      if (result == 0) {
        // A track whose frames grow past the picture limit part-way is refused there.
        if (!pictureSizeAllowed(frame_->width, frame_->height))
          return finish(AVERROR_INVALIDDATA);
        return frameTime();
      }
      if (result == AVERROR_EOF) return finish(pendingError_);
      if (result != AVERROR(EAGAIN)) return finish(result);
      if (draining_) return finish(pendingError_);  // nothing more can come out
      result = av_read_frame(format_.get(), packet_.get());
      if (result == AVERROR_EOF && format_->pb && format_->pb->error < 0)
        result = format_->pb->error;
      if (result < 0) {
        // Hand out the frames the decoder still holds before reporting a failure.
        if (result != AVERROR_EOF) pendingError_ = result;
        drain();
        continue;
      }
      if (packet_->stream_index != stream_->index) {
        av_packet_unref(packet_.get());
        continue;
      }
      const bool corrupt = (packet_->flags & AV_PKT_FLAG_CORRUPT) != 0;
      result = avcodec_send_packet(decoder_.get(), packet_.get());
      av_packet_unref(packet_.get());
      if (corrupt || (result < 0 && result != AVERROR(EAGAIN))) {
        pendingError_ = corrupt ? AVERROR_INVALIDDATA : result;
        drain();
      }
    }
  }

  const PixelBuffer* framePixels() override {
    const AVFrame* frame = frame_.get();
    if (!frame || frame->width <= 0 || frame->height <= 0 || frame->format < 0 ||
        frame->data[0] == nullptr)
      return nullptr;
    const int width = outputSize_ ? outputSize_->width : frame->width;
    const int height = outputSize_ ? outputSize_->height : frame->height;
    const bool scaling = width != frame->width || height != frame->height;
    scaler_.reset(sws_getCachedContext(scaler_.release(), frame->width, frame->height,
                                       static_cast<AVPixelFormat>(frame->format), width, height,
                                       AV_PIX_FMT_BGRA, scaling ? SWS_AREA : SWS_BILINEAR, nullptr,
                                       nullptr, nullptr));
    if (!scaler_) return nullptr;
    // libswscale's vector code writes a few bytes past the end of a row, so it scales into a
    // frame of FFmpeg's own, padded and aligned, and the rows are copied out.
    if (!scaled_ || scaled_->width != width || scaled_->height != height) {
      scaled_.reset(av_frame_alloc());
      if (!scaled_) return nullptr;
      scaled_->format = AV_PIX_FMT_BGRA;
      scaled_->width = width;
      scaled_->height = height;
      if (av_frame_get_buffer(scaled_.get(), 0) < 0) {
        scaled_.reset();
        return nullptr;
      }
    }
    const int rows = sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height,
                               scaled_->data, scaled_->linesize);
    if (rows <= 0) return nullptr;
    if (pixels_.width() != width || pixels_.height() != height)
      pixels_ = PixelBuffer(width, height);
    const auto rowBytes = static_cast<std::size_t>(pixels_.bytesPerRow());
    for (int y = 0; y < height; ++y)
      std::memcpy(pixels_.row(y), scaled_->data[0] + std::ptrdiff_t{y} * scaled_->linesize[0],
                  rowBytes);
    return &pixels_;
  }

  bool failed() const override { return error_ != 0; }
  std::string errorDescription() const override { return error_ ? describe(error_) : ""; }

 private:
  std::optional<double> frameTime() const {
    std::int64_t pts = frame_->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = frame_->pts;
    if (pts == AV_NOPTS_VALUE) pts = 0;
    if (stream_->start_time != AV_NOPTS_VALUE) pts -= stream_->start_time;
    return static_cast<double>(pts) * av_q2d(stream_->time_base);
  }

  void drain() {
    draining_ = true;
    avcodec_send_packet(decoder_.get(), nullptr);
  }

  std::optional<double> finish(int error = 0) {
    finished_ = true;
    error_ = error;
    av_frame_unref(frame_.get());
    return std::nullopt;
  }

  std::shared_ptr<AVFormatContext> format_;
  AVStream* stream_;
  CodecPtr decoder_;
  FramePtr frame_;
  PacketPtr packet_;
  ScalerPtr scaler_;
  FramePtr scaled_;
  PixelBuffer pixels_;
  std::optional<VideoSize> outputSize_;
  bool started_ = false;
  bool draining_ = false;
  bool finished_ = false;
  int error_ = 0;
  int pendingError_ = 0;  // a failure reported once the decoder is drained
};

class FfmpegAsset final : public VideoAsset {
 public:
  FfmpegAsset(std::shared_ptr<AVFormatContext> format, AVStream* stream, VideoSize size)
      : format_(std::move(format)), stream_(stream), size_(size) {}

  std::optional<double> duration() const override {
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
      return static_cast<double>(format_->duration) / AV_TIME_BASE;
    if (stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0)
      return static_cast<double>(stream_->duration) * av_q2d(stream_->time_base);
    return std::nullopt;
  }

  std::optional<VideoSize> naturalSize() const override { return size_; }

  std::unique_ptr<VideoFrameReader> makeReader() override {
    const AVCodec* codec = avcodec_find_decoder(stream_->codecpar->codec_id);
    if (!codec) return nullptr;
    CodecPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream_->codecpar) < 0)
      return nullptr;
    decoder->pkt_timebase = stream_->time_base;
    // No frame beyond the picture limit's pixels is given memory (the sides: nextFrame).
    decoder->max_pixels = kMaxPicturePixels;
    decoder->thread_count = 0;  // as many as the machine offers
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;
    return std::make_unique<FfmpegFrameReader>(format_, stream_, std::move(decoder));
  }

 private:
  std::shared_ptr<AVFormatContext> format_;
  AVStream* stream_;
  VideoSize size_;
};

// Finds the streams' parameters, decoding a few frames where the file does not say them: no
// frame beyond the picture limit's pixels is decoded for that.
bool findStreamInfo(AVFormatContext* format) {
  std::vector<AVDictionary*> settings(format->nb_streams, nullptr);
  for (AVDictionary*& setting : settings)
    av_dict_set_int(&setting, "max_pixels", kMaxPicturePixels, 0);
  const int found = avformat_find_stream_info(format, settings.data());
  for (AVDictionary*& setting : settings) av_dict_free(&setting);
  return found >= 0;
}

}  // namespace

std::unique_ptr<VideoAsset> openVideoAsset(const std::string& path) {
  silenceLogging();
  // The path names a local file, never a network address, and nothing it refers to may be
  // fetched from elsewhere either.
  AVDictionary* settings = nullptr;
  av_dict_set(&settings, "protocol_whitelist", "file", 0);
  AVFormatContext* raw = nullptr;
  const std::string url = "file:" + path;
  const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &settings);
  av_dict_free(&settings);
  if (opened < 0) return nullptr;
  std::shared_ptr<AVFormatContext> format(raw, FormatCloser{});
  // The frame sizes the file itself declares. Probing cannot decode a frame beyond the picture
  // limit and may then forget such a size; the track is still reported with it, for the caller
  // to refuse.
  std::vector<VideoSize> declared;
  for (unsigned i = 0; i < format->nb_streams; ++i)
    declared.push_back({format->streams[i]->codecpar->width, format->streams[i]->codecpar->height});
  if (!findStreamInfo(format.get())) return nullptr;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;  // cover art, not a track
    VideoSize size{stream->codecpar->width, stream->codecpar->height};
    if ((size.width <= 0 || size.height <= 0) && i < declared.size() &&
        declared[i].width > 0 && declared[i].height > 0 &&
        !pictureSizeAllowed(declared[i].width, declared[i].height))
      size = declared[i];
    // A stream whose frame size could not be found holds no decodable picture.
    if (size.width <= 0 || size.height <= 0) continue;
    // Only this track's packets are wanted.
    for (unsigned j = 0; j < format->nb_streams; ++j)
      if (j != i) format->streams[j]->discard = AVDISCARD_ALL;
    return std::make_unique<FfmpegAsset>(std::move(format), stream, size);
  }
  return nullptr;
}

}  // namespace otter::platform

// Entry point of the loadable video reader module (see vision/video_reader_module.h).
extern "C" __attribute__((visibility("default"))) otter::platform::VideoAsset* otterOpenVideoAsset(
    const char* path) {
  return otter::platform::openVideoAsset(path).release();
}
