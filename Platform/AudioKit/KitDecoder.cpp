// Sounds opened from files or memory: slices read through the file callbacks, decoded by libsndfile; the loader
// thread (non-blocking opens) and the stream thread (stream rings).

#include <pthread.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "Platform/AudioKit/KitInternal.h"

using namespace audiokit;

namespace
{
// Used when the caller gives no decode buffer size; a stream lowers it to its ring's capacity.
const unsigned int kDefaultDecodeFrames = 16384;
// Sets the most frames one stream pass decodes, the size of a compressed voice's chunk and the
// smallest ring.
const unsigned int kChunkFrames = 1024;

// Plain files when no file callbacks are set.
FMOD_RESULT F_CALLBACK StdOpen(const char* name, int, unsigned int* size, void** handle, void**)
{
    FILE* f = std::fopen(name, "rb");
    if (!f)
        return FMOD_ERR_FILE_NOTFOUND;
    std::fseek(f, 0, SEEK_END);
    // ftell gives a negative value on failure. It is reported as size 0, which leaves an empty
    // slice that cannot be opened as a sound.
    const long length = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    *size = length < 0 ? 0 : static_cast<unsigned int>(length);
    *handle = f;
    return FMOD_OK;
}
FMOD_RESULT F_CALLBACK StdClose(void* handle, void*)
{
    return handle && std::fclose(static_cast<FILE*>(handle)) == 0 ? FMOD_OK : FMOD_ERR_FILE_BAD;
}
FMOD_RESULT F_CALLBACK StdRead(void* handle, void* buffer, unsigned int size, unsigned int* read, void*)
{
    const size_t n = std::fread(buffer, 1, size, static_cast<FILE*>(handle));
    *read = static_cast<unsigned int>(n);
    // A short read still reports its count, and RawRead takes the end-of-file result as data
    // rather than as a failure.
    return n == size ? FMOD_OK : FMOD_ERR_FILE_EOF;
}
FMOD_RESULT F_CALLBACK StdSeek(void* handle, unsigned int pos, void*)
{
    return std::fseek(static_cast<FILE*>(handle), pos, SEEK_SET) == 0 ? FMOD_OK : FMOD_ERR_FILE_BAD;
}

// Gives 0 for a format that raw data cannot have here; StartDecoder turns that into
// FMOD_ERR_FORMAT.
int SndfileSubtype(FMOD_SOUND_FORMAT format)
{
    switch (format)
    {
        case FMOD_SOUND_FORMAT_PCM8: return SF_FORMAT_PCM_S8;
        case FMOD_SOUND_FORMAT_PCM16: return SF_FORMAT_PCM_16;
        case FMOD_SOUND_FORMAT_PCM24: return SF_FORMAT_PCM_24;
        case FMOD_SOUND_FORMAT_PCM32: return SF_FORMAT_PCM_32;
        case FMOD_SOUND_FORMAT_PCMFLOAT: return SF_FORMAT_FLOAT;
        default: return 0;
    }
}

// The format of the first bytes of a slice.
FMOD_SOUND_TYPE Sniff(const unsigned char* b, unsigned int n)
{
    // The length tests keep the comparisons to bytes that were really read.
    if (n >= 4 && std::memcmp(b, "RIFF", 4) == 0)
        return FMOD_SOUND_TYPE_WAV;
    if (n >= 4 && std::memcmp(b, "FORM", 4) == 0)
        return FMOD_SOUND_TYPE_AIFF;
    if (n >= 4 && std::memcmp(b, "fLaC", 4) == 0)
        return FMOD_SOUND_TYPE_FLAC;
    if (n >= 4 && std::memcmp(b, "OggS", 4) == 0)
        return FMOD_SOUND_TYPE_OGGVORBIS;
    // MPEG audio may start with an ID3 tag instead of a frame.
    if (n >= 3 && std::memcmp(b, "ID3", 3) == 0)
        return FMOD_SOUND_TYPE_MPEG;
    // An MPEG frame starts with eleven set bits: 0xff 0xfb passes, as 0xfb & 0xe0 is 0xe0.
    if (n >= 2 && b[0] == 0xff && (b[1] & 0xe0) == 0xe0)
        return FMOD_SOUND_TYPE_MPEG;
    return FMOD_SOUND_TYPE_UNKNOWN;
}
} // namespace

namespace audiokit
{
// A slice of an open file (or of encoded bytes in memory), as libsndfile sees it: reads never leave the slice.
struct FileDecoder
{
    // The callbacks come from one source as a set, and stay null for memory.
    FMOD_FILE_CLOSECALLBACK close = nullptr;
    FMOD_FILE_READCALLBACK read = nullptr;
    FMOD_FILE_SEEKCALLBACK seek = nullptr;
    void* handle = nullptr;
    void* userData = nullptr;
    // Not owned: FreeDecoder leaves these bytes alone. When set, it replaces the file callbacks.
    const unsigned char* memory = nullptr;
    // The slice starts at `base` in the file or memory and is `length` bytes long; `pos` counts
    // from the start of the slice.
    uint64_t base = 0;
    uint64_t length = 0;
    uint64_t pos = 0;
    uint64_t filePos = UINT64_MAX;       // where the handle is, absolute; unknown at first
    // Set by a failed read or seek and not reset, so that the openers can tell a bad file from an
    // unknown format.
    bool failed = false;
    // Streams read the file through a buffer.
    unsigned char* cache = nullptr;
    unsigned int cacheSize = 0;
    // Absolute offset of the first cached byte, so it compares with base + pos rather than pos.
    uint64_t cacheStart = 0;
    unsigned int cacheFill = 0;
    SNDFILE* file = nullptr;
    SF_INFO info = {};
    uint64_t frame = 0;                  // the next frame a read gives
    float* chunk = nullptr;              // compressed samples: decoded frames not yet handed out
    // The frames from chunkRead up to chunkFill are still to be handed out; equal values mean the
    // chunk is used up.
    unsigned int chunkFill = 0;
    unsigned int chunkRead = 0;
};
} // namespace audiokit

namespace
{
// Reads at the current position without moving it; VioRead advances `pos` by what arrived. The
// caller keeps n inside the slice, as the memory branch copies n bytes unconditionally.
size_t RawRead(FileDecoder* d, void* out, size_t n)
{
    if (d->memory)
    {
        std::memcpy(out, d->memory + d->base + d->pos, n);
        return n;
    }
    const uint64_t at = d->base + d->pos;
    // Reads that follow one another need no seek; one is made only when the handle is somewhere
    // else.
    if (d->filePos != at)
    {
        // The seek callback takes a 32-bit offset, so a larger one counts as a failure.
        if (at > UINT32_MAX || d->seek(d->handle, static_cast<unsigned int>(at), d->userData) != FMOD_OK)
        {
            d->failed = true;
            d->filePos = UINT64_MAX;
            return 0;
        }
        d->filePos = at;
    }
    unsigned int got = 0;
    const FMOD_RESULT r = d->read(d->handle, out, static_cast<unsigned int>(n), &got, d->userData);
    if (r != FMOD_OK && r != FMOD_ERR_FILE_EOF)
    {
        d->failed = true;
        // After an error the handle's place is unknown; this value makes the next read seek again.
        d->filePos = UINT64_MAX;
        return 0;
    }
    d->filePos += got;
    return got;
}

// The slice's length is given as the file's, so libsndfile takes the slice for a whole file.
sf_count_t VioLength(void* user) { return static_cast<sf_count_t>(static_cast<FileDecoder*>(user)->length); }

sf_count_t VioSeek(sf_count_t offset, int whence, void* user)
{
    FileDecoder* d = static_cast<FileDecoder*>(user);
    sf_count_t target = offset;
    if (whence == SEEK_CUR)
        target += static_cast<sf_count_t>(d->pos);
    else if (whence == SEEK_END)
        target += static_cast<sf_count_t>(d->length);
    if (target < 0)
        return -1;
    // Seeking past the end stops at the end: 50 bytes beyond a 1000-byte slice gives 1000. A
    // target before the start is refused above.
    d->pos = std::min<uint64_t>(static_cast<uint64_t>(target), d->length);
    return static_cast<sf_count_t>(d->pos);
}

sf_count_t VioRead(void* out, sf_count_t count, void* user)
{
    FileDecoder* d = static_cast<FileDecoder*>(user);
    if (count <= 0 || d->pos >= d->length)
        return 0;
    // Cut to what is left of the slice, so data that follows it in the same file is never
    // returned.
    size_t want = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), d->length - d->pos));
    unsigned char* dest = static_cast<unsigned char*>(out);
    size_t done = 0;
    while (done < want)
    {
        size_t got;
        if (d->cache && !d->memory)
        {
            const uint64_t at = d->base + d->pos;
            // An empty cache covers no offset, so the first read always fills it.
            if (at < d->cacheStart || at >= d->cacheStart + d->cacheFill)
            {
                const uint64_t savedPos = d->pos;
                // Fills from the current position, up to the cache size but not past the end of
                // the slice.
                const size_t fill = static_cast<size_t>(std::min<uint64_t>(d->cacheSize, d->length - d->pos));
                d->cacheStart = at;
                d->cacheFill = static_cast<unsigned int>(RawRead(d, d->cache, fill));
                d->pos = savedPos;
                if (d->cacheFill == 0)
                    break;
            }
            // With 500 bytes cached from offset 1000, a read of 300 at 1400 takes 100 here; the
            // next round refills at 1500 for the other 200.
            got = std::min<size_t>(want - done, d->cacheStart + d->cacheFill - at);
            std::memcpy(dest + done, d->cache + (at - d->cacheStart), got);
        }
        else
        {
            got = RawRead(d, dest + done, want - done);
            if (got == 0)
                break;
        }
        done += got;
        d->pos += got;
    }
    return static_cast<sf_count_t>(done);
}

// Files are opened for reading only; this completes the callback table.
sf_count_t VioWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t VioTell(void* user) { return static_cast<sf_count_t>(static_cast<FileDecoder*>(user)->pos); }

// Frames of a sample's first decode buffer; it doubles as the decoded frames need.
const unsigned int kSampleFramesFirstBuffer = 1u << 16;

// The order is fixed by SF_VIRTUAL_IO: length, seek, read, write, tell.
SF_VIRTUAL_IO gVio = {VioLength, VioSeek, VioRead, VioWrite, VioTell};

// Accepts null and half-built decoders, so the openers can call it at whatever point they fail.
void FreeDecoder(FileDecoder* d)
{
    if (!d)
        return;
    // libsndfile goes first, while the handle it reads through is still open.
    if (d->file)
        sf_close(d->file);
    if (d->handle && d->close)
        d->close(d->handle, d->userData);
    KitFree(d->cache);
    KitFree(d->chunk);
    KitDelete(d);
}

// Starts libsndfile over the decoder's slice; the format from the suggested type or the first bytes.
FMOD_RESULT StartDecoder(FileDecoder* d, FMOD_MODE mode, const FMOD_CREATESOUNDEXINFO* exinfo, FMOD_SOUND_TYPE* type)
{
    const FMOD_SOUND_TYPE suggested = exinfo ? exinfo->suggestedsoundtype : FMOD_SOUND_TYPE_UNKNOWN;
    if (suggested == FMOD_SOUND_TYPE_FSB)
        return FMOD_ERR_FORMAT;
    // libsndfile expects a zero format when it is to find the format itself; the raw branch fills
    // it in.
    std::memset(&d->info, 0, sizeof(d->info));
    if ((mode & FMOD_OPENRAW) || suggested == FMOD_SOUND_TYPE_RAW)
    {
        const int subtype = exinfo ? SndfileSubtype(exinfo->format) : 0;
        // Raw data has no header, so the caller must describe it. A missing exinfo gives subtype
        // 0, which ends the test before exinfo is read.
        if (!subtype || exinfo->numchannels < 1 || exinfo->numchannels > kMaxChannels ||
            exinfo->defaultfrequency <= 0)
            return FMOD_ERR_FORMAT;
        d->info.format = SF_FORMAT_RAW | subtype;
        d->info.channels = exinfo->numchannels;
        d->info.samplerate = exinfo->defaultfrequency;
        *type = FMOD_SOUND_TYPE_RAW;
    }
    else
    {
        unsigned char head[16] = {};
        const sf_count_t n = VioRead(head, sizeof(head), d);
        // Sniffing moved the position; libsndfile must start at the slice's first byte.
        d->pos = 0;
        const FMOD_SOUND_TYPE sniffed = Sniff(head, static_cast<unsigned int>(std::max<sf_count_t>(n, 0)));
        if (sniffed == FMOD_SOUND_TYPE_UNKNOWN)
            return d->failed ? FMOD_ERR_FILE_BAD : FMOD_ERR_FORMAT;
        *type = sniffed;
    }
    // The decoder is passed as the callbacks' user pointer, so it must stay at this address while
    // the file is open.
    d->file = sf_open_virtual(&gVio, SFM_READ, &d->info, d);
    if (!d->file)
        return d->failed ? FMOD_ERR_FILE_BAD : FMOD_ERR_FORMAT;
    // The channel limit matches the fixed buffer in ServeStream, and the frame limit lets the
    // count fit 32 bits. The opened file is left for the caller's FreeDecoder.
    if (d->info.channels < 1 || d->info.channels > kMaxChannels || d->info.samplerate <= 0 || d->info.frames <= 0 ||
        d->info.frames >= 0xffffffffLL)
        return FMOD_ERR_FORMAT;
    return FMOD_OK;
}

// Decodes up to `frames` frames; fewer at the end of the slice or on an error.
unsigned int Decode(FileDecoder* d, float* out, unsigned int frames)
{
    // Samples are interleaved, so `out` needs room for frames times channels floats.
    const sf_count_t got = sf_readf_float(d->file, out, frames);
    if (got <= 0)
        return 0;
    d->frame += static_cast<uint64_t>(got);
    return static_cast<unsigned int>(got);
}

// Does nothing when the decoder is already at the frame. On failure `frame` keeps its old value.
bool SeekDecoder(FileDecoder* d, uint64_t frame)
{
    if (d->frame == frame)
        return true;
    if (sf_seek(d->file, static_cast<sf_count_t>(frame), SEEK_SET) < 0)
        return false;
    d->frame = frame;
    return true;
}

// Turns the system's stream buffer setting into a ring size in frames.
unsigned int RingFramesFor(const SystemI* s, int channels, int rate)
{
    uint64_t frames;
    switch (s->streamBufferUnit)
    {
        // 200 ms at 44100 Hz is 8820 frames. The widening keeps the product from overflowing.
        case FMOD_TIMEUNIT_MS: frames = static_cast<uint64_t>(s->streamBufferSize) * rate / 1000; break;
        case FMOD_TIMEUNIT_PCM: frames = s->streamBufferSize; break;
        // Other units count as bytes of float samples: 65536 bytes of stereo are 8192 frames.
        default: frames = s->streamBufferSize / (channels * sizeof(float)); break;
    }
    // 10 ms at 44100 Hz would be 441 frames, but the ring gets at least one chunk of 1024; the
    // upper limit is 4194304.
    return static_cast<unsigned int>(std::clamp<uint64_t>(frames, kChunkFrames, 1u << 22));
}

// One pass over a stream: a pending seek, then one chunk into its ring. Stream thread, under streamsLock.
bool ServeStream(SoundI* snd)
{
    StreamRing* r = snd->ring;
    FileDecoder* d = snd->source;
    uint64_t target;
    unsigned int space;
    {
        std::lock_guard<std::mutex> lock(r->lock);
        // A seek request empties the ring and clears the end mark, so a stream that had finished
        // can play again.
        if (r->seekPending)
        {
            r->seekPending = false;
            r->readIndex = 0;
            r->count = 0;
            r->readFrame = r->seekFrame;
            r->endOfFile = false;
            r->filled = false;
            if (!SeekDecoder(d, r->seekFrame))
            {
                // A stream that cannot seek is marked ended and filled, so those waiting for it
                // stop waiting.
                r->failed = true;
                r->endOfFile = true;
                r->filled = true;
                r->changed.notify_all();
                return false;
            }
        }
        if (r->endOfFile || r->count == r->capacity)
        {
            r->filled = true;
            return false;
        }
        // The absolute frame to decode next. Normal reading raises readFrame and lowers count by
        // the same amount, so the sum changes only through a seek or a dry read. That is what the
        // check after decoding relies on.
        target = r->readFrame + r->count;
        space = std::min(r->capacity - r->count, kChunkFrames);
    }
    // Decoding goes into a local buffer without the ring's lock, so a slow file read does not
    // block the mixer.
    float buffer[kChunkFrames * kMaxChannels];
    const unsigned int got = Decode(d, buffer, space);
    std::lock_guard<std::mutex> lock(r->lock);
    if (r->seekPending || target != r->readFrame + r->count)
        return true; // the mixer moved the stream meanwhile
    const int ch = snd->channels;
    for (unsigned int i = 0; i < got; ++i)
    {
        // The write place wraps: read index 8800 with 30 frames held in a ring of 8820 gives slot
        // 10.
        const unsigned int at = (r->readIndex + r->count) % r->capacity;
        std::memcpy(r->frames + static_cast<size_t>(at) * ch, buffer + static_cast<size_t>(i) * ch,
                    sizeof(float) * ch);
        ++r->count;
    }
    // Fewer frames than asked for means the end of the slice or an error; both end the stream.
    if (got < space)
        r->endOfFile = true;
    if (r->endOfFile || r->count == r->capacity)
        r->filled = true;
    r->changed.notify_all();
    // True asks the thread for another pass at once instead of a pause.
    return got == space;
}

// Holds streamsLock during each pass and gives it up only while waiting. Code that takes this lock
// to remove a stream therefore knows that no pass is using it.
void* StreamThreadMain(void* data)
{
    SystemI* s = static_cast<SystemI*>(data);
    pthread_setname_np(pthread_self(), "FMOD stream");
    std::unique_lock<std::mutex> lock(s->streamsLock);
    while (!s->streamQuit)
    {
        bool busy = false;
        // In the loop, ServeStream is called before `busy` is tested; the other way round, one
        // busy stream would keep the later ones from being served.
        if (!s->holdStreams)
            for (SoundI* snd : s->streams)
                busy = ServeStream(snd) || busy;
        // The short timeout matters: ordinary reads take frames from a ring without notifying, so
        // the thread has to look again by itself.
        if (!busy)
            s->streamsChanged.wait_for(lock, std::chrono::milliseconds(5));
    }
    return nullptr;
}

// Frees a queued open: the copy of its file name, not the caller's buffer of a memory open.
void FreePendingOpen(PendingOpen* job)
{
    // Reads the sound's mode, so the job must be freed while its sound still exists.
    if (!(job->sound->mode & FMOD_OPENMEMORY))
        KitFree(job->name);
    KitDelete(job);
}

void* LoaderThreadMain(void* data)
{
    SystemI* s = static_cast<SystemI*>(data);
    pthread_setname_np(pthread_self(), "FMOD nonblock");
    std::unique_lock<std::mutex> lock(s->loaderLock);
    while (true)
    {
        // A held loader leaves jobs queued, but quitting always wakes it. Jobs still queued then
        // are left to StopLoaderAndStreamThreads.
        s->loaderChanged.wait(lock, [s] { return s->loaderQuit || (!s->loaderQueue.empty() && !s->holdLoader); });
        if (s->loaderQuit)
            break;
        PendingOpen* job = s->loaderQueue.front();
        s->loaderQueue.pop_front();
        // Set under the same lock that covers the removal from the queue, so WaitForOpen sees the
        // sound either queued or loading, with no gap.
        s->loading = job->sound;
        // Opening can take long; without the lock, other sounds can be queued meanwhile.
        lock.unlock();
        SoundI* const snd = job->sound;
        const FMOD_RESULT r = OpenFileSound(s, snd, job->name, job->hasExinfo ? &job->exinfo : nullptr);
        // The job goes first: once the state says ready, the owner may release the sound it reads.
        FreePendingOpen(job);
        // Stored before the state, since playSound reads the result once the state shows an error.
        snd->openResult = r;
        snd->openState.store(r == FMOD_OK ? FMOD_OPENSTATE_READY : FMOD_OPENSTATE_ERROR);
        lock.lock();
        s->loading = nullptr;
        s->loaderChanged.notify_all();
    }
    return nullptr;
}
} // namespace

namespace audiokit
{
// Defined here because FreeDecoder is local to this file. StartVoice's rebuild runs it too, which
// releases the decoder of the voice's last play.
Voice::~Voice() { FreeDecoder(decoder); }

// Opens a sound in one of three ways: as a stream with a ring, as encoded bytes kept for each
// voice to decode, or fully decoded. Runs on the loader thread for queued opens. The decoder
// belongs to this function until a stream takes it over, so each earlier exit frees it.
FMOD_RESULT OpenFileSound(SystemI* s, SoundI* snd, const char* name, const FMOD_CREATESOUNDEXINFO* exinfo)
{
    if (s->failNextOpen.exchange(false))
        return FMOD_ERR_FILE_NOTFOUND;
    FileDecoder* d = KitNew<FileDecoder>(FMOD_MEMORY_NORMAL);
    if (!d)
        return FMOD_ERR_MEMORY;
    const FMOD_MODE mode = snd->mode;
    uint64_t size = 0;
    if (mode & FMOD_OPENMEMORY)
    {
        // For a memory open `name` points to the bytes, and their count can only come from exinfo.
        if (!exinfo || exinfo->length == 0 || !name)
        {
            FreeDecoder(d);
            return FMOD_ERR_INVALID_PARAM;
        }
        // The bytes are not copied, so a memory stream needs the caller's buffer for as long as it
        // exists.
        d->memory = reinterpret_cast<const unsigned char*>(name);
        size = exinfo->length;
    }
    else
    {
        // The caller's callbacks count only as a full set of four. Otherwise the system's set is
        // used if it has an open callback, else the plain file functions, so sets are never mixed.
        const bool own = exinfo && exinfo->useropen && exinfo->userclose && exinfo->userread && exinfo->userseek;
        FMOD_FILE_OPENCALLBACK open = own ? exinfo->useropen : s->fileOpen ? s->fileOpen : StdOpen;
        d->close = own ? exinfo->userclose : s->fileOpen ? s->fileClose : StdClose;
        d->read = own ? exinfo->userread : s->fileOpen ? s->fileRead : StdRead;
        d->seek = own ? exinfo->userseek : s->fileOpen ? s->fileSeek : StdSeek;
        if (!name || !d->close || !d->read || !d->seek)
        {
            FreeDecoder(d);
            return FMOD_ERR_INVALID_PARAM;
        }
        unsigned int fileSize = 0;
        const FMOD_RESULT r = open(name, 0, &fileSize, &d->handle, &d->userData);
        if (r != FMOD_OK)
        {
            // The open failed, so FreeDecoder must not close whatever the callback left in the
            // handle.
            d->handle = nullptr;
            FreeDecoder(d);
            return r;
        }
        size = fileSize;
    }
    d->base = exinfo ? exinfo->fileoffset : 0;
    if (d->base > size)
    {
        FreeDecoder(d);
        return FMOD_ERR_FILE_BAD;
    }
    d->length = size - d->base;
    // A given length can shorten the slice but not extend it. In a 10000-byte file, offset 4000
    // and length 2000 give bytes 4000 to 5999; length 0 gives the rest of the file.
    if (exinfo && exinfo->length && !(mode & FMOD_OPENMEMORY))
        d->length = std::min<uint64_t>(d->length, exinfo->length);

    const bool stream = (mode & FMOD_CREATESTREAM) != 0;
    if (stream && !d->memory)
    {
        // A stream buffer setting in bytes also sets the file cache, between 2048 bytes and 4 MiB;
        // with other units the cache is 16384 bytes.
        d->cacheSize = s->streamBufferUnit == FMOD_TIMEUNIT_RAWBYTES || s->streamBufferUnit == FMOD_TIMEUNIT_PCMBYTES
                           ? std::clamp(s->streamBufferSize, 2048u, 1u << 22)
                           : 16384u;
        d->cache = static_cast<unsigned char*>(KitAlloc(d->cacheSize, FMOD_MEMORY_STREAM_FILE));
        if (!d->cache)
        {
            FreeDecoder(d);
            return FMOD_ERR_MEMORY;
        }
    }
    FMOD_SOUND_TYPE type = FMOD_SOUND_TYPE_UNKNOWN;
    FMOD_RESULT r = StartDecoder(d, mode, exinfo, &type);
    if (r != FMOD_OK)
    {
        FreeDecoder(d);
        return r;
    }
    snd->type = type;
    // Kept so that SeekCompressed can describe headerless bytes again for each voice. A raw type
    // implies that exinfo was given, as StartDecoder insists on it.
    snd->rawFormat = type == FMOD_SOUND_TYPE_RAW ? exinfo->format : FMOD_SOUND_FORMAT_NONE;
    snd->channels = d->info.channels;
    snd->frequency = static_cast<float>(d->info.samplerate);
    // Decoding always gives floats, whatever the file holds.
    snd->format = FMOD_SOUND_FORMAT_PCMFLOAT;
    const unsigned int frames = static_cast<unsigned int>(d->info.frames);
    snd->decodeFrames = exinfo && exinfo->decodebuffersize ? exinfo->decodebuffersize : kDefaultDecodeFrames;

    if (stream)
    {
        StreamRing* ring = KitNew<StreamRing>(FMOD_MEMORY_NORMAL);
        const unsigned int capacity = RingFramesFor(s, snd->channels, d->info.samplerate);
        // One read never asks for more than the ring can hold.
        snd->decodeFrames = std::min(snd->decodeFrames, capacity);
        if (ring)
        {
            ring->capacity = capacity;
            ring->frames = KitAllocFloats(static_cast<size_t>(capacity) * snd->channels, FMOD_MEMORY_STREAM_DECODE);
        }
        snd->decode = KitAllocFloats(static_cast<size_t>(snd->decodeFrames) * snd->channels,
                                     FMOD_MEMORY_STREAM_DECODE);
        // One check covers all three allocations, so those that succeeded are released together.
        if (!ring || !ring->frames || !snd->decode)
        {
            if (ring)
                KitFree(ring->frames);
            KitDelete(ring);
            KitFree(snd->decode);
            // Cleared so the sound does not keep a pointer to freed memory.
            snd->decode = nullptr;
            FreeDecoder(d);
            return FMOD_ERR_MEMORY;
        }
        snd->lengthFrames = frames;
        snd->ring = ring;
        snd->source = d;
        snd->stream = true;
        // The first stream starts the shared thread. Checking and starting under streamsLock keeps
        // two opens from both doing it.
        std::lock_guard<std::mutex> lock(s->streamsLock);
        if (!s->streamThread.IsRunning())
        {
            s->streamQuit = false;
            s->streamThread.SetName("FMOD stream thread");
            if (!s->streamThread.Run(StreamThreadMain, s))
            {
                // The sound is already linked to the ring and the decoder, so the links go before
                // both are freed.
                snd->ring = nullptr;
                snd->source = nullptr;
                KitFree(ring->frames);
                KitDelete(ring);
                FreeDecoder(d);
                return FMOD_ERR_INTERNAL;
            }
        }
        // From here the stream thread may use the sound, which is why its fields are filled in
        // before.
        s->streams.push_back(snd);
        s->streamsChanged.notify_all();
        return FMOD_OK;
    }

    if (mode & FMOD_CREATECOMPRESSEDSAMPLE)
    {
        // Keep the slice's bytes; every channel decodes them with its own decoder.
        if (d->length > UINT32_MAX)
            r = FMOD_ERR_FORMAT;
        else
        {
            snd->encoded = static_cast<unsigned char*>(KitAlloc(static_cast<size_t>(d->length), FMOD_MEMORY_SAMPLEDATA));
            if (!snd->encoded)
                r = FMOD_ERR_MEMORY;
            else
            {
                const uint64_t saved = d->pos;
                // Opening moved the position; the copy must start at the slice's first byte,
                // header included.
                d->pos = 0;
                d->cache = nullptr;
                if (static_cast<uint64_t>(VioRead(snd->encoded, static_cast<sf_count_t>(d->length), d)) != d->length)
                    r = FMOD_ERR_FILE_BAD;
                d->pos = saved;
                snd->encodedLength = static_cast<unsigned int>(d->length);
            }
        }
        snd->lengthFrames = frames;
        // This decoder only checked the format and gave the length. On an error the sound still
        // holds its encoded buffer, which CloseFileSound frees.
        FreeDecoder(d);
        return r;
    }

    // A sample decodes everything now. The header's frame count is only a bound: the buffer grows with what
    // really decodes, so a short file that claims a long sound does not take the memory of one.
    const size_t channels = static_cast<size_t>(snd->channels);
    unsigned int capacity = std::min(frames, kSampleFramesFirstBuffer);
    snd->data = KitAllocFloats(static_cast<size_t>(capacity) * channels, FMOD_MEMORY_SAMPLEDATA);
    if (!snd->data)
    {
        FreeDecoder(d);
        return FMOD_ERR_MEMORY;
    }
    unsigned int done = 0;
    while (done < frames)
    {
        if (done == capacity)
        {
            // Doubles until the rest is smaller: 150000 frames go from 65536 to 131072 to 150000.
            // Comparing by subtraction means the doubling cannot overflow.
            const unsigned int grown = frames - capacity > capacity ? capacity * 2 : frames;
            // If this fails, the old buffer is still in snd->data and stays with the sound.
            float* larger = KitAllocFloats(static_cast<size_t>(grown) * channels, FMOD_MEMORY_SAMPLEDATA);
            if (!larger)
            {
                FreeDecoder(d);
                return FMOD_ERR_MEMORY;
            }
            std::memcpy(larger, snd->data, static_cast<size_t>(done) * channels * sizeof(float));
            KitFree(snd->data);
            snd->data = larger;
            capacity = grown;
        }
        const unsigned int got = Decode(d, snd->data + static_cast<size_t>(done) * channels,
                                        std::min(capacity - done, 65536u));
        if (got == 0)
            break;
        done += got;
    }
    // Read out before the decoder is freed.
    const bool failed = d->failed;
    FreeDecoder(d);
    // A read error fails the whole sound even if some frames were decoded.
    if (failed || done == 0)
        return failed ? FMOD_ERR_FILE_BAD : FMOD_ERR_FORMAT;
    // The length is what was really decoded, which can be less than the header claims.
    snd->lengthFrames = done;
    return FMOD_OK;
}

// Hands an open to the loader thread and returns at once. The file name and exinfo are copied,
// since the caller's may be gone by the time the job runs; the bytes of a memory open are not, so
// they must last until the load is done.
FMOD_RESULT QueueNonBlockingOpen(SystemI* s, SoundI* snd, const char* name, const FMOD_CREATESOUNDEXINFO* exinfo)
{
    PendingOpen* job = KitNew<PendingOpen>(FMOD_MEMORY_NORMAL);
    const size_t nameLength = name ? std::strlen(name) + 1 : 0;
    if (job && name && !(snd->mode & FMOD_OPENMEMORY))
    {
        job->name = static_cast<char*>(KitAlloc(nameLength, FMOD_MEMORY_NORMAL));
        if (job->name)
            std::memcpy(job->name, name, nameLength);
    }
    else if (job)
        job->name = nullptr;
    // A null name is not an error here; OpenFileSound reports it when the job runs.
    if (!job || (name && !(snd->mode & FMOD_OPENMEMORY) && !job->name))
    {
        KitDelete(job);
        return FMOD_ERR_MEMORY;
    }
    if (snd->mode & FMOD_OPENMEMORY)
        job->name = const_cast<char*>(name); // caller's memory; not freed below
    job->sound = snd;
    if (exinfo)
    {
        job->exinfo = *exinfo;
        job->hasExinfo = true;
    }
    // Set before the job is queued, otherwise it could overwrite the state the loader stores when
    // it is done.
    snd->openState.store(FMOD_OPENSTATE_LOADING);
    std::lock_guard<std::mutex> lock(s->loaderLock);
    // The thread is started by the first queued open, under the lock so that it happens once.
    if (!s->loaderThread.IsRunning())
    {
        s->loaderQuit = false;
        s->loaderThread.SetName("FMOD nonblocking thread (0)");
        if (!s->loaderThread.Run(LoaderThreadMain, s))
        {
            FreePendingOpen(job);
            return FMOD_ERR_INTERNAL;
        }
    }
    s->loaderQueue.push_back(job);
    s->loaderChanged.notify_all();
    return FMOD_OK;
}

void WaitForOpen(SystemI* s, SoundI* snd)
{
    std::unique_lock<std::mutex> lock(s->loaderLock);
    s->loaderChanged.wait(lock, [s, snd] {
        // An open under way is always waited for, because the loader is still writing to the
        // sound.
        if (s->loading == snd)
            return false;
        return std::none_of(s->loaderQueue.begin(), s->loaderQueue.end(),
                            [snd](const PendingOpen* j) { return j->sound == snd; }) ||
               !s->holdLoader || s->loaderQuit;
    });
    // Still queued (the loader is held or stopping): drop the job.
    for (auto it = s->loaderQueue.begin(); it != s->loaderQueue.end(); ++it)
        if ((*it)->sound == snd)
        {
            // Freed before it leaves the queue, while the iterator still points to it; the loop
            // then ends, as erasing makes the iterator invalid.
            FreePendingOpen(*it);
            s->loaderQueue.erase(it);
            snd->openState.store(FMOD_OPENSTATE_ERROR);
            break;
        }
}

void CloseFileSound(SoundI* snd)
{
    SystemI* s = snd->system;
    if (snd->ring)
    {
        {
            // Taking this lock waits for a pass in progress. Once the sound is off the list, the
            // stream thread no longer touches its ring or decoder, and they can be freed.
            std::lock_guard<std::mutex> lock(s->streamsLock);
            s->streams.erase(std::remove(s->streams.begin(), s->streams.end(), snd), s->streams.end());
        }
        KitFree(snd->ring->frames);
        KitDelete(snd->ring);
        snd->ring = nullptr;
    }
    FreeDecoder(snd->source);
    snd->source = nullptr;
    KitFree(snd->encoded);
    snd->encoded = nullptr;
}

// Stops the loader first, because an open still running there may start the stream thread or add a
// stream.
void StopLoaderAndStreamThreads(SystemI* s)
{
    {
        std::lock_guard<std::mutex> lock(s->loaderLock);
        s->loaderQuit = true;
        s->holdLoader = false;
        s->loaderChanged.notify_all();
    }
    // Waited for without the lock, which the thread needs in order to finish. An open already
    // running is completed first.
    s->loaderThread.WaitForExit(false); // also joins a thread that has already returned
    {
        std::lock_guard<std::mutex> lock(s->loaderLock);
        for (PendingOpen* job : s->loaderQueue)
        {
            // Jobs that never ran end as errors, so their sounds do not stay in the loading state.
            job->sound->openState.store(FMOD_OPENSTATE_ERROR);
            FreePendingOpen(job);
        }
        s->loaderQueue.clear();
    }
    {
        std::lock_guard<std::mutex> lock(s->streamsLock);
        s->streamQuit = true;
        s->holdStreams = false;
        s->streamsChanged.notify_all();
    }
    s->streamThread.WaitForExit(false);
}

// The next frame of a file stream from its ring; zeros when it ran dry. Outputs that render on call wait for the
// stream thread instead (unless it is held).
bool ReadRingFrames(SoundI* snd)
{
    StreamRing* r = snd->ring;
    SystemI* s = snd->system;
    std::unique_lock<std::mutex> lock(r->lock);
    // The manual and loopback outputs are the ones that wait here.
    const bool onCall = s->activeOutput == FMOD_OUTPUTTYPE_MANUAL || s->activeOutput == FMOD_OUTPUTTYPE_LOOPBACK;
    if (r->count == 0 && !r->endOfFile && onCall)
    {
        s->streamsChanged.notify_all();
        // Waits at most two seconds; a pending seek also ends the wait. If there is still no
        // frame, silence is given below.
        r->changed.wait_for(lock, std::chrono::seconds(2),
                            [r, s] { return r->count > 0 || r->endOfFile || r->seekPending || s->holdStreams; });
    }
    // Takes up to a whole decode buffer at once, so the ring's lock is not needed for each frame.
    const unsigned int n = std::min(r->count, snd->decodeFrames);
    const int ch = snd->channels;
    for (unsigned int i = 0; i < n; ++i)
    {
        std::memcpy(snd->decode + static_cast<size_t>(i) * ch,
                    r->frames + static_cast<size_t>((r->readIndex + i) % r->capacity) * ch, sizeof(float) * ch);
    }
    r->readIndex = (r->readIndex + n) % r->capacity;
    r->count -= n;
    r->readFrame += n;
    // Running dry before the end clears `filled`, so the stream must fill again before it counts
    // as ready. A stream read to its very end stays filled.
    r->filled = r->endOfFile && r->count == 0 ? true : (r->filled && r->count > 0);
    if (n == 0)
    {
        std::memset(snd->decode, 0, sizeof(float) * ch);
        // Exactly one silent frame is handed out, so the next call looks at the ring again.
        snd->decodeFill = 1;
        r->readFrame += 1; // a dropped frame: keep the ring aligned with the channel
    }
    else
        snd->decodeFill = n;
    snd->decodeRead = 0;
    return n > 0;
}

// Asks for a new position; the seek itself is done by ServeStream, as the stream thread is the one
// using the decoder.
void SeekRing(SoundI* snd, unsigned int frame)
{
    StreamRing* r = snd->ring;
    std::lock_guard<std::mutex> lock(r->lock);
    snd->decodeFill = 0;
    snd->decodeRead = 0;
    snd->streamFrame = frame;
    // The ring already continues at this frame, so its contents are kept.
    if (!r->seekPending && r->readFrame == frame)
        return;
    r->seekPending = true;
    r->seekFrame = frame;
    // Emptied at once, so no frames from the old position are read before the stream thread gets
    // to the seek.
    r->count = 0;
    r->filled = false;
    r->changed.notify_all();
}

bool DecodeCompressedFrame(SoundI* snd, Voice& v, float* frame)
{
    FileDecoder* d = v.decoder;
    // The voice's decoder is made on first use, at frame 0.
    if (!d)
    {
        SeekCompressed(snd, v, 0);
        d = v.decoder;
    }
    if (d && d->chunkRead >= d->chunkFill)
    {
        d->chunkFill = Decode(d, d->chunk, kChunkFrames);
        d->chunkRead = 0;
    }
    // Reached at the end of the sound, and also when no decoder could be made; both give a silent
    // frame and false.
    if (!d || d->chunkRead >= d->chunkFill)
    {
        std::memset(frame, 0, sizeof(float) * snd->channels);
        return false;
    }
    std::memcpy(frame, d->chunk + static_cast<size_t>(d->chunkRead) * snd->channels, sizeof(float) * snd->channels);
    ++d->chunkRead;
    return true;
}

// Places the voice's own decoder at a frame, making it if needed. Voices share the sound's encoded
// bytes but not the decoding state, so one sound can play at several positions at once.
void SeekCompressed(SoundI* snd, Voice& v, unsigned int frame)
{
    if (!v.decoder)
    {
        FileDecoder* d = KitNew<FileDecoder>(FMOD_MEMORY_NORMAL);
        if (!d)
            return;
        // Borrowed from the sound, so the encoded bytes must outlive this decoder.
        d->memory = snd->encoded;
        d->length = snd->encodedLength;
        d->chunk = KitAllocFloats(static_cast<size_t>(kChunkFrames) * snd->channels, FMOD_MEMORY_NORMAL);
        FMOD_SOUND_TYPE type;
        // Raw bytes have no header, so their description is rebuilt from what the first open
        // stored; for other types it is not passed and the bytes are sniffed.
        FMOD_CREATESOUNDEXINFO raw = {};
        raw.cbsize = sizeof(raw);
        raw.numchannels = snd->channels;
        raw.defaultfrequency = static_cast<int>(snd->frequency);
        raw.format = snd->rawFormat;
        raw.suggestedsoundtype = FMOD_SOUND_TYPE_RAW;
        if (!d->chunk ||
            StartDecoder(d, snd->mode, snd->type == FMOD_SOUND_TYPE_RAW ? &raw : nullptr, &type) != FMOD_OK)
        {
            // The voice is left without a decoder, and DecodeCompressedFrame then gives silence.
            FreeDecoder(d);
            return;
        }
        v.decoder = d;
    }
    // The decoder runs ahead of what was handed out: at frame 2048, with 200 of 1024 chunk frames
    // used, the voice is at 1224.
    const uint64_t current = v.decoder->frame - (v.decoder->chunkFill - v.decoder->chunkRead);
    if (current == frame)
        return;
    // Frames decoded ahead belong to the old position and are dropped before the seek.
    v.decoder->chunkFill = 0;
    v.decoder->chunkRead = 0;
    SeekDecoder(v.decoder, frame);
}
} // namespace audiokit
