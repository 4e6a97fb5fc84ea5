#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/CGGeometry.h"

class UIApplicationDelegate;

// What the host takes from the command line. Options of the program itself are left alone.
struct UILaunchSettings
{
    bool headless = false;      // --headless: no window even where a display exists
    int frames = 0;             // --frames N: terminate after N presented frames (0: no limit)
    std::string touchScript;    // --touch-script FILE (headless)
    std::string pngDirectory;   // --png-dir DIR: every presented frame as a PNG file (headless)
    CGSize size = CGSizeMake(320, 480); // --size WxH: the screen in points
    CGFloat scale = 2;          // --scale S: pixels per point
    std::string bundle;         // --bundle DIR: the main bundle (default: the executable's folder)
    std::string wavFile;        // --wav FILE: the program records its sound there (the host only checks the path)
    bool realTime = false;      // headless: refreshes wait for real time (the command line's choice, see below)
    std::string idiom;          // --idiom phone|tablet: the device's interface idiom (default phone)
    std::string systemVersion;  // --system-version V: the device's system version (default "8.2")
    std::string model;          // --model NAME: the hardware machine name the device poses as (default: uname's)
};

// Gives the current device the idiom, system version and machine name the settings name (those left empty stay).
void UIApplyDeviceSettings(const UILaunchSettings& settings);

// False, with the reason, on a missing or bad value.
bool UIParseLaunchSettings(int argc, char** argv, UILaunchSettings& settings, std::string& error);

// Whether a headless run started from this command line waits for real time between refreshes (60 a second)
// rather than moving its virtual clock straight on: a run a person watches, which neither ends after a count of
// frames, nor follows a touch script, nor records frames or sound. The parse stores the answer in `realTime`.
bool UIHeadlessPacesAtRealTime(const UILaunchSettings& settings);

// One line of a touch script: "<seconds> <event> [finger x y]", events began, moved, ended, cancelled (with a
// finger number and a point of the screen in points), resign, active and quit; and keyboard input: "<seconds> text
// <words>" types the words (joined by single spaces) into the text input that has the keyboard, "<seconds> key
// return|escape" presses that key. '#' starts a comment.
struct UIScriptEvent
{
    enum Kind
    {
        kBegan,
        kMoved,
        kEnded,
        kCancelled,
        kResign,
        kActive,
        kQuit,
        kText,
        kKey
    };
    double time = 0;
    Kind kind = kQuit;
    int finger = 0;
    CGPoint point;
    // kText: the text; kKey: "return" or "escape".
    std::string text;
    int line = 0;
};

// False with "<name>:<line>: <reason>" on the first bad line: an unknown event, a missing or extra field, a bad
// number, a time before the previous line's, a finger that is not down (or already down).
bool UIParseTouchScript(const std::string& text, const std::string& name, std::vector<UIScriptEvent>& events,
                        std::string& error);

// The application host behind UIApplicationMain: the screen, a backend that drives the main run loop (a window
// through SDL where a display exists, else headless with a virtual clock), and the application's life cycle.
class UIApplicationHost
{
public:
    // Virtual clock of the headless backend: 60 refreshes per second, each this many ticks (nanoseconds).
    static constexpr uint64_t kHeadlessRefreshTicks = 16666667;

    // Sets up screen, backend and signals and makes the delegate the shared application's (after its init).
    static bool Start(const UILaunchSettings& settings, std::shared_ptr<UIApplicationDelegate> delegate,
                      std::string& error);
    // Launch callbacks, then the first activation.
    static void Launch();
    // Turns of the main run loop until a termination is asked for, then applicationWillTerminate.
    static void Run();
    // Quit, the frame limit and SIGINT/SIGTERM end here: the current turn completes, then Run returns.
    static void RequestTerminate();
    static bool TerminateRequested();
    static void Shutdown();

    static bool IsStarted();
    static bool IsHeadless();
    static bool IsActive();
    static unsigned PresentedFrameCount();

    // The screen and the key window take a new size in points (a resized desktop window, or a test): the window's
    // views follow their autoresizing masks and lay out.
    static void ResizeScreen(const CGSize& size);

    // Backend side: activation changes go through these so that each is sent once per change.
    static void SendWillResignActive();
    static void SendDidBecomeActive();
    // True once after SIGINT or SIGTERM arrived.
    static bool ConsumeTerminationSignal();
};
