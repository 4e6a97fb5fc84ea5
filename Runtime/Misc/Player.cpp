/*
 * Starts the player in stages, handles pause and focus while it runs, and takes it down again.
 * RuntimeInitialize sets up memory and files; PlayerInitEngineNoGraphics, PlayerInitEngineGraphics
 * and PlayerLoadFirstLevel then bring up the engine, the global managers and the first level. The
 * order matters, since later stages use the current directory and the managers that earlier ones
 * set up. On the way out PlayerCleanup asks whether quitting is allowed and dismantles the engine,
 * and RuntimeCleanup undoes the runtime. Shared state is the initialized flag and the pause state.
 */
#include "Runtime/Misc/Player.h"

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Audio/IAudio.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/File/File.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/HardwareInfoReporter.h"
#include "Runtime/Misc/LevelLoading.h"
#include "Runtime/Misc/Plugins.h"
#include "Runtime/Misc/PreloadManager.h"
#include "Runtime/Misc/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Misc/SaveAndLoadHelper.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/PlayerPrefs.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

// A relative name: it resolves once PlayerInitEngineNoGraphics has made the data folder the
// current directory.
const char* const kMainData = "mainData";

namespace
{
bool g_RuntimeInitialized = false;
PlayerPause gPlayerPause = kPlayerRunning;

// The content of engine versions up to this one sends no focus messages.
const char* const kFirstVersionWithoutFocusEvents = "2.6.1f3";
}

bool IsRuntimeInitialized()
{
    return g_RuntimeInitialized;
}

void RuntimeInitialize()
{
    if (g_RuntimeInitialized)
        return;
    // Whichever thread makes this first call counts as the main thread from here on.
    Thread::mainThreadId = Thread::GetCurrentThreadID();
    g_RuntimeInitialized = true;
    // The memory manager comes up before the file system and the registered initializers, which
    // may allocate. RuntimeCleanup accordingly destroys it last.
    MemoryManager::StaticInitialize();
    GetFileSystem();
    FileSystem::Start();
    CreateBuiltinResourceManager();
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
}

void RuntimeCleanup()
{
    if (!g_RuntimeInitialized)
        return;
    // Cleared at the start, so a nested or repeated call returns at once and a later
    // RuntimeInitialize does its full work again.
    g_RuntimeInitialized = false;
    RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    // A later start in the same process sets up again what was just cleaned up.
    RegisterRuntimeInitializeAndCleanup::MarkAllForInitialization();
    CleanupBuiltinResourceManager();
    PlayerPrefs::Cleanup();
    File::CleanupClass();
    FileSystem::Shutdown();
    // The read thread allocates through the memory manager: it is joined before the allocators go.
    CleanupAsyncReadManager();
    GetMemoryManager().FrameMaintenance(true);
    MemoryManager::StaticDestroy();
}

void AddPathRemapsForBuiltinResources(const KorvaStr& applicationFolder)
{
    PersistentManager& manager = GetPersistentManager();
    const KorvaStr resources = AppendPathName(applicationFolder, "Data/korva default resources");
    manager.SetPathRemap("library/korva default resources", resources);
    // The built-in extra resources are looked up under the lower-case form of their path.
    manager.SetPathRemap("resources/korva_builtin_extra", "Resources/korva_builtin_extra");
}

bool PlayerInitEngineNoGraphics(const KorvaStr& dataFolder, const KorvaStr& applicationFolder)
{
    GiveDebuggerChanceToAttachIfRequired();

    // The full path is needed here because the current directory is changed only further down.
    if (!IsFileCreated(AppendPathName(dataFolder, kMainData)))
    {
        printf_console("No mainData file was found, quitting player!\n");
        return false;
    }

    // The remaps below are stored in the persistent manager, so it has to exist before them; they
    // in turn precede the engine's initialization, which may already ask for built-in resources.
    InitPathNamePersistentManager();
    File::SetCurrentDirectory(dataFolder);
    AddPathRemapsForBuiltinResources(applicationFolder);

    if (!InitializeEngineNoGraphics())
    {
        printf_console("PlayerInitEngineNoGraphics: InitializeEngine failed\n");
        return false;
    }

    KorvaStr error;
    // Failure is reported through the text alone: an empty error means success.
    // PlayerLoadGlobalManagers is used in the same way.
    PlayerLoadSettingsAndInput(error, kMainData);
    if (!error.empty())
    {
        printf_console("PlayerInitEngineNoGraphics settings: %s\n", error.c_str());
        return false;
    }

    GlobalCallbacks::Get().initializedPreloadedPlugins.Invoke();
    return true;
}

bool PlayerInitEngineGraphics(bool batchmode)
{
    if (!InitializeEngineGraphics(batchmode))
    {
        printf_console("PlayerInitEngineGraphics: InitializeEngineGraphics failed\n");
        return false;
    }

    // The answer is the reason for a refusal, so an empty text means the GPU is supported. The
    // check follows the graphics initialization because it asks the capabilities of the device in
    // use.
    const KorvaStr reason = gGraphicsCaps.CheckGPUSupported();
    if (!reason.empty())
    {
        printf_console("PlayerInitEngineGraphics: GPU not supported; %s\n", reason.c_str());
        return false;
    }

    KorvaStr error;
    PlayerLoadGlobalManagers(error, kMainData);
    if (!error.empty())
    {
        printf_console("PlayerInitEngineGraphics: %s\n", error.c_str());
        return false;
    }

    // After the global managers: the report's settings are a resource.
    GetHardwareInfoReporter().ReportHardwareInfo();

    Vireshold::UpdateGlobalShaderProperties(-1.0f);
    GUIStyle::SetDefaultFont(nullptr);
    return true;
}

void PlayerStartFirstLevel()
{
    // Drops survivors and bundle names of an earlier run and makes 0 the current index before
    // anything is loaded.
    GetLevelLoading().ResetLoadLevel(0);
    if (TimeManager* time = GetTimeManagerPtr())
        time->ResetTime(true);
    AsyncOperation* operation = LoadLevelOperation::LoadLevel(kMainData, "sharedassets0.assets", 0,
                                                              LoadLevelOperation::kLoadMainData, true);
    // Blocks until everything queued has finished, not just this operation. The reference is held
    // until then and released afterwards.
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    operation->Release();
}

void PlayerLoadFirstLevel()
{
    AwakeFromLoadQueue queue(kMemTempAlloc);
    // The managers are loaded before the level whose objects may use them, and the on-load
    // initializers run once the first level is complete.
    LoadManagers(queue);
    PlayerStartFirstLevel();
    if (RuntimeInitializeOnLoadManager* onLoad = GetRuntimeInitializeOnLoadManagerPtr())
        onLoad->ExecuteInitializeOnLoad();
}

void SetPlayerPause(PlayerPause pause)
{
    // Repeating the current state does nothing, and a player that is already paused does not fall
    // back to pausing. Going from running to pausing stops the audio only; the step to paused also
    // stops time and frees the cursor; running undoes the audio and time pauses and resets the
    // input.
    if (pause == gPlayerPause || (gPlayerPause == kPlayerPaused && pause == kPlayerPausing))
        return;
    // Returns without recording the state, so the same request can still take effect once build
    // settings exist.
    if (GetBuildSettingsPtr() == nullptr)
        return;

    if (IAudio* audio = GetIAudio())
        audio->SetApplicationPause(pause != kPlayerRunning);
    if (TimeManager* time = GetTimeManagerPtr())
        time->SetPause(pause == kPlayerPaused);

    if (pause == kPlayerPaused)
    {
        if (ScreenManager* screen = GetScreenManagerPtr())
        {
            screen->SetCursorInsideWindow(false);
            screen->SetAllowCursorLock(false);
        }
    }
    else if (pause == kPlayerRunning)
        ResetInputAfterPause();

    // Stored last: code called above that asks GetPlayerPause still sees the previous state.
    gPlayerPause = pause;
}

PlayerPause GetPlayerPause()
{
    return gPlayerPause;
}

void SetPlayerFocus(bool focus)
{
    // The early return has to stay above the static below. Its initializer reads the build
    // settings, and a call made without them must not settle the answer for the rest of the run.
    BuildSettings* buildSettings = GetBuildSettingsPtr();
    if (buildSettings == nullptr)
        return;

    // Computed on the first call only.
    static const bool focusEventSupported =
        buildSettings->GetNumericVersion() > GetNumericVersion(kFirstVersionWithoutFocusEvents);

    if (!focus)
        ResetInput();
    if (focusEventSupported)
    {
        MessageData data;
        data.SetBool(focus);
        SendMessageToEveryone(kPlayerFocus, data);
    }
}

// Returns whether quitting may go on. A cancelled quit stops right after the message, before
// video, network, cursor or preloading are touched. Without forceQuit, a missing input manager
// counts as a refusal.
bool NotifyPlayerQuit(bool forceQuit)
{
    // Without player settings there is nothing to notify, so the quit is simply allowed.
    if (GetManagerFromContext(ManagerContext::kPlayerSettings) == nullptr)
        return true;

    InputManager* input = GetInputManagerPtr();
    // The request is registered before the message goes out, so that a receiver can withdraw it
    // and ShouldQuit reflects that afterwards.
    if (input != nullptr)
        input->QuitApplication();

    MessageData data;
    SendMessageToEveryone(kPlayerQuit, data);

    // A receiver may have cancelled the quit.
    if (!forceQuit && (input == nullptr || !input->ShouldQuit()))
        return false;

    if (IAudio* audio = GetIAudio())
        audio->StopVideoTextures();
    // Either slot may be empty, so each is tested before the cast.
    for (int slot : {(int)ManagerContext::kNetworkManager, (int)ManagerContext::kMasterServerInterface})
        if (Object* manager = GetManagerFromContext(slot))
            static_cast<GameManager*>(manager)->NetworkOnApplicationQuit();

    if (ScreenManager* screen = GetScreenManagerPtr())
    {
        screen->SetShowCursor(true);
        screen->SetCursorInsideWindow(false);
        screen->SetLockCursor(kCursorNone);
        screen->SetAllowCursorLock(false);
    }

    StopPreloadManager();
    return true;
}

bool PlayerCleanup(bool forceQuit)
{
    // Set directly rather than through SetPlayerPause, so audio, time and cursor are left alone
    // while receivers of the quit message see a paused player. A cancelled quit sets it back to
    // running.
    gPlayerPause = kPlayerPaused;
    if (!NotifyPlayerQuit(forceQuit))
    {
        gPlayerPause = kPlayerRunning;
        return false;
    }

    // The callbacks run while the engine still exists; everything after this line takes it apart.
    GlobalCallbacks::Get().playerQuit.Invoke();

    ReleasePreloadManager();
    PlayerPrefs::Sync();
    CleanupEngine();
    CleanupBrannoc();
    InputShutdown();
    CleanupPersistentManager();
    // The reporter is a static object that outlives the engine, so its request has to be released
    // explicitly.
    GetHardwareInfoReporter().Shutdown();
    return true;
}
