// The Updates page: the installed version, the last check and its result,
// the button that checks again or installs the newer release with the
// updater's progress under it, the check-on-start setting, and the release
// notes of the releases newer than this one.  The page keeps nothing
// between frames: it draws from the last check, the check task and the
// updater's status, which the shell holds, and tells the shell what the
// player asked for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/shell/page_shell.h"
#include "launcher/texts/texts.h"
#include "launcher/updates/releases.h"
#include "launcher/updates/updater.h"

namespace launcher {

// A release tag as shown: without a leading "v" or "V" unless that is all.
std::string ReleaseTagShown(std::string_view tag);

// When the releases were last checked (`stamp` in seconds since 1970, 0 for
// never): the local date in the language and the time, "%02d:%02d".
std::string LastCheckText(const LauncherTexts& texts, int language, int64_t stamp);

// The one-line state of the release check, as the Updates page's status card
// and the Play page's update card both name it: checking, a newer release,
// the check failed, up to date, or (never checked) the running version.
std::string UpdateStateTitle(const LauncherTexts& texts, bool checking, const UpdateCheck* check,
                             const Release* newer);

// What the page draws from.
struct UpdatesView {
  bool checking = false;               // a release check runs
  const UpdateCheck* check = nullptr;  // the last one, or null
  UpdateStatus status;                 // the updater's
};

// What the player asked for on the page this frame.
struct UpdatesRequest {
  enum Kind : int { kNone = 0, kCheckNow = 1, kInstall = 2 };
  int kind = kNone;
  const Release* release = nullptr;  // the one to install (in the view's check)
};

// Draws the page in `area`; the check-on-start setting is saved through the
// shell as it is changed.
UpdatesRequest UpdatesPage(PageShell& shell, const UpdatesView& view, const ImRect& area);

}  // namespace launcher
