#pragma once

// A started player for the targets that run stored objects through frames: the script runtime with the engine's
// and the game's assemblies, the global managers, the built-in resources and an empty first scene written into the target's scratch folder, the null graphics device, and the audio kit on the given output
// (no sound card here). The shell's side a player without the shell asks for is answered here: nothing to re-time,
// no view, no controllers. Include in one source of a program.
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "Game/GameAssembly.h"
#include "KorvaEngine.UI/UIAssembly.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "Platform/AudioKit/fmod.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/SaveAndLoadHelper.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/EngineRunner/NullGfxDevice.h"
#include "fuzz/FuzzSupport.h"

extern "C" void KorvaFramerateChangeCallback(int)
{
}

extern "C" void* KorvaGetGLView()
{
    return nullptr;
}

extern "C" void KorvaUpdateJoystickData()
{
}

namespace fuzzsupport
{
inline bool StartPlayerIn(const char* name, FMOD_OUTPUTTYPE output)
{
    const std::string application = ScratchFolder(name);
    const std::string data = application + "/Data";
    mkdir(data.c_str(), 0700);
    FMOD_Korva_SetDefaultOutput(output);
    NSUserDefaults::setStandardStorePath(application + "/UserDefaults.json");
    // The process start of the shell: the runtime, then the script runtime with the engine's and game's assemblies.
    RuntimeInitialize();
    RegisterKorvaEngineAssembly();
    RegisterKorvaEngineUIAssembly();
    RegisterGameAssembly();
    InitializeScriptingBackend();
    if (!InitializeEngineNoGraphics())
        return false;
    {
        DataBuilder builder;
        BuiltFile& mainData = builder.AddFile(kMainDataFileName);
        BuildGlobalManagers(mainData);
        BuildLevelManagers(mainData, 0);
        if (!BuildBuiltinResources(builder.AddFile(kBuiltinResourcesFileName)) || !builder.WriteFiles(data))
            return false;
    }
    if (!IsGfxDevice())
        SetGfxDevice(new NullGfxDevice());
    if (!PlayerInitEngineNoGraphics(KorvaStr(data.c_str()), KorvaStr(application.c_str())) ||
        !PlayerInitEngineGraphics(false))
        return false;
    PlayerLoadFirstLevel();
    // At exit the player and the runtime stop as the shell stops them: no thread of theirs outlives the program.
    std::atexit([] {
        PlayerCleanup(true);
        RuntimeCleanup();
    });
    // The start's own first frame: the fuzzed objects meet a steady player.
    PlayerLoop(false, true, nullptr);
    return true;
}

// Starts the player and quiets the log; a start that fails is a broken target.
inline void StartQuietPlayer(const char* name, FMOD_OUTPUTTYPE output = FMOD_OUTPUTTYPE_NOSOUND)
{
    Check(StartPlayerIn(name, output), "the player starts over the written data");
    QuietCountingLog();
}

inline void RunPlayerFrame()
{
    PlayerLoop(false, true, nullptr);
}
}
