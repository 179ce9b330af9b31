/*
 * Checks the parts of the presenter that need no window. The first tests feed one PresentWatch a
 * series of times, durations and results and look at which notes come back; the next ones call the
 * presenter before it is created. The last tests build ImGui draw lists by hand, wrap them as a
 * frame and ask where a full-window rectangle splits it, or which pixels differ between two
 * frames. FrameDamageTest builds on FrameSplitTest, which in turn takes its ImGui context from
 * KitFrames.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kit_fixture.h"
#include "launcher/shell/presenter.h"

namespace launcher {
namespace {

// Points in time are passed to NotePresent in nanoseconds, while the duration of a Present is
// passed in milliseconds.
constexpr int64_t kMs = 1'000'000;

// The steps share one watch, so their order matters. A stall counts from 500 ms on, and after a
// remake the next one has to wait. The stall refused at 12,000 does not restart that wait: 15,001
// is only 3.001 s after it and still remakes.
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
  // This is 14.999 s after the last remake, so the wait is over, and 612.4 is rounded to whole
  // milliseconds in the reason.
  const PresentNotes notes = NotePresent(watch, 30'000 * kMs, 612.4, 0, false, 0);
  EXPECT_EQ(notes.remake_reason, "a Present took 612 ms");
}

TEST(PresenterWatch, SlowLinesAtMostOncePerSecond) {
  PresentWatch watch;
  EXPECT_EQ(NotePresent(watch, 1000 * kMs, 150, 0, false, 0).slow_line,
            "OpenGL: Present took 150 ms (1 over 100 ms since the last line, the longest 150 ms)");
  // Only 500 ms after the last line, so nothing is written, but this Present is still counted and
  // its 300 ms remembered for the next line.
  EXPECT_FALSE(NotePresent(watch, 1500 * kMs, 300, 0, false, 0).slow_line);
  EXPECT_FALSE(NotePresent(watch, 1600 * kMs, 100, 0, false, 0).slow_line);  // not over 100
  // By now 1,100 ms have passed. The count of 2 is the held-back 300 and this 120: the 150 was
  // reported already and the 100 is not over the limit. The longest is therefore 300, not the
  // current 120.
  EXPECT_EQ(NotePresent(watch, 2100 * kMs, 120, 0, false, 0).slow_line,
            "OpenGL: Present took 120 ms (2 over 100 ms since the last line, the longest 300 ms)");
}

// A watch starts out as if the last result had been 0, so a first success is silent. After that a
// line appears when the result differs from the one before, including the return to 0. The 16 ms
// used throughout stay below both limits for slow Presents.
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
  // Sixteen bytes are exactly 2 x 2 pixels of four bytes, so the third call below has valid
  // arguments and fails only for want of a presenter.
  const std::vector<uint8_t> pixels(16, 0xff);
  EXPECT_EQ(CreateTexture(pixels.data(), 2, 0), nullptr);
  EXPECT_EQ(CreateTexture(pixels.data(), 0, 2), nullptr);
  EXPECT_EQ(CreateTexture(pixels.data(), 2, 2), nullptr);  // no presenter yet
  ReleaseTexture(nullptr);
}

// Nothing has created a presentation here, so the calls must return without touching a window, and
// reading a frame must give no value.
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

// Draw lists made by hand on the kit's context, as a frame of a 1200 x 760
// window would hold them.
class FrameSplitTest : public KitFrames {
 public:
  // The lists are held by pointer, so a returned reference stays valid when the vector grows. The
  // full-screen clip rectangle comes from ImGui's shared data, which the frame drawn in the
  // fixture's SetUp has filled in.
  ImDrawList& NewList() {
    lists_.push_back(std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData()));
    ImDrawList& list = *lists_.back();
    list._ResetForNewFrame();
    list.PushClipRectFullScreen();
    // Filled shapes take their white pixel from the font atlas, so its texture is the one they are
    // drawn with. An image of another texture then has to start a new command.
    list.PushTextureID(ImGui::GetIO().Fonts->TexID);
    return list;
  }
  // The frame of the lists made so far.
  ImDrawData& Frame() {
    // Hides the Frame of KitFrames, which runs a real ImGui frame. This one returns the same
    // member each time: a later call overwrites the earlier frame, and clearing the lists leaves
    // its pointers stale until the next call.
    pointers_.clear();
    for (auto& list : lists_)
      pointers_.push_back(list.get());
    data_ = ImDrawData();
    data_.Valid = true;
    // Taken after the loop, because adding pointers may move the vector's storage.
    data_.CmdLists = pointers_.data();
    data_.CmdListsCount = static_cast<int>(pointers_.size());
    data_.DisplayPos = ImVec2(0, 0);
    data_.DisplaySize = ImVec2(1200, 760);
    data_.FramebufferScale = ImVec2(1, 1);
    return data_;
  }
  std::optional<FrameSplit> Split() { return FindFrameSplit(Frame()); }
  std::vector<std::unique_ptr<ImDrawList>> lists_;
  std::vector<ImDrawList*> pointers_;
  ImDrawData data_;
};

TEST_F(FrameSplitTest, AfterTheLastRectangleOverTheWholeWindow) {
  const ImVec2 origin(0, 0), end(1200, 760);
  const ImU32 dim = 0xd10e0e10;
  struct Case {
    const char* name;
    std::function<void(FrameSplitTest&)> draw;
    std::optional<FrameSplit> split;
  };
  // A split names the list, the command in it and how many of that command's indices belong to the
  // part up to and including the rectangle. Behind two rectangles in one command that is 2 * 6 =
  // 12.
  const Case cases[] = {
      {"nothing over the whole window",
       [&](FrameSplitTest& t) {
         ImDrawList& page = t.NewList();
         page.AddRectFilled(ImVec2(10, 10), ImVec2(400, 300), dim);
         page.AddRectFilled(ImVec2(0, 0), ImVec2(1199, 760), dim);  // a pixel short
         page.AddRectFilled(ImVec2(0, 1), ImVec2(1200, 760), dim);
       },
       std::nullopt},
      // Six indices a rectangle: the dimming is the second, the dialog's box
      // the third.  An image of another texture is a command of its own.
      {"a dimming in the page's list",
       [&](FrameSplitTest& t) {
         ImDrawList& page = t.NewList();
         page.AddRectFilled(ImVec2(10, 10), ImVec2(400, 300), dim);
         page.AddRectFilled(origin, end, dim);
         page.AddRectFilled(ImVec2(300, 200), ImVec2(900, 560), 0xff202020);
       },
       FrameSplit{0, 0, 12}},
      {"the dialog's list, after the page's",
       [&](FrameSplitTest& t) {
         ImDrawList& page = t.NewList();
         page.AddRectFilled(origin, end, 0xff101010);
         page.AddRectFilled(ImVec2(10, 10), ImVec2(400, 300), dim);
         ImDrawList& dialog = t.NewList();
         dialog.AddRectFilled(ImVec2(-5, -5), ImVec2(1300, 800), dim);  // beyond the window
         dialog.AddRectFilled(ImVec2(300, 200), ImVec2(900, 560), 0xff202020);
         dialog.AddRectFilled(ImVec2(310, 210), ImVec2(890, 550), 0xff303030);
       },
       FrameSplit{1, 0, 6}},
      {"the last of several, an image",
       [&](FrameSplitTest& t) {
         ImDrawList& page = t.NewList();
         page.AddRectFilled(origin, end, dim);
         page.AddRectFilled(ImVec2(10, 10), ImVec2(400, 300), dim);
         // The other texture puts the image in command 1, after the two rectangles of command 0.
         // It is the later full-window rectangle, so it wins over the first, and the count starts
         // again at 6.
         page.AddImage(reinterpret_cast<ImTextureID>(intptr_t{7}), origin, end);
         page.AddRectFilled(ImVec2(10, 10), ImVec2(400, 300), dim);
       },
       FrameSplit{0, 1, 6}},
      // ImGui draws a modal window's dimming first by moving its command to
      // the front of the list: commands are drawn in their order, whatever
      // their indices.
      {"a command moved to the front",
       [&](FrameSplitTest& t) {
         ImDrawList& dialog = t.NewList();
         dialog.AddRectFilled(ImVec2(300, 200), ImVec2(900, 560), 0xff202020);
         // A clip rectangle a pixel larger than the window differs from the current one, which
         // gives the dimming a command of its own that can be moved.
         dialog.PushClipRect(ImVec2(-1, -1), ImVec2(1201, 761));
         dialog.AddRectFilled(origin, end, dim);
         // Copied before it is removed. The command keeps its index offset of 6 when it moves to
         // the front, yet the expected count is 6, as elements are counted from the command's own
         // start.
         const ImDrawCmd moved = dialog.CmdBuffer.back();
         dialog.CmdBuffer.pop_back();
         dialog.CmdBuffer.push_front(moved);
         dialog.PopClipRect();
         // Without a new command, the next box would add its six indices to the first box's
         // command. That range would then run on into indices 6 to 11, which are the dimming's.
         dialog.AddDrawCmd();
         dialog.AddRectFilled(ImVec2(310, 210), ImVec2(890, 550), 0xff303030);
       },
       FrameSplit{0, 0, 6}},
      {"a rounded rectangle is not one",
       [&](FrameSplitTest& t) { t.NewList().AddRectFilled(origin, end, dim, 8.0f); }, std::nullopt},
      {"nor one clipped inside the window",
       [&](FrameSplitTest& t) {
         ImDrawList& page = t.NewList();
         // The rectangle itself has full size, but its top 80 rows are cut off, so what lies under
         // it there would still show.
         page.PushClipRect(ImVec2(0, 80), end);
         page.AddRectFilled(origin, end, dim);
         page.PopClipRect();
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lists_.clear();
    c.draw(*this);
    const std::optional<FrameSplit> split = Split();
    ASSERT_EQ(split.has_value(), c.split.has_value());
    // The ASSERT above has established that both are empty or both are set, so past this line both
    // can be read.
    if (!split) continue;
    EXPECT_EQ(split->list, c.split->list);
    EXPECT_EQ(split->command, c.split->command);
    EXPECT_EQ(split->elements, c.split->elements);
  }
}

// Two frames' lists made by hand, and where the second differs from the
// first.  A triangle can set the pixels within a pixel of its corners' box,
// inside its command's scissor.
class FrameDamageTest : public FrameSplitTest {
 public:
  // Gives the areas that differ between the frames drawn by `before` and `now`. The checks inside
  // are EXPECTs because an ASSERT cannot be used in a function that returns a value.
  std::vector<PixelRect> Damage(const std::function<void(FrameDamageTest&)>& before,
                                const std::function<void(FrameDamageTest&)>& now) {
    std::vector<FrameTriangle> first, second;
    lists_.clear();
    before(*this);
    EXPECT_TRUE(ListFrameTriangles(Frame(), first));
    // The first frame's vertices are destroyed here, while its triangles are still compared below.
    // A FrameTriangle must therefore hold its data itself and not point into the lists.
    lists_.clear();
    now(*this);
    EXPECT_TRUE(ListFrameTriangles(Frame(), second));
    std::vector<PixelRect> damage;
    FindFrameDamage(first, second, damage);
    return damage;
  }
};

TEST_F(FrameDamageTest, ThePixelsOfTheTrianglesMatchedInNeitherFrame) {
  const ImU32 grey = 0xff808080, red = 0xff0000ff;
  // Draws a square of 40 pixels into the newest list, so a list must have been made first. At 10,
  // 10 it covers 10 to 50, and with the pixel around it the damage is 9 to 51, the end not
  // included.
  const auto square = [](FrameDamageTest& t, float x, float y, ImU32 colour) {
    t.lists_.back()->AddRectFilled(ImVec2(x, y), ImVec2(x + 40, y + 40), colour);
  };
  // Three squares, as most frames below start.
  const auto three = [&](FrameDamageTest& t) {
    t.NewList();
    square(t, 10, 10, grey);
    square(t, 500, 500, grey);
    square(t, 1000, 600, grey);
  };
  struct Case {
    const char* name;
    std::function<void(FrameDamageTest&)> before;
    std::function<void(FrameDamageTest&)> now;
    std::vector<PixelRect> damage;
  };
  const Case cases[] = {
      {"the same frame", three, three, {}},
      {"a square moved: where it was and is, joined",
       three,
       [&](FrameDamageTest& t) {
         t.NewList();
         // Left edges of 10 and 20 give boxes from 9 to 51 and from 19 to 61. They overlap, so one
         // area from 9 to 61 is expected.
         square(t, 20, 10, grey);
         square(t, 500, 500, grey);
         square(t, 1000, 600, grey);
       },
       {{9, 9, 61, 51}}},
      {"one added between two",
       [&](FrameDamageTest& t) {
         // With the middle square missing, the third sits one place earlier than in the other
         // frame. Comparing by position would report it as changed too; only the added square may
         // be.
         t.NewList();
         square(t, 10, 10, grey);
         square(t, 1000, 600, grey);
       },
       three,
       {{499, 499, 541, 541}}},
      {"one taken out",
       three,
       [&](FrameDamageTest& t) {
         t.NewList();
         square(t, 10, 10, grey);
         square(t, 1000, 600, grey);
       },
       {{499, 499, 541, 541}}},
      {"two changes far apart stay apart; the one between is kept",
       three,
       [&](FrameDamageTest& t) {
         t.NewList();
         square(t, 10, 10, red);
         square(t, 500, 500, grey);
         square(t, 1000, 600, red);
       },
       {{9, 9, 51, 51}, {999, 599, 1041, 641}}},
      {"a change in the next list",
       three,
       [&](FrameDamageTest& t) {
         three(t);
         t.NewList();
         square(t, 300, 100, red);
       },
       {{299, 99, 341, 141}}},
      // The renderer's scissor truncates: x from 0 for 30 pixels; rows from
      // the bottom from int(760 - 30.7) = 729 for int(30.2) = 30, which are
      // rows 1 to 30 from the top.
      {"inside a clip rectangle of fractions",
       [&](FrameDamageTest& t) {
         t.NewList().PushClipRect(ImVec2(0.5f, 0.5f), ImVec2(30.7f, 30.7f));
         // The square's box of 9 to 51 is cut by that scissor to 30 across and 31 down.
         square(t, 10, 10, grey);
       },
       [&](FrameDamageTest& t) {
         t.NewList().PushClipRect(ImVec2(0.5f, 0.5f), ImVec2(30.7f, 30.7f));
         square(t, 10, 10, red);
       },
       {{9, 9, 30, 31}}},
      {"the same triangles under another clip rectangle",
       three,
       [&](FrameDamageTest& t) {
         // The damage covers the whole square, not just its clipped part: the first frame also set
         // the pixels past 30, and those have to be drawn again without it.
         t.NewList().PushClipRect(ImVec2(0, 0), ImVec2(30, 30));
         square(t, 10, 10, grey);
         t.lists_.back()->PopClipRect();
         square(t, 500, 500, grey);
         square(t, 1000, 600, grey);
       },
       {{9, 9, 51, 51}}},
      {"the same triangles of another texture",
       three,
       [&](FrameDamageTest& t) {
         t.NewList();
         square(t, 10, 10, grey);
         t.lists_.back()->PushTextureID(reinterpret_cast<ImTextureID>(intptr_t{7}));
         square(t, 500, 500, grey);
         t.lists_.back()->PopTextureID();
         square(t, 1000, 600, grey);
       },
       {{499, 499, 541, 541}}},
      {"what lands outside the window sets nothing",
       three,
       [&](FrameDamageTest& t) {
         three(t);
         // These triangles have no match in the first frame, but one square begins right of 1200
         // and the other ends above row 0, so no pixel of theirs is left inside the window.
         square(t, 1250, 300, red);
         square(t, 300, -100, red);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Damage(c.before, c.now), c.damage);
  }
}

TEST_F(FrameDamageTest, FramesThatCannotBeFollowed) {
  std::vector<FrameTriangle> triangles;
  NewList().AddRectFilled(ImVec2(10, 10), ImVec2(50, 50), 0xff808080);
  ASSERT_TRUE(ListFrameTriangles(Frame(), triangles));
  EXPECT_EQ(triangles.size(), 2u);
  // `moved` and `scaled` are the same object. Each call to Frame sets it up afresh, so the offset
  // is gone again when the scale is tried.
  ImDrawData& moved = Frame();
  moved.DisplayPos = ImVec2(0, 10);
  EXPECT_FALSE(ListFrameTriangles(moved, triangles));
  ImDrawData& scaled = Frame();
  scaled.FramebufferScale = ImVec2(2, 2);
  EXPECT_FALSE(ListFrameTriangles(scaled, triangles));
  // A callback can draw anything, so its pixels cannot be worked out from triangles.
  lists_.back()->AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
  EXPECT_FALSE(ListFrameTriangles(Frame(), triangles));
  // The callback alone would make the next call fail, so the bad index is tried in a new list.
  lists_.clear();
  NewList().AddRectFilled(ImVec2(10, 10), ImVec2(50, 50), 0xff808080);
  // The rectangle has four vertices, 0 to 3, while 60000 still fits ImGui's default 16-bit index.
  // It must be refused before a vertex is read through it.
  lists_.back()->IdxBuffer.back() = 60000;  // no such vertex
  EXPECT_FALSE(ListFrameTriangles(Frame(), triangles));
}

}  // namespace
}  // namespace launcher
