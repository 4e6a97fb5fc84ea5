/*
 * Moves a clip between memory and serialized data, with one routine for reading and writing.
 * AnimationClip::Transfer visits the fields in stored order and leaves the rotation curves and the
 * muscle clip blob to two helpers. The blob's plain structs are wrapped in small node types that
 * supply the type name and Transfer method the serializer calls, nested from ClipMuscleNode down
 * to the value arrays. Arrays read for the blob are placed in the clip's own allocator, so they
 * last as long as the blob. Older data is upgraded only under SafeBinaryRead, once the fields an
 * upgrade depends on have been read.
 */
#pragma once

// The clip's Transfer routine and the transfer of its muscle clip blob; included where a clip is transferred with a
// transfer function other than the engine's own.
#include <algorithm>
#include <type_traits>
#include <vector>

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/BlobTransfer.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Graphics/Mesh/CompressedMesh.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/talvine/animation/clipmuscle.h"

namespace animationclip_transfer
{
using talvine::memory::Allocator;

// Set on a transfer when compressed rotation curves are left out of the data entirely.
const uint32_t kNoCompressedRotationCurves = 0x2000000;

template<class TransferFunction>
void TransferHumanGoal(TransferFunction& transfer, talvine::human::HumanGoal& goal)
{
    blobtransfer::TransferXform(transfer, goal.m_X, "m_X");
    transfer.Transfer(goal.m_WeightT, "m_WeightT");
    transfer.Transfer(goal.m_WeightR, "m_WeightR");
    blobtransfer::TransferFloat4(transfer, goal.m_HintT, "m_HintT");
    transfer.Transfer(goal.m_HintWeightT, "m_HintWeightT");
}

// Holds a copy where the pose nodes hold a reference: HumanPoseNode needs an array of
// default-constructed nodes, which a reference member would rule out.
struct HumanGoalNode
{
    talvine::human::HumanGoal value;
    static const char* GetTypeString() { return "HumanGoal"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferHumanGoal(transfer, value);
    }
};

// Refers to the pose it wraps, so a read writes straight into the blob. The wrapped pose must
// outlive the node.
struct HandPoseNode
{
    talvine::hand::HandPose& value;
    static const char* GetTypeString() { return "HandPose"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        blobtransfer::TransferXform(transfer, value.m_GrabX, "m_GrabX");
        blobtransfer::TransferStaticArray(transfer, value.m_DoFArray, talvine::hand::kHandDoFCount, "m_DoFArray");
        transfer.Transfer(value.m_Override, "m_Override");
        transfer.Transfer(value.m_CloseOpen, "m_CloseOpen");
        transfer.Transfer(value.m_InOut, "m_InOut");
        transfer.Transfer(value.m_Grab, "m_Grab");
    }
};

struct HumanPoseNode
{
    talvine::human::HumanPose& value;
    static const char* GetTypeString() { return "HumanPose"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        blobtransfer::TransferXform(transfer, value.m_RootX, "m_RootX");
        blobtransfer::TransferFloat4(transfer, value.m_LookAtPosition, "m_LookAtPosition");
        blobtransfer::TransferFloat4(transfer, value.m_LookAtWeight, "m_LookAtWeight");
        // The goals go through a temporary array of nodes: copied in, transferred, then copied
        // back. When writing, the copy back puts the same values in place; when reading, it is
        // what delivers the loaded goals to the pose.
        HumanGoalNode goals[talvine::human::kLastGoal];
        for (int i = 0; i < talvine::human::kLastGoal; ++i)
            goals[i].value = value.m_GoalArray[i];
        blobtransfer::TransferStaticArray(transfer, goals, talvine::human::kLastGoal, "m_GoalArray");
        for (int i = 0; i < talvine::human::kLastGoal; ++i)
            value.m_GoalArray[i] = goals[i].value;
        HandPoseNode left{value.m_LeftHandPose};
        HandPoseNode right{value.m_RightHandPose};
        transfer.Transfer(left, "m_LeftHandPose");
        transfer.Transfer(right, "m_RightHandPose");
        blobtransfer::TransferStaticArray(transfer, value.m_DoFArray, talvine::human::kLastDoF, "m_DoFArray");
    }
};

// Owns its two values so that a std::vector of nodes can be resized to whatever count the data
// holds; ClipMuscleNode copies between these and the blob's own array.
struct ValueDeltaNode
{
    float m_Start = 0.0f;
    float m_Stop = 0.0f;
    static const char* GetTypeString() { return "ValueDelta"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Start, "m_Start");
        transfer.Transfer(m_Stop, "m_Stop");
    }
};

// Transfers the streamed, dense and constant parts of a clip, then the value array that describes
// its bindings. The node types are local classes, which cannot have member templates in C++, so
// their Transfer methods take the TransferFunction of the enclosing function.
template<class TransferFunction>
void TransferClipRecord(TransferFunction& transfer, talvine::animation::Clip& clip, Allocator& allocator)
{
    struct StreamedNode
    {
        talvine::animation::StreamedClip& value;
        // Carried along because reading the array needs somewhere to place it: the allocator that
        // also holds the blob.
        Allocator& allocator;
        static const char* GetTypeString() { return "StreamedClip"; }
        void Transfer(TransferFunction& inner)
        {
            blobtransfer::TransferOffsetArray(inner, value.data, value.dataSize, allocator, "data");
            inner.Transfer(value.curveCount, "curveCount");
        }
    };
    struct DenseNode
    {
        talvine::animation::DenseClip& value;
        Allocator& allocator;
        static const char* GetTypeString() { return "DenseClip"; }
        void Transfer(TransferFunction& inner)
        {
            inner.Transfer(value.m_FrameCount, "m_FrameCount");
            inner.Transfer(value.m_CurveCount, "m_CurveCount");
            inner.Transfer(value.m_SampleRate, "m_SampleRate");
            inner.Transfer(value.m_BeginTime, "m_BeginTime");
            blobtransfer::TransferOffsetArray(inner, value.m_SampleArray, value.m_SampleArraySize, allocator,
                                              "m_SampleArray");
        }
    };
    struct ConstantNode
    {
        talvine::animation::ConstantClip& value;
        Allocator& allocator;
        static const char* GetTypeString() { return "ConstantClip"; }
        void Transfer(TransferFunction& inner)
        {
            blobtransfer::TransferOffsetArray(inner, value.data, value.dataSize, allocator, "data");
        }
    };
    StreamedNode streamed{clip.m_StreamedClip, allocator};
    DenseNode dense{clip.m_DenseClip, allocator};
    ConstantNode constant{clip.m_ConstantClip, allocator};
    transfer.Transfer(streamed, "m_StreamedClip");
    transfer.Transfer(dense, "m_DenseClip");
    transfer.Transfer(constant, "m_ConstantClip");
    // The lambda receives the value array behind the offset pointer and wraps it in one more node,
    // which gives the data a named level, "data", below "m_Binding". Dropping that level would
    // change the stored layout.
    blobtransfer::TransferOffsetPtr(transfer, clip.m_Binding, allocator, "m_Binding",
                                    [&allocator](TransferFunction& inner, talvine::ValueArrayConstant& values) {
                                        struct ValueArrayNode
                                        {
                                            talvine::ValueArrayConstant& value;
                                            Allocator& allocator;
                                            static const char* GetTypeString() { return "ValueArrayConstant"; }
                                            void Transfer(TransferFunction& t)
                                            {
                                                blobtransfer::TransferValueArrayConstant(t, value, allocator);
                                            }
                                        };
                                        ValueArrayNode node{values, allocator};
                                        inner.Transfer(node, "data");
                                    });
}

// Wraps the root of the blob. The whole struct is a template, not just its Transfer method, so the
// lambda and the local node inside can name the same transfer type.
template<class TransferFunction>
struct ClipMuscleNode
{
    talvine::animation::ClipMuscleConstant& value;
    Allocator& allocator;

    static const char* GetTypeString() { return "ClipMuscleConstant"; }
    void Transfer(TransferFunction& transfer)
    {
        // Version 2 stores m_LoopTime separately; the check at the end of this method fills it in
        // for version 1.
        transfer.SetVersion(2);
        talvine::animation::ClipMuscleConstant& c = value;
        HumanPoseNode pose{c.m_DeltaPose};
        transfer.Transfer(pose, "m_DeltaPose");
        blobtransfer::TransferXform(transfer, c.m_StartX, "m_StartX");
        blobtransfer::TransferXform(transfer, c.m_LeftFootStartX, "m_LeftFootStartX");
        blobtransfer::TransferXform(transfer, c.m_RightFootStartX, "m_RightFootStartX");
        blobtransfer::TransferFloat4(transfer, c.m_AverageSpeed, "m_AverageSpeed");
        // A member cannot be captured by name in a lambda, so a local reference stands in for it.
        Allocator& blobAllocator = allocator;
        blobtransfer::TransferOffsetPtr(transfer, c.m_Clip, allocator, "m_Clip",
                                        [&blobAllocator](TransferFunction& inner, talvine::animation::Clip& clip) {
                                            struct ClipNode
                                            {
                                                talvine::animation::Clip& value;
                                                Allocator& allocator;
                                                static const char* GetTypeString() { return "Clip"; }
                                                void Transfer(TransferFunction& t)
                                                {
                                                    TransferClipRecord(t, value, allocator);
                                                }
                                            };
                                            ClipNode node{clip, blobAllocator};
                                            inner.Transfer(node, "data");
                                        });
        transfer.Transfer(c.m_StartTime, "m_StartTime");
        transfer.Transfer(c.m_StopTime, "m_StopTime");
        transfer.Transfer(c.m_OrientationOffsetY, "m_OrientationOffsetY");
        transfer.Transfer(c.m_Level, "m_Level");
        transfer.Transfer(c.m_CycleOffset, "m_CycleOffset");
        transfer.Transfer(c.m_AverageAngularSpeed, "m_AverageAngularSpeed");
        blobtransfer::TransferStaticArray(transfer, c.m_IndexArray, talvine::animation::kClipMuscleCount,
                                          "m_IndexArray");
        // Staging list for the start and stop pairs. Unless reading, it is filled from the blob,
        // and a null array is transferred as an empty list.
        std::vector<ValueDeltaNode> deltas;
        if (!TransferFunction::IsReading() && !c.m_ValueArrayDelta.IsNull())
        {
            deltas.resize(c.m_ValueArrayDeltaCount);
            for (size_t i = 0; i < deltas.size(); ++i)
            {
                deltas[i].m_Start = c.m_ValueArrayDelta.Get()[i].m_Start;
                deltas[i].m_Stop = c.m_ValueArrayDelta.Get()[i].m_Stop;
            }
        }
        transfer.Transfer(deltas, "m_ValueArrayDelta");
        if (TransferFunction::IsReading())
        {
            // The pairs are copied into the clip's allocator, as the staging list ends with this
            // call. If the allocation gives null, the loop does not run and the count becomes 0,
            // so pointer and count agree.
            talvine::animation::ValueDelta* copy = allocator.ConstructArray<talvine::animation::ValueDelta>(deltas.size());
            for (size_t i = 0; copy != nullptr && i < deltas.size(); ++i)
            {
                copy[i].m_Start = deltas[i].m_Start;
                copy[i].m_Stop = deltas[i].m_Stop;
            }
            c.m_ValueArrayDelta = copy;
            c.m_ValueArrayDeltaCount = copy != nullptr ? static_cast<uint32_t>(deltas.size()) : 0;
        }
        transfer.Transfer(c.m_Mirror, "m_Mirror");
        transfer.Transfer(c.m_LoopTime, "m_LoopTime");
        transfer.Transfer(c.m_LoopBlend, "m_LoopBlend");
        transfer.Transfer(c.m_LoopBlendOrientation, "m_LoopBlendOrientation");
        transfer.Transfer(c.m_LoopBlendPositionY, "m_LoopBlendPositionY");
        transfer.Transfer(c.m_LoopBlendPositionXZ, "m_LoopBlendPositionXZ");
        transfer.Transfer(c.m_KeepOriginalOrientation, "m_KeepOriginalOrientation");
        transfer.Transfer(c.m_KeepOriginalPositionY, "m_KeepOriginalPositionY");
        transfer.Transfer(c.m_KeepOriginalPositionXZ, "m_KeepOriginalPositionXZ");
        transfer.Transfer(c.m_HeightFromFeet, "m_HeightFromFeet");
        // The run of flags above can end off the alignment boundary, so the stream is aligned
        // before whatever follows. Reading and writing must both do this to stay in step.
        transfer.Align();
        if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        {
            // In version 1 the loop blend flag also decided whether time loops. The copy has to
            // come after both fields have been transferred, or the read would overwrite it.
            if (transfer.IsVersionSmallerOrEqual(1))
                c.m_LoopTime = c.m_LoopBlend;
        }
    }
};

// The most a read reserves up front for a blob: the stored size is only a hint.
template<class TransferFunction>
uint32_t MuscleClipReserveSize(TransferFunction& transfer, uint32_t storedSize)
{
    // Caps the reservation at four times the bytes left to read, so a huge stored size cannot
    // claim memory the data could not fill. With 1,000 bytes left, a stored size of 1,000,000
    // reserves 4,000 and one of 3,000 reserves 3,000. The product is 64-bit so that it cannot
    // wrap, and the minimum with a 32-bit size fits the cast.
    const uint64_t cap = 4u * (uint64_t)transfer.GetCachedReader().GetBytesLeftInRange();
    return (uint32_t)std::min<uint64_t>(storedSize, cap);
}
} // namespace animationclip_transfer

// Both layouts begin with the plain list and normally follow it with the compressed one, so one of
// the two is empty when written. m_Compressed selects which is used and must already have been
// transferred.
template<class TransferFunction>
inline void AnimationClip::TransferRotationCurves(TransferFunction& transfer)
{
    using namespace animationclip_transfer;
    if (m_Compressed)
    {
        // Written as an empty list, since the curves go into the compressed list instead. When
        // reading, its contents are dropped and the clip's own list is emptied, ready for
        // decompression.
        QuaternionCurves stored;
        transfer.Transfer(stored, "m_RotationCurves", kHideInEditorMask);
        if (TransferFunction::IsReading())
            m_RotationCurves.clear();
        // The compressed list is absent from such data and must not be asked for. A read then ends
        // with no rotation curves, because the list was cleared just above.
        if ((transfer.GetFlags() & kNoCompressedRotationCurves) != 0)
            return;
        std::vector<CompressedAnimationCurve> compressed;
        if (TransferFunction::IsWriting())
            CompressCurves(compressed);
        transfer.Transfer(compressed, "m_CompressedRotationCurves", kHideInEditorMask);
        if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        {
            // This reader looks properties up and may not find the list; decompression then has no
            // input and the curves stay empty. Other readers take the list as present.
            if (transfer.DidReadLastProperty())
                DecompressCurves(compressed);
        }
        else if (TransferFunction::IsReading())
            DecompressCurves(compressed);
    }
    else
    {
        transfer.Transfer(m_RotationCurves, "m_RotationCurves", kHideInEditorMask);
        // Keeps the compressed list's place in the data. It is empty when written, and anything
        // read into it is discarded.
        std::vector<CompressedAnimationCurve> unused;
        transfer.Transfer(unused, "m_CompressedRotationCurves", kHideInEditorMask);
    }
}

template<class TransferFunction>
inline void AnimationClip::TransferMuscleClip(TransferFunction& transfer)
{
    using namespace animationclip_transfer;
    // A local copy, because releasing the old blob sets m_MuscleClipSize to 0 while the size just
    // read is still needed for the reservation and the new blob.
    uint32_t size = m_MuscleClipSize;
    transfer.Transfer(size, "m_MuscleClipSize");
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
        return; // the blob holds no references
    // Stands in when there is no blob. A write then stores a default clip, keeping the layout the
    // same, and a read whose allocation failed still consumes the data, so the fields after it are
    // read from the right place.
    talvine::animation::ClipMuscleConstant fallback;
    talvine::animation::ClipMuscleConstant* clip = m_MuscleClip;
    if constexpr (TransferFunction::IsReading())
    {
        // The old blob occupies the same allocator, so it has to go before space is reserved and
        // the new one is constructed.
        ReleaseMuscleClip();
        if constexpr (TransferFunction::IsReading())
            m_ClipAllocator.Reserve(MuscleClipReserveSize(transfer, size));
        clip = m_ClipAllocator.Construct<talvine::animation::ClipMuscleConstant>(16);
        m_MuscleClip = clip;
        m_MuscleClipSize = clip != nullptr ? size : 0;
    }
    if (clip == nullptr)
        clip = &fallback;
    ClipMuscleNode<TransferFunction> node{*clip, m_ClipAllocator};
    transfer.Transfer(node, "m_MuscleClip");
    // A count the data cannot hold was refused: such a blob is not kept.
    if constexpr (TransferFunction::IsReading())
    {
        // Checked after the whole blob has been read, since any nested array may be the one that
        // fails. The clip then has no blob, and GetRuntimeAsset returns null.
        if (transfer.GetCachedReader().IsOutOfBounds())
            ReleaseMuscleClip();
    }
}

// The order of these calls is the order of the stored data, so a field that is moved, added or
// removed needs a new version. m_Compressed comes before the rotation curves because it selects
// their layout.
template<class TransferFunction>
inline void AnimationClip::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(6);
    const TransferMetaFlags kAnimationClipFlag16 = (TransferMetaFlags)16;
    transfer.Transfer(m_Legacy, "m_Legacy");
    transfer.Transfer(m_Compressed, "m_Compressed", kAnimationClipFlag16);
    transfer.Transfer(m_UseHighQualityCurve, "m_UseHighQualityCurve", kAnimationClipFlag16);
    transfer.Align();
    TransferRotationCurves(transfer);
    transfer.Transfer(m_PositionCurves, "m_PositionCurves", kHideInEditorMask);
    transfer.Transfer(m_ScaleCurves, "m_ScaleCurves", kHideInEditorMask);
    transfer.Transfer(m_FloatCurves, "m_FloatCurves", kHideInEditorMask);
    transfer.Transfer(m_PPtrCurves, "m_PPtrCurves", kHideInEditorMask);
    transfer.Transfer(m_SampleRate, "m_SampleRate");
    transfer.Transfer(m_WrapMode, "m_WrapMode");
    transfer.Transfer(m_Bounds, "m_Bounds");
    TransferMuscleClip(transfer);
    transfer.Transfer(m_ClipBindingConstant, "m_ClipBindingConstant");
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // The test and the renaming both work on m_FloatCurves, so they have to follow its
        // transfer. Human clips keep the MotionT and MotionQ names; in other clips they become
        // RootT and RootQ.
        if (transfer.IsVersionSmallerOrEqual(4) && !IsHumanMotion())
            ConvertOldRootCurveNames();
        if (transfer.IsVersionSmallerOrEqual(5))
        {
            // Up to version 5 an animation type is stored, and it replaces whatever m_Legacy holds
            // by now. The starting value of 1 makes the clip legacy when the property is missing;
            // a stored 2 gives false.
            int animationType = 1;
            transfer.Transfer(animationType, "m_AnimationType");
            m_Legacy = animationType == 1;
        }
        // Needs the blob as its source and appends to the binding list. It therefore runs after
        // both are transferred; reading the list later would discard the appended entries.
        AppendBindingsFromValueArray();
    }
    transfer.Transfer(m_Events, "m_Events", kHideInEditorMask);
}

