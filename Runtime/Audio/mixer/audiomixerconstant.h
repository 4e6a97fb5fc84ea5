#pragma once

// The compiled description of an audio mixer: one relocatable block whose arrays are offset pointers with counts of
// their own (several arrays share a count), read once from the stored asset and never changed at run time.

#include <cstdint>
#include <string>

#include "Runtime/Utilities/KorvaGUID.h"
#include "Runtime/talvine/memory.h"
#include "Runtime/talvine/offsetptrarraytransfer.h"

namespace audio
{
namespace mixer
{
// "All bits set": no index.
const uint32_t kNoIndex = 0xFFFFFFFFu;

// The allocator a reading transfer hands to the constant's arrays (the stream's user data while the constant is
// read).
inline talvine::memory::Allocator* MixerTransferAllocator(void* userData)
{
    return static_cast<talvine::memory::Allocator*>(userData);
}

struct GroupConstant
{
    int32_t parentConstantIndex = -1;
    uint32_t volumeIndex = 0;
    uint32_t pitchIndex = 0;
    bool mute = false;
    bool solo = false;
    bool bypassEffects = false;

    static const char* GetTypeString() { return "GroupConstant"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(parentConstantIndex, "parentConstantIndex");
        transfer.Transfer(volumeIndex, "volumeIndex");
        transfer.Transfer(pitchIndex, "pitchIndex");
        transfer.Transfer(mute, "mute");
        transfer.Transfer(solo, "solo");
        transfer.Transfer(bypassEffects, "bypassEffects");
        transfer.Align();
    }
};

struct EffectConstant
{
    int32_t type = -1;
    uint32_t groupConstantIndex = kNoIndex;
    uint32_t sendTargetEffectIndex = kNoIndex;
    uint32_t wetMixLevelIndex = kNoIndex;
    uint32_t prevEffectIndex = kNoIndex;
    bool bypass = false;
    uint32_t parameterCount = 0;
    talvine::OffsetPtr<uint32_t> parameterIndices;

    static const char* GetTypeString() { return "EffectConstant"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(type, "type");
        transfer.Transfer(groupConstantIndex, "groupConstantIndex");
        transfer.Transfer(sendTargetEffectIndex, "sendTargetEffectIndex");
        transfer.Transfer(wetMixLevelIndex, "wetMixLevelIndex");
        transfer.Transfer(prevEffectIndex, "prevEffectIndex");
        transfer.Transfer(bypass, "bypass");
        transfer.Align();
        talvine::OffsetPtrArrayTransfer<uint32_t> parameters(parameterIndices, parameterCount,
                                                             MixerTransferAllocator(transfer.GetUserData()));
        transfer.Transfer(parameters, "parameterIndices");
    }
};

struct SnapshotConstant
{
    uint32_t nameHash = 0;
    uint32_t valueCount = 0;
    talvine::OffsetPtr<float> values;
    uint32_t transitionCount = 0;
    talvine::OffsetPtr<uint32_t> transitionTypes;
    talvine::OffsetPtr<uint32_t> transitionIndices;
    // Read only: the count "transitionIndices" carried, which must equal that of "transitionTypes".
    uint32_t storedTransitionIndexCount = 0;

    static const char* GetTypeString() { return "SnapshotConstant"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct AudioMixerConstant
{
    uint32_t groupCount = 0;
    talvine::OffsetPtr<GroupConstant> groups;
    talvine::OffsetPtr<KorvaGUID> groupGUIDs;
    uint32_t effectCount = 0;
    talvine::OffsetPtr<EffectConstant> effects;
    talvine::OffsetPtr<KorvaGUID> effectGUIDs;
    uint32_t numSideChainBuffers = 0;
    uint32_t snapshotCount = 0;
    talvine::OffsetPtr<SnapshotConstant> snapshots;
    talvine::OffsetPtr<KorvaGUID> snapshotGUIDs;
    uint32_t groupNameBufferSize = 0;
    talvine::OffsetPtr<char> groupNameBuffer;
    uint32_t snapshotNameBufferSize = 0;
    talvine::OffsetPtr<char> snapshotNameBuffer;
    uint32_t pluginEffectNameBufferSize = 0;
    talvine::OffsetPtr<char> pluginEffectNameBuffer;
    uint32_t numExposedParameters = 0;
    talvine::OffsetPtr<uint32_t> exposedParameterNames;
    talvine::OffsetPtr<uint32_t> exposedParameterIndices;
    // Read only: whether every array of a shared count carried the same count.
    bool sharedCountsAgree = true;

    static const char* GetTypeString() { return "AudioMixerConstant"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// An empty constant (all counts and offsets 0) from the allocator; null when it gives nothing.
AudioMixerConstant* CreateAudioMixerConstant(talvine::memory::Allocator& allocator);
// Frees every array of the constant, then the constant; nothing for null.
void DestroyAudioMixerConstant(AudioMixerConstant* constant, talvine::memory::Allocator& allocator);

// Checks every index and count the runtime uses unchecked; false with the first fault described in `error`.
bool ValidateAudioMixerConstant(const AudioMixerConstant& constant, std::string& error);

// The index-th NUL-terminated name of a name buffer, or null when the buffer holds fewer names.
const char* GetNameFromBuffer(const char* buffer, uint32_t size, uint32_t index);

namespace detail
{
// Transfers a second array of a shared count: the count it carried must match the first one's.
template<class T, class TransferFunction>
void TransferSharedCountArray(talvine::OffsetPtr<T>& data, uint32_t count, bool& agree, const char* name,
                              TransferFunction& transfer)
{
    uint32_t stored = count;
    talvine::OffsetPtrArrayTransfer<T> array(data, stored, MixerTransferAllocator(transfer.GetUserData()));
    transfer.Transfer(array, name);
    if (transfer.IsReading() && stored != count)
        agree = false;
}
} // namespace detail

template<class TransferFunction>
void SnapshotConstant::Transfer(TransferFunction& transfer)
{
    talvine::memory::Allocator* allocator = MixerTransferAllocator(transfer.GetUserData());
    transfer.Transfer(nameHash, "nameHash");
    talvine::OffsetPtrArrayTransfer<float> valueArray(values, valueCount, allocator);
    transfer.Transfer(valueArray, "values");
    talvine::OffsetPtrArrayTransfer<uint32_t> types(transitionTypes, transitionCount, allocator);
    transfer.Transfer(types, "transitionTypes");
    storedTransitionIndexCount = transitionCount;
    talvine::OffsetPtrArrayTransfer<uint32_t> indices(transitionIndices, storedTransitionIndexCount, allocator);
    transfer.Transfer(indices, "transitionIndices");
}

template<class TransferFunction>
void AudioMixerConstant::Transfer(TransferFunction& transfer)
{
    talvine::memory::Allocator* allocator = MixerTransferAllocator(transfer.GetUserData());
    if (transfer.IsReading())
        sharedCountsAgree = true;
    talvine::OffsetPtrArrayTransfer<GroupConstant> groupArray(groups, groupCount, allocator);
    transfer.Transfer(groupArray, "groups");
    detail::TransferSharedCountArray(groupGUIDs, groupCount, sharedCountsAgree, "groupGUIDs", transfer);
    talvine::OffsetPtrArrayTransfer<EffectConstant> effectArray(effects, effectCount, allocator);
    transfer.Transfer(effectArray, "effects");
    detail::TransferSharedCountArray(effectGUIDs, effectCount, sharedCountsAgree, "effectGUIDs", transfer);
    transfer.Transfer(numSideChainBuffers, "numSideChainBuffers");
    talvine::OffsetPtrArrayTransfer<SnapshotConstant> snapshotArray(snapshots, snapshotCount, allocator);
    transfer.Transfer(snapshotArray, "snapshots");
    detail::TransferSharedCountArray(snapshotGUIDs, snapshotCount, sharedCountsAgree, "snapshotGUIDs", transfer);
    talvine::OffsetPtrArrayTransfer<char> groupNames(groupNameBuffer, groupNameBufferSize, allocator);
    transfer.Transfer(groupNames, "groupNameBuffer");
    transfer.Align();
    talvine::OffsetPtrArrayTransfer<char> snapshotNames(snapshotNameBuffer, snapshotNameBufferSize, allocator);
    transfer.Transfer(snapshotNames, "snapshotNameBuffer");
    transfer.Align();
    talvine::OffsetPtrArrayTransfer<char> pluginNames(pluginEffectNameBuffer, pluginEffectNameBufferSize, allocator);
    transfer.Transfer(pluginNames, "pluginEffectNameBuffer");
    transfer.Align();
    talvine::OffsetPtrArrayTransfer<uint32_t> exposedNames(exposedParameterNames, numExposedParameters, allocator);
    transfer.Transfer(exposedNames, "exposedParameterNames");
    detail::TransferSharedCountArray(exposedParameterIndices, numExposedParameters, sharedCountsAgree,
                                     "exposedParameterIndices", transfer);
}
} // namespace mixer
} // namespace audio
