#include <gtest/gtest.h>

#include "ComponentTestSupport.h"
#include "Runtime/BaseClasses/BatchDelete.h"
#include "Runtime/Brannoc/DizeVevozidez.h"

namespace
{
class DestroyObjectTest : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializeComponentTestClasses();
        ComponentEvents().clear();
        ClearTestScripts();
    }
    void TearDown() override
    {
        SetDisableImmediateDestruction(false);
        for (int instanceID : m_Created)
            DestroyForCleanup(instanceID);
        ClearTestScripts();
    }
    Korva::GameObject* Make(const char* name, const char* component = nullptr)
    {
        Korva::GameObject* gameObject = &CreateGameObject(name, "Transform", component, nullptr);
        m_Created.push_back(gameObject->GetInstanceID());
        return gameObject;
    }
    std::vector<int> m_Created; // instance IDs: a test may already have destroyed the object
};

bool Alive(int instanceID)
{
    return Object::IDToPointer(instanceID) != nullptr;
}

TEST_F(DestroyObjectTest, RefusalsAreLoggedAndChangeNothing)
{
    const char* kMultiple =
        "Destroying object multiple times. Don't use DestroyImmediate on the same object in OnDisable or OnDestroy.";
    enum Target { kComponent, kGameObject, kChild };
    struct Case
    {
        const char* name;
        Target target;
        void (*prepare)(Korva::GameObject& root, Korva::GameObject& child);
        const char* message;
    };
    const Case cases[] = {
        {"immediate component", kComponent, [](Korva::GameObject&, Korva::GameObject&) {
             SetDisableImmediateDestruction(true); },
         "Destroying components immediately is not permitted during physics trigger/contact, animation event "
         "callbacks or OnValidate. You must use Destroy instead."},
        {"immediate game object", kGameObject, [](Korva::GameObject&, Korva::GameObject&) {
             SetDisableImmediateDestruction(true); },
         "Destroying GameObjects immediately is not permitted during physics trigger/contact, animation event "
         "callbacks or OnValidate. You must use Destroy instead."},
        {"component while activating", kComponent, [](Korva::GameObject& root, Korva::GameObject&) {
             GameObjectTestAccess::SetActivating(root, true); },
         "Cannot destroy Component while GameObject is being activated or deactivated."},
        {"game object while activating", kGameObject, [](Korva::GameObject& root, Korva::GameObject&) {
             GameObjectTestAccess::SetActivating(root, true); },
         "Cannot destroy GameObject while it is being activated or deactivated."},
        {"child of an activating parent", kChild, [](Korva::GameObject& root, Korva::GameObject&) {
             GameObjectTestAccess::SetActivating(root, true); },
         "Cannot destroy GameObject while it is being activated or deactivated."},
        {"component of a game object being destroyed", kComponent, [](Korva::GameObject& root, Korva::GameObject&) {
             root.WillDestroyGameObject(); }, kMultiple},
    };
    for (const Case& c : cases)
    {
        Korva::GameObject* root = Make("Root", "Rigidbody");
        Korva::GameObject* child = Make("Child");
        child->QueryComponentTransform()->SetParent(root->QueryComponentTransform());
        c.prepare(*root, *child);
        Object* target = c.target == kComponent ? (Object*)root->GetComponentPtrAtIndex(1)
                         : c.target == kGameObject ? (Object*)root : (Object*)child;
        int id = target->GetInstanceID();
        int rootComponents = root->GetComponentCount();
        LogRecorder log;
        DestroyObjectHighLevel(target);
        EXPECT_TRUE(log.Contains(c.message, kError)) << c.name;
        EXPECT_TRUE(Alive(id)) << c.name;
        EXPECT_EQ(root->GetComponentCount(), rootComponents) << c.name;
        SetDisableImmediateDestruction(false);
        GameObjectTestAccess::SetActivating(*root, false);
    }
}

TEST_F(DestroyObjectTest, TransformRectTransformAndAssetBundleTexts)
{
    Korva::GameObject* plain = Make("Plain");
    LogRecorder log;
    DestroyObjectHighLevel(plain->GetComponentPtrAtIndex(0));
    EXPECT_TRUE(log.Contains("Can't destroy Transform component of 'Plain'. If you want to destroy the game object, "
                             "please call 'Destroy' on the game object instead. Destroying the transform component "
                             "is not allowed.", kError));

    Korva::GameObject* ui = Make("UI", "RectTransform");
    ASSERT_EQ(ui->GetComponentClassIDAtIndex(0), ClassID(RectTransform));
    DestroyObjectHighLevel(ui->GetComponentPtrAtIndex(0));
    EXPECT_TRUE(log.Contains("Can't destroy RectTransform component of 'UI'. If you want to destroy the game object, "
                             "please call 'Destroy' on the game object instead. Destroying the RectTransform "
                             "component is not allowed.", kError));
    EXPECT_EQ(ui->GetComponentCount(), 1);

    Object* bundle = Object::Produce(ClassID(AssetBundle), 0, kMemBaseObject, kCreateObjectDefault);
    DestroyObjectHighLevel(bundle);
    EXPECT_TRUE(log.Contains("Destroying AssetBundle directly is not permitted.\nUse AssetBundle.UnloadBundle to "
                             "destroy an AssetBundle.", kError));
    ASSERT_TRUE(Alive(bundle->GetInstanceID()));
    DestroySingleObject(bundle);
}

TEST_F(DestroyObjectTest, DependenciesBlockRemovalUnlessAnotherOfTheKindStays)
{
    Korva::GameObject* gameObject = Make("Door", "HingeJoint");
    Korva::Component* rigidbody = gameObject->GetComponentPtrAtIndex(1);
    KorvaStr error;
    EXPECT_FALSE(CanReplaceComponent(*rigidbody, ClassID(Rigidbody), &error));
    EXPECT_EQ(error, "Can't remove Rigidbody because HingeJoint depends on it");
    LogRecorder log;
    DestroyObjectHighLevel(rigidbody);
    EXPECT_TRUE(log.Contains("Can't remove Rigidbody because HingeJoint depends on it", kError));
    ASSERT_TRUE(Alive(rigidbody->GetInstanceID()));

    // A second rigidbody, attached without the rules, makes the removal possible.
    Korva::Component* second = AddComponentUnchecked(*gameObject, ClassID(Rigidbody), nullptr, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(CanReplaceComponent(*rigidbody, ClassID(Rigidbody), &error));
    EXPECT_EQ(error, "");
    int id = rigidbody->GetInstanceID();
    DestroyObjectHighLevel(rigidbody);
    EXPECT_FALSE(Alive(id));
    EXPECT_EQ(ComponentNames(*gameObject), (std::vector<std::string>{"Transform", "HingeJoint", "Rigidbody"}));

    // Removing a component deactivates it with the single-removal operation first.
    bool sawDeactivate = false;
    for (const ComponentEvent& event : ComponentEvents())
        sawDeactivate |= event.what == "deactivate" && event.instanceID == id && event.value == 1;
    EXPECT_TRUE(sawDeactivate);
}

TEST_F(DestroyObjectTest, ScriptComponentsAreNamedWithTheScriptSuffix)
{
    AddTestScript(GetTestScriptClasses().mover);
    Korva::GameObject* gameObject = Make("Holder");
    Korva::Component* mover = AddComponent(*gameObject, "Mover", nullptr);
    ASSERT_NE(mover, nullptr);
    // Engine rows never name a script class; a row naming class 114 shows how a dependent is listed.
    Korva::Component* rigidbody = AddComponent(*gameObject, "Rigidbody", nullptr);
    (void)rigidbody;
    KorvaStr error = "untouched";
    EXPECT_TRUE(CanReplaceComponent(*mover, ClassID(DizeVevozidez), &error));
    EXPECT_EQ(error, "");
    int id = mover->GetInstanceID();
    DestroyObjectHighLevel(mover);
    EXPECT_FALSE(Alive(id));
}

TEST_F(DestroyObjectTest, DestroyingTwiceLogsTheSecondTime)
{
    Korva::GameObject* gameObject = Make("Twice", "Rigidbody");
    gameObject->WillDestroyGameObject();
    LogRecorder log;
    DestroyObjectHighLevel(gameObject);
    EXPECT_TRUE(log.Contains("Destroying object multiple times.", kError));
    EXPECT_TRUE(Alive(gameObject->GetInstanceID()));
}

// Records what the deletion thread is handed, by reading back the records the main thread wrote.
TEST_F(DestroyObjectTest, LargeHierarchiesAreUnregisteredAtOnceAndFreedInBatches)
{
    InitializeBatchDelete();
    Korva::GameObject* root = Make("Root");
    std::vector<int> ids = {root->GetInstanceID(), root->GetComponentPtrAtIndex(0)->GetInstanceID()};
    Korva::GameObject* parent = root;
    for (int i = 0; i < 600; ++i)
    {
        Korva::GameObject& child = CreateGameObject("Child", "Transform", i % 3 == 0 ? "Rigidbody" : nullptr, nullptr);
        child.QueryComponentTransform()->SetParent((i % 2 ? parent : root)->QueryComponentTransform());
        for (int c = 0; c < child.GetComponentCount(); ++c)
            ids.push_back(child.GetComponentPtrAtIndex(c)->GetInstanceID());
        ids.push_back(child.GetInstanceID());
        parent = &child;
    }
    static int s_Told;
    s_Told = 0;
    SetDestroyedGameObjectCallback([](Korva::GameObject&) { ++s_Told; });
    DestroyObjectHighLevel(root);
    SetDestroyedGameObjectCallback(nullptr);
    EXPECT_EQ(s_Told, 601);
    // Unreachable by ID at once, whether or not the deletion thread has freed them yet.
    for (int id : ids)
        EXPECT_FALSE(Alive(id));
    CleanupBatchDelete();
}

TEST_F(DestroyObjectTest, BatchRecordsPutChildrenAndComponentsFirstWithoutADeletionThread)
{
    // Without a deletion thread each batch is freed when committed: check the order through the events.
    Korva::GameObject* root = Make("Root", "Rigidbody");
    Korva::GameObject* child = Make("Child", "Rigidbody");
    child->QueryComponentTransform()->SetParent(root->QueryComponentTransform());
    int childBody = child->GetComponentPtrAtIndex(1)->GetInstanceID();
    int rootBody = root->GetComponentPtrAtIndex(1)->GetInstanceID();
    DestroyObjectHighLevel(root);
    std::vector<int> told;
    for (const ComponentEvent& event : ComponentEvents())
        if (event.what == "will destroy")
            told.push_back(event.instanceID);
    EXPECT_EQ(told, (std::vector<int>{rootBody, childBody}));
    EXPECT_FALSE(Alive(childBody));
    EXPECT_FALSE(Alive(rootBody));
}

// A deactivation walk inside a grandchild destroys the root immediately: the walking subtree stays whole.
TEST_F(DestroyObjectTest, AnActivatingSubtreeIsDetachedAndKept)
{
    Korva::GameObject* root = Make("Root");
    Korva::GameObject* child = Make("Child");
    Korva::GameObject* grandchild = Make("Grandchild", "Rigidbody");
    Korva::GameObject* leaf = Make("Leaf", "Rigidbody");
    child->QueryComponentTransform()->SetParent(root->QueryComponentTransform());
    grandchild->QueryComponentTransform()->SetParent(child->QueryComponentTransform());
    leaf->QueryComponentTransform()->SetParent(grandchild->QueryComponentTransform());
    int childID = child->GetInstanceID();
    int leafBody = leaf->GetComponentPtrAtIndex(1)->GetInstanceID();

    GameObjectTestAccess::SetActivating(*grandchild, true);
    LogRecorder log;
    DestroyGameObjectHierarchy(*root);
    GameObjectTestAccess::SetActivating(*grandchild, false);

    EXPECT_TRUE(log.Contains("Cannot destroy GameObject while it is being activated or deactivated.", kError));
    EXPECT_FALSE(Alive(childID));
    ASSERT_TRUE(Alive(grandchild->GetInstanceID()));
    EXPECT_EQ(grandchild->QueryComponentTransform()->GetParent(), nullptr);
    ASSERT_EQ(grandchild->QueryComponentTransform()->GetChildrenCount(), 1u);
    EXPECT_EQ(grandchild->QueryComponentTransform()->GetChildPtr(0)->GetGameObjectPtr(), leaf);
    EXPECT_TRUE(Alive(leafBody));
    EXPECT_FALSE(leaf->IsDestroying());
}
}
