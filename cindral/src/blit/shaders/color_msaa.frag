// The blitter's pass: blit color MSAA.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "blit_common.glsl"
layout(set = 0, binding = 0) uniform sampler2DMS source;
layout(location = 0) out vec4 o_color;
void main() {
  ivec2 p = OneToOne();
  vec4 c;
  if (options.z >= 0) {
    c = GuestRange(texelFetch(source, p, options.z));
  } else {
    c = vec4(0.0);
    for (int i = 0; i < options.y; ++i) c += GuestRange(texelFetch(source, p, i));
    c /= float(max(options.y, 1));
  }
  o_color = Swap(c) * scale.x;
}
