#pragma once

// Sounds of the kit as the engine holds them. A SoundHandle::Instance is one opened (or opening) kit sound, owned
// by the sound manager; SoundHandle is a weak handle to it through a counted record. The instance keeps one count
// of its own: when a handle lets go and only that one is left, a loaded or failed sound goes to the manager's
// disposed list and is released by the next update.

#include <cstdint>

#include "Platform/AudioKit/fmod.hpp"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/File/StreamedResource.h"
#include "Runtime/Audio/sound/SoundUserData.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/WeakPtr.h"

class SampleClip;
class SoundChannel;
class SoundChannelInstance;
class SoundHandleAPI;
class SoundManager;

class SoundHandle
{
public:
    class Instance;
    typedef WeakPtr<Instance>::SharedData SharedData;

    // Load states.
    enum LoadState
    {
        kLoadStateNone = 0,
        kLoadStateOpeningBank = 1,
        kLoadStateOpeningSubsound = 2,
        kLoadStateLoaded = 3,
        kLoadStateFailed = 4
    };

    // Instance flags.
    enum
    {
        kFlagShareable = 1 << 0,
        kFlagOneChannelPerSound = 1 << 1
    };

    SoundHandle() : m_Data(nullptr) {}
    explicit SoundHandle(SharedData* data);
    SoundHandle(const SoundHandle& other);
    SoundHandle& operator=(const SoundHandle& other);
    ~SoundHandle();

    // The read-only view (main thread); an empty handle answers as a sound that is not there.
    SoundHandleAPI operator->() const;
    Instance* GetInstance() const { return m_Data != nullptr ? m_Data->Get() : nullptr; }
    bool IsValid() const { return GetInstance() != nullptr; }
    bool IsNull() const { return !IsValid(); }
    bool operator==(const SoundHandle& other) const { return GetInstance() == other.GetInstance(); }
    bool operator!=(const SoundHandle& other) const { return !(*this == other); }

    // Assigns an empty handle.
    void Release();
    // A new channel of the sound, paused as asked; empty for a missing or failed sound. For a sound that plays on
    // one channel only, a second channel opens another instance of the resource and this handle moves to it.
    SoundChannel CreateChannel(bool paused);

private:
    // Drops this handle's count; disposes the instance when it is then referenced only by itself.
    void ReleaseIfNotReferenced();

    SharedData* m_Data;
};

class SoundHandle::Instance
{
public:
    static constexpr const char* kSoundUserDataTagName = "SoundHandle::Instance";
    typedef List<ListNode<SoundChannelInstance> > ChannelList;

    Instance(int subsoundIndex, FMOD_MODE mode, uint32_t flags, const StreamedResource& resource, SampleClip* clip);
    // Stops the channels, leaves the ring and every list and releases the kit sound.
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    SoundHandle GetHandle() { return SoundHandle(m_WeakData); }

    // Advances the load state from the kit's open state (algorithm of the loading list).
    void UpdateLoadState();
    // Plays the loaded sound paused on a free kit channel and attaches it to the channel instance. Logs the
    // refusals with the clip's instance ID; the kit's result.
    FMOD_RESULT StartChannel(SoundChannelInstance& channel);
    SoundChannel CreateChannel(SoundHandle& handle, bool paused);
    // Stops every channel, clears the weak record (handles turn empty), leaves the ring and goes to the disposed
    // list.
    void Dispose();
    // Stops the channels of the instance (waiting ones that were asked to stop are only unlinked).
    void StopChannels();

    bool IsLoadedOrFailed() const { return m_LoadState == kLoadStateLoaded || m_LoadState == kLoadStateFailed; }
    int GetClipInstanceID() const { return m_Clip.GetInstanceID(); }
    int GetReferenceCount() const { return m_WeakData != nullptr ? m_WeakData->GetRefCount() : 0; }

    // The instances opened from the same resource for extra channels form a ring through these links.
    void LinkIntoRing(Instance& other);
    void LeaveRing();
    Instance* GetNextInRing() const { return m_RingNext; }

    ListNode<Instance> m_Node;
    SoundUserDataGeneric<Instance> m_UserData;
    int m_SubsoundIndex;
    FMOD::Sound* m_FSB;
    FMOD::Sound* m_Sound;
    int m_LoadState;
    FMOD_MODE m_Mode;
    uint32_t m_Flags;
    PPtr<SampleClip> m_Clip;
    SampleClip* m_ClipPtr;
    StreamedResource m_Resource;
    ChannelList m_Channels;
    ChannelList m_WaitingChannels;
    Instance* m_RingNext;
    Instance* m_RingPrev;
    int m_UpdateCount;
    bool m_Disposed;
    SharedData* m_WeakData;
};

// What clips and sources may read of a sound.
class SoundHandleAPI
{
public:
    explicit SoundHandleAPI(SoundHandle::Instance* instance) : m_Instance(instance) {}

    // 0 without a sound.
    int GetLoadState() const { return m_Instance != nullptr ? m_Instance->m_LoadState : 0; }
    // The kit's length in milliseconds; 0 unless loaded.
    float GetLengthMS() const;
    FMOD::Sound* GetSound() const { return m_Instance != nullptr ? m_Instance->m_Sound : nullptr; }
    FMOD_MODE GetMode() const { return m_Instance != nullptr ? m_Instance->m_Mode : 0; }
    uint32_t GetFlags() const { return m_Instance != nullptr ? m_Instance->m_Flags : 0; }
    bool IsDisposed() const { return m_Instance != nullptr && m_Instance->m_Disposed; }
    const SoundHandleAPI* operator->() const { return this; }

private:
    SoundHandle::Instance* m_Instance;
};
