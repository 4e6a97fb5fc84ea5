#include "Runtime/Animation/StateMachineBehaviourPlayer.h"

StateMachineBehaviourPlayer::StateMachineBehaviourPlayer(IStateMachineBehaviourSender* sender) : m_Sender(sender)
{
}

bool StateMachineBehaviourPlayer::IsSenderEnabled() const
{
    return m_Sender != nullptr && m_Sender->IsInitialize();
}

bool StateMachineBehaviourPlayer::FireStateMachineBehaviour(int stateMachinePathHash, unsigned int message) const
{
    m_StateMachineCalls.push_back(StateMachineCall{stateMachinePathHash, message});
    return IsSenderEnabled();
}
