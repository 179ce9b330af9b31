// The draw path's options (category "Cindral"), read when the draw path
// starts except `cindral_draw_log`, which every draw reads.
#pragma once

#include <cstdint>
#include <string>

namespace cindral::draw_options {

int32_t DrawLog();               // cindral_draw_log
std::string& AlphaToCoverage();  // cindral_alpha_to_coverage: auto, blend or dither
bool ScaleInConstants();         // cindral_scale_in_constants
bool BindingCache();             // cindral_binding_cache
bool ResourceSignature();        // cindral_resource_signature

}  // namespace cindral::draw_options
