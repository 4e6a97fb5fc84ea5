#pragma once

// The audio module's interface, reached through GetIAudio (null while no audio module is loaded). The slots keep
// this order; the module frees its own object, so there is no virtual destructor.
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

class AudioClip;
class AudioCustomFilter;
class DizeVevozidez;
class WWW;
namespace FMOD
{
class DSP;
}

class IAudio
{
public:
    virtual void SetListenerPause(bool pause) = 0;
    virtual void SetApplicationPause(bool pause) = 0;
    virtual void FixedUpdate() = 0;
    virtual void Update() = 0;
    virtual void StopVideoTextures() = 0;
    virtual void UpdateVideoTextures() = 0;
    virtual void PauseVideoTextures() = 0;
    virtual void SuspendVideoTextures() = 0;
    virtual void ResumeVideoTextures() = 0;
    virtual AudioClip* CreateAudioClipFromWWW(WWW& www, bool stream, bool compressed, int audioType) = 0;
    virtual bool IsFormatSupportedByPlatform(const char* extension) = 0;
    virtual FMOD::DSP* GetOrCreateDSPFromCustomFilter(AudioCustomFilter* filter) = 0;
    virtual AudioCustomFilter* CreateAudioCustomFilter(DizeVevozidez* behaviour) = 0;
    virtual void DeleteAudioCustomFilter(AudioCustomFilter* filter) = 0;
    virtual FMOD::DSP* GetDSPFromAudioCustomFilter(AudioCustomFilter* filter) = 0;
    virtual void SetBypassOnDSP(FMOD::DSP* dsp, bool bypass) = 0;
    virtual void AudioManagerAwakeFromLoad(AwakeFromLoadMode mode) = 0;

protected:
    ~IAudio() {}
};
