// Encoder settings of the recorded video file.
#pragma once

#include <cstdint>

#include "platform/codec/video_file_writer.h"

namespace otter::recorder {

// Average bits per second: five per pixel, kept within 8 and 60 Mbit/s.
std::int64_t videoBitRate(std::int64_t width, std::int64_t height);

// The video file's settings for a capture of width x height pixels at `fps` frames per second:
// the key-frame interval is one second of frames at that rate.
platform::VideoFileWriterSettings videoFileSettings(std::int64_t width, std::int64_t height,
                                                    std::int64_t fps);

}  // namespace otter::recorder
