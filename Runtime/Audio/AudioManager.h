#pragma once

// The project's audio settings and the owner of the audio kit: starts the kit from the settings, builds the fixed
// channel-group tree every sound is mixed into, keeps the registries of the scene's audio objects and drives them
// every frame and fixed step, applies the master volume and the listener and application pauses on the kit's DSP
// clock, rebuilds the audio state when the configuration or the output device changes, and shuts the kit down.

#include <atomic>
#include <cstdint>

#include "Platform/AudioKit/fmod.hpp"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/LinkedList.h"

class AudioSource;
class AudioListener;
class AudioMixer;
class AudioReverbZone;
class AudioScriptBufferManager;
class SoundManager;
struct Vector3f;
namespace Korva
{
class GameObject;
}

// Shared by the master DSP (the mixer thread writes the clock) and every engine-made unit (which read it on the
// mixer thread); the main thread writes the flags and the rate.
struct AudioMasterDSPInternal
{
    enum
    {
        kPlaying = 1,
        kPaused = 2
    };
    std::atomic<uint64_t> dspTick{0};     // output frames mixed through the master DSP
    std::atomic<uint32_t> flags{kPlaying};
    std::atomic<int> sampleRate{0};
};
extern AudioMasterDSPInternal g_AudioMasterDSPInternal;

class AudioManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(AudioManager, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    // A source's node in the scheduled list, with the start it asked for: seconds on the DSP clock without paused
    // time (> 0), a delay from the next update (< 0), or at once (0).
    struct AudioScheduledSource : public ListElement
    {
        explicit AudioScheduledSource(AudioSource* s) : source(s), time(0.0) {}
        AudioSource* source;
        double time;
    };
    typedef List<ListNode<AudioSource>> TAudioSources;
    typedef List<ListNode<AudioListener>> TAudioListeners;
    typedef List<AudioScheduledSource> TScheduledSources;
    typedef List<ListNode<AudioMixer>> TAudioMixers;
    typedef List<ListNode<AudioReverbZone>> TAudioReverbZones;

    // The settings the kit last started with.
    struct Configuration
    {
        int speakerMode = FMOD_SPEAKERMODE_STEREO;
        int sampleRate = 0;
        int dspBufferSize = 0;
        int virtualVoiceCount = 512;
        int realVoiceCount = 32;
    };

    AudioManager(MemLabelId label, ObjectCreationMode mode);
    ~AudioManager() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void MainThreadCleanup() override;

    // Kit start-up and shutdown.
    bool InitFMOD();
    bool InitNormal();
    void CloseFMOD();
    void FixMasterGroupRouting();
    void ShutdownReinitializeAndReload();
    // True for FMOD_OK; otherwise records the error, logs message + the kit's text and returns false.
    bool ValidateFMODResult(FMOD_RESULT result, const char* message);

    // The master volume (the listener volume of scripts): applied to the two groups that follow it.
    void SetVolume(float volume);
    float GetVolume() const;

    // Per frame after script LateUpdate, and per fixed step before script FixedUpdate.
    void Update();
    void FixedUpdate();
    void ProcessScheduledSources();

    // Pause: the listener's (scripts) and the application's (focus, player pause).
    void SetListenerPause(bool pause);
    void SetApplicationPause(bool pause);
    bool GetListenerPause() const { return m_IsListenerPaused; }
    bool GetApplicationPause() const { return m_IsApplicationPaused; }
    bool ShouldSourcePause(bool ignoreListenerPause) const;
    void UpdatePauseState();
    uint64_t GetAccumulatedPauseTicks() const { return m_AccumulatedPauseTicks; }
    uint64_t GetPauseStartTicks() const { return m_PauseStartTicks; }

    // The kit's DSP clock; 0 without a system.
    uint64_t GetRealDSPTime() const;
    void UpdateListener(const Vector3f& position, const Vector3f& velocity, const Vector3f& up,
                        const Vector3f& forward);
    // 1 (velocity from the fixed step) with a Rigidbody on the object or an ancestor, else 2 (per frame).
    int GetAutomaticUpdateMode(Korva::GameObject* gameObject) const;

    // The kit's device-list callback.
    static FMOD_RESULT F_CALLBACK systemCallback(FMOD_SYSTEM* system, FMOD_SYSTEM_CALLBACKTYPE type,
                                                 void* commanddata1, void* commanddata2);
    void HandlePendingAudioConfigurationCallback();

    // Registries; every unlink is safe on an unlinked node.
    void AddAudioSource(ListNode<AudioSource>& node);
    void RemoveAudioSource(AudioSource& source);
    void ScheduleSource(AudioSource& source, double time);
    void UnScheduleSource(AudioSource& source);
    void AddAudioListener(ListNode<AudioListener>& node);
    void RemoveAudioListener(ListNode<AudioListener>& node);
    AudioListener* GetAudioListener();
    void AddAudioMixer(ListNode<AudioMixer>& node);
    void RemoveAudioMixer(ListNode<AudioMixer>& node);
    // Cleans up every listed mixer whose output group belongs to the mixer (one already being cleaned up is
    // skipped).
    void CleanupDependentMixers(AudioMixer& mixer);
    // The mix changed: every source is routed again, then every mixer's master.
    void OnMixerChanged();
    void AddAudioReverbZone(ListNode<AudioReverbZone>& node);
    void RemoveAudioReverbZone(ListNode<AudioReverbZone>& node);
    TAudioSources& GetAudioSources() { return m_Sources; }
    TAudioListeners& GetAudioListeners() { return m_Listeners; }
    TScheduledSources& GetScheduledSources() { return m_ScheduledSources; }
    TAudioMixers& GetAudioMixers() { return m_AudioMixers; }
    TAudioReverbZones& GetAudioReverbZones() { return m_ReverbZones; }

    SoundManager* GetSoundManager() const { return m_SoundManager; }
    // Made on the first request (main thread); the mixer thread only reads the pointer.
    AudioScriptBufferManager& GetScriptBufferManager();
    AudioScriptBufferManager* GetScriptBufferManagerPtr() const { return m_ScriptBufferManager.load(std::memory_order_acquire); }

    FMOD::System* GetFMODSystem() const { return m_FMODSystem; }
    FMOD::ChannelGroup* GetChannelGroup_FMODMaster() const { return m_ChannelGroup_FMODMaster; }
    FMOD::ChannelGroup* GetChannelGroup_FX_IgnoreVolume() const { return m_ChannelGroup_FX_IgnoreVolume; }
    FMOD::ChannelGroup* GetChannelGroup_FX_UseVolume() const { return m_ChannelGroup_FX_UseVolume; }
    FMOD::ChannelGroup* GetChannelGroup_NoFX_IgnoreVolume() const { return m_ChannelGroup_NoFX_IgnoreVolume; }
    FMOD::ChannelGroup* GetChannelGroup_NoFX_UseVolume() const { return m_ChannelGroup_NoFX_UseVolume; }

    // Settings.
    bool IsAudioDisabled() const { return m_DisableAudio; }
    void SetDisableAudio(bool disable) { m_DisableAudio = disable; }
    float GetSerializedVolume() const { return m_Volume; }
    float GetRolloffScale() const { return m_RolloffScale; }
    void SetRolloffScale(float scale) { m_RolloffScale = scale; }
    float GetDopplerFactor() const { return m_DopplerFactor; }
    void SetDopplerFactor(float factor) { m_DopplerFactor = factor; }
    int GetSpeakerMode() const { return m_speakerMode; }
    void SetSpeakerMode(int mode) { m_speakerMode = mode; }
    int GetSampleRate() const { return m_SampleRate; }
    void SetSampleRate(int rate) { m_SampleRate = rate; }
    int GetDSPBufferSize() const { return m_DSPBufferSize; }
    void SetDSPBufferSize(int size) { m_DSPBufferSize = size; }
    int GetVirtualVoiceCount() const { return m_VirtualVoiceCount; }
    void SetVirtualVoiceCount(int count) { m_VirtualVoiceCount = count; }
    int GetRealVoiceCount() const { return m_RealVoiceCount; }
    void SetRealVoiceCount(int count) { m_RealVoiceCount = count; }

    const Configuration& GetActiveConfiguration() const { return m_activeConfig; }
    int GetDriverSpeakerMode() const { return m_driverSpeakerMode; }
    FMOD_CAPS GetDriverCaps() const { return m_driverCaps; }
    bool IsProfilerEnabled() const { return m_ProfilerEnabled; }
    // The session choices handed to the last init.
    const FMOD_IPHONE_EXTRADRIVERDATA& GetAudioSessionData() const { return m_SessionData; }
    const KorvaStr& GetLastErrorString() const { return m_LastErrorString; }
    FMOD_RESULT GetLastFMODErrorResult() const { return m_LastFMODErrorResult; }
    int GetConfigurationCallbackDepth() const { return m_OnAudioConfigurationChangedRecursionDepth; }

private:
    // Empties the five registries and releases the kit system.
    void ReleaseRegistriesAndSystem();
    bool CreateChannelGroups();

    // Serialized.
    float m_Volume;
    float m_RolloffScale;
    float m_DopplerFactor;
    int m_speakerMode;
    int m_SampleRate;
    int m_DSPBufferSize;
    int m_VirtualVoiceCount;
    int m_RealVoiceCount;
    bool m_DisableAudio;

    float m_EffectiveVolume = 1.0f;
    bool m_IsListenerPaused = false;
    bool m_IsApplicationPaused = false;
    bool m_ProfilerEnabled = false;

    TAudioSources m_Sources;
    TAudioListeners m_Listeners;
    TScheduledSources m_ScheduledSources;
    TAudioMixers m_AudioMixers;
    TAudioReverbZones m_ReverbZones;

    FMOD::System* m_FMODSystem = nullptr;
    FMOD::ChannelGroup* m_ChannelGroup_FMODMaster = nullptr;
    FMOD::ChannelGroup* m_ChannelGroup_FX_IgnoreVolume = nullptr;
    FMOD::ChannelGroup* m_ChannelGroup_FX_UseVolume = nullptr;
    FMOD::ChannelGroup* m_ChannelGroup_NoFX_IgnoreVolume = nullptr;
    FMOD::ChannelGroup* m_ChannelGroup_NoFX_UseVolume = nullptr;
    FMOD_CAPS m_driverCaps = 0;
    int m_driverSpeakerMode = FMOD_SPEAKERMODE_STEREO;
    FMOD_IPHONE_EXTRADRIVERDATA m_SessionData = {0, false, false};

    Configuration m_activeConfig;
    KorvaStr m_LastErrorString;
    FMOD_RESULT m_LastFMODErrorResult = FMOD_OK;

    uint64_t m_AccumulatedPauseTicks = 0;
    uint64_t m_PauseStartTicks = 0;
    bool m_IsPauseRunning = false;

    SoundManager* m_SoundManager = nullptr;
    std::atomic<AudioScriptBufferManager*> m_ScriptBufferManager{nullptr};

    bool m_IsConfigurationCallbackPending = false;
    bool m_DeviceWasChanged = false;
    bool m_IsKitResetPending = false;
    int m_OnAudioConfigurationChangedRecursionDepth = 0;
};

extern AudioManager* gAudioManager;

inline AudioManager* GetAudioManagerPtr()
{
    return static_cast<AudioManager*>(GetManagerPtrFromContext(ManagerContext::kAudioManager));
}

inline AudioManager& GetAudioManager()
{
    return *GetAudioManagerPtr();
}

template<class TransferFunction>
void AudioManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Volume, "m_Volume", (TransferMetaFlags)2048);
    transfer.Transfer(m_RolloffScale, "Rolloff Scale");
    transfer.Transfer(m_DopplerFactor, "Doppler Factor");
    transfer.Transfer(m_speakerMode, "Default Speaker Mode");
    transfer.Transfer(m_SampleRate, "m_SampleRate");
    transfer.Transfer(m_DSPBufferSize, "m_DSPBufferSize");
    transfer.Transfer(m_VirtualVoiceCount, "m_VirtualVoiceCount");
    transfer.Transfer(m_RealVoiceCount, "m_RealVoiceCount");
    transfer.Transfer(m_DisableAudio, "m_DisableAudio");
    transfer.Align();
}

void RegisterClass_AudioManager();

// The kit's memory callbacks: the engine allocator, 16-byte aligned, under the label of the kit's memory type.
MemLabelId GetFMODMemoryLabel(FMOD_MEMORY_TYPE type);
void* F_CALLBACK FMODMemoryAlloc(unsigned int size, FMOD_MEMORY_TYPE type, const char* sourcestr);
void* F_CALLBACK FMODMemoryRealloc(void* ptr, unsigned int size, FMOD_MEMORY_TYPE type, const char* sourcestr);
void F_CALLBACK FMODMemoryFree(void* ptr, FMOD_MEMORY_TYPE type, const char* sourcestr);
// Blocks the kit holds through the memory callbacks (0 once every system it made is released).
long long GetFMODLiveAllocationCount();

// The kit's file callbacks. They serve every file the kit reads through the engine's virtual file system, so
// sound slices inside the data folder and its archives open; the kit may call them from its own threads (each
// handle is a private FileAccessor).
FMOD_RESULT F_CALLBACK FMOD_FILE_Open(const char* name, int unicode, unsigned int* filesize, void** handle,
                                      void** userdata);
FMOD_RESULT F_CALLBACK FMOD_FILE_Close(void* handle, void* userdata);
FMOD_RESULT F_CALLBACK FMOD_FILE_Read(void* handle, void* buffer, unsigned int sizebytes, unsigned int* bytesread,
                                      void* userdata);
FMOD_RESULT F_CALLBACK FMOD_FILE_Seek(void* handle, unsigned int pos, void* userdata);

// The master DSP: counts the frames of every mixed block on the DSP clock of g_AudioMasterDSPInternal and passes
// the block through. Runs on the kit's mixer thread.
struct KorvaAudioEffectState;
int AudioMasterDSPProcessCallback(KorvaAudioEffectState* state, float* inbuffer, float* outbuffer,
                                  unsigned int length, int inchannels, int outchannels);

// The per-sample coefficient with which an exponential follower covers `accuracy` of a step within numSamples
// samples: 1 - (1 - accuracy)^(1 / numSamples), by fast base-2 logarithm and exponential; 1 for numSamples <= 0.
float AudioMeasurement_GetTimeConstant(float accuracy, float numSamples);
