// The pipeline preparation as the launcher sees it: the marker check against
// files and device stamps, the device probe's environment, the progress file,
// and the hidden run of a fake game program with its outcomes.
#include "launcher/game_files/pipelines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "../support/build_folder.h"
#include "launcher/log.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace launcher {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The built helper program. PreparationRunTest copies it under the name GameProgram gives, so the
// launcher starts it as if it were the game.
fs::path FakePreparer() {
  return test_support::BinFolder() / "tests" / platform::ProgramFileName("fake_preparer");
}

// The game program's name in the launcher folder.
fs::path GameProgram(const fs::path& folder) {
  return folder / platform::ProgramFileName("corvane");
}

// The stamp as the file system gives it, worked out here on its own: the size
// and the last write in 100 ns ticks since 1601-01-01 (UTC).
std::string StampOf(const fs::path& path) {
#ifdef _WIN32
  // The C library's file times on Windows hold whole seconds only: the
  // file's own times come from its handle.
  const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // An empty stamp stands for a file that could not be read, as on the other platforms.
  if (file == INVALID_HANDLE_VALUE) return "";
  FILETIME written{};
  LARGE_INTEGER size{};
  const bool read = GetFileTime(file, nullptr, nullptr, &written) && GetFileSizeEx(file, &size);
  CloseHandle(file);
  if (!read) return "";
  // A FILETIME already counts 100 ns ticks since 1601, so its two 32-bit halves only need joining:
  // the high half moves up 32 bits and the low half fills the rest.
  const long long ticks =
      static_cast<long long>((uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime);
  return std::to_string(size.QuadPart) + " " + std::to_string(ticks);
#else
  std::error_code error;
  const auto written = fs::last_write_time(path, error);
  const uintmax_t size = fs::file_size(path, error);
  if (error) return "";
  const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  // Moves the epoch from 1970 to 1601 by adding the 11644473600 seconds between them. Seconds and
  // remainder are converted apart, because nanoseconds since 1601 would overflow 64 bits. For
  // 1500000000 ns after 1970, the seconds part gives 11644473601 * 10000000 and the remainder
  // 500000000 / 100 = 5000000, together 116444736015000000.
  const long long ticks = (since_1970.count() / 1000000000 + 11644473600LL) * 10000000LL +
                          since_1970.count() % 1000000000 / 100;
  return std::to_string(size) + " " + std::to_string(ticks);
#endif
}

// The child whose id the fake preparer noted has ended and was waited for:
// no process of that id is left (Linux keeps an ended child until it is
// waited for).  On Windows a process's id is freed with its last handle and
// may then name another program's process, which does not count; Wine keeps
// an ended process's id a while even then, so there an ended one counts as
// gone.
bool ProcessGone(int64_t id, const fs::path& program) {
#ifdef _WIN32
  const HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return true;
  // A timeout of zero only asks for the state and does not wait for the process to end.
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  wchar_t name[MAX_PATH * 2];
  DWORD size = MAX_PATH * 2;
  const bool named = QueryFullProcessImageNameW(process, 0, name, &size);
  CloseHandle(process);
  std::error_code error;
  // A process still running under this id counts as gone only if its image is another file than
  // the program. If its name cannot be read, the answer stays "not gone".
  return ended || (named && !fs::equivalent(fs::path(std::wstring(name, size)), program, error));
#else
  (void)program;
  // Signal 0 delivers nothing; the call only tells whether the id can still be signalled.
  return ::kill(static_cast<pid_t>(id), 0) != 0;
#endif
}

// The launcher's log stays open until the process ends; starting it again
// closes the one before.  Windows cannot take an open file's name away (and
// the C++ library's remove_all goes round for ever on such a name): the tests
// move the log to a folder of its own before they remove the one it was in.
// Those logs are few, as the log keeps only its last runs.
void ParkLauncherLog() {
#ifdef _WIN32
  StartLauncherLog(fs::temp_directory_path() / "corvane_parked_launcher_logs");
#endif
}

// Gives each test its own launcher log under dir_, so that the tests can compare what the pipeline
// code logged, line by line, as well as what it returned.
class PipelinesTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // The log is placed in dir_, so the base set-up has to come first.
    StartLauncherLog(dir_);
  }
  void TearDown() override {
    // The log must leave dir_ before the base class tears down, or its open file would still be in
    // there.
    ParkLauncherLog();
    TempFolderTest::TearDown();
  }

  // The folder where the tests put the pipeline storage and the marker, and where they expect the
  // progress file of a run.
  fs::path Cache() const { return dir_ / "userdata" / "cache" / "cindral"; }
  fs::path Marker() const { return Cache() / "3C710D2E.prepared"; }

  // The log lines after the time stamp and thread.
  std::vector<std::string> LogLines() const {
    // Gathers the lines of every file in the log folder. Directory order is not defined, so tests
    // that compare whole lists clear the folder first and start a single log.
    std::vector<std::string> lines;
    for (const auto& entry : fs::directory_iterator(dir_ / "logs")) {
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("] [t");
        // The search resumes two characters on, past the first "] ", and so finds the bracket that
        // closes the thread part. In "[12:00] [t1] pipelines: x" the first match is at 6, the
        // second at 11, and the text starts at 13.
        const size_t text = at == std::string::npos ? 0 : line.find("] ", at + 2);
        lines.push_back(text == std::string::npos ? line : line.substr(text + 2));
      }
    }
    return lines;
  }
  std::vector<std::string> PipelineLogLines() const {
    std::vector<std::string> lines;
    // Other parts of the launcher may log too; the prefix is checked after the time stamp and
    // thread are cut off.
    for (const std::string& line : LogLines())
      if (line.starts_with("pipelines: ")) lines.push_back(line);
    return lines;
  }
};

TEST(DeviceStampTest, HasTheFixedTextForm) {
  const uint8_t uuid[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xff};
  const std::string stamp = DeviceStamp(0x10de, 0x1c82, 0x1234abcd, uuid);
  EXPECT_EQ(stamp, "10de 1c82 1234abcd 000102030405060708090a0b0c0d0eff");
  // Two fields of 4 digits, one of 8 and 32 for the UUID make 48, and three blanks bring it to 51.
  EXPECT_EQ(stamp.size(), 51u);
  // The widths are minimums: 0x5 is padded to 0005, while 0x12345 keeps its five digits and is not
  // cut to four.
  EXPECT_EQ(DeviceStamp(0x5, 0x12345, 0x7, uuid).substr(0, 20), "0005 12345 00000007 ");
}

// Each case sets up a list, a storage file and a marker, then checks three things: whether
// preparation is needed, what was logged about it, and whether the device stamps were asked for at
// all.
TEST_F(PipelinesTest, TheMarkerIsComparedWithTheFilesAndTheDriver) {
  WriteFile(GameProgram(dir_), "program");
  // A blank inside the name and one at its end show that a file line's name is everything after
  // the stamp, neither split nor trimmed.
  WriteFile(dir_ / "libduv runtime.so ", "library");
  WriteFile(dir_ / "other" / "abs.bin", "elsewhere");
  const std::string list = "3C710D2E.pipelines.list";
  // Moved in and out by rename, which keeps its stamp.
  WriteFile(dir_ / "list.kept", "KZPL");
  // Taken once under the kept name. The cases that use the list rename this same file into place,
  // so the stamp still fits there.
  const std::string list_stamp = StampOf(dir_ / "list.kept");
  const std::vector<std::string> two_gpus = {"1002 73bf 00000001 " + std::string(32, 'a'),
                                             "10de 1c82 00000002 " + std::string(32, 'b')};
  const std::string program_name = GameProgram(dir_).filename().string();
  const std::string program_line = "file " + StampOf(GameProgram(dir_)) + " " + program_name;
  const std::string library_line =
      "file " + StampOf(dir_ / "libduv runtime.so ") + " libduv runtime.so ";
  // A marker may also name a file by its absolute path, outside the launcher folder itself.
  const std::string abs_line =
      "file " + StampOf(dir_ / "other" / "abs.bin") + " " + (dir_ / "other" / "abs.bin").string();
  // The second GPU's stamp, so a match shows that the whole list is searched and not just its
  // first entry.
  const std::string driver_line = "driver " + two_gpus[1];
  struct Case {
    const char* what;
    // Either file alone gives the check something to prepare. With neither, the answer is no, even
    // when the marker holds junk.
    bool with_list, with_storage;
    std::optional<std::string> marker;  // none: no marker file
    bool needed;
    // The exact pipeline log lines. One case needs a run and yet logs nothing: a marker with only
    // its first line and no list to report.
    std::vector<std::string> logged;
    // The device stamps are asked for lazily, only once the check reaches a driver line. A changed
    // file earlier in the marker ends the check before that.
    bool stamps_asked;
  };
  auto marker = [](std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines)
      text += line + "\n";
    return text;
  };
  const std::string changed = "pipelines: " + program_name + " changed since the last preparation";
  // The cases go from a missing marker through wrong first lines to file and driver lines. The
  // first line must match exactly, so one trailing blank makes it another version, yet carriage
  // returns at the line ends are accepted. Unknown and empty lines are passed over. A file line
  // without a stamp leaves no name to report, hence the two blanks in its expected message.
  std::vector<Case> cases = {
      {"no list, no storage", false, false, std::string("junk"), false, {}, false},
      {"storage, no marker",
       false,
       true,
       std::nullopt,
       true,
       {"pipelines: no preparation stamp yet"},
       false},
      {"version 2",
       false,
       true,
       marker({"cindral prepared 2"}),
       true,
       {"pipelines: a stamp of another version"},
       false},
      {"a trailing blank",
       false,
       true,
       marker({"cindral prepared 1 "}),
       true,
       {"pipelines: a stamp of another version"},
       false},
      {"an empty marker",
       false,
       true,
       std::string(),
       true,
       {"pipelines: a stamp of another version"},
       false},
      {"first line only, with a list",
       true,
       false,
       marker({"cindral prepared 1"}),
       true,
       {"pipelines: a pipeline list the last preparation did not have"},
       false},
      {"first line only, no list", false, true, marker({"cindral prepared 1"}), true, {}, false},
      {"everything matches, the second GPU's driver",
       true,
       false,
       marker({"cindral prepared 1", program_line, library_line, "file " + list_stamp + " " + list,
               abs_line, "other words", "", driver_line}),
       false,
       {},
       true},
      {"carriage returns",
       true,
       false,
       "cindral prepared 1\r\nfile " + list_stamp + " " + list + "\r\n" + driver_line + "\r\n",
       false,
       {},
       true},
      {"another driver",
       false,
       true,
       marker({"cindral prepared 1", program_line,
               "driver 10de 1c82 00000001 " + std::string(32, 'b')}),
       true,
       {"pipelines: the graphics driver changed since the last preparation (10de 1c82 00000001 " +
        std::string(32, 'b') + ")"},
       true},
      {"an empty driver text",
       false,
       true,
       marker({"cindral prepared 1", "driver"}),
       true,
       {"pipelines: the graphics driver changed since the last preparation ()"},
       true},
      {"the program changed; later lines unread",
       false,
       true,
       marker({"cindral prepared 1", "file 8 1 " + program_name, driver_line}),
       true,
       {changed},
       false},
      {"a file line without its stamp",
       false,
       true,
       marker({"cindral prepared 1", "file " + program_name}),
       true,
       {"pipelines:  changed since the last preparation"},
       false},
      {"a file gone",
       false,
       true,
       marker({"cindral prepared 1", "file 3 4 gone.dll"}),
       true,
       {"pipelines: gone.dll changed since the last preparation"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    // The order matters: the log moves away, the old folders go, and then a new log starts in
    // dir_. That way the lines read below belong to this case alone and no marker or storage is
    // left from the one before.
    ParkLauncherLog();
    fs::remove_all(dir_ / "userdata", ignored);
    fs::remove_all(dir_ / "logs", ignored);
    StartLauncherLog(dir_);
    if (c.with_list) fs::rename(dir_ / "list.kept", dir_ / list);
    if (c.with_storage) WriteFile(Cache() / "3C710D2E.pipelines", "KZPS");
    // No value leaves the marker out, while an empty string writes an empty file. The two are
    // logged differently: no stamp yet, or a stamp of another version.
    if (c.marker) WriteFile(Marker(), *c.marker);
    bool asked = false;
    // The callback stands in for the device probe, so the result does not depend on the machine's
    // GPUs, and it records whether it was called.
    const bool needed = PipelinesNeeded(dir_, [&] {
      asked = true;
      return two_gpus;
    });
    EXPECT_EQ(needed, c.needed);
    EXPECT_EQ(PipelineLogLines(), c.logged);
    EXPECT_EQ(asked, c.stamps_asked);
    // The list goes back to its kept name, or the next cases without a list would find one and the
    // next rename would have no source.
    if (c.with_list) fs::rename(dir_ / list, dir_ / "list.kept");
  }
}

// The stamps as a program of its own would list them.
std::vector<std::string> DirectStamps() {
  // Asks Vulkan directly, without the launcher's probe or its DeviceStamp, so the expected values
  // do not share their code.
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  std::vector<std::string> stamps;
  // Without an instance the list stays empty, which the caller's assertion catches.
  if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return stamps;
  uint32_t count = 0;
  // The usual pair of calls: the first, without an array, gives the count, and the second fills an
  // array of that size.
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(instance, &count, devices.data());
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(device, &p);
    char text[128];
    int at = std::snprintf(text, sizeof(text), "%04x %04x %08x ", p.vendorID, p.deviceID,
                           p.driverVersion);
    // Each call writes two digits over the previous terminator and returns 2, which moves the
    // position on; the room passed shrinks by the same amount.
    for (uint8_t b : p.pipelineCacheUUID)
      at += std::snprintf(text + at, sizeof(text) - size_t(at), "%02x", b);
    stamps.push_back(text);
  }
  vkDestroyInstance(instance, nullptr);
  return stamps;
}

// The probe must give the same devices whatever VK_LOADER_LAYERS_DISABLE held, and leave the
// variable as the table says. Values of up to 255 characters come back unchanged, while an empty
// one and one of 300 characters end up unset.
TEST(VulkanDeviceStampsTest, ProbeListsTheDevicesAndPutsTheLayerSwitchBack) {
  const std::vector<std::string> expected = DirectStamps();
  ASSERT_FALSE(expected.empty());  // lavapipe at least
  struct Case {
    const char* what;
    std::optional<std::string> before;
    std::optional<std::string> after;
  } cases[] = {
      {"unset", std::nullopt, std::nullopt},
      {"a short value", std::string("~all~"), std::string("~all~")},
      {"empty", std::string(), std::nullopt},
      {"255 characters", std::string(255, 'x'), std::string(255, 'x')},
      {"300 characters", std::string(300, 'x'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before) {
      platform::SetEnvironmentValue("VK_LOADER_LAYERS_DISABLE", c.before->c_str());
    } else {
      platform::UnsetEnvironmentValue("VK_LOADER_LAYERS_DISABLE");
    }
    EXPECT_EQ(ProbeVulkanDeviceStamps(), expected);
    const char* after = std::getenv("VK_LOADER_LAYERS_DISABLE");
    // A null from getenv becomes no value, which keeps an unset variable apart from one set to an
    // empty text.
    EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, c.after);
  }
  // Later tests run in this same process, so the last case's setting must not stay behind.
  platform::UnsetEnvironmentValue("VK_LOADER_LAYERS_DISABLE");
  EXPECT_EQ(VulkanDeviceStamps(), expected);
  // A repeated call has to give the same list as the first.
  EXPECT_EQ(VulkanDeviceStamps(), expected);
}

TEST_F(PipelinesTest, ProgressLinesAreReadAsTheyStand) {
  // The counts are taken only as a pair: "compiling 3" and "compiling -3 10" both keep just the
  // state, with the counts at their defaults. The message is whatever follows the second count,
  // blanks included, and is absent rather than empty when nothing follows.
  struct Case {
    const char* what;
    std::optional<std::string> text;
    std::optional<ProgressLine> line;
  } cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"empty", std::string(), std::nullopt},
      {"blanks", std::string("  \n"), std::nullopt},
      {"a word alone", std::string("starting\n"), ProgressLine{.state = "starting"}},
      {"counts", std::string("compiling 3 10\n"), ProgressLine{"compiling", 3, 10, std::nullopt}},
      {"a message", std::string("failed 0 0 no Vulkan device\n"),
       ProgressLine{"failed", 0, 0, "no Vulkan device"}},
      {"one number", std::string("compiling 3\n"), ProgressLine{.state = "compiling"}},
      {"a negative count", std::string("compiling -3 10\n"), ProgressLine{.state = "compiling"}},
      {"only the first line", std::string("done 5 5\nfailed 0 0 x\n"),
       ProgressLine{"done", 5, 5, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir_ / "progress";
    std::error_code ignored;
    // Every case starts without a file, so the one with no text does not read what an earlier case
    // wrote.
    fs::remove(path, ignored);
    if (c.text) WriteFile(path, *c.text);
    const std::optional<ProgressLine> line = ReadProgressFile(path);
    // An assertion rather than an expectation, since the comparisons below dereference both
    // values.
    ASSERT_EQ(line.has_value(), c.line.has_value());
    if (!line) continue;
    EXPECT_EQ(line->state, c.line->state);
    EXPECT_EQ(line->done, c.line->done);
    EXPECT_EQ(line->total, c.line->total);
    EXPECT_EQ(line->message, c.line->message);
  }
}

// Adds a program that can really be started: PipelinePreparation finds the fake preparer under the
// game's name, and the tests steer it through the arguments they pass to Start.
class PreparationRunTest : public PipelinesTest {
 protected:
  void SetUp() override {
    PipelinesTest::SetUp();
    fs::copy_file(FakePreparer(), GameProgram(dir_));
  }

  // Polls until the run leaves kRunning. At the time limit it returns the snapshot as it is, still
  // running, so a stuck run fails the caller's state check and does not hang the tests.
  PreparationProgress WaitForEnd(PipelinePreparation& preparation) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    PreparationProgress progress = preparation.Snapshot();
    while (progress.state == PreparationState::kRunning &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      progress = preparation.Snapshot();
    }
    return progress;
  }

  fs::path Progress() const { return Cache() / "3C710D2E.prepare_progress"; }
};

// Only the last progress line decides the outcome. A program that ends after "starting" has failed
// although its exit code is 0, and one that ends after "done" has compiled although its exit code
// is 3.
TEST_F(PreparationRunTest, OutcomesFollowTheLastProgressLine) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    PreparationState state;
    uint64_t done, total;
    std::string message;
    std::string logged_start;  // the outcome line up to the seconds
    std::string logged_end;
  } cases[] = {
      {"done last",
       {"--line=starting:0:0", "--line=compiling:1:3", "--line=done:3:3"},
       PreparationState::kCompiled,
       3,
       3,
       "",
       "pipelines: compiled after ",
       " s"},
      {"starting and then nothing",
       {"--line=starting:0:0"},
       PreparationState::kFailed,
       0,
       0,
       "",
       "pipelines: failed after ",
       " s"},
      {"failed with a message",
       {"--line=starting:0:0", "--line=failed:0:0:no Vulkan device"},
       PreparationState::kFailed,
       0,
       0,
       "no Vulkan device",
       "pipelines: failed after ",
       " s: no Vulkan device"},
      {"done, whatever the exit code",
       {"--line=done:2:2", "--exit_code=3"},
       PreparationState::kCompiled,
       2,
       2,
       "",
       "pipelines: compiled after ",
       " s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    // As in the marker test, a new log for each case, so that exactly two pipeline lines can be
    // expected: the start and the outcome.
    ParkLauncherLog();
    fs::remove_all(dir_ / "logs", ignored);
    StartLauncherLog(dir_);
    PipelinePreparation preparation;
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--prepare_note=" + (dir_ / "note").string());
    preparation.Start(dir_, arguments);
    const PreparationProgress progress = WaitForEnd(preparation);
    EXPECT_EQ(progress.state, c.state);
    EXPECT_EQ(progress.done, c.done);
    EXPECT_EQ(progress.total, c.total);
    EXPECT_EQ(progress.message, c.message);
    // The progress file belongs to the run and must be gone once the run has ended.
    EXPECT_FALSE(fs::exists(Progress()));
    const std::vector<std::string> lines = PipelineLogLines();
    ASSERT_EQ(lines.size(), 2u);
    // The logged command has the program in quotes, then the caller's arguments as given, and last
    // the progress option, quoted as a whole because its path may hold blanks.
    std::string command = "pipelines: compiling them first: \"" + GameProgram(dir_).string() + "\"";
    for (const std::string& a : arguments)
      command += " " + a;
    command += " \"--cindral_prepare_pipelines=" + Progress().string() + "\"";
    EXPECT_EQ(lines[0], command);
    EXPECT_THAT(lines[1], ::testing::StartsWith(c.logged_start));
    EXPECT_THAT(lines[1], ::testing::EndsWith(c.logged_end));
    // The program got the option whole, and ran in the launcher folder.
    const std::string note = ReadAll(dir_ / "note");
    // The line breaks on both sides make the match cover a whole line of the note. The option is
    // noted without its quotes, so they only grouped it on the command line.
    EXPECT_THAT(note, HasSubstr("\ncwd " + dir_.string() + "\n"));
    EXPECT_THAT(note, HasSubstr("\n--cindral_prepare_pipelines=" + Progress().string() + "\n"));
    // Clearing works once a run has ended and takes the state back to idle; the skip test below
    // shows the other side.
    preparation.ClearIfFinished();
    EXPECT_EQ(preparation.Snapshot().state, PreparationState::kIdle);
  }
}

// Reads the note's first line, such as "pid 1234", by taking the word and then the number. If the
// note cannot be opened, the result stays -1.
int64_t NotedPid(const fs::path& note) {
  std::ifstream in(note);
  std::string word;
  int64_t pid = -1;
  in >> word >> pid;
  return pid;
}

// The fake preparer writes its note under another name and renames it, so once the note exists it
// is also complete and its process id can be read.
bool WaitForFile(const fs::path& path) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(path) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Looks once more, so a file that appears just as the limit passes still counts.
  return fs::exists(path);
}

TEST_F(PreparationRunTest, SkipEndsTheRunAndTheCountsComeFromTheFile) {
  PipelinePreparation preparation;
  // The file "never" is not created, which keeps the program waiting until the launcher ends it.
  preparation.Start(dir_, {"--line=compiling:1:5", "--prepare_note=" + (dir_ / "note").string(),
                           "--wait_for=" + (dir_ / "never").string()});
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits for the count from the progress line to show up in a snapshot, as that depends on the
  // program having started and written it.
  while (preparation.Snapshot().done != 1 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  PreparationProgress progress = preparation.Snapshot();
  EXPECT_EQ(progress.state, PreparationState::kRunning);
  EXPECT_EQ(progress.done, 1u);
  EXPECT_EQ(progress.total, 5u);
  // A run that goes on is not cleared.
  preparation.ClearIfFinished();
  EXPECT_EQ(preparation.Snapshot().total, 5u);
  ASSERT_TRUE(WaitForFile(dir_ / "note"));
  // Read while the program still runs, because the id is needed after the skip to check that the
  // process is gone.
  const int64_t pid = NotedPid(dir_ / "note");
  preparation.RequestSkip();
  // The skip is only a request, so the test waits for the state to change before it looks at the
  // process.
  progress = WaitForEnd(preparation);
  EXPECT_EQ(progress.state, PreparationState::kSkipped);
  EXPECT_TRUE(ProcessGone(pid, GameProgram(dir_)));
  ASSERT_EQ(PipelineLogLines().size(), 2u);
  EXPECT_THAT(PipelineLogLines()[1],
              ::testing::StartsWith("pipelines: skipped by the player after "));
}

TEST_F(PreparationRunTest, ARunPastItsTimeLimitFails) {
  PipelinePreparation preparation;
  // Long enough for the program to start and write its line first on a busy
  // machine or under the sanitizers; it then waits for a file that never
  // comes, so the limit always ends the run.
  preparation.set_time_limit(std::chrono::seconds(5));
  preparation.Start(dir_, {"--line=compiling:2:9:busy", "--wait_for=" + (dir_ / "never").string()});
  const PreparationProgress progress = WaitForEnd(preparation);
  EXPECT_EQ(progress.state, PreparationState::kFailed);
  // The message of the last progress line, though its state was "compiling", is kept as the
  // message of the failure.
  EXPECT_EQ(progress.message, "busy");
  EXPECT_THAT(PipelineLogLines().back(), ::testing::StartsWith("pipelines: failed after "));
  EXPECT_THAT(PipelineLogLines().back(), ::testing::EndsWith(" s: busy"));
}

// The message carries the system's own code for the failed start.
TEST_F(PreparationRunTest, AProgramThatCannotStartFails) {
  // A failed start still goes through the normal end of a run: the state becomes failed and the
  // log gets an outcome line. Code 2 means "no such file" both on Windows and as an errno value,
  // so that case needs no platform branch.
  struct Case {
    const char* what;
    bool program_there;
    std::string message;
  } const cases[] = {
      {"no such file", false, "CreateProcess 2"},
#ifdef _WIN32
      // ERROR_BAD_EXE_FORMAT
      {"not a program", true, "CreateProcess 193"},
#else
      // EACCES: no one may run it
      {"not a program", true, "CreateProcess 13"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The set-up has put the fake preparer here, and it must go or the start would succeed.
    fs::remove(GameProgram(dir_));
    if (c.program_there) {
      WriteFile(GameProgram(dir_), "not a program\n");
      // Without any execute permission the system refuses the start itself, before the content
      // matters; on Windows it is the content that is refused.
      fs::permissions(GameProgram(dir_), fs::perms::owner_read | fs::perms::owner_write);
    }
    PipelinePreparation preparation;
    preparation.Start(dir_, {});
    const PreparationProgress progress = WaitForEnd(preparation);
    EXPECT_EQ(progress.state, PreparationState::kFailed);
    EXPECT_EQ(progress.message, c.message);
    EXPECT_THAT(PipelineLogLines().back(), ::testing::EndsWith(" s: " + c.message));
  }
}

TEST_F(PreparationRunTest, ClosingDuringARunEndsIt) {
  // Declared outside the block, since the id is checked after the preparation object has been
  // destroyed.
  int64_t pid = -1;
  {
    // The inner block ends the object's life in the middle of a run. Its destructor has to stop
    // the program and wait for it, as the check right after the block allows no further time.
    PipelinePreparation preparation;
    preparation.Start(dir_, {"--prepare_note=" + (dir_ / "note").string(),
                             "--wait_for=" + (dir_ / "never").string()});
    ASSERT_TRUE(WaitForFile(dir_ / "note"));
    pid = NotedPid(dir_ / "note");
  }
  EXPECT_TRUE(ProcessGone(pid, GameProgram(dir_)));
  // Closing is logged like a skip, with the same wording as after RequestSkip.
  EXPECT_THAT(PipelineLogLines().back(),
              ::testing::StartsWith("pipelines: skipped by the player after "));
}

}  // namespace
}  // namespace launcher
