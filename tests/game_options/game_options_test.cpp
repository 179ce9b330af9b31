// The options the game program defines: the application frame's four, the
// renderer's twenty and the Vulkan device's three, as registered at start-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cindral/options.h"
#include "duv/cvar.h"
#include "options/app_options.h"

namespace {

using duv::cvar::FlagEntry;
using duv::cvar::FlagType;
using duv::cvar::GetFlagByName;
using duv::cvar::Lifecycle;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The registration expected of one option. The tables below are made of these rows, and
// ExpectRegisteredAs compares each field with the registry's entry of that name. The views point
// at string literals, so a row can be constexpr and owns nothing.
struct OptionRow {
  std::string_view name;
  FlagType type;
  // Text, not a value: it is compared with the registered default and also with what the entry's
  // format() gives, so it has to be spelled as the registry prints it. A double carries six
  // decimals, as in "0.000000" or "-1.000000".
  std::string_view default_text;
  // Compared character for character, so a changed help text in the program has to be changed here
  // as well.
  std::string_view help;
};

// clang-format off
constexpr OptionRow kRendererRows[] = {
    {"cindral", FlagType::kBool, "false",
     "Draw the game with Cindral instead of the SDK's Xenos emulation (read at startup). Off in the library; a game that is ready turns it on in its own configuration (D56). If it cannot start, the Xenos path draws"},
    {"cindral_antialiasing", FlagType::kString, "smaa",
     "Antialiasing (read at startup): smaa or fxaa on the finished scene, before the HUD (needs the game's profile to name the scene's resolve); dlaa, NVIDIA DLSS at the render resolution before the game's post-processing (needs the game's hooks to mark its views; SMAA where DLSS is not available); or off. Experimental, not finished (D53): dlss_quality, dlss_balanced, dlss_performance or dlss_ultra_performance, the 3D view drawn at a lower resolution and upscaled by DLSS; fsr_native, AMD FSR 3.1 at the render resolution, and fsr_quality, fsr_balanced, fsr_performance or fsr_ultra_performance, upscaled by FSR 3.1 (D116)"},
    {"cindral_object_motion", FlagType::kBool, "true",
     "DLSS (DLAA and the DLSS modes): motion vectors of their own for the objects that move on their own, characters and animated props (read at startup); false: the camera's motion only"},
    {"cindral_camera_vote", FlagType::kBool, "false",
     "DLSS and FSR 3.1: the camera's motion found by a vote of the main view's draws (their world-view-projection this frame and the last, D118) instead of the matrix the game's view hook gives (read at startup); the log compares the two where the game has the hook"},
    {"cindral_views", FlagType::kString, "",
     "DLSS and FSR 3.1: where the main 3D view starts and ends (read at startup): hooks (the game's BeginView / EndViewGeometry, D47), auto (found from the draws, up to the profile's upscale_resolve_caller, with the camera vote: D119), or empty for the profile's choice"},
    {"cindral_frame_generation", FlagType::kBool, "false",
     "AMD FSR 3.1 frame generation (read at startup, D123): a frame between each two of the game's, presented before the game's. Needs DLSS or FSR 3.1 (their 3D view and motion vectors) and a game running at half the display's refresh rate; with V-Sync the two are shown a refresh apart"},
    {"cindral_pipeline_storage", FlagType::kBool, "true",
     "Keep the shaders and pipelines used between runs, and prepare them at startup (read at startup)"},
    {"cindral_wait_offscreen_pipelines", FlagType::kBool, "true",
     "A draw into a target not of the game's output size (post-processing, masks, shadows) waits for its shaders and pipeline instead of being skipped (D101); false: skipped, as the scene's draws"},
    {"cindral_skip_steady_passes", FlagType::kBool, "true",
     "A pass the game draws frame after frame does not wait for its pipelines as other offscreen draws do: skipped until they are ready, it mends itself, and a slow pipeline does not stop the game (D126); false: every offscreen draw waits"},
    {"cindral_fill_screen", FlagType::kBool, "true",
     "Fill an output that is not 16:9, with a render scale per axis, when the game's hooks widen its cameras (read at startup); false: the 16:9 image with bars"},
    {"cindral_aspect", FlagType::kDouble, "0.000000",
     "With cindral_fill_screen, the image's aspect ratio (read at startup, D104): 0 = the output's, which it fills; another (2.3889 for 21:9, 3.5556 for 32:9) renders the game at that ratio, with bars where the output is narrower or wider"},
    {"cindral_thread", FlagType::kBool, "true",
     "Run the renderer on a thread of its own (read at startup, D71): the game's render thread only captures what each D3D call needs, and the renderer's thread draws, through DiligentCore and the driver. Off: all of it on the game's render thread, inside its D3D calls"},
    {"cindral_present_with_swaps", FlagType::kBool, "false",
     "Show each frame when the command processor executes the game's swap for it, as the SDK's presenters do, instead of when the game calls Present (read at startup, D86): the game's CPU runs a frame ahead, and its delays (a frame that takes its CPU longer, a load that stalls it) then do not reach the screen. Needs the renderer's own thread (cindral_thread)"},
    {"cindral_scaling", FlagType::kString, "bilinear",
     "How the image is scaled into the window when the internal resolution is lower (read at startup, D115): bilinear; fsr, AMD FidelityFX Super Resolution 1; nis, NVIDIA Image Scaling"},
    {"cindral_sharpness", FlagType::kDouble, "-1.000000",
     "Sharpening when presenting, 0 to 1 (read at startup, D115): with bilinear AMD CAS, with fsr FSR 1's RCAS, with nis NIS's own; 0 none; negative, the filter's default (bilinear none, fsr RCAS at 0.2 stops, nis 0.5)"},
    {"cindral_resolution_scale", FlagType::kDouble, "0.000000",
     "Render scale, host pixels per guest pixel (read at startup). 0: from the screen, the largest at which the game's image fits the monitor or the window (at least 1)"},
    {"cindral_shadow_scale", FlagType::kDouble, "0.000000",
     "The shadow maps' scale, host pixels per guest pixel on both axes (read at startup, D92): the depth passes with no color target that are not of the game's output size are drawn at least at this scale (2: twice the game's resolution, 4: four times). 0, or below the render scale: the render scale, as everything else"},
    {"cindral_unscaled_screen_fractions", FlagType::kBool, "true",
     "For a game whose profile asks for it (read at startup, D127): the reduced copies of the screen its post-processing works on (the output size divided by a whole number, as 640x360 and 320x180) are drawn at the game's resolution, as on the console, so that its bloom and blurs show no lattice; false: at the render scale, as everything else"},
    {"cindral_resolved_memory_mb", FlagType::kInt32, "384",
     "Resolved textures unused for a minute that still hold the game's resolve are kept while all the resolved textures take at most this many MB, as the console's memory keeps a resolve until something writes there; above it the least recently used are freed (D96). 0: freed after a minute unused, as before D96"},
    {"cindral_upload_ahead", FlagType::kInt32, "256",
     "Uploads ahead (D98): the vertex and index data of up to this many draws queued behind a draw are uploaded with its own, up to the frame's end, so that their copies end the render pass once; 0: each draw uploads its own"},
};
// clang-format on

void ExpectRegisteredAs(const OptionRow& row, std::string_view category, Lifecycle lifecycle) {
  const auto entry = GetFlagByName(row.name);
  // A fatal assertion returns from this helper only, which is enough to guard the dereferences of
  // entry below.
  ASSERT_TRUE(entry.has_value()) << row.name;
  // From here on the checks do not stop at a failure, so one run reports each field of the option
  // that differs. The name is streamed because many rows pass through these same lines.
  EXPECT_EQ(entry->type, row.type) << row.name;
  EXPECT_EQ(entry->category, category) << row.name;
  EXPECT_EQ(entry->default_text, row.default_text) << row.name;
  EXPECT_EQ(entry->help, row.help) << row.name;
  EXPECT_EQ(entry->lifecycle, lifecycle) << row.name;
  // The storage starts at the default, before any configuration is read.
  EXPECT_EQ(entry->format(), row.default_text) << row.name;
  // Each option is expected to carry a change callback, whatever its type or lifecycle.
  EXPECT_TRUE(entry->on_change) << row.name;
  // Neither bound may be registered; one alone is enough to fail. That holds for cindral_sharpness
  // too, whose help speaks of 0 to 1 while its default of -1 lies outside that range.
  EXPECT_FALSE(entry->min_value.has_value() || entry->max_value.has_value()) << row.name;
  EXPECT_FALSE(entry->hidden) << row.name;
  EXPECT_EQ(entry->flags, 0u) << row.name;
}

// Positions in the registry's listing of the given names.
std::vector<std::string> ListedInOrder(const std::vector<std::string_view>& names) {
  std::vector<std::string> listed;
  // The registry is the outer loop, so the result follows its order and not that of names. With
  // names a, b and a registry holding b, x, a the result is b, a. A name that is not registered is
  // left out and one listed twice appears twice, so comparing the result with names checks
  // presence, order and uniqueness together.
  for (const FlagEntry& entry : duv::cvar::ListFlags()) {
    for (std::string_view name : names) {
      if (entry.name == name) listed.push_back(entry.name);
    }
  }
  return listed;
}

// Puts the named options back to their defaults, so that no test sees another's values.
void RestoreDefaults(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    // The default comes from the registry entry itself, so callers give names only and no test has
    // to repeat a default.
    const auto entry = GetFlagByName(name);
    // A failure here or in the next assertion ends the loop, and the names after it keep the
    // values they have.
    ASSERT_TRUE(entry.has_value()) << name;
    ASSERT_TRUE(duv::cvar::SetFlagByName(name, entry->default_text)) << name;
  }
}

// Takes the arguments by value because the program's name is added to them. Callers pass only the
// options, each as one "--name=value" string.
void RunCommandLine(std::vector<std::string> arguments) {
  // Index 0 of an argument vector is the program's name, so the first option belongs at index 1.
  // The insertion has to come before the pointers are collected, since it moves the strings.
  arguments.insert(arguments.begin(), "corvane");
  std::vector<const char*> argv;
  // The pointers refer to the strings inside arguments, so the loop variable must be a reference:
  // a copy would be gone after each pass and leave a dangling pointer.
  for (const std::string& argument : arguments)
    argv.push_back(argument.c_str());
  // Unlike main's argv, this array has no closing null pointer; the count is the only bound passed
  // along.
  duv::cvar::Init(static_cast<int>(argv.size()), argv.data());
}

// Only names in kRendererRows are looked at, so a new option needs a row there, at its place in
// the registry's order, to be checked.
TEST(RendererOptions, TwentyOptionsWithTheirTypesDefaultsAndHelpTexts) {
  std::vector<std::string_view> names;
  for (const OptionRow& row : kRendererRows) {
    ExpectRegisteredAs(row, "Cindral", Lifecycle::kLive);
    // Even the options whose help names a set of choices, such as cindral_scaling, register no
    // list of allowed values. This is why CommandLineValuesReachTheStorages can store "anything"
    // as the antialiasing mode.
    EXPECT_THAT(GetFlagByName(row.name)->allowed, IsEmpty()) << row.name;
    names.push_back(row.name);
  }
  // Fails when an option is missing, registered twice or listed in another order than the table's
  // rows.
  EXPECT_THAT(ListedInOrder(names), ElementsAreArray(names));
}

TEST(RendererOptions, DeviceOptionsWithTheirAllowedValues) {
  // Adjacent literals join without a separator, so each piece of a help text has to carry the
  // space at its seam; the comparison is exact.
  constexpr OptionRow kDeviceRows[] = {
      {"cindral_present_mode", FlagType::kString, "",
       "How frames reach the screen (D106, D107): empty = MAILBOX (no tearing, no wait for the "
       "display), else IMMEDIATE (tearing); \"vsync\" = FIFO, each frame shown once, never torn; "
       "\"mailbox\" = MAILBOX, else FIFO; \"immediate\" = IMMEDIATE (tearing, or a variable "
       "refresh rate display following the game), else MAILBOX. FIFO where the driver offers none "
       "of them"},
      {"cindral_dynamic_rendering", FlagType::kBool, "true",
       "Draw with Vulkan's dynamic rendering (VK_KHR_dynamic_rendering, core in 1.3) where the "
       "device has it, without render pass objects (D130): a pipeline names its targets' formats "
       "only, the first step to pipelines linked from parts. False: DiligentCore's render passes, "
       "as before. Read at startup"},
      {"cindral_pipeline_library", FlagType::kString, "auto",
       "Game pipelines linked from parts (Vulkan's graphics pipeline libraries, D132): a draw "
       "whose pipeline is new gets one linked from parts in microseconds, and the whole pipeline, "
       "compiled behind it, replaces it. auto: on for an NVIDIA GPU only (an AMD device was lost "
       "with it); on; off. Needs dynamic rendering (D130) and the resource signature (D131). Read "
       "at startup"},
  };
  // Only the fields are checked for these three; their order in the registry's listing is not.
  for (const OptionRow& row : kDeviceRows)
    ExpectRegisteredAs(row, "Cindral", Lifecycle::kLive);
  // The modes named in the help are not registered as a list, so a value such as "VSYNC" is stored
  // too.
  EXPECT_THAT(GetFlagByName("cindral_present_mode")->allowed, IsEmpty());
  // A bool with a registered list, unlike the bools of kRendererRows, whose lists are empty.
  // ElementsAre also fixes the order of the values.
  EXPECT_THAT(GetFlagByName("cindral_dynamic_rendering")->allowed, ElementsAre("true", "false"));
  EXPECT_THAT(GetFlagByName("cindral_pipeline_library")->allowed, ElementsAre("auto", "on", "off"));
}

// Reads the storages as they stand in this process, so it holds only while the tests that change
// options put them back.
TEST(RendererOptions, WithoutConfigurationTheRendererStaysOff) {
  EXPECT_FALSE(cindral::options::Cindral());
  // The same option through the registry, by name: the typed accessor and the query have to agree.
  EXPECT_FALSE(duv::cvar::Query<bool>("cindral"));
  EXPECT_EQ(cindral::options::CindralAntialiasing(), "smaa");
  EXPECT_EQ(cindral::options::CindralViews(), "");
  EXPECT_EQ(cindral::options::CindralSharpness(), -1.0);
  EXPECT_EQ(cindral::options::CindralPipelineLibrary(), "auto");
  EXPECT_TRUE(cindral::options::CindralDynamicRendering());
}

TEST(RendererOptions, CommandLineValuesReachTheStorages) {
  // The bad number comes first on purpose of coverage: the options after it still have to arrive.
  RunCommandLine({"--cindral_sharpness=abc", "--cindral_upload_ahead=0",
                  "--cindral_resolved_memory_mb=0", "--cindral_antialiasing=anything",
                  "--cindral_aspect=2.3889", "--cindral=yes", "--cindral_thread=True",
                  "--cindral_present_mode=VSYNC"});
  EXPECT_EQ(cindral::options::CindralSharpness(), -1.0);  // rejected by the double rule
  // Zero is a value of its own here and in the next check, not a request for the default, which
  // would be 256 and 384.
  EXPECT_EQ(cindral::options::CindralUploadAhead(), 0);
  EXPECT_EQ(cindral::options::CindralResolvedMemoryMb(), 0);
  EXPECT_EQ(cindral::options::CindralAntialiasing(), "anything");  // stored unchanged
  EXPECT_DOUBLE_EQ(cindral::options::CindralAspect(), 2.3889);
  // "yes" counts as true; the default is false, so the value can only come from the command line.
  EXPECT_TRUE(cindral::options::Cindral());
  // The default is true, so false shows that "True" was taken as a value and read as false, not
  // ignored.
  EXPECT_FALSE(cindral::options::CindralThread());  // case matters
  EXPECT_EQ(cindral::options::CindralPresentMode(), "VSYNC");
  // Queried as a string, a double has six decimals: 2.3889 reads back as 2.388900, the same form
  // as default_text.
  EXPECT_EQ(duv::cvar::Query<std::string>("cindral_aspect"), "2.388900");
  // cindral_sharpness is not in the list because the rejected "abc" left it at its default.
  RestoreDefaults({"cindral_upload_ahead", "cindral_resolved_memory_mb", "cindral_antialiasing",
                   "cindral_aspect", "cindral", "cindral_thread", "cindral_present_mode"});
}

TEST(AppOptions, FourFrameOptionsReadAtStart) {
  constexpr OptionRow kRows[] = {
      {"achievements_cache_only", FlagType::kBool, "false",
       "Write the title's achievements for a launcher (the user data's achievements folder: "
       "<TITLEID>.info.toml and the icons) and quit without starting the game"},
      {"install_content", FlagType::kString, "",
       "Install an Xbox 360 content package (an STFS file: LIVE, PIRS or CON) as this title's "
       "downloadable content, extracted into the user data's content folder, and quit without "
       "starting the game"},
      {"gpu_plugin", FlagType::kString, "",
       "GPU emulation plugin to load at startup (e.g. 'xenos'); empty disables GPU emulation"},
      {"gpu_backend", FlagType::kString, "any",
       "Graphics backend of the GPU plugin: any (the first compiled in, D3D12 on Windows), d3d12 "
       "or vulkan"},
  };
  // Matched to kRows by index: the first two rows are "UI", the last two "GPU". A new row needs
  // its category at the same position, because the loop is bounded by kRows alone.
  constexpr std::string_view kCategories[] = {"UI", "UI", "GPU", "GPU"};
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    // These four are expected as kReadAtStart, where the renderer's and the device's options are
    // kLive.
    ExpectRegisteredAs(kRows[i], kCategories[i], Lifecycle::kReadAtStart);
    names.push_back(kRows[i].name);
  }
  EXPECT_THAT(ListedInOrder(names), ElementsAreArray(names));
  EXPECT_THAT(GetFlagByName("gpu_backend")->allowed, ElementsAre("any", "d3d12", "vulkan"));
  EXPECT_THAT(GetFlagByName("install_content")->allowed, IsEmpty());
  EXPECT_EQ(tamba::options::GpuBackend(), "any");
  EXPECT_EQ(tamba::options::InstallContent(), "");
}

TEST(AppOptions, ValuesOutsideTheAllowedListStillArrive) {
  // The launcher's rules mend a back end written in another case, so it must arrive as written.
  RunCommandLine({"--gpu_backend=Vulkan", "--achievements_cache_only=true",
                  "--install_content=/media/dlc/Ålbum pack"});
  // The registered list has "vulkan" in lower case only, so this value is outside it and is still
  // stored with its capital letter.
  EXPECT_EQ(tamba::options::GpuBackend(), "Vulkan");
  EXPECT_TRUE(tamba::options::AchievementsCacheOnly());
  // The space and the non-ASCII letter have to come through unchanged; the path is a single
  // argument and is not split.
  EXPECT_EQ(tamba::options::InstallContent(), "/media/dlc/Ålbum pack");
  RestoreDefaults({"gpu_backend", "achievements_cache_only", "install_content"});
}

// The block runs in a child process, so the values it sets do not reach the other tests and need
// no restoring. std::exit runs the static destructors, which a plain abort would skip. Exit code 3
// tells a wrong read-back of gpu_plugin from a crash during destruction, and the empty pattern
// accepts whatever is written to stderr.
TEST(GameOptions, UnregisterCleanlyAtExit) {
  // Static destruction unregisters every option after the storages' first use;
  // the process must end normally.
  EXPECT_EXIT(
      {
        cindral::options::CindralViews() = "hooks";
        duv::cvar::SetFlagByName("gpu_plugin", "xenos");
        std::exit(duv::cvar::Query<std::string>("gpu_plugin") == "xenos" ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
