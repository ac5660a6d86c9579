#version 450
// Untextured primitives: VRAM pixel positions to clip space, colour passed on flat in screen space.
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
layout(push_constant) uniform Push {
    float bias;
    float x_shift;
    float half_w;
} pc;
layout(location = 0) noperspective out vec4 v_col;
void main() {
    gl_Position = vec4((a_pos.x + pc.bias + pc.x_shift) / pc.half_w - 1.0, (a_pos.y + pc.bias) / 256.0 - 1.0, 0.0, 1.0);
    v_col = a_col;
}
