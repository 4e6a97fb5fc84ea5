// An engine started, cleaned up and started again in one process: property names, shader tags and the text
// module's callbacks belong to the run that made them.
#include <gtest/gtest.h>

#include <string>

#include "PlayerTestSupport.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
typedef PlayerFixture EngineRestartTest;

template<class List, class Function>
int Slots(const List& list, Function function)
{
    int count = 0;
    for (int i = 0; i < List::kMaxCallback; ++i)
        count += list.Get(i) == function ? 1 : 0;
    return count;
}

// The text module's entries in the lists it registers with, each of them.
void ExpectTextModuleEntries(int expected)
{
    EXPECT_EQ(Slots(GfxDevice::InitializeGfxDeviceResourcesCallbacks, &TextRenderingPrivate::Font::LoadAllFonts),
              expected);
    EXPECT_EQ(Slots(GfxDevice::CleanupGfxDeviceResourcesCallbacks, &TextRenderingPrivate::TextMeshGenerator::Flush),
              expected);
    EXPECT_EQ(Slots(GlobalCallbacks::Get().cleanupAfterLoad, &TextRenderingPrivate::TextMeshGenerator::Flush),
              expected);
}

Vireshold::FastPropertyName Interned(const std::string& text)
{
    Vireshold::FastPropertyName name;
    name.Init(text.c_str());
    return name;
}

// A shader made from text in the running engine: its shadow caster is found through the "LightMode" tag.
void ExpectShadowCasterFound()
{
    // Passes without programs run on the device's texture combiners.
    static_cast<RecordingGfxDevice&>(GetGfxDevice()).SetTextureCombinersValid(true);
    Shader* shader =
        static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
    shader->SetScript(KorvaStr("Shader \"Test/Restart\" { SubShader { Pass { } "
                               "Pass { Tags { \"LightMode\" = \"ShadowCaster\" } } } }"));
    ASSERT_NE(shader->GetParsedShader(), nullptr);
    const Vireshold::SubShader& sub = shader->GetParsedShader()->GetSubShader(0);
    ASSERT_EQ(sub.GetTotalPassCount(), 2);
    EXPECT_EQ(shader->GetShadowCasterPass(), sub.GetPass(1));
    EXPECT_EQ(shader->GetShadowCasterPassIndex(), 1);
    EXPECT_EQ(sub.GetShadowCasterPassIndex(), 1);
    DestroySingleObject(shader);
}

TEST_F(EngineRestartTest, NamesTagsAndTextCallbacksBelongToTheRunThatMadeThem)
{
    Vireshold::FastPropertyName firstRunName;
    for (int run = 1; run <= 3; ++run)
    {
        SCOPED_TRACE(run);
        if (run > 1)
        {
            // Tags registered between the runs move every id the next start hands out.
            for (int i = 0; i < run; ++i)
                Vireshold::GetShaderTagID(("ReviewRestartTag" + std::to_string(run) + "_" + std::to_string(i)).c_str());
        }
        StartPlayerOrFail();
        if (HasFatalFailure())
            return;

        ASSERT_NE(TextRendering::GetITextRendering(), nullptr);
        ExpectTextModuleEntries(1);

        const std::string text = "_ReviewRestart" + std::to_string(run);
        const Vireshold::FastPropertyName name = Interned(text);
        EXPECT_STREQ(name.GetName(), text.c_str());
        EXPECT_TRUE(name.IsCurrent());
        EXPECT_STREQ(Interned("_MainTex").GetName(), "_MainTex");
        if (run == 1)
            firstRunName = name;
        else
        {
            // An id kept from the first run names nothing now, and no name of this run has it.
            EXPECT_FALSE(firstRunName.IsCurrent());
            EXPECT_STREQ(firstRunName.GetName(), "<noninit>");
            EXPECT_NE(Interned("_ReviewRestart1"), firstRunName);
        }
        ExpectShadowCasterFound();

        PlayerCleanup(true);
        recordinggfx::Uninstall();
        RuntimeCleanup();
        EXPECT_EQ(TextRendering::GetITextRendering(), nullptr);
        ExpectTextModuleEntries(0);
        EXPECT_STREQ(name.GetName(), "<noninit>");
    }
    m_CleanedUp = true;
}
}
