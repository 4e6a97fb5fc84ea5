#pragma once

// Metadata records and shared state of the script runtime (its own sources only). Metadata lives in ordinary
// memory, outside the collected heap, and is never freed: it holds no script references except the System.Type
// objects, which are allocated uncollectable.

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

// Internal class flags, beside brannoc::ClassFlags.
constexpr uint32_t kClassArray = 1u << 16;
constexpr uint32_t kClassGenericInstance = 1u << 17;
constexpr uint32_t kClassPrimitive = 1u << 18;

struct BrannocDomain
{
    std::string friendlyName;
};

struct BrannocImage
{
    std::string name;
    BrannocAssembly* assembly = nullptr;
    std::map<std::pair<std::string, std::string>, BrannocClass*> classesByName;
    std::vector<BrannocClass*> classes; // every class defined in the image, in order
};

struct BrannocAssembly
{
    std::string name; // file name, "KorvaEngine.dll"
    std::string assemblyName; // without the ".dll" extension
    BrannocImage image;
    brannoc::AssemblyRegistrar registrar = nullptr;
    bool built = false;
};

struct BrannocType
{
    BrannocClass* klass = nullptr;
    int kind = 0;
    bool byRef = false;
    BrannocObject* typeObject = nullptr; // uncollectable, made on request
};

struct BrannocClassField
{
    std::string name;
    BrannocType* type = nullptr;
    uint32_t attributes = 0;
    uint32_t offset = 0;
    void* staticAddress = nullptr;
    BrannocClass* parent = nullptr;
    std::vector<BrannocClass*> attributeClasses;
};

struct BrannocMethod
{
    std::string name;
    BrannocClass* klass = nullptr;
    brannoc::MethodThunk thunk = nullptr;
    BrannocType* returnType = nullptr;
    std::vector<BrannocType*> parameters;
    uint32_t flags = 0;
    std::vector<BrannocMethod*> overrides;
    std::vector<BrannocClass*> attributeClasses;
};

struct BrannocClass
{
    BrannocImage* image = nullptr;
    std::string nameSpace;
    std::string name;
    BrannocClass* parent = nullptr;
    std::vector<BrannocClass*> interfaces;
    uint32_t flags = 0;
    uint32_t instanceSize = 0;
    uint32_t valueSize = 0; // value types
    uint32_t valueAlignment = 0;
    BrannocType byvalType;
    BrannocType byrefType;
    BrannocType* enumBase = nullptr;
    BrannocClass* elementClass = nullptr; // arrays
    BrannocClass* arrayClass = nullptr; // the one-dimensional array of this class, made on request
    BrannocClass* genericDefinition = nullptr;
    std::vector<BrannocType*> genericArguments;
    std::vector<BrannocClassField*> fields;
    std::vector<BrannocMethod*> methods;
    std::vector<BrannocClass*> attributeClasses;
    brannoc::Finalizer finalizer = nullptr;
    brannoc::ReferenceVisitor referenceVisitor = nullptr;

    // Reference slots of an instance (offsets from the object start, header included), made on first use.
    std::atomic<bool> layoutReady{false};
    std::vector<uint32_t> referenceOffsets;
};

// The System.Type object of a type.
struct BrannocTypeObject : BrannocObject
{
    BrannocType* type;
};

namespace brannoc
{
namespace detail
{

enum RuntimePhase
{
    kPhaseNotStarted = 0,
    kPhaseRunning = 1,
    kPhaseShutDown = 2
};

struct RuntimeState
{
    std::recursive_mutex metadataMutex;
    std::atomic<int> phase{kPhaseNotStarted};
    BrannocDomain domain;
    std::vector<BrannocAssembly*> assemblies; // the core library first, then in registration order
    pthread_t mainThread{};
    std::mutex settingsMutex;
    // Every value set is kept (a deque never moves its elements), so the text a getter returned stays valid
    // when another thread sets a new one.
    std::deque<std::string> configDirs;
    std::deque<std::string> dataDirs;
    std::vector<std::string> arguments;
    std::atomic<int> exceptionPolicy{0};
    std::map<std::pair<BrannocClass*, BrannocClass*>, BrannocClass*> genericInstances; // (definition, arg)
    std::unordered_set<const BrannocClass*> registeredClasses; // every class record, arrays included
};

RuntimeState& State();

// Diagnostics of the runtime, on standard error.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// True once brannoc_init has run and before brannoc_shutdown; logs the caller's name otherwise.
bool Running(const char* caller);
// Running, and the calling thread is attached (it may touch the collected heap); logs otherwise.
bool ReadyOnThisThread(const char* caller);
bool IsMainThread();

// Core library, built by brannoc_init.
CoreLibrary& MutableCore();
void BuildCoreLibrary(BrannocImage* image);
// System.Type.InvokeMember and the reflection classes, part of the core library.
void BuildReflection(BrannocImage* image);
// System.Collections.Stack, part of the core library.
BrannocClass* BuildStack(BrannocImage* image);
// The members of System.Delegate and System.MulticastDelegate, part of the core library.
void BuildDelegates(BrannocImage* image);
// System.Collections.ArrayList and Hashtable, part of the core library.
void BuildCollections(BrannocImage* image);
// The generic dictionary and stack, the comparison and predicate delegates, part of the core library; the sort of
// a closed List`1.
void BuildGenericCollections(BrannocImage* image);
void AddListSort(BrannocClass* listClass, BrannocClass* elementClass);
// System.Diagnostics.StackTrace and StackFrame, MethodBase, the serialization records and the exception members
// that use them, part of the core library.
void BuildDiagnostics(BrannocImage* image);
// Boolean's and Enum's text and the members of System.DateTime, part of the core library.
void BuildValueText(BrannocImage* image);
void BuildAssembly(BrannocAssembly* assembly);

// Metadata helpers.
bool IsReferenceKind(const BrannocType* type);
bool IsValueClass(const BrannocClass* klass);
bool ClassIsSubclassOf(const BrannocClass* klass, const BrannocClass* base, bool checkInterfaces);
BrannocClass* ArrayClassOf(BrannocClass* elementClass);
uint32_t ElementSizeOf(const BrannocClass* elementClass);
const std::vector<uint32_t>& ReferenceOffsets(BrannocClass* klass);
bool IsPointerFree(BrannocClass* klass);
std::string FullName(const BrannocClass* klass);
std::string TypeName(const BrannocType* type);
BrannocMethod* FindVirtualImplementation(BrannocClass* klass, BrannocMethod* method);
BrannocClass* FindCoreClass(const char* nameSpace, const char* name);
bool IsRegisteredClass(const BrannocClass* klass);

// Collected heap. Objects are zeroed; a class finalizer is registered for the instance when the class (or a
// base) has one.
BrannocObject* AllocateObject(BrannocClass* klass);
BrannocArray* AllocateArray(BrannocClass* elementClass, uintptr_t length);
BrannocString* AllocateString(int32_t length);
void* AllocateUncollectable(size_t size);

// Whether a reflection call may pass the argument (null, an object or a boxed value) for the parameter: a class
// assignable to the parameter's, or a boxed primitive that widens to it.
bool ArgumentAccepted(const BrannocObject* argument, const BrannocType* parameter);

// Exceptions made by the runtime itself.
BrannocException* MakeException(BrannocClass* klass, const char* message);
void SetStackTraceIfMissing(BrannocException* exception, int skipFrames);

// Shadow stack of the calling thread.
void PushFrame(BrannocMethod* method);
void PopFrame();

// Handles.
void FreeAllHandles();

// UTF conversions. Utf8ToUtf16 with a null output only counts.
size_t Utf8ToUtf16(const char* text, size_t length, char16_t* output);
std::string Utf16ToUtf8(const char16_t* chars, size_t length);

// Threads.
void AttachMainThread();

} // namespace detail
} // namespace brannoc
