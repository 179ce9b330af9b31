// The blitter's pass: blit depth stencil packed.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "blit_common.glsl"
layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 3) uniform usampler2D stencil;
layout(location = 0) out vec4 o_color;
uint EncodeFloat24(float d) {
  if (!(d > 0.0)) return 0u;
  uint u = floatBitsToUint(d);
  if (u >= 0x3FFFFFF8u) return 0xFFFFFFu;
  if (u < 0x38800000u) {
    u = (0x800000u | (u & 0x7FFFFFu)) >> min(113u - (u >> 23), 24u);
  } else {
    u += 0xC8000000u;
  }
  u += 3u + ((u >> 3) & 1u);
  return (u >> 3) & 0xFFFFFFu;
}
void main() {
  ivec2 p = OneToOne();
  float d = texelFetch(source, p, 0).r;
  uint s = texelFetch(stencil, p, 0).r & 0xFFu;
  // In 32-bit float 16777215.0 + 0.5 rounds up to 2^24, which would wrap a
  // depth of 1.0 to 0: clamp to the largest 24-bit value.
  uint d24 = depth.x == 0 ? min(uint(clamp(d, 0.0, 1.0) * 16777215.0 + 0.5), 0xFFFFFFu)
                          : EncodeFloat24(d);
  o_color = vec4(float(s), float(d24 & 0xFFu), float((d24 >> 8) & 0xFFu),
                 float((d24 >> 16) & 0xFFu)) / 255.0;
}
