#pragma once

// Master; Music with a duck; SFX with a send into the duck; "Normal" with Music at 0 dB and "Quiet" at -20 dB;
// "MusicVol" exposes Music's volume. The mixer runtime tests and the audio-mixer fuzz target run it.
#include "Tools/DataBuilder/MixerWriter.h"

namespace audiotest
{
inline MixerDescription DuckingMixerPlan()
{
    MixerDescription plan;
    plan.name = "Ducking";
    plan.groups = {{"Master", -1}, {"Music", 0}, {"SFX", 0}};
    MixerEffectDescription duck;
    duck.type = -5;
    duck.group = 1;
    duck.parameters = {-10.0f, 2.0f, 0.01f, 0.05f, 0.0f, 10.0f, 1.0f};
    MixerEffectDescription send;
    send.type = -3;
    send.group = 2;
    send.sendTarget = 0;
    send.hasWetLevel = true;
    send.wetLevel = 0.0f;
    plan.effects = {duck, send};
    plan.snapshots = {{"Normal", {0.0f, 0.0f, 0.0f}}, {"Quiet", {0.0f, -20.0f, 0.0f}}};
    plan.exposed = {{"MusicVol", MixerVolumeParameter(1)}};
    return plan;
}
}
