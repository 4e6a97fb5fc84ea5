#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/NSObject.h"
#include "Platform/UIKit/UIView.h"

// Full-screen movie playback. There is no media player here: a movie plays nothing. Once its view controller
// has appeared, the player posts MPMoviePlayerPlaybackDidFinishNotification on the next run-loop turn, unless a
// test holds playback (MPMoviePlayerHost). Every player records what it is asked (MPMoviePlayerHost::Journal).

extern const char* const MPMoviePlayerPlaybackDidFinishNotification;
extern const char* const MPMoviePlayerDidExitFullscreenNotification;
// The audio session's route change (headphones plugged in or out).
extern const char* const AVAudioSessionRouteChangeNotification;

enum MPMovieControlStyle
{
    MPMovieControlStyleNone = 0,
    MPMovieControlStyleEmbedded = 1,
    MPMovieControlStyleFullscreen = 2
};

enum MPMovieScalingMode
{
    MPMovieScalingModeNone = 0,
    MPMovieScalingModeAspectFit = 1,
    MPMovieScalingModeAspectFill = 2,
    MPMovieScalingModeFill = 3
};

class MPMoviePlayerController : public NSObject
{
public:
    explicit MPMoviePlayerController(std::shared_ptr<NSURL> url);
    ~MPMoviePlayerController() override;

    NSURL* contentURL() const { return m_URL.get(); }
    // The view behind the movie; its background colour shows around it.
    UIView* backgroundView() const { return m_BackgroundView.get(); }
    const std::shared_ptr<UIView>& backgroundViewRef() const { return m_BackgroundView; }
    int controlStyle() const { return m_ControlStyle; }
    void setControlStyle(int style);
    int scalingMode() const { return m_ScalingMode; }
    void setScalingMode(int mode);

    void play();
    void pause();
    void stop();
    bool isPlaying() const { return m_Playing; }

private:
    friend struct MPMoviePlayerHost;
    std::shared_ptr<NSURL> m_URL;
    std::shared_ptr<UIView> m_BackgroundView;
    int m_ControlStyle = MPMovieControlStyleEmbedded;
    int m_ScalingMode = MPMovieScalingModeAspectFit;
    bool m_Playing = false;
    uint64_t m_PlayToken = 0;
};

class MPMoviePlayerViewController : public UIViewController
{
public:
    // A controller whose player plays the URL; the URL must not be null.
    explicit MPMoviePlayerViewController(std::shared_ptr<NSURL> url);

    const std::shared_ptr<MPMoviePlayerController>& moviePlayer() const { return m_Player; }

    // The movie starts when the controller has appeared.
    void viewDidAppear(bool animated) override;

private:
    std::shared_ptr<MPMoviePlayerController> m_Player;
};

// Test side of the layer.
struct MPMoviePlayerHost
{
    // "new <url>", "backgroundColor r g b a", "controlStyle N", "scalingMode N", "play", "pause", "stop",
    // "finished", "refused <url>", in order.
    static std::vector<std::string> Journal();
    static void ClearJournal();
    // Held movies play until FinishHeld or a stop.
    static void SetHoldPlayback(bool hold);
    // Posts playback-did-finish for every held, playing movie.
    static void FinishHeld();
    // Whether a controller can be made for a URL: refused URLs give none (no controller, no player).
    static void SetRefuseURLs(bool refuse);
    static bool RefusesURLs();
    // Posts the audio route change.
    static void PostRouteChange();
    static int LivePlayers();
};

// Whether a movie controller can be made for the URL (a null URL or a refusing host: no); a refusal is journalled.
bool MPCanMakeMovieController(const NSURL* url);
