// The GUI manager's repaint in a whole player on Mesa's OpenGL ES: two behaviours with OnGUI draw one overlapping
// button each after the camera; the repaint paints the second behaviour first, so the first one's button lies on
// top. The frame stays as a PNG file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

#include "KorvaEngine/Behaviour.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIControls.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/PreloadData.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptComponents.h"
#include "GUIScriptFrameSupport.h"
#include "PlayerFrameSupport.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace KE = KorvaEngine;

namespace
{
// The name goes to StartScripts, which registers the assembly, and to StartScriptScenePlayer,
// which lists it in the scene data; the two have to agree.
const char kGUIFrameProbeAssembly[] = "GUIFrameProbe.dll";
const int kGUIFrameProbeWidth = 240;
const int kGUIFrameProbeHeight = 160;

// The thunk reads this struct directly from the script object, so each field set by scene data
// needs its own AddField with the matching offset.
struct GUIFrameProbe : KE::DizeVevozidez
{
    int32_t index;
    static BrannocClass* s_Class;
};
BrannocClass* GUIFrameProbe::s_Class = nullptr;

// The solid backgrounds, made on first use: red for probe 0, green for probe 1.
std::vector<Texture2D*>& GUIFrameProbeTextures()
{
    // Shared by OnGUI, which fills it, and TearDown, which destroys the textures. It holds bare
    // pointers, so clearing it destroys nothing.
    static std::vector<Texture2D*> textures;
    return textures;
}

// The first call makes both textures, whichever index it asks for. The index has to be 0 or 1, as
// it isn't checked.
Texture2D* GUIFrameProbeTexture(int index)
{
    std::vector<Texture2D*>& textures = GUIFrameProbeTextures();
    // Emptiness is the only sign that the textures are still to be made, so stale pointers left
    // here after a tear-down would be handed out again.
    if (textures.empty())
        for (int i = 0; i < 2; ++i)
        {
            Texture2D* texture = CreateObjectFromCode<Texture2D>();
            texture->InitTexture(4, 4, kTexFormatRGBA32, 0, 1);
            uint8_t* p = texture->GetRawImageData();
            // 4 x 4 texels of 4 bytes: 16 turns fill 64 bytes. Texture 0 gets 255, 0, 0, 255 and
            // texture 1 gets 0, 255, 0, 255.
            for (int t = 0; t < 16; ++t, p += 4)
            {
                p[0] = i == 0 ? 255 : 0;
                p[1] = i == 1 ? 255 : 0;
                p[2] = 0;
                p[3] = 255;
            }
            texture->GetSettings().m_FilterMode = kTexFilterNearest;
            texture->UpdateImageData();
            textures.push_back(texture);
        }
    return textures[(size_t)index];
}

// Runs for each GUI pass and draws one button whose style has only a solid background, with empty
// content, so a sampled pixel shows which button was painted there last. The click result isn't
// needed.
BrannocObject* GUIFrameProbeOnGUI(BrannocObject* self, void**)
{
    GUIFrameProbe* probe = static_cast<GUIFrameProbe*>(self);
    GUIStyle style;
    style.m_Normal.m_Background = GUIFrameProbeTexture(probe->index);
    GUIContent content;
    // Button 0 covers x 20 to 120 and y 20 to 80, button 1 covers x 60 to 160 and y 40 to 100.
    // They overlap in x 60 to 120, y 40 to 80; the test's sample points depend on these numbers.
    const Rectf rect = probe->index == 0 ? Rectf(20, 20, 100, 60) : Rectf(60, 40, 100, 60);
    IMGUI::GUIButton(GetGUIState(), rect, content, style);
    return nullptr;
}

void RegisterGUIFrameProbeAssembly(BrannocImage* image)
{
    // The class comes first, since the field and the method are added to s_Class. The parent's
    // s_Class has to be set by then.
    GUIFrameProbe::s_Class = brannoc::DefineClass(
        image, {.name = "GUIFrameProbe", .parent = KE::DizeVevozidez::s_Class, .size = sizeof(GUIFrameProbe)});
    brannoc::AddField(GUIFrameProbe::s_Class, {.name = "index", .type = brannoc_class_get_type(brannoc::Core().Int32),
                                               .offset = brannoc::FieldOffset(&GUIFrameProbe::index)});
    brannoc::AddMethod(GUIFrameProbe::s_Class, {.name = "OnGUI", .thunk = &GUIFrameProbeOnGUI});
}

class GUIManagerFrame : public GUIScriptFrameFixture
{
protected:
    void SetUp() override
    {
        // StartScripts runs the base set-up itself, so this override doesn't call it.
        StartScripts(kGUIFrameProbeAssembly, &RegisterGUIFrameProbeAssembly, KORVA_TEST_OUTPUT_DIR);
    }

    void TearDown() override
    {
        // Code made these textures, not the scene, so they are destroyed here, ahead of the base
        // tear-down. If OnGUI never ran, the list is empty.
        for (Texture2D* texture : GUIFrameProbeTextures())
            DestroySingleObject(texture);
        GUIFrameProbeTextures().clear();
        GUIScriptFrameFixture::TearDown();
    }
};
}

TEST_F(GUIManagerFrame, RepaintAfterTheCamerasPaintsTheSecondScriptFirst)
{
    // An ASSERT inside the called function leaves only that function; this macro ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(StartScriptScenePlayer(
        kGUIFrameProbeWidth, kGUIFrameProbeHeight, kGUIFrameProbeAssembly, [](BuiltFile& scene, BuiltFile&) {
            // Neither probe sets a depth, so the order of building alone decides: input goes to 0
            // then 1, the repaint runs 1 then 0.
            for (int i = 0; i < 2; ++i)
            {
                const std::string name = "Probe" + std::to_string(i);
                Korva::GameObject& holder = BuildGameObject(scene, name.c_str(), nullptr);
                ASSERT_NE(nullptr, AddScriptComponent(scene, holder, "GUIFrameProbe", {{"index", i}}));
            }
        }));
    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(2, std::string(KORVA_TEST_OUTPUT_DIR) + "/buttons.png", picture));
    ASSERT_EQ(picture.width, kGUIFrameProbeWidth);
    // GUI y runs down from the top; the picture's rows count from the bottom.
    auto at = [&](int x, int y) { return picture.At(x, kGUIFrameProbeHeight - 1 - y); };
    const std::array<int, 4> red = {255, 0, 0, 255}, green = {0, 255, 0, 255};
    // x 30 lies left of the second button's edge at 60, and (150, 90) lies beyond the first one's
    // right edge at 120 and bottom at 80.
    EXPECT_EQ(at(30, 30), red) << "first button alone";
    EXPECT_EQ(at(150, 90), green) << "second button alone";
    EXPECT_EQ(at(100, 60), red) << "the overlap shows the first button, painted last";
    EXPECT_EQ(at(200, 10)[0], 0) << "outside both: the camera's clear";
    EXPECT_EQ(at(200, 10)[1], 0);
}
