/*
 * Checks the per-avatar animation records and the helpers that move poses to and from value
 * arrays. An avatar constant is built first, and the input, memory, workspace and output are then
 * made from it; which optional poses exist depends on whether there is a human, a root-motion bone
 * or the skip flag. The later tests use a three-node chain whose node map names a position slot
 * and a quaternion slot for each node, with the rest pose standing in where a slot is missing.
 * Expected values are traced by hand, and numbers found in neither source show which entries a
 * call left alone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/animation/controllerbinding.h"
#include "Runtime/talvine/animation/layerevaluation.h"
#include "TalvineClipBuilder.h"
#include "TalvineHumanoid.h"

namespace
{
namespace animation = talvine::animation;
namespace human = talvine::human;
namespace skeleton = talvine::skeleton;

// A chain of three nodes: root, a hips-like node under it and the root-motion bone under that.
skeleton::Skeleton* AvatarRecordChain(talvine::memory::Allocator& alloc, uint32_t firstID)
{
    skeleton::Skeleton* s = skeleton::CreateSkeleton(3, 0, alloc);
    for (int32_t n = 0; n < 3; ++n)
    {
        // Node 0 gets parent -1, which marks it as the root; nodes 1 and 2 get parents 0 and 1, so
        // a parent comes before its child in the array.
        s->m_Node[n].m_ParentId = n - 1;
        // Two chains made with the same firstID carry equal IDs node for node, so one can be
        // matched against the other.
        s->m_ID[n] = firstID + uint32_t(n);
    }
    return s;
}

// Compares component by component, so two quaternions of opposite sign fail even though they
// describe the same rotation; callers align the signs first. A tolerance of 0 asks for equal
// values.
void AvatarRecordExpectNear(const math::float4& a, const math::float4& b, float tolerance, const char* what)
{
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
    EXPECT_NEAR(a.w, b.w, tolerance) << what;
}

TEST(AvatarRecords, CreateAndDestroyVariants)
{
    // The inputs live in their own allocator. The guard allocator below then holds nothing but the
    // records under test, and its live block count can be expected to return to 0 after each case.
    talvine::memory::ChainedAllocator constants(1 << 16);
    skeleton::Skeleton* avatarSkeleton = AvatarRecordChain(constants, 900);
    skeleton::SkeletonPose* rest = skeleton::CreateSkeletonPose(avatarSkeleton, constants);
    skeleton::Skeleton* chain = AvatarRecordChain(constants, 900);
    talvine_test::TestHumanoidOptions options;
    human::Human* humanoid = talvine_test::CreateTestHumanoid(options, constants);

    talvine_test::TalvineGuardAllocator alloc;
    // One row gives the arguments for the five create calls and says which optional poses have to
    // exist afterwards.
    struct Case
    {
        const char* name;
        skeleton::Skeleton* skeleton;
        skeleton::SkeletonPose* pose;
        human::Human* human;
        int32_t rootMotionBone;
        bool skip;
        // Expected presence: skeletonPose and humanPoses refer to the output, bodyPoses to the
        // workspace, and chainPoses to the root-motion index array and the workspace's global
        // root-motion pose.
        bool skeletonPose, humanPoses, bodyPoses, chainPoses;
    };
    // The skip flag removes the output skeleton pose only in the generic row; the humanoid row
    // sets the flag too and still expects the pose. That row also passes the human's own skeleton
    // as the avatar skeleton, so the index maps between the two are expected to be identities.
    const Case cases[] = {
        {"generic", avatarSkeleton, rest, nullptr, -1, false, true, false, false, false},
        {"generic, skip flag", avatarSkeleton, rest, nullptr, -1, true, false, false, false, false},
        {"root-motion bone", avatarSkeleton, rest, nullptr, 2, false, true, false, false, true},
        {"humanoid, skip flag", const_cast<skeleton::Skeleton*>(humanoid->m_Skeleton.Get()),
            const_cast<skeleton::SkeletonPose*>(humanoid->m_SkeletonPose.Get()), humanoid, -1, true, true, true, true,
            false},
    };
    for (const Case& c : cases)
    {
        // The root-motion chain goes in only together with a bone index. With index -1 the
        // skeleton argument is null, and the index array has to stay null as well.
        animation::AvatarConstant* avatar = animation::CreateAvatarConstant(c.skeleton, c.pose, c.pose, c.human,
            c.rootMotionBone != -1 ? chain : nullptr, c.rootMotionBone, math::xform(), alloc);
        // A fatal check, because the following lines dereference the avatar.
        ASSERT_NE(avatar, nullptr) << c.name;
        EXPECT_EQ(avatar->m_RootMotionBoneIndex, c.rootMotionBone) << c.name;
        EXPECT_EQ(avatar->m_HumanSkeletonIndexArray.IsNull(), c.human == nullptr) << c.name;
        EXPECT_EQ(avatar->m_RootMotionSkeletonIndexArray.IsNull(), !c.chainPoses) << c.name;
        // Both chains carry the IDs 900, 901 and 902, so chain node 2 corresponds to avatar node
        // 2.
        if (c.chainPoses)
            EXPECT_EQ(avatar->m_RootMotionSkeletonIndexArray[2], 2) << c.name;
        if (c.human != nullptr)
        {
            EXPECT_EQ(avatar->m_HumanSkeletonIndexArray[0], 0) << c.name;
            EXPECT_EQ(avatar->m_HumanSkeletonReverseIndexArray[1], 1) << c.name;
        }

        animation::AvatarInput* input = animation::CreateAvatarInput(avatar, alloc);
        EXPECT_EQ(input->m_TargetIndex, -1);
        EXPECT_EQ(input->m_TargetTime, 1.0f);
        EXPECT_EQ(input->m_PivotCorrectionWeight, 1.0f);
        EXPECT_FALSE(input->m_LinearVelocityBlending);
        animation::AvatarMemory* memory = animation::CreateAvatarMemory(avatar, alloc);
        // The memory record has to start on a 16-byte boundary; the human poses in the workspace
        // and the output are held to the same rule below.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % 16, 0u);
        EXPECT_TRUE(memory->m_FirstEval);
        EXPECT_FALSE(memory->m_SkeletonPoseOutputReady);
        EXPECT_EQ(memory->m_PivotWeight, 0.5f);
        // A w of 1 is the real part of the identity quaternion, so the avatar transform starts
        // without rotation rather than as an all-zero quaternion.
        EXPECT_EQ(memory->m_AvatarX.q.w, 1.0f);
        EXPECT_EQ(memory->m_Pivot.x, 0.0f);
        // Creating the avatar records attaches nothing for a controller: this pointer, the
        // workspace's controller pointer and the motion output all start null.
        EXPECT_TRUE(memory->m_ControllerMemory.IsNull());
        animation::AvatarWorkspace* workspace = animation::CreateAvatarWorkspace(avatar, alloc);
        EXPECT_EQ(workspace->m_BodySkeletonPoseLocal != nullptr, c.bodyPoses) << c.name;
        EXPECT_EQ(workspace->m_BodySkeletonPoseWorkspace != nullptr, c.bodyPoses) << c.name;
        EXPECT_EQ(workspace->m_HumanPoseWorkspace != nullptr, c.bodyPoses) << c.name;
        EXPECT_EQ(workspace->m_RootMotionSkeletonPoseGlobal != nullptr, c.chainPoses) << c.name;
        if (workspace->m_HumanPoseWorkspace != nullptr)
            EXPECT_EQ(reinterpret_cast<uintptr_t>(workspace->m_HumanPoseWorkspace) % 16, 0u);
        EXPECT_EQ(workspace->m_ControllerWorkspace, nullptr);
        EXPECT_FALSE(workspace->m_IKOnFeet);
        animation::AvatarOutput* output = animation::CreateAvatarOutput(avatar, c.skip, alloc);
        EXPECT_EQ(output->m_SkeletonPoseOutput != nullptr, c.skeletonPose) << c.name;
        EXPECT_EQ(output->m_HumanPoseOutput != nullptr, c.humanPoses) << c.name;
        EXPECT_EQ(output->m_HumanPoseBaseOutput != nullptr, c.humanPoses) << c.name;
        if (output->m_HumanPoseOutput != nullptr)
            EXPECT_EQ(reinterpret_cast<uintptr_t>(output->m_HumanPoseOutput) % 16, 0u);
        EXPECT_EQ(output->m_MotionOutput, nullptr);

        // Checked while the five records are still alive, before the destroy calls hand their
        // blocks back.
        EXPECT_TRUE(alloc.GuardsIntact()) << c.name;
        // The records go in the reverse order of their creation, with the avatar they were made
        // from last. Testing the block count inside the loop makes a leftover block show up first
        // under the case that caused it.
        animation::DestroyAvatarOutput(output, alloc);
        animation::DestroyAvatarWorkspace(workspace, alloc);
        animation::DestroyAvatarMemory(memory, alloc);
        animation::DestroyAvatarInput(input, alloc);
        animation::DestroyAvatarConstant(avatar, alloc);
        EXPECT_EQ(alloc.LiveBlocks(), 0u) << c.name;
    }
    // Null is an accepted argument for these destroy functions; the calls just have to return.
    animation::DestroyAvatarConstant(nullptr, alloc);
    animation::DestroyAvatarMemory(nullptr, alloc);
    animation::DestroyAvatarWorkspace(nullptr, alloc);
    animation::DestroyAvatarOutput(nullptr, alloc);
    // Destroyed after the loop, since the humanoid row hands this object's skeleton and pose to
    // the avatar.
    talvine_test::DestroyTestHumanoid(humanoid, constants);
}

// Looks up the table of renamed fields for the avatar class. The initializers run first, then the
// class registers itself, then the lookups are made, and cleanup comes last so the global state
// does not outlive the test.
TEST(AvatarRecords, OldFieldNamesAccepted)
{
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    animation::AvatarConstant::InitializeClass();
    const AllowNameConversions::OldNames* skeletonNames =
        GetAllowNameConversions(GetGlobalAllowNameConversions(), "AvatarConstant", "m_AvatarSkeleton");
    // The lookup result is a pointer and is dereferenced next, so a null has to end the test here.
    ASSERT_NE(skeletonNames, nullptr);
    EXPECT_EQ(skeletonNames->count("m_Skeleton"), 1u);
    const AllowNameConversions::OldNames* poseNames =
        GetAllowNameConversions(GetGlobalAllowNameConversions(), "AvatarConstant", "m_AvatarSkeletonPose");
    ASSERT_NE(poseNames, nullptr);
    EXPECT_EQ(poseNames->count("m_SkeletonPose"), 1u);
    // A name that was not registered has to be absent, which shows that the set holds particular
    // names and does not accept just any.
    EXPECT_EQ(poseNames->count("m_DefaultPose"), 0u);
    RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
}

// Pose <-> values through a node map, and the chain forms that stop below the root.
TEST(AvatarRecords, PoseValueMaps)
{
    talvine::memory::ChainedAllocator alloc(1 << 14);
    skeleton::Skeleton* s = AvatarRecordChain(alloc, 900);
    skeleton::SkeletonPose* rest = skeleton::CreateSkeletonPose(s, alloc);
    // The rest x equals the node index, so rest values (0, 1, 2) cannot be confused with the
    // animated 5 and 6.
    for (int32_t n = 0; n < 3; ++n)
        rest->m_X[n].t = math::float4(float(n), 0.0f, 0.0f, 0.0f);
    talvine::ValueArrayConstant* constant = talvine::CreateValueArrayConstant(talvine::kPositionType, 3, alloc);
    constant->m_ValueArray[1].m_Type = talvine::kQuaternionType;
    // Indices count within one type. Entry 2 is the second position after entry 0, so its index is
    // 1 although it stands third in the list.
    constant->m_ValueArray[2].m_Index = 1;
    talvine::ValueArray* values = talvine::CreateValueArray(constant, alloc);
    values->m_PositionValues[0] = math::float4(5.0f, 0.0f, 0.0f, 0.0f);
    values->m_PositionValues[1] = math::float4(6.0f, 0.0f, 0.0f, 0.0f);
    values->m_QuaternionValues[0] = math::float4(0.0f, 1.0f, 0.0f, 0.0f);
    // Each entry holds slots into the typed value arrays. Node 0 has a position only, node 2 has
    // position 1 and quaternion 0, and node 1 keeps its defaults, which stand for no value.
    animation::SkeletonTQSMap map[3];
    map[0].m_TIndex = 0;
    map[2].m_TIndex = 1;
    map[2].m_QIndex = 0;

    skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose(s, alloc);
    animation::SkeletonPoseFromValue(s, rest, values, map, pose, nullptr, false);
    EXPECT_EQ(pose->m_X[0].t.x, 5.0f);
    EXPECT_EQ(pose->m_X[1].t.x, 1.0f) << "no value: rest pose";
    EXPECT_EQ(pose->m_X[2].t.x, 6.0f);
    EXPECT_EQ(pose->m_X[2].q.y, 1.0f);
    // An entry other than -1 excludes its node, so node 2 is left out by the array while node 0 is
    // left out by the final true argument. The -3 written beforehand occurs in neither the rest
    // pose nor the values, so it survives only where nothing was written.
    const int32_t skip[3] = {-1, -1, 0};
    pose->m_X[0].t.x = pose->m_X[2].t.x = -3.0f;
    animation::SkeletonPoseFromValue(s, rest, values, map, pose, skip, true);
    EXPECT_EQ(pose->m_X[0].t.x, -3.0f) << "root skipped";
    EXPECT_EQ(pose->m_X[2].t.x, -3.0f) << "mapped node skipped";

    // Chain form: node 2 up to stop node 0 (not included).
    const int32_t index[3] = {0, 1, 2};
    // After the walk from node 2, -3 may remain only at the stop node: node 1 has no slot and
    // takes rest x 1, and node 2 takes position 1, which is 6.
    pose->m_X[0].t.x = pose->m_X[1].t.x = pose->m_X[2].t.x = -3.0f;
    animation::SkeletonPoseFromValue(s, rest, values, map, index, pose, 2, 0);
    EXPECT_EQ(pose->m_X[0].t.x, -3.0f);
    EXPECT_EQ(pose->m_X[1].t.x, 1.0f);
    EXPECT_EQ(pose->m_X[2].t.x, 6.0f);

    pose->m_X[0].t.x = 50.0f;
    pose->m_X[2].t.x = 60.0f;
    // The reverse direction over the same chain. Node 2 writes 60 into position 1, node 1 has no
    // slot to write, and position 0 keeps 5 until the full form below visits the root and stores
    // 50.
    animation::ValueFromSkeletonPose(s, pose, map, index, values, 2, 0);
    EXPECT_EQ(values->m_PositionValues[0].x, 5.0f) << "root below the stop is not written";
    EXPECT_EQ(values->m_PositionValues[1].x, 60.0f);
    animation::ValueFromSkeletonPose(s, pose, map, values);
    EXPECT_EQ(values->m_PositionValues[0].x, 50.0f);
}

// The root-motion bone keeps its global placement while hanging under the motion transform.
TEST(AvatarRecords, AdjustPoseForMotionKeepsGlobalPlacement)
{
    talvine::memory::ChainedAllocator alloc(1 << 15);
    skeleton::Skeleton* s = AvatarRecordChain(alloc, 900);
    skeleton::SkeletonPose* rest = skeleton::CreateSkeletonPose(s, alloc);
    // Node 1 gets both an offset and a rotation about z, so composing the transforms in the wrong
    // order would change the result.
    rest->m_X[1].t = math::float4(0.0f, 1.0f, 0.0f, 0.0f);
    rest->m_X[1].q = math::normalize(math::float4(0.0f, 0.0f, 0.3f, 1.0f));
    talvine::ValueArrayConstant* constant = talvine::CreateValueArrayConstant(talvine::kPositionType, 2, alloc);
    constant->m_ValueArray[1].m_Type = talvine::kQuaternionType;
    talvine::ValueArray* values = talvine::CreateValueArray(constant, alloc);
    values->m_PositionValues[0] = math::float4(0.5f, 0.2f, 2.0f, 0.0f);
    values->m_QuaternionValues[0] = math::normalize(math::float4(0.1f, 0.4f, 0.0f, 1.0f));
    animation::SkeletonTQSMap map[3];
    // Node 2 owns slot 0 of the positions and slot 0 of the quaternions; nodes 0 and 1 have no
    // slots and stay at rest.
    map[2].m_TIndex = 0;
    map[2].m_QIndex = 1 - 1;

    for (int32_t boneIndex : {2})
    {
        // The same skeleton serves as avatar skeleton and root-motion skeleton, so bone index 2
        // means the same node in both.
        animation::AvatarConstant* avatar =
            animation::CreateAvatarConstant(s, rest, rest, nullptr, s, boneIndex, math::xform(), alloc);
        animation::AvatarWorkspace* workspace = animation::CreateAvatarWorkspace(avatar, alloc);
        animation::ControllerBindingConstant binding;
        binding.m_Avatar = avatar;
        binding.m_SkeletonTQSMap = map;

        skeleton::SkeletonPose* local = workspace->m_RootMotionSkeletonPoseLocal;
        skeleton::SkeletonPose* global = workspace->m_RootMotionSkeletonPoseGlobal;
        // The adjustment rewrites the value array it is given. Working on a copy keeps the
        // originals for the expected placement and for the root-bone part at the end.
        talvine::ValueArray* work = talvine::CreateValueArray(constant, alloc);
        talvine::ValueArrayCopy(values, work);
        // Global placement of the bone before: rest root (identity) o node 1 o values.
        const math::xform bone(values->m_PositionValues[0], values->m_QuaternionValues[0],
            math::float4(1.0f, 1.0f, 1.0f, 1.0f));
        const math::xform before = math::xformMul(rest->m_X[1], bone);
        const math::xform x(math::float4(0.3f, 0.0f, 1.5f, 0.0f), math::normalize(math::float4(0.0f, 0.38f, 0.0f, 1.0f)),
            math::float4(1.0f, 1.0f, 1.0f, 1.0f));
        animation::AdjustPoseForMotion(&binding, x, work, local, global);

        // The new local transform of the bone is read back from the rewritten slots. Its scale
        // comes from the original, because the value array has no scale entry.
        const math::xform after(work->m_PositionValues[0], work->m_QuaternionValues[0], bone.s);
        // With the bone index above 0 its ancestors hang from x; otherwise x is only the root.
        const math::xform parent = boneIndex > 0 ? math::xformMul(x, rest->m_X[1]) : x;
        // x takes the place of the rest root, so x o node 1 o after has to equal node 1 o bone.
        // The adjusted values therefore cancel x and leave the bone where it was globally.
        const math::xform globalAfter = math::xformMul(parent, after);
        AvatarRecordExpectNear(globalAfter.t, before.t, 1e-5f, "translation");
        // q and -q are the same rotation, so the result is brought to the sign of the expected
        // quaternion before the componentwise comparison.
        AvatarRecordExpectNear(math::align(globalAfter.q, before.q), before.q, 1e-5f, "rotation");
    }

    // A root-motion bone at the root: a chain of one node, nothing below the root to rewrite.
    skeleton::Skeleton* single = skeleton::CreateSkeleton(1, 0, alloc);
    // The ID matches node 0 of s, so the one-node chain corresponds to the avatar's root.
    single->m_ID[0] = 900;
    animation::AvatarConstant* rootAvatar =
        animation::CreateAvatarConstant(s, rest, rest, nullptr, single, 0, math::xform(), alloc);
    animation::AvatarWorkspace* rootWorkspace = animation::CreateAvatarWorkspace(rootAvatar, alloc);
    animation::ControllerBindingConstant rootBinding;
    rootBinding.m_Avatar = rootAvatar;
    rootBinding.m_SkeletonTQSMap = map;
    talvine::ValueArray* work = talvine::CreateValueArray(constant, alloc);
    talvine::ValueArrayCopy(values, work);
    animation::AdjustPoseForMotion(&rootBinding, math::xform(math::float4(1.0f, 2.0f, 3.0f, 0.0f),
        math::quatIdentity(), math::float4(1.0f, 1.0f, 1.0f, 1.0f)), work, rootWorkspace->m_RootMotionSkeletonPoseLocal,
        rootWorkspace->m_RootMotionSkeletonPoseGlobal);
    // Tolerance 0: the position has to come back unchanged despite the motion of (1, 2, 3).
    AvatarRecordExpectNear(work->m_PositionValues[0], values->m_PositionValues[0], 0.0f, "values of a root bone");
}
} // namespace
