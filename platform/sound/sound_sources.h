// The microphones the sound server offers.
#pragma once

#include <chrono>
#include <vector>

#include "platform/core/device_info.h"

namespace otter::platform {

// The server's sources that are not the monitor of an output, in the server's order: "id" is the
// source name (what a microphone capture takes as its device), "name" its description. No server,
// or one that does not answer within `limit`, gives an empty list.
std::vector<DeviceInfo> listMicrophones(
    std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

}  // namespace otter::platform
