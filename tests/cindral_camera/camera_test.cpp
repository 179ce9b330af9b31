// The camera found in the draws' constants, the reprojection vote, the
// motion comparisons and the camera values of a projection. Expected values
// are worked out by hand from the matrices each case builds.
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "camera/camera.h"

namespace {

using cindral::CameraVote;
using cindral::Matrix4d;

// Registers of four floats, one vector per register.
using Registers = std::vector<std::array<float, 4>>;

// Register k starts at float 4 x k of the result, the layout in which the constants are passed to
// the functions under test.
std::vector<float> Flat(const Registers& registers) {
  std::vector<float> out;
  for (const auto& r : registers)
    out.insert(out.end(), r.begin(), r.end());
  return out;
}

// A perspective projection in the column-vector form (clip = P x v) with
// depth 0 at the near plane: its rows as registers.
Registers PerspectiveRows(float near_plane, float far_plane) {
  // At z = near the depth row gives a x near - near x a = 0. At z = far it gives a x (far - near)
  // = far, and w is also far, so the depth is 1. For 0.5 and 200, a = 200 / 199.5, about 1.0025.
  const float a = far_plane / (far_plane - near_plane);
  return {{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, a, -near_plane * a}, {0, 0, 1, 0}};
}

// The same matrix's columns as registers.
Registers PerspectiveColumns(float near_plane, float far_plane) {
  const Registers rows = PerspectiveRows(near_plane, far_plane);
  Registers columns(4);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c)
      columns[c][r] = rows[r][c];
  }
  return columns;
}

// Matrices are row-major and multiply column vectors, so the move sits in the last column: entries
// 3, 7 and 11.
Matrix4d Translation(double x, double y, double z) {
  Matrix4d m = cindral::kIdentity4d;
  m[3] = x;
  m[7] = y;
  m[11] = z;
  return m;
}

// [SECTION] FindViewProjection
TEST(CameraFindViewProjection, Table) {
  // The expected position is an index into numbers, not a register number: with {0, 4, 5, 6, 7}
  // the matrix starts at register 4, which is position 1. Position and transposed mean something
  // only where found is true.
  struct Case {
    const char* name;
    Registers registers;
    std::vector<uint8_t> numbers;
    bool found;
    uint32_t position;
    bool transposed;
  };
  // The w row has no x, y or z part, so w is 1 at every point and there is no perspective to find.
  const Registers ortho = {{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0.01f, -0.2f}, {0, 0, 0, 1}};
  Registers scaled_depth = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.3f, 0}, {0, 0, 1, 0}};
  Registers after_junk = PerspectiveRows(0.5f, 200);
  after_junk.insert(after_junk.begin(), {7, 7, 7, 7});
  // The depth row must run nearly parallel to the w row and have a similar length. The cases
  // bracket the limits: factors 0.81 and 1.24 pass while 0.79 and 1.3 fail, and a sideways part of
  // 0.49 against a w row of length 10 (4.9 %) passes while 0.51 (5.1 %) fails. The fourth
  // component is left out of this, since the projections with -near x a there pass. The four
  // register numbers must also follow each other without a gap.
  const Case cases[] = {
      {"a perspective projection in rows",
       PerspectiveRows(0.5f, 200),
       {0, 1, 2, 3},
       true,
       0,
       false},
      {"the same in columns", PerspectiveColumns(0.5f, 200), {8, 9, 10, 11}, true, 0, true},
      {"a third row equal to the fourth",
       {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}},
       {0, 1, 2, 3},
       true,
       0,
       false},
      {"the third row scaled by 1.3", scaled_depth, {0, 1, 2, 3}, false, 0, false},
      {"a depth row 1.24 times the w row",
       {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.24f, 0}, {0, 0, 1, 0}},
       {0, 1, 2, 3},
       true,
       0,
       false},
      {"a depth row 0.81 times the w row",
       {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0.81f, 0}, {0, 0, 1, 0}},
       {0, 1, 2, 3},
       true,
       0,
       false},
      {"a depth row 0.79 times the w row",
       {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0.79f, 0}, {0, 0, 1, 0}},
       {0, 1, 2, 3},
       false,
       0,
       false},
      {"a depth row off the w row by 4.9 % of its length",
       {{1, 0, 0, 0}, {0, 1, 0, 0}, {0.49f, 0, 10, 0}, {0, 0, 10, 0}},
       {0, 1, 2, 3},
       true,
       0,
       false},
      {"a depth row off the w row by 5.1 % of its length",
       {{1, 0, 0, 0}, {0, 1, 0, 0}, {0.51f, 0, 10, 0}, {0, 0, 10, 0}},
       {0, 1, 2, 3},
       false,
       0,
       false},
      {"an empty first row",
       {{0, 0, 0, 5}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}},
       {0, 1, 2, 3},
       false,
       0,
       false},
      {"an orthographic projection", ortho, {0, 1, 2, 3}, false, 0, false},
      {"a gap in the registers", PerspectiveRows(0.5f, 200), {4, 5, 6, 8}, false, 0, false},
      {"after a register of something else", after_junk, {0, 4, 5, 6, 7}, true, 1, false},
      {"fewer than four registers",
       {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
       {0, 1, 2},
       false,
       0,
       false},
  };
  for (const Case& c : cases) {
    const std::vector<float> values = Flat(c.registers);
    // No case has an index of 99, so a search that reports success without setting the position
    // fails the comparison below.
    uint32_t position = 99;
    bool transposed = false;
    const bool found = cindral::FindViewProjection(values.data(), c.numbers.data(),
                                                   static_cast<uint32_t>(c.numbers.size()),
                                                   &position, &transposed);
    EXPECT_EQ(found, c.found) << c.name;
    if (found && c.found) {
      EXPECT_EQ(position, c.position) << c.name;
      EXPECT_EQ(transposed, c.transposed) << c.name;
    }
  }
}

TEST(CameraMatrixFromConstants, RowsAndColumnsGiveTheSameMatrix) {
  const std::vector<float> rows = Flat(PerspectiveRows(1, 100));
  const std::vector<float> columns = Flat(PerspectiveColumns(1, 100));
  // Two registers of padding put the matrix at float 8, so position 2 has to be scaled by four
  // floats per register.
  std::vector<float> padded(8, 0.0f);
  padded.insert(padded.end(), columns.begin(), columns.end());
  const Matrix4d a = cindral::MatrixFromConstants(rows.data(), 0, false);
  const Matrix4d b = cindral::MatrixFromConstants(padded.data(), 2, true);
  // Exact equality is right here: both sides hold the same floats, and widening a float to double
  // loses nothing.
  EXPECT_EQ(a, b);
  // The expected value is computed in float and then widened, as PerspectiveRows does it. 100.0 /
  // 99.0 in double would differ in the low digits and fail the exact comparison.
  EXPECT_EQ(a[2 * 4 + 3], double{-1.0f * (100.0f / 99.0f)});
  // The 1 of the w row belongs at row 3, column 2, whichever way the registers were stored. A
  // missed transposition would leave it at row 2, column 3.
  EXPECT_EQ(a[3 * 4 + 2], 1.0);
}

// [SECTION] Invert
TEST(CameraInvert, Table) {
  // Both functions refuse a pivot that is too small, but Invert measures it against the size of
  // the matrix's entries and InvertViewProjection against a fixed limit. Only the case with
  // entries around 1e6 and a pivot of 5e-7 tells the two apart.
  struct Case {
    const char* name;
    Matrix4d m;
    bool relative_ok;  // Invert
    bool absolute_ok;  // InvertViewProjection
  };
  Matrix4d zero{};
  Matrix4d scaled = cindral::kIdentity4d;
  for (double& v : scaled)
    v *= 1e6;
  Matrix4d large_small = scaled;
  large_small[15] = 5e-7;  // below 1e-12 x 1e6, above 1e-12
  Matrix4d large_fine = scaled;
  // Just above the relative limit of 1e-12 x 1e6 = 1e-6, so both functions accept it.
  large_fine[15] = 2e-6;
  Matrix4d tiny = cindral::kIdentity4d;
  // With entries of 1 the relative and the fixed limit are both 1e-12, and 5e-13 is below either.
  tiny[15] = 5e-13;
  // A zero first pivot: only a row exchange gets past it.
  const Matrix4d swapped = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
  // A pivot of 1e-20 where the row below holds 1: without pivoting the
  // elimination would divide by 1e-20.
  const Matrix4d small_pivot = {1e-20, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Two rows that differ by 1e-14 of their size.
  const Matrix4d dependent = {1, 2, 3, 4, 1, 2, 3, 4 + 4e-14, 0, 0, 1, 0, 0, 0, 0, 1};
  const Matrix4d general = {2, 0, 1, 0, 1, 3, 0, 1, 0, 1, 4, 0, 1, 0, 0, 5};
  const Case cases[] = {
      {"zeros", zero, false, false},
      {"the identity", cindral::kIdentity4d, true, true},
      {"entries around 1e6 with a pivot of 5e-7", large_small, false, true},
      {"entries around 1e6 with a pivot of 2e-6", large_fine, true, true},
      {"a pivot of 5e-13 in an identity", tiny, false, false},
      {"a zero pivot that a row exchange removes", swapped, true, true},
      {"a pivot of 1e-20 over a row of ones", small_pivot, true, true},
      {"two rows nearly the same", dependent, false, false},
      {"a general matrix", general, true, true},
  };
  for (const Case& c : cases) {
    Matrix4d inverse{};
    EXPECT_EQ(cindral::Invert(c.m, inverse), c.relative_ok) << c.name;
    Matrix4d absolute{};
    EXPECT_EQ(cindral::InvertViewProjection(c.m, absolute), c.absolute_ok) << c.name;
    // The product is checked for the result of Invert, so a matrix that Invert refuses ends its
    // case here, even when InvertViewProjection accepts it.
    if (!c.relative_ok) continue;
    // M x M^-1 is the identity.
    const Matrix4d product = cindral::Multiply(c.m, inverse);
    for (int i = 0; i < 16; ++i)
      EXPECT_NEAR(product[i], cindral::kIdentity4d[i], 1e-9) << c.name << " entry " << i;
  }
}

TEST(CameraInvert, SmallPivotGivesTheExactInverse) {
  // [[e, 1], [1, 1]]^-1 = 1 / (e - 1) x [[1, -1], [-1, e]].
  const Matrix4d m = {1e-20, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Matrix4d inverse{};
  ASSERT_TRUE(cindral::Invert(m, inverse));
  // With e = 1e-20, e - 1 rounds to -1 in double, so the inverse is [[-1, 1], [1, -e]].
  // Eliminating with e as the pivot would compute 1 - 1e20, which rounds to -1e20 and loses the 1
  // of the second row.
  EXPECT_DOUBLE_EQ(inverse[0], -1.0);
  EXPECT_DOUBLE_EQ(inverse[1], 1.0);
  EXPECT_DOUBLE_EQ(inverse[4], 1.0);
  // The tolerance has to be far below 1e-20; the 1e-9 used in the table would accept a plain 0
  // here.
  EXPECT_NEAR(inverse[5], -1e-20, 1e-30);
}

// [SECTION] CameraVote
TEST(CameraVoteTest, TheSamePairTwiceCountsTwice) {
  CameraVote vote;
  const Matrix4d last = Translation(0.5, 0, 0);
  const Matrix4d* first = vote.Offer(cindral::kIdentity4d, last);
  ASSERT_NE(first, nullptr);
  // The inverse of the identity is the identity, so the reprojection equals the last matrix
  // exactly and needs no tolerance.
  EXPECT_EQ(*first, last);
  ASSERT_NE(vote.Offer(cindral::kIdentity4d, last), nullptr);
  Matrix4d winner{};
  uint32_t votes = 0, offers = 0;
  ASSERT_TRUE(vote.Winner(&winner, &votes, &offers));
  EXPECT_EQ(votes, 2u);
  EXPECT_EQ(offers, 2u);
  ASSERT_EQ(vote.groups().size(), 1u);
  EXPECT_EQ(winner, last);
}

TEST(CameraVoteTest, Table) {
  // The flag answered says whether Offer returns a reprojection or null. It is true even for an
  // offer that joins no group.
  struct Offer {
    Matrix4d m, m_last;
    bool answered;
  };
  struct Case {
    const char* name;
    std::vector<Offer> offers;
    bool has_winner;
    uint32_t votes, offer_count;
    size_t groups;
    double winner_x;  // the winner's [0][3]
  };
  const Matrix4d i = cindral::kIdentity4d;
  std::vector<Offer> seventeen;
  // The moves are a whole unit apart, too far to share a group, so each of the first sixteen opens
  // its own. The seventeenth still gets its reprojection and counts as an offer, which gives 17
  // offers, 16 groups and one vote for the winner.
  for (int k = 1; k <= 17; ++k)
    seventeen.push_back({i, Translation(k, 0, 0), true});
  Matrix4d doubled = i;
  for (double& v : doubled)
    v *= 2;
  // In the tie, the last offer moves both matrices by 1 in y, which cancels: its reprojection is a
  // move of 3 in x and joins the first group. The group at 5 reached two votes sooner, yet the
  // group at 3 wins because it was opened first. In the case of the doubled matrix, the entry
  // [3][3] is 2, and dividing by it gives back the identity.
  const Case cases[] = {
      {"sixteen distinct reprojections fill the groups; a seventeenth joins none", seventeen, true,
       1, 17, 16, 1.0},
      {"two groups with equal votes: the earlier wins",
       {{i, Translation(3, 0, 0), true},
        {i, Translation(5, 0, 0), true},
        {i, Translation(5, 0, 0), true},  // the same pair: counted again
        {Translation(0, 1, 0), Translation(3, 1, 0), true}},
       true,
       2,
       4,
       2,
       3.0},
      {"close reprojections share a group; the winner is their mean",
       {{i, Translation(1.0, 0, 0), true}, {i, Translation(1.001, 0, 0), true}},
       true,
       2,
       2,
       1,
       1.0005},
      {"a reprojection is divided by its [3][3]", {{i, doubled, true}}, true, 1, 1, 1, 0.0},
      {"a matrix without inverse is not counted",
       {{Matrix4d{}, i, false}, {Matrix4d{}, i, false}},
       false,
       0,
       0,
       0,
       0.0},
  };
  for (const Case& c : cases) {
    // Votes add up over the life of the object, so each case needs a fresh one.
    CameraVote vote;
    for (const Offer& offer : c.offers)
      EXPECT_EQ(vote.Offer(offer.m, offer.m_last) != nullptr, offer.answered) << c.name;
    Matrix4d winner{};
    // Winner must write both counts even when it returns false: the case without an inverse
    // expects 0 and 0 in place of 99.
    uint32_t votes = 99, offers = 99;
    EXPECT_EQ(vote.Winner(&winner, &votes, &offers), c.has_winner) << c.name;
    EXPECT_EQ(votes, c.votes) << c.name;
    EXPECT_EQ(offers, c.offer_count) << c.name;
    EXPECT_EQ(vote.groups().size(), c.groups) << c.name;
    if (c.has_winner) {
      EXPECT_NEAR(winner[3], c.winner_x, 1e-12) << c.name;
      EXPECT_NEAR(winner[15], 1.0, 1e-12) << c.name;
    }
  }
}

TEST(CameraVoteTest, ClearForgetsEverything) {
  CameraVote vote;
  const Matrix4d last = Translation(2, 0, 0);
  vote.Offer(cindral::kIdentity4d, last);
  vote.Clear();
  Matrix4d winner{};
  uint32_t votes = 9, offers = 9;
  EXPECT_FALSE(vote.Winner(&winner, &votes, &offers));
  EXPECT_EQ(offers, 0u);
  // The pair offered before the clear is worked out anew.
  ASSERT_NE(vote.Offer(cindral::kIdentity4d, last), nullptr);
  ASSERT_TRUE(vote.Winner(&winner, &votes, &offers));
  // A pair kept across Clear would bring this count to 2.
  EXPECT_EQ(votes, 1u);
  EXPECT_EQ(offers, 1u);
}

TEST(CameraVoteTest, TheReprojectionTakesThisFramesClipToTheLast) {
  // This frame's view-projection is the last one moved by 0.25 in clip x:
  // M = T x M_last, so R = M_last x M^-1 = T^-1.
  const Matrix4d m_last = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, -0.5, 0, 0, 1, 0};
  // The w row of the last matrix is (0, 0, 1, 0), so the product adds 0.25 x w to clip x, a shift
  // of 0.25 after the divide by w.
  const Matrix4d m = cindral::Multiply(Translation(0.25, 0, 0), m_last);
  CameraVote vote;
  const Matrix4d* r = vote.Offer(m, m_last);
  ASSERT_NE(r, nullptr);
  // The matrix is not the identity, so the order of the product matters: M^-1 x M_last would put
  // -0.125 at [0][2] instead of -0.25 at [0][3].
  const Matrix4d expected = Translation(-0.25, 0, 0);
  for (int k = 0; k < 16; ++k)
    EXPECT_NEAR((*r)[k], expected[k], 1e-12) << k;
}

// [SECTION] MovesLessThan and PixelDifference
TEST(CameraMotionCompare, Table) {
  struct Case {
    const char* name;
    Matrix4d a, b;
    double width, height;
    bool less_than_tenth;
    double difference;
  };
  // Under the identity and the translations w stays 1, so all test points move by the same amount
  // and the expected difference is simply that move. One clip unit is half the image: 640 pixels
  // across and 360 down.
  const Matrix4d i = cindral::kIdentity4d;
  Matrix4d behind = i;
  behind[15] = -1;
  behind[14] = 0;  // w = -1 at every test point
  Matrix4d not_a_number = i;
  not_a_number[0] = std::numeric_limits<double>::quiet_NaN();
  // 0.05 pixel in x at 1280 wide: 0.05 / 640 in clip units.
  const Case cases[] = {
      {"the same reprojection", i, i, 1280, 720, true, 0.0},
      {"a twentieth of a pixel", i, Translation(0.05 / 640, 0, 0), 1280, 720, true, 0.05},
      {"a fifth of a pixel", i, Translation(0.2 / 640, 0, 0), 1280, 720, false, 0.2},
      // dx = 0.01 x 640 = 6.4, dy = 0.02 x 360 = 7.2: sqrt(92.8).
      {"a move in both axes", i, Translation(0.01, 0.02, 0), 1280, 720, false, std::sqrt(92.8)},
      {"every point behind one camera", i, behind, 1280, 720, true, 0.0},
      {"a value that is not a number", not_a_number, i, 1280, 720, false, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cindral::MovesLessThan(c.a, c.b, c.width, c.height, 0.1), c.less_than_tenth)
        << c.name;
    // The NaN case tests MovesLessThan alone; its difference of 0.0 is a filler that nothing
    // reads.
    if (!std::isnan(c.a[0])) {
      EXPECT_NEAR(cindral::PixelDifference(c.a, c.b, c.width, c.height), c.difference, 1e-9)
          << c.name;
    }
  }
}

TEST(CameraMotionCompare, PointsBehindOneCameraAreLeftOut) {
  // w' = z - 0.9: the points at depth 0.5 lie behind the camera and those at
  // 0.99 and 0.9999 in front. Against itself nothing moves; against the
  // identity the nearest counted depth (0.99) moves the corners most:
  // x / 0.09 - x at x = 0.75, in both axes of a 2 x 2 image.
  Matrix4d near_behind = cindral::kIdentity4d;
  near_behind[14] = 1;
  near_behind[15] = -0.9;
  EXPECT_TRUE(cindral::MovesLessThan(near_behind, near_behind, 1280, 720, 0.1));
  // In a 2 x 2 image one clip unit is one pixel, so the corner moves by 8.333 - 0.75 = 7.583 in
  // each axis, about 10.72 in all. At depth 0.9999, w' is 0.0999 and the move is only about 6.76
  // per axis.
  const double corner = 0.75 / 0.09 - 0.75;
  EXPECT_NEAR(cindral::PixelDifference(cindral::kIdentity4d, near_behind, 2, 2),
              std::sqrt(2.0) * corner, 1e-9);
}

// [SECTION] CameraFromProjection
// A left-handed perspective in the row-vector form (clip = v x P).
std::array<float, 16> PerspectiveLh(double fov, double near_plane, double far_plane,
                                    bool reversed) {
  // The angle is the vertical one, in radians; the horizontal scale follows from an aspect of
  // 16:9.
  const double ys = 1 / std::tan(fov / 2), xs = ys / (16.0 / 9.0);
  // Swapping the planes gives depth 1 at the near plane and 0 at the far one. For 0.5 and 200
  // reversed, a is about -0.0025 and b about 0.5013: z = 0.5 gives 0.5 / 0.5 = 1, and z = 200
  // gives 0.
  const double n = reversed ? far_plane : near_plane, f = reversed ? near_plane : far_plane;
  const double a = f / (f - n), b = -n * f / (f - n);
  return {static_cast<float>(xs),
          0,
          0,
          0,
          0,
          static_cast<float>(ys),
          0,
          0,
          0,
          0,
          static_cast<float>(a),
          1,
          0,
          0,
          static_cast<float>(b),
          0};
}

// In the row-vector form the view stands on the left of the product. The sums are kept in double
// and rounded to float once, at the end.
std::array<float, 16> RowTimes(const Matrix4d& view, const std::array<float, 16>& projection) {
  std::array<float, 16> out{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      for (int k = 0; k < 4; ++k)
        sum += view[r * 4 + k] * projection[k * 4 + c];
      out[r * 4 + c] = static_cast<float>(sum);
    }
  }
  return out;
}

TEST(CameraFromProjectionTest, Table) {
  const double degrees = std::numbers::pi / 180;
  // A view in the row-vector form: a turn of 30 degrees about y, then a
  // move to (3, -2, 10); turns and moves leave the planes and the angle.
  const double c30 = std::cos(30 * degrees), s30 = std::sin(30 * degrees);
  // The move sits in the last row, as row vectors need it. The turn mixes the first three rows of
  // the product but keeps the length of each column's part in them: for 45 degrees the second
  // column keeps 1 / tan(22.5 degrees), about 2.414.
  const Matrix4d view = {c30, 0, -s30, 0, 0, 1, 0, 0, s30, 0, c30, 0, 3, -2, 10, 1};
  struct Case {
    const char* name;
    std::array<float, 16> m;
    bool ok;
    float near_plane, far_plane, fov;
  };
  // The last column is (0, 0, 0, 1), so w is 1 at every point and there is neither an angle nor a
  // perspective to recover.
  const std::array<float, 16> ortho = {0.1f, 0, 0,      0, 0, 0.2f, 0,    0,
                                       0,    0, 0.001f, 0, 0, 0,    0.5f, 1};
  const Case cases[] = {
      {"60 degrees, 0.5 to 200", PerspectiveLh(60 * degrees, 0.5, 200, false), true, 0.5f, 200,
       static_cast<float>(60 * degrees)},
      {"reversed depth", PerspectiveLh(60 * degrees, 0.5, 200, true), true, 0.5f, 200,
       static_cast<float>(60 * degrees)},
      {"90 degrees, 0.1 to 1000", PerspectiveLh(90 * degrees, 0.1, 1000, false), true, 0.1f, 1000,
       static_cast<float>(90 * degrees)},
      {"with a turned and moved view", RowTimes(view, PerspectiveLh(45 * degrees, 1, 50, false)),
       true, 1, 50, static_cast<float>(45 * degrees)},
      {"orthographic", ortho, false, 0, 0, 0},
      {"zeros", {}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // No case expects -7, so it shows whether an output was written: success must replace all
    // three values, and failure must leave them alone.
    float near_plane = -7, far_plane = -7, fov = -7;
    EXPECT_EQ(cindral::CameraFromProjection(c.m.data(), &near_plane, &far_plane, &fov), c.ok)
        << c.name;
    if (c.ok) {
      EXPECT_NEAR(near_plane, c.near_plane, c.near_plane * 1e-3) << c.name;
      // The far plane gets a wider tolerance because it equals b / (1 - a), and a is close to 1.
      // For 0.1 to 1000, 1 - a is about -1e-4, and rounding a to float can shift that by up to
      // 6e-8, or 0.06 %.
      EXPECT_NEAR(far_plane, c.far_plane, c.far_plane * 2e-3) << c.name;
      EXPECT_NEAR(fov, c.fov, 1e-5) << c.name;
    } else {
      EXPECT_EQ(near_plane, -7) << c.name;
      EXPECT_EQ(far_plane, -7) << c.name;
      EXPECT_EQ(fov, -7) << c.name;
    }
  }
}

}  // namespace
