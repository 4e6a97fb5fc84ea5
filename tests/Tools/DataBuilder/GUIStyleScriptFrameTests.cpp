// Script-side styles and events in a whole player on Mesa's OpenGL ES: an OnGUI reads the current event in every
// pass and draws measured text with a script GUIStyle in the GUI colour; another script takes the events no OnGUI
// used from the queue and logs their text. The frames stay as PNG files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/Color.h"
#include "KorvaEngine/Event.h"
#include "KorvaEngine/GUIContent.h"
#include "KorvaEngine/GUIStyle.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Input/InputEvent.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/PreloadData.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptComponents.h"
#include "GUIScriptFrameSupport.h"
#include "PlayerFrameSupport.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

void GUI_CUSTOM_INTERNAL_set_color(const ColorRGBAf* value);
void GUI_Set_Custom_PropEnabled(uint8_t value);

namespace KE = KorvaEngine;

namespace
{
const char kStyleScriptAssembly[] = "GUIStyleScriptProbe.dll";
const int kStyleScriptWidth = 200;
const int kStyleScriptHeight = 120;

struct StyleScriptState
{
    bool disabled = false;
    std::vector<int> passes; // Event.current's type in each OnGUI pass
    KE::Rect drawn;          // the measured rectangle drawn at repaint
    std::vector<std::string> popped; // texts of the events popped outside OnGUI; "empty" for false
};

StyleScriptState& StyleScript()
{
    static StyleScriptState state;
    return state;
}

BrannocObject* StyleScriptOnGUI(BrannocObject*, void**)
{
    KE::Event* current = KE::Event::current();
    const int type = current != nullptr ? current->type() : -1;
    StyleScript().passes.push_back(type);
    KE::GUIStyle* style = KE::GUIStyle::New();
    style->normal()->set_textColor(KE::Color(1, 1, 1, 1));
    KE::RectOffset* padding = style->padding();
    padding->set_left(4);
    padding->set_right(4);
    padding->set_top(2);
    padding->set_bottom(2);
    KE::GUIContent* content = KE::GUIContent::New(brannoc::NewString("Hello"));
    const KE::Vector2 size = style->CalcSize(content);
    if (type == 7)
    {
        const ColorRGBAf red(1, 0, 0, 1);
        GUI_CUSTOM_INTERNAL_set_color(&red);
        if (StyleScript().disabled)
            GUI_Set_Custom_PropEnabled(0);
        StyleScript().drawn = KE::Rect(30, 40, size.x, size.y);
        style->Draw(StyleScript().drawn, content, 0);
    }
    return nullptr;
}

// Outside OnGUI (after the frame's GUI events, before the queue is cleared): takes every event the GUI left.
BrannocObject* StyleScriptUpdate(BrannocObject*, void**)
{
    KE::Event* event = KE::Event::New();
    while (KE::Event::PopEvent(event))
    {
        BrannocString* text = event->ToString();
        StyleScript().popped.push_back(brannoc::ToUTF8(text));
    }
    StyleScript().popped.push_back("empty");
    return nullptr;
}

struct StyleScriptProbe : KE::DizeVevozidez
{
    static BrannocClass* s_Drawer;
    static BrannocClass* s_Popper;
};
BrannocClass* StyleScriptProbe::s_Drawer = nullptr;
BrannocClass* StyleScriptProbe::s_Popper = nullptr;

void RegisterStyleScriptAssembly(BrannocImage* image)
{
    StyleScriptProbe::s_Drawer = brannoc::DefineClass(
        image, {.name = "StyleDrawer", .parent = KE::DizeVevozidez::s_Class, .size = sizeof(StyleScriptProbe)});
    brannoc::AddMethod(StyleScriptProbe::s_Drawer, {.name = "OnGUI", .thunk = &StyleScriptOnGUI});
    StyleScriptProbe::s_Popper = brannoc::DefineClass(
        image, {.name = "EventPopper", .parent = KE::DizeVevozidez::s_Class, .size = sizeof(StyleScriptProbe)});
    brannoc::AddMethod(StyleScriptProbe::s_Popper, {.name = "Update", .thunk = &StyleScriptUpdate});
}

class GUIStyleScriptFrame : public GUIScriptFrameFixture
{
protected:
    void SetUp() override
    {
        StartScripts(kStyleScriptAssembly, &RegisterStyleScriptAssembly, KORVA_TEST_OUTPUT_DIR);
        StyleScript() = StyleScriptState();
    }

    void StartStyleScriptPlayer()
    {
        StartScriptScenePlayer(
            kStyleScriptWidth, kStyleScriptHeight, kStyleScriptAssembly,
            [](BuiltFile& scene, BuiltFile&) {
                Korva::GameObject& drawer = BuildGameObject(scene, "Drawer", nullptr);
                ASSERT_NE(nullptr, AddScriptComponent(scene, drawer, "StyleDrawer", {}));
                Korva::GameObject& popper = BuildGameObject(scene, "Popper", nullptr);
                ASSERT_NE(nullptr, AddScriptComponent(scene, popper, "EventPopper", {}));
            });
    }

    static InputEvent StyleScriptEvent(int type, const Vector2f& position, int modifiers)
    {
        InputEvent event;
        event.type = type;
        event.mousePosition = position;
        event.modifiers = modifiers;
        return event;
    }

    // The brightest red of the picture inside and outside the drawn rectangle (GUI y runs down).
    struct StyleScriptInk
    {
        int inside = 0, outside = 0, otherChannels = 0;
    };
    static StyleScriptInk Measure(const playerframe::Picture& picture, const KE::Rect& r)
    {
        StyleScriptInk ink;
        for (int y = 0; y < kStyleScriptHeight; ++y)
            for (int x = 0; x < kStyleScriptWidth; ++x)
            {
                const auto p = picture.At(x, kStyleScriptHeight - 1 - y);
                const bool in = x >= r.m_XMin && x < r.m_XMin + r.m_Width && y >= r.m_YMin && y < r.m_YMin + r.m_Height;
                (in ? ink.inside : ink.outside) = std::max(in ? ink.inside : ink.outside, p[0]);
                ink.otherChannels = std::max({ink.otherChannels, p[1], p[2]});
            }
        return ink;
    }
};
}

TEST_F(GUIStyleScriptFrame, RedMeasuredTextPoppedEventsAndDisabledHalfAlpha)
{
    StartStyleScriptPlayer();
    ASSERT_FALSE(HasFatalFailure());
    // Nothing on screen takes these: the OnGUI sees them, the queue keeps them for the other script.
    GUIEventManager& queue = GetGUIEventManager();
    queue.ClearEvents();
    queue.QueueEvent(StyleScriptEvent(0, Vector2f(150, 100), 1));
    queue.QueueEvent(StyleScriptEvent(1, Vector2f(150, 100), 0));
    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(2, std::string(KORVA_TEST_OUTPUT_DIR) + "/styled_text.png", picture));

    // A layout pass before each of mouse down, mouse up and repaint, then the second frame's layout and repaint.
    EXPECT_EQ(StyleScript().passes, (std::vector<int>{8, 0, 8, 1, 8, 7, 8, 7}));
    // The first frame's script takes both events, then finds the queue empty; so does the second frame's.
    EXPECT_EQ(StyleScript().popped,
              (std::vector<std::string>{"Event: MouseDown   Position: (150.0, 100.0) Modifiers: Shift",
                                        "Event: MouseUp   Position: (150.0, 100.0) Modifiers: 0", "empty", "empty"}));

    // The measured size holds "Hello" plus the padding; the red ink lies inside it.
    const KE::Rect drawn = StyleScript().drawn;
    EXPECT_GT(drawn.m_Width, 8 + 10);
    EXPECT_GT(drawn.m_Height, 4 + 6);
    const StyleScriptInk ink = Measure(picture, drawn);
    EXPECT_GE(ink.inside, 200);
    EXPECT_EQ(ink.outside, 0);
    EXPECT_LE(ink.otherChannels, 8) << "white text in a red GUI colour is red";

    // With the GUI disabled the same text shows at half alpha over the black clear.
    StyleScript().disabled = true;
    playerframe::Picture disabled;
    ASSERT_TRUE(RunFramesAndCapture(1, std::string(KORVA_TEST_OUTPUT_DIR) + "/styled_text_disabled.png", disabled));
    const StyleScriptInk dim = Measure(disabled, StyleScript().drawn);
    EXPECT_GE(dim.inside, 100);
    EXPECT_LE(dim.inside, 150);
    EXPECT_EQ(dim.outside, 0);
}
