// Buttons and toggles in whole players drawing on Mesa's OpenGL ES: a 256 x 256 overlay canvas with an event system
// and a touch input module, touches fed through the touch layer, time scale 0 and the virtual clock moving 0.025 s a
// read (a frame reads it more than once, so the tests go by the unscaled time they see); every fade runs on unscaled
// time. The press frames stay as PNG files. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KorvaEngine.UI/Button.h"
#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/GraphicRaycaster.h"
#include "KorvaEngine.UI/Image.h"
#include "KorvaEngine.UI/Toggle.h"
#include "KorvaEngine.UI/ToggleGroup.h"
#include "KorvaEngine.UI/TouchInputModule.h"
#include "KorvaEngine.UI/UIAssembly.h"
#include "KorvaEngine/Events.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "KorvaEngine/Time.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIView.h"
#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/UI/Canvas.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/PlayerFrameSupport.h"
#include "fakes/ShellInputDouble.h"
#include "UITouchPlayerScene.h"

// A held touch fades the button to the pressed colour over 0.1 s of unscaled time, through values in between, with
// the time scale at 0; the click comes once, at release, and the button then fades to the highlighted colour.
TEST_F(UISelectablePlayerTest, ButtonPressFadesOnUnscaledTimeAndClicksOnceAtRelease)
{
    KUI::Image* image = MakeImage("Button", *m_Canvas, 100, 0);
    KUI::Button* button = SelPlayerAdd<KUI::Button>(NativeOf(image), KUI::Button::s_Class);
    ASSERT_EQ(image, button->targetGraphic().Get());
    button->onClick()->AddListener(SelPlayerDelegate("OnClick", {}));
    Frame();
    Frame();
    EXPECT_TRUE(SelPlayerNear(1.0f, SelPlayerShown(image).r));
    const float pressed = button->colors().pressedColor().r * button->colors().colorMultiplier();

    // Pressed, then held: per frame the unscaled seconds since the frame before the press (the press frame's fade
    // step counts that frame's time) and the renderer's red; the press frame and the last one are drawn.
    const float before = KE::Time::unscaledTime();
    std::vector<std::pair<float, float>> samples;
    playerframe::Picture pressFrame, lastFrame;
    Touch(UITouchPhaseBegan, 128, 128, "button_press_first.png", &pressFrame);
    samples.push_back({KE::Time::unscaledTime() - before, SelPlayerShown(image).r});
    for (int frame = 0; frame < 3; ++frame)
    {
        Frame();
        samples.push_back({KE::Time::unscaledTime() - before, SelPlayerShown(image).r});
    }
    ASSERT_TRUE(CaptureFrame("button_press_last.png", lastFrame));
    samples.push_back({KE::Time::unscaledTime() - before, SelPlayerShown(image).r});
    EXPECT_TRUE(SelPlayerHeard().empty()) << "no click while held";
    EXPECT_EQ(0.0f, KE::Time::deltaTime()) << "the time scale is 0";
    int between = 0;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const auto [since, red] = samples[i];
        if (since < 0.1f - 1e-3f)
        {
            EXPECT_GT(red, pressed + 1e-3f) << i << ": not there before 0.1 s, at " << since;
            EXPECT_LT(red, 1.0f) << i << ": on the way at " << since;
            ++between;
        }
        else
            EXPECT_NEAR(pressed, red, since > 0.1f + 1e-3f ? 1e-4f : 2e-3f) << i << ": at " << since;
        if (i > 0)
            EXPECT_LE(red, samples[i - 1].second) << i;
    }
    EXPECT_GE(between, 1) << "values in between were shown";
    // Drawn: the press frame between white and the pressed 200 of 255, the last one at 200; black around.
    const int firstRed = pressFrame.At(128, 128)[0];
    EXPECT_NEAR(samples.front().second * 255.0f, firstRed, 2.0f);
    EXPECT_GT(firstRed, 202);
    EXPECT_LT(firstRed, 253);
    EXPECT_NEAR(200, lastFrame.At(128, 128)[0], 2);
    EXPECT_EQ(0, pressFrame.At(20, 20)[0]);
    EXPECT_EQ(0, lastFrame.At(20, 20)[0]);

    Touch(UITouchPhaseEnded, 128, 128);
    Frame();
    EXPECT_EQ((std::vector<std::string>{"click"}), SelPlayerHeard());
    EXPECT_EQ(NativeOf(button).GetInstanceID(), m_System->currentSelectedGameObject()->GetInstanceID());
    for (int frame = 0; frame < 5; ++frame)
        Frame();
    EXPECT_TRUE(SelPlayerNear(button->colors().highlightedColor().r, SelPlayerShown(image).r));
    EXPECT_EQ((std::vector<std::string>{"click"}), SelPlayerHeard()) << "once";
}

// Three toggles in a group without switch-off, the first on: tapping the second turns the first off (false first)
// and the second on (true), their check marks fading over 0.1 s; tapping it again keeps it on and sends true.
TEST_F(UISelectablePlayerTest, TogglesInAGroupKeepOneOnAndFadeTheirCheckMarks)
{
    Korva::GameObject& holder = CreateGameObjectWithHideFlags("Group", true, 0, "Transform", nullptr);
    KUI::ToggleGroup* group = SelPlayerAdd<KUI::ToggleGroup>(holder, KUI::ToggleGroup::s_Class);
    KUI::Toggle* toggles[3];
    KUI::Image* marks[3];
    for (int i = 0; i < 3; ++i)
    {
        const std::string name = "Toggle" + std::to_string(i);
        KUI::Image* background = MakeImage(name.c_str(), *m_Canvas, 40, -80.0f + 80.0f * i);
        toggles[i] = SelPlayerAdd<KUI::Toggle>(NativeOf(background), KUI::Toggle::s_Class);
        marks[i] = MakeImage(("Check" + std::to_string(i)).c_str(), NativeOf(background), 20, 0);
        toggles[i]->graphic = marks[i];
        toggles[i]->set_isOn(i == 0);
        toggles[i]->set_group(group);
        toggles[i]->onValueChanged->AddListener(SelPlayerDelegate("OnBool", {brannoc::Core().Boolean}));
    }
    Frame();
    Frame();
    EXPECT_EQ(1.0f, SelPlayerShown(marks[0]).a);
    EXPECT_EQ(0.0f, SelPlayerShown(marks[1]).a);
    SelPlayerHeard().clear();

    Touch(UITouchPhaseBegan, 128, 128);
    Touch(UITouchPhaseEnded, 128, 128);
    EXPECT_EQ((std::vector<std::string>{"false", "true"}), SelPlayerHeard());
    EXPECT_FALSE(toggles[0]->isOn());
    EXPECT_TRUE(toggles[1]->isOn());
    const float clickTime = KE::Time::unscaledTime();
    std::vector<float> off{SelPlayerShown(marks[0]).a}, on{SelPlayerShown(marks[1]).a};
    while (KE::Time::unscaledTime() - clickTime < 0.1f + 0.03f)
    {
        Frame();
        const float since = KE::Time::unscaledTime() - clickTime;
        off.push_back(SelPlayerShown(marks[0]).a);
        on.push_back(SelPlayerShown(marks[1]).a);
        if (since < 0.1f - 1e-4f)
        {
            EXPECT_GT(off.back(), 0.0f) << since;
            EXPECT_LT(on.back(), 1.0f) << since;
        }
    }
    EXPECT_LT(off.front(), 1.0f) << "under way";
    EXPECT_GT(off.front(), 0.0f);
    EXPECT_TRUE(SelPlayerNear(0.0f, off.back()));
    EXPECT_TRUE(SelPlayerNear(1.0f, on.back()));
    EXPECT_EQ(0.0f, SelPlayerShown(marks[2]).a);

    SelPlayerHeard().clear();
    Tap(128, 128);
    EXPECT_EQ((std::vector<std::string>{"true"}), SelPlayerHeard()) << "the last one on stays on";
    EXPECT_TRUE(toggles[1]->isOn());
    EXPECT_FALSE(group->allowSwitchOff());
}
