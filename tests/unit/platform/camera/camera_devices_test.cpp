#include "platform/camera/camera_devices.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_directory.h"

namespace otter::platform {
namespace {

namespace fs = std::filesystem;

// A /dev of our own: video nodes as plain files and the udev links beside them.
class FakeDevices {
 public:
  FakeDevices() : dir_("otter_dev") {
    fs::create_directories(root() / "v4l/by-id");
    fs::create_directories(root() / "v4l/by-path");
  }
  const fs::path& root() const { return dir_.path(); }
  fs::path node(const std::string& name) {
    const fs::path path = root() / name;
    std::ofstream(path).put('x');
    return path;
  }
  // A relative link, as udev makes them.
  void link(const std::string& folder, const std::string& name, const std::string& node) {
    fs::create_symlink(fs::path("../..") / node, root() / "v4l" / folder / name);
  }

 private:
  otter::testing::TempDirectory dir_;
};

TEST(StableCameraId, PrefersTheIdLinkThenThePathLinkThenTheNode) {
  FakeDevices dev;
  const fs::path video0 = dev.node("video0");
  const fs::path video2 = dev.node("video2");
  const fs::path video4 = dev.node("video4");
  dev.link("by-id", "usb-Acme_Cam_123-video-index0", "video0");
  dev.link("by-path", "pci-0000:00:14.0-usb-0:1:1.0-video-index0", "video0");
  dev.link("by-path", "pci-0000:00:14.0-usb-0:2:1.0-video-index0", "video2");
  dev.link("by-id", "usb-Other_Cam-video-index0", "video9");  // a node that is gone

  EXPECT_EQ(stableCameraId(video0, dev.root()),
            dev.root() / "v4l/by-id/usb-Acme_Cam_123-video-index0");
  EXPECT_EQ(stableCameraId(video2, dev.root()),
            dev.root() / "v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0");
  EXPECT_EQ(stableCameraId(video4, dev.root()), video4);
}

TEST(StableCameraId, TwoLinksToOneNodeGiveTheFirstByName) {
  FakeDevices dev;
  const fs::path video0 = dev.node("video0");
  dev.link("by-id", "usb-Cam_B-video-index0", "video0");
  dev.link("by-id", "usb-Cam_A-video-index0", "video0");
  EXPECT_EQ(stableCameraId(video0, dev.root()), dev.root() / "v4l/by-id/usb-Cam_A-video-index0");
}

TEST(StableCameraId, NoLinkFoldersGiveTheNode) {
  otter::testing::TempDirectory dir("otter_dev");
  EXPECT_EQ(stableCameraId(dir.path() / "video0", dir.path()), dir.path() / "video0");
}

TEST(ListCameras, NodesThatAreNotDevicesAndFoldersThatAreMissingGiveNothing) {
  FakeDevices dev;
  dev.node("video0");  // a plain file: not a V4L2 device
  dev.node("videox");
  EXPECT_TRUE(listCameras(dev.root()).empty());
  EXPECT_TRUE(listCameras(dev.root() / "missing").empty());
}

}  // namespace
}  // namespace otter::platform
