/*
 * Gathers what the launcher shows about the game's achievements: the list, what the player has
 * unlocked, and the title's picture. ReadAchievements settles which folder and unlock file apply,
 * and ReadAchievementFiles joins the two TOML files into one list with totals. When a list is
 * needed, WriteAchievementsListByGame runs the game to produce it, after which the readers can be
 * called again. Nothing is cached here, so each call reads the files anew.
 */
#include "launcher/profiles/achievements.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "launcher/game_files/game_data.h"
#include "launcher/game_files/user_data.h"
#include "launcher/log.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "profile_store/profile_store.h"
#include "profile_store/store_files.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

struct Language {
  int32_t number;
  std::string_view code;
};

// Both 0 and 1 give English. The array's size is part of its type, so a new language needs the 13
// raised as well.
constexpr std::array<Language, 13> kLanguages = {{
    {0, "en"},
    {1, "en"},
    {2, "ja"},
    {3, "de"},
    {4, "fr"},
    {5, "es"},
    {6, "it"},
    {7, "ko"},
    {8, "zh-Hant"},
    {9, "pt"},
    {10, "zh-Hans"},
    {11, "pl"},
    {12, "ru"},
}};

constexpr auto kListRunTime = std::chrono::seconds(30);
constexpr auto kStopGrace = std::chrono::seconds(5);

std::string ListName(uint32_t title_id) {
  return TitleIdText(title_id) + ".info.toml";
}

// An error while looking counts as absent, and nothing is thrown.
bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// The icon's file, when its name stays inside the list's folder.
std::optional<fs::path> IconPath(const fs::path& folder, std::string_view icon) {
  const fs::path base = folder.lexically_normal();
  const fs::path path = (folder / Utf8ToPath(icon)).lexically_normal();
  const fs::path relative = path.lexically_relative(base);
  // Compares the normalised names only. "icons/a.png" passes, while "../a.png" begins with ".."
  // and is refused, as is a name that comes down to the folder itself.
  if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
  return path;
}

}  // namespace

std::string_view LanguageCode(int32_t language) {
  for (const Language& l : kLanguages) {
    if (l.number == language) return l.code;
  }
  return "en";
}

// The folder beside the programs wins if it holds this game's list, then the one in the documents.
// With a list in neither, the first is returned, so callers get a path that may not exist.
fs::path AchievementsFolder(const fs::path& programs_folder) {
  const std::string list = ListName(kGameTitleId);
  const fs::path first = programs_folder / "userdata" / "achievements";
  if (Exists(first / list)) return first;
  const fs::path documents = platform::DocumentsFolder();
  if (!documents.empty()) {
    const fs::path second = documents / "tamba" / "achievements";
    if (Exists(second / list)) return second;
  }
  return first;
}

std::optional<AchievementList> ReadAchievements(const fs::path& programs_folder, int32_t language) {
  const fs::path folder = AchievementsFolder(programs_folder);
  fs::path unlocks = folder / (TitleIdText(kGameTitleId) + ".toml");
  // A profile tied to this installation keeps its own unlocks; without one, the unlock file next
  // to the list is used.
  if (const auto profile = ProfileForInstallation(UserDataFolder(programs_folder))) {
    unlocks = profile->folder / "achievements" / (TitleIdText(kGameTitleId) + ".toml");
  }
  return ReadAchievementFiles(folder, kGameTitleId, unlocks, language);
}

// Tries the wanted language, the list's default, English, and finally whichever string the table
// holds first. With "de" wanted, "ja" as default and only "fr" present, the French text is
// returned; the result is empty if there is no string at all.
std::string LocalizedText(std::string_view wanted, std::string_view fallback,
                          const toml::table& table, std::string_view key) {
  const toml::table* texts = table.get_as<toml::table>(key);
  if (texts == nullptr) return {};
  for (const std::string_view code : {wanted, fallback, std::string_view("en")}) {
    if (const auto* s = texts->get_as<std::string>(code)) return s->get();
  }
  for (const auto& [code, value] : *texts) {
    if (const auto* s = value.as_string()) return s->get();
  }
  return {};
}

// Fails only when the list cannot be read or has no achievements array. A missing unlock file just
// leaves everything locked.
std::optional<AchievementList> ReadAchievementFiles(const fs::path& folder, uint32_t title_id,
                                                    const fs::path& unlock_file, int32_t language) {
  const auto list = ReadTomlFile(folder / ListName(title_id), platform::kLargeTomlFileLimit);
  if (!list) return std::nullopt;
  const toml::array* entries = list->get_as<toml::array>("achievements");
  if (entries == nullptr) return std::nullopt;
  const std::string_view wanted = LanguageCode(language);
  const std::string fallback = ReadText(*list, "default_language", "en");

  const auto unlock_table = ReadTomlFile(unlock_file);
  const toml::table* unlocked =
      unlock_table ? unlock_table->get_as<toml::table>("unlocked") : nullptr;

  AchievementList result;
  for (const toml::node& node : *entries) {
    const toml::table* entry = node.as_table();
    // Entries that are not tables are left out of the list and the totals.
    if (entry == nullptr) continue;
    Achievement a;
    a.id = static_cast<uint32_t>(ReadInteger(*entry, "id", 0));
    a.gamerscore = static_cast<uint32_t>(ReadInteger(*entry, "gamerscore", 0));
    a.flags = static_cast<uint32_t>(ReadInteger(*entry, "flags", 0));
    a.label = LocalizedText(wanted, fallback, *entry, "label");
    a.description = LocalizedText(wanted, fallback, *entry, "description");
    a.unachieved_description = LocalizedText(wanted, fallback, *entry, "unachieved_description");
    if (unlocked != nullptr) {
      if (const toml::table* u = unlocked->get_as<toml::table>(std::to_string(a.id))) {
        const int64_t time = ReadInteger(*u, "filetime", 0);
        // Zero means locked, so an unlock recorded without a time is stored as 1 to keep it
        // counted.
        a.unlocked = time != 0 ? time : 1;
      }
    }
    if (const auto* icon = entry->get_as<std::string>("icon")) {
      // A refused or unreadable icon leaves the pixels unset, and the achievement still goes into
      // the list.
      if (const auto path = IconPath(folder, icon->get())) {
        if (std::optional<RgbaImage> image = LoadImageFile(*path)) {
          a.icon_pixels = std::move(image->pixels);
          a.icon_width = image->width;
          a.icon_height = image->height;
        }
      }
    }
    // Entries worth 10 and 20 with only the second unlocked give a total of 30, an unlocked count
    // of 1 and an unlocked score of 20.
    result.total_score += a.gamerscore;
    if (a.unlocked != 0) {
      ++result.unlocked_count;
      result.unlocked_score += a.gamerscore;
    }
    result.achievements.push_back(std::move(a));
  }
  return result;
}

std::optional<TitleImage> ReadTitleImage(const fs::path& programs_folder,
                                         const fs::path& game_data_root) {
  TitleImage title;
  const fs::path game_data = FindGameDataRoot(programs_folder, game_data_root);
  // The game data's own thumbnail comes first; title.png is read only when that gave no bytes.
  if (!game_data.empty()) title.bytes = ReadPackageThumbnail(game_data / "nxeart");
  if (title.bytes.empty()) {
    const fs::path png =
        AchievementsFolder(programs_folder) / TitleIdText(kGameTitleId) / "title.png";
    // The result can be ignored because DecodeImage decides below whether there is a picture. The
    // limit is 64 MiB.
    platform::ReadFile(png, title.bytes, uint64_t{64} << 20);
  }
  std::optional<RgbaImage> image = DecodeImage(title.bytes);
  if (!image) return std::nullopt;
  title.image = std::move(*image);
  return title;
}

// Blocks the caller while the game runs, for up to 30 seconds and a further 5 after a forced stop.
// False means only that the game could not be started; a run that was stopped still returns true,
// so the caller has to read the list to know what came of it.
bool WriteAchievementsListByGame(const fs::path& programs_folder) {
  const fs::path program = programs_folder / platform::ProgramFileName("corvane");
  platform::ProcessOptions options;
  options.working_folder = programs_folder;
  platform::StartResult start =
      platform::StartProcess(program, {"--achievements_cache_only=true"}, options);
  if (!start.ok) {
    LogLine("achievements: the game could not be started to write their list (%lu)",
            static_cast<unsigned long>(start.error));
    return false;
  }
  LogLine("achievements: the game writes their list (process %lu)",
          static_cast<unsigned long>(start.process.id));
  const platform::WaitResult wait = platform::WaitForProcess(start.process, kListRunTime);
  if (wait.status == platform::WaitStatus::kExited) {
    LogLine("achievements: the list written");
  } else {
    LogLine("achievements: the game did not finish in %lld s: stopped",
            static_cast<long long>(kListRunTime.count()));
    platform::KillProcess(start.process);
    // Waits again after the kill, so that the process has time to be gone before the caller goes
    // on to the files.
    platform::WaitForProcess(start.process, kStopGrace);
  }
  return true;
}

}  // namespace launcher
