/*
 * Builds and tears down the evaluation data of an animator component, and keeps it in step with
 * its assets, its transform and the manager's lists. CreateObject clears the old data, sets up the
 * avatar records and then attaches the controller records to them, so that order is fixed.
 * Controller memory hanging off the avatar memory is the sign that the component can be evaluated,
 * and Prepare builds on demand when it is absent. Messages about modified assets lead to
 * ClearObject, which leaves the rebuild to a later Prepare.
 */
#include "Runtime/Animation/Animator.h"

#include <cstdio>

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorGenericBinding.h"
#include "Runtime/Animation/AnimatorManager.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/AvatarRootSearch.h"
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/EventManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/talvine/animation/animationset.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/animation/controllerbinding.h"
#include "Runtime/talvine/animation/motionoutput.h"
#include "Runtime/talvine/crc32.h"
#include "Runtime/talvine/skeleton/skeleton.h"
#include "Runtime/talvine/statemachine/statemachine.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(Animator, &Animator::InitializeClass, nullptr, &Animator::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(Animator)

static_assert(sizeof(talvine::statemachine::GotoStateRequest) == 20, "one go-to-state request is 20 bytes");

namespace
{
Animator& AnimatorOfReceiver(void* receiver)
{
    // The void pointer has to hold an Object address. The cast goes through Object because
    // Animator has two bases, and a direct cast from void would skip any pointer adjustment.
    return *static_cast<Animator*>(static_cast<Object*>(receiver));
}

void AnimatorHandleTransformChanged(void* receiver, int, MessageData& data)
{
    AnimatorOfReceiver(receiver).TransformChanged(data.GetInt());
}

void AnimatorHandleClearObject(void* receiver, int, MessageData&)
{
    AnimatorOfReceiver(receiver).ClearObject();
}

void AnimatorHandleDidAddComponent(void* receiver, int, MessageData& data)
{
    AnimatorOfReceiver(receiver).OnAddComponent(data.GetPointer<Korva::Component>());
}

math::float4 AnimatorPositionOf(const Vector3f& v)
{
    return math::float4(v.x, v.y, v.z, 0.0f);
}

// The fourth component is 1 for a scale and 0 for a position, as in the identity transform built
// for the default avatar constant.
math::float4 AnimatorScaleOf(const Vector3f& v)
{
    return math::float4(v.x, v.y, v.z, 1.0f);
}

math::float4 AnimatorRotationOf(const Quaternionf& q)
{
    return math::float4(q.x, q.y, q.z, q.w);
}
} // namespace

// Forgets the pointers without freeing anything. ClearObject therefore releases the records before
// calling it, and the constructor uses it to give a new set its empty state.
void Animator::TalvineDataSet::Reset()
{
    m_AvatarConstant = nullptr;
    m_AvatarInput = nullptr;
    m_AvatarOutput = nullptr;
    m_AvatarMemory = nullptr;
    m_AvatarWorkspace = nullptr;
    m_ControllerConstant = nullptr;
    m_AnimationSetMemory = nullptr;
    m_GenericBindingConstant = nullptr;
    m_AvatarBindingConstant = nullptr;
    m_AnimationSetBindings = nullptr;
    m_OwnsAvatarConstant = false;
}

Animator::Animator(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_UpdateListIndex(-1), m_FixedUpdateListIndex(-1), m_Visible(false), m_CullingMode(0),
      m_UpdateMode(0), m_EvaluationAllocator(kMemAnimation), m_DeltaPosition(Vector3f::zero),
      m_ApplyRootMotion(false), m_LinearVelocityBlending(false), m_ContainedRenderers(kMemDynamicArray),
      m_StateMachineBehaviours(kMemDynamicArray), m_HasMultiThreadedStateMachine(true), m_AvatarUser(this),
      m_ControllerUser(this), m_AllowConstantClipSamplingOptimization(true), m_HasTransformHierarchy(true),
      m_AnimationClips(kMemDynamicArray)
{
}

Animator::~Animator()
{
    // An Animator on an active game object was deactivated (and cleared) first; one destroyed without that still
    // frees what it built.
    if (m_EvaluationData.m_AvatarMemory != nullptr || m_EvaluationData.m_AvatarConstant != nullptr)
        ClearObject();
    m_AnimationClips.clear();
    m_StateMachineBehaviours.clear();
    ClearContainedRenderers();
}

void Animator::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(Animator), kTransformChanged, &AnimatorHandleTransformChanged,
                                              kMessageInt);
    // The built records point at constants that belong to the assets, so a modified controller,
    // motion or avatar makes them stale. All three messages just drop the data.
    Korva::GameObject::RegisterMessageHandler(ClassID(Animator), kDidModifyAnimatorController,
                                              &AnimatorHandleClearObject, 0);
    Korva::GameObject::RegisterMessageHandler(ClassID(Animator), kDidModifyMotion, &AnimatorHandleClearObject, 0);
    Korva::GameObject::RegisterMessageHandler(ClassID(Animator), kDidModifyAvatar, &AnimatorHandleClearObject, 0);
    Korva::GameObject::RegisterMessageHandler(ClassID(Animator), kDidAddComponent, &AnimatorHandleDidAddComponent,
                                              ClassID(Component));
    AnimatorManager::InitializeClass();
    talvine::animation::ControllerConstant::InitializeClass();
    talvine::animation::AvatarConstant::InitializeClass();
    talvine::statemachine::StateConstant::InitializeClass();
    talvine::crc32::table_t::init_table();
    talvine::animation::InitializeMuscleClipTables();
    HumanTrait::InitializeClass();
}

void Animator::CleanupClass()
{
    AnimatorManager::CleanupClass();
    HumanTrait::CleanupClass();
}

void Animator::Reset()
{
    Super::Reset();
    m_CullingMode = kCullingAlwaysAnimate;
    m_ApplyRootMotion = false;
    m_UpdateMode = kUpdateNormal;
    m_HasTransformHierarchy = true;
}

void Animator::MainThreadCleanup()
{
    m_AvatarUser.Clear();
    m_ControllerUser.Clear();
    Super::MainThreadCleanup();
}

void Animator::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // An Animator whose mode changed by loading leaves the list of its old mode here.
    if (m_UpdateMode == kUpdateNormal || m_UpdateMode == kUpdateUnscaledTime)
    {
        // An index of -1 in the list that fits the new mode means the component is in the other
        // list or in none. For example, with mode 0 loaded and a fixed list index of 4, it is
        // removed here, and UpdateInManager at the end can add it again.
        if (m_UpdateListIndex == -1)
            RemoveFromManager();
    }
    else if (m_UpdateMode == kUpdateAnimatePhysics)
    {
        if (m_FixedUpdateListIndex == -1)
            RemoveFromManager();
    }
    else
        RemoveFromManager();
    // Building comes after the removal above because RemoveFromManager clears the data of a
    // disabled component, which would throw away a fresh build.
    CreateObject();
    InitializeVisibilityCulling();
    UpdateInManager();
}

void Animator::Deactivate(Korva::DeactivateOperation operation)
{
    Super::Deactivate(operation);
    ClearObject();
    // Deactivation stops watching the renderers as well, and AwakeFromLoad sets the watching up
    // again.
    ClearContainedRenderers();
}

void Animator::AddToManager()
{
    if (AnimatorManager* manager = GetAnimatorManager())
        manager->AddAnimator(*this);
}

void Animator::RemoveFromManager()
{
    // Without a manager, joining and leaving do nothing, but the clear below still runs for a
    // disabled component.
    if (AnimatorManager* manager = GetAnimatorManager())
        manager->RemoveAnimator(*this);
    // Disabling frees the evaluation data as deactivation does (a running batch then skips the Animator); the
    // renderers stay watched, since enabling again only rejoins the manager and the next Prepare() rebuilds.
    if (!GetEnabled())
        ClearObject();
}

// Acts only when the wanted and the actual membership differ, so repeated calls do no harm. A
// component that is wanted and already listed is left alone even if it sits in the list of another
// mode, which is why AwakeFromLoad removes it first.
void Animator::UpdateInManager()
{
    const bool wanted = IsValid() && IsAddedToManagers();
    const bool listed = m_UpdateListIndex != -1 || m_FixedUpdateListIndex != -1;
    if (wanted && !listed)
        AddToManager();
    else if (listed && !wanted)
        RemoveFromManager();
}

Transform* Animator::GetOwnTransform() const
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
}

RuntimeAnimatorController* Animator::GetRuntimeAnimatorController() const
{
    return m_Controller;
}

Avatar* Animator::GetAvatar() const
{
    return m_Avatar;
}

void Animator::CreateObject()
{
    BuildObject();
    // ClearObject (at the start of the build) reset the mark.
    if (m_EvaluationData.m_AvatarMemory != nullptr && !IsInitialize())
    {
        // Avatar memory without controller memory means the build ran but could not finish, and
        // repeating it with the same assets would give the same result. When nothing was built, as
        // on an inactive game object, no mark is set and Prepare tries again.
        m_BuildFailed = true;
        // The resolved pointers serve as identities for the comparison in Prepare and are not
        // followed there.
        m_FailedController = m_Controller.Resolve();
        m_FailedAvatar = m_Avatar.Resolve();
    }
}

void Animator::BuildObject()
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    // Returns ahead of ClearObject, so a call on an inactive object leaves existing data as it is.
    if (gameObject == nullptr || !gameObject->IsActive())
        return;
    // The set-up steps overwrite the pointers in the set without freeing them, so the old records
    // have to go first. Both user nodes are cleared here too, so joining the assets' user lists
    // must come later.
    ClearObject();

    const talvine::animation::AvatarConstant* avatarConstant = nullptr;
    if (Avatar* avatar = m_Avatar)
    {
        avatarConstant = avatar->GetAsset();
        avatar->GetUserList().AddUser(m_AvatarUser);
    }
    SetupAvatarTalvineDataSet(avatarConstant, m_EvaluationAllocator, m_EvaluationData);

    RuntimeAnimatorController* controller = m_Controller;
    // Ending here leaves the avatar records in place without a controller, which is enough for
    // GetAvatarConstant.
    if (controller == nullptr)
        return;
    // Joined before the bindings are checked, so a controller that yields none still counts this
    // component among its users.
    controller->GetControllerUsers().AddUser(m_ControllerUser);
    const talvine::animation::ControllerConstant* controllerConstant = controller->GetAsset();
    const KorvaEngine::Animation::AnimationSetBindings* bindings = controller->GetAnimationSetBindings();
    if (bindings == nullptr)
        return;
    SetupControllerTalvineDataSet(controllerConstant, bindings, m_EvaluationAllocator, m_EvaluationData);
    SetupStateMachineBehaviours();
    SetupAnimationClipsCache();
}

// Fills the avatar half of the set, using an empty constant of its own when there is no avatar
// asset. The controller half stores its memory, workspace and outputs inside these records, so
// this has to run first.
void Animator::SetupAvatarTalvineDataSet(const talvine::animation::AvatarConstant* avatarConstant,
                                         talvine::memory::Allocator& allocator, TalvineDataSet& set)
{
    namespace animation = talvine::animation;
    set.m_AvatarConstant = avatarConstant;
    if (avatarConstant == nullptr)
    {
        // The default constant holds an empty skeleton, not none: the evaluation and binding steps read its node
        // count.
        set.m_OwnsAvatarConstant = true;
        talvine::skeleton::Skeleton* skeleton = talvine::skeleton::CreateSkeleton(0, 0, allocator);
        const math::xform identity(math::float4(0.0f, 0.0f, 0.0f, 0.0f), math::quatIdentity(),
                                   math::float4(1.0f, 1.0f, 1.0f, 1.0f));
        animation::AvatarConstant* constant =
            skeleton != nullptr
                ? animation::CreateAvatarConstant(skeleton, nullptr, nullptr, nullptr, nullptr, -1, identity, allocator)
                : nullptr;
        // If the constant could not be created, nothing holds the skeleton yet, so it is given
        // back here.
        if (constant == nullptr)
            allocator.Deallocate(skeleton);
        set.m_AvatarConstant = constant;
        // The flag may stay set only for a constant made from this allocator, because ClearObject
        // casts away const and destroys whatever it marks. A constant that came from an avatar
        // asset is borrowed.
        if (constant == nullptr)
            set.m_OwnsAvatarConstant = false;
    }
    const animation::AvatarConstant* constant = set.m_AvatarConstant;
    set.m_AvatarMemory = animation::CreateAvatarMemory(constant, allocator);
    set.m_AvatarInput = animation::CreateAvatarInput(constant, allocator);
    set.m_AvatarWorkspace = animation::CreateAvatarWorkspace(constant, allocator);
    set.m_AvatarOutput = animation::CreateAvatarOutput(constant, m_HasTransformHierarchy, allocator);

    // The binding variant is chosen at build time, so a later change of the hierarchy flag reaches
    // the bindings only with the next build.
    if (Transform* root = GetAvatarRoot())
        set.m_AvatarBindingConstant =
            m_HasTransformHierarchy ? KorvaEngine::Animation::CreateAvatarBindingConstant(*root, constant, allocator)
                                    : KorvaEngine::Animation::CreateAvatarBindingConstantOpt(*root, constant, allocator);

    Transform* own = GetOwnTransform();
    if (set.m_AvatarMemory != nullptr && own != nullptr)
    {
        // TransformChanged reports later changes only, so the starting world transform is copied
        // once here. It comes from the component's own transform, not from the avatar root used
        // for the bindings.
        set.m_AvatarMemory->m_AvatarX.t = AnimatorPositionOf(own->GetPosition());
        set.m_AvatarMemory->m_AvatarX.q = AnimatorRotationOf(own->GetRotation());
        set.m_AvatarMemory->m_AvatarX.s = AnimatorScaleOf(own->GetWorldScaleLossy());
    }
}

void Animator::SetupControllerTalvineDataSet(const talvine::animation::ControllerConstant* controllerConstant,
                                             const KorvaEngine::Animation::AnimationSetBindings* bindings,
                                             talvine::memory::Allocator& allocator, TalvineDataSet& set)
{
    namespace animation = talvine::animation;
    // Both pointers are borrowed from the controller asset and are stored before the checks. A
    // non-null controller constant therefore does not prove that the set-up succeeded, and
    // IsInitialize looks at the controller memory instead.
    set.m_ControllerConstant = controllerConstant;
    set.m_AnimationSetBindings = bindings;
    Transform* root = GetAvatarRoot();
    if (controllerConstant == nullptr || bindings == nullptr || root == nullptr || set.m_AvatarMemory == nullptr ||
        set.m_AvatarInput == nullptr || set.m_AvatarOutput == nullptr || set.m_AvatarWorkspace == nullptr)
        return;
    const animation::AvatarConstant* avatarConstant = set.m_AvatarConstant;
    set.m_GenericBindingConstant =
        m_HasTransformHierarchy
            ? KorvaEngine::Animation::CreateAnimatorGenericBindings(*bindings, *root, avatarConstant, controllerConstant,
                                                                    m_AllowConstantClipSamplingOptimization, allocator)
            : KorvaEngine::Animation::CreateAnimatorGenericBindingsOpt(
                  *bindings, *root, avatarConstant, controllerConstant, m_AllowConstantClipSamplingOptimization,
                  allocator);
    // Returning here leaves the controller memory null, so CreateObject records the build as
    // failed.
    if (set.m_GenericBindingConstant == nullptr || set.m_GenericBindingConstant->controllerBindingConstant == nullptr)
        return;
    const animation::ControllerBindingConstant& controllerBinding = *set.m_GenericBindingConstant->controllerBindingConstant;
    // One value layout shapes the controller memory, the workspace and the output array, which
    // lets the defaults be copied between arrays below.
    const talvine::ValueArrayConstant* valuesConstant = controllerBinding.m_DynamicValuesConstant;
    const animation::AnimationSet* animationSet = bindings->animationSet;

    // Motion is needed for a human avatar, for a root motion bone or for an animation set with
    // flags. A non-human avatar with m_RootMotionBoneIndex 3 gives true; with index -1 and flags 0
    // the result is false. Memory and workspace get the same answer so that they agree, and the
    // motion output is null when it is false.
    const bool motion = (avatarConstant != nullptr &&
                         (!avatarConstant->m_Human.IsNull() || avatarConstant->m_RootMotionBoneIndex != -1)) ||
                        (animationSet != nullptr && animationSet->m_Flags != 0);

    animation::ControllerMemory* controllerMemory = animation::CreateControllerMemory(
        controllerConstant, avatarConstant, animationSet, valuesConstant, motion, allocator);
    // This link is what IsInitialize tests, and ClearObject finds the controller memory through
    // it.
    set.m_AvatarMemory->m_ControllerMemory = controllerMemory;
    set.m_AnimationSetMemory = animation::CreateAnimationSetMemory(
        animationSet, set.m_GenericBindingConstant->allBindingsConstantOptimized, allocator);
    set.m_AvatarWorkspace->m_ControllerWorkspace = animation::CreateControllerWorkspace(
        controllerConstant, avatarConstant, animationSet, valuesConstant, motion, allocator);
    set.m_AvatarOutput->m_MotionOutput = motion ? allocator.Construct<animation::MotionOutput>(16) : nullptr;
    set.m_AvatarOutput->m_DynamicValuesOutput = talvine::CreateValueArray(valuesConstant, allocator);
    // Holds one request per controller layer, so a layer index addresses it directly. The avatar
    // input carries the pointer, and ClearObject frees it from there.
    set.m_AvatarInput->m_GotoStateRequests =
        allocator.ConstructArray<talvine::statemachine::GotoStateRequest>(controllerConstant->m_LayerCount);

    // The defaults seed the output and each layer's blending values, so that reads before the
    // first evaluation find default values. Without defaults the arrays keep what their creation
    // gave them.
    const talvine::ValueArray* defaults = controllerBinding.m_DynamicValuesDefault;
    if (defaults == nullptr)
        return;
    if (set.m_AvatarOutput->m_DynamicValuesOutput != nullptr)
        talvine::ValueArrayCopy(defaults, set.m_AvatarOutput->m_DynamicValuesOutput);
    // A controller with two layers gets two copies, one per blending state; a layer without a
    // blending array is skipped.
    if (controllerMemory != nullptr && !controllerMemory->m_BlendingStateArray.IsNull())
        for (uint32_t layer = 0; layer < controllerMemory->m_LayerCount; ++layer)
            if (talvine::ValueArray* values = controllerMemory->m_BlendingStateArray[layer].m_DynamicValuesBlending.Get())
                talvine::ValueArrayCopy(defaults, values);
}

// Releases everything the build made and detaches from both assets. It runs before each rebuild,
// on disabling, on deactivation and when an asset is modified, so it has to cope with a set that
// is empty or half built.
void Animator::ClearObject()
{
    namespace animation = talvine::animation;
    m_AnimationClips.clear();
    // Raised before any record is freed, so listeners are told while the evaluation data still
    // exists.
    InvokeEvent(EventManager::kAnimatorClearEvent);
    // Jobs behind this fence may still be working on the records, so they are completed before the
    // memory goes.
    if (m_SkeletonPoseFence.HasGroup())
        CompleteFenceInternal(m_SkeletonPoseFence);

    TalvineDataSet& set = m_EvaluationData;
    talvine::memory::Allocator& allocator = m_EvaluationAllocator;
    animation::DestroyAnimationSetMemory(set.m_AnimationSetMemory, allocator);
    KorvaEngine::Animation::DestroyAnimatorGenericBindings(set.m_GenericBindingConstant, allocator);
    KorvaEngine::Animation::DestroyAvatarBindingConstant(set.m_AvatarBindingConstant, allocator);
    // Nested pieces go before the record that holds them, here and for the output, input and
    // memory below. Freeing the avatar workspace first would leave the controller workspace
    // reachable only through freed memory.
    if (set.m_AvatarWorkspace != nullptr)
        animation::DestroyControllerWorkspace(set.m_AvatarWorkspace->m_ControllerWorkspace, allocator);
    if (set.m_AvatarOutput != nullptr)
    {
        // The pieces the Animator added to the output go with it.
        talvine::DestroyValueArray(set.m_AvatarOutput->m_DynamicValuesOutput, allocator);
        allocator.Deallocate(set.m_AvatarOutput->m_MotionOutput);
    }
    animation::DestroyAvatarOutput(set.m_AvatarOutput, allocator);
    if (set.m_AvatarInput != nullptr)
        allocator.Deallocate(set.m_AvatarInput->m_GotoStateRequests);
    animation::DestroyAvatarInput(set.m_AvatarInput, allocator);
    if (set.m_AvatarMemory != nullptr && !set.m_AvatarMemory->m_ControllerMemory.IsNull())
        animation::DestroyControllerMemory(set.m_AvatarMemory->m_ControllerMemory.Get(), allocator);
    animation::DestroyAvatarMemory(set.m_AvatarMemory, allocator);
    animation::DestroyAvatarWorkspace(set.m_AvatarWorkspace, allocator);
    // Applies to the default constant alone; an avatar asset's constant stays with its asset.
    if (set.m_OwnsAvatarConstant && set.m_AvatarConstant != nullptr)
    {
        animation::AvatarConstant* constant = const_cast<animation::AvatarConstant*>(set.m_AvatarConstant);
        // Read before the constant is destroyed, since the constant holds the only pointer to the
        // skeleton.
        talvine::skeleton::Skeleton* skeleton = constant->m_AvatarSkeleton.Get();
        animation::DestroyAvatarConstant(constant, allocator);
        // The default constant's skeleton is empty: no node or axes arrays to free.
        allocator.Deallocate(skeleton);
    }
    // The null pointers mark the set as empty for IsInitialize, GetAvatarConstant and the
    // destructor's test, and keep a later clear from freeing the same records again.
    set.Reset();

    m_ControllerUser.Clear();
    m_AvatarUser.Clear();
    CleanupStateMachineBehaviours();
    // Lifts the block on rebuilding, so Prepare tries again even with the same controller and
    // avatar, for instance after one of them was modified in place.
    m_BuildFailed = false;
}

bool Animator::IsInitialize() const
{
    return m_EvaluationData.m_AvatarMemory != nullptr && !m_EvaluationData.m_AvatarMemory->m_ControllerMemory.IsNull();
}

// Returns at once when the data is complete. After a failed build with controller A and avatar B,
// calls skip the build and return false while both references still resolve to those objects. Once
// the controller resolves to C, the comparison fails and the build runs again.
bool Animator::Prepare()
{
    if (!IsInitialize() && !(m_BuildFailed && m_FailedController == m_Controller.Resolve() &&
                             m_FailedAvatar == m_Avatar.Resolve()))
        CreateObject();
    return IsInitialize();
}

// Needs only the avatar records, so it works without a controller. The result can be null when no
// build was possible, and it must not be kept across a ClearObject, which may destroy it.
const talvine::animation::AvatarConstant* Animator::GetAvatarConstant()
{
    if (m_EvaluationData.m_AvatarMemory == nullptr)
        CreateObject();
    return m_EvaluationData.m_AvatarConstant;
}

bool Animator::IsHuman() const
{
    Avatar* avatar = m_Avatar;
    return avatar != nullptr && avatar->IsHuman();
}

// Finds the transform that matches the avatar's skeleton, falling back to the component's own
// transform when there is no usable avatar or no match. The result is null only if the component
// has no transform itself. It reads the avatar asset rather than the evaluation data, so the
// set-up steps can call it while that data is being built.
Transform* Animator::GetAvatarRoot()
{
    Transform* own = GetOwnTransform();
    if (own == nullptr)
        return nullptr;
    Avatar* avatar = m_Avatar;
    const talvine::animation::AvatarConstant* constant = avatar != nullptr ? avatar->GetAsset() : nullptr;
    if (constant == nullptr || constant->m_AvatarSkeleton.IsNull())
        return own;
    Transform* found = FindAvatarRoot(constant->m_AvatarSkeleton.Get(), constant->m_SkeletonNameIDArray.Get(), *own,
                                      m_HasTransformHierarchy);
    return found != nullptr ? found : own;
}

void Animator::TransformChanged(int mask)
{
    talvine::animation::AvatarMemory* memory = m_EvaluationData.m_AvatarMemory;
    Transform* own = GetOwnTransform();
    // With nothing built there is nothing to update, because the next build copies the whole
    // transform.
    if (memory == nullptr || own == nullptr)
        return;
    // Only the parts named in the mask are read again: a mask with just the rotation bit leaves
    // the stored position and scale as they were.
    if ((mask & Transform::kPositionChanged) != 0)
        memory->m_AvatarX.t = AnimatorPositionOf(own->GetPosition());
    if ((mask & Transform::kRotationChanged) != 0)
        memory->m_AvatarX.q = AnimatorRotationOf(own->GetRotation());
    if ((mask & Transform::kScaleChanged) != 0)
        memory->m_AvatarX.s = AnimatorScaleOf(own->GetWorldScaleLossy());
}

void Animator::OnAddComponent(Korva::Component* component)
{
    // A new renderer may affect whether the animated object counts as visible, so the set of
    // watched renderers is set up again. Other component types are ignored.
    if (component != nullptr && Object::IsDerivedFromClassID(component->GetClassID(), ClassID(Renderer)))
        InitializeVisibilityCulling();
}

const Animator::StateMachineBehaviourVector& Animator::GetStateMachineBehaviours() const
{
    return m_StateMachineBehaviours;
}

const StateMachineBehaviourVectorDescription* Animator::GetStateMachineBehaviourVectorDescription() const
{
    RuntimeAnimatorController* controller = m_Controller;
    return controller != nullptr ? controller->GetStateMachineBehaviourVectorDescription() : nullptr;
}

Object* Animator::GetObjectPointer() const
{
    // The interface method is const but returns a mutable Object, hence the cast.
    return const_cast<Animator*>(this);
}
