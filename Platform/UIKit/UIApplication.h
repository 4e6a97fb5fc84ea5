#pragma once

#include <string>
#include <vector>

#include <memory>
#include <string>

#include "Platform/Foundation/CGGeometry.h"
#include "Platform/Foundation/NSCollections.h"

class UIWindow;
class UIApplication;

extern const char* const UIApplicationLaunchOptionsLocalNotificationKey;

// Posted on the default notification centre with the application as object, after the delegate's matching call.
extern const char* const UIApplicationDidFinishLaunchingNotification;
extern const char* const UIApplicationDidBecomeActiveNotification;
extern const char* const UIApplicationWillResignActiveNotification;
extern const char* const UIApplicationDidEnterBackgroundNotification;
extern const char* const UIApplicationWillEnterForegroundNotification;
extern const char* const UIApplicationWillTerminateNotification;
extern const char* const UIApplicationLaunchOptionsRemoteNotificationKey;

enum UIInterfaceOrientation
{
    UIInterfaceOrientationUnknown = 0,
    UIInterfaceOrientationPortrait = 1,
    UIInterfaceOrientationPortraitUpsideDown = 2,
    UIInterfaceOrientationLandscapeRight = 3,
    UIInterfaceOrientationLandscapeLeft = 4
};

enum UIInterfaceOrientationMask
{
    UIInterfaceOrientationMaskPortrait = 1 << UIInterfaceOrientationPortrait,
    UIInterfaceOrientationMaskPortraitUpsideDown = 1 << UIInterfaceOrientationPortraitUpsideDown,
    UIInterfaceOrientationMaskLandscapeRight = 1 << UIInterfaceOrientationLandscapeRight,
    UIInterfaceOrientationMaskLandscapeLeft = 1 << UIInterfaceOrientationLandscapeLeft,
    UIInterfaceOrientationMaskAll = 30
};

class UILocalNotification : public NSObject
{
public:
    explicit UILocalNotification(std::string alertBody = std::string()) : m_AlertBody(std::move(alertBody)) {}
    const std::string& alertBody() const { return m_AlertBody; }
    void setAlertBody(std::string alertBody) { m_AlertBody = std::move(alertBody); }
    // Null when the notification carries no user information.
    const std::shared_ptr<NSDictionary>& userInfo() const { return m_UserInfo; }
    void setUserInfo(std::shared_ptr<NSDictionary> userInfo) { m_UserInfo = std::move(userInfo); }
    // A new notification with the same fields (the user information shared).
    std::shared_ptr<UILocalNotification> copy() const
    {
        auto other = std::make_shared<UILocalNotification>(m_AlertBody);
        other->m_UserInfo = m_UserInfo;
        return other;
    }

private:
    std::string m_AlertBody;
    std::shared_ptr<NSDictionary> m_UserInfo;
};

// The application's delegate: every callback arrives on the main thread.
class UIApplicationDelegate : public NSObject
{
public:
    // Runs once after the host made the delegate, before any callback.
    virtual void init() {}

    virtual bool applicationWillFinishLaunching(UIApplication* application, NSDictionary* launchOptions)
    {
        return true;
    }
    virtual bool applicationDidFinishLaunching(UIApplication* application, NSDictionary* launchOptions)
    {
        return true;
    }
    virtual void applicationDidBecomeActive(UIApplication* application) {}
    virtual void applicationWillResignActive(UIApplication* application) {}
    virtual void applicationDidEnterBackground(UIApplication* application) {}
    virtual void applicationWillEnterForeground(UIApplication* application) {}
    virtual void applicationDidReceiveMemoryWarning(UIApplication* application) {}
    virtual void applicationWillTerminate(UIApplication* application) {}
    virtual unsigned supportedInterfaceOrientationsForWindow(UIApplication* application, UIWindow* window)
    {
        return UIInterfaceOrientationMaskAll;
    }
    virtual void didReceiveLocalNotification(UIApplication* application,
                                             const std::shared_ptr<UILocalNotification>& notification) {}
    virtual void didReceiveRemoteNotification(UIApplication* application,
                                              const std::shared_ptr<NSDictionary>& userInfo) {}
    virtual void didRegisterForRemoteNotificationsWithDeviceToken(UIApplication* application,
                                                                  const std::shared_ptr<NSData>& deviceToken) {}
    virtual void didFailToRegisterForRemoteNotificationsWithError(UIApplication* application,
                                                                  const std::shared_ptr<NSError>& error) {}
    virtual bool openURL(UIApplication* application, const std::shared_ptr<NSURL>& url,
                         const std::shared_ptr<NSString>& sourceApplication, const NSObjectRef& annotation)
    {
        return false;
    }
};

typedef UIApplicationDelegate* (*UIApplicationDelegateFactory)();

// The delegate classes UIApplicationMain can make, by name.
void UIApplicationRegisterDelegateClass(const char* name, UIApplicationDelegateFactory factory);
UIApplicationDelegateFactory UIApplicationDelegateClassNamed(const char* name);

class UIApplication : public NSObject
{
public:
    // Null until the host has started.
    static UIApplication* sharedApplication();

    UIApplicationDelegate* delegate() const { return m_Delegate.get(); }
    UIWindow* keyWindow() const;

    // The idle timer (screen dimming and locking) is on unless disabled. The layer keeps the flag for the
    // process, so it can be read and set before the host starts; the window backend maps it to the screen saver.
    static bool idleTimerDisabled();
    static void setIdleTimerDisabled(bool disabled);

    // Kept for the process; nothing is drawn (portrait at start).
    static int statusBarOrientation();
    static void setStatusBarOrientation(int orientation);
    // The status bar lies along the top of the screen, 0 high while hidden. It is hidden as the key window's root
    // view controller prefers, unless setStatusBarHidden decided it.
    static CGRect statusBarFrame();
    static bool isStatusBarHidden();
    static void setStatusBarHidden(bool hidden);
    // Host side: the height of a shown status bar (20 points by default); forgets setStatusBarHidden.
    static void SetStatusBarHeight(CGFloat height);

    // Hands the URL to the desktop's opener (xdg-open, as its one argument, never through a shell) when the host
    // shows a window; a headless host opens nothing. An address the opener may not be given (isOpenableURL) is
    // refused with a log line. False when nothing was started.
    bool openURL(const std::shared_ptr<NSURL>& url);
    // What the desktop's opener may be given: an http or https address, not starting with '-', without control
    // characters.
    static bool isOpenableURL(const std::string& address);
    // -canOpenURL: true when the address's scheme is one of the installed schemes (http and https always; the
    // others from the setting, empty unless set). -openURL: hands the address to the opener; false for an address
    // without a scheme. Callable before the host starts, from any thread.
    static bool canOpenURL(const std::string& address);
    static bool openURL(const std::string& address);
    // Schemes of other apps taken as installed (without "://"); the environment variable
    // KORVA_INSTALLED_URL_SCHEMES (comma-separated) gives the starting list.
    static void setInstalledURLSchemes(std::vector<std::string> schemes);
    // The opener: by default it records the address (see openedURLs) and logs it; a test or the window backend
    // may set its own (null restores the default).
    typedef void (*URLOpener)(const std::string& address);
    static void setURLOpener(URLOpener opener);
    // Addresses the default opener received, oldest first; taking them clears the list.
    static std::vector<std::string> takeOpenedURLs();

    // Host side.
    static void SetSharedApplication(std::shared_ptr<UIApplicationDelegate> delegate);
    static void ClearSharedApplication();

private:
    std::shared_ptr<UIApplicationDelegate> m_Delegate;
};

// Reads the host's options from the command line (the rest is left to the program), starts the host with a
// delegate of the named class, sends the launch and activation callbacks and runs the main run loop until the
// application terminates; then returns 0. A bad option or an unknown class ends the process with status 1.
int UIApplicationMain(int argc, char* argv[], const char* principalClassName, const char* delegateClassName);
