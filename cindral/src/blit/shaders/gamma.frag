// The blitter's pass: blit gamma.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "blit_common.glsl"
layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 2) uniform usampler2D ramp;
layout(location = 0) out vec4 o_color;
float Ramp(float v, int c) {
  v = clamp(v, 0.0, 1.0);
  if (gamma.x == 0) {
    uint entry = texelFetch(ramp, ivec2(int(v * 255.0 + 0.5), 0), 0).r;
    return float((entry >> uint(20 - 10 * c)) & 1023u) / 1023.0;
  }
  uint n = uint(v * 1023.0 + 0.5);
  uint entry = texelFetch(ramp, ivec2(int(n >> 3), 1 + c), 0).r;
  float r = (float(entry & 0xFFFFu) + float(n & 7u) * float(entry >> 16) * 0.125) * 1.52737048e-05;
  return clamp(r, 0.0, 1.0);
}
// The value an RGBA16F target stores for v (0 to 1): rounded to half
// precision towards zero (gamma.y 1) or to the nearest, ties to even (2).
float StoredAsHalf(float v) {
  if (v < 6.103515625e-05) {
    float steps = v * 16777216.0;
    return (gamma.y == 1 ? floor(steps) : roundEven(steps)) / 16777216.0;
  }
  uint u = floatBitsToUint(v);
  if (gamma.y != 1) u += 0xFFFu + ((u >> 13) & 1u);
  return uintBitsToFloat(u & ~0x1FFFu);
}
void main() {
  vec4 c = Swizzle(texelFetch(source, OneToOne(), 0));
  o_color = vec4(Ramp(c.r, 0), Ramp(c.g, 1), Ramp(c.b, 2), 1.0);
  if (gamma.y != 0) {
    o_color.rgb = vec3(StoredAsHalf(o_color.r), StoredAsHalf(o_color.g), StoredAsHalf(o_color.b));
  }
}
