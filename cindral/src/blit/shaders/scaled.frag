// The blitter's pass: blit scaled.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "blit_common.glsl"
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o_color;
void main() {
  vec4 c = textureLod(source, ScaledPosition() / vec2(textureSize(source, 0)), 0.0);
  o_color = Swizzle(GuestRange(Swap(c))) * scale.x;
}
