#pragma once

// Media playback and capture as the shell uses them: assets whose keys load asynchronously, player items and
// players with a clock, asset readers, audio mixes, and camera capture sessions. Nothing here decodes video:
// a real movie file makes an asset that cannot be played. Test clips (AVTestMedia.h) play generated frames, and
// test cameras deliver them, on main-run-loop timers (the headless host's virtual clock in tests).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/AVFoundation/CoreMedia.h"
#include "Platform/AVFoundation/CoreVideo.h"
#include "Platform/Foundation/CGGeometry.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/Foundation/NSObject.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/QuartzCore/CALayer.h"

struct AVTestClip;
struct AVTestCamera;

// Key-value observation: observers are told of changes of a key path synchronously, with a change record whose
// "new" entry holds the new value (NSNull for none).
enum : unsigned
{
    NSKeyValueObservingOptionNew = 1,
    NSKeyValueObservingOptionOld = 2,
    NSKeyValueObservingOptionInitial = 4
};
extern const char* const NSKeyValueChangeNewKey;

class NSKeyValueObserver
{
public:
    virtual ~NSKeyValueObserver() = default;
    virtual void observeValueForKeyPath(const std::string& keyPath, NSObject* object, const NSDictionary& change,
                                        void* context) = 0;
};

class AVObservable : public NSObject
{
public:
    // With the initial option the observer is told at once.
    void addObserver(NSKeyValueObserver* observer, const std::string& keyPath, unsigned options, void* context);
    // Removes one observation of the key path by that observer; one that was never added is ignored.
    void removeObserver(NSKeyValueObserver* observer, const std::string& keyPath);
    size_t observationCount(const std::string& keyPath) const;

protected:
    virtual NSObjectRef observedValue(const std::string& keyPath) const = 0;
    void didChangeValueForKey(const std::string& keyPath);

private:
    struct Observation
    {
        NSKeyValueObserver* observer;
        std::string keyPath;
        unsigned options;
        void* context;
    };
    std::vector<Observation> m_Observations;
};

extern const char* const AVMediaTypeVideo; // "vide"
extern const char* const AVMediaTypeAudio; // "soun"

extern const char* const AVPlayerItemDidPlayToEndTimeNotification;
// Defined with the movie player (MPMoviePlayer.cpp), which posts it too.
extern const char* const AVAudioSessionRouteChangeNotification;

class AVAssetTrack : public NSObject
{
public:
    AVAssetTrack(std::string mediaType, int32_t trackID, CGSize naturalSize)
        : m_MediaType(std::move(mediaType)), m_TrackID(trackID), m_NaturalSize(naturalSize) {}
    const std::string& mediaType() const { return m_MediaType; }
    int32_t trackID() const { return m_TrackID; }
    CGSize naturalSize() const { return m_NaturalSize; }

private:
    std::string m_MediaType;
    int32_t m_TrackID;
    CGSize m_NaturalSize;
};

enum AVKeyValueStatus
{
    AVKeyValueStatusUnknown = 0,
    AVKeyValueStatusLoading = 1,
    AVKeyValueStatusLoaded = 2,
    AVKeyValueStatusFailed = 3,
    AVKeyValueStatusCancelled = 4
};

class AVURLAsset : public NSObject, public std::enable_shared_from_this<AVURLAsset>
{
public:
    AVURLAsset(std::shared_ptr<NSURL> url, std::shared_ptr<const AVTestClip> clip);
    ~AVURLAsset() override;

    // Null without a URL. A URL that no test clip is registered under gives an asset with no tracks that
    // cannot be played.
    static std::shared_ptr<AVURLAsset> URLAssetWithURL(std::shared_ptr<NSURL> url, const NSDictionary* options);

    const std::shared_ptr<NSURL>& URL() const { return m_URL; }
    // Loads on a thread of the layer; the handler runs there once every key has its status.
    void loadValuesAsynchronouslyForKeys(const std::vector<std::string>& keys, std::function<void()> handler);
    // The error of a failed key goes to *error (when given).
    AVKeyValueStatus statusOfValueForKey(const std::string& key, std::shared_ptr<NSError>* error) const;

    bool isPlayable() const;
    std::vector<std::shared_ptr<AVAssetTrack>> tracksWithMediaType(const std::string& mediaType) const;
    CMTime duration() const;
    // The clip it plays (null for an asset that cannot be played).
    const std::shared_ptr<const AVTestClip>& clip() const { return m_Clip; }

private:
    struct KeyState;
    std::shared_ptr<NSURL> m_URL;
    std::shared_ptr<const AVTestClip> m_Clip;
    std::vector<std::shared_ptr<AVAssetTrack>> m_Tracks;
    std::shared_ptr<KeyState> m_Keys;
};
typedef AVURLAsset AVAsset;

class AVAudioMixInputParameters : public NSObject
{
public:
    int32_t trackID() const { return m_TrackID; }
    float volume() const { return m_Volume; }
    CMTime volumeTime() const { return m_Time; }

protected:
    int32_t m_TrackID = 0;
    float m_Volume = 1;
    CMTime m_Time = kCMTimeZero;
};

class AVMutableAudioMixInputParameters : public AVAudioMixInputParameters
{
public:
    static std::shared_ptr<AVMutableAudioMixInputParameters> audioMixInputParameters()
    {
        return std::make_shared<AVMutableAudioMixInputParameters>();
    }
    void setVolume(float volume, CMTime time)
    {
        m_Volume = volume;
        m_Time = time;
    }
    void setTrackID(int32_t trackID) { m_TrackID = trackID; }
};

class AVAudioMix : public NSObject
{
public:
    const std::vector<std::shared_ptr<AVAudioMixInputParameters>>& inputParameters() const { return m_Parameters; }

protected:
    std::vector<std::shared_ptr<AVAudioMixInputParameters>> m_Parameters;
};

class AVMutableAudioMix : public AVAudioMix
{
public:
    static std::shared_ptr<AVMutableAudioMix> audioMix() { return std::make_shared<AVMutableAudioMix>(); }
    void setInputParameters(std::vector<std::shared_ptr<AVAudioMixInputParameters>> parameters)
    {
        m_Parameters = std::move(parameters);
    }
};

enum AVPlayerItemStatus
{
    AVPlayerItemStatusUnknown = 0,
    AVPlayerItemStatusReadyToPlay = 1,
    AVPlayerItemStatusFailed = 2
};

// Observable key "status". An item reports ready (or failed, as its clip says) on a later turn of the main run
// loop; until then its duration is invalid.
class AVPlayerItem : public AVObservable, public std::enable_shared_from_this<AVPlayerItem>
{
public:
    explicit AVPlayerItem(std::shared_ptr<AVURLAsset> asset);
    static std::shared_ptr<AVPlayerItem> playerItemWithAsset(std::shared_ptr<AVURLAsset> asset);

    const std::shared_ptr<AVURLAsset>& asset() const { return m_Asset; }
    AVPlayerItemStatus status() const { return m_Status; }
    const std::shared_ptr<NSError>& error() const { return m_Error; }
    CMTime duration() const;
    void setAudioMix(std::shared_ptr<AVAudioMix> mix) { m_AudioMix = std::move(mix); }
    const std::shared_ptr<AVAudioMix>& audioMix() const { return m_AudioMix; }

protected:
    NSObjectRef observedValue(const std::string& keyPath) const override;

private:
    void becomeReady();

    std::shared_ptr<AVURLAsset> m_Asset;
    AVPlayerItemStatus m_Status = AVPlayerItemStatusUnknown;
    std::shared_ptr<NSError> m_Error;
    std::shared_ptr<AVAudioMix> m_AudioMix;
};

// Observable key "currentItem". The clock runs at the rate from the time of the last rate change or seek, read
// from the machine clock; it stops at the item's end, where the rate drops to 0 and the played-to-end
// notification is posted with the item as its object.
class AVPlayer : public AVObservable, public std::enable_shared_from_this<AVPlayer>
{
public:
    explicit AVPlayer(std::shared_ptr<AVPlayerItem> item);
    ~AVPlayer() override;
    static std::shared_ptr<AVPlayer> playerWithPlayerItem(std::shared_ptr<AVPlayerItem> item);

    const std::shared_ptr<AVPlayerItem>& currentItem() const { return m_Item; }
    void replaceCurrentItemWithPlayerItem(std::shared_ptr<AVPlayerItem> item);
    float rate() const { return m_Rate; }
    void setRate(float rate);
    void play() { setRate(1); }
    void pause() { setRate(0); }
    // Timescale 600, within [0, the item's duration].
    CMTime currentTime() const;
    void seekToTime(CMTime time);
    bool allowsExternalPlayback() const { return m_AllowsExternalPlayback; }
    void setAllowsExternalPlayback(bool allows) { m_AllowsExternalPlayback = allows; }

protected:
    NSObjectRef observedValue(const std::string& keyPath) const override;

private:
    double seconds() const;
    void anchor(double seconds);
    void scheduleEnd();

    std::shared_ptr<AVPlayerItem> m_Item;
    float m_Rate = 0;
    double m_AnchorSeconds = 0;
    uint64_t m_AnchorTicks = 0;
    uint64_t m_Generation = 0;
    bool m_AllowsExternalPlayback = true;
};

class AVPlayerLayer : public CALayer
{
public:
    const std::shared_ptr<AVPlayer>& player() const { return m_Player; }
    void setPlayer(std::shared_ptr<AVPlayer> player) { m_Player = std::move(player); }

private:
    std::shared_ptr<AVPlayer> m_Player;
};

class AVAudioSession : public NSObject
{
public:
    static AVAudioSession* sharedInstance();
    bool setActive(bool active, std::shared_ptr<NSError>* error);
    bool isActive() const { return m_Active; }

private:
    bool m_Active = false;
};

enum AVAssetReaderStatus
{
    AVAssetReaderStatusUnknown = 0,
    AVAssetReaderStatusReading = 1,
    AVAssetReaderStatusCompleted = 2,
    AVAssetReaderStatusFailed = 3,
    AVAssetReaderStatusCancelled = 4
};

class AVAssetReader;

// BGRA frames of its track, in presentation order, within the reader's time range.
class AVAssetReaderTrackOutput : public NSObject
{
public:
    AVAssetReaderTrackOutput(std::shared_ptr<AVAssetTrack> track, std::shared_ptr<NSDictionary> settings)
        : m_Track(std::move(track)), m_Settings(std::move(settings)) {}
    static std::shared_ptr<AVAssetReaderTrackOutput> assetReaderTrackOutputWithTrack(
        std::shared_ptr<AVAssetTrack> track, std::shared_ptr<NSDictionary> outputSettings);

    const std::shared_ptr<AVAssetTrack>& track() const { return m_Track; }
    const std::shared_ptr<NSDictionary>& outputSettings() const { return m_Settings; }
    bool alwaysCopiesSampleData() const { return m_AlwaysCopies; }
    void setAlwaysCopiesSampleData(bool copies) { m_AlwaysCopies = copies; }
    // The next sample (the caller owns one reference), or null at the end or when the reader is not reading.
    CMSampleBufferRef copyNextSampleBuffer();

private:
    friend class AVAssetReader;
    std::shared_ptr<AVAssetTrack> m_Track;
    std::shared_ptr<NSDictionary> m_Settings;
    AVAssetReader* m_Reader = nullptr;
    bool m_AlwaysCopies = true;
};

class AVAssetReader : public NSObject
{
public:
    explicit AVAssetReader(std::shared_ptr<AVURLAsset> asset);
    ~AVAssetReader() override;
    // Null, with the error, for an asset without a clip.
    static std::shared_ptr<AVAssetReader> assetReaderWithAsset(std::shared_ptr<AVURLAsset> asset,
                                                               std::shared_ptr<NSError>* error);

    const std::shared_ptr<AVURLAsset>& asset() const { return m_Asset; }
    CMTimeRange timeRange() const { return m_Range; }
    void setTimeRange(CMTimeRange range) { m_Range = range; }
    bool canAddOutput(const std::shared_ptr<AVAssetReaderTrackOutput>& output) const;
    void addOutput(std::shared_ptr<AVAssetReaderTrackOutput> output);
    const std::vector<std::shared_ptr<AVAssetReaderTrackOutput>>& outputs() const { return m_Outputs; }
    bool startReading();
    void cancelReading();
    AVAssetReaderStatus status() const { return m_Status; }
    const std::shared_ptr<NSError>& error() const { return m_Error; }

private:
    friend class AVAssetReaderTrackOutput;
    CMSampleBufferRef nextSample();

    std::shared_ptr<AVURLAsset> m_Asset;
    CMTimeRange m_Range;
    std::vector<std::shared_ptr<AVAssetReaderTrackOutput>> m_Outputs;
    AVAssetReaderStatus m_Status = AVAssetReaderStatusUnknown;
    std::shared_ptr<NSError> m_Error;
    int m_NextFrame = 0;
};

// Capture.
enum AVCaptureDevicePosition
{
    AVCaptureDevicePositionUnspecified = 0,
    AVCaptureDevicePositionBack = 1,
    AVCaptureDevicePositionFront = 2
};

enum AVAuthorizationStatus
{
    AVAuthorizationStatusNotDetermined = 0,
    AVAuthorizationStatusRestricted = 1,
    AVAuthorizationStatusDenied = 2,
    AVAuthorizationStatusAuthorized = 3
};

extern const char* const AVCaptureSessionPreset352x288;
extern const char* const AVCaptureSessionPreset640x480;
extern const char* const AVCaptureSessionPreset1280x720;
extern const char* const AVCaptureSessionPreset1920x1080;
extern const char* const AVCaptureSessionPresetHigh;

class AVFrameRateRange : public NSObject
{
public:
    AVFrameRateRange(double minRate, double maxRate) : m_Min(minRate), m_Max(maxRate) {}
    double minFrameRate() const { return m_Min; }
    double maxFrameRate() const { return m_Max; }
    // The durations of one frame at the maximum and minimum rates (timescale 1,000,000).
    CMTime minFrameDuration() const;
    CMTime maxFrameDuration() const;

private:
    double m_Min;
    double m_Max;
};

class AVCaptureDeviceFormat : public NSObject
{
public:
    std::vector<std::shared_ptr<AVFrameRateRange>> videoSupportedFrameRateRanges;
};

class AVCaptureDevice : public NSObject
{
public:
    explicit AVCaptureDevice(std::shared_ptr<const AVTestCamera> camera);

    // The test cameras, in the order added (video only; none for other media types).
    static std::vector<std::shared_ptr<AVCaptureDevice>> devicesWithMediaType(const std::string& mediaType);
    static AVAuthorizationStatus authorizationStatusForMediaType(const std::string& mediaType);

    const std::string& localizedName() const;
    AVCaptureDevicePosition position() const;
    // False when the camera poses as a system without the active-format property.
    bool respondsToActiveFormat() const;
    // Null when the camera has no active format.
    const std::shared_ptr<AVCaptureDeviceFormat>& activeFormat() const { return m_Format; }
    bool lockForConfiguration(std::shared_ptr<NSError>* error);
    void unlockForConfiguration();
    bool isLockedForConfiguration() const { return m_Locked; }
    bool respondsToActiveVideoMinFrameDuration() const;
    bool respondsToActiveVideoMaxFrameDuration() const;
    CMTime activeVideoMinFrameDuration() const { return m_MinDuration; }
    CMTime activeVideoMaxFrameDuration() const { return m_MaxDuration; }
    void setActiveVideoMinFrameDuration(CMTime duration);
    void setActiveVideoMaxFrameDuration(CMTime duration);
    const std::shared_ptr<const AVTestCamera>& camera() const { return m_Camera; }

private:
    std::shared_ptr<const AVTestCamera> m_Camera;
    std::shared_ptr<AVCaptureDeviceFormat> m_Format;
    CMTime m_MinDuration = kCMTimeInvalid;
    CMTime m_MaxDuration = kCMTimeInvalid;
    bool m_Locked = false;
};

class AVCaptureInput : public NSObject
{
};

class AVCaptureDeviceInput : public AVCaptureInput
{
public:
    explicit AVCaptureDeviceInput(std::shared_ptr<AVCaptureDevice> device) : m_Device(std::move(device)) {}
    // Null, with the error, when the camera refuses to open.
    static std::shared_ptr<AVCaptureDeviceInput> deviceInputWithDevice(std::shared_ptr<AVCaptureDevice> device,
                                                                       std::shared_ptr<NSError>* error);
    const std::shared_ptr<AVCaptureDevice>& device() const { return m_Device; }

private:
    std::shared_ptr<AVCaptureDevice> m_Device;
};

class AVCaptureOutput : public NSObject
{
};

class AVCaptureConnection : public NSObject
{
};

class AVCaptureVideoDataOutputSampleBufferDelegate
{
public:
    virtual ~AVCaptureVideoDataOutputSampleBufferDelegate() = default;
    virtual void captureOutput(AVCaptureOutput* output, CMSampleBufferRef sampleBuffer,
                               AVCaptureConnection* connection) = 0;
};

class AVCaptureVideoDataOutput : public AVCaptureOutput
{
public:
    bool alwaysDiscardsLateVideoFrames() const { return m_DiscardLate; }
    void setAlwaysDiscardsLateVideoFrames(bool discard) { m_DiscardLate = discard; }
    // Not owned: the delegate must outlive its use or be cleared.
    void setSampleBufferDelegate(AVCaptureVideoDataOutputSampleBufferDelegate* delegate, dispatch_queue_t queue)
    {
        m_Delegate = delegate;
        m_Queue = queue;
    }
    AVCaptureVideoDataOutputSampleBufferDelegate* sampleBufferDelegate() const { return m_Delegate; }
    dispatch_queue_t sampleBufferCallbackQueue() const { return m_Queue; }
    const std::shared_ptr<NSDictionary>& videoSettings() const { return m_Settings; }
    void setVideoSettings(std::shared_ptr<NSDictionary> settings) { m_Settings = std::move(settings); }
    CMTime minFrameDuration() const { return m_MinFrameDuration; }
    void setMinFrameDuration(CMTime duration) { m_MinFrameDuration = duration; }

private:
    friend class AVCaptureSession;
    AVCaptureVideoDataOutputSampleBufferDelegate* m_Delegate = nullptr;
    dispatch_queue_t m_Queue = nullptr;
    std::shared_ptr<NSDictionary> m_Settings;
    CMTime m_MinFrameDuration = kCMTimeInvalid;
    bool m_DiscardLate = true;
    bool m_DeliveryPending = false;
};

// While running, the session's camera makes a frame every frame duration (the device's active minimum, else the
// output's minimum, else 1/30 s) of the preset's size, and hands it to the output's delegate on the main queue.
// A frame made while the previous one still waits there is dropped when the output discards late frames.
class AVCaptureSession : public NSObject, public std::enable_shared_from_this<AVCaptureSession>
{
public:
    AVCaptureSession() = default;
    ~AVCaptureSession() override;

    bool canSetSessionPreset(const std::string& preset) const;
    const std::string& sessionPreset() const { return m_Preset; }
    void setSessionPreset(const std::string& preset);
    bool canAddInput(const std::shared_ptr<AVCaptureInput>& input) const;
    void addInput(std::shared_ptr<AVCaptureInput> input);
    void removeInput(const std::shared_ptr<AVCaptureInput>& input);
    bool canAddOutput(const std::shared_ptr<AVCaptureOutput>& output) const;
    void addOutput(std::shared_ptr<AVCaptureOutput> output);
    void removeOutput(const std::shared_ptr<AVCaptureOutput>& output);
    const std::vector<std::shared_ptr<AVCaptureInput>>& inputs() const { return m_Inputs; }
    const std::vector<std::shared_ptr<AVCaptureOutput>>& outputs() const { return m_Outputs; }
    void startRunning();
    void stopRunning();
    bool isRunning() const { return m_Running; }
    // Frames made and frames dropped since the session was made.
    int framesMade() const { return m_FramesMade; }
    int framesDropped() const { return m_FramesDropped; }

private:
    AVCaptureDevice* device() const;
    double frameDuration() const;
    void scheduleFrame();
    void makeFrame();

    std::string m_Preset = AVCaptureSessionPresetHigh;
    std::vector<std::shared_ptr<AVCaptureInput>> m_Inputs;
    std::vector<std::shared_ptr<AVCaptureOutput>> m_Outputs;
    bool m_Running = false;
    uint64_t m_Generation = 0;
    int m_FramesMade = 0;
    int m_FramesDropped = 0;
};

// The size of a preset's frames.
CGSize AVCaptureSessionPresetSize(const std::string& preset);
