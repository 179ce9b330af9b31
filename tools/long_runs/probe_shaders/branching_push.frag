#version 450
#extension GL_EXT_control_flow_attributes : require
#extension GL_GOOGLE_include_directive : require
// The constants pushed with the commands.
layout(push_constant) uniform Constants { uint flags; float reference; float bias; };
#include "branching_main.glsl"
