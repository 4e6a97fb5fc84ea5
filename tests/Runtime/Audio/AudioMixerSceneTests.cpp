// A scene the data builder writes with two mixers and two sources routed into their groups, loaded by a whole player
// on the kit's manual output: the sources play through the loaded groups and are heard, unless a group soloed in
// the stored data mutes one. The renders go to audio_mixer_output/. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "Platform/AudioKit/fmod.hpp"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioMixer.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/mixer/audiomixerruntime.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Tools/DataBuilder/ClipWriter.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/MixerWriter.h"

namespace
{
const float kSceneMusicHz = 300.0f;
const float kSceneEffectHz = 900.0f;

// Main: Master, Music and SFX under it, snapshots "Normal" and "Quiet", "MusicVol" exposed.
MixerDescription SceneMainMixer(bool soloSFX)
{
    MixerDescription plan;
    plan.name = "Main";
    plan.groups = {{"Master", -1}, {"Music", 0}, {"SFX", 0}};
    plan.groups[2].solo = soloSFX;
    plan.snapshots = {{"Normal", {0.0f, 0.0f, 0.0f}}, {"Quiet", {0.0f, -20.0f, 0.0f}}};
    plan.exposed = {{"MusicVol", MixerVolumeParameter(1)}};
    return plan;
}

MixerDescription SceneSubMixer()
{
    MixerDescription plan;
    plan.name = "Sub";
    plan.groups = {{"Master", -1}};
    plan.snapshots = {{"Snapshot", {0.0f}}};
    return plan;
}

// Amplitude of one frequency in the left channel of an interleaved buffer.
float SceneToneLevel(const std::vector<float>& interleaved, int channels, int rate, float hz)
{
    double re = 0.0, im = 0.0;
    const size_t frames = interleaved.size() / (size_t)channels;
    for (size_t i = 0; i < frames; ++i)
    {
        const double phase = 2.0 * M_PI * hz * (double)i / rate;
        re += interleaved[i * (size_t)channels] * std::cos(phase);
        im += interleaved[i * (size_t)channels] * std::sin(phase);
    }
    return frames == 0 ? 0.0f : (float)(2.0 * std::sqrt(re * re + im * im) / (double)frames);
}

// A 32-bit float WAV of interleaved stereo.
bool SceneWriteWav(const std::string& path, const std::vector<float>& interleaved, int rate)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    auto u32 = [file](uint32_t v) { std::fwrite(&v, 4, 1, file); };
    auto u16 = [file](uint16_t v) { std::fwrite(&v, 2, 1, file); };
    const uint32_t bytes = (uint32_t)(interleaved.size() * sizeof(float));
    std::fwrite("RIFF", 1, 4, file);
    u32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, file);
    u32(16);
    u16(3); // IEEE float
    u16(2);
    u32((uint32_t)rate);
    u32((uint32_t)rate * 2 * 4);
    u16(2 * 4);
    u16(32);
    std::fwrite("data", 1, 4, file);
    u32(bytes);
    std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), file);
    return std::fclose(file) == 0;
}

class AudioMixerSceneTest : public PlayerFixture
{
protected:
    // Main data holds the scene: the mixers (Sub routed into Main's SFX), and two looping sources that play on
    // awake, "Music" into Main's Music and "Effect" into Sub's master, each with a tone clip.
    void StartScene(bool soloSFX)
    {
        // Rendered by the test, not by a device.
        FMOD_Korva_SetDefaultOutput(FMOD_OUTPUTTYPE_MANUAL);
        PrepareBuiltRuntimeWithFiles([soloSFX](DataBuilder& builder, BuiltFile& mainData) {
            BuildLevelManagers(mainData, 0);
            auto produce = [&mainData](int classID) { return mainData.Produce(classID); };
            BuiltMixer main, sub;
            ASSERT_TRUE(MakeMixer(SceneMainMixer(soloSFX), produce, main));
            ASSERT_TRUE(MakeMixer(SceneSubMixer(), produce, sub));
            sub.mixer->SetOutputGroup(main.groups[2]);
            ClipWriter& clips = builder.AddClipResource(mainData.GetName() + ".resource");
            struct Routed
            {
                const char* name;
                float hz;
                AudioMixerGroup* group;
            };
            for (const Routed& routed : {Routed{"Music", kSceneMusicHz, main.groups[1]},
                                         Routed{"Effect", kSceneEffectHz, sub.groups[0]}})
            {
                const GeneratedSound sound = {routed.name, 1, 48000, 48000, routed.hz, 0.25f};
                AudioClip* clip = clips.AddClip(mainData, sound);
                Korva::GameObject& holder = BuildGameObject(mainData, routed.name, nullptr);
                AudioSource* source = mainData.Produce<AudioSource>();
                source->SetAudioClip(clip);
                source->SetLoop(true);
                source->SetPlayOnAwake(true);
                source->SetOutputAudioMixerGroup(routed.group);
                holder.AddComponentInternal(source);
            }
        });
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(StartPlayer());
        SetTestFrameSeconds(1.0 / 60.0);
        for (const char* name : {"Main", "Sub"})
        {
            std::vector<Object*> mixers;
            Object::FindObjectsOfType(ClassID(AudioMixer), &mixers, false);
            for (Object* object : mixers)
                if (std::string(static_cast<AudioMixer*>(object)->GetName()) == name)
                    (std::string(name) == "Main" ? m_Main : m_Sub) = static_cast<AudioMixer*>(object);
        }
        std::vector<Object*> sources;
        Object::FindObjectsOfType(ClassID(AudioSource), &sources, false);
        for (Object* object : sources)
        {
            AudioSource* source = static_cast<AudioSource*>(object);
            (std::string(source->GetGameObject().GetName()) == "Music" ? m_Music : m_Effect) = source;
        }
        ASSERT_NE(nullptr, m_Main);
        ASSERT_NE(nullptr, m_Sub);
        ASSERT_NE(nullptr, m_Music);
        ASSERT_NE(nullptr, m_Effect);
    }

    // Frames of the player, each followed by the kit's blocks for it; the left and right channels interleaved.
    std::vector<float> PlayFrames(int frames)
    {
        FMOD::System* system = GetAudioManager().GetFMODSystem();
        unsigned int length = 0;
        system->getDSPBufferSize(&length, nullptr);
        int channels = 0;
        system->getSoftwareFormat(&m_Rate, nullptr, &channels, nullptr, nullptr, nullptr);
        EXPECT_EQ(2, channels);
        std::vector<float> recording;
        for (int frame = 0; frame < frames; ++frame)
        {
            PlayerLoop(false, true, nullptr);
            const unsigned int blocks = std::max(1u, (unsigned int)(m_Rate / 60) / length);
            std::vector<float> block((size_t)blocks * length * 2);
            EXPECT_EQ(FMOD_OK, system->renderManual(blocks, block.data()));
            recording.insert(recording.end(), block.begin(), block.end());
        }
        return recording;
    }

    static FMOD::ChannelGroup* ParentGroup(FMOD::ChannelGroup* group)
    {
        FMOD::ChannelGroup* parent = nullptr;
        if (group != nullptr)
            group->getParentGroup(&parent);
        return parent;
    }

    // The sources' wet groups under the loaded groups: Music under Main's Music; Effect under Sub's master, which
    // hangs under Main's SFX; Main's master under "FX_UseVol".
    void ExpectRouting(bool soloSFX)
    {
        ASSERT_NE(nullptr, m_Main->GetRuntime());
        ASSERT_NE(nullptr, m_Sub->GetRuntime());
        FMOD::ChannelGroup** main = m_Main->GetRuntime()->channelGroups;
        FMOD::ChannelGroup** sub = m_Sub->GetRuntime()->channelGroups;
        EXPECT_EQ(soloSFX ? m_Main->GetRuntime()->muteGroup : main[1], ParentGroup(m_Music->GetWetGroup()));
        EXPECT_EQ(sub[0], ParentGroup(m_Effect->GetWetGroup()));
        EXPECT_EQ(main[2], ParentGroup(sub[0]));
        EXPECT_EQ(GetAudioManager().GetChannelGroup_FX_UseVolume(), ParentGroup(main[0]));
    }

    AudioMixer* m_Main = nullptr;
    AudioMixer* m_Sub = nullptr;
    AudioSource* m_Music = nullptr;
    AudioSource* m_Effect = nullptr;
    int m_Rate = 0;
};

TEST_F(AudioMixerSceneTest, BothSourcesAreHeardThroughTheirLoadedGroups)
{
    StartScene(false);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<float> recording = PlayFrames(30);
    EXPECT_TRUE(m_Music->IsPlaying());
    EXPECT_TRUE(m_Effect->IsPlaying());
    ExpectRouting(false);
    std::filesystem::create_directories(AUDIO_MIXER_OUTPUT);
    EXPECT_TRUE(SceneWriteWav(std::string(AUDIO_MIXER_OUTPUT) + "/mixer_scene.wav", recording, m_Rate));
    // The last half second: both tones at their level (0.25 each, 2D, 0 dB groups).
    const std::vector<float> tail(recording.end() - (long)(m_Rate / 2) * 2, recording.end());
    EXPECT_NEAR(0.25f, SceneToneLevel(tail, 2, m_Rate, kSceneMusicHz), 0.05f);
    EXPECT_NEAR(0.25f, SceneToneLevel(tail, 2, m_Rate, kSceneEffectHz), 0.05f);
}

TEST_F(AudioMixerSceneTest, SoloedSFXInTheStoredDataSilencesTheMusic)
{
    StartScene(true);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<float> recording = PlayFrames(30);
    EXPECT_TRUE(m_Music->IsPlaying());
    ExpectRouting(true);
    std::filesystem::create_directories(AUDIO_MIXER_OUTPUT);
    EXPECT_TRUE(SceneWriteWav(std::string(AUDIO_MIXER_OUTPUT) + "/mixer_scene_sfx_soloed.wav", recording, m_Rate));
    const std::vector<float> tail(recording.end() - (long)(m_Rate / 2) * 2, recording.end());
    EXPECT_LT(SceneToneLevel(tail, 2, m_Rate, kSceneMusicHz), 1e-4f);
    EXPECT_NEAR(0.25f, SceneToneLevel(tail, 2, m_Rate, kSceneEffectHz), 0.05f);
}
}
