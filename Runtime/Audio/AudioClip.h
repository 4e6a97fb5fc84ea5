#pragma once

// Sound assets. SampleClip holds the stored description of a sampled sound (in a resource file beside the data)
// and its link to the loaded kit sound; AudioClip adds the clips made from a web stream (legacy mode).

#include <cstdint>
#include <vector>

#include "Platform/AudioKit/fmod.hpp"
#include "Runtime/Audio/sound/SoundChannel.h"
#include "Runtime/Audio/sound/SoundHandle.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/File/StreamedResource.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/LinkedList.h"

class WWW;
class MoviePlayback;

class SampleClip : public NamedObject
{
    REGISTER_DERIVED_CLASS(SampleClip, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Load types.
    enum
    {
        kDecompressOnLoad = 0,
        kCompressedInMemory = 1,
        kStreaming = 2
    };
    // Compression formats (0 is PCM; 4 and 5 mix in hardware).
    enum
    {
        kPCM = 0
    };

    SampleClip(MemLabelId label, ObjectCreationMode mode);
    ~SampleClip() override;

    // Opens the clip's sound from its resource (audio enabled, preloaded or loaded on demand, a resource file
    // named); the result becomes the clip's sound handle.
    SoundHandle LoadBaseSound();
    // True with audio disabled; false when the clip is preloaded or already loaded on demand.
    bool LoadAudioData();
    bool UnloadAudioData();
    int GetLoadState() const;
    int GetCompressionFormat() const { return m_CompressionFormat; }
    // A channel of the clip's sound (empty with audio disabled); a non-zero start is its DSP-clock start.
    SoundChannel AllocateChannel(bool paused, uint64_t start);

    const SoundHandle& GetSoundHandle() const { return m_Sound; }
    bool IsLoadedOnDemand() const { return m_LoadedOnDemand; }
    bool IsDataReadable() const { return m_DataReadable; }
    void SetDataReadable(bool readable) { m_DataReadable = readable; }

    // Stored fields.
    int GetLoadType() const { return m_LoadType; }
    void SetLoadType(int type) { m_LoadType = type; }
    int GetChannels() const { return m_Channels; }
    void SetChannels(int channels) { m_Channels = channels; }
    int GetFrequency() const { return m_Frequency; }
    void SetFrequency(int frequency) { m_Frequency = frequency; }
    int GetBitsPerSample() const { return m_BitsPerSample; }
    void SetBitsPerSample(int bits) { m_BitsPerSample = bits; }
    float GetLength() const { return m_Length; }
    void SetLength(float seconds) { m_Length = seconds; }
    bool IsTrackerFormat() const { return m_IsTrackerFormat; }
    void SetTrackerFormat(bool tracker) { m_IsTrackerFormat = tracker; }
    int GetSubsoundIndex() const { return m_SubsoundIndex; }
    void SetSubsoundIndex(int index) { m_SubsoundIndex = index; }
    bool GetPreloadAudioData() const { return m_PreloadAudioData; }
    void SetPreloadAudioData(bool preload) { m_PreloadAudioData = preload; }
    bool GetLoadInBackground() const { return m_LoadInBackground; }
    void SetLoadInBackground(bool background) { m_LoadInBackground = background; }
    bool GetLegacy3D() const { return m_Legacy3D; }
    void SetLegacy3D(bool legacy3D) { m_Legacy3D = legacy3D; }
    const StreamedResource& GetResource() const { return m_Resource; }
    void SetResource(const StreamedResource& resource) { m_Resource = resource; }
    void SetCompressionFormat(int format) { m_CompressionFormat = format; }

    // The node in the sound manager's list of clips loaded on demand.
    ListNode<SampleClip> m_ModifiedClipNode;

protected:
    static bool IsAudioDisabled();

    int m_LoadType;
    int m_Channels;
    int m_Frequency;
    int m_BitsPerSample;
    float m_Length;
    bool m_IsTrackerFormat;
    int m_SubsoundIndex;
    bool m_PreloadAudioData;
    bool m_LoadInBackground;
    bool m_Legacy3D;
    StreamedResource m_Resource;
    int m_CompressionFormat;

    SoundHandle m_Sound;
    bool m_LoadedOnDemand;
    bool m_DataReadable;
};

class AudioClip : public SampleClip
{
    REGISTER_DERIVED_CLASS(AudioClip, SampleClip)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Kit sound types the file extensions name.
    enum
    {
        kAudioTypeUnknown = 0,
        kAudioTypeIT = 10,
        kAudioTypeMOD = 12,
        kAudioTypeMPEG = 13,
        kAudioTypeOggVorbis = 14,
        kAudioTypeS3M = 17,
        kAudioTypeWAV = 20,
        kAudioTypeXM = 21
    };

    // The record of a clip in legacy mode: one fed from a web stream (or, never in this system, a movie or a
    // script).
    struct LegacyData
    {
        int audioType = kAudioTypeUnknown;
        FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_NONE;
        WWW* stream = nullptr;
        MoviePlayback* movie = nullptr;
        bool fromStream = false;
        bool loadPending = false;
        bool streamed = false;
        bool compressed = false;
        std::vector<uint8_t> audioQueue;
        // Guards every clip's audio queue.
        static Mutex m_AudioQueueMutex;
    };

    AudioClip(MemLabelId label, ObjectCreationMode mode);
    ~AudioClip() override;

    // Loads the sound unless the mode has bit 0x20.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;
    void Reset() override;

    // Releases the handle and creates the sound again; true when the clip then has one.
    bool LoadSound();
    SoundHandle CreateSound();
    // Leaves the modified-clip list and reads the clip again from its file.
    void Reload();
    // Releases the sound handle.
    void Cleanup();
    float GetLengthSec() const;
    MoviePlayback* GetMovie() const { return m_Legacy != nullptr ? m_Legacy->movie : nullptr; }
    // Takes exactly `length` bytes from the front of the queue, or nothing when fewer are queued.
    bool GetQueuedAudioData(void** data, unsigned length);

    // Legacy mode.
    void EnableLegacyMode();
    bool IsLegacy() const { return m_Legacy != nullptr; }
    const LegacyData* GetLegacyData() const { return m_Legacy; }
    bool InitStream(WWW* www, MoviePlayback* movie, bool stream, bool compressed, int audioType);

    // The kit sound type of a file extension (case-insensitive); 0 for any other.
    static int GetFormatFromExtension(const char* extension);
    // A known type other than Ogg Vorbis.
    static bool IsFormatSupportedByPlatform(const char* extension);

    static constexpr int kSkipLoadSoundAwakeMode = 0x20;

private:
    LegacyData* m_Legacy = nullptr;
};

template<class TransferFunction>
void SampleClip::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

template<class TransferFunction>
void AudioClip::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_LoadType, "m_LoadType");
    transfer.Transfer(m_Channels, "m_Channels");
    transfer.Transfer(m_Frequency, "m_Frequency");
    transfer.Transfer(m_BitsPerSample, "m_BitsPerSample");
    transfer.Transfer(m_Length, "m_Length");
    transfer.Transfer(m_IsTrackerFormat, "m_IsTrackerFormat");
    transfer.Align();
    transfer.Transfer(m_SubsoundIndex, "m_SubsoundIndex");
    transfer.Transfer(m_PreloadAudioData, "m_PreloadAudioData");
    transfer.Transfer(m_LoadInBackground, "m_LoadInBackground");
    transfer.Transfer(m_Legacy3D, "m_Legacy3D");
    transfer.Align();
    transfer.Transfer(m_Resource, "m_Resource");
    transfer.Transfer(m_CompressionFormat, "m_CompressionFormat");
    transfer.Align();
}

void RegisterClass_SampleClip();
void RegisterClass_AudioClip();
