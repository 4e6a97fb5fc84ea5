#include "GameServiceTestRuntime.h"

#include <mutex>

#include "../../Runtime/BaseClasses/TestScriptRuntime.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Threads/Thread.h"

namespace
{
std::mutex gGcCallsMutex;
std::vector<GcRecordedCall> gGcCalls;

void RecordGcCall(const char* name, std::string argument)
{
    std::lock_guard<std::mutex> lock(gGcCallsMutex);
    gGcCalls.push_back({name, std::move(argument), Thread::CurrentThreadIsMainThread()});
}

template<const char* kName>
BrannocObject* GcNoArgument(BrannocObject*, void**)
{
    RecordGcCall(kName, "-");
    return nullptr;
}

template<const char* kName>
BrannocObject* GcIntArgument(BrannocObject*, void** args)
{
    RecordGcCall(kName, std::to_string(*static_cast<int32_t*>(args[0])));
    return nullptr;
}

constexpr char kAuthenticate[] = "AuthenticateCallbackWrapper";
constexpr char kFriends[] = "FriendsCallbackWrapper";
constexpr char kProgress[] = "ProgressCallbackWrapper";
constexpr char kScore[] = "ScoreCallbackWrapper";
constexpr char kClearUsers[] = "ClearUsers";
constexpr char kUsersTrigger[] = "TriggerUsersCallbackWrapper";
constexpr char kDescriptionsTrigger[] = "TriggerAchievementDescriptionCallback";

void RegisterGameServiceClasses(BrannocImage* image, BrannocClass*)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* platform = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.SocialPlatforms.GameCenter", .name = "GameCenterPlatform"});
    BrannocType* intType = brannoc_class_get_type(core.Int32);
    for (auto [name, thunk] : {std::pair{kAuthenticate, &GcIntArgument<kAuthenticate>},
                               {kFriends, &GcIntArgument<kFriends>}, {kProgress, &GcIntArgument<kProgress>},
                               {kScore, &GcIntArgument<kScore>}, {kClearUsers, &GcIntArgument<kClearUsers>}})
        brannoc::AddMethod(platform, {.name = name, .thunk = thunk, .parameters = {intType},
                                      .flags = brannoc::kMethodStatic});
    for (auto [name, thunk] : {std::pair{kUsersTrigger, &GcNoArgument<kUsersTrigger>},
                               {kDescriptionsTrigger, &GcNoArgument<kDescriptionsTrigger>}})
        brannoc::AddMethod(platform, {.name = name, .thunk = thunk, .flags = brannoc::kMethodStatic});
}
} // namespace

void StartGameServiceTestRuntime()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    RegisterAllClasses();
    Object::InitializeAllClasses();
    StartTestScriptRuntime(&RegisterGameServiceClasses);
}

std::vector<GcRecordedCall> TakeGcCalls()
{
    std::lock_guard<std::mutex> lock(gGcCallsMutex);
    std::vector<GcRecordedCall> calls;
    calls.swap(gGcCalls);
    return calls;
}

std::vector<std::string> GcCallNames(const std::vector<GcRecordedCall>& calls)
{
    std::vector<std::string> names;
    for (const GcRecordedCall& call : calls)
        names.push_back(call.argument == "-" ? call.name : call.name + " " + call.argument);
    return names;
}
