// What an input monitor delivered, for tests: the buttons and keys as text, a main loop on a
// thread of its own to deliver them on, and environment variables set for one test.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/main_loop.h"
#include "platform/input/input_monitor.h"
#include "tests/support/x_test_server.h"

namespace otter::testing {

// "place 1, control 's'", "place none, '' repeat", ...
inline std::string describe(const platform::KeyPress& key) {
  std::ostringstream text;
  text << "place " << (key.position ? std::to_string(*key.position) : "none") << ",";
  if (key.modifiers.shift) text << " shift";
  if (key.modifiers.control) text << " control";
  if (key.modifiers.option) text << " option";
  if (key.modifiers.command) text << " command";
  text << " '" << key.characters << "'" << (key.repeat ? " repeat" : "");
  return text.str();
}

// What a monitor delivered, written on the loop thread and read on the test's.
class SeenInput {
 public:
  platform::InputEvents events() {
    return {.buttonPressed = [this](int button) { addButton("down " + std::to_string(button)); },
            .buttonReleased = [this](int button) { addButton("up " + std::to_string(button)); },
            .keyPressed =
                [this](const platform::KeyPress& key) {
                  const std::lock_guard lock(mutex_);
                  keys_.push_back(describe(key));
                }};
  }

  std::vector<std::string> buttons() const {
    const std::lock_guard lock(mutex_);
    return buttons_;
  }
  std::vector<std::string> keys() const {
    const std::lock_guard lock(mutex_);
    return keys_;
  }
  bool waitForButtons(std::size_t count) const {
    return eventually([&] { return buttons().size() >= count; }, std::chrono::seconds(5));
  }
  bool waitForKeys(std::size_t count) const {
    return eventually([&] { return keys().size() >= count; }, std::chrono::seconds(5));
  }

 private:
  void addButton(std::string button) {
    const std::lock_guard lock(mutex_);
    buttons_.push_back(std::move(button));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> buttons_;
  std::vector<std::string> keys_;
};

// A main loop running on a thread of its own while it lives.
class LoopThread {
 public:
  LoopThread() : thread_([this] { loop_.run(); }) {}
  ~LoopThread() {
    loop_.stop();
    thread_.join();
  }
  platform::MainLoop& loop() { return loop_; }

  // Runs `work` on the loop and waits for it; false when the loop did not get to it.
  template <typename Work>
  bool run(Work work) {
    std::promise<void> done;
    auto finished = done.get_future();
    loop_.post([&] {
      work();
      done.set_value();
    });
    return finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }

 private:
  platform::MainLoop loop_;
  std::thread thread_;
};

// Sets (or, with nothing, removes) an environment variable until it goes.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

}  // namespace otter::testing
