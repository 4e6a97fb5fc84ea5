// Sprites, sprite renderers and the sprite data figures through the script API, over engine textures and sprites
// made in the tests.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "KorvaEngine/Sprite.h"
#include "ObjectModelTestSupport.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Scripting/Scripting.h"
#include "fakes/RecordingGfxDevice.h"

namespace KE = KorvaEngine;

namespace
{
// Drives sprites and sprite renderers from the script side and checks what reaches the engine
// objects behind them. The fixture's helpers make engine textures and sprites, Wrapper turns an
// engine object into its script reference, and Native goes the other way where a check needs
// engine state. Objects given to Keep are destroyed in TearDown while the recording device is
// still installed. Some tests write the sprite's render data directly to get a packing state, and
// others destroy an engine object under a live wrapper to see what the script calls do then.
const char kNotRectanglePacked[] = "Sprite is not rectangle-packed. TextureRect is invalid.";

class SpriteApiTest : public ObjectScriptTest
{
protected:
    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        m_Device = std::make_unique<RecordingGfxDevice>();
        // Only the raw pointer is handed over, so m_Device stays the owner and has to live as long
        // as the device is installed.
        SetGfxDevice(m_Device.get());
    }
    void TearDown() override
    {
        // Newest first, so a sprite goes before the texture it was made from. An ID that no longer
        // resolves belongs to an object the test destroyed itself and is skipped.
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                DestroySingleObject(object);
        ObjectScriptTest::TearDown();
        // The device is uninstalled before its owner is reset; the other order would leave the
        // engine with a dangling pointer.
        SetGfxDevice(nullptr);
        m_Device.reset();
    }

    // Registers an object for destruction in TearDown and hands it back, so a creation can be
    // wrapped in place. It needs a non-null object.
    template<class T>
    T* Keep(T* object)
    {
        m_Objects.push_back(object->GetInstanceID());
        return object;
    }
    ::Texture2D* EngineTexture()
    {
        ::Texture2D* texture = Keep(CreateObjectFromCode<::Texture2D>());
        // EXPECT instead of ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The side of 64 is the divisor in the UV figures below.
        EXPECT_TRUE(texture->InitTexture(64, 64, kTexFormatRGBA32, 0, 1));
        return texture;
    }
    ::Sprite* EngineSprite(::Texture2D* texture, const Rectf& rect, const Vector4f& border = Vector4f())
    {
        ::Sprite* sprite = Keep(CreateObjectFromCode<::Sprite>());
        // A centred pivot, 100 pixels per unit and a full-rectangle mesh, where the script's
        // Create gives a tight one.
        sprite->Initialize(texture, rect, Vector2f(0.5f, 0.5f), 100.0f, 0, kSpriteMeshTypeFullRect, border);
        return sprite;
    }
    // The cast is unchecked: the caller has to name the script class that belongs to the engine
    // object.
    template<class TScript>
    static KE::Ref<TScript> Wrapper(Object* object)
    {
        return KE::Ref<TScript>(reinterpret_cast<TScript*>(Scripting::ScriptingWrapperFor(object)));
    }
    // The engine sprite behind a script sprite.
    static ::Sprite* Native(KE::Sprite* sprite)
    {
        // The cached pointer is read as an Object first and then cast down, so the compiler
        // applies any offset between the base and the derived class.
        return static_cast<::Sprite*>(reinterpret_cast<Object*>(sprite->m_CachedPtr));
    }
    ::SpriteRenderer& EngineRenderer()
    {
        // The closing nullptr ends the variable list of component names.
        Korva::GameObject& holder = CreateGameObject("Skin", "Transform", "SpriteRenderer", nullptr);
        return *holder.QueryComponent<::SpriteRenderer>();
    }

    std::unique_ptr<RecordingGfxDevice> m_Device;
    // Instance IDs, not pointers, so an object destroyed early can be recognised.
    std::vector<int> m_Objects;
};

TEST_F(SpriteApiTest, CreateMakesATightSpriteOfTheTextureAndARendererDrawsItTinted)
{
    ::Texture2D* texture = EngineTexture();
    KE::Ref<KE::Texture2D> scriptTexture = Wrapper<KE::Texture2D>(texture);
    // Extrusion, mesh type and border are left out, so the checks below pin down their defaults:
    // 0, tight and no border.
    KE::Ref<KE::Sprite> sprite =
        KE::Sprite::Create(scriptTexture.Get(), KE::Rect(0, 0, 64, 64), KE::Vector2(0.5f, 0.5f), 100.0f);
    ASSERT_FALSE(sprite.IsNull());
    ::Sprite* native = Native(sprite.Get());
    ASSERT_NE(native, nullptr);
    // This sprite was made by Create and not by EngineSprite, so it has to be registered by hand.
    Keep(native);

    const KE::Rect rect = sprite->rect();
    EXPECT_EQ(std::vector<float>({rect.m_XMin, rect.m_YMin, rect.m_Width, rect.m_Height}),
              std::vector<float>({0, 0, 64, 64}));
    EXPECT_EQ(sprite->pixelsPerUnit(), 100.0f);
    const KE::Vector4 border = sprite->border();
    EXPECT_EQ(std::vector<float>({border.x, border.y, border.z, border.w}), std::vector<float>(4, 0.0f));
    EXPECT_EQ(sprite->texture().Get(), scriptTexture.Get()) << "the same wrapper";
    EXPECT_EQ(native->GetRenderDataForPlayMode().settingsRaw & kSpriteMeshTypeBit, kSpriteMeshTypeBit);
    EXPECT_EQ(native->GetExtrude(), 0u);

    // The game's skin road: the sprite on a renderer, tinted; the colour is kept unclamped.
    ::SpriteRenderer& renderer = EngineRenderer();
    KE::Ref<KE::SpriteRenderer> scriptRenderer = Wrapper<KE::SpriteRenderer>(&renderer);
    scriptRenderer->set_sprite(sprite.Get());
    EXPECT_EQ(static_cast<::Sprite*>(renderer.GetSprite()), native);
    // Clears what creating the renderer and setting the sprite left dirty, so the bounds check
    // below sees the effect of set_color alone.
    renderer.ClearTransformDirty();
    // 2 lies outside 0..1, so a clamp on the way in or out would show up as 1.
    scriptRenderer->set_color(KE::Color(2, 2, 2, 2));
    EXPECT_EQ(renderer.GetColor(), ColorRGBAf(2, 2, 2, 2));
    EXPECT_FALSE(renderer.IsBoundsDirty()) << "nothing else notified";
    const KE::Color read = scriptRenderer->color();
    EXPECT_EQ(std::vector<float>({read.r, read.g, read.b, read.a}), std::vector<float>(4, 2.0f));
    scriptRenderer->set_sprite(nullptr);
    EXPECT_EQ(renderer.GetSprite().GetInstanceID(), 0);
}

TEST_F(SpriteApiTest, CreateWithoutALiveTextureGivesNull)
{
    EXPECT_TRUE(KE::Sprite::Create(nullptr, KE::Rect(0, 0, 8, 8), KE::Vector2(0.5f, 0.5f), 100.0f).IsNull());
    ::Texture2D* texture = EngineTexture();
    // The wrapper is taken while the texture lives, which gives a non-null script object with
    // nothing behind it after the destruction.
    KE::Ref<KE::Texture2D> scriptTexture = Wrapper<KE::Texture2D>(texture);
    DestroySingleObject(texture);
    EXPECT_TRUE(KE::Sprite::Create(scriptTexture.Get(), KE::Rect(0, 0, 8, 8), KE::Vector2(0.5f, 0.5f), 100.0f).IsNull());
}

TEST_F(SpriteApiTest, TextureRectRaisesOnlyForTightPacking)
{
    ::Sprite* native = EngineSprite(EngineTexture(), Rectf(4, 8, 16, 32));
    KE::Ref<KE::Sprite> sprite = Wrapper<KE::Sprite>(native);
    // Bit 0: packed into an atlas; bit 1: rectangle packing.
    const struct
    {
        uint32_t settings;
        // Raises when bit 0 is set and bit 1 is clear: 1 raises, 3 does not because the packing is
        // rectangular, and 2 does not because nothing is packed. The last case shows that the mesh
        // type bit has no say.
        bool raises;
    } cases[] = {{0u, false}, {1u, true}, {2u, false}, {3u, false}, {1u | kSpriteMeshTypeBit, true}};
    for (const auto& c : cases)
    {
        // Replaces the whole word, including the bits Initialize set, so no case inherits from the
        // one before.
        native->GetRenderDataForPlayMode().settingsRaw = c.settings;
        if (c.raises)
        {
            ExpectRaises([&] { sprite->textureRect(); }, "KorvaEngine.KorvaException", kNotRectanglePacked);
            continue;
        }
        const KE::Rect rect = sprite->textureRect();
        EXPECT_EQ(std::vector<float>({rect.m_XMin, rect.m_YMin, rect.m_Width, rect.m_Height}),
                  std::vector<float>({4, 8, 16, 32}))
            << c.settings;
    }
}

TEST_F(SpriteApiTest, DataUtilityFigures)
{
    ::Sprite* bordered = EngineSprite(EngineTexture(), Rectf(0, 0, 32, 32), Vector4f(4, 5, 6, 7));
    // The borders of opposite sides added up: 4 + 6 wide and 5 + 7 high.
    const KE::Vector2 minSize = KE::Sprites::DataUtility::GetMinSize(Wrapper<KE::Sprite>(bordered).Get());
    EXPECT_EQ(minSize.x, 10.0f);
    EXPECT_EQ(minSize.y, 12.0f);
    const KE::Vector4 none = KE::Sprites::DataUtility::GetPadding(Wrapper<KE::Sprite>(bordered).Get());
    EXPECT_EQ(std::vector<float>({none.x, none.y, none.z, none.w}), std::vector<float>(4, 0.0f));

    // Packing cut 2 and 3 pixels off the left and bottom and left a 20 x 24 rectangle of the 32 x 32.
    ::Sprite* packed = EngineSprite(EngineTexture(), Rectf(0, 0, 32, 32));
    // A reference, so the edits below change the sprite itself.
    SpriteRenderData& rd = packed->GetRenderDataForPlayMode();
    rd.textureRect = Rectf(10, 11, 20, 24);
    rd.textureRectOffset = Vector2f(2, 3);
    const KE::Vector4 padding = KE::Sprites::DataUtility::GetPadding(Wrapper<KE::Sprite>(packed).Get());
    // Left and bottom are the offset; right is 32 - (2 + 20) = 10 and top is 32 - (3 + 24) = 5.
    EXPECT_EQ(std::vector<float>({padding.x, padding.y, padding.z, padding.w}),
              std::vector<float>({2, 3, 32 - 22, 32 - 27}));
    const KE::Vector4 outer = KE::Sprites::DataUtility::GetOuterUV(Wrapper<KE::Sprite>(packed).Get());
    // The edges of the packed rectangle over the texture size: 10 and 10 + 20 across, 11 and 11 +
    // 24 up, each divided by 64.
    EXPECT_EQ(std::vector<float>({outer.x, outer.y, outer.z, outer.w}),
              std::vector<float>({10 / 64.0f, 11 / 64.0f, 30 / 64.0f, 35 / 64.0f}));

    // Without a texture both UV rectangles are the whole unit square.
    KE::Ref<KE::Sprite> bare = Wrapper<KE::Sprite>(EngineSprite(nullptr, Rectf(0, 0, 16, 16), Vector4f(1, 1, 1, 1)));
    // The border of 1 would pull the inner rectangle in if there were a texture to divide by.
    for (const KE::Vector4& uv :
         {KE::Sprites::DataUtility::GetInnerUV(bare.Get()), KE::Sprites::DataUtility::GetOuterUV(bare.Get())})
        EXPECT_EQ(std::vector<float>({uv.x, uv.y, uv.z, uv.w}), std::vector<float>({0, 0, 1, 1}));
}

TEST_F(SpriteApiTest, DestroyedSpritesAndRenderersRaiseAnEmptyNullReference)
{
    ::Sprite* native = EngineSprite(EngineTexture(), Rectf(0, 0, 16, 16));
    KE::Ref<KE::Sprite> sprite = Wrapper<KE::Sprite>(native);
    ::SpriteRenderer& renderer = EngineRenderer();
    KE::Ref<KE::SpriteRenderer> scriptRenderer = Wrapper<KE::SpriteRenderer>(&renderer);
    DestroySingleObject(native);
    // The renderer is destroyed along with the game object that holds it.
    DestroyObjectHighLevel(renderer.GetGameObjectPtr());

    // The list mixes members called on the dead wrapper with static functions that receive it as
    // an argument. Setting a null sprite raises as well, so the renderer is checked whatever the
    // argument is.
    const std::function<void()> calls[] = {
        [&] { sprite->rect(); },
        [&] { sprite->pixelsPerUnit(); },
        [&] { sprite->texture(); },
        [&] { sprite->textureRect(); },
        [&] { sprite->border(); },
        [&] { KE::Sprites::DataUtility::GetInnerUV(sprite.Get()); },
        [&] { KE::Sprites::DataUtility::GetOuterUV(sprite.Get()); },
        [&] { KE::Sprites::DataUtility::GetPadding(sprite.Get()); },
        [&] { KE::Sprites::DataUtility::GetMinSize(sprite.Get()); },
        [&] { scriptRenderer->set_sprite(nullptr); },
        [&] { scriptRenderer->color(); },
        [&] { scriptRenderer->set_color(KE::Color(1, 1, 1, 1)); },
    };
    for (const auto& call : calls)
        ExpectRaises(call, "System.NullReferenceException", "");
}
}
