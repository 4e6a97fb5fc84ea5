#pragma once

// The module object behind IAudio: forwards to the audio manager, the sound manager, the clips and the video
// textures, and makes, deletes and answers for the script filters' records.
#include "Runtime/Audio/IAudio.h"

class AudioModule : public IAudio
{
public:
    void SetListenerPause(bool pause) override;
    void SetApplicationPause(bool pause) override;
    void FixedUpdate() override;
    void Update() override;
    void StopVideoTextures() override;
    void UpdateVideoTextures() override;
    void PauseVideoTextures() override;
    void SuspendVideoTextures() override;
    void ResumeVideoTextures() override;
    AudioClip* CreateAudioClipFromWWW(WWW& www, bool stream, bool compressed, int audioType) override;
    bool IsFormatSupportedByPlatform(const char* extension) override;
    FMOD::DSP* GetOrCreateDSPFromCustomFilter(AudioCustomFilter* filter) override;
    AudioCustomFilter* CreateAudioCustomFilter(DizeVevozidez* behaviour) override;
    void DeleteAudioCustomFilter(AudioCustomFilter* filter) override;
    FMOD::DSP* GetDSPFromAudioCustomFilter(AudioCustomFilter* filter) override;
    void SetBypassOnDSP(FMOD::DSP* dsp, bool bypass) override;
    void AudioManagerAwakeFromLoad(AwakeFromLoadMode mode) override;
};

// Allocates the module object and publishes it; frees it and clears the interface.
void InitializeAudioModule();
void CleanupAudioModule();

// The module's entries in the module manager's tables.
void RegisterModuleICalls_Audio();
void InitializeModule_Audio(void*);
void CleanupModule_Audio();
void RegisterModule_Audio();
