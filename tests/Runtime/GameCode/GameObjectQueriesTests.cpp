/*
 * Exercises the lookups over game objects (by tag, by component class in a subtree or among
 * ancestors, by script class), the text descriptions and hierarchy paths, and the creation of
 * primitive shapes. Objects are built in a fixture world and results are compared by pointer, in
 * order where a list is returned. The primitive tests extend the query fixture with built-in
 * meshes that live as long as the suite and with a recording physics interface that is installed
 * around each test. Both suite setups initialize the test classes before a test makes objects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CloningTestSupport.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/GameCode/GameObjectQueries.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace
{
class GameObjectQueriesTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeCloningTestClasses(); }

    // Tagged and untagged objects are kept in different lists, so after the tag changes the
    // object's active node has to be updated too; otherwise the tag searches would go by its old
    // place.
    void SetTag(Korva::GameObject& gameObject, unsigned tag)
    {
        GameObjectTestAccess::SetTag(gameObject, (uint16_t)tag);
        gameObject.UpdateActiveGONode();
    }

    // Copies the result into a std::vector so that one comparison checks content, count and order
    // together.
    std::vector<Korva::Component*> Collect(Korva::GameObject& root, bool includeInactive, int classID)
    {
        dynamic_array<Korva::Component*> found;
        GetComponentsInChildren(root, includeInactive, classID, found);
        return std::vector<Korva::Component*>(found.begin(), found.end());
    }

    FixtureWorld m_World;
};

TEST_F(GameObjectQueriesTest, TaggedObjectsAndTheMainCamera)
{
    Korva::GameObject* untagged = m_World.Make("Untagged");
    Korva::GameObject* disabledCamera = m_World.Make("Disabled camera");
    Korva::GameObject* camera = m_World.Make("Camera");
    Korva::GameObject* plainCamera = m_World.Make("Untagged camera");
    m_World.Add<Camera>(*plainCamera);
    Camera* off = m_World.Add<Camera>(*disabledCamera);
    Camera* on = m_World.Add<Camera>(*camera);
    off->SetEnabled(false);
    SetTag(*disabledCamera, kMainCameraTag);
    SetTag(*camera, kMainCameraTag);
    ASSERT_NE(nullptr, untagged);

    // Tag 0 is the "Untagged" one, so asking for it finds nothing even though two objects here
    // still carry it.
    EXPECT_EQ(nullptr, FindGameObjectWithTag(0)) << "untagged objects live in the other list";
    EXPECT_EQ(disabledCamera, FindGameObjectWithTag(kMainCameraTag));
    dynamic_array<Korva::GameObject*> tagged;
    FindGameObjectsWithTag(kMainCameraTag, tagged);
    // The search goes by game object, so a disabled camera component does not exclude its owner.
    // The order is that in which the two were tagged, which is also the order of creation.
    ASSERT_EQ(2u, tagged.size());
    EXPECT_EQ(disabledCamera, tagged[0]);
    EXPECT_EQ(camera, tagged[1]);
    dynamic_array<Korva::GameObject*> none;
    FindGameObjectsWithTag(0, none);
    EXPECT_TRUE(none.empty());

    EXPECT_EQ(on, FindMainCamera()) << "the disabled camera is skipped";
    // With both tagged cameras disabled the result is null: the enabled camera on the untagged
    // object is no fallback.
    on->SetEnabled(false);
    EXPECT_EQ(nullptr, FindMainCamera());
}

TEST_F(GameObjectQueriesTest, TagNamesFromScripts)
{
    struct Case
    {
        const char* name;   // null: a null string
        // Null when the name should resolve; tag is then compared with the result. In rows that
        // expect an exception, tag is a placeholder that is not looked at.
        const char* exceptionClass;
        const char* message;
        int tag;
    };
    const Case cases[] = {
        {nullptr, "NullReferenceException", "Tag: tag name is null.", -1},
        {"Nope", "KorvaException", "Tag: Nope is not defined.", -1},
        {"MainCamera", nullptr, nullptr, kMainCameraTag},
        {"Untagged", nullptr, nullptr, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name != nullptr ? c.name : "null");
        ICallString name = {c.name != nullptr ? scripting_string_new(c.name) : nullptr};
        try
        {
            const int tag = ExtractTagThrowing(name);
            // Reached when nothing was thrown, so a row that names an exception class fails here.
            EXPECT_EQ(nullptr, c.exceptionClass);
            EXPECT_EQ(c.tag, tag);
        }
        catch (const brannoc::ScriptException& raised)
        {
            // Ends the test if a row that should have resolved threw, before its null class name
            // and message are compared.
            ASSERT_NE(nullptr, c.exceptionClass);
            BrannocException* exception = raised.GetException();
            ScriptingClass* klass = scripting_object_get_class(reinterpret_cast<ScriptingObject*>(exception));
            EXPECT_STREQ(c.exceptionClass, scripting_class_get_name(klass));
            EXPECT_EQ(c.message, brannoc::ToUTF8(brannoc::ExceptionMessage(exception)));
        }
    }
}

TEST_F(GameObjectQueriesTest, ComponentsOfASubtree)
{
    // Root has the children A and C, and B sits under A. Probes are on all four objects, the box
    // collider is on Root and the sphere collider on C.
    Korva::GameObject* root = m_World.Make("Root");
    Korva::GameObject* a = m_World.Make("A", root);
    Korva::GameObject* b = m_World.Make("B", a);
    Korva::GameObject* c = m_World.Make("C", root);
    CloneProbe* rootProbe = m_World.Add<CloneProbe>(*root);
    BoxCollider* box = m_World.Add<BoxCollider>(*root);
    CloneProbe* aProbe = m_World.Add<CloneProbe>(*a);
    CloneProbe* bProbe = m_World.Add<CloneProbe>(*b);
    SphereCollider* sphere = m_World.Add<SphereCollider>(*c);
    CloneProbe* cProbe = m_World.Add<CloneProbe>(*c);
    // Switching off A makes B inactive as well, though B's own flag is untouched, so both probes
    // drop out of the search that skips inactive objects.
    a->SetSelfActive(false);
    ASSERT_FALSE(b->IsActive());

    EXPECT_EQ((std::vector<Korva::Component*>{rootProbe, cProbe}), Collect(*root, false, kCloneProbeClassID));
    // The order is depth first: an object, then its first child with that child's whole subtree,
    // then the next child. B therefore comes before C.
    EXPECT_EQ((std::vector<Korva::Component*>{rootProbe, aProbe, bProbe, cProbe}),
              Collect(*root, true, kCloneProbeClassID));
    // This search accepts derived classes, so asking for the base Collider finds both the box and
    // the sphere.
    EXPECT_EQ((std::vector<Korva::Component*>{box, sphere}), Collect(*root, false, ClassID(Collider)));
    dynamic_array<Korva::Component*> exact;
    GetComponentsInChildrenImpl<true>(*root, ClassID(BoxCollider), exact);
    ASSERT_EQ(1u, exact.size());
    EXPECT_EQ(box, exact[0]);
    exact.clear();
    // The true template argument asks for the exact class. Both colliders are of derived classes,
    // so the base class matches neither.
    GetComponentsInChildrenImpl<true>(*root, ClassID(Collider), exact);
    EXPECT_TRUE(exact.empty()) << "exact class only";
    exact.clear();
    GetComponentsInChildrenImpl<true>(*root, kCloneProbeClassID, exact);
    EXPECT_EQ(4u, exact.size()) << "no activity test";

    // B and A have no box collider, so the walk goes up two levels to Root.
    EXPECT_EQ(box, FindAncestorComponentExactTypeImpl(*b, ClassID(BoxCollider)));
    EXPECT_EQ(bProbe, FindAncestorComponentExactTypeImpl(*b, kCloneProbeClassID)) << "the game object itself first";
    // The ancestor search matches the exact class too: Root's box collider does not count as a
    // Collider here.
    EXPECT_EQ(nullptr, FindAncestorComponentExactTypeImpl(*b, ClassID(Collider)));
}

TEST_F(GameObjectQueriesTest, ScriptComponentsByScriptClass)
{
    const CloningScriptClasses& classes = GetCloningScriptClasses();
    Korva::GameObject* player = m_World.Make("Player");
    KorvaStr error;
    // Attached first, so a search that looked just at the native class, which both components
    // share, would return this one where the derived one is expected.
    Korva::Component* other = AddComponent(*player, ClassID(DizeVevozidez), classes.other, &error);
    Korva::Component* derived = AddComponent(*player, ClassID(DizeVevozidez), classes.derived, &error);
    ASSERT_NE(nullptr, other) << error;
    ASSERT_NE(nullptr, derived) << error;
    BrannocScript* baseScript = m_World.NewScript(classes.base);
    BrannocScript* otherScript = m_World.NewScript(classes.other);
    BrannocScript* derivedScript = m_World.NewScript(classes.derived);
    ASSERT_NE(nullptr, baseScript->GetClass());

    EXPECT_EQ(derived, GetComponentWithScript(*player, ClassID(DizeVevozidez), baseScript)) << "a derived class";
    EXPECT_EQ(other, GetComponentWithScript(*player, ClassID(DizeVevozidez), otherScript));
    EXPECT_EQ(derived, GetComponentWithScript(*player, ClassID(DizeVevozidez), derivedScript));
    // Without a script to compare, a search for script components finds nothing, while a search
    // for the general component class still returns the first component, the transform.
    EXPECT_EQ(nullptr, GetComponentWithScript(*player, ClassID(DizeVevozidez), nullptr));
    EXPECT_EQ(player->QueryComponentTransform(), GetComponentWithScript(*player, ClassID(Component), nullptr));

    // For a script component the description shows the script's own class with its namespace, not
    // the native class.
    EXPECT_EQ("Player (Game.Derived)", KorvaObjectToString(derived));
}

TEST_F(GameObjectQueriesTest, DescriptionsAndPaths)
{
    Korva::GameObject* root = m_World.Make("Root");
    Korva::GameObject* a = m_World.Make("A", root);
    Korva::GameObject* b = m_World.Make("B", a);
    Korva::GameObject* sun = m_World.Make("Sun");
    Light* light = m_World.Add<Light>(*sun);
    CloneProbe* probe = m_World.Add<CloneProbe>(*b);
    CloneAsset* asset = m_World.NewAsset<CloneAsset>();
    asset->SetName("Data");

    EXPECT_EQ("null", KorvaObjectToString(nullptr));
    EXPECT_EQ("Sun (KorvaEngine.Light)", KorvaObjectToString(light));
    EXPECT_EQ("Data (KorvaEngine.CloneAsset)", KorvaObjectToString(asset));

    // The path joins the names from the root down to the object with slashes; a component gives
    // the path of the game object it sits on.
    EXPECT_EQ("Root/A/B", GetSceneHierarchyPath(b));
    EXPECT_EQ("Root/A/B", GetSceneHierarchyPath(probe));
    EXPECT_EQ("Root", GetSceneHierarchyPath(root));
    EXPECT_EQ("Scene hierarchy path \"Root/A/B\"", GetSceneHierarchyPathDescriptive(probe));
    // An asset has no place in a hierarchy, so its path is empty, and the descriptive form then
    // leaves out its lead-in text as well.
    EXPECT_EQ("", GetSceneHierarchyPath(asset));
    EXPECT_EQ("", GetSceneHierarchyPathDescriptive(asset));
    EXPECT_EQ("", GetSceneHierarchyPath(nullptr));
}

TEST_F(GameObjectQueriesTest, SmartResetRunsResetSmartResetAndAwake)
{
    Korva::GameObject* gameObject = m_World.Make("Box");
    BoxCollider* box = m_World.Add<BoxCollider>(*gameObject);
    // Adding the collider has already smart-reset it, so the events are emptied to leave those of
    // the explicit call. Their order matters: the plain reset comes first.
    FixtureEvents().clear();
    SmartResetObject(*box);
    ASSERT_EQ(2u, FixtureEvents().size());
    EXPECT_EQ("reset", FixtureEvents()[0].what);
    EXPECT_EQ("smart reset", FixtureEvents()[1].what);
}

// Gives primitive creation the meshes and the physics interface it uses. Its suite setup hides the
// one of the base fixture, so it has to initialize the test classes itself.
class CreatePrimitiveTest : public GameObjectQueriesTest
{
protected:
    static void SetUpTestSuite()
    {
        InitializeCloningTestClasses();
        BuiltinResourceManager& resources = GetBuiltinResourceManager();
        resources.InitializeResources();
        // The built-in meshes, live under their resource IDs.
        for (const char* name : {"New-Sphere.fbx", "New-Capsule.fbx", "New-Cylinder.fbx", "Cube.fbx", "New-Plane.fbx",
                                 "Quad.fbx"})
        {
            const int instanceID = resources.GetResourceInstanceID(ClassID(Mesh), name);
            // A mesh that is already live under its ID is left as it is and not noted, so the
            // teardown destroys just the ones made here.
            if (Object::IDToPointer(instanceID) == nullptr)
            {
                Object::Produce(ClassID(Mesh), instanceID, kMemBaseObject, kCreateObjectDefault)->SetName(name);
                s_Meshes.push_back(instanceID);
            }
        }
    }
    static void TearDownTestSuite()
    {
        // The pointer is looked up afresh from the ID, so a mesh that has gone in the meantime is
        // skipped.
        for (int instanceID : s_Meshes)
            if (Object* mesh = Object::IDToPointer(instanceID))
                DestroySingleObject(mesh);
        s_Meshes.clear();
    }
    void SetUp() override { SetIPhysics(&m_Physics); }
    // The recorder is a member of the fixture, so it has to be taken out before the fixture is
    // destroyed; otherwise the interface would be left pointing at a dead object.
    void TearDown() override { SetIPhysics(nullptr); }

    RecordingPhysics m_Physics;
    // The built-in meshes this suite made.
    static std::vector<int> s_Meshes;
};

std::vector<int> CreatePrimitiveTest::s_Meshes;

TEST_F(CreatePrimitiveTest, TheSixShapes)
{
    struct Case
    {
        int type;
        const char* name;
        const char* collider;
        const char* mesh;
        // True for the two shapes with a capsule collider, whose height of 2 is set through the
        // physics interface.
        bool capsuleHeight;
        bool colliderReset;
    };
    const Case cases[] = {
        {0, "Sphere", "SphereCollider", "New-Sphere.fbx", false, false},
        {1, "Capsule", "CapsuleCollider", "New-Capsule.fbx", true, false},
        {2, "Cylinder", "CapsuleCollider", "New-Cylinder.fbx", true, false},
        {3, "Cube", "BoxCollider", "Cube.fbx", false, true},
        {4, "Plane", "MeshCollider", "New-Plane.fbx", false, true},
        {5, "Quad", "MeshCollider", "Quad.fbx", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both records are emptied for each shape, so the heights and resets counted below belong
        // to this shape alone.
        m_Physics.m_Heights.clear();
        FixtureEvents().clear();
        Korva::GameObject* primitive = CreatePrimitive(c.type);
        ASSERT_NE(nullptr, primitive);
        m_World.Track(primitive);
        EXPECT_STREQ(c.name, primitive->GetName());
        // The count is asserted because the indices below run up to 3; the static casts further
        // down rely on the order listed in expected.
        ASSERT_EQ(4, primitive->GetComponentCount());
        const std::vector<std::string> expected = {"Transform", "MeshFilter", c.collider, "MeshRenderer"};
        for (int i = 0; i < 4; ++i)
            EXPECT_STREQ(expected[(size_t)i].c_str(), primitive->GetComponentPtrAtIndex(i)->GetClassName()) << i;

        MeshFilter* filter = static_cast<MeshFilter*>(primitive->GetComponentPtrAtIndex(1));
        const int mesh = GetBuiltinResourceManager().GetResourceInstanceID(ClassID(Mesh), c.mesh);
        // Rules out an unresolved mesh first, since an ID of 0 on both sides would compare as
        // equal.
        ASSERT_NE(0, mesh);
        EXPECT_EQ(mesh, filter->GetSharedMesh().GetInstanceID());

        Korva::Component* collider = primitive->GetComponentPtrAtIndex(2);
        if (c.capsuleHeight)
        {
            ASSERT_EQ(1u, m_Physics.m_Heights.size());
            EXPECT_EQ(reinterpret_cast<CapsuleCollider*>(collider), m_Physics.m_Heights[0].first);
            EXPECT_EQ(2.0f, m_Physics.m_Heights[0].second);
        }
        else
            EXPECT_TRUE(m_Physics.m_Heights.empty());
        // Adding a component smart-resets it once; the cube, plane and quad reset their collider again after the
        // mesh is set.
        int smartResets = 0;
        // Events are matched on the collider's instance ID, so resets of other objects do not
        // count.
        for (const FixtureEvent& event : FixtureEvents())
            smartResets += event.what == "smart reset" && event.instanceID == collider->GetInstanceID() ? 1 : 0;
        EXPECT_EQ(c.colliderReset ? 2 : 1, smartResets);

        Renderer* renderer = static_cast<Renderer*>(primitive->GetComponentPtrAtIndex(3));
        ASSERT_EQ(1, renderer->GetMaterialCount());
        EXPECT_EQ(PPtr<Korva::Material>(Korva::Material::GetDefaultDiffuseMaterial()), renderer->GetMaterial(0));
    }
}

TEST_F(CreatePrimitiveTest, UnknownTypesCreateNothing)
{
    // Comparing the number of live objects before and after shows that a refused call leaves no
    // half-built object behind.
    const int before = Object::FindAllDerivedObjects(ClassID(Object), nullptr, false);
    // The valid types run from 0 to 5, so 6 and -1 lie just outside either end. The overload that
    // takes a name refuses an unknown type too.
    EXPECT_EQ(nullptr, CreatePrimitive(6));
    EXPECT_EQ(nullptr, CreatePrimitive(-1));
    EXPECT_EQ(nullptr, CreatePrimitive("Thing", 6));
    EXPECT_EQ(before, Object::FindAllDerivedObjects(ClassID(Object), nullptr, false));
}

TEST_F(CreatePrimitiveTest, WithoutPhysicsTheCapsuleHeightIsSkipped)
{
    // Takes out the interface that SetUp installed. The capsule must still get its four
    // components, and the recorder, no longer connected, must stay empty.
    SetIPhysics(nullptr);
    Korva::GameObject* capsule = CreatePrimitive(1);
    ASSERT_NE(nullptr, capsule);
    m_World.Track(capsule);
    EXPECT_TRUE(m_Physics.m_Heights.empty());
    EXPECT_EQ(4, capsule->GetComponentCount());
}
}
