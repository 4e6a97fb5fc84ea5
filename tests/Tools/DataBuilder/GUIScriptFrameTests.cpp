// The script GUI with the built-in skin in a whole player on Mesa's OpenGL ES: an OnGUI draws a label, a box, a
// button and a texture through KorvaEngine.GUI; scripted clicks reach the button; the skin read back from the
// built-in resources has its styles and settings. The frames stay as PNG files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Event.h"
#include "KorvaEngine/Font.h"
#include "KorvaEngine/GUI.h"
#include "KorvaEngine/GUISkin.h"
#include "KorvaEngine/GUIStyle.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Input/InputEvent.h"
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
const char kSkinFrameAssembly[] = "GUISkinFrameProbe.dll";
const int kSkinFrameWidth = 320;
const int kSkinFrameHeight = 160;
// OnGUI draws at these rectangles, and the test's clicks and sampled pixels are picked to fall
// inside them, so moving one means moving its points too.
const KE::Rect kSkinFrameLabel(10, 10, 200, 26);
const KE::Rect kSkinFrameBox(10, 50, 100, 90);
const KE::Rect kSkinFrameButton(130, 50, 100, 40);
const KE::Rect kSkinFrameImage(250, 50, 40, 40);

// How the OnGUI thunk reports to the test. The pass list and the click count grow over the whole
// test; the other fields are overwritten in each pass and hold the last result.
struct SkinFrameState
{
    std::vector<int> passes;   // Event.current's type in each OnGUI pass
    int clicks = 0;            // passes in which Button returned true
    bool defaultSkinCurrent = false; // GUI.skin is the built-in skin, also after setting it to null
    std::vector<std::string> missingStyles; // cache names FindStyle did not give back under that name
    bool settingsDefaults = false;
    bool buttonHasBackground = false;
    int enumerated = 0; // styles GetEnumerator gives
    std::string fontName; // the skin's font as read back, empty for none
};

SkinFrameState& SkinFrame()
{
    static SkinFrameState state;
    return state;
}

// The scene data points the image field at the green texture in the shared assets file.
struct SkinFrameProbe : KE::DizeVevozidez
{
    KE::Texture* image;
    static BrannocClass* s_Class;
};
BrannocClass* SkinFrameProbe::s_Class = nullptr;

// Runs in every pass, so it resets the list and the counter first.
void SkinFrameCheckSkin(KE::GUISkin* skin)
{
    SkinFrameState& state = SkinFrame();
    state.missingStyles.clear();
    for (const char* name : KE::GUISkin::kCacheNames)
    {
        KE::GUIStyle* style = skin->FindStyle(brannoc::NewString(name));
        // A style that comes back under another name counts as missing too, so a fallback style
        // can't pass for the one asked for.
        if (style == nullptr || brannoc::ToUTF8(style->name()) != name)
            state.missingStyles.push_back(name);
    }
    const KE::GUISettings* settings = skin->m_Settings;
    // A skin without settings gives false before any field is read. The floats compare exactly, as
    // 1, -1 and 0.5 have exact binary forms.
    state.settingsDefaults = settings != nullptr && settings->m_DoubleClickSelectsWord &&
                             settings->m_TripleClickSelectsLine && settings->m_CursorColor.r == 1 &&
                             settings->m_CursorColor.a == 1 && settings->m_CursorFlashSpeed == -1.0f &&
                             settings->m_SelectionColor.r == 0.5f && settings->m_SelectionColor.b == 1.0f;
    // Styles are picked by position: 1 for the button here, 0 for the box in SkinFrameOnGUI.
    state.buttonHasBackground = skin->m_Styles[1]->normal()->m_Background != nullptr;
    // A font object with a zero cached pointer counts as no font, and its name isn't asked for.
    state.fontName = skin->font() != nullptr && skin->font()->GetCachedPtr() != 0 ? skin->font()->name() : "";
    state.enumerated = 0;
    KE::GUISkinStyleEnumerator* styles = skin->GetEnumerator();
    while (styles->MoveNext())
        ++state.enumerated;
}

BrannocObject* SkinFrameOnGUI(BrannocObject* self, void**)
{
    SkinFrameState& state = SkinFrame();
    KE::Event* current = KE::Event::current();
    // Recorded before any control runs, as a control may use the event and change its type. -1
    // stands for no current event.
    state.passes.push_back(current != nullptr ? current->type() : -1);
    // Read before the skin is set to null, so the comparison below covers both the skin a pass
    // starts with and the one that null brings back.
    KE::GUISkin* skin = KE::GUI::skin();
    BrannocObject* builtin = KE::GUIUtility::GetDefaultSkin();
    KE::GUI::set_skin(nullptr);
    state.defaultSkinCurrent = skin != nullptr && skin == builtin && KE::GUI::skin() == builtin &&
                               KE::GUISkin::current() == builtin;
    // The pass is already recorded and the flag is false, so the test fails on its expectations
    // instead of on a null skin.
    if (skin == nullptr)
        return nullptr;
    SkinFrameCheckSkin(skin);
    KE::GUI::Label(kSkinFrameLabel, brannoc::NewString("Score 42"));
    // The box gets its style passed in; the label and the button take theirs from the current
    // skin.
    KE::GUI::Box(kSkinFrameBox, brannoc::NewString("Box"), skin->m_Styles[0]);
    // The same call draws the button and handles the mouse, so it has to run in every pass. Down
    // and up are separate passes, and only the one completing the click returns true.
    if (KE::GUI::Button(kSkinFrameButton, brannoc::NewString("Play")))
        ++state.clicks;
    KE::GUI::DrawTexture(kSkinFrameImage, static_cast<SkinFrameProbe*>(self)->image);
    return nullptr;
}

void RegisterSkinFrameAssembly(BrannocImage* image)
{
    // The script class has a different name from the struct; AddScriptComponent has to use
    // "SkinFrameDrawer".
    SkinFrameProbe::s_Class = brannoc::DefineClass(
        image, {.name = "SkinFrameDrawer", .parent = KE::DizeVevozidez::s_Class, .size = sizeof(SkinFrameProbe)});
    brannoc::AddField(SkinFrameProbe::s_Class, {.name = "image",
                                                .type = brannoc_class_get_type(KE::Texture::s_Class),
                                                .attributes = BRANNOC_FIELD_PUBLIC,
                                                .offset = brannoc::FieldOffset(&SkinFrameProbe::image)});
    brannoc::AddMethod(SkinFrameProbe::s_Class, {.name = "OnGUI", .thunk = &SkinFrameOnGUI});
}

class GUIScriptFrame : public GUIScriptFrameFixture
{
protected:
    void SetUp() override
    {
        StartScripts(kSkinFrameAssembly, &RegisterSkinFrameAssembly, KORVA_TEST_OUTPUT_DIR);
        // The state is static, so results of an earlier test are wiped here.
        SkinFrame() = SkinFrameState();
    }

    void StartSkinFramePlayer()
    {
        // The assets callback sets this pointer and the objects callback reads it.
        // StartScriptScenePlayer runs the assets one first, although it is passed last; the other
        // order would put null in the image field.
        Texture2D* green = nullptr;
        StartScriptScenePlayer(
            kSkinFrameWidth, kSkinFrameHeight, kSkinFrameAssembly,
            [&green](BuiltFile& scene, BuiltFile&) {
                Korva::GameObject& drawer = BuildGameObject(scene, "Drawer", nullptr);
                ASSERT_NE(nullptr,
                          AddScriptComponent(scene, drawer, "SkinFrameDrawer", {{"image", ScriptField(green)}}));
            },
            // A green picture for DrawTexture.
            [&green](BuiltFile& shared) {
                green = shared.Produce<Texture2D>();
                green->SetName("Green");
                green->InitTexture(8, 8, kTexFormatRGBA32, 0, 1);
                uint8_t* pixels = green->GetRawImageData();
                // 64 pixels of four bytes, each opaque green.
                for (int i = 0; i < 8 * 8; ++i)
                {
                    pixels[i * 4 + 0] = 0;
                    pixels[i * 4 + 1] = 255;
                    pixels[i * 4 + 2] = 0;
                    pixels[i * 4 + 3] = 255;
                }
            });
    }

    static InputEvent SkinFrameMouse(int type, const Vector2f& position)
    {
        InputEvent event;
        event.type = type;
        event.mousePosition = position;
        return event;
    }

    // The pixel at GUI coordinates (y runs down).
    static std::array<int, 4> SkinFramePixel(const playerframe::Picture& picture, int x, int y)
    {
        // Picture rows count from the bottom: GUI y 70 is row 160 - 1 - 70 = 89.
        return picture.At(x, kSkinFrameHeight - 1 - y);
    }

    // Pixels in the rectangle whose three channels all exceed the level.
    static int SkinFrameBright(const playerframe::Picture& picture, const KE::Rect& r, int level)
    {
        // The right and bottom edges are left out, so the label covers x 10 to 209 and y 10 to 35.
        // All three channels must pass the level, which keeps plain colours such as the green
        // texture from counting as white text.
        int count = 0;
        for (int y = (int)r.m_YMin; y < (int)(r.m_YMin + r.m_Height); ++y)
            for (int x = (int)r.m_XMin; x < (int)(r.m_XMin + r.m_Width); ++x)
            {
                const auto p = SkinFramePixel(picture, x, y);
                count += p[0] > level && p[1] > level && p[2] > level ? 1 : 0;
            }
        return count;
    }
};
}

TEST_F(GUIScriptFrame, BuiltinSkinDrawsLabelBoxButtonAndTextureAndTheButtonClicksOnce)
{
    StartSkinFramePlayer();
    // An ASSERT inside the helper leaves only the helper, so the test checks for failure itself.
    ASSERT_FALSE(HasFatalFailure());
    GUIEventManager& queue = GetGUIEventManager();
    queue.ClearEvents();
    // The middle of the button, which covers x 130 to 230 and y 50 to 90.
    const Vector2f onButton(180, 70);
    queue.QueueEvent(SkinFrameMouse(0, onButton));
    queue.QueueEvent(SkinFrameMouse(1, onButton));
    playerframe::Picture picture;
    // Both mouse events are handled in the first frame, each after a layout pass: 8, 0, 8, 1. The
    // repaint adds 8, 7, and the second frame, with nothing queued, only another 8, 7.
    ASSERT_TRUE(RunFramesAndCapture(2, std::string(KORVA_TEST_OUTPUT_DIR) + "/skin_controls.png", picture));

    // The built-in skin, read back from the built-in resources, is current in every pass.
    EXPECT_EQ(SkinFrame().passes, (std::vector<int>{8, 0, 8, 1, 8, 7, 8, 7}));
    EXPECT_TRUE(SkinFrame().defaultSkinCurrent);
    // The message is evaluated only on failure, so front() is never called on an empty list.
    EXPECT_TRUE(SkinFrame().missingStyles.empty()) << SkinFrame().missingStyles.front();
    EXPECT_TRUE(SkinFrame().settingsDefaults);
    EXPECT_TRUE(SkinFrame().buttonHasBackground);
    EXPECT_EQ(SkinFrame().enumerated, KE::GUISkin::kBuiltinStyleCount);
    EXPECT_EQ(SkinFrame().fontName, "Arial.ttf") << "the skin's font is written and read back";
    // Press and release on the button: true in the mouse-up pass alone.
    EXPECT_EQ(SkinFrame().clicks, 1);

    // White label text; the box's dark fill inside its lighter rim; the button's fill; the green texture.
    EXPECT_GT(SkinFrameBright(picture, kSkinFrameLabel, 128), 20);
    // Well inside the box and below its title; the tolerance allows red from 25 to 41.
    const auto boxFill = SkinFramePixel(picture, 20, 120);
    EXPECT_NEAR(boxFill[0], 33, 8);
    EXPECT_GT(boxFill[2], boxFill[0]) << "a bluish grey";
    // The box's leftmost column, x 10, where the rim runs.
    const auto boxRim = SkinFramePixel(picture, 10, 110);
    EXPECT_GT(boxRim[0], boxFill[0] + 40) << "the rim";
    EXPECT_GT(SkinFrameBright(picture, kSkinFrameBox, 128), 10) << "the box's title";
    // Six pixels in from the button's top left corner, past its edge and away from the centred
    // caption.
    const auto buttonFill = SkinFramePixel(picture, 136, 56);
    EXPECT_GE(buttonFill[0], 40);
    EXPECT_LE(buttonFill[0], 110);
    EXPECT_GT(buttonFill[2], buttonFill[0]);
    EXPECT_GT(SkinFrameBright(picture, kSkinFrameButton, 128), 20) << "the button's caption";
    // The centre of the image rectangle, so its edges don't matter.
    const auto green = SkinFramePixel(picture, 270, 70);
    EXPECT_LE(green[0], 8);
    EXPECT_GE(green[1], 240);
    EXPECT_LE(green[2], 8);
    // Right of the label, which ends at x 210, and above the image, which starts at y 50.
    EXPECT_EQ(SkinFramePixel(picture, 300, 20)[1], 0) << "nothing drawn outside the controls";

    // Pressed on the button and released beside it: no click.
    queue.QueueEvent(SkinFrameMouse(0, onButton));
    // 30 below the button's lower edge at y 90, and clear of the other controls.
    queue.QueueEvent(SkinFrameMouse(1, Vector2f(180, 120)));
    playerframe::Picture after;
    ASSERT_TRUE(RunFramesAndCapture(1, std::string(KORVA_TEST_OUTPUT_DIR) + "/skin_controls_released_outside.png",
                                    after));
    // The count runs on from the first click, so 1 means this press added nothing.
    EXPECT_EQ(SkinFrame().clicks, 1);
}
