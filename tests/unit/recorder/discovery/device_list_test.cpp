#include "recorder/discovery/device_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/core/json_line.h"

namespace otter::recorder {
namespace {

TEST(DevicesEvent, ListsEachKindInItsOrderWithIdAndNameOnly) {
  const std::vector<platform::DeviceInfo> cameras = {
      {"/dev/v4l/by-id/usb-Acme_Cam-video-index0", "Acme Cam"},
      {"/dev/v4l/by-id/usb-Acme_Cam_2-video-index0", "Acme Cam"}};  // same name, told apart by id
  const std::vector<platform::DeviceInfo> microphones = {{"alsa_input.usb-mic", "USB 마이크"}};
  EXPECT_EQ(platform::jsonLine(devicesEvent(cameras, microphones)).value_or(""),
            R"({"cameras":[{"id":"/dev/v4l/by-id/usb-Acme_Cam-video-index0","name":"Acme Cam"},)"
            R"({"id":"/dev/v4l/by-id/usb-Acme_Cam_2-video-index0","name":"Acme Cam"}],)"
            R"("event":"devices","microphones":[{"id":"alsa_input.usb-mic","name":"USB 마이크"}]})"
            "\n");
}

TEST(DevicesEvent, NoDevicesGiveEmptyArrays) {
  const nlohmann::json event = devicesEvent({}, {});
  EXPECT_EQ(event, (nlohmann::json{{"event", "devices"},
                                   {"cameras", nlohmann::json::array()},
                                   {"microphones", nlohmann::json::array()}}));
}

}  // namespace
}  // namespace otter::recorder
