// The animation module: its registration, the IAnimation object it publishes (bone mapping, binding registration,
// the pose fence), the skin matrices computed from an Animator's skeleton pose and the legacy state provider.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationModuleRegistration.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Animation/AnimationStateNetworkProvider.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/CalculateAnimatorSkinMatrices.h"
#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/Animation/LegacyStateTestSupport.h"
#include "Runtime/Animation/TalvineAnimation.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Brannoc/ScriptBehaviourTestSupport.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/ModuleManager.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/skeleton/skeleton.h"
#include "VtableSlot.h"

namespace
{
const char* const kBoneMismatch =
    "The input bones do not match the skeleton of the Avatar(%s).\nPlease check if the Avatar is generated in "
    "optimized mode, or if the Avatar is valid for the attached SkinnedMeshRenderer.";

// The fixed part of the message is under 200 characters, so the short names used here fit the
// buffer; snprintf would cut a longer one and still terminate it.
std::string MismatchText(const char* name)
{
    char text[400];
    std::snprintf(text, sizeof(text), kBoneMismatch, name);
    return text;
}

// These empty functions matter only for their addresses, which the registration test puts into the
// module lists and looks up again.
void ModuleTestICalls()
{
}
void ModuleTestInitialize(void*)
{
}
void ModuleTestCleanup()
{
}

// Returns the index of the first empty entry, or -1 when the list is full. A hole left by an
// unregistered callback counts as empty, even with filled entries after it.
template<class Table>
int ModuleTestFirstFree(const Table& table)
{
    for (int i = 0; i < Table::kMaxCallback; ++i)
        if (table.Get(i) == nullptr)
            return i;
    return -1;
}

// Gives the number of live blocks of the label's allocator. Tests compare a value taken before
// with one taken after, so blocks that others hold do not matter.
size_t AllocationsOf(MemLabelId label)
{
    return GetMemoryManager().GetAllocator(label)->GetNumberOfAllocations();
}

math::xform ModuleTestX(math::float4 t, math::float4 q, math::float4 s)
{
    return math::xform(t, q, s);
}

const math::float4 kNoMove(0.0f, 0.0f, 0.0f, 0.0f);
const math::float4 kNoTurn(0.0f, 0.0f, 0.0f, 1.0f);
const math::float4 kUnitScale(1.0f, 1.0f, 1.0f, 1.0f);

// Compares element by element with an absolute tolerance, since the matrices come from float
// rotations that are rarely exact.
void ExpectMatrixNear(const Matrix4x4f& actual, const Matrix4x4f& expected, const char* what)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << ", element " << i;
}

// Gives a x b, in which b acts on a point first. The order matters: base x root undoes the root,
// while the reverse would not.
Matrix4x4f Product(const Matrix4x4f& a, const Matrix4x4f& b)
{
    Matrix4x4f out = a;
    out *= b;
    return out;
}

Matrix4x4f TRS(Vector3f t, Quaternionf q, Vector3f s)
{
    Matrix4x4f m;
    m.SetTRS(t, q, s);
    return m;
}

// Owns what the tests create: game objects are kept by instance ID, assets by pointer. The matrix
// tests follow one path: NewAvatar, NewAnimator, WrittenPose if the pose is to count as current,
// then NewTask handed to DoCalculateAnimatorSkinMatrices.
class AnimationModuleTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InitializeLegacyStateTests();
        // The cache is made only when there is none, so one that already exists keeps its
        // registrations.
        if (KorvaEngine::Animation::GetGenericAnimationBindingCache() == nullptr)
            KorvaEngine::Animation::InitializeGenericAnimationBindingCache();
    }
    void TearDown() override
    {
        // Game objects go first, because their components refer to the avatars and clips destroyed
        // after them. Looking each one up by ID skips an object that is already gone.
        for (int id : m_Objects)
            if (Object* object = Object::IDToPointer(id))
                DestroyObjectHighLevel(object);
        for (Object* asset : m_Assets)
            DestroySingleObject(asset);
    }

    // An avatar whose skeleton nodes carry the given IDs and parents; the default pose is the identity.
    Avatar* NewAvatar(const char* name, const std::vector<uint32_t>& ids, const std::vector<int32_t>& parents)
    {
        namespace skeleton = talvine::skeleton;
        Avatar* avatar = CreateObjectFromCode<Avatar>();
        avatar->SetName(name);
        m_Assets.push_back(avatar);
        // The skeleton, both poses and the constant all come from the avatar's own allocator, so
        // no test frees them one by one.
        talvine::memory::ChainedAllocator& alloc = avatar->GetAllocator();
        skeleton::Skeleton* sk = skeleton::CreateSkeleton((int32_t)ids.size(), 0, alloc);
        for (size_t i = 0; i < ids.size(); ++i)
        {
            sk->m_ID[i] = ids[i];
            // A parent is an index into the same node array, and -1 marks the root: {-1, 0, 1} is
            // a chain of three nodes.
            sk->m_Node[i].m_ParentId = parents[i];
        }
        skeleton::SkeletonPose* rest = skeleton::CreateSkeletonPose(sk, alloc);
        skeleton::SkeletonPose* defaultPose = skeleton::CreateSkeletonPose(sk, alloc);
        // Points into the avatar made last, so that a test can change its default pose before an
        // Animator uses it. It must not be used once that avatar is destroyed.
        m_DefaultPose = defaultPose;
        avatar->SetAsset(talvine::animation::CreateAvatarConstant(sk, rest, defaultPose, nullptr, nullptr, -1,
                                                                  math::xform(), alloc),
                         1);
        return avatar;
    }

    // An Animator on a new game object, its evaluation data built for the avatar (may be null).
    Animator* NewAnimator(Avatar* avatar, bool hierarchy, bool build = true)
    {
        Korva::GameObject* gameObject = NewLegacyObject(m_World, "Animated");
        m_Objects.push_back(gameObject->GetInstanceID());
        KorvaStr error;
        Animator* animator = static_cast<Animator*>(AddComponent(*gameObject, "Animator", &error));
        EXPECT_NE(animator, nullptr) << error;
        animator->SetAvatar(PPtr<Avatar>(avatar));
        animator->SetHasTransformHierarchy(hierarchy);
        // The avatar and the hierarchy flag have to be set before this point: evaluation data made
        // earlier is dropped here, and GetAvatarConstant builds it anew from the current settings.
        animator->ClearObject();
        if (build)
            animator->GetAvatarConstant();
        return animator;
    }

    // The output pose of an Animator without hierarchy, marked as written this frame.
    static talvine::skeleton::SkeletonPose* WrittenPose(Animator& animator)
    {
        const Animator::TalvineDataSet& data = animator.GetEvaluationData();
        // Without this flag the pose counts as not written, and the matrices are computed from the
        // avatar's default pose instead of the values a test puts in.
        data.m_AvatarMemory->m_SkeletonPoseOutputReady = true;
        return data.m_AvatarOutput->m_SkeletonPoseOutput;
    }

    // Builds a task for a single use: DoCalculateAnimatorSkinMatrices frees it and releases its
    // mesh data reference, so each call needs a new task and a newly acquired reference. The index
    // and output arrays are only pointed to and must outlive the call.
    static CalculateSkinMatricesTask* NewTask(Animator& animator, const uint16_t* indices, int root, int count,
                                              SharedMeshData* meshData, Matrix4x4f* out)
    {
        // Raw memory with no constructor run, so the fields hold garbage until they are assigned
        // below.
        CalculateSkinMatricesTask* task = static_cast<CalculateSkinMatricesTask*>(
            KORVA_MALLOC(kMemTempJobAlloc, sizeof(CalculateSkinMatricesTask)));
        task->animator = &animator;
        task->skeletonIndices = indices;
        task->rootSkeletonIndex = root;
        task->boneCount = count;
        task->sharedMeshData = meshData;
        task->outPose = out;
        return task;
    }

    // The bind poses are matched with the bones by position in the task's index list, not by
    // skeleton node: entry 0 belongs to indices[0].
    Mesh* NewMeshWithBindPoses(const std::vector<Matrix4x4f>& bindPoses)
    {
        Mesh* mesh = CreateObjectFromCode<Mesh>();
        m_Assets.push_back(mesh);
        dynamic_array<Matrix4x4f>& poses = mesh->GetBindPoseForWriting();
        poses.assign(bindPoses.data(), bindPoses.data() + bindPoses.size());
        return mesh;
    }

    ScriptWorld m_World;
    // Instance IDs, so that an object destroyed during a test leaves no dangling pointer behind.
    std::vector<int> m_Objects;
    std::vector<Object*> m_Assets;
    talvine::skeleton::SkeletonPose* m_DefaultPose = nullptr;
    // Used directly, so the mapping and fence tests do not need the module to be initialised.
    TalvineAnimation m_Interface;
};
} // namespace

// Registration.

TEST(AnimationModuleRegistration, FirstFreeSlotOfEachListAndAFullListLeftSilently)
{
    // The manager is shared by the whole process, so the test has to take out again what it puts
    // in.
    ModuleManager& modules = ModuleManager::Get();
    // A hole before a filled entry is taken.
    const int icalls = ModuleTestFirstFree(modules.registerModuleICalls);
    // If the first free slot is k, the first function takes k and the second a later one; removing
    // the first reopens k. The module has to land in k, not behind the last filled slot.
    modules.registerModuleICalls.Register(&ModuleTestICalls);
    modules.registerModuleICalls.Register(&ModuleTestCleanup);
    modules.registerModuleICalls.Unregister(&ModuleTestICalls);
    const int initialize = ModuleTestFirstFree(modules.initializeModule);
    const int cleanup = ModuleTestFirstFree(modules.cleanupModule);
    RegisterModule_Animation();
    EXPECT_EQ(&RegisterModuleICalls_Animation, modules.registerModuleICalls.Get(icalls));
    EXPECT_EQ(&InitializeModule_Animation, modules.initializeModule.Get(initialize));
    EXPECT_EQ(&CleanupModule_Animation, modules.cleanupModule.Get(cleanup));
    modules.registerModuleICalls.Unregister(&RegisterModuleICalls_Animation);
    modules.registerModuleICalls.Unregister(&ModuleTestCleanup);
    modules.initializeModule.Unregister(&InitializeModule_Animation);
    modules.cleanupModule.Unregister(&CleanupModule_Animation);

    // Full clean-up list: absent there only, and nothing logged.
    int free = 0;
    // The free slots are counted first and then all filled, so the list is full however many
    // entries it held before.
    for (int i = 0; i < CallbackArray<>::kMaxCallback; ++i)
        if (modules.cleanupModule.Get(i) == nullptr)
            ++free;
    for (int i = 0; i < free; ++i)
        ASSERT_TRUE(modules.cleanupModule.Register(&ModuleTestCleanup));
    {
        LogRecorder log;
        RegisterModule_Animation();
        EXPECT_TRUE(log.Entries().empty());
    }
    // A full list affects only its own callback: the other two registrations stay in place and are
    // not rolled back.
    EXPECT_FALSE(modules.cleanupModule.IsRegistered(&CleanupModule_Animation));
    EXPECT_TRUE(modules.initializeModule.IsRegistered(&InitializeModule_Animation));
    EXPECT_TRUE(modules.registerModuleICalls.IsRegistered(&RegisterModuleICalls_Animation));
    modules.cleanupModule.Unregister(&ModuleTestCleanup);
    modules.initializeModule.Unregister(&InitializeModule_Animation);
    modules.registerModuleICalls.Unregister(&RegisterModuleICalls_Animation);
    (void)&ModuleTestInitialize;
}

TEST(AnimationModuleRegistration, SlotOrders)
{
    // Callers reach these functions by their position in the virtual table, so reordering the
    // declarations would silently redirect calls made against the old order.
    EXPECT_EQ(0, SlotOf(&IAnimation::PathHashesToIndices));
    EXPECT_EQ(1, SlotOf(&IAnimation::RegisterIAnimationBinding));
    EXPECT_EQ(2, SlotOf(&IAnimation::GetReadWriteGlobalSpaceSkeletonPoseFence));
    EXPECT_EQ(0, SlotOf(&IAnimationStateNetworkProvider::GetNetworkAnimationStateCount));
    EXPECT_EQ(1, SlotOf(&IAnimationStateNetworkProvider::GetNetworkAnimationState));
    EXPECT_EQ(2, SlotOf(&IAnimationStateNetworkProvider::SetNetworkAnimationState));
    // enabled, weight, time.
    EXPECT_LT(offsetof(AnimationStateForNetwork, enabled), offsetof(AnimationStateForNetwork, weight));
    EXPECT_LT(offsetof(AnimationStateForNetwork, weight), offsetof(AnimationStateForNetwork, time));
}

TEST_F(AnimationModuleTest, InitialisationPublishesTheInterfaceAndCleanupFreesIt)
{
    IAnimation* before = GetIAnimation();
    // Has to be null at the start, or the checks below could pass on an interface that something
    // else published.
    ASSERT_EQ(before, nullptr);
    const size_t animationBlocks = AllocationsOf(kMemAnimation);
    InitializeModule_Animation(nullptr);
    ASSERT_NE(GetIAnimation(), nullptr);
    EXPECT_EQ(gCalculateAnimatorSkinMatricesFunc, &CalculateAnimatorSkinMatricesJob);
    // The published interface object is the one block added under this label, and the clean-up
    // below has to give it back.
    EXPECT_EQ(AllocationsOf(kMemAnimation), animationBlocks + 1);

    // Registrations go to the binding cache: the pair appended, the slot filled.
    KorvaEngine::Animation::GenericAnimationBindingCache& cache =
        *KorvaEngine::Animation::GetGenericAnimationBindingCache();
    const size_t pairs = cache.GetRegisteredCustomBindings().size();
    // The cache's address serves as a distinct non-null pointer. The test only compares it and
    // calls nothing through it.
    IAnimationBinding* binding = reinterpret_cast<IAnimationBinding*>(&cache);
    GetIAnimation()->RegisterIAnimationBinding((ClassIDType)212, 23, binding);
    ASSERT_EQ(cache.GetRegisteredCustomBindings().size(), pairs + 1);
    EXPECT_EQ(cache.GetRegisteredCustomBindings().back(), std::make_pair(212, 23));
    EXPECT_EQ(cache.GetCustomBinding(23), binding);
    // The cache outlives this test, so slot 23 is emptied again and nobody can fetch that pointer
    // as a binding.
    cache.RegisterIAnimationBinding(212, 23, nullptr);

    CleanupModule_Animation();
    EXPECT_EQ(GetIAnimation(), nullptr);
    EXPECT_EQ(gCalculateAnimatorSkinMatricesFunc, nullptr);
    EXPECT_EQ(AllocationsOf(kMemAnimation), animationBlocks);
}

// Bone mapping.

TEST_F(AnimationModuleTest, PathHashesToIndices)
{
    Avatar* arm = NewAvatar("Arm", {0u, 111u, 222u}, {-1, 0, 1});
    // Against the avatar's IDs 0, 111 and 222, the first hash is node 2, the second is unknown and
    // the third is node 1.
    const uint32_t hashes[3] = {222u, 999u, 111u};
    struct Case
    {
        const char* what;
        Avatar* avatar;
        bool hierarchy;
        bool active;
        unsigned long count;
        bool result;
        std::vector<uint16_t> indices; // after the call, from 0x1234 each
        const char* errorName;         // null: nothing logged
    };
    // With all three hashes, 222 gives index 2, 999 writes 0xFFFF and ends the mapping, and 111 is
    // never reached, so the last entry keeps 0x1234. A kept hierarchy or an inactive object fails
    // before anything is written or logged, while a count of zero succeeds even without an avatar.
    const Case cases[] = {
        {"hierarchy kept", arm, true, true, 1, false, {0x1234, 0x1234, 0x1234}, nullptr},
        {"inactive", arm, false, false, 1, false, {0x1234, 0x1234, 0x1234}, nullptr},
        {"zero hashes", arm, false, true, 0, true, {0x1234, 0x1234, 0x1234}, nullptr},
        {"zero hashes, no avatar", nullptr, false, true, 0, true, {0x1234, 0x1234, 0x1234}, nullptr},
        {"one found", arm, false, true, 1, true, {2, 0x1234, 0x1234}, nullptr},
        {"second missing", arm, false, true, 3, false, {2, 0xFFFF, 0x1234}, "Arm"},
        {"no avatar", nullptr, false, true, 1, false, {0xFFFF, 0x1234, 0x1234}, "NULL"},
    };
    for (const Case& c : cases)
    {
        // Built without evaluation data, so the mapping starts from an Animator that has only its
        // avatar set.
        Animator* animator = NewAnimator(c.avatar, c.hierarchy, false);
        if (!c.active)
            animator->GetGameObject().Deactivate(Korva::kNormalDeactivate);
        // The filler value shows which entries the call wrote; 0xFFFF would not do, since that is
        // what a missing bone gets.
        uint16_t indices[3] = {0x1234, 0x1234, 0x1234};
        LogRecorder log;
        EXPECT_EQ(m_Interface.PathHashesToIndices(*animator, hashes, c.count, indices), c.result) << c.what;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(indices[i], c.indices[(size_t)i]) << c.what << ", index " << i;
        if (c.errorName == nullptr)
        {
            EXPECT_TRUE(log.Entries().empty()) << c.what;
            continue;
        }
        // An assertion and not an expectation, because the checks below index the first entry.
        ASSERT_EQ(log.Entries().size(), 1u) << c.what;
        EXPECT_EQ(log.Entries()[0].text, MismatchText(c.errorName)) << c.what;
        // The mode is a set of flags, so only the error bits are compared.
        EXPECT_EQ(log.Entries()[0].mode & kError, kError) << c.what;
        EXPECT_EQ(log.Entries()[0].instanceID, c.avatar != nullptr ? c.avatar->GetInstanceID() : 0) << c.what;
    }
}

// Pose fence.

namespace
{
// Atomic because the job may write it on another thread while the test reads it.
std::atomic<bool> gPoseFenceJobDone{false};

void PoseFenceJob(void*, unsigned)
{
    // The delay makes it likely that the job is still running when ClearObject is called. Without
    // it, a ClearObject that does not wait could pass by luck.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gPoseFenceJobDone = true;
}
} // namespace

TEST_F(AnimationModuleTest, JobStoredInThePoseFenceCompletesBeforeClearObject)
{
    Animator* animator = NewAnimator(NewAvatar("Arm", {0u, 111u}, {-1, 0}), false);
    JobFence& fence = m_Interface.GetReadWriteGlobalSpaceSkeletonPoseFence(animator);
    EXPECT_EQ(&fence, &animator->GetSkeletonPoseFence());
    gPoseFenceJobDone = false;
    JobFence job;
    ScheduleJobInternal(job, &PoseFenceJob, nullptr);
    // The copy refers to the same job, so ClearObject can wait for it through the Animator's fence
    // alone.
    fence = job;
    animator->ClearObject();
    EXPECT_TRUE(gPoseFenceJobDone.load());
    // The fence is also emptied, so a later user does not wait for a job that is long finished.
    EXPECT_FALSE(animator->GetSkeletonPoseFence().HasGroup());
    CompleteFenceInternal(job);
}

// Skin matrices.

TEST_F(AnimationModuleTest, SkinMatricesBaseAndBones)
{
    Animator* animator = NewAnimator(NewAvatar("Arm", {0u, 111u, 222u}, {-1, 0, 1}), false);
    talvine::skeleton::SkeletonPose* pose = WrittenPose(*animator);
    ASSERT_NE(pose, nullptr);
    ASSERT_EQ(pose->m_Count, 3u);
    // Sine and cosine of 45 degrees: a quaternion holds half the angle, so (0, h, 0, h) turns by
    // 90 degrees about y.
    const float h = 0.7071068f;
    // Root: 90 degrees about y, moved and scaled; node 1 at rest; node 2 with an unnormalised rotation.
    pose->m_X[0] = ModuleTestX(math::float4(1, 2, 3, 0), math::float4(0, h, 0, h), math::float4(2, 2, 2, 1));
    pose->m_X[1] = ModuleTestX(kNoMove, kNoTurn, kUnitScale);
    pose->m_X[2] = ModuleTestX(math::float4(4, 5, 6, 0), math::float4(0, 0, 0, 2), math::float4(1, 3, 1, 1));
    // The inverse of the root without its scale. Turning (1, 2, 3) by -90 degrees about y gives
    // (-3, 2, 1), and the base has to move that back to the origin, hence (3, -2, -1).
    const Matrix4x4f base = TRS(Vector3f(3, -2, -1), Quaternionf(0, -h, 0, h), Vector3f(1, 1, 1));
    // The pose stores the rotation (0, 0, 0, 2), which has length 2 and normalises to the identity
    // used here.
    const Matrix4x4f bone2 = TRS(Vector3f(4, 5, 6), Quaternionf(0, 0, 0, 1), Vector3f(1, 3, 1));
    const Matrix4x4f root = TRS(Vector3f(1, 2, 3), Quaternionf(0, h, 0, h), Vector3f(2, 2, 2));
    Matrix4x4f bind;
    bind.SetTRS(Vector3f(0, -1, 0), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1));

    const uint16_t indices[2] = {1, 2};
    const size_t jobBlocks = AllocationsOf(kMemTempJobAlloc);
    {
        // With bind poses: base x pose x bind pose; the base undoes the root's rotation and translation.
        Mesh* mesh = NewMeshWithBindPoses({Matrix4x4f::identity, bind});
        SharedMeshData* data = mesh->AcquireSharedMeshData();
        // Read after the acquire, so the count already includes the reference that the task gives
        // up.
        const int references = data->GetRefCount();
        Matrix4x4f out[2];
        DoCalculateAnimatorSkinMatrices(NewTask(*animator, indices, 0, 2, data, out));
        ExpectMatrixNear(out[0], base, "node 1 at rest gives the base");
        // The origin traced through the product: the bind pose moves it to (0, -1, 0), bone 2
        // scales and moves it to (4, 2, 6), and the base turns that to (-6, 2, 4) and shifts it to
        // (-3, 0, 3).
        ExpectMatrixNear(out[1], Product(Product(base, bone2), bind), "bone 2");
        ExpectMatrixNear(Product(base, root), TRS(Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1), Vector3f(2, 2, 2)),
                         "the base undoes the root but for its scale");
        EXPECT_EQ(data->GetRefCount(), references - 1) << "the task's reference is released";
    }
    {
        // Without mesh data: the global pose matrices, whatever the root index.
        Matrix4x4f out[2];
        // The root index is 2 this time and changes nothing, because without mesh data no base is
        // applied.
        DoCalculateAnimatorSkinMatrices(NewTask(*animator, indices, 2, 2, nullptr, out));
        ExpectMatrixNear(out[0], Matrix4x4f::identity, "node 1 unchanged");
        ExpectMatrixNear(out[1], bone2, "node 2 unchanged, rotation normalised, scale kept");
    }
    EXPECT_EQ(AllocationsOf(kMemTempJobAlloc), jobBlocks) << "the tasks are freed";
}

TEST_F(AnimationModuleTest, SkinMatricesUnsafeIndicesAndZeroRotationGiveIdentities)
{
    Animator* animator = NewAnimator(NewAvatar("Arm", {0u, 111u}, {-1, 0}), false);
    talvine::skeleton::SkeletonPose* pose = WrittenPose(*animator);
    // A zero quaternion cannot be normalised: dividing by its length would put NaN into the
    // matrices. Both nodes have one, so the root path and the bone path are each covered.
    pose->m_X[0] = ModuleTestX(math::float4(1, 2, 3, 0), math::float4(0, 0, 0, 0), kUnitScale);
    pose->m_X[1] = ModuleTestX(math::float4(7, 0, 0, 0), math::float4(0, 0, 0, 0), kUnitScale);
    const Matrix4x4f moved = TRS(Vector3f(7, 0, 0), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1));
    Mesh* mesh = NewMeshWithBindPoses({Matrix4x4f::identity, Matrix4x4f::identity, Matrix4x4f::identity});

    // Indices past the two-node pose (a failed mapping, an earlier avatar's): identities, the root one too.
    const uint16_t indices[3] = {0xFFFF, 3, 1};
    Matrix4x4f out[3];
    DoCalculateAnimatorSkinMatrices(NewTask(*animator, indices, 5, 3, mesh->AcquireSharedMeshData(), out));
    ExpectMatrixNear(out[0], Matrix4x4f::identity, "index 0xFFFF");
    ExpectMatrixNear(out[1], Matrix4x4f::identity, "index 3");
    // The base and the bind pose are both identities here, so the translation of node 1 comes
    // through alone.
    ExpectMatrixNear(out[2], moved, "root index 5 gives an identity base; zero rotation the identity");

    // Root 0 has a zero rotation: its base is a plain translation back.
    DoCalculateAnimatorSkinMatrices(NewTask(*animator, indices, 0, 3, mesh->AcquireSharedMeshData(), out));
    // The root at (1, 2, 3) gives a base that moves by (-1, -2, -3), which takes node 1 from (7,
    // 0, 0) to (6, -2, -3).
    ExpectMatrixNear(out[2], TRS(Vector3f(6, -2, -3), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1)), "zero root");
    for (int i = 0; i < 16; ++i)
        EXPECT_FALSE(std::isnan(out[2][i]));
}

TEST_F(AnimationModuleTest, SkinMatricesWithoutPoseAndFromTheDefaultPose)
{
    Matrix4x4f bind = TRS(Vector3f(0, 0, 5), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1));
    Mesh* mesh = NewMeshWithBindPoses({bind, bind});
    const uint16_t indices[2] = {0, 1};
    {
        // An Animator with its hierarchy has no skeleton pose: one error, identities, with mesh data the bind poses.
        Animator* animator = NewAnimator(NewAvatar("Arm", {0u, 111u}, {-1, 0}), true);
        // Filled with the bind pose beforehand, so an identity afterwards proves that the output
        // was written and not just left alone.
        Matrix4x4f out[2] = {bind, bind};
        LogRecorder log;
        DoCalculateAnimatorSkinMatrices(NewTask(*animator, indices, 0, 2, nullptr, out));
        // Checked before the second calculation, so the single entry belongs to the first call.
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].text, "no animated pose. thread failure.");
        ExpectMatrixNear(out[0], Matrix4x4f::identity, "no pose");
        ExpectMatrixNear(out[1], Matrix4x4f::identity, "no pose");
        DoCalculateAnimatorSkinMatrices(NewTask(*animator, indices, 0, 2, mesh->AcquireSharedMeshData(), out));
        // The missing pose counts as an identity for each bone, and an identity times the bind
        // pose is the bind pose itself.
        ExpectMatrixNear(out[0], bind, "no pose, bind pose");
        ExpectMatrixNear(out[1], bind, "no pose, bind pose");
    }
    {
        // Not written this frame: the default pose placed at the avatar's transform, made and freed for the call.
        Avatar* avatar = NewAvatar("Arm", {0u, 111u}, {-1, 0});
        // Puts the child one unit above the root, which tells its matrix apart from the root's.
        m_DefaultPose->m_X[1].t = math::float4(0, 1, 0, 0);
        Animator* animator = NewAnimator(avatar, false);
        // The object moves after NewAnimator has built the evaluation data, so the data is cleared
        // and built again below to start from the new position.
        animator->GetGameObject().QueryComponent<Transform>()->SetPosition(Vector3f(5, 0, 0));
        animator->ClearObject();
        animator->GetAvatarConstant();
        Matrix4x4f out[2];
        LogRecorder log;
        DoCalculateAnimatorSkinMatrices(NewTask(*animator, indices, 0, 2, nullptr, out));
        EXPECT_TRUE(log.Entries().empty());
        ExpectMatrixNear(out[0], TRS(Vector3f(5, 0, 0), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1)), "root");
        // The avatar's position (5, 0, 0) and the child's offset (0, 1, 0) add up. No mesh data is
        // given, so the root is not undone.
        ExpectMatrixNear(out[1], TRS(Vector3f(5, 1, 0), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1)), "child");
    }
}

// Network provider.

TEST_F(AnimationModuleTest, NetworkProviderReadsAndWritesStates)
{
    Korva::GameObject* gameObject = NewLegacyObject(m_World, "Legacy");
    m_Objects.push_back(gameObject->GetInstanceID());
    KorvaStr error;
    Animation* animation = static_cast<Animation*>(AddComponent(*gameObject, "Animation", &error));
    ASSERT_NE(animation, nullptr) << error;
    Animation::Animations clips;
    for (const char* name : {"Walk", "Run"})
    {
        AnimationClip* clip = CreateObjectFromCode<AnimationClip>();
        clip->SetName(name);
        clip->SetLegacy(true);
        m_Assets.push_back(clip);
        clips.push_back(PPtr<AnimationClip>(clip));
    }
    animation->SetClips(clips);

    InitializeAnimationStateNetworkProvider();
    IAnimationStateNetworkProvider* provider = GetIAnimationStateNetworkProvider();
    ASSERT_NE(provider, nullptr);
    // Setting the clips creates no states yet. The count call below is what builds them, so the
    // references to the states can only be taken after it.
    ASSERT_TRUE(animation->GetStates().empty());
    EXPECT_EQ(provider->GetNetworkAnimationStateCount(*animation), 2) << "built on demand";
    ASSERT_EQ(animation->GetStates().size(), 2u);

    // The states follow the order of the clips: index 0 is Walk and index 1 is Run.
    AnimationState& walk = *animation->GetStates()[0];
    AnimationState& run = *animation->GetStates()[1];
    walk.SetEnabled(true);
    walk.SetWeight(0.25f);
    walk.SetTime(1.5f);
    run.SetEnabled(false);
    run.SetWeight(0.0f);
    run.SetTime(0.0f);

    // Count 5 on two states: two read, the rest untouched.
    AnimationStateForNetwork read[5];
    // The weight of -1 marks entries that the call did not write.
    for (AnimationStateForNetwork& entry : read)
        entry = {true, -1.0f, -1.0f};
    // The count is the capacity of the caller's array, not a demand: the smaller of 5 and the two
    // states is used.
    provider->GetNetworkAnimationState(*animation, read, 5);
    EXPECT_TRUE(read[0].enabled);
    EXPECT_EQ(read[0].weight, 0.25f);
    EXPECT_EQ(read[0].time, 1.5f);
    EXPECT_FALSE(read[1].enabled);
    EXPECT_EQ(read[1].weight, 0.0f);
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(read[i].weight, -1.0f) << i;

    // Writing: enabled false stops and resets nothing else; weight as given; time through SetTime. Count 5 again.
    const float walkTarget = walk.GetWeightTarget();
    // The last three entries have no state to go to and must be ignored; the 9s would show up if
    // they were applied to one.
    AnimationStateForNetwork written[5] = {{false, 0.75f, 0.5f}, {true, 0.5f, 2.0f}, {true, 9, 9}, {true, 9, 9},
                                           {true, 9, 9}};
    provider->SetNetworkAnimationState(*animation, written, 5);
    EXPECT_FALSE(walk.IsEnabled());
    EXPECT_EQ(walk.GetWeight(), 0.75f);
    // 0.5 and 2 are exact in both float and double, so no tolerance is needed.
    EXPECT_EQ(walk.GetTime(), 0.5);
    EXPECT_EQ(walk.GetWeightTarget(), walkTarget) << "no fading";
    EXPECT_TRUE(run.IsEnabled());
    EXPECT_EQ(run.GetTime(), 2.0);
    provider->GetNetworkAnimationState(*animation, read, 2);
    EXPECT_EQ(read[0].weight, 0.75f);
    EXPECT_EQ(read[1].time, 2.0f);

    // A negative count touches nothing.
    AnimationStateForNetwork untouched = {true, -1.0f, -1.0f};
    // Only one entry is passed, so a negative count that was treated as a large unsigned number
    // would run past it.
    provider->GetNetworkAnimationState(*animation, &untouched, -1);
    provider->SetNetworkAnimationState(*animation, &untouched, -1);
    EXPECT_EQ(untouched.weight, -1.0f);
    EXPECT_EQ(walk.GetWeight(), 0.75f);
}
