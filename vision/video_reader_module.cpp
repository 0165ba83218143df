#include "vision/video_reader_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace otter::vision {

namespace {

constexpr const char* kModule = "otterlens_video.so";

using OpenEntry = platform::VideoAsset* (*)(const char*);

// The directory of the running program, where the module is installed.
std::string programDirectory() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
    throw ModuleError("cannot locate the program: " + std::system_category().message(errno));
  path.resize(static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/'));
}

OpenEntry loadModule() {
  const std::string path = programDirectory() + "/" + kModule;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) throw ModuleError(std::string("cannot load ") + kModule + ": " + dlerror());
  void* entry = dlsym(module, "otterOpenVideoAsset");
  if (!entry) throw ModuleError(std::string(kModule) + " has no otterOpenVideoAsset");
  return reinterpret_cast<OpenEntry>(entry);
}

}  // namespace

std::unique_ptr<platform::VideoAsset> openVideoAssetFromModule(const std::string& path) {
  // Loaded once; a failed load throws and is tried again by the next call.
  static const OpenEntry open = loadModule();
  return std::unique_ptr<platform::VideoAsset>(open(path.c_str()));
}

}  // namespace otter::vision
