// The skybox meshes and the skybox draw on the recording device, with materials over shaders built in code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "CameraTestSupport.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Keeps the matrices current at each draw.
class SkyboxDevice : public RecordingGfxDevice
{
public:
    // One record per DrawBuffers call, in call order. The buffer pointer is borrowed and is good
    // only for comparing with the skybox getters while those buffers live.
    struct Seen
    {
        // Held by value, because RenderSkybox puts the device's matrices back before it returns;
        // read afterwards, they would be the caller's and not those of the draw.
        Matrix4x4f world, projection;
        uint32_t firstVertex, vertexCount;
        const VertexBuffer* buffer;
    };
    std::vector<Seen> seen;

    void DrawBuffers(IndexBuffer* indexBuffer, const VertexStreamSource* vertexStreams, int streamCount,
                     const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl,
                     const ChannelAssigns& channels) override
    {
        // Only the first range and the first stream are kept, so each draw must come with at least
        // one of both.
        seen.push_back({GetWorldMatrix(), GetProjectionMatrix(), drawRanges[0].firstVertex,
                        drawRanges[0].vertexCount, vertexStreams[0].buffer});
        RecordingGfxDevice::DrawBuffers(indexBuffer, vertexStreams, streamCount, drawRanges, drawRangeCount,
                                        vertexDecl, channels);
    }
};

// A material over a shader of one sub-shader with passes of the given light modes (their ShaderPassType).
struct SkyboxMaterial
{
    // Owns the parsed shader, while the Shader below is handed only the raw pointer. As a member
    // it is freed after the destructor body has run, so it outlives the shader that uses it.
    std::unique_ptr<Vireshold::IntShader> parsed = std::make_unique<Vireshold::IntShader>();
    Shader* shader = nullptr;
    Korva::Material* material = nullptr;

    // Passes are added in the order of the list, so Pass(i) has the light mode passTypes[i].
    explicit SkyboxMaterial(const std::vector<int>& passTypes)
    {
        Vireshold::SubShader* subShader = KORVA_NEW(Vireshold::SubShader, kMemShader)();
        for (int type : passTypes)
        {
            Vireshold::Pass* pass = KORVA_NEW(Vireshold::Pass, kMemShader)();
            pass->GetState().m_LightMode = type;
            subShader->AddPass(pass);
        }
        parsed->AddSubShader(subShader);
        shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        shader->SetParsedShaderForTests(parsed.get(), "Test/Skybox");
        material = Korva::Material::CreateMaterial(*shader, 0);
    }
    ~SkyboxMaterial()
    {
        // The material goes before the shader it was created over.
        DestroySingleObject(material);
        // Takes the parsed shader away from the Shader first, so that the Shader is destroyed
        // without a pointer to an object the unique_ptr owns.
        shader->SetParsedShaderForTests(nullptr, "");
        DestroySingleObject(shader);
    }
    Vireshold::Pass& Pass(int index) { return *parsed->GetSubShader(0).GetPass(index); }
};

// Installs a fresh device and a camera at (1, 2, 3) with near 0.5 and far 100. The expected
// matrices in the tests are worked out from these numbers, so changing one here means changing
// them there.
class SkyboxTest : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializeCameraTestClasses();
        m_Device = new SkyboxDevice();
        SetGfxDevice(m_Device);
        m_Camera = &NewCamera("Sky");
        m_Camera->GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(1.0f, 2.0f, 3.0f));
        m_Camera->SetNear(0.5f);
        m_Camera->SetFar(100.0f);
    }
    void TearDown() override
    {
        // The skybox buffers are cached outside the fixture and belong to the current device. They
        // must go while m_Device is still installed, or the next test would be handed buffers of a
        // deleted device.
        SkyboxGenerator::ReleaseSkyboxVertexBuffers();
        DestroyCamera(*m_Camera);
        // Uninstalled before it is deleted, so the global device never points at freed memory.
        SetGfxDevice(nullptr);
        delete m_Device;
    }

    Vector4f Builtin(int index) const { return m_Device->GetBuiltinParamValues().GetVectorParam(index); }

    SkyboxDevice* m_Device = nullptr;
    Camera* m_Camera = nullptr;
};

TEST_F(SkyboxTest, SixFaceMesh)
{
    std::vector<SkyboxGenerator::SixFaceSkyboxVertex> vertices;
    SkyboxGenerator::BuildSixFaceVertices(vertices);
    // Six faces of two triangles with three corners each; no index buffer shares the corners, so 6
    // * 2 * 3 = 36.
    ASSERT_EQ(vertices.size(), 36u);
    static_assert(sizeof(SkyboxGenerator::SixFaceSkyboxVertex) == 24, "24-byte vertices");
    // Face 2 (+x): top-left, top-right, bottom-right, then top-left, bottom-right, bottom-left.
    const float expected[6][5] = {{1, 1, 1, 0, 1},  {1, 1, -1, 1, 1}, {1, -1, -1, 1, 0},
                                  {1, 1, 1, 0, 1},  {1, -1, -1, 1, 0}, {1, -1, 1, 0, 0}};
    for (int i = 0; i < 6; ++i)
    {
        // Face 2 starts at vertex 2 * 6 = 12. The columns of the table are x, y, z, u and v.
        const auto& v = vertices[12 + i];
        EXPECT_EQ(v.position, Vector3f(expected[i][0], expected[i][1], expected[i][2])) << i;
        EXPECT_EQ(v.uv.x, expected[i][3]) << i;
        EXPECT_EQ(v.uv.y, expected[i][4]) << i;
        EXPECT_EQ(v.color, 0xFFFFFFFFu);
    }
    // Every face lies on its own side of the cube: +z, -z, +x, -x, +y, -y.
    const Vector3f normals[6] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    // With corners at -1 and 1 the dot product picks out a single coordinate, so 1 means the
    // vertex lies on that face's plane. The face order matters to the draw: pass i takes the six
    // vertices from 6 * i.
    for (int face = 0; face < 6; ++face)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Dot(vertices[face * 6 + i].position, normals[face]), 1.0f) << face;

    VertexBuffer* buffer = SkyboxGenerator::GetSixFaceSkyboxVB();
    ASSERT_NE(buffer, nullptr);
    const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(buffer);
    // 36 vertices of 24 bytes make 864, so the upload is the built array byte for byte, with
    // nothing added.
    ASSERT_EQ(bytes.size(), 864u);
    EXPECT_EQ(std::memcmp(bytes.data(), vertices.data(), 864), 0);
    // A second call returns the same pointer: the buffer is built once and then reused.
    EXPECT_EQ(SkyboxGenerator::GetSixFaceSkyboxVB(), buffer);
    EXPECT_EQ(SkyboxGenerator::GetSixFaceSkyboxVertexFormat()->GetAvailableChannels(), 13u);
    EXPECT_EQ(SkyboxGenerator::GetSixFaceSkyboxVertexFormat()->GetChannels()[kShaderChannelTexCoord0].dimension, 2);
}

TEST_F(SkyboxTest, SphereMesh)
{
    std::vector<SkyboxGenerator::CubemapSkyboxVertex> vertices;
    SkyboxGenerator::BuildCubemapVertices(vertices);
    ASSERT_EQ(vertices.size(), 5040u);
    static_assert(sizeof(SkyboxGenerator::CubemapSkyboxVertex) == 28, "28-byte vertices");
    int nearHorizon = 0;
    for (const auto& v : vertices)
    {
        EXPECT_NEAR(Magnitude(v.position), 1.0f, 1e-5f);
        EXPECT_EQ(v.uv, v.position);
        EXPECT_EQ(v.color, 0xFFFFFFFFu);
        // The area of a band on a sphere grows with its height alone. Here the band is 0.5 high
        // out of 2, a quarter, so an even spread would put about 1260 of the 5040 vertices in it.
        nearHorizon += std::fabs(v.position.y) <= 0.25f ? 1 : 0;
    }
    // Denser near the horizon: more than the band's share of the sphere's area (a quarter).
    EXPECT_GT(nearHorizon, 5040 / 4);
    // Every triangle winds outwards, as the octahedron's do.
    for (size_t t = 0; t < vertices.size(); t += 3)
    {
        const Vector3f& a = vertices[t].position;
        const Vector3f& b = vertices[t + 1].position;
        const Vector3f& c = vertices[t + 2].position;
        // The sum of the corners points from the centre out through the triangle, so a negative
        // dot means Cross(b - a, c - a) points inwards. The +x cube face has the same sense: its
        // first triangle gives (-4, 0, 0). The strict comparison also rejects triangles of no
        // area, which would give 0.
        ASSERT_LT(Dot(Cross(b - a, c - a), a + b + c), 0.0f) << t;
    }

    VertexBuffer* buffer = SkyboxGenerator::GetCubemapSkyboxVB();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(RecordingGfxDevice::BufferBytes(buffer).size(), 5040u * 28u);
    EXPECT_EQ(SkyboxGenerator::GetCubemapSkyboxVertexCount(), 5040);
    EXPECT_EQ(SkyboxGenerator::GetCubemapSkyboxVertexFormat()->GetChannels()[kShaderChannelTexCoord0].dimension, 3);

    // Released buffers are deleted and built again on the next use.
    m_Device->ClearCalls();
    // The sphere buffer exists from the checks above and this call adds the six-face one, which
    // makes the two deletions counted below.
    SkyboxGenerator::GetSixFaceSkyboxVB();
    SkyboxGenerator::ReleaseSkyboxVertexBuffers();
    EXPECT_EQ(m_Device->CountOf("DeleteVertexBuffer"), 2u);
    // The old pointer is stale after the release. Only non-null is asked for, since a new buffer
    // may land at the old address.
    EXPECT_NE(SkyboxGenerator::GetCubemapSkyboxVB(), nullptr);
    EXPECT_EQ(SkyboxGenerator::GetCubemapSkyboxVertexCount(), 5040);
}

TEST_F(SkyboxTest, PassesChooseTheMesh)
{
    // Six passes without the per-face flag draw one cube face each, and a skipped pass leaves a
    // gap without shifting the others: with pass 3 skipped, offset 18 is absent and 24 still
    // follows. In the other rows each pass of type 0, 1 or 4 that is not skipped draws the whole
    // sphere, so {0, 5, 1, 8, 4} gives three draws.
    const struct
    {
        const char* name;
        std::vector<int> passTypes;
        bool perFaceFlag;
        int skipped; // -1: none
        std::vector<uint32_t> firstVertices; // of the six-face buffer; empty: sphere draws
        int sphereDraws;
    } cases[] = {
        {"six passes", {0, 0, 0, 0, 0, 0}, false, -1, {0, 6, 12, 18, 24, 30}, 0},
        {"six passes, one skipped", {0, 0, 0, 0, 0, 0}, false, 3, {0, 6, 12, 24, 30}, 0},
        {"six passes, per-face flag", {0, 1, 4, 0, 0, 0}, true, -1, {}, 6},
        {"one pass", {0}, false, -1, {}, 1},
        {"pass types 0, 1 and 4 only", {0, 5, 1, 8, 4}, false, -1, {}, 3},
        {"a skipped pass of the sphere", {0, 0}, false, 1, {}, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SkyboxMaterial sky(c.passTypes);
        sky.parsed->SetPerFaceFlag(c.perFaceFlag);
        if (c.skipped >= 0)
            sky.Pass(c.skipped).SetSkipped(true);
        // The device is shared by all the cases, so the draws of the previous one have to be
        // dropped.
        m_Device->seen.clear();
        Skybox::RenderSkybox(sky.material, *m_Camera);
        std::vector<uint32_t> faces;
        int sphere = 0;
        for (const auto& draw : m_Device->seen)
        {
            // The cached buffers tell the two meshes apart by pointer. The offsets are collected
            // in draw order, so the comparison below checks the order of the faces as well.
            if (draw.buffer == SkyboxGenerator::GetSixFaceSkyboxVB())
            {
                EXPECT_EQ(draw.vertexCount, 6u);
                faces.push_back(draw.firstVertex);
            }
            else
            {
                EXPECT_EQ(draw.buffer, SkyboxGenerator::GetCubemapSkyboxVB());
                EXPECT_EQ(draw.firstVertex, 0u);
                EXPECT_EQ(draw.vertexCount, 5040u);
                ++sphere;
            }
        }
        EXPECT_EQ(faces, c.firstVertices);
        EXPECT_EQ(sphere, c.sphereDraws);
    }
    // No material: nothing at all.
    m_Device->ClearCalls();
    // Returns before touching the device: the empty call list rules out state changes as well as
    // draws.
    Skybox::RenderSkybox(nullptr, *m_Camera);
    EXPECT_TRUE(m_Device->Calls().empty());
}

TEST_F(SkyboxTest, TransformSunAndRestoredMatrices)
{
    SkyboxMaterial sky({0});
    Matrix4x4f world, view, projection;
    // Three different matrices, so that a restore which mixed up two of them would show.
    world.SetTranslate(Vector3f(7, 8, 9));
    view.SetScale(Vector3f(2, 2, 2));
    projection.SetScale(Vector3f(3, 3, 3));
    m_Device->SetWorldMatrix(world);
    m_Device->SetViewMatrix(view);
    m_Device->SetProjectionMatrix(projection);
    // Filled with ones so that the zeros found after the first draw must have been written by it.
    for (int i = 0; i < 7; ++i)
        m_Device->GetBuiltinParamValues().SetVectorParam(61 + i, Vector4f(1, 1, 1, 1));

    for (bool orthographic : {false, true})
    {
        SCOPED_TRACE(orthographic);
        m_Camera->SetOrthographic(orthographic);
        m_Device->seen.clear();
        m_Device->ClearCalls();
        Skybox::RenderSkybox(sky.material, *m_Camera);
        ASSERT_EQ(m_Device->seen.size(), 1u);
        const SkyboxDevice::Seen& draw = m_Device->seen[0];

        // The far plane pushed to infinity in the camera's skybox projection (identity-based when orthographic).
        Matrix4x4f expected;
        // Only rows 0 and 1 are compared with this matrix, as the draw sets its own depth terms in
        // the rows below. The near distance is a hundredth of the camera's: 0.5 * 0.01 = 0.005.
        if (orthographic)
            expected.SetIdentity();
        else
            m_Camera->GetSkyboxProjectionMatrix(0.5f * 0.01f, expected);
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 4; ++column)
                EXPECT_EQ(draw.projection.Get(row, column), expected.Get(row, column)) << row << column;
        uint32_t bits;
        // Compared as bits to pin the exact float: 0xbf7fffef is the one nearest -0.999999. With w
        // = -z, a point at infinity gets depth 0.999999, just inside the far limit of 1.
        std::memcpy(&bits, &draw.projection.Get(2, 2), 4);
        EXPECT_EQ(bits, 0xbf7fffefu);
        EXPECT_EQ(draw.projection.Get(3, 2), -1.0f);
        // Together with the two terms above, this puts the near distance at depth -1: (0.999999 *
        // 0.005 - 1.999999 * 0.005) / 0.005.
        EXPECT_FLOAT_EQ(draw.projection.Get(2, 3), -1.999999f * 0.005f);

        // World: far × 10 around the camera.
        EXPECT_EQ(draw.world.Get(0, 0), 1000.0f);
        EXPECT_EQ(draw.world.Get(2, 2), 1000.0f);
        // The translation is the camera position from SetUp, so the sky moves with the camera and
        // its surface stays at the same distance.
        EXPECT_EQ(draw.world.Get(0, 3), 1.0f);
        EXPECT_EQ(draw.world.Get(1, 3), 2.0f);
        EXPECT_EQ(draw.world.Get(2, 3), 3.0f);

        // No sun: black light from (0, 0, -1); lights off and spherical harmonics zeroed (SHC keeps w = 1), also
        // as a property block for the draw.
        const Vector4f color = Builtin(kShaderVecLightColor0 + 34);
        EXPECT_EQ(color, Vector4f(0, 0, 0, 0));
        EXPECT_EQ(Builtin(33), Vector4f(0, 0, -1, 0));
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(Builtin(61 + i), Vector4f(0, 0, 0, i == 6 ? 1.0f : 0.0f)) << i;
        EXPECT_EQ(m_Device->CountOf("SetMaterialProperties"), 1u);
        EXPECT_EQ(m_Device->CountOf("DisableLights(0)"), 1u);

        // All 16 floats are compared as bytes, so the matrices must come back exactly. The
        // orthographic round relies on this too, as they are set only once, before the loop.
        EXPECT_EQ(std::memcmp(m_Device->GetWorldMatrix().GetPtr(), world.GetPtr(), 64), 0);
        EXPECT_EQ(std::memcmp(m_Device->GetViewMatrix().GetPtr(), view.GetPtr(), 64), 0);
        EXPECT_EQ(std::memcmp(m_Device->GetProjectionMatrix().GetPtr(), projection.GetPtr(), 64), 0);
    }
}
}

namespace
{
// A stereoscopic screen, the global one while it lives.
class StereoScreen : public ScreenManager
{
public:
    // Instance() hands out the global pointer by reference, so it can be replaced here. The
    // previous screen is put back by the destructor, which works as long as such objects end in
    // the reverse order of their making.
    StereoScreen() : m_Previous(ScreenManagerPlatform::Instance()) { ScreenManagerPlatform::Instance() = this; }
    ~StereoScreen() override { ScreenManagerPlatform::Instance() = m_Previous; }
    bool IsStereoscopic() const override { return true; }

private:
    ScreenManager* m_Previous;
};
}

// On a stereoscopic screen the box shrinks inside the far plane and the camera's projection is left as it was.
TEST_F(SkyboxTest, StereoCameraScalesTheBoxInsideTheFarPlane)
{
    SkyboxMaterial sky({0});
    Matrix4x4f projection;
    projection.SetScale(Vector3f(3, 3, 3));
    m_Device->SetProjectionMatrix(projection);
    // Declared after the material, so it ends first, and the previous screen is back before
    // TearDown runs.
    StereoScreen screen;
    // The premise of the test: without stereo the draw would take the path with the pushed-out far
    // plane.
    ASSERT_TRUE(m_Camera->GetStereoEnabled());

    Skybox::RenderSkybox(sky.material, *m_Camera);
    ASSERT_EQ(m_Device->seen.size(), 1u);
    const SkyboxDevice::Seen& draw = m_Device->seen[0];
    // 0.57735026 is 1 / sqrt(3). A cube corner lies sqrt(3) times the half size from the centre,
    // so a scale of about 57.16 puts the corners at 99, just inside the far plane at 100.
    const float scale = 100.0f * 0.99f * 0.57735026f;
    Matrix4x4f expectedWorld;
    expectedWorld.SetScale(Vector3f(scale, scale, scale));
    expectedWorld.Get(0, 3) = 1.0f;
    expectedWorld.Get(1, 3) = 2.0f;
    expectedWorld.Get(2, 3) = 3.0f;
    EXPECT_EQ(std::memcmp(draw.world.GetPtr(), expectedWorld.GetPtr(), 64), 0);
    EXPECT_EQ(std::memcmp(draw.projection.GetPtr(), projection.GetPtr(), 64), 0);
}
