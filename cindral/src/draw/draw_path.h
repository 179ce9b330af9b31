// The draw path: one captured guest draw turned into at most one host draw,
// on the renderer's thread. It owns what a draw needs: the guest memory
// mirror, the texture cache, the primitive processor, the shader cache, the
// pipeline cache, the per-draw binding state and the pipeline storage, with
// the four uniform buffers every game pipeline binds.
//
// A draw is drawn, or given up for one of a fixed set of reasons, most of
// them counted in the frame's statistics; a draw given up is not drawn later.
//
// [SECTION] Frame statistics
// [SECTION] Draw path
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera.h"
#include "cindral/profile.h"
#include "draw/pipeline_cache.h"
#include "draw/pipeline_storage.h"
#include "draw/shader_cache.h"
#include "draw/system_constants.h"
#include "duv/graphics/register_file.h"
#include "duv/graphics/shared_memory.h"
#include "gfx/context.h"
#include "motion/object_motion.h"

namespace duv::memory {
class Memory;
}
namespace gfx {
class Buffer;
class Device;
class Sampler;
class TextureView;
}  // namespace gfx

namespace cindral {

class Device;
class GuestMemory;
class GuestTextures;
class Primitives;
class ResolvedTextures;
struct Copy;
struct FetchBindingState;
struct HostTarget;
struct ShaderProgram;

// [SECTION] Frame statistics
struct DrawFrameStats {
  uint32_t draw_calls = 0, drawn = 0, without_targets = 0, failed = 0, translation_skips = 0,
           pipeline_skips = 0, waited = 0;
  double wait_total_ms = 0, wait_max_ms = 0;
  uint32_t steady_skips = 0;
  uint32_t bound_resolved = 0, bound_guest = 0, bound_placeholder = 0, bound_other_dimension = 0;
  uint32_t buffer_copies = 0, bindings_set = 0, commits = 0, binding_sets_created = 0,
           binding_sets_kept = 0, copies_written_back = 0;
  uint32_t object_motion_matched = 0, object_motion_moved = 0, motion_draws = 0, still_draws = 0;
  uint64_t bytes_uploaded = 0, bytes_unchanged = 0, bytes_compared = 0;
  uint32_t unwatched_pages = 0;
  uint64_t unwatched_copy_bytes = 0;
  uint32_t upload_ahead_batches = 0, upload_ahead_draws = 0;
  uint64_t shader_analyses = 0;
  double analysis_total_ms = 0, analysis_max_ms = 0;
  uint64_t translations = 0;
  double translation_total_ms = 0, translation_max_ms = 0;
  // Made on the renderer's thread: for a pipeline compiled on the compile
  // threads that is its layout and the queuing of its compile.
  uint64_t pipelines_created = 0;
  double creation_total_ms = 0, creation_max_ms = 0;
  // Compiles on gfx's compile threads that ended this frame, by the time the
  // driver took for each.
  uint64_t pipelines_compiled = 0;
  double compile_total_ms = 0, compile_max_ms = 0;
};

// A stored pipeline waiting for its translations.
struct StoredPipeline {
  duv::graphics::SpirvShader* vertex = nullptr;
  uint64_t vertex_modification = 0;
  duv::graphics::SpirvShader* pixel = nullptr;
  uint64_t pixel_modification = 0;
  PipelineDesc desc;
};

// [SECTION] Draw path
class DrawPath {
 public:
  using Clock = std::chrono::steady_clock;

  DrawPath();
  ~DrawPath();
  DrawPath(const DrawPath&) = delete;
  DrawPath& operator=(const DrawPath&) = delete;

  // False at the first part that cannot be made (the destructor lets go of
  // what was made). An empty storage path runs without storage.
  bool Initialize(Device& device, duv::graphics::RegisterFile& registers,
                  duv::memory::Memory& memory, ResolvedTextures* resolved,
                  const float render_scale[2], const std::filesystem::path& storage_path,
                  uint64_t frame);

  // Per-draw flags, written before each draw.
  bool widened_view = false;
  bool wait_for_pipeline = false;
  bool steady_pass = false;
  bool jitter = false;
  float jitter_offset[2] = {0, 0};
  uint32_t scene_size[2] = {1280, 720};
  uint32_t pass_frames = 0;
  // Motion for the temporal upscaler (D48, D120): draws on the scene-sized
  // target with jitter that write depth are compared with the last frame's.
  bool object_motion = false;
  bool camera_vote = false;
  // The view-projection search (D119): while set, the first such draw whose
  // vertex constants hold a view-projection clears it, sets the found flag
  // and takes `jitter_when_found` as its jitter flag.
  bool search_view_projection = false;
  bool jitter_when_found = false;
  // Set by the draw that found it; read and cleared by the executor.
  bool view_projection_found = false;
  // What that draw held: the matrix as its registers give it (column-vector
  // form) and the depths its viewport stores at the near and far clip planes.
  Matrix4d view_projection{};
  float view_depths[2] = {0, 1};
  // The camera's motion of the last finished view, set by the renderer.
  bool has_camera_winner = false;
  Matrix4d camera_winner{};

  // Draws one captured draw; true when a host draw was recorded. `targets`
  // are colour 0-3 and depth, any of them null.
  bool Draw(const ShaderProgram* vertex, const ShaderProgram* pixel, std::span<const Copy> copies,
            std::span<const uint8_t> copied_bytes, const std::array<HostTarget*, 5>& targets,
            bool tiled);
  // The key of the resolved texture the last draw sampled (0 for none), cleared.
  uint32_t TakeSampledResolve();
  // The executor worked on the context itself: targets, viewport, scissor and
  // committed resources are set again by the next draw.
  void ForgetContextState();

  // Upload ahead (D98).
  void GatherReadRanges(const ShaderProgram* vertex, const duv::graphics::RegisterFile& regs,
                        std::vector<duv::graphics::SharedMemory::Range>& ranges);
  void UploadAhead(const std::vector<duv::graphics::SharedMemory::Range>& ranges, uint32_t draws);
  void EndUploadAhead();
  std::function<void()> upload_ahead;
  // Called as a draw starts waiting for its translations or its pipeline,
  // before it looks again (a test releases there what it held back).
  std::function<void()> wait_started;
  // Float constants holding a texture's size (the game's profile, D93).
  std::vector<TextureSizeConstant> texture_size_constants;

  // The motion pass: draws the kept motion draws into `motion_target` with
  // the scene's depth; the number drawn. The kept draws are let go of here
  // and at every frame end.
  uint32_t DrawMotion(gfx::TextureView* motion_target, gfx::TextureView* depth_view);
  CameraVote& camera_votes() { return camera_vote_; }
  size_t MotionDrawsKept() const { return motion_draws_.size(); }

  // The frame's housekeeping, once per frame end.
  void EndFrame(uint64_t frame);
  DrawFrameStats TakeFrameStats();
  void OpenStorage(const std::filesystem::path& storage_path);
  void PrepareStored();
  void SavePipelineCache();

  size_t ShaderCount() const { return shader_cache_ ? shader_cache_->ShaderCount() : 0; }
  size_t PipelineCount() const { return pipeline_cache_ ? pipeline_cache_->PipelineCount() : 0; }
  uint64_t TextureLoads() const;
  uint64_t TextureLoadBytes() const;
  uint64_t TextureLoadsSkipped() const;
  uint64_t TexturesNotCreated() const;
  uint64_t HostTextureCount() const;
  uint64_t HostTextureBytes() const;
  size_t StoredPipelinesWaiting() const { return stored_.size(); }

  ShaderCache* shader_cache() { return shader_cache_.get(); }
  PipelineCache* pipeline_cache() { return pipeline_cache_.get(); }
  GuestMemory* guest_memory() { return guest_memory_.get(); }

 private:
  duv::graphics::SpirvShader* ShaderFor(uint32_t stage, const ShaderProgram& program,
                                        bool* analysis_failed);
  const HostShader* TranslationFor(duv::graphics::SpirvShader* shader, uint64_t modification,
                                   bool* pending);
  bool DrawInternal(const ShaderProgram* vertex, const ShaderProgram* pixel,
                    std::span<const Copy> copies, std::span<const uint8_t> copied_bytes,
                    const std::array<HostTarget*, 5>& targets);
  // The steps of a draw, in their order. Each hands on what it found in the
  // draw's record; a step that returns false ends the draw undrawn. They are
  // defined in draw_path.cpp alone and inlined into the draw: a frame runs
  // thousands of draws, and as calls of their own the steps added a sixth to
  // the draw path's own instructions.
  struct DrawWork;
  bool Failed();  // counts a draw that failed; false
  [[gnu::always_inline]] inline bool ChooseShaders(DrawWork& w);
  [[gnu::always_inline]] inline bool ProcessPrimitives(DrawWork& w);
  [[gnu::always_inline]] inline uint64_t VertexModification(const DrawWork& w);
  [[gnu::always_inline]] inline uint64_t PixelModification(const DrawWork& w);
  [[gnu::always_inline]] inline bool RequestTranslations(DrawWork& w);
  [[gnu::always_inline]] inline bool WaitForTranslations(DrawWork& w);
  [[gnu::always_inline]] inline void NoteWait(const DrawWork& w, HostTarget* first, bool depth);
  [[gnu::always_inline]] inline bool ChooseTargets(DrawWork& w);
  [[gnu::always_inline]] inline void DescribePipeline(DrawWork& w);
  [[gnu::always_inline]] inline bool FindPipeline(DrawWork& w);
  [[gnu::always_inline]] inline bool WaitForPipeline(DrawWork& w);
  [[gnu::always_inline]] inline bool ComputeViewportAndScissor(DrawWork& w);
  [[gnu::always_inline]] inline void RequestDrawData(DrawWork& w, std::span<const Copy> copies,
                                                     std::span<const uint8_t> copied_bytes);
  [[gnu::always_inline]] inline bool WriteConstants(DrawWork& w);
  [[gnu::always_inline]] inline void GatherBindings(DrawWork& w);
  [[gnu::always_inline]] inline bool BindResources(DrawWork& w);
  [[gnu::always_inline]] inline void SetTargetsAndPipeline(DrawWork& w);
  [[gnu::always_inline]] inline void SearchViewProjection(DrawWork& w);
  [[gnu::always_inline]] inline void SetViewportAndScissor(DrawWork& w);
  [[gnu::always_inline]] inline void SetDynamicState(DrawWork& w);
  [[gnu::always_inline]] inline void RecordHostDraw(DrawWork& w);
  [[gnu::always_inline]] inline void NoteMotion(DrawWork& w);
  void UploadFloatConstants(GamePipeline& pipeline, uint32_t stage,
                            const duv::graphics::SpirvShader& shader);
  void LogProgramSource(uint32_t stage, const ShaderProgram& program);
  void GatherMotionConstants(const duv::graphics::SpirvShader& shader);
  struct MotionDrawInputs {
    duv::graphics::SpirvShader* vertex = nullptr;
    uint64_t vertex_modification = 0;
    const PipelineDesc* desc = nullptr;
    const uint8_t* last_constants = nullptr;
    const float* viewport = nullptr;
    const int32_t* scissor = nullptr;
    gfx::Buffer* index_buffer = nullptr;
    uint64_t index_offset = 0;
    gfx::ValueType index_type = gfx::ValueType::UInt16;
    uint32_t count = 0;
    const Matrix4d* reprojection = nullptr;
  };
  void KeepMotionDraw(const MotionDrawInputs& in);
  bool MakeMotionPixelShader();

  Device* device_ = nullptr;
  duv::graphics::RegisterFile* registers_ = nullptr;
  float render_scale_[2] = {1, 1};
  uint64_t frame_ = 0;

  std::unique_ptr<GuestMemory> guest_memory_;
  std::unique_ptr<GuestTextures> textures_;
  std::unique_ptr<Primitives> primitives_;
  std::unique_ptr<ShaderCache> shader_cache_;
  std::unique_ptr<PipelineCache> pipeline_cache_;
  std::unique_ptr<FetchBindingState> binding_state_;
  std::unique_ptr<PipelineStorage> storage_;

  std::vector<StoredPipeline> stored_;
  size_t stored_at_load_ = 0;
  Clock::time_point storage_opened_{};
  bool stored_logged_ = false;

  std::shared_ptr<gfx::PipelineStateCache> state_cache_;
  std::filesystem::path cache_path_;
  uint32_t new_pipelines_ = 0, frames_since_new_ = 0, frames_since_save_ = 0;
  std::thread save_thread_;
  std::atomic<bool> save_running_{false}, save_failed_{false};

  std::shared_ptr<gfx::Buffer> system_buffer_, bool_loop_buffer_, fetch_buffer_, motion_buffer_;
  bool blend_on_msaa_ = true, blend_at_1x_ = false;

  gfx::Buffer* SystemBlockFor(const SystemConstants& constants);

  PipelineDesc desc_;  // the draw's, kept between draws
  SystemConstantInputs system_inputs_;
  PipelineDesc last_desc_;
  GamePipeline* last_pipeline_ = nullptr;
  SystemConstants system_constants_;
  // The system constants of the last few distinct draws, each in a buffer of
  // its own (the first is `system_buffer_`): a draw whose constants one of
  // them holds binds that one and writes nothing, so that draws taking turns
  // between a few states copy no constants.
  struct SystemBlock {
    std::shared_ptr<gfx::Buffer> buffer;
    SystemConstants held;
    uint64_t used = 0;  // 0: holds nothing yet
  };
  static constexpr size_t kSystemBlocks = 4;
  std::array<SystemBlock, kSystemBlocks> system_blocks_;
  size_t last_system_block_ = 0;
  uint64_t system_uses_ = 0;
  gfx::TextureView* last_colors_[4] = {};
  gfx::TextureView* last_depth_ = nullptr;
  uint32_t last_color_count_ = 0;
  bool targets_set_ = false;
  const void* last_committed_ = nullptr;
  const gfx::Buffer* last_committed_system_ = nullptr;
  std::vector<uint8_t> float_bytes_;  // a stage's float constants, packed
  float last_viewport_[6] = {};
  int32_t last_scissor_[4] = {};
  bool viewport_valid_ = false;

  struct ShaderFront {
    uint64_t hash = 0;
    uint32_t stage = ~0u;
    duv::graphics::SpirvShader* shader = nullptr;
  };
  struct TranslationFront {
    duv::graphics::SpirvShader* shader = nullptr;
    uint64_t modification = 0;
    const HostShader* host = nullptr;
  };
  std::array<ShaderFront, 256> shader_front_{};
  std::array<TranslationFront, 1024> translation_front_{};
  std::vector<const void*> views_;  // the draw's binding list, kept between draws

  // Motion.
  struct MotionDraw {
    GamePipeline* pipeline = nullptr;
    size_t data_offset = 0;
    uint32_t float_bytes = 0;
    float viewport[6] = {};
    int32_t scissor[4] = {};
    gfx::Buffer* index_buffer = nullptr;
    uint64_t index_offset = 0;
    gfx::ValueType index_type = gfx::ValueType::UInt16;
    uint32_t count = 0;
    bool has_reprojection = false;
    Matrix4d reprojection{};
  };
  ObjectMotion object_motion_;
  CameraVote camera_vote_;
  std::vector<float> motion_values_;     // the draw's vertex float constants, 4 a register
  std::vector<uint8_t> motion_numbers_;  // and their register numbers
  std::vector<float> motion_last_;       // the same draw's of the last frame
  std::unique_ptr<HostShader> motion_pixel_shader_;
  bool motion_shader_failed_ = false;
  std::vector<MotionDraw> motion_draws_;
  std::vector<uint8_t> motion_data_;

  // Whether the game draws the current draw to a surface with MSAA: read by
  // the alpha-to-coverage choice, kept before `Draw` clears the register's
  // MSAA bits for the host's draw without MSAA.
  bool surface_msaa_ = false;
  uint32_t draw_log_count_ = 0;
  bool logged_vs_memexport_ = false, logged_ps_memexport_ = false, logged_primitive_ = false,
       logged_host_primitive_ = false, logged_samples_ = false, logged_scales_ = false,
       logged_pipeline_ = false, logged_binding_sets_ = false, logged_texture_size_ = false;
  DrawFrameStats stats_;
};

}  // namespace cindral
