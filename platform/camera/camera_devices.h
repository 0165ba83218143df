// The cameras of the machine: V4L2 video capture devices.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/core/device_info.h"

namespace otter::platform {

// The id of the device node `node` (for example /dev/video0): the first link under
// `devices`/v4l/by-id that leads to it, else the first under `devices`/v4l/by-path, else the
// node itself. The links survive a replug and a reboot; the node's number may not.
std::filesystem::path stableCameraId(const std::filesystem::path& node,
                                     const std::filesystem::path& devices = "/dev");

// The video capture devices among the nodes `devices`/video*, in the order of their numbers: "id"
// as stableCameraId gives it, "name" the driver's card name. Nodes that cannot be opened or
// that only output or carry metadata are left out; an unreadable folder gives an empty list.
std::vector<DeviceInfo> listCameras(const std::filesystem::path& devices = "/dev");

}  // namespace otter::platform
