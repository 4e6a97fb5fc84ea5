// The scene's halo manager on the recording device: records and handles, the fade near a halo, what is drawn (one
// strip of 21 vertices a halo, at most 3120 halos) and its registration as a camera renderable.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HiddenShaderSupport.h"
#include "LightTestSupport.h"
#include "CameraTestSupport.h"
#include "RenderLoops/RenderLoopTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
// Mirrors one vertex of the recorded draw, so that raw bytes can be read back as fields: 12 bytes
// of position, 4 of colour and 8 of texture coordinates, 24 in all.
struct HaloTestVertex
{
    float x, y, z;
    uint8_t r, g, b, a;
    float u, v;
};
// Padding or a changed field would shift each vertex after the first when the bytes are copied
// over this struct.
static_assert(sizeof(HaloTestVertex) == 24, "the halo vertex");

class HaloManagerTest : public LightTest
{
protected:
    // The base set-up comes first, and TearDown undoes these steps before handing back to the
    // base. The hidden shader is in place before a test draws, and the camera is made current
    // because the halos are drawn from its view.
    void SetUp() override
    {
        LightTest::SetUp();
        m_Halos = static_cast<HaloManager*>(
            Object::Produce(ClassID(HaloManager), 0, kMemBaseObject, kCreateObjectDefault));
        m_HiddenShader.Install("Hidden/Internal-Halo");
        m_Camera = &NewCamera("Halo Camera");
        GetRenderManager().SetCurrentCamera(m_Camera);
        m_Results.isCulled = true;
    }
    void TearDown() override
    {
        // The render manager lets go of the camera before it is destroyed, so it keeps no pointer
        // to a dead object.
        GetRenderManager().SetCurrentCamera(nullptr);
        DestroyCamera(*m_Camera);
        std::vector<Object*> materials;
        // Drawing can leave behind a material named after the hidden shader, which no member here
        // points to. It is looked up by name and destroyed before the shader itself is released.
        // The matches are gathered first, so destroying them does not disturb the search.
        Object::FindObjectsOfType(ClassID(Material), &materials, false);
        for (Object* material : materials)
            if (std::string(material->GetName()) == "Hidden/Internal-Halo")
                DestroySingleObject(material);
        DestroySingleObject(m_Halos);
        m_HiddenShader.Release();
        LightTest::TearDown();
    }

    // The halo vertices of the last draw.
    std::vector<HaloTestVertex> DrawnVertices() const
    {
        std::vector<HaloTestVertex> out;
        if (m_Device->Draws().empty())
            return out;
        // Reads the last draw alone, so tests clear the recorded draws before rendering. The byte
        // count is divided by 24 to size the result: 504 bytes give 21 vertices.
        const std::vector<uint8_t>& bytes = m_Device->Draws().back().vertexBytes;
        out.resize(bytes.size() / sizeof(HaloTestVertex));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(HaloTestVertex));
        return out;
    }

    // A new halo starts with default values, so adding and filling it takes two calls linked by
    // the handle. `layers` is a bit mask; the default 1 sets the lowest bit.
    int AddHaloAt(const Vector3f& position, float size, const ColorRGBA32& color, uint32_t layers = 1)
    {
        const int handle = m_Halos->AddHalo();
        m_Halos->UpdateHalo(handle, position, color, size, layers);
        return handle;
    }

    HaloManager* m_Halos = nullptr;
    MappedHiddenShader m_HiddenShader;
    Camera* m_Camera = nullptr;
    CullResults m_Results;
};

TEST_F(HaloManagerTest, HandlesCountUpAndDeletionKeepsTheOrder)
{
    EXPECT_EQ(m_Halos->AddHalo(), 1);
    EXPECT_EQ(m_Halos->AddHalo(), 2);
    EXPECT_EQ(m_Halos->AddHalo(), 3);
    // A copy, so it stays usable after the deletion below changes the list.
    const HaloManager::Halo fresh = m_Halos->GetHalos()[0];
    EXPECT_EQ(fresh.color, ColorRGBA32(0, 0, 0, 255));
    EXPECT_EQ(fresh.size, 1.0f);
    EXPECT_EQ(fresh.layers, 1u);
    m_Halos->DeleteHalo(2);
    ASSERT_EQ(m_Halos->GetHalos().size(), 2u);
    EXPECT_EQ(m_Halos->GetHalos()[0].handle, 1);
    EXPECT_EQ(m_Halos->GetHalos()[1].handle, 3);
    // Handles 1 and 3 remain, so the next is 3 + 1 = 4; the freed 2 is not handed out again.
    EXPECT_EQ(m_Halos->AddHalo(), 4) << "the last handle + 1";
    m_Halos->UpdateHalo(42, Vector3f(1, 2, 3), ColorRGBA32(1, 2, 3, 4), 9.0f, 8);
    for (const HaloManager::Halo& halo : m_Halos->GetHalos())
        EXPECT_EQ(halo.size, 1.0f) << "an unknown handle changes nothing";
}

TEST_F(HaloManagerTest, HalosFadeWithinTwiceTheirSize)
{
    // The fade runs from one size to two sizes of depth. At depth 3 and size 2 the halo is
    // halfway, k = 128, and 200 becomes (200 * 129) >> 8 = 100. At depth 2 the result is (200 * 1)
    // >> 8 = 0, yet the halo still counts as drawn; below that it is dropped.
    struct Case
    {
        float depth, size;
        bool drawn;
        int scaled; // channel 200 after the fade
    };
    const Case cases[] = {
        {3.0f, 2.0f, true, (200 * 129) >> 8}, // k = 128
        {4.0f, 2.0f, true, 200},              // exactly 2 size: unchanged
        {2.0f, 2.0f, true, (200 * 1) >> 8},   // exactly size: 1/256
        {1.9f, 2.0f, false, 0},
    };
    for (const Case& c : cases)
    {
        ColorRGBA32 out;
        EXPECT_EQ(HaloManager::FadeHaloColor(ColorRGBA32(200, 200, 200, 200), c.depth, c.size, out), c.drawn)
            << c.depth;
        if (c.drawn)
            EXPECT_EQ(out.r, c.scaled) << c.depth;
    }
}

TEST_F(HaloManagerTest, OneStripOfTwentyOneVerticesPerHalo)
{
    // The camera looks along +z from the origin: a halo 10 ahead is at view depth -10.
    AddHaloAt(Vector3f(1, 2, 10), 2.0f, ColorRGBA32(200, 100, 50, 255));
    // This halo and the next must add no vertices, so the 21 counted below belong to the first one
    // alone.
    AddHaloAt(Vector3f(0, 0, -10), 1.0f, ColorRGBA32(255, 255, 255, 255)); // behind
    AddHaloAt(Vector3f(0, 0, 10), 1.0f, ColorRGBA32(255, 255, 255, 255), 0); // no layer in common
    m_Device->ClearDraws();
    m_Halos->RenderRenderable(m_Results, *Vireshold::g_SharedPassContext);
    ASSERT_EQ(m_Device->Draws().size(), 1u);
    ASSERT_EQ(m_Device->Draws()[0].ranges.size(), 1u);
    EXPECT_EQ(m_Device->Draws()[0].ranges[0].topology, kPrimitiveTriangleStrip);
    EXPECT_EQ(m_Device->Draws()[0].ranges[0].vertexCount, 21u);
    const std::vector<HaloTestVertex> v = DrawnVertices();
    ASSERT_EQ(v.size(), 21u);
    const Vector3f view = m_Camera->GetWorldToCameraMatrix().MultiplyPoint3(Vector3f(1, 2, 10));
    // C, C, L, C, BL, C, B, C, BR, C, R, C, TR, C, T, C, TL, C, L, C, C.
    const float ring[8][4] = {{-2, 0, 0, 0.5f}, {-2, -2, 0, 0}, {0, -2, 0.5f, 0}, {2, -2, 1, 0},
                              {2, 0, 1, 0.5f},  {2, 2, 1, 1},   {0, 2, 0.5f, 1}, {-2, 2, 0, 1}};
    // The strip returns to the centre between rim points, which makes it a fan. These twelve
    // indices are the centres; they are pulled towards the camera by 0.333 of the size, here from
    // z = -10 to about -9.334.
    for (int i : {0, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 20})
    {
        EXPECT_FLOAT_EQ(v[i].x, view.x) << i;
        EXPECT_NEAR(v[i].z, view.z + 0.333f * 2.0f, 1e-5f) << i;
        EXPECT_EQ(v[i].u, 0.5f) << i;
        EXPECT_EQ(v[i].v, 0.5f) << i;
    }
    // Rim points sit at the even indices 2 to 18. There are nine for eight positions: r = 8 wraps
    // to the first entry, so index 18 repeats the left point and closes the ring.
    for (int r = 0; r < 9; ++r)
    {
        const HaloTestVertex& p = v[2 + 2 * r];
        EXPECT_FLOAT_EQ(p.x, view.x + ring[r % 8][0]) << r;
        EXPECT_FLOAT_EQ(p.y, view.y + ring[r % 8][1]) << r;
        EXPECT_FLOAT_EQ(p.z, view.z) << r;
        EXPECT_EQ(p.u, ring[r % 8][2]) << r;
        EXPECT_EQ(p.v, ring[r % 8][3]) << r;
    }
    EXPECT_EQ(v[0].r, 200);
    EXPECT_EQ(v[0].g, 100);

    // A replacement shader in the results: nothing.
    m_Device->ClearDraws();
    // Uses the very shader that drew a moment ago, so the empty result comes from the replacement
    // being set and not from the shader.
    m_Results.shaderReplaceData.replacementShader = m_HiddenShader.shader;
    m_Halos->RenderRenderable(m_Results, *Vireshold::g_SharedPassContext);
    EXPECT_TRUE(m_Device->Draws().empty());
    m_Results.shaderReplaceData.replacementShader = nullptr;
}

TEST_F(HaloManagerTest, AtMost3120HalosInOneDraw)
{
    // 4000 halos would need 84000 vertices; the draw has to stop at 3120 * 21 = 65520 and leave
    // out the remaining 880 halos, without starting a second draw.
    for (int i = 0; i < 4000; ++i)
        AddHaloAt(Vector3f(0, 0, 10), 1.0f, ColorRGBA32(255, 255, 255, 255));
    m_Device->ClearDraws();
    m_Halos->RenderRenderable(m_Results, *Vireshold::g_SharedPassContext);
    ASSERT_EQ(m_Device->Draws().size(), 1u);
    EXPECT_EQ(m_Device->Draws()[0].ranges[0].vertexCount, 3120u * 21u);
}

TEST_F(HaloManagerTest, RegisteredAsACameraRenderableAtQueue3000)
{
    const RenderManager::Renderables& renderables = GetRenderManager().GetRenderables();
    // Looks the manager up by pointer and returns the queue it is filed under, or -1 when it is
    // absent. It captures by reference, so each call sees the current state of the list.
    auto registered = [&]() {
        for (const auto& entry : renderables)
            if (entry.second == m_Halos)
                return entry.first;
        return -1;
    };
    EXPECT_EQ(registered(), -1);
    // Creating the object alone does not register it; waking it does, and the clean-up has to take
    // it out again before the object is destroyed.
    m_Halos->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(registered(), 3000);
    m_Halos->MainThreadCleanup();
    EXPECT_EQ(registered(), -1);
}
}
