// Internal-call bindings of KorvaEngine.Application, and the log callback that forwards logged lines to scripts.
#include "PlatformDependent/iPhonePlayer/iPhoneMisc.h"
#include "PlatformDependent/iPhonePlayer/iPhoneWWW.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Misc/LevelLoading.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PreloadManager.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"

// Level loading and the player loop bring the player's shell with them: these are reached weakly, so a program
// without them (a test of the object model) links without them and the bindings report them missing there.
int PlayerGetLoadedLevel() __attribute__((weak));
KorvaStr PlayerGetLoadedLevelName() __attribute__((weak));
bool GetLevelAndAssetPath(const KorvaStr& levelName, int levelIndex, KorvaStr* levelPath, KorvaStr* assetPath,
                          int* loadedIndex) __attribute__((weak));
void SetTargetFrameRate(int rate) __attribute__((weak));
AsyncOperation* QueueLoadLevelOperation(const KorvaStr& levelPath, const KorvaStr& assetPath, int levelIndex,
                                        LoadLevelOperation::LoadingMode mode, bool mustCompleteNextFrame)
    __attribute__((weak));

namespace
{
KorvaStr Text(ICallString text)
{
    return text.IsNull() ? KorvaStr() : KorvaStr(text.AsUTF8().c_str());
}
}

uint8_t Application_Get_Custom_PropIsPlaying()
{
    return IsWorldPlaying() ? 1 : 0;
}

uint8_t Application_Get_Custom_PropIsEditor()
{
    return 0;
}

int32_t Application_Get_Custom_PropPlatform()
{
    return systeminfo::GetRuntimePlatform();
}

ScriptingString* Application_Get_Custom_PropKorvaVersion()
{
    return scripting_string_new("1.0.3");
}

void Application_CUSTOM_OpenURL(ICallString url)
{
    OpenURL(Text(url));
}

int32_t Application_Get_Custom_PropSystemLanguage()
{
    return systeminfo::GetSystemLanguage();
}

namespace
{
// A weakly reached function missing from this program: raised as the placeholder of the call does.
template<class TFunction>
void RequireLinked(TFunction* function, const char* call)
{
    if (function == nullptr)
        Scripting::RaiseBrannocException("The internal call %s is not available in this player.", call);
}
}

int32_t Application_Get_Custom_PropLoadedLevel()
{
    RequireLinked(&PlayerGetLoadedLevel, "KorvaEngine.Application::get_loadedLevel");
    return PlayerGetLoadedLevel();
}

ScriptingString* Application_Get_Custom_PropLoadedLevelName()
{
    RequireLinked(&PlayerGetLoadedLevelName, "KorvaEngine.Application::get_loadedLevelName");
    const KorvaStr name = PlayerGetLoadedLevelName();
    return scripting_string_new(name.c_str(), (unsigned int)name.size());
}

ScriptingObject* Application_CUSTOM_LoadLevelAsync(ICallString monoLevelName, int32_t index, uint8_t additive,
                                                   uint8_t mustCompleteNextFrame)
{
    RequireLinked(&GetLevelAndAssetPath, "KorvaEngine.Application::LoadLevelAsync");
    RequireLinked(&QueueLoadLevelOperation, "KorvaEngine.Application::LoadLevelAsync");
    KorvaStr levelPath, assetPath;
    int loadedIndex = -1;
    if (!GetLevelAndAssetPath(Text(monoLevelName), index, &levelPath, &assetPath, &loadedIndex))
        return nullptr;
    AsyncOperation* operation = QueueLoadLevelOperation(
        levelPath, assetPath, loadedIndex,
        additive != 0 ? LoadLevelOperation::kLoadAdditiveLevel : LoadLevelOperation::kLoadLevel,
        mustCompleteNextFrame != 0);
    if (operation == nullptr)
        return nullptr;
    // The reference LoadLevel returned is the script object's, dropped by its finalizer.
    ScriptingObjectWithIntPtrField<AsyncOperation> wrapper{
        scripting_object_new(GetCommonScriptingClasses().asyncOperation)};
    if (wrapper.IsNull())
    {
        operation->Release();
        return nullptr;
    }
    wrapper.SetPtr(operation);
    return wrapper.object;
}

void Application_Set_Custom_PropTargetFrameRate(int32_t value)
{
    RequireLinked(&SetTargetFrameRate, "KorvaEngine.Application::set_targetFrameRate");
    SetTargetFrameRate(value);
}

int32_t Application_Get_Custom_PropInternetReachability()
{
    return GetInternetReachability();
}

namespace
{
void LogCallbackImplementation(const char* message, const char* stackTrace, LogType kind)
{
    if (GetScriptingManagerPtr() == nullptr || scripting_domain_get() == nullptr)
        return;
    ScriptingInvocation invocation(GetCommonScriptingClasses().callLogCallback);
    invocation.arguments.AddString(message);
    invocation.arguments.AddString(stackTrace);
    invocation.arguments.AddInt(kind);
    invocation.arguments.AddBoolean(Thread::CurrentThreadIsMainThread());
    invocation.InvokeChecked();
}
}

void Application_CUSTOM_SetLogCallbackDefined(uint8_t defined, uint8_t threaded)
{
    RegisterLogCallback(defined != 0 ? &LogCallbackImplementation : nullptr, threaded != 0);
}

#define KORVA_REGISTER(name, function)                                                                                 \
    void Register_KorvaEngine_Application_##name()                                                                     \
    {                                                                                                                  \
        scripting_add_internal_call("KorvaEngine.Application::" #name, (const void*)&function);                        \
    }

KORVA_REGISTER(get_isPlaying, Application_Get_Custom_PropIsPlaying)
KORVA_REGISTER(get_isEditor, Application_Get_Custom_PropIsEditor)
KORVA_REGISTER(get_platform, Application_Get_Custom_PropPlatform)
KORVA_REGISTER(get_korvaVersion, Application_Get_Custom_PropKorvaVersion)
KORVA_REGISTER(OpenURL, Application_CUSTOM_OpenURL)
KORVA_REGISTER(get_systemLanguage, Application_Get_Custom_PropSystemLanguage)
KORVA_REGISTER(get_loadedLevel, Application_Get_Custom_PropLoadedLevel)
KORVA_REGISTER(get_loadedLevelName, Application_Get_Custom_PropLoadedLevelName)
KORVA_REGISTER(LoadLevelAsync, Application_CUSTOM_LoadLevelAsync)
KORVA_REGISTER(set_targetFrameRate, Application_Set_Custom_PropTargetFrameRate)
KORVA_REGISTER(SetLogCallbackDefined, Application_CUSTOM_SetLogCallbackDefined)
KORVA_REGISTER(get_internetReachability, Application_Get_Custom_PropInternetReachability)
