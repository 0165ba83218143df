// A USB camera for tests, preloaded into the program under test (LD_PRELOAD): it answers the
// system calls a V4L2 client makes on the nodes /dev/videoN (capture) and /dev/videoN+1
// (metadata, as uvcvideo makes), with their links under /dev/v4l, as the kernel documents them:
// capabilities, YUYV and MJPEG at several sizes and frame intervals, memory-mapped buffers
// (memfd-backed, so the client's mmap is a real mapping), monotonic start-of-exposure timestamps,
// sequence numbers, EAGAIN when no buffer is done, and poll readiness. Device discovery sees the
// nodes and links the way it reads real ones: folder listings (openat, fdopendir, readdir), stat,
// lstat, realpath and readlink. Anything else passes through to the C library.
//
// Configured by OTTER_EMULATED_CAMERA, "key=value" pairs separated by ';':
//   node=N            the capture node's number (42)
//   name=TEXT         the card name ("Otter Emulated Camera")
//   formats=yuyv,mjpeg  sizes=WxH,...  fps=N (the fastest rate; YUYV above 640x480 gives 10)
//   colour=RRGGBB     the solid top-left quarter of every lit picture
//   dark=SECONDS      black frames for that long after streaming starts, at darkfps=N
//   silent=SECONDS    streaming starts but no frame comes for that long
//   error=S,...       frames with these sequence numbers carry V4L2_BUF_FLAG_ERROR
//   corrupt=S,...     frames cut off in transfer (a truncated JPEG, a short YUYV frame)
//   small=S,...       MJPEG frames whose JPEG is half the format's size (as some cameras send
//                     for a moment after a format change)
//   unplug=SECONDS    the camera goes away that long after streaming starts: as uvcvideo, the
//                     buffers with the driver come back flagged V4L2_BUF_FLAG_ERROR (and so do
//                     those queued in the moment after), then every call fails with ENODEV and
//                     poll gives POLLERR | POLLHUP
//   replug=SECONDS    and comes back that long after it went
//   ioerror=SECONDS   the buffer queue goes into its error state (vb2_queue_error) that long after
//                     streaming starts: DQBUF fails with EIO and poll gives POLLERR until STREAMOFF
//   refuse=open|format|buffers|stream   EACCES on open, EBUSY on S_FMT, ENOMEM on REQBUFS,
//                     ENOSPC on STREAMON (the USB bandwidth error)
//   log=PATH          what the client did: open, format, streamon, every dequeued frame
//                     ("frame SEQUENCE NANOSECONDS lit|dark|error|corrupt|small"), unplug, close
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// --- the C library underneath -----------------------------------------------------------------

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

struct Real {
  int (*openat)(int, const char*, int, ...) = next<decltype(openat)>("openat");
  int (*close)(int) = next<decltype(close)>("close");
  int (*ioctl)(int, unsigned long, ...) = next<decltype(ioctl)>("ioctl");
  void* (*mmap)(void*, size_t, int, int, int, off_t) = next<decltype(mmap)>("mmap");
  int (*munmap)(void*, size_t) = next<decltype(munmap)>("munmap");
  int (*ppoll)(pollfd*, nfds_t, const timespec*, const sigset_t*) = next<decltype(ppoll)>("ppoll");
  int (*stat)(const char*, struct stat*) = next<decltype(stat)>("stat");
  int (*lstat)(const char*, struct stat*) = next<decltype(lstat)>("lstat");
  int (*fstatat)(int, const char*, struct stat*, int) = next<decltype(fstatat)>("fstatat");
  char* (*realpath)(const char*, char*) = next<decltype(realpath)>("realpath");
  ssize_t (*readlink)(const char*, char*, size_t) = next<decltype(readlink)>("readlink");
  DIR* (*fdopendir)(int) = next<decltype(fdopendir)>("fdopendir");
  dirent* (*readdir)(DIR*) = next<decltype(readdir)>("readdir");
  int (*closedir)(DIR*) = next<decltype(closedir)>("closedir");
};

const Real& real() {
  static const Real functions;
  return functions;
}

std::int64_t monotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// --- configuration ----------------------------------------------------------------------------

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Config {
  bool enabled = false;
  int node = 42;
  std::string name = "Otter Emulated Camera";
  std::vector<std::uint32_t> formats{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
  std::vector<Size> sizes{{640, 480}, {1280, 720}, {1920, 1080}};
  std::uint32_t fps = 30;
  std::uint8_t colour[3] = {0xe0, 0x60, 0x20};
  double dark = 0;
  std::uint32_t darkFps = 0;
  double silent = 0;
  std::set<std::uint32_t> errorFrames;
  std::set<std::uint32_t> corruptFrames;
  std::set<std::uint32_t> smallFrames;
  double unplug = -1;
  double ioError = -1;
  double replug = -1;
  std::string refuse;
  std::string log;

  std::string capturePath, metadataPath;
  std::string idLink, idMetadataLink, pathLink, pathMetadataLink;
};

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

Config readConfig() {
  Config config;
  const char* text = std::getenv("OTTER_EMULATED_CAMERA");
  if (!text) return config;
  config.enabled = true;
  for (const std::string& pair : split(text, ';')) {
    const std::size_t equals = pair.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = pair.substr(0, equals);
    const std::string value = pair.substr(equals + 1);
    const auto numbers = [&](std::set<std::uint32_t>& into) {
      for (const std::string& item : split(value, ',')) into.insert(std::stoul(item));
    };
    if (key == "node") config.node = std::stoi(value);
    if (key == "name") config.name = value;
    if (key == "fps") config.fps = std::stoul(value);
    if (key == "darkfps") config.darkFps = std::stoul(value);
    if (key == "dark") config.dark = std::stod(value);
    if (key == "silent") config.silent = std::stod(value);
    if (key == "error") numbers(config.errorFrames);
    if (key == "corrupt") numbers(config.corruptFrames);
    if (key == "small") numbers(config.smallFrames);
    if (key == "unplug") config.unplug = std::stod(value);
    if (key == "ioerror") config.ioError = std::stod(value);
    if (key == "replug") config.replug = std::stod(value);
    if (key == "refuse") config.refuse = value;
    if (key == "log") config.log = value;
    if (key == "colour" && value.size() == 6) {
      for (int i = 0; i < 3; ++i)
        config.colour[i] =
            static_cast<std::uint8_t>(std::stoul(value.substr(2 * i, 2), nullptr, 16));
    }
    if (key == "formats") {
      config.formats.clear();
      for (const std::string& format : split(value, ','))
        config.formats.push_back(format == "mjpeg" ? V4L2_PIX_FMT_MJPEG : V4L2_PIX_FMT_YUYV);
    }
    if (key == "sizes") {
      config.sizes.clear();
      for (const std::string& size : split(value, ',')) {
        const std::size_t x = size.find('x');
        config.sizes.push_back({static_cast<std::uint32_t>(std::stoul(size.substr(0, x))),
                                static_cast<std::uint32_t>(std::stoul(size.substr(x + 1)))});
      }
    }
  }
  if (config.darkFps == 0) config.darkFps = config.fps;
  const std::string node = std::to_string(config.node);
  const std::string metadata = std::to_string(config.node + 1);
  config.capturePath = "/dev/video" + node;
  config.metadataPath = "/dev/video" + metadata;
  std::string serial = config.name;
  std::replace(serial.begin(), serial.end(), ' ', '_');
  config.idLink = "/dev/v4l/by-id/usb-" + serial + "_0001-video-index0";
  config.idMetadataLink = "/dev/v4l/by-id/usb-" + serial + "_0001-video-index1";
  config.pathLink = "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0";
  config.pathMetadataLink = "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index1";
  return config;
}

const Config& config() {
  static const Config value = readConfig();
  return value;
}

// --- the device's presence and the log ---------------------------------------------------------

std::mutex deviceMutex;
bool present = true;              // under deviceMutex
std::int64_t firstStreamOn = -1;  // under deviceMutex
std::int64_t unpluggedAt = -1;    // under deviceMutex

void logLine(const std::string& line) {
  static const int fd = config().log.empty()
                            ? -1
                            : real().openat(AT_FDCWD, config().log.c_str(),
                                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
}

// Brings the camera back once its time away has passed.
bool isPresent() {
  std::lock_guard lock(deviceMutex);
  if (!present && config().replug >= 0 &&
      monotonicNs() - unpluggedAt >= static_cast<std::int64_t>(config().replug * 1e9)) {
    present = true;
    logLine("replug");
  }
  return present;
}

enum class Node { none, capture, metadata };

Node nodeOf(const char* path) {
  if (!config().enabled || !path) return Node::none;
  const Config& c = config();
  if (c.capturePath == path || c.idLink == path || c.pathLink == path) return Node::capture;
  if (c.metadataPath == path || c.idMetadataLink == path || c.pathMetadataLink == path)
    return Node::metadata;
  return Node::none;
}

bool isLink(const char* path) {
  const Config& c = config();
  return c.idLink == path || c.pathLink == path || c.idMetadataLink == path ||
         c.pathMetadataLink == path;
}

// The folders that hold the emulated nodes and links, with what they add.
struct Entry {
  std::string name;
  unsigned char type;
};

std::optional<std::vector<Entry>> folderEntries(const char* path) {
  if (!config().enabled || !path) return std::nullopt;
  std::string folder(path);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const Config& c = config();
  const auto base = [](const std::string& p) { return p.substr(p.rfind('/') + 1); };
  if (folder == "/dev")
    return std::vector<Entry>{
        {base(c.capturePath), DT_CHR}, {base(c.metadataPath), DT_CHR}, {"v4l", DT_DIR}};
  if (folder == "/dev/v4l") return std::vector<Entry>{{"by-id", DT_DIR}, {"by-path", DT_DIR}};
  if (folder == "/dev/v4l/by-id")
    return std::vector<Entry>{{base(c.idLink), DT_LNK}, {base(c.idMetadataLink), DT_LNK}};
  if (folder == "/dev/v4l/by-path")
    return std::vector<Entry>{{base(c.pathLink), DT_LNK}, {base(c.pathMetadataLink), DT_LNK}};
  return std::nullopt;
}

// --- pictures ---------------------------------------------------------------------------------

constexpr int kVariants = 16;  // pictures cycled through: a bar moves across the right half

std::vector<std::uint8_t> rgbPicture(Size size, int variant, bool dark) {
  const int w = static_cast<int>(size.width);
  const int h = static_cast<int>(size.height);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3, 0);
  if (dark) return rgb;
  const int barX = w / 2 + variant * (w / 2) / kVariants;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      if (x < w / 2 && y < h / 2) {
        std::memcpy(p, config().colour, 3);
      } else if (x >= barX && x < barX + w / 32) {
        p[0] = p[1] = p[2] = 235;
      } else {
        p[0] = static_cast<std::uint8_t>(x * 255 / w);
        p[1] = static_cast<std::uint8_t>(y * 255 / h);
        p[2] = static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) * 96 + 64);
      }
    }
  }
  return rgb;
}

// BT.601 at video range, as a UVC camera sends YUYV.
std::vector<std::uint8_t> yuyvOf(const std::vector<std::uint8_t>& rgb, Size size) {
  const auto luma = [](const std::uint8_t* p) {
    return static_cast<std::uint8_t>(16 + (65.481 * p[0] + 128.553 * p[1] + 24.966 * p[2]) / 255);
  };
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size.width) * size.height * 2);
  for (std::size_t i = 0; i + 1 < std::size_t{size.width} * size.height; i += 2) {
    const std::uint8_t* a = &rgb[i * 3];
    const std::uint8_t* b = &rgb[(i + 1) * 3];
    const double r = (a[0] + b[0]) / 2.0, g = (a[1] + b[1]) / 2.0, bl = (a[2] + b[2]) / 2.0;
    out[i * 2] = luma(a);
    out[i * 2 + 1] = static_cast<std::uint8_t>(128 + (-37.797 * r - 74.203 * g + 112.0 * bl) / 255);
    out[i * 2 + 2] = luma(b);
    out[i * 2 + 3] = static_cast<std::uint8_t>(128 + (112.0 * r - 93.786 * g - 18.214 * bl) / 255);
  }
  return out;
}

std::vector<std::uint8_t> jpegOf(const std::vector<std::uint8_t>& rgb, Size size) {
  const std::unique_ptr<void, int (*)(tjhandle)> compressor(tjInitCompress(), tjDestroy);
  unsigned char* data = nullptr;
  unsigned long length = 0;
  std::vector<std::uint8_t> out;
  if (compressor && tjCompress2(compressor.get(), rgb.data(), static_cast<int>(size.width), 0,
                                static_cast<int>(size.height), TJPF_RGB, &data, &length, TJSAMP_422,
                                85, TJFLAG_FASTDCT) == 0)
    out.assign(data, data + length);
  tjFree(data);
  return out;
}

// --- one open file of the device --------------------------------------------------------------

struct Buffer {
  std::size_t offset = 0;
  bool queued = false;  // with the driver, waiting to be filled
  bool done = false;    // filled, waiting to be dequeued
  bool mapped = false;
  std::uint32_t bytesused = 0;
  std::uint32_t flags = 0;
  std::uint32_t sequence = 0;
  timeval timestamp{};
  std::string kind;
};

struct Open {
  int fd = -1;  // an eventfd: readable while buffers are done
  Node node = Node::none;
  bool nonblocking = false;
  bool dead = false;           // the device went away under it
  bool disconnecting = false;  // going away: buffers come straight back flagged
  bool queueError = false;     // the queue's error state, until STREAMOFF

  std::uint32_t fourcc = 0;
  Size size;
  std::uint32_t interval = 30;  // frames a second
  std::size_t bufferLength = 0;
  int memory = -1;  // memfd of the buffers
  std::uint8_t* bytes = nullptr;
  std::size_t mappedLength = 0;
  std::vector<Buffer> buffers;
  std::deque<std::uint32_t> doneList;
  bool streaming = false;
  bool stopping = false;
  std::thread producer;
  std::condition_variable changed;
};

// The tables below are made on first use (calls come in before this library's own static
// initialisers have run) and never destroyed: a program may exit with the camera still
// streaming, and its streaming thread must not outlive them (nor a joinable thread be
// destroyed).
std::mutex openMutex;
std::map<int, std::shared_ptr<Open>>& opens() {  // under openMutex
  static auto* const table = new std::map<int, std::shared_ptr<Open>>;
  return *table;
}
// The client's mappings of buffers: where, and of which file and buffer.
struct ClientMapping {
  std::weak_ptr<Open> open;
  std::size_t buffer = 0;
};
std::map<void*, ClientMapping>& clientMappings() {  // under openMutex
  static auto* const table = new std::map<void*, ClientMapping>;
  return *table;
}

std::shared_ptr<Open> openOf(int fd) {
  if (fd < 0 || !config().enabled) return nullptr;
  std::lock_guard lock(openMutex);
  const auto it = opens().find(fd);
  return it == opens().end() ? nullptr : it->second;
}

void wake(const Open& open) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(open.fd, &one, sizeof one);
}

std::uint32_t fastestRate(std::uint32_t fourcc, Size size) {
  if (fourcc == V4L2_PIX_FMT_YUYV && std::uint64_t{size.width} * size.height > 640 * 480)
    return std::min<std::uint32_t>(config().fps, 10);
  return config().fps;
}

std::vector<std::uint32_t> rates(std::uint32_t fourcc, Size size) {
  const std::uint32_t fastest = fastestRate(fourcc, size);
  std::vector<std::uint32_t> list{fastest};
  if (fastest / 2 > 0) list.push_back(fastest / 2);
  return list;
}

bool offers(std::uint32_t fourcc) {
  return std::find(config().formats.begin(), config().formats.end(), fourcc) !=
         config().formats.end();
}

// What the driver makes of a requested format: its own format when it does not offer the one
// asked for, and the offered size nearest in area.
v4l2_pix_format settle(v4l2_pix_format asked) {
  v4l2_pix_format pix{};
  pix.pixelformat = offers(asked.pixelformat) ? asked.pixelformat : config().formats.front();
  const std::int64_t area = std::int64_t{asked.width} * asked.height;
  Size best = config().sizes.front();
  for (const Size s : config().sizes) {
    if (std::llabs(std::int64_t{s.width} * s.height - area) <
        std::llabs(std::int64_t{best.width} * best.height - area))
      best = s;
  }
  pix.width = best.width;
  pix.height = best.height;
  pix.field = V4L2_FIELD_NONE;
  pix.bytesperline = pix.pixelformat == V4L2_PIX_FMT_YUYV ? best.width * 2 : 0;
  pix.sizeimage = best.width * best.height * 2;
  pix.colorspace = V4L2_COLORSPACE_SRGB;
  pix.priv = V4L2_PIX_FMT_PRIV_MAGIC;
  pix.ycbcr_enc = V4L2_YCBCR_ENC_601;
  pix.quantization = V4L2_QUANTIZATION_LIM_RANGE;
  pix.xfer_func = V4L2_XFER_FUNC_SRGB;
  return pix;
}

void complete(Open& open, Buffer& buffer) {
  const std::int64_t now = monotonicNs();
  buffer.timestamp = {static_cast<time_t>(now / 1'000'000'000),
                      static_cast<suseconds_t>(now % 1'000'000'000 / 1000)};
  buffer.queued = false;
  buffer.done = true;
  open.doneList.push_back(static_cast<std::uint32_t>(&buffer - open.buffers.data()));
  wake(open);
  open.changed.notify_all();
}

// A buffer given back without a picture, as a driver does with one it could not fill.
void completeFlagged(Open& open, Buffer& buffer) {
  buffer.kind = "error";
  buffer.flags = V4L2_BUF_FLAG_ERROR;
  buffer.bytesused = 0;
  complete(open, buffer);
}

// The streaming thread: fills one queued buffer per frame time.
void produce(std::shared_ptr<Open> open) {
  ::pthread_setname_np(::pthread_self(), "v4l2-emu");
  const Config& c = config();
  const bool jpeg = open->fourcc == V4L2_PIX_FMT_MJPEG;
  std::vector<std::vector<std::uint8_t>> lit;
  for (int variant = 0; variant < kVariants; ++variant) {
    const auto rgb = rgbPicture(open->size, variant, false);
    lit.push_back(jpeg ? jpegOf(rgb, open->size) : yuyvOf(rgb, open->size));
  }
  const auto blackRgb = rgbPicture(open->size, 0, true);
  const std::vector<std::uint8_t> black =
      jpeg ? jpegOf(blackRgb, open->size) : yuyvOf(blackRgb, open->size);
  const Size half{open->size.width / 2, open->size.height / 2};
  const std::vector<std::uint8_t> small =
      jpeg ? jpegOf(rgbPicture(half, 0, false), half) : std::vector<std::uint8_t>{};

  std::unique_lock lock(openMutex);
  const std::int64_t start = monotonicNs();
  std::int64_t next = start;
  std::uint32_t sequence = 0;
  for (;;) {
    const double since = (next - start) / 1e9;
    const bool dark = since < c.dark;
    const std::int64_t step = 1'000'000'000 / (dark ? c.darkFps : open->interval);
    timespec until{static_cast<time_t>(next / 1'000'000'000),
                   static_cast<long>(next % 1'000'000'000)};
    lock.unlock();
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    lock.lock();
    if (open->stopping) return;
    next += step;

    if (c.ioError >= 0 && next - start >= c.ioError * 1e9 && !open->queueError) {
      open->queueError = true;
      logLine("ioerror");
      wake(*open);
      open->changed.notify_all();
    }
    bool unplugged = false;
    {
      std::lock_guard device(deviceMutex);
      if (present && c.unplug >= 0 && monotonicNs() - firstStreamOn >= c.unplug * 1e9) {
        present = false;
        unpluggedAt = monotonicNs();
        logLine("unplug");
      }
      unplugged = !present;
    }
    if (unplugged) {
      // What the driver holds comes back flagged; a moment later the device is unregistered, and
      // every file of it is dead from then on, even when the camera comes back.
      for (auto& [fd, other] : opens()) {
        other->disconnecting = true;
        for (Buffer& buffer : other->buffers) {
          if (buffer.queued) completeFlagged(*other, buffer);
        }
      }
      lock.unlock();
      ::usleep(20'000);
      lock.lock();
      for (auto& [fd, other] : opens()) {
        if (!other->dead) {
          other->dead = true;
          other->changed.notify_all();
          wake(*other);
        }
      }
      return;
    }
    if (since < c.silent) continue;

    const std::uint32_t frame = sequence++;
    const auto queued = std::find_if(open->buffers.begin(), open->buffers.end(),
                                     [](const Buffer& b) { return b.queued; });
    if (queued == open->buffers.end()) continue;  // no buffer: the frame is lost
    Buffer& buffer = *queued;
    const bool smaller = jpeg && c.smallFrames.count(frame);
    const std::vector<std::uint8_t>& picture = smaller ? small
                                               : dark  ? black
                                                       : lit[frame % kVariants];
    std::size_t length = std::min(picture.size(), open->bufferLength);
    buffer.kind = smaller ? "small" : dark ? "dark" : "lit";
    buffer.flags = 0;
    if (c.corruptFrames.count(frame)) {
      length = jpeg ? length * 2 / 5 : length / 2;
      buffer.kind = "corrupt";
    }
    if (c.errorFrames.count(frame)) {
      buffer.flags = V4L2_BUF_FLAG_ERROR;
      buffer.kind = "error";
    }
    std::memcpy(open->bytes + buffer.offset, picture.data(), length);
    buffer.bytesused = static_cast<std::uint32_t>(length);
    buffer.sequence = frame;
    complete(*open, buffer);
  }
}

// Stops streaming: every buffer goes back to the client. Called with openMutex held.
void streamOff(Open& open, std::unique_lock<std::mutex>& lock) {
  if (!open.streaming) return;
  open.stopping = true;
  std::thread producer = std::move(open.producer);
  lock.unlock();
  if (producer.joinable()) producer.join();
  lock.lock();
  open.streaming = false;
  open.stopping = false;
  open.queueError = false;
  for (Buffer& buffer : open.buffers) buffer.queued = buffer.done = false;
  open.doneList.clear();
  std::uint64_t count = 0;
  while (::read(open.fd, &count, sizeof count) > 0) {
  }
  logLine("streamoff");
}

void freeBuffers(Open& open) {
  if (open.bytes) real().munmap(open.bytes, open.mappedLength);
  if (open.memory >= 0) real().close(open.memory);
  open.bytes = nullptr;
  open.memory = -1;
  open.buffers.clear();
}

void describe(const Open& open, const Buffer& buffer, v4l2_buffer& out) {
  const std::uint32_t index = static_cast<std::uint32_t>(&buffer - open.buffers.data());
  out.index = index;
  out.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  out.memory = V4L2_MEMORY_MMAP;
  out.length = static_cast<std::uint32_t>(open.bufferLength);
  out.m.offset = static_cast<std::uint32_t>(buffer.offset);
  out.bytesused = buffer.done || !buffer.queued ? buffer.bytesused : 0;
  out.field = V4L2_FIELD_NONE;
  out.flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
  if (buffer.mapped) out.flags |= V4L2_BUF_FLAG_MAPPED;
  if (buffer.queued) out.flags |= V4L2_BUF_FLAG_QUEUED;
  if (buffer.done) out.flags |= V4L2_BUF_FLAG_DONE;
  out.timestamp = buffer.timestamp;
  out.sequence = buffer.sequence;
}

int fail(int error) {
  errno = error;
  return -1;
}

void copyText(std::uint8_t* into, std::size_t size, const std::string& text) {
  std::memset(into, 0, size);
  std::memcpy(into, text.data(), std::min(size - 1, text.size()));
}

int control(Open& open, unsigned long request, void* argument) {
  std::unique_lock lock(openMutex);
  if (open.dead) return fail(ENODEV);
  const Config& c = config();
  if (request == VIDIOC_QUERYCAP) {
    auto* cap = static_cast<v4l2_capability*>(argument);
    std::memset(cap, 0, sizeof *cap);
    copyText(cap->driver, sizeof cap->driver, "uvcvideo");
    copyText(cap->card, sizeof cap->card, c.name);
    copyText(cap->bus_info, sizeof cap->bus_info, "usb-0000:00:14.0-1");
    cap->version = (6 << 16) | (1 << 8);
    cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING |
                        V4L2_CAP_EXT_PIX_FORMAT | V4L2_CAP_DEVICE_CAPS;
    cap->device_caps = open.node == Node::capture
                           ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT
                           : V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
    return 0;
  }
  if (open.node != Node::capture) return fail(ENOTTY);
  switch (request) {
    case VIDIOC_ENUM_FMT: {
      auto* desc = static_cast<v4l2_fmtdesc*>(argument);
      if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index >= c.formats.size())
        return fail(EINVAL);
      const std::uint32_t index = desc->index;
      std::memset(desc, 0, sizeof *desc);
      desc->index = index;
      desc->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      desc->pixelformat = c.formats[index];
      const bool jpeg = desc->pixelformat == V4L2_PIX_FMT_MJPEG;
      desc->flags = jpeg ? V4L2_FMT_FLAG_COMPRESSED : 0;
      copyText(desc->description, sizeof desc->description, jpeg ? "Motion-JPEG" : "YUYV 4:2:2");
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* size = static_cast<v4l2_frmsizeenum*>(argument);
      if (!offers(size->pixel_format) || size->index >= c.sizes.size()) return fail(EINVAL);
      size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      size->discrete = {c.sizes[size->index].width, c.sizes[size->index].height};
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* interval = static_cast<v4l2_frmivalenum*>(argument);
      const bool sized = std::any_of(c.sizes.begin(), c.sizes.end(), [&](Size s) {
        return s.width == interval->width && s.height == interval->height;
      });
      if (!offers(interval->pixel_format) || !sized) return fail(EINVAL);
      const auto list = rates(interval->pixel_format, {interval->width, interval->height});
      if (interval->index >= list.size()) return fail(EINVAL);
      interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
      interval->discrete = {1, list[interval->index]};
      return 0;
    }
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_G_FMT: {
      auto* format = static_cast<v4l2_format*>(argument);
      if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      if (request == VIDIOC_G_FMT) {
        v4l2_pix_format current{};
        current.pixelformat = open.fourcc;
        current.width = open.size.width;
        current.height = open.size.height;
        format->fmt.pix = settle(current);
        return 0;
      }
      const v4l2_pix_format settled = settle(format->fmt.pix);
      format->fmt.pix = settled;
      if (request == VIDIOC_TRY_FMT) return 0;
      if (c.refuse == "format") return fail(EBUSY);
      if (!open.buffers.empty()) return fail(EBUSY);
      open.fourcc = settled.pixelformat;
      open.size = {settled.width, settled.height};
      open.interval = fastestRate(open.fourcc, open.size);
      char line[96];
      std::snprintf(line, sizeof line, "format %s %ux%u",
                    open.fourcc == V4L2_PIX_FMT_MJPEG ? "mjpeg" : "yuyv", open.size.width,
                    open.size.height);
      logLine(line);
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto* parameters = static_cast<v4l2_streamparm*>(argument);
      if (parameters->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      if (request == VIDIOC_S_PARM) {
        const v4l2_fract asked = parameters->parm.capture.timeperframe;
        const double wanted = asked.numerator ? double(asked.denominator) / asked.numerator : 1e9;
        std::uint32_t best = 0;
        for (const std::uint32_t rate : rates(open.fourcc, open.size)) {
          if (best == 0 || std::fabs(rate - wanted) < std::fabs(best - wanted)) best = rate;
        }
        open.interval = best;
      }
      std::memset(&parameters->parm, 0, sizeof parameters->parm);
      parameters->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      parameters->parm.capture.timeperframe = {1, open.interval};
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* request = static_cast<v4l2_requestbuffers*>(argument);
      if (request->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      if (request->memory != V4L2_MEMORY_MMAP) return fail(EINVAL);
      if (open.streaming) return fail(EBUSY);
      if (c.refuse == "buffers" && request->count > 0) return fail(ENOMEM);
      freeBuffers(open);
      if (request->count == 0) return 0;
      if (open.fourcc == 0) {
        const v4l2_pix_format first = settle({});
        open.fourcc = first.pixelformat;
        open.size = {first.width, first.height};
        open.interval = fastestRate(open.fourcc, open.size);
      }
      const std::uint32_t count = std::clamp<std::uint32_t>(request->count, 2, 32);
      const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
      open.bufferLength = std::size_t{open.size.width} * open.size.height * 2;
      const std::size_t stride = (open.bufferLength + page - 1) / page * page;
      open.memory = ::memfd_create("v4l2-emu", MFD_CLOEXEC);
      open.mappedLength = stride * count;
      if (open.memory < 0 || ::ftruncate(open.memory, static_cast<off_t>(open.mappedLength)) < 0)
        return fail(ENOMEM);
      void* bytes = real().mmap(nullptr, open.mappedLength, PROT_READ | PROT_WRITE, MAP_SHARED,
                                open.memory, 0);
      if (bytes == MAP_FAILED) return fail(ENOMEM);
      open.bytes = static_cast<std::uint8_t*>(bytes);
      open.buffers.resize(count);
      for (std::uint32_t i = 0; i < count; ++i) open.buffers[i].offset = stride * i;
      request->count = count;
      request->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
      return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(argument);
      if (buffer->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer->memory != V4L2_MEMORY_MMAP)
        return fail(EINVAL);
      if (request == VIDIOC_DQBUF) {
        for (;;) {
          if (open.dead) return fail(ENODEV);
          if (!open.streaming) return fail(EINVAL);
          if (open.queueError) return fail(EIO);
          if (!open.doneList.empty()) break;
          if (open.nonblocking) return fail(EAGAIN);
          open.changed.wait(lock);
        }
        Buffer& done = open.buffers[open.doneList.front()];
        open.doneList.pop_front();
        std::uint64_t one = 0;
        [[maybe_unused]] const ssize_t taken = ::read(open.fd, &one, sizeof one);
        done.done = false;
        describe(open, done, *buffer);
        buffer->flags |= done.flags;
        logLine("frame " + std::to_string(done.sequence) + " " +
                std::to_string(std::int64_t{done.timestamp.tv_sec} * 1'000'000'000 +
                               std::int64_t{done.timestamp.tv_usec} * 1000) +
                " " + done.kind);
        return 0;
      }
      if (buffer->index >= open.buffers.size()) return fail(EINVAL);
      Buffer& slot = open.buffers[buffer->index];
      if (request == VIDIOC_QBUF) {
        if (slot.queued || slot.done) return fail(EINVAL);
        slot.queued = true;
        slot.bytesused = 0;
        if (open.disconnecting && open.streaming) completeFlagged(open, slot);
      }
      describe(open, slot, *buffer);
      return 0;
    }
    case VIDIOC_STREAMON: {
      if (*static_cast<int*>(argument) != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      if (open.buffers.empty()) return fail(EINVAL);
      if (open.streaming) return 0;
      if (c.refuse == "stream") return fail(ENOSPC);
      {
        std::lock_guard device(deviceMutex);
        if (firstStreamOn < 0) firstStreamOn = monotonicNs();
      }
      open.streaming = true;
      char line[96];
      std::snprintf(line, sizeof line, "streamon %s %ux%u %u",
                    open.fourcc == V4L2_PIX_FMT_MJPEG ? "mjpeg" : "yuyv", open.size.width,
                    open.size.height, open.interval);
      logLine(line);
      std::shared_ptr<Open> self = opens().at(open.fd);
      open.producer = std::thread([self] { produce(self); });
      return 0;
    }
    case VIDIOC_STREAMOFF: {
      if (*static_cast<int*>(argument) != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      streamOff(open, lock);
      return 0;
    }
    default:
      return fail(ENOTTY);
  }
}

// Readiness of an emulated file as the kernel's poll gives it.
short readiness(const Open& open) {
  if (open.dead) return POLLERR | POLLHUP | POLLPRI;
  if (!open.streaming || open.queueError) return POLLERR;
  if (!open.doneList.empty()) return POLLIN | POLLRDNORM;
  const bool owned = std::any_of(open.buffers.begin(), open.buffers.end(),
                                 [](const Buffer& b) { return b.queued || b.done; });
  return owned ? 0 : POLLERR;
}

int openDevice(const char* path, int flags) {
  const Node node = nodeOf(path);
  if (!isPresent()) return fail(ENOENT);
  if (node == Node::capture && config().refuse == "open") return fail(EACCES);
  const int fd =
      ::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
  if (fd < 0) return -1;
  auto open = std::make_shared<Open>();
  open->fd = fd;
  open->node = node;
  open->nonblocking = flags & O_NONBLOCK;
  {
    std::lock_guard lock(openMutex);
    opens()[fd] = open;
  }
  logLine(std::string("open ") + (node == Node::capture ? "capture" : "metadata"));
  return fd;
}

// Folders of ours: an empty folder stands in for one that does not exist.
std::mutex folderMutex;
std::map<int, std::string>& folderFds() {  // under folderMutex
  static auto* const table = new std::map<int, std::string>;
  return *table;
}
struct Listing {
  std::vector<Entry> entries;
  std::size_t next = 0;
  dirent entry{};
};
std::map<DIR*, Listing>& listings() {  // under folderMutex
  static auto* const table = new std::map<DIR*, Listing>;
  return *table;
}

int emptyFolder() {
  char name[] = "/tmp/v4l2-emu.XXXXXX";
  if (!::mkdtemp(name)) return -1;
  const int fd = real().openat(AT_FDCWD, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::rmdir(name);
  return fd;
}

int openPath(int dirfd, const char* path, int flags, mode_t mode) {
  if (config().enabled && path && path[0] == '/') {
    if (nodeOf(path) != Node::none) return openDevice(path, flags);
    if (auto entries = folderEntries(path); entries && isPresent()) {
      int fd = real().openat(dirfd, path, flags, mode);
      if (fd < 0 && errno == ENOENT) fd = emptyFolder();
      if (fd >= 0) {
        std::lock_guard lock(folderMutex);
        folderFds()[fd] = path;
      }
      return fd;
    }
  }
  return real().openat(dirfd, path, flags, mode);
}

mode_t modeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

void fakeStat(struct stat* st, Node node, bool link) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = link ? (S_IFLNK | 0777) : node == Node::none ? (S_IFDIR | 0755) : (S_IFCHR | 0660);
  st->st_nlink = 1;
  st->st_rdev = node == Node::none ? 0 : makedev(81, config().node + (node == Node::metadata));
  st->st_blksize = 4096;
}

// stat() of an emulated path; -2 when the path is not ours.
int statPath(const char* path, struct stat* st, bool follow) {
  if (!config().enabled || !path) return -2;
  const Node node = nodeOf(path);
  if (node != Node::none) {
    if (!isPresent()) return fail(ENOENT);
    fakeStat(st, node, !follow && isLink(path));
    return 0;
  }
  if (folderEntries(path) && isPresent()) {
    struct stat ignored {};
    if (real().stat(path, &ignored) == 0) return -2;
    fakeStat(st, Node::none, false);
    return 0;
  }
  return -2;
}

}  // namespace

// --- the interposed calls ---------------------------------------------------------------------

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openPath(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openPath(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openPath(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openPath(dirfd, path, flags, mode);
}

int __open_2(const char* path, int flags) {
  return openPath(AT_FDCWD, path, flags, 0);
}
int __open64_2(const char* path, int flags) {
  return openPath(AT_FDCWD, path, flags, 0);
}
int __openat_2(int dirfd, const char* path, int flags) {
  return openPath(dirfd, path, flags, 0);
}

int close(int fd) {
  if (std::shared_ptr<Open> open = openOf(fd)) {
    std::unique_lock lock(openMutex);
    streamOff(*open, lock);
    // A buffer still mapped outlives the file (as with the kernel), but a client that closes
    // without unmapping leaks it: the log says so.
    const auto left = std::count_if(clientMappings().begin(), clientMappings().end(),
                                    [&](const auto& m) { return m.second.open.lock() == open; });
    freeBuffers(*open);
    opens().erase(fd);
    logLine(left ? "close with " + std::to_string(left) + " buffers mapped" : "close");
  } else if (config().enabled) {
    std::lock_guard lock(folderMutex);
    folderFds().erase(fd);
  }
  return real().close(fd);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (std::shared_ptr<Open> open = openOf(fd)) return control(*open, request, argument);
  return real().ioctl(fd, request, argument);
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  if (std::shared_ptr<Open> open = openOf(fd)) {
    std::lock_guard lock(openMutex);
    if (open->dead) {
      errno = ENODEV;
      return MAP_FAILED;
    }
    for (Buffer& buffer : open->buffers) {
      if (buffer.offset != static_cast<std::size_t>(offset)) continue;
      if (!(flags & MAP_SHARED) || length > open->bufferLength || length == 0) break;
      void* mapped = real().mmap(address, length, protection, flags, open->memory, offset);
      if (mapped != MAP_FAILED) {
        buffer.mapped = true;
        clientMappings()[mapped] = {open, static_cast<std::size_t>(&buffer - open->buffers.data())};
      }
      return mapped;
    }
    errno = EINVAL;
    return MAP_FAILED;
  }
  return real().mmap(address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  return mmap(address, length, protection, flags, fd, offset);
}

int munmap(void* address, size_t length) {
  if (config().enabled) {
    std::lock_guard lock(openMutex);
    const auto it = clientMappings().find(address);
    if (it != clientMappings().end()) {
      if (std::shared_ptr<Open> open = it->second.open.lock()) {
        if (it->second.buffer < open->buffers.size())
          open->buffers[it->second.buffer].mapped = false;
      }
      clientMappings().erase(it);
    }
  }
  return real().munmap(address, length);
}

int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  bool ours = false;
  for (nfds_t i = 0; i < count && !ours; ++i) ours = openOf(fds[i].fd) != nullptr;
  if (!ours) return real().ppoll(fds, count, timeout, mask);
  const std::int64_t deadline =
      timeout ? monotonicNs() + timeout->tv_sec * 1'000'000'000LL + timeout->tv_nsec : -1;
  for (;;) {
    // The kernel's answer for our files; the real poll waits on their eventfds for a change.
    bool immediate = false;
    std::vector<short> answers(count, 0);
    for (nfds_t i = 0; i < count; ++i) {
      if (std::shared_ptr<Open> open = openOf(fds[i].fd)) {
        std::lock_guard lock(openMutex);
        answers[i] = static_cast<short>(readiness(*open) & (fds[i].events | POLLERR | POLLHUP));
        immediate = immediate || answers[i] != 0;
      }
    }
    timespec wait{};
    const timespec* limit = &wait;
    if (!immediate && deadline >= 0) {
      const std::int64_t left = std::max<std::int64_t>(0, deadline - monotonicNs());
      wait = {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    } else if (!immediate) {
      limit = nullptr;
    }
    const int result = real().ppoll(fds, count, limit, mask);
    if (result < 0) return result;
    int ready = 0;
    bool changed = false;
    for (nfds_t i = 0; i < count; ++i) {
      if (std::shared_ptr<Open> open = openOf(fds[i].fd)) {
        changed = changed || fds[i].revents != 0;
        std::lock_guard lock(openMutex);
        fds[i].revents = static_cast<short>(readiness(*open) & (fds[i].events | POLLERR | POLLHUP));
      }
      if (fds[i].revents != 0) ++ready;
    }
    if (ready > 0 || immediate || (!changed && result == 0)) return ready;
  }
}

int poll(pollfd* fds, nfds_t count, int timeout) {
  if (timeout < 0) return ppoll(fds, count, nullptr, nullptr);
  const timespec limit{timeout / 1000, (timeout % 1000) * 1'000'000L};
  return ppoll(fds, count, &limit, nullptr);
}

// What poll and ppoll become in a program built with _FORTIFY_SOURCE.
int __poll_chk(pollfd* fds, nfds_t count, int timeout, size_t) {
  return poll(fds, count, timeout);
}
int __ppoll_chk(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask, size_t) {
  return ppoll(fds, count, timeout, mask);
}

int stat(const char* path, struct stat* st) {
  const int result = statPath(path, st, true);
  return result != -2 ? result : real().stat(path, st);
}

int stat64(const char* path, struct stat64* st) {
  return stat(path, reinterpret_cast<struct stat*>(st));
}

int lstat(const char* path, struct stat* st) {
  const int result = statPath(path, st, false);
  return result != -2 ? result : real().lstat(path, st);
}

int lstat64(const char* path, struct stat64* st) {
  return lstat(path, reinterpret_cast<struct stat*>(st));
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  if (path[0] == '/') {
    const int result = statPath(path, st, !(flags & AT_SYMLINK_NOFOLLOW));
    if (result != -2) return result;
  }
  return real().fstatat(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  return fstatat(dirfd, path, reinterpret_cast<struct stat*>(st), flags);
}

char* realpath(const char* path, char* resolved) {
  const Node node = nodeOf(path);
  if (node != Node::none) {
    if (!isPresent()) {
      errno = ENOENT;
      return nullptr;
    }
    const std::string& target =
        node == Node::capture ? config().capturePath : config().metadataPath;
    if (!resolved) return ::strdup(target.c_str());
    std::snprintf(resolved, PATH_MAX, "%s", target.c_str());
    return resolved;
  }
  return real().realpath(path, resolved);
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
  if (nodeOf(path) != Node::none && isLink(path)) {
    if (!isPresent()) return fail(ENOENT);
    const std::string& target =
        nodeOf(path) == Node::capture ? config().capturePath : config().metadataPath;
    const std::string relative = "../.." + target.substr(std::string("/dev").size());
    const std::size_t length = std::min(size, relative.size());
    std::memcpy(buffer, relative.data(), length);
    return static_cast<ssize_t>(length);
  }
  return real().readlink(path, buffer, size);
}

DIR* fdopendir(int fd) {
  DIR* folder = real().fdopendir(fd);
  if (folder && config().enabled) {
    std::lock_guard lock(folderMutex);
    const auto it = folderFds().find(fd);
    if (it != folderFds().end()) {
      if (auto entries = folderEntries(it->second.c_str())) listings()[folder].entries = *entries;
      folderFds().erase(it);
    }
  }
  return folder;
}

dirent* readdir(DIR* folder) {
  if (config().enabled) {
    std::unique_lock lock(folderMutex);
    const auto it = listings().find(folder);
    if (it != listings().end()) {
      lock.unlock();
      if (dirent* entry = real().readdir(folder)) return entry;
      lock.lock();
      Listing& listing = it->second;
      if (listing.next >= listing.entries.size() || !isPresent()) return nullptr;
      const Entry& entry = listing.entries[listing.next++];
      listing.entry = {};
      listing.entry.d_ino = 1000 + listing.next;
      listing.entry.d_type = entry.type;
      std::snprintf(listing.entry.d_name, sizeof listing.entry.d_name, "%s", entry.name.c_str());
      return &listing.entry;
    }
  }
  return real().readdir(folder);
}

dirent64* readdir64(DIR* folder) {
  return reinterpret_cast<dirent64*>(readdir(folder));
}

int closedir(DIR* folder) {
  if (config().enabled) {
    std::lock_guard lock(folderMutex);
    listings().erase(folder);
  }
  return real().closedir(folder);
}

}  // extern "C"
