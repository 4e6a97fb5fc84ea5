/*
 * Starts and holds the application object, tracks status bar and idle timer settings, and opens
 * addresses. UIApplicationMain looks up a delegate factory by name, so the class must be
 * registered before it runs, and then hands control to UIApplicationHost. There are two separate
 * ways to open an address: the NSURL overload starts a desktop program, while the string overload
 * calls an installed opener or records the address. The string overload, canOpenURL and their
 * setters share one state guarded by a mutex.
 */
#include "Platform/UIKit/UIApplication.h"

#include <atomic>
#include <cstdlib>
#include <cctype>
#include <map>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <mutex>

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
// A function-local static exists as soon as it is first asked for, so classes can be registered
// from static initialisers in other files whatever order those run in.
std::map<std::string, UIApplicationDelegateFactory>& DelegateClasses()
{
    static auto* classes = new std::map<std::string, UIApplicationDelegateFactory>();
    return *classes;
}

// Returns a reference to the pointer, so the set and clear methods can replace it in place.
UIApplication*& SharedApplicationSlot()
{
    static UIApplication* application = nullptr;
    return application;
}
}

// A null name or factory is ignored, and registering a name again replaces its factory.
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

// Deletes the previous application first, so pointers obtained earlier from sharedApplication
// become invalid. The new application shares ownership of the delegate.
void UIApplication::SetSharedApplication(std::shared_ptr<UIApplicationDelegate> delegate)
{
    ClearSharedApplication();
    UIApplication* application = new UIApplication();
    application->m_Delegate = std::move(delegate);
    SharedApplicationSlot() = application;
}

void UIApplication::ClearSharedApplication()
{
    // Deleting null does nothing, so this may be called when no application is set.
    delete SharedApplicationSlot();
    SharedApplicationSlot() = nullptr;
}

// Bad launch settings, an unregistered delegate class or a failed host start are logged and end
// the process with status 1. After that the order is Launch, Run, Shutdown, and 0 is returned once
// Run has come back.
int UIApplicationMain(int argc, char* argv[], const char* principalClassName, const char* delegateClassName)
{
    (void)principalClassName;
    UILaunchSettings settings;
    std::string error;
    if (!UIParseLaunchSettings(argc, argv, settings, error))
    {
        NSLog("%s", error.c_str());
        std::exit(1);
    }

    UIApplicationDelegateFactory factory = UIApplicationDelegateClassNamed(delegateClassName);
    if (factory == nullptr)
    {
        NSLog("UIApplicationMain: no application delegate class named %s",
              delegateClassName != nullptr ? delegateClassName : "(null)");
        std::exit(1);
    }
    std::shared_ptr<UIApplicationDelegate> delegate(factory());

    if (!UIApplicationHost::Start(settings, delegate, error))
    {
        NSLog("%s", error.c_str());
        std::exit(1);
    }
    // Gives up the local reference, so this stack frame does not keep the delegate alive through
    // the run and shutdown.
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
    // Without a main screen the width is 0. When the bar is hidden the frame keeps its width but
    // has height 0, so layout code can subtract the height without a separate test.
    const CGFloat width = UIScreen::mainScreen() != nullptr ? UIScreen::mainScreen()->bounds().size.width : 0;
    return CGRectMake(0, 0, width, isStatusBarHidden() ? 0 : gStatusBarHeight);
}

// An explicit setStatusBarHidden wins. Otherwise the key window's root view controller decides,
// and with no window or controller the bar counts as visible.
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

// Also drops any explicit hidden setting, so the root view controller decides again.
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

extern char** environ;

bool UIApplication::isOpenableURL(const std::string& address)
{
    if (address.empty() || address[0] == '-')
        return false;
    for (char c : address)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            return false;
    return address.compare(0, 7, "http://") == 0 || address.compare(0, 8, "https://") == 0;
}

bool UIApplication::openURL(const std::shared_ptr<NSURL>& url)
{
    if (url == nullptr || url->absoluteString().empty())
        return false;
    // The opener takes options and other schemes as well: only web addresses reach it.
    if (!isOpenableURL(url->absoluteString()))
    {
        NSLog("openURL: refused an address that is not a plain http or https address");
        return false;
    }
    // A headless run has no desktop to show a browser on, so even a valid address returns false
    // and no process starts.
    if (UIApplicationHost::IsHeadless())
        return false;
    std::string text = url->absoluteString();
    std::string program = "xdg-open";
    // The address is passed as a single argument without a shell, so characters such as & or ; in
    // it are not interpreted as commands. The argument array needs writable char pointers, hence
    // the local strings.
    char* arguments[] = {&program[0], &text[0], nullptr};
    pid_t child = 0;
    // posix_spawnp returns an error number instead of setting errno. Success means only that the
    // opener started, not that a page was shown.
    if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, arguments, environ) != 0)
    {
        NSLog("openURL: the opener xdg-open could not be started");
        return false;
    }
    // The opener ends on its own; its exit status is collected aside.
    std::thread([child]() { waitpid(child, nullptr, 0); }).detach();
    return true;
}
namespace
{
struct UIURLState
{
    std::mutex mutex;
    bool schemesRead = false;
    std::vector<std::string> schemes;
    UIApplication::URLOpener opener = nullptr;
    std::vector<std::string> opened;
};

UIURLState& UIURLStateInstance()
{
    static UIURLState* state = new UIURLState();
    return *state;
}

// The scheme of an address ("" when it has none): the text before "://" or ":".
std::string UIURLScheme(const std::string& address)
{
    const size_t colon = address.find(':');
    if (colon == std::string::npos || colon == 0)
        return std::string();
    std::string scheme = address.substr(0, colon);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

// The caller must hold the state's mutex.
void UIURLReadSchemesLocked(UIURLState& state)
{
    if (state.schemesRead)
        return;
    // Set before the variable is looked up, so an unset list is also remembered and the
    // environment is consulted at most once.
    state.schemesRead = true;
    const char* list = std::getenv("KORVA_INSTALLED_URL_SCHEMES");
    if (list == nullptr)
        return;
    std::string text = list;
    // Splits at commas and skips empty entries: "maps,,Mail" stores "maps" and "mail". The
    // position reaches one past the end after the last entry, which ends the loop.
    for (size_t begin = 0; begin <= text.size();)
    {
        size_t end = text.find(',', begin);
        if (end == std::string::npos)
            end = text.size();
        if (end > begin)
            state.schemes.push_back(UIURLScheme(text.substr(begin, end - begin) + ":"));
        begin = end + 1;
    }
}
}

bool UIApplication::canOpenURL(const std::string& address)
{
    const std::string scheme = UIURLScheme(address);
    if (scheme.empty())
        return false;
    // Web schemes count as openable without being in the installed list.
    if (scheme == "http" || scheme == "https")
        return true;
    UIURLState& state = UIURLStateInstance();
    std::lock_guard<std::mutex> lock(state.mutex);
    UIURLReadSchemesLocked(state);
    for (const std::string& installed : state.schemes)
        if (installed == scheme)
            return true;
    return false;
}

// Accepts any address that has a scheme, without asking canOpenURL, and starts no program. The
// result is true even if the opener did nothing with it.
bool UIApplication::openURL(const std::string& address)
{
    if (UIURLScheme(address).empty())
        return false;
    UIURLState& state = UIURLStateInstance();
    URLOpener opener = nullptr;
    {
        // Chooses under the lock but calls the opener after it, so the opener may use the other
        // URL functions without deadlock. An address is recorded only when no opener is set.
        std::lock_guard<std::mutex> lock(state.mutex);
        opener = state.opener;
        if (opener == nullptr)
            state.opened.push_back(address);
    }
    if (opener != nullptr)
        opener(address);
    else
        NSLog("openURL %s\n", address.c_str());
    return true;
}

void UIApplication::setInstalledURLSchemes(std::vector<std::string> schemes)
{
    UIURLState& state = UIURLStateInstance();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Marks the list as read, so a later canOpenURL does not append the schemes from the
    // environment to the ones set here.
    state.schemesRead = true;
    state.schemes.clear();
    for (const std::string& scheme : schemes)
        state.schemes.push_back(UIURLScheme(scheme + ":"));
}

void UIApplication::setURLOpener(URLOpener opener)
{
    UIURLState& state = UIURLStateInstance();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.opener = opener;
}

// Hands over the recorded addresses in the order they were opened and leaves the list empty, so
// each is returned once.
std::vector<std::string> UIApplication::takeOpenedURLs()
{
    UIURLState& state = UIURLStateInstance();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::vector<std::string> opened;
    opened.swap(state.opened);
    return opened;
}
