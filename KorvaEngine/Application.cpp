/*
 * Forwards calls about the player to the engine and brings the engine's log lines back to
 * registered handlers. Outgoing calls name an engine function by its signature string and go
 * through CallInternal, with booleans and enumerations converted at the boundary. Incoming lines
 * arrive at CallLogCallback, which hands them to the delegates held in two static fields. The
 * thunks unpack an argument array and call the matching static method, so runtime callers and C++
 * callers share one path. The Register functions define the classes, and the class pointers stay
 * null until they have run.
 */
#include "KorvaEngine/Application.h"

#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
BrannocClass* Application::s_Class = nullptr;
BrannocClass* Application::s_LogCallbackClass = nullptr;
BrannocDelegate* Application::s_LogCallbackHandler = nullptr;
BrannocDelegate* Application::s_LogCallbackHandlerThreaded = nullptr;
BrannocClass* UserAuthorizationDialog::s_Class = nullptr;

namespace
{
// For getters without arguments. R is the raw type the engine returns, not the public one: callers
// read a boolean as uint8_t and an enumeration as int32_t, then convert it themselves.
template<class R>
R Read(std::atomic<void*>& slot, const char* signature)
{
    return CallInternal<R (*)()>(slot, signature);
}
}

int32_t Application::loadedLevel()
{
    // Static, so the slot keeps its contents between calls, and local, so it belongs to this one
    // signature. The other calls follow the same pattern.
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
    // A null name leaves the index to pick the scene: LoadLevel(3) passes (null, 3, false, true).
    LoadLevelAsync(nullptr, index, false, true);
}

void Application::LoadLevel(BrannocString* name)
{
    // Here the name picks the scene, and -1 fills the index that is not used.
    LoadLevelAsync(name, -1, false, true);
}

AsyncOperation* Application::LoadLevelAsync(BrannocString* monoLevelName, int32_t index, bool additive,
                                            bool mustCompleteNextFrame)
{
    static std::atomic<void*> slot{nullptr};
    // The booleans cross as single bytes holding exactly 0 or 1, so the function pointer type
    // spells them uint8_t rather than bool.
    return CallInternal<AsyncOperation* (*)(BrannocString*, int32_t, uint8_t, uint8_t)>(
        slot, "KorvaEngine.Application::LoadLevelAsync(System.String,System.Int32,System.Boolean,System.Boolean)",
        monoLevelName, index, uint8_t(additive ? 1 : 0), uint8_t(mustCompleteNextFrame ? 1 : 0));
}

bool Application::isPlaying()
{
    static std::atomic<void*> slot{nullptr};
    // Read as a byte and compared with zero, so a nonzero value other than 1 still gives a valid
    // bool.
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
    // The cast checks nothing. A number other than 8 is still a legal value, because the
    // enumeration has a fixed underlying type, but it matches no enumerator.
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
    // The engine's number is taken over unchanged, so the enumerators must keep their values: 10
    // becomes English and 22 Japanese.
    return SystemLanguage(Read<int32_t>(slot, "KorvaEngine.Application::get_systemLanguage()"));
}

NetworkReachability Application::internetReachability()
{
    static std::atomic<void*> slot{nullptr};
    return NetworkReachability(Read<int32_t>(slot, "KorvaEngine.Application::get_internetReachability()"));
}

void Application::add_logMessageReceived(BrannocDelegate* value)
{
    // The combined delegate is stored before the engine is told, so a line logged as soon as the
    // callback is installed already finds the new handler.
    s_LogCallbackHandler = brannoc::CombineDelegates(s_LogCallbackHandler, value);
    // Runs on every add, not just the first. The second flag reports whether the threaded field
    // holds handlers at that moment.
    SetLogCallbackDefined(true, s_LogCallbackHandlerThreaded != nullptr);
}

void Application::remove_logMessageReceived(BrannocDelegate* value)
{
    // The engine is not told, so lines still reach CallLogCallback, which skips this list once the
    // field is null.
    s_LogCallbackHandler = brannoc::RemoveDelegate(s_LogCallbackHandler, value);
}

void Application::SetLogCallbackDefined(bool defined, bool threaded)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(uint8_t, uint8_t)>(
        slot, "KorvaEngine.Application::SetLogCallbackDefined(System.Boolean,System.Boolean)", uint8_t(defined ? 1 : 0),
        uint8_t(threaded ? 1 : 0));
}

// A line from the main thread goes to the logMessageReceived handlers first and then to the
// threaded ones; a line from another thread goes to the threaded ones only. A warning logged on a
// worker thread therefore gives kind 2 and skips the first list.
void Application::CallLogCallback(BrannocString* logString, BrannocString* stackTrace, LogType type,
                                  bool invokedOnMainThread)
{
    // The argument array holds object references directly but values by address, so the type needs
    // a local that lives until both invocations have finished.
    int32_t kind = int32_t(type);
    void* args[] = {logString, stackTrace, &kind};
    // Each field is read once: a handler may replace it while the handlers run.
    if (BrannocDelegate* handlers = s_LogCallbackHandler; invokedOnMainThread && handlers != nullptr)
        brannoc::InvokeDelegate(handlers, args);
    // No thread test here: these handlers accept lines from the main thread as well.
    if (BrannocDelegate* handlers = s_LogCallbackHandlerThreaded; handlers != nullptr)
        brannoc::InvokeDelegate(handlers, args);
}

namespace
{
// An int32 argument arrives as a pointer to its value, hence the dereference. The null result
// stands for a method that returns nothing.
BrannocObject* LoadLevelIndexThunk(BrannocObject*, void** args)
{
    Application::LoadLevel(*static_cast<int32_t*>(args[0]));
    return nullptr;
}

// A string argument is the reference itself, so args[0] is cast and not dereferenced, unlike in
// the index overload.
BrannocObject* LoadLevelNameThunk(BrannocObject*, void** args)
{
    Application::LoadLevel(static_cast<BrannocString*>(args[0]));
    return nullptr;
}

BrannocObject* AddLogMessageReceivedThunk(BrannocObject*, void** args)
{
    Application::add_logMessageReceived(static_cast<BrannocDelegate*>(args[0]));
    return nullptr;
}

BrannocObject* RemoveLogMessageReceivedThunk(BrannocObject*, void** args)
{
    Application::remove_logMessageReceived(static_cast<BrannocDelegate*>(args[0]));
    return nullptr;
}

// Mixes both conventions: the two strings are references, while the type and the thread flag are
// read through pointers, the flag as one byte.
BrannocObject* CallLogCallbackThunk(BrannocObject*, void** args)
{
    Application::CallLogCallback(static_cast<BrannocString*>(args[0]), static_cast<BrannocString*>(args[1]),
                                 LogType(*static_cast<int32_t*>(args[2])), *static_cast<uint8_t*>(args[3]) != 0);
    return nullptr;
}

BrannocObject* NothingThunk(BrannocObject*, void**)
{
    return nullptr;
}

// Gives the runtime the address of the C++ variable instead of an offset, so the declared field
// and the code above use the same storage.
void StaticField(BrannocClass* klass, const char* name, BrannocClass* type, BrannocDelegate** address)
{
    brannoc::AddField(klass, {.name = name,
                              .type = brannoc_class_get_type(type),
                              .attributes = BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_STATIC,
                              .staticAddress = address});
}
}

void RegisterApplication(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    Application::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "Application", .flags = brannoc::kClassSealed});
    // Must come before the LogType lookup below, which finds the class by name in this image.
    for (const char* name : {"LogType", "NetworkReachability", "RuntimePlatform", "SystemLanguage"})
        DefineEnum(image, name);

    BrannocType* stringType = brannoc_class_get_type(core.String);
    BrannocType* int32Type = brannoc_class_get_type(core.Int32);
    BrannocType* boolType = brannoc_class_get_type(core.Boolean);
    BrannocType* logType = brannoc_class_get_type(brannoc_class_from_name(image, "KorvaEngine", "LogType"));
    // The parameter order has to match the array built in CallLogCallback: text, stack trace,
    // type. The class must exist before the fields and event methods that use it as their type.
    Application::s_LogCallbackClass = brannoc::DefineDelegateClass(image, "KorvaEngine", "Application/LogCallback",
                                                                   nullptr, {stringType, stringType, logType});
    BrannocType* callbackType = brannoc_class_get_type(Application::s_LogCallbackClass);
    StaticField(Application::s_Class, "s_LogCallbackHandler", Application::s_LogCallbackClass,
                &Application::s_LogCallbackHandler);
    StaticField(Application::s_Class, "s_LogCallbackHandlerThreaded", Application::s_LogCallbackClass,
                &Application::s_LogCallbackHandlerThreaded);
    const uint32_t kStatic = brannoc::kMethodStatic;
    // Both overloads share a name and differ only in parameter type. Each needs its own thunk
    // because args[0] is read differently.
    brannoc::AddMethod(Application::s_Class,
                       {.name = "LoadLevel", .thunk = &LoadLevelIndexThunk, .parameters = {int32Type}, .flags = kStatic});
    brannoc::AddMethod(Application::s_Class,
                       {.name = "LoadLevel", .thunk = &LoadLevelNameThunk, .parameters = {stringType}, .flags = kStatic});
    brannoc::AddMethod(Application::s_Class, {.name = "add_logMessageReceived",
                                              .thunk = &AddLogMessageReceivedThunk,
                                              .parameters = {callbackType},
                                              .flags = kStatic});
    brannoc::AddMethod(Application::s_Class, {.name = "remove_logMessageReceived",
                                              .thunk = &RemoveLogMessageReceivedThunk,
                                              .parameters = {callbackType},
                                              .flags = kStatic});
    brannoc::AddMethod(Application::s_Class, {.name = "CallLogCallback",
                                              .thunk = &CallLogCallbackThunk,
                                              .parameters = {stringType, stringType, logType, boolType},
                                              .flags = kStatic});
}

void RegisterUserAuthorizationDialog(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // The size and the field offsets come from the C++ struct, so objects made by the runtime have
    // the layout that C++ code expects.
    UserAuthorizationDialog::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                                    .name = "UserAuthorizationDialog",
                                                                    .parent = DizeVevozidez::s_Class,
                                                                    .size = sizeof(UserAuthorizationDialog)});
    BrannocClass* klass = UserAuthorizationDialog::s_Class;
    brannoc::AddField(klass, {.name = "windowRect",
                              .type = brannoc_class_get_type(Rect::s_Class),
                              .attributes = BRANNOC_FIELD_PRIVATE,
                              .offset = brannoc::FieldOffset(&UserAuthorizationDialog::windowRect)});
    // The texture type is looked up by name, since the struct declares this member only as a plain
    // BrannocObject pointer.
    brannoc::AddField(klass, {.name = "warningIcon",
                              .type = brannoc_class_get_type(brannoc_class_from_name(image, "KorvaEngine", "Texture")),
                              .attributes = BRANNOC_FIELD_PRIVATE,
                              .offset = brannoc::FieldOffset(&UserAuthorizationDialog::warningIcon)});
    brannoc::AddMethod(klass, {.name = "Start", .thunk = &NothingThunk});
    brannoc::AddMethod(klass, {.name = "OnGUI", .thunk = &NothingThunk});
    brannoc::AddMethod(klass, {.name = "DoUserAuthorizationDialog",
                               .thunk = &NothingThunk,
                               .parameters = {brannoc_class_get_type(core.Int32)}});
}
}
