// AAC in an M4A file through libavformat and libavcodec; libswresample brings any source format
// to the encoder's rate, layout and planar float samples.
//
// A writer that cannot be set up after the file was created closes it and leaves it where it is:
// the caller removes it, as it removes an older recording before creating the file.
//
// A source without channels carries no samples, only time: it is written as silence of its
// length, so that the track keeps the source's timeline.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "platform/codec/audio_track_file.h"
#include "platform/codec/ffmpeg_support.h"
#include "platform/codec/mp4_finalization.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace otter::platform {

namespace {

using namespace ffmpeg;

// The conversion is fed in slices of this many source frames, so that one long buffer does not
// grow the scratch space without bound.
constexpr int kSliceFrames = 4096;
// What libswresample takes at most.
constexpr std::uint32_t kMaxSourceChannels = 64;
constexpr double kMaxSourceRate = 768000;

struct ResamplerFree {
  void operator()(SwrContext* context) const { swr_free(&context); }
};
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFree>;

struct FifoFree {
  void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFree>;

struct ChannelLayout {
  ChannelLayout() = default;
  explicit ChannelLayout(int channels) { av_channel_layout_default(&layout, channels); }
  ~ChannelLayout() { av_channel_layout_uninit(&layout); }
  ChannelLayout(const ChannelLayout&) = delete;
  ChannelLayout& operator=(const ChannelLayout&) = delete;
  AVChannelLayout layout{};
};

// Planar float samples of the encoder's layout, for what the resampler gives back.
class SampleScratch {
 public:
  explicit SampleScratch(int channels)
      : channels_(channels), planes_(static_cast<std::size_t>(channels)) {}
  ~SampleScratch() { release(); }
  SampleScratch(const SampleScratch&) = delete;
  SampleScratch& operator=(const SampleScratch&) = delete;

  bool reserve(int frames) {
    if (frames <= capacity_) return true;
    release();
    if (av_samples_alloc(planes_.data(), nullptr, channels_, frames, AV_SAMPLE_FMT_FLTP, 0) < 0)
      return false;
    capacity_ = frames;
    return true;
  }
  std::uint8_t** planes() { return planes_.data(); }
  int capacity() const { return capacity_; }

 private:
  void release() {
    // One allocation holds every plane.
    if (!planes_.empty()) av_freep(&planes_[0]);
    capacity_ = 0;
  }

  int channels_;
  std::vector<std::uint8_t*> planes_;
  int capacity_ = 0;
};

std::optional<AVSampleFormat> sampleFormatOf(const AudioFormat& format) {
  AVSampleFormat packed;
  if (format.isFloat && format.bitsPerChannel == 32)
    packed = AV_SAMPLE_FMT_FLT;
  else if (format.isFloat && format.bitsPerChannel == 64)
    packed = AV_SAMPLE_FMT_DBL;
  else if (!format.isFloat && format.bitsPerChannel == 16)
    packed = AV_SAMPLE_FMT_S16;
  else if (!format.isFloat && format.bitsPerChannel == 32)
    packed = AV_SAMPLE_FMT_S32;
  else
    return std::nullopt;
  return format.interleaved ? packed : av_get_planar_sample_fmt(packed);
}

bool usableSource(const AudioFormat& format) {
  return std::isfinite(format.sampleRate) && format.sampleRate >= 1 &&
         format.sampleRate <= kMaxSourceRate && format.channelsPerFrame <= kMaxSourceChannels &&
         sampleFormatOf(format).has_value();
}

class FfmpegAudioTrackFile final : public AudioTrackFile {
 public:
  FfmpegAudioTrackFile(std::unique_ptr<mp4::RecordingOutput> output, CodecPtr encoder,
                       ResamplerPtr resampler, FifoPtr fifo, FramePtr frame, PacketPtr packet,
                       const AudioFormat& source)
      : output_(std::move(output)),
        encoder_(std::move(encoder)),
        resampler_(std::move(resampler)),
        fifo_(std::move(fifo)),
        stream_(output_->stream()),
        source_(source),
        bytesPerSample_(static_cast<std::size_t>(source.bitsPerChannel / 8)),
        frameSize_(encoder_->frame_size > 0 ? encoder_->frame_size : 1024),
        scratch_(encoder_->ch_layout.nb_channels),
        frame_(std::move(frame)),
        packet_(std::move(packet)) {
    if (source_.channelsPerFrame == 0) silence_.assign(kSliceFrames * bytesPerSample_, 0);
  }

  ~FfmpegAudioTrackFile() override { finishWriting(); }

  bool isReadyForMoreMediaData() const override { return !failed_ && !finished_; }

  bool append(const AudioBuffer& buffer) override {
    if (!isReadyForMoreMediaData()) return false;
    if (buffer.format != source_ || buffer.frameCount < 0 || !holdsEnoughBytes(buffer))
      return false;
    const std::size_t channels = source_.channelsPerFrame;
    const std::size_t frameBytes = bytesPerSample_ * (source_.interleaved ? channels : 1);
    const std::uint8_t* in[kMaxSourceChannels] = {};
    for (std::int64_t done = 0; done < buffer.frameCount;) {
      const int slice =
          static_cast<int>(std::min<std::int64_t>(kSliceFrames, buffer.frameCount - done));
      const std::size_t offset = static_cast<std::size_t>(done) * frameBytes;
      if (channels == 0)
        in[0] = silence_.data();
      else
        for (std::size_t i = 0; i < buffer.planes.size(); ++i)
          in[i] = buffer.planes[i].data() + offset;
      if (!convert(in, slice) || !encodeWholeFrames()) return fail();
      done += slice;
    }
    return true;
  }

  void finishWriting() override {
    if (finished_) return;
    finished_ = true;
    if (!failed_) {
      // What the resampler still holds, then the last partial frame, then the encoder's delay.
      if (!convert(nullptr, 0) || !encodeWholeFrames() || !encodeRest() || !sendFrame(nullptr))
        failed_ = true;
    }
    // Even after a failed encoding the file is finished: it makes what was written playable. After
    // a failed write it is playable as far as it was flushed.
    output_->finish();
  }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }

  bool holdsEnoughBytes(const AudioBuffer& buffer) const {
    const std::size_t channels = source_.channelsPerFrame;
    if (channels == 0) return true;  // nothing is read
    const std::size_t planes = source_.interleaved ? 1 : channels;
    if (buffer.planes.size() != planes) return false;
    const auto frames = static_cast<std::uint64_t>(buffer.frameCount);
    const std::uint64_t perFrame = bytesPerSample_ * (source_.interleaved ? channels : 1);
    if (frames > std::numeric_limits<std::uint64_t>::max() / perFrame) return false;
    return std::all_of(buffer.planes.begin(), buffer.planes.end(),
                       [&](const auto& plane) { return plane.size() >= frames * perFrame; });
  }

  // Converts `frames` source frames (none: drains the resampler) into the FIFO.
  bool convert(const std::uint8_t** in, int frames) {
    const int most = swr_get_out_samples(resampler_.get(), frames);
    if (most < 0 || !scratch_.reserve(std::max(most, 1))) return false;
    const int converted =
        swr_convert(resampler_.get(), scratch_.planes(), scratch_.capacity(), in, frames);
    if (converted < 0) return false;
    if (converted == 0) return true;
    return av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(scratch_.planes()),
                               converted) == converted;
  }

  bool encodeWholeFrames() {
    while (av_audio_fifo_size(fifo_.get()) >= frameSize_)
      if (!encodeFromFifo(frameSize_)) return false;
    return true;
  }

  // The samples left over after the last whole frame.
  bool encodeRest() {
    const int rest = av_audio_fifo_size(fifo_.get());
    if (rest == 0) return true;
    // An encoder that takes a short last frame ends the track on the last sample; any other is
    // given silence up to a whole frame.
    const bool shortLast = (encoder_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    return encodeFromFifo(rest, shortLast ? rest : frameSize_);
  }

  bool encodeFromFifo(int samples) { return encodeFromFifo(samples, samples); }

  bool encodeFromFifo(int samples, int frameSamples) {
    // The encoder may still hold the previous frame's samples; then new ones are made.
    if (!frame_->buf[0] || frame_->nb_samples != frameSamples) {
      if (!allocateFrame(frameSamples)) return false;
    } else if (av_frame_make_writable(frame_.get()) < 0) {
      return false;
    }
    if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), samples) != samples)
      return false;
    if (samples < frameSamples &&
        av_samples_set_silence(frame_->data, samples, frameSamples - samples,
                               encoder_->ch_layout.nb_channels, encoder_->sample_fmt) < 0)
      return false;
    frame_->pts = samplesSent_;
    samplesSent_ += frameSamples;
    return sendFrame(frame_.get());
  }

  bool allocateFrame(int samples) {
    av_frame_unref(frame_.get());
    frame_->format = encoder_->sample_fmt;
    frame_->sample_rate = encoder_->sample_rate;
    frame_->nb_samples = samples;
    if (av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout) < 0) return false;
    return av_frame_get_buffer(frame_.get(), 0) >= 0;
  }

  // Sends a frame (none: the end of the track) and writes every packet the encoder has ready.
  bool sendFrame(const AVFrame* frame) {
    if (avcodec_send_frame(encoder_.get(), frame) < 0) return false;
    for (;;) {
      const int result = avcodec_receive_packet(encoder_.get(), packet_.get());
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
      if (result < 0) return false;
      av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      // Takes the packet's reference either way.
      if (output_->write(packet_.get()) < 0) return false;
    }
  }

  std::unique_ptr<mp4::RecordingOutput> output_;
  CodecPtr encoder_;
  ResamplerPtr resampler_;
  FifoPtr fifo_;
  AVStream* stream_;
  const AudioFormat source_;
  const std::size_t bytesPerSample_;
  const int frameSize_;
  SampleScratch scratch_;
  std::vector<std::uint8_t> silence_;  // one slice, for a source without channels
  FramePtr frame_;
  PacketPtr packet_;
  // The timeline counts samples at the file's rate from the first appended one.
  std::int64_t samplesSent_ = 0;
  bool failed_ = false;
  bool finished_ = false;
};

CodecPtr allocateEncoder(const AudioTrackSettings& settings, bool globalHeader) {
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) return nullptr;
  CodecPtr encoder(avcodec_alloc_context3(codec));
  if (!encoder) return nullptr;
  encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
  encoder->sample_rate = settings.sampleRate;
  av_channel_layout_default(&encoder->ch_layout, settings.channels);
  encoder->bit_rate = settings.bitRate;
  encoder->time_base = {1, settings.sampleRate};
  if (globalHeader) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return encoder;
}

ResamplerPtr openResampler(const AudioFormat& source, AVCodecContext& encoder, int& error) {
  // A source without channels is read as mono silence.
  const int in = std::max(1, static_cast<int>(source.channelsPerFrame));
  const int out = encoder.ch_layout.nb_channels;
  // Layouts are taken by non-const pointer, though only read.
  ChannelLayout sourceLayout(in);
  SwrContext* raw = nullptr;
  error = swr_alloc_set_opts2(&raw, &encoder.ch_layout, encoder.sample_fmt, encoder.sample_rate,
                              &sourceLayout.layout, *sampleFormatOf(source),
                              static_cast<int>(std::lround(source.sampleRate)), 0, nullptr);
  ResamplerPtr resampler(raw);
  if (error < 0) return nullptr;
  // Between mono and stereo the level stays as played: a mono source sounds the same from both
  // sides, a stereo one is averaged. (The library's own matrices take 3 dB off the first and add
  // 3 dB to the second.) Larger layouts get the library's standard downmix.
  if (in == 1 && out == 2) {
    const double duplicate[] = {1, 1};  // [output][input]
    error = swr_set_matrix(resampler.get(), duplicate, 1);
  } else if (in == 2 && out == 1) {
    const double average[] = {0.5, 0.5};
    error = swr_set_matrix(resampler.get(), average, 2);
  }
  if (error < 0) return nullptr;
  error = swr_init(resampler.get());
  if (error < 0) return nullptr;
  return resampler;
}

}  // namespace

std::variant<std::unique_ptr<AudioTrackFile>, AudioTrackError> createAudioTrackFile(
    const std::string& path, const AudioTrackSettings& settings) {
  using Stage = AudioTrackError::Stage;
  silenceLogging();

  // The iPod flavour of the MP4 muxer: an M4A file with its brand.
  auto opened = openOutputFile(path, "ipod");
  if (auto* error = std::get_if<std::string>(&opened))
    return AudioTrackError{Stage::create, std::move(*error)};
  OutputPtr output = std::get<OutputPtr>(std::move(opened));

  const bool validSettings = settings.sampleRate > 0 &&
                             (settings.channels == 1 || settings.channels == 2) &&
                             settings.bitRate > 0 && usableSource(settings.sourceFormat);
  if (!validSettings) return AudioTrackError{Stage::addInput, std::nullopt};
  CodecPtr encoder = allocateEncoder(settings, (output->oformat->flags & AVFMT_GLOBALHEADER) != 0);
  if (!encoder) return AudioTrackError{Stage::addInput, std::nullopt};
  int result = avcodec_open2(encoder.get(), encoder->codec, nullptr);
  if (result < 0) return AudioTrackError{Stage::addInput, describe(result)};

  ResamplerPtr resampler = openResampler(settings.sourceFormat, *encoder, result);
  if (!resampler) return AudioTrackError{Stage::addInput, describe(result)};
  FifoPtr fifo(av_audio_fifo_alloc(encoder->sample_fmt, encoder->ch_layout.nb_channels,
                                   std::max(encoder->frame_size, 1) * 2));
  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!fifo || !frame || !packet)
    return AudioTrackError{Stage::addInput, describe(AVERROR(ENOMEM))};

  AVStream* stream = avformat_new_stream(output.get(), nullptr);
  if (!stream) return AudioTrackError{Stage::addInput, std::nullopt};
  result = avcodec_parameters_from_context(stream->codecpar, encoder.get());
  if (result < 0) return AudioTrackError{Stage::addInput, describe(result)};
  stream->time_base = encoder->time_base;

  // Edit lists are counted in the movie's timescale: the file's rate lets the track end on its
  // last sample instead of the millisecond before it.
  result = av_opt_set_int(output->priv_data, "movie_timescale", settings.sampleRate, 0);
  if (result < 0) return AudioTrackError{Stage::start, describe(result)};
  auto started = mp4::RecordingOutput::start(std::move(output), path, settings.writeFailed);
  if (const int* error = std::get_if<int>(&started))
    return AudioTrackError{Stage::start, describe(*error)};

  return std::make_unique<FfmpegAudioTrackFile>(
      std::get<std::unique_ptr<mp4::RecordingOutput>>(std::move(started)), std::move(encoder),
      std::move(resampler), std::move(fifo), std::move(frame), std::move(packet),
      settings.sourceFormat);
}

}  // namespace otter::platform
