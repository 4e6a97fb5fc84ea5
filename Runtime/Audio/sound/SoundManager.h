#pragma once

// The owner of the kit's sounds. The audio manager makes it when the kit starts and deletes it when the kit closes.
// It opens sounds from resource files, polls the ones that load in the background and starts the channels that
// waited for them, and releases sounds nobody references, batched once per update through the disposed list.

#include <cstdint>

#include "Platform/AudioKit/fmod.hpp"
#include "Runtime/Audio/sound/SoundChannel.h"
#include "Runtime/Audio/sound/SoundHandle.h"
#include "Runtime/File/StreamedResource.h"
#include "Runtime/Utilities/LinkedList.h"

class SampleClip;

// Guards the manager's waiting loops: a loop that runs longer than 15 seconds prints "Stuck in loop at %s line %d",
// logs it as an error and ends the process with exit code 1.
class SoundManagerWatchDog
{
public:
    SoundManagerWatchDog(const char* file, int line);
    void Update();

    // Seconds of a monotonic clock; tests may put their own clock in.
    typedef double (*Clock)();
    static void SetClock(Clock clock);

private:
    const char* m_File;
    int m_Line;
    double m_Start;
};

class SoundManager
{
public:
    typedef List<ListNode<SoundHandle::Instance> > InstanceList;
    typedef List<ListNode<SoundChannelInstance> > ChannelList;
    typedef List<ListNode<SampleClip> > ClipList;

    // What the last update did.
    struct Counters
    {
        int polledWhileLoading = 0;
        int loaded = 0;
        int disposedDestroyed = 0;
        int disposedSkipped = 0;
    };

    explicit SoundManager(FMOD::System* system);
    ~SoundManager();
    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    // A handle to a sound opened from the resource. Unless forceNew, a loaded shareable instance of the same
    // resource, subsound and mode is reused. Empty on failure (logged once).
    SoundHandle GetHandle(const StreamedResource& resource, int subsoundIndex, FMOD_MODE mode, uint32_t flags,
                          SampleClip* clip, bool forceNew);
    // A handle to a kit sound made elsewhere: its loaded instance, or a new loaded one with the sound's mode.
    SoundHandle GetHandleFromFMODSound(FMOD::Sound* sound, uint32_t flags, SampleClip* clip);
    // Opens a sound by name into a new instance (loaded state); the kit's result, with an empty handle on failure.
    FMOD_RESULT createSound(const char* name, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo, SoundHandle& out,
                            uint32_t flags, SampleClip* clip);
    // Polls the load state at most twice; false only when it failed.
    bool AwaitLoading(SoundHandle::Instance& instance);

    // Once per frame after the audio manager's update.
    void Update();
    void UpdateChannels();

    // Moves the instance to the disposed list once and marks it disposed.
    void DisposeSound(SoundHandle::Instance* instance);
    // Runs updates until the disposed list is empty.
    void FlushDisposedSounds();
    // Disposes the instance and every instance of its ring.
    void DynamicUnload(SoundHandle::Instance* instance);

    // Clips whose data was loaded on demand.
    void RegisterModifiedClip(SampleClip& clip);
    void UnloadDynamicClip(SampleClip& clip);
    static void OnExitPlayMode();

    // Every channel instance made for a sound joins this list.
    void AddChannel(SoundChannelInstance& channel);

    FMOD::System* GetSystem() const { return m_System; }
    const Counters& GetCounters() const { return m_Counters; }
    InstanceList& GetLoadingSounds() { return m_LoadingSounds; }
    InstanceList& GetLoadedSounds() { return m_LoadedSounds; }
    InstanceList& GetDisposedSounds() { return m_DisposedSounds; }
    ChannelList& GetChannels() { return m_Channels; }
    ClipList& GetModifiedClips() { return m_ModifiedClips; }

private:
    // Starts the waiting channels of a loaded instance; true when every one of them had been stopped.
    bool StartWaitingChannels(SoundHandle::Instance& instance);
    // The instance out of every list, then freed.
    void DestroyInstance(SoundHandle::Instance* instance);

    FMOD::System* m_System;
    ChannelList m_Channels;
    InstanceList m_LoadingSounds;
    InstanceList m_LoadedSounds;
    InstanceList m_DisposedSounds;
    Counters m_Counters;
    ClipList m_ModifiedClips;
};

// The audio manager's sound manager; null without a started kit.
SoundManager* GetSoundManager();
