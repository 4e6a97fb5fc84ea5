// Keys, mouse, axes, text and touches through the script API, over the engine's input manager and touch layer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KorvaEngine/Input.h"
#include "ObjectModelTestSupport.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIView.h"
#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/TimeManager.h"
#include "fakes/ShellInputDouble.h"

namespace KE = KorvaEngine;

// The input manager's text fields, which nothing on this platform writes.
struct InputManagerTestAccess
{
    // The setters write the manager's fields directly, so a test can supply typed and composed
    // text for the script API to read.
    static void SetInputString(InputManager& input, const char* text) { input.m_InputString = text; }
    static void SetCompositionString(InputManager& input, const char* text) { input.m_CompositionString = text; }
    static int IMECompositionMode(const InputManager& input) { return input.m_IMECompositionMode; }
};

namespace
{
// The touch layer's GetTouch as the bindings see it: the program links them to this double (see CMakeLists),
// which forwards to the real one unless told to fail.
bool gFailTouchReads = false;
}

// These names follow the linker's wrap option: calls to GetTouch go to the __wrap_ function, and
// __real_ reaches the original. The rest of the name is the mangled signature, with "m" for
// unsigned long, so a change to GetTouch's parameters has to be carried over to both declarations.
extern "C" bool __real__Z8GetTouchmR5Touch(size_t index, Touch& touch);
extern "C" bool __wrap__Z8GetTouchmR5Touch(size_t index, Touch& touch)
{
    // The failure leaves the caller's touch unwritten, while the touch count stays as it was.
    if (gFailTouchReads)
        return false;
    return __real__Z8GetTouchmR5Touch(index, touch);
}

namespace
{
class InputApiTest : public ObjectScriptTest
{
protected:
    void SetUp() override
    {
        // The input manager is made and put in the context before InputInit runs. The shell double
        // gets a raw pointer to the view; m_View is what keeps it alive.
        ObjectScriptTest::SetUp();
        m_Input = static_cast<InputManager*>(
            Object::Produce(ClassID(InputManager), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kInputManager, m_Input);
        InitScreenManager();
        // Twice the view's size in points, so positions are scaled by 2 and flipped: the point
        // (90, 100) becomes x = 90 * 2 = 180 and y = 960 - 100 * 2 = 760.
        GetScreenManager().SetScreen(640, 960, 60);
        m_View = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
        shellinput::Reset();
        shellinput::SetGLView(m_View.get());
        InputInit();
    }
    void TearDown() override
    {
        // Cleared first, so that a test which made touch reads fail does not pass that on to the
        // next one.
        gFailTouchReads = false;
        InputShutdown();
        // The touches and the shell double hold raw pointers to the view, so both let go of it
        // before m_View is reset. In the same way the manager leaves the context before it is
        // destroyed.
        m_Fingers.clear();
        shellinput::Reset();
        m_View.reset();
        ReleaseScreenManager();
        SetManagerPtrInContext(ManagerContext::kInputManager, nullptr);
        DestroySingleObject(m_Input);
        ObjectScriptTest::TearDown();
    }

    // One platform event of a finger, with every finger still down in the all-touches set.
    void Event(int finger, UITouchPhase phase, double x, double y, double timestamp)
    {
        // A finger keeps one UITouch object from its first event to its last, as the platform
        // does, so the touch layer can recognise it. Looking up an unknown finger inserts a null
        // entry, which is then filled.
        std::shared_ptr<UITouch>& touch = m_Fingers[finger];
        if (touch == nullptr)
            touch = std::make_shared<UITouch>(nullptr, m_View.get());
        touch->update(phase, CGPointMake(x, y), 1, timestamp);
        // The changed set holds just this finger. When it ends, it is still in this set but no
        // longer in the one built below.
        auto changed = std::make_shared<NSSet>();
        changed->addObject(touch);
        auto all = std::make_shared<NSSet>();
        // Ended and cancelled fingers stay in the map until TearDown, so they have to be skipped
        // by phase here.
        for (const auto& entry : m_Fingers)
            if (entry.second->phase() != UITouchPhaseEnded && entry.second->phase() != UITouchPhaseCancelled)
                all->addObject(entry.second);
        iphone::OnProcessTouchEvents(changed.get(), all.get());
    }

    // The frame's end, then the next frame's input step.
    void NextFrame()
    {
        // The order matters: ending the frame drops its down and up states and its typed text,
        // then InputProcess takes in the touch events queued since. Tests that check a key going
        // down therefore do so before calling this.
        m_Input->InputEndFrame();
        InputProcess();
    }

    // The touches lie in the array by value, so the element size is that of the whole struct and
    // the bytes are copied out.
    static std::vector<KE::Touch> Elements(BrannocArray* array)
    {
        std::vector<KE::Touch> touches(brannoc_array_length(array));
        for (size_t i = 0; i < touches.size(); ++i)
            std::memcpy(&touches[i], ScriptArrayElementAddress(array, sizeof(KE::Touch), i), sizeof(KE::Touch));
        return touches;
    }

    static void ExpectSameTouch(const KE::Touch& script, const Touch& layer)
    {
        // The script struct must have the same byte layout as the layer's. The checks after it go
        // through the accessors, which could read the wrong field even when the bytes match.
        EXPECT_EQ(0, std::memcmp(&script, &layer, sizeof(KE::Touch)));
        EXPECT_EQ(layer.m_FingerId, script.fingerId());
        EXPECT_EQ(layer.m_Position.x, script.position().x);
        EXPECT_EQ(layer.m_Position.y, script.position().y);
        EXPECT_EQ(layer.m_Phase, static_cast<int>(script.phase()));
    }

    InputManager* m_Input = nullptr;
    std::shared_ptr<UIView> m_View;
    // An ordered map, so fingers that are down are added to the all-touches set by rising finger
    // number.
    std::map<int, std::shared_ptr<UITouch>> m_Fingers;
};
}

TEST_F(InputApiTest, TouchSequenceReadsBeganMovedEnded)
{
    struct Frame
    {
        // Kept as functions so that each event is sent just before its own frame; sent together,
        // they would fall into a single one.
        std::function<void()> events;
        KE::TouchPhase phase;
    };
    const Frame frames[] = {
        {[this] { Event(0, UITouchPhaseBegan, 80, 120, 1.0); }, KE::TouchPhase::Began},
        {[this] { Event(0, UITouchPhaseMoved, 90, 100, 1.1); }, KE::TouchPhase::Moved},
        {[this] { Event(0, UITouchPhaseEnded, 90, 100, 1.2); }, KE::TouchPhase::Ended},
    };
    for (const Frame& frame : frames)
    {
        SCOPED_TRACE(static_cast<int>(frame.phase));
        frame.events();
        NextFrame();
        ASSERT_EQ(1, KE::Input::touchCount());
        const KE::Touch touch = KE::Input::GetTouch(0);
        EXPECT_EQ(frame.phase, touch.phase());
        // Read straight from the touch layer and compared with what the script API returned, both
        // for the single touch and for the array.
        Touch layer;
        ASSERT_TRUE(GetTouch(0, layer));
        ExpectSameTouch(touch, layer);
        const std::vector<KE::Touch> all = Elements(KE::Input::touches());
        ASSERT_EQ(1u, all.size());
        ExpectSameTouch(all[0], layer);
    }
    // Positions in screen pixels: the 320 x 480 point view on a 640 x 960 screen, y upwards.
    EXPECT_EQ(KE::Vector2(180, 760), KE::Input::GetTouch(0).position());

    // The ended touch was still counted in the frame that reported its end, and is gone one frame
    // later.
    NextFrame();
    EXPECT_EQ(0, KE::Input::touchCount());
}

TEST_F(InputApiTest, TwoFingersAreReadInOrder)
{
    Event(0, UITouchPhaseBegan, 10, 20, 1.0);
    Event(1, UITouchPhaseBegan, 30, 40, 1.0);
    NextFrame();
    const std::vector<KE::Touch> all = Elements(KE::Input::touches());
    ASSERT_EQ(2u, all.size());
    for (size_t i = 0; i < all.size(); ++i)
    {
        Touch layer;
        ASSERT_TRUE(GetTouch(i, layer));
        ExpectSameTouch(all[i], layer);
    }
    // Finger ids are given in the order the fingers went down, starting from 0.
    EXPECT_EQ(0, all[0].fingerId());
    EXPECT_EQ(1, all[1].fingerId());
}

TEST_F(InputApiTest, TouchErrors)
{
    NextFrame();
    // With no touches the script gets an empty array, not null.
    BrannocArray* none = KE::Input::touches();
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0u, brannoc_array_length(none));
    // With nothing touching, even index 0 is out of bounds. After one finger goes down the first
    // bad index becomes 1, while -1 stays bad.
    for (int32_t index : {0, -1})
        ExpectRaises([&] { KE::Input::GetTouch(index); }, "System.ArgumentException", "Index out of bounds.");

    Event(0, UITouchPhaseBegan, 10, 20, 1.0);
    NextFrame();
    for (int32_t index : {1, -1})
        ExpectRaises([&] { KE::Input::GetTouch(index); }, "System.ArgumentException", "Index out of bounds.");

    // A counted touch the layer cannot supply.
    gFailTouchReads = true;
    // Index 0 passes the bounds check because one touch is still counted. The failure comes from
    // the read itself, hence the different exception.
    ExpectRaises([&] { KE::Input::GetTouch(0); }, "KorvaEngine.KorvaException", "Internal error.");
    ExpectRaises([&] { KE::Input::touches(); }, "KorvaEngine.KorvaException", "Internal error.");
}

TEST_F(InputApiTest, Keys)
{
    const int kRightArrow = static_cast<int>(KE::KeyCode::RightArrow);
    m_Input->SetKeyState(kRightArrow, true);
    // 569 is the highest key code accepted; 570 is refused further down. Its neighbour 568 is
    // expected to stay up, so an index that is off by one would show.
    m_Input->SetKeyState(569, true);
    struct Row
    {
        int32_t key;
        bool held;
        bool down;
    };
    const Row rows[] = {{0, false, false}, {kRightArrow, true, true}, {569, true, true}, {568, false, false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(row.held, KE::Input::GetKeyInt(row.key));
        EXPECT_EQ(row.down, KE::Input::GetKeyDownInt(row.key));
    }
    EXPECT_TRUE(KE::Input::GetKey(KE::KeyCode::RightArrow));
    EXPECT_FALSE(KE::Input::GetKey(KE::KeyCode::None));

    // Still held in the next frame, no longer down.
    NextFrame();
    EXPECT_TRUE(KE::Input::GetKey(KE::KeyCode::RightArrow));
    EXPECT_FALSE(KE::Input::GetKeyDown(KE::KeyCode::RightArrow));

    // Down and up within one frame still count in that frame.
    m_Input->SetKeyState(static_cast<int>(KE::KeyCode::Space), true);
    // The release does not wipe out the press: the key counts as held and as pressed until the
    // frame ends, so a quick tap is not lost.
    m_Input->SetKeyState(static_cast<int>(KE::KeyCode::Space), false);
    EXPECT_TRUE(KE::Input::GetKey(KE::KeyCode::Space));
    EXPECT_TRUE(KE::Input::GetKeyDown(KE::KeyCode::Space));
    NextFrame();
    EXPECT_FALSE(KE::Input::GetKey(KE::KeyCode::Space));

    // The first code past the end, a negative one and one far outside.
    for (int32_t bad : {570, -1, 100000})
    {
        SCOPED_TRACE(bad);
        ExpectRaises([&] { KE::Input::GetKeyInt(bad); }, "System.ArgumentException", "Invalid KeyCode enum.");
        ExpectRaises([&] { KE::Input::GetKeyDownInt(bad); }, "System.ArgumentException", "Invalid KeyCode enum.");
    }
}

TEST_F(InputApiTest, MouseButtons)
{
    struct Row
    {
        int32_t button;
        bool set;
    };
    // Button n is key code 323 + n.
    m_Input->SetKeyState(323, true);
    // 329 is 323 + 6, the last valid button; 7 is refused at the end of the test.
    m_Input->SetKeyState(329, true);
    const Row rows[] = {{0, true}, {1, false}, {6, true}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.button);
        EXPECT_EQ(row.set, KE::Input::GetMouseButton(row.button));
        EXPECT_EQ(row.set, KE::Input::GetMouseButtonDown(row.button));
        EXPECT_FALSE(KE::Input::GetMouseButtonUp(row.button));
    }
    // Ends the frame of the press, so that the release of button 0 is reported alone. Button 6 is
    // not released and must still read as held.
    NextFrame();
    m_Input->SetKeyState(323, false);
    EXPECT_FALSE(KE::Input::GetMouseButton(0));
    EXPECT_FALSE(KE::Input::GetMouseButtonDown(0));
    EXPECT_TRUE(KE::Input::GetMouseButtonUp(0));
    EXPECT_TRUE(KE::Input::GetMouseButton(6));

    // The three calls share one loop, so they are held to the same bounds and the same message.
    const std::function<bool(int32_t)> calls[] = {&KE::Input::GetMouseButton, &KE::Input::GetMouseButtonDown,
                                                  &KE::Input::GetMouseButtonUp};
    for (const auto& call : calls)
        for (int32_t bad : {7, -1})
            ExpectRaises([&] { call(bad); }, "System.ArgumentException", "Invalid mouse button index.");
}

TEST_F(InputApiTest, AxesAndButtonsByName)
{
    m_Input->SetKeyState(static_cast<int>(KE::KeyCode::RightArrow), true);
    m_Input->SetKeyState(static_cast<int>(KE::KeyCode::Space), true);
    // The smoothed axis moves with the time step, so the step is given a fixed value above zero.
    GetTimeManager().SetDeltaTime(0.1f);
    // Called directly instead of NextFrame, whose InputEndFrame would drop the press that
    // GetButtonDown("Jump") has to see.
    m_Input->ProcessInput();
    EXPECT_EQ(1.0f, KE::Input::GetAxisRaw("Horizontal"));
    // The raw axis jumps to 1 at once. The smoothed one is just required to be above zero and
    // equal to the manager's own value, which leaves the test free of the axis settings.
    EXPECT_EQ(m_Input->GetAxis(KorvaStr("Horizontal")), KE::Input::GetAxis("Horizontal"));
    EXPECT_GT(KE::Input::GetAxis("Horizontal"), 0.0f);
    EXPECT_EQ(0.0f, KE::Input::GetAxisRaw("Vertical"));
    EXPECT_TRUE(KE::Input::GetButtonDown("Jump"));
    EXPECT_FALSE(KE::Input::GetButtonDown("Fire1"));
    // A null name is the empty name: no axis.
    EXPECT_EQ(0.0f, KE::Input::GetAxis(static_cast<BrannocString*>(nullptr)));
    EXPECT_FALSE(KE::Input::GetButtonDown(static_cast<BrannocString*>(nullptr)));
}

TEST_F(InputApiTest, PointerTextAndComposition)
{
    m_Input->SetMousePosition(Vector2f(12.5f, 30.0f));
    m_Input->SetMouseScrollDelta(Vector2f(0.0f, -3.0f));
    const KE::Vector3 mouse = KE::Input::mousePosition();
    EXPECT_EQ(12.5f, mouse.x);
    EXPECT_EQ(30.0f, mouse.y);
    // The manager's position has two components; the script's third one is expected to be 0.
    EXPECT_EQ(0.0f, mouse.z);
    const KE::Vector2 scroll = KE::Input::mouseScrollDelta();
    EXPECT_EQ(0.0f, scroll.x);
    EXPECT_EQ(-3.0f, scroll.y);

    // Text with accents shows the conversion from UTF-8: "caf\xC3\xA9" is five bytes but four
    // characters in the script string, which the length check below relies on.
    InputManagerTestAccess::SetInputString(*m_Input, "caf\xC3\xA9");
    InputManagerTestAccess::SetCompositionString(*m_Input, "\xC3\xA9t\xC3\xA9");
    BrannocString* typed = KE::Input::inputString();
    EXPECT_EQ("caf\xC3\xA9", Utf8(typed));
    EXPECT_EQ(4, brannoc_string_length(typed));
    // Two reads give two different string objects, even though the text has not changed.
    EXPECT_NE(typed, KE::Input::inputString());
    EXPECT_EQ("\xC3\xA9t\xC3\xA9", Utf8(KE::Input::compositionString()));
    NextFrame();
    // Typed text lasts for one frame and is empty after the next one starts.
    EXPECT_EQ("", Utf8(KE::Input::inputString()));

    KE::Input::set_imeCompositionMode(KE::IMECompositionMode::On);
    EXPECT_EQ(1, InputManagerTestAccess::IMECompositionMode(*m_Input));
    KE::Input::set_compositionCursorPos(KE::Vector2(5.0f, 6.0f));
    // Read back from the manager, to show that the script's setter reached it.
    EXPECT_EQ(Vector2f(5.0f, 6.0f), m_Input->GetCompositionCursorPos());
}

TEST_F(InputApiTest, PlatformFlags)
{
    EXPECT_FALSE(KE::Input::mousePresent());
    EXPECT_TRUE(KE::Input::touchSupported());
    // The answer follows the view's own setting, which is off for a new view, and changes as soon
    // as the view does, with no frame in between.
    EXPECT_FALSE(KE::Input::multiTouchEnabled());
    m_View->setMultipleTouchEnabled(true);
    EXPECT_TRUE(KE::Input::multiTouchEnabled());
}
