/*
 * Tests of the particle system's shape module, which gives newly started particles an offset and a
 * direction. The first half drives the module directly: a helper appends particles in their
 * neutral start state, calls Start on that range, and the results are held against geometric rules
 * or a replay of the random draws. The second half links the module to a small mesh inside a real
 * component and checks the triangle and vertex tables, how mesh edits and deletion reach them,
 * seeding, the component's own start path and an edit made while jobs are scheduled. Fixed seeds
 * make the drawn placements repeatable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/ParticleSystem/Modules/ShapeModule.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

namespace
{
const float kTwoPI = 6.2831855f;

// Particles fromIndex.. as the initial module leaves them: at the origin, white, unit velocity along +z.
void StartShape(ShapeModule& shape, ParticleSystemParticles& particles, size_t count, const Matrix4x4f& emission,
                const Vector3f& scale = Vector3f(1, 1, 1))
{
    ParticleSystemReadOnlyState ro;
    ParticleSystemState state;
    state.emitterScale = scale;
    // The new particles are appended and Start receives the old size as its first index, so
    // particles already in the buffer lie outside the range being shaped.
    const size_t old = particles.array_size();
    particles.array_resize(old + count);
    for (size_t i = old; i < old + count; ++i)
    {
        particles.position[i] = Vector3f(0, 0, 0);
        particles.velocity[i] = Vector3f(0, 0, 1);
        particles.color[i] = ColorRGBA32(255, 255, 255, 255);
    }
    shape.Start(ro, state, particles, emission, old, 0.0f);
}

// The draw weighs min, not max, so the range runs backwards: a draw of 0 gives max and a draw of 1
// gives min. With min 0 and max 8, a draw of 0.25 gives 6. The replay test needs this exact form,
// because the more usual min + t * (max - min) would yield different numbers from the same seed.
float Ranged(Rand& r, float min, float max)
{
    const float t = r.GetFloat();
    return t * min + (1.0f - t) * max;
}

// One row of the shape table. The rule text takes no part in the check; it is printed when an
// assertion fails, to say which property was broken.
struct ShapeCase
{
    int type;
    bool randomDirection;
    const char* rule;
};

// Whether offset p and direction d (unit or zero) obey the default-sized shape.
bool Obeys(const ShapeModule& s, const Vector3f& p, const Vector3f& d)
{
    // Offsets come out of sines, cosines and roots, so radius checks need some slack. Coordinates
    // that a shape leaves at zero are compared exactly instead.
    const float eps = 1e-5f;
    const float len = Magnitude(p);
    // Degrees to radians, written as two halves of a turn fraction: 25 degrees gives (25/360 +
    // 25/360) * pi, about 0.436. The replay test further down uses the same form, so that both
    // round alike.
    const float theta = (s.angle / 360.0f + s.angle / 360.0f) * 3.1415927f;
    // For a unit direction, z is the cosine of its angle to +z, so staying inside the cone means z
    // is at least cos(theta), about 0.906 for 25 degrees. A zero direction has z = 0 and fails
    // this test for such an angle.
    const bool dirCone = d.z >= std::cos(theta) - 1e-4f;
    switch (s.type)
    {
    case kShapeSphere: return len <= s.radius + eps;
    case kShapeSphereShell: return std::fabs(len - s.radius) <= eps;
    case kShapeHemisphere: return len <= s.radius + eps && p.z >= 0;
    case kShapeHemisphereShell: return std::fabs(len - s.radius) <= eps && p.z >= 0;
    case kShapeCone: return p.z == 0 && std::hypot(p.x, p.y) <= s.radius + eps && dirCone;
    case kShapeConeShell: return p.z == 0 && std::fabs(std::hypot(p.x, p.y) - s.radius) <= 1e-4f && dirCone;
    case kShapeBox:
        return std::fabs(p.x) <= s.boxX / 2 && std::fabs(p.y) <= s.boxY / 2 && std::fabs(p.z) <= s.boxZ / 2 &&
               (s.randomDirection || d == Vector3f(0, 0, 1));
    // The cone volume widens with height, so the allowed distance from the axis depends on z. With
    // radius 2 and 25 degrees, a particle at z = 5 may be up to 2 + 5 * 0.466, about 4.33, from
    // the axis. With random directions the cone limit on d no longer applies.
    case kShapeConeVolume:
    case kShapeConeVolumeShell:
    {
        const float rz = s.radius + p.z * std::tan(theta);
        return p.z >= 0 && p.z <= s.length + 1e-4f && std::hypot(p.x, p.y) <= rz + 1e-4f &&
               (s.randomDirection || dirCone);
    }
    // The quadrant check holds only for an arc of 90 degrees, which the calling test sets for this
    // type. At the end of the arc the cosine may round to just below zero, hence the slack on both
    // axes.
    case kShapeCircle: return p.z == 0 && len <= s.radius + eps && p.x >= -eps && p.y >= -eps;
    case kShapeCircleEdge: return p.z == 0 && std::fabs(len - s.radius) <= eps;
    case kShapeEdge: return p.y == 0 && p.z == 0 && std::fabs(p.x) <= s.radius && (s.randomDirection || d == Vector3f(0, 1, 0));
    }
    // Reached by a type without a rule here, such as the mesh shape, so adding such a type to the
    // table fails instead of passing unchecked.
    return false;
}

TEST(ShapeModule, EveryShapePlacesAndAimsParticlesInsideItself)
{
    const ShapeCase cases[] = {
        {kShapeSphere, false, "inside the radius"},       {kShapeSphereShell, false, "on the radius"},
        {kShapeHemisphere, false, "upper half"},          {kShapeHemisphereShell, false, "upper shell"},
        {kShapeCone, false, "disc, inside the cone"},     {kShapeCone, true, "still inside the cone"},
        {kShapeConeShell, false, "rim"},                  {kShapeBox, false, "half edges, +z"},
        {kShapeBox, true, "random directions"},           {kShapeConeVolume, false, "inside the length"},
        {kShapeConeVolumeShell, false, "mantle"},         {kShapeCircle, false, "first quadrant"},
        {kShapeCircleEdge, false, "on the radius"},       {kShapeEdge, false, "along x, +y"},
    };
    for (const ShapeCase& c : cases)
    {
        ShapeModule shape;
        shape.type = c.type;
        shape.randomDirection = c.randomDirection;
        shape.radius = 2.0f;
        // The three box edges differ, so a swap of two axes would push particles outside the
        // limits of the shorter one.
        shape.boxX = 1.0f;
        shape.boxY = 2.0f;
        shape.boxZ = 3.0f;
        if (c.type == kShapeCircle)
            shape.arc = 90.0f;
        // The seed is set anew for each case, so a case draws the same numbers whatever rows stand
        // before it in the table.
        shape.random.SetSeed(99);
        ParticleSystemParticles particles;
        StartShape(shape, particles, 500, Matrix4x4f::identity);
        // The extremes start at the opposite ends of what a unit vector's component can reach, so
        // the first particle replaces them.
        Vector3f dirMin(1, 1, 1), dirMax(-1, -1, -1);
        for (size_t i = 0; i < particles.array_size(); ++i)
        {
            const Vector3f& p = particles.position[i];
            const Vector3f& v = particles.velocity[i];
            ASSERT_TRUE(Obeys(shape, p, v)) << c.rule << " type " << c.type << " particle " << i << " p " << p.x
                                            << "," << p.y << "," << p.z << " v " << v.x << "," << v.y << "," << v.z;
            const float speed = Magnitude(v);
            // Zero speed is accepted next to unit speed, because a shape that aims along its
            // offset has no direction to give when that offset is zero.
            ASSERT_TRUE(std::fabs(speed - 1.0f) < 1e-4f || speed == 0.0f) << c.rule;
            for (int k = 0; k < 3; ++k)
            {
                dirMin[k] = std::min(dirMin[k], v[k]);
                dirMax[k] = std::max(dirMax[k], v[k]);
            }
        }
        // Staying inside the box says nothing about directions, so their spread is checked
        // separately. If they cover the sphere evenly, 5 percent have a given component above 0.9,
        // about 25 of the 500, and as many lie below -0.9. Directions confined to one half of the
        // sphere would fail on some axis.
        if (c.type == kShapeBox && c.randomDirection)
            for (int k = 0; k < 3; ++k)
            {
                EXPECT_LT(dirMin[k], -0.9f);
                EXPECT_GT(dirMax[k], 0.9f);
            }
    }
}

TEST(ShapeModule, ConeAngleZeroGoesStraightUpAndNinetyLeavesRimInThePlane)
{
    ShapeModule shape;
    // The sine of a zero angle is exactly zero, which leaves no sideways part, so the velocity can
    // be compared for equality.
    shape.angle = 0.0f;
    ParticleSystemParticles particles;
    StartShape(shape, particles, 100, Matrix4x4f::identity);
    for (size_t i = 0; i < particles.array_size(); ++i)
        EXPECT_EQ(Vector3f(0, 0, 1), particles.velocity[i]);

    ShapeModule rim;
    rim.type = kShapeConeShell;
    // The cosine of pi/2 in floats is a tiny nonzero number, so z is compared with a tolerance
    // here, unlike in the zero-angle case above.
    rim.angle = 90.0f;
    ParticleSystemParticles ring;
    StartShape(rim, ring, 100, Matrix4x4f::identity);
    for (size_t i = 0; i < ring.array_size(); ++i)
        EXPECT_NEAR(0.0f, ring.velocity[i].z, 1e-6f);
}

TEST(ShapeModule, RandomDirectionConeDrawsOffsetThenAnIndependentDirection)
{
    // Type, angle and radius keep their defaults. The expected values below therefore also depend
    // on those: a cone of 25 degrees with radius 1, which is why no radius factor appears in the
    // position checks.
    ShapeModule shape;
    shape.randomDirection = true;
    shape.random.SetSeed(7);
    ParticleSystemParticles particles;
    StartShape(shape, particles, 1, Matrix4x4f::identity);

    Rand r(7);
    // Declarators in one statement are evaluated left to right, so the angle is drawn before the
    // radius, and swapping them would break the replay. The square root spreads points evenly over
    // the disc: a drawn value of 0.25 becomes radius 0.5, and a quarter of the disc's area lies
    // within half its radius.
    const float phi = Ranged(r, 0, kTwoPI), s = std::sqrt(Ranged(r, 0, 1));
    // A second pair of draws gives the direction its own point on the disc. Without random
    // direction, the offset's pair would be the natural source, and the generator would end up
    // elsewhere.
    const float phi2 = Ranged(r, 0, kTwoPI), s2 = std::sqrt(Ranged(r, 0, 1));
    const float theta = (25.0f / 360.0f + 25.0f / 360.0f) * 3.1415927f;
    EXPECT_FLOAT_EQ(s * std::cos(phi), particles.position[0].x);
    EXPECT_FLOAT_EQ(s * std::sin(phi), particles.position[0].y);
    const Vector3f d = Normalize(Vector3f(std::sin(theta) * s2 * std::cos(phi2), std::sin(theta) * s2 * std::sin(phi2),
                                          std::cos(theta)));
    EXPECT_NEAR(d.x, particles.velocity[0].x, 1e-6f);
    EXPECT_NEAR(d.y, particles.velocity[0].y, 1e-6f);
    EXPECT_NEAR(d.z, particles.velocity[0].z, 1e-6f);
    // The draws after are the next particle's: the generator advanced by exactly four.
    EXPECT_EQ(r.Get(), shape.random.Get());
}

TEST(ShapeModule, ZeroOffsetGivesZeroVelocityAndEmptyRangesChangeNothing)
{
    ShapeModule shape;
    shape.type = kShapeCircle;
    shape.radius = 0.0f; // a zero offset on every draw
    ParticleSystemParticles particles;
    StartShape(shape, particles, 3, Matrix4x4f::identity);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Vector3f(0, 0, 0), particles.velocity[i]);

    // A copy of the generator, taken before the call, to compare with afterwards.
    const Rand before = shape.random;
    ParticleSystemReadOnlyState ro;
    ParticleSystemState state;
    // The first index equals the particle count, so there is nothing to place. Such a call must
    // draw no numbers, or an empty start would change where later particles land.
    shape.Start(ro, state, particles, Matrix4x4f::identity, particles.array_size(), 0.0f);
    EXPECT_EQ(before.w, shape.random.w);
}

TEST(ShapeModule, StoreDataScalesTurnsAndPicksTheAxisOfRotation)
{
    Matrix4x4f m;
    // A quarter turn about z with a translation, and a scale of one, since the emitter scale is
    // passed to the call separately. Local +x becomes world +y.
    m.SetTRS(Vector3f(10, 20, 30), EulerToQuaternion(Vector3f(0, 0, 1.5707964f)), Vector3f::one);
    ParticleSystemParticles particles;
    particles.SetUsesAxisOfRotation();
    particles.array_resize(3);
    Rand r(1);
    struct
    {
        // The axis expected in the first row uses the direction as passed in: z cross (1, 0, 0) is
        // (0, 1, 0). The second row has no usable direction, as z cross z is zero, and falls back
        // to the offset, scaled to (2, 0, 0) and turned to (0, 2, 0): z cross that is (-2, 0, 0),
        // or (-1, 0, 0) at unit length.
        Vector3f p, d, expectedAxis;
    } cases[] = {
        {Vector3f(1, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)},      // cross(z, d)
        {Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(-1, 0, 0)},     // d along z: cross(z, p) of the turned p
        {Vector3f(0, 0, 0), Vector3f(0, 0, 1), Vector3f(0, 1, 0)},      // neither: y
    };
    for (int i = 0; i < 3; ++i)
    {
        // The particle starts at the matrix's translation with speed 3. The call must add the
        // turned offset to that position, and replace the direction while keeping the speed. In
        // the first row the position becomes (10, 22, 30) and the velocity (0, 3, 0).
        particles.position[i] = Vector3f(10, 20, 30);
        particles.velocity[i] = Vector3f(0, 0, 3);
        // Local copies, so the expectations below can read the row's own values whatever the call
        // does to its arguments.
        Vector3f p = cases[i].p, d = cases[i].d;
        ShapeModule::EmitterStoreData(m, Vector3f(2, 3, 4), particles, i, p, d, r, false);
        const Vector3f turned = m.MultiplyVector3(Vector3f(cases[i].p.x * 2, cases[i].p.y * 3, cases[i].p.z * 4));
        EXPECT_NEAR(10 + turned.x, particles.position[i].x, 1e-5f);
        EXPECT_NEAR(20 + turned.y, particles.position[i].y, 1e-5f);
        EXPECT_NEAR(3.0f, Magnitude(particles.velocity[i]), 1e-5f);
        const Vector3f v = m.MultiplyVector3(cases[i].d * 3.0f);
        EXPECT_NEAR(v.x, particles.velocity[i].x, 1e-5f);
        EXPECT_NEAR(v.y, particles.velocity[i].y, 1e-5f);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(cases[i].expectedAxis[k], particles.axisOfRotation[i][k], 1e-5f) << "case " << i;
    }
}

TEST(ShapeModule, ConsistencyClampsEachSetting)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ShapeModule s;
    // One past the highest accepted type; the next line does the same for the placement mode. Both
    // must fall back to the last valid value.
    s.type = 13;
    s.placementMode = 3;
    s.angle = -5;
    s.radius = 0;
    s.boxX = -1;
    // Comparisons with NaN are false, so a clamp that merely asks whether the value is below zero
    // would let it through. Both NaN settings must end at the lower bound, 0.
    s.boxY = nan;
    s.length = nan;
    s.arc = 400;
    s.CheckConsistency();
    EXPECT_EQ(12, s.type);
    EXPECT_EQ(2, s.placementMode);
    EXPECT_EQ(0.0f, s.angle);
    EXPECT_EQ(0.01f, s.radius);
    EXPECT_EQ(0.0f, s.boxX);
    EXPECT_EQ(0.0f, s.boxY);
    EXPECT_EQ(0.0f, s.length);
    EXPECT_EQ(360.0f, s.arc);
    // Second pass for the opposite ends: values below the lowest type, mode and arc, and an angle
    // above 90.
    s.type = -1;
    s.placementMode = -1;
    s.angle = 100;
    s.arc = -1;
    s.CheckConsistency();
    EXPECT_EQ(0, s.type);
    EXPECT_EQ(0, s.placementMode);
    EXPECT_EQ(90.0f, s.angle);
    EXPECT_EQ(0.0f, s.arc);
}

TEST(ShapeModule, ProceduralBoundsFollowTheShapeBoxAndDirections)
{
    // The expected boxes are worked out by hand for radius 2, box edges 1, 2, 3 and scale (2, 3,
    // 4). The sphere reaches 4, 6, 8 and grows by the distance 3 to 7, 9, 11. The fixed-direction
    // box has scaled half edges 1, 3, 6 and grows only towards +z, to 9. The edge has a half
    // thickness of 0.1 before scaling, so y runs from -0.3 to 0.3 + 3.
    struct
    {
        int type;
        bool randomDirection;
        // Travel distances along the direction. Where directions are random, the larger magnitude
        // counts on both sides: (-1, -3) widens the box by 3 each way.
        Vector2f distances;
        Vector3f min, max;
    } cases[] = {
        {kShapeSphere, false, Vector2f(1, 3), Vector3f(-7, -9, -11), Vector3f(7, 9, 11)},
        {kShapeBox, false, Vector2f(1, 3), Vector3f(-1, -3, -6), Vector3f(1, 3, 9)},
        {kShapeBox, true, Vector2f(-1, -3), Vector3f(-4, -6, -9), Vector3f(4, 6, 9)},
        {kShapeEdge, false, Vector2f(2, 3), Vector3f(-4, -0.3f, -0.4f), Vector3f(4, 3.3f, 0.4f)},
        {kShapeHemisphere, false, Vector2f(0, 1), Vector3f(-5, -7, 0), Vector3f(5, 7, 9)},
    };
    for (const auto& c : cases)
    {
        ShapeModule s;
        s.type = c.type;
        s.randomDirection = c.randomDirection;
        s.radius = 2;
        s.boxX = 1;
        s.boxY = 2;
        s.boxZ = 3;
        MinMaxAABB box;
        s.CalculateProceduralBounds(box, Vector3f(2, 3, 4), c.distances);
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR(c.min[k], box.m_Min[k], 1e-5f) << "type " << c.type << " axis " << k;
            EXPECT_NEAR(c.max[k], box.m_Max[k], 1e-5f) << "type " << c.type << " axis " << k;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Mesh shapes and the component

class ShapeMeshTest : public testing::Test
{
protected:
    // Runs once before the first test of this fixture, since the object creation in SetUp needs
    // the classes in place.
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    // The mesh is filled before the module is linked to it, so that AwakeFromLoad finds complete
    // geometry to build its tables from. If an assertion fails here, the test body is skipped but
    // TearDown still runs, with the later pointers still null.
    void SetUp() override
    {
        m_Mesh = CreateObjectFromCode<Mesh>();
        // Two triangles: a large one at z = 0 facing +z, a small one at z = 5 facing +x.
        const Vector3f positions[] = {Vector3f(0, 0, 0), Vector3f(4, 0, 0), Vector3f(0, 4, 0),
                                      Vector3f(0, 0, 5), Vector3f(0, 1, 5), Vector3f(0, 0, 6)};
        const Vector3f normals[] = {Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1),
                                    Vector3f(1, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 0, 0)};
        m_Mesh->SetVertices(positions, 6);
        m_Mesh->SetNormals(normals, 6);
        // The small triangle comes first on purpose: a table that merely kept the index order
        // would fail the largest-first check.
        const uint16_t indices[] = {3, 4, 5, 0, 1, 2};
        ASSERT_TRUE(m_Mesh->SetIndices(indices, 6, 0, kPrimitiveTriangles));
        m_GameObject = NewGameObjectWithTransform("Particles");
        m_System = AddTestComponent<ParticleSystem>(*m_GameObject);
        // A nonzero seed makes the module's generator repeatable; zero would take a new global
        // seed on each reset.
        m_System->GetReadOnlyState().randomSeed = 5;
        ShapeModule& shape = m_System->GetShapeModule();
        shape.type = kShapeMesh;
        shape.m_Mesh = m_Mesh;
        shape.AwakeFromLoad(m_System, m_System->GetReadOnlyState());
    }
    // Tests that destroy an object themselves set its pointer to null, and the checks here then
    // keep it from being destroyed twice. The component goes with its game object, so it is not
    // destroyed separately.
    void TearDown() override
    {
        if (m_Mesh != nullptr)
            DestroySingleObject(m_Mesh);
        if (m_GameObject != nullptr)
            DestroyHierarchy(m_GameObject);
    }
    ShapeModule& Shape() { return m_System->GetShapeModule(); }

    Mesh* m_Mesh = nullptr;
    Korva::GameObject* m_GameObject = nullptr;
    ParticleSystem* m_System = nullptr;
};

TEST_F(ShapeMeshTest, TablesHoldTrianglesLargestFirstAndEveryVertex)
{
    ASSERT_TRUE(Shape().IsLinkedToMesh());
    ASSERT_EQ(2u, Shape().GetTriangleTable().size());
    // The right triangle with legs of 4 has area 8 and the one with legs of 1 has 0.5, so the
    // total is 8.5.
    EXPECT_FLOAT_EQ(8.0f, Shape().GetTriangleTable()[0].area);
    EXPECT_FLOAT_EQ(0.5f, Shape().GetTriangleTable()[1].area);
    EXPECT_EQ(0, Shape().GetTriangleTable()[0].indices[0]);
    EXPECT_FLOAT_EQ(8.5f, Shape().GetTotalArea());
    ASSERT_EQ(6u, Shape().GetVertexTable().size());
    // The mesh has no colours at this point, so the table must hold white, which leaves a
    // particle's own colour unchanged.
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), Shape().GetVertexTable()[3].color);
    EXPECT_EQ(Vector3f(1, 0, 0), Shape().GetVertexTable()[3].normal);
}

TEST_F(ShapeMeshTest, PlacementModesLandOnVerticesEdgesAndTriangles)
{
    for (int mode : {kPlaceVertex, kPlaceEdge, kPlaceTriangle})
    {
        Shape().placementMode = mode;
        Shape().random.SetSeed(3);
        ParticleSystemParticles particles;
        StartShape(Shape(), particles, 300, Matrix4x4f::identity);
        for (size_t i = 0; i < particles.array_size(); ++i)
        {
            const Vector3f& p = particles.position[i];
            // The two triangles lie at different heights, so z tells which one a particle landed
            // on and thereby which normal to expect.
            const bool big = p.z == 0.0f;
            const bool small = std::fabs(p.x) < 1e-6f && p.z >= 5 - 1e-5f;
            ASSERT_TRUE(big || small) << "mode " << mode;
            // Interpolated normals of one triangle are its face normal, made unit length.
            EXPECT_EQ(big ? Vector3f(0, 0, 1) : Vector3f(1, 0, 0), particles.velocity[i]) << "mode " << mode;
            if (mode == kPlaceVertex)
            {
                // Vertex placement copies a position without interpolating, so an exact match is
                // required.
                bool isVertex = false;
                for (const auto& v : Shape().GetVertexTable())
                    isVertex = isVertex || v.position == p;
                EXPECT_TRUE(isVertex);
            }
            // The large triangle's edges are x = 0, y = 0 and the slanted x + y = 4, so (1, 3, 0)
            // passes and (1, 1, 0) does not.
            if (mode == kPlaceEdge && big)
                EXPECT_TRUE(p.x < 1e-5f || p.y < 1e-5f || std::fabs(p.x + p.y - 4) < 1e-4f);
            if (big)
                EXPECT_LE(p.x + p.y, 4.0f + 1e-4f);
        }
    }
}

TEST_F(ShapeMeshTest, VertexColoursTintAndMissingNormalsStopParticles)
{
    const ColorRGBA32 colors[] = {ColorRGBA32(255, 0, 127, 255), ColorRGBA32(255, 0, 127, 255),
                                  ColorRGBA32(255, 0, 127, 255), ColorRGBA32(255, 0, 127, 255),
                                  ColorRGBA32(255, 0, 127, 255), ColorRGBA32(255, 0, 127, 255)};
    m_Mesh->SetColors(colors, 6);
    // The module tints from its own vertex table, so the table is refreshed by hand here before
    // any particle starts.
    Shape().DidModifyMeshData();
    Shape().placementMode = kPlaceTriangle;
    ParticleSystemParticles particles;
    StartShape(Shape(), particles, 10, Matrix4x4f::identity);
    for (size_t i = 0; i < 10; ++i)
    {
        // 255 × 256 >> 8, 255 × 1 >> 8, interpolation of 127/255 may truncate one lower.
        EXPECT_EQ(255, particles.color[i].r);
        EXPECT_EQ(0, particles.color[i].g);
        // The tint scales by the channel plus one: 255 * 128 >> 8 is 127, and if interpolation
        // truncated the channel to 126, 255 * 127 >> 8 is 126.
        EXPECT_TRUE(particles.color[i].b == 127 || particles.color[i].b == 126);
    }

    // A mesh without normals: the particles stand still.
    const Vector3f positions[] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
    // Drops the old normals and colours along with the geometry, so the new triangle has neither:
    // velocities become zero and colours stay white.
    m_Mesh->Clear(false);
    m_Mesh->SetVertices(positions, 3);
    const uint16_t tri[] = {0, 1, 2};
    ASSERT_TRUE(m_Mesh->SetIndices(tri, 3, 0, kPrimitiveTriangles));
    ASSERT_EQ(1u, Shape().GetTriangleTable().size()); // the edit reached the module through its message
    ParticleSystemParticles still;
    StartShape(Shape(), still, 5, Matrix4x4f::identity);
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(Vector3f(0, 0, 0), still.velocity[i]);
        EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), still.color[i]);
    }
}

TEST_F(ShapeMeshTest, StripsAreDestripifiedOtherTopologiesAndDeletionDropTheMesh)
{
    // A strip of n indices holds n - 2 triangles, here (0, 1, 2) and one on vertices 1, 2 and 3.
    const uint16_t strip[] = {0, 1, 2, 3};
    ASSERT_TRUE(m_Mesh->SetIndices(strip, 4, 0, kPrimitiveTriangleStrip));
    EXPECT_EQ(2u, Shape().GetTriangleTable().size());

    // Lines have no area to place particles on, so the module must let go of the mesh and empty
    // both tables.
    const uint16_t lines[] = {0, 1, 1, 2};
    ASSERT_TRUE(m_Mesh->SetIndices(lines, 4, 0, kPrimitiveLines));
    EXPECT_EQ(nullptr, Shape().GetCachedMesh());
    EXPECT_TRUE(Shape().GetTriangleTable().empty());
    EXPECT_TRUE(Shape().GetVertexTable().empty());

    // Relinked to a usable mesh, then the mesh goes away: particles keep their start values.
    const uint16_t tri[] = {0, 1, 2};
    ASSERT_TRUE(m_Mesh->SetIndices(tri, 3, 0, kPrimitiveTriangles));
    Shape().AwakeFromLoad(m_System, m_System->GetReadOnlyState());
    ASSERT_NE(nullptr, Shape().GetCachedMesh());
    DestroySingleObject(m_Mesh);
    // The mesh is gone, so TearDown must not destroy it again.
    m_Mesh = nullptr;
    EXPECT_EQ(nullptr, Shape().GetCachedMesh());
    ParticleSystemParticles particles;
    StartShape(Shape(), particles, 4, Matrix4x4f::identity);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(Vector3f(0, 0, 0), particles.position[i]);
        EXPECT_EQ(Vector3f(0, 0, 1), particles.velocity[i]);
    }
}

TEST_F(ShapeMeshTest, FixedSeedRepeatsAndSeedZeroTakesANewGlobalSeed)
{
    ShapeModule& shape = Shape();
    shape.type = kShapeSphere;
    std::vector<Vector3f> runs[2];
    for (auto& run : runs)
    {
        // Resetting to the same nonzero seed before each run rewinds the generator; without it the
        // second run would continue the first run's sequence.
        shape.ResetSeed(m_System->GetReadOnlyState());
        ParticleSystemParticles particles;
        StartShape(shape, particles, 20, Matrix4x4f::identity);
        run.assign(particles.position.begin(), particles.position.end());
    }
    EXPECT_EQ(runs[0], runs[1]);

    // A copy, so the zero seed does not reach the component's own state.
    ParticleSystemReadOnlyState ro = m_System->GetReadOnlyState();
    ro.randomSeed = 0;
    shape.ResetSeed(ro);
    const uint32_t first = shape.random.x;
    shape.ResetSeed(ro);
    // Two resets with seed zero must differ, and by exactly one step, as the global seed advances
    // once per reset.
    EXPECT_EQ(first + 1, shape.random.x);
}

TEST_F(ShapeMeshTest, TheSystemPipelineAppliesTheShapeInWorldSpace)
{
    ParticleSystemReadOnlyState& ro = m_System->GetReadOnlyState();
    ro.moveWithTransform = false;
    Shape().type = kShapeEdge;
    Shape().radius = 1.0f;
    m_System->GetInitialModule().startSpeed.scalar = 2.0f;
    ParticleSystemState& state = m_System->GetState();
    // The transform state is written by hand because StartParticles is called directly below,
    // without a frame update. The edge's half length 1 is scaled to 3, and the quarter turn
    // carries it from x to y, which leaves x at the translation's 5.
    state.localToWorld.SetTRS(Vector3f(5, 0, 0), EulerToQuaternion(Vector3f(0, 0, 1.5707964f)), Vector3f::one);
    state.emitterScale = Vector3f(3, 1, 1);
    ParticleSystem::StartParticles(*m_System, m_System->GetParticles(), 0.0f, 0.0f, 0.0f, 0, 20, 0.0f);
    ParticleSystemParticles& particles = m_System->GetParticles();
    ASSERT_EQ(20u, particles.array_size());
    for (size_t i = 0; i < particles.array_size(); ++i)
    {
        // The edge along local x, three times longer, turned onto world y; direction local +y → world −x.
        EXPECT_NEAR(5.0f, particles.position[i].x, 1e-5f);
        EXPECT_LE(std::fabs(particles.position[i].y), 3.0f + 1e-5f);
        EXPECT_NEAR(-2.0f, particles.velocity[i].x, 1e-5f);
        EXPECT_NEAR(0.0f, particles.velocity[i].y, 1e-5f);
    }
}
TEST_F(ShapeMeshTest, AMeshEditWhileTheFrameJobsRunWaitsForThem)
{
    // The frame update needs time and quality managers, so the test creates both and registers
    // them in the context, and takes them down again at the end.
    TimeManager* time = static_cast<TimeManager*>(
        Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
    time->Reset();
    SetManagerPtrInContext(ManagerContext::kTimeManager, time);
    QualitySettings* quality = static_cast<QualitySettings*>(
        Object::Produce(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
    quality->Reset();
    SetManagerPtrInContext(ManagerContext::kQualitySettings, quality);

    m_System->GetReadOnlyState().playOnAwake = false;
    // The lifetime far exceeds the 0.1 second step, so no particle expires before the count is
    // checked. At 100 particles per second the step emits about 10.
    m_System->GetInitialModule().startLifetime.scalar = 100.0f;
    m_System->GetEmissionModule().GetEmissionData().rate.scalar = 100.0f;
    // The rate was changed directly, so the data derived from its curve has to be rebuilt before
    // the system plays.
    m_System->GetEmissionModule().GetEmissionData().rate.RebuildOptimizedCurves();
    Shape().placementMode = kPlaceTriangle;
    m_GameObject->Activate();
    m_System->Play();
    time->SetDeltaTime(0.1f);
    ParticleSystem::BeginUpdateAll();
    // Without scheduled jobs the edit below would have nothing to wait for, and the test would
    // prove nothing.
    ASSERT_TRUE(gParticleSystemManager.jobsScheduled);
    const uint16_t tri[] = {0, 1, 2};
    ASSERT_TRUE(m_Mesh->SetIndices(tri, 3, 0, kPrimitiveTriangles));
    // The handler finished the frame's jobs before it rebuilt the tables.
    EXPECT_FALSE(gParticleSystemManager.jobsScheduled);
    EXPECT_EQ(1u, Shape().GetTriangleTable().size());
    EXPECT_GT(m_System->GetParticleCount(), 0u);
    // The frame is still closed in the usual way, although the edit has already completed its
    // jobs.
    ParticleSystem::EndUpdateAll();

    // This manager is global, so the flag is cleared for the tests that follow. The game object
    // then goes before the managers its system used, and each manager is taken out of the context
    // before it is destroyed, so the context does not keep a dangling pointer.
    gParticleSystemManager.jobsScheduled = false;
    DestroyHierarchy(m_GameObject);
    m_GameObject = nullptr;
    SetManagerPtrInContext(ManagerContext::kQualitySettings, nullptr);
    DestroySingleObject(quality);
    SetManagerPtrInContext(ManagerContext::kTimeManager, nullptr);
    DestroySingleObject(time);
}
} // namespace
