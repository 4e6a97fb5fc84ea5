// Event payloads, the dispatch of handler interfaces and the raycasters, in scenes built in code over the real 3D
// and 2D physics modules (their worlds queried without stepping); the runtime starts once per process.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../KorvaEngine/ObjectModelTestSupport.h"
#include "KorvaEngine.UI/AxisEventData.h"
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
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Physics2D/IPhysics2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Scripting/Scripting.h"

namespace KE = KorvaEngine;
namespace ES = KorvaEngine::EventSystems;
using KE::Ref;

namespace
{
std::vector<std::string>& EventProbeCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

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
    bool raise;
    static BrannocClass* s_Class;
};
BrannocClass* EventProbe::s_Class = nullptr;
std::function<void(EventProbe*)> gEventProbeHook;

struct EventTestRaycaster : ES::BaseRaycaster
{
    static BrannocClass* s_Class;
};
BrannocClass* EventTestRaycaster::s_Class = nullptr;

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

template<ES::EventHandlerKind Kind>
BrannocObject* EventProbeThunk(BrannocObject* self, void** args)
{
    return EventProbeHandle(self, brannoc_method_get_name(ES::EventHandlerInterfaces::s_Methods[int(Kind)]),
                            static_cast<BrannocObject*>(args[0]));
}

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

BrannocObject* EventTestNullThunk(BrannocObject*, void**)
{
    return nullptr;
}

BrannocObject* EventTestZeroThunk(BrannocObject*, void**)
{
    return brannoc::BoxInt32(0);
}

void RegisterEventTestClasses(BrannocImage* image)
{
    using K = ES::EventHandlerKind;
    std::vector<BrannocClass*> interfaces;
    for (K kind : {K::PointerClick, K::PointerDown, K::Select, K::Move})
        interfaces.push_back(ES::EventHandlerInterfaces::s_Classes[int(kind)]);
    EventProbe::s_Class = brannoc::DefineClass(image, {.nameSpace = "Game",
                                                       .name = "EventProbe",
                                                       .parent = KE::DizeVevozidez::s_Class,
                                                       .interfaces = interfaces,
                                                       .size = sizeof(EventProbe)});
    const std::pair<K, brannoc::MethodThunk> handlers[] = {{K::PointerClick, &EventProbeThunk<K::PointerClick>},
                                                           {K::PointerDown, &EventProbeThunk<K::PointerDown>},
                                                           {K::Select, &EventProbeThunk<K::Select>},
                                                           {K::Move, &EventProbeThunk<K::Move>}};
    for (const auto& [kind, thunk] : handlers)
    {
        BrannocMethod* method = ES::EventHandlerInterfaces::s_Methods[int(kind)];
        brannoc::AddMethod(EventProbe::s_Class, {.name = brannoc_method_get_name(method),
                                                 .thunk = thunk,
                                                 .parameters = {brannoc_method_get_param(method, 0)},
                                                 .overrides = {method}});
    }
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
    brannoc::AddMethod(EventTestRaycaster::s_Class,
                       {.name = "get_sortOrderPriority",
                        .thunk = &EventTestZeroThunk,
                        .returnType = brannoc_class_get_type(brannoc::Core().Int32),
                        .overrides = {ES::BaseRaycaster::s_get_sortOrderPriority}});
}

void RegisterEventTestAssemblies(std::vector<std::string>& names)
{
    RegisterKorvaEngineUIAssembly();
    names.push_back("KorvaEngine.UI.dll");
}

const bool gEventTestHooksSet = [] {
    gRegisterMoreAssemblies = &RegisterEventTestAssemblies;
    gRegisterMoreGameClasses = &RegisterEventTestClasses;
    return true;
}();

class EventDataRaycasterTest : public ObjectScriptTest
{
protected:
    static void SetUpTestSuite()
    {
        ObjectScriptTest::SetUpTestSuite();
        if (GetIPhysics2D() == nullptr)
            InitializeModule_Physics2D(nullptr);
        if (GetPhysicsWorld2D() == nullptr)
            Physics2DSettings::InitializeClass();
        if (GetPhysicsManager2D() == nullptr)
            InitializePhysicsManager2D();
    }

    static void TearDownTestSuite()
    {
        Physics2DSettings::CleanupClass();
        CleanupModule_Physics2D();
    }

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

    void TearDown() override
    {
        gEventProbeHook = nullptr;
        ObjectScriptTest::TearDown();
        SetManagerPtrInContext(ManagerContext::kPhysics2DSettings, nullptr);
        DestroySingleObject(m_Settings2D);
        SetManagerPtrInContext(ManagerContext::kPhysicsManager, nullptr);
        DestroySingleObject(m_Physics);
    }

    template<class T>
    static T* AddTo(Ref<KE::GameObject> gameObject)
    {
        return static_cast<T*>(gameObject->AddComponent(KE::TypeOf<T>()).Get());
    }

    static EventProbe* Probe(Ref<KE::GameObject> gameObject, int32_t label)
    {
        EventProbe* probe = AddTo<EventProbe>(gameObject);
        probe->label = label;
        return probe;
    }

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
        LogCapture console;
        EXPECT_TRUE(ES::ExecuteEvents::Execute(target.Get(), Pointer(), ES::ExecuteEvents::pointerClickHandler()));
        EXPECT_EQ("Target#1:OnPointerClick, Target#3:OnPointerClick", EventProbeTake());
        EXPECT_EQ(1, EventLinesWith(console, "handler failed"));
        EXPECT_EQ(1, EventLinesWith(console, "Game.EventProbe:OnPointerClick"));
    }
    first->raise = false;

    // A handler adding and removing handler components changes nothing in the dispatch under way.
    gEventProbeHook = [&](EventProbe* probe) {
        if (probe == first)
        {
            Probe(target, 4);
            KE::Object::DestroyImmediate(third);
        }
    };
    EXPECT_TRUE(ES::ExecuteEvents::Execute(target.Get(), Pointer(), ES::ExecuteEvents::pointerClickHandler()));
    EXPECT_EQ("Target#1:OnPointerClick, (destroyed)#3:OnPointerClick", EventProbeTake());
    gEventProbeHook = nullptr;
    EXPECT_TRUE(ES::ExecuteEvents::Execute(target.Get(), Pointer(), ES::ExecuteEvents::pointerClickHandler()));
    EXPECT_EQ("Target#1:OnPointerClick, Target#4:OnPointerClick", EventProbeTake());

    // No handler, or an inactive object: false, nothing called.
    Ref<KE::GameObject> bare = KE::GameObject::New("Bare");
    EXPECT_FALSE(ES::ExecuteEvents::Execute(bare.Get(), Pointer(), ES::ExecuteEvents::pointerClickHandler()));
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
    ES::BaseEventData* plain = ES::BaseEventData::New(m_System);
    {
        LogCapture console;
        EXPECT_TRUE(ES::ExecuteEvents::Execute(target.Get(), plain, ES::ExecuteEvents::pointerClickHandler()));
        EXPECT_EQ(2, EventLinesWith(console, "Invalid type: KorvaEngine.EventSystems.BaseEventData passed to event "
                                             "expecting KorvaEngine.EventSystems.PointerEventData"));
        EXPECT_EQ("", EventProbeTake());
        EXPECT_TRUE(ES::ExecuteEvents::Execute(target.Get(), plain, ES::ExecuteEvents::moveHandler()));
        EXPECT_EQ(2, EventLinesWith(console, "expecting KorvaEngine.EventSystems.AxisEventData"));
        EXPECT_EQ("", EventProbeTake());
    }
    EXPECT_TRUE(ES::ExecuteEvents::Execute(target.Get(), plain, ES::ExecuteEvents::selectHandler()));
    EXPECT_EQ("Target#1:OnSelect, Target#2:OnSelect", EventProbeTake());
    EXPECT_TRUE(ES::ExecuteEvents::Execute(target.Get(), ES::AxisEventData::New(m_System),
                                           ES::ExecuteEvents::moveHandler()));
    EXPECT_EQ("Target#1:OnMove, Target#2:OnMove", EventProbeTake());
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
    EXPECT_EQ(middle.Get(),
              ES::ExecuteEvents::ExecuteHierarchy(leaf.Get(), Pointer(), ES::ExecuteEvents::pointerDownHandler()).Get());
    EXPECT_EQ("Middle#1:OnPointerDown", EventProbeTake());
    Ref<KE::GameObject> lone = KE::GameObject::New("Lone");
    EXPECT_TRUE(
        ES::ExecuteEvents::ExecuteHierarchy(lone.Get(), Pointer(), ES::ExecuteEvents::pointerDownHandler()).IsNull());

    // GetEventHandler skips disabled handlers and inactive objects; CanHandleEvent; the chain root first.
    BrannocClass* click = ES::EventHandlerInterfaces::s_Classes[int(ES::EventHandlerKind::PointerClick)];
    EXPECT_EQ(middle.Get(), ES::ExecuteEvents::GetEventHandler(leaf.Get(), click).Get());
    static_cast<EventProbe*>(middle->GetComponent(KE::TypeOf<EventProbe>()).Get())->set_enabled(false);
    EXPECT_EQ(top.Get(), ES::ExecuteEvents::GetEventHandler(leaf.Get(), click).Get());
    EXPECT_FALSE(ES::ExecuteEvents::CanHandleEvent(middle.Get(), click));
    EXPECT_TRUE(ES::ExecuteEvents::CanHandleEvent(top.Get(), click));
    EXPECT_TRUE(ES::ExecuteEvents::GetEventHandler(nullptr, click).IsNull());
    KE::ScriptList* chain = KE::ScriptList::New(KE::Transform::s_Class);
    ES::ExecuteEvents::GetEventChain(leaf.Get(), chain);
    ASSERT_EQ(3, chain->Count());
    EXPECT_EQ(leaf->transform().Get(), chain->Get(0));
    EXPECT_EQ(top->transform().Get(), chain->Get(2));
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
    EXPECT_EQ(2, ES::ExecuteEvents::TransformListPool()->countAll());
    KE::ScriptList* list = static_cast<KE::ScriptList*>(ES::ExecuteEvents::TransformListPool()->Get());
    EXPECT_GE(list->Capacity(), 30);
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
    data->delta = KE::Vector2(0.0f, -1.0f);
    data->scrollDelta = KE::Vector2(0.5f, 0.0f);
    EXPECT_TRUE(data->IsPointerMoving());
    EXPECT_TRUE(data->IsScrolling());
    EXPECT_TRUE(data->enterEventCamera().IsNull());
    EXPECT_TRUE(data->pressEventCamera().IsNull());

    Ref<KE::GameObject> x = KE::GameObject::New("X");
    Ref<KE::GameObject> y = KE::GameObject::New("Y");
    data->set_pointerPress(x.Get());
    EXPECT_EQ(nullptr, data->lastPress);
    data->set_pointerPress(x.Get());
    EXPECT_EQ(nullptr, data->lastPress);
    data->set_pointerPress(y.Get());
    EXPECT_EQ(x.Get(), data->lastPress);
    data->position = KE::Vector2(3.0f, 4.0f);
    EXPECT_EQ("<b>Position</b>: (3.0, 4.0)\n<b>delta</b>: (0.0, -1.0)\n<b>eligibleForClick</b>: False\n"
              "<b>pointerEnter</b>: \n<b>pointerPress</b>: Y (KorvaEngine.GameObject)\n"
              "<b>lastPointerPress</b>: X (KorvaEngine.GameObject)\n<b>pointerDrag</b>: \n"
              "<b>Use Drag Threshold</b>: True\n",
              Utf8(data->ToString()));

    // Writing the selected object selects through the event system with this payload.
    Probe(y, 1);
    data->set_selectedObject(y.Get());
    EXPECT_EQ(y.Get(), m_System->currentSelectedGameObject().Get());
    EXPECT_EQ(y.Get(), data->selectedObject().Get());
    EXPECT_EQ("Y#1:OnSelect", EventProbeTake());
    EXPECT_TRUE(data->currentInputModule().IsNull());

    ES::AxisEventData* axis = ES::AxisEventData::New(m_System);
    EXPECT_EQ(ES::MoveDirection::None, axis->moveDir());
    EXPECT_EQ(0.0f, axis->moveVector().x);
}

TEST_F(EventDataRaycasterTest, RaycastResultValidityClearAndText)
{
    ES::RaycastResult result{};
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
    EXPECT_EQ("Name: Hit\nmodule: \ndistance: 2.5\nindex: 3\ndepth: 4\nmodule.sortOrderPriority: 0\n"
              "module.renderOrderPriority: -2147483648\nsortingLayer: 5\nsortingOrder: 6",
              Utf8(result.ToString()));
    result.Clear();
    EXPECT_EQ(nullptr, result.m_GameObject);
    EXPECT_EQ(nullptr, result.module);
    EXPECT_EQ(0.0f, result.distance);
    EXPECT_EQ(0.0f, result.index);
    EXPECT_EQ(0, result.depth);
    EXPECT_EQ(5, result.sortingLayer);
    EXPECT_EQ(6, result.sortingOrder);
}
}
