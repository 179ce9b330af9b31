#include "presentation_tables.h"

#include <algorithm>
#include <cmath>

namespace presentation_tables {
namespace {

// The integral of max(h, 0) over [a, b] for h linear from ha to hb.
double PositivePart(double a, double ha, double b, double hb) {
  if (b <= a) return 0;
  if (ha >= 0 && hb >= 0) return (ha + hb) * 0.5 * (b - a);
  if (ha <= 0 && hb <= 0) return 0;
  const double zero = a + (b - a) * ha / (ha - hb);
  return ha > 0 ? ha * 0.5 * (zero - a) : hb * 0.5 * (b - zero);
}

// The line's height at x over the edge from `left` to `right`: from the
// left end's height to 0 at the middle, then to the right end's height.
double LineAt(double x, double left, double right, double h1, double h2) {
  const double mid = (left + right) * 0.5;
  if (x <= mid) return h1 * (mid - x) / (mid - left);
  return h2 * (x - mid) / (right - mid);
}

// Bits of a filtered pair: the near and far edge of this row, from a sum of
// 21, 7, 3 and 1 (in 32nds); false when the sum is not one of those.
bool Split(int sum, bool* near, bool* far, bool* near_across, bool* far_across) {
  *near = sum >= 21;
  if (*near) sum -= 21;
  *far = sum >= 7;
  if (*far) sum -= 7;
  *near_across = sum >= 3;
  if (*near_across) sum -= 3;
  *far_across = sum >= 1;
  if (*far_across) sum -= 1;
  return sum == 0;
}

}  // namespace

double EndHeight(int code) {
  return code == 1 ? -0.5 : code == 3 ? 0.5 : 0.0;
}

Area OrthogonalArea(int e1, int e2, double d1, double d2) {
  // The pixel spans [0, 1]; the edge runs from the left boundary of the
  // pixel d1 to the left to the right boundary of the pixel d2 to the right.
  const double left = -d1, right = d2 + 1, mid = (left + right) * 0.5;
  const double h1 = EndHeight(e1), h2 = EndHeight(e2);
  Area area;
  const double cuts[] = {0.0, std::clamp(mid, 0.0, 1.0), 1.0};
  for (int k = 0; k < 2; ++k) {
    const double a = cuts[k], b = cuts[k + 1];
    if (b <= a) continue;
    const double ha = LineAt(a, left, right, h1, h2), hb = LineAt(b, left, right, h1, h2);
    area.g += PositivePart(a, ha, b, hb);
    area.r += PositivePart(a, -ha, b, -hb);
  }
  return area;
}

std::vector<uint8_t> SmaaAreaTable() {
  std::vector<uint8_t> table(size_t(kAreaWidth) * kAreaHeight * 2, 0);
  // The sub-tables beyond the first serve multisampled variants, which
  // shift the line by a sub-sample offset; this build has none, and fills
  // every sub-table with the unshifted areas.
  for (int sub = 0; sub < kAreaHeight / kAreaSubtable; ++sub) {
    for (int e1 : {0, 1, 3, 4}) {
      for (int e2 : {0, 1, 3, 4}) {
        for (int j = 0; j < kAreaBlock; ++j) {
          for (int i = 0; i < kAreaBlock; ++i) {
            const Area a = OrthogonalArea(e1, e2, double(i) * i, double(j) * j);
            const int x = e1 * kAreaBlock + i, y = sub * kAreaSubtable + e2 * kAreaBlock + j;
            const size_t at = (size_t(y) * kAreaWidth + x) * 2;
            table[at] = static_cast<uint8_t>(std::lround(a.r * 255));
            table[at + 1] = static_cast<uint8_t>(std::lround(a.g * 255));
          }
        }
      }
    }
  }
  return table;
}

int SearchStepBack(int direction, int along, int crossing) {
  bool near, far, unused1, unused2;
  if (along >= 31) {  // both edges of this row and at least one across
    near = far = true;
  } else if (!Split(along, &near, &far, &unused1, &unused2)) {
    return 0;
  }
  bool cross_near, cross_far;
  if (crossing >= 15) {  // only the near crossing of this row reaches 16
    cross_near = true;
    cross_far = false;
  } else {
    bool row_near, row_far, across_near, across_far;
    if (!Split(crossing, &row_near, &row_far, &across_near, &across_far)) return 0;
    cross_near = row_near || across_near;
    cross_far = row_far || across_far;
  }
  if (direction == 0) {
    // Towards the start: the pair is (u, u - 1); the edge's last pixel is
    // u + 1 - n. A crossing at the near pixel's start boundary keeps it.
    if (!near) return 0;
    return (cross_near || !far) ? 1 : 2;
  }
  // Away from the start: the pair is (u, u + 1); the last pixel is
  // u - 1 + n. A crossing at the near pixel's start boundary ends the edge
  // before it.
  if (!near || cross_near) return 0;
  return (!far || cross_far) ? 1 : 2;
}

std::vector<uint8_t> SmaaSearchTable() {
  std::vector<uint8_t> table(size_t(kSearchWidth) * kSearchHeight, 0);
  for (int y = 0; y < kSearchHeight; ++y) {
    for (int x = 0; x < kSearchWidth; ++x)
      table[size_t(y) * kSearchWidth + x] =
          static_cast<uint8_t>(127 * SearchStepBack(x / 32, x % 32, y));
  }
  return table;
}

double Lanczos3(double d) {
  const double pi = 3.14159265358979323846;
  d = std::fabs(d);
  if (d == 0) return 1;
  if (d >= 3 || d == std::floor(d)) return 0;
  return 3 * std::sin(pi * d) * std::sin(pi * d / 3) / (pi * pi * d * d);
}

namespace {

// One row per phase of `kernel` at the tap distances, each divided by its
// sum.
std::vector<double> NormalisedRows(double (*kernel)(double)) {
  std::vector<double> rows(size_t(kNisPhases) * kNisTaps, 0.0);
  for (int phase = 0; phase < kNisPhases; ++phase) {
    const double t = double(phase) / kNisPhases;
    double* row = &rows[size_t(phase) * kNisTaps];
    double sum = 0;
    for (int k = 0; k < kNisUsedTaps; ++k)
      sum += row[k] = kernel(k - 2 - t);
    for (int k = 0; k < kNisUsedTaps; ++k)
      row[k] /= sum;
  }
  return rows;
}

double Gaussian(double d) {
  return std::exp(-d * d);
}

}  // namespace

std::vector<float> NisScalerCoefficients() {
  const std::vector<double> rows = NormalisedRows(Lanczos3);
  return std::vector<float>(rows.begin(), rows.end());
}

std::vector<float> NisSharpeningCoefficients() {
  const std::vector<double> scaler = NormalisedRows(Lanczos3), blur = NormalisedRows(Gaussian);
  std::vector<float> rows(scaler.size());
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i] = static_cast<float>(scaler[i] - blur[i]);
  return rows;
}

}  // namespace presentation_tables
