/*
 * Rewrites the game's own draw data in guest memory, just before it is used, to fit an aspect
 * factor that SetOutputSize stores through ExchangeAspectFactor. The 2D hooks pass through
 * HudGate, which yields the memory base only while the 2D layer is to be narrowed, and then pull
 * the x positions towards the centre at 640. The frustum hook widens 3D views by the same factor
 * without that gate. The song and menu hooks also leave time stamps, from which InSong and
 * SongWithoutMenu tell what is on screen; the side bars and the overlay exception rest on these.
 */
#include "widescreen/widescreen.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "duv/cvar_define.h"
#include "duv/duv_app.h"
#include "fix_sites.h"
#include "framerate/framerate.h"

namespace tamba {
namespace {

bool g_menu_bars = true;
// SetOutputSize reads this option by name through duv::cvar::Query. The hooks here never test it;
// they see only the factor that results.
bool g_ultrawide = false;
bool g_ultrawide_hud = true;
bool g_ultrawide_overlays = true;

// clang-format off
const duv::cvar::OptionDefinition kWidescreenOptions[] = {
    {"tamba_menu_bars", "Tamba", "true",
     "With ultrawide: black bars at the sides outside a song (the menus, the loading screens and the videos were made for 16:9); in a song the stage fills the screen",
     &g_menu_bars},
    {"tamba_ultrawide", "Tamba", "false",
     "Ultrawide on the Xenos path: the game's 3D views see as much more at the sides as the window is wider than 16:9 (anamorphic, the presenter stretches the 1280x720 image; needs present_letterbox = false). With Cindral, cindral_fill_screen does this instead",
     &g_ultrawide},
    {"tamba_ultrawide_hud", "Tamba", "true",
     "With tamba_ultrawide: keep the HUD, the menus and the videos at 16:9 in the center (false = stretched)",
     &g_ultrawide_hud},
    {"tamba_ultrawide_overlays", "Tamba", "true",
     "With ultrawide, in a song: a 2D overlay over the whole screen (the red border while the vuva razav is red) covers the whole width; false = kept at 16:9 in the center with the HUD",
     &g_ultrawide_overlays},
};
// clang-format on
const duv::cvar::OptionRegistrars g_widescreen_registrars(kWidescreenOptions);

constexpr double kWide = 16.0 / 9.0;
constexpr int64_t kStampAgeNs = 250'000'000;
constexpr uint32_t kDevicePointer = 0x829BBA74;
constexpr uint32_t kLayerObjectOffset = 12616;
constexpr uint32_t kLayerMarker = 0x13FC1678;
constexpr uint32_t kTailConstantNumber = 0x829079CC;
constexpr uint32_t kVertexConstants = 1920;  // device + 16 n: c{n}
constexpr uint32_t kDrawVertices = 13656;    // draw object: vertex data address
constexpr uint32_t kDrawSize = 13664;        // and its size

// 1.0 means no widening, and the hooks compare with it exactly, so an unwidened output must store
// exactly 1.0.
std::atomic<double> g_factor{1.0};
// Both stamps use 0 for "never". They guard no other data, which is why relaxed loads and stores
// are enough.
std::atomic<int64_t> g_song_stamp{0};
std::atomic<int64_t> g_menu_quad_stamp{0};
// Each flag is taken with exchange(true), so a message that would come with every draw is logged
// once even when several threads arrive together.
std::atomic<bool> g_narrow_logged{false};
std::atomic<bool> g_overlay_logged{false};
std::atomic<bool> g_tails_logged{false};
std::atomic<bool> g_views_logged{false};

bool Fresh(int64_t stamp) {
  return stamp != 0 && NowNs() - stamp < kStampAgeNs;
}

// Reinterprets the loaded 32 bits as a float; no numeric conversion takes place.
float LoadF32(uint8_t* base, uint32_t address) {
  return std::bit_cast<float>(ppc_load<uint32_t>(base, address));
}

void StoreF32(uint8_t* base, uint32_t address, double value) {
  ppc_store<uint32_t>(base, address, std::bit_cast<uint32_t>(static_cast<float>(value)));
}

// Scales about 640, the middle of the 1280-wide layer. On a 2560x1080 output the factor is 4/3, so
// 0 becomes 160, 640 stays and 1280 becomes 1120.
double Narrowed(double x, double factor) {
  return (x - 640) / factor + 640;
}

// Changes the first float of each vertex in place and leaves the other fields alone. A second pass
// over the same vertices would narrow them again, so each draw's data must come through here once.
void NarrowVertices(uint8_t* base, double factor, uint32_t address, uint32_t count,
                    uint32_t stride) {
  if (!g_narrow_logged.exchange(true)) {
    if (auto* log = duv::CoreLog())
      log->info("[ultrawide] 2D layer kept at 16:9 in the center ({:.4f})", factor);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t x = address + i * stride;
    StoreF32(base, x, Narrowed(LoadF32(base, x), factor));
  }
}

// The common gate of the 2D hooks: the guest memory base, or null when the
// hook leaves the game unchanged.
uint8_t* HudGate(double factor) {
  // The caller reads the factor once and passes it in, so this test and the caller's arithmetic
  // agree even if the factor is replaced in between.
  if (factor == 1.0 || !g_ultrawide_hud) return nullptr;
  uint8_t* base = GuestBase();
  return base && HudLayerActive(base) ? base : nullptr;
}

class MenuBarsDialog final : public duv::ui::ImGuiDialog {
 public:
  explicit MenuBarsDialog(duv::ui::ImGuiDrawer* drawer) : ImGuiDialog(drawer) {}

  void OnDraw(ImGuiIO& io) override {
    const double factor = AspectFactor();
    // Written as !(factor > 1) so that a factor that is not a number also draws nothing.
    if (!(factor > 1) || !g_menu_bars || SongWithoutMenu()) return;
    const float width = io.DisplaySize.x, height = io.DisplaySize.y;
    // The widest 16:9 picture that fits the display once the factor is taken out. For 2560x1080
    // and a factor of 4/3: 2560 / 2.370 = 1080, times 16/9 gives 1920, which leaves a bar of 320
    // on each side.
    const float picture =
        std::min(width / static_cast<float>(factor * kWide), height) * static_cast<float>(kWide);
    const float bar = std::floor((width - picture) * 0.5f);
    if (bar <= 0) return;
    // The background list is drawn behind all ImGui windows, so the bars do not cover other
    // dialogs.
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    list->AddRectFilled(ImVec2(0, 0), ImVec2(bar, height), 0xFF000000, 0.0f, 0);
    list->AddRectFilled(ImVec2(width - bar, 0), ImVec2(width, height), 0xFF000000, 0.0f, 0);
  }
};

}  // namespace

// Handing back the old factor lets SetOutputSize log only when the value has changed.
double ExchangeAspectFactor(double factor) {
  return g_factor.exchange(factor);
}

double AspectFactor() {
  return g_factor.load();
}

std::unique_ptr<duv::ui::ImGuiDialog> CreateMenuBarsDialog(duv::ui::ImGuiDrawer* drawer) {
  if (!drawer) return nullptr;
  return std::make_unique<MenuBarsDialog>(drawer);
}

bool InSong() {
  return Fresh(g_song_stamp.load(std::memory_order_relaxed));
}

// The menu stamp has to run out first: after the last menu quad this stays false for up to 250 ms,
// even while the song is drawing.
bool SongWithoutMenu() {
  return InSong() && !Fresh(g_menu_quad_stamp.load(std::memory_order_relaxed));
}

// Follows device, then layer object, then the word at +36, whose low three bits are ignored in the
// comparison. A null pointer on the way ends in false before anything is read through it. `base`
// itself must not be null; HudGate checks that.
bool HudLayerActive(uint8_t* base) {
  const uint32_t device = ppc_load<uint32_t>(base, kDevicePointer);
  if (device == 0) return false;
  const uint32_t layer = ppc_load<uint32_t>(base, device + kLayerObjectOffset);
  return layer != 0 && (ppc_load<uint32_t>(base, layer + 36) & ~7u) == kLayerMarker;
}

void ResetWidescreenForTesting() {
  g_factor = 1.0;
  g_song_stamp = 0;
  g_menu_quad_stamp = 0;
  for (auto* flag : {&g_narrow_logged, &g_overlay_logged, &g_tails_logged, &g_views_logged})
    *flag = false;
}

}  // namespace tamba

// r6 holds the address of four vertices and r7 their stride, with x at +0 and y at +4. In a song
// without a menu the bounding box is measured first, because full-screen overlays are left at full
// width.
void TambaSpriteHook(uint64_t& r6, uint64_t& r7) {
  using namespace tamba;
  const double factor = AspectFactor();
  uint8_t* base = HudGate(factor);
  if (!base) return;
  const uint32_t vertices = static_cast<uint32_t>(r6), stride = static_cast<uint32_t>(r7);
  if (g_ultrawide_overlays && SongWithoutMenu()) {
    float min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
    for (uint32_t i = 0; i < 4; ++i) {
      const float x = LoadF32(base, vertices + i * stride);
      const float y = LoadF32(base, vertices + i * stride + 4);
      min_x = std::min(min_x, x), max_x = std::max(max_x, x);
      min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
    // Half the width and half the height are enough if the box also reaches a side and the top or
    // bottom. A 640x360 quarter in a corner therefore counts as full-screen, while a 1280x100
    // strip along the top does not and is narrowed. The half pixel allows for edges placed
    // slightly inside.
    const bool touches_side = !(min_x > 0.5f && max_x < 1279.5f);
    const bool full_screen =
        (min_y <= 0.5f || max_y >= 719.5f) && max_x - min_x >= 639.5f && max_y - min_y >= 359.5f;
    if (touches_side && full_screen) {
      // A song's overlay over the whole screen covers the whole width.
      if (!g_overlay_logged.exchange(true)) {
        if (auto* log = duv::CoreLog())
          log->info("[ultrawide] a song's overlays over the whole screen cover the whole width");
      }
      return;
    }
  }
  NarrowVertices(base, factor, vertices, 4, stride);
}

void TambaMenuQuadHook(uint64_t& r6, uint64_t& r7) {
  using namespace tamba;
  // Stamped before the gate, so that SongWithoutMenu stays right for the side bars even when
  // tamba_ultrawide_hud is off.
  g_menu_quad_stamp.store(NowNs(), std::memory_order_relaxed);
  const double factor = AspectFactor();
  if (uint8_t* base = HudGate(factor))
    NarrowVertices(base, factor, static_cast<uint32_t>(r6), 4, static_cast<uint32_t>(r7));
}

// Takes the vertex count from r5, the address from r6 and the stride from r7.
void TambaVerticesHook(uint64_t& r5, uint64_t& r6, uint64_t& r7) {
  using namespace tamba;
  const double factor = AspectFactor();
  if (uint8_t* base = HudGate(factor))
    NarrowVertices(base, factor, static_cast<uint32_t>(r6), static_cast<uint32_t>(r5),
                   static_cast<uint32_t>(r7));
}

void TambaRectHook(uint64_t& r4) {
  using namespace tamba;
  const double factor = AspectFactor();
  uint8_t* base = HudGate(factor);
  if (!base) return;
  const uint32_t rect = static_cast<uint32_t>(r4);
  const auto left = static_cast<int32_t>(ppc_load<uint32_t>(base, rect));
  const auto right = static_cast<int32_t>(ppc_load<uint32_t>(base, rect + 8));
  // Rounds outwards so that the narrowed rectangle cuts off no partly covered pixel: with a factor
  // of 4/3, left 101 gives 235.75 and becomes 235, right 202 gives 311.5 and becomes 312. An empty
  // or inverted rectangle comes out with both sides equal, as rounding its sides apart could open
  // it by a pixel.
  const auto new_left = static_cast<int32_t>(std::floor(Narrowed(left, factor)));
  const auto new_right =
      left < right ? static_cast<int32_t>(std::ceil(Narrowed(right, factor))) : new_left;
  ppc_store<uint32_t>(base, rect, static_cast<uint32_t>(new_left));
  ppc_store<uint32_t>(base, rect + 8, static_cast<uint32_t>(new_right));
}

void TambaSongDrawHook(uint64_t& r3) {
  using namespace tamba;
  // Stamped before the gate, since InSong must also hold at a factor of 1 or while another layer
  // is drawn.
  g_song_stamp.store(NowNs(), std::memory_order_relaxed);
  const double factor = AspectFactor();
  uint8_t* base = HudGate(factor);
  if (!base) return;
  const uint32_t object = static_cast<uint32_t>(r3);
  // The size counts 4-byte words: five make one 20-byte vertex, so a size of 20 is four vertices.
  // A remainder is dropped by the division.
  NarrowVertices(base, factor, ppc_load<uint32_t>(base, object + kDrawVertices),
                 ppc_load<uint32_t>(base, object + kDrawSize) / 5, 20);
}

void TambaDrawObjectHook(uint64_t& r3) {
  using namespace tamba;
  const double factor = AspectFactor();
  uint8_t* base = HudGate(factor);
  if (!base) return;
  const uint32_t object = static_cast<uint32_t>(r3);
  // Here a vertex is two words, 8 bytes, so a size of 8 is four vertices.
  NarrowVertices(base, factor, ppc_load<uint32_t>(base, object + kDrawVertices),
                 ppc_load<uint32_t>(base, object + kDrawSize) / 2, 8);
}

void TambaTailHook(uint64_t& r5, uint64_t& r6, uint64_t& r7) {
  using namespace tamba;
  const double factor = AspectFactor();
  uint8_t* base = HudGate(factor);
  if (!base) return;
  const uint32_t count = static_cast<uint32_t>(r5), address = static_cast<uint32_t>(r6),
                 stride = static_cast<uint32_t>(r7);
  // These x values are divided without the centre at 640, so they are treated as offsets, not as
  // screen positions. The matching position is the constant's first float below, which does go
  // through Narrowed; position and offset then still add up to the narrowed sum.
  for (uint32_t i = 0; i < count; ++i)
    StoreF32(base, address + i * stride, LoadF32(base, address + i * stride) / factor);
  const uint8_t constant = ppc_load<uint8_t>(base, kTailConstantNumber);
  if (!g_tails_logged.exchange(true)) {
    if (auto* log = duv::CoreLog())
      log->info("[ultrawide] sustain tails: m_HeightConstants in VS c{}", constant);
  }
  // The device pointer cannot be null here, as HudGate has already found a layer through it.
  // Constant 2, for example, lies at device + 1920 + 32.
  const uint32_t c = ppc_load<uint32_t>(base, kDevicePointer) + kVertexConstants + 16 * constant;
  StoreF32(base, c, Narrowed(LoadF32(base, c), factor));
  // The fourth float is scaled like an offset, without the centre.
  StoreF32(base, c + 12, LoadF32(base, c + 12) / factor);
}

void TambaFrustumHook(double& left, double& right, double& bottom, double& top) {
  using namespace tamba;
  const double factor = AspectFactor();
  // A frustum without height is left alone, which also keeps the division below from dividing by
  // zero.
  if (factor == 1.0 || top - bottom == 0) return;
  // The absolute value lets views with swapped sides or a flipped vertical axis pass the same
  // test.
  const double aspect = std::abs((right - left) / (top - bottom));
  // Only views of about 16:9 are the game's full-screen ones.
  if (aspect < 1.7 || aspect > 1.86) return;
  if (!g_views_logged.exchange(true)) {
    if (auto* log = duv::CoreLog()) log->info("[ultrawide] 3D views widened ({:.4f})", factor);
  }
  // Both sides are scaled, so an off-centre view keeps its proportions. With a factor of 4/3,
  // -1.778 to 1.778 becomes -2.370 to 2.370 while bottom and top stay, so more is seen at the
  // sides only.
  left *= factor;
  right *= factor;
}
