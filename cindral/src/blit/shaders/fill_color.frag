// The blitter's pass: fill color.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "blit_common.glsl"
layout(location = 0) out vec4 o_color;
void main() { o_color = fill; }
