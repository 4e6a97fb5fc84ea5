// The outputs over OpenAL Soft: the sound device (a streaming source fed by the mixer thread) and the loopback
// device (the mix rendered on call, optionally recorded to a WAV file).

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <pthread.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <time.h>

#include <cstring>
#include <mutex>
#include <string>

#include "Platform/AudioKit/KitInternal.h"
#include "Runtime/Utilities/LogAssert.h"

using namespace audiokit;

namespace audiokit
{
// Carries the mix to OpenAL Soft, either to a sound device or to a loopback device that renders on
// call. OpenALOpen builds the device, context, source and buffers, and a failure on the way is
// undone through OpenALClose. For a sound device, OpenALStartDevice then runs a thread that keeps
// four mixed blocks queued and refills those played, while OpenALPoll raises flags on the system
// for a lost device or a changed list. For loopback, OpenALRender queues one block at a time,
// reads it back and may write it to the recording. The recording's state belongs to the process
// and has its own lock.
struct OpenALOutput
{
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    ALuint source = 0;
    ALuint buffers[4] = {};
    ALenum format = 0;
    bool loopback = false;
    LPALCRENDERSAMPLESSOFT renderSamples = nullptr;
    unsigned int next = 0;             // loopback: the buffer the next block goes into
    // OpenALPoll replaces it when the list changes, so that each change is reported once.
    KitVector<char> devices;           // the device list at open
    unsigned int pollCount = 0;
    // Null when nothing is recorded, also after the file could not be opened; rendering then goes
    // on without it.
    SNDFILE* record = nullptr;
};
} // namespace audiokit

namespace
{
// Must match the size of OpenALOutput::buffers, which is generated, filled and deleted by this
// count.
const int kQueuedBlocks = 4;

// The process's recording. The first loopback output starts the file; one opened after a restart of the kit
// appends to it, so that a restart never empties what was recorded.
std::mutex gRecordingLock;
std::string gRecordingPath; // the file this process started; empty before
// Both flags are only ever raised, so they speak for the whole process and not for the current
// output.
bool gRecordingOpened = false;
bool gRecordingFailed = false;

// Takes the lock itself. OpenRecording already holds it and so sets the flag directly; calling
// this from there would lock the same mutex twice.
void MarkRecordingFailed()
{
    std::lock_guard<std::mutex> lock(gRecordingLock);
    gRecordingFailed = true;
}

SNDFILE* OpenRecording(const char* path, int sampleRate, int channels)
{
    std::lock_guard<std::mutex> lock(gRecordingLock);
    SNDFILE* file = nullptr;
    struct stat existing;
    // Only a file this process started, and that still exists, is continued. Anything else at the
    // path is begun anew, which empties a file left there by an earlier run.
    if (gRecordingPath == path && stat(path, &existing) == 0)
    {
        // Left zeroed for an existing file: sf_open fills it from the header, and the check below
        // compares that with the current output.
        SF_INFO info = {};
        file = sf_open(path, SFM_RDWR, &info);
        if (file && (info.samplerate != sampleRate || info.channels != channels))
        {
            ErrorString((std::string("Audio kit: the recording ") + path +
                         " cannot continue at another rate or speaker mode; it keeps what it holds")
                            .c_str());
            sf_close(file);
            gRecordingFailed = true;
            return nullptr;
        }
        // Moves the write position to the end, so new blocks follow what the file already holds.
        if (file && sf_seek(file, 0, SEEK_END | SFM_WRITE) < 0)
        {
            sf_close(file);
            // Null leads into the shared failure branch below, which logs and raises the flag.
            file = nullptr;
        }
    }
    else
    {
        SF_INFO info = {};
        info.samplerate = sampleRate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        file = sf_open(path, SFM_WRITE, &info);
    }
    if (!file)
    {
        ErrorString((std::string("Audio kit: cannot write the recording ") + path).c_str());
        gRecordingFailed = true;
        return nullptr;
    }
    // The peak chunk carries the time of writing: equal mixes must give equal files.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Remembered only on success, so a path that failed to open is not taken for a file to
    // continue.
    gRecordingPath = path;
    gRecordingOpened = true;
    return file;
}

// The device names, each followed by a zero, the list ending with two; OpenAL's default device first, so that
// driver 0 is the device the system plays on by default.
std::string DeviceList()
{
    const bool all = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT");
    // The list and the default name must come from the same pair of queries, because
    // DefaultDeviceFirst matches the names exactly. It also copes with either being null.
    const ALCchar* list = alcGetString(nullptr, all ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER);
    const ALCchar* defaultName =
        alcGetString(nullptr, all ? ALC_DEFAULT_ALL_DEVICES_SPECIFIER : ALC_DEFAULT_DEVICE_SPECIFIER);
    return DefaultDeviceFirst(list, defaultName);
}

// The format of interleaved 32-bit float buffers, or 0 for a channel count without one. The larger
// layouts are looked up by name at run time, and the caller refuses both 0 and -1.
ALenum FormatFor(int channels)
{
    switch (channels)
    {
        case 1: return AL_FORMAT_MONO_FLOAT32;
        case 2: return AL_FORMAT_STEREO_FLOAT32;
        case 4: return alGetEnumValue("AL_FORMAT_QUAD32");
        case 6: return alGetEnumValue("AL_FORMAT_51CHN32");
        case 8: return alGetEnumValue("AL_FORMAT_71CHN32");
        default: return 0;
    }
}

// Gives 0 for a count without a loopback layout, such as 3, which OpenALOpenOutput turns into an
// error.
ALCenum LoopbackChannels(int channels)
{
    switch (channels)
    {
        case 1: return ALC_MONO_SOFT;
        case 2: return ALC_STEREO_SOFT;
        case 4: return ALC_QUAD_SOFT;
        case 6: return ALC_5POINT1_SOFT;
        case 8: return ALC_7POINT1_SOFT;
        default: return 0;
    }
}

// Each thread names its own context where OpenAL allows it, so that several systems can run at once.
void MakeCurrent(ALCcontext* context)
{
    // Looked up once for the process. Without the extension the current context is shared by all
    // threads, so one system's call changes it for the others too.
    static PFNALCSETTHREADCONTEXTPROC setThreadContext =
        alcIsExtensionPresent(nullptr, "ALC_EXT_thread_local_context")
            ? reinterpret_cast<PFNALCSETTHREADCONTEXTPROC>(alcGetProcAddress(nullptr, "alcSetThreadContext"))
            : nullptr;
    if (setThreadContext)
        setThreadContext(context);
    else
        alcMakeContextCurrent(context);
}

// Keeps the zeros between the names, so two lists can be compared as a whole.
void CopyDeviceList(KitVector<char>* out)
{
    const std::string list = DeviceList();
    out->assign(list.begin(), list.end());
}

// Mixes one block into a buffer and queues it.
void QueueBlock(SystemI* s, ALuint buffer)
{
    OpenALOutput* o = s->openal;
    // MixBlock takes and releases the system lock itself, so the lock is not held during the
    // OpenAL calls below.
    s->MixBlock(s->mixerScratch);
    // OpenAL copies the data, which lets the same scratch serve the next block. A stereo block of
    // 1024 frames is 8192 bytes. The buffer must not be in the queue at this point.
    alBufferData(buffer, o->format, s->mixerScratch,
                 static_cast<ALsizei>(sizeof(float) * s->bufferLength * s->outputChannels), s->sampleRate);
    alSourceQueueBuffers(o->source, 1, &buffer);
}

// Fills every buffer before starting the source, then looks about twice per block for played
// buffers and mixes new blocks into them until told to quit. It keeps using the system's
// OpenALOutput, which therefore has to outlive the thread.
void* DeviceThreadMain(void* data)
{
    SystemI* s = static_cast<SystemI*>(data);
    pthread_setname_np(pthread_self(), "FMOD mixer");
    OpenALOutput* o = s->openal;
    MakeCurrent(o->context);
    for (int i = 0; i < kQueuedBlocks; ++i)
        QueueBlock(s, o->buffers[i]);
    alSourcePlay(o->source);
    // One block in nanoseconds: 1024 frames at 48000 Hz make 21333333, so the loop sleeps about
    // 10.7 ms and the four blocks hold about 85 ms.
    const long long period = static_cast<long long>(s->bufferLength) * 1000000000LL / s->sampleRate;
    while (!s->mixerThread.IsQuitSignaled())
    {
        ALint processed = 0;
        alGetSourcei(o->source, AL_BUFFERS_PROCESSED, &processed);
        for (ALint i = 0; i < processed; ++i)
        {
            ALuint buffer = 0;
            alSourceUnqueueBuffers(o->source, 1, &buffer);
            QueueBlock(s, buffer);
        }
        ALint state = AL_PLAYING;
        alGetSourcei(o->source, AL_SOURCE_STATE, &state);
        // Checked after the refill, so a restarted source has fresh blocks to play.
        if (state != AL_PLAYING)
            alSourcePlay(o->source); // an underrun stopped it
        timespec wait = {0, static_cast<long>(period / 2)};
        nanosleep(&wait, nullptr);
    }
    alSourceStop(o->source);
    // Lets go of the context on this thread, so that it is not still current here when OpenALClose
    // destroys it.
    MakeCurrent(nullptr);
    return nullptr;
}
} // namespace

namespace audiokit
{
std::string DefaultDeviceFirst(const char* list, const char* defaultName)
{
    std::string ordered;
    bool found = false;
    // Steps over each name and its zero. The empty name at the end stops the walk, and a null list
    // gives none.
    for (const char* p = list; p && *p; p += std::strlen(p) + 1)
    {
        if (!found && defaultName && std::strcmp(p, defaultName) == 0)
        {
            // The length plus one takes the name's zero along. Names A, B, C with default B become
            // B, A, C; a second entry of the same name stays in its place.
            ordered.insert(0, p, std::strlen(p) + 1);
            found = true;
        }
        else
            ordered.append(p, std::strlen(p) + 1);
    }
    // The second zero that ends the list; with no names it is the only one, which readers see as
    // an empty list.
    ordered.push_back('\0');
    return ordered;
}

int OpenALDeviceCount()
{
    const std::string list = DeviceList();
    int count = 0;
    for (const char* p = list.c_str(); *p; p += std::strlen(p) + 1)
        ++count;
    return count;
}

// Index 0 is the default device when it is listed. An index outside the list gives false and
// leaves name untouched; namelen must be at least 1.
bool OpenALDeviceName(int index, char* name, int namelen)
{
    const std::string list = DeviceList();
    const char* p = list.c_str();
    for (int i = 0; *p; p += std::strlen(p) + 1, ++i)
        if (i == index)
        {
            std::strncpy(name, p, namelen);
            // strncpy leaves a name that fills the buffer without an ending zero.
            name[namelen - 1] = '\0';
            return true;
        }
    return false;
}

FMOD_RESULT OpenALOpenOutput(SystemI* s, bool loopback);

FMOD_RESULT OpenALOpen(SystemI* s, bool loopback)
{
    const FMOD_RESULT result = OpenALOpenOutput(s, loopback);
    // When this output was meant to record, a failed open also means a lost recording, and
    // FMOD_Korva_GetCaptureStatus has to show it.
    if (result != FMOD_OK && loopback && s->recordPath[0])
        MarkRecordingFailed();
    return result;
}

FMOD_RESULT OpenALOpenOutput(SystemI* s, bool loopback)
{
    OpenALOutput* o = KitNew<OpenALOutput>(FMOD_MEMORY_NORMAL);
    if (!o)
        return FMOD_ERR_MEMORY;
    o->loopback = loopback;
    // Set before anything else can fail, so that every error path below can hand the half-built
    // output to OpenALClose.
    s->openal = o;
    if (loopback)
    {
        LPALCLOOPBACKOPENDEVICESOFT openLoopback = nullptr;
        LPALCISRENDERFORMATSUPPORTEDSOFT supported = nullptr;
        if (alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback"))
        {
            openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
                alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
            supported = reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(
                alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
            o->renderSamples =
                reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        }
        o->device = openLoopback ? openLoopback(nullptr) : nullptr;
        const ALCenum channels = LoopbackChannels(s->outputChannels);
        // The order matters: the format is only asked about once the device and the function are
        // known to exist. Without the loopback extension the pointers stay null and end up here.
        if (!o->device || !supported || !o->renderSamples || !channels ||
            !supported(o->device, s->sampleRate, channels, ALC_FLOAT_SOFT))
        {
            ErrorString("Audio kit: the OpenAL loopback device cannot render this format");
            OpenALClose(s);
            return FMOD_ERR_INVALID_PARAM;
        }
        // The device must render in the very layout, sample type and rate that MixBlock produces,
        // because OpenALRender sizes its output by them.
        const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, channels, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                     ALC_FREQUENCY, s->sampleRate, 0};
        o->context = alcCreateContext(o->device, attributes);
    }
    else
    {
        char name[256] = {};
        if (!OpenALDeviceName(s->driver, name, sizeof(name)))
        {
            OpenALClose(s);
            return FMOD_ERR_INVALID_PARAM;
        }
        // The list to which OpenALPoll compares later ones.
        CopyDeviceList(&o->devices);
        o->device = alcOpenDevice(name);
        if (!o->device)
        {
            OpenALClose(s);
            return FMOD_ERR_INTERNAL;
        }
        const ALCint attributes[] = {ALC_FREQUENCY, s->sampleRate, 0};
        o->context = alcCreateContext(o->device, attributes);
    }
    // The calls with the al prefix below act on the current context, so it has to be set before
    // them.
    if (o->context)
        MakeCurrent(o->context);
    if (!o->context)
    {
        OpenALClose(s);
        return FMOD_ERR_INTERNAL;
    }
    // Layouts above stereo need the extension; without it the format is 0 and is refused below.
    o->format = s->outputChannels > 2 && !alIsExtensionPresent("AL_EXT_MCFORMATS") ? 0 : FormatFor(s->outputChannels);
    if (!o->format || o->format == -1)
    {
        ErrorString("Audio kit: OpenAL has no buffer format for this speaker mode");
        OpenALClose(s);
        return FMOD_ERR_INVALID_PARAM;
    }
    // Clears an older error, so that the check below reports only the calls in between.
    alGetError();
    alGenSources(1, &o->source);
    alGenBuffers(kQueuedBlocks, o->buffers);
    // The mix passes through unchanged: no 3D, no channel remapping.
    alSourcei(o->source, AL_SOURCE_RELATIVE, AL_TRUE);
    if (alIsExtensionPresent("AL_SOFT_direct_channels"))
        alSourcei(o->source, alGetEnumValue("AL_DIRECT_CHANNELS_SOFT"), AL_TRUE);
    if (alGetError() != AL_NO_ERROR)
    {
        OpenALClose(s);
        return FMOD_ERR_INTERNAL;
    }
    // A recording that cannot start does not fail the open; OpenRecording raises the failure flag
    // itself.
    if (loopback && s->recordPath[0])
        o->record = OpenRecording(s->recordPath, s->sampleRate, s->outputChannels);
    return FMOD_OK;
}

// Releases whatever exists, so it also serves a partly opened output and does nothing when there
// is none. It does not stop the mixer thread, which must have finished before the object is freed
// here.
void OpenALClose(SystemI* s)
{
    OpenALOutput* o = s->openal;
    if (!o)
        return;
    if (o->context)
    {
        MakeCurrent(o->context);
        if (o->source)
        {
            // Stopped and detached first, because OpenAL refuses to delete a buffer that a source
            // still holds.
            alSourceStop(o->source);
            alSourcei(o->source, AL_BUFFER, 0);
            alDeleteSources(1, &o->source);
        }
        // The buffers are generated in one call that makes all or none, so the first name stands
        // for the four.
        if (o->buffers[0])
            alDeleteBuffers(kQueuedBlocks, o->buffers);
        // The context must not be current when it is destroyed, and it has to go before its device
        // can be closed.
        MakeCurrent(nullptr);
        alcDestroyContext(o->context);
    }
    if (o->device)
        alcCloseDevice(o->device);
    if (o->record)
        sf_close(o->record);
    KitDelete(o);
    s->openal = nullptr;
}

// Needs a successful OpenALOpen first, since the new thread reads the system's output at once.
FMOD_RESULT OpenALStartDevice(SystemI* s) { return s->mixerThread.Run(DeviceThreadMain, s) ? FMOD_OK : FMOD_ERR_INTERNAL; }

// Mixes and renders on the calling thread. `out` needs room for blocks × bufferLength ×
// outputChannels floats; when it is null the blocks are still rendered, and recorded if a file is
// open.
FMOD_RESULT OpenALRender(SystemI* s, unsigned int blocks, float* out)
{
    OpenALOutput* o = s->openal;
    if (!o || !o->loopback)
        return FMOD_ERR_INVALID_PARAM;
    MakeCurrent(o->context);
    const size_t blockFloats = static_cast<size_t>(s->bufferLength) * s->outputChannels;
    for (unsigned int b = 0; b < blocks; ++b)
    {
        // Rendering exactly what was queued leaves the source stopped with every buffer processed: take them
        // back, so that playing again starts at the new block.
        ALint processed = 0;
        alGetSourcei(o->source, AL_BUFFERS_PROCESSED, &processed);
        for (ALint i = 0; i < processed; ++i)
        {
            ALuint done = 0;
            alSourceUnqueueBuffers(o->source, 1, &done);
        }
        ALint queued = 0;
        alGetSourcei(o->source, AL_BUFFERS_QUEUED, &queued);
        // Four still queued means the source is not draining, and the buffer next in turn would be
        // one in use.
        if (queued >= kQueuedBlocks)
            return FMOD_ERR_INTERNAL;
        // Buffers leave the queue in the order they entered, so taking them in turn picks the one
        // free the longest. The count may wrap, as its range is a multiple of four.
        const ALuint buffer = o->buffers[(o->next++) % kQueuedBlocks];
        QueueBlock(s, buffer);
        ALint state = AL_PLAYING;
        alGetSourcei(o->source, AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING)
            alSourcePlay(o->source);
        // The scratch is free again here because its block was copied into the buffer. In stereo
        // with 1024 frames, block 2 starts at float 4096.
        float* dest = out ? out + b * blockFloats : s->mixerScratch;
        o->renderSamples(o->device, dest, static_cast<ALCsizei>(s->bufferLength));
        if (o->record)
            sf_writef_float(o->record, dest, s->bufferLength);
    }
    return FMOD_OK;
}

void OpenALPoll(SystemI* s)
{
    OpenALOutput* o = s->openal;
    if (!o || o->loopback)
        return;
    // Assumed connected, so without the extension only testDisconnect can report a loss.
    ALCint connected = 1;
    if (alcIsExtensionPresent(o->device, "ALC_EXT_disconnect"))
        alcGetIntegerv(o->device, alcGetEnumValue(o->device, "ALC_CONNECTED"), 1, &connected);
    // The device list is compared about once a second of updates.
    bool changed = false;
    if (++o->pollCount % 60 == 0)
    {
        KitVector<char> now;
        CopyDeviceList(&now);
        changed = now != o->devices;
        if (changed)
            o->devices.swap(now);
    }
    if (changed)
        s->deviceListChanged.store(true);
    if (!connected || s->testDisconnect)
    {
        // The exchange raises the list flag only on the first poll that finds the device lost, not
        // on each one while deviceLost stays set.
        if (!s->deviceLost.exchange(true))
            s->deviceListChanged.store(true);
    }
}
} // namespace audiokit

FMOD_RESULT FMOD_Korva_GetCaptureStatus(bool* recorded, bool* failed)
{
    // Held for both reads, so the two flags belong to the same moment. Both can be true, for
    // example when a later output could not continue the file.
    std::lock_guard<std::mutex> lock(gRecordingLock);
    WriteIfGiven(recorded, gRecordingOpened);
    WriteIfGiven(failed, gRecordingFailed);
    return FMOD_OK;
}
