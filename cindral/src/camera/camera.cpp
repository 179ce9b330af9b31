/*
 * Finds view-projection matrices in lists of four-float registers, does the matrix arithmetic on
 * them in doubles, and measures in pixels how far two reprojections differ. FindViewProjection
 * recognises a matrix by its shape and yields the position and layout that MatrixFromConstants
 * takes. CameraVote::Offer turns a pair of matrices into one reprojection and votes for a group of
 * near-equal ones; Winner returns the mean of the group with the most votes, and Clear starts a
 * new count. CameraFromProjection stands apart and reads near, far and field of view from a single
 * projection.
 */
#include "camera/camera.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cindral {
namespace {

// Row-major, with points as columns on the right, so row 3 yields w.
double At(const Matrix4d& m, int row, int column) {
  return m[row * 4 + column];
}

// Gauss-Jordan on [M | I]. A pivot fails when its absolute value is below
// `limit` (or, with `inclusive`, not above it).
bool GaussJordan(const Matrix4d& m, Matrix4d& inverse, double limit, bool inclusive) {
  // The left half is reduced to the identity while the right half turns into the inverse.
  // `inverse` is written only after success, so a failure leaves it untouched, and it may be the
  // same object as `m`.
  double a[4][8];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      a[r][c] = At(m, r, c);
      a[r][c + 4] = r == c ? 1.0 : 0.0;
    }
  }
  for (int column = 0; column < 4; ++column) {
    int pivot = column;
    for (int r = column + 1; r < 4; ++r) {
      // Taking the largest entry limits rounding error and lets a matrix with a zero on its
      // diagonal, such as one swapping x and y, still invert.
      if (std::fabs(a[r][column]) > std::fabs(a[pivot][column])) pivot = r;
    }
    const double magnitude = std::fabs(a[pivot][column]);
    // Written so that a NaN pivot fails as well.
    if (inclusive ? !(magnitude > limit) : !(magnitude >= limit)) return false;
    if (pivot != column) std::swap(a[pivot], a[column]);
    const double scale = 1.0 / a[column][column];
    for (int c = 0; c < 8; ++c)
      a[column][c] *= scale;
    for (int r = 0; r < 4; ++r) {
      if (r == column) continue;
      const double factor = a[r][column];
      if (factor == 0.0) continue;
      for (int c = 0; c < 8; ++c)
        a[r][c] -= factor * a[column][c];
    }
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c)
      inverse[r * 4 + c] = a[r][c + 4];
  }
  return true;
}

double Dot3(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Registers i to i + 3 of the list as doubles: r[k][component].
void Registers(const float* values, uint32_t i, double r[4][4]) {
  for (int k = 0; k < 4; ++k) {
    for (int c = 0; c < 4; ++c)
      r[k][c] = values[(i + k) * 4 + c];
  }
}

// In a perspective view-projection the z and w rows both follow the view direction, so their xyz
// parts are nearly parallel. With near 0.1 and far 1000 the ratio s is about 1.0001. An
// orthographic matrix fails at once, as its w row has no xyz part.
bool RowsTest(const double r[4][4]) {
  const double n = Dot3(r[3], r[3]);
  if (!(n > 1e-8) || !(Dot3(r[0], r[0]) > 1e-8) || !(Dot3(r[1], r[1]) > 1e-8)) return false;
  const double s = Dot3(r[2], r[3]) / n;
  if (!(s > 0.8 && s < 1.25)) return false;
  const double d[3] = {r[2][0] - s * r[3][0], r[2][1] - s * r[3][1], r[2][2] - s * r[3][2]};
  // What is left of the z row after removing its part along the w row may be at most 5% of the w
  // row's length, as 0.05 squared is 0.0025.
  return Dot3(d, d) <= 0.0025 * n;
}

// The same test for a matrix stored by columns: x, y, z and w are gathered across the first three
// registers, and the fourth, the translation, is left out.
bool ColumnsTest(const double r[4][4]) {
  auto component = [&](int c, double out[3]) {
    for (int k = 0; k < 3; ++k)
      out[k] = r[k][c];
  };
  double x[3], y[3], z[3], w[3];
  component(0, x);
  component(1, y);
  component(2, z);
  component(3, w);
  const double n = Dot3(w, w);
  if (!(n > 1e-8) || !(Dot3(x, x) > 1e-8) || !(Dot3(y, y) > 1e-8)) return false;
  const double s = Dot3(z, w) / n;
  if (!(s > 0.8 && s < 1.25)) return false;
  const double d[3] = {z[0] - s * w[0], z[1] - s * w[1], z[2] - s * w[2]};
  return Dot3(d, d) <= 0.0025 * n;
}

// The point's position in pixels under both reprojections; false when it
// lies behind either camera.
bool PointDifference(const Matrix4d& a, const Matrix4d& b, double x, double y, double z,
                     double width, double height, double* dx, double* dy) {
  auto project = [&](const Matrix4d& m, double* px, double* py, double* pw) {
    *px = At(m, 0, 0) * x + At(m, 0, 1) * y + At(m, 0, 2) * z + At(m, 0, 3);
    *py = At(m, 1, 0) * x + At(m, 1, 1) * y + At(m, 1, 2) * z + At(m, 1, 3);
    *pw = At(m, 3, 0) * x + At(m, 3, 1) * y + At(m, 3, 2) * z + At(m, 3, 3);
  };
  double ax, ay, aw, bx, by, bw;
  project(a, &ax, &ay, &aw);
  project(b, &bx, &by, &bw);
  // Also keeps the divisions below from a zero w. Clip space is 2 wide, hence the factor 0.5: a
  // difference of 0.01 at 1920 pixels is 9.6 pixels.
  if (!(aw > 1e-9) || !(bw > 1e-9)) return false;
  *dx = (ax / aw - bx / bw) * 0.5 * width;
  *dy = (ay / aw - by / bw) * 0.5 * height;
  return true;
}

}  // namespace

// [SECTION] Matrices
Matrix4d MatrixFromConstants(const float* values, uint32_t position, bool transposed) {
  // `position` is an index into the list, not a register number, and four registers from there
  // must exist.
  Matrix4d m{};
  for (int k = 0; k < 4; ++k) {
    for (int c = 0; c < 4; ++c) {
      const double v = values[(position + k) * 4 + c];
      if (transposed) {
        m[c * 4 + k] = v;
      } else {
        m[k * 4 + c] = v;
      }
    }
  }
  return m;
}

bool Invert(const Matrix4d& m, Matrix4d& inverse) {
  double largest = 0;
  for (double v : m)
    largest = std::max(largest, std::fabs(v));
  if (!(largest > 0)) return false;
  // The limit scales with the largest element, so multiplying the matrix by a constant does not
  // change the outcome: with a largest element of 1000 a pivot must exceed 1e-9.
  return GaussJordan(m, inverse, 1e-12 * largest, true);
}

bool InvertViewProjection(const Matrix4d& m, Matrix4d& inverse) {
  // Here the limit is absolute, and a pivot of exactly 1e-12 still passes.
  return GaussJordan(m, inverse, 1e-12, false);
}

// The product applies b first and then a; Offer relies on this to undo `m` before applying
// `m_last`.
Matrix4d Multiply(const Matrix4d& a, const Matrix4d& b) {
  Matrix4d out{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      for (int k = 0; k < 4; ++k)
        sum += At(a, r, k) * At(b, k, c);
      out[r * 4 + c] = sum;
    }
  }
  return out;
}

Matrix4d Transpose(const Matrix4d& m) {
  Matrix4d out{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c)
      out[c * 4 + r] = m[r * 4 + c];
  }
  return out;
}

// [SECTION] The view search
bool FindViewProjection(const float* values, const uint8_t* numbers, uint32_t count,
                        uint32_t* position, bool* transposed) {
  for (uint32_t i = 0; i + 4 <= count; ++i) {
    // With numbers in rising order this accepts only four registers in a row: 4, 5, 6, 7 passes
    // and 4, 5, 6, 9 does not. The sum is an int, so 253 + 3 does not wrap to 0.
    if (numbers[i] + 3 != numbers[i + 3]) continue;
    double r[4][4];
    Registers(values, i, r);
    // Rows are tried first, so a run that fits both shapes is reported as not transposed.
    if (RowsTest(r)) {
      *position = i;
      *transposed = false;
      return true;
    }
    if (ColumnsTest(r)) {
      *position = i;
      *transposed = true;
      return true;
    }
  }
  return false;
}

// [SECTION] The camera vote
const Matrix4d* CameraVote::Offer(const Matrix4d& m, const Matrix4d& m_last) {
  // An exact repeat of the previous pair skips the inversion and the search and votes again for
  // the same group.
  if (has_last_ && m == last_m_ && m_last == last_m_last_) {
    if (!last_valid_) return nullptr;
    ++offers_;
    if (last_group_ != -1) {
      Group& group = groups_[static_cast<size_t>(last_group_)];
      ++group.votes;
      for (int i = 0; i < 16; ++i)
        group.sum[i] += last_reprojection_[i];
    }
    // Points at a member, which the next differing pair overwrites.
    return &last_reprojection_;
  }
  last_m_ = m;
  last_m_last_ = m_last;
  has_last_ = true;
  // Cleared before the inversion, so that a pair that cannot be inverted is remembered and its
  // repeats return null without counting as offers.
  last_valid_ = false;
  last_group_ = -1;

  Matrix4d inverse;
  if (!Invert(m, inverse)) return nullptr;
  Matrix4d r = Multiply(m_last, inverse);
  // Reprojections that differ only by a factor do the same thing; dividing by the last element
  // makes them comparable element by element.
  if (std::fabs(r[15]) > 1e-9) {
    const double w = r[15];
    for (double& v : r)
      v /= w;
  }
  ++offers_;
  last_reprojection_ = r;
  last_valid_ = true;

  for (size_t g = 0; g < groups_.size(); ++g) {
    Group& group = groups_[g];
    double z = 0;
    for (int i = 0; i < 16; ++i)
      z = std::max({z, std::fabs(group.first[i]), std::fabs(r[i])});
    bool match = true;
    if (z != 0) {
      // Compared with the group's first member, not its mean, so a group cannot drift as votes
      // come in. With a largest element of 1.0, elements may differ by 0.002.
      for (int i = 0; i < 16 && match; ++i)
        match = std::fabs(r[i] - group.first[i]) <= 0.002 * z;
    }
    if (!match) continue;
    ++group.votes;
    for (int i = 0; i < 16; ++i)
      group.sum[i] += r[i];
    last_group_ = static_cast<int32_t>(g);
    return &last_reprojection_;
  }
  // Once the groups are full, a new motion still counts as an offer and is returned, but gets no
  // vote.
  if (groups_.size() < kMaxGroups) {
    groups_.push_back({r, r, 1});
    last_group_ = static_cast<int32_t>(groups_.size() - 1);
  }
  return &last_reprojection_;
}

bool CameraVote::Winner(Matrix4d* winner, uint32_t* votes, uint32_t* offers) const {
  *offers = offers_;
  *votes = 0;
  if (groups_.empty()) return false;
  const Group* best = &groups_[0];
  for (const Group& group : groups_) {
    // Strictly greater, so a tie goes to the group that was made first.
    if (group.votes > best->votes) best = &group;
  }
  for (int i = 0; i < 16; ++i)
    (*winner)[i] = best->sum[i] / best->votes;
  *votes = best->votes;
  return true;
}

void CameraVote::Clear() {
  groups_.clear();
  offers_ = 0;
  // Enough to disarm the remembered pair, since its other fields are read only behind this flag.
  // Without it, a repeat would index into the emptied groups.
  has_last_ = false;
}

// [SECTION] Comparing motion
bool MovesLessThan(const Matrix4d& a, const Matrix4d& b, double width, double height,
                   double threshold) {
  static constexpr double kDepths[] = {0.5, 0.99, 0.9999};
  static constexpr double kPoints[][2] = {
      {-0.75, -0.75}, {0.75, -0.75}, {0, 0}, {-0.75, 0.75}, {0.75, 0.75}};
  const double limit = threshold * threshold;
  for (double z : kDepths) {
    for (const auto& p : kPoints) {
      double dx, dy;
      // Points behind either camera do not count, so if that holds for the whole set the answer is
      // true.
      if (!PointDifference(a, b, p[0], p[1], z, width, height, &dx, &dy)) continue;
      if (!(dx * dx + dy * dy <= limit)) return false;
    }
  }
  return true;
}

double PixelDifference(const Matrix4d& a, const Matrix4d& b, double width, double height) {
  static constexpr double kDepths[] = {0.5, 0.9, 0.99, 0.999, 0.9999};
  static constexpr double kSteps[] = {-0.75, 0, 0.75};
  // Stays 0 when no point can be compared.
  double largest = 0;
  for (double z : kDepths) {
    for (double y : kSteps) {
      for (double x : kSteps) {
        double dx, dy;
        if (!PointDifference(a, b, x, y, z, width, height, &dx, &dy)) continue;
        largest = std::max(largest, std::sqrt(dx * dx + dy * dy));
      }
    }
  }
  return largest;
}

// [SECTION] Camera values
bool CameraFromProjection(const float m[16], float* near_plane, float* far_plane,
                          float* field_of_view) {
  // Here a point is a row on the left, unlike in At: column 2 gives depth, column 3 gives w and
  // row 3 holds the constants.
  auto at = [&](int row, int column) { return static_cast<double>(m[row * 4 + column]); };
  const double c = at(0, 3) * at(0, 3) + at(1, 3) * at(1, 3) + at(2, 3) * at(2, 3);
  if (!(c >= 1e-12)) return false;
  // Dividing by c cancels the matrix's overall scale. With g equal to c the field of view is 2
  // atan(1), 90 degrees, returned in radians.
  const double g = at(0, 1) * at(0, 1) + at(1, 1) * at(1, 1) + at(2, 1) * at(2, 1);
  if (!(g >= 1e-12)) return false;
  const double a = (at(0, 2) * at(0, 3) + at(1, 2) * at(1, 3) + at(2, 2) * at(2, 3)) / c;
  // Either value near zero would be a divisor below; a at 1 is a projection whose far plane is at
  // infinity.
  if (!(std::fabs(a) >= 1e-9) || !(std::fabs(1 - a) >= 1e-9)) return false;
  // Stored depth is a + h / w. For near 1 and far 100, a is about 1.0101 and h about -1.0101,
  // which gives 0 at w = 1 and 1 at w = 100.
  const double h = at(3, 2) - at(3, 3) * a;
  // The view depths where the stored depth is 0 and where it is 1.
  const double at_zero = -h / a, at_one = h / (1 - a);
  // Sorting the two also handles reversed depth, where 1 is the near plane.
  const double near_depth = std::min(at_zero, at_one), far_depth = std::max(at_zero, at_one);
  if (!(near_depth > 0 && near_depth < far_depth && std::isfinite(far_depth))) return false;
  *near_plane = static_cast<float>(near_depth);
  *far_plane = static_cast<float>(far_depth);
  *field_of_view = static_cast<float>(2 * std::atan(std::sqrt(c / g)));
  return true;
}

}  // namespace cindral
