#version 450
#extension GL_EXT_control_flow_attributes : require
#extension GL_GOOGLE_include_directive : require
// The constants in a storage buffer.
layout(set = 0, binding = 0) readonly buffer Constants { uint flags; float reference; float bias; };
#include "branching_main.glsl"
