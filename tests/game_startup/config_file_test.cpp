// tamba.toml: the built-in template and the completion of an existing file.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include "duv/log_capture.h"
#include "duv/message_box.h"
#include "startup/startup.h"
#include "test_files.h"

namespace tamba {
namespace {

using ::testing::ElementsAreArray;
using testing::ReadBytes;
using testing::TestFolder;
using testing::WriteBytes;

// The settings of the file, in file order, with their default text.
constexpr std::string_view kExpectedSettings[] = {
    "log_level = \"info\"",
    "gpu_async_pipelines_no_frame_wait = true",
    "dxbc_switch = false",
    "execute_unclipped_draw_vs_on_cpu = true",
    "render_target_skip_transfers_on_overwrite = true",
    "render_target_draw_clears = false",
    "clear_memory_page_state = false",
    "anisotropic_override = 5",
    "audio_callback_min_interval_us = 3000",
    "audio_maxqframes = 4",
    "audio_thread_priority = true",
    "audio_keep_time = true",
    "audio_wasapi_exclusive_buffer_ms = 10",
    "audio_wasapi_exclusive_queue = 2",
    "cindral_present_mode = \"vsync\"",
    "vblank_follows_display = true",
    "vblank_timer_spin_us = 700",
    "critical_section_spin_us = 20",
    "gamepad_subtype = 6",
    "guitar_ps3_protocol = true",
    "guitar_whammy_rest = true",
    "gamepad_whammy_rest = true",
    "usb_microphone_1_gain = -12",
    "usb_microphone_2_gain = -12",
    "signin_ui_cancel = true",
    "signin_guests = true",
    "keybind_a = \"D\"",
    "keybind_b = \"F\"",
    "keybind_y = \"J\"",
    "keybind_x = \"K\"",
    "keybind_left_shoulder = \"L\"",
    "keybind_dpad_up = \"Up\"",
    "keybind_dpad_down = \"Down\"",
    "keybind_back = \"Space,Backspace\"",
    "keybind_start = \"Return,X\"",
    "keybind_rstick_right = \"Right\"",
    "keybind_rstick_up = \"\"",
    "keybind_rstick_down = \"\"",
    "keybind_rstick_left = \"\"",
    "keybind_rstick_press = \"\"",
    "keybind_lstick_up = \"\"",
    "keybind_lstick_down = \"\"",
    "keybind_lstick_left = \"\"",
    "keybind_lstick_right = \"\"",
    "keybind_lstick_press = \"\"",
    "mnk_tap_sources = \"a,b,y,x,lb\"",
    "mnk_tap_target = \"\"",
    "debug_hotkeys = false",
    "gamepad_tap_sources = \"a,b,y,x,lb\"",
    "gamepad_tap_target = \"\"",
    "tamba_fx_bloom = true",
    "tamba_fx_depth_of_field = true",
    "tamba_fx_grain = true",
    "tamba_fx_color = true",
    "tamba_fx_vignette = true",
};

// The first key of each group that shares one comment block; the other
// keys of a group stand right under it.
constexpr std::string_view kGroupFollowers[] = {
    "audio_wasapi_exclusive_queue",
    "vblank_follows_display",
    "usb_microphone_2_gain",
    "keybind_b",
    "keybind_y",
    "keybind_x",
    "keybind_left_shoulder",
    "keybind_dpad_up",
    "keybind_dpad_down",
    "keybind_back",
    "keybind_start",
    "keybind_rstick_right",
    "keybind_rstick_up",
    "keybind_rstick_down",
    "keybind_rstick_left",
    "keybind_rstick_press",
    "keybind_lstick_up",
    "keybind_lstick_down",
    "keybind_lstick_left",
    "keybind_lstick_right",
    "keybind_lstick_press",
    "mnk_tap_target",
    "gamepad_tap_target",
    "tamba_fx_depth_of_field",
    "tamba_fx_grain",
    "tamba_fx_color",
    "tamba_fx_vignette",
};

// Splits the text at each line feed and drops the feed itself. An empty line stays in the result
// as an empty string, so indexes match the line positions in the file. The text must end in a line
// feed, because each step moves to one past the feed just found. For "a\n\nb\n" the result is "a",
// "" and "b".
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The key is matched together with the " =" behind it, so a key that merely starts the same does
// not count. "keybind_b =" matches the line for keybind_b but not "keybind_back = ...", which has
// its own entry in the list.
bool IsFollower(std::string_view line) {
  for (std::string_view key : kGroupFollowers) {
    if (line.starts_with(std::string(key) + " =")) return true;
  }
  return false;
}

// Walks the template line by line and checks two things at once: the settings and their defaults
// against kExpectedSettings, and the comment layout that the completion of an existing file relies
// on to copy a setting together with its explanation.
TEST(GameConfigTemplate, SettingsInOrderBehindTheirCommentBlocks) {
  const std::string_view text = kConfigTemplate;
  // The exact size pins the whole text, comments included. An edit to the template's wording has
  // to change this number, even when no setting changes.
  EXPECT_EQ(text.size(), 10335u);
  EXPECT_EQ(text.back(), '\n');
  // Only line feeds and printable ASCII may occur. That shuts out tabs, carriage returns and
  // multi-byte characters, so one byte is one character.
  for (char c : text) {
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << int(c);
  }

  const std::vector<std::string> lines = Lines(text);
  // An assertion that ends the test, because the checks below index the first four lines directly.
  ASSERT_GE(lines.size(), 4u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(lines[i].starts_with("# ")) << lines[i];
  // The header is exactly three comment lines. The fourth line must not continue it, or the header
  // would run into what follows.
  EXPECT_FALSE(lines[3].starts_with("#"));

  std::vector<std::string> settings;
  // Starts behind the header. The index stays the position in the whole file, so the lines above a
  // setting can be looked up from it.
  for (size_t i = 3; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty() || line.starts_with("#")) continue;
    settings.push_back(line);
    // Count the comment lines right above this setting.
    size_t block = 0;
    // Climbs from the line above the setting while the lines are comments. The test of block
    // against i comes first and keeps the index from going below zero.
    while (block < i && lines[i - block - 1].starts_with("#"))
      ++block;
    // The first setting stands without a comment of its own, and the zero also proves that the
    // file header is not directly attached to it. Otherwise the header would look like that
    // setting's block.
    if (settings.size() == 1) {
      EXPECT_EQ(block, 0u) << line;
    } else if (IsFollower(line)) {
      EXPECT_EQ(block, 0u) << line;
      // With no comment and no blank line above it, a follower must stand directly under another
      // setting, which is what ties it to the group's shared block.
      EXPECT_FALSE(lines[i - 1].empty()) << line;
    } else {
      // A setting that opens a group, or stands alone, carries its own explanation of one to six
      // lines.
      EXPECT_GE(block, 1u) << line;
      EXPECT_LE(block, 6u) << line;
    }
  }
  // Compares text, order and number together, so a setting added to the template but not to the
  // list fails here, as does a changed default.
  EXPECT_THAT(settings, ElementsAreArray(kExpectedSettings));
}

// The folder is fresh and holds no tamba.toml. Called with the path alone, EnsureConfigFile has to
// create the file from kConfigTemplate, byte for byte.
TEST(GameConfigFile, MissingFileGetsTheTemplate) {
  TestFolder folder;
  const auto path = folder / "tamba.toml";
  ASSERT_TRUE(EnsureConfigFile(path).ok);
  EXPECT_EQ(ReadBytes(path), kConfigTemplate);
}

TEST(GameConfigFile, CompleteFileIsNotWritten) {
  TestFolder folder;
  const auto path = folder / "tamba.toml";
  // The player's own values and lines: complete, so left byte for byte.
  std::string text(kConfigTemplate);
  // 18 is the length of the text being replaced: nine characters of key, three for the spaced
  // equals sign and six for the quoted value. The new line has leading blanks and a tab before the
  // equals sign, which must still count as log_level being present.
  text.replace(text.find("log_level = \"info\""), 18, "  log_level\t = \"debug\"");
  // Leaves the file without a final line feed. A file that lacks no setting must not even gain
  // that one byte.
  text += "my_note = 1";
  WriteBytes(path, text);
  // Taken after the test's own write, so a later difference can only come from the call under
  // test.
  const auto before = std::filesystem::last_write_time(path);
  // With write permission gone, an ordinary user's attempt to open the file for writing fails. A
  // complete file must still give ok, so the call has to find out that nothing is needed before it
  // tries to write.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);

  ASSERT_TRUE(EnsureConfigFile(path).ok);

  EXPECT_EQ(ReadBytes(path), text);
  EXPECT_EQ(std::filesystem::last_write_time(path), before);
  // Windows removes no read-only file: the folder goes with the test.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

// A template small enough to read the completions at a glance.
constexpr std::string_view kSmallTemplate =
    "# header\n"
    "\n"
    "log_level = \"info\"\n"
    "\n"
    "# what a does\n"
    "# its default\n"
    "alpha = 1\n"
    "beta = 2\n"
    "\n"
    "# what gamma does\n"
    "gamma = 3\n";

// The completion adds the absent settings in template order, each with the comment block directly
// above it in the template. Blank lines of the template are not copied, and neither is its header,
// since a blank line parts it from log_level.
TEST(GameConfigFile, CompletionAppendsWhatTheFileLacks) {
  struct Case {
    const char* name;
    std::string_view existing;
    std::string_view expected;
  };
  // In the case without beta, only "beta = 2" is added, because its block belongs to alpha. In the
  // case that ends in "beta = 2" without a line feed, one is put in first. Without it the new
  // comment would land on the same line as the value.
  const Case cases[] = {
      {"blank-padded keys count as present",
       "  log_level   = \"debug\"\nalpha\t=0\nbeta=0\ngamma =0\n",
       "  log_level   = \"debug\"\nalpha\t=0\nbeta=0\ngamma =0\n"},
      {"a longer key with the same start is another key",
       "log_levels = 1\nalpha = 1\nbeta = 2\ngamma = 3\n",
       "log_levels = 1\nalpha = 1\nbeta = 2\ngamma = 3\nlog_level = \"info\"\n"},
      {"a key in a comment line is absent", "# alpha = 1\nlog_level = \"x\"\nbeta = 2\ngamma = 3\n",
       "# alpha = 1\nlog_level = \"x\"\nbeta = 2\ngamma = 3\n# what a does\n# its default\nalpha = "
       "1\n"},
      {"a group's later key comes without the block", "log_level = \"x\"\nalpha = 1\ngamma = 3\n",
       "log_level = \"x\"\nalpha = 1\ngamma = 3\nbeta = 2\n"},
      {"a missing final line feed is added first", "log_level = \"x\"\nalpha = 1\nbeta = 2",
       "log_level = \"x\"\nalpha = 1\nbeta = 2\n# what gamma does\ngamma = 3\n"},
      {"an empty file gets every setting", "",
       "log_level = \"info\"\n# what a does\n# its default\nalpha = 1\nbeta = 2\n# what gamma "
       "does\n"
       "gamma = 3\n"},
  };
  // Each case gets a new folder, so no file from an earlier case can make a later one look
  // complete.
  for (const Case& c : cases) {
    TestFolder folder;
    const auto path = folder / "tamba.toml";
    WriteBytes(path, c.existing);
    // The second argument stands in for the built-in template, which keeps the expected files
    // short enough to write out in full.
    ASSERT_TRUE(EnsureConfigFile(path, kSmallTemplate).ok) << c.name;
    EXPECT_EQ(ReadBytes(path), c.expected) << c.name;
  }
}

// Left out on Windows, where only a privileged user may make a symbolic link
// (and Wine has none).
#ifndef _WIN32
TEST(GameConfigFile, UnreadablePlaceIsReportedNotThrown) {
  // A place that cannot be examined is different from a file that does not exist yet: the call
  // must answer with ok false and a message naming the file, and no exception may leave it.
  TestFolder folder;
  // A loop of links: the file system answers with an error, not "missing".
  std::filesystem::create_symlink(folder / "b", folder / "a");
  // Closes the loop: a leads to b and b leads back to a, so resolving a path through either one
  // can never arrive at a folder.
  std::filesystem::create_symlink(folder / "a", folder / "b");
  ConfigFileResult result = EnsureConfigFile(folder / "a" / "tamba.toml");
  EXPECT_FALSE(result.ok);
  EXPECT_THAT(result.message, ::testing::HasSubstr("tamba.toml"));
}
#endif

// tamba.toml files built to break the completion, the game's reading of
// them, or the reader itself.
TEST(GameConfigFile, HostileFiles) {
  using namespace std::string_literals;
  std::string random_bytes;
  // A fixed start value gives the same bytes on each run, so a failure can be repeated. The
  // unsigned multiplication wraps at 32 bits by definition.
  uint32_t x = 12345;
  for (int i = 0; i < 4096; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes the top byte of the state, because the low bits of this kind of generator repeat after
    // very short cycles.
    random_bytes += static_cast<char>(x >> 24);
  }
  std::string deep = "log_level = \"x\"\n";
  for (int i = 0; i < 50000; ++i)
    deep += "a.";
  deep += "a = 1\n";

  // kKept and kCompleted are successes, the first with the file unchanged. kUnreadable means that
  // the content could not be parsed and sets the result's unreadable flag. kRefused fails without
  // that flag, because the path does not name a regular file.
  enum Outcome { kKept, kCompleted, kUnreadable, kRefused };
  struct Case {
    const char* name;
    std::string existing;  // empty: made by name
    Outcome outcome;
    std::string expected;  // the file after, or a part of the message
  };
  const std::string complete = "log_level = \"x\"\nalpha = 1\nbeta = 2\ngamma = 3\n";
  // In the table case the missing settings go in front of "[extra]". Behind that header they would
  // belong to the table, and the alpha already inside it does not count as the top-level alpha.
  const Case cases[] = {
      {"a byte-order mark before the first setting", "\xEF\xBB\xBF" + complete, kKept, ""},
      {"quoted keys", "\"log_level\" = \"x\"\n'alpha' = 1\n\"beta\"=2\ngamma = 3\n", kKept, ""},
      {"a file that ends inside a table", "log_level = \"x\"\n\n[extra]\nalpha = 5\n", kCompleted,
       "log_level = \"x\"\n\n# what a does\n# its default\nalpha = 1\nbeta = 2\n# what gamma "
       "does\ngamma = 3\n[extra]\nalpha = 5\n"},
      {"random bytes", random_bytes, kUnreadable, "tamba.toml:"},
      {"not TOML", "log_level = \"x\"\nalpha: 1\n", kUnreadable, "tamba.toml:2:"},
      {"a duplicate key", complete + "alpha = 2\n", kUnreadable, "tamba.toml:5:"},
      {"50,000 levels of dotted key", deep, kUnreadable,
       "tamba.toml:2: nested deeper than 64 levels"},
      {"a folder", "", kRefused, "tamba.toml: Is a directory"},
      {"a link to /dev/zero", "", kRefused, "tamba.toml: not a regular file"},
      {"a FIFO", "", kRefused, "tamba.toml: not a regular file"},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    const auto path = folder / "tamba.toml";
    // As a string_view the name is compared by its characters. Comparing the const char* values
    // directly would compare addresses.
    const std::string_view name = c.name;
#if defined(_WIN32)
    // Windows has neither an endless device file nor FIFOs in its folders.
    if (name == "a link to /dev/zero" || name == "a FIFO") continue;
#endif
    if (name == "a folder") {
      // Creating the inner folder creates tamba.toml as a folder too, and leaves it with something
      // inside.
      std::filesystem::create_directories(path / "inside");
#if !defined(_WIN32)
    } else if (name == "a link to /dev/zero") {
      // The device never reports an end, so reading this file whole would not finish. The kind of
      // file has to be checked through the link and before any read.
      std::filesystem::create_symlink("/dev/zero", path);
    } else if (name == "a FIFO") {
      // Opening a FIFO for reading normally blocks until something opens it for writing, and
      // nothing here does. The call has to refuse it without such an open, or the test would hang.
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
#endif
    } else {
      WriteBytes(path, c.existing);
    }
    const ConfigFileResult r = EnsureConfigFile(path, kSmallTemplate);
    EXPECT_EQ(r.ok, c.outcome == kKept || c.outcome == kCompleted) << c.name << ": " << r.message;
    // Checked for each case, so a refused path or a success must also leave the flag off.
    // ReportConfigFile depends on the difference when it decides whether to show a box.
    EXPECT_EQ(r.unreadable, c.outcome == kUnreadable) << c.name;
    if (c.outcome == kKept) {
      EXPECT_EQ(ReadBytes(path), c.existing) << c.name;
    }
    if (c.outcome == kCompleted) {
      EXPECT_EQ(ReadBytes(path), c.expected) << c.name;
      // The game reads every setting at the top level.
      const toml::table table = toml::parse(ReadBytes(path));
      // Parsing the result proves the placement, not just the text: the added alpha is 1 at the
      // top level, while the one in the table still has the 5 it started with.
      EXPECT_EQ(table["alpha"].value<int64_t>(), 1) << c.name;
      EXPECT_EQ(table["extra"]["alpha"].value<int64_t>(), 5) << c.name;
    }
    if (c.outcome == kUnreadable || c.outcome == kRefused) {
      EXPECT_THAT(r.message, ::testing::HasSubstr(c.expected)) << c.name;
    }
    // A file that cannot be parsed must stay byte for byte, so the player's settings survive a
    // typing error. Refused paths are not read back, since a folder has no bytes and the device
    // and the FIFO would not come to an end.
    if (c.outcome == kUnreadable) {
      EXPECT_EQ(ReadBytes(path), c.existing) << c.name;
    }
  }
}

// An unreadable file is told once: a warning in the log and one box.  A
// folder the game cannot write to is only logged.
TEST(GameConfigFile, AnUnreadableFileIsToldOnce) {
  // The result's values are, in order, ok, unreadable and the message. The middle case fails with
  // unreadable off, so it must give a warning but no box.
  struct Case {
    ConfigFileResult result;
    size_t boxes;
  };
  const Case cases[] = {
      {{false, true, "/p/tamba.toml:3:1: bad text"}, 1},
      {{false, false, "Cannot write /p/tamba.toml"}, 0},
      {{true, false, ""}, 0},
  };
  for (const Case& c : cases) {
    std::vector<duv::MessageBoxRecord> boxes;
    // Takes the boxes in place of the user while it is in scope. It writes into the vector by
    // reference, so the vector is declared first and outlives it.
    duv::ScopedMessageBoxHandler handler(
        [&](const duv::MessageBoxRecord& box) { boxes.push_back(box); });
    duv::ScopedLogCapture capture;
    ReportConfigFile(c.result);
    // Ends the test on a wrong count, because the first box is indexed further down.
    ASSERT_EQ(boxes.size(), c.boxes) << c.result.message;
    const std::vector<std::string> warnings = capture.Texts("core", spdlog::level::warn);
    // One warning for either kind of failure and none for a success, so a normal start leaves the
    // log quiet.
    ASSERT_EQ(warnings.size(), c.result.ok ? 0u : 1u) << c.result.message;
    if (!c.result.ok) {
      EXPECT_THAT(warnings[0], ::testing::HasSubstr(c.result.message));
    }
    if (c.boxes == 1) {
      EXPECT_EQ(boxes[0].kind, duv::MessageBoxKind::kWarning);
      // The box has to say what happens next, that the game goes on with default settings, as well
      // as where the file is wrong.
      EXPECT_THAT(boxes[0].text, ::testing::HasSubstr("default settings"));
      EXPECT_THAT(boxes[0].text, ::testing::HasSubstr(c.result.message));
    }
  }
}

}  // namespace
}  // namespace tamba
