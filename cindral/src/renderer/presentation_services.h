// The presentation passes and the guest occlusion queries as the renderer
// core reaches them: anti-aliasing, the temporal upscaler, frame generation,
// the runtime's dialogs over the frame (overlay/), the 2D layer's motion
// (motion/) and the occlusion queries (queries/), each in its own folder.
#pragma once

#include "aa/antialiasing.h"
#include "framegen/frame_generation.h"
#include "gfx/device.h"
#include "motion/object_motion.h"
#include "overlay/overlay.h"
#include "queries/occlusion_queries.h"
#include "upscaler/upscaler.h"
