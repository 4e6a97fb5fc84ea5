// Text meshes through the script API: the text and colour setters reach the component, with the colour narrowed to
// 8 bits per channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "KorvaEngine/TextMesh.h"
#include "BuiltinResourcesFile.h"
#include "ObjectModelTestSupport.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "fakes/RecordingGfxDevice.h"

namespace KE = KorvaEngine;
using KorvaEngine::Ref;

namespace
{
// Drives a script-side text mesh wrapper and checks what arrives on the native component behind
// it. The base fixture creates a game object carrying the wrapper and resolves its instance ID to
// the native object, so a test can set a value on one side and read it on the other. The derived
// fixture adds a built-in resources file and a recording graphics device, which gives the mesh a
// font and lets a test observe regeneration through the generator's shared cache.
class TextMeshApiTest : public ObjectScriptTest
{
protected:
    Ref<KE::TextMesh> NewTextMesh(const char* name = "Score")
    {
        Ref<KE::GameObject> gameObject = KE::GameObject::New(name);
        return gameObject->AddComponent<KE::TextMesh>();
    }

    // The lookup result is dereferenced unchecked, so the wrapper must be non-null and its native
    // object still alive.
    static TextRenderingPrivate::TextMesh& Native(const Ref<KE::TextMesh>& wrapper)
    {
        return *static_cast<TextRenderingPrivate::TextMesh*>(Object::IDToPointer(wrapper.Get()->GetInstanceID()));
    }
};

// Text meshes over the built-in font of the data builder's built-in resources file.
class TextMeshBuiltinFontApiTest : public TextMeshApiTest
{
protected:
    void SetUp() override
    {
        TextMeshApiTest::SetUp();
        InitializeAsyncReadManager();
        // A failed write ends SetUp here, before the resource manager is pointed at the file.
        ASSERT_NO_FATAL_FAILURE(m_Resources.Write("korva_text_api"));
        // The font's atlas uploads when it loads.
        recordinggfx::Install();
        // Comes last because the file and the recording device must both be in place before the
        // font loads.
        GetBuiltinResourceManager().InitializeResources();
    }
    void TearDown() override
    {
        // The base fixture goes first, while the resources file and the recording device still
        // exist.
        TextMeshApiTest::TearDown();
        // What was read from the file goes with the test.
        m_Resources.Remove();
        recordinggfx::Uninstall();
    }

    BuiltinResourcesFile m_Resources;
};
}

// The game's score road: the same score set twice regenerates the mesh once; null shows nothing.
TEST_F(TextMeshBuiltinFontApiTest, TheSameScoreTwiceRegeneratesOnce)
{
    Ref<KE::TextMesh> textMesh = NewTextMesh();
    TextRenderingPrivate::TextMesh& native = Native(textMesh);
    ASSERT_NE(nullptr, native.GetFont());
    EXPECT_STREQ("Arial.ttf", native.GetFont()->GetName());

    // Emptying the shared cache first makes its later size count only what this set_text
    // generates.
    TextRenderingPrivate::TextMeshGenerator::Flush();
    textMesh->set_text("12");
    EXPECT_EQ(1u, TextRenderingPrivate::TextMeshGenerator::GetCache().size());
    // Four vertices per character and four more.
    EXPECT_EQ(12u, native.GetMesh()->GetVertexCount());
    // With the cache empty again, an entry after the second identical set_text could only come
    // from regeneration.
    TextRenderingPrivate::TextMeshGenerator::Flush();
    textMesh->set_text("12");
    EXPECT_TRUE(TextRenderingPrivate::TextMeshGenerator::GetCache().empty()) << "nothing regenerated";
    EXPECT_EQ(12u, native.GetMesh()->GetVertexCount());

    // The cast selects the managed string overload, since set_text takes string literals too.
    textMesh->set_text(static_cast<BrannocString*>(nullptr));
    EXPECT_EQ("", Utf8(textMesh->text()));
    // Triangles are counted instead of vertices: by the formula above, zero characters would still
    // leave four vertices.
    Mesh::TemporaryIndexContainer triangles;
    native.GetMesh()->AppendTriangles(triangles, 0);
    EXPECT_TRUE(triangles.empty()) << "regenerated for the empty text";
    textMesh->set_color(KE::Color(2.0f, -1.0f, 0.5f, 1.0f));
    EXPECT_EQ(ColorRGBA32(255, 0, 128, 255).AsUInt32(), native.GetColor().AsUInt32());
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
    // Same pointer, not merely equal contents: the renderer draws the mesh that the component
    // regenerates.
    EXPECT_EQ(native.GetMesh(), renderer->GetSharedMesh().Resolve());

    EXPECT_EQ("", Utf8(textMesh->text()));
    // The last two bytes are one non-ASCII character in UTF-8, so the round trip covers more than
    // plain ASCII.
    textMesh->set_text("Best: 1234 \xC3\xA9");
    EXPECT_EQ("Best: 1234 \xC3\xA9", Utf8(textMesh->text()));
    EXPECT_EQ("Best: 1234 \xC3\xA9", native.GetText());
    // The text is non-empty at this point, so reading back empty proves that null clears it.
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
    // Channels are clamped to 0..1, scaled by 255 and rounded to nearest: 0.25 gives 63.75 and
    // becomes 64, 0.001 gives 0.255 and becomes 0, 0.002 gives 0.51 and becomes 1. NaN, which
    // fails every ordered comparison, must end up as 0.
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
    // The wrapper reference outlives the native object, which is the state the calls below need.
    KE::Object::DestroyImmediate(textMesh.Get());
    // Wrapped in lambdas so that each call runs, and raises, inside ExpectRaises and not while the
    // table is built.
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
