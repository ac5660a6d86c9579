#version 450
// Console texel fetch from the 16-bit raw mirror: 4/8-bit CLUT or direct colour, texture window
// or the primitive's UV clamp, optional bilinear filter, two passes split by the STP bit.
layout(set = 0, binding = 0) uniform usampler2D u_raw;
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
layout(location = 0) noperspective in vec2 v_uv;
layout(location = 1) smooth in vec2 v_uv_p;
layout(location = 2) noperspective in vec4 v_col;
layout(location = 3) flat in ivec2 v_page;
layout(location = 4) flat in ivec2 v_clut;
layout(location = 5) flat in ivec2 v_depth_raw;
layout(location = 6) flat in ivec4 v_clamp;
layout(location = 7) flat in int v_persp;
layout(location = 0) out vec4 o_col;

uint fetch(int x, int y) { return texelFetch(u_raw, ivec2(x & 1023, y & 511), 0).r; }

uint texel(int u, int v) {
    u &= 255;
    v &= 255;
    if (pc.twin.x != 0 || pc.twin.y != 0) {
        u = (u & ~(pc.twin.x * 8)) | ((pc.twin.z & pc.twin.x) * 8);
        v = (v & ~(pc.twin.y * 8)) | ((pc.twin.w & pc.twin.y) * 8);
    } else {
        u = clamp(u, v_clamp.x, v_clamp.z);
        v = clamp(v, v_clamp.y, v_clamp.w);
    }
    int depth = v_depth_raw.x;
    if (depth == 0) {
        uint t = fetch(v_page.x + (u >> 2), v_page.y + v);
        int index = int((t >> uint((u & 3) * 4)) & 15u);
        return fetch(v_clut.x + index, v_clut.y);
    }
    if (depth == 1) {
        uint t = fetch(v_page.x + (u >> 1), v_page.y + v);
        int index = int((t >> uint((u & 1) * 8)) & 255u);
        return fetch(v_clut.x + index, v_clut.y);
    }
    return fetch(v_page.x + u, v_page.y + v);
}

vec3 rgb_of(uint t) { return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)) / 31.0; }

void main() {
    vec2 uv = v_persp != 0 ? v_uv_p : v_uv;
    vec3 rgb;
    float stp;
    bool exact = pc.filter_on == 0;
    uint t = 0u;
    if (exact) {
        t = texel(int(floor(uv.x)), int(floor(uv.y)));
        if (t == 0u) discard;
        rgb = rgb_of(t);
        stp = float((t >> 15) & 1u);
    } else {
        vec2 p = uv + pc.bias;
        vec2 b = floor(p);
        vec2 f = p - b - 0.5;
        ivec2 s = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
        vec2 a = abs(f);
        ivec2 ib = ivec2(b);
        uint t0 = texel(ib.x, ib.y);
        if (t0 == 0u) discard;
        uint t1 = texel(ib.x + s.x, ib.y);
        uint t2 = texel(ib.x, ib.y + s.y);
        uint t3 = texel(ib.x + s.x, ib.y + s.y);
        float w0 = (1.0 - a.x) * (1.0 - a.y);
        float w1 = t1 == 0u ? 0.0 : a.x * (1.0 - a.y);
        float w2 = t2 == 0u ? 0.0 : (1.0 - a.x) * a.y;
        float w3 = t3 == 0u ? 0.0 : a.x * a.y;
        float ws = w0 + w1 + w2 + w3;
        rgb = (rgb_of(t0) * w0 + rgb_of(t1) * w1 + rgb_of(t2) * w2 + rgb_of(t3) * w3) / ws;
        float st = (float(t0 >> 15) * w0 + float(t1 >> 15) * w1 + float(t2 >> 15) * w2 + float(t3 >> 15) * w3) / ws;
        stp = st >= 0.5 ? 1.0 : 0.0;
    }
    if (pc.pass == 1 && stp == 1.0) discard;
    if (pc.pass == 2 && stp == 0.0) discard;
    if (v_depth_raw.y == 0) {
        if (exact) {
            // The console's integer modulation: 5-bit texel times 5-bit colour over 16, saturated.
            ivec3 t5 = ivec3(int(t & 31u), int((t >> 5) & 31u), int((t >> 10) & 31u));
            ivec3 m5 = ivec3(floor(v_col.rgb * 255.0 + 0.5)) >> 3;
            rgb = vec3(min((t5 * m5) >> 4, ivec3(31))) / 31.0;
        } else {
            rgb = clamp(rgb * v_col.rgb * 2.0, 0.0, 1.0);
        }
    }
    o_col = vec4(rgb, (stp == 1.0 || pc.mask_set == 1) ? 1.0 : 0.0);
}
