// Recording the runtime's UI frames into the overlay and handing them to the
// renderer's thread, and the scissor's way into the target.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "overlay/overlay.h"

namespace {

using cindral::Overlay;
using duv::ui::ImmediateDraw;
using duv::ui::ImmediateDrawBatch;
using duv::ui::ImmediateVertex;

// A texture that is not an Overlay::Texture, so it has no entry that the overlay could record.
class OtherTexture final : public duv::ui::ImmediateTexture {
 public:
  OtherTexture() : ImmediateTexture(1, 1) {}
};

// `count` is a number of indices, not of triangles: Triangles(6) is two triangles. Fields not set
// here keep ImmediateDraw's defaults.
ImmediateDraw Triangles(uint32_t count, uint32_t index_offset = 0, int32_t base_vertex = 0,
                        duv::ui::ImmediateTexture* texture = nullptr) {
  ImmediateDraw draw;
  draw.count = count;
  draw.index_offset = index_offset;
  draw.base_vertex = base_vertex;
  draw.texture = texture;
  return draw;
}

// Batches are appended to one vertex and one index list, and each draw is rebased onto them. Of
// the six draws, three survive: the foreign texture, the lines and the empty draw leave no record.
TEST(OverlayRecording, BatchesDrawsAndTextures) {
  Overlay overlay;
  duv::ui::AppUIDrawContext context;
  const std::vector<ImmediateVertex> vertices(4, ImmediateVertex{1, 2, 0, 0, 0xFF00FF00});
  const std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
  const uint8_t pixels[16] = {};
  auto own = overlay.CreateTexture(2, 2, duv::ui::ImmediateTextureFilter::kLinear, false, pixels);
  OtherTexture other;

  overlay.Begin(context, 1280, 720);
  overlay.AddBatch({vertices.data(), 4, indices.data(), 6});
  overlay.AddDraw(Triangles(6, 0, 0, own.get()));
  overlay.AddDraw(Triangles(3, 3, 0, &other));  // another drawer's texture: dropped
  ImmediateDraw lines = Triangles(2);
  lines.primitive_type = duv::ui::ImmediatePrimitiveType::kLines;
  overlay.AddDraw(lines);         // lines: dropped
  overlay.AddDraw(Triangles(0));  // empty: dropped
  overlay.EndBatch();
  overlay.AddBatch({vertices.data(), 3, nullptr, 0});  // no indices: 0, 1, 2
  overlay.AddDraw(Triangles(3, 0, 0));                 // white
  overlay.AddDraw(Triangles(9, 1, 0));                 // cut to its batch's indices
  overlay.EndBatch();
  overlay.End();

  EXPECT_TRUE(overlay.current().draws.empty()) << "nothing before the hand-over";
  // TakeReady moves the finished frame into current(), which is empty until then, and returns
  // false when no newer frame is waiting.
  ASSERT_TRUE(overlay.TakeReady());
  EXPECT_FALSE(overlay.TakeReady()) << "taken once";
  const Overlay::DrawLists& lists = overlay.current();
  EXPECT_EQ(lists.width, 1280);
  EXPECT_EQ(lists.height, 720);
  // 4 + 3 vertices of 20 bytes each; the list holds raw bytes.
  EXPECT_EQ(lists.vertices.size(), 7u * 20);
  // Indices stay relative to their own batch, so the second batch adds 0, 1, 2 and its draws carry
  // base vertex 4 instead.
  const std::vector<uint16_t> expected_indices = {0, 1, 2, 0, 2, 3, 0, 1, 2};
  EXPECT_EQ(lists.indices, expected_indices);
  ASSERT_EQ(lists.draws.size(), 3u);
  EXPECT_EQ(lists.draws[0].first_index, 0u);
  EXPECT_EQ(lists.draws[0].index_count, 6u);
  EXPECT_EQ(lists.draws[0].base_vertex, 0);
  // The record refers to the texture's entry rather than to the texture object the UI holds.
  EXPECT_EQ(lists.draws[0].texture, static_cast<Overlay::Texture*>(own.get())->entry);
  EXPECT_EQ(lists.draws[1].first_index, 6u);
  EXPECT_EQ(lists.draws[1].base_vertex, 4);
  EXPECT_EQ(lists.draws[1].texture, nullptr) << "white";
  // The second batch's indices start at 6, so offset 1 gives 7. Of the 9 indices asked for, only 2
  // remain in that batch.
  EXPECT_EQ(lists.draws[2].first_index, 7u);
  EXPECT_EQ(lists.draws[2].index_count, 2u);
}

// Base vertex plus index stays within the draw's batch: a draw ends before
// the first triangle that would read another batch's vertex, or none.
TEST(OverlayRecording, DrawsReadOnlyTheirBatchsVertices) {
  Overlay overlay;
  duv::ui::AppUIDrawContext context;
  const std::vector<ImmediateVertex> vertices(4);
  const std::vector<uint16_t> quad = {0, 1, 2, 0, 2, 3};
  // The 7 lies beyond the batch's four vertices, so only the first triangle may be drawn.
  const std::vector<uint16_t> wild = {0, 1, 2, 0, 2, 7};
  overlay.Begin(context, 100, 100);
  overlay.AddBatch({vertices.data(), 4, nullptr, 0});  // vertices 0-3, before the next batch
  overlay.EndBatch();
  overlay.AddBatch({vertices.data(), 4, quad.data(), 6});
  overlay.AddDraw(Triangles(6, 0, 0));   // whole
  overlay.AddDraw(Triangles(6, 0, 1));   // 1 2 3 | 1 3 4: the second reads vertex 4
  // The batch starts at vertex 4, so index 0 with base -1 would read vertex 3 of the batch before.
  // Without that earlier batch the case would not show the difference between batches.
  overlay.AddDraw(Triangles(6, 0, -1));  // -1: the previous batch's: dropped
  overlay.AddDraw(Triangles(6, 0, 4));   // past the batch: dropped
  overlay.EndBatch();
  overlay.AddBatch({vertices.data(), 4, wild.data(), 6});
  overlay.AddDraw(Triangles(6, 0, 0));  // index 7 in the second triangle
  overlay.EndBatch();
  overlay.End();
  ASSERT_TRUE(overlay.TakeReady());
  const Overlay::DrawLists& lists = overlay.current();
  // Five draws went in; the two whose first triangle already leaves the batch are gone without a
  // record.
  ASSERT_EQ(lists.draws.size(), 3u);
  EXPECT_EQ(lists.draws[0].index_count, 6u);
  EXPECT_EQ(lists.draws[0].base_vertex, 4);
  EXPECT_EQ(lists.draws[1].index_count, 3u);
  // Batch start 4 plus the draw's own base 1. Its second triangle would read batch vertex 4, one
  // past the last, so 3 of 6 indices remain.
  EXPECT_EQ(lists.draws[1].base_vertex, 5);
  EXPECT_EQ(lists.draws[2].index_count, 3u);
  EXPECT_EQ(lists.draws[2].base_vertex, 8);
}

// Generated indices are 16 bits wide and reach 65535 at most, so a batch without indices gets
// 65536 of them however many vertices it has, and the draw of 70000 is cut to match.
TEST(OverlayRecording, ABatchOf70000VerticesWithoutIndicesGets65536) {
  Overlay overlay;
  duv::ui::AppUIDrawContext context;
  const std::vector<ImmediateVertex> vertices(70000);
  overlay.Begin(context, 100, 100);
  overlay.AddBatch({vertices.data(), 70000, nullptr, 0});
  overlay.AddDraw(Triangles(70000));
  overlay.End();
  ASSERT_TRUE(overlay.TakeReady());
  const Overlay::DrawLists& lists = overlay.current();
  ASSERT_EQ(lists.indices.size(), 65536u);
  // Samples the run at intervals to show that each index equals its position; a wrap to 0 would
  // show here or in the last element.
  for (uint32_t i = 0; i < 65536; i += 4099)
    EXPECT_EQ(lists.indices[i], i);
  EXPECT_EQ(lists.indices.back(), 65535);
  ASSERT_EQ(lists.draws.size(), 1u);
  EXPECT_EQ(lists.draws[0].index_count, 65536u) << "no index past the batch's";
}

// A newer finished frame replaces one that was not taken yet. The frames differ in height (360 and
// 720) and in draws (1 and 2), so the checks can tell which one arrived and that the draws were
// not added together.
TEST(OverlayRecording, OfTwoFramesBetweenPresentsOnlyTheSecondIsTaken) {
  Overlay overlay;
  duv::ui::AppUIDrawContext context;
  const std::vector<ImmediateVertex> vertices(3);
  for (const uint32_t draws : {1u, 2u}) {
    overlay.Begin(context, 640, 360 * draws);
    overlay.AddBatch({vertices.data(), 3, nullptr, 0});
    for (uint32_t d = 0; d < draws; ++d)
      overlay.AddDraw(Triangles(3));
    overlay.End();
  }
  ASSERT_TRUE(overlay.TakeReady());
  EXPECT_EQ(overlay.current().height, 720);
  EXPECT_EQ(overlay.current().draws.size(), 2u);
}

TEST(OverlayRecording, TheTexturesPixelsAreKeptUntilUpload) {
  Overlay overlay;
  // 3 x 2 pixels of 4 bytes. The 24 bytes all differ, so a swapped or missing byte would be
  // noticed.
  std::vector<uint8_t> pixels(3 * 2 * 4);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>(i);
  auto texture =
      overlay.CreateTexture(3, 2, duv::ui::ImmediateTextureFilter::kNearest, true, pixels.data());
  // Checks the real type first, since the static_cast on the next line would not.
  ASSERT_NE(dynamic_cast<Overlay::Texture*>(texture.get()), nullptr);
  const auto& entry = *static_cast<Overlay::Texture*>(texture.get())->entry;
  EXPECT_EQ(texture->width(), 3u);
  EXPECT_EQ(texture->height(), 2u);
  EXPECT_EQ(entry.pixels, pixels);
}

TEST(OverlayScissor, Table) {
  struct Case {
    const char* name;
    bool scissor;
    // Left, top, right, bottom in UI units; MapScissor scales them by target size over UI size.
    float rect[4];
    float ui_width, ui_height;
    uint32_t width, height;
    gfx::Rect expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // At 2560 over 1280 a left edge of 10 becomes 20. Rounding outwards takes 10.2 and 10.7 down to
  // 10, and 20.2 and 20.7 up to 21, so no partly covered pixel is lost. An edge that is NaN or
  // infinite becomes 0, even a right edge, which leaves that rectangle without width.
  const Case cases[] = {
      {"no scissor: the whole target", false, {5, 5, 6, 6}, 1280, 720, 800, 600, {0, 0, 800, 600}},
      {"1280 x 720 on 2560 x 1440",
       true,
       {10, 10, 20, 20},
       1280,
       720,
       2560,
       1440,
       {20, 20, 40, 40}},
      {"rounded outwards",
       true,
       {10.2f, 10.7f, 20.2f, 20.7f},
       100,
       100,
       100,
       100,
       {10, 10, 21, 21}},
      {"beyond the target: clamped",
       true,
       {-50, -5, 2000, 900},
       1280,
       720,
       1280,
       720,
       {0, 0, 1280, 720}},
      {"not finite: 0", true, {nan, 3, inf, 9}, 100, 100, 100, 100, {0, 3, 0, 9}},
      {"inverted stays inverted", true, {30, 30, 10, 10}, 100, 100, 100, 100, {30, 30, 10, 10}},
  };
  for (const Case& c : cases) {
    Overlay::DrawRecord draw;
    draw.scissor = c.scissor;
    std::copy(std::begin(c.rect), std::end(c.rect), draw.rect);
    // MapScissor is called without an Overlay object: the result depends on the record and the
    // four sizes passed in.
    const gfx::Rect r = Overlay::MapScissor(draw, c.ui_width, c.ui_height, c.width, c.height);
    EXPECT_EQ(r.left, c.expected.left) << c.name;
    EXPECT_EQ(r.top, c.expected.top) << c.name;
    EXPECT_EQ(r.right, c.expected.right) << c.name;
    EXPECT_EQ(r.bottom, c.expected.bottom) << c.name;
  }
}

}  // namespace
