/*
 * Simulates movie playback without showing anything: play() marks a controller as playing and,
 * unless playback is held, queues a main-queue block that ends it and posts the finish
 * notification. The journal, the list of live controllers, the hold and refuse switches and the
 * token counter are globals shared by all players. Code that runs later, in the queued block or
 * FinishHeld, looks a controller up in the live list before touching it, as it may be gone by
 * then. The host functions read and switch this shared state.
 */
#include "Platform/AVFoundation/MPMoviePlayer.h"

#include <algorithm>
#include <cstdio>

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSRunLoop.h"

const char* const MPMoviePlayerPlaybackDidFinishNotification = "MPMoviePlayerPlaybackDidFinishNotification";
const char* const MPMoviePlayerDidExitFullscreenNotification = "MPMoviePlayerDidExitFullscreenNotification";
const char* const AVAudioSessionRouteChangeNotification = "AVAudioSessionRouteChangeNotification";

namespace
{
std::vector<std::string> gMPJournal;
// Non-owning: the constructor adds and the destructor removes, so being listed means the object is
// alive.
std::vector<MPMoviePlayerController*> gMPPlayers;
bool gMPHold = false;
bool gMPRefuse = false;
// Shared by all players, so a new player at a destroyed one's address still gets a different
// token. The first token is 1, which leaves 0 for stopped.
uint64_t gMPPlayTokens = 0;

void MPRecord(const std::string& line)
{
    gMPJournal.push_back(line);
}

void MPPostFinished(MPMoviePlayerController* player)
{
    // Journalled before posting, so observers already find the entry.
    MPRecord("finished");
    NSNotificationCenter::defaultCenter()->postNotificationName(MPMoviePlayerPlaybackDidFinishNotification, player,
                                                                nullptr);
}
}

bool MPCanMakeMovieController(const NSURL* url)
{
    if (url != nullptr && !gMPRefuse)
        return true;
    MPRecord("refused " + (url != nullptr ? url->absoluteString() : std::string("(null)")));
    return false;
}

MPMoviePlayerController::MPMoviePlayerController(std::shared_ptr<NSURL> url)
    : m_URL(std::move(url)), m_BackgroundView(std::make_shared<UIView>(CGRectMake(0, 0, 0, 0)))
{
    gMPPlayers.push_back(this);
    MPRecord("new " + (m_URL != nullptr ? m_URL->absoluteString() : std::string("(null)")));
}

MPMoviePlayerController::~MPMoviePlayerController()
{
    gMPPlayers.erase(std::remove(gMPPlayers.begin(), gMPPlayers.end(), this), gMPPlayers.end());
}

void MPMoviePlayerController::setControlStyle(int style)
{
    m_ControlStyle = style;
    MPRecord("controlStyle " + std::to_string(style));
}

void MPMoviePlayerController::setScalingMode(int mode)
{
    m_ScalingMode = mode;
    MPRecord("scalingMode " + std::to_string(mode));
}

void MPMoviePlayerController::play()
{
    MPRecord("play");
    // A repeated play is journalled but queues no second finish.
    if (m_Playing)
        return;
    m_Playing = true;
    const uint64_t token = ++gMPPlayTokens;
    m_PlayToken = token;
    if (const UIColor* color = m_BackgroundView->backgroundColor())
    {
        char text[96];
        std::snprintf(text, sizeof(text), "backgroundColor %g %g %g %g", color->red(), color->green(), color->blue(),
                      color->alpha());
        MPRecord(text);
    }
    // Holding only stops new blocks from being queued; one queued earlier still runs.
    if (gMPHold)
        return;
    // Nothing to show: the movie is over on the next turn.
    dispatch_async(dispatch_get_main_queue(), [this, token] {
        // The list is searched first, so members are read only on a live object. After play, stop,
        // play, the first block holds token 1, finds 2 and returns; the second posts once.
        if (std::find(gMPPlayers.begin(), gMPPlayers.end(), this) == gMPPlayers.end() || m_PlayToken != token ||
            !m_Playing)
            return;
        // Cleared before posting, so an observer may call play() again.
        m_Playing = false;
        MPPostFinished(this);
    });
}

void MPMoviePlayerController::pause()
{
    MPRecord("pause");
}

void MPMoviePlayerController::stop()
{
    MPRecord("stop");
    m_Playing = false;
    // No block carries token 0, so a queued finish goes quiet.
    m_PlayToken = 0;
}

MPMoviePlayerViewController::MPMoviePlayerViewController(std::shared_ptr<NSURL> url)
    : m_Player(std::make_shared<MPMoviePlayerController>(std::move(url)))
{
    setView(std::make_shared<UIView>(CGRectMake(0, 0, 0, 0)));
    view()->addSubview(m_Player->backgroundViewRef());
}

void MPMoviePlayerViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    m_Player->play();
}

std::vector<std::string> MPMoviePlayerHost::Journal()
{
    return gMPJournal;
}

void MPMoviePlayerHost::ClearJournal()
{
    gMPJournal.clear();
}

void MPMoviePlayerHost::SetHoldPlayback(bool hold)
{
    gMPHold = hold;
}

void MPMoviePlayerHost::FinishHeld()
{
    // A copy, because observers may create or destroy players during the loop.
    const std::vector<MPMoviePlayerController*> players = gMPPlayers;
    for (MPMoviePlayerController* player : players)
        if (std::find(gMPPlayers.begin(), gMPPlayers.end(), player) != gMPPlayers.end() && player->isPlaying())
        {
            player->m_Playing = false;
            MPPostFinished(player);
        }
}

void MPMoviePlayerHost::SetRefuseURLs(bool refuse)
{
    gMPRefuse = refuse;
}

bool MPMoviePlayerHost::RefusesURLs()
{
    return gMPRefuse;
}

void MPMoviePlayerHost::PostRouteChange()
{
    NSNotificationCenter::defaultCenter()->postNotificationName(AVAudioSessionRouteChangeNotification, nullptr, nullptr);
}

int MPMoviePlayerHost::LivePlayers()
{
    return static_cast<int>(gMPPlayers.size());
}
