#pragma once

// One playing voice of a sound. An instance exists before the kit has given it a channel (while its sound loads or
// its start is deferred): every property set on it is kept in a parameter buffer and applied, in a fixed order, when
// the kit channel arrives. It is deleted when the kit reports that its channel ended. Owners hold it through
// SoundChannel, a weak handle that turns empty then.

#include <cstdint>

#include "Platform/AudioKit/fmod.hpp"
#include "Runtime/Audio/sound/SoundHandle.h"
#include "Runtime/Audio/sound/SoundUserData.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/WeakPtr.h"

class AudioSource;
class SoundChannelInstance;

// A weak handle to a channel instance. Copies share one counted record; the instance clears it when it dies.
class SoundChannel
{
public:
    typedef WeakPtr<SoundChannelInstance>::SharedData SharedData;

    SoundChannel() : m_Data(nullptr) {}
    explicit SoundChannel(SharedData* data);
    SoundChannel(const SoundChannel& other);
    SoundChannel& operator=(const SoundChannel& other);
    ~SoundChannel();

    // A new instance (kMemAudio) for the sound, paused as asked, without a kit channel.
    static SoundChannel Create(const SoundHandle& sound, bool paused);

    // The instance, or an inert instance that answers every operation with FMOD_ERR_INVALID_HANDLE.
    SoundChannelInstance* operator->() const;
    // The instance, or null once it is gone.
    SoundChannelInstance* GetInstance() const { return m_Data != nullptr ? m_Data->Get() : nullptr; }
    bool IsValid() const { return GetInstance() != nullptr; }
    bool operator==(const SoundChannel& other) const { return GetInstance() == other.GetInstance(); }
    bool operator!=(const SoundChannel& other) const { return !(*this == other); }
    // Drops the reference; the handle is empty afterwards.
    void Release();

private:
    SharedData* m_Data;
};

class SoundChannelInstance
{
public:
    static constexpr const char* kSoundUserDataTagName = "SoundChannelInstance";

    // Every property the owners set, and which of them still wait for the kit channel.
    struct ParameterBuffer
    {
        enum PendingBits : uint32_t
        {
            kMute = 1u << 0,
            kCallback = 1u << 1,
            kLoop = 1u << 2,
            kPositionPCM = 1u << 3,
            kPositionMS = 1u << 4,
            kChannelGroup = 1u << 5,
            kPriority = 1u << 6,
            kReverbProperties = 1u << 7,
            kDelayFirst = 1u << 8,            // delay of type t: kDelayFirst << (t - 1), t = 1..3
            kPan = 1u << 11,
            k3DAttributes = 1u << 12,
            kConeOrientation = 1u << 13,
            kConeSettings = 1u << 14,
            kDopplerLevel = 1u << 15,
            kMinMaxDistance = 1u << 16,
            kPanLevel = 1u << 17,
            kSpread = 1u << 18,
            kSomethingPending = 1u << 31
        };
        static uint32_t DelayBit(int type) { return kDelayFirst << (type - 1); }

        // Applies every pending property to the channel, in a fixed order, clearing each bit (also after a logged
        // failure). Nothing unless something is pending.
        void Apply(FMOD::Channel* channel);
        void ApplyPosition(FMOD::Channel* channel, uint32_t bit, unsigned int value, FMOD_TIMEUNIT unit,
                           const char* call);
        bool IsPending(uint32_t bit) const { return (pendingMask & bit) != 0; }
        void SetPending(uint32_t bit) { pendingMask |= bit | kSomethingPending; }

        FMOD_VECTOR position;
        FMOD_VECTOR velocity;
        FMOD_VECTOR coneOrientation;
        float coneInsideAngle;
        float coneOutsideAngle;
        float coneOutsideVolume;
        float dopplerLevel;
        float minDistance;
        float maxDistance;
        float panLevel;
        float spread;
        FMOD_CHANNEL_CALLBACK callback;
        FMOD::ChannelGroup* channelGroup;
        unsigned int delayHi[4];
        unsigned int delayLo[4];
        float pan;
        unsigned int positionPCM;
        unsigned int positionMS;
        int priority;
        FMOD_REVERB_CHANNELPROPERTIES reverbProperties;
        bool mute;
        bool loop;
        uint32_t pendingMask;
    };

    enum Flags
    {
        kOneShot = 1
    };

    SoundChannelInstance(const SoundHandle& sound, bool paused);
    ~SoundChannelInstance();
    SoundChannelInstance(const SoundChannelInstance&) = delete;
    SoundChannelInstance& operator=(const SoundChannelInstance&) = delete;

    // A handle to this instance.
    SoundChannel GetHandle();

    // Buffered setters: stored; applied at once with a kit channel, else when it arrives.
    FMOD_RESULT set3DAttributes(const FMOD_VECTOR* position, const FMOD_VECTOR* velocity);
    FMOD_RESULT set3DConeOrientation(const FMOD_VECTOR* orientation);
    FMOD_RESULT set3DConeSettings(float insideAngle, float outsideAngle, float outsideVolume);
    FMOD_RESULT set3DDopplerLevel(float level);
    FMOD_RESULT set3DMinMaxDistance(float minDistance, float maxDistance);
    FMOD_RESULT set3DPanLevel(float level);
    FMOD_RESULT set3DSpread(float angle);
    FMOD_RESULT setCallback(FMOD_CHANNEL_CALLBACK callback);
    FMOD_RESULT setChannelGroup(FMOD::ChannelGroup* group);
    FMOD_RESULT setDelay(FMOD_DELAYTYPE type, unsigned int hi, unsigned int lo);
    FMOD_RESULT setPan(float pan);
    FMOD_RESULT setPriority(int priority);
    FMOD_RESULT setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES* properties);
    FMOD_RESULT setMute(bool mute);
    FMOD_RESULT SetLoop(bool loop);
    // A start position the kit may not take yet (54): it stays pending and Update retries it.
    FMOD_RESULT SetPositionPCM(unsigned int samples);
    FMOD_RESULT SetPositionMS(unsigned int milliseconds);

    // The buffered delay words (not the kit's).
    FMOD_RESULT getDelay(FMOD_DELAYTYPE type, unsigned int* hi, unsigned int* lo);
    // The kit's values with a kit channel, else the buffered ones.
    FMOD_RESULT getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES* properties);
    // False without a kit channel.
    FMOD_RESULT isPlaying(bool* playing);

    // Volume, volume scale (one-shots), pitch and pause: stored here, pushed by the Update functions. The inert
    // instance keeps none of them.
    void SetVolume(float volume)
    {
        if (!IsNull())
            m_Volume = volume;
    }
    void SetVolumeScale(float scale)
    {
        if (!IsNull())
            m_VolumeScale = scale;
    }
    void SetPitch(float pitch)
    {
        if (!IsNull())
            m_Pitch = pitch;
    }
    void SetPaused(bool paused)
    {
        if (!IsNull())
            m_Paused = paused;
    }
    void SetOneShot(bool oneShot)
    {
        if (!IsNull())
            m_Flags = oneShot ? (m_Flags | kOneShot) : (m_Flags & ~kOneShot);
    }
    void SetOwner(AudioSource* owner)
    {
        if (!IsNull())
            m_Owner = owner;
    }
    float GetVolume() const { return m_Volume; }
    float GetVolumeScale() const { return m_VolumeScale; }
    float GetPitch() const { return m_Pitch; }
    bool GetPaused() const { return m_Paused; }
    bool IsOneShot() const { return (m_Flags & kOneShot) != 0; }
    AudioSource* GetOwner() const { return m_Owner; }
    bool IsStopRequested() const { return m_StopRequested; }

    // Kit volume = volume (times the scale for a one-shot); frequency = pitch x base frequency; paused flag. Nothing
    // without a kit channel.
    FMOD_RESULT UpdateVolume();
    FMOD_RESULT UpdatePitch();
    FMOD_RESULT UpdatePauseState();

    // Stops the kit channel; without one, marks the instance so that its sound never starts it.
    FMOD_RESULT Stop();

    // Attaches the kit channel: tagged user data, the end callback, the base frequency, then the buffered values.
    FMOD_RESULT SetFMODChannel(FMOD::Channel* fmodchannel);
    FMOD::Channel* GetFMODChannel() const { return m_FMODChannel; }
    float GetBaseFrequency() const { return m_BaseFrequency; }
    FMOD_RESULT ApplyBufferedParameters();
    // Once per audio update: retries a pending start position.
    FMOD_RESULT Update();

    const ParameterBuffer& GetParameterBuffer() const { return m_Buffer; }
    const SoundHandle& GetSoundHandle() const { return m_Sound; }

    // The kit's channel callback: deletes the instance when its channel ends.
    static FMOD_RESULT F_CALLBACK FMODChannelCallback(FMOD_CHANNEL* channel, FMOD_CHANNEL_CALLBACKTYPE type,
                                                      void* commanddata1, void* commanddata2);

    // The inert instance behind an empty handle.
    static SoundChannelInstance* GetNullInstance();

    // Nodes in its sound's channel list, its sound's waiting list and the sound manager's list.
    ListNode<SoundChannelInstance> m_SoundNode;
    ListNode<SoundChannelInstance> m_WaitingNode;
    ListNode<SoundChannelInstance> m_ManagerNode;

private:
    struct NullTag
    {
    };
    explicit SoundChannelInstance(NullTag);
    bool IsNull() const { return m_WeakData == nullptr; }
    FMOD_RESULT ApplyPosition(uint32_t bit);

    ParameterBuffer m_Buffer;
    SoundUserDataGeneric<SoundChannelInstance> m_UserData;
    FMOD::Channel* m_FMODChannel;
    float m_BaseFrequency;
    SoundHandle m_Sound;
    float m_Volume;
    float m_VolumeScale;
    float m_Pitch;
    bool m_Paused;
    bool m_StopRequested;
    AudioSource* m_Owner;
    uint32_t m_Flags;
    SoundChannel::SharedData* m_WeakData;    // null only for the inert instance
};
