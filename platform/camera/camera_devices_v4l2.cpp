// Camera discovery through V4L2: the video nodes, asked for their capabilities.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/camera/camera_devices.h"
#include "platform/camera/v4l2_device.h"

namespace otter::platform {

namespace fs = std::filesystem;

namespace {

using v4l2::Descriptor;
using v4l2::ioctlRetrying;

// The number of a node named videoN; nothing for any other name.
std::optional<int> videoNumber(std::string_view name) {
  constexpr std::string_view prefix = "video";
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  int number = 0;
  const char* first = name.data() + prefix.size();
  const char* last = name.data() + name.size();
  const auto [end, error] = std::from_chars(first, last, number);
  if (error != std::errc() || end != last) return std::nullopt;
  return number;
}

// The first link in `folder`, by name, that resolves to `node`.
std::optional<fs::path> linkTo(const fs::path& folder, const fs::path& node) {
  std::error_code error;
  const fs::path target = fs::weakly_canonical(node, error);
  if (error) return std::nullopt;
  std::vector<fs::path> links;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code entryError;
    if (!it->is_symlink(entryError)) continue;
    if (fs::weakly_canonical(it->path(), entryError) == target && !entryError)
      links.push_back(it->path());
  }
  if (links.empty()) return std::nullopt;
  return *std::min_element(links.begin(), links.end());
}

// The card name of a node that captures video; nothing for a node that doesn't.
std::optional<std::string> captureCardName(const fs::path& node) {
  Descriptor fd(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  v4l2_capability capability{};
  if (ioctlRetrying(fd.get(), VIDIOC_QUERYCAP, &capability) < 0) return std::nullopt;
  // A device with several nodes says what this node does in device_caps.
  const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                                 ? capability.device_caps
                                 : capability.capabilities;
  if (!(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))) return std::nullopt;
  const auto* card = reinterpret_cast<const char*>(capability.card);
  std::string name(card, ::strnlen(card, sizeof capability.card));
  return name.empty() ? node.filename().string() : name;
}

}  // namespace

fs::path stableCameraId(const fs::path& node, const fs::path& devices) {
  for (const char* folder : {"v4l/by-id", "v4l/by-path"}) {
    if (auto link = linkTo(devices / folder, node)) return *link;
  }
  return node;
}

std::vector<DeviceInfo> listCameras(const fs::path& devices) {
  std::vector<std::pair<int, fs::path>> nodes;
  std::error_code error;
  for (fs::directory_iterator it(devices, error), end; !error && it != end; it.increment(error)) {
    if (auto number = videoNumber(it->path().filename().string()))
      nodes.emplace_back(*number, it->path());
  }
  std::sort(nodes.begin(), nodes.end());
  std::vector<DeviceInfo> cameras;
  for (const auto& [number, node] : nodes) {
    if (auto name = captureCardName(node))
      cameras.push_back({stableCameraId(node, devices).string(), std::move(*name)});
  }
  return cameras;
}

}  // namespace otter::platform
