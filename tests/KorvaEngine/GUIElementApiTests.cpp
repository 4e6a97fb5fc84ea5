// Screen text, screen images and the GUI layer's hit test through the script API, over the engine's elements.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KorvaEngine/GUIElement.h"
#include "ObjectModelTestSupport.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/GUIElement.h"
#include "Runtime/Camera/GUITexture.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/TextRendering/GUIText.h"
#include "fakes/RecordingGfxDevice.h"

namespace KE = KorvaEngine;
using KorvaEngine::Ref;

namespace
{
// Gives each test a recording graphics device and helpers that cross between a script wrapper and
// its engine object. Native goes from wrapper to engine object through the instance ID, and
// Wrapper goes the other way. Engine objects that a test makes itself go through Keep, so that
// TearDown can destroy the ones still alive.
class GUIElementApiTest : public ObjectScriptTest
{
protected:
    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        m_Device = std::make_unique<RecordingGfxDevice>();
        // The global takes a plain pointer while the fixture keeps ownership, so the device has to
        // outlive every use of it.
        SetGfxDevice(m_Device.get());
    }
    void TearDown() override
    {
        ObjectScriptTest::TearDown();
        // Newest first, and while the recording device is still set. An ID whose object the test
        // has already destroyed resolves to null and is skipped.
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                DestroySingleObject(object);
        // The global is cleared before the device is freed, so that it never points to a dead one.
        SetGfxDevice(nullptr);
        m_Device.reset();
    }

    // Puts the component on a new game object of its own, so two elements made this way never
    // share a transform.
    template<class TScript>
    Ref<TScript> NewComponent(const char* name)
    {
        Ref<KE::GameObject> gameObject = KE::GameObject::New(name);
        return gameObject->AddComponent<TScript>();
    }
    template<class TEngine, class TScript>
    static TEngine& Native(const Ref<TScript>& wrapper)
    {
        // The looked-up pointer is dereferenced unchecked, so the wrapper's engine object must
        // still be alive.
        return *static_cast<TEngine*>(Object::IDToPointer(wrapper.Get()->GetInstanceID()));
    }
    template<class TScript>
    static Ref<TScript> Wrapper(Object* object)
    {
        return Ref<TScript>(reinterpret_cast<TScript*>(Scripting::ScriptingWrapperFor(object)));
    }
    // An engine object that the test destroys at its end (if still alive).
    template<class T>
    T* Keep(T* object)
    {
        // The ID is stored rather than the pointer, which would dangle if the test destroyed the
        // object itself.
        m_Objects.push_back(object->GetInstanceID());
        return object;
    }
    ::Texture2D* EngineTexture()
    {
        ::Texture2D* texture = Keep(CreateObjectFromCode<::Texture2D>());
        EXPECT_TRUE(texture->InitTexture(8, 8, kTexFormatRGBA32, 0, 1));
        return texture;
    }

    std::unique_ptr<RecordingGfxDevice> m_Device;
    std::vector<int> m_Objects;
};

std::vector<float> Channels(const KE::Color& c)
{
    // As a vector, all four channels are compared in one expectation, in the order r, g, b, a.
    return {c.r, c.g, c.b, c.a};
}
}

TEST_F(GUIElementApiTest, GUITextureKeepsColourAndTexture)
{
    Ref<KE::GUITexture> image = NewComponent<KE::GUITexture>("Badge");
    ASSERT_TRUE(image);
    // Writes go through the script wrapper and are read back on this engine object, then through
    // the wrapper again, so both directions are covered.
    GUITexture& native = Native<GUITexture>(image);

    // Stored as given, without clamping.
    image->set_color(KE::Color(2.0f, -1.0f, 0.25f, 1.0f));
    EXPECT_EQ(native.GetColor(), ColorRGBAf(2.0f, -1.0f, 0.25f, 1.0f));
    EXPECT_EQ(Channels(image->color()), std::vector<float>({2.0f, -1.0f, 0.25f, 1.0f}));

    EXPECT_TRUE(image->texture().IsNull());
    ::Texture2D* texture = EngineTexture();
    Ref<KE::Texture> scriptTexture = Wrapper<KE::Texture>(texture);
    image->set_texture(scriptTexture.Get());
    EXPECT_EQ(native.GetTexture(), texture);
    EXPECT_EQ(image->texture().Get(), scriptTexture.Get()) << "the same wrapper";
    image->set_texture(nullptr);
    EXPECT_EQ(native.GetTexture(), nullptr);
    EXPECT_TRUE(image->texture().IsNull());

    // A texture destroyed while set reads as none.
    image->set_texture(scriptTexture.Get());
    // The texture's ID stays in the fixture's list; TearDown finds no object for it and moves on.
    DestroySingleObject(texture);
    EXPECT_TRUE(image->texture().IsNull());
}

// The camera covers a 1000 x 800 window; the images are placed in its viewport, the front one at the greater depth.
TEST_F(GUIElementApiTest, GUILayerHitTestFindsTheFrontElementUnderThePoint)
{
    GUILayer::InitializeClass();
    // The render manager is shared beyond this test, so its window is put back at the end.
    const Rectf savedWindow = GetRenderManager().GetWindowRect();
    GetRenderManager().SetWindowRect(Rectf(0, 0, 1000, 800));
    Korva::GameObject& cameraObject =
        CreateGameObjectWithHideFlags("Main Camera", false, 0, "Transform", "Camera", "GUILayer", nullptr);
    cameraObject.Activate();
    GUILayer& native = *cameraObject.QueryComponent<GUILayer>();
    Ref<KE::GUILayer> layer = Wrapper<KE::GUILayer>(&native);
    ASSERT_TRUE(layer);
    Ref<KE::GUITexture> back = NewComponent<KE::GUITexture>("Back");
    Ref<KE::GUITexture> front = NewComponent<KE::GUITexture>("Front");
    // Position is the image's centre and scale its size, both as fractions of the viewport. For
    // the back image x runs from 0.375 - 0.125 = 0.25 to 0.5, which is pixels 250 to 500 of 1000;
    // y covers the same fractions of 800, pixels 200 to 400. The z of the position is the depth.
    const auto place = [](GUITexture& image, const Vector3f& position) {
        Transform& transform = *image.GetGameObject().QueryComponentTransform();
        transform.SetPosition(position);
        transform.SetLocalScale(Vector3f(0.25f, 0.25f, 1.0f));
    };
    // Pixels 250..500 x 200..400 at depth 1 and 375..625 x 300..500 at depth 2.
    place(Native<GUITexture>(back), Vector3f(0.375f, 0.375f, 1.0f));
    place(Native<GUITexture>(front), Vector3f(0.5f, 0.5f, 2.0f));
    // All the cases below are answered from this one pass over the layer.
    native.RenderGUILayer();

    struct Case
    {
        KE::Vector3 point;
        // Wrapper that the hit must return, or null where no image covers the point.
        KE::GUIElement* expected;
    };
    const Case cases[] = {
        {KE::Vector3(300, 250, 0), back.Get()},
        {KE::Vector3(250, 200, 0), back.Get()},      // left and bottom edges are inside
        {KE::Vector3(450, 350, 0), front.Get()},     // both: the deeper one is in front
        {KE::Vector3(450, 350, -500), front.Get()},  // z is ignored
        {KE::Vector3(624.5f, 499.5f, 3), front.Get()},
        {KE::Vector3(625, 350, 0), nullptr},         // right and top edges are outside
        {KE::Vector3(450, 500, 0), nullptr},
        {KE::Vector3(-1, 250, 0), nullptr},
        {KE::Vector3(900, 100, 0), nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.point.x << ", " << c.point.y << ", " << c.point.z);
        Ref<KE::GUIElement> hit = layer->HitTest(c.point);
        // Comparing pointers is enough, since an engine object keeps one wrapper: the hit must be
        // the very object that NewComponent returned.
        EXPECT_EQ(hit.Get(), c.expected);
        // The engine's answer is the same element.
        GUIElement* engineHit = native.HitTest(Vector2f(c.point.x, c.point.y));
        // The engine's element is turned into its wrapper first, so that both sides are script
        // objects; a miss stays null on both.
        EXPECT_EQ(engineHit != nullptr ? Scripting::ScriptingWrapperFor(engineHit) : nullptr,
                  reinterpret_cast<ScriptingObject*>(c.expected));
    }
    // The hit comes back as the element's own wrapper, typed as its kind of element.
    Ref<KE::GUIElement> hit = layer->HitTest(KE::Vector3(300, 250, 0));
    ASSERT_FALSE(hit.IsNull());
    // HitTest is declared to return the base GUIElement, so the runtime class is what tells that
    // the wrapper was made for a GUITexture.
    EXPECT_EQ(brannoc_object_get_class(reinterpret_cast<BrannocObject*>(hit.Get())), KE::GUITexture::s_Class);

    // An element that is gone is skipped: the one behind it is hit.
    KE::Object::DestroyImmediate(front.Get());
    EXPECT_EQ(layer->HitTest(KE::Vector3(450, 350, 0)).Get(), back.Get());
    KE::Object::DestroyImmediate(back.Get());
    // With both images gone, a fresh pass leaves nothing to hit at a point that found the back
    // image before.
    native.RenderGUILayer();
    EXPECT_TRUE(layer->HitTest(KE::Vector3(300, 250, 0)).IsNull());
    // The camera object was never handed to Keep, so the test destroys it here.
    DestroyObjectHighLevel(&cameraObject);
    GetRenderManager().SetWindowRect(savedWindow);
}

TEST_F(GUIElementApiTest, GUITextTextAndItsInstantiatedMaterial)
{
    Ref<KE::GUIText> label = NewComponent<KE::GUIText>("Label");
    ASSERT_TRUE(label);
    TextRenderingPrivate::GUIText& native = Native<TextRenderingPrivate::GUIText>(label);
    // The last two bytes are one accented letter in UTF-8. They must come through the script
    // string and back into the engine's text unchanged.
    label->set_text("Best: 12 \xC3\xA9");
    EXPECT_EQ(native.GetText(), "Best: 12 \xC3\xA9");
    // A null script string is stored as empty text. The cast gives the null its string type.
    label->set_text(static_cast<BrannocString*>(nullptr));
    EXPECT_EQ(native.GetText(), "");

    // The element does not own the material set on it, so the fixture has to destroy it.
    Korva::Material* own = Keep(CreateObjectFromCode<Korva::Material>());
    own->SetName("Glow");
    native.SetMaterial(own);
    // This read has a side effect: it copies the material set above and puts the copy on the
    // element.
    Ref<KE::Material> first = label->material();
    ASSERT_TRUE(first);
    Korva::Material* instance = static_cast<Korva::Material*>(Object::IDToPointer(first->GetInstanceID()));
    // The copy came from the getter, but it is an engine object like the others and needs the same
    // clean-up.
    Keep(instance);
    EXPECT_NE(instance, own) << "the element's own copy";
    EXPECT_STREQ(instance->GetName(), "Glow (Instance)");
    EXPECT_EQ(native.GetMaterial(), instance) << "kept on the element by the first read";
    Ref<KE::Material> second = label->material();
    // A second copy would show here as a different wrapper, and below as a different material on
    // the element.
    EXPECT_EQ(second.Get(), first.Get()) << "the second read finds the instance already set";
    EXPECT_EQ(native.GetMaterial(), instance);
}

// Without a material of its own the element asks the built-in resources for "Font.mat" (class Material); the
// manager names it when it cannot be had, and the engine's default material stands in.
TEST_F(GUIElementApiTest, GUITextWithoutAMaterialAsksForTheBuiltinFontMaterial)
{
    Ref<KE::GUIText> label = NewComponent<KE::GUIText>("Label");
    TextRenderingPrivate::GUIText& native = Native<TextRenderingPrivate::GUIText>(label);
    // Paired with the clean-up below, so the built-in resources exist only while the material is
    // read.
    GetBuiltinResourceManager().InitializeResources();
    // Declared outside the block so that it can be checked after the recorder has gone; the block
    // limits the recording to the one read.
    Ref<KE::Material> material;
    {
        LogRecorder log;
        material = label->material();
        // Exactly one message: the failed lookup is reported once for the read, not repeated.
        EXPECT_EQ(1u, log.Count("The resource Font.mat could not be loaded from the resource file!"));
    }
    CleanupBuiltinResourceManager();
    // No shader exists here for a default material either: nothing is made and the element keeps none.
    EXPECT_TRUE(material.IsNull());
    EXPECT_EQ(nullptr, native.GetMaterial());
}

TEST_F(GUIElementApiTest, EveryMemberOfADestroyedElementRaisesTheEmptyNullReference)
{
    Ref<KE::GUIText> label = NewComponent<KE::GUIText>("Label");
    Ref<KE::GUITexture> image = NewComponent<KE::GUITexture>("Image");
    Ref<KE::GUILayer> layer = NewComponent<KE::GUILayer>("Camera");
    // Only the engine components go; the Refs still hold the script wrappers, and the calls below
    // are made on those. The list names its element type because the three pointers have different
    // types and none could be deduced.
    for (KE::Object* component : std::initializer_list<KE::Object*>{label.Get(), image.Get(), layer.Get()})
        KE::Object::DestroyImmediate(component);

    // Each call is wrapped in a function so that it runs inside ExpectRaises and not while the
    // table is being built.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"GUIText.text", [&] { label->set_text("1"); }},
        {"GUIText.material", [&] { label->material(); }},
        {"GUITexture.color get", [&] { image->color(); }},
        {"GUITexture.color set", [&] { image->set_color(KE::Color(1, 1, 1, 1)); }},
        {"GUITexture.texture get", [&] { image->texture(); }},
        {"GUITexture.texture set", [&] { image->set_texture(nullptr); }},
        {"GUILayer.HitTest", [&] { layer->HitTest(KE::Vector3(0, 0, 0)); }},
    };
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.first);
        // The empty string is the expected message: these members raise the exception with no
        // text.
        ExpectRaises(call.second, "System.NullReferenceException", "");
    }
}
