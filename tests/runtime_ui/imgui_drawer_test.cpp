#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "duv/imgui_drawer.h"

namespace duv::ui {
namespace {

class RecordingTexture final : public ImmediateTexture {
 public:
  RecordingTexture(uint32_t w, uint32_t h, bool had_pixels)
      : ImmediateTexture(w, h), had_pixels(had_pixels) {}
  bool had_pixels;
};

// Keeps what the ImGui drawer records, frame by frame.
class RecordingDrawer final : public ImmediateDrawer {
 public:
  struct Frame {
    float width = 0, height = 0;
    std::vector<ImmediateDrawBatch> batches;
    std::vector<std::pair<size_t, ImmediateDraw>> draws;  // batch index, draw
    bool ended = false;
  };
  std::unique_ptr<ImmediateTexture> CreateTexture(uint32_t width, uint32_t height,
                                                  ImmediateTextureFilter, bool,
                                                  const uint8_t* rgba8) override {
    ++textures_made;
    return std::make_unique<RecordingTexture>(width, height, rgba8 != nullptr);
  }
  void Begin(AppUIDrawContext& context, float w, float h) override {
    ImmediateDrawer::Begin(context, w, h);
    frames.push_back({w, h, {}, {}, false});
  }
  void AddBatch(const ImmediateDrawBatch& batch) override {
    frames.back().batches.push_back(batch);
  }
  void AddDraw(const ImmediateDraw& draw) override {
    frames.back().draws.push_back({frames.back().batches.size() - 1, draw});
  }
  void EndBatch() override {}
  void End() override {
    ImmediateDrawer::End();
    frames.back().ended = true;
  }

  int textures_made = 0;
  std::vector<Frame> frames;
};

class TextDialog final : public ImGuiDialog {
 public:
  explicit TextDialog(ImGuiDrawer* drawer) : ImGuiDialog(drawer) {}
  bool IsHidden() const override { return hidden; }
  void OnShow() override { ++shows; }
  void OnClose() override { ++closes; }
  void OnDraw(ImGuiIO& io) override {
    ++draws;
    display_width = io.DisplaySize.x;
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::Begin("Test dialog");
    ImGui::TextUnformatted("Hello from the dialog");
    ImGui::End();
  }
  bool hidden = false;
  int shows = 0, closes = 0, draws = 0;
  float display_width = 0;
};

TEST(ImGuiDrawerTest, RecordsEachFrameIntoTheImmediateDrawer) {
  RecordingDrawer immediate;
  ImGuiDrawer drawer(nullptr, 64);
  drawer.SetImmediateDrawer(&immediate);
  TextDialog dialog(&drawer);
  AppUIDrawContext context{nullptr, 640, 480};
  drawer.Draw(context);
  drawer.Draw(context);

  EXPECT_EQ(immediate.textures_made, 1);  // the font atlas, made once
  ASSERT_EQ(immediate.frames.size(), 2u);
  const auto& frame = immediate.frames[1];
  EXPECT_TRUE(frame.ended);
  EXPECT_EQ(frame.width, 640.f);
  EXPECT_EQ(frame.height, 480.f);
  EXPECT_EQ(dialog.display_width, 640.f);
  ASSERT_FALSE(frame.batches.empty());
  ASSERT_FALSE(frame.draws.empty());
  for (const auto& [batch_index, draw] : frame.draws) {
    const ImmediateDrawBatch& batch = frame.batches[batch_index];
    EXPECT_EQ(draw.primitive_type, ImmediatePrimitiveType::kTriangles);
    EXPECT_EQ(draw.count % 3, 0u);
    EXPECT_LE(draw.index_offset + draw.count, static_cast<uint32_t>(batch.index_count));
    for (uint32_t i = draw.index_offset; i < draw.index_offset + draw.count; ++i)
      EXPECT_LT(batch.indices[i] + draw.base_vertex, batch.vertex_count);
    auto* texture = dynamic_cast<RecordingTexture*>(draw.texture);
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(texture->had_pixels);
    EXPECT_TRUE(draw.scissor);
    EXPECT_LE(draw.scissor_left, draw.scissor_right);
  }
}

TEST(ImGuiDrawerTest, DialogsJoinAndLeaveAndHiddenOnesAreNotDrawn) {
  RecordingDrawer immediate;
  ImGuiDrawer drawer(nullptr, 64);
  drawer.SetImmediateDrawer(&immediate);
  AppUIDrawContext context{nullptr, 320, 200};
  EXPECT_FALSE(drawer.HasDialogs());
  {
    TextDialog dialog(&drawer);
    EXPECT_TRUE(drawer.HasDialogs());
    dialog.hidden = true;
    EXPECT_FALSE(drawer.HasDialogs());
    drawer.Draw(context);
    EXPECT_EQ(dialog.draws, 0);
    dialog.hidden = false;
    drawer.Draw(context);
    drawer.Draw(context);
    EXPECT_EQ(dialog.draws, 2);
    EXPECT_EQ(dialog.shows, 1);
    drawer.RemoveDialog(&dialog);
    EXPECT_EQ(dialog.closes, 1);
    EXPECT_FALSE(drawer.HasDialogs());
    drawer.AddDialog(&dialog);
  }
  EXPECT_FALSE(drawer.HasDialogs());
}

TEST(ImGuiDrawerTest, FontTextureFollowsTheImmediateDrawer) {
  RecordingDrawer first, second;
  ImGuiDrawer drawer(nullptr, 64);
  TextDialog dialog(&drawer);
  AppUIDrawContext context{nullptr, 320, 200};
  drawer.Draw(context);  // no immediate drawer: built, not recorded
  EXPECT_EQ(dialog.draws, 1);
  drawer.SetImmediateDrawer(&first);
  drawer.Draw(context);
  drawer.SetImmediateDrawer(&second);
  drawer.Draw(context);
  EXPECT_EQ(first.textures_made, 1);
  EXPECT_EQ(second.textures_made, 1);
  ASSERT_EQ(second.frames.size(), 1u);
  ASSERT_FALSE(second.frames[0].draws.empty());
  EXPECT_NE(second.frames[0].draws[0].second.texture, nullptr);
}

TEST(ImGuiDrawerTest, DialogMayOutliveItsDrawer) {
  auto drawer = std::make_unique<ImGuiDrawer>(nullptr, 64);
  auto dialog = std::make_unique<TextDialog>(drawer.get());
  drawer.reset();
  EXPECT_EQ(dialog->imgui_drawer(), nullptr);
  dialog.reset();
}

}  // namespace
}  // namespace duv::ui
