/*
 * Carries script log calls, debug lines and the debug-build query into the engine through internal
 * calls named by their script signature. The message overloads first turn the object into a script
 * string, then pass it with a fixed level and an optional context object to Internal_Log.
 * RegisterDebug publishes the one-argument forms to scripts through thunks, and print shares the
 * thunk of Log.
 */
#include "KorvaEngine/Debug.h"

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
BrannocClass* Debug::s_Class = nullptr;

namespace
{
// TextOrRaise and TextOrNull both deal with null first, so this receives only real objects.
BrannocString* Text(BrannocObject* message)
{
    return brannoc::NewString(brannoc::FormatObject(message, "").c_str());
}

// message.ToString() as the script writes it: a null message raises.
BrannocString* TextOrRaise(BrannocObject* message)
{
    // Relies on RaiseNew not returning: the line after it would otherwise format a null message.
    if (message == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object.");
    return Text(message);
}

// Log and the one-argument LogError use this, so Log(nullptr) writes the word Null at level 0
// instead of raising.
BrannocString* TextOrNull(BrannocObject* message)
{
    return message == nullptr ? brannoc::NewString("Null") : Text(message);
}
}

void Debug::Internal_Log(int32_t level, BrannocString* msg, Object* obj)
{
    // The slot is static so that it outlives the call. It belongs to this one signature and must
    // not be shared with a call of another type.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(int32_t, BrannocString*, Object*)>(
        slot, "KorvaEngine.Debug::Internal_Log(System.Int32,System.String,KorvaEngine.Object)", level, msg, obj);
}

void Debug::Log(BrannocObject* message)
{
    Internal_Log(0, TextOrNull(message), nullptr);
}

void Debug::LogWarning(BrannocObject* message)
{
    Internal_Log(1, TextOrRaise(message), nullptr);
}

void Debug::LogWarning(BrannocObject* message, Object* context)
{
    Internal_Log(1, TextOrRaise(message), context);
}

void Debug::LogError(BrannocObject* message)
{
    Internal_Log(2, TextOrNull(message), nullptr);
}

void Debug::LogError(BrannocObject* message, Object* context)
{
    // Unlike LogError without a context, a null message raises here.
    Internal_Log(2, TextOrRaise(message), context);
}

void Debug::LogException(BrannocException* exception, Object* context)
{
    // The exception object itself crosses over, without Internal_Log and without being turned into
    // text here.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(BrannocException*, Object*)>(
        slot, "KorvaEngine.Debug::Internal_LogException(System.Exception,KorvaEngine.Object)", exception, context);
}

void Debug::DrawLine(const Vector3& start, const Vector3& end, const Color& color)
{
    static std::atomic<void*> slot{nullptr};
    // The & parameters of the signature are passed as addresses. Callers cannot choose the last
    // two arguments, which are fixed here.
    CallInternal<void (*)(const Vector3*, const Vector3*, const Color*, float, uint8_t)>(
        slot,
        "KorvaEngine.Debug::INTERNAL_CALL_DrawLine(KorvaEngine.Vector3&,KorvaEngine.Vector3&,KorvaEngine.Color&,"
        "System.Single,System.Boolean)",
        &start, &end, &color, 0.0f, uint8_t(1));
}

void Debug::Break()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)()>(slot, "KorvaEngine.Debug::Break()");
}

bool Debug::isDebugBuild()
{
    static std::atomic<void*> slot{nullptr};
    // The script boolean comes back as one byte, and any nonzero value counts as true.
    return CallInternal<uint8_t (*)()>(slot, "KorvaEngine.Debug::get_isDebugBuild()") != 0;
}

void DizeVevozidez::print(BrannocObject* message)
{
    Debug::Log(message);
}

namespace
{
// args[0] is the message reference itself, not a pointer to it. The null result stands for a void
// method.
BrannocObject* LogThunk(BrannocObject*, void** args)
{
    Debug::Log(static_cast<BrannocObject*>(args[0]));
    return nullptr;
}
BrannocObject* LogWarningThunk(BrannocObject*, void** args)
{
    Debug::LogWarning(static_cast<BrannocObject*>(args[0]));
    return nullptr;
}
BrannocObject* LogErrorThunk(BrannocObject*, void** args)
{
    Debug::LogError(static_cast<BrannocObject*>(args[0]));
    return nullptr;
}
}

void RegisterDebug(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    Debug::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Debug", .flags = brannoc::kClassSealed});
    BrannocType* objectType = brannoc_class_get_type(core.Object);
    brannoc::AddMethod(Debug::s_Class,
                       {.name = "Log", .thunk = &LogThunk, .parameters = {objectType}, .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(Debug::s_Class, {.name = "LogWarning",
                                        .thunk = &LogWarningThunk,
                                        .parameters = {objectType},
                                        .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(Debug::s_Class, {.name = "LogError",
                                        .thunk = &LogErrorThunk,
                                        .parameters = {objectType},
                                        .flags = brannoc::kMethodStatic});
    // This class is not created here, so its s_Class must be set before RegisterDebug runs.
    // LogThunk serves because print only forwards to Log.
    brannoc::AddMethod(DizeVevozidez::s_Class,
                       {.name = "print", .thunk = &LogThunk, .parameters = {objectType}, .flags = brannoc::kMethodStatic});
}
}
