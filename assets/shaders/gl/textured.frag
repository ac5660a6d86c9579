#version 330 core
// Texels fetched from the 16-bit VRAM image: 4/8-bit through the palette, 15-bit direct; 0 is
// transparent. blend_factor is the second source of the single-pass semi-transparent blend.
uniform usampler2D u_vram;
uniform int u_semipass;
uniform int u_semimode;
uniform ivec4 u_twin;
uniform int u_maskset;
uniform int u_filter;
uniform float u_shift;
noperspective in vec2 v_uv;
smooth in vec2 v_uv_p;
noperspective in vec4 v_col;
flat in ivec2 v_tpage;
flat in ivec2 v_clut;
flat in int v_depth;
flat in int v_raw;
flat in int v_semi;
flat in int v_persp;
flat in ivec4 v_limits;
out vec4 frag;
out vec4 blend_factor;

uint vram_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }

uint texel(ivec2 t) {
    int u = t.x & 255, v = t.y & 255;
    if (u_twin.x != 0 || u_twin.y != 0) {
        u = (u & ~(u_twin.x * 8)) | ((u_twin.z & u_twin.x) * 8);
        v = (v & ~(u_twin.y * 8)) | ((u_twin.w & u_twin.y) * 8);
    } else {
        u = clamp(u, v_limits.x, v_limits.z);
        v = clamp(v, v_limits.y, v_limits.w);
    }
    if (v_depth == 0) {
        uint w = vram_at(v_tpage.x + u / 4, v_tpage.y + v);
        return vram_at(v_clut.x + int((w >> uint((u & 3) * 4)) & 15u), v_clut.y);
    }
    if (v_depth == 1) {
        uint w = vram_at(v_tpage.x + u / 2, v_tpage.y + v);
        return vram_at(v_clut.x + int((w >> uint((u & 1) * 8)) & 255u), v_clut.y);
    }
    return vram_at(v_tpage.x + u, v_tpage.y + v);
}

vec3 rgb_of(uint p) { return vec3(float(p & 31u), float((p >> 5) & 31u), float((p >> 10) & 31u)) / 31.0; }

void main() {
    vec2 uv = v_persp != 0 ? v_uv_p : v_uv;
    vec3 colour;
    float stp;
    if (u_filter == 0) {
        uint p = texel(ivec2(floor(uv)));
        if (p == 0u) discard;
        colour = rgb_of(p);
        stp = float(p >> 15);
    } else {
        vec2 s = uv + u_shift;
        ivec2 base = ivec2(floor(s));
        vec2 off = fract(s) - 0.5;
        ivec2 dir = ivec2(off.x < 0.0 ? -1 : 1, off.y < 0.0 ? -1 : 1);
        vec2 f = abs(off);
        uint c00 = texel(base);
        if (c00 == 0u) discard;
        uint c10 = texel(base + ivec2(dir.x, 0));
        uint c01 = texel(base + ivec2(0, dir.y));
        uint c11 = texel(base + dir);
        vec4 w = vec4((1.0 - f.x) * (1.0 - f.y), f.x * (1.0 - f.y), (1.0 - f.x) * f.y, f.x * f.y);
        w *= vec4(c00 != 0u, c10 != 0u, c01 != 0u, c11 != 0u);
        float sum = w.x + w.y + w.z + w.w;
        colour = (rgb_of(c00) * w.x + rgb_of(c10) * w.y + rgb_of(c01) * w.z + rgb_of(c11) * w.w) / sum;
        float st = (float(c00 >> 15) * w.x + float(c10 >> 15) * w.y + float(c01 >> 15) * w.z + float(c11 >> 15) * w.w) / sum;
        stp = st >= 0.5 ? 1.0 : 0.0;
    }
    if (u_semipass == 1 && stp > 0.5) discard;
    if (u_semipass == 2 && stp < 0.5) discard;
    if (v_raw == 0) colour = clamp(colour * v_col.rgb * 2.0, 0.0, 1.0);
    float factor = 0.0;
    if (u_semimode == 4 && v_semi != 0 && stp > 0.5) {
        if (v_semi == 1) {
            factor = 0.5;
            colour *= 0.5;
        } else {
            factor = 1.0;
            if (v_semi == 4) colour *= 0.25;
        }
    }
    frag = vec4(colour, (stp > 0.5 || u_maskset == 1) ? 1.0 : 0.0);
    blend_factor = vec4(0.0, 0.0, 0.0, factor);
}
