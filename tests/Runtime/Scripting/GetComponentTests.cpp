/*
 * Tests the component queries that scripts make on a game object: by script class or engine class,
 * down or up the hierarchy, for one component or all, into a new array or an existing list. Each
 * test builds objects in its own scene, fills a ScriptingGetComponentsArgs and compares the engine
 * objects behind the returned wrappers with the components it added. The order of the results is
 * part of each array comparison. The last tests cover the separate fast path, which takes just an
 * object and a type, and the exception for a null type.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/GetComponent.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "ScriptingClassesTestSupport.h"

namespace
{
typedef std::vector<Object*> Objects;

class ComponentQueryTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeScriptingClassesTests(); }

    static ScriptingObject* TypeOf(ScriptingClass* klass) { return scripting_class_get_object(klass); }
    static ScriptingObject* TypeOf(const char* fixtureClass) { return TypeOf(FixtureClass(fixtureClass)); }

    // Fields not set here keep the defaults of the struct, so a test switches on just the options
    // it is about.
    static ScriptingGetComponentsArgs Args(Korva::GameObject* gameObject, ScriptingObject* type)
    {
        ScriptingGetComponentsArgs args;
        args.gameObject = gameObject;
        args.systemTypeInstance = type;
        return args;
    }

    // The engine objects behind the wrappers of a result array.
    static Objects Natives(ScriptingObject* result)
    {
        // Gets one entry per array element, null elements included. The result list test relies on
        // this to see the unused slots of an array.
        Objects objects;
        ScriptingArray* array = ToScriptingArray(result);
        for (size_t i = 0; i < GetScriptingArraySize(array); ++i)
            objects.push_back(static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(
                Scripting::GetScriptingArrayObjectElementNoRefImpl(array, i))));
        return objects;
    }
    static Object* Native(ScriptingObject* wrapper)
    {
        return static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(wrapper));
    }
    static ScriptingClass* ElementClass(ScriptingObject* array)
    {
        // Reads the declared element type of the array, which can be a base class of the objects
        // in it.
        return reinterpret_cast<ScriptingClass*>(
            brannoc_class_get_element_class(brannoc_object_get_class(reinterpret_cast<BrannocObject*>(array))));
    }

    // A member and not a static: gtest makes a new fixture object for each test, so no game
    // objects carry over.
    Scene m_Scene;
};

TEST_F(ComponentQueryTest, AScriptClassMatchesItsComponentsAndDerivedOnesInComponentOrder)
{
    Korva::GameObject* gameObject = m_Scene.Add("Holder");
    DizeVevozidez* first = m_Scene.AddScript(gameObject, "Game.FilterBase");
    m_Scene.AddScript(gameObject, "Game.Receiver");
    DizeVevozidez* derived = m_Scene.AddScript(gameObject, "Game.FilterDerived");
    DizeVevozidez* second = m_Scene.AddScript(gameObject, "Game.FilterBase");

    ScriptingGetComponentsArgs args = Args(gameObject, TypeOf("Game.FilterBase"));
    ScriptingObject* all = ScriptingGetComponentsOfTypeFromGameObject(args);
    // The Receiver between them is left out, and the derived script stays in second place: exact
    // matches are not put ahead of derived ones.
    EXPECT_EQ(Natives(all), (Objects{first, derived, second}));
    // Without the option set below, the array is typed as Component whatever class was searched
    // for.
    EXPECT_EQ(ElementClass(all), GetCommonScriptingClasses().component);

    args.useSearchTypeAsArrayReturnType = true;
    EXPECT_EQ(ElementClass(ScriptingGetComponentsOfTypeFromGameObject(args)), FixtureClass("Game.FilterBase"));

    args.onlyFirst = true;
    // In this mode the result is the wrapper itself and not an array of one, even with the array
    // type option still on.
    EXPECT_EQ(Native(ScriptingGetComponentsOfTypeFromGameObject(args)), first);
    args.systemTypeInstance = TypeOf("Game.FilterDerived");
    // A search for the derived class passes over the first component, which is of the base class:
    // a match runs from derived to base and not the other way.
    EXPECT_EQ(Native(ScriptingGetComponentsOfTypeFromGameObject(args)), derived);

    // A script class with no component here.
    args.systemTypeInstance = TypeOf("Game.Camera");
    EXPECT_EQ(ScriptingGetComponentsOfTypeFromGameObject(args), nullptr);
    args.onlyFirst = false;
    // No match gives null when one component is asked for, but an empty array when all are.
    EXPECT_EQ(Natives(ScriptingGetComponentsOfTypeFromGameObject(args)), Objects{});
}

TEST_F(ComponentQueryTest, AnEngineClassMatchesDerivedClasses)
{
    Korva::GameObject* gameObject = m_Scene.Add("Holder");
    DizeVevozidez* script = m_Scene.AddScript(gameObject, "Game.FilterBase");
    DizeVevozidez* receiver = m_Scene.AddScript(gameObject, "Game.Receiver");
    Transform* transform = gameObject->QueryComponentTransform();

    // An engine type is resolved to a class ID and compared by engine class, while a type defined
    // in script is compared by its script class. The queries below depend on this choice.
    const CompareParameters behaviour = DetermineSearchMethod(TypeOf(EngineClass("Behaviour")));
    EXPECT_EQ(behaviour.searchMethod, kSearchByEngineClass);
    EXPECT_EQ(behaviour.classID, ClassID(Behaviour));
    EXPECT_EQ(DetermineSearchMethod(TypeOf("Game.FilterBase")).searchMethod, kSearchByScriptClass);

    EXPECT_EQ(Natives(ScriptingGetComponentsOfTypeFromGameObject(Args(gameObject, TypeOf(EngineClass("Behaviour"))))),
              (Objects{script, receiver}));
    // Component also takes in the transform, which comes first because the game object had it
    // before the scripts were added.
    EXPECT_EQ(Natives(ScriptingGetComponentsOfTypeFromGameObject(Args(gameObject, TypeOf(EngineClass("Component"))))),
              (Objects{transform, script, receiver}));
    // Both scripts match though their script classes differ, since a search by engine class does
    // not look at the script class.
    EXPECT_EQ(
        Natives(ScriptingGetComponentsOfTypeFromGameObject(Args(gameObject, TypeOf(EngineClass("DizeVevozidez"))))),
        (Objects{script, receiver}));
}

TEST_F(ComponentQueryTest, ADownwardWalkSkipsTheMatchesOfAnInactiveSubtree)
{
    Korva::GameObject* root = m_Scene.Add("Root");
    Korva::GameObject* inactive = m_Scene.Add("Inactive", root);
    Korva::GameObject* below = m_Scene.Add("Below", inactive);
    Korva::GameObject* active = m_Scene.Add("Active", root);
    inactive->SetSelfActive(false);
    Objects all;
    // Fills the list in the order root, inactive, below, active, so the indexes 0 to 3 used below
    // follow a depth-first walk.
    for (Korva::GameObject* gameObject : {root, inactive, below, active})
        all.push_back(m_Scene.AddScript(gameObject, "Game.FilterBase"));
    // The object's own flag is still on, so it is the inactive parent that keeps it out of the
    // first result.
    ASSERT_TRUE(below->IsSelfActive());

    ScriptingGetComponentsArgs args = Args(root, TypeOf("Game.FilterBase"));
    args.recursive = true;
    // Indexes 1 and 2 are missing: the walk drops the inactive object and the one under it, then
    // goes on to the sibling.
    EXPECT_EQ(Natives(ScriptingGetComponentsOfTypeFromGameObject(args)), (Objects{all[0], all[3]}));
    args.includeInactive = true;
    // Also fixes the order: Below comes before Active, so a subtree is finished before the next
    // sibling. A walk level by level would swap these two.
    EXPECT_EQ(Natives(ScriptingGetComponentsOfTypeFromGameObject(args)), all);
    // Not recursive: the game object only.
    args.recursive = false;
    EXPECT_EQ(Natives(ScriptingGetComponentsOfTypeFromGameObject(args)), (Objects{all[0]}));
    // Only first from an inactive game object finds nothing unless inactive ones count.
    args = Args(inactive, TypeOf("Game.FilterBase"));
    // The new Args above dropped includeInactive, so the first query here runs without it.
    args.recursive = true;
    args.onlyFirst = true;
    EXPECT_EQ(ScriptingGetComponentsOfTypeFromGameObject(args), nullptr);
    args.includeInactive = true;
    // The start object is searched before its children, so its own script wins over the one on
    // Below.
    EXPECT_EQ(Native(ScriptingGetComponentsOfTypeFromGameObject(args)), all[1]);
}

TEST_F(ComponentQueryTest, AnUpwardWalkGoesFromTheChildToTheRoot)
{
    Korva::GameObject* root = m_Scene.Add("Root");
    Korva::GameObject* parent = m_Scene.Add("Parent", root);
    Korva::GameObject* child = m_Scene.Add("Child", parent);
    DizeVevozidez* atRoot = m_Scene.AddScript(root, "Game.FilterBase");
    DizeVevozidez* atParent = m_Scene.AddScript(parent, "Game.FilterDerived");
    DizeVevozidez* atChild = m_Scene.AddScript(child, "Game.FilterBase");

    ScriptingGetComponentsArgs args = Args(child, TypeOf("Game.FilterBase"));
    args.recursive = true;
    args.direction = 1;
    // The start object is part of the upward walk and comes first, followed by each parent in
    // turn.
    EXPECT_EQ(Natives(ScriptingGetComponentsOfTypeFromGameObject(args)), (Objects{atChild, atParent, atRoot}));
    args.systemTypeInstance = TypeOf("Game.FilterDerived");
    args.onlyFirst = true;
    // The script on the child is of the base class and does not match, so the search goes on to
    // the parent instead of giving up at the first object.
    EXPECT_EQ(Native(ScriptingGetComponentsOfTypeFromGameObject(args)), atParent);
}

TEST_F(ComponentQueryTest, AResultListIsFilledInPlaceOrGetsANewArray)
{
    struct Case
    {
        int matches;
        bool keepsArray;
    };
    // The list starts with room for 8. Three matches leave slots over, 8 fill it exactly and must
    // still fit, and 12 are too many, so a new array of exactly 12 takes its place.
    for (const Case& c : {Case{3, true}, Case{8, true}, Case{12, false}})
    {
        SCOPED_TRACE(c.matches);
        Korva::GameObject* gameObject = m_Scene.Add("Holder");
        Objects scripts;
        for (int i = 0; i < c.matches; ++i)
            scripts.push_back(m_Scene.AddScript(gameObject, "Game.FilterBase"));

        ScriptingClass* component = GetCommonScriptingClasses().component;
        BrannocClass* listClass = brannoc::GenericListClass(reinterpret_cast<BrannocClass*>(component));
        BrannocObject* list = brannoc::NewObject(listClass);
        // Gives the address of a list field from its offset within the object. The values are
        // copied with memcpy, as there is no native struct for the list here.
        auto field = [&](const char* name) {
            return reinterpret_cast<char*>(list) +
                   brannoc_field_get_offset(brannoc_class_get_field_from_name(listClass, name));
        };
        // An array of 8 full of the transform's wrapper.
        ScriptingArray* array = scripting_array_new(component, sizeof(void*), 8);
        // The transform is not a match for the query, so a slot that the fill neither wrote nor
        // cleared shows up in the last comparison.
        ScriptingObject* filler = Scripting::ScriptingWrapperFor(gameObject->QueryComponentTransform());
        for (size_t i = 0; i < 8; ++i)
            Scripting::SetScriptingArrayObjectElementImpl(array, i, filler);
        std::memcpy(field("_items"), &array, sizeof(array));
        // The list begins full, and its version of 5 is a known start from which the change is
        // counted.
        int32_t size = 8, version = 5;
        std::memcpy(field("_size"), &size, sizeof(size));
        std::memcpy(field("_version"), &version, sizeof(version));

        ScriptingGetComponentsArgs args = Args(gameObject, TypeOf("Game.FilterBase"));
        args.resultList = static_cast<ScriptingObject*>(list);
        // With a result list the matches go into the list, and the return value is null even
        // though there are some.
        EXPECT_EQ(ScriptingGetComponentsOfTypeFromGameObject(args), nullptr);

        ScriptingArray* items;
        std::memcpy(&items, field("_items"), sizeof(items));
        std::memcpy(&size, field("_size"), sizeof(size));
        std::memcpy(&version, field("_version"), sizeof(version));
        EXPECT_EQ(items == array, c.keepsArray);
        EXPECT_EQ(GetScriptingArraySize(items), c.keepsArray ? 8u : (size_t)c.matches);
        EXPECT_EQ(size, c.matches);
        // Raised by one for the whole fill, not once per element. Enumerators of a list compare
        // this number to notice that it changed under them.
        EXPECT_EQ(version, 6);
        Objects stored = Natives(ToScriptingObject(items));
        Objects expected = scripts;
        // With 3 matches the kept array has 8 slots, so 5 nulls are expected after the scripts,
        // and old entries there would fail. For 8 and 12 the sizes already agree and nothing is
        // added.
        expected.resize(stored.size(), nullptr);
        EXPECT_EQ(stored, expected);
    }
}

TEST_F(ComponentQueryTest, TheFastPathIgnoresActivity)
{
    Korva::GameObject* gameObject = m_Scene.Add("Holder");
    DizeVevozidez* script = m_Scene.AddScript(gameObject, "Game.FilterDerived");
    // With the object inactive, a recursive query without includeInactive would find nothing, as
    // shown in the downward walk test. The fast path still has to return its components.
    gameObject->SetSelfActive(false);

    EXPECT_EQ(Native(ScriptingGetComponentsOfTypeFromGameObjectFastPath(gameObject, TypeOf(EngineClass("Transform")))),
              gameObject->QueryComponentTransform());
    EXPECT_EQ(Native(ScriptingGetComponentsOfTypeFromGameObjectFastPath(gameObject, TypeOf(EngineClass("Behaviour")))),
              script);
    // The component is of the derived class, so the fast path must accept derived classes just
    // like the full query.
    EXPECT_EQ(Native(ScriptingGetComponentsOfTypeFromGameObjectFastPath(gameObject, TypeOf("Game.FilterBase"))),
              script);
    EXPECT_EQ(ScriptingGetComponentsOfTypeFromGameObjectFastPath(gameObject, TypeOf("Game.Receiver")), nullptr);
    EXPECT_EQ(ScriptingGetComponentsOfTypeFromGameObjectFastPath(gameObject, TypeOf("KorvaEngine.Audio.AudioSource")),
              nullptr);
}

TEST_F(ComponentQueryTest, ANullTypeRaisesAnArgumentException)
{
    Korva::GameObject* gameObject = m_Scene.Add("Holder");
    for (bool fastPath : {false, true})
    {
        SCOPED_TRACE(fastPath);
        // Stays empty if nothing is thrown, so a call that returns normally fails the comparison
        // below. It is declared inside the loop so that the second pass cannot succeed on the text
        // of the first.
        std::string raised;
        try
        {
            if (fastPath)
                ScriptingGetComponentsOfTypeFromGameObjectFastPath(gameObject, nullptr);
            else
                ScriptingGetComponentsOfTypeFromGameObject(Args(gameObject, nullptr));
        }
        catch (const brannoc::ScriptException& exception)
        {
            BrannocException* thrown = exception.GetException();
            // Joins the class name and the message, so that one comparison checks both the kind of
            // exception and its text.
            raised = std::string(brannoc_class_get_name(brannoc_object_get_class(thrown))) + ": " +
                     brannoc::ToUTF8(brannoc::ExceptionMessage(thrown));
        }
        EXPECT_EQ(raised, "ArgumentException: Type cannot be null.");
    }
}
}
