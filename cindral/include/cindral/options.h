// The renderer's options (category "Cindral"), registered at start-up and
// unregistered at exit. Each accessor returns the option's storage, which the
// registry fills from the command line, the environment and the
// configuration files; the renderer's parts read it directly.
//
// [SECTION] Renderer
// [SECTION] Vulkan device
#pragma once

#include <cstdint>
#include <string>

namespace cindral::options {

// [SECTION] Renderer, in registration order
bool& Cindral();                         // cindral: draw with Cindral (read at startup)
std::string& CindralAntialiasing();      // cindral_antialiasing: "smaa", "fxaa", "dlaa", "off", ...
bool& CindralObjectMotion();             // cindral_object_motion
bool& CindralCameraVote();               // cindral_camera_vote
std::string& CindralViews();             // cindral_views: "hooks", "auto" or "" (the profile's)
bool& CindralFrameGeneration();          // cindral_frame_generation
bool& CindralPipelineStorage();          // cindral_pipeline_storage
bool& CindralWaitOffscreenPipelines();   // cindral_wait_offscreen_pipelines (read at every draw)
bool& CindralSkipSteadyPasses();         // cindral_skip_steady_passes (read at every draw)
bool& CindralFillScreen();               // cindral_fill_screen
double& CindralAspect();                 // cindral_aspect: 0 = the output's
bool& CindralThread();                   // cindral_thread
bool& CindralPresentWithSwaps();         // cindral_present_with_swaps
std::string& CindralScaling();           // cindral_scaling: "bilinear", "fsr" or "nis"
double& CindralSharpness();              // cindral_sharpness: 0 to 1; negative = the filter's
double& CindralResolutionScale();        // cindral_resolution_scale: 0 = from the screen
double& CindralShadowScale();            // cindral_shadow_scale: 0 = the render scale
bool& CindralUnscaledScreenFractions();  // cindral_unscaled_screen_fractions
int32_t& CindralResolvedMemoryMb();      // cindral_resolved_memory_mb (read at every frame end)
int32_t& CindralUploadAhead();           // cindral_upload_ahead (read at every frame end)

// [SECTION] Vulkan device
std::string& CindralPresentMode();      // cindral_present_mode: "", "vsync", "mailbox", "immediate"
bool& CindralDynamicRendering();        // cindral_dynamic_rendering (read by device creation)
std::string& CindralPipelineLibrary();  // cindral_pipeline_library: "auto", "on" or "off"

}  // namespace cindral::options
