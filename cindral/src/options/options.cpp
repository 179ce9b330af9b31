// The renderer's option rows. Storages are initialised to the defaults the
// rows name, so the renderer sees the defaults before any configuration is
// read.
#include "cindral/options.h"

#include <string_view>

#include "duv/cvar_define.h"

namespace cindral::options {
namespace {

// Each default stands twice, here as a value and in its row as text, so change both together: 384
// here and "384" there. The initialisers are constants, so these hold their values before dynamic
// initialisation runs, in this file or in another.
bool g_cindral = false;
bool g_object_motion = true;
bool g_camera_vote = false;
bool g_frame_generation = false;
bool g_pipeline_storage = true;
bool g_wait_offscreen_pipelines = true;
bool g_skip_steady_passes = true;
bool g_fill_screen = true;
// Zero is no ratio but the mark for taking the output's own, so a reader has to test for it before
// dividing by it. A set value is width over height: 3440 by 1440 gives 2.3889.
double g_aspect = 0.0;
bool g_thread = true;
bool g_present_with_swaps = false;
// Negative stands for the filter's own default, because 0 already means no sharpening. A test for
// "not set" is therefore below zero, not equal to zero.
double g_sharpness = -1.0;
double g_resolution_scale = 0.0;
double g_shadow_scale = 0.0;
bool g_unscaled_screen_fractions = true;
int32_t g_resolved_memory_mb = 384;
int32_t g_upload_ahead = 256;
bool g_dynamic_rendering = true;

// Value lists for the last column of the device rows. The renderer's rows leave out the lifecycle
// and the list, so OptionDefinition's own defaults apply there.
constexpr std::string_view kTrueFalse[] = {"true", "false"};
constexpr std::string_view kAutoOnOff[] = {"auto", "on", "off"};

using duv::cvar::OptionDefinition;

// clang-format off
const OptionDefinition kRendererOptions[] = {
    {"cindral", "Cindral", "false",
     "Draw the game with Cindral instead of the SDK's Xenos emulation (read at startup). Off in the library; a game that is ready turns it on in its own configuration (D56). If it cannot start, the Xenos path draws",
     &g_cindral},
    {"cindral_antialiasing", "Cindral", "smaa",
     "Antialiasing (read at startup): smaa or fxaa on the finished scene, before the HUD (needs the game's profile to name the scene's resolve); dlaa, NVIDIA DLSS at the render resolution before the game's post-processing (needs the game's hooks to mark its views; SMAA where DLSS is not available); or off. Experimental, not finished (D53): dlss_quality, dlss_balanced, dlss_performance or dlss_ultra_performance, the 3D view drawn at a lower resolution and upscaled by DLSS; fsr_native, AMD FSR 3.1 at the render resolution, and fsr_quality, fsr_balanced, fsr_performance or fsr_ultra_performance, upscaled by FSR 3.1 (D116)",
     &CindralAntialiasing},
    {"cindral_object_motion", "Cindral", "true",
     "DLSS (DLAA and the DLSS modes): motion vectors of their own for the objects that move on their own, characters and animated props (read at startup); false: the camera's motion only",
     &g_object_motion},
    {"cindral_camera_vote", "Cindral", "false",
     "DLSS and FSR 3.1: the camera's motion found by a vote of the main view's draws (their world-view-projection this frame and the last, D118) instead of the matrix the game's view hook gives (read at startup); the log compares the two where the game has the hook",
     &g_camera_vote},
    {"cindral_views", "Cindral", "",
     "DLSS and FSR 3.1: where the main 3D view starts and ends (read at startup): hooks (the game's BeginView / EndViewGeometry, D47), auto (found from the draws, up to the profile's upscale_resolve_caller, with the camera vote: D119), or empty for the profile's choice",
     &CindralViews},
    {"cindral_frame_generation", "Cindral", "false",
     "AMD FSR 3.1 frame generation (read at startup, D123): a frame between each two of the game's, presented before the game's. Needs DLSS or FSR 3.1 (their 3D view and motion vectors) and a game running at half the display's refresh rate; with V-Sync the two are shown a refresh apart",
     &g_frame_generation},
    {"cindral_pipeline_storage", "Cindral", "true",
     "Keep the shaders and pipelines used between runs, and prepare them at startup (read at startup)",
     &g_pipeline_storage},
    {"cindral_wait_offscreen_pipelines", "Cindral", "true",
     "A draw into a target not of the game's output size (post-processing, masks, shadows) waits for its shaders and pipeline instead of being skipped (D101); false: skipped, as the scene's draws",
     &g_wait_offscreen_pipelines},
    {"cindral_skip_steady_passes", "Cindral", "true",
     "A pass the game draws frame after frame does not wait for its pipelines as other offscreen draws do: skipped until they are ready, it mends itself, and a slow pipeline does not stop the game (D126); false: every offscreen draw waits",
     &g_skip_steady_passes},
    {"cindral_fill_screen", "Cindral", "true",
     "Fill an output that is not 16:9, with a render scale per axis, when the game's hooks widen its cameras (read at startup); false: the 16:9 image with bars",
     &g_fill_screen},
    {"cindral_aspect", "Cindral", "0.000000",
     "With cindral_fill_screen, the image's aspect ratio (read at startup, D104): 0 = the output's, which it fills; another (2.3889 for 21:9, 3.5556 for 32:9) renders the game at that ratio, with bars where the output is narrower or wider",
     &g_aspect},
    {"cindral_thread", "Cindral", "true",
     "Run the renderer on a thread of its own (read at startup, D71): the game's render thread only captures what each D3D call needs, and the renderer's thread draws, through DiligentCore and the driver. Off: all of it on the game's render thread, inside its D3D calls",
     &g_thread},
    {"cindral_present_with_swaps", "Cindral", "false",
     "Show each frame when the command processor executes the game's swap for it, as the SDK's presenters do, instead of when the game calls Present (read at startup, D86): the game's CPU runs a frame ahead, and its delays (a frame that takes its CPU longer, a load that stalls it) then do not reach the screen. Needs the renderer's own thread (cindral_thread)",
     &g_present_with_swaps},
    {"cindral_scaling", "Cindral", "bilinear",
     "How the image is scaled into the window when the internal resolution is lower (read at startup, D115): bilinear; fsr, AMD FidelityFX Super Resolution 1; nis, NVIDIA Image Scaling",
     &CindralScaling},
    {"cindral_sharpness", "Cindral", "-1.000000",
     "Sharpening when presenting, 0 to 1 (read at startup, D115): with bilinear AMD CAS, with fsr FSR 1's RCAS, with nis NIS's own; 0 none; negative, the filter's default (bilinear none, fsr RCAS at 0.2 stops, nis 0.5)",
     &g_sharpness},
    {"cindral_resolution_scale", "Cindral", "0.000000",
     "Render scale, host pixels per guest pixel (read at startup). 0: from the screen, the largest at which the game's image fits the monitor or the window (at least 1)",
     &g_resolution_scale},
    {"cindral_shadow_scale", "Cindral", "0.000000",
     "The shadow maps' scale, host pixels per guest pixel on both axes (read at startup, D92): the depth passes with no color target that are not of the game's output size are drawn at least at this scale (2: twice the game's resolution, 4: four times). 0, or below the render scale: the render scale, as everything else",
     &g_shadow_scale},
    {"cindral_unscaled_screen_fractions", "Cindral", "true",
     "For a game whose profile asks for it (read at startup, D127): the reduced copies of the screen its post-processing works on (the output size divided by a whole number, as 640x360 and 320x180) are drawn at the game's resolution, as on the console, so that its bloom and blurs show no lattice; false: at the render scale, as everything else",
     &g_unscaled_screen_fractions},
    {"cindral_resolved_memory_mb", "Cindral", "384",
     "Resolved textures unused for a minute that still hold the game's resolve are kept while all the resolved textures take at most this many MB, as the console's memory keeps a resolve until something writes there; above it the least recently used are freed (D96). 0: freed after a minute unused, as before D96",
     &g_resolved_memory_mb},
    {"cindral_upload_ahead", "Cindral", "256",
     "Uploads ahead (D98): the vertex and index data of up to this many draws queued behind a draw are uploaded with its own, up to the frame's end, so that their copies end the render pass once; 0: each draw uploads its own",
     &g_upload_ahead},
};

const OptionDefinition kDeviceOptions[] = {
    {"cindral_present_mode", "Cindral", "",
     "How frames reach the screen (D106, D107): empty = MAILBOX (no tearing, no wait for the display), else IMMEDIATE (tearing); \"vsync\" = FIFO, each frame shown once, never torn; \"mailbox\" = MAILBOX, else FIFO; \"immediate\" = IMMEDIATE (tearing, or a variable refresh rate display following the game), else MAILBOX. FIFO where the driver offers none of them",
     &CindralPresentMode},
    {"cindral_dynamic_rendering", "Cindral", "true",
     "Draw with Vulkan's dynamic rendering (VK_KHR_dynamic_rendering, core in 1.3) where the device has it, without render pass objects (D130): a pipeline names its targets' formats only, the first step to pipelines linked from parts. False: DiligentCore's render passes, as before. Read at startup",
     &g_dynamic_rendering, duv::cvar::Lifecycle::kLive, kTrueFalse},
    {"cindral_pipeline_library", "Cindral", "auto",
     "Game pipelines linked from parts (Vulkan's graphics pipeline libraries, D132): a draw whose pipeline is new gets one linked from parts in microseconds, and the whole pipeline, compiled behind it, replaces it. auto: on for an NVIDIA GPU only (an AMD device was lost with it); on; off. Needs dynamic rendering (D130) and the resource signature (D131). Read at startup",
     &CindralPipelineLibrary, duv::cvar::Lifecycle::kLive, kAutoOnOff},
};
// clang-format on

// Registered in table order, after the storages above, and unregistered at
// exit in the reverse order.
const duv::cvar::OptionRegistrars g_renderer_registrars(kRendererOptions);
// Objects at namespace scope in one file are constructed in the order they are written, so the
// order of these two definitions is the order of registration. A row added to a table needs no
// further line here, while a new table needs registrars of its own.
const duv::cvar::OptionRegistrars g_device_registrars(kDeviceOptions);

}  // namespace

// The accessors hand out the storage itself, not a copy: a write through the reference changes
// what the option's row points at, and a later call sees it. Code that copied the value at startup
// does not.
bool& Cindral() {
  return g_cindral;
}
// A string needs a constructor to run, so it is a function's static, built at the first call, and
// the row names the function instead of a variable. Another file's initialiser can call this
// before this file's own have run and still find "smaa", which must match the row's default.
std::string& CindralAntialiasing() {
  static std::string value = "smaa";
  return value;
}
bool& CindralObjectMotion() {
  return g_object_motion;
}
bool& CindralCameraVote() {
  return g_camera_vote;
}
// The empty default has a meaning of its own, the profile's choice, so callers test for it apart
// from hooks and auto.
std::string& CindralViews() {
  static std::string value;
  return value;
}
bool& CindralFrameGeneration() {
  return g_frame_generation;
}
bool& CindralPipelineStorage() {
  return g_pipeline_storage;
}
bool& CindralWaitOffscreenPipelines() {
  return g_wait_offscreen_pipelines;
}
// By its row this only narrows CindralWaitOffscreenPipelines: with that one true, steady passes
// are the exception to waiting; with it false, offscreen draws are skipped already and there is no
// wait left to lift.
bool& CindralSkipSteadyPasses() {
  return g_skip_steady_passes;
}
bool& CindralFillScreen() {
  return g_fill_screen;
}
double& CindralAspect() {
  return g_aspect;
}
bool& CindralThread() {
  return g_thread;
}
// Needs CindralThread to be true as well. The two are separate storages and nothing here ties
// them, so whoever reads this one has to check the other.
bool& CindralPresentWithSwaps() {
  return g_present_with_swaps;
}
// The row carries no value list, so nothing here limits the text to the three names; a reader
// needs an answer for a word it does not know.
std::string& CindralScaling() {
  static std::string value = "bilinear";
  return value;
}
double& CindralSharpness() {
  return g_sharpness;
}
// Zero asks for a derived scale: a 1280x720 image on a 2560x1440 screen fits twice, giving 2, and
// a screen smaller than the image still gives 1.
double& CindralResolutionScale() {
  return g_resolution_scale;
}
// Works as a floor for depth-only passes, beside CindralResolutionScale: with a render scale of 3,
// a value of 2 leaves shadows at 3 and a value of 4 raises them to 4.
double& CindralShadowScale() {
  return g_shadow_scale;
}
bool& CindralUnscaledScreenFractions() {
  return g_unscaled_screen_fractions;
}
// Counts megabytes in a signed 32-bit integer. Turning it into bytes needs a 64-bit type: 384
// gives 402653184, which still fits, but 2048 gives 2147483648, one more than the type holds.
int32_t& CindralResolvedMemoryMb() {
  return g_resolved_memory_mb;
}
int32_t& CindralUploadAhead() {
  return g_upload_ahead;
}

// Empty and "mailbox" are different settings: both ask for MAILBOX first, but without it empty
// goes to IMMEDIATE and may tear, while "mailbox" goes to FIFO and does not.
std::string& CindralPresentMode() {
  static std::string value;
  return value;
}
bool& CindralDynamicRendering() {
  return g_dynamic_rendering;
}
// Three states, hence a string and not a bool; the first call builds it as "auto", which has to be
// one of kAutoOnOff. By its row, it needs CindralDynamicRendering to be true as well.
std::string& CindralPipelineLibrary() {
  static std::string value = "auto";
  return value;
}

}  // namespace cindral::options
