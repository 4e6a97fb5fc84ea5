// A mixer without usable data: its frame update says so once, not every frame.
#include <gtest/gtest.h>

#include <string>

#include "AudioManagerTestSupport.h"
#include "Runtime/Audio/AudioMixer.h"

namespace
{
class AudioMixerLogOnce : public AudioManagerFixture
{
protected:
    static void SetUpTestSuite() { SetUpTestSuiteWithMessages(); }

    // Destroys the mixer before the base fixture tears down. A test that stopped before producing
    // one leaves m_Mixer null and skips the step.
    void TearDown() override
    {
        if (m_Mixer != nullptr)
            DestroySingleObject(m_Mixer);
        AudioManagerFixture::TearDown();
    }

    // Counts the log entries that contain the text, not its occurrences: an entry holding it twice
    // adds one.
    static int Count(const LogRecorder& log, const std::string& text)
    {
        int n = 0;
        for (const LogRecorder::Entry& entry : log.Entries())
            n += entry.text.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    AudioMixer* m_Mixer = nullptr;
};

TEST_F(AudioMixerLogOnce, TheFrameUpdateOfAMixerWithoutDataLogsOnce)
{
    Load();
    m_Mixer = static_cast<AudioMixer*>(Object::Produce(ClassID(AudioMixer), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(nullptr, m_Mixer);
    m_Mixer->Reset();
    // Recording starts after Reset, so the counts cover only what Update and SetupGroups log.
    LogRecorder log;
    for (int frame = 0; frame < 10; ++frame)
        m_Mixer->Update(0.02f);
    EXPECT_EQ(1, Count(log, "Mixer is not initialized"));
    // A call a script makes still gets its own answer.
    m_Mixer->SetupGroups();
    EXPECT_EQ(2, Count(log, "Mixer is not initialized"));
    // The direct call did not re-arm the frame update's message, so the total stays at two.
    m_Mixer->Update(0.02f);
    EXPECT_EQ(2, Count(log, "Mixer is not initialized"));
}
}
