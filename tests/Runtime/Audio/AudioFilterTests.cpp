/*
 * Follows the audio filters and reverb zones from their stored fields to the sound they make.
 * CheckConsistency clamps the fields, Update or the making of a unit sends them to FMOD, and the
 * tests read them back by parameter index. Other tests render a two-tone clip or a single click
 * through real sources and measure frequency levels, echo times and decaying tails. The
 * AudioFilterTest fixture builds the scene objects and clips. Load comes before a unit or reverb
 * is asked for, while some tests of stored fields do without it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AudioManagerTestSupport.h"
#include "AudioSceneFixture.h"
#include "KitTestSupport.h"
#include "Runtime/Audio/AudioChorusFilter.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioDistortionFilter.h"
#include "Runtime/Audio/AudioEchoFilter.h"
#include "Runtime/Audio/AudioHighPassFilter.h"
#include "Runtime/Audio/AudioLowPassFilter.h"
#include "Runtime/Audio/AudioReverbFilter.h"
#include "Runtime/Audio/AudioReverbZone.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Tools/DataBuilder/ClipWriter.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "BuiltDataTestSupport.h"

namespace
{
const float kFilterNaN = std::numeric_limits<float>::quiet_NaN();

// Level of one frequency in one channel (Goertzel), as an amplitude.
double FilterToneLevel(const std::vector<float>& mix, int channels, int channel, double hz, int rate, size_t first)
{
    // The Goertzel recurrence is a resonator tuned to hz. Its two-value state gives the power at
    // the end, and 2 * sqrt(power) / n turns that into the sine's amplitude, exact when the span
    // holds whole cycles.
    const double w = 2.0 * M_PI * hz / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    size_t n = 0;
    // Steps through one channel of the interleaved mix: with 2 channels, first 4800 and channel 0
    // start at index 9600. n counts the frames actually used, and stays 0 when first lies past the
    // end.
    for (size_t i = first * channels + channel; i < mix.size(); i += channels, ++n)
    {
        const double s = mix[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    if (n == 0)
        return 0.0;
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / n;
}

double FilterDb(double level, double reference)
{
    // The floors keep silence from giving an infinite or undefined result. Amplitudes use a factor
    // of 20, so a tenth of the reference is -20 dB.
    return 20.0 * std::log10(std::max(level, 1e-12) / std::max(reference, 1e-12));
}

float FilterParameter(FMOD::DSP* dsp, int index)
{
    float value = -12345.0f;
    EXPECT_EQ(FMOD_OK, dsp->getParameter(index, &value, nullptr, 0));
    return value;
}

bool FilterBypass(FMOD::DSP* dsp)
{
    bool bypass = false;
    EXPECT_EQ(FMOD_OK, dsp->getBypass(&bypass));
    return bypass;
}

// Builds the scenes these tests listen to. A test makes clips and objects, adds a source and its
// filters, starts the source and calls Capture, which also keeps the channel count needed to
// analyse the mix.
class AudioFilterTest : public AudioSceneFixture
{
protected:
    // Sources and listeners take in filters added to their objects through their messages.
    static void SetUpTestSuite() { SetUpTestSuiteWithMessages(); }

    void SetUp() override { SetUpFolders("korva_filters", AUDIO_FILTER_OUTPUT); }

    AudioClip* SampleClip(const char* name, const std::vector<int16_t>& samples)
    {
        AudioClip* clip =
            static_cast<AudioClip*>(Object::Produce(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault));
        m_Objects.push_back(clip);
        return WriteClip(clip, name, samples);
    }

    // One second of 200 Hz plus 8 kHz, each at a quarter of full scale.
    AudioClip* TwoToneClip()
    {
        std::vector<int16_t> samples(48000);
        for (size_t i = 0; i < samples.size(); ++i)
        {
            const double t = static_cast<double>(i) / 48000.0;
            // The two sines add up to 16000 at most, well inside the int16 range.
            samples[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 200.0 * t) +
                                              8000.0 * std::sin(2.0 * M_PI * 8000.0 * t));
        }
        return SampleClip("TwoTone", samples);
    }

    // A single click at the start of one second of silence.
    AudioClip* ClickClip()
    {
        std::vector<int16_t> samples(48000, 0);
        samples[0] = 30000;
        return SampleClip("Click", samples);
    }

    Korva::GameObject& SceneObject(const char* name, const Vector3f& position)
    {
        Korva::GameObject& gameObject = CreateGameObject(name, "Transform", nullptr);
        m_GameObjects.push_back(&gameObject);
        gameObject.QueryComponentTransform()->SetPosition(position);
        return gameObject;
    }

    // className must name the class T or one derived from it, since the cast from the generic
    // component is unchecked. A failure is recorded with the error text and null is returned.
    template<class T>
    T* Add(Korva::GameObject& gameObject, const char* className)
    {
        KorvaStr error;
        T* component = static_cast<T*>(AddComponent(gameObject, className, &error));
        EXPECT_NE(nullptr, component) << error.c_str();
        return component;
    }

    AudioSource* SceneSource(Korva::GameObject& gameObject, AudioClip* clip)
    {
        AudioSource* source = Add<AudioSource>(gameObject, "AudioSource");
        source->SetPlayOnAwake(false);
        source->SetAudioClip(clip);
        return source;
    }

    // Renders about 0.5 s, keeps it as a WAV and returns it.
    std::vector<float> Capture(const std::string& name, unsigned int blocks = 0)
    {
        // 0 stands for the default length. With blocks of 1024 frames this gives 24000 / 1024 + 1
        // = 24 blocks, or 24576 frames; the added block makes up for the division rounding down.
        if (blocks == 0)
            blocks = 24000 / BlockLength() + 1;
        std::vector<float> out = Render(blocks);
        int channels = 0;
        // The channel count comes from the running output, since the analysis steps through
        // interleaved samples by m_Channels; code that runs before the first Capture would see the
        // default of 2.
        m_Manager->GetFMODSystem()->getSoftwareFormat(nullptr, nullptr, &channels, nullptr, nullptr, nullptr);
        m_Channels = channels;
        audiotest::WriteWav(m_Output, name + ".wav", out, channels, OutputRate());
        return out;
    }

    int m_Channels = 2;
};
}

TEST_F(AudioFilterTest, StoredFieldsAreClampedOnCheck)
{
    AudioChorusFilter* chorus = static_cast<AudioChorusFilter*>(
        Object::Produce(ClassID(AudioChorusFilter), 0, kMemBaseObject, kCreateObjectDefault));
    AudioEchoFilter* echo = static_cast<AudioEchoFilter*>(
        Object::Produce(ClassID(AudioEchoFilter), 0, kMemBaseObject, kCreateObjectDefault));
    AudioHighPassFilter* highpass = static_cast<AudioHighPassFilter*>(
        Object::Produce(ClassID(AudioHighPassFilter), 0, kMemBaseObject, kCreateObjectDefault));
    AudioReverbFilter* reverb = static_cast<AudioReverbFilter*>(
        Object::Produce(ClassID(AudioReverbFilter), 0, kMemBaseObject, kCreateObjectDefault));
    AudioReverbZone* zone = static_cast<AudioReverbZone*>(
        Object::Produce(ClassID(AudioReverbZone), 0, kMemBaseObject, kCreateObjectDefault));
    m_Objects.insert(m_Objects.end(), {chorus, echo, highpass, reverb, zone});

    struct Case
    {
        float* field;
        float stored;
        float held;
    };
    // A value outside its range moves to the nearer end, as a rate of 25 becomes 20. NaN has no
    // nearer end, so it becomes a fixed value instead, such as 5000 for the cutoff.
    const Case cases[] = {
        {&chorus->m_Delay, 0.0f, 0.1f},           {&chorus->m_Rate, 25.0f, 20.0f},
        {&chorus->m_WetMix2, -1.0f, 0.0f},        {&chorus->m_Depth, kFilterNaN, 0.03f},
        {&highpass->m_HighpassResonanceQ, 0.5f, 1.0f}, {&highpass->m_HighpassResonanceQ, 12.0f, 10.0f},
        {&highpass->m_CutoffFrequency, 5.0f, 10.0f},  {&highpass->m_CutoffFrequency, kFilterNaN, 5000.0f},
        {&reverb->m_DecayTime, kFilterNaN, 1.0f},  {&reverb->m_ReflectionsDelay, kFilterNaN, 0.0f},
        {&zone->m_HFReference, 500.0f, 1000.0f},   {&zone->m_LFReference, 5000.0f, 1000.0f},
        {&zone->m_ReflectionsDelay, 0.5f, 0.3f},   {&zone->m_DecayTime, kFilterNaN, 1.49f},
    };
    for (const Case& c : cases)
    {
        *c.field = c.stored;
        // The four objects are checked each time, because a case does not say which of them owns
        // its field; a repeated check must leave good values alone.
        chorus->CheckConsistency();
        highpass->CheckConsistency();
        reverb->CheckConsistency();
        zone->CheckConsistency();
        EXPECT_FLOAT_EQ(c.held, *c.field) << "stored " << c.stored;
    }

    // 4000000000 becomes 10 and not 5000: read as a signed 32-bit number it is -294967296, which
    // lies below the range.
    const std::pair<unsigned int, unsigned int> delays[] = {{3u, 10u}, {9000u, 5000u}, {4000000000u, 10u}, {700u, 700u}};
    for (const auto& [stored, held] : delays)
    {
        echo->m_Delay = stored;
        echo->CheckConsistency();
        EXPECT_EQ(held, echo->m_Delay) << "stored " << stored;
    }

    AudioReverbFilter* fresh = static_cast<AudioReverbFilter*>(
        Object::Produce(ClassID(AudioReverbFilter), 0, kMemBaseObject, kCreateObjectDefault));
    m_Objects.push_back(fresh);
    EXPECT_FLOAT_EQ(10.0f, fresh->m_RoomRolloff);
    fresh->CheckConsistency();
    EXPECT_FLOAT_EQ(0.0f, fresh->m_RoomRolloff) << "the default is outside its own range";

    // Zone distances and signed int fields.
    zone->m_MinDistance = 8.0f;
    zone->m_MaxDistance = 5.0f;
    zone->m_Room = 5;
    zone->m_Reverb = -20000;
    // When the distances are out of order, the minimum is kept and the maximum is raised to it: 8
    // and 5 become 8 and 8. The integers go to the ends of their ranges, 5 to 0 and -20000 to
    // -10000.
    zone->CheckConsistency();
    EXPECT_FLOAT_EQ(8.0f, zone->m_MinDistance);
    EXPECT_FLOAT_EQ(8.0f, zone->m_MaxDistance);
    EXPECT_EQ(0, zone->m_Room);
    EXPECT_EQ(-10000, zone->m_Reverb);
    zone->m_MinDistance = -3.0f;
    zone->CheckConsistency();
    EXPECT_FLOAT_EQ(0.0f, zone->m_MinDistance);
}

TEST_F(AudioFilterTest, UnitsGetTheFieldsAtTheirParameterIndices)
{
    Load();
    Korva::GameObject& object = SceneObject("Effects", Vector3f(0, 0, 0));
    SceneSource(object, nullptr);
    AudioEchoFilter* echo = Add<AudioEchoFilter>(object, "AudioEchoFilter");
    AudioReverbFilter* reverb = Add<AudioReverbFilter>(object, "AudioReverbFilter");
    AudioChorusFilter* chorus = Add<AudioChorusFilter>(object, "AudioChorusFilter");
    AudioDistortionFilter* distortion = Add<AudioDistortionFilter>(object, "AudioDistortionFilter");
    ASSERT_TRUE(echo && reverb && chorus && distortion);
    ASSERT_NE(nullptr, echo->GetDSP());

    // Setting a field does not reach the unit; Update sends it. The echo's four values differ, so
    // two swapped indices would show.
    echo->m_Delay = 250;
    echo->m_DecayRatio = 0.25f;
    echo->m_WetMix = 0.75f;
    echo->m_DryMix = 0.5f;
    echo->Update();
    EXPECT_FLOAT_EQ(250.0f, FilterParameter(echo->GetDSP(), 0));
    EXPECT_FLOAT_EQ(0.25f, FilterParameter(echo->GetDSP(), 1));
    EXPECT_FLOAT_EQ(0.5f, FilterParameter(echo->GetDSP(), 3)) << "dry mix";
    EXPECT_FLOAT_EQ(0.75f, FilterParameter(echo->GetDSP(), 4)) << "wet mix";

    chorus->m_Rate = 3.0f;
    chorus->m_Depth = 0.2f;
    chorus->Update();
    EXPECT_FLOAT_EQ(3.0f, FilterParameter(chorus->GetDSP(), 5));
    EXPECT_FLOAT_EQ(0.2f, FilterParameter(chorus->GetDSP(), 6));
    distortion->m_DistortionLevel = 0.9f;
    distortion->Update();
    EXPECT_FLOAT_EQ(0.9f, FilterParameter(distortion->GetDSP(), 0));

    // Preset 11 overwrites the preset fields and sends them; dry level and reflections delay are its own.
    reverb->m_ReverbPreset = 11;
    reverb->m_DryLevel = -300.0f;
    reverb->m_ReflectionsDelay = 0.05f;
    reverb->Update();
    FMOD::DSP* unit = reverb->GetDSP();
    // Pairs of parameter index and expected value. Indices 0 and 6 hold the two fields set above;
    // the others come from preset 11, among them the decay time of 10.05 at index 3.
    const std::pair<int, float> sent[] = {{0, -300.0f}, {1, -1000.0f}, {2, -1000.0f}, {3, 10.05f}, {4, 0.23f},
                                          {5, -602.0f}, {6, 0.05f},    {7, 198.0f},   {8, 0.03f},  {9, 100.0f},
                                          {10, 100.0f}};
    for (const auto& [index, value] : sent)
        EXPECT_NEAR(value, FilterParameter(unit, index), 1e-4f) << "parameter " << index;

    // Preset 27 sends the fields as they stand.
    reverb->m_ReverbPreset = 27;
    reverb->m_Room = -2500.0f;
    reverb->Update();
    EXPECT_FLOAT_EQ(-2500.0f, FilterParameter(unit, 1));
}

TEST_F(AudioFilterTest, ZoneRecordsFollowThePresetOrTheUserValues)
{
    Load();
    AudioReverbZone* zone = static_cast<AudioReverbZone*>(
        Object::Produce(ClassID(AudioReverbZone), 0, kMemBaseObject, kCreateObjectDefault));
    m_Objects.push_back(zone);
    EXPECT_FLOAT_EQ(10.0f, zone->m_MinDistance);
    EXPECT_FLOAT_EQ(15.0f, zone->m_MaxDistance);
    EXPECT_EQ(1, zone->m_ReverbPreset);
    EXPECT_EQ(-1000, zone->m_Room);
    EXPECT_EQ(-100, zone->m_RoomHF);
    EXPECT_EQ(-2602, zone->m_Reflections);
    EXPECT_FLOAT_EQ(0.011f, zone->m_ReverbDelay);
    EXPECT_FLOAT_EQ(0.0f, zone->m_RoomRolloffFactor);

    // The record's word order.
    const FMOD_REVERB_PROPERTIES& row = ReverbPresets[16];
    // Views the record as 32-bit words to pin its layout: 20 words of 4 bytes, with integers at 1
    // and 4, a float at 10 and the flags last, at 19. A reordered or added member would break
    // these checks.
    const uint32_t* words = reinterpret_cast<const uint32_t*>(&row);
    EXPECT_EQ(20u * 4u, sizeof(FMOD_REVERB_PROPERTIES));
    EXPECT_EQ(15, static_cast<int>(words[1]));
    EXPECT_EQ(-3300, static_cast<int>(words[4]));
    float delay = 0.0f;
    std::memcpy(&delay, &words[10], 4);
    EXPECT_FLOAT_EQ(0.162f, delay);
    EXPECT_EQ(0x3fu, words[19]);

    zone->m_ReverbPreset = 27;
    zone->m_Room = -500;
    const FMOD_REVERB_PROPERTIES user = zone->GetReverbProperty(27);
    EXPECT_EQ(-500, user.Room);
    EXPECT_EQ(-1, user.Environment);
    EXPECT_FLOAT_EQ(1.0f, user.EnvDiffusion);
    EXPECT_FLOAT_EQ(0.25f, user.ModulationTime);
    EXPECT_EQ(0x33fu, user.Flags);

    // Waking with preset 4 copies the preset into the fields, so -200 and 5 are overwritten by
    // -1000 and 0.
    zone->m_ReverbPreset = 4;
    zone->m_Room = -200;
    zone->m_RoomRolloffFactor = 5.0f;
    zone->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(-1000, zone->m_Room);
    EXPECT_FLOAT_EQ(0.0f, zone->m_RoomRolloffFactor);
    // Switching to 27 brings back no earlier user values; the fields keep what preset 4 left in
    // them.
    zone->m_ReverbPreset = 27;
    zone->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(-1000, zone->m_Room) << "the preset's values became the user values";
    EXPECT_EQ(-1200, zone->m_RoomHF);

    // A streamed re-write is byte-identical.
    const std::vector<uint8_t> bytes = WriteObjectBytes(*zone);
    AudioReverbZone* copy = static_cast<AudioReverbZone*>(
        Object::Produce(ClassID(AudioReverbZone), 0, kMemBaseObject, kCreateObjectDefault));
    m_Objects.push_back(copy);
    ASSERT_TRUE(ReadObjectBytes(*copy, bytes));
    EXPECT_EQ(bytes, WriteObjectBytes(*copy));
}

TEST_F(AudioFilterTest, ZoneLifeFollowsEnableMoveAndRestart)
{
    Load();
    Korva::GameObject& object = SceneObject("Hall", Vector3f(1, 2, 3));
    AudioReverbZone* zone = Add<AudioReverbZone>(object, "AudioReverbZone");
    FMOD::Reverb* reverb = zone->GetFMODReverb();
    ASSERT_NE(nullptr, reverb);
    bool active = false;
    reverb->getActive(&active);
    EXPECT_TRUE(active);
    EXPECT_TRUE(zone->m_Node.IsInList());

    // Disabling switches the reverb off and takes the zone out of its list, yet keeps the object,
    // so enabling again needs no new one.
    zone->SetEnabled(false);
    reverb->getActive(&active);
    EXPECT_FALSE(active);
    EXPECT_FALSE(zone->m_Node.IsInList());
    EXPECT_EQ(reverb, zone->GetFMODReverb()) << "kept, inactive";
    zone->SetEnabled(true);

    object.QueryComponentTransform()->SetPosition(Vector3f(4, 5, 6));
    // These two fields change without a call to Init. The manager's update sends the new position
    // and distances but not the record, so the reverb still reports its first value, 200, until
    // Init runs.
    zone->m_Reverb = -3000;
    zone->m_ReverbPreset = 27;
    m_Manager->Update();
    FMOD_VECTOR position = {};
    float minDistance = 0.0f;
    float maxDistance = 0.0f;
    reverb->get3DAttributes(&position, &minDistance, &maxDistance);
    EXPECT_FLOAT_EQ(4.0f, position.x);
    EXPECT_FLOAT_EQ(6.0f, position.z);
    EXPECT_FLOAT_EQ(15.0f, maxDistance);
    FMOD_REVERB_PROPERTIES sent = {};
    reverb->getProperties(&sent);
    EXPECT_EQ(200, sent.Reverb) << "record changes wait for the next awake or init";
    zone->Init();
    reverb->getProperties(&sent);
    EXPECT_EQ(-3000, sent.Reverb);

    m_Manager->ShutdownReinitializeAndReload();
    // The pointer taken at the start belongs to the system that was shut down, so the reverb is
    // fetched again from here on.
    ASSERT_NE(nullptr, zone->GetFMODReverb());
    zone->GetFMODReverb()->getProperties(&sent);
    EXPECT_EQ(-3000, sent.Reverb) << "re-created with its values";
}

TEST_F(AudioFilterTest, DisabledAudioMakesNoUnits)
{
    // Audio is disabled before Load, so the components below awake with audio already off. They
    // must still be added without failing, and answer null for their reverb or DSP.
    m_Manager->SetDisableAudio(true);
    Load();
    Korva::GameObject& object = SceneObject("Quiet", Vector3f(0, 0, 0));
    Add<AudioListener>(object, "AudioListener");
    AudioReverbZone* zone = Add<AudioReverbZone>(object, "AudioReverbZone");
    AudioLowPassFilter* lowpass = Add<AudioLowPassFilter>(object, "AudioLowPassFilter");
    EXPECT_EQ(nullptr, zone->GetFMODReverb());
    EXPECT_EQ(nullptr, lowpass->GetDSP());
}

TEST_F(AudioFilterTest, FilterUnitsFollowEnableBypassEffectsAndRestart)
{
    Load();
    Korva::GameObject& object = SceneObject("Speaker", Vector3f(0, 0, 0));
    AudioSource* source = SceneSource(object, TwoToneClip());
    AudioHighPassFilter* filter = Add<AudioHighPassFilter>(object, "AudioHighPassFilter");
    // Peeks rather than gets, because GetDSP makes a missing unit on demand and would hide that
    // adding the filter had not made one.
    FMOD::DSP* unit = filter->PeekDSP();
    ASSERT_NE(nullptr, unit) << "adding the filter put its unit into the source's chain";
    EXPECT_FALSE(FilterBypass(unit));

    filter->SetEnabled(false);
    EXPECT_TRUE(FilterBypass(unit));
    EXPECT_EQ(unit, filter->PeekDSP());
    // The cutoff changes while the filter is off and Update is not called: enabling lifts the
    // bypass on the same unit and sends the fields again.
    filter->m_CutoffFrequency = 3000.0f;
    filter->SetEnabled(true);
    EXPECT_FALSE(FilterBypass(unit));
    EXPECT_FLOAT_EQ(3000.0f, FilterParameter(unit, 0));

    source->CreateFMODGroups();
    // A source's effects bypass is separate from a filter's own: it makes the unit inactive
    // instead of setting its bypass flag, once ConfigureFMODGroups has applied it.
    source->SetBypassEffects(true);
    source->ConfigureFMODGroups();
    bool active = true;
    unit->getActive(&active);
    EXPECT_FALSE(active);
    source->SetBypassEffects(false);
    source->ConfigureFMODGroups();
    unit->getActive(&active);
    EXPECT_TRUE(active);

    m_Manager->ShutdownReinitializeAndReload();
    // The restart discards the units, so the pointer in unit must not be used any more. The filter
    // keeps its field, and the new unit gets 3000 again.
    ASSERT_NE(nullptr, filter->GetDSP()) << "made again on demand";
    EXPECT_FLOAT_EQ(3000.0f, FilterParameter(filter->GetDSP(), 0));

    // A new filter on a disabled component starts bypassed.
    filter->Cleanup();
    filter->SetEnabled(false);
    ASSERT_NE(nullptr, filter->GetDSP());
    EXPECT_TRUE(FilterBypass(filter->GetDSP()));
}

TEST_F(AudioFilterTest, LowPassCurveKeys)
{
    AudioLowPassFilter* lowpass = static_cast<AudioLowPassFilter*>(
        Object::Produce(ClassID(AudioLowPassFilter), 0, kMemBaseObject, kCreateObjectDefault));
    m_Objects.push_back(lowpass);
    // Reset leaves one key at time 0 whose value encodes the cutoff as 1 - cutoff / 22000: 1 -
    // 5000 / 22000 = 0.7727273.
    lowpass->Reset();
    ASSERT_EQ(1, lowpass->GetCustomLowpassLevelCurve().GetKeyCount());
    EXPECT_FLOAT_EQ(0.0f, lowpass->GetCustomLowpassLevelCurve().GetKey(0).time);
    EXPECT_NEAR(0.7727273f, lowpass->GetCustomLowpassLevelCurve().GetKey(0).value, 1e-6f);

    AnimationCurveTpl<float>& curve = lowpass->GetCustomLowpassLevelCurve();
    curve.RemoveKeys(0, curve.GetKeyCount());
    // An empty curve gets one key from the cutoff, and the cutoff is clamped first: 1 becomes 10,
    // giving about 0.99955. The unclamped value would give about 0.99995, which the tolerance of
    // 1e-6 tells apart.
    lowpass->m_CutoffFrequency = 1.0f;
    lowpass->CheckConsistency();
    ASSERT_EQ(1, curve.GetKeyCount());
    EXPECT_NEAR(1.0f - 10.0f / 22000.0f, curve.GetKey(0).value, 1e-6f) << "computed with the clamped cutoff";

    curve.AddKey(AnimationCurveTpl<float>::Keyframe(1.0f, 0.25f));
    lowpass->CheckConsistency();
    EXPECT_EQ(2, curve.GetKeyCount()) << "keys kept";

    // The streamed form round-trips, and never asks for the curve to be normalised.
    const std::vector<uint8_t> bytes = WriteObjectBytes(*lowpass);
    AudioLowPassFilter* copy = static_cast<AudioLowPassFilter*>(
        Object::Produce(ClassID(AudioLowPassFilter), 0, kMemBaseObject, kCreateObjectDefault));
    m_Objects.push_back(copy);
    ASSERT_TRUE(ReadObjectBytes(*copy, bytes));
    EXPECT_EQ(bytes, WriteObjectBytes(*copy));
    EXPECT_FALSE(copy->GetNeedsNormalization());
    EXPECT_EQ(2, copy->GetCustomLowpassLevelCurve().GetKeyCount());
}

// Measures each filter against the same clip played dry, so gains shared by the two paths cancel
// out.
TEST_F(AudioFilterTest, SourceLowPassShapesTheTwoTones)
{
    Load();
    const int rate = OutputRate();
    AudioClip* clip = TwoToneClip();
    SceneObject("Camera", Vector3f(0, 0, 0));
    Add<AudioListener>(*m_GameObjects.back(), "AudioListener");

    Korva::GameObject& object = SceneObject("Speaker", Vector3f(0, 0, 0));
    AudioSource* source = SceneSource(object, clip);
    StartAndWait(*source);
    const std::vector<float> dry = Capture("two_tone_dry");
    // Leaves out the first 4800 frames, 0.1 s at 48 kHz, so that the start of the sound and the
    // filter's settling do not blur the levels.
    const size_t skip = 4800;
    const double dryLow = FilterToneLevel(dry, m_Channels, 0, 200.0, rate, skip);
    const double dryHigh = FilterToneLevel(dry, m_Channels, 0, 8000.0, rate, skip);
    ASSERT_GT(dryLow, 0.05);
    ASSERT_GT(dryHigh, 0.05);

    struct Case
    {
        const char* name;
        bool lowpass;
        float cutoff;
        bool enabled;
        double lowDb;   // expected band changes: NaN means "within 1 dB"
        double highDb;
    };
    const double kSame = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {{"two_tone_lowpass_1000", true, 1000.0f, true, kSame, -20.0},
                          {"two_tone_lowpass_disabled", true, 1000.0f, false, kSame, kSame},
                          {"two_tone_highpass_2000", false, 2000.0f, true, -20.0, kSame}};
    for (const Case& c : cases)
    {
        source->Stop(true);
        Korva::GameObject& shaped = SceneObject(c.name, Vector3f(0, 0, 0));
        AudioSource* other = SceneSource(shaped, clip);
        if (c.lowpass)
        {
            AudioLowPassFilter* filter = Add<AudioLowPassFilter>(shaped, "AudioLowPassFilter");
            // The cutoff is sent before the enabled state is set, so the disabled case has a real
            // 1000 Hz filter to bypass rather than one left at its default.
            filter->m_CutoffFrequency = c.cutoff;
            filter->Update();
            filter->SetEnabled(c.enabled);
        }
        else
        {
            AudioHighPassFilter* filter = Add<AudioHighPassFilter>(shaped, "AudioHighPassFilter");
            filter->m_CutoffFrequency = c.cutoff;
            filter->Update();
            filter->SetEnabled(c.enabled);
        }
        StartAndWait(*other);
        const std::vector<float> out = Capture(c.name);
        other->Stop(true);
        const double low = FilterDb(FilterToneLevel(out, m_Channels, 0, 200.0, rate, skip), dryLow);
        const double high = FilterDb(FilterToneLevel(out, m_Channels, 0, 8000.0, rate, skip), dryHigh);
        // NaN compares unequal even to itself, so the marker has to be found with isnan. Elsewhere
        // -20 dB demands that less than a tenth of the amplitude remains.
        if (std::isnan(c.lowDb))
            EXPECT_NEAR(0.0, low, 1.0) << c.name;
        else
            EXPECT_LT(low, c.lowDb) << c.name;
        if (std::isnan(c.highDb))
            EXPECT_NEAR(0.0, high, 1.0) << c.name;
        else
            EXPECT_LT(high, c.highDb) << c.name;
    }
}

TEST_F(AudioFilterTest, EchoRepeatsAClickAfterItsDelay)
{
    Load();
    const int rate = OutputRate();
    // The frame counts below assume 48000 Hz, where 100 ms are 4800 frames.
    ASSERT_EQ(48000, rate);
    SceneObject("Camera", Vector3f(0, 0, 0));
    Add<AudioListener>(*m_GameObjects.back(), "AudioListener");
    Korva::GameObject& object = SceneObject("Speaker", Vector3f(0, 0, 0));
    AudioSource* source = SceneSource(object, ClickClip());
    AudioEchoFilter* echo = Add<AudioEchoFilter>(object, "AudioEchoFilter");
    echo->m_Delay = 100;
    echo->Update();
    StartAndWait(*source);
    const std::vector<float> out = Capture("echo_click");
    // Finds the first frame louder than 0.05, so playback need not start at frame 0. If the take
    // is silent, first stays 0 and the repeat check then fails.
    size_t first = 0;
    for (size_t i = 0; i < out.size(); i += m_Channels)
        if (std::fabs(out[i]) > 0.05f)
        {
            first = i / m_Channels;
            break;
        }
    // Keeps the reads below inside the buffer; the furthest one is at frame first + 4802.
    ASSERT_GT(out.size() / m_Channels, first + 4800 + 10);
    float repeat = 0.0f;
    for (size_t f = first + 4800 - 2; f <= first + 4800 + 2; ++f)
        repeat = std::max(repeat, std::fabs(out[f * m_Channels]));
    // Leaves 100 frames clear at either end, around the click and its repeat. What lies between
    // must stay below a tenth of the repeat, so a single sharp echo passes and a smeared one does
    // not.
    float between = 0.0f;
    for (size_t f = first + 100; f < first + 4700; ++f)
        between = std::max(between, std::fabs(out[f * m_Channels]));
    EXPECT_GT(repeat, 0.05f);
    EXPECT_LT(between, repeat * 0.1f);
}

TEST_F(AudioFilterTest, ListenerLowPassFiltersOnlySourcesThroughListenerEffects)
{
    Load();
    const int rate = OutputRate();
    AudioClip* clip = TwoToneClip();
    Korva::GameObject& camera = SceneObject("Camera", Vector3f(0, 0, 0));
    Add<AudioListener>(camera, "AudioListener");
    AudioLowPassFilter* filter = Add<AudioLowPassFilter>(camera, "AudioLowPassFilter");
    filter->m_CutoffFrequency = 1000.0f;
    filter->Update();

    // The flag says whether the source bypasses listener effects. The same clip and place are used
    // twice, so the flag alone explains the difference in level.
    const std::pair<const char*, bool> cases[] = {{"listener_lowpass_through", false},
                                                  {"listener_lowpass_bypassing", true}};
    double levels[2] = {};
    int n = 0;
    for (const auto& [name, bypass] : cases)
    {
        Korva::GameObject& object = SceneObject(name, Vector3f(0, 0, 0));
        AudioSource* source = SceneSource(object, clip);
        source->SetBypassListenerEffects(bypass);
        StartAndWait(*source);
        const std::vector<float> out = Capture(name);
        source->Stop(true);
        levels[n++] = FilterToneLevel(out, m_Channels, 0, 8000.0, rate, 4800);
    }
    EXPECT_LT(FilterDb(levels[0], levels[1]), -20.0) << "the bypassing source keeps its 8 kHz part";
    EXPECT_GT(levels[1], 0.05);
}

TEST_F(AudioFilterTest, ZoneGivesAClickATailOnlyInReach)
{
    Load();
    AudioClip* click = ClickClip();
    Korva::GameObject& camera = SceneObject("Camera", Vector3f(0, 0, 0));
    Add<AudioListener>(camera, "AudioListener");
    Korva::GameObject& hall = SceneObject("Hall", Vector3f(0, 0, 0));
    AudioReverbZone* zone = Add<AudioReverbZone>(hall, "AudioReverbZone");

    // Plays the click at the listener's own place, so the distance to the source is the same in
    // each take and only the zone's reach changes. Returns the energy after the click relative to
    // the click itself.
    auto tailDb = [&](const std::string& name) {
        Korva::GameObject& object = SceneObject(name.c_str(), camera.QueryComponentTransform()->GetPosition());
        AudioSource* source = SceneSource(object, click);
        StartAndWait(*source);
        const std::vector<float> out = Capture(name);
        source->Stop(true);
        size_t first = 0;
        for (size_t i = 0; i < out.size(); i += m_Channels)
            if (std::fabs(out[i]) > 0.05f)
            {
                first = i / m_Channels;
                break;
            }
        double clickEnergy = 0.0;
        double tailEnergy = 0.0;
        for (size_t i = 0; i < out.size(); ++i)
        {
            const double e = static_cast<double>(out[i]) * out[i];
            // The click's share runs to four frames past its first loud one, and the remainder
            // counts as tail. Dividing by m_Channels turns a sample index into a frame.
            if (i / m_Channels <= first + 4)
                clickEnergy += e;
            else
                tailEnergy += e;
        }
        // Energies take a factor of 10, so -60 dB means a millionth of the click's energy. The
        // floors keep a fully silent tail at a large negative number instead of minus infinity.
        return 10.0 * std::log10(std::max(tailEnergy, 1e-30) / std::max(clickEnergy, 1e-30));
    };

    EXPECT_GT(tailDb("zone_click_inside"), -60.0) << "a decaying tail after the click";
    // 30 lies beyond the zone's default maximum distance of 15. The manager's update then passes
    // the new listener position on before the next take.
    camera.QueryComponentTransform()->SetPosition(Vector3f(30, 0, 0));
    m_Manager->Update();
    EXPECT_LT(tailDb("zone_click_far"), -60.0);
    // Returns into reach first, so that a missing tail can only come from the disabled zone.
    camera.QueryComponentTransform()->SetPosition(Vector3f(0, 0, 0));
    zone->SetEnabled(false);
    m_Manager->Update();
    EXPECT_LT(tailDb("zone_click_disabled"), -60.0);
}

TEST_F(AudioFilterTest, NonFiniteValuesKeepTheOutputFinite)
{
    Load();
    Korva::GameObject& camera = SceneObject("Camera", Vector3f(0, 0, 0));
    Add<AudioListener>(camera, "AudioListener");
    Korva::GameObject& object = SceneObject("Speaker", Vector3f(0, 0, 0));
    AudioSource* source = SceneSource(object, TwoToneClip());
    AudioReverbFilter* reverb = Add<AudioReverbFilter>(object, "AudioReverbFilter");
    AudioReverbZone* zone = Add<AudioReverbZone>(object, "AudioReverbZone");
    // Two kinds of bad input: a huge finite delay and NaN. CheckConsistency runs before Update
    // sends the fields, because a NaN that enters a reverb's feedback would circulate instead of
    // fading.
    reverb->m_ReflectionsDelay = 1e9f;
    reverb->m_Room = kFilterNaN;
    reverb->CheckConsistency();
    reverb->Update();
    EXPECT_FLOAT_EQ(0.0f, reverb->m_Room);
    // Preset 27 matters here: another preset would supply its own record, and the NaN and infinity
    // in these fields would go untested.
    zone->m_ReverbPreset = 27;
    zone->m_DecayTime = kFilterNaN;
    zone->m_Diffusion = std::numeric_limits<float>::infinity();
    zone->CheckConsistency();
    zone->Init();
    StartAndWait(*source);
    const std::vector<float> out = Capture("non_finite");
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
}

TEST_F(AudioFilterTest, OldLowPassCurvesAreNormalisedOnceByTheSourceRange)
{
    Load();
    // Stored data of version 2: a curve keyed over distance.
    AudioLowPassFilter* stored = static_cast<AudioLowPassFilter*>(
        Object::Produce(ClassID(AudioLowPassFilter), 0, kMemBaseObject, kCreateObjectDefault));
    m_Objects.push_back(stored);
    AnimationCurveTpl<float>& storedCurve = stored->GetCustomLowpassLevelCurve();
    storedCurve.RemoveKeys(0, storedCurve.GetKeyCount());
    storedCurve.AddKey(AnimationCurveTpl<float>::Keyframe(0.0f, 0.0f));
    storedCurve.AddKey(AnimationCurveTpl<float>::Keyframe(250.0f, 0.5f));
    // The bytes are written in the current form, and the type tree beside them is marked as
    // version 2. The reader goes by the tree, so it treats the curve as old data with times in
    // distance.
    TypeTree tree;
    GenerateTypeTree(*stored, &tree);
    tree.GetNode(tree.Root()).m_Version = 2;
    const std::vector<uint8_t> bytes = WriteObjectBytes(*stored);

    struct Case
    {
        const char* name;
        float maxDistance;
        float keyTime;
    };
    // With a range of 500, the key at 250 moves to 250 / 500 = 0.5. With a range of 0 there is
    // nothing to divide by, so the time stays at 250 and must stay finite.
    const Case cases[] = {{"Range500", 500.0f, 0.5f}, {"RangeZero", 0.0f, 250.0f}};
    for (const Case& c : cases)
    {
        Korva::GameObject& object = SceneObject(c.name, Vector3f(0, 0, 0));
        AudioSource* source = SceneSource(object, nullptr);
        source->SetMinDistance(0.0f);
        source->SetMaxDistance(c.maxDistance);
        AudioLowPassFilter* lowpass = Add<AudioLowPassFilter>(object, "AudioLowPassFilter");
        ASSERT_NE(nullptr, lowpass);
        const SafeReadResult read = SafeReadWith(
            tree, bytes, false, [&](SafeBinaryRead& reader) { lowpass->VirtualRedirectTransfer(reader); });
        ASSERT_FALSE(read.outOfBounds);
        EXPECT_TRUE(lowpass->GetNeedsNormalization()) << c.name;
        // Reading only raises the flag; the times are scaled on the way through the check and the
        // awake, when the source's range can be looked up.
        lowpass->CheckConsistency();
        lowpass->AwakeFromLoad(kDidLoadFromDisk);
        // Deactivating and activating the object awakes the filter again: the times are scaled only once.
        object.Deactivate(Korva::kNormalDeactivate);
        // A second scaling would turn 0.5 into 0.5 / 500 = 0.001. The flag must be down
        // afterwards, also for the range of 0.
        object.Activate();
        const AnimationCurveTpl<float>& curve = lowpass->GetCustomLowpassLevelCurve();
        ASSERT_EQ(2, curve.GetKeyCount()) << c.name;
        EXPECT_FLOAT_EQ(c.keyTime, curve.GetKey(1).time) << c.name;
        EXPECT_TRUE(std::isfinite(curve.GetKey(1).time));
        EXPECT_FALSE(lowpass->GetNeedsNormalization());
    }
}

TEST_F(AudioFilterTest, DistanceLowPassFollowsTheCurve)
{
    Load();
    Korva::GameObject& camera = SceneObject("Camera", Vector3f(0, 0, 0));
    Add<AudioListener>(camera, "AudioListener");
    // 50 units from the listener, with the maximum distance of 100 set below, is half the range,
    // so the curve is read at 0.5.
    Korva::GameObject& object = SceneObject("Speaker", Vector3f(50, 0, 0));
    AudioSource* source = SceneSource(object, TwoToneClip());
    source->SetMaxDistance(100.0f);
    AudioLowPassFilter* lowpass = Add<AudioLowPassFilter>(object, "AudioLowPassFilter");
    AnimationCurveTpl<float>& curve = lowpass->GetCustomLowpassLevelCurve();
    StartAndWait(*source);
    m_Manager->Update();
    EXPECT_FLOAT_EQ(5000.0f, lowpass->m_CutoffFrequency) << "a single key leaves the cutoff alone";

    curve.RemoveKeys(0, curve.GetKeyCount());
    curve.AddKey(AnimationCurveTpl<float>::Keyframe(0.0f, 0.0f));
    curve.AddKey(AnimationCurveTpl<float>::Keyframe(1.0f, 1.0f));
    m_Manager->Update();
    // A curve value of 0 means 22000 Hz and 1 means 10 Hz; a value of 0.5 would give 22000 - 10995
    // = 11005. Evaluate is used instead of a fixed number because the shape between the keys
    // depends on their slopes.
    const float expected = 22000.0f - 21990.0f * curve.Evaluate(0.5f);
    EXPECT_NEAR(expected, lowpass->m_CutoffFrequency, 1.0f);
    EXPECT_NEAR(expected, FilterParameter(lowpass->GetDSP(), 0), 1.0f);
}

TEST_F(AudioFilterTest, StoredFiltersLoadClampedAndReachTheirUnits)
{
    Load();
    Korva::GameObject& object = SceneObject("Loaded", Vector3f(0, 0, 0));
    SceneSource(object, nullptr);

    // store writes an out-of-range value into a filter of class classID; sent is the clamped value
    // expected at index parameter.
    struct Case
    {
        int classID;
        std::function<void(AudioFilter&)> store;
        int parameter;
        float sent;
    };
    const Case cases[] = {
        {ClassID(AudioChorusFilter), [](AudioFilter& f) { static_cast<AudioChorusFilter&>(f).m_Rate = 25.0f; }, 5,
         20.0f},
        {ClassID(AudioEchoFilter), [](AudioFilter& f) { static_cast<AudioEchoFilter&>(f).m_Delay = 9000u; }, 0,
         5000.0f},
        {ClassID(AudioHighPassFilter),
         [](AudioFilter& f) { static_cast<AudioHighPassFilter&>(f).m_HighpassResonanceQ = 12.0f; }, 1, 10.0f},
        {ClassID(AudioLowPassFilter),
         [](AudioFilter& f) { static_cast<AudioLowPassFilter&>(f).m_CutoffFrequency = 30000.0f; }, 0, 22000.0f},
        {ClassID(AudioDistortionFilter),
         [](AudioFilter& f) { static_cast<AudioDistortionFilter&>(f).m_DistortionLevel = 2.0f; }, 0, 1.0f},
        {ClassID(AudioReverbFilter), [](AudioFilter& f) { static_cast<AudioReverbFilter&>(f).m_DecayTime = 50.0f; },
         3, 20.0f},
    };
    for (const Case& c : cases)
    {
        AudioFilter* stored =
            static_cast<AudioFilter*>(Object::Produce(c.classID, 0, kMemBaseObject, kCreateObjectDefault));
        m_Objects.push_back(stored);
        c.store(*stored);
        const std::vector<uint8_t> bytes = WriteObjectBytes(*stored);

        AudioFilter* loaded =
            static_cast<AudioFilter*>(Object::Produce(c.classID, 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_TRUE(ReadObjectBytes(*loaded, bytes)) << Object::ClassIDToString(c.classID);
        // This comparison has to come before the check, because clamping changes the fields and so
        // the bytes.
        EXPECT_EQ(bytes, WriteObjectBytes(*loaded)) << "a streamed re-write is byte-identical";
        loaded->CheckConsistency();
        // Update is not called: attaching the filter and getting its unit is enough to send the
        // clamped fields.
        object.AddComponentInternal(loaded);
        ASSERT_NE(nullptr, loaded->GetDSP());
        EXPECT_FLOAT_EQ(c.sent, FilterParameter(loaded->GetDSP(), c.parameter)) << Object::ClassIDToString(c.classID);
        EXPECT_FALSE(FilterBypass(loaded->GetDSP()));
    }
}

TEST_F(AudioFilterTest, BuiltSceneObjectsLoadClampedAndRewriteTheSame)
{
    Load();
    InitializeAsyncReadManager();
    DataBuilder builder;
    BuiltFile& file = builder.AddFile("effects");
    AudioEchoFilter* echo = static_cast<AudioEchoFilter*>(file.Produce(ClassID(AudioEchoFilter)));
    echo->m_Delay = 4000000000u;
    echo->m_WetMix = 0.25f;
    AudioChorusFilter* chorus = static_cast<AudioChorusFilter*>(file.Produce(ClassID(AudioChorusFilter)));
    chorus->m_Delay = 0.0f;
    AudioHighPassFilter* highpass = static_cast<AudioHighPassFilter*>(file.Produce(ClassID(AudioHighPassFilter)));
    highpass->m_CutoffFrequency = 5.0f;
    AudioLowPassFilter* lowpass = static_cast<AudioLowPassFilter*>(file.Produce(ClassID(AudioLowPassFilter)));
    lowpass->m_LowpassResonanceQ = 12.0f;
    AudioDistortionFilter* distortion =
        static_cast<AudioDistortionFilter*>(file.Produce(ClassID(AudioDistortionFilter)));
    distortion->m_DistortionLevel = -1.0f;
    AudioReverbFilter* reverb = static_cast<AudioReverbFilter*>(file.Produce(ClassID(AudioReverbFilter)));
    // Preset 11 supplies the decay time of 10.05 that is expected below, while the dry level is
    // not part of the preset and is clamped from 500 to 0.
    reverb->m_ReverbPreset = 11;
    reverb->m_DryLevel = 500.0f;
    AudioReverbZone* zone = static_cast<AudioReverbZone*>(file.Produce(ClassID(AudioReverbZone)));
    zone->m_ReverbPreset = 27;
    zone->m_MinDistance = 8.0f;
    zone->m_MaxDistance = 5.0f;
    zone->m_Room = 300;
    ASSERT_TRUE(builder.WriteFiles(m_Folder));

    Korva::GameObject& object = SceneObject("Built", Vector3f(0, 0, 0));
    SceneSource(object, nullptr);
    struct Case
    {
        Object* written;
        int parameter;
        float sent;
    };
    // Index and value expected after loading and clamping. The echo and the reverb appear twice to
    // cover a second parameter; the wet mix of 0.25 is in range and must come through unchanged.
    const Case cases[] = {{echo, 0, 10.0f},      {echo, 4, 0.25f},       {chorus, 4, 0.1f}, {highpass, 0, 10.0f},
                          {lowpass, 1, 10.0f},   {distortion, 0, 0.0f},  {reverb, 0, 0.0f}, {reverb, 3, 10.05f}};
    for (const Case& c : cases)
    {
        const int classID = c.written->GetClassID();
        // Reads the file anew for each case, so the object checked has not been clamped by an
        // earlier one.
        std::vector<AudioFilter*> read = builttest::ReadObjectsOfClass<AudioFilter>(m_Folder + "/effects", classID);
        ASSERT_EQ(1u, read.size()) << Object::ClassIDToString(classID);
        AudioFilter* loaded = read[0];
        EXPECT_EQ(WriteObjectBytes(*c.written), WriteObjectBytes(*loaded)) << "the same bytes when written again";
        loaded->CheckConsistency();
        object.AddComponentInternal(loaded);
        ASSERT_NE(nullptr, loaded->GetDSP());
        EXPECT_NEAR(c.sent, FilterParameter(loaded->GetDSP(), c.parameter), 1e-4f)
            << Object::ClassIDToString(classID) << " parameter " << c.parameter;
        EXPECT_FALSE(FilterBypass(loaded->GetDSP()));
    }

    // The zone's values end up in a reverb object and not in a DSP unit, so it is checked outside
    // the table.
    std::vector<AudioReverbZone*> zones =
        builttest::ReadObjectsOfClass<AudioReverbZone>(m_Folder + "/effects", ClassID(AudioReverbZone));
    ASSERT_EQ(1u, zones.size());
    AudioReverbZone* loadedZone = zones[0];
    EXPECT_EQ(WriteObjectBytes(*zone), WriteObjectBytes(*loadedZone));
    loadedZone->CheckConsistency();
    object.AddComponentInternal(loadedZone);
    ASSERT_NE(nullptr, loadedZone->GetFMODReverb());
    FMOD_REVERB_PROPERTIES sent = {};
    loadedZone->GetFMODReverb()->getProperties(&sent);
    EXPECT_EQ(0, sent.Room) << "clamped to its range";
    EXPECT_EQ(0x33fu, sent.Flags);
    FMOD_VECTOR position = {};
    float minDistance = 0.0f;
    float maxDistance = 0.0f;
    loadedZone->GetFMODReverb()->get3DAttributes(&position, &minDistance, &maxDistance);
    EXPECT_FLOAT_EQ(8.0f, minDistance);
    EXPECT_FLOAT_EQ(8.0f, maxDistance);
    // Comes last, since the cases and zone point to objects the builder made and the comparisons
    // above read them.
    builder.DestroyObjects();
}
