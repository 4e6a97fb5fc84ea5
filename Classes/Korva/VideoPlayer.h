#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Classes/Korva/CMVideoSampling.h"
#include "Platform/AVFoundation/AVFoundation.h"
#include "Platform/UIKit/UIView.h"

// Told when a player became ready and when its item played to the end.
class VideoPlayerDelegate
{
public:
    virtual ~VideoPlayerDelegate() = default;
    virtual void onPlayerReady() = 0;
    virtual void onPlayerDidFinishPlayingVideo() = 0;
};

// A view whose layer is a player layer; it lets go of the player when it is destroyed.
class VideoPlayerView : public UIView
{
public:
    explicit VideoPlayerView(const CGRect& frame) : UIView(frame) {}
    ~VideoPlayerView() override;

    std::shared_ptr<AVPlayer> player();
    void setPlayer(std::shared_ptr<AVPlayer> player);

protected:
    std::shared_ptr<CALayer> makeLayer() const override;
};

// Audio route changes seen so far; each texture player restarts at most once per change, at its next fetch.
extern "C" int _AudioRouteChangeCount;

// A player for one video file, into a view or into a texture whose frames are read in step with the player's
// clock. Main thread only; made with std::make_shared (loading hands itself to the main queue).
class VideoPlayer : public NSObject, public NSKeyValueObserver, public std::enable_shared_from_this<VideoPlayer>
{
public:
    VideoPlayer();
    ~VideoPlayer() override;

    std::shared_ptr<VideoPlayerDelegate> delegate;

    static bool CanPlayToTexture(const std::shared_ptr<NSURL>& url);

    bool loadVideo(const std::shared_ptr<NSURL>& url);
    bool playToView(VideoPlayerView* view);
    bool playToTexture();
    bool isPlaying() const;
    void pause();
    void resume();
    void rewind();
    void seekTo(float seconds);
    void seekToTimestamp(CMTime time);
    // The texture of the frame for the player's current time (0: none); once per rendered frame.
    uintptr_t curFrameTexture();
    bool setAudioVolume(float volume);
    bool readyToPlay() const { return _playerReady; }
    CGSize videoSize() const { return _videoSize; }
    CMTime duration() const { return _duration; }
    float durationSeconds() const;
    void unloadPlayer();

    void reportError(const NSError* error, const char* category);
    void reportErrorWithString(const char* error, const char* category);

    // Loading's completion, on the main queue.
    void prepareAsset(const std::shared_ptr<AVURLAsset>& asset, const std::vector<std::string>& keys);
    void observeValueForKeyPath(const std::string& keyPath, NSObject* object, const NSDictionary& change,
                                void* context) override;
    void playerItemDidReachEnd();
    void audioRouteChanged();

    // Read-only views for tests and callers.
    AVPlayer* player() const { return _player.get(); }
    AVPlayerItem* playerItem() const { return _playerItem.get(); }
    AVAssetReader* reader() const { return _reader.get(); }
    const CMVideoSampling& videoSampling() const { return _videoSampling; }
    CMTime curTime() const { return _curTime; }
    CMTime curFrameTimestamp() const { return _curFrameTimestamp; }
    CMTime lastFrameTimestamp() const { return _lastFrameTimestamp; }
    bool assetReady() const { return _assetReady; }
    bool itemReady() const { return _itemReady; }

private:
    bool _play(VideoPlayerView* view);
    void prepareReader();
    void cleanupCVTextureCache();
    void cleanupAssetReader();
    void cleanupPlayer();
    void stopObservingItem();

    std::shared_ptr<AVPlayerItem> _playerItem;
    std::shared_ptr<AVPlayer> _player;
    std::shared_ptr<AVAssetReader> _reader;
    std::shared_ptr<AVAssetReaderTrackOutput> _videoOut;
    CMSampleBufferRef _cmSampleBuffer = nullptr;
    CMVideoSampling _videoSampling = { nullptr, nullptr, nullptr };
    CMTime _duration = kCMTimeZero;
    CMTime _curTime = kCMTimeZero;
    CMTime _curFrameTimestamp = kCMTimeZero;
    CMTime _lastFrameTimestamp = kCMTimeZero;
    CGSize _videoSize = CGSizeMake(0, 0);
    bool _playerReady = false;
    bool _assetReady = false;
    bool _itemReady = false;

    // Observation tokens of the notification center (0: none) and the route changes this player has handled.
    uint64_t _itemEndToken = 0;
    uint64_t _routeToken = 0;
    int _routeChangesHandled = 0;
};
