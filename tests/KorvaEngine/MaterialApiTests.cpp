// Shaders and materials through the script API, over shaders parsed from text on the recording device.
#include <gtest/gtest.h>

#include <memory>

#include "KorvaEngine/Shader.h"
#include "ObjectModelTestSupport.h"
#include "ShaderScriptTest.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/MaterialTestSupport.h"
#include "Runtime/Shaders/ShaderAssetTestSupport.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Texture2D.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Drives shaders and materials through the script classes and checks the results on the native
// objects beneath them. The fixture starts the recording device, parses this shader and keeps it
// in m_Tint; tests find it again by name, make materials from it with Made and reach the engine's
// object with Native. A script object is tied to its native one by m_CachedPtr, so a value can be
// set on one side and read on the other. Teardown destroys the materials first, then the shaders,
// then stops the device.
const char kTintShader[] = R"(Shader "Test/Tint" {
Properties {
    _Color ("Color", Color) = (1, 1, 1, 1)
    _Amount ("Amount", Float) = 1
    _MainTex ("Base", 2D) = "white" { }
}
SubShader {
    Tags { "Queue" = "Transparent" }
    Pass { }
}
})";

class MaterialApiTest : public ShaderScriptTest
{
protected:
    void SetUp() override
    {
        // Calls ObjectScriptTest directly, so a SetUp in ShaderScriptTest would not run. The
        // device is therefore started here, before the shader is parsed.
        ObjectScriptTest::SetUp();
        StartRecordingDevice();
        m_Tint = m_Shaders->FromText(kTintShader);
        ASSERT_NE(m_Tint->GetParsedShader(), nullptr);
    }
    void TearDown() override
    {
        // A null m_CachedPtr means there is no native object left to destroy. The materials go
        // before m_Shaders.reset() because they still refer to a shader.
        for (KorvaEngine::Material* material : m_Materials)
            if (Object* native = reinterpret_cast<Object*>(material->m_CachedPtr))
                DestroySingleObject(native);
        m_Shaders.reset();
        StopRecordingDevice();
        ObjectScriptTest::TearDown();
    }

    KorvaEngine::Shader* ScriptShader()
    {
        KorvaEngine::Ref<KorvaEngine::Shader> found = KorvaEngine::Shader::Find("Test/Tint");
        return found.Get();
    }
    // The argument type picks the Material::New overload: a Shader* gives a fresh material, a
    // Material* gives a copy. The result is recorded so that TearDown can destroy its native
    // object.
    template<class TArg>
    KorvaEngine::Material* Made(TArg* from)
    {
        KorvaEngine::Material* material = KorvaEngine::Material::New(from).Get();
        m_Materials.push_back(material);
        return material;
    }
    // The stored value is the address of the Object base, so it is cast to Object* first and only
    // then down to Material. The material must still have its native object, as null is not
    // checked.
    static Korva::Material& Native(KorvaEngine::Material* material)
    {
        return *static_cast<Korva::Material*>(
            reinterpret_cast<Object*>(material->m_CachedPtr));
    }

    Shader* m_Tint = nullptr;
    std::vector<KorvaEngine::Material*> m_Materials;
};

TEST_F(MaterialApiTest, FindAndPropertyIDs)
{
    KorvaEngine::Shader* shader = ScriptShader();
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(reinterpret_cast<Object*>(shader->m_CachedPtr), static_cast<Object*>(m_Tint));
    EXPECT_TRUE(KorvaEngine::Shader::Find("Test/Missing").IsNull());
    // A legacy built-in name finds its current shader.
    EXPECT_TRUE(KorvaEngine::Shader::Find("Diffuse").IsNull());
    // The lookup just above failed because no shader had this name yet. The same call works once
    // one is parsed, so a failed search must not be remembered.
    Shader* current = m_Shaders->FromText(R"(Shader "Legacy Shaders/Diffuse" { SubShader { Pass { } } })");
    ASSERT_NE(current, nullptr);
    KorvaEngine::Ref<KorvaEngine::Shader> legacy = KorvaEngine::Shader::Find("Diffuse");
    ASSERT_FALSE(legacy.IsNull());
    EXPECT_EQ(reinterpret_cast<Object*>(legacy->m_CachedPtr), static_cast<Object*>(current));

    Vireshold::FastPropertyName color;
    color.Init("_Color");
    EXPECT_EQ(KorvaEngine::Shader::PropertyToID("_Color"), color.index);
    EXPECT_EQ(KorvaEngine::Shader::PropertyToID("_Other"), KorvaEngine::Shader::PropertyToID("_Other"));
    EXPECT_NE(KorvaEngine::Shader::PropertyToID("_Other"), color.index);
    // A null name gives -1 instead of raising.
    EXPECT_EQ(KorvaEngine::Shader::PropertyToID(nullptr), -1);
}

TEST_F(MaterialApiTest, ColourRoundTripsInGammaAndLinear)
{
    for (int space : {0, 1})
    {
        SCOPED_TRACE(space);
        // The material is made, set and read inside one scope, so setter and getter see the same
        // colour space. A conversion on the way in has to be undone on the way out, to within
        // 1e-5.
        ColorSpaceScope scope(space);
        KorvaEngine::Material* material = Made(ScriptShader());
        const KorvaEngine::Color set(0.25f, 0.5f, 0.75f, 0.5f);
        material->set_color(set);
        KorvaEngine::Color read = material->color();
        EXPECT_NEAR(read.r, set.r, 1e-5f);
        EXPECT_NEAR(read.g, set.g, 1e-5f);
        EXPECT_NEAR(read.b, set.b, 1e-5f);
        EXPECT_NEAR(read.a, set.a, 1e-5f);
    }
}

TEST_F(MaterialApiTest, PropertiesOfAMaterial)
{
    KorvaEngine::Material* material = Made(ScriptShader());
    Korva::Material& native = Native(material);

    KorvaEngine::Color absent = material->GetColor("_Absent");
    EXPECT_EQ(absent.r, 0.0f);
    EXPECT_EQ(absent.a, 0.0f);

    Vireshold::FastPropertyName amount;
    amount.Init("_Amount");
    // An int goes into the float value of the property: 3 reads back as 3.0f, and the SetFloat
    // after it replaces the same value.
    material->SetInt("_Amount", 3);
    EXPECT_EQ(native.GetFloat(amount), 3.0f);
    material->SetFloat("_Amount", 4.5f);
    EXPECT_EQ(native.GetFloat(amount), 4.5f);

    EXPECT_TRUE(material->HasProperty("_Color"));
    EXPECT_FALSE(material->HasProperty("_Absent"));
    // A property the shader lacks is stored without error.
    material->SetFloat("_Absent", 2.0f);
    Vireshold::FastPropertyName absentName;
    absentName.Init("_Absent");
    EXPECT_EQ(native.GetFloat(absentName), 2.0f);

    EXPECT_EQ(material->renderQueue(), 3000); // "Transparent"
    // Until now the queue came from the shader's Queue tag. A custom queue on the native material
    // takes precedence over it.
    native.SetCustomRenderQueue(1234);
    EXPECT_EQ(material->renderQueue(), 1234);

    // The shader names "white" as the default of _MainTex, yet the getter gives null while no
    // texture has been set.
    EXPECT_TRUE(material->mainTexture().IsNull());
}

TEST_F(MaterialApiTest, MainTextureRoundTripsTheTexturesWrapper)
{
    KorvaEngine::Material* material = Made(ScriptShader());
    Korva::Material& native = Native(material);
    ::Texture2D* texture = CreateObjectFromCode<::Texture2D>();
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, 0, 1));
    auto* scriptTexture = reinterpret_cast<KorvaEngine::Texture*>(Scripting::ScriptingWrapperFor(texture));

    material->set_mainTexture(scriptTexture);
    Vireshold::FastPropertyName mainTex;
    mainTex.Init("_MainTex");
    EXPECT_EQ(native.GetTexture(mainTex), texture);
    // Compares references, so a second wrapper around the same texture would fail here.
    EXPECT_EQ(material->mainTexture().Get(), scriptTexture) << "the same wrapper";
    EXPECT_EQ(material->GetTexture("_MainTex").Get(), scriptTexture);
    material->set_mainTexture(nullptr);
    EXPECT_EQ(native.GetTexture(mainTex), nullptr);
    EXPECT_TRUE(material->mainTexture().IsNull());
    DestroySingleObject(texture);
}

TEST_F(MaterialApiTest, CopyKeepsShaderAndValuesWithANewID)
{
    KorvaEngine::Material* original = Made(ScriptShader());
    original->set_color(KorvaEngine::Color(0.1f, 0.2f, 0.3f, 0.4f));
    KorvaEngine::Material* copy = Made(original);
    EXPECT_NE(Native(copy).GetInstanceID(), Native(original).GetInstanceID());
    EXPECT_EQ(Native(copy).GetShader(), m_Tint);
    EXPECT_NEAR(copy->color().g, 0.2f, 1e-5f);
}

TEST_F(MaterialApiTest, DestroyedShaderRaisesAndMakesNothing)
{
    KorvaEngine::Shader* shader = ScriptShader();
    // With a null result vector the call serves only to count the materials.
    const int materialsBefore = Object::FindObjectsOfType(ClassID(Material), static_cast<std::vector<Object*>*>(nullptr), false);
    m_Shaders->Forget(m_Tint);
    DestroySingleObject(m_Tint);
    m_Tint = nullptr;
    // The wrapper was taken before the shader was destroyed, so the pointer is not null but its
    // native object is gone. It has to raise the same exception as the null argument below.
    ExpectRaises([&] { KorvaEngine::Material::New(shader); }, "System.NullReferenceException", "");
    ExpectRaises([&] { KorvaEngine::Material::New(static_cast<KorvaEngine::Shader*>(nullptr)); },
                 "System.NullReferenceException", "");
    EXPECT_EQ(Object::FindObjectsOfType(ClassID(Material), static_cast<std::vector<Object*>*>(nullptr), false),
              materialsBefore)
        << "no material was made";
}
}
