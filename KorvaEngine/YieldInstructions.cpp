/*
 * Defines the script classes for coroutine yield objects and engine operation handles, and
 * connects them to the script runtime. RegisterYieldInstructions has to run first: it fills the
 * s_Class pointers that the New functions allocate from, and it defines parents before the classes
 * derived from them. Script constructor calls arrive through thunks that unpack an argument array,
 * while finalizers pass the object to an engine internal call that lets go of what m_Ptr refers
 * to. SetupCoroutine works in the other direction, turning a method name and an optional argument
 * into a reflective call on a script object or class.
 */
#include "KorvaEngine/YieldInstructions.h"

#include <cstddef>
#include <exception>

#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
// These pointers stay null until RegisterYieldInstructions assigns them, so no object of these
// classes can be made before registration.
BrannocClass* YieldInstruction::s_Class = nullptr;
BrannocClass* WaitForSeconds::s_Class = nullptr;
BrannocClass* WaitForFixedUpdate::s_Class = nullptr;
BrannocClass* WaitForEndOfFrame::s_Class = nullptr;
BrannocClass* Coroutine::s_Class = nullptr;
BrannocClass* AsyncOperation::s_Class = nullptr;
BrannocClass* AssetBundleCreateRequest::s_Class = nullptr;
BrannocClass* AssetBundle::s_Class = nullptr;
BrannocClass* AssetBundleRequest::s_Class = nullptr;
BrannocClass* ResourceRequest::s_Class = nullptr;
BrannocClass* SetupCoroutine::s_Class = nullptr;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The engine reads these first fields right after the header.
static_assert(offsetof(WaitForSeconds, m_Seconds) == kScriptObjectHeaderSize);
// m_Ptr has to stay the first field of both handle classes. Putting a field or a virtual function
// ahead of it moves the offset and stops the build here.
static_assert(offsetof(Coroutine, m_Ptr) == kScriptIntPtrFieldOffset);
static_assert(offsetof(AsyncOperation, m_Ptr) == kScriptIntPtrFieldOffset);
#pragma GCC diagnostic pop

// Stores the value through the same Construct that the script constructor thunk uses, so objects
// made from C++ and from scripts are set up alike.
WaitForSeconds* WaitForSeconds::New(float seconds)
{
    WaitForSeconds* object = brannoc::New<WaitForSeconds>(s_Class);
    Construct(object, seconds);
    return object;
}

WaitForFixedUpdate* WaitForFixedUpdate::New()
{
    return brannoc::New<WaitForFixedUpdate>(s_Class);
}

WaitForEndOfFrame* WaitForEndOfFrame::New()
{
    return brannoc::New<WaitForEndOfFrame>(s_Class);
}

// The slot is static, so it starts null once and is then shared by the calls from all Coroutine
// objects. It belongs to this one internal call name; InternalDestroy has a slot of its own.
void Coroutine::ReleaseCoroutine()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Coroutine*)>(slot, "KorvaEngine.Coroutine::ReleaseCoroutine()", this);
}

void AsyncOperation::InternalDestroy()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(AsyncOperation*)>(slot, "KorvaEngine.AsyncOperation::InternalDestroy()", this);
}

namespace
{
// The release call, then the base finalizer (the runtime runs the bases' finalizers after this one returns or
// raises), then the release's exception raised.
template<class T, void (T::*Release)()>
void FinalizeWith(BrannocObject* self)
{
    (static_cast<T*>(self)->*Release)();
}
}

// The runtime passes a plain BrannocObject, and the cast inside FinalizeWith is unchecked, so this
// may be registered just for Coroutine or a class derived from it.
void Coroutine::Finalize(BrannocObject* self)
{
    FinalizeWith<Coroutine, &Coroutine::ReleaseCoroutine>(self);
}

// The request classes derived from AsyncOperation register no finalizer of their own; their m_Ptr
// is released here when the runtime runs the base finalizer.
void AsyncOperation::Finalize(BrannocObject* self)
{
    FinalizeWith<AsyncOperation, &AsyncOperation::InternalDestroy>(self);
}

// The lookup starts from the runtime class of behaviour, so a script's own class is searched even
// when the engine holds the object as a base type. A null behaviour raises before anything is
// allocated.
BrannocObject* SetupCoroutine::InvokeMember(BrannocObject* behaviour, BrannocString* name, BrannocObject* variable)
{
    if (behaviour == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object.");
    // args stays null when there is no variable, which makes a call without arguments. A null
    // variable therefore cannot reach the method as an explicit null argument; a non-null one
    // becomes a one-element object array.
    BrannocArray* args = nullptr;
    if (variable != nullptr)
    {
        args = brannoc_array_new(brannoc_domain_get(), brannoc::Core().Object, 1);
        *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(args, kScriptReferenceSize, 0)) = variable;
    }
    // The string has to outlive the call below, because c_str() points into it. A null name is
    // passed on as a null pointer and not as an empty name.
    const std::string methodName = name != nullptr ? brannoc::ToUTF8(name) : std::string();
    return brannoc::InvokeMember(brannoc_object_get_class(behaviour), name != nullptr ? methodName.c_str() : nullptr,
                                 brannoc::kBindingInvokeMethod | brannoc::kBindingNonPublic |
                                     brannoc::kBindingPublic | brannoc::kBindingInstance,
                                 behaviour, args);
}

// Differs from InvokeMember in three ways: klass is a System.Type object that is first turned into
// its class, the binding flags ask for static methods, and the target passed is null.
BrannocObject* SetupCoroutine::InvokeStatic(BrannocObject* klass, BrannocString* name, BrannocObject* variable)
{
    if (klass == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object.");
    BrannocArray* args = nullptr;
    if (variable != nullptr)
    {
        args = brannoc_array_new(brannoc_domain_get(), brannoc::Core().Object, 1);
        *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(args, kScriptReferenceSize, 0)) = variable;
    }
    const std::string methodName = name != nullptr ? brannoc::ToUTF8(name) : std::string();
    return brannoc::InvokeMember(brannoc_class_from_systemtypeinstance(klass),
                                 name != nullptr ? methodName.c_str() : nullptr,
                                 brannoc::kBindingInvokeMethod | brannoc::kBindingNonPublic |
                                     brannoc::kBindingPublic | brannoc::kBindingStatic,
                                 nullptr, args);
}

namespace
{
BrannocType* TypeOfClass(BrannocClass* klass)
{
    return brannoc_class_get_type(klass);
}

// Fills the description shared by all classes here, with the namespace fixed. size covers the
// whole instance, header and inherited fields included, so classes without fields pass the bare
// header size. A null finalizer means the class adds none.
BrannocClass* Define(BrannocImage* image, const char* name, BrannocClass* parent, size_t size, uint32_t flags = 0,
                     brannoc::Finalizer finalizer = nullptr)
{
    return brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                        .name = name,
                                        .parent = parent,
                                        .flags = flags,
                                        .size = size,
                                        .finalizer = finalizer});
}

// Fields are private unless the caller says otherwise; the registrations below pass
// BRANNOC_FIELD_FAMILY for those that derived script classes may access.
void Field(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset,
           uint32_t attributes = BRANNOC_FIELD_PRIVATE)
{
    brannoc::AddField(klass, {.name = name, .type = TypeOfClass(type), .attributes = attributes, .offset = offset});
}

// Does nothing, so the fields keep the values that allocation gave them. The null result stands
// for a void return.
BrannocObject* BaseCtor(BrannocObject*, void**)
{
    return nullptr;
}

// A value argument arrives as a pointer to its storage, so the float is read through args[0]. The
// reference arguments in InvokeMemberThunk are the object pointers themselves and are cast without
// that extra step.
BrannocObject* WaitForSecondsCtor(BrannocObject* self, void** args)
{
    WaitForSeconds::Construct(static_cast<WaitForSeconds*>(self), *static_cast<float*>(args[0]));
    return nullptr;
}

BrannocObject* InvokeMemberThunk(BrannocObject*, void** args)
{
    return SetupCoroutine::InvokeMember(static_cast<BrannocObject*>(args[0]), static_cast<BrannocString*>(args[1]),
                                        static_cast<BrannocObject*>(args[2]));
}

BrannocObject* InvokeStaticThunk(BrannocObject*, void** args)
{
    return SetupCoroutine::InvokeStatic(static_cast<BrannocObject*>(args[0]), static_cast<BrannocString*>(args[1]),
                                        static_cast<BrannocObject*>(args[2]));
}

void AddDefaultCtor(BrannocClass* klass)
{
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &BaseCtor});
}
}

// The order matters: a class is defined before it is used as a parent or as a field type.
// Object::s_Class must already be set when this runs, because AssetBundle derives from it.
void RegisterYieldInstructions(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    const size_t header = kScriptObjectHeaderSize;
    YieldInstruction::s_Class = Define(image, "YieldInstruction", nullptr, header);
    WaitForSeconds::s_Class = Define(image, "WaitForSeconds", YieldInstruction::s_Class, sizeof(WaitForSeconds));
    Field(WaitForSeconds::s_Class, "m_Seconds", core.Single, brannoc::FieldOffset(&WaitForSeconds::m_Seconds),
          BRANNOC_FIELD_FAMILY);
    WaitForFixedUpdate::s_Class = Define(image, "WaitForFixedUpdate", YieldInstruction::s_Class, header);
    WaitForEndOfFrame::s_Class =
        Define(image, "WaitForEndOfFrame", YieldInstruction::s_Class, header, brannoc::kClassSealed);
    Coroutine::s_Class = Define(image, "Coroutine", YieldInstruction::s_Class, sizeof(Coroutine),
                                brannoc::kClassSealed, &Coroutine::Finalize);
    Field(Coroutine::s_Class, "m_Ptr", core.IntPtr, brannoc::FieldOffset(&Coroutine::m_Ptr));
    AsyncOperation::s_Class = Define(image, "AsyncOperation", YieldInstruction::s_Class, sizeof(AsyncOperation), 0,
                                     &AsyncOperation::Finalize);
    Field(AsyncOperation::s_Class, "m_Ptr", core.IntPtr, brannoc::FieldOffset(&AsyncOperation::m_Ptr));
    // Adds no fields, so its size equals that of AsyncOperation, and the inherited finalizer takes
    // care of m_Ptr.
    AssetBundleCreateRequest::s_Class = Define(image, "AssetBundleCreateRequest", AsyncOperation::s_Class,
                                               sizeof(AssetBundleCreateRequest), brannoc::kClassSealed);
    // Has to come before AssetBundleRequest, whose m_AssetBundle field uses this class as its
    // type.
    AssetBundle::s_Class = Define(image, "AssetBundle", Object::s_Class, sizeof(AssetBundle), brannoc::kClassSealed);
    AssetBundleRequest::s_Class = Define(image, "AssetBundleRequest", AsyncOperation::s_Class,
                                         sizeof(AssetBundleRequest), brannoc::kClassSealed);
    Field(AssetBundleRequest::s_Class, "m_AssetBundle", AssetBundle::s_Class,
          brannoc::FieldOffset(&AssetBundleRequest::m_AssetBundle), BRANNOC_FIELD_FAMILY);
    Field(AssetBundleRequest::s_Class, "m_Path", core.String, brannoc::FieldOffset(&AssetBundleRequest::m_Path),
          BRANNOC_FIELD_FAMILY);
    Field(AssetBundleRequest::s_Class, "m_Type", core.Type, brannoc::FieldOffset(&AssetBundleRequest::m_Type),
          BRANNOC_FIELD_FAMILY);
    ResourceRequest::s_Class =
        Define(image, "ResourceRequest", AsyncOperation::s_Class, sizeof(ResourceRequest), brannoc::kClassSealed);
    Field(ResourceRequest::s_Class, "m_Path", core.String, brannoc::FieldOffset(&ResourceRequest::m_Path),
          BRANNOC_FIELD_FAMILY);
    Field(ResourceRequest::s_Class, "m_Type", core.Type, brannoc::FieldOffset(&ResourceRequest::m_Type),
          BRANNOC_FIELD_FAMILY);
    // WaitForSeconds is left out because its constructor takes a float and is added separately
    // below. AssetBundle gets no constructor here either.
    for (BrannocClass* klass : {YieldInstruction::s_Class, WaitForFixedUpdate::s_Class, WaitForEndOfFrame::s_Class,
                                Coroutine::s_Class, AsyncOperation::s_Class, AssetBundleCreateRequest::s_Class,
                                AssetBundleRequest::s_Class, ResourceRequest::s_Class})
        AddDefaultCtor(klass);
    brannoc::AddMethod(WaitForSeconds::s_Class,
                       {.name = ".ctor", .thunk = &WaitForSecondsCtor, .parameters = {TypeOfClass(core.Single)}});

    SetupCoroutine::s_Class = Define(image, "SetupCoroutine", nullptr, header);
    BrannocType* objectType = TypeOfClass(core.Object);
    BrannocType* stringType = TypeOfClass(core.String);
    // The parameter order has to match the args indexes that InvokeMemberThunk reads: target,
    // name, variable.
    brannoc::AddMethod(SetupCoroutine::s_Class, {.name = "InvokeMember",
                                                 .thunk = &InvokeMemberThunk,
                                                 .returnType = objectType,
                                                 .parameters = {objectType, stringType, objectType},
                                                 .flags = brannoc::kMethodStatic});
    // The first parameter is declared as System.Type and not as object, since InvokeStatic
    // converts it straight to a class.
    brannoc::AddMethod(SetupCoroutine::s_Class, {.name = "InvokeStatic",
                                                 .thunk = &InvokeStaticThunk,
                                                 .returnType = objectType,
                                                 .parameters = {TypeOfClass(core.Type), stringType, objectType},
                                                 .flags = brannoc::kMethodStatic});
}
}
