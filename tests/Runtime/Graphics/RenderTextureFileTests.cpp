// Render textures in files written by the data builder, in both byte orders, loaded through the persistent manager:
// the stored fields come back, loading clamps them and lists the texture; and the stored layout's field order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/PersistentManager/PersistentTestSupport.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataWriter/SerializedFileWriter.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Installs the recording device for each test and destroys the textures that were loaded, looking
// them up by instance ID so that one already gone is skipped.
class RenderTextureFileTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializePersistentTestClasses(); }
    void SetUp() override { recordinggfx::Install(); }
    void TearDown() override
    {
        for (int id : m_Loaded)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
    }

    FixtureFolder m_Folder;
    std::vector<int> m_Loaded;
};

TEST_F(RenderTextureFileTest, StoredFieldsComeBackFromEitherByteOrder)
{
    // Two combinations cover both byte orders and both ways of reading, with and without type
    // trees in the file.
    const struct
    {
        const char* name;
        bool bigEndian;
        bool typeTrees;
    } cases[] = {
        {"little.assets", false, false},
        {"big-trees.assets", true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DataBuilder builder;
        BuiltFile& file = builder.AddFile(c.name);
        RenderTexture* written = file.Produce<RenderTexture>();
        written->SetName("Stored Target");
        // Neither 300 nor 200 is a power of two, which is what makes loading turn the repeat wrap
        // mode set below into clamp.
        written->SetWidth(300);
        written->SetHeight(200);
        written->SetAntiAliasing(4);
        written->SetDepthFormat(kDepthFormat16);
        written->SetColorFormat(kRTFormatARGBHalf);
        // Accepted beside a depth buffer because the texture has no mipmaps.
        written->SetGenerateMips(false);
        written->GetSettings().m_WrapMode = kTexWrapRepeat;
        written->GetSettings().m_Aniso = 3;
        SerializedFileWriteOptions options;
        options.bigEndian = c.bigEndian;
        options.typeTrees = c.typeTrees;
        // Asks for the path of a dummy name and cuts off the separator and the "x", leaving the
        // folder that WriteFiles needs.
        const std::string probe = m_Folder.Path("x");
        ASSERT_TRUE(builder.WriteFiles(probe.substr(0, probe.size() - 2), options));
        // Hands each written file to the folder fixture, including any the builder wrote besides
        // the one asked for.
        for (const std::unique_ptr<BuiltFile>& built : builder.GetFiles())
            m_Folder.Adopt(m_Folder.Path(built->GetName().c_str()));
        // Destroys the originals first, so the values checked below can come only from the file.
        builder.DestroyObjects();

        // Taken before the load, because the list is global and may already hold textures.
        const size_t listed = gRenderTextures.size();
        const int id = GetPersistentManager().GetInstanceIDFromPathAndFileID(m_Folder.Path(c.name).c_str(), 1);
        // Noted before the assertions, so TearDown finds the texture even when one of them ends
        // the test early.
        m_Loaded.push_back(id);
        PPtr<RenderTexture> pointer;
        pointer.SetInstanceID(id);
        // The conversion from PPtr to a raw pointer is the step that loads the object; until here
        // there is only an instance ID.
        RenderTexture* loaded = pointer;
        ASSERT_NE(loaded, nullptr);
        EXPECT_STREQ(loaded->GetName(), "Stored Target");
        EXPECT_EQ(loaded->GetWidth(), 300);
        EXPECT_EQ(loaded->GetHeight(), 200);
        EXPECT_EQ(loaded->GetAntiAliasing(), 4);
        EXPECT_EQ(loaded->GetDepthFormat(), kDepthFormat16);
        EXPECT_EQ(loaded->GetColorFormat(), kRTFormatARGBHalf);
        EXPECT_FALSE(loaded->GetGenerateMips());
        EXPECT_EQ(loaded->GetSettings().m_Aniso, 3);
        // Loading: a non-power-of-two size does not repeat; the texture is listed and not yet created.
        EXPECT_EQ(loaded->GetWrapMode(), kTexWrapClamp);
        EXPECT_EQ(gRenderTextures.size(), listed + 1);
        EXPECT_FALSE(loaded->IsCreated());
    }
}

TEST_F(RenderTextureFileTest, StoredLayoutOrder)
{
    // Engine objects are freed through DestroySingleObject rather than delete, hence the custom
    // deleter.
    std::unique_ptr<RenderTexture, void (*)(RenderTexture*)> texture(
        static_cast<RenderTexture*>(Object::Produce(ClassID(RenderTexture), 0, kMemBaseObject, kCreateObjectDefault)),
        [](RenderTexture* object) { DestroySingleObject(object); });
    texture->Reset();
    TypeTree tree;
    GenerateTypeTree(*texture, &tree);
    std::vector<std::string> names;
    // Both iterators stay null if their field is missing, which the assertions below catch before
    // they are dereferenced.
    TypeTreeIterator settings;
    TypeTreeIterator sRGB;
    for (TypeTreeIterator field = tree.Root().Children(); !field.IsNull(); field = field.Next())
    {
        names.push_back(field.Name());
        if (names.back() == "m_TextureSettings")
            settings = field;
        if (names.back() == "m_SRGB")
            sRGB = field;
    }
    // Without type trees a file is read purely by position, so reordering, adding or dropping a
    // field here would make existing files unreadable.
    const std::vector<std::string> expected = {"m_Name",        "m_Width",  "m_Height",       "m_AntiAliasing",
                                               "m_DepthFormat", "m_ColorFormat", "m_MipMap", "m_GenerateMips",
                                               "m_SRGB",        "m_TextureSettings"};
    EXPECT_EQ(names, expected);
    ASSERT_FALSE(settings.IsNull());
    EXPECT_STREQ(settings.Type(), "GLTextureSettings");
    ASSERT_FALSE(sRGB.IsNull());
    // The mark belongs on the last of the three consecutive flags, so the padding comes before the
    // texture settings and not between the flags.
    EXPECT_NE(sRGB.GetNode().m_MetaFlag & kAlignBytesFlag, 0u) << "aligned to 4 bytes after the flags";
}
}
