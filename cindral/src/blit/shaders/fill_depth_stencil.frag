// The blitter's pass: fill depth stencil.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "blit_common.glsl"
void main() { gl_FragDepth = fill.x; }
