#version 330 core
// The top-left sample of each s x s block back into a 16-bit VRAM pixel.
uniform sampler2D u_hr;
uniform int u_scale;
out uint o_pix;
void main() {
    vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);
    uvec3 v = (uvec3(round(c.rgb * 255.0)) >> 3u) & 31u;
    o_pix = v.r | (v.g << 5u) | (v.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u);
}
