/*
 * Simulates the AVFoundation classes for playback, reading and capture, with test clips and test
 * cameras from avtest as the media. An asset finds its clip by URL; an item takes its status from
 * that clip on the main queue, a player computes its position from the machine clock, and a reader
 * or capture session fills pixel buffers with a numbered pattern. Many calls are also written to
 * the avtest record. Player and session timers hold weak references and a generation number, so a
 * timer made stale by a later change returns without effect. Both objects must be owned by a
 * shared_ptr, because scheduling calls shared_from_this.
 */
#include "Platform/AVFoundation/AVFoundation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "Platform/AVFoundation/AVTestMedia.h"
#include "Platform/Foundation/MachTime.h"
#include "Platform/Foundation/NSNotificationCenter.h"

const char* const NSKeyValueChangeNewKey = "new";
const char* const AVMediaTypeVideo = "vide";
const char* const AVMediaTypeAudio = "soun";
const char* const AVPlayerItemDidPlayToEndTimeNotification = "AVPlayerItemDidPlayToEndTimeNotification";
const char* const AVCaptureSessionPreset352x288 = "AVCaptureSessionPreset352x288";
const char* const AVCaptureSessionPreset640x480 = "AVCaptureSessionPreset640x480";
const char* const AVCaptureSessionPreset1280x720 = "AVCaptureSessionPreset1280x720";
const char* const AVCaptureSessionPreset1920x1080 = "AVCaptureSessionPreset1920x1080";
const char* const AVCaptureSessionPresetHigh = "AVCaptureSessionPresetHigh";

namespace
{
// Ticks per second for reported player positions: 1.5 seconds becomes 900/600.
const int32_t kAVPlayerTimescale = 600;

// Writes the raw value and timescale without reducing them, so 900/600 stays "900/600". The flags
// are not shown, so an invalid time still prints as two numbers.
std::string AVTimeText(CMTime time)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%lld/%d", static_cast<long long>(time.value), time.timescale);
    return text;
}
}

// Key-value observation.
void AVObservable::addObserver(NSKeyValueObserver* observer, const std::string& keyPath, unsigned options,
                               void* context)
{
    if (observer == nullptr)
        return;
    // Duplicates are kept: an observer added twice for one key path is told twice, each time with
    // that entry's context, and needs two removals.
    m_Observations.push_back(Observation{ observer, keyPath, options, context });
    // The first notification is sent from inside this call. The entry is already stored by then,
    // so the observer can remove itself while being told.
    if (options & NSKeyValueObservingOptionInitial)
    {
        NSDictionary change;
        NSObjectRef value = observedValue(keyPath);
        // A dictionary entry needs an object, so a missing value is reported as NSNull and the key
        // is still present.
        change.setObject(NSKeyValueChangeNewKey, value != nullptr ? value : NSNull::null());
        observer->observeValueForKeyPath(keyPath, this, change, context);
    }
}

// Removes the oldest matching entry and ignores its context. Without a match nothing happens.
// Returning right after the erase matters, because the iterator is no longer valid.
void AVObservable::removeObserver(NSKeyValueObserver* observer, const std::string& keyPath)
{
    for (auto it = m_Observations.begin(); it != m_Observations.end(); ++it)
        if (it->observer == observer && it->keyPath == keyPath)
        {
            m_Observations.erase(it);
            return;
        }
}

size_t AVObservable::observationCount(const std::string& keyPath) const
{
    return static_cast<size_t>(std::count_if(m_Observations.begin(), m_Observations.end(),
                                             [&](const Observation& o) { return o.keyPath == keyPath; }));
}

// Reads the value once, so all observers of this change get the same dictionary. The caller must
// have stored the new value before calling.
void AVObservable::didChangeValueForKey(const std::string& keyPath)
{
    NSDictionary change;
    NSObjectRef value = observedValue(keyPath);
    change.setObject(NSKeyValueChangeNewKey, value != nullptr ? value : NSNull::null());
    // Observers may remove themselves while they are told.
    const std::vector<Observation> observations = m_Observations;
    // Walking the copy keeps the loop valid when a callback changes m_Observations. An observer
    // added during the loop is not in the copy and hears of the next change instead.
    for (const Observation& observation : observations)
    {
        if (observation.keyPath != keyPath)
            continue;
        // The copy can still name an observer that an earlier callback removed and perhaps
        // destroyed. Checking the live list keeps such a pointer from being called.
        const bool stillObserving = std::any_of(m_Observations.begin(), m_Observations.end(), [&](const Observation& o) {
            return o.observer == observation.observer && o.keyPath == keyPath;
        });
        if (stillObserving)
            observation.observer->observeValueForKeyPath(keyPath, this, change, observation.context);
    }
}

// Assets.
struct AVURLAsset::KeyState
{
    // Guards statuses and failure, which the loading thread writes while other threads may ask for
    // a status.
    std::mutex mutex;
    std::vector<std::pair<std::string, AVKeyValueStatus>> statuses;
    // One error for the whole asset, handed out for whichever key has failed.
    std::shared_ptr<NSError> failure;
};

// A clip gives video track 1 and, if it has sound, audio track 2 with a zero size. Without a clip
// the track list stays empty.
AVURLAsset::AVURLAsset(std::shared_ptr<NSURL> url, std::shared_ptr<const AVTestClip> clip)
    : m_URL(std::move(url)), m_Clip(std::move(clip)), m_Keys(std::make_shared<KeyState>())
{
    if (m_Clip != nullptr)
    {
        m_Tracks.push_back(std::make_shared<AVAssetTrack>(AVMediaTypeVideo, 1, CGSizeMake(m_Clip->width, m_Clip->height)));
        if (m_Clip->hasAudio)
            m_Tracks.push_back(std::make_shared<AVAssetTrack>(AVMediaTypeAudio, 2, CGSizeMake(0, 0)));
    }
}

AVURLAsset::~AVURLAsset() = default;

std::shared_ptr<AVURLAsset> AVURLAsset::URLAssetWithURL(std::shared_ptr<NSURL> url, const NSDictionary*)
{
    if (url == nullptr)
        return nullptr;
    avtest::Record("asset(" + url->absoluteString() + ")");
    // The lookup has to come before url is moved into the asset. A null clip still yields an
    // asset, one that is not playable and has zero duration.
    std::shared_ptr<const AVTestClip> clip = avtest::FindClip(url->absoluteString());
    return std::make_shared<AVURLAsset>(std::move(url), std::move(clip));
}

// Marks the keys as loading before the thread starts, so a status query made right after this call
// finds them. A key requested again gets a second entry, while statusOfValueForKey reports the
// first.
void AVURLAsset::loadValuesAsynchronouslyForKeys(const std::vector<std::string>& keys, std::function<void()> handler)
{
    {
        std::lock_guard<std::mutex> lock(m_Keys->mutex);
        for (const std::string& key : keys)
            m_Keys->statuses.emplace_back(key, AVKeyValueStatusLoading);
    }
    // The detached thread captures shared pointers and not this, so the asset may be destroyed
    // while loading is still running.
    std::shared_ptr<KeyState> state = m_Keys;
    std::shared_ptr<const AVTestClip> clip = m_Clip;
    // Loading completes on a thread of the layer; the handler runs there.
    std::thread([state, clip, keys, handler]() {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            for (auto& entry : state->statuses)
            {
                // Just the clip's failing key fails. With failingKey "tracks" and the keys
                // "tracks" and "duration", the first ends as failed and the second as loaded.
                const bool fails = clip != nullptr && !clip->failingKey.empty() && entry.first == clip->failingKey;
                entry.second = fails ? AVKeyValueStatusFailed : AVKeyValueStatusLoaded;
                if (fails)
                    state->failure = std::make_shared<NSError>(-11800, "The operation could not be completed",
                                                               clip->failureReason);
            }
        }
        // Runs after the lock's scope has closed. A handler that asks for statusOfValueForKey
        // takes the same non-recursive mutex and would deadlock if it were still held.
        if (handler)
            handler();
    }).detach();
}

// Writes to error just when the key has failed and otherwise leaves it untouched. A key that was
// not requested is unknown.
AVKeyValueStatus AVURLAsset::statusOfValueForKey(const std::string& key, std::shared_ptr<NSError>* error) const
{
    std::lock_guard<std::mutex> lock(m_Keys->mutex);
    for (const auto& entry : m_Keys->statuses)
        if (entry.first == key)
        {
            if (entry.second == AVKeyValueStatusFailed && error != nullptr)
                *error = m_Keys->failure;
            return entry.second;
        }
    return AVKeyValueStatusUnknown;
}

bool AVURLAsset::isPlayable() const
{
    return m_Clip != nullptr;
}

// Keeps the order in which the constructor added the tracks; the result is empty when no track has
// the type.
std::vector<std::shared_ptr<AVAssetTrack>> AVURLAsset::tracksWithMediaType(const std::string& mediaType) const
{
    std::vector<std::shared_ptr<AVAssetTrack>> tracks;
    for (const auto& track : m_Tracks)
        if (track->mediaType() == mediaType)
            tracks.push_back(track);
    return tracks;
}

CMTime AVURLAsset::duration() const
{
    return m_Clip != nullptr ? m_Clip->duration() : kCMTimeZero;
}

// Items.
AVPlayerItem::AVPlayerItem(std::shared_ptr<AVURLAsset> asset) : m_Asset(std::move(asset))
{
}

// Readiness is decided in a later main queue block, which gives a caller on that queue time to
// observe "status" first. The block holds a weak reference, so an item dropped early is simply
// skipped.
std::shared_ptr<AVPlayerItem> AVPlayerItem::playerItemWithAsset(std::shared_ptr<AVURLAsset> asset)
{
    if (asset == nullptr)
        return nullptr;
    auto item = std::make_shared<AVPlayerItem>(std::move(asset));
    std::weak_ptr<AVPlayerItem> weak = item;
    dispatch_async(dispatch_get_main_queue(), [weak]() {
        if (auto alive = weak.lock())
            alive->becomeReady();
    });
    return item;
}

// A missing clip fails the item just as itemFails does, with its own reason text. Status and error
// are both set before observers are told, since they may read either one.
void AVPlayerItem::becomeReady()
{
    const AVTestClip* clip = m_Asset->clip().get();
    if (clip == nullptr || clip->itemFails)
    {
        m_Status = AVPlayerItemStatusFailed;
        m_Error = std::make_shared<NSError>(-11800, "The operation could not be completed",
                                            clip != nullptr ? clip->failureReason : "The media cannot be decoded");
    }
    else
    {
        m_Status = AVPlayerItemStatusReadyToPlay;
    }
    didChangeValueForKey("status");
}

// Invalid until the item is ready. CMTimeGetSeconds turns that into NaN, which the player tests
// for and treats as an unknown end.
CMTime AVPlayerItem::duration() const
{
    return m_Status == AVPlayerItemStatusReadyToPlay ? m_Asset->duration() : kCMTimeInvalid;
}

NSObjectRef AVPlayerItem::observedValue(const std::string& keyPath) const
{
    if (keyPath == "status")
        return NSNumber::numberWithInt(m_Status);
    return nullptr;
}

// Players.
AVPlayer::AVPlayer(std::shared_ptr<AVPlayerItem> item) : m_Item(std::move(item))
{
    m_AnchorTicks = mach_absolute_time();
}

AVPlayer::~AVPlayer() = default;

std::shared_ptr<AVPlayer> AVPlayer::playerWithPlayerItem(std::shared_ptr<AVPlayerItem> item)
{
    avtest::Record("player.create");
    return std::make_shared<AVPlayer>(std::move(item));
}

// The new item starts at zero and the rate is kept. Observers are told once item and position are
// in place, and scheduleEnd then makes the old item's timer stale.
void AVPlayer::replaceCurrentItemWithPlayerItem(std::shared_ptr<AVPlayerItem> item)
{
    avtest::Record("player.replaceCurrentItem");
    m_Item = std::move(item);
    anchor(0);
    didChangeValueForKey("currentItem");
    scheduleEnd();
}

// The position is the anchor plus the elapsed ticks, counted as nanoseconds, times the rate.
// Anchor 2 with 1.5e9 ticks at rate 2 gives 5 seconds; an item 4 seconds long caps that at 4.
// Without an item the end is 0, so the result is 0.
double AVPlayer::seconds() const
{
    double seconds = m_AnchorSeconds;
    if (m_Rate != 0)
        seconds += static_cast<double>(mach_absolute_time() - m_AnchorTicks) * 1e-9 * m_Rate;
    const double end = m_Item != nullptr ? CMTimeGetSeconds(m_Item->duration()) : 0;
    if (!std::isnan(end) && seconds > end)
        seconds = end;
    return seconds < 0 ? 0 : seconds;
}

// Both anchor fields change together. Callers that keep the position pass seconds(), which is
// worked out from the old pair before either field is overwritten.
void AVPlayer::anchor(double seconds)
{
    m_AnchorSeconds = seconds;
    m_AnchorTicks = mach_absolute_time();
}

// A position of 1.2345 seconds is 740.7 ticks and is reported as 740/600. The tiny addition keeps
// a product that rounding left just under a whole tick from losing that tick.
CMTime AVPlayer::currentTime() const
{
    // Truncated to the timescale, so a time never runs ahead of the clock.
    return CMTimeMake(static_cast<CMTimeValue>(std::floor(seconds() * kAVPlayerTimescale + 1e-9)), kAVPlayerTimescale);
}

void AVPlayer::setRate(float rate)
{
    // Setting the current rate again is not recorded and leaves the pending end timer alone.
    if (rate == m_Rate)
        return;
    char text[48];
    std::snprintf(text, sizeof(text), "player.setRate(%g)", rate);
    avtest::Record(text);
    // The position must be fixed under the old rate before m_Rate changes. After 2 seconds at rate
    // 1, a switch to rate 2 would otherwise count those seconds double and jump to 4.
    anchor(seconds());
    m_Rate = rate;
    scheduleEnd();
}

void AVPlayer::seekToTime(CMTime time)
{
    avtest::Record("player.seekToTime(" + AVTimeText(time) + ")");
    const double seconds = CMTimeGetSeconds(time);
    // A time without a numeric value seeks to the start. A time past the end is stored as given,
    // and seconds() limits it when the position is read.
    anchor(std::isnan(seconds) ? 0 : seconds);
    scheduleEnd();
}

// A timer for the end of the item; any change of rate, time or item makes earlier timers stale.
void AVPlayer::scheduleEnd()
{
    // The number is raised before the early returns, so pausing or removing the item also makes an
    // older timer stale.
    const uint64_t generation = ++m_Generation;
    if (m_Rate <= 0 || m_Item == nullptr)
        return;
    const double end = CMTimeGetSeconds(m_Item->duration());
    if (std::isnan(end))
        return;
    // At position 4 of a 10 second item, rate 2 gives a delay of 3 seconds. A position already at
    // the end gives 0.
    const double delay = std::max(0.0, (end - seconds()) / m_Rate);
    std::weak_ptr<AVPlayer> weak = shared_from_this();
    NSRunLoop::mainRunLoop()->performAfterDelay(
        [weak, generation]() {
            std::shared_ptr<AVPlayer> player = weak.lock();
            if (player == nullptr || player->m_Generation != generation)
                return;
            // This reference keeps the item alive during the notification, even if a receiver
            // replaces the player's current item.
            std::shared_ptr<AVPlayerItem> item = player->m_Item;
            // The position has to be anchored while the rate is still set, because seconds()
            // ignores the elapsed time once the rate is 0. Writing m_Rate directly also leaves no
            // setRate entry in the record.
            player->anchor(player->seconds());
            player->m_Rate = 0;
            NSNotificationCenter::defaultCenter()->postNotificationName(AVPlayerItemDidPlayToEndTimeNotification,
                                                                        item.get(), nullptr);
        },
        delay > 0 ? delay : 1e-9);
}

NSObjectRef AVPlayer::observedValue(const std::string& keyPath) const
{
    if (keyPath == "currentItem")
        return m_Item;
    return nullptr;
}

// Created on first use and kept for the life of the process, so the returned pointer stays valid.
AVAudioSession* AVAudioSession::sharedInstance()
{
    static AVAudioSession* session = new AVAudioSession();
    return session;
}

bool AVAudioSession::setActive(bool active, std::shared_ptr<NSError>*)
{
    avtest::Record(active ? "audioSession.setActive(1)" : "audioSession.setActive(0)");
    m_Active = active;
    return true;
}

// Readers.
std::shared_ptr<AVAssetReaderTrackOutput> AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
    std::shared_ptr<AVAssetTrack> track, std::shared_ptr<NSDictionary> outputSettings)
{
    if (track == nullptr)
        return nullptr;
    return std::make_shared<AVAssetReaderTrackOutput>(std::move(track), std::move(outputSettings));
}

// Gives null until the output has been added to a reader, and again after that reader is
// destroyed.
CMSampleBufferRef AVAssetReaderTrackOutput::copyNextSampleBuffer()
{
    return m_Reader != nullptr ? m_Reader->nextSample() : nullptr;
}

// The default range runs from zero without an end, so the whole clip is read unless the range is
// changed.
AVAssetReader::AVAssetReader(std::shared_ptr<AVURLAsset> asset)
    : m_Asset(std::move(asset)), m_Range(CMTimeRangeMake(kCMTimeZero, kCMTimePositiveInfinity))
{
}

// Outputs are shared and can outlive the reader, while their m_Reader is a plain pointer. Clearing
// it makes later copyNextSampleBuffer calls return null.
AVAssetReader::~AVAssetReader()
{
    for (auto& output : m_Outputs)
        output->m_Reader = nullptr;
}

std::shared_ptr<AVAssetReader> AVAssetReader::assetReaderWithAsset(std::shared_ptr<AVURLAsset> asset,
                                                                   std::shared_ptr<NSError>* error)
{
    // The other reader methods dereference the clip without a check, so a reader has to be created
    // through this function with an asset that has one.
    if (asset == nullptr || asset->clip() == nullptr)
    {
        if (error != nullptr)
            *error = std::make_shared<NSError>(-11828, "Cannot Open", "This media format is not supported.");
        return nullptr;
    }
    avtest::Record("reader.create");
    return std::make_shared<AVAssetReader>(std::move(asset));
}

bool AVAssetReader::canAddOutput(const std::shared_ptr<AVAssetReaderTrackOutput>& output) const
{
    // Outputs can be added just before reading starts; any later status refuses them.
    if (output == nullptr || m_Status != AVAssetReaderStatusUnknown || m_Asset->clip()->refuseOutput)
        return false;
    // Only BGRA output of the video track is offered.
    const NSNumber* format =
        output->outputSettings() != nullptr
            ? output->outputSettings()->objectOfClassForKey<NSNumber>(kCVPixelBufferPixelFormatTypeKey)
            : nullptr;
    // An output without settings, or without a pixel format in them, is refused like one with
    // another format.
    return output->track()->mediaType() == AVMediaTypeVideo && format != nullptr &&
           static_cast<OSType>(format->longLongValue()) == kCVPixelFormatType_32BGRA;
}

void AVAssetReader::addOutput(std::shared_ptr<AVAssetReaderTrackOutput> output)
{
    // A refused output is dropped without an error, so a caller who needs to know asks
    // canAddOutput first.
    if (!canAddOutput(output))
        return;
    output->m_Reader = this;
    m_Outputs.push_back(std::move(output));
}

bool AVAssetReader::startReading()
{
    avtest::Record("reader.startReading");
    // A reader starts once. A second call, or one after cancelReading, returns false and leaves
    // the status as it is.
    if (m_Status != AVAssetReaderStatusUnknown)
        return false;
    // Starting without outputs counts as a failure and sets the same error as a clip whose reader
    // is meant to fail.
    if (m_Asset->clip()->readerFails || m_Outputs.empty())
    {
        m_Status = AVAssetReaderStatusFailed;
        m_Error = std::make_shared<NSError>(-11800, "The operation could not be completed",
                                            m_Asset->clip()->failureReason);
        return false;
    }
    m_Status = AVAssetReaderStatusReading;
    // Start at the first frame that ends after the range's start.
    const AVTestClip& clip = *m_Asset->clip();
    m_NextFrame = 0;
    // With frames of 20/600 and a start of 1 second, frame 29 ends exactly at 600/600 and is
    // skipped, so reading begins at frame 30. A start of 606/600 also gives frame 30, the one on
    // screen at that moment.
    while (m_NextFrame < clip.frameCount &&
           CMTimeCompare(CMTimeMake((m_NextFrame + 1) * clip.frameDuration, clip.timescale), m_Range.start) <= 0)
        ++m_NextFrame;
    return true;
}

// A reader that has completed or failed keeps that status.
void AVAssetReader::cancelReading()
{
    if (m_Status == AVAssetReaderStatusReading || m_Status == AVAssetReaderStatusUnknown)
        m_Status = AVAssetReaderStatusCancelled;
}

// The frame position belongs to the reader, so a sample taken through one output also moves the
// others forward. A null result means end, failure or not reading; the status tells which.
CMSampleBufferRef AVAssetReader::nextSample()
{
    if (m_Status != AVAssetReaderStatusReading)
        return nullptr;
    const AVTestClip& clip = *m_Asset->clip();
    const CMTime time = CMTimeMake(m_NextFrame * clip.frameDuration, clip.timescale);
    const bool infinite = (m_Range.duration.flags & kCMTimeFlags_PositiveInfinity) != 0;
    // The end is exclusive: a range from 1 second lasting 2 does not include a frame at 3 seconds.
    // An infinite duration becomes a number no frame time reaches.
    const double end = infinite ? 1e300 : CMTimeGetSeconds(m_Range.start) + CMTimeGetSeconds(m_Range.duration);
    if (m_NextFrame >= clip.frameCount || CMTimeGetSeconds(time) >= end)
    {
        m_Status = AVAssetReaderStatusCompleted;
        return nullptr;
    }
    CVPixelBufferRef buffer = nullptr;
    if (CVPixelBufferCreate(nullptr, static_cast<size_t>(clip.width), static_cast<size_t>(clip.height),
                            kCVPixelFormatType_32BGRA, nullptr, &buffer) != kCVReturnSuccess)
    {
        m_Status = AVAssetReaderStatusFailed;
        return nullptr;
    }
    avtest::FillPattern(buffer->data(), buffer->bytesPerRow(), clip.width, clip.height, m_NextFrame);
    CMSampleBufferRef sample = CMSampleBufferCreateForImageBuffer(buffer, time);
    // Drops the reference from creation; the sample has to hold its own. The sample itself goes to
    // the caller, who must release it.
    CFRelease(buffer);
    ++m_NextFrame;
    return sample;
}

// Capture.
CMTime AVFrameRateRange::minFrameDuration() const
{
    // The shortest duration comes from the highest rate: 30 frames a second gives 33333/1000000. A
    // rate of 0 has no duration and gives an invalid time.
    return m_Max > 0 ? CMTimeMake(static_cast<CMTimeValue>(std::llround(1e6 / m_Max)), 1000000) : kCMTimeInvalid;
}

// The longest duration comes from the lowest rate: 15 frames a second gives 66667/1000000.
CMTime AVFrameRateRange::maxFrameDuration() const
{
    return m_Min > 0 ? CMTimeMake(static_cast<CMTimeValue>(std::llround(1e6 / m_Min)), 1000000) : kCMTimeInvalid;
}

AVCaptureDevice::AVCaptureDevice(std::shared_ptr<const AVTestCamera> camera) : m_Camera(std::move(camera))
{
    // m_Format stays unset unless the camera both has an active format and answers to the
    // property.
    if (m_Camera->hasActiveFormat && m_Camera->respondsToActiveFormat)
    {
        m_Format = std::make_shared<AVCaptureDeviceFormat>();
        for (const auto& range : m_Camera->frameRateRanges)
            m_Format->videoSupportedFrameRateRanges.push_back(
                std::make_shared<AVFrameRateRange>(range.first, range.second));
    }
}

std::vector<std::shared_ptr<AVCaptureDevice>> AVCaptureDevice::devicesWithMediaType(const std::string& mediaType)
{
    std::vector<std::shared_ptr<AVCaptureDevice>> devices;
    if (mediaType != AVMediaTypeVideo)
        return devices;
    // Each call builds new device objects over the shared camera records, so locks and frame
    // durations set on one object do not show on another for the same camera.
    for (const auto& camera : avtest::Cameras())
        devices.push_back(std::make_shared<AVCaptureDevice>(camera));
    return devices;
}

AVAuthorizationStatus AVCaptureDevice::authorizationStatusForMediaType(const std::string& mediaType)
{
    return static_cast<AVAuthorizationStatus>(avtest::AuthorizationStatus(mediaType));
}

const std::string& AVCaptureDevice::localizedName() const
{
    return m_Camera->name;
}

AVCaptureDevicePosition AVCaptureDevice::position() const
{
    return static_cast<AVCaptureDevicePosition>(m_Camera->position);
}

bool AVCaptureDevice::respondsToActiveFormat() const
{
    return m_Camera->respondsToActiveFormat;
}

// The lock is a flag and not a count: locking twice succeeds, and a single unlock clears it.
bool AVCaptureDevice::lockForConfiguration(std::shared_ptr<NSError>* error)
{
    if (!m_Camera->canLock)
    {
        if (error != nullptr)
            *error = std::make_shared<NSError>(-11817, "Cannot lock the device");
        return false;
    }
    m_Locked = true;
    return true;
}

void AVCaptureDevice::unlockForConfiguration()
{
    m_Locked = false;
}

bool AVCaptureDevice::respondsToActiveVideoMinFrameDuration() const
{
    return m_Camera->respondsToFrameDurations;
}

bool AVCaptureDevice::respondsToActiveVideoMaxFrameDuration() const
{
    return m_Camera->respondsToFrameDurations;
}

// An attached session paces its frames by this value when it is numeric.
void AVCaptureDevice::setActiveVideoMinFrameDuration(CMTime duration)
{
    avtest::Record("device.setActiveVideoMinFrameDuration(" + AVTimeText(duration) + ")");
    m_MinDuration = duration;
}

// Stored and recorded; the session's frame timer reads the minimum duration and not this one.
void AVCaptureDevice::setActiveVideoMaxFrameDuration(CMTime duration)
{
    avtest::Record("device.setActiveVideoMaxFrameDuration(" + AVTimeText(duration) + ")");
    m_MaxDuration = duration;
}

std::shared_ptr<AVCaptureDeviceInput> AVCaptureDeviceInput::deviceInputWithDevice(
    std::shared_ptr<AVCaptureDevice> device, std::shared_ptr<NSError>* error)
{
    if (device == nullptr || device->camera()->inputFails)
    {
        if (error != nullptr)
            *error = std::make_shared<NSError>(-11814, "Cannot Record");
        return nullptr;
    }
    return std::make_shared<AVCaptureDeviceInput>(std::move(device));
}

// A preset without a case of its own, AVCaptureSessionPresetHigh among them, gets 1280 by 720, as
// the 1280x720 preset does.
CGSize AVCaptureSessionPresetSize(const std::string& preset)
{
    if (preset == AVCaptureSessionPreset352x288)
        return CGSizeMake(352, 288);
    if (preset == AVCaptureSessionPreset640x480)
        return CGSizeMake(640, 480);
    if (preset == AVCaptureSessionPreset1920x1080)
        return CGSizeMake(1920, 1080);
    return CGSizeMake(1280, 720);
}

AVCaptureSession::~AVCaptureSession() = default;

// Returns the device of the first device input, or null. The pointer is not owned, so it is good
// just as long as something keeps that device alive.
AVCaptureDevice* AVCaptureSession::device() const
{
    for (const auto& input : m_Inputs)
        if (auto* deviceInput = dynamic_cast<AVCaptureDeviceInput*>(input.get()))
            return deviceInput->device().get();
    return nullptr;
}

// Without a camera there is nothing to refuse a preset. setSessionPreset does not ask this, so
// callers have to.
bool AVCaptureSession::canSetSessionPreset(const std::string& preset) const
{
    const AVCaptureDevice* camera = device();
    if (camera == nullptr)
        return true;
    const auto& refused = camera->camera()->refusedPresets;
    return std::find(refused.begin(), refused.end(), preset) == refused.end();
}

void AVCaptureSession::setSessionPreset(const std::string& preset)
{
    avtest::Record("session.setSessionPreset(" + preset + ")");
    m_Preset = preset;
}

// Inputs are compared by identity: two input objects for the same device count as different.
bool AVCaptureSession::canAddInput(const std::shared_ptr<AVCaptureInput>& input) const
{
    return input != nullptr && std::find(m_Inputs.begin(), m_Inputs.end(), input) == m_Inputs.end();
}

void AVCaptureSession::addInput(std::shared_ptr<AVCaptureInput> input)
{
    if (canAddInput(input))
    {
        avtest::Record("session.addInput");
        m_Inputs.push_back(std::move(input));
    }
}

void AVCaptureSession::removeInput(const std::shared_ptr<AVCaptureInput>& input)
{
    auto found = std::find(m_Inputs.begin(), m_Inputs.end(), input);
    if (found != m_Inputs.end())
    {
        avtest::Record("session.removeInput");
        m_Inputs.erase(found);
    }
}

bool AVCaptureSession::canAddOutput(const std::shared_ptr<AVCaptureOutput>& output) const
{
    return output != nullptr && std::find(m_Outputs.begin(), m_Outputs.end(), output) == m_Outputs.end();
}

void AVCaptureSession::addOutput(std::shared_ptr<AVCaptureOutput> output)
{
    if (canAddOutput(output))
    {
        avtest::Record("session.addOutput");
        m_Outputs.push_back(std::move(output));
    }
}

void AVCaptureSession::removeOutput(const std::shared_ptr<AVCaptureOutput>& output)
{
    auto found = std::find(m_Outputs.begin(), m_Outputs.end(), output);
    if (found != m_Outputs.end())
    {
        avtest::Record("session.removeOutput");
        m_Outputs.erase(found);
    }
}

void AVCaptureSession::startRunning()
{
    avtest::Record("session.startRunning");
    // A repeated start is recorded but does not begin a second chain of frame timers.
    if (m_Running)
        return;
    m_Running = true;
    scheduleFrame();
}

// A pending frame timer finds the session stopped or its generation old and returns. Samples
// already queued for delivery check m_Running as well and are not handed to the delegate.
void AVCaptureSession::stopRunning()
{
    avtest::Record("session.stopRunning");
    m_Running = false;
    ++m_Generation;
}

// The device's minimum duration wins over that of a video output. With 1/15 on the device and 1/30
// on an output, frames come every 1/15 second; with neither set, every 1/30.
double AVCaptureSession::frameDuration() const
{
    const AVCaptureDevice* camera = device();
    if (camera != nullptr && CMTIME_IS_NUMERIC(camera->activeVideoMinFrameDuration()))
        return CMTimeGetSeconds(camera->activeVideoMinFrameDuration());
    for (const auto& output : m_Outputs)
        if (auto* video = dynamic_cast<AVCaptureVideoDataOutput*>(output.get()))
            if (CMTIME_IS_NUMERIC(video->minFrameDuration()) && CMTimeGetSeconds(video->minFrameDuration()) > 0)
                return CMTimeGetSeconds(video->minFrameDuration());
    return 1.0 / 30.0;
}

void AVCaptureSession::scheduleFrame()
{
    // A new number makes any earlier timer stale, which leaves a single chain running.
    const uint64_t generation = ++m_Generation;
    std::weak_ptr<AVCaptureSession> weak = shared_from_this();
    NSRunLoop::mainRunLoop()->performAfterDelay(
        [weak, generation]() {
            std::shared_ptr<AVCaptureSession> session = weak.lock();
            if (session == nullptr || !session->m_Running || session->m_Generation != generation)
                return;
            session->makeFrame();
            // Each frame schedules the next, and frameDuration is read anew, so a changed rate
            // takes effect from the following frame. The wait is at least a millisecond.
            session->scheduleFrame();
        },
        std::max(frameDuration(), 1e-3));
}

void AVCaptureSession::makeFrame()
{
    if (device() == nullptr)
        return;
    const CGSize size = AVCaptureSessionPresetSize(m_Preset);
    const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
    // The number is used up even if the frame is then dropped or no output wants it, so a drop
    // shows as a gap in the timestamps.
    const int frame = m_FramesMade++;
    for (const auto& output : m_Outputs)
    {
        auto video = std::dynamic_pointer_cast<AVCaptureVideoDataOutput>(output);
        if (video == nullptr || video->m_Delegate == nullptr)
            continue;
        // An output that discards late frames has at most one sample waiting; a frame made
        // meanwhile is counted as dropped for that output.
        if (video->m_DeliveryPending && video->m_DiscardLate)
        {
            ++m_FramesDropped;
            continue;
        }
        CVPixelBufferRef buffer = nullptr;
        if (CVPixelBufferCreate(nullptr, static_cast<size_t>(width), static_cast<size_t>(height),
                                kCVPixelFormatType_32BGRA, nullptr, &buffer) != kCVReturnSuccess)
            continue;
        avtest::FillPattern(buffer->data(), buffer->bytesPerRow(), width, height, frame);
        // The timestamp is the frame number times the current frame duration: frame 45 at 1/30 is
        // 1.5 seconds.
        CMSampleBufferRef sample =
            CMSampleBufferCreateForImageBuffer(buffer, CMTimeMakeWithSeconds(frame * frameDuration(), 1000000));
        CFRelease(buffer);
        // Released with the block, whether it runs or is dropped with the queue.
        std::shared_ptr<CMSampleBuffer> held(sample, [](CMSampleBuffer* s) { CFRelease(s); });
        video->m_DeliveryPending = true;
        // The block holds the session weakly, so a queued sample does not keep it alive. The
        // output is held strongly, because its pending flag has to be cleared in the block.
        std::weak_ptr<AVCaptureSession> weakSession = shared_from_this();
        // The delegate is told on its queue (only the main queue exists here), unless the output left the
        // session or lost its delegate meanwhile.
        dispatch_async(video->m_Queue != nullptr ? video->m_Queue : dispatch_get_main_queue(),
                       [weakSession, video, held]() {
                           // Cleared before the checks, so a sample that is not delivered still
                           // makes room for the next one. Otherwise a discarding output would drop
                           // all later frames.
                           video->m_DeliveryPending = false;
                           std::shared_ptr<AVCaptureSession> session = weakSession.lock();
                           // Checked at delivery, since the session may have stopped or lost the
                           // output after the frame was made. The locked pointer also keeps the
                           // session alive while the delegate runs.
                           const bool attached =
                               session != nullptr && session->m_Running &&
                               std::find(session->m_Outputs.begin(), session->m_Outputs.end(), video) !=
                                   session->m_Outputs.end();
                           if (attached && video->m_Delegate != nullptr)
                               video->m_Delegate->captureOutput(video.get(), held.get(), nullptr);
                       });
    }
}
