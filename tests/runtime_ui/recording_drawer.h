// An immediate drawer for tests: keeps what the ImGui drawer records.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "duv/imgui_drawer.h"

namespace duv::ui {

// Keeps only whether pixels were passed at creation, not the pixels themselves.
class RecordingTexture final : public ImmediateTexture {
 public:
  RecordingTexture(uint32_t w, uint32_t h, bool had_pixels)
      : ImmediateTexture(w, h), had_pixels(had_pixels) {}
  bool had_pixels;
};

class RecordingDrawer final : public ImmediateDrawer {
 public:
  struct Frame {
    float width = 0, height = 0;
    std::vector<ImmediateDrawBatch> batches;
    // The index points into batches of the same frame, so a test can tell which batch a draw was
    // recorded under.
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
    // Each Begin starts a new frame and earlier ones stay, so the other calls work on
    // frames.back() and need a Begin first.
    frames.push_back({w, h, {}, {}, false});
  }
  void AddBatch(const ImmediateDrawBatch& batch) override {
    frames.back().batches.push_back(batch);
  }
  void AddDraw(const ImmediateDraw& draw) override {
    // A draw belongs to the batch added last: after two AddBatch calls the index is 1. A batch
    // must therefore come before the first draw.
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

}  // namespace duv::ui
