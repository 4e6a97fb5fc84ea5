#include "Platform/UIKit/UIApplication.h"

#include <atomic>
#include <cstdlib>
#include <map>

#include "Platform/Foundation/NSLog.h"
#include "Platform/UIKit/UIApplicationHost.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIView.h"

const char* const UIApplicationLaunchOptionsLocalNotificationKey = "UIApplicationLaunchOptionsLocalNotificationKey";
const char* const UIApplicationDidFinishLaunchingNotification = "UIApplicationDidFinishLaunchingNotification";
const char* const UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
const char* const UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
const char* const UIApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
const char* const UIApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
const char* const UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
const char* const UIApplicationLaunchOptionsRemoteNotificationKey = "UIApplicationLaunchOptionsRemoteNotificationKey";

namespace
{
std::map<std::string, UIApplicationDelegateFactory>& DelegateClasses()
{
    static auto* classes = new std::map<std::string, UIApplicationDelegateFactory>();
    return *classes;
}

UIApplication*& SharedApplicationSlot()
{
    static UIApplication* application = nullptr;
    return application;
}
}

void UIApplicationRegisterDelegateClass(const char* name, UIApplicationDelegateFactory factory)
{
    if (name != nullptr && factory != nullptr)
        DelegateClasses()[name] = factory;
}

UIApplicationDelegateFactory UIApplicationDelegateClassNamed(const char* name)
{
    if (name == nullptr)
        return nullptr;
    auto it = DelegateClasses().find(name);
    return it != DelegateClasses().end() ? it->second : nullptr;
}

namespace
{
std::atomic<bool> gIdleTimerDisabled{ false };
}

bool UIApplication::idleTimerDisabled()
{
    return gIdleTimerDisabled.load();
}

void UIApplication::setIdleTimerDisabled(bool disabled)
{
    gIdleTimerDisabled.store(disabled);
}

UIApplication* UIApplication::sharedApplication()
{
    return SharedApplicationSlot();
}

UIWindow* UIApplication::keyWindow() const
{
    return UIWindow::keyWindow();
}

void UIApplication::SetSharedApplication(std::shared_ptr<UIApplicationDelegate> delegate)
{
    ClearSharedApplication();
    UIApplication* application = new UIApplication();
    application->m_Delegate = std::move(delegate);
    SharedApplicationSlot() = application;
}

void UIApplication::ClearSharedApplication()
{
    delete SharedApplicationSlot();
    SharedApplicationSlot() = nullptr;
}

int UIApplicationMain(int argc, char* argv[], const char* principalClassName, const char* delegateClassName)
{
    (void)principalClassName;
    UILaunchSettings settings;
    std::string error;
    if (!UIParseLaunchSettings(argc, argv, settings, error))
    {
        NSLog("%@", error.c_str());
        std::exit(1);
    }

    UIApplicationDelegateFactory factory = UIApplicationDelegateClassNamed(delegateClassName);
    if (factory == nullptr)
    {
        NSLog("UIApplicationMain: no application delegate class named %@",
              delegateClassName != nullptr ? delegateClassName : "(null)");
        std::exit(1);
    }
    std::shared_ptr<UIApplicationDelegate> delegate(factory());

    if (!UIApplicationHost::Start(settings, delegate, error))
    {
        NSLog("%@", error.c_str());
        std::exit(1);
    }
    delegate.reset();
    UIApplicationHost::Launch();
    UIApplicationHost::Run();
    UIApplicationHost::Shutdown();
    return 0;
}

namespace
{
int gStatusBarOrientation = UIInterfaceOrientationPortrait;
CGFloat gStatusBarHeight = 20;
int gStatusBarHiddenSetting = -1; // -1: as the root view controller prefers
}

CGRect UIApplication::statusBarFrame()
{
    const CGFloat width = UIScreen::mainScreen() != nullptr ? UIScreen::mainScreen()->bounds().size.width : 0;
    return CGRectMake(0, 0, width, isStatusBarHidden() ? 0 : gStatusBarHeight);
}

bool UIApplication::isStatusBarHidden()
{
    if (gStatusBarHiddenSetting >= 0)
        return gStatusBarHiddenSetting != 0;
    UIWindow* window = UIWindow::keyWindow();
    if (window != nullptr && window->rootViewController() != nullptr)
        return window->rootViewController()->sendPrefersStatusBarHidden();
    return false;
}

void UIApplication::setStatusBarHidden(bool hidden)
{
    gStatusBarHiddenSetting = hidden ? 1 : 0;
}

void UIApplication::SetStatusBarHeight(CGFloat height)
{
    gStatusBarHeight = height;
    gStatusBarHiddenSetting = -1;
}

int UIApplication::statusBarOrientation()
{
    return gStatusBarOrientation;
}

void UIApplication::setStatusBarOrientation(int orientation)
{
    gStatusBarOrientation = orientation;
}
