#include <gtest/gtest.h>

#include <vector>

#include "launcher/shell/presenter.h"

namespace launcher {
namespace {

constexpr int64_t kMs = 1'000'000;

TEST(PresenterWatch, SlowPresentsRemakeAtMostOnceInFiveSeconds) {
  PresentWatch watch;
  const struct {
    int64_t at_ms;
    double took_ms;
    bool remake;
  } steps[] = {
      {10'000, 600, true},   // the first stall
      {12'000, 600, false},  // within 5 s of it
      {15'000, 499, false},  // not slow enough
      {15'001, 500, true},   // 5.001 s after the first
  };
  for (const auto& step : steps) {
    const PresentNotes notes = NotePresent(watch, step.at_ms * kMs, step.took_ms, 0, false, 0);
    EXPECT_EQ(notes.remake_reason.has_value(), step.remake) << step.at_ms;
  }
  const PresentNotes notes = NotePresent(watch, 30'000 * kMs, 612.4, 0, false, 0);
  EXPECT_EQ(notes.remake_reason, "a Present took 612 ms");
}

TEST(PresenterWatch, SlowLinesAtMostOncePerSecond) {
  PresentWatch watch;
  EXPECT_EQ(NotePresent(watch, 1000 * kMs, 150, 0, false, 0).slow_line,
            "OpenGL: Present took 150 ms (1 over 100 ms since the last line, the longest 150 ms)");
  EXPECT_FALSE(NotePresent(watch, 1500 * kMs, 300, 0, false, 0).slow_line);
  EXPECT_FALSE(NotePresent(watch, 1600 * kMs, 100, 0, false, 0).slow_line);  // not over 100
  EXPECT_EQ(NotePresent(watch, 2100 * kMs, 120, 0, false, 0).slow_line,
            "OpenGL: Present took 120 ms (2 over 100 ms since the last line, the longest 300 ms)");
}

TEST(PresenterWatch, ResultsAreLoggedWhenTheyChange) {
  PresentWatch watch;
  EXPECT_FALSE(NotePresent(watch, 0, 16, 0, false, 0).result_line);  // success from the start
  EXPECT_EQ(NotePresent(watch, 1, 16, 0x505, false, 0).result_line, "OpenGL: Present 0x00000505");
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(NotePresent(watch, 2 + i, 16, 0x505, false, 0).result_line);
  EXPECT_EQ(NotePresent(watch, 10, 16, 0x507, true, 0x8253).result_line,
            "OpenGL: Present 0x00000507, the device is lost (reason 0x00008253)");
  EXPECT_EQ(NotePresent(watch, 11, 16, 0, false, 0).result_line, "OpenGL: Present 0x00000000");
}

TEST(PresenterTextures, NothingWithoutASizeOrContext) {
  const std::vector<uint8_t> pixels(16, 0xff);
  EXPECT_EQ(CreateTexture(pixels.data(), 2, 0), nullptr);
  EXPECT_EQ(CreateTexture(pixels.data(), 0, 2), nullptr);
  EXPECT_EQ(CreateTexture(pixels.data(), 2, 2), nullptr);  // no presenter yet
  ReleaseTexture(nullptr);
}

TEST(PresenterState, CallsWithoutAPresentationDoNothing) {
  Presenter::Resize(0, 0);
  Presenter::Resize(640, 480);
  Presenter::Clear(0xff000000);
  Presenter::Present();
  Presenter::RecreateSwapChain("test");
  int width = 0;
  int height = 0;
  EXPECT_FALSE(Presenter::ReadFrame(width, height));
}

}  // namespace
}  // namespace launcher
