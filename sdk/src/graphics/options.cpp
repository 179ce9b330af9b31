// Per-thread caches of the graphics options, refreshed when the global
// change generation moves.
#include "duv/graphics/options.h"

#include <atomic>
#include <cstdint>

#include "duv/cvar.h"

namespace duv::graphics {

namespace {

// Starts at 1 while a new cache starts at generation 0, so the first read on each thread always
// queries.
std::atomic<uint32_t> option_generation{1};

template <typename T>
struct CachedOption {
  T value{};
  uint32_t generation = 0;
};

template <typename T>
const T& ReadCached(CachedOption<T>& cache, const char* name) {
  // Loaded before the query: if an option changes in between, the cache is stamped with the older
  // generation and the next read queries again. `name` is used only on a refill, so one cache must
  // always be given the same name.
  uint32_t generation = option_generation.load(std::memory_order_acquire);
  if (cache.generation != generation) {
    cache.value = duv::cvar::Query<T>(name);
    cache.generation = generation;
  }
  return cache.value;
}

}  // namespace

// To be called after the new value is stored; called before, a thread could cache the old value
// under the new generation and keep it.
void NoteOptionChange() {
  option_generation.fetch_add(1, std::memory_order_acq_rel);
}

// The reference is to the calling thread's own cache: it ends with the thread, and the string may
// be replaced by a later call on that thread.
const std::string& QueryDumpShaders() {
  thread_local CachedOption<std::string> cache;
  return ReadCached(cache, "dump_shaders");
}

bool QueryForceConvertTriangleFansToLists() {
  thread_local CachedOption<bool> cache;
  return ReadCached(cache, "force_convert_triangle_fans_to_lists");
}

bool QueryForceConvertLineLoopsToStrips() {
  thread_local CachedOption<bool> cache;
  return ReadCached(cache, "force_convert_line_loops_to_strips");
}

bool QueryForceConvertQuadListsToTriangleLists() {
  thread_local CachedOption<bool> cache;
  return ReadCached(cache, "force_convert_quad_lists_to_triangle_lists");
}

int QueryPrimitiveProcessorCacheMinIndices() {
  thread_local CachedOption<int32_t> cache;
  return ReadCached(cache, "primitive_processor_cache_min_indices");
}

bool QueryAllowInvalidFetchConstants() {
  thread_local CachedOption<bool> cache;
  return ReadCached(cache, "gpu_allow_invalid_fetch_constants");
}

bool QueryHalfPixelOffset() {
  thread_local CachedOption<bool> cache;
  return ReadCached(cache, "half_pixel_offset");
}

bool QueryResolveScaleFillHalfPixelOffset() {
  thread_local CachedOption<bool> cache;
  return ReadCached(cache, "resolve_resolution_scale_fill_half_pixel_offset");
}

int32_t QueryTextureCacheMemoryLimitRenderToTexture() {
  thread_local CachedOption<int32_t> cache;
  return ReadCached(cache, "texture_cache_memory_limit_render_to_texture");
}

int32_t QueryTextureCacheMemoryLimitSoft() {
  thread_local CachedOption<int32_t> cache;
  return ReadCached(cache, "texture_cache_memory_limit_soft");
}

// Each limit has its own cache, so soft and hard limits read around a change may come from
// different generations.
int32_t QueryTextureCacheMemoryLimitHard() {
  thread_local CachedOption<int32_t> cache;
  return ReadCached(cache, "texture_cache_memory_limit_hard");
}

int32_t QueryTextureCacheMemoryLimitSoftLifetime() {
  thread_local CachedOption<int32_t> cache;
  return ReadCached(cache, "texture_cache_memory_limit_soft_lifetime");
}

int32_t QueryAnisotropicOverride() {
  thread_local CachedOption<int32_t> cache;
  return ReadCached(cache, "anisotropic_override");
}

}  // namespace duv::graphics
