/*
 * Plays a base controller's state machines with some clips replaced. Most queries go straight to
 * the base and give a null, false or empty answer without one, while the clip list and the
 * animation-set bindings are made here. The bindings are built at the first request and dropped
 * when a message reports a changed base or clip, so the next request builds them from the current
 * clips. Because queries are forwarded from base to base, a chain that led back here would recurse
 * without end; SetController and AwakeFromLoad both check for that.
 */
#include "Runtime/Animation/AnimatorOverrideController.h"

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationSetBinding.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

#include <algorithm>
#include <vector>

IMPLEMENT_CLASS_WITH_CALLBACKS(AnimatorOverrideController, &AnimatorOverrideController::InitializeClass, nullptr,
                               nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AnimatorOverrideController)

namespace
{
AnimatorOverrideController& OverrideControllerOf(void* receiver)
{
    // The cast goes through Object because a static_cast from void* is only right for the type the
    // pointer was made from.
    return *static_cast<AnimatorOverrideController*>(static_cast<Object*>(receiver));
}

// The base changed: drop the bindings and tell the animators.
void OverrideControllerDidModifyController(void* receiver, int, MessageData&)
{
    AnimatorOverrideController& controller = OverrideControllerOf(receiver);
    // Dropped before the users are told, so a user that asks for the bindings while handling the
    // message does not get the old ones.
    controller.ClearAsset();
    controller.NotifyObjectUsers(kDidModifyAnimatorController);
}

// A registered clip changed.
void OverrideControllerDidModifyMotion(void* receiver, int, MessageData&)
{
    OverrideControllerOf(receiver).ClearAsset();
}

const RuntimeAnimatorController::BehaviourVector& OverrideControllerNoBehaviours()
{
    // A static object, because the caller receives a reference that has to outlive the call.
    static const RuntimeAnimatorController::BehaviourVector none;
    return none;
}

const StateMachineBehaviourVectorDescription& OverrideControllerNoDescription()
{
    static const StateMachineBehaviourVectorDescription none;
    return none;
}
}

AnimatorOverrideController::AnimatorOverrideController(MemLabelId label, ObjectCreationMode mode)
    : RuntimeAnimatorController(label, mode), m_AnimationSetBindings(nullptr), m_Allocator(label), m_BaseLink(this)
{
}

AnimatorOverrideController::~AnimatorOverrideController()
{
    // Done in the destructor body, while m_Allocator, from which the bindings came, still exists.
    ClearAsset();
}

void AnimatorOverrideController::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(AnimatorOverrideController), kDidModifyAnimatorController,
                                              &OverrideControllerDidModifyController, 0);
    Korva::GameObject::RegisterMessageHandler(ClassID(AnimatorOverrideController), kDidModifyMotion,
                                              &OverrideControllerDidModifyMotion, 0);
}

void AnimatorOverrideController::MainThreadCleanup()
{
    // Takes this controller out of the base's user list before the parent class cleans up.
    m_BaseLink.Clear();
    Super::MainThreadCleanup();
}

// Follows the bases from the given one and tells whether they lead to this controller. The walk
// also ends at null or at a controller that is not an override. With A based on B and B on a plain
// controller C, asking B about A visits A, arrives at B and gives true; asking A about C stops at
// C and gives false.
bool AnimatorOverrideController::BaseChainReaches(const RuntimeAnimatorController* base) const
{
    // Each override controller of the chain is visited once: a cycle that does not pass through this one (stored
    // before the checks, or built elsewhere) ends the walk too.
    std::vector<const RuntimeAnimatorController*> visited;
    for (const RuntimeAnimatorController* link = base; link != nullptr;)
    {
        if (link == this)
            return true;
        const AnimatorOverrideController* over = dynamic_cast<const AnimatorOverrideController*>(link);
        if (over == nullptr || std::find(visited.begin(), visited.end(), link) != visited.end())
            return false;
        visited.push_back(link);
        link = over->GetBase();
    }
    return false;
}

void AnimatorOverrideController::SetController(PPtr<RuntimeAnimatorController> controller)
{
    // Tested before the assignment, so a refused base never becomes part of the chain. A null
    // controller passes and leaves this one without a base.
    if (BaseChainReaches(controller))
    {
        ErrorString(Format("The override controller '%s' cannot use a controller that plays it as its base.",
                           GetName())
                        .c_str());
        return;
    }
    m_Controller = controller;
}

void AnimatorOverrideController::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Stored data can name this controller as its own base, directly or through others: the loop is cut here.
    if (BaseChainReaches(GetBase()))
    {
        ErrorString(Format("The override controller '%s' holds a base that plays it back and is not used.", GetName())
                        .c_str());
        m_Controller = PPtr<RuntimeAnimatorController>();
        m_BaseLink.Clear();
    }
    // The base is read again here, so one that was just cut is not linked.
    if (RuntimeAnimatorController* base = GetBase())
        base->GetControllerUsers().AddUser(m_BaseLink);
    NotifyObjectUsers(kDidModifyAnimatorController);
}

// Hands on the base's own constant, not a copy. In a chain of override controllers the call runs
// down to the first one that is not an override.
talvine::animation::ControllerConstant* AnimatorOverrideController::GetAsset()
{
    RuntimeAnimatorController* base = GetBase();
    return base != nullptr ? base->GetAsset() : nullptr;
}

// Can still return null when there is no base or the base has no constant; each later call then
// tries to build again.
KorvaEngine::Animation::AnimationSetBindings* AnimatorOverrideController::GetAnimationSetBindings()
{
    if (m_AnimationSetBindings == nullptr)
        BuildAsset();
    return m_AnimationSetBindings;
}

// Gives one entry per base clip in the base's order, so positions in the list keep their meaning:
// Walk, Run, Walk with the pair Run to Jog becomes Walk, Jog, Walk. The result is a reference to
// m_ClipCache, which the next call refills, so copy it to keep it, and do not run two calls at
// once although the method is const.
const RuntimeAnimatorController::AnimationClipVector& AnimatorOverrideController::GetAnimationClips() const
{
    m_ClipCache.clear();
    RuntimeAnimatorController* base = GetBase();
    if (base == nullptr)
        return m_ClipCache;
    // When the base is an override controller too, these are the clips after its replacements, and
    // the originals in m_Clips are compared with those.
    const AnimationClipVector& clips = base->GetAnimationClips();
    for (const PPtr<AnimationClip>& clip : clips)
    {
        PPtr<AnimationClip> result = clip;
        for (const AnimationClipOverride& pair : m_Clips)
        {
            if (pair.m_OriginalClip != clip)
                continue;
            // A replacement that no longer exists falls back to the base clip.
            if (static_cast<AnimationClip*>(pair.m_OverrideClip) != nullptr)
                result = pair.m_OverrideClip;
            // The first pair for a clip decides, even when its replacement is gone; a later pair
            // for the same clip is not tried.
            break;
        }
        m_ClipCache.push_back(result);
    }
    return m_ClipCache;
}

// Unlike GetAnimationClips, this keeps the reference to a replacement even when it resolves to no
// clip at the moment. The list is returned by value and leaves this controller's m_ClipCache
// alone.
RuntimeAnimatorController::AnimationClipVector AnimatorOverrideController::GetAnimationClipsToRegister() const
{
    AnimationClipVector result;
    RuntimeAnimatorController* base = GetBase();
    if (base == nullptr)
        return result;
    for (const PPtr<AnimationClip>& clip : base->GetAnimationClips())
    {
        PPtr<AnimationClip> entry = clip;
        for (const AnimationClipOverride& pair : m_Clips)
        {
            if (pair.m_OriginalClip == clip)
            {
                entry = pair.m_OverrideClip;
                break;
            }
        }
        result.push_back(entry);
    }
    return result;
}

void AnimatorOverrideController::BuildAsset()
{
    ClearAsset();
    RuntimeAnimatorController* base = GetBase();
    talvine::animation::ControllerConstant* constant = base != nullptr ? base->GetAsset() : nullptr;
    if (constant == nullptr)
    {
        m_Clips.clear();
        m_Clips.shrink_to_fit();
        return;
    }
    // Registered with each build, so that a later change to one of these clips can reach
    // OverrideControllerDidModifyMotion and drop the bindings made from it.
    RegisterAnimationClips();
    m_AnimationSetBindings =
        KorvaEngine::Animation::CreateAnimationSetBindings(constant, GetAnimationClips(), m_Allocator);
}

void AnimatorOverrideController::ClearAsset()
{
    KorvaEngine::Animation::DestroyAnimationSetBindings(m_AnimationSetBindings, m_Allocator);
    // Null is what makes GetAnimationSetBindings build anew, and it keeps the destructor from
    // freeing the same bindings twice.
    m_AnimationSetBindings = nullptr;
}

KorvaStr AnimatorOverrideController::StringFromID(uint32_t id) const
{
    RuntimeAnimatorController* base = GetBase();
    return base != nullptr ? base->StringFromID(id) : KorvaStr();
}

const RuntimeAnimatorController::BehaviourVector& AnimatorOverrideController::GetBehaviours() const
{
    RuntimeAnimatorController* base = GetBase();
    return base != nullptr ? base->GetBehaviours() : OverrideControllerNoBehaviours();
}

const StateMachineBehaviourVectorDescription* AnimatorOverrideController::GetStateMachineBehaviourVectorDescription() const
{
    RuntimeAnimatorController* base = GetBase();
    // Without a base the caller gets the address of a shared empty description instead of null.
    return base != nullptr ? base->GetStateMachineBehaviourVectorDescription() : &OverrideControllerNoDescription();
}

bool AnimatorOverrideController::HasMultiThreadedStateMachine() const
{
    RuntimeAnimatorController* base = GetBase();
    return base != nullptr && base->HasMultiThreadedStateMachine();
}

// The clip goes to the base as given, with no replacement looked up, and the result is made with
// the caller's allocator. Null without a base.
talvine::animation::ControllerConstant* AnimatorOverrideController::BuildCustomController(
    const AnimationClip& clip, talvine::memory::Allocator& allocator) const
{
    RuntimeAnimatorController* base = GetBase();
    return base != nullptr ? base->BuildCustomController(clip, allocator) : nullptr;
}
