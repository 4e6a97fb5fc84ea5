// KorvaEngine.SendMouseEvents over the real engine assembly: the message order of one channel over frames, the
// truth test and comparison of hits, and the frame entry with the mouse used by the GUI.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/SendMouseEvents.h"
#include "ObjectModelTestSupport.h"
#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Input/InputManager.h"

namespace KE = KorvaEngine;

namespace Game
{
// Records every OnMouse* message it receives.
struct MouseRecorder : KE::DizeVevozidez
{
    // Stays null until RegisterMouseEventsTestClasses stores the defined class here; NewTarget
    // adds components of this type, so the class has to be defined before any target is made.
    static BrannocClass* s_Class;
};
BrannocClass* MouseRecorder::s_Class = nullptr;
}

namespace
{
// The log sits in a function-local static because the message thunks are plain functions with no
// access to the fixture. Each entry pairs the receiving component with the message name, in order
// of arrival.
std::vector<std::pair<BrannocObject*, std::string> >& MouseEventsLog()
{
    static std::vector<std::pair<BrannocObject*, std::string> > log;
    return log;
}

// A thunk is handed the receiver and its arguments but not the message name, so each message gets
// its own instantiation and kIndex picks the name to log.
template<int kIndex>
BrannocObject* MouseEventsRecord(BrannocObject* self, void**)
{
    // The order here must match the indices used in RegisterMouseEventsTestClasses; swapping two
    // names would log one message under the name of another.
    static const char* const kNames[] = {"OnMouseDown", "OnMouseUpAsButton", "OnMouseUp", "OnMouseDrag",
                                         "OnMouseOver", "OnMouseExit", "OnMouseEnter"};
    MouseEventsLog().emplace_back(self, kNames[kIndex]);
    return nullptr;
}

void RegisterMouseEventsTestClasses(BrannocImage* image)
{
    // The parent's s_Class is read here, so the parent class must already be defined when this
    // function runs.
    Game::MouseRecorder::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "MouseRecorder", .parent = KE::DizeVevozidez::s_Class});
    BrannocClass* k = Game::MouseRecorder::s_Class;
    brannoc::AddMethod(k, {.name = "OnMouseDown", .thunk = &MouseEventsRecord<0>});
    brannoc::AddMethod(k, {.name = "OnMouseUpAsButton", .thunk = &MouseEventsRecord<1>});
    brannoc::AddMethod(k, {.name = "OnMouseUp", .thunk = &MouseEventsRecord<2>});
    brannoc::AddMethod(k, {.name = "OnMouseDrag", .thunk = &MouseEventsRecord<3>});
    brannoc::AddMethod(k, {.name = "OnMouseOver", .thunk = &MouseEventsRecord<4>});
    brannoc::AddMethod(k, {.name = "OnMouseExit", .thunk = &MouseEventsRecord<5>});
    brannoc::AddMethod(k, {.name = "OnMouseEnter", .thunk = &MouseEventsRecord<6>});
}

// The initializer runs during static initialization, which puts the hook in place before a fixture
// starts. It is a plain assignment, so a later assignment to the same hook would replace this one.
const bool gMouseEventsRegistered = [] {
    gRegisterMoreGameClasses = &RegisterMouseEventsTestClasses;
    return true;
}();

class MouseEventsApiTest : public ObjectScriptTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gMouseEventsRegistered);
        ObjectScriptTest::SetUp();
        // The test keeps its own pointer to the input manager and also installs it in the manager
        // context, so button states set through m_Input are the ones the mouse event code sees.
        m_Input = static_cast<InputManager*>(
            Object::Produce(ClassID(InputManager), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kInputManager, m_Input);
        // Hits are kept in statics that outlive a test. Running the static constructor again gives
        // each test empty hits, so a press or hover from an earlier test cannot add messages.
        KE::SendMouseEvents::StaticConstructor();
        MouseEventsLog().clear();
        // A live engine object stands for the camera a hit was seen through.
        m_Camera = reinterpret_cast<KE::Camera*>(KE::GameObject::New("Camera").Get());
    }
    void TearDown() override
    {
        // Drops the hits first, so the statics no longer refer to this test's objects. The context
        // pointer is then cleared before the manager is destroyed, so it never points at a dead
        // one.
        KE::SendMouseEvents::StaticConstructor();
        SetManagerPtrInContext(ManagerContext::kInputManager, nullptr);
        DestroySingleObject(m_Input);
        ObjectScriptTest::TearDown();
    }

    // A game object with a recorder; its name and recorder are remembered for the log.
    KE::GameObject* NewTarget(const char* name)
    {
        KE::Ref<KE::GameObject> object = KE::GameObject::New(name);
        KE::Ref<Game::MouseRecorder> recorder = object->AddComponent<Game::MouseRecorder>();
        // The recorder, not the game object, is the key, because the thunks log the component that
        // received the message.
        m_Names.emplace_back(recorder.Get(), name);
        return object.Get();
    }

    // Builds a hit for SendEvents. A null target leaves the hit in its default state, which tests
    // false; otherwise the camera is set as well, because a hit without a live camera does not
    // count as valid.
    KE::SendMouseEvents::HitInfo Hit(KE::GameObject* target)
    {
        KE::SendMouseEvents::HitInfo hit;
        if (target != nullptr)
        {
            hit.target = target;
            hit.camera = m_Camera;
        }
        return hit;
    }

    // One frame of channel 1: the button as given (down when it was up last frame), the hit, and what was sent.
    std::vector<std::string> Frame(bool button, KE::GameObject* target)
    {
        MouseEventsLog().clear();
        // The button state has to be set before SendEvents, which reads it to choose between
        // press, drag and release.
        m_Input->SetKeyState(323, button);
        KE::SendMouseEvents::SendEvents(1, Hit(target));
        // Closing the input frame makes a button that stays down count as held next time: two
        // calls with true give OnMouseDown in the first and OnMouseDrag in the second.
        m_Input->InputEndFrame();
        return Lines();
    }

    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        for (const auto& entry : MouseEventsLog())
        {
            // A receiver not made by NewTarget shows up as "?", so an unexpected message fails the
            // comparison instead of being dropped.
            std::string name = "?";
            for (const auto& known : m_Names)
                if (known.first == entry.first)
                    name = known.second;
            lines.push_back(name + " " + entry.second);
        }
        return lines;
    }

    InputManager* m_Input = nullptr;
    KE::Camera* m_Camera = nullptr;
    std::vector<std::pair<BrannocObject*, std::string> > m_Names;
};

TEST_F(MouseEventsApiTest, MessageOrderOverFrames)
{
    KE::GameObject* a = NewTarget("A");
    KE::GameObject* b = NewTarget("B");
    typedef std::vector<std::string> Lines;
    // The rows form one sequence, since each depends on the hits left by the one before. Button
    // messages come before hover messages. In the third row the pointer moves to B with the button
    // held, so A is still dragged while it exits; the release over B then gives A only OnMouseUp.
    // OnMouseUpAsButton needs press and release on the same object, as in the sixth row.
    const struct
    {
        bool button;
        KE::GameObject* target;
        Lines expected;
    } frames[] = {
        {true, a, {"A OnMouseDown", "A OnMouseEnter", "A OnMouseOver"}},
        {true, a, {"A OnMouseDrag", "A OnMouseOver"}},
        {true, b, {"A OnMouseDrag", "A OnMouseExit", "B OnMouseEnter", "B OnMouseOver"}},
        {false, b, {"A OnMouseUp", "B OnMouseOver"}},
        {true, b, {"B OnMouseDown", "B OnMouseOver"}},
        {false, b, {"B OnMouseUpAsButton", "B OnMouseUp", "B OnMouseOver"}},
        {false, a, {"B OnMouseExit", "A OnMouseEnter", "A OnMouseOver"}},
        {false, nullptr, {"A OnMouseExit"}},
        {false, nullptr, {}},
    };
    int index = 0;
    for (const auto& f : frames)
        EXPECT_EQ(f.expected, Frame(f.button, f.target)) << "frame " << index++;
}

TEST_F(MouseEventsApiTest, HitsTruthAndComparison)
{
    KE::GameObject* a = NewTarget("A");
    const KE::SendMouseEvents::HitInfo empty;
    EXPECT_FALSE(bool(empty));
    EXPECT_TRUE(KE::SendMouseEvents::HitInfo::Compare(empty, KE::SendMouseEvents::HitInfo()));
    EXPECT_TRUE(bool(Hit(a)));
    EXPECT_FALSE(KE::SendMouseEvents::HitInfo::Compare(Hit(a), empty));

    // A hit whose camera was destroyed is invalid and never equal to a live hit.
    KE::Camera* goneCamera = reinterpret_cast<KE::Camera*>(KE::GameObject::New("Gone").Get());
    // The target is still the live A, so only the destroyed camera can make this hit test false or
    // compare unequal.
    KE::SendMouseEvents::HitInfo stale = Hit(a);
    stale.camera = goneCamera;
    KE::Object::DestroyImmediate(goneCamera, false);
    EXPECT_FALSE(bool(stale));
    EXPECT_FALSE(KE::SendMouseEvents::HitInfo::Compare(stale, Hit(a)));

    // An object destroyed while pressed gets nothing more, and nothing fails.
    KE::GameObject* b = NewTarget("B");
    // This frame leaves B as both the pressed object and the last hit, so its destruction is met
    // on the drag, release and exit paths.
    Frame(true, b);
    KE::Object::DestroyImmediate(b, false);
    EXPECT_TRUE(Frame(true, b).empty());
    EXPECT_TRUE(Frame(false, nullptr).empty());
}

TEST_F(MouseEventsApiTest, MouseUsedEmptiesEveryChannel)
{
    KE::GameObject* a = NewTarget("A");
    Frame(true, a);
    // Frame drives channel 1 only, so channel 0 must still be empty. The two assertions confirm
    // the starting state that the release below relies on.
    ASSERT_FALSE(bool(KE::SendMouseEvents::LastHit(0)));
    ASSERT_TRUE(bool(KE::SendMouseEvents::LastHit(1)));
    // The GUI used the mouse: the hits are empty, so the hovered object exits and the pressed one is released.
    MouseEventsLog().clear();
    m_Input->SetKeyState(323, false);
    // With the mouse used, the current hit is empty and no longer matches the pressed A, so A gets
    // OnMouseUp without OnMouseUpAsButton, followed by OnMouseExit.
    KE::SendMouseEvents::DoSendMouseEvents(1, 1);
    EXPECT_EQ((std::vector<std::string>{"A OnMouseUp", "A OnMouseExit"}), Lines());
    // The static constructor run in SetUp leaves the camera array null, so a non-null value shows
    // it was created during this test.
    ASSERT_NE(nullptr, KE::SendMouseEvents::Cameras());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(bool(KE::SendMouseEvents::CurrentHit(i)));
}

// The script side of the class: the hit record as a value type with its members, the hit-index constants, the
// statics as the static constructor leaves them, and the per-channel entry called as a script calls it.
TEST_F(MouseEventsApiTest, ScriptSideDeclarations)
{
    BrannocClass* k = KE::SendMouseEvents::s_Class;
    // The hit record is nested in SendMouseEvents, so it is looked up by the outer and inner names
    // joined with a slash.
    BrannocClass* hitClass =
        brannoc_class_from_name(brannoc_class_get_image(k), "KorvaEngine", "SendMouseEvents/HitInfo");
    ASSERT_NE(nullptr, hitClass);
    EXPECT_TRUE(brannoc_class_is_valuetype(hitClass));
    const struct
    {
        const char* name;
        BrannocClass* type;
    } members[] = {{"target", KE::GameObject::s_Class}, {"camera", KE::Camera::s_Class}};
    for (const auto& member : members)
    {
        BrannocClassField* field = brannoc_class_get_field_from_name(hitClass, member.name);
        ASSERT_NE(nullptr, field) << member.name;
        EXPECT_EQ(member.type, brannoc_type_get_class(brannoc_field_get_type(field))) << member.name;
    }

    const struct
    {
        const char* name;
        int32_t value;
    } constants[] = {{"m_HitIndexGUI", 0}, {"m_HitIndexPhysics3D", 1}, {"m_HitIndexPhysics2D", 2}};
    for (const auto& constant : constants)
    {
        BrannocClassField* field = brannoc_class_get_field_from_name(k, constant.name);
        ASSERT_NE(nullptr, field) << constant.name;
        EXPECT_NE(0u, brannoc_field_get_flags(field) & BRANNOC_FIELD_LITERAL) << constant.name;
        EXPECT_EQ(constant.value, *static_cast<int32_t*>(brannoc_field_get_static_address(field))) << constant.name;
    }
    // Uses EXPECT because the ASSERT macros return without a value and cannot be used in a lambda
    // that returns one. A missing field is reported here and yields null, so the null expected for
    // m_Cameras cannot hide a missing field.
    auto staticArray = [&](const char* name) {
        BrannocClassField* field = brannoc_class_get_field_from_name(k, name);
        EXPECT_NE(nullptr, field) << name;
        return field != nullptr ? *static_cast<BrannocArray**>(brannoc_field_get_static_address(field)) : nullptr;
    };
    for (const char* name : {"m_LastHit", "m_MouseDownHit", "m_CurrentHit"})
    {
        BrannocArray* hits = staticArray(name);
        ASSERT_NE(nullptr, hits) << name;
        // One element per hit index, 0 to 2.
        EXPECT_EQ(3u, brannoc_array_length(hits)) << name;
        EXPECT_EQ(hitClass, brannoc_class_get_element_class(brannoc_object_get_class((BrannocObject*)hits))) << name;
    }
    EXPECT_EQ(nullptr, staticArray("m_Cameras"));
    ASSERT_NE(nullptr, brannoc_class_get_method_from_name(k, ".cctor", 0));

    // A press on A through the script entry; the last-hit array then holds A's hit.
    KE::GameObject* a = NewTarget("A");
    KE::SendMouseEvents::HitInfo hit = Hit(a);
    int32_t channel = 1;
    // Value-type arguments are passed as the addresses of their values, so channel and hit must
    // stay alive during the call.
    void* args[] = {&channel, &hit};
    BrannocObject* raised = nullptr;
    m_Input->SetKeyState(323, true);
    brannoc_runtime_invoke(brannoc_class_get_method_from_name(k, "SendEvents", 2), nullptr, args, &raised);
    m_Input->InputEndFrame();
    EXPECT_EQ(nullptr, raised);
    EXPECT_EQ((std::vector<std::string>{"A OnMouseDown", "A OnMouseEnter", "A OnMouseOver"}), Lines());
    // Element 1 is the channel just sent. The address is computed from the native size of the hit,
    // so the native struct and the script record must have the same layout.
    const KE::SendMouseEvents::HitInfo* last = reinterpret_cast<const KE::SendMouseEvents::HitInfo*>(
        brannoc_array_addr_with_size(staticArray("m_LastHit"), int32_t(sizeof(hit)), 1));
    EXPECT_EQ(a, last->target);
    EXPECT_EQ(m_Camera, last->camera);

    // The record's own members as scripts call them.
    KE::SendMouseEvents::HitInfo empty;
    // Compare and op_Implicit are static, so they are invoked with a null instance and take the
    // addresses of the hits.
    void* same[] = {&hit, &hit};
    void* different[] = {&hit, &empty};
    BrannocMethod* compare = brannoc_class_get_method_from_name(hitClass, "Compare", 2);
    EXPECT_TRUE(brannoc::Unbox<bool>(brannoc_runtime_invoke(compare, nullptr, same, &raised)));
    EXPECT_FALSE(brannoc::Unbox<bool>(brannoc_runtime_invoke(compare, nullptr, different, &raised)));
    BrannocMethod* truth = brannoc_class_get_method_from_name(hitClass, "op_Implicit", 1);
    void* live[] = {&hit};
    void* none[] = {&empty};
    EXPECT_TRUE(brannoc::Unbox<bool>(brannoc_runtime_invoke(truth, nullptr, live, &raised)));
    EXPECT_FALSE(brannoc::Unbox<bool>(brannoc_runtime_invoke(truth, nullptr, none, &raised)));
    MouseEventsLog().clear();
    // SendMessage is an instance method, so it needs an object to run on: a boxed copy of the hit.
    BrannocObject* boxed = brannoc_value_box(brannoc_domain_get(), hitClass, &hit);
    // A string is a reference, so the object pointer itself is the argument, unlike the value
    // types above.
    void* message[] = {brannoc::NewString("OnMouseExit")};
    brannoc_runtime_invoke(brannoc_class_get_method_from_name(hitClass, "SendMessage", 1), boxed, message, &raised);
    EXPECT_EQ(nullptr, raised);
    EXPECT_EQ((std::vector<std::string>{"A OnMouseExit"}), Lines());
}
} // namespace
