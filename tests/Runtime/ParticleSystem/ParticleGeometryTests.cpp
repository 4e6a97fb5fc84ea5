// Particle geometry: corners of the four quad modes, the size limit, texture-sheet coordinates, bent normals and
// the per-vertex work of mesh particles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/Math/Quaternion.h"
#include "Runtime/ParticleSystem/ParticleSystemGeometry.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

namespace
{
const float kTolerance = 1e-4f;

void ExpectNear(const Vector3f& actual, const Vector3f& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, kTolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, kTolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, kTolerance) << what;
}

// One particle at a position with a size and rotation, drawn in one mode through the given view.
struct OneParticle
{
    ParticleSystemParticles particles;
    ColorRGBA32 color = ColorRGBA32(10, 20, 30, 40);
    float size;
    float frame = 0.0f;
    ParticleSystemParticlesTempData temp;
    ParticleSystemGeomConstInputData input;
    ParticleSystemRendererData data;
    Matrix4x4f viewToWorld;
    ParticleSystemVertex out[4];

    OneParticle(const Vector3f& position, float particleSize, float rotation = 0.0f,
                const Matrix4x4f& view = Matrix4x4f::identity)
        : size(particleSize)
    {
        particles.array_resize(1);
        particles.position[0] = position;
        particles.velocity[0] = Vector3f::zero;
        particles.animatedVelocity[0] = Vector3f::zero;
        particles.rotation[0] = rotation;
        particles.size[0] = particleSize;
        temp.color = &color;
        temp.size = &size;
        temp.particleCount = 1;
        input.viewMatrix = view;
        input.maxOrthoSize = 1e30f;
        InvertMatrix4x4_General3D(view.GetPtr(), viewToWorld.GetPtr());
        data = ParticleSystemRendererData();
        data.m_LengthScale = 2.0f;
        data.m_NormalDirection = 1.0f;
    }

    void Draw(int mode)
    {
        SetupParticleGeomSpansAndNormals(input, mode, data.m_NormalDirection, viewToWorld);
        DrawParticlesInternal(input, data, input.viewMatrix, viewToWorld, particles, temp, out, 0, 1, mode);
    }

    float Area() const
    {
        const Vector3f a = out[1].vert - out[0].vert;
        const Vector3f b = out[3].vert - out[0].vert;
        return Magnitude(Cross(a, b));
    }
};

Matrix4x4f LookDown()
{
    // The camera at y = 10 looking straight down: view z points up the world's y.
    Matrix4x4f view;
    view.SetTRInverse(Vector3f(0.0f, 10.0f, 0.0f), Quaternionf(0.70710677f, 0.0f, 0.0f, 0.70710677f));
    return view;
}

TEST(ParticleGeometryTest, BillboardCornersAndTheScreenSizeLimit)
{
    const Vector3f center(0.0f, 0.0f, -10.0f);
    struct Case
    {
        const char* name;
        Vector3f position;
        float maxPlaneScale;
        float expectedHalf;
    };
    // A limit of 0.1 × |z|: at depth 10 the quad may be 1 unit wide.
    const Case cases[] = {
        {"no limit", center, 0.0f, 1.0f},
        {"limited at depth 10", center, -0.1f, 0.5f},
        {"limit above the size", center, -0.5f, 1.0f},
        {"behind the camera", Vector3f(0.0f, 0.0f, 10.0f), -0.1f, 1.0f},
    };
    for (const Case& c : cases)
    {
        OneParticle p(c.position, 2.0f);
        p.input.maxOrthoSize = 0.0f;
        p.input.maxPlaneScale = c.maxPlaneScale;
        if (c.maxPlaneScale == 0.0f)
            p.input.maxOrthoSize = 1e30f;
        p.Draw(kPSRMBillboard);
        const float h = c.expectedHalf;
        ExpectNear(p.out[0].vert, c.position + Vector3f(-h, h, 0.0f), c.name);
        ExpectNear(p.out[1].vert, c.position + Vector3f(h, h, 0.0f), c.name);
        ExpectNear(p.out[2].vert, c.position + Vector3f(h, -h, 0.0f), c.name);
        ExpectNear(p.out[3].vert, c.position + Vector3f(-h, -h, 0.0f), c.name);
        EXPECT_EQ(p.out[0].color, ColorRGBA32(10, 20, 30, 40)) << c.name;
    }

    // A positive rotation turns the quad clockwise on screen: the top-left corner moves up towards the top.
    OneParticle turned(center, 2.0f, 0.5f);
    turned.Draw(kPSRMBillboard);
    const Vector3f topLeft = turned.out[0].vert - center;
    EXPECT_LT(std::atan2(topLeft.y, topLeft.x), std::atan2(1.0f, -1.0f));
    EXPECT_NEAR(Magnitude(topLeft), std::sqrt(2.0f), kTolerance);
}

TEST(ParticleGeometryTest, StretchedParticlesFollowTheirVelocity)
{
    OneParticle rest(Vector3f(0.0f, 0.0f, -10.0f), 1.0f);
    rest.Draw(kPSRMStretch3D);
    EXPECT_NEAR(rest.Area(), 0.0f, 1e-6f);

    // Moving along x seen from the front: the tail trails by lengthScale × size / speed × speed = 2 units.
    OneParticle moving(Vector3f(0.0f, 0.0f, -10.0f), 1.0f);
    moving.particles.velocity[0] = Vector3f(4.0f, 0.0f, 0.0f);
    moving.Draw(kPSRMStretch3D);
    EXPECT_NEAR(moving.out[0].vert.x - moving.out[1].vert.x, 2.0f, kTolerance);
    EXPECT_NEAR(Magnitude(moving.out[0].vert - moving.out[3].vert), 1.0f, kTolerance);
    EXPECT_FLOAT_EQ(moving.out[0].uv.x, 0.0f);
    EXPECT_FLOAT_EQ(moving.out[1].uv.x, 1.0f);

    // A camera moving along with the particle takes its share of the velocity away: nothing left to stretch.
    OneParticle followed(Vector3f(0.0f, 0.0f, -10.0f), 1.0f);
    followed.particles.velocity[0] = Vector3f(4.0f, 0.0f, 0.0f);
    followed.input.cameraVelocity = Vector3f(8.0f, 0.0f, 0.0f);
    followed.data.m_CameraVelocityScale = 0.5f;
    followed.Draw(kPSRMStretch3D);
    EXPECT_NEAR(followed.Area(), 0.0f, 1e-6f);
}

TEST(ParticleGeometryTest, FixedBillboardsLieInTheirPlanes)
{
    // Horizontal, size 1: a 0.707 square in the world's xz plane, normals straight up.
    OneParticle flat(Vector3f(1.0f, 2.0f, -5.0f), 1.0f);
    flat.Draw(kPSRMBillboardFixedHorizontal);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_NEAR(flat.out[k].vert.y, 2.0f, kTolerance) << k;
        ExpectNear(flat.out[k].normal, Vector3f(0.0f, 1.0f, 0.0f), "horizontal normal");
    }
    EXPECT_NEAR(Magnitude(flat.out[1].vert - flat.out[0].vert), 0.70710677f, kTolerance);
    EXPECT_NEAR(flat.Area(), 0.5f, kTolerance);

    // Vertical: upright and facing the camera about y; x along the view's horizontal.
    OneParticle upright(Vector3f(0.0f, 0.0f, -5.0f), 1.0f);
    upright.Draw(kPSRMBillboardFixedVertical);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(upright.out[k].vert.z, -5.0f, kTolerance) << k;
    EXPECT_NEAR(upright.Area(), 0.5f, kTolerance);

    // A camera turned about y (its view flips z, as a camera's does) still sees the upright quad face on.
    Matrix4x4f turn, flip, cameraView;
    turn.SetTRInverse(Vector3f(1.0f, 0.0f, -3.0f), Quaternionf(0.0f, 0.34202015f, 0.0f, 0.9396926f));
    flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    MultiplyMatrices3x4(flip, turn, cameraView);
    OneParticle turned(Vector3f(2.0f, 0.5f, 4.0f), 1.0f, 0.0f, cameraView);
    turned.Draw(kPSRMBillboardFixedVertical);
    const float depth = cameraView.MultiplyPoint3(Vector3f(2.0f, 0.5f, 4.0f)).z;
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(turned.out[k].vert.z, depth, kTolerance) << k;
    EXPECT_NEAR(turned.Area(), 0.5f, kTolerance);

    // Looked at straight down, the vertical mode has no horizontal span.
    OneParticle below(Vector3f::zero, 1.0f, 0.0f, LookDown());
    SetupParticleGeomSpansAndNormals(below.input, kPSRMBillboardFixedVertical, 1.0f, below.viewToWorld);
    ExpectNear(below.input.xSpan, Vector3f::zero, "span from above");
    below.Draw(kPSRMBillboardFixedVertical);
    EXPECT_NEAR(below.Area(), 0.0f, 1e-6f);
}

TEST(ParticleGeometryTest, TextureSheetFramesAndBlending)
{
    struct Case
    {
        const char* name;
        bool sheet;
        float frame;
        float u0, u1, vBottom, vTop, nu0, nvBottom, blend;
    };
    const Case cases[] = {
        {"no sheet", false, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f},
        {"frame 0.6", true, 0.6f, 0.0f, 0.25f, 0.0f, 0.5f, 0.25f, 0.0f, 0.8f},
        {"frame 0.9, next below the sheet", true, 0.9f, 0.75f, 1.0f, 0.0f, 0.5f, 0.0f, -0.5f, 0.2f},
        {"frame 0", true, 0.0f, 0.0f, 0.25f, 0.5f, 1.0f, 0.25f, 0.5f, 0.0f},
    };
    for (const Case& c : cases)
    {
        OneParticle p(Vector3f(0.0f, 0.0f, -5.0f), 1.0f);
        SetupParticleGeomTiles(p.input, 4, 2);
        p.frame = c.frame;
        if (c.sheet)
        {
            p.temp.sheetIndex = &p.frame;
            p.input.usesSheetIndex = true;
        }
        p.Draw(kPSRMBillboard);
        EXPECT_NEAR(p.out[0].uv.x, c.u0, kTolerance) << c.name;
        EXPECT_NEAR(p.out[1].uv.x, c.u1, kTolerance) << c.name;
        EXPECT_NEAR(p.out[0].uv.y, c.vTop, kTolerance) << c.name;
        EXPECT_NEAR(p.out[2].uv.y, c.vBottom, kTolerance) << c.name;
        EXPECT_NEAR(p.out[3].tangent.x, c.nu0, kTolerance) << c.name;
        EXPECT_NEAR(p.out[3].tangent.y, c.nvBottom, kTolerance) << c.name;
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_NEAR(p.out[k].tangent.z, c.blend, 1e-3f) << c.name;
            EXPECT_EQ(p.out[k].tangent.w, 0.0f) << c.name;
        }
    }

    // Tile counts below 1 are taken as 1 rather than divided by.
    ParticleSystemGeomConstInputData input;
    SetupParticleGeomTiles(input, 0, -3);
    EXPECT_EQ(input.numTilesX, 1);
    EXPECT_EQ(input.numTilesY, 1);
    EXPECT_EQ(input.numTilesTotal, 1.0f);
}

TEST(ParticleGeometryTest, NormalsBendFromTheViewAxisTowardsTheCorners)
{
    // The camera turned a quarter about y: its +z (towards the camera) is the world's +x.
    Matrix4x4f view;
    view.SetTRInverse(Vector3f::zero, Quaternionf(0.0f, 0.70710677f, 0.0f, 0.70710677f));
    OneParticle flat(Vector3f(0.0f, 0.0f, -5.0f), 1.0f, 0.0f, view);
    flat.data.m_NormalDirection = 1.0f;
    flat.Draw(kPSRMBillboard);
    for (int k = 0; k < 4; ++k)
        ExpectNear(flat.out[k].normal, Vector3f(1.0f, 0.0f, 0.0f), "flat");

    OneParticle bent(Vector3f(0.0f, 0.0f, -5.0f), 1.0f, 0.0f, view);
    bent.data.m_NormalDirection = 0.0f;
    bent.Draw(kPSRMBillboard);
    const Vector3f center = view.MultiplyPoint3(Vector3f(0.0f, 0.0f, -5.0f));
    for (int k = 0; k < 4; ++k)
    {
        const Vector3f corner = bent.viewToWorld.MultiplyVector3(bent.out[k].vert - center);
        ExpectNear(bent.out[k].normal, Normalize(corner), "bent");
    }
}

TEST(ParticleGeometryTest, MeshChoiceAndTheChosenMesh)
{
    struct Case
    {
        float r;
        int meshCount;
        int expected;
    };
    const Case cases[] = {{0.5f, 2, 0}, {0.5000001f, 2, 1}, {0.0f, 3, 0}, {1.0f, 3, 2}, {0.34f, 3, 1}, {0.9f, 1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ChooseParticleMesh(c.r, c.meshCount), c.expected) << c.r << " of " << c.meshCount;

    // The first output of the seeded generator, low 23 bits scaled into [0, 1].
    for (uint32_t seed : {0u, 1u, 1135456673u, 0xFFFFFFFFu})
    {
        const float r = ParticleMeshRandomValue(seed);
        EXPECT_GE(r, 0.0f);
        EXPECT_LE(r, 1.0f);
    }
    EXPECT_EQ(ParticleMeshRandomValue(1135456673u), ParticleMeshRandomValue(1135456673u));
    EXPECT_NE(ParticleMeshRandomValue(5u), ParticleMeshRandomValue(6u));
}

TEST(ParticleGeometryTest, MeshVerticesAreMovedTintedAndPadded)
{
    Vector3f positions[2] = {Vector3f(1.0f, 0.0f, 0.0f), Vector3f(0.0f, 1.0f, 0.0f)};
    Vector3f normals[2] = {Vector3f(1.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 1.0f)};
    ColorRGBA32 colors[2] = {ColorRGBA32(255, 255, 128, 0), ColorRGBA32(0, 0, 0, 255)};
    float uvs[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    ParticleMeshData mesh;
    mesh.vertexCount = 2;
    mesh.positions = StrideIterator<Vector3f>(positions, sizeof(Vector3f));
    mesh.normals = StrideIterator<Vector3f>(normals, sizeof(Vector3f));
    mesh.colors = StrideIterator<ColorRGBA32>(colors, sizeof(ColorRGBA32));
    mesh.uvs[0] = StrideIterator<float>(uvs, 2 * sizeof(float));
    mesh.uvDimensions[0] = 2;

    // Output: position, normal, colour, a 3-wide first texture coordinate.
    VertexChannelsLayout layout = kVertexChannelsDefault;
    layout.channels[kShaderChannelTexCoord0].dimension = 3;
    Matrix4x4f rotation;
    rotation.SetTR(Vector3f(0.0f, 0.0f, 5.0f), Quaternionf(0.0f, 0.0f, 0.70710677f, 0.70710677f));
    Matrix4x4f scaled = rotation;
    for (int k = 0; k < 12; ++k)
        scaled[k] *= 2.0f;
    uint8_t buffer[2 * 40] = {};
    uint8_t* out = buffer;
    TransformParticleMesh(kParticleMeshNormals, mesh, ColorRGBA32(255, 128, 0, 255), layout, 1, scaled, rotation, out);
    ASSERT_EQ(out, buffer + sizeof(buffer));

    struct Vertex
    {
        Vector3f position;
        Vector3f normal;
        ColorRGBA32 color;
        float uv[3];
    };
    static_assert(sizeof(Vertex) == 40, "the written layout");
    Vertex v[2];
    std::memcpy(v, buffer, sizeof(v));
    // A quarter about z: x onto y; scaled by 2 and moved to z = 5; the normal only turned.
    ExpectNear(v[0].position, Vector3f(0.0f, 2.0f, 5.0f), "position");
    ExpectNear(v[0].normal, Vector3f(0.0f, 1.0f, 0.0f), "normal");
    ExpectNear(v[1].normal, Vector3f(0.0f, 0.0f, 1.0f), "normal about its own axis");
    EXPECT_EQ(v[0].color, ColorRGBA32(255, 128, 0, 0));
    EXPECT_EQ(v[1].color, ColorRGBA32(0, 0, 0, 255));
    EXPECT_EQ(v[1].uv[0], 0.75f);
    EXPECT_EQ(v[1].uv[1], 1.0f);
    EXPECT_EQ(v[1].uv[2], 0.0f);

    // A mask with tangents but no normals is no instantiation: nothing written.
    uint8_t* untouched = buffer;
    TransformParticleMesh(kParticleMeshTangents, mesh, ColorRGBA32(), layout, 1, scaled, rotation, untouched);
    EXPECT_EQ(untouched, buffer);
}
}
