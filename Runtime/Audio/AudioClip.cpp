/*
 * Turns the stored description of a sound into a kit sound handle, and hands out playing channels
 * from it. A loaded clip normally goes from AwakeFromLoad through LoadSound and CreateSound to
 * LoadBaseSound, which picks the kit mode and stores the handle in m_Sound. Clips that are not
 * preloaded stay without a sound until LoadAudioData sets m_LoadedOnDemand, and UnloadAudioData
 * takes them back to that state. InitStream puts a clip in legacy mode, where CreateSound gives an
 * empty handle. The legacy audio queues of all clips share one mutex.
 */
#include "Runtime/Audio/AudioClip.h"

#include <strings.h>

#include <cstring>

#include "Platform/AudioKit/fmod_errors.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Export/WWW.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

IMPLEMENT_CLASS(SampleClip)
IMPLEMENT_OBJECT_SERIALIZE(SampleClip)
IMPLEMENT_CLASS(AudioClip)
IMPLEMENT_OBJECT_SERIALIZE(AudioClip)

Mutex AudioClip::LegacyData::m_AudioQueueMutex;

namespace
{
const size_t kAudioQueueReserve = 65536;

struct ExtensionType
{
    const char* extension;
    int audioType;
};

const ExtensionType kExtensionTypes[] = {
    {"ogg", AudioClip::kAudioTypeOggVorbis}, {"mp2", AudioClip::kAudioTypeMPEG}, {"mp3", AudioClip::kAudioTypeMPEG},
    {"wav", AudioClip::kAudioTypeWAV},       {"it", AudioClip::kAudioTypeIT},    {"xm", AudioClip::kAudioTypeXM},
    {"s3m", AudioClip::kAudioTypeS3M},       {"mod", AudioClip::kAudioTypeMOD},
};

bool IsTrackerType(int type)
{
    return type == AudioClip::kAudioTypeIT || type == AudioClip::kAudioTypeMOD || type == AudioClip::kAudioTypeS3M ||
           type == AudioClip::kAudioTypeXM;
}

// The text after the last dot of the address's path (before any query), or "".
KorvaStr ExtensionOfURL(const char* url)
{
    KorvaStr path = url != nullptr ? url : "";
    const size_t query = path.find_first_of("?#");
    // Cutting the query first keeps its dots and slashes out of the searches below:
    // "a/b.ogg?x=1.mp3" becomes "a/b.ogg" and yields "ogg", not "mp3".
    if (query != KorvaStr::npos)
        path.erase(query);
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder or host name: "v1.2/music" has its dot at 2
    // and its slash at 4, so it has no extension.
    if (dot == KorvaStr::npos || (slash != KorvaStr::npos && dot < slash))
        return KorvaStr();
    return path.substr(dot + 1);
}
}

// SampleClip

SampleClip::SampleClip(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode)
    , m_ModifiedClipNode(this)
    , m_LoadType(kDecompressOnLoad)
    , m_Channels(0)
    , m_Frequency(0)
    , m_BitsPerSample(0)
    , m_Length(0.0f)
    , m_IsTrackerFormat(false)
    , m_SubsoundIndex(0)
    , m_PreloadAudioData(true)
    , m_LoadInBackground(false)
    , m_Legacy3D(false)
    , m_CompressionFormat(kPCM)
    , m_LoadedOnDemand(false)
    , m_DataReadable(true)
{
}

SampleClip::~SampleClip()
{
    // The node is a member of the clip, so it must be out of the list before the clip's memory
    // goes.
    m_ModifiedClipNode.RemoveFromList();
}

bool SampleClip::IsAudioDisabled()
{
    AudioManager* manager = GetAudioManagerPtr();
    // A missing manager counts as disabled, so callers need only this one test.
    return manager == nullptr || manager->IsAudioDisabled();
}

SoundHandle SampleClip::LoadBaseSound()
{
    // A clip that is neither preloaded nor asked for through LoadAudioData stops here. These early
    // returns leave m_Sound as it was.
    if (IsAudioDisabled() || !(m_PreloadAudioData || m_LoadedOnDemand) || m_Resource.m_Source.empty())
        return SoundHandle();
    SoundManager* manager = GetSoundManager();
    if (manager == nullptr)
        return SoundHandle();

    const bool hardware = m_CompressionFormat == 4 || m_CompressionFormat == 5;
    FMOD_MODE mode = FMOD_3D | FMOD_LOOP_NORMAL | (hardware ? FMOD_HARDWARE : FMOD_SOFTWARE);
    uint32_t flags = 0;
    // Tracker clips never get FMOD_NONBLOCKING, so a background request is only reported and the
    // open blocks the caller.
    if (m_IsTrackerFormat)
    {
        mode |= FMOD_ACCURATETIME;
        flags = m_LoadType == kCompressedInMemory ? SoundHandle::kFlagOneChannelPerSound : 0;
        if (m_LoadInBackground)
            DebugStringToFile("At present background loading of tracked music files is not supported and will "
                              "therefore block the system. Consider changing the load type of the AudioClip such that "
                              "it is loaded when the scene is initialized.",
                              0, __FILE__, __LINE__, kError, GetInstanceID());
    }
    else if (m_LoadInBackground)
        mode |= FMOD_NONBLOCKING;

    int loadType = m_LoadType;
    // Compressed samples with more than two channels are streamed instead: 6 channels in a non-PCM
    // format with kCompressedInMemory become kStreaming, while the same clip in PCM keeps its
    // type. Only the local copy changes, so GetLoadType still reports the stored value.
    if (m_Channels > 2 && m_LoadType == kCompressedInMemory && m_CompressionFormat != kPCM)
        loadType = kStreaming;

    SoundHandle handle;
    switch (loadType)
    {
        case kStreaming:
            handle = manager->GetHandle(m_Resource, m_SubsoundIndex, mode | FMOD_CREATESTREAM,
                                        SoundHandle::kFlagOneChannelPerSound, this, false);
            break;
        case kCompressedInMemory:
            handle = manager->GetHandle(m_Resource, m_SubsoundIndex, mode | FMOD_CREATECOMPRESSEDSAMPLE, flags, this,
                                        false);
            break;
        case kDecompressOnLoad:
            handle = manager->GetHandle(m_Resource, m_SubsoundIndex, mode | FMOD_CREATESAMPLE, flags, this, false);
            break;
        // An unknown load type opens nothing, and the empty handle then replaces the clip's former
        // one.
        default:
            break;
    }
    // Storing the handle here lets LoadAudioData and AllocateChannel ignore the returned value.
    m_Sound = handle;
    return handle;
}

bool SampleClip::LoadAudioData()
{
    if (IsAudioDisabled())
        return true;
    if (m_PreloadAudioData || m_LoadedOnDemand)
        return false;
    // The flag must be set before the call, because LoadBaseSound refuses a clip that is neither
    // preloaded nor loaded on demand. The true returned below means the load was requested; it
    // does not report whether a sound was opened.
    m_LoadedOnDemand = true;
    LoadBaseSound();
    if (SoundManager* manager = GetSoundManager())
        manager->RegisterModifiedClip(*this);
    return true;
}

bool SampleClip::UnloadAudioData()
{
    if (IsAudioDisabled())
        return true;
    if (m_PreloadAudioData)
    {
        DebugStringToFile("Currently only clips that are not pre-loaded can be unloaded via UnloadAudioData().", 0,
                          __FILE__, __LINE__, kError, GetInstanceID());
        return false;
    }
    if (!m_LoadedOnDemand)
        return false;
    const int state = m_Sound->GetLoadState();
    // This only warns; the unload goes ahead even when the sound is still loading.
    if (state != SoundHandle::kLoadStateLoaded && state != SoundHandle::kLoadStateFailed)
        DebugStringToFile("Dynamically unloading a sound that hasn't finished loading yet. If you see this message a "
                          "lot, some scripts may be doing too many dynamic load/unload operations which will "
                          "negatively affect performance.",
                          0, __FILE__, __LINE__, kScriptingWarning, GetInstanceID());
    // With the flag cleared, LoadBaseSound refuses this clip again until the next LoadAudioData,
    // so a later AllocateChannel does not reopen it by itself.
    m_LoadedOnDemand = false;
    if (SoundManager* manager = GetSoundManager())
        manager->UnloadDynamicClip(*this);
    m_Sound.Release();
    return true;
}

int SampleClip::GetLoadState() const
{
    if (IsAudioDisabled())
        return 0;
    return m_Sound->GetLoadState();
}

SoundChannel SampleClip::AllocateChannel(bool paused, uint64_t start)
{
    if (IsAudioDisabled())
        return SoundChannel();
    // A missing sound is opened on first use, still subject to the conditions in LoadBaseSound.
    if (m_Sound.IsNull())
        LoadBaseSound();
    SoundChannel channel = m_Sound.CreateChannel(paused);
    if (start != 0 && channel.IsValid())
    {
        // The kit takes the 64-bit clock as two 32-bit halves, high first: a start of 0x100000005
        // is passed as 1 and 5. A failure is logged, but the channel is still returned, without
        // the requested start.
        const FMOD_RESULT result = channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, static_cast<unsigned int>(start >> 32),
                                                     static_cast<unsigned int>(start));
        if (result != FMOD_OK)
            DebugStringToFile(Format("%s(%d) : Error executing %s (%s)", __FILE__, __LINE__,
                                     "channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, ...)", FMOD_ErrorString(result))
                                  .c_str(),
                              0, __FILE__, __LINE__, kError, GetInstanceID());
    }
    return channel;
}

// AudioClip

AudioClip::AudioClip(MemLabelId label, ObjectCreationMode mode) : SampleClip(label, mode)
{
}

AudioClip::~AudioClip()
{
    if (m_Legacy != nullptr)
    {
        // MainThreadCleanup may already have given up this reference; it nulls the pointer, so the
        // stream is released once on either path.
        if (m_Legacy->stream != nullptr)
            m_Legacy->stream->Release();
        KORVA_DELETE(m_Legacy, kMemAudio);
    }
}

// Puts the stored fields back to the constructor's values. The sound handle, the on-demand flag,
// the readable flag and the legacy record are not touched, so a loaded sound stays until
// LoadSound, Cleanup or another release.
void AudioClip::Reset()
{
    Super::Reset();
    m_LoadType = kDecompressOnLoad;
    m_Channels = 0;
    m_Frequency = 0;
    m_BitsPerSample = 0;
    m_Length = 0.0f;
    m_IsTrackerFormat = false;
    m_SubsoundIndex = 0;
    m_PreloadAudioData = true;
    m_LoadInBackground = false;
    m_Legacy3D = false;
    m_Resource = StreamedResource();
    m_CompressionFormat = kPCM;
}

void AudioClip::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if ((static_cast<int>(mode) & kSkipLoadSoundAwakeMode) == 0)
        LoadSound();
}

void AudioClip::MainThreadCleanup()
{
    m_Sound.Release();
    if (m_Legacy != nullptr && m_Legacy->stream != nullptr)
    {
        m_Legacy->stream->Release();
        // Must be nulled, since the destructor releases any stream it still finds here.
        m_Legacy->stream = nullptr;
    }
    m_ModifiedClipNode.RemoveFromList();
    Super::MainThreadCleanup();
}

bool AudioClip::LoadSound()
{
    if (IsAudioDisabled())
        return false;
    // The old handle goes first, so a failed creation leaves the clip without a sound instead of
    // with an outdated one.
    m_Sound.Release();
    m_Sound = CreateSound();
    if (m_Sound.IsNull())
        return false;
    if (m_Legacy != nullptr)
        m_Legacy->loadPending = false;
    return true;
}

SoundHandle AudioClip::CreateSound()
{
    if (IsAudioDisabled())
        return SoundHandle();
    // Sounds of web streams, movies and scripts are not made in this system: such clips stay silent.
    if (m_Legacy != nullptr)
        return SoundHandle();
    return LoadBaseSound();
}

void AudioClip::Reload()
{
    // Leaving the list does not clear m_LoadedOnDemand, so LoadSound below can still open a clip
    // that was loaded on demand.
    m_ModifiedClipNode.RemoveFromList();
    // A clip made at run time has no stored form: its fields as they are make the sound again.
    if (IsPersistent())
        GetPersistentManager().ReloadFromDisk(*this);
    else
        LoadSound();
}

void AudioClip::Cleanup()
{
    m_Sound.Release();
}

float AudioClip::GetLengthSec() const
{
    // Ordinary clips answer from the stored length and need no loaded sound. With audio disabled
    // there is no sound to ask, so legacy clips use it too.
    if (m_Legacy == nullptr || IsAudioDisabled())
        return m_Length;
    if (m_Legacy->movie != nullptr)
        return 0.0f;
    // The kit reports milliseconds: 2500 gives 2.5 seconds.
    return m_Sound->GetLengthMS() * 0.001f;
}

// The caller passes a pointer to its buffer pointer, and that buffer must have room for `length`
// bytes; the pointer is not advanced. With 100 bytes queued, a request for 60 succeeds and leaves
// 40, and a second request for 60 returns false and keeps those 40.
bool AudioClip::GetQueuedAudioData(void** data, unsigned length)
{
    if (m_Legacy == nullptr || data == nullptr || *data == nullptr)
        return false;
    // The size test, copy and erase stay under one lock so the queue cannot change between them.
    // As the mutex is static, a read on one clip also holds up other clips.
    Mutex::AutoLock lock(LegacyData::m_AudioQueueMutex);
    if (m_Legacy->audioQueue.size() < length)
        return false;
    std::memcpy(*data, m_Legacy->audioQueue.data(), length);
    m_Legacy->audioQueue.erase(m_Legacy->audioQueue.begin(), m_Legacy->audioQueue.begin() + length);
    return true;
}

void AudioClip::EnableLegacyMode()
{
    // An existing record is kept, so repeated calls lose no stream or queued data. Nothing here
    // deletes it before the destructor, so legacy mode lasts for the clip's life.
    if (m_Legacy == nullptr)
        m_Legacy = KORVA_NEW(LegacyData, kMemAudio)();
}

// A web stream takes precedence: when `www` is given, `movie` is ignored. Legacy mode is switched
// on before the checks, so a clip refused with false is still a legacy clip. The result of
// LoadSound is not passed on, so true only means the source was accepted.
bool AudioClip::InitStream(WWW* www, MoviePlayback* movie, bool stream, bool compressed, int audioType)
{
    EnableLegacyMode();
    if (www != nullptr)
    {
        const KorvaStr extension = ExtensionOfURL(www->GetUrl());
        // A type given by the caller wins; the extension is consulted only for kAudioTypeUnknown.
        if (audioType == kAudioTypeUnknown)
            audioType = GetFormatFromExtension(extension.c_str());
        if (audioType == kAudioTypeUnknown)
        {
            DebugStringToFile(Format("Unable to determine the audio type from the URL (%s) . Please specify the type.",
                                     www->GetUrl())
                                  .c_str(),
                              0, __FILE__, __LINE__, kError, GetInstanceID());
            return false;
        }
        if (stream && IsTrackerType(audioType))
        {
            DebugStringToFile("Tracker files (XM/IT/MOD/S3M) cannot be streamed in realtime but must be fully "
                              "downloaded before they can play.",
                              0, __FILE__, __LINE__, kError, GetInstanceID());
            return false;
        }
        if (audioType == kAudioTypeOggVorbis)
        {
            DebugStringToFile(Format("Streaming of '%s' on this platform is not supported", extension.c_str()).c_str(), 0,
                              __FILE__, __LINE__, kError, GetInstanceID());
            return false;
        }
        m_Legacy->audioType = audioType;
        // Retaining before releasing matters when `www` is the stream already held: the other
        // order could drop its last reference.
        www->Retain();
        if (m_Legacy->stream != nullptr)
            m_Legacy->stream->Release();
        m_Legacy->stream = www;
        m_Legacy->fromStream = true;
        m_Legacy->streamed = stream;
        m_Legacy->compressed = compressed;
        {
            // The lock covers only the reserve, which may move the buffer that GetQueuedAudioData
            // reads, and is dropped before LoadSound.
            Mutex::AutoLock lock(LegacyData::m_AudioQueueMutex);
            m_Legacy->audioQueue.reserve(kAudioQueueReserve);
        }
        LoadSound();
        return true;
    }
    // No reference is taken on the movie. A null one clears the field, loads nothing and still
    // returns true.
    m_Legacy->movie = movie;
    if (movie != nullptr)
    {
        m_Legacy->fromStream = true;
        LoadSound();
    }
    return true;
}

int AudioClip::GetFormatFromExtension(const char* extension)
{
    if (extension == nullptr)
        return kAudioTypeUnknown;
    // Expects the extension without its dot: "MP3" matches and gives kAudioTypeMPEG, but ".mp3"
    // gives kAudioTypeUnknown.
    for (const ExtensionType& entry : kExtensionTypes)
        if (strcasecmp(entry.extension, extension) == 0)
            return entry.audioType;
    return kAudioTypeUnknown;
}

bool AudioClip::IsFormatSupportedByPlatform(const char* extension)
{
    const int type = GetFormatFromExtension(extension);
    // Matches InitStream, which refuses Ogg Vorbis streams.
    return type != kAudioTypeUnknown && type != kAudioTypeOggVorbis;
}
