/*
 * Draws the console's GPU primitives with Vulkan into an RGBA image of VRAM enlarged by s_scale,
 * and presents that image or a CPU picture in the SDL window. CPU writes land in s_vram through
 * the software renderer, are queued as rectangles, and flush_cpu_upload copies them into the
 * unscaled 16-bit mirror and draws them into the scaled image. Primitives gather in two mapped
 * vertex buffers until a flush records them into one shared work command buffer, which
 * vk_gpu_sync_internal submits and waits for. Textures are sampled from the 16-bit mirror, so
 * pack_flush must convert drawn areas back before they are sampled, and readback brings the mirror
 * home to s_vram. Uploads, batches and passes depend on issue order, so the flush functions call
 * each other in a fixed sequence.
 */
#include "gpu/gpu_vk_renderer.h"

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan_core.h>

#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/psx_cycles.h"
#include "core/trace_ring.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_present_hooks.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"

// SPIR-V compiled from shaders/vk at build time.
#include "vk_spv/blit_frag.h"
#include "vk_spv/blit_vert.h"
#include "vk_spv/geo_frag.h"
#include "vk_spv/geo_vert.h"
#include "vk_spv/pack_comp.h"
#include "vk_spv/tex_frag.h"
#include "vk_spv/tex_vert.h"

namespace {

// ---------------------------------------------------------------- entry points loaded through SDL
#define KV_VK_INSTANCE_FNS(X)                                                                                        \
    X(vkDestroyInstance) X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties)                              \
    X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkGetPhysicalDeviceMemoryProperties)                               \
    X(vkGetPhysicalDeviceFormatProperties) X(vkGetPhysicalDeviceSurfaceSupportKHR)                                   \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) X(vkGetPhysicalDeviceSurfaceFormatsKHR)                             \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR) X(vkCreateDevice) X(vkDestroySurfaceKHR) X(vkGetDeviceProcAddr)

// A name added here does two things: it declares a null function pointer through KV_VK_DECLARE and
// becomes a mandatory load in init_context, where a missing entry point ends the start. These come
// from vkGetDeviceProcAddr, so they stay null until a device exists.
#define KV_VK_DEVICE_FNS(X)                                                                                          \
    X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkQueueWaitIdle) X(vkCreateSwapchainKHR)            \
    X(vkDestroySwapchainKHR) X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR) X(vkQueuePresentKHR)                \
    X(vkCreateImageView) X(vkDestroyImageView) X(vkCreateImage) X(vkDestroyImage) X(vkGetImageMemoryRequirements)    \
    X(vkBindImageMemory) X(vkCreateBuffer) X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements) X(vkBindBufferMemory) \
    X(vkAllocateMemory) X(vkFreeMemory) X(vkMapMemory) X(vkUnmapMemory) X(vkCreateCommandPool)                       \
    X(vkDestroyCommandPool) X(vkResetCommandPool) X(vkAllocateCommandBuffers) X(vkFreeCommandBuffers)                \
    X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkResetCommandBuffer) X(vkQueueSubmit) X(vkCreateSemaphore)      \
    X(vkDestroySemaphore) X(vkCreateFence) X(vkDestroyFence) X(vkWaitForFences) X(vkResetFences)                     \
    X(vkCmdPipelineBarrier) X(vkCmdClearColorImage) X(vkCmdClearDepthStencilImage) X(vkCmdCopyBufferToImage)         \
    X(vkCmdCopyImageToBuffer) X(vkCmdBlitImage) X(vkCmdCopyImage) X(vkCreateRenderPass) X(vkDestroyRenderPass)       \
    X(vkCreateFramebuffer) X(vkDestroyFramebuffer) X(vkCreateShaderModule) X(vkDestroyShaderModule)                  \
    X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout) X(vkCreateGraphicsPipelines) X(vkCreateComputePipelines)    \
    X(vkDestroyPipeline) X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreateDescriptorPool)    \
    X(vkDestroyDescriptorPool) X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets) X(vkCreateSampler)              \
    X(vkDestroySampler) X(vkCmdBeginRenderPass) X(vkCmdEndRenderPass) X(vkCmdBindPipeline)                           \
    X(vkCmdBindVertexBuffers) X(vkCmdBindDescriptorSets) X(vkCmdPushConstants) X(vkCmdSetViewport)                   \
    X(vkCmdSetScissor) X(vkCmdSetStencilReference) X(vkCmdDispatch) X(vkCmdDraw) X(vkCmdClearAttachments)

// VK_NO_PROTOTYPES keeps the Vulkan header from declaring the functions, which leaves their names
// free for these pointer variables. Calls elsewhere read like ordinary Vulkan calls but go through
// the pointers, so none may run before its load.
#define KV_VK_DECLARE(name) PFN_##name name = nullptr;
PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
PFN_vkCreateInstance vkCreateInstance = nullptr;
KV_VK_INSTANCE_FNS(KV_VK_DECLARE)
KV_VK_DEVICE_FNS(KV_VK_DECLARE)
#undef KV_VK_DECLARE

// ---------------------------------------------------------------- module state
constexpr int kVramW = 1024, kVramH = 512;
// Capacities in vertices, not bytes. 24576 textured vertices make exactly 8192 triangles, while
// 65536 untextured ones make 21845 triangles with one vertex left over.
constexpr int kGeoVerts = 65536, kTexVerts = 24576;
// kPipeSlots is three pipeline kinds times the stride of 60 used in get_pipeline. kBlitSets is
// tied to the descriptor pool in create_render_targets, whose literal 66 is these 64 sets plus the
// texture and pack sets, so the two must change together.
constexpr int kStagingSlots = 16, kPendingMax = 1024, kBlitSets = 64, kPipeSlots = 180, kUploadRects = 64;
constexpr int kWideSlots = 4, kPerfRing = 256;

// One cached host buffer that stays mapped while it is cached. A null buf marks the entry as
// empty; in_use tells a lent buffer from one that make_staging may hand out again.
struct VkbStagingSlot {
    VkBuffer buf;
    VkDeviceMemory mem;
    uint64_t size;
    void* map;
    int in_use;
};

// Position in VRAM pixels, colour from 0 to 1, and m as 1 or 0 for the mask bit. The shader reads
// r, g, b and m as one four-part attribute at byte 8.
struct VkbGeoVertex {
    float x, y, r, g, b, m;
};
// get_pipeline describes this layout with literal byte offsets, so a field added or moved here
// must be matched there; the assertion catches a change of size but not a reordering.
static_assert(sizeof(VkbGeoVertex) == 24);

// Carries page, clut position, depth and coordinate clamp in every vertex, which lets triangles
// with different textures share one draw call. The value w is 0 when no perspective weights were
// supplied.
struct VkbTexVertex {
    float x, y, u, v, r, g, b, a, page_x, page_y, clut_x, clut_y, depth, raw, cu0, cv0, cu1, cv1, w;
};
static_assert(sizeof(VkbTexVertex) == 76);

// Corners are inclusive, so a single pixel has x1 equal to x2 and its width is x2 - x1 + 1.
struct VkbUploadRect {
    int valid, x1, y1, x2, y2;
};

// Inclusive bounds like those of the upload rectangles. With valid at 0 the rectangle is empty and
// its corners mean nothing, which rect_merge relies on to start afresh.
struct Rect {
    int valid, x1, y1, x2, y2;
};

SDL_Window* s_win = nullptr;
VkInstance s_instance = VK_NULL_HANDLE;
VkSurfaceKHR s_surface = VK_NULL_HANDLE;
VkPhysicalDevice s_phys = VK_NULL_HANDLE;
VkDevice s_dev = VK_NULL_HANDLE;
VkQueue s_queue = VK_NULL_HANDLE;
uint32_t s_qfam = 0;
VkPhysicalDeviceMemoryProperties s_memprops{};
VkCommandPool s_cmd_pool = VK_NULL_HANDLE, s_work_pool = VK_NULL_HANDLE;
// s_work_cb is set just while the work buffer is being recorded, whereas s_work_cb_alloc holds the
// allocated buffer between intervals. A null s_work_cb therefore means that recording has to be
// begun again, not that a buffer is missing.
VkCommandBuffer s_cmd[2]{}, s_work_cb = VK_NULL_HANDLE, s_work_cb_alloc = VK_NULL_HANDLE;
int s_work_pending = 0;
VkSemaphore s_sem_acquire[2]{}, s_sem_render[2]{};
// Two sets of command buffer, semaphores and fence alternate by s_frame_idx, so one frame can be
// recorded while the one before it is still executing.
VkFence s_fence[2]{};
int s_frame_idx = 0;
VkSwapchainKHR s_swapchain = VK_NULL_HANDLE;
VkFormat s_sc_format = VK_FORMAT_UNDEFINED;
VkExtent2D s_sc_extent{};
VkImage s_sc_images[8]{};
uint32_t s_sc_count = 0;
// Nonzero asks for mailbox presentation and zero for immediate; create_swapchain falls back to
// FIFO when the surface does not list the requested mode.
int s_present_mode_req = 1;
// The images are sized from this at start, and viewports, scissors and copies multiply by it
// later, so both uses have to see the same value.
int s_scale = 1;
int s_texfilter = 0;
uint16_t* s_vram = nullptr;
VkImage s_vram_img = VK_NULL_HANDLE;
VkDeviceMemory s_vram_mem = VK_NULL_HANDLE;
// The layout after the last recorded command, not after the last executed one. Between operations
// the VRAM image rests in TRANSFER_SRC, which vk_renderer_present_vram depends on because it blits
// without a transition of its own.
VkImageLayout s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;
VkbStagingSlot s_staging_cache[kStagingSlots]{};
// Staging buffers that recorded commands still read. They go back to the cache in
// vk_gpu_sync_internal, after the queue has gone idle.
VkBuffer s_pending_buf[kPendingMax]{};
VkDeviceMemory s_pending_mem[kPendingMax]{};
int s_pending_n = 0;
int s_ctx_ok = 0, s_ready = 0;
int s_dev_fns_ok = 0;  // every device entry point loaded

// Render targets and pipelines.
VkImageView s_vram_view = VK_NULL_HANDLE;
VkImage s_raw_img = VK_NULL_HANDLE, s_ds_img = VK_NULL_HANDLE, s_scratch_img = VK_NULL_HANDLE, s_up_img = VK_NULL_HANDLE;
VkDeviceMemory s_raw_mem = VK_NULL_HANDLE, s_ds_mem = VK_NULL_HANDLE, s_scratch_mem = VK_NULL_HANDLE,
               s_up_mem = VK_NULL_HANDLE;
VkImageView s_raw_view = VK_NULL_HANDLE, s_ds_view = VK_NULL_HANDLE, s_scratch_view = VK_NULL_HANDLE,
            s_up_view = VK_NULL_HANDLE;
VkImageLayout s_raw_layout = VK_IMAGE_LAYOUT_UNDEFINED, s_scratch_layout = VK_IMAGE_LAYOUT_UNDEFINED,
              s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;
VkFormat s_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
VkRenderPass s_rpass = VK_NULL_HANDLE;
VkFramebuffer s_fbo = VK_NULL_HANDLE;
VkSampler s_samp = VK_NULL_HANDLE;
VkDescriptorSetLayout s_dsl_tex = VK_NULL_HANDLE, s_dsl_blit = VK_NULL_HANDLE, s_dsl_pack = VK_NULL_HANDLE;
VkDescriptorPool s_dpool = VK_NULL_HANDLE;
VkDescriptorSet s_ds_tex = VK_NULL_HANDLE, s_ds_pack = VK_NULL_HANDLE, s_ds_blit_ring[kBlitSets]{};
int s_ds_blit_idx = 0;
VkPipelineLayout s_pl_geo = VK_NULL_HANDLE, s_pl_tex = VK_NULL_HANDLE, s_pl_blit = VK_NULL_HANDLE,
                 s_pl_pack = VK_NULL_HANDLE;
VkShaderModule s_mod_geo_v = VK_NULL_HANDLE, s_mod_geo_f = VK_NULL_HANDLE, s_mod_tex_v = VK_NULL_HANDLE,
               s_mod_tex_f = VK_NULL_HANDLE, s_mod_blit_v = VK_NULL_HANDLE, s_mod_blit_f = VK_NULL_HANDLE;
VkPipeline s_pipe_cache[kPipeSlots]{};
VkPipeline s_pipe_pack = VK_NULL_HANDLE;
VkBuffer s_vbuf = VK_NULL_HANDLE, s_tbuf = VK_NULL_HANDLE;
VkDeviceMemory s_vbuf_mem = VK_NULL_HANDLE, s_tbuf_mem = VK_NULL_HANDLE;
VkbGeoVertex* s_vmap = nullptr;
VkbTexVertex* s_tmap = nullptr;

// Draw state.
int s_semi_en = 0, s_semi_mode = 0, s_mask_set = 0, s_mask_check = 0;
int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
int s_da_x1 = 0, s_da_y1 = 0, s_da_x2 = 1023, s_da_y2 = 511;
// Precise positions and perspective weights belong to one triangle. The triangle functions clear
// both flags after drawing, so a later triangle without such data falls back to its integer
// corners.
int s_pc_valid = 0, s_pq_valid = 0;
float s_pc_x[3]{}, s_pc_y[3]{}, s_pq[3]{};

// Batches.
int s_vbase = 0, s_vcount = 0;
// State shared by the queued geometry batch. Semi is -1 for opaque and 0 to 3 for a blend mode; -2
// matches neither, so it cannot be taken for real state before the first batch.
int s_geo_semi = -2, s_geo_mask = 0, s_geo_check = 0;
Rect s_geo_bbox{};
// Set by vkb_draw_flat_rect to keep one flush from being repeated on the wide surface, and cleared
// again by that flush.
int s_geo_mirror_suppress = 0;
int s_tbase = 0, s_tcount = 0;
int s_tb_semi = -2, s_tb_mask = 0, s_tb_check = 0, s_tb_filter = 0, s_tb_twin[4]{};

// Wide surfaces.
VkImage s_wide_img[kWideSlots]{}, s_wide_ds_img[kWideSlots]{};
VkDeviceMemory s_wide_mem[kWideSlots]{}, s_wide_ds_mem[kWideSlots]{};
VkImageView s_wide_view[kWideSlots]{}, s_wide_ds_view[kWideSlots]{};
VkFramebuffer s_wide_fb[kWideSlots]{};
VkImageLayout s_wide_layout[kWideSlots]{};
// The VRAM column each wide surface stands for, or -1 while its slot is empty.
// vkb_wide_set_target, the presenter and the wide readback find a surface by this number.
int s_wide_base[kWideSlots] = {-1, -1, -1, -1};
// s_wide_w is the unscaled width of a wide surface, with 0 meaning the feature is off.
// s_wide_offset is the margin left of the central picture, and s_wide_cur the slot that receives
// mirrored draws, or -1 for none.
int s_wide_w = 0, s_wide_offset = 0, s_wide_cur = -1, s_wide_cur_base = 0;

// Transfers.
VkbUploadRect s_up_rects[kUploadRects]{};
int s_up_nrects = 0;
// The area of the scaled image that is newer than the 16-bit mirror. Textures read the mirror, so
// gpu_textured_triangle tests its page and clut row against this rectangle first.
Rect s_pack_dirty{};
// Nonzero while the GPU may hold pixels that s_vram lacks. It saves readback from copying the
// whole of VRAM when nothing has changed.
int s_gpu_dirty = 0;
int s_depth24_skip_up = 0;
Rect s_d24_skipped{};  // bounds of CPU writes not uploaded while the display was 24-bit

// Presenter.
uint32_t s_present_idx = 0;
VkBuffer s_osd_buf = VK_NULL_HANDLE;
VkDeviceMemory s_osd_mem = VK_NULL_HANDLE;
void* s_osd_map = nullptr;
// Bytes in the overlay buffer. It is replaced when a frame needs more and kept when a frame needs
// less.
uint64_t s_osd_cap = 0;
VkImage s_cpres_img = VK_NULL_HANDLE;
VkDeviceMemory s_cpres_imem = VK_NULL_HANDLE;
VkImageLayout s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
VkBuffer s_cpres_buf = VK_NULL_HANDLE;
VkDeviceMemory s_cpres_mem = VK_NULL_HANDLE;
void* s_cpres_map = nullptr;
int s_cpres_w = 0, s_cpres_h = 0;
VkbFrameStats s_perf_cur{};
TraceRing<VkbFrameStats, kPerfRing, uint32_t> s_perf_ring;  // presented frames

// Diagnostics for tests.
int s_dbg_pipe_creations = 0, s_dbg_fail_pipes = 0, s_dbg_skipped = 0, s_dbg_readbacks = 0;

// A zeroed Vulkan create-info record with its type set.
template <typename T>
T vk_struct(VkStructureType type) {
    T v{};
    v.sType = type;
    return v;
}

void vk_say(const char* text) { std::fprintf(stderr, "kestrovan: vulkan: %s\n", text); }

// An offset passed to the shaders as their first push constant: half an output pixel measured in
// VRAM pixels, less 1/64. At scale 1 it is 0.5 - 0.015625 = 0.484375, and at scale 4 it is 0.125 -
// 0.015625 = 0.109375.
float bias() { return 0.5f / static_cast<float>(s_scale) - 0.015625f; }

// Grows the rectangle to the bounding box of both, so it can take in pixels that neither covered.
// Merging 0..9 with 100..109 on one row gives 0..109.
void rect_merge(Rect& r, int x1, int y1, int x2, int y2) {
    if (!r.valid) {
        r = {1, x1, y1, x2, y2};
        return;
    }
    r.x1 = std::min(r.x1, x1);
    r.y1 = std::min(r.y1, y1);
    r.x2 = std::max(r.x2, x2);
    r.y2 = std::max(r.y2, y2);
}

// Clip to the drawing area (and VRAM) and merge into the pack-dirty rectangle.
void dirty_merge_clipped(int x1, int y1, int x2, int y2) {
    // The drawing area uses inclusive corners as well. With an area of 0..319, a shape spanning
    // 300..400 marks columns 300..319, and a shape wholly outside leaves x2 below x1 and marks
    // nothing.
    x1 = std::max({x1, s_da_x1, 0});
    y1 = std::max({y1, s_da_y1, 0});
    x2 = std::min({x2, s_da_x2, kVramW - 1});
    y2 = std::min({y2, s_da_y2, kVramH - 1});
    if (x2 >= x1 && y2 >= y1) rect_merge(s_pack_dirty, x1, y1, x2, y2);
}

// ---------------------------------------------------------------- memory, images, buffers
int find_memory(uint32_t allowed, VkMemoryPropertyFlags want) {
    // Takes the first type that the resource allows and that has all the wanted properties;
    // further properties on the type do no harm. Vulkan orders its memory types so that the first
    // match is the preferred one.
    for (uint32_t i = 0; i < s_memprops.memoryTypeCount; i++)
        if ((allowed & (1u << i)) && (s_memprops.memoryTypes[i].propertyFlags & want) == want) return static_cast<int>(i);
    return -1;
}

// Makes a single-level 2D image in device-local memory, plus a view if one is asked for. A failure
// part-way leaves the handles made so far in the caller's variables, so the caller has to release
// them, as undo in wide_surf_for and vk_renderer_shutdown do.
int make_image(VkFormat format, int width, int height, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* image, VkDeviceMemory* memory, VkImageView* view) {
    VkImageCreateInfo ci = vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(s_dev, &ci, nullptr, image) != VK_SUCCESS) {
        *image = VK_NULL_HANDLE;
        vk_say("image create failed");
        return 0;
    }
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(s_dev, *image, &req);
    const int type = find_memory(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkMemoryAllocateInfo ai = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = static_cast<uint32_t>(type);
    // The test for a negative type must come first: it stops the allocation from being tried with
    // an index that is just -1 cast to unsigned.
    if (type < 0 || vkAllocateMemory(s_dev, &ai, nullptr, memory) != VK_SUCCESS) {
        *memory = VK_NULL_HANDLE;
        vk_say("image memory alloc failed");
        return 0;
    }
    vkBindImageMemory(s_dev, *image, *memory, 0);
    // The CPU presenter passes no view, since its image is used for copies and blits and is not
    // bound to a shader or framebuffer.
    if (!view) return 1;
    VkImageViewCreateInfo vi = vk_struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    vi.image = *image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {aspect, 0, 1, 0, 1};
    if (vkCreateImageView(s_dev, &vi, nullptr, view) != VK_SUCCESS) {
        *view = VK_NULL_HANDLE;
        vk_say("image view failed");
        return 0;
    }
    return 1;
}

// A host-visible coherent buffer, bound and mapped whole; 0 with everything undone on failure.
int make_host_buffer(uint64_t size, VkBufferUsageFlags usage, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped,
                     int* failed_step) {
    *buffer = VK_NULL_HANDLE;
    *memory = VK_NULL_HANDLE;
    *mapped = nullptr;
    VkBufferCreateInfo bi = vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bi.size = size;
    bi.usage = usage;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    *failed_step = 0;
    if (vkCreateBuffer(s_dev, &bi, nullptr, buffer) != VK_SUCCESS) {
        *buffer = VK_NULL_HANDLE;
        return 0;
    }
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(s_dev, *buffer, &req);
    // Coherent memory is required because the mapped pointers are written and read with no flush
    // or invalidate calls anywhere.
    const int type =
        find_memory(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo ai = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = static_cast<uint32_t>(type);
    *failed_step = 1;
    // The steps run left to right and stop at the first failure. failed_step was set to 1 just
    // before, so the caller can tell a memory failure from a failed buffer creation, which leaves
    // it at 0.
    if (type < 0 || vkAllocateMemory(s_dev, &ai, nullptr, memory) != VK_SUCCESS ||
        vkBindBufferMemory(s_dev, *buffer, *memory, 0) != VK_SUCCESS ||
        vkMapMemory(s_dev, *memory, 0, VK_WHOLE_SIZE, 0, mapped) != VK_SUCCESS) {
        // Freeing the memory also ends a mapping, so no separate unmap is needed on this path.
        if (*memory) vkFreeMemory(s_dev, *memory, nullptr);
        vkDestroyBuffer(s_dev, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        *memory = VK_NULL_HANDLE;
        *mapped = nullptr;
        return 0;
    }
    return 1;
}

int create_buffer_mapped(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
    int step = 0;
    if (make_host_buffer(size, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, buffer, memory, mapped, &step)) return 1;
    vk_say(step == 0 ? "vertex buffer failed" : "vertex buffer memory failed");
    return 0;
}

// Expects memory that is still mapped, as make_host_buffer leaves it. The handles are taken by
// reference and nulled, so a second call does nothing; the caller's own mapped pointer is not
// touched and has to be cleared separately.
void free_host_buffer(VkBuffer& buffer, VkDeviceMemory& memory) {
    if (memory) {
        vkUnmapMemory(s_dev, memory);
        vkFreeMemory(s_dev, memory, nullptr);
    }
    if (buffer) vkDestroyBuffer(s_dev, buffer, nullptr);
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
}

// The view goes before its image and the image before its memory, because each depends on the
// next. Null handles are skipped, which lets this clean up after a make_image that stopped
// half-way.
void destroy_image(VkImage& image, VkDeviceMemory& memory, VkImageView* view) {
    if (view && *view) vkDestroyImageView(s_dev, *view, nullptr);
    if (view) *view = VK_NULL_HANDLE;
    if (image) vkDestroyImage(s_dev, image, nullptr);
    if (memory) vkFreeMemory(s_dev, memory, nullptr);
    image = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
}

// ---------------------------------------------------------------- staging cache
int staging_slot_of(VkBuffer buffer) {
    // The check on the buffer itself matters: empty slots hold a null buf, so a null argument
    // would otherwise match the first of them.
    for (int i = 0; i < kStagingSlots; i++)
        if (buffer && s_staging_cache[i].buf == buffer) return i;
    return -1;
}

// Hands out a mapped transfer buffer of at least the requested size. It prefers the smallest free
// cached one and allocates when none fits; the caller must give it back through staging_release,
// or through staging_defer if recorded commands use it.
int make_staging(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
    int best = -1;
    for (int i = 0; i < kStagingSlots; i++) {
        const VkbStagingSlot& s = s_staging_cache[i];
        // Best fit keeps large buffers for large requests. With free buffers of 4 KB and 16 KB, a
        // request for 3 KB takes the 4 KB one, and a request for 20 KB leads to a new allocation.
        if (!s.buf || s.in_use || s.size < size) continue;
        if (best < 0 || s.size < s_staging_cache[best].size) best = i;
    }
    if (best >= 0) {
        VkbStagingSlot& s = s_staging_cache[best];
        s.in_use = 1;
        *buffer = s.buf;
        *memory = s.mem;
        *mapped = s.map;
        return 1;
    }
    int step = 0;
    if (!make_host_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, buffer, memory,
                          mapped, &step))
        return 0;
    s_perf_cur.alloc++;
    s_perf_cur.alloc_kb += static_cast<uint32_t>(size >> 10);
    // The new buffer enters the first empty slot, already marked as lent. With the sixteen slots
    // taken it stays outside the cache, and staging_release will then free it instead of keeping
    // it.
    for (VkbStagingSlot& s : s_staging_cache)
        if (!s.buf) {
            s = {*buffer, *memory, size, *mapped, 1};
            break;
        }
    return 1;
}

// Returns a cached buffer to the cache without freeing it and destroys an uncached one. The GPU
// must be done with the buffer, because the next make_staging may overwrite it at once.
void staging_release(VkBuffer buffer, VkDeviceMemory memory) {
    const int slot = staging_slot_of(buffer);
    if (slot >= 0) {
        s_staging_cache[slot].in_use = 0;
        return;
    }
    free_host_buffer(buffer, memory);
}

// Unlike staging_release, this empties the cache slot as well and frees the buffer, which makes it
// the form used at shutdown.
void staging_destroy(VkBuffer buffer, VkDeviceMemory memory) {
    const int slot = staging_slot_of(buffer);
    if (slot >= 0) s_staging_cache[slot] = {};
    free_host_buffer(buffer, memory);
}

void vk_gpu_sync_internal();

// A staging buffer still read by recorded work: given back at the next synchronisation point.
void staging_defer(VkBuffer buffer, VkDeviceMemory memory) {
    // A full list forces a synchronisation, which empties it. That also submits the work buffer,
    // so a caller holding a command buffer must fetch it again with work_cb afterwards, as
    // flush_cpu_upload does.
    if (s_pending_n >= kPendingMax) vk_gpu_sync_internal();
    s_pending_buf[s_pending_n] = buffer;
    s_pending_mem[s_pending_n] = memory;
    s_pending_n++;
}

// ---------------------------------------------------------------- layouts, work buffer, sync
void layout_stage_access(VkImageLayout layout, VkPipelineStageFlags* stage, VkAccessFlags* access) {
    // Gives the stage and access that go with a colour image in this layout, used for either side
    // of a barrier. Depth-stencil layouts are not covered; that image gets its barriers spelled
    // out by hand.
    switch (layout) {
    // The general layout is what the pack compute pass uses for writing the 16-bit mirror, hence
    // the shader write access.
    case VK_IMAGE_LAYOUT_GENERAL:
        *stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        *access = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        break;
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        *stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        *access = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        break;
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
        *stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        *access = VK_ACCESS_SHADER_READ_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        *stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        *access = VK_ACCESS_TRANSFER_READ_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        *stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        *access = VK_ACCESS_TRANSFER_WRITE_BIT;
        break;
    // Covers the undefined layout of a new image: there is nothing earlier to wait for and no data
    // to keep.
    default:
        *stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
        *access = 0;
        break;
    }
}

// Covers the single mip level and layer that the images here have. Queue families are ignored
// because all work runs on one queue and ownership does not change.
void barrier(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
             VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
             VkPipelineStageFlags dst_stage) {
    VkImageMemoryBarrier b = vk_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    b.srcAccessMask = src_access;
    b.dstAccessMask = dst_access;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {aspect, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Changes a colour image's layout and updates the tracked value as the command is recorded, so the
// order of recording must be the order of execution. A request for the present layout records
// nothing, which means it does not order two uses in the same layout; begin_pass adds that barrier
// itself.
void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* tracked, VkImageLayout to) {
    if (*tracked == to) return;
    VkPipelineStageFlags s0, s1;
    VkAccessFlags a0, a1;
    layout_stage_access(*tracked, &s0, &a0);
    layout_stage_access(to, &s1, &a1);
    barrier(cb, image, VK_IMAGE_ASPECT_COLOR_BIT, *tracked, to, a0, a1, s0, s1);
    *tracked = to;
}

// Returns the shared work buffer and starts recording if it is not open. It returns null when
// allocation fails, which callers must check. The handle goes stale as soon as
// vk_gpu_sync_internal submits it, so fetch it again after a call that may synchronise.
VkCommandBuffer work_cb() {
    s_perf_cur.oneshot++;
    if (!s_work_cb) {
        // One buffer serves every interval: the pool reset at each synchronisation point recycles it.
        if (!s_work_cb_alloc) {
            VkCommandBufferAllocateInfo ai = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
            ai.commandPool = s_work_pool;
            ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
            ai.commandBufferCount = 1;
            if (vkAllocateCommandBuffers(s_dev, &ai, &s_work_cb_alloc) != VK_SUCCESS) {
                s_work_cb_alloc = VK_NULL_HANDLE;
                return VK_NULL_HANDLE;
            }
        }
        VkCommandBufferBeginInfo bi = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(s_work_cb_alloc, &bi);
        s_work_cb = s_work_cb_alloc;
    }
    s_work_pending = 1;
    return s_work_cb;
}

// Splitting the product this way keeps the fraction: at a counter frequency of 10,000,000, a
// difference of 25,000 ticks gives 2500 microseconds.
uint32_t micros_since(uint64_t start) {
    const uint64_t d = SDL_GetPerformanceCounter() - start;
    return static_cast<uint32_t>(d * 1000000ull / SDL_GetPerformanceFrequency());
}

// The one place where work-buffer commands reach the GPU. It submits the buffer, waits for the
// queue to go idle, and then recycles what the work used: the command pool, staging buffers, blit
// descriptor sets and vertex space. Queued but unrecorded vertices survive, because they are moved
// and not drawn here.
void vk_gpu_sync_internal() {
    s_perf_cur.sync++;
    if (s_work_cb) {
        vkEndCommandBuffer(s_work_cb);
        VkSubmitInfo si = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
        si.commandBufferCount = 1;
        si.pCommandBuffers = &s_work_cb;
        vkQueueSubmit(s_queue, 1, &si, VK_NULL_HANDLE);
        s_perf_cur.submit++;
        s_work_cb = VK_NULL_HANDLE;
    }
    // The wait is skipped when nothing was recorded since the last one, so repeated calls cost
    // little.
    if (s_work_pending) {
        const uint64_t t0 = SDL_GetPerformanceCounter();
        vkQueueWaitIdle(s_queue);
        s_perf_cur.wait_us += micros_since(t0);
        // The work pool was made without the flag for resetting single buffers, so resetting the
        // whole pool is what lets work_cb begin the same buffer again. It has to follow the wait,
        // since a buffer in execution may not be reset.
        vkResetCommandPool(s_dev, s_work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
        s_work_pending = 0;
    }
    for (int i = 0; i < s_pending_n; i++) staging_release(s_pending_buf[i], s_pending_mem[i]);
    s_pending_n = 0;
    // With the queue idle no descriptor set is in use, so the blit ring may be rewritten from its
    // first entry.
    s_ds_blit_idx = 0;
    // Recorded draws have finished, so the space below the base is free and the queued vertices
    // slide to the front. With base 600 and 30 queued, entries 600..629 become 0..29. The ranges
    // may overlap, hence memmove.
    if (s_vmap && s_vbase) {
        std::memmove(s_vmap, s_vmap + s_vbase, sizeof(VkbGeoVertex) * static_cast<size_t>(s_vcount));
        s_vbase = 0;
    }
    if (s_tmap && s_tbase) {
        std::memmove(s_tmap, s_tmap + s_tbase, sizeof(VkbTexVertex) * static_cast<size_t>(s_tcount));
        s_tbase = 0;
    }
}

// ---------------------------------------------------------------- device and swapchain
int pick_device() {
    uint32_t n = 0;
    vkEnumeratePhysicalDevices(s_instance, &n, nullptr);
    if (n == 0) {
        vk_say("no Vulkan physical devices");
        return 0;
    }
    VkPhysicalDevice devs[8];
    // Looks at no more than eight devices, and below at sixteen queue families per device, to fit
    // the fixed arrays.
    n = std::min<uint32_t>(n, 8);
    vkEnumeratePhysicalDevices(s_instance, &n, devs);
    int best = -1, best_score = 0;
    uint32_t best_fam = 0;
    VkPhysicalDeviceProperties best_props{};
    for (uint32_t d = 0; d < n; d++) {
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(devs[d], &props);
        uint32_t nf = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(devs[d], &nf, nullptr);
        VkQueueFamilyProperties fams[16];
        nf = std::min<uint32_t>(nf, 16);
        vkGetPhysicalDeviceQueueFamilyProperties(devs[d], &nf, fams);
        for (uint32_t f = 0; f < nf; f++) {
            VkBool32 present = VK_FALSE;
            vkGetPhysicalDeviceSurfaceSupportKHR(devs[d], f, s_surface, &present);
            if (!(fams[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) || !present) continue;
            // A discrete GPU scores 2 and another type 1. The comparison is strict, so among equal
            // devices the first one listed wins.
            const int score = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
            if (score > best_score) {
                best = static_cast<int>(d);
                best_score = score;
                best_fam = f;
                best_props = props;
            }
            // The first family that can both draw and present is enough for a device, since a
            // single queue does everything here.
            break;
        }
    }
    if (best < 0) {
        vk_say("no graphics+present queue family");
        return 0;
    }
    s_phys = devs[best];
    s_qfam = best_fam;
    vkGetPhysicalDeviceMemoryProperties(s_phys, &s_memprops);
    std::fprintf(stderr, "kestrovan: vulkan: device = %s\n", best_props.deviceName);
    return 1;
}

// Builds the swapchain from the surface's current properties and s_present_mode_req. It runs at
// start and again from acquire_present when the old swapchain no longer matches the window; a
// failure leaves s_swapchain null, which the presenters check before acquiring.
int create_swapchain() {
    VkSurfaceCapabilitiesKHR caps;
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, s_surface, &caps);
    uint32_t nfmt = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, s_surface, &nfmt, nullptr);
    VkSurfaceFormatKHR fmts[16];
    nfmt = std::min<uint32_t>(nfmt, 16);
    vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, s_surface, &nfmt, fmts);
    if (nfmt == 0) {
        vk_say("vkCreateSwapchainKHR failed");
        return 0;
    }
    // Prefers BGRA with the sRGB colour space and otherwise takes the first format offered.
    // draw_overlays depends on the choice, because it draws nothing on a format that is not BGRA.
    VkSurfaceFormatKHR chosen = fmts[0];
    for (uint32_t i = 0; i < nfmt; i++)
        if (fmts[i].format == VK_FORMAT_B8G8R8A8_UNORM && fmts[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
            chosen = fmts[i];
            break;
        }
    s_sc_format = chosen.format;
    VkExtent2D extent = caps.currentExtent;
    // This width is Vulkan's way of saying that the surface takes its size from the swapchain, so
    // the window's pixel size is used, with at least one pixel each way.
    if (extent.width == 0xFFFFFFFFu) {
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(s_win, &w, &h);
        extent = {static_cast<uint32_t>(std::max(w, 1)), static_cast<uint32_t>(std::max(h, 1))};
    }
    // One image above the minimum, held to the maximum. A maximum of 0 means no limit, so it must
    // not be used as a bound: minimum 2 and maximum 0 gives 3, while minimum 2 and maximum 2 gives
    // 2.
    uint32_t count = caps.minImageCount + 1;
    if (caps.maxImageCount && caps.maxImageCount < count) count = caps.maxImageCount;
    uint32_t nmodes = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &nmodes, nullptr);
    VkPresentModeKHR modes[8];
    nmodes = std::min<uint32_t>(nmodes, 8);
    vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &nmodes, modes);
    const VkPresentModeKHR want = s_present_mode_req ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
    // FIFO is the mode that Vulkan requires of every surface, so it needs no lookup.
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    for (uint32_t i = 0; i < nmodes; i++)
        if (modes[i] == want) mode = want;
    VkSwapchainCreateInfoKHR ci = vk_struct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    ci.surface = s_surface;
    ci.minImageCount = count;
    ci.imageFormat = chosen.format;
    ci.imageColorSpace = chosen.colorSpace;
    ci.imageExtent = extent;
    ci.imageArrayLayers = 1;
    // Transfer use is essential, because frames are cleared, blitted and overlaid by transfer
    // commands and no render pass draws into these images.
    ci.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    ci.presentMode = mode;
    ci.clipped = VK_TRUE;
    if (vkCreateSwapchainKHR(s_dev, &ci, nullptr, &s_swapchain) != VK_SUCCESS) {
        s_swapchain = VK_NULL_HANDLE;
        vk_say("vkCreateSwapchainKHR failed");
        return 0;
    }
    s_sc_extent = extent;
    s_sc_count = 0;
    vkGetSwapchainImagesKHR(s_dev, s_swapchain, &s_sc_count, nullptr);
    s_sc_count = std::min<uint32_t>(s_sc_count, 8);
    vkGetSwapchainImagesKHR(s_dev, s_swapchain, &s_sc_count, s_sc_images);
    return 1;
}

int create_render_targets();
void up_add(int x1, int y1, int x2, int y2);
void flush_cpu_upload();
void flush_tex_batch();
void flush_geometry();
void wide_free_all();
void cpres_cache_free();

}  // namespace

namespace {

// Sets up everything in dependency order: loader, instance, surface, device, pools, swapchain,
// frame objects, VRAM image and finally the render targets. It returns 0 at the first failure and
// leaves what was already made; vk_renderer_init_context then calls the shutdown to remove it.
int init_context(SDL_Window* window) {
    s_win = window;
    if (!SDL_Vulkan_LoadLibrary(nullptr)) {
        vk_say("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
        return 0;
    }
    vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
    if (!vkGetInstanceProcAddr) {
        vk_say("no vkGetInstanceProcAddr from SDL");
        return 0;
    }
    const char* global[] = {"vkCreateInstance", "vkEnumerateInstanceExtensionProperties",
                            "vkEnumerateInstanceLayerProperties"};
    // These functions need no instance. The loop checks that they exist, and of the three just
    // vkCreateInstance is kept.
    for (const char* name : global)
        if (!vkGetInstanceProcAddr(VK_NULL_HANDLE, name)) {
            std::fprintf(stderr, "kestrovan: vulkan: missing %s\n", name);
            return 0;
        }
    vkCreateInstance = reinterpret_cast<PFN_vkCreateInstance>(vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance"));
    Uint32 next = 0;
    const char* const* sdl_ext = SDL_Vulkan_GetInstanceExtensions(&next);
    if (!sdl_ext) {
        vk_say("SDL_Vulkan_GetInstanceExtensions failed");
        return 0;
    }
    const char* exts[16];
    const uint32_t n_ext = std::min<uint32_t>(next, 16);
    for (uint32_t i = 0; i < n_ext; i++) exts[i] = sdl_ext[i];
    VkApplicationInfo app = vk_struct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "kestrovan";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo ici = vk_struct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = n_ext;
    ici.ppEnabledExtensionNames = exts;
    if (vkCreateInstance(&ici, nullptr, &s_instance) != VK_SUCCESS) {
        s_instance = VK_NULL_HANDLE;
        vk_say("vkCreateInstance failed");
        return 0;
    }
// Loads one entry point through `get` for `owner`; a missing one ends the start with its name.
#define KV_VK_LOAD(get, owner, name)                                                                               \
    name = reinterpret_cast<PFN_##name>(get(owner, #name));                                                        \
    if (!name) {                                                                                                   \
        vk_say("missing " #name);                                                                                  \
        return 0;                                                                                                  \
    }
// Instance functions are looked up with the new instance. The surface and device steps below use
// them, so this comes straight after vkCreateInstance.
#define KV_VK_LOAD_I(name) KV_VK_LOAD(vkGetInstanceProcAddr, s_instance, name)
    KV_VK_INSTANCE_FNS(KV_VK_LOAD_I)
#undef KV_VK_LOAD_I
    if (!SDL_Vulkan_CreateSurface(window, s_instance, nullptr, &s_surface)) {
        s_surface = VK_NULL_HANDLE;
        vk_say("SDL_Vulkan_CreateSurface failed");
        return 0;
    }
    // Comes after the surface, because each queue family is tested for presenting to it.
    if (!pick_device()) return 0;
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    qci.queueFamilyIndex = s_qfam;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    const char* dev_ext[] = {"VK_KHR_swapchain"};
    VkDeviceCreateInfo dci = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = 1;
    dci.ppEnabledExtensionNames = dev_ext;
    if (vkCreateDevice(s_phys, &dci, nullptr, &s_dev) != VK_SUCCESS) {
        s_dev = VK_NULL_HANDLE;
        vk_say("vkCreateDevice failed");
        return 0;
    }
#define KV_VK_LOAD_D(name) KV_VK_LOAD(vkGetDeviceProcAddr, s_dev, name)
    KV_VK_DEVICE_FNS(KV_VK_LOAD_D)
#undef KV_VK_LOAD_D
#undef KV_VK_LOAD
    s_dev_fns_ok = 1;
    vkGetDeviceQueue(s_dev, s_qfam, 0, &s_queue);
    // Frame command buffers are reset one at a time in acquire_present, which needs the reset flag
    // on this pool. The work pool below goes without it and is reset as a whole.
    VkCommandPoolCreateInfo pci = vk_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = s_qfam;
    if (vkCreateCommandPool(s_dev, &pci, nullptr, &s_cmd_pool) != VK_SUCCESS) {
        vk_say("vkCreateCommandPool failed");
        return 0;
    }
    pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    if (vkCreateCommandPool(s_dev, &pci, nullptr, &s_work_pool) != VK_SUCCESS) {
        vk_say("vkCreateCommandPool(work) failed");
        return 0;
    }
    if (!create_swapchain()) return 0;
    VkCommandBufferAllocateInfo cai = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    cai.commandPool = s_cmd_pool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cai.commandBufferCount = 2;
    if (vkAllocateCommandBuffers(s_dev, &cai, s_cmd) != VK_SUCCESS) {
        vk_say("vkAllocateCommandBuffers failed");
        return 0;
    }
    VkSemaphoreCreateInfo sci = vk_struct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    VkFenceCreateInfo fci = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    // The fences start signalled because acquire_present waits on its slot's fence first; an
    // unsignalled one would block the first frame forever, with nothing submitted to signal it.
    fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    for (int i = 0; i < 2; i++)
        if (vkCreateSemaphore(s_dev, &sci, nullptr, &s_sem_acquire[i]) != VK_SUCCESS ||
            vkCreateSemaphore(s_dev, &sci, nullptr, &s_sem_render[i]) != VK_SUCCESS ||
            vkCreateFence(s_dev, &fci, nullptr, &s_fence[i]) != VK_SUCCESS) {
            vk_say("sync object creation failed");
            return 0;
        }
    VkImageCreateInfo ci = vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = VK_FORMAT_R8G8B8A8_UNORM;
    // At scale 2 the image is 2048 by 1024. Its usages cover the roles it switches between: render
    // target, sampled source for the pack pass, and source and destination of transfers.
    ci.extent = {static_cast<uint32_t>(kVramW * s_scale), static_cast<uint32_t>(kVramH * s_scale), 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(s_dev, &ci, nullptr, &s_vram_img) != VK_SUCCESS) {
        s_vram_img = VK_NULL_HANDLE;
        vk_say("vram image create failed");
        return 0;
    }
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(s_dev, s_vram_img, &req);
    const int type = find_memory(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type < 0) {
        vk_say("no device-local memory");
        return 0;
    }
    VkMemoryAllocateInfo mai = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = static_cast<uint32_t>(type);
    if (vkAllocateMemory(s_dev, &mai, nullptr, &s_vram_mem) != VK_SUCCESS) {
        s_vram_mem = VK_NULL_HANDLE;
        vk_say("vram memory alloc failed");
        return 0;
    }
    vkBindImageMemory(s_dev, s_vram_img, s_vram_mem, 0);
    // The clear is just recorded here. create_render_targets adds its own clears to the same
    // buffer and then submits them together.
    VkCommandBuffer cb = work_cb();
    if (!cb) {
        vk_say("work command buffer allocation failed");
        return 0;
    }
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    if (!create_render_targets()) return 0;
    // Set last, so the entry points that test it do nothing until the whole setup has worked.
    s_ctx_ok = 1;
    vk_say("instance/device/swapchain/VRAM + raw mirror/pipelines ready");
    return 1;
}

}  // namespace

// A failed start leaves nothing behind: what was made is destroyed before the software fallback.
int vk_renderer_init_context(SDL_Window* window) {
    if (init_context(window)) return 1;
    vk_renderer_shutdown();
    return 0;
}

namespace {

// ---------------------------------------------------------------- render targets and pipelines
VkShaderModule make_module(const uint32_t* code, size_t bytes) {
    VkShaderModuleCreateInfo ci = vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    ci.codeSize = bytes;
    ci.pCode = code;
    VkShaderModule m = VK_NULL_HANDLE;
    if (vkCreateShaderModule(s_dev, &ci, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
    return m;
}

// The name serves solely as the message printed on failure, when the output handle is nulled so
// that the shutdown skips it.
int make_set_layout(const VkDescriptorSetLayoutBinding* bindings, uint32_t n, VkDescriptorSetLayout* out,
                    const char* name) {
    VkDescriptorSetLayoutCreateInfo ci = vk_struct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    ci.bindingCount = n;
    ci.pBindings = bindings;
    if (vkCreateDescriptorSetLayout(s_dev, &ci, nullptr, out) == VK_SUCCESS) return 1;
    *out = VK_NULL_HANDLE;
    vk_say(name);
    return 0;
}

// Each layout has one push-constant range starting at byte 0 and at most one descriptor set. The
// untextured layout passes a null set and gets none.
int make_pipeline_layout(VkDescriptorSetLayout set, uint32_t push_bytes, VkShaderStageFlags stages,
                         VkPipelineLayout* out, const char* name) {
    VkPushConstantRange range{stages, 0, push_bytes};
    VkPipelineLayoutCreateInfo ci = vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    ci.setLayoutCount = set ? 1u : 0u;
    ci.pSetLayouts = set ? &set : nullptr;
    ci.pushConstantRangeCount = 1;
    ci.pPushConstantRanges = &range;
    if (vkCreatePipelineLayout(s_dev, &ci, nullptr, out) == VK_SUCCESS) return 1;
    *out = VK_NULL_HANDLE;
    vk_say(name);
    return 0;
}

// Points one binding at an image view; storage images take no sampler. A set may not be rewritten
// while submitted or recorded commands still use it, which is why the blit sets are rotated.
void write_image_set(VkDescriptorSet set, uint32_t binding, VkDescriptorType type, VkImageView view,
                     VkImageLayout layout) {
    VkDescriptorImageInfo ii{type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE ? VK_NULL_HANDLE : s_samp, view, layout};
    VkWriteDescriptorSet w = vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    w.dstSet = set;
    w.dstBinding = binding;
    w.descriptorCount = 1;
    w.descriptorType = type;
    w.pImageInfo = &ii;
    vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
}

VkDescriptorSet take_blit_set(VkImageView view) {
    // Each blit takes a fresh set, so the sixty-fifth since the last synchronisation finds the
    // ring used up and has to wait for the GPU. That may submit the work buffer, so the caller has
    // to call work_cb again after this returns.
    if (s_ds_blit_idx > kBlitSets - 1) vk_gpu_sync_internal();
    VkDescriptorSet set = s_ds_blit_ring[s_ds_blit_idx++];
    write_image_set(set, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    return set;
}

// Makes the views, images, render pass, descriptors, shaders, pack pipeline and vertex buffers. It
// then submits the initial clears and uploads the whole of VRAM. Graphics pipelines are not made
// here; get_pipeline builds them on first use.
int create_render_targets() {
    VkImageViewCreateInfo vi = vk_struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    vi.image = s_vram_img;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = VK_FORMAT_R8G8B8A8_UNORM;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (vkCreateImageView(s_dev, &vi, nullptr, &s_vram_view) != VK_SUCCESS) {
        s_vram_view = VK_NULL_HANDLE;
        vk_say("vram image view failed");
        return 0;
    }
    const int sw = kVramW * s_scale, sh = kVramH * s_scale;
    // The 16-bit mirror stays 1024 by 512 at any scale. Textures are sampled from it and readback
    // copies it straight into s_vram, so its texels must match the CPU words one for one.
    if (!make_image(VK_FORMAT_R16_UINT, kVramW, kVramH,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_STORAGE_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_raw_img, &s_raw_mem, &s_raw_view))
        return 0;
    s_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
    // Takes the first of the two formats that can serve as a depth-stencil attachment. Just the
    // stencil part matters: it holds one mask bit per scaled pixel.
    for (VkFormat f : {VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT}) {
        VkFormatProperties fp;
        vkGetPhysicalDeviceFormatProperties(s_phys, f, &fp);
        if (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) {
            s_ds_format = f;
            break;
        }
    }
    if (!make_image(s_ds_format, sw, sh, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                    VK_IMAGE_ASPECT_STENCIL_BIT, &s_ds_img, &s_ds_mem, &s_ds_view))
        return 0;
    // The scratch image has the scaled size, because vkb_copy_rect moves already scaled pixels
    // through it. The upload image after it stays unscaled, because it receives CPU pixels.
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, sw, sh, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_scratch_img, &s_scratch_mem, &s_scratch_view))
        return 0;
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, kVramW, kVramH,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT, &s_up_img,
                    &s_up_mem, &s_up_view))
        return 0;
    VkCommandBuffer cb = work_cb();
    if (!cb) return 0;
    const VkImageSubresourceRange colour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    vkCmdClearColorImage(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    const VkImageAspectFlags ds_aspect = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    barrier(cb, s_ds_img, ds_aspect, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    const VkClearDepthStencilValue ds_zero{0.0f, 0};
    const VkImageSubresourceRange ds_range{ds_aspect, 0, 1, 0, 1};
    vkCmdClearDepthStencilImage(cb, s_ds_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &ds_zero, 1, &ds_range);
    barrier(cb, s_ds_img, ds_aspect, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT);

    VkAttachmentDescription att[2]{};
    att[0].format = VK_FORMAT_R8G8B8A8_UNORM;
    att[0].samples = VK_SAMPLE_COUNT_1_BIT;
    // Loading and storing is needed because a batch draws over what earlier passes left in VRAM;
    // clearing or discarding would wipe the picture at each flush.
    att[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att[0].initialLayout = att[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    att[1].format = s_ds_format;
    att[1].samples = VK_SAMPLE_COUNT_1_BIT;
    // Depth is not tested, so its contents may be dropped. The stencil is loaded and stored below,
    // since mask bits have to outlast the pass.
    att[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    // The first and last layouts are equal, so the pass makes no transition of its own. The caller
    // must bring the colour image into the attachment layout with img_to before beginning it.
    att[1].initialLayout = att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    VkAttachmentReference cref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference dref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &cref;
    sub.pDepthStencilAttachment = &dref;
    VkRenderPassCreateInfo rpi = vk_struct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    rpi.attachmentCount = 2;
    rpi.pAttachments = att;
    rpi.subpassCount = 1;
    rpi.pSubpasses = &sub;
    if (vkCreateRenderPass(s_dev, &rpi, nullptr, &s_rpass) != VK_SUCCESS) {
        s_rpass = VK_NULL_HANDLE;
        vk_say("render pass failed");
        return 0;
    }
    VkImageView fb_views[2] = {s_vram_view, s_ds_view};
    VkFramebufferCreateInfo fci = vk_struct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fci.renderPass = s_rpass;
    fci.attachmentCount = 2;
    fci.pAttachments = fb_views;
    fci.width = static_cast<uint32_t>(sw);
    fci.height = static_cast<uint32_t>(sh);
    fci.layers = 1;
    if (vkCreateFramebuffer(s_dev, &fci, nullptr, &s_fbo) != VK_SUCCESS) {
        s_fbo = VK_NULL_HANDLE;
        vk_say("framebuffer failed");
        return 0;
    }
    VkSamplerCreateInfo smp = vk_struct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    // Nearest filtering is a must for the mirror, whose integer format cannot be sampled with
    // linear filtering.
    smp.magFilter = smp.minFilter = VK_FILTER_NEAREST;
    smp.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    smp.addressModeU = smp.addressModeV = smp.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (vkCreateSampler(s_dev, &smp, nullptr, &s_samp) != VK_SUCCESS) {
        s_samp = VK_NULL_HANDLE;
        vk_say("sampler failed");
        return 0;
    }
    const VkDescriptorSetLayoutBinding frag_tex{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                                VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    const VkDescriptorSetLayoutBinding pack_b[2] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    if (!make_set_layout(&frag_tex, 1, &s_dsl_tex, "dsl tex") ||
        !make_set_layout(&frag_tex, 1, &s_dsl_blit, "dsl blit") ||
        !make_set_layout(pack_b, 2, &s_dsl_pack, "dsl pack"))
        return 0;
    // 66 samplers are 64 blit sets, one texture set and one pack set; the single storage image
    // belongs to the pack set.
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 66},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
    VkDescriptorPoolCreateInfo dpi = vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    dpi.maxSets = 66;
    dpi.poolSizeCount = 2;
    dpi.pPoolSizes = sizes;
    if (vkCreateDescriptorPool(s_dev, &dpi, nullptr, &s_dpool) != VK_SUCCESS) {
        s_dpool = VK_NULL_HANDLE;
        vk_say("desc pool");
        return 0;
    }
    VkDescriptorSetLayout two[2] = {s_dsl_tex, s_dsl_pack};
    VkDescriptorSet two_sets[2];
    VkDescriptorSetAllocateInfo dai = vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    dai.descriptorPool = s_dpool;
    dai.descriptorSetCount = 2;
    dai.pSetLayouts = two;
    if (vkAllocateDescriptorSets(s_dev, &dai, two_sets) != VK_SUCCESS) {
        vk_say("desc set alloc");
        return 0;
    }
    s_ds_tex = two_sets[0];
    s_ds_pack = two_sets[1];
    VkDescriptorSetLayout blit_layouts[kBlitSets];
    std::fill(blit_layouts, blit_layouts + kBlitSets, s_dsl_blit);
    dai.descriptorSetCount = kBlitSets;
    dai.pSetLayouts = blit_layouts;
    if (vkAllocateDescriptorSets(s_dev, &dai, s_ds_blit_ring) != VK_SUCCESS) {
        vk_say("blit set alloc");
        return 0;
    }
    write_image_set(s_ds_tex, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, s_raw_view,
                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // The layouts written here must be the ones the images are in when the pack pass runs.
    // pack_flush makes the matching transitions: scaled image readable by shaders, mirror in the
    // general layout.
    write_image_set(s_ds_pack, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, s_vram_view,
                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    write_image_set(s_ds_pack, 1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, s_raw_view, VK_IMAGE_LAYOUT_GENERAL);
    const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    // The sizes have to equal the push data at the draw sites: 12 bytes for three floats or three
    // integers, and 48 bytes for the structures in the textured and blit draws, which assert that
    // size.
    if (!make_pipeline_layout(VK_NULL_HANDLE, 12, VK_SHADER_STAGE_VERTEX_BIT, &s_pl_geo, "pl geo") ||
        !make_pipeline_layout(s_dsl_tex, 48, vf, &s_pl_tex, "pl tex") ||
        !make_pipeline_layout(s_dsl_blit, 48, vf, &s_pl_blit, "pl blit") ||
        !make_pipeline_layout(s_dsl_pack, 12, VK_SHADER_STAGE_COMPUTE_BIT, &s_pl_pack, "pl pack"))
        return 0;
    s_mod_geo_v = make_module(kSpv_geo_vert, sizeof(kSpv_geo_vert));
    s_mod_geo_f = make_module(kSpv_geo_frag, sizeof(kSpv_geo_frag));
    s_mod_tex_v = make_module(kSpv_tex_vert, sizeof(kSpv_tex_vert));
    s_mod_tex_f = make_module(kSpv_tex_frag, sizeof(kSpv_tex_frag));
    s_mod_blit_v = make_module(kSpv_blit_vert, sizeof(kSpv_blit_vert));
    s_mod_blit_f = make_module(kSpv_blit_frag, sizeof(kSpv_blit_frag));
    if (!s_mod_geo_v || !s_mod_geo_f || !s_mod_tex_v || !s_mod_tex_f || !s_mod_blit_v || !s_mod_blit_f) {
        vk_say("shader module failed");
        return 0;
    }
    VkShaderModule pack = make_module(kSpv_pack_comp, sizeof(kSpv_pack_comp));
    if (!pack) {
        vk_say("pack module failed");
        return 0;
    }
    VkComputePipelineCreateInfo cpi = vk_struct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    cpi.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT, pack,
                 "main", nullptr};
    cpi.layout = s_pl_pack;
    const VkResult pr = vkCreateComputePipelines(s_dev, VK_NULL_HANDLE, 1, &cpi, nullptr, &s_pipe_pack);
    // A shader module is no longer needed once its pipeline exists. The six graphics modules are
    // kept, because get_pipeline may use them at any later time.
    vkDestroyShaderModule(s_dev, pack, nullptr);
    if (pr != VK_SUCCESS) {
        s_pipe_pack = VK_NULL_HANDLE;
        vk_say("pack pipeline failed");
        return 0;
    }
    void* map = nullptr;
    if (!create_buffer_mapped(sizeof(VkbGeoVertex) * kGeoVerts, &s_vbuf, &s_vbuf_mem, &map)) return 0;
    s_vmap = static_cast<VkbGeoVertex*>(map);
    if (!create_buffer_mapped(sizeof(VkbTexVertex) * kTexVerts, &s_tbuf, &s_tbuf_mem, &map)) return 0;
    s_tmap = static_cast<VkbTexVertex*>(map);
    // Submits the clears recorded since init_context started. s_ready must be set before the
    // upload, because flush_cpu_upload returns early without it. If s_vram has not been given yet,
    // the full rectangle stays queued for a later flush.
    vk_gpu_sync_internal();
    s_ready = 1;
    up_add(0, 0, kVramW - 1, kVramH - 1);
    flush_cpu_upload();
    return 1;
}

// Returns the cached pipeline for a combination or builds it, with null on failure. Kind is 0 for
// untextured, 1 for textured and 2 for blits; blend is 0 for opaque and 1 to 4 for the
// semi-transparency modes.
VkPipeline get_pipeline(int kind, int blend, int stencil_mode, int writes_off) {
    // Two write settings times three stencil modes give the stride of 6 per blend value. Kind 1,
    // blend 2, stencil mode 1 with writes on gives 0 + 12 + 60 + 2 = 74. Blend values must stay
    // below 10, or they would run into the next kind.
    const int idx = writes_off + 6 * blend + 60 * kind + 2 * stencil_mode;
    if (idx < 0 || idx >= kPipeSlots) return VK_NULL_HANDLE;
    if (s_pipe_cache[idx]) return s_pipe_cache[idx];
    // A test switch that fails creation. It sits after the cache lookup, so pipelines that already
    // exist would still be returned; vk_debug_fail_pipelines therefore empties the cache when
    // turning it on.
    if (s_dbg_fail_pipes) {
        vk_say("graphics pipeline create failed");
        return VK_NULL_HANDLE;
    }
    const VkShaderModule mods[3][2] = {
        {s_mod_geo_v, s_mod_geo_f}, {s_mod_tex_v, s_mod_tex_f}, {s_mod_blit_v, s_mod_blit_f}};
    const VkPipelineLayout layouts[3] = {s_pl_geo, s_pl_tex, s_pl_blit};
    VkPipelineShaderStageCreateInfo stages[2]{};
    for (int i = 0; i < 2; i++) {
        stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[i].stage = i ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
        stages[i].module = mods[kind][i];
        stages[i].pName = "main";
    }
    VkVertexInputBindingDescription bind{0, 0, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attrs[9]{};
    uint32_t nattr = 0;
    if (kind == 0) {
        bind.stride = sizeof(VkbGeoVertex);
        attrs[nattr++] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
        attrs[nattr++] = {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8};
    } else if (kind == 1) {
        bind.stride = sizeof(VkbTexVertex);
        const VkFormat f1 = VK_FORMAT_R32_SFLOAT, f2 = VK_FORMAT_R32G32_SFLOAT, f4 = VK_FORMAT_R32G32B32A32_SFLOAT;
        // Byte offsets into VkbTexVertex: position 0, texture coordinates 8, colour 16, page 32,
        // clut 40, depth 48, raw 52, clamp 56 and w 72. They must follow any change to that
        // structure.
        const struct {
            VkFormat f;
            uint32_t off;
        } tex[9] = {{f2, 0}, {f2, 8}, {f4, 16}, {f2, 32}, {f2, 40}, {f1, 48}, {f1, 52}, {f4, 56}, {f1, 72}};
        for (uint32_t i = 0; i < 9; i++) attrs[nattr++] = {i, 0, tex[i].f, tex[i].off};
    }
    VkPipelineVertexInputStateCreateInfo vin = vk_struct<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    // Blits bind no vertex buffer. They draw six vertices, and their shader gets the rectangle
    // from push constants.
    if (kind != 2) {
        vin.vertexBindingDescriptionCount = 1;
        vin.pVertexBindingDescriptions = &bind;
        vin.vertexAttributeDescriptionCount = nattr;
        vin.pVertexAttributeDescriptions = attrs;
    }
    VkPipelineInputAssemblyStateCreateInfo ia = vk_struct<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp = vk_struct<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs = vk_struct<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    // Culling has to stay off because triangles come in both windings. Even the two halves of one
    // textured rectangle, as gpu_textured_rect lists their corners, turn in opposite directions.
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms = vk_struct<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // Mode 0 writes the reference everywhere. Mode 1 draws where the stencil equals the reference
    // and leaves it alone. Mode 2 does the same test but inverts: the test needs reference 0, so
    // replacing would write 0 again, whereas inverting turns 0 into 1 and sets the mask bit.
    static const VkCompareOp kCompare[3] = {VK_COMPARE_OP_ALWAYS, VK_COMPARE_OP_EQUAL, VK_COMPARE_OP_EQUAL};
    static const VkStencilOp kPass[3] = {VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_INVERT};
    VkStencilOpState st{VK_STENCIL_OP_KEEP, kPass[stencil_mode], VK_STENCIL_OP_KEEP, kCompare[stencil_mode], 1, 1, 0};
    VkPipelineDepthStencilStateCreateInfo ds = vk_struct<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    ds.stencilTestEnable = VK_TRUE;
    ds.front = st;
    ds.back = st;
    ds.maxDepthBounds = 1.0f;
    // Index 1 averages both colours, 2 adds, 3 subtracts the source from the destination and 4
    // adds a quarter of the source. A source of 0.8 over 0.4 in mode 4 gives 0.8 * 0.25 + 0.4 =
    // 0.6.
    static const float kConst[5] = {1.0f, 0.5f, 1.0f, 1.0f, 0.25f};
    VkPipelineColorBlendAttachmentState cba{};
    // With writes off a draw still passes through the stencil stage, so it can set mask bits
    // without changing colour. flush_tex_batch uses this for opaque batches.
    cba.colorWriteMask = writes_off ? 0u : 0xFu;
    if (blend > 0) {
        static const VkBlendFactor kSrc[5] = {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_ONE,
                                              VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_CONSTANT_ALPHA};
        static const VkBlendFactor kDst[5] = {VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_ONE,
                                              VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE};
        cba.blendEnable = VK_TRUE;
        cba.srcColorBlendFactor = kSrc[blend];
        cba.dstColorBlendFactor = kDst[blend];
        cba.colorBlendOp = blend == 3 ? VK_BLEND_OP_REVERSE_SUBTRACT : VK_BLEND_OP_ADD;
        // Alpha is taken from the source whatever the blend mode, because in the VRAM image it
        // stands for bit 15 of the pixel and must not be mixed.
        cba.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        cba.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        cba.alphaBlendOp = VK_BLEND_OP_ADD;
    }
    VkPipelineColorBlendStateCreateInfo cb = vk_struct<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    cb.attachmentCount = 1;
    cb.pAttachments = &cba;
    for (float& k : cb.blendConstants) k = kConst[blend];
    // Leaving these dynamic lets one cached pipeline serve the VRAM image and the wide surfaces,
    // which differ in size, and both stencil references.
    const VkDynamicState dyn_states[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                          VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dyn = vk_struct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dyn.dynamicStateCount = 3;
    dyn.pDynamicStates = dyn_states;
    VkGraphicsPipelineCreateInfo gpi = vk_struct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    gpi.stageCount = 2;
    gpi.pStages = stages;
    gpi.pVertexInputState = &vin;
    gpi.pInputAssemblyState = &ia;
    gpi.pViewportState = &vp;
    gpi.pRasterizationState = &rs;
    gpi.pMultisampleState = &ms;
    gpi.pDepthStencilState = &ds;
    gpi.pColorBlendState = &cb;
    gpi.pDynamicState = &dyn;
    gpi.layout = layouts[kind];
    // The wide framebuffers are built on this same render pass, so the pipelines fit them too.
    gpi.renderPass = s_rpass;
    VkPipeline p = VK_NULL_HANDLE;
    if (vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &gpi, nullptr, &p) != VK_SUCCESS) {
        vk_say("graphics pipeline create failed");
        return VK_NULL_HANDLE;
    }
    s_dbg_pipe_creations++;
    s_pipe_cache[idx] = p;
    return p;
}

// ---------------------------------------------------------------- drawing
void begin_pass(VkCommandBuffer cb, VkImage colour, VkImage stencil, VkRenderPass rp, VkFramebuffer fb, int w, int h) {
    const VkImageAspectFlags ds_aspect = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    const VkAccessFlags ds_rw =
        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    // Consecutive passes leave the images in the same layout, so img_to would record nothing
    // between them. These two barriers make the earlier pass's stencil and colour writes visible
    // to the tests and blending of the next.
    barrier(cb, stencil, ds_aspect, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
            VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, ds_rw,
            VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
            VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT);
    barrier(cb, colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
            VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
            VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    VkRenderPassBeginInfo bi = vk_struct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    bi.renderPass = rp;
    bi.framebuffer = fb;
    bi.renderArea = {{0, 0}, {static_cast<uint32_t>(w), static_cast<uint32_t>(h)}};
    vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
}

// The VRAM image must already be in the colour attachment layout; the callers do that with img_to
// first, since the barriers in begin_pass assume it.
void begin_geo_pass(VkCommandBuffer cb) {
    begin_pass(cb, s_vram_img, s_ds_img, s_rpass, s_fbo, kVramW * s_scale, kVramH * s_scale);
}

void set_viewport(VkCommandBuffer cb, int w, int h) {
    const VkViewport vp{0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), 0.0f, 1.0f};
    vkCmdSetViewport(cb, 0, 1, &vp);
}

void set_scissor(VkCommandBuffer cb, int x, int y, int w, int h) {
    // Vulkan forbids negative scissor offsets, and a negative size cast to unsigned would become
    // huge, so both are held at zero.
    const VkRect2D sc{{std::max(x, 0), std::max(y, 0)},
                      {static_cast<uint32_t>(std::max(w, 0)), static_cast<uint32_t>(std::max(h, 0))}};
    vkCmdSetScissor(cb, 0, 1, &sc);
}

// Clips drawing to the drawing area in scaled pixels. The corners are inclusive, hence the + 1:
// columns 0..319 at scale 2 give a width of 640. An inverted area gives size zero, so nothing is
// drawn.
void set_vp_scissor(VkCommandBuffer cb) {
    set_viewport(cb, kVramW * s_scale, kVramH * s_scale);
    const int x1 = std::max(s_da_x1, 0), y1 = std::max(s_da_y1, 0);
    set_scissor(cb, x1 * s_scale, y1 * s_scale, std::max(0, std::min(s_da_x2, kVramW - 1) - x1 + 1) * s_scale,
                std::max(0, std::min(s_da_y2, kVramH - 1) - y1 + 1) * s_scale);
}

void set_stencil_ref(VkCommandBuffer cb, int ref) {
    vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, static_cast<uint32_t>(ref));
}

// Binds a pipeline; a pipeline that could not be made skips the draw (counted).
bool bind_pipeline(VkCommandBuffer cb, VkPipeline p) {
    if (!p) {
        s_dbg_skipped++;
        return false;
    }
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
    return true;
}

// Opens a pass on the current wide surface; s_wide_cur must be a valid slot. The scissor takes its
// rows from the drawing area but spans the full width, so drawing can reach the side margins that
// the normal image clips away.
void wide_pass_begin(VkCommandBuffer cb) {
    const int i = s_wide_cur;
    s_perf_cur.wide++;
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    const int w = s_wide_w * s_scale, h = kVramH * s_scale;
    begin_pass(cb, s_wide_img[i], s_wide_ds_img[i], s_rpass, s_wide_fb[i], w, h);
    set_viewport(cb, w, h);
    const int y1 = std::max(s_da_y1, 0);
    set_scissor(cb, 0, y1 * s_scale, w, std::max(0, std::min(s_da_y2, kVramH - 1) - y1 + 1) * s_scale);
}

// Records the queued untextured triangles into the VRAM image and, when a wide target is set,
// again into that surface from the same vertices. Nothing is submitted here. State comes from the
// s_geo values saved when the batch began, so later changes of the drawing state do not affect it.
void flush_geometry() {
    if (!s_vcount || !s_ready) return;
    const int count = s_vcount, base = s_vbase;
    // The base moves past these vertices at once, because the recorded draw reads the buffer when
    // it executes. New vertices must not land on them before the next synchronisation.
    s_vbase += count;
    s_vcount = 0;
    s_perf_cur.geo++;
    VkCommandBuffer cb = work_cb();
    if (!cb) return;
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    set_vp_scissor(cb);
    // The mode stored in the batch is -1 for opaque or 0 to 3, and the pipeline wants 0 for opaque
    // or 1 to 4.
    const int blend = s_geo_semi < 0 ? 0 : s_geo_semi + 1;
    // Without the mask check, mode 0 writes the mask setting itself as the reference. With it,
    // pixels already marked are left out, and the choice between modes 1 and 2 decides whether the
    // new pixels become marked.
    const int mode = s_geo_check ? (s_geo_mask ? 2 : 1) : 0;
    const int ref = s_geo_check ? 0 : s_geo_mask;
    const bool ok = bind_pipeline(cb, get_pipeline(0, blend, mode, 0));
    const VkDeviceSize zero = 0;
    if (ok) {
        set_stencil_ref(cb, ref);
        const float push[3] = {bias(), 0.0f, 512.0f};
        vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, push);
        vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &zero);
        vkCmdDraw(cb, static_cast<uint32_t>(count), 1, static_cast<uint32_t>(base), 0);
    }
    vkCmdEndRenderPass(cb);
    // Repeats the draw for the wide surface with another horizontal shift and half width. For a
    // margin of 60 and a base column of 320 the shift value is 60 - 320 = -260. A failed pipeline
    // skips this pass, since it uses the same one.
    if (ok && s_wide_cur >= 0 && !s_geo_mirror_suppress) {
        wide_pass_begin(cb);
        bind_pipeline(cb, get_pipeline(0, blend, mode, 0));
        set_stencil_ref(cb, ref);
        const float push[3] = {bias(), static_cast<float>(s_wide_offset - s_wide_cur_base), s_wide_w * 0.5f};
        vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, push);
        vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &zero);
        vkCmdDraw(cb, static_cast<uint32_t>(count), 1, static_cast<uint32_t>(base), 0);
        vkCmdEndRenderPass(cb);
    }
    s_geo_mirror_suppress = 0;
    // Back to the layout in which copies and the presenter expect to find the VRAM image.
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // The bounds were gathered while queuing and are clipped to the drawing area now.
    // vkb_set_draw_area flushes before it changes the area, so the clip still matches the scissor
    // used above.
    if (s_geo_bbox.valid) {
        dirty_merge_clipped(s_geo_bbox.x1, s_geo_bbox.y1, s_geo_bbox.x2, s_geo_bbox.y2);
        s_geo_bbox.valid = 0;
    }
    s_gpu_dirty = 1;
}

// Draws the queued textured triangles in two passes over the same vertices, told apart by
// push.pass, first into the VRAM image and then into the current wide surface. The dirty rectangle
// is not updated here: gpu_textured_triangle already marked it as each triangle was queued.
void flush_tex_batch() {
    if (!s_tcount || !s_ready) return;
    const int count = s_tcount, base = s_tbase;
    s_tbase += count;
    s_tcount = 0;
    s_perf_cur.tex++;
    VkCommandBuffer cb = work_cb();
    if (!cb) return;
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    // The layout has to agree with the shader's push block. Three floats and five integers,
    // padding included, put twin at byte 32, a multiple of 16.
    struct {
        float bias, x_shift, half_w;
        int32_t pass, mask_set, filter, pad0, pad1, twin[4];
    } push{bias(), 0.0f, 512.0f, 0, s_tb_mask, s_tb_filter, 0, 0, {s_tb_twin[0], s_tb_twin[1], s_tb_twin[2], s_tb_twin[3]}};
    static_assert(sizeof push == 48);
    // The first draw treats the mask just as flush_geometry does. The second draw ends with the
    // stencil set to 1, by reference 1 without the mask check, or by inverting 0 when the check is
    // on.
    const int s1 = s_tb_check ? (s_tb_mask ? 2 : 1) : 0, r1 = s_tb_check ? 0 : s_tb_mask;
    const int s2 = s_tb_check ? 2 : 0, r2 = s_tb_check ? 0 : 1;
    const bool opaque = s_tb_semi < 0;
    const VkDeviceSize zero = 0;
    const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    const auto draw_both = [&]() {
        push.pass = opaque ? 0 : 1;
        if (bind_pipeline(cb, get_pipeline(1, 0, s1, 0))) {
            set_stencil_ref(cb, r1);
            vkCmdPushConstants(cb, s_pl_tex, vf, 0, sizeof push, &push);
            vkCmdDraw(cb, static_cast<uint32_t>(count), 1, static_cast<uint32_t>(base), 0);
        }
        push.pass = 2;
        // For an opaque batch the second draw has colour writes off and so changes nothing but the
        // stencil. For a semi-transparent batch this is the draw that blends.
        if (bind_pipeline(cb, get_pipeline(1, opaque ? 0 : s_tb_semi + 1, s2, opaque ? 1 : 0))) {
            set_stencil_ref(cb, r2);
            vkCmdPushConstants(cb, s_pl_tex, vf, 0, sizeof push, &push);
            vkCmdDraw(cb, static_cast<uint32_t>(count), 1, static_cast<uint32_t>(base), 0);
        }
    };
    begin_geo_pass(cb);
    set_vp_scissor(cb);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, 1, &s_ds_tex, 0, nullptr);
    vkCmdBindVertexBuffers(cb, 0, 1, &s_tbuf, &zero);
    draw_both();
    vkCmdEndRenderPass(cb);
    if (s_wide_cur >= 0) {
        wide_pass_begin(cb);
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, 1, &s_ds_tex, 0, nullptr);
        vkCmdBindVertexBuffers(cb, 0, 1, &s_tbuf, &zero);
        // Changes just the two placement values; the rest of the push data stays as it was for the
        // VRAM pass, and draw_both sets the pass number again.
        push.x_shift = static_cast<float>(s_wide_offset - s_wide_cur_base);
        push.half_w = s_wide_w * 0.5f;
        draw_both();
        vkCmdEndRenderPass(cb);
    }
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_gpu_dirty = 1;
}

// Untextured primitive: flush what must go first and adopt the batch state.
bool geo_begin() {
    // Uploads go first and a pending textured batch next, so work issued earlier is recorded
    // before this primitive. Because gpu_textured_triangle empties the geometry batch in the same
    // way, the two batches do not hold queued vertices together.
    flush_cpu_upload();
    flush_tex_batch();
    const int semi = s_semi_en ? s_semi_mode : -1;
    // A batch has one pipeline and one stencil reference, so a change in blending or mask state
    // ends it. The new state is adopted below once the batch is empty.
    if (s_vcount && (s_geo_semi != semi || s_geo_mask != s_mask_set || s_geo_check != s_mask_check)) flush_geometry();
    if (!s_vcount) {
        s_geo_semi = semi;
        s_geo_mask = s_mask_set;
        s_geo_check = s_mask_check;
    }
    // Dirty from the moment it is queued, so a read before the flush still brings it back.
    if (s_ready) s_gpu_dirty = 1;
    return s_ready != 0;
}

// Makes space for n vertices in two steps, because a flush does not free any. With base 65000, 535
// queued and n = 3, the flush moves the base to 65535; three more still do not fit, so a
// synchronisation returns the base to 0. Must be called before geo_put, which checks nothing.
void geo_room(int n) {
    if (s_vbase + s_vcount + n > kGeoVerts) flush_geometry();
    if (s_vbase + n > kGeoVerts) vk_gpu_sync_internal();
}

// Adds one vertex to the mapped buffer with its 5-bit channels scaled to 0..1, so 31 becomes 1.0.
// The mask comes from the batch state, so geo_begin has to run first.
void geo_put(float x, float y, uint16_t c) {
    VkbGeoVertex& v = s_vmap[s_vbase + s_vcount++];
    v = {x, y, (c & 31) / 31.0f, ((c >> 5) & 31) / 31.0f, ((c >> 10) & 31) / 31.0f, s_geo_mask ? 1.0f : 0.0f};
    // Rounded outward, because precise positions may be fractional: x = 10.25 marks columns 10 and
    // 11.
    rect_merge(s_geo_bbox, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)),
               static_cast<int>(std::ceil(x)), static_cast<int>(std::ceil(y)));
}

void geo_triangle(const int xs[3], const int ys[3], const uint16_t cs[3]) {
    if (geo_begin()) {
        geo_room(3);
        for (int i = 0; i < 3; i++)
            geo_put(s_pc_valid ? s_pc_x[i] : static_cast<float>(xs[i]), s_pc_valid ? s_pc_y[i] : static_cast<float>(ys[i]),
                    cs[i]);
    }
    // Cleared even when nothing was drawn, so that stale positions cannot attach themselves to the
    // next triangle.
    s_pc_valid = 0;
    s_pq_valid = 0;
}

// Draws a line as a quad one VRAM pixel wide, made of two triangles whose sides lie half a pixel
// from the line. The end colours stay on their own ends, so the shading runs along the line.
void line_quad(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    if (!geo_begin()) return;
    const float dx = static_cast<float>(x1 - x0), dy = static_cast<float>(y1 - y0);
    const float len2 = dx * dx + dy * dy;
    // A zero length would divide by zero in the scaling below, and a quad without extent would
    // show nothing.
    if (len2 <= 0.0001f) {
        // Both ends on one pixel: that pixel is drawn, as the software rasteriser draws it.
        const float px = static_cast<float>(x0), py = static_cast<float>(y0);
        geo_room(6);
        geo_put(px, py, c0);
        geo_put(px + 1.0f, py, c0);
        geo_put(px + 1.0f, py + 1.0f, c0);
        geo_put(px, py, c0);
        geo_put(px + 1.0f, py + 1.0f, c0);
        geo_put(px, py + 1.0f, c0);
        return;
    }
    float ox = 0.5f, oy = 0.5f;
    {
        // Turns the direction by a right angle and scales it to length 0.5. From (0,0) to (10,0),
        // k is 0.05, which gives an offset of (0, 0.5) and a quad covering y from -0.5 to 0.5.
        const float k = 0.5f / std::sqrt(len2);
        ox = -dy * k;
        oy = dx * k;
    }
    const float ax = static_cast<float>(x0), ay = static_cast<float>(y0), bx = static_cast<float>(x1),
                by = static_cast<float>(y1);
    geo_room(6);
    geo_put(ax + ox, ay + oy, c0);
    geo_put(bx + ox, by + oy, c1);
    geo_put(bx - ox, by - oy, c1);
    // Asking again between the triangles is harmless. If it flushes, the first triangle is
    // complete and goes out alone.
    geo_room(6);
    geo_put(ax + ox, ay + oy, c0);
    geo_put(bx - ox, by - oy, c1);
    geo_put(ax - ox, ay - oy, c0);
}

// ---------------------------------------------------------------- textured primitives
void uv_clamp_triangle(const int xs[3], const int ys[3], int c[3], int* cmin, int* cmax) {
    // The products below are formed in 64 bits, so large coordinates do not overflow.
    const int64_t x0 = xs[0], y0 = ys[0], x1 = xs[1], y1 = ys[1], x2 = xs[2], y2 = ys[2];
    // d is twice the signed area. a and b are the numerators over d of the change of c per step in
    // x and in y, so their signs, together with that of d, show which way the texture runs.
    const int64_t d = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    const int64_t a = -(y1 - y0) * c[2] - (y2 - y1) * c[0] - (y0 - y2) * c[1];
    const int64_t b = static_cast<int64_t>(c[2]) * (x1 - x0) + static_cast<int64_t>(c[0]) * (x2 - x1) +
                      static_cast<int64_t>(c[1]) * (x0 - x2);
    int lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]});
    if (d != 0) {
        // g stays 0 when c changes along both axes or along neither, and the limits are then left
        // alone. The correction below is for textures mapped parallel to one axis, where the far
        // coordinate is an exclusive end.
        int64_t g = 0;
        if (a == 0) g = b;
        else if (b == 0) g = a;
        // For corners (0,0), (16,0), (0,16) with c = 0, 16, 0, d and a are both 256 and the sign
        // is +1, so the limits become 0..15. With c = 16, 0, 16, a is -256: the limits become
        // 1..16 and the coordinates 17, 1, 17.
        const int sign = (g > 0 ? 1 : g < 0 ? -1 : 0) * (d > 0 ? 1 : -1);
        if (sign > 0 && lo < hi) hi--;
        if (sign < 0) {
            if (lo < hi) lo++;
            for (int i = 0; i < 3; i++) c[i]++;
        }
    }
    // Limits are kept within one 256-texel page. A range such as 250..260 crosses into the next
    // page, so it cannot be given as a simple minimum and maximum and the full 0..255 is allowed.
    if ((lo >> 8) == (hi >> 8)) {
        *cmin = lo & 255;
        *cmax = hi & 255;
    } else {
        *cmin = 0;
        *cmax = 255;
    }
}

// The same correction for a rectangle, where direction is known from the two ends. From 0 to 16
// gives limits 0..15 with the ends unchanged; the mirrored 16 to 0 gives limits 1..16 and ends 17
// and 1. Equal ends are left as they are.
void uv_clamp_rect(int* c0, int* c1, int* cmin, int* cmax) {
    int lo = std::min(*c0, *c1), hi = std::max(*c0, *c1);
    if (*c1 > *c0 && lo < hi) hi--;
    if (*c1 < *c0 && lo < hi) lo++;
    if (*c1 < *c0) {
        ++*c0;
        ++*c1;
    }
    if ((lo >> 8) == (hi >> 8)) {
        *cmin = lo & 255;
        *cmax = hi & 255;
    } else {
        *cmin = 0;
        *cmax = 255;
    }
}

void pack_flush();

// Corners are inclusive, so rectangles sharing a single row or column of pixels count as
// overlapping. An empty rectangle overlaps nothing.
bool rect_overlaps(const Rect& r, int x1, int y1, int x2, int y2) {
    return r.valid && r.x1 <= x2 && x1 <= r.x2 && r.y1 <= y2 && y1 <= r.y2;
}

// Corners: x, y, u, v, colour (0xBBGGRR); clamp {u min, v min, u max, v max}, or null for the triangle rule.
void gpu_textured_triangle(const int xs[3], const int ys[3], const int us_in[3], const int vs_in[3],
                           const int colours[3], int page, int clut_x, int clut_y, int raw, int semi,
                           const int* clamp) {
    if (!s_ready) return;
    int us[3] = {us_in[0], us_in[1], us_in[2]}, vs[3] = {vs_in[0], vs_in[1], vs_in[2]};
    int cl[4];
    if (clamp) {
        std::copy(clamp, clamp + 4, cl);
    } else {
        uv_clamp_triangle(xs, ys, us, &cl[0], &cl[2]);
        uv_clamp_triangle(xs, ys, vs, &cl[1], &cl[3]);
    }
    // The low four bits choose a column in steps of 64, bit 4 chooses the lower half of VRAM, and
    // bits 7 and 8 give the depth. Page 0x9B means column 11 * 64 = 704, row 256 and depth 1.
    const int base_x = (page & 15) * 64, base_y = (page & 16) ? 256 : 0;
    int depth = (page >> 7) & 3;
    if (depth == 3) depth = 2;
    // Untextured triangles issued earlier must be drawn before this one, and pending CPU writes
    // must be in the mirror before it is sampled.
    flush_geometry();
    flush_cpu_upload();
    // The number of VRAM columns a page covers: 64, 128 or 256 for depth 0, 1 or 2, always with
    // 256 rows.
    const int width = depth == 0 ? 64 : depth == 1 ? 128 : 256;
    // If the page or the clut row touches drawing that the mirror lacks, the mirror has to be
    // refreshed first. The queued batch goes out before packing, because its triangles are already
    // counted in the dirty rectangle but not yet drawn. The clut spans 16 or 256 entries of one
    // row and is unused at depth 2.
    if (rect_overlaps(s_pack_dirty, base_x, base_y, base_x + width - 1, base_y + 255) ||
        (depth < 2 && rect_overlaps(s_pack_dirty, clut_x, clut_y, clut_x + (depth ? 255 : 15), clut_y))) {
        flush_tex_batch();
        pack_flush();
    }
    const int twin[4] = {s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y};
    // Page, clut and clamp travel with the vertices, so they do not split a batch; mask, filter
    // and texture window do. Semi-transparent triangles are not joined: the two passes run over a
    // whole batch, so overlapping ones would be blended out of their issue order.
    const bool joins = s_tcount && semi < 0 && s_tb_semi == semi && s_tb_mask == s_mask_set &&
                       s_tb_check == s_mask_check && s_tb_filter == s_texfilter && std::equal(twin, twin + 4, s_tb_twin);
    if (!joins) flush_tex_batch();
    // The same two steps as geo_room: a flush records the batch but frees no space, and the
    // synchronisation after it moves the base back to 0.
    if (s_tbase + s_tcount + 3 > kTexVerts) flush_tex_batch();
    if (s_tbase + 3 > kTexVerts) vk_gpu_sync_internal();
    if (!s_tcount) {
        s_tb_semi = semi;
        s_tb_mask = s_mask_set;
        s_tb_check = s_mask_check;
        s_tb_filter = s_texfilter;
        std::copy(twin, twin + 4, s_tb_twin);
    }
    for (int i = 0; i < 3; i++) {
        VkbTexVertex& v = s_tmap[s_tbase + s_tcount++];
        const int c = colours[i];
        v = {s_pc_valid ? s_pc_x[i] : static_cast<float>(xs[i]),
             s_pc_valid ? s_pc_y[i] : static_cast<float>(ys[i]),
             static_cast<float>(us[i]),
             static_cast<float>(vs[i]),
             (c & 255) / 255.0f,
             ((c >> 8) & 255) / 255.0f,
             ((c >> 16) & 255) / 255.0f,
             1.0f,
             static_cast<float>(base_x),
             static_cast<float>(base_y),
             static_cast<float>(clut_x),
             static_cast<float>(clut_y),
             static_cast<float>(depth),
             raw ? 1.0f : 0.0f,
             static_cast<float>(cl[0]),
             static_cast<float>(cl[1]),
             static_cast<float>(cl[2]),
             static_cast<float>(cl[3]),
             s_pq_valid ? s_pq[i] : 0.0f};
    }
    // Precise positions can reach past the integer corners by part of a pixel, so the dirty area
    // is widened by one to the right and below.
    const int extra = s_pc_valid ? 1 : 0;
    // Marked while queuing, not while flushing, so that the next triangle's overlap test sees this
    // one even though it is not drawn yet.
    dirty_merge_clipped(std::min({xs[0], xs[1], xs[2]}), std::min({ys[0], ys[1], ys[2]}),
                        std::max({xs[0], xs[1], xs[2]}) + extra, std::max({ys[0], ys[1], ys[2]}) + extra);
    s_gpu_dirty = 1;
}

// Packs the modulation colour with red in the low byte, the order gpu_textured_triangle unpacks.
// Shifts bind tighter than the or operator, so no brackets are needed.
int mod_colour() { return s_mod_r | s_mod_g << 8 | s_mod_b << 16; }

// Splits the rectangle along its falling diagonal into two triangles. The clamp is worked out once
// for the whole rectangle and passed to both, so neither half applies the triangle rule on its
// own.
void gpu_textured_rect(int x, int y, int w, int h, int u, int v, int u_end, int v_end, int clut_x, int clut_y,
                       int page, int semi) {
    int cl[4];
    uv_clamp_rect(&u, &u_end, &cl[0], &cl[2]);
    uv_clamp_rect(&v, &v_end, &cl[1], &cl[3]);
    const int c = mod_colour(), cs[3] = {c, c, c};
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h}, ua[3] = {u, u_end, u}, va[3] = {v, v, v_end};
    gpu_textured_triangle(xa, ya, ua, va, cs, page, clut_x, clut_y, s_mod_raw, semi, cl);
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h}, ub[3] = {u_end, u, u_end}, vb[3] = {v, v_end, v_end};
    gpu_textured_triangle(xb, yb, ub, vb, cs, page, clut_x, clut_y, s_mod_raw, semi, cl);
}

int prim_semi() { return s_semi_en ? s_semi_mode : -1; }

// ---------------------------------------------------------------- wide surfaces
void wide_free_all() {
    bool any = false;
    for (int i = 0; i < kWideSlots; i++) any |= s_wide_img[i] != VK_NULL_HANDLE;
    if (any) vkQueueWaitIdle(s_queue);
    for (int i = 0; i < kWideSlots; i++) {
        if (s_wide_fb[i]) vkDestroyFramebuffer(s_dev, s_wide_fb[i], nullptr);
        s_wide_fb[i] = VK_NULL_HANDLE;
        destroy_image(s_wide_img[i], s_wide_mem[i], &s_wide_view[i]);
        destroy_image(s_wide_ds_img[i], s_wide_ds_mem[i], &s_wide_ds_view[i]);
        s_wide_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
        // Resets the slot's key along with its image, so that the slot can later be claimed for
        // another base column.
        s_wide_base[i] = -1;
    }
    s_wide_cur = -1;
}

// Returns the slot for a base column and creates the surface on first use, cleared to zero. The
// result is -1 when the feature is off, the four slots are taken or creation fails; callers then
// simply go without a wide surface.
int wide_surf_for(int base) {
    if (s_wide_w <= 0 || !s_ready) return -1;
    for (int i = 0; i < kWideSlots; i++)
        if (s_wide_img[i] && s_wide_base[i] == base) return i;
    int i = 0;
    while (i < kWideSlots && s_wide_img[i]) i++;
    if (i == kWideSlots) return -1;
    const int w = s_wide_w * s_scale, h = kVramH * s_scale;
    // Removes a half-made surface. Slots are judged empty by their image handle, so a leftover
    // image would block the slot for good.
    const auto undo = [i]() {
        if (s_wide_fb[i]) vkDestroyFramebuffer(s_dev, s_wide_fb[i], nullptr);
        s_wide_fb[i] = VK_NULL_HANDLE;
        destroy_image(s_wide_img[i], s_wide_mem[i], &s_wide_view[i]);
        destroy_image(s_wide_ds_img[i], s_wide_ds_mem[i], &s_wide_ds_view[i]);
        return -1;
    };
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_wide_img[i], &s_wide_mem[i], &s_wide_view[i]) ||
        !make_image(s_ds_format, w, h, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_STENCIL_BIT, &s_wide_ds_img[i], &s_wide_ds_mem[i], &s_wide_ds_view[i]))
        return undo();
    VkImageView views[2] = {s_wide_view[i], s_wide_ds_view[i]};
    VkFramebufferCreateInfo fci = vk_struct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fci.renderPass = s_rpass;
    fci.attachmentCount = 2;
    fci.pAttachments = views;
    fci.width = static_cast<uint32_t>(w);
    fci.height = static_cast<uint32_t>(h);
    fci.layers = 1;
    if (vkCreateFramebuffer(s_dev, &fci, nullptr, &s_wide_fb[i]) != VK_SUCCESS) {
        s_wide_fb[i] = VK_NULL_HANDLE;
        return undo();
    }
    VkCommandBuffer cb = work_cb();
    if (!cb) return undo();
    s_wide_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange colour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cb, s_wide_img[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour);
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    const VkImageAspectFlags ds_aspect = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    barrier(cb, s_wide_ds_img[i], ds_aspect, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    const VkClearDepthStencilValue ds_zero{0.0f, 0};
    const VkImageSubresourceRange ds_range{ds_aspect, 0, 1, 0, 1};
    vkCmdClearDepthStencilImage(cb, s_wide_ds_img[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &ds_zero, 1, &ds_range);
    barrier(cb, s_wide_ds_img[i], ds_aspect, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT);
    // Recorded as the last step, so a slot whose creation failed does not answer to this column.
    s_wide_base[i] = base;
    return i;
}

// The order of the two does not matter, because at most one of the batches has queued vertices;
// each kind of primitive flushes the other batch before queuing.
void flush_both() {
    flush_tex_batch();
    flush_geometry();
}

// Clears rows of a wide surface: the whole width, or the margins picked by `sides` (bit 0 left, bit 1 right).
void wide_clear_rows(int base, int y, int h, uint16_t colour, int margins, int sides) {
    if (!s_ready || s_wide_w <= 0) return;
    // Both values are in scaled pixels. For width 440, margin 60 and scale 2, W is 880 and M is
    // 120, so the margins are columns 0..119 and 760..879.
    const int W = s_wide_w * s_scale, M = s_wide_offset * s_scale;
    // A margin clear makes sense just when there are margins with something between them;
    // otherwise the two cleared strips would meet or overlap.
    if (margins && (s_wide_offset < 1 || W <= 2 * M)) return;
    // Draws issued before the clear must be recorded before it, or they would reappear on top of
    // the cleared rows.
    flush_both();
    const int i = wide_surf_for(base);
    if (i < 0) return;
    s_perf_cur.wide_clear++;
    const int y0 = std::max(0, y * s_scale), y1 = std::min((y + h) * s_scale, kVramH * s_scale);
    if (y1 <= y0) return;
    VkCommandBuffer cb = work_cb();
    if (!cb) return;
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_pass(cb, s_wide_img[i], s_wide_ds_img[i], s_rpass, s_wide_fb[i], W, kVramH * s_scale);
    VkClearAttachment att[2]{};
    att[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    att[0].colorAttachment = 0;
    att[0].clearValue.color = {{(colour & 31) / 31.0f, ((colour >> 5) & 31) / 31.0f, ((colour >> 10) & 31) / 31.0f,
                                (colour & 0x8000) ? 1.0f : 0.0f}};
    att[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    // The stencil gets bit 15 of the colour so that the mask agrees with alpha. For 0x801F the
    // result is full red, alpha 1 and stencil 1.
    att[1].clearValue.depthStencil = {0.0f, (colour & 0x8000) ? 1u : 0u};
    const auto clear = [&](int x, int w) {
        const VkClearRect r{{{x, y0}, {static_cast<uint32_t>(w), static_cast<uint32_t>(y1 - y0)}}, 0, 1};
        vkCmdClearAttachments(cb, 2, att, 1, &r);
    };
    if (!margins) clear(0, W);
    else {
        if (sides & 1) clear(0, M);
        if (sides & 2) clear(W - M, M);
    }
    vkCmdEndRenderPass(cb);
}

// ---------------------------------------------------------------- uploads, pack pass, readback
void up_add(int x1, int y1, int x2, int y2) {
    // Clipping happens before the comparisons, so stored rectangles lie inside VRAM and
    // flush_cpu_upload can index s_vram with them unchecked.
    x2 = std::min(x2, kVramW - 1);
    y2 = std::min(y2, kVramH - 1);
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    if (x2 < x1 || y2 < y1) return;
    for (int i = 0; i < s_up_nrects; i++) {
        VkbUploadRect& e = s_up_rects[i];
        // An area that is already queued needs no second entry: the pixels are read from s_vram at
        // flush time, so the queued rectangle will pick up the newest values.
        if (e.x1 <= x1 && e.y1 <= y1 && x2 <= e.x2 && y2 <= e.y2) return;
        if (x1 <= e.x1 && y1 <= e.y1 && e.x2 <= x2 && e.y2 <= y2) {
            e = {1, x1, y1, x2, y2};
            return;
        }
        // Rectangles with equal rows are joined when they overlap or touch, which the + 1 and - 1
        // allow: columns 0..15 and 16..31 become 0..31. This keeps runs of single-pixel writes
        // from filling the list. The next test does the same for equal columns.
        if (e.y1 == y1 && e.y2 == y2 && x1 <= e.x2 + 1 && e.x1 - 1 <= x2) {
            e.x1 = std::min(e.x1, x1);
            e.x2 = std::max(e.x2, x2);
            return;
        }
        if (e.x1 == x1 && e.x2 == x2 && y1 <= e.y2 + 1 && e.y1 - 1 <= y2) {
            e.y1 = std::min(e.y1, y1);
            e.y2 = std::max(e.y2, y2);
            return;
        }
    }
    if (s_up_nrects == kUploadRects) {
        if (s_ready) {
            flush_cpu_upload();
        } else {
            // Before the GPU side is ready the list cannot be flushed, so its entries are folded
            // into one bounding rectangle. The extra area is merely uploaded from s_vram as well.
            for (int i = 0; i < kUploadRects; i++) {
                const VkbUploadRect& e = s_up_rects[i];
                x1 = std::min(x1, e.x1);
                y1 = std::min(y1, e.y1);
                x2 = std::max(x2, e.x2);
                y2 = std::max(y2, e.y2);
            }
            s_up_nrects = 0;
        }
    }
    s_up_rects[s_up_nrects++] = {1, x1, y1, x2, y2};
}

// Splits a rectangle that wraps at the VRAM edges into up to four inclusive parts.
template <typename Fn>
void for_each_wrapped_part(int x, int y, int w, int h, Fn fn) {
    if (w <= 0 || h <= 0) return;
    const int x0 = x & (kVramW - 1), y0 = y & (kVramH - 1);
    w = std::min(w, kVramW);
    h = std::min(h, kVramH);
    // The second entry of each pair is the part past the edge, used when the block wraps. For x =
    // 1000 and w = 50 the column ranges are 1000..1023 and 0..25.
    const int xs[2][2] = {{x0, std::min(x0 + w, kVramW) - 1}, {0, x0 + w - kVramW - 1}};
    const int ys[2][2] = {{y0, std::min(y0 + h, kVramH) - 1}, {0, y0 + h - kVramH - 1}};
    const int nx = x0 + w > kVramW ? 2 : 1, ny = y0 + h > kVramH ? 2 : 1;
    for (int j = 0; j < ny; j++)
        for (int i = 0; i < nx; i++) fn(xs[i][0], ys[j][0], xs[i][1], ys[j][1]);
}

void up_add_transfer(int x, int y, int w, int h) { for_each_wrapped_part(x, y, w, h, up_add); }

// Sends the queued CPU writes to both GPU copies of VRAM. The words go unchanged into the 16-bit
// mirror, and an expanded RGBA version goes to the upload image and is drawn from there into the
// scaled image. The mirror is thus current at once, and no pack pass is needed for this area.
void flush_cpu_upload() {
    if (!s_up_nrects || !s_ready || !s_vram) return;
    VkbUploadRect rects[kUploadRects];
    const int n = s_up_nrects;
    // The list is copied and emptied up front, so the calls below find nothing pending and new
    // rectangles start a new list.
    std::copy(s_up_rects, s_up_rects + n, rects);
    s_up_nrects = 0;
    // Primitives still queued are older than these writes, because queuing a primitive flushes the
    // uploads first. They must be drawn before the new pixels cover them.
    flush_both();
    s_perf_cur.upload++;
    uint64_t total = 0;
    for (int i = 0; i < n; i++) {
        const uint64_t px = static_cast<uint64_t>(rects[i].x2 - rects[i].x1 + 1) * (rects[i].y2 - rects[i].y1 + 1);
        // Rounds each pixel count up to an even number, so each rectangle's 16-bit data starts at
        // a multiple of 4 bytes. A 3 by 3 block takes 10 pixels, and the next one starts at byte
        // 20.
        total += (px + 1) & ~1ull;
    }
    VkBuffer a = VK_NULL_HANDLE, b = VK_NULL_HANDLE;
    VkDeviceMemory am = VK_NULL_HANDLE, bm = VK_NULL_HANDLE;
    void *amap = nullptr, *bmap = nullptr;
    if (!make_staging(2 * total, &a, &am, &amap)) return;
    if (!make_staging(4 * total, &b, &bm, &bmap)) {
        staging_defer(a, am);
        return;
    }
    VkBufferImageCopy ra[kUploadRects]{}, rb[kUploadRects]{};
    uint64_t off = 0;
    for (int i = 0; i < n; i++) {
        const VkbUploadRect& r = rects[i];
        const int w = r.x2 - r.x1 + 1, h = r.y2 - r.y1 + 1;
        // off counts pixels and is shared by both buffers: 2 bytes per pixel in the raw one and 4
        // in the expanded one.
        uint16_t* pa = static_cast<uint16_t*>(amap) + off;
        uint8_t* pb = static_cast<uint8_t*>(bmap) + 4 * off;
        for (int row = 0; row < h; row++) {
            const uint16_t* src = s_vram + (r.y1 + row) * kVramW + r.x1;
            std::memcpy(pa + row * w, src, 2 * static_cast<size_t>(w));
            uint8_t* out = pb + 4 * static_cast<size_t>(row) * w;
            for (int x = 0; x < w; x++) {
                const uint16_t v = src[x];
                // Each 5-bit channel goes into the top bits of a byte, so 31 becomes 248 and the
                // value can be recovered by a shift. Bit 15 becomes alpha, 255 or 0.
                out[4 * x + 0] = static_cast<uint8_t>((v & 31) << 3);
                out[4 * x + 1] = static_cast<uint8_t>(((v >> 5) & 31) << 3);
                out[4 * x + 2] = static_cast<uint8_t>(((v >> 10) & 31) << 3);
                out[4 * x + 3] = (v & 0x8000) ? 255 : 0;
            }
        }
        const VkImageSubresourceLayers sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        ra[i] = {2 * off, 0, 0, sub, {r.x1, r.y1, 0}, {static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1}};
        rb[i] = {4 * off, 0, 0, sub, {r.x1, r.y1, 0}, {static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1}};
        off += (static_cast<uint64_t>(w) * h + 1) & ~1ull;
    }
    VkCommandBuffer cb = work_cb();
    if (!cb) {
        // No command refers to the buffers yet, so they can be returned at once instead of being
        // deferred.
        staging_release(a, am);
        staging_release(b, bm);
        return;
    }
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    vkCmdCopyBufferToImage(cb, a, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, static_cast<uint32_t>(n), ra);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    vkCmdCopyBufferToImage(cb, b, s_up_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, static_cast<uint32_t>(n), rb);
    staging_defer(a, am);
    staging_defer(b, bm);
    VkDescriptorSet set = take_blit_set(s_up_view);
    // Fetched again because staging_defer and take_blit_set may each have synchronised, which
    // submits the buffer held in cb.
    cb = work_cb();
    if (!cb) return;
    img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    set_viewport(cb, kVramW * s_scale, kVramH * s_scale);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
    // One pipeline serves both draws; they differ in the mode constant and in the stencil
    // reference.
    const VkPipeline p1 = get_pipeline(2, 0, 0, 0), p2 = p1;
    const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    for (int i = 0; i < n; i++) {
        const VkbUploadRect& r = rects[i];
        // Scissors to exactly this rectangle in scaled pixels. The drawing area plays no part,
        // since CPU writes are not clipped by it.
        set_scissor(cb, r.x1 * s_scale, r.y1 * s_scale, (r.x2 - r.x1 + 1) * s_scale, (r.y2 - r.y1 + 1) * s_scale);
        s_perf_cur.blit++;
        struct {
            // The end corner in dst is exclusive, unlike the rectangle's. The scale passed is
            // s_scale, because the source is unscaled; vkb_copy_rect passes 1 for its scaled
            // source.
            float bias;
            int32_t mode, mask_set, scale, src_x, src_y, pad0, pad1, dst[4];
        } push{bias(), 1, 0, s_scale, 0, 0, 0, 0, {r.x1, r.y1, r.x2 + 1, r.y2 + 1}};
        static_assert(sizeof push == 48);
        if (bind_pipeline(cb, p1)) {
            set_stencil_ref(cb, 0);
            vkCmdPushConstants(cb, s_pl_blit, vf, 0, sizeof push, &push);
            vkCmdDraw(cb, 6, 1, 0, 0);
        }
        // The second draw writes stencil 1 where the first wrote 0, with the shader told by mode
        // which of the two draws it is.
        push.mode = 2;
        if (bind_pipeline(cb, p2)) {
            set_stencil_ref(cb, 1);
            vkCmdPushConstants(cb, s_pl_blit, vf, 0, sizeof push, &push);
            vkCmdDraw(cb, 6, 1, 0, 0);
        }
    }
    vkCmdEndRenderPass(cb);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_gpu_dirty = 1;
}

// Runs the compute pass that turns the dirty part of the scaled image back into 16-bit words in
// the mirror. It handles just what is already drawn, so callers flush the batches that belong to
// the dirty area first.
void pack_flush() {
    if (!s_pack_dirty.valid || !s_ready) return;
    const Rect r = s_pack_dirty;
    s_pack_dirty.valid = 0;
    s_perf_cur.pack++;
    VkCommandBuffer cb = work_cb();
    if (!cb) return;
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_GENERAL);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pipe_pack);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pl_pack, 0, 1, &s_ds_pack, 0, nullptr);
    const int32_t push[3] = {s_scale, r.x1, r.y1};
    vkCmdPushConstants(cb, s_pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, push);
    // One group per 8 pixels, rounded up: columns 0..319 give 327 / 8 = 40 groups, and 0..320 give
    // 328 / 8 = 41.
    vkCmdDispatch(cb, static_cast<uint32_t>((r.x2 - r.x1 + 8) / 8), static_cast<uint32_t>((r.y2 - r.y1 + 8) / 8), 1);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
}

// CPU writes seen in 24-bit display mode are not uploaded: that picture is presented from the CPU copy.
// What was skipped is remembered and goes up before the next readback or when the mode ends, and
// rectangles queued before a switch either way are flushed, not dropped, so no CPU write is lost.
void d24_skip_flush() {
    if (!s_d24_skipped.valid) return;
    // Cleared before queuing. up_add may itself flush when the list is full, and the area must not
    // be added twice.
    s_d24_skipped.valid = 0;
    up_add(s_d24_skipped.x1, s_d24_skipped.y1, s_d24_skipped.x2, s_d24_skipped.y2);
}

// Makes s_vram match the GPU by copying the entire mirror over it. Pending CPU writes therefore
// have to reach the mirror first, or this copy would replace them with older GPU pixels. It does
// nothing while s_gpu_dirty is clear.
void readback() {
    if (!s_ready || !s_gpu_dirty || !s_vram) return;
    // In a netplay session the GPU picture is not copied back, and s_vram keeps what the software
    // renderer put there. The flag is cleared, so the next call returns at once until something
    // new is drawn.
    if (psx_session_netplay()) {
        s_gpu_dirty = 0;
        return;
    }
    d24_skip_flush();
    flush_cpu_upload();
    flush_both();
    // The entire VRAM is packed, not just the known dirty part, to match the full copy that
    // follows.
    rect_merge(s_pack_dirty, 0, 0, kVramW - 1, kVramH - 1);
    pack_flush();
    VkBuffer buf;
    VkDeviceMemory mem;
    void* map;
    if (!make_staging(2u * kVramW * kVramH, &buf, &mem, &map)) return;
    VkCommandBuffer cb = work_cb();
    if (!cb) {
        staging_release(buf, mem);
        return;
    }
    s_dbg_readbacks++;
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {kVramW, kVramH, 1}};
    vkCmdCopyImageToBuffer(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &region);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // The mapped buffer has its contents just after the copy has executed, so this wait must come
    // before the memcpy.
    vk_gpu_sync_internal();
    std::memcpy(s_vram, map, 2u * kVramW * kVramH);
    staging_release(buf, mem);
    s_gpu_dirty = 0;
}

// Acts on a change of display depth and not on each call, with s_depth24_skip_up remembering the
// last state. Entering the mode flushes what was queued before; leaving it also uploads the area
// that was skipped meanwhile.
void depth24_transition() {
    const int d24 = gpu_display_is_depth24();
    if (d24 && !s_depth24_skip_up) {
        flush_cpu_upload();
        s_depth24_skip_up = 1;
    } else if (!d24 && s_depth24_skip_up) {
        d24_skip_flush();
        flush_cpu_upload();
        gpu_depth24_upload_span_reset();
        s_depth24_skip_up = 0;
    }
}

// ---------------------------------------------------------------- backend slots
void vkb_init(uint16_t* vram) {
    // The pointer is kept, not copied, and the software renderer gets the same one. The uploads
    // rely on that: an sw_ call writes the pixels and flush_cpu_upload reads them from here.
    s_vram = vram;
    sw_renderer_init(vram);
}
void vkb_set_scale(int n) {
    // Values outside 1 to 4 are ignored and the earlier scale stays.
    if (n >= 1 && n <= 4) s_scale = n;
}
int vkb_scale() { return s_scale; }
void vkb_set_texture_filter(int on) { s_texfilter = on ? 1 : 0; }
int vkb_texture_filter() { return s_texfilter; }
void vkb_set_semi_transparency(int on, int mode) {
    s_semi_en = on != 0;
    s_semi_mode = mode & 3;
}
void vkb_set_mask_bits(int set, int check) {
    s_mask_set = set ? 1 : 0;
    s_mask_check = check ? 1 : 0;
}
void vkb_set_texture_window(uint32_t word) {
    // Four 5-bit fields, lowest first: mask x, mask y, offset x, offset y. The word 0x0843 gives
    // 3, 2, 2 and 0.
    s_tw_mask_x = word & 31;
    s_tw_mask_y = (word >> 5) & 31;
    s_tw_off_x = (word >> 10) & 31;
    s_tw_off_y = (word >> 15) & 31;
}
void vkb_set_color_modulation(int r, int g, int b, int raw) {
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw ? 1 : 0;
}
// Supplies sub-pixel corners for the next triangle in 16.16 fixed point, so 98304 means 1.5. The
// caller sets this right before the draw, which uses it up.
void vkb_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
    s_pc_valid = valid ? 1 : 0;
    if (!valid) return;
    const int v[6] = {x0, y0, x1, y1, x2, y2};
    for (int i = 0; i < 3; i++) {
        s_pc_x[i] = static_cast<float>(v[2 * i]) / 65536.0f;
        s_pc_y[i] = static_cast<float>(v[2 * i + 1]) / 65536.0f;
    }
}
// Weights are used here just when the three are positive; otherwise the triangle gets w = 0. The
// software renderer receives the values unfiltered.
void vkb_set_perspective_triangle(int valid, float w0, float w1, float w2) {
    s_pq_valid = valid && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f;
    if (s_pq_valid) {
        s_pq[0] = w0;
        s_pq[1] = w1;
        s_pq[2] = w2;
    }
    sw_set_perspective_triangle(valid, w0, w1, w2);
}
// The scissor is taken from these values when a batch is flushed, so queued primitives must go out
// under the old area first. Setting an unchanged area returns early and keeps the batch together.
void vkb_set_draw_area(int x1, int y1, int x2, int y2) {
    if (x1 == s_da_x1 && y1 == s_da_y1 && x2 == s_da_x2 && y2 == s_da_y2) return;
    flush_both();
    s_da_x1 = x1;
    s_da_y1 = y1;
    s_da_x2 = x2;
    s_da_y2 = y2;
}
void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (x1) *x1 = s_da_x1;
    if (y1) *y1 = s_da_y1;
    if (x2) *x2 = s_da_x2;
    if (y2) *y2 = s_da_y2;
}
// The offset is not used; the draw functions take their coordinates as they are given.
void vkb_set_draw_offset(int, int) {}

void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cs[3] = {c, c, c};
    geo_triangle(xs, ys, cs);
}
void vkb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cs[3] = {c0, c1, c2};
    geo_triangle(xs, ys, cs);
}
void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) { line_quad(x0, y0, c, x1, y1, c); }
void vkb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    line_quad(x0, y0, c0, x1, y1, c1);
}

// Draws a filled rectangle. One that spans the whole central picture of the current wide surface
// is stretched there to the full width, so that a background fill also covers the margins.
void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
    const int central = s_wide_w - 2 * s_wide_offset;
    // With width 440 and margin 60 the central part is 320 columns. For base 0, a rectangle from x
    // = 0 with width 320 covers it, while one with width 319 does not and is mirrored in the usual
    // way.
    const bool covers = s_wide_cur >= 0 && x <= s_wide_cur_base && central >= 1 && x + w - s_wide_cur_base >= central;
    if (covers) flush_both();
    if (!geo_begin()) return;
    const float fx = static_cast<float>(x), fy = static_cast<float>(y), fx2 = static_cast<float>(x + w),
                fy2 = static_cast<float>(y + h);
    geo_room(6);
    geo_put(fx, fy, c);
    geo_put(fx2, fy, c);
    geo_put(fx2, fy2, c);
    geo_put(fx, fy, c);
    geo_put(fx2, fy2, c);
    geo_put(fx, fy2, c);
    if (!covers) return;
    // Without this the flush would also draw the unstretched rectangle on the wide surface, and a
    // semi-transparent fill would be blended twice in the centre.
    s_geo_mirror_suppress = 1;
    flush_geometry();
    if (s_wide_cur < 0 || !s_ready) return;
    geo_room(6);
    // These six vertices bypass the batch. They are written past the recorded ones and drawn
    // directly, and then s_vbase steps over them so that later vertices cannot overwrite them.
    // Their x runs from 0 to the surface width, so the shift pushed is 0.
    const int base = s_vbase;
    const float ww = static_cast<float>(s_wide_w);
    const float pts[6][2] = {{0, fy}, {ww, fy}, {ww, fy2}, {0, fy}, {ww, fy2}, {0, fy2}};
    for (const auto& p : pts) {
        VkbGeoVertex& v = s_vmap[s_vbase + s_vcount++];
        v = {p[0], p[1], (c & 31) / 31.0f, ((c >> 5) & 31) / 31.0f, ((c >> 10) & 31) / 31.0f, s_geo_mask ? 1.0f : 0.0f};
    }
    s_vbase += 6;
    s_vcount = 0;
    VkCommandBuffer cb = work_cb();
    if (!cb) return;
    wide_pass_begin(cb);
    // Replaces the row limits set by wide_pass_begin with the full surface.
    set_scissor(cb, 0, 0, s_wide_w * s_scale, kVramH * s_scale);
    const int blend = s_geo_semi < 0 ? 0 : s_geo_semi + 1;
    const int mode = s_geo_check ? (s_geo_mask ? 2 : 1) : 0;
    if (bind_pipeline(cb, get_pipeline(0, blend, mode, 0))) {
        set_stencil_ref(cb, s_geo_check ? 0 : s_geo_mask);
        const float push[3] = {bias(), 0.0f, s_wide_w * 0.5f};
        vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, push);
        const VkDeviceSize zero = 0;
        vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &zero);
        vkCmdDraw(cb, 6, 1, static_cast<uint32_t>(base), 0);
    }
    vkCmdEndRenderPass(cb);
}

void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    const int c = mod_colour(), cs[3] = {c, c, c};
    gpu_textured_triangle(xs, ys, us, vs, cs, page, clut_x, clut_y, s_mod_raw, prim_semi(), nullptr);
    // gpu_textured_triangle leaves these flags alone, because a rectangle calls it twice, so each
    // single-triangle entry point clears them.
    s_pc_valid = 0;
    s_pq_valid = 0;
}
void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, int rgb0, int x1, int y1, int u1, int v1,
                                       int rgb1, int x2, int y2, int u2, int v2, int rgb2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t page, int raw) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    const int cs[3] = {rgb0, rgb1, rgb2};
    gpu_textured_triangle(xs, ys, us, vs, cs, page, clut_x, clut_y, raw, prim_semi(), nullptr);
    s_pc_valid = 0;
    s_pq_valid = 0;
}
void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t page) {
    if (w < 1 || h < 1) return;
    // The texture end is start plus size, an exclusive end that uv_clamp_rect turns into the last
    // texel.
    gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, page, prim_semi());
}
void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t page) {
    if (w < 1 || h < 1) return;
    gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page, prim_semi());
}

// The software renderer fills s_vram and the GPU copies follow through the upload list. The list
// is flushed before the next primitive is queued, so the fill keeps its place in the order.
void vkb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    sw_fill_rect(x, y, w, h, colour);
    if (s_ctx_ok) up_add_transfer(x, y, w, h);
}

void vkb_vram_write(int x, int y, uint16_t colour) {
    sw_vram_write(x, y, colour);
    if (!s_ctx_ok) return;
    depth24_transition();
    up_add(x & (kVramW - 1), y & (kVramH - 1), x & (kVramW - 1), y & (kVramH - 1));
}

// Writes through the software renderer and queues the upload, except for large blocks that look
// like a picture for a 24-bit display. Those are just noted in s_d24_skipped, because that picture
// is presented from the CPU copy.
void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
    sw_vram_transfer_in(x, y, w, h, pixels);
    if (!s_ctx_ok) return;
    depth24_transition();
    // Blocks of at most 256 by 256 are uploaded even in 24-bit mode.
    if (s_depth24_skip_up && w > 0 && h > 0 && (w > 256 || h > 256)) {
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        // A 24-bit pixel takes three bytes, or one and a half VRAM columns, so a display 320 wide
        // occupies 480 columns.
        const int dx = info.display_x & 1023, dw = std::max(8, (info.width * 3 + 1) / 2);
        const int dy = info.display_y & 511, dh = std::max(1, info.height);
        const int tx = x & 1023, ty = y & 511;
        const bool overlap = dx < tx + w && tx < dx + dw && dy < ty + h && ty < dy + dh;
        // A block counts as a picture if its size is close to the display's or if it has half the
        // display's area. For a 320 by 240 display that means 232 to 256 rows and at least 360
        // columns, or at least 57600 words.
        if (overlap && ((h >= dh - 8 && h <= dh + 16 && w >= (3 * dw) >> 2) || w * h >= (dw * dh) >> 1)) {
            // A transfer of the whole VRAM holds more than the picture, so it is uploaded in any
            // case.
            if (w >= kVramW && h >= kVramH) up_add_transfer(x, y, w, h);
            else for_each_wrapped_part(x, y, w, h, [](int a, int b, int c, int d) { rect_merge(s_d24_skipped, a, b, c, d); });
            return;
        }
    }
    up_add_transfer(x, y, w, h);
}

// Coordinates wrap at the VRAM edges. A run of reads costs one GPU copy, since readback clears the
// dirty flag and later calls return early until something is drawn.
uint16_t vkb_vram_read(int x, int y) {
    if (!s_vram) return 0;
    readback();
    return s_vram[(y & (kVramH - 1)) * kVramW + (x & (kVramW - 1))];
}

void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* pixels) {
    readback();
    if (w <= 0 || h <= 0) return;
    // Wraps each pixel on its own, so a block that crosses an edge is read correctly. The output
    // rows are packed with no gap between them.
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++)
            pixels[row * w + col] = s_vram ? s_vram[((y + row) & (kVramH - 1)) * kVramW + ((x + col) & (kVramW - 1))] : 0;
}

int vkb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    readback();
    return sw_render_display(out, pitch, x, y, w, h);
}

int vkb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    readback();
    return sw_render_display_hires(out, pitch, x, y, w, h);
}

// A VRAM copy wraps at the edges as the console's does: the block is cut where the source or the
// destination crosses column 1023 or row 511, and every part is copied without wrapping.
struct CopyPart {
    int sx, sy, dx, dy, w, h;
};

int copy_parts(int sx, int sy, int dx, int dy, int w, int h, CopyPart out[9]) {
    // Up to two cuts per axis make three pieces, hence four boundaries in each array and nine
    // parts at most.
    int cols[4] = {0, 0, 0, 0}, rows[4] = {0, 0, 0, 0}, nc = 0, nr = 0;
    // Writes the start of each piece and then the full length as a final boundary, so piece i runs
    // from at[i] to at[i + 1].
    const auto cuts = [](int a, int b, int len, int edge, int* at, int* n) {
        at[(*n)++] = 0;
        const int c1 = edge - a, c2 = edge - b;
        // The cuts are taken in rising order, and those outside the block or equal to the last one
        // are dropped. For source 1000, destination 10 and width 100, the source cut is 24 and the
        // destination cut 1014 is ignored. The second piece then reads from column 0 and writes to
        // column 34.
        for (int c : {std::min(c1, c2), std::max(c1, c2)})
            if (c > 0 && c < len && c != at[*n - 1]) at[(*n)++] = c;
        at[*n] = len;
    };
    cuts(sx, dx, w, kVramW, cols, &nc);
    cuts(sy, dy, h, kVramH, rows, &nr);
    int n = 0;
    for (int j = 0; j < nr; j++)
        for (int i = 0; i < nc; i++)
            out[n++] = {(sx + cols[i]) & (kVramW - 1), (sy + rows[j]) & (kVramH - 1), (dx + cols[i]) & (kVramW - 1),
                        (dy + rows[j]) & (kVramH - 1), cols[i + 1] - cols[i], rows[j + 1] - rows[j]};
    return n;
}

// Copies inside VRAM on the GPU and repeats the copy in s_vram with the software renderer. The GPU
// side goes through the scratch image, because source and destination may overlap and an image
// cannot be sampled while it is the render target.
void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!s_ctx_ok || w <= 0 || h <= 0) return;
    // Pending writes and primitives may change the source area, so they have to be in place before
    // it is read.
    flush_cpu_upload();
    flush_both();
    sx &= kVramW - 1;
    dx &= kVramW - 1;
    sy &= kVramH - 1;
    dy &= kVramH - 1;
    w = std::min(w, kVramW);
    h = std::min(h, kVramH);
    CopyPart parts[9];
    const int n = copy_parts(sx, sy, dx, dy, w, h, parts);
    if (s_ready) {
        s_perf_cur.copy++;
        VkDescriptorSet set = VK_NULL_HANDLE;
        VkCommandBuffer cb = work_cb();
        if (cb) {
            img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
            img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
            const VkImageSubresourceLayers sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            VkImageCopy regions[9];
            for (int i = 0; i < n; i++) {
                const CopyPart& p = parts[i];
                // The pixels keep their position in the scratch image. The shift to the
                // destination is made by the draw below.
                regions[i] = {sub,
                              {p.sx * s_scale, p.sy * s_scale, 0},
                              sub,
                              {p.sx * s_scale, p.sy * s_scale, 0},
                              {static_cast<uint32_t>(p.w * s_scale), static_cast<uint32_t>(p.h * s_scale), 1}};
            }
            vkCmdCopyImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s_scratch_img,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, static_cast<uint32_t>(n), regions);
            s_perf_cur.blit++;
            set = take_blit_set(s_scratch_view);
            // Taking the descriptor set may have submitted the earlier buffer, so the current one
            // is fetched again.
            cb = work_cb();
        }
        if (cb && set) {
            img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
            img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
            begin_geo_pass(cb);
            set_viewport(cb, kVramW * s_scale, kVramH * s_scale);
            vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
            const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
            // The same mask rules as in flush_tex_batch: the first draw follows the mask settings,
            // and the second marks its pixels. With the check on, both leave already marked pixels
            // untouched.
            const int m1 = s_mask_check ? (s_mask_set ? 2 : 1) : 0, r1 = s_mask_check ? 0 : s_mask_set;
            const int m2 = s_mask_check ? 2 : 0, r2 = s_mask_check ? 0 : 1;
            const VkPipeline p1 = get_pipeline(2, 0, m1, 0), p2 = get_pipeline(2, 0, m2, 0);
            for (int i = 0; i < n; i++) {
                const CopyPart& p = parts[i];
                set_scissor(cb, p.dx * s_scale, p.dy * s_scale, p.w * s_scale, p.h * s_scale);
                struct {
                    float bias;
                    int32_t mode, mask_set, scale, src_x, src_y, pad0, pad1, dst[4];
                } push{bias(), 1, s_mask_set, 1, (p.sx - p.dx) * s_scale, (p.sy - p.dy) * s_scale, 0, 0,
                       {p.dx, p.dy, p.dx + p.w, p.dy + p.h}};
                if (bind_pipeline(cb, p1)) {
                    set_stencil_ref(cb, r1);
                    vkCmdPushConstants(cb, s_pl_blit, vf, 0, sizeof push, &push);
                    vkCmdDraw(cb, 6, 1, 0, 0);
                }
                push.mode = 2;
                if (bind_pipeline(cb, p2)) {
                    set_stencil_ref(cb, r2);
                    vkCmdPushConstants(cb, s_pl_blit, vf, 0, sizeof push, &push);
                    vkCmdDraw(cb, 6, 1, 0, 0);
                }
                // Merged without clipping to the drawing area, because the scissor above ignores
                // that area too.
                rect_merge(s_pack_dirty, p.dx, p.dy, p.dx + p.w - 1, p.dy + p.h - 1);
            }
            vkCmdEndRenderPass(cb);
            img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        }
        s_gpu_dirty = 1;
    }
    // The CPU copy keeps the software rasteriser's order (rows from the top, wrapping like the GPU's).
    sw_copy_rect(sx, sy, dx, dy, w, h);
}

// A new width frees the surfaces, since their images have the old size. A new margin alone keeps
// them and affects just later drawing. A width of zero or less turns the feature off.
void vkb_wide_configure(int width, int offset) {
    if (!s_ready || (width == s_wide_w && offset == s_wide_offset)) return;
    flush_both();
    if (width <= 0) {
        wide_free_all();
        s_wide_w = 0;
        s_wide_offset = 0;
        return;
    }
    if (width != s_wide_w) wide_free_all();
    s_wide_w = width;
    s_wide_offset = offset;
}

void vkb_wide_set_target(uint32_t fb_x) {
    const int base = static_cast<int>(fb_x);
    if (!s_ready) {
        s_wide_cur = -1;
        return;
    }
    // Queued primitives are mirrored to the target that is current at flush time, so they go out
    // before the switch. If no surface can be had, s_wide_cur is -1 and drawing reaches the VRAM
    // image alone.
    if (s_wide_cur < 0 || s_wide_base[s_wide_cur] != base) {
        flush_both();
        s_wide_cur = wide_surf_for(base);
    }
    s_wide_cur_base = base;
}

void vkb_wide_disable_target() {
    if (s_wide_cur < 0) return;
    flush_both();
    s_wide_cur = -1;
}

void vkb_wide_clear(int fb_x, int y, int h, uint16_t colour) { wide_clear_rows(fb_x, y, h, colour, 0, 0); }

void vkb_wide_clear_margins(int fb_x, int y, int h, uint16_t colour, int sides) {
    wide_clear_rows(fb_x, y, h, colour, 1, sides);
}

// Copies rows of a wide surface into a caller's picture and returns the number of pixels written,
// or 0 if there is nothing to show. The destination must hold h * s_scale rows of s_wide_w *
// s_scale pixels, with pitch in bytes.
int vkb_render_wide_display(uint32_t* dst, int pitch, int fb_x, int y, int h) {
    if (!s_ready || s_wide_w <= 0) return 0;
    int i = 0;
    while (i < kWideSlots && !(s_wide_img[i] && s_wide_base[i] == fb_x)) i++;
    if (i == kWideSlots) return 0;
    flush_cpu_upload();
    flush_both();
    const int y0 = std::max(0, y * s_scale), rows = std::min(h * s_scale, kVramH * s_scale - y0);
    if (rows <= 0) return 0;
    const int W = s_wide_w * s_scale;
    VkBuffer buf;
    VkDeviceMemory mem;
    void* map;
    if (!make_staging(static_cast<uint64_t>(rows) * W * 4, &buf, &mem, &map)) return 0;
    VkCommandBuffer cb = work_cb();
    if (!cb) {
        staging_release(buf, mem);
        return 0;
    }
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, y0, 0},
                                   {static_cast<uint32_t>(W), static_cast<uint32_t>(rows), 1}};
    vkCmdCopyImageToBuffer(cb, s_wide_img[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &region);
    // Wide surfaces rest in the colour attachment layout, unlike the VRAM image, so it is put back
    // after the copy.
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    vk_gpu_sync_internal();
    const uint8_t* src = static_cast<const uint8_t*>(map);
    for (int r = 0; r < rows; r++) {
        uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + static_cast<size_t>(r) * pitch);
        for (int x = 0; x < W; x++) {
            const uint8_t* p = src + (static_cast<size_t>(r) * W + x) * 4;
            // The image stores bytes as red, green, blue, alpha, and the output word has red in
            // bits 16 to 23. Alpha is forced to full, because the stored one is the mask bit.
            out[x] = 0xFF000000u | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
        }
    }
    staging_release(buf, mem);
    return rows * W;
}

// Filled by position, so the entries must follow the order of the members in GpuRenderBackend. A
// member added there needs its entry at the same place here.
const GpuRenderBackend VK_BACKEND = {
    "vulkan",
    vkb_init,
    vkb_set_scale,
    vkb_scale,
    vkb_set_texture_filter,
    vkb_texture_filter,
    vkb_set_semi_transparency,
    vkb_set_mask_bits,
    vkb_set_texture_window,
    vkb_set_color_modulation,
    vkb_set_precise_triangle,
    vkb_set_perspective_triangle,
    vkb_fill_rect,
    vkb_copy_rect,
    vkb_draw_flat_triangle,
    vkb_draw_gouraud_triangle,
    vkb_draw_textured_triangle,
    vkb_draw_shaded_textured_triangle,
    vkb_draw_flat_rect,
    vkb_draw_textured_rect,
    vkb_draw_textured_rect_scaled,
    vkb_draw_line,
    vkb_draw_shaded_line,
    vkb_render_display,
    vkb_render_display_hires,
    vkb_vram_write,
    vkb_vram_read,
    vkb_vram_transfer_in,
    vkb_vram_transfer_out,
    vkb_set_draw_area,
    vkb_get_draw_area,
    vkb_set_draw_offset,
    vkb_wide_configure,
    vkb_wide_set_target,
    vkb_wide_disable_target,
    vkb_wide_clear,
    vkb_wide_clear_margins,
    vkb_render_wide_display,
    nullptr,
};

// ---------------------------------------------------------------- presenter
struct Frame {
    VkCommandBuffer cb;
    VkImage image;
    uint32_t index;
    // Which of the two sets of fence, semaphores and command buffer this frame uses.
    // finish_present needs it to signal the objects that acquire_present waited on.
    int slot;
};

// Gets a swapchain image and opens the slot's command buffer. A false result means that this frame
// is dropped and nothing was begun, so the caller must not go on to finish_present.
bool acquire_present(Frame* f) {
    const int slot = s_frame_idx & 1;
    // The fence shows that the last frame in this slot has finished, so its command buffer may be
    // reset and recorded again.
    vkWaitForFences(s_dev, 1, &s_fence[slot], VK_TRUE, UINT64_MAX);
    uint32_t index = 0;
    const uint64_t t0 = SDL_GetPerformanceCounter();
    const VkResult r = vkAcquireNextImageKHR(s_dev, s_swapchain, UINT64_MAX, s_sem_acquire[slot], VK_NULL_HANDLE, &index);
    s_perf_cur.acquire_us += micros_since(t0);
    // The window has changed, so the swapchain is rebuilt and this frame given up. The next call
    // starts with the new one.
    if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        vkDeviceWaitIdle(s_dev);
        vkDestroySwapchainKHR(s_dev, s_swapchain, nullptr);
        s_swapchain = VK_NULL_HANDLE;
        create_swapchain();
        return false;
    }
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) return false;
    // Reset just after an image was acquired. Resetting earlier would leave the fence unsignalled
    // on the early returns above, and the next wait on this slot would never end.
    vkResetFences(s_dev, 1, &s_fence[slot]);
    vkResetCommandBuffer(s_cmd[slot], 0);
    VkCommandBufferBeginInfo bi = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(s_cmd[slot], &bi);
    *f = {s_cmd[slot], s_sc_images[index], index, slot};
    return true;
}

void clear_swapchain_image(const Frame& f) {
    // Coming from the undefined layout discards the old contents, which is fine as the image is
    // cleared next. The image stays in the transfer destination layout for the blit and overlays,
    // and the black remains visible as bars around the picture.
    barrier(f.cb, f.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    const VkClearColorValue black{{0.0f, 0.0f, 0.0f, 1.0f}};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(f.cb, f.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
}

// Starts a frame: pending work finished, an image acquired and cleared to black.
bool frame_start(bool flush_uploads, Frame* f) {
    if (flush_uploads) flush_cpu_upload();
    flush_both();
    // The frame's own command buffer reads images drawn by the work buffer, so that work has to be
    // submitted before it. Layout tracking also counts on this order.
    vk_gpu_sync_internal();
    if (!s_swapchain || !acquire_present(f)) return false;
    clear_swapchain_image(*f);
    return true;
}

void osd_copy_rect(VkCommandBuffer cb, VkImage image, const uint32_t* px, int w, int h, int x, int y,
                   uint64_t offset) {
    if (w <= 0 || h <= 0 || !px) return;
    const int W = static_cast<int>(s_sc_extent.width), H = static_cast<int>(s_sc_extent.height);
    // Cropped at the right and bottom edges of the window. A picture 700 wide at x = 8 in a window
    // of 640 copies 632 columns; the row length in the region stays 700, so the rest of each row
    // is skipped.
    const int vw = std::min(w, W - x), vh = std::min(h, H - y);
    if (vw <= 0 || vh <= 0) return;
    // The whole picture is stored, cropped or not. draw_overlays sized the buffer for the full
    // pictures and advances the offset to match.
    std::memcpy(static_cast<uint8_t*>(s_osd_map) + offset, px, static_cast<size_t>(w) * h * 4);
    const VkBufferImageCopy region{offset,
                                   static_cast<uint32_t>(w),
                                   static_cast<uint32_t>(h),
                                   {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                                   {x, y, 0},
                                   {static_cast<uint32_t>(vw), static_cast<uint32_t>(vh), 1}};
    vkCmdCopyBufferToImage(cb, s_osd_buf, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

void draw_overlays(const Frame& f) {
    struct Img {
        const uint32_t* px = nullptr;
        int w = 0, h = 0, on = 0;
    } img[4];
    using Getter = int (*)(const uint32_t**, int*, int*);
    const GpuPresentHooks& hk = g_gpu_present_hooks;
    const Getter getters[4] = {hk.osd_image, hk.osd_volume_image, hk.rewind_image, hk.savestate_menu_image};
    uint64_t total = 0;
    for (int i = 0; i < 4; i++) {
        if (!getters[i]) continue;
        // A getter must both report success and deliver a pixel pointer for its picture to count.
        img[i].on = getters[i](&img[i].px, &img[i].w, &img[i].h) && img[i].px;
        if (img[i].on) total += static_cast<uint64_t>(std::max(img[i].w, 0)) * std::max(img[i].h, 0) * 4;
    }
    // Overlay pixels are copied without conversion, so they are drawn solely on formats with that
    // byte order.
    const bool bgra = s_sc_format == VK_FORMAT_B8G8R8A8_UNORM || s_sc_format == VK_FORMAT_B8G8R8A8_SRGB;
    if (total && bgra) {
        bool have = s_osd_cap >= total;
        if (!have) {
            // An earlier frame may still be copying from the old buffer, so the queue is drained
            // before it is freed.
            vkQueueWaitIdle(s_queue);
            free_host_buffer(s_osd_buf, s_osd_mem);
            s_osd_map = nullptr;
            s_osd_cap = 0;
            int step = 0;
            have = make_host_buffer(total, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &s_osd_buf, &s_osd_mem, &s_osd_map, &step);
            if (have) s_osd_cap = total;
        }
        if (have) {
            const int W = static_cast<int>(s_sc_extent.width), H = static_cast<int>(s_sc_extent.height);
            uint64_t off = 0;
            for (int i = 0; i < 4; i++) {
                if (!img[i].on) continue;
                const int w = img[i].w, h = img[i].h;
                int x = 8, y = 8;
                // Picture 1 sits 8 pixels from the right edge at mid-height, picture 3 is centred
                // and picture 0 stays at the top left. Where a picture does not fit, it falls back
                // to a corner position so that the offsets do not become negative.
                if (i == 1) {
                    x = w + 8 < W ? W - w - 8 : 8;
                    y = h < H ? (H - h) / 2 : 8;
                } else if (i == 3) {
                    x = w < W ? (W - w) / 2 : 0;
                    y = h < H ? (H - h) / 2 : 0;
                } else if (i == 2) {
                    continue;  // the rewind overlay has no place on screen in this build
                }
                osd_copy_rect(f.cb, f.image, img[i].px, w, h, x, y, off);
                off += static_cast<uint64_t>(std::max(w, 0)) * std::max(h, 0) * 4;
            }
        }
    }
    // Called for each frame that gets this far, even if no overlay was drawn.
    if (hk.osd_present_done) hk.osd_present_done();
}

// Ends the frame in the order that Vulkan requires: overlays while the image is still a transfer
// target, the change to the present layout, submission, then presentation. The submission waits
// for the acquired image, and the presentation waits for the submission.
void finish_present(const Frame& f) {
    draw_overlays(f);
    barrier(f.cb, f.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    vkEndCommandBuffer(f.cb);
    const VkPipelineStageFlags wait_stage =
        VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo si = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &s_sem_acquire[f.slot];
    si.pWaitDstStageMask = &wait_stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &f.cb;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &s_sem_render[f.slot];
    // Signals the slot's fence on completion, which is what the next acquire_present on this slot
    // waits for.
    vkQueueSubmit(s_queue, 1, &si, s_fence[f.slot]);
    VkPresentInfoKHR pi = vk_struct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &s_sem_render[f.slot];
    pi.swapchainCount = 1;
    pi.pSwapchains = &s_swapchain;
    pi.pImageIndices = &f.index;
    const uint64_t t0 = SDL_GetPerformanceCounter();
    vkQueuePresentKHR(s_queue, &pi);
    s_perf_cur.present_us += micros_since(t0);
    s_frame_idx++;
}

// Files the counters of a presented frame and starts new ones. Dropped frames do not get here, so
// their counts are added to the next frame that is shown.
void finish_record() {
    s_perf_cur.frame = s_present_idx++;
    s_perf_cur.counter = SDL_GetPerformanceCounter();
    s_perf_ring.push(s_perf_cur);
    s_perf_cur = {};
}

// The 4:3 box inside the swapchain image.
void fit_43(int* x0, int* y0, int* bw, int* bh) {
    const int W = static_cast<int>(s_sc_extent.width), H = static_cast<int>(s_sc_extent.height);
    // The height that a 4:3 picture of full width would need. A window of 1920 by 1080 would need
    // 1440, so height is the limit and the box is 1440 wide with 240 columns free on each side. A
    // window of 1000 by 1000 gives 750 rows and bars of 125.
    const int t = W * 3 / 4;
    if (H < t) {
        *bw = 4 * H / 3;
        *bh = H;
        *x0 = (W - *bw) / 2;
        *y0 = 0;
    } else {
        *bw = W;
        *bh = t;
        *x0 = 0;
        *y0 = (H - t) / 2;
    }
}

// Scales a source rectangle onto the frame, with linear filtering if filter is set. The source
// must be in the transfer source layout and the frame in the transfer destination layout. Empty
// rectangles are skipped, since clipping in the callers can produce them.
void blit_to(const Frame& f, VkImage src, int sx0, int sy0, int sx1, int sy1, int dx0, int dy0, int dx1, int dy1,
             int filter) {
    if (sx1 <= sx0 || sy1 <= sy0 || dx1 <= dx0 || dy1 <= dy0) return;
    VkImageBlit b{};
    b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    b.srcOffsets[0] = {sx0, sy0, 0};
    b.srcOffsets[1] = {sx1, sy1, 1};
    b.dstSubresource = b.srcSubresource;
    b.dstOffsets[0] = {dx0, dy0, 0};
    b.dstOffsets[1] = {dx1, dy1, 1};
    vkCmdBlitImage(f.cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, f.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                   &b, filter ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
}

// Drops the CPU presenter's image and buffer. The caller must make sure the GPU is idle. Setting
// the size to 0 makes the next vk_renderer_present_cpu build them again.
void cpres_cache_free() {
    if (s_cpres_img) vkDestroyImage(s_dev, s_cpres_img, nullptr);
    if (s_cpres_imem) vkFreeMemory(s_dev, s_cpres_imem, nullptr);
    s_cpres_img = VK_NULL_HANDLE;
    s_cpres_imem = VK_NULL_HANDLE;
    s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    free_host_buffer(s_cpres_buf, s_cpres_mem);
    s_cpres_map = nullptr;
    s_cpres_w = s_cpres_h = 0;
}

}  // namespace

const GpuRenderBackend* vk_backend_get() { return &VK_BACKEND; }

// Just stores the wish. create_swapchain reads it, so an existing swapchain keeps its mode until
// it is rebuilt.
void vk_renderer_set_present_mode(int interval) { s_present_mode_req = interval ? 1 : 0; }

namespace {

// Destroys whatever init_context managed to make, skipping null handles, so it serves a full
// shutdown as well as a failed start. Needs the complete set of device functions.
void release_device_objects() {
    vkDeviceWaitIdle(s_dev);
    // Submits and finishes recorded work, so that nothing destroyed below is still referred to. A
    // start that failed before the work pool existed has no such work.
    if (s_work_pool) vk_gpu_sync_internal();
    cpres_cache_free();
    free_host_buffer(s_osd_buf, s_osd_mem);
    s_osd_map = nullptr;
    s_osd_cap = 0;
    for (int i = 0; i < s_pending_n; i++) staging_destroy(s_pending_buf[i], s_pending_mem[i]);
    s_pending_n = 0;
    // Includes buffers still marked as lent. The device is idle, so they can go as well.
    for (VkbStagingSlot& s : s_staging_cache)
        if (s.buf) staging_destroy(s.buf, s.mem);
    wide_free_all();
    s_wide_w = s_wide_offset = 0;
    for (VkPipeline& p : s_pipe_cache) {
        if (p) vkDestroyPipeline(s_dev, p, nullptr);
        p = VK_NULL_HANDLE;
    }
    if (s_pipe_pack) vkDestroyPipeline(s_dev, s_pipe_pack, nullptr);
    s_pipe_pack = VK_NULL_HANDLE;
    for (VkShaderModule* m : {&s_mod_geo_v, &s_mod_geo_f, &s_mod_tex_v, &s_mod_tex_f, &s_mod_blit_v, &s_mod_blit_f}) {
        if (*m) vkDestroyShaderModule(s_dev, *m, nullptr);
        *m = VK_NULL_HANDLE;
    }
    for (VkPipelineLayout* l : {&s_pl_geo, &s_pl_tex, &s_pl_blit, &s_pl_pack}) {
        if (*l) vkDestroyPipelineLayout(s_dev, *l, nullptr);
        *l = VK_NULL_HANDLE;
    }
    // Destroying the pool frees the descriptor sets that came from it, so they need no calls of
    // their own.
    if (s_dpool) vkDestroyDescriptorPool(s_dev, s_dpool, nullptr);
    s_dpool = VK_NULL_HANDLE;
    for (VkDescriptorSetLayout* l : {&s_dsl_tex, &s_dsl_blit, &s_dsl_pack}) {
        if (*l) vkDestroyDescriptorSetLayout(s_dev, *l, nullptr);
        *l = VK_NULL_HANDLE;
    }
    if (s_samp) vkDestroySampler(s_dev, s_samp, nullptr);
    if (s_fbo) vkDestroyFramebuffer(s_dev, s_fbo, nullptr);
    if (s_rpass) vkDestroyRenderPass(s_dev, s_rpass, nullptr);
    s_samp = VK_NULL_HANDLE;
    s_fbo = VK_NULL_HANDLE;
    s_rpass = VK_NULL_HANDLE;
    if (s_vram_view) vkDestroyImageView(s_dev, s_vram_view, nullptr);
    s_vram_view = VK_NULL_HANDLE;
    free_host_buffer(s_vbuf, s_vbuf_mem);
    free_host_buffer(s_tbuf, s_tbuf_mem);
    s_vmap = nullptr;
    s_tmap = nullptr;
    destroy_image(s_vram_img, s_vram_mem, nullptr);
    destroy_image(s_raw_img, s_raw_mem, &s_raw_view);
    destroy_image(s_ds_img, s_ds_mem, &s_ds_view);
    destroy_image(s_scratch_img, s_scratch_mem, &s_scratch_view);
    destroy_image(s_up_img, s_up_mem, &s_up_view);
    s_vram_layout = s_raw_layout = s_scratch_layout = s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    for (int i = 0; i < 2; i++) {
        if (s_sem_acquire[i]) vkDestroySemaphore(s_dev, s_sem_acquire[i], nullptr);
        if (s_sem_render[i]) vkDestroySemaphore(s_dev, s_sem_render[i], nullptr);
        if (s_fence[i]) vkDestroyFence(s_dev, s_fence[i], nullptr);
        s_sem_acquire[i] = s_sem_render[i] = VK_NULL_HANDLE;
        s_fence[i] = VK_NULL_HANDLE;
    }
    if (s_swapchain) vkDestroySwapchainKHR(s_dev, s_swapchain, nullptr);
    s_swapchain = VK_NULL_HANDLE;
    // The command buffers go with their pools, which is why their handles are just nulled
    // afterwards.
    if (s_work_pool) vkDestroyCommandPool(s_dev, s_work_pool, nullptr);
    if (s_cmd_pool) vkDestroyCommandPool(s_dev, s_cmd_pool, nullptr);
    s_work_pool = s_cmd_pool = VK_NULL_HANDLE;
    s_work_cb = s_work_cb_alloc = VK_NULL_HANDLE;
    s_cmd[0] = s_cmd[1] = VK_NULL_HANDLE;
}

}  // namespace

// Tears down in reverse order of creation: device objects, device, surface, instance. It can be
// called at any stage of a start, and again later, because each step checks its handle and the
// handles are nulled.
void vk_renderer_shutdown() {
    // If loading the device functions stopped half-way, some destroy functions may be null. The
    // device is then destroyed directly, as no device objects were made before that loading was
    // complete.
    if (s_dev && s_dev_fns_ok) release_device_objects();
    if (s_dev && vkDestroyDevice) vkDestroyDevice(s_dev, nullptr);
    s_dev = VK_NULL_HANDLE;
    s_dev_fns_ok = 0;
    if (s_surface && vkDestroySurfaceKHR) vkDestroySurfaceKHR(s_instance, s_surface, nullptr);
    s_surface = VK_NULL_HANDLE;
    if (s_instance && vkDestroyInstance) vkDestroyInstance(s_instance, nullptr);
    s_instance = VK_NULL_HANDLE;
    s_ctx_ok = s_ready = 0;
    // The queues and dirty marks are emptied too, since they describe images that are gone. A
    // later start uploads the whole of VRAM again.
    s_up_nrects = 0;
    s_vbase = s_vcount = s_tbase = s_tcount = 0;
    s_pack_dirty = {};
    s_geo_bbox = {};
    s_gpu_dirty = 0;
    s_depth24_skip_up = 0;
    s_d24_skipped = {};
}

int vk_renderer_present_vram(int x, int y, int w, int h, int filter, int) {
    if (!s_ctx_ok) return 0;
    Frame f;
    // Returns 1 although nothing was shown: the frame was handled by being dropped. A result of 0
    // is kept for the case where Vulkan is not running.
    if (!frame_start(true, &f)) return 1;
    int bx, by, bw, bh;
    fit_43(&bx, &by, &bw, &bh);
    const int s = s_scale;
    // The source is cut at the VRAM edges and does not wrap around. What remains is stretched over
    // the full 4:3 box.
    blit_to(f, s_vram_img, std::max(x, 0) * s, std::max(y, 0) * s, std::min(x + w, kVramW) * s,
            std::min(y + h, kVramH) * s, bx, by, bx + bw, by + bh, filter);
    finish_present(f);
    finish_record();
    return 1;
}

// Shows a wide surface so that its central part keeps the 4:3 shape and the margins extend it
// sideways. It returns 0 when no surface exists for this base column, which leaves the caller free
// to present another way.
int vk_renderer_present_wide(int base, int y, int h, int filter) {
    if (!s_ready || s_wide_w <= 0) return 0;
    int i = 0;
    while (i < kWideSlots && !(s_wide_img[i] && s_wide_base[i] == base)) i++;
    if (i == kWideSlots) return 0;
    Frame f;
    if (!frame_start(true, &f)) return 1;
    const int W = static_cast<int>(s_sc_extent.width), H = static_cast<int>(s_sc_extent.height);
    int cw = s_wide_w - 2 * s_wide_offset;
    if (cw < 1) cw = s_wide_w;
    // The height for full window width. For a surface of 440 with a centre of 320 and a window
    // 1920 wide, it is 3 * 320 * 1920 / (4 * 440) = 1047 rows. In a window of 1080 rows that fits,
    // with 16 rows free above. The products are formed in 64 bits.
    const int t = static_cast<int>(static_cast<int64_t>(3 * cw) * W / (4 * s_wide_w));
    int bx, by, bw, bh;
    if (H < t) {
        bw = static_cast<int>(static_cast<int64_t>(4 * s_wide_w) * H / (3 * cw));
        bh = H;
        bx = (W - bw) / 2;
        by = 0;
    } else {
        bw = W;
        bh = t;
        bx = 0;
        by = (H - t) / 2;
    }
    // Recorded in the frame's buffer instead of the work buffer. The tracked layout stays right
    // because frame_start has already submitted all earlier work.
    img_to(f.cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    const int s = s_scale;
    blit_to(f, s_wide_img[i], 0, std::max(0, y * s), s_wide_w * s, std::min(kVramH * s, (y + h) * s), bx, by, bx + bw,
            by + bh, filter);
    img_to(f.cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    finish_present(f);
    finish_record();
    return 1;
}

void vk_renderer_present_blank() {
    if (!s_ctx_ok) return;
    Frame f;
    // Passes false, so queued CPU writes stay queued for a later flush; a blank frame does not
    // show them.
    if (!frame_start(false, &f)) return;
    finish_present(f);
    finish_record();
}

// Presents a picture from CPU memory through a host buffer and an image kept between calls as long
// as the size stays the same. A missing or empty picture, or failed allocations, give a black
// frame.
void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int filter, int) {
    if (!s_ctx_ok) return;
    if (!pixels || w < 1 || h < 1) {
        vk_renderer_present_blank();
        return;
    }
    if (w != s_cpres_w || h != s_cpres_h) {
        vkQueueWaitIdle(s_queue);
        cpres_cache_free();
        int step = 0;
        const bool ok =
            make_host_buffer(static_cast<uint64_t>(w) * h * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &s_cpres_buf,
                             &s_cpres_mem, &s_cpres_map, &step) &&
            make_image(VK_FORMAT_B8G8R8A8_UNORM, w, h, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                       VK_IMAGE_ASPECT_COLOR_BIT, &s_cpres_img, &s_cpres_imem, nullptr);
        if (!ok) {
            cpres_cache_free();
            vk_renderer_present_blank();
            return;
        }
        s_cpres_w = w;
        s_cpres_h = h;
    }
    // The buffer can be overwritten because each submission from here ends with the wait for an
    // idle queue further down; without that wait the GPU might still be reading the previous
    // picture.
    std::memcpy(s_cpres_map, pixels, static_cast<size_t>(w) * h * 4);
    flush_both();
    vk_gpu_sync_internal();
    Frame f;
    if (!s_swapchain || !acquire_present(&f)) return;
    img_to(f.cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0},
                                   {static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1}};
    vkCmdCopyBufferToImage(f.cb, s_cpres_buf, s_cpres_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    img_to(f.cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    clear_swapchain_image(f);
    int bx, by, bw, bh;
    fit_43(&bx, &by, &bw, &bh);
    // A picture with fewer than 240 rows is not stretched to the full box but takes its share of
    // it. In a box 960 high, 224 rows take 896, centred with 32 free above and below.
    if (h < 240) {
        const int rows = std::max(1, h * bh / 240);
        by += (bh - rows) / 2;
        bh = rows;
    }
    blit_to(f, s_cpres_img, 0, 0, w, h, bx, by, bx + bw, by + bh, filter);
    finish_present(f);
    vkQueueWaitIdle(s_queue);
    finish_record();
}

// Writes the latest frames, oldest first, as a JSON array and returns its length. It stops early
// when space runs short, dropping the newest of the requested frames, and still closes the array.
int vk_perf_json(char* buffer, int size, int max_frames) {
    if (!buffer || size < 3) return 0;
    const uint32_t n = std::min(s_perf_ring.held(), static_cast<uint32_t>(std::max(max_frames, 0)));
    int len = std::snprintf(buffer, static_cast<size_t>(size), "[");
    for (uint32_t k = 0; k < n; k++) {
        if (len >= size - 256) break;
        // Counts back from the ring's running sequence number: with seq at 300 and three frames
        // wanted, it reads 297, 298 and 299.
        const VkbFrameStats& r = s_perf_ring.at(s_perf_ring.seq - n + k);
        const int wrote = std::snprintf(
            buffer + len, static_cast<size_t>(size - len),
            "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,\"alloc_kb\":%u,"
            "\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,\"upload\":%u,\"copy\":%u,\"geo\":%u,"
            "\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
            k ? "," : "", r.frame, static_cast<unsigned long long>(r.counter), r.wait_us, r.acquire_us, r.present_us,
            r.alloc, r.alloc_kb, r.oneshot, r.submit, r.sync, r.pack, r.blit, r.upload, r.copy, r.geo, r.tex, r.wide,
            r.wide_clear);
        // A record that was cut off is not added to len, so the closing bracket overwrites its
        // beginning and the array stays well formed.
        if (wrote < 0 || wrote >= size - len - 1) break;
        len += wrote;
    }
    if (len < size - 1) len += std::snprintf(buffer + len, static_cast<size_t>(size - len), "]");
    return len;
}

void vk_renderer_sync_cpu() {
    if (s_ctx_ok) readback();
}

// After a savestate has replaced s_vram, the GPU copies are rebuilt from it. Queued and skipped
// rectangles are dropped, because the full upload covers them.
void vk_renderer_restage_vram_after_savestate() {
    if (!s_ctx_ok || !s_vram) return;
    s_up_nrects = 0;
    s_depth24_skip_up = 0;
    s_d24_skipped = {};
    up_add(0, 0, kVramW - 1, kVramH - 1);
    flush_cpu_upload();
    // Set directly, since the upload has just been made. Otherwise the next depth24_transition
    // would take this for a change of mode and flush once more.
    if (gpu_display_is_depth24()) s_depth24_skip_up = 1;
}

void vk_uv_clamp_triangle(const int xs[3], const int ys[3], int c[3], int* cmin, int* cmax) {
    uv_clamp_triangle(xs, ys, c, cmin, cmax);
}
void vk_uv_clamp_rect(int* c0, int* c1, int* cmin, int* cmax) { uv_clamp_rect(c0, c1, cmin, cmax); }

// ---------------------------------------------------------------- views for tests and diagnostics
void vk_debug_frame_stats(VkbFrameStats* out) { *out = s_perf_cur; }

// Copies up to max rectangles but returns the total number queued, so a caller can tell that its
// array was too short.
int vk_debug_upload_rects(int (*out)[4], int max) {
    const int n = std::min(max, s_up_nrects);
    for (int i = 0; i < n; i++) {
        out[i][0] = s_up_rects[i].x1;
        out[i][1] = s_up_rects[i].y1;
        out[i][2] = s_up_rects[i].x2;
        out[i][3] = s_up_rects[i].y2;
    }
    return s_up_nrects;
}

namespace {
struct DebugStaging {
    VkBuffer buf;
    VkDeviceMemory mem;
};
// Buffers lent out to tests. The index is the handle they get, and a null buf marks a free entry.
DebugStaging s_dbg_staging[64]{};
}  // namespace

// Returns a handle, or -1 without a device, a free entry or memory. A reused buffer may be larger
// than requested, so got_size reports its real size; cache_slot is -1 for a buffer kept outside
// the cache.
int vk_debug_staging_acquire(uint64_t size, uint64_t* got_size, int* cache_slot) {
    if (!s_dev) return -1;
    int h = 0;
    while (h < 64 && s_dbg_staging[h].buf) h++;
    if (h == 64) return -1;
    void* map;
    if (!make_staging(size, &s_dbg_staging[h].buf, &s_dbg_staging[h].mem, &map)) return -1;
    const int slot = staging_slot_of(s_dbg_staging[h].buf);
    if (cache_slot) *cache_slot = slot;
    if (got_size) *got_size = slot >= 0 ? s_staging_cache[slot].size : size;
    return h;
}

void vk_debug_staging_release(int handle) {
    if (handle < 0 || handle >= 64 || !s_dbg_staging[handle].buf) return;
    staging_release(s_dbg_staging[handle].buf, s_dbg_staging[handle].mem);
    s_dbg_staging[handle] = {};
}

int vk_debug_pipeline_creations() { return s_dbg_pipe_creations; }
int vk_debug_get_pipeline(int kind, int blend, int stencil_mode, int writes_off) {
    return get_pipeline(kind, blend, stencil_mode, writes_off) != VK_NULL_HANDLE;
}
// Turning this on also empties the pipeline cache, so the next lookup has to create one and fails.
// Turning it off lets them be built again on demand. The pack pipeline is not in the cache and
// stays.
void vk_debug_fail_pipelines(int on) {
    s_dbg_fail_pipes = on;
    if (!on || !s_dev) return;
    // Recorded work may still refer to the pipelines, so it is submitted and finished before they
    // are destroyed.
    vk_gpu_sync_internal();
    vkDeviceWaitIdle(s_dev);
    for (VkPipeline& p : s_pipe_cache) {
        if (p) vkDestroyPipeline(s_dev, p, nullptr);
        p = VK_NULL_HANDLE;
    }
}
int vk_debug_skipped_draws() { return s_dbg_skipped; }
int vk_debug_readbacks() { return s_dbg_readbacks; }
int vk_debug_gpu_dirty() { return s_gpu_dirty; }
int vk_debug_ready() { return s_ready; }
