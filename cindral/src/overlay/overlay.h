// The runtime's dialogs over the renderer's frames.
//
// The runtime's ImGui drawer records each UI frame into this immediate
// drawer on the UI thread; the finished frame is handed to the renderer's
// thread under a short lock, and every present draws the newest one into
// the back buffer. Neither thread waits for the other: a frame the renderer
// has not taken yet is replaced by a newer one.
//
// [SECTION] Records       DrawLists, DrawRecord, TextureEntry, Texture
// [SECTION] The overlay   Initialize, Attach, Present
// [SECTION] Recording     the immediate-drawer operations (UI thread)
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "duv/imgui_drawer.h"
#include "gfx/device.h"

namespace duv::ui {
class Window;
}

namespace cindral {

class Overlay final : public duv::ui::ImmediateDrawer {
 public:
  // [SECTION] Records
  // A texture of the dialogs: its pixels until the renderer's thread uploads
  // it on first draw. Shared by the UI's texture object and every recorded
  // draw that uses it.
  struct TextureEntry {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // RGBA8
    std::shared_ptr<gfx::Texture> texture;
    std::unique_ptr<gfx::ResourceBinding> binding;
  };

  class Texture final : public duv::ui::ImmediateTexture {
   public:
    Texture(uint32_t width, uint32_t height, std::shared_ptr<TextureEntry> entry)
        : ImmediateTexture(width, height), entry(std::move(entry)) {}
    std::shared_ptr<TextureEntry> entry;
  };

  struct DrawRecord {
    uint32_t first_index = 0, index_count = 0;
    int32_t base_vertex = 0;
    std::shared_ptr<TextureEntry> texture;  // none: white
    bool scissor = false;
    float rect[4] = {0, 0, 0, 0};  // left, top, right, bottom in UI coordinates
  };

  // One recorded UI frame.
  struct DrawLists {
    float width = 0, height = 0;    // the UI coordinate space
    std::vector<uint8_t> vertices;  // 20 bytes a vertex
    std::vector<uint16_t> indices;
    std::vector<DrawRecord> draws;
    void Clear();
  };

  static constexpr uint32_t kVertexBytes = 20;
  static constexpr uint32_t kMaxSequentialIndices = 65536;

  // [SECTION] The overlay
  // False when a shader, the pipeline or the constants are missing; the
  // dialogs are then never drawn.
  bool Initialize(gfx::Device& device, gfx::TextureFormat swap_chain_format);
  // Lets go of every device object (the recorded frames' textures with
  // them), before the device goes; the dialogs are no longer drawn.
  void Reset();
  // Binds the overlay to the runtime's ImGui drawer (reached through the
  // kernel state); false while there is none.
  bool Attach(duv::ui::Window* window);
  // Renderer's thread, for every presented frame, once the frame is in the
  // back buffer: asks the UI thread for a new frame and draws the newest.
  void Present(gfx::Context& context, gfx::TextureView* target, uint32_t width, uint32_t height,
               duv::ui::Window* window);
  // The scissor of a draw in a width x height target: (0, 0, width, height)
  // without scissor, else the UI rectangle scaled, rounded outwards and
  // clamped to the target. Empty (right <= left) when nothing is drawn.
  static gfx::Rect MapScissor(const DrawRecord& draw, float ui_width, float ui_height,
                              uint32_t width, uint32_t height);

  // Renderer's thread: takes the newest recorded frame when one is ready
  // (it becomes current()); false when none came since the last take.
  bool TakeReady();

  bool ready = false;  // the pipeline exists
  bool attached() const { return drawer_ != nullptr; }
  // The frame drawn at the last presents (renderer's thread).
  const DrawLists& current() const { return current_; }

  // [SECTION] Recording
  std::unique_ptr<duv::ui::ImmediateTexture> CreateTexture(uint32_t width, uint32_t height,
                                                           duv::ui::ImmediateTextureFilter filter,
                                                           bool is_repeated,
                                                           const uint8_t* rgba8) override;
  void Begin(duv::ui::AppUIDrawContext& context, float coordinate_space_width,
             float coordinate_space_height) override;
  void AddBatch(const duv::ui::ImmediateDrawBatch& batch) override;
  void AddDraw(const duv::ui::ImmediateDraw& draw) override;
  void EndBatch() override {}
  void End() override;

 private:
  bool EnsureBuffer(std::shared_ptr<gfx::Buffer>& buffer, uint64_t& capacity, uint64_t needed,
                    const char* name, uint32_t bind);
  bool EnsureTexture(TextureEntry& entry);
  void DrawFrame(gfx::Context& context, const DrawLists& lists, gfx::TextureView* target,
                 uint32_t width, uint32_t height);
  // The UI thread's step of a present: records a frame when dialogs are open.
  void UIStep(duv::ui::ImGuiDrawer* drawer, std::weak_ptr<const void> drawer_lifetime,
              duv::ui::Window* window, std::weak_ptr<const void> window_lifetime);

  gfx::Device* device_ = nullptr;
  std::unique_ptr<gfx::Shader> vertex_shader_, pixel_shader_;
  std::unique_ptr<gfx::Pipeline> pipeline_;
  std::shared_ptr<gfx::Buffer> constants_;
  std::shared_ptr<gfx::Buffer> vertex_buffer_, index_buffer_;
  uint64_t vertex_capacity_ = 0, index_capacity_ = 0;
  std::shared_ptr<TextureEntry> white_;
  duv::ui::ImGuiDrawer* drawer_ = nullptr;
  std::weak_ptr<const void> drawer_lifetime_;

  DrawLists current_;                                          // renderer's thread
  DrawLists recording_;                                        // UI thread
  DrawLists ready_list_;                                       // handed over under the mutex
  uint32_t base_vertex_ = 0, base_index_ = 0, batch_end_ = 0;  // the batch being recorded
  uint32_t batch_vertex_count_ = 0;
  std::mutex mutex_;
  bool ready_flag_ = false;
  std::atomic<bool> request_pending_{false};
  std::atomic<bool> dialogs_visible_{false};
};

}  // namespace cindral
