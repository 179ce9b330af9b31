/*
 * Supplies the GLSL functions of the SMAA passes as one block of text, which the caller completes
 * with its own defines, uniform, inputs and main. The vertex functions work out where to sample.
 * The edge function marks luma steps, the weight function walks along each marked edge to both
 * ends and looks up coverage from the distances and crossing edges, and the blending function
 * mixes neighbours by those weights. The functions are tied together by channel: edges hold left
 * in r and top in g, weights hold the top edge's pair in rg and the left edge's in ba.
 */
#include "aa/smaa_source.h"

namespace cindral {
namespace {

// Every pass works in pixels: p is the pixel's integer position, rows
// counted from the top. The edge texture holds, per pixel, whether it
// differs from its left neighbour (r) and from the one above (g).
//
// An edge search walks two pixels per tap: one filtered tap, 0.25 pixel
// from the pair's centre line and 0.125 pixel towards the row (or column)
// across the edge, weighs the four edges of each kind it covers by 21, 7, 3
// and 1 in 32nds, so that the search texture can tell from the sums where
// the edge ended and whether a crossing edge stopped it.
constexpr const char* kLibrary = R"(#ifndef SMAA_GLSL_4
#error "this SMAA library is written for GLSL 4"
#endif
#if defined(SMAA_PRESET_LOW)
#define SMAA_THRESHOLD 0.15
#define SMAA_MAX_SEARCH_STEPS 4
#elif defined(SMAA_PRESET_MEDIUM)
#define SMAA_THRESHOLD 0.1
#define SMAA_MAX_SEARCH_STEPS 8
#elif defined(SMAA_PRESET_HIGH)
#define SMAA_THRESHOLD 0.1
#define SMAA_MAX_SEARCH_STEPS 16
#elif defined(SMAA_PRESET_ULTRA)
#define SMAA_THRESHOLD 0.05
#define SMAA_MAX_SEARCH_STEPS 32
#endif
#ifndef SMAA_THRESHOLD
#define SMAA_THRESHOLD 0.1
#endif
#ifndef SMAA_MAX_SEARCH_STEPS
#define SMAA_MAX_SEARCH_STEPS 16
#endif
#ifndef SMAA_LOCAL_CONTRAST_ADAPTATION_FACTOR
#define SMAA_LOCAL_CONTRAST_ADAPTATION_FACTOR 2.0
#endif
#ifndef SMAA_INCLUDE_VS
#define SMAA_INCLUDE_VS 1
#endif
#ifndef SMAA_INCLUDE_PS
#define SMAA_INCLUDE_PS 1
#endif
#define SMAA_AREATEX_SIZE vec2(160.0, 560.0)
#define SMAA_AREATEX_BLOCK 16.0
#define SMAA_AREATEX_SUBTABLE 80.0
#define SMAA_SEARCHTEX_SIZE vec2(64.0, 16.0)

#if SMAA_INCLUDE_VS
// The neighbours the luma comparison reads: left and top, right and bottom,
// two to the left and two up.
void SMAAEdgeDetectionVS(vec2 texcoord, out vec4 offset[3]) {
  offset[0] = SMAA_RT_METRICS.xyxy * vec4(-1.0, 0.0, 0.0, -1.0) + texcoord.xyxy;
  offset[1] = SMAA_RT_METRICS.xyxy * vec4(1.0, 0.0, 0.0, 1.0) + texcoord.xyxy;
  offset[2] = SMAA_RT_METRICS.xyxy * vec4(-2.0, 0.0, 0.0, -2.0) + texcoord.xyxy;
}

// The first taps of the four searches, in pixels: along the row towards its
// start and away from it, then along the column; and the farthest pixels
// the searches may reach.
void SMAABlendingWeightCalculationVS(vec2 texcoord, out vec2 pixcoord, out vec4 offset[3]) {
  pixcoord = texcoord * SMAA_RT_METRICS.zw;
  offset[0] = pixcoord.xyxy + vec4(-0.25, -0.125, 1.25, -0.125);
  offset[1] = pixcoord.xyxy + vec4(-0.125, -0.25, -0.125, 1.25);
  const float reach = 2.0 * float(SMAA_MAX_SEARCH_STEPS);
  offset[2] = pixcoord.xxyy + vec4(1.5 - reach, reach - 0.5, 1.5 - reach, reach - 0.5);
}

// The right and the lower neighbour.
void SMAANeighborhoodBlendingVS(vec2 texcoord, out vec4 offset) {
  offset = SMAA_RT_METRICS.xyxy * vec4(1.0, 0.0, 0.0, 1.0) + texcoord.xyxy;
}
#endif

#if SMAA_INCLUDE_PS
float SMAALuma(vec3 color) {
  return dot(color, vec3(0.2126, 0.7152, 0.0722));
}

// Luma edges against the left and the upper neighbour, kept only where they
// are not much weaker than the strongest difference around them.
float SMAALumaAt(sampler2D colorTex, vec2 texcoord) {
  ivec2 p = clamp(ivec2(floor(texcoord * SMAA_RT_METRICS.zw)), ivec2(0),
                  ivec2(SMAA_RT_METRICS.zw) - 1);
  return SMAALuma(texelFetch(colorTex, p, 0).rgb);
}

vec2 SMAALumaEdgeDetectionPS(vec2 texcoord, vec4 offset[3], sampler2D colorTex) {
  float L = SMAALumaAt(colorTex, texcoord);
  float Lleft = SMAALumaAt(colorTex, offset[0].xy);
  float Ltop = SMAALumaAt(colorTex, offset[0].zw);
  vec4 delta;
  delta.xy = abs(L - vec2(Lleft, Ltop));
  vec2 edges = step(vec2(SMAA_THRESHOLD), delta.xy);
  if (dot(edges, vec2(1.0)) == 0.0) discard;
  float Lright = SMAALumaAt(colorTex, offset[1].xy);
  float Lbottom = SMAALumaAt(colorTex, offset[1].zw);
  delta.zw = abs(L - vec2(Lright, Lbottom));
  vec2 maxDelta = max(delta.xy, delta.zw);
  float Lleftleft = SMAALumaAt(colorTex, offset[2].xy);
  float Ltoptop = SMAALumaAt(colorTex, offset[2].zw);
  delta.zw = abs(vec2(Lleft, Ltop) - vec2(Lleftleft, Ltoptop));
  maxDelta = max(maxDelta, delta.zw);
  float finalDelta = max(maxDelta.x, maxDelta.y);
  edges *= step(vec2(finalDelta), SMAA_LOCAL_CONTRAST_ADAPTATION_FACTOR * delta.xy);
  return edges;
}

vec4 SMAAEdgeTap(sampler2D edgesTex, vec2 at) {
  return textureLod(edgesTex, at * SMAA_RT_METRICS.xy, 0.0);
}

// e = (the edges along the search, the crossing edges) of one tap: how many
// pixels back from the pair's far end the edge's last pixel lies.
float SMAAStepBack(sampler2D searchTex, vec2 e, float direction) {
  ivec2 sums = ivec2(min(round(e * 32.0), vec2(31.0, 15.0)));
  ivec2 texel = ivec2(int(direction) * 32 + sums.x, sums.y);
  return round(texelFetch(searchTex, texel, 0).r * (255.0 / 127.0));
}

// Both pixels of the pair carry the edge and no crossing edge meets it.
// The searches' loops end at their limits (offset[2], at most
// SMAA_MAX_SEARCH_STEPS taps) rather than at a constant count, which a
// compiler would unroll into taps that every pixel pays for.
bool SMAAGoesOn(vec2 e) {
  return e.x > 0.8281 && e.y < 0.015625;
}

// The first and the last pixel of the row's top edge through this pixel.
float SMAASearchXLeft(sampler2D edgesTex, sampler2D searchTex, vec2 start, float end) {
  vec2 e = vec2(0.0);
  while (true) {
    e = SMAAEdgeTap(edgesTex, start).gr;
    if (!SMAAGoesOn(e) || !(start.x - 2.0 >= end)) break;
    start.x -= 2.0;
  }
  return max(floor(start.x) + 1.0 - SMAAStepBack(searchTex, e, 0.0), 0.0);
}

float SMAASearchXRight(sampler2D edgesTex, sampler2D searchTex, vec2 start, float end) {
  vec2 e = vec2(0.0);
  while (true) {
    e = SMAAEdgeTap(edgesTex, start).gr;
    if (!SMAAGoesOn(e) || !(start.x + 2.0 <= end)) break;
    start.x += 2.0;
  }
  return min(floor(start.x) - 1.0 + SMAAStepBack(searchTex, e, 1.0), SMAA_RT_METRICS.z - 1.0);
}

// The first and the last pixel of the column's left edge through this pixel.
float SMAASearchYUp(sampler2D edgesTex, sampler2D searchTex, vec2 start, float end) {
  vec2 e = vec2(0.0);
  while (true) {
    e = SMAAEdgeTap(edgesTex, start).rg;
    if (!SMAAGoesOn(e) || !(start.y - 2.0 >= end)) break;
    start.y -= 2.0;
  }
  return max(floor(start.y) + 1.0 - SMAAStepBack(searchTex, e, 0.0), 0.0);
}

float SMAASearchYDown(sampler2D edgesTex, sampler2D searchTex, vec2 start, float end) {
  vec2 e = vec2(0.0);
  while (true) {
    e = SMAAEdgeTap(edgesTex, start).rg;
    if (!SMAAGoesOn(e) || !(start.y + 2.0 <= end)) break;
    start.y += 2.0;
  }
  return min(floor(start.y) - 1.0 + SMAAStepBack(searchTex, e, 1.0), SMAA_RT_METRICS.w - 1.0);
}

// The crossing edges where an edge ends, as 1 (on this pixel's side of the
// edge), 3 (on the far side) or 4 (both): at the boundary before pixel
// `boundary`, with the far side's row y (or column x) weighed 3 to 1.
float SMAACrossingInRow(sampler2D edgesTex, float boundary, float y) {
  return round(4.0 * SMAAEdgeTap(edgesTex, vec2(boundary + 0.5, y + 0.75)).r);
}

float SMAACrossingInColumn(sampler2D edgesTex, float x, float boundary) {
  return round(4.0 * SMAAEdgeTap(edgesTex, vec2(x + 0.75, boundary + 0.5)).g);
}

vec2 SMAAArea(sampler2D areaTex, vec2 dist, float e1, float e2, float subtable) {
  vec2 texel = SMAA_AREATEX_BLOCK * vec2(e1, e2) + sqrt(dist) + 0.5;
  texel.y += SMAA_AREATEX_SUBTABLE * subtable;
  return textureLod(areaTex, texel / SMAA_AREATEX_SIZE, 0.0).rg;
}

// Per pixel: how much it takes of the pixel above (r) and gives to it (g),
// and how much it takes of its left neighbour (b) and gives to it (a).
vec4 SMAABlendingWeightCalculationPS(vec2 texcoord, vec2 pixcoord, vec4 offset[3],
                                     sampler2D edgesTex, sampler2D areaTex, sampler2D searchTex,
                                     vec4 subsampleIndices) {
  vec4 weights = vec4(0.0);
  vec2 p = floor(pixcoord);
  vec2 e = texelFetch(edgesTex, ivec2(p), 0).rg;
  if (e.g > 0.0) {
    float left = SMAASearchXLeft(edgesTex, searchTex, offset[0].xy, offset[2].x);
    float right = SMAASearchXRight(edgesTex, searchTex, offset[0].zw, offset[2].y);
    float e1 = SMAACrossingInRow(edgesTex, left, p.y - 1.0);
    float e2 = SMAACrossingInRow(edgesTex, right + 1.0, p.y - 1.0);
    weights.rg = SMAAArea(areaTex, vec2(p.x - left, right - p.x), e1, e2, subsampleIndices.y);
  }
  if (e.r > 0.0) {
    float top = SMAASearchYUp(edgesTex, searchTex, offset[1].xy, offset[2].z);
    float bottom = SMAASearchYDown(edgesTex, searchTex, offset[1].zw, offset[2].w);
    float e1 = SMAACrossingInColumn(edgesTex, p.x - 1.0, top);
    float e2 = SMAACrossingInColumn(edgesTex, p.x - 1.0, bottom + 1.0);
    weights.ba = SMAAArea(areaTex, vec2(p.y - top, bottom - p.y), e1, e2, subsampleIndices.x);
  }
  return weights;
}

// Mixes each pixel with the neighbours its weights name, along the
// stronger direction, with one filtered tap per side.
vec4 SMAANeighborhoodBlendingPS(vec2 texcoord, vec4 offset, sampler2D colorTex,
                                sampler2D blendTex) {
  ivec2 p = ivec2(floor(texcoord * SMAA_RT_METRICS.zw));
  ivec2 last = ivec2(SMAA_RT_METRICS.zw) - 1;
  vec4 own = texelFetch(blendTex, p, 0);
  vec4 a;
  a.x = p.x < last.x ? textureLod(blendTex, offset.xy, 0.0).a : 0.0;
  a.y = p.y < last.y ? textureLod(blendTex, offset.zw, 0.0).g : 0.0;
  a.zw = own.br;
  if (dot(a, vec4(1.0)) < 1e-5) return texelFetch(colorTex, p, 0);
  bool horizontal = max(a.x, a.z) > max(a.y, a.w);
  vec4 blendingOffset = horizontal ? vec4(a.x, 0.0, -a.z, 0.0) : vec4(0.0, a.y, 0.0, -a.w);
  vec2 blendingWeight = horizontal ? a.xz : a.yw;
  blendingWeight /= dot(blendingWeight, vec2(1.0));
  vec4 coords = blendingOffset * SMAA_RT_METRICS.xyxy + texcoord.xyxy;
  vec4 color = blendingWeight.x * textureLod(colorTex, coords.xy, 0.0);
  color += blendingWeight.y * textureLod(colorTex, coords.zw, 0.0);
  return color;
}
#endif
)";

}  // namespace

// The text has no #version, no uniform and no main. Before it the caller must define SMAA_GLSL_4,
// or compilation stops, and SMAA_RT_METRICS as (1/width, 1/height, width, height) under a name
// already declared. Setting SMAA_INCLUDE_VS or SMAA_INCLUDE_PS to 0 drops that half. A preset sets
// threshold and step count itself, so own values for these two belong in a build without a preset;
// the contrast factor can be set beside one. The string has static storage, so the pointer stays
// valid and must not be freed.
const char* SmaaLibrary() {
  // With the high preset the reach is 2 * 16 = 32 pixels. For a pixel centre at x = 100.5 the left
  // search taps at 100.25, 98.25 and so on while the next tap is not below 70, so it ends at 70.25
  // after 16 taps at most. In the area lookup, distances 4 and 9 with crossings 1 and 3 address
  // texel (16 + 2 + 0.5, 48 + 3 + 0.5) = (18.5, 51.5). Changing the tap offsets, the block size or
  // the step limits therefore means checking them against the lookup tables.
  return kLibrary;
}

}  // namespace cindral
