// The "list-devices" answer: the cameras and microphones a recording can take.
#pragma once

#include <span>

#include <nlohmann/json.hpp>

#include "platform/core/device_info.h"

namespace otter::recorder {

// {"event": "devices", "cameras": [...], "microphones": [...]}, each entry {"id", "name"}, in
// the given order.
nlohmann::json devicesEvent(std::span<const platform::DeviceInfo> cameras,
                            std::span<const platform::DeviceInfo> microphones);

// The machine's devices now: V4L2 cameras and the sound server's microphones. Nothing found, no
// sound server or an unreadable /dev gives empty arrays, never an error.
nlohmann::json listDevices();

}  // namespace otter::recorder
