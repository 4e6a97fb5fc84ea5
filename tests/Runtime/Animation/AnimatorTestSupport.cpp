/*
 * Builds small animation assets and game objects in code, so that Animator tests need no asset
 * files. Each clip, controller and avatar gets its constant data from that asset's own allocator,
 * and the data is then handed to the asset. Clips are tied to transforms by the CRC-32 of a path,
 * the same hash the avatar's skeleton uses for its child node. A controller takes finished clips,
 * and an Animator takes a finished controller and avatar, so assets are made before the Animator
 * that uses them.
 */
#include "AnimatorTestSupport.h"

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/talvine/TalvineClipBuilder.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/crc32.h"
#include "Runtime/talvine/generic/valuearray.h"

namespace animatortest
{
// Columns 0-2 and 3-6 are the position and the rotation (x, y, z, w) of "A", columns 7-9 and 10-13
// those of "A/B". The rotations hold half angles: 60 degrees about y gives sin 30 = 0.5 and cos 30
// = 0.8660254, and 90 degrees about x gives 0.7071068 twice.
const float kChainFrames[2][14] = {
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f},
    {1.0f, 2.0f, -1.0f, 0.0f, 0.5f, 0.0f, 0.8660254f, -1.0f, 0.5f, 3.0f, 0.7071068f, 0.0f, 0.0f, 0.7071068f}};

namespace
{
// Bindings carry no curve index, so the order of the calls has to follow the order of the curves.
// Attribute 1 stands for a position of 3 curves and attribute 2 for a rotation of 4, so the four
// bindings of the chain clip cover 3 + 4 + 3 + 4 = 14 curves.
void AddChainBinding(AnimationClip& clip, const char* path, uint32_t attribute)
{
    KorvaEngine::Animation::GenericBinding binding;
    binding.classID = 4;
    binding.path = talvine::crc32::calculate(path);
    binding.attribute = attribute;
    clip.GetBindingConstant().genericBindings.push_back(binding);
}
}

AnimationClip* MakeChainClip()
{
    AnimationClip* clip = CreateObjectFromCode<AnimationClip>();
    talvine_test::ClipBuilderDescription description;
    description.denseCurveCount = 14;
    description.denseFrameCount = 2;
    description.sampleRate = 1.0f;
    // 28 is 2 frames of 14 curves, copied row by row, so all curves of one frame lie together.
    description.denseSamples.assign(&kChainFrames[0][0], &kChainFrames[0][0] + 28);
    talvine::memory::Allocator& blob = clip->GetBlobAllocator();
    talvine::animation::ClipMuscleConstant* muscle = blob.Construct<talvine::animation::ClipMuscleConstant>();
    muscle->m_Clip = talvine_test::BuildTestClip(description, blob);
    for (int32_t& index : muscle->m_IndexArray)
        index = -1;
    muscle->m_StopTime = 1.0f;
    muscle->m_LoopTime = true;
    clip->SetMuscleClip(muscle, 1);
    AddChainBinding(*clip, "A", 1);
    AddChainBinding(*clip, "A", 2);
    AddChainBinding(*clip, "A/B", 1);
    AddChainBinding(*clip, "A/B", 2);
    return clip;
}

Korva::GameObject& MakeObject(const char* name, Transform* parent)
{
    Korva::GameObject& gameObject = CreateGameObject(name, "Transform", nullptr);
    if (parent != nullptr)
        TransformOf(gameObject).SetParent(parent);
    return gameObject;
}

Transform& TransformOf(Korva::GameObject& gameObject)
{
    return *gameObject.QueryComponentTransform();
}

AnimationClip* MakeClip(const char* path, float x)
{
    AnimationClip* clip = CreateObjectFromCode<AnimationClip>();
    FillClip(*clip, path, x);
    return clip;
}

// Appends its binding and does not clear the list, so it expects a clip that has none yet. The
// three curves are the x, y and z of one position binding.
void FillClip(AnimationClip& clip, const char* path, float x)
{
    talvine_test::ClipBuilderDescription description;
    description.denseCurveCount = 3;
    description.denseFrameCount = 2;
    description.sampleRate = 1.0f;
    // Frame 0 comes first, then frame 1: an x of 5 gives (5, 0, 0) at 0 s and (6, 0, 0) at 1 s.
    description.denseSamples = {x, 0.0f, 0.0f, x + 1.0f, 0.0f, 0.0f};
    talvine::memory::Allocator& blob = clip.GetBlobAllocator();
    talvine::animation::ClipMuscleConstant* muscle = blob.Construct<talvine::animation::ClipMuscleConstant>();
    muscle->m_Clip = talvine_test::BuildTestClip(description, blob);
    muscle->m_StopTime = 1.0f;
    clip.SetMuscleClip(muscle, 1);
    KorvaEngine::Animation::GenericBinding position;
    position.classID = 4;
    position.path = talvine::crc32::calculate(path);
    position.attribute = 1;
    clip.GetBindingConstant().genericBindings.push_back(position);
}

void FillController(AnimatorController& controller, const std::vector<AnimationClip*>& clips, int layers)
{
    BuildController(controller, clips, layers);
    controller.AwakeFromLoad(kDefaultAwakeFromLoad);
}

// The whole constant is allocated from the controller's own allocator, so the data belongs to the
// controller it is set on. The clip list holds references, and the caller stays responsible for
// destroying the clips.
void BuildController(AnimatorController& controller, const std::vector<AnimationClip*>& clips, int layers)
{
    using namespace talvine;
    memory::Allocator& allocator = controller.GetAllocator();
    animation::ControllerConstant* constant = allocator.Construct<animation::ControllerConstant>();
    // With 0 layers no array is made, and the layer fields stay as the constructor left them.
    if (layers > 0)
    {
        OffsetPtr<animation::LayerConstant>* array =
            allocator.ConstructArray<OffsetPtr<animation::LayerConstant> >((size_t)layers);
        for (int l = 0; l < layers; ++l)
            array[l] = allocator.Construct<animation::LayerConstant>();
        constant->m_LayerArray = array;
        constant->m_LayerCount = (uint32_t)layers;
    }
    // The controller has a single float value. The default values are created from the same
    // description, so both agree in count and type.
    ValueArrayConstant* values = CreateValueArrayConstant(kFloatType, 1, allocator);
    constant->m_Values = values;
    constant->m_DefaultValues = CreateValueArray(values, allocator);
    controller.SetController(constant);
    // Clearing first makes a second build replace the clips instead of adding to them.
    controller.GetAnimationClipsArray().clear();
    for (AnimationClip* clip : clips)
        controller.GetAnimationClipsArray().push_back(PPtr<AnimationClip>(clip));
}

AnimatorController* MakeController(const std::vector<AnimationClip*>& clips, int layers)
{
    AnimatorController* controller = CreateObjectFromCode<AnimatorController>();
    FillController(*controller, clips, layers);
    return controller;
}

// The parent index of node 0 is -1 because it is the root, and node 1 hangs below it. The same
// pose serves for both pose arguments. Without root motion there is no root-motion skeleton and
// the bone index is -1.
Avatar* MakeAvatar(bool rootMotion)
{
    using namespace talvine;
    Avatar* avatar = CreateObjectFromCode<Avatar>();
    memory::Allocator& allocator = avatar->GetAllocator();
    skeleton::Skeleton* skeleton = skeleton::CreateSkeleton(2, 0, allocator);
    skeleton->m_Node[0].m_ParentId = -1;
    skeleton->m_Node[1].m_ParentId = 0;
    skeleton->m_ID[0] = 0;
    skeleton->m_ID[1] = crc32::calculate("Child");
    skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose(skeleton, allocator);
    animation::AvatarConstant* constant = animation::CreateAvatarConstant(
        skeleton, pose, pose, nullptr, rootMotion ? skeleton : nullptr, rootMotion ? 1 : -1, math::xform(), allocator);
    avatar->SetAsset(constant, 4096);
    // The table leads from the hash back to the path, so its key must be the very ID stored in the
    // skeleton.
    avatar->GetTOS()[skeleton->m_ID[1]] = "Child";
    return avatar;
}

Animator* AddAnimator(Korva::GameObject& gameObject, AnimatorController* controller, Avatar* avatar, int cullingMode,
                      int updateMode, bool hierarchy)
{
    Animator* animator = KORVA_NEW(Animator, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::AllocateAndAssignInstanceID(animator);
    // Reset comes before the setters, so the values given by the caller are the ones that remain
    // when the component is added and awakes.
    animator->Reset();
    animator->SetController(PPtr<RuntimeAnimatorController>(controller));
    animator->SetAvatar(PPtr<Avatar>(avatar));
    animator->SetCullingMode(cullingMode);
    animator->SetUpdateMode(updateMode);
    animator->SetHasTransformHierarchy(hierarchy);
    gameObject.AddComponentInternal(animator);
    return animator;
}

// This is a count of live allocations, not of bytes. Two readings that agree show that whatever
// was allocated between them was also freed.
int AnimationAllocations()
{
    return GetMemoryManager().GetAllocator(kMemAnimation)->GetNumberOfAllocations();
}
}
