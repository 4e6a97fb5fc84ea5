// Fuzz target: a stored audio mixer (first byte: byte order) over the target's groups and snapshots, in a player
// whose audio kit renders on demand. Its references, which read as none outside a file, are the target's: the
// first group is the master, the first snapshot the start. The mixer is checked and woken, moves to the second
// snapshot, has its exposed volume set, lives through a player frame, and mixes blocks; then it is destroyed. A
// bad constant must be refused with a logged error, never crash, hang or leak.
#include <cstdint>
#include <vector>

#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioMixer.h"
#include "Runtime/Audio/AudioMixerGroup.h"
#include "Runtime/Audio/AudioMixerSnapshot.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "fuzz/PlayerFuzzSupport.h"
#include "tests/Runtime/Audio/DuckingMixerPlan.h"
#include "fuzz/StoredObjectFuzzSupport.h"

namespace
{
BuiltMixer gBuilt;
std::vector<float> gMix;
const unsigned kBlocks = 4;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::StartQuietPlayer("audio_mixer", FMOD_OUTPUTTYPE_MANUAL);
    const bool made = MakeMixer(audiotest::DuckingMixerPlan(),
                                [](int classID) {
                                    Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
                                    object->Reset();
                                    return object;
                                },
                                gBuilt);
    fuzzsupport::Check(made, "the target's mixer is made");
    // Only its groups and snapshots are used: the stored mixer takes the made one's place.
    DestroySingleObject(gBuilt.mixer);
    gBuilt.mixer = nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AudioMixer* mixer = fuzzsupport::ProduceStored<AudioMixer>(data, size);
    for (AudioMixerGroup* group : gBuilt.groups)
        group->SetAudioMixer(mixer);
    mixer->GetSnapshots().clear();
    for (AudioMixerSnapshot* snapshot : gBuilt.snapshots)
    {
        snapshot->SetAudioMixer(mixer);
        mixer->GetSnapshots().push_back(PPtr<AudioMixerSnapshot>(snapshot));
    }
    mixer->SetMasterGroup(gBuilt.groups[0]);
    mixer->SetOutputGroup(nullptr);
    mixer->SetStartSnapshot(gBuilt.snapshots[0]);
    mixer->CheckConsistency();
    mixer->AwakeFromLoad(kDidLoadFromDisk);

    mixer->SetCurrentSnapshot(PPtr<AudioMixerSnapshot>(gBuilt.snapshots[1]));
    mixer->SetFloat("MusicVol", -6.0f);
    fuzzsupport::RunPlayerFrame();
    if (FMOD::System* system = GetAudioManager().GetFMODSystem())
    {
        unsigned int length = 0;
        int buffers = 0;
        int channels = 0;
        system->getDSPBufferSize(&length, &buffers);
        system->getSoftwareFormat(nullptr, nullptr, &channels, nullptr, nullptr, nullptr);
        gMix.resize((size_t)length * kBlocks * (size_t)channels);
        system->renderManual(kBlocks, gMix.data());
    }
    DestroyObjectHighLevel(mixer);
    return 0;
}
