#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/CGGeometry.h"
#include "Platform/Foundation/NSObject.h"

class UIScreenMode : public NSObject
{
public:
    explicit UIScreenMode(const CGSize& size) : m_Size(size) {}
    // Pixels.
    const CGSize& size() const { return m_Size; }

private:
    CGSize m_Size;
};

enum UIScreenOverscanCompensation
{
    UIScreenOverscanCompensationScale = 0,
    UIScreenOverscanCompensationInsetBounds = 1,
    UIScreenOverscanCompensationNone = 2
};

// The host's one screen: bounds in points, a scale to pixels and a refresh rate.
class UIScreen : public NSObject
{
public:
    static UIScreen* mainScreen();
    static std::vector<UIScreen*> screens();

    const CGRect& bounds() const { return m_Bounds; }
    CGFloat scale() const { return m_Scale; }
    CGFloat nativeScale() const { return m_Scale; }
    UIScreenMode* currentMode() const { return m_CurrentMode.get(); }
    UIScreenMode* preferredMode() const { return m_PreferredMode.get(); }
    void setCurrentMode(UIScreenMode* mode);
    int overscanCompensation() const { return m_Overscan; }
    void setOverscanCompensation(int compensation) { m_Overscan = compensation; }
    // Refreshes per second.
    int maximumFramesPerSecond() const { return m_RefreshRate; }

    // Host set-up: size in points, scale, refreshes per second (60 when not positive).
    static void ConfigureMainScreen(const CGSize& size, CGFloat scale, int refreshRate);

    // External screens exist only when a test attaches them: connecting posts UIScreenDidConnectNotification,
    // disconnecting posts UIScreenDidDisconnectNotification and then frees the screen. The screen is the
    // notification's object.
    static UIScreen* ConnectExternalScreen(const CGSize& size, CGFloat scale);
    static void DisconnectExternalScreen(UIScreen* screen);

private:
    UIScreen();
    void Configure(const CGSize& size, CGFloat scale, int refreshRate);

    CGRect m_Bounds;
    CGFloat m_Scale = 1;
    int m_RefreshRate = 60;
    int m_Overscan = UIScreenOverscanCompensationScale;
    std::shared_ptr<UIScreenMode> m_PreferredMode;
    std::shared_ptr<UIScreenMode> m_CurrentMode;
};

extern const char* const UIScreenDidConnectNotification;
extern const char* const UIScreenDidDisconnectNotification;

enum UIUserInterfaceIdiom
{
    UIUserInterfaceIdiomPhone = 0,
    UIUserInterfaceIdiomPad = 1
};

class UIDevice : public NSObject
{
public:
    static UIDevice* currentDevice();

    // A setting of this host: "8.2" unless set otherwise.
    const std::string& systemVersion() const { return m_SystemVersion; }
    void setSystemVersion(const std::string& version) { m_SystemVersion = version; }
    // "Linux" unless set otherwise.
    const std::string& model() const { return m_Model; }
    void setModel(const std::string& model) { m_Model = model; }
    // The machine's host name.
    std::string name() const;
    const std::string& systemName() const { return m_SystemName; }
    // Phone unless the host says tablet. Read by background threads too.
    int userInterfaceIdiom() const { return m_Idiom; }
    void setUserInterfaceIdiom(int idiom) { m_Idiom = idiom; }
    // The hardware machine name the device poses as (empty: the machine's own, from uname).
    const std::string& machine() const { return m_Machine; }
    void setMachine(const std::string& machine) { m_Machine = machine; }

    bool isGeneratingDeviceOrientationNotifications() const { return m_OrientationNotifications; }
    void beginGeneratingDeviceOrientationNotifications() { m_OrientationNotifications = true; }
    void endGeneratingDeviceOrientationNotifications() { m_OrientationNotifications = false; }

private:
    UIDevice() = default;

    std::string m_SystemVersion = "8.2";
    std::string m_Model = "Linux";
    std::string m_SystemName = "Linux";
    std::string m_Machine;
    std::atomic<int> m_Idiom{UIUserInterfaceIdiomPhone};
    bool m_OrientationNotifications = false;
};
