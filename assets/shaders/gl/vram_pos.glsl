// VRAM pixel positions to clip space; x first stretched about u_xcenter for wide backdrops
// (u_xscale < 0 stretches only what lies outside the centre band).
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
uniform float u_xscale;
uniform float u_xcenter;
float stretch_x(float x) {
    if (u_xscale < 0.0) {
        float s = -u_xscale;
        float h = u_xhalf / s;
        float lo = u_xcenter - h, hi = u_xcenter + h;
        if (x < lo) return lo + (x - lo) * s;
        if (x > hi) return hi + (x - hi) * s;
        return x;
    }
    return (x - u_xcenter) * u_xscale + u_xcenter;
}
vec4 vram_clip(vec2 p) {
    return vec4((stretch_x(p.x) + u_shift + u_xoff) / u_xhalf - 1.0, (p.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
