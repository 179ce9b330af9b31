// The game program's tool runs, on the stand-in title: a play run stores its
// pipelines, make list turns that storage into a list, and prepare rebuilds
// it from the game's shader file, compiles it without a window and leaves the
// progress, the driver's cache and the prepared marker; a second prepare adds
// nothing. The inputs split and the thread split as parts.
#include "draw/tool_modes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "draw/pipeline_list.h"
#include "draw/pipeline_storage.h"

namespace cindral {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// List splitting and thread choice are tested by direct calls, while the remaining tests run a
// copied program through the shell and judge it by its exit code, its output and the files it
// leaves. Those files carry the state from run to run: a play run's storage feeds the list, the
// list feeds prepare, and a second prepare must find nothing to add. The runs of one test are
// therefore order dependent, but each test works in a directory of its own.
TEST(ToolPartsTest, InputsSplitAtBarsWithoutEmptyPieces) {
  EXPECT_THAT(SplitListInputs("/a/x.pipelines||/b/y.pipelines|"),
              ElementsAre("/a/x.pipelines", "/b/y.pipelines"));
  EXPECT_TRUE(SplitListInputs("").empty());
  EXPECT_TRUE(SplitListInputs("||").empty());
  EXPECT_THAT(SplitListInputs("one"), ElementsAre("one"));
}

// The total is the hardware count with a floor of 4, so 1 gives 4 and 5 gives 5. Translation gets
// 2 workers in the rows up to 16 threads and 4 in those from 24 on.
TEST(ToolPartsTest, ThreadsFollowTheHardware) {
  struct Case {
    uint32_t hardware, total, workers;
  } cases[] = {{1, 4, 2},   {2, 4, 2},   {4, 4, 2},   {5, 5, 2},   {11, 11, 2}, {12, 12, 2},
               {16, 16, 2}, {24, 24, 4}, {29, 29, 4}, {30, 30, 4}, {32, 32, 4}};
  for (const Case& c : cases) {
    const ToolThreads threads = PrepareThreads(c.hardware);
    EXPECT_EQ(threads.total, c.total) << c.hardware;
    EXPECT_EQ(threads.translation_workers, c.workers) << c.hardware;
  }
}

// Makes one shell word of any text. A quote inside ends the string, adds an escaped quote and
// opens it again, so a'b becomes 'a'\''b'. Input lists need this too, since a bare bar would start
// a shell pipeline.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Reads in binary, so sizes and bytes compare exactly. A file that cannot be opened gives an empty
// string, which then fails the exact comparisons with expected text.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Builds the "size ticks" text that the prepared marker keeps for a file, or an empty string when
// the file cannot be examined.
std::string StampOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "";
  // The time is counted in 100 ns ticks after adding 11644473600 seconds to the Unix time; 250 ns
  // past a second adds 2 ticks. The seconds are widened first so that the product is computed in
  // 64 bits.
  const long long ticks =
      (static_cast<long long>(info.st_mtim.tv_sec) + 11644473600LL) * 10000000LL +
      info.st_mtim.tv_nsec / 100;
  return std::to_string(info.st_size) + " " + std::to_string(ticks);
}

// Gives each test a private copy of the program, its library and its assets, because the runs
// write their cache beneath the same directory and the marker records the stamps of these copies.
class ToolRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests apart that run at the same time.
    dir_ = fs::temp_directory_path() /
           ("corvane_tool_modes_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a directory left by an interrupted run may already have
    // this name; copying onto its files would fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path bin = CORVANE_BIN_DIR;
    for (const char* name : {"corvane", "libduvgpu-xenos.so"})
      fs::copy_file(bin / name, dir_ / name);
    // Without the recursive option the subdirectories of the assets would be left out.
    fs::copy(bin / "assets", dir_ / "assets", fs::copy_options::recursive);
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed cleanup cannot break the
    // teardown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  struct Run {
    // Stays -1 when the program could not be started or did not exit normally, so it cannot pass
    // for success.
    int exit_code = -1;
    std::string output;
  };
  // The program with its own home; `display` false runs it without one.
  Run Corvane(const std::string& arguments, bool display = false) {
    // The arguments go in as they are, so callers quote their own paths. The time limit ends a run
    // that hangs, and standard error joins the output so that messages from either stream can be
    // matched.
    const std::string command =
        "env " + std::string(display ? "" : "-u DISPLAY ") + "HOME=" + Quoted(dir_.string()) +
        " XDG_DATA_HOME=" + Quoted((dir_ / "data").string()) + " timeout 200 " +
        Quoted((dir_ / "corvane").string()) + " " + arguments + " 2>&1";
    Run run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t got;
    // The pipe is read to its end before it is closed; a program with much to print would
    // otherwise block on a full pipe or lose its reader.
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
      run.output.append(buffer, got);
    const int status = pclose(pipe);
    // The exit status has a meaning only after a normal exit.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // Where the program copy keeps its storage, driver cache and marker, each named after the title
  // id.
  fs::path Cache() const { return dir_ / "userdata" / "cache" / "cindral"; }

  fs::path dir_;
};

TEST_F(ToolRunTest, MakeListThenPrepareCompilesTheListWithoutAWindow) {
  // A missing display fails the test at once, since everything after depends on what the play run
  // stores.
  ASSERT_TRUE(std::getenv("DISPLAY")) << "needs a display for the play run";
  // A play run stores what it drew.
  Run play = Corvane("--cindral=true", true);
  ASSERT_EQ(play.exit_code, 0) << play.output;
  const fs::path stored = dir_ / "played.pipelines";
  // Moved out of the cache so that it outlives the removal of the user data below and is read only
  // through the input option.
  fs::rename(Cache() / "3C710D2E.pipelines", stored);
  StoredRecords played;
  ASSERT_TRUE(ReadPipelineStorage(stored, played));
  // An empty storage would let the later comparisons pass with nothing in them.
  ASSERT_FALSE(played.pipelines.empty());

  // Make list, with an empty piece and a bar at the end, and the prepare
  // option as well: only the list is made.
  const fs::path list_path = dir_ / "3C710D2E.pipelines.list";
  const fs::path progress = dir_ / "progress";
  // The same storage is named twice, with an empty piece between and a bar at the end. Repeats
  // count and empty pieces do not, hence "from 2 storages" below.
  Run make = Corvane(
      "--cindral_make_pipeline_list=" + Quoted(list_path.string()) +
      " --cindral_pipeline_list_inputs=" + Quoted(stored.string() + "||" + stored.string() + "|") +
      " --cindral_prepare_pipelines=" + Quoted(progress.string()));
  EXPECT_EQ(make.exit_code, 0) << make.output;
  EXPECT_THAT(make.output, HasSubstr("[cindral] make_pipeline_list: " + list_path.string() +
                                     " from 2 storages: "));
  // No progress file shows that the prepare option was passed over when both were given.
  EXPECT_FALSE(fs::exists(progress));
  PipelineList list;
  std::string error;
  ASSERT_TRUE(PipelineList::Read(list, list_path, error)) << error;
  EXPECT_EQ(list.title_id, 0x3C710D2Eu);
  EXPECT_FALSE(list.pipelines.empty());

  // Prepare on a new installation: the list's pipelines, no window.
  fs::remove_all(dir_ / "userdata");
  Run prepare = Corvane("--cindral=true --cindral_prepare_pipelines=" + Quoted(progress.string()));
  EXPECT_EQ(prepare.exit_code, 0) << prepare.output;
  EXPECT_THAT(prepare.output, HasSubstr("without a window"));
  EXPECT_THAT(
      prepare.output,
      HasSubstr(" shaders rebuilt from the game's files (0 not found, 0 with another hash)"));
  // Progress counts translations and pipelines together, so both numbers on the final line must
  // equal this sum.
  const uint64_t total = list.translations.size() + list.pipelines.size();
  EXPECT_THAT(prepare.output,
              HasSubstr("prepare_pipelines: " + std::to_string(list.translations.size()) +
                        " translations and " + std::to_string(list.pipelines.size()) +
                        " pipelines made in "));
  EXPECT_THAT(prepare.output, HasSubstr(" ms (0 failed) with "));
  EXPECT_EQ(ReadAll(progress),
            "done " + std::to_string(total) + " " + std::to_string(total) + "\n");
  EXPECT_TRUE(fs::exists(Cache() / "3C710D2E.vkcache"));
  StoredRecords kept;
  ASSERT_TRUE(ReadPipelineStorage(Cache() / "3C710D2E.pipelines", kept));
  // Prepare starts without a storage, so equal counts mean the whole list was stored, with nothing
  // dropped or doubled.
  EXPECT_EQ(kept.pipelines.size(), list.pipelines.size());
  EXPECT_EQ(kept.shaders.size(), list.shaders.size());

  // The marker ties the prepared cache to its inputs: a heading, a line with size and time for
  // each file, then the driver. The stamps are taken from the copies after the run, so those files
  // must not be touched in between.
  const std::string marker = ReadAll(Cache() / "3C710D2E.prepared");
  EXPECT_TRUE(
      marker.starts_with("cindral prepared 1\nfile " + StampOf(dir_ / "corvane") + " corvane\n"))
      << marker;
  EXPECT_THAT(marker, HasSubstr("\nfile " + StampOf(dir_ / "libduvgpu-xenos.so") +
                                " libduvgpu-xenos.so\n"));
  EXPECT_THAT(marker, HasSubstr("\nfile " + StampOf(list_path) + " 3C710D2E.pipelines.list\n"));
  EXPECT_THAT(marker, HasSubstr("\ndriver "));
  EXPECT_TRUE(marker.ends_with("\n"));

  // Again with nothing changed: the storage gains nothing.
  const std::string storage_before = ReadAll(Cache() / "3C710D2E.pipelines");
  Run again = Corvane("--cindral=true --cindral_prepare_pipelines=" + Quoted(progress.string()));
  EXPECT_EQ(again.exit_code, 0) << again.output;
  // Comparing whole files also catches records appended a second time, which a reader that merges
  // duplicates could hide.
  EXPECT_EQ(ReadAll(Cache() / "3C710D2E.pipelines"), storage_before);
  EXPECT_EQ(ReadAll(progress),
            "done " + std::to_string(total) + " " + std::to_string(total) + "\n");
}

TEST_F(ToolRunTest, PrepareFailsWithItsMessagesAndWritesNoMarker) {
  const fs::path progress = dir_ / "progress";
  struct Case {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"--cindral=false", "Cindral is off: the Xenos path draws"},
      {"--cindral=true --cindral_pipeline_storage=false", "no pipeline storage"},
      {"--cindral=true --cindral_scale_in_constants=false", "cindral_scale_in_constants is off"},
  };
  for (const Case& c : cases) {
    Run run = Corvane(std::string(c.arguments) +
                      " --cindral_prepare_pipelines=" + Quoted(progress.string()));
    // A refused prepare still exits with 0; the failure is told through the progress file and the
    // message.
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr(std::string("[cindral] prepare_pipelines: ") + c.message));
    // The three cases share one progress file, so an exact match also proves that the earlier text
    // was replaced.
    EXPECT_EQ(ReadAll(progress), std::string("failed 0 0 ") + c.message + "\n");
    EXPECT_FALSE(fs::exists(Cache() / "3C710D2E.prepared"));
  }

  // A first run without a list: the storage's header alone, and the marker
  // without a list line.
  Run first = Corvane("--cindral=true --cindral_prepare_pipelines=" + Quoted(progress.string()));
  EXPECT_THAT(first.output,
              HasSubstr("no pipeline list (" + (dir_ / "3C710D2E.pipelines.list").string() +
                        ": missing); the stored pipelines only"));
  // Having nothing to build counts as success, unlike the refusals above.
  EXPECT_EQ(ReadAll(progress), "done 0 0\n");
  // Sixteen bytes are the header, so no record followed it.
  EXPECT_EQ(fs::file_size(Cache() / "3C710D2E.pipelines"), 16u);
  EXPECT_THAT(ReadAll(Cache() / "3C710D2E.prepared"), ::testing::Not(HasSubstr("pipelines.list")));

  // A list of another title is not used.
  PipelineList other;
  // Only the title id differs. The file keeps the name prepare looks for, so the list is found and
  // then turned down by its content.
  other.title_id = 0x12345678;
  ASSERT_TRUE(other.Write(dir_ / "3C710D2E.pipelines.list"));
  Run foreign = Corvane("--cindral=true --cindral_prepare_pipelines=" + Quoted(progress.string()));
  EXPECT_THAT(foreign.output,
              HasSubstr("3C710D2E.pipelines.list is another title's (12345678); not used"));
}

}  // namespace
}  // namespace cindral
