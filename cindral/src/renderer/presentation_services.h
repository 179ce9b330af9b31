// The presentation passes and the guest occlusion queries as the renderer
// core reaches them: anti-aliasing, the temporal upscaler, frame generation,
// the runtime's dialogs over the frame (overlay/), and the occlusion queries
// (queries/), each in its own folder.
#pragma once

#include "aa/antialiasing.h"
#include "framegen/frame_generation.h"
#include "gfx/device.h"
#include "overlay/overlay.h"
#include "queries/occlusion_queries.h"
#include "upscaler/upscaler.h"
