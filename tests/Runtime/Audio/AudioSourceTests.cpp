/*
 * Tests audio sources and the listener against an audio manager, from stored settings up to the
 * rendered sound. The fixture writes a tone clip into a temporary folder, loads it, and places
 * sources and listeners in a small scene. Values set on a source should arrive in its channels'
 * parameter buffers, which the tests read back directly; others look at FMOD's groups, delays and
 * listener attributes. Channels start and report their end through updates, so tests that depend
 * on either run updates before they look. The last test renders a scene and measures its peaks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AudioManagerTestSupport.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/ClipWriter.h"
#include "fakes/NullPhysics.h"

namespace
{
// Mono at 48000 Hz with a level of 0.5; the headless scene test works out its expected peak from
// that level.
const GeneratedSound kTone = {"Tone", 1, 48000, 24000, 440.0f, 0.5f};

// Counts the log entries that contain the text; an entry that contains it twice still counts once.
size_t CountText(const LogRecorder& log, const std::string& text)
{
    size_t count = 0;
    for (const LogRecorder::Entry& entry : log.Entries())
        if (entry.text.find(text) != std::string::npos)
            ++count;
    return count;
}

// A null group gives an empty name, so a missing parent shows up as a failed name comparison.
std::string GroupName(FMOD::ChannelGroup* group)
{
    char name[64] = {};
    if (group != nullptr)
        group->getName(name, sizeof(name));
    return name;
}

// The result stays null if FMOD reports no parent, which GroupName accepts.
FMOD::ChannelGroup* Parent(FMOD::ChannelGroup* group)
{
    FMOD::ChannelGroup* parent = nullptr;
    group->getParentGroup(&parent);
    return parent;
}

// Reduces a curve to its (time, value) pairs. Tangents are left out, so two curves that differ
// only there compare equal.
std::vector<std::pair<float, float>> Keys(const AnimationCurveTpl<float>& curve)
{
    std::vector<std::pair<float, float>> keys;
    for (int i = 0; i < curve.GetKeyCount(); ++i)
        keys.emplace_back(curve.GetKey(i).time, curve.GetKey(i).value);
    return keys;
}

// A component that answers with the rigidbody's class ID (the physics module is not linked here).
class FakeRigidbody : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(FakeRigidbody, Korva::Component, ClassID(Rigidbody))
public:
    FakeRigidbody(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
};

// Every body moves at one velocity.
class MovingPhysics : public NullPhysics
{
public:
    // The body passed in is not read, which is why a FakeRigidbody may sit behind the reference.
    // The 7 on the y axis is what the velocity test looks for.
    Vector3f GetRigidBodyVelocity(const Rigidbody&) override { return Vector3f(0.0f, 7.0f, 0.0f); }
};

// Adds a temporary clip folder, a clip writer and scene helpers to the audio manager fixture. Game
// objects made by the helpers are destroyed in TearDown, so tests need not do it.
class AudioSourceTest : public AudioManagerFixture
{
protected:
    void SetUp() override
    {
        AudioManagerFixture::SetUp();
        // mkdtemp replaces the X characters in place, so it needs a writable array and not a
        // string literal.
        char pattern[] = "/tmp/korva_sources_XXXXXX";
        const char* folder = mkdtemp(pattern);
        ASSERT_NE(nullptr, folder);
        m_Folder = folder;
        m_Writer = std::make_unique<ClipWriter>(m_Folder + "/clips.resource");
    }

    void TearDown() override
    {
        // Objects are destroyed while the manager and FMOD still exist, and FMOD then gets one
        // update. The folder goes last, after the manager whose clips were written there.
        for (Korva::GameObject* gameObject : m_GameObjects)
            DestroyObjectHighLevel(gameObject);
        m_GameObjects.clear();
        if (m_Manager != nullptr && m_Manager->GetFMODSystem() != nullptr)
            m_Manager->GetFMODSystem()->update();
        AudioManagerFixture::TearDown();
        // The overload with an error code keeps a failed removal from throwing out of TearDown.
        std::error_code error;
        std::filesystem::remove_all(m_Folder, error);
    }

    // A written, awake clip of the tone.
    AudioClip* LoadedClip(void (*adjust)(AudioClip&) = nullptr)
    {
        // The order matters: the clip is described, adjusted, written and then woken, so changes
        // such as the load type are in place before its data is written and loaded.
        AudioClip* clip =
            static_cast<AudioClip*>(Object::Produce(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault));
        m_Objects.push_back(clip);
        EXPECT_TRUE(m_Writer->Describe(*clip, kTone.name, kTone.channels, kTone.frequency, GenerateSoundSamples(kTone)));
        if (adjust != nullptr)
            adjust(*clip);
        EXPECT_TRUE(m_Writer->Write(m_Writer->GetResourceName()));
        clip->AwakeFromLoad(kDidLoadFromDisk);
        return clip;
    }

    // An active object with a transform and a source that does not play on awake.
    AudioSource* SceneSource(const char* name, const Vector3f& position)
    {
        Korva::GameObject& gameObject = CreateGameObject(name, "Transform", nullptr);
        m_GameObjects.push_back(&gameObject);
        gameObject.QueryComponentTransform()->SetPosition(position);
        KorvaStr error;
        AudioSource* source = static_cast<AudioSource*>(AddComponent(gameObject, "AudioSource", &error));
        EXPECT_NE(nullptr, source) << error.c_str();
        source->SetPlayOnAwake(false);
        return source;
    }

    AudioListener* SceneListener(const Vector3f& position)
    {
        Korva::GameObject& gameObject = CreateGameObject("Camera", "Transform", nullptr);
        m_GameObjects.push_back(&gameObject);
        gameObject.QueryComponentTransform()->SetPosition(position);
        KorvaStr error;
        AudioListener* listener = static_cast<AudioListener*>(AddComponent(gameObject, "AudioListener", &error));
        EXPECT_NE(nullptr, listener) << error.c_str();
        return listener;
    }

    // Sound-manager updates (at most 2 s) until the channel has its kit channel.
    void UpdateUntilStarted(const SoundChannel& channel)
    {
        // The steady clock is not affected by changes to the system time, so the 2 seconds are
        // neither cut short nor stretched.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Also ends when the channel has lost its instance, as there is nothing left to wait for.
        while (channel.GetInstance() != nullptr && channel.GetInstance()->GetFMODChannel() == nullptr)
        {
            m_Manager->GetSoundManager()->Update();
            // A fatal failure returns from this helper but not from the test that called it.
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the channel never started";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::string m_Folder;
    std::unique_ptr<ClipWriter> m_Writer;
    std::vector<Korva::GameObject*> m_GameObjects;
};
}

// Tells three states apart: a newly made source, one that has been reset, and one repaired by
// CheckConsistency. A new source has a pan level of 1, while Reset sets it to 0.
TEST_F(AudioSourceTest, DefaultsResetAndCurveRepairs)
{
    AudioSource* source = NewSource();
    EXPECT_TRUE(source->GetPlayOnAwake());
    EXPECT_EQ(128, source->GetPriority());
    EXPECT_EQ(500.0f, source->GetMaxDistance());
    EXPECT_TRUE(Keys(source->GetCustomRolloffCurve()).empty()) << "no rolloff keys until the consistency check";
    EXPECT_EQ((std::vector<std::pair<float, float>>{{0.0f, 1.0f}}), Keys(source->GetCustomPanLevelCurve()));

    // Settings are moved away from their defaults first, so that Reset has something to undo.
    source->SetVolume(0.25f);
    source->SetMaxDistance(20.0f);
    source->SetRolloffMode(AudioSource::kRolloffLinear);
    source->Reset();
    EXPECT_EQ(1.0f, source->GetVolume());
    EXPECT_EQ(500.0f, source->GetMaxDistance());
    EXPECT_EQ(AudioSource::kRolloffLogarithmic, source->GetRolloffMode());
    EXPECT_EQ((std::vector<std::pair<float, float>>{{0.0f, 1.0f}, {1.0f, 0.0f}}),
              Keys(source->GetCustomRolloffCurve()));
    EXPECT_EQ((std::vector<std::pair<float, float>>{{0.0f, 0.0f}}), Keys(source->GetCustomPanLevelCurve()))
        << "a reset source is 2D";
    EXPECT_EQ((std::vector<std::pair<float, float>>{{0.0f, 0.0f}}), Keys(source->GetCustomSpreadCurve()));
    EXPECT_EQ((std::vector<std::pair<float, float>>{{0.0f, 1.0f}}), Keys(source->GetReverbZoneMixCustomCurve()));

    // A single key is clamped to its curve's range; two keys are left alone.
    struct Case
    {
        // A pointer to the accessor, so that one loop can go through four different curves.
        AnimationCurveTpl<float>& (AudioSource::*curve)();
        float value, expected;
    };
    // The upper limit is 1 for rolloff and spread but 1.1 for the reverb zone mix, so there 1.5
    // becomes 1.1 while 1.05 stays. The pan level shows the lower limit: -1 becomes 0.
    const Case cases[] = {
        {&AudioSource::GetCustomRolloffCurve, 2.0f, 1.0f},   {&AudioSource::GetCustomPanLevelCurve, -1.0f, 0.0f},
        {&AudioSource::GetCustomSpreadCurve, 1.5f, 1.0f},    {&AudioSource::GetReverbZoneMixCustomCurve, 1.5f, 1.1f},
        {&AudioSource::GetReverbZoneMixCustomCurve, 1.05f, 1.05f},
    };
    for (const Case& c : cases)
    {
        AnimationCurveTpl<float>& curve = (source->*c.curve)();
        // The curve is emptied first because the repair applies to a curve with exactly one key.
        curve.RemoveKeys(0, curve.GetKeyCount());
        curve.AddKey(KeyframeTpl<float>(0.3f, c.value));
        source->CheckConsistency();
        ASSERT_EQ(1, curve.GetKeyCount());
        EXPECT_FLOAT_EQ(c.expected, curve.GetKey(0).value) << c.value;
    }
    // The loop left one key here, at 0.3 and clamped to 1. With a second key added, the value 3 is
    // kept although it lies outside the range.
    AnimationCurveTpl<float>& rolloff = source->GetCustomRolloffCurve();
    rolloff.AddKey(KeyframeTpl<float>(0.9f, 3.0f));
    source->CheckConsistency();
    EXPECT_EQ(3.0f, rolloff.GetKey(1).value);
}

// Writes one source to bytes and reads them into a second. Values such as priority 7 (default 128)
// and maximum distance 40 (default 500) differ from the defaults, so a field lost on the way would
// show.
TEST_F(AudioSourceTest, StoredFieldsRoundTripAndAreClampedOnCheck)
{
    AudioSource* stored = NewSource();
    stored->SetVolume(0.5f);
    stored->SetPitch(-2.0f);
    stored->SetPriority(7);
    stored->SetMinDistance(2.0f);
    stored->SetMaxDistance(40.0f);
    stored->SetPan(0.25f);
    stored->SetLoop(true);
    stored->SetRolloffMode(AudioSource::kRolloffCustom);
    stored->SetBypassReverbZones(true);
    stored->GetCustomSpreadCurve().AddKey(KeyframeTpl<float>(0.5f, 0.75f));
    const std::vector<uint8_t> bytes = WriteObjectBytes(*stored);

    AudioSource* loaded = NewSource();
    ASSERT_TRUE(ReadObjectBytes(*loaded, bytes));
    EXPECT_EQ(0.5f, loaded->GetVolume());
    EXPECT_EQ(-2.0f, loaded->GetPitch());
    EXPECT_EQ(7, loaded->GetPriority());
    EXPECT_EQ(2.0f, loaded->GetMinDistance());
    EXPECT_EQ(40.0f, loaded->GetMaxDistance());
    EXPECT_EQ(0.25f, loaded->GetPan());
    EXPECT_TRUE(loaded->GetLoop());
    EXPECT_EQ(AudioSource::kRolloffCustom, loaded->GetRolloffMode());
    EXPECT_TRUE(loaded->GetBypassReverbZones());
    EXPECT_EQ(Keys(stored->GetCustomSpreadCurve()), Keys(loaded->GetCustomSpreadCurve()));
    EXPECT_FALSE(loaded->IsOlderData());

    // MaxDistance is kept just above MinDistance by the check.
    loaded->SetMaxDistance(2.0f);
    // The setter lets the maximum equal the minimum of 2, and the check then raises it by
    // 0.000001. Near 2, neighbouring floats lie about 0.00000024 apart, so the margin survives
    // rounding.
    loaded->CheckConsistency();
    EXPECT_FLOAT_EQ(2.000001f, loaded->GetMaxDistance());
    EXPECT_GT(loaded->GetMaxDistance(), loaded->GetMinDistance());
}

TEST_F(AudioSourceTest, ConvertedOldRolloffIsKeyedOnTheNormalisedDistance)
{
    // Rolloff factor 1, volumes 0..1, volume 1, MaxDistance 1: flat at 1 with keys at 0, 0.1 ... 0.8 and 1.
    AudioSource* source = NewSource();
    source->SetMaxDistance(1.0f);
    source->CreateOpenALRolloff(1.0f, 0.0f, 1.0f);
    // After the key at 0, the key distances double from 0.1 and stop short of the maximum, where a
    // last key is set. The next step after 0.8 would be 1.6, which is beyond 1, so 1 follows
    // directly.
    const std::vector<std::pair<float, float>> flat = {{0.0f, 1.0f}, {0.1f, 1.0f}, {0.2f, 1.0f},
                                                       {0.4f, 1.0f}, {0.8f, 1.0f}, {1.0f, 1.0f}};
    EXPECT_EQ(flat, Keys(source->GetCustomRolloffCurve()));

    // MaxDistance 10: the key made at 1.6 lies at 0.16 and the gain at distance 1.6 is 1 / (0.6 + 1).
    source->SetMaxDistance(10.0f);
    source->CreateOpenALRolloff(1.0f, 0.0f, 1.0f);
    // The gains below are read through CalculateVolumeModifierForDistance, which has to be in
    // custom mode to use the curve.
    source->SetRolloffMode(AudioSource::kRolloffCustom);
    const AnimationCurveTpl<float>& curve = source->GetCustomRolloffCurve();
    ASSERT_EQ(9, curve.GetKeyCount());   // 0, 0.1 ... 6.4, 10
    // The keys lie at distances 0, 0.1, 0.2, 0.4, 0.8, 1.6, 3.2, 6.4 and 10. Index 5 is therefore
    // 1.6, stored as 1.6 / 10, and index 8 is the maximum, at time 1.
    EXPECT_FLOAT_EQ(0.16f, curve.GetKey(5).time);
    EXPECT_FLOAT_EQ(0.625f, curve.GetKey(5).value);
    EXPECT_FLOAT_EQ(1.0f, curve.GetKey(8).time);
    EXPECT_NEAR(0.625f, source->CalculateVolumeModifierForDistance(1.6f), 1e-5f);
    // At the maximum distance the gain is 1 / ((10 - 1) + 1) = 0.1.
    EXPECT_NEAR(0.1f, source->CalculateVolumeModifierForDistance(10.0f), 1e-5f);
}

// The first table sets one out-of-range value on a source and reads back the clamped one. The
// second shows that a refused pitch leaves the old value in place and logs a single warning that
// carries the source's ID.
TEST_F(AudioSourceTest, SettersClampAndRefuseBadPitch)
{
    struct Case
    {
        const char* name;
        // Lambdas without captures convert to these function pointers, which keeps each setter
        // beside its getter in a plain table. Priority is read as a float to fit the shared type;
        // 256 is exact in it.
        void (*set)(AudioSource&);
        float (*get)(const AudioSource&);
        float expected;
    };
    const Case cases[] = {
        {"volume 1.7", [](AudioSource& s) { s.SetVolume(1.7f); }, [](const AudioSource& s) { return s.GetVolume(); }, 1.0f},
        {"volume -1", [](AudioSource& s) { s.SetVolume(-1.0f); }, [](const AudioSource& s) { return s.GetVolume(); }, 0.0f},
        {"priority 300", [](AudioSource& s) { s.SetPriority(300); },
         [](const AudioSource& s) { return static_cast<float>(s.GetPriority()); }, 256.0f},
        {"max 0.5 with min 1", [](AudioSource& s) { s.SetMaxDistance(0.5f); },
         [](const AudioSource& s) { return s.GetMaxDistance(); }, 1.0f},
        {"min -3", [](AudioSource& s) { s.SetMinDistance(-3.0f); },
         [](const AudioSource& s) { return s.GetMinDistance(); }, 0.0f},
        {"pan -2", [](AudioSource& s) { s.SetPan(-2.0f); }, [](const AudioSource& s) { return s.GetPan(); }, -1.0f},
        {"doppler 9", [](AudioSource& s) { s.SetDopplerLevel(9.0f); },
         [](const AudioSource& s) { return s.GetDopplerLevel(); }, 5.0f},
    };
    for (const Case& c : cases)
    {
        // Each case gets a new source, so no clamped value carries over: the maximum distance of
        // 0.5 is held to the default minimum of 1.
        AudioSource* source = NewSource();
        c.set(*source);
        EXPECT_EQ(c.expected, c.get(*source)) << c.name;
    }

    // The clips below come after Load; the clamping cases above run without it.
    Load();
    // Both clips use the same compression format and differ in load type, so it is the streaming
    // that makes a negative pitch unacceptable.
    AudioClip* streamed = LoadedClip([](AudioClip& clip) {
        clip.SetLoadType(SampleClip::kStreaming);
        clip.SetCompressionFormat(2);
    });
    AudioClip* decompressed = LoadedClip([](AudioClip& clip) { clip.SetCompressionFormat(2); });
    struct PitchCase
    {
        AudioClip* clip;
        float pitch;
        const char* warning;   // null: stored
    };
    const PitchCase pitchCases[] = {
        {nullptr, std::numeric_limits<float>::quiet_NaN(), "Attempt to set pitch to NaN value"},
        {nullptr, std::numeric_limits<float>::infinity(), "Attempt to set pitch to infinite value"},
        {nullptr, -std::numeric_limits<float>::infinity(), "Attempt to set pitch to infinite value"},
        {streamed, -1.0f, "Attempt to set pitch to a negative value"},
        {decompressed, -1.0f, nullptr},
        {nullptr, 2.5f, nullptr},
    };
    for (const PitchCase& c : pitchCases)
    {
        AudioSource* source = NewSource();
        source->SetAudioClip(c.clip);
        // Created after the clip is assigned, so it records just what SetPitch logs. The check for
        // exactly one entry relies on that.
        LogRecorder log;
        source->SetPitch(c.pitch);
        if (c.warning != nullptr)
        {
            EXPECT_EQ(1u, CountText(log, c.warning)) << c.pitch;
            EXPECT_EQ(1.0f, source->GetPitch()) << "unchanged";
            ASSERT_EQ(1u, log.Entries().size());
            EXPECT_EQ(source->GetInstanceID(), log.Entries()[0].instanceID);
        }
        else
        {
            EXPECT_TRUE(log.Entries().empty());
            EXPECT_EQ(c.pitch, source->GetPitch());
        }
    }
}

// Starts one looping channel and two one-shots and only then changes the source, so the setters
// have to pass each value on to channels that already exist.
TEST_F(AudioSourceTest, SettersReachTheMainAndEveryOneShotChannel)
{
    Load();
    AudioClip* clip = LoadedClip();
    AudioSource* source = SceneSource("Speaker", Vector3f(0, 0, 0));
    source->SetAudioClip(clip);
    source->SetLoop(true);
    source->Play();
    source->PlayOneShot(*clip, 0.5f);
    source->PlayOneShot(*clip, 1.0f);
    ASSERT_TRUE(source->GetMainChannel().IsValid());
    ASSERT_EQ(2u, source->GetOneShots().size_slow()) << "two one-shots in one frame are two channels";

    source->SetVolume(0.3f);
    source->SetPriority(300);
    source->SetPan(-0.5f);
    source->SetMinDistance(2.0f);
    source->SetMaxDistance(30.0f);
    source->SetDopplerLevel(2.0f);
    source->SetPitch(1.5f);
    // The main channel goes in first, so index 0 means main and the others are the one-shots in
    // list order. The loop's checks and the volume scale check after it depend on this.
    std::vector<const SoundChannelInstance*> channels = {source->GetMainChannel().GetInstance()};
    for (const AudioSource::OneShot& oneShot : source->GetOneShots())
        channels.push_back(oneShot.channel.GetInstance());
    for (size_t i = 0; i < channels.size(); ++i)
    {
        SCOPED_TRACE(i);
        const SoundChannelInstance& channel = *channels[i];
        const SoundChannelInstance::ParameterBuffer& buffer = channel.GetParameterBuffer();
        // The channel volume is the source's 0.3 for one-shots too; the scale given to PlayOneShot
        // is kept apart from it and checked after the loop.
        EXPECT_EQ(0.3f, channel.GetVolume());
        EXPECT_EQ(1.5f, channel.GetPitch());
        // The source was given 300; the channels receive the clamped value.
        EXPECT_EQ(256, buffer.priority);
        EXPECT_EQ(-0.5f, buffer.pan);
        EXPECT_EQ(2.0f, buffer.minDistance);
        EXPECT_EQ(30.0f, buffer.maxDistance);
        EXPECT_EQ(2.0f, buffer.dopplerLevel);
        EXPECT_EQ(i == 0, buffer.loop) << "only the main channel loops";
        EXPECT_EQ(source->GetDryGroup(), buffer.channelGroup);
        EXPECT_EQ(i != 0, channel.IsOneShot());
        EXPECT_EQ(source, channel.GetOwner());
    }
    EXPECT_EQ(0.5f, channels[1]->GetVolumeScale());
}

// Checks where a source hangs in the group tree. The dry group feeds the wet group, which sits
// under one of four manager groups; with effects bypassed, the dry group goes directly under that
// manager group.
TEST_F(AudioSourceTest, RoutingFollowsTheBypassAndIgnoreVolumeFlags)
{
    Load();
    struct Case
    {
        bool bypassListenerEffects, ignoreVolume;
        const char* target;
    };
    // One row for each combination of the two flags: the first picks NoFX or FX, the second
    // IgnoreVol or UseVol.
    const Case cases[] = {
        {true, true, "NoFX_IgnoreVol"},
        {true, false, "NoFX_UseVol"},
        {false, true, "FX_IgnoreVol"},
        {false, false, "FX_UseVol"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.target);
        AudioSource* source = SceneSource("Speaker", Vector3f(0, 0, 0));
        source->SetBypassListenerEffects(c.bypassListenerEffects);
        source->SetIgnoreListenerVolume(c.ignoreVolume);
        source->CreateFMODGroups();
        ASSERT_NE(nullptr, source->GetDryGroup());
        EXPECT_EQ("ASrcDryGroup", GroupName(source->GetDryGroup()));
        EXPECT_EQ("ASrcWetGroup", GroupName(source->GetWetGroup()));
        EXPECT_EQ(source->GetWetGroup(), Parent(source->GetDryGroup()));
        EXPECT_EQ(c.target, GroupName(Parent(source->GetWetGroup())));

        source->SetBypassEffects(true);
        source->ConfigureFMODGroups();
        EXPECT_EQ(c.target, GroupName(Parent(source->GetDryGroup()))) << "the dry group feeds the target directly";
    }

    // A group already under the right parent is not moved (moving it would put it last among its siblings).
    AudioSource* first = SceneSource("First", Vector3f(0, 0, 0));
    AudioSource* second = SceneSource("Second", Vector3f(0, 0, 0));
    first->CreateFMODGroups();
    second->CreateFMODGroups();
    FMOD::ChannelGroup* target = m_Manager->GetChannelGroup_FX_UseVolume();
    // Reads the target's children in FMOD's order. If the first source's group were taken out and
    // added again, it would change places with the second's, and the comparison would fail.
    auto order = [&]() {
        std::vector<FMOD::ChannelGroup*> groups;
        int count = 0;
        target->getNumGroups(&count);
        for (int i = 0; i < count; ++i)
        {
            FMOD::ChannelGroup* group = nullptr;
            target->getGroup(i, &group);
            groups.push_back(group);
        }
        return groups;
    };
    const std::vector<FMOD::ChannelGroup*> before = order();
    first->ConfigureFMODGroups();
    EXPECT_EQ(before, order());
}

// Walks through refused plays, one-shots, both kinds of Stop, and the start, restart, pause and
// resume of the main channel. Each step starts from the state the one before it left, so the order
// matters.
TEST_F(AudioSourceTest, PlayStopAndOneShots)
{
    Load();
    AudioClip* clip = LoadedClip();
    {
        AudioSource* nothing = SceneSource("Silent Box", Vector3f(0, 0, 0));
        LogRecorder log;
        nothing->Play();
        EXPECT_EQ(1u, CountText(log, "Only custom filters can be played. Please add a custom filter or an audioclip "
                                     "to the audiosource (Silent Box)."));
        EXPECT_FALSE(nothing->GetMainChannel().IsValid());

        // Play and PlayOneShot both log the warning, hence two entries in the same log.
        nothing->SetEnabled(false);
        nothing->Play();
        nothing->PlayOneShot(*clip, 1.0f);
        EXPECT_EQ(2u, CountText(log, "Can not play a disabled audio source"));
    }

    AudioSource* source = SceneSource("Speaker", Vector3f(0, 0, 0));
    source->PlayOneShot(*clip, 1.0f);
    source->PlayOneShot(*clip, 1.0f);
    ASSERT_EQ(2u, source->GetOneShots().size_slow());
    EXPECT_TRUE(source->m_Node.IsInList());
    // The one-shots get their FMOD channels first, so the stops below act on channels that have
    // really started.
    for (const AudioSource::OneShot& oneShot : source->GetOneShots())
        UpdateUntilStarted(oneShot.channel);

    source->Stop(false);
    EXPECT_EQ(2u, source->GetOneShots().size_slow()) << "one-shots keep playing";
    EXPECT_TRUE(source->m_Node.IsInList());

    // Stop(true) ends the one-shots as well, but the source keeps their records until the end
    // reports come in, hence the update before the check.
    source->Stop(true);
    m_Manager->Update();
    EXPECT_TRUE(source->GetOneShots().empty()) << "records leave when the ends are reported";

    // Play starts the main channel; playing again restarts it; a paused channel resumes.
    source->SetAudioClip(clip);
    source->SetStartPositionPCM(100);
    source->Play();
    // A copy of the handle, because the source's own one changes on a restart and the two are
    // compared.
    const SoundChannel first = source->GetMainChannel();
    ASSERT_TRUE(first.IsValid());
    EXPECT_EQ(100u, first->GetParameterBuffer().positionPCM);
    EXPECT_TRUE(source->IsPlaying());
    source->Play();
    EXPECT_NE(first, source->GetMainChannel()) << "restarted on a new channel";
    const SoundChannel second = source->GetMainChannel();
    // The pause decides what the next Play does: a paused channel is resumed, while one that is
    // already playing is replaced by a new channel.
    source->Pause();
    EXPECT_TRUE(second->GetPaused());
    source->Play();
    EXPECT_EQ(second, source->GetMainChannel()) << "resumed, not restarted";
    EXPECT_FALSE(second->GetPaused());

    source->Stop(true);
    EXPECT_FALSE(source->GetMainChannel().IsValid());
    EXPECT_FALSE(source->IsPlaying());
    // With neither a main channel nor one-shots left, the source leaves the list. After
    // Stop(false) it had to stay, as its one-shots were still running.
    EXPECT_FALSE(source->m_Node.IsInList());
    EXPECT_TRUE(m_Manager->GetScheduledSources().empty());
}

TEST_F(AudioSourceTest, ScheduledStartsCountTheListenerPause)
{
    // At 48000 Hz, 960 frames last 20 ms, so the Render(100) below covers 96000 frames, exactly 2
    // seconds. The checks against 2 * rate need both numbers.
    m_Manager->SetDSPBufferSize(960);
    Load();
    AudioClip* clip = LoadedClip();
    const int rate = OutputRate();
    AudioSource* source = SceneSource("Speaker", Vector3f(0, 0, 0));
    source->SetAudioClip(clip);

    // FMOD hands out the 64-bit clock value as two 32-bit halves; this joins them.
    auto startDelay = [&]() {
        unsigned int hi = 0;
        unsigned int lo = 0;
        source->GetMainChannel()->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &hi, &lo);
        return (static_cast<uint64_t>(hi) << 32) | lo;
    };

    // A negative argument is a delay: -0.5 asks for a start half a second ahead, which is 24000
    // samples at 48000 Hz. The start is not scheduled yet when Play returns.
    source->Play(-0.5);
    EXPECT_FALSE(source->HasScheduledStart());
    // Blocks rendered between Play and the update move the clock on, which shows that the delay is
    // counted from the clock at the update and not from the one at Play.
    Render(2);
    // Nothing is rendered between this read and the update, so both work with the same clock
    // value.
    const uint64_t clock = m_Manager->GetRealDSPTime();
    m_Manager->Update();
    EXPECT_TRUE(source->HasScheduledStart());
    EXPECT_EQ(clock + static_cast<uint64_t>(rate / 2), startDelay());

    // A 2-second listener pause before the start moves it 2 s later.
    source->Stop(true);
    source->Play(10.0);
    m_Manager->Update();
    const uint64_t scheduled = startDelay();
    // Marks an end as scheduled without giving it a time. Its delay therefore holds the shift
    // alone after the pause, 96000 samples at 48000 Hz.
    source->SetHasScheduledEnd(true);
    m_Manager->SetListenerPause(true);
    Render(100);
    m_Manager->SetListenerPause(false);
    EXPECT_EQ(scheduled + 2u * rate, startDelay());
    unsigned int hi = 0;
    unsigned int lo = 0;
    source->GetMainChannel()->getDelay(FMOD_DELAYTYPE_DSPCLOCK_END, &hi, &lo);
    EXPECT_EQ(2u * rate, (static_cast<uint64_t>(hi) << 32) | lo) << "a scheduled end moves too";
    source->SetHasScheduledEnd(false);

    // The end report of the main channel unschedules.
    source->Play(-5.0);
    ASSERT_FALSE(m_Manager->GetScheduledSources().empty());
    // The test keeps a handle of its own because the source drops its main channel when the
    // instance is unbound, and the channel still has to be stopped afterwards.
    SoundChannel ended = source->GetMainChannel();
    source->UnbindFromChannelInstance(ended);
    EXPECT_TRUE(m_Manager->GetScheduledSources().empty());
    EXPECT_FALSE(source->HasScheduledStart());
    EXPECT_FALSE(source->GetMainChannel().IsValid());
    // The report was simulated: the channel itself goes with its kit channel.
    ended->SetOwner(nullptr);
    ended->Stop();
}

// Checks the gain and reverb level formulas directly first, then the rolloff callback for FMOD
// channels, which has to cope with channels that do not belong to a source.
TEST_F(AudioSourceTest, RolloffModelsAndReverbLevels)
{
    Load();
    AudioSource* source = NewSource();
    struct Case
    {
        int mode;
        float minDistance, maxDistance, scale, distance, gain;
    };
    // Logarithmic gain is min / (min + scale * (d - min)), held at 1 inside the minimum: with min
    // 1, scale 2 and distance 2 it is 1 / (1 + 2). Linear gain is (max - d) / (max - min), so
    // distance 6 gives (11 - 6) / (11 - 1) = 0.5. Mode 7, which is none of the three, gives 1.
    const Case cases[] = {
        {AudioSource::kRolloffLogarithmic, 1, 500, 1, 2, 0.5f},
        {AudioSource::kRolloffLogarithmic, 1, 500, 1, 0.5f, 1.0f},
        {AudioSource::kRolloffLogarithmic, 1, 500, 2, 2, 1.0f / 3.0f},
        {AudioSource::kRolloffLogarithmic, 0, 500, 1, 0, 0.0f},   // 0 / 0.000001
        {AudioSource::kRolloffLinear, 1, 11, 1, 6, 0.5f},
        {AudioSource::kRolloffLinear, 1, 11, 1, 20, 0.0f},
        {AudioSource::kRolloffLinear, 1, 11, 1, 0, 1.0f},
        {AudioSource::kRolloffLinear, 3, 3, 1, 2, 1.0f},
        {AudioSource::kRolloffCustom, 0, 0, 1, 5, 1.0f},
        {AudioSource::kRolloffCustom, 0, 10, 1, 5, 0.5f},          // the reset curve, 1 down to 0
        {7, 1, 10, 1, 5, 1.0f},
    };
    for (const Case& c : cases)
    {
        source->Reset();
        source->SetRolloffMode(c.mode);
        // The minimum goes in before the maximum because SetMaxDistance raises a smaller value to
        // the current minimum. With the default minimum of 1 still in place, a maximum of 0 would
        // be stored as 1.
        source->SetMinDistance(c.minDistance);
        source->SetMaxDistance(c.maxDistance);
        m_Manager->SetRolloffScale(c.scale);
        EXPECT_NEAR(c.gain, source->CalculateVolumeModifierForDistance(c.distance), 1e-6f)
            << "mode " << c.mode << " at " << c.distance;
    }

    // At 0.5 the level is 2000 * log10(0.5), about -602. Above 1 another scale applies, as the
    // same formula would give 83 for 1.1 and not 1000. A mix of 0 or less ends at the floor of
    // -10000.
    const std::pair<float, int> levels[] = {{1.0f, 0}, {1.1f, 1000}, {0.5f, -602}, {0.0f, -10000}, {-1.0f, -10000}};
    for (const auto& [mix, room] : levels)
        EXPECT_EQ(room, AudioSource::RoomLevelForReverbMix(mix)) << mix;

    // Kit channels that are not a source's answer 1.
    EXPECT_EQ(1.0f, AudioSource::rolloffCallback(nullptr, 100.0f));
    FMOD::Channel* foreign = nullptr;
    audiotest::Tone tone;
    FMOD_DSP_DESCRIPTION description = audiotest::ToneDescription(&tone);
    FMOD::DSP* unit = nullptr;
    ASSERT_EQ(FMOD_OK, m_Manager->GetFMODSystem()->createDSP(&description, &unit));
    // Started paused, because the test calls the callback by hand and needs the channel merely to
    // exist.
    ASSERT_EQ(FMOD_OK, m_Manager->GetFMODSystem()->playDSP(FMOD_CHANNEL_FREE, unit, true, &foreign));
    // User data that belongs to something else: the callback has to recognise that this is no
    // channel instance before it uses it as one.
    int wrongTag[4] = {1, 2, 3, 4};
    foreign->setUserData(wrongTag);
    EXPECT_EQ(1.0f, AudioSource::rolloffCallback(reinterpret_cast<FMOD_CHANNEL*>(foreign), 100.0f));
    // Now the channel has a real instance but no owner. There is no source to ask, so the answer
    // is still 1.
    SoundChannel ownerless = SoundChannel::Create(SoundHandle(), true);
    ASSERT_EQ(FMOD_OK, ownerless->SetFMODChannel(foreign));
    EXPECT_EQ(1.0f, AudioSource::rolloffCallback(reinterpret_cast<FMOD_CHANNEL*>(foreign), 100.0f));
    ownerless->SetOwner(source);
    source->Reset();
    m_Manager->SetRolloffScale(1.0f);
    // With an owner, the source's logarithmic model applies: 1 / (1 + (100 - 1)) = 0.01.
    EXPECT_FLOAT_EQ(0.01f, AudioSource::rolloffCallback(reinterpret_cast<FMOD_CHANNEL*>(foreign), 100.0f));
    // The owner is removed before the stop, so the end of this borrowed channel does not concern a
    // source that never started it.
    ownerless->SetOwner(nullptr);
    foreign->stop();
    // The update lets the stop take effect, after which the instance is gone and the handle
    // invalid. The unit is released last, when no channel plays it any more.
    m_Manager->GetFMODSystem()->update();
    EXPECT_FALSE(ownerless.IsValid());
    unit->release();
}

TEST_F(AudioSourceTest, UpdateSetsCurveValuesAndVelocity)
{
    Load();
    AudioClip* clip = LoadedClip();
    AudioListener* listener = SceneListener(Vector3f(0, 0, 0));
    AudioSource* source = SceneSource("Speaker", Vector3f(3, 0, 0));
    source->SetAudioClip(clip);
    source->Play();
    SoundChannelInstance* channel = source->GetMainChannel().GetInstance();
    ASSERT_NE(nullptr, channel);

    // Single-key curves give their value wherever the listener is; others are read at d / MaxDistance.
    source->GetCustomPanLevelCurve().RemoveKeys(0, source->GetCustomPanLevelCurve().GetKeyCount());
    source->GetCustomPanLevelCurve().AddKey(KeyframeTpl<float>(0.0f, 0.2f));
    source->GetCustomPanLevelCurve().AddKey(KeyframeTpl<float>(1.0f, 0.8f));
    // Changes the key in place, so the spread curve keeps its single key. 0.25 of the full 360
    // degrees is the 90 expected below.
    source->GetCustomSpreadCurve().m_Curve[0].value = 0.25f;
    // The listener is 3 units away, so a maximum of 6 puts the curve position at 3 / 6 = 0.5,
    // midway between the pan levels 0.2 and 0.8.
    source->SetMaxDistance(6.0f);
    // The accessor returns a const handle while UpdateParameters is given a mutable one, hence the
    // cast.
    source->UpdateParameters(const_cast<SoundChannel&>(source->GetMainChannel()));
    // A reference into the channel, so the later checks see the values of the latest update
    // without fetching the buffer again.
    const SoundChannelInstance::ParameterBuffer& buffer = channel->GetParameterBuffer();
    EXPECT_NEAR(0.5f, buffer.panLevel, 1e-5f) << "halfway along the curve";
    EXPECT_EQ(90.0f, buffer.spread);
    EXPECT_EQ(0, buffer.reverbProperties.Room);
    EXPECT_EQ(3.0f, buffer.position.x);
    EXPECT_EQ(Vector3f(3, 0, 0), source->GetLastPosition());

    source->SetBypassReverbZones(true);
    source->UpdateParameters(const_cast<SoundChannel&>(source->GetMainChannel()));
    // Bypassing the zones gives the floor level in place of the 0 that the full mix gave above.
    EXPECT_EQ(-10000, buffer.reverbProperties.Room);

    // MaxDistance 0 with the listener at the source reads the curves at their start, never at NaN.
    source->SetMinDistance(0.0f);
    source->SetMaxDistance(0.0f);
    listener->GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(3, 0, 0));
    // The listener takes over its transform's position in DoUpdate, so each move needs this call
    // before the source is updated.
    listener->DoUpdate();
    source->UpdateParameters(const_cast<SoundChannel&>(source->GetMainChannel()));
    EXPECT_FLOAT_EQ(0.2f, buffer.panLevel);
    // A listener elsewhere clamps to the curve's end.
    listener->GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(0, 0, 0));
    listener->DoUpdate();
    source->UpdateParameters(const_cast<SoundChannel&>(source->GetMainChannel()));
    EXPECT_FLOAT_EQ(0.8f, buffer.panLevel);
}

TEST_F(AudioSourceTest, VelocityComesFromTheBodyOnTheObjectThroughPhysics)
{
    Load();
    AudioClip* clip = LoadedClip();
    AudioSource* source = SceneSource("Speaker", Vector3f(0, 0, 0));
    source->SetAudioClip(clip);
    source->Play();
    const SoundChannelInstance::ParameterBuffer& buffer = source->GetMainChannel()->GetParameterBuffer();
    // Installed before there is a body, so the first check shows that the velocity depends on a
    // body on the object and not merely on the physics module.
    MovingPhysics physics;
    SetIPhysics(&physics);
    source->UpdateParameters(const_cast<SoundChannel&>(source->GetMainChannel()));
    EXPECT_EQ(0.0f, buffer.velocity.y) << "no body on the object";

    // The component is made by hand, so the test itself gives it a cached class ID and an instance
    // ID before adding it to the object.
    FakeRigidbody* body = KORVA_NEW(FakeRigidbody, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::CalculateCachedClassID(body);
    Object::AllocateAndAssignInstanceID(body);
    source->GetGameObject().AddComponentInternal(body);
    source->UpdateParameters(const_cast<SoundChannel&>(source->GetMainChannel()));
    EXPECT_EQ(7.0f, buffer.velocity.y);
    // The physics object is a local of this test, so the global pointer has to be cleared before
    // it goes out of scope.
    SetIPhysics(nullptr);
}

TEST_F(AudioSourceTest, ListenerSendsNormalisedOrZeroDirections)
{
    Load();
    AudioListener* listener = SceneListener(Vector3f(1, 2, 3));
    EXPECT_EQ(listener, m_Manager->GetAudioListener());
    Transform* transform = listener->GetGameObject().QueryComponentTransform();
    // A scale of 5 would stretch the directions if they were not normalised, and a scale of 0
    // leaves nothing to normalise. A length of 0 is accepted for that reason, while NaN fails both
    // halves of the checks below.
    const Vector3f scales[] = {Vector3f(1, 1, 1), Vector3f(5, 5, 5), Vector3f(0, 0, 0)};
    for (const Vector3f& scale : scales)
    {
        transform->SetLocalScale(scale);
        listener->DoUpdate();
        FMOD_VECTOR position, velocity, forward, up;
        ASSERT_EQ(FMOD_OK, m_Manager->GetFMODSystem()->get3DListenerAttributes(0, &position, &velocity, &forward, &up));
        const float forwardLength = std::sqrt(forward.x * forward.x + forward.y * forward.y + forward.z * forward.z);
        const float upLength = std::sqrt(up.x * up.x + up.y * up.y + up.z * up.z);
        EXPECT_TRUE(std::fabs(forwardLength - 1.0f) < 1e-5f || forwardLength == 0.0f) << scale.x;
        EXPECT_TRUE(std::fabs(upLength - 1.0f) < 1e-5f || upLength == 0.0f) << scale.x;
        // The scale of the object must not change where the listener is.
        EXPECT_EQ(3.0f, position.z);
    }
    EXPECT_EQ(Vector3f(1, 2, 3), listener->GetLastPosition());
    listener->Update();
    EXPECT_EQ(2, listener->GetVelocityUpdateMode()) << "no body: per frame";

    // Disabling the listener withdraws it from the manager, which had it as the current listener
    // at the start of the test.
    listener->SetEnabled(false);
    EXPECT_EQ(nullptr, m_Manager->GetAudioListener());
}

// A listener at the origin, a source 3 units to its right: a one-shot is silent before the frame that plays it,
// then heard louder on the right at the logarithmic rolloff gain. Listener volume 0 silences it; a source that
// ignores the listener volume stays audible.
TEST_F(AudioSourceTest, HeadlessSceneHearsASourceOnTheRight)
{
    Load();
    AudioClip* clip = LoadedClip();
    SceneListener(Vector3f(0, 0, 0));
    AudioSource* right = SceneSource("Right", Vector3f(3, 0, 0));
    // A new component is reset to 2D: make it fully 3D.
    right->GetCustomPanLevelCurve().m_Curve[0].value = 1.0f;
    const int channels = 2;
    std::vector<float> recording;
    // One frame is a manager update followed by two rendered blocks, in that order, so that
    // changes made by the test reach the blocks that follow. The samples are also added to the
    // recording written at the end.
    auto frame = [&]() {
        m_Manager->Update();
        std::vector<float> block = Render(2);
        recording.insert(recording.end(), block.begin(), block.end());
        return block;
    };
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(0.0f, audiotest::Peak(frame(), channels, 0)) << "silent before the one-shot";
    right->PlayOneShot(*clip, 0.5f);
    // Waits for the FMOD channel, because a frame rendered before it exists would still be silent.
    UpdateUntilStarted(right->GetOneShots().front().channel);
    const std::vector<float> heard = frame();
    const float left = audiotest::Peak(heard, channels, 0);
    const float rightPeak = audiotest::Peak(heard, channels, 1);
    EXPECT_GT(rightPeak, 0.0f) << "heard from the first block after the update";
    EXPECT_GT(rightPeak, left) << "louder on the right";
    // Tone level 0.5, volume scale 0.5, log rolloff 1/3 at distance 3.
    EXPECT_LE(rightPeak, 0.5f * 0.5f / 3.0f * 1.05f);
    // The peak should lie near 0.083, between bounds of about 0.042 and 0.0875. Leaving out the
    // volume scale would give 0.167 and leaving out the rolloff 0.25, and both would fail.
    EXPECT_GE(rightPeak, 0.5f * 0.5f / 3.0f * 0.5f);

    // Same position and same looped clip as the other source, so the two differ in how they treat
    // the listener volume.
    AudioSource* ignoring = SceneSource("Ignoring", Vector3f(3, 0, 0));
    ignoring->SetIgnoreListenerVolume(true);
    ignoring->SetAudioClip(clip);
    ignoring->SetLoop(true);
    ignoring->Play();
    UpdateUntilStarted(ignoring->GetMainChannel());
    // The first source now loops too, so the silence checked at the end comes from the listener
    // volume and not from a clip that has run out.
    right->SetAudioClip(clip);
    right->SetLoop(true);
    right->Play();
    UpdateUntilStarted(right->GetMainChannel());
    m_Manager->SetVolume(0.0f);
    // The result of the first frame after the volume change is dropped, and the one after it is
    // measured, when the change has had a full frame to take effect.
    frame();
    const std::vector<float> muted = frame();
    EXPECT_GT(audiotest::Peak(muted, channels, 1), 0.0f) << "the source that ignores the listener volume";
    // With the unaffected source stopped, what remains is the looping source under listener volume
    // 0, which must render exact zeros.
    ignoring->Stop(true);
    frame();
    const std::vector<float> silent = frame();
    EXPECT_EQ(0.0f, audiotest::Peak(silent, channels, 1)) << "listener volume 0 silences the other";
    audiotest::WriteWav(AUDIO_SOURCE_OUTPUT, "headless_scene.wav", recording, channels, OutputRate());
}
