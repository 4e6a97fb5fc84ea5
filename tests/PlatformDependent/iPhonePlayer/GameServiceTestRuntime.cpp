/*
 * Plays the script side of the game service: it defines script classes whose methods are native
 * functions that write down each call instead of acting on it. A callback from the backend lands
 * in one of these functions, which turns its arguments into text and appends them, with the thread
 * it ran on, to one list guarded by a mutex. Tests empty that list and flatten it into lines they
 * can compare. The runtime has to be started first, because that registers the classes, among them
 * the one that leaderboard objects are made from.
 */
#include "GameServiceTestRuntime.h"

#include <mutex>

#include "../../Runtime/BaseClasses/TestScriptRuntime.h"
#include "KorvaEngine/GameCenterData.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Threads/Thread.h"

namespace
{
// Guards the list below, which workers and the main thread both append to.
std::mutex gGcCallsMutex;
std::vector<GcRecordedCall> gGcCalls;

// Runs inside the script call itself, so the thread flag tells where the callback really ran, not
// where it was queued.
void RecordGcCall(const char* name, std::string argument)
{
    std::lock_guard<std::mutex> lock(gGcCallsMutex);
    gGcCalls.push_back({name, std::move(argument), Thread::CurrentThreadIsMainThread()});
}

// A null string is written as "null", so it can be told from an empty one.
std::string GcText(BrannocString* text)
{
    return text == nullptr ? "null" : brannoc::ToUTF8(text);
}

// Keeps three cases apart: "no image" for a null object, plain "image" for a script object with no
// texture behind it, and size with format otherwise, as in "image 4x4 format 5".
std::string GcImageText(BrannocObject* image)
{
    if (image == nullptr)
        return "no image";
    Texture2D* texture = static_cast<Texture2D*>(
        Scripting::GetCachedPtrFromScriptingWrapper(reinterpret_cast<ScriptingObject*>(image)));
    if (texture == nullptr)
        return "image";
    return "image " + std::to_string(texture->GetDataWidth()) + "x" + std::to_string(texture->GetDataHeight()) +
           " format " + std::to_string(static_cast<int>(texture->GetTextureFormat()));
}

std::string GcScoreText(const KorvaEngine::GcScoreData& score)
{
    // Joins the two 32-bit halves of the score. 5000000000 arrives as high 1 and low 705032704,
    // since 4294967296 + 705032704 gives the value back. Both go through uint32_t so that a half
    // with its top bit set is not sign-extended; for the low half that would overwrite the high
    // one.
    const int64_t value = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(score.m_ValueHigh)) << 32) |
                                               static_cast<uint32_t>(score.m_ValueLow));
    return GcText(score.m_Category) + "/" + std::to_string(value) + "/" + GcText(score.m_FormattedValue) + "/" +
           GcText(score.m_PlayerID) + "/" + std::to_string(score.m_Rank);
}

// The records lie in the array by value, so each is read in place at a step of sizeof(T), which
// has to match the size its class was defined with. An empty array gives "[0]", a null one "null
// array".
template<class T>
std::string GcArrayText(void* argument, std::string (*element)(const T&))
{
    BrannocArray* array = static_cast<BrannocArray*>(argument);
    if (array == nullptr)
        return "null array";
    const uintptr_t count = brannoc_array_length(array);
    std::string text = "[" + std::to_string(count) + "]";
    for (uintptr_t i = 0; i < count; ++i)
        text += " " + element(*reinterpret_cast<T*>(brannoc_array_addr_with_size(array, sizeof(T), i)));
    return text;
}

// The %g format drops trailing zeros, so 100 is written as "100" where std::to_string would give
// "100.000000".
std::string GcAchievementText(const KorvaEngine::GcAchievementData& a)
{
    char percent[32];
    std::snprintf(percent, sizeof percent, "%g", a.m_PercentCompleted);
    return GcText(a.m_Identifier) + "/" + percent + "/" + std::to_string(a.m_Completed);
}

// A thunk is not told which method it serves, so the name is a template argument and every method
// gets its own instance. The "-" marks a call without arguments and is left out when the names are
// flattened.
template<const char* kName>
BrannocObject* GcNoArgument(BrannocObject*, void**)
{
    RecordGcCall(kName, "-");
    return nullptr;
}

// A number arrives as a pointer to its value, so the slot is dereferenced; objects, as in the
// image thunk, sit in the slot directly.
template<const char* kName>
BrannocObject* GcIntArgument(BrannocObject*, void** args)
{
    RecordGcCall(kName, std::to_string(*static_cast<int32_t*>(args[0])));
    return nullptr;
}

// The record is passed by reference, so the first slot is its address; the second holds the index.
// A user without a photo yet comes out as "Ann|a|0|no image 0".
template<const char* kName>
BrannocObject* GcUserArgument(BrannocObject*, void** args)
{
    const auto& user = *static_cast<KorvaEngine::GcUserProfileData*>(args[0]);
    RecordGcCall(kName, GcText(user.userName) + "|" + GcText(user.userID) + "|" + std::to_string(user.isFriend) + "|" +
                            GcImageText(reinterpret_cast<BrannocObject*>(user.image)) + " " +
                            std::to_string(*static_cast<int32_t*>(args[1])));
    return nullptr;
}

template<const char* kName>
BrannocObject* GcImageArgument(BrannocObject*, void** args)
{
    RecordGcCall(kName, GcImageText(static_cast<BrannocObject*>(args[0])) + " " +
                            std::to_string(*static_cast<int32_t*>(args[1])));
    return nullptr;
}

// Only identifier, title, points and index are written; the image and the two description texts of
// the record do not show up in a comparison.
template<const char* kName>
BrannocObject* GcDescriptionArgument(BrannocObject*, void** args)
{
    const auto& d = *static_cast<KorvaEngine::GcAchievementDescriptionData*>(args[0]);
    RecordGcCall(kName, GcText(d.m_Identifier) + "|" + GcText(d.m_Title) + "|" + std::to_string(d.m_Points) + " " +
                            std::to_string(*static_cast<int32_t*>(args[1])));
    return nullptr;
}

template<const char* kName>
BrannocObject* GcAchievementArray(BrannocObject*, void** args)
{
    RecordGcCall(kName, GcArrayText<KorvaEngine::GcAchievementData>(args[0], &GcAchievementText));
    return nullptr;
}

template<const char* kName>
BrannocObject* GcScoreArray(BrannocObject*, void** args)
{
    RecordGcCall(kName, GcArrayText<KorvaEngine::GcScoreData>(args[0], &GcScoreText));
    return nullptr;
}

template<const char* kName>
BrannocObject* GcScoreRecord(BrannocObject*, void** args)
{
    RecordGcCall(kName, GcScoreText(*static_cast<KorvaEngine::GcScoreData*>(args[0])));
    return nullptr;
}

// The parameter is a plain object, so the number comes boxed. The class name is written before the
// value, as in "UInt32 2", so that a box of another type would fail the comparison.
template<const char* kName>
BrannocObject* GcBoxedArgument(BrannocObject*, void** args)
{
    BrannocObject* boxed = static_cast<BrannocObject*>(args[0]);
    RecordGcCall(kName, boxed == nullptr ? "null"
                                         : std::string(brannoc_class_get_name(brannoc_object_get_class(boxed))) + " " +
                                               std::to_string(brannoc::Unbox<uint32_t>(boxed)));
    return nullptr;
}

template<const char* kName>
BrannocObject* GcStringArgument(BrannocObject*, void** args)
{
    RecordGcCall(kName, GcText(static_cast<BrannocString*>(args[0])));
    return nullptr;
}

// The names have to be arrays with static storage, because a string literal cannot be a template
// argument for a const char pointer.
#define GC_NAME(constant, text) constexpr char constant[] = text;
GC_NAME(kAuthenticate, "AuthenticateCallbackWrapper")
GC_NAME(kFriends, "FriendsCallbackWrapper")
GC_NAME(kProgress, "ProgressCallbackWrapper")
GC_NAME(kScore, "ScoreCallbackWrapper")
GC_NAME(kReset, "TriggerResetAchievementCallback")
GC_NAME(kLeaderboardCallback, "LeaderboardCallbackWrapper")
GC_NAME(kClearUsers, "ClearUsers")
GC_NAME(kClearFriends, "ClearFriends")
GC_NAME(kClearDescriptions, "ClearAchievementDescriptions")
GC_NAME(kFriendsTrigger, "TriggerFriendsCallbackWrapper")
GC_NAME(kUsersTrigger, "TriggerUsersCallbackWrapper")
GC_NAME(kDescriptionsTrigger, "TriggerAchievementDescriptionCallback")
GC_NAME(kSetUser, "SetUser")
GC_NAME(kSetFriends, "SetFriends")
GC_NAME(kSetUserImage, "SetUserImage")
GC_NAME(kSetFriendImage, "SetFriendImage")
GC_NAME(kSetDescription, "SetAchievementDescription")
GC_NAME(kSetDescriptionImage, "SetAchievementDescriptionImage")
GC_NAME(kAchievements, "AchievementCallbackWrapper")
GC_NAME(kScoreLoader, "ScoreLoaderCallbackWrapper")
GC_NAME(kSetScores, "SetScores")
GC_NAME(kSetLocalScore, "SetLocalScore")
GC_NAME(kSetMaxRange, "SetMaxRange")
GC_NAME(kSetTitle, "SetTitle")
#undef GC_NAME

BrannocClass* gLeaderboardClass = nullptr;

// The class takes its size from the C++ struct, so that arrays of it have the stride that the text
// functions read with. Only fields that hold script references are passed in, each declared as
// Object at its C++ offset; numbers such as the friend flag are not described.
template<class T>
BrannocClass* DefineGcRecord(BrannocImage* image, const char* name,
                             std::vector<std::pair<const char*, size_t>> referenceFields)
{
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.SocialPlatforms.GameCenter",
                                                       .name = name,
                                                       .flags = brannoc::kClassValueType,
                                                       .size = sizeof(T)});
    for (auto [field, offset] : referenceFields)
        brannoc::AddField(klass, {.name = field, .type = brannoc_class_get_type(brannoc::Core().Object), .offset = offset});
    return klass;
}

// The record classes come first because the method signatures below refer to them, by reference or
// as array elements.
void RegisterGameServiceClasses(BrannocImage* image, BrannocClass*)
{
    using namespace KorvaEngine;
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* user = DefineGcRecord<GcUserProfileData>(
        image, "GcUserProfileData",
        {{"userName", offsetof(GcUserProfileData, userName)}, {"userID", offsetof(GcUserProfileData, userID)},
         {"image", offsetof(GcUserProfileData, image)}});
    BrannocClass* description = DefineGcRecord<GcAchievementDescriptionData>(
        image, "GcAchievementDescriptionData",
        {{"m_Identifier", offsetof(GcAchievementDescriptionData, m_Identifier)},
         {"m_Title", offsetof(GcAchievementDescriptionData, m_Title)},
         {"m_Image", offsetof(GcAchievementDescriptionData, m_Image)},
         {"m_AchievedDescription", offsetof(GcAchievementDescriptionData, m_AchievedDescription)},
         {"m_UnachievedDescription", offsetof(GcAchievementDescriptionData, m_UnachievedDescription)}});
    BrannocClass* achievement = DefineGcRecord<GcAchievementData>(
        image, "GcAchievementData", {{"m_Identifier", offsetof(GcAchievementData, m_Identifier)}});
    BrannocClass* score = DefineGcRecord<GcScoreData>(
        image, "GcScoreData",
        {{"m_Category", offsetof(GcScoreData, m_Category)},
         {"m_FormattedValue", offsetof(GcScoreData, m_FormattedValue)},
         {"m_PlayerID", offsetof(GcScoreData, m_PlayerID)}});

    BrannocClass* platform = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.SocialPlatforms.GameCenter", .name = "GameCenterPlatform"});
    BrannocType* intType = brannoc_class_get_type(core.Int32);
    BrannocType* objectType = brannoc_class_get_type(core.Object);
    BrannocType* stringType = brannoc_class_get_type(core.String);
    auto add = [](BrannocClass* klass, const char* name, brannoc::MethodThunk thunk,
                  std::vector<BrannocType*> parameters, uint32_t flags) {
        brannoc::AddMethod(klass, {.name = name, .thunk = thunk, .parameters = std::move(parameters), .flags = flags});
    };
    const uint32_t kStatic = brannoc::kMethodStatic;
    // Each pair names its method twice, as the registered name and as the name the thunk records.
    // The two have to agree, or a call would be written down under another method's name.
    for (auto [name, thunk] :
         {std::pair{kAuthenticate, &GcIntArgument<kAuthenticate>}, {kFriends, &GcIntArgument<kFriends>},
          {kProgress, &GcIntArgument<kProgress>}, {kScore, &GcIntArgument<kScore>}, {kReset, &GcIntArgument<kReset>},
          {kLeaderboardCallback, &GcIntArgument<kLeaderboardCallback>}, {kClearUsers, &GcIntArgument<kClearUsers>},
          {kClearFriends, &GcIntArgument<kClearFriends>}, {kClearDescriptions, &GcIntArgument<kClearDescriptions>},
          {kFriendsTrigger, &GcIntArgument<kFriendsTrigger>}})
        add(platform, name, thunk, {intType}, kStatic);
    for (auto [name, thunk] : {std::pair{kUsersTrigger, &GcNoArgument<kUsersTrigger>},
                               {kDescriptionsTrigger, &GcNoArgument<kDescriptionsTrigger>}})
        add(platform, name, thunk, {}, kStatic);
    add(platform, kSetUser, &GcUserArgument<kSetUser>, {brannoc_class_get_byref_type(user), intType}, kStatic);
    add(platform, kSetFriends, &GcUserArgument<kSetFriends>, {brannoc_class_get_byref_type(user), intType}, kStatic);
    add(platform, kSetUserImage, &GcImageArgument<kSetUserImage>, {objectType, intType}, kStatic);
    add(platform, kSetFriendImage, &GcImageArgument<kSetFriendImage>, {objectType, intType}, kStatic);
    add(platform, kSetDescriptionImage, &GcImageArgument<kSetDescriptionImage>, {objectType, intType}, kStatic);
    add(platform, kSetDescription, &GcDescriptionArgument<kSetDescription>,
        {brannoc_class_get_byref_type(description), intType}, kStatic);
    // The parameter is a one-dimensional array of the record class, which is what the array thunk
    // walks through.
    add(platform, kAchievements, &GcAchievementArray<kAchievements>,
        {brannoc_class_get_type(brannoc_array_class_get(achievement, 1))}, kStatic);
    add(platform, kScoreLoader, &GcScoreArray<kScoreLoader>,
        {brannoc_class_get_type(brannoc_array_class_get(score, 1))}, kStatic);

    // The script leaderboard object's setters.
    gLeaderboardClass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.SocialPlatforms", .name = "Leaderboard"});
    // The flags are 0 and not static, because these setters are called on a leaderboard object.
    add(gLeaderboardClass, kSetScores, &GcScoreArray<kSetScores>,
        {brannoc_class_get_type(brannoc_array_class_get(score, 1))}, 0);
    add(gLeaderboardClass, kSetLocalScore, &GcScoreRecord<kSetLocalScore>, {brannoc_class_get_byref_type(score)}, 0);
    add(gLeaderboardClass, kSetMaxRange, &GcBoxedArgument<kSetMaxRange>, {objectType}, 0);
    add(gLeaderboardClass, kSetTitle, &GcStringArgument<kSetTitle>, {stringType}, 0);
}
} // namespace

// Several test suites call this in one process, so everything after the first call is skipped. The
// flag is a plain static local, which means the calls must not overlap. The engine classes are
// registered and then initialized before the script runtime starts.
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

// Valid only after the runtime has been started, as the class pointer is null until then.
ScriptingObject* NewTestLeaderboardObject()
{
    return reinterpret_cast<ScriptingObject*>(brannoc::NewObject(gLeaderboardClass));
}

// The swap takes and empties the list under one lock, so a call recorded meanwhile lands either in
// this batch or in the next and is never lost.
std::vector<GcRecordedCall> TakeGcCalls()
{
    std::lock_guard<std::mutex> lock(gGcCallsMutex);
    std::vector<GcRecordedCall> calls;
    calls.swap(gGcCalls);
    return calls;
}

// Gives "ProgressCallbackWrapper 1" for a call with an argument and the bare name for one without.
// The thread flag is dropped here, so tests that care about threads read the records themselves.
std::vector<std::string> GcCallNames(const std::vector<GcRecordedCall>& calls)
{
    std::vector<std::string> names;
    for (const GcRecordedCall& call : calls)
        names.push_back(call.argument == "-" ? call.name : call.name + " " + call.argument);
    return names;
}
