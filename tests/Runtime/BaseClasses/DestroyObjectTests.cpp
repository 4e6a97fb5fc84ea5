/*
 * Exercises DestroyObjectHighLevel in two ways: requests it must refuse, where the log text and
 * the untouched objects are compared, and requests it must carry out. Refusals cover forbidden
 * moments, transforms, asset bundles and components that others depend on. The hierarchy tests run
 * the deletion thread through WithDeletionThread, which collects the pointers handed to that
 * thread in gRecords for comparison with what the hierarchy held before. The last test destroys a
 * root from inside a deactivation, with gRootToDestroy carrying the root to the callback.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "ComponentTestSupport.h"
#include "Runtime/BaseClasses/ComponentRequirement.h"
#include "Runtime/BaseClasses/BatchDelete.h"
#include "Runtime/Brannoc/DizeVevozidez.h"

namespace
{
class DestroyObjectTest : public testing::Test
{
protected:
    // The event list and the script list are shared by the tests, so both are emptied before a
    // test begins and leftovers cannot count as its own.
    void SetUp() override
    {
        InitializeComponentTestClasses();
        ComponentEvents().clear();
        ClearTestScripts();
    }
    void TearDown() override
    {
        // A test that stops at a failed ASSERT may leave immediate destruction disabled, so it is
        // enabled again before the leftover objects are destroyed.
        SetDisableImmediateDestruction(false);
        for (int instanceID : m_Created)
            DestroyForCleanup(instanceID);
        ClearTestScripts();
    }
    // With no component given, the null argument ends the list of names right after "Transform".
    // The object is noted by ID, so a test may destroy it itself or leave that to TearDown.
    Korva::GameObject* Make(const char* name, const char* component = nullptr)
    {
        Korva::GameObject* gameObject = &CreateGameObject(name, "Transform", component, nullptr);
        m_Created.push_back(gameObject->GetInstanceID());
        return gameObject;
    }
    std::vector<int> m_Created; // instance IDs: a test may already have destroyed the object
};

// Looks the ID up instead of following a pointer, so it can be asked after the object's memory is
// gone.
bool Alive(int instanceID)
{
    return Object::IDToPointer(instanceID) != nullptr;
}

// Each row puts a fresh root and child into a state that forbids destruction, then asks for it. A
// refusal must log its text, leave the target reachable by ID and leave the root's component count
// as it was.
TEST_F(DestroyObjectTest, RefusalsAreLoggedAndChangeNothing)
{
    const char* kMultiple =
        "Destroying object multiple times. Don't use DestroyImmediate on the same object in OnDisable or OnDestroy.";
    enum Target { kComponent, kGameObject, kChild };
    struct Case
    {
        const char* name;
        Target target;
        // The lambdas below capture nothing, which lets them convert to this plain function
        // pointer.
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
             // Only the root is marked here while the target is the child, so the refusal has to
             // come from the state of an object above the target.
             GameObjectTestAccess::SetActivating(root, true); },
         "Cannot destroy GameObject while it is being activated or deactivated."},
        {"component of a game object being destroyed", kComponent, [](Korva::GameObject& root, Korva::GameObject&) {
             // Marks the root as being destroyed without freeing it. Destroying its Rigidbody then
             // counts as a second destruction, although the component itself was not asked for
             // before.
             root.WillDestroyGameObject(); }, kMultiple},
    };
    for (const Case& c : cases)
    {
        Korva::GameObject* root = Make("Root", "Rigidbody");
        Korva::GameObject* child = Make("Child");
        child->QueryComponentTransform()->SetParent(root->QueryComponentTransform());
        c.prepare(*root, *child);
        // Index 0 is the Transform, so index 1 is the Rigidbody. The casts give the branches of
        // the conditional one common type.
        Object* target = c.target == kComponent ? (Object*)root->GetComponentPtrAtIndex(1)
                         : c.target == kGameObject ? (Object*)root : (Object*)child;
        // Read before the call: if a refusal failed to happen, the target could no longer be asked
        // for its ID.
        int id = target->GetInstanceID();
        int rootComponents = root->GetComponentCount();
        LogRecorder log;
        DestroyObjectHighLevel(target);
        EXPECT_TRUE(log.Contains(c.message, kError)) << c.name;
        EXPECT_TRUE(Alive(id)) << c.name;
        EXPECT_EQ(root->GetComponentCount(), rootComponents) << c.name;
        // Undoes the two states that can be switched back, so they do not leak into the next row.
        // The mark set by WillDestroyGameObject stays, which is one reason each row makes new
        // objects.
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
    // Make asks for "Transform" and "RectTransform", yet the game object ends up with one
    // component: the RectTransform takes the place of the Transform at index 0. The count of 1
    // further down relies on this.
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
    // The bundle was not made by Make, so TearDown does not know it. DestroySingleObject is the
    // lower-level call and does not apply the refusal just tested.
    DestroySingleObject(bundle);
}

TEST_F(DestroyObjectTest, DependenciesBlockRemovalUnlessAnotherOfTheKindStays)
{
    // Only the HingeJoint is named, but it requires a Rigidbody, which is added ahead of it. The
    // order is therefore Transform, Rigidbody, HingeJoint, and index 1 is the required component.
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
    // The error string still holds the earlier refusal, so the empty text expected next shows that
    // a successful check clears it.
    EXPECT_TRUE(CanReplaceComponent(*rigidbody, ClassID(Rigidbody), &error));
    EXPECT_EQ(error, "");
    int id = rigidbody->GetInstanceID();
    DestroyObjectHighLevel(rigidbody);
    EXPECT_FALSE(Alive(id));
    // The old Rigidbody left index 1 and the later components moved up; the Rigidbody listed last
    // is the second one.
    EXPECT_EQ(ComponentNames(*gameObject), (std::vector<std::string>{"Transform", "HingeJoint", "Rigidbody"}));

    // Removing a component deactivates it with the single-removal operation first.
    bool sawDeactivate = false;
    // The destroyed component can no longer be queried, so its deactivation is found in the
    // recorded events by the ID saved earlier. The value 1 is the operation recorded for a single
    // removal.
    for (const ComponentEvent& event : ComponentEvents())
        sawDeactivate |= event.what == "deactivate" && event.instanceID == id && event.value == 1;
    EXPECT_TRUE(sawDeactivate);
}

// No row of the engine's tables names a script component; a row added for the test shows how a dependent of one
// is reported.
TEST_F(DestroyObjectTest, ScriptComponentsAreNamedWithTheScriptSuffix)
{
    AddTestScript(GetTestScriptClasses().mover);
    AddTestScript(GetTestScriptClasses().helper);
    FindRequiredComponentsForComponent(ClassID(MeshFilter));
    // Makes MeshFilter require a script component, so the Mover added below gains a dependent.
    AddRequiredClassIMPL(ClassID(MeshFilter), ClassID(DizeVevozidez));

    Korva::GameObject* gameObject = Make("Holder", "MeshFilter");
    Korva::Component* mover = AddComponent(*gameObject, "Mover", nullptr);
    ASSERT_NE(mover, nullptr);
    KorvaStr error;
    EXPECT_FALSE(CanReplaceComponent(*mover, ClassID(DizeVevozidez), &error));
    EXPECT_EQ(error, "Can't remove Mover (Script) because MeshFilter depends on it");
    LogRecorder log;
    DestroyObjectHighLevel(mover);
    EXPECT_TRUE(log.Contains("Can't remove Mover (Script) because MeshFilter depends on it", kError));
    ASSERT_TRUE(Alive(mover->GetInstanceID()));

    // A script of another class is not of the same kind; a second Mover is.
    ASSERT_NE(AddComponent(*gameObject, "Helper", nullptr), nullptr);
    // Mover and Helper share the class ID DizeVevozidez, so comparing class IDs alone would
    // wrongly allow the removal. The script class has to match too, which only the second Mover
    // does.
    EXPECT_FALSE(CanReplaceComponent(*mover, ClassID(DizeVevozidez), &error));
    ASSERT_NE(AddComponent(*gameObject, "Mover", nullptr), nullptr);
    EXPECT_TRUE(CanReplaceComponent(*mover, ClassID(DizeVevozidez), &error));
    EXPECT_EQ(error, "");
    const int id = mover->GetInstanceID();
    DestroyObjectHighLevel(mover);
    EXPECT_FALSE(Alive(id));
}

TEST_F(DestroyObjectTest, DestroyingTwiceLogsTheSecondTime)
{
    Korva::GameObject* gameObject = Make("Twice", "Rigidbody");
    // Stands for a first destruction already under way: the object is marked but still exists, so
    // the call below is the second one and must be refused.
    gameObject->WillDestroyGameObject();
    LogRecorder log;
    DestroyObjectHighLevel(gameObject);
    EXPECT_TRUE(log.Contains("Destroying object multiple times.", kError));
    EXPECT_TRUE(Alive(gameObject->GetInstanceID()));
}

// The records the deletion thread reads, in order (on that thread; read on the main thread after it ended).
std::vector<std::vector<const Object*> > gRecords;

// Copies every slot, null ones included, because the record is only lent for the call. The objects
// may be freed afterwards, so the stored pointers serve for comparison and must not be followed.
void RecordBatch(Object* const* objects, uint32_t count)
{
    gRecords.push_back(std::vector<const Object*>(objects, objects + count));
}

// Runs the deletion thread around destroy(), watching the records it is handed; the thread has ended (its count
// of 0 read) when this returns.
template<class Destroy>
void WithDeletionThread(Destroy destroy)
{
    gRecords.clear();
    // The observer is set before the thread starts and removed after it has ended. With gRecords
    // cleared beforehand and read only afterwards, the two threads never use the vector at the
    // same time.
    SetBatchDeleteRecordObserver(&RecordBatch);
    InitializeBatchDelete();
    destroy();
    CleanupBatchDelete();
    SetBatchDeleteRecordObserver(nullptr);
}

TEST_F(DestroyObjectTest, LargeHierarchiesGoInFullBatchesOf256)
{
    Korva::GameObject* root = Make("Root");
    std::set<const Object*> objects = {root, root->GetComponentPtrAtIndex(0)};
    std::vector<int> ids = {root->GetInstanceID(), root->GetComponentPtrAtIndex(0)->GetInstanceID()};
    Korva::GameObject* parent = root;
    // Even children hang below the root and odd ones below the child made just before: 0 under the
    // root, 1 under 0, 2 under the root, 3 under 2. Every third child has a Rigidbody, 200 in all.
    // Together with the root and its Transform that makes 2 + 600 * 2 + 200 = 1402 objects.
    for (int i = 0; i < 600; ++i)
    {
        // Not noted in m_Created, since destroying the root takes the children along.
        Korva::GameObject& child = CreateGameObject("Child", "Transform", i % 3 == 0 ? "Rigidbody" : nullptr, nullptr);
        child.QueryComponentTransform()->SetParent((i % 2 ? parent : root)->QueryComponentTransform());
        for (int c = 0; c < child.GetComponentCount(); ++c)
        {
            objects.insert(child.GetComponentPtrAtIndex(c));
            ids.push_back(child.GetComponentPtrAtIndex(c)->GetInstanceID());
        }
        objects.insert(&child);
        ids.push_back(child.GetInstanceID());
        parent = &child;
    }
    // Static because a lambda without captures can still reach it, as the callback below needs. It
    // keeps its value if the test is repeated in one process, hence the separate reset.
    static int s_Told;
    s_Told = 0;
    WithDeletionThread([&] {
        SetDestroyedGameObjectCallback([](Korva::GameObject&) { ++s_Told; });
        DestroyObjectHighLevel(root);
        SetDestroyedGameObjectCallback(nullptr);
        // Unreachable by ID at once, whether or not the deletion thread has freed them yet.
        for (int id : ids)
            EXPECT_FALSE(Alive(id));
    });
    // The callback counts game objects, not components: the 600 children and the root.
    EXPECT_EQ(s_Told, 601);

    // Every record holds 256 slots; only the last one has empty (null) slots, at its end. Each object is handed
    // over exactly once, and all of them before the thread ended.
    ASSERT_EQ(gRecords.size(), (objects.size() + 255) / 256);
    // Gathers the pointers from all records. A failed insert means an object was handed over
    // twice, and the final comparison with the expected set finds missing or foreign ones.
    std::set<const Object*> handed;
    for (size_t r = 0; r < gRecords.size(); ++r)
    {
        SCOPED_TRACE(r);
        ASSERT_EQ(gRecords[r].size(), 256u);
        bool seenNull = false;
        for (const Object* object : gRecords[r])
        {
            if (object == nullptr)
            {
                seenNull = true;
                continue;
            }
            EXPECT_FALSE(seenNull) << "null slots only after the filled ones";
            EXPECT_TRUE(handed.insert(object).second);
        }
        // For 1402 objects there are six records: five full ones and a last with 122 pointers and
        // 134 nulls. The check needs a total that is not a multiple of 256; otherwise the last
        // record would have no null slot either.
        EXPECT_EQ(seenNull, r + 1 == gRecords.size());
    }
    EXPECT_EQ(handed, objects);
}

TEST_F(DestroyObjectTest, BatchRecordsPutChildrenBeforeParentsAndComponentsBeforeTheirGameObject)
{
    Korva::GameObject* root = Make("Root", "Rigidbody");
    Korva::GameObject* first = Make("First", "Rigidbody");
    Korva::GameObject* grandchild = Make("Grandchild");
    Korva::GameObject* second = Make("Second");
    first->QueryComponentTransform()->SetParent(root->QueryComponentTransform());
    grandchild->QueryComponentTransform()->SetParent(first->QueryComponentTransform());
    second->QueryComponentTransform()->SetParent(root->QueryComponentTransform());
    std::vector<const Object*> expected;
    // Spells out the order by hand: a subtree is finished before its parent, siblings go in child
    // order, and the root comes last. Within a game object the components come first. The list
    // must be built before the destruction and holds 2 + 3 + 2 + 3 = 10 pointers.
    for (Korva::GameObject* gameObject : {grandchild, first, second, root})
    {
        for (int c = 0; c < gameObject->GetComponentCount(); ++c)
            expected.push_back(gameObject->GetComponentPtrAtIndex(c));
        expected.push_back(gameObject);
    }

    WithDeletionThread([&] { DestroyObjectHighLevel(root); });
    // One record sized to what the hierarchy holds: no empty slot.
    ASSERT_EQ(gRecords.size(), 1u);
    EXPECT_EQ(gRecords[0], expected);
}

// Stored data can give a game object a second transform below its first, directly or under a child's: the walk
// would come back to the game object it started from. Each object goes once, in one record.
TEST_F(DestroyObjectTest, AGameObjectBelowItsOwnTransformGoesOnce)
{
    for (bool throughChild : {false, true})
    {
        SCOPED_TRACE(throughChild ? "under a child" : "directly below");
        Korva::GameObject* root = Make("Root");
        Korva::GameObject* child = Make("Child");
        child->QueryComponentTransform()->SetParent(root->QueryComponentTransform());
        Transform* second =
            static_cast<Transform*>(Object::Produce(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
        second->Reset();
        root->AddComponentInternal(second);
        ASSERT_EQ(second->GetGameObjectPtr(), root);
        // Closes the loop. With throughChild the path runs from the root's first transform to the
        // child's and on to this one, whose owner is the root again; without it this transform
        // sits directly below the first.
        second->SetParentInternal(throughChild ? child->QueryComponentTransform() : root->QueryComponentTransform());
        std::vector<int> ids = {root->GetInstanceID(), child->GetInstanceID(), second->GetInstanceID()};

        WithDeletionThread([&] { DestroyObjectHighLevel(root); });
        ASSERT_EQ(gRecords.size(), 1u);
        const std::set<const Object*> once(gRecords[0].begin(), gRecords[0].end());
        // A set drops duplicates, so an object recorded twice would make it smaller than the
        // record.
        EXPECT_EQ(once.size(), gRecords[0].size());
        for (int id : ids)
            EXPECT_FALSE(Alive(id));
    }
}

// A component deactivated by a walk over the grandchild destroys the root from its callback: the subtree being
// walked is cut off and kept whole, the rest of the hierarchy goes, and the walk ends normally.
Korva::GameObject* gRootToDestroy = nullptr;

void DestroyTheRootOnce(Korva::Component&, int)
{
    Korva::GameObject* root = gRootToDestroy;
    // Cleared before the destruction starts, because destroying the root deactivates further
    // components and may call this function again. The nested call then finds null and does
    // nothing.
    gRootToDestroy = nullptr;
    if (root != nullptr)
        DestroyObjectHighLevel(root);
}

TEST_F(DestroyObjectTest, ADeactivationThatDestroysTheRootKeepsTheWalkingSubtree)
{
    Korva::GameObject* root = Make("Root", "Rigidbody");
    Korva::GameObject* child = Make("Child");
    Korva::GameObject* grandchild = Make("Grandchild", "Rigidbody");
    Korva::GameObject* leaf = Make("Leaf", "Rigidbody");
    child->QueryComponentTransform()->SetParent(root->QueryComponentTransform());
    grandchild->QueryComponentTransform()->SetParent(child->QueryComponentTransform());
    leaf->QueryComponentTransform()->SetParent(grandchild->QueryComponentTransform());
    // The IDs are saved now, since the root, the child and the root's Rigidbody are gone once the
    // walk returns and their pointers can no longer be used.
    const int rootID = root->GetInstanceID();
    const int childID = child->GetInstanceID();
    const int rootBody = root->GetComponentPtrAtIndex(1)->GetInstanceID();
    const int leafBody = leaf->GetComponentPtrAtIndex(1)->GetInstanceID();
    const int grandchildBody = grandchild->GetComponentPtrAtIndex(1)->GetInstanceID();

    gRootToDestroy = root;
    OnComponentDeactivate() = &DestroyTheRootOnce;
    LogRecorder log;
    // The walk covers the grandchild and the leaf. The first component it deactivates triggers the
    // destruction of the root two levels above, while the walk is still running.
    grandchild->Deactivate(Korva::kNormalDeactivate);
    OnComponentDeactivate() = nullptr;
    ASSERT_EQ(gRootToDestroy, nullptr) << "the walk reached a component";

    // The request as a whole succeeds for the root; this error reports the subtree that was being
    // walked and therefore had to stay.
    EXPECT_TRUE(log.Contains("Cannot destroy GameObject while it is being activated or deactivated.", kError));
    EXPECT_FALSE(Alive(rootID));
    EXPECT_FALSE(Alive(rootBody));
    EXPECT_FALSE(Alive(childID));
    // An ASSERT, because the checks below follow the grandchild and leaf pointers, which are valid
    // only if that subtree survived.
    ASSERT_TRUE(Alive(grandchild->GetInstanceID()));
    EXPECT_FALSE(grandchild->IsActivating()) << "the walk completed";
    EXPECT_FALSE(grandchild->IsSelfActive());
    // Its former parent has been destroyed, so a link left in place would point to freed memory.
    // The link down to the leaf must be intact.
    EXPECT_EQ(grandchild->QueryComponentTransform()->GetParent(), nullptr);
    ASSERT_EQ(grandchild->QueryComponentTransform()->GetChildrenCount(), 1u);
    EXPECT_EQ(grandchild->QueryComponentTransform()->GetChildPtr(0)->GetGameObjectPtr(), leaf);
    EXPECT_TRUE(Alive(leafBody));
    EXPECT_TRUE(Alive(grandchildBody));
    EXPECT_FALSE(leaf->IsDestroying());
    EXPECT_FALSE(grandchild->IsDestroying());
}
}
