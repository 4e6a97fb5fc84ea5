// Units, connections and channel groups.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Platform/AudioKit/KitInternal.h"

using namespace audiokit;

namespace
{
// A null result marks a type that cannot be created here; createDSPByType relies on that to refuse
// it before anything is allocated.
const char* BuiltinName(FMOD_DSP_TYPE type)
{
    switch (type)
    {
        case FMOD_DSP_TYPE_MIXER: return "Mixer";
        case FMOD_DSP_TYPE_LOWPASS: return "Lowpass";
        case FMOD_DSP_TYPE_HIGHPASS: return "Highpass";
        case FMOD_DSP_TYPE_ECHO: return "Echo";
        case FMOD_DSP_TYPE_DISTORTION: return "Distortion";
        case FMOD_DSP_TYPE_CHORUS: return "Chorus";
        case FMOD_DSP_TYPE_SFXREVERB: return "SFX Reverb";
        default: return nullptr;
    }
}

// Removes every entry equal to the item and keeps the order of the others. An item that is not in
// the vector changes nothing.
template <class T>
void Erase(KitVector<T>& v, T item)
{
    v.erase(std::remove(v.begin(), v.end(), item), v.end());
}

// True when `target` is `unit` or feeds it, directly or through other units.
bool Feeds(DSPI* target, DSPI* unit)
{
    // The equality test also makes Connect refuse to link a unit to itself.
    if (target == unit)
        return true;
    // The recursion ends because Connect never lets a loop form. No visited mark is kept, so a
    // unit reached by two paths is searched twice.
    for (ConnectionI* c : unit->inputs)
        if (Feeds(target, c->input))
            return true;
    return false;
}

// These kinds belong to the graph's fixed frame: release, remove and addDSP refuse them, and Pull
// passes their summed input on without processing.
bool IsGraphUnit(const DSPI* d) { return d->kind == kDSPHead || d->kind == kDSPMix || d->kind == kDSPOutput; }

void DisconnectEverything(DSPI* d)
{
    // Disconnect erases the connection from this same vector, so the loop takes the last entry
    // until none is left instead of iterating.
    while (!d->inputs.empty())
        Disconnect(d->inputs.back());
    while (!d->outputs.empty())
        Disconnect(d->outputs.back());
}
} // namespace

namespace audiokit
{
// Converts hundredths of a decibel to a linear factor: 0 gives 1.0, -2000 gives 10^-1 = 0.1, and
// -10000 or lower gives exact silence.
float MillibelsToGain(float mB)
{
    // The negated comparison also catches NaN, which compares false and so becomes 0 instead of
    // spreading into the samples.
    if (!(mB > -10000.0f))
        return 0.0f;
    return std::pow(10.0f, mB / 2000.0f);
}

// Returns an unconnected unit, or null when memory runs out. The unit is not entered in the
// system's dsps list; the create methods do that once the rest of their setup has succeeded.
DSPI* NewUnit(SystemI* s, DSPKind kind, const char* name)
{
    DSPI* d = KitNew<DSPI>(FMOD_MEMORY_NORMAL);
    if (!d)
        return nullptr;
    d->system = s;
    d->kind = kind;
    std::strncpy(d->desc.name, name ? name : "", sizeof(d->desc.name) - 1);
    // The cast to the DSP base comes first because the base may lie at another address than the
    // whole object, and the reinterpret_cast keeps whatever address it is given.
    d->state.instance = reinterpret_cast<FMOD_DSP*>(static_cast<FMOD::DSP*>(d));
    // One interleaved block: 1024 frames of 2 channels need 2048 floats. Pull works out the same
    // size from the system on each block, so neither value may grow while units exist.
    const size_t floats = static_cast<size_t>(s->bufferLength) * s->outputChannels;
    d->in = KitAllocFloats(floats, FMOD_MEMORY_DSP_OUTPUTBUFFER);
    d->out = KitAllocFloats(floats, FMOD_MEMORY_DSP_OUTPUTBUFFER);
    // Only a mix unit has channelSum, so a null there counts as a failure for that kind alone.
    if (kind == kDSPMix)
        d->channelSum = KitAllocFloats(floats, FMOD_MEMORY_DSP_OUTPUTBUFFER);
    if (!d->in || !d->out || (kind == kDSPMix && !d->channelSum))
    {
        DestroyUnit(d);
        return nullptr;
    }
    return d;
}

// Frees the unit and what it owns, but neither runs the custom release callback nor clears the
// dsps list or sfxReverb. DSP::release does those steps first.
void DestroyUnit(DSPI* d)
{
    // Must come before the frees: the neighbours hold connections that point to this unit, and
    // their next Pull would follow them.
    DisconnectEverything(d);
    KitDelete(d->effect);
    KitFree(d->params);
    KitFree(d->in);
    KitFree(d->out);
    KitFree(d->channelSum);
    KitDelete(d);
}

FMOD_RESULT CheckDSP(DSPI* d)
{
    return d && d->system && d->system->initialized ? FMOD_OK : FMOD_ERR_INVALID_HANDLE;
}

// Makes `output` pull from `input`, scaled by mix. The connection is entered at both ends, so
// either unit can find and drop it. Linking the same pair twice is allowed and adds the signal
// twice. On failure the caller's pointer is not written.
FMOD_RESULT Connect(DSPI* output, DSPI* input, float mix, ConnectionI** connection)
{
    if (Feeds(output, input))
        return FMOD_ERR_INVALID_PARAM; // would make a loop
    ConnectionI* c = KitNew<ConnectionI>(FMOD_MEMORY_NORMAL);
    if (!c)
        return FMOD_ERR_MEMORY;
    c->input = input;
    c->output = output;
    c->mix = mix;
    output->inputs.push_back(c);
    input->outputs.push_back(c);
    WriteIfGiven(connection, c);
    return FMOD_OK;
}

// Takes the connection out of both units' lists before freeing it. Any pointer to it that a caller
// still holds is dead afterwards.
void Disconnect(ConnectionI* c)
{
    Erase(c->output->inputs, c);
    Erase(c->input->outputs, c);
    KitDelete(c);
}

// Builds a group as two units, with the head pulling from the mix unit. Channels and child groups
// come in at the mix, and added effects sit between the two, so they act on the whole group. The
// name must not be null, as there is no fallback like the one in NewUnit.
GroupI* NewGroup(SystemI* s, const char* name)
{
    GroupI* g = KitNew<GroupI>(FMOD_MEMORY_NORMAL);
    if (!g)
        return nullptr;
    g->system = s;
    std::strncpy(g->name, name, sizeof(g->name) - 1);
    g->head = NewUnit(s, kDSPHead, "ChannelGroup");
    g->mix = NewUnit(s, kDSPMix, "ChannelGroup mix");
    // On failure the group is in no list yet, so freeing its units and itself is enough.
    if (!g->head || !g->mix || Connect(g->head, g->mix, 1.0f, nullptr) != FMOD_OK)
    {
        if (g->head)
            DestroyUnit(g->head);
        if (g->mix)
            DestroyUnit(g->mix);
        KitDelete(g);
        return nullptr;
    }
    g->head->group = g;
    g->mix->group = g;
    s->groups.push_back(g);
    // While no master is set, a new group stays without a parent; later ones start under the
    // master.
    if (s->master)
        ReparentGroup(g, s->master);
    return g;
}

// Moves a group in both structures at once: the parent and children pointers, and the link from
// its head to the parent's mix unit. A null parent leaves it detached. Callers must rule out loops
// among groups beforehand.
void ReparentGroup(GroupI* g, GroupI* parent)
{
    // Leaving the old list first keeps the group from being listed twice when the new parent is
    // also the old one.
    if (g->parent)
        Erase(g->parent->children, g);
    while (!g->head->outputs.empty())
        Disconnect(g->head->outputs.back());
    g->parent = parent;
    if (parent)
    {
        parent->children.push_back(g);
        Connect(parent->mix, g->head, 1.0f, nullptr);
    }
}

// Voices that still point to the group are not touched, so ChannelGroup::release moves them away
// before calling this.
void DestroyGroup(GroupI* g)
{
    SystemI* s = g->system;
    if (g->parent)
        Erase(g->parent->children, g);
    // Children left here become parentless, and destroying the mix unit below also cuts their
    // heads out of the graph.
    for (GroupI* child : g->children)
        child->parent = nullptr;
    DestroyUnit(g->head);
    DestroyUnit(g->mix);
    Erase(s->groups, g);
    KitDelete(g);
}

// Copies a reverb record into the system's reverb unit, one parameter at a time. Without such a
// unit nothing happens. Values beyond a parameter's range are clamped to it, whereas
// DSP::setParameter refuses them.
void ApplyReverbProperties(SystemI* s, const FMOD_REVERB_PROPERTIES& p)
{
    DSPI* r = s->sfxReverb;
    if (!r)
        return;
    const float values[][2] = {
        {FMOD_DSP_SFXREVERB_ROOM, static_cast<float>(p.Room)},
        {FMOD_DSP_SFXREVERB_ROOMHF, static_cast<float>(p.RoomHF)},
        {FMOD_DSP_SFXREVERB_DECAYTIME, p.DecayTime},
        {FMOD_DSP_SFXREVERB_DECAYHFRATIO, p.DecayHFRatio},
        {FMOD_DSP_SFXREVERB_REFLECTIONSLEVEL, static_cast<float>(p.Reflections)},
        {FMOD_DSP_SFXREVERB_REFLECTIONSDELAY, p.ReflectionsDelay},
        {FMOD_DSP_SFXREVERB_REVERBLEVEL, static_cast<float>(p.Reverb)},
        {FMOD_DSP_SFXREVERB_REVERBDELAY, p.ReverbDelay},
        {FMOD_DSP_SFXREVERB_DIFFUSION, p.Diffusion},
        {FMOD_DSP_SFXREVERB_DENSITY, p.Density},
        {FMOD_DSP_SFXREVERB_HFREFERENCE, p.HFReference},
        {FMOD_DSP_SFXREVERB_ROOMLF, static_cast<float>(p.RoomLF)},
        {FMOD_DSP_SFXREVERB_LFREFERENCE, p.LFReference},
    };
    for (const auto& v : values)
    {
        const int index = static_cast<int>(v[0]);
        const FMOD_DSP_PARAMETERDESC& d = r->paramDesc[index];
        // A record word that is not a number takes the parameter's default.
        const float value = std::isnan(v[1]) ? d.defaultval : std::clamp(v[1], d.min, d.max);
        // The effect is told only about values that really changed, and after the new value is
        // stored, since the call passes just the index.
        if (r->params[index] != value)
        {
            r->params[index] = value;
            r->effect->ParameterChanged(index);
        }
    }
}

// Produces one block by first asking each input for the same block, so the work runs from the
// sources towards the unit that was asked. The result stays in the unit's own buffer and is valid
// until a later block overwrites it.
float* DSPI::Pull(uint64_t block)
{
    // A unit that feeds several others is processed once per block; the later callers get the same
    // samples. Without this, an echo with two outputs would advance twice.
    if (stamp == block)
        return out;
    stamp = block;
    const unsigned int frames = system->bufferLength;
    const int channels = system->outputChannels;
    const size_t n = static_cast<size_t>(frames) * channels;
    // An inactive unit gives silence and does not pull its inputs, so units reachable only through
    // it stand still. A bypassed unit still pulls them and passes their sum on.
    if (!active)
    {
        std::memset(out, 0, n * sizeof(float));
        return out;
    }
    // A mix unit starts from its channelSum, which must already hold this block's sound, and adds
    // its inputs on top. Other units start from silence.
    if (kind == kDSPMix)
        std::memcpy(in, channelSum, n * sizeof(float));
    else
        std::memset(in, 0, n * sizeof(float));
    for (ConnectionI* c : inputs)
    {
        // The input is pulled before its mix is looked at, so a unit behind a mix of 0 still runs
        // and keeps its state in step. With a mix of 0.5, a sample of 0.8 adds 0.4.
        const float* src = c->input->Pull(block);
        const float mix = c->mix;
        if (mix == 0.0f)
            continue;
        for (size_t i = 0; i < n; ++i)
            in[i] += src[i] * mix;
    }
    // The reverb unit takes the shared send buffer in addition to any inputs connected to it.
    if (this == system->sfxReverb)
        for (size_t i = 0; i < n; ++i)
            in[i] += system->reverbSend[i];

    // The order of the branches matters: bypass wins over any processing. A custom unit without a
    // read callback, or a built-in one without an effect such as the mixer type, copies its input,
    // so `out` is filled on every path.
    if (bypass || IsGraphUnit(this))
        std::memcpy(out, in, n * sizeof(float));
    else if (kind == kDSPCustom)
    {
        if (desc.read)
            desc.read(&state, in, out, frames, channels, channels);
        else
            std::memcpy(out, in, n * sizeof(float));
    }
    else if (effect)
        effect->Process(in, out, frames, channels);
    else
        std::memcpy(out, in, n * sizeof(float));
    return out;
}
} // namespace audiokit

// Starts a DSP method: declares `d`, refuses a dead unit or an uninitialized system, then holds
// the system lock until the method returns. The check has to come first because the lock is
// reached through the unit.
#define UNIT                                                                                                         \
    DSPI* d = static_cast<DSPI*>(this);                                                                              \
    if (CheckDSP(d) != FMOD_OK)                                                                                      \
        return FMOD_ERR_INVALID_HANDLE;                                                                              \
    Mutex::AutoLock lock(d->system->lock)

namespace FMOD
{
// Builds a custom unit in a fixed order: parameter defaults, the create callback, then one
// setparameter call per parameter, so that callback can use what create set up. The description is
// copied but its parameter table is only pointed to, so the table must outlive the unit.
FMOD_RESULT System::createDSP(const FMOD_DSP_DESCRIPTION* description, DSP** dsp)
{
    SystemI* s = static_cast<SystemI*>(this);
    if (!dsp)
        return FMOD_ERR_INVALID_PARAM;
    *dsp = nullptr;
    // A table pointer is required only when the count is above zero; a count of 0 with a null
    // table is fine.
    if (!description || description->numparameters < 0 ||
        (description->numparameters > 0 && !description->paramdesc) || !s->initialized)
        return FMOD_ERR_INVALID_PARAM;
    Mutex::AutoLock lock(s->lock);
    DSPI* d = NewUnit(s, kDSPCustom, nullptr);
    if (!d)
        return FMOD_ERR_MEMORY;
    d->desc = *description;
    // The copied name may fill its whole array, so the last byte is forced to zero; getInfo copies
    // the array as it is.
    d->desc.name[sizeof(d->desc.name) - 1] = '\0';
    d->state.instance = reinterpret_cast<FMOD_DSP*>(static_cast<DSP*>(d));
    d->userData.store(description->userdata);
    d->paramDesc = description->paramdesc;
    d->numParams = description->numparameters;
    if (d->numParams > 0)
    {
        d->params = KitAllocFloats(d->numParams, FMOD_MEMORY_NORMAL);
        if (!d->params)
        {
            DestroyUnit(d);
            return FMOD_ERR_MEMORY;
        }
        for (int i = 0; i < d->numParams; ++i)
            d->params[i] = d->paramDesc[i].defaultval;
    }
    if (d->desc.create)
    {
        const FMOD_RESULT result = d->desc.create(&d->state);
        // When create refuses, its error goes back to the caller and the unit is freed without its
        // release callback being run.
        if (result != FMOD_OK)
        {
            DestroyUnit(d);
            return result;
        }
    }
    if (d->desc.setparameter)
        for (int i = 0; i < d->numParams; ++i)
            d->desc.setparameter(&d->state, i, d->params[i]);
    // Listed only after every step that can fail, so the failure paths have no entry to take back.
    s->dsps.push_back(d);
    *dsp = d;
    return FMOD_OK;
}

// Builds a unit from the kit's own effects. The parameters are allocated and set to their defaults
// before CreateEffect, which receives the array and so finds usable values in it.
FMOD_RESULT System::createDSPByType(FMOD_DSP_TYPE type, DSP** dsp)
{
    SystemI* s = static_cast<SystemI*>(this);
    if (!dsp)
        return FMOD_ERR_INVALID_PARAM;
    *dsp = nullptr;
    const char* name = BuiltinName(type);
    if (!name || !s->initialized)
        return FMOD_ERR_INVALID_PARAM;
    Mutex::AutoLock lock(s->lock);
    DSPI* d = NewUnit(s, kDSPBuiltin, name);
    if (!d)
        return FMOD_ERR_MEMORY;
    d->type = type;
    d->paramDesc = BuiltinParameters(type, &d->numParams);
    if (d->numParams > 0)
    {
        d->params = KitAllocFloats(d->numParams, FMOD_MEMORY_NORMAL);
        if (!d->params)
        {
            DestroyUnit(d);
            return FMOD_ERR_MEMORY;
        }
        for (int i = 0; i < d->numParams; ++i)
            d->params[i] = d->paramDesc[i].defaultval;
    }
    // The mixer type gets no effect object; Pull then simply hands on the sum of its inputs.
    if (type != FMOD_DSP_TYPE_MIXER)
    {
        d->effect = CreateEffect(type, d->params, s->sampleRate, s->outputChannels);
        if (!d->effect)
        {
            DestroyUnit(d);
            return FMOD_ERR_MEMORY;
        }
    }
    s->dsps.push_back(d);
    *dsp = d;
    return FMOD_OK;
}

// Takes the unit out of everything that refers to it, then frees it. It asks only for a system
// pointer, not for an initialized system as UNIT does.
FMOD_RESULT DSP::release()
{
    DSPI* d = static_cast<DSPI*>(this);
    if (!d || !d->system)
        return FMOD_ERR_INVALID_HANDLE;
    SystemI* s = d->system;
    if (IsGraphUnit(d))
        return FMOD_ERR_INVALID_PARAM; // groups own their units
    // The lock waits for a block in progress; no callback of this unit runs after it is taken.
    Mutex::AutoLock lock(s->lock);
    EndChannelsOf(s, nullptr, d);
    // Clearing this pointer keeps ApplyReverbProperties and Pull from using the freed unit.
    if (s->sfxReverb == d)
        s->sfxReverb = nullptr;
    // The callback gets the state stored inside the unit, so it must run before DestroyUnit.
    if (d->kind == kDSPCustom && d->desc.release)
        d->desc.release(&d->state);
    Erase(s->dsps, d);
    DestroyUnit(d);
    return FMOD_OK;
}

FMOD_RESULT DSP::getSystemObject(System** system)
{
    UNIT;
    return WriteOut(system, d->system);
}

// The target becomes a source of this unit. Both must belong to the same system, whose one lock
// guards both ends. When Connect fails, the caller's connection pointer is set to null.
FMOD_RESULT DSP::addInput(DSP* target, DSPConnection** connection)
{
    UNIT;
    DSPI* t = static_cast<DSPI*>(target);
    if (!t || t->system != d->system)
        return FMOD_ERR_INVALID_PARAM;
    ConnectionI* c = nullptr;
    const FMOD_RESULT result = Connect(d, t, 1.0f, &c);
    WriteIfGiven(connection, c);
    return result;
}

// Drops the links to the target in both directions, repeated ones included. Having no link is not
// an error, but a null target is.
FMOD_RESULT DSP::disconnectFrom(DSP* target)
{
    UNIT;
    DSPI* t = static_cast<DSPI*>(target);
    if (!t)
        return FMOD_ERR_INVALID_PARAM;
    // Counting down is needed because Disconnect erases the entry at i: only entries already
    // checked move, so none is skipped.
    for (size_t i = d->inputs.size(); i-- > 0;)
        if (d->inputs[i]->input == t)
            Disconnect(d->inputs[i]);
    for (size_t i = d->outputs.size(); i-- > 0;)
        if (d->outputs[i]->output == t)
            Disconnect(d->outputs[i]);
    return FMOD_OK;
}

FMOD_RESULT DSP::disconnectAll(bool inputs, bool outputs)
{
    UNIT;
    if (inputs)
        while (!d->inputs.empty())
            Disconnect(d->inputs.back());
    if (outputs)
        while (!d->outputs.empty())
            Disconnect(d->outputs.back());
    return FMOD_OK;
}

// Takes the unit out of a chain without breaking it. With 2 inputs and 3 outputs it makes 6 new
// connections before dropping the old 5. Connect does not change this unit's own lists, so the
// loops can run over them.
FMOD_RESULT DSP::remove()
{
    UNIT;
    if (IsGraphUnit(d))
        return FMOD_ERR_INVALID_PARAM;
    // Every input joins every output, at the level the output took this unit.
    for (ConnectionI* out : d->outputs)
        for (ConnectionI* in : d->inputs)
            Connect(out->output, in->input, out->mix, nullptr);
    DisconnectEverything(d);
    return FMOD_OK;
}

FMOD_RESULT DSP::getNumInputs(int* numinputs)
{
    UNIT;
    return WriteOut(numinputs, static_cast<int>(d->inputs.size()));
}

FMOD_RESULT DSP::getNumOutputs(int* numoutputs)
{
    UNIT;
    return WriteOut(numoutputs, static_cast<int>(d->outputs.size()));
}

// Both results are set to null before the index is checked, so a bad index leaves no stale pointer
// with the caller.
FMOD_RESULT DSP::getInput(int index, DSP** input, DSPConnection** inputconnection)
{
    UNIT;
    WriteIfGiven(input, nullptr);
    WriteIfGiven(inputconnection, nullptr);
    if (index < 0 || index >= static_cast<int>(d->inputs.size()))
        return FMOD_ERR_INVALID_PARAM;
    WriteIfGiven(input, d->inputs[index]->input);
    WriteIfGiven(inputconnection, d->inputs[index]);
    return FMOD_OK;
}

FMOD_RESULT DSP::getOutput(int index, DSP** output, DSPConnection** outputconnection)
{
    UNIT;
    WriteIfGiven(output, nullptr);
    WriteIfGiven(outputconnection, nullptr);
    if (index < 0 || index >= static_cast<int>(d->outputs.size()))
        return FMOD_ERR_INVALID_PARAM;
    WriteIfGiven(output, d->outputs[index]->output);
    WriteIfGiven(outputconnection, d->outputs[index]);
    return FMOD_OK;
}

KORVA_KIT_PLAIN_SETTING(DSP, UNIT, *d, bool, Active, active)

KORVA_KIT_PLAIN_SETTING(DSP, UNIT, *d, bool, Bypass, bypass)

FMOD_RESULT DSP::reset()
{
    UNIT;
    if (d->kind == kDSPCustom && d->desc.reset)
        return d->desc.reset(&d->state);
    if (d->effect)
        d->effect->Reset();
    return FMOD_OK;
}

// Both limits are accepted, and a value outside them is refused with the old one kept. NaN needs
// its own test because it would pass both comparisons.
FMOD_RESULT DSP::setParameter(int index, float value)
{
    UNIT;
    if (index < 0 || index >= d->numParams || std::isnan(value) || value < d->paramDesc[index].min ||
        value > d->paramDesc[index].max)
        return FMOD_ERR_INVALID_PARAM;
    d->params[index] = value;
    if (d->kind == kDSPCustom)
        return d->desc.setparameter ? d->desc.setparameter(&d->state, index, value) : FMOD_OK;
    if (d->effect)
        d->effect->ParameterChanged(index);
    return FMOD_OK;
}

FMOD_RESULT DSP::getParameter(int index, float* value, char* valuestr, int valuestrlen)
{
    UNIT;
    if (index < 0 || index >= d->numParams)
        return FMOD_ERR_INVALID_PARAM;
    // The stored value is the starting point; a custom callback may replace both it and the text,
    // which must fit in 32 bytes. Otherwise 0.5 is shown as "0.50".
    float v = d->params[index];
    char text[32] = {};
    if (d->kind == kDSPCustom && d->desc.getparameter)
    {
        const FMOD_RESULT result = d->desc.getparameter(&d->state, index, &v, text);
        if (result != FMOD_OK)
            return result;
    }
    else
        std::snprintf(text, sizeof(text), "%.2f", v);
    WriteIfGiven(value, v);
    if (valuestr && valuestrlen > 0)
    {
        // strncpy adds no terminator when the text fills the space, so the last byte is set by
        // hand: "12.50" with a length of 4 becomes "12.".
        std::strncpy(valuestr, text, valuestrlen);
        valuestr[valuestrlen - 1] = '\0';
    }
    return FMOD_OK;
}

FMOD_RESULT DSP::getNumParameters(int* numparams)
{
    UNIT;
    return WriteOut(numparams, d->numParams);
}

// Name and label come without a length, so those buffers must hold the full size of the
// descriptor's arrays. Only the description is cut to the caller's length.
FMOD_RESULT DSP::getParameterInfo(int index, char* name, char* label, char* description, int descriptionlen,
                                  float* min, float* max)
{
    UNIT;
    if (index < 0 || index >= d->numParams)
        return FMOD_ERR_INVALID_PARAM;
    const FMOD_DSP_PARAMETERDESC& p = d->paramDesc[index];
    if (name)
    {
        std::memcpy(name, p.name, sizeof(p.name));
        name[sizeof(p.name) - 1] = '\0';
    }
    if (label)
    {
        std::memcpy(label, p.label, sizeof(p.label));
        label[sizeof(p.label) - 1] = '\0';
    }
    if (description && descriptionlen > 0)
    {
        std::strncpy(description, p.description ? p.description : "", descriptionlen);
        description[descriptionlen - 1] = '\0';
    }
    WriteIfGiven(min, p.min);
    WriteIfGiven(max, p.max);
    return FMOD_OK;
}

FMOD_RESULT DSP::getInfo(char* name, unsigned int* version, int* channels, int* configwidth, int* configheight)
{
    UNIT;
    if (name)
        std::memcpy(name, d->desc.name, sizeof(d->desc.name));
    WriteIfGiven(version, d->desc.version);
    WriteIfGiven(channels, d->desc.channels);
    WriteIfGiven(configwidth, 0);
    WriteIfGiven(configheight, 0);
    return FMOD_OK;
}

FMOD_RESULT DSP::getType(FMOD_DSP_TYPE* type)
{
    UNIT;
    return WriteOut(type, d->type);
}

// Takes no lock, so it does not wait for a block in progress. The release store pairs with the
// acquire load in getUserData: a thread that reads the pointer also sees what was written to the
// data before it was set.
FMOD_RESULT DSP::setUserData(void* userdata)
{
    DSPI* d = static_cast<DSPI*>(this);
    if (!d)
        return FMOD_ERR_INVALID_HANDLE;
    d->userData.store(userdata, std::memory_order_release);
    return FMOD_OK;
}

FMOD_RESULT DSP::getUserData(void** userdata)
{
    DSPI* d = static_cast<DSPI*>(this);
    if (!d)
        return FMOD_ERR_INVALID_HANDLE;
    return WriteOut(userdata, d->userData.load(std::memory_order_acquire));
}

// Finds the lock through the connection's output unit, so the connection must still be alive. Once
// either unit is released or the link is dropped, the handle must not be used.
#define CONNECTION                                                                                                   \
    ConnectionI* c = static_cast<ConnectionI*>(this);                                                                \
    if (!c)                                                                                                          \
        return FMOD_ERR_INVALID_HANDLE;                                                                              \
    Mutex::AutoLock lock(c->output->system->lock)

FMOD_RESULT DSPConnection::getInput(DSP** input)
{
    CONNECTION;
    return WriteOut(input, c->input);
}

FMOD_RESULT DSPConnection::getOutput(DSP** output)
{
    CONNECTION;
    return WriteOut(output, c->output);
}

FMOD_RESULT DSPConnection::setMix(float volume)
{
    CONNECTION;
    return StoreNonNegative(c->mix, volume);
}

FMOD_RESULT DSPConnection::getMix(float* volume)
{
    CONNECTION;
    return WriteOut(volume, c->mix);
}

KORVA_KIT_PLAIN_SETTING(DSPConnection, CONNECTION, *c, void*, UserData, userData)

#define GROUP                                                                                                        \
    GroupI* g = static_cast<GroupI*>(this);                                                                          \
    if (!g || !g->system)                                                                                            \
        return FMOD_ERR_INVALID_HANDLE;                                                                              \
    SystemI* s = g->system;                                                                                          \
    Mutex::AutoLock lock(s->lock)

FMOD_RESULT ChannelGroup::release()
{
    GROUP;
    // The master cannot go, since the children and voices of released groups fall back to it.
    if (g == s->master)
        return FMOD_ERR_INVALID_PARAM;
    // ReparentGroup erases the child from this list, which is what ends the loop.
    while (!g->children.empty())
        ReparentGroup(g->children.back(), s->master);
    // Voices are moved whether or not they have ended, because any slot in use would otherwise
    // keep a pointer to the freed group.
    for (int i = 0; i < s->maxChannels; ++i)
        if (s->voices[i].inUse && s->voices[i].group == g)
            s->voices[i].group = s->master;
    // Units added to the group stay, out of the graph.
    DestroyGroup(g);
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getSystemObject(System** system)
{
    GROUP;
    return WriteOut(system, s);
}

FMOD_RESULT ChannelGroup::setVolume(float volume)
{
    GROUP;
    // Without this test NaN would be stored, because std::max(NaN, 0) returns its first argument.
    // Negative volumes become 0, and there is no upper limit.
    if (std::isnan(volume))
        return FMOD_ERR_INVALID_PARAM;
    g->volume = std::max(volume, 0.0f);
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getVolume(float* volume)
{
    GROUP;
    return WriteOut(volume, g->volume);
}

FMOD_RESULT ChannelGroup::setPitch(float pitch)
{
    GROUP;
    return StoreNonNegative(g->pitch, pitch);
}

FMOD_RESULT ChannelGroup::getPitch(float* pitch)
{
    GROUP;
    return WriteOut(pitch, g->pitch);
}

KORVA_KIT_PLAIN_SETTING(ChannelGroup, GROUP, *g, bool, Mute, mute)

KORVA_KIT_PLAIN_SETTING(ChannelGroup, GROUP, *g, bool, Paused, paused)

FMOD_RESULT ChannelGroup::setAudibilityFactor(float factor)
{
    GROUP;
    return StoreNonNegative(g->audibilityFactor, factor);
}

FMOD_RESULT ChannelGroup::getAudibilityFactor(float* factor)
{
    GROUP;
    return WriteOut(factor, g->audibilityFactor);
}

// Also ends voices in nested groups, by walking from each voice's group up through its parents.
// Voices are only marked as ended here; their slots stay in use.
FMOD_RESULT ChannelGroup::stop()
{
    GROUP;
    for (int i = 0; i < s->maxChannels; ++i)
    {
        Voice& v = s->voices[i];
        if (!v.inUse)
            continue;
        for (GroupI* p = v.group; p; p = p->parent)
            if (p == g)
            {
                v.ended = true;
                break;
            }
    }
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::addGroup(ChannelGroup* group)
{
    GROUP;
    GroupI* child = static_cast<GroupI*>(group);
    if (!child || child->system != s || child == s->master)
        return FMOD_ERR_INVALID_PARAM;
    // Walks from this group up to the top. Meeting the child on the way means it is this group or
    // one of its ancestors, so the move would close a ring.
    for (GroupI* p = g; p; p = p->parent)
        if (p == child)
            return FMOD_ERR_INVALID_PARAM; // would make a loop
    ReparentGroup(child, g);
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getNumGroups(int* numgroups)
{
    GROUP;
    return WriteOut(numgroups, static_cast<int>(g->children.size()));
}

FMOD_RESULT ChannelGroup::getGroup(int index, ChannelGroup** group)
{
    GROUP;
    if (!group)
        return FMOD_ERR_INVALID_PARAM;
    *group = nullptr;
    if (index < 0 || index >= static_cast<int>(g->children.size()))
        return FMOD_ERR_INVALID_PARAM;
    *group = g->children[index];
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getParentGroup(ChannelGroup** group)
{
    GROUP;
    return WriteOut(group, g->parent);
}

FMOD_RESULT ChannelGroup::getDSPHead(DSP** dsp)
{
    GROUP;
    return WriteOut(dsp, g->head);
}

// Inserts the unit directly below the head, so the newest one processes last: after adding A and
// then B, sound runs from the mix unit through A and B to the head.
FMOD_RESULT ChannelGroup::addDSP(DSP* dsp, DSPConnection** connection)
{
    GROUP;
    DSPI* d = static_cast<DSPI*>(dsp);
    if (!d || d->system != s || IsGraphUnit(d) || d == s->sfxReverb)
        return FMOD_ERR_INVALID_PARAM;
    // A unit still wired elsewhere is taken out first, its old neighbours being joined. remove
    // takes the system lock again, so the lock must allow the same thread to enter twice.
    if (!d->inputs.empty() || !d->outputs.empty())
        d->remove();
    // The head's inputs become the unit's; the unit becomes the head's only input.
    KitVector<ConnectionI*> below = g->head->inputs;
    for (ConnectionI* c : below)
    {
        DSPI* input = c->input;
        // Input and mix are read before Disconnect frees the connection that holds them.
        const float mix = c->mix;
        Disconnect(c);
        Connect(d, input, mix, nullptr);
    }
    ConnectionI* c = nullptr;
    const FMOD_RESULT result = Connect(g->head, d, 1.0f, &c);
    WriteIfGiven(connection, c);
    return result;
}

FMOD_RESULT ChannelGroup::getName(char* name, int namelen)
{
    GROUP;
    if (!name || namelen <= 0)
        return FMOD_ERR_INVALID_PARAM;
    std::strncpy(name, g->name, namelen);
    name[namelen - 1] = '\0';
    return FMOD_OK;
}

// Counts only voices placed directly in this group and not yet ended; those of child groups are
// left out, although stop reaches them.
FMOD_RESULT ChannelGroup::getNumChannels(int* numchannels)
{
    GROUP;
    if (!numchannels)
        return FMOD_ERR_INVALID_PARAM;
    int count = 0;
    for (int i = 0; i < s->maxChannels; ++i)
        if (s->voices[i].inUse && !s->voices[i].ended && s->voices[i].group == g)
            ++count;
    *numchannels = count;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getChannel(int index, Channel** channel)
{
    GROUP;
    if (!channel)
        return FMOD_ERR_INVALID_PARAM;
    *channel = nullptr;
    int count = 0;
    // Uses the same filter as getNumChannels, so valid indexes run from 0 to that count minus one,
    // in slot order. With slots 2, 5 and 7 in the group, index 1 gives slot 5. An index can shift
    // between calls as voices end.
    for (int i = 0; i < s->maxChannels; ++i)
        if (s->voices[i].inUse && !s->voices[i].ended && s->voices[i].group == g && count++ == index)
        {
            *channel = MakeChannelHandle(s, i);
            return FMOD_OK;
        }
    return FMOD_ERR_INVALID_PARAM;
}

KORVA_KIT_PLAIN_SETTING(ChannelGroup, GROUP, *g, void*, UserData, userData)
} // namespace FMOD
