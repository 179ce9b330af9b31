// Per-thread cached reads of the SDK's graphics options.
//
// The options live in the runtime library and are read by name; the
// graphics code reads them through per-thread caches that query an option
// again only after NoteOptionChange has moved the change generation.
#pragma once

#include <cstdint>
#include <string>

namespace duv::graphics {

// Makes every thread re-read its cached options on its next read.  The
// renderer calls it once per frame.
void NoteOptionChange();

// "dump_shaders": the folder shader dumps go to; empty when unset.
const std::string& QueryDumpShaders();

// Primitive processing: conversions forced even where the host draws the
// primitive itself, and the least index count worth caching a conversion of.
bool QueryForceConvertTriangleFansToLists();
bool QueryForceConvertLineLoopsToStrips();
bool QueryForceConvertQuadListsToTriangleLists();
int QueryPrimitiveProcessorCacheMinIndices();

bool QueryAllowInvalidFetchConstants();       // gpu_allow_invalid_fetch_constants
bool QueryHalfPixelOffset();                  // half_pixel_offset
bool QueryResolveScaleFillHalfPixelOffset();  // resolve_resolution_scale_fill_half_pixel_offset
int32_t QueryTextureCacheMemoryLimitRenderToTexture();  // MB
int32_t QueryTextureCacheMemoryLimitSoft();             // MB
int32_t QueryTextureCacheMemoryLimitHard();             // MB
int32_t QueryTextureCacheMemoryLimitSoftLifetime();     // seconds
int32_t QueryAnisotropicOverride();                     // anisotropic_override

}  // namespace duv::graphics
