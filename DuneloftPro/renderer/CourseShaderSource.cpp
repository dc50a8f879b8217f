/*
 * Holds the GLSL for sky, course, ball and tracer as one text and assembles a compilable stage
 * from it. stageSource writes a prelude of defines and appends the text; the preprocessor then
 * keeps the functions that fit the stage and interface, and main calls the chosen entry through a
 * macro. Vertex and fragment code thus share one declaration of the uniform block and of each
 * varying block. The text has to agree with two C++ structs: CourseVertex for the attributes and
 * CourseUniforms for the std140 block.
 */
#include "DuneloftPro/renderer/CourseShaderSource.h"

namespace CourseShaderSource {

namespace {

// Surface tags arrive as floats, so the fragment code tests a range of half a unit either side of
// a whole number; tags 5 and 6 match none and keep their vertex colour, while water replaces it.
// In the heat map a slope of 0.10 scales to 0.52, near the amber end of the first blend, and about
// 0.183 and above is full red before the 62 percent mix. Fog reaches its 0.55 cap at roughly 1,535
// m. Sky and course pass through finalTransfer for tone mapping and gamma, but tracer colours are
// written as they are.
constexpr std::string_view kSource = R"GLSL(
// One block per frame, 160 bytes in std140: the CPU fills CourseUniforms with the same layout.
layout(std140) uniform CourseUniforms {
    mat4 viewProj;
    vec4 cameraPos;
    vec4 sunDirAndTime;
    vec4 sunColorAndHeat;
    vec4 skyTop;
    vec4 skyHorizon;
    vec4 ballPosAndScale;
} u;

#ifdef FAIRWAY_VERTEX
// CourseVertex: 64-byte stride, fields at bytes 0, 16, 32, 48 and 52.
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec3 color;
layout(location = 3) in float surfaceTag;
layout(location = 4) in float slopeMag;
#define FAIRWAY_VARYING out
#else
layout(location = 0) out vec4 fragColor;
#define FAIRWAY_VARYING in
#endif

#if defined(FAIRWAY_IO_SKY)
FAIRWAY_VARYING SkyOut {
    vec2 uv;
} v;
#elif defined(FAIRWAY_IO_COURSE)
FAIRWAY_VARYING CourseOut {
    vec3 worldPos;
    vec3 worldNormal;
    vec3 color;
    float surfaceTag;
    float slopeMag;
} v;
#elif defined(FAIRWAY_IO_TRACER)
FAIRWAY_VARYING TracerOut {
    vec4 color;
} v;
#endif

vec3 aces(vec3 x) {
    return clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
}

float hash2(vec2 p) {
    p = fract(p * vec2(127.1, 311.7));
    p = p + dot(p, p + 34.5);
    return fract(p.x * p.y);
}

float vnoise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    f = f * f * (3.0 - 2.0 * f);
    float a = hash2(i);
    float b = hash2(i + vec2(1.0, 0.0));
    float c = hash2(i + vec2(0.0, 1.0));
    float d = hash2(i + vec2(1.0, 1.0));
    return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}

vec4 finalTransfer(vec3 c) {
    return vec4(pow(aces(c), vec3(1.0 / 2.2)), 1.0);
}

#if defined(FAIRWAY_IO_SKY) && defined(FAIRWAY_VERTEX)
// The screen-filling triangle, just in front of the far plane.
void fairway_sky_vs() {
    vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    vec2 corner = corners[gl_VertexID];
    gl_Position = vec4(corner, 0.9999, 1.0);
    v.uv = corner * 0.5 + 0.5;
}
#endif

#if defined(FAIRWAY_IO_SKY) && !defined(FAIRWAY_VERTEX)
// Screen-space sky: gradient, sun glow and drifting clouds; it does not follow the camera.
void fairway_sky_fs() {
    vec3 sunColor = u.sunColorAndHeat.xyz;
    float h = clamp(v.uv.y, 0.0, 1.0);
    vec3 c = mix(u.skyHorizon.xyz, u.skyTop.xyz, pow(h, 0.65));
    float d = length((v.uv - vec2(0.76, 0.68)) * vec2(1.5, 1.0));
    c += sunColor * (1.15 * exp(-9.0 * d) + 1.8 * exp(-32.0 * d));
    vec2 q = vec2(v.uv.x * 5.0 + u.sunDirAndTime.w * 0.008, v.uv.y * 3.5);
    float n = 0.55 * vnoise(q) + 0.30 * vnoise(2.3 * q) + 0.15 * vnoise(5.0 * q);
    float mask = smoothstep(0.54, 0.80, n) * smoothstep(0.32, 0.62, h) * (1.0 - smoothstep(0.70, 0.98, h));
    c = mix(c, 1.15 * mix(u.skyHorizon.xyz, sunColor, 0.55), 0.55 * mask);
    fragColor = finalTransfer(c);
}
#endif

#if defined(FAIRWAY_IO_COURSE) && defined(FAIRWAY_VERTEX)
void fairway_course_vs() {
    v.worldPos = position;
    v.worldNormal = normalize(normal);
    v.color = color;
    v.surfaceTag = surfaceTag;
    v.slopeMag = slopeMag;
    gl_Position = u.viewProj * vec4(position, 1.0);
}

// Places the unit ball sphere at the ball position with the ball's radius. The ball sits lower
// than its radius above the ground, so for the depth test it is taken one radius nearer to the
// camera: the ground under it does not cut it, while hills and trees in front still hide it.
void fairway_ball_vs() {
    vec3 world = position * u.ballPosAndScale.w + u.ballPosAndScale.xyz;
    v.worldPos = world;
    v.worldNormal = normalize(normal);
    v.color = color;
    v.surfaceTag = surfaceTag;
    v.slopeMag = 0.0;
    gl_Position = u.viewProj * vec4(world, 1.0);
    vec3 toEye = u.cameraPos.xyz - world;
    float toEyeLength = length(toEye);
    vec3 nearer = world + toEye * (min(u.ballPosAndScale.w, 0.5 * toEyeLength) / max(toEyeLength, 1e-4));
    vec4 nearerClip = u.viewProj * vec4(nearer, 1.0);
    gl_Position.z = nearerClip.z / nearerClip.w * gl_Position.w;
}
#endif

#if defined(FAIRWAY_IO_COURSE) && !defined(FAIRWAY_VERTEX)
void fairway_course_fs() {
    vec3 sunColor = u.sunColorAndHeat.xyz;
    float time = u.sunDirAndTime.w;
    vec3 p = v.worldPos;
    vec3 N = normalize(v.worldNormal);
    vec3 V = normalize(u.cameraPos.xyz - p);
    vec3 L = normalize(u.sunDirAndTime.xyz);
    vec3 H = normalize(V + L);
    vec3 a = v.color;
    float r = 0.84;
    float s = 0.08;
    float g = vnoise(p.xz * 0.45) * 0.14 - 0.07;
    float tag = v.surfaceTag;

    if (tag > 0.5 && tag < 1.5) {
        // Fairway mowing bands.
        float k = step(0.5, fract((p.z + 0.18 * p.x) * 0.11));
        a = a * (mix(0.91, 1.09, k) + g);
        r = 0.72;
    } else if (tag > 2.5 && tag < 3.5) {
        float k = step(0.5, fract(0.35 * p.x));
        a = a * mix(0.95, 1.05, k);
        r = 0.58;
        if (u.sunColorAndHeat.w > 0.5) {
            // Green-reading heat map with contour lines every third of a metre.
            float sigma = clamp(v.slopeMag * 5.2, 0.0, 1.0);
            vec3 heat = mix(vec3(0.08, 0.72, 0.92), vec3(0.98, 0.78, 0.12), smoothstep(0.15, 0.55, sigma));
            heat = mix(heat, vec3(0.96, 0.18, 0.16), smoothstep(0.55, 0.95, sigma));
            float rho = 1.0 - smoothstep(0.0, 0.06, abs(fract(3.0 * p.y) - 0.5));
            a = mix(a, heat, 0.62) + 0.38 * rho;
        }
    } else if (tag > 3.5 && tag < 4.5) {
        // Water: animated normal and Fresnel colour; H keeps the unperturbed half vector.
        float w = sin(0.55 * p.x + 2.1 * time) * cos(0.45 * p.z - 1.4 * time);
        N = normalize(vec3(0.11 * w, 1.0, 0.09 * w));
        float f = 0.04 + 0.65 * pow(1.0 - max(dot(N, V), 0.0), 4.0);
        a = mix(vec3(0.015, 0.11, 0.24), vec3(0.08, 0.32, 0.54), f);
        r = 0.10;
        s = 1.15;
    } else if (tag > 1.5 && tag < 2.5) {
        a = a * (0.94 + 0.12 * vnoise(1.2 * p.xz));
        r = 0.92;
    } else if (tag < 0.5) {
        a = a * (0.86 + 0.28 * vnoise(0.28 * p.xz));
    }

    float specular = pow(max(dot(N, H), 0.0), mix(96.0, 8.0, r)) * s;
    vec3 ambient = mix(vec3(0.08, 0.12, 0.08), 0.55 * u.skyTop.xyz + 0.28 * u.skyHorizon.xyz,
                       clamp(0.5 * N.y + 0.5, 0.0, 1.0));
    vec3 c = a * (0.58 * ambient + 1.45 * sunColor * max(dot(N, L), 0.0)) + sunColor * specular;

    float d = distance(u.cameraPos.xyz, p);
    float fog = 1.0 - exp(-0.00052 * d);
    c = mix(c, 0.85 * u.skyHorizon.xyz, clamp(fog, 0.0, 0.55));
    fragColor = finalTransfer(1.08 * c);
}
#endif

#if defined(FAIRWAY_IO_TRACER) && defined(FAIRWAY_VERTEX)
// The ribbon's opacity travels in the slope field.
void fairway_tracer_vs() {
    gl_Position = u.viewProj * vec4(position, 1.0);
    v.color = vec4(color, slopeMag);
}
#endif

#if defined(FAIRWAY_IO_TRACER) && !defined(FAIRWAY_VERTEX)
void fairway_tracer_fs() {
    fragColor = v.color;
}
#endif

void main() {
    FAIRWAY_ENTRY();
}
)GLSL";

}  // namespace

// The view points at static storage and stays valid for the whole run. The text does not compile
// alone, because FAIRWAY_ENTRY and the interface define come from stageSource.
std::string_view text() { return kSource; }

// The entry has to belong to the given stage and interface: fairway_course_fs exists only for
// Stage::fragment with Interface::course, and another pairing leaves main calling an undeclared
// function. Nothing is checked here, so a mismatch shows up when the GLSL is compiled. Both stages
// of a program need the same interface to link, which is why fairway_ball_vs, too, is built with
// Interface::course.
std::string stageSource(Stage stage, std::string_view entry, Interface io) {
    std::string source = "#version 330 core\n";
    // The text tests FAIRWAY_VERTEX: with it the varyings are outputs and the attributes exist,
    // without it the varyings are inputs and fragColor is declared.
    source += stage == Stage::vertex ? "#define FAIRWAY_VERTEX 1\n" : "#define FAIRWAY_FRAGMENT 1\n";
    // Exactly one interface define is written, so one varying block exists and v has the members
    // that the entry uses.
    source += io == Interface::sky      ? "#define FAIRWAY_IO_SKY 1\n"
              : io == Interface::course ? "#define FAIRWAY_IO_COURSE 1\n"
                                        : "#define FAIRWAY_IO_TRACER 1\n";
    // The name becomes the macro's body and main adds the parentheses, so entry must be a bare
    // function name: fairway_sky_vs turns FAIRWAY_ENTRY() into fairway_sky_vs().
    source += "#define FAIRWAY_ENTRY ";
    source += entry;
    source += "\n";
    // The text comes last because the preprocessor decides each #if as it meets it, so the defines
    // must already stand.
    source += kSource;
    return source;
}

}  // namespace CourseShaderSource
