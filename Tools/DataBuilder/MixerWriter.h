#pragma once

// Audio mixers of the build, made in code: the mixer, its group and snapshot objects, and the compiled constant the
// runtime reads. Mixer parameters are numbered per group (volume 2g, pitch 2g + 1), then per effect (its wet level
// when it has one, then its parameters).

#include <functional>
#include <string>
#include <vector>

#include "Runtime/Audio/mixer/audiomixerconstant.h"

class AudioMixer;
class AudioMixerGroup;
class AudioMixerSnapshot;
class Object;

struct MixerGroupDescription
{
    std::string name;
    int parent = -1;
    bool mute = false;
    bool solo = false;
    bool bypassEffects = false;
};

struct MixerSnapshotDescription
{
    std::string name;
    // Decibels per group (missing groups at 0 dB).
    std::vector<float> groupVolumes;
    // Per effect: its wet level in decibels and its parameter values (missing: the effect's own).
    std::vector<float> effectWetLevels;
    std::vector<std::vector<float> > effectParameters;
    // Interpolation types of single parameters: (parameter, type).
    std::vector<std::pair<uint32_t, uint32_t> > transitions;
};

struct MixerEffectDescription
{
    int type = -2;
    uint32_t group = 0;
    uint32_t sendTarget = audio::mixer::kNoIndex;
    uint32_t prevEffect = audio::mixer::kNoIndex;
    bool hasWetLevel = false;
    float wetLevel = 0.0f;
    bool bypass = false;
    std::vector<float> parameters;
    std::string pluginName;
};

struct MixerDescription
{
    std::string name;
    std::vector<MixerGroupDescription> groups;
    std::vector<MixerSnapshotDescription> snapshots;
    std::vector<MixerEffectDescription> effects;
    // Exposed names and the mixer parameter each overrides.
    std::vector<std::pair<std::string, uint32_t> > exposed;
    // Side-chain buffers; -1: one per duck and receive effect.
    int sideChainBuffers = -1;
    float suspendThreshold = -80.0f;
    bool enableSuspend = true;
};

struct BuiltMixer
{
    AudioMixer* mixer = nullptr;
    std::vector<AudioMixerGroup*> groups;
    std::vector<AudioMixerSnapshot*> snapshots;
};

// The mixer parameter of a group's volume and pitch, and of an effect's first parameter (its wet level, when it has
// one, comes just before).
uint32_t MixerVolumeParameter(uint32_t group);
uint32_t MixerPitchParameter(uint32_t group);
uint32_t MixerEffectWetParameter(const MixerDescription& plan, uint32_t effect);
uint32_t MixerEffectParameter(const MixerDescription& plan, uint32_t effect, uint32_t index);

// The GUID the writer gives a group or snapshot: the same on every build.
KorvaGUID MixerObjectGUID(const std::string& mixerName, const std::string& objectName, uint32_t index);

// The compiled constant of the plan, made through the allocator; null with a logged error for a plan that names a
// group, effect or snapshot it does not have.
audio::mixer::AudioMixerConstant* BuildMixerConstantFromDescription(const MixerDescription& plan,
                                                             talvine::memory::Allocator& allocator);

// The mixer and its objects, produced through `produce` (a built file's, or plain objects), the constant included.
// False with a logged error.
bool MakeMixer(const MixerDescription& plan, const std::function<Object*(int classID)>& produce, BuiltMixer& out);
