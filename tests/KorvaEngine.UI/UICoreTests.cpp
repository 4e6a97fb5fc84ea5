// The UI library's collections, pools, change-detecting setters, canvas update registry, behaviours and event
// system, driven through their C++ script API over test script classes.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "../KorvaEngine/ObjectModelTestSupport.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/BaseInputModule.h"
#include "KorvaEngine.UI/BaseRaycaster.h"
#include "KorvaEngine.UI/CanvasUpdateRegistry.h"
#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/IndexedSet.h"
#include "KorvaEngine.UI/ListPools.h"
#include "KorvaEngine.UI/Misc.h"
#include "KorvaEngine.UI/SetPropertyUtility.h"
#include "KorvaEngine.UI/UIAssembly.h"
#include "KorvaEngine/Canvas.h"
#include "KorvaEngine/Transform.h"
#include "LogCapture.h"
#include "UIScriptTestSupport.h"
#include "Runtime/Camera/Camera.h"

namespace KE = KorvaEngine;
namespace KUI = KorvaEngine::UI;
namespace ES = KorvaEngine::EventSystems;

namespace
{
// What the test scripts did, in order.
std::vector<std::string>& UICoreEvents()
{
    // A function-local static is built on first use, so the log exists before any thunk or test
    // writes to it, whatever the order of static initialisation.
    static std::vector<std::string> events;
    return events;
}

// A plain script object: no engine object behind it.
struct UICorePlainElement : BrannocObject
{
    // Identifies the object in the event log ("plain" plus the id) and is the key that the sort
    // and predicate delegates read.
    int32_t id;
    static BrannocClass* s_Class;
};
BrannocClass* UICorePlainElement::s_Class = nullptr;

// Components of the test assembly.
struct UICoreElement : KE::DizeVevozidez
{
    // Null until RegisterUICoreTestClasses has run. The component adds no fields of its own, so
    // its class is defined without a size.
    static BrannocClass* s_Class;
};
BrannocClass* UICoreElement::s_Class = nullptr;

// An input module whose answers are plain fields: the thunks read them on each call, so a test can
// change what the event system sees between two updates.
struct UICoreModule : ES::BaseInputModule
{
    // Returned by the IsModuleSupported override; a supported module can be picked even when none
    // asks for activation.
    bool supported;
    // Returned by the ShouldActivateModule override; setting it on one module makes the event
    // system switch to it on the next update.
    bool activate;
    // Tells apart modules that sit on the same game object, whose object names would be equal in
    // the log.
    int32_t label;
    static BrannocClass* s_Class;
};
BrannocClass* UICoreModule::s_Class = nullptr;

// A raycaster whose priority and camera are fields and whose hits come from gUICoreRaycast, so a
// test decides everything the sort compares.
struct UICoreRaycaster : ES::BaseRaycaster
{
    int32_t sortOrder;
    // Handed out as it is by the get_eventCamera override. RaycastAll is run both with this null
    // and with a camera set.
    KE::Camera* camera;
    static BrannocClass* s_Class;
};
BrannocClass* UICoreRaycaster::s_Class = nullptr;

// Receives selection events through the two handler interfaces; the thunks log them under the game
// object's name.
struct UICoreSelectProbe : KE::DizeVevozidez
{
    static BrannocClass* s_Class;
};
BrannocClass* UICoreSelectProbe::s_Class = nullptr;

struct UICoreHooks : ES::UIBehaviour
{
    static BrannocClass* s_Class;
};
BrannocClass* UICoreHooks::s_Class = nullptr;

// The order of the checks matters. A plain element has no engine object, so it must be caught
// before the final cast, and a module must be caught before its name is used because two modules
// can share a game object. Whatever is left is cast unchecked, so callers may pass only engine
// objects here.
std::string UICoreName(BrannocObject* object)
{
    if (object == nullptr)
        return "null";
    if (KE::IsInstanceOf<UICorePlainElement>(object))
        return "plain" + std::to_string(static_cast<UICorePlainElement*>(object)->id);
    if (KE::IsInstanceOf<UICoreModule>(object))
        return "module" + std::to_string(static_cast<UICoreModule*>(object)->label);
    return static_cast<KE::Object*>(object)->name();
}

// Indexed directly by the stage number passed to Rebuild, so the order must follow the
// CanvasUpdate values and a stage must lie in 0 to 4; nothing checks the range.
const char* const kUICoreStages[] = {"Prelayout", "Layout", "PostLayout", "PreRender", "LatePreRender"};

// What an element's Rebuild does besides recording it.
std::function<void(BrannocObject* element, int32_t stage)> gUICoreOnRebuild;
// What a select probe's OnSelect does besides recording it.
std::function<void(BrannocObject* probe)> gUICoreOnSelect;
// The hits each test raycaster appends.
std::function<void(UICoreRaycaster* raycaster, KE::ScriptList* results)> gUICoreRaycast;

// Logs the call before running the hook, so a hook that raises still leaves its entry. The stage
// test relies on this: "thrower:PreRender" appears although that rebuild fails.
BrannocObject* UICoreRebuildThunk(BrannocObject* self, void** args)
{
    // An argument of value type arrives as a pointer to the value and is dereferenced, while a
    // reference argument is the object pointer itself, as in UICoreRaycastThunk.
    const int32_t stage = *static_cast<int32_t*>(args[0]);
    UICoreEvents().push_back(UICoreName(self) + ":" + kUICoreStages[stage]);
    if (gUICoreOnRebuild)
        gUICoreOnRebuild(self, stage);
    return nullptr;
}

BrannocObject* UICoreTransformThunk(BrannocObject* self, void**)
{
    return static_cast<KE::Component*>(self)->transform().Get();
}

// The script object outlives its native object. Wrapping it in a Ref makes the test ask for the
// native side: the Ref turns false once that is destroyed, though the pointer is not null.
BrannocObject* UICoreIsDestroyedThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(!KE::Ref<KE::Object>(static_cast<KE::Object*>(self)));
}

// A plain element has no transform. ParentCount gives 0 for null, so such an element can be
// treated as having no parents.
BrannocObject* UICorePlainTransformThunk(BrannocObject*, void**)
{
    return nullptr;
}

// Serves as IsDestroyed for plain elements: with no native object behind them there is nothing
// that could be destroyed.
BrannocObject* UICoreFalseThunk(BrannocObject*, void**)
{
    return brannoc::BoxBool(false);
}

// Shared by every thunk that only logs. Returning null stands for a void result, so callers can
// return it directly. It works for any object UICoreName accepts, not just modules.
BrannocObject* UICoreModuleRecord(BrannocObject* self, const char* what)
{
    UICoreEvents().push_back(UICoreName(self) + ":" + what);
    return nullptr;
}

BrannocObject* UICoreProcessThunk(BrannocObject* self, void**)
{
    return UICoreModuleRecord(self, "Process");
}

BrannocObject* UICoreActivateThunk(BrannocObject* self, void**)
{
    return UICoreModuleRecord(self, "Activate");
}

BrannocObject* UICoreDeactivateThunk(BrannocObject* self, void**)
{
    return UICoreModuleRecord(self, "Deactivate");
}

BrannocObject* UICoreSupportedThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(static_cast<UICoreModule*>(self)->supported);
}

BrannocObject* UICoreShouldActivateThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(static_cast<UICoreModule*>(self)->activate);
}

// A fixed text with no log entry, so calling ToString on the event system shows the chosen module
// without disturbing the expected events.
BrannocObject* UICoreModuleToStringThunk(BrannocObject*, void**)
{
    return brannoc::NewString("test module");
}

// Passes on only args[1], the results list; the event data in args[0] is not used. With no hook
// set the raycaster adds no hits.
BrannocObject* UICoreRaycastThunk(BrannocObject* self, void** args)
{
    if (gUICoreRaycast)
        gUICoreRaycast(static_cast<UICoreRaycaster*>(self), static_cast<KE::ScriptList*>(args[1]));
    return nullptr;
}

BrannocObject* UICoreCameraThunk(BrannocObject* self, void**)
{
    return static_cast<UICoreRaycaster*>(self)->camera;
}

BrannocObject* UICoreSortOrderThunk(BrannocObject* self, void**)
{
    return brannoc::BoxInt32(static_cast<UICoreRaycaster*>(self)->sortOrder);
}

// As in UICoreRebuildThunk, the entry is written before the hook runs, so events caused by the
// hook would follow it in the log.
BrannocObject* UICoreSelectThunk(BrannocObject* self, void**)
{
    UICoreEvents().push_back(UICoreName(self) + ":OnSelect");
    if (gUICoreOnSelect)
        gUICoreOnSelect(self);
    return nullptr;
}

BrannocObject* UICoreDeselectThunk(BrannocObject* self, void**)
{
    UICoreEvents().push_back(UICoreName(self) + ":OnDeselect");
    return nullptr;
}

BrannocObject* UICoreParentChangedThunk(BrannocObject* self, void**)
{
    return UICoreModuleRecord(self, "OnTransformParentChanged");
}

// Defines the test classes and ties each thunk to the base or interface method it overrides. It
// reads s_Class and the method handles of the UI library, so those must already be set when it is
// called.
void RegisterUICoreTestClasses(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* element = KUI::ICanvasElement::s_Class;
    // Both element classes share the Rebuild thunk but differ in how they answer get_transform and
    // IsDestroyed, so those two thunks are passed in.
    auto implementElement = [&](BrannocClass* klass, brannoc::MethodThunk transform, brannoc::MethodThunk destroyed) {
        brannoc::AddMethod(klass, {.name = "Rebuild",
                                   .thunk = &UICoreRebuildThunk,
                                   .parameters = {brannoc_class_get_type(KUI::ICanvasElement::s_CanvasUpdateClass)},
                                   .overrides = {KUI::ICanvasElement::s_Rebuild}});
        brannoc::AddMethod(klass, {.name = "get_transform",
                                   .thunk = transform,
                                   .returnType = brannoc_class_get_type(KE::Transform::s_Class),
                                   .overrides = {KUI::ICanvasElement::s_get_transform}});
        brannoc::AddMethod(klass, {.name = "IsDestroyed",
                                   .thunk = destroyed,
                                   .returnType = brannoc_class_get_type(core.Boolean),
                                   .overrides = {KUI::ICanvasElement::s_IsDestroyed}});
    };
    // The size is given because the class adds the id field; without it the script instance would
    // not be known to need room for it.
    UICorePlainElement::s_Class = brannoc::DefineClass(image, {.nameSpace = "Game",
                                                               .name = "UICorePlainElement",
                                                               .interfaces = {element},
                                                               .size = sizeof(UICorePlainElement)});
    implementElement(UICorePlainElement::s_Class, &UICorePlainTransformThunk, &UICoreFalseThunk);
    UICoreElement::s_Class = brannoc::DefineClass(image, {.nameSpace = "Game",
                                                          .name = "UICoreElement",
                                                          .parent = KE::DizeVevozidez::s_Class,
                                                          .interfaces = {element}});
    implementElement(UICoreElement::s_Class, &UICoreTransformThunk, &UICoreIsDestroyedThunk);

    BrannocClass* module = brannoc::DefineClass(image, {.nameSpace = "Game",
                                                        .name = "UICoreModule",
                                                        .parent = ES::BaseInputModule::s_Class,
                                                        .size = sizeof(UICoreModule)});
    UICoreModule::s_Class = module;
    // Paired by index with kThunks below: the thunk at position i overrides the slot at position
    // i, so both lists must be changed together.
    const ES::BaseInputModule::Slot kSlots[] = {ES::BaseInputModule::kProcess, ES::BaseInputModule::kActivateModule,
                                                ES::BaseInputModule::kDeactivateModule,
                                                ES::BaseInputModule::kIsModuleSupported,
                                                ES::BaseInputModule::kShouldActivateModule};
    const brannoc::MethodThunk kThunks[] = {&UICoreProcessThunk, &UICoreActivateThunk, &UICoreDeactivateThunk,
                                            &UICoreSupportedThunk, &UICoreShouldActivateThunk};
    // The bound comes from kSlots alone, so kThunks must have at least as many entries. Name and
    // return type are copied from the base method, which keeps each override's signature in step
    // with it.
    for (size_t i = 0; i < std::size(kSlots); ++i)
    {
        BrannocMethod* base = ES::BaseInputModule::s_Slots[kSlots[i]];
        brannoc::AddMethod(module, {.name = brannoc_method_get_name(base),
                                    .thunk = kThunks[i],
                                    .returnType = brannoc_method_get_return_type(base),
                                    .overrides = {base}});
    }
    // The base method is looked up by name and by its count of 0 parameters, which picks the
    // ToString without arguments.
    brannoc::AddMethod(module, {.name = "ToString",
                                .thunk = &UICoreModuleToStringThunk,
                                .returnType = brannoc_class_get_type(core.String),
                                .overrides = {brannoc_class_get_method_from_name(core.Object, "ToString", 0)}});

    UICoreRaycaster::s_Class = brannoc::DefineClass(image, {.nameSpace = "Game",
                                                            .name = "UICoreRaycaster",
                                                            .parent = ES::BaseRaycaster::s_Class,
                                                            .size = sizeof(UICoreRaycaster)});
    // The parameter types are taken from the base method rather than spelled out, so the override
    // matches its signature exactly, including the list type of the results.
    brannoc::AddMethod(UICoreRaycaster::s_Class,
                       {.name = "Raycast",
                        .thunk = &UICoreRaycastThunk,
                        .parameters = {brannoc_method_get_param(ES::BaseRaycaster::s_Raycast, 0),
                                       brannoc_method_get_param(ES::BaseRaycaster::s_Raycast, 1)},
                        .overrides = {ES::BaseRaycaster::s_Raycast}});
    brannoc::AddMethod(UICoreRaycaster::s_Class, {.name = "get_eventCamera",
                                                  .thunk = &UICoreCameraThunk,
                                                  .returnType = brannoc_class_get_type(KE::Camera::s_Class),
                                                  .overrides = {ES::BaseRaycaster::s_get_eventCamera}});
    brannoc::AddMethod(UICoreRaycaster::s_Class, {.name = "get_sortOrderPriority",
                                                  .thunk = &UICoreSortOrderThunk,
                                                  .returnType = brannoc_class_get_type(core.Int32),
                                                  .overrides = {ES::BaseRaycaster::s_get_sortOrderPriority}});

    UICoreSelectProbe::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "Game",
                                     .name = "UICoreSelectProbe",
                                     .parent = KE::DizeVevozidez::s_Class,
                                     .interfaces = {ES::ISelectHandler::s_Class, ES::IDeselectHandler::s_Class}});
    // Both handler methods take the same event data type, so it is fetched once.
    BrannocType* dataType = brannoc_class_get_type(ES::BaseEventData::s_Class);
    brannoc::AddMethod(UICoreSelectProbe::s_Class, {.name = "OnSelect",
                                                    .thunk = &UICoreSelectThunk,
                                                    .parameters = {dataType},
                                                    .overrides = {ES::ISelectHandler::s_OnSelect}});
    brannoc::AddMethod(UICoreSelectProbe::s_Class, {.name = "OnDeselect",
                                                    .thunk = &UICoreDeselectThunk,
                                                    .parameters = {dataType},
                                                    .overrides = {ES::IDeselectHandler::s_OnDeselect}});

    UICoreHooks::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "UICoreHooks", .parent = ES::UIBehaviour::s_Class});
    brannoc::AddMethod(UICoreHooks::s_Class,
                       {.name = "OnTransformParentChanged",
                        .thunk = &UICoreParentChangedThunk,
                        .overrides = {ES::UIBehaviour::s_Slots[ES::UIBehaviour::kOnTransformParentChanged]}});
}

// Only the side effect matters: initialising this constant adds the function to the list of class
// registrations. The function itself runs later, and until then every s_Class here stays null.
const bool gUICoreHooksSet = AddUITestClasses(&RegisterUICoreTestClasses);

class UICoreTest : public ObjectScriptTest
{
protected:
    // The log is shared by all tests in the process, so entries from earlier tests or from the
    // base set-up are dropped before the body runs.
    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        UICoreEvents().clear();
    }
    // The hooks capture locals of the test body by reference, and these are gone by now. They are
    // cleared before the base tear-down so that a script call made during it cannot reach them.
    void TearDown() override
    {
        gUICoreOnRebuild = nullptr;
        gUICoreOnSelect = nullptr;
        gUICoreRaycast = nullptr;
        ObjectScriptTest::TearDown();
    }

    static UICorePlainElement* Plain(int32_t id)
    {
        UICorePlainElement* element = brannoc::New<UICorePlainElement>(UICorePlainElement::s_Class);
        element->id = id;
        return element;
    }

    // Reads through get_Item by position, so the result shows the order in the set as well as its
    // contents.
    static std::vector<std::string> Names(KUI::Collections::IndexedSet* set)
    {
        std::vector<std::string> names;
        for (int32_t i = 0; i < set->Count(); ++i)
            names.push_back(UICoreName(set->get_Item(i)));
        return names;
    }

    // The cast is unchecked; it holds because AddComponent is asked for exactly T's script class.
    // T::s_Class must have been set by the registration.
    template<class T>
    static T* AddTo(KE::Ref<KE::GameObject> gameObject)
    {
        return static_cast<T*>(gameObject->AddComponent(KE::TypeOf<T>()).Get());
    }

    // An element component on a new game object under parent (null: a root).
    static UICoreElement* Element(const char* name, KE::Transform* parent = nullptr)
    {
        KE::Ref<KE::GameObject> gameObject = KE::GameObject::New(name);
        if (parent != nullptr)
            gameObject->transform()->SetParent(KE::Ref<KE::Transform>(parent));
        return AddTo<UICoreElement>(gameObject);
    }

    // Copies the log and empties it, so each expectation sees only what happened since the
    // previous call.
    static std::vector<std::string> TakeEvents()
    {
        std::vector<std::string> events = UICoreEvents();
        UICoreEvents().clear();
        return events;
    }
};

// Gives "Class: message" for a script exception and an empty string when the call returns
// normally, so one comparison checks type, text and whether anything was raised. Other C++
// exceptions pass through.
std::string Raised(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const brannoc::ScriptException& exception)
    {
        RaisedException raised = Describe(exception);
        return raised.className + ": " + raised.message;
    }
    return "";
}

TEST_F(UICoreTest, IndexedSetKeepsIndicesThroughEveryChange)
{
    KUI::Collections::IndexedSet* set = KUI::Collections::IndexedSet::New(UICorePlainElement::s_Class);
    UICorePlainElement* a = Plain(1);
    UICorePlainElement* b = Plain(2);
    UICorePlainElement* c = Plain(3);
    UICorePlainElement* d = Plain(4);
    // The second a at the end is a duplicate: Add ignores it, so the set has three elements and a
    // keeps index 0.
    for (UICorePlainElement* item : {a, b, c, a})
        set->Add(item);
    EXPECT_EQ((std::vector<std::string>{"plain1", "plain2", "plain3"}), Names(set));

    // Removal swaps the last element into the hole.
    EXPECT_TRUE(set->Remove(a));
    // Traced: [1, 2, 3] loses index 0, the last element 3 moves there, and 2 stays at index 1. The
    // index of the moved element has to be updated as well, which the next line checks.
    EXPECT_EQ((std::vector<std::string>{"plain3", "plain2"}), Names(set));
    EXPECT_EQ(0, set->IndexOf(c));
    EXPECT_EQ(-1, set->IndexOf(a));
    // Removing an element that is not in the set reports false and leaves the count at 2.
    EXPECT_FALSE(set->Remove(a));
    EXPECT_FALSE(set->Contains(a));
    EXPECT_EQ(2, set->Count());

    // The indexer's set remaps the old and new element.
    set->set_Item(0, d);
    // Slot 0 held c, so writing d there takes c out of the lookup; the set is now [d, b].
    EXPECT_EQ(-1, set->IndexOf(c));
    EXPECT_EQ(0, set->IndexOf(d));
    // d already sits at index 0. Storing it at index 1 as well would give one key two positions,
    // so the lookup refuses the second entry.
    EXPECT_EQ("System.ArgumentException: An element with the same key already exists in the dictionary.",
              Raised([&] { set->set_Item(1, d); }));

    // Removal moves elements about, so a requested position would not last; Insert raises instead
    // of acting like Add.
    EXPECT_EQ("System.NotSupportedException: Random Insertion is semantically invalid, since this structure does not "
              "guarantee ordering.",
              Raised([&] { set->Insert(0, a); }));
    EXPECT_EQ("System.NotImplementedException: The method or operation is not implemented.",
              Raised([&] { set->GetEnumerator(); }));

    set->Clear();
    EXPECT_EQ(0, set->Count());
    // Checks the lookup and not just the list: a stale entry would make a later Add of d be
    // ignored as a duplicate.
    EXPECT_FALSE(set->Contains(d));
}

TEST_F(UICoreTest, IndexedSetSortsAndRemovesByDelegates)
{
    // Many elements: the dictionary grows and the sort has work to do.
    KUI::Collections::IndexedSet* set = KUI::Collections::IndexedSet::New(UICorePlainElement::s_Class);
    std::vector<UICorePlainElement*> items;
    // The ids are 1 to 12 shuffled without gaps, so after sorting the element with a given id must
    // be at index id - 1.
    for (int32_t id : {7, 3, 9, 1, 12, 5, 8, 2, 11, 4, 10, 6})
    {
        items.push_back(Plain(id));
        set->Add(items.back());
    }
    // Checked with ASSERT because the delegate below is created from this class.
    BrannocClass* comparison = brannoc::ComparisonClass(UICorePlainElement::s_Class);
    ASSERT_NE(comparison, nullptr);
    // A comparison by id through a script method of the registry's shape.
    static auto byId = +[](BrannocObject*, void** args) -> BrannocObject* {
        // The subtraction gives a negative, zero or positive result as a comparison needs; it
        // cannot overflow with ids this small.
        return brannoc::BoxInt32(static_cast<UICorePlainElement*>(args[0])->id -
                                 static_cast<UICorePlainElement*>(args[1])->id);
    };
    // Added to the class while the test runs. It is static, so the delegate needs no target and
    // the thunk ignores its first parameter.
    BrannocMethod* method = brannoc::AddMethod(UICorePlainElement::s_Class, {.name = "ById", .thunk = byId,
        .returnType = brannoc_class_get_type(brannoc::Core().Int32),
        .parameters = {brannoc_class_get_type(UICorePlainElement::s_Class), brannoc_class_get_type(UICorePlainElement::s_Class)},
        .flags = brannoc::kMethodStatic});
    // Sorting reorders the list, so every stored index may become wrong. For example, id 7 was
    // added first at index 0 and must be found at index 6 afterwards.
    set->Sort(brannoc::NewDelegate(comparison, method));
    for (UICorePlainElement* item : items)
        EXPECT_EQ(item->id - 1, set->IndexOf(item)) << item->id;

    static auto isOdd = +[](BrannocObject*, void** args) -> BrannocObject* {
        return brannoc::BoxBool(static_cast<UICorePlainElement*>(args[0])->id % 2 == 1);
    };
    BrannocMethod* oddMethod = brannoc::AddMethod(UICorePlainElement::s_Class, {.name = "IsOdd", .thunk = isOdd,
        .returnType = brannoc_class_get_type(brannoc::Core().Boolean),
        .parameters = {brannoc_class_get_type(UICorePlainElement::s_Class)},
        .flags = brannoc::kMethodStatic});
    set->RemoveAll(brannoc::NewDelegate(brannoc::PredicateClass(UICorePlainElement::s_Class), oddMethod));
    // Ids 1, 3, 5, 7, 9 and 11 match the predicate, which leaves the six even ones.
    ASSERT_EQ(6, set->Count());
    for (int32_t i = 0; i < set->Count(); ++i)
    {
        UICorePlainElement* item = static_cast<UICorePlainElement*>(set->get_Item(i));
        EXPECT_EQ(0, item->id % 2);
        // Each removal can move another element, so the lookup must agree with the real position
        // of every survivor.
        EXPECT_EQ(i, set->IndexOf(item));
    }
    // The variant taking a C++ callable. With every element matching, a walk that stepped past an
    // element swapped into the hole would leave some behind.
    set->RemoveAllWhere([](BrannocObject*) { return true; });
    EXPECT_EQ(0, set->Count());
}

TEST_F(UICoreTest, ObjectPoolReusesAndReportsADoubleRelease)
{
    KUI::ObjectPool* pool = KUI::ObjectPool::New(UICorePlainElement::s_Class, nullptr, nullptr);
    // The pool is empty, so Get creates an object and raises countAll; taking one that was
    // released leaves countAll alone.
    BrannocObject* first = pool->Get();
    EXPECT_EQ(1, pool->countAll());
    EXPECT_EQ(0, pool->countInactive());
    EXPECT_EQ(1, pool->countActive());
    pool->Release(first);
    EXPECT_EQ(0, pool->countActive());
    // The released object itself comes back, and countAll stays at 1 because nothing new was
    // created.
    EXPECT_EQ(first, pool->Get());
    EXPECT_EQ(1, pool->countAll());
    {
        LogCapture console;
        // The first of the two releases is valid. The second finds the same object already
        // released and logs an error, but does not raise.
        pool->Release(first);
        pool->Release(first);
        EXPECT_TRUE(console.HasError("Internal error. Trying to destroy object that is already released to pool."));
    }
    // Both releases pushed: two inactive, one created.
    EXPECT_EQ(1, pool->countAll());
    EXPECT_EQ(2, pool->countInactive());
    // The active count is the created count minus the inactive count, here 1 - 2 = -1.
    EXPECT_EQ(-1, pool->countActive());

    // The list pools hand back cleared lists.
    KE::ScriptList* components = KUI::ComponentListPool::Get();
    KE::Ref<KE::GameObject> holder = KE::GameObject::New("holder");
    holder->GetComponents<KE::Component>(components);
    // A new game object has only its Transform, so one component is found.
    EXPECT_EQ(1, components->Count());
    KUI::ComponentListPool::Release(components);
    // The list is emptied on release, not on the next Get, so a pooled list holds no references
    // while it waits. A caller must not read its contents after releasing it.
    EXPECT_EQ(0, components->Count());
    EXPECT_EQ(components, KUI::ComponentListPool::Get());
    KUI::ComponentListPool::Release(components);
    KE::ScriptList* canvases = KUI::CanvasListPool::Get();
    // Each list pool hands out lists of its own element type; this one gives the generic list
    // class made for Canvas.
    EXPECT_EQ(brannoc::GenericListClass(KE::Canvas::s_Class), brannoc_object_get_class(canvases));
    KUI::CanvasListPool::Release(canvases);
}

TEST_F(UICoreTest, SettersStoreOnlyChanges)
{
    KE::Color color(1, 1, 1, 1);
    EXPECT_FALSE(KUI::SetPropertyUtility::SetColor(color, KE::Color(1, 1, 1, 1)));
    // Only alpha differs, so this shows that the fourth component takes part in the comparison.
    EXPECT_TRUE(KUI::SetPropertyUtility::SetColor(color, KE::Color(1, 1, 1, 0.5f)));
    EXPECT_EQ(0.5f, color.a);

    int32_t count = 3;
    EXPECT_FALSE(KUI::SetPropertyUtility::SetStruct(count, 3));
    EXPECT_TRUE(KUI::SetPropertyUtility::SetStruct(count, 4));
    float value = NAN;
    // NaN is not equal to itself under the C++ operator, so a plain == would report a change on
    // every call. The setter treats two NaNs as equal.
    EXPECT_FALSE(KUI::SetPropertyUtility::SetStruct(value, float(NAN)));

    BrannocObject* current = nullptr;
    EXPECT_FALSE(KUI::SetPropertyUtility::SetClass(current, static_cast<BrannocObject*>(nullptr)));
    UICorePlainElement* plain = Plain(1);
    EXPECT_TRUE(KUI::SetPropertyUtility::SetClass(current, static_cast<BrannocObject*>(plain)));
    EXPECT_FALSE(KUI::SetPropertyUtility::SetClass(current, static_cast<BrannocObject*>(plain)));
    // Going from an object to null is a change like any other and is stored.
    EXPECT_TRUE(KUI::SetPropertyUtility::SetClass(current, static_cast<BrannocObject*>(nullptr)));

    // An engine object equals another reference to itself; a destroyed one equals null.
    KE::Ref<KE::GameObject> gameObject = KE::GameObject::New("set");
    BrannocObject* engineObject = gameObject.Get();
    // Both sides refer to the same living object, so the setter reports no change.
    EXPECT_FALSE(KUI::SetPropertyUtility::SetClass(engineObject, static_cast<BrannocObject*>(gameObject.Get())));
    KE::Object::DestroyImmediate(gameObject.Get());
    // The pointer in engineObject is still not null here. A raw pointer comparison would report a
    // change; the engine's equality does not.
    EXPECT_FALSE(KUI::SetPropertyUtility::SetClass(engineObject, static_cast<BrannocObject*>(nullptr)));
}

TEST_F(UICoreTest, MiscDestroyDetachesThenDestroysAtTheFrameEnd)
{
    KE::Ref<KE::GameObject> parent = KE::GameObject::New("parent");
    KE::Ref<KE::GameObject> child = KE::GameObject::New("child");
    child->transform()->SetParent(parent->transform());
    KUI::Misc::Destroy(child.Get());
    // The detaching takes effect at once, so the parent no longer has this child during the rest
    // of the frame even though the object still exists.
    EXPECT_TRUE(child->transform()->parent() == nullptr);
    // Destroyed at the end of the frame, not at once.
    EXPECT_TRUE(bool(child));
    // Null and destroyed objects are left alone.
    KUI::Misc::Destroy(nullptr);
    // A separate object that is already destroyed, unlike child, which is only waiting for the end
    // of the frame.
    KE::Ref<KE::GameObject> gone = KE::GameObject::New("gone");
    KE::Object::DestroyImmediate(gone.Get());
    KUI::Misc::Destroy(gone.Get());
    // No expectation follows: the test passes if none of these calls raises or crashes.
    KUI::Misc::DestroyImmediate(gone.Get());
}

TEST_F(UICoreTest, RegistryRebuildsLayoutParentsFirstThenGraphics)
{
    UICoreElement* root = Element("root");
    UICoreElement* child = Element("child", root->transform().Get());
    UICoreElement* graphic = Element("graphic");
    // The child is registered ahead of its parent on purpose, so the expected order can come only
    // from the sort by parent count.
    KUI::CanvasUpdateRegistry::RegisterCanvasElementForLayoutRebuild(child);
    KUI::CanvasUpdateRegistry::RegisterCanvasElementForLayoutRebuild(root);
    // Registering root twice must not rebuild it twice; it shows up once in each stage below.
    KUI::CanvasUpdateRegistry::RegisterCanvasElementForLayoutRebuild(root);
    KUI::CanvasUpdateRegistry::RegisterCanvasElementForGraphicRebuild(graphic);
    KE::Canvas::ForceUpdateCanvases();
    // All layout elements finish one stage before the next stage starts, and graphics follow after
    // the last layout stage: 2 elements in 3 stages plus 1 element in 2 stages make 8 events.
    EXPECT_EQ((std::vector<std::string>{"root:Prelayout", "child:Prelayout", "root:Layout", "child:Layout",
                                        "root:PostLayout", "child:PostLayout", "graphic:PreRender",
                                        "graphic:LatePreRender"}),
              TakeEvents());
    KUI::CanvasUpdateRegistry* registry = KUI::CanvasUpdateRegistry::instance();
    // Both queues are emptied by the update, so an element must register again to be rebuilt
    // again.
    EXPECT_EQ(0, registry->m_LayoutRebuildQueue->Count());
    EXPECT_EQ(0, registry->m_GraphicRebuildQueue->Count());
    // Both flags must be down again after the update, because registration and removal are refused
    // or limited while they are set.
    EXPECT_FALSE(KUI::CanvasUpdateRegistry::IsRebuildingLayout());
    EXPECT_FALSE(KUI::CanvasUpdateRegistry::IsRebuildingGraphics());
    // A second update with empty queues does nothing.
    KE::Canvas::ForceUpdateCanvases();
    EXPECT_TRUE(TakeEvents().empty());
}

// One update in which the hook changes the queues while they are being walked. Two layout
// elements, a late third, a refused removal, a destroyed element and a failing one all meet here,
// and the log shows which stages each of them still reached.
TEST_F(UICoreTest, RegistryStagesTakeLateAddsRefuseRemovalsAndIsolateFailures)
{
    UICoreElement* a = Element("a");
    UICoreElement* b = Element("b");
    UICoreElement* late = Element("late");
    UICoreElement* thrower = Element("thrower");
    UICoreElement* gone = Element("gone");
    UICorePlainElement* plain = Plain(7);
    gUICoreOnRebuild = [&](BrannocObject* element, int32_t stage) {
        // Compares identity and stage so that this branch runs once, in the middle layout stage,
        // when Prelayout is already over for everyone.
        if (element == a && stage == int32_t(KUI::CanvasUpdate::Layout))
        {
            // Appended during a layout stage: visited in this stage, not re-sorted.
            KUI::CanvasUpdateRegistry::RegisterCanvasElementForLayoutRebuild(late);
            // For the layout queue this is refused with an error, so b keeps its Layout and
            // PostLayout calls. Its entry in the graphic queue is removed all the same.
            KUI::CanvasUpdateRegistry::UnRegisterCanvasElementForRebuild(b);
        }
        if (element == thrower && stage == int32_t(KUI::CanvasUpdate::PreRender))
        {
            // Unlike a late layout registration, this one is refused with an error, so late has no
            // graphic events.
            KUI::CanvasUpdateRegistry::RegisterCanvasElementForGraphicRebuild(late);
            // Destroyed during the walk: skipped from here on.
            KE::Object::DestroyImmediate(gone->gameObject().Get());
        }
        // Comes last because raising leaves the hook. It applies to both graphic stages, as the
        // stage is not tested.
        if (element == thrower)
            brannoc::RaiseNew("System", "InvalidOperationException", "rebuild failed");
    };
    for (BrannocObject* element : std::initializer_list<BrannocObject*>{a, b})
        KUI::CanvasUpdateRegistry::RegisterCanvasElementForLayoutRebuild(element);
    // The list type is written out because the elements have different pointer types, from which a
    // braced list could not deduce one.
    for (BrannocObject* element : std::initializer_list<BrannocObject*>{b, thrower, gone, plain})
        KUI::CanvasUpdateRegistry::RegisterCanvasElementForGraphicRebuild(element);
    // Created before the update so that it catches the errors logged during the walk.
    LogCapture console;
    KE::Canvas::ForceUpdateCanvases();
    const std::vector<std::string> events = TakeEvents();
    // Layout gives 2 Prelayout, 3 Layout and 3 PostLayout events, since late joins in the middle
    // stage. Graphics give 2 events in each of 2 stages. Together that is 8 + 4 = 12, and the
    // indexing below needs that length.
    ASSERT_EQ(12u, events.size());
    const std::vector<std::string> layout(events.begin(), events.begin() + 8);
    // Equal depths have no defined order: a and b in either order, late after both in its first stage.
    EXPECT_EQ(2, std::count(layout.begin(), layout.begin() + 2, "a:Prelayout") +
                     std::count(layout.begin(), layout.begin() + 2, "b:Prelayout"));
    // Entries 0 and 1 are Prelayout and entries 2 to 4 are Layout, so index 4 is the last of that
    // stage: the appended element is visited after a and b.
    EXPECT_EQ("late:Layout", layout[4]);
    // The refused removal from the layout queue still took b out of the graphic queue (swapping plain7 in).
    EXPECT_EQ((std::vector<std::string>{"late:PostLayout", "plain7:PreRender", "thrower:PreRender",
                                        "plain7:LatePreRender", "thrower:LatePreRender"}),
              std::vector<std::string>(events.end() - 5, events.end()));
    // The message holds the script text of the object, its name followed by its class.
    EXPECT_TRUE(console.HasError("Trying to remove b (Game.UICoreElement) from rebuild list while we are already "
                                 "inside a rebuild loop. This is not supported."));
    EXPECT_TRUE(console.HasError("Trying to add late (Game.UICoreElement) for graphic rebuild while we are already "
                                 "inside a graphic rebuild loop. This is not supported."));
    int thrown = 0;
    for (const LogCapture::Line& line : console.Lines())
        thrown += line.text.find("rebuild failed") != std::string::npos ? 1 : 0;
    // One failure for each graphic stage. The exception is logged and not passed on, so the second
    // stage still runs for every remaining element, including the one that failed.
    EXPECT_EQ(2, thrown);
}

TEST_F(UICoreTest, RegistryDropsDestroyedElementsBeforeTheStages)
{
    UICoreElement* kept = Element("kept");
    UICoreElement* gone = Element("gone");
    // The element to be destroyed is registered first, so dropping it must not make the walk miss
    // the one behind it.
    KUI::CanvasUpdateRegistry::RegisterCanvasElementForGraphicRebuild(gone);
    KUI::CanvasUpdateRegistry::RegisterCanvasElementForGraphicRebuild(kept);
    KE::Object::DestroyImmediate(gone->gameObject().Get());
    KE::Canvas::ForceUpdateCanvases();
    EXPECT_EQ((std::vector<std::string>{"kept:PreRender", "kept:LatePreRender"}), TakeEvents());
    // A script object without an engine object counts as valid merely by not being null; an engine
    // object must also still be alive, as the two lines below show.
    EXPECT_TRUE(KUI::CanvasUpdateRegistry::ObjectValidForUpdate(Plain(1)));
    EXPECT_FALSE(KUI::CanvasUpdateRegistry::ObjectValidForUpdate(nullptr));
    EXPECT_FALSE(KUI::CanvasUpdateRegistry::ObjectValidForUpdate(gone));
    EXPECT_EQ(0, KUI::CanvasUpdateRegistry::ParentCount(nullptr));
}

TEST_F(UICoreTest, EventSystemCurrentFollowsTheFirstEnabled)
{
    KE::Ref<KE::GameObject> first = KE::GameObject::New("first");
    ES::EventSystem* one = AddTo<ES::EventSystem>(first);
    // Adding the component to an active game object enables it, and the first event system enabled
    // becomes the current one.
    EXPECT_EQ(one, ES::EventSystem::current().Get());
    EXPECT_TRUE(one->sendNavigationEvents());
    EXPECT_EQ(5, one->pixelDragThreshold());
    KE::Ref<KE::GameObject> second = KE::GameObject::New("second");
    ES::EventSystem* two = AddTo<ES::EventSystem>(second);
    // A second event system does not take over while the first is current, even though it is
    // enabled.
    EXPECT_EQ(one, ES::EventSystem::current().Get());
    one->set_enabled(false);
    // Disabling the current one leaves the place empty. The other system is enabled but is not
    // promoted.
    EXPECT_TRUE(ES::EventSystem::current().IsNull());
    // The place is claimed only at the moment of enabling, so the second system has to be switched
    // off and on again.
    two->set_enabled(false);
    two->set_enabled(true);
    EXPECT_EQ(two, ES::EventSystem::current().Get());
    // With no current input module there is nothing to ask about the pointer, so the answer is
    // false.
    EXPECT_FALSE(two->IsPointerOverGameObject());
    EXPECT_EQ("<b>Selected:</b>\n<b>Last Selected:</b>\n\n\nNo module\n", brannoc::ToUTF8(two->ToString()));
    // The current event system is shared state; disabling it gives the place up before the test
    // ends.
    two->set_enabled(false);
}

TEST_F(UICoreTest, EventSystemChoosesTheModuleAndProcessesAfterTheChange)
{
    KE::Ref<KE::GameObject> holder = KE::GameObject::New("system");
    ES::EventSystem* system = AddTo<ES::EventSystem>(holder);
    UICoreModule* a = AddTo<UICoreModule>(holder);
    UICoreModule* b = AddTo<UICoreModule>(holder);
    a->label = 1;
    b->label = 2;
    // Both supported and neither asking for activation: the choice then falls to the order in the
    // list, where a comes first.
    for (UICoreModule* module : {a, b})
    {
        module->supported = true;
        module->activate = false;
    }
    // Collects the input modules on the game object into the system's list, which the next check
    // reads.
    system->UpdateModules();
    ASSERT_EQ(2, system->m_SystemInputModules->Count());
    // None activating: the first supported one, no processing on the frame of the change.
    system->Update();
    EXPECT_EQ((std::vector<std::string>{"module1:Activate"}), TakeEvents());
    // With the choice unchanged, each further update calls Process exactly once on the current
    // module.
    system->Update();
    system->Update();
    EXPECT_EQ((std::vector<std::string>{"module1:Process", "module1:Process"}), TakeEvents());
    // A module that asks for activation wins over the current one, which is merely supported.
    b->activate = true;
    system->Update();
    // The old module is deactivated before the new one is activated, and neither is processed on
    // the frame of the change.
    EXPECT_EQ((std::vector<std::string>{"module1:Deactivate", "module2:Activate"}), TakeEvents());
    system->Update();
    EXPECT_EQ((std::vector<std::string>{"module2:Process"}), TakeEvents());
    EXPECT_EQ("<b>Selected:</b>\n<b>Last Selected:</b>\n\n\ntest module\n", brannoc::ToUTF8(system->ToString()));
    // A disabled module leaves the list, and so does a destroyed one.
    b->set_enabled(false);
    // The list is already shorter here without a call to UpdateModules from the test, so disabling
    // a module refreshes it.
    EXPECT_EQ(1, system->m_SystemInputModules->Count());
    KE::Object::DestroyImmediate(a);
    system->UpdateModules();
    EXPECT_EQ(0, system->m_SystemInputModules->Count());
    system->set_enabled(false);
    // Drops whatever disabling the system and its modules has logged.
    TakeEvents();
}

TEST_F(UICoreTest, SelectionSendsDeselectThenSelectAndRefusesNestedChanges)
{
    KE::Ref<KE::GameObject> holder = KE::GameObject::New("system");
    ES::EventSystem* system = AddTo<ES::EventSystem>(holder);
    KE::Ref<KE::GameObject> x = KE::GameObject::New("x");
    KE::Ref<KE::GameObject> y = KE::GameObject::New("y");
    AddTo<UICoreSelectProbe>(x);
    AddTo<UICoreSelectProbe>(y);
    // Nothing was selected before, so only OnSelect is expected, with no OnDeselect.
    system->SetSelectedGameObject(x.Get());
    EXPECT_EQ((std::vector<std::string>{"x:OnSelect"}), TakeEvents());
    // Selecting the object that is already selected sends no events.
    system->SetSelectedGameObject(x.Get());
    EXPECT_TRUE(TakeEvents().empty());

    LogCapture console;
    // Tries to select x from inside the OnSelect of y. The nested call is refused before it sends
    // anything, so the hook does not call itself again.
    gUICoreOnSelect = [&](BrannocObject*) { system->SetSelectedGameObject(x.Get()); };
    system->SetSelectedGameObject(y.Get());
    // The old object hears of the change before the new one, and the refused call adds no third
    // event.
    EXPECT_EQ((std::vector<std::string>{"x:OnDeselect", "y:OnSelect"}), TakeEvents());
    EXPECT_TRUE(console.HasError("Attempting to select x (KorvaEngine.GameObject)while already selecting an object."));
    // The outer selection stands: y stays selected in spite of the nested request.
    EXPECT_EQ(y.Get(), system->currentSelectedGameObject().Get());
    EXPECT_EQ(x.Get(), system->lastSelectedGameObject().Get());
    // The guard against nested changes is lowered once the outer call is done; otherwise every
    // later selection would be refused.
    EXPECT_FALSE(system->alreadySelecting());
    system->set_enabled(false);
}

TEST_F(UICoreTest, RaycastAllAppendsEveryActiveRaycasterAndSorts)
{
    KE::Ref<KE::GameObject> holder = KE::GameObject::New("system");
    ES::EventSystem* system = AddTo<ES::EventSystem>(holder);
    KE::Ref<KE::GameObject> first = KE::GameObject::New("first");
    KE::Ref<KE::GameObject> second = KE::GameObject::New("second");
    UICoreRaycaster* low = AddTo<UICoreRaycaster>(first);
    UICoreRaycaster* high = AddTo<UICoreRaycaster>(second);
    low->sortOrder = 0;
    high->sortOrder = 1;
    // Re-enabling keeps one entry.
    low->set_enabled(false);
    // Enabling registers the raycaster anew at the end of the list, so the order is now high, then
    // low. The indices expected below depend on this.
    low->set_enabled(true);
    EXPECT_EQ(2, ES::RaycasterManager::GetRaycasters()->Count());
    // The hit values that the sort compares, apart from the index, which is filled in when the hit
    // is appended.
    struct Hit
    {
        float distance;
        int32_t depth;
        int32_t sortingLayer;
        int32_t sortingOrder;
    };
    // The hits of low are made so that each sort key decides at least once: two differ only by
    // index, and the last three lead by depth, sorting order and sorting layer in turn despite
    // their distance of 9.
    gUICoreRaycast = [&](UICoreRaycaster* raycaster, KE::ScriptList* results) {
        const std::vector<Hit> hits = raycaster == low
                                          ? std::vector<Hit>{{5, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {9, 2, 0, 0},
                                                             {9, 0, 0, 3}, {9, 0, 1, 0}}
                                          : std::vector<Hit>{{20, 0, 0, 0}};
        for (const Hit& hit : hits)
        {
            // Value-initialised, so fields that are not set below are equal in all results and
            // cannot affect the sort.
            ES::RaycastResult result{};
            result.m_GameObject = raycaster->gameObject().Get();
            result.module = raycaster;
            result.distance = hit.distance;
            // The list length before the append, so it runs on across raycasters: the hit of high
            // gets 0 and those of low get 1 to 6.
            result.index = float(results->Count());
            result.depth = hit.depth;
            result.sortingLayer = hit.sortingLayer;
            result.sortingOrder = hit.sortingOrder;
            results->AddValue(result);
        }
    };
    KE::ScriptList* results = KE::ScriptList::New(ES::RaycastResult::s_Class);
    ES::PointerEventData* pointer = ES::PointerEventData::New(system);
    // Traced for low: hit 6 leads by layer 1, 5 by order 3, 4 by depth 2. Then 2 and 3 at distance
    // 1 are split by index, and 1 at distance 5 is last. Greater values win for layer, order and
    // depth, smaller ones for distance and index.
    system->RaycastAll(pointer, results);
    // The raycaster of the greater sort-order priority first; then layer, order, depth, distance, index.
    std::vector<std::string> order;
    for (int32_t i = 0; i < results->Count(); ++i)
    {
        const ES::RaycastResult& result = results->ValueAt<ES::RaycastResult>(i);
        order.push_back(UICoreName(result.module) + ":" + std::to_string(int(result.index)));
    }
    // Re-enabling moved the first raycaster behind the second in the registry: the second's hit is index 0.
    EXPECT_EQ((std::vector<std::string>{"second:0", "first:6", "first:5", "first:4", "first:2", "first:3", "first:1"}),
              order);
    // With cameras on both, the greater camera depth goes first whatever the priorities.
    low->camera = AddTo<KE::Camera>(first);
    high->camera = AddTo<KE::Camera>(second);
    // The depth is set on the native camera, which is found through the instance ID of the script
    // object.
    static_cast<Camera*>(Object::IDToPointer(low->camera->GetInstanceID()))->SetDepth(1.0f);
    system->RaycastAll(pointer, results);
    // Still 7 hits, not 14: RaycastAll empties the list before it collects.
    ASSERT_EQ(7, results->Count());
    EXPECT_EQ(low, results->ValueAt<ES::RaycastResult>(0).module);
    // The six hits of low fill positions 0 to 5, which leaves the single hit of high at 6 in spite
    // of its greater priority.
    EXPECT_EQ(high, results->ValueAt<ES::RaycastResult>(6).module);
    // Equal depths fall through to the priorities again.
    static_cast<Camera*>(Object::IDToPointer(low->camera->GetInstanceID()))->SetDepth(0.0f);
    // Both cameras now have the same depth, so the sort-order priority decides and high is first
    // again.
    system->RaycastAll(pointer, results);
    EXPECT_EQ(high, results->ValueAt<ES::RaycastResult>(0).module);

    // A disabled raycaster leaves the registry; an inactive one is skipped.
    high->set_enabled(false);
    EXPECT_EQ(1, ES::RaycasterManager::GetRaycasters()->Count());
    first->SetActive(false);
    system->RaycastAll(pointer, results);
    // The old results are gone even though no raycaster added any, so a caller never sees hits
    // from the previous call.
    EXPECT_EQ(0, results->Count());
    system->set_enabled(false);
}

// IsActive needs both the component enabled and its game object active. The steps go through all
// four combinations, and only both together give true.
TEST_F(UICoreTest, UIBehaviourActivityAndParentMessages)
{
    KE::Ref<KE::GameObject> parent = KE::GameObject::New("parent");
    KE::Ref<KE::GameObject> holder = KE::GameObject::New("hooks");
    UICoreHooks* hooks = AddTo<UICoreHooks>(holder);
    EXPECT_TRUE(hooks->IsActive());
    hooks->set_enabled(false);
    EXPECT_FALSE(hooks->IsActive());
    holder->SetActive(false);
    EXPECT_FALSE(hooks->IsActive());
    hooks->set_enabled(true);
    // The component is enabled again but its game object is still inactive, so enabling alone is
    // not enough.
    EXPECT_FALSE(hooks->IsActive());
    holder->SetActive(true);
    EXPECT_TRUE(hooks->IsActive());
    // Clears the log so that only the messages caused by the new parent are compared.
    TakeEvents();
    holder->transform()->SetParent(parent->transform());
    // Changing the parent of the transform sends the message to the behaviour exactly once.
    EXPECT_EQ((std::vector<std::string>{"hooks:OnTransformParentChanged"}), TakeEvents());
    EXPECT_FALSE(hooks->IsDestroyed());
    KE::Object::DestroyImmediate(hooks);
    // Only the component was destroyed. Its script object can still be called, and IsDestroyed has
    // to work in just that state.
    EXPECT_TRUE(hooks->IsDestroyed());
}
}
