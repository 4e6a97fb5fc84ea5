/*
 * Checks how the host wraps an audio effect definition made of plain C callbacks into FMOD DSP
 * units. The recording callbacks write what they receive into two globals, gCalls and gBlocks, and
 * the tests compare those records with what the kit reports through the DSP interface. Most tests
 * build a definition, wrap it in an AudioEffectInternalDefinition, create a unit from it and then
 * drive the unit by kit calls, by rendering blocks or by calling the read callback directly. The
 * fixture empties both records before a test, and tests that change the master DSP's clock, flags
 * or rate put the saved values back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AudioManagerTestSupport.h"
#include "Runtime/Audio/AudioEffectInternal.h"
#include "Runtime/Misc/Plugins.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// What the test definitions' callbacks saw.
struct CallRecord
{
    int creates = 0;
    int releases = 0;
    int resets = 0;
    std::vector<unsigned int> positions;
    std::vector<std::pair<int, float>> parameterSets;
    // The answers RecordCreate and RecordReset give back. Zero means success; a test sets 1 to
    // play a failing callback, which the kit then sees as FMOD_ERR_PLUGIN.
    int createResult = 0;
    int resetResult = 0;
    // Taken inside the create callback, so it shows that the effect data was already in the state
    // when the definition's create ran.
    void* effectDataSeen = nullptr;
    KorvaAudioEffectState* lastState = nullptr;
};
// Global because the definition holds plain function pointers, which cannot carry a test object
// along.
CallRecord gCalls;

int RecordCreate(KorvaAudioEffectState* state)
{
    ++gCalls.creates;
    gCalls.effectDataSeen = state->effectdata;
    gCalls.lastState = state;
    return gCalls.createResult;
}

int RecordRelease(KorvaAudioEffectState*)
{
    ++gCalls.releases;
    return 0;
}

int RecordReset(KorvaAudioEffectState* state)
{
    ++gCalls.resets;
    gCalls.lastState = state;
    return gCalls.resetResult;
}

int RecordPosition(KorvaAudioEffectState*, unsigned int position)
{
    gCalls.positions.push_back(position);
    return 0;
}

int RecordSetParameter(KorvaAudioEffectState*, int index, float value)
{
    gCalls.parameterSets.push_back({index, value});
    return 0;
}

// The value depends on the index, 10 for parameter 0 and 11 for parameter 1, so an answer also
// tells which index was passed on. Both pointers are written without a check, so callers must give
// a value and a text buffer of at least 9 bytes.
int AnswerGetParameter(KorvaAudioEffectState*, int index, float* value, char* text)
{
    *value = 10.0f + static_cast<float>(index);
    std::strcpy(text, "answered");
    return 0;
}

// Builds a definition with no parameters, no flags and no process callback; tests that need these
// fill them in before wrapping the definition.
KorvaAudioEffectDefinition MakeDefinition(const char* name)
{
    KorvaAudioEffectDefinition definition;
    // Zeroing first leaves the unset callbacks null, and it also supplies the closing NUL of the
    // name, since the copy below stops one byte short of the field.
    std::memset(&definition, 0, sizeof(definition));
    definition.structsize = kKorvaAudioEffectDefinitionSize;
    definition.paramstructsize = kKorvaAudioEffectParameterSize;
    std::strncpy(definition.name, name, sizeof(definition.name) - 1);
    definition.create = &RecordCreate;
    definition.release = &RecordRelease;
    definition.reset = &RecordReset;
    definition.setposition = &RecordPosition;
    definition.setfloatparameter = &RecordSetParameter;
    definition.getfloatparameter = &AnswerGetParameter;
    return definition;
}

// What a process callback saw of its state, block by block.
struct BlockRecord
{
    uint64_t current;
    uint64_t previous;
    uint64_t hostClock;
    uint32_t flags;
    uint32_t rate;
    // Sum of the absolute sample values before this callback adds its own signal; 0 when the state
    // has no side-chain buffer.
    float sideChainAtEntry;
};
std::vector<BlockRecord> gBlocks;

// Adds absolute values so that samples of opposite sign cannot cancel: 0.5 and -0.5 give 1, not 0.
// The side-chain test relies on this when it takes a sum of 0 to mean a silent buffer.
float Sum(const float* buffer, size_t count)
{
    float sum = 0.0f;
    for (size_t i = 0; i < count; ++i)
        sum += std::fabs(buffer[i]);
    return sum;
}

// Records the block, passes it through, and adds a "sender" signal of 1 to the side-chain buffer.
int RecordBlock(KorvaAudioEffectState* state, float* in, float* out, unsigned int length, int inchannels,
                int outchannels)
{
    const size_t floats = static_cast<size_t>(length) * inchannels;
    // The record is filled before the side-chain buffer is changed below, so the entry sum holds
    // only what the host and the senders left there. The master clock is read at the same moment,
    // to be compared with the state's own tick.
    BlockRecord record = {state->currdsptick, state->prevdsptick, g_AudioMasterDSPInternal.dspTick.load(),
                          state->flags, state->samplerate,
                          state->sidechainbuffer != nullptr ? Sum(state->sidechainbuffer, floats) : 0.0f};
    gBlocks.push_back(record);
    // The copy is sized by the output channels, so it is a true pass-through only when input and
    // output have the same channel count.
    std::memcpy(out, in, static_cast<size_t>(length) * outchannels * sizeof(float));
    if (state->sidechainbuffer != nullptr)
        for (size_t i = 0; i < floats; ++i)
            state->sidechainbuffer[i] += 1.0f;
    return 0;
}

// Used as a create callback to set a flag the host does not own; later blocks then show whether
// the host's flag update keeps it.
int MarkMuted(KorvaAudioEffectState* state)
{
    state->flags |= kKorvaAudioEffectStateFlag_IsMuted;
    return 0;
}

// Gives the tests a loaded audio manager with a live FMOD system, and clears the global records so
// that counts start from zero in each test.
class AudioEffectHostTest : public AudioManagerFixture
{
protected:
    void SetUp() override
    {
        AudioManagerFixture::SetUp();
        gCalls = CallRecord();
        gBlocks.clear();
        Load();
        ASSERT_NE(nullptr, m_Manager->GetFMODSystem());
    }
    void TearDown() override
    {
        // Undoes the set-up from the inside out: the effect definitions go before the plug-ins
        // that offered them, and both go before the base fixture takes the manager down.
        CleanupAudioEffectDefinitions();
        PluginsClearForTests();
        AudioManagerFixture::TearDown();
    }
    FMOD::System* System() { return m_Manager->GetFMODSystem(); }
};
}

// Pins the memory layout of the three records shared with effect code. Order is compared field by
// field, and a few offsets and sizes are fixed exactly, so a field that is moved or inserted shows
// up here.
TEST(AudioEffectRecords, FieldsKeepTheirOrderAndTheSizeWordsAreOurRecords)
{
    // The definition: sizes, three unread words, count, flags, name, then the callbacks and parameter records.
    const size_t definitionOffsets[] = {
        offsetof(KorvaAudioEffectDefinition, structsize),   offsetof(KorvaAudioEffectDefinition, paramstructsize),
        offsetof(KorvaAudioEffectDefinition, apiversion),   offsetof(KorvaAudioEffectDefinition, pluginversion),
        offsetof(KorvaAudioEffectDefinition, channels),     offsetof(KorvaAudioEffectDefinition, numparameters),
        offsetof(KorvaAudioEffectDefinition, flags),        offsetof(KorvaAudioEffectDefinition, name),
        offsetof(KorvaAudioEffectDefinition, create),       offsetof(KorvaAudioEffectDefinition, release),
        offsetof(KorvaAudioEffectDefinition, reset),        offsetof(KorvaAudioEffectDefinition, process),
        offsetof(KorvaAudioEffectDefinition, setposition),  offsetof(KorvaAudioEffectDefinition, paramdefs),
        offsetof(KorvaAudioEffectDefinition, setfloatparameter),
        offsetof(KorvaAudioEffectDefinition, getfloatparameter),
        offsetof(KorvaAudioEffectDefinition, getfloatbuffer)};
    // Starts at 1 because each offset is compared with the one before it.
    for (size_t i = 1; i < sizeof(definitionOffsets) / sizeof(definitionOffsets[0]); ++i)
        EXPECT_LT(definitionOffsets[i - 1], definitionOffsets[i]) << "definition field " << i;
    // Five 4-byte words come before the count, 5 x 4 = 20. The count and the flags then fill the
    // 12 bytes up to the name at 32.
    EXPECT_EQ(20u, offsetof(KorvaAudioEffectDefinition, numparameters));
    EXPECT_EQ(32u, offsetof(KorvaAudioEffectDefinition, name));

    const size_t parameterOffsets[] = {
        offsetof(KorvaAudioEffectParameter, name),         offsetof(KorvaAudioEffectParameter, unit),
        offsetof(KorvaAudioEffectParameter, description),  offsetof(KorvaAudioEffectParameter, min),
        offsetof(KorvaAudioEffectParameter, max),          offsetof(KorvaAudioEffectParameter, defaultval),
        offsetof(KorvaAudioEffectParameter, displayscale), offsetof(KorvaAudioEffectParameter, displayexponent)};
    for (size_t i = 1; i < sizeof(parameterOffsets) / sizeof(parameterOffsets[0]); ++i)
        EXPECT_LT(parameterOffsets[i - 1], parameterOffsets[i]) << "parameter field " << i;

    // The state: the shared interface part, then the host's words.
    const size_t stateOffsets[] = {
        offsetof(KorvaAudioEffectState, structsize),      offsetof(KorvaAudioEffectState, samplerate),
        offsetof(KorvaAudioEffectState, currdsptick),     offsetof(KorvaAudioEffectState, prevdsptick),
        offsetof(KorvaAudioEffectState, sidechainbuffer), offsetof(KorvaAudioEffectState, effectdata),
        offsetof(KorvaAudioEffectState, flags),           offsetof(KorvaAudioEffectState, internal),
        offsetof(KorvaAudioEffectState, instancelinks),   offsetof(KorvaAudioEffectState, description),
        offsetof(KorvaAudioEffectState, dsp)};
    for (size_t i = 1; i < sizeof(stateOffsets) / sizeof(stateOffsets[0]); ++i)
        EXPECT_LT(stateOffsets[i - 1], stateOffsets[i]) << "state field " << i;

    EXPECT_EQ(sizeof(KorvaAudioEffectDefinition), kKorvaAudioEffectDefinitionSize);
    EXPECT_EQ(sizeof(KorvaAudioEffectParameter), kKorvaAudioEffectParameterSize);
    // The size an effect is told covers only the fields before instancelinks, so the host's own
    // words behind it can change without altering the announced size.
    EXPECT_EQ(offsetof(KorvaAudioEffectState, instancelinks), kKorvaAudioEffectStateInterfaceSize);
}

// Destroys all the source memory between wrapping the definition and creating the unit, so
// anything read afterwards must come from copies the wrapper made.
TEST_F(AudioEffectHostTest, TheDescriptionOwnsCopiesOfTheDefinitionsParameters)
{
    struct Case
    {
        const char* label;
        int parameterCount;
    };
    const Case cases[] = {{"three parameters", 3}, {"no parameters", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The definition and its texts live in memory the test frees before the unit is made.
        KorvaAudioEffectDefinition* definition =
            static_cast<KorvaAudioEffectDefinition*>(std::malloc(sizeof(KorvaAudioEffectDefinition)));
        *definition = MakeDefinition("");
        // Fills the 32 bytes of the name with text and no closing NUL; the last byte copied is the
        // "t" of "than". The wrapper must therefore end the name itself, which leaves 31
        // characters including the trailing space.
        std::memcpy(definition->name, "An effect whose name is longer than thirty-two bytes", 32);
        KorvaAudioEffectParameter* parameters = nullptr;
        std::vector<char*> texts;
        if (c.parameterCount > 0)
        {
            parameters = static_cast<KorvaAudioEffectParameter*>(
                std::calloc(c.parameterCount, sizeof(KorvaAudioEffectParameter)));
            for (int i = 0; i < c.parameterCount; ++i)
            {
                KorvaAudioEffectParameter& p = parameters[i];
                std::snprintf(p.name, sizeof(p.name), "Param%d", i);
                std::snprintf(p.unit, sizeof(p.unit), "unit%d", i);
                char* text = static_cast<char*>(std::malloc(32));
                std::snprintf(text, 32, "What parameter %d does", i);
                texts.push_back(text);
                p.description = text;
                // Limits and default differ per index, so mixed-up records are noticed: parameter
                // 2 gets -3, 12 and a default of 1.
                p.min = -1.0f - i;
                p.max = 10.0f + i;
                p.defaultval = 0.5f * i;
            }
        }
        definition->numparameters = c.parameterCount;
        // Stays null in the case without parameters, where the count is 0 as well.
        definition->paramdefs = parameters;

        AudioEffectInternalDefinition internal(definition, false);
        for (char* text : texts)
        {
            // Overwritten before it is freed, so a description that still pointed here would not
            // match the expected text by luck.
            std::memset(text, 'X', 31);
            std::free(text);
        }
        if (parameters != nullptr)
            std::memset(parameters, 0xCD, c.parameterCount * sizeof(KorvaAudioEffectParameter));
        std::free(parameters);
        std::memset(definition, 0xCD, sizeof(*definition));
        std::free(definition);

        EXPECT_EQ(std::string("An effect whose name is longer "), internal.GetName()) << "cut to 31 bytes and a NUL";
        FMOD::DSP* dsp = internal.CreateDSP(System(), nullptr, nullptr);
        ASSERT_NE(nullptr, dsp);
        char unitName[32] = {};
        dsp->getInfo(unitName, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(std::string("An effect whose name is longer "), unitName);
        // Starts at -1 so that an untouched value cannot pass for the expected 0 of the second
        // case.
        int count = -1;
        dsp->getNumParameters(&count);
        ASSERT_EQ(c.parameterCount, count);
        for (int i = 0; i < count; ++i)
        {
            char name[16] = {};
            char label[16] = {};
            char description[64] = {};
            float min = 0.0f;
            float max = 0.0f;
            ASSERT_EQ(FMOD_OK, dsp->getParameterInfo(i, name, label, description, sizeof(description), &min, &max));
            EXPECT_EQ("Param" + std::to_string(i), name);
            EXPECT_EQ("unit" + std::to_string(i), label);
            EXPECT_EQ("What parameter " + std::to_string(i) + " does", description);
            EXPECT_EQ(-1.0f - i, min);
            EXPECT_EQ(10.0f + i, max);
            // getParameterInfo does not report the default value, so it is read from the kit
            // description instead.
            EXPECT_EQ(0.5f * i, internal.GetDescription()->GetKitDescription().paramdesc[i].defaultval);
            EXPECT_EQ(std::string(description), internal.GetDefinition().paramdefs[i].description)
                << "the definition's copy points at the owned text";
        }
        // The kit sets every parameter to its default after creation.
        ASSERT_EQ(static_cast<size_t>(c.parameterCount), gCalls.parameterSets.size());
        for (int i = 0; i < c.parameterCount; ++i)
            EXPECT_EQ(0.5f * i, gCalls.parameterSets[i].second);
        // The record is shared by both cases; without this the second one would still find the
        // three sets of the first and fail its count of 0.
        gCalls.parameterSets.clear();
        EXPECT_EQ(FMOD_OK, dsp->release());
    }
}

// Follows one unit from creation to release and checks that reset, set, get and set-position
// arrive at the definition with the right arguments, and that instance and reference counts return
// to their starting values.
TEST_F(AudioEffectHostTest, CallbacksReachTheDefinitionWithTheUnitsState)
{
    KorvaAudioEffectDefinition definition = MakeDefinition("Forwarded");
    KorvaAudioEffectParameter parameter = {"Gain", "dB", "Level", -80.0f, 20.0f, 0.0f, 1.0f, 1.0f};
    definition.numparameters = 1;
    definition.paramdefs = &parameter;
    AudioEffectInternalDefinition internal(&definition, true);
    // Only the address matters here: the create callback must see this same pointer.
    int effectData = 7;
    float sideChain[4] = {};
    FMOD::DSP* dsp = internal.CreateDSP(System(), &effectData, sideChain);
    ASSERT_NE(nullptr, dsp);
    EXPECT_EQ(1u, internal.GetInstanceCount());
    EXPECT_EQ(2, internal.GetDescription()->GetRefCount()) << "the definition's and the unit's";

    ASSERT_EQ(1, gCalls.creates);
    KorvaAudioEffectState* state = gCalls.lastState;
    EXPECT_EQ(&effectData, gCalls.effectDataSeen);
    EXPECT_EQ(kKorvaAudioEffectStateInterfaceSize, state->structsize);
    EXPECT_EQ(sideChain, state->sidechainbuffer);
    EXPECT_EQ(&g_AudioMasterDSPInternal, state->internal);
    EXPECT_EQ(dsp, state->dsp);
    EXPECT_EQ(static_cast<uint32_t>(OutputRate()), state->samplerate);
    // A side-chain buffer was passed in, yet the flag stays clear, because it follows the
    // definition's flags and not the presence of a buffer.
    EXPECT_EQ(0u, state->flags & kKorvaAudioEffectStateFlag_IsSideChainTarget) << "not a side-chain target";

    EXPECT_EQ(FMOD_OK, dsp->reset());
    EXPECT_EQ(1, gCalls.resets);
    EXPECT_EQ(state, gCalls.lastState);
    gCalls.resetResult = 1;
    EXPECT_EQ(FMOD_ERR_PLUGIN, dsp->reset()) << "a failing definition callback is code 80";
    gCalls.resetResult = 0;

    // Drops the default value that the kit set at creation, so the next entry is the one made by
    // this test.
    gCalls.parameterSets.clear();
    EXPECT_EQ(FMOD_OK, dsp->setParameter(0, 12.5f));
    ASSERT_EQ(1u, gCalls.parameterSets.size());
    EXPECT_EQ(0, gCalls.parameterSets[0].first);
    EXPECT_EQ(12.5f, gCalls.parameterSets[0].second);
    float value = 0.0f;
    char text[32] = {};
    EXPECT_EQ(FMOD_OK, dsp->getParameter(0, &value, text, sizeof(text)));
    // 10 plus index 0, as AnswerGetParameter computes it.
    EXPECT_EQ(10.0f, value);
    EXPECT_STREQ("answered", text);

    // Set-position reaches the definition through a channel playing the unit.
    FMOD::Channel* channel = nullptr;
    // Started paused, since the channel is needed only to carry the position call.
    ASSERT_EQ(FMOD_OK, System()->playDSP(FMOD_CHANNEL_FREE, dsp, true, &channel));
    EXPECT_EQ(FMOD_OK, channel->setPosition(4410, FMOD_TIMEUNIT_PCM));
    ASSERT_EQ(1u, gCalls.positions.size());
    EXPECT_EQ(4410u, gCalls.positions[0]);

    // A unit whose state is gone answers 36 and calls nothing.
    dsp->setUserData(nullptr);
    EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, dsp->reset());
    EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, dsp->setParameter(0, 1.0f));
    // The two counted resets are the successful one and the failing one above; the call without
    // state added none.
    EXPECT_EQ(2, gCalls.resets) << "no definition call without state";
    // Put back before the release, because the callbacks find the state through the DSP's user
    // data and the definition's release must still run once.
    dsp->setUserData(state);

    EXPECT_EQ(FMOD_OK, dsp->release());
    EXPECT_EQ(1, gCalls.releases);
    EXPECT_EQ(0u, internal.GetInstanceCount());
    EXPECT_EQ(1, internal.GetDescription()->GetRefCount());
}

// Leaves all callbacks null, and the parameter's description too, then runs the unit through
// creation, reset, set, get and release. Each must succeed with nothing to forward to.
TEST_F(AudioEffectHostTest, MissingCallbacksCountAsSuccess)
{
    KorvaAudioEffectDefinition definition;
    std::memset(&definition, 0, sizeof(definition));
    std::strcpy(definition.name, "Bare");
    KorvaAudioEffectParameter parameter = {"Mix", "%", nullptr, 0.0f, 1.0f, 0.25f, 1.0f, 1.0f};
    definition.numparameters = 1;
    definition.paramdefs = &parameter;
    AudioEffectInternalDefinition internal(&definition, false);
    FMOD::DSP* dsp = internal.CreateDSP(System(), nullptr, nullptr);
    ASSERT_NE(nullptr, dsp);
    EXPECT_EQ(FMOD_OK, dsp->reset());
    EXPECT_EQ(FMOD_OK, dsp->setParameter(0, 0.5f));
    float value = 0.0f;
    // Asks with no text buffer as well; only the result code is checked, not the value.
    EXPECT_EQ(FMOD_OK, dsp->getParameter(0, &value, nullptr, 0));
    EXPECT_EQ(FMOD_OK, dsp->release());
}

TEST_F(AudioEffectHostTest, ADefinitionThatDeclaresParametersWithoutRecordsGetsNone)
{
    // Must exist before the definition is wrapped, because the error is logged by the constructor.
    LogRecorder log;
    KorvaAudioEffectDefinition definition = MakeDefinition("Broken");
    definition.numparameters = 2;
    definition.paramdefs = nullptr;
    AudioEffectInternalDefinition internal(&definition, false);
    EXPECT_TRUE(log.Contains("Audio effect Broken declares 2 parameters but gives none; it gets no parameters.",
                             kError));
    // The wrapper's own copy has its count lowered to 0, so code that loops over the parameters
    // never follows the null record pointer.
    EXPECT_EQ(0u, internal.GetDefinition().numparameters);
    FMOD::DSP* dsp = internal.CreateDSP(System(), nullptr, nullptr);
    ASSERT_NE(nullptr, dsp);
    int count = -1;
    dsp->getNumParameters(&count);
    EXPECT_EQ(0, count);
    EXPECT_EQ(FMOD_OK, dsp->release());
}

// A refused creation must give back what it took: no instance is counted and the description's
// reference count is as before. The same wrapper must then still be able to create a unit.
TEST_F(AudioEffectHostTest, AFailedCreationLeavesNoStateBehind)
{
    // The create forwarding's answer to the kit, seen through the shared kit description.
    static FMOD_DSP_CREATECALLBACK forward = nullptr;
    static FMOD_RESULT answered = FMOD_OK;
    KorvaAudioEffectDefinition definition = MakeDefinition("Refuses");
    definition.flags = kKorvaAudioEffectDefinitionFlag_IsSideChainTarget;
    gCalls.createResult = 1;
    AudioEffectInternalDefinition internal(&definition, true);
    FMOD_DSP_DESCRIPTION& kit = internal.GetDescription()->GetKitDescription();
    // Slips a wrapper between the kit and the real create forwarding. CreateDSP returns only a
    // null pointer on failure, so this is how the result code given to the kit becomes visible.
    forward = kit.create;
    kit.create = [](FMOD_DSP_STATE* state) -> FMOD_RESULT {
        answered = forward(state);
        return answered;
    };

    // Taken before the attempt, to be compared with the count after the failure.
    const int references = internal.GetDescription()->GetRefCount();
    EXPECT_EQ(nullptr, internal.CreateDSP(System(), nullptr, nullptr));
    EXPECT_EQ(1, gCalls.creates);
    EXPECT_EQ(FMOD_ERR_PLUGIN, answered);
    EXPECT_EQ(0u, internal.GetInstanceCount());
    EXPECT_EQ(references, internal.GetDescription()->GetRefCount());
    EXPECT_EQ(0, gCalls.releases) << "the kit runs no release for a unit it did not make";
    EXPECT_EQ(nullptr, internal.CreateDSP(nullptr, nullptr, nullptr)) << "no system";

    // The same definition makes a side-chain target once its create callback succeeds.
    gCalls.createResult = 0;
    float sideChain[2] = {};
    FMOD::DSP* dsp = internal.CreateDSP(System(), nullptr, sideChain);
    ASSERT_NE(nullptr, dsp);
    EXPECT_EQ(FMOD_OK, answered);
    EXPECT_EQ(static_cast<uint32_t>(kKorvaAudioEffectStateFlag_IsSideChainTarget),
              gCalls.lastState->flags & kKorvaAudioEffectStateFlag_IsSideChainTarget);
    // Destroying a tracking definition releases its live units.
}

// Renders real blocks with a probe in the master group and compares what its process callback saw
// with the master DSP's clock, flags and sample rate.
TEST_F(AudioEffectHostTest, ReadFollowsTheHostClockFlagsAndRate)
{
    KorvaAudioEffectDefinition definition = MakeDefinition("Probe");
    definition.create = &MarkMuted;
    definition.process = &RecordBlock;
    FMOD::DSP* dsp = nullptr;
    {
        // Created without tracking, so the end of this scope destroys the definition but leaves
        // the unit alive.
        AudioEffectInternalDefinition internal(&definition, false);
        dsp = internal.CreateDSP(System(), nullptr, nullptr);
    }
    ASSERT_NE(nullptr, dsp) << "the unit outlives its short-lived definition";
    // Added after the master DSP, the probe runs after it in each block.
    ASSERT_EQ(FMOD_OK, m_Manager->GetChannelGroup_FMODMaster()->addDSP(dsp, nullptr));

    const uint32_t savedFlags = g_AudioMasterDSPInternal.flags.load();
    const int savedRate = g_AudioMasterDSPInternal.sampleRate.load();
    Render(2);
    // Changed after two rendered blocks, so records 0 and 1 show the normal values and record 2
    // the altered ones. The rate need only differ from the real one to prove that it is read anew
    // for the block.
    g_AudioMasterDSPInternal.flags.store(AudioMasterDSPInternal::kPlaying | AudioMasterDSPInternal::kPaused);
    g_AudioMasterDSPInternal.sampleRate.store(12345);
    Render(1);
    // Restored before the first assertion, since a failing ASSERT leaves the function and would
    // carry the altered values into later tests.
    g_AudioMasterDSPInternal.flags.store(savedFlags);
    g_AudioMasterDSPInternal.sampleRate.store(savedRate);

    ASSERT_EQ(3u, gBlocks.size());
    for (size_t i = 0; i < gBlocks.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(gBlocks[i].hostClock, gBlocks[i].current) << "the host clock at the block";
        // The first block has no recorded predecessor to compare its previous tick with.
        if (i > 0)
        {
            EXPECT_EQ(gBlocks[i - 1].current, gBlocks[i].previous);
            EXPECT_EQ(BlockLength(), gBlocks[i].current - gBlocks[i - 1].current);
        }
    }
    // Playing and muted together make 5; paused adds 2, which gives the 7 expected in the third
    // block.
    EXPECT_EQ(5u, gBlocks[0].flags) << "playing, and the muted bit kept";
    EXPECT_EQ(static_cast<uint32_t>(OutputRate()), gBlocks[0].rate);
    EXPECT_EQ(7u, gBlocks[2].flags) << "playing and paused copied, muted kept";
    EXPECT_EQ(12345u, gBlocks[2].rate);
    EXPECT_EQ(FMOD_OK, dsp->release());
}

// Calls the read callback by hand with a chosen master clock, so a missed block can be staged
// exactly. In consecutive blocks the effect sees the senders' signal and the buffer is emptied
// afterwards; after a gap the stale signal is emptied first.
TEST_F(AudioEffectHostTest, SideChainBufferIsClearedOncePerBlock)
{
    KorvaAudioEffectDefinition definition = MakeDefinition("Ducker");
    definition.process = &RecordBlock;
    definition.flags = kKorvaAudioEffectDefinitionFlag_IsSideChainTarget;
    AudioEffectInternalDefinition internal(&definition, true);
    const unsigned int length = 512;
    const int channels = 2;
    std::vector<float> sideChain(length * channels, 0.0f);
    std::vector<float> in(length * channels, 0.25f);
    std::vector<float> out(length * channels, 0.0f);
    FMOD::DSP* dsp = internal.CreateDSP(System(), nullptr, sideChain.data());
    ASSERT_NE(nullptr, dsp);
    // A minimal kit state: the read callback is handed the unit through the instance pointer, as
    // the mixer would do it.
    FMOD_DSP_STATE dspState = {reinterpret_cast<FMOD_DSP*>(dsp), nullptr, 0};

    struct Block
    {
        const char* label;
        uint64_t hostClock;
        bool senderContentSeen;       // the process callback finds what the senders added since the last block
        bool clearedAfterProcessing;
    };
    // Each block's clock is the master clock after the block was counted; before each block the senders add 2.
    const Block blocks[] = {{"first block", 512, true, true},
                            {"consecutive", 1024, true, true},
                            {"consecutive again", 1536, true, true},
                            {"one block missed (bypassed)", 2560, false, false},
                            {"consecutive after the gap", 3072, true, true}};
    const uint64_t savedClock = g_AudioMasterDSPInternal.dspTick.load();
    for (const Block& block : blocks)
    {
        SCOPED_TRACE(block.label);
        // Adds to what is there instead of overwriting it, so anything the previous block left
        // behind would remain in the buffer.
        for (float& value : sideChain)
            value += 2.0f;
        g_AudioMasterDSPInternal.dspTick.store(block.hostClock);
        // Keeps index 0 below pointing at the record of the current block.
        gBlocks.clear();
        ASSERT_EQ(FMOD_OK, KorvaAudioEffect_InternalReadCallback(&dspState, in.data(), out.data(), length, channels,
                                                                  channels));
        ASSERT_EQ(1u, gBlocks.size());
        EXPECT_EQ(block.senderContentSeen, gBlocks[0].sideChainAtEntry != 0.0f);
        EXPECT_EQ(block.clearedAfterProcessing, Sum(sideChain.data(), sideChain.size()) == 0.0f);
        EXPECT_EQ(0.25f, out[length * channels - 1]);
    }
    g_AudioMasterDSPInternal.dspTick.store(savedClock);

    // A unit that is not a side-chain target never touches the buffer.
    KorvaAudioEffectDefinition plain = MakeDefinition("Plain");
    plain.process = &RecordBlock;
    AudioEffectInternalDefinition plainInternal(&plain, false);
    // Starts silent, so after one block the 512 x 2 samples hold 1 each and sum to 1024; clearing
    // after processing would give 0.
    std::vector<float> untouched(length * channels, 0.0f);
    FMOD::DSP* plainDSP = plainInternal.CreateDSP(System(), nullptr, untouched.data());
    ASSERT_NE(nullptr, plainDSP);
    FMOD_DSP_STATE plainState = {reinterpret_cast<FMOD_DSP*>(plainDSP), nullptr, 0};
    KorvaAudioEffect_InternalReadCallback(&plainState, in.data(), out.data(), length, channels, channels);
    EXPECT_EQ(static_cast<float>(length * channels), Sum(untouched.data(), untouched.size()))
        << "only the process callback's own additions";
    EXPECT_EQ(FMOD_OK, plainDSP->release());
}

// Plays a generated tone through the master group and checks both jobs of the master DSP: the
// clock advances by the rendered frames, and the samples come out unchanged.
TEST_F(AudioEffectHostTest, TheMasterDSPCountsBlocksAndPassesTheMixThrough)
{
    // A tone through the master group comes out sample for sample.
    audiotest::Tone tone;
    // The tone runs at the output rate, so rendered frame n is also tone sample n and the expected
    // value can be computed directly.
    tone.rate = OutputRate();
    FMOD_DSP_DESCRIPTION toneDescription = audiotest::ToneDescription(&tone);
    FMOD::DSP* toneDSP = nullptr;
    ASSERT_EQ(FMOD_OK, System()->createDSP(&toneDescription, &toneDSP));
    FMOD::Channel* channel = nullptr;
    ASSERT_EQ(FMOD_OK, System()->playDSP(FMOD_CHANNEL_FREE, toneDSP, false, &channel));

    const uint64_t before = g_AudioMasterDSPInternal.dspTick.load();
    const unsigned int blocks = 6;
    const std::vector<float> out = Render(blocks);
    EXPECT_EQ(before + static_cast<uint64_t>(blocks) * BlockLength(), g_AudioMasterDSPInternal.dspTick.load());
    // The channel count is worked out from the interleaved output: total samples divided by
    // rendered frames.
    const size_t channels = out.size() / (static_cast<size_t>(blocks) * BlockLength());
    // Compares every 37th frame, and of each only the first channel.
    for (size_t frame = 0; frame < static_cast<size_t>(blocks) * BlockLength(); frame += 37)
    {
        const double t = static_cast<double>(frame) / tone.rate;
        const float expected = tone.amplitude * static_cast<float>(std::sin(2.0 * M_PI * tone.frequency * t));
        ASSERT_NEAR(expected, out[frame * channels], 1e-5f) << "frame " << frame;
    }
    EXPECT_EQ(FMOD_OK, toneDSP->release());
}

namespace
{
// A plug-in whose offered effects the test changes between refreshes.
std::vector<KorvaAudioEffectDefinition*> gOffered;

// Hands out a pointer into gOffered's own storage, so the array is good only until the test next
// changes the vector.
int OfferDefinitions(AudioEffectDefinition*** definitions)
{
    *definitions = gOffered.data();
    return static_cast<int>(gOffered.size());
}
}

// Changes the plug-in's offer between calls and checks that each refresh keeps, drops or creates
// definitions by name. Units are not released by hand here, so the release counts show what the
// refresh itself did.
TEST_F(AudioEffectHostTest, PluginEffectsAreRefreshedByName)
{
    KorvaAudioEffectDefinition a = MakeDefinition("Plugin A");
    KorvaAudioEffectDefinition b = MakeDefinition("Plugin B");
    PluginsAddForTests({nullptr, nullptr, nullptr, nullptr});   // a plug-in without effects
    PluginsAddForTests({nullptr, nullptr, nullptr, &OfferDefinitions});

    gOffered = {&a, &b};
    int count = -1;
    AudioEffectInternalDefinition** definitions = GetAudioEffectDefinitions(&count);
    ASSERT_EQ(2, count);
    ASSERT_NE(nullptr, definitions);
    EXPECT_STREQ("Plugin A", definitions[0]->GetName());
    EXPECT_STREQ("Plugin B", definitions[1]->GetName());
    // Remembers the definition itself, not its slot, so later refreshes can be checked for
    // returning the same object.
    AudioEffectInternalDefinition* keptA = definitions[0];
    // One unit for A and two for B, so the release total tells whose units went: 2 once B is
    // dropped, 3 once A follows.
    ASSERT_NE(nullptr, definitions[0]->CreateDSP(System(), nullptr, nullptr));
    ASSERT_NE(nullptr, definitions[1]->CreateDSP(System(), nullptr, nullptr));
    ASSERT_NE(nullptr, definitions[1]->CreateDSP(System(), nullptr, nullptr));
    EXPECT_EQ(2u, definitions[1]->GetInstanceCount());

    // B is no longer offered: its definition goes, and each of its units is released.
    gOffered = {&a};
    definitions = GetAudioEffectDefinitions(&count);
    ASSERT_EQ(1, count);
    EXPECT_EQ(keptA, definitions[0]) << "a kept name keeps its definition";
    EXPECT_EQ(2, gCalls.releases);
    EXPECT_EQ(1u, keptA->GetInstanceCount());

    // The same name offered twice is one definition; then B comes back as a new one.
    gOffered = {&a, &a, &b};
    definitions = GetAudioEffectDefinitions(&count);
    ASSERT_EQ(2, count);
    EXPECT_EQ(keptA, definitions[0]);
    EXPECT_STREQ("Plugin B", definitions[1]->GetName());
    // No units carry over from the earlier B; theirs were released together with its definition.
    EXPECT_EQ(0u, definitions[1]->GetInstanceCount());

    // Removal moves the last entry into the gap: dropping A leaves B first.
    gOffered = {&b};
    definitions = GetAudioEffectDefinitions(&count);
    ASSERT_EQ(1, count);
    EXPECT_STREQ("Plugin B", definitions[0]->GetName());
    // The total grows from 2 to 3 only, as the returned B had no units and was kept.
    EXPECT_EQ(3, gCalls.releases) << "A's unit was released";

    gOffered.clear();
    EXPECT_EQ(nullptr, GetAudioEffectDefinitions(&count));
    EXPECT_EQ(0, count);

    // An effect is on offer again, so the empty answer below can come only from audio being
    // disabled.
    gOffered = {&a};
    m_Manager->SetDisableAudio(true);
    // Set to -1 so that the 0 expected below must have been written by the call.
    count = -1;
    EXPECT_EQ(nullptr, GetAudioEffectDefinitions(&count));
    EXPECT_EQ(0, count);
    m_Manager->SetDisableAudio(false);
    // The fixture does not reset this vector, and its pointers refer to definitions local to this
    // test, so it is emptied before they go out of scope.
    gOffered.clear();
}
