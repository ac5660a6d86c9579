#version 330 core
// Used with colour writes off: only pixels whose mask bit (alpha) is set reach the stencil.
uniform sampler2D u_src;
out vec4 frag;
void main() {
    if (texelFetch(u_src, ivec2(gl_FragCoord.xy), 0).a < 0.5) discard;
    frag = vec4(0.0);
}
