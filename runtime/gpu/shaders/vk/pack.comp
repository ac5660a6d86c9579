#version 450
// The scaled VRAM image back into 16-bit console pixels in the raw mirror (top-left sample of
// each scale x scale block).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0) uniform sampler2D u_vram;
layout(set = 0, binding = 1, r16ui) uniform writeonly uimage2D u_raw;
layout(push_constant) uniform Push {
    int scale;
    int x0;
    int y0;
} pc;
void main() {
    ivec2 p = ivec2(pc.x0, pc.y0) + ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= 1024 || p.y >= 512) return;
    vec4 c = texelFetch(u_vram, p * pc.scale, 0);
    uint r = uint(c.r * 255.0 + 0.5) >> 3;
    uint g = uint(c.g * 255.0 + 0.5) >> 3;
    uint b = uint(c.b * 255.0 + 0.5) >> 3;
    uint m = c.a >= 0.5 ? 0x8000u : 0u;
    imageStore(u_raw, p, uvec4(r | (g << 5) | (b << 10) | m, 0u, 0u, 0u));
}
