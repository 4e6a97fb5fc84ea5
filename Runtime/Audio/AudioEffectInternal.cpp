/*
 * Runs plug-in effects as kit units. GetAudioEffectDefinitions collects what the plug-ins offer
 * into a global list of definitions, and each definition makes units through CreateDSP. A unit
 * carries its state record as kit user data; the callbacks at the end fetch it from there and pass
 * it to the effect's own functions. The definition and each state hold a reference on one shared
 * description, so the callbacks and parameter texts outlive the definition while a unit still
 * needs them. Callbacks must find the user data in place, so CreateDSP fills the state before it
 * calls the kit.
 */
#include "Runtime/Audio/AudioEffectInternal.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Misc/Plugins.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
const FMOD_RESULT kDefinitionCallbackFailed = FMOD_ERR_PLUGIN;
const size_t kInitialRegistryCapacity = 1024;

// Every nonzero result becomes the same kit error, so the effect's own error number does not reach
// the kit.
FMOD_RESULT ToKitResult(int definitionResult)
{
    return definitionResult == 0 ? FMOD_OK : kDefinitionCallbackFailed;
}

// The state a unit carries as its user data; a kit error, or 36 for a unit without state, in result.
KorvaAudioEffectState* StateOf(FMOD_DSP_STATE* dspState, FMOD_RESULT& result)
{
    // Null is returned exactly when result is not FMOD_OK, so the callbacks test only the pointer
    // and then hand result back to the kit.
    void* userData = nullptr;
    result = reinterpret_cast<FMOD::DSP*>(dspState->instance)->getUserData(&userData);
    if (result != FMOD_OK)
        return nullptr;
    if (userData == nullptr)
        result = FMOD_ERR_INVALID_HANDLE;
    return static_cast<KorvaAudioEffectState*>(userData);
}

// The state follows the host record: its play-state bits, the current tick and the output rate.
void RefreshFromHost(KorvaAudioEffectState& state)
{
    // The three loads are relaxed and independent: flags, tick and rate are each whole values but
    // need not stem from the same moment.
    const AudioMasterDSPInternal& host = *state.internal;
    const uint32_t playState = kKorvaAudioEffectStateFlag_IsPlaying | kKorvaAudioEffectStateFlag_IsPaused;
    // Only the two play-state bits are replaced; side-chain and mute bits stay as the state has
    // them. For example, state flags 9 (side-chain target, playing) with host flags 3 (playing,
    // paused) give 8 | 3 = 11.
    state.flags = (state.flags & ~playState) | (host.flags.load(std::memory_order_relaxed) & playState);
    state.currdsptick = host.dspTick.load(std::memory_order_relaxed);
    state.samplerate = static_cast<uint32_t>(host.sampleRate.load(std::memory_order_relaxed));
}

// The list links sit inside the state record, so stepping back by their offset gives the record.
// Never pass the sentinel: it is allocated alone and has no state around it.
KorvaAudioEffectState* StateFromLinks(KorvaAudioEffectInstanceLinks* links)
{
    return reinterpret_cast<KorvaAudioEffectState*>(reinterpret_cast<char*>(links) -
                                                    offsetof(KorvaAudioEffectState, instancelinks));
}

// A null prev means "in no list". States made without instance tracking are zeroed and stay that
// way, so DestroyState can call this for them too, and a second call does nothing.
void Unlink(KorvaAudioEffectInstanceLinks& links)
{
    if (links.prev == nullptr)
        return;
    links.prev->next = links.next;
    links.next->prev = links.prev;
    links.prev = nullptr;
    links.next = nullptr;
}

// The list is a ring closed by the sentinel, whose prev is the last entry. In an empty list that
// is the sentinel itself, so the same four writes also set its next. The old last entry must be
// linked before sentinel.prev is overwritten.
void AppendTo(KorvaAudioEffectInstanceLinks& sentinel, KorvaAudioEffectInstanceLinks& links)
{
    links.prev = sentinel.prev;
    links.next = &sentinel;
    sentinel.prev->next = &links;
    sentinel.prev = &links;
}

// Unlinks the state, drops its description reference and frees it.
void DestroyState(KorvaAudioEffectState* state)
{
    // The release may delete the description, so callers must be done with the definition they got
    // through this state.
    Unlink(state->instancelinks);
    state->description->Release();
    KORVA_FREE(kMemAudio, state);
}

// Copies at most size - 1 bytes of a fixed-size text and terminates it.
void CopyFixedText(char* destination, const char* source, size_t size)
{
    // Reads size bytes whatever the text's length, so the source array must be at least that long.
    // It need not be terminated: a 32-byte name filled to the end keeps its first 31 characters.
    std::memcpy(destination, source, size);
    destination[size - 1] = '\0';
}

// Null until the first GetAudioEffectDefinitions call with audio enabled. The list owns its
// definitions.
dynamic_array<AudioEffectInternalDefinition*>* gPluginDefinitions = nullptr;

void CleanupPluginDefinitions()
{
    CleanupAudioEffectDefinitions();
}

// No initialize function is registered because the list is built on first use.
RegisterRuntimeInitializeAndCleanup s_PluginDefinitionCallbacks(nullptr, CleanupPluginDefinitions);
}

// The reference count starts at 0, so the creator has to call AddRef before any Release.
AudioEffectInternalDescription::AudioEffectInternalDescription(const KorvaAudioEffectDefinition& definition)
    : m_KitParameters(nullptr), m_Parameters(nullptr), m_RefCount(0)
{
    // Kit fields that are not set below stay zero.
    std::memset(&m_KitDescription, 0, sizeof(m_KitDescription));
    // This copies pointers as they are; paramdefs still points at the caller's memory until it is
    // replaced near the end.
    m_Definition = definition;
    CopyFixedText(m_Definition.name, definition.name, sizeof(m_Definition.name));
    CopyFixedText(m_KitDescription.name, definition.name, sizeof(m_KitDescription.name));

    uint32_t count = definition.numparameters;
    if (count > 0 && definition.paramdefs == nullptr)
    {
        ErrorString(Format("Audio effect %s declares %u parameters but gives none; it gets no parameters.",
                           m_Definition.name, count)
                        .c_str());
        count = 0;
    }
    if (count > 0)
    {
        // Two parallel arrays are built, one record each per parameter in the definition's order.
        // A parameter index from the kit therefore means the same entry in paramdefs.
        m_KitParameters = static_cast<FMOD_DSP_PARAMETERDESC*>(
            KORVA_MALLOC(kMemAudio, count * sizeof(FMOD_DSP_PARAMETERDESC)));
        m_Parameters = static_cast<KorvaAudioEffectParameter*>(
            KORVA_MALLOC(kMemAudio, count * sizeof(KorvaAudioEffectParameter)));
        // Zeroing leaves a null description for a parameter without text, where the destructor
        // would otherwise read an unset pointer.
        std::memset(m_KitParameters, 0, count * sizeof(FMOD_DSP_PARAMETERDESC));
        std::memcpy(m_Parameters, definition.paramdefs, count * sizeof(KorvaAudioEffectParameter));
        for (uint32_t i = 0; i < count; ++i)
        {
            const KorvaAudioEffectParameter& parameter = m_Parameters[i];
            FMOD_DSP_PARAMETERDESC& kit = m_KitParameters[i];
            kit.defaultval = parameter.defaultval;
            if (parameter.description != nullptr)
            {
                const size_t length = std::strlen(parameter.description);
                char* text = static_cast<char*>(KORVA_MALLOC(kMemAudio, length + 1));
                std::memcpy(text, parameter.description, length + 1);
                kit.description = text;
            }
            CopyFixedText(kit.label, parameter.unit, sizeof(kit.label));
            kit.min = parameter.min;
            kit.max = parameter.max;
            CopyFixedText(kit.name, parameter.name, sizeof(kit.name));
            // The copy's texts are the owned ones: the definition's may be freed.
            m_Parameters[i].description = kit.description;
        }
    }
    // Both descriptions take the corrected count, 0 when the definition gave no records, so
    // neither promises entries that the arrays lack. The destructor also relies on it for its
    // loop.
    m_Definition.numparameters = count;
    m_Definition.paramdefs = m_Parameters;
    m_KitDescription.numparameters = static_cast<int>(count);
    m_KitDescription.paramdesc = m_KitParameters;

    m_KitDescription.create = &KorvaAudioEffect_InternalCreateCallback;
    m_KitDescription.release = &KorvaAudioEffect_InternalReleaseCallback;
    m_KitDescription.reset = &KorvaAudioEffect_InternalResetCallback;
    m_KitDescription.read = &KorvaAudioEffect_InternalReadCallback;
    m_KitDescription.setposition = &KorvaAudioEffect_InternalSetPositionCallback;
    m_KitDescription.setparameter = &KorvaAudioEffect_InternalSetFloatParameterCallback;
    m_KitDescription.getparameter = &KorvaAudioEffect_InternalGetFloatParameterCallback;
}

AudioEffectInternalDescription::~AudioEffectInternalDescription()
{
    // The texts are freed through the kit records only. m_Parameters holds the same pointers, so
    // freeing them there as well would free each text twice.
    for (int i = 0; i < m_KitDescription.numparameters; ++i)
        KORVA_FREE(kMemAudio, const_cast<char*>(m_KitParameters[i].description));
    KORVA_FREE(kMemAudio, m_KitParameters);
    KORVA_FREE(kMemAudio, m_Parameters);
}

void AudioEffectInternalDescription::Release()
{
    // The object may be gone after this call, so a caller must drop its pointer. A definition with
    // two units holds three references: its own and one per state.
    if (--m_RefCount == 0)
        korva_delete(this, kMemAudio);
}

AudioEffectInternalDefinition::AudioEffectInternalDefinition(KorvaAudioEffectDefinition* definition,
                                                             bool trackInstances)
    : m_Keep(false), m_Description(nullptr), m_Instances(nullptr)
{
    // A null definition becomes an all-zero one: empty name, no parameters, no callbacks. The
    // description copies it, so a local is enough.
    KorvaAudioEffectDefinition empty;
    std::memset(&empty, 0, sizeof(empty));
    m_Description = KORVA_NEW(AudioEffectInternalDescription, kMemAudio)(definition != nullptr ? *definition : empty);
    m_Description->AddRef();
    if (trackInstances)
    {
        m_Instances = static_cast<KorvaAudioEffectInstanceLinks*>(
            KORVA_MALLOC(kMemAudio, sizeof(KorvaAudioEffectInstanceLinks)));
        // A sentinel linked to itself is the empty list.
        m_Instances->prev = m_Instances;
        m_Instances->next = m_Instances;
    }
}

// Each turn of the loop takes the first entry off the list, through the release callback or by
// hand, so the loop ends even if the kit refuses. A state left with the kit keeps its own
// description reference, and its callbacks stay valid after the definition's reference is dropped
// below.
AudioEffectInternalDefinition::~AudioEffectInternalDefinition()
{
    if (m_Instances != nullptr)
    {
        // Releasing a unit runs the release forwarding, which unlinks and frees its state.
        while (m_Instances->next != m_Instances)
        {
            KorvaAudioEffectInstanceLinks* first = m_Instances->next;
            KorvaAudioEffectState* state = StateFromLinks(first);
            const FMOD_RESULT result = state->dsp != nullptr ? state->dsp->release() : FMOD_ERR_INVALID_HANDLE;
            // Only the address is compared, since the release may already have freed the record
            // behind it.
            if (m_Instances->next == first)
            {
                // The kit kept the unit (and may still call it with this state): leave the state to it.
                ErrorString(Format("Audio effect %s: a unit could not be released (%d)", GetName(), (int)result).c_str());
                Unlink(*first);
            }
        }
        KORVA_FREE(kMemAudio, m_Instances);
        m_Instances = nullptr;
    }
    m_Description->Release();
    m_Description = nullptr;
}

// Counts by walking the ring, so the cost grows with the number of units.
size_t AudioEffectInternalDefinition::GetInstanceCount() const
{
    size_t count = 0;
    if (m_Instances != nullptr)
        for (const KorvaAudioEffectInstanceLinks* links = m_Instances->next; links != m_Instances; links = links->next)
            ++count;
    return count;
}

// Builds the state first, then lets the kit make the unit around it. The create callback runs
// inside createDSP, so everything it reads must be set before that call; only state->dsp is still
// null while the effect's create function runs.
FMOD::DSP* AudioEffectInternalDefinition::CreateDSP(FMOD::System* system, void* effectdata, float* sidechainbuffer)
{
    if (system == nullptr)
        return nullptr;
    KorvaAudioEffectState* state =
        static_cast<KorvaAudioEffectState*>(KORVA_MALLOC(kMemAudio, sizeof(KorvaAudioEffectState)));
    std::memset(state, 0, sizeof(*state));
    state->structsize = kKorvaAudioEffectStateInterfaceSize;
    state->effectdata = effectdata;
    state->sidechainbuffer = sidechainbuffer;
    // The create callback reads the host record through this pointer before it calls the effect.
    state->internal = &g_AudioMasterDSPInternal;
    state->description = m_Description;
    // Paired with the Release in DestroyState.
    m_Description->AddRef();
    // The two enums number this flag differently, 1 in a definition and 8 in a state, so it is
    // translated. Copying the bit would mark the state as playing.
    if (GetDefinition().flags & kKorvaAudioEffectDefinitionFlag_IsSideChainTarget)
        state->flags = kKorvaAudioEffectStateFlag_IsSideChainTarget;
    if (m_Instances != nullptr)
        AppendTo(*m_Instances, state->instancelinks);

    FMOD_DSP_DESCRIPTION& description = m_Description->GetKitDescription();
    // The description is shared by all units of the definition, so its user data is lent to this
    // one call and cleared afterwards. Calls for the same definition must not overlap, or a unit
    // could pick up another unit's state.
    description.userdata = state;
    FMOD::DSP* dsp = nullptr;
    const FMOD_RESULT result = system->createDSP(&description, &dsp);
    description.userdata = nullptr;
    if (result != FMOD_OK || dsp == nullptr)
    {
        // The kit runs no release callback for a unit it did not make.
        DestroyState(state);
        return nullptr;
    }
    state->dsp = dsp;
    return dsp;
}

// A missing effect function counts as success here and in the other callbacks. A failing create is
// reported to the kit as an error; CreateDSP then frees the state once createDSP has failed.
FMOD_RESULT F_CALLBACK KorvaAudioEffect_InternalCreateCallback(FMOD_DSP_STATE* dspState)
{
    FMOD_RESULT result;
    KorvaAudioEffectState* state = StateOf(dspState, result);
    if (state == nullptr)
        return result;
    RefreshFromHost(*state);
    const KorvaAudioEffectDefinition& definition = state->description->GetDefinition();
    const int created = definition.create != nullptr ? definition.create(state) : 0;
    dspState->plugindata = state;
    return ToKitResult(created);
}

FMOD_RESULT F_CALLBACK KorvaAudioEffect_InternalReleaseCallback(FMOD_DSP_STATE* dspState)
{
    FMOD_RESULT result;
    KorvaAudioEffectState* state = StateOf(dspState, result);
    if (state == nullptr)
        return result;
    // The user data is cleared before the state is freed, so a later callback for this unit gets
    // an invalid-handle error and not a dangling pointer.
    reinterpret_cast<FMOD::DSP*>(dspState->instance)->setUserData(nullptr);
    const KorvaAudioEffectDefinition& definition = state->description->GetDefinition();
    const int released = definition.release != nullptr ? definition.release(state) : 0;
    // This must come after the effect's release, which still uses the state, and after the last
    // use of definition, which lives in the description that may be deleted here.
    DestroyState(state);
    return ToKitResult(released);
}

// The state is not refreshed here, nor in the position and parameter callbacks: the effect sees
// the tick, flags and rate of the last create or read.
FMOD_RESULT F_CALLBACK KorvaAudioEffect_InternalResetCallback(FMOD_DSP_STATE* dspState)
{
    FMOD_RESULT result;
    KorvaAudioEffectState* state = StateOf(dspState, result);
    if (state == nullptr)
        return result;
    const KorvaAudioEffectDefinition& definition = state->description->GetDefinition();
    return ToKitResult(definition.reset != nullptr ? definition.reset(state) : 0);
}

FMOD_RESULT F_CALLBACK KorvaAudioEffect_InternalSetPositionCallback(FMOD_DSP_STATE* dspState, unsigned int pos)
{
    FMOD_RESULT result;
    KorvaAudioEffectState* state = StateOf(dspState, result);
    if (state == nullptr)
        return result;
    const KorvaAudioEffectDefinition& definition = state->description->GetDefinition();
    return ToKitResult(definition.setposition != nullptr ? definition.setposition(state, pos) : 0);
}

// The index counts in the order of the definition's paramdefs, from which the kit's parameter list
// was built.
FMOD_RESULT F_CALLBACK KorvaAudioEffect_InternalSetFloatParameterCallback(FMOD_DSP_STATE* dspState, int index,
                                                                          float value)
{
    FMOD_RESULT result;
    KorvaAudioEffectState* state = StateOf(dspState, result);
    if (state == nullptr)
        return result;
    const KorvaAudioEffectDefinition& definition = state->description->GetDefinition();
    return ToKitResult(definition.setfloatparameter != nullptr ? definition.setfloatparameter(state, index, value)
                                                               : 0);
}

FMOD_RESULT F_CALLBACK KorvaAudioEffect_InternalGetFloatParameterCallback(FMOD_DSP_STATE* dspState, int index,
                                                                          float* value, char* valuestr)
{
    FMOD_RESULT result;
    KorvaAudioEffectState* state = StateOf(dspState, result);
    if (state == nullptr)
        return result;
    const KorvaAudioEffectDefinition& definition = state->description->GetDefinition();
    return ToKitResult(definition.getfloatparameter != nullptr
                           ? definition.getfloatparameter(state, index, value, valuestr)
                           : 0);
}

// Runs one block: refresh the state, settle the side-chain buffer, process, then remember the
// tick. The effect can compare currdsptick with prevdsptick because the latter is moved on only
// after processing.
FMOD_RESULT F_CALLBACK KorvaAudioEffect_InternalReadCallback(FMOD_DSP_STATE* dspState, float* inbuffer,
                                                             float* outbuffer, unsigned int length, int inchannels,
                                                             int outchannels)
{
    FMOD_RESULT result;
    KorvaAudioEffectState* state = StateOf(dspState, result);
    if (state == nullptr)
        return result;
    RefreshFromHost(*state);

    // The side-chain buffer is cleared once per block, after the target consumed what the senders added; after a
    // gap (a missed block) its stale content is cleared before it is consumed.
    bool zeroAfter = false;
    // Widened before multiplying so that the product cannot overflow 32 bits; a negative channel
    // count gives 0. A block of 1024 samples with 2 channels makes 2048 floats.
    const size_t sideChainFloats = static_cast<size_t>(length) * static_cast<size_t>(inchannels > 0 ? inchannels : 0);
    if (state->sidechainbuffer != nullptr && (state->flags & kKorvaAudioEffectStateFlag_IsSideChainTarget))
    {
        // Blocks are consecutive when the tick advanced by exactly one block. With length 1024,
        // going from 4096 to 5120 keeps the senders' data for process and clears it afterwards;
        // going from 4096 to 6144 clears it first.
        if (state->currdsptick - state->prevdsptick != length)
            std::memset(state->sidechainbuffer, 0, sideChainFloats * sizeof(float));
        else
            zeroAfter = true;
    }

    const KorvaAudioEffectDefinition& definition = state->description->GetDefinition();
    const int processed =
        definition.process != nullptr ? definition.process(state, inbuffer, outbuffer, length, inchannels, outchannels)
                                      : 0;
    state->prevdsptick = state->currdsptick;
    if (zeroAfter)
        std::memset(state->sidechainbuffer, 0, sideChainFloats * sizeof(float));
    return ToKitResult(processed);
}

// Marks and sweeps: all entries are unmarked, those still offered are marked or added, and the
// rest are deleted. Entries are matched by name alone, so a known name keeps its existing
// definition and, of two plug-ins offering one name, the first wins. The returned array is the
// list's own storage and may change with the next call.
AudioEffectInternalDefinition** GetAudioEffectDefinitions(int* count)
{
    *count = 0;
    AudioManager* manager = GetAudioManagerPtr();
    // Returning here leaves an existing list and its units as they are.
    if (manager == nullptr || manager->IsAudioDisabled())
        return nullptr;

    if (gPluginDefinitions == nullptr)
    {
        gPluginDefinitions = KORVA_NEW(dynamic_array<AudioEffectInternalDefinition*>, kMemAudio)(kMemAudio);
        gPluginDefinitions->reserve(kInitialRegistryCapacity);
    }
    dynamic_array<AudioEffectInternalDefinition*>& definitions = *gPluginDefinitions;
    for (AudioEffectInternalDefinition* definition : definitions)
        definition->m_Keep = false;

    const int pluginCount = PluginsGetCount();
    for (int plugin = 0; plugin < pluginCount; ++plugin)
    {
        AudioEffectDefinition** offered = nullptr;
        const int offeredCount = GetAudioEffectDefinitions(plugin, &offered);
        if (offered == nullptr)
            continue;
        for (int i = 0; i < offeredCount; ++i)
        {
            KorvaAudioEffectDefinition* candidate = offered[i];
            if (candidate == nullptr)
                continue;
            char name[sizeof(candidate->name)];
            // Cut in the same way as the stored name, so an unterminated 32-byte name still
            // matches its own entry on the next call.
            CopyFixedText(name, candidate->name, sizeof(name));
            bool known = false;
            for (AudioEffectInternalDefinition* definition : definitions)
            {
                if (std::strcmp(definition->GetName(), name) == 0)
                {
                    definition->m_Keep = true;
                    known = true;
                    break;
                }
            }
            if (!known)
            {
                AudioEffectInternalDefinition* definition =
                    KORVA_NEW(AudioEffectInternalDefinition, kMemAudio)(candidate, true);
                // The constructor leaves m_Keep false, so without this the sweep below would
                // delete the new entry at once.
                definition->m_Keep = true;
                definitions.push_back(definition);
            }
        }
    }

    // Removal moves the last entry into the gap; the moved entry is examined next.
    for (size_t i = 0; i < definitions.size();)
    {
        if (definitions[i]->m_Keep)
        {
            ++i;
            continue;
        }
        // The destructor also releases the effect's live units. With A, B, C and A no longer
        // offered, C moves to index 0 and B stays at 1; i remains 0 so that C is checked too. The
        // order of the list is not kept.
        korva_delete(definitions[i], kMemAudio);
        definitions[i] = definitions.back();
        definitions.erase(definitions.end() - 1);
    }

    *count = static_cast<int>(definitions.size());
    return definitions.empty() ? nullptr : definitions.data();
}

void CleanupAudioEffectDefinitions()
{
    if (gPluginDefinitions == nullptr)
        return;
    // The array holds bare pointers, so the definitions are deleted one by one before it. Units
    // still alive are released through the kit on the way.
    for (AudioEffectInternalDefinition* definition : *gPluginDefinitions)
        korva_delete(definition, kMemAudio);
    KORVA_DELETE(gPluginDefinitions, kMemAudio);
}
