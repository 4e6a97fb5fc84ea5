/*
 * Checks the audio manager from stored settings through start-up, restart, pausing, scheduling and
 * clean-up, plus the free functions behind it, by rendering on the kit's manual output. Fixture
 * tests that need a running kit change settings on m_Manager first and then call Load(), because a
 * start reads them. Render() moves the DSP clock forward, and Update() is where queued work such
 * as scheduled starts and device notifications takes effect. Tests share the manager's context
 * slot, the global g_AudioMasterDSPInternal record and the list of recorded configuration calls,
 * so a test that replaces something in a slot puts it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AudioManagerTestSupport.h"
#include "Platform/AudioKit/fmod_errors.h"
#include "Runtime/Audio/AudioEffectInternal.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"

using audiotest::ConfigurationCalls;
using audiotest::ConfigurationHandler;

namespace
{
// A null group gives an empty string: the buffer starts zeroed and the query is skipped. A
// comparison with an expected name then fails in the test instead of crashing it.
std::string GroupName(FMOD::ChannelGroup* group)
{
    char name[64] = {};
    if (group != nullptr)
        group->getName(name, sizeof(name));
    return name;
}

// getInfo is given no buffer length, so the array itself has to be large enough for a unit name. A
// null unit reads as an empty name, as in GroupName.
std::string UnitName(FMOD::DSP* dsp)
{
    char name[32] = {};
    if (dsp != nullptr)
        dsp->getInfo(name, nullptr, nullptr, nullptr, nullptr);
    return name;
}

// Names come back in input order, and a name occurs once per connection, so callers can count
// duplicates as well as look for presence.
std::vector<std::string> InputNames(FMOD::DSP* dsp)
{
    std::vector<std::string> names;
    int count = 0;
    dsp->getNumInputs(&count);
    for (int i = 0; i < count; ++i)
    {
        FMOD::DSP* input = nullptr;
        dsp->getInput(i, &input, nullptr);
        names.push_back(UnitName(input));
    }
    return names;
}

// The unit below the master group's head whose inputs are the master's mix (two levels below the head).
FMOD::DSP* MasterMix(AudioManager& manager)
{
    FMOD::DSP* head = nullptr;
    FMOD::DSP* below = nullptr;
    FMOD::DSP* mix = nullptr;
    // The walk takes input 0 at both levels: the head's first input is the unit the start-up test
    // finds as "MasterDSP", and that unit's first input is the mix. It needs a started system,
    // since the master group is null before a start and after CloseFMOD.
    manager.GetChannelGroup_FMODMaster()->getDSPHead(&head);
    head->getInput(0, &below, nullptr);
    below->getInput(0, &mix, nullptr);
    return mix;
}

// Goes the other way from MasterMix, from the master's head to the unit it feeds. Fetch the unit
// again after a restart, because the graph is rebuilt and an earlier pointer belongs to the old
// one.
FMOD::DSP* OutputUnit(AudioManager& manager)
{
    FMOD::DSP* head = nullptr;
    FMOD::DSP* output = nullptr;
    manager.GetChannelGroup_FMODMaster()->getDSPHead(&head);
    head->getOutput(0, &output, nullptr);
    return output;
}

// Replaces the process arguments for the length of a scope. The vector is a member so that the
// pointer array handed to SetupArgv lives as long as those arguments are installed.
struct ArgvScope
{
    explicit ArgvScope(std::vector<const char*> arguments) : m_Arguments(std::move(arguments))
    {
        SetupArgv(static_cast<int>(m_Arguments.size()), m_Arguments.data());
    }
    ~ArgvScope()
    {
        // Static, because this array stays installed after the scope object is gone.
        static const char* kNone[] = {"test"};
        SetupArgv(1, kNone);
    }
    std::vector<const char*> m_Arguments;
};

class AudioManagerTest : public AudioManagerFixture
{
};

// A component that answers with the rigidbody's class ID (the physics module is not linked here).
class FakeRigidbody : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(FakeRigidbody, Korva::Component, ClassID(Rigidbody))
public:
    FakeRigidbody(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
};

// KORVA_NEW bypasses Object::Produce, so the cached class ID and the instance ID are filled in by
// hand before the component is attached. The class ID it reports is what lets the velocity test
// treat the object as having a body.
void AddFakeRigidbody(Korva::GameObject& gameObject)
{
    FakeRigidbody* body = KORVA_NEW(FakeRigidbody, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::CalculateCachedClassID(body);
    Object::AllocateAndAssignInstanceID(body);
    gameObject.AddComponentInternal(body);
}
}

// Sends out-of-range settings through the stored bytes into a second object, as a file would
// deliver them, and checks what CheckConsistency makes of them.
TEST_F(AudioManagerTest, SettingsAreClampedWhenLoaded)
{
    struct Case
    {
        const char* field;
        float volume;
        int speakerMode, realVoices, virtualVoices, sampleRate, bufferSize;
        float expectedVolume;
        int expectedSpeakerMode, expectedReal, expectedVirtual, expectedRate, expectedBuffer;
    };
    // Every row puts one field out of range and expects the others unchanged. The results give the
    // limits: volume 0 to 1, speaker mode 1 to 7, real voices 1 to 255, virtual voices up to 4095,
    // rate up to 96000 and buffer up to 8192. A rate or buffer of 0 is kept as 0 and not raised.
    const Case cases[] = {
        {"volume above 1", 1.5f, 2, 32, 512, 0, 0, 1.0f, 2, 32, 512, 0, 0},
        {"negative volume", -0.2f, 2, 32, 512, 0, 0, 0.0f, 2, 32, 512, 0, 0},
        {"speaker mode 0", 1.0f, 0, 32, 512, 0, 0, 1.0f, 1, 32, 512, 0, 0},
        {"speaker mode 9", 1.0f, 9, 32, 512, 0, 0, 1.0f, 7, 32, 512, 0, 0},
        {"real voices 300", 1.0f, 2, 300, 512, 0, 0, 1.0f, 2, 255, 512, 0, 0},
        {"real voices 0", 1.0f, 2, 0, 512, 0, 0, 1.0f, 2, 1, 512, 0, 0},
        {"virtual voices 5000", 1.0f, 2, 32, 5000, 0, 0, 1.0f, 2, 32, 4095, 0, 0},
        {"rate 200000", 1.0f, 2, 32, 512, 200000, 0, 1.0f, 2, 32, 512, 96000, 0},
        {"buffer 9000", 1.0f, 2, 32, 512, 0, 9000, 1.0f, 2, 32, 512, 0, 8192},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.field);
        AudioManager* stored = static_cast<AudioManager*>(
            Object::Produce(ClassID(AudioManager), 0, kMemBaseObject, kCreateObjectDefault));
        stored->SetSpeakerMode(c.speakerMode);
        stored->SetRealVoiceCount(c.realVoices);
        stored->SetVirtualVoiceCount(c.virtualVoices);
        stored->SetSampleRate(c.sampleRate);
        stored->SetDSPBufferSize(c.bufferSize);
        std::vector<uint8_t> bytes = WriteObjectBytes(*stored);
        // The volume has no setter that takes what a stored file may hold: patch its bytes (the first field).
        std::memcpy(bytes.data(), &c.volume, sizeof(float));
        DestroySingleObject(stored);

        // A separate object, produced while m_Manager holds the context slot. Making and
        // destroying it must leave the slot alone, which the last check of the test confirms.
        AudioManager* loaded = static_cast<AudioManager*>(
            Object::Produce(ClassID(AudioManager), 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_TRUE(ReadObjectBytes(*loaded, bytes));
        loaded->CheckConsistency();
        EXPECT_EQ(c.expectedVolume, loaded->GetSerializedVolume());
        EXPECT_EQ(c.expectedSpeakerMode, loaded->GetSpeakerMode());
        EXPECT_EQ(c.expectedReal, loaded->GetRealVoiceCount());
        EXPECT_EQ(c.expectedVirtual, loaded->GetVirtualVoiceCount());
        EXPECT_EQ(c.expectedRate, loaded->GetSampleRate());
        EXPECT_EQ(c.expectedBuffer, loaded->GetDSPBufferSize());
        DestroySingleObject(loaded);
    }
    // The manager in the slot kept its defaults.
    EXPECT_EQ(m_Manager, GetAudioManagerPtr());
}

// Pins the byte layout and the field names, since stored data depends on both. A reordered,
// renamed or resized field fails here before it can misread existing files.
TEST_F(AudioManagerTest, SettingsRoundTripInTheirStoredLayout)
{
    m_Manager->SetRolloffScale(2.5f);
    m_Manager->SetDopplerFactor(0.5f);
    m_Manager->SetSpeakerMode(5);
    m_Manager->SetSampleRate(44100);
    m_Manager->SetDSPBufferSize(512);
    m_Manager->SetVirtualVoiceCount(100);
    m_Manager->SetRealVoiceCount(16);
    m_Manager->SetDisableAudio(true);
    // Eight fields of 4 bytes fill offsets 0 to 31, so the flag is byte 32. The 33 bytes are then
    // padded to 36.
    const std::vector<uint8_t> bytes = WriteObjectBytes(*m_Manager);
    // Eight 4-byte fields, the flag and its padding to 4 bytes.
    ASSERT_EQ(36u, bytes.size());
    EXPECT_EQ(1, bytes[32]);

    AudioManager* other =
        static_cast<AudioManager*>(Object::Produce(ClassID(AudioManager), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_TRUE(ReadObjectBytes(*other, bytes));
    EXPECT_EQ(2.5f, other->GetRolloffScale());
    EXPECT_EQ(0.5f, other->GetDopplerFactor());
    EXPECT_EQ(5, other->GetSpeakerMode());
    EXPECT_EQ(44100, other->GetSampleRate());
    EXPECT_EQ(512, other->GetDSPBufferSize());
    EXPECT_EQ(100, other->GetVirtualVoiceCount());
    EXPECT_EQ(16, other->GetRealVoiceCount());
    EXPECT_TRUE(other->IsAudioDisabled());
    // Writing the copy again also covers what the getters above leave out, such as the volume and
    // the padding bytes.
    EXPECT_EQ(bytes, WriteObjectBytes(*other));
    DestroySingleObject(other);

    // Field names, types and flags as stored: the volume's meta flag, the alignment after the last field.
    TypeTree tree;
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, m_Manager, sizeof(AudioManager));
    m_Manager->VirtualRedirectTransfer(proxy);
    const char* const names[] = {"m_Volume",        "Rolloff Scale",       "Doppler Factor",     "Default Speaker Mode",
                                 "m_SampleRate",    "m_DSPBufferSize",     "m_VirtualVoiceCount", "m_RealVoiceCount",
                                 "m_DisableAudio"};
    const char* const types[] = {"float", "float", "float", "int", "int", "int", "int", "int", "bool"};
    // Depth 0 is the object itself and depth 1 its direct fields. Deeper nodes would be parts of a
    // field, so they are left out of the count of nine.
    std::vector<TypeTreeIterator> fields;
    for (size_t i = 0; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (it.GetNode().m_Depth == 1)
            fields.push_back(it);
    }
    ASSERT_EQ(9u, fields.size());
    for (size_t i = 0; i < fields.size(); ++i)
    {
        EXPECT_STREQ(names[i], fields[i].Name());
        EXPECT_STREQ(types[i], fields[i].Type());
    }
    // Both flag checks mask a single bit, so other flags on these fields may change without
    // failing the test. The alignment bit sits on the bool, which is what pads the stored size
    // from 33 to 36 bytes.
    EXPECT_EQ(2048u, fields[0].GetNode().m_MetaFlag & 2048u);
    EXPECT_NE(0u, fields[8].GetNode().m_MetaFlag & kAlignBytesFlag);
}

// With audio disabled the manager stays usable but inert: getters give neutral values, setters
// have no effect, and nothing is logged because this is a setting and not a failure.
TEST_F(AudioManagerTest, DisabledAudioMakesNoKitSystem)
{
    m_Manager->SetDisableAudio(true);
    LogRecorder log;
    Load();
    EXPECT_EQ(nullptr, m_Manager->GetFMODSystem());
    EXPECT_EQ(nullptr, m_Manager->GetSoundManager());
    EXPECT_FALSE(m_Manager->InitFMOD());
    EXPECT_EQ(1.0f, m_Manager->GetVolume());
    m_Manager->SetVolume(0.25f);
    EXPECT_EQ(1.0f, m_Manager->GetVolume());

    AudioSource* source = NewSource();
    // Scheduling works on the manager's own list and needs no kit system. The entry is still there
    // after Update and FixedUpdate, so both leave the list untouched when there is no system.
    m_Manager->ScheduleSource(*source, -1.0);
    m_Manager->Update();
    m_Manager->FixedUpdate();
    EXPECT_EQ(1u, m_Manager->GetScheduledSources().size_slow()) << "no update ran";
    // A pause asked for without a system is dropped and not remembered for a later start, so both
    // getters still answer false.
    m_Manager->SetListenerPause(true);
    m_Manager->SetApplicationPause(true);
    EXPECT_FALSE(m_Manager->GetListenerPause());
    EXPECT_FALSE(m_Manager->GetApplicationPause());
    EXPECT_EQ(0u, m_Manager->GetRealDSPTime());
    EXPECT_TRUE(log.Entries().empty());
}

// Fixes the graph that a clean start builds: the groups and their order, where the reverb is
// connected, the session data and the clock.
TEST_F(AudioManagerTest, StartUpBuildsTheGroupTreeAndTheMasterDSP)
{
    LogRecorder log;
    Load();
    ASSERT_NE(nullptr, m_Manager->GetFMODSystem());
    EXPECT_NE(nullptr, m_Manager->GetSoundManager());
    EXPECT_TRUE(log.Entries().empty()) << log.Entries().front().text;

    FMOD::ChannelGroup* master = m_Manager->GetChannelGroup_FMODMaster();
    FMOD::ChannelGroup* fxIgnore = m_Manager->GetChannelGroup_FX_IgnoreVolume();
    FMOD::ChannelGroup* noFxIgnore = m_Manager->GetChannelGroup_NoFX_IgnoreVolume();
    ASSERT_NE(nullptr, master);
    // The expected tree is master, then FX_IgnoreVol and NoFX_IgnoreVol in that order, each with
    // its UseVol group as a child. A sound in a UseVol group therefore also passes through the
    // IgnoreVol group above it.
    int count = 0;
    master->getNumGroups(&count);
    ASSERT_EQ(2, count);
    FMOD::ChannelGroup* child = nullptr;
    master->getGroup(0, &child);
    EXPECT_EQ(fxIgnore, child);
    master->getGroup(1, &child);
    EXPECT_EQ(noFxIgnore, child);
    EXPECT_EQ("FX_IgnoreVol", GroupName(fxIgnore));
    EXPECT_EQ("NoFX_IgnoreVol", GroupName(noFxIgnore));
    FMOD::ChannelGroup* parent = nullptr;
    m_Manager->GetChannelGroup_FX_UseVolume()->getParentGroup(&parent);
    EXPECT_EQ(fxIgnore, parent);
    EXPECT_EQ("FX_UseVol", GroupName(m_Manager->GetChannelGroup_FX_UseVolume()));
    m_Manager->GetChannelGroup_NoFX_UseVolume()->getParentGroup(&parent);
    EXPECT_EQ(noFxIgnore, parent);
    EXPECT_EQ("NoFX_UseVol", GroupName(m_Manager->GetChannelGroup_NoFX_UseVolume()));

    // The master DSP heads the master chain; the shared reverb feeds the master's mix, not the output directly.
    FMOD::DSP* head = nullptr;
    master->getDSPHead(&head);
    FMOD::DSP* masterDSP = nullptr;
    head->getInput(0, &masterDSP, nullptr);
    EXPECT_EQ("MasterDSP", UnitName(masterDSP));
    const std::vector<std::string> mixInputs = InputNames(MasterMix(*m_Manager));
    EXPECT_NE(std::find(mixInputs.begin(), mixInputs.end(), "SFX Reverb"), mixInputs.end());
    // Finding the reverb in the mix is not enough: if it were connected there without being taken
    // off the output unit, it would be heard by both routes.
    const std::vector<std::string> outputInputs = InputNames(OutputUnit(*m_Manager));
    EXPECT_EQ(std::find(outputInputs.begin(), outputInputs.end(), "SFX Reverb"), outputInputs.end());

    // The session choices handed to init: ambient, mixing with others, without player settings.
    EXPECT_EQ(1, m_Manager->GetAudioSessionData().sessionCategory);
    EXPECT_TRUE(m_Manager->GetAudioSessionData().forceMixWithOthers);
    EXPECT_FALSE(m_Manager->GetAudioSessionData().forceSpeakerOutput);

    // The master DSP's clock follows the kit's, block by block.
    EXPECT_EQ(m_Manager->GetRealDSPTime(), g_AudioMasterDSPInternal.dspTick.load());
    // Nothing was rendered since Load, so the clock stands at 0 and seven blocks bring it to
    // exactly 7 * BlockLength(). The clock counts frames, not samples per channel added up.
    Render(7);
    EXPECT_EQ(7u * BlockLength(), m_Manager->GetRealDSPTime());
    EXPECT_EQ(m_Manager->GetRealDSPTime(), g_AudioMasterDSPInternal.dspTick.load());
    EXPECT_EQ(OutputRate(), g_AudioMasterDSPInternal.sampleRate.load());
}

// Plays one tone through a group that follows the master volume and one through a group that does
// not, panned hard apart so that each can be measured on its own output channel.
TEST_F(AudioManagerTest, MasterVolumeScalesOnlyTheGroupsThatFollowIt)
{
    Load();
    FMOD::System* system = m_Manager->GetFMODSystem();
    audiotest::Tone useVolume;
    audiotest::Tone ignoreVolume;
    // The tones take the rate the kit really runs at, which need not be the 48000 that Tone
    // defaults to.
    useVolume.rate = ignoreVolume.rate = OutputRate();
    ignoreVolume.frequency = 660.0f;
    const FMOD_DSP_DESCRIPTION useDescription = audiotest::ToneDescription(&useVolume);
    const FMOD_DSP_DESCRIPTION ignoreDescription = audiotest::ToneDescription(&ignoreVolume);
    FMOD::DSP* useUnit = nullptr;
    FMOD::DSP* ignoreUnit = nullptr;
    ASSERT_EQ(FMOD_OK, system->createDSP(&useDescription, &useUnit));
    ASSERT_EQ(FMOD_OK, system->createDSP(&ignoreDescription, &ignoreUnit));
    // The followed tone on the left, the other on the right.
    FMOD::Channel* left = nullptr;
    FMOD::Channel* right = nullptr;
    // Both channels start paused so that group and pan are in place before the first block is
    // mixed. Started at once, a tone could reach the wrong group or side and spoil the peak.
    ASSERT_EQ(FMOD_OK, system->playDSP(FMOD_CHANNEL_FREE, useUnit, true, &left));
    ASSERT_EQ(FMOD_OK, system->playDSP(FMOD_CHANNEL_FREE, ignoreUnit, true, &right));
    left->setChannelGroup(m_Manager->GetChannelGroup_FX_UseVolume());
    left->setPan(-1.0f);
    right->setChannelGroup(m_Manager->GetChannelGroup_FX_IgnoreVolume());
    right->setPan(1.0f);
    left->setPaused(false);
    right->setPaused(false);

    // About half a second, rounded down to whole blocks: at 48000 Hz with blocks of 1024 frames,
    // 24000 / 1024 gives 23. That holds many periods of both tones, so the crest is reached.
    const unsigned int blocks = static_cast<unsigned int>(OutputRate() / 2 / BlockLength());
    const std::vector<float> full = Render(blocks);
    m_Manager->SetVolume(0.5f);
    EXPECT_EQ(0.5f, m_Manager->GetVolume());
    const std::vector<float> half = Render(blocks);

    std::vector<float> both = full;
    both.insert(both.end(), half.begin(), half.end());
    EXPECT_FALSE(audiotest::WriteWav(AUDIO_MANAGER_OUTPUT, "master_volume.wav", both, 2, OutputRate()).empty());

    // Tone's default amplitude is 0.5, so full volume peaks at 0.5 and a master volume of 0.5 at
    // 0.25. The peak covers the whole second render, so the new volume must hold from its first
    // block; a slow fade would leave a louder sample near the start.
    EXPECT_NEAR(0.5f, audiotest::Peak(full, 2, 0), 0.01f);
    EXPECT_NEAR(0.5f, audiotest::Peak(full, 2, 1), 0.01f);
    EXPECT_NEAR(0.25f, audiotest::Peak(half, 2, 0), 0.01f) << "FX_UseVol follows the master volume";
    EXPECT_NEAR(0.5f, audiotest::Peak(half, 2, 1), 0.01f) << "FX_IgnoreVol does not";
    float volume = 0.0f;
    // No tone plays through the NoFX pair, so its volumes are read from the groups directly.
    m_Manager->GetChannelGroup_NoFX_UseVolume()->getVolume(&volume);
    EXPECT_EQ(0.5f, volume);
    m_Manager->GetChannelGroup_NoFX_IgnoreVolume()->getVolume(&volume);
    EXPECT_EQ(1.0f, volume);
    // The test created these units and releases them itself, while the system that made them is
    // still running.
    ignoreUnit->release();
    useUnit->release();
}

// Runs InitFMOD through its fallbacks. Every case starts the kit once to obtain a system, closes
// it, arms the hook on that same system and then starts again under a log recorder.
TEST_F(AudioManagerTest, StartUpPaths)
{
    enum Hook
    {
        kNone,
        kProfiler,
        kRefuseMode,
        kRateRefused,
        kDeviceFails
    };
    struct Case
    {
        const char* name;
        int requestedMode;
        FMOD_SPEAKERMODE driverMode;
        Hook hook;
        FMOD_SPEAKERMODE expectedMode;
        const char* expectedLog; // null: nothing logged
        int expectedLogMode;
    };
    const char* const nullOutput =
        "FMOD failed to initialize the output device, attempting to initialize the null output.";
    const char* const fallback =
        "FMOD could not set speaker mode to the one specified in the project settings. Falling back to stereo.";
    // The speaker rows show the rule for modes: 5.1 on a stereo device drops to stereo without a
    // log, quad fits on a 5.1 device and is kept, and mode 7 is kept even on stereo. The warning
    // belongs to the case where the kit itself refuses the mode. The device row has no expected
    // text here because its own branch below checks nullOutput.
    const Case cases[] = {
        {"5.1 asked of a stereo device", 5, FMOD_SPEAKERMODE_STEREO, kNone, FMOD_SPEAKERMODE_STEREO, nullptr, 0},
        {"matrix-encoded 5.1 kept", 7, FMOD_SPEAKERMODE_STEREO, kNone, FMOD_SPEAKERMODE_PROLOGIC, nullptr, 0},
        {"quad on a 5.1 device", 3, FMOD_SPEAKERMODE_5POINT1, kNone, FMOD_SPEAKERMODE_QUAD, nullptr, 0},
        {"profiler without a connection", 2, FMOD_SPEAKERMODE_STEREO, kProfiler, FMOD_SPEAKERMODE_STEREO, nullptr, 0},
        {"speaker mode refused", 5, FMOD_SPEAKERMODE_5POINT1, kRefuseMode, FMOD_SPEAKERMODE_STEREO, fallback,
         kScriptingWarning},
        {"rate refused", 2, FMOD_SPEAKERMODE_STEREO, kRateRefused, FMOD_SPEAKERMODE_STEREO, nullptr, 0},
        {"device cannot open", 2, FMOD_SPEAKERMODE_STEREO, kDeviceFails, FMOD_SPEAKERMODE_STEREO, nullptr, kError},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigurationCalls().clear();
        // A first start makes the system; the hooks are set on it, closed, before the start under test.
        m_Manager->SetSpeakerMode(2);
        m_Manager->SetSampleRate(0);
        Load();
        ASSERT_NE(nullptr, m_Manager->GetFMODSystem());
        FMOD::System* system = m_Manager->GetFMODSystem();
        m_Manager->CloseFMOD();
        ASSERT_EQ(FMOD_OK, system->setManualDriverSpeakerMode(c.driverMode));
        // RAW is passed when no mode is to be refused. It is set in all cases, so that a refusal
        // from one row cannot carry over to the next.
        system->testRefuseSpeakerMode(c.hook == kRefuseMode ? static_cast<FMOD_SPEAKERMODE>(c.requestedMode)
                                                            : FMOD_SPEAKERMODE_RAW);
        if (c.hook == kDeviceFails)
        {
            // This row also leaves the manual output. The failed start then shows as NOSOUND
            // further down, while the other rows stay on MANUAL.
            ASSERT_EQ(FMOD_OK, system->setOutput(FMOD_OUTPUTTYPE_OPENAL));
            system->testFailDevice(true);
        }
        m_Manager->SetSpeakerMode(c.requestedMode);
        m_Manager->SetSampleRate(c.hook == kRateRefused ? 4000 : 0);
        bool started;
        {
            // The arguments and the recorder cover just the start under test, so the log counts
            // exclude the first start, and the plain arguments are back before the checks that
            // follow.
            ArgvScope argv(c.hook == kProfiler ? std::vector<const char*>{"test", "-fmodprofiler"}
                                               : std::vector<const char*>{"test"});
            LogRecorder log;
            started = m_Manager->InitFMOD();
            if (c.hook == kDeviceFails)
            {
                EXPECT_TRUE(log.Contains(nullOutput, kError));
                EXPECT_EQ(1u, log.Entries().size());
            }
            else if (c.expectedLog != nullptr)
            {
                EXPECT_TRUE(log.Contains(c.expectedLog, c.expectedLogMode));
                EXPECT_EQ(1u, log.Entries().size());
            }
            else
            {
                EXPECT_TRUE(log.Entries().empty()) << log.Entries().front().text;
            }
        }
        ASSERT_TRUE(started);
        EXPECT_EQ(system, m_Manager->GetFMODSystem()) << "the same system restarts";
        FMOD_SPEAKERMODE mode = FMOD_SPEAKERMODE_RAW;
        system->getSpeakerMode(&mode);
        EXPECT_EQ(c.expectedMode, mode);
        // The request is recorded, not the mode that was reached. A 5 that runs as stereo stays 5
        // in the active configuration, so the reload below, with the setting still at 5, finds no
        // change to restart for.
        EXPECT_EQ(c.requestedMode, m_Manager->GetActiveConfiguration().speakerMode) << "the request is recorded";
        EXPECT_FALSE(m_Manager->IsProfilerEnabled());
        EXPECT_EQ(c.driverMode, m_Manager->GetDriverSpeakerMode());
        if (c.hook == kRateRefused)
        {
            EXPECT_EQ(48000, OutputRate()) << "the kit's own rate";
        }
        FMOD_OUTPUTTYPE output = FMOD_OUTPUTTYPE_AUTODETECT;
        system->getOutput(&output);
        EXPECT_EQ(c.hook == kDeviceFails ? FMOD_OUTPUTTYPE_NOSOUND : FMOD_OUTPUTTYPE_MANUAL, output);

        // Loaded again with the same settings: no restart.
        m_Manager->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_TRUE(ConfigurationCalls().empty());
        // The hooks are cleared before the clean-up so that nothing set for this row affects later
        // work on the kit.
        system->testFailDevice(false);
        system->testRefuseSpeakerMode(FMOD_SPEAKERMODE_RAW);
        // MainThreadCleanup releases the system and takes the manager out of its context slot. It
        // has to be put back for the next case and for code that looks it up there.
        m_Manager->MainThreadCleanup();
        SetManagerPtrInContext(ManagerContext::kAudioManager, m_Manager);
    }
}

TEST_F(AudioManagerTest, TheAudioSessionFollowsThePlayerSettings)
{
    PlayerSettings* settings = nullptr;
    // Settings are produced just when the slot is empty. A non-null local therefore means that
    // this test owns them and must remove them at the end; settings that were already there stay.
    if (GetManagerPtrFromContext(ManagerContext::kPlayerSettings) == nullptr)
    {
        settings = static_cast<PlayerSettings*>(
            Object::Produce(ClassID(PlayerSettings), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kPlayerSettings, settings);
    }
    PlayerSettings& player = *GetPlayerSettingsPtr();
    struct Case
    {
        bool recording, overrideIPodMusic;
        int category;
        bool mixWithOthers;
    };
    // Recording decides first and gives category 4. Without it, overriding the device's music
    // gives 2 and leaving it alone gives 1. Mixing with others is simply the opposite of the
    // override, with or without recording.
    const Case cases[] = {{false, false, 1, true}, {false, true, 2, false}, {true, false, 4, true}, {true, true, 4, false}};
    Load();
    for (const Case& c : cases)
    {
        player.prepareIOSForRecording = c.recording;
        player.overrideIPodMusic = c.overrideIPodMusic;
        // The session data is filled in by a start, so the changed player settings show up after a
        // restart and not before.
        m_Manager->ShutdownReinitializeAndReload();
        ASSERT_NE(nullptr, m_Manager->GetFMODSystem());
        const FMOD_IPHONE_EXTRADRIVERDATA& session = m_Manager->GetAudioSessionData();
        EXPECT_EQ(c.category, session.sessionCategory) << c.recording << c.overrideIPodMusic;
        EXPECT_EQ(c.mixWithOthers, session.forceMixWithOthers);
        EXPECT_FALSE(session.forceSpeakerOutput);
    }
    // The slot is emptied before the object is destroyed, so it does not point at freed settings
    // in between.
    if (settings != nullptr)
    {
        SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);
        DestroySingleObject(settings);
    }
}

// A buffer of 8 passes the consistency check in Load and is turned down by the kit, which makes
// this the path where a start fails halfway and has to undo what it did.
TEST_F(AudioManagerTest, AStartThatFailsLeavesNoSystem)
{
    // A buffer the kit refuses (shorter than it mixes): the first failing call ends the start.
    m_Manager->SetDSPBufferSize(8);
    LogRecorder log;
    Load();
    EXPECT_EQ(nullptr, m_Manager->GetFMODSystem());
    EXPECT_EQ(nullptr, m_Manager->GetChannelGroup_FMODMaster());
    EXPECT_EQ(nullptr, m_Manager->GetSoundManager());
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, m_Manager->GetLastFMODErrorResult());
    EXPECT_FALSE(m_Manager->GetLastErrorString().empty());
    ASSERT_EQ(1u, log.Entries().size());
    // The log line is a fixed prefix plus the manager's own last error string. A single entry
    // shows that the later steps of the start neither ran into the missing set-up nor reported it.
    EXPECT_EQ("FMOD failed to set DSP Buffer size ... " + std::string(m_Manager->GetLastErrorString().c_str()),
              log.Entries()[0].text);
    EXPECT_EQ(kError, log.Entries()[0].mode);
    // After a failed start the manager must still accept frame updates, pause requests and clock
    // reads, with the clock at 0.
    m_Manager->Update();
    m_Manager->SetListenerPause(true);
    EXPECT_EQ(0u, m_Manager->GetRealDSPTime());

    // Loaded again with a usable setting, it starts.
    m_Manager->SetDSPBufferSize(256);
    m_Manager->AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_NE(nullptr, m_Manager->GetFMODSystem());
    EXPECT_EQ(256u, BlockLength());
    EXPECT_FALSE(m_Manager->GetListenerPause()) << "a start clears the listener pause";
}

TEST_F(AudioManagerTest, AConfigurationChangeSeenOnLoadRestartsTheKitOnce)
{
    Load();
    FMOD::System* system = m_Manager->GetFMODSystem();
    Render(3);
    m_Manager->SetDSPBufferSize(512);
    // SetVolume changes the running volume and not the serialized one. The restart below applies
    // the serialized value again, so the group reads 1.0 and the 0.75 is gone.
    m_Manager->SetVolume(0.75f);
    m_Manager->AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_EQ(1u, ConfigurationCalls().size());
    EXPECT_FALSE(ConfigurationCalls()[0]) << "not a device change";
    EXPECT_EQ(system, m_Manager->GetFMODSystem());
    EXPECT_EQ(512u, BlockLength());
    EXPECT_EQ(512, m_Manager->GetActiveConfiguration().dspBufferSize);
    EXPECT_NE(nullptr, m_Manager->GetChannelGroup_FX_UseVolume());
    // The serialized volume is applied again after the restart.
    float volume = 0.0f;
    m_Manager->GetChannelGroup_FX_UseVolume()->getVolume(&volume);
    EXPECT_EQ(1.0f, volume);
    // The active configuration now equals the settings, so a second load finds no difference and
    // the count of calls stays at one.
    m_Manager->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(1u, ConfigurationCalls().size());
}

TEST_F(AudioManagerTest, TheSharedReverbIsMovedUnderTheMasterOnEveryStart)
{
    Load();
    FMOD::System* system = m_Manager->GetFMODSystem();
    // Two more inputs of the output unit: one named as the kit's reverb, one not.
    FMOD_DSP_DESCRIPTION reverbLike = {};
    // The structs start zeroed and one byte less than the field is copied, so the names stay
    // terminated. The name is what matters here: the routing code tells the reverb from other
    // inputs by it.
    std::strncpy(reverbLike.name, "SFX Reverb", sizeof(reverbLike.name) - 1);
    FMOD_DSP_DESCRIPTION other = {};
    std::strncpy(other.name, "Other", sizeof(other.name) - 1);
    FMOD::DSP* reverbUnit = nullptr;
    FMOD::DSP* otherUnit = nullptr;
    ASSERT_EQ(FMOD_OK, system->createDSP(&reverbLike, &reverbUnit));
    ASSERT_EQ(FMOD_OK, system->createDSP(&other, &otherUnit));
    FMOD::DSP* output = OutputUnit(*m_Manager);
    ASSERT_EQ(FMOD_OK, output->addInput(otherUnit, nullptr));
    ASSERT_EQ(FMOD_OK, output->addInput(reverbUnit, nullptr));

    m_Manager->FixMasterGroupRouting();
    const std::vector<std::string> outputInputs = InputNames(output);
    EXPECT_EQ(std::count(outputInputs.begin(), outputInputs.end(), "SFX Reverb"), 0);
    EXPECT_EQ(std::count(outputInputs.begin(), outputInputs.end(), "Other"), 1) << "other inputs stay";
    // Two reverbs are expected: the kit's own, moved during Load, and the one this test connected
    // to the output.
    const std::vector<std::string> mixInputs = InputNames(MasterMix(*m_Manager));
    EXPECT_EQ(std::count(mixInputs.begin(), mixInputs.end(), "SFX Reverb"), 2);

    // A restart builds a new graph, and the kit's reverb is moved again.
    m_Manager->ShutdownReinitializeAndReload();
    // One again and not two: the unit the test connected is not part of the rebuilt graph, so just
    // the kit's own reverb is found.
    const std::vector<std::string> restarted = InputNames(MasterMix(*m_Manager));
    EXPECT_EQ(std::count(restarted.begin(), restarted.end(), "SFX Reverb"), 1);
    const std::vector<std::string> restartedOutput = InputNames(OutputUnit(*m_Manager));
    EXPECT_EQ(std::count(restartedOutput.begin(), restartedOutput.end(), "SFX Reverb"), 0);

    // A unit that cannot move (it hears the master itself: the move would make a loop) is logged, and the work
    // goes on with the next input.
    FMOD::DSP* looping = nullptr;
    FMOD::DSP* second = nullptr;
    ASSERT_EQ(FMOD_OK, m_Manager->GetFMODSystem()->createDSP(&reverbLike, &looping));
    ASSERT_EQ(FMOD_OK, m_Manager->GetFMODSystem()->createDSP(&reverbLike, &second));
    FMOD::DSP* head = nullptr;
    m_Manager->GetChannelGroup_FMODMaster()->getDSPHead(&head);
    // The unit that cannot move is connected before the one that can. If the routing stopped at
    // the first error, the second would stay on the output and the count at the end would be 1.
    ASSERT_EQ(FMOD_OK, OutputUnit(*m_Manager)->addInput(looping, nullptr));
    ASSERT_EQ(FMOD_OK, OutputUnit(*m_Manager)->addInput(second, nullptr));
    // This makes the master's head an input of the looping unit. Moving that unit into the mix
    // would close the circle mix, MasterDSP, head, looping, mix, so the kit refuses the connection
    // with FMOD_ERR_INVALID_PARAM.
    ASSERT_EQ(FMOD_OK, looping->addInput(head, nullptr));
    LogRecorder log;
    m_Manager->FixMasterGroupRouting();
    ASSERT_EQ(1u, log.Entries().size());
    const std::string expected = std::string(" : Error executing target->addInput(dspToBeRerouted, NULL) (") +
                                 FMOD_ErrorString(FMOD_ERR_INVALID_PARAM) + ")";
    const std::string& text = log.Entries()[0].text;
    EXPECT_EQ(kError, log.Entries()[0].mode);
    EXPECT_NE(std::string::npos, text.find("Runtime/Audio/AudioManager.cpp(")) << text;
    // The message starts with the source file and a line number that changes with edits. Checking
    // that the expected part sits exactly at the end leaves that number free.
    EXPECT_EQ(text.size() - expected.size(), text.find(expected)) << text;
    int movedInputs = 0;
    for (const std::string& name : InputNames(MasterMix(*m_Manager)))
        movedInputs += name == "SFX Reverb";
    EXPECT_EQ(2, movedInputs) << "the kit's reverb and the second unit";
}

TEST_F(AudioManagerTest, PausesAreCountedOnTheDSPClock)
{
    m_Manager->SetDSPBufferSize(960);
    Load();
    const int rate = OutputRate();
    ASSERT_EQ(48000, rate);
    // With 960-frame blocks, 48000 / 960 is exactly 50 blocks, so whole seconds can be rendered
    // and the pause totals compared without rounding. Another block length could break the
    // equalities below.
    const unsigned int oneSecond = static_cast<unsigned int>(rate) / BlockLength();
    AudioSource* source = NewSource();
    m_Manager->AddAudioSource(source->m_Node);

    // From the very first tick: a pause that starts at clock 0 counts too.
    m_Manager->SetListenerPause(true);
    // 100 blocks of 960 frames are 96000 ticks, or 2 * 48000. A manager that read a start tick of
    // 0 as "not paused" would count none of them.
    Render(2 * oneSecond);
    m_Manager->SetListenerPause(false);
    EXPECT_EQ(2u * rate, m_Manager->GetAccumulatedPauseTicks());

    // Overlapping pauses count once: listener 1 s, both 1 s, application 1 s.
    Render(oneSecond);
    m_Manager->SetListenerPause(true);
    Render(oneSecond);
    m_Manager->SetApplicationPause(true);
    Render(oneSecond);
    m_Manager->SetListenerPause(false);
    // Releasing the listener pause a second time must change nothing: the application pause is
    // still running, and its time must neither end here nor be added twice. With the first 2 s,
    // the total is 2 + 3 = 5 s.
    m_Manager->SetListenerPause(false);
    Render(oneSecond);
    m_Manager->SetApplicationPause(false);
    EXPECT_EQ(5u * rate, m_Manager->GetAccumulatedPauseTicks());
    EXPECT_EQ(0u, m_Manager->GetPauseStartTicks());

    struct Case
    {
        bool listener, application, ignoreListener, expected;
    };
    // A source pauses when the application is paused, or when the listener is paused and the
    // source does not ignore that. Ignoring the listener gives no protection from an application
    // pause, as the last two rows show.
    const Case cases[] = {
        {false, false, false, false}, {true, false, false, true}, {true, false, true, false},
        {false, true, false, true},   {false, true, true, true},  {true, true, true, true},
    };
    for (const Case& c : cases)
    {
        m_Manager->SetListenerPause(c.listener);
        m_Manager->SetApplicationPause(c.application);
        EXPECT_EQ(c.expected, m_Manager->ShouldSourcePause(c.ignoreListener))
            << c.listener << c.application << c.ignoreListener;
    }
    m_Manager->SetListenerPause(false);
    m_Manager->SetApplicationPause(false);
}

// Follows a request from ScheduleSource through Update to the start delay on the channel. Negative
// times count from the clock at the update, positive ones are absolute and shifted by the paused
// time, and zero sets no delay.
TEST_F(AudioManagerTest, ScheduledStartsBecomeDSPClockDelays)
{
    m_Manager->SetDSPBufferSize(960);
    Load();
    const int rate = OutputRate();

    // One second of listener pause before the absolute starts are computed.
    m_Manager->SetListenerPause(true);
    Render(50);
    m_Manager->SetListenerPause(false);
    // Ten unpaused blocks put the clock at 57600 while the paused total stays at 48000. The two
    // bases now differ, so using the wrong one fails the checks.
    Render(10);
    const uint64_t paused = m_Manager->GetAccumulatedPauseTicks();
    ASSERT_EQ(static_cast<uint64_t>(rate), paused);

    struct Case
    {
        double time;
        bool relative;       // from the clock read at the update
        uint64_t expected;   // ticks after the base
        bool delayed;
    };
    // At 48000 Hz, -0.5 gives the clock plus 24000, and 2.0 gives 96000 plus the 48000 paused
    // ticks, 144000 in total. Fractions of a tick are cut off, yet a tiny positive time still
    // counts as delayed. Just 0.0 means no delay.
    const Case cases[] = {
        {-0.5, true, 24000, true},
        {2.0, false, 96000, true},
        {1e-6, false, 0, true},          // 0.048 ticks, truncated
        {0.00003, false, 1, true},       // 1.44 ticks
        {1e30, false, 0, true},          // saturates instead of overflowing
        {0.0, false, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.time);
        AudioSource* source = NewSource();
        // A channel that has no kit channel yet keeps the delay it is given.
        source->m_Channel = SoundChannel::Create(SoundHandle(), true);
        m_Manager->ScheduleSource(*source, 9.0);
        m_Manager->ScheduleSource(*source, c.time);
        ASSERT_EQ(1u, m_Manager->GetScheduledSources().size_slow()) << "the last request wins";
        EXPECT_EQ(c.time, m_Manager->GetScheduledSources().front().time);
        // Time passes between the request and the update. For a relative start the base must be
        // the clock read below, 2880 ticks later than when it was requested.
        Render(3);
        const uint64_t clock = m_Manager->GetRealDSPTime();
        m_Manager->Update();
        EXPECT_TRUE(m_Manager->GetScheduledSources().empty());
        EXPECT_TRUE(source->m_Node.IsInList()) << "listed as a source, also without a time";
        EXPECT_EQ(c.delayed, source->m_HasScheduledStartDelay);
        unsigned int hi = 0;
        unsigned int lo = 0;
        source->m_Channel->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &hi, &lo);
        // The kit splits its 64-bit clock value into two 32-bit halves. They are joined again so
        // that the saturated start can be compared as a whole.
        const uint64_t start = (static_cast<uint64_t>(hi) << 32) | lo;
        if (c.time == 1e30)
        {
            EXPECT_EQ(~0ull, start);
        }
        else if (c.delayed)
        {
            EXPECT_EQ((c.relative ? clock : paused) + c.expected, start);
        }
        else
        {
            EXPECT_EQ(0u, start);
        }
        // The instance is taken from the handle before Release, since the test made this channel
        // itself and has to free it.
        SoundChannelInstance* instance = source->m_Channel.GetInstance();
        source->m_Channel.Release();
        korva_delete(instance, kMemAudio);
        // Leaves the manager without this source, so the next case starts with its own source as
        // the one being scheduled.
        m_Manager->RemoveAudioSource(*source);
        EXPECT_FALSE(source->m_Node.IsInList());
    }
}

TEST_F(AudioManagerTest, PlayStateFlagsFollowThePlayerPause)
{
    Load();
    BuildSettings* build = nullptr;
    // As with the player settings, a build settings object is made just when the slot is empty,
    // and a non-null local marks it for removal at the end.
    if (GetManagerPtrFromContext(ManagerContext::kBuildSettings) == nullptr)
    {
        build = static_cast<BuildSettings*>(
            Object::Produce(ClassID(BuildSettings), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kBuildSettings, build);
    }
    SetPlayerPause(kPlayerPaused);
    m_Manager->Update();
    // The flags are written by Update, which is why it runs after each change of the player's
    // pause. 3 against 1 shows that bit 1 follows the pause while bit 0 stays set.
    EXPECT_EQ(3u, g_AudioMasterDSPInternal.flags.load());
    SetPlayerPause(kPlayerRunning);
    m_Manager->Update();
    EXPECT_EQ(1u, g_AudioMasterDSPInternal.flags.load());
    if (build != nullptr)
    {
        SetManagerPtrInContext(ManagerContext::kBuildSettings, nullptr);
        DestroySingleObject(build);
    }
}

TEST_F(AudioManagerTest, ADeviceChangeReachesScriptsFromTheUpdate)
{
    Load();
    FMOD::System* system = m_Manager->GetFMODSystem();
    FMOD::ChannelGroup* group = m_Manager->GetChannelGroup_FX_UseVolume();
    LogRecorder log;
    // The notification by itself calls no script. It is held until the next Update, which reports
    // it once; a second Update adds nothing.
    ASSERT_EQ(FMOD_OK, system->notifyDeviceListChanged());
    EXPECT_TRUE(ConfigurationCalls().empty());
    m_Manager->Update();
    ASSERT_EQ(1u, ConfigurationCalls().size());
    EXPECT_TRUE(ConfigurationCalls()[0]) << "deviceWasChanged";
    EXPECT_EQ(group, m_Manager->GetChannelGroup_FX_UseVolume()) << "driver 0 selected: no reset";
    m_Manager->Update();
    EXPECT_EQ(1u, ConfigurationCalls().size());
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(AudioManagerTest, ADeviceThatCannotBeSelectedResetsTheKit)
{
    Load();
    FMOD::System* system = m_Manager->GetFMODSystem();
    AudioListener* listener = NewListener();
    // Registered before the reset to show that the manager's listener list survives it, unlike the
    // kit's groups, which are built anew.
    m_Manager->AddAudioListener(listener->m_Node);
    // Moves the clock away from 0, so that a reading of 0 after the update proves the restart.
    Render(4);
    system->testFailDevice(true);
    ASSERT_EQ(FMOD_OK, system->notifyDeviceListChanged());
    LogRecorder log;
    m_Manager->Update();
    // The kit's error text stands between the brackets, so the message is matched by the parts
    // before and after it.
    const std::string warning = "Default audio device was changed, but the audio system failed to initialize it (";
    int warnings = 0;
    for (const LogRecorder::Entry& entry : log.Entries())
        if (entry.text.find(warning) != std::string::npos && entry.mode == kScriptingWarning)
            ++warnings;
    EXPECT_EQ(1, warnings);
    EXPECT_TRUE(log.Contains("). Attempting to reset sound system.", kScriptingWarning));
    EXPECT_EQ(1u, log.Entries().size());
    // Reset within the update: a fresh start on the same system, and the scripts told once.
    EXPECT_EQ(system, m_Manager->GetFMODSystem());
    EXPECT_EQ(0u, m_Manager->GetRealDSPTime()) << "the kit's clock starts again";
    ASSERT_NE(nullptr, m_Manager->GetChannelGroup_FX_UseVolume());
    EXPECT_EQ("FX_UseVol", GroupName(m_Manager->GetChannelGroup_FX_UseVolume()));
    // A reset reports a configuration change of its own. The scripts must still get a single call
    // for this event, with true because a device change caused it.
    ASSERT_EQ(1u, ConfigurationCalls().size());
    EXPECT_TRUE(ConfigurationCalls()[0]);
    EXPECT_EQ(listener, m_Manager->GetAudioListener());
    m_Manager->Update();
    EXPECT_EQ(1u, ConfigurationCalls().size());
    system->testFailDevice(false);
}

TEST_F(AudioManagerTest, AHandlerThatResetsEachTimeIsStoppedAfterTwoCalls)
{
    Load();
    // Each call to the script starts another reset from inside the callback. One outer reset gives
    // call 1, its reset gives call 2, and the reset inside that one logs the error instead of
    // calling a third time.
    ConfigurationHandler() = [this](bool) { m_Manager->ShutdownReinitializeAndReload(); };
    const std::string recursion = "It appears that OnAudioConfigurationChanged is being called recursively";
    for (int reset = 1; reset <= 2; ++reset)
    {
        SCOPED_TRACE(reset);
        LogRecorder log;
        m_Manager->ShutdownReinitializeAndReload();
        // The recorded calls are not cleared between rounds, so the totals are 2 and then 4.
        EXPECT_EQ(2u * reset, ConfigurationCalls().size());
        int errors = 0;
        for (const LogRecorder::Entry& entry : log.Entries())
            if (entry.text.find(recursion) != std::string::npos && entry.mode == kError)
                ++errors;
        EXPECT_EQ(1, errors);
        // The depth must be back at 0 once the calls unwind. Left higher, it would use up the
        // allowance and the second round would get fewer than two calls.
        EXPECT_EQ(0, m_Manager->GetConfigurationCallbackDepth());
        EXPECT_NE(nullptr, m_Manager->GetFMODSystem());
    }
}

TEST_F(AudioManagerTest, CloseAndCleanupReleaseWhatTheyOwn)
{
    Load();
    FMOD::System* system = m_Manager->GetFMODSystem();
    m_Manager->CloseFMOD();
    EXPECT_EQ(system, m_Manager->GetFMODSystem()) << "closed, not released";
    EXPECT_EQ(nullptr, m_Manager->GetChannelGroup_FMODMaster());
    EXPECT_EQ(nullptr, m_Manager->GetChannelGroup_FX_IgnoreVolume());
    EXPECT_EQ(nullptr, m_Manager->GetChannelGroup_FX_UseVolume());
    EXPECT_EQ(nullptr, m_Manager->GetChannelGroup_NoFX_IgnoreVolume());
    EXPECT_EQ(nullptr, m_Manager->GetChannelGroup_NoFX_UseVolume());
    EXPECT_EQ(nullptr, m_Manager->GetSoundManager());
    // Closing drops the groups and the sound manager but keeps the system object, so InitFMOD can
    // start it again without creating another.
    ASSERT_TRUE(m_Manager->InitFMOD());
    EXPECT_EQ(system, m_Manager->GetFMODSystem());
    EXPECT_NE(nullptr, m_Manager->GetChannelGroup_NoFX_UseVolume());

    // Every registry is emptied, whatever kind of node it holds.
    AudioSource* source = NewSource();
    AudioListener* listener = NewListener();
    // These nodes hold null pointers, so clean-up has to unlink them without using what they point
    // to. They live on the stack and must be out of the lists before the test returns.
    ListNode<AudioMixer> mixer(nullptr);
    ListNode<AudioReverbZone> zone(nullptr);
    m_Manager->AddAudioSource(source->m_Node);
    m_Manager->ScheduleSource(*source, 1.0);
    m_Manager->AddAudioListener(listener->m_Node);
    m_Manager->AddAudioMixer(mixer);
    m_Manager->AddAudioReverbZone(zone);
    EXPECT_EQ(listener, m_Manager->GetAudioListener());
    m_Manager->MainThreadCleanup();
    EXPECT_TRUE(m_Manager->GetAudioSources().empty());
    EXPECT_TRUE(m_Manager->GetScheduledSources().empty());
    EXPECT_TRUE(m_Manager->GetAudioListeners().empty());
    EXPECT_TRUE(m_Manager->GetAudioMixers().empty());
    EXPECT_TRUE(m_Manager->GetAudioReverbZones().empty());
    EXPECT_FALSE(source->m_ScheduledSource.IsInList());
    EXPECT_FALSE(mixer.IsInList());
    EXPECT_EQ(nullptr, m_Manager->GetFMODSystem());
    EXPECT_EQ(nullptr, GetAudioManagerPtr()) << "out of its slot";
    // Releasing the system must hand back all the memory the kit took, so the live count drops to
    // zero and not just to its value before Load.
    EXPECT_EQ(0, GetFMODLiveAllocationCount());
    // The clean-up empties the slot but does not destroy the manager, so it can still be asked for
    // its state.
    EXPECT_EQ(nullptr, m_Manager->GetAudioListener());
}

TEST_F(AudioManagerTest, VelocityUpdateModeFollowsARigidbodyUpTheHierarchy)
{
    Korva::GameObject& root = CreateGameObject("Root", "Transform", nullptr);
    Korva::GameObject& middle = CreateGameObject("Middle", "Transform", nullptr);
    Korva::GameObject& leaf = CreateGameObject("Leaf", "Transform", nullptr);
    middle.QueryComponentTransform()->SetParent(root.QueryComponentTransform(), Transform::kParentKeepLocalPose);
    leaf.QueryComponentTransform()->SetParent(middle.QueryComponentTransform(), Transform::kParentKeepLocalPose);
    // 2 is the answer without a rigidbody and 1 the answer with one, on the object itself or above
    // it.
    EXPECT_EQ(2, m_Manager->GetAutomaticUpdateMode(&leaf));
    // The body goes on the root, two levels above the leaf, so a search that stopped at the direct
    // parent would still answer 2.
    AddFakeRigidbody(root);
    EXPECT_EQ(1, m_Manager->GetAutomaticUpdateMode(&leaf)) << "an ancestor's body";
    EXPECT_EQ(1, m_Manager->GetAutomaticUpdateMode(&root)) << "its own body";
    // An object outside the hierarchy still gets 2, so the body counts for its own branch and not
    // for the whole scene.
    Korva::GameObject& other = CreateGameObject("Other", "Transform", nullptr);
    EXPECT_EQ(2, m_Manager->GetAutomaticUpdateMode(&other));
    DestroyObjectHighLevel(&other);
    DestroyObjectHighLevel(&root);
}

TEST(AudioManagerHelpers, KitMemoryGoesToTheLabelOfItsType)
{
    // These tests run without the fixture, so the classes and memory labels they rely on have to
    // be set up here.
    InitializeTestClasses();
    struct Case
    {
        FMOD_MEMORY_TYPE type;
        MemLabelId label;
    };
    // The type is matched as a whole value and not bit by bit: 1 and 2 are stream memory, but 3,
    // which combines them, falls back to the general label, as do 5, 9 and the high bit alone.
    const Case cases[] = {{0, kMemFMOD},          {1, kMemFMODStream},      {2, kMemFMODStream}, {3, kMemFMOD},
                          {4, kMemFMODSample},    {5, kMemFMOD},            {7, kMemFMOD},       {8, kMemFMODExtraDSP},
                          {9, kMemFMOD},          {0x80000000u, kMemFMOD}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.label, GetFMODMemoryLabel(c.type));
        void* block = FMODMemoryAlloc(40, c.type, "test");
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 16);
        std::memset(block, 0xAB, 40);
        // Growing from 40 to 4000 bytes must keep the old contents, of which byte 39 is the last,
        // and the 16-byte alignment.
        block = FMODMemoryRealloc(block, 4000, c.type, "test");
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 16);
        EXPECT_EQ(0xAB, static_cast<unsigned char*>(block)[39]);
        FMODMemoryFree(block, c.type, "test");
    }
    // The reallocation must not count as a further allocation; otherwise the count would stay
    // above zero after the free.
    EXPECT_EQ(0, GetFMODLiveAllocationCount());
}

TEST(AudioManagerHelpers, TimeConstantFollowsTheExponentialWithinTheApproximation)
{
    const float accuracies[] = {0.001f, 0.1f, 0.5f, 0.9f, 0.99f, 0.9999f};
    const float lengths[] = {0.5f, 1.0f, 3.0f, 100.0f, 4410.0f, 1e6f};
    for (float accuracy : accuracies)
        for (float length : lengths)
        {
            // The constant is the step of a one-pole smoother that covers the given share of the
            // way in the given number of steps. For 0.5 over 3 it is 1 - 0.5^(1/3), about 0.206,
            // and after three steps 0.794^3, or 0.5, is left.
            const double exact = 1.0 - std::pow(1.0 - accuracy, 1.0 / length);
            const float value = AudioMeasurement_GetTimeConstant(accuracy, length);
            // The fast logarithm is within 0.0011 and the fast exponential within 0.3 %: the sum bounds the error.
            EXPECT_NEAR(exact, value, 0.005) << accuracy << " over " << length;
            // For long lengths the exact value is close to 0, so the approximation may land
            // slightly below it. The bound allows for that and no more.
            EXPECT_GE(value, -1e-6f);
            EXPECT_LE(value, 1.0f);
        }
    // A length of zero or less cannot be divided by. The result is 1, which reaches the target in
    // a single step.
    EXPECT_EQ(1.0f, AudioMeasurement_GetTimeConstant(0.5f, 0.0f));
    EXPECT_EQ(1.0f, AudioMeasurement_GetTimeConstant(0.5f, -3.0f));
}

TEST(AudioManagerHelpers, MasterDSPCountsFramesAndPassesTheBlockThrough)
{
    AudioMasterDSPInternal record;
    // Starts just below 2^32: 4 frames give 0xFFFFFFF4, and the 16 of the second call carry into
    // the high word and give 0x100000004. A 32-bit counter would wrap to 4.
    record.dspTick.store(0xFFFFFFF0ull);
    KorvaAudioEffectState state = {};
    state.effectdata = &record;
    const float in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    float out[8] = {};
    EXPECT_EQ(0, AudioMasterDSPProcessCallback(&state, const_cast<float*>(in), out, 4, 2, 2));
    EXPECT_EQ(0, std::memcmp(in, out, sizeof(in)));
    EXPECT_EQ(0xFFFFFFF0ull + 4, record.dspTick.load());
    // A block without input channels still moves the clock by its frame count, so time does not
    // stop when nothing feeds the unit.
    EXPECT_EQ(0, AudioMasterDSPProcessCallback(&state, const_cast<float*>(in), out, 16, 0, 2));
    EXPECT_EQ(0x100000004ull, record.dspTick.load()) << "the carry reaches the high word";
}
