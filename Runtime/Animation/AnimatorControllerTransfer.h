/*
 * Carries an animator controller between memory and its stored, named and versioned fields, and
 * yields the same layout for type trees. AnimatorController::Transfer installs a
 * ControllerTransferContext as the transfer's user data and has the blob walked from
 * ControllerConstant downwards: records hand their arrays and pointers to TransferArrayField and
 * TransferRecordField, which fetch the allocator through ContextOf and descend into the next
 * record. The context must therefore be in place before a blob record is transferred, and the
 * former user data is put back at the end. Damage noticed deep in the walk is only flagged; the
 * outermost Transfer turns the flag into m_StoredDataCorrupted.
 */
#pragma once

// The animator controller's Transfer routine and the stored form of its controller blob; included where a
// controller is transferred with a transfer function other than the engine's own.
//
// Every record of the blob is read in place inside the controller's allocator, which the nested transfers reach
// through the transfer's user data. Each offset pointer is a node "OffsetPtr" whose child "data" holds the record;
// each array behind an offset pointer a "vector".
#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/BlobTransfer.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/talvine/animation/blendtree.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/offsetptrarraytransfer.h"
#include "Runtime/talvine/statemachine/statemachine.h"

namespace controller_transfer
{
// What the nested transfers share: the allocator the blob lives in and whether a read met data the records cannot
// hold.
struct ControllerTransferContext
{
    // Borrowed from the controller being transferred. Records and arrays created during the walk
    // come from it, so they live as long as the controller's other blob memory and are not freed
    // one by one here.
    talvine::memory::Allocator* allocator = nullptr;
    // Set during the walk and read once after the last field. A nested transfer sets it instead of
    // stopping, so the stream position stays in step for the fields that follow.
    bool corrupted = false;
};

// Precondition: the user data must be a ControllerTransferContext. The cast has no check, so a
// record transferred outside AnimatorController::Transfer needs a context installed by its caller
// first.
template<class TransferFunction>
ControllerTransferContext& ContextOf(TransferFunction& transfer)
{
    return *static_cast<ControllerTransferContext*>(transfer.GetUserData());
}

// Starting values of records that reading or writing creates: zero, except these.
template<class T>
inline void SetStartingValues(T&)
{
}
// These overloads win over the empty template because they match exactly without a template
// argument. A new one has to be declared above NewRecord and StartingRecord: the record types live
// in other namespaces, so argument-dependent lookup would not find an overload written further
// down, and the empty template would be taken silently.
inline void SetStartingValues(talvine::statemachine::ConditionConstant& c)
{
    c.m_ConditionMode = 1;
}
inline void SetStartingValues(talvine::statemachine::TransitionConstant& t)
{
    t.m_ExitTime = 0.9f;
    t.m_OrderedInterruption = true;
}
inline void SetStartingValues(talvine::statemachine::StateConstant& s)
{
    // A state record created for data that lack these fields plays at normal speed; zero would
    // mean a speed of nothing. Fields not named here, such as m_CycleOffset, stay as the record
    // was constructed.
    s.m_Speed = 1.0f;
    s.m_IKOnFeet = true;
    s.m_WriteDefaultValues = true;
}
inline void SetStartingValues(talvine::statemachine::SelectorTransitionConstant& t)
{
    t.m_Destination = 0;
}
inline void SetStartingValues(talvine::statemachine::SelectorStateConstant& s)
{
    s.m_FullPathID = 0;
    s.m_IsEntry = false;
}
inline void SetStartingValues(talvine::animation::LayerConstant& l)
{
    // All bits set, because zero would name the first state machine of the controller. The same
    // reasoning holds for the clip and event IDs of a blend tree node below.
    l.m_StateMachineIndex = 0xFFFFFFFFu;
    l.m_StateMachineMotionSetIndex = 0;
    l.m_Binding = 0;
    l.m_DefaultWeight = 1.0f;
    l.m_IKPass = true;
}
inline void SetStartingValues(talvine::animation::BlendTreeNodeConstant& n)
{
    n.m_BlendEventID = 0xFFFFFFFFu;
    n.m_BlendEventYID = 0xFFFFFFFFu;
    n.m_ClipID = 0xFFFFFFFFu;
}

// Returns null when the allocator cannot construct the record, so callers have to cope with a
// pointer that is still null afterwards. The starting values are applied before the record is
// handed out, which lets a later read overwrite just the fields it finds.
template<class T>
T* NewRecord(talvine::memory::Allocator& allocator)
{
    T* record = allocator.Construct<T>();
    if (record != nullptr)
        SetStartingValues(*record);
    return record;
}

// Builds the record on the stack with no allocator involved, for passes that need the shape of a
// record but no place to keep it. It carries the same starting values as NewRecord.
template<class T>
T StartingRecord()
{
    T record;
    SetStartingValues(record);
    return record;
}

// An offset-pointer field: reading and writing create the record first when the pointer is null, so a field the
// stored data lack leaves a record with starting values.
template<class TransferFunction, class T>
void TransferRecordField(TransferFunction& transfer, talvine::OffsetPtr<T>& pointer, const char* name)
{
    // Other passes, such as building a type tree, must not allocate or alter the controller, so
    // for them the pointer is left as it is. Creation happens before the Transfer call because a
    // field missing from the data may never reach the code behind the pointer.
    if constexpr (TransferFunction::IsReading() || TransferFunction::IsWriting())
    {
        if (pointer.IsNull())
            pointer = NewRecord<T>(*ContextOf(transfer).allocator);
    }
    transfer.Transfer(pointer, name);
}

// An array behind an offset pointer with its count.
template<class TransferFunction, class T>
void TransferArrayField(TransferFunction& transfer, talvine::OffsetPtr<T>& data, uint32_t& count, const char* name)
{
    // The wrapper works on the caller's pointer and count, so a read leaves the new length in
    // `count`. StateConstant depends on this: it passes two local counts and compares them
    // afterwards.
    talvine::OffsetPtrArrayTransfer<T> array(data, count, ContextOf(transfer).allocator);
    transfer.Transfer(array, name);
}

// A bool array: the stream is aligned after its elements (the "Array" node carries the align flag) and after the
// field.
struct BoolArrayNode
{
    talvine::OffsetPtrArrayTransfer<bool>& array;
    static const char* GetTypeString() { return "vector"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Three bools take a 4-byte count, 3 element bytes and 1 byte of padding, 8 bytes in all.
        // An empty array is just its count, which is the 4 bytes it contributes to ValueArray's
        // minimum of 24.
        transfer.TransferSTLStyleArray(array);
        transfer.Align();
    }
};

// Gives the mask a stored form of two named 32-bit words. The mask is reached through its word
// accessors, so the words travel through locals rather than by reference to its members.
struct HumanPoseMaskNode
{
    talvine::human::HumanPoseMask& value;
    static const char* GetTypeString() { return "HumanPoseMask"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        uint32_t word0 = value.word(0);
        uint32_t word1 = value.word(1);
        transfer.Transfer(word0, "word0");
        transfer.Transfer(word1, "word1");
        // The locals start with the mask's present words, so writing needs nothing further, and a
        // word that a read leaves alone is put back unchanged.
        if (TransferFunction::IsReading())
        {
            value.set_word(0, word0);
            value.set_word(1, word1);
        }
    }
};

// An older node's thresholds, stored on the node itself.
template<class TransferFunction>
void TransferNodeThresholds(TransferFunction& transfer, talvine::animation::BlendTreeNodeConstant& node)
{
    // The regular pass over an older node has no record data to read for the thresholds, so the
    // record is made sure of first and the array is then read into it under the name it had on the
    // node. The thresholds thus end up in the same place as those of a current node.
    TransferRecordField(transfer, node.m_Blend1dData, "m_Blend1dData");
    talvine::animation::Blend1dDataConstant* data = node.m_Blend1dData.Get();
    // Still null only if the allocator could not supply the record; there is then nowhere to put
    // the thresholds.
    if (data == nullptr)
        return;
    TransferArrayField(transfer, data->m_ChildThresholdArray, data->m_ChildThresholdCount, "m_ChildThresholdArray");
}

// Reading creates a missing blob's parameter records, as it does for every other missing offset-pointer field.
inline void CompleteControllerConstant(talvine::animation::ControllerConstant& constant,
                                       talvine::memory::Allocator& allocator)
{
    // ControllerConstant's own Transfer already creates both records while reading, so this acts
    // only on a controller whose pointers are still null after the blob was read. Existing records
    // are not touched, which makes a repeated call harmless.
    if (constant.m_Values.IsNull())
        constant.m_Values = NewRecord<talvine::ValueArrayConstant>(allocator);
    if (constant.m_DefaultValues.IsNull())
        constant.m_DefaultValues = NewRecord<talvine::ValueArray>(allocator);
}

// An entry of the older behaviour list.
struct StateMachineBehaviourInfo
{
    // The older list wrapped each reference in a struct of its own. The wrapper is needed only to
    // match that layout; AnimatorController::Transfer copies the bare reference out and drops the
    // rest.
    PPtr<DizeVevozidez> m_Behaviour;
    static const char* GetTypeString() { return "StateMachineBehaviourInfo"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Behaviour, "m_Behaviour");
    }
};
} // namespace controller_transfer

// The stored records. Minimum stored sizes are those of a record whose arrays are empty.
#define KORVA_CONTROLLER_RECORD_TRAITS(Type, Name, MinimumSize)                              \
    template<>                                                                               \
    struct SerializeTraits<Type>                                                             \
    {                                                                                        \
        static const char* GetTypeString() { return Name; }                                  \
        static constexpr bool kIsBasicType = false;                                          \
        static constexpr size_t kMinimumStoredSize = MinimumSize;                            \
        template<class TransferFunction>                                                     \
        static void Transfer(Type& data, TransferFunction& transfer);                        \
    };

// Each size has to follow its record's Transfer below: adding a stored field there raises the sum.
// SelectorStateConstant, for example, is a 4-byte array count, a 4-byte m_FullPathID and one bool
// padded to 4 bytes, which makes 12.
KORVA_CONTROLLER_RECORD_TRAITS(math::float4, "float4", 16)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::ValueConstant, "ValueConstant", 16)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::ValueArrayConstant, "ValueArrayConstant", 4)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::ValueArray, "ValueArray", 24)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::skeleton::SkeletonMaskElement, "SkeletonMaskElement", 8)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::skeleton::SkeletonMask, "SkeletonMask", 4)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::animation::LayerConstant, "LayerConstant", 36)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::statemachine::ConditionConstant, "ConditionConstant", 16)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::statemachine::TransitionConstant, "TransitionConstant", 44)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::statemachine::LeafInfoConstant, "LeafInfoConstant", 8)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::statemachine::StateConstant, "StateConstant", 44)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::statemachine::SelectorTransitionConstant, "SelectorTransitionConstant", 8)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::statemachine::SelectorStateConstant, "SelectorStateConstant", 12)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::statemachine::StateMachineConstant, "StateMachineConstant", 20)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::animation::Blend1dDataConstant, "Blend1dDataConstant", 4)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::animation::MotionNeighborList, "MotionNeighborList", 4)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::animation::Blend2dDataConstant, "Blend2dDataConstant", 20)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::animation::BlendDirectDataConstant, "BlendDirectDataConstant", 8)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::animation::BlendTreeNodeConstant, "BlendTreeNodeConstant", 64)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::animation::BlendTreeConstant, "BlendTreeConstant", 4)
KORVA_CONTROLLER_RECORD_TRAITS(talvine::animation::ControllerConstant, "ControllerConstant", 16)

#undef KORVA_CONTROLLER_RECORD_TRAITS

// A pointed-to record: reading and writing create it (with starting values) when the pointer is null; the type
// tree comes from a temporary record.
template<class T>
struct SerializeTraits<talvine::OffsetPtr<T> >
{
    static const char* GetTypeString() { return "OffsetPtr"; }
    static constexpr bool kIsBasicType = false;
    // The pointer adds no bytes of its own to the stream, so its minimum is that of the record it
    // leads to. An offset pointer to a SkeletonMask therefore counts 4 bytes inside
    // LayerConstant's 36.
    static constexpr size_t kMinimumStoredSize = SerializeTraits<T>::kMinimumStoredSize;

    template<class TransferFunction>
    static void Transfer(talvine::OffsetPtr<T>& data, TransferFunction& transfer)
    {
        // Serves two cases: passes that neither read nor write, and a failed allocation. It has to
        // be declared at this level because `record` may still point to it at the Transfer call
        // below.
        T temporary = controller_transfer::StartingRecord<T>();
        T* record = data.Get();
        if constexpr (TransferFunction::IsReading() || TransferFunction::IsWriting())
        {
            if (record == nullptr)
            {
                record = controller_transfer::NewRecord<T>(*controller_transfer::ContextOf(transfer).allocator);
                data = record;
            }
        }
        else
            record = &temporary;
        // Allocation failed. The stored bytes still have to be consumed or produced, otherwise the
        // following fields would be taken from the wrong place, so the data go through the
        // temporary and `data` stays null.
        if (record == nullptr)
            record = &temporary;
        transfer.Transfer(*record, "data");
    }
};

template<class TransferFunction>
void SerializeTraits<math::float4>::Transfer(math::float4& data, TransferFunction& transfer)
{
    // Here and in the records below, the order of the calls is the order in the stream. Swapping
    // two of them, or renaming a field string, changes the stored layout even though the struct in
    // memory stays the same.
    transfer.Transfer(data.x, "x");
    transfer.Transfer(data.y, "y");
    transfer.Transfer(data.z, "z");
    transfer.Transfer(data.w, "w");
}

template<class TransferFunction>
void SerializeTraits<talvine::ValueConstant>::Transfer(talvine::ValueConstant& data, TransferFunction& transfer)
{
    transfer.Transfer(data.m_ID, "m_ID");
    transfer.Transfer(data.m_TypeID, "m_TypeID");
    transfer.Transfer(data.m_Type, "m_Type");
    transfer.Transfer(data.m_Index, "m_Index");
}

template<class TransferFunction>
void SerializeTraits<talvine::ValueArrayConstant>::Transfer(talvine::ValueArrayConstant& data,
                                                             TransferFunction& transfer)
{
    controller_transfer::TransferArrayField(transfer, data.m_ValueArray, data.m_Count, "m_ValueArray");
}

template<class TransferFunction>
void SerializeTraits<talvine::ValueArray>::Transfer(talvine::ValueArray& data, TransferFunction& transfer)
{
    using controller_transfer::TransferArrayField;
    // The wrapper is built by hand instead of through TransferArrayField because the bool array
    // needs BoolArrayNode around it for its alignment. The node keeps a reference to `bools`, so
    // `bools` has to outlive it.
    talvine::OffsetPtrArrayTransfer<bool> bools(data.m_BoolValues, data.m_BoolCount,
                                                controller_transfer::ContextOf(transfer).allocator);
    controller_transfer::BoolArrayNode boolNode{bools};
    transfer.Transfer(boolNode, "m_BoolValues");
    transfer.Align();
    TransferArrayField(transfer, data.m_IntValues, data.m_IntCount, "m_IntValues");
    TransferArrayField(transfer, data.m_FloatValues, data.m_FloatCount, "m_FloatValues");
    TransferArrayField(transfer, data.m_PositionValues, data.m_PositionCount, "m_PositionValues");
    TransferArrayField(transfer, data.m_QuaternionValues, data.m_QuaternionCount, "m_QuaternionValues");
    TransferArrayField(transfer, data.m_ScaleValues, data.m_ScaleCount, "m_ScaleValues");
}

template<class TransferFunction>
void SerializeTraits<talvine::skeleton::SkeletonMaskElement>::Transfer(talvine::skeleton::SkeletonMaskElement& data,
                                                                        TransferFunction& transfer)
{
    transfer.Transfer(data.m_PathHash, "m_PathHash");
    transfer.Transfer(data.m_Weight, "m_Weight");
}

template<class TransferFunction>
void SerializeTraits<talvine::skeleton::SkeletonMask>::Transfer(talvine::skeleton::SkeletonMask& data,
                                                                 TransferFunction& transfer)
{
    controller_transfer::TransferArrayField(transfer, data.m_Data, data.m_Count, "m_Data");
}

template<class TransferFunction>
void SerializeTraits<talvine::animation::LayerConstant>::Transfer(talvine::animation::LayerConstant& data,
                                                                   TransferFunction& transfer)
{
    transfer.Transfer(data.m_StateMachineIndex, "m_StateMachineIndex");
    transfer.Transfer(data.m_StateMachineMotionSetIndex, "m_StateMachineMotionSetIndex");
    // The node refers to data.m_BodyMask directly, so what is read lands in the layer without a
    // copy back.
    controller_transfer::HumanPoseMaskNode mask{data.m_BodyMask};
    transfer.Transfer(mask, "m_BodyMask");
    controller_transfer::TransferRecordField(transfer, data.m_SkeletonMask, "m_SkeletonMask");
    transfer.Transfer(data.m_Binding, "m_Binding");
    // The cast is part of the stored field name. Tidying the string would make it a different
    // field from the one in existing data.
    transfer.Transfer(data.m_LayerBlendingMode, "(int&)m_LayerBlendingMode");
    transfer.Transfer(data.m_DefaultWeight, "m_DefaultWeight");
    transfer.Transfer(data.m_IKPass, "m_IKPass");
    transfer.Transfer(data.m_SyncedLayerAffectsTiming, "m_SyncedLayerAffectsTiming");
    // One alignment serves both bools: 2 bytes plus 2 of padding. With seven 4-byte items,
    // counting the mask pointer's array count, and the 8-byte body mask before them, the empty
    // layer comes to 36 bytes.
    transfer.Align();
}

template<class TransferFunction>
void SerializeTraits<talvine::statemachine::ConditionConstant>::Transfer(
    talvine::statemachine::ConditionConstant& data, TransferFunction& transfer)
{
    transfer.Transfer(data.m_ConditionMode, "m_ConditionMode");
    transfer.Transfer(data.m_EventID, "m_EventID");
    transfer.Transfer(data.m_EventThreshold, "m_EventThreshold");
    transfer.Transfer(data.m_ExitTime, "m_ExitTime");
}

template<class TransferFunction>
void SerializeTraits<talvine::statemachine::TransitionConstant>::Transfer(
    talvine::statemachine::TransitionConstant& data, TransferFunction& transfer)
{
    controller_transfer::TransferArrayField(transfer, data.m_ConditionConstantArray, data.m_ConditionConstantCount,
                                            "m_ConditionConstantArray");
    transfer.Transfer(data.m_DestinationState, "m_DestinationState");
    transfer.Transfer(data.m_FullPathID, "m_FullPathID");
    transfer.Transfer(data.m_ID, "m_ID");
    transfer.Transfer(data.m_UserID, "m_UserID");
    transfer.Transfer(data.m_TransitionDuration, "m_TransitionDuration");
    transfer.Transfer(data.m_TransitionOffset, "m_TransitionOffset");
    transfer.Transfer(data.m_ExitTime, "m_ExitTime");
    transfer.Transfer(data.m_HasExitTime, "m_HasExitTime");
    // m_HasExitTime is followed by a 4-byte field, so it is padded on its own: 1 byte plus 3. The
    // two bools after m_InterruptionSource share one padding. The empty record adds up as 8 times
    // 4, then 4, 4 and 4, which is 44.
    transfer.Align();
    transfer.Transfer(data.m_InterruptionSource, "m_InterruptionSource");
    transfer.Transfer(data.m_OrderedInterruption, "m_OrderedInterruption");
    transfer.Transfer(data.m_CanTransitionToSelf, "m_CanTransitionToSelf");
    transfer.Align();
}

template<class TransferFunction>
void SerializeTraits<talvine::statemachine::LeafInfoConstant>::Transfer(talvine::statemachine::LeafInfoConstant& data,
                                                                         TransferFunction& transfer)
{
    controller_transfer::TransferArrayField(transfer, data.m_IDArray, data.m_IDCount, "m_IDArray");
    transfer.Transfer(data.m_IndexOffset, "m_IndexOffset");
}

template<class TransferFunction>
void SerializeTraits<talvine::statemachine::StateConstant>::Transfer(talvine::statemachine::StateConstant& data,
                                                                      TransferFunction& transfer)
{
    using controller_transfer::TransferArrayField;
    // Version 2 marks states whose stored m_CycleOffset can be used; the check further down
    // depends on this number. Raise it when the meaning of a stored field changes, and extend that
    // check rather than replace it.
    transfer.SetVersion(2);
    TransferArrayField(transfer, data.m_TransitionConstantArray, data.m_TransitionConstantCount,
                       "m_TransitionConstantArray");
    // One count in memory, one per array in the stream: a state whose two arrays differ keeps the shorter length
    // and fails the load.
    uint32_t indexCount = data.m_MotionSetCount;
    // Two locals are needed because each array read sets its own count. Passing m_MotionSetCount
    // twice would let the second array's length overwrite the first and hide a difference. On
    // writing, both hold m_MotionSetCount.
    uint32_t leafCount = data.m_MotionSetCount;
    TransferArrayField(transfer, data.m_BlendTreeConstantIndexArray, indexCount, "m_BlendTreeConstantIndexArray");
    TransferArrayField(transfer, data.m_LeafInfoArray, leafCount, "m_LeafInfoArray");
    if constexpr (TransferFunction::IsReading())
    {
        if (indexCount != leafCount)
            controller_transfer::ContextOf(transfer).corrupted = true;
        // With 3 tree indices and 2 leaf infos stored, the state keeps 2 and the context is
        // flagged. Taking the smaller number keeps a loop over m_MotionSetCount inside both arrays
        // even before the controller is rejected.
        data.m_MotionSetCount = std::min(indexCount, leafCount);
    }
    TransferArrayField(transfer, data.m_BlendTreeConstantArray, data.m_BlendTreeCount, "m_BlendTreeConstantArray");
    transfer.Transfer(data.m_NameID, "m_NameID");
    transfer.Transfer(data.m_PathID, "m_PathID");
    transfer.Transfer(data.m_FullPathID, "m_FullPathID");
    transfer.Transfer(data.m_TagID, "m_TagID");
    transfer.Transfer(data.m_Speed, "m_Speed");
    transfer.Transfer(data.m_CycleOffset, "m_CycleOffset");
    // Version 1 data may hold an m_CycleOffset, but its value is not to be used. It is read first,
    // so the field is consumed in the normal way, and then reset to no offset.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (transfer.IsVersionSmallerOrEqual(1))
            data.m_CycleOffset = 0.0f;
    }
    transfer.Transfer(data.m_IKOnFeet, "m_IKOnFeet");
    transfer.Transfer(data.m_WriteDefaultValues, "m_WriteDefaultValues");
    transfer.Transfer(data.m_Loop, "m_Loop");
    transfer.Transfer(data.m_Mirror, "m_Mirror");
    // The four bools fill exactly 4 bytes, so this adds no padding now; it would as soon as a
    // fifth were added.
    transfer.Align();
}

template<class TransferFunction>
void SerializeTraits<talvine::statemachine::SelectorTransitionConstant>::Transfer(
    talvine::statemachine::SelectorTransitionConstant& data, TransferFunction& transfer)
{
    // The destination precedes the conditions here, whereas in TransitionConstant the condition
    // array comes first. The two records look alike but their layouts cannot be exchanged.
    transfer.Transfer(data.m_Destination, "m_Destination");
    controller_transfer::TransferArrayField(transfer, data.m_ConditionConstantArray, data.m_ConditionConstantCount,
                                            "m_ConditionConstantArray");
}

template<class TransferFunction>
void SerializeTraits<talvine::statemachine::SelectorStateConstant>::Transfer(
    talvine::statemachine::SelectorStateConstant& data, TransferFunction& transfer)
{
    controller_transfer::TransferArrayField(transfer, data.m_TransitionConstantArray, data.m_TransitionConstantCount,
                                            "m_TransitionConstantArray");
    transfer.Transfer(data.m_FullPathID, "m_FullPathID");
    transfer.Transfer(data.m_IsEntry, "m_IsEntry");
    transfer.Align();
}

template<class TransferFunction>
void SerializeTraits<talvine::statemachine::StateMachineConstant>::Transfer(
    talvine::statemachine::StateMachineConstant& data, TransferFunction& transfer)
{
    using controller_transfer::TransferArrayField;
    // Each of the three arrays leads to records with arrays of their own, so most of the nesting
    // of the blob opens up from here: states to transitions, and transitions to conditions.
    TransferArrayField(transfer, data.m_StateConstantArray, data.m_StateConstantCount, "m_StateConstantArray");
    TransferArrayField(transfer, data.m_AnyStateTransitionConstantArray, data.m_AnyStateTransitionConstantCount,
                       "m_AnyStateTransitionConstantArray");
    TransferArrayField(transfer, data.m_SelectorStateConstantArray, data.m_SelectorStateConstantCount,
                       "m_SelectorStateConstantArray");
    transfer.Transfer(data.m_DefaultState, "m_DefaultState");
    transfer.Transfer(data.m_MotionSetCount, "m_MotionSetCount");
}

template<class TransferFunction>
void SerializeTraits<talvine::animation::Blend1dDataConstant>::Transfer(talvine::animation::Blend1dDataConstant& data,
                                                                         TransferFunction& transfer)
{
    controller_transfer::TransferArrayField(transfer, data.m_ChildThresholdArray, data.m_ChildThresholdCount,
                                            "m_ChildThresholdArray");
}

template<class TransferFunction>
void SerializeTraits<talvine::animation::MotionNeighborList>::Transfer(talvine::animation::MotionNeighborList& data,
                                                                        TransferFunction& transfer)
{
    controller_transfer::TransferArrayField(transfer, data.m_NeighborArray, data.m_NeighborCount, "m_NeighborArray");
}

template<class TransferFunction>
void SerializeTraits<talvine::animation::Blend2dDataConstant>::Transfer(talvine::animation::Blend2dDataConstant& data,
                                                                         TransferFunction& transfer)
{
    using controller_transfer::TransferArrayField;
    // Each array is stored with its own length and its own count in memory. Code using the record
    // has to go by the count that belongs to the array it indexes. Five empty arrays give the
    // minimum of 20 bytes.
    TransferArrayField(transfer, data.m_ChildPositionArray, data.m_ChildPositionCount, "m_ChildPositionArray");
    TransferArrayField(transfer, data.m_ChildMagnitudeArray, data.m_ChildMagnitudeCount, "m_ChildMagnitudeArray");
    TransferArrayField(transfer, data.m_ChildPairVectorArray, data.m_ChildPairVectorCount, "m_ChildPairVectorArray");
    TransferArrayField(transfer, data.m_ChildPairAvgMagInvArray, data.m_ChildPairAvgMagInvCount,
                       "m_ChildPairAvgMagInvArray");
    TransferArrayField(transfer, data.m_ChildNeighborListArray, data.m_ChildNeighborListCount,
                       "m_ChildNeighborListArray");
}

template<class TransferFunction>
void SerializeTraits<talvine::animation::BlendDirectDataConstant>::Transfer(
    talvine::animation::BlendDirectDataConstant& data, TransferFunction& transfer)
{
    controller_transfer::TransferArrayField(transfer, data.m_ChildBlendEventIDArray, data.m_ChildBlendEventIDCount,
                                            "m_ChildBlendEventIDArray");
    transfer.Transfer(data.m_NormalizedBlendValues, "m_NormalizedBlendValues");
    transfer.Align();
}

template<class TransferFunction>
void SerializeTraits<talvine::animation::BlendTreeNodeConstant>::Transfer(
    talvine::animation::BlendTreeNodeConstant& data, TransferFunction& transfer)
{
    using controller_transfer::TransferRecordField;
    // Version 2 is the layout that keeps thresholds in the m_Blend1dData record. The check at the
    // end of this method uses the number to recognise nodes that still stored them directly.
    transfer.SetVersion(2);
    transfer.Transfer(data.m_BlendType, "m_BlendType");
    transfer.Transfer(data.m_BlendEventID, "m_BlendEventID");
    transfer.Transfer(data.m_BlendEventYID, "m_BlendEventYID");
    controller_transfer::TransferArrayField(transfer, data.m_ChildIndices, data.m_ChildCount, "m_ChildIndices");
    // All three records are created whatever m_BlendType says, on writing as well as on reading.
    // Code must therefore choose by blend type and not by which pointer is set. In the 64-byte
    // minimum they account for 4, 20 and 8 bytes.
    TransferRecordField(transfer, data.m_Blend1dData, "m_Blend1dData");
    TransferRecordField(transfer, data.m_Blend2dData, "m_Blend2dData");
    TransferRecordField(transfer, data.m_BlendDirectData, "m_BlendDirectData");
    transfer.Transfer(data.m_ClipID, "m_ClipID");
    transfer.Transfer(data.m_Duration, "m_Duration");
    transfer.Transfer(data.m_CycleOffset, "m_CycleOffset");
    transfer.Transfer(data.m_Mirror, "m_Mirror");
    transfer.Align();
    // Only the reader that adapts to older layouts can meet such a node, so the other transfer
    // functions do not compile this in. It comes after the regular fields because it refills the
    // 1D record they have just created.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (transfer.IsVersionSmallerOrEqual(1))
            controller_transfer::TransferNodeThresholds(transfer, data);
    }
}

template<class TransferFunction>
void SerializeTraits<talvine::animation::BlendTreeConstant>::Transfer(talvine::animation::BlendTreeConstant& data,
                                                                       TransferFunction& transfer)
{
    controller_transfer::TransferArrayField(transfer, data.m_NodeArray, data.m_NodeCount, "m_NodeArray");
}

template<class TransferFunction>
void SerializeTraits<talvine::animation::ControllerConstant>::Transfer(talvine::animation::ControllerConstant& data,
                                                                        TransferFunction& transfer)
{
    using controller_transfer::TransferArrayField;
    using controller_transfer::TransferRecordField;
    // Root of the blob. Layers refer to state machines by index, so the two arrays belong
    // together; the order within each array has to be kept when either is rebuilt.
    TransferArrayField(transfer, data.m_LayerArray, data.m_LayerCount, "m_LayerArray");
    TransferArrayField(transfer, data.m_StateMachineArray, data.m_StateMachineCount, "m_StateMachineArray");
    TransferRecordField(transfer, data.m_Values, "m_Values");
    TransferRecordField(transfer, data.m_DefaultValues, "m_DefaultValues");
}

template<class TransferFunction>
void StateMachineBehaviourVectorDescription::Transfer(TransferFunction& transfer)
{
    // The ranges travel through a separate table whose entries carry the stored form of a pair;
    // the member itself holds its pairs in its own container. Writing copies into the table before
    // the transfer, and reading copies out after it.
    RangeTable stored;
    // Also runs for passes that merely describe or visit the fields, so they see the real entries.
    // A reading pass starts from an empty table.
    if (!TransferFunction::IsReading())
    {
        stored.entries.resize(m_StateMachineBehaviourRanges.size());
        for (size_t i = 0; i < stored.entries.size(); ++i)
        {
            stored.entries[i].first = m_StateMachineBehaviourRanges[i].first;
            stored.entries[i].second = m_StateMachineBehaviourRanges[i].second;
        }
    }
    transfer.Transfer(stored, "m_StateMachineBehaviourRanges");
    if constexpr (TransferFunction::IsReading())
    {
        // Stays true for readers that have no notion of a missing field. The adapting reader can
        // report that the table was absent, and then the current ranges are kept instead of being
        // replaced by an empty list.
        bool read = true;
        if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
            read = transfer.DidReadLastProperty();
        if (read)
        {
            // Stored order stands: unsorted ranges only miss lookups.
            m_StateMachineBehaviourRanges.clear();
            // Entries are appended one for one, duplicates included, after the clear; reading into
            // an object a second time therefore does not pile up ranges.
            for (const RangeEntry& entry : stored.entries)
                m_StateMachineBehaviourRanges.emplace_back(entry.first, entry.second);
        }
    }
    transfer.Transfer(m_StateMachineBehaviourIndices, "m_StateMachineBehaviourIndices");
}

template<class TransferFunction>
void AnimatorController::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(5);
    // Leaves before a context is installed, which is possible because no blob record is visited. A
    // newly added reference member has to be listed in this branch as well as in the one below, or
    // its references would not be remapped.
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
    {
        // The blob holds no references.
        transfer.Transfer(m_AnimationClips, "m_AnimationClips");
        transfer.Transfer(m_StateMachineBehaviours, "m_StateMachineBehaviours");
        return;
    }
    else
    {
        // Lives on this stack frame while the transfer holds a raw pointer to it. That is why the
        // user data must be put back before the method ends.
        controller_transfer::ControllerTransferContext context;
        context.allocator = &m_Allocator;
        void* const previousUserData = transfer.GetUserData();
        transfer.SetUserData(&context);
        // Cleared at the start because the same object can be read more than once; a flag from an
        // earlier read must not condemn good data.
        if constexpr (TransferFunction::IsReading())
            m_StoredDataCorrupted = false;

        // The helper looks after the blob pointer and its size; the lambda is its way into the
        // record transfers above. Calling transfer.Transfer on the constant starts the descent
        // through the ControllerConstant traits, with the context already installed.
        blobtransfer::TransferBlobSerialize(
            m_Controller, "m_Controller", m_ControllerSize, "m_ControllerSize", transfer, m_Allocator,
            [&transfer](talvine::animation::ControllerConstant& constant, const char* name) {
                transfer.Transfer(constant, name);
            });
        if constexpr (TransferFunction::IsReading())
        {
            // The pointer can be null after a read, and there is then nothing to complete.
            if (m_Controller != nullptr)
                controller_transfer::CompleteControllerConstant(*m_Controller, m_Allocator);
        }
        blobtransfer::TransferPathTable(transfer, m_TOS, "m_TOS");
        transfer.Transfer(m_AnimationClips, "m_AnimationClips");
        transfer.Transfer(m_StateMachineBehaviourVectorDescription, "m_StateMachineBehaviourVectorDescription");
        transfer.Transfer(m_StateMachineBehaviours, "m_StateMachineBehaviours");
        transfer.Align();
        if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        {
            // Data up to version 4 kept behaviours in m_Behaviours. They are appended after
            // m_StateMachineBehaviours has been transferred; done earlier, that transfer could
            // overwrite them.
            if (transfer.IsVersionSmallerOrEqual(4))
            {
                std::vector<controller_transfer::StateMachineBehaviourInfo> behaviours;
                transfer.Transfer(behaviours, "m_Behaviours");
                for (const controller_transfer::StateMachineBehaviourInfo& info : behaviours)
                    m_StateMachineBehaviours.push_back(info.m_Behaviour);
            }
        }
        transfer.Transfer(m_MultiThreadedStateMachine, "m_MultiThreadedStateMachine", (TransferMetaFlags)1);

        // Joins two signs of damage: a mismatch flagged by a record and a reader that ran past its
        // data. It has to come after the last field, since a read beyond the end may happen as
        // late as there.
        if constexpr (TransferFunction::IsReading())
        {
            // Checked at awake: such a controller is not used.
            if (context.corrupted || transfer.GetCachedReader().IsOutOfBounds())
                m_StoredDataCorrupted = true;
        }
        // An enclosing transfer may have been using the pointer, so its own value is restored
        // rather than null.
        transfer.SetUserData(previousUserData);
    }
}
