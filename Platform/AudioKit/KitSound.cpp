// Sounds made from user PCM (samples and streams) and 3D reverbs.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Platform/AudioKit/KitInternal.h"

using namespace audiokit;

namespace
{
// Stands for an unknown or unlimited length. createSound accepts it for user streams but not for
// samples, and getLength hands it back unchanged.
const unsigned int kEndless = 0xffffffffu;
// Decode block, in frames, for a user sound whose exinfo leaves decodebuffersize at 0.
const unsigned int kSoundDecodeFrames = 4096;

// Returns 0 for a format that has no fixed sample size here. createSound uses that 0 to refuse the
// format, so later divisions by the frame size cannot divide by zero.
int BytesPerSample(FMOD_SOUND_FORMAT format)
{
    switch (format)
    {
        case FMOD_SOUND_FORMAT_PCM8: return 1;
        case FMOD_SOUND_FORMAT_PCM16: return 2;
        case FMOD_SOUND_FORMAT_PCM24: return 3;
        case FMOD_SOUND_FORMAT_PCM32: return 4;
        case FMOD_SOUND_FORMAT_PCMFLOAT: return 4;
        default: return 0;
    }
}

// Leaves one of 2D and 3D set, and settles the loop flags the same way. A missing choice becomes
// LOOP_OFF and 2D; when both of a pair are given, LOOP_NORMAL and 3D win. A mode of 3D alone thus
// becomes 3D with LOOP_OFF.
FMOD_MODE NormalizedMode(FMOD_MODE mode)
{
    if (!(mode & (FMOD_LOOP_OFF | FMOD_LOOP_NORMAL)))
        mode |= FMOD_LOOP_OFF;
    if (mode & FMOD_LOOP_NORMAL)
        mode &= ~FMOD_LOOP_OFF;
    if (!(mode & (FMOD_2D | FMOD_3D)))
        mode |= FMOD_2D;
    if (mode & FMOD_3D)
        mode &= ~FMOD_2D;
    return mode;
}
} // namespace

namespace audiokit
{
// Converts interleaved samples, so `samples` counts frames times channels. Integer formats are
// divided by their full negative range: the lowest value becomes exactly -1.0 and the highest
// stays just under 1.0.
void ConvertToFloat(const void* raw, FMOD_SOUND_FORMAT format, size_t samples, float* out)
{
    const unsigned char* b = static_cast<const unsigned char*>(raw);
    for (size_t i = 0; i < samples; ++i)
    {
        switch (format)
        {
            // PCM8 is read as signed: byte 0x80 gives -1.0 and 0x40 gives 0.5.
            case FMOD_SOUND_FORMAT_PCM8: out[i] = static_cast<signed char>(b[i]) / 128.0f; break;
            case FMOD_SOUND_FORMAT_PCM16:
            {
                int16_t v;
                // Copying the bytes avoids a misaligned read, since `raw` has no alignment
                // guarantee.
                std::memcpy(&v, b + i * 2, 2);
                out[i] = v / 32768.0f;
                break;
            }
            case FMOD_SOUND_FORMAT_PCM24:
            {
                // The three little-endian bytes go into the top of the word so that their sign bit
                // lands in bit 31; the shift down by 8 then extends the sign. Bytes 00 00 80
                // become -8388608, which gives -1.0.
                int32_t v = (b[i * 3] << 8) | (b[i * 3 + 1] << 16) | (b[i * 3 + 2] << 24);
                out[i] = (v >> 8) / 8388608.0f;
                break;
            }
            case FMOD_SOUND_FORMAT_PCM32:
            {
                int32_t v;
                std::memcpy(&v, b + i * 4, 4);
                out[i] = v / 2147483648.0f;
                break;
            }
            default: std::memcpy(out + i, b + i * 4, 4); break;
        }
    }
}

// Callers hold the system lock, because the sound list changes here. Channels that still play the
// sound must be ended first, as Sound::release does. A half-built sound may be passed too, since
// KitFree accepts null buffers.
void DestroySound(SoundI* snd)
{
    SystemI* s = snd->system;
    s->sounds.erase(std::remove(s->sounds.begin(), s->sounds.end(), snd), s->sounds.end());
    CloseFileSound(snd);
    KitFree(snd->data);
    KitFree(snd->decodeRaw);
    KitFree(snd->decode);
    KitDelete(snd);
}

// The next frame of a user stream into `frame` (zeros when the callback has nothing). Mixer thread, under the lock.
void ReadStreamFrame(SoundI* snd, float* frame)
{
    // A sound with a ring takes its frames from there; ReadRingFrames refills the decode buffer
    // once it is used up. Other streams call the user's callback for a whole block at a time.
    if (snd->ring)
    {
        if (snd->decodeRead >= snd->decodeFill)
            ReadRingFrames(snd);
    }
    else if (snd->decodeRead >= snd->decodeFill)
    {
        // One block in the user's format: 4096 frames of stereo PCM16 are 16384 bytes.
        const size_t bytes = static_cast<size_t>(snd->decodeFrames) * snd->channels * BytesPerSample(snd->format);
        // Clearing first makes whatever the callback does not write come out as silence. Its
        // result is not checked here, so this also covers a failed read or a missing callback.
        std::memset(snd->decodeRaw, 0, bytes);
        if (snd->pcmRead)
            snd->pcmRead(reinterpret_cast<FMOD_SOUND*>(static_cast<FMOD::Sound*>(snd)), snd->decodeRaw,
                         static_cast<unsigned int>(bytes));
        ConvertToFloat(snd->decodeRaw, snd->format, static_cast<size_t>(snd->decodeFrames) * snd->channels,
                       snd->decode);
        snd->decodeFill = snd->decodeFrames;
        snd->decodeRead = 0;
    }
    // The buffer is interleaved, so frame n starts at n times the channel count.
    std::memcpy(frame, snd->decode + static_cast<size_t>(snd->decodeRead) * snd->channels,
                sizeof(float) * snd->channels);
    ++snd->decodeRead;
    ++snd->streamFrame;
}

// Restarts a user stream at a frame.
void SeekStream(SoundI* snd, unsigned int frame)
{
    if (snd->ring)
    {
        SeekRing(snd, frame);
        return;
    }
    // The callback is told the new place before the buffer is dropped, so the next refill already
    // reads from there.
    if (snd->pcmSetPosition)
        snd->pcmSetPosition(reinterpret_cast<FMOD_SOUND*>(static_cast<FMOD::Sound*>(snd)), 0, frame,
                            FMOD_TIMEUNIT_PCM);
    // With read and fill both 0, the next ReadStreamFrame has to fetch a new block instead of
    // playing frames from the old position.
    snd->decodeFill = 0;
    snd->decodeRead = 0;
    snd->streamFrame = frame;
}
} // namespace audiokit

namespace FMOD
{
// Builds one of two kinds of sound. Without FMOD_OPENUSER the data is a file or encoded memory and
// goes through the file opener; with it, exinfo describes raw PCM supplied by a callback. `*sound`
// stays null on every failure after the first check.
FMOD_RESULT System::createSound(const char* name_or_data, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo,
                                Sound** sound)
{
    SystemI* s = static_cast<SystemI*>(this);
    if (!sound)
        return FMOD_ERR_INVALID_PARAM;
    *sound = nullptr;
    if (!s->initialized)
        return FMOD_ERR_INVALID_PARAM;
    if (!(mode & FMOD_OPENUSER))
    {
        // Files and encoded data: decoded now, or on the loader thread for a non-blocking open.
        if (!name_or_data || (exinfo && exinfo->cbsize < static_cast<int>(sizeof(FMOD_CREATESOUNDEXINFO))))
            return FMOD_ERR_INVALID_PARAM;
        SoundI* snd;
        {
            // The lock covers only the set-up and the listing. This method does not hold it during
            // the open below, so a long decode does not keep the mixer waiting on it.
            Mutex::AutoLock lock(s->lock);
            snd = KitNew<SoundI>(FMOD_MEMORY_NORMAL);
            if (!snd)
                return FMOD_ERR_MEMORY;
            snd->system = s;
            if (!(mode & FMOD_OPENMEMORY))
            {
                const char* base = std::strrchr(name_or_data, '/');
                std::strncpy(snd->name, base ? base + 1 : name_or_data, sizeof(snd->name) - 1);
            }
            // The stored mode drops FMOD_NONBLOCKING, so getMode does not report it.
            snd->mode = NormalizedMode(mode & ~FMOD_NONBLOCKING);
            if (!(snd->mode & (FMOD_CREATESTREAM | FMOD_CREATECOMPRESSEDSAMPLE)))
                snd->mode |= FMOD_CREATESAMPLE;
            snd->userData = exinfo ? exinfo->userdata : nullptr;
            s->sounds.push_back(snd);
        }
        const FMOD_RESULT result = (mode & FMOD_NONBLOCKING) ? QueueNonBlockingOpen(s, snd, name_or_data, exinfo)
                                                              : OpenFileSound(s, snd, name_or_data, exinfo);
        // For a non-blocking open this catches a failure to queue. A failure during the load
        // itself shows up later, through getOpenState and getLength.
        if (result != FMOD_OK)
        {
            Mutex::AutoLock lock(s->lock);
            DestroySound(snd);
            return result;
        }
        *sound = snd;
        return FMOD_OK;
    }
    if (!exinfo || exinfo->cbsize < static_cast<int>(sizeof(FMOD_CREATESOUNDEXINFO)) || exinfo->numchannels < 1 ||
        exinfo->numchannels > kMaxChannels || exinfo->defaultfrequency <= 0 || BytesPerSample(exinfo->format) == 0 ||
        exinfo->length == 0)
        return FMOD_ERR_INVALID_PARAM;
    const bool stream = (mode & FMOD_CREATESTREAM) != 0;
    const unsigned int frameBytes = exinfo->numchannels * BytesPerSample(exinfo->format);
    // Whole frames only: 10 bytes of stereo PCM16, at 4 bytes a frame, make 2 frames. A length
    // shorter than one frame gives 0 and is refused.
    const unsigned int frames = exinfo->length == kEndless ? kEndless : exinfo->length / frameBytes;
    // A sample is read in full before this method returns, so it needs a known length.
    if (frames == 0 || (!stream && frames == kEndless))
        return FMOD_ERR_INVALID_PARAM;

    // Held to the end, so the user's read callback for a sample runs below with the system lock
    // taken.
    Mutex::AutoLock lock(s->lock);
    SoundI* snd = KitNew<SoundI>(FMOD_MEMORY_NORMAL);
    if (!snd)
        return FMOD_ERR_MEMORY;
    snd->system = s;
    if (name_or_data && !(mode & FMOD_OPENMEMORY))
        std::strncpy(snd->name, name_or_data, sizeof(snd->name) - 1);
    snd->mode = NormalizedMode(mode);
    snd->format = exinfo->format;
    snd->channels = exinfo->numchannels;
    snd->frequency = static_cast<float>(exinfo->defaultfrequency);
    snd->lengthFrames = frames;
    snd->userData = exinfo->userdata;
    snd->pcmRead = exinfo->pcmreadcallback;
    snd->pcmSetPosition = exinfo->pcmsetposcallback;
    snd->decodeFrames = exinfo->decodebuffersize ? exinfo->decodebuffersize : kSoundDecodeFrames;
    s->sounds.push_back(snd);

    // Both buffers hold one decode block: the raw bytes as the user delivers them, and the same
    // samples as floats.
    const size_t rawBytes = static_cast<size_t>(snd->decodeFrames) * frameBytes;
    snd->decodeRaw = KitAlloc(rawBytes, stream ? FMOD_MEMORY_STREAM_DECODE : FMOD_MEMORY_NORMAL);
    snd->decode = KitAllocFloats(static_cast<size_t>(snd->decodeFrames) * snd->channels,
                                 stream ? FMOD_MEMORY_STREAM_DECODE : FMOD_MEMORY_NORMAL);
    if (!snd->decodeRaw || !snd->decode)
    {
        DestroySound(snd);
        return FMOD_ERR_MEMORY;
    }
    if (stream)
        snd->stream = true;
    else
    {
        // KitAllocFloats clears the memory, so a sample without a read callback is plain silence.
        snd->data = KitAllocFloats(static_cast<size_t>(frames) * snd->channels, FMOD_MEMORY_SAMPLEDATA);
        if (!snd->data)
        {
            DestroySound(snd);
            return FMOD_ERR_MEMORY;
        }
        // A sample reads all its PCM now.
        for (unsigned int done = 0; done < frames && snd->pcmRead;)
        {
            // The last block may be shorter: 10000 frames with a 4096-frame buffer are read as
            // 4096, 4096 and 1808.
            const unsigned int count = std::min(snd->decodeFrames, frames - done);
            std::memset(snd->decodeRaw, 0, rawBytes);
            const FMOD_RESULT result =
                snd->pcmRead(reinterpret_cast<FMOD_SOUND*>(static_cast<Sound*>(snd)), snd->decodeRaw, count * frameBytes);
            // End of file is not an error: the cleared buffer leaves the missing part silent, and
            // the loop goes on to the full length.
            if (result != FMOD_OK && result != FMOD_ERR_FILE_EOF)
            {
                DestroySound(snd);
                return result;
            }
            ConvertToFloat(snd->decodeRaw, snd->format, static_cast<size_t>(count) * snd->channels,
                           snd->data + static_cast<size_t>(done) * snd->channels);
            done += count;
        }
        // A finished sample plays from `data` alone. The pointers are set to null because
        // DestroySound frees both fields again.
        KitFree(snd->decodeRaw);
        KitFree(snd->decode);
        snd->decodeRaw = nullptr;
        snd->decode = nullptr;
    }
    *sound = snd;
    return FMOD_OK;
}

FMOD_RESULT System::createStream(const char* name_or_data, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo,
                                 Sound** sound)
{
    return createSound(name_or_data, mode | FMOD_CREATESTREAM, exinfo, sound);
}

// Start of the Sound methods: declares `snd`, refuses a sound without a system, and holds the
// system lock until the method returns.
#define SOUND                                                                                                        \
    SoundI* snd = static_cast<SoundI*>(this);                                                                        \
    if (!snd || !snd->system)                                                                                        \
        return FMOD_ERR_INVALID_HANDLE;                                                                              \
    Mutex::AutoLock lock(snd->system->lock)

FMOD_RESULT Sound::release()
{
    // A sound still loading is waited for before the lock is taken, so the wait does not block
    // others that need the lock.
    SoundI* loading = static_cast<SoundI*>(this);
    if (loading && loading->system && loading->openState.load() == FMOD_OPENSTATE_LOADING)
        WaitForOpen(loading->system, loading);
    SOUND;
    // Channels go first, so that no voice is left playing from buffers that DestroySound frees.
    // The lock belongs to the system and so outlives the sound.
    EndChannelsOf(snd->system, snd, nullptr);
    DestroySound(snd);
    return FMOD_OK;
}

FMOD_RESULT Sound::getSystemObject(System** system)
{
    SOUND;
    return WriteOut(system, snd->system);
}

FMOD_RESULT Sound::getLength(unsigned int* length, FMOD_TIMEUNIT lengthtype)
{
    SOUND;
    if (!length)
        return FMOD_ERR_INVALID_PARAM;
    // The length is unknown until the open finishes. A failed open answers with the error it ended
    // with.
    if (snd->openState.load() != FMOD_OPENSTATE_READY)
        return snd->openState.load() == FMOD_OPENSTATE_LOADING ? FMOD_ERR_NOTREADY : snd->openResult;
    if (snd->lengthFrames == kEndless)
    {
        *length = kEndless;
        return FMOD_OK;
    }
    switch (lengthtype)
    {
        case FMOD_TIMEUNIT_PCM: *length = snd->lengthFrames; break;
        // Worked out in double because frames times 1000 passes 32 bits after about 97 seconds at
        // 44100 Hz. The result is rounded down: 66150 frames give 1500 ms.
        case FMOD_TIMEUNIT_MS:
            *length = static_cast<unsigned int>(static_cast<double>(snd->lengthFrames) * 1000.0 / snd->frequency);
            break;
        case FMOD_TIMEUNIT_PCMBYTES: *length = snd->lengthFrames * snd->channels * BytesPerSample(snd->format); break;
        default: return FMOD_ERR_INVALID_PARAM;
    }
    return FMOD_OK;
}

FMOD_RESULT Sound::getFormat(FMOD_SOUND_TYPE* type, FMOD_SOUND_FORMAT* format, int* channels, int* bits)
{
    SOUND;
    WriteIfGiven(type, snd->type);
    WriteIfGiven(format, snd->format);
    WriteIfGiven(channels, snd->channels);
    WriteIfGiven(bits, BytesPerSample(snd->format) * 8);
    return FMOD_OK;
}

FMOD_RESULT Sound::getDefaults(float* frequency, float* volume, float* pan, int* priority)
{
    SOUND;
    // Only the frequency comes from the sound; volume, pan and priority are the same fixed
    // defaults for all sounds.
    WriteIfGiven(frequency, snd->frequency);
    WriteIfGiven(volume, 1.0f);
    WriteIfGiven(pan, 0.0f);
    WriteIfGiven(priority, 128);
    return FMOD_OK;
}

// Changes the loop and 2D/3D choices independently; a pair not mentioned in `mode` keeps its
// setting, and other flags are ignored. System::update reads the mode held in each voice, not this
// one.
FMOD_RESULT Sound::setMode(FMOD_MODE mode)
{
    SOUND;
    FMOD_MODE m = snd->mode;
    if (mode & FMOD_LOOP_NORMAL)
        m = (m & ~FMOD_LOOP_OFF) | FMOD_LOOP_NORMAL;
    else if (mode & FMOD_LOOP_OFF)
        m = (m & ~FMOD_LOOP_NORMAL) | FMOD_LOOP_OFF;
    if (mode & FMOD_3D)
        m = (m & ~FMOD_2D) | FMOD_3D;
    else if (mode & FMOD_2D)
        m = (m & ~FMOD_3D) | FMOD_2D;
    snd->mode = m;
    return FMOD_OK;
}

FMOD_RESULT Sound::getMode(FMOD_MODE* mode)
{
    SOUND;
    return WriteOut(mode, snd->mode);
}

FMOD_RESULT Sound::getOpenState(FMOD_OPENSTATE* openstate, unsigned int* percentbuffered, bool* starving,
                                bool* diskbusy)
{
    SOUND;
    const FMOD_OPENSTATE state = static_cast<FMOD_OPENSTATE>(snd->openState.load());
    WriteIfGiven(openstate, state);
    unsigned int percent = state == FMOD_OPENSTATE_READY ? 100 : 0;
    // The loader thread sets the ring before it says ready: read it only after.
    if (state == FMOD_OPENSTATE_READY && snd->ring)
    {
        // The ring lock is taken inside the system lock. Code that needs both must keep this order
        // or it can deadlock.
        std::lock_guard<std::mutex> ringLock(snd->ring->lock);
        // A ring holding 12000 of 48000 frames that is not marked filled reports 25.
        percent = snd->ring->filled ? 100 : snd->ring->count * 100 / snd->ring->capacity;
    }
    WriteIfGiven(percentbuffered, percent);
    WriteIfGiven(starving, false);
    WriteIfGiven(diskbusy, false);
    return FMOD_OK;
}

FMOD_RESULT Sound::getNumSubSounds(int* numsubsounds)
{
    SOUND;
    return WriteOut(numsubsounds, 0);
}

FMOD_RESULT Sound::getSubSound(int index, Sound** subsound)
{
    SOUND;
    // There are no subsounds, so every index fails, and the caller's pointer is cleared rather
    // than left stale.
    WriteIfGiven(subsound, nullptr);
    return FMOD_ERR_INVALID_PARAM;
}

FMOD_RESULT Sound::getName(char* name, int namelen)
{
    SOUND;
    if (!name || namelen <= 0)
        return FMOD_ERR_INVALID_PARAM;
    std::strncpy(name, snd->name, namelen);
    // strncpy adds no terminator when the name fills the buffer: "music" with namelen 4 comes back
    // as "mus".
    name[namelen - 1] = '\0';
    return FMOD_OK;
}

KORVA_KIT_PLAIN_SETTING(Sound, SOUND, *snd, void*, UserData, userData)

#define REVERB                                                                                                       \
    ReverbI* r = static_cast<ReverbI*>(this);                                                                        \
    if (!r || !r->system)                                                                                            \
        return FMOD_ERR_INVALID_HANDLE;                                                                              \
    Mutex::AutoLock lock(r->system->lock)

FMOD_RESULT Reverb::release()
{
    REVERB;
    SystemI* s = r->system;
    // Once off the list, the reverb is no longer weighed by update(). System::close also depends
    // on this removal, as it releases the last entry until the list is empty.
    s->reverbs.erase(std::remove(s->reverbs.begin(), s->reverbs.end(), r), s->reverbs.end());
    KitDelete(r);
    return FMOD_OK;
}

FMOD_RESULT Reverb::set3DAttributes(const FMOD_VECTOR* position, float mindistance, float maxdistance)
{
    REVERB;
    // Written as negated comparisons so that NaN is refused too. Equal distances are allowed;
    // update() then switches between full and no weight without dividing by their difference.
    if (!(mindistance >= 0.0f) || !(maxdistance >= mindistance))
        return FMOD_ERR_INVALID_PARAM;
    // A null position keeps the old one and still sets the distances.
    if (position)
    {
        if (!std::isfinite(position->x) || !std::isfinite(position->y) || !std::isfinite(position->z))
            return FMOD_ERR_INVALID_PARAM;
        r->position = *position;
    }
    r->minDistance = mindistance;
    r->maxDistance = maxdistance;
    return FMOD_OK;
}

FMOD_RESULT Reverb::get3DAttributes(FMOD_VECTOR* position, float* mindistance, float* maxdistance)
{
    REVERB;
    WriteIfGiven(position, r->position);
    WriteIfGiven(mindistance, r->minDistance);
    WriteIfGiven(maxdistance, r->maxDistance);
    return FMOD_OK;
}

FMOD_RESULT Reverb::setProperties(const FMOD_REVERB_PROPERTIES* properties)
{
    REVERB;
    if (!properties)
        return FMOD_ERR_INVALID_PARAM;
    // Copied, so the caller's struct may go away. The change is heard after the next
    // System::update, which picks the reverb in force.
    r->properties = *properties;
    return FMOD_OK;
}

FMOD_RESULT Reverb::getProperties(FMOD_REVERB_PROPERTIES* properties)
{
    REVERB;
    return WriteOut(properties, r->properties);
}

KORVA_KIT_PLAIN_SETTING(Reverb, REVERB, *r, bool, Active, active)

KORVA_KIT_PLAIN_SETTING(Reverb, REVERB, *r, void*, UserData, userData)
} // namespace FMOD
