// World-space mesh draws, immediate quads, partial clears and render-target binding on the recording device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../Camera/CameraTestSupport.h"
#include "LogCapture.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/DrawImmediate.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/GraphicsHelper.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Eight plain passes, as the screen-clear shader has.
std::string ClearShaderText(int passes)
{
    // The pass count is a parameter so that a test can also build a shader with seven passes,
    // which the clear code must refuse.
    std::string text = "Shader \"Test/Clear\" { SubShader {\n";
    for (int i = 0; i < passes; ++i)
        text += "  Pass { ZTest Always Cull Off ZWrite Off }\n";
    return text + "} }\n";
}

bool SameMatrix(const Matrix4x4f& a, const Matrix4x4f& b)
{
    // The comparison is bit for bit, with no tolerance: a matrix that was saved and put back has
    // to be identical, not merely close.
    return std::memcmp(a.GetPtr(), b.GetPtr(), sizeof(float) * 16) == 0;
}

class DrawingHelperTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The capabilities are global and the tests change them, so a copy is taken before the
        // first change and written back in TearDown.
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps.defaultStreamChannels = 0;
        m_Device = &recordinggfx::Current();
        m_Channels.Bind(kShaderChannelVertex, kVertexCompVertex);
    }

    void TearDown() override
    {
        // The clear shader is registered globally, so it is unregistered before the loop destroys
        // the shader object; otherwise the registration would outlive it. Objects are found again
        // by ID, and one that no longer exists is skipped.
        Shader::SetScreenClearShader(nullptr);
        for (int id : m_Objects)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        if (m_Camera != nullptr)
            DestroyCamera(*m_Camera);
        // The current camera is global too, and clearing it keeps the next test from drawing under
        // this test's view.
        GetRenderManager().SetCurrentCamera(nullptr);
        gGraphicsCaps = m_SavedCaps;
    }

    // A mesh of three vertices per sub-mesh along x.
    Mesh& NewMesh(int subMeshes)
    {
        Mesh* mesh = CreateObjectFromCode<Mesh>();
        std::vector<Vector3f> positions;
        // Sub-mesh s uses vertices 3s to 3s + 2 and no others, so its first index, 0, 3, 6 and so
        // on, tells which sub-mesh a recorded draw came from. With zero sub-meshes the mesh has no
        // vertices either.
        for (int i = 0; i < subMeshes * 3; ++i)
            positions.push_back(Vector3f((float)i, (float)(i % 2), 0.0f));
        mesh->SetVertices(positions.data(), positions.size());
        mesh->SetSubMeshCount((uint32_t)subMeshes);
        for (int s = 0; s < subMeshes; ++s)
        {
            const uint16_t indices[3] = { (uint16_t)(3 * s), (uint16_t)(3 * s + 1), (uint16_t)(3 * s + 2) };
            EXPECT_TRUE(mesh->SetIndices(indices, 3, (uint32_t)s, kPrimitiveTriangles));
        }
        m_Objects.push_back(mesh->GetInstanceID());
        return *mesh;
    }

    Shader& NewShader(const std::string& text)
    {
        Shader* shader = CreateObjectFromCode<Shader>();
        shader->SetScript(KorvaStr(text.c_str()));
        m_Objects.push_back(shader->GetInstanceID());
        return *shader;
    }

    // The first index of each draw.
    std::vector<int> DrawnFirstIndices() const
    {
        std::vector<int> first;
        // A draw without indices adds -1 rather than nothing, so the result keeps one entry per
        // draw, in drawing order.
        for (const RecordingGfxDevice::Draw& draw : m_Device->Draws())
            first.push_back(draw.indices.empty() || draw.indices[0].empty() ? -1 : draw.indices[0][0]);
        return first;
    }

    std::vector<ImmediateVertex> LastImmediateVertices() const
    {
        std::vector<ImmediateVertex> vertices;
        // With no draws the result is empty, which makes the callers' check for four vertices fail
        // cleanly; back() on an empty list would be undefined.
        if (m_Device->Draws().empty())
            return vertices;
        const std::vector<uint8_t>& bytes = m_Device->Draws().back().vertexBytes;
        // The recorded bytes are copied into typed vertices. The division rounds down, so an
        // incomplete vertex at the end would be left out.
        vertices.resize(bytes.size() / sizeof(ImmediateVertex));
        std::memcpy(vertices.data(), bytes.data(), vertices.size() * sizeof(ImmediateVertex));
        return vertices;
    }

    // As a member it outlives TearDown, so the camera and the objects are destroyed while the
    // fixture is still in place.
    CameraFixture m_Fixture;
    GraphicsCaps m_SavedCaps;
    // Points to the current recording device, which the test does not own. Its recorded calls and
    // draws are cleared by the tests just before the part they measure.
    RecordingGfxDevice* m_Device = nullptr;
    ChannelAssigns m_Channels;
    // Instance IDs of the meshes and shaders made by the helpers, destroyed in TearDown.
    std::vector<int> m_Objects;
    Camera* m_Camera = nullptr;
};
}

TEST_F(DrawingHelperTest, DrawMeshPicksSubMeshesAndPutsTheMatricesBack)
{
    Mesh& mesh = NewMesh(3);
    Matrix4x4f view;
    view.SetTranslate(Vector3f(0.0f, 0.0f, -7.0f));
    Matrix4x4f world;
    world.SetTranslate(Vector3f(4.0f, 5.0f, 6.0f));
    Matrix4x4f matrix;
    matrix.SetTranslate(Vector3f(1.0f, 0.0f, 0.0f));
    struct Case
    {
        int subMesh;
        std::vector<int> firstIndices;
    };
    // The mesh has sub-meshes 0 to 2. An index past the end, 7, falls back to the last one, whose
    // first index is 6, while -1 draws all three in order.
    const Case cases[] = { { 7, { 6 } }, { 1, { 3 } }, { -1, { 0, 3, 6 } } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.subMesh);
        // Both matrices are set again for every case, so a case that failed to restore them cannot
        // disturb the next.
        m_Device->SetViewMatrix(view);
        m_Device->SetWorldMatrix(world);
        m_Device->ClearDraws();
        DrawUtil::DrawMesh(m_Channels, mesh, matrix, c.subMesh);
        EXPECT_EQ(DrawnFirstIndices(), c.firstIndices);
        EXPECT_TRUE(SameMatrix(m_Device->GetViewMatrix(), view));
        EXPECT_TRUE(SameMatrix(m_Device->GetWorldMatrix(), world));
    }

    // With a current camera the draw happens under its view: the view is set twice (camera, then restored).
    m_Camera = &NewCamera("Current");
    GetRenderManager().SetCurrentCamera(m_Camera);
    // Creating and selecting the camera may record calls of its own, so the log is cleared to let
    // the count of two cover the draw alone.
    m_Device->ClearCalls();
    m_Device->ClearDraws();
    DrawUtil::DrawMesh(m_Channels, mesh, Vector3f(1.0f, 2.0f, 3.0f), Quaternionf::identity(), 0);
    EXPECT_EQ(DrawnFirstIndices(), (std::vector<int>{ 0 }));
    EXPECT_EQ(m_Device->CountOf("SetViewMatrix"), 2u);
    // The expected view is the one set in the loop above, not the camera's: the camera's view may
    // apply only during the draw.
    EXPECT_TRUE(SameMatrix(m_Device->GetViewMatrix(), view));
    EXPECT_TRUE(SameMatrix(m_Device->GetWorldMatrix(), world));

    // A mesh without sub-meshes draws nothing.
    Mesh& none = NewMesh(0);
    // Index 0 matters here as well as -1, because falling back to the last sub-mesh has nothing to
    // fall back to when the count is zero.
    m_Device->ClearDraws();
    DrawUtil::DrawMesh(m_Channels, none, matrix, -1);
    DrawUtil::DrawMesh(m_Channels, none, matrix, 0);
    EXPECT_TRUE(m_Device->Draws().empty());
}

TEST_F(DrawingHelperTest, DrawQuadCornersAndFlippedTextureCoordinates)
{
    struct Case
    {
        bool flipY;
        float v[4];
    };
    // The values follow the corner order below. Unflipped, v is y * 0.5; flipped, it is (1 - y) *
    // 0.5, so the corner (0, 1) goes from 0.5 to 0. The u coordinate, x * 0.25, is the same in
    // both cases.
    const Case cases[] = { { false, { 0.0f, 0.5f, 0.5f, 0.0f } }, { true, { 0.5f, 0.0f, 0.0f, 0.5f } } };
    const float corners[4][2] = { { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 0 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flipY);
        m_Device->ClearDraws();
        GraphicsHelper::DrawQuad(*m_Device, nullptr, c.flipY, 0.25f, 0.5f);
        const std::vector<ImmediateVertex> vertices = LastImmediateVertices();
        ASSERT_EQ(vertices.size(), 4u);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(vertices[i].vertex[0], corners[i][0]);
            EXPECT_EQ(vertices[i].vertex[1], corners[i][1]);
            // 0.1 has no exact binary form, so this check allows rounding; the other expected
            // values are exact in binary and are compared directly.
            EXPECT_FLOAT_EQ(vertices[i].vertex[2], 0.1f);
            EXPECT_EQ(vertices[i].texCoords[0][0], corners[i][0] * 0.25f);
            EXPECT_EQ(vertices[i].texCoords[0][1], c.v[i]);
            EXPECT_EQ(vertices[i].color[0], 1.0f);
            EXPECT_EQ(vertices[i].color[3], 1.0f);
        }
    }
}

TEST_F(DrawingHelperTest, PartialClearsDrawAQuadUnlessTheDeviceClearsThem)
{
    Vireshold::ShaderPassContext& context = *Vireshold::g_SharedPassContext;
    const ColorRGBAf color(0.25f, 0.5f, 0.75f, 1.0f);
    m_Device->SetTextureCombinersValid(true);
    Shader& clear = NewShader(ClearShaderText(8));
    Shader::SetScreenClearShader(&clear);
    // Both clears below use this viewport, the same flags and the same colour, so the capability
    // flag decides which path they take.
    m_Device->SetViewport(RectInt(0, 0, 50, 100));

    // Allowed for partial viewports: the device's own clear.
    gGraphicsCaps.hasClearPartialViewport = true;
    m_Device->ClearCalls();
    GraphicsHelper::Clear(7, color, 1.0f, 0, context);
    EXPECT_EQ(m_Device->CountOf("Clear(7, (0.25,0.5,0.75,1), 1, 0)"), 1u);

    // Otherwise a quad on the far plane in the clear colour, and no device clear.
    gGraphicsCaps.hasClearPartialViewport = false;
    // The device clear recorded above has to go first, or the check for no device clear would
    // count it.
    m_Device->ClearCalls();
    m_Device->ClearDraws();
    // Wireframe is switched on beforehand so that the test can see it turned off for the quad,
    // which would otherwise be drawn as lines, and turned on again afterwards.
    m_Device->SetWireframe(true);
    GraphicsHelper::Clear(7, color, 1.0f, 0, context);
    // The text stops at the bracket, so a device clear with whatever arguments would be counted.
    EXPECT_EQ(m_Device->CountOf("Clear("), 0u);
    const std::vector<ImmediateVertex> vertices = LastImmediateVertices();
    ASSERT_EQ(vertices.size(), 4u);
    const float corners[4][2] = { { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 0 } };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(vertices[i].vertex[0], corners[i][0]);
        EXPECT_EQ(vertices[i].vertex[1], corners[i][1]);
        EXPECT_EQ(vertices[i].vertex[2], -100.0f);
        EXPECT_EQ(vertices[i].color[2], 0.75f);
    }
    EXPECT_TRUE(m_Device->GetWireframe()) << "wireframe is off only for the quad";
    EXPECT_GE(m_Device->CountOf("SetWireframe(false)"), 1u);

    // A clear shader without exactly eight passes draws nothing, with an error.
    Shader& wrong = NewShader(ClearShaderText(7));
    Shader::SetScreenClearShader(&wrong);
    m_Device->ClearDraws();
    LogCapture log;
    // The quad function is called directly here, so the result does not depend on the capability
    // flag or the viewport.
    GraphicsHelper::ClearByDrawingQuad(1, color, 1.0f, 0, context);
    EXPECT_TRUE(m_Device->Draws().empty());
    EXPECT_TRUE(log.HasError("8 passes"));
}

TEST_F(DrawingHelperTest, BlendStateGoesUnresolvedToARecordingDevice)
{
    Vireshold::ShaderPassContext& context = *Vireshold::g_SharedPassContext;
    Vireshold::FastPropertyName cutoff;
    cutoff.Init("_Cutoff");
    m_Device->ClearCalls();
    // The constant reaches the device as the number 0.5. While the device is recording, the
    // property is passed on by name instead, so its value is not looked up at this point.
    GraphicsHelper::SetBlendState(nullptr, Vireshold::FloatVal::Constant(0.5f), nullptr, context);
    m_Device->SetRecording(true);
    GraphicsHelper::SetBlendState(nullptr, Vireshold::FloatVal::Property(cutoff), nullptr, context);
    // Recording is switched off again before the check, because the device is shared and later
    // calls would otherwise still be treated as recorded.
    m_Device->SetRecording(false);
    EXPECT_EQ(m_Device->Calls(), (std::vector<std::string>{ "SetBlendState(null, 0.5)",
                                                            "RecordSetBlendState(null, named)" }));
}

TEST_F(DrawingHelperTest, RenderTargetsTakeTheSurfacesLoadAndStoreActions)
{
    // The two colour surfaces have opposite load and store actions, 2/1 and 1/2, so swapping the
    // surfaces or the two actions would show up in the checks.
    RenderSurfaceBase colors[2];
    colors[0].loadAction = 2;
    colors[0].storeAction = 1;
    colors[1].loadAction = 1;
    colors[1].storeAction = 2;
    RenderSurfaceBase depth;
    depth.loadAction = 2;
    depth.storeAction = 1;
    RenderSurfaceHandle handles[2];
    handles[0].object = &colors[0];
    handles[1].object = &colors[1];
    RenderSurfaceHandle depthHandle;
    depthHandle.object = &depth;

    // The last three arguments all differ, so the mip level 1, the face 3 and the flags 5 cannot
    // be mixed up unnoticed.
    GraphicsHelper::SetRenderTargets(*m_Device, 2, handles, depthHandle, 1, 3, 5);
    const GfxRenderTargetSetup& setup = m_Device->LastRenderTargets();
    EXPECT_EQ(setup.colorCount, 2);
    EXPECT_EQ(setup.color[0], &colors[0]);
    EXPECT_EQ(setup.color[1], &colors[1]);
    EXPECT_EQ(setup.depth, &depth);
    EXPECT_EQ(setup.mipLevel, 1);
    EXPECT_EQ(setup.cubemapFace, 3);
    EXPECT_EQ(setup.flags, 5u);
    EXPECT_EQ(setup.colorLoadAction[0], 2);
    EXPECT_EQ(setup.colorStoreAction[0], 1);
    EXPECT_EQ(setup.colorLoadAction[1], 1);
    EXPECT_EQ(setup.colorStoreAction[1], 2);
    EXPECT_EQ(setup.depthLoadAction, 2);
    EXPECT_EQ(setup.depthStoreAction, 1);
    // Binding uses the actions up: the setup holds its own copies, checked above, while the
    // surfaces go back to 0. A later bind of the same surface therefore does not repeat them
    // unless they are set again.
    for (const RenderSurfaceBase* surface : { &colors[0], &colors[1], &depth })
    {
        EXPECT_EQ(surface->loadAction, 0);
        EXPECT_EQ(surface->storeAction, 0);
    }
}
