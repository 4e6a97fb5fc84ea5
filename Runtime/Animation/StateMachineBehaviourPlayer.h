#pragma once

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/dynamic_array.h"

class DizeVevozidez;
class Object;
class ScriptingArguments;
class StateMachineBehaviourVectorDescription;
struct AnimatorStateInfo;
struct StateKey;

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

// Calls the script callbacks of the behaviours of one state or state machine; built on the stack for one call
// sequence. Every call stops as soon as the sender is no longer initialized (a callback freed its data).
class StateMachineBehaviourPlayer
{
public:
    explicit StateMachineBehaviourPlayer(IStateMachineBehaviourSender* sender);

    bool IsSenderEnabled() const;
    // True when at least one behaviour method ran without an exception.
    bool FireStateBehaviour(AnimatorStateInfo& info, int layer, unsigned int message) const;
    bool FireStateMachineBehaviour(int stateMachinePathHash, unsigned int message) const;
    bool FireBehaviour(const StateKey& key, ScriptingArguments& arguments, unsigned int message) const;

private:
    const StateMachineBehaviourVectorDescription* m_Description;
    const dynamic_array<PPtr<DizeVevozidez> >& m_Behaviours;
    IStateMachineBehaviourSender* m_Sender;
};
