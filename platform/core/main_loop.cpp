#include "platform/core/main_loop.h"

#include "platform/core/file_descriptor.h"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace otter::platform {

namespace {

using UniqueFd = FileDescriptor;

UniqueFd checkedFd(int fd, const char* what) {
  if (fd < 0) throw std::system_error(errno, std::generic_category(), what);
  return UniqueFd(fd);
}

// Keys in epoll's event data. Timers and input watches take ids from one counter above these.
constexpr std::uint64_t kWakeKey = 0;
constexpr std::uint64_t kSignalKey = 1;
constexpr std::uint64_t kFirstId = 16;

constexpr std::size_t kInputChunkSize = 64 * 1024;

}  // namespace

void blockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ignoreBrokenPipe() {
  ::signal(SIGPIPE, SIG_IGN);
}

struct MainLoop::Impl {
  struct Timer {
    UniqueFd fd;
    std::shared_ptr<std::function<void()>> tick;
  };
  struct Input {
    std::uint64_t id;
    int fd;
    bool polled;  // false: the fd cannot be polled (a regular file, /dev/null) and is read eagerly
    std::shared_ptr<InputHandler> handler;
  };

  UniqueFd epoll = checkedFd(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1");
  UniqueFd wake = checkedFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd");
  std::atomic<bool> stopRequested{false};
  std::atomic<std::thread::id> loopThread{};
  std::vector<char> inputBuffer = std::vector<char>(kInputChunkSize);

  std::mutex mutex;  // guards everything below
  std::uint64_t nextId = kFirstId;
  std::map<std::uint64_t, Timer> timers;
  UniqueFd signalFd;
  sigset_t signalMask{};
  std::map<int, std::shared_ptr<std::function<void()>>> signalHandlers;
  std::optional<Input> input;
  std::deque<std::function<void()>> posted;

  Impl() {
    sigemptyset(&signalMask);
    addToEpoll(wake.get(), kWakeKey);
  }

  void addToEpoll(int fd, std::uint64_t key) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0)
      throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  }

  void wakeLoop() {
    const std::uint64_t one = 1;
    // A full counter (never in practice) still leaves the loop woken.
    [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
  }

  void enqueue(std::function<void()> work) {
    {
      std::lock_guard lock(mutex);
      posted.push_back(std::move(work));
    }
    wakeLoop();
  }

  void runPosted() {
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(wake.get(), &count, sizeof count);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(posted);
    }
    // Work posted by this batch waits for the next round, after the other ready sources.
    for (auto& work : batch) {
      if (stopRequested.load()) {
        // Keep what was not run, in order, ahead of newer work.
        std::lock_guard lock(mutex);
        for (auto it = batch.rbegin(); it != batch.rend() && *it; ++it)
          posted.push_front(std::move(*it));
        wakeLoop();
        return;
      }
      auto current = std::move(work);
      work = nullptr;
      current();
    }
  }

  void runSignals() {
    while (!stopRequested.load()) {
      signalfd_siginfo info{};
      std::shared_ptr<std::function<void()>> handler;
      {
        std::lock_guard lock(mutex);
        if (!signalFd) return;
        const ssize_t n = ::read(signalFd.get(), &info, sizeof info);
        if (n != static_cast<ssize_t>(sizeof info)) return;  // drained (EAGAIN)
        auto it = signalHandlers.find(static_cast<int>(info.ssi_signo));
        if (it != signalHandlers.end()) handler = it->second;
      }
      if (handler) (*handler)();
    }
  }

  void runTimer(std::uint64_t id) {
    std::shared_ptr<std::function<void()>> tick;
    {
      std::lock_guard lock(mutex);
      auto it = timers.find(id);
      if (it == timers.end()) return;  // cancelled after the kernel reported it
      std::uint64_t expirations;
      if (::read(it->second.fd.get(), &expirations, sizeof expirations) !=
          static_cast<ssize_t>(sizeof expirations))
        return;
      tick = it->second.tick;
    }
    (*tick)();
  }

  // Removes the watch `id` if it is still the current one; true when it was.
  bool removeInput(std::uint64_t id) {
    std::lock_guard lock(mutex);
    if (!input || input->id != id) return false;
    if (input->polled) ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, input->fd, nullptr);
    input.reset();
    return true;
  }

  void readInput(std::uint64_t id) {
    int fd;
    bool polled;
    std::shared_ptr<InputHandler> handler;
    {
      std::lock_guard lock(mutex);
      if (!input || input->id != id) return;
      fd = input->fd;
      polled = input->polled;
      handler = input->handler;
    }
    ssize_t n;
    do {
      n = ::read(fd, inputBuffer.data(), inputBuffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // nothing after all
    if (n <= 0) {
      // End of input, or an input that can no longer be read: the same to the handler.
      if (removeInput(id)) (*handler)({});
      return;
    }
    (*handler)(std::string_view(inputBuffer.data(), static_cast<std::size_t>(n)));
    if (!polled) {
      std::lock_guard lock(mutex);
      if (input && input->id == id) posted.push_back([this, id] { readInput(id); });
      wakeLoop();
    }
  }

  void dispatch(std::uint64_t key) {
    if (key == kWakeKey) return runPosted();
    if (key == kSignalKey) return runSignals();
    bool isInput;
    {
      std::lock_guard lock(mutex);
      isInput = input && input->id == key;
    }
    if (isInput) return readInput(key);
    runTimer(key);
  }
};

MainLoop::MainLoop() : impl_(std::make_unique<Impl>()) {}

MainLoop::~MainLoop() = default;

MainLoop::TimerId MainLoop::addRepeatingTimer(std::chrono::nanoseconds interval,
                                              std::function<void()> tick) {
  const auto ns = std::max<std::int64_t>(interval.count(), 1);
  itimerspec period{};
  period.it_interval.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  period.it_interval.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  period.it_value = period.it_interval;

  UniqueFd fd =
      checkedFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC), "timerfd_create");
  std::lock_guard lock(impl_->mutex);
  const TimerId id = impl_->nextId++;
  impl_->addToEpoll(fd.get(), id);
  if (::timerfd_settime(fd.get(), 0, &period, nullptr) != 0) {
    const int error = errno;
    ::epoll_ctl(impl_->epoll.get(), EPOLL_CTL_DEL, fd.get(), nullptr);
    throw std::system_error(error, std::generic_category(), "timerfd_settime");
  }
  impl_->timers.emplace(
      id, Impl::Timer{std::move(fd), std::make_shared<std::function<void()>>(std::move(tick))});
  return id;
}

void MainLoop::cancelTimer(TimerId id) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->timers.find(id);
  if (it == impl_->timers.end()) return;
  ::epoll_ctl(impl_->epoll.get(), EPOLL_CTL_DEL, it->second.fd.get(), nullptr);
  impl_->timers.erase(it);
}

void MainLoop::addSignalHandler(int signo, std::function<void()> handler) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signo);
  ::pthread_sigmask(SIG_BLOCK, &one, nullptr);

  std::lock_guard lock(impl_->mutex);
  sigaddset(&impl_->signalMask, signo);
  if (impl_->signalFd) {
    if (::signalfd(impl_->signalFd.get(), &impl_->signalMask, 0) < 0)
      throw std::system_error(errno, std::generic_category(), "signalfd");
  } else {
    UniqueFd fd =
        checkedFd(::signalfd(-1, &impl_->signalMask, SFD_NONBLOCK | SFD_CLOEXEC), "signalfd");
    impl_->addToEpoll(fd.get(), kSignalKey);
    impl_->signalFd = std::move(fd);
  }
  impl_->signalHandlers[signo] = std::make_shared<std::function<void()>>(std::move(handler));
}

void MainLoop::watchInput(int fd, InputHandler handler) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->input && impl_->input->polled)
    ::epoll_ctl(impl_->epoll.get(), EPOLL_CTL_DEL, impl_->input->fd, nullptr);
  impl_->input.reset();

  const std::uint64_t id = impl_->nextId++;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = id;
  bool polled = true;
  if (::epoll_ctl(impl_->epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
    // Regular files and some devices cannot be polled; they are always ready, so read them
    // chunk by chunk from posted work instead.
    if (errno != EPERM) throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    polled = false;
  }
  impl_->input = Impl::Input{id, fd, polled, std::make_shared<InputHandler>(std::move(handler))};
  if (!polled) {
    impl_->posted.push_back([impl = impl_.get(), id] { impl->readInput(id); });
    impl_->wakeLoop();
  }
}

void MainLoop::post(std::function<void()> work) {
  impl_->enqueue(std::move(work));
}

void MainLoop::run() {
  impl_->loopThread.store(std::this_thread::get_id());
  constexpr int kMaxEvents = 32;
  epoll_event events[kMaxEvents];
  while (!impl_->stopRequested.load()) {
    const int n = ::epoll_wait(impl_->epoll.get(), events, kMaxEvents, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // only a broken epoll fd gets here
    }
    for (int i = 0; i < n && !impl_->stopRequested.load(); ++i) impl_->dispatch(events[i].data.u64);
  }
  impl_->stopRequested.store(false);
  impl_->loopThread.store(std::thread::id{});
}

void MainLoop::stop() {
  impl_->stopRequested.store(true);
  impl_->wakeLoop();
}

bool MainLoop::isLoopThread() const {
  return impl_->loopThread.load() == std::this_thread::get_id();
}

}  // namespace otter::platform
