/*
 * Computes the vertices and indices the renderer draws: the ground grid, flag, markers and trees,
 * the ball and the shot ribbon. Vertices are made through makeVertex, and the append helpers add
 * to a mesh that may already hold other shapes, so they offset their indices by the vertices
 * already there. Ground colour and tag come from the lie at each grid point, and props query the
 * same terrain for their height. Nothing is kept between calls, since the tree generator lives
 * inside one build.
 */
#include "DuneloftPro/renderer/CourseMeshBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace CourseMeshBuilder {

using RendererMath::Float3;

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;

// The empty braces zero the padding, so equal inputs give equal bytes. With kTracerTag, slope
// carries opacity instead.
CourseVertex makeVertex(Float3 p, Float3 n, Float3 c, float tag, float slope) {
    CourseVertex v{};
    v.position[0] = p.x, v.position[1] = p.y, v.position[2] = p.z;
    v.normal[0] = n.x, v.normal[1] = n.y, v.normal[2] = n.z;
    v.color[0] = c.x, v.color[1] = c.y, v.color[2] = c.z;
    v.surfaceTag = tag;
    v.slopeMag = slope;
    return v;
}

// The tree placement draws: a 64-bit LCG, restarted at every rebuild so trees never move.
class TreeRandom {
public:
    // Steps the state modulo 2^64 and takes 16 bits from bit 33 up, because the low bits of such a
    // generator repeat after short periods. Dividing by 65535 makes both 0 and 1 possible results.
    float next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>((state_ >> 33) & 0xFFFFull) / 65535.0f;
    }

private:
    uint64_t state_ = 0x5A17F029ull;
};

// Adds a cone without a base: 10 vertices and 8 triangles. Ring vertex 8 repeats the place of ring
// vertex 0, so the last triangle (base, base + 8, base + 9) closes the ring without wrapping an
// index.
void appendCrown(CourseMesh& mesh, Float3 apex, float ringY, float ringRadius, float cx, float cz, Float3 leaf,
                 float tint) {
    const auto base = static_cast<uint32_t>(mesh.vertices.size());
    mesh.vertices.push_back(makeVertex(apex, {0, 1, 0}, leaf * (tint * 1.15f), kPropTag, 0));
    for (int m = 0; m <= 8; ++m) {
        const float phi = (static_cast<float>(m) / 8.0f) * kTwoPi;
        const float c = std::cos(phi), s = std::sin(phi);
        mesh.vertices.push_back(makeVertex({cx + ringRadius * c, ringY, cz + ringRadius * s},
                                           RendererMath::normalize({c, 0.35f, s}), leaf * tint, kPropTag, 0));
    }
    for (uint32_t m = 0; m < 8; ++m) {
        mesh.indices.insert(mesh.indices.end(), {base, base + 1 + m, base + 2 + m});
    }
}

}  // namespace

SurfaceColorAndTag surfaceColorAndTag(GolfSurfaceLie lie, CourseTheme theme) {
    switch (static_cast<GolfSurfaceLie::Value>(lie)) {
        case GolfSurfaceLie::tee: return {{0.08f, 0.38f, 0.12f}, 5};
        case GolfSurfaceLie::fairway:
            if (theme == CourseTheme::desertCanyon) return {{0.10f, 0.38f, 0.10f}, 1};
            return {{0.07f, 0.36f, 0.11f}, 1};
        case GolfSurfaceLie::rough:
            switch (theme) {
                case CourseTheme::desertCanyon: return {{0.46f, 0.22f, 0.11f}, 0};
                case CourseTheme::highlandLinks: return {{0.16f, 0.24f, 0.10f}, 0};
                case CourseTheme::neonNight: return {{0.03f, 0.11f, 0.08f}, 0};
                case CourseTheme::coastalCliff:
                case CourseTheme::pineParkland: break;
            }
            return {{0.04f, 0.18f, 0.06f}, 0};
        case GolfSurfaceLie::bunker: return {{0.84f, 0.77f, 0.62f}, 2};
        case GolfSurfaceLie::green: return {{0.10f, 0.50f, 0.15f}, 3};
        case GolfSurfaceLie::water: return {{0.02f, 0.15f, 0.32f}, 4};
    }
    // A lie value outside the enumeration ends up here and is drawn as parkland rough.
    return {{0.04f, 0.18f, 0.06f}, 0};
}

void appendBox(CourseMesh& mesh, Float3 center, Float3 size, Float3 color) {
    const Float3 e = size * 0.5f;
    const Float3 corners[8] = {
        {-e.x, -e.y, +e.z}, {+e.x, -e.y, +e.z}, {+e.x, +e.y, +e.z}, {-e.x, +e.y, +e.z},
        {-e.x, -e.y, -e.z}, {+e.x, -e.y, -e.z}, {+e.x, +e.y, -e.z}, {-e.x, +e.y, -e.z},
    };
    struct Face {
        int corner[4];
        Float3 normal;
    };
    // Corners run counter-clockwise seen from outside, so a new face has to keep that order to
    // match its normal.
    static constexpr Face faces[6] = {
        {{0, 1, 2, 3}, {0, 0, 1}},  {{5, 4, 7, 6}, {0, 0, -1}}, {{4, 0, 3, 7}, {-1, 0, 0}},
        {{1, 5, 6, 2}, {1, 0, 0}},  {{3, 2, 6, 7}, {0, 1, 0}},  {{4, 5, 1, 0}, {0, -1, 0}},
    };
    // Faces do not share vertices: a shared corner could hold one normal only, and the edges would
    // be shaded as if rounded.
    for (const Face& face : faces) {
        const auto n = static_cast<uint32_t>(mesh.vertices.size());
        for (int k = 0; k < 4; ++k) {
            mesh.vertices.push_back(makeVertex(center + corners[face.corner[k]], face.normal, color, kPropTag, 0));
        }
        mesh.indices.insert(mesh.indices.end(), {n, n + 1, n + 2, n, n + 2, n + 3});
    }
}

CourseMesh buildTerrainMesh(const FairwayCourseTerrain& terrain) {
    const ChampionshipCourseBlueprint& b = terrain.blueprint();
    const float length = b.holeLengthMeters;
    const float zFar = -(length + 85.0f);
    CourseMesh mesh;
    mesh.vertices.reserve(static_cast<size_t>(kTerrainRows) * kTerrainColumns);
    mesh.indices.reserve(static_cast<size_t>(kTerrainRows - 1) * (kTerrainColumns - 1) * 6);
    for (int r = 0; r < kTerrainRows; ++r) {
        // The divisors 200 and 124 are kTerrainRows - 1 and kTerrainColumns - 1, so the last row
        // and column land on the far edges; change them together with the constants. On a 400 m
        // hole z runs from 38 to -485 in steps of 2.615 m, while columns are about 1.77 m apart.
        const float z = 38.0f + (static_cast<float>(r) / 200.0f) * (zFar - 38.0f);
        for (int c = 0; c < kTerrainColumns; ++c) {
            const float x = -110.0f + (static_cast<float>(c) / 124.0f) * 220.0f;
            const GolfTerrainSample here = terrain.query(x, z);
            const float hl = terrain.query(x - 1.2f, z).height;
            const float hr = terrain.query(x + 1.2f, z).height;
            const float hb = terrain.query(x, z - 1.2f).height;
            const float hf = terrain.query(x, z + 1.2f).height;
            // Left minus right is the negated slope, which is what the sideways parts of an upward
            // normal need. With 0.12 m more height on the left, gx is 0.05. The length of the pair
            // before normalizing is the slope, rise over run, that the green heat map reads.
            const float gx = (hl - hr) / 2.4f;
            const float gz = (hb - hf) / 2.4f;
            const SurfaceColorAndTag surface = surfaceColorAndTag(here.lie, b.theme);
            mesh.vertices.push_back(makeVertex({x, here.height, z}, RendererMath::normalize({gx, 1.0f, gz}),
                                               surface.color, surface.tag, std::hypot(gx, gz)));
        }
    }
    const auto columns = static_cast<uint32_t>(kTerrainColumns);
    for (uint32_t r = 0; r + 1 < static_cast<uint32_t>(kTerrainRows); ++r) {
        for (uint32_t c = 0; c + 1 < columns; ++c) {
            // The cell's corners are a and a + 1 on this row, a + 125 and a + 126 on the next.
            // Both triangles run counter-clockwise seen from above, and 200 x 124 cells give
            // 148,800 indices.
            const uint32_t a = r * columns + c;
            mesh.indices.insert(mesh.indices.end(), {a, a + 1, a + columns, a + 1, a + columns + 1, a + columns});
        }
    }
    return mesh;
}

CourseMesh buildPropsMesh(const FairwayCourseTerrain& terrain) {
    const ChampionshipCourseBlueprint& b = terrain.blueprint();
    CourseMesh mesh;

    const float gx0 = b.greenCenterX, gz0 = b.greenCenterZ;
    const float hp = terrain.query(gx0, gz0).height;
    // Box centres sit half a height up, so the 2.7 m pole stands on the ground. The flag starts
    // 0.025 m from the pole's axis, inside the pole, which leaves no gap.
    appendBox(mesh, {gx0, hp + 1.35f, gz0}, {0.08f, 2.7f, 0.08f}, {0.95f, 0.95f, 0.92f});
    appendBox(mesh, {gx0 + 0.55f, hp + 2.45f, gz0}, {1.05f, 0.55f, 0.06f}, {0.94f, 0.18f, 0.16f});

    const float ht = terrain.query(0.0f, 0.0f).height;
    appendBox(mesh, {-2.4f, ht + 0.14f, 0.0f}, {0.28f, 0.28f, 0.28f}, {0.96f, 0.76f, 0.22f});
    appendBox(mesh, {2.4f, ht + 0.14f, 0.0f}, {0.28f, 0.28f, 0.28f}, {0.96f, 0.76f, 0.22f});

    const float length = b.holeLengthMeters;
    const int candidates = b.theme == CourseTheme::neonNight ? 34 : 96;
    const float spacing = length / static_cast<float>(candidates);
    const Float3 leaf = b.theme == CourseTheme::desertCanyon ? Float3{0.22f, 0.34f, 0.18f} : Float3{0.08f, 0.26f, 0.13f};
    const float width = b.fairwayWidthMeters;
    TreeRandom random;
    for (int k = 0; k < candidates; ++k) {
        // A candidate takes two draws for its place and three more, for size and tints, if it is
        // planted. Skipping one therefore shifts the sequence for those after it, and so does
        // adding, removing or reordering a draw.
        const float z = -18.0f - spacing * static_cast<float>(k) + (random.next() - 0.5f) * 14.0f;
        // The bend is a half sine: none at the tee, the full doglegCurveMeters halfway, none again
        // at the hole. The 60 m floor keeps the division defined on a zero length, and the clamp
        // covers trees jittered past the hole.
        const float t = std::clamp(-z / std::max(length, 60.0f), 0.0f, 1.0f);
        const float centre = b.doglegCurveMeters * std::sin(t * kPi);
        // With a 30 m fairway this is 25.4 to 59.4 m from the centre line.
        const float side = 0.58f * width + 8.0f + 34.0f * random.next();
        const float x = (k % 2 == 0) ? centre - side : centre + side;
        if (b.oceanRightEdgeX && x > *b.oceanRightEdgeX - 4.0f) continue;
        const GolfTerrainSample ground = terrain.query(x, z);
        if (ground.lie != GolfSurfaceLie::rough) continue;
        const float h = ground.height;
        const float sigma = 0.75f + 0.85f * random.next();
        // All measures scale with sigma, from 0.75 to 1.6, so a tree keeps its shape. The trunk
        // ends at 4.4 sigma, inside the lower crown that starts at 3.0, and the upper crown starts
        // at 6.2, below the lower apex at 9.2.
        appendBox(mesh, {x, h + 2.2f * sigma, z}, {0.55f * sigma, 4.4f * sigma, 0.55f * sigma}, {0.24f, 0.15f, 0.09f});
        const float tint1 = 0.85f + 0.3f * random.next();
        appendCrown(mesh, {x, h + 9.2f * sigma, z}, h + 3.0f * sigma, 3.1f * sigma, x, z, leaf, tint1);
        const float tint2 = 0.95f + 0.25f * random.next();
        appendCrown(mesh, {x, h + 11.2f * sigma, z}, h + 6.2f * sigma, 2.3f * sigma, x, z, leaf, tint2);
    }
    return mesh;
}

// Rings run from pole to pole in 15 degree steps, and column 18 repeats column 0 to close the
// seam. At radius 1 a position is its own normal. The end rings collapse to a point, so half the
// triangles next to them have practically no area.
CourseMesh buildBallMesh() {
    CourseMesh mesh;
    mesh.vertices.reserve(13 * 19);
    mesh.indices.reserve(12 * 18 * 6);
    for (int i = 0; i <= 12; ++i) {
        const float theta = (static_cast<float>(i) / 12.0f) * kPi;
        for (int j = 0; j <= 18; ++j) {
            const float phi = (static_cast<float>(j) / 18.0f) * kTwoPi;
            const Float3 p{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
            mesh.vertices.push_back(makeVertex(p, p, {1, 1, 1}, kPropTag, 0));
        }
    }
    for (uint32_t i = 0; i < 12; ++i) {
        for (uint32_t j = 0; j < 18; ++j) {
            const uint32_t a = i * 19 + j;
            mesh.indices.insert(mesh.indices.end(), {a, a + 19, a + 1, a + 1, a + 19, a + 20});
        }
    }
    return mesh;
}

// Segments are written in flight order, so drawing only the first part of the vertex list shows
// the start of the flight.
CourseMesh buildTracerRibbon(const std::vector<std::array<float, 3>>& points) {
    CourseMesh mesh;
    const size_t n = points.size();
    if (n < 2) return mesh;
    mesh.vertices.reserve(12 * (n - 1));
    for (size_t i = 1; i < n; ++i) {
        const Float3 a{points[i - 1][0], points[i - 1][1], points[i - 1][2]};
        const Float3 b{points[i][0], points[i][1], points[i][2]};
        // Colour is constant within a segment and moves from green toward orange: five points give
        // d of 0, 0.25, 0.5 and 0.75.
        const float d = std::clamp(static_cast<float>(i - 1) / static_cast<float>(n - 1), 0.0f, 1.0f);
        const Float3 band{0.12f + 0.88f * d, 0.96f - 0.2f * d, 0.72f - 0.56f * d};
        const Float3 up{0, 1, 0};
        // The flat band is 1.04 m wide along world x, whatever way the ball flies. The upright one
        // below is 0.624 m tall and keeps the line visible from a low camera that sees the flat
        // band edge on.
        for (const Float3& p : {Float3{a.x - 0.52f, a.y, a.z}, Float3{a.x + 0.52f, a.y, a.z}, Float3{b.x - 0.52f, b.y, b.z},
                                Float3{a.x + 0.52f, a.y, a.z}, Float3{b.x + 0.52f, b.y, b.z}, Float3{b.x - 0.52f, b.y, b.z}}) {
            mesh.vertices.push_back(makeVertex(p, up, band, kTracerTag, 0.92f));
        }
        const Float3 side{1, 0, 0};
        for (const Float3& p : {Float3{a.x, a.y - 0.312f, a.z}, Float3{a.x, a.y + 0.312f, a.z}, Float3{b.x, b.y - 0.312f, b.z},
                                Float3{a.x, a.y + 0.312f, a.z}, Float3{b.x, b.y + 0.312f, b.z}, Float3{b.x, b.y - 0.312f, b.z}}) {
            mesh.vertices.push_back(makeVertex(p, side, {1, 1, 1}, kTracerTag, 0.75f));
        }
    }
    return mesh;
}

}  // namespace CourseMeshBuilder
