// Where option values come from and which wins: the start-up order is the
// command line, the environment, tamba.toml, then tamba_options.toml, and the
// command line wins over the environment, which wins over both files, of
// which the later wins.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "duv/cvar.h"
#include "option_test_support.h"
#include "platform/environment.h"

namespace {

namespace fs = std::filesystem;
using duv::cvar::LoadConfig;
using duv::cvar::Query;
using option_test::TextOption;
using option_test::ValueOption;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Fixture for option values from files, the environment and the command line. Its members are
// public because RunStartupOrder, a free function, uses them too. Option names differ from test to
// test, since a value that was loaded is remembered for options registered later.
class OptionSources : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("corvane_options_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // The variables belong to the process, so one left behind would be seen by a later test's
  // ApplyEnvironment. They are unset, not put back to an earlier value.
  void TearDown() override {
    for (const std::string& variable : variables_)
      platform::UnsetEnvironmentValue(variable.c_str());
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Replaces a file of the same name, which the reload test relies on. Binary mode keeps the line
  // ends as given, and the temporary stream is closed at the end of its statement, so the file is
  // complete when the path is returned.
  fs::path Write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Sets only the variable; options take it up when ApplyEnvironment runs. The name is noted for
  // TearDown.
  void SetEnvironment(const std::string& option, const std::string& value) {
    const std::string variable = duv::cvar::EnvironmentVariableName(option);
    platform::SetEnvironmentValue(variable.c_str(), value.c_str());
    variables_.push_back(variable);
  }
  static std::vector<std::string> RunInit(std::vector<std::string> arguments) {
    // Init takes the first argument for the program's name, so one is put in front. This must come
    // before the pointers are collected, because inserting can move the strings they point into.
    arguments.insert(arguments.begin(), "corvane");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(argument.c_str());
    return duv::cvar::Init(static_cast<int>(argv.size()), argv.data());
  }

  fs::path dir_;
  std::vector<std::string> variables_;
};

// One option and the places that give it a value. Each place writes its own name as the value, so
// the value an option ends with tells where it came from.
struct SourceCase {
  const char* option;
  bool command_line, environment, runtime_file, launcher_file;
  const char* winner;
};

// The winner is the strongest place marked true: command line, environment, launcher file, runtime
// file, then the default. For both_files the two files disagree and the launcher file, loaded
// last, wins.
constexpr SourceCase kSourceCases[] = {
    {"everywhere", true, true, true, true, "command line"},
    {"all_but_command_line", false, true, true, true, "environment"},
    {"both_files", false, false, true, true, "launcher file"},
    {"runtime_file_only", false, false, true, false, "runtime file"},
    {"launcher_file_only", false, false, false, true, "launcher file"},
    {"command_line_and_file", true, false, true, false, "command line"},
    {"command_line_and_environment", true, true, false, false, "command line"},
    {"environment_and_launcher_file", false, true, false, true, "environment"},
    {"nowhere", false, false, false, false, "default"},
};

// Runs the start-up order over the cases, with each option named by `prefix`.
void RunStartupOrder(OptionSources& fixture, const std::string& prefix,
                     const std::function<void()>& after_loads) {
  std::vector<std::string> arguments;
  std::string runtime_file, launcher_file;
  for (const SourceCase& c : kSourceCases) {
    // The prefix keeps the early and late runs apart, so that neither sees values the other left
    // behind.
    const std::string name = prefix + c.option;
    if (c.command_line) arguments.push_back("--" + name + "=command line");
    if (c.environment) fixture.SetEnvironment(name, "environment");
    if (c.runtime_file) runtime_file += name + " = \"runtime file\"\n";
    if (c.launcher_file) launcher_file += name + " = \"launcher file\"\n";
  }
  const fs::path tamba_toml = fixture.Write(prefix + "tamba.toml", runtime_file);
  const fs::path options_toml = fixture.Write(prefix + "tamba_options.toml", launcher_file);

  // The strongest place is read first, so each later step has to leave stronger values alone;
  // simply letting the last writer win would fail most rows.
  OptionSources::RunInit(arguments);
  duv::cvar::ApplyEnvironment();
  EXPECT_TRUE(LoadConfig(tamba_toml).ok);
  EXPECT_TRUE(LoadConfig(options_toml).ok);
  // Runs when every place has been read, which is where the late test registers its options.
  after_loads();
}

TEST_F(OptionSources, StrongestPlaceWinsWhateverTheCallOrder) {
  std::vector<std::unique_ptr<TextOption>> options;
  for (const SourceCase& c : kSourceCases) {
    // Registered before any place is read, so each value arrives through the loads themselves. The
    // pointers keep the options at a fixed address while the vector grows.
    options.push_back(std::make_unique<TextOption>(std::string("early_") + c.option, "default"));
  }
  RunStartupOrder(*this, "early_", [] {});
  for (std::size_t i = 0; i < options.size(); ++i) {
    EXPECT_EQ(options[i]->value(), kSourceCases[i].winner) << kSourceCases[i].option;
  }
}

TEST_F(OptionSources, OptionRegisteredAfterTheLoadsGetsTheSameWinner) {
  std::vector<std::unique_ptr<TextOption>> options;
  RunStartupOrder(*this, "late_", [&options] {
    for (const SourceCase& c : kSourceCases) {
      // Nothing is loaded after this point, so the constructor alone has to bring in the winning
      // value from what was remembered.
      options.push_back(std::make_unique<TextOption>(std::string("late_") + c.option, "default"));
    }
  });
  for (std::size_t i = 0; i < options.size(); ++i) {
    EXPECT_EQ(options[i]->value(), kSourceCases[i].winner) << kSourceCases[i].option;
  }
}

TEST_F(OptionSources, RejectedCommandLineTextLeavesTheFilesTheirSay) {
  ValueOption<double> sharpness("rejected_sharpness", -1.0, "-1.000000");
  ValueOption<double> untouched("rejected_untouched", -1.0, "-1.000000");
  // Neither text is a number. A refused text must not keep the command line's rank, or the 0.5
  // from the file below would be held back; the option no file mentions stays at its default of
  // -1.
  RunInit({"--rejected_sharpness=abc", "--rejected_untouched=abc"});
  EXPECT_EQ(sharpness.value(), -1.0);
  EXPECT_EQ(untouched.value(), -1.0);
  const auto result = LoadConfig(Write("tamba.toml", "rejected_sharpness = 0.5\n"));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(sharpness.value(), 0.5);
}

TEST_F(OptionSources, ProgramChangesWinAndStayOverLaterFiles) {
  TextOption backend("program_backend", "any");
  RunInit({"--program_backend=d3d12"});
  ASSERT_EQ(backend.value(), "d3d12");
  // A change by the program outranks even the command line: d3d12 becomes vulkan, and the file
  // loaded afterwards cannot turn it back to any.
  EXPECT_TRUE(duv::cvar::SetFlagByName("program_backend", "vulkan"));
  LoadConfig(Write("tamba_options.toml", "program_backend = \"any\"\n"));
  EXPECT_EQ(backend.value(), "vulkan");
}

TEST_F(OptionSources, ALaterLoadOfTheSameFileReplacesItsEarlierValues) {
  TextOption level("reload_level", "info");
  const fs::path file = Write("tamba.toml", "reload_level = \"debug\"\n");
  LoadConfig(file);
  EXPECT_EQ(level.value(), "debug");
  Write("tamba.toml", "reload_level = \"warn\"\n");
  // Both values have the same rank, so the newer one must replace the older: debug becomes warn.
  LoadConfig(file);
  EXPECT_EQ(level.value(), "warn");
}

TEST_F(OptionSources, InitReturnsTheWordsThatAreNotOptions) {
  TextOption folder("init_folder", "");
  // The default is not empty, so the check can tell that --init_empty= really assigned an empty
  // text.
  TextOption empty("init_empty", "x");
  ValueOption<bool> flag("init_flag", false, "false");
  ValueOption<int32_t> number("init_number", 0, "0");
  const auto positional =
      RunInit({"word", "--init_folder=/home/José/Spiele/日本", "", "--init_flag", "--init_number=5",
               "--=x", "--init_number=6", "-x", "--init_empty=", "--init_number", "--"});
  // What is left keeps its order. A bare --init_flag sets a bool to true, but a bare --init_number
  // has no value to give, so it comes back as a word and the 6 set before it stays. The forms --=x
  // and -- name no option.
  EXPECT_THAT(positional, ElementsAre("word", "", "--=x", "-x", "--init_number", "--"));
  EXPECT_EQ(folder.value(), "/home/José/Spiele/日本");  // UTF-8 arrives unchanged
  EXPECT_TRUE(flag.value());
  EXPECT_EQ(number.value(), 6);  // the last of the same option wins
  EXPECT_EQ(empty.value(), "");
}

TEST_F(OptionSources, InitIgnoresUnknownOptionsAndRefusedValuesWithAWarningEach) {
  // Static storage lets the lambda below reach the text without a capture, which it needs to
  // convert to a plain function pointer.
  static std::string backend = "any";
  static int32_t count = 3;
  static constexpr std::string_view kBackends[] = {"any", "vulkan"};
  const duv::cvar::OptionDefinition definitions[] = {
      {"init_backend", "Test", "any", "", +[]() -> std::string& { return backend; },
       duv::cvar::Lifecycle::kLive, kBackends},
      {"init_count", "Test", "3", "", &count},
  };
  const duv::cvar::OptionRegistrars registrars(definitions);
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> warnings;
  };
  // The cases run in order on the same two options. The first sets Vulkan and 4, the others are
  // refused, and the checks after the loop expect the first case's values still in place.
  const Case cases[] = {
      {{"--init_backend=Vulkan", "--init_count=4"}, {}},
      {{"--init_backend=banana"},
       {"Command line: --init_backend=banana ignored: the option refuses the value"}},
      {{"--init_count=many", "--init_nothing=1", "--init_nothing_either"},
       {"Command line: --init_count=many ignored: the option refuses the value",
        "Command line: --init_nothing=1 ignored: there is no such option",
        "Command line: --init_nothing_either ignored: there is no such option"}},
  };
  for (const Case& c : cases) {
    RunInit(c.arguments);
    EXPECT_EQ(duv::cvar::TakeCommandLineWarnings(), c.warnings) << c.arguments[0];
    // Taking the warnings empties the list, so one case's warnings cannot show up in the next.
    EXPECT_THAT(duv::cvar::TakeCommandLineWarnings(), ::testing::IsEmpty()) << "taken once";
  }
  // Another letter case arrives as written; the refused values left the
  // options as they were.
  EXPECT_EQ(backend, "Vulkan");
  EXPECT_EQ(count, 4);
}

TEST_F(OptionSources, InitSkipsMissingArguments) {
  TextOption text("init_null", "");
  // The count of three includes the null entry: it is passed over and the argument behind it still
  // counts.
  const char* argv[] = {"corvane", nullptr, "--init_null=v"};
  EXPECT_THAT(duv::cvar::Init(3, argv), ::testing::IsEmpty());
  EXPECT_EQ(text.value(), "v");
  // With a count of zero there is not even a program name, so argv must not be read.
  EXPECT_THAT(duv::cvar::Init(0, nullptr), ::testing::IsEmpty());
}

TEST_F(OptionSources, EnvironmentVariableIsThePrefixedUpperCaseName) {
  // SetEnvironment builds its variable names with this same function, so the spelling is pinned
  // here with fixed texts.
  EXPECT_EQ(duv::cvar::EnvironmentVariableName("log_level"), "DUV_LOG_LEVEL");
  EXPECT_EQ(duv::cvar::EnvironmentVariableName("cindral_upload_ahead"), "DUV_CINDRAL_UPLOAD_AHEAD");
}

TEST_F(OptionSources, ConfigurationValuesOfEveryKindReachTheirOptions) {
  TextOption text("kind_text", "");
  TextOption literal("kind_literal", "");
  TextOption number_as_text("kind_number_text", "");
  ValueOption<int32_t> number("kind_number", 0, "0");
  ValueOption<double> ratio("kind_ratio", 0.0, "0.000000");
  ValueOption<double> whole_ratio("kind_whole_ratio", 0.0, "0.000000");
  ValueOption<bool> flag("kind_flag", false, "false");
  TextOption array("kind_array", "untouched");
  TextOption in_table("kind_in_table", "untouched");
  const auto result = LoadConfig(Write("tamba.toml",
                                       "# comment\n"
                                       "kind_text = \"caf\\u00e9 \\\"q\\\"\\ttab\" # trailing\n"
                                       "kind_literal = 'C:\\games\\tamba'\n"
                                       "kind_number_text = 42\n"
                                       "kind_number = -12\n"
                                       "kind_ratio = 2.3889\n"
                                       "kind_whole_ratio = 144\n"
                                       "kind_flag = true\n"
                                       "kind_array = [1, 2]\n"
                                       "[section]\n"
                                       "kind_in_table = \"inside\"\n"));
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(text.value(), "café \"q\"\ttab");
  EXPECT_EQ(literal.value(), "C:\\games\\tamba");
  // Kinds convert where the option can hold the value: the integer 42 becomes text, and 144
  // becomes a double.
  EXPECT_EQ(number_as_text.value(), "42");
  EXPECT_EQ(number.value(), -12);
  EXPECT_DOUBLE_EQ(ratio.value(), 2.3889);
  EXPECT_DOUBLE_EQ(whole_ratio.value(), 144.0);
  EXPECT_TRUE(flag.value());
  // An array has no option form. It is passed over without failing the load, so result.ok is still
  // true.
  EXPECT_EQ(array.value(), "untouched");
  EXPECT_EQ(in_table.value(), "untouched");  // a key of a table is not a top-level setting
}

TEST_F(OptionSources, RejectedConfigurationValueIsReportedAndKeepsTheOldValue) {
  ValueOption<int32_t> number("config_rejected", 7, "7");
  TextOption other("config_accepted", "");
  const auto result =
      LoadConfig(Write("tamba.toml", "config_rejected = \"many\"\nconfig_accepted = \"yes\"\n"));
  // One refused value does not fail the load. It is listed by name, left out of the applied count,
  // and the setting after it is still taken.
  EXPECT_TRUE(result.ok);
  EXPECT_THAT(result.rejected, ElementsAre("config_rejected"));
  EXPECT_EQ(result.applied, 1u);
  EXPECT_EQ(number.value(), 7);
  EXPECT_EQ(other.value(), "yes");
}

TEST_F(OptionSources, BrokenOrMissingFileChangesNothing) {
  TextOption first("broken_first", "default");
  const auto broken = LoadConfig(Write("tamba.toml", "broken_first = \"set\"\nbroken = = 1\n"));
  EXPECT_FALSE(broken.ok);
  EXPECT_THAT(broken.message, HasSubstr("tamba.toml:2:"));
  EXPECT_EQ(first.value(), "default");

  const auto missing = LoadConfig(dir_ / "absent.toml");
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(missing.message.empty());
  EXPECT_EQ(first.value(), "default");
}

}  // namespace

namespace {

// Settings files built to hang, exhaust or crash the reader: each is
// refused with its name (and line), and no setting of it is taken.
TEST_F(OptionSources, HostileConfigFilesAreRefused) {
  ValueOption<double> sharpness("hostile_sharpness", -1.0, "-1.000000");
  // Each built text starts with a valid setting, so a reader that applied lines as it went would
  // move the option away from -1.
  std::string deep = "hostile_sharpness = 0.5\n";
  // Makes a dotted key of 50001 parts, far beyond the limit of 64. A reader that went one call
  // deeper for each part could run out of stack.
  for (int i = 0; i < 50000; ++i)
    deep += "a.";
  deep += "a = 1\n";
  // The same depth once more, this time as the name of a table.
  std::string header = "hostile_sharpness = 0.5\n[";
  for (int i = 0; i < 50000; ++i)
    header += "a.";
  header += "a]\n";
  struct Case {
    const char* name;
    std::string text;  // empty: made by name
    std::string message;
  };
  const Case cases[] = {
      {"dotted.toml", deep, "dotted.toml:2: nested deeper than 64 levels"},
      {"header.toml", header, "header.toml:2: nested deeper than 64 levels"},
      {"zero.toml", "", "zero.toml: not a regular file"},
      {"fifo.toml", "", "fifo.toml: not a regular file"},
      {"folder.toml", "", "folder.toml: Is a directory"},
  };
  for (const Case& c : cases) {
    const fs::path path = dir_ / c.name;
#if defined(_WIN32)
    // Windows has neither an endless device file nor FIFOs in its folders.
    if (std::string_view(c.name) == "zero.toml" || std::string_view(c.name) == "fifo.toml")
      continue;
#else
    if (std::string_view(c.name) == "zero.toml") {
      // Reading this device never reaches an end. The path is a symlink, so the check has to look
      // at the kind of the target and not at the link.
      fs::create_symlink("/dev/zero", path);
    } else if (std::string_view(c.name) == "fifo.toml") {
      // Opening a FIFO for reading normally waits until a writer comes, and none does here, so the
      // reader must find out the file's kind without such a wait.
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else
#endif
    if (std::string_view(c.name) == "folder.toml") {
      fs::create_directories(path);
    } else {
      Write(c.name, c.text);
    }
    const auto result = LoadConfig(path);
    EXPECT_FALSE(result.ok) << c.name;
    // Only a part of the message is compared, as the folder before the file name differs from run
    // to run.
    EXPECT_THAT(result.message, HasSubstr(c.message)) << c.name;
    EXPECT_EQ(sharpness.value(), -1.0) << c.name;
  }
}

}  // namespace
