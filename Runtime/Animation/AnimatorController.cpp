/*
 * Keeps an animator controller's data usable from load to clean-up and answers lookups into it.
 * Awakening checks the loaded controller and its behaviour ranges, then registers the clips and
 * builds the bindings; data that fails is cleared instead. The controller pointer doubles as the
 * sign that there is an asset, and the bindings pointer as the sign that awakening is done. Users
 * are notified when a motion changes and before clean-up empties the asset.
 */
#include "Runtime/Animation/AnimatorController.h"

#include <algorithm>

#include "Runtime/Animation/AnimationSetBinding.h"
#include "Runtime/Animation/AnimatorControllerTransfer.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/talvine/animation/controller.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(AnimatorController, &AnimatorController::InitializeClass, nullptr,
                               &RuntimeAnimatorController::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(AnimatorController)

const StateRange* StateMachineBehaviourVectorDescription::Find(const StateKey& key) const
{
    // The search needs the ranges sorted by state ID, then layer. It finds the first entry not
    // below the key, so equality must still be tested: among (5,0), (5,2), (9,0), the key (5,1)
    // lands on (5,2) and yields null.
    RangeMap::const_iterator it = std::lower_bound(
        m_StateMachineBehaviourRanges.begin(), m_StateMachineBehaviourRanges.end(), key,
        [](const std::pair<StateKey, StateRange>& entry, const StateKey& wanted) { return entry.first < wanted; });
    return it != m_StateMachineBehaviourRanges.end() && it->first == key ? &it->second : nullptr;
}

bool StateMachineBehaviourVectorDescription::RangesInsideIndices() const
{
    // The sum is taken in 64 bits so that a huge start cannot wrap round to a small end. With 10
    // indices, start 8 and count 2 pass, count 3 fails.
    for (const std::pair<StateKey, StateRange>& entry : m_StateMachineBehaviourRanges)
        if ((uint64_t)entry.second.m_StartIndex + entry.second.m_Count > m_StateMachineBehaviourIndices.size())
            return false;
    return true;
}

void StateMachineBehaviourVectorDescription::Clear()
{
    // Swapping with a temporary releases the storage, which clear() alone would keep.
    RangeMap().swap(m_StateMachineBehaviourRanges);
    m_StateMachineBehaviourIndices.clear();
}

namespace
{
void AnimatorControllerDidModifyMotion(void* receiver, int, MessageData&)
{
    static_cast<AnimatorController*>(receiver)->NotifyObjectUsers(kDidModifyAnimatorController);
}
}

AnimatorController::AnimatorController(MemLabelId label, ObjectCreationMode mode)
    : RuntimeAnimatorController(label, mode), m_Allocator(4096), m_Controller(nullptr), m_ControllerSize(0),
      m_AnimationSetBindings(nullptr), m_MultiThreadedStateMachine(true), m_StoredDataCorrupted(false)
{
}

AnimatorController::~AnimatorController()
{
}

void AnimatorController::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(AnimatorController), kDidModifyMotion,
                                              AnimatorControllerDidModifyMotion, 0);
    // Names older stored blobs use.
    talvine::animation::ControllerConstant::InitializeClass();
    talvine::statemachine::StateConstant::InitializeClass();
}

const RuntimeAnimatorController::AnimationClipVector& AnimatorController::GetAnimationClips() const
{
    // Through the virtual slot, as the derived assets expect.
    const_cast<AnimatorController*>(this)->GetAsset();
    return m_AnimationClips;
}

KorvaStr AnimatorController::StringFromID(uint32_t id) const
{
    // An unknown id gives a default-constructed string; find is used so that the lookup adds no
    // entry.
    TOSMap::const_iterator it = m_TOS.find(id);
    return it != m_TOS.end() ? it->second : KorvaStr();
}

void AnimatorController::AwakeFromLoad(AwakeFromLoadMode)
{
    // Bindings are built once: another awakening does nothing until ClearAsset has reset the
    // pointer and a controller is set again.
    if (m_AnimationSetBindings != nullptr || m_Controller == nullptr)
        return;
    // Blobs arrive from outside: a controller that fails its checks is left empty for the animators to skip.
    if (m_StoredDataCorrupted ||
        !talvine::animation::IsValidControllerConstant(*m_Controller, (uint32_t)m_AnimationClips.size()) ||
        !m_StateMachineBehaviourVectorDescription.RangesInsideIndices())
    {
        ErrorString(Format("The animator controller '%s' holds corrupted data and is not used.", GetName()).c_str());
        ClearAsset();
        return;
    }
    RegisterAnimationClips();
    m_AnimationSetBindings =
        KorvaEngine::Animation::CreateAnimationSetBindings(m_Controller, GetAnimationClips(), m_Allocator);
}

void AnimatorController::ClearAsset()
{
    // The bindings are created with m_Allocator, so their pointer is dropped before the allocator
    // is reset.
    m_AnimationSetBindings = nullptr;
    m_Controller = nullptr;
    m_TOS.clear();
    m_Allocator.Reset();
    m_AnimationClips.clear();
    BehaviourVector().swap(m_StateMachineBehaviours);
    m_StateMachineBehaviourVectorDescription.Clear();
    m_MultiThreadedStateMachine = true;
    m_StoredDataCorrupted = false;
}

void AnimatorController::MainThreadCleanup()
{
    // The users clear their data while the asset still holds it.
    NotifyObjectUsers(kDidModifyAnimatorController);
    ClearAsset();
    GetClipLinks().Clear();
    GetControllerUsers().Clear();
    NamedObject::MainThreadCleanup();
}
