// The runtime's dialog layer: Dear ImGui frames recorded into an immediate
// drawer, which a renderer draws over its frames.
//
//   [SECTION] Immediate drawing   ImmediateDrawer, ImmediateTexture and their records
//   [SECTION] Dialogs             ImGuiDialog, the base of every dialog
//   [SECTION] The ImGui drawer    ImGuiDrawer: the ImGui context, input, frames
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <imgui.h>

#include "duv/window.h"

namespace duv::ui {

class Presenter;

// [SECTION] Immediate drawing
enum class ImmediateTextureFilter : uint32_t { kNearest, kLinear };

// A texture of an immediate drawer, made from RGBA8 pixels.
class ImmediateTexture {
 public:
  virtual ~ImmediateTexture() = default;
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 protected:
  ImmediateTexture(uint32_t width, uint32_t height) : width_(width), height_(height) {}

 private:
  uint32_t width_;
  uint32_t height_;
};

// Laid out as ImGui's vertex: position, texture coordinate, RGBA colour.
struct ImmediateVertex {
  float x, y;
  float u, v;
  uint32_t color;
};
static_assert(sizeof(ImmediateVertex) == 20);

enum class ImmediatePrimitiveType : uint32_t { kLines = 0, kTriangles = 1 };

// The vertices and indices that the draws of one batch index into.
struct ImmediateDrawBatch {
  const ImmediateVertex* vertices = nullptr;
  int32_t vertex_count = 0;
  const uint16_t* indices = nullptr;  // none: 0, 1, 2, ...
  int32_t index_count = 0;
};

struct ImmediateDraw {
  ImmediatePrimitiveType primitive_type = ImmediatePrimitiveType::kTriangles;
  uint32_t count = 0;         // indices (or vertices without indices)
  uint32_t index_offset = 0;  // into the batch's indices
  int32_t base_vertex = 0;
  ImmediateTexture* texture = nullptr;  // none: white
  bool scissor = false;
  float scissor_left = 0, scissor_top = 0, scissor_right = 0, scissor_bottom = 0;
};

// What one UI frame is drawn for: the presenter (none when a renderer of the
// program's own draws it) and the output size in physical pixels.
struct AppUIDrawContext {
  Presenter* presenter = nullptr;
  uint32_t physical_width = 0;
  uint32_t physical_height = 0;
};

// Records or draws UI frames: Begin, then batches with their draws, End.
class ImmediateDrawer {
 public:
  virtual ~ImmediateDrawer() = default;
  // Two further arguments (filter, repeat) are hints a drawer may ignore.
  virtual std::unique_ptr<ImmediateTexture> CreateTexture(uint32_t width, uint32_t height,
                                                          ImmediateTextureFilter filter,
                                                          bool is_repeated,
                                                          const uint8_t* rgba8) = 0;
  // Coordinates of the frame run from (0, 0) to the coordinate-space size.
  virtual void Begin(AppUIDrawContext& context, float coordinate_space_width,
                     float coordinate_space_height);
  virtual void AddBatch(const ImmediateDrawBatch& batch) = 0;
  virtual void AddDraw(const ImmediateDraw& draw) = 0;
  virtual void EndBatch() = 0;
  virtual void End();
  // Hooks around a change of presenter; nothing by default.
  virtual void OnLeavePresenter() {}
  virtual void OnEnterPresenter() {}

  Presenter* presenter() const { return presenter_; }
  void SetPresenter(Presenter* presenter);

 protected:
  AppUIDrawContext* draw_context() const { return draw_context_; }
  float coordinate_space_width() const { return coordinate_space_width_; }
  float coordinate_space_height() const { return coordinate_space_height_; }

 private:
  Presenter* presenter_ = nullptr;
  AppUIDrawContext* draw_context_ = nullptr;
  float coordinate_space_width_ = 0;
  float coordinate_space_height_ = 0;
};

// The runtime's own style, beside ImGui's, that the dialogs use.
struct Style {
  float overlay_alpha = 0.85f;
  ImU32 accent_color = IM_COL32(0x4C, 0xA8, 0xE0, 0xFF);
  ImU32 unlocked_color = IM_COL32(0x7C, 0xD0, 0x5C, 0xFF);
  ImU32 locked_color = IM_COL32(0x9A, 0x9A, 0x9A, 0xFF);
};

class ImGuiDrawer;

// [SECTION] Dialogs
// A dialog adds itself to its drawer when made and leaves when destroyed.
class ImGuiDialog {
 public:
  virtual ~ImGuiDialog();
  ImGuiDialog(const ImGuiDialog&) = delete;
  ImGuiDialog& operator=(const ImGuiDialog&) = delete;

  // A hidden dialog is neither drawn nor counted as open.
  virtual bool IsHidden() const { return false; }
  // Called when the dialog starts being drawn, and when it leaves its drawer.
  virtual void OnShow() {}
  virtual void OnClose() {}
  // Draws the dialog into the current ImGui frame.
  virtual void OnDraw(ImGuiIO& io) = 0;

  ImGuiDrawer* imgui_drawer() const { return imgui_drawer_; }

 protected:
  explicit ImGuiDialog(ImGuiDrawer* imgui_drawer);

 private:
  friend class ImGuiDrawer;
  ImGuiDrawer* imgui_drawer_;
  bool shown_ = false;
};

// [SECTION] The ImGui drawer
class ImGuiDrawer final : public WindowInputListener {
 public:
  using FontCallback = std::function<void(ImFontAtlas&)>;
  using StyleCallback = std::function<void(ImGuiStyle&, Style&)>;

  // Listens to the window's input at `z_order` (when there is a window).
  ImGuiDrawer(Window* window, uint32_t z_order, FontCallback font_callback = {},
              StyleCallback style_callback = {});
  ~ImGuiDrawer() override;
  ImGuiDrawer(const ImGuiDrawer&) = delete;
  ImGuiDrawer& operator=(const ImGuiDrawer&) = delete;

  Window* window() const { return window_; }
  Presenter* presenter() const { return presenter_; }
  void SetPresenter(Presenter* presenter) { presenter_ = presenter; }
  ImmediateDrawer* immediate_drawer() const { return immediate_drawer_; }
  // The font texture is made again on the new drawer.
  void SetImmediateDrawer(ImmediateDrawer* immediate_drawer);

  ImGuiIO& GetIO();
  const Style& style() const { return style_; }
  // Expires when the drawer is destroyed.
  std::weak_ptr<const void> lifetime() const { return lifetime_; }

  void AddDialog(ImGuiDialog* dialog);
  void RemoveDialog(ImGuiDialog* dialog);
  // Whether a dialog that is not hidden is there.
  bool HasDialogs() const;

  // Builds one ImGui frame of every dialog and records it into the immediate
  // drawer (when there is one). UI thread.
  void Draw(AppUIDrawContext& context);

  // WindowInputListener
  bool OnKey(KeyEvent& event) override;
  void OnText(TextEvent& event) override;
  void OnMouseDown(MouseEvent& event) override;
  void OnMouseMove(MouseEvent& event) override;
  void OnMouseUp(MouseEvent& event) override;
  void OnMouseWheel(MouseEvent& event) override;
  void OnMouseLeave(MouseEvent& event) override;

 private:
  class ContextScope;
  void EnsureFontTexture();
  void Record(AppUIDrawContext& context, const ImDrawData& data);

  Window* window_;
  std::weak_ptr<const void> window_lifetime_;
  ImGuiContext* context_ = nullptr;
  Style style_;
  Presenter* presenter_ = nullptr;
  ImmediateDrawer* immediate_drawer_ = nullptr;
  std::unique_ptr<ImmediateTexture> font_texture_;
  std::vector<ImGuiDialog*> dialogs_;
  uint64_t last_frame_ns_ = 0;
  std::shared_ptr<const void> lifetime_ = std::make_shared<int>(0);
};

}  // namespace duv::ui
