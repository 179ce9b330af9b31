/*
 * Turns guest microcode into host shaders in two stages. Analysis runs at once on the calling
 * thread, while translation, SPIR-V rewriting and shader creation run as queued jobs on worker
 * threads. A request finds or creates the entry for a translation, queues a job the first time,
 * and afterwards only reads an atomic state that the job sets once to ready or failed. A motion
 * variant is a second job, accepted only once the plain translation is ready, because it starts
 * from that translation's binary. Entries are never erased, so the raw pointers held by jobs and
 * callers last as long as the cache.
 */
#include "draw/shader_cache.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <string>

#include <xxhash.h>

#include "device/log.h"
#include "draw/draw_options.h"
#include "draw/pipeline_storage.h"
#include "draw/spirv_rewrite.h"
#include "gfx/device.h"

namespace cindral {
namespace {

using duv::graphics::ShaderType;
using duv::graphics::SpirvShaderTranslator;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const char* StageName(uint32_t stage) {
  return stage ? "pixel" : "vertex";
}

}  // namespace

SpirvShaderTranslator::Features TranslatorFeaturesFor(uint32_t api_version,
                                                      uint32_t max_storage_buffer_range) {
  SpirvShaderTranslator::Features features;  // every capability off
  const uint32_t major = VK_API_VERSION_MAJOR(api_version),
                 minor = VK_API_VERSION_MINOR(api_version);
  // The highest version chosen is SPIR-V 1.5: API 1.3 gives major 1 and minor 3, which passes the
  // first test. API 1.1 gives SPIR-V 1.3, and 1.0 or the 0 used without a device keeps the
  // translator's default word.
  if (major > 1 || (major == 1 && minor >= 2)) {
    features.spirv_version_word = 0x00010500;
  } else if (major == 1 && minor == 1) {
    features.spirv_version_word = 0x00010300;
  }
  features.storage_buffer_range_limit = max_storage_buffer_range;
  features.host_32bit_indices = true;
  features.host_texture_swizzle = false;
  return features;
}

// An explicit request is taken as it is, with no upper limit. The standard library may report 0
// hardware threads when it cannot tell, and that falls into the one-worker case.
uint32_t TranslationWorkerCount(uint32_t requested, uint32_t hardware_threads) {
  if (requested) return requested;
  return hardware_threads < 4 ? 1 : 2;
}

ShaderCache::ShaderCache() = default;

ShaderCache::~ShaderCache() {
  {
    // Stopping under the queue lock means a worker cannot test the flag, miss the notification and
    // then sleep. Jobs still queued are dropped and their host shaders stay pending; a job already
    // running is finished before the join returns.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    stop_.store(true, std::memory_order_release);
    queue_.clear();
  }
  queue_wake_.notify_all();
  // The join has to happen here: destroying a joinable std::thread ends the program, and the
  // workers use the mutexes and maps that are destroyed next.
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

std::unique_ptr<SpirvShaderTranslator> ShaderCache::MakeTranslator() const {
  auto translator = std::make_unique<SpirvShaderTranslator>(features_);
  if (scale_in_constants_) {
    translator->scale_from_constants = true;
  } else {
    // Scales below 1 are raised to 1, so 0.5 becomes 1.0 while 2.0 stays. With the scale in
    // constants, scale_ is not read at all.
    translator->target_scale_float_x = std::max(1.0f, scale_[0]);
    translator->target_scale_float_y = std::max(1.0f, scale_[1]);
  }
  return translator;
}

bool ShaderCache::Initialize(gfx::Device* device, float scale_x, float scale_y,
                             bool scale_in_constants, uint32_t worker_count) {
  device_ = device;
  scale_[0] = scale_x;
  scale_[1] = scale_y;
  scale_in_constants_ = scale_in_constants;
  // Read once here, so every translation this cache makes follows the same naming choice.
  rename_for_signature_ = draw_options::ResourceSignature();
  features_ = device ? TranslatorFeaturesFor(device->Properties().apiVersion,
                                             device->Properties().limits.maxStorageBufferRange)
                     : TranslatorFeaturesFor(0, 0xFFFFFFFF);
  translator_ = MakeTranslator();
  const uint32_t count = TranslationWorkerCount(worker_count, std::thread::hardware_concurrency());
  // The workers start last because each one builds its own translator from features_ and the scale
  // settings, which it reads without a lock. Those fields must not change once a worker runs.
  for (uint32_t i = 0; i < count; ++i)
    workers_.emplace_back([this] { WorkerLoop(); });
  return true;
}

ShaderCache::SpirvShader* ShaderCache::Get(uint32_t stage, const uint32_t* words,
                                           uint32_t dword_count, uint64_t hash,
                                           bool* analysis_failed) {
  if (analysis_failed) *analysis_failed = false;
  // The stage is part of the key, so the same microcode used as a vertex and as a pixel shader
  // gets two entries.
  const auto key = std::make_pair(hash, stage);
  if (auto it = shaders_.find(key); it != shaders_.end()) return it->second.get();
  const Clock::time_point start = Clock::now();
  auto shader = std::make_unique<SpirvShader>(stage ? ShaderType::kPixel : ShaderType::kVertex,
                                              hash, words, dword_count, true);
  std::string error;
  try {
    const duv::graphics::AnalysisResult result = shader->AnalyzeUcode(text_);
    if (!result.ok) error = result.message;
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    CoreLog().error("[cindral] {} shader {:016X} ({} dwords): analysis failed: {}",
                    StageName(stage), hash, dword_count, error);
    // A failed analysis may have left part of its text in this buffer, which the next analysis
    // uses again.
    text_.Reset();
    shader.reset();
    if (analysis_failed) *analysis_failed = true;
  }
  {
    // The workers add their job times to the same struct, so even this single-threaded path needs
    // the lock.
    std::lock_guard<std::mutex> lock(stats_mutex_);
    const double ms = MsSince(start);
    ++stats_.analyses;
    stats_.analysis_total_ms += ms;
    stats_.analysis_max_ms = std::max(stats_.analysis_max_ms, ms);
  }
  // Only shaders that passed analysis are stored, so a later run does not load one that failed
  // here.
  if (shader && storage_) storage_->AddShader(stage, hash, words, dword_count);
  // A failure is kept as a null entry. Later calls find it and return null at once, without
  // analysing or logging again.
  return shaders_.emplace(key, std::move(shader)).first->second.get();
}

ShaderCache::SpirvShader* ShaderCache::GetByWords(uint32_t stage, const uint32_t* words,
                                                  uint32_t dword_count, bool* analysis_failed) {
  // The hash covers the bytes as given, before any byte swapping: 3 dwords hash 12 bytes. An entry
  // is shared with Get only when the caller's hash there was computed the same way.
  const uint64_t hash = XXH3_64bits(words, size_t{dword_count} * 4);
  return Get(stage, words, dword_count, hash, analysis_failed);
}

// Null means either a shader never seen or one whose analysis failed.
ShaderCache::SpirvShader* ShaderCache::Find(uint32_t stage, uint64_t hash) const {
  auto it = shaders_.find(std::make_pair(hash, stage));
  return it == shaders_.end() ? nullptr : it->second.get();
}

const HostShader* ShaderCache::RequestTranslation(SpirvShader* shader, uint64_t modification,
                                                  bool* pending) {
  Translation& translation = shader->TranslationFor(modification);
  // The key is the translation's address, so this relies on TranslationFor returning the same
  // object each time for one modification.
  auto it = translations_.find(&translation);
  if (it == translations_.end()) {
    // The host shader is allocated separately because the worker keeps its address while this map
    // may grow and rehash.
    it = translations_.emplace(&translation, std::make_unique<HostShader>()).first;
    if (storage_) {
      storage_->AddTranslation(shader->type() == ShaderType::kPixel ? 1 : 0, shader->ucode_hash(),
                               modification);
    }
    Queue({&translation, it->second.get(), false});
  }
  const uint32_t state = it->second->state.load(std::memory_order_acquire);
  if (pending) *pending = state == HostShader::kPending;
  return state == HostShader::kReady ? it->second.get() : nullptr;
}

const HostShader* ShaderCache::RequestMotionShader(SpirvShader* shader, uint64_t modification,
                                                   bool* pending) {
  if (pending) *pending = false;
  Translation& translation = shader->TranslationFor(modification);
  const auto base = translations_.find(&translation);
  // The acquire load also makes the finished translated binary visible to this thread, and the
  // queue lock then passes it on to the worker that makes the variant. Queuing earlier would let
  // one worker read the binary while another still writes it.
  if (base == translations_.end() ||
      base->second->state.load(std::memory_order_acquire) != HostShader::kReady) {
    return nullptr;
  }
  auto it = motion_shaders_.find(&translation);
  if (it == motion_shaders_.end()) {
    it = motion_shaders_.emplace(&translation, std::make_unique<HostShader>()).first;
    Queue({&translation, it->second.get(), true});
    if (pending) *pending = true;
    return nullptr;
  }
  const uint32_t state = it->second->state.load(std::memory_order_acquire);
  if (pending) *pending = state == HostShader::kPending;
  return state == HostShader::kReady ? it->second.get() : nullptr;
}

void ShaderCache::Queue(const Job& job) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.push_back(job);
  }
  queue_wake_.notify_one();
}

ShaderCacheStats ShaderCache::TakeStats() {
  // Copying and clearing under one lock means no sample is lost or counted twice. The maxima
  // therefore cover only the time since the previous call.
  std::lock_guard<std::mutex> lock(stats_mutex_);
  ShaderCacheStats taken = stats_;
  stats_ = {};
  return taken;
}

void ShaderCache::WaitIdle() {
  std::unique_lock<std::mutex> lock(queue_mutex_);
  // An empty queue is not enough, since a popped job may still be running. The test for no workers
  // keeps a call before Initialize from waiting forever.
  idle_wake_.wait(lock,
                  [this] { return (queue_.empty() && running_jobs_ == 0) || workers_.empty(); });
}

void ShaderCache::WorkerLoop() {
  // Each worker owns a translator, so translations run side by side without sharing its state.
  std::unique_ptr<SpirvShaderTranslator> translator = MakeTranslator();
  while (!stop_.load(std::memory_order_acquire)) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(queue_mutex_);
      if (queue_.empty() && !stop_.load(std::memory_order_acquire)) {
        // The wait has no predicate: a timeout or spurious wake finds the queue empty below and
        // goes round to test the stop flag again.
        queue_wake_.wait_for(lock, std::chrono::milliseconds(50));
      }
      if (queue_.empty()) continue;
      job = queue_.front();
      queue_.pop_front();
      // Counted under the same lock as the pop, so WaitIdle never sees an empty queue and a zero
      // count while this job is in hand.
      ++running_jobs_;
    }
    const Clock::time_point start = Clock::now();
    if (job.motion) {
      MakeMotionShader(job);
    } else {
      Translate(*translator, job);
    }
    {
      std::lock_guard<std::mutex> lock(stats_mutex_);
      const double ms = MsSince(start);
      ++stats_.jobs;
      stats_.job_total_ms += ms;
      stats_.job_max_ms = std::max(stats_.job_max_ms, ms);
    }
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      // Lowered only after the job's time is recorded, so statistics taken after WaitIdle include
      // every job that ran.
      --running_jobs_;
    }
    idle_wake_.notify_all();
  }
}

void ShaderCache::Translate(SpirvShaderTranslator& translator, const Job& job) {
  Translation& t = *job.translation;
  HostShader& host = *job.host;
  const uint32_t stage = t.shader->type() == ShaderType::kPixel ? 1 : 0;
  const uint64_t hash = t.shader->ucode_hash();
  bool translated = false;
  try {
    translated = translator.TranslateAnalyzedShader(t);
  } catch (const std::exception& e) {
    CoreLog().error("[cindral] translation threw: {}", e.what());
  }
  if (!translated) {
    CoreLog().error("[cindral] {} shader {:016X} (modification {:016X}): translation failed",
                    StageName(stage), hash, t.modification);
    // Each way out of a job must store a final state, or callers would be told "pending" for good.
    host.state.store(HostShader::kFailed, std::memory_order_release);
    return;
  }
  if (!t.is_valid || t.translated_binary.size() % 4 != 0 || t.translated_binary.empty()) {
    host.state.store(HostShader::kFailed, std::memory_order_release);
    return;
  }
  // The rewriting works on a copy in 32-bit words, so 1024 bytes become 256 words. The
  // translation's own binary stays untouched because MakeMotionShader starts from it later.
  std::vector<uint32_t> module(t.translated_binary.size() / 4);
  std::memcpy(module.data(), t.translated_binary.data(), t.translated_binary.size());
  module = NameSpirvBindings(module.data(), module.size(), {});
  // A shader that cannot be renamed keeps the translator's names, and its
  // pipelines a layout of their own.
  const bool renamed =
      rename_for_signature_ &&
      RenameSpirvBindings(module,
                          stage ? SpirvShaderTranslator::kDescriptorSetTexturesPixel
                                : SpirvShaderTranslator::kDescriptorSetTexturesVertex,
                          stage ? "xe_ps_" : "xe_vs_", signature_slots::kTextures[stage],
                          signature_slots::kSamplers[stage]);
  const std::string name = std::string(stage ? "PS " : "VS ") + std::to_string(hash) + " mod " +
                           std::to_string(t.modification);
  PublishShader(host, module, stage, name, renamed);
}

void ShaderCache::MakeMotionShader(const Job& job) {
  Translation& t = *job.translation;
  HostShader& host = *job.host;
  const uint64_t hash = t.shader->ucode_hash();
  std::vector<uint32_t> module;
  if (t.translated_binary.size() % 4 == 0 && !t.translated_binary.empty()) {
    module.resize(t.translated_binary.size() / 4);
    std::memcpy(module.data(), t.translated_binary.data(), t.translated_binary.size());
    module = AddMotionOutputs(module.data(), module.size(), kMotionPreviousLocation,
                              kMotionCurrentLocation);
  }
  // An empty module stands for both cases: no usable binary, or no motion outputs added. Only the
  // variant fails; the plain translation has its own host shader and stays ready.
  if (module.empty()) {
    CoreLog().debug("[cindral] VS {:016X} (modification {:016X}): no motion vertex shader", hash,
                    t.modification);
    host.state.store(HostShader::kFailed, std::memory_order_release);
    return;
  }
  module = NameSpirvBindings(module.data(), module.size(), {});
  const std::string name =
      "Motion VS " + std::to_string(hash) + " mod " + std::to_string(t.modification);
  // Motion variants skip the signature renaming, so they are published as stage 0 without
  // signature slots.
  PublishShader(host, module, 0, name, false);
}

void ShaderCache::PublishShader(HostShader& host, std::vector<uint32_t>& module, uint32_t stage,
                                const std::string& name, bool signature_slots) {
  std::vector<FlatResource> resources;
  std::unique_ptr<gfx::Shader> shader;
  // The shader stays null when flattening fails, when there is no device, or when creation returns
  // none. A cache initialised without a device can thus analyse and translate, but every host
  // shader ends as failed.
  if (FlattenTranslatedBindings(module, stage, resources, signature_slots) && device_) {
    gfx::ShaderDesc desc;
    desc.name = name;
    desc.stage = stage ? gfx::SHADER_TYPE_PIXEL : gfx::SHADER_TYPE_VERTEX;
    desc.spirv = module;
    shader = device_->CreateShader(desc);
  }
  if (!shader) {
    CoreLog().error("[cindral] {}: DiligentCore did not accept the SPIR-V ({} bytes)", name,
                    module.size() * 4);
    host.state.store(HostShader::kFailed, std::memory_order_release);
    return;
  }
  host.shader = std::move(shader);
  host.resources = std::move(resources);
  host.signature_slots = signature_slots;
  // This store must come last: a caller that loads kReady reads the shader, resources and slot
  // flag without a lock, so nothing may write to them afterwards.
  host.state.store(HostShader::kReady, std::memory_order_release);
}

}  // namespace cindral
