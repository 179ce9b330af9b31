// The blitter's pass: blit packed to depth.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "blit_common.glsl"
layout(set = 0, binding = 0) uniform sampler2D source;
float DecodeFloat24(uint d24) {
  if (d24 == 0u) return 0.0;
  int e = int(d24 >> 20);
  uint m = d24 & 0xFFFFFu;
  if (e == 0) {
    int shift = 20 - findMSB(m);
    e = 1 - shift;
    m = (m << uint(shift)) & 0xFFFFFu;
  }
  return uintBitsToFloat((uint(e + 112) << 23) | (m << 3));
}
void main() {
  vec2 p = ScaledPosition();
  float g = p.x / scale.z;
  float tile = floor(g / 80.0) * 80.0;
  p.x = (tile + mod(g - tile + 40.0, 80.0)) * scale.z;
  uvec4 b = uvec4(texelFetch(source, ivec2(p), 0) * 255.0 + 0.5);
  uint d24 = b.g | (b.b << 8) | (b.a << 16);
  gl_FragDepth = depth.x == 0 ? float(d24) / 16777215.0 : DecodeFloat24(d24);
}
