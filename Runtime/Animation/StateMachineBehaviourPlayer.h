#pragma once

#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/dynamic_array.h"

class DizeVevozidez;
class Object;
class StateMachineBehaviourVectorDescription;

// What a behaviour player asks of the Animator it fires behaviours for: whether it can be evaluated, its behaviour
// objects, which of them belong to which state, and the Animator itself.
class IStateMachineBehaviourSender
{
public:
    virtual bool IsInitialize() const = 0;
    virtual const dynamic_array<PPtr<DizeVevozidez> >& GetStateMachineBehaviours() const = 0;
    // Null when the controller does not resolve.
    virtual const StateMachineBehaviourVectorDescription* GetStateMachineBehaviourVectorDescription() const = 0;
    virtual Object* GetObjectPointer() const = 0;

protected:
    ~IStateMachineBehaviourSender() = default;
};

// Stand-in until the state machine behaviours are built: a player that remembers the state machine callbacks it was
// asked to fire.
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
