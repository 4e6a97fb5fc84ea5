#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Classes/Korva/KorvaInterface.h"
#include "Classes/KorvaTrampoline.h"
#include "Game/GameAssembly.h"
#include "KorvaEngine.UI/UIAssembly.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "Platform/AudioKit/fmod.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/Foundation/NSObject.h"
#include "Platform/QuartzCore/CADisplayLink.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIApplicationHost.h"

namespace
{
bool DisplayExists()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && x11[0] != 0) || (wayland != nullptr && wayland[0] != 0);
}

// The recording's clock: the headless virtual clock, so that equal runs record equal sound.
double CaptureClock()
{
    return CACurrentMediaTime();
}

// Where the sound goes: recorded to the --wav file (the mix through the loopback device, rendered as the frames'
// clock advances), to no device in a run without a window (asked for, or no display to open one on), else to the
// default sound device. Bad options are reported by UIApplicationMain.
void ChooseSoundOutput(int argc, char* argv[], const UILaunchSettings& settings, bool parsed)
{
    if (parsed && !settings.wavFile.empty())
    {
        // The player works in its data folder: a relative name is taken from where the program started.
        std::error_code failure;
        const std::string path = std::filesystem::absolute(settings.wavFile, failure).string();
        if (failure || FMOD_Korva_SetDefaultCapture(path.c_str(), CaptureClock) != FMOD_OK)
        {
            NSLog("--wav: cannot record to '%s'", settings.wavFile.c_str());
            std::exit(1);
        }
        FMOD_Korva_SetDefaultOutput(FMOD_OUTPUTTYPE_LOOPBACK);
    }
    else if ((parsed && settings.headless) || !DisplayExists())
        FMOD_Korva_SetDefaultOutput(FMOD_OUTPUTTYPE_NOSOUND);
}

// A run asked to record its sound fails when nothing could be recorded (the loopback device did not open, or the
// file could not be written) or the recording could not go on after a restart of the sound kit. An empty file
// left by the option check is removed.
int CheckSoundRecording(const UILaunchSettings& settings, bool parsed, const std::string& absolutePath)
{
    if (!parsed || settings.wavFile.empty())
        return 0;
    bool recorded = false;
    bool failed = false;
    FMOD_Korva_GetCaptureStatus(&recorded, &failed);
    if (recorded && !failed)
        return 0;
    NSLog("--wav: the sound could not be recorded to '%s'%s", settings.wavFile.c_str(),
          recorded ? " (the recording stops where the failure happened)" : "");
    std::error_code failure;
    if (!recorded && std::filesystem::is_regular_file(absolutePath, failure) &&
        std::filesystem::file_size(absolutePath, failure) == 0 && !failure)
        std::filesystem::remove(absolutePath, failure);
    return 1;
}
}

int main(int argc, char* argv[])
{
    int status = 0;
    {
        NSAutoreleasePool pool;

        UILaunchSettings settings;
        std::string error;
        const bool parsed = UIParseLaunchSettings(argc, argv, settings, error);
        // The player makes its data folder current: the recording's name is taken from where the program started.
        std::error_code failure;
        const std::string wavPath =
            parsed && !settings.wavFile.empty() ? std::filesystem::absolute(settings.wavFile, failure).string() : "";
        ChooseSoundOutput(argc, argv, settings, parsed);
        // The device the run poses as decides the system version flags.
        if (parsed)
            UIApplyDeviceSettings(settings);
        KorvaInitTrampoline();
        // A headless run at real time has no screen to look at: the texts on the screen go to the log
        // ("-log-texts": the texts a scene starts with, then each change).
        std::vector<char*> arguments(argv, argv + argc);
        char logTexts[] = "-log-texts";
        if (parsed && settings.realTime)
        {
            arguments.push_back(logTexts);
            NSLog("The texts on the screen follow as 'text OBJECT: TEXT' lines.");
        }
        KorvaParseCommandLine((int)arguments.size(), arguments.data());
        RegisterKorvaEngineAssembly();
        RegisterKorvaEngineUIAssembly();
        RegisterGameAssembly();
        InitializeScriptingBackend();
        RegisterBrannocModules();
        NSLog("-> registered brannoc modules %p\n", static_cast<const void*>(&kBrannocModulesMarker));
        RegisterFeatures();
        // A write to a closed socket fails with an error instead of ending the process.
        std::signal(SIGPIPE, SIG_IGN);

        UIApplicationMain(argc, argv, nullptr, AppControllerClassName);
        status = CheckSoundRecording(settings, parsed, wavPath);
    }
    return status;
}
