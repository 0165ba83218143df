// The desktop's screen-cast portal (org.freedesktop.portal.ScreenCast on the session bus): a
// session whose source the user picks in the desktop's chooser, or that a restore token names
// again without asking, and the PipeWire remote its stream is read from. The only way a Wayland
// client may see the screen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace otter::platform {

enum class ScreenCastSourceType {
  monitor,  // a whole output
  window,   // one window, kept alone and followed by the compositor
};

struct ScreenCastRequest {
  ScreenCastSourceType type = ScreenCastSourceType::monitor;
  // The token the last session on this target handed out; asks the desktop to skip the chooser.
  std::optional<std::string> restoreToken;
};

// What the portal says of the stream it started, sizes in the desktop's logical units.
struct ScreenCastStreamInfo {
  std::uint32_t nodeId = 0;
  std::optional<int> x, y;
  std::optional<int> width, height;
};

struct ScreenCastFailure {
  enum class Kind {
    unavailable,  // no session bus, no portal, or a portal without screen casts
    refused,      // the user cancelled the chooser, or the desktop refused
    unsupported,  // the portal cannot cast this kind of source
  };
  Kind kind = Kind::unavailable;
  std::string description;
};

class ScreenCastSession {
 public:
  // Creates a session, selects a source of the requested type (the cursor as metadata where the
  // portal offers it, else hidden where it allows; kept until revoked) and starts it: the desktop's
  // chooser may wait for the user.
  static std::variant<std::unique_ptr<ScreenCastSession>, ScreenCastFailure> open(
      const ScreenCastRequest& request);

  virtual ~ScreenCastSession() = default;

  virtual const ScreenCastStreamInfo& stream() const = 0;
  // The token that brings this source back next time (each token is good for one session).
  virtual const std::optional<std::string>& restoreToken() const = 0;
  // Whether the stream's buffers report the pointer (place, hot spot, shape) beside the picture.
  virtual bool cursorMetadata() const = 0;
  // A new connection to the PipeWire remote the stream is on, for pw_context_connect_fd; the
  // caller owns it. On failure, why.
  virtual std::variant<int, std::string> openPipeWireRemote() = 0;
  // `closed` runs once, on the session's own thread, when the desktop ends the session (the user
  // stopped sharing, the window closed). Set it before anything can end the session.
  virtual void onClosed(std::function<void()> closed) = 0;
};

}  // namespace otter::platform
