// The system object: memory, set-up, init and close, the outputs, update (3D, reverbs, callbacks).

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Platform/AudioKit/KitInternal.h"
#include "Runtime/Utilities/LogAssert.h"

using namespace audiokit;

namespace
{
// The user's allocator pair. Both are set or both are null, and they change only while no system
// exists.
FMOD_MEMORY_ALLOCCALLBACK gUserAlloc = nullptr;
FMOD_MEMORY_FREECALLBACK gUserFree = nullptr;

// Precedes every kit allocation: the type and the free function that matches the allocation.
struct alignas(16) AllocationHeader
{
    // Null means the block came from operator new and goes back to operator delete.
    FMOD_MEMORY_FREECALLBACK freeCallback;
    // Kept because the user's free callback is given the type again.
    FMOD_MEMORY_TYPE type;
};
// KitAlloc hands out the address just after the header, so any size that is not a multiple of 16
// would misalign the caller's data.
static_assert(sizeof(AllocationHeader) == 16, "allocations stay 16-byte aligned");

// Live systems by slot number. A null entry is free; System_Create claims it and System::release
// clears it.
std::atomic<SystemI*> gSystems[kMaxSystems];
// Blocks a change of allocator while any system is counted.
std::atomic<int> gSystemCount{0};

const char* const kAllocSource = "audiokit";

// What AUTODETECT resolves to, for systems that have not chosen an output themselves.
std::atomic<FMOD_OUTPUTTYPE> gDefaultOutput{FMOD_OUTPUTTYPE_OPENAL};
// The default capture; set before any system exists.
char gDefaultRecordPath[512] = {};
std::atomic<FMOD_KORVA_CAPTURECLOCK> gDefaultCaptureClock{nullptr};

// Turns AUTODETECT into the current default. init stores the answer in activeOutput, so a later
// change of the default does not affect a running system.
FMOD_OUTPUTTYPE EffectiveOutput(const SystemI* s)
{
    return s->outputType == FMOD_OUTPUTTYPE_AUTODETECT ? gDefaultOutput.load() : s->outputType;
}
} // namespace

// Sets the width of the mix: init sizes its block buffers from this, so 5.1 with 1024-frame blocks
// needs 6144 floats.
int audiokit::ChannelsOfSpeakerMode(FMOD_SPEAKERMODE mode)
{
    switch (mode)
    {
        case FMOD_SPEAKERMODE_MONO: return 1;
        case FMOD_SPEAKERMODE_QUAD: return 4;
        case FMOD_SPEAKERMODE_SURROUND: return 5;
        case FMOD_SPEAKERMODE_5POINT1: return 6;
        case FMOD_SPEAKERMODE_7POINT1: return 8;
        default: return 2; // stereo, raw and the matrix-encoded mode, which is stereo output
    }
}

namespace
{
int NumDrivers(const SystemI* s)
{
    // The device output lists OpenAL's devices; the others have one nominal driver.
    if (EffectiveOutput(s) != FMOD_OUTPUTTYPE_OPENAL)
        return 1;
    // With failDevice set, one driver is reported without asking OpenAL; init on the device output
    // and setDriver then fail. Otherwise the count may be 0.
    return s->failDevice ? 1 : OpenALDeviceCount();
}

// A silent reverb: Room, RoomHF, Reflections and Reverb sit at -10000, the same floor update()
// uses for Room. It is the starting point for the global reverb and for each new 3D reverb.
FMOD_REVERB_PROPERTIES OffReverb()
{
    FMOD_REVERB_PROPERTIES p = {};
    p.Environment = -1;
    p.EnvDiffusion = 1.0f;
    p.Room = -10000;
    p.RoomHF = -10000;
    p.DecayTime = 1.0f;
    p.DecayHFRatio = 1.0f;
    p.DecayLFRatio = 1.0f;
    p.Reflections = -10000;
    p.ReflectionsDelay = 0.007f;
    p.Reverb = -10000;
    p.ReverbDelay = 0.011f;
    p.ModulationTime = 0.25f;
    p.HFReference = 5000.0f;
    p.LFReference = 250.0f;
    p.Diffusion = 100.0f;
    p.Density = 100.0f;
    return p;
}

float Dot(const FMOD_VECTOR& a, const FMOD_VECTOR& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
FMOD_VECTOR Sub(const FMOD_VECTOR& a, const FMOD_VECTOR& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// Order matters: update() takes up x forward, and up (0,1,0) with forward (0,0,1) gives right
// (1,0,0).
FMOD_VECTOR Cross(const FMOD_VECTOR& a, const FMOD_VECTOR& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(const FMOD_VECTOR& a) { return std::sqrt(Dot(a, a)); }

// Stands in for a device on the no-sound output: mixes one block per period of real time into a
// scratch buffer, so playback advances although nothing is heard. init allocates that buffer
// before it starts this thread.
void* MixerThreadMain(void* data)
{
    SystemI* s = static_cast<SystemI*>(data);
    // The kernel keeps 15 characters; the thread object has the full name.
    pthread_setname_np(pthread_self(), "FMOD mixer");
    // Nanoseconds per block: 1024 frames at 48000 Hz last 21333333 ns.
    const long long period = static_cast<long long>(s->bufferLength) * 1000000000LL / s->sampleRate;
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!s->mixerThread.IsQuitSignaled())
    {
        // Each deadline is counted from the previous one, not from the time the mix finished, so
        // mixing time does not add up to drift. Nanoseconds past a full second carry over:
        // 990000000 + 21333333 becomes one second and 11333333.
        long long ns = next.tv_nsec + period;
        next.tv_sec += ns / 1000000000LL;
        next.tv_nsec = ns % 1000000000LL;
        // The sleep may be interrupted by a signal. As the deadline is absolute, trying again with
        // the same value does not lengthen the wait.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0)
        {
        }
        // Quit may have been signalled during the sleep, so it is checked again before another
        // block is mixed.
        if (s->mixerThread.IsQuitSignaled())
            break;
        s->MixBlock(s->mixerScratch);
        // Far behind (a stalled process): start again from now rather than mixing faster than real time.
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long late = (now.tv_sec - next.tv_sec) * 1000000000LL + (now.tv_nsec - next.tv_nsec);
        // Up to four periods of delay are caught up, since sleeping until a past deadline returns
        // at once. At 21.3 ms a block, the restart happens beyond about 85 ms.
        if (late > 4 * period)
            next = now;
    }
    return nullptr;
}
} // namespace

namespace audiokit
{
// Allocates `size` bytes plus a header, through the user's callback if there is one, and returns
// the address after the header. Returns null on failure. Such memory must go back through KitFree,
// since the address is not the one the allocator gave out.
void* KitAlloc(size_t size, FMOD_MEMORY_TYPE type)
{
    // The user's callback takes an unsigned int, so the total including the header has to fit in
    // one.
    if (size > UINT_MAX - sizeof(AllocationHeader))
        return nullptr;
    const size_t total = size + sizeof(AllocationHeader);
    void* raw;
    FMOD_MEMORY_FREECALLBACK freeCallback = gUserFree;
    if (gUserAlloc)
        raw = gUserAlloc(static_cast<unsigned int>(total), type, kAllocSource);
    else
        raw = ::operator new(total, std::align_val_t(16), std::nothrow);
    if (!raw)
        return nullptr;
    AllocationHeader* header = static_cast<AllocationHeader*>(raw);
    // The free function is stored with the block, so KitFree does not depend on the global
    // callbacks of the moment.
    header->freeCallback = gUserAlloc ? freeCallback : nullptr;
    header->type = type;
    return header + 1;
}

// Steps back to the header and frees the whole block the way it was allocated. Null is ignored,
// which lets clean-up code free buffers that were not allocated.
void KitFree(void* pointer)
{
    if (!pointer)
        return;
    AllocationHeader* header = static_cast<AllocationHeader*>(pointer) - 1;
    if (header->freeCallback)
        header->freeCallback(header, header->type, kAllocSource);
    else
        ::operator delete(header, std::align_val_t(16));
}

// The memory comes back cleared, so new audio buffers start as silence. Null on failure.
float* KitAllocFloats(size_t count, FMOD_MEMORY_TYPE type)
{
    float* p = static_cast<float*>(KitAlloc(count * sizeof(float), type));
    if (p)
        std::memset(p, 0, count * sizeof(float));
    return p;
}

SystemI* SystemFromSlot(int slot)
{
    if (slot < 0 || slot >= kMaxSystems)
        return nullptr;
    // Null for a free slot. The acquire load makes the system's set-up visible to the thread that
    // finds it here.
    return gSystems[slot].load(std::memory_order_acquire);
}

int SampleRateOf(const SystemI* system) { return system->sampleRate; }
} // namespace audiokit

FMOD_RESULT FMOD_Memory_Initialize(void* poolmem, int poollen, FMOD_MEMORY_ALLOCCALLBACK useralloc,
                                   FMOD_MEMORY_REALLOCCALLBACK userrealloc, FMOD_MEMORY_FREECALLBACK userfree,
                                   FMOD_MEMORY_TYPE memtypeflags)
{
    // Fixed memory pools are not supported: any pool pointer or length is refused.
    if (poolmem || poollen)
        return FMOD_ERR_INVALID_PARAM;
    // An allocator without its matching free function, or the reverse, is refused. Two nulls are
    // fine and return to operator new.
    if ((useralloc == nullptr) != (userfree == nullptr))
        return FMOD_ERR_INVALID_PARAM;
    // Has to be called before the first system is created or after the last one is released.
    if (gSystemCount.load() != 0)
        return FMOD_ERR_INVALID_PARAM;
    gUserAlloc = useralloc;
    gUserFree = userfree;
    return FMOD_OK;
}

FMOD_RESULT FMOD_Debug_SetLevel(unsigned int level) { return FMOD_OK; }

FMOD_RESULT FMOD_Korva_SetDefaultOutput(FMOD_OUTPUTTYPE output)
{
    // AUTODETECT is refused because this default is what AUTODETECT is resolved to.
    if (output != FMOD_OUTPUTTYPE_OPENAL && output != FMOD_OUTPUTTYPE_NOSOUND && output != FMOD_OUTPUTTYPE_MANUAL &&
        output != FMOD_OUTPUTTYPE_LOOPBACK)
        return FMOD_ERR_INVALID_PARAM;
    gDefaultOutput.store(output);
    return FMOD_OK;
}

FMOD_RESULT FMOD_Korva_SetDefaultCapture(const char* wavpath, FMOD_KORVA_CAPTURECLOCK clock)
{
    // Leaves room for the terminator: at most 511 characters fit the 512-byte buffer.
    if (wavpath && std::strlen(wavpath) >= sizeof(gDefaultRecordPath))
        return FMOD_ERR_INVALID_PARAM;
    // A null path clears the default. System_Create copies path and clock, so existing systems
    // keep theirs.
    std::strcpy(gDefaultRecordPath, wavpath ? wavpath : "");
    gDefaultCaptureClock.store(clock);
    return FMOD_OK;
}

FMOD_RESULT FMOD_System_Create(FMOD::System** system) { return FMOD::System_Create(system); }

FMOD_RESULT FMOD::System_Create(FMOD::System** system)
{
    if (!system)
        return FMOD_ERR_INVALID_PARAM;
    *system = nullptr;
    SystemI* s = KitNew<SystemI>(FMOD_MEMORY_NORMAL);
    if (!s)
        return FMOD_ERR_MEMORY;
    for (int i = 0; i < kMaxSystems; ++i)
    {
        SystemI* expected = nullptr;
        // Claims the slot only if it is still empty, so two threads creating systems cannot get
        // the same one. `expected` is set afresh in each pass because a failed exchange overwrites
        // it.
        if (gSystems[i].compare_exchange_strong(expected, s))
        {
            s->slot = i;
            break;
        }
    }
    // No slot was free: kMaxSystems systems already exist.
    if (s->slot < 0)
    {
        KitDelete(s);
        return FMOD_ERR_MEMORY;
    }
    s->mixerThread.SetName("FMOD mixer thread");
    s->globalReverb = OffReverb();
    std::strcpy(s->recordPath, gDefaultRecordPath);
    s->captureClock = gDefaultCaptureClock.load();
    gSystemCount.fetch_add(1);
    *system = s;
    return FMOD_OK;
}

#define SYS SystemI* s = static_cast<SystemI*>(this)
// For settings that init builds on, such as the rate and the block size. They are refused from
// init until close. Needs `s` from SYS.
#define SETUP_ONLY                                                                                                   \
    if (s->initialized)                                                                                              \
        return FMOD_ERR_INVALID_PARAM

namespace FMOD
{
FMOD_RESULT System::release()
{
    SYS;
    // Closing comes first, while the slot still leads to this system. The slot is then emptied
    // before the memory goes, so later lookups get null instead of a freed object.
    close();
    gSystems[s->slot].store(nullptr, std::memory_order_release);
    KitDelete(s);
    gSystemCount.fetch_sub(1);
    return FMOD_OK;
}

FMOD_RESULT System::setOutput(FMOD_OUTPUTTYPE output)
{
    SYS;
    SETUP_ONLY;
    if (output != FMOD_OUTPUTTYPE_AUTODETECT && output != FMOD_OUTPUTTYPE_NOSOUND &&
        output != FMOD_OUTPUTTYPE_MANUAL && output != FMOD_OUTPUTTYPE_OPENAL && output != FMOD_OUTPUTTYPE_LOOPBACK)
        return FMOD_ERR_INVALID_PARAM;
    s->outputType = output;
    // A driver number refers to one output's list, so the choice starts again at 0.
    s->driver = 0;
    return FMOD_OK;
}

FMOD_RESULT System::getOutput(FMOD_OUTPUTTYPE* output)
{
    SYS;
    // Before init this is the setting, which may be AUTODETECT; afterwards it is the output really
    // in use.
    return WriteOut(output, s->initialized ? s->activeOutput : s->outputType);
}

FMOD_RESULT System::getNumDrivers(int* numdrivers)
{
    SYS;
    if (!numdrivers)
        return FMOD_ERR_INVALID_PARAM;
    *numdrivers = NumDrivers(s);
    return FMOD_OK;
}

FMOD_RESULT System::getDriverInfo(int id, char* name, int namelen, FMOD_GUID* guid)
{
    SYS;
    if (id < 0 || id >= NumDrivers(s))
        return FMOD_ERR_INVALID_PARAM;
    if (name && namelen > 0)
    {
        const FMOD_OUTPUTTYPE output = EffectiveOutput(s);
        // Falls back to a fixed name for outputs other than OpenAL, or when OpenAL has no name for
        // this driver.
        if (output != FMOD_OUTPUTTYPE_OPENAL || !OpenALDeviceName(id, name, namelen))
        {
            std::strncpy(name, output == FMOD_OUTPUTTYPE_MANUAL     ? "Manual output"
                               : output == FMOD_OUTPUTTYPE_LOOPBACK ? "Loopback output"
                                                                    : "No sound",
                         namelen);
            // strncpy leaves a cut-off name without a terminator.
            name[namelen - 1] = '\0';
        }
    }
    if (guid)
        std::memset(guid, 0, sizeof(*guid));
    return FMOD_OK;
}

FMOD_RESULT System::getDriverCaps(int id, FMOD_CAPS* caps, int* minfrequency, int* maxfrequency,
                                  FMOD_SPEAKERMODE* controlpanelspeakermode)
{
    SYS;
    // The no-sound output answers for its nominal driver even when no device exists.
    if (id < 0 || id > std::max(0, NumDrivers(s) - 1))
        return FMOD_ERR_INVALID_PARAM;
    WriteIfGiven(caps, 0);
    // The same range that setSoftwareFormat accepts.
    WriteIfGiven(minfrequency, 8000);
    WriteIfGiven(maxfrequency, 192000);
    if (controlpanelspeakermode)
        *controlpanelspeakermode =
            EffectiveOutput(s) == FMOD_OUTPUTTYPE_MANUAL || EffectiveOutput(s) == FMOD_OUTPUTTYPE_LOOPBACK
                ? s->manualSpeakerMode
                : FMOD_SPEAKERMODE_STEREO;
    return FMOD_OK;
}

FMOD_RESULT System::setDriver(int driver)
{
    SYS;
    // Driver 0 is accepted even when the device list is empty.
    if (driver < 0 || driver >= std::max(1, NumDrivers(s)))
        return FMOD_ERR_INVALID_PARAM;
    if (s->failDevice)
        return FMOD_ERR_INTERNAL;
    s->driver = driver;
    // Before init, or on another output, the number is just remembered; init opens the device
    // later.
    if (!s->initialized || s->activeOutput != FMOD_OUTPUTTYPE_OPENAL)
        return FMOD_OK;
    // The device output reopens on the chosen device; the mix and its clock go on.
    s->mixerThread.WaitForExit(true);
    // The mixer thread has been waited for by now, so it is not using the device while it closes.
    OpenALClose(s);
    // These flags describe the old device and must not carry over to the new one.
    s->deviceLost.store(false);
    s->testDisconnect = false;
    // If this fails, the error is returned but the system stays initialized, so the caller can try
    // another driver.
    FMOD_RESULT result = OpenALOpen(s, false);
    if (result == FMOD_OK)
        result = OpenALStartDevice(s);
    return result;
}

FMOD_RESULT System::getDriver(int* driver)
{
    SYS;
    return WriteOut(driver, s->driver);
}

FMOD_RESULT System::setSoftwareChannels(int numsoftwarechannels)
{
    SYS;
    SETUP_ONLY;
    if (numsoftwarechannels < 0 || numsoftwarechannels > 4095)
        return FMOD_ERR_INVALID_PARAM;
    s->softwareChannels = numsoftwarechannels;
    return FMOD_OK;
}

FMOD_RESULT System::getSoftwareChannels(int* numsoftwarechannels)
{
    SYS;
    return WriteOut(numsoftwarechannels, s->softwareChannels);
}

FMOD_RESULT System::setSoftwareFormat(int samplerate, FMOD_SOUND_FORMAT format, int numoutputchannels,
                                      int maxinputchannels, FMOD_DSP_RESAMPLER resamplemethod)
{
    SYS;
    SETUP_ONLY;
    if (samplerate < 8000 || samplerate > 192000 || maxinputchannels < 0 || maxinputchannels > kMaxChannels ||
        numoutputchannels < 0 || numoutputchannels > kMaxChannels)
        return FMOD_ERR_INVALID_PARAM;
    s->sampleRate = samplerate;
    s->format = format;
    // 0 asks for the largest count the kit handles.
    s->maxInputChannels = maxinputchannels == 0 ? kMaxChannels : maxinputchannels;
    s->resampler = resamplemethod;
    return FMOD_OK;
}

FMOD_RESULT System::getSoftwareFormat(int* samplerate, FMOD_SOUND_FORMAT* format, int* numoutputchannels,
                                      int* maxinputchannels, FMOD_DSP_RESAMPLER* resamplemethod, int* bits)
{
    SYS;
    WriteIfGiven(samplerate, s->sampleRate);
    WriteIfGiven(format, s->format);
    // Before init the count is worked out from the speaker mode that would be used; afterwards it
    // is the one the buffers were sized for.
    WriteIfGiven(numoutputchannels, s->initialized ? s->outputChannels : ChannelsOfSpeakerMode(s->speakerMode));
    WriteIfGiven(maxinputchannels, s->maxInputChannels);
    WriteIfGiven(resamplemethod, s->resampler);
    WriteIfGiven(bits, 32);
    return FMOD_OK;
}

FMOD_RESULT System::setDSPBufferSize(unsigned int bufferlength, int numbuffers)
{
    SYS;
    // The block length fixes the size of the reverb and scratch buffers made in init, so it cannot
    // change while they exist.
    SETUP_ONLY;
    if (bufferlength < 16 || bufferlength > 8192 || numbuffers < 1 || numbuffers > 16)
        return FMOD_ERR_INVALID_PARAM;
    s->bufferLength = bufferlength;
    s->numBuffers = numbuffers;
    return FMOD_OK;
}

FMOD_RESULT System::getDSPBufferSize(unsigned int* bufferlength, int* numbuffers)
{
    SYS;
    WriteIfGiven(bufferlength, s->bufferLength);
    WriteIfGiven(numbuffers, s->numBuffers);
    return FMOD_OK;
}

FMOD_RESULT System::setFileSystem(FMOD_FILE_OPENCALLBACK useropen, FMOD_FILE_CLOSECALLBACK userclose,
                                  FMOD_FILE_READCALLBACK userread, FMOD_FILE_SEEKCALLBACK userseek,
                                  FMOD_FILE_ASYNCREADCALLBACK userasyncread,
                                  FMOD_FILE_ASYNCCANCELCALLBACK userasynccancel, int blockalign)
{
    SYS;
    s->fileOpen = useropen;
    s->fileClose = userclose;
    s->fileRead = userread;
    s->fileSeek = userseek;
    return FMOD_OK;
}

FMOD_RESULT System::setSpeakerMode(FMOD_SPEAKERMODE speakermode)
{
    SYS;
    SETUP_ONLY;
    if (speakermode < FMOD_SPEAKERMODE_RAW || speakermode > FMOD_SPEAKERMODE_PROLOGIC)
        return FMOD_ERR_INVALID_PARAM;
    // RAW in refusedSpeakerMode means that no mode is refused, so RAW itself cannot be refused
    // this way.
    if (s->refusedSpeakerMode != FMOD_SPEAKERMODE_RAW && speakermode == s->refusedSpeakerMode)
        return FMOD_ERR_INVALID_PARAM;
    s->speakerMode = speakermode;
    return FMOD_OK;
}

FMOD_RESULT System::getSpeakerMode(FMOD_SPEAKERMODE* speakermode)
{
    SYS;
    return WriteOut(speakermode, s->speakerMode);
}

FMOD_RESULT System::setCallback(FMOD_SYSTEM_CALLBACK callback)
{
    SYS;
    s->systemCallback = callback;
    return FMOD_OK;
}

FMOD_RESULT System::set3DRolloffCallback(FMOD_3D_ROLLOFFCALLBACK callback)
{
    SYS;
    // update() calls this callback with the lock held, so it must not be swapped halfway through a
    // pass.
    Mutex::AutoLock lock(s->lock);
    s->rolloffCallback = callback;
    return FMOD_OK;
}

FMOD_RESULT System::setStreamBufferSize(unsigned int filebuffersize, FMOD_TIMEUNIT filebuffersizetype)
{
    SYS;
    if (filebuffersize == 0)
        return FMOD_ERR_INVALID_PARAM;
    s->streamBufferSize = filebuffersize;
    s->streamBufferUnit = filebuffersizetype;
    return FMOD_OK;
}

FMOD_RESULT System::getStreamBufferSize(unsigned int* filebuffersize, FMOD_TIMEUNIT* filebuffersizetype)
{
    SYS;
    WriteIfGiven(filebuffersize, s->streamBufferSize);
    WriteIfGiven(filebuffersizetype, s->streamBufferUnit);
    return FMOD_OK;
}

// Fixes the settings, allocates voices and buffers, builds the mixing graph (master group and
// shared reverb into the output unit), and last starts whatever drives the mix. A failure after
// `initialized` is set is undone through close().
FMOD_RESULT System::init(int maxchannels, FMOD_INITFLAGS flags, void* extradriverdata)
{
    SYS;
    SETUP_ONLY;
    if (flags & FMOD_INIT_ENABLE_PROFILE)
        return FMOD_ERR_NET_SOCKET_ERROR; // no profiler connection here
    if (maxchannels < 1 || maxchannels > 4095)
        return FMOD_ERR_INVALID_PARAM;
    if (s->failDevice && EffectiveOutput(s) == FMOD_OUTPUTTYPE_OPENAL)
        return FMOD_ERR_INTERNAL;

    Mutex::AutoLock lock(s->lock);
    // Settled once here; later decisions use activeOutput rather than the setting.
    s->activeOutput = EffectiveOutput(s);
    s->outputChannels = ChannelsOfSpeakerMode(s->speakerMode);
    // The clock starts again at the chosen value on every init, also after a close.
    s->dspClock.store(s->startClock);
    s->blockStamp = 0;
    // update() measures the paced capture from this moment.
    s->captureStart = s->captureClock ? s->captureClock() : 0.0;
    s->captureRendered = 0;
    s->maxChannels = maxchannels;
    // Raw memory: the voices are constructed one by one further down and destroyed by hand in
    // close().
    s->voices = static_cast<Voice*>(KitAlloc(sizeof(Voice) * maxchannels, FMOD_MEMORY_NORMAL));
    s->order = static_cast<int*>(KitAlloc(sizeof(int) * maxchannels, FMOD_MEMORY_NORMAL));
    const size_t blockFloats = static_cast<size_t>(s->bufferLength) * s->outputChannels;
    s->reverbSend = KitAllocFloats(blockFloats, FMOD_MEMORY_DSP_OUTPUTBUFFER);
    if (!s->voices || !s->order || !s->reverbSend)
    {
        // close() would do nothing yet, as `initialized` is still false, so the three buffers are
        // freed here. Any of them may be null.
        KitFree(s->voices);
        KitFree(s->order);
        KitFree(s->reverbSend);
        s->voices = nullptr;
        s->order = nullptr;
        s->reverbSend = nullptr;
        return FMOD_ERR_MEMORY;
    }
    for (int i = 0; i < maxchannels; ++i)
        new (&s->voices[i]) Voice();
    // Set before the graph is built, because close() returns early without it and could not clean
    // up after the failures below.
    s->initialized = true;

    s->output = NewUnit(s, kDSPOutput, "Output");
    s->master = NewGroup(s, "master");
    DSP* reverb = nullptr;
    createDSPByType(FMOD_DSP_TYPE_SFXREVERB, &reverb);
    s->sfxReverb = static_cast<DSPI*>(reverb);
    if (!s->output || !s->master || !s->sfxReverb)
    {
        // close() waits for threads, and the mixer needs this lock, so holding it here could
        // deadlock. It is taken again afterwards because the AutoLock releases it on return.
        s->lock.Unlock();
        close();
        s->lock.Lock();
        return FMOD_ERR_MEMORY;
    }
    Connect(s->output, s->master->head, 1.0f, nullptr);
    // The shared reverb hears only what channels send it.
    std::strncpy(s->sfxReverb->desc.name, "SFX Reverb", sizeof(s->sfxReverb->desc.name));
    s->sfxReverb->params[FMOD_DSP_SFXREVERB_DRYLEVEL] = -10000.0f;
    // The parameter was written directly, so the effect has to be told about it.
    s->sfxReverb->effect->ParameterChanged(FMOD_DSP_SFXREVERB_DRYLEVEL);
    // Applied now, so that blocks mixed before the first update() already use the global reverb
    // settings.
    ApplyReverbProperties(s, s->globalReverb);
    Connect(s->output, s->sfxReverb, 1.0f, nullptr);

    if (s->activeOutput != FMOD_OUTPUTTYPE_MANUAL)
    {
        // The manual output needs no scratch buffer, as its caller passes the destination to
        // renderManual.
        s->mixerScratch = KitAllocFloats(blockFloats, FMOD_MEMORY_DSP_OUTPUTBUFFER);
        FMOD_RESULT result = s->mixerScratch ? FMOD_OK : FMOD_ERR_MEMORY;
        // The no-sound output gets a thread of its own. The device output is opened and started,
        // while the loopback output is opened but not started; renderManual or the paced capture
        // in update() pulls its blocks.
        if (result == FMOD_OK && s->activeOutput == FMOD_OUTPUTTYPE_NOSOUND)
            result = s->mixerThread.Run(MixerThreadMain, s) ? FMOD_OK : FMOD_ERR_INTERNAL;
        else if (result == FMOD_OK)
        {
            // The device is opened and started without the lock; it is taken back before the
            // result is handled.
            s->lock.Unlock();
            result = OpenALOpen(s, s->activeOutput == FMOD_OUTPUTTYPE_LOOPBACK);
            if (result == FMOD_OK && s->activeOutput == FMOD_OUTPUTTYPE_OPENAL)
                result = OpenALStartDevice(s);
            s->lock.Lock();
        }
        if (result != FMOD_OK)
        {
            s->lock.Unlock();
            close();
            s->lock.Lock();
            return result;
        }
    }
    return FMOD_OK;
}

// Undoes init: stops the threads, then destroys the objects, then frees the buffers. Settings can
// be changed afterwards and init called again. Does nothing when the system is not initialized.
FMOD_RESULT System::close()
{
    SYS;
    if (!s->initialized)
        return FMOD_OK;
    // Threads are stopped before the lock is taken, since waiting for one that needs the lock
    // would hang. It also means they no longer use the sounds destroyed below.
    StopLoaderAndStreamThreads(s);
    if (s->mixerThread.IsRunning() || s->mixerScratch)
        s->mixerThread.WaitForExit(true);
    OpenALClose(s);
    s->deviceLost.store(false);
    s->testDisconnect = false;

    Mutex::AutoLock lock(s->lock);
    // Channels end without callbacks; then the objects go, units last (their release callbacks run).
    for (int i = 0; i < s->maxChannels; ++i)
        s->voices[i].~Voice();
    KitFree(s->voices);
    s->voices = nullptr;
    // With a count of 0, the loops over voices elsewhere skip the freed array.
    s->maxChannels = 0;
    // Each release takes its reverb off the list, which ends the loop. It also takes the system
    // lock again on this thread, so that lock has to stay recursive.
    while (!s->reverbs.empty())
        s->reverbs.back()->release();
    while (!s->sounds.empty())
        DestroySound(s->sounds.back());
    // Unlink the whole graph while every unit still exists, then free.
    if (s->output)
        s->output->disconnectAll(true, true);
    for (GroupI* g : s->groups)
    {
        g->head->disconnectAll(true, true);
        g->mix->disconnectAll(true, true);
        // Parent and child links are dropped for all groups first, so destroying one cannot reach
        // another that is already gone.
        g->parent = nullptr;
        g->children.clear();
    }
    for (DSPI* d : s->dsps)
        d->disconnectAll(true, true);
    while (!s->groups.empty())
        DestroyGroup(s->groups.back());
    s->master = nullptr;
    // Runs until the list is empty, so a unit's release has to remove it from the list.
    while (!s->dsps.empty())
        s->dsps.back()->release();
    // The output unit goes last, after everything that fed it.
    if (s->output)
        DestroyUnit(s->output);
    s->output = nullptr;
    s->sfxReverb = nullptr;
    KitFree(s->order);
    KitFree(s->reverbSend);
    KitFree(s->mixerScratch);
    s->order = nullptr;
    s->reverbSend = nullptr;
    s->mixerScratch = nullptr;
    s->deviceListChanged.store(false);
    // Cleared at the end, so release callbacks run above still find the system initialized.
    s->initialized = false;
    return FMOD_OK;
}

// Meant to be called regularly. Under the lock it works out gain, pan and pitch shift for the 3D
// voices and picks the reverb; then it renders a paced capture, reports device changes, and ends
// finished channels with their callbacks. Those callbacks run without the lock.
FMOD_RESULT System::update()
{
    SYS;
    if (!s->initialized)
        return FMOD_ERR_INVALID_PARAM;

    // Indices are gathered first, so the callbacks can run later without the lock.
    KitVector<int> ended;
    {
        Mutex::AutoLock lock(s->lock);
        // Points to the listener's right. It need not have length 1, as the pan divides by its
        // length; it is zero when up and forward are parallel.
        const FMOD_VECTOR right = Cross(s->listenerUp, s->listenerForward);
        const float rightLength = Length(right);
        // In world units per second: a distance factor of 100, for centimetres, gives 34000.
        const float speedOfSound = 340.0f * s->distanceFactor;
        for (int i = 0; i < s->maxChannels; ++i)
        {
            Voice& v = s->voices[i];
            if (!v.inUse || v.ended)
                continue;
            if (v.ended || !(v.mode & FMOD_3D))
                continue;
            const FMOD_VECTOR offset = Sub(v.position, s->listenerPosition);
            const float distance = Length(offset);
            float gain;
            if (s->rolloffCallback)
                gain = s->rolloffCallback(reinterpret_cast<FMOD_CHANNEL*>(MakeChannelHandle(s, i)), distance);
            else
            {
                // Inverse distance from the minimum distance, held beyond the maximum.
                float d = std::min(std::max(distance, v.minDistance), v.maxDistance);
                // The rolloff scale stretches the distance beyond the minimum. With minimum 1 and
                // distance 10, scale 1 gives a gain of 0.1, and scale 2 gives 1 / 19, about 0.05.
                // Scale 0 keeps the gain at 1.
                d = v.minDistance + s->rolloffScale * (d - v.minDistance);
                // The distance can be 0 here when the minimum distance is 0; full volume avoids
                // the division.
                gain = d > 0.0f ? v.minDistance / d : 1.0f;
            }
            // Catches NaN as well as negative values, which a user callback might return.
            if (!(gain >= 0.0f))
                gain = 0.0f;
            gain = std::min(gain, 1.0f);

            // These values stay for a source at the listener's own position, where there is no
            // direction to pan or shift by.
            float pan = 0.0f;
            float doppler = 1.0f;
            if (distance > 1e-6f)
            {
                const FMOD_VECTOR direction = {offset.x / distance, offset.y / distance, offset.z / distance};
                // Skipped when there is no usable right vector; the source then stays in the
                // centre.
                if (rightLength > 1e-6f)
                    pan = std::clamp(Dot(direction, right) / rightLength, -1.0f, 1.0f);
                // Spread pulls the pan to the middle: 180 degrees halves it and 360 removes it.
                pan *= 1.0f - std::clamp(v.spread, 0.0f, 360.0f) / 360.0f;

                // Cone: full inside, the outside volume outside, linear between.
                if (v.coneInside < 360.0f || v.coneOutside < 360.0f)
                {
                    const float orientationLength = Length(v.coneOrientation);
                    if (orientationLength > 1e-6f)
                    {
                        // Negated because `direction` runs from listener to source, while the
                        // orientation points out of the source. A listener straight in front gives
                        // a cosine of 1.
                        const float cosine = -Dot(direction, v.coneOrientation) / orientationLength;
                        // Doubled because cone angles are full widths in degrees: a listener 45
                        // degrees off the axis is at angle 90.
                        const float angle = std::acos(std::clamp(cosine, -1.0f, 1.0f)) * 2.0f * 57.29578f;
                        // With inside 90, outside 180 and outside volume 0.2, angle 135 lies
                        // halfway and gives 0.6.
                        float cone = 1.0f;
                        if (angle >= v.coneOutside)
                            cone = v.coneOutsideVolume;
                        else if (angle > v.coneInside)
                            cone = 1.0f + (v.coneOutsideVolume - 1.0f) * (angle - v.coneInside) /
                                              std::max(v.coneOutside - v.coneInside, 1e-6f);
                        gain *= cone;
                    }
                }

                // Doppler: speeds along the line from the listener to the source.
                const float scale = s->dopplerScale * v.dopplerLevel;
                // A scale of 0 on either the system or the voice turns the shift off.
                if (scale > 0.0f && speedOfSound > 0.0f)
                {
                    const float away = Dot(v.velocity, direction) * scale;
                    const float towards = Dot(s->listenerVelocity, direction) * scale;
                    // Both sides are held at a tenth of the speed of sound or more, so movement
                    // faster than sound cannot make the ratio negative or divide by zero. A source
                    // leaving at 34 with sound at 340 gives 340 / 374, about 0.91.
                    const float numerator = std::max(speedOfSound + towards, 0.1f * speedOfSound);
                    const float denominator = std::max(speedOfSound + away, 0.1f * speedOfSound);
                    doppler = std::clamp(numerator / denominator, 0.1f, 10.0f);
                }
            }
            v.gain3D = gain;
            v.pan3D = pan;
            v.doppler = doppler;
        }

        // The nearest active 3D reverb by weight sets the shared reverb; without one, the global properties.
        const ReverbI* best = nullptr;
        // Starting at 0 with a strict comparison leaves out reverbs whose range does not reach the
        // listener, and keeps the logarithm below away from 0. On equal weights the earlier one in
        // the list stays.
        float bestWeight = 0.0f;
        for (const ReverbI* r : s->reverbs)
        {
            if (!r->active)
                continue;
            const float d = Length(Sub(r->position, s->listenerPosition));
            float w;
            // Both ends are tested before the division, so equal distances do not divide by zero.
            // With 10 and 20, a listener at 15 gets weight 0.5.
            if (d <= r->minDistance)
                w = 1.0f;
            else if (d >= r->maxDistance)
                w = 0.0f;
            else
                w = (r->maxDistance - d) / (r->maxDistance - r->minDistance);
            if (w > bestWeight)
            {
                bestWeight = w;
                best = r;
            }
        }
        if (best)
        {
            // Works on a copy, so the fade does not build up in the reverb's own properties.
            FMOD_REVERB_PROPERTIES p = best->properties;
            // Turns the weight into a level change in hundredths of a decibel: weight 0.5 lowers
            // Room by about 602.
            p.Room = std::max(-10000, static_cast<int>(p.Room + 2000.0f * std::log10(bestWeight)));
            ApplyReverbProperties(s, p);
        }
        else
            ApplyReverbProperties(s, s->globalReverb);
    }

    // A paced capture renders the blocks its clock reached, with this update's 3D settings.
    if (s->activeOutput == FMOD_OUTPUTTYPE_LOOPBACK && s->captureClock)
    {
        const double elapsed = s->captureClock() - s->captureStart;
        // Frames that should exist by now. Time before the start counts as 0, because converting a
        // negative double to unsigned is undefined.
        const uint64_t due = elapsed > 0.0 ? static_cast<uint64_t>(elapsed * s->sampleRate) : 0;
        // Whole blocks only: after 0.05 s at 48000 Hz, 2400 frames are due, so two blocks of 1024
        // are rendered and the other 352 frames wait for a later update.
        while (s->captureRendered + s->bufferLength <= due)
        {
            const FMOD_RESULT result = OpenALRender(s, 1, nullptr);
            // Leaves before the callbacks; channels that have ended stay marked and are reported
            // by a later update.
            if (result != FMOD_OK)
                return result;
            s->captureRendered += s->bufferLength;
        }
    }

    {
        // Scanned after the capture, so channels that end in those blocks are reported in this
        // same update.
        Mutex::AutoLock lock(s->lock);
        for (int i = 0; i < s->maxChannels; ++i)
            if (s->voices[i].inUse && s->voices[i].ended)
                ended.push_back(i);
    }

    OpenALPoll(s);
    // Reading the flag also clears it, so several notices between two updates lead to one
    // callback. It is cleared even when no callback is set.
    if (s->deviceListChanged.exchange(false) && s->systemCallback)
        s->systemCallback(reinterpret_cast<FMOD_SYSTEM*>(static_cast<System*>(s)),
                          FMOD_SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED, nullptr, nullptr);

    for (int index : ended)
    {
        FMOD_CHANNEL_CALLBACK callback;
        {
            Mutex::AutoLock lock(s->lock);
            // Checked again for every channel, because the voices array is gone once an earlier
            // callback has closed the system.
            if (!s->initialized)
                return FMOD_OK; // a callback closed the system
            callback = s->voices[index].callback;
        }
        // Called without the lock, with the voice still in place, so the handle still names the
        // ended channel.
        if (callback)
            callback(reinterpret_cast<FMOD_CHANNEL*>(MakeChannelHandle(s, index)), FMOD_CHANNEL_CALLBACKTYPE_END,
                     nullptr, nullptr);
        Mutex::AutoLock lock(s->lock);
        if (!s->initialized)
            return FMOD_OK;
        Voice& v = s->voices[index];
        // A new generation keeps handles to the ended channel from matching the slot's next user.
        // 0 is skipped when the counter wraps: 0xffffffff is followed by 1.
        const uint32_t generation = v.generation + 1;
        // Destroying and rebuilding in place resets every field, which frees the slot for a new
        // channel.
        v.~Voice();
        new (&v) Voice();
        v.generation = generation == 0 ? 1 : generation;
    }
    return FMOD_OK;
}

FMOD_RESULT System::set3DSettings(float dopplerscale, float distancefactor, float rolloffscale)
{
    SYS;
    // The negated tests refuse NaN too. The distance factor must be above 0, as it scales the
    // speed of sound, while 0 is allowed for the other two.
    if (!(dopplerscale >= 0.0f) || !(distancefactor > 0.0f) || !(rolloffscale >= 0.0f))
        return FMOD_ERR_INVALID_PARAM;
    Mutex::AutoLock lock(s->lock);
    s->dopplerScale = dopplerscale;
    s->distanceFactor = distancefactor;
    s->rolloffScale = rolloffscale;
    return FMOD_OK;
}

FMOD_RESULT System::get3DSettings(float* dopplerscale, float* distancefactor, float* rolloffscale)
{
    SYS;
    Mutex::AutoLock lock(s->lock);
    WriteIfGiven(dopplerscale, s->dopplerScale);
    WriteIfGiven(distancefactor, s->distanceFactor);
    WriteIfGiven(rolloffscale, s->rolloffScale);
    return FMOD_OK;
}

FMOD_RESULT System::set3DListenerAttributes(int listener, const FMOD_VECTOR* pos, const FMOD_VECTOR* vel,
                                            const FMOD_VECTOR* forward, const FMOD_VECTOR* up)
{
    SYS;
    // There is one listener, with index 0.
    if (listener != 0)
        return FMOD_ERR_INVALID_PARAM;
    Mutex::AutoLock lock(s->lock);
    // Null arguments leave their attribute as it was, so a caller may move the listener without
    // turning it.
    if (pos)
        s->listenerPosition = *pos;
    if (vel)
        s->listenerVelocity = *vel;
    if (forward)
        s->listenerForward = *forward;
    if (up)
        s->listenerUp = *up;
    return FMOD_OK;
}

FMOD_RESULT System::get3DListenerAttributes(int listener, FMOD_VECTOR* pos, FMOD_VECTOR* vel, FMOD_VECTOR* forward,
                                            FMOD_VECTOR* up)
{
    SYS;
    if (listener != 0)
        return FMOD_ERR_INVALID_PARAM;
    Mutex::AutoLock lock(s->lock);
    WriteIfGiven(pos, s->listenerPosition);
    WriteIfGiven(vel, s->listenerVelocity);
    WriteIfGiven(forward, s->listenerForward);
    WriteIfGiven(up, s->listenerUp);
    return FMOD_OK;
}

FMOD_RESULT System::setReverbProperties(const FMOD_REVERB_PROPERTIES* prop)
{
    SYS;
    if (!prop)
        return FMOD_ERR_INVALID_PARAM;
    Mutex::AutoLock lock(s->lock);
    // update() puts these to use, and only while no active 3D reverb reaches the listener.
    s->globalReverb = *prop;
    return FMOD_OK;
}

FMOD_RESULT System::getReverbProperties(FMOD_REVERB_PROPERTIES* prop)
{
    SYS;
    if (!prop)
        return FMOD_ERR_INVALID_PARAM;
    Mutex::AutoLock lock(s->lock);
    *prop = s->globalReverb;
    return FMOD_OK;
}

FMOD_RESULT System::createChannelGroup(const char* name, ChannelGroup** channelgroup)
{
    SYS;
    if (!channelgroup)
        return FMOD_ERR_INVALID_PARAM;
    *channelgroup = nullptr;
    if (!s->initialized)
        return FMOD_ERR_INVALID_PARAM;
    Mutex::AutoLock lock(s->lock);
    GroupI* group = NewGroup(s, name ? name : "");
    if (!group)
        return FMOD_ERR_MEMORY;
    *channelgroup = group;
    return FMOD_OK;
}

FMOD_RESULT System::getMasterChannelGroup(ChannelGroup** channelgroup)
{
    SYS;
    if (!channelgroup)
        return FMOD_ERR_INVALID_PARAM;
    *channelgroup = s->master;
    return s->master ? FMOD_OK : FMOD_ERR_INVALID_PARAM;
}

FMOD_RESULT System::createReverb(Reverb** reverb)
{
    SYS;
    if (!reverb)
        return FMOD_ERR_INVALID_PARAM;
    *reverb = nullptr;
    if (!s->initialized)
        return FMOD_ERR_INVALID_PARAM;
    Mutex::AutoLock lock(s->lock);
    ReverbI* r = KitNew<ReverbI>(FMOD_MEMORY_NORMAL);
    if (!r)
        return FMOD_ERR_MEMORY;
    r->system = s;
    // Starts silent; it is heard once setProperties gives it levels.
    r->properties = OffReverb();
    s->reverbs.push_back(r);
    *reverb = r;
    return FMOD_OK;
}

FMOD_RESULT System::getChannelsPlaying(int* channels)
{
    SYS;
    if (!channels)
        return FMOD_ERR_INVALID_PARAM;
    Mutex::AutoLock lock(s->lock);
    int count = 0;
    for (int i = 0; i < s->maxChannels; ++i)
        if (s->voices[i].inUse && !s->voices[i].ended)
            ++count;
    *channels = count;
    return FMOD_OK;
}

FMOD_RESULT System::getDSPClock(unsigned int* hi, unsigned int* lo)
{
    SYS;
    // Read once, so both halves belong to the same moment even if the mixer moves the clock
    // meanwhile. A clock of 0x100000005 gives hi 1 and lo 5.
    const uint64_t clock = s->dspClock.load(std::memory_order_acquire);
    WriteIfGiven(hi, static_cast<unsigned int>(clock >> 32));
    WriteIfGiven(lo, static_cast<unsigned int>(clock));
    return FMOD_OK;
}

KORVA_KIT_PLAIN_SETTING(System, SYS, *s, void*, UserData, userData)

FMOD_RESULT System::renderManual(unsigned int blocks, float* out)
{
    SYS;
    if (s->initialized && s->activeOutput == FMOD_OUTPUTTYPE_LOOPBACK)
        return OpenALRender(s, blocks, out);
    if (!s->initialized || s->activeOutput != FMOD_OUTPUTTYPE_MANUAL)
        return FMOD_ERR_INVALID_PARAM;
    // Blocks follow one another in `out`, which needs room for all of them: stereo at 1024 frames
    // takes 2048 floats a block. With a null `out` the blocks are still mixed, so time moves on
    // without a copy.
    const size_t blockFloats = static_cast<size_t>(s->bufferLength) * s->outputChannels;
    for (unsigned int b = 0; b < blocks; ++b)
        s->MixBlock(out ? out + b * blockFloats : nullptr);
    return FMOD_OK;
}

FMOD_RESULT System::setManualDriverSpeakerMode(FMOD_SPEAKERMODE speakermode)
{
    SYS;
    SETUP_ONLY;
    if (speakermode < FMOD_SPEAKERMODE_RAW || speakermode > FMOD_SPEAKERMODE_PROLOGIC)
        return FMOD_ERR_INVALID_PARAM;
    // getDriverCaps reports this for the manual and loopback outputs; the mix itself follows
    // setSpeakerMode.
    s->manualSpeakerMode = speakermode;
    return FMOD_OK;
}

FMOD_RESULT System::setStartDSPClock(unsigned int hi, unsigned int lo)
{
    SYS;
    SETUP_ONLY;
    // Joined into one 64-bit value, which init loads into the DSP clock.
    s->startClock = (static_cast<uint64_t>(hi) << 32) | lo;
    return FMOD_OK;
}

FMOD_RESULT System::setRecordFile(const char* path)
{
    SYS;
    SETUP_ONLY;
    if (path && std::strlen(path) >= sizeof(s->recordPath))
        return FMOD_ERR_INVALID_PARAM;
    std::strcpy(s->recordPath, path ? path : "");
    return FMOD_OK;
}

FMOD_RESULT System::setCaptureClock(FMOD_KORVA_CAPTURECLOCK clock)
{
    SYS;
    SETUP_ONLY;
    // With a clock set, update() on the loopback output renders by itself; null leaves rendering
    // to renderManual.
    s->captureClock = clock;
    return FMOD_OK;
}

FMOD_RESULT System::testHoldLoader(bool hold)
{
    SYS;
    std::lock_guard<std::mutex> lock(s->loaderLock);
    s->holdLoader = hold;
    // Wakes waiting threads so that they look at the changed flag.
    s->loaderChanged.notify_all();
    return FMOD_OK;
}

FMOD_RESULT System::testHoldStreams(bool hold)
{
    SYS;
    {
        std::lock_guard<std::mutex> lock(s->streamsLock);
        s->holdStreams = hold;
        s->streamsChanged.notify_all();
    }
    return FMOD_OK;
}

FMOD_RESULT System::testDisconnectDevice()
{
    SYS;
    if (!s->initialized || s->activeOutput != FMOD_OUTPUTTYPE_OPENAL)
        return FMOD_ERR_INVALID_PARAM;
    s->testDisconnect = true;
    return FMOD_OK;
}

FMOD_RESULT System::testFailNextOpen()
{
    SYS;
    s->failNextOpen.store(true);
    return FMOD_OK;
}

FMOD_RESULT System::testFailNextPlay(FMOD_RESULT result)
{
    SYS;
    s->failNextPlay.store(result);
    return FMOD_OK;
}

FMOD_RESULT System::testTraceChannelCalls(FMOD_KORVA_CHANNELTRACECALLBACK trace, void* user)
{
    SYS;
    // The callback and its user pointer change together under the lock, so a call cannot pair a
    // new function with an old pointer.
    Mutex::AutoLock lock(s->lock);
    s->channelTrace = trace;
    s->channelTraceUser = user;
    return FMOD_OK;
}

FMOD_RESULT System::testFailDevice(bool fail)
{
    SYS;
    // While set, setDriver fails with an internal error, and so does init when the device output
    // is in effect.
    s->failDevice = fail;
    return FMOD_OK;
}

FMOD_RESULT System::testRefuseSpeakerMode(FMOD_SPEAKERMODE mode)
{
    SYS;
    s->refusedSpeakerMode = mode;
    return FMOD_OK;
}

FMOD_RESULT System::notifyDeviceListChanged()
{
    SYS;
    // Only raises an atomic flag; the user's callback comes later, on the thread that calls
    // update().
    s->deviceListChanged.store(true);
    return FMOD_OK;
}
} // namespace FMOD
