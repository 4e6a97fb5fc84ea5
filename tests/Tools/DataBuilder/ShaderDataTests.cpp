/*
 * Builds data files with the data builder, writes them to a temporary folder and checks what comes
 * back from them. The fixture starts the builder runtime and owns the folder; its Stored() lists
 * raw object IDs and classes, while ReadObjectsOfClass yields live shaders that the tests must
 * destroy. The shader tests wake the error shader first and make it the default, because the
 * shader under test may fall back to it. They install a recording graphics device for that time
 * and remove it at the end, after the default shader is unloaded.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"
#include "fakes/RecordingGfxDevice.h"

#include "BuiltDataTestSupport.h"

namespace
{
class ShaderData : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializeDataBuilderRuntime();
        InitializeAsyncReadManager();
        // mkdtemp replaces the XXXXXX in place, so the name has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/korva_shader_data_XXXXXX";
        const char* made = mkdtemp(name);
        ASSERT_NE(made, nullptr);
        m_Folder = made;
    }
    void TearDown() override { builttest::RemoveFolder(m_Folder); }

    // The local identifiers and classes of the file's objects.
    std::vector<std::pair<int64_t, int> > Stored(const std::string& name)
    {
        // Stays empty when the file cannot be read, so a missing or damaged file shows up as a
        // failed comparison in the caller.
        std::vector<std::pair<int64_t, int> > stored;
        SerializedFile* file = new SerializedFile();
        if (file->InitializeRead((m_Folder + "/" + name).c_str(), ResourceImageGroup(), 7168, 2,
                                 kNoTransferInstructionFlags))
        {
            for (const std::pair<int64_t, SerializedFile::ObjectInfo>& object : file->GetObjects())
                stored.emplace_back(object.first, object.second.classID);
        }
        file->Release();
        return stored;
    }

    std::string m_Folder;
};

TEST_F(ShaderData, GameDataHoldsTheBuiltinShadersAndTheRegistry)
{
    DataBuilder builder;
    BuildGameData(builder);
    ASSERT_TRUE(builder.WriteFiles(m_Folder));
    // The built objects are destroyed once the files are written, so the checks below work on what
    // was stored and not on objects left in memory.
    builder.DestroyObjects();

    std::vector<int64_t> shaderIDs;
    for (const std::pair<int64_t, int>& object : Stored("korva default resources"))
        if (object.second == ClassID(Shader))
            shaderIDs.push_back(object.first);
    // Compares order as well as content: the IDs have to come in this ascending order, with no
    // shader more or less.
    EXPECT_EQ(shaderIDs, std::vector<int64_t>({ 17, 64, 65, 66, 68, 102, 105, 9000, 9001, 9002, 9003, 10101, 10753 }));

    std::vector<Shader*> shaders =
        builttest::ReadObjectsOfClass<Shader>(m_Folder + "/korva default resources", ClassID(Shader));
    // Fatal, because the lines below index up to shaders[12]. The indices are positions in the
    // list read back, so a shader added in the middle moves those after it.
    ASSERT_EQ(shaders.size(), 13u);
    EXPECT_EQ(shaders[0]->GetScript(), GetBuiltinShaderText("Internal-ErrorShader.shader"));
    EXPECT_EQ(shaders[1]->GetScript(), GetBuiltinShaderText("Internal-PrePassCollectShadows.shader"));
    EXPECT_EQ(shaders[2]->GetScript(), GetBuiltinShaderText("Internal-CombineDepthNormals.shader"));
    EXPECT_EQ(shaders[3]->GetScript(), GetBuiltinShaderText("Internal-BlitCopy.shader"));
    EXPECT_EQ(shaders[4]->GetScript(), GetBuiltinShaderText("Internal-Clear.shader"));
    EXPECT_EQ(shaders[5]->GetScript(), GetBuiltinShaderText("Internal-Flare.shader"));
    EXPECT_EQ(shaders[6]->GetScript(), GetBuiltinShaderText("Internal-Halo.shader"));
    EXPECT_EQ(shaders[7]->GetScript(), GetBuiltinShaderText("Internal-GUITextureClip.shader"));
    EXPECT_EQ(shaders[8]->GetScript(), GetBuiltinShaderText("Internal-GUITextureClipText.shader"));
    EXPECT_EQ(shaders[9]->GetScript(), GetBuiltinShaderText("Internal-GUITexture.shader"));
    EXPECT_EQ(shaders[10]->GetScript(), GetBuiltinShaderText("Internal-GUITextureBlit.shader"));
    EXPECT_EQ(shaders[11]->GetScript(), GetBuiltinShaderText("Font.shader"));
    EXPECT_EQ(shaders[12]->GetScript(), GetBuiltinShaderText("Sprites-Default.shader"));
    EXPECT_TRUE(shaders[0]->GetShaderIsBaked());
    for (Shader* shader : shaders)
        DestroySingleObject(shader);

    int mappers = 0;
    for (const std::pair<int64_t, int>& object : Stored("mainData"))
        mappers += object.second == ClassID(ScriptMapper) ? 1 : 0;
    EXPECT_EQ(mappers, 1);
}

// A shader whose text does not parse, loaded from a file, draws with the error shader's pass.
TEST_F(ShaderData, BrokenShaderFromAFileDrawsWithTheErrorPass)
{
    DataBuilder builder;
    BuiltFile& file = builder.AddFile("shaderData");
    // Produced first, so that it is shaders[0] after reading; the shader under test follows as
    // shaders[1].
    static_cast<Shader*>(file.Produce(ClassID(Shader)))
        ->SetScriptDontDirty(GetBuiltinShaderText("Internal-ErrorShader.shader"));
    // Cull lacks its mode, which makes the text fail to parse after the name has been given.
    static_cast<Shader*>(file.Produce(ClassID(Shader)))
        ->SetScriptDontDirty("Shader \"Test/Broken\" { SubShader { Pass { Cull } } }");
    ASSERT_TRUE(builder.WriteFiles(m_Folder));
    builder.DestroyObjects();

    RecordingGfxDevice device;
    device.SetTextureCombinersValid(true);
    SetGfxDevice(&device);
    std::vector<Shader*> shaders = builttest::ReadObjectsOfClass<Shader>(m_Folder + "/shaderData", ClassID(Shader));
    ASSERT_EQ(shaders.size(), 2u);
    Shader* error = shaders[0];
    Shader* broken = shaders[1];
    // Order matters: the error shader has to be parsed and set as the default before the broken
    // one wakes, since the broken one ends up sharing its parsed shader.
    error->AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_NE(error->GetParsedShader(), nullptr);
    Shader::SetDefault(error);
    broken->AwakeFromLoad(kDidLoadFromDisk);

    EXPECT_STREQ(broken->GetName(), "Test/Broken");
    EXPECT_FALSE(broken->IsSupported());
    // The same pointer, not an equal copy: the fallback shares the default's parsed shader.
    EXPECT_EQ(broken->GetParsedShader(), error->GetParsedShader());
    // Drops the calls recorded during loading, so that those found afterwards come from SetPass.
    device.ClearCalls();
    EXPECT_NE(broken->SetPass(0, 0, 0, nullptr, *Vireshold::g_SharedPassContext), nullptr);
    EXPECT_FALSE(device.Calls().empty());

    DestroySingleObject(broken);
    DestroySingleObject(error);
    // The default parsed shader outlives the Shader object it came from and goes away with the
    // explicit unload. The device is a local variable, so it is uninstalled last, before it goes
    // out of scope.
    EXPECT_NE(Shader::GetDefaultParsedShader(), nullptr);
    Shader::UnloadDefaultViresholdShader();
    EXPECT_EQ(Shader::GetDefaultParsedShader(), nullptr);
    SetGfxDevice(nullptr);
}

// The built-in font shader parses into one pass drawn after the opaque queues.
TEST_F(ShaderData, FontShaderParsesIntoOneTransparentPass)
{
    DataBuilder builder;
    BuiltFile& file = builder.AddFile("shaderData");
    static_cast<Shader*>(file.Produce(ClassID(Shader)))
        ->SetScriptDontDirty(GetBuiltinShaderText("Internal-ErrorShader.shader"));
    static_cast<Shader*>(file.Produce(ClassID(Shader)))->SetScriptDontDirty(GetBuiltinShaderText("Font.shader"));
    ASSERT_TRUE(builder.WriteFiles(m_Folder));
    builder.DestroyObjects();

    RecordingGfxDevice device;
    device.SetTextureCombinersValid(true);
    SetGfxDevice(&device);
    std::vector<Shader*> shaders = builttest::ReadObjectsOfClass<Shader>(m_Folder + "/shaderData", ClassID(Shader));
    ASSERT_EQ(shaders.size(), 2u);
    Shader* error = shaders[0];
    Shader* font = shaders[1];
    error->AwakeFromLoad(kDidLoadFromDisk);
    Shader::SetDefault(error);
    // The list is shared by all shaders, so it is emptied just before the font shader wakes; an
    // entry found later then belongs to that load.
    Shader::ShadersWithErrors().clear();
    font->AwakeFromLoad(kDidLoadFromDisk);

    EXPECT_STREQ(font->GetName(), "Font");
    EXPECT_TRUE(font->IsSupported());
    EXPECT_TRUE(Shader::ShadersWithErrors().empty());
    ASSERT_NE(font->GetParsedShader(), nullptr);
    // Rules out the fallback: a font shader that failed to parse would share the error shader's
    // parsed shader, as the broken one does in the test above.
    EXPECT_NE(font->GetParsedShader(), error->GetParsedShader());
    EXPECT_EQ(font->GetParsedShader()->GetRenderQueue(), 3000);
    // Fatal, as the next line reads sub-shader 0.
    ASSERT_EQ(font->GetParsedShader()->GetSubShaderCount(), 1);
    EXPECT_EQ(font->GetParsedShader()->GetSubShader(0).GetTotalPassCount(), 1);

    DestroySingleObject(font);
    DestroySingleObject(error);
    Shader::UnloadDefaultViresholdShader();
    SetGfxDevice(nullptr);
}
}
