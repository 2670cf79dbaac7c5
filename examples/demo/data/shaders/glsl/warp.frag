// A tunnel of tiles rushing past, twisting with time; its rings flash on the music's beat. The
// sync tracks warp:swayx and warp:swayy swing its far end about, warp:twist turns the tiles.
uniform float swayx, swayy, twist;

void mainImage(out vec4 fragColor, in vec2 fragCoord) {
    vec2 p = (2.0 * fragCoord - iResolution.xy) / iResolution.y - vec2(swayx, swayy);
    float radius = max(length(p), 0.02);
    float angle = atan(p.y, p.x) / 6.2831853;
    // Two tunnel units a second: one ring passes on every beat at 120 beats a minute.
    float depth = 0.4 / radius + iTime * 2.0;
    float turn = angle + 0.08 * sin(depth * 0.7 + iTime) + iTime * 0.05 + twist;
    float ring = smoothstep(0.38, 0.5, abs(fract(depth) - 0.5));
    float tiles = smoothstep(0.2, 0.8, 0.5 + 0.5 * cos(6.2831853 * 8.0 * turn));
    vec3 deep = vec3(0.05, 0.12, 0.35);
    vec3 warm = vec3(1.0, 0.55, 0.2);
    vec3 colour = mix(deep, warm, tiles * 0.5) + ring * (0.15 + 0.6 * iBeat) * vec3(1.0, 0.8, 0.5);
    // Dark in the distance.
    colour *= smoothstep(0.0, 0.7, radius);
    fragColor = vec4(colour, 1.0);
}
