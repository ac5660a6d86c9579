// Two captured guest frames mixed by u_alpha; mode 1 snaps pixels that change much to the nearer frame.
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_blend_mode;
in vec2 v_uv;
out vec4 frag;
void main() {
    vec4 a = texture(u_prev, v_uv);
    vec4 b = texture(u_curr, v_uv);
    float alpha = u_alpha;
    if (u_blend_mode == 1) {
        vec3 d = abs(a.rgb - b.rgb);
        float change = max(d.r, max(d.g, d.b));
        alpha = mix(step(0.5, u_alpha), u_alpha, 1.0 - smoothstep(0.08, 0.20, change));
    }
    frag = scanline(mix(a, b, alpha), v_uv.y);
}
