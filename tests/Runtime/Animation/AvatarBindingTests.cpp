// Avatar binding constants (a humanoid hierarchy and an optimised one), the humanoid and flattened-skeleton writers,
// and the optimised form of the generic binding constant.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationSetBinding.h"
#include "Runtime/Animation/AnimatorGenericBinding.h"
#include "Runtime/Animation/LegacyStateTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Brannoc/ScriptBehaviourTestSupport.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/talvine/TalvineClipBuilder.h"
#include "Runtime/talvine/animation/animationset.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/animation/controllerbinding.h"
#include "Runtime/talvine/crc32.h"
#include "Runtime/talvine/generic/valuearray.h"

namespace
{
using namespace KorvaEngine::Animation;

// Skeleton IDs, the name array and the mesh's root bone hash all go through this one function, so
// equal paths give equal IDs wherever they are compared. The root's empty path is given ID 0
// directly.
uint32_t AvatarTestCRC(const char* path)
{
    return path[0] == '\0' ? 0 : talvine::crc32::calculate(path);
}

struct AvatarTestNode
{
    const char* path;
    // Index of the parent within the same node list, -1 for the root. The lists here put parents
    // before their children.
    int32_t parent;
};

// Avatars and poses come from m_Chain and are not freed one by one, while binding constants come
// from m_Allocator and must be destroyed by the test. That split is what allows the allocation
// count to serve as a leak check.
class AvatarBindingTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeLegacyStateTests(); }

    Korva::GameObject* AvatarObject(const char* name, Korva::GameObject* parent)
    {
        Korva::GameObject* gameObject = NewLegacyObject(m_World, name);
        if (parent != nullptr)
            T(gameObject).SetParent(&T(parent));
        return gameObject;
    }

    static Transform& T(Korva::GameObject* gameObject) { return *gameObject->QueryComponent<Transform>(); }

    // Skeleton node IDs are the nodes' paths; the name array holds `names` (paths of an optimised hierarchy).
    talvine::animation::AvatarConstant* NewAvatar(const std::vector<AvatarTestNode>& nodes,
                                                  const std::vector<int32_t>& human,
                                                  const std::vector<const char*>& names = {})
    {
        using namespace talvine;
        animation::AvatarConstant* avatar = m_Chain.Construct<animation::AvatarConstant>();
        skeleton::Skeleton* skeleton = skeleton::CreateSkeleton((int32_t)nodes.size(), 0, m_Chain);
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            skeleton->m_Node[i].m_ParentId = nodes[i].parent;
            skeleton->m_ID[i] = AvatarTestCRC(nodes[i].path);
        }
        avatar->m_AvatarSkeleton = skeleton;
        skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose(skeleton, m_Chain);
        avatar->m_DefaultPose = pose;
        // The position in this array is the human node and the value its avatar skeleton node,
        // with -1 for a human node that has none. An empty list leaves the avatar without a map,
        // as the optimised hierarchy needs.
        if (!human.empty())
        {
            int32_t* array = m_Chain.ConstructArray<int32_t>(human.size());
            std::copy(human.begin(), human.end(), array);
            avatar->m_HumanSkeletonIndexArray = array;
            avatar->m_HumanSkeletonIndexCount = (uint32_t)human.size();
        }
        // Entry i is meant to describe skeleton node i by its path in the optimised hierarchy,
        // which may differ from the node's own path.
        if (!names.empty())
        {
            uint32_t* array = m_Chain.ConstructArray<uint32_t>(names.size());
            for (size_t i = 0; i < names.size(); ++i)
                array[i] = AvatarTestCRC(names[i]);
            avatar->m_SkeletonNameIDArray = array;
            avatar->m_SkeletonNameIDCount = (uint32_t)names.size();
        }
        return avatar;
    }

    talvine::skeleton::SkeletonPose* NewPose(const talvine::animation::AvatarConstant* avatar)
    {
        return talvine::skeleton::CreateSkeletonPose(avatar->m_AvatarSkeleton.Get(), m_Chain);
    }

    // Counts live allocations under the kMemAnimation label. Tests take it before creating a
    // binding constant and compare it after destroying that constant, so nothing else under the
    // label may be allocated in between and kept.
    static size_t AnimationAllocations()
    {
        return GetMemoryManager().GetAllocator(kMemAnimation)->GetNumberOfAllocations();
    }

    ScriptWorld m_World;
    talvine::memory::ChainedAllocator m_Chain{8192};
    talvine::memory::TalvineAllocator m_Allocator{kMemAnimation};
};
} // namespace

TEST_F(AvatarBindingTest, HumanoidBindingTheHumanWriterAndADestroyedBone)
{
    Korva::GameObject* root = AvatarObject("Animated", nullptr);
    Korva::GameObject* hips = AvatarObject("Hips", root);
    Korva::GameObject* spine = AvatarObject("Spine", hips);
    Korva::GameObject* head = AvatarObject("Head", spine);
    AvatarObject("Prop", root);
    T(spine).SetLocalScale(Vector3f(1, 1, 1));
    // Node 4 (the left leg) has no transform; node 5 ("Prop") is no human node and not on the first node's chain.
    const talvine::animation::AvatarConstant* avatar =
        NewAvatar({{"", -1}, {"Hips", 0}, {"Hips/Spine", 1}, {"Hips/Spine/Head", 2}, {"Hips/LeftLeg", 1},
                   {"Prop", 0}},
                  {1, 2, -1, 3, 4});

    talvine::skeleton::SkeletonPose* pose = NewPose(avatar); // before counting: the chain allocates blocks
    const size_t before = AnimationAllocations();
    AvatarBindingConstant* constant = CreateAvatarBindingConstant(T(root), avatar, m_Allocator);
    ASSERT_NE(constant, nullptr);
    ASSERT_EQ(constant->skeletonBindingsCount, 6u);
    // Node 0 is absent from the human list yet bound, because it is the parent of the first human
    // node, Hips. "Prop" has a transform but fails both conditions, so its slot stays null like
    // that of the missing leg.
    const Transform* expected[] = {&T(root), &T(hips), &T(spine), &T(head), nullptr, nullptr};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(constant->skeletonBindings[i], expected[i]) << "node " << i;
    // The same two bits are looked for in the pending changes of the hips once the writer has run.
    EXPECT_EQ(constant->transformChangedMask, 3);
    EXPECT_EQ(constant->rootInstanceID, root->GetInstanceID());
    EXPECT_EQ(constant->exposedTransformCount, 0u);

    // The local pose: node 0 and every scale stay, the zero quaternion becomes the identity.
    for (uint32_t i = 0; i < pose->m_Count; ++i)
        pose->m_X[i] = math::xform(math::float4((float)i, 0, 0, 0), math::float4(0, 0, 2, 0), math::float4(3, 3, 3, 1));
    // Each node's x equals its index, which is why the spine is expected at x = 2. Its rotation
    // (0, 0, 2, 0) has length 2 and must come out as (0, 0, 1, 0); the head gets a zero
    // quaternion, which has no direction to normalise.
    pose->m_X[3].q = math::float4(0, 0, 0, 0);
    SetHumanTransformPropertyValues(*constant, *pose);
    EXPECT_EQ(T(root).GetLocalPosition(), Vector3f(0, 0, 0)) << "node 0 is never written";
    EXPECT_EQ(T(spine).GetLocalPosition(), Vector3f(2, 0, 0));
    EXPECT_EQ(T(spine).GetLocalRotation(), Quaternionf(0, 0, 1, 0));
    EXPECT_EQ(T(spine).GetLocalScale(), Vector3f(1, 1, 1));
    EXPECT_EQ(T(head).GetLocalRotation(), Quaternionf(0, 0, 0, 1));
    // The writer leaves its changes pending on the transforms. Bit 8 stays clear on the spine
    // although the pose holds a scale of 3, and the root has nothing pending since it was not
    // written.
    EXPECT_EQ(T(hips).GetPendingChanges() & 3, 3);
    EXPECT_EQ(T(spine).GetPendingChanges() & 8, 0);
    EXPECT_EQ(T(root).GetPendingChanges(), 0);
    // Called on the root alone, this has to clear the pending bits of the head three levels below.
    SetTransformPropertyApplyMainThread(T(root));
    EXPECT_EQ(T(head).GetPendingChanges(), 0);

    // A destroyed bone: its node is cleared and the writer passes over it.
    DestroyObjectHighLevel(head);
    // Only the destroyed bone's slot may be emptied; the spine, its parent, must stay bound. The
    // next write then meets null slots at 3, 4 and 5.
    EXPECT_EQ(constant->skeletonBindings[3], nullptr);
    EXPECT_EQ(constant->skeletonBindings[2], &T(spine));
    SetHumanTransformPropertyValues(*constant, *pose);

    DestroyAvatarBindingConstant(constant, m_Allocator);
    // Matches the count taken before creation, so destroying the constant must return all that it
    // allocated, even after a bone was lost.
    EXPECT_EQ(AnimationAllocations(), before);
    // Destroying after the constant is gone runs no stale callback.
    DestroyObjectHighLevel(spine);
}

// A null avatar still yields a real constant with no nodes, so callers destroy it as usual and
// need no special case.
TEST_F(AvatarBindingTest, NoSkeletonBindsNothing)
{
    Korva::GameObject* root = AvatarObject("Animated", nullptr);
    AvatarBindingConstant* constant = CreateAvatarBindingConstant(T(root), nullptr, m_Allocator);
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(constant->skeletonBindingsCount, 0u);
    EXPECT_EQ(constant->transformChangedMask, 0);
    DestroyAvatarBindingConstant(constant, m_Allocator);
}

TEST_F(AvatarBindingTest, OptimisedHierarchyPlacedFromTheGlobalPose)
{
    Korva::GameObject* root = AvatarObject("Animated", nullptr);
    Korva::GameObject* head = AvatarObject("Head", root);
    Korva::GameObject* hat = AvatarObject("Hat", head);
    Korva::GameObject* body = AvatarObject("Body", root);
    Korva::GameObject* stray = AvatarObject("Stray", root);
    // Moves the root away from the origin so that the checks can tell world from local placement:
    // the head must end at x = 1, not at 11, and the untouched stray stays at x = 10.
    T(root).SetPosition(Vector3f(10, 0, 0));

    // The body's skinned mesh names the hips as its root bone.
    Mesh* mesh = CreateObjectFromCode<Mesh>();
    // Must be the hash of the node's full skeleton path, since it is matched with node 1 of the
    // skeleton below.
    mesh->SetRootBoneNameHash(AvatarTestCRC("Hips"));
    SkinnedMeshRenderer* skin = KORVA_NEW(SkinnedMeshRenderer, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::AllocateAndAssignInstanceID(skin);
    skin->Reset();
    body->AddComponentInternal(skin);
    skin->SetMesh(PPtr<Mesh>(mesh));

    const talvine::animation::AvatarConstant* avatar =
        NewAvatar({{"", -1}, {"Hips", 0}, {"Hips/Spine", 1}, {"Hips/Spine/Head", 2}}, {},
                  {"", "Hips", "Hips/Spine", "Head", "Head/Hat"});

    // Created before the count is taken, because m_Chain may allocate blocks under the counted
    // label.
    talvine::skeleton::SkeletonPose* global = NewPose(avatar);
    const size_t before = AnimationAllocations();
    AvatarBindingConstant* constant = CreateAvatarBindingConstantOpt(T(root), avatar, m_Allocator);
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(constant->skeletonBindingsCount, 0u);
    // The hat is not exposed; the stray transform has no node and no root bone.
    ASSERT_EQ(constant->exposedTransformCount, 2u);
    // The head hangs directly under the root, yet it is tied to node 3, "Hips/Spine/Head": "Head"
    // is entry 3 of the name array.
    EXPECT_EQ(constant->exposedTransforms[0].transform, &T(head));
    EXPECT_EQ(constant->exposedTransforms[0].skeletonIndex, 3);
    EXPECT_EQ(constant->exposedTransforms[0].skeletonIndexForUpdateTransform, 3);
    EXPECT_EQ(constant->exposedTransforms[1].transform, &T(body));
    // The body has no skeleton node of its own, hence -1, and follows node 1 through its mesh. The
    // two indices differ only in such a case; for the head both are 3.
    EXPECT_EQ(constant->exposedTransforms[1].skeletonIndex, -1);
    EXPECT_EQ(constant->exposedTransforms[1].skeletonIndexForUpdateTransform, 1) << "the mesh's root bone";

    global->m_X[1].t = math::float4(0, 1, 0, 0);
    global->m_X[3].t = math::float4(1, 2, 3, 0);
    global->m_X[3].q = math::float4(0, 0, 2, 0);
    SetFlattenedSkeletonTransformsMainThread(*constant, *global, avatar);
    const Vector3f headPosition = T(head).GetPosition();
    EXPECT_NEAR(headPosition.x, 1.0f, 1e-5f);
    EXPECT_NEAR(headPosition.y, 2.0f, 1e-5f);
    EXPECT_NEAR(headPosition.z, 3.0f, 1e-5f);
    const Quaternionf headRotation = T(head).GetRotation();
    // The sign is dropped because q and -q describe the same rotation.
    EXPECT_NEAR(std::fabs(headRotation.z), 1.0f, 1e-5f) << "normalised";
    EXPECT_NEAR(T(body).GetPosition().y, 1.0f, 1e-5f);
    EXPECT_NEAR(T(body).GetPosition().x, 0.0f, 1e-5f);
    EXPECT_EQ(T(stray).GetPosition(), Vector3f(10, 0, 0));

    // The destroyed head's entry is cleared; the write goes on for the body.
    DestroyObjectHighLevel(head);
    EXPECT_EQ(constant->exposedTransforms[0].transform, nullptr);
    (void)hat;
    // A new height is needed: had the body stayed at y = 1, the check could not tell a second
    // write from what the first one left. Reaching 4 proves that the loop went past the emptied
    // entry 0.
    global->m_X[1].t = math::float4(0, 4, 0, 0);
    SetFlattenedSkeletonTransformsMainThread(*constant, *global, avatar);
    EXPECT_NEAR(T(body).GetPosition().y, 4.0f, 1e-5f);

    // The constant goes first, while the body it points to still exists. The mesh is destroyed
    // last, after the body whose renderer uses it.
    DestroyAvatarBindingConstant(constant, m_Allocator);
    EXPECT_EQ(AnimationAllocations(), before);
    DestroyObjectHighLevel(body);
    DestroySingleObject(mesh);
}
