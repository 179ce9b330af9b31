/*
 * Registers the draw path's options under the category "Cindral" and hands their values out
 * through small getters. The table ties each option's name and default text to the variable that
 * stores it, and the registrars object takes the whole table during static initialisation. A
 * getter reads the storage directly, so it returns whatever value the variable holds at that
 * moment.
 */
#include "draw/draw_options.h"

#include "duv/cvar_define.h"

namespace cindral::draw_options {
namespace {

// These starting values agree with the default texts in the table; a changed default belongs in
// both places.
int32_t g_draw_log = 0;
bool g_scale_in_constants = true;
bool g_binding_cache = true;
bool g_resource_signature = true;

// The string is built on the first call, so the table below can take its address without depending
// on the order in which static objects are constructed.
std::string& AlphaToCoverageStorage() {
  static std::string value = "auto";
  return value;
}

// clang-format off
const duv::cvar::OptionDefinition kDrawOptions[] = {
    {"cindral_draw_log", "Cindral", "0",
     "Bring-up: log the first N draws Cindral processes (primitive, indices, shaders)",
     &g_draw_log},
    {"cindral_alpha_to_coverage", "Cindral", "auto",
     "Alpha to coverage on targets without MSAA (D69, D114): auto (blend on surfaces the game draws with MSAA, dither on those it draws at 1x), blend (the color blended by its alpha, depth written where the alpha is at least 0.5: close to the game's MSAA) or dither (the shader's 2x2 pattern, as on the console without MSAA)",
     &AlphaToCoverageStorage},
    {"cindral_scale_in_constants", "Cindral", "true",
     "The translated shaders read the render scale they revert from each draw's constants (read at startup, D128): one translation, and so one driver pipeline cache, for every window size and internal resolution, and a draw at another scale (reduced, a shadow map, a native copy of the screen) reads its pixel position right; false: the scale is written into each translation",
     &g_scale_in_constants},
    {"cindral_binding_cache", "Cindral", "true",
     "Each set of textures and samplers a pipeline draws with keeps a shader resource binding of its own, written once, instead of a descriptor set written at every commit (read at startup, D111)",
     &g_binding_cache},
    {"cindral_resource_signature", "Cindral", "true",
     "The game pipelines share one resource signature, their textures and samplers named by their place (read at startup, D131): one pipeline layout for all of them. False: each pipeline's own layout from its shaders, as before",
     &g_resource_signature},
};
// clang-format on

const duv::cvar::OptionRegistrars g_registrars(kDrawOptions);

}  // namespace

int32_t DrawLog() {
  return g_draw_log;
}
// Hands out the storage itself, so a reference that is kept follows later changes and a caller can
// write through it.
std::string& AlphaToCoverage() {
  return AlphaToCoverageStorage();
}
bool ScaleInConstants() {
  return g_scale_in_constants;
}
bool BindingCache() {
  return g_binding_cache;
}
bool ResourceSignature() {
  return g_resource_signature;
}

}  // namespace cindral::draw_options
