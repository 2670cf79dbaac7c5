// The light behind the special objects' scenes, drawn under them: a warm glow at the far end of
// the trauma tunnel, whose open end would otherwise show the black the frame was cleared to,
// and a deep blue haze round the spike tube. TONE 0 is the tunnel's, 1 the tube's.
uniform float tone;

void mainImage(out vec4 fragColor, in vec2 fragCoord) {
    vec2 q = (2.0 * fragCoord - iResolution.xy) / iResolution.y;
    float r2 = dot(q, q);
    float swirl = 0.5 + 0.5 * sin(6.0 * atan(q.y, q.x) - 2.0 * iTime + 4.0 * sqrt(r2));
    vec3 warm = vec3(1.0, 0.78, 0.5) * (0.25 + 0.95 * exp(-r2 * 2.5)) * (0.85 + 0.15 * swirl * min(1.0, 4.0 * r2));
    vec3 haze = mix(vec3(0.02, 0.03, 0.12), vec3(0.12, 0.22, 0.5), exp(-r2 * 0.8)) *
                (0.8 + 0.2 * swirl);
    fragColor = vec4(mix(warm, haze, tone), 1.0);
}
