// Frames from a camera while a recording runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "platform/core/serial_queue.h"
#include "platform/core/video_frame.h"

namespace otter::platform {

// One camera frame: its picture in NV12 (any size, odd ones included; null when the frame
// carried no picture) and its time on the host clock (CLOCK_MONOTONIC nanoseconds).
using CameraFrame = VideoFrame;

// Why a camera could not be opened or stopped: a code the parent knows and the description it
// shows.
struct CameraError {
  int code = 0;
  std::string description;
};

struct CameraCallbacks {
  // Each frame, in the order the camera took them, on the queue given at opening.
  std::function<void(CameraFrame frame)> frame;
  // The camera went away (unplugged) or stopped giving frames for good. Called at most once, on
  // the same queue after the last frame; no frame follows it, and it is not called once stop()
  // has begun.
  std::function<void(const CameraError& error)> stopped;
};

inline constexpr int kCameraNotFound = 5;
inline constexpr int kCameraNotPermitted = 6;
inline constexpr int kCameraNotOpened = 7;
inline constexpr const char* kCameraNotFoundText = "카메라를 찾지 못했습니다";
inline constexpr const char* kCameraNotPermittedText =
    "카메라 권한이 없습니다. 시스템 설정 > 개인정보 보호 및 보안 > 카메라에서 허용해 주세요.";
inline constexpr const char* kCameraNotOpenedText = "카메라를 열 수 없습니다";
inline constexpr const char* kCameraOutputNotMadeText = "카메라 출력을 만들 수 없습니다";

// A running camera. Destroying it stops it as stop() does.
class CameraCapture {
 public:
  virtual ~CameraCapture() = default;
  // Stops the camera; no frame is delivered once it returns. Not on the frames' queue.
  virtual void stop() = 0;
};

// Opens the camera `deviceID` ("default": the first video capture device; otherwise an id as
// listCameras reports it, or a device node) and starts streaming: 1280 x 720 when the camera
// offers it, else the size nearest to it. Fails with kCameraNotFound when there is no such
// camera, kCameraNotPermitted when the device refuses to open for lack of rights, and
// kCameraNotOpened when it refuses the format or streaming (the system's reason may be in the
// description).
std::variant<std::unique_ptr<CameraCapture>, CameraError> openV4l2Camera(
    const std::string& deviceID, SerialQueue& queue, CameraCallbacks callbacks);

}  // namespace otter::platform
