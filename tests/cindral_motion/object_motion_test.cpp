// Object motion (constants against the last frame's, the registers the main
// view shares) and the 2D layer's motion (draws matched by centroid).
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "motion/object_motion.h"

namespace {

using cindral::ObjectMotion;
using cindral::OverlayMotion;

// A draw's constants: register numbers and one value (x = y = z = w) each.
struct Draw {
  // The table test notes equal values under key 1 and then key 2 and expects no match, so only
  // last frame's draws of the same key are candidates.
  uint64_t key;
  // Runs parallel to `values`: the register numbers[i] holds values[i], so both lists need the
  // same length.
  std::vector<uint8_t> numbers;
  std::vector<float> values;  // one per register
};

// Register position p of the draw starts at float 4 * p of the result: values {2, 3} become 2 2 2
// 2 3 3 3 3.
std::vector<float> Expand(const Draw& d) {
  std::vector<float> out;
  for (float v : d.values)
    out.insert(out.end(), {v, v, v, v});
  return out;
}

// NoteConstants' two results seen as floats. Either may be null: `previous` is set when last
// values were found for the draw, `moved` only when they also differ outside the shared registers.
struct Noted {
  const float* moved;
  const float* previous;
};

// Notes one draw as part of the current frame. Without `storage` the expanded values end with this
// call, so a caller that needs them later passes its own vector, whose contents are replaced.
Noted Note(ObjectMotion& motion, const Draw& d, std::vector<float>* storage = nullptr) {
  std::vector<float> local;
  std::vector<float>& values = storage ? *storage : local;
  values = Expand(d);
  const uint8_t* previous = nullptr;
  const uint8_t* moved = motion.NoteConstants(d.key, values.data(), d.numbers.data(),
                                              static_cast<uint32_t>(d.numbers.size()), &previous);
  return {reinterpret_cast<const float*>(moved), reinterpret_cast<const float*>(previous)};
}

// A register counts as shared when one value is held by at least half of the frame's draws. With
// 30 draws the limit is 15 and inclusive: c20 (15 equal) and c50 (16 equal) pass, while c30 has 15
// draws but only 14 equal values, and c1 is in every draw with 30 different values.
TEST(ObjectMotionShared, RegistersSharedByHalfTheDrawsUnchanged) {
  ObjectMotion motion;
  for (uint8_t d = 0; d < 30; ++d) {
    Draw draw{d, {}, {}};
    auto add = [&](uint8_t r, float v) {
      draw.numbers.push_back(r);
      draw.values.push_back(v);
    };
    add(1, d);                                // every draw, its own value
    if (d < 10) add(10, 5);                   // 10 of 30
    if (d < 15) add(20, 5);                   // 15 of 30, one value
    if (d < 15) add(30, d == 14 ? 6.0f : 5);  // 15 of 30, the last one differs
    if (d == 0) add(40, 5);                   // one draw
    if (d < 16) add(50, 5);                   // 16 of 30
    Note(motion, draw);
  }
  // The shared set is read after EndFrame, once all 30 draws have been counted.
  motion.EndFrame();
  std::bitset<256> expected;
  expected.set(20);
  expected.set(50);
  EXPECT_EQ(motion.shared(), expected);
  // A frame without draws keeps what was learnt.
  motion.EndFrame();
  EXPECT_EQ(motion.shared(), expected);
}

// Each row notes the draws of one frame, ends it, then notes a single draw and checks which
// earlier draw it was paired with and whether it counts as moved.
TEST(ObjectMotionMatch, Table) {
  struct Case {
    const char* name;
    std::vector<Draw> last_frame;
    Draw draw;
    // -1 here with a valid previous_from means that a partner was found but its values are equal.
    int moved_from;     // index into last_frame, -1 = none
    int previous_from;  // index into last_frame, -1 = none
    // `matched` can be 1 while both pointers are null, as in the last row: the key was there last
    // frame, but with two registers instead of three.
    uint32_t matched, moved;
  };
  // The nearest candidate wins by the size of the difference: for a value of 4, last frame's 10 is
  // 6 away and 3 is 1 away, so index 1 is chosen. In the not-a-number row, 100 is 96 away and must
  // still beat the NaN, which would compare false against any limit.
  const Case cases[] = {
      {"no draw of the key last frame", {{1, {0, 1}, {1, 2}}}, {2, {0, 1}, {1, 2}}, -1, -1, 0, 0},
      {"an equal draw did not move", {{1, {0, 1}, {1, 2}}}, {1, {0, 1}, {1, 2}}, -1, 0, 1, 0},
      {"the only draw of the key moved", {{1, {0, 1}, {1, 2}}}, {1, {0, 1}, {1, 3}}, 0, 0, 1, 1},
      {"of two draws the nearer is chosen",
       {{1, {0, 1}, {1, 10}}, {1, {0, 1}, {1, 3}}},
       {1, {0, 1}, {1, 4}},
       1,
       1,
       1,
       1},
      {"an exact match ends the search",
       {{1, {0, 1}, {1, 4.5f}}, {1, {0, 1}, {1, 4}}, {1, {0, 1}, {1, 4.25f}}},
       {1, {0, 1}, {1, 4}},
       -1,
       1,
       1,
       0},
      {"equal differences: the earlier draw",
       {{1, {0, 1}, {1, 5}}, {1, {0, 1}, {1, 3}}},
       {1, {0, 1}, {1, 4}},
       0,
       0,
       1,
       1},
      {"a difference that is not a number counts as large",
       {{1, {0, 1}, {1, std::numeric_limits<float>::quiet_NaN()}}, {1, {0, 1}, {1, 100}}},
       {1, {0, 1}, {1, 4}},
       1,
       1,
       1,
       1},
      {"another register count has no last values",
       {{1, {0, 1}, {1, 2}}},
       {1, {0, 1, 2}, {1, 2, 3}},
       -1,
       -1,
       1,
       0},
  };
  for (const Case& c : cases) {
    ObjectMotion motion;
    // Sized once before the loop, because Note receives pointers to the elements and a growing
    // outer vector would move them.
    std::vector<std::vector<float>> kept(c.last_frame.size());
    for (size_t i = 0; i < c.last_frame.size(); ++i)
      Note(motion, c.last_frame[i], &kept[i]);
    // Turns the draws noted so far into the last frame's, which the next Note is compared with.
    motion.EndFrame();
    // Cleared so that the counts below belong to the one draw under test.
    motion.matched = motion.moved = 0;
    const Noted noted = Note(motion, c.draw);
    // ASSERT_NE returns from the enclosing function, here just the lambda, so a null pointer skips
    // the memcmp but the row's other checks still run.
    auto expect_values = [&](const float* got, int from, const char* what) {
      if (from < 0) {
        EXPECT_EQ(got, nullptr) << c.name << ": " << what;
        return;
      }
      ASSERT_NE(got, nullptr) << c.name << ": " << what;
      // Contents are compared, not addresses. The candidates within a row differ in value, so
      // equal bytes show which draw was chosen.
      EXPECT_EQ(std::memcmp(got, kept[from].data(), kept[from].size() * 4), 0)
          << c.name << ": " << what;
    };
    expect_values(noted.moved, c.moved_from, "moved");
    expect_values(noted.previous, c.previous_from, "previous");
    EXPECT_EQ(motion.matched, c.matched) << c.name;
    EXPECT_EQ(motion.moved, c.moved) << c.name;
  }
}

// The camera goes from 1 to 2 in all four draws while c8 stays at 10 + d. Each draw therefore
// finds its last values, but none has moved: a change in shared registers alone does not count.
TEST(ObjectMotionMatch, TheSharedRegistersAreLeftOut) {
  ObjectMotion motion;
  // Frame 1: four draws share the camera in c0 to c3 and differ in c8.
  for (int frame = 0; frame < 2; ++frame) {
    const float camera = frame == 0 ? 1.0f : 2.0f;
    motion.matched = motion.moved = 0;
    for (uint8_t d = 0; d < 4; ++d) {
      const Draw draw{d, {0, 1, 2, 3, 8}, {camera, camera, camera, camera, 10.0f + d}};
      const Noted noted = Note(motion, draw);
      EXPECT_EQ(noted.moved, nullptr) << "frame " << frame << " draw " << int{d};
      // The first frame has nothing before it to pair with; in the second each key finds its draw.
      EXPECT_EQ(noted.previous != nullptr, frame == 1);
    }
    EXPECT_EQ(motion.matched, frame == 1 ? 4u : 0u);
    EXPECT_EQ(motion.moved, 0u);
    motion.EndFrame();
  }
  // A draw that changed outside the camera moved.
  const Noted noted = Note(motion, {0, {0, 1, 2, 3, 8}, {3, 3, 3, 3, 99}});
  // This draw changes c8 from 10 to 99 besides the camera, and that difference is enough for
  // `moved` to be set.
  ASSERT_NE(noted.moved, nullptr);
  // c8 is at position 4 of the register list, hence float 4 * 4 = 16: the index follows the
  // position, not the register number.
  EXPECT_EQ(noted.moved[16], 10.0f);  // c8 of the last frame's draw 0
}

// The last two arguments are a half-open range of positions to leave out. Skipping 2 to 6 hides
// all changes; ending at 5 exposes position 5 (9 against 6), starting at 3 exposes position 2 (9
// against 3), and 0 to 0 skips nothing.
TEST(ObjectMotionMatch, ComparedRangesEqualOutsideTheViewProjection) {
  ObjectMotion motion;
  const Draw last{7, {0, 1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7, 8}};
  Note(motion, last);
  motion.EndFrame();
  std::vector<float> values;
  // Only the four registers at positions 2 to 5 changed.
  const Noted noted =
      Note(motion, {7, {0, 1, 2, 3, 4, 5, 6, 7}, {1, 2, 9, 9, 9, 9, 7, 8}}, &values);
  ASSERT_NE(noted.previous, nullptr);
  EXPECT_TRUE(motion.ComparedRangesEqual(values.data(), noted.previous, 2, 6));
  EXPECT_FALSE(motion.ComparedRangesEqual(values.data(), noted.previous, 2, 5));
  EXPECT_FALSE(motion.ComparedRangesEqual(values.data(), noted.previous, 3, 6));
  EXPECT_FALSE(motion.ComparedRangesEqual(values.data(), noted.previous, 0, 0));
}

// [SECTION] OverlayMotion
// A square of `size` units centred at (x, y) as a quad list.
std::vector<float> Quad(float x, float y, float size = 10) {
  // The corners run around the square, so they average to (x, y), the centroid used for matching.
  // Quad(100, 100) spans 95 to 105 on both axes.
  const float h = size / 2;
  return {x - h, y - h, x + h, y - h, x + h, y + h, x - h, y + h};
}

// Positions are x, y pairs, so the vertex count is half the number of floats. 0xABC is the program
// value that the callback test expects back in its entry.
void Add(OverlayMotion& motion, uint64_t key, const std::vector<float>& positions,
         uint32_t type = OverlayMotion::kQuadList) {
  motion.AddDraw(key, 0xABC, type, positions.data(), static_cast<uint32_t>(positions.size() / 2));
}

// Each motion-pass vertex's motion (last - this) for a frame of draws.
std::vector<std::pair<float, float>> Motions(const OverlayMotion& motion) {
  // Each output vertex takes four floats: x, y, then the motion in x and y.
  std::vector<std::pair<float, float>> out;
  for (size_t v = 0; v < motion.vertices().size(); v += 4)
    out.push_back({motion.vertices()[v + 2], motion.vertices()[v + 3]});
  return out;
}

TEST(OverlayMotionTest, Table) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> last;  // quads of key 1 last frame
    std::vector<float> now;                // one quad of key 1 this frame
    bool matched;
    float dx, dy;  // every vertex's motion
  };
  // Motion is last minus this: from 130 back to 100 is -30, from 140 to 100 is -40, a distance of
  // 50, which still matches; 70 does not. In the third row 40 is 10 away from 50 but 40 from 0, so
  // the motion is 50 - 40 = 10.
  const Case cases[] = {
      {"moved 50 units", {Quad(100, 100)}, Quad(130, 140), true, -30, -40},
      {"moved 70 units", {Quad(100, 100)}, Quad(170, 100), false, 0, 0},
      {"the nearer of two", {Quad(0, 0), Quad(50, 0)}, Quad(40, 0), true, 10, 0},
      {"nothing last frame", {}, Quad(100, 100), false, 0, 0},
  };
  for (const Case& c : cases) {
    OverlayMotion motion;
    for (const auto& quad : c.last)
      Add(motion, 1, quad);
    // With null arguments Draw returns false, yet it still closes the frame: the quads added
    // before it become those that the next Add is matched against.
    EXPECT_FALSE(motion.Draw(nullptr, nullptr, nullptr, nullptr, 1280, 720, nullptr));
    motion.matched = 0;
    Add(motion, 1, c.now);
    // Checked before Draw because the matching is already counted when the draw is added.
    EXPECT_EQ(motion.matched, c.matched ? 1u : 0u) << c.name;
    motion.Draw(nullptr, nullptr, nullptr, nullptr, 1280, 720, nullptr);
    const auto motions = Motions(motion);
    // An unmatched quad gives its six vertices too, with zero motion.
    ASSERT_EQ(motions.size(), 6u) << c.name;  // a quad as two triangles
    for (const auto& [dx, dy] : motions) {
      EXPECT_FLOAT_EQ(dx, c.dx) << c.name;
      EXPECT_FLOAT_EQ(dy, c.dy) << c.name;
    }
  }
}

// A triangle list needs a multiple of 3 vertices and a quad list a multiple of 4, so 7 and 6 are
// turned away, as is a type that is neither list. They are left out at Add, before any Draw.
TEST(OverlayMotionTest, QuadsBecomeTwoTrianglesAndOddListsAreIgnored) {
  OverlayMotion motion;
  Add(motion, 1, std::vector<float>(14, 1.0f), OverlayMotion::kTriangleList);  // 7 vertices
  Add(motion, 2, std::vector<float>(12, 1.0f), OverlayMotion::kQuadList);      // 6 vertices
  Add(motion, 3, std::vector<float>(12, 1.0f), 5);                             // a strip
  EXPECT_EQ(motion.recorded, 0u);
  const std::vector<float> quad = {0, 0, 1, 0, 1, 1, 0, 1};
  Add(motion, 4, quad);
  const std::vector<float> triangle = {5, 5, 6, 5, 6, 6};
  Add(motion, 5, triangle, OverlayMotion::kTriangleList);
  EXPECT_EQ(motion.recorded, 2u);
  motion.Draw(nullptr, nullptr, nullptr, nullptr, 1280, 720, nullptr);
  std::vector<float> xy;
  for (size_t v = 0; v < motion.vertices().size(); v += 4)
    xy.insert(xy.end(), {motion.vertices()[v], motion.vertices()[v + 1]});
  // The quad's corners come out as 0 1 2 and 0 2 3, followed by the triangle unchanged, in the
  // order the draws were added.
  const std::vector<float> expected = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1, 5, 5, 6, 5, 6, 6};
  EXPECT_EQ(xy, expected);
}

// The second quad is only 10 units away and would match if Discard had not dropped the frame
// before it.
TEST(OverlayMotionTest, AfterDiscardNothingMatches) {
  OverlayMotion motion;
  Add(motion, 1, Quad(100, 100));
  motion.Draw(nullptr, nullptr, nullptr, nullptr, 1280, 720, nullptr);
  motion.Discard();
  motion.matched = 0;
  Add(motion, 1, Quad(110, 100));
  EXPECT_EQ(motion.matched, 0u);
  motion.Draw(nullptr, nullptr, nullptr, nullptr, 1280, 720, nullptr);
  for (const auto& [dx, dy] : Motions(motion)) {
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
  }
}

// The callback runs before the motion is worked out: both frames put the quad at x = 100, the
// callback shifts this frame's to 108, and the motion becomes 100 - 108 = -8.
TEST(OverlayMotionTest, TheCallbackMayMoveThePositions) {
  OverlayMotion motion;
  Add(motion, 1, Quad(100, 100));
  motion.Draw(nullptr, nullptr, nullptr, nullptr, 1280, 720, nullptr);
  Add(motion, 1, Quad(100, 100));
  // A static can be used without a capture, which keeps the lambda convertible to a plain function
  // pointer. It is set to 0 again below because it outlives one run of the test.
  static uint32_t seen = 0;
  seen = 0;
  motion.Draw(nullptr, nullptr, nullptr, nullptr, 1280, 720,
              [](OverlayMotion::CallbackEntry* entries, uint32_t count) {
                seen = count;
                ASSERT_EQ(count, 1u);
                EXPECT_TRUE(entries[0].matched);
                EXPECT_EQ(entries[0].vertex_count, 4u);
                EXPECT_EQ(entries[0].program, 0xABCu);
                for (uint32_t v = 0; v < 4; ++v)
                  entries[0].positions[v * 2] += 8;  // this frame's x moves right
              });
  EXPECT_EQ(seen, 1u);
  for (const auto& [dx, dy] : Motions(motion)) {
    EXPECT_EQ(dx, -8);
    EXPECT_EQ(dy, 0);
  }
}

}  // namespace
