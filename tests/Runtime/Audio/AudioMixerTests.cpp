/*
 * Builds small mixers from plans in memory and checks them from gain arithmetic up to rendered
 * sound. In the fixture tests a plan goes through MakeMixer into a mixer, its groups and its
 * snapshots, which share one constant. The runtime with the FMOD channel groups is made from that
 * constant on first use, so a mixer without a constant can only log errors. Stored bytes are
 * written, altered and read back to see which constants survive. Each fixture test calls Load
 * before it makes an object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AudioManagerTestSupport.h"
#include "AudioSceneFixture.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioMixer.h"
#include "Runtime/Audio/mixer/audiomixerruntime.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/talvine/crc32.h"
#include "Tools/DataBuilder/BuiltDataTestSupport.h"
#include "Tools/DataBuilder/ClipWriter.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/MixerWriter.h"

namespace
{
// Used both as an input to the gain functions and as a bad stored value. Ordered comparisons with
// NaN are false, so a plain range test can let it through.
const float kMixerTestNaN = std::numeric_limits<float>::quiet_NaN();

// Main: Master, Music and SFX under it; snapshots "Normal" and "Quiet"; "MusicVol" exposes Music's volume.
MixerDescription MixerTestMain()
{
    MixerDescription plan;
    plan.name = "Main";
    // The number is the parent's index in this list, -1 for the master, which has none. Tests
    // index built.groups in the same order: 0 Master, 1 Music, 2 SFX.
    plan.groups = {{"Master", -1}, {"Music", 0}, {"SFX", 0}};
    // One volume in decibels per group, in group order, so "Quiet" differs from "Normal" only in
    // Music at -20 dB.
    plan.snapshots = {{"Normal", {0.0f, 0.0f, 0.0f}}, {"Quiet", {0.0f, -20.0f, 0.0f}}};
    plan.exposed = {{"MusicVol", MixerVolumeParameter(1)}};
    return plan;
}

// A mixer of one group, so groups[0] is at once the group a source plays into and the master that
// hangs under another mixer's group.
MixerDescription MixerTestSub()
{
    MixerDescription plan;
    plan.name = "Sub";
    plan.groups = {{"Master", -1}};
    plan.snapshots = {{"Snapshot", {0.0f}}};
    return plan;
}

// Supplies mixers that behave as if loaded, and sources that play into them. Objects made by
// Produce are recorded in m_Mixers or m_Objects, so a test that destroys one itself has to take it
// out of its list.
class AudioMixerTest : public AudioSceneFixture
{
protected:
    static void SetUpTestSuite() { SetUpTestSuiteWithMessages(); }

    void SetUp() override { SetUpFolders("korva_mixers", AUDIO_MIXER_OUTPUT); }

    // Makes one object in its reset state and records it, mixers apart from the rest. A null
    // result is returned unrecorded. Make hands this to MakeMixer as its factory.
    Object* Produce(int classID)
    {
        Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
        if (object != nullptr)
        {
            object->Reset();
            if (classID == ClassID(AudioMixer))
                m_Mixers.push_back(object);
            else
                m_Objects.push_back(object);
        }
        return object;
    }

    // The mixer and its objects, awoken as if loaded.
    BuiltMixer Make(const MixerDescription& plan)
    {
        BuiltMixer built;
        // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
        // returns void.
        EXPECT_TRUE(MakeMixer(plan, [this](int classID) { return Produce(classID); }, built));
        // Groups and snapshots awake before the mixer that refers to them. Awaking as loaded from
        // disk keeps their GUIDs; awaking as created from code would give new ones, and the GUIDs
        // in the constant would no longer match.
        for (AudioMixerGroup* group : built.groups)
            group->AwakeFromLoad(kDidLoadFromDisk);
        for (AudioMixerSnapshot* snapshot : built.snapshots)
            snapshot->AwakeFromLoad(kDidLoadFromDisk);
        built.mixer->CheckConsistency();
        built.mixer->AwakeFromLoad(kDidLoadFromDisk);
        return built;
    }

    // A mixer with no constant yet: either the target of a read or the "bare" mixer that cannot
    // run.
    AudioMixer* NewMixer()
    {
        return static_cast<AudioMixer*>(Produce(ClassID(AudioMixer)));
    }

    // Null for a null group, so the result of MasterOf can be passed straight in even when the
    // mixer has no runtime.
    static FMOD::ChannelGroup* ParentOf(FMOD::ChannelGroup* group)
    {
        FMOD::ChannelGroup* parent = nullptr;
        if (group != nullptr)
            group->getParentGroup(&parent);
        return parent;
    }

    // Reads the suspend state from the kit itself: SetSuspended switches off the head DSP of the
    // master's channel group. A mixer without a runtime also counts as inactive.
    static bool HeadActive(AudioMixer& mixer)
    {
        FMOD::DSP* head = nullptr;
        bool active = false;
        if (mixer.GetRuntime() != nullptr && mixer.GetRuntime()->channelGroups[0]->getDSPHead(&head) == FMOD_OK)
            head->getActive(&active);
        return active;
    }

    // Group 0 is the master in these plans, so its channel group is the one that gets attached to
    // the mixer's output.
    static FMOD::ChannelGroup* MasterOf(AudioMixer& mixer)
    {
        return mixer.GetRuntime() != nullptr ? mixer.GetRuntime()->channelGroups[0] : nullptr;
    }

    // Counts log entries, not occurrences: an entry holding the text twice adds one.
    static int Count(const LogRecorder& log, const std::string& text)
    {
        int n = 0;
        for (const LogRecorder::Entry& entry : log.Entries())
            if (entry.text.find(text) != std::string::npos)
                ++n;
        return n;
    }

    // A source on an object of its own playing one second of a tone into the group.
    AudioSource* TonePlaying(const char* name, float hz, AudioMixerGroup* group)
    {
        AudioClip* clip = WriteClip(static_cast<AudioClip*>(Produce(ClassID(AudioClip))), name, SineSamples(hz, 48000));

        Korva::GameObject& object = CreateGameObject(name, "Transform", nullptr);
        m_GameObjects.push_back(&object);
        KorvaStr error;
        AudioSource* source = static_cast<AudioSource*>(AddComponent(object, "AudioSource", &error));
        EXPECT_NE(nullptr, source) << error.c_str();
        // Starting is left to StartAndWait, once the clip and the output group are both set.
        source->SetPlayOnAwake(false);
        source->SetAudioClip(clip);
        source->SetOutputAudioMixerGroup(group);
        StartAndWait(*source);
        return source;
    }
};
}

// Pins the fast approximations themselves, not exact mathematics, so replacing them with the
// standard functions would fail here.
TEST(AudioMixerMath, FastExponentialAndDecibels)
{
    // A power ratio: -80 * 0.1 is -8, and 2 to the power of -8 * log2(10) is 10 to the power of
    // -8.
    EXPECT_NEAR(1e-8, audio::mixer::FastExp2(-80.0f * 0.1f * audio::mixer::MixerLog2Of10()), 1e-9);
    // Amplitude gains, nominally 10^(dB/20). The exact gain at 6 dB is 1.99526, which is outside
    // the 5e-5 tolerance around 1.9959. At -80 dB the exact gain is 0.0001, also outside the
    // tolerance around 0, so -80 dB has to be cut to silence.
    const std::pair<float, float> gains[] = {{-80.0f, 0.0f}, {-200.0f, 0.0f}, {-6.0f, 0.50106f}, {0.0f, 1.0f},
                                             {6.0f, 1.9959f}};
    for (const auto& [decibels, gain] : gains)
        EXPECT_NEAR(gain, audio::mixer::DecibelToGain(decibels), 5e-5) << decibels;
    // Out of range and NaN stay finite and positive.
    const float huge = audio::mixer::DecibelToGain(1000.0f);
    // 1000 dB would be a gain of 10^50, far above the largest float of about 3.4e38, so the result
    // has to be held near the top of the range instead of becoming infinite.
    EXPECT_TRUE(std::isfinite(huge));
    EXPECT_GT(huge, 1e38f);
    EXPECT_TRUE(std::isfinite(audio::mixer::FastExp2(1e9f)));
    // A NaN result would fail this comparison, so together with the next line it requires NaN to
    // land at the tiny end of the range.
    EXPECT_GE(audio::mixer::FastExp2(kMixerTestNaN), 0.0f);
    EXPECT_LT(audio::mixer::FastExp2(kMixerTestNaN), 1e-37f);
    // NaN times zero minus 100 is still NaN, so this asks for exact silence from a NaN level.
    EXPECT_EQ(0.0f, audio::mixer::DecibelToGain(kMixerTestNaN * 0.0f - 100.0f));
    // Compared by bits, so no rounding difference passes. The pattern is about 3.3230, while
    // log2(10) is about 3.3219.
    EXPECT_EQ(0x4054ABF7u, [] {
        const float value = audio::mixer::MixerLog2Of10();
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        return bits;
    }());
}

// Writes, reads into a fresh mixer and writes again. Equal bytes also cover stored fields that
// have no accessor to compare.
TEST_F(AudioMixerTest, StoredFormRoundTripsAndWritesWithoutAConstantAnEmptyOne)
{
    Load();
    BuiltMixer main = Make(MixerTestMain());
    const std::vector<uint8_t> bytes = WriteObjectBytes(*main.mixer);

    AudioMixer* copy = NewMixer();
    ASSERT_TRUE(ReadObjectBytes(*copy, bytes));
    ASSERT_NE(nullptr, copy->GetMixerConstant());
    EXPECT_EQ(3u, copy->GetMixerConstant()->groupCount);
    EXPECT_EQ(bytes, WriteObjectBytes(*copy)) << "byte for byte";
    EXPECT_EQ(std::string("Main"), copy->GetName());
    // The constant holds the group GUIDs in group order, and GetFMODChannelGroup is asked by GUID,
    // so the two must agree after loading.
    EXPECT_EQ(main.groups[1]->GetGroupID(), copy->GetMixerConstant()->groupGUIDs[1]);

    // Sub, routed into Main's SFX: the output reference round-trips with it.
    BuiltMixer sub = Make(MixerTestSub());
    sub.mixer->SetOutputGroup(main.groups[2]);
    const std::vector<uint8_t> subBytes = WriteObjectBytes(*sub.mixer);
    AudioMixer* subCopy = NewMixer();
    ASSERT_TRUE(ReadObjectBytes(*subCopy, subBytes));
    ASSERT_NE(nullptr, subCopy->GetMixerConstant());
    EXPECT_EQ(1u, subCopy->GetMixerConstant()->groupCount);
    EXPECT_EQ(subBytes, WriteObjectBytes(*subCopy)) << "byte for byte";
    // Main's SFX group is still in memory, so the stored reference resolves to the very same
    // object.
    EXPECT_EQ(main.groups[2], subCopy->GetOutputGroup());

    AudioMixer* bare = NewMixer();
    bare->SetName("Bare");
    std::vector<uint8_t> empty;
    {
        LogRecorder log;
        // The write reports the absent constant but still produces a complete stream, which the
        // read below accepts.
        empty = WriteObjectBytes(*bare);
        EXPECT_TRUE(log.Contains("Unable to generate valid runtime data for serialization of AudioMixer: Bare.", kError));
    }
    AudioMixer* fromEmpty = NewMixer();
    {
        LogRecorder log;
        ASSERT_TRUE(ReadObjectBytes(*fromEmpty, empty));
        EXPECT_EQ(nullptr, fromEmpty->GetMixerConstant()) << "an empty constant cannot run";
    }

    // Groups and snapshots keep a loaded GUID and get a new one when made.
    AudioMixerGroup* group = main.groups[2];
    const KorvaGUID stored = group->GetGroupID();
    group->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(stored, group->GetGroupID());
    // An object made from code must not share the GUID of the one it was copied from, since groups
    // are looked up by GUID.
    group->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    EXPECT_NE(stored, group->GetGroupID());
    const KorvaGUID snapshotID = main.snapshots[0]->GetSnapshotID();
    main.snapshots[0]->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    EXPECT_NE(snapshotID, main.snapshots[0]->GetSnapshotID());
}

// Each case starts from the Main plan, spoils one thing, writes the mixer and reads it into a new
// one. The reader has to drop the whole constant and log why, and the mixer must then behave as
// uninitialized.
TEST_F(AudioMixerTest, StoredConstantsTheRuntimeCannotUseAreDropped)
{
    Load();
    struct Case
    {
        const char* name;
        // Changes the description before the mixer is built; empty when the plain Main plan will
        // do.
        std::function<void(MixerDescription&)> plan;
        // Changes the finished constant just before it is written, for values set directly in the
        // stored form; empty when the plan alone makes the case.
        std::function<void(audio::mixer::AudioMixerConstant&)> corrupt;
    };
    // With three groups the valid group indices are 0 to 2, so parent 7 and effect group 3 fall
    // outside. Cases about effects add one effect first, because Main has none, and its only valid
    // index is then 0.
    const Case cases[] = {
        {"parent out of range", nullptr, [](auto& c) { c.groups[1].parentConstantIndex = 7; }},
        {"parent cycle", nullptr,
         [](auto& c) {
             // Groups 1 and 2 name each other, so a walk towards the master would never end: 1, 2,
             // 1, 2.
             c.groups[1].parentConstantIndex = 2;
             c.groups[2].parentConstantIndex = 1;
         }},
        {"master under itself", nullptr, [](auto& c) { c.groups[0].parentConstantIndex = 0; }},
        {"a parent's parent out of range", nullptr,
         [](auto& c) {
             // Group 1's own parent is in range; the bad index appears one step further up, 1 to 2
             // to 0x2000000. Each index has to be checked before it is followed.
             c.groups[1].parentConstantIndex = 2;
             c.groups[2].parentConstantIndex = 0x2000000;
         }},
        {"no snapshot", [](MixerDescription& s) { s.snapshots.clear(); }, nullptr},
        {"snapshot value counts", nullptr, [](auto& c) { c.snapshots[1].valueCount = 2; }},
        {"volume index", nullptr, [](auto& c) { c.groups[2].volumeIndex = 99; }},
        {"pitch index", nullptr, [](auto& c) { c.groups[2].pitchIndex = 6; }},
        {"exposed index", nullptr, [](auto& c) { c.exposedParameterIndices[0] = 6; }},
        {"not finite value", nullptr, [](auto& c) { c.snapshots[0].values[1] = kMixerTestNaN; }},
        {"effect group", [](MixerDescription& s) { s.effects.push_back(MixerEffectDescription()); },
         [](auto& c) { c.effects[0].groupConstantIndex = 3; }},
        {"send target", [](MixerDescription& s) { s.effects.push_back(MixerEffectDescription()); },
         [](auto& c) { c.effects[0].sendTargetEffectIndex = 1; }},
        {"previous effect", [](MixerDescription& s) { s.effects.push_back(MixerEffectDescription()); },
         [](auto& c) { c.effects[0].prevEffectIndex = 4; }},
        {"wet level index", [](MixerDescription& s) { s.effects.push_back(MixerEffectDescription()); },
         [](auto& c) { c.effects[0].wetMixLevelIndex = 50; }},
        {"effect parameter index",
         [](MixerDescription& s) {
             // The effect needs one parameter so that parameterIndices[0] exists to be
             // overwritten.
             MixerEffectDescription effect;
             effect.parameters = {1.0f};
             s.effects.push_back(effect);
         },
         [](auto& c) { c.effects[0].parameterIndices[0] = 50; }},
        {"ducks beyond side-chain buffers",
         [](MixerDescription& s) {
             // One effect of type -5 with no side-chain buffer in the plan, so the number of ducks
             // exceeds the buffers.
             MixerEffectDescription duck;
             duck.type = -5;
             s.effects.push_back(duck);
             s.sideChainBuffers = 0;
         },
         nullptr},
        {"side-chain buffers beyond effects", [](MixerDescription& s) { s.sideChainBuffers = 2; }, nullptr},
        {"group names short", nullptr, [](auto& c) { c.groupNameBufferSize = 7; }},
        {"snapshot names short", nullptr, [](auto& c) { c.snapshotNameBufferSize = 3; }},
        {"transition index", nullptr,
         [](auto& c) {
             // Leaves the first snapshot without transitions and gives the second exactly one. It
             // relies on the arrays the loop below allocates for this case by its name.
             c.snapshots[0].transitionCount = 0;
             c.snapshots[0].storedTransitionIndexCount = 0;
             c.snapshots[1].transitionCount = 1;
             c.snapshots[1].storedTransitionIndexCount = 1;
         }},
    };
    for (const Case& c : cases)
    {
        MixerDescription plan = MixerTestMain();
        if (c.plan)
            c.plan(plan);
        BuiltMixer built = Make(plan);
        // Building accepts even the spoiled plans; the refusal under test belongs to reading.
        ASSERT_NE(nullptr, built.mixer->GetMixerConstant()) << c.name;
        std::vector<uint8_t> bytes;
        if (c.corrupt)
        {
            // Written through a constant the test may change: the mixer's own.
            auto* constant = const_cast<audio::mixer::AudioMixerConstant*>(built.mixer->GetMixerConstant());
            // Must run before corrupt raises the counts to 1, because the write then takes one
            // element from each array. Renaming the case in the table would skip this step.
            if (std::string(c.name) == "transition index")
            {
                // A transition naming a parameter beyond the snapshot's values.
                auto& snapshot = constant->snapshots[1];
                // The arrays come from the mixer's own allocator, like the rest of the constant it
                // holds.
                auto& allocator = built.mixer->GetAllocator();
                snapshot.transitionTypes = allocator.ConstructArray<uint32_t>(1);
                snapshot.transitionIndices = allocator.ConstructArray<uint32_t>(1);
                snapshot.transitionIndices[0] = 40;
            }
            c.corrupt(*constant);
            bytes = WriteObjectBytes(*built.mixer);
        }
        else
            bytes = WriteObjectBytes(*built.mixer);
        AudioMixer* read = NewMixer();
        LogRecorder log;
        // The return value is left alone: a case passes by the dropped constant and the logged
        // errors.
        ReadObjectBytes(*read, bytes);
        EXPECT_EQ(nullptr, read->GetMixerConstant()) << c.name;
        EXPECT_TRUE(log.Contains("The stored data of AudioMixer Main cannot be used", kError)) << c.name;
        // Asking for a channel group normally creates the runtime on demand. Without a constant it
        // can only return null and log the second error.
        EXPECT_EQ(nullptr, read->GetFMODChannelGroup(built.groups[0]->GetGroupID())) << c.name;
        EXPECT_TRUE(log.Contains("Mixer is not initialized", kError)) << c.name;
    }
}

// The constant keeps a CRC-32 of each snapshot name, so a lookup depends on the object's current
// name, not on its identity or position.
TEST_F(AudioMixerTest, SnapshotsAreFoundByTheHashOfTheirName)
{
    Load();
    BuiltMixer main = Make(MixerTestMain());
    EXPECT_EQ(talvine::crc32::calculate("Quiet"), main.mixer->GetMixerConstant()->snapshots[1].nameHash);
    EXPECT_EQ(0, main.mixer->GetSnapshotIndex(*main.snapshots[0]));
    EXPECT_EQ(1, main.mixer->GetSnapshotIndex(*main.snapshots[1]));
    main.snapshots[1]->SetName("Renamed");
    {
        LogRecorder log;
        // The hash of "Renamed" is not in the constant, so the lookup falls back to index 0. That
        // is also the index of "Normal", so only the log tells a miss from a hit.
        EXPECT_EQ(0, main.mixer->GetSnapshotIndex(*main.snapshots[1]));
        EXPECT_TRUE(log.Contains("Snapshot name does not exist: Renamed", kError));
    }
    main.snapshots[1]->SetName("Quiet");

    main.mixer->SetCurrentSnapshot(main.snapshots[1]);
    ASSERT_NE(nullptr, main.mixer->GetRuntime());
    EXPECT_EQ(1, main.mixer->GetRuntime()->currentSnapshot);
    // Zero transition time means the switch is immediate, with no blend from the earlier snapshot.
    EXPECT_EQ(0.0f, main.mixer->GetRuntime()->transitionTime);

    // The start snapshot: the first entry when it does not resolve, null without entries.
    main.mixer->SetStartSnapshot(nullptr);
    main.mixer->CheckConsistency();
    EXPECT_EQ(main.snapshots[0], main.mixer->GetStartSnapshot());
    AudioMixer* bare = NewMixer();
    bare->CheckConsistency();
    EXPECT_EQ(nullptr, bare->GetStartSnapshot());
}

// An exposed value set from code is held in the runtime's exposedValues, where negative infinity
// marks a parameter that is not overridden. Finite values, 0 dB included, therefore stay usable as
// overrides.
TEST_F(AudioMixerTest, ExposedValuesHoldUntilCleared)
{
    Load();
    BuiltMixer main = Make(MixerTestMain());
    {
        LogRecorder log;
        EXPECT_FALSE(main.mixer->SetFloat("Nothing", 1.0f));
        ASSERT_EQ(1, Count(log, "Exposed name does not exist: Nothing"));
        // The message carries the mixer's instance ID, which ties it to the mixer that was asked.
        EXPECT_EQ(main.mixer->GetInstanceID(), log.Entries().back().instanceID);
    }
    EXPECT_TRUE(main.mixer->SetFloat("MusicVol", -6.0f));
    audio::mixer::AudioMixerMemory* runtime = main.mixer->GetRuntime();
    ASSERT_NE(nullptr, runtime);
    EXPECT_EQ(-6.0f, runtime->exposedValues[0]);
    main.mixer->SetCurrentSnapshot(main.snapshots[1]);
    EXPECT_EQ(-6.0f, runtime->exposedValues[0]) << "whatever snapshot is active";
    EXPECT_TRUE(main.mixer->ClearFloat("MusicVol"));
    EXPECT_EQ(-std::numeric_limits<float>::infinity(), runtime->exposedValues[0]);

    EXPECT_TRUE(main.mixer->SetFloat("MusicVol", 2.0f));
    // The mixer is on "Quiet" with an override set, so this shows both being undone: the override
    // is cleared and snapshot 0 is active again.
    main.mixer->OnEnterPlayModePreStart();
    EXPECT_EQ(-std::numeric_limits<float>::infinity(), runtime->exposedValues[0]);
    EXPECT_EQ(0, runtime->currentSnapshot) << "the start snapshot";
    EXPECT_TRUE(main.mixer->SetFloat("MusicVol", 2.0f));
    main.mixer->OnExitPlayMode();
    EXPECT_EQ(-std::numeric_limits<float>::infinity(), runtime->exposedValues[0]);

    // The name exists, so the refusals come from the audio being disabled alone.
    m_Manager->SetDisableAudio(true);
    EXPECT_FALSE(main.mixer->SetFloat("MusicVol", 1.0f));
    EXPECT_FALSE(main.mixer->ClearFloat("MusicVol"));
    m_Manager->SetDisableAudio(false);
}

// Compares the computed mute flags and the channel group handed out for each group, since a muted
// group gives its sources the shared muteGroup instead of its own.
TEST_F(AudioMixerTest, MuteAndSoloFollowTheGroupTree)
{
    Load();
    struct Case
    {
        const char* name;
        std::vector<MixerGroupDescription> groups;
        // Expected flag per group, in group order. It decides where a source entering that group
        // directly is sent.
        std::vector<bool> muted;
    };
    // After the name and parent come mute and solo. Under "solo" the master G0 is flagged although
    // G2 runs through it. Under "mute" G3 inherits from its parent G1. Under "solo under mute"
    // G2's solo wins over G1's mute.
    const Case cases[] = {
        {"solo", {{"G0", -1}, {"G1", 0}, {"G2", 0, false, true}}, {true, true, false}},
        {"mute", {{"G0", -1}, {"G1", 0, true}, {"G2", 0}, {"G3", 1}}, {false, true, false, true}},
        {"solo under mute", {{"G0", -1}, {"G1", 0, true}, {"G2", 1, false, true}}, {true, true, false}},
        {"none", {{"G0", -1}, {"G1", 0}}, {false, false}},
    };
    for (const Case& c : cases)
    {
        MixerDescription plan;
        plan.name = c.name;
        plan.groups = c.groups;
        plan.snapshots = {{"S", {}}};
        BuiltMixer built = Make(plan);
        ASSERT_TRUE(built.mixer->EnsureValidRuntime()) << c.name;
        audio::mixer::AudioMixerMemory* runtime = built.mixer->GetRuntime();
        for (size_t g = 0; g < c.muted.size(); ++g)
        {
            EXPECT_EQ(c.muted[g], runtime->resultingMute[g] != 0) << c.name << " group " << g;
            FMOD::ChannelGroup* group = built.mixer->GetFMODChannelGroup(built.groups[g]->GetGroupID());
            EXPECT_EQ(c.muted[g] ? runtime->muteGroup : runtime->channelGroups[g], group) << c.name << " group " << g;
        }
        EXPECT_EQ(nullptr, built.mixer->GetFMODChannelGroup(KorvaGUID(1, 2, 3, 4))) << "unknown GUID";
    }
}

// Follows the output of one mixer into a group of another, then tries outputs that cannot work,
// where the master has to end up under the manager's group.
TEST_F(AudioMixerTest, MastersAreRoutedIntoTheirOutputs)
{
    Load();
    BuiltMixer main = Make(MixerTestMain());
    BuiltMixer sub = Make(MixerTestSub());
    sub.mixer->SetOutputGroup(main.groups[2]);

    // Routing Sub makes Main's runtime and hangs Sub's master under Main's SFX; Main plays into "FX_UseVol".
    sub.mixer->SetupGroups();
    ASSERT_NE(nullptr, main.mixer->GetRuntime());
    EXPECT_EQ(main.mixer->GetRuntime()->channelGroups[2], ParentOf(MasterOf(*sub.mixer)));
    main.mixer->SetupGroups();
    EXPECT_EQ(m_Manager->GetChannelGroup_FX_UseVolume(), ParentOf(MasterOf(*main.mixer)));

    // Resuming reaches every mixer downstream.
    audio::mixer::SetSuspended(*main.mixer->GetRuntime(), true);
    audio::mixer::SetSuspended(*sub.mixer->GetRuntime(), true);
    EXPECT_FALSE(HeadActive(*main.mixer));
    sub.mixer->ResumeProcessing();
    EXPECT_TRUE(HeadActive(*sub.mixer));
    EXPECT_TRUE(HeadActive(*main.mixer));

    // An output whose mixer gives no channel group, and output cycles, route into "FX_UseVol" with the error.
    AudioMixer* bare = NewMixer();
    bare->SetName("Bare");
    AudioMixerGroup* bareGroup = static_cast<AudioMixerGroup*>(Produce(ClassID(AudioMixerGroup)));
    // The group belongs to a mixer without a constant, so asking it for a channel group yields
    // nothing.
    bareGroup->SetAudioMixer(bare);
    // The cases run in this order on the same mixers, each replacing Sub's output. The last also
    // routes Main into Sub and leaves that loop in place for the cleanup check.
    const std::vector<std::pair<const char*, std::function<void()>>> outputs = {
        {"no channel group", [&] { sub.mixer->SetOutputGroup(bareGroup); }},
        {"own group", [&] { sub.mixer->SetOutputGroup(sub.groups[0]); }},
        {"two into each other",
         [&] {
             sub.mixer->SetOutputGroup(main.groups[2]);
             main.mixer->SetOutputGroup(sub.groups[0]);
         }},
    };
    for (const auto& [name, arrange] : outputs)
    {
        arrange();
        LogRecorder log;
        sub.mixer->SetupGroups();
        EXPECT_TRUE(log.Contains("Invalid AudioMixerGroup output for mixer: Sub, routing directly to device output.",
                                 kError))
            << name;
        EXPECT_EQ(m_Manager->GetChannelGroup_FX_UseVolume(), ParentOf(MasterOf(*sub.mixer))) << name;
        // Resuming walks along the outputs, so it has to come to an end when they lead back to
        // Sub.
        sub.mixer->ResumeProcessing();
    }
    // Cleaning up a mixer in a cycle ends.
    main.mixer->Cleanup();
    EXPECT_EQ(nullptr, main.mixer->GetMixerConstant());
    // Only Main was cleaned up. Sub outputs into Main, so it loses its constant along with it.
    EXPECT_EQ(nullptr, sub.mixer->GetMixerConstant());
}

// The constant outlives the runtime: CleanupMemory and a kit shutdown take away only the runtime,
// and the next use builds it again.
TEST_F(AudioMixerTest, RuntimeLivesUntilTheKitStopsAndComesBackOnUse)
{
    Load();
    MixerDescription plan = MixerTestMain();
    plan.suspendThreshold = -80.0f;
    BuiltMixer main = Make(plan);
    EXPECT_EQ(nullptr, main.mixer->GetRuntime());
    // Each entry has to create the runtime by itself, so the loop drops it before each one;
    // otherwise the first use would hide the others.
    const std::vector<std::pair<const char*, std::function<void()>>> uses = {
        {"Update", [&] { main.mixer->Update(0.02f); }},
        {"GetFMODChannelGroup", [&] { main.mixer->GetFMODChannelGroup(main.groups[1]->GetGroupID()); }},
        {"SetupGroups", [&] { main.mixer->SetupGroups(); }},
        {"ResumeProcessing", [&] { main.mixer->ResumeProcessing(); }},
    };
    for (const auto& [name, use] : uses)
    {
        main.mixer->CleanupMemory();
        ASSERT_EQ(nullptr, main.mixer->GetRuntime());
        use();
        EXPECT_NE(nullptr, main.mixer->GetRuntime()) << name;
    }

    // The suspend threshold as a power ratio.
    EXPECT_NEAR(1e-8, main.mixer->GetSuspendThresholdPower(), 1e-9);
    main.mixer->SetEnableSuspend(false);
    // With suspending switched off the threshold reads 0, whatever decibels the plan stored.
    EXPECT_EQ(0.0f, main.mixer->GetSuspendThresholdPower());

    m_Manager->ShutdownReinitializeAndReload();
    EXPECT_EQ(nullptr, main.mixer->GetRuntime()) << "kit shutdown destroys it";
    EXPECT_NE(nullptr, main.mixer->GetFMODChannelGroup(main.groups[1]->GetGroupID()));

    // Without a constant every runtime operation says so, once per call.
    AudioMixer* bare = NewMixer();
    LogRecorder log;
    bare->Update(0.02f);
    bare->SetupGroups();
    EXPECT_EQ(nullptr, bare->GetFMODChannelGroup(KorvaGUID()));
    // One message for each of the three calls above, so repeats are neither merged nor doubled.
    EXPECT_EQ(3, Count(log, "Mixer is not initialized"));
}

// Checks the route by the parents of the channel groups as well as by the sound, then destroys the
// downstream mixer while the other source is still set up.
TEST_F(AudioMixerTest, SourcesPlayThroughTheirMixerGroups)
{
    Load();
    BuiltMixer main = Make(MixerTestMain());
    BuiltMixer sub = Make(MixerTestSub());
    sub.mixer->SetOutputGroup(main.groups[2]);

    AudioSource* music = TonePlaying("Music", 300.0f, main.groups[1]);
    AudioSource* effect = TonePlaying("Effect", 900.0f, sub.groups[0]);
    ASSERT_TRUE(music->IsPlaying());
    ASSERT_TRUE(effect->IsPlaying());
    ASSERT_NE(nullptr, main.mixer->GetRuntime());
    ASSERT_NE(nullptr, sub.mixer->GetRuntime());
    // Music → Main's Music; Sub's master → Main's SFX → Main's master → "FX_UseVol".
    EXPECT_EQ(main.mixer->GetRuntime()->channelGroups[1], ParentOf(music->GetWetGroup()));
    EXPECT_EQ(sub.mixer->GetRuntime()->channelGroups[0], ParentOf(effect->GetWetGroup()));
    EXPECT_EQ(main.mixer->GetRuntime()->channelGroups[2], ParentOf(MasterOf(*sub.mixer)));
    EXPECT_EQ(m_Manager->GetChannelGroup_FX_UseVolume(), ParentOf(MasterOf(*main.mixer)));
    // Render counts in blocks, so this is about half a second at 48000 Hz. The division drops the
    // remainder: blocks of 1024 would give 23, or 23552 frames.
    const std::vector<float> both = Render(24000 / BlockLength());
    audiotest::WriteWav(m_Output, "mixer_sources.wav", both, 2, OutputRate());
    EXPECT_GT(audiotest::Peak(both, 2, 0), 0.2f);

    // Destroying Main cleans up Sub: it is no longer initialized and its source falls back to the manager's groups.
    music->Stop(true);
    DestroySingleObject(main.mixer);
    // The destroyed mixer must leave the list. The pointer is only compared here, not followed.
    m_Mixers.erase(std::find(m_Mixers.begin(), m_Mixers.end(), main.mixer));
    EXPECT_EQ(nullptr, sub.mixer->GetMixerConstant());
    {
        LogRecorder log;
        EXPECT_EQ(nullptr, sub.mixer->GetFMODChannelGroup(sub.groups[0]->GetGroupID()));
        EXPECT_TRUE(log.Contains("Mixer is not initialized", kError));
        // The source asks its group for a channel group again, gets none from the uninitialized
        // Sub, and moves to the manager's group checked below.
        effect->ConfigureFMODGroups();
    }
    EXPECT_EQ(m_Manager->GetChannelGroup_FX_UseVolume(), ParentOf(effect->GetWetGroup()));
}

// The source keeps playing but hangs under muteGroup, so the output has to be exactly zero, not
// merely quiet.
TEST_F(AudioMixerTest, ASoloedGroupSilencesTheOthers)
{
    Load();
    MixerDescription plan = MixerTestMain();
    plan.groups[2].solo = true;
    BuiltMixer main = Make(plan);
    AudioSource* music = TonePlaying("Music", 300.0f, main.groups[1]);
    ASSERT_TRUE(music->IsPlaying());
    EXPECT_EQ(main.mixer->GetRuntime()->muteGroup, ParentOf(music->GetWetGroup()));
    const std::vector<float> out = Render(24000 / BlockLength());
    audiotest::WriteWav(m_Output, "mixer_music_muted_by_solo.wav", out, 2, OutputRate());
    EXPECT_EQ(0.0f, audiotest::Peak(out, 2, 0));
}

TEST_F(AudioMixerTest, RemappingVisitsEveryReference)
{
    Load();
    BuiltMixer main = Make(MixerTestMain());
    // Records each ID it is shown and returns it unchanged, so the walk leaves the references as
    // they were.
    struct Seen : GenerateIDFunctor
    {
        std::vector<int> ids;
        int GenerateInstanceID(int id, TransferMetaFlags) override
        {
            ids.push_back(id);
            return id;
        }
    };
    auto collect = [](Object& object) {
        Seen seen;
        RemapPPtrTransfer transfer(kNoTransferInstructionFlags, false);
        transfer.SetGenerateIDFunctor(&seen);
        object.VirtualRedirectTransfer(transfer);
        return seen.ids;
    };
    const std::vector<int> mixer = collect(*main.mixer);
    // The mixer refers to its groups and snapshots, and both refer back to it; the master group
    // also refers to its child SFX. A reference missed here would not be remapped when IDs change.
    EXPECT_NE(mixer.end(), std::find(mixer.begin(), mixer.end(), main.groups[0]->GetInstanceID()));
    EXPECT_NE(mixer.end(), std::find(mixer.begin(), mixer.end(), main.snapshots[1]->GetInstanceID()));
    const std::vector<int> group = collect(*main.groups[0]);
    EXPECT_NE(group.end(), std::find(group.begin(), group.end(), main.mixer->GetInstanceID()));
    EXPECT_NE(group.end(), std::find(group.begin(), group.end(), main.groups[2]->GetInstanceID()));
    const std::vector<int> snapshot = collect(*main.snapshots[0]);
    EXPECT_NE(snapshot.end(), std::find(snapshot.begin(), snapshot.end(), main.mixer->GetInstanceID()));

    // The layout of the stored form builds (one element per array).
    TypeTree tree;
    // Nothing is compared; the test only needs the layout to be generated without failing.
    GenerateTypeTree(*main.mixer, &tree);
}

TEST_F(AudioMixerTest, MixersWrittenToABuiltFileLoadTheSame)
{
    Load();
    InitializeAsyncReadManager();
    DataBuilder builder;
    BuiltFile& file = builder.AddFile("mixers");
    // These objects are produced by the built file rather than the fixture, so they are not in its
    // lists and are destroyed through the builder at the end.
    auto produce = [&file](int classID) { return file.Produce(classID); };
    BuiltMixer main;
    ASSERT_TRUE(MakeMixer(MixerTestMain(), produce, main));
    BuiltMixer sub;
    ASSERT_TRUE(MakeMixer(MixerTestSub(), produce, sub));
    sub.mixer->SetOutputGroup(main.groups[2]);
    ASSERT_TRUE(builder.WriteFiles(m_Folder));

    std::vector<AudioMixer*> read = builttest::ReadObjectsOfClass<AudioMixer>(m_Folder + "/mixers", ClassID(AudioMixer));
    ASSERT_EQ(2u, read.size());
    // The loaded mixers were not made by Produce, so they are recorded by hand.
    for (AudioMixer* loaded : read)
        m_Mixers.push_back(loaded);
    // References are read without the built objects here: the constants and plain fields are compared.
    auto constantBytes = [](const audio::mixer::AudioMixerConstant& constant) {
        // The constant holds pointers to its arrays, so comparing its memory would compare
        // addresses; its serialized bytes are compared instead. The cast is there because Transfer
        // takes a reference that is not const.
        return WriteStreamed([&](StreamedBinaryWrite<false>& transfer) {
            transfer.Transfer(const_cast<audio::mixer::AudioMixerConstant&>(constant), "m_MixerConstant");
        });
    };
    for (AudioMixer* loaded : read)
    {
        // Paired by name, so the order in which the file returns the mixers does not matter.
        AudioMixer* written = std::string(loaded->GetName()) == "Main" ? main.mixer : sub.mixer;
        ASSERT_NE(nullptr, loaded->GetMixerConstant()) << loaded->GetName();
        EXPECT_EQ(constantBytes(*written->GetMixerConstant()), constantBytes(*loaded->GetMixerConstant()))
            << loaded->GetName();
        EXPECT_EQ(written->GetSuspendThreshold(), loaded->GetSuspendThreshold());
        EXPECT_EQ(written->GetEnableSuspend(), loaded->GetEnableSuspend());
        EXPECT_EQ(written->GetSnapshots().size(), loaded->GetSnapshots().size());
    }
    builder.DestroyObjects();
}
