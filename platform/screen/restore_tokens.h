// The screen-cast portal's restore tokens, kept between runs so that the desktop's chooser only
// appears the first time a target is recorded. A token is good for one session: the portal hands
// out a new one with every start, which replaces the old.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace otter::platform {

class RestoreTokenStore {
 public:
  // Tokens live in `directory`, one file per target.
  explicit RestoreTokenStore(std::string directory);

  // $XDG_STATE_HOME/ottercap, or ~/.local/state/ottercap; nothing when neither is known.
  static std::optional<RestoreTokenStore> forUser();

  // The token kept for `target` (a name such as "monitor-1"), or nothing when there is none or
  // what is kept is not a token (a damaged file only means the chooser appears again).
  std::optional<std::string> load(std::string_view target) const;

  // Keeps `token` for `target`, replacing the file at once (a reader sees the old token or the
  // new one, never a part). False when it could not be written, or `token` is not one the portal
  // would accept back.
  bool save(std::string_view target, std::string_view token) const;

  // What a token may be: printable ASCII without spaces, at most 256 characters. The portals hand
  // out UUIDs.
  static bool plausible(std::string_view token);

 private:
  std::string pathFor(std::string_view target) const;

  std::string directory_;
};

}  // namespace otter::platform
