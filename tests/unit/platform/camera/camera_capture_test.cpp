#include "platform/camera/camera_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "platform/camera/camera_devices.h"
#include "tests/support/temp_directory.h"

namespace otter::platform {
namespace {

namespace fs = std::filesystem;

// The error an opening gives; a camera that opens fails the test.
CameraError openingError(const std::string& id) {
  SerialQueue queue("camera test");
  bool delivered = false;
  CameraCallbacks callbacks;
  callbacks.frame = [&](CameraFrame) { delivered = true; };
  auto result = openV4l2Camera(id, queue, std::move(callbacks));
  if (auto* camera = std::get_if<std::unique_ptr<CameraCapture>>(&result)) {
    (*camera)->stop();
    ADD_FAILURE() << id << " opened";
    return {};
  }
  queue.sync([] {});
  EXPECT_FALSE(delivered);
  return std::get<CameraError>(result);
}

TEST(OpenV4l2Camera, IdsThatNameNoDeviceAreNotFound) {
  otter::testing::TempDirectory dir("otter_camera");
  const std::string ids[] = {
      "",
      "nonsense",
      "video0",  // a name, not a path
      "/dev/v4l/by-id/usb-No_Such_Camera-video-index0",
      (dir / "video99").string(),
  };
  for (const std::string& id : ids) {
    const CameraError error = openingError(id);
    EXPECT_EQ(error.code, kCameraNotFound) << id;
    EXPECT_EQ(error.description, kCameraNotFoundText) << id;
  }
}

TEST(OpenV4l2Camera, DefaultWithoutCamerasIsNotFound) {
  if (!listCameras().empty()) GTEST_SKIP() << "this machine has a camera";
  const CameraError error = openingError("default");
  EXPECT_EQ(error.code, kCameraNotFound);
  EXPECT_EQ(error.description, kCameraNotFoundText);
}

TEST(OpenV4l2Camera, NodesThatAreNotCamerasAreNotOpened) {
  otter::testing::TempDirectory dir("otter_camera");
  const fs::path file = dir / "video0";
  std::ofstream(file) << "not a device";
  for (const fs::path& node : {file, fs::path("/dev/null"), dir.path()}) {
    const CameraError error = openingError(node.string());
    EXPECT_EQ(error.code, kCameraNotOpened) << node;
    // The system's reason follows in parentheses.
    EXPECT_TRUE(error.description.starts_with(std::string(kCameraNotOpenedText) + " ("))
        << node << ": " << error.description;
    EXPECT_TRUE(error.description.ends_with(")")) << error.description;
  }
}

// Root opens any file, so as root the opening is tried by a child that has become nobody.
TEST(OpenV4l2CameraDeathTest, NodesWithoutRightsAreNotPermitted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  otter::testing::TempDirectory dir("otter_camera");
  fs::permissions(dir.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path node = dir / "video0";
  std::ofstream(node) << "x";
  fs::permissions(node, fs::perms::none);
  const auto openAsUser = [&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(100);
    const CameraError error = openingError(node.string());
    std::_Exit(error.code == kCameraNotPermitted && error.description == kCameraNotPermittedText
                   ? 0
                   : 10 + error.code);
  };
  EXPECT_EXIT(openAsUser(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace otter::platform
