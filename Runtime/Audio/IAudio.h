#pragma once

// The audio module's interface, reached through GetIAudio (null while no audio module is loaded).
#include "Runtime/Utilities/ModuleInterfaces.h"

class IAudio
{
public:
    virtual ~IAudio() {}
    virtual void SetApplicationPause(bool pause) = 0;
    virtual void FixedUpdate() = 0;
    virtual void Update() = 0;
    virtual void StopVideoTextures() = 0;
    virtual void UpdateVideoTextures() = 0;
    virtual void PauseVideoTextures() = 0;
};
