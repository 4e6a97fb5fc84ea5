// korva_engine_run <dataFolder> [frames]: starts the engine headless over a data folder on the null graphics
// device, runs the frames (default 1; fewer when a script asks to quit), cleans up and exits 0, or 1 when the
// start fails.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/PathNameUtility.h"

// The shell's frame driver is not part of this program: a new target frame rate has nothing to re-time.
extern "C" void KorvaFramerateChangeCallback(int targetFPS)
{
}

// Nor is there a rendering view to locate touches in, or game controllers to poll.
extern "C" void* KorvaGetGLView()
{
    return nullptr;
}

extern "C" void KorvaUpdateJoystickData()
{
}

namespace
{
bool ParseFrameCount(const char* text, int& frames)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 1000000)
        return false;
    frames = (int)value;
    return true;
}

// The engine keeps the data and application folders as given: a relative argument is taken against the working
// folder here, once, so that path remaps under the application folder stay right after the engine's current
// folder becomes the data folder.
std::string AbsoluteFolder(const char* argument)
{
    std::error_code error;
    std::string folder = std::filesystem::absolute(argument, error).lexically_normal().string();
    if (error)
        folder = argument;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}
}

// Start, frames and player clean-up; false when the start fails. Its engine strings are gone before the runtime
// stops.
bool RunEngine(const char* dataFolderArgument, int frames)
{
    const KorvaStr dataFolder(AbsoluteFolder(dataFolderArgument).c_str());
    const KorvaStr applicationFolder = DeleteLastPathNameComponent(dataFolder);
    GfxDeviceStandIn::DeviceExists() = true;

    if (!PlayerInitEngineNoGraphics(dataFolder, applicationFolder) || !PlayerInitEngineGraphics(false))
    {
        // As the shell does: the start's message is out, the process ends (threads the engine started may run).
        return false;
    }
    PlayerLoadFirstLevel();

    for (int frame = 0; frame < frames; ++frame)
    {
        PlayerLoop(false, true, nullptr);
        InputManager* input = GetInputManagerPtr();
        if (input != nullptr && input->ShouldQuit())
            break;
    }

    return true;
}

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf(stderr, "usage: korva_engine_run <dataFolder> [frames]\n");
        return 2;
    }
    int frames = 1;
    if (argc == 3 && !ParseFrameCount(argv[2], frames))
    {
        std::fprintf(stderr, "korva_engine_run: invalid frame count '%s'\n", argv[2]);
        return 2;
    }

    // The process start of the shell: runtime, then the script runtime with the command line.
    SetupArgv(argc, (const char**)argv);
    RuntimeInitialize();
    InitializeScriptingBackend();
    if (!RunEngine(argv[1], frames))
        return 1;
    PlayerCleanup(true);
    RuntimeCleanup();
    return 0;
}
