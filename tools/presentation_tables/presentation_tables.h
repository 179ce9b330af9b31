// The lookup tables of the presentation passes, computed from the
// definitions of the quantities they hold.
//
// [SECTION] SMAA area      coverage of a revectorised edge, per end pattern and distance
// [SECTION] SMAA search    how far the edge search overshot, per fetched edge pair
// [SECTION] NIS            the image scaler's filter and sharpening taps per phase
#pragma once

#include <cstdint>
#include <vector>

namespace presentation_tables {

// [SECTION] SMAA area
// 160 x 560 texels of two bytes (RG8). Seven sub-tables of 80 rows; this
// build's SMAA 1x reads sub-table 0. In each, the left 80 x 80 hold the
// orthogonal patterns as 5 x 5 blocks of 16 x 16: block (e1, e2) is the pair
// of crossing codes at the edge's two ends (0 none, 1 on the pixel's own
// side, 3 on the far side, 4 both; block 2 is unused), and texel (i, j) in a
// block the ends' distances i^2 and j^2 (the pass samples at the square
// roots, filtered). The right half is left zero: this build detects no
// diagonal patterns.
inline constexpr int kAreaWidth = 160, kAreaHeight = 560, kAreaSubtable = 80, kAreaBlock = 16;

// The line's height at an end with crossing code `code`: half a pixel into
// the pixel's own side (code 1), into the far side (3), or flat.
double EndHeight(int code);
// The two blend weights of a pixel on an edge that reaches `d1` pixels to
// one side and `d2` to the other, with crossing codes e1 and e2: the
// fraction of the pixel the revectorised line gives to the far side (r) and
// the fraction of the far neighbour it gives to this side (g).
struct Area {
  double r = 0, g = 0;
};
Area OrthogonalArea(int e1, int e2, double d1, double d2);
std::vector<uint8_t> SmaaAreaTable();

// [SECTION] SMAA search
// 64 x 16 texels of one byte (R8). The edge search fetches two pixels at a
// time with one filtered tap placed so that each of the four edges of each
// kind it covers has its own weight (21, 7, 3 and 1 in 32nds: the near and
// the far pixel of this row, then of the row across the edge). Texel (x, y)
// is for direction x / 32 (0 towards the start of the row or column, 1 away
// from it), the edge along the search summing to x % 32 (32 counted as 31)
// and the crossing edges summing to min(y, 15) (any sum of 16 or more has
// the near crossing). It holds n x 127, where n is how many pixels back
// (0 to 2) the edge's last pixel lies.
inline constexpr int kSearchWidth = 64, kSearchHeight = 16;
int SearchStepBack(int direction, int along, int crossing);
std::vector<uint8_t> SmaaSearchTable();

// [SECTION] NIS
// 64 phases of 8 taps (rows of 32 bytes; the pass reads them as 2 x 64
// RGBA32F texels). The scaler resamples at a fraction t = phase / 64 past
// an input texel, tap k reading the texel k - 2 from it; taps 6 and 7 are
// zero. The scaler row is the Lanczos kernel of 3 lobes, sinc(d) sinc(d / 3)
// at the distances d = k - 2 - t, divided by its sum so that a flat image
// stays flat. The sharpening row is a high-pass: that scaler row minus a
// Gaussian exp(-d^2) at the same distances, divided by its own sum, so the
// row sums to zero and takes out of the image what the blur takes in.
inline constexpr int kNisPhases = 64, kNisTaps = 8, kNisUsedTaps = 6;

// sin(pi d) sin(pi d / 3) / (pi^2 d^2 / 3) for |d| < 3, 1 at 0 and exactly
// 0 at the other integers and beyond.
double Lanczos3(double d);
std::vector<float> NisScalerCoefficients();
std::vector<float> NisSharpeningCoefficients();

}  // namespace presentation_tables
