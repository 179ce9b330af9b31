// The shell's construction from the options and the command line, the
// textures it lets go at close, a day as the pages name it, and the
// desktop's opener.
#include "launcher_shell.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <span>
#include <string>
#include <thread>

#include "launcher/app/command_line.h"
#include "launcher/game_files/game_data.h"
#include "launcher/log.h"
#include "launcher/shell/ui_text.h"
#include "launcher/updates/leftovers.h"
#include "platform/local_time.h"
#include "platform/process.h"

namespace launcher {
namespace {

// --launcher_extraction_pace_ms=N slows the extraction down so that its
// progress can be watched: each chunk waits N milliseconds (at most 10 s).
int ExtractionPaceMs(std::span<const std::string> arguments) {
  const std::string value = ReadCommandLineValue(arguments, kExtractionPaceOption);
  if (value.empty() || value.size() > 5 ||
      value.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::min(std::stoi(value), 10000);
}

}  // namespace

// [SECTION] Construction

LauncherShell::LauncherShell(Options options, int language, std::vector<std::string> arguments)
    : options_(std::move(options)),
      texts_(TextsForLanguage(language)),
      language_(language),
      arguments_(std::move(arguments)) {
  program_folder_ = options_.options_file.parent_path();
  const std::string_view none[] = {"\x01"};
  const std::string command_line = JoinCommandLineTail(arguments_, none);
  first_run_ =
      !GameDataPresent(program_folder_, command_line) || HasArgument(arguments_, kFirstRunOption);
  if (!first_run_) {
    ReloadProfiles();
    profiles_loaded_ = true;
    LoadAchievements();
  }
  release_list_url_ = ReleaseListUrl(arguments_);
  update_settings_.ca_file = UpdateTrustFile(arguments_);
  updated_from_ = ReadCommandLineValue(arguments_, kUpdatedFromOption);
  CleanUpdateLeftovers(program_folder_);
  updater_ = std::make_unique<Update>(update_settings_);
  if (!first_run_ && options_.launcher_check_updates && !release_list_url_.empty())
    CheckForUpdatesNow();
  setup_page_.set_extraction_pace_ms(ExtractionPaceMs(arguments_));
  focus_first_item_ = true;
}

LauncherShell::~LauncherShell() = default;

void LauncherShell::ReleaseTextures() {
  for (UiTexture& icon : achievement_icons_) {
    ReleaseTexture(icon);
    icon = nullptr;
  }
  ReleaseTexture(title_texture_);
  title_texture_ = nullptr;
  ReleaseProfileTextures();
}

// [SECTION] Utilities

int64_t NowSeconds() {
  return static_cast<int64_t>(std::time(nullptr));
}

std::string LauncherShell::DayText(int64_t time_stamp) const {
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  std::tm day{};
  platform::LocalTime(now, today);
  const std::time_t stamp = static_cast<std::time_t>(time_stamp);
  platform::LocalTime(stamp, day);
  if (day.tm_year == today.tm_year && day.tm_yday == today.tm_yday) return texts_[348];
  const std::time_t yesterday_time = now - 86400;
  std::tm yesterday{};
  platform::LocalTime(yesterday_time, yesterday);
  if (day.tm_year == yesterday.tm_year && day.tm_yday == yesterday.tm_yday) return texts_[349];
  // FILETIME: 100 ns units since 1601.
  const uint64_t filetime = (static_cast<uint64_t>(time_stamp) + 11644473600ull) * 10000000ull;
  return FormatDate(filetime, language_);
}

namespace {

// The desktop's opener, waited for off the main thread.
void OpenWithDesktop(std::string target) {
  std::thread([target = std::move(target)] {
    platform::RunProcess("/usr/bin/xdg-open", {target}, {}, std::chrono::seconds(30));
  }).detach();
}

}  // namespace

void LauncherShell::OpenPathWithShell(const std::filesystem::path& path) {
  OpenWithDesktop(path.string());
}

void LauncherShell::OpenUrlWithShell(std::string_view url) {
  // Only web addresses: the opener would start a local program or document
  // for any other text.
  if (!url.starts_with("https://")) {
    LogLine("not opened (not an https address): %.*s", static_cast<int>(url.size()), url.data());
    return;
  }
  OpenWithDesktop(std::string(url));
}

}  // namespace launcher
