/*
 * Checks how a sprite renderer turns its sprite into geometry, bounds, shader properties and
 * batched draws, and how its sprite reference can be animated. The fixture puts a recording device
 * with numbered fences in place of the base fixture's device, so a test can draw through
 * RenderMultiple and then read back the draws, the batch counts and the fence waits. Sprites are
 * built from small quads whose index counts and sizes are easy to work out by hand. Class-wide
 * state, set up by InitializeClass, is shared by the tests, so the test that rebuilds it must
 * leave it initialised.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/Animation/IAnimation.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "TextureKindsSupport.h"

namespace
{
// Hands out numbered CPU fences and records the waits.
class FencingDevice : public RecordingGfxDevice
{
public:
    // Numbering starts at 1 because the counter is raised before it is returned. GetNextCPUFence
    // gives the number that the next insert will return, without using it up.
    uint32_t InsertCPUFence() override { return ++m_Last; }
    uint32_t GetNextCPUFence() override { return m_Last + 1; }
    void WaitOnCPUFence(uint32_t fence) override { m_Waits.push_back(fence); }
    uint32_t m_Last = 0;
    std::vector<uint32_t> m_Waits;
};

// Records the bindings registered with it.
class RecordingAnimation : public IAnimation
{
public:
    void RegisterIAnimationBinding(ClassIDType classID, int customType, IAnimationBinding* binding) override
    {
        registered.push_back({classID, customType, binding});
    }
    bool PathHashesToIndices(Korva::Component&, const uint32_t*, unsigned long, uint16_t*) override { return false; }
    // Returns the same fence whichever component is asked about, which is enough here because no
    // test schedules skeleton work.
    JobFence& GetReadWriteGlobalSpaceSkeletonPoseFence(Korva::Component*) override { return fence; }
    JobFence fence;
    struct Registration
    {
        int classID, customType;
        IAnimationBinding* binding;
    };
    std::vector<Registration> registered;
};

class SpriteRendererTest : public TextureKindsTest
{
protected:
    // The class set-up interns the property names.
    static void SetUpTestSuite()
    {
        TextureKindsTest::SetUpTestSuite();
        SpriteRenderer::InitializeClass();
    }
    static void TearDownTestSuite() { SpriteRenderer::CleanupClass(); }
    void SetUp() override
    {
        TextureKindsTest::SetUp();
        // Made after the base set-up so that it replaces the device installed there, and made anew
        // for each test so that draws, waits and fence numbers start from nothing.
        m_Fencing = new FencingDevice();
        SetGfxDevice(m_Fencing);
        // Only the vertex channel is bound, which is the least a draw in these tests has to read.
        m_Channels.Bind(kShaderChannelVertex, kVertexCompVertex);
    }
    void TearDown() override
    {
        // The base tear-down runs while the fencing device is still current. That device is
        // deleted only after m_Device is back in place, so the current device never refers to a
        // deleted object.
        TextureKindsTest::TearDown();
        SetGfxDevice(m_Device);
        delete m_Fencing;
    }
    Texture2D* MakeTexture()
    {
        Texture2D* texture = Make<Texture2D>("Atlas");
        EXPECT_TRUE(texture->InitTexture(64, 64, kTexFormatRGBA32, 0, 1));
        return texture;
    }
    // Size is in pixels at 100 pixels per unit, so 16 gives a quad 0.16 units wide and 100 gives
    // one unit. The texture may be null: the mesh is still built with four vertices and six
    // indices.
    Sprite* QuadSprite(Texture2D* texture, float size = 16.0f)
    {
        Sprite* sprite = Make<Sprite>("Quad");
        sprite->Initialize(texture, Rectf(0, 0, size, size), Vector2f(0.5f, 0.5f), 100.0f, 0,
                           kSpriteMeshTypeFullRect, Vector4f());
        return sprite;
    }
    // Passing null gives a renderer without a sprite, which the batching test uses for an instance
    // that has nothing to draw.
    SpriteRenderer* RendererWith(Sprite* sprite)
    {
        SpriteRenderer* renderer = Make<SpriteRenderer>("Renderer");
        renderer->SetSprite(PPtr<Sprite>(sprite));
        return renderer;
    }
    const GfxDeviceStats::DrawStats& Stats() const { return m_Fencing->GetFrameStats().GetDrawStats(); }

    FencingDevice* m_Fencing = nullptr;
    ChannelAssigns m_Channels;
};

TEST_F(SpriteRendererTest, NewRendererIsWhiteAndBatches)
{
    SpriteRenderer* renderer = Make<SpriteRenderer>();
    EXPECT_EQ(renderer->GetColor(), ColorRGBAf(1, 1, 1, 1));
    EXPECT_EQ(renderer->GetRendererType(), kRendererSprite);
    EXPECT_TRUE(renderer->AllowsBatching());
    // Starting from 9 proves that the call writes zeros to both outputs even though it returns
    // false.
    uint32_t indices = 9, vertices = 9;
    EXPECT_FALSE(renderer->GetGeometrySize(indices, vertices));
    EXPECT_EQ(indices + vertices, 0u);
}

TEST_F(SpriteRendererTest, TintIsClampedAndPackedPerChannel)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        ColorRGBAf color;
        // Red sits in the lowest byte and alpha in the highest. In the second case red 2 clamps to
        // 0xFF, green -1 and the NaN blue become 0, and alpha 0.5 rounds from 127.5 up to 0x80,
        // giving 0x800000FF.
        uint32_t packed;
    } cases[] = {
        {ColorRGBAf(1, 1, 1, 1), 0xFFFFFFFFu},
        {ColorRGBAf(2, -1, nan, 0.5f), 0x80000000u | 0xFFu},
        {ColorRGBAf(0, 0.5f, 0, 0), 0x00008000u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpriteRenderer::ConvertTint(c.color), c.packed) << std::hex << c.packed;
}

TEST_F(SpriteRendererTest, ChannelMaskKeepsNormalAndTangentOnlyWhenRead)
{
    ChannelAssigns all;
    for (int channel : {kShaderChannelVertex, kShaderChannelNormal, kShaderChannelColor, kShaderChannelTexCoord0,
                        kShaderChannelTexCoord1, kShaderChannelTangent})
        all.Bind((ShaderChannel)channel, kVertexCompVertex);
    // Six channels are bound but only five bits come back, so being bound is not enough to enter
    // the mask. The two results differ by 0x82, the normal and tangent bits; the other three bits,
    // 0x0D, are present even when nothing is bound.
    EXPECT_EQ(SpriteRenderer::CalculateSpriteChannelMask(all), 0x8Fu);
    EXPECT_EQ(SpriteRenderer::CalculateSpriteChannelMask(ChannelAssigns()), 0x0Du);
}

TEST_F(SpriteRendererTest, GeometryNeedsBothVerticesAndIndices)
{
    Sprite* sprite = QuadSprite(nullptr);
    SpriteRenderer* renderer = RendererWith(sprite);
    uint32_t indices, vertices;
    ASSERT_TRUE(renderer->GetGeometrySize(indices, vertices));
    EXPECT_EQ(indices, 6u);
    EXPECT_EQ(vertices, 4u);
    // Empties only the index list and leaves the four vertices, so the failure below comes from
    // the missing indices alone.
    sprite->GetRenderDataForPlayMode().indices.clear();
    EXPECT_FALSE(renderer->GetGeometrySize(indices, vertices));
    // Left unset on purpose: the null check below holds only if the failing call itself clears the
    // vertex pointer.
    const SpriteVertex* v;
    const uint16_t* i;
    EXPECT_FALSE(renderer->GetGeometry(v, i));
    EXPECT_EQ(v, nullptr);

    // Nothing to draw: no batch at all.
    BatchInstanceData instance;
    instance.renderer = renderer;
    RenderMultipleMeshData data;
    data.instances = &instance;
    data.count = 1;
    renderer->RenderMultiple(data, m_Channels);
    EXPECT_EQ(Stats().dynamicBatches, 0);
}

TEST_F(SpriteRendererTest, BoundsFollowTheSprite)
{
    SpriteRenderer* renderer = Make<SpriteRenderer>();
    renderer->UpdateLocalAABB();
    // Without a sprite the local box collapses to zero extent and keeps no leftover size.
    EXPECT_EQ(renderer->GetTransformInfo().localAABB.GetExtent(), Vector3f(0, 0, 0));
    renderer->SetSprite(PPtr<Sprite>(QuadSprite(nullptr, 100.0f)));
    // Assigning a sprite only marks the bounds as dirty. The local box is worked out by the
    // UpdateLocalAABB call that follows.
    EXPECT_TRUE(renderer->IsBoundsDirty());
    renderer->UpdateLocalAABB();
    // 100 pixels at 100 pixels per unit is one unit, so the half size is 0.5. The depth of 0.1
    // does not come from the rectangle, as a flat quad has none.
    EXPECT_FLOAT_EQ(renderer->GetTransformInfo().localAABB.GetExtent().x, 0.5f);
    EXPECT_FLOAT_EQ(renderer->GetTransformInfo().localAABB.GetExtent().z, 0.1f);
}

TEST_F(SpriteRendererTest, SettingASpriteFillsThePropertyBlock)
{
    Vireshold::FastPropertyName texelSizeName;
    texelSizeName.Init("_MainTex_TexelSize");
    // Width and height differ so that a swap of the two in the property block would show up.
    Texture2D* texture = Make<Texture2D>("Wide");
    ASSERT_TRUE(texture->InitTexture(64, 32, kTexFormatRGBA32, 0, 1));

    SpriteRenderer* renderer = Make<SpriteRenderer>();
    // The property block does not exist until a sprite is first assigned, so callers have to allow
    // for null.
    EXPECT_EQ(renderer->GetCustomProperties(), nullptr);
    renderer->SetSprite(PPtr<Sprite>(QuadSprite(texture)));
    ASSERT_NE(renderer->GetCustomProperties(), nullptr);
    const float* texel = renderer->GetCustomProperties()->FindVector(texelSizeName);
    ASSERT_NE(texel, nullptr);
    EXPECT_EQ(texel[0], texture->GetTexelSizeX());
    EXPECT_EQ(texel[1], texture->GetTexelSizeY());
    // The vector holds the texel width and height first, then the texture size in pixels.
    EXPECT_EQ(texel[2], 64.0f);
    EXPECT_EQ(texel[3], 32.0f);
    // Kept so that the end of the test can show the hash following the values: if it stayed the
    // same, two renderers with different textures could look alike when compared by hash.
    const uint32_t hash = renderer->GetCustomProperties()->GetHash();

    // A sprite without a texture replaces the values with zeros.
    renderer->SetSprite(PPtr<Sprite>(QuadSprite(nullptr)));
    // Looked up again instead of reusing the earlier pointer, since setting a sprite rewrites the
    // block.
    texel = renderer->GetCustomProperties()->FindVector(texelSizeName);
    ASSERT_NE(texel, nullptr);
    EXPECT_EQ(std::vector<float>(texel, texel + 4), std::vector<float>(4, 0.0f));
    EXPECT_NE(renderer->GetCustomProperties()->GetHash(), hash);
}

TEST_F(SpriteRendererTest, RunsSplitAt2048IndicesAndSpritesWaitOnTheirFence)
{
    Texture2D* texture = MakeTexture();
    Sprite* sprite = QuadSprite(texture);
    // A quad has 6 indices, so 341 of them make 2046 and one more would reach 2052, past the limit
    // of 2048. The 400 instances therefore split into runs of 341 and 59.
    std::vector<BatchInstanceData> instances(400);
    for (BatchInstanceData& instance : instances)
    {
        instance.renderer = RendererWith(sprite);
        instance.xform = Matrix4x4f::identity;
    }
    RenderMultipleMeshData data;
    data.instances = instances.data();
    data.count = (uint32_t)instances.size();
    // One renderer draws the whole list: the instances carry their own renderers, and the one
    // called merely starts the work.
    static_cast<SpriteRenderer*>(instances[0].renderer)->RenderMultiple(data, m_Channels);
    EXPECT_EQ(Stats().dynamicBatches, 2);
    EXPECT_EQ(Stats().dynamicBatchedObjects, 400);
    ASSERT_EQ(m_Fencing->Draws().size(), 2u);
    EXPECT_EQ(m_Fencing->Draws()[0].indices[0].size(), 341u * 6u);
    EXPECT_EQ(m_Fencing->Draws()[1].indices[0].size(), 59u * 6u);

    EXPECT_TRUE(sprite->IsInRenderUse());
    // Destroying a sprite that is still in render use has to wait for its fence first. One wait is
    // expected, on fence 2, although 400 instances shared the sprite.
    DestroySingleObject(sprite);
    EXPECT_EQ(m_Fencing->m_Waits, std::vector<uint32_t>{2u});
}

TEST_F(SpriteRendererTest, AnOversizedInstanceIsDrawnAloneAfterTheRunBeforeIt)
{
    Sprite* small = QuadSprite(nullptr);
    Sprite* big = QuadSprite(nullptr);
    // 2052 indices over the four quad vertices.
    SpriteRenderData& rd = big->GetRenderDataForPlayMode();
    // 342 copies of the quad's six indices pass the 2048 limit with a single sprite, so this
    // instance cannot share a run, and splitting it is not an option either.
    std::vector<uint16_t> many;
    for (int i = 0; i < 342; ++i)
        many.insert(many.end(), {0, 1, 2, 2, 1, 3});
    rd.indices.assign(many.data(), many.data() + many.size());

    std::vector<BatchInstanceData> instances(4);
    instances[0].renderer = RendererWith(small);
    instances[1].renderer = RendererWith(nullptr);  // no sprite: stays in the run, skipped
    instances[2].renderer = RendererWith(big);
    instances[3].renderer = RendererWith(small);
    RenderMultipleMeshData data;
    data.instances = instances.data();
    data.count = 4;
    SpriteRenderer* first = static_cast<SpriteRenderer*>(instances[0].renderer);
    first->RenderMultiple(data, m_Channels);
    // The first draw holds the small quad from the run before, the second holds the big sprite
    // whole, and the third starts a new run. Submission order is kept throughout.
    ASSERT_EQ(m_Fencing->Draws().size(), 3u);
    EXPECT_EQ(m_Fencing->Draws()[0].indices[0].size(), 6u);
    EXPECT_EQ(m_Fencing->Draws()[1].indices[0].size(), 2052u);
    EXPECT_EQ(m_Fencing->Draws()[2].indices[0].size(), 6u);
    // Three and not four, because the instance without a sprite adds no geometry and is not
    // counted.
    EXPECT_EQ(Stats().dynamicBatchedObjects, 3);
}

TEST_F(SpriteRendererTest, SpriteRenderersCastAndReceiveNoShadows)
{
    SpriteRenderer* renderer = Make<SpriteRenderer>();
    EXPECT_EQ(renderer->GetCastShadows(), 0);
    EXPECT_FALSE(renderer->GetReceiveShadows());
}

TEST_F(SpriteRendererTest, OnlyASpriteReferenceCurveBinds)
{
    SpriteRendererAnimationBinding binding;
    const struct
    {
        const char* attribute;
        bool pptr, binds;
    } cases[] = {{"m_Sprite", true, true}, {"m_Sprite", false, false}, {"m_Color", true, false},
                 {"m_Color.r", false, false}, {"", true, false}};
    for (const auto& c : cases)
    {
        KorvaEngine::Animation::GenericBinding generic;
        // A marker value: a rejected attribute must leave the binding untouched at 99, while an
        // accepted one sets it to 0.
        generic.attribute = 99;
        EXPECT_EQ(binding.GenerateBinding(c.attribute, c.pptr, generic), c.binds) << c.attribute << " " << c.pptr;
        EXPECT_EQ(generic.attribute, c.binds ? 0u : 99u);
    }

    Vireshold::FastPropertyName mainTex;
    mainTex.Init("_MainTex");
    Texture2D* first = MakeTexture();
    Texture2D* second = MakeTexture();
    Sprite* a = QuadSprite(first);
    Sprite* b = QuadSprite(second);
    SpriteRenderer* renderer = RendererWith(a);
    KorvaEngine::Animation::GenericBinding generic;
    KorvaEngine::Animation::BoundCurve curve;
    // The returned class tells the caller what kind of object the curve's references point to.
    EXPECT_EQ(binding.BindValue(*renderer, generic, curve), ClassID(Sprite));
    // The value calls below receive only the curve, so the renderer has to be reachable through
    // it.
    curve.targetObject = renderer;
    curve.customBinding = &binding;
    EXPECT_EQ(binding.GetPPtrValue(curve), a->GetInstanceID());

    // Swapping the sprite refreshes the texture the block hands to the shader.
    binding.SetPPtrValue(curve, b->GetInstanceID());
    EXPECT_EQ(static_cast<Sprite*>(renderer->GetSprite()), b);
    EXPECT_EQ(binding.GetPPtrValue(curve), b->GetInstanceID());
    const float* slot = renderer->GetCustomProperties()->FindFloat(mainTex);
    ASSERT_NE(slot, nullptr);
    // The block keeps the texture ID as raw bits in a float slot. Copying the bytes recovers it,
    // whereas converting the float to an integer would give a different number.
    TextureID id;
    std::memcpy(&id, slot, sizeof(id));
    EXPECT_EQ(id, second->GetUnscaledTextureID());
    EXPECT_NE(id, first->GetUnscaledTextureID());
    EXPECT_TRUE(renderer->IsBoundsDirty());

    // Float values have no meaning for a sprite reference: the write is ignored, the read gives 0,
    // and the sprite stays as it was.
    binding.SetFloatValue(curve, 5.0f);
    EXPECT_EQ(binding.GetFloatValue(curve), 0.0f);
    EXPECT_EQ(static_cast<Sprite*>(renderer->GetSprite()), b);
}

TEST_F(SpriteRendererTest, TheBindingIsRegisteredWhenTheAnimationModuleExists)
{
    RecordingAnimation animation;
    // The suite set-up has already initialised the class, so it is cleaned up first to let
    // InitializeClass run again with the module present.
    SpriteRenderer::CleanupClass();
    SetIAnimation(&animation);
    SpriteRenderer::InitializeClass();
    // The module lives on this test's stack, so the global pointer is cleared before the checks,
    // any of which may leave the function early.
    SetIAnimation(nullptr);
    ASSERT_EQ(animation.registered.size(), 1u);
    EXPECT_EQ(animation.registered[0].classID, ClassID(SpriteRenderer));
    EXPECT_EQ(animation.registered[0].customType, 23);
    ASSERT_NE(animation.registered[0].binding, nullptr);
    KorvaEngine::Animation::GenericBinding generic;
    EXPECT_TRUE(animation.registered[0].binding->GenerateBinding("m_Sprite", true, generic));

    // Without the module nothing is made.
    SpriteRenderer::CleanupClass();
    // Also leaves the class initialised for the tests that follow and for the suite's own
    // clean-up.
    SpriteRenderer::InitializeClass();
    EXPECT_EQ(animation.registered.size(), 1u);
}

TEST_F(SpriteRendererTest, TransformInfoIsNonUniformAndBoundsTakeEveryCorner)
{
    Korva::GameObject& gameObject = CreateGameObject("Sprite", "Transform", "SpriteRenderer", nullptr);
    // A failed ASSERT returns from the test at once. The destructor still runs then, so the game
    // object is destroyed on that path too.
    struct DestroyAtEnd
    {
        Korva::GameObject& gameObject;
        ~DestroyAtEnd() { DestroyObjectHighLevel(&gameObject); }
    } destroyAtEnd{gameObject};
    SpriteRenderer* renderer = gameObject.QueryComponent<SpriteRenderer>();
    ASSERT_NE(renderer, nullptr);
    renderer->SetSprite(PPtr<Sprite>(QuadSprite(nullptr, 100.0f)));
    Transform* transform = gameObject.QueryComponentTransform();

    const struct
    {
        Vector3f scale;
        float degrees;
    } cases[] = {{Vector3f(1, 1, 1), 0.0f}, {Vector3f(2, 2, 2), 30.0f}, {Vector3f(-1, 2, 1), 45.0f}};
    for (const auto& c : cases)
    {
        transform->SetLocalScale(c.scale);
        transform->SetLocalEulerAngles(Vector3f(0, 0, c.degrees));
        transform->SetPosition(Vector3f(3, 0, 0));
        renderer->UpdateTransformInfo();
        const RendererTransformInfo& info = renderer->GetTransformInfo();
        // Expected even for scale 1 without rotation: the renderer reports this type whatever the
        // transform holds.
        EXPECT_EQ(info.transformType, kNonUniformScaleTransform) << c.degrees;
        Matrix4x4f world;
        transform->CalculateTransformMatrix(world);
        AABB expected;
        // The reference box comes from transforming the local box by the full matrix. With scale 2
        // and 30 degrees, the half width is 1 * 0.866 + 1 * 0.5, about 1.366.
        TransformAABBSlow(info.localAABB, world, expected);
        EXPECT_EQ(info.worldAABB.GetCenter(), expected.GetCenter());
        EXPECT_EQ(info.worldAABB.GetExtent(), expected.GetExtent());
        // The pivot is in the middle of the sprite, so scaling, mirroring and turning leave the
        // centre at the transform's position.
        EXPECT_FLOAT_EQ(info.worldAABB.GetCenter().x, 3.0f);
    }
}
}  // namespace
