layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
noperspective out vec4 v_col;
void main() {
    gl_Position = vram_clip(a_pos);
    v_col = a_col;
}
