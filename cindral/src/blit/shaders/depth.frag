// The blitter's pass: blit depth.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "blit_common.glsl"
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(texelFetch(source, OneToOne(), 0).r); }
