// The desktop's own file and folder chooser.
//   Linux -> the XDG desktop portal (org.freedesktop.portal.FileChooser) on
//            the session bus that DBUS_SESSION_BUS_ADDRESS names; no bus is
//            started for it.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

namespace platform {

struct ChooserRequest {
  std::string title;               // the chooser window's title
  bool folder = false;             // a folder rather than a file
  std::string filter_name;         // e.g. "Disc images"; empty: every file
  std::string filter_pattern;      // e.g. "*.iso"
  std::filesystem::path start_in;  // the folder it opens in; empty: its own choice
};

enum class ChooserOutcome {
  kNoChooser,  // none answered: no session bus, no portal, or it refused the request
  kChosen,
  kCancelled,
};

struct ChooserAnswer {
  ChooserOutcome outcome = ChooserOutcome::kNoChooser;
  std::filesystem::path path;  // when chosen: a local path
  std::string problem;         // when no chooser answered: why
};

// Shows the chooser and waits for the player's answer; for a thread of its
// own.  `stop`, when set, ends the wait early (the launcher is closing), as
// a cancel.
ChooserAnswer ChooseWithDesktop(const ChooserRequest& request, const std::atomic<bool>* stop);

// The path of a "file://" URI with its %-escapes decoded; empty for any
// other URI.
std::filesystem::path PathOfFileUri(std::string_view uri);

}  // namespace platform
