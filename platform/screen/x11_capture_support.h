// Pieces the X11 capture stream, its window compositor and the shareable content share: owners
// of XCB replies, connections and server-side resources, and rectangle arithmetic.
#pragma once

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/core/file_descriptor.h"
#include "platform/screen/capture_stream.h"

namespace otter::platform::x11 {

using platform::FileDescriptor;

struct FreeWithFree {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XReply = std::unique_ptr<T, FreeWithFree>;

// Takes a reply, dropping the error a failed request leaves instead (so that it does not wait
// among the events).
template <typename T, typename Cookie, typename ReplyFn>
XReply<T> take(xcb_connection_t* connection, ReplyFn replyFn, Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  XReply<T> reply(replyFn(connection, cookie, &error));
  std::free(error);
  return reply;
}

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, Disconnect>;

// A server-side resource of the connection, destroyed with `Destroy` when released. The
// connection must outlive it.
template <auto Destroy>
class XResource {
 public:
  XResource() = default;
  XResource(xcb_connection_t* connection, std::uint32_t id) : connection_(connection), id_(id) {}
  XResource(XResource&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)), id_(std::exchange(other.id_, 0)) {}
  XResource& operator=(XResource&& other) noexcept {
    if (this != &other) {
      reset();
      connection_ = std::exchange(other.connection_, nullptr);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~XResource() { reset(); }

  std::uint32_t id() const { return id_; }
  explicit operator bool() const { return id_ != 0; }

  void reset() {
    if (connection_ && id_) Destroy(connection_, id_);
    connection_ = nullptr;
    id_ = 0;
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t id_ = 0;
};

// Waits until the server has handled every request sent so far.
inline void roundTrip(xcb_connection_t* connection) {
  XReply<xcb_get_input_focus_reply_t>(
      xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace otter::platform::x11
