// A text mesh without a font of its own shows the built-in font of the data builder's built-in resources file; when
// that font cannot be had, the mesh stays empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"
#include "fakes/RecordingGfxDevice.h"

using TextRenderingPrivate::Font;
using TextRenderingPrivate::TextMesh;

namespace
{
// Runs text meshes that have no font of their own against a real built-in resources file, written
// to a temporary folder, or against its absence. SetUp maps the resource path to that folder and
// notes which objects are alive; a test then writes the file if it wants one, initializes the
// resource manager, and only after that creates the text mesh. TearDown removes whatever came to
// life in between, so the process-wide managers are left ready for the next test.
class TextMeshBuiltinFontTest : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializeDataBuilderRuntime();
        InitializeAsyncReadManager();
        // mkdtemp replaces the X's in place, so the name has to be a writable array and not a
        // string literal.
        char name[] = "/tmp/korva_text_mesh_XXXXXX";
        const char* made = mkdtemp(name);
        ASSERT_NE(nullptr, made);
        m_Folder = made;
        m_File = m_Folder + "/" + kBuiltinResourcesFileName;
        // Just the path is mapped here. The file does not exist until WriteBuiltinResources has
        // run.
        GetPersistentManager().SetPathRemap("library/korva default resources", m_File.c_str());
        recordinggfx::Install();
        m_ObjectsBefore = LiveObjectIDs();
    }

    // IDs instead of pointers, because an ID can still be looked up after its object has been
    // destroyed.
    static std::vector<int> LiveObjectIDs()
    {
        std::vector<Object*> objects;
        Object::FindObjectsOfType(ClassID(Object), &objects, true);
        std::vector<int> ids;
        for (Object* object : objects)
            ids.push_back(object->GetInstanceID());
        return ids;
    }

    // Must run before InitializeResources. The builder's own objects are destroyed once the file
    // is written.
    void WriteBuiltinResources()
    {
        DataBuilder builder;
        BuildBuiltinResources(builder.AddFile(kBuiltinResourcesFileName));
        ASSERT_TRUE(builder.WriteFiles(m_Folder));
        builder.DestroyObjects();
    }

    // The objects go first, then the cached text meshes, then whatever was loaded, and only then
    // the stream, the manager and the device. The file must go before its folder, as rmdir removes
    // empty folders only.
    void TearDown() override
    {
        DestroyHierarchy(m_GameObject);
        TextRenderingPrivate::TextMeshGenerator::Flush();
        // The resources read from the file (font, atlas, material, shader) go with the test.
        for (int id : LiveObjectIDs())
        {
            if (std::find(m_ObjectsBefore.begin(), m_ObjectsBefore.end(), id) != m_ObjectsBefore.end())
                continue;
            // Looked up again for each ID, since destroying one object may have taken another from
            // the list with it.
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        }
        GetPersistentManager().UnloadStream("Library/korva default resources", false);
        CleanupBuiltinResourceManager();
        recordinggfx::Uninstall();
        std::remove(m_File.c_str());
        rmdir(m_Folder.c_str());
    }

    // An active object with a mesh renderer of one empty slot and a text mesh without a font.
    TextMesh& NewTextMeshWithRenderer()
    {
        m_GameObject = NewGameObjectWithTransform("Score");
        m_GameObject->Activate();
        m_Renderer = static_cast<MeshRenderer*>(
            Object::Produce(ClassID(MeshRenderer), 0, kMemBaseObject, kCreateObjectDefault));
        m_Renderer->Reset();
        // The slot stays empty, so a material found in it later was put there by the text mesh.
        m_Renderer->SetMaterialCount(1);
        m_GameObject->AddComponentInternal(m_Renderer);
        return *AddTestComponent<TextMesh>(*m_GameObject);
    }

    std::string m_Folder;
    std::string m_File;
    std::vector<int> m_ObjectsBefore;
    Korva::GameObject* m_GameObject = nullptr;
    MeshRenderer* m_Renderer = nullptr;
};
}

TEST_F(TextMeshBuiltinFontTest, NoFontMeansTheBuiltinFont)
{
    WriteBuiltinResources();
    GetBuiltinResourceManager().InitializeResources();
    TextMesh& textMesh = NewTextMeshWithRenderer();
    Font* font = textMesh.GetFont();
    ASSERT_NE(nullptr, font);
    EXPECT_STREQ("Arial.ttf", font->GetName());
    // The mesh holds the manager's own instance, not a second copy.
    EXPECT_EQ(font, GetBuiltinResourceManager().GetResource(ClassID(Font), "Arial.ttf"));

    textMesh.SetText("1234");
    Mesh::TemporaryIndexContainer triangles;
    textMesh.GetMesh()->AppendTriangles(triangles, 0);
    // Four glyphs of two triangles each, 6 indices per glyph.
    EXPECT_EQ(4u * 6u, triangles.size());
    EXPECT_EQ(textMesh.GetMesh(), m_Renderer->GetSharedMesh().Resolve());
    Korva::Material* material = m_Renderer->GetMaterial(0);
    ASSERT_NE(nullptr, material);
    EXPECT_EQ(static_cast<Korva::Material*>(font->GetMaterial()), material);
    EXPECT_STREQ("Arial.ttf", material->GetName());
}

// Without the built-in resources file the font is not to be had: the manager says so, and nothing is shown.
TEST_F(TextMeshBuiltinFontTest, NoBuiltinFontLeavesAnEmptyMesh)
{
    GetBuiltinResourceManager().InitializeResources();
    // Begun before the text mesh exists, so that a message from its creation is caught as well.
    LogRecorder log;
    TextMesh& textMesh = NewTextMeshWithRenderer();
    EXPECT_EQ(nullptr, textMesh.GetFont());
    textMesh.SetText("1234");
    // Without a font not even the quad of the closing line break is made.
    EXPECT_EQ(0u, textMesh.GetMesh()->GetVertexCount());
    EXPECT_EQ(textMesh.GetMesh(), m_Renderer->GetSharedMesh().Resolve());
    EXPECT_EQ(nullptr, m_Renderer->GetMaterial(0).Resolve());
    bool toldMissing = false;
    // One message that names the font is enough; its wording is left open.
    for (const LogRecorder::Entry& entry : log.Entries())
        toldMissing |= entry.text.find("Arial.ttf") != std::string::npos;
    EXPECT_TRUE(toldMissing);
}
