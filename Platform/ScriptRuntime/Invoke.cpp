// Invocation, the invoke boundary for exceptions, the script stack and exception objects.
#include "Platform/ScriptRuntime/RuntimeInternal.h"

#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <new>

namespace brannoc
{
namespace detail
{

namespace
{
// Methods being run by the calling thread, outermost first. Metadata only, never a script reference.
thread_local std::vector<BrannocMethod*> tShadowStack;

// Ends an invocation by storing the exception in the caller's slot, or by logging it when there is
// no slot. The result is null in both cases, so a caller can return it directly as its own failed
// result.
BrannocObject* Deliver(BrannocException* exception, BrannocObject** slot)
{
    if (slot != nullptr)
    {
        *slot = exception;
        return nullptr;
    }
    if (exception != nullptr)
    {
        Log("Unhandled script exception: %s: %s", FullName(exception->klass).c_str(),
            ToUTF8(exception->message).c_str());
    }
    return nullptr;
}

// The format may use at most two %s. One that uses only the first is fine, because printf ignores
// surplus arguments. Text beyond 1023 characters is cut off.
BrannocException* MakeFormattedException(BrannocClass* klass, const char* format, const std::string& a,
                                         const std::string& b = std::string())
{
    char message[1024];
    std::snprintf(message, sizeof(message), format, a.c_str(), b.c_str());
    return MakeException(klass, message);
}

// Element type code of a primitive or enum, 0 for anything else.
int PrimitiveCode(const BrannocClass* klass)
{
    // An enum is tested first and yields the code of its underlying type, so an int32 enum and
    // int32 compare as equal.
    if (klass->flags & kClassEnum)
        return klass->enumBase->kind;
    if ((klass->flags & kClassPrimitive) && klass->byvalType.kind >= BRANNOC_TYPE_BOOLEAN &&
        klass->byvalType.kind <= BRANNOC_TYPE_R8)
        return klass->byvalType.kind;
    return 0;
}

// The code must lie in 0 to 31, because a larger shift of a 32-bit value is undefined.
constexpr uint32_t Bit(int code)
{
    return 1u << code;
}

// Widening conversions between primitive values, by source code.
bool Widens(int from, int to)
{
    // Each row is indexed by the source code and has one bit set for each target it may widen to.
    // The first three rows are empty, which puts char at index 3. A type is not listed as its own
    // target, so callers test for equal codes themselves.
    static const uint32_t kTargets[BRANNOC_TYPE_R8 + 1] = {
        0, 0, 0,
        /* char */ Bit(BRANNOC_TYPE_U2) | Bit(BRANNOC_TYPE_U4) | Bit(BRANNOC_TYPE_I4) | Bit(BRANNOC_TYPE_U8) |
            Bit(BRANNOC_TYPE_I8) | Bit(BRANNOC_TYPE_R4) | Bit(BRANNOC_TYPE_R8),
        /* sbyte */ Bit(BRANNOC_TYPE_I2) | Bit(BRANNOC_TYPE_I4) | Bit(BRANNOC_TYPE_I8) | Bit(BRANNOC_TYPE_R4) |
            Bit(BRANNOC_TYPE_R8),
        /* byte */ Bit(BRANNOC_TYPE_CHAR) | Bit(BRANNOC_TYPE_U2) | Bit(BRANNOC_TYPE_I2) | Bit(BRANNOC_TYPE_U4) |
            Bit(BRANNOC_TYPE_I4) | Bit(BRANNOC_TYPE_U8) | Bit(BRANNOC_TYPE_I8) | Bit(BRANNOC_TYPE_R4) |
            Bit(BRANNOC_TYPE_R8),
        /* int16 */ Bit(BRANNOC_TYPE_I4) | Bit(BRANNOC_TYPE_I8) | Bit(BRANNOC_TYPE_R4) | Bit(BRANNOC_TYPE_R8),
        /* uint16 */ Bit(BRANNOC_TYPE_U4) | Bit(BRANNOC_TYPE_I4) | Bit(BRANNOC_TYPE_U8) | Bit(BRANNOC_TYPE_I8) |
            Bit(BRANNOC_TYPE_R4) | Bit(BRANNOC_TYPE_R8),
        /* int32 */ Bit(BRANNOC_TYPE_I8) | Bit(BRANNOC_TYPE_R4) | Bit(BRANNOC_TYPE_R8),
        /* uint32 */ Bit(BRANNOC_TYPE_U8) | Bit(BRANNOC_TYPE_I8) | Bit(BRANNOC_TYPE_R4) | Bit(BRANNOC_TYPE_R8),
        /* int64 */ Bit(BRANNOC_TYPE_R4) | Bit(BRANNOC_TYPE_R8),
        /* uint64 */ Bit(BRANNOC_TYPE_R4) | Bit(BRANNOC_TYPE_R8),
        /* float */ Bit(BRANNOC_TYPE_R8),
        /* double */ 0};
    // The source is bounded by the table's size and the target by the 32 bits of a row.
    if (from < 0 || from > BRANNOC_TYPE_R8 || to < 0 || to > 31)
        return false;
    return (kTargets[from] & Bit(to)) != 0;
}

// Converts a primitive value along a widening conversion into an 8-byte cell.
void WidenInto(int from, const void* source, int to, void* cell)
{
    // The source is read at its exact width into the widest variable of its kind: signed, unsigned
    // or floating. The target switch then needs no case for each pair. The caller must have
    // checked the pair with Widens.
    int64_t s = 0;
    uint64_t u = 0;
    double d = 0;
    bool isSigned = false, isFloat = false;
    switch (from)
    {
        case BRANNOC_TYPE_I1: s = *static_cast<const int8_t*>(source); isSigned = true; break;
        case BRANNOC_TYPE_I2: s = *static_cast<const int16_t*>(source); isSigned = true; break;
        case BRANNOC_TYPE_I4: s = *static_cast<const int32_t*>(source); isSigned = true; break;
        case BRANNOC_TYPE_I8: s = *static_cast<const int64_t*>(source); isSigned = true; break;
        case BRANNOC_TYPE_U1: u = *static_cast<const uint8_t*>(source); break;
        case BRANNOC_TYPE_CHAR:
        case BRANNOC_TYPE_U2: u = *static_cast<const uint16_t*>(source); break;
        case BRANNOC_TYPE_U4: u = *static_cast<const uint32_t*>(source); break;
        case BRANNOC_TYPE_U8: u = *static_cast<const uint64_t*>(source); break;
        case BRANNOC_TYPE_R4: d = *static_cast<const float*>(source); isFloat = true; break;
        default: d = *static_cast<const double*>(source); isFloat = true; break;
    }
    const double asDouble = isFloat ? d : isSigned ? double(s) : double(u);
    // Signed values are sign-extended, so truncating to the target width keeps them right: an int8
    // of -1 becomes 64 set bits, of which int16 takes the low 16 and still reads -1.
    const uint64_t asBits = isSigned ? uint64_t(s) : u;
    switch (to)
    {
        // Integers go straight to float, since a detour through asDouble could round a large
        // 64-bit value twice.
        case BRANNOC_TYPE_R4: *static_cast<float*>(cell) = isFloat ? float(d) : isSigned ? float(s) : float(u); break;
        case BRANNOC_TYPE_R8: *static_cast<double*>(cell) = asDouble; break;
        case BRANNOC_TYPE_CHAR:
        case BRANNOC_TYPE_I2:
        case BRANNOC_TYPE_U2: *static_cast<uint16_t*>(cell) = uint16_t(asBits); break;
        case BRANNOC_TYPE_I4:
        case BRANNOC_TYPE_U4: *static_cast<uint32_t*>(cell) = uint32_t(asBits); break;
        default: *static_cast<uint64_t*>(cell) = asBits; break;
    }
}

bool Assignable(const BrannocClass* argumentClass, const BrannocClass* parameterClass)
{
    return parameterClass == Core().Object || ClassIsSubclassOf(argumentClass, parameterClass, true);
}
} // namespace

// Answers whether an argument fits a parameter without converting it, by nearly the rules of
// brannoc_runtime_invoke_convert_args. They differ on null for a by-value value parameter: it is
// refused here, while the conversion passes a default value.
bool ArgumentAccepted(const BrannocObject* argument, const BrannocType* parameter)
{
    BrannocClass* parameterClass = parameter->klass;
    if (argument == nullptr)
        return !IsValueClass(parameterClass) || parameter->byRef;
    if (!IsValueClass(parameterClass))
        return Assignable(argument->klass, parameterClass);
    if (argument->klass == parameterClass)
        return true;
    const int from = PrimitiveCode(argument->klass);
    const int to = PrimitiveCode(parameterClass);
    // A boxed int32 fits an int64 parameter by widening, but not a by-ref int64, where the callee
    // needs storage of the exact type.
    return from != 0 && to != 0 && !parameter->byRef && (from == to || Widens(from, to));
}

// Each push needs one PopFrame on the same thread, on the exception path too; StackFrameScope ties
// the pair to a C++ scope.
void PushFrame(BrannocMethod* method)
{
    tShadowStack.push_back(method);
}

void PopFrame()
{
    // Popping an empty vector is undefined, so a surplus pop is ignored.
    if (!tShadowStack.empty())
        tShadowStack.pop_back();
}

// Fills in the message field directly and does not look for a script constructor to run. The
// result is null when the class is not an exception class or the allocation fails, so callers must
// be ready for null.
BrannocException* MakeException(BrannocClass* klass, const char* message)
{
    if (klass == nullptr || !ClassIsSubclassOf(klass, Core().Exception, false))
    {
        Log("%s is not an exception class.", FullName(klass).c_str());
        return nullptr;
    }
    BrannocException* exception = static_cast<BrannocException*>(AllocateObject(klass));
    if (exception == nullptr)
        return nullptr;
    exception->message = message != nullptr ? NewString(message) : nullptr;
    return exception;
}

// An existing trace is kept, so an exception that crosses several invoke boundaries still shows
// where it was first raised. It has to run before the frames of interest are popped.
void SetStackTraceIfMissing(BrannocException* exception, int skipFrames)
{
    if (exception == nullptr || exception->stackTrace != nullptr)
        return;
    std::vector<BrannocMethod*> frames;
    CaptureStackFrames(frames, skipFrames);
    exception->stackTrace = NewString(FormatStackFrames(frames).c_str());
}

} // namespace detail

using namespace detail;

StackFrameScope::StackFrameScope(BrannocMethod* method)
{
    PushFrame(method);
}

StackFrameScope::~StackFrameScope()
{
    PopFrame();
}

// Lists the calling thread's frames, innermost first. Null entries are passed over and do not use
// up the skip count: with A, null, B, C pushed in that order and a skip of 1, the result is B, A.
void CaptureStackFrames(std::vector<BrannocMethod*>& frames, int skip)
{
    frames.clear();
    for (auto it = tShadowStack.rbegin(); it != tShadowStack.rend(); ++it)
    {
        if (*it == nullptr)
            continue;
        if (skip > 0)
        {
            --skip;
            continue;
        }
        frames.push_back(*it);
    }
}

// Writes one line per frame, such as "Game.Player:Move(Int32, String&)", where & marks a by-ref
// parameter. Parameter types appear without their namespace. Entries must not be null, which
// CaptureStackFrames ensures.
std::string FormatStackFrames(const std::vector<BrannocMethod*>& frames)
{
    std::string text;
    for (const BrannocMethod* method : frames)
    {
        const BrannocClass* klass = method->klass;
        if (!klass->nameSpace.empty())
            text += klass->nameSpace + ".";
        text += klass->name + ":" + method->name + "(";
        for (size_t i = 0; i < method->parameters.size(); ++i)
        {
            if (i != 0)
                text += ", ";
            const BrannocType* type = method->parameters[i];
            const BrannocClass* parameterClass = type->klass;
            std::string name = parameterClass->name;
            if (type->byRef)
                name += "&";
            text += name;
        }
        text += ")\n";
    }
    return text;
}

// The script object is held through a GC handle rather than a bare pointer, because the thrown C++
// object is not itself a script reference. The handle belongs to this instance until its
// destructor frees it.
ScriptException::ScriptException(BrannocException* exception)
    : m_Handle(brannoc_gchandle_new(exception, 0))
{
}

// A copy takes a handle of its own. Sharing one would free it twice, as every instance frees its
// handle on destruction.
ScriptException::ScriptException(const ScriptException& other)
    : m_Handle(brannoc_gchandle_new(other.GetException(), 0))
{
}

ScriptException::~ScriptException()
{
    if (m_Handle != 0)
        brannoc_gchandle_free(m_Handle);
}

BrannocException* ScriptException::GetException() const
{
    return m_Handle != 0 ? static_cast<BrannocException*>(brannoc_gchandle_get_target(m_Handle)) : nullptr;
}

// Returns the exception without throwing it, or null if the runtime is not ready on this thread or
// MakeException fails. Pass the result to Raise to throw it.
BrannocException* NewException(BrannocClass* klass, const char* message, BrannocException* inner)
{
    if (!ReadyOnThisThread("NewException"))
        return nullptr;
    BrannocException* exception = MakeException(klass, message);
    if (exception != nullptr)
        exception->innerException = inner;
    return exception;
}

// Does not return: it leaves by throwing ScriptException or std::bad_alloc. A null exception is
// replaced by a NullReferenceException.
void Raise(BrannocException* exception)
{
    if (exception == nullptr)
        exception = MakeException(Core().NullReferenceException, "Object reference not set to an instance of an object.");
    // Reached with null only when the replacement could not be made either. The invoke boundary
    // has a separate handler for bad_alloc.
    if (exception == nullptr)
        throw std::bad_alloc();
    // The trace must be taken before the throw, because unwinding runs the StackFrameScope
    // destructors and empties the stack it is read from.
    SetStackTraceIfMissing(exception, 0);
    throw ScriptException(exception);
}

// Throws even when the requested class is unknown: the core Exception class then stands in and
// carries the same message, while the log records the name that was asked for.
void RaiseNew(const char* nameSpace, const char* name, const char* message)
{
    BrannocClass* klass = FindCoreClass(nameSpace, name);
    if (klass == nullptr || !ClassIsSubclassOf(klass, Core().Exception, false))
    {
        Log("RaiseNew: %s.%s is not an exception class of the core library.", nameSpace != nullptr ? nameSpace : "",
            name != nullptr ? name : "");
        klass = Core().Exception;
    }
    Raise(MakeException(klass, message));
}

BrannocString* ExceptionMessage(BrannocException* exception)
{
    return exception != nullptr ? exception->message : nullptr;
}

} // namespace brannoc

using namespace brannoc;
using namespace brannoc::detail;

extern "C" {

// Runs a method through its thunk and turns whatever it throws, except a forced unwind, into a
// script exception handed to Deliver. A null result is ambiguous: the method may have returned
// null, thrown, or never been run, so callers should look at the exception slot as well.
BrannocObject* brannoc_runtime_invoke(BrannocMethod* method, BrannocObject* object, void** params,
                                      BrannocObject** exception)
{
    // Cleared before any early return, so a caller reusing the variable cannot mistake an earlier
    // exception for a new one.
    if (exception != nullptr)
        *exception = nullptr;
    if (method == nullptr)
    {
        Log("brannoc_runtime_invoke: no method.");
        return nullptr;
    }
    if (!ReadyOnThisThread("brannoc_runtime_invoke"))
        return nullptr;

    BrannocMethod* target = method;
    const bool isStatic = (method->flags & kMethodStatic) != 0;
    if (!isStatic)
    {
        if (object == nullptr)
        {
            return Deliver(MakeException(Core().NullReferenceException,
                                         "Object reference not set to an instance of an object."),
                           exception);
        }
        // The thunk receives the object as it is, so an instance of an unrelated class has to be
        // stopped here.
        if (!ClassIsSubclassOf(object->klass, method->klass, true))
        {
            return Deliver(MakeFormattedException(Core().ArgumentException,
                                                  "Object of type '%s' does not match the method's class '%s'.",
                                                  FullName(object->klass), FullName(method->klass)),
                           exception);
        }
        // Dispatch happens only for a method without code of its own, such as an abstract one. A
        // method that has a thunk runs exactly as given, even if the object's class overrides it,
        // so a caller wanting the override must resolve it first.
        if (target->thunk == nullptr)
            target = FindVirtualImplementation(object->klass, method);
    }
    if (target == nullptr || target->thunk == nullptr)
    {
        return Deliver(MakeFormattedException(Core().MissingMethodException, "Method '%s::%s' has no implementation.",
                                              FullName(method->klass), method->name),
                       exception);
    }

    BrannocObject* result = nullptr;
    BrannocException* error = nullptr;
    // The implementation found is pushed, not the method passed in, so traces name the code that
    // really ran.
    PushFrame(target);
    try
    {
        result = target->thunk(isStatic ? nullptr : object, params);
    }
    catch (abi::__forced_unwind&)
    {
        // Thread cancellation and pthread_exit unwind with this exception, and the C++ runtime
        // aborts the process if it is swallowed. It must therefore come before the catch-all and
        // be rethrown. The frame is popped here because the shared PopFrame below is not reached.
        PopFrame();
        throw;
    }
    catch (const ScriptException& thrown)
    {
        error = thrown.GetException();
    }
    catch (const std::bad_alloc&)
    {
        // This handler has to precede the one for std::exception, which is the base class of
        // bad_alloc and would otherwise take it.
        error = MakeException(Core().OutOfMemoryException, "Out of memory.");
    }
    catch (const std::exception& thrown)
    {
        error = MakeException(Core().Exception, thrown.what());
    }
    catch (...)
    {
        error = MakeException(Core().Exception, "A native exception was thrown.");
    }
    // Done while the target's frame is still pushed, so the method appears in its own trace.
    // Exceptions thrown by Raise already carry one; those built in the handlers above do not.
    if (error != nullptr)
        SetStackTraceIfMissing(error, 0);
    PopFrame();
    if (error != nullptr)
        return Deliver(error, exception);
    return result;
}

// Takes boxed arguments and builds the pointer array that brannoc_runtime_invoke expects. All
// arguments are checked before the call, so a mismatch in the last one means that no script code
// has run. The params array may be written to, both here and by the callee, for by-ref parameters.
BrannocObject* brannoc_runtime_invoke_convert_args(BrannocMethod* method, BrannocObject* object,
                                                   BrannocObject** params, int paramCount,
                                                   BrannocObject** exception)
{
    if (exception != nullptr)
        *exception = nullptr;
    if (method == nullptr)
    {
        Log("brannoc_runtime_invoke_convert_args: no method.");
        return nullptr;
    }
    if (!ReadyOnThisThread("brannoc_runtime_invoke_convert_args"))
        return nullptr;
    if (paramCount < 0 || size_t(paramCount) != method->parameters.size() || (paramCount > 0 && params == nullptr))
        return Deliver(MakeException(Core().ArgumentException, "Parameter count mismatch."), exception);

    std::vector<void*> pointers(paramCount, nullptr);
    // Holds converted values until the invoke returns. The outer vector gets its full size now and
    // each inner one is filled at most once, so the addresses put into pointers stay valid. The
    // uint64_t elements keep the values 8-byte aligned.
    std::vector<std::vector<uint64_t>> cells(paramCount);
    for (int i = 0; i < paramCount; ++i)
    {
        const BrannocType* parameter = method->parameters[i];
        BrannocClass* parameterClass = parameter->klass;
        BrannocObject* argument = params[i];
        const bool valueParameter = IsValueClass(parameterClass);
        // Covers by-value and by-ref reference parameters alike; value parameters are checked
        // further down.
        if (argument != nullptr && !valueParameter && !Assignable(argument->klass, parameterClass))
        {
            return Deliver(MakeFormattedException(Core().ArgumentException,
                                                  "Object of type '%s' cannot be converted to type '%s'.",
                                                  FullName(argument->klass), TypeName(parameter)),
                           exception);
        }
        if (parameter->byRef)
        {
            if (!valueParameter)
            {
                // The callee gets the address of the caller's array element, so a reference it
                // assigns shows up in params[i].
                pointers[i] = &params[i];
                continue;
            }
            // For a null by-ref value the callee still needs storage. The new box is stored back
            // into params so that the caller can read what was written.
            if (argument == nullptr)
            {
                argument = AllocateObject(parameterClass);
                params[i] = argument;
            }
            // Widening is not allowed here, since the callee writes through the pointer with the
            // parameter's own type. Null at this point means that the box could not be allocated.
            if (argument == nullptr || argument->klass != parameterClass)
            {
                return Deliver(MakeFormattedException(Core().ArgumentException,
                                                      "Object of type '%s' cannot be converted to type '%s'.",
                                                      argument != nullptr ? FullName(argument->klass) : "null",
                                                      TypeName(parameter)),
                               exception);
            }
            // Points at the value inside the box, past the object header, so the callee's writes
            // change the caller's boxed object.
            pointers[i] = reinterpret_cast<char*>(argument) + kScriptBoxedValueOffset;
            continue;
        }
        if (!valueParameter)
        {
            pointers[i] = argument;
            continue;
        }
        if (argument == nullptr)
        {
            // Null for a value parameter passes the default value.
            cells[i].assign((parameterClass->valueSize + 7) / 8 + 1, 0);
            // The buffer is the value size rounded up to 8-byte words plus one more: 12 bytes give
            // (12 + 7) / 8 + 1 = 3 words. Even a size of 0 gets one word, so the pointer is valid.
            pointers[i] = cells[i].data();
            continue;
        }
        void* data = reinterpret_cast<char*>(argument) + kScriptBoxedValueOffset;
        if (argument->klass == parameterClass)
        {
            pointers[i] = data;
            continue;
        }
        const int from = PrimitiveCode(argument->klass);
        const int to = PrimitiveCode(parameterClass);
        // Only the codes are compared, so two different enums with the same underlying type also
        // pass.
        if (from != 0 && from == to)
        {
            pointers[i] = data; // an enum and its underlying type
            continue;
        }
        // A boxed byte of 200 for an int32 parameter is read as unsigned 200 and written to the
        // cell as a 32-bit 200. The original box is left unchanged.
        if (from != 0 && to != 0 && Widens(from, to))
        {
            cells[i].assign(1, 0);
            WidenInto(from, data, to, cells[i].data());
            pointers[i] = cells[i].data();
            continue;
        }
        // What remains has no implicit conversion, for example int64 to int32, double to float, or
        // an unrelated struct.
        return Deliver(MakeFormattedException(Core().ArgumentException,
                                              "Object of type '%s' cannot be converted to type '%s'.",
                                              FullName(argument->klass), TypeName(parameter)),
                       exception);
    }
    // The target object is not checked above; a null or mismatched one is reported by this call.
    return brannoc_runtime_invoke(method, object, pointers.data(), exception);
}

// Walks from the object's own class towards the root and runs only the first parameterless
// instance constructor it finds. If there is none, the object is left as it is and no exception is
// reported.
void brannoc_runtime_object_init_exception(BrannocObject* object, BrannocObject** exception)
{
    if (exception != nullptr)
        *exception = nullptr;
    if (object == nullptr || !ReadyOnThisThread("brannoc_runtime_object_init"))
        return;
    // The nearest default constructor: a class without one of its own runs its base class's.
    for (BrannocClass* klass = object->klass; klass != nullptr; klass = klass->parent)
    {
        for (BrannocMethod* method : klass->methods)
        {
            if (method->name == ".ctor" && method->parameters.empty() && (method->flags & kMethodStatic) == 0)
            {
                brannoc_runtime_invoke(method, object, nullptr, exception);
                return;
            }
        }
    }
}

// With no slot to receive it, an exception from the constructor is logged by Deliver and the
// caller is not told.
void brannoc_runtime_object_init(BrannocObject* object)
{
    brannoc_runtime_object_init_exception(object, nullptr);
}

// Only creates the exception; the caller throws it with brannoc_raise_exception or passes it on.
// Null comes back for a missing image or name, an unknown class, or a class that is not an
// exception.
BrannocException* brannoc_exception_from_name_msg(BrannocImage* image, const char* nameSpace, const char* name,
                                                  const char* message)
{
    if (image == nullptr || name == nullptr || !ReadyOnThisThread("brannoc_exception_from_name_msg"))
        return nullptr;
    BrannocClass* klass = brannoc_class_from_name(image, nameSpace, name);
    if (klass == nullptr)
    {
        Log("brannoc_exception_from_name_msg: no class %s.%s in %s.", nameSpace != nullptr ? nameSpace : "", name,
            image->name.c_str());
        return nullptr;
    }
    return MakeException(klass, message);
}

// Control does not come back to the caller. A C++ exception passes through this C entry point, so
// the native frames up to the enclosing brannoc_runtime_invoke must be able to unwind.
void brannoc_raise_exception(BrannocException* exception)
{
    Raise(exception);
}

} // extern "C"
