#pragma once

#include <memory>
#include <vector>

#include "Platform/AVFoundation/MPMoviePlayer.h"
#include "Platform/UIKit/UIView.h"

// Full-screen movies over the platform's movie player view controller. While a movie plays the engine is paused;
// it resumes when the movie's controller has disappeared. The engine learns both functions before main runs.
extern "C" void KorvaPlayMPMovie(const char* path, const float* backgroundColor, int controlMode, int scalingMode);
extern "C" void KorvaStopMPMovieIfPlaying();

// The movie's controller: rotates and shows the status bar as the application's root view controller does, and
// cannot be pinch-zoomed.
class KorvaVideoViewController : public MPMoviePlayerViewController
{
public:
    explicit KorvaVideoViewController(std::shared_ptr<NSURL> url);

    void touchesBegan(NSSet* touches, UIEvent* event) override;
    void viewDidDisappear(bool animated) override;
};

// Ends the movie when a touch ends on it (cancel-on-touch movies).
class CancelMovieView : public UIView
{
public:
    explicit CancelMovieView(const CGRect& frame) : UIView(frame) {}
    void touchesEnded(NSSet* touches, UIEvent* event) override;
};

class MPVideoContext : public NSObject, public std::enable_shared_from_this<MPVideoContext>
{
public:
    MPVideoContext() = default;
    ~MPVideoContext() override;

    // Pauses the engine, then queues the movie's start for a later turn of the run loop.
    void initAndPlay(const std::shared_ptr<NSURL>& url, const std::shared_ptr<UIColor>& color, int controlStyle,
                     int scalingMode, bool cancelOnTouch);
    void actuallyStartTheMovie(const std::shared_ptr<NSURL>& url);
    void moviePlayBackDidFinish();
    void audioRouteChanged();
    void finish();

    std::shared_ptr<MPMoviePlayerController> moviePlayer;
    std::shared_ptr<KorvaVideoViewController> movieController;
    std::shared_ptr<UIView> overlayView;
    int controlMode = 0;
    int scalingMode = 0;
    std::shared_ptr<UIColor> bgColor;
    bool cancelOnTouch = false;

private:
    void FinishImpl();

    std::vector<uint64_t> m_Observers;
    bool m_Presented = false;
    bool m_Finished = false;
};

// The current movie context, or null.
extern std::shared_ptr<MPVideoContext>& CurContext;

// The platform values of the engine's modes (modes outside 0..3 map like 0).
int MovieControlStyleForMode(int controlMode);
bool MovieCancelsOnTouch(int controlMode);
int MovieScalingModeForMode(int scalingMode);
// The URL a movie path names: "://" a URL, a leading "/" a file, else the bundle's "Data/Raw/<path>".
std::shared_ptr<NSURL> MovieURLForPath(const char* path);

// Class patching: the class must already answer the selector (else the platform assertion); the implementation
// is added to the class or replaces its own.
void ObjCSetKnownInstanceMethod(UIControllerMethodTable& controllerClass, const char* selector,
                                UIControllerMethod implementation);
// The source class's implementation (given by an instance of it) is added to the target class or replaces its own.
void ObjCCopyInstanceMethod(UIControllerMethodTable& targetClass, const std::shared_ptr<UIViewController>& source,
                            const char* selector);
