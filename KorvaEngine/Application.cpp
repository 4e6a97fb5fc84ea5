#include "KorvaEngine/Application.h"

#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
BrannocClass* Application::s_Class = nullptr;

namespace
{
template<class R>
R Read(std::atomic<void*>& slot, const char* signature)
{
    return CallInternal<R (*)()>(slot, signature);
}
}

int32_t Application::loadedLevel()
{
    static std::atomic<void*> slot{nullptr};
    return Read<int32_t>(slot, "KorvaEngine.Application::get_loadedLevel()");
}

BrannocString* Application::loadedLevelName()
{
    static std::atomic<void*> slot{nullptr};
    return Read<BrannocString*>(slot, "KorvaEngine.Application::get_loadedLevelName()");
}

void Application::LoadLevel(int32_t index)
{
    LoadLevelAsync(nullptr, index, false, true);
}

void Application::LoadLevel(BrannocString* name)
{
    LoadLevelAsync(name, -1, false, true);
}

AsyncOperation* Application::LoadLevelAsync(BrannocString* monoLevelName, int32_t index, bool additive,
                                            bool mustCompleteNextFrame)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<AsyncOperation* (*)(BrannocString*, int32_t, uint8_t, uint8_t)>(
        slot, "KorvaEngine.Application::LoadLevelAsync(System.String,System.Int32,System.Boolean,System.Boolean)",
        monoLevelName, index, uint8_t(additive ? 1 : 0), uint8_t(mustCompleteNextFrame ? 1 : 0));
}

bool Application::isPlaying()
{
    static std::atomic<void*> slot{nullptr};
    return Read<uint8_t>(slot, "KorvaEngine.Application::get_isPlaying()") != 0;
}

bool Application::isEditor()
{
    static std::atomic<void*> slot{nullptr};
    return Read<uint8_t>(slot, "KorvaEngine.Application::get_isEditor()") != 0;
}

RuntimePlatform Application::platform()
{
    static std::atomic<void*> slot{nullptr};
    return RuntimePlatform(Read<int32_t>(slot, "KorvaEngine.Application::get_platform()"));
}

BrannocString* Application::korvaVersion()
{
    static std::atomic<void*> slot{nullptr};
    return Read<BrannocString*>(slot, "KorvaEngine.Application::get_korvaVersion()");
}

void Application::OpenURL(BrannocString* url)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(BrannocString*)>(slot, "KorvaEngine.Application::OpenURL(System.String)", url);
}

void Application::set_targetFrameRate(int32_t value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(int32_t)>(slot, "KorvaEngine.Application::set_targetFrameRate(System.Int32)", value);
}

SystemLanguage Application::systemLanguage()
{
    static std::atomic<void*> slot{nullptr};
    return SystemLanguage(Read<int32_t>(slot, "KorvaEngine.Application::get_systemLanguage()"));
}

NetworkReachability Application::internetReachability()
{
    static std::atomic<void*> slot{nullptr};
    return NetworkReachability(Read<int32_t>(slot, "KorvaEngine.Application::get_internetReachability()"));
}

void RegisterApplication(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    Application::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "Application", .flags = brannoc::kClassSealed});
    for (const char* name : {"LogType", "NetworkReachability", "RuntimePlatform", "SystemLanguage"})
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                     .name = name,
                                     .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                     .enumBase = core.Int32});
}
}
