#version 450
// Copies source texels; mode 1 keeps only texels whose mask bit is clear, mode 2 only set ones,
// so each draw can give the stencil its own reference.
layout(set = 0, binding = 0) uniform sampler2D u_src;
layout(push_constant) uniform Push {
    float bias;
    int mode;
    int mask_set;
    int scale;
    ivec2 src_off;
    int pad0;
    int pad1;
    ivec4 dst;
} pc;
layout(location = 0) out vec4 o_col;
void main() {
    vec4 c = texelFetch(u_src, ivec2(gl_FragCoord.xy) / pc.scale + pc.src_off, 0);
    bool mask = c.a >= 0.5;
    if (pc.mode == 1 && mask) discard;
    if (pc.mode == 2 && !mask) discard;
    o_col = vec4(c.rgb, (mask || pc.mask_set != 0) ? 1.0 : 0.0);
}
