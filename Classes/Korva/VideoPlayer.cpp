/*
 * Plays one video item through an AVPlayer, showing it in a view's player layer or as a texture
 * the caller fetches frame by frame. Loading runs asynchronously and ends in prepareAsset, which
 * builds the item and player and registers observers; their callbacks raise the readiness flags
 * that playback waits for. For textures, a separate asset reader decodes the file while the player
 * supplies sound and clock, and curFrameTexture advances the reader to match that clock. Observers
 * hold a raw pointer to the player object, so teardown has to unregister them before the object
 * goes.
 */
#include "Classes/Korva/VideoPlayer.h"

#include <cstdio>

#include "Platform/Foundation/NSNotificationCenter.h"

extern "C" {
int _AudioRouteChangeCount = 0;
}

namespace
{
// The two contexts are only tags: observeValueForKeyPath compares their addresses to tell an item
// status change from a change of current item.
void* const kVideoPlayerStatusContext = reinterpret_cast<void*>(1);
void* const kVideoPlayerItemContext = reinterpret_cast<void*>(2);
// Item status and key status are separate enumerations, which is why failure is 2 for an item but
// 3 for a loaded key.
const int kVideoItemStatusReady = 1;
const int kVideoItemStatusFailed = 2;
const int kVideoKeyStatusFailed = 3;
const int kVideoReaderReading = 1;
}

VideoPlayerView::~VideoPlayerView()
{
    setPlayer(nullptr);
}

std::shared_ptr<CALayer> VideoPlayerView::makeLayer() const
{
    return std::make_shared<AVPlayerLayer>();
}

// Null when the layer is not a player layer or has no player set.
std::shared_ptr<AVPlayer> VideoPlayerView::player()
{
    AVPlayerLayer* playerLayer = dynamic_cast<AVPlayerLayer*>(layer());
    return playerLayer != nullptr ? playerLayer->player() : nullptr;
}

void VideoPlayerView::setPlayer(std::shared_ptr<AVPlayer> player)
{
    if (AVPlayerLayer* playerLayer = dynamic_cast<AVPlayerLayer*>(layer()))
        playerLayer->setPlayer(std::move(player));
}

// Starting from the current count means that earlier route changes do not affect this player:
// created at count 3, it reacts only once the count reaches 4.
VideoPlayer::VideoPlayer() : _routeChangesHandled(_AudioRouteChangeCount)
{
}

VideoPlayer::~VideoPlayer()
{
    unloadPlayer();
}

// The scheme must be exactly "file", because the texture path goes through an asset reader, which
// works on local media. A null URL gives false.
bool VideoPlayer::CanPlayToTexture(const std::shared_ptr<NSURL>& url)
{
    return url != nullptr && url->scheme() == "file";
}

// True means only that loading has started. Failed keys and unplayable assets turn up later in
// prepareAsset, which prints them, and success is told through the delegate's onPlayerReady.
bool VideoPlayer::loadVideo(const std::shared_ptr<NSURL>& url)
{
    std::shared_ptr<AVURLAsset> asset = AVURLAsset::URLAssetWithURL(url, nullptr);
    // The lock yields null unless a shared_ptr owns this object, and then nothing is started.
    std::shared_ptr<VideoPlayer> self = weak_from_this().lock();
    if (asset == nullptr || self == nullptr)
        return false;

    const std::vector<std::string> keys = { "tracks", "playable" };
    // The layer finishes on a thread of its own; the rest happens on the main thread, which also holds the last
    // references (the player is never released on the loading thread).
    asset->loadValuesAsynchronouslyForKeys(keys, [self, asset, keys]() mutable {
        // The outer lambda is mutable so that these moves really empty its captures. With const
        // captures they would be copies, and the loading thread could still end up dropping the
        // last reference.
        dispatch_async(dispatch_get_main_queue(), [self = std::move(self), asset = std::move(asset), keys]() {
            self->prepareAsset(asset, keys);
        });
    });
    return true;
}

// Turns a loaded asset into the current item. The first failed key, or an asset that cannot be
// played, ends the load before the existing item is touched.
void VideoPlayer::prepareAsset(const std::shared_ptr<AVURLAsset>& asset, const std::vector<std::string>& keys)
{
    for (const std::string& key : keys)
    {
        std::shared_ptr<NSError> error;
        if (asset->statusOfValueForKey(key, &error) == kVideoKeyStatusFailed)
        {
            reportError(error.get(), "prepareAsset");
            return;
        }
    }
    if (!asset->isPlayable())
    {
        reportErrorWithString("Item cannot be played", "prepareAsset");
        return;
    }

    // The previous item's observers are removed while the item is still held, since removal needs
    // both the item and its token.
    if (_playerItem != nullptr)
    {
        stopObservingItem();
        _playerItem.reset();
    }

    _playerItem = AVPlayerItem::playerItemWithAsset(asset);
    // The initial option reports the present status at once, so an item that is already ready is
    // not missed; later changes arrive through the same callback.
    _playerItem->addObserver(this, "status", NSKeyValueObservingOptionNew | NSKeyValueObservingOptionInitial,
                             kVideoPlayerStatusContext);
    AVPlayerItem* item = _playerItem.get();
    // Passing the item as the notification's object limits the callback to this item's end, not
    // that of other players' items.
    _itemEndToken = NSNotificationCenter::defaultCenter()->addObserver(
        AVPlayerItemDidPlayToEndTimeNotification, item, [this](const NSNotification&) { playerItemDidReachEnd(); });

    // Player, audio session and route observer are set up on the first load only; later loads
    // reuse them and just exchange the item.
    if (_player == nullptr)
    {
        _player = AVPlayer::playerWithPlayerItem(_playerItem);
        _player->addObserver(this, "currentItem", NSKeyValueObservingOptionNew | NSKeyValueObservingOptionInitial,
                             kVideoPlayerItemContext);
        _player->setAllowsExternalPlayback(false);
        AVAudioSession::sharedInstance()->setActive(true, nullptr);
        _routeToken = NSNotificationCenter::defaultCenter()->addObserver(
            AVAudioSessionRouteChangeNotification, nullptr, [this](const NSNotification&) { audioRouteChanged(); });
    }

    // A player just created already holds the item and is only moved to the start. A reused one
    // still has the old item, and replacing it triggers the currentItem observer.
    if (_player->currentItem() != _playerItem)
        _player->replaceCurrentItemWithPlayerItem(_playerItem);
    else
        _player->seekToTime(kCMTimeZero);
}

// Readiness needs two events in either order: the player has a current item and that item's status
// is ready. Each branch sets its own flag and checks the other's, so whichever comes second sets
// _playerReady and tells the delegate.
void VideoPlayer::observeValueForKeyPath(const std::string& keyPath, NSObject* object, const NSDictionary& change,
                                         void* context)
{
    if (context == kVideoPlayerItemContext)
    {
        NSObject* value = change.objectForKey(NSKeyValueChangeNewKey);
        // A cleared current item arrives as null or NSNull and must not count as an item.
        if (value != nullptr && dynamic_cast<NSNull*>(value) == nullptr)
        {
            _itemReady = true;
            if (_assetReady)
            {
                _playerReady = true;
                if (delegate != nullptr)
                    delegate->onPlayerReady();
            }
        }
    }
    else if (context == kVideoPlayerStatusContext)
    {
        // A change without a number counts as 0, which is neither ready nor failed and is ignored.
        const NSNumber* status = change.objectOfClassForKey<NSNumber>(NSKeyValueChangeNewKey);
        const int value = status != nullptr ? status->intValue() : 0;
        if (value == kVideoItemStatusReady)
        {
            if (_playerItem != nullptr)
            {
                std::vector<std::shared_ptr<AVAssetTrack>> tracks =
                    _playerItem->asset()->tracksWithMediaType(AVMediaTypeVideo);
                // An asset without video tracks leaves the size as it was.
                if (!tracks.empty())
                    _videoSize = tracks.front()->naturalSize();
                _duration = _playerItem->duration();
            }
            _assetReady = true;
            if (_itemReady)
            {
                _playerReady = true;
                if (delegate != nullptr)
                    delegate->onPlayerReady();
            }
        }
        else if (value == kVideoItemStatusFailed)
        {
            reportError(_playerItem != nullptr ? _playerItem->error().get() : nullptr, "prepareAsset");
        }
    }
    // Other contexts are the base object's, which observes nothing.
    (void)keyPath;
    (void)object;
}

bool VideoPlayer::playToView(VideoPlayerView* view)
{
    return _play(view);
}

bool VideoPlayer::playToTexture()
{
    return _play(nullptr);
}

// A null view selects the texture path. Before readiness nothing is touched and the result is
// false, so callers can simply try again later.
bool VideoPlayer::_play(VideoPlayerView* view)
{
    if (!_playerReady)
        return false;
    if (view != nullptr)
        view->setPlayer(_player);
    else
        prepareReader();
    // Both timestamps go back to zero so that the next texture fetch starts comparing from the
    // first frame.
    _lastFrameTimestamp = _curFrameTimestamp = kCMTimeZero;
    _player->play();
    return true;
}

// A rate of 0 means paused or stopped. _playerReady is tested first because _player may still be
// null before that.
bool VideoPlayer::isPlaying() const
{
    return _playerReady && _player->rate() != 0.0f;
}

void VideoPlayer::pause()
{
    if (_playerReady && _player->rate() != 0.0f)
        _player->pause();
}

void VideoPlayer::resume()
{
    if (_playerReady && _player->rate() == 0.0f)
        _player->play();
}

void VideoPlayer::rewind()
{
    seekToTimestamp(kCMTimeZero);
}

void VideoPlayer::seekTo(float seconds)
{
    // Whole seconds: the time's scale is 1.
    seekToTimestamp(CMTimeMake(NSNumber::SaturatingInt64(seconds), 1));
}

void VideoPlayer::seekToTimestamp(CMTime time)
{
    if (_player != nullptr)
        _player->seekToTime(time);
    _lastFrameTimestamp = _curFrameTimestamp = time;
}

void VideoPlayer::prepareReader()
{
    if (!_playerReady)
        return;

    // An earlier reader is cancelled first; an AVAssetReader cannot be restarted after it has been
    // used, so each start needs a new one.
    cleanupAssetReader();

    std::shared_ptr<AVURLAsset> asset = _playerItem->asset();
    if (!CanPlayToTexture(asset->URL()))
    {
        reportErrorWithString("non-file url. no video to texture.", "prepareReader");
        return;
    }

    std::shared_ptr<NSError> error;
    _reader = AVAssetReader::assetReaderWithAsset(asset, &error);
    if (error != nullptr)
        reportError(error.get(), "prepareReader");

    // The range uses the duration stored when the item became ready, so the reader covers the
    // whole video.
    if (_reader != nullptr)
        _reader->setTimeRange(CMTimeRangeMake(kCMTimeZero, _duration));

    std::vector<std::shared_ptr<AVAssetTrack>> tracks = asset->tracksWithMediaType(AVMediaTypeVideo);
    auto settings = std::make_shared<NSDictionary>();
    settings->setObject(kCVPixelBufferPixelFormatTypeKey, NSNumber::numberWithInt(kCVPixelFormatType_32BGRA));
    _videoOut = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
        tracks.empty() ? nullptr : tracks.front(), settings);
    // Lets the output hand over its own buffers without copying each frame; their contents must
    // therefore not be modified.
    if (_videoOut != nullptr)
        _videoOut->setAlwaysCopiesSampleData(false);

    if (_reader == nullptr || !_reader->canAddOutput(_videoOut))
    {
        reportErrorWithString("canAddOutput returned false", "prepareReader");
        return;
    }
    _reader->addOutput(_videoOut);

    if (_reader->startReading())
    {
        // The old sampler state and any held sample are released before the sampler is set up
        // again.
        cleanupCVTextureCache();
        CMVideoSampling_Initialize(&_videoSampling);
    }
    else
    {
        reportError(_reader->error().get(), "prepareReader");
    }
}

// Brings the reader up to the player's clock and returns the newest frame's texture, or the last
// one while no newer frame is due. Without a reader the result is 0.
uintptr_t VideoPlayer::curFrameTexture()
{
    if (_reader == nullptr)
        return 0;

    uintptr_t lastTexture = CMVideoSampling_LastSampledTexture(&_videoSampling);
    const CMTime time = _player != nullptr ? _player->currentTime() : kCMTimeZero;

    // A route change can stop playback behind our back: restart once per change.
    if (_routeChangesHandled != _AudioRouteChangeCount)
    {
        _routeChangesHandled = _AudioRouteChangeCount;
        if (_player != nullptr && _player->rate() == 0.0f)
            _player->setRate(1.0f);
    }

    // If the clock has not moved since the last fetch, no sample is read, so a paused player keeps
    // its picture.
    if (CMTimeCompare(time, _curTime) != 0 && _reader->status() == kVideoReaderReading)
    {
        _curTime = time;
        // Reads until a frame lies after the clock, dropping those passed on the way. With the
        // clock at 0.10 s and frames every 0.04 s, it reads 0.00, 0.04, 0.08 and 0.12 and keeps
        // 0.12; a fetch at 0.11 then reads nothing.
        while (_reader->status() == kVideoReaderReading && CMTimeCompare(_curFrameTimestamp, _curTime) <= 0)
        {
            if (_cmSampleBuffer != nullptr)
                CFRelease(_cmSampleBuffer);
            _cmSampleBuffer = _videoOut->copyNextSampleBuffer();
            // No further sample, whether at the end or after a read failure: the sampler is torn
            // down and the caller gets no texture.
            if (_cmSampleBuffer == nullptr)
            {
                cleanupCVTextureCache();
                return 0;
            }
            _curFrameTimestamp = CMSampleBufferGetPresentationTimeStamp(_cmSampleBuffer);
        }

        // Only a frame newer than the last one shown is turned into a texture; the decoded size
        // then replaces the track's natural size.
        if (CMTimeCompare(_lastFrameTimestamp, _curFrameTimestamp) < 0)
        {
            _lastFrameTimestamp = _curFrameTimestamp;
            size_t w = 0, h = 0;
            lastTexture = CMVideoSampling_SampleBuffer(&_videoSampling, _cmSampleBuffer, &w, &h);
            _videoSize = CGSizeMake(static_cast<CGFloat>(w), static_cast<CGFloat>(h));
        }
    }
    return lastTexture;
}

// Builds one volume setting per audio track, matched by track ID and valid from time zero, and
// installs them together as the item's mix. Returns false until the player is ready.
bool VideoPlayer::setAudioVolume(float volume)
{
    if (!_playerReady)
        return false;

    std::vector<std::shared_ptr<AVAudioMixInputParameters>> parameters;
    for (const auto& track : _playerItem->asset()->tracksWithMediaType(AVMediaTypeAudio))
    {
        auto input = AVMutableAudioMixInputParameters::audioMixInputParameters();
        input->setVolume(volume, kCMTimeZero);
        input->setTrackID(track->trackID());
        parameters.push_back(input);
    }
    auto mix = AVMutableAudioMix::audioMix();
    mix->setInputParameters(std::move(parameters));
    _playerItem->setAudioMix(mix);
    return true;
}

// An invalid duration is given as 0 seconds.
float VideoPlayer::durationSeconds() const
{
    return CMTIME_IS_VALID(_duration) ? static_cast<float>(CMTimeGetSeconds(_duration)) : 0.0f;
}

void VideoPlayer::playerItemDidReachEnd()
{
    if (delegate != nullptr)
        delegate->onPlayerDidFinishPlayingVideo();
}

// Only counts. Playback is restarted later, in curFrameTexture, when a player sees that its
// handled count differs.
void VideoPlayer::audioRouteChanged()
{
    ++_AudioRouteChangeCount;
}

void VideoPlayer::reportError(const NSError* error, const char* category)
{
    std::printf("[%s]Error: %s\n", category, error != nullptr ? error->localizedDescription().c_str() : "(null)");
    if (error != nullptr)
        std::printf("%s\n", error->localizedFailureReason().c_str());
}

void VideoPlayer::reportErrorWithString(const char* error, const char* category)
{
    std::printf("[%s]Error: %s\n", category, error);
}

// CFRelease must not be given null, hence the test; clearing the pointer keeps a later call from
// releasing the same sample twice.
void VideoPlayer::cleanupCVTextureCache()
{
    if (_cmSampleBuffer != nullptr)
        CFRelease(_cmSampleBuffer);
    _cmSampleBuffer = nullptr;
    CMVideoSampling_Uninitialize(&_videoSampling);
}

void VideoPlayer::cleanupAssetReader()
{
    if (_reader != nullptr)
        _reader->cancelReading();
    _reader.reset();
    _videoOut.reset();
}

// Needs a non-null _playerItem; prepareAsset checks that before calling.
void VideoPlayer::stopObservingItem()
{
    _playerItem->removeObserver(this, "status");
    NSNotificationCenter::defaultCenter()->removeObserver(_itemEndToken);
    _itemEndToken = 0;
}

void VideoPlayer::cleanupPlayer()
{
    if (_player != nullptr)
    {
        // The route callback captures this, so it is unregistered before the player is given up.
        NSNotificationCenter::defaultCenter()->removeObserver(_routeToken);
        _routeToken = 0;
        if (_player->currentItem() != nullptr)
            _player->currentItem()->removeObserver(this, "status");
        _player->removeObserver(this, "currentItem");
        _player->pause();
        _player.reset();
    }
    if (_playerItem != nullptr)
    {
        _playerItem->removeObserver(this, "status");
        NSNotificationCenter::defaultCenter()->removeObserver(_itemEndToken);
        _itemEndToken = 0;
        _playerItem.reset();
    }
}

// Also run by the destructor. Frame and reader resources go first, then the player; clearing the
// flags makes playback calls refuse until another load completes.
void VideoPlayer::unloadPlayer()
{
    cleanupCVTextureCache();
    cleanupAssetReader();
    cleanupPlayer();

    _videoSize = CGSizeMake(0, 0);
    _duration = _curTime = _curFrameTimestamp = _lastFrameTimestamp = kCMTimeZero;
    _playerReady = _assetReady = _itemReady = false;
}
