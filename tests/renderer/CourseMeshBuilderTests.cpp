/*
 * Checks the geometry of a golf course renderer by building meshes and comparing vertex counts,
 * indices, positions, colours and tags with values worked out by hand. Terrain and props are built
 * from a course of the championship catalogue, and the terrain's own query() then serves as the
 * reference for height and lie at points read back from the mesh. The box, ball and ribbon tests
 * need no terrain. Many checks find a part by its fixed place in the vertex list, so changing the
 * order in which the builder appends parts or corners breaks them even if the picture stays the
 * same.
 */
#include "DuneloftPro/renderer/CourseMeshBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

using CourseMeshBuilder::SurfaceColorAndTag;

namespace {

// Each call builds a separate terrain, so a test may change its elevation scale without affecting
// others. A row past the end of the catalogue throws.
std::shared_ptr<FairwayCourseTerrain> catalogTerrain(size_t row) {
    return std::make_shared<FairwayCourseTerrain>(FairwayCourseTerrain::championshipCatalog().at(row));
}

void expectColor(const float* c, float r, float g, float b, float tolerance = 1e-6f) {
    EXPECT_NEAR(c[0], r, tolerance);
    EXPECT_NEAR(c[1], g, tolerance);
    EXPECT_NEAR(c[2], b, tolerance);
}

// The sizes are compared first, so memcmp stays within both arrays. Comparing bytes is stricter
// than comparing floats: 0.0f and -0.0f count as different.
bool sameBytes(const CourseMesh& a, const CourseMesh& b) {
    return a.vertices.size() == b.vertices.size() && a.indices == b.indices &&
           std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(CourseVertex)) == 0;
}

}  // namespace

TEST(SurfaceColorAndTag, FollowsTheLieAndThemeTable) {
    struct Case {
        GolfSurfaceLie lie;
        CourseTheme theme;
        float r, g, b, tag;
    };
    // Rough is listed under five themes, two of which share a colour. Fairway is listed under two
    // and the other lies under one each.
    const Case cases[] = {
        {GolfSurfaceLie::tee, CourseTheme::neonNight, 0.08f, 0.38f, 0.12f, 5},
        {GolfSurfaceLie::fairway, CourseTheme::desertCanyon, 0.10f, 0.38f, 0.10f, 1},
        {GolfSurfaceLie::fairway, CourseTheme::highlandLinks, 0.07f, 0.36f, 0.11f, 1},
        {GolfSurfaceLie::rough, CourseTheme::desertCanyon, 0.46f, 0.22f, 0.11f, 0},
        {GolfSurfaceLie::rough, CourseTheme::highlandLinks, 0.16f, 0.24f, 0.10f, 0},
        {GolfSurfaceLie::rough, CourseTheme::neonNight, 0.03f, 0.11f, 0.08f, 0},
        {GolfSurfaceLie::rough, CourseTheme::coastalCliff, 0.04f, 0.18f, 0.06f, 0},
        {GolfSurfaceLie::rough, CourseTheme::pineParkland, 0.04f, 0.18f, 0.06f, 0},
        {GolfSurfaceLie::bunker, CourseTheme::coastalCliff, 0.84f, 0.77f, 0.62f, 2},
        {GolfSurfaceLie::green, CourseTheme::desertCanyon, 0.10f, 0.50f, 0.15f, 3},
        {GolfSurfaceLie::water, CourseTheme::pineParkland, 0.02f, 0.15f, 0.32f, 4},
    };
    for (const Case& c : cases) {
        const SurfaceColorAndTag s = CourseMeshBuilder::surfaceColorAndTag(c.lie, c.theme);
        SCOPED_TRACE(std::string(c.lie.rawValue()) + " on " + std::string(CourseThemes::rawValue(c.theme)));
        // Compared exactly, without a tolerance, because the colours are expected to be these
        // constants and not the result of arithmetic.
        EXPECT_EQ(s.color.x, c.r);
        EXPECT_EQ(s.color.y, c.g);
        EXPECT_EQ(s.color.z, c.b);
        EXPECT_EQ(s.tag, c.tag);
    }
}

TEST(TerrainMesh, SamplesTheGridFromBehindTheTeeToPastTheHole) {
    auto terrain = catalogTerrain(0);  // pebble-cliff-7, 336 m
    const CourseMesh mesh = CourseMeshBuilder::buildTerrainMesh(*terrain);
    // A grid of 125 columns by 201 rows has 25125 vertices. Its 124 * 200 quads at six indices
    // each give 148800.
    ASSERT_EQ(mesh.vertices.size(), 25125u);
    ASSERT_EQ(mesh.indices.size(), 148800u);

    const CourseVertex& first = mesh.vertices.front();
    EXPECT_FLOAT_EQ(first.position[0], -110.0f);
    EXPECT_FLOAT_EQ(first.position[2], 38.0f);
    const CourseVertex& last = mesh.vertices.back();
    EXPECT_FLOAT_EQ(last.position[0], 110.0f);
    // Rows run from 38 m behind the tee to 85 m past the hole: with a length of 336 m, z goes from
    // 38 down to -421.
    EXPECT_FLOAT_EQ(last.position[2], -(336.0f + 85.0f));

    // The first quad's two triangles.
    const uint32_t expected[] = {0, 1, 125, 1, 126, 125};
    // Vertices 0 and 1 lie in the first row and 125 and 126 below them in the next, so a step of
    // one row is 125 indices.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(mesh.indices[static_cast<size_t>(i)], expected[i]);
    // The last quad starts at row 199, column 123, and its final index is the corner one row
    // further on: 200 * 125 + 123 = 25123.
    EXPECT_EQ(mesh.indices.back(), 200u * 125u + 123u);

    // Every vertex's height, lie, normal and slope come from the terrain query.
    for (size_t index : {size_t{0}, size_t{62}, size_t{100 * 125 + 62}, size_t{12345}, size_t{25124}}) {
        const CourseVertex& v = mesh.vertices[index];
        const float x = v.position[0], z = v.position[2];
        const GolfTerrainSample here = terrain->query(x, z);
        EXPECT_FLOAT_EQ(v.position[1], here.height);
        // Central difference: the heights 1.2 m to either side, divided by the 2.4 m between them.
        // Taking the lower coordinate minus the higher makes the normal lean downhill.
        const float gx = (terrain->query(x - 1.2f, z).height - terrain->query(x + 1.2f, z).height) / 2.4f;
        const float gz = (terrain->query(x, z - 1.2f).height - terrain->query(x, z + 1.2f).height) / 2.4f;
        EXPECT_NEAR(v.slopeMag, std::hypot(gx, gz), 1e-6f);
        // The normal is (gx, 1, gz) scaled to length one. With gx = 0.3 and gz = 0.4 the slope is
        // 0.5, n is about 1.118 and the normal's y about 0.894.
        const float n = std::sqrt(gx * gx + 1.0f + gz * gz);
        EXPECT_NEAR(v.normal[1], 1.0f / n, 1e-6f);
        EXPECT_EQ(v.surfaceTag, CourseMeshBuilder::surfaceColorAndTag(here.lie, CourseTheme::coastalCliff).tag);
    }
    // The tee at the origin lies on column 62; the row nearest z = 0 is tee box.
    bool sawTee = false;
    for (const CourseVertex& v : mesh.vertices) sawTee |= v.surfaceTag == 5.0f;
    EXPECT_TRUE(sawTee);
}

TEST(PropsMesh, PlacesFlagAndTeeMarkersOnTheGround) {
    auto terrain = catalogTerrain(0);
    const CourseMesh mesh = CourseMeshBuilder::buildPropsMesh(*terrain);
    // These are the hole's coordinates on this course, and the pole has to stand there.
    const float hp = terrain->query(-6.0f, -332.0f).height;
    const float ht = terrain->query(0.0f, 0.0f).height;
    // A box's front face starts with corner (-x, -y, +z); the centre is half a size away.
    const auto boxCentre = [&](size_t box, float sx, float sy, float sz) {
        const CourseVertex& v = mesh.vertices[box * 24];
        return std::array<float, 3>{v.position[0] + sx / 2, v.position[1] + sy / 2, v.position[2] - sz / 2};
    };
    const auto pole = boxCentre(0, 0.08f, 2.7f, 0.08f);
    EXPECT_NEAR(pole[0], -6.0f, 1e-4f);
    // Half the pole's height of 2.7 is 1.35, so its lower end is at ground level.
    EXPECT_NEAR(pole[1], hp + 1.35f, 1e-4f);
    EXPECT_NEAR(pole[2], -332.0f, 1e-4f);
    expectColor(mesh.vertices[0].color, 0.95f, 0.95f, 0.92f);
    const auto flag = boxCentre(1, 1.05f, 0.55f, 0.06f);
    EXPECT_NEAR(flag[0], -6.0f + 0.55f, 1e-4f);
    EXPECT_NEAR(flag[1], hp + 2.45f, 1e-4f);
    expectColor(mesh.vertices[24].color, 0.94f, 0.18f, 0.16f);
    for (size_t box : {size_t{2}, size_t{3}}) {
        const auto marker = boxCentre(box, 0.28f, 0.28f, 0.28f);
        // The absolute value accepts a marker on either side of the tee and leaves their order
        // open.
        EXPECT_NEAR(std::fabs(marker[0]), 2.4f, 1e-5f);
        EXPECT_NEAR(marker[1], ht + 0.14f, 1e-5f);
        expectColor(mesh.vertices[box * 24].color, 0.96f, 0.76f, 0.22f);
    }
    for (const CourseVertex& v : mesh.vertices) {
        // Props carry one tag and no slope, unlike terrain vertices, whose tag follows the lie.
        ASSERT_EQ(v.surfaceTag, 6.0f);
        ASSERT_EQ(v.slopeMag, 0.0f);
    }
}

TEST(PropsMesh, TreesAreDeterministicStandInRoughAndStayOffTheCoast) {
    for (size_t row = 0; row < FairwayCourseTerrain::championshipCatalog().size(); ++row) {
        auto terrain = catalogTerrain(row);
        const ChampionshipCourseBlueprint& b = terrain->blueprint();
        SCOPED_TRACE(b.id);
        const CourseMesh mesh = CourseMeshBuilder::buildPropsMesh(*terrain);
        // A second build from the same terrain has to match byte for byte, so tree placement may
        // not depend on anything that changes between calls.
        EXPECT_TRUE(sameBytes(mesh, CourseMeshBuilder::buildPropsMesh(*terrain)));

        // Four boxes, then per tree: a trunk box (24 vertices, 36 indices) and two crowns (10, 24 each).
        const size_t treeVertices = mesh.vertices.size() - 4 * 24;
        // A tree is 24 + 10 + 10 = 44 vertices. A remainder would mean an incomplete tree or
        // another kind of prop, and the offsets used below would be wrong.
        ASSERT_EQ(treeVertices % 44, 0u);
        const size_t trees = treeVertices / 44;
        EXPECT_EQ(mesh.indices.size(), 4 * 36 + trees * (36 + 48));
        // The upper limit depends on the theme, and at least one tree has to be placed, or the
        // loop below would check nothing.
        EXPECT_LE(trees, b.theme == CourseTheme::neonNight ? 34u : 96u);
        EXPECT_GT(trees, 0u);
        for (size_t t = 0; t < trees; ++t) {
            const size_t base = 4 * 24 + t * 44;
            // The trunk's bottom face (vertices 20..23) rests on the ground of a rough lie.
            const CourseVertex& bottom = mesh.vertices[base + 20];
            // Vertices 20 and 21 are opposite in x, and 20 and 22 opposite in z, so the averages
            // give the trunk's centre.
            const float x = bottom.position[0] + mesh.vertices[base + 21].position[0];
            const float trunkX = x / 2.0f;
            const float trunkZ = (mesh.vertices[base + 20].position[2] + mesh.vertices[base + 22].position[2]) / 2.0f;
            const GolfTerrainSample ground = terrain->query(trunkX, trunkZ);
            EXPECT_EQ(ground.lie, GolfSurfaceLie::rough);
            EXPECT_NEAR(bottom.position[1], ground.height, 1e-3f);
            // Only courses with an ocean edge have this value. Trunks there keep at least 4 m to
            // the left of it, with a millimetre allowed for rounding.
            if (b.oceanRightEdgeX) {
                EXPECT_LE(trunkX, *b.oceanRightEdgeX - 4.0f + 1e-3f);
            }
            expectColor(bottom.color, 0.24f, 0.15f, 0.09f);
        }
    }
}

TEST(PropsMesh, ReliefMovesTreesAndFlagWithTheGround) {
    auto terrain = catalogTerrain(4);
    // Has to be read before the scale changes, because setElevationScale() alters this same
    // terrain and later queries return the new height.
    const float groundFlat = terrain->query(-12.0f, -345.0f).height;
    const CourseMesh flat = CourseMeshBuilder::buildPropsMesh(*terrain);
    terrain->setElevationScale(2.0f);
    const float groundRaised = terrain->query(-12.0f, -345.0f).height;
    const CourseMesh raised = CourseMeshBuilder::buildPropsMesh(*terrain);
    // Equal counts show that the new scale neither added nor removed trees, so the same vertex
    // index can be compared in both meshes.
    ASSERT_EQ(flat.vertices.size(), raised.vertices.size());
    // If the ground had not moved here, the comparison after this would pass without proving
    // anything.
    ASSERT_NE(groundRaised, groundFlat);
    EXPECT_NEAR(raised.vertices[0].position[1] - flat.vertices[0].position[1], groundRaised - groundFlat, 1e-3f);
    // The last tree's trunk moves by its own ground's change.
    const size_t trunk = raised.vertices.size() - 44 + 20;
    const float x = (raised.vertices[trunk].position[0] + raised.vertices[trunk + 1].position[0]) / 2.0f;
    const float z = (raised.vertices[trunk].position[2] + raised.vertices[trunk + 2].position[2]) / 2.0f;
    EXPECT_NEAR(raised.vertices[trunk].position[1], terrain->query(x, z).height, 1e-3f);
}

TEST(BoxMesh, SixFacesWithOutwardNormals) {
    CourseMesh mesh;
    // Centre (1, 2, 3) and size (2, 4, 6) make the box span 0 to 2, 0 to 4 and 0 to 6.
    CourseMeshBuilder::appendBox(mesh, {1, 2, 3}, {2, 4, 6}, {0.5f, 0.25f, 1});
    ASSERT_EQ(mesh.vertices.size(), 24u);
    ASSERT_EQ(mesh.indices.size(), 36u);
    // Corners are not shared between faces, since each face needs its own normal: 6 * 4 = 24
    // vertices instead of 8.
    const float normals[6][3] = {{0, 0, 1}, {0, 0, -1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    for (int face = 0; face < 6; ++face) {
        for (int k = 0; k < 4; ++k) {
            const CourseVertex& v = mesh.vertices[static_cast<size_t>(face * 4 + k)];
            for (int a = 0; a < 3; ++a) {
                EXPECT_EQ(v.normal[a], normals[face][a]);
                // Each face's corners lie on its side of the box.
                if (normals[face][a] != 0) {
                    const float centre[3] = {1, 2, 3}, half[3] = {1, 2, 3};
                    // The top face lies at 2 + 1 * 2 = 4 and the bottom face at 2 - 1 * 2 = 0.
                    EXPECT_FLOAT_EQ(v.position[a], centre[a] + normals[face][a] * half[a]);
                }
            }
        }
        const auto n = static_cast<uint32_t>(face * 4);
        // Two triangles share the diagonal from the face's first corner to its third.
        const uint32_t expected[] = {n, n + 1, n + 2, n, n + 2, n + 3};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(mesh.indices[static_cast<size_t>(face * 6 + i)], expected[i]);
    }
    // Front face corner order: (-x,-y,+z), (+x,-y,+z), (+x,+y,+z), (-x,+y,+z).
    EXPECT_FLOAT_EQ(mesh.vertices[0].position[0], 0.0f);
    EXPECT_FLOAT_EQ(mesh.vertices[0].position[1], 0.0f);
    EXPECT_FLOAT_EQ(mesh.vertices[2].position[0], 2.0f);
    EXPECT_FLOAT_EQ(mesh.vertices[2].position[1], 4.0f);
}

TEST(BallMesh, UnitSphereOf247VerticesAnd1296Indices) {
    const CourseMesh ball = CourseMeshBuilder::buildBallMesh();
    // The counts fit a grid of 12 by 18 quads: 13 * 19 = 247 vertices and 12 * 18 * 6 = 1296
    // indices.
    ASSERT_EQ(ball.vertices.size(), 247u);
    ASSERT_EQ(ball.indices.size(), 1296u);
    for (const CourseVertex& v : ball.vertices) {
        const float r = std::sqrt(v.position[0] * v.position[0] + v.position[1] * v.position[1] + v.position[2] * v.position[2]);
        ASSERT_NEAR(r, 1.0f, 1e-5f);
        // On a unit sphere around the origin a point is its own normal, so the two must hold the
        // same bytes.
        ASSERT_EQ(std::memcmp(v.position, v.normal, sizeof v.position), 0);
    }
    EXPECT_FLOAT_EQ(ball.vertices.front().position[1], 1.0f);
    EXPECT_FLOAT_EQ(ball.vertices.back().position[1], -1.0f);
    // The highest index is the last vertex, so none points past the end.
    EXPECT_EQ(*std::max_element(ball.indices.begin(), ball.indices.end()), 246u);
}

TEST(TracerRibbon, VertexCountsAndColoursAlongThePath) {
    struct Case {
        size_t points;
        size_t vertices;
    };
    // Each pair of neighbouring points adds two bands of six vertices: 101 points give 100 * 12 =
    // 1200. Fewer than two points give an empty mesh.
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 12}, Case{101, 1200}}) {
        std::vector<std::array<float, 3>> path;
        for (size_t i = 0; i < c.points; ++i) path.push_back({0.0f, static_cast<float>(i), -2.0f * static_cast<float>(i)});
        EXPECT_EQ(CourseMeshBuilder::buildTracerRibbon(path).vertices.size(), c.vertices) << c.points << " points";
    }

    const std::vector<std::array<float, 3>> path = {{0, 0, 0}, {1, 10, -20}, {2, 15, -40}, {3, 12, -60}};
    const CourseMesh ribbon = CourseMeshBuilder::buildTracerRibbon(path);
    ASSERT_EQ(ribbon.vertices.size(), 36u);
    // The ribbon's vertices are drawn in order as a plain triangle list, so there are no indices.
    EXPECT_TRUE(ribbon.indices.empty());
    // First segment: aqua flat band at +-0.52 m in x, opacity 0.92; then a white upright band.
    const CourseVertex& flat = ribbon.vertices[0];
    expectColor(flat.color, 0.12f, 0.96f, 0.72f);
    EXPECT_FLOAT_EQ(flat.position[0], -0.52f);
    // The far end of the segment is at x = 1, so its other edge lies at 1 + 0.52.
    EXPECT_FLOAT_EQ(ribbon.vertices[4].position[0], 1.52f);
    EXPECT_FLOAT_EQ(ribbon.vertices[4].position[2], -20.0f);
    // In the ribbon this field carries opacity, not a slope.
    EXPECT_FLOAT_EQ(flat.slopeMag, 0.92f);
    EXPECT_EQ(flat.surfaceTag, 7.0f);
    // Vertices 0 to 5 form the flat band and 6 to 11 the upright one, so this is the upright
    // band's second vertex.
    const CourseVertex& upright = ribbon.vertices[7];
    expectColor(upright.color, 1, 1, 1);
    EXPECT_FLOAT_EQ(upright.position[1], 0.312f);
    EXPECT_FLOAT_EQ(upright.slopeMag, 0.75f);
    expectColor(upright.normal, 1, 0, 0);
    // Last of three segments: d = 2/3, short of gold's end.
    const float d = 2.0f / 3.0f;
    // Vertex 24 is the first of the third segment, and its colour is two thirds of the way from
    // aqua to gold: about (0.707, 0.827, 0.347).
    expectColor(ribbon.vertices[24].color, 0.12f + 0.88f * d, 0.96f - 0.2f * d, 0.72f - 0.56f * d, 1e-5f);
}
