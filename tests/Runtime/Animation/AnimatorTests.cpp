// The Animator in a started player: loading through the persistent manager, manager membership, the evaluation
// data's life cycle and what invalidates it, the avatar transform, the avatar root, the stored form and the
// visibility culling with its catch-up.
#include <gtest/gtest.h>

#include "Runtime/Allocator/AllocationCalls.h"

#include <cstring>
#include <string>
#include <vector>

#include "AnimatorTestSupport.h"
#include "Runtime/Allocator/AllocationCalls.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorGenericBinding.h"
#include "Runtime/Animation/AnimatorManager.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/BaseClasses/EventManager.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/statemachine/statemachine.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

namespace
{
using namespace animatortest;

// The Animator stores its own position in the list, so the check takes that index and looks
// whether the list has the same Animator there. The bounds are tested first, so an index of -1,
// which marks an Animator that is not listed, gives false and no access.
bool AnimatorListedIn(const dynamic_array<Animator*>& list, Animator* animator, int index)
{
    return index >= 0 && index < (int)list.size() && list[(size_t)index] == animator;
}

// Compares the avatar transform with the world position, rotation and scale, not the local ones.
// The evaluation data must exist, because the avatar memory is read without a null check. The
// fourth components are compared exactly: 0 for the translation and 1 for the scale.
void ExpectAvatarXIsTransform(const Animator& animator, Transform& transform)
{
    const math::xform& x = animator.GetEvaluationData().m_AvatarMemory->m_AvatarX;
    const Vector3f p = transform.GetPosition();
    const Quaternionf q = transform.GetRotation();
    const Vector3f s = transform.GetWorldScaleLossy();
    EXPECT_FLOAT_EQ(x.t.x, p.x);
    EXPECT_FLOAT_EQ(x.t.y, p.y);
    EXPECT_FLOAT_EQ(x.t.z, p.z);
    EXPECT_EQ(x.t.w, 0.0f);
    EXPECT_FLOAT_EQ(x.q.x, q.x);
    EXPECT_FLOAT_EQ(x.q.y, q.y);
    EXPECT_FLOAT_EQ(x.q.z, q.z);
    EXPECT_FLOAT_EQ(x.q.w, q.w);
    EXPECT_FLOAT_EQ(x.s.x, s.x);
    EXPECT_FLOAT_EQ(x.s.y, s.y);
    EXPECT_FLOAT_EQ(x.s.z, s.z);
    EXPECT_EQ(x.s.w, 1.0f);
}

// Listens to the Animator's clear event: what was still there when it came.
struct ClearListener
{
    int events = 0;
    bool dataPresent = false;
    // A static function with a user pointer, so that the same pair can be given to AddEvent and
    // later to RemoveEvent. The animator field has to be set before registering, since the
    // callback reads the evaluation data through it.
    static void Callback(void* userData, void*, int kind)
    {
        ClearListener& self = *static_cast<ClearListener*>(userData);
        // Other kinds of event arrive through the same callback and must not be counted.
        if (kind != EventManager::kAnimatorClearEvent)
            return;
        ++self.events;
        self.dataPresent = self.animator->GetEvaluationData().m_AvatarMemory != nullptr;
    }
    Animator* animator = nullptr;
};

// Fixture for the Animator in a running player. Game objects go into m_Roots and assets into
// m_Assets as they are made, and TearDown destroys what is in these lists. A test that destroys
// such an object itself has to take it out of its list, or it would be destroyed twice.
class AnimatorTest : public PlayerFixture
{
protected:
    void StartEmptyPlayer()
    {
        PrepareBuiltRuntimeWithFiles([](DataBuilder&, BuiltFile& mainData) { BuildLevelManagers(mainData, 0); });
        StartPlayerOrFail();
    }
    // Game objects go first, so the Animators are gone before the avatars, controllers and clips
    // they refer to. The player is taken down last, because destroying objects still needs it.
    void TearDown() override
    {
        for (Korva::GameObject* gameObject : m_Roots)
            DestroyObjectHighLevel(gameObject, false);
        for (Object* asset : m_Assets)
            DestroySingleObject(asset);
        PlayerFixture::TearDown();
    }

    // Root (the Animator's object) with a child "Child" holding a mesh renderer.
    Korva::GameObject& Rig(bool childRenderer = true)
    {
        Korva::GameObject& root = MakeObject("Root", nullptr);
        m_Roots.push_back(&root);
        Korva::GameObject& child = MakeObject("Child", &TransformOf(root));
        if (childRenderer)
            AddComponent(child, "MeshRenderer", nullptr);
        return root;
    }
    template<class T>
    T* Keep(T* asset)
    {
        // Inserting at the front makes TearDown destroy assets in the reverse order of their
        // creation. TwoClipController keeps a, b and then the controller, so the controller goes
        // first, then b, then a, and no controller outlives its clips.
        m_Assets.insert(m_Assets.begin(), asset);
        return asset;
    }
    // The clips start at x = 0 and x = 5, so their values differ at equal times. The controller
    // and both clips are kept by the fixture, and the caller must not destroy them.
    AnimatorController* TwoClipController(int layers)
    {
        AnimationClip* a = Keep(MakeClip("Child", 0.0f));
        AnimationClip* b = Keep(MakeClip("Child", 5.0f));
        return Keep(MakeController({a, b}, layers));
    }

    // Runs the whole path from a written file to an initialized Animator for one update mode; both
    // loading tests are calls of it.
    void LoadAndCheck(int updateMode);

    std::vector<Korva::GameObject*> m_Roots;
    std::vector<Object*> m_Assets;
};

// The scene of the loading tests: the rig placed and scaled, a generic avatar, and a controller of two layers with
// its blob over two clips that move the child.
Animator& BuildAnimatorScene(BuiltFile& file, int updateMode)
{
    // Assets and scene objects share one file here; the second name only marks which objects are
    // assets.
    BuiltFile& shared = file;
    Avatar* avatar = shared.Produce<Avatar>();
    {
        // The avatar's blob, filled as the support does for one made in code.
        Avatar* made = MakeAvatar(false);
        using namespace talvine;
        // The constant has to come from the allocator of the avatar that is written. The avatar
        // made by the support only lends its hash for "Child" and is destroyed at the end of the
        // block, so nothing may point into it.
        memory::Allocator& allocator = avatar->GetAllocator();
        skeleton::Skeleton* skeleton = skeleton::CreateSkeleton(2, 0, allocator);
        skeleton->m_Node[0].m_ParentId = -1;
        skeleton->m_Node[1].m_ParentId = 0;
        skeleton->m_ID[0] = 0;
        skeleton->m_ID[1] = made->GetAsset()->m_AvatarSkeleton->m_ID[1];
        skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose(skeleton, allocator);
        avatar->SetAsset(animation::CreateAvatarConstant(skeleton, pose, pose, nullptr, nullptr, -1, math::xform(),
                                                         allocator),
                         4096);
        avatar->GetTOS()[skeleton->m_ID[1]] = "Child";
        DestroySingleObject(made);
    }
    AnimationClip* a = shared.Produce<AnimationClip>();
    AnimationClip* b = shared.Produce<AnimationClip>();
    FillClip(*a, "Child", 0.0f);
    FillClip(*b, "Child", 5.0f);
    AnimatorController* controller = shared.Produce<AnimatorController>();
    // BuildController is used without the awake. The bindings are made when the loaded controller
    // awakes, and LoadAndCheck looks for them there.
    BuildController(*controller, {a, b}, 2);
    // Position, rotation and scale all differ from their defaults, so an avatar transform left at
    // identity cannot pass the comparison after loading. The scale of 2 is also checked as a plain
    // number.
    Korva::GameObject& root = BuildGameObject(file, "Root", nullptr, Vector3f(1.0f, 2.0f, 3.0f),
                                              Vector3f(0.0f, 90.0f, 0.0f), Vector3f(2.0f, 2.0f, 2.0f));
    Korva::GameObject& child = BuildGameObject(file, "Child", root.QueryComponentTransform(), Vector3f(0.0f, 1.0f, 0.0f));
    MeshFilter* filter = file.Produce<MeshFilter>();
    MeshRenderer* renderer = file.Produce<MeshRenderer>();
    Korva::GameObject::AddComponentInternal(child, *filter);
    Korva::GameObject::AddComponentInternal(child, *renderer);
    Animator* animator = file.Produce<Animator>();
    animator->SetAvatar(PPtr<Avatar>(avatar));
    animator->SetController(PPtr<RuntimeAnimatorController>(controller));
    animator->SetUpdateMode(updateMode);
    // Culling mode 1 makes the Animator watch renderers, which is why the child gets a mesh
    // renderer below the root. After loading exactly one watched renderer is expected.
    animator->SetCullingMode(1);
    Korva::GameObject::AddComponentInternal(root, *animator);
    return *animator;
}

// The stored form of version 2, with or without "m_AnimatePhysics".
struct AnimatorV2Stored
{
    // One Transfer serves both for building the type tree and for writing the bytes, so the two
    // agree. When stored is false the physics field is missing from both, which is not the same as
    // a stored false.
    bool stored;
    bool physics;
    static const char* GetTypeString() { return "Animator"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(2);
        // The value 1 differs from the 0 that the test sets before reading, so finding 1
        // afterwards proves that the field was read.
        int culling = 1;
        transfer.Transfer(culling, "m_CullingMode");
        if (stored)
            transfer.Transfer(physics, "m_AnimatePhysics");
        transfer.Align();
    }
};
} // namespace

// The file holds the whole rig with its avatar, controller and clips; the Animator's game object is read, which
// brings its components, child and assets along, and is made a scene object and activated as the scene loader would.
void AnimatorTest::LoadAndCheck(int updateMode)
{
    // The IDs are collected while the file is built and used after the player has started, because
    // the built objects themselves are not the ones the player loads.
    int animatorID = 0;
    int rootID = 0;
    std::vector<int> sceneIDs;
    PrepareBuiltRuntimeWithFiles([&](DataBuilder& builder, BuiltFile& mainData) {
        BuildLevelManagers(mainData, 0);
        BuiltFile& file = builder.AddFile("animator.assets");
        Animator& built = BuildAnimatorScene(file, updateMode);
        for (const WrittenObject& written : file.GetObjects())
        {
            const int classID = written.object->GetClassID();
            // Avatar, controller and clips remain objects of the file. The rest, such as game
            // objects, transforms, renderer and Animator, is listed to be turned into scene
            // objects later.
            if (classID != ClassID(Avatar) && classID != ClassID(AnimatorController) && classID != ClassID(AnimationClip))
                sceneIDs.push_back(written.object->GetInstanceID());
        }
        animatorID = built.GetInstanceID();
        rootID = built.GetGameObject().GetInstanceID();
    });
    ASSERT_TRUE(StartPlayer());

    PPtr<Korva::GameObject> rootReference;
    rootReference.SetInstanceID(rootID);
    // Converting the reference to a pointer is what loads the root from the file; up to here only
    // its ID was set.
    Korva::GameObject* rootObject = rootReference;
    ASSERT_NE(rootObject, nullptr);
    // Read outside a scene load: made scene objects and activated here, as the scene loader does.
    for (int id : sceneIDs)
        GetPersistentManager().MakeObjectUnpersistent(id, kDontDestroyFromFile);
    rootObject->Activate();
    Animator* animator = static_cast<Animator*>(Object::IDToPointer(animatorID));
    ASSERT_NE(animator, nullptr);
    ASSERT_NE(animator->GetGameObjectPtr(), nullptr);
    // The loaded objects are registered as soon as they are known, so TearDown still destroys them
    // when a later ASSERT leaves the function early. They are appended in the order avatar,
    // controller, clips, which again puts the controller before its clips.
    m_Roots.push_back(animator->GetGameObjectPtr());
    if (Avatar* avatar = animator->GetAvatar())
        m_Assets.push_back(avatar);
    PPtr<AnimatorController> controllerReference;
    controllerReference.SetInstanceID(animator->GetControllerReference().GetInstanceID());
    AnimatorController* controller = controllerReference;
    ASSERT_NE(controller, nullptr);
    m_Assets.push_back(controller);
    for (const PPtr<AnimationClip>& clip : controller->GetAnimationClips())
        if (AnimationClip* loaded = clip)
            m_Assets.push_back(loaded);
    ASSERT_EQ(controller->GetAnimationClips().size(), 2u);
    ASSERT_NE(controller->GetAsset(), nullptr) << "the blob came from the file";
    EXPECT_EQ(controller->GetAsset()->m_LayerCount, 2u);
    ASSERT_NE(controller->GetAnimationSetBindings(), nullptr);
    Transform& rootTransform = *animator->GetGameObject().QueryComponentTransform();
    ASSERT_EQ(rootTransform.GetChildrenCount(), 1u);
    EXPECT_TRUE(animator->GetGameObject().IsActive());
    EXPECT_TRUE(animator->IsInitialize());
    const AnimatorManager& manager = *GetAnimatorManager();
    // Update mode 1 belongs to the fixed list and the other mode used here to the frame list. The
    // index for the list that does not hold the Animator must be -1.
    if (updateMode == 1)
    {
        EXPECT_TRUE(AnimatorListedIn(manager.GetFixedUpdateAnimators(), animator, animator->GetFixedUpdateListIndex()));
        EXPECT_EQ(animator->GetUpdateListIndex(), -1);
    }
    else
    {
        EXPECT_TRUE(AnimatorListedIn(manager.GetUpdateAnimators(), animator, animator->GetUpdateListIndex()));
        EXPECT_EQ(animator->GetFixedUpdateListIndex(), -1);
    }
    // The two sizes together must be 1, which rules out an entry in both lists as well as a double
    // entry in one.
    EXPECT_EQ(manager.GetUpdateAnimators().size() + manager.GetFixedUpdateAnimators().size(), 1u);
    ExpectAvatarXIsTransform(*animator, rootTransform);
    // The comparison before this one would also pass if the transform had lost its scale in the
    // file, so the value is checked against the 2 that was written.
    EXPECT_FLOAT_EQ(animator->GetEvaluationData().m_AvatarMemory->m_AvatarX.s.x, 2.0f);
    ASSERT_NE(animator->GetEvaluationData().m_AvatarConstant, nullptr);
    // A constant that comes from an avatar asset is borrowed. The Animator owns one only when it
    // had to make it itself, as the test of the data set's shapes shows.
    EXPECT_FALSE(animator->GetEvaluationData().m_OwnsAvatarConstant) << "the loaded avatar's constant";
    EXPECT_EQ(animator->GetContainedRenderers().size(), 1u) << "the child's renderer is watched";
    EXPECT_EQ(animator->GetAvatarRoot(), &rootTransform);
}

TEST_F(AnimatorTest, LoadedAnimatorIsInitializedInTheFrameListAndPlacedWhereItsTransformIs)
{
    LoadAndCheck(0);
}

// Same scene and same checks; only the written update mode differs, so this also shows that the
// mode survives the file.
TEST_F(AnimatorTest, LoadedAnimatorOfUpdateModeOneIsInTheFixedList)
{
    LoadAndCheck(1);
}

// Each message frees the data (event raised with the data still there, fence completed, allocations back), and the
// next Prepare rebuilds it from the current transform.
TEST_F(AnimatorTest, InvalidationFreesTheDataAndPrepareRebuildsIt)
{
    StartEmptyPlayer();
    struct Case
    {
        const char* name;
        int kind; // 0-2 the three messages sent directly; 3 avatar reloaded, 4 clip changed, 5 controller destroyed
    } cases[] = {{"avatar", 0}, {"motion", 1}, {"controller", 2}, {"avatar awake", 3}, {"clip renamed", 4},
                 {"controller destroyed", 5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Korva::GameObject& root = Rig();
        AnimationClip* clip = Keep(MakeClip("Child", 0.0f));
        // The controller is not given to Keep, because the last case destroys it in the middle of
        // the test. The other cases destroy it at the end of the loop body.
        AnimatorController* controller = MakeController({clip, clip}, 2);
        Avatar* avatar = Keep(MakeAvatar(false));
        Animator* animator = AddAnimator(root, controller, avatar);
        ASSERT_TRUE(animator->IsInitialize());
        // The binding cache keeps what the first build looked up: count from a rebuild.
        animator->ClearObject();
        // Taken while the data is cleared, so the count must come back to exactly this number once
        // the data built by the next Prepare has been freed.
        const int before = AnimationAllocations();
        ASSERT_TRUE(animator->Prepare());
        ClearListener listener;
        listener.animator = animator;
        animator->AddEvent(&ClearListener::Callback, &listener);
        // A fence that other jobs would have left: a group that is complete already.
        animator->GetSkeletonPoseFence() = JobFence();

        MessageData none;
        // Cases 0 to 2 send the message straight to the game object. Cases 3 to 5 change the asset
        // instead, and the Animator has to hear of it as a user of that asset.
        switch (c.kind)
        {
            case 0: root.SendMessageAny(kDidModifyAvatar, none); break;
            case 1: root.SendMessageAny(kDidModifyMotion, none); break;
            case 2: root.SendMessageAny(kDidModifyAnimatorController, none); break;
            case 3: avatar->AwakeFromLoad(kDefaultAwakeFromLoad); break;
            case 4: clip->SetName("Renamed"); break;
            case 5: DestroySingleObject(controller); controller = nullptr; break;
        }
        EXPECT_FALSE(animator->IsInitialize());
        EXPECT_EQ(animator->GetEvaluationData().m_AvatarMemory, nullptr);
        // Exactly one event is expected: a second one would mean that the data was cleared twice
        // for one change.
        EXPECT_EQ(listener.events, 1);
        EXPECT_TRUE(listener.dataPresent) << "listeners hear it before the records go";
        // After the clear the Animator is no longer in the user lists of its avatar and
        // controller, so a later change of either asset has nobody to notify until Prepare
        // registers it again.
        EXPECT_FALSE(animator->GetAvatarUser().IsInList());
        EXPECT_FALSE(animator->GetControllerUser().IsInList());
        EXPECT_FALSE(animator->GetSkeletonPoseFence().HasGroup());
        // Case 5 also destroys the controller, so its count need not return to the number read
        // before and is not compared.
        if (c.kind != 5)
            EXPECT_EQ(AnimationAllocations(), before) << "every record of the data set was freed";

        // The root moves while no evaluation data exists. The new position can therefore get into
        // the avatar transform only through the rebuild.
        TransformOf(root).SetPosition(Vector3f(4.0f, 5.0f, 6.0f));
        if (controller != nullptr)
        {
            EXPECT_TRUE(animator->Prepare());
            ExpectAvatarXIsTransform(*animator, TransformOf(root));
        }
        else
            EXPECT_FALSE(animator->Prepare()) << "a destroyed controller does not resolve";
        // The listener is a local of this loop body and must be removed before it goes out of
        // scope, or the Animator would keep a pointer to a dead object. It is removed before the
        // last clear, which would raise the event again.
        animator->RemoveEvent(&ClearListener::Callback, &listener);
        animator->ClearObject();
        if (controller != nullptr)
            DestroySingleObject(controller);
    }
}

// Goes through combinations of avatar, root-motion bone, controller and hierarchy flag and checks
// which records exist. The avatar half is built in each of them, while the controller half needs a
// controller with bindings. Without one the Animator counts as not initialized, although its
// avatar data is there.
TEST_F(AnimatorTest, DataSetShapes)
{
    StartEmptyPlayer();
    struct Case
    {
        const char* name;
        bool avatar;
        bool rootMotion;
        int controller; // 0 none, 1 without bindings, 2 two layers, 3 no layer
        bool hierarchy;
        bool initialized;
        bool motion;
        // One request is expected for each layer: a controller of two layers gives 2, and one
        // without layers gives 0 and no array at all.
        int gotoRecords;
    } cases[] = {
        {"no avatar, no hierarchy", false, false, 2, false, true, false, 2},
        {"no avatar", false, false, 2, true, true, false, 2},
        {"generic avatar", true, false, 2, true, true, false, 2},
        {"root-motion bone", true, true, 2, true, true, true, 2},
        {"no layer", true, false, 3, true, true, false, 0},
        {"no controller", true, false, 0, true, false, false, 0},
        {"controller without bindings", true, false, 1, true, false, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Korva::GameObject& root = Rig();
        Avatar* avatar = c.avatar ? Keep(MakeAvatar(c.rootMotion)) : nullptr;
        AnimatorController* controller = nullptr;
        if (c.controller == 1)
            controller = Keep(CreateObjectFromCode<AnimatorController>());
        else if (c.controller >= 2)
            controller = TwoClipController(c.controller == 2 ? 2 : 0);
        Animator* animator = AddAnimator(root, controller, avatar, 0, 0, c.hierarchy);
        // A reference into the Animator, not a copy: after a clear or a rebuild the same name
        // shows the current pointers.
        const Animator::TalvineDataSet& set = animator->GetEvaluationData();
        EXPECT_EQ(animator->IsInitialize(), c.initialized);
        ASSERT_NE(set.m_AvatarConstant, nullptr);
        ASSERT_NE(set.m_AvatarMemory, nullptr) << "the avatar half exists in every case";
        // Without an avatar asset the Animator makes its own constant with an empty skeleton and
        // has to free it. With an asset it borrows the asset's constant.
        EXPECT_EQ(set.m_OwnsAvatarConstant, !c.avatar);
        if (!c.avatar)
        {
            ASSERT_FALSE(set.m_AvatarConstant->m_AvatarSkeleton.IsNull());
            EXPECT_EQ(set.m_AvatarConstant->m_AvatarSkeleton->m_Count, 0u);
            EXPECT_EQ(set.m_AvatarOutput->m_SkeletonPoseOutput, nullptr) << "an empty skeleton has no pose";
        }
        else if (!c.hierarchy)
            EXPECT_NE(set.m_AvatarOutput->m_SkeletonPoseOutput, nullptr);
        if (c.initialized)
        {
            // A motion output is made only for the avatar with a root-motion bone; in the other
            // rows the pointer stays null.
            EXPECT_EQ(set.m_AvatarOutput->m_MotionOutput != nullptr, c.motion);
            ASSERT_NE(set.m_GenericBindingConstant, nullptr);
            const talvine::statemachine::GotoStateRequest* requests = set.m_AvatarInput->m_GotoStateRequests;
            EXPECT_EQ(requests != nullptr, c.gotoRecords > 0);
            for (int i = 0; i < c.gotoRecords; ++i)
            {
                // The requests are compared byte by byte, so a field left unset after allocation
                // is found whatever its name or type.
                const unsigned char* bytes = reinterpret_cast<const unsigned char*>(requests + i);
                for (size_t k = 0; k < sizeof(*requests); ++k)
                    EXPECT_EQ(bytes[k], 0) << i << " " << k;
            }
            EXPECT_EQ(animator->GetStateMachineBehaviours().size(), controller->GetBehaviours().size());
        }
        else
        {
            // Prepare fails; the avatar half stays.
            EXPECT_FALSE(animator->Prepare());
            EXPECT_NE(set.m_AvatarMemory, nullptr);
        }
        // The baseline is taken with the data cleared, and then one full round of Prepare and
        // ClearObject must lead back to it. This also covers the rows in which Prepare fails but
        // still builds the avatar half.
        animator->ClearObject();
        const int before = AnimationAllocations();
        EXPECT_EQ(animator->Prepare(), c.initialized) << "rebuilt";
        EXPECT_NE(animator->GetEvaluationData().m_AvatarMemory, nullptr);
        animator->ClearObject();
        EXPECT_EQ(AnimationAllocations(), before) << "created, cleared and rebuilt without a leak";
    }
}

// A build that could not make the Animator usable is not repeated by every Prepare: the avatar half stays as it was
// and nothing is allocated, until the data is cleared or a reference resolves to another object.
TEST_F(AnimatorTest, AFailedBuildIsNotRepeatedUntilSomethingChanges)
{
    StartEmptyPlayer();
    struct Case
    {
        const char* name;
        int change; // 0 the controller message, 1 a usable controller set, 2 another avatar set
    } cases[] = {{"controller modified", 0}, {"controller replaced", 1}, {"avatar replaced", 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Korva::GameObject& root = Rig();
        // A controller without a constant has no bindings, so the first build makes the avatar
        // half and fails for the controller half.
        AnimatorController* empty = Keep(CreateObjectFromCode<AnimatorController>());
        Animator* animator = AddAnimator(root, empty, Keep(MakeAvatar(false)));
        ASSERT_FALSE(animator->IsInitialize());
        const Animator::TalvineDataSet& set = animator->GetEvaluationData();
        const void* memory = set.m_AvatarMemory;
        ASSERT_NE(memory, nullptr);
        const int before = AnimationAllocations();
        // Two counts are taken because they catch different things. The live count would miss a
        // buffer that is allocated and freed again within one Prepare, while the number of
        // allocation calls shows it.
        const size_t calls = GetThreadAllocationCalls();
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(animator->Prepare());
        EXPECT_EQ(GetThreadAllocationCalls() - calls, 0u);
        EXPECT_EQ(AnimationAllocations(), before);
        // The same address shows that the avatar half was neither freed nor built anew by the
        // three failed calls.
        EXPECT_EQ(set.m_AvatarMemory, memory);

        switch (c.change)
        {
            case 0:
            {
                MessageData none;
                // The message clears the data, and with it the record of the failed build. The
                // next Prepare therefore builds again, and fails again because the controller is
                // still empty.
                root.SendMessageAny(kDidModifyAnimatorController, none);
                EXPECT_EQ(set.m_AvatarMemory, nullptr);
                EXPECT_FALSE(animator->Prepare());
                EXPECT_NE(set.m_AvatarMemory, nullptr) << "built again after the clear";
                break;
            }
            case 1:
                // Only the reference is set, with no message and no awake. Prepare has to notice
                // by itself that the controller now resolves to another object.
                animator->SetController(PPtr<RuntimeAnimatorController>(TwoClipController(2)));
                EXPECT_TRUE(animator->Prepare());
                break;
            case 2:
            {
                // The controller is still the empty one, so Prepare goes on returning false and
                // its result cannot show a rebuild. The allocation calls show it instead. They are
                // counted after the new avatar is made, so that its own allocations are left out.
                animator->SetAvatar(PPtr<Avatar>(Keep(MakeAvatar(true))));
                const size_t kept = GetThreadAllocationCalls();
                EXPECT_FALSE(animator->Prepare());
                EXPECT_GT(GetThreadAllocationCalls() - kept, 0u) << "built again for the new avatar";
                break;
            }
        }
        animator->ClearObject();
    }
}

// Update mode x enabled x active x controller reference: the list that holds it.
TEST_F(AnimatorTest, ManagerMembership)
{
    // First runs 4 modes with 8 combinations of flags, 32 Animators one after the other, and then
    // follows two Animators through changes of mode. The controller has one layer and is shared by
    // all of them.
    StartEmptyPlayer();
    AnimatorController* controller = TwoClipController(1);
    const AnimatorManager& manager = *GetAnimatorManager();
    for (int mode : {0, 1, 2, 7})
        for (bool enabled : {true, false})
            for (bool active : {true, false})
                for (bool reference : {true, false})
                {
                    SCOPED_TRACE(testing::Message() << mode << enabled << active << reference);
                    Korva::GameObject& root = Rig(false);
                    // The object is deactivated before the Animator is added, so that the Animator
                    // never joins a list in the inactive cases. The enabled flag, in contrast, is
                    // set after the awake, so the disabled cases also cover leaving a list.
                    if (!active)
                        root.Deactivate(Korva::kNormalDeactivate);
                    Animator* animator = AddAnimator(root, reference ? controller : nullptr, nullptr, 0, mode);
                    animator->SetEnabled(enabled);
                    // All three conditions are needed to be listed. The mode then picks the list:
                    // 1 is the fixed one, while 0, 2 and 7 go to the frame list.
                    const bool listed = enabled && active && reference;
                    const bool fixed = mode == 1;
                    EXPECT_EQ(AnimatorListedIn(manager.GetFixedUpdateAnimators(), animator,
                                               animator->GetFixedUpdateListIndex()),
                              listed && fixed);
                    EXPECT_EQ(AnimatorListedIn(manager.GetUpdateAnimators(), animator, animator->GetUpdateListIndex()),
                              listed && !fixed);
                    if (!listed || fixed)
                        EXPECT_EQ(animator->GetUpdateListIndex(), -1);
                    if (!listed || !fixed)
                        EXPECT_EQ(animator->GetFixedUpdateListIndex(), -1);
                    // Destroyed within the loop body so that both lists can be checked for being
                    // empty afterwards. The root was the last one pushed, so pop_back removes
                    // exactly its pointer and TearDown does not destroy it again.
                    DestroyObjectHighLevel(&root, false);
                    m_Roots.pop_back();
                }
    EXPECT_TRUE(manager.GetUpdateAnimators().empty());
    EXPECT_TRUE(manager.GetFixedUpdateAnimators().empty());

    // A mode changed between two awakes leaves the old list; mode 7 leaves and rejoins at every awake.
    Korva::GameObject& a = Rig(false);
    Korva::GameObject& b = Rig(false);
    Animator* first = AddAnimator(a, controller, nullptr);
    Animator* second = AddAnimator(b, controller, nullptr);
    ASSERT_EQ(second->GetUpdateListIndex(), 1);
    // Setting the mode alone moves nothing; the awake does. The first Animator leaves index 0 of
    // the frame list, and the last entry, the second Animator, moves from 1 to 0 to fill the gap.
    first->SetUpdateMode(1);
    first->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(first->GetUpdateListIndex(), -1);
    EXPECT_EQ(first->GetFixedUpdateListIndex(), 0);
    EXPECT_EQ(second->GetUpdateListIndex(), 0) << "the last entry took the hole";
    ASSERT_EQ(manager.GetUpdateAnimators().size(), 1u);
    // The second Animator is given mode 7 but does not awake yet, so it stays at index 0. The
    // first one returns from the fixed list and is appended at index 1.
    second->SetUpdateMode(7);
    first->SetUpdateMode(0);
    first->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(first->GetUpdateListIndex(), 1);
    EXPECT_TRUE(manager.GetFixedUpdateAnimators().empty());
    // Now the second one leaves index 0, the first moves down from 1 to 0, and the second is
    // appended again at 1. The two have changed places although neither changed its list.
    second->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(second->GetUpdateListIndex(), 1) << "left and rejoined at the end";
    EXPECT_EQ(first->GetUpdateListIndex(), 0);
}

// The first part checks which bits of the change mask copy which part of the transform into the
// avatar transform. The second part checks how the avatar root is found.
TEST_F(AnimatorTest, TransformChangedAndAvatarRoot)
{
    StartEmptyPlayer();
    Korva::GameObject& root = Rig(false);
    Animator* animator = AddAnimator(root, nullptr, nullptr);
    Transform& t = TransformOf(root);
    ASSERT_NE(animator->GetEvaluationData().m_AvatarMemory, nullptr) << "the avatar half exists without controller";
    struct Case
    {
        int mask;
        // Bit 1 copies the position, bit 2 the rotation and bit 8 the scale, while 4 and 16 on
        // their own copy nothing. The mask 11 is 1 + 2 + 8 and copies all three.
        bool t, q, s;
    } cases[] = {{1, true, false, false}, {2, false, true, false}, {8, false, false, true}, {4, false, false, false},
                 {16, false, false, false}, {11, true, true, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mask);
        animator->CreateObject();
        // Fetched again after CreateObject in each round, because that call may build new memory
        // and an older reference would then point to freed data.
        math::xform& x = const_cast<math::xform&>(animator->GetEvaluationData().m_AvatarMemory->m_AvatarX);
        // The value 9 marks a part as untouched. The root was never moved, so a copied part shows
        // 0 for the position, 1 for the w of the rotation or 1 for the scale, and none of these is
        // 9.
        x = math::xform(math::float4(9.0f, 9.0f, 9.0f, 9.0f), math::float4(9.0f, 9.0f, 9.0f, 9.0f),
                        math::float4(9.0f, 9.0f, 9.0f, 9.0f));
        animator->TransformChanged(c.mask);
        EXPECT_EQ(x.t.x != 9.0f, c.t);
        EXPECT_EQ(x.q.w != 9.0f, c.q);
        EXPECT_EQ(x.s.x != 9.0f, c.s);
        // A copied translation must have its fourth component set to 0 and a copied scale to 1;
        // the marker 9 must not stay there.
        if (c.t)
            EXPECT_EQ(x.t.w, 0.0f);
        if (c.s)
            EXPECT_EQ(x.s.w, 1.0f);
    }
    // Through the message of the object.
    t.SetLocalScale(Vector3f(3.0f, 3.0f, 3.0f));
    EXPECT_FLOAT_EQ(animator->GetEvaluationData().m_AvatarMemory->m_AvatarX.s.x, 3.0f);
    animator->ClearObject();
    // The call has to return without touching the missing avatar memory; reaching the next line is
    // the whole check.
    animator->TransformChanged(15); // nothing before the avatar memory exists

    // Avatar root: the own transform without avatar or asset, or when nothing matches; a deeper match otherwise.
    Korva::GameObject& top = MakeObject("Top", nullptr);
    m_Roots.push_back(&top);
    Korva::GameObject& mid = MakeObject("Mid", &TransformOf(top));
    Animator* outer = AddAnimator(top, nullptr, nullptr);
    EXPECT_EQ(outer->GetAvatarRoot(), &TransformOf(top)) << "no avatar";
    // This avatar exists but has no constant, so there is no skeleton to compare with the
    // hierarchy.
    outer->SetAvatar(PPtr<Avatar>(Keep(CreateObjectFromCode<Avatar>())));
    EXPECT_EQ(outer->GetAvatarRoot(), &TransformOf(top)) << "no asset";
    outer->SetAvatar(PPtr<Avatar>(Keep(MakeAvatar(false))));
    EXPECT_EQ(outer->GetAvatarRoot(), &TransformOf(top)) << "nothing matches";
    // The skeleton has a node "Child" directly below its root. Once "Mid" has a child of that
    // name, "Mid" takes the place of the skeleton's root and becomes the avatar root instead of
    // "Top".
    MakeObject("Child", &TransformOf(mid));
    EXPECT_EQ(outer->GetAvatarRoot(), &TransformOf(mid)) << "found deeper";
}

// Deactivating the object must undo everything the awake set up: the evaluation data, the list
// entry, the watched renderers and the callback registered on them.
TEST_F(AnimatorTest, ClearOrderAndDeactivate)
{
    StartEmptyPlayer();
    Korva::GameObject& root = Rig();
    Animator* animator = AddAnimator(root, TwoClipController(1), Keep(MakeAvatar(false)), 1);
    ASSERT_EQ(animator->GetContainedRenderers().size(), 1u);
    // The pointer is taken before the deactivation, because the list is empty afterwards and the
    // renderer is still needed to raise an event on it.
    Renderer* renderer = animator->GetContainedRenderers()[0];
    root.Deactivate(Korva::kNormalDeactivate);
    EXPECT_FALSE(animator->IsInitialize());
    EXPECT_TRUE(animator->GetContainedRenderers().empty());
    EXPECT_EQ(animator->GetUpdateListIndex(), -1);
    EXPECT_FALSE(renderer->HasEvent(&Animator::AnimatorVisibilityCallback, animator));
    const bool visible = animator->IsVisible();
    // The event is raised by hand on a renderer that is no longer watched. If the callback were
    // still registered, the Animator could change its visibility while inactive.
    renderer->InvokeEvent(EventManager::kRendererBecameVisible);
    EXPECT_EQ(animator->IsVisible(), visible) << "later events reach nothing";
}

// Modes 0, 1, 2 and 9 without renderers; the renderer's events; the catch-up and when it is skipped.
TEST_F(AnimatorTest, VisibilityCulling)
{
    StartEmptyPlayer();
    AnimatorController* controller = TwoClipController(1);
    // With no renderer to ask, only mode 0 counts as visible. Modes 1, 2 and 9 start invisible, so
    // a mode outside the usual range behaves like a culled one.
    for (int mode : {0, 1, 2, 9})
    {
        Korva::GameObject& root = Rig(false);
        Animator* animator = AddAnimator(root, controller, nullptr, mode);
        EXPECT_EQ(animator->IsVisible(), mode == 0) << mode;
        EXPECT_TRUE(animator->GetContainedRenderers().empty());
    }

    Korva::GameObject& root = Rig();
    Animator* animator = AddAnimator(root, controller, nullptr, 1);
    ASSERT_EQ(animator->GetContainedRenderers().size(), 1u);
    Renderer* child = animator->GetContainedRenderers()[0];
    // A forward step with no time would leave the first-evaluation count alone, and the checks
    // below could not tell it from a step that was skipped.
    ASSERT_GT(GetTimeManager().GetDeltaTime(), 0.0f);
    // The controller memory's first-evaluation count reaches 2 only through a forward half with time.
    talvine::animation::ControllerMemory* controllerMemory =
        animator->GetEvaluationData().m_AvatarMemory->m_ControllerMemory.Get();
    controllerMemory->m_FirstEval = 0;

    // The catch-up runs both halves at once: the forward half (m_FirstEval was set, so the FK flag is on), then the
    // write half, which clears m_FirstEval again.
    unsigned batches = Animator::GetUpdateBatchCount();
    // The renderer's own state is changed first and the event is raised after it, because the
    // Animator works out its visibility from the renderers when the event arrives.
    child->RendererBecameVisible();
    child->InvokeEvent(EventManager::kRendererBecameVisible);
    EXPECT_TRUE(animator->IsVisible());
    EXPECT_EQ(controllerMemory->m_FirstEval, 2u) << "FK flag: the previous m_FirstEval";
    // Set back to 0, so that a further forward half would show up again in the checks below.
    controllerMemory->m_FirstEval = 0;
    // The total is 7: 1 for the forward half, and 4 + 2 for the write half, the same 6 that are
    // counted further down when the write half runs alone.
    EXPECT_EQ(Animator::GetUpdateBatchCount() - batches, 1u + 4u + 2u) << "both halves, one layer";
    EXPECT_FALSE(animator->GetEvaluationData().m_AvatarMemory->m_FirstEval) << "cleared by the write half";
    batches = Animator::GetUpdateBatchCount();
    // The Animator is visible already, so a second event must not evaluate it again. Both the
    // count in the controller memory and the number of batches have to stay as they are.
    child->InvokeEvent(EventManager::kRendererBecameVisible);
    EXPECT_EQ(controllerMemory->m_FirstEval, 0u) << "already visible";
    EXPECT_EQ(Animator::GetUpdateBatchCount(), batches);

    child->RendererBecameInvisible();
    child->InvokeEvent(EventManager::kRendererBecameInvisible);
    EXPECT_FALSE(animator->IsVisible());

    // Mode 1 with m_FirstEval cleared: the FK flag follows it (only the write half runs); m_FirstEval is forced on
    // and the output-ready flag off before the call.
    const_cast<talvine::animation::AvatarMemory*>(animator->GetEvaluationData().m_AvatarMemory)->m_FirstEval = false;
    // The ready flag is set by hand, so that finding it cleared after the event proves that the
    // catch-up reset it.
    const_cast<talvine::animation::AvatarMemory*>(animator->GetEvaluationData().m_AvatarMemory)
        ->m_SkeletonPoseOutputReady = true;
    child->RendererBecameVisible();
    child->InvokeEvent(EventManager::kRendererBecameVisible);
    EXPECT_EQ(controllerMemory->m_FirstEval, 0u) << "no forward half";
    // The starting value was taken before the second visible event. The difference of 6 therefore
    // also shows that neither that event nor becoming invisible evaluated anything.
    EXPECT_EQ(Animator::GetUpdateBatchCount() - batches, 4u + 2u) << "the write half";
    EXPECT_FALSE(animator->GetEvaluationData().m_AvatarMemory->m_SkeletonPoseOutputReady);

    // Not listed: nothing evaluated.
    child->InvokeEvent(EventManager::kRendererBecameInvisible);
    child->RendererBecameInvisible();
    child->InvokeEvent(EventManager::kRendererBecameInvisible);
    // Taken out of the manager while invisible. The next event must still change the visibility,
    // since the renderer callback stays registered, but the catch-up is skipped for an Animator
    // that is in no list.
    animator->RemoveFromManager();
    batches = Animator::GetUpdateBatchCount();
    child->RendererBecameVisible();
    child->InvokeEvent(EventManager::kRendererBecameVisible);
    EXPECT_TRUE(animator->IsVisible());
    EXPECT_EQ(controllerMemory->m_FirstEval, 0u);
    EXPECT_EQ(Animator::GetUpdateBatchCount(), batches);

    // A renderer added to the Animator's own object rescans; one added to a child does not.
    AddComponent(TransformOf(root).GetChildPtr(0)->GetGameObject(), "MeshFilter", nullptr);
    Korva::GameObject& grandChild = MakeObject("Grand", TransformOf(root).GetChildPtr(0));
    AddComponent(grandChild, "MeshRenderer", nullptr);
    // The list still has only the child's renderer; the one just added to the grandchild is not
    // noticed yet.
    EXPECT_EQ(animator->GetContainedRenderers().size(), 1u);
    AddComponent(root, "MeshRenderer", nullptr);
    // The rescan walks the whole hierarchy, so it finds three: the root's own renderer, the
    // child's, and the grandchild's that was missed before.
    EXPECT_EQ(animator->GetContainedRenderers().size(), 3u);

    // A destroyed renderer leaves the list and visibility is recomputed from the others.
    Renderer* own = static_cast<Renderer*>(root.QueryComponentImplementation(ClassID(Renderer)));
    ASSERT_NE(own, nullptr);
    DestroyObjectHighLevel(own, false);
    // One of three is destroyed, which leaves the child's and the grandchild's. The child's was
    // made visible above and has not changed since, so the Animator remains visible.
    EXPECT_EQ(animator->GetContainedRenderers().size(), 2u);
    EXPECT_TRUE(animator->IsVisible()) << "the child renderer is still visible";
}

// The type tree, the version-2 physics flag read by name, and the reference order of the remapping pass.
TEST_F(AnimatorTest, StoredForm)
{
    // Checks three uses of the same transfer function: describing the fields as a type tree,
    // visiting the references, and reading data of an older version. Field names, their order and
    // their flags decide whether stored files can be read, so a change to the transfer function
    // shows up here.
    StartEmptyPlayer();
    Korva::GameObject& root = Rig(false);
    Animator* animator = AddAnimator(root, nullptr, nullptr);
    TypeTree tree;
    {
        // The proxy only records the fields in the tree; no stored data is read or written.
        ProxyTransfer proxy(tree, kNoTransferInstructionFlags, reinterpret_cast<char*>(animator), (int)sizeof(Animator));
        animator->VirtualRedirectTransfer(proxy);
    }
    TypeTreeIterator base = tree.Root();
    EXPECT_STREQ(base.Name(), "Base");
    EXPECT_STREQ(base.Type(), "Animator");
    EXPECT_EQ(base.GetNode().m_Version, 3);
    std::vector<std::string> fields;
    std::vector<std::string> flagged;
    std::vector<std::string> aligned;
    // Visits only the direct children of the base node, so a field such as a PPtr counts as one
    // entry and its inner members are left out. The three lists keep the stored order, and the
    // comparisons below depend on it.
    for (TypeTreeIterator child = base.Children(); !child.IsNull(); child = child.Next())
    {
        fields.push_back(std::string(child.Type()) + " " + child.Name());
        if ((child.GetNode().m_MetaFlag & 0x800000) != 0)
            flagged.push_back(child.Name());
        // An aligned field pads the stream to the next boundary. The bools in a row therefore lie
        // packed, and the padding follows the last one of each group.
        if ((child.GetNode().m_MetaFlag & kAlignBytesFlag) != 0)
            aligned.push_back(child.Name());
    }
    const std::vector<std::string> expectedFields = {"PPtr<GameObject> m_GameObject", "UInt8 m_Enabled",
        "PPtr<Avatar> m_Avatar", "PPtr<RuntimeAnimatorController> m_Controller", "int m_CullingMode",
        "int m_UpdateMode", "bool m_ApplyRootMotion", "bool m_LinearVelocityBlending", "bool m_HasTransformHierarchy",
        "bool m_AllowConstantClipSamplingOptimization"};
    EXPECT_EQ(fields, expectedFields);
    EXPECT_EQ(flagged, (std::vector<std::string>{"m_ApplyRootMotion", "m_LinearVelocityBlending", "m_HasTransformHierarchy"}));
    EXPECT_EQ(aligned, (std::vector<std::string>{"m_Enabled", "m_LinearVelocityBlending",
                                                 "m_AllowConstantClipSamplingOptimization"}));

    // The remapping pass: the game object, then the avatar, then the controller.
    Avatar* avatar = Keep(MakeAvatar(false));
    AnimatorController* controller = TwoClipController(1);
    animator->SetAvatar(PPtr<Avatar>(avatar));
    animator->SetController(PPtr<RuntimeAnimatorController>(controller));
    RemapPPtrTransfer collect(kNoTransferInstructionFlags, false);
    struct AnimatorRemapCollector : GenerateIDFunctor
    {
        std::vector<int> seen;
        // Returns the ID it was given, so the pass records the references in the order of the
        // visit and leaves the Animator's own references unchanged.
        int GenerateInstanceID(int id, TransferMetaFlags) override
        {
            seen.push_back(id);
            return id;
        }
    } collector;
    collect.SetGenerateIDFunctor(&collector);
    animator->VirtualRedirectTransfer(collect);
    EXPECT_EQ(collector.seen, (std::vector<int>{root.GetInstanceID(), avatar->GetInstanceID(),
                                                controller->GetInstanceID()}));

    // Version 2: "m_AnimatePhysics" true, false, missing.
    struct Case
    {
        bool stored, physics;
        int mode;
    } cases[] = {{true, true, 1}, {true, false, 0}, {false, false, 0}};
    for (const Case& c : cases)
    {
        AnimatorV2Stored old{c.stored, c.physics};
        // Neither start value is an expected result: the update mode starts at 2 and must end at 1
        // or 0, and the culling mode starts at 0 and must end at 1. A read that did nothing would
        // fail in each case.
        animator->SetUpdateMode(2);
        animator->SetCullingMode(0);
        TypeTree oldTree;
        BuildTypeTree(old, oldTree);
        // The bytes are written from the same object that described the old type tree, and the
        // reader gets both. It finds the old fields by name through that tree, although the
        // Animator now declares version 3.
        const std::vector<uint8_t> bytes = WriteInByteOrder(old, false);
        const SafeReadResult result =
            SafeReadWith(oldTree, bytes, false, [&](SafeBinaryRead& reader) { animator->VirtualRedirectTransfer(reader); });
        // Reading past the end would mean that the old layout was followed wrongly, even if the
        // two values happened to be right.
        EXPECT_FALSE(result.outOfBounds);
        EXPECT_EQ(animator->GetUpdateMode(), c.mode) << c.stored << c.physics;
        EXPECT_EQ(animator->GetCullingMode(), 1);
    }
}
