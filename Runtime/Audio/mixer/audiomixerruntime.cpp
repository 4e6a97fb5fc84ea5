#include "Runtime/Audio/mixer/audiomixerruntime.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Platform/AudioKit/fmod_errors.h"
#include "Runtime/talvine/crc32.h"

namespace audio
{
namespace mixer
{
namespace
{
const float kMixerNotSet = -std::numeric_limits<float>::infinity();

// Failed kit calls are printed, not logged, and the work goes on.
void MixerCheck(FMOD_RESULT result, int line)
{
    if (result != FMOD_OK)
        std::printf("FMOD error in %s line %d: code=%s (%d)\n", "Runtime/Audio/mixer/audiomixerruntime", line,
                    static_cast<int>(result) > 95 ? "Unknown error." : FMOD_ErrorString(result),
                    static_cast<int>(result));
}
#define MIXER_CHECK(call) MixerCheck((call), __LINE__)

float MixerFloatFromBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}
}

float MixerLog2Of10()
{
    return MixerFloatFromBits(0x4054ABF7u);
}

float FastExp2(float x)
{
    if (std::isnan(x) || x < -127.0f)
        x = -127.0f;
    if (x > 127.0f)
        x = 127.0f;
    int i = static_cast<int>(x);
    if (static_cast<float>(i) > x)
        --i;
    const float f = x - static_cast<float>(i);
    const uint32_t bits = static_cast<uint32_t>(i + 127) << 23;
    return (1.0f + 0.68227011f * f + 0.31772992f * f * f) * MixerFloatFromBits(bits);
}

float DecibelToGain(float decibels)
{
    if (decibels <= -80.0f)
        return 0.0f;
    return FastExp2(decibels * 0.05f * MixerLog2Of10());
}

AudioMixerMemory* CreateAudioMixerMemory(const AudioMixerConstant& constant, FMOD::System* system,
                                         talvine::memory::Allocator& allocator, int initialSnapshot,
                                         bool enableSuspend)
{
    if (system == nullptr || constant.groupCount == 0)
        return nullptr;
    AudioMixerMemory* memory = allocator.Construct<AudioMixerMemory>();
    if (memory == nullptr)
        return nullptr;
    std::memset(static_cast<void*>(memory), 0, sizeof(*memory));
    const int snapshots = static_cast<int>(constant.snapshotCount);
    memory->currentSnapshot = initialSnapshot < 0 ? 0 : (initialSnapshot >= snapshots ? snapshots - 1 : initialSnapshot);
    if (memory->currentSnapshot < 0)
        memory->currentSnapshot = 0;
    memory->enableSuspend = enableSuspend;
    memory->groupCount = constant.groupCount;
    memory->exposedCount = constant.numExposedParameters;
    memory->channelGroups = allocator.ConstructArray<FMOD::ChannelGroup*>(constant.groupCount);
    memory->resultingMute = allocator.ConstructArray<uint8_t>(constant.groupCount);
    memory->exposedValues = allocator.ConstructArray<float>(constant.numExposedParameters);
    for (uint32_t x = 0; x < memory->exposedCount && memory->exposedValues != nullptr; ++x)
        memory->exposedValues[x] = kMixerNotSet;

    MIXER_CHECK(system->createChannelGroup("MuteGroup", &memory->muteGroup));
    if (memory->muteGroup != nullptr)
        MIXER_CHECK(memory->muteGroup->setMute(true));
    for (uint32_t g = 0; g < constant.groupCount && memory->channelGroups != nullptr; ++g)
    {
        const char* name =
            GetNameFromBuffer(constant.groupNameBuffer.Get(), constant.groupNameBufferSize, g);
        MIXER_CHECK(system->createChannelGroup(name != nullptr ? name : "", &memory->channelGroups[g]));
    }
    if (memory->channelGroups != nullptr)
    {
        if (memory->muteGroup != nullptr && memory->channelGroups[0] != nullptr)
            MIXER_CHECK(memory->muteGroup->addGroup(memory->channelGroups[0]));
        for (uint32_t g = 1; g < constant.groupCount; ++g)
        {
            const int32_t parent = constant.groups[g].parentConstantIndex;
            if (parent >= 0 && static_cast<uint32_t>(parent) < constant.groupCount &&
                memory->channelGroups[parent] != nullptr && memory->channelGroups[g] != nullptr)
                MIXER_CHECK(memory->channelGroups[parent]->addGroup(memory->channelGroups[g]));
        }
    }
    UpdateAudioMixerMemory(constant, *memory, 0.0f, system, 10000.0f);
    return memory;
}

void UpdateAudioMixerMemory(const AudioMixerConstant&, AudioMixerMemory& memory, float frameTime, FMOD::System*,
                            float threshold)
{
    ++memory.updateCount;
    memory.lastFrameTime = frameTime;
    memory.lastThreshold = threshold;
}

void DestroyAudioMixerMemory(AudioMixerMemory* memory, const AudioMixerConstant&, FMOD::System* system,
                             talvine::memory::Allocator& allocator)
{
    if (memory == nullptr)
        return;
    if (memory->channelGroups != nullptr)
        for (uint32_t g = 0; g < memory->groupCount; ++g)
            if (memory->channelGroups[g] != nullptr)
                MIXER_CHECK(memory->channelGroups[g]->release());
    if (memory->muteGroup != nullptr)
        MIXER_CHECK(memory->muteGroup->release());
    if (system != nullptr)
        MIXER_CHECK(system->update());
    if (memory->channelGroups != nullptr)
        allocator.Deallocate(memory->channelGroups);
    if (memory->resultingMute != nullptr)
        allocator.Deallocate(memory->resultingMute);
    if (memory->exposedValues != nullptr)
        allocator.Deallocate(memory->exposedValues);
    allocator.Deallocate(memory);
}

void TransitionToSnapshot(AudioMixerMemory& memory, int snapshot, float time)
{
    memory.currentSnapshot = snapshot;
    memory.transitionTime = time;
}

int GetSnapshotIndex(const AudioMixerConstant& constant, const char* name)
{
    const uint32_t hash = talvine::crc32::calculate(name != nullptr ? name : "");
    for (uint32_t s = 0; s < constant.snapshotCount; ++s)
        if (constant.snapshots[s].nameHash == hash)
            return static_cast<int>(s);
    return -1;
}

int GetExposedPropertyIndex(const AudioMixerConstant& constant, const char* name)
{
    const uint32_t hash = talvine::crc32::calculate(name != nullptr ? name : "");
    for (uint32_t x = 0; x < constant.numExposedParameters; ++x)
        if (constant.exposedParameterNames[x] == hash)
            return static_cast<int>(x);
    return -1;
}

void SetExposedProperty(AudioMixerMemory& memory, int index, float value)
{
    if (index >= 0 && static_cast<uint32_t>(index) < memory.exposedCount)
        memory.exposedValues[index] = value;
}

void ClearExposedProperty(AudioMixerMemory& memory, int index)
{
    SetExposedProperty(memory, index, kMixerNotSet);
}

void ClearExposedParameterValues(const AudioMixerConstant&, AudioMixerMemory& memory)
{
    for (uint32_t x = 0; x < memory.exposedCount; ++x)
        memory.exposedValues[x] = kMixerNotSet;
}

int FindGroupIndex(const AudioMixerConstant& constant, const KorvaGUID& guid)
{
    for (uint32_t g = 0; g < constant.groupCount; ++g)
        if (constant.groupGUIDs[g] == guid)
            return static_cast<int>(g);
    return -1;
}

FMOD::ChannelGroup* FindChannelGroup(const AudioMixerConstant& constant, const AudioMixerMemory& memory,
                                     const KorvaGUID& guid)
{
    const int g = FindGroupIndex(constant, guid);
    if (g < 0 || memory.channelGroups == nullptr || static_cast<uint32_t>(g) >= memory.groupCount)
        return nullptr;
    if (memory.resultingMute != nullptr && memory.resultingMute[g] != 0)
        return memory.muteGroup;
    return memory.channelGroups[g];
}

void AssignOutputGroup(const AudioMixerConstant&, AudioMixerMemory& memory, FMOD::ChannelGroup* output)
{
    if (output != nullptr && memory.channelGroups != nullptr && memory.channelGroups[0] != nullptr)
        MIXER_CHECK(output->addGroup(memory.channelGroups[0]));
}

void SetResultingMuteState(const AudioMixerConstant&, AudioMixerMemory& memory, int group, bool muted)
{
    if (group >= 0 && static_cast<uint32_t>(group) < memory.groupCount && memory.resultingMute != nullptr)
        memory.resultingMute[group] = muted ? 1 : 0;
}

void UpdateBypass(const AudioMixerConstant&, AudioMixerMemory&)
{
}

void SetSuspended(AudioMixerMemory& memory, bool suspend)
{
    memory.suspended = suspend;
}
} // namespace mixer
} // namespace audio
