#version 450
#extension GL_GOOGLE_include_directive : require
// The same work with no branch on the block: the curve always runs, and the
// flags word only weighs its result.
#include "curve.glsl"
layout(set = 0, binding = 0) uniform Constants { uint flags; float reference; float bias; };
layout(location = 0) out vec4 o_color;
void main() {
  vec4 c = vec4(fract(gl_FragCoord.xy / 64.0), 0.5, 0.75) * bias;
  vec3 g = c.rgb;
  CURVE(g)
  c.rgb = mix(c.rgb, g, float((flags >> 3) & 1u) + reference * 0.0);
  o_color = c;
}
