#pragma once

// The audio kit's objects behind the public classes of fmod.hpp. Everything here is guarded by the owning
// system's lock, which the mixer holds for a whole block.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Platform/AudioKit/fmod.hpp"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"

namespace audiokit
{
// Memory: every allocation of the kit goes through the memory callbacks when they are set, with its type.
void* KitAlloc(size_t size, FMOD_MEMORY_TYPE type);
void KitFree(void* pointer);
// Zeroed floats.
float* KitAllocFloats(size_t count, FMOD_MEMORY_TYPE type);

template <class T, class... A>
T* KitNew(FMOD_MEMORY_TYPE type, A&&... args)
{
    void* p = KitAlloc(sizeof(T), type);
    return p ? new (p) T(std::forward<A>(args)...) : nullptr;
}

template <class T>
void KitDelete(T* p)
{
    if (p)
    {
        p->~T();
        KitFree(p);
    }
}

template <class T>
struct KitAllocator
{
    typedef T value_type;
    KitAllocator() = default;
    template <class U>
    KitAllocator(const KitAllocator<U>&) {}
    T* allocate(size_t n)
    {
        void* p = KitAlloc(n * sizeof(T), FMOD_MEMORY_NORMAL);
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { KitFree(p); }
    template <class U>
    bool operator==(const KitAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const KitAllocator<U>&) const { return false; }
};

template <class T>
using KitVector = std::vector<T, KitAllocator<T>>;

// A getter's answer: refused for a null out-parameter.
template <class Out, class Value>
FMOD_RESULT WriteOut(Out* out, const Value& value)
{
    if (!out)
        return FMOD_ERR_INVALID_PARAM;
    *out = value;
    return FMOD_OK;
}

// One of a getter's optional out-parameters: written when given.
template <class Out, class Value>
void WriteIfGiven(Out* out, const Value& value)
{
    if (out)
        *out = value;
}

// A setting kept at zero or above; NaN is refused.
inline FMOD_RESULT StoreNonNegative(float& setting, float value)
{
    if (std::isnan(value) || value < 0.0f)
        return FMOD_ERR_INVALID_PARAM;
    setting = value;
    return FMOD_OK;
}

// Setters and getters of settings that need no more than storing and reporting. ACCESS checks the handle (and
// takes the lock) and OBJECT names what it opened.
#define KORVA_KIT_GETTER(CLASS, ACCESS, OBJECT, TYPE, NAME, FIELD) \
    FMOD_RESULT CLASS::get##NAME(TYPE* value)                       \
    {                                                               \
        ACCESS;                                                     \
        return audiokit::WriteOut(value, (OBJECT).FIELD);           \
    }
#define KORVA_KIT_PLAIN_SETTING(CLASS, ACCESS, OBJECT, TYPE, NAME, FIELD) \
    FMOD_RESULT CLASS::set##NAME(TYPE value)                               \
    {                                                                      \
        ACCESS;                                                            \
        (OBJECT).FIELD = value;                                            \
        return FMOD_OK;                                                    \
    }                                                                      \
    KORVA_KIT_GETTER(CLASS, ACCESS, OBJECT, TYPE, NAME, FIELD)
// A float setting kept within [LOW, HIGH].
#define KORVA_KIT_CLAMPED_SETTING(CLASS, ACCESS, OBJECT, NAME, FIELD, LOW, HIGH)    \
    FMOD_RESULT CLASS::set##NAME(float value)                                       \
    {                                                                               \
        ACCESS;                                                                     \
        return audiokit::StoreClamped((OBJECT).FIELD, value, LOW, HIGH);            \
    }                                                                               \
    KORVA_KIT_GETTER(CLASS, ACCESS, OBJECT, float, NAME, FIELD)

// A float setting kept within [low, high]; NaN is refused.
inline FMOD_RESULT StoreClamped(float& setting, float value, float low, float high)
{
    if (std::isnan(value))
        return FMOD_ERR_INVALID_PARAM;
    setting = std::clamp(value, low, high);
    return FMOD_OK;
}

const int kMaxChannels = 8;       // most channels of a sound or of the output
const int kMaxSystems = 64;

struct SystemI;
struct DSPI;
struct FileDecoder;   // KitDecoder.cpp: a file slice (or encoded bytes in memory) and its decoder
// A stream's ring, filled by the stream thread and emptied by the mixer.
struct StreamRing
{
    std::mutex lock;
    std::condition_variable changed;
    float* frames = nullptr;          // capacity × channels
    unsigned int capacity = 0;
    unsigned int readIndex = 0;
    unsigned int count = 0;
    uint64_t readFrame = 0;           // the file frame at the read index
    uint64_t seekFrame = 0;
    bool seekPending = false;
    bool endOfFile = false;
    bool filled = false;              // full, or holding the rest of the file
    bool failed = false;
};
struct GroupI;

// A built-in unit's sound.
class Effect
{
public:
    virtual ~Effect() {}
    // Coefficients after a parameter changed (main thread, under the lock).
    virtual void ParameterChanged(int index) {}
    virtual void Reset() = 0;
    virtual void Process(const float* in, float* out, unsigned int frames, int channels) = 0;
};

// Parameters of a built-in type; null for a type the kit does not have.
const FMOD_DSP_PARAMETERDESC* BuiltinParameters(FMOD_DSP_TYPE type, int* count);
// The unit for a type, reading its parameters from `params` (which outlives it); null when out of memory.
Effect* CreateEffect(FMOD_DSP_TYPE type, const float* params, int sampleRate, int channels);
// Millibels to gain (-10000 and below: 0).
float MillibelsToGain(float mB);

struct ConnectionI : public FMOD::DSPConnection
{
    DSPI* input = nullptr;
    DSPI* output = nullptr;
    float mix = 1.0f;
    void* userData = nullptr;
};

enum DSPKind
{
    kDSPCustom,
    kDSPBuiltin,
    kDSPHead,    // a group's head
    kDSPMix,     // a group's mix unit: its channels plus its inputs
    kDSPOutput
};

struct DSPI : public FMOD::DSP
{
    SystemI* system = nullptr;
    DSPKind kind = kDSPBuiltin;
    FMOD_DSP_TYPE type = FMOD_DSP_TYPE_UNKNOWN;
    FMOD_DSP_DESCRIPTION desc = {};
    FMOD_DSP_STATE state = {};
    const FMOD_DSP_PARAMETERDESC* paramDesc = nullptr;
    int numParams = 0;
    float* params = nullptr;
    Effect* effect = nullptr;
    KitVector<ConnectionI*> inputs;
    KitVector<ConnectionI*> outputs;
    bool active = true;
    bool bypass = false;
    std::atomic<void*> userData{nullptr};
    GroupI* group = nullptr;          // head and mix units
    float* in = nullptr;              // inputs summed
    float* out = nullptr;
    float* channelSum = nullptr;      // mix units: the group's channels
    uint64_t stamp = 0;               // block last processed
    bool playedByChannel = false;

    float* Pull(uint64_t block);
};

struct GroupI : public FMOD::ChannelGroup
{
    SystemI* system = nullptr;
    char name[64] = {};
    DSPI* head = nullptr;
    DSPI* mix = nullptr;
    GroupI* parent = nullptr;
    KitVector<GroupI*> children;
    float volume = 1.0f;
    float pitch = 1.0f;
    float audibilityFactor = 1.0f;
    bool mute = false;
    bool paused = false;
    void* userData = nullptr;
};

struct SoundI : public FMOD::Sound
{
    SystemI* system = nullptr;
    char name[64] = {};
    FMOD_MODE mode = 0;
    FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_PCMFLOAT;
    int channels = 1;
    float frequency = 48000.0f;
    unsigned int lengthFrames = 0;   // 0xffffffff: endless stream
    float* data = nullptr;            // sample: lengthFrames × channels
    // User stream.
    bool stream = false;
    FMOD_SOUND_PCMREADCALLBACK pcmRead = nullptr;
    FMOD_SOUND_PCMSETPOSCALLBACK pcmSetPosition = nullptr;
    unsigned int decodeFrames = 0;
    void* decodeRaw = nullptr;        // one read, as the callback writes it
    float* decode = nullptr;          // the same as floats
    unsigned int decodeFill = 0;
    unsigned int decodeRead = 0;
    unsigned int streamFrame = 0;     // frames handed out since the last seek
    void* userData = nullptr;
    // Opened from a file or memory.
    FileDecoder* source = nullptr;     // streams: the decoder the stream thread reads
    StreamRing* ring = nullptr;
    unsigned char* encoded = nullptr;  // compressed samples: the slice's bytes; every channel decodes its own
    unsigned int encodedLength = 0;
    FMOD_SOUND_TYPE type = FMOD_SOUND_TYPE_USER;
    FMOD_SOUND_FORMAT rawFormat = FMOD_SOUND_FORMAT_NONE;  // open-raw: the format of the bytes
    std::atomic<int> openState{FMOD_OPENSTATE_READY};
    FMOD_RESULT openResult = FMOD_OK;
};

// A non-blocking open waiting for the loader thread.
struct PendingOpen
{
    SoundI* sound = nullptr;
    char* name = nullptr;
    FMOD_CREATESOUNDEXINFO exinfo = {};
    bool hasExinfo = false;
};

struct ReverbI : public FMOD::Reverb
{
    SystemI* system = nullptr;
    FMOD_VECTOR position = {0, 0, 0};
    float minDistance = 0.0f;
    float maxDistance = 0.0f;
    FMOD_REVERB_PROPERTIES properties = {};
    bool active = true;
    void* userData = nullptr;
};

// One virtual channel; a Channel handle names it by index and generation.
struct Voice
{
    uint32_t generation = 1;
    bool inUse = false;
    bool ended = false;
    SoundI* sound = nullptr;
    DSPI* dsp = nullptr;
    GroupI* group = nullptr;
    FMOD_MODE mode = 0;
    bool paused = false;
    bool mute = false;
    float volume = 1.0f;
    float frequency = 48000.0f;
    float pan = 0.0f;
    int priority = 128;
    uint64_t delay[4] = {0, 0, 0, 0};  // by FMOD_DELAYTYPE; 0 = none
    FMOD_REVERB_CHANNELPROPERTIES reverb = {0, 0, 0, nullptr};
    FMOD_CHANNEL_CALLBACK callback = nullptr;
    void* userData = nullptr;
    // 3D.
    FMOD_VECTOR position = {0, 0, 0};
    FMOD_VECTOR velocity = {0, 0, 0};
    FMOD_VECTOR coneOrientation = {0, 0, 1};
    float minDistance = 1.0f;
    float maxDistance = 10000.0f;
    float coneInside = 360.0f;
    float coneOutside = 360.0f;
    float coneOutsideVolume = 1.0f;
    float panLevel = 1.0f;
    float dopplerLevel = 1.0f;
    float spread = 0.0f;
    float gain3D = 1.0f;              // from the last update
    float pan3D = 0.0f;
    float doppler = 1.0f;
    // Playback: the frame at `position` is `cur`, the next `next`; `fraction` lies between them.
    uint64_t framePosition = 0;
    double fraction = 0.0;
    bool primed = false;
    float cur[kMaxChannels] = {};
    float next[kMaxChannels] = {};
    bool isVirtual = false;
    float audibility = 0.0f;
    FileDecoder* decoder = nullptr;   // a compressed sample's own decoder
    ~Voice();
};

struct SystemI : public FMOD::System
{
    int slot = -1;
    Mutex lock;
    // Settings.
    FMOD_OUTPUTTYPE outputType = FMOD_OUTPUTTYPE_AUTODETECT;
    int driver = 0;
    int softwareChannels = 32;
    int sampleRate = 48000;
    FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_PCMFLOAT;
    int maxInputChannels = 8;
    FMOD_DSP_RESAMPLER resampler = FMOD_DSP_RESAMPLER_LINEAR;
    FMOD_SPEAKERMODE speakerMode = FMOD_SPEAKERMODE_STEREO;
    FMOD_SPEAKERMODE manualSpeakerMode = FMOD_SPEAKERMODE_STEREO;
    unsigned int bufferLength = 1024;
    int numBuffers = 4;
    uint64_t startClock = 0;
    unsigned int streamBufferSize = 16384;
    FMOD_TIMEUNIT streamBufferUnit = FMOD_TIMEUNIT_PCMBYTES;
    FMOD_FILE_OPENCALLBACK fileOpen = nullptr;
    FMOD_FILE_CLOSECALLBACK fileClose = nullptr;
    FMOD_FILE_READCALLBACK fileRead = nullptr;
    FMOD_FILE_SEEKCALLBACK fileSeek = nullptr;
    FMOD_SYSTEM_CALLBACK systemCallback = nullptr;
    FMOD_3D_ROLLOFFCALLBACK rolloffCallback = nullptr;
    void* userData = nullptr;
    // Running state.
    bool initialized = false;
    FMOD_OUTPUTTYPE activeOutput = FMOD_OUTPUTTYPE_NOSOUND;
    int outputChannels = 2;
    std::atomic<uint64_t> dspClock{0};
    uint64_t blockStamp = 0;
    float dopplerScale = 1.0f;
    float distanceFactor = 1.0f;
    float rolloffScale = 1.0f;
    FMOD_VECTOR listenerPosition = {0, 0, 0};
    FMOD_VECTOR listenerVelocity = {0, 0, 0};
    FMOD_VECTOR listenerForward = {0, 0, 1};
    FMOD_VECTOR listenerUp = {0, 1, 0};
    FMOD_REVERB_PROPERTIES globalReverb = {};
    GroupI* master = nullptr;
    DSPI* output = nullptr;
    DSPI* sfxReverb = nullptr;
    float* reverbSend = nullptr;
    KitVector<GroupI*> groups;
    KitVector<DSPI*> dsps;
    KitVector<SoundI*> sounds;
    KitVector<ReverbI*> reverbs;
    Voice* voices = nullptr;
    int maxChannels = 0;
    int* order = nullptr;             // voice selection scratch
    std::atomic<bool> deviceListChanged{false};
    Thread mixerThread;
    float* mixerScratch = nullptr;
    // Device and loopback outputs (KitOutput.cpp).
    struct OpenALOutput* openal = nullptr;
    std::atomic<bool> deviceLost{false};
    bool testDisconnect = false;
    char recordPath[512] = {};
    FMOD_KORVA_CAPTURECLOCK captureClock = nullptr;
    double captureStart = 0.0;       // the clock at init
    uint64_t captureRendered = 0;    // frames the capture rendered since init
    // Loader and stream threads (KitDecoder.cpp); their locks are never taken while holding another.
    std::mutex loaderLock;
    std::condition_variable loaderChanged;
    std::deque<PendingOpen*> loaderQueue;
    SoundI* loading = nullptr;
    bool loaderQuit = false;
    bool holdLoader = false;
    Thread loaderThread;
    std::mutex streamsLock;            // held while the stream thread works on a stream
    std::condition_variable streamsChanged;
    KitVector<SoundI*> streams;
    bool streamQuit = false;
    std::atomic<bool> holdStreams{false};
    Thread streamThread;
    std::atomic<bool> failNextOpen{false};
    std::atomic<int> failNextPlay{0};
    FMOD_KORVA_CHANNELTRACECALLBACK channelTrace = nullptr;
    void* channelTraceUser = nullptr;
    bool failDevice = false;
    FMOD_SPEAKERMODE refusedSpeakerMode = FMOD_SPEAKERMODE_RAW;

    // Mixes one block into dest (outputChannels × bufferLength floats, may be null). Takes the lock.
    void MixBlock(float* dest);
};

// Shared by the source files.
SystemI* SystemFromSlot(int slot);
FMOD::Channel* MakeChannelHandle(const SystemI* system, int index);
int SampleRateOf(const SystemI* system);
FMOD_RESULT CheckDSP(DSPI* dsp);
DSPI* NewUnit(SystemI* system, DSPKind kind, const char* name);
void DestroyUnit(DSPI* dsp);
FMOD_RESULT Connect(DSPI* output, DSPI* input, float mix, ConnectionI** connection);
void Disconnect(ConnectionI* connection);
GroupI* NewGroup(SystemI* system, const char* name);
void DestroyGroup(GroupI* group);
void ReparentGroup(GroupI* group, GroupI* parent);
void ApplyReverbProperties(SystemI* system, const FMOD_REVERB_PROPERTIES& properties);
void DestroySound(SoundI* sound);
void ConvertToFloat(const void* raw, FMOD_SOUND_FORMAT format, size_t samples, float* out);
// User streams, on the mixer thread: the next frame (the sound's channel count), and a restart at a frame.
void ReadStreamFrame(SoundI* sound, float* frame);
void SeekStream(SoundI* sound, unsigned int frame);
// Files and decoders (KitDecoder.cpp).
FMOD_RESULT OpenFileSound(SystemI* system, SoundI* sound, const char* name, const FMOD_CREATESOUNDEXINFO* exinfo);
FMOD_RESULT QueueNonBlockingOpen(SystemI* system, SoundI* sound, const char* name,
                                 const FMOD_CREATESOUNDEXINFO* exinfo);
// Waits for a loader job of the sound; then it is no longer the loader's.
void WaitForOpen(SystemI* system, SoundI* sound);
// Takes a stream out of the stream thread's list (waits for its work on it) and frees its decoder and ring.
void CloseFileSound(SoundI* sound);
void StopLoaderAndStreamThreads(SystemI* system);
bool ReadRingFrames(SoundI* sound);
void SeekRing(SoundI* sound, unsigned int frame);
bool DecodeCompressedFrame(SoundI* sound, Voice& voice, float* frame);
void SeekCompressed(SoundI* sound, Voice& voice, unsigned int frame);
// Outputs over OpenAL (KitOutput.cpp).
FMOD_RESULT OpenALOpen(SystemI* system, bool loopback);
void OpenALClose(SystemI* system);
FMOD_RESULT OpenALStartDevice(SystemI* system);
FMOD_RESULT OpenALRender(SystemI* system, unsigned int blocks, float* out);
void OpenALPoll(SystemI* system);
int OpenALDeviceCount();
// A device list (names each followed by a zero, ending with two) with the default device moved first; unchanged
// when the default is not in it. The result keeps the list's form.
std::string DefaultDeviceFirst(const char* list, const char* defaultName);
bool OpenALDeviceName(int index, char* name, int namelen);
int ChannelsOfSpeakerMode(FMOD_SPEAKERMODE mode);
// Stops every channel that plays the sound or the unit (they end with the next update).
void EndChannelsOf(SystemI* system, SoundI* sound, DSPI* dsp);
} // namespace audiokit
