/*
 * Chooses the folders and profile a start uses, keeps tamba.toml supplied with the settings it
 * lacks, and decides from default.xex whether the game may start. Failures travel as values:
 * FindGameData fills the caller's StartupResult, EnsureConfigFile returns a result that
 * ReportConfigFile later tells the user about, and CheckGameFiles speaks through the dialogs it is
 * handed. SetupDataRoots and UseLauncherProfile work with the runtime's cvars, where a root that
 * is already set wins. UseLauncherProfile needs the final user data folder, so it has to run after
 * SetupDataRoots.
 */
#include "startup/startup.h"

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "corvane/expected_xex.h"
#include "duv/cvar.h"
#include "duv/duv_app.h"
#include "duv/file_probe.h"
#include "duv/filesystem.h"
#include "duv/logging.h"
#include "duv/message_box.h"
#include "duv/runtime_options.h"
#include "platform/crc32.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/text_encoding.h"
#include "platform/toml_file.h"
#include "profile_store/profile_store.h"

#ifndef TAMBA_SOURCE_ASSETS_DIR
#define TAMBA_SOURCE_ASSETS_DIR ""
#endif

namespace tamba {
namespace {

using duv::FileProbe;

StartupResult FileError(std::string_view what, const std::filesystem::path& path,
                        const std::error_code& error) {
  return {false, fmt::format("{} {}: {}", what, duv::path_to_utf8(path), error.message())};
}

// Whether `path` exists; a failure other than "not there" goes to `result`.
bool Exists(const std::filesystem::path& path, StartupResult& result) {
  FileProbe probe = duv::ProbeFile(path);
  if (probe.kind == FileProbe::kError) {
    // The first failure is kept, so its message names the path that went wrong first.
    if (result.ok) result = FileError("Cannot read", path, probe.error);
    return false;
  }
  // Anything that is there counts, even a folder named default.xex; CheckGameFiles is the one that
  // insists on a file.
  return probe.kind != FileProbe::kMissing;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

GameDataSearch DefaultGameDataSearch() {
  return {platform::ExecutableFolder(), std::filesystem::path(TAMBA_SOURCE_ASSETS_DIR)};
}

// Each step that fails falls back to a weaker form of the path instead of reporting an error, so a
// key always comes back. Keys are for comparing only: the changed case may not name the folder on
// a case-sensitive file system.
std::string FolderComparisonKey(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  if (error) absolute = folder;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
  if (error) canonical = absolute.lexically_normal();
  std::string key = duv::path_to_utf8(canonical);
  // Lower-casing goes by code point, as working on single UTF-8 bytes would damage letters outside
  // ASCII.
  if (std::optional<std::u32string> wide = platform::Utf8ToUtf32(key)) {
    for (char32_t& c : *wide) {
      if (c == U'\\') c = U'/';
      c = static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
    }
    key = platform::Utf32ToUtf8(*wide).value_or(key);
  } else {
    // Text that does not decode keeps its case; only the slashes are made alike.
    std::replace(key.begin(), key.end(), '\\', '/');
  }
  // The closing slash makes a prefix test stop at a folder's end: "c:/src/tamba/" is no prefix of
  // "c:/src/tamba2/bin/", while "c:/src/tamba" would be.
  if (key.empty() || key.back() != '/') key.push_back('/');
  return key;
}

std::filesystem::path FindGameData(const GameDataSearch& search, StartupResult& result) {
  const std::filesystem::path beside = search.executable_folder / "assets";
  if (Exists(beside / "default.xex", result)) return beside;
  // A folder that cannot be read ends the search, so the caller sees this error rather than data
  // quietly taken from the source tree.
  if (!result.ok) return beside;
  if (!search.source_assets.empty()) {
    const std::string root = FolderComparisonKey(search.source_assets.parent_path());
    const std::string program = FolderComparisonKey(search.executable_folder);
    // A root key of "/" alone would be a prefix of any absolute POSIX path, so at least two
    // characters are asked for. The file is probed last, only for a program inside the tree.
    if (root.size() >= 2 && program.starts_with(root) &&
        Exists(search.source_assets / "default.xex", result)) {
      return search.source_assets;
    }
  }
  return beside;
}

void SetupDataRoots(const std::filesystem::path& executable_folder,
                    std::filesystem::path& user_data, std::filesystem::path& cache) {
  // A user data root set by the player leaves both paths alone, the cache included.
  if (!duv::cvar::FLAGS_user_data_root_storage_().empty()) return;
  const std::filesystem::path candidate = executable_folder / "userdata";
  std::error_code ignored;
  // An error here needs no handling: if the folder is not there, opening the test file below fails
  // too.
  std::filesystem::create_directories(candidate, ignored);
  const std::filesystem::path probe = candidate / ".write_test";
  {
    // Writing is tried for real, since a folder that exists may still refuse new files. The paths
    // are changed only after this has worked.
    std::ofstream file(probe, std::ios::binary | std::ios::trunc);
    if (!file) return;
  }
  // The block above has closed the stream by now; Windows would not remove a file that is still
  // open.
  std::filesystem::remove(probe, ignored);
  user_data = candidate;
  if (duv::cvar::FLAGS_cache_root_storage_().empty()) cache = candidate / "cache";
}

void UseLauncherProfile(const std::filesystem::path& user_data) {
  // This refers to the cvar's own storage, so the assignment below changes the setting itself.
  std::string& profile_root = duv::cvar::FLAGS_profile_root_storage_();
  if (!profile_root.empty()) return;
  std::optional<launcher::InstallationProfile> profile =
      launcher::ProfileForInstallation(user_data);
  if (!profile) return;
  profile_root = duv::path_to_utf8(profile->folder);
  std::string& profile_name = duv::cvar::FLAGS_profile_name_storage_();
  // A name the player has set is kept, even though the folder now comes from the profile.
  if (profile_name.empty()) profile_name = profile->name;
}

// Walks the template line by line, with `pending` holding the comment lines directly above the
// next setting. With "# Volume", "volume = 5", a blank line, "# Size" and "size = 2" as template
// and a file that has volume, the result is "# Size" and "size = 2". The template must hold
// top-level settings only, because a table header is passed over like any line without "=".
std::string MissingConfigText(const toml::table& existing, std::string_view config_template) {
  std::string pending;
  std::string append;
  size_t at = 0;
  while (at < config_template.size()) {
    size_t end = config_template.find('\n', at);
    // A last line without a line feed still counts; `at` then lands past the end and the loop
    // stops.
    if (end == std::string_view::npos) end = config_template.size();
    std::string_view line = config_template.substr(at, end - at);
    at = end + 1;
    if (line.empty()) {
      pending.clear();
    } else if (line.front() == '#') {
      pending.append(line).push_back('\n');
    } else if (size_t equals = line.find('='); equals == std::string_view::npos) {
      pending.clear();
    } else {
      // Only blanks after the key are cut off, so a template key has to be bare and start its
      // line.
      std::string_view key = line.substr(0, equals);
      while (!key.empty() && IsBlank(key.back()))
        key.remove_suffix(1);
      // Keys as TOML reads them: quoted or bare, after a byte-order mark,
      // at the top level only.
      if (!existing.contains(key)) {
        append += pending;
        append.append(line).push_back('\n');
      }
      pending.clear();
    }
  }
  return append;
}

ConfigFileResult EnsureConfigFile(const std::filesystem::path& path,
                                  std::string_view config_template) {
  ConfigFileResult result;
  const std::string path_text = duv::path_to_utf8(path);
  const auto fail = [&](std::string message) {
    result.ok = false;
    result.message = std::move(message);
    return result;
  };
  StartupResult probe;
  const bool exists = Exists(path, probe);
  if (!probe.ok) return fail(probe.message);
  if (!exists) {
    std::ofstream file(path, std::ios::binary);
    file.write(config_template.data(), static_cast<std::streamsize>(config_template.size()));
    // Closing before the check flushes the buffered text, so a full disk shows up as a failure
    // here.
    file.close();
    if (!file) return fail(fmt::format("Cannot write {}", path_text));
    return result;
  }
  // Only a regular file of a settings file's size is read: a folder, a
  // device or a FIFO in its place is reported, never read from.
  std::string existing;
  if (const platform::FileResult read =
          platform::ReadTextFile(path, existing, platform::kSmallTomlFileLimit);
      !read.ok) {
    return fail(fmt::format("Cannot read {}: {}", path_text, read.reason));
  }
  // A file the game cannot read as TOML stays as it is: adding settings to
  // it would not make it readable, and the player's text is kept for them
  // to mend.
  const platform::TomlDocument doc = platform::ParseToml(existing, path_text);
  if (doc.state != platform::TomlDocument::kRead) {
    result.ok = false;
    result.unreadable = true;
    result.message = doc.message;
    return result;
  }
  std::string append = MissingConfigText(doc.table, config_template);
  if (append.empty()) return result;

  // Missing settings go in at the top level: before the first [table].
  std::vector<size_t> line_starts = {0};
  for (size_t i = 0; i < existing.size(); ++i)
    if (existing[i] == '\n' && i + 1 < existing.size()) line_starts.push_back(i + 1);
  // The result is used as an index into line_starts; one at or past its size means there is no
  // table to stay in front of. For "a = 1\n[t]\n" the starts are 0 and 6, so with the table at
  // index 1 the new text goes in at offset 6.
  const size_t first_table =
      platform::FirstTableLine(doc.table, existing.empty() ? 0 : line_starts.size());
  std::string text;
  if (first_table < line_starts.size() && !existing.empty()) {
    const size_t at = line_starts[first_table];
    text = existing.substr(0, at);
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += append;
    text += existing.substr(at);
  } else {
    text = existing;
    // Without this line feed the first added line would run on from the file's last one.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += append;
  }
  // Replaced whole: a write cut short never leaves half a file.
  if (const platform::FileResult written = platform::ReplaceFileAtomically(path, text);
      !written.ok) {
    return fail(fmt::format("Cannot write {}", path_text));
  }
  return result;
}

void ReportConfigFile(const ConfigFileResult& result) {
  if (result.ok) return;
  spdlog::logger* log = duv::CoreLog();
  // Only text that fails to parse sets `unreadable`. Other failures reach the log alone, without a
  // box to hold up the start.
  if (!result.unreadable) {
    // A program folder the game may not write to keeps the runtime's defaults.
    if (log) log->warn("[startup] {}", result.message);
    return;
  }
  if (log) {
    log->warn(
        "[startup] tamba.toml cannot be read, so the default settings are used; the file "
        "is left as it is: {}",
        result.message);
  }
  duv::ShowSimpleMessageBox(
      duv::MessageBoxKind::kWarning,
      fmt::format("The settings file tamba.toml cannot be read, so the game starts with its "
                  "default settings.\n\nThe file is left as it is: mend it, or delete it to "
                  "get a new one.\n\n{}",
                  result.message));
}

std::optional<uint32_t> ExpectedExecutableCrc32() {
#ifdef CORVANE_DEFAULT_XEX_CRC32
  return static_cast<uint32_t>(CORVANE_DEFAULT_XEX_CRC32);
#else
  return std::nullopt;
#endif
}

bool CheckGameFiles(const std::filesystem::path& game_data, const StartupDialogs& dialogs,
                    std::optional<uint32_t> expected_crc32) {
  spdlog::logger* log = duv::CoreLog();
  const std::filesystem::path path = game_data / "default.xex";
  const std::string path_text = duv::path_to_utf8(path);
  FileProbe probe = duv::ProbeFile(path);
  std::vector<uint8_t> bytes;
  platform::FileResult read;
  // `read` has a meaning only when the probe found a file, which is why the test below looks at
  // read.ok together with kFile.
  if (probe.kind == FileProbe::kFile) read = platform::ReadFile(path, bytes);
  if (probe.kind == FileProbe::kError || (probe.kind == FileProbe::kFile && !read.ok)) {
    // There but unreadable: say why rather than claim the files are missing.
    std::string reason = probe.kind == FileProbe::kError
                             ? fmt::format("{}: {}", path_text, probe.error.message())
                             : read.message;
    if (log) log->error("[startup] Game files cannot be read: {}", reason);
    dialogs.error(kGameTitle, fmt::format("Game files cannot be read.\n\n{}", reason));
    return false;
  }
  // Besides a missing file, this catches a folder or other non-file under that name.
  if (probe.kind != FileProbe::kFile) {
    if (log) log->error("[startup] Game files not found: {} does not exist", path_text);
    dialogs.error(kGameTitle,
                  fmt::format("Game files not found.\n\nCopy the files of your {} (Xbox 360) disc "
                              "into:\n{}\n\nso that this file exists:\n{}",
                              kGameTitle, duv::path_to_utf8(game_data), path_text));
    return false;
  }
  const uint32_t crc = platform::Crc32(bytes);
  // An empty file is never the game, whatever checksum the build expects.
  if (!bytes.empty() && crc == expected_crc32) {
    if (log) log->info("[startup] {}: CRC32 {:08X} (expected version)", path_text, crc);
    return true;
  }
  if (!bytes.empty() && !expected_crc32) {
    if (log) {
      log->info("[startup] {}: CRC32 {:08X} (version unknown: this build expects no checksum)",
                path_text, crc);
    }
    return true;
  }
  // Reached by a wrong checksum or an empty file. The empty file can get here without an expected
  // checksum, hence "unknown".
  const std::string expected_text =
      expected_crc32 ? fmt::format("{:08X}", *expected_crc32) : std::string("unknown");
  if (log) {
    log->warn("[startup] {}: CRC32 {:08X}, expected {}: a different version of the game", path_text,
              crc, expected_text);
  }
  return dialogs.ask_yes_no(
      kGameTitle, fmt::format("default.xex is not the version this build was recompiled from "
                              "(CRC32 {:08X}, expected {}).\nThe game will most likely "
                              "crash.\n\nStart anyway?",
                              crc, expected_text));
}

}  // namespace tamba
