// The guest shaders the draw path meets, analysed once each, and their host
// shaders, one per (shader, modification), made by one or two translation
// workers in the background: the translation, the renderer's rewriting of it
// and the gfx shader. A draw is never held up here: a translation that is not
// made yet answers "pending" and the draw path decides to wait or skip.
//
// Every public call comes from one thread (the renderer's). Workers touch
// only their job. A host shader's state is the one value shared without a
// lock: the worker stores it (release) after the shader, the caller loads it
// (acquire) before reading the shader.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "draw/spirv_bindings.h"
#include "duv/graphics/shader.h"
#include "duv/graphics/spirv_shader_translator.h"
#include "duv/string_buffer.h"

namespace gfx {
class Device;
class Shader;
}  // namespace gfx

namespace cindral {

class PipelineStorage;

// The outputs of a motion vertex shader: the clip position under last
// frame's constants and under this frame's.
inline constexpr uint32_t kMotionPreviousLocation = 30, kMotionCurrentLocation = 31;

struct HostShader {
  enum State : uint32_t { kPending = 0, kReady = 1, kFailed = 2 };
  std::atomic<uint32_t> state{kPending};
  std::unique_ptr<gfx::Shader> shader;
  std::vector<FlatResource> resources;  // what the pipeline binds, by binding
  // Its textures and samplers are named and placed by the shared
  // signature's slots.
  bool signature_slots = false;
};

struct ShaderCacheStats {
  uint64_t analyses = 0;
  double analysis_total_ms = 0, analysis_max_ms = 0;
  uint64_t jobs = 0;
  double job_total_ms = 0, job_max_ms = 0;
};

// The translator settings a device gives: the SPIR-V version from its API
// version, host 32-bit indices on, host texture swizzles off, and its
// largest storage-buffer range (guest memory is split into as many bindings
// as that needs).
duv::graphics::SpirvShaderTranslator::Features TranslatorFeaturesFor(
    uint32_t api_version, uint32_t max_storage_buffer_range);

// Workers for `requested` (0 = automatic: one below 4 hardware threads, else two).
uint32_t TranslationWorkerCount(uint32_t requested, uint32_t hardware_threads);

class ShaderCache {
 public:
  using SpirvShader = duv::graphics::SpirvShader;
  using Translation = duv::graphics::Shader::Translation;

  ShaderCache();
  ~ShaderCache();
  ShaderCache(const ShaderCache&) = delete;
  ShaderCache& operator=(const ShaderCache&) = delete;

  // Keeps the device and settings and starts the workers. Always true.
  bool Initialize(gfx::Device* device, float scale_x, float scale_y, bool scale_in_constants,
                  uint32_t worker_count = 0);

  // The analysed shader of (stage, hash), analysed now when new; none when its
  // analysis failed (`analysis_failed` is set only by the call that failed).
  // `words` are the microcode in the guest's byte order.
  SpirvShader* Get(uint32_t stage, const uint32_t* words, uint32_t dword_count, uint64_t hash,
                   bool* analysis_failed);
  // The same, hashed here (the shaders the storage kept).
  SpirvShader* GetByWords(uint32_t stage, const uint32_t* words, uint32_t dword_count,
                          bool* analysis_failed);
  // Known shaders only; never analyses.
  SpirvShader* Find(uint32_t stage, uint64_t hash) const;

  // The ready host shader of (shader, modification), or none: pending (queued
  // now when new) or failed for good.
  const HostShader* RequestTranslation(SpirvShader* shader, uint64_t modification, bool* pending);
  // The ready motion variant of a vertex translation (made by a worker once
  // the translation is ready), or none: pending, failed for good, or its
  // translation not ready yet (then not pending).
  const HostShader* RequestMotionShader(SpirvShader* shader, uint64_t modification, bool* pending);

  ShaderCacheStats TakeStats();
  // The calling thread's translator, for the default modifications.
  duv::graphics::SpirvShaderTranslator& translator() { return *translator_; }
  // New shaders and translations are stored from now on; may be none.
  void SetStorage(PipelineStorage* storage) { storage_ = storage; }
  size_t ShaderCount() const { return shaders_.size(); }
  uint32_t WorkerCount() const { return static_cast<uint32_t>(workers_.size()); }
  // Waits until every queued job has run (tests and the preparation run).
  void WaitIdle();

 private:
  struct Job {
    Translation* translation = nullptr;
    HostShader* host = nullptr;
    bool motion = false;
  };
  std::unique_ptr<duv::graphics::SpirvShaderTranslator> MakeTranslator() const;
  void WorkerLoop();
  void Translate(duv::graphics::SpirvShaderTranslator& translator, const Job& job);
  void MakeMotionShader(const Job& job);
  // Makes the host shader of a finished module and publishes it, ready or failed.
  void PublishShader(HostShader& host, std::vector<uint32_t>& module, uint32_t stage,
                     const std::string& name, bool signature_slots);
  void Queue(const Job& job);

  gfx::Device* device_ = nullptr;
  duv::graphics::SpirvShaderTranslator::Features features_;
  float scale_[2] = {1, 1};
  bool scale_in_constants_ = true;
  bool rename_for_signature_ = false;
  PipelineStorage* storage_ = nullptr;
  std::unique_ptr<duv::graphics::SpirvShaderTranslator> translator_;
  duv::string::StringBuffer text_;
  std::map<std::pair<uint64_t, uint32_t>, std::unique_ptr<SpirvShader>> shaders_;
  std::unordered_map<const Translation*, std::unique_ptr<HostShader>> translations_;
  std::unordered_map<const Translation*, std::unique_ptr<HostShader>> motion_shaders_;
  std::vector<std::thread> workers_;
  std::mutex queue_mutex_;
  std::condition_variable queue_wake_, idle_wake_;
  std::deque<Job> queue_;
  uint32_t running_jobs_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex stats_mutex_;
  ShaderCacheStats stats_;
};

}  // namespace cindral
