#pragma once

#include <memory>

#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/Foundation/NSObject.h"
#include "Platform/QuartzCore/CADisplayLink.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIView.h"

class KorvaView;
class DisplayConnection;
class RenderPluginDelegate;

extern "C" {
// Process-wide state of the shell, main thread only.
extern bool _korvaAppReady;       // the game view has been shown: the engine is fully started (never cleared)
extern bool _startKorvaScheduled; // startKorva has been queued (never cleared)
extern bool _didResignActive;     // the application is not active: no repaint and no present
extern bool _skipPresent;         // frames that must be rendered but not shown
extern bool _renderingInited;     // the shell's rendering set-up ran
}

// The application delegate: owns the engine's process life. Starts the engine without graphics at launch,
// with graphics on the first activation, pauses and resumes it with the application's focus and cleans it up on
// termination. The platform makes it from the class name in AppControllerClassName, so a subclass may take
// its place.
class KorvaAppController : public UIApplicationDelegate
{
public:
    KorvaAppController();
    ~KorvaAppController() override;

    // The platform initialiser: tells a subclass that still implements a retired method.
    void init() override;

    bool applicationWillFinishLaunching(UIApplication* application, NSDictionary* launchOptions) override;
    bool applicationDidFinishLaunching(UIApplication* application, NSDictionary* launchOptions) override;
    void applicationDidBecomeActive(UIApplication* application) override;
    void applicationWillResignActive(UIApplication* application) override;
    void applicationDidEnterBackground(UIApplication* application) override;
    void applicationWillEnterForeground(UIApplication* application) override;
    void applicationDidReceiveMemoryWarning(UIApplication* application) override;
    void applicationWillTerminate(UIApplication* application) override;
    unsigned supportedInterfaceOrientationsForWindow(UIApplication* application, UIWindow* window) override;
    void didReceiveLocalNotification(UIApplication* application,
                                     const std::shared_ptr<UILocalNotification>& notification) override;
    void didReceiveRemoteNotification(UIApplication* application,
                                      const std::shared_ptr<NSDictionary>& userInfo) override;
    void didRegisterForRemoteNotificationsWithDeviceToken(UIApplication* application,
                                                          const std::shared_ptr<NSData>& deviceToken) override;
    void didFailToRegisterForRemoteNotificationsWithError(UIApplication* application,
                                                          const std::shared_ptr<NSError>& error) override;
    bool openURL(UIApplication* application, const std::shared_ptr<NSURL>& url,
                 const std::shared_ptr<NSString>& sourceApplication, const NSObjectRef& annotation) override;

    // First activation, one run-loop turn after it.
    virtual void startKorva(UIApplication* application);
    // Hooks for subclasses: the end of launching, and graphics ready before the render delegate is told.
    virtual void preStartKorva() {}
    virtual void shouldAttachRenderDelegate() {}

    KorvaView* korvaView() const { return _korvaView.get(); }
    UIWindow* window() const { return _window.get(); }
    void setWindow(UIWindow* window) {}
    UIView* rootView() const { return _rootView.get(); }
    UIViewController* rootViewController() const { return _rootController.get(); }
    DisplayConnection* mainDisplay() const { return _mainDisplay.get(); }
    int interfaceOrientation() const { return _curOrientation; }
    RenderPluginDelegate* renderDelegate() const { return _renderDelegate.get(); }
    void setRenderDelegate(std::shared_ptr<RenderPluginDelegate> renderDelegate)
    {
        _renderDelegate = std::move(renderDelegate);
    }
    CADisplayLink* korvaDisplayLink() const { return _korvaDisplayLink.get(); }
    CADisplayLink* displayLink() const { return _displayLink.get(); }
    bool paused() const;
    void setPaused(bool paused);

    // Rendering (frame driver and graphics callbacks).
    void selectRenderingAPI();
    int renderingAPI() const;
    void createDisplayLink();
    void repaintDisplayLink();
    void repaint();
    void callbackGfxInited();
    void callbackPresent(const void* frameStats);
    void callbackFramerateChange(int targetFPS);

    // View handling.
    virtual std::shared_ptr<KorvaView> createKorvaView();
    virtual void willStartWithViewController(const std::shared_ptr<UIViewController>& controller);
    virtual void createUI();
    virtual void showGameUI();
    void checkOrientationRequest();

    // Retired: never called. A subclass implementing one fails an assertion at init.
    virtual void createKorvaViewImpl() {}
    virtual void createViewHierarchyImpl() {}
    virtual void createViewHierarchy() {}

protected:
    std::shared_ptr<KorvaView> _korvaView;
    std::shared_ptr<CADisplayLink> _displayLink;
    std::shared_ptr<UIWindow> _window;
    std::shared_ptr<UIView> _rootView;
    std::shared_ptr<UIViewController> _rootController;
    std::shared_ptr<DisplayConnection> _mainDisplay;
    std::shared_ptr<UIViewController> _viewControllerForOrientation[5];
    int _curOrientation = 0;
    std::shared_ptr<RenderPluginDelegate> _renderDelegate;
    std::shared_ptr<CADisplayLink> _korvaDisplayLink;
};

// The shared application's delegate when it is a KorvaAppController.
KorvaAppController* GetAppController();

// Posts a notification with the application delegate as the object and the argument as the user information.
void AppController_SendNotificationWithArg(const char* name, NSObjectRef argument);

// Names of the notifications re-posted for plug-ins and the engine.
extern const char* const kKorvaDidReceiveLocalNotification;
extern const char* const kKorvaDidReceiveRemoteNotification;
extern const char* const kKorvaDidRegisterForRemoteNotificationsWithDeviceToken;
extern const char* const kKorvaDidFailToRegisterForRemoteNotificationsWithError;
extern const char* const kKorvaOnOpenURL;

// One frame: input, display set-up, the engine's player loop, tear-down.
extern "C" void KorvaRepaint();
