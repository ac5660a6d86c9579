#version 450
// Textured primitives. UVs go out twice: affine, and perspective-corrected for triangles that
// carry per-vertex w.
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_page;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_clamp;
layout(location = 8) in float a_w;
layout(push_constant) uniform Push {
    float bias;
    float x_shift;
    float half_w;
    int pass;
    int mask_set;
    int filter_on;
    int pad0;
    int pad1;
    ivec4 twin;
} pc;
layout(location = 0) noperspective out vec2 v_uv;
layout(location = 1) smooth out vec2 v_uv_p;
layout(location = 2) noperspective out vec4 v_col;
layout(location = 3) flat out ivec2 v_page;
layout(location = 4) flat out ivec2 v_clut;
layout(location = 5) flat out ivec2 v_depth_raw;
layout(location = 6) flat out ivec4 v_clamp;
layout(location = 7) flat out int v_persp;
void main() {
    float x = (a_pos.x + pc.bias + pc.x_shift) / pc.half_w - 1.0;
    float y = (a_pos.y + pc.bias) / 256.0 - 1.0;
    if (a_w > 0.0) gl_Position = vec4(x / a_w, y / a_w, 0.0, 1.0 / a_w);
    else gl_Position = vec4(x, y, 0.0, 1.0);
    v_uv = a_uv;
    v_uv_p = a_uv;
    v_col = a_col;
    v_page = ivec2(a_page + 0.5);
    v_clut = ivec2(a_clut + 0.5);
    v_depth_raw = ivec2(int(a_depth + 0.5), int(a_raw + 0.5));
    v_clamp = ivec4(floor(a_clamp + 0.5));
    v_persp = a_w > 0.0 ? 1 : 0;
}
