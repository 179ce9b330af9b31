// The blitter's pass: blit depth to depth.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "blit_common.glsl"
layout(set = 0, binding = 0) uniform sampler2D source;
void main() { gl_FragDepth = texelFetch(source, ivec2(ScaledPosition()), 0).r; }
