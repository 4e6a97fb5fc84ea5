// The core library "mscorlib.dll": the base classes, primitives and exceptions the runtime and the engine
// resolve by name, the generic list, and the enumerator behind script coroutines.
#include "Platform/ScriptRuntime/GCConfig.h"
#include "Platform/ScriptRuntime/RuntimeInternal.h"
#include "Platform/ScriptRuntime/ScriptCoroutine.h"

#include <cstdio>
#include <cstring>

namespace brannoc
{
namespace detail
{

namespace
{
// Filled in by BuildCoreLibrary. The thunks below read it when they are called, for example to
// recognise a List<T> by its definition.
CoreLibrary gCore{};
BrannocClass* gStackClass = nullptr;
// The open definition that ActionClass makes its instances from; null until the library is built.
BrannocClass* gActionDefinition = nullptr;

// One layout serves List<T> for every T. _items is an array of T with values stored in place, so
// element addresses depend on the element size; its length is the capacity.
struct ListObject : BrannocObject
{
    BrannocArray* _items;
    int32_t _size;
    int32_t _version;
};

// Script-side owner of a suspended coroutine body. A null frame means the body has been destroyed,
// and every method treats that as a finished enumerator.
struct CoroutineEnumeratorObject : BrannocObject
{
    void* frame;
    // Nonzero while MoveNext is inside resume. It keeps the body from being resumed or destroyed
    // while it is executing.
    int32_t running;
};

struct DateTimeValue
{
    uint64_t dateData;
};

using CoroutineHandle = std::coroutine_handle<ScriptIterator::promise_type>;

// Passing null through lets callers use a null class for "no type", such as a missing return type.
BrannocType* TypeOf(BrannocClass* klass)
{
    return klass != nullptr ? &klass->byvalType : nullptr;
}

BrannocClass* Define(BrannocImage* image, const char* nameSpace, const char* name, BrannocClass* parent,
                     uint32_t flags, size_t size, int typeCode = 0, std::vector<BrannocClass*> interfaces = {})
{
    ClassDesc desc;
    desc.nameSpace = nameSpace;
    desc.name = name;
    desc.parent = parent;
    desc.flags = flags;
    desc.size = size;
    desc.typeCode = typeCode;
    desc.interfaces = std::move(interfaces);
    return DefineClass(image, desc);
}

BrannocClass* Primitive(BrannocImage* image, const char* name, int typeCode, size_t size)
{
    return Define(image, "System", name, nullptr, kClassValueType, size, typeCode);
}

// A null returnType stands for no result, and interface methods pass a null thunk. The overrides
// list names the base or interface methods that this one implements.
BrannocMethod* Method(BrannocClass* klass, const char* name, MethodThunk thunk, BrannocType* returnType = nullptr,
                      std::vector<BrannocType*> parameters = {}, uint32_t flags = 0,
                      std::vector<BrannocMethod*> overrides = {})
{
    MethodDesc desc;
    desc.name = name;
    desc.thunk = thunk;
    desc.returnType = returnType;
    desc.parameters = std::move(parameters);
    desc.flags = flags;
    desc.overrides = std::move(overrides);
    return AddMethod(klass, desc);
}

void Field(BrannocClass* klass, const char* name, BrannocClass* type, uint32_t attributes, size_t offset)
{
    FieldDesc desc;
    desc.name = name;
    desc.type = TypeOf(type);
    desc.attributes = attributes;
    desc.offset = offset;
    AddField(klass, desc);
}

// System.Object
BrannocObject* ObjectCtor(BrannocObject*, void**)
{
    return nullptr;
}

BrannocObject* ObjectEquals(BrannocObject* self, void** args)
{
    // Equality is identity: two boxed values with equal content are different objects here.
    return BoxBool(self == static_cast<BrannocObject*>(args[0]));
}

BrannocObject* ObjectGetHashCode(BrannocObject* self, void**)
{
    // Objects never move, so the address is a stable identity.
    const uintptr_t address = reinterpret_cast<uintptr_t>(self);
    // Together the two shifts cover address bits 4 and up. For 0x7F0000001230 the first gives
    // 0x123 and the second 0x7F0, so the hash is 0x6D3.
    return BoxInt32(int32_t(uint32_t(address >> 4) ^ uint32_t(address >> 36)));
}

BrannocObject* ObjectToString(BrannocObject* self, void**)
{
    // Uses the object's runtime class, so a derived class that does not override ToString still
    // prints its own name.
    return NewString(FullName(self->klass).c_str());
}

BrannocObject* ObjectGetType(BrannocObject* self, void**)
{
    return brannoc_type_get_object(TypeOf(self->klass));
}

// System.Exception
BrannocObject* ExceptionCtor(BrannocObject*, void**)
{
    return nullptr;
}

// Stores the reference as given, null included; get_Message then returns exactly that.
BrannocObject* ExceptionCtorMessage(BrannocObject* self, void** args)
{
    static_cast<BrannocException*>(self)->message = static_cast<BrannocString*>(args[0]);
    return nullptr;
}

BrannocObject* ExceptionCtorMessageInner(BrannocObject* self, void** args)
{
    BrannocException* exception = static_cast<BrannocException*>(self);
    exception->message = static_cast<BrannocString*>(args[0]);
    exception->innerException = static_cast<BrannocException*>(args[1]);
    return nullptr;
}

BrannocObject* ExceptionGetMessage(BrannocObject* self, void**)
{
    return static_cast<BrannocException*>(self)->message;
}

BrannocObject* ExceptionGetInnerException(BrannocObject* self, void**)
{
    return static_cast<BrannocException*>(self)->innerException;
}

BrannocObject* ExceptionGetStackTrace(BrannocObject* self, void**)
{
    return static_cast<BrannocException*>(self)->stackTrace;
}

// System.Collections.Generic.List`1
BrannocObject* ListCtor(BrannocObject* self, void**)
{
    ListObject* list = static_cast<ListObject*>(self);
    // The empty array is a static of the List<T> itself, which a script class may derive from.
    for (BrannocClass* klass = self->klass; klass != nullptr; klass = klass->parent)
    {
        // Relies on GenericListClass adding _emptyArray as its first field. If another field came
        // first, this test would fail or pick up the wrong static.
        if (klass->genericDefinition == gCore.ListDefinition && !klass->fields.empty() &&
            klass->fields[0]->staticAddress != nullptr)
        {
            // All new lists of one T share this zero-length array. It is never written to:
            // ListAppend finds the size equal to the capacity of 0 and allocates a list's own
            // array first.
            list->_items = *static_cast<BrannocArray**>(klass->fields[0]->staticAddress);
            return nullptr;
        }
    }
    return nullptr;
}

BrannocObject* ListGetCount(BrannocObject* self, void**)
{
    return BoxInt32(static_cast<ListObject*>(self)->_size);
}

// The element class of a list object's class (or of a class derived from a List<T>).
BrannocClass* ListElementClass(BrannocObject* list)
{
    // Walks up the parents so that a script class derived from List<T> is found too. Null, for a
    // null object or one that is no list, also serves ListCount as its type test.
    for (BrannocClass* klass = list != nullptr ? list->klass : nullptr; klass != nullptr; klass = klass->parent)
        if (klass->genericDefinition == gCore.ListDefinition && !klass->genericArguments.empty())
            return klass->genericArguments[0]->klass;
    return nullptr;
}

// Appends the element at value (a value's data, or the address of a reference), growing the backing array.
void ListAppend(ListObject* list, const void* value)
{
    BrannocClass* elementClass = ListElementClass(list);
    if (elementClass == nullptr)
        RaiseNew("System", "InvalidCastException", "Not a generic list.");
    const uint32_t elementSize = ElementSizeOf(elementClass);
    const uintptr_t capacity = list->_items != nullptr ? list->_items->length : 0;
    // The array is full, or still the shared empty one. Capacities run 4, 8, 16: with 4 elements
    // of 12 bytes, an array of 8 is allocated, 48 bytes are copied, and the new element goes in at
    // byte 48.
    if (uintptr_t(list->_size) == capacity)
    {
        BrannocArray* grown = AllocateArray(elementClass, capacity < 4 ? 4 : capacity * 2);
        if (grown == nullptr)
            RaiseNew("System", "OutOfMemoryException", "");
        // With no elements there may be no old array at all, so its address is not taken.
        if (list->_size > 0)
            std::memcpy(ScriptArrayElementAddress(grown, elementSize, 0),
                        ScriptArrayElementAddress(list->_items, elementSize, 0), size_t(list->_size) * elementSize);
        // Swapped in only after the copy, so running out of memory leaves the list as it was.
        list->_items = grown;
    }
    // Copies elementSize bytes from value. For a reference type those bytes are the reference
    // itself, which is why callers pass the address of the reference and not the object.
    std::memcpy(ScriptArrayElementAddress(list->_items, elementSize, size_t(list->_size)), value, elementSize);
    ++list->_size;
    ++list->_version;
}

BrannocObject* ListAddThunk(BrannocObject* self, void** args)
{
    BrannocClass* elementClass = ListElementClass(self);
    // For a value type args[0] already points at the data. For a reference type args[0] is the
    // reference, so its slot's address is passed. A null element class takes the second branch,
    // where ListAppend raises the exception.
    if (elementClass != nullptr && IsValueClass(elementClass))
        ListAppend(static_cast<ListObject*>(self), args[0]);
    else
        ListAppend(static_cast<ListObject*>(self), &args[0]);
    return nullptr;
}

// Coroutine enumerator
BrannocObject* CoroutineMoveNext(BrannocObject* self, void**)
{
    CoroutineEnumeratorObject* enumerator = static_cast<CoroutineEnumeratorObject*>(self);
    // A disposed enumerator reports its end instead of raising.
    if (enumerator->frame == nullptr)
        return BoxBool(false);
    // A body can reach its own enumerator and call MoveNext; resuming a coroutine that is not
    // suspended is undefined behaviour.
    if (enumerator->running)
        RaiseNew("System", "InvalidOperationException", "The enumerator is already running.");
    CoroutineHandle handle = CoroutineHandle::from_address(enumerator->frame);
    // Resuming a coroutine at its final suspend point is undefined, so further calls after the end
    // stop here.
    if (handle.done())
        return BoxBool(false);
    enumerator->running = 1;
    handle.resume();
    // An exception of the body is picked up from the promise below, so running is cleared before
    // it is passed on and the enumerator stays disposable.
    enumerator->running = 0;
    ScriptIterator::promise_type& promise = handle.promise();
    if (promise.exception)
    {
        // Taken out of the promise before the rethrow, so the same exception is not raised again
        // by a later MoveNext.
        std::exception_ptr exception = promise.exception;
        promise.exception = nullptr;
        promise.current = nullptr;
        std::rethrow_exception(exception);
    }
    if (handle.done())
    {
        // After the end get_Current gives null instead of the last yielded object.
        promise.current = nullptr;
        return BoxBool(false);
    }
    return BoxBool(true);
}

// Reads the value the body last yielded straight from the promise and does not advance the body.
// Once the frame is gone there is no promise to read, hence the null check.
BrannocObject* CoroutineGetCurrent(BrannocObject* self, void**)
{
    CoroutineEnumeratorObject* enumerator = static_cast<CoroutineEnumeratorObject*>(self);
    if (enumerator->frame == nullptr)
        return nullptr;
    return CoroutineHandle::from_address(enumerator->frame).promise().current;
}

BrannocObject* CoroutineReset(BrannocObject*, void**)
{
    RaiseNew("System", "NotSupportedException", "A coroutine enumerator cannot be reset.");
}

// Needs a frame that is present and suspended; Dispose and the finalizer check both first.
void DestroyFrame(CoroutineEnumeratorObject* enumerator)
{
    void* frame = enumerator->frame;
    // Cleared before destroy, because destructors of the body's locals may reach this enumerator
    // again. They then find it disposed, and the frame is not destroyed twice.
    enumerator->frame = nullptr;
    CoroutineHandle::from_address(frame).destroy();
}

BrannocObject* CoroutineDispose(BrannocObject* self, void**)
{
    CoroutineEnumeratorObject* enumerator = static_cast<CoroutineEnumeratorObject*>(self);
    // Destroying a coroutine that is still executing is undefined, so a body that disposes its own
    // enumerator gets an exception. A second Dispose finds no frame and does nothing.
    if (enumerator->running)
        RaiseNew("System", "InvalidOperationException", "The enumerator is running.");
    if (enumerator->frame != nullptr)
        DestroyFrame(enumerator);
    return nullptr;
}

// Runs the destructors of a suspended body's locals once the enumerator is unreachable.
void CoroutineFinalize(BrannocObject* self)
{
    CoroutineEnumeratorObject* enumerator = static_cast<CoroutineEnumeratorObject*>(self);
    // After Dispose the frame is null and nothing is left to do. Unlike Dispose this skips a
    // running body silently, since a finalizer has no script caller to raise to.
    if (enumerator->frame != nullptr && !enumerator->running)
        DestroyFrame(enumerator);
}

// The frame's layout is the compiler's: show the liveness walk every word of it that is the start of a
// collected script object.
void CoroutineVisitReferences(BrannocObject* self, ReferenceSink sink, void* context)
{
    CoroutineEnumeratorObject* enumerator = static_cast<CoroutineEnumeratorObject*>(self);
    if (enumerator->frame == nullptr)
        return;
    // GC_size needs the start of the collector's block, which GC_base finds from any address
    // within it. Null means the frame is not collector memory, and then nothing is walked.
    void* base = GC_base(enumerator->frame);
    if (base == nullptr)
        return;
    // The collector may round a block up, so this can include spare words past the frame; the
    // tests below apply to them as well.
    const size_t words = GC_size(base) / sizeof(void*);
    void* const* slots = static_cast<void* const*>(base);
    for (size_t i = 0; i < words; ++i)
    {
        void* candidate = slots[i];
        // GC_base gives null for a word that is no heap address and the block's start for one that
        // points inside a block, so only exact starts pass. The enumerator itself is skipped.
        if (candidate == nullptr || candidate == self || GC_base(candidate) != candidate)
            continue;
        // A collected block need not be a script object, so its first word counts as a class only
        // when it is registered. A stale word that still holds an object's address is reported
        // too, so the walk may show more than the body uses.
        if (IsRegisteredClass(static_cast<BrannocObject*>(candidate)->klass))
            sink(static_cast<BrannocObject*>(candidate), context);
    }
}

// System.String.Format and the text of a float.
BrannocObject* StringFormat(BrannocObject*, void** args)
{
    // The method is static, so self is unused: args[0] is the format string and args[1] the object
    // array with its arguments.
    return FormatComposite(static_cast<BrannocString*>(args[0]), static_cast<BrannocArray*>(args[1]));
}

BrannocObject* SingleToString(BrannocObject* self, void**)
{
    return NewString(FormatSingle(Unbox<float>(self), std::string()).c_str());
}

BrannocObject* SingleToStringFormat(BrannocObject* self, void** args)
{
    return NewString(FormatSingle(Unbox<float>(self), ToUTF8(static_cast<BrannocString*>(args[0]))).c_str());
}

// Every exception class made here has the BrannocException layout, which lets the constructors and
// getters above cast any of them without looking at the class.
BrannocClass* ExceptionClass(BrannocImage* image, const char* nameSpace, const char* name, BrannocClass* parent)
{
    return Define(image, nameSpace, name, parent, kClassSerializable, sizeof(BrannocException));
}
} // namespace

// Writable view for the other builders, such as BuildCollections, which store the classes they
// define; the rest of the code reads through Core.
CoreLibrary& MutableCore()
{
    return gCore;
}

// Order matters throughout: a class must be defined before it serves as a parent, field type,
// parameter type or interface, because its pointer is read at that moment and would still be null.
void BuildCoreLibrary(BrannocImage* image)
{
    CoreLibrary& core = gCore;
    core.image = image;

    core.Object = Define(image, "System", "Object", nullptr, kClassSerializable, kScriptObjectHeaderSize,
                         BRANNOC_TYPE_OBJECT);
    core.ValueType = Define(image, "System", "ValueType", core.Object, kClassAbstract | kClassSerializable,
                            kScriptObjectHeaderSize);
    core.Enum = Define(image, "System", "Enum", core.ValueType, kClassAbstract | kClassSerializable,
                       kScriptObjectHeaderSize);
    core.Void = Primitive(image, "Void", BRANNOC_TYPE_VOID, 0);
    core.Boolean = Primitive(image, "Boolean", BRANNOC_TYPE_BOOLEAN, 1);
    core.Char = Primitive(image, "Char", BRANNOC_TYPE_CHAR, 2);
    core.SByte = Primitive(image, "SByte", BRANNOC_TYPE_I1, 1);
    core.Byte = Primitive(image, "Byte", BRANNOC_TYPE_U1, 1);
    core.Int16 = Primitive(image, "Int16", BRANNOC_TYPE_I2, 2);
    core.UInt16 = Primitive(image, "UInt16", BRANNOC_TYPE_U2, 2);
    core.Int32 = Primitive(image, "Int32", BRANNOC_TYPE_I4, 4);
    core.UInt32 = Primitive(image, "UInt32", BRANNOC_TYPE_U4, 4);
    core.Int64 = Primitive(image, "Int64", BRANNOC_TYPE_I8, 8);
    core.UInt64 = Primitive(image, "UInt64", BRANNOC_TYPE_U8, 8);
    core.Single = Primitive(image, "Single", BRANNOC_TYPE_R4, 4);
    core.Double = Primitive(image, "Double", BRANNOC_TYPE_R8, 8);
    core.IntPtr = Primitive(image, "IntPtr", BRANNOC_TYPE_I, sizeof(void*));
    core.UIntPtr = Primitive(image, "UIntPtr", BRANNOC_TYPE_U, sizeof(void*));
    // The size covers only the part before the characters, whose number differs from string to
    // string. Array below is sized the same way, up to its data.
    core.String = Define(image, "System", "String", core.Object, kClassSealed | kClassSerializable,
                         kScriptStringCharsOffset, BRANNOC_TYPE_STRING);
    core.Array = Define(image, "System", "Array", core.Object, kClassAbstract | kClassSerializable,
                        kScriptArrayDataOffset);
    core.Type = Define(image, "System", "Type", core.Object, 0, sizeof(BrannocTypeObject));
    core.Delegate = Define(image, "System", "Delegate", core.Object, kClassAbstract | kClassSerializable,
                           sizeof(BrannocDelegate));
    core.MulticastDelegate = Define(image, "System", "MulticastDelegate", core.Delegate,
                                    kClassAbstract | kClassSerializable, sizeof(BrannocDelegate));
    core.Attribute = Define(image, "System", "Attribute", core.Object, kClassAbstract | kClassSerializable,
                            kScriptObjectHeaderSize);
    Define(image, "System", "ObsoleteAttribute", core.Attribute, kClassSealed | kClassSerializable, 0);
    core.DateTime = Define(image, "System", "DateTime", nullptr, kClassValueType | kClassSerializable,
                           sizeof(DateTimeValue));
    // The single 64-bit word that NewDateTime boxes and DateTimeTicks reads back.
    Field(core.DateTime, "dateData", core.UInt64, BRANNOC_FIELD_PRIVATE, offsetof(DateTimeValue, dateData));

    // System.Object's members.
    BrannocType* objectType = TypeOf(core.Object);
    core.Object_ctor = Method(core.Object, ".ctor", &ObjectCtor);
    Method(core.Object, "Equals", &ObjectEquals, TypeOf(core.Boolean), {objectType}, kMethodVirtual);
    Method(core.Object, "GetHashCode", &ObjectGetHashCode, TypeOf(core.Int32), {}, kMethodVirtual);
    // Kept so that Single's ToString can name it as the method it overrides further down.
    BrannocMethod* objectToString =
        Method(core.Object, "ToString", &ObjectToString, TypeOf(core.String), {}, kMethodVirtual);
    Method(core.Object, "GetType", &ObjectGetType, TypeOf(core.Type));

    // Interfaces.
    core.IEnumerator = Define(image, "System.Collections", "IEnumerator", nullptr, kClassInterface, 0);
    // Interface methods have no thunk of their own. Their pointers are kept in core so that the
    // coroutine enumerator can list them as overrides.
    core.IEnumerator_MoveNext = Method(core.IEnumerator, "MoveNext", nullptr, TypeOf(core.Boolean));
    core.IEnumerator_get_Current = Method(core.IEnumerator, "get_Current", nullptr, objectType);
    core.IEnumerator_Reset = Method(core.IEnumerator, "Reset", nullptr);
    core.IDisposable = Define(image, "System", "IDisposable", nullptr, kClassInterface, 0);
    core.IDisposable_Dispose = Method(core.IDisposable, "Dispose", nullptr);
    core.IList = Define(image, "System.Collections", "IList", nullptr, kClassInterface, 0);
    core.IDictionary = Define(image, "System.Collections", "IDictionary", nullptr, kClassInterface, 0);

    // Collections.
    BuildCollections(image);
    gStackClass = BuildStack(image);
    // Only the open definition, which gets no fields or methods here; GenericListClass adds them
    // to the class for each element type.
    core.ListDefinition = Define(image, "System.Collections.Generic", "List`1", nullptr,
                                 kClassGeneric | kClassSerializable, sizeof(ListObject), 0, {core.IList});

    // Exceptions.
    core.Exception = ExceptionClass(image, "System", "Exception", nullptr);
    Field(core.Exception, "_message", core.String, BRANNOC_FIELD_PRIVATE, FieldOffset(&BrannocException::message));
    Field(core.Exception, "_innerException", core.Exception, BRANNOC_FIELD_PRIVATE,
          FieldOffset(&BrannocException::innerException));
    Field(core.Exception, "_stackTrace", core.String, BRANNOC_FIELD_PRIVATE, FieldOffset(&BrannocException::stackTrace));
    Field(core.Exception, "_HResult", core.Int32, BRANNOC_FIELD_PRIVATE, FieldOffset(&BrannocException::hResult));
    BrannocType* stringType = TypeOf(core.String);
    // Three constructors share one name and are told apart by their parameter lists.
    Method(core.Exception, ".ctor", &ExceptionCtor);
    Method(core.Exception, ".ctor", &ExceptionCtorMessage, nullptr, {stringType});
    Method(core.Exception, ".ctor", &ExceptionCtorMessageInner, nullptr, {stringType, TypeOf(core.Exception)});
    Method(core.Exception, "get_Message", &ExceptionGetMessage, stringType, {}, kMethodVirtual);
    Method(core.Exception, "get_InnerException", &ExceptionGetInnerException, TypeOf(core.Exception));
    Method(core.Exception, "get_StackTrace", &ExceptionGetStackTrace, stringType, {}, kMethodVirtual);
    core.SystemException = ExceptionClass(image, "System", "SystemException", core.Exception);
    core.NullReferenceException = ExceptionClass(image, "System", "NullReferenceException", core.SystemException);
    core.IndexOutOfRangeException = ExceptionClass(image, "System", "IndexOutOfRangeException", core.SystemException);
    core.ArgumentException = ExceptionClass(image, "System", "ArgumentException", core.SystemException);
    core.InvalidCastException = ExceptionClass(image, "System", "InvalidCastException", core.SystemException);
    core.InvalidOperationException =
        ExceptionClass(image, "System", "InvalidOperationException", core.SystemException);
    core.NotSupportedException = ExceptionClass(image, "System", "NotSupportedException", core.SystemException);
    ExceptionClass(image, "System", "NotImplementedException", core.SystemException);
    core.OutOfMemoryException = ExceptionClass(image, "System", "OutOfMemoryException", core.SystemException);
    core.MissingMethodException = ExceptionClass(image, "System", "MissingMethodException", core.SystemException);
    core.SecurityException = ExceptionClass(image, "System.Security", "SecurityException", core.SystemException);
    ExceptionClass(image, "System", "FormatException", core.SystemException);
    // Derives from ArgumentException, so a handler for that class catches it too;
    // ArgumentOutOfRangeException below does the same.
    ExceptionClass(image, "System", "ArgumentNullException", core.ArgumentException);
    ExceptionClass(image, "System.Xml", "XmlException", core.SystemException);
    ExceptionClass(image, "System", "ArgumentOutOfRangeException", core.ArgumentException);
    // Not kept in core: it is needed here only as the parent of OverflowException.
    BrannocClass* arithmetic = ExceptionClass(image, "System", "ArithmeticException", core.SystemException);
    ExceptionClass(image, "System", "OverflowException", arithmetic);
    ExceptionClass(image, "System", "ObjectDisposedException", core.InvalidOperationException);
    ExceptionClass(image, "System.Security.Cryptography", "CryptographicException", core.SystemException);
    BuildReflection(image);
    BuildDelegates(image);
    BuildDiagnostics(image);
    // Stays abstract; ActionClass makes the usable delegate class for each argument type.
    gActionDefinition = Define(image, "System", "Action`1", core.MulticastDelegate,
                               kClassGeneric | kClassAbstract | kClassSerializable, sizeof(BrannocDelegate));
    BuildGenericCollections(image);
    BuildValueText(image);

    // Text.
    Method(core.String, "Format", &StringFormat, stringType, {stringType, TypeOf(ArrayClassOf(core.Object))},
           kMethodStatic);
    // The version without parameters overrides Object's ToString. The one with a format string is
    // a separate overload and overrides nothing.
    Method(core.Single, "ToString", &SingleToString, stringType, {}, 0, {objectToString});
    Method(core.Single, "ToString", &SingleToStringFormat, stringType, {stringType});

    // The enumerator of coroutine bodies.
    ClassDesc enumeratorDesc;
    enumeratorDesc.nameSpace = "System.Runtime.CompilerServices";
    enumeratorDesc.name = "CoroutineEnumerator";
    enumeratorDesc.interfaces = {core.IEnumerator, core.IDisposable};
    enumeratorDesc.flags = kClassSealed;
    enumeratorDesc.size = sizeof(CoroutineEnumeratorObject);
    // The finalizer destroys frames that nobody disposed. The visitor is needed because references
    // held by the body's locals are in the frame, outside the fields of the enumerator object.
    enumeratorDesc.finalizer = &CoroutineFinalize;
    enumeratorDesc.referenceVisitor = &CoroutineVisitReferences;
    core.CoroutineEnumerator = DefineClass(image, enumeratorDesc);
    // Each method names the interface method it implements, which ties a call through IEnumerator
    // or IDisposable to its thunk.
    Method(core.CoroutineEnumerator, "MoveNext", &CoroutineMoveNext, TypeOf(core.Boolean), {}, 0,
           {core.IEnumerator_MoveNext});
    Method(core.CoroutineEnumerator, "get_Current", &CoroutineGetCurrent, objectType, {}, 0,
           {core.IEnumerator_get_Current});
    Method(core.CoroutineEnumerator, "Reset", &CoroutineReset, nullptr, {}, 0, {core.IEnumerator_Reset});
    Method(core.CoroutineEnumerator, "Dispose", &CoroutineDispose, nullptr, {}, 0, {core.IDisposable_Dispose});
}

void* AllocateCoroutineFrame(size_t size) noexcept
{
    // Frames live in the collector's heap, which CoroutineVisitReferences depends on when it asks
    // GC_base and GC_size about them.
    return AllocateCollected(size, false);
}

// Gives the frame to a new enumerator, whose Dispose or finalizer later destroys it. Returns null
// without a frame, before the library is built, or when the object cannot be allocated.
BrannocObject* CreateCoroutineEnumerator(void* frameAddress) noexcept
{
    if (frameAddress == nullptr || gCore.CoroutineEnumerator == nullptr)
        return nullptr;
    CoroutineEnumeratorObject* enumerator =
        static_cast<CoroutineEnumeratorObject*>(AllocateObject(gCore.CoroutineEnumerator));
    if (enumerator != nullptr)
        enumerator->frame = frameAddress;
    return enumerator;
}

} // namespace detail

const CoreLibrary& Core()
{
    return detail::MutableCore();
}

BrannocClass* StackClass()
{
    return detail::gStackClass;
}

// Gives the List<T> class for an element class, building it on first use and returning the same
// pointer afterwards, so classes can be compared by address.
BrannocClass* GenericListClass(BrannocClass* elementClass)
{
    using namespace detail;
    if (elementClass == nullptr || !ReadyOnThisThread("GenericListClass"))
        return nullptr;
    RuntimeState& state = State();
    // Held from the lookup to the insertion, so two threads that ask for the same T cannot each
    // build a class.
    std::lock_guard<std::recursive_mutex> lock(state.metadataMutex);
    // The map also holds the Action instances, so the generic definition is part of the key and
    // List<T> and Action<T> do not collide.
    const auto key = std::make_pair(gCore.ListDefinition, elementClass);
    auto it = state.genericInstances.find(key);
    if (it != state.genericInstances.end())
        return it->second;

    BrannocClass* arrayClass = ArrayClassOf(elementClass);
    // Static storage for the one empty array shared by all lists of this T; ListCtor reads it
    // through the field's staticAddress.
    BrannocObject** emptyArray = AllocateStaticSlot();
    if (arrayClass == nullptr || emptyArray == nullptr)
        return nullptr;
    *emptyArray = AllocateArray(elementClass, 0);

    ClassDesc desc;
    desc.genericDefinition = gCore.ListDefinition;
    desc.genericArguments = {TypeOf(elementClass)};
    desc.interfaces = {gCore.IList};
    desc.flags = kClassSerializable;
    desc.size = sizeof(ListObject);
    BrannocClass* klass = DefineClass(nullptr, desc);
    if (klass == nullptr)
        return nullptr;

    // Must remain the first field added, because ListCtor looks for the shared empty array in
    // fields[0].
    FieldDesc empty;
    empty.name = "_emptyArray";
    empty.type = TypeOf(arrayClass);
    empty.attributes = BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_STATIC | BRANNOC_FIELD_INIT_ONLY;
    empty.staticAddress = emptyArray;
    AddField(klass, empty);
    FieldDesc items;
    items.name = "_items";
    items.type = TypeOf(arrayClass);
    items.attributes = BRANNOC_FIELD_PRIVATE;
    items.offset = FieldOffset(&ListObject::_items);
    AddField(klass, items);
    Field(klass, "_size", gCore.Int32, BRANNOC_FIELD_PRIVATE, FieldOffset(&ListObject::_size));
    Field(klass, "_version", gCore.Int32, BRANNOC_FIELD_PRIVATE, FieldOffset(&ListObject::_version));
    Method(klass, ".ctor", &ListCtor);
    Method(klass, "get_Count", &ListGetCount, TypeOf(gCore.Int32), {}, 0);
    // Returns nothing, unlike ArrayList's Add, which returns the new index.
    Method(klass, "Add", &ListAddThunk, nullptr, {TypeOf(elementClass)}, 0);
    AddListSort(klass, elementClass);

    // Entered only once all members are in place. The early returns above leave no entry, so a
    // later call tries again.
    state.genericInstances[key] = klass;
    return klass;
}

BrannocObject* NewList(BrannocClass* elementClass)
{
    BrannocClass* klass = GenericListClass(elementClass);
    if (klass == nullptr)
        return nullptr;
    BrannocObject* list = detail::AllocateObject(klass);
    // The constructor thunk is called directly, so the new list starts with the shared empty array
    // as one constructed by a script would.
    if (list != nullptr)
        detail::ListCtor(list, nullptr);
    return list;
}

// For lists of reference types: the address of the item variable is passed, so the reference
// itself is what gets copied. A null list raises here, and an object that is no generic list
// raises InvalidCastException in ListAppend.
void ListAdd(BrannocObject* list, BrannocObject* item)
{
    if (list == nullptr)
        RaiseNew("System", "NullReferenceException", "");
    detail::ListAppend(static_cast<detail::ListObject*>(list), &item);
}

// The element class lookup comes before the cast, so null and objects of other classes give -1 and
// an empty list gives 0.
int32_t ListCount(BrannocObject* list)
{
    return detail::ListElementClass(list) != nullptr ? static_cast<detail::ListObject*>(list)->_size : -1;
}

BrannocObject* ListItem(BrannocObject* list, int32_t index)
{
    // Also rejects objects that are no list: ListCount is -1 for them, so even index 0 is too
    // large and the cast below is not reached.
    if (index < 0 || index >= ListCount(list))
        return nullptr;
    detail::ListObject* object = static_cast<detail::ListObject*>(list);
    // Reads the slot as a reference, so this too is for lists of reference types.
    return *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(object->_items, kScriptReferenceSize, size_t(index)));
}

BrannocClass* ActionClass(BrannocClass* argumentClass)
{
    using namespace detail;
    if (argumentClass == nullptr || !ReadyOnThisThread("ActionClass"))
        return nullptr;
    RuntimeState& state = State();
    // As in GenericListClass, lookup and insertion happen under one lock, so each argument class
    // gets a single delegate class.
    std::lock_guard<std::recursive_mutex> lock(state.metadataMutex);
    BrannocClass* definition = gActionDefinition;
    if (definition == nullptr)
        return nullptr;
    const auto key = std::make_pair(definition, argumentClass);
    auto it = state.genericInstances.find(key);
    if (it != state.genericInstances.end())
        return it->second;
    // The argument type is handed over twice, as the delegate's parameter and as the generic
    // argument of the instance.
    BrannocClass* klass = DefineDelegateClass(nullptr, "System", "Action`1", nullptr, {TypeOf(argumentClass)},
                                              definition, {TypeOf(argumentClass)});
    // A failed definition is not stored, so the next call tries again instead of finding null in
    // the map.
    if (klass != nullptr)
        state.genericInstances[key] = klass;
    return klass;
}
} // namespace brannoc
