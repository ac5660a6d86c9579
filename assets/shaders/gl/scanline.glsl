uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
vec4 scanline(vec4 c, float vy) {
    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
    if (u_scanline == 0 || gate == 0.0) return c;
    float beam = sin(3.14159265 * fract(vy * u_scanline_lines));
    return vec4(c.rgb * (1.0 - u_scanline_strength * gate * (1.0 - beam)), c.a);
}
