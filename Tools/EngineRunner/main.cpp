// korva_engine_run <dataFolder> [frames] [--load FRAME:LEVEL:single|additive[:sync|:async]]...
// Starts the engine headless over a data folder on the null graphics device, runs the frames (default 1; fewer
// when a script asks to quit), cleans up and exits 0, or 1 when the start fails. Once started it prints the
// quality level it runs at and the master texture limit that level applied.
//
// Each --load queues a level load before the given frame runs (frames count from 0). A synchronous load must have
// completed when that frame ends; an asynchronous one is polled after every frame until it is done, the run
// going on past its frames while one is in flight. With loads queued, the first level and each frame in which a
// load completed are followed by a short report of what is then loaded (loads completing in one frame report the
// same state). After the player's clean-up no engine object may be alive, no manager-context slot filled, the
// object allocator must be empty and neither kit (physics, audio) may hold memory; otherwise a line says what is
// left and the exit status is 1. The audio kit runs on its no-sound output.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Platform/AudioKit/fmod.h"
#include "Platform/RigidBodyKit/KitTestHooks.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/IAudio.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDHashMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Tools/EngineRunner/NullGfxDevice.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/LevelLoading.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PreloadManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Game/GameAssembly.h"
#include "KorvaEngine.UI/UIAssembly.h"
#include "KorvaEngine/KorvaEngineAssembly.h"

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
const int kMaxFrames = 1000000;
const std::chrono::milliseconds kAsyncFramePause(1);
const std::chrono::seconds kAsyncLoadTimeLimit(30);

struct LevelLoadRequest
{
    int frame = 0;
    int level = 0;
    bool additive = false;
    bool async = false;

    AsyncOperation* operation = nullptr;
    bool queued = false;
    bool reported = false;
};

bool ParseNumber(const std::string& text, int maximum, int& number)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end == text.c_str() || *end != '\0' || value < 0 || value > maximum)
        return false;
    number = (int)value;
    return true;
}

bool ParseFrameCount(const char* text, int& frames)
{
    return ParseNumber(text, kMaxFrames, frames);
}

// FRAME:LEVEL:single|additive[:sync|:async]
bool ParseLevelLoad(const char* text, LevelLoadRequest& request)
{
    std::vector<std::string> fields;
    std::string rest = text;
    for (size_t colon; (colon = rest.find(':')) != std::string::npos; rest.erase(0, colon + 1))
        fields.push_back(rest.substr(0, colon));
    fields.push_back(rest);
    if (fields.size() < 3 || fields.size() > 4)
        return false;
    if (!ParseNumber(fields[0], kMaxFrames, request.frame) || !ParseNumber(fields[1], 1 << 20, request.level))
        return false;
    if (fields[2] == "single")
        request.additive = false;
    else if (fields[2] == "additive")
        request.additive = true;
    else
        return false;
    request.async = false;
    if (fields.size() == 4)
    {
        if (fields[3] == "async")
            request.async = true;
        else if (fields[3] != "sync")
            return false;
    }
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

std::string Join(std::vector<std::string> items)
{
    if (items.empty())
        return "(none)";
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : ", ") + items[i];
    return text;
}

// What is loaded, in an order that does not depend on instance IDs: names sorted, level managers in
// manager-context slot order.
void PrintLoadedReport(const std::string& title)
{
    std::printf("%s\n", title.c_str());

    std::vector<Object*> gameObjects;
    Object::FindObjectsOfType(ClassID(GameObject), &gameObjects, false);
    std::vector<std::string> names;
    for (Object* object : gameObjects)
        if ((object->GetHideFlags() & 1) == 0) // hidden from the hierarchy: the engine's own objects
            names.push_back(static_cast<Korva::GameObject*>(object)->GetName());
    std::sort(names.begin(), names.end());
    std::printf("  game objects: %s\n", Join(names).c_str());

    std::vector<std::string> managers;
    for (int slot = ManagerContext::kGlobalManagerCount; slot < ManagerContext::kManagerCount; ++slot)
        if (Object* manager = GetManagerFromContext(slot))
            managers.push_back(manager->GetClassName());
    std::printf("  level managers: %s\n", Join(managers).c_str());

    const LightmapSettings* lightmaps = GetLightmapSettingsPtr();
    if (lightmaps != nullptr)
        std::printf("  lightmaps: %d\n", lightmaps->GetLightmapCount());
    else
        std::printf("  lightmaps: (no lightmap settings)\n");

    // Each renderer's baked lightmap index, after its game object's name.
    std::vector<Object*> renderers;
    Object::FindObjectsOfType(ClassID(Renderer), &renderers, false);
    std::vector<std::string> indices;
    for (Object* object : renderers)
    {
        const Renderer& renderer = *static_cast<Renderer*>(object);
        const Korva::GameObject* owner = renderer.GetGameObjectPtr();
        indices.push_back(std::string(owner != nullptr ? owner->GetName() : "(no game object)") + " " +
                          std::to_string(renderer.GetLightmapIndexInt(kLightmapBaked)));
    }
    std::sort(indices.begin(), indices.end());
    std::printf("  baked lightmap indices: %s\n", Join(indices).c_str());

    // The assets levels preload: text assets (not the scripts derived from them).
    std::vector<Object*> textAssets;
    Object::FindObjectsOfType(ClassID(TextAsset), &textAssets, false);
    std::vector<std::string> assetNames;
    for (Object* object : textAssets)
        if (object->GetClassID() == ClassID(TextAsset))
            assetNames.push_back(object->GetName());
    std::sort(assetNames.begin(), assetNames.end());
    std::printf("  text assets: %s\n", Join(assetNames).c_str());

    // Audio clips with the load state of their sound.
    std::vector<Object*> clips;
    Object::FindObjectsOfType(ClassID(AudioClip), &clips, false);
    std::vector<std::string> clipStates;
    for (Object* object : clips)
        clipStates.push_back(std::string(object->GetName()) + " (" +
                             std::to_string(static_cast<AudioClip*>(object)->GetLoadState()) + ")");
    std::sort(clipStates.begin(), clipStates.end());
    std::printf("  audio clips: %s\n", Join(clipStates).c_str());
    std::fflush(stdout);
}

std::string DescribeLoad(const LevelLoadRequest& request)
{
    char text[128];
    std::snprintf(text, sizeof(text), "loaded level %d (%s, %s)", request.level,
                  request.additive ? "additive" : "single", request.async ? "async" : "sync");
    return text;
}

// Queues the load through the level lookup the script API uses; false when the level is not in the build.
bool QueueLevelLoad(LevelLoadRequest& request)
{
    KorvaStr levelPath, assetPath;
    int loadedIndex = -1;
    request.queued = true;
    if (!GetLevelAndAssetPath("", request.level, &levelPath, &assetPath, &loadedIndex))
    {
        std::fprintf(stderr, "korva_engine_run: level %d is not in the build\n", request.level);
        return false;
    }
    request.operation = LoadLevelOperation::LoadLevel(
        levelPath, assetPath, loadedIndex,
        request.additive ? LoadLevelOperation::kLoadingModeAdditive : LoadLevelOperation::kLoadingModeSingle,
        !request.async);
    return request.operation != nullptr;
}

// After a frame: reports the loads that completed in it. False when a synchronous load queued before the frame
// has not completed.
bool CollectCompletedLoads(std::vector<LevelLoadRequest>& requests, int frame)
{
    bool ok = true;
    for (LevelLoadRequest& request : requests)
    {
        if (request.operation == nullptr || request.reported)
            continue;
        if (!request.operation->IsDone())
        {
            if (!request.async)
            {
                std::fprintf(stderr, "korva_engine_run: the synchronous load of level %d did not complete in frame %d\n",
                             request.level, frame);
                ok = false;
            }
            continue;
        }
        PrintLoadedReport(DescribeLoad(request));
        request.reported = true;
        request.operation->Release();
        request.operation = nullptr;
    }
    return ok;
}

bool AnyAsyncLoadPending(const std::vector<LevelLoadRequest>& requests)
{
    for (const LevelLoadRequest& request : requests)
        if (request.async && request.operation != nullptr && !request.reported)
            return true;
    return false;
}

void ReleaseLoads(std::vector<LevelLoadRequest>& requests)
{
    for (LevelLoadRequest& request : requests)
    {
        if (request.operation != nullptr)
            request.operation->Release();
        request.operation = nullptr;
    }
}

// Once the player has cleaned up, no object may be registered and no manager-context slot may hold one.
bool CheckNoObjectAlive()
{
    bool ok = true;
    const size_t alive = Object::ms_IDToPointer != nullptr ? Object::ms_IDToPointer->size() : 0;
    if (alive != 0)
    {
        std::fprintf(stderr, "korva_engine_run: %zu engine objects are alive after clean-up\n", alive);
        ok = false;
    }
    for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
    {
        if (GetManagerContext().m_Managers[slot] == nullptr)
            continue;
        std::fprintf(stderr, "korva_engine_run: manager-context slot %d (%s) is not empty after clean-up\n", slot,
                     ManagerContext::GetSlotClassName(slot));
        ok = false;
    }
    // The physics kit allocates under kMemPhysics only, all of it through its allocator callback.
    if (const long long kitBytes = rbk::testing::GetKitAllocatedBytes())
    {
        std::fprintf(stderr, "korva_engine_run: %lld bytes of the physics kit are left after clean-up\n", kitBytes);
        ok = false;
    }
    // The audio kit allocates through the audio manager's memory callbacks.
    if (const long long audioBlocks = GetFMODLiveAllocationCount())
    {
        std::fprintf(stderr, "korva_engine_run: %lld blocks of the audio kit are left after clean-up\n", audioBlocks);
        ok = false;
    }
    return ok;
}

// The object allocator also holds the class registry until the runtime's own clean-ups free it: it is looked at
// by a clean-up that runs after every other one, before the memory manager goes.
bool gCheckObjectAllocator = false;
bool gObjectAllocatorEmpty = true;

void CheckObjectAllocatorIsEmpty()
{
    if (!gCheckObjectAllocator)
        return;
    // The module clean-ups have run: the audio and text rendering modules are withdrawn.
    if (GetIAudio() != nullptr)
    {
        std::fprintf(stderr, "korva_engine_run: the audio module is still published after clean-up\n");
        gObjectAllocatorEmpty = false;
    }
    if (TextRendering::GetITextRendering() != nullptr)
    {
        std::fprintf(stderr, "korva_engine_run: the text rendering module is still published after clean-up\n");
        gObjectAllocatorEmpty = false;
    }
    BaseAllocator* allocator = GetMemoryManager().GetAllocator(kMemBaseObject);
    const size_t allocations = allocator != nullptr ? allocator->GetNumberOfAllocations() : 0;
    if (allocations == 0)
        return;
    std::fprintf(stderr, "korva_engine_run: %zu allocations are left in %s after clean-up\n", allocations,
                 allocator->GetName());
    gObjectAllocatorEmpty = false;
}

// The lowest order sorts first, so its clean-up runs last.
RegisterRuntimeInitializeAndCleanup s_ObjectAllocatorCheck(nullptr, CheckObjectAllocatorIsEmpty, -1000000);

enum RunResult
{
    kRunOk,
    kRunStartFailed,
    kRunLoadFailed
};

// Start, frames and player clean-up. Its engine strings are gone before the runtime stops.
RunResult RunEngine(const char* dataFolderArgument, int frames, std::vector<LevelLoadRequest>& requests)
{
    const KorvaStr dataFolder(AbsoluteFolder(dataFolderArgument).c_str());
    const KorvaStr applicationFolder = DeleteLastPathNameComponent(dataFolder);
    // Lives until the process ends, as the device made at start-up does.
    if (!IsGfxDevice())
        SetGfxDevice(new NullGfxDevice());

    if (!PlayerInitEngineNoGraphics(dataFolder, applicationFolder) || !PlayerInitEngineGraphics(false))
    {
        // As the shell does: the start's message is out, the process ends (threads the engine started may run).
        return kRunStartFailed;
    }
    if (GetIAudio() == nullptr)
    {
        std::fprintf(stderr, "korva_engine_run: the audio module was not published at start-up\n");
        return kRunStartFailed;
    }
    if (TextRendering::GetITextRendering() == nullptr)
    {
        std::fprintf(stderr, "korva_engine_run: the text rendering module was not published at start-up\n");
        return kRunStartFailed;
    }
    if (QualitySettings* quality = GetQualitySettingsPtr())
        std::printf("quality level: %s (master texture limit %d)\n", quality->GetCurrent().name.c_str(),
                    Texture::GetMasterTextureLimit());
    PlayerLoadFirstLevel();
    if (!requests.empty())
        PrintLoadedReport("loaded level 0 (main data)");

    // Frames run without pacing, far faster than the loading thread reads: while an asynchronous load is in flight
    // each frame is followed by a short pause, and the run goes on past the asked frames until it completes.
    bool ok = true;
    int frame = 0;
    const auto started = std::chrono::steady_clock::now();
    for (;; ++frame)
    {
        const bool pending = AnyAsyncLoadPending(requests);
        if (frame >= frames && !pending)
            break;
        if (pending && std::chrono::steady_clock::now() - started > kAsyncLoadTimeLimit)
        {
            std::fprintf(stderr, "korva_engine_run: an asynchronous load did not complete within %d seconds\n",
                         (int)std::chrono::duration_cast<std::chrono::seconds>(kAsyncLoadTimeLimit).count());
            ok = false;
            break;
        }

        // Frames run past the asked count only finish loads in flight; they queue none.
        for (LevelLoadRequest& request : requests)
            if (request.frame == frame && frame < frames && !QueueLevelLoad(request))
                ok = false;
        if (!ok)
            break;

        PlayerLoop(false, true, nullptr);
        if (!CollectCompletedLoads(requests, frame))
        {
            ok = false;
            break;
        }
        if (AnyAsyncLoadPending(requests))
            std::this_thread::sleep_for(kAsyncFramePause);

        InputManager* input = GetInputManagerPtr();
        if (input != nullptr && input->ShouldQuit())
        {
            ++frame;
            break;
        }
    }
    for (const LevelLoadRequest& request : requests)
    {
        if (!ok)
            break;
        if (!request.queued)
        {
            std::fprintf(stderr, "korva_engine_run: the load of level %d at frame %d was never queued (%d frames ran)\n",
                         request.level, request.frame, frame);
            ok = false;
        }
        else if (!request.reported)
        {
            std::fprintf(stderr, "korva_engine_run: the load of level %d did not complete within %d frames\n",
                         request.level, frame);
            ok = false;
        }
    }

    ReleaseLoads(requests);
    PlayerCleanup(true);
    return ok ? kRunOk : kRunLoadFailed;
}

void PrintUsage()
{
    std::fprintf(stderr,
                 "usage: korva_engine_run <dataFolder> [frames] [--load FRAME:LEVEL:single|additive[:sync|:async]]...\n");
}
}

int main(int argc, char** argv)
{
    const char* dataFolder = nullptr;
    const char* frameCount = nullptr;
    std::vector<LevelLoadRequest> requests;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--load") == 0)
        {
            LevelLoadRequest request;
            if (i + 1 >= argc || !ParseLevelLoad(argv[i + 1], request))
            {
                std::fprintf(stderr, "korva_engine_run: invalid level load '%s'\n", i + 1 < argc ? argv[i + 1] : "");
                PrintUsage();
                return 2;
            }
            requests.push_back(request);
            ++i;
        }
        else if (dataFolder == nullptr)
            dataFolder = argv[i];
        else if (frameCount == nullptr)
            frameCount = argv[i];
        else
        {
            PrintUsage();
            return 2;
        }
    }
    if (dataFolder == nullptr)
    {
        PrintUsage();
        return 2;
    }
    int frames = 1;
    if (frameCount != nullptr && !ParseFrameCount(frameCount, frames))
    {
        std::fprintf(stderr, "korva_engine_run: invalid frame count '%s'\n", frameCount);
        return 2;
    }

    // No sound device is opened: the audio kit mixes in real time and drops the blocks.
    FMOD_Korva_SetDefaultOutput(FMOD_OUTPUTTYPE_NOSOUND);
    // The process start of the shell: runtime, then the script runtime with the command line.
    SetupArgv(argc, (const char**)argv);
    RuntimeInitialize();
    RegisterKorvaEngineAssembly();
    RegisterKorvaEngineUIAssembly();
    RegisterGameAssembly();
    InitializeScriptingBackend();
    const RunResult result = RunEngine(dataFolder, frames, requests);
    if (result == kRunStartFailed)
        return 1;
    const bool noObjectAlive = CheckNoObjectAlive();
    gCheckObjectAllocator = true;
    RuntimeCleanup();
    return result == kRunOk && noObjectAlive && gObjectAllocatorEmpty ? 0 : 1;
}
