#pragma once

#include <vector>

// Stand-in until the Animator and its behaviours are built: what the state machine evaluation asks of the Animator
// through the behaviour player, and a player that remembers the state machine callbacks it was asked to fire.
class StateMachineBehaviourVectorDescription;
struct StateMachineBehaviourList;

class IStateMachineBehaviourSender
{
public:
    virtual bool IsInitialize() const = 0;
    virtual const StateMachineBehaviourList* GetStateMachineBehaviours() const = 0;
    virtual const StateMachineBehaviourVectorDescription* GetStateMachineBehaviourVectorDescription() const = 0;
    virtual const void* GetObjectPointer() const = 0;

protected:
    ~IStateMachineBehaviourSender() = default;
};

class StateMachineBehaviourPlayer
{
public:
    struct StateMachineCall
    {
        int stateMachinePathHash;
        unsigned int message;
    };

    explicit StateMachineBehaviourPlayer(IStateMachineBehaviourSender* sender);

    bool IsSenderEnabled() const;
    bool FireStateMachineBehaviour(int stateMachinePathHash, unsigned int message) const;

    const std::vector<StateMachineCall>& GetStateMachineCalls() const { return m_StateMachineCalls; }

private:
    IStateMachineBehaviourSender* m_Sender;
    mutable std::vector<StateMachineCall> m_StateMachineCalls;
};
