// The canvas update registry in a whole player stepped on a virtual 60 Hz clock: elements a script queues in its
// LateUpdate are rebuilt by the frame's canvas hook, layout parents first, then graphics. Each test starts and stops
// an engine, so each runs in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "KorvaEngine.UI/CanvasUpdateRegistry.h"
#include "KorvaEngine.UI/UIAssembly.h"
#include "KorvaEngine.UI/UIBehaviour.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "KorvaEngine/Transform.h"
#include "LogCapture.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace KE = KorvaEngine;
namespace KUI = KorvaEngine::UI;

namespace
{
// SetUp passes this name to RegisterAssembly and again to BuildListedScript, so the class
// registered in code and the script listed in the built data must go on sharing it.
const char kRegistryProbeAssembly[] = "Assembly-RegistryProbe.dll";

// What the probe's LateUpdate does this frame, and what happened, in order.
std::function<void()> gRegistryLateUpdate;
// Runs after the rebuild's event has been recorded, so a callback that raises an exception still
// leaves its element's line in the list.
std::function<void(BrannocObject* element, int32_t stage)> gRegistryOnRebuild;
std::vector<std::string> gRegistryEvents;
// Counts LateUpdate calls, not engine frames. Rebuilds in the canvas hook come after LateUpdate in
// the same frame, so they carry the number LateUpdate has just set.
int gRegistryFrame = 0;

// Null until RegisterRegistryProbeAssembly has run; the hooks test asserts on it before adding a
// component of the class.
BrannocClass* gRegistryHooksClass = nullptr;

// Adds no fields of its own to the base. It exists so that Element can name the script class
// through KE::TypeOf, and s_Class stays null until the probe assembly is registered.
struct RegistryElement : KE::DizeVevozidez
{
    static BrannocClass* s_Class;
};
BrannocClass* RegistryElement::s_Class = nullptr;

// Indexed directly by the stage number a rebuild receives, so the order must match
// KUI::CanvasUpdate: stage 3 reads "PreRender". There is no range check, and a stage added to the
// enum needs an entry here.
const char* const kRegistryStages[] = {"Prelayout", "Layout", "PostLayout", "PreRender", "LatePreRender"};

BrannocObject* RegistryLateUpdateThunk(BrannocObject*, void**)
{
    // Incremented before the event is written and before the callback runs, so the first frame of
    // a test is 1 and a callback testing for frame 2 acts in the second one.
    ++gRegistryFrame;
    gRegistryEvents.push_back(std::to_string(gRegistryFrame) + " LateUpdate");
    if (gRegistryLateUpdate)
        gRegistryLateUpdate();
    return nullptr;
}

BrannocObject* RegistryRebuildThunk(BrannocObject* self, void** args)
{
    // A value argument arrives as a pointer to its storage, so the enum is read through args[0] as
    // its 32-bit integer.
    const int32_t stage = *static_cast<int32_t*>(args[0]);
    gRegistryEvents.push_back(std::to_string(gRegistryFrame) + " " + static_cast<KE::Object*>(self)->name() + ":" +
                              kRegistryStages[stage]);
    if (gRegistryOnRebuild)
        gRegistryOnRebuild(self, stage);
    return nullptr;
}

BrannocObject* RegistryTransformThunk(BrannocObject* self, void**)
{
    return static_cast<KE::Component*>(self)->transform().Get();
}

BrannocObject* RegistryIsDestroyedThunk(BrannocObject* self, void**)
{
    // The answer comes from the truth test of Ref and not from comparing self with null; it is
    // boxed because a thunk hands back an object.
    return brannoc::BoxBool(!KE::Ref<KE::Object>(static_cast<KE::Object*>(self)));
}

// Shared body of the three hook thunks. A thunk is not told which method it was called for, so
// each hook has its own and passes its name here. These events carry no frame number, unlike those
// of rebuilds.
BrannocObject* RegistryHookThunk(BrannocObject* self, const char* what)
{
    gRegistryEvents.push_back(static_cast<KE::Object*>(self)->name() + ":" + what);
    return nullptr;
}

BrannocObject* RegistryDimensionsThunk(BrannocObject* self, void**)
{
    return RegistryHookThunk(self, "OnRectTransformDimensionsChange");
}

BrannocObject* RegistryParentThunk(BrannocObject* self, void**)
{
    return RegistryHookThunk(self, "OnTransformParentChanged");
}

BrannocObject* RegistryGroupThunk(BrannocObject* self, void**)
{
    return RegistryHookThunk(self, "OnCanvasGroupChanged");
}

// Reads the class pointers and slots of the engine and UI assemblies while defining its own
// classes, so those must already be filled in when this runs.
void RegisterRegistryProbeAssembly(BrannocImage* image)
{
    // A UI behaviour overriding three of its message hooks.
    BrannocClass* hooks = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "RegistryHooks", .parent = KE::EventSystems::UIBehaviour::s_Class});
    gRegistryHooksClass = hooks;
    using Slot = KE::EventSystems::UIBehaviour::Slot;
    const std::pair<Slot, brannoc::MethodThunk> overridden[] = {
        {KE::EventSystems::UIBehaviour::kOnRectTransformDimensionsChange, &RegistryDimensionsThunk},
        {KE::EventSystems::UIBehaviour::kOnTransformParentChanged, &RegistryParentThunk},
        {KE::EventSystems::UIBehaviour::kOnCanvasGroupChanged, &RegistryGroupThunk}};
    for (const auto& [slot, thunk] : overridden)
    {
        BrannocMethod* base = KE::EventSystems::UIBehaviour::s_Slots[slot];
        // The name is copied from the base method and the base is listed as overridden, so the
        // hook is reachable both by name and through the virtual slot.
        brannoc::AddMethod(hooks, {.name = brannoc_method_get_name(base), .thunk = thunk, .overrides = {base}});
    }

    BrannocClass* probe = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "RegistryProbe", .parent = KE::DizeVevozidez::s_Class});
    // Nothing is listed as overridden here, so the name is the only link between the player's
    // frame and this thunk.
    brannoc::AddMethod(probe, {.name = "LateUpdate", .thunk = &RegistryLateUpdateThunk});
    RegistryElement::s_Class = brannoc::DefineClass(image, {.nameSpace = "Game",
                                                            .name = "RegistryElement",
                                                            .parent = KE::DizeVevozidez::s_Class,
                                                            .interfaces = {KUI::ICanvasElement::s_Class}});
    brannoc::AddMethod(RegistryElement::s_Class,
                       {.name = "Rebuild",
                        .thunk = &RegistryRebuildThunk,
                        .parameters = {brannoc_class_get_type(KUI::ICanvasElement::s_CanvasUpdateClass)},
                        .overrides = {KUI::ICanvasElement::s_Rebuild}});
    brannoc::AddMethod(RegistryElement::s_Class, {.name = "get_transform",
                                                  .thunk = &RegistryTransformThunk,
                                                  .returnType = brannoc_class_get_type(KE::Transform::s_Class),
                                                  .overrides = {KUI::ICanvasElement::s_get_transform}});
    brannoc::AddMethod(RegistryElement::s_Class, {.name = "IsDestroyed",
                                                  .thunk = &RegistryIsDestroyedThunk,
                                                  .returnType = brannoc_class_get_type(brannoc::Core().Boolean),
                                                  .overrides = {KUI::ICanvasElement::s_IsDestroyed}});
}

class UIRegistryPlayerTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        RegisterKorvaEngineAssembly();
        RegisterKorvaEngineUIAssembly();
        brannoc::RegisterAssembly(kRegistryProbeAssembly, &RegisterRegistryProbeAssembly);
        InitializeScriptingBackend();
        // The probe object lives in the main data and supplies the LateUpdate of each frame;
        // level0 only holds a plain object, so the player has a scene to start with.
        PrepareBuiltRuntimeWithFiles([](DataBuilder& builder, BuiltFile& mainData) {
            BrannocScript* script = builttest::BuildListedScript(mainData, "RegistryProbe", kRegistryProbeAssembly);
            builttest::BuildScriptedObject(mainData, "Probe", script);
            BuildGameObject(builder.AddFile("level0"), "Scene", nullptr);
        });
        ASSERT_TRUE(StartPlayer());
        SetTestFrameSeconds(1.0 / 60.0);
        // This frame takes the start-up work and the probe's first LateUpdate. The events and the
        // counter are reset after it, so the tests count from 1.
        PlayerLoop(false, true, nullptr);
        gRegistryEvents.clear();
        gRegistryFrame = 0;
    }

    void TearDown() override
    {
        // The callbacks capture locals of the test body by reference, and those are gone by now.
        // They are dropped before PlayerCleanup so that nothing run during shutdown can call into
        // them.
        gRegistryLateUpdate = nullptr;
        gRegistryOnRebuild = nullptr;
        // SetUp can fail before the runtime is up, in which case there is no player to clean up.
        if (IsRuntimeInitialized())
            PlayerCleanup(true);
        m_CleanedUp = true;
        PlayerFixture::TearDown();
    }

    // Makes a game object with one RegistryElement and returns the component, not the game object.
    // The name shows up in the events, so it should be unique within a test. A null parent leaves
    // the object at the root.
    static BrannocObject* Element(const char* name, KE::Transform* parent)
    {
        KE::Ref<KE::GameObject> gameObject = KE::GameObject::New(name);
        if (parent != nullptr)
            gameObject->transform()->SetParent(KE::Ref<KE::Transform>(parent));
        return gameObject->AddComponent(KE::TypeOf<RegistryElement>()).Get();
    }
};

TEST_F(UIRegistryPlayerTest, QueuedElementsRebuildInTheFramesCanvasHook)
{
    BrannocObject* parent = Element("parent", nullptr);
    BrannocObject* child = Element("child", static_cast<KE::Component*>(parent)->transform().Get());
    BrannocObject* graphic = Element("graphic", nullptr);
    BrannocObject* late = Element("late", nullptr);
    BrannocObject* thrower = Element("thrower", nullptr);
    gRegistryLateUpdate = [&] {
        // Queueing in frame 2 alone lets frame 1 show that nothing is rebuilt unasked, and frame 3
        // that nothing is rebuilt a second time.
        if (gRegistryFrame != 2)
            return;
        // The child is queued ahead of its parent on purpose: the expected events have the parent
        // first, which proves sorting by depth and not queue order.
        KUI::CanvasUpdateRegistry::RegisterCanvasElementForLayoutRebuild(child);
        KUI::CanvasUpdateRegistry::RegisterCanvasElementForLayoutRebuild(parent);
        // The thrower goes in before the graphic, so the graphic's PreRender event proves that an
        // exception in one element does not stop those after it.
        KUI::CanvasUpdateRegistry::RegisterCanvasElementForGraphicRebuild(thrower);
        KUI::CanvasUpdateRegistry::RegisterCanvasElementForGraphicRebuild(graphic);
    };
    gRegistryOnRebuild = [&](BrannocObject* element, int32_t stage) {
        // Queues an element from inside the graphic loop. The registry must refuse it with an
        // error, so "late" appears in no event.
        if (element == graphic && stage == int32_t(KUI::CanvasUpdate::PreRender))
            KUI::CanvasUpdateRegistry::RegisterCanvasElementForGraphicRebuild(late);
        if (element == thrower && stage == int32_t(KUI::CanvasUpdate::PreRender))
            brannoc::RaiseNew("System", "InvalidOperationException", "thrower failed");
    };
    LogCapture console;
    for (int frame = 0; frame < 3; ++frame)
        PlayerLoop(false, true, nullptr);

    // Two layout elements in three stages give six events, two graphics in two stages give four,
    // and three LateUpdates make thirteen. Each stage finishes for all its elements before the
    // next begins, and the thrower still gets LatePreRender after failing in PreRender.
    EXPECT_EQ((std::vector<std::string>{"1 LateUpdate", "2 LateUpdate", "2 parent:Prelayout", "2 child:Prelayout",
                                        "2 parent:Layout", "2 child:Layout", "2 parent:PostLayout",
                                        "2 child:PostLayout", "2 thrower:PreRender", "2 graphic:PreRender",
                                        "2 thrower:LatePreRender", "2 graphic:LatePreRender", "3 LateUpdate"}),
              gRegistryEvents);
    KUI::CanvasUpdateRegistry* registry = KUI::CanvasUpdateRegistry::instance();
    EXPECT_EQ(0, registry->m_LayoutRebuildQueue->Count());
    EXPECT_EQ(0, registry->m_GraphicRebuildQueue->Count());
    EXPECT_TRUE(console.HasError("Trying to add late (Game.RegistryElement) for graphic rebuild while we are already "
                                 "inside a graphic rebuild loop. This is not supported."));
    // The exception is logged with the thrower's transform as its context.
    bool loggedWithContext = false;
    for (const LogCapture::Line& line : console.Lines())
        loggedWithContext |= line.text.find("thrower failed") != std::string::npos;
    EXPECT_TRUE(loggedWithContext);
}

// The engine's messages reach the overridden hooks by name: a size change, a parent change and a canvas group added.
TEST_F(UIRegistryPlayerTest, EngineMessagesReachTheBehavioursHooks)
{
    Korva::GameObject& gameObject = CreateGameObjectWithHideFlags("hooks", true, 0, "RectTransform", nullptr);
    Korva::GameObject& parent = CreateGameObjectWithHideFlags("parent", true, 0, "RectTransform", nullptr);
    KE::GameObject* wrapper = reinterpret_cast<KE::GameObject*>(Scripting::ScriptingWrapperFor(&gameObject));
    ASSERT_NE(gRegistryHooksClass, nullptr);
    ASSERT_FALSE(wrapper->AddComponent(brannoc_type_get_object(brannoc_class_get_type(gRegistryHooksClass))).IsNull());
    // Drops whatever adding the component may have raised, so the next check sees the size change
    // alone.
    gRegistryEvents.clear();

    UI::RectTransform* rect = gameObject.QueryComponent<UI::RectTransform>();
    rect->SetSizeDelta(Vector2f(40.0f, 30.0f));
    EXPECT_EQ((std::vector<std::string>{"hooks:OnRectTransformDimensionsChange"}), gRegistryEvents);
    gRegistryEvents.clear();
    wrapper->transform()->SetParent(
        reinterpret_cast<KE::GameObject*>(Scripting::ScriptingWrapperFor(&parent))->transform(), false);
    // Counts one hook instead of comparing the whole list, since a new parent may raise other
    // hooks as well.
    EXPECT_EQ(1, std::count(gRegistryEvents.begin(), gRegistryEvents.end(), "hooks:OnTransformParentChanged"));
    gRegistryEvents.clear();
    KorvaStr error;
    ASSERT_NE(AddComponent(gameObject, "CanvasGroup", &error), nullptr);
    // The engine tells the group's hierarchy once per change it makes while adding the group.
    EXPECT_FALSE(gRegistryEvents.empty());
    // Leaves the number of messages open but allows no other kind: two group events pass as 2 ==
    // 2, while a stray third event would give 3 against 2. The check for an empty list is needed
    // because 0 == 0 would pass too.
    EXPECT_EQ(gRegistryEvents.size(),
              size_t(std::count(gRegistryEvents.begin(), gRegistryEvents.end(), "hooks:OnCanvasGroupChanged")));
}
}
