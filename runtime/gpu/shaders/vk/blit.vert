#version 450
// Two triangles over a destination rectangle in VRAM pixels.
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
const vec2 kCorner[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(0, 1), vec2(1, 1));
void main() {
    vec2 c = kCorner[gl_VertexIndex];
    float x = mix(float(pc.dst.x), float(pc.dst.z), c.x);
    float y = mix(float(pc.dst.y), float(pc.dst.w), c.y);
    gl_Position = vec4((x + pc.bias) / 512.0 - 1.0, (y + pc.bias) / 256.0 - 1.0, 0.0, 1.0);
}
