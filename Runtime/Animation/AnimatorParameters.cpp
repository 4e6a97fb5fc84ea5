// The Animator's parameter writes and its state queries.
#include "Runtime/Animation/Animator.h"

#include "Runtime/Animation/AnimatorGenericBinding.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/talvine/animation/animationset.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/animation/controllerbinding.h"
#include "Runtime/talvine/generic/valuearray.h"
#include "Runtime/talvine/statemachine/statemachine.h"

// Writes a bool or trigger parameter found by its ID. The first check that fails decides the
// result, and nothing is written then. Two indices are in play: the parameter's position in the
// controller's value list, and its m_Index among the bool slots. A parameter at position 4 with
// m_Index 1 is looked up as entry 4 in the curve table but written to m_BoolValues[1].
template<>
Animator::GetSetValueResult Animator::SetValue<bool>(uint32_t id, bool value)
{
    if (!IsInitialize())
        return kAnimatorNotInitialized;
    const TalvineDataSet& data = m_EvaluationData;
    const talvine::animation::ControllerConstant* controller = data.m_ControllerConstant;
    const talvine::ValueArrayConstant* parameters =
        controller != nullptr && !controller->m_Values.IsNull() ? controller->m_Values.Get() : nullptr;
    const uint32_t index = talvine::FindValueIndex(parameters, id);
    // This value means no parameter has the ID; used as an index it would read far outside the
    // array.
    if (index == 0xFFFFFFFFu)
        return kParameterDoesNotExist;
    const talvine::animation::ControllerBindingConstant* binding =
        data.m_GenericBindingConstant != nullptr ? data.m_GenericBindingConstant->controllerBindingConstant : nullptr;
    const talvine::animation::AnimationSet* set = binding != nullptr ? binding->m_AnimationSet : nullptr;
    // An entry other than -1 means the animation set drives this parameter, so the write is
    // refused. Without a set or a table, or past the table's end, the parameter counts as free.
    if (set != nullptr && set->m_ValueIndexArray != nullptr && index < set->m_ValueIndexCount &&
        set->m_ValueIndexArray[index] != -1)
        return kParameterControlledByCurve;
    const talvine::ValueConstant& parameter = parameters->m_ValueArray[index];
    // Triggers live in the bool slots as well, which is why SetTrigger and ResetTrigger can go
    // through this function.
    if (parameter.m_Type != talvine::kBoolType && parameter.m_Type != talvine::kTriggerType)
        return kParameterMismatchType;
    talvine::ValueArray* values = data.m_AvatarMemory->m_ControllerMemory->m_Values.Get();
    // A controller without bool slots for its own parameter is not evaluable; treat it as a type mismatch.
    if (values == nullptr || parameter.m_Index >= values->m_BoolCount)
        return kParameterMismatchType;
    values->m_BoolValues[parameter.m_Index] = value;
    return kParameterWritten;
}

Animator::GetSetValueResult Animator::SetTrigger(int id)
{
    // The cast keeps the bits, so an ID that is negative as an int still matches its unsigned
    // form: -1 becomes 0xFFFFFFFF.
    return SetValue<bool>((uint32_t)id, true);
}

Animator::GetSetValueResult Animator::ResetTrigger(int id)
{
    return SetValue<bool>((uint32_t)id, false);
}

void Animator::ValidateParameterString(GetSetValueResult, const KorvaStr&) const
{
}

// True only for a layer that exists and has a state machine. An Animator that is not initialised
// and a layer without a machine fail silently; only an index out of range is logged. With two
// layers, 0 and 1 are in range, while -1 and 2 are reported.
bool Animator::ValidateLayerIndex(int layer) const
{
    if (!IsInitialize())
        return false;
    const talvine::animation::ControllerConstant* controller = m_EvaluationData.m_ControllerConstant;
    if (layer < 0 || (uint32_t)layer >= controller->m_LayerCount)
    {
        DebugStringToFile("Invalid Layer Index", 0, "", 0, kError, 0);
        return false;
    }
    return controller->m_LayerArray[layer]->m_StateMachineIndex != 0xFFFFFFFFu;
}

// Joins two sources: the controller constant gives the state's IDs and loop flag, the controller
// memory gives its index, time and length. On false the record is left as it was.
bool Animator::GetAnimatorStateInfo(int layer, StateInfoIndex which, AnimatorStateInfo& info) const
{
    if (!ValidateLayerIndex(layer))
        return false;
    const TalvineDataSet& data = m_EvaluationData;
    const uint32_t machineIndex = data.m_ControllerConstant->m_LayerArray[layer]->m_StateMachineIndex;
    const talvine::animation::ControllerMemory* controllerMemory = data.m_AvatarMemory->m_ControllerMemory.Get();
    // The constant and the memory keep separate machine arrays with their own counts, so the index
    // has to fit both.
    if (machineIndex >= data.m_ControllerConstant->m_StateMachineCount ||
        machineIndex >= controllerMemory->m_StateMachineCount)
        return false;
    const talvine::statemachine::StateMachineConstant& machine =
        *data.m_ControllerConstant->m_StateMachineArray[machineIndex];
    const talvine::statemachine::StateMachineMemory& memory = *controllerMemory->m_StateMachineMemory[machineIndex];

    uint32_t stateIndex;
    float normalizedTime, length;
    switch (which)
    {
    case kCurrentState:
        stateIndex = memory.m_CurrentStateIndex;
        normalizedTime = memory.m_CurrentStatePreviousTime;
        length = memory.m_CurrentStateDuration;
        break;
    case kNextState:
        // The next-state fields are used only during a transition; outside one there is no next
        // state to report.
        if (!memory.m_InTransition)
            return false;
        stateIndex = memory.m_NextStateIndex;
        normalizedTime = memory.m_NextStatePreviousTime;
        length = memory.m_NextStateDuration;
        break;
    case kExitState:
        stateIndex = memory.m_ExitStateIndex;
        // No time is read for the exit state; it is reported as standing at its end.
        normalizedTime = 1.0f;
        length = memory.m_ExitStateDuration;
        break;
    default:
        return false;
    }
    // Checked for all three cases before the lookup, so an index that names no state gives false
    // instead of a read past the array.
    if (stateIndex >= machine.m_StateConstantCount)
        return false;
    const talvine::statemachine::StateConstant& state = *machine.m_StateConstantArray[stateIndex];
    info.m_Name = (int32_t)state.m_NameID;
    info.m_Path = (int32_t)state.m_PathID;
    info.m_FullPath = (int32_t)state.m_FullPathID;
    info.m_NormalizedTime = normalizedTime;
    info.m_Length = length;
    info.m_Tag = (int32_t)state.m_TagID;
    info.m_Loop = state.m_Loop ? 1 : 0;
    return true;
}

// Tries the current, next and exit state in that order and stops at the first whose full path
// matches. On false the record may hold the last state that was read, so use it only after true.
bool Animator::FindAnimatorStateInfo(int layer, int fullPathID, AnimatorStateInfo& info) const
{
    // The layer is validated once, so an invalid one reports once per query.
    if (!ValidateLayerIndex(layer))
        return false;
    for (StateInfoIndex which : {kCurrentState, kNextState, kExitState})
        if (GetAnimatorStateInfo(layer, which, info) && info.m_FullPath == fullPathID)
            return true;
    return false;
}
