/*
 * Writes a real built-in resources file with the data builder, points the persistent manager's
 * path remap at it, and checks how BuiltinResourceManager finds resources in it. A lookup goes
 * from name and class to a record, from the record to an instance ID, and from there to the loaded
 * object. Each test makes its own manager, while the remap, the loaded stream and the recording
 * graphics device are global and are set up and undone around each test. Failed lookups are
 * checked through the log as well as the null result.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextRendering/Font.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"
#include "fakes/RecordingGfxDevice.h"
#include "Tools/DataBuilder/BuiltDataTestSupport.h"

namespace
{
// Tail of the logged message; the leading space separates it from the resource name that the tests
// put in front.
const char kCouldNotLoad[] = " could not be loaded from the resource file!";

class BuiltinResourceTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        builttest::InitializeBuilderRuntimeOnce();
    }

    // The data builder's built-in resources file, where start-up's path remap points.
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/korva_builtin_XXXXXX";
        const char* made = mkdtemp(name);
        ASSERT_NE(nullptr, made);
        m_Folder = made;
        m_File = m_Folder + "/" + kBuiltinResourcesFileName;
        DataBuilder builder;
        BuildBuiltinResources(builder.AddFile(kBuiltinResourcesFileName));
        ASSERT_TRUE(builder.WriteFiles(m_Folder));
        // The builder's objects are destroyed after writing, so the lookups in the tests have to
        // load from the file.
        builder.DestroyObjects();
        // The key is in lower case, while the teardown and the tests write "Library" with a
        // capital.
        GetPersistentManager().SetPathRemap("library/korva default resources", m_File.c_str());
        // The built-in font's atlas texture uploads when it loads.
        recordinggfx::Install();
    }

    void TearDown() override
    {
        // The stream is unloaded while its file still exists and the recording device is still
        // installed. The file is removed before the folder because rmdir only deletes an empty
        // one.
        GetPersistentManager().UnloadStream("Library/korva default resources", false);
        recordinggfx::Uninstall();
        std::remove(m_File.c_str());
        rmdir(m_Folder.c_str());
    }

    std::string m_Folder;
    std::string m_File;
};
}

TEST_F(BuiltinResourceTest, BeforeInitialisationOnlyTheEarlyNamesAreLookedUp)
{
    // InitializeResources is left out on purpose. Both lookups return null, but only the second
    // name is reported, so the log is checked between the two calls.
    BuiltinResourceManager manager;
    LogRecorder log;
    EXPECT_EQ(nullptr, manager.GetResource(ClassID(Shader), "Internal-Clear.shader"));
    EXPECT_TRUE(log.Messages().empty()) << "silently";
    EXPECT_EQ(nullptr, manager.GetResource(ClassID(Shader), "Internal-Halo.shader"));
    ASSERT_EQ(1u, log.Messages().size());
    EXPECT_EQ(1u, log.Count(std::string("The resource Internal-Halo.shader") + kCouldNotLoad));
}

TEST_F(BuiltinResourceTest, RecordsAreSortedByNameThenClassAndResolvePerClass)
{
    BuiltinResourceManager manager;
    manager.InitializeResources();
    const std::vector<BuiltinResourceManager::Resource>& resources = manager.GetResources();
    EXPECT_EQ(65u, resources.size()) << "every row's class is registered";
    for (size_t i = 1; i < resources.size(); ++i)
    {
        const int order = std::strcmp(resources[i - 1].name, resources[i].name);
        // The order is strict, so no pair of name and class occurs twice. A name may repeat under
        // different classes, lower class ID first.
        EXPECT_TRUE(order < 0 || (order == 0 && resources[i - 1].classID < resources[i].classID)) << i;
    }
    PersistentManager& persistent = GetPersistentManager();
    // One name stands for three objects, told apart by class. Each row's local ID in the file must
    // map to the same instance ID that the manager gives for that class.
    const struct
    {
        int classID;
        int64_t localID;
    } arial[] = {{ClassID(Material), 10100}, {ClassID(Font), 10102}, {ClassID(Texture2D), 10103}};
    for (const auto& row : arial)
        EXPECT_EQ(persistent.GetInstanceIDFromPathAndFileID("Library/korva default resources", row.localID),
                  manager.GetResourceInstanceID(row.classID, "Arial.ttf"))
            << row.classID;
    // The name exists, but not for this class, so the result is 0 and not another class's object.
    EXPECT_EQ(0, manager.GetResourceInstanceID(ClassID(Shader), "Arial.ttf"));
    EXPECT_EQ(0, manager.GetResourceInstanceID(ClassID(Font), "arial.ttf")) << "names match case-sensitively";
}

TEST_F(BuiltinResourceTest, LookupsLoadFromTheBuiltFileOrSayWhyNot)
{
    BuiltinResourceManager manager;
    manager.InitializeResources();
    LogRecorder log;
    Object* skin = manager.GetResource(ClassID(BrannocScript), "GUISkin");
    ASSERT_NE(nullptr, skin);
    EXPECT_STREQ("GUISkin", skin->GetName());
    // Asking again gives the same object, not a second copy.
    EXPECT_EQ(skin, manager.GetResource(ClassID(BrannocScript), "GUISkin"));
    EXPECT_NE(nullptr, manager.GetResource(ClassID(BrannocScript), "DeveloperConsole"));
    EXPECT_TRUE(log.Messages().empty());

    // No record of the name under that class; a record whose object is not in the file.
    EXPECT_EQ(nullptr, manager.GetResource(ClassID(Font), "GUISkin"));
    EXPECT_EQ(nullptr, manager.GetResource(ClassID(Texture2D), "WarningSign.psd"));
    // The successful lookups before logged nothing, so these two messages belong to the two
    // failures.
    ASSERT_EQ(2u, log.Messages().size());
    EXPECT_EQ(1u, log.Count(std::string("The resource GUISkin") + kCouldNotLoad));
    EXPECT_EQ(1u, log.Count(std::string("The resource WarningSign.psd") + kCouldNotLoad));
    // The font of that name is in the file once the text module is linked.
    Object* font = manager.GetResource(ClassID(Font), "Arial.ttf");
    ASSERT_NE(nullptr, font);
    EXPECT_STREQ("Arial.ttf", font->GetName());
    // Still two, so finding the font added no message.
    EXPECT_EQ(2u, log.Messages().size());
}

// The built-in font's default material is the material row of its name, over Font.shader and the font's atlas.
TEST_F(BuiltinResourceTest, BuiltinFontMaterialResolvesItsShaderAndAtlas)
{
    BuiltinResourceManager manager;
    manager.InitializeResources();
    LogRecorder log;
    auto* material = static_cast<Korva::Material*>(manager.GetResource(ClassID(Material), "Arial.ttf"));
    ASSERT_NE(nullptr, material);
    EXPECT_STREQ("Arial.ttf", material->GetName());
    Object* shader = manager.GetResource(ClassID(Shader), "Font.shader");
    ASSERT_NE(nullptr, shader);
    // Pointers are compared, so the material must refer to the very object that a lookup by name
    // returns, not to an equal copy.
    EXPECT_EQ(shader, material->GetShader());

    auto* font = static_cast<TextRenderingPrivate::Font*>(manager.GetResource(ClassID(Font), "Arial.ttf"));
    ASSERT_NE(nullptr, font);
    Object* atlas = manager.GetResource(ClassID(Texture2D), "Arial.ttf");
    ASSERT_NE(nullptr, atlas);
    // The font's own references and the manager's records must meet in the same material and the
    // same atlas.
    EXPECT_EQ(material, static_cast<Korva::Material*>(font->GetMaterial()));
    EXPECT_EQ(atlas, font->GetTexture());
    Vireshold::FastPropertyName mainTex;
    mainTex.Init("_MainTex");
    EXPECT_EQ(atlas, material->GetTexture(mainTex));
    EXPECT_TRUE(log.Messages().empty());
}
