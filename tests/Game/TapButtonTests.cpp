// Tap areas of the scene over simulated frames, with touches through the touch layer: the messages a button sends
// for each way a touch can begin and end.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Game/Menus/TapButton.h"
#include "Game/Play/MethodThunks.h"
#include "GameControllerTestSupport.h"
#include "TouchGameTest.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Transform.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIView.h"
#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/InputManager.h"
#include "fakes/ShellInputDouble.h"

namespace KE = KorvaEngine;
using KE::Ref;
using Strings = std::vector<std::string>;

namespace
{
// Records "<object>:<method>" for each message it receives.
struct TapRecorder : KE::DizeVevozidez
{
    // Stays null until the registration hook below has run. AddComponent<TapRecorder>() in SetUp
    // needs the class to be defined by then.
    static BrannocClass* s_Class;
    // One list for all recorders, so the order of messages across objects can be checked as well
    // as their count. It outlives a single test, which is why SetUp and TearDown both clear it.
    static Strings& Received()
    {
        static Strings received;
        return received;
    }
    void Open() { Received().push_back(gameObject()->name() + ":Open"); }
    void Close() { Received().push_back(gameObject()->name() + ":Close"); }
};
BrannocClass* TapRecorder::s_Class = nullptr;

// Runs during static initialisation, so the hook is in place before a test starts the runtime. It
// only stores the function here; the class itself is defined when the hook is called with an
// image.
const bool kRecorderRegistered = [] {
    gRegisterMoreGameClasses = [](BrannocImage* image) {
        TapRecorder::s_Class = brannoc::DefineClass(
            image, {.name = "TapRecorder", .parent = KE::DizeVevozidez::s_Class, .size = sizeof(TapRecorder)});
        // The names given here are the strings a button's methods array must hold to reach these
        // two handlers.
        brannoc::AddMethod(TapRecorder::s_Class, {.name = "Open", .thunk = &Game::Thunk<&TapRecorder::Open>});
        brannoc::AddMethod(TapRecorder::s_Class, {.name = "Close", .thunk = &Game::Thunk<&TapRecorder::Close>});
    };
    return true;
}();

// Builds a script string array for the button's fields. A null item stays a null element instead
// of becoming a string object, so the position of each entry is kept.
BrannocArray* StringArray(std::initializer_list<const char*> items)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), brannoc::Core().String, items.size());
    size_t i = 0;
    for (const char* item : items)
        *reinterpret_cast<BrannocString**>(ScriptArrayElementAddress(array, sizeof(void*), i++)) =
            item != nullptr ? brannoc::NewString(item) : nullptr;
    return array;
}

// Keeps null items as null elements too: an index must mean the same entry in targets, targetTags
// and methods.
BrannocArray* Objects(std::initializer_list<KE::GameObject*> items)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), KE::GameObject::s_Class, items.size());
    size_t i = 0;
    for (KE::GameObject* item : items)
        *reinterpret_cast<KE::GameObject**>(ScriptArrayElementAddress(array, sizeof(void*), i++)) = item;
    return array;
}

// Points of the 384 x 512 point view, which shows the 768 x 1024 pixel screen: the button's centre (set up from the
// camera), 40 and 30 pixels off it, 70 pixels right of it, 50 pixels below it.
CGPoint kCentre, kInside, kOutsideX, kOutsideY;

class TapButtonTest : public TouchGameTest
{
public:
    void SetUp() override
    {
        TouchGameTest::SetUp();

        // Twice the 384 x 512 points of the touch view in each direction, hence the division by 2
        // when the touch points are worked out below.
        GetScreenManager().SetScreen(768, 1024, 60);
        GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 768.0f, 1024.0f));
        m_Camera = NewObject("Main Camera", "MainCamera")->AddComponent<KE::Camera>();
        m_Camera->set_orthographicSize(5.0f);

        m_Referenced = NewObject("Referenced");
        m_Referenced->AddComponent<TapRecorder>();
        m_Tagged = NewObject("Tagged", "Shop");
        m_Tagged->AddComponent<TapRecorder>();
        m_ButtonObject = NewObject("Button");
        m_ButtonObject->AddComponent<TapRecorder>();
        m_ButtonObject->transform()->set_position(KE::Vector3(1.0f, 0.5f, 5.0f));
        m_Button = m_ButtonObject->AddComponent<Game::TapButton>();
        // By reference, by tag, the own object; a tag no object has sends nothing.
        m_Button->targets = Objects({m_Referenced.Get(), nullptr, nullptr, nullptr});
        // The three arrays are read side by side. Slot 0 sends Open to the referenced object, slot
        // 1 sends Close to the object tagged Shop, slot 2 sends Open to the button's own object,
        // and slot 3 finds no receiver for its Close.
        m_Button->targetTags = StringArray({nullptr, "Shop", "", "GameController"});
        m_Button->methods = StringArray({"Open", "Close", "Open", "Close"});
        // Half extents in pixels. The points 40 and 30 pixels off the centre fall inside 60 x 40,
        // while 70 to the right and 50 below each miss on one axis only.
        m_Button->halfSize = KE::Vector2(60.0f, 40.0f);
        Step();
        const KE::Vector3 centre = m_Camera->WorldToScreenPoint(KE::Vector3(1.0f, 0.5f, 5.0f));
        // Screen pixels count up from the bottom edge and view points count down from the top, so
        // y is flipped before halving: a pixel y of 624 becomes (1024 - 624) / 2 = 200.
        kCentre = CGPointMake(centre.x / 2.0, (1024.0 - centre.y) / 2.0);
        kInside = CGPointMake(kCentre.x + 20.0, kCentre.y - 15.0);
        kOutsideX = CGPointMake(kCentre.x + 35.0, kCentre.y);
        kOutsideY = CGPointMake(kCentre.x, kCentre.y + 25.0);
        TapRecorder::Received().clear();
    }

    // Calls GameControllerTest::TearDown directly, because TouchGameTest::TearDown would run
    // StopTouches a second time on an input manager that is already destroyed.
    void TearDown() override
    {
        StopTouches();
        TapRecorder::Received().clear();
        GameControllerTest::TearDown();
    }

    // One platform touch event of a finger at a point of the view, then the frame that reads it.
    void TouchFrame(int finger, UITouchPhase phase, CGPoint point)
    {
        Touch(finger, phase, point);
        InputFrame();
        // A lifted finger is forgotten, so its next press starts with a new UITouch instead of
        // reviving the ended one.
        if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled)
            m_Fingers.erase(finger);
    }

    Ref<KE::Camera> m_Camera;
    Ref<KE::GameObject> m_Referenced, m_Tagged, m_ButtonObject;
    Ref<Game::TapButton> m_Button;
};

TEST_F(TapButtonTest, ATouchThatBeginsAndEndsInsideSendsEachMethodOnceInOrder)
{
    const Strings all = {"Referenced:Open", "Tagged:Close", "Button:Open"};
    // Copies the touch points by value when the test body runs, which is after SetUp has computed
    // them from the camera.
    const struct
    {
        const char* name;
        CGPoint press;
        CGPoint release;
        // A plain function pointer, so the lambdas capture nothing: they reach the fixture through
        // the parameter and the points through the globals. Null means the release follows the
        // press directly.
        void (*between)(TapButtonTest& test); // after the press frame
        Strings expected;
    } cases[] = {
        {"press and release inside", kInside, kCentre, nullptr, all},
        {"release outside to the right", kInside, kOutsideX, nullptr, {}},
        {"release outside below", kCentre, kOutsideY, nullptr, {}},
        {"press outside, release inside", kOutsideX, kInside, nullptr, {}},
        {"moved out and back in while held",
         kCentre,
         kInside,
         [](TapButtonTest& test) {
             test.TouchFrame(0, UITouchPhaseMoved, kOutsideX);
             test.TouchFrame(0, UITouchPhaseMoved, kInside);
         },
         all},
        {"the button's object inactive", kCentre, kCentre,
         [](TapButtonTest& test) { test.m_ButtonObject->SetActive(false); }, {}},
        {"the button disabled", kCentre, kCentre, [](TapButtonTest& test) { test.m_Button->set_enabled(false); }, {}},
        {"disabled and enabled again while held", kCentre, kCentre,
         [](TapButtonTest& test) {
             test.m_Button->set_enabled(false);
             // One frame passes while the button is disabled. Enabling it again does not bring the
             // earlier press back, so the release inside sends nothing.
             test.Step();
             test.m_Button->set_enabled(true);
         },
         {}},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        TouchFrame(0, UITouchPhaseBegan, entry.press);
        if (entry.between != nullptr)
            entry.between(*this);
        TouchFrame(0, UITouchPhaseEnded, entry.release);
        // Two further frames give a late or repeated message the chance to show up in the
        // comparison.
        Steps(2);
        EXPECT_EQ(entry.expected, TapRecorder::Received());
        TapRecorder::Received().clear();
        // The cases share one button, so both switches are restored whatever the case did, and a
        // frame runs before the next press.
        m_ButtonObject->SetActive(true);
        m_Button->set_enabled(true);
        Step();
    }
}

TEST_F(TapButtonTest, OnlyTouchZeroCountsAndASecondTapSendsAgain)
{
    // A second finger's tap inside while touch 0 is held outside sends nothing.
    TouchFrame(0, UITouchPhaseBegan, kOutsideX);
    // Touch 0 is still down, so this finger cannot take its place.
    TouchFrame(1, UITouchPhaseBegan, kCentre);
    TouchFrame(1, UITouchPhaseEnded, kCentre);
    TouchFrame(0, UITouchPhaseEnded, kOutsideX);
    EXPECT_EQ(Strings{}, TapRecorder::Received());

    for (int tap = 0; tap < 2; ++tap)
    {
        TouchFrame(0, UITouchPhaseBegan, kCentre);
        TouchFrame(0, UITouchPhaseEnded, kCentre);
    }
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((Strings{"Referenced:Open", "Tagged:Close", "Button:Open", "Referenced:Open", "Tagged:Close",
                       "Button:Open"}),
              TapRecorder::Received());

    // The area follows the object.
    TapRecorder::Received().clear();
    // The taps stay at the old centre while the button moves two units left. TouchFrame runs a
    // frame itself, so no separate Step is needed before the press.
    m_ButtonObject->transform()->set_position(KE::Vector3(-1.0f, 0.5f, 5.0f));
    TouchFrame(0, UITouchPhaseBegan, kCentre);
    TouchFrame(0, UITouchPhaseEnded, kCentre);
    EXPECT_EQ(Strings{}, TapRecorder::Received());
}
}
