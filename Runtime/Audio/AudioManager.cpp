/*
 * Owns the FMOD system: starts it from the project's audio settings, builds the channel groups,
 * drives it every frame and takes it down again. AwakeFromLoad starts or restarts the system, and
 * Update then walks the registered mixers, scheduled sources, listeners, sources and reverb zones
 * before it updates FMOD. A restart closes the system, starts it again and lets clips, sources,
 * filters and zones rebuild what they had in it. Device changes arrive through a callback that
 * sets flags, which Update acts on later. The registries link nodes that live inside the
 * registered objects, so objects must be unlinked before they go.
 */
#include "Runtime/Audio/AudioManager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "Platform/AudioKit/fmod_errors.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioCustomFilter.h"
#include "Runtime/Audio/AudioScriptBufferManager.h"
#include "Runtime/Audio/AudioKitAssert.h"
#include "Runtime/Audio/AudioEffectInternal.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioMixer.h"
#include "Runtime/Audio/AudioReverbZone.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

// The player's pause, where the program runs the player; programs that only build or read data (the data builder)
// do not link it, and there the player never pauses.
PlayerPause GetPlayerPause() __attribute__((weak));

IMPLEMENT_CLASS(AudioManager)
IMPLEMENT_OBJECT_SERIALIZE(AudioManager)

AudioManager* gAudioManager = nullptr;
// Shared between the mixing callback, which advances the tick, and the main thread, which writes
// the sample rate and play state; its fields are atomics for that reason. Being a global, it
// outlives a restart of the system.
AudioMasterDSPInternal g_AudioMasterDSPInternal;

namespace
{
const float kDefaultVolume = 1.0f;
const int kDefaultVirtualVoices = 512;
const int kDefaultRealVoices = 32;
const unsigned int kStreamBufferBytes = 64000;
const int kMaxInputChannels = 8;
const int kSessionPlayAndRecord = 4;
const int kSessionSoloAmbient = 2;
const int kSessionAmbient = 1;
// Counts nested runs of the script callback, not calls over time; see
// HandlePendingAudioConfigurationCallback.
const int kMaxConfigurationCallbackDepth = 2;

const char* const kMessageInitialize = "FMOD failed to initialize ... ";
const char* const kMessageChannelGroups = "FMOD failed to setup channel groups ... ";
const char* const kMessageDriverCaps = "FMOD failed to get driver capabilities ... ";

// Atomic because FMOD also allocates from its own threads. The count carries no other data between
// threads, so relaxed updates are enough.
std::atomic<long long> gFMODLiveAllocations{0};

uint64_t MakeTicks(unsigned int hi, unsigned int lo)
{
    // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. For
    // example hi 1 and lo 5 give 4294967301.
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

// Seconds times a rate as DSP ticks, truncated; out-of-range and non-numbers saturate instead of overflowing.
uint64_t SecondsToTicks(double seconds, int rate)
{
    // Half a second at 48000 gives 24000 ticks.
    const double ticks = seconds * rate;
    // Written as a negated comparison so that a NaN also lands here, along with zero and negative
    // times.
    if (!(ticks > 0.0))
        return 0;
    // The constant is 2 to the 64th, the first double that no longer fits; converting it or
    // anything larger to uint64_t would be undefined.
    if (ticks >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(ticks);
}

uint64_t AddTicks(uint64_t base, uint64_t ticks)
{
    // Compares with the room left above base instead of adding first, since the sum could wrap.
    // With base 10 below the maximum and 20 ticks to add, the result is the maximum.
    return ticks > std::numeric_limits<uint64_t>::max() - base ? std::numeric_limits<uint64_t>::max() : base + ticks;
}

FMOD_VECTOR ToFMOD(const Vector3f& v)
{
    FMOD_VECTOR result = {v.x, v.y, v.z};
    return result;
}

// Gathers every object found for the class ID into out, replacing what it held. The cast is
// unchecked, so classID must be the class of T or of a class derived from it.
template<class T>
void CollectObjects(int classID, std::vector<T*>& out)
{
    std::vector<Object*> objects;
    Object::FindObjectsOfType(classID, &objects, false);
    out.clear();
    for (Object* object : objects)
        out.push_back(static_cast<T*>(object));
}

// Copying the bytes reinterprets the bits without breaking the aliasing rules that a pointer cast
// would violate.
float FloatFromBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

uint32_t BitsFromFloat(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// log2 of a positive number: the exponent plus a cubic on the mantissa m in [1, 2), exact at both ends.
float FastLog2(float x)
{
    // For 8 the exponent field is 130, so the exponent is 3, m is 1 and the result is exactly 3.
    // For 1.5 the exponent is 0 and t is 0.5, giving about 0.5857 against a true 0.5850.
    const uint32_t bits = BitsFromFloat(x);
    const float exponent = static_cast<float>(static_cast<int>((bits >> 23) & 0xFF) - 127);
    const float m = FloatFromBits((bits & 0x007FFFFFu) | 0x3F800000u);
    const float t = m - 1.0f;
    return exponent + t + t * (2.0f - m) * (0.57725065f - 0.15638611f * m);
}

// 2^x: the integer part in the exponent (clamped at -127), a quadratic on the fraction, exact at both ends.
float FastExp2(float x)
{
    if (x < -127.0f)
        x = -127.0f;
    // 127 is the largest exponent of a finite float; one more would set the exponent field to 255,
    // which means infinity.
    if (x > 127.0f)
        x = 127.0f;
    // The floor keeps the fraction in [0, 1) for negative input too: -1.5 splits into -2 and 0.5,
    // the mantissa becomes about 1.415 and the result about 0.354.
    const float whole = std::floor(x);
    const float f = x - whole;
    const float mantissa = 1.0f + f * (0.6602f + 0.3398f * f);
    const int exponent = static_cast<int>(whole);
    // At -127 the biased exponent would be 0 and the bit pattern plain zero, so ldexp builds the
    // denormal value instead.
    if (exponent <= -127)
        return std::ldexp(mantissa, exponent);
    return mantissa * FloatFromBits(static_cast<uint32_t>(exponent + 127) << 23);
}
}

// Allocation, reallocation and freeing all derive the label here from the type FMOD passes, so a
// block must be released under the same mapping it was allocated with.
MemLabelId GetFMODMemoryLabel(FMOD_MEMORY_TYPE type)
{
    switch (type)
    {
        case FMOD_MEMORY_STREAM_FILE:
        case FMOD_MEMORY_STREAM_DECODE:
            return kMemFMODStream;
        case FMOD_MEMORY_SAMPLEDATA:
            return kMemFMODSample;
        case FMOD_MEMORY_DSP_OUTPUTBUFFER:
            return kMemFMODExtraDSP;
        default:
            return kMemFMOD;
    }
}

void* F_CALLBACK FMODMemoryAlloc(unsigned int size, FMOD_MEMORY_TYPE type, const char* sourcestr)
{
    // Blocks are aligned to 16 bytes, and FMODMemoryRealloc asks for the same alignment so that a
    // resized block keeps it.
    void* pointer = KORVA_MALLOC_ALIGNED(GetFMODMemoryLabel(type), size, 16);
    if (pointer != nullptr)
        gFMODLiveAllocations.fetch_add(1, std::memory_order_relaxed);
    return pointer;
}

void* F_CALLBACK FMODMemoryRealloc(void* ptr, unsigned int size, FMOD_MEMORY_TYPE type, const char* sourcestr)
{
    void* pointer = KORVA_REALLOC_ALIGNED(GetFMODMemoryLabel(type), ptr, size, 16);
    // Only a reallocation from null creates a block. Resizing an existing one leaves the count
    // alone, because its single free will take away one.
    if (ptr == nullptr && pointer != nullptr)
        gFMODLiveAllocations.fetch_add(1, std::memory_order_relaxed);
    return pointer;
}

void F_CALLBACK FMODMemoryFree(void* ptr, FMOD_MEMORY_TYPE type, const char* sourcestr)
{
    // A null pointer was never counted, so it must not lower the count.
    if (ptr == nullptr)
        return;
    KORVA_FREE(GetFMODMemoryLabel(type), ptr);
    gFMODLiveAllocations.fetch_sub(1, std::memory_order_relaxed);
}

long long GetFMODLiveAllocationCount()
{
    return gFMODLiveAllocations.load();
}

// Runs while FMOD mixes: advances the tick by the frames of the block and passes the sound through
// unchanged. A block of 1024 frames adds 1024 whatever the channel count.
int AudioMasterDSPProcessCallback(KorvaAudioEffectState* state, float* inbuffer, float* outbuffer,
                                  unsigned int length, int inchannels, int outchannels)
{
    AudioMasterDSPInternal* record =
        state != nullptr ? static_cast<AudioMasterDSPInternal*>(state->effectdata) : nullptr;
    // The separate load and store do not form one atomic addition, so the tick relies on having a
    // single writer while mixing runs. InitFMOD seeds it before the unit is attached.
    if (record != nullptr)
        record->dspTick.store(record->dspTick.load(std::memory_order_relaxed) + length, std::memory_order_relaxed);
    // Samples are interleaved, so the size is frames times channels: 1024 stereo frames are 8192
    // bytes. Nothing is copied when FMOD hands over one buffer for both roles, as memcpy must not
    // get overlapping ranges.
    if (inbuffer != outbuffer && length > 0 && inchannels > 0)
        std::memcpy(outbuffer, inbuffer, sizeof(float) * length * static_cast<size_t>(inchannels));
    return 0;
}

// Returns the per-sample coefficient k of a one-pole smoother that covers the share accuracy of a
// step within numSamples, from (1 - k)^numSamples = 1 - accuracy. For 0.75 over 2 samples the
// remainder is 0.25, its log2 is -2, half of that is -1, and k is 1 - 0.5 = 0.5.
float AudioMeasurement_GetTimeConstant(float accuracy, float numSamples)
{
    // A window of zero, negative or NaN length gives 1, which makes the smoother follow its input
    // at once. The test on the remainder below does the same for an accuracy of 1 or more, whose
    // logarithm does not exist.
    if (!(numSamples > 0.0f))
        return 1.0f;
    const float remaining = 1.0f - accuracy;
    if (!(remaining > 0.0f))
        return 1.0f;
    return 1.0f - FastExp2(FastLog2(remaining) / numSamples);
}

FMOD_RESULT F_CALLBACK FMOD_FILE_Open(const char* name, int unicode, unsigned int* filesize, void** handle,
                                      void** userdata)
{
    // Cleared before anything can fail, so a failed open never leaves an old pointer in the
    // caller's handle.
    if (handle)
        *handle = nullptr;
    if (!name || !handle)
        return FMOD_ERR_FILE_NOTFOUND;
    // The accessor belongs to the handle once the open succeeds, and FMOD_FILE_Close deletes it.
    // On a failed open it is deleted here, because no handle is given out.
    FileAccessor* file = KORVA_NEW(FileAccessor, kMemAudio)();
    if (!file)
        return FMOD_ERR_MEMORY;
    const KorvaStr path = PathToAbsolutePath(KorvaStr(name));
    if (!file->Open(path.c_str(), kReadPermission))
    {
        KORVA_DELETE(file, kMemAudio);
        return FMOD_ERR_FILE_NOTFOUND;
    }
    // FMOD takes a 32-bit size, so larger files report the maximum instead of a wrapped value: 5
    // GiB is reported as 4294967295 and not as 1 GiB.
    const uint64_t size = file->Size();
    if (filesize)
        *filesize = size > std::numeric_limits<unsigned int>::max() ? std::numeric_limits<unsigned int>::max()
                                                                     : static_cast<unsigned int>(size);
    *handle = file;
    return FMOD_OK;
}

FMOD_RESULT F_CALLBACK FMOD_FILE_Close(void* handle, void* userdata)
{
    FileAccessor* file = static_cast<FileAccessor*>(handle);
    if (!file)
        return FMOD_ERR_FILE_BAD;
    // The accessor is deleted whether or not closing worked, so the handle is dead after either
    // result.
    const bool closed = file->Close();
    KORVA_DELETE(file, kMemAudio);
    return closed ? FMOD_OK : FMOD_ERR_FILE_BAD;
}

FMOD_RESULT F_CALLBACK FMOD_FILE_Read(void* handle, void* buffer, unsigned int sizebytes, unsigned int* bytesread,
                                      void* userdata)
{
    if (bytesread)
        *bytesread = 0;
    FileAccessor* file = static_cast<FileAccessor*>(handle);
    if (!file)
        return FMOD_ERR_INTERNAL;
    uint64_t actual = 0;
    if (!file->Read(sizebytes, buffer, actual))
        return FMOD_ERR_FILE_BAD;
    if (bytesread)
        *bytesread = static_cast<unsigned int>(actual);
    // A short read is reported as end of file together with the number of bytes that did arrive.
    // If 4096 are asked for and 100 are left, bytesread is 100 and the result is
    // FMOD_ERR_FILE_EOF.
    return actual == sizebytes ? FMOD_OK : FMOD_ERR_FILE_EOF;
}

FMOD_RESULT F_CALLBACK FMOD_FILE_Seek(void* handle, unsigned int pos, void* userdata)
{
    FileAccessor* file = static_cast<FileAccessor*>(handle);
    if (!file)
        return FMOD_ERR_INTERNAL;
    return file->Seek(pos, kBeginning) ? FMOD_OK : FMOD_ERR_FILE_BAD;
}

AudioManager::AudioManager(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode),
      m_Volume(kDefaultVolume),
      m_RolloffScale(1.0f),
      m_DopplerFactor(1.0f),
      m_speakerMode(FMOD_SPEAKERMODE_STEREO),
      m_SampleRate(0),
      m_DSPBufferSize(0),
      m_VirtualVoiceCount(kDefaultVirtualVoices),
      m_RealVoiceCount(kDefaultRealVoices),
      m_DisableAudio(false)
{
    // Publishes the manager before FMOD runs; the system itself is started later, by
    // AwakeFromLoad.
    gAudioManager = this;
}

AudioManager::~AudioManager()
{
    // After MainThreadCleanup this finds empty lists and a null system, and the exchange below
    // yields null, so both paths may run for one manager.
    ReleaseRegistriesAndSystem();
    if (AudioScriptBufferManager* buffers = m_ScriptBufferManager.exchange(nullptr))
        KORVA_DELETE(buffers, kMemAudio);
    // Cleared only while it still names this object, so destroying an older manager does not
    // unregister a newer one.
    if (gAudioManager == this)
        gAudioManager = nullptr;
}

// Brings loaded settings into the ranges the start relies on. A volume of 1.7 becomes 1, and at
// least one virtual and one real voice remain. Sample rate and buffer size may stay 0, which
// InitNormal takes as a request to keep FMOD's own value.
void AudioManager::CheckConsistency()
{
    Super::CheckConsistency();
    m_Volume = m_Volume < 0.0f ? 0.0f : std::min(m_Volume, 1.0f);
    m_RolloffScale = m_RolloffScale < 0.0f ? 0.0f : std::min(m_RolloffScale, 10.0f);
    m_DopplerFactor = m_DopplerFactor < 0.0f ? 0.0f : std::min(m_DopplerFactor, 10.0f);
    m_speakerMode = std::clamp(m_speakerMode, (int)FMOD_SPEAKERMODE_MONO, (int)FMOD_SPEAKERMODE_PROLOGIC);
    m_SampleRate = std::clamp(m_SampleRate, 0, 96000);
    m_DSPBufferSize = std::clamp(m_DSPBufferSize, 0, 8192);
    m_VirtualVoiceCount = std::clamp(m_VirtualVoiceCount, 1, 4095);
    m_RealVoiceCount = std::clamp(m_RealVoiceCount, 1, 255);
}

// Turns a result into a bool for early returns. A failure is logged and remembered as the last
// error; a success does not clear an earlier one.
bool AudioManager::ValidateFMODResult(FMOD_RESULT result, const char* message)
{
    if (result == FMOD_OK)
        return true;
    m_LastErrorString = FMOD_ErrorString(result);
    m_LastFMODErrorResult = result;
    ErrorString((KorvaStr(message) + m_LastErrorString).c_str());
    return false;
}

// Creates the system if needed, lets InitNormal configure and initialise it, then adds callbacks,
// the master DSP, the channel groups and the sound manager. Returns false when audio is disabled
// or a required step fails.
bool AudioManager::InitFMOD()
{
    if (m_DisableAudio)
        return false;

    const KorvaStr debugLevel = GetFirstValueForARGV("fmoddebuglevel");
    FMOD_Debug_SetLevel(debugLevel.empty() ? 0u : static_cast<unsigned int>(std::atoi(debugLevel.c_str())));

    // CloseFMOD closes the system but keeps the object, so a restart skips this block. The memory
    // callbacks have to be installed before the first system is created, because FMOD must not
    // free through one allocator what came from another.
    if (m_FMODSystem == nullptr)
    {
        FMOD_Memory_Initialize(NULL, 0, FMODMemoryAlloc, FMODMemoryRealloc, FMODMemoryFree, FMOD_MEMORY_ALL);
        if (!ValidateFMODResult(FMOD_System_Create(&m_FMODSystem), kMessageInitialize))
        {
            m_FMODSystem = nullptr;
            return false;
        }
        FMOD_ASSERT(m_FMODSystem->setFileSystem(FMOD_FILE_Open, FMOD_FILE_Close, FMOD_FILE_Read, FMOD_FILE_Seek, NULL,
                                                NULL, -1));
    }

    // A start that stops half-way leaves no system behind: every later call sees the kit as not started.
    struct ReleaseOnFailure
    {
        AudioManager& manager;
        bool started = false;
        ~ReleaseOnFailure()
        {
            if (started || manager.m_FMODSystem == nullptr)
                return;
            manager.m_FMODSystem->release();
            manager.m_FMODSystem = nullptr;
            // Other methods test the group pointers for null before using them, so none may
            // outlast the system that owned the groups.
            manager.m_ChannelGroup_FMODMaster = nullptr;
            manager.m_ChannelGroup_FX_IgnoreVolume = nullptr;
            manager.m_ChannelGroup_FX_UseVolume = nullptr;
            manager.m_ChannelGroup_NoFX_IgnoreVolume = nullptr;
            manager.m_ChannelGroup_NoFX_UseVolume = nullptr;
        }
    } guard{*this};

    if (!InitNormal())
        return false;
    if (!ValidateFMODResult(m_FMODSystem->setStreamBufferSize(kStreamBufferBytes, FMOD_TIMEUNIT_RAWBYTES),
                            kMessageInitialize))
        return false;
    if (!ValidateFMODResult(m_FMODSystem->setCallback(systemCallback), "FMOD failed to setup system callbacks ... "))
        return false;
    // Every 3D channel is attenuated by its source's rolloff model.
    if (!ValidateFMODResult(m_FMODSystem->set3DRolloffCallback(&AudioSource::rolloffCallback), "FMOD failed to setup channel callbacks ... "))
        return false;
    if (!ValidateFMODResult(m_FMODSystem->getMasterChannelGroup(&m_ChannelGroup_FMODMaster), kMessageChannelGroups))
        return false;

    int sampleRate = 0;
    m_FMODSystem->getSoftwareFormat(&sampleRate, NULL, NULL, NULL, NULL, NULL);
    g_AudioMasterDSPInternal.sampleRate.store(sampleRate, std::memory_order_relaxed);
    // Seeded from FMOD's clock before the unit is attached, so the callback goes on counting from
    // the real mix position instead of from 0.
    g_AudioMasterDSPInternal.dspTick.store(GetRealDSPTime(), std::memory_order_relaxed);

    // The master DSP counts the mixed frames on the clock engine-made units read.
    KorvaAudioEffectDefinition masterDefinition;
    // Zeroing leaves the callbacks not set below null, and it also ends the name, since strncpy
    // copies at most one byte less than the field holds.
    std::memset(&masterDefinition, 0, sizeof(masterDefinition));
    masterDefinition.structsize = kKorvaAudioEffectDefinitionSize;
    masterDefinition.paramstructsize = kKorvaAudioEffectParameterSize;
    std::strncpy(masterDefinition.name, "MasterDSP", sizeof(masterDefinition.name) - 1);
    masterDefinition.process = &AudioMasterDSPProcessCallback;
    {
        AudioEffectInternalDefinition definition(&masterDefinition, false);
        // A master DSP that cannot be created is logged without failing the start: sound still
        // plays, but the tick is then not advanced.
        FMOD::DSP* masterDSP = definition.CreateDSP(m_FMODSystem, &g_AudioMasterDSPInternal, NULL);
        if (masterDSP != nullptr)
            FMOD_ASSERT(m_ChannelGroup_FMODMaster->addDSP(masterDSP, NULL));
        else
            ErrorString("FMOD failed to create the master DSP");
    }

    if (!CreateChannelGroups())
        return false;
    // Runs after the groups are attached, because it walks the graph below the master group's
    // head.
    FixMasterGroupRouting();

    // Records the requested settings, replacing the speaker mode InitNormal may have lowered to
    // suit the device. AwakeFromLoad compares against these, so keeping the lowered mode would
    // restart the system on every awake of a project that asks for 5.1 on a stereo device.
    m_activeConfig.speakerMode = m_speakerMode;
    m_activeConfig.sampleRate = m_SampleRate;
    m_activeConfig.dspBufferSize = m_DSPBufferSize;
    m_activeConfig.virtualVoiceCount = m_VirtualVoiceCount;
    m_activeConfig.realVoiceCount = m_RealVoiceCount;
    m_SoundManager = KORVA_NEW(SoundManager, kMemAudio)(m_FMODSystem);
    // Set as the last step, so a return at any earlier point lets the guard release the system.
    guard.started = true;
    return true;
}

// Creates two chains under the master group, one for sources that take listener effects and one
// for those that bypass them. In each chain the group that follows the volume hangs below the one
// that ignores it.
bool AudioManager::CreateChannelGroups()
{
    if (!ValidateFMODResult(m_FMODSystem->createChannelGroup("FX_IgnoreVol", &m_ChannelGroup_FX_IgnoreVolume),
                            kMessageChannelGroups) ||
        !ValidateFMODResult(m_FMODSystem->createChannelGroup("FX_UseVol", &m_ChannelGroup_FX_UseVolume),
                            kMessageChannelGroups) ||
        !ValidateFMODResult(m_FMODSystem->createChannelGroup("NoFX_IgnoreVol", &m_ChannelGroup_NoFX_IgnoreVolume),
                            kMessageChannelGroups) ||
        !ValidateFMODResult(m_FMODSystem->createChannelGroup("NoFX_UseVol", &m_ChannelGroup_NoFX_UseVolume),
                            kMessageChannelGroups))
        return false;
    // Because of this nesting, SetVolume can scale the inner groups while sources in the outer
    // groups keep their level, and an effect placed on the outer FX group still reaches both kinds
    // of source.
    return ValidateFMODResult(m_ChannelGroup_FMODMaster->addGroup(m_ChannelGroup_FX_IgnoreVolume),
                              kMessageChannelGroups) &&
           ValidateFMODResult(m_ChannelGroup_FX_IgnoreVolume->addGroup(m_ChannelGroup_FX_UseVolume),
                              kMessageChannelGroups) &&
           ValidateFMODResult(m_ChannelGroup_FMODMaster->addGroup(m_ChannelGroup_NoFX_IgnoreVolume),
                              kMessageChannelGroups) &&
           ValidateFMODResult(m_ChannelGroup_NoFX_IgnoreVolume->addGroup(m_ChannelGroup_NoFX_UseVolume),
                              kMessageChannelGroups);
}

// Chooses the output, speaker mode, buffer size, format and voice counts, then initialises the
// system. FMOD accepts these choices only before init, so a new setting of this kind belongs above
// that call.
bool AudioManager::InitNormal()
{
    int numDrivers = 0;
    if (!ValidateFMODResult(m_FMODSystem->getNumDrivers(&numDrivers), "FMOD failed to get number of drivers ... "))
        return false;
    // Without a sound device the null output keeps the system running, so the calls that depend on
    // it still work in silence.
    if (numDrivers == 0 || m_DisableAudio)
    {
        if (!ValidateFMODResult(m_FMODSystem->setOutput(FMOD_OUTPUTTYPE_NOSOUND),
                                "FMOD failed to initialize nosound device ... "))
            return false;
    }

    int driver = 0;
    if (!ValidateFMODResult(m_FMODSystem->getDriver(&driver), kMessageDriverCaps))
        return false;
    FMOD_SPEAKERMODE driverSpeakerMode = FMOD_SPEAKERMODE_STEREO;
    if (!ValidateFMODResult(m_FMODSystem->getDriverCaps(driver, &m_driverCaps, NULL, NULL, &driverSpeakerMode),
                            kMessageDriverCaps))
        return false;
    m_driverSpeakerMode = driverSpeakerMode;

    m_activeConfig.speakerMode = m_speakerMode;
    m_activeConfig.sampleRate = m_SampleRate;
    m_activeConfig.dspBufferSize = m_DSPBufferSize;
    m_activeConfig.virtualVoiceCount = m_VirtualVoiceCount;
    m_activeConfig.realVoiceCount = m_RealVoiceCount;
    // A device with fewer speakers plays its own mode; matrix-encoded 5.1 is stereo output and stays.
    if (m_driverSpeakerMode < m_activeConfig.speakerMode && m_activeConfig.speakerMode != FMOD_SPEAKERMODE_PROLOGIC)
        m_activeConfig.speakerMode = m_driverSpeakerMode;

    FMOD_INITFLAGS flags = HasARGV("fmodprofiler") ? FMOD_INIT_ENABLE_PROFILE : FMOD_INIT_NORMAL;

    const PlayerSettings* settings = GetPlayerSettingsPtr();
    const bool recording = settings != nullptr && settings->prepareIOSForRecording;
    const bool overrideIPodMusic = settings != nullptr && settings->overrideIPodMusic;
    // Recording takes precedence over the music setting: with both on, the category is
    // play-and-record. Mixing with other audio depends on the music setting alone, so it is off in
    // that case.
    m_SessionData.sessionCategory =
        recording ? kSessionPlayAndRecord : (overrideIPodMusic ? kSessionSoloAmbient : kSessionAmbient);
    m_SessionData.forceSpeakerOutput = false;
    m_SessionData.forceMixWithOthers = !overrideIPodMusic;

    if (m_FMODSystem->setSpeakerMode(static_cast<FMOD_SPEAKERMODE>(m_activeConfig.speakerMode)) != FMOD_OK)
    {
        WarningString("FMOD could not set speaker mode to the one specified in the project settings. Falling back to "
                      "stereo.");
        if (!ValidateFMODResult(m_FMODSystem->setSpeakerMode(FMOD_SPEAKERMODE_STEREO),
                                "FMOD failed to set speaker mode ... "))
            return false;
    }

    // 0 keeps FMOD's own buffer length. Otherwise the current values are read first, because the
    // number of buffers has to be passed along and should stay as it is.
    if (m_DSPBufferSize != 0)
    {
        unsigned int bufferLength = 0;
        int numBuffers = 0;
        if (!ValidateFMODResult(m_FMODSystem->getDSPBufferSize(&bufferLength, &numBuffers),
                                "FMOD failed to get DSP Buffer size ... "))
            return false;
        if (!ValidateFMODResult(m_FMODSystem->setDSPBufferSize(m_DSPBufferSize, numBuffers),
                                "FMOD failed to set DSP Buffer size ... "))
            return false;
    }

    int sampleRate = 0;
    FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_NONE;
    FMOD_DSP_RESAMPLER resampler = FMOD_DSP_RESAMPLER_LINEAR;
    if (!ValidateFMODResult(m_FMODSystem->getSoftwareFormat(&sampleRate, &format, NULL, NULL, &resampler, NULL),
                            kMessageDriverCaps))
        return false;
    // A sample rate of 0 keeps the rate FMOD reported. If a requested rate is refused as invalid,
    // the second attempt falls back to the reported one instead of failing the start.
    FMOD_RESULT result = m_FMODSystem->setSoftwareFormat(m_SampleRate != 0 ? m_SampleRate : sampleRate, format, 0,
                                                         kMaxInputChannels, resampler);
    if (result == FMOD_ERR_INVALID_PARAM)
        result = m_FMODSystem->setSoftwareFormat(sampleRate, format, 0, kMaxInputChannels, resampler);
    if (!ValidateFMODResult(result, kMessageDriverCaps))
        return false;

    // Sets how many voices are really mixed, while init takes the number that may exist at once.
    // With the defaults, up to 512 channels compete for 32 mixed voices.
    m_FMODSystem->setSoftwareChannels(m_RealVoiceCount);

    result = m_FMODSystem->init(m_VirtualVoiceCount, flags, &m_SessionData);
    if (result == FMOD_ERR_NET_SOCKET_ERROR)
    {
        // The profiler could not open its connection: start without it.
        flags = FMOD_INIT_NORMAL;
        result = m_FMODSystem->init(m_VirtualVoiceCount, flags, &m_SessionData);
    }
    // Reached by a failure of either attempt above. The null output lets the program go on without
    // sound; if that fails too, the start fails.
    if (result != FMOD_OK)
    {
        ErrorString("FMOD failed to initialize the output device, attempting to initialize the null output.");
        m_FMODSystem->setOutput(FMOD_OUTPUTTYPE_NOSOUND);
        result = m_FMODSystem->init(m_VirtualVoiceCount, flags, &m_SessionData);
    }
    if (!ValidateFMODResult(result, kMessageInitialize))
        return false;
    // Read from the flags of the last attempt, so it is false when the profiler was asked for but
    // had to be dropped.
    m_ProfilerEnabled = (flags & FMOD_INIT_ENABLE_PROFILE) != 0;
    return true;
}

// Moves the "SFX Reverb" units from the inputs of the unit above the master head to the inputs of
// the unit two steps below it. Sound flows from input to output, so the reverb then passes through
// the master chain instead of joining after it. If any link of that chain is absent, the routing
// stays as it was.
void AudioManager::FixMasterGroupRouting()
{
    if (m_FMODSystem == nullptr || m_ChannelGroup_FMODMaster == nullptr)
        return;
    FMOD_ASSERT(m_FMODSystem->update());
    FMOD::DSP* head = NULL;
    FMOD::DSP* parent = NULL;
    FMOD::DSP* below = NULL;
    FMOD::DSP* target = NULL;
    if (m_ChannelGroup_FMODMaster->getDSPHead(&head) != FMOD_OK || head == NULL)
        return;
    if (head->getOutput(0, &parent, NULL) != FMOD_OK || parent == NULL)
        return;
    if (head->getInput(0, &below, NULL) != FMOD_OK || below == NULL)
        return;
    if (below->getInput(0, &target, NULL) != FMOD_OK || target == NULL)
        return;

    int numInputs = 0;
    FMOD_ASSERT(parent->getNumInputs(&numInputs));
    // With three inputs and the reverb at index 1, the move leaves two inputs, n stays 1 and the
    // former third input is looked at next.
    for (int n = 0; n < numInputs;)
    {
        FMOD::DSP* dspToBeRerouted = NULL;
        FMOD_ASSERT(parent->getInput(n, &dspToBeRerouted, NULL));
        char name[32] = {};
        if (dspToBeRerouted != NULL)
            FMOD_ASSERT(dspToBeRerouted->getInfo(name, NULL, NULL, NULL, NULL));
        if (dspToBeRerouted == NULL || std::strcmp(name, "SFX Reverb") != 0)
        {
            ++n;
            continue;
        }
        // The unit leaves the parent's inputs: the next one moved into its place.
        FMOD_ASSERT(dspToBeRerouted->disconnectAll(false, true));
        FMOD_ASSERT(target->addInput(dspToBeRerouted, NULL));
        const int before = numInputs;
        FMOD_ASSERT(parent->getNumInputs(&numInputs));
        // If the count did not drop, the unit is still in place; stepping over it keeps the loop
        // from running forever.
        if (numInputs >= before)
            ++n;
    }
}

// Starts the system on the first awake, restarts it when a start-time setting has changed, and
// then applies volume and 3D settings, which a running system accepts.
void AudioManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (m_DisableAudio)
        return;
    if (m_FMODSystem == nullptr)
    {
        InitFMOD();
        m_IsListenerPaused = false;
        if (m_FMODSystem == nullptr)
            return;
    }
    // These five values take effect only while the system starts, so a difference in any of them
    // needs a full restart.
    if (m_activeConfig.sampleRate != m_SampleRate || m_activeConfig.dspBufferSize != m_DSPBufferSize ||
        m_activeConfig.speakerMode != m_speakerMode || m_activeConfig.virtualVoiceCount != m_VirtualVoiceCount ||
        m_activeConfig.realVoiceCount != m_RealVoiceCount)
    {
        ShutdownReinitializeAndReload();
        if (m_FMODSystem == nullptr)
            return;
    }
    // The stored volume replaces whatever SetVolume last put in effect.
    m_EffectiveVolume = m_Volume;
    if (m_ChannelGroup_FX_UseVolume != nullptr)
        FMOD_ASSERT(m_ChannelGroup_FX_UseVolume->setVolume(m_EffectiveVolume));
    if (m_ChannelGroup_NoFX_UseVolume != nullptr)
        FMOD_ASSERT(m_ChannelGroup_NoFX_UseVolume->setVolume(m_EffectiveVolume));
    FMOD_ASSERT(m_FMODSystem->set3DSettings(m_DopplerFactor, 1.0f, m_RolloffScale));
}

// Takes down everything that lives in the FMOD system and closes it, but keeps the system object.
// InitFMOD can then start it again, or ReleaseRegistriesAndSystem can release it. Users of sounds
// and units go before the groups, clips and sound manager they depend on.
void AudioManager::CloseFMOD()
{
    if (m_FMODSystem == nullptr)
        return;
    // Script filters keep their bypass over a restart.
    std::vector<DizeVevozidez*> behaviours;
    CollectObjects(ClassID(DizeVevozidez), behaviours);
    for (DizeVevozidez* behaviour : behaviours)
    {
        FMOD::DSP* dsp = behaviour->GetDSP();
        if (dsp == nullptr)
            continue;
        AudioCustomFilter* customFilter = nullptr;
        FMOD_RESULT result = dsp->getUserData(reinterpret_cast<void**>(&customFilter));
        // Read while the units still exist. ShutdownReinitializeAndReload puts the state back on
        // the new units.
        if (result == FMOD_OK && customFilter != nullptr)
            FMOD_ASSERT(result = dsp->getBypass(&customFilter->m_SavedBypassState));
    }
    // Sources, listeners, zones and mixers are found by type and not through the registries,
    // because ReleaseRegistriesAndSystem has already emptied those lists when it calls this.
    std::vector<AudioSource*> sources;
    CollectObjects(ClassID(AudioSource), sources);
    for (AudioSource* source : sources)
        source->Cleanup();
    std::vector<AudioListener*> listeners;
    CollectObjects(ClassID(AudioListener), listeners);
    for (AudioListener* listener : listeners)
        listener->Cleanup();
    std::vector<AudioReverbZone*> zones;
    CollectObjects(ClassID(AudioReverbZone), zones);
    for (AudioReverbZone* zone : zones)
        zone->Cleanup();
    // Closing frees every unit of the kit: script filters no source took let theirs go here.
    for (DizeVevozidez* behaviour : behaviours)
        if (AudioCustomFilter* customFilter = behaviour->GetAudioCustomFilter())
            customFilter->Cleanup();
    std::vector<AudioMixer*> mixers;
    CollectObjects(ClassID(AudioMixer), mixers);
    for (AudioMixer* mixer : mixers)
        mixer->CleanupMemory();

    FMOD::ChannelGroup** groups[] = {&m_ChannelGroup_FX_IgnoreVolume, &m_ChannelGroup_NoFX_IgnoreVolume,
                                     &m_ChannelGroup_FX_UseVolume, &m_ChannelGroup_NoFX_UseVolume};
    for (FMOD::ChannelGroup** group : groups)
    {
        if (*group != nullptr)
            FMOD_ASSERT((*group)->release());
        *group = nullptr;
    }
    // The master group is FMOD's own and was not created here, so it is forgotten without a
    // release.
    m_ChannelGroup_FMODMaster = nullptr;

    // Clips are cleaned after the sources that play them and while the system is still open.
    std::vector<AudioClip*> clips;
    CollectObjects(ClassID(AudioClip), clips);
    for (AudioClip* clip : clips)
        clip->Cleanup();
    if (m_SoundManager != nullptr)
        KORVA_DELETE(m_SoundManager, kMemAudio);
    FMOD_ASSERT(m_FMODSystem->close());
}

// The nodes live in other objects: none may keep pointing at these lists.
void AudioManager::ReleaseRegistriesAndSystem()
{
    m_ReverbZones.clear();
    m_Sources.clear();
    m_Listeners.clear();
    m_ScheduledSources.clear();
    m_AudioMixers.clear();
    if (m_FMODSystem != nullptr)
    {
        CloseFMOD();
        m_FMODSystem->release();
        m_FMODSystem = nullptr;
    }
}

// Does the destructor's work early, on the main thread. Every pointer is nulled on the way, so the
// destructor has nothing left to release.
void AudioManager::MainThreadCleanup()
{
    ReleaseRegistriesAndSystem();
    if (AudioScriptBufferManager* buffers = m_ScriptBufferManager.exchange(nullptr))
        KORVA_DELETE(buffers, kMemAudio);
    Super::MainThreadCleanup();
}

AudioScriptBufferManager& AudioManager::GetScriptBufferManager()
{
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees the finished object behind it. Later calls return that same object until cleanup
    // exchanges it for null.
    AudioScriptBufferManager* buffers = m_ScriptBufferManager.load(std::memory_order_acquire);
    if (buffers == nullptr)
    {
        buffers = KORVA_NEW(AudioScriptBufferManager, kMemAudio)();
        m_ScriptBufferManager.store(buffers, std::memory_order_release);
    }
    return *buffers;
}

// Changes the volume in effect and leaves the stored m_Volume untouched. Only the two groups that
// follow the volume are scaled.
void AudioManager::SetVolume(float volume)
{
    if (m_DisableAudio)
        return;
    m_EffectiveVolume = volume;
    if (m_ChannelGroup_FX_UseVolume != nullptr)
        FMOD_ASSERT(m_ChannelGroup_FX_UseVolume->setVolume(volume));
    if (m_ChannelGroup_NoFX_UseVolume != nullptr)
        FMOD_ASSERT(m_ChannelGroup_NoFX_UseVolume->setVolume(volume));
}

float AudioManager::GetVolume() const
{
    return m_EffectiveVolume;
}

// The order matters within a frame. Scheduled sources join m_Sources before that list is walked,
// so they are updated in the frame they start. Listeners move before sources, which measure their
// distance to the listener's last position. FMOD's own update comes after all of them and so picks
// up this frame's changes.
void AudioManager::Update()
{
    if (m_FMODSystem == nullptr)
        return;
    {
        TimeManager* time = GetTimeManagerPtr();
        const float deltaTime = time != nullptr ? time->GetDeltaTime() : 0.0f;
        SafeIterator<TAudioMixers> it(m_AudioMixers);
        while (ListNode<AudioMixer>* node = it.Next())
            node->GetData()->Update(deltaTime);
    }
    ProcessScheduledSources();
    {
        SafeIterator<TAudioListeners> it(m_Listeners);
        while (ListNode<AudioListener>* node = it.Next())
            node->GetData()->Update();
    }
    {
        SafeIterator<TAudioSources> it(m_Sources);
        while (ListNode<AudioSource>* node = it.Next())
            node->GetData()->Update();
    }
    {
        SafeIterator<TAudioReverbZones> it(m_ReverbZones);
        while (ListNode<AudioReverbZone>* node = it.Next())
            node->GetData()->Update();
    }

    int sampleRate = 0;
    m_FMODSystem->getSoftwareFormat(&sampleRate, NULL, NULL, NULL, NULL, NULL);
    g_AudioMasterDSPInternal.sampleRate.store(sampleRate, std::memory_order_relaxed);
    const bool playerPaused = GetPlayerPause != nullptr && GetPlayerPause() != kPlayerRunning;
    const uint32_t playState = playerPaused
                                   ? AudioMasterDSPInternal::kPlaying | AudioMasterDSPInternal::kPaused
                                   : AudioMasterDSPInternal::kPlaying;
    const uint32_t flags = g_AudioMasterDSPInternal.flags.load(std::memory_order_relaxed);
    // Replaces the two lowest bits with the play state and keeps the other flags. A paused player
    // is marked as both playing and paused.
    g_AudioMasterDSPInternal.flags.store((flags & ~3u) | playState, std::memory_order_relaxed);

    FMOD_ASSERT(m_FMODSystem->update());
    // systemCallback asks for a reset through this flag because FMOD calls it from inside its own
    // update, where the system must not be closed. Here that update has returned.
    if (m_IsKitResetPending)
    {
        m_IsKitResetPending = false;
        ShutdownReinitializeAndReload();
    }
    HandlePendingAudioConfigurationCallback();
}

void AudioManager::FixedUpdate()
{
    if (m_FMODSystem == nullptr)
        return;
    {
        SafeIterator<TAudioListeners> it(m_Listeners);
        while (ListNode<AudioListener>* node = it.Next())
            node->GetData()->FixedUpdate();
    }
    {
        SafeIterator<TAudioSources> it(m_Sources);
        while (ListNode<AudioSource>* node = it.Next())
            node->GetData()->FixedUpdate();
    }
}

// Starts the sources queued by ScheduleSource. A positive time is a point on the clock that leaves
// out pauses, a negative time is a delay from now, and 0 starts without a delay.
void AudioManager::ProcessScheduledSources()
{
    // Read once for the whole walk, so sources queued with equal delays get the same start tick.
    const uint64_t now = GetRealDSPTime();
    {
        SafeIterator<TScheduledSources> it(m_ScheduledSources);
        while (AudioScheduledSource* entry = it.Next())
        {
            AudioSource& source = *entry->source;
            const double time = entry->time;
            if (time != 0.0)
            {
                int rate = 0;
                if (m_FMODSystem != nullptr)
                    m_FMODSystem->getSoftwareFormat(&rate, NULL, NULL, NULL, NULL, NULL);
                // At 48000, a time of 2.0 after 4800 paused ticks starts at 4800 + 96000 = 100800.
                // A time of -0.5 with the clock at 1000 starts at 1000 + 24000 = 25000.
                const uint64_t start = time > 0.0 ? AddTicks(m_AccumulatedPauseTicks, SecondsToTicks(time, rate))
                                                  : AddTicks(now, SecondsToTicks(-time, rate));
                // FMOD takes the 64-bit tick as two halves, high half first. The delay is set
                // before the pause state is refreshed below, so the channel already has its start
                // tick when it may run.
                if (source.m_Channel.IsValid())
                    FMOD_ASSERT(source.m_Channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START,
                                                           static_cast<unsigned int>(start >> 32),
                                                           static_cast<unsigned int>(start)));
                source.m_HasScheduledStartDelay = true;
            }
            AddAudioSource(source.m_Node);
            source.UpdatePauseState();
        }
    }
    m_ScheduledSources.clear();
}

// A source that ignores the listener's pause still stops for the application's pause.
bool AudioManager::ShouldSourcePause(bool ignoreListenerPause) const
{
    return m_IsApplicationPaused || (m_IsListenerPaused && !ignoreListenerPause);
}

void AudioManager::SetListenerPause(bool pause)
{
    // A repeated request changes nothing and returns before the sources are walked.
    if (m_DisableAudio || m_IsListenerPaused == pause)
        return;
    m_IsListenerPaused = pause;
    UpdatePauseState();
}

void AudioManager::SetApplicationPause(bool pause)
{
    if (m_DisableAudio || m_IsApplicationPaused == pause)
        return;
    m_IsApplicationPaused = pause;
    UpdatePauseState();
}

// Tracks one pause span for both reasons together and then lets each listed source refresh itself.
// If the listener pauses at tick 1000, the application at 2000, and they resume at 3000 and 5000,
// a single span of 4000 ticks is added. ProcessScheduledSources adds this total to positive start
// times.
void AudioManager::UpdatePauseState()
{
    if (m_FMODSystem != nullptr)
    {
        const uint64_t now = GetRealDSPTime();
        const bool paused = m_IsListenerPaused || m_IsApplicationPaused;
        if (paused && !m_IsPauseRunning)
        {
            m_PauseStartTicks = now;
            m_IsPauseRunning = true;
        }
        else if (!paused && m_IsPauseRunning)
        {
            m_AccumulatedPauseTicks += now - m_PauseStartTicks;
            m_PauseStartTicks = 0;
            m_IsPauseRunning = false;
        }
    }
    SafeIterator<TAudioSources> it(m_Sources);
    while (ListNode<AudioSource>* node = it.Next())
        node->GetData()->UpdatePauseState();
}

// The raw mix clock, which includes time spent paused; 0 while no system is running.
uint64_t AudioManager::GetRealDSPTime() const
{
    if (m_FMODSystem == nullptr)
        return 0;
    unsigned int hi = 0;
    unsigned int lo = 0;
    m_FMODSystem->getDSPClock(&hi, &lo);
    return MakeTicks(hi, lo);
}

void AudioManager::UpdateListener(const Vector3f& position, const Vector3f& velocity, const Vector3f& up,
                                  const Vector3f& forward)
{
    if (m_FMODSystem == nullptr)
        return;
    const FMOD_VECTOR pos = ToFMOD(position);
    const FMOD_VECTOR vel = ToFMOD(velocity);
    const FMOD_VECTOR fwd = ToFMOD(forward);
    const FMOD_VECTOR upward = ToFMOD(up);
    // FMOD expects forward before up, the reverse of this method's parameter order. Only listener
    // 0 is ever set.
    FMOD_ASSERT(m_FMODSystem->set3DListenerAttributes(0, &pos, &vel, &fwd, &upward));
}

// Returns 1 if the object or any of its ancestors carries a Rigidbody, and 2 otherwise or for a
// null object. The ancestors count because a child is carried along by the body above it.
int AudioManager::GetAutomaticUpdateMode(Korva::GameObject* gameObject) const
{
    if (gameObject == nullptr)
        return 2;
    if (gameObject->QueryComponentExactTypeImplementation(ClassID(Rigidbody)) != nullptr)
        return 1;
    const Transform* transform = gameObject->QueryComponentTransform();
    for (const Transform* parent = transform != nullptr ? transform->GetParent() : nullptr; parent != nullptr;
         parent = parent->GetParent())
    {
        const Korva::GameObject* owner = parent->GetGameObjectPtr();
        if (owner != nullptr && owner->QueryComponentExactTypeImplementation(ClassID(Rigidbody)) != nullptr)
            return 1;
    }
    return 2;
}

// Reacts to a change in the device list by selecting the default driver and leaving flags for
// Update. Scripts are not called and nothing is restarted here. With no driver left, it returns
// without touching anything.
FMOD_RESULT F_CALLBACK AudioManager::systemCallback(FMOD_SYSTEM* fmodSystem, FMOD_SYSTEM_CALLBACKTYPE type,
                                                    void* commanddata1, void* commanddata2)
{
    if (type != FMOD_SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED)
        return FMOD_OK;
    FMOD::System* system = reinterpret_cast<FMOD::System*>(fmodSystem);
    int numDrivers = 0;
    FMOD_RESULT result = system->getNumDrivers(&numDrivers);
    if (result != FMOD_OK)
        return result;
    if (numDrivers == 0)
        return FMOD_OK;
    result = system->setDriver(0);
    AudioManager* manager = GetAudioManagerPtr();
    if (manager != nullptr)
    {
        manager->m_IsConfigurationCallbackPending = true;
        manager->m_DeviceWasChanged = true;
    }
    if (result != FMOD_OK)
    {
        WarningString(Format("Default audio device was changed, but the audio system failed to initialize it (%s). "
                             "Attempting to reset sound system.",
                             FMOD_ErrorString(result))
                          .c_str());
        // The driver could not be switched in place, so Update is asked to rebuild the whole
        // system.
        if (manager != nullptr)
            manager->m_IsKitResetPending = true;
        return result;
    }
    return FMOD_OK;
}

// Restarts the system with the current settings and rebuilds its users: clips first, because
// sources need their sounds, then sources, listener effects, script filters and reverb zones. The
// registries stay filled throughout. If the new start fails, m_FMODSystem is null afterwards, and
// AwakeFromLoad checks for that.
void AudioManager::ShutdownReinitializeAndReload()
{
    if (m_FMODSystem == nullptr)
        return;
    CloseFMOD();
    InitFMOD();
    std::vector<AudioClip*> clips;
    CollectObjects(ClassID(AudioClip), clips);
    for (AudioClip* clip : clips)
        clip->Reload();
    std::vector<AudioSource*> sources;
    CollectObjects(ClassID(AudioSource), sources);
    for (AudioSource* source : sources)
        source->AwakeFromLoad(static_cast<AwakeFromLoadMode>(0));
    {
        SafeIterator<TAudioListeners> it(m_Listeners);
        while (ListNode<AudioListener>* node = it.Next())
            node->GetData()->ApplyFilters();
    }
    std::vector<DizeVevozidez*> behaviours;
    CollectObjects(ClassID(DizeVevozidez), behaviours);
    for (DizeVevozidez* behaviour : behaviours)
    {
        FMOD::DSP* dsp = behaviour->GetOrCreateDSP();
        if (dsp == nullptr)
            continue;
        AudioCustomFilter* customFilter = nullptr;
        const FMOD_RESULT result = dsp->getUserData(reinterpret_cast<void**>(&customFilter));
        // Restores the bypass CloseFMOD saved. A unit without a custom filter behind it follows
        // the enabled state of its behaviour instead.
        if (result == FMOD_OK && customFilter != nullptr)
            FMOD_ASSERT(dsp->setBypass(customFilter->m_SavedBypassState));
        else
        {
            FMOD_ASSERT(result);
            FMOD_ASSERT(dsp->setBypass(!behaviour->GetEnabled()));
        }
    }
    {
        SafeIterator<TAudioReverbZones> it(m_ReverbZones);
        while (ListNode<AudioReverbZone>* node = it.Next())
            node->GetData()->Init();
    }
    // Scripts are told about every restart. The device flag is left alone, so they receive true
    // only if a device change was recorded beforehand.
    m_IsConfigurationCallbackPending = true;
    HandlePendingAudioConfigurationCallback();
}

void AudioManager::HandlePendingAudioConfigurationCallback()
{
    if (!m_IsConfigurationCallbackPending)
        return;
    // Both flags are taken and cleared before the script runs, so a change it causes raises a new
    // notification instead of being lost.
    m_IsConfigurationCallbackPending = false;
    const bool deviceWasChanged = m_DeviceWasChanged;
    m_DeviceWasChanged = false;
    // A script that changes the configuration in its handler comes back here through a restart.
    // The outer call sees depth 0 and the first nested one depth 1, and both invoke the script;
    // the next sees 2 and logs the error. The decrement at the end matches the increment on either
    // branch.
    if (m_OnAudioConfigurationChangedRecursionDepth++ < kMaxConfigurationCallbackDepth)
    {
        if (GetManagerPtrFromContext(ManagerContext::kBrannocManager) != nullptr)
        {
            ScriptingInvocation invocation("KorvaEngine.dll", "KorvaEngine", "AudioSettings",
                                           "InvokeOnAudioConfigurationChanged");
            if (!invocation.method.IsNull())
            {
                invocation.arguments.AddBoolean(deviceWasChanged);
                invocation.logException = false;
                ScriptingException* exception = nullptr;
                invocation.Invoke(&exception);
            }
        }
    }
    else
    {
        ErrorString("It appears that OnAudioConfigurationChanged is being called recursively and therefore the calls "
                    "have been aborted after two recursions. Use the deviceWasChanged argument to only call "
                    "AudioSettings.SetConfiguration in response to device changes.");
    }
    --m_OnAudioConfigurationChangedRecursionDepth;
}

void AudioManager::AddAudioSource(ListNode<AudioSource>& node)
{
    m_Sources.push_back(node);
}

void AudioManager::RemoveAudioSource(AudioSource& source)
{
    // Both links are removed, since a leftover schedule entry would put the source back into
    // m_Sources on the next update.
    source.m_ScheduledSource.RemoveFromList();
    source.m_Node.RemoveFromList();
}

void AudioManager::ScheduleSource(AudioSource& source, double time)
{
    // A source owns a single schedule entry, so it is unlinked first and a second call replaces
    // the earlier time. ProcessScheduledSources explains the sign of the time.
    source.m_ScheduledSource.RemoveFromList();
    source.m_ScheduledSource.time = time;
    m_ScheduledSources.push_back(source.m_ScheduledSource);
}

void AudioManager::UnScheduleSource(AudioSource& source)
{
    // Cancels a start that is still waiting; a source already in m_Sources stays there.
    source.m_ScheduledSource.RemoveFromList();
}

void AudioManager::AddAudioListener(ListNode<AudioListener>& node)
{
    m_Listeners.push_back(node);
}

void AudioManager::RemoveAudioListener(ListNode<AudioListener>& node)
{
    node.RemoveFromList();
}

AudioListener* AudioManager::GetAudioListener()
{
    // The listener registered earliest among those still listed, or null when there are none.
    return m_Listeners.empty() ? nullptr : m_Listeners.front().GetData();
}

void AudioManager::AddAudioMixer(ListNode<AudioMixer>& node)
{
    m_AudioMixers.push_back(node);
}

void AudioManager::RemoveAudioMixer(ListNode<AudioMixer>& node)
{
    node.RemoveFromList();
}

namespace
{
// Walks may nest (a mixer made while routing routes the others): they walk copies of the lists.
template<class L, class T>
std::vector<T*> ManagerListCopy(L& list)
{
    std::vector<T*> items;
    for (auto& node : list)
        items.push_back(node.GetData());
    return items;
}
}

// Cleans up the mixers whose output group belongs to the given mixer, since that group is about to
// go away. Skipping mixers already cleaning up ends the recursion when two of them route into each
// other.
void AudioManager::CleanupDependentMixers(AudioMixer& mixer)
{
    for (AudioMixer* dependent : ManagerListCopy<TAudioMixers, AudioMixer>(m_AudioMixers))
    {
        // By instance ID: a mixer being destroyed no longer resolves.
        AudioMixerGroup* output = dependent->GetOutputGroup();
        if (dependent != &mixer && !dependent->IsCleaningUp() && output != nullptr &&
            output->GetAudioMixerInstanceID() == mixer.GetInstanceID())
            dependent->Cleanup();
    }
}

// Routes sources and mixers again after the set of groups has changed. Both walks use copies, so
// registering a mixer on the way does not disturb them.
void AudioManager::OnMixerChanged()
{
    for (AudioSource* source : ManagerListCopy<TAudioSources, AudioSource>(m_Sources))
        source->ConfigureFMODGroups();
    for (AudioMixer* mixer : ManagerListCopy<TAudioMixers, AudioMixer>(m_AudioMixers))
        mixer->SetupGroups();
}

void AudioManager::AddAudioReverbZone(ListNode<AudioReverbZone>& node)
{
    // Listed zones are updated every frame and set up again after a restart, so a zone has to stay
    // listed for as long as it should be heard.
    m_ReverbZones.push_back(node);
}

void AudioManager::RemoveAudioReverbZone(ListNode<AudioReverbZone>& node)
{
    node.RemoveFromList();
}
