#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Classes/Korva/DisplayManager.h"
#include "Classes/KorvaAppController+Rendering.h"
#include "Classes/KorvaAppController.h"
#include "Classes/Korva/FullScreenMoviePlayer.h"
#include "Classes/KorvaTrampoline.h"
#include "Classes/Quillfen/Interstitiel.h"
#include "Classes/UI/Keyboard.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Metal/Metal.h"
#include "Platform/QuartzCore/EAGLContext.h"
#include "Platform/UIKit/UIApplicationHost.h"
#include "Platform/UIKit/UIScreen.h"
#include "Runtime/Utilities/LogAssert.h"
#include "fakes/EngineInterfaceDouble.h"

// Errors logged while it lives (platform assertions log their text as errors).
class ErrorLog
{
public:
    ErrorLog()
    {
        Messages().clear();
        RegisterLogCallback(&ErrorLog::OnLog, true);
    }
    ~ErrorLog() { RegisterLogCallback(nullptr, true); }

    static std::vector<std::string>& Messages()
    {
        static std::vector<std::string> messages;
        return messages;
    }
    bool Contains(const std::string& text) const
    {
        for (const std::string& message : Messages())
            if (message == text)
                return true;
        return false;
    }

private:
    static void OnLog(const char* message, const char*, LogType kind)
    {
        if (kind == LogType_Error)
            Messages().push_back(message);
    }
};

// Puts the shell's process-wide state back to what a new process has.
inline void ResetShellState()
{
    CurContext.reset();
    if (UIApplicationHost::IsStarted())
        UIApplicationHost::Shutdown();
    // A test that ends without the termination callback still joins the cross-promotion threads it started.
    Interstitiel::FinishBackgroundThreads();
    DisplayManager::Destroy();
    _korvaAppReady = false;
    _startKorvaScheduled = false;
    _didResignActive = false;
    _skipPresent = false;
    _renderingInited = false;
    gSelectedRenderingAPI = 0;
    gDataContextEAGL.reset();
    gMetalBundle.reset();
    gMetalDevice.reset();
    MTLSetSystemDeviceAvailable(false);
    UIDevice::currentDevice()->setSystemVersion("8.2");
    UIView::setAnimationsEnabled(true);
    EAGLContext::setCurrentContext(nullptr);
    KeyboardDelegate::Destroy();
    UIKeyboardHost::Reset();
    enginedouble::Reset();
}

// A headless host with a fresh application delegate, driven turn by turn.
class ShellTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetShellState(); }
    void TearDown() override { ResetShellState(); }

    // Sets the system version flags as the process entry does, then starts the host (no callbacks yet).
    template<class Controller = KorvaAppController>
    Controller* StartHost(const char* systemVersion = "8.2")
    {
        UIDevice::currentDevice()->setSystemVersion(systemVersion);
        KorvaInitTrampoline();
        enginedouble::Reset();
        auto controller = std::make_shared<Controller>();
        Controller* raw = controller.get();
        UILaunchSettings settings;
        settings.headless = true;
        std::string error;
        EXPECT_TRUE(UIApplicationHost::Start(settings, controller, error)) << error;
        return raw;
    }

    UIApplication* App() const { return UIApplication::sharedApplication(); }

    void Turn(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            NSRunLoop::mainRunLoop()->runOneTurn();
    }

    // Launch callbacks and the turn on which the first start runs.
    KorvaAppController* StartEngine()
    {
        KorvaAppController* controller = StartHost();
        UIApplicationHost::Launch();
        Turn();
        EXPECT_TRUE(_korvaAppReady);
        return controller;
    }

    static size_t Frames() { return enginedouble::CountOf("KorvaPlayerLoop"); }
};
