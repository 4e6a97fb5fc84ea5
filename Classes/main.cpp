#include <csignal>
#include <cstdlib>
#include <string>

#include "Classes/Korva/KorvaInterface.h"
#include "Classes/KorvaTrampoline.h"
#include "Game/GameAssembly.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "Platform/AudioKit/fmod.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/Foundation/NSObject.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIApplicationHost.h"

namespace
{
// A run without a window (asked for, or no display to open one on) opens no sound device either.
bool RunsHeadless(int argc, char* argv[])
{
    UILaunchSettings settings;
    std::string error;
    if (UIParseLaunchSettings(argc, argv, settings, error) && settings.headless)
        return true;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 == nullptr || x11[0] == 0) && (wayland == nullptr || wayland[0] == 0);
}
}

int main(int argc, char* argv[])
{
    {
        NSAutoreleasePool pool;

        if (RunsHeadless(argc, argv))
            FMOD_Korva_SetDefaultOutput(FMOD_OUTPUTTYPE_NOSOUND);
        KorvaInitTrampoline();
        KorvaParseCommandLine(argc, argv);
        RegisterKorvaEngineAssembly();
        RegisterGameAssembly();
        InitializeScriptingBackend();
        RegisterBrannocModules();
        NSLog("-> registered brannoc modules %p\n", static_cast<const void*>(&kBrannocModulesMarker));
        RegisterFeatures();
        // A write to a closed socket fails with an error instead of ending the process.
        std::signal(SIGPIPE, SIG_IGN);

        UIApplicationMain(argc, argv, nullptr, AppControllerClassName);
    }
    return 0;
}
