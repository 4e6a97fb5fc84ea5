#pragma once

// C++ side of the script runtime: registering the assemblies compiled into the program, and the helpers that
// script code uses (exceptions, boxing, frames of the script stack, internal-call resolution).
//
// A script class is a plain C++ struct that starts with the object header (derives from BrannocObject or from
// the struct of its script base class): single non-virtual inheritance, no virtual functions. A script value
// type is a plain struct without the header. Methods are thunks:
//   BrannocObject* Thunk(BrannocObject* self, void** args)
// self is null for static methods and the (boxed) object otherwise; args follow brannoc_runtime_invoke; a
// value result is returned boxed, void returns null. Script code raises exceptions with brannoc::Raise.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "Platform/ScriptRuntime/brannoc.h"

namespace brannoc
{

typedef BrannocObject* (*MethodThunk)(BrannocObject* self, void** args);
typedef void (*Finalizer)(BrannocObject* object);
typedef void (*ReferenceSink)(BrannocObject* reference, void* context);
// Shows the liveness walk the references an object keeps outside its registered fields (collected containers).
typedef void (*ReferenceVisitor)(BrannocObject* object, ReferenceSink sink, void* context);
typedef void (*AssemblyRegistrar)(BrannocImage* image);

enum ClassFlags : uint32_t
{
    kClassValueType = 1 << 0,
    kClassEnum = 1 << 1, // implies a value type; set enumBase
    kClassAbstract = 1 << 2,
    kClassInterface = 1 << 3, // implies abstract
    kClassGeneric = 1 << 4, // a generic type definition (not instantiable)
    kClassSerializable = 1 << 5,
    kClassSealed = 1 << 6
};

struct ClassDesc
{
    const char* nameSpace = "";
    const char* name = nullptr;
    // Null: System.Object (System.ValueType for value types, System.Enum for enums, none for interfaces).
    BrannocClass* parent = nullptr;
    std::vector<BrannocClass*> interfaces = {};
    uint32_t flags = 0;
    // Reference types: size of the struct, header included (at least the parent's; 0 takes the parent's).
    // Value types: size of the value; enums take their underlying type's size. A value type registers all its
    // reference fields: boxes and arrays of a value type without any are not scanned by the collector.
    size_t size = 0;
    // Value types: alignment of the value (0: the natural alignment of size, at most 8).
    size_t alignment = 0;
    // Enums: the underlying integral class.
    BrannocClass* enumBase = nullptr;
    // A closed generic class: its definition (name, namespace and image come from it) and type arguments.
    BrannocClass* genericDefinition = nullptr;
    std::vector<BrannocType*> genericArguments = {};
    // Runs on the main thread from brannoc_gc_invoke_finalizers after an instance was found unreachable, and
    // for every instance still alive at brannoc_shutdown.
    Finalizer finalizer = nullptr;
    ReferenceVisitor referenceVisitor = nullptr;
    // Element type code; 0 derives it (class, value type, closed generic). Used by the core library.
    int typeCode = 0;
};

struct FieldDesc
{
    const char* name = nullptr;
    BrannocType* type = nullptr;
    uint32_t attributes = BRANNOC_FIELD_PUBLIC;
    // Instance fields: offset in the C++ struct (FieldOffset). For a value type this is the offset inside the
    // value; the runtime reports it plus the object header.
    size_t offset = 0;
    // Static fields (attributes include BRANNOC_FIELD_STATIC): the variable's address. It must lie in the
    // program's static data or in memory from AllocateStaticSlot so that the collector sees it.
    void* staticAddress = nullptr;
};

enum MethodFlags : uint32_t
{
    kMethodStatic = 1 << 0,
    kMethodVirtual = 1 << 1,
    kMethodAbstract = 1 << 2, // no thunk; calls resolve to the override of the target's class
    kMethodGeneric = 1 << 3, // a generic method definition
    kMethodInflated = 1 << 4 // an instantiation of a generic method
};

struct MethodDesc
{
    const char* name = nullptr;
    MethodThunk thunk = nullptr;
    BrannocType* returnType = nullptr; // null: void
    std::vector<BrannocType*> parameters = {};
    uint32_t flags = 0;
    // Base-class or interface methods this method implements.
    std::vector<BrannocMethod*> overrides = {};
};

// Assemblies are built by brannoc_init (in registration order, after the core library "mscorlib.dll"); one
// registered later is built at once. The registrar defines the assembly's classes through the calls below.
void RegisterAssembly(const char* name, AssemblyRegistrar registrar);

// Registration; bad descriptions are logged and give null/false. Classes do not change once their assembly
// is built.
BrannocClass* DefineClass(BrannocImage* image, const ClassDesc& desc);
// Holds the metadata lock that definitions and assembly builds take. Code that defines classes under a lock of its
// own takes this one first, the order an assembly build takes them in.
class MetadataLockScope
{
public:
    MetadataLockScope();
    ~MetadataLockScope();
    MetadataLockScope(const MetadataLockScope&) = delete;
    MetadataLockScope& operator=(const MetadataLockScope&) = delete;
};
BrannocClassField* AddField(BrannocClass* klass, const FieldDesc& desc);
BrannocMethod* AddMethod(BrannocClass* klass, const MethodDesc& desc);
bool AddAttribute(BrannocClass* klass, BrannocClass* attributeClass);
bool AddAttribute(BrannocMethod* method, BrannocClass* attributeClass);
bool AddAttribute(BrannocClassField* field, BrannocClass* attributeClass);

// A pointer-sized slot that the collector scans and never frees, for static fields made at run time.
BrannocObject** AllocateStaticSlot();

// Offset of a data member in its struct.
template<class T, class M>
size_t FieldOffset(M T::*member)
{
    alignas(T) static unsigned char storage[sizeof(T)];
    const T* object = reinterpret_cast<const T*>(storage);
    return static_cast<size_t>(reinterpret_cast<const unsigned char*>(&(object->*member)) - storage);
}

// The core library's classes and methods, valid once brannoc_init has run.
struct CoreLibrary
{
    BrannocImage* image;
    BrannocClass *Object, *ValueType, *Enum, *Void, *Boolean, *Char, *SByte, *Byte, *Int16, *UInt16, *Int32,
        *UInt32, *Int64, *UInt64, *Single, *Double, *IntPtr, *UIntPtr, *String, *Array, *Type, *Delegate,
        *MulticastDelegate, *Attribute, *DateTime, *IEnumerator, *IDisposable, *IList, *IDictionary, *Hashtable, *ArrayList,
        *ListDefinition, *Exception, *SystemException, *NullReferenceException, *IndexOutOfRangeException,
        *ArgumentException, *InvalidCastException, *InvalidOperationException, *NotSupportedException,
        *OutOfMemoryException, *MissingMethodException, *SecurityException, *CoroutineEnumerator;
    BrannocMethod *Object_ctor, *IEnumerator_MoveNext, *IEnumerator_get_Current, *IEnumerator_Reset,
        *IDisposable_Dispose;
};
const CoreLibrary& Core();

// The closed class System.Collections.Generic.List`1 of an element class (made on first request). Its fields
// in order: the static empty array, the backing array "_items", the int32 count "_size", the int32 "_version".
BrannocClass* GenericListClass(BrannocClass* elementClass);
// A new empty List<T> of a reference element class; Add (a reference list; a null list raises
// NullReferenceException), Count (-1 for an object that is no list) and the item at an index (null outside).
BrannocObject* NewList(BrannocClass* elementClass);
void ListAdd(BrannocObject* list, BrannocObject* item);
int32_t ListCount(BrannocObject* list);
BrannocObject* ListItem(BrannocObject* list, int32_t index);
// The closed delegate type System.Action`1 of an argument class (made on first request): Invoke(T) returning void.
BrannocClass* ActionClass(BrannocClass* argumentClass);

// System.Collections.Stack: "_array" (object[]), "_size", "_version". Push grows the array; Pop of an empty
// stack raises InvalidOperationException.
struct StackObject : BrannocObject
{
    BrannocArray* _array;
    int32_t _size;
    int32_t _version;
};
BrannocClass* StackClass();
void StackPush(StackObject* stack, BrannocObject* item);
BrannocObject* StackPop(StackObject* stack);

// System.Collections.Generic.Dictionary`2 (made per key and value class on first request). Keys compare by text
// for strings, by their bytes for value types (which must hold no references), by their class's own Equals and
// GetHashCode where it has them (a boxed value type with its own equality), and by reference otherwise. Keys
// and values are passed by address: a value's data, or the address of a reference. Entries stay dense (a removal
// moves the last entry into the hole), so an entry index is valid until the next change.
struct DictionaryObject : BrannocObject
{
    BrannocArray* _buckets;
    BrannocArray* _next;
    BrannocArray* _hashes;
    BrannocArray* _keys;
    BrannocArray* _values;
    int32_t _count;
    int32_t _version;
};
BrannocClass* GenericDictionaryClass(BrannocClass* keyClass, BrannocClass* valueClass);
BrannocObject* NewDictionary(BrannocClass* keyClass, BrannocClass* valueClass);
// -1 for an object that is no dictionary.
int32_t DictionaryCount(BrannocObject* dictionary);
// The key's entry, -1 when absent.
int32_t DictionaryFind(BrannocObject* dictionary, const void* key);
void* DictionaryValueAddress(BrannocObject* dictionary, int32_t entry);
// Add (add true: a key already there raises ArgumentException) or the indexer's set; a null reference key raises
// ArgumentNullException.
void DictionarySet(BrannocObject* dictionary, const void* key, const void* value, bool add);
bool DictionaryRemove(BrannocObject* dictionary, const void* key);
void DictionaryClear(BrannocObject* dictionary);

// System.Collections.Generic.Stack`1 of a reference element class, in StackObject's layout over a T[]. Pop and
// Peek of an empty stack raise InvalidOperationException.
BrannocClass* GenericStackClass(BrannocClass* elementClass);
BrannocObject* NewGenericStack(BrannocClass* elementClass);
void GenericStackPush(BrannocObject* stack, BrannocObject* item);
BrannocObject* GenericStackPop(BrannocObject* stack);
BrannocObject* GenericStackPeek(BrannocObject* stack);
int32_t GenericStackCount(BrannocObject* stack);

// The closed delegate types System.Comparison`1 (int Invoke(T x, T y)) and System.Predicate`1 (bool Invoke(T)),
// and their calls.
BrannocClass* ComparisonClass(BrannocClass* elementClass);
BrannocClass* PredicateClass(BrannocClass* elementClass);
// System.Func`2: TResult Invoke(T).
BrannocClass* FuncClass(BrannocClass* argumentClass, BrannocClass* resultClass);
int32_t InvokeComparison(BrannocDelegate* comparison, BrannocObject* x, BrannocObject* y);
bool InvokePredicate(BrannocDelegate* predicate, BrannocObject* item);
// List<T>.Sort(Comparison<T>) of a list of references: an unstable sort in place.
void ListSort(BrannocObject* list, BrannocDelegate* comparison);

// Readers of System.Collections.ArrayList and Hashtable (made with their constructors and Add). A count is -1
// for an object of another class; an index out of range or a missing key gives null.
int32_t ArrayListCount(BrannocObject* list);
BrannocObject* ArrayListItem(BrannocObject* list, int32_t index);
int32_t HashtableCount(BrannocObject* table);
BrannocObject* HashtableKeyAt(BrannocObject* table, int32_t index);
BrannocObject* HashtableValueAt(BrannocObject* table, int32_t index);
BrannocObject* HashtableFindString(BrannocObject* table, const char* key);
// A boxed System.DateTime of the ticks (100 ns since 0001-01-01, kind unspecified), and its ticks (-1 for
// another class).
BrannocObject* NewDateTime(int64_t ticks);
int64_t DateTimeTicks(BrannocObject* boxed);

// System.DateTime: ticks of 1970-01-01 00:00:00 and of the largest value; the local time now; the invariant text
// "MM/dd/yyyy HH:mm:ss".
constexpr int64_t kDateTimeTicks1970 = 621355968000000000;
constexpr int64_t kDateTimeMaxTicks = 3155378975999999999;
int64_t DateTimeNowTicks();
std::string DateTimeText(int64_t ticks);

// Members of an enumeration by name, for its text (Enum.ToString): the first member of the value, or the number
// when none has it.
void AddEnumMember(BrannocClass* enumClass, const char* name, int64_t value);
std::string EnumText(BrannocClass* enumClass, int64_t value);

// Process arguments given to brannoc_set_commandline_arguments.
std::vector<std::string> CommandLineArguments();

// Objects.
BrannocObject* NewObject(BrannocClass* klass);
template<class T>
T* New(BrannocClass* klass)
{
    return static_cast<T*>(NewObject(klass));
}
template<class T>
BrannocObject* Box(BrannocClass* klass, const T& value)
{
    return brannoc_value_box(brannoc_domain_get(), klass, &value);
}
template<class T>
T& Unbox(BrannocObject* object)
{
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(object) + kScriptBoxedValueOffset);
}
inline BrannocObject* BoxBool(bool value)
{
    uint8_t b = value ? 1 : 0;
    return brannoc_value_box(brannoc_domain_get(), Core().Boolean, &b);
}
inline BrannocObject* BoxInt32(int32_t value) { return Box(Core().Int32, value); }
inline BrannocObject* BoxSingle(float value) { return Box(Core().Single, value); }
BrannocString* NewString(const char* utf8);
std::string ToUTF8(BrannocString* string);

// System.Char's Unicode classes and case mappings of one UTF-16 code unit, whatever the process locale; a
// surrogate half is no letter and maps to itself.
bool CharIsLetter(char16_t ch);
bool CharIsUpper(char16_t ch);
bool CharIsLower(char16_t ch);
char16_t CharToUpper(char16_t ch);
char16_t CharToLower(char16_t ch);

// Number text and composite formatting of the core library, invariant culture. Formats: F/N (fixed, grouped),
// E, G, R for floats ("" is G: 7 significant digits for a float, 15 for a double), G/D, X, F, N, E for integers;
// a bad format raises FormatException. Composite items are "{index[,alignment][:format]}", "{{" and "}}"
// stand for braces; an argument is formatted by its type (null as empty text, other objects by ToString).
std::string FormatSingle(float value, const std::string& format);
std::string FormatDouble(double value, const std::string& format);
std::string FormatInt64(int64_t value, const std::string& format);
std::string FormatObject(BrannocObject* value, const std::string& format);
std::string FormatComposite(const std::string& format, const std::vector<BrannocObject*>& args);
// System.String.Format (format, object[] args): a null format or array raises ArgumentNullException.
BrannocString* FormatComposite(BrannocString* format, BrannocArray* args);

// Delegates. A delegate names one handler, a method and its target; combining two makes a new delegate that
// calls the handlers of both in combine order. A delegate never changes once made.
// A delegate type: derived from System.MulticastDelegate, with Invoke(parameters) returning returnType (null:
// void) and the asynchronous BeginInvoke/EndInvoke pair, which raise NotSupportedException.
// A closed generic delegate type gives its definition and type arguments (image, namespace and name come from
// the definition).
BrannocClass* DefineDelegateClass(BrannocImage* image, const char* nameSpace, const char* name,
                                  BrannocType* returnType, std::vector<BrannocType*> parameters,
                                  BrannocClass* genericDefinition = nullptr,
                                  std::vector<BrannocType*> genericArguments = {});
// A delegate of delegateClass calling method on target (null for a static method); a virtual method is bound to
// the target's override. Logs and gives null for a class that is not a delegate type, a method whose parameter
// count differs from the type's Invoke, or an instance method without a target of its class.
BrannocDelegate* NewDelegate(BrannocClass* delegateClass, BrannocMethod* method, BrannocObject* target = nullptr);
// System.Delegate.Combine: the handlers of a, then those of b; with one side null, the other. Delegates of two
// types raise ArgumentException.
BrannocDelegate* CombineDelegates(BrannocDelegate* a, BrannocDelegate* b);
// System.Delegate.Remove: source without the last run of value's handlers (same methods on the same targets);
// source itself when value's run is not in it, null when nothing is left.
BrannocDelegate* RemoveDelegate(BrannocDelegate* source, BrannocDelegate* value);
// Calls the handlers in order with args (as a method thunk takes them) and returns the last one's result. A
// handler's exception leaves at once: the later handlers are not called. A null delegate raises
// NullReferenceException.
BrannocObject* InvokeDelegate(BrannocDelegate* handlers, void** args);
// Number of handlers a delegate calls (0 for null).
size_t DelegateHandlerCount(const BrannocDelegate* handlers);

// Collected memory for containers and coroutine frames: scanned for references unless pointer-free, zeroed
// either way. Null when out of memory.
void* AllocateCollected(size_t size, bool pointerFree);

// Exceptions. The carrier thrown through script code; it keeps its exception alive through a strong handle
// while the C++ runtime holds it in its own memory.
class ScriptException
{
public:
    explicit ScriptException(BrannocException* exception);
    ScriptException(const ScriptException& other);
    ScriptException& operator=(const ScriptException&) = delete;
    ~ScriptException();
    BrannocException* GetException() const;

private:
    uint32_t m_Handle;
};

// A new exception object of an exception class (constructor not run).
BrannocException* NewException(BrannocClass* klass, const char* message, BrannocException* inner = nullptr);
// Throws the exception into the calling script code; a null exception raises a NullReferenceException. The
// stack trace text is recorded from the script stack when the exception has none yet.
[[noreturn]] void Raise(BrannocException* exception);
// Raises an exception of the core-library class nameSpace.name with the message.
[[noreturn]] void RaiseNew(const char* nameSpace, const char* name, const char* message);
BrannocString* ExceptionMessage(BrannocException* exception);

// Frames of the script stack of the calling thread. The invoke boundary records the invoked method; script
// code records further calls with a StackFrameScope.
class StackFrameScope
{
public:
    explicit StackFrameScope(BrannocMethod* method);
    ~StackFrameScope();
    StackFrameScope(const StackFrameScope&) = delete;
    StackFrameScope& operator=(const StackFrameScope&) = delete;
};
// Innermost frame first, leaving out the innermost `skip` frames.
void CaptureStackFrames(std::vector<BrannocMethod*>& frames, int skip = 0);
// One line per frame: "Namespace.Class:Method(ParamType, ParamType)\n" (short type names).
std::string FormatStackFrames(const std::vector<BrannocMethod*>& frames);

// System.Reflection.MethodBase of a method: its name and parameters come from the method, its declaring type is
// declaringClass (the method's class when made by NewMethodBase). Metadata pointers, not collected references.
struct MethodBaseObject : BrannocObject
{
    BrannocMethod* method;
    BrannocClass* declaringClass;
};
// System.Diagnostics.StackFrame: the frame's method (null for none), its file (null when unknown) and line.
struct StackFrameObject : BrannocObject
{
    MethodBaseObject* method;
    BrannocString* fileName;
    int32_t lineNumber;
};
// System.Diagnostics.StackTrace: its frames, innermost first.
struct StackTraceObject : BrannocObject
{
    BrannocArray* frames;
};
BrannocClass* StackTraceClass();
BrannocClass* StackFrameClass();
// The frames of the calling thread's script stack without the innermost skipFrames. The shadow stack records
// methods only, so the frames carry no file whatever needFileInfo asks.
StackTraceObject* NewStackTrace(int skipFrames, bool needFileInfo);
// A trace of the given frames (as the script constructor from a frame array makes it).
StackTraceObject* NewStackTrace(const std::vector<StackFrameObject*>& frames);
// A frame of the method (null: a frame without method) with a file name (null: none) and line.
StackFrameObject* NewStackFrame(BrannocMethod* method, const char* fileName, int32_t lineNumber);
MethodBaseObject* NewMethodBase(BrannocMethod* method);
int32_t StackTraceFrameCount(StackTraceObject* trace);
// Null for an index out of range.
StackFrameObject* StackTraceGetFrame(StackTraceObject* trace, int32_t index);
// System.Type.Name: the class name without namespace, "&" appended for a by-reference type.
std::string ShortTypeName(const BrannocType* type);

// System.Runtime.Serialization.SerializationInfo (name -> value, in the order added) and StreamingContext.
// AddValue of a name already there raises ArgumentException; GetValue of a missing name SerializationException; a
// null info or name ArgumentNullException.
BrannocClass* SerializationInfoClass();
BrannocClass* StreamingContextClass();
void SerializationInfoAddValue(BrannocObject* info, BrannocString* name, BrannocObject* value);
BrannocObject* SerializationInfoGetValue(BrannocObject* info, BrannocString* name);
// System.Exception's serialization constructor: message, inner exception, result code and trace text from the
// values "Message", "InnerException", "HResult" and "StackTraceString" (as Exception.GetObjectData stores them).
void InitializeExceptionFromSerializationInfo(BrannocException* exception, BrannocObject* info);

// Reflection. Binding flags of InvokeMember.
enum BindingFlags : int
{
    kBindingInstance = 4,
    kBindingStatic = 8,
    kBindingPublic = 16,
    kBindingNonPublic = 32,
    kBindingInvokeMethod = 256
};
// Invokes the method `name` of klass (bases included) on target (null for a static method) with the arguments
// of args (null: none), as System.Type.InvokeMember does: the first method of that name whose static or instance
// kind the flags admit and whose parameters accept the arguments (a class assignable to the parameter's, or a
// boxed primitive that widens to it). Raises NullReferenceException for a null class or a missing target,
// MissingMethodException when nothing matches, and TargetInvocationException around an exception of the method.
BrannocObject* InvokeMember(BrannocClass* klass, const char* name, int bindingFlags, BrannocObject* target,
                            BrannocArray* args);

// System.Type.IsPrimitive: the boolean, character, integer and floating-point classes, IntPtr and UIntPtr.
bool ClassIsPrimitive(const BrannocClass* klass);
// System.Type.AssemblyQualifiedName, and Type.GetType(name, false): the class of such a name, null (nothing
// raised) when it does not resolve. A name without an assembly part is searched in every assembly.
std::string AssemblyQualifiedName(BrannocClass* klass);
BrannocClass* ClassFromAssemblyQualifiedName(const std::string& name);
// Type.GetMethod(name, bindingFlags, null, parameterTypes, null) over the methods klass declares itself: the
// first non-generic method of that name whose static or instance kind the flags admit and whose parameters take
// arguments of the given classes (the same class, or a reference parameter the class is assignable to).
BrannocMethod* FindDeclaredMethod(BrannocClass* klass, const char* name, int bindingFlags,
                                  const std::vector<BrannocClass*>& parameterTypes);
// Calls method on target (a virtual method at the target's override) with args as a method thunk takes them.
// The method's exception leaves as a ScriptException; a missing target of an instance method raises
// NullReferenceException.
BrannocObject* CallMethod(BrannocMethod* method, BrannocObject* target, void** args);
// Parameter classes of a method, in order.
std::vector<BrannocClass*> MethodParameterClasses(BrannocMethod* method);

// When set, an exception leaving a class finalizer goes to the handler (on the main thread) instead of the
// runtime's own log line.
typedef void (*FinalizerExceptionHandler)(BrannocException* exception);
void SetFinalizerExceptionHandler(FinalizerExceptionHandler handler);

// Resolves an internal call once into its slot; an unregistered signature raises MissingMethodException.
void* ResolveInternalCall(std::atomic<void*>& slot, const char* signature);
// Lookups made in the internal-call table so far (each resolution of an empty slot is one).
uint64_t InternalCallLookupCount();

} // namespace brannoc
