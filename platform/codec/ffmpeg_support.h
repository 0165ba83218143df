// Owners for FFmpeg handles and its error texts, shared by the FFmpeg back ends.
#pragma once

#include <memory>
#include <string>
#include <variant>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace otter::platform::ffmpeg {

struct CodecContextFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFree {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFree>;
// A file being written: its muxer, and the file once it is open.
struct OutputCloser {
  void operator()(AVFormatContext* context) const {
    if (context->pb) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;

inline std::string describe(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(error, text, sizeof text) < 0) return "error " + std::to_string(error);
  return text;
}

// A muxer for the container `format` ("mp4", "ipod") writing to `path`, which is always opened
// through the file protocol (a path is never taken for a URL). On failure, what went wrong; the
// path leads the description when the file itself could not be opened.
inline std::variant<OutputPtr, std::string> openOutputFile(const std::string& path,
                                                           const char* format) {
  AVFormatContext* raw = nullptr;
  int result = avformat_alloc_output_context2(&raw, nullptr, format, nullptr);
  if (result < 0 || !raw) return describe(result);
  OutputPtr output(raw);
  result = avio_open(&output->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE);
  if (result < 0) return path + ": " + describe(result);
  return output;
}

// Nothing of FFmpeg's reaches standard error.
inline void silenceLogging() {
  static const bool done = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)done;
}

}  // namespace otter::platform::ffmpeg
