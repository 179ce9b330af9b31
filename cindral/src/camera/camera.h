// The camera as the draws imply it: a view-projection found among a draw's
// vertex constants, the reprojection between two frames' clip spaces, the
// per-frame vote over those reprojections, and the camera values (near, far,
// field of view) of a projection. Pure arithmetic in double precision, on the
// renderer's thread; no locks, no device.
//
// Matrix forms:
//   - `Matrix4d` is 16 doubles in rows, applied to a column vector:
//     clip = M x (x, y, z, 1). Reprojections take this frame's clip position
//     to the last frame's: clip_last = R x clip_this.
//   - A draw's float constants are registers of four floats (x, y, z, w),
//     given as one array of 4 x count floats in the order of the draw's
//     register list, with the register numbers (0 to 255, ascending) beside.
//   - `CameraFromProjection` takes a view-projection of 16 floats in rows
//     applied to a row vector (clip = (x, y, z, 1) x M).
//
// [SECTION] Matrices          Matrix4d, MatrixFromConstants, Invert, InvertViewProjection
// [SECTION] The view search   FindViewProjection
// [SECTION] The camera vote   CameraVote
// [SECTION] Comparing motion  MovesLessThan, PixelDifference
// [SECTION] Camera values     CameraFromProjection
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace cindral {

// [SECTION] Matrices
using Matrix4d = std::array<double, 16>;  // rows: m[row * 4 + column]

inline constexpr Matrix4d kIdentity4d = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The matrix of the four registers at `position` of `values` (4 floats a
// register). Not transposed: row r is register position + r; transposed:
// column c is register position + c.
Matrix4d MatrixFromConstants(const float* values, uint32_t position, bool transposed);

// Gauss-Jordan elimination with partial pivoting (the largest pivot from the
// current row down, the first on ties). False when every entry is 0 or a
// pivot is not above 1e-12 times the largest absolute entry.
bool Invert(const Matrix4d& m, Matrix4d& inverse);

// The same elimination with an absolute limit: false when a pivot's absolute
// value is below 1e-12. The upscaler inverts view-projections this way.
bool InvertViewProjection(const Matrix4d& m, Matrix4d& inverse);

Matrix4d Multiply(const Matrix4d& a, const Matrix4d& b);  // a x b
Matrix4d Transpose(const Matrix4d& m);

// [SECTION] The view search
// The first four consecutive registers of the list that hold a perspective
// world-view-projection, as rows or as columns: its depth row (or column) is,
// within 5 % of its length, a multiple between 0.8 and 1.25 of its w row.
// Rows are tried before columns at each start.
bool FindViewProjection(const float* values, const uint8_t* numbers, uint32_t count,
                        uint32_t* position, bool* transposed);

// [SECTION] The camera vote
// Reprojections offered by the draws of one view; equal ones (within a
// relative 0.002) are counted together, and the group with the most votes
// is the camera's motion.
class CameraVote {
 public:
  static constexpr uint32_t kMaxGroups = 16;

  struct Group {
    Matrix4d first{};  // the group's first reprojection
    Matrix4d sum{};    // of the reprojections counted in it
    uint32_t votes = 0;
  };

  // The reprojection from this frame's clip space to the last frame's
  // (M_last x M^-1, normalised so that its [3][3] is 1), or null when `m`
  // cannot be inverted. The pointer stays valid until the next call. The
  // same pair offered again counts again without being worked out again.
  const Matrix4d* Offer(const Matrix4d& m, const Matrix4d& m_last);
  // The mean reprojection of the group with the most votes (the first of
  // them on ties); `offers` is set in every case, false without a group.
  bool Winner(Matrix4d* winner, uint32_t* votes, uint32_t* offers) const;
  // Forgets the groups, the offers and the last pair.
  void Clear();

  const std::vector<Group>& groups() const { return groups_; }
  uint32_t offers() const { return offers_; }

 private:
  std::vector<Group> groups_;
  uint32_t offers_ = 0;
  bool has_last_ = false;
  Matrix4d last_m_{}, last_m_last_{};
  int32_t last_group_ = -1;
  bool last_valid_ = false;
  Matrix4d last_reprojection_{};
};

// [SECTION] Comparing motion
// Test points are projected by rows 0, 1 and 3; a point counts only when
// its w is above 1e-9 under both reprojections. Differences are in pixels
// of a width x height image.

// Whether no counted point of 15 (depths 0.5, 0.99, 0.9999) moves by more
// than `threshold` pixels between the two reprojections; true when none counts.
bool MovesLessThan(const Matrix4d& a, const Matrix4d& b, double width, double height,
                   double threshold);
// The largest difference over 45 points (depths 0.5 to 0.9999, a 3 x 3
// grid each); 0 when none counts.
double PixelDifference(const Matrix4d& a, const Matrix4d& b, double width, double height);

// [SECTION] Camera values
// Near plane, far plane and vertical field of view (radians) of a
// perspective view-projection (16 floats in rows, row-vector form), for
// either depth direction. Writes nothing and returns false for a projection
// without perspective or with planes out of order.
bool CameraFromProjection(const float m[16], float* near_plane, float* far_plane,
                          float* field_of_view);

}  // namespace cindral
