// Text meshes through the script API: the text and colour setters reach the component, with the colour narrowed to
// 8 bits per channel.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "KorvaEngine/TextMesh.h"
#include "ObjectModelTestSupport.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/TextRendering/TextMesh.h"

namespace KE = KorvaEngine;
using KorvaEngine::Ref;

namespace
{
class TextMeshApiTest : public ObjectScriptTest
{
protected:
    Ref<KE::TextMesh> NewTextMesh(const char* name = "Score")
    {
        Ref<KE::GameObject> gameObject = KE::GameObject::New(name);
        return gameObject->AddComponent<KE::TextMesh>();
    }

    static TextRenderingPrivate::TextMesh& Native(const Ref<KE::TextMesh>& wrapper)
    {
        return *static_cast<TextRenderingPrivate::TextMesh*>(Object::IDToPointer(wrapper.Get()->GetInstanceID()));
    }
};
}

TEST_F(TextMeshApiTest, TextReadsBackAndNullIsEmpty)
{
    Ref<KE::TextMesh> textMesh = NewTextMesh();
    ASSERT_TRUE(textMesh);
    TextRenderingPrivate::TextMesh& native = Native(textMesh);
    // Adding the text mesh brought its mesh renderer, which shows the text mesh's own mesh.
    auto* renderer = static_cast<MeshRenderer*>(
        native.GetGameObject().QueryComponentExactTypeImplementation(ClassID(MeshRenderer)));
    ASSERT_NE(nullptr, renderer);
    EXPECT_EQ(native.GetMesh(), renderer->GetSharedMesh().Resolve());

    EXPECT_EQ("", Utf8(textMesh->text()));
    textMesh->set_text("Best: 1234 \xC3\xA9");
    EXPECT_EQ("Best: 1234 \xC3\xA9", Utf8(textMesh->text()));
    EXPECT_EQ("Best: 1234 \xC3\xA9", native.GetText());
    textMesh->set_text(static_cast<BrannocString*>(nullptr));
    EXPECT_EQ("", Utf8(textMesh->text()));
    EXPECT_EQ("", native.GetText());
}

TEST_F(TextMeshApiTest, ColourIsNarrowedToBytes)
{
    Ref<KE::TextMesh> textMesh = NewTextMesh();
    struct Case
    {
        KE::Color color;
        ColorRGBA32 stored;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {KE::Color(2.0f, -1.0f, 0.5f, 1.0f), ColorRGBA32(255, 0, 128, 255)},
        {KE::Color(0.25f, 1.0f, 0.0f, 0.999f), ColorRGBA32(64, 255, 0, 255)},
        {KE::Color(0.001f, 0.002f, 1.0001f, -0.0f), ColorRGBA32(0, 1, 255, 0)},
        {KE::Color(nan, 0.5f, 0.5f, 0.5f), ColorRGBA32(0, 128, 128, 128)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.color.r << ", " << c.color.g << ", " << c.color.b << ", " << c.color.a);
        textMesh->set_color(c.color);
        EXPECT_EQ(c.stored.AsUInt32(), Native(textMesh).GetColor().AsUInt32());
    }
}

TEST_F(TextMeshApiTest, ADestroyedTextMeshRaisesTheEmptyNullReference)
{
    Ref<KE::TextMesh> textMesh = NewTextMesh("Gone");
    KE::Object::DestroyImmediate(textMesh.Get());
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"text", [&] { textMesh->text(); }},
        {"set_text", [&] { textMesh->set_text("1"); }},
        {"set_color", [&] { textMesh->set_color(KE::Color(1.0f, 0.0f, 0.0f, 1.0f)); }},
    };
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.first);
        ExpectRaises(call.second, "System.NullReferenceException", "");
    }
}
