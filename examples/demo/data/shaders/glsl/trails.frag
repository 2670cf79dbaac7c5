// Three glowing points circling, leaving trails: each frame keeps the previous one (iChannel0,
// FEEDBACK), drawn slightly larger and turned, and fades it by DECAY. The fed-back picture also
// loses two levels a frame and each glow ends at a short radius: a glow's faint wide tail, added
// up over the frames, would otherwise pile into a milky haze over the whole picture.
uniform float decay;

vec3 Hue(float k) {
    return 0.5 + 0.5 * cos(6.2831853 * (k + vec3(0.0, 0.33, 0.67)));
}

void mainImage(out vec4 fragColor, in vec2 fragCoord) {
    vec2 uv = fragCoord / iResolution.xy;
    vec2 centred = uv - 0.5;
    float c = cos(0.01), s = sin(0.01);
    vec2 from = 0.5 + mat2(c, -s, s, c) * centred * 0.985;
    vec3 previous = max(texture(iChannel0, from).rgb * decay - 2.0 / 255.0, 0.0);

    vec2 q = (2.0 * fragCoord - iResolution.xy) / iResolution.y;
    vec3 glow = vec3(0.0);
    for (int i = 0; i < 3; ++i) {
        float k = float(i) / 3.0;
        float t = iTime * (1.0 + 0.3 * float(i)) + 6.2831853 * k;
        vec2 centre = 0.55 * vec2(cos(t), sin(t * 1.3));
        vec2 d = q - centre;
        float r2 = dot(d, d);
        glow += Hue(k + iTime * 0.05) * (0.002 + 0.004 * iBeat) / r2 * exp(-r2 * 60.0);
    }
    fragColor = vec4(min(previous + glow, vec3(1.0)), 1.0);
}
