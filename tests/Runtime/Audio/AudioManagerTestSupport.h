#pragma once

// The audio manager on the kit's manual output (no sound card): a fresh manager in its context slot per test, a
// script class "KorvaEngine.AudioSettings" that records the configuration-changed calls, and tone units to render.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/AudioKit/fmod.hpp"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"

namespace audiotest
{
// The calls that reached AudioSettings.InvokeOnAudioConfigurationChanged, with their argument.
std::vector<bool>& ConfigurationCalls();
// Runs inside each call (after it is recorded); cleared by the fixture.
std::function<void(bool)>& ConfigurationHandler();

// A stereo sine of the given amplitude and frequency, as a custom unit to play with playDSP.
struct Tone
{
    float amplitude = 0.5f;
    float frequency = 440.0f;
    int rate = 48000;
    unsigned long long frame = 0;
};
FMOD_DSP_DESCRIPTION ToneDescription(Tone* tone);

// A stereo buffer written as a 32-bit float WAV under the test's output folder; the path it went to.
std::string WriteWav(const std::string& folder, const std::string& name, const std::vector<float>& interleaved,
                     int channels, int rate);

// Largest absolute value of one channel of an interleaved buffer.
float Peak(const std::vector<float>& interleaved, int channels, int channel);
}

class AudioManagerFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    // All of the above but the engine classes and the script runtime, for programs that start those themselves.
    static void SetUpAudioTestSuite();
    // SetUpTestSuite, then the game objects' message handlers (components that take messages), once per process.
    static void SetUpTestSuiteWithMessages();
    void SetUp() override;
    void TearDown() override;

    // The manager with the given settings applied as if loaded: consistency check, then awake.
    void Load();
    AudioSource* NewSource();
    AudioListener* NewListener();
    // Renders blocks on the manual output; the floats when asked.
    std::vector<float> Render(unsigned int blocks);
    unsigned int BlockLength() const;
    int OutputRate() const;

    AudioManager* m_Manager = nullptr;
    std::vector<Object*> m_Objects;
};
