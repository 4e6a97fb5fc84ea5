#pragma once

// The audio manager fixture with a folder of clips written for the test, an output folder for what it renders, and
// the game objects and mixers it makes, destroyed before the manager.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AudioManagerTestSupport.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Tools/DataBuilder/ClipWriter.h"

class AudioSceneFixture : public AudioManagerFixture
{
protected:
    // The manager fixture's set-up, a new clip folder "/tmp/<prefix>_XXXXXX" and the output folder.
    void SetUpFolders(const char* prefix, const char* output)
    {
        AudioManagerFixture::SetUp();
        std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
        const char* folder = mkdtemp(pattern.data());
        ASSERT_NE(nullptr, folder);
        m_Folder = folder;
        m_Writer = std::make_unique<ClipWriter>(m_Folder + "/clips.resource");
        m_Output = output;
        std::filesystem::create_directories(m_Output);
    }

    void TearDown() override
    {
        for (Korva::GameObject* gameObject : m_GameObjects)
            DestroyObjectHighLevel(gameObject);
        m_GameObjects.clear();
        // Mixers go before the manager so that their runtimes are released on a running kit.
        for (auto it = m_Mixers.rbegin(); it != m_Mixers.rend(); ++it)
            DestroySingleObject(*it);
        m_Mixers.clear();
        if (m_Manager != nullptr && m_Manager->GetFMODSystem() != nullptr)
            m_Manager->GetFMODSystem()->update();
        AudioManagerFixture::TearDown();
        std::error_code error;
        std::filesystem::remove_all(m_Folder, error);
    }

    // A mono 48 kHz sine of the frequency at about a quarter of full scale.
    static std::vector<int16_t> SineSamples(float hz, size_t count)
    {
        std::vector<int16_t> samples(count);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / 48000.0));
        return samples;
    }

    // The clip's mono 48 kHz samples written to the clip folder, the clip awoken as if loaded.
    AudioClip* WriteClip(AudioClip* clip, const char* name, const std::vector<int16_t>& samples)
    {
        EXPECT_TRUE(m_Writer->Describe(*clip, name, 1, 48000, samples));
        EXPECT_TRUE(m_Writer->Write(m_Writer->GetResourceName()));
        clip->AwakeFromLoad(kDidLoadFromDisk);
        return clip;
    }

    // Plays the source and updates the sound manager until its channel has a kit channel.
    void StartAndWait(AudioSource& source)
    {
        source.Play(0.0);
        for (int i = 0; i < 2000 && source.GetMainChannel().GetInstance() != nullptr &&
                        source.GetMainChannel().GetInstance()->GetFMODChannel() == nullptr;
             ++i)
            m_Manager->GetSoundManager()->Update();
        m_Manager->Update();
    }

    std::string m_Folder;
    std::string m_Output;
    std::unique_ptr<ClipWriter> m_Writer;
    std::vector<Korva::GameObject*> m_GameObjects;
    std::vector<Object*> m_Mixers;
};
