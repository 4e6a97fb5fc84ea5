/*
 * Tests adding components to game objects by class name, class ID and script type, including the
 * components that are pulled in, the conflicts that are refused and the texts that are reported. A
 * typical test makes an object, adds components, and compares the ordered component names and the
 * exact error string or log entry. The fixture resets the shared event list and test scripts and
 * destroys the recorded objects afterwards. Script classes need a script asset before they can be
 * added by name, so those tests set up the assets first.
 */
#include <gtest/gtest.h>

#include "ComponentTestSupport.h"
#include "Runtime/BaseClasses/ComponentRequirement.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "TestScriptRuntime.h"

namespace
{
class ComponentRequirementTest : public testing::Test
{
protected:
    // The event list and the test scripts are shared by all tests, so both are emptied before a
    // test begins; otherwise a test could read what an earlier one left.
    void SetUp() override
    {
        InitializeComponentTestClasses();
        ComponentEvents().clear();
        ClearTestScripts();
    }
    // Runs even when a fatal assertion has ended the test early. The game objects go first, while
    // the scripts their components may use are still present, and the scripts are cleared after
    // them.
    void TearDown() override
    {
        for (int instanceID : m_Created)
            DestroyForCleanup(instanceID);
        ClearTestScripts();
    }
    // The ID is recorded before the test gets the pointer, so the object is cleaned up wherever
    // the test stops. The caller must not destroy it on account of owning the pointer. Objects
    // made in other ways have to be added to m_Created by the test itself.
    Korva::GameObject* Make(const char* name)
    {
        Korva::GameObject* gameObject = NewActiveGameObject(name);
        m_Created.push_back(gameObject->GetInstanceID());
        return gameObject;
    }
    std::vector<int> m_Created; // instance IDs: a test may already have destroyed the object
};

// Comparing two of these checks order and repeats as well, so a component created too early or
// twice makes a test fail.
typedef std::vector<std::string> Names;

TEST_F(ComponentRequirementTest, RequirementsAreCollectedDepthFirstAndPresentOnesSkipped)
{
    // When the last expected name equals add, the call must succeed. Any other last name means
    // that the component itself is not added, as in the GUILayer row, which ends in Camera.
    struct Case
    {
        const char* add;
        Names existing;
        Names expected;
    };
    const Case cases[] = {
        {"TextMesh", {}, {"Transform", "MeshRenderer", "TextMesh"}},
        {"HingeJoint", {}, {"Transform", "Rigidbody", "HingeJoint"}},
        {"HingeJoint", {"Transform", "Rigidbody"}, {"Transform", "Rigidbody", "HingeJoint"}},
        // A derived renderer satisfies nothing here: TextMesh needs MeshRenderer exactly or derived.
        {"TextMesh", {"Transform", "MeshRenderer"}, {"Transform", "MeshRenderer", "TextMesh"}},
        {"GUILayer", {"Transform", "Camera"}, {"Transform", "Camera"}},
    };
    for (const Case& c : cases)
    {
        Korva::GameObject* gameObject = Make("Subject");
        // The names are added in order, so a row that lists Transform puts it before the
        // components that would otherwise bring it in.
        for (const std::string& name : c.existing)
            ASSERT_NE(AddComponent(*gameObject, name.c_str(), nullptr), nullptr) << name;
        KorvaStr error;
        Korva::Component* added = AddComponent(*gameObject, c.add, &error);
        EXPECT_EQ(ComponentNames(*gameObject), c.expected) << c.add << ": " << error;
        // This compares text, not pointers, because back() is a std::string.
        if (c.expected.back() == c.add)
        {
            ASSERT_NE(added, nullptr) << c.add;
            EXPECT_STREQ(added->GetClassName(), c.add);
            // A successful add leaves the error string empty.
            EXPECT_EQ(error, "");
        }
    }
}

TEST_F(ComponentRequirementTest, CreateGameObjectAwakesEachComponentWithTheCreationMode)
{
    // The component names form a list that ends at nullptr, so the terminator must stay last.
    // Transform isn't named here but arrives as a requirement.
    Korva::GameObject& gameObject = CreateGameObject("X", "TextMesh", nullptr);
    m_Created.push_back(gameObject.GetInstanceID());
    EXPECT_TRUE(gameObject.IsActive());
    EXPECT_STREQ(gameObject.GetName(), "X");
    ASSERT_EQ(ComponentNames(gameObject), (Names{"Transform", "MeshRenderer", "TextMesh"}));
    // Starts at 1 to pass over the Transform at index 0, and covers MeshRenderer and TextMesh.
    for (int i = 1; i < 3; ++i)
    {
        int id = gameObject.GetComponentPtrAtIndex(i)->GetInstanceID();
        // Stays -1 if no awake event is found, which fails the comparison below. With several
        // events for one component, the last one counts.
        int lastAwake = -1;
        for (const ComponentEvent& event : ComponentEvents())
            if (event.what == "awake" && event.instanceID == id)
                lastAwake = event.value;
        EXPECT_EQ(lastAwake, (int)kInstantiateOrCreateFromCodeAwakeFromLoad) << i;
    }
}

TEST_F(ComponentRequirementTest, RefusalsLeaveTheGameObjectUnchanged)
{
    struct Case
    {
        const char* add;
        Names existing;
        const char* message;
    };
    // MeshRenderer and SpriteRenderer appear in both orders, because the conflict has to be found
    // whichever of them came first. The AudioLowPassFilter row has two possible requirements, so
    // none is created automatically and the message names both.
    const Case cases[] = {
        {"Rigidbody2D", {"BoxCollider"},
         "Can't add component 'Rigidbody2D' to Subject because it conflicts with the existing 'BoxCollider' derived "
         "component!"},
        {"MeshRenderer", {"SpriteRenderer"},
         "Can't add component 'MeshRenderer' to Subject because it conflicts with the existing 'SpriteRenderer' "
         "derived component!"},
        {"SpriteRenderer", {"MeshRenderer"},
         "Can't add component 'SpriteRenderer' to Subject because it conflicts with the existing 'MeshRenderer' "
         "derived component!"},
        {"Rigidbody", {"Rigidbody"},
         "Can't add component 'Rigidbody' to Subject because such a component is already added to the game object!"},
        {"Collider", {},
         "Cannot add component of type 'Collider' because it is abstract. Add component of type that is derived from "
         "'Collider' instead."},
        {"AudioLowPassFilter", {},
         "Adding component failed. Add required component of type 'AudioListener' or 'AudioSource' to the game "
         "object 'Subject' first."},
        {"GameObject", {}, "Can't add component because 'GameObject' is not derived from Component."},
        {"NoSuchThing", {}, "Can't add component because class 'NoSuchThing' doesn't exist!"},
    };
    for (const Case& c : cases)
    {
        // Every row runs with and without an error string, each time on a new object, since
        // callers may pass null when they don't need the text. The eight rows give sixteen runs.
        for (bool withError : {true, false})
        {
            Korva::GameObject* gameObject = Make("Subject");
            for (const std::string& name : c.existing)
                ASSERT_NE(AddComponent(*gameObject, name.c_str(), nullptr), nullptr) << name;
            // Taken after the setup, so it includes components that came along as requirements:
            // adding BoxCollider alone gives Transform and BoxCollider.
            Names before = ComponentNames(*gameObject);
            // The old text must be replaced; if the message were appended, the comparison below
            // would fail.
            KorvaStr error = "old text";
            EXPECT_EQ(AddComponent(*gameObject, c.add, withError ? &error : nullptr), nullptr) << c.add;
            EXPECT_EQ(ComponentNames(*gameObject), before) << c.add;
            if (withError)
            {
                EXPECT_EQ(error, c.message);
            }
        }
    }
}

TEST_F(ComponentRequirementTest, BeingDestroyedAndGeneratedPrefabAreRefused)
{
    Korva::GameObject* gameObject = Make("Subject");
    KorvaStr error;
    // The object is only marked as being destroyed here and still exists, so the call below can be
    // made on it and TearDown still has to remove it.
    gameObject->WillDestroyGameObject();
    EXPECT_EQ(AddComponent(*gameObject, ClassID(Rigidbody), nullptr, &error), nullptr);
    EXPECT_EQ(error, "Can't add component to object that is being destroyed.");

    Korva::GameObject& prefab = CreateGameObjectWithHideFlags("Prefab", false, 8, nullptr);
    m_Created.push_back(prefab.GetInstanceID());
    // Made persistent only after its ID has been recorded; the flag is taken back at the end of
    // the test, before TearDown destroys the object.
    prefab.SetIsPersistent(true);
    EXPECT_EQ(AddComponent(prefab, ClassID(Rigidbody), nullptr, &error), nullptr);
    EXPECT_EQ(error, "Can't add component 'Rigidbody' to Prefab because the game object is a generated prefab and "
                     "can only be modified through an AssetPostprocessor.");
    prefab.SetIsPersistent(false);
}

TEST_F(ComponentRequirementTest, MultipleInclusionAndTheEnginePrefix)
{
    Korva::GameObject* gameObject = Make("Subject");
    EXPECT_NE(AddComponent(*gameObject, "BoxCollider", nullptr), nullptr);
    // A second BoxCollider is accepted, whereas a second Rigidbody is refused in the test of
    // refusals. The rule depends on the class.
    EXPECT_NE(AddComponent(*gameObject, "BoxCollider", nullptr), nullptr);
    // The engine prefix is dropped before the class is looked up, so this adds a plain Camera.
    Korva::Component* camera = AddComponent(*gameObject, "KorvaEngine.Camera", nullptr);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetClassID(), ClassID(Camera));
    EXPECT_EQ(ComponentNames(*gameObject), (Names{"Transform", "BoxCollider", "BoxCollider", "Camera"}));
    EXPECT_TRUE(DoesComponentAllowMultipleInclusion(191));
    EXPECT_EQ(FindRequiredComponentsForComponent(122).count(ClassID(Transform)), 1u);
    // A class can be listed as conflicting with itself, so a component can clash with another of
    // its own kind.
    EXPECT_EQ(FindConflictingComponents(ClassID(Effector2D)).count(ClassID(Effector2D)), 1u);
}

TEST_F(ComponentRequirementTest, CreationFailuresKeepWhatWasCreatedBefore)
{
    Korva::GameObject* gameObject = Make("Subject");
    KorvaStr error;
    // The requirements are created before GUILayer itself, and only then does its creation fail.
    // Transform and Camera stay on the object: a failure at this stage isn't rolled back, unlike
    // the refusals above, which are found before anything is created.
    EXPECT_EQ(AddComponent(*gameObject, ClassID(GUILayer), nullptr, &error), nullptr);
    EXPECT_EQ(ComponentNames(*gameObject), (Names{"Transform", "Camera"}));
    // Searches for the sentence instead of comparing the whole string, so other text may stand
    // around it.
    EXPECT_NE(error.find("Can't add component because the component 'GUILayer' can't be produced."),
              KorvaStr::npos);

    error.clear();
    // The unchecked call still refuses a second Transform, and with a text of its own.
    EXPECT_EQ(AddComponentUnchecked(*gameObject, ClassID(Transform), nullptr, &error), nullptr);
    EXPECT_EQ(error, "Can't add a Transform component because one is already added.");
}

TEST_F(ComponentRequirementTest, CreateGameObjectLogsAnUnknownNameAndGoesOn)
{
    LogRecorder log;
    // The unknown name in the middle is logged and skipped, and Camera after it is still added.
    // There is no error string here, so the log is the only place where the mistake shows.
    Korva::GameObject& gameObject = CreateGameObject("Y", "Rigidbody", "Nope", "Camera", nullptr);
    m_Created.push_back(gameObject.GetInstanceID());
    EXPECT_EQ(ComponentNames(gameObject), (Names{"Transform", "Rigidbody", "Camera"}));
    EXPECT_TRUE(log.Contains("Can't add component because class 'Nope' doesn't exist!", kError));
}

// The runtime's test script classes, with script assets for the game's classes.
struct ScriptClasses
{
    // These members are set before the constructor body runs, so base, player and helper are ready
    // when their assets are made. The engine classes get no asset.
    ScriptingClass* behaviour = GetTestScriptClasses().behaviour;
    ScriptingClass* engineRigidbody = GetTestScriptClasses().engineRigidbody;
    ScriptingClass* engineRigidbody2D = GetTestScriptClasses().engineRigidbody2D;
    ScriptingClass* engineCollider = GetTestScriptClasses().engineCollider;
    // The test runtime's Controller class, which is the name that the messages below use.
    ScriptingClass* base = GetTestScriptClasses().controller;
    ScriptingClass* player = GetTestScriptClasses().player;
    ScriptingClass* helper = GetTestScriptClasses().helper;

    // Creating this struct makes Controller, Player and Helper addable by name. The fixture clears
    // the assets again, so each test that needs them must create its own.
    ScriptClasses()
    {
        AddTestScript(base);
        AddTestScript(player);
        AddTestScript(helper);
    }
};

TEST_F(ComponentRequirementTest, TheEngineClassMapsToItsScriptClass)
{
    ASSERT_NE(GetScriptingManagerPtr(), nullptr);
    EXPECT_EQ(GetScriptingManagerPtr()->ClassIDToScriptingClass(ClassID(Rigidbody)),
              GetTestScriptClasses().engineRigidbody);
}

TEST_F(ComponentRequirementTest, ScriptTypeCodesGiveTheirTexts)
{
    // The type code picks the text. The editor flag doesn't override every code: -3 with the flag
    // set still gives the file name text, while -2 with it gives the editor folder text.
    struct Case
    {
        int type;
        bool editor;
        const char* message;
    };
    const Case cases[] = {
        {-1, false, "Script Broken has not finished compilation yet. Please wait until compilation of the script has "
                    "finished and try again."},
        {-3, true, "Can't add script behaviour Broken. The scripts file name does not match the name of the class "
                   "defined in the script!"},
        {-4, false, "Can't add script behaviour Broken. The script class can't be abstract!"},
        {-5, false, "Can't add script behaviour Broken. The script can't be an interface!"},
        {-6, false, "Can't add script behaviour Broken. Generic DizeVevozidezs are not supported!"},
        {-2, true, "Can't add script behaviour Broken because it is an editor script. To attach a script it needs to "
                  "be outside the 'Editor' folder."},
        {7, false, "Can't add script behaviour Broken. The script needs to derive from DizeVevozidez!"},
    };
    // Calls the text function directly, so no game object or script has to exist.
    for (const Case& c : cases)
        EXPECT_EQ(AddScriptTypeErrorText(c.type, c.editor, "Broken"), c.message) << c.type;
}

TEST_F(ComponentRequirementTest, ScriptsOfInvalidClassesAreNotAdded)
{
    struct Case
    {
        ScriptingClass* klass;
        bool editor;
        const char* add;
        const char* message;
    };
    // Gizmo appears twice with the same class. The editor flag alone decides whether the text
    // speaks of the editor folder or of the base class.
    const Case cases[] = {
        {GetTestScriptClasses().abstractBroken, false, "AbstractBroken",
         "Can't add script behaviour AbstractBroken. The script class can't be abstract!"},
        {GetTestScriptClasses().genericBroken, false, "GenericBroken",
         "Can't add script behaviour GenericBroken. Generic DizeVevozidezs are not supported!"},
        {GetTestScriptClasses().gizmo, false, "Gizmo",
         "Can't add script behaviour Gizmo. The script needs to derive from DizeVevozidez!"},
        {GetTestScriptClasses().gizmo, true, "Gizmo",
         "Can't add script behaviour Gizmo because it is an editor script. To attach a script it needs to be outside "
         "the 'Editor' folder."},
    };
    for (const Case& c : cases)
    {
        // Removes the previous row's script first, because both Gizmo rows use one name and must
        // not see each other's editor flag.
        ClearTestScripts();
        AddTestScript(c.klass, c.editor);
        Korva::GameObject* gameObject = Make("Subject");
        KorvaStr error;
        EXPECT_EQ(AddComponent(*gameObject, c.add, &error), nullptr);
        EXPECT_EQ(error, c.message);
        // Not even a Transform was created, so the script class is checked before any component is
        // made.
        EXPECT_EQ(gameObject->GetComponentCount(), 0);
    }
}

TEST_F(ComponentRequirementTest, ScriptRulesOnDisallowingParentsAndRequiredTypes)
{
    ScriptClasses classes;
    TestScriptAttributes& attributes = GetTestScriptAttributes();
    // The map leads from a class to the parent that may be present only once. With both entries
    // set to Controller, a Controller and a Player can't share an object, and neither can two
    // Controllers.
    attributes.disallowingParent[classes.base] = classes.base;
    attributes.disallowingParent[classes.player] = classes.base;

    Korva::GameObject* gameObject = Make("Subject");
    KorvaStr error;
    ASSERT_NE(AddComponent(*gameObject, "Controller", &error), nullptr);
    EXPECT_EQ(AddComponent(*gameObject, "Controller", &error), nullptr);
    EXPECT_EQ(error, "Can't add 'Controller' to Subject because a 'Controller' is already added to the game object!");

    // A new object, so that Player is the one already present. The added class now differs from
    // the existing one, and the message gains a second sentence that names the parent.
    Korva::GameObject* other = Make("Other");
    ASSERT_NE(AddComponent(*other, "Player", &error), nullptr);
    EXPECT_EQ(AddComponent(*other, "Controller", &error), nullptr);
    EXPECT_EQ(error, "Can't add 'Controller' to Other because a 'Player' is already added to the game object!\n"
                     "A GameObject can only contain one 'Controller' component");

    // Engine types by namespace in any case, other types as script components.
    attributes.requiredTypes[classes.helper] = {nullptr, classes.engineRigidbody, classes.base};
    Korva::GameObject* third = Make("Third");
    // The null entry is skipped and the others are added in list order before Helper itself.
    // Rigidbody brings in the Transform.
    Korva::Component* helper = AddComponent(*third, "Helper", &error);
    ASSERT_NE(helper, nullptr) << error;
    EXPECT_EQ(ComponentNames(*third), (Names{"Transform", "Rigidbody", "DizeVevozidez", "DizeVevozidez"}));
    // Script components all report the same class name, so the script class is what tells the
    // required Controller from the Helper.
    EXPECT_EQ(static_cast<DizeVevozidez*>(third->GetComponentPtrAtIndex(2))->GetClass(), classes.base);
    EXPECT_EQ(static_cast<DizeVevozidez*>(helper)->GetClass(), classes.helper);

    // These two types conflict with each other, not with anything on the object. The message
    // therefore lacks the word "existing", and nothing is created, not even the Rigidbody that
    // comes first in the list.
    attributes.requiredTypes[classes.helper] = {classes.engineRigidbody, classes.engineRigidbody2D};
    Korva::GameObject* fourth = Make("Fourth");
    EXPECT_EQ(AddComponent(*fourth, "Helper", &error), nullptr);
    EXPECT_EQ(error, "Can't add component 'Rigidbody2D' to Fourth because it conflicts with the 'Rigidbody' derived "
                     "component!");
    EXPECT_EQ(fourth->GetComponentCount(), 0);

    // The required type is abstract, so nothing can be created for it, and the text lists concrete
    // classes to choose from. The same object can be used again because the refusal above left it
    // empty.
    attributes.requiredTypes[classes.helper] = {classes.engineCollider};
    EXPECT_EQ(AddComponent(*fourth, "Helper", &error), nullptr);
    // Every concrete collider of the class list is offered.
    EXPECT_EQ(error, "Adding component failed. Add required component of type 'MeshCollider' or 'BoxCollider' or "
                     "'SphereCollider' or 'CapsuleCollider' or 'CharacterController' or 'WheelCollider' to the game "
                     "object 'Fourth' first.");
}
}

namespace
{
TEST_F(ComponentRequirementTest, ScriptEntryPoints)
{
    // A null name gives the default name, and the new object already has its Transform.
    Korva::GameObject* created = BrannocCreateGameObject(nullptr);
    m_Created.push_back(created->GetInstanceID());
    EXPECT_STREQ(created->GetName(), "New Game Object");
    EXPECT_EQ(ComponentNames(*created), (Names{"Transform"}));

    // Creates the script asset for Helper, which the last add in this test needs.
    ScriptClasses classes;
    ScriptingObject* rigidbodyType = scripting_class_get_object(classes.engineRigidbody);
    ScriptingObject* helperType = scripting_class_get_object(classes.helper);
    // Gizmo has a valid type object but was given no script asset, so its request reaches the
    // second warning below.
    ScriptingObject* unknownType = scripting_class_get_object(GetTestScriptClasses().gizmo);
    // An ordinary wrapper instance rather than a type object, used for the invalid type warning.
    ScriptingObject* notAType = NewTestWrapper();
    ASSERT_NE(rigidbodyType, nullptr);
    ASSERT_NE(helperType, nullptr);
    ASSERT_NE(unknownType, nullptr);

    // One recorder covers all the calls below. Each check looks for its own text, so earlier
    // messages don't disturb later ones.
    LogRecorder log;
    EXPECT_EQ(BrannocAddComponentWithType(*created, notAType), nullptr);
    EXPECT_TRUE(log.Contains("AddComponent asking for invalid type", kScriptingWarning));
    EXPECT_EQ(BrannocAddComponentWithType(*created, unknownType), nullptr);
    EXPECT_TRUE(log.Contains("AddComponent asking for \"Gizmo\" which is not a Korva engine type.", kScriptingWarning));

    ScriptingObject* wrapper = BrannocAddComponentWithType(*created, rigidbodyType);
    ASSERT_NE(wrapper, nullptr);
    // Index 1, because the Transform is at 0. The returned wrapper must point at the very
    // component that was added.
    EXPECT_EQ(Scripting::GetCachedPtrFromScriptingWrapper(wrapper), created->GetComponentPtrAtIndex(1));
    // A refused add returns null to the script, and the reason goes to the log as kLog, not as the
    // scripting warning used for bad types.
    EXPECT_EQ(BrannocAddComponentWithType(*created, rigidbodyType), nullptr);
    EXPECT_TRUE(log.Contains("Can't add component 'Rigidbody' to New Game Object because such a component is already "
                             "added to the game object!", kLog));
    // A script type takes the same entry point as an engine type and becomes a script component at
    // the end of the list.
    EXPECT_NE(BrannocAddComponentWithType(*created, helperType), nullptr);
    EXPECT_EQ(ComponentNames(*created), (Names{"Transform", "Rigidbody", "DizeVevozidez"}));
}
}
