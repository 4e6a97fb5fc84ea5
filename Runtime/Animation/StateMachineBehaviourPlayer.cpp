/*
 * Turns a state or state machine message into calls of script methods. The two Fire entry points
 * pack the script arguments and a lookup key, and FireBehaviour does the rest: the message bit
 * picks a method slot, the key picks a range of the index array, and each index there picks a
 * behaviour. The description and behaviour list are taken from the sender once, in the
 * constructor, so a player must not outlive them.
 */
#include "Runtime/Animation/StateMachineBehaviourPlayer.h"

#include <algorithm>

#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorStateInfo.h"
#include "Runtime/Brannoc/BrannocScriptCache.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/talvine/statemachine/statemachine.h"

namespace
{
// The method cache slot of one message bit; -1 for anything else.
int BehaviourPlayerMethodSlot(unsigned int message)
{
    // Matches exactly one bit, so a combination of messages gives -1 and FireBehaviour then calls
    // nothing.
    switch (message)
    {
    case talvine::statemachine::kStateEnter: return kOnStateEnter;
    case talvine::statemachine::kStateExit: return kOnStateExit;
    case talvine::statemachine::kStateUpdate: return kOnStateUpdate;
    case talvine::statemachine::kStateMove: return kOnStateMove;
    case talvine::statemachine::kStateIK: return kOnStateIK;
    case talvine::statemachine::kStateMachineEnter: return kOnStateMachineEnter;
    case talvine::statemachine::kStateMachineExit: return kOnStateMachineExit;
    default: return -1;
    }
}

const dynamic_array<PPtr<DizeVevozidez> >& BehaviourPlayerList(IStateMachineBehaviourSender* sender)
{
    // Static because the player stores a reference to the list; a local empty list would be gone
    // once this returned.
    static const dynamic_array<PPtr<DizeVevozidez> > s_None(kMemDynamicArray);
    return sender != nullptr ? sender->GetStateMachineBehaviours() : s_None;
}
} // namespace

StateMachineBehaviourPlayer::StateMachineBehaviourPlayer(IStateMachineBehaviourSender* sender)
    : m_Description(sender != nullptr ? sender->GetStateMachineBehaviourVectorDescription() : nullptr),
      m_Behaviours(BehaviourPlayerList(sender)), m_Sender(sender)
{
}

bool StateMachineBehaviourPlayer::IsSenderEnabled() const
{
    return m_Sender != nullptr && m_Sender->IsInitialize();
}

bool StateMachineBehaviourPlayer::FireStateBehaviour(AnimatorStateInfo& info, int layer, unsigned int message) const
{
    ScriptingArguments arguments;
    arguments.AddObject(Scripting::ScriptingWrapperFor(m_Sender != nullptr ? m_Sender->GetObjectPointer() : nullptr));
    // Scripts are handed this copy, so the caller's info stays as it was. The copy lives until
    // FireBehaviour has returned, which covers every invocation that uses its address.
    AnimatorStateInfo copy = info;
    arguments.AddStruct(&copy);
    arguments.AddInt(layer);
    StateKey key;
    key.m_StateID = (uint32_t)info.m_FullPath;
    key.m_LayerIndex = layer;
    return FireBehaviour(key, arguments, message);
}

bool StateMachineBehaviourPlayer::FireStateMachineBehaviour(int stateMachinePathHash, unsigned int message) const
{
    ScriptingArguments arguments;
    arguments.AddObject(Scripting::ScriptingWrapperFor(m_Sender != nullptr ? m_Sender->GetObjectPointer() : nullptr));
    arguments.AddInt(stateMachinePathHash);
    StateKey key;
    key.m_StateID = (uint32_t)stateMachinePathHash;
    // State machine callbacks carry no layer, so their ranges are found only under layer 0.
    key.m_LayerIndex = 0;
    return FireBehaviour(key, arguments, message);
}

bool StateMachineBehaviourPlayer::FireBehaviour(const StateKey& key, ScriptingArguments& arguments,
                                                unsigned int message) const
{
    if (m_Description == nullptr || m_Sender == nullptr)
        return false;
    const int slot = BehaviourPlayerMethodSlot(message);
    if (slot < 0)
        return false;
    const StateMachineBehaviourVectorDescription::RangeMap& ranges = m_Description->m_StateMachineBehaviourRanges;
    // The search needs the ranges sorted by key. It yields the first entry not less than the key,
    // so the one check that follows, key less than entry, is enough to tell a miss from a match.
    StateMachineBehaviourVectorDescription::RangeMap::const_iterator found = std::lower_bound(
        ranges.begin(), ranges.end(), key,
        [](const std::pair<StateKey, StateRange>& entry, const StateKey& k) { return entry.first < k; });
    if (found == ranges.end() || key < found->first)
        return false;

    const dynamic_array<uint32_t>& indices = m_Description->m_StateMachineBehaviourIndices;
    const StateRange& range = found->second;
    bool result = false;
    // A start of 4 and a count of 2 visits positions 4 and 5. Comparing the distance from the
    // start, rather than with start plus count, keeps the test right even if that sum would
    // overflow 32 bits.
    for (uint32_t position = range.m_StartIndex; position - range.m_StartIndex < range.m_Count; ++position)
    {
        // Asked again before each behaviour because the previous callback may have changed the
        // sender. The result so far is returned, so a method that already ran still counts.
        if (!m_Sender->IsInitialize())
            return result;
        // A range past the index array ends it.
        if (position >= indices.size())
            break;
        const uint32_t index = indices[position];
        // A bad index skips one behaviour, whereas a position past the index array ends the loop.
        if (index >= m_Behaviours.size())
            continue;
        DizeVevozidez* behaviour = m_Behaviours[index];
        if (behaviour == nullptr || behaviour->GetInstance() == nullptr || !behaviour->GetEnabled())
            continue;
        const BrannocScriptCache* cache = behaviour->GetScriptCache();
        ScriptingMethod method = cache != nullptr ? cache->GetMethod((size_t)slot) : ScriptingMethod();
        // A behaviour whose script has no method for this message is passed over and does not make
        // the result true.
        if (method.IsNull())
            continue;
        ScriptingInvocation invocation(method);
        invocation.object = behaviour->GetInstance();
        invocation.objectInstanceIDContextForException = behaviour->GetInstanceID();
        invocation.logException = true;
        invocation.arguments = arguments;
        // Fresh for each behaviour: one that throws leaves the result unchanged, and the loop goes
        // on to the next.
        ScriptingException* exception = nullptr;
        invocation.Invoke(&exception, false);
        if (exception == nullptr)
            result = true;
    }
    return result;
}
