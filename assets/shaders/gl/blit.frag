#version 330 core
// Exactly one source texel per target pixel; u_stp_pass splits by the mask bit held in alpha.
uniform sampler2D u_src;
uniform int u_stp_pass;
uniform int u_maskset;
uniform float u_src_div;
uniform vec2 u_src_off;
out vec4 frag;
void main() {
    vec4 c = texelFetch(u_src, ivec2(floor(gl_FragCoord.xy / u_src_div + u_src_off)), 0);
    bool stp = c.a >= 0.5;
    if (u_stp_pass == 1 && stp) discard;
    if (u_stp_pass == 2 && !stp) discard;
    frag = vec4(c.rgb, (stp || u_maskset == 1) ? 1.0 : 0.0);
}
