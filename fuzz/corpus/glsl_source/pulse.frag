// A ring that follows the music: its radius at each angle is the spectrum (iChannel0, MUSIC,
// row 0), the bass on the left and right, the highs at the top and bottom; it swells on the beat.
void mainImage(out vec4 fragColor, in vec2 fragCoord) {
    vec2 q = (2.0 * fragCoord - iResolution.xy) / iResolution.y;
    float angle = abs(atan(q.y, q.x)) / 3.1415927;     // 0 right, 1 left
    float towards_highs = 1.0 - abs(2.0 * angle - 1.0);  // 0 at the sides, 1 at top and bottom
    // The first 128 bins (up to 2.7 kHz) hold nearly all of the tune.
    float bin = texture(iChannel0, vec2(towards_highs * 0.25 + 0.002, 0.25)).x;
    float radius = 0.35 + 0.5 * bin + 0.08 * iBeat;
    float line = 1.0 - smoothstep(0.0, 0.025, abs(length(q) - radius));
    vec3 colour = vec3(0.3, 0.8, 1.0) * line * (0.5 + 0.5 * iBeat);
    fragColor = vec4(colour, 1.0);
}
