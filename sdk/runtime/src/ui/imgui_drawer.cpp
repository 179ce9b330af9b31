/*
 * Connects ImGui to the window's input events and to an abstract immediate-mode renderer. Input
 * handlers write into the context's IO as events arrive, and Draw then runs one frame: it sets
 * size and time, lets each visible dialog build its widgets, and Record turns the finished lists
 * into batches and draws. Dialogs register themselves on construction and leave on destruction,
 * and either side may be destroyed first. Because ImGui's current context is global, each entry
 * point that touches it selects this drawer's own and then restores the previous one.
 */
#include "duv/imgui_drawer.h"

#include <SDL2/SDL_keycode.h>

#include <algorithm>
#include <chrono>

namespace duv::ui {
namespace {

struct KeyMapping {
  int32_t key_code;
  ImGuiKey_ imgui_key;
};

// The keys ImGui's widgets use; a key's row number is its index in KeysDown.
constexpr KeyMapping kKeyMappings[] = {
    {SDLK_TAB, ImGuiKey_Tab},
    {SDLK_LEFT, ImGuiKey_LeftArrow},
    {SDLK_RIGHT, ImGuiKey_RightArrow},
    {SDLK_UP, ImGuiKey_UpArrow},
    {SDLK_DOWN, ImGuiKey_DownArrow},
    {SDLK_PAGEUP, ImGuiKey_PageUp},
    {SDLK_PAGEDOWN, ImGuiKey_PageDown},
    {SDLK_HOME, ImGuiKey_Home},
    {SDLK_END, ImGuiKey_End},
    {SDLK_INSERT, ImGuiKey_Insert},
    {SDLK_DELETE, ImGuiKey_Delete},
    {SDLK_BACKSPACE, ImGuiKey_Backspace},
    {SDLK_SPACE, ImGuiKey_Space},
    {SDLK_RETURN, ImGuiKey_Enter},
    {SDLK_ESCAPE, ImGuiKey_Escape},
    {SDLK_KP_ENTER, ImGuiKey_KeyPadEnter},
    {SDLK_a, ImGuiKey_A},
    {SDLK_c, ImGuiKey_C},
    {SDLK_v, ImGuiKey_V},
    {SDLK_x, ImGuiKey_X},
    {SDLK_y, ImGuiKey_Y},
    {SDLK_z, ImGuiKey_Z},
};

// The result indexes ImGui's five-entry MouseDown array; callers must check for -1, which stands
// for a button ImGui does not track.
int MouseIndex(MouseButton button) {
  switch (button) {
    case MouseButton::kLeft:
      return 0;
    case MouseButton::kRight:
      return 1;
    case MouseButton::kMiddle:
      return 2;
    case MouseButton::kX1:
      return 3;
    case MouseButton::kX2:
      return 4;
    default:
      return -1;
  }
}

uint64_t NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

// [SECTION] ImmediateDrawer
void ImmediateDrawer::Begin(AppUIDrawContext& context, float coordinate_space_width,
                            float coordinate_space_height) {
  draw_context_ = &context;
  coordinate_space_width_ = coordinate_space_width;
  coordinate_space_height_ = coordinate_space_height;
}

void ImmediateDrawer::End() {
  draw_context_ = nullptr;
}

void ImmediateDrawer::SetPresenter(Presenter* presenter) {
  // The order matters: the leave hook runs while presenter_ is still the old one, the enter hook
  // once it is the new one. Setting the same presenter again must not trigger either.
  if (presenter_ == presenter) return;
  if (presenter_) OnLeavePresenter();
  presenter_ = presenter;
  if (presenter_) OnEnterPresenter();
}

// [SECTION] ImGuiDialog
ImGuiDialog::ImGuiDialog(ImGuiDrawer* imgui_drawer) : imgui_drawer_(imgui_drawer) {
  if (imgui_drawer_) imgui_drawer_->AddDialog(this);
}

ImGuiDialog::~ImGuiDialog() {
  // Null if the drawer was destroyed first, as its destructor clears this pointer.
  if (imgui_drawer_) imgui_drawer_->RemoveDialog(this);
}

// [SECTION] ImGuiDrawer
// ImGui keeps its current context in one global; every use of ours sets it
// and puts the previous one back.
class ImGuiDrawer::ContextScope {
 public:
  explicit ContextScope(ImGuiContext* context) : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(context);
  }
  ~ContextScope() { ImGui::SetCurrentContext(previous_); }

 private:
  ImGuiContext* previous_;
};

ImGuiDrawer::ImGuiDrawer(Window* window, uint32_t z_order, FontCallback font_callback,
                         StyleCallback style_callback)
    : window_(window) {
  // Read before CreateContext, which makes the new context current by itself when there was none.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // dialogs place themselves; nothing is saved
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // Row 1 is the left arrow, so KeyMap[ImGuiKey_LeftArrow] becomes 1 and OnKey reports that key in
  // KeysDown[1].
  for (size_t i = 0; i < std::size(kKeyMappings); ++i)
    io.KeyMap[kKeyMappings[i].imgui_key] = static_cast<int>(i);
  ImGui::StyleColorsDark();
  // Both callbacks run with the new context current and before the first Draw, so fonts added here
  // are in the atlas when it is built.
  if (font_callback) font_callback(*io.Fonts);
  if (style_callback) style_callback(ImGui::GetStyle(), style_);
  ImGui::SetCurrentContext(previous);
  if (window_) {
    window_lifetime_ = window_->lifetime();
    window_->AddInputListener(this, z_order);
  }
}

ImGuiDrawer::~ImGuiDrawer() {
  // Dialogs that outlive the drawer must not reach back into it.
  for (ImGuiDialog* dialog : dialogs_)
    dialog->imgui_drawer_ = nullptr;
  // The window may be gone already; the expired lifetime tells so without touching window_.
  if (window_ && !window_lifetime_.expired()) window_->RemoveInputListener(this);
  font_texture_.reset();
  ImGui::DestroyContext(context_);
}

// The reference stays valid after the scope ends, because the IO lives inside context_.
ImGuiIO& ImGuiDrawer::GetIO() {
  ContextScope scope(context_);
  return ImGui::GetIO();
}

void ImGuiDrawer::SetImmediateDrawer(ImmediateDrawer* immediate_drawer) {
  if (immediate_drawer_ == immediate_drawer) return;
  // The texture belongs to the old drawer: release it before the switch.
  font_texture_.reset();
  {
    ContextScope scope(context_);
    // Clears the atlas's pointer to the released texture; the next Draw creates one with the new
    // drawer.
    ImGui::GetIO().Fonts->SetTexID(nullptr);
  }
  immediate_drawer_ = immediate_drawer;
}

void ImGuiDrawer::AddDialog(ImGuiDialog* dialog) {
  if (dialog && std::find(dialogs_.begin(), dialogs_.end(), dialog) == dialogs_.end())
    dialogs_.push_back(dialog);
}

void ImGuiDrawer::RemoveDialog(ImGuiDialog* dialog) {
  auto it = std::find(dialogs_.begin(), dialogs_.end(), dialog);
  if (it == dialogs_.end()) return;
  // Erased and marked as not shown before OnClose runs, so a nested removal of the same dialog
  // finds nothing to do. A dialog that was never drawn gets no OnClose.
  dialogs_.erase(it);
  if (dialog->shown_) {
    dialog->shown_ = false;
    dialog->OnClose();
  }
}

bool ImGuiDrawer::HasDialogs() const {
  return std::any_of(dialogs_.begin(), dialogs_.end(),
                     [](const ImGuiDialog* d) { return !d->IsHidden(); });
}

void ImGuiDrawer::EnsureFontTexture() {
  // Called on each Draw, so creation is tried again until a drawer is set and a texture exists.
  if (font_texture_ || !immediate_drawer_) return;
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  if (!pixels || width <= 0 || height <= 0) return;
  font_texture_ =
      immediate_drawer_->CreateTexture(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                       ImmediateTextureFilter::kLinear, false, pixels);
  io.Fonts->SetTexID(font_texture_.get());
}

void ImGuiDrawer::Draw(AppUIDrawContext& context) {
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(static_cast<float>(context.physical_width),
                          static_cast<float>(context.physical_height));
  uint64_t now = NowNs();
  // The first frame has no predecessor and assumes 1/60 s. Later a gap of 16,000,000 ns gives
  // 0.016 s, and the lower bound keeps the step above zero, as ImGui requires.
  io.DeltaTime =
      last_frame_ns_ ? std::max(static_cast<float>(now - last_frame_ns_) * 1e-9f, 1e-4f) : 1 / 60.f;
  last_frame_ns_ = now;
  EnsureFontTexture();
  // Without a font texture ImGui still needs the atlas built to lay text out.
  if (!io.Fonts->IsBuilt()) io.Fonts->Build();

  ImGui::NewFrame();
  // A dialog may remove itself (or others) while it draws.
  auto dialogs = dialogs_;
  for (ImGuiDialog* dialog : dialogs) {
    // Looks in the live list, comparing pointers only, since a dialog removed earlier in this
    // frame may already be destroyed. One added during the loop is first drawn in the next frame.
    if (std::find(dialogs_.begin(), dialogs_.end(), dialog) == dialogs_.end()) continue;
    if (dialog->IsHidden()) continue;
    // Hiding a dialog does not reset this here, so OnShow is not repeated when it becomes visible
    // again.
    if (!dialog->shown_) {
      dialog->shown_ = true;
      dialog->OnShow();
    }
    dialog->OnDraw(io);
  }
  ImGui::Render();
  if (const ImDrawData* data = ImGui::GetDrawData(); data && immediate_drawer_)
    Record(context, *data);
}

void ImGuiDrawer::Record(AppUIDrawContext& context, const ImDrawData& data) {
  // The vertex data is reinterpreted below, not converted. These checks cover sizes only, so the
  // two vertex types must also keep the same field layout.
  static_assert(sizeof(ImDrawVert) == sizeof(ImmediateVertex));
  static_assert(sizeof(ImDrawIdx) == sizeof(uint16_t));
  immediate_drawer_->Begin(context, data.DisplaySize.x, data.DisplaySize.y);
  for (int list_index = 0; list_index < data.CmdListsCount; ++list_index) {
    const ImDrawList* list = data.CmdLists[list_index];
    ImmediateDrawBatch batch;
    // The batch points straight into ImGui's buffers, which hold good only until the next
    // NewFrame.
    batch.vertices = reinterpret_cast<const ImmediateVertex*>(list->VtxBuffer.Data);
    batch.vertex_count = list->VtxBuffer.Size;
    batch.indices = list->IdxBuffer.Data;
    batch.index_count = list->IdxBuffer.Size;
    immediate_drawer_->AddBatch(batch);
    for (const ImDrawCmd& command : list->CmdBuffer) {
      if (command.UserCallback) continue;  // no dialog draws its own way
      ImmediateDraw draw;
      draw.primitive_type = ImmediatePrimitiveType::kTriangles;
      draw.count = command.ElemCount;
      draw.index_offset = command.IdxOffset;
      // Indices are relative to this offset: index 5 with an offset of 100 means vertex 105 of the
      // list.
      draw.base_vertex = static_cast<int32_t>(command.VtxOffset);
      // Undoes the conversion made by SetTexID, so a dialog that draws an image must pass an
      // ImmediateTexture pointer as its ID.
      draw.texture = static_cast<ImmediateTexture*>(command.TextureId);
      draw.scissor = true;
      // ClipRect holds left, top, right and bottom in ImGui's display space. Subtracting the
      // display origin makes it relative to the target: 110 with an origin of 10 gives 100.
      draw.scissor_left = command.ClipRect.x - data.DisplayPos.x;
      draw.scissor_top = command.ClipRect.y - data.DisplayPos.y;
      draw.scissor_right = command.ClipRect.z - data.DisplayPos.x;
      draw.scissor_bottom = command.ClipRect.w - data.DisplayPos.y;
      immediate_drawer_->AddDraw(draw);
    }
    immediate_drawer_->EndBatch();
  }
  immediate_drawer_->End();
}

// Keys reach ImGui always; they stop at the drawer only while a text field
// takes them, so binds and the keyboard play work while dialogs are open.
bool ImGuiDrawer::OnKey(KeyEvent& event) {
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.KeyShift = event.shift;
  io.KeyCtrl = event.ctrl;
  io.KeyAlt = event.alt;
  for (size_t i = 0; i < std::size(kKeyMappings); ++i)
    if (kKeyMappings[i].key_code == event.key_code) io.KeysDown[i] = event.down;
  // WantTextInput dates from the last NewFrame; asking HasDialogs too gives the keys back as soon
  // as no dialog is visible.
  if (HasDialogs() && io.WantTextInput) {
    event.handled = true;
    return true;
  }
  return false;
}

void ImGuiDrawer::OnText(TextEvent& event) {
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.AddInputCharactersUTF8(event.text.c_str());
  if (HasDialogs() && io.WantTextInput) event.handled = true;
}

void ImGuiDrawer::OnMouseMove(MouseEvent& event) {
  ContextScope scope(context_);
  ImGui::GetIO().MousePos = ImVec2(static_cast<float>(event.x), static_cast<float>(event.y));
}

void ImGuiDrawer::OnMouseDown(MouseEvent& event) {
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(static_cast<float>(event.x), static_cast<float>(event.y));
  if (int index = MouseIndex(event.button); index >= 0) io.MouseDown[index] = true;
  if (HasDialogs() && io.WantCaptureMouse) event.handled = true;
}

void ImGuiDrawer::OnMouseUp(MouseEvent& event) {
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  // The release is recorded whoever handles the event, so a button can't stay pressed in ImGui.
  if (int index = MouseIndex(event.button); index >= 0) io.MouseDown[index] = false;
  if (HasDialogs() && io.WantCaptureMouse) event.handled = true;
}

void ImGuiDrawer::OnMouseWheel(MouseEvent& event) {
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Added up, as several events may arrive before a frame uses them: two steps of 1 scroll by 2.
  // ImGui clears the sum at the end of the frame.
  io.MouseWheel += event.wheel_y;
  io.MouseWheelH += event.wheel_x;
  if (HasDialogs() && io.WantCaptureMouse) event.handled = true;
}

void ImGuiDrawer::OnMouseLeave(MouseEvent&) {
  ContextScope scope(context_);
  // ImGui reads this position as no mouse at all, so no widget stays highlighted.
  ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

}  // namespace duv::ui
