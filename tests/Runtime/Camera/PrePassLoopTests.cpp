// The light pre-pass and deferred loops over a view built in code, on the recording device: which objects they hand
// back, the base pass's stencil references, the light buffer without lights or lighting material, and the tables
// of lightmap modes, linear conversion and G-buffer formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "LightTestSupport.h"
#include "CameraTestSupport.h"
#include "RenderLoops/RenderLoopTestSupport.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Camera/RenderLoops/DeferredRenderLoop.h"
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Camera/RenderLoops/PrePassRenderLoop.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"

using rendertest::FakeRenderer;

namespace
{
// Builds a parsed shader with one sub-shader holding a pass for each light mode, in the order
// given. The passes must be in place before PostLoad runs. The caller owns the result and has to
// keep it alive for as long as a Shader points to it.
std::unique_ptr<Vireshold::IntShader> PrePassLoopShader(const std::vector<int>& modes)
{
    auto parsed = std::make_unique<Vireshold::IntShader>();
    Vireshold::SubShader* subShader = KORVA_NEW(Vireshold::SubShader, kMemShader)();
    for (int lightMode : modes)
    {
        Vireshold::Pass* pass = KORVA_NEW(Vireshold::Pass, kMemShader)();
        pass->GetState().m_LightMode = lightMode;
        // The pass is made by hand with no program to tell which vertex channels it reads, so the
        // position is bound here explicitly.
        pass->GetChannels().Bind(kShaderChannelVertex, kVertexCompVertex);
        subShader->AddPass(pass);
    }
    parsed->AddSubShader(subShader);
    parsed->PostLoad();
    return parsed;
}

TEST(PrePassTables, SRGBToLinearAndLightmapModes)
{
    struct Case
    {
        float c;
        float linear;
    };
    // One value for each stretch of the curve. 0.04 lies on the straight part near black and gives
    // 0.04 / 12.92, about 0.0031; 0.5 takes the power curve, ((0.5 + 0.055) / 1.055) ^ 2.4, about
    // 0.214; 2.0 is beyond the sRGB range and takes a plain 2.2 power, about 4.59.
    const Case cases[] = {{0.0f, 0.0f}, {0.04f, 0.04f / 12.92f}, {0.5f, std::pow(0.555f / 1.055f, 2.4f)},
                          {1.0f, 1.0f}, {2.0f, std::pow(2.0f, 2.2f)}};
    for (const Case& c : cases)
        EXPECT_NEAR(PrePassSRGBToLinear(c.c), c.linear, 1e-5f) << c.c;
    // Alpha stays, gamma space leaves the colour alone.
    const ColorRGBAf colour(0.5f, 0.04f, 1.0f, 0.3f);
    EXPECT_FLOAT_EQ(PrePassLinearAmbient(colour, true).a, 0.3f);
    EXPECT_FLOAT_EQ(PrePassLinearAmbient(colour, false).r, 0.5f);
}

TEST(PrePassTables, GBufferFormatsByCapability)
{
    struct Case
    {
        int index;
        bool linearReadWrite;
        bool wide;
        int format;
        int readWrite;
    };
    // Buffer 1 stays at 8 bits a channel even when the wide format is available, while buffer 3
    // moves to ARGB2101010. Buffer 2 is linear although linearReadWrite is false, whereas buffer 1
    // falls back to the default with the same flag.
    const Case cases[] = {
        {0, true, false, kRTFormatARGB32, kRTReadWriteLinear},   {1, false, true, kRTFormatARGB32, kRTReadWriteDefault},
        {2, false, false, kRTFormatARGB32, kRTReadWriteLinear},  {3, false, true, kRTFormatARGB2101010, kRTReadWriteLinear},
    };
    for (const Case& c : cases)
    {
        // Starting from -1 makes an output that the call leaves unwritten fail the comparison.
        int format = -1, readWrite = -1;
        DeferredGBufferFormat(c.index, c.linearReadWrite, c.wide, format, readWrite);
        EXPECT_EQ(format, c.format) << c.index;
        EXPECT_EQ(readWrite, c.readWrite) << c.index;
    }
}

// Gives each test a camera, its render loop and three shader and material pairs, then lets it fill
// a hand-made view through AddObjects and run a loop over it. The pairs share an index: 0 has the
// pre-pass base and final passes, 1 just a forward base pass, 2 a deferred pass. Tests read the
// outcome from the fake renderers' draws, the loop's temporary buffers and the calls the device
// recorded.
class PrePassLoopTest : public LightTest
{
protected:
    void SetUp() override
    {
        LightTest::SetUp();
        // The capabilities are global, so they are copied before being changed and put back in
        // TearDown; otherwise the change would leak into later tests.
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps.hasRenderToTexture = true;
        RenderBufferManager::InitRenderBufferManager();
        m_Camera = &NewCamera("Pre-pass");
        m_Loop = CreateRenderLoop(*m_Camera);
        m_Loop->PrepareFrame(true, false);
        // The order of these three calls matters: NewShader files each material under the number
        // of shaders parsed so far, which has to match the index used here.
        m_Shaders[0] = NewShader({kPassPrePassBase, kPassPrePassFinal}, "Test/PrePass");
        m_Shaders[1] = NewShader({kPassForwardBase}, "Test/ForwardOnly");
        m_Shaders[2] = NewShader({kPassDeferred}, "Test/Deferred");
    }
    void TearDown() override
    {
        // Teardown runs from user to used: the loop gives back its buffers and is deleted before
        // the shaders, the camera and the buffer pool go.
        CleanupAfterRenderLoop(*m_Loop);
        DeleteRenderLoop(m_Loop);
        for (int i = 0; i < 3; ++i)
        {
            DestroySingleObject(m_Materials[i]);
            // The parsed shader belongs to m_Parsed, so the Shader is detached from it before it
            // is destroyed, and m_Parsed is cleared after the loop.
            m_Shaders[i]->SetParsedShaderForTests(nullptr, "Test");
            DestroySingleObject(m_Shaders[i]);
        }
        m_Parsed.clear();
        DestroyCamera(*m_Camera);
        // The pool's textures (the loop's buffers went back to it) go with it.
        GetRenderBufferManager().Cleanup();
        RenderBufferManager::CleanupRenderBufferManager();
        gGraphicsCaps = m_SavedCaps;
        LightTest::TearDown();
    }

    // Wraps a parsed shader in a Shader object and makes a material that uses it. The parsed
    // shader is kept in m_Parsed, since the Shader is handed a bare pointer.
    Shader* NewShader(const std::vector<int>& modes, const char* name)
    {
        m_Parsed.push_back(PrePassLoopShader(modes));
        Shader* shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        shader->SetParsedShaderForTests(m_Parsed.back().get(), name);
        Korva::Material* material = CreateObjectFromCode<Korva::Material>();
        material->SetShader(shader);
        // The parsed shader was pushed above, so size minus one is its own index: the first call
        // fills slot 0. The array has three slots, so a fourth call would write past its end.
        m_Materials[m_Parsed.size() - 1] = material;
        return shader;
    }

    // One object per renderer, with the shader of the index.
    void AddObjects(const std::vector<std::pair<FakeRenderer*, int>>& objects)
    {
        // Replaces the view of any earlier call. The objects point into the nodes, so both lists
        // are emptied together.
        m_Results.nodes.clear();
        m_Objects.clear();
        for (const auto& entry : objects)
        {
            entry.first->materials = {PPtr<Korva::Material>(m_Materials[entry.second])};
            VisibleNode& node = m_Results.nodes.push_back();
            // Constructs the node in the slot push_back returned, so the members not assigned
            // below start from their defaults.
            new (&node) VisibleNode();
            node.renderer = entry.first;
            node.worldAABB = AABB(Vector3f(0.0f, 0.0f, 5.0f), Vector3f(0.5f, 0.5f, 0.5f));
        }
        // A second loop, because adding nodes can move their storage: the address of a node is
        // taken once all of them are in.
        for (size_t i = 0; i < objects.size(); ++i)
        {
            RenderObjectData object;
            object.material = m_Materials[objects[i].second];
            object.shader = m_Shaders[objects[i].second];
            object.queueIndex = 2000;
            object.visibleNode = &m_Results.nodes[i];
            // Negative distances lie in front, so -5 agrees with the box centred at z = 5.
            object.distance = -5.0f;
            m_Objects.push_back(object);
        }
    }

    // Collects the stencil references from the device's recorded calls, in call order. The
    // reference is the last argument, so the text after the last comma is parsed as a decimal
    // number and the closing bracket ends it: a call ending in ", 192)" yields 192.
    std::vector<int> StencilReferences() const
    {
        std::vector<int> references;
        for (const std::string& call : m_Device->Calls())
            if (call.rfind("SetStencilState(", 0) == 0)
                references.push_back(std::stoi(call.substr(call.rfind(',') + 1)));
        return references;
    }

    GraphicsCaps m_SavedCaps;
    Camera* m_Camera = nullptr;
    RenderLoop* m_Loop = nullptr;
    // Owns the parsed shaders that m_Shaders point to; held by unique_ptr, they keep their
    // addresses when the vector grows.
    std::vector<std::unique_ptr<Vireshold::IntShader>> m_Parsed;
    Shader* m_Shaders[3] = {};
    Korva::Material* m_Materials[3] = {};
    CameraFixture m_Fixture;
    CullResults m_Results;
    // Each entry points to a node in m_Results, so it is valid until the nodes change.
    RenderObjectDataContainer m_Objects{kMemTempAlloc};
};

// Runs the pre-pass loop over one object it can draw and one it cannot. The second must come back
// in remaining, undrawn, for a later loop to take.
TEST_F(PrePassLoopTest, ForwardOnlyObjectsGoBackAndTheFakeLightBufferIsOne)
{
    FakeRenderer prePass, forwardOnly;
    AddObjects({{&prePass, 0}, {&forwardOnly, 1}});
    RenderObjectDataContainer remaining(kMemTempAlloc);
    RenderTexture* depth = nullptr;
    RenderTexture* depthNormals = nullptr;
    bool resolved = false;
    m_Loop->m_Context.m_CullResults = &m_Results;
    DoPrePassRenderLoop(m_Loop->m_Context, m_Objects, remaining, depth, depthNormals, m_Results.activeLights, false,
                        &resolved);

    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_EQ(remaining[0].shader, m_Shaders[1]);
    // Base and final pass.
    EXPECT_EQ(prePass.draws.size(), 2u);
    EXPECT_TRUE(forwardOnly.draws.empty());
    // Neither lightmapped nor probe lit, inside the shadow distance: the object bit and the unlit bit.
    const std::vector<int> references = StencilReferences();
    // 0xC0 is 0x80 + 0x40, or 192 in the recorded call. It is looked for anywhere in the list, so
    // other stencil states set during the loop do not matter.
    EXPECT_NE(std::find(references.begin(), references.end(), 0xC0), references.end());
    // No lighting material: a 16 x 16 buffer cleared to white for the final pass.
    RenderTexture* lightBuffer = GetRenderLoopTempBuffer(m_Loop, (BuiltinRenderTextureType)kPrePassSlotLightBuffer);
    // An assertion rather than an expectation, because the checks below read through the pointer.
    ASSERT_NE(lightBuffer, nullptr);
    EXPECT_STREQ(lightBuffer->GetName(), "Fake Light Buffer");
    EXPECT_EQ(lightBuffer->GetWidth(), 16);
    EXPECT_EQ(lightBuffer->GetHeight(), 16);
    RenderTexture* normals = GetRenderLoopTempBuffer(m_Loop, (BuiltinRenderTextureType)kPrePassSlotNormals);
    ASSERT_NE(normals, nullptr);
    EXPECT_STREQ(normals->GetName(), "Deferred NormalsSpec");
    // OpenGL ES 3.0 copies the depth buffer into "Deferred Depth"; other devices read the normals buffer's.
    if (GetGfxDevice().GetRenderer() == kGfxRendererOpenGLES30)
    {
        EXPECT_EQ(depth, GetRenderLoopTempBuffer(m_Loop, (BuiltinRenderTextureType)kPrePassSlotDepth));
        ASSERT_NE(depth, nullptr);
        EXPECT_STREQ(depth->GetName(), "Deferred Depth");
        EXPECT_TRUE(resolved);
    }
    else
        EXPECT_EQ(depth, normals);
    EXPECT_EQ(depthNormals, nullptr);
}

// Unlike the pre-pass loop above, the deferred loop without its lighting material hands nothing
// back: even the forward-only object is missing from remaining, and the depth pointer keeps the
// null it came in with.
TEST_F(PrePassLoopTest, DeferredWithoutMaterialDrawsNothing)
{
    FakeRenderer deferredObject, forwardOnly;
    AddObjects({{&deferredObject, 2}, {&forwardOnly, 1}});
    RenderObjectDataContainer remaining(kMemTempAlloc);
    RenderTexture* depth = nullptr;
    RenderTexture* depthNormals = nullptr;
    bool resolved = false;
    m_Loop->m_Context.m_CullResults = &m_Results;
    DoDeferredRenderLoop(m_Loop->m_Context, m_Objects, remaining, depth, depthNormals, m_Results.activeLights, false,
                         &resolved);
    EXPECT_TRUE(remaining.empty());
    EXPECT_TRUE(deferredObject.draws.empty());
    EXPECT_TRUE(forwardOnly.draws.empty());
    EXPECT_EQ(depth, nullptr);
}

// A light fresh from NewLight has lightmap mode 0, and its mask for LightingLayers(0) has no bits
// set.
TEST_F(PrePassLoopTest, LightmapModeOfALight)
{
    Light& light = NewLight(kLightPoint);
    EXPECT_EQ(PrePassLightLightmapMode(light), 0);
    EXPECT_EQ(LightMask(light, LightingLayers(0)), 0u);
}

// A spot light without a cookie takes the render settings' default one. The light matrix is the world-to-light one
// for a point light.
TEST_F(PrePassLoopTest, CookiesAndLightMatrices)
{
    Texture2D& cookie = NewTexture(8, 8);
    SetDefaultSpotCookie(&cookie);
    Vireshold::FastPropertyName name;
    name.Init("_LightTexture0");

    // The texture the material's built sheet binds for the property.
    auto bound = [&]() -> Texture* {
        // The sheet is fetched on each call, so a texture assigned since the last one is seen. A
        // property that is absent or has no texture environment reads as null instead of being
        // dereferenced.
        const Vireshold::PropertySheet& sheet = m_Materials[0]->GetPropertiesBuilt();
        auto found = sheet.GetTexEnvsMap().find(name);
        return found != sheet.GetTexEnvsMap().end() && found->second.texEnv != nullptr
                   ? found->second.texEnv->GetTexture()
                   : nullptr;
    };
    Light& spot = NewLight(kLightSpot, Vector3f(0.0f, 2.0f, 0.0f));
    AssignCookieToMaterial(spot, m_Materials[0]);
    EXPECT_EQ(bound(), &cookie);
    Light& point = NewLight(kLightPoint, Vector3f(1.0f, 2.0f, 3.0f));

    // Neither plane flag is set yet, so the first call below returns false, meaning no quad.
    ActiveLight active;
    active.light = &point;
    m_Loop->m_Context.m_Camera = m_Camera;
    EXPECT_FALSE(SetupPrePassLightProperties(m_Loop->m_Context, active, m_Materials[0]));
    const Matrix4x4f& matrix = GetGfxDevice().GetBuiltinParamValues().GetMatrixParam(kShaderMatLightMatrix);
    // World-to-light takes the light's own position to the origin, so (1, 2, 3) must become (0, 0,
    // 0).
    const Vector3f atLight = matrix.MultiplyPoint3(Vector3f(1.0f, 2.0f, 3.0f));
    EXPECT_NEAR(atLight.x, 0.0f, 1e-5f);
    EXPECT_NEAR(atLight.y, 0.0f, 1e-5f);
    EXPECT_NEAR(atLight.z, 0.0f, 1e-5f);
    // Crossing both clip planes, a point light is drawn as a quad.
    active.intersectsNear = active.intersectsFar = true;
    EXPECT_TRUE(SetupPrePassLightProperties(m_Loop->m_Context, active, m_Materials[0]));

    // A spot light: what lies ahead along its axis (world +z here) projects with a positive w to the cookie's
    // centre, the edge of the cone on its right to u = 1 as the forward pass reads it; behind it, w is negative.
    active.light = &spot;
    // Clears the flags left from the point light case, so the spot is set up as crossing neither
    // plane.
    active.intersectsNear = active.intersectsFar = false;
    SetupPrePassLightProperties(m_Loop->m_Context, active, m_Materials[0]);
    // The same built-in matrix slot now holds the spot's matrix, which is why the point light's
    // result was worked out before this call.
    const Matrix4x4f& spotMatrix = GetGfxDevice().GetBuiltinParamValues().GetMatrixParam(kShaderMatLightMatrix);
    // Radius of the cone 5 units ahead: depth times the tangent of the half angle, written as a
    // division by its cotangent. A 90 degree spot has a cotangent of 1, so its edge would be 5
    // units off the axis.
    const float edge = 5.0f / spot.GetCotanHalfSpotAngle();
    const Vector4f ahead = spotMatrix.MultiplyPoint4(Vector3f(0.0f, 2.0f, 5.0f));
    const Vector4f right = spotMatrix.MultiplyPoint4(Vector3f(edge, 2.0f, 5.0f));
    const Vector4f above = spotMatrix.MultiplyPoint4(Vector3f(0.0f, 2.0f + edge, 5.0f));
    const Vector4f behind = spotMatrix.MultiplyPoint4(Vector3f(0.0f, 2.0f, -5.0f));
    // Checked first, since the lines below divide by w to get the cookie coordinates.
    ASSERT_GT(ahead.w, 0.0f);
    EXPECT_NEAR(ahead.x / ahead.w, 0.5f, 1e-5f);
    EXPECT_NEAR(ahead.y / ahead.w, 0.5f, 1e-5f);
    EXPECT_NEAR(right.x / right.w, 1.0f, 1e-4f);
    // World up maps to growing v, so the top of the cone lands on v = 1 as the right edge lands on
    // u = 1.
    EXPECT_NEAR(above.y / above.w, 1.0f, 1e-4f);
    EXPECT_LT(behind.w, 0.0f);
}
}
