#pragma once

// KorvaEngine.Application: the player as a whole (scene loading, platform facts, links, frame-rate target), and
// its enumerations.
#include <cstdint>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/YieldInstructions.h"

namespace KorvaEngine
{
enum class LogType : int32_t
{
    Error = 0,
    Assert = 1,
    Warning = 2,
    Log = 3,
    Exception = 4
};

enum class NetworkReachability : int32_t
{
    NotReachable = 0,
    ReachableViaCarrierDataNetwork = 1,
    ReachableViaLocalAreaNetwork = 2
};

// Only IPhonePlayer has a fixed value: the one this player reports.
enum class RuntimePlatform : int32_t
{
    IPhonePlayer = 8
};

// The engine's system-language numbers.
enum class SystemLanguage : int32_t
{
    Afrikaans = 0, Arabic = 1, Basque = 2, Belarusian = 3, Bulgarian = 4, Catalan = 5, Chinese = 6, Czech = 7,
    Danish = 8, Dutch = 9, English = 10, Estonian = 11, Faroese = 12, Finnish = 13, French = 14, German = 15,
    Greek = 16, Hebrew = 17, Hungarian = 18, Icelandic = 19, Indonesian = 20, Italian = 21, Japanese = 22,
    Korean = 23, Latvian = 24, Lithuanian = 25, Norwegian = 26, Polish = 27, Portuguese = 28, Romanian = 29,
    Russian = 30, SerboCroatian = 31, Slovak = 32, Slovenian = 33, Spanish = 34, Swedish = 35, Thai = 36,
    Turkish = 37, Ukrainian = 38, Vietnamese = 39, ChineseSimplified = 40, ChineseTraditional = 41, Unknown = 42
};

struct Application
{
    static BrannocClass* s_Class;

    static int32_t loadedLevel();
    static BrannocString* loadedLevelName();
    // The scene at index, or named: loaded singly, completing on the next frame; the operation is dropped.
    static void LoadLevel(int32_t index);
    static void LoadLevel(BrannocString* name);
    // Null for a scene not in the build (the engine logs its error).
    static AsyncOperation* LoadLevelAsync(BrannocString* monoLevelName, int32_t index, bool additive,
                                          bool mustCompleteNextFrame);
    static bool isPlaying();
    static bool isEditor();
    static RuntimePlatform platform();
    static BrannocString* korvaVersion();
    static void OpenURL(BrannocString* url);
    static void set_targetFrameRate(int32_t value);
    static SystemLanguage systemLanguage();
    static NetworkReachability internetReachability();

    // The delegate type Application.LogCallback(string condition, string stackTrace, LogType type).
    static BrannocClass* s_LogCallbackClass;
    // Handlers of logMessageReceived (main thread only), and handlers for any thread (nothing adds to them).
    static BrannocDelegate* s_LogCallbackHandler;
    static BrannocDelegate* s_LogCallbackHandlerThreaded;
    // The event logMessageReceived. Adding installs the engine's log callback; removing leaves it installed.
    static void add_logMessageReceived(BrannocDelegate* value);
    static void remove_logMessageReceived(BrannocDelegate* value);
    static void SetLogCallbackDefined(bool defined, bool threaded);
    // Called by the engine for every logged line once its callback is installed.
    static void CallLogCallback(BrannocString* logString, BrannocString* stackTrace, LogType type,
                                bool invokedOnMainThread);
};

// The authorization dialog's script component; it shows nothing on this platform.
struct UserAuthorizationDialog : DizeVevozidez
{
    static BrannocClass* s_Class;

    Rect windowRect;
    BrannocObject* warningIcon; // a KorvaEngine.Texture

    void Start() {}
    void OnGUI() {}
    void DoUserAuthorizationDialog(int32_t) {}
};

void RegisterApplication(BrannocImage* image);
// After the texture class exists.
void RegisterUserAuthorizationDialog(BrannocImage* image);
}
