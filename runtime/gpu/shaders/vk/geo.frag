#version 450
layout(location = 0) noperspective in vec4 v_col;
layout(location = 0) out vec4 o_col;
// Channels truncated to the console's 5 bits, as its shading does.
void main() { o_col = vec4(floor(v_col.rgb * 31.0 + 0.5) / 31.0, v_col.a); }
