// What every blit pixel shader shares: the constants block, the guest
// range, the swap and swizzle of components, and the pixel-to-texel maps.
layout(set = 0, binding = 1) uniform BlitConstants {
  ivec4 source_origin;
  ivec4 target_origin;
  ivec4 options;
  vec4 scale;
  ivec4 gamma;
  ivec4 depth;
  vec4 fill;
};
layout(location = 0) in vec2 v_uv;

vec4 GuestRange(vec4 c) {
  if (scale.y == 0.0) return c;
  c.rgb = clamp(c.rgb, vec3(0.0), vec3(31.875));
  c.a = round(clamp(c.a, 0.0, 1.0) * 3.0) / 3.0;
  return c;
}
vec4 Swap(vec4 c) { return options.x != 0 ? c.bgra : c; }
float SwizzleOne(vec4 c, int code) {
  if (code < 4) return c[code];
  return (code & 1) != 0 ? 1.0 : 0.0;
}
vec4 Swizzle(vec4 c) {
  int s = options.w;
  return vec4(SwizzleOne(c, s & 7), SwizzleOne(c, (s >> 3) & 7), SwizzleOne(c, (s >> 6) & 7),
              SwizzleOne(c, (s >> 9) & 7));
}
ivec2 OneToOne() { return ivec2(gl_FragCoord.xy) - target_origin.xy + source_origin.xy; }
vec2 ScaledPosition() { return vec2(source_origin.xy) + v_uv * vec2(source_origin.zw); }
