/*
 * Builds the GLSL text of the scaling shaders from string pieces; nothing is compiled here and no
 * state is kept between calls. A table ties each pixel pass to its three own pieces: the loads its
 * filter calls, the filter itself, and a main that feeds it from the uniform block. The lookup
 * puts the shared pieces in front and joins the rest in an order where each name is declared
 * before it is used. The vertex shader is one fixed text that passes nothing on, so the pixel
 * passes find their place from gl_FragCoord and the origin in the uniform block.
 */
#include "scaling/scaling_passes.h"

namespace cindral {
namespace {

// [A] The small portability vocabulary the libraries are written in.
constexpr const char* kPortability = R"(#if !defined(A_GPU) || !defined(A_GLSL)
#error "the scaling libraries are built for GLSL on the GPU"
#endif
float ASatF1(float x) { return clamp(x, 0.0, 1.0); }
vec3 ASatF3(vec3 x) { return clamp(x, vec3(0.0), vec3(1.0)); }
float AMax3F1(float a, float b, float c) { return max(a, max(b, c)); }
vec3 AMin3F3(vec3 a, vec3 b, vec3 c) { return min(a, min(b, c)); }
vec3 AMax3F3(vec3 a, vec3 b, vec3 c) { return max(a, max(b, c)); }
// A reciprocal that stays finite where its argument vanishes.
float ARcpSafeF1(float x) { return x > 0.0 ? 1.0 / x : 0.0; }
)";

// The block is three 16-byte vectors, 48 bytes, and the buffer filled on the CPU side must match
// it. origin.xy is the output rectangle's corner, size.xy the input size, size.zw the output size,
// and param.x the pass's sharpening value. OutputPixel makes positions relative to the rectangle:
// with origin.x = 100, a fragment at 100.5 gives 0. LoadClamped clamps to size.xy, not to the
// texture's own size, so an input that fills only part of its texture never picks up texels beyond
// it: at 1280 x 720, (1280, -1) reads (1279, 0).
constexpr const char* kConstants = R"(layout(set = 0, binding = 0) uniform ScalingConstants {
  ivec4 origin;
  vec4 size;
  vec4 param;
};
layout(set = 0, binding = 1) uniform sampler2D source;
layout(location = 0) out vec4 out_color;
ivec2 OutputPixel() {
  return ivec2(gl_FragCoord.xy) - origin.xy;
}
vec4 LoadClamped(ivec2 p) {
  return texelFetch(source, clamp(p, ivec2(0), ivec2(size.xy) - 1), 0);
}
)";

// CAS: each pixel is pushed away from its four direct neighbours by a
// weight that shrinks where the neighbourhood's contrast leaves less room
// before clipping (the "amp" of its soft minimum and maximum). When
// scaling, the four input pixels around the output position are sharpened
// and mixed bilinearly.
constexpr const char* kCas =
    R"(void CasSetup(out vec4 con0, float sharpness, vec2 inputSize, vec2 outputSize) {
  con0 = vec4(inputSize / outputSize, -1.0 / mix(8.0, 5.0, ASatF1(sharpness)), 0.0);
}
vec3 CasSharpenAt(ivec2 p, float peak) {
  vec3 a = CasLoad(p + ivec2(-1, -1));
  vec3 b = CasLoad(p + ivec2(0, -1));
  vec3 c = CasLoad(p + ivec2(1, -1));
  vec3 d = CasLoad(p + ivec2(-1, 0));
  vec3 e = CasLoad(p);
  vec3 f = CasLoad(p + ivec2(1, 0));
  vec3 g = CasLoad(p + ivec2(-1, 1));
  vec3 h = CasLoad(p + ivec2(0, 1));
  vec3 i = CasLoad(p + ivec2(1, 1));
  CasInput(a); CasInput(b); CasInput(c); CasInput(d); CasInput(e);
  CasInput(f); CasInput(g); CasInput(h); CasInput(i);
  // Soft minimum and maximum: the cross's plus the whole window's (0 to 2).
  vec3 mn = min(AMin3F3(d, e, f), min(b, h));
  mn += min(mn, min(min(a, c), min(g, i)));
  vec3 mx = max(AMax3F3(d, e, f), max(b, h));
  mx += max(mx, max(max(a, c), max(g, i)));
  vec3 amp = sqrt(ASatF3(min(mn, 2.0 - mx) / max(mx, vec3(1.0 / 65536.0))));
  vec3 w = amp * peak;
  return (w * (b + d + f + h) + e) / (1.0 + 4.0 * w);
}
vec3 CasFilter(ivec2 ip, vec4 con0, bool noScaling) {
  if (noScaling) return CasSharpenAt(ip, con0.z);
  vec2 pp = (vec2(ip) + 0.5) * con0.xy - 0.5;
  vec2 fp = floor(pp);
  vec2 t = pp - fp;
  ivec2 q = ivec2(fp);
  vec3 top = mix(CasSharpenAt(q, con0.z), CasSharpenAt(q + ivec2(1, 0), con0.z), t.x);
  vec3 bottom = mix(CasSharpenAt(q + ivec2(0, 1), con0.z), CasSharpenAt(q + ivec2(1, 1), con0.z), t.x);
  return mix(top, bottom, t.y);
}
)";

// EASU: a 12-tap windowed-sinc-like kernel (a polynomial Lanczos 2) over the
// 4 x 4 footprint without its corners, stretched along the local edge and
// squeezed across it. The edge's direction and strength come from luma
// differences around each of the four centre texels, mixed by their
// bilinear weights; the result is clamped to the centre texels' range so
// that the kernel's negative lobes cannot ring.
constexpr const char* kEasu =
    R"(void FsrEasuCon(out vec4 con0, out vec4 con1, vec2 inputViewport, vec2 inputSize,
                vec2 outputSize) {
  vec2 scale = inputViewport / outputSize;
  con0 = vec4(scale, 0.5 * scale - 0.5);
  con1 = vec4(1.0 / inputSize, 0.0, 0.0);
}
float FsrEasuLuma(vec3 c) {
  return c.b * 0.5 + (c.r * 0.5 + c.g);
}
// One centre texel's share of the direction and the edge strength, from the
// lumas above (a), left (b), at (c), right (d) and below (e).
void FsrEasuSet(inout vec2 dir, inout float len, float w, float lA, float lB, float lC, float lD,
                float lE) {
  float lenX = ARcpSafeF1(max(abs(lD - lC), abs(lC - lB)));
  float dirX = lD - lB;
  dir.x += dirX * w;
  lenX = ASatF1(abs(dirX) * lenX);
  len += lenX * lenX * w;
  float lenY = ARcpSafeF1(max(abs(lE - lC), abs(lC - lA)));
  float dirY = lE - lA;
  dir.y += dirY * w;
  lenY = ASatF1(abs(dirY) * lenY);
  len += lenY * lenY * w;
}
void FsrEasuTap(inout vec3 aC, inout float aW, vec2 off, vec2 dir, vec2 len2, float lob, float clp,
                vec3 c) {
  vec2 v = vec2(off.x * dir.x + off.y * dir.y, off.x * -dir.y + off.y * dir.x) * len2;
  float d2 = min(dot(v, v), clp);
  float wB = 2.0 / 5.0 * d2 - 1.0;
  float wA = lob * d2 - 1.0;
  wB *= wB;
  wA *= wA;
  wB = 25.0 / 16.0 * wB - (25.0 / 16.0 - 1.0);
  float w = wB * wA;
  aC += c * w;
  aW += w;
}
vec3 FsrEasuF(ivec2 ip, vec4 con0, vec4 con1) {
  vec2 pp = vec2(ip) * con0.xy + con0.zw;
  vec2 fp = floor(pp);
  pp -= fp;
  // Four gathers at the corners shared by their texels: (b c / f g),
  // (e f / i j), (g h / k l) and (j k / n o); a gather gives (lower left,
  // lower right, upper right, upper left).
  vec2 p0 = (fp + vec2(1.0, 0.0)) * con1.xy;
  vec2 p1 = (fp + vec2(0.0, 1.0)) * con1.xy;
  vec2 p2 = (fp + vec2(2.0, 1.0)) * con1.xy;
  vec2 p3 = (fp + vec2(1.0, 2.0)) * con1.xy;
  vec4 r0 = FsrEasuRF(p0), g0 = FsrEasuGF(p0), b0 = FsrEasuBF(p0);
  vec4 r1 = FsrEasuRF(p1), g1 = FsrEasuGF(p1), b1 = FsrEasuBF(p1);
  vec4 r2 = FsrEasuRF(p2), g2 = FsrEasuGF(p2), b2 = FsrEasuBF(p2);
  vec4 r3 = FsrEasuRF(p3), g3 = FsrEasuGF(p3), b3 = FsrEasuBF(p3);
  vec4 l0 = b0 * 0.5 + (r0 * 0.5 + g0);
  vec4 l1 = b1 * 0.5 + (r1 * 0.5 + g1);
  vec4 l2 = b2 * 0.5 + (r2 * 0.5 + g2);
  vec4 l3 = b3 * 0.5 + (r3 * 0.5 + g3);
  float bL = l0.w, cL = l0.z, fL = l0.x, gL = l0.y;
  float eL = l1.w, iL = l1.x, jL = l1.y;
  float hL = l2.z, kL = l2.x, lL = l2.y;
  float nL = l3.x, oL = l3.y;
  vec2 dir = vec2(0.0);
  float len = 0.0;
  FsrEasuSet(dir, len, (1.0 - pp.x) * (1.0 - pp.y), bL, eL, fL, gL, jL);
  FsrEasuSet(dir, len, pp.x * (1.0 - pp.y), cL, fL, gL, hL, kL);
  FsrEasuSet(dir, len, (1.0 - pp.x) * pp.y, fL, iL, jL, kL, nL);
  FsrEasuSet(dir, len, pp.x * pp.y, gL, jL, kL, lL, oL);
  float dirR = dot(dir, dir);
  bool zro = dirR < 1.0 / 32768.0;
  dirR = zro ? 1.0 : inversesqrt(dirR);
  dir.x = zro ? 1.0 : dir.x;
  dir *= dirR;
  len = len * 0.5;
  len *= len;
  float stretch = dot(dir, dir) / max(abs(dir.x), abs(dir.y));
  vec2 len2 = vec2(1.0 + (stretch - 1.0) * len, 1.0 - 0.5 * len);
  float lob = 0.5 + ((1.0 / 4.0 - 0.04) - 0.5) * len;
  float clp = 1.0 / lob;
  vec3 b = vec3(r0.w, g0.w, b0.w), c = vec3(r0.z, g0.z, b0.z);
  vec3 f = vec3(r0.x, g0.x, b0.x), g = vec3(r0.y, g0.y, b0.y);
  vec3 e = vec3(r1.w, g1.w, b1.w), i = vec3(r1.x, g1.x, b1.x), j = vec3(r1.y, g1.y, b1.y);
  vec3 h = vec3(r2.z, g2.z, b2.z), k = vec3(r2.x, g2.x, b2.x), l = vec3(r2.y, g2.y, b2.y);
  vec3 n = vec3(r3.x, g3.x, b3.x), o = vec3(r3.y, g3.y, b3.y);
  vec3 aC = vec3(0.0);
  float aW = 0.0;
  FsrEasuTap(aC, aW, vec2(0.0, -1.0) - pp, dir, len2, lob, clp, b);
  FsrEasuTap(aC, aW, vec2(1.0, -1.0) - pp, dir, len2, lob, clp, c);
  FsrEasuTap(aC, aW, vec2(-1.0, 1.0) - pp, dir, len2, lob, clp, i);
  FsrEasuTap(aC, aW, vec2(0.0, 1.0) - pp, dir, len2, lob, clp, j);
  FsrEasuTap(aC, aW, vec2(0.0, 0.0) - pp, dir, len2, lob, clp, f);
  FsrEasuTap(aC, aW, vec2(-1.0, 0.0) - pp, dir, len2, lob, clp, e);
  FsrEasuTap(aC, aW, vec2(1.0, 1.0) - pp, dir, len2, lob, clp, k);
  FsrEasuTap(aC, aW, vec2(2.0, 1.0) - pp, dir, len2, lob, clp, l);
  FsrEasuTap(aC, aW, vec2(2.0, 0.0) - pp, dir, len2, lob, clp, h);
  FsrEasuTap(aC, aW, vec2(1.0, 0.0) - pp, dir, len2, lob, clp, g);
  FsrEasuTap(aC, aW, vec2(1.0, 2.0) - pp, dir, len2, lob, clp, o);
  FsrEasuTap(aC, aW, vec2(0.0, 2.0) - pp, dir, len2, lob, clp, n);
  vec3 lo = min(min(f, g), min(j, k));
  vec3 hi = max(max(f, g), max(j, k));
  return aW > 0.0 ? clamp(aC / aW, lo, hi) : f;
}
)";

// RCAS: the pixel minus a lobe of its four direct neighbours, the lobe as
// large as the neighbourhood allows without leaving the 0 to 1 range,
// limited, and scaled by 2^-stops.
constexpr const char* kRcas = R"(#define FSR_RCAS_LIMIT (0.25 - (1.0 / 16.0))
void FsrRcasCon(out vec4 con, float stops) {
  con = vec4(exp2(-stops), 0.0, 0.0, 0.0);
}
vec3 FsrRcasF(ivec2 ip, vec4 con) {
  vec3 b = FsrRcasLoadF(ip + ivec2(0, -1)).rgb;
  vec3 d = FsrRcasLoadF(ip + ivec2(-1, 0)).rgb;
  vec3 e = FsrRcasLoadF(ip).rgb;
  vec3 f = FsrRcasLoadF(ip + ivec2(1, 0)).rgb;
  vec3 h = FsrRcasLoadF(ip + ivec2(0, 1)).rgb;
  FsrRcasInputF(b); FsrRcasInputF(d); FsrRcasInputF(e); FsrRcasInputF(f); FsrRcasInputF(h);
  vec3 mn4 = min(AMin3F3(b, d, f), h);
  vec3 mx4 = max(AMax3F3(b, d, f), h);
  vec2 peakC = vec2(1.0, -4.0);
  vec3 hitMin = min(mn4, e) / max(4.0 * mx4, vec3(1.0 / 65536.0));
  vec3 hitMax = (peakC.x - max(mx4, e)) / min(4.0 * mn4 + peakC.y, vec3(-1.0 / 65536.0));
  vec3 lobeRGB = max(-hitMin, hitMax);
  float lobe = max(-FSR_RCAS_LIMIT, min(AMax3F1(lobeRGB.r, lobeRGB.g, lobeRGB.b), 0.0)) * con.x;
  return (lobe * (b + d + h + f) + e) / (4.0 * lobe + 1.0);
}
)";

// One pixel pass as the pieces that differ between passes. The pointers refer to string literals,
// so rows own nothing and can be constexpr.
struct PixelPass {
  ScalingPass pass;
  // The functions the library calls but does not define, such as CasLoad or FsrEasuRF. They bind
  // the filter to this program's texture, so a change of input belongs here and not in the library
  // text.
  const char* callbacks;
  const char* library;
  // Turns the uniform block into the library's constants and writes the result with alpha 1,
  // whatever the input's alpha was.
  const char* entry;
};

// EASU takes the scale from size but normalises its gather positions by the real texture size,
// since the input may fill only part of the texture. When doubling, the scale is 0.5 and the
// offset -0.25, so output pixel 0 lies at -0.25: base texel -1, fraction 0.75. RCAS reads the
// input at the output pixel's own index, so both must have the same size; param.x is in stops, 0
// keeping the full lobe and 2 a quarter. CAS takes param.x from 0 to 1, for a peak of -1/8 to
// -1/5, and at equal sizes sharpens one texel per pixel instead of mixing four.
constexpr PixelPass kPixelPasses[] = {
    {ScalingPass::kFsr1Easu, R"(#define FSR_EASU_F 1
vec4 FsrEasuRF(vec2 p) { return textureGather(source, p, 0); }
vec4 FsrEasuGF(vec2 p) { return textureGather(source, p, 1); }
vec4 FsrEasuBF(vec2 p) { return textureGather(source, p, 2); }
)",
     kEasu, R"(void main() {
  vec4 con0, con1;
  FsrEasuCon(con0, con1, size.xy, vec2(textureSize(source, 0)), size.zw);
  out_color = vec4(FsrEasuF(OutputPixel(), con0, con1), 1.0);
}
)"},
    {ScalingPass::kFsr1Rcas, R"(#define FSR_RCAS_F 1
vec4 FsrRcasLoadF(ivec2 p) { return LoadClamped(p); }
void FsrRcasInputF(inout vec3 c) {}
)",
     kRcas, R"(void main() {
  vec4 con;
  FsrRcasCon(con, param.x);
  out_color = vec4(FsrRcasF(OutputPixel(), con), 1.0);
}
)"},
    {ScalingPass::kCas, R"(vec3 CasLoad(ivec2 p) { return LoadClamped(p).rgb; }
void CasInput(inout vec3 c) {}
)",
     kCas, R"(void main() {
  vec4 con0;
  CasSetup(con0, param.x, size.xy, size.zw);
  out_color = vec4(CasFilter(OutputPixel(), con0, size.xy == size.zw), 1.0);
}
)"},
};

}  // namespace

// Searches the table and joins the pieces into a new string on each call, so a caller that needs
// the text often should keep it or the shader made from it.
std::string ScalingPixelSource(ScalingPass pass) {
  for (const PixelPass& p : kPixelPasses) {
    if (p.pass != pass) continue;
    // #version has to come before everything else in the shader, and both defines must precede the
    // portability text, whose #if otherwise stops compilation with #error.
    std::string text = "#version 450\n#define A_GPU 1\n#define A_GLSL 1\n";
    text += kPortability;
    // Must stand before the callbacks, which use the sampler and LoadClamped.
    text += kConstants;
    // GLSL needs a function declared before its call, so the callbacks go ahead of the library:
    // CasSharpenAt calls CasLoad, for example.
    text += p.callbacks;
    text += p.library;
    text += p.entry;
    return text;
  }
  // Reached for the two image-scaler passes, which have no row. A new pixel pass also ends here
  // until it gets one, so callers must take an empty text as no pixel shader.
  return {};
}

// Returns a string literal, which lives as long as the program and must not be freed.
const char* ScalingVertexSource() {
  // Draw it with three vertices and no vertex buffer. Indices 0, 1 and 2 give p = (0, 0), (2, 0)
  // and (0, 2), hence the corners (-1, -1), (3, -1) and (-1, 3), a triangle that contains the
  // whole clip square. It fills whatever viewport is set, so the viewport has to confine the pass
  // to its rectangle and agree with origin.xy.
  return R"(#version 450
void main() {
  vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
}

}  // namespace cindral
