/*
 * Holds the screens and the device that the program sees: one main screen and one device, each
 * made on first use, and a list that owns the external screens. Configure sets a screen's bounds,
 * scale, refresh rate and modes together, so that they agree. Connecting and disconnecting change
 * the list and tell observers.
 */
#include "Platform/UIKit/UIScreen.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sys/utsname.h>

#include "Platform/Foundation/NSNotificationCenter.h"

const char* const UIScreenDidConnectNotification = "UIScreenDidConnectNotification";
const char* const UIScreenDidDisconnectNotification = "UIScreenDidDisconnectNotification";

namespace
{
// The list is never deleted, so it stays usable while other static objects are destroyed at exit.
std::vector<std::unique_ptr<UIScreen>>& ExternalScreens()
{
    static std::vector<std::unique_ptr<UIScreen>>* screens = new std::vector<std::unique_ptr<UIScreen>>();
    return *screens;
}
}

UIScreen::UIScreen()
{
    Configure(CGSizeMake(320, 480), 2, 60);
}

UIScreen* UIScreen::mainScreen()
{
    static UIScreen* screen = new UIScreen();
    return screen;
}

std::vector<UIScreen*> UIScreen::screens()
{
    // The main screen comes first, then the external ones in order of connection. The pointers are
    // borrowed: an external one is valid only until its screen is disconnected.
    std::vector<UIScreen*> list{ mainScreen() };
    for (const std::unique_ptr<UIScreen>& screen : ExternalScreens())
        list.push_back(screen.get());
    return list;
}

UIScreen* UIScreen::ConnectExternalScreen(const CGSize& size, CGFloat scale)
{
    std::unique_ptr<UIScreen> screen(new UIScreen());
    screen->Configure(size, scale, 60);
    UIScreen* raw = screen.get();
    // Listed before the notification goes out, so an observer that calls screens() already finds
    // it.
    ExternalScreens().push_back(std::move(screen));
    NSNotificationCenter::defaultCenter()->postNotificationName(UIScreenDidConnectNotification, raw, nullptr);
    return raw;
}

void UIScreen::DisconnectExternalScreen(UIScreen* screen)
{
    auto& screens = ExternalScreens();
    auto found = std::find_if(screens.begin(), screens.end(),
                              [screen](const std::unique_ptr<UIScreen>& entry) { return entry.get() == screen; });
    // An unknown screen posts nothing. The main screen isn't in this list, so it can't be
    // disconnected.
    if (found == screens.end())
        return;
    NSNotificationCenter::defaultCenter()->postNotificationName(UIScreenDidDisconnectNotification, screen, nullptr);
    // Searched again because an observer may have connected another screen, and a vector that
    // grows invalidates found.
    screens.erase(std::find_if(screens.begin(), screens.end(),
                               [screen](const std::unique_ptr<UIScreen>& entry) { return entry.get() == screen; }));
}

// Compares addresses, not sizes: another mode object of equal size is ignored, as is null.
void UIScreen::setCurrentMode(UIScreenMode* mode)
{
    // Only the screen's own mode exists here.
    if (mode == m_PreferredMode.get())
        m_CurrentMode = m_PreferredMode;
}

void UIScreen::ConfigureMainScreen(const CGSize& size, CGFloat scale, int refreshRate)
{
    mainScreen()->Configure(size, scale, refreshRate);
}

void UIScreen::Configure(const CGSize& size, CGFloat scale, int refreshRate)
{
    m_Bounds = CGRectMake(0, 0, size.width, size.height);
    m_Scale = scale > 0 ? scale : 1;
    m_RefreshRate = refreshRate > 0 ? refreshRate : 60;
    // Uses the corrected m_Scale, so it must follow that line. Pixels are rounded to whole
    // numbers: 375 points at 1.5 give 562.5, hence 563.
    m_PreferredMode = std::make_shared<UIScreenMode>(
        CGSizeMake(std::round(size.width * m_Scale), std::round(size.height * m_Scale)));
    m_CurrentMode = m_PreferredMode;
}

UIDevice* UIDevice::currentDevice()
{
    static UIDevice* device = new UIDevice();
    return device;
}

std::string UIDevice::name() const
{
    struct utsname names;
    if (uname(&names) != 0)
        return std::string();
    return names.nodename;
}
