// Channels: handles of voices, playing, and their settings.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Platform/AudioKit/KitInternal.h"

using namespace audiokit;

namespace
{
// A handle is never dereferenced: bits 4..9 name the system's slot, 10..31 the voice, 32..63 its generation.
const int kSlotShift = 4;
const int kIndexShift = 10;
// Six bits allow slots 0 to 63; the 22-bit index mask below it allows voices up to 4194303.
const uint64_t kSlotMask = 0x3f;
const uint64_t kIndexMask = 0x3fffff;

// Decodes a handle and holds the system's lock while in scope; `voice` is null for an invalid handle.
struct ChannelAccess
{
    SystemI* system = nullptr;
    Voice* voice = nullptr;
    // Stays -1 unless the handle resolves to a voice.
    int index = -1;
    // Kept apart from `voice`: a stale handle can find its system and take the lock, yet name no
    // voice. The destructor must still unlock then.
    bool locked = false;

    explicit ChannelAccess(const FMOD::Channel* handle)
    {
        const uint64_t value = reinterpret_cast<uintptr_t>(handle);
        const uint32_t generation = static_cast<uint32_t>(value >> 32);
        system = SystemFromSlot(static_cast<int>((value >> kSlotShift) & kSlotMask));
        // Generation 0 is refused, so a null handle never resolves. The system has to be found
        // first, because the lock belongs to it.
        if (!system || generation == 0)
            return;
        system->lock.Lock();
        locked = true;
        const int i = static_cast<int>((value >> kIndexShift) & kIndexMask);
        // The index comes straight from the caller's bits, so it is checked against the system's
        // size before it is used on the voices.
        if (!system->initialized || i >= system->maxChannels)
            return;
        Voice& v = system->voices[i];
        // A handle kept from before the voice's generation changed no longer matches, even though
        // the voice is in use again.
        if (v.inUse && v.generation == generation)
        {
            voice = &v;
            index = i;
        }
    }
    ~ChannelAccess()
    {
        if (locked)
            system->lock.Unlock();
    }
    // A copy would unlock the same lock twice.
    ChannelAccess(const ChannelAccess&) = delete;
    ChannelAccess& operator=(const ChannelAccess&) = delete;
};

// Null counts as invalid too, so callers for whom a vector is optional test for null first.
bool ValidVector(const FMOD_VECTOR* v)
{
    return v && std::isfinite(v->x) && std::isfinite(v->y) && std::isfinite(v->z);
}

// Gives a voice fresh settings by destroying and rebuilding it in place; the destructor also frees
// the decoder left by an earlier compressed sample. The generation is saved across the rebuild
// because handles are checked against it. Both callers hold the system's lock.
void StartVoice(SystemI* s, Voice& v, bool paused)
{
    const uint32_t generation = v.generation;
    v.~Voice();
    new (&v) Voice();
    v.generation = generation;
    v.inUse = true;
    v.paused = paused;
    v.group = s->master;
}

// Returns the lowest free index, or -1 when all are taken. No playing voice is stolen, and one
// that has ended still counts as taken until its inUse flag is cleared.
int FreeVoice(SystemI* s)
{
    for (int i = 0; i < s->maxChannels; ++i)
        if (!s->voices[i].inUse)
            return i;
    return -1;
}
} // namespace

namespace audiokit
{
// Reads the voice's current generation, so it is called after StartVoice and under the same lock.
FMOD::Channel* MakeChannelHandle(const SystemI* system, int index)
{
    // Slot 2, voice 5, generation 3 gives (3 << 32) | (5 << 10) | (2 << 4) = 0x300001420. Each
    // part is widened first, as a 32-bit generation cannot be shifted by 32.
    const uint64_t value = (static_cast<uint64_t>(system->voices[index].generation) << 32) |
                           (static_cast<uint64_t>(index) << kIndexShift) |
                           (static_cast<uint64_t>(system->slot) << kSlotShift);
    return reinterpret_cast<FMOD::Channel*>(static_cast<uintptr_t>(value));
}

// Ends the voices that play the given sound or the given unit; pass null for the one that is not
// meant. playSound calls it with the system's lock held.
void EndChannelsOf(SystemI* s, SoundI* sound, DSPI* dsp)
{
    for (int i = 0; i < s->maxChannels; ++i)
    {
        Voice& v = s->voices[i];
        if (!v.inUse)
            continue;
        if ((sound && v.sound == sound) || (dsp && v.dsp == dsp))
        {
            // Both pointers are cleared, so the voice no longer refers to an object its owner may
            // release. inUse stays set, so FreeVoice does not hand the voice out yet.
            v.sound = nullptr;
            v.dsp = nullptr;
            v.ended = true;
        }
    }
}
} // namespace audiokit

// Opens a Channel method: decodes `this` as a handle, returns on an invalid one and names the
// voice `v`. The access object lives in the method's own scope, so the system's lock is held until
// the method returns, also while the trace hook runs. The last line lets a method leave `v`
// unused.
#define CHANNEL                                                                                                      \
    ChannelAccess a(this);                                                                                           \
    if (!a.voice)                                                                                                    \
        return FMOD_ERR_INVALID_HANDLE;                                                                              \
    Voice& v = *a.voice;                                                                                            \
    if (a.system->channelTrace)                                                                                      \
        a.system->channelTrace(__func__, a.system->channelTraceUser);                                                \
    (void)v

namespace FMOD
{
// Plays a sound on the lowest free voice; the requested channel index is not consulted.
FMOD_RESULT System::playSound(FMOD_CHANNELINDEX channelid, Sound* sound, bool paused, Channel** channel)
{
    SystemI* s = static_cast<SystemI*>(this);
    // Cleared first, so each failure below leaves the caller with a null channel.
    WriteIfGiven(channel, nullptr);
    SoundI* snd = static_cast<SoundI*>(sound);
    if (!snd || snd->system != s || !s->initialized)
        return FMOD_ERR_INVALID_PARAM;
    // The exchange makes a planted failure count for one play only.
    if (const int refusal = s->failNextPlay.exchange(0))
        return static_cast<FMOD_RESULT>(refusal);
    // The loader thread writes openResult before it stores the state, so a failed open can report
    // its own error here.
    if (snd->openState.load() != FMOD_OPENSTATE_READY)
        return snd->openState.load() == FMOD_OPENSTATE_LOADING ? FMOD_ERR_NOTREADY : snd->openResult;
    // The ring's lock is released again before the system's lock is taken, so the two are not
    // nested here.
    if (snd->ring)
    {
        // A file stream plays once its ring is filled.
        std::lock_guard<std::mutex> ringLock(snd->ring->lock);
        if (!snd->ring->filled)
            return FMOD_ERR_NOTREADY;
    }
    Mutex::AutoLock lock(s->lock);
    // A stream plays on one channel at a time: a new play takes it over.
    if (snd->stream)
        EndChannelsOf(s, snd, nullptr);
    // The channel just ended by a takeover still occupies its voice, so restarting a stream needs
    // another free one.
    const int index = FreeVoice(s);
    if (index < 0)
        return FMOD_ERR_CHANNEL_ALLOC;
    Voice& v = s->voices[index];
    StartVoice(s, v, paused);
    v.sound = snd;
    // Mode and frequency are copied to the voice, so changing them on the channel leaves the sound
    // and its other plays alone.
    v.mode = snd->mode;
    v.frequency = snd->frequency;
    WriteIfGiven(channel, MakeChannelHandle(s, index));
    return FMOD_OK;
}

// Plays a unit as a channel's source. The head, mix and output kinds are refused with
// FMOD_ERR_INVALID_PARAM, as is a unit of another system.
FMOD_RESULT System::playDSP(FMOD_CHANNELINDEX channelid, DSP* dsp, bool paused, Channel** channel)
{
    SystemI* s = static_cast<SystemI*>(this);
    WriteIfGiven(channel, nullptr);
    DSPI* d = static_cast<DSPI*>(dsp);
    if (!d || d->system != s || !s->initialized || d->kind == kDSPHead || d->kind == kDSPMix ||
        d->kind == kDSPOutput)
        return FMOD_ERR_INVALID_PARAM;
    Mutex::AutoLock lock(s->lock);
    const int index = FreeVoice(s);
    if (index < 0)
        return FMOD_ERR_CHANNEL_ALLOC;
    Voice& v = s->voices[index];
    StartVoice(s, v, paused);
    v.dsp = d;
    // A unit has no mode or rate of its own to copy, so the voice gets a looping 2D mode and the
    // system's sample rate.
    v.mode = FMOD_LOOP_NORMAL | FMOD_2D;
    v.frequency = static_cast<float>(s->sampleRate);
    WriteIfGiven(channel, MakeChannelHandle(s, index));
    return FMOD_OK;
}

FMOD_RESULT Channel::getSystemObject(System** system)
{
    CHANNEL;
    return WriteOut(system, a.system);
}

FMOD_RESULT Channel::stop()
{
    CHANNEL;
    // Only marks the voice. Its handle keeps resolving, with isPlaying giving false, for as long
    // as the voice stays in use.
    v.ended = true;
    return FMOD_OK;
}

KORVA_KIT_PLAIN_SETTING(Channel, CHANNEL, v, bool, Paused, paused)

KORVA_KIT_CLAMPED_SETTING(Channel, CHANNEL, v, Volume, volume, 0.0f, 1.0f)

FMOD_RESULT Channel::setFrequency(float frequency)
{
    CHANNEL;
    // Tested before the clamp, because std::max would let a NaN through.
    if (!std::isfinite(frequency))
        return FMOD_ERR_INVALID_PARAM;
    // Backwards play is not supported: a negative frequency holds the channel still.
    v.frequency = std::max(frequency, 0.0f);
    return FMOD_OK;
}

FMOD_RESULT Channel::getFrequency(float* frequency)
{
    CHANNEL;
    return WriteOut(frequency, v.frequency);
}

KORVA_KIT_CLAMPED_SETTING(Channel, CHANNEL, v, Pan, pan, -1.0f, 1.0f)

FMOD_RESULT Channel::setDelay(FMOD_DELAYTYPE delaytype, unsigned int delayhi, unsigned int delaylo)
{
    CHANNEL;
    // The type is used as an array index, so it must be in range before the access below.
    if (delaytype < FMOD_DELAYTYPE_DSPCLOCK_START || delaytype > FMOD_DELAYTYPE_DSPCLOCK_PAUSE)
        return FMOD_ERR_INVALID_PARAM;
    // High word 1 and low word 2 make 4294967298. The cast comes before the shift, since shifting
    // a 32-bit value by 32 is undefined.
    v.delay[delaytype] = (static_cast<uint64_t>(delayhi) << 32) | delaylo;
    return FMOD_OK;
}

FMOD_RESULT Channel::getDelay(FMOD_DELAYTYPE delaytype, unsigned int* delayhi, unsigned int* delaylo)
{
    CHANNEL;
    if (delaytype < FMOD_DELAYTYPE_DSPCLOCK_START || delaytype > FMOD_DELAYTYPE_DSPCLOCK_PAUSE)
        return FMOD_ERR_INVALID_PARAM;
    WriteIfGiven(delayhi, static_cast<unsigned int>(v.delay[delaytype] >> 32));
    // The cast keeps the low 32 bits, undoing the packing in setDelay.
    WriteIfGiven(delaylo, static_cast<unsigned int>(v.delay[delaytype]));
    return FMOD_OK;
}

KORVA_KIT_PLAIN_SETTING(Channel, CHANNEL, v, bool, Mute, mute)

FMOD_RESULT Channel::setPriority(int priority)
{
    CHANNEL;
    // Both ends are allowed, so there are 257 priorities.
    if (priority < 0 || priority > 256)
        return FMOD_ERR_INVALID_PARAM;
    v.priority = priority;
    return FMOD_OK;
}

FMOD_RESULT Channel::getPriority(int* priority)
{
    CHANNEL;
    return WriteOut(priority, v.priority);
}

// Moves the channel's play position. For a sound it only records the new frame in the voice; the
// ring and the decoder are not touched here.
FMOD_RESULT Channel::setPosition(unsigned int position, FMOD_TIMEUNIT postype)
{
    CHANNEL;
    uint64_t frame;
    if (v.dsp)
    {
        // Units count in PCM frames only. A custom unit with a callback gets the position, and the
        // callback runs under the system's lock; other units accept the call and ignore it.
        if (postype != FMOD_TIMEUNIT_PCM)
            return FMOD_ERR_INVALID_PARAM;
        return v.dsp->desc.setposition && v.dsp->kind == kDSPCustom
                   ? v.dsp->desc.setposition(&v.dsp->state, position)
                   : FMOD_OK;
    }
    // EndChannelsOf clears the sound, so an ended channel can get here with nothing to seek in.
    if (!v.sound)
        return FMOD_ERR_INVALID_PARAM;
    // Milliseconds become frames at the sound's own rate, not the channel's: 1500 ms at 44100 Hz
    // is frame 66150. Working in double avoids a 32-bit overflow of the product.
    if (postype == FMOD_TIMEUNIT_PCM)
        frame = position;
    else if (postype == FMOD_TIMEUNIT_MS)
        frame = static_cast<uint64_t>(static_cast<double>(position) * v.sound->frequency / 1000.0);
    else
        return FMOD_ERR_INVALID_PARAM;
    // The last valid position is length - 1. A length of 0xffffffff sets no upper bound.
    if (v.sound->lengthFrames != 0xffffffffu && frame >= v.sound->lengthFrames)
        return FMOD_ERR_INVALID_PARAM;
    if (v.sound->ring)
    {
        // A stream refuses to move until its ring has filled, the same condition playSound puts on
        // starting it.
        std::lock_guard<std::mutex> ringLock(v.sound->ring->lock);
        if (!v.sound->ring->filled)
            return FMOD_ERR_NOTREADY;
    }
    v.framePosition = frame;
    // The part of a frame left over from the old position means nothing at the new one.
    v.fraction = 0.0;
    v.primed = false;
    return FMOD_OK;
}

FMOD_RESULT Channel::getPosition(unsigned int* position, FMOD_TIMEUNIT postype)
{
    CHANNEL;
    if (!position)
        return FMOD_ERR_INVALID_PARAM;
    // The inverse of setPosition: frame 66150 at 44100 Hz reads as 1500 ms. Without a sound, as
    // for a unit or a channel cut off from its sound, the system's rate is used.
    const double rate = v.sound ? v.sound->frequency : a.system->sampleRate;
    if (postype == FMOD_TIMEUNIT_PCM)
        *position = static_cast<unsigned int>(v.framePosition);
    else if (postype == FMOD_TIMEUNIT_MS)
        *position = static_cast<unsigned int>(static_cast<double>(v.framePosition) * 1000.0 / rate);
    else
        return FMOD_ERR_INVALID_PARAM;
    return FMOD_OK;
}

FMOD_RESULT Channel::setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES* prop)
{
    CHANNEL;
    if (!prop)
        return FMOD_ERR_INVALID_PARAM;
    v.reverb = *prop;
    return FMOD_OK;
}

FMOD_RESULT Channel::getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES* prop)
{
    CHANNEL;
    return WriteOut(prop, v.reverb);
}

FMOD_RESULT Channel::setChannelGroup(ChannelGroup* channelgroup)
{
    CHANNEL;
    GroupI* g = static_cast<GroupI*>(channelgroup);
    // Groups of another system are refused. Null puts the channel back in the master group.
    if (g && g->system != a.system)
        return FMOD_ERR_INVALID_PARAM;
    v.group = g ? g : a.system->master;
    return FMOD_OK;
}

FMOD_RESULT Channel::getChannelGroup(ChannelGroup** channelgroup)
{
    CHANNEL;
    return WriteOut(channelgroup, v.group);
}

FMOD_RESULT Channel::setCallback(FMOD_CHANNEL_CALLBACK callback)
{
    CHANNEL;
    v.callback = callback;
    return FMOD_OK;
}

FMOD_RESULT Channel::set3DAttributes(const FMOD_VECTOR* pos, const FMOD_VECTOR* vel)
{
    CHANNEL;
    // Both vectors are checked before either is stored, so a bad velocity does not leave a new
    // position behind. A null one keeps its old value.
    if ((pos && !ValidVector(pos)) || (vel && !ValidVector(vel)))
        return FMOD_ERR_INVALID_PARAM;
    if (pos)
        v.position = *pos;
    if (vel)
        v.velocity = *vel;
    return FMOD_OK;
}

FMOD_RESULT Channel::get3DAttributes(FMOD_VECTOR* pos, FMOD_VECTOR* vel)
{
    CHANNEL;
    WriteIfGiven(pos, v.position);
    WriteIfGiven(vel, v.velocity);
    return FMOD_OK;
}

FMOD_RESULT Channel::set3DMinMaxDistance(float mindistance, float maxdistance)
{
    CHANNEL;
    // Written as negated comparisons so that a NaN fails them. Equal distances are allowed.
    if (!(mindistance >= 0.0f) || !(maxdistance >= mindistance))
        return FMOD_ERR_INVALID_PARAM;
    v.minDistance = mindistance;
    v.maxDistance = maxdistance;
    return FMOD_OK;
}

FMOD_RESULT Channel::get3DMinMaxDistance(float* mindistance, float* maxdistance)
{
    CHANNEL;
    WriteIfGiven(mindistance, v.minDistance);
    WriteIfGiven(maxdistance, v.maxDistance);
    return FMOD_OK;
}

FMOD_RESULT Channel::set3DConeSettings(float insideconeangle, float outsideconeangle, float outsidevolume)
{
    CHANNEL;
    // std::clamp would pass a NaN on. The angles are stored as given; only the volume is limited.
    if (std::isnan(insideconeangle) || std::isnan(outsideconeangle) || std::isnan(outsidevolume))
        return FMOD_ERR_INVALID_PARAM;
    v.coneInside = insideconeangle;
    v.coneOutside = outsideconeangle;
    v.coneOutsideVolume = std::clamp(outsidevolume, 0.0f, 1.0f);
    return FMOD_OK;
}

FMOD_RESULT Channel::get3DConeSettings(float* insideconeangle, float* outsideconeangle, float* outsidevolume)
{
    CHANNEL;
    WriteIfGiven(insideconeangle, v.coneInside);
    WriteIfGiven(outsideconeangle, v.coneOutside);
    WriteIfGiven(outsidevolume, v.coneOutsideVolume);
    return FMOD_OK;
}

FMOD_RESULT Channel::set3DConeOrientation(FMOD_VECTOR* orientation)
{
    CHANNEL;
    // Unlike in set3DAttributes, null is an error here.
    if (!ValidVector(orientation))
        return FMOD_ERR_INVALID_PARAM;
    v.coneOrientation = *orientation;
    return FMOD_OK;
}

FMOD_RESULT Channel::get3DConeOrientation(FMOD_VECTOR* orientation)
{
    CHANNEL;
    return WriteOut(orientation, v.coneOrientation);
}

KORVA_KIT_CLAMPED_SETTING(Channel, CHANNEL, v, 3DPanLevel, panLevel, 0.0f, 1.0f)

KORVA_KIT_CLAMPED_SETTING(Channel, CHANNEL, v, 3DDopplerLevel, dopplerLevel, 0.0f, 5.0f)

KORVA_KIT_CLAMPED_SETTING(Channel, CHANNEL, v, 3DSpread, spread, 0.0f, 360.0f)

FMOD_RESULT Channel::setMode(FMOD_MODE mode)
{
    CHANNEL;
    // Changes the loop pair and the 2D/3D pair independently and ignores other bits. A pair that
    // is not mentioned keeps its setting: FMOD_LOOP_NORMAL alone on a 2D one-shot voice gives a
    // looping 2D one. If both bits of a pair are given, FMOD_LOOP_NORMAL and FMOD_3D win.
    if (mode & FMOD_LOOP_NORMAL)
        v.mode = (v.mode & ~FMOD_LOOP_OFF) | FMOD_LOOP_NORMAL;
    else if (mode & FMOD_LOOP_OFF)
        v.mode = (v.mode & ~FMOD_LOOP_NORMAL) | FMOD_LOOP_OFF;
    if (mode & FMOD_3D)
        v.mode = (v.mode & ~FMOD_2D) | FMOD_3D;
    else if (mode & FMOD_2D)
        v.mode = (v.mode & ~FMOD_3D) | FMOD_2D;
    return FMOD_OK;
}

FMOD_RESULT Channel::getMode(FMOD_MODE* mode)
{
    CHANNEL;
    return WriteOut(mode, v.mode);
}

FMOD_RESULT Channel::isPlaying(bool* isplaying)
{
    CHANNEL;
    // False is reported only while the ended voice is still in use; after that the handle itself
    // is invalid.
    return WriteOut(isplaying, !v.ended);
}

FMOD_RESULT Channel::isVirtual(bool* isvirtual)
{
    CHANNEL;
    return WriteOut(isvirtual, v.isVirtual);
}

FMOD_RESULT Channel::getCurrentSound(Sound** sound)
{
    CHANNEL;
    // Null for a channel that plays a unit, or one whose sound EndChannelsOf took away.
    return WriteOut(sound, v.sound);
}

KORVA_KIT_PLAIN_SETTING(Channel, CHANNEL, v, void*, UserData, userData)
} // namespace FMOD
