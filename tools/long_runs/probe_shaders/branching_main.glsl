// The branching shader's work, on `flags`, `reference` and `bias` wherever
// the including shader declares them: the flags word picks an alpha test
// function (bits 0-2) and the colour curve (bit 3), as a translated game
// shader's system constants do; the colour is made inside a loop that runs
// once, as a translated shader's program is.
#include "curve.glsl"
layout(location = 0) out vec4 o_color;
void main() {
  vec4 c = vec4(0.0);
  [[dont_unroll]] for (;;) {
    c = vec4(fract(gl_FragCoord.xy / 64.0), 0.5, 0.75);
    break;
  }
  c *= bias;
  uint test = flags & 7u;
  if (test != 7u) {
    bool pass = ((test & 4u) != 0u && c.a > reference) || ((test & 2u) != 0u && c.a == reference) ||
                ((test & 1u) != 0u && c.a < reference);
    if (!pass) discard;
  }
  if ((flags & 8u) != 0u) {
    vec3 g = c.rgb;
    CURVE(g)
    c.rgb = g;
  }
  o_color = c;
}
