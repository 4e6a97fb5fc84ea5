// Selectable state evaluation and navigation, buttons, toggles and toggle groups, and the event trigger, driven
// through their C++ script API with a test selectable that records the transitions it is asked to show.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../KorvaEngine/ObjectModelTestSupport.h"
#include "KorvaEngine.UI/AxisEventData.h"
#include "KorvaEngine.UI/Button.h"
#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/EventTrigger.h"
#include "KorvaEngine.UI/Image.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/SetPropertyUtility.h"
#include "KorvaEngine.UI/Toggle.h"
#include "KorvaEngine.UI/ToggleGroup.h"
#include "KorvaEngine/Animation.h"
#include "KorvaEngine/RectTransform.h"
#include "KorvaEngine/Sprite.h"
#include "KorvaEngine/Time.h"
#include "KorvaEngine/Transform.h"
#include "LogCapture.h"
#include "Platform/Foundation/MachTime.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/UI/CanvasGroup.h"
#include "UIScriptTestSupport.h"

namespace KE = KorvaEngine;
namespace KUI = KorvaEngine::UI;
namespace ES = KorvaEngine::EventSystems;

namespace
{
using State = KUI::Selectable::SelectionState;

// A selectable whose DoStateTransition records what it would show.
struct UISelRecorder : KUI::Selectable
{
    // Hides the s_Class inherited from KUI::Selectable, so the script side can tell the recorder
    // from a plain selectable. RegisterUISelectableTestClasses fills it; until then it is null.
    static BrannocClass* s_Class;
};
BrannocClass* UISelRecorder::s_Class = nullptr;

// A button that records the same way.
struct UISelButtonRecorder : KUI::Button
{
    // Needed for the same reason as in UISelRecorder: without it the name would resolve to the
    // button's own class and the override would never be chosen.
    static BrannocClass* s_Class;
};
BrannocClass* UISelButtonRecorder::s_Class = nullptr;

// One requested transition: the state and whether it was to be shown at once. The memberwise
// comparison lets whole lists be checked with a single EXPECT_EQ.
struct UISelTransition
{
    State state;
    bool instant;
    bool operator==(const UISelTransition&) const = default;
};

// One list serves every recorder in the process, in call order and without saying which object
// asked. Tests with several selectables should empty it right before the step they check.
std::vector<UISelTransition>& UISelTransitions()
{
    static std::vector<UISelTransition> transitions;
    return transitions;
}

// Listener bodies the test sets; called through static script methods.
std::function<void()> gUISelOnClick;
std::function<void(bool)> gUISelOnBool;
std::function<void(BrannocObject*)> gUISelOnData;

struct UISelListener
{
    static BrannocClass* s_Class;
};
BrannocClass* UISelListener::s_Class = nullptr;

// Stands in for DoStateTransition in both recorder classes. Value arguments arrive as pointers to
// their storage: args[0] points to the state as an int32_t, args[1] to a one-byte boolean.
BrannocObject* UISelRecordThunk(BrannocObject* self, void** args)
{
    UISelTransitions().push_back({State(*static_cast<int32_t*>(args[0])), *static_cast<uint8_t*>(args[1]) != 0});
    // The base behaviour still runs after the recording, so colours, sprites and triggers change
    // as on a real selectable; the sprite swap test depends on it. It has to be the base method,
    // since a virtual call would land in this thunk again.
    static_cast<KUI::Selectable*>(self)->DoStateTransitionBase(State(*static_cast<int32_t*>(args[0])),
                                                               *static_cast<uint8_t*>(args[1]) != 0);
    return nullptr;
}

BrannocObject* UISelClickThunk(BrannocObject*, void**)
{
    // Calling an empty std::function throws, so a click with no body set has to be skipped here.
    if (gUISelOnClick)
        gUISelOnClick();
    return nullptr;
}

BrannocObject* UISelBoolThunk(BrannocObject*, void** args)
{
    if (gUISelOnBool)
        gUISelOnBool(*static_cast<uint8_t*>(args[0]) != 0);
    return nullptr;
}

BrannocObject* UISelDataThunk(BrannocObject*, void** args)
{
    // An object argument is the reference itself in args[0], not a pointer to a slot holding it,
    // unlike the boolean in UISelBoolThunk.
    if (gUISelOnData)
        gUISelOnData(static_cast<BrannocObject*>(args[0]));
    return nullptr;
}

// Defines the three script classes and attaches the thunks. Each class must exist before AddMethod
// is called on it, and the parents' s_Class fields are read here, so the UI classes have to be
// registered earlier.
void RegisterUISelectableTestClasses(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    UISelRecorder::s_Class = brannoc::DefineClass(image, {.nameSpace = "Game",
                                                          .name = "UISelRecorder",
                                                          .parent = KUI::Selectable::s_Class,
                                                          .size = sizeof(UISelRecorder)});
    // The override is tied to this exact method of the selectable, which is what makes a virtual
    // DoStateTransition call arrive at the thunk.
    BrannocMethod* base = KUI::Selectable::s_Slots[KUI::Selectable::kDoStateTransition];
    brannoc::AddMethod(UISelRecorder::s_Class,
                       {.name = "DoStateTransition",
                        .thunk = &UISelRecordThunk,
                        .parameters = {brannoc_class_get_type(KUI::Selectable::s_SelectionStateClass),
                                       brannoc_class_get_type(core.Boolean)},
                        .overrides = {base}});
    UISelButtonRecorder::s_Class = brannoc::DefineClass(image, {.nameSpace = "Game",
                                                                .name = "UISelButtonRecorder",
                                                                .parent = KUI::Button::s_Class,
                                                                .size = sizeof(UISelButtonRecorder)});
    // The button recorder overrides the same selectable method with the same thunk, which only
    // needs its object to be a KUI::Selectable.
    brannoc::AddMethod(UISelButtonRecorder::s_Class,
                       {.name = "DoStateTransition",
                        .thunk = &UISelRecordThunk,
                        .parameters = {brannoc_class_get_type(KUI::Selectable::s_SelectionStateClass),
                                       brannoc_class_get_type(core.Boolean)},
                        .overrides = {base}});
    // Holds nothing but static methods, so it gets neither a parent nor an instance size.
    UISelListener::s_Class = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "UISelListener"});
    const uint32_t kStatic = brannoc::kMethodStatic;
    brannoc::AddMethod(UISelListener::s_Class, {.name = "OnClick", .thunk = &UISelClickThunk, .flags = kStatic});
    brannoc::AddMethod(UISelListener::s_Class, {.name = "OnBool",
                                                .thunk = &UISelBoolThunk,
                                                .parameters = {brannoc_class_get_type(core.Boolean)},
                                                .flags = kStatic});
    // The parameter is the event data base class, so a pointer event can be passed through it as
    // well.
    brannoc::AddMethod(UISelListener::s_Class, {.name = "OnData",
                                                .thunk = &UISelDataThunk,
                                                .parameters = {brannoc_class_get_type(ES::BaseEventData::s_Class)},
                                                .flags = kStatic});
}

// The animator's trigger calls, recorded in order in place of the engine's bindings.
std::vector<std::string>& UISelTriggerCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

// The animator argument is ignored, so calls from several animators would end up mixed in one
// list.
void UISelRecordSetTrigger(KE::Animator*, BrannocString* name)
{
    UISelTriggerCalls().push_back("set " + Utf8(name));
}

void UISelRecordResetTrigger(KE::Animator*, BrannocString* name)
{
    UISelTriggerCalls().push_back("reset " + Utf8(name));
}

// A machine clock that moves only when the test says, for the unscaled clock.
uint64_t gUISelTicks = 0;
uint64_t UISelClock()
{
    return gUISelTicks;
}

// Exists for the side effect of its initialiser, which hands over the registration function during
// static initialisation, before a test body can run.
const bool gUISelectableClassesSet = AddUITestClasses(&RegisterUISelectableTestClasses);

// Gives each test an event system of its own and an empty transition list, plus helpers that build
// UI objects and events. No frames run by themselves: tests call the handlers directly and see the
// results at once, and the one that needs time moves the clock by hand.
class UISelectableTest : public ObjectScriptTest
{
protected:
    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        // The list is a function-local static and outlives a test, so leftovers from an earlier
        // one in the same process are dropped here.
        UISelTransitions().clear();
        m_SystemObject = KE::GameObject::New("system");
        m_System = AddTo<ES::EventSystem>(m_SystemObject);
    }
    void TearDown() override
    {
        // The listener bodies capture the test's locals by reference, and those are gone by now.
        // They are emptied before the objects are torn down, so a late event finds nothing to
        // call.
        gUISelOnClick = nullptr;
        gUISelOnBool = nullptr;
        gUISelOnData = nullptr;
        ObjectScriptTest::TearDown();
        // Runs after the base teardown, so that objects it lets go of can be collected here too.
        UISelDrainCollector();
    }
    // The collector scans the stack conservatively: clear what dead frames left there first.
    __attribute__((noinline)) static void UISelScrubStack()
    {
        // Volatile keeps the optimiser from dropping writes to an array nobody reads. With
        // noinline the 64 KiB get a stack frame of their own, over the area that earlier, deeper
        // calls have used.
        volatile char area[64 * 1024];
        for (size_t i = 0; i < sizeof(area); ++i)
            area[i] = 0;
    }
    // Coroutine handles free their records in their finalizers.
    static void UISelDrainCollector()
    {
        // A stale pointer left on the stack would keep its object alive through the collections
        // below.
        UISelScrubStack();
        for (int i = 0; i < 3; ++i)
        {
            // Collecting up to the highest generation covers the whole heap. One round is not
            // enough: an object with a finalizer survives the collection that finds it dead, and
            // its memory and what it refers to can go only in a later round.
            brannoc_gc_collect(brannoc_gc_max_generation());
            scripting_gc_invoke_finalizers();
        }
    }

    template<class T>
    static T* AddTo(KE::Ref<KE::GameObject> gameObject)
    {
        // The cast is unchecked and relies on AddComponent returning an instance of the class
        // asked for through T.
        return static_cast<T*>(gameObject->AddComponent(KE::TypeOf<T>()).Get());
    }

    // Builds a 10 x 10 object with a RectTransform and adds T last, so the component is enabled
    // with its size and position already in place.
    template<class T>
    static T* NewWithRect(const char* name, KE::Vector2 position = KE::Vector2(0, 0))
    {
        // The component names form a variable argument list, and the closing nullptr ends it.
        Korva::GameObject& native = CreateGameObject(name, "RectTransform", nullptr);
        KE::Ref<KE::RectTransform> rect = KE::Cast<KE::RectTransform>(
            static_cast<BrannocObject*>(Scripting::ScriptingWrapperFor(native.QueryComponentTransform())));
        rect->set_sizeDelta(KE::Vector2(10, 10));
        rect->set_anchoredPosition(position);
        return AddTo<T>(rect->gameObject());
    }

    // Makes a fresh event bound to the fixture's system. Button 0 is the left one and 1 the right
    // one, which the selectable and the button are expected to ignore.
    ES::PointerEventData* Pointer(int32_t button = 0)
    {
        ES::PointerEventData* data = ES::PointerEventData::New(m_System);
        data->button = button;
        return data;
    }

    // Wraps a static UISelListener method in a delegate whose class follows from the argument
    // classes. The method is looked up by name and argument count only, so the caller must pass
    // classes that match its real parameters.
    static BrannocDelegate* Listener(const char* name, const std::vector<BrannocClass*>& arguments)
    {
        return brannoc::NewDelegate(KE::Events::KorvaActionClass(arguments),
                                    brannoc_class_get_method_from_name(UISelListener::s_Class, name,
                                                                       int(arguments.size())));
    }

    // Returns what was recorded since the last call and empties the list, so each check sees only
    // its own step. Tests also call it and drop the result to discard the transitions of their
    // setup.
    static std::vector<UISelTransition> TakeTransitions()
    {
        std::vector<UISelTransition> transitions = UISelTransitions();
        UISelTransitions().clear();
        return transitions;
    }

    KE::Ref<KE::GameObject> m_SystemObject;
    // A plain pointer to the component on m_SystemObject: when that object is destroyed, both
    // members have to be replaced together.
    ES::EventSystem* m_System = nullptr;
};

TEST_F(UISelectableTest, DefaultsOfTheValueTypesAndSettersCompareByValue)
{
    const KUI::ColorBlock colors = KUI::ColorBlock::defaultColorBlock();
    // The defaults are byte colours over 255: 245 / 255 = 0.9607843, 200 / 255 = 0.7843137 and 128
    // / 255 = 0.5019608.
    EXPECT_FLOAT_EQ(0.9607843f, colors.highlightedColor().r);
    EXPECT_FLOAT_EQ(0.7843137f, colors.pressedColor().g);
    EXPECT_FLOAT_EQ(0.5019608f, colors.disabledColor().a);
    EXPECT_EQ(1.0f, colors.colorMultiplier());
    EXPECT_FLOAT_EQ(0.1f, colors.fadeDuration());
    EXPECT_EQ(KUI::Navigation::Mode::Automatic, KUI::Navigation::defaultNavigation().mode());

    UISelRecorder* selectable = NewWithRect<UISelRecorder>("sel");
    EXPECT_EQ("Pressed", Utf8(selectable->animationTriggers()->pressedTrigger()));
    EXPECT_TRUE(selectable->interactable());
    // Enabling the component has already recorded a transition, which would spoil the check for an
    // empty list below.
    TakeTransitions();
    selectable->set_colors(colors);
    selectable->set_navigation(KUI::Navigation::defaultNavigation());
    EXPECT_TRUE(TakeTransitions().empty()) << "an equal value changes nothing";
    KUI::ColorBlock changed = colors;
    changed.set_fadeDuration(0.5f);
    selectable->set_colors(changed);
    // One differing field makes the whole block unequal, so the setter stores it and shows the
    // current state again, this time not instantly.
    EXPECT_EQ((std::vector<UISelTransition>{{State::Normal, false}}), TakeTransitions());
}

TEST_F(UISelectableTest, StatesFollowThePointerAndSelection)
{
    UISelRecorder* selectable = NewWithRect<UISelRecorder>("button");
    EXPECT_EQ((std::vector<UISelTransition>{{State::Normal, true}}), TakeTransitions()) << "enabled: at once";

    struct Step
    {
        const char* name;
        std::function<void()> action;
        State shown;
    };
    // The same event goes through all the steps, since each step builds on the state the one
    // before left behind; they cannot be reordered or run alone.
    ES::PointerEventData* pointer = Pointer();
    const Step steps[] = {
        {"enter", [&] { selectable->OnPointerEnterBase(pointer); }, State::Highlighted},
        {"down", [&] { selectable->OnPointerDownBase(pointer); pointer->set_pointerPress(selectable->gameObject().Get()); },
         State::Pressed},
        {"dragged outside", [&] { selectable->OnPointerExitBase(pointer); }, State::Highlighted},
        {"released outside (selected)", [&] { selectable->OnPointerUpBase(pointer); }, State::Highlighted},
        {"deselected", [&] { m_System->SetSelectedGameObject(nullptr); }, State::Normal},
    };
    for (const Step& step : steps)
    {
        step.action();
        std::vector<UISelTransition> transitions = TakeTransitions();
        ASSERT_FALSE(transitions.empty()) << step.name;
        // Only the last transition counts, because one step may pass through several states, as a
        // press that also selects the object can.
        EXPECT_EQ((UISelTransition{step.shown, false}), transitions.back()) << step.name;
    }
    // Deselecting empties the current selection, but the system still remembers the object as the
    // last one selected.
    EXPECT_EQ(selectable->gameObject().Get(), m_System->lastSelectedGameObject().Get());

    // A right-button press neither selects nor presses.
    ES::PointerEventData* right = Pointer(1);
    // Entering highlights whatever the button, so that transition is discarded first and the empty
    // list below speaks for the press alone.
    selectable->OnPointerEnterBase(right);
    TakeTransitions();
    selectable->OnPointerDownBase(right);
    EXPECT_TRUE(TakeTransitions().empty());
    EXPECT_FALSE(m_System->currentSelectedGameObject());

    selectable->set_interactable(false);
    // The pointer is still inside at this point, so this also shows that disabled wins over
    // highlighted.
    EXPECT_EQ((std::vector<UISelTransition>{{State::Disabled, false}}), TakeTransitions());
}

TEST_F(UISelectableTest, SelectWithoutAnEventSystemRaisesAndChangesNothing)
{
    UISelRecorder* selectable = NewWithRect<UISelRecorder>("sel");
    // This is the only event system, so disabling it leaves no current one, while m_System stays
    // valid for building events.
    m_System->set_enabled(false);
    ASSERT_FALSE(ES::EventSystem::current());
    TakeTransitions();
    ExpectRaises([&] { selectable->Select(); }, "System.NullReferenceException",
                 "Object reference not set to an instance of an object");
    ExpectRaises([&] { selectable->OnPointerDownBase(Pointer()); }, "System.NullReferenceException",
                 "Object reference not set to an instance of an object");
    // Both calls raise before a transition is asked for, so a failed press does not leave the
    // selectable shown as pressed.
    EXPECT_TRUE(TakeTransitions().empty());
    // With the system current again the same call succeeds, so the failures came from its absence
    // and left nothing behind that blocks a selection.
    m_System->set_enabled(true);
    selectable->Select();
    EXPECT_EQ(selectable->gameObject().Get(), m_System->currentSelectedGameObject().Get());
}

TEST_F(UISelectableTest, NavigationByModeExplicitNeighboursAndScore)
{
    // The layout seen from start: two candidates straight to the right at 30 and 60, one straight
    // up at 40, and one up and to the side at (20, 30). The last is about 36 away, nearer than the
    // one straight up, so a search by distance alone would give a different answer for up.
    UISelRecorder* start = NewWithRect<UISelRecorder>("start", KE::Vector2(0, 0));
    UISelRecorder* nearRight = NewWithRect<UISelRecorder>("nearRight", KE::Vector2(30, 0));
    UISelRecorder* farRight = NewWithRect<UISelRecorder>("farRight", KE::Vector2(60, 0));
    UISelRecorder* above = NewWithRect<UISelRecorder>("above", KE::Vector2(0, 40));
    UISelRecorder* beside = NewWithRect<UISelRecorder>("beside", KE::Vector2(20, 30));
    (void)farRight;
    (void)beside;
    EXPECT_EQ(nearRight, start->FindSelectableOnRight());
    // No candidate lies at a negative x, and the search does not wrap around to the other side.
    EXPECT_EQ(nullptr, start->FindSelectableOnLeft());
    EXPECT_EQ(above, start->FindSelectableOnUp()) << "better aligned than the one a little to the side";

    nearRight->set_interactable(false);
    // The candidate at (20, 30) is nearer than the one at (60, 0) and also lies to the right, yet
    // alignment with the direction outweighs the distance.
    EXPECT_EQ(farRight, start->FindSelectableOnRight()) << "non-interactable candidates are skipped";
    // Made interactable again so that the None mode set next is the only reason left to skip it.
    nearRight->set_interactable(true);
    KUI::Navigation none = KUI::Navigation::defaultNavigation();
    none.set_mode(KUI::Navigation::Mode::None);
    nearRight->set_navigation(none);
    EXPECT_EQ(farRight, start->FindSelectableOnRight()) << "None-mode candidates are skipped";

    KUI::Navigation horizontal = KUI::Navigation::defaultNavigation();
    horizontal.set_mode(KUI::Navigation::Mode::Horizontal);
    start->set_navigation(horizontal);
    // The candidate above is still there; the mode of the selectable being asked rules out the
    // vertical directions.
    EXPECT_EQ(nullptr, start->FindSelectableOnUp());
    KUI::Navigation vertical = horizontal;
    vertical.set_mode(KUI::Navigation::Mode::Vertical);
    start->set_navigation(vertical);
    EXPECT_EQ(nullptr, start->FindSelectableOnRight());

    // Explicit: an inactive neighbour is not moved to; an active non-interactable one is.
    KUI::Navigation manual = KUI::Navigation::defaultNavigation();
    manual.set_mode(KUI::Navigation::Mode::Explicit);
    // The neighbour for left is deliberately the one on the far right: in explicit mode the
    // assigned reference decides and positions play no part.
    manual.set_selectOnLeft(farRight);
    start->set_navigation(manual);
    ES::AxisEventData* move = ES::AxisEventData::New(m_System);
    move->set_moveDir(ES::MoveDirection::Left);
    // An automatic search would skip this candidate now, as seen above, but an explicit neighbour
    // is still followed.
    farRight->set_interactable(false);
    start->OnMoveBase(move);
    EXPECT_EQ(farRight->gameObject().Get(), m_System->currentSelectedGameObject().Get());
    // Emptied first, because farRight is still selected from the previous move and would hide
    // whether the next one did anything.
    m_System->SetSelectedGameObject(nullptr);
    farRight->gameObject()->SetActive(false);
    start->OnMoveBase(move);
    EXPECT_FALSE(m_System->currentSelectedGameObject());
}

TEST_F(UISelectableTest, PointOnRectEdge)
{
    UISelRecorder* selectable = NewWithRect<UISelRecorder>("edge");
    KE::RectTransform* rect = KE::As<KE::RectTransform>(selectable->transform()).Get();
    ASSERT_NE(nullptr, rect);
    // The rect is 10 x 10 around its centre, so its edges lie 5 away. The direction is scaled
    // until its larger component reaches an edge: (0.5, -2) divided by 2 is (0.25, -1), and times
    // 5 gives (1.25, -5). So (1, 1) reaches the corner, and a zero direction stays at the centre
    // instead of dividing by zero.
    const struct
    {
        KE::Vector2 dir;
        KE::Vector3 expected;
    } cases[] = {{{1, 0}, {5, 0, 0}}, {{1, 1}, {5, 5, 0}}, {{0, 0}, {0, 0, 0}}, {{0.5f, -2}, {1.25f, -5, 0}}};
    for (const auto& row : cases)
        EXPECT_EQ(row.expected, KUI::Selectable::GetPointOnRectEdge(rect, row.dir)) << row.dir.x << "," << row.dir.y;
    // A null rect is allowed and gives the zero vector.
    EXPECT_EQ(KE::Vector3(0, 0, 0), KUI::Selectable::GetPointOnRectEdge(nullptr, KE::Vector2(1, 0)));
}

TEST_F(UISelectableTest, ButtonClicksAndSubmits)
{
    KUI::Button* button = NewWithRect<KUI::Button>("button");
    // No frames run here: a flash of no length ends within the submit, so its coroutine is not left waiting.
    KUI::ColorBlock colors = button->colors();
    colors.set_fadeDuration(0.0f);
    // The local block is a copy, so the new duration takes effect only when it is written back.
    button->set_colors(colors);
    int clicks = 0;
    gUISelOnClick = [&] { ++clicks; };
    button->onClick()->AddListener(Listener("OnClick", {}));

    button->OnPointerClick(Pointer(0));
    EXPECT_EQ(1, clicks);
    button->OnPointerClick(Pointer(1));
    EXPECT_EQ(1, clicks) << "right click";
    button->OnSubmit(ES::BaseEventData::New(m_System));
    EXPECT_EQ(2, clicks);
    // The flag blocks both ways in, the pointer click and the submit, so the count stays at 2
    // after both calls.
    button->set_interactable(false);
    button->OnPointerClick(Pointer(0));
    button->OnSubmit(ES::BaseEventData::New(m_System));
    EXPECT_EQ(2, clicks) << "not interactable";
}

TEST_F(UISelectableTest, ToggleGroupKeepsOneOn)
{
    KE::Ref<KE::GameObject> holder = KE::GameObject::New("group");
    KUI::ToggleGroup* group = AddTo<KUI::ToggleGroup>(holder);
    KUI::Toggle* toggles[3];
    for (int i = 0; i < 3; ++i)
    {
        toggles[i] = NewWithRect<KUI::Toggle>(("t" + std::to_string(i)).c_str());
        toggles[i]->set_group(group);
    }
    // Turned on before the listeners are added, so this change does not show up in the events.
    toggles[0]->set_isOn(true);
    std::vector<std::string> events;
    for (int i = 0; i < 3; ++i)
    {
        KUI::Toggle* toggle = toggles[i];
        (void)toggle;
    }
    gUISelOnBool = [&](bool value) { events.push_back(value ? "true" : "false"); };
    for (KUI::Toggle* toggle : toggles)
        toggle->onValueChanged->AddListener(Listener("OnBool", {brannoc::Core().Boolean}));

    toggles[1]->OnPointerClick(Pointer());
    // One click gives two events, and the order matters: the toggle that was on reports false
    // before the clicked one reports true.
    EXPECT_EQ((std::vector<std::string>{"false", "true"}), events);
    EXPECT_FALSE(toggles[0]->isOn());
    events.clear();
    // Clicking the only toggle that is on cannot turn it off while the group forbids it, but the
    // click still sends true. Setting the same value through set_isOn, further down, sends
    // nothing.
    toggles[1]->OnPointerClick(Pointer());
    EXPECT_EQ((std::vector<std::string>{"true"}), events) << "the last one on stays on";
    EXPECT_TRUE(toggles[1]->isOn());
    events.clear();
    toggles[1]->set_isOn(true);
    EXPECT_TRUE(events.empty());

    // The explicit call turns off even the last toggle, although allowSwitchOff is false; that
    // rule holds for clicks.
    group->SetAllTogglesOff();
    EXPECT_FALSE(group->AnyTogglesOn());
    EXPECT_FALSE(group->allowSwitchOff());

    // A disabled toggle keeps its group but leaves the list; enabling it while on changes nothing.
    toggles[2]->set_isOn(true);
    toggles[2]->set_enabled(false);
    EXPECT_EQ(group, toggles[2]->group().Get());
    EXPECT_EQ(2, group->m_Toggles->Count());
    // The disabled toggle is not in the group's list, so turning this one on does not reach it.
    // That is how two toggles of one group come to be on together below.
    toggles[0]->set_isOn(true);
    toggles[2]->set_enabled(true);
    EXPECT_TRUE(toggles[0]->isOn());
    EXPECT_TRUE(toggles[2]->isOn());

    // Another group for an enabled on toggle: it moves and the new group's others go off.
    KUI::ToggleGroup* other = AddTo<KUI::ToggleGroup>(KE::GameObject::New("other"));
    KUI::Toggle* member = NewWithRect<KUI::Toggle>("member");
    member->set_group(other);
    member->set_isOn(true);
    // This toggle is still on from above, so joining the new group acts like turning it on there,
    // and the member that was on goes off. The count of 2 is that member and the newcomer.
    toggles[0]->set_group(other);
    EXPECT_FALSE(member->isOn());
    EXPECT_EQ(2, other->m_Toggles->Count());

    // The member belongs to the other group, so notifying this one is an error. The message names
    // both objects by name and class.
    ExpectRaises([&] { group->NotifyToggleOn(member); }, "System.ArgumentException",
                 "Toggle member (KorvaEngine.UI.Toggle) is not part of ToggleGroup group (KorvaEngine.UI.ToggleGroup)");
}

TEST_F(UISelectableTest, EventTriggerDispatchesMatchingEntries)
{
    KE::Ref<KE::GameObject> holder = KE::GameObject::New("trigger");
    ES::EventTrigger* trigger = AddTo<ES::EventTrigger>(holder);
    ES::PointerEventData* data = Pointer();
    EXPECT_EQ(nullptr, trigger->delegates);
    trigger->Execute(ES::EventTriggerType::PointerClick, data); // no list: nothing

    trigger->delegates = KE::ScriptList::New(ES::EventTrigger::Entry::s_Class);
    std::vector<int> calls;
    int next = 0;
    // These three entries keep their default event, which is the pointer click dispatched below,
    // and each has a listener.
    for (int i = 0; i < 3; ++i)
    {
        ES::EventTrigger::Entry* entry = ES::EventTrigger::Entry::New();
        entry->callback->AddListener(Listener("OnData", {ES::BaseEventData::s_Class}));
        trigger->delegates->Add(entry);
    }
    ES::EventTrigger::Entry* other = ES::EventTrigger::Entry::New();
    other->eventID = int32_t(ES::EventTriggerType::Submit);
    trigger->delegates->Add(other);
    // This entry also keeps the default event but has no callback, so the dispatch has to pass
    // over it without raising.
    ES::EventTrigger::Entry* empty = ES::EventTrigger::Entry::New();
    empty->callback = nullptr;
    trigger->delegates->Add(empty);

    // The payload must be the very object given to Execute. The first call also grows the list
    // while it is being walked, which must neither repeat nor skip one of the three entries.
    gUISelOnData = [&](BrannocObject* payload) {
        EXPECT_EQ(data, payload);
        calls.push_back(next++);
        if (calls.size() == 1)
            trigger->delegates->Add(ES::EventTrigger::Entry::New());
    };
    trigger->Execute(ES::EventTriggerType::PointerClick, data);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), calls) << "the appended entry waits";

    calls.clear();
    // The first listener empties the list in the middle of the dispatch, so the loop has to look
    // at the current count before it takes another entry. The counter runs on from the first
    // dispatch, hence only the number of calls is compared.
    gUISelOnData = [&](BrannocObject*) {
        calls.push_back(next++);
        trigger->delegates->Clear();
    };
    trigger->Execute(ES::EventTriggerType::PointerClick, data);
    EXPECT_EQ(1u, calls.size()) << "a cleared list ends the dispatch";
}

TEST_F(UISelectableTest, AnimationTransitionResetsTheFourTriggersThenSetsOne)
{
    // No other test here sets triggers, so the recording calls are the ones the animator resolves.
    scripting_add_internal_call("KorvaEngine.Animator::SetTriggerString", (const void*)&UISelRecordSetTrigger);
    scripting_add_internal_call("KorvaEngine.Animator::ResetTriggerString", (const void*)&UISelRecordResetTrigger);
    UISelTriggerCalls().clear();

    KUI::Button* button = NewWithRect<KUI::Button>("animated");
    KE::Ref<KE::Animator> animator = button->gameObject()->AddComponent<KE::Animator>();
    ASSERT_TRUE(animator);
    EXPECT_EQ(animator.Get(), button->animator().Get());
    ::Animator& native = *static_cast<::Animator*>(Object::IDToPointer(animator->GetInstanceID()));
    // An empty controller is enough here: the triggers are only recorded, but without any
    // controller none would be sent, as a case below shows.
    AnimatorController* controller = CreateObjectFromCode<AnimatorController>();
    native.SetController(PPtr<RuntimeAnimatorController>(controller));

    // Changing the transition shows the current state again at once, so the normal state's
    // triggers arrive without a pointer event.
    button->set_transition(KUI::Selectable::Transition::Animation);
    const std::vector<std::string> resets = {"reset Normal", "reset Pressed", "reset Highlighted", "reset Disabled"};
    std::vector<std::string> expected = resets;
    expected.push_back("set Normal");
    EXPECT_EQ(expected, UISelTriggerCalls());
    UISelTriggerCalls().clear();
    button->OnPointerEnterBase(Pointer());
    // The four resets come first in every change, so only the last entry of the expected list has
    // to be replaced.
    expected.back() = "set Highlighted";
    EXPECT_EQ(expected, UISelTriggerCalls());

    // Nothing is triggered without a name, with the animator disabled, or without a controller.
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
    };
    // Each case removes one condition and puts it back afterwards, so a silent result can only
    // come from the condition named in the row.
    const Case cases[] = {
        {"empty name", [&] { button->animationTriggers()->set_pressedTrigger(brannoc::NewString("")); },
         [&] { button->animationTriggers()->set_pressedTrigger(brannoc::NewString("Pressed")); }},
        {"animator disabled", [&] { animator->set_enabled(false); }, [&] { animator->set_enabled(true); }},
        {"no controller", [&] { native.SetController(PPtr<RuntimeAnimatorController>()); },
         [&] { native.SetController(PPtr<RuntimeAnimatorController>(controller)); }},
    };
    for (const Case& row : cases)
    {
        row.arrange();
        // Cleared after arranging, so that calls caused by the arranging itself do not count.
        UISelTriggerCalls().clear();
        // Asks for the pressed state directly, which keeps the check independent of the pointer
        // that entered earlier.
        button->DoStateTransitionBase(State::Pressed, false);
        EXPECT_TRUE(UISelTriggerCalls().empty()) << row.name;
        row.undo();
    }
    UISelTriggerCalls().clear();
    button->DoStateTransitionBase(State::Pressed, false);
    EXPECT_EQ("set Pressed", UISelTriggerCalls().back()) << "each case was undone";

    // Disabling clears to the normal trigger.
    UISelTriggerCalls().clear();
    // The pointer is still inside from the enter above, so without this clearing the animator
    // would be left on the highlighted trigger.
    button->set_enabled(false);
    expected.back() = "set Normal";
    EXPECT_EQ(expected, UISelTriggerCalls());

    // Without an animator: nothing, quietly.
    KUI::Button* plain = NewWithRect<KUI::Button>("plain");
    LogCapture log;
    UISelTriggerCalls().clear();
    plain->set_transition(KUI::Selectable::Transition::Animation);
    EXPECT_TRUE(UISelTriggerCalls().empty());
    EXPECT_TRUE(log.Lines().empty());

    // Detached before it is destroyed, so the animator is not left pointing at a dead controller.
    native.SetController(PPtr<RuntimeAnimatorController>());
    DestroySingleObject(controller);
}

// Frames of 1/32 s and a fade of 1/8 s add up exactly; the time scale is 0, so only unscaled time moves the flash.
TEST_F(UISelectableTest, SubmitFlashesPressedAndReturnsAfterTheFadeOnUnscaledTime)
{
    UISelButtonRecorder* button = NewWithRect<UISelButtonRecorder>("button");
    KUI::ColorBlock colors = button->colors();
    colors.set_fadeDuration(0.125f);
    button->set_colors(colors);
    int clicks = 0;
    gUISelOnClick = [&] { ++clicks; };
    button->onClick()->AddListener(Listener("OnClick", {}));
    KE::Time::set_timeScale(0.0f);
    gUISelTicks = 1000000000ull;
    SetMachClockSource(&UISelClock);
    // A whole number of seconds ahead of the current time: the player's time cannot run backwards,
    // and steps of 1/32 add to it without rounding.
    double now = std::ceil(KE::Time::unscaledTime()) + 8.0;
    // Moves the machine clock and the player's time by the same step, 31,250,000 ns = 1/32 s, and
    // updates the time manager before the frame so that coroutines see the new unscaled time.
    auto frame = [&] {
        gUISelTicks += 31250000ull;
        GetTimeManager().Update();
        RunFrameAt(now += 1.0 / 32.0);
    };
    // The first frame takes up the jump from the real clock to the test's clock; from the second
    // on the delta is exactly 1/32 s, as the assertion confirms.
    frame();
    frame();
    ASSERT_EQ(1.0f / 32.0f, KE::Time::unscaledDeltaTime());
    TakeTransitions();

    // Submits in frames 0 and 1: each flashes and each returns to the current state 1/8 s later, four frames on.
    std::vector<std::vector<UISelTransition>> perFrame;
    for (int i = 0; i < 7; ++i)
    {
        // Frame 0 is the one already current, so the first submit happens before the clock moves
        // again.
        if (i > 0)
            frame();
        if (i < 2)
            button->OnSubmit(ES::BaseEventData::New(m_System));
        perFrame.push_back(TakeTransitions());
    }
    EXPECT_EQ(2, clicks);
    const std::vector<UISelTransition> flash{{State::Pressed, false}}, back{{State::Normal, false}}, none;
    // The submit in frame 0 returns in frame 4 and the one in frame 1 in frame 5: the two flashes
    // run side by side, and neither cancels the other.
    const std::vector<std::vector<UISelTransition>> expected{flash, flash, none, none, back, back, none};
    EXPECT_EQ(expected.size(), perFrame.size());
    // Bounded by both sizes, since the size check above does not stop the test when it fails.
    for (size_t i = 0; i < expected.size() && i < perFrame.size(); ++i)
        EXPECT_EQ(expected[i], perFrame[i]) << "frame " << i;

    // A listener that disables the button: no flash, no coroutine.
    gUISelOnClick = [&] { button->set_interactable(false); };
    // The click handlers run before the flash, so the button is already disabled when the submit
    // would start it; the one recorded transition comes from the listener.
    button->OnSubmit(ES::BaseEventData::New(m_System));
    EXPECT_EQ((std::vector<UISelTransition>{{State::Disabled, false}}), TakeTransitions());
    // Six frames are longer than the four a fade takes, so a coroutine that had started would have
    // shown its return by now.
    for (int i = 0; i < 6; ++i)
        frame();
    EXPECT_TRUE(TakeTransitions().empty());
    // Time scale and clock source are shared by the whole process, so both are put back for the
    // tests that follow.
    KE::Time::set_timeScale(1.0f);
    SetMachClockSource(nullptr);
}

TEST_F(UISelectableTest, SpriteSwapSetsTheOverrideSpritePerState)
{
    // Sprites without textures: no graphics device here, and nothing is drawn.
    ::Sprite* natives[3];
    KE::Sprite* sprites[3];
    for (int i = 0; i < 3; ++i)
    {
        natives[i] = CreateObjectFromCode<::Sprite>();
        sprites[i] = reinterpret_cast<KE::Sprite*>(Scripting::ScriptingWrapperFor(natives[i]));
        ASSERT_NE(nullptr, sprites[i]);
    }
    KUI::Image* image = NewWithRect<KUI::Image>("image");
    // Added to the image's own object, which is how the selectable finds its target graphic
    // without being given one.
    UISelRecorder* selectable = AddTo<UISelRecorder>(image->gameObject());
    ASSERT_EQ(image, selectable->image().Get());
    KUI::SpriteState swap{};
    swap.m_HighlightedSprite = sprites[0];
    swap.m_PressedSprite = sprites[1];
    swap.m_DisabledSprite = sprites[2];
    selectable->set_spriteState(swap);
    selectable->set_transition(KUI::Selectable::Transition::SpriteSwap);

    ES::PointerEventData* pointer = Pointer();
    // The steps build on each other. Making it non-interactable while the pointer is still down
    // shows that disabled wins over pressed; the normal state has no sprite of its own, so the
    // override goes back to null.
    const struct
    {
        const char* name;
        std::function<void()> action;
        KE::Sprite* shown;
    } steps[] = {
        {"enter", [&] { selectable->OnPointerEnterBase(pointer); }, sprites[0]},
        {"down", [&] { selectable->OnPointerDownBase(pointer); }, sprites[1]},
        {"not interactable", [&] { selectable->set_interactable(false); }, sprites[2]},
        {"up, exit and interactable", [&] {
             selectable->OnPointerUpBase(pointer);
             selectable->OnPointerExitBase(pointer);
             // The press selected the object, and a selected one would show as highlighted, so the
             // selection is dropped before it becomes interactable again.
             m_System->SetSelectedGameObject(nullptr);
             selectable->set_interactable(true);
         }, nullptr},
        {"entered, then disabled", [&] {
             // Entering puts the highlighted sprite in place first, so the null expected
             // afterwards comes from the disabling.
             selectable->OnPointerEnterBase(pointer);
             selectable->set_enabled(false);
         }, nullptr},
    };
    for (const auto& step : steps)
    {
        step.action();
        EXPECT_EQ(step.shown, image->m_OverrideSprite) << step.name;
    }

    // Without an image nothing is swapped, quietly.
    UISelRecorder* bare = NewWithRect<UISelRecorder>("bare");
    LogCapture log;
    bare->set_spriteState(swap);
    bare->set_transition(KUI::Selectable::Transition::SpriteSwap);
    bare->OnPointerEnterBase(pointer);
    EXPECT_TRUE(log.Lines().empty());
    // The image and the selectables refer to the sprites, so the objects go first. The sprites
    // were created from code, belong to no game object and have to be destroyed one by one.
    DestroyAllGameObjects();
    for (::Sprite* sprite : natives)
        DestroySingleObject(sprite);
}

TEST_F(UISelectableTest, ToggleWithoutTransitionShowsTheCheckMarkAtOnce)
{
    KUI::Toggle* toggle = NewWithRect<KUI::Toggle>("toggle");
    KUI::Image* mark = NewWithRect<KUI::Image>("mark");
    toggle->graphic = mark;
    toggle->toggleTransition = int32_t(KUI::Toggle::ToggleTransition::None);
    toggle->set_isOn(true);
    // Read right after the setter with no frame in between; a fade would not have reached its end
    // value yet.
    EXPECT_EQ(1.0f, mark->canvasRenderer()->GetColor().a);
    toggle->set_isOn(false);
    EXPECT_EQ(0.0f, mark->canvasRenderer()->GetColor().a);
}

// The groups are set natively; their change reaches the selectable through OnCanvasGroupChanged.
TEST_F(UISelectableTest, CanvasGroupsAboveDecideInteraction)
{
    // Groups are judged from the nearest one upwards. One that is not interactable blocks, and one
    // that ignores its parents ends the walk: in the third row the top group blocks but is never
    // asked, while in the second the middle group lets the walk go on and the top one decides.
    const struct
    {
        const char* name;
        bool topInteractable;
        bool middleIgnoresParents;
        bool middleInteractable;
        bool interactable;
    } cases[] = {
        {"all interactable", true, false, true, true},
        {"a blocking group above", false, false, true, false},
        {"a group between that ignores its parents", false, true, true, true},
        {"the group between blocks", true, true, false, false},
        {"the nearer group blocks", true, false, false, false},
    };
    for (const auto& row : cases)
    {
        Korva::GameObject& top = CreateGameObject("top", "RectTransform", "CanvasGroup", nullptr);
        Korva::GameObject& middle = CreateGameObject("middle", "RectTransform", "CanvasGroup", nullptr);
        middle.QueryComponent<Transform>()->SetParent(top.QueryComponent<Transform>());
        UISelRecorder* selectable = NewWithRect<UISelRecorder>("sel");
        Transform* own = static_cast<Transform*>(Object::IDToPointer(selectable->transform()->GetInstanceID()));
        own->SetParent(middle.QueryComponent<Transform>());
        // Creating and reparenting the selectable may record transitions, which are dropped before
        // the groups change.
        TakeTransitions();
        UI::CanvasGroup* topGroup = top.QueryComponent<UI::CanvasGroup>();
        UI::CanvasGroup* middleGroup = middle.QueryComponent<UI::CanvasGroup>();
        topGroup->SetInteractable(row.topInteractable);
        middleGroup->SetInteractable(row.middleInteractable);
        middleGroup->SetIgnoreParentGroups(row.middleIgnoresParents);
        // Sent only when all the settings are in place. In the third row the top group already
        // blocks before the middle one ignores its parents, so an earlier notice would have
        // recorded a disabled transition.
        topGroup->SendCanvasGroupChanged();
        EXPECT_EQ(row.interactable, selectable->IsInteractable()) << row.name;
        const std::vector<UISelTransition> shown = TakeTransitions();
        // The notice by itself shows nothing: a transition follows only when the answer changes,
        // and the selectable starts out interactable.
        if (row.interactable)
            EXPECT_TRUE(shown.empty()) << row.name;
        else
            EXPECT_EQ((std::vector<UISelTransition>{{State::Disabled, false}}), shown) << row.name;
        // This also destroys the fixture's event system, so it is created again for the next row
        // and for the teardown.
        DestroyAllGameObjects();
        m_SystemObject = KE::GameObject::New("system");
        m_System = AddTo<ES::EventSystem>(m_SystemObject);
    }
}
}
