/*
 * Builds a material with its shader and texture, writes them to a file in a temporary folder,
 * reads the material back and compares it with the original, first as serialized bytes and then
 * value by value. The fixture provides the runtime, a recording graphics device and the folder.
 * The builder's shader and texture stay alive until the end, because the loaded material's
 * references lead to those same objects. The bytes are compared before AwakeFromLoad and the live
 * properties after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Tools/DataBuilder/BuiltFileReferences.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/MaterialWriter.h"
#include "fakes/RecordingGfxDevice.h"

#include "BuiltDataTestSupport.h"

namespace
{
// The material sets _Amount, _Color and _MainTex but not _Power, so one property must keep the
// default given here while the others are replaced.
const char kShaderText[] = R"(Shader "Test/Built" {
Properties {
    _Color ("Color", Color) = (1, 1, 1, 1)
    _Amount ("Amount", Float) = 1.5
    _Power ("Power", Float) = 0.5
    _MainTex ("Base", 2D) = "white" { }
}
SubShader { Pass { } }
})";

// The property maps are keyed by FastPropertyName, so the checks turn their text into a key
// through this.
Vireshold::FastPropertyName Name(const char* text)
{
    Vireshold::FastPropertyName name;
    name.Init(text);
    return name;
}

class MaterialData : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializeDataBuilderRuntime();
        InitializeAsyncReadManager();
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        Vireshold::InitVireshold();
        m_Device.SetTextureCombinersValid(true);
        SetGfxDevice(&m_Device);
        char name[] = "/tmp/korva_material_data_XXXXXX";
        const char* made = mkdtemp(name);
        ASSERT_NE(made, nullptr);
        m_Folder = made;
    }
    void TearDown() override
    {
        // The global device pointer refers to a member of this fixture, so it is cleared before
        // the fixture is destroyed.
        SetGfxDevice(nullptr);
        builttest::RemoveFolder(m_Folder);
    }

    RecordingGfxDevice m_Device;
    std::string m_Folder;
};

// A material with a shader, keywords, a colour, floats (one the shader does not declare) and a texture with its
// placement, written into a data file and read back over its shader's defaults.
TEST_F(MaterialData, BuiltMaterialLoadsOverItsShaderDefaults)
{
    DataBuilder builder;
    BuiltFile& file = builder.AddFile("materialData");
    Shader* shader = static_cast<Shader*>(file.Produce(ClassID(Shader)));
    ASSERT_NE(shader, nullptr);
    ASSERT_TRUE(shader->SetScript(KorvaStr(kShaderText)));
    Texture2D* texture = file.Produce<Texture2D>();
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatAlpha8));

    MaterialContent content;
    content.name = "Tinted";
    content.shader = shader;
    // Given out of alphabetical order; the loaded material is expected to report them as KEY_A
    // KEY_B.
    content.keywords = "KEY_B KEY_A";
    content.customRenderQueue = 2100;
    content.floats = { { "_Amount", 3.0f }, { "_Undeclared", 9.0f } };
    content.colors = { { "_Color", ColorRGBAf(0.5f, 0.25f, 1.0f, 1.0f) } };
    MaterialContent::TexEnv env;
    env.name = "_MainTex";
    env.texture = texture;
    env.scale = Vector2f(2.0f, 2.0f);
    env.offset = Vector2f(0.5f, 0.0f);
    content.texEnvs = { env };
    Korva::Material* written = BuildMaterial(file, content);
    ASSERT_NE(written, nullptr);
    ASSERT_TRUE(builder.WriteFiles(m_Folder));
    // Taken from the original material as the reference for the one read back.
    const std::vector<uint8_t> bytes = WriteObjectBytes(*written);

    std::vector<Korva::Material*> materials;
    {
        // Covers the read only. Inside it, references in the file resolve to the builder's own
        // objects, which is why the shader and texture can be compared by pointer below.
        BuiltFileReferenceScope references(builder, file);
        materials = builttest::ReadObjectsOfClass<Korva::Material>(m_Folder + "/materialData", ClassID(Material));
    }
    ASSERT_EQ(materials.size(), 1u);
    Korva::Material& loaded = *materials[0];
    // Compared before AwakeFromLoad, so this checks just what was read from the file.
    EXPECT_EQ(WriteObjectBytes(loaded), bytes);
    loaded.AwakeFromLoad(kDidLoadFromDisk);

    EXPECT_STREQ(loaded.GetName(), "Tinted");
    EXPECT_EQ(loaded.GetShader(), shader);
    EXPECT_EQ(loaded.GetShaderKeywords(), "KEY_A KEY_B");
    EXPECT_EQ(loaded.GetActualRenderQueue(), 2100);
    ASSERT_NE(loaded.GetProperties(), nullptr);
    const Vireshold::PropertySheet& live = *loaded.GetProperties();
    EXPECT_EQ(live.GetFloatsMap().at(Name("_Amount")), 3.0f) << "saved over the default";
    EXPECT_EQ(live.GetFloatsMap().at(Name("_Power")), 0.5f) << "the shader's default";
    EXPECT_EQ(live.GetFloatsMap().count(Name("_Undeclared")), 0u);
    // A float the shader does not declare is missing from the live sheet but kept in the saved
    // properties, so it is not lost on loading.
    EXPECT_EQ(loaded.GetSavedProperties().m_Floats.at(Name("_Undeclared")), 9.0f);
    EXPECT_EQ(live.GetVectorsMap().at(Name("_Color")), Vector4f(0.5f, 0.25f, 1.0f, 1.0f));
    EXPECT_EQ(loaded.GetTexture(Name("_MainTex")), texture);
    EXPECT_EQ(live.GetTexEnvsMap().at(Name("_MainTex")).texEnv->GetTexture(), texture);
    // Scale goes in x and y and offset in z and w: (2, 2) and (0.5, 0) give (2, 2, 0.5, 0).
    EXPECT_EQ(live.GetVectorsMap().at(Name("_MainTex_ST")), Vector4f(2.0f, 2.0f, 0.5f, 0.0f));

    // The loaded material goes first, while the shader and texture it refers to still exist;
    // DestroyObjects then removes the builder's objects.
    DestroySingleObject(&loaded);
    builder.DestroyObjects();
}
}
