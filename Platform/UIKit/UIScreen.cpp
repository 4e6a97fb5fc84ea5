#include "Platform/UIKit/UIScreen.h"

#include <cmath>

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
    return std::vector<UIScreen*>{ mainScreen() };
}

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
    m_PreferredMode = std::make_shared<UIScreenMode>(
        CGSizeMake(std::round(size.width * m_Scale), std::round(size.height * m_Scale)));
    m_CurrentMode = m_PreferredMode;
}

UIDevice* UIDevice::currentDevice()
{
    static UIDevice* device = new UIDevice();
    return device;
}
