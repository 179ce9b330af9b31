// GPU time of each presented frame, from a pair of timestamps around it.
#include <algorithm>

#include "device/log.h"
#include "renderer/renderer.h"

namespace cindral::renderer {

FrameTimeQueries::~FrameTimeQueries() {
  if (pool != VK_NULL_HANDLE) vkDestroyQueryPool(device, pool, nullptr);
}

void CreateFrameTimeQueries(FrameTimeQueries& q, gfx::Device& device) {
  if (!device.Features().duration_queries || q.pool != VK_NULL_HANDLE) return;
  if (device.Properties().limits.timestampPeriod <= 0) return;
  // On a device that is the CPU a time stamp is a step of every one of its
  // rasteriser threads: the two stamps of each frame cost about as much as
  // the whole of a frame without draws.
  if (device.Properties().deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) {
    CoreLog().debug("[cindral] no GPU frame times: the device is the CPU");
    return;
  }
  VkQueryPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
  info.queryType = VK_QUERY_TYPE_TIMESTAMP;
  info.queryCount = FrameTimeQueries::kCount * 2;
  if (vkCreateQueryPool(device.Handle(), &info, nullptr, &q.pool) != VK_SUCCESS) {
    q.pool = VK_NULL_HANDLE;
    return;
  }
  q.device = device.Handle();
  q.period_ns = device.Properties().limits.timestampPeriod;
  q.timing = true;
}

void BeginFrameTimeQuery(FrameTimeQueries& q, gfx::Context& context) {
  if (!q.timing) return;
  const uint32_t first = q.index * 2;
  if (q.pending[q.index]) {
    uint64_t stamps[2] = {};
    const VkResult result = vkGetQueryPoolResults(q.device, q.pool, first, 2, sizeof(stamps),
                                                  stamps, sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
    if (result == VK_SUCCESS && stamps[1] >= stamps[0]) {
      const double ms = static_cast<double>(stamps[1] - stamps[0]) * q.period_ns / 1e6;
      q.stats.sum_ms += ms;
      q.stats.max_ms = std::max(q.stats.max_ms, ms);
      ++q.stats.results;
    } else {
      ++q.stats.not_ready;
    }
    q.pending[q.index] = false;
  }
  // A fresh command buffer follows each present, so the reset falls outside
  // any rendering.
  VkCommandBuffer cmd = context.CommandBuffer();
  vkCmdResetQueryPool(cmd, q.pool, first, 2);
  vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, q.pool, first);
  q.open = true;
}

void EndFrameTimeQuery(FrameTimeQueries& q, gfx::Context& context) {
  if (!q.open) return;
  vkCmdWriteTimestamp(context.CommandBuffer(), VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, q.pool,
                      q.index * 2 + 1);
  q.pending[q.index] = true;
  q.index = (q.index + 1) % FrameTimeQueries::kCount;
  q.open = false;
}

}  // namespace cindral::renderer
