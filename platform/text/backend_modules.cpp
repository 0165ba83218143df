#include "platform/text/backend_modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace otter::platform {

namespace {

// The directory of the running program: the modules are installed beside it.
std::string programDirectory() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
    throw ModuleError("cannot locate the program: " + std::system_category().message(errno));
  path.resize(static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/'));
}

// Looks up `symbol` in the module `file` beside the program, loading it once. Modules stay
// loaded until the process ends.
void* moduleSymbol(const char* file, const char* symbol) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  const std::string path = programDirectory() + "/" + file;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) throw ModuleError(std::string("cannot load ") + file + ": " + dlerror());
  void* entry = dlsym(module, symbol);
  if (!entry) throw ModuleError(std::string(file) + " has no " + symbol);
  return entry;
}

}  // namespace

void limitOpenMpThreads() {
  setenv("OMP_THREAD_LIMIT", "1", /*overwrite=*/0);
}

std::unique_ptr<TextRecognizer> loadTextRecognizer() {
  using Entry = TextRecognizer* (*)();
  const auto make =
      reinterpret_cast<Entry>(moduleSymbol("otterlens_recognizer.so", "otterMakeTextRecognizer"));
  return std::unique_ptr<TextRecognizer>(make());
}

std::unique_ptr<VideoAsset> loadVideoAsset(const std::string& path) {
  using Entry = VideoAsset* (*)(const char*);
  const auto open =
      reinterpret_cast<Entry>(moduleSymbol("otterlens_video.so", "otterOpenVideoAsset"));
  return std::unique_ptr<VideoAsset>(open(path.c_str()));
}

}  // namespace otter::platform
