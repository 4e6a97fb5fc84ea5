/*
 * Checks the input manager at run time: its default axes, the table of key names, and how keys,
 * controllers and the mouse turn into axis values. The tests feed raw state through the setters,
 * ProcessInput steps the axes from it, and InputEndFrame drops what belongs to one frame, namely
 * presses, releases and mouse deltas. Such state must therefore be checked before the frame end,
 * while axis values, held keys and controller positions outlast it. The KeyNames tests have no
 * fixture and set up the classes themselves, because the name table depends on that.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"

namespace
{
class InputManagerTest : public InputManagerFixture
{
protected:
    // An unknown name gives 0, which means no key, so a misspelt name in a test presses nothing
    // instead of failing.
    int Key(const char* name) { return StringToKey(name); }
};

// Keys are given by name. An empty string stands for an unset slot, because KeyToString returns an
// empty string for code 0.
struct DefaultAxis
{
    const char* name;
    int type;
    const char* positive;
    const char* negative;
    const char* altPositive;
    const char* altNegative;
    int axis;
    bool invert;
};
}

TEST_F(InputManagerTest, ClassAndDefaultAxes)
{
    EXPECT_STREQ(Object::ClassIDToString(13), "InputManager");
    EXPECT_EQ(Object::GetSuperClassID(13), 6);
    // The fixture put m_Input into the context slot, and the global lookup has to find that same
    // object.
    EXPECT_EQ(GetInputManagerPtr(), m_Input);
    EXPECT_TRUE(m_Input->GetSimulateMouseWithTouches());
    EXPECT_FALSE(m_Input->ShouldQuit());
    // Quitting is only a request held in the manager, so it can be withdrawn afterwards.
    m_Input->QuitApplication();
    EXPECT_TRUE(m_Input->ShouldQuit());
    m_Input->CancelQuitApplication();
    EXPECT_FALSE(m_Input->ShouldQuit());

    // The order counts, not just the content: names repeat, and tests here and in the stored form
    // address axes by index. Type 0 rows work from keys, type 1 from the mouse and type 2 from a
    // controller.
    const DefaultAxis expected[] = {
        {"Horizontal", 0, "right", "left", "d", "a", 0, false},
        {"Vertical", 0, "up", "down", "w", "s", 0, false},
        {"Fire1", 0, "left ctrl", "", "mouse 0", "", 0, false},
        {"Fire2", 0, "left alt", "", "mouse 1", "", 0, false},
        {"Fire3", 0, "left cmd", "", "mouse 2", "", 0, false},
        {"Jump", 0, "space", "", "", "", 0, false},
        {"Mouse X", 1, "", "", "", "", 0, false},
        {"Mouse Y", 1, "", "", "", "", 1, false},
        {"Mouse ScrollWheel", 1, "", "", "", "", 2, false},
        {"Horizontal", 2, "", "", "", "", 0, false},
        {"Vertical", 2, "", "", "", "", 1, true},
        {"Fire1", 0, "joystick button 0", "", "", "", 0, false},
        {"Fire2", 0, "joystick button 1", "", "", "", 0, false},
        {"Fire3", 0, "joystick button 2", "", "", "", 0, false},
        {"Jump", 0, "joystick button 3", "", "", "", 0, false},
        {"Submit", 0, "return", "", "joystick button 0", "", 0, false},
        {"Submit", 0, "enter", "", "space", "", 0, false},
        {"Cancel", 0, "escape", "", "joystick button 1", "", 0, false},
    };
    const InputManager::Axes& axes = m_Input->GetAxes();
    // Must stop the test on a different count, since the loop uses the same index for the expected
    // table.
    ASSERT_EQ(axes.size(), 18u);
    for (size_t i = 0; i < axes.size(); ++i)
    {
        SCOPED_TRACE(i);
        const InputAxis& axis = axes[i];
        EXPECT_EQ(axis.m_Name, expected[i].name);
        EXPECT_EQ(axis.type, expected[i].type);
        EXPECT_EQ(KeyToString(axis.positiveButton), expected[i].positive);
        EXPECT_EQ(KeyToString(axis.negativeButton), expected[i].negative);
        EXPECT_EQ(KeyToString(axis.altPositiveButton), expected[i].altPositive);
        EXPECT_EQ(KeyToString(axis.altNegativeButton), expected[i].altNegative);
        EXPECT_EQ(axis.axis, expected[i].axis);
        EXPECT_EQ(axis.invert, expected[i].invert);
        EXPECT_EQ(axis.joyNum, 0);
    }
    // The makers' settings: analog key, button, mouse, controller.
    EXPECT_EQ(axes[0].sensitivity, 3.0f);
    EXPECT_EQ(axes[0].gravity, 3.0f);
    EXPECT_TRUE(axes[0].snap);
    EXPECT_EQ(axes[0].dead, 0.001f);
    EXPECT_EQ(axes[2].sensitivity, 1000.0f);
    EXPECT_EQ(axes[2].gravity, 1000.0f);
    EXPECT_FALSE(axes[2].snap);
    EXPECT_EQ(axes[6].dead, 0.0f);
    EXPECT_EQ(axes[6].sensitivity, 0.1f);
    EXPECT_EQ(axes[9].gravity, 0.0f);
    EXPECT_EQ(axes[9].dead, 0.19f);
    EXPECT_EQ(axes[9].sensitivity, 1.0f);
}

TEST_F(InputManagerTest, ResetRestoresTheDefaults)
{
    m_Input->GetAxes().clear();
    // One foreign axis replaces the defaults. A Reset that appended instead of replacing would end
    // with 19 axes and "Custom" in front.
    m_Input->GetAxes().push_back(InputAxis(KorvaStr("Custom")));
    m_Input->Reset();
    ASSERT_EQ(m_Input->GetAxes().size(), 18u);
    EXPECT_EQ(m_Input->GetAxes().front().m_Name, "Horizontal");
    EXPECT_EQ(m_Input->GetAxes().back().m_Name, "Cancel");
}

TEST(KeyNames, KnownNamesAndCodes)
{
    // A plain TEST has no suite setup, so the classes are initialised here. Repeated calls return
    // at once.
    InitializeInputTestClasses();
    // Numbered controllers start at 350 with 20 codes each: "joystick 11 button 19" is 350 + 10 *
    // 20 + 19 = 569. Without a number the block starts at 330. "Space" gives 0 where "space" gives
    // 32, so case matters.
    const struct { const char* name; int code; } cases[] = {
        {"joystick 11 button 19", 569}, {"joystick 1 button 0", 350}, {"joystick button 0", 330},
        {"joystick button 19", 349},   {"left ctrl", 306},            {"undo", 322},
        {"mouse 6", 329},              {"world 95", 255},             {"[9]", 265},
        {"equals", 272},               {"page down", 281},            {"f15", 296},
        {"backspace", 8},              {"space", 32},                 {"!", 33},
        {"@", 64},                     {"0", 48},                     {"[", 91},
        {"`", 96},                     {"z", 122},                    {"delete", 127},
        {"%", 0},                      {"", 0},                       {"Space", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringToKey(c.name), c.code) << c.name;
    // A code without a name, such as 37, and codes beyond either end of the range all give an
    // empty string.
    EXPECT_EQ(KeyToString(37), "");
    EXPECT_EQ(KeyToString(0), "");
    EXPECT_EQ(KeyToString(570), "");
    EXPECT_EQ(KeyToString(-1), "");
}

TEST(KeyNames, EveryNamedCodeMapsToItsNameAndBack)
{
    InitializeInputTestClasses();
    std::set<std::string> names;
    int named = 0;
    for (int code = 0; code < kKeyCodeCount; ++code)
    {
        const KorvaStr name = KeyToString(code);
        // Gaps in the code range are allowed, so unnamed codes are skipped and not counted.
        if (name.empty())
            continue;
        ++named;
        // The insert reports false if another code already has this name, in which case the way
        // back from name to code could not be unique.
        EXPECT_TRUE(names.insert(name.c_str()).second) << "duplicate " << name.c_str();
        EXPECT_EQ(StringToKey(name), code) << name.c_str();
    }
    // The total guards the skip above: a code that lost its name would otherwise go unnoticed.
    EXPECT_EQ(named, 478);
}

TEST_F(InputManagerTest, HorizontalKeyAxisTable)
{
    const float dt = 0.1f;
    const int right = Key("right"), left = Key("left");
    struct Step { bool right; bool left; float value; float raw; };
    // At sensitivity 3 and 0.1 s a held key adds 0.3 per step, so the fourth step would reach 1.2
    // and is capped. On release, gravity takes 0.3 off again. Pressing left at 0.4 first snaps to
    // 0 and uses up that step; only the next one reaches -0.3.
    const Step steps[] = {
        {true, false, 0.3f, 1.0f},  {true, false, 0.6f, 1.0f},  {true, false, 0.9f, 1.0f},
        {true, false, 1.0f, 1.0f},  {true, false, 1.0f, 1.0f},  // capped at 1
        {false, false, 0.7f, 0.0f}, {false, false, 0.4f, 0.0f}, // gravity 3/s
        {true, true, 0.4f, 0.0f},                               // both held: unchanged
        {false, true, 0.0f, -1.0f},                             // snap from positive
        {false, true, -0.3f, -1.0f}, {false, true, -0.6f, -1.0f},
        {false, false, -0.3f, 0.0f}, {false, false, 0.0f, 0.0f}, {false, false, 0.0f, 0.0f},
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i)
    {
        SCOPED_TRACE(i);
        m_Input->SetKeyState(right, steps[i].right);
        m_Input->SetKeyState(left, steps[i].left);
        SetDeltaTime(dt);
        m_Input->ProcessInput();
        // The value builds up over many float steps and needs a tolerance. The raw value is set
        // afresh from the keys and can be compared exactly.
        EXPECT_NEAR(m_Input->GetAxis("Horizontal"), steps[i].value, 1e-5f);
        EXPECT_EQ(m_Input->GetAxisRaw("Horizontal"), steps[i].raw);
        // Ends the frame so that the press is forgotten. Otherwise a key released in a later step
        // would still count as held.
        m_Input->InputEndFrame();
    }
}

TEST_F(InputManagerTest, ButtonAxisReachesOneInTheFirstFrame)
{
    m_Input->SetKeyState(Key("left ctrl"), true);
    // Sensitivity 1000 over 1/60 s would add about 16.7, which is capped at 1. Gravity 1000 brings
    // it back to 0 just as fast.
    Frame(1.0f / 60.0f);
    EXPECT_EQ(m_Input->GetAxis("Fire1"), 1.0f);
    m_Input->SetKeyState(Key("left ctrl"), false);
    Frame(1.0f / 60.0f);
    EXPECT_EQ(m_Input->GetAxis("Fire1"), 0.0f);
}

TEST_F(InputManagerTest, ControllerAxesDeadZoneInvertAndCombination)
{
    // Beyond the dead zone of 0.19 the rest is stretched to the full range: (0.595 - 0.19) / (1 -
    // 0.19) = 0.405 / 0.81 = 0.5. A stick at exactly 0.19 still gives 0, and input beyond 1 is
    // clamped.
    const struct { float stick; float horizontal; } cases[] = {
        {0.19f, 0.0f}, {0.1f, 0.0f}, {0.595f, 0.5f}, {-0.595f, -0.5f}, {1.0f, 1.0f}, {3.0f, 1.0f}, {-2.0f, -1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stick);
        m_Input->SetJoystickPosition(4, 0, c.stick);
        m_Input->SetJoystickPosition(4, 1, c.stick);
        // Two frames: the inverted axis must not flip back and forth.
        for (int frame = 0; frame < 2; ++frame)
        {
            // The stick is set once for both frames, as a controller position is not cleared at
            // the frame end.
            Frame(0.02f);
            EXPECT_NEAR(m_Input->GetAxis("Horizontal"), c.horizontal, 1e-6f);
            EXPECT_NEAR(m_Input->GetAxis("Vertical"), -c.horizontal, 1e-6f);
        }
    }

    // Row 0 takes the largest deflection of rows 1..11, whatever was written to it.
    m_Input->ResetInputAxes();
    m_Input->SetJoystickPosition(0, 2, 0.9f);
    // Deflections are compared by magnitude and keep their sign, so -0.7 wins over 0.4.
    m_Input->SetJoystickPosition(3, 2, -0.7f);
    m_Input->SetJoystickPosition(11, 2, 0.4f);
    m_Input->SetJoystickPosition(5, 3, 0.25f);
    m_Input->ProcessInput();
    EXPECT_EQ(m_Input->GetJoystickPosition(0, 2), -0.7f);
    EXPECT_EQ(m_Input->GetJoystickPosition(0, 3), 0.25f);
    // A column that no controller has moved combines to 0.
    EXPECT_EQ(m_Input->GetJoystickPosition(0, 4), 0.0f);
}

TEST_F(InputManagerTest, GetAxisTakesTheLargerMagnitudeAndTheFirstOnATie)
{
    // A held key (0.3 after one frame) against a controller at -0.5.
    m_Input->SetKeyState(Key("right"), true);
    // Past the dead zone this is -0.5, larger in magnitude than the key's 0.3.
    m_Input->SetJoystickPosition(1, 0, -0.595f);
    Frame(0.1f);
    EXPECT_NEAR(m_Input->GetAxis("Horizontal"), -0.5f, 1e-6f);
    EXPECT_EQ(m_Input->GetAxisRaw("Horizontal"), 1.0f); // key raw 1 beats the controller's -0.5

    InputManager::Axes& axes = m_Input->GetAxes();
    axes.push_back(InputAxis(KorvaStr("Tie")));
    // The value is set by hand and ProcessInput is not called again, so GetAxis sees exactly these
    // numbers. At equal magnitude the axis added first wins.
    axes.back().value = 0.5f;
    axes.push_back(InputAxis(KorvaStr("Tie")));
    axes.back().value = -0.5f;
    EXPECT_EQ(m_Input->GetAxis("Tie"), 0.5f);
    // An unknown axis name gives 0 or false and is not an error.
    EXPECT_EQ(m_Input->GetAxis("Nothing"), 0.0f);
    EXPECT_EQ(m_Input->GetAxisRaw("Nothing"), 0.0f);
    EXPECT_FALSE(m_Input->GetButtonDown("Nothing"));
}

TEST_F(InputManagerTest, MouseAxesReportTheScaledDelta)
{
    m_Input->SetMouseDelta(Vector2f(5.0f, -2.0f));
    // The scroll wheel axis takes the y part: 3 * 0.1 = 0.3. Had it used x, the result would be
    // 0.1.
    m_Input->SetMouseScrollDelta(Vector2f(1.0f, 3.0f));
    m_Input->ProcessInput();
    EXPECT_FLOAT_EQ(m_Input->GetAxisRaw("Mouse X"), 0.5f);
    EXPECT_FLOAT_EQ(m_Input->GetAxis("Mouse Y"), -0.2f);
    EXPECT_FLOAT_EQ(m_Input->GetAxis("Mouse ScrollWheel"), 0.3f);

    m_Input->InputEndFrame();
    EXPECT_EQ(m_Input->GetMouseDelta(), Vector2f(0.0f, 0.0f));
    EXPECT_EQ(m_Input->GetMouseScrollDelta(), Vector2f(0.0f, 0.0f));
    // With the deltas cleared the mouse axis drops straight to 0; unlike a key axis it does not
    // fall back gradually.
    m_Input->ProcessInput();
    EXPECT_EQ(m_Input->GetAxis("Mouse X"), 0.0f);
}

TEST_F(InputManagerTest, KeyPressedAndReleasedInOneFrame)
{
    const int a = Key("a");
    m_Input->SetKeyState(a, true);
    m_Input->SetKeyState(a, false);
    // The press of this frame keeps the key held although it is already up, so a tap shorter than
    // a frame is not lost.
    EXPECT_TRUE(m_Input->GetKey(a));
    EXPECT_TRUE(m_Input->GetKeyDown(a));
    EXPECT_TRUE(m_Input->GetKeyUp(a));
    // The axis sees the short press too.
    SetDeltaTime(0.1f);
    m_Input->ProcessInput();
    // "a" is the alternative negative key of Horizontal: one step of 3 * 0.1, downwards.
    EXPECT_NEAR(m_Input->GetAxis("Horizontal"), -0.3f, 1e-6f);

    m_Input->InputEndFrame();
    EXPECT_FALSE(m_Input->GetKey(a));
    EXPECT_FALSE(m_Input->GetKeyDown(a));
    EXPECT_FALSE(m_Input->GetKeyUp(a));

    // Held across the frame end: down only in the first frame.
    m_Input->SetKeyState(a, true);
    m_Input->SetKeyState(a, true);
    m_Input->InputEndFrame();
    EXPECT_TRUE(m_Input->GetKey(a));
    EXPECT_FALSE(m_Input->GetKeyDown(a));
    m_Input->SetKeyState(a, false);
    EXPECT_TRUE(m_Input->GetKeyUp(a));
    // Without a press in the same frame, a release takes effect at once.
    EXPECT_FALSE(m_Input->GetKey(a));
}

TEST_F(InputManagerTest, SubmitButtonDownInTheFirstFrameOnly)
{
    // "return" and "joystick button 0" belong to the first Submit axis, "enter" and "space" to the
    // second, so the lookup must consider both axes of that name.
    for (const char* name : {"return", "enter", "space", "joystick button 0"})
    {
        SCOPED_TRACE(name);
        m_Input->SetKeyState(Key(name), true);
        EXPECT_TRUE(m_Input->GetButtonDown("Submit"));
        EXPECT_FALSE(m_Input->GetButtonDown("Cancel"));
        m_Input->InputEndFrame();
        EXPECT_FALSE(m_Input->GetButtonDown("Submit"));
        m_Input->SetKeyState(Key(name), false);
        // A second frame end removes the release, so the next key starts from an idle manager.
        m_Input->InputEndFrame();
    }
    // Cancel has its own keys.
    m_Input->SetKeyState(Key("escape"), true);
    EXPECT_TRUE(m_Input->GetButtonDown("Cancel"));
}

TEST_F(InputManagerTest, ResetInputAxesKeepsRawValues)
{
    m_Input->SetKeyState(Key("right"), true);
    m_Input->SetJoystickPosition(2, 5, 0.8f);
    m_Input->SetMouseDelta(Vector2f(3.0f, 4.0f));
    Frame(0.1f);
    // Set again because the frame end inside Frame has already cleared the first delta.
    m_Input->SetMouseDelta(Vector2f(3.0f, 4.0f));

    m_Input->ResetInputAxes();
    EXPECT_EQ(m_Input->GetAxis("Horizontal"), 0.0f);
    // The raw value stays as the last ProcessInput left it, while the smoothed value goes to 0.
    EXPECT_EQ(m_Input->GetAxisRaw("Horizontal"), 1.0f);
    EXPECT_FALSE(m_Input->GetKey(Key("right")));
    EXPECT_EQ(m_Input->GetJoystickPosition(2, 5), 0.0f);
    EXPECT_EQ(m_Input->GetMouseDelta(), Vector2f(0.0f, 0.0f));

    // Loading calls it through the consistency check.
    m_Input->SetKeyState(Key("up"), true);
    m_Input->CheckConsistency();
    EXPECT_FALSE(m_Input->GetKey(Key("up")));
}

TEST_F(InputManagerTest, OutOfRangeCodesRowsAndAxesAreIgnored)
{
    // Accepted key codes run from 1 to 569; these lie just outside, at 0, or far away.
    for (int key : {-1, 0, 570, 100000})
    {
        m_Input->SetKeyState(key, true);
        EXPECT_FALSE(m_Input->GetKey(key)) << key;
        EXPECT_FALSE(m_Input->GetKeyDown(key)) << key;
    }
    // Code 0 stands for every unset button slot: it must not fire the default axes.
    EXPECT_FALSE(m_Input->GetButtonDown("Jump"));
    m_Input->SetKeyState(569, true);
    EXPECT_TRUE(m_Input->GetKey(569));

    // Rows run from 0 to 11 and axes from 0 to 19. Each bound is passed on its own, then both
    // together.
    const struct { int row; int axis; } outside[] = {{-1, 0}, {12, 0}, {0, -1}, {0, 20}, {100, 100}};
    for (const auto& c : outside)
    {
        m_Input->SetJoystickPosition(c.row, c.axis, 0.5f);
        EXPECT_EQ(m_Input->GetJoystickPosition(c.row, c.axis), 0.0f);
    }
    m_Input->SetJoystickPosition(11, 19, 0.5f);
    EXPECT_EQ(m_Input->GetJoystickPosition(11, 19), 0.5f);
    // None of the ignored writes may have landed in another cell. The sweep stops before axis 19,
    // where the last valid cell was just set.
    for (int row = 0; row < 12; ++row)
        for (int axis = 0; axis < 19; ++axis)
            EXPECT_EQ(m_Input->GetJoystickPosition(row, axis), 0.0f);
}
