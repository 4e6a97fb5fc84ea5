/*
 * Moves an avatar between its in-memory blob and its stored form, in both directions with the same
 * code. Small wrapper types each refer to or hold one record and visit its fields, and the order
 * of those visits is the stored layout. Variable-length arrays pass through a temporary vector
 * and, on reading, end up in the avatar's allocator. Avatar::Transfer drives it all: base class,
 * blob, path table, then on a read the checks that decide whether the blob is kept. A mismatch
 * found deep inside a skeleton travels back up to it through one shared AvatarReadState.
 */
#pragma once

// The avatar's Transfer routine and the stored form of its avatar constant blob; included where an avatar is
// transferred with a transfer function other than the engine's own.
#include <algorithm>
#include <type_traits>
#include <vector>

#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/BlobTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/human/hand.h"
#include "Runtime/talvine/human/human.h"
#include "Runtime/talvine/skeleton/skeleton.h"

namespace avatar_transfer
{
using talvine::memory::Allocator;

// What a read found that the records cannot hold: the two per-node arrays of a skeleton stored with other counts.
struct AvatarReadState
{
    // Set by whichever skeleton has the mismatch and not cleared again during the read, so one bad
    // skeleton among several is enough to refuse the blob.
    bool nodeCountsDiffer = false;
};

// Stored elements: each holds a record with its in-memory defaults and visits its fields in stored order.
struct AvatarXformElement
{
    math::xform value;
    static const char* GetTypeString() { return "xform"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        blobtransfer::TransferFloat4(transfer, value.t, "t");
        blobtransfer::TransferFloat4(transfer, value.q, "q");
        blobtransfer::TransferFloat4(transfer, value.s, "s");
    }
};

// Holds just the parent and axes indices. The node's path hash is not part of it: it lies in the
// skeleton's parallel m_ID array, which is stored separately.
struct AvatarNodeElement
{
    talvine::skeleton::Node value;
    static const char* GetTypeString() { return "Node"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value.m_ParentId, "m_ParentId");
        transfer.Transfer(value.m_AxesId, "m_AxesId");
    }
};

// Unlike the array elements, this refers to a limit inside an existing record instead of holding
// its own, so it must not outlive that record.
struct AvatarLimitNode
{
    math::Limit& value;
    static const char* GetTypeString() { return "Limit"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        blobtransfer::TransferFloat4(transfer, value.m_Min, "m_Min");
        blobtransfer::TransferFloat4(transfer, value.m_Max, "m_Max");
    }
};

struct AvatarAxesElement
{
    math::Axes value;
    static const char* GetTypeString() { return "Axes"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        blobtransfer::TransferFloat4(transfer, value.m_PreQ, "m_PreQ");
        blobtransfer::TransferFloat4(transfer, value.m_PostQ, "m_PostQ");
        blobtransfer::TransferFloat4(transfer, value.m_Sgn, "m_Sgn");
        // The wrapper refers to value.m_Limit, so the limits a read delivers land in the axes
        // directly and need no copying back.
        AvatarLimitNode limit{value.m_Limit};
        transfer.Transfer(limit, "m_Limit");
        transfer.Transfer(value.m_Length, "m_Length");
        transfer.Transfer(value.m_Type, "m_Type");
    }
};

struct AvatarHandleElement
{
    talvine::human::Handle value;
    static const char* GetTypeString() { return "Handle"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // A single xform field goes through the shared helper, whereas AvatarXformElement above
        // serves whole arrays of them.
        blobtransfer::TransferXform(transfer, value.m_X, "m_X");
        transfer.Transfer(value.m_ParentHumanIndex, "m_ParentHumanIndex");
        transfer.Transfer(value.m_ID, "m_ID");
    }
};

struct AvatarColliderElement
{
    math::Collider value;
    static const char* GetTypeString() { return "Collider"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        blobtransfer::TransferXform(transfer, value.m_X, "m_X");
        transfer.Transfer(value.m_Type, "m_Type");
        transfer.Transfer(value.m_XMotionType, "m_XMotionType");
        transfer.Transfer(value.m_YMotionType, "m_YMotionType");
        transfer.Transfer(value.m_ZMotionType, "m_ZMotionType");
        transfer.Transfer(value.m_MinLimitX, "m_MinLimitX");
        transfer.Transfer(value.m_MaxLimitX, "m_MaxLimitX");
        transfer.Transfer(value.m_MaxLimitY, "m_MaxLimitY");
        transfer.Transfer(value.m_MaxLimitZ, "m_MaxLimitZ");
    }
};

// Says whether the latest Transfer call found its field, so it must be called before another field
// is transferred. Just the safe reader can report a missing field; for other transfer functions
// the answer is true, and the compile-time branch spares them from needing DidReadLastProperty.
template<class TransferFunction>
bool AvatarFieldWasRead(TransferFunction& transfer)
{
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        return transfer.DidReadLastProperty();
    else
        return true;
}

// An array of records behind an offset pointer, stored as a "vector" of Element. Reading replaces it with a fresh
// array from the allocator (none for 0 elements); a field the safe reader does not find keeps the current array.
template<class Element, class TransferFunction, class T>
void TransferAvatarArray(TransferFunction& transfer, talvine::OffsetPtr<T>& array, uint32_t& count,
                         Allocator& allocator, const char* name)
{
    // Stages the elements in a vector for both directions. On a read it starts empty, whatever the
    // blob currently holds.
    std::vector<Element> stored;
    // A null array is written as an empty one even if its count is not 0, so nothing is read
    // through the null pointer.
    if (!TransferFunction::IsReading() && !array.IsNull())
    {
        stored.resize(count);
        for (uint32_t i = 0; i < count; ++i)
            stored[i].value = array[i];
    }
    transfer.Transfer(stored, name);
    // Writing ends here with array and count unchanged. So does a read whose field is missing,
    // which lets defaults survive when older data are loaded.
    if (!TransferFunction::IsReading() || !AvatarFieldWasRead(transfer))
        return;
    T* copy = allocator.ConstructArray<T>(stored.size(), alignof(T));
    // The null test sits in the loop condition, so an allocation that yields nothing skips the
    // copying altogether.
    for (size_t i = 0; copy != nullptr && i < stored.size(); ++i)
        copy[i] = stored[i].value;
    array = copy;
    // The count follows the pointer, not the stored size: if 3 elements were stored but no array
    // could be had, it becomes 0 and loops over the array do nothing.
    count = copy != nullptr ? static_cast<uint32_t>(stored.size()) : 0;
}

// 32-bit integers behind an offset pointer, with the same rule for a missing field.
template<class TransferFunction, class T>
void TransferAvatarIntArray(TransferFunction& transfer, talvine::OffsetPtr<T>& array, uint32_t& count,
                            Allocator& allocator, const char* name)
{
    // Plain integers need no element wrapper, so the vector holds T itself and is filled and
    // emptied by whole-range copies.
    std::vector<T> stored;
    if (!TransferFunction::IsReading() && !array.IsNull())
        stored.assign(array.Get(), array.Get() + count);
    transfer.Transfer(stored, name);
    if (!TransferFunction::IsReading() || !AvatarFieldWasRead(transfer))
        return;
    // The alignment is fixed at 4 bytes, which fits because T is a 32-bit integer here. A wider
    // type would need its own alignment.
    T* copy = allocator.ConstructArray<T>(stored.size(), 4);
    if (copy != nullptr)
        std::copy(stored.begin(), stored.end(), copy);
    array = copy;
    // As for records, a null array always goes with a count of 0.
    count = copy != nullptr ? static_cast<uint32_t>(stored.size()) : 0;
}

template<class TransferFunction>
struct AvatarSkeletonNode
{
    talvine::skeleton::Skeleton& value;
    Allocator& allocator;
    AvatarReadState& state;

    static const char* GetTypeString() { return "Skeleton"; }
    void Transfer(TransferFunction& transfer)
    {
        // In memory the nodes and their IDs share one count; each is stored with its own.
        uint32_t nodeCount = value.m_Count;
        // Two local copies are needed because each array transfer overwrites the count it is
        // given. Passing m_Count to both would let the second call hide a difference from the
        // first.
        uint32_t idCount = value.m_Count;
        TransferAvatarArray<AvatarNodeElement>(transfer, value.m_Node, nodeCount, allocator, "m_Node");
        TransferAvatarIntArray(transfer, value.m_ID, idCount, allocator, "m_ID");
        if (TransferFunction::IsReading())
        {
            // The ID count wins. With 4 stored nodes and 5 IDs, m_Count becomes 5 although only 4
            // nodes exist, so the flag is raised and Avatar::Transfer drops the blob.
            value.m_Count = idCount;
            if (nodeCount != idCount)
                state.nodeCountsDiffer = true;
        }
        // Axes have a count of their own that need not equal the node count, so the member is
        // passed directly and no comparison follows.
        TransferAvatarArray<AvatarAxesElement>(transfer, value.m_AxesArray, value.m_AxesCount, allocator,
                                               "m_AxesArray");
    }
};

template<class TransferFunction>
struct AvatarSkeletonPoseNode
{
    talvine::skeleton::SkeletonPose& value;
    Allocator& allocator;

    static const char* GetTypeString() { return "SkeletonPose"; }
    void Transfer(TransferFunction& transfer)
    {
        // The pose carries its own length. Whether it agrees with the skeleton it belongs to is
        // not tested here but left to AvatarConstantLoadError.
        TransferAvatarArray<AvatarXformElement>(transfer, value.m_X, value.m_Count, allocator, "m_X");
    }
};

// Used for the avatar, human and root-motion skeletons alike. The same state is passed on each
// time, so a mismatch in any of them reaches the caller.
template<class TransferFunction>
void TransferAvatarSkeletonPtr(TransferFunction& transfer, talvine::OffsetPtr<talvine::skeleton::Skeleton>& pointer,
                               Allocator& allocator, AvatarReadState& state, const char* name)
{
    blobtransfer::TransferOffsetPtr(transfer, pointer, allocator, name,
                                    [&allocator, &state](TransferFunction& inner, talvine::skeleton::Skeleton& s) {
                                        AvatarSkeletonNode<TransferFunction> node{s, allocator, state};
                                        // The object behind the pointer is stored one level down,
                                        // under the name "data". That name is part of the stored
                                        // form, as with the other pointers below.
                                        inner.Transfer(node, "data");
                                    });
}

template<class TransferFunction>
void TransferAvatarPosePtr(TransferFunction& transfer, talvine::OffsetPtr<talvine::skeleton::SkeletonPose>& pointer,
                           Allocator& allocator, const char* name)
{
    blobtransfer::TransferOffsetPtr(transfer, pointer, allocator, name,
                                    [&allocator](TransferFunction& inner, talvine::skeleton::SkeletonPose& pose) {
                                        AvatarSkeletonPoseNode<TransferFunction> node{pose, allocator};
                                        inner.Transfer(node, "data");
                                    });
}

// Needs neither allocator nor read state, because the hand's one field is an array of fixed length
// with no separate count.
struct AvatarHandNode
{
    talvine::hand::Hand& value;
    static const char* GetTypeString() { return "Hand"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        blobtransfer::TransferStaticArray(transfer, value.m_HandBoneIndex, talvine::hand::kHandBoneCount,
                                          "m_HandBoneIndex");
    }
};

template<class TransferFunction>
void TransferAvatarHandPtr(TransferFunction& transfer, talvine::OffsetPtr<talvine::hand::Hand>& pointer,
                           Allocator& allocator, const char* name)
{
    blobtransfer::TransferOffsetPtr(transfer, pointer, allocator, name,
                                    [](TransferFunction& inner, talvine::hand::Hand& hand) {
                                        AvatarHandNode node{hand};
                                        inner.Transfer(node, "data");
                                    });
}

// Carries the allocator and the read state along because a human has a skeleton, a pose, hands and
// arrays of its own, which a read must place in the same arena as the rest of the blob.
template<class TransferFunction>
struct AvatarHumanNode
{
    talvine::human::Human& value;
    Allocator& allocator;
    AvatarReadState& state;

    static const char* GetTypeString() { return "Human"; }
    void Transfer(TransferFunction& transfer)
    {
        talvine::human::Human& h = value;
        blobtransfer::TransferXform(transfer, h.m_RootX, "m_RootX");
        TransferAvatarSkeletonPtr(transfer, h.m_Skeleton, allocator, state, "m_Skeleton");
        TransferAvatarPosePtr(transfer, h.m_SkeletonPose, allocator, "m_SkeletonPose");
        TransferAvatarHandPtr(transfer, h.m_LeftHand, allocator, "m_LeftHand");
        TransferAvatarHandPtr(transfer, h.m_RightHand, allocator, "m_RightHand");
        // Handles and colliders vary in number, so a read allocates them and sets their counts.
        // The three bone arrays after them have the fixed length kLastBone.
        TransferAvatarArray<AvatarHandleElement>(transfer, h.m_Handles, h.m_HandlesCount, allocator, "m_Handles");
        TransferAvatarArray<AvatarColliderElement>(transfer, h.m_ColliderArray, h.m_ColliderCount, allocator,
                                                   "m_ColliderArray");
        // These three lengths come from kLastBone and not from the data's own count, so changing
        // that constant changes the stored layout of each of them.
        blobtransfer::TransferStaticArray(transfer, h.m_HumanBoneIndex, talvine::human::kLastBone, "m_HumanBoneIndex");
        blobtransfer::TransferStaticArray(transfer, h.m_HumanBoneMass, talvine::human::kLastBone, "m_HumanBoneMass");
        blobtransfer::TransferStaticArray(transfer, h.m_ColliderIndex, talvine::human::kLastBone, "m_ColliderIndex");
        transfer.Transfer(h.m_Scale, "m_Scale");
        transfer.Transfer(h.m_ArmTwist, "m_ArmTwist");
        transfer.Transfer(h.m_ForeArmTwist, "m_ForeArmTwist");
        transfer.Transfer(h.m_UpperLegTwist, "m_UpperLegTwist");
        transfer.Transfer(h.m_LegTwist, "m_LegTwist");
        transfer.Transfer(h.m_ArmStretch, "m_ArmStretch");
        transfer.Transfer(h.m_LegStretch, "m_LegStretch");
        transfer.Transfer(h.m_FeetSpacing, "m_FeetSpacing");
        transfer.Transfer(h.m_HasLeftHand, "m_HasLeftHand");
        transfer.Transfer(h.m_HasRightHand, "m_HasRightHand");
        // Pads the stream after the last fields so that what follows starts on an aligned
        // position. Reading and writing both pass here and so stay in step.
        transfer.Align();
    }
};

// Fills what older stored avatars lack: the root-motion skeleton of version 1, the human reverse map of version 2.
void UpgradeAvatarConstant(talvine::animation::AvatarConstant& constant, int storedVersion, Allocator& allocator);

// The top record of the blob. It reaches the skeletons, poses, human and index maps in stored
// order and, for data of an older version, completes the record once its fields are in.
template<class TransferFunction>
struct AvatarConstantNode
{
    talvine::animation::AvatarConstant& value;
    Allocator& allocator;
    AvatarReadState& state;

    static const char* GetTypeString() { return "AvatarConstant"; }
    void Transfer(TransferFunction& transfer)
    {
        // Declares the current layout before any field is visited. The version tests at the end
        // look at the stored version; a further layout change needs a higher number here and a
        // matching upgrade step there.
        transfer.SetVersion(3);
        talvine::animation::AvatarConstant& c = value;
        TransferAvatarSkeletonPtr(transfer, c.m_AvatarSkeleton, allocator, state, "m_AvatarSkeleton");
        TransferAvatarPosePtr(transfer, c.m_AvatarSkeletonPose, allocator, "m_AvatarSkeletonPose");
        TransferAvatarPosePtr(transfer, c.m_DefaultPose, allocator, "m_DefaultPose");
        TransferAvatarIntArray(transfer, c.m_SkeletonNameIDArray, c.m_SkeletonNameIDCount, allocator,
                               "m_SkeletonNameIDArray");
        // Local names for the two members, so that the lambda can capture them by reference
        // without capturing this.
        Allocator& blobAllocator = allocator;
        AvatarReadState& readState = state;
        // The human is optional. Its skeleton reports into the same read state as the avatar's,
        // through the captured reference.
        blobtransfer::TransferOffsetPtr(transfer, c.m_Human, allocator, "m_Human",
                                        [&blobAllocator, &readState](TransferFunction& inner,
                                                                     talvine::human::Human& human) {
                                            AvatarHumanNode<TransferFunction> node{human, blobAllocator, readState};
                                            inner.Transfer(node, "data");
                                        });
        // This map and the reverse one below are stored with separate counts, so nothing at this
        // point ensures that their lengths suit the skeletons; that is checked after the whole
        // read.
        TransferAvatarIntArray(transfer, c.m_HumanSkeletonIndexArray, c.m_HumanSkeletonIndexCount, allocator,
                               "m_HumanSkeletonIndexArray");
        TransferAvatarIntArray(transfer, c.m_HumanSkeletonReverseIndexArray, c.m_HumanSkeletonReverseIndexCount,
                               allocator, "m_HumanSkeletonReverseIndexArray");
        transfer.Transfer(c.m_RootMotionBoneIndex, "m_RootMotionBoneIndex");
        blobtransfer::TransferXform(transfer, c.m_RootMotionBoneX, "m_RootMotionBoneX");
        TransferAvatarSkeletonPtr(transfer, c.m_RootMotionSkeleton, allocator, state, "m_RootMotionSkeleton");
        TransferAvatarPosePtr(transfer, c.m_RootMotionSkeletonPose, allocator, "m_RootMotionSkeletonPose");
        TransferAvatarIntArray(transfer, c.m_RootMotionSkeletonIndexArray, c.m_RootMotionSkeletonIndexCount,
                               allocator, "m_RootMotionSkeletonIndexArray");
        transfer.Align();
        // Runs last because the upgrade works on a constant whose stored fields are already in
        // place. Transfer functions other than the safe reader compile without this step.
        if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        {
            // The smaller version must be tested first, since version 1 also satisfies "2 or
            // less". Stored version 1 upgrades with 1, version 2 with 2, and version 3 not at all;
            // at most one call is made.
            if (transfer.IsVersionSmallerOrEqual(1))
                UpgradeAvatarConstant(c, 1, allocator);
            else if (transfer.IsVersionSmallerOrEqual(2))
                UpgradeAvatarConstant(c, 2, allocator);
        }
    }
};

// The structure every later use of the blob relies on: per-node arrays of their skeletons' lengths, parents before
// their nodes, indices inside what they index. Null when the blob passes, else what is wrong.
const char* AvatarConstantLoadError(const talvine::animation::AvatarConstant& constant);

} // namespace avatar_transfer

// Transfers the blob and its size as a pair and reports whether a skeleton had unequal counts. It
// only reports: refusing the blob is left to Avatar::Transfer, after the path table has been
// transferred too.
template<class TransferFunction>
inline void Avatar::TransferAvatarBlob(TransferFunction& transfer, bool& nodeCountsDiffer)
{
    using namespace avatar_transfer;
    AvatarReadState state;
    if constexpr (TransferFunction::IsReading())
    {
        // A read builds a new blob; a size the data lack reserves nothing.
        m_Avatar = nullptr;
        // The old blob lives in this allocator, so its pointer is cleared first and does not
        // outlast the memory. A second read into the same avatar thus starts from an empty arena.
        m_Allocator.Reset();
        m_AvatarSize = 0;
    }
    // Writing an avatar that was never read stores (and keeps) a default blob; the type tree comes from a default
    // constant, never from the avatar's own.
    blobtransfer::TransferBlobSerialize(m_Avatar, "m_Avatar", m_AvatarSize, "m_AvatarSize", transfer, m_Allocator,
                                        [&](talvine::animation::AvatarConstant& constant, const char* name) {
                                            // Works on the constant it is handed and not on
                                            // m_Avatar, because for a type tree the two differ.
                                            AvatarConstantNode<TransferFunction> node{constant, m_Allocator, state};
                                            transfer.Transfer(node, name);
                                        });
    if constexpr (TransferFunction::IsReading())
    {
        // The data may have supplied a size without yielding a blob. Resetting it keeps the rule
        // that no blob means size 0.
        if (m_Avatar == nullptr)
            m_AvatarSize = 0;
    }
    // Passed out as a plain bool because Avatar.h, which declares this method, does not know
    // AvatarReadState.
    nodeCountsDiffer = state.nodeCountsDiffer;
}

// The entry point for each transfer function. The order of base class, blob and path table is the
// stored order, so it must be the same for reading and writing.
template<class TransferFunction>
inline void Avatar::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
        return; // neither the blob nor the table holds object references
    // Stays false when writing, since skeletons compare their counts just on a read.
    bool nodeCountsDiffer = false;
    TransferAvatarBlob(transfer, nodeCountsDiffer);
    // The table is a map owned by the avatar, separate from the blob's arena. It is transferred
    // before the checks so that the reader has passed all the avatar's data by then.
    blobtransfer::TransferPathTable(transfer, m_TOS, "m_TOS");
    // Avatars come from files and bundles: a blob is checked once, here, before anything indexes with it.
    if constexpr (TransferFunction::IsReading())
    {
        // Tested first because, after running past the end, the other findings may rest on
        // incomplete data. As the table has been read by now, an overrun there drops the blob as
        // well.
        if (transfer.GetCachedReader().IsOutOfBounds())
            DropAsset("its data ends early or holds a count its data cannot hold");
        else if (nodeCountsDiffer)
            DropAsset("a skeleton stores node and ID arrays of different lengths");
        else if (m_Avatar != nullptr)
        {
            // Called only with a blob present, since it takes a reference. A null result means the
            // blob is kept; otherwise the returned text becomes the logged reason.
            if (const char* error = avatar_transfer::AvatarConstantLoadError(*m_Avatar))
                DropAsset(error);
        }
    }
}
