// The blitter's pass: blit box.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "blit_common.glsl"
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o_color;
void main() {
  vec2 size = vec2(textureSize(source, 0));
  vec2 footprint = vec2(source_origin.zw) / max(vec2(target_origin.zw), vec2(1.0));
  vec2 centre = ScaledPosition();
  vec2 taps = max(ceil(footprint * 0.5 - 0.001), vec2(1.0));
  vec2 spacing = footprint / taps;
  vec2 first = centre - 0.5 * footprint + 0.5 * spacing;
  vec4 sum = vec4(0.0);
  for (int y = 0; y < int(taps.y); ++y) {
    for (int x = 0; x < int(taps.x); ++x) {
      sum += textureLod(source, (first + vec2(x, y) * spacing) / size, 0.0);
    }
  }
  vec4 c = sum / (taps.x * taps.y);
  o_color = Swizzle(GuestRange(Swap(c))) * scale.x;
}
