#include "recorder/discovery/device_list.h"

#include <vector>

#include "platform/camera/camera_devices.h"
#include "platform/sound/sound_sources.h"

namespace otter::recorder {

namespace {

nlohmann::json entries(std::span<const platform::DeviceInfo> devices) {
  nlohmann::json list = nlohmann::json::array();
  for (const platform::DeviceInfo& device : devices)
    list.push_back({{"id", device.id}, {"name", device.name}});
  return list;
}

}  // namespace

nlohmann::json devicesEvent(std::span<const platform::DeviceInfo> cameras,
                            std::span<const platform::DeviceInfo> microphones) {
  return {
      {"event", "devices"}, {"cameras", entries(cameras)}, {"microphones", entries(microphones)}};
}

nlohmann::json listDevices() {
  const std::vector<platform::DeviceInfo> cameras = platform::listCameras();
  const std::vector<platform::DeviceInfo> microphones = platform::listMicrophones();
  return devicesEvent(cameras, microphones);
}

}  // namespace otter::recorder
