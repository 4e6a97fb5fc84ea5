// System.Diagnostics.StackTrace and StackFrame over the shadow stack, the reflection records a frame names
// (MethodBase, ParameterInfo, the type's name and namespace), the exception's result code, and the serialization
// records an exception's serialization constructor takes (SerializationInfo, StreamingContext).
#include "Platform/ScriptRuntime/RuntimeInternal.h"

namespace brannoc
{
namespace detail
{
namespace diagnostics
{
// One script-visible parameter record, filled by MethodBaseGetParameters. BuildDiagnostics
// registers the class with the size of this struct and the offset of position, so changing the
// members changes the script class too.
struct ParameterInfoObject : BrannocObject
{
    // Points at the runtime's own type record, not at a script Type object;
    // ParameterInfoGetParameterType makes the Type on request. No script field is registered for
    // it.
    BrannocType* type;
    int32_t position;
};

// Named values on their way in or out of an exception: ExceptionGetObjectData fills the table and
// InitializeExceptionFromSerializationInfo reads it back under the same names. Both members are
// script objects and both are registered as fields.
struct SerializationInfoObject : BrannocObject
{
    BrannocObject* members; // Hashtable of name -> value, in the order added
    // The Type passed to the constructor, which refuses null.
    BrannocObject* objectType;
};

// A bare value without the BrannocObject base, because StreamingContext is defined as a value
// type. Its field offset is therefore counted from the start of the value, with no object header
// in it.
struct StreamingContextValue
{
    int32_t state;
};

// These are null until BuildDiagnostics runs. The code below hands them straight to AllocateObject
// and AllocateArray, so no frame, trace, method record or parameter record may be created before
// that.
BrannocClass* gMethodBase = nullptr;
BrannocClass* gParameterInfo = nullptr;
BrannocClass* gStackFrame = nullptr;
BrannocClass* gStackTrace = nullptr;
BrannocClass* gSerializationInfo = nullptr;
BrannocClass* gStreamingContext = nullptr;

BrannocType* DiagnosticsTypeOf(BrannocClass* klass)
{
    // The address lies inside the class, so callers share one type record and it is valid for as
    // long as the class is.
    return &klass->byvalType;
}

// Copies the pointers into a new script array; the frame objects stay shared with the source. An
// empty vector gives an array of length 0 and not null, so a trace filled from here has a frames
// array even when there is nothing to show.
BrannocArray* FramesArray(const std::vector<StackFrameObject*>& frames)
{
    BrannocArray* array = AllocateArray(gStackFrame, frames.size());
    if (array == nullptr)
        RaiseNew("System", "OutOfMemoryException", "");
    for (size_t i = 0; i < frames.size(); ++i)
        *reinterpret_cast<StackFrameObject**>(ScriptArrayElementAddress(array, kScriptReferenceSize, i)) = frames[i];
    return array;
}

// System.Reflection.MethodBase
BrannocObject* MethodBaseGetName(BrannocObject* self, void**)
{
    // The thunks share one calling form: self is the receiver, a reference argument sits in args
    // as the object pointer itself, and a value argument as a pointer to the value. Integer
    // results come back boxed, and methods without a result return null.
    BrannocMethod* method = static_cast<MethodBaseObject*>(self)->method;
    return NewString(method != nullptr ? method->name.c_str() : "");
}

// The class was copied from the method by NewMethodBase when the record was made, so the method is
// not consulted again.
BrannocObject* MethodBaseGetDeclaringType(BrannocObject* self, void**)
{
    BrannocClass* klass = static_cast<MethodBaseObject*>(self)->declaringClass;
    return klass != nullptr ? brannoc_type_get_object(&klass->byvalType) : nullptr;
}

// Makes new ParameterInfo objects on each call, one for each entry of the native parameter list. A
// record without a method gives an empty array. For a method taking a String and an Int32 the
// positions are 0 and 1.
BrannocObject* MethodBaseGetParameters(BrannocObject* self, void**)
{
    BrannocMethod* method = static_cast<MethodBaseObject*>(self)->method;
    const size_t count = method != nullptr ? method->parameters.size() : 0;
    BrannocArray* array = AllocateArray(gParameterInfo, count);
    if (array == nullptr)
        RaiseNew("System", "OutOfMemoryException", "");
    for (size_t i = 0; i < count; ++i)
    {
        ParameterInfoObject* parameter = static_cast<ParameterInfoObject*>(AllocateObject(gParameterInfo));
        if (parameter == nullptr)
            RaiseNew("System", "OutOfMemoryException", "");
        parameter->type = method->parameters[i];
        parameter->position = int32_t(i);
        *reinterpret_cast<ParameterInfoObject**>(ScriptArrayElementAddress(array, kScriptReferenceSize, i)) = parameter;
    }
    return array;
}

BrannocObject* ParameterInfoGetParameterType(BrannocObject* self, void**)
{
    return brannoc_type_get_object(static_cast<ParameterInfoObject*>(self)->type);
}

BrannocObject* ParameterInfoGetPosition(BrannocObject* self, void**)
{
    return BoxInt32(static_cast<ParameterInfoObject*>(self)->position);
}

// System.Type's name without namespace, and its namespace.
BrannocObject* TypeGetName(BrannocObject* self, void**)
{
    return NewString(ShortTypeName(static_cast<BrannocTypeObject*>(self)->type).c_str());
}

// Null stands for a type without a class; a class gives its nameSpace text even when that is
// empty.
BrannocObject* TypeGetNamespace(BrannocObject* self, void**)
{
    const BrannocType* type = static_cast<BrannocTypeObject*>(self)->type;
    return type != nullptr && type->klass != nullptr ? NewString(type->klass->nameSpace.c_str()) : nullptr;
}

// System.Diagnostics.StackFrame
BrannocObject* StackFrameCtorFileLine(BrannocObject* self, void** args)
{
    // Sets the file name and line and leaves the method as allocated, since a script cannot pass
    // one here.
    StackFrameObject* frame = static_cast<StackFrameObject*>(self);
    frame->fileName = static_cast<BrannocString*>(args[0]);
    frame->lineNumber = *static_cast<int32_t*>(args[1]);
    return nullptr;
}

// The record NewStackFrame stored, which is null for a frame made from a null method.
BrannocObject* StackFrameGetMethod(BrannocObject* self, void**)
{
    return static_cast<StackFrameObject*>(self)->method;
}

BrannocObject* StackFrameGetFileName(BrannocObject* self, void**)
{
    return static_cast<StackFrameObject*>(self)->fileName;
}

BrannocObject* StackFrameGetFileLineNumber(BrannocObject* self, void**)
{
    return BoxInt32(static_cast<StackFrameObject*>(self)->lineNumber);
}

// System.Diagnostics.StackTrace. Called through the runtime, the constructor's own frame is on the shadow stack:
// it is left out before the skipped frames are counted.
void CaptureInto(StackTraceObject* trace, int skipFrames, bool needFileInfo)
{
    // The whole stack is captured with a skip of 0 and trimmed by index afterwards, because the
    // captured list itself has to show whether a constructor frame is present.
    std::vector<BrannocMethod*> methods;
    CaptureStackFrames(methods, 0);
    size_t first = 0;
    // The test goes by class and not by method, so it holds for each StackTrace constructor that
    // captures. If no such frame is on top, nothing extra is dropped.
    if (!methods.empty() && methods[0]->klass == gStackTrace)
        first = 1;
    // A negative count skips nothing. With the constructor on top and skipFrames 2, first becomes
    // 3 and the trace starts at methods[3]. When first is past the end, the loop does not run and
    // the trace is empty.
    first += size_t(skipFrames > 0 ? skipFrames : 0);
    std::vector<StackFrameObject*> frames;
    for (size_t i = first; i < methods.size(); ++i)
        frames.push_back(NewStackFrame(methods[i], nullptr, 0));
    trace->frames = FramesArray(frames);
    (void)needFileInfo;
}

BrannocObject* StackTraceCtor(BrannocObject* self, void**)
{
    CaptureInto(static_cast<StackTraceObject*>(self), 0, false);
    return nullptr;
}

BrannocObject* StackTraceCtorFileInfo(BrannocObject* self, void** args)
{
    CaptureInto(static_cast<StackTraceObject*>(self), 0, *static_cast<uint8_t*>(args[0]) != 0);
    return nullptr;
}

// args[0] points at the Int32 count and args[1] at the Boolean, which is read as a single byte.
BrannocObject* StackTraceCtorSkip(BrannocObject* self, void** args)
{
    CaptureInto(static_cast<StackTraceObject*>(self), *static_cast<int32_t*>(args[0]),
                *static_cast<uint8_t*>(args[1]) != 0);
    return nullptr;
}

// Copies the caller's array, so later changes to its slots do not reach the trace, though the
// frame objects are shared. A null array counts as an empty one, and null elements are copied as
// they are.
BrannocObject* StackTraceCtorFrames(BrannocObject* self, void** args)
{
    BrannocArray* source = static_cast<BrannocArray*>(args[0]);
    std::vector<StackFrameObject*> frames;
    for (uintptr_t i = 0; source != nullptr && i < source->length; ++i)
        frames.push_back(*reinterpret_cast<StackFrameObject**>(ScriptArrayElementAddress(source, kScriptReferenceSize, i)));
    static_cast<StackTraceObject*>(self)->frames = FramesArray(frames);
    return nullptr;
}

BrannocObject* StackTraceGetFrameCount(BrannocObject* self, void**)
{
    return BoxInt32(StackTraceFrameCount(static_cast<StackTraceObject*>(self)));
}

// An index outside the trace gives null and not an exception, as StackTraceGetFrame decides.
BrannocObject* StackTraceGetFrameThunk(BrannocObject* self, void** args)
{
    return StackTraceGetFrame(static_cast<StackTraceObject*>(self), *static_cast<int32_t*>(args[0]));
}

// System.Exception's result code.
BrannocObject* ExceptionGetHResult(BrannocObject* self, void**)
{
    return BoxInt32(static_cast<BrannocException*>(self)->hResult);
}

BrannocObject* ExceptionSetHResult(BrannocObject* self, void** args)
{
    static_cast<BrannocException*>(self)->hResult = *static_cast<int32_t*>(args[0]);
    return nullptr;
}

// System.Runtime.Serialization.SerializationInfo
SerializationInfoObject* CheckedInfo(BrannocObject* info)
{
    // Null is all that is turned away here. The cast does not look at the class, so the caller
    // must already hold a SerializationInfo.
    if (info == nullptr)
        RaiseNew("System", "ArgumentNullException", "info");
    return static_cast<SerializationInfoObject*>(info);
}

// Creates the table that adding, reading and counting work on, so it has to run before any of
// them. The null check comes first, before a field is written.
BrannocObject* SerializationInfoCtor(BrannocObject* self, void** args)
{
    SerializationInfoObject* info = static_cast<SerializationInfoObject*>(self);
    if (args[0] == nullptr)
        RaiseNew("System", "ArgumentNullException", "type");
    info->objectType = static_cast<BrannocObject*>(args[0]);
    // Allocated without running a Hashtable constructor, so the table has to be usable in its
    // freshly allocated state.
    info->members = AllocateObject(Core().Hashtable);
    if (info->members == nullptr)
        RaiseNew("System", "OutOfMemoryException", "");
    return nullptr;
}

BrannocObject* SerializationInfoAddValueThunk(BrannocObject* self, void** args)
{
    brannoc::SerializationInfoAddValue(self, static_cast<BrannocString*>(args[0]), static_cast<BrannocObject*>(args[1]));
    return nullptr;
}

BrannocObject* SerializationInfoGetValueThunk(BrannocObject* self, void** args)
{
    return SerializationInfoGetValue(self, static_cast<BrannocString*>(args[0]));
}

BrannocObject* SerializationInfoGetString(BrannocObject* self, void** args)
{
    return SerializationInfoGetValue(self, static_cast<BrannocString*>(args[0]));
}

// Accepts a boxed Int32 and nothing else: a stored Int64 or a stored null raises
// InvalidCastException. The box found in the table is returned itself, with no new one made. A
// missing name raises earlier, inside SerializationInfoGetValue.
BrannocObject* SerializationInfoGetInt32(BrannocObject* self, void** args)
{
    BrannocObject* value = SerializationInfoGetValue(self, static_cast<BrannocString*>(args[0]));
    if (value == nullptr || value->klass != Core().Int32)
        RaiseNew("System", "InvalidCastException", "The stored value is no Int32.");
    return value;
}

BrannocObject* SerializationInfoGetMemberCount(BrannocObject* self, void**)
{
    return BoxInt32(HashtableCount(static_cast<SerializationInfoObject*>(self)->members));
}

BrannocObject* ExceptionCtorSerialization(BrannocObject* self, void** args)
{
    InitializeExceptionFromSerializationInfo(static_cast<BrannocException*>(self), static_cast<BrannocObject*>(args[0]));
    return nullptr;
}

// Writes the entries that InitializeExceptionFromSerializationInfo looks up, so Message,
// InnerException, HResult and StackTraceString must be spelled the same in both places. ClassName
// is written but not read back there.
BrannocObject* ExceptionGetObjectData(BrannocObject* self, void** args)
{
    BrannocObject* info = static_cast<BrannocObject*>(args[0]);
    // Called for its null check, so that a null info raises before any string is created.
    CheckedInfo(info);
    BrannocException* exception = static_cast<BrannocException*>(self);
    // self->klass is the class of the object itself, so a derived exception writes its own full
    // name.
    brannoc::SerializationInfoAddValue(info, NewString("ClassName"), NewString(FullName(self->klass).c_str()));
    // A null message, inner exception or stack trace is still added, because reading raises for a
    // name that is missing but accepts a null value for these three.
    brannoc::SerializationInfoAddValue(info, NewString("Message"), exception->message);
    brannoc::SerializationInfoAddValue(info, NewString("InnerException"), exception->innerException);
    brannoc::SerializationInfoAddValue(info, NewString("HResult"), BoxInt32(exception->hResult));
    brannoc::SerializationInfoAddValue(info, NewString("StackTraceString"), exception->stackTrace);
    return nullptr;
}

// A null returnType marks a method without a result, constructors included. Flags left at 0
// register the method without kMethodVirtual.
BrannocMethod* DiagnosticsMethod(BrannocClass* klass, const char* name, MethodThunk thunk, BrannocType* returnType,
                                 std::vector<BrannocType*> parameters, uint32_t flags = 0)
{
    MethodDesc desc;
    desc.name = name;
    desc.thunk = thunk;
    desc.returnType = returnType;
    desc.parameters = std::move(parameters);
    desc.flags = flags;
    return AddMethod(klass, desc);
}

// size is the size of the whole native struct, base included, because the thunks cast instances to
// that struct. A class that needs an explicit parent fills a ClassDesc itself.
BrannocClass* DiagnosticsClass(BrannocImage* image, const char* nameSpace, const char* name, size_t size,
                               uint32_t flags = 0)
{
    ClassDesc desc;
    desc.nameSpace = nameSpace;
    desc.name = name;
    desc.size = size;
    desc.flags = flags;
    return DefineClass(image, desc);
}

// The field keeps the address of the type's byvalType, so that class must exist first. Fields
// added through here are registered as private.
void DiagnosticsField(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset)
{
    FieldDesc desc;
    desc.name = name;
    desc.type = &type->byvalType;
    desc.attributes = BRANNOC_FIELD_PRIVATE;
    desc.offset = offset;
    AddField(klass, desc);
}
} // namespace diagnostics

void BuildDiagnostics(BrannocImage* image)
{
    using namespace diagnostics;
    // The core classes must already be defined: the addresses of their types are taken here, and
    // Hashtable, Exception and SystemException are used further down. Within the function, each
    // class is defined before a field, signature or array refers to it.
    CoreLibrary& core = MutableCore();
    BrannocType* stringType = DiagnosticsTypeOf(core.String);
    BrannocType* intType = DiagnosticsTypeOf(core.Int32);
    BrannocType* boolType = DiagnosticsTypeOf(core.Boolean);
    BrannocType* objectType = DiagnosticsTypeOf(core.Object);
    BrannocType* typeType = DiagnosticsTypeOf(core.Type);

    // These two extend the core Type class, which already exists, and define no new one.
    DiagnosticsMethod(core.Type, "get_Name", &TypeGetName, stringType, {}, kMethodVirtual);
    DiagnosticsMethod(core.Type, "get_Namespace", &TypeGetNamespace, stringType, {}, kMethodVirtual);

    // Comes before MethodBase because GetParameters returns an array of it, and ArrayClassOf needs
    // the element class.
    gParameterInfo = DiagnosticsClass(image, "System.Reflection", "ParameterInfo", sizeof(ParameterInfoObject),
                                      kClassSerializable);
    // FieldOffset takes a member pointer. The struct has data in both its base and itself, so it
    // is not standard-layout and offsetof is not guaranteed to work on it.
    DiagnosticsField(gParameterInfo, "position", core.Int32, FieldOffset(&ParameterInfoObject::position));
    DiagnosticsMethod(gParameterInfo, "get_ParameterType", &ParameterInfoGetParameterType, typeType, {},
                      kMethodVirtual);
    DiagnosticsMethod(gParameterInfo, "get_Position", &ParameterInfoGetPosition, intType, {}, kMethodVirtual);

    gMethodBase = DiagnosticsClass(image, "System.Reflection", "MethodBase", sizeof(MethodBaseObject),
                                   kClassSerializable);
    DiagnosticsMethod(gMethodBase, "get_Name", &MethodBaseGetName, stringType, {}, kMethodVirtual);
    DiagnosticsMethod(gMethodBase, "get_DeclaringType", &MethodBaseGetDeclaringType, typeType, {}, kMethodVirtual);
    DiagnosticsMethod(gMethodBase, "GetParameters", &MethodBaseGetParameters,
                      DiagnosticsTypeOf(ArrayClassOf(gParameterInfo)), {}, kMethodVirtual);

    gStackFrame = DiagnosticsClass(image, "System.Diagnostics", "StackFrame", sizeof(StackFrameObject),
                                   kClassSerializable);
    // The field's class is gMethodBase, so MethodBase has to be defined before StackFrame.
    DiagnosticsField(gStackFrame, "methodBase", gMethodBase, FieldOffset(&StackFrameObject::method));
    DiagnosticsField(gStackFrame, "fileName", core.String, FieldOffset(&StackFrameObject::fileName));
    DiagnosticsField(gStackFrame, "lineNumber", core.Int32, FieldOffset(&StackFrameObject::lineNumber));
    DiagnosticsMethod(gStackFrame, ".ctor", &StackFrameCtorFileLine, nullptr, {stringType, intType});
    DiagnosticsMethod(gStackFrame, "GetMethod", &StackFrameGetMethod, DiagnosticsTypeOf(gMethodBase), {},
                      kMethodVirtual);
    DiagnosticsMethod(gStackFrame, "GetFileName", &StackFrameGetFileName, stringType, {}, kMethodVirtual);
    DiagnosticsMethod(gStackFrame, "GetFileLineNumber", &StackFrameGetFileLineNumber, intType, {}, kMethodVirtual);

    // One array class serves both the frames field and the constructor that takes frames. Its
    // element class is the one FramesArray allocates with.
    BrannocClass* frameArray = ArrayClassOf(gStackFrame);
    gStackTrace = DiagnosticsClass(image, "System.Diagnostics", "StackTrace", sizeof(StackTraceObject),
                                   kClassSerializable);
    DiagnosticsField(gStackTrace, "frames", frameArray, FieldOffset(&StackTraceObject::frames));
    // The four constructors share one name and differ in their parameter lists, so each list must
    // match what its thunk reads from args: two slots for StackTraceCtorSkip, none for
    // StackTraceCtor.
    DiagnosticsMethod(gStackTrace, ".ctor", &StackTraceCtor, nullptr, {});
    DiagnosticsMethod(gStackTrace, ".ctor", &StackTraceCtorFileInfo, nullptr, {boolType});
    DiagnosticsMethod(gStackTrace, ".ctor", &StackTraceCtorSkip, nullptr, {intType, boolType});
    // Frames given by the caller (frames with file and line, which the shadow stack does not know).
    DiagnosticsMethod(gStackTrace, ".ctor", &StackTraceCtorFrames, nullptr, {DiagnosticsTypeOf(frameArray)});
    DiagnosticsMethod(gStackTrace, "get_FrameCount", &StackTraceGetFrameCount, intType, {}, kMethodVirtual);
    DiagnosticsMethod(gStackTrace, "GetFrame", &StackTraceGetFrameThunk, DiagnosticsTypeOf(gStackFrame), {intType},
                      kMethodVirtual);

    DiagnosticsMethod(core.Exception, "get_HResult", &ExceptionGetHResult, intType, {});
    DiagnosticsMethod(core.Exception, "set_HResult", &ExceptionSetHResult, nullptr, {intType});

    gSerializationInfo = DiagnosticsClass(image, "System.Runtime.Serialization", "SerializationInfo",
                                          sizeof(SerializationInfoObject), kClassSealed);
    DiagnosticsField(gSerializationInfo, "m_members", core.Hashtable, FieldOffset(&SerializationInfoObject::members));
    DiagnosticsField(gSerializationInfo, "m_type", core.Type, FieldOffset(&SerializationInfoObject::objectType));
    // Kept for the Exception constructor and GetObjectData at the end, whose signatures need this
    // type and contextType.
    BrannocType* infoType = DiagnosticsTypeOf(gSerializationInfo);
    DiagnosticsMethod(gSerializationInfo, ".ctor", &SerializationInfoCtor, nullptr, {typeType});
    DiagnosticsMethod(gSerializationInfo, "AddValue", &SerializationInfoAddValueThunk, nullptr, {stringType, objectType});
    DiagnosticsMethod(gSerializationInfo, "GetValue", &SerializationInfoGetValueThunk, objectType,
                      {stringType, typeType});
    DiagnosticsMethod(gSerializationInfo, "GetString", &SerializationInfoGetString, stringType, {stringType});
    DiagnosticsMethod(gSerializationInfo, "GetInt32", &SerializationInfoGetInt32, intType, {stringType});
    DiagnosticsMethod(gSerializationInfo, "get_MemberCount", &SerializationInfoGetMemberCount, intType, {});

    ClassDesc contextDesc;
    contextDesc.nameSpace = "System.Runtime.Serialization";
    contextDesc.name = "StreamingContext";
    contextDesc.flags = kClassValueType | kClassSerializable;
    // The size of the bare value, 4 bytes for its single int32_t.
    contextDesc.size = sizeof(StreamingContextValue);
    gStreamingContext = DefineClass(image, contextDesc);
    DiagnosticsField(gStreamingContext, "m_state", core.Int32, offsetof(StreamingContextValue, state));
    BrannocType* contextType = DiagnosticsTypeOf(gStreamingContext);

    // Filled in directly because DiagnosticsClass has no way to name a parent. The class adds no
    // fields, hence the size of a plain BrannocException.
    ClassDesc serializationExceptionDesc;
    serializationExceptionDesc.nameSpace = "System.Runtime.Serialization";
    serializationExceptionDesc.name = "SerializationException";
    serializationExceptionDesc.parent = core.SystemException;
    serializationExceptionDesc.flags = kClassSerializable | kClassSealed;
    serializationExceptionDesc.size = sizeof(BrannocException);
    // The class pointer is not kept, because the code below raises this exception by namespace and
    // name. Those strings must match the two set here.
    DefineClass(image, serializationExceptionDesc);

    DiagnosticsMethod(core.Exception, ".ctor", &ExceptionCtorSerialization, nullptr, {infoType, contextType});
    DiagnosticsMethod(core.Exception, "GetObjectData", &ExceptionGetObjectData, nullptr, {infoType, contextType},
                      kMethodVirtual);
}
} // namespace detail

using namespace detail::diagnostics;

// Null before BuildDiagnostics has run, as are the results of the three getters that follow.
BrannocClass* StackTraceClass()
{
    return gStackTrace;
}

BrannocClass* StackFrameClass()
{
    return gStackFrame;
}

BrannocClass* SerializationInfoClass()
{
    return gSerializationInfo;
}

BrannocClass* StreamingContextClass()
{
    return gStreamingContext;
}

// The class name without its namespace. A by-reference Int32 gives "Int32&", and a null type or a
// type without a class gives an empty string.
std::string ShortTypeName(const BrannocType* type)
{
    if (type == nullptr || type->klass == nullptr)
        return std::string();
    std::string name = type->klass->name;
    if (type->byRef)
        name += "&";
    return name;
}

// Null in gives null out, which NewStackFrame relies on for a frame without a method. Each call
// makes a new object, so two records of one method are not the same reference.
MethodBaseObject* NewMethodBase(BrannocMethod* method)
{
    if (method == nullptr)
        return nullptr;
    MethodBaseObject* object = static_cast<MethodBaseObject*>(detail::AllocateObject(gMethodBase));
    if (object == nullptr)
        RaiseNew("System", "OutOfMemoryException", "");
    object->method = method;
    object->declaringClass = method->klass;
    return object;
}

// A null fileName stays null in the frame and is not turned into an empty string. The line number
// is stored as given; captured frames pass 0.
StackFrameObject* NewStackFrame(BrannocMethod* method, const char* fileName, int32_t lineNumber)
{
    StackFrameObject* frame = static_cast<StackFrameObject*>(detail::AllocateObject(gStackFrame));
    if (frame == nullptr)
        RaiseNew("System", "OutOfMemoryException", "");
    frame->method = NewMethodBase(method);
    frame->fileName = fileName != nullptr ? NewString(fileName) : nullptr;
    frame->lineNumber = lineNumber;
    return frame;
}

// The native way to capture a trace. skipFrames goes straight to CaptureStackFrames, since no
// StackTrace constructor runs here whose frame would have to be dropped as in CaptureInto.
StackTraceObject* NewStackTrace(int skipFrames, bool needFileInfo)
{
    StackTraceObject* trace = static_cast<StackTraceObject*>(detail::AllocateObject(gStackTrace));
    if (trace == nullptr)
        RaiseNew("System", "OutOfMemoryException", "");
    std::vector<BrannocMethod*> methods;
    CaptureStackFrames(methods, skipFrames);
    std::vector<StackFrameObject*> frames;
    for (BrannocMethod* method : methods)
        frames.push_back(NewStackFrame(method, nullptr, 0));
    trace->frames = FramesArray(frames);
    (void)needFileInfo;
    return trace;
}

// Wraps frames the caller has made, which is how a trace can carry file names and lines. The
// vector is copied, so it may change or go away afterwards.
StackTraceObject* NewStackTrace(const std::vector<StackFrameObject*>& frames)
{
    StackTraceObject* trace = static_cast<StackTraceObject*>(detail::AllocateObject(gStackTrace));
    if (trace == nullptr)
        RaiseNew("System", "OutOfMemoryException", "");
    trace->frames = FramesArray(frames);
    return trace;
}

// Gives 0 for a null trace and for one whose frames are not set, so callers need no null test of
// their own.
int32_t StackTraceFrameCount(StackTraceObject* trace)
{
    return trace != nullptr && trace->frames != nullptr ? int32_t(trace->frames->length) : 0;
}

StackFrameObject* StackTraceGetFrame(StackTraceObject* trace, int32_t index)
{
    // The count covers null as well: with 0 frames each index fails before trace is dereferenced.
    // With 3 frames, 0 to 2 pass, while -1 and 3 give null.
    if (index < 0 || index >= StackTraceFrameCount(trace))
        return nullptr;
    return *reinterpret_cast<StackFrameObject**>(ScriptArrayElementAddress(trace->frames, kScriptReferenceSize, size_t(index)));
}

// Stores through the Hashtable's own two-argument Add, so a repeated name is treated the way Add
// treats it. A null info or name raises ArgumentNullException; a null value is passed on.
void SerializationInfoAddValue(BrannocObject* info, BrannocString* name, BrannocObject* value)
{
    SerializationInfoObject* object = CheckedInfo(info);
    if (name == nullptr)
        RaiseNew("System", "ArgumentNullException", "name");
    BrannocMethod* add = brannoc_class_get_method_from_name(Core().Hashtable, "Add", 2);
    void* args[] = {name, value};
    CallMethod(add, object->members, args);
}

// Walks the table and compares names as UTF-8 text, case included, so the cost grows with the
// number of entries. A null result means that null was stored, because a missing name raises
// SerializationException.
BrannocObject* SerializationInfoGetValue(BrannocObject* info, BrannocString* name)
{
    SerializationInfoObject* object = CheckedInfo(info);
    if (name == nullptr)
        RaiseNew("System", "ArgumentNullException", "name");
    const std::string key = ToUTF8(name);
    for (int32_t i = 0; i < HashtableCount(object->members); ++i)
    {
        BrannocObject* candidate = HashtableKeyAt(object->members, i);
        // Keys of other classes are passed over before the cast to BrannocString.
        if (candidate != nullptr && candidate->klass == Core().String &&
            ToUTF8(static_cast<BrannocString*>(candidate)) == key)
            return HashtableValueAt(object->members, i);
    }
    // Reached when no key matched. The function ends without a return, so it depends on RaiseNew
    // not coming back.
    RaiseNew("System.Runtime.Serialization", "SerializationException",
             ("Member '" + key + "' was not found.").c_str());
}

// The reverse of ExceptionGetObjectData. The four lookups and the class tests all come before the
// first assignment, so a failure leaves these fields of the exception as they were.
void InitializeExceptionFromSerializationInfo(BrannocException* exception, BrannocObject* info)
{
    CheckedInfo(info);
    BrannocObject* message = SerializationInfoGetValue(info, NewString("Message"));
    BrannocObject* inner = SerializationInfoGetValue(info, NewString("InnerException"));
    BrannocObject* hResult = SerializationInfoGetValue(info, NewString("HResult"));
    BrannocObject* trace = SerializationInfoGetValue(info, NewString("StackTraceString"));
    // Message, inner exception and stack trace may be null, but HResult may not, because it is
    // unboxed below. The class tests are what make the casts after them valid.
    if ((message != nullptr && message->klass != Core().String) ||
        (inner != nullptr && !detail::ClassIsSubclassOf(inner->klass, Core().Exception, false)) ||
        hResult == nullptr || hResult->klass != Core().Int32 || (trace != nullptr && trace->klass != Core().String))
        RaiseNew("System.Runtime.Serialization", "SerializationException", "Insufficient state to deserialize the object.");
    exception->message = static_cast<BrannocString*>(message);
    exception->innerException = static_cast<BrannocException*>(inner);
    exception->hResult = Unbox<int32_t>(hResult);
    exception->stackTrace = static_cast<BrannocString*>(trace);
}
} // namespace brannoc
