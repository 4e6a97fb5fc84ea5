// Event payloads, the dispatch of handler interfaces and the raycasters, in scenes built in code over the real 3D
// and 2D physics modules (their worlds queried without stepping); the runtime starts once per process.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../KorvaEngine/ObjectModelTestSupport.h"
#include "KorvaEngine.UI/AxisEventData.h"
#include "KorvaEngine.UI/BaseInputModule.h"
#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/ExecuteEvents.h"
#include "KorvaEngine.UI/Physics2DRaycaster.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/UIAssembly.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Physics.h"
#include "KorvaEngine/Physics2D.h"
#include "KorvaEngine/Sprite.h"
#include "KorvaEngine/Transform.h"
#include "LogCapture.h"
#include "UIScriptTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Physics2D/IPhysics2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Physics2D/Physics2DModuleSupport.h"

// Sets a game object's tag before it is activated (tests only).
struct GameObjectTestAccess
{
    // Writes the field directly, without the work a regular setter may do, so it has to come
    // before Activate().
    static void SetTag(Korva::GameObject& gameObject, uint16_t tag) { gameObject.m_Tag = tag; }
};

namespace KE = KorvaEngine;
namespace ES = KorvaEngine::EventSystems;
using KE::Ref;

namespace
{
// One log for all probes, in the order their handlers ran, so a test can check the order across
// components and objects.
std::vector<std::string>& EventProbeCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

// Joins the calls with ", " and empties the log, so each check sees only what happened since the
// previous one. With no calls the text is empty, which is how tests assert that nothing ran.
std::string EventProbeTake()
{
    std::string text;
    for (const std::string& call : EventProbeCalls())
        text += (text.empty() ? "" : ", ") + call;
    EventProbeCalls().clear();
    return text;
}

// A handler component; label tells instances on one object apart, the hook runs inside its handler.
struct EventProbe : KE::DizeVevozidez
{
    int32_t label;
    // Makes the handler raise after it has been recorded. Probe() does not set it, so the tests
    // count on a new component starting with false.
    bool raise;
    static BrannocClass* s_Class;
};
BrannocClass* EventProbe::s_Class = nullptr;
// Called for every probe, so a hook that cares about one handler has to compare the pointer or
// object itself. The hooks capture test locals by reference, and TearDown drops the hook before
// those references could be used again.
std::function<void(EventProbe*)> gEventProbeHook;

// A raycaster without a camera that reports its own game object on each Raycast and has sort order
// priority 0. It shows how results from unlike raycasters are ranked and gives RaycastResult a
// module to refer to.
struct EventTestRaycaster : ES::BaseRaycaster
{
    static BrannocClass* s_Class;
};
BrannocClass* EventTestRaycaster::s_Class = nullptr;

// A module whose Process does nothing, so the helpers of the base class can be called on a real
// component without input of its own interfering.
struct EventTestInputModule : ES::BaseInputModule
{
    static BrannocClass* s_Class;
};
BrannocClass* EventTestInputModule::s_Class = nullptr;

// Shared body of all handler thunks. The order matters: the call is recorded first, then the hook
// runs, then the error is raised. A raising handler therefore still appears in the log, and calls
// made by a nested dispatch from the hook come after the handler that started them.
BrannocObject* EventProbeHandle(BrannocObject* self, const char* what, BrannocObject* data)
{
    EventProbe* probe = static_cast<EventProbe*>(self);
    // A component destroyed during the dispatch still gets its call: it shows without a name.
    const std::string name = Ref<EventProbe>(probe) ? probe->gameObject()->name() : std::string("(destroyed)");
    EventProbeCalls().push_back(name + "#" + std::to_string(probe->label) + ":" + what);
    (void)data;
    if (gEventProbeHook)
        gEventProbeHook(probe);
    if (probe->raise)
        brannoc::RaiseNew("System", "InvalidOperationException", "handler failed");
    return nullptr;
}

// A thunk receives only the object and its arguments, not the method it was called for. Making one
// instance per handler kind lets the recorded name come from the template argument.
template<ES::EventHandlerKind Kind>
BrannocObject* EventProbeThunk(BrannocObject* self, void** args)
{
    return EventProbeHandle(self, brannoc_method_get_name(ES::EventHandlerInterfaces::s_Methods[int(Kind)]),
                            static_cast<BrannocObject*>(args[0]));
}

// Takes the results list from args[1] and ignores the pointer payload in args[0]. The index is the
// list's size before the append, as for the physics raycasters. The distance of 1000 is far beyond
// the physics hits in these scenes, so a first place in the sorted list cannot come from being
// near.
BrannocObject* EventTestRaycastThunk(BrannocObject* self, void** args)
{
    KE::ScriptList* results = static_cast<KE::ScriptList*>(args[1]);
    ES::RaycastResult result{};
    result.m_GameObject = static_cast<ES::BaseRaycaster*>(self)->gameObject().Get();
    result.module = static_cast<ES::BaseRaycaster*>(self);
    result.distance = 1000.0f;
    result.index = float(results->Count());
    results->AddValue(result);
    return nullptr;
}

// Serves two overrides: Process, which has nothing to return, and get_eventCamera, where null
// means the raycaster has no camera.
BrannocObject* EventTestNullThunk(BrannocObject*, void**)
{
    return nullptr;
}

// Thunks return objects, so an integer property has to hand back its value boxed.
BrannocObject* EventTestZeroThunk(BrannocObject*, void**)
{
    return brannoc::BoxInt32(0);
}

// Defines the three test classes once the UI classes exist, since their parents, interfaces and
// overridden methods are all read from those.
void RegisterEventTestClasses(BrannocImage* image)
{
    using K = ES::EventHandlerKind;
    std::vector<BrannocClass*> interfaces;
    // The same six kinds must appear in the handlers table below: an interface listed here without
    // a thunk there would be declared by the class but not implemented by it.
    for (K kind : {K::PointerClick, K::PointerDown, K::Select, K::Move, K::PointerEnter, K::PointerExit})
        interfaces.push_back(ES::EventHandlerInterfaces::s_Classes[int(kind)]);
    EventProbe::s_Class = brannoc::DefineClass(image, {.nameSpace = "Game",
                                                       .name = "EventProbe",
                                                       .parent = KE::DizeVevozidez::s_Class,
                                                       .interfaces = interfaces,
                                                       .size = sizeof(EventProbe)});
    const std::pair<K, brannoc::MethodThunk> handlers[] = {{K::PointerClick, &EventProbeThunk<K::PointerClick>},
                                                           {K::PointerDown, &EventProbeThunk<K::PointerDown>},
                                                           {K::Select, &EventProbeThunk<K::Select>},
                                                           {K::Move, &EventProbeThunk<K::Move>},
                                                           {K::PointerEnter, &EventProbeThunk<K::PointerEnter>},
                                                           {K::PointerExit, &EventProbeThunk<K::PointerExit>}};
    for (const auto& [kind, thunk] : handlers)
    {
        // Name and parameter type are copied from the interface's own method, and the override
        // entry links the thunk to it, so a call made through the interface arrives at the probe.
        BrannocMethod* method = ES::EventHandlerInterfaces::s_Methods[int(kind)];
        brannoc::AddMethod(EventProbe::s_Class, {.name = brannoc_method_get_name(method),
                                                 .thunk = thunk,
                                                 .parameters = {brannoc_method_get_param(method, 0)},
                                                 .overrides = {method}});
    }
    EventTestInputModule::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "Game",
                                     .name = "EventTestInputModule",
                                     .parent = ES::BaseInputModule::s_Class,
                                     .size = sizeof(EventTestInputModule)});
    brannoc::AddMethod(EventTestInputModule::s_Class,
                       {.name = "Process",
                        .thunk = &EventTestNullThunk,
                        .overrides = {ES::BaseInputModule::s_Slots[ES::BaseInputModule::kProcess]}});
    EventTestRaycaster::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "EventTestRaycaster", .parent = ES::BaseRaycaster::s_Class});
    brannoc::AddMethod(EventTestRaycaster::s_Class,
                       {.name = "Raycast",
                        .thunk = &EventTestRaycastThunk,
                        .parameters = {brannoc_method_get_param(ES::BaseRaycaster::s_Raycast, 0),
                                       brannoc_method_get_param(ES::BaseRaycaster::s_Raycast, 1)},
                        .overrides = {ES::BaseRaycaster::s_Raycast}});
    brannoc::AddMethod(EventTestRaycaster::s_Class, {.name = "get_eventCamera",
                                                     .thunk = &EventTestNullThunk,
                                                     .returnType = brannoc_class_get_type(KE::Camera::s_Class),
                                                     .overrides = {ES::BaseRaycaster::s_get_eventCamera}});
    // Zero ranks above the smallest int that the physics raycasters answer, which the combined
    // raycast test depends on.
    brannoc::AddMethod(EventTestRaycaster::s_Class,
                       {.name = "get_sortOrderPriority",
                        .thunk = &EventTestZeroThunk,
                        .returnType = brannoc_class_get_type(brannoc::Core().Int32),
                        .overrides = {ES::BaseRaycaster::s_get_sortOrderPriority}});
}

// Set during static initialisation, so the classes are queued before the runtime starts. SetUp
// asserts it before building anything that needs them.
const bool gEventTestHooksSet = AddUITestClasses(&RegisterEventTestClasses);

class EventDataRaycasterTest : public ObjectScriptTest
{
protected:
    // The base starts the script runtime first, then the 2D module and its world start.
    // RaycasterTest is a suite of its own and inherits both functions, so the 2D module starts and
    // stops once for each of the two suites.
    static void SetUpTestSuite()
    {
        ObjectScriptTest::SetUpTestSuite();
        physics2dtest::StartModuleAndWorld();
    }

    static void TearDownTestSuite() { physics2dtest::StopModuleAndWorld(); }

    // The physics manager and the 2D settings are in their slots before the first scene object is
    // made, and the event system, which all payloads refer to, comes last.
    void SetUp() override
    {
        ASSERT_TRUE(gEventTestHooksSet);
        ObjectScriptTest::SetUp();
        m_Physics = static_cast<PhysicsManager*>(
            Object::Produce(ClassID(PhysicsManager), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kPhysicsManager, m_Physics);
        m_Settings2D = static_cast<Physics2DSettings*>(
            Object::Produce(ClassID(Physics2DSettings), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kPhysics2DSettings, m_Settings2D);
        EventProbeCalls().clear();
        m_System = AddTo<ES::EventSystem>(KE::GameObject::New("EventSystem"));
    }

    // The base teardown runs while both managers are still reachable through their slots. Each
    // slot is then cleared before its manager is destroyed, so a lookup never returns a dead one.
    void TearDown() override
    {
        gEventProbeHook = nullptr;
        ObjectScriptTest::TearDown();
        SetManagerPtrInContext(ManagerContext::kPhysics2DSettings, nullptr);
        DestroySingleObject(m_Settings2D);
        SetManagerPtrInContext(ManagerContext::kPhysicsManager, nullptr);
        DestroySingleObject(m_Physics);
    }

    // Adds the component by its script type and returns a plain pointer. A failed add stays null
    // through the cast, which is why some tests assert the result before using it.
    template<class T>
    static T* AddTo(Ref<KE::GameObject> gameObject)
    {
        return static_cast<T*>(gameObject->AddComponent(KE::TypeOf<T>()).Get());
    }

    // Adds another probe on each call, even to an object that already has one; the label is what
    // tells them apart in the log.
    static EventProbe* Probe(Ref<KE::GameObject> gameObject, int32_t label)
    {
        EventProbe* probe = AddTo<EventProbe>(gameObject);
        probe->label = label;
        return probe;
    }

    // A null parent leaves the new object at the root of the scene.
    static Ref<KE::GameObject> Child(const char* name, Ref<KE::GameObject> parent)
    {
        Ref<KE::GameObject> child = KE::GameObject::New(name);
        if (parent)
            child->transform()->SetParent(parent->transform());
        return child;
    }

    ES::PointerEventData* Pointer() { return ES::PointerEventData::New(m_System); }

    PhysicsManager* m_Physics = nullptr;
    Physics2DSettings* m_Settings2D = nullptr;
    ES::EventSystem* m_System = nullptr;
};

// Counts matching lines, not matches: a line that holds the text twice still counts once.
int EventLinesWith(const LogCapture& console, const std::string& text)
{
    int count = 0;
    for (const LogCapture::Line& line : console.Lines())
        count += line.text.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// A click on an object with three handlers, one disabled and one raising: the two enabled ones run in component
// order, the raised error is logged with its stack, and Execute answers true.
TEST_F(EventDataRaycasterTest, ExecuteCallsEnabledHandlersInOrderAndIsolatesFailures)
{
    Ref<KE::GameObject> target = KE::GameObject::New("Target");
    EventProbe* first = Probe(target, 1);
    Probe(target, 2)->set_enabled(false);
    EventProbe* third = Probe(target, 3);
    first->raise = true;
    {
        // The capture covers only this block, so the counts below concern this single dispatch.
        LogCapture console;
        EXPECT_TRUE(ES::ExecuteEvents::Execute(target.Get(), Pointer(), ES::ExecuteEvents::pointerClickHandler()));
        EXPECT_EQ("Target#1:OnPointerClick, Target#3:OnPointerClick", EventProbeTake());
        // Exactly one line, as only the first handler raises; the third one runs after it all the
        // same.
        EXPECT_EQ(1, EventLinesWith(console, "handler failed"));
        EXPECT_EQ(1, EventLinesWith(console, "Game.EventProbe:OnPointerClick"));
    }
    first->raise = false;

    // A handler adding and removing handler components changes nothing in the dispatch under way.
    gEventProbeHook = [&](EventProbe* probe) {
        // Acts during the first handler only. It changes the component list in both directions
        // while the third handler is still waiting for its turn.
        if (probe == first)
        {
            Probe(target, 4);
            KE::Object::DestroyImmediate(third);
        }
    };
    EXPECT_TRUE(ES::ExecuteEvents::Execute(target.Get(), Pointer(), ES::ExecuteEvents::pointerClickHandler()));
    // The handlers were gathered before the first call: number 3 is still called although it is
    // destroyed, and the new number 4 is not.
    EXPECT_EQ("Target#1:OnPointerClick, (destroyed)#3:OnPointerClick", EventProbeTake());
    gEventProbeHook = nullptr;
    // A new dispatch gathers the handlers afresh, so 4 has joined and 3 is gone, while 2 is still
    // left out because it is disabled.
    EXPECT_TRUE(ES::ExecuteEvents::Execute(target.Get(), Pointer(), ES::ExecuteEvents::pointerClickHandler()));
    EXPECT_EQ("Target#1:OnPointerClick, Target#4:OnPointerClick", EventProbeTake());

    // No handler, or an inactive object: false, nothing called.
    Ref<KE::GameObject> bare = KE::GameObject::New("Bare");
    EXPECT_FALSE(ES::ExecuteEvents::Execute(bare.Get(), Pointer(), ES::ExecuteEvents::pointerClickHandler()));
    // The probes themselves stay enabled, so the false answer comes from the object being
    // inactive.
    target->SetActive(false);
    EXPECT_FALSE(ES::ExecuteEvents::Execute(target.Get(), Pointer(), ES::ExecuteEvents::pointerClickHandler()));
    EXPECT_FALSE(ES::ExecuteEvents::Execute(nullptr, Pointer(), ES::ExecuteEvents::pointerClickHandler()));
    EXPECT_EQ("", EventProbeTake());
}

TEST_F(EventDataRaycasterTest, PayloadsAreCheckedPerInterface)
{
    Ref<KE::GameObject> target = KE::GameObject::New("Target");
    Probe(target, 1);
    Probe(target, 2);
    // A payload of the base type: too general for click and move handlers, but sufficient for
    // select.
    ES::BaseEventData* plain = ES::BaseEventData::New(m_System);
    {
        LogCapture console;
        // Execute answers true although no handler ran: the result says that handlers were found,
        // not that they succeeded. The mismatch is logged once per handler, hence two lines for
        // two probes.
        EXPECT_TRUE(ES::ExecuteEvents::Execute(target.Get(), plain, ES::ExecuteEvents::pointerClickHandler()));
        EXPECT_EQ(2, EventLinesWith(console, "Invalid type: KorvaEngine.EventSystems.BaseEventData passed to event "
                                             "expecting KorvaEngine.EventSystems.PointerEventData"));
        EXPECT_EQ("", EventProbeTake());
        EXPECT_TRUE(ES::ExecuteEvents::Execute(target.Get(), plain, ES::ExecuteEvents::moveHandler()));
        // The capture still holds the two lines from the click, so the search text names the axis
        // payload to count only the new ones.
        EXPECT_EQ(2, EventLinesWith(console, "expecting KorvaEngine.EventSystems.AxisEventData"));
        EXPECT_EQ("", EventProbeTake());
    }
    EXPECT_TRUE(ES::ExecuteEvents::Execute(target.Get(), plain, ES::ExecuteEvents::selectHandler()));
    EXPECT_EQ("Target#1:OnSelect, Target#2:OnSelect", EventProbeTake());
    EXPECT_TRUE(ES::ExecuteEvents::Execute(target.Get(), ES::AxisEventData::New(m_System),
                                           ES::ExecuteEvents::moveHandler()));
    EXPECT_EQ("Target#1:OnMove, Target#2:OnMove", EventProbeTake());
    // A null results list is a caller error and raises, unlike a null target, which Execute
    // answers with false.
    ExpectRaises([&] { ES::ExecuteEvents::GetEventList(target.Get(), ES::ISelectHandler::s_Class, nullptr); },
                 "System.ArgumentException", "Results array is null\nParameter name: results");
}

TEST_F(EventDataRaycasterTest, HierarchyWalksStopAtTheNearestHandler)
{
    Ref<KE::GameObject> top = KE::GameObject::New("Top");
    Ref<KE::GameObject> middle = Child("Middle", top);
    Ref<KE::GameObject> leaf = Child("Leaf", middle);
    Probe(top, 1);
    Probe(middle, 1);
    // The leaf has no probe, so the walk moves on to its parent, which handles the press. Top has
    // a handler too but is not asked, because the walk ends at the first object that handled the
    // event.
    EXPECT_EQ(middle.Get(),
              ES::ExecuteEvents::ExecuteHierarchy(leaf.Get(), Pointer(), ES::ExecuteEvents::pointerDownHandler()).Get());
    EXPECT_EQ("Middle#1:OnPointerDown", EventProbeTake());
    Ref<KE::GameObject> lone = KE::GameObject::New("Lone");
    EXPECT_TRUE(
        ES::ExecuteEvents::ExecuteHierarchy(lone.Get(), Pointer(), ES::ExecuteEvents::pointerDownHandler()).IsNull());

    // GetEventHandler skips disabled handlers and inactive objects; CanHandleEvent; the chain root first.
    BrannocClass* click = ES::EventHandlerInterfaces::s_Classes[int(ES::EventHandlerKind::PointerClick)];
    EXPECT_EQ(middle.Get(), ES::ExecuteEvents::GetEventHandler(leaf.Get(), click).Get());
    // With its only handler disabled, Middle counts as having none, and the search goes on to Top.
    static_cast<EventProbe*>(middle->GetComponent(KE::TypeOf<EventProbe>()).Get())->set_enabled(false);
    EXPECT_EQ(top.Get(), ES::ExecuteEvents::GetEventHandler(leaf.Get(), click).Get());
    EXPECT_FALSE(ES::ExecuteEvents::CanHandleEvent(middle.Get(), click));
    EXPECT_TRUE(ES::ExecuteEvents::CanHandleEvent(top.Get(), click));
    EXPECT_TRUE(ES::ExecuteEvents::GetEventHandler(nullptr, click).IsNull());
    KE::ScriptList* chain = KE::ScriptList::New(KE::Transform::s_Class);
    ES::ExecuteEvents::GetEventChain(leaf.Get(), chain);
    // The chain begins with the object itself and ends at the root: Leaf at 0, Middle at 1, Top at
    // 2.
    ASSERT_EQ(3, chain->Count());
    EXPECT_EQ(leaf->transform().Get(), chain->Get(0));
    EXPECT_EQ(top->transform().Get(), chain->Get(2));
    // The same list is passed again still holding three entries. It comes back empty, so old
    // entries do not survive a call with a null object.
    ES::ExecuteEvents::GetEventChain(nullptr, chain);
    EXPECT_EQ(0, chain->Count());
}

// A handler that starts another hierarchy walk (a press forwarded elsewhere) while the outer walk is under way: the
// outer walk keeps its own chain and returns its own handling object.
TEST_F(EventDataRaycasterTest, NestedHierarchyWalksKeepTheirOwnChains)
{
    Ref<KE::GameObject> outerTop = KE::GameObject::New("OuterTop");
    Ref<KE::GameObject> outerLeaf = Child("OuterLeaf", outerTop);
    Ref<KE::GameObject> a = KE::GameObject::New("A");
    Ref<KE::GameObject> b = Child("B", a);
    Ref<KE::GameObject> c = Child("C", b);
    Probe(outerTop, 1);
    Probe(a, 1);
    // Reacts only to the outer top. The inner walk ends in a probe on A, which calls this hook as
    // well; without the comparison that call would start yet another walk.
    gEventProbeHook = [&](EventProbe* probe) {
        if (probe->gameObject().Get() == outerTop.Get())
            EXPECT_EQ(a.Get(),
                      ES::ExecuteEvents::ExecuteHierarchy(c.Get(), Pointer(), ES::ExecuteEvents::pointerClickHandler())
                          .Get());
    };
    // The leaf has no handler: the outer walk goes leaf, top; the top's handler walks C, B, A meanwhile.
    EXPECT_EQ(outerTop.Get(),
              ES::ExecuteEvents::ExecuteHierarchy(outerLeaf.Get(), Pointer(), ES::ExecuteEvents::pointerDownHandler())
                  .Get());
    EXPECT_EQ("OuterTop#1:OnPointerDown, A#1:OnPointerClick", EventProbeTake());
    // Every walk gave its list back.
    EXPECT_EQ(0, ES::ExecuteEvents::TransformListPool()->countActive());
    // The pool grows with the depth of nesting, not with the number of walks: one list for the
    // outer walk and one for the walk inside it.
    EXPECT_EQ(2, ES::ExecuteEvents::TransformListPool()->countAll());
    KE::ScriptList* list = static_cast<KE::ScriptList*>(ES::ExecuteEvents::TransformListPool()->Get());
    // The capacity is far above what the chains here need (two entries outside, three inside), so
    // it is the room a list starts with and not the result of growth.
    EXPECT_GE(list->Capacity(), 30);
    // Gives the borrowed list back; otherwise it would stay counted as active for whatever uses
    // the pool next.
    ES::ExecuteEvents::TransformListPool()->Release(list);
    EXPECT_GE(ES::ExecuteEvents::s_InternalTransformList->Capacity(), 30);
}

TEST_F(EventDataRaycasterTest, PointerPayloadDefaultsPressAndText)
{
    ES::PointerEventData* data = Pointer();
    EXPECT_EQ(-1, data->pointerId);
    EXPECT_TRUE(data->useDragThreshold);
    EXPECT_EQ(int32_t(ES::PointerEventData::InputButton::Left), data->button);
    EXPECT_FALSE(data->eligibleForClick);
    EXPECT_FALSE(data->dragging);
    EXPECT_EQ(0, data->clickCount);
    EXPECT_TRUE(data->pointerPress().IsNull());
    EXPECT_FALSE(data->IsPointerMoving());
    EXPECT_FALSE(data->IsScrolling());
    // One nonzero component is enough in each case: delta has only y set, scrollDelta only x.
    data->delta = KE::Vector2(0.0f, -1.0f);
    data->scrollDelta = KE::Vector2(0.5f, 0.0f);
    EXPECT_TRUE(data->IsPointerMoving());
    EXPECT_TRUE(data->IsScrolling());
    // No raycast result has been stored in the payload, so there is no raycaster to take a camera
    // from.
    EXPECT_TRUE(data->enterEventCamera().IsNull());
    EXPECT_TRUE(data->pressEventCamera().IsNull());

    Ref<KE::GameObject> x = KE::GameObject::New("X");
    Ref<KE::GameObject> y = KE::GameObject::New("Y");
    data->set_pointerPress(x.Get());
    EXPECT_EQ(nullptr, data->lastPress);
    // Setting the same object again must not move it to lastPress. Only a change does: X, X, Y
    // leaves null, null, X.
    data->set_pointerPress(x.Get());
    EXPECT_EQ(nullptr, data->lastPress);
    data->set_pointerPress(y.Get());
    EXPECT_EQ(x.Get(), data->lastPress);
    data->position = KE::Vector2(3.0f, 4.0f);
    // Unset objects leave their line empty after the colon, set ones print name and type, and
    // vectors print one decimal per component.
    EXPECT_EQ("<b>Position</b>: (3.0, 4.0)\n<b>delta</b>: (0.0, -1.0)\n<b>eligibleForClick</b>: False\n"
              "<b>pointerEnter</b>: \n<b>pointerPress</b>: Y (KorvaEngine.GameObject)\n"
              "<b>lastPointerPress</b>: X (KorvaEngine.GameObject)\n<b>pointerDrag</b>: \n"
              "<b>Use Drag Threshold</b>: True\n",
              Utf8(data->ToString()));

    // Writing the selected object selects through the event system with this payload.
    Probe(y, 1);
    // The assignment has three effects checked below: the event system's selection changes, the
    // payload reads it back from there, and the object's handler gets OnSelect.
    data->set_selectedObject(y.Get());
    EXPECT_EQ(y.Get(), m_System->currentSelectedGameObject().Get());
    EXPECT_EQ(y.Get(), data->selectedObject().Get());
    EXPECT_EQ("Y#1:OnSelect", EventProbeTake());
    // The event system object has no input module in this test, so none is current.
    EXPECT_TRUE(data->currentInputModule().IsNull());

    ES::AxisEventData* axis = ES::AxisEventData::New(m_System);
    EXPECT_EQ(ES::MoveDirection::None, axis->moveDir());
    EXPECT_EQ(0.0f, axis->moveVector().x);
}

TEST_F(EventDataRaycasterTest, RaycastResultValidityClearAndText)
{
    ES::RaycastResult result{};
    // Validity needs both a module and a game object. The object alone is still not enough, and
    // adding the raycaster completes the pair.
    EXPECT_FALSE(result.isValid());
    Ref<KE::GameObject> hit = KE::GameObject::New("Hit");
    result.set_gameObject(hit.Get());
    EXPECT_FALSE(result.isValid());
    EventTestRaycaster* raycaster = AddTo<EventTestRaycaster>(KE::GameObject::New("Caster"));
    result.module = raycaster;
    EXPECT_TRUE(result.isValid());
    result.distance = 2.5f;
    result.index = 3.0f;
    result.depth = 4;
    result.sortingLayer = 5;
    result.sortingOrder = 6;
    // The module line stays empty although a module is set. The sort order priority is the test
    // raycaster's 0; the render order priority is not overridden there and shows the base's
    // smallest int. A whole float such as index 3.0 prints without decimals.
    EXPECT_EQ("Name: Hit\nmodule: \ndistance: 2.5\nindex: 3\ndepth: 4\nmodule.sortOrderPriority: 0\n"
              "module.renderOrderPriority: -2147483648\nsortingLayer: 5\nsortingOrder: 6",
              Utf8(result.ToString()));
    // Clear resets the object, module, distance, index and depth but keeps the sorting layer and
    // order, so a result that is reused still carries the earlier 5 and 6.
    result.Clear();
    EXPECT_EQ(nullptr, result.m_GameObject);
    EXPECT_EQ(nullptr, result.module);
    EXPECT_EQ(0.0f, result.distance);
    EXPECT_EQ(0.0f, result.index);
    EXPECT_EQ(0, result.depth);
    EXPECT_EQ(5, result.sortingLayer);
    EXPECT_EQ(6, result.sortingOrder);
}

// Cameras and colliders for the raycaster tests.
struct RaycasterScene
{
    // An active camera game object at the position with the raycaster class added through scripts (which brings the
    // camera it requires).
    template<class T>
    static T* RaycasterCamera(const char* name, const KE::Vector3& position, bool orthographic, float depth)
    {
        // The native object is created with its camera, and the camera is configured before the
        // raycaster is added through the script wrapper. The raycaster thus finds the camera it
        // requires already there.
        Korva::GameObject& gameObject = CreateGameObjectWithHideFlags(name, true, 0, "Transform", "Camera", nullptr);
        Camera* camera = gameObject.QueryComponent<Camera>();
        camera->SetOrthographic(orthographic);
        camera->SetOrthographicSize(5.0f);
        camera->SetDepth(depth);
        KE::GameObject* wrapper = reinterpret_cast<KE::GameObject*>(Scripting::ScriptingWrapperFor(&gameObject));
        wrapper->transform()->set_position(position);
        return static_cast<T*>(wrapper->AddComponent(KE::TypeOf<T>()).Get());
    }

    // Goes from the script component to the native camera by instance ID, which gives the tests
    // access to depth, culling mask and viewport. The raycaster's object must still have its
    // camera.
    static Camera* NativeCamera(ES::PhysicsRaycaster* raycaster)
    {
        return static_cast<Camera*>(Object::IDToPointer(raycaster->GetComponent<KE::Camera>()->GetInstanceID()));
    }

    // The pointer at the centre of the raycaster's camera.
    static void AimAtCentre(ES::PointerEventData* data, ES::PhysicsRaycaster* raycaster)
    {
        // Uses only the size of the viewport, so the point is its centre as long as the viewport
        // starts at the screen's origin.
        const auto viewport = NativeCamera(raycaster)->GetScreenViewportRectInt();
        data->position = KE::Vector2(viewport.width / 2.0f, viewport.height / 2.0f);
    }

    // Position and layer are set before the collider is added, so its shape is created in its
    // final place; the worlds are queried without a step that would move it later.
    static Ref<KE::BoxCollider> Box3D(const char* name, const KE::Vector3& position, int layer = 0)
    {
        Ref<KE::GameObject> gameObject = KE::GameObject::New(name);
        gameObject->transform()->set_position(position);
        gameObject->set_layer(layer);
        return gameObject->AddComponent<KE::BoxCollider>();
    }

    // The box is 2 x 2 around the given point, so it covers one unit to each side: a box at x =
    // 0.5 reaches from -0.5 to 1.5.
    static Ref<KE::BoxCollider2D> Box2D(const char* name, float x, float y)
    {
        Ref<KE::GameObject> gameObject = KE::GameObject::New(name);
        gameObject->transform()->set_position(KE::Vector3(x, y, 0.0f));
        Ref<KE::BoxCollider2D> box = gameObject->AddComponent<KE::BoxCollider2D>();
        box->set_size(KE::Vector2(2.0f, 2.0f));
        return box;
    }

    // Turns results into text such as "Near@1", adding " order 5" when the sorting order is not
    // zero. Each result must have a game object, since its name is read unchecked.
    static std::vector<std::string> Hits(KE::ScriptList* results)
    {
        std::vector<std::string> hits;
        for (int32_t i = 0; i < results->Count(); ++i)
        {
            const ES::RaycastResult& result = results->ValueAt<ES::RaycastResult>(i);
            hits.push_back(result.gameObject()->name() + "@" + brannoc::FormatSingle(result.index, "") +
                           (result.sortingOrder != 0 ? " order " + std::to_string(result.sortingOrder) : ""));
        }
        return hits;
    }
};

// A separate suite that adds the scene helpers to the fixture; its tests still get the managers
// and the event system from the inherited SetUp.
class RaycasterTest : public EventDataRaycasterTest, protected RaycasterScene
{
};

TEST_F(RaycasterTest, RegistryDepthAndMasks)
{
    ES::PhysicsRaycaster* raycaster =
        RaycasterCamera<ES::PhysicsRaycaster>("Caster", KE::Vector3(0, 0, -10), false, 0.0f);
    ASSERT_NE(raycaster, nullptr);
    ASSERT_TRUE(bool(raycaster->GetComponent<KE::Camera>()));
    // Switching the component off and on must leave exactly one registry entry, neither a leftover
    // nor a duplicate.
    raycaster->set_enabled(false);
    raycaster->set_enabled(true);
    KE::ScriptList* raycasters = ES::RaycasterManager::GetRaycasters();
    ASSERT_EQ(1, raycasters->Count());
    EXPECT_EQ(raycaster, raycasters->Get(0));

    // Depth: the camera's, truncated toward zero.
    NativeCamera(raycaster)->SetDepth(-1.7f);
    // Rounding down would give -2 for -1.7, and rounding to nearest would give 3 for 2.9 below.
    EXPECT_EQ(-1, raycaster->depth());
    NativeCamera(raycaster)->SetDepth(2.9f);
    EXPECT_EQ(2, raycaster->depth());
    EXPECT_EQ(ES::PhysicsRaycaster::kNoEventMaskSet, raycaster->eventMask());
    // Leaves layers 0 to 7 for the camera. The event mask set next holds only layer 8, so the two
    // have no bit in common and the final mask is 0.
    NativeCamera(raycaster)->SetCullingMask(0xFFu & ~(1u << 8));
    raycaster->set_eventMask(1 << 8);
    EXPECT_EQ(0, raycaster->finalEventMask());
    EXPECT_EQ(INT32_MIN, raycaster->sortOrderPriority());
    EXPECT_EQ(INT32_MIN, raycaster->renderOrderPriority());
    EXPECT_EQ(0, raycaster->priority());
    EXPECT_NE(0, brannoc_method_has_attribute(ES::BaseRaycaster::s_get_priority,
                                              brannoc_class_from_name(brannoc_get_corlib(), "System",
                                                                      "ObsoleteAttribute")));
    EXPECT_STREQ("Please use sortOrderPriority and renderOrderPriority", ES::BaseRaycaster::kPriorityObsoleteNote);

    // A layer-8 box in the mask but outside the camera's culling mask is not hit.
    Box3D("Masked", KE::Vector3(0, 0, 0), 8);
    ES::PointerEventData* data = Pointer();
    AimAtCentre(data, raycaster);
    KE::ScriptList* results = KE::ScriptList::New(ES::RaycastResult::s_Class);
    raycaster->Raycast(data, results);
    EXPECT_EQ(0, results->Count());
    // With all layers visible to the camera, the final mask is the event mask alone. The same
    // pointer now hits the box, which proves that the aim was right and only the mask kept it out
    // before.
    NativeCamera(raycaster)->SetCullingMask(~0u);
    raycaster->Raycast(data, results);
    EXPECT_EQ(1, results->Count());
}

TEST_F(RaycasterTest, PhysicsRaycasterAppendsNearestFirst)
{
    ES::PhysicsRaycaster* raycaster =
        RaycasterCamera<ES::PhysicsRaycaster>("Caster", KE::Vector3(0, 0, -10), false, 0.0f);
    // Created before the nearer box, so the expected order cannot come from the order of creation.
    Box3D("Far", KE::Vector3(0, 0, 5));
    Box3D("Near", KE::Vector3(0, 0, 0));
    ES::PointerEventData* data = Pointer();
    AimAtCentre(data, raycaster);
    KE::ScriptList* results = KE::ScriptList::New(ES::RaycastResult::s_Class);
    // An entry left by another raycaster. Raycast must append after it, and the indices count on
    // from the list's size: Near gets 1 and Far gets 2.
    ES::RaycastResult earlier{};
    earlier.m_GameObject = raycaster->gameObject().Get();
    results->AddValue(earlier);
    raycaster->Raycast(data, results);
    EXPECT_EQ((std::vector<std::string>{"Caster@0", "Near@1", "Far@2"}), Hits(results));
    const ES::RaycastResult& near = results->ValueAt<ES::RaycastResult>(1);
    EXPECT_EQ(raycaster, near.module);
    // From the ray's start on the near clip plane (0.3 in front of the camera) to the near box's face.
    EXPECT_NEAR(9.2f, near.distance, 1e-3f);
    EXPECT_EQ(0, near.depth);
    // The payload takes the point and normal of the nearest hit: the box is one unit deep around z
    // = 0, so its front face lies at -0.5 and faces the camera along -z.
    EXPECT_NEAR(-0.5f, data->worldPosition.z, 1e-3f);
    EXPECT_NEAR(-1.0f, data->worldNormal.z, 1e-3f);
}

// A raycaster whose object has no camera uses the main camera; with none at all it hits nothing.
TEST_F(RaycasterTest, MissingCameraFallsBackToTheMainCamera)
{
    ES::PhysicsRaycaster* raycaster =
        RaycasterCamera<ES::PhysicsRaycaster>("Caster", KE::Vector3(0, 0, -10), false, 0.0f);
    // The required camera goes: scripts may not remove a required component, so the test removes it natively.
    Camera* own = NativeCamera(raycaster);
    DestroyObjectHighLevel(own);
    ASSERT_TRUE(raycaster->GetComponent<KE::Camera>().IsNull());
    EXPECT_TRUE(raycaster->eventCamera().IsNull());
    // Without a camera there is no depth or culling mask to read, so fixed values stand in: the
    // no-camera depth, and -1, which has all layer bits set.
    EXPECT_EQ(ES::PhysicsRaycaster::kNoCameraDepth, raycaster->depth());
    EXPECT_EQ(-1, raycaster->finalEventMask());
    ES::PointerEventData* data = Pointer();
    KE::ScriptList* results = KE::ScriptList::New(ES::RaycastResult::s_Class);
    // The box stands in front of the raycaster, so the empty result below comes from the missing
    // camera and not from an empty scene.
    Box3D("Box", KE::Vector3(0, 0, 0));
    raycaster->Raycast(data, results);
    EXPECT_EQ(0, results->Count());

    // Created inactive on purpose: the tag is only written into the field, so it has to be there
    // before Activate() makes the object findable as the main camera.
    Korva::GameObject& mainObject = CreateGameObjectWithHideFlags("Main", false, 0, "Transform", "Camera", nullptr);
    GameObjectTestAccess::SetTag(mainObject, kMainCameraTag);
    mainObject.Activate();
    Camera* main = mainObject.QueryComponent<Camera>();
    main->SetDepth(3.0f);
    // Compares the script wrappers, as the raycaster hands out the script object and the test
    // holds the native camera.
    EXPECT_EQ(static_cast<BrannocObject*>(Scripting::ScriptingWrapperFor(main)),
              static_cast<BrannocObject*>(raycaster->eventCamera().Get()));
    // The depth follows the substitute camera as well, so it is no longer the fixed no-camera
    // value.
    EXPECT_EQ(3, raycaster->depth());
}

TEST_F(RaycasterTest, Physics2DRaycasterHitsInQueryOrderWithSpriteSorting)
{
    ES::Physics2DRaycaster* raycaster =
        RaycasterCamera<ES::Physics2DRaycaster>("Caster2D", KE::Vector3(0, 0, -10), true, 1.0f);
    // Two boxes under the point: the camera looks along +z, so the 2D direction is zero and the query reports the
    // colliders holding the point.
    Ref<KE::BoxCollider2D> sorted = Box2D("Sorted", 0.0f, 0.0f);
    Ref<KE::SpriteRenderer> sprite = sorted->gameObject()->AddComponent<KE::SpriteRenderer>();
    sprite->set_sortingOrder(5);
    Ref<KE::GameObject> body = KE::GameObject::New("Body");
    body->transform()->set_position(KE::Vector3(3.0f, 4.0f, 0.0f));
    body->AddComponent<KE::Rigidbody2D>();
    Ref<KE::BoxCollider2D> carried = Box2D("Carried", 0.5f, 0.0f);
    // The box is placed again after parenting, because its world position has to remain at x = 0.5
    // while the body stands at (3, 4, 0).
    carried->transform()->set_parent(body->transform());
    carried->transform()->set_position(KE::Vector3(0.5f, 0.0f, 0.0f));
    // Covers x from 19 to 21, far from the pointer at the origin, so it must not add a third hit.
    Box2D("Away", 20.0f, 0.0f);
    ES::PointerEventData* data = Pointer();
    AimAtCentre(data, raycaster);
    KE::ScriptList* results = KE::ScriptList::New(ES::RaycastResult::s_Class);
    raycaster->Raycast(data, results);
    ASSERT_EQ(2, results->Count());
    // The checks go by object and not by position, so the test does not depend on which of the two
    // colliders the query reports first.
    for (int32_t i = 0; i < 2; ++i)
    {
        const ES::RaycastResult& result = results->ValueAt<ES::RaycastResult>(i);
        SCOPED_TRACE(result.gameObject()->name());
        EXPECT_EQ(raycaster, result.module);
        EXPECT_EQ(float(i), result.index);
        EXPECT_EQ(0, result.depth);
        if (result.gameObject().Get() == sorted->gameObject().Get())
        {
            EXPECT_EQ(5, result.sortingOrder);
            EXPECT_EQ(sprite->sortingLayerID(), result.sortingLayer);
            // The sprite's box has no body, so the distance runs straight from the camera at z =
            // -10 to its own transform at z = 0.
            EXPECT_NEAR(10.0f, result.distance, 1e-3f);
        }
        else
        {
            EXPECT_EQ(0, result.sortingOrder);
            // From the camera to the body's transform, not the collider's.
            EXPECT_NEAR(std::sqrt(9.0f + 16.0f + 100.0f), result.distance, 1e-3f);
        }
    }
    EXPECT_EQ(0.0f, data->worldPosition.z);
    EXPECT_EQ(0.0f, data->worldNormal.z);
}

// The combined raycast: the camera-less test hit first (priority 0 beats the physics raycasters' smallest int),
// then the 2D hits (the higher camera depth), sorting order 5 first, then the 3D hits nearest first.
TEST_F(RaycasterTest, RaycastAllSortsAcrossRaycasters)
{
    ES::PhysicsRaycaster* raycaster3D =
        RaycasterCamera<ES::PhysicsRaycaster>("Caster3D", KE::Vector3(0, 0, -10), false, 0.0f);
    Box3D("Near3D", KE::Vector3(0, 0, 0));
    Box3D("Far3D", KE::Vector3(0, 0, 5));
    // This camera looks at x = 100, away from the 3D boxes. The pointer is at the centre of the
    // viewport, so the same screen position reaches a separate group of boxes through each camera.
    ES::Physics2DRaycaster* raycaster2D =
        RaycasterCamera<ES::Physics2DRaycaster>("Caster2D", KE::Vector3(100, 0, -10), true, 1.0f);
    Box2D("Plain2D", 100.0f, 0.0f);
    // Centred half a unit higher but still over the pointer: it covers y from -0.5 to 1.5. It is
    // created after Plain2D, so only its sorting order can put it first.
    Ref<KE::BoxCollider2D> sorted = Box2D("Sorted2D", 100.0f, 0.5f);
    sorted->gameObject()->AddComponent<KE::SpriteRenderer>()->set_sortingOrder(5);
    AddTo<EventTestRaycaster>(KE::GameObject::New("TestHit"));
    ES::PointerEventData* data = Pointer();
    AimAtCentre(data, raycaster3D);
    KE::ScriptList* results = KE::ScriptList::New(ES::RaycastResult::s_Class);
    m_System->RaycastAll(data, results);
    std::vector<std::string> order;
    // Keeps only the names. The indices were given before sorting, in the order the raycasters
    // ran, and are not what this test is about.
    for (const std::string& hit : Hits(results))
        order.push_back(hit.substr(0, hit.find('@')));
    EXPECT_EQ((std::vector<std::string>{"TestHit", "Sorted2D", "Plain2D", "Near3D", "Far3D"}), order);
    (void)raycaster2D;
}
}

// The module base's helpers: the move direction rule with its dead zone, the common root of two chains, the first
// result with an object, and the reused axis payload.
TEST_F(EventDataRaycasterTest, InputModuleBaseHelpers)
{
    using Dir = ES::MoveDirection;
    // Equal components go to the vertical direction: (0.5, 0.5) is Up and (-0.5, -0.5) is Down.
    // (0.3, 0.3), about 0.42 long, falls in the default dead zone, while (0.6, 0) is already
    // outside it.
    const struct
    {
        float x, y;
        Dir expected;
    } directions[] = {
        {0.5f, 0.5f, Dir::Up},    {0.3f, 0.3f, Dir::None},  {-1.0f, 0.5f, Dir::Left}, {0.0f, -1.0f, Dir::Down},
        {1.0f, 0.2f, Dir::Right}, {-0.5f, -0.5f, Dir::Down}, {0.6f, 0.0f, Dir::Right}, {0.0f, 0.0f, Dir::None},
    };
    for (const auto& d : directions)
        EXPECT_EQ(d.expected, ES::BaseInputModule::DetermineMoveDirection(d.x, d.y)) << d.x << ", " << d.y;
    // The third argument replaces the default dead zone. A vector about 0.71 long is dropped at
    // 1.0, while at 0 even (0.05, 0.05) counts and the tie again gives Up.
    EXPECT_EQ(Dir::None, ES::BaseInputModule::DetermineMoveDirection(0.5f, 0.5f, 1.0f));
    EXPECT_EQ(Dir::Up, ES::BaseInputModule::DetermineMoveDirection(0.05f, 0.05f, 0.0f));

    Ref<KE::GameObject> root = KE::GameObject::New("Root");
    Ref<KE::GameObject> a = Child("A", root);
    Ref<KE::GameObject> b = Child("B", root);
    Ref<KE::GameObject> leaf = Child("Leaf", a);
    Ref<KE::GameObject> other = KE::GameObject::New("Other");
    // An object counts as part of its own chain, so Leaf and A give A in either order, and B with
    // itself gives B. Separate trees or a null on either side give null.
    const struct
    {
        KE::GameObject *g1, *g2, *expected;
    } roots[] = {
        {a.Get(), b.Get(), root.Get()},        {leaf.Get(), a.Get(), a.Get()},   {a.Get(), leaf.Get(), a.Get()},
        {leaf.Get(), b.Get(), root.Get()},     {leaf.Get(), other.Get(), nullptr}, {nullptr, a.Get(), nullptr},
        {a.Get(), nullptr, nullptr},           {b.Get(), b.Get(), b.Get()},
    };
    for (const auto& r : roots)
        EXPECT_EQ(r.expected, ES::BaseInputModule::FindCommonRoot(r.g1, r.g2).Get());

    KE::ScriptList* candidates = KE::ScriptList::New(ES::RaycastResult::s_Class);
    // An empty list gives an empty result instead of an error, so callers have to check its
    // object.
    EXPECT_FALSE(ES::BaseInputModule::FindFirstRaycast(candidates).gameObject());
    ES::RaycastResult empty{};
    // Nearer than the real hit, and first in the list, but without an object: the search must skip
    // it and return the entry at distance 2.
    empty.distance = 1.0f;
    candidates->AddValue(empty);
    ES::RaycastResult hit{};
    hit.m_GameObject = b.Get();
    hit.distance = 2.0f;
    candidates->AddValue(hit);
    const ES::RaycastResult first = ES::BaseInputModule::FindFirstRaycast(candidates);
    EXPECT_EQ(b.Get(), first.m_GameObject);
    EXPECT_EQ(2.0f, first.distance);

    // Placed on the event system's own object, which is how the module comes to hold that system
    // in m_EventSystem.
    auto* module = AddTo<EventTestInputModule>(m_System->gameObject());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(m_System, module->m_EventSystem);
    ES::AxisEventData* axis = module->GetAxisEventData(-0.9f, 0.1f, 0.6f);
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(Dir::Left, axis->moveDir());
    axis->Use();
    // The module hands out one axis payload again and again. A second call overwrites the first
    // one's values and clears its used flag, so a caller must not keep it across calls. The input
    // is inside the dead zone, so the direction is None, yet the vector keeps the raw 0.1.
    EXPECT_EQ(axis, module->GetAxisEventData(0.1f, 0.1f, 0.6f));
    EXPECT_FALSE(axis->used());
    EXPECT_EQ(Dir::None, axis->moveDir());
    EXPECT_EQ(0.1f, axis->moveVector().x);
}

// Enter and exit walk up to the common root; the handlers still see the old entered object.
TEST_F(EventDataRaycasterTest, PointerExitAndEnterStopAtTheCommonRoot)
{
    auto* module = AddTo<EventTestInputModule>(m_System->gameObject());
    Ref<KE::GameObject> root = KE::GameObject::New("Root");
    Ref<KE::GameObject> child = Child("Child", root);
    Ref<KE::GameObject> sibling = Child("Sibling", root);
    for (Ref<KE::GameObject> object : {root, child, sibling})
        Probe(object, 0);
    ES::PointerEventData* data = Pointer();
    module->HandlePointerExitAndEnter(data, child.Get());
    // Nothing was entered before, so there is no common root to stop at: the enter events go from
    // Child all the way up to Root.
    EXPECT_EQ("Child#0:OnPointerEnter, Root#0:OnPointerEnter", EventProbeTake());
    EXPECT_EQ(child.Get(), data->pointerEnter);

    std::vector<KE::GameObject*> seen;
    // Notes what the payload holds as the entered object while each handler runs.
    gEventProbeHook = [&](EventProbe*) { seen.push_back(data->pointerEnter); };
    module->HandlePointerExitAndEnter(data, sibling.Get());
    // Root is the common parent of the old and new objects, so the pointer never left it and it
    // gets neither exit nor enter.
    EXPECT_EQ("Child#0:OnPointerExit, Sibling#0:OnPointerEnter", EventProbeTake());
    // Both the exit and the enter handler still see Child: the payload moves on to Sibling only
    // after all of them have run.
    EXPECT_EQ((std::vector<KE::GameObject*>{child.Get(), child.Get()}), seen);
    EXPECT_EQ(sibling.Get(), data->pointerEnter);

    // The pointer is still over the same object, so no handler is called.
    module->HandlePointerExitAndEnter(data, sibling.Get());
    EXPECT_EQ("", EventProbeTake());
    // With no new object there is no common root either, so the exit events run up the whole chain
    // and the payload ends with no entered object.
    module->HandlePointerExitAndEnter(data, nullptr);
    EXPECT_EQ("Sibling#0:OnPointerExit, Root#0:OnPointerExit", EventProbeTake());
    EXPECT_EQ(nullptr, data->pointerEnter);
}
