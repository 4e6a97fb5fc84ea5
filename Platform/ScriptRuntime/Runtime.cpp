// Start-up, shutdown, domain and assemblies, threads and the collector.
#include "Platform/ScriptRuntime/GCConfig.h"
#include "Platform/ScriptRuntime/RuntimeInternal.h"

#include <gc/javaxfc.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

// Starts and stops a script runtime built on the Boehm garbage collector, keeps its list of
// assemblies, hands out collected memory and ties native threads to the collector. Shared state
// sits in one RuntimeState whose phase moves from not started to running to shut down and never
// back. Assemblies may be registered before brannoc_init, which starts the collector, attaches the
// main thread, publishes the running phase and then runs the registrars. Other threads must attach
// before they allocate collected memory, since the collector has to know their stacks. Finalizers
// are queued by collections and run when the main thread asks for them, or at shutdown.
struct BrannocThread
{
    pthread_t id;
    bool isMainThread;
};

namespace brannoc
{
namespace detail
{

namespace
{
// The calling thread's attach record; metadata only, never a script reference.
thread_local BrannocThread* tCurrentThread = nullptr;

// A thread that ends while attached is detached on its way out, so that the collector never signals a
// thread that is gone.
struct DetachAtThreadExit
{
    // Set by brannoc_thread_attach. That write also uses the thread-local in the attaching thread,
    // which ensures its destructor will run when the thread ends.
    bool armed = false;
    ~DetachAtThreadExit()
    {
        // After an explicit detach the record is already null, so nothing is undone twice even
        // though armed stays true.
        if (armed && tCurrentThread != nullptr && !tCurrentThread->isMainThread)
        {
            Log("A thread ended while attached; it was detached.");
            GC_unregister_my_thread();
            delete tCurrentThread;
            tCurrentThread = nullptr;
        }
    }
};
thread_local DetachAtThreadExit tDetachAtThreadExit;

// "KorvaEngine.dll" has 15 characters, so the first 11 are returned. The match is case-sensitive,
// and a name that is only ".dll" comes back whole because the length must exceed the extension's.
std::string StripDllExtension(const std::string& name)
{
    static const char kExtension[] = ".dll";
    const size_t extensionLength = sizeof(kExtension) - 1;
    if (name.size() > extensionLength && name.compare(name.size() - extensionLength, extensionLength, kExtension) == 0)
        return name.substr(0, name.size() - extensionLength);
    return name;
}

// Only names and links are filled in here; the classes come later, when BuildAssembly runs the
// registrar. The image is embedded in the record, so pointers to either stay good while the
// assemblies vector grows.
BrannocAssembly* NewAssembly(const char* name, AssemblyRegistrar registrar)
{
    BrannocAssembly* assembly = new BrannocAssembly();
    assembly->name = name;
    assembly->assemblyName = StripDllExtension(assembly->name);
    assembly->registrar = registrar;
    assembly->image.name = assembly->name;
    assembly->image.assembly = assembly;
    return assembly;
}

// Atomic, so a handler can be installed while finalizers are running. Null means exceptions are
// logged and dropped.
std::atomic<FinalizerExceptionHandler> gFinalizerExceptionHandler{nullptr};

// The collector calls this once per dead object, so the walk up the parents has to happen here.
// The try sits inside the loop: an exception from a derived class's finalizer is dealt with on the
// spot, and its bases' finalizers still get their turn.
void RunClassFinalizer(void* object, void*)
{
    // The most derived class's finalizer first, then its bases'.
    BrannocObject* instance = static_cast<BrannocObject*>(object);
    for (BrannocClass* klass = instance->klass; klass != nullptr; klass = klass->parent)
    {
        if (klass->finalizer == nullptr)
            continue;
        try
        {
            klass->finalizer(instance);
        }
        catch (const ScriptException& exception)
        {
            if (FinalizerExceptionHandler handler = gFinalizerExceptionHandler.load())
                handler(exception.GetException());
            else
                Log("A finalizer of class %s raised an exception; it was dropped.", FullName(klass).c_str());
        }
        catch (...)
        {
            Log("A finalizer of class %s raised an exception; it was dropped.", FullName(klass).c_str());
        }
    }
}

// Inherited finalizers count too: a class without its own still needs registration if a base has
// one, because RunClassFinalizer walks the same chain.
bool HasFinalizer(const BrannocClass* klass)
{
    for (; klass != nullptr; klass = klass->parent)
    {
        if (klass->finalizer != nullptr)
            return true;
    }
    return false;
}
} // namespace

RuntimeState& State()
{
    // Built on first use, so that internal calls and assemblies can be registered from static initialisers.
    static RuntimeState* state = []
    {
        // Never deleted, so the state remains usable by code that runs during static destruction.
        RuntimeState* s = new RuntimeState();
        // The core library must stay at index 0: brannoc_init builds it first and
        // brannoc_get_corlib returns that entry.
        s->assemblies.push_back(NewAssembly("mscorlib.dll", &BuildCoreLibrary));
        return s;
    }();
    return *state;
}

void Log(const char* format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    // Messages longer than 2047 characters are cut off, not overrun.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    std::fprintf(stderr, "[script runtime] %s\n", buffer);
}

bool Running(const char* caller)
{
    // The acquire pairs with the release store in brannoc_init, so a thread that sees the running
    // phase also sees the main thread id and domain name. It does not mean that the registrars
    // have finished.
    const int phase = State().phase.load(std::memory_order_acquire);
    if (phase == kPhaseRunning)
        return true;
    Log("%s: the script runtime is %s.", caller, phase == kPhaseNotStarted ? "not initialised" : "shut down");
    return false;
}

bool ReadyOnThisThread(const char* caller)
{
    if (!Running(caller))
        return false;
    if (tCurrentThread == nullptr)
    {
        Log("%s: the calling thread is not attached.", caller);
        return false;
    }
    return true;
}

bool IsMainThread()
{
    // The phase is tested first because mainThread holds no real id until brannoc_init has set it.
    // The answer stays true on that thread after shutdown.
    return State().phase.load(std::memory_order_acquire) != kPhaseNotStarted &&
           pthread_equal(State().mainThread, pthread_self()) != 0;
}

void AttachMainThread()
{
    // No GC_register_my_thread call is needed, since the collector knows the thread that
    // initialised it. The exit hook is not armed either.
    tCurrentThread = new BrannocThread{pthread_self(), true};
}

void BuildAssembly(BrannocAssembly* assembly)
{
    std::lock_guard<std::recursive_mutex> lock(State().metadataMutex);
    if (assembly->built)
        return;
    // Set before the registrar runs, so a nested call for the same assembly returns at once
    // instead of recursing without end. The mutex is recursive so that a registrar can call back
    // into functions that lock it.
    assembly->built = true;
    if (assembly->registrar != nullptr)
        assembly->registrar(&assembly->image);
}

BrannocObject* AllocateObject(BrannocClass* klass)
{
    // An instance is never smaller than its header, so a class with an instanceSize of 0 still has
    // room for the klass field written below.
    const size_t size = klass->instanceSize < kScriptObjectHeaderSize ? kScriptObjectHeaderSize : klass->instanceSize;
    void* memory;
    // Boxed values without references go into memory the collector does not scan. That memory
    // arrives uncleared, hence the memset; GC_MALLOC already returns zeros. The klass pointer
    // needs no scanning because metadata lives outside the collected heap.
    if (IsValueClass(klass) && IsPointerFree(klass))
    {
        memory = GC_MALLOC_ATOMIC(size);
        if (memory != nullptr)
            std::memset(memory, 0, size);
    }
    else
    {
        memory = GC_MALLOC(size);
    }
    if (memory == nullptr)
    {
        Log("Out of memory allocating an object of class %s (%zu bytes).", FullName(klass).c_str(), size);
        return nullptr;
    }
    BrannocObject* object = static_cast<BrannocObject*>(memory);
    object->klass = klass;
    // The no-order form lets objects that refer to each other in a cycle be finalized. In return,
    // a finalizer cannot count on the objects it refers to still being unfinalized.
    if (HasFinalizer(klass))
        GC_REGISTER_FINALIZER_NO_ORDER(memory, &RunClassFinalizer, nullptr, nullptr, nullptr);
    return object;
}

BrannocArray* AllocateArray(BrannocClass* elementClass, uintptr_t length)
{
    BrannocClass* arrayClass = ArrayClassOf(elementClass);
    if (arrayClass == nullptr)
        return nullptr;
    const size_t elementSize = ElementSizeOf(elementClass);
    // Dividing instead of multiplying keeps the check itself from overflowing. With 8-byte
    // elements, length may be at most (SIZE_MAX - kScriptArrayDataOffset) / 8. The zero test
    // guards the division.
    if (length > kScriptArrayMaxLength || (elementSize != 0 && length > (SIZE_MAX - kScriptArrayDataOffset) / elementSize))
    {
        Log("Array of %s with %zu elements is too large.", FullName(elementClass).c_str(), (size_t)length);
        return nullptr;
    }
    const size_t size = kScriptArrayDataOffset + length * elementSize;
    void* memory;
    // The element class decides: an array of references must be scanned, or objects held only by
    // the array would be collected.
    if (IsPointerFree(elementClass))
    {
        memory = GC_MALLOC_ATOMIC(size);
        if (memory != nullptr)
            std::memset(memory, 0, size);
    }
    else
    {
        memory = GC_MALLOC(size);
    }
    if (memory == nullptr)
    {
        Log("Out of memory allocating an array of %s with %zu elements.", FullName(elementClass).c_str(),
            (size_t)length);
        return nullptr;
    }
    BrannocArray* array = static_cast<BrannocArray*>(memory);
    array->klass = arrayClass;
    array->length = length;
    return array;
}

BrannocString* AllocateString(int32_t length)
{
    // This gives 1073741791 characters. With the terminator the text takes 2147483584 bytes,
    // leaving 63 below the 32-bit signed limit.
    const int32_t kMaxLength = (0x7fffffff - 64) / 2;
    if (length < 0 || length > kMaxLength)
    {
        Log("String length %d is out of range.", length);
        return nullptr;
    }
    // The extra character is a terminator that the length field does not count: a string of 3
    // takes 8 bytes after the header. The memset below is what makes it zero.
    const size_t size = kScriptStringCharsOffset + (size_t(length) + 1) * sizeof(char16_t);
    void* memory = GC_MALLOC_ATOMIC(size);
    if (memory == nullptr)
    {
        Log("Out of memory allocating a string of %d characters.", length);
        return nullptr;
    }
    std::memset(memory, 0, size);
    BrannocString* string = static_cast<BrannocString*>(memory);
    // The core library must have been built by now, or there is no String class to point at.
    string->klass = Core().String;
    string->length = length;
    return string;
}

void* AllocateUncollectable(size_t size)
{
    // The collector never reclaims this block but does scan it, so a reference stored in it keeps
    // its object alive.
    void* memory = GC_MALLOC_UNCOLLECTABLE(size);
    if (memory != nullptr)
        std::memset(memory, 0, size);
    return memory;
}

} // namespace detail

using namespace detail;

void RegisterAssembly(const char* name, AssemblyRegistrar registrar)
{
    if (name == nullptr || *name == 0 || registrar == nullptr)
    {
        Log("RegisterAssembly: an assembly needs a name and a registration function.");
        return;
    }
    RuntimeState& state = State();
    BrannocAssembly* assembly = nullptr;
    {
        // One lock covers both the duplicate check and the insertion, so two threads cannot
        // register the same name.
        std::lock_guard<std::recursive_mutex> lock(state.metadataMutex);
        for (BrannocAssembly* existing : state.assemblies)
        {
            if (existing->name == name)
            {
                Log("RegisterAssembly: the assembly \"%s\" is already registered.", name);
                return;
            }
        }
        assembly = NewAssembly(name, registrar);
        state.assemblies.push_back(assembly);
    }
    // Before start-up the assembly just waits in the list for brannoc_init. A registrar that
    // registers another assembly gets it built right here, nested, and the loop in brannoc_init
    // later finds it built.
    if (state.phase.load(std::memory_order_acquire) == kPhaseRunning)
        BuildAssembly(assembly);
}

void* AllocateCollected(size_t size, bool pointerFree)
{
    if (!ReadyOnThisThread("AllocateCollected"))
        return nullptr;
    // A request for zero bytes still yields a distinct block, so null means failure only.
    if (size == 0)
        size = 1;
    // Pass pointerFree only for data without collected pointers: the collector does not look
    // inside such a block, so a reference kept there would not hold its object.
    void* memory = pointerFree ? GC_MALLOC_ATOMIC(size) : GC_MALLOC(size);
    if (memory == nullptr)
    {
        Log("Out of memory allocating %zu bytes of collected memory.", size);
        return nullptr;
    }
    if (pointerFree)
        std::memset(memory, 0, size);
    return memory;
}

BrannocObject** AllocateStaticSlot()
{
    if (!ReadyOnThisThread("AllocateStaticSlot"))
        return nullptr;
    // The slot starts out null and acts as a root: whatever object it points to survives
    // collections until the slot is overwritten.
    return static_cast<BrannocObject**>(AllocateUncollectable(sizeof(BrannocObject*)));
}

std::vector<std::string> CommandLineArguments()
{
    RuntimeState& state = State();
    std::lock_guard<std::mutex> lock(state.settingsMutex);
    // The copy is made while the lock is still held, so the caller's list is unaffected by later
    // changes.
    return state.arguments;
}

void SetFinalizerExceptionHandler(FinalizerExceptionHandler handler)
{
    gFinalizerExceptionHandler.store(handler);
}

} // namespace brannoc

using namespace brannoc;
using namespace brannoc::detail;

namespace
{
void SetDirectory(std::deque<std::string>& values, const char* directory)
{
    const char* text = directory != nullptr ? directory : "";
    // Only the latest value is compared. Setting A, A, B, A stores three entries, so repeating a
    // setting does not grow the list but alternating does.
    if (values.empty() || values.back() != text)
        values.emplace_back(text);
}

const char* CurrentDirectory(const std::deque<std::string>& values)
{
    // Call with settingsMutex held. The pointer may be used after the lock is released, because
    // entries are only ever appended.
    return values.empty() ? "" : values.back().c_str();
}
}

extern "C" {

BrannocDomain* brannoc_init(const char* rootDomainName)
{
    RuntimeState& state = State();
    // A runtime that has been shut down is refused too, as its phase never returns to not started.
    if (state.phase.load(std::memory_order_acquire) != kPhaseNotStarted)
    {
        Log("brannoc_init: the runtime was already initialised; it starts once per process.");
        return nullptr;
    }
    // The collector takes the initialising thread's stack for the process's main stack.
    if (getpid() != (pid_t)syscall(SYS_gettid))
    {
        Log("brannoc_init: must be called on the process's main thread.");
        return nullptr;
    }

    // Without this the collector could run finalizers inside an allocation, on whichever thread
    // made it. Now they wait for brannoc_gc_invoke_finalizers or for shutdown.
    GC_set_finalize_on_demand(1);
    GC_INIT();
    // The collector requires this call before other threads may use GC_register_my_thread, as
    // brannoc_thread_attach does.
    GC_allow_register_threads();

    state.mainThread = pthread_self();
    state.domain.friendlyName = rootDomainName != nullptr ? rootDomainName : "";
    AttachMainThread();
    // Must follow the writes above, which it publishes, and precede the registrars, which could
    // not otherwise call functions such as AllocateStaticSlot that insist on a running phase and
    // an attached thread.
    state.phase.store(kPhaseRunning, std::memory_order_release);

    // The core library first, then every registered assembly in order. Registrars may register more.
    for (size_t i = 0;; ++i)
    {
        BrannocAssembly* assembly;
        {
            // The size and element are read afresh on each pass, because a registrar may append
            // and make the vector reallocate, which would break an iterator.
            std::lock_guard<std::recursive_mutex> lock(state.metadataMutex);
            if (i >= state.assemblies.size())
                break;
            assembly = state.assemblies[i];
        }
        BuildAssembly(assembly);
    }
    return &state.domain;
}

void brannoc_set_config_dir(const char* directory)
{
    RuntimeState& state = State();
    std::lock_guard<std::mutex> lock(state.settingsMutex);
    SetDirectory(state.configDirs, directory);
}

void brannoc_set_data_dir(const char* directory)
{
    RuntimeState& state = State();
    std::lock_guard<std::mutex> lock(state.settingsMutex);
    SetDirectory(state.dataDirs, directory);
}

const char* brannoc_get_config_dir(void)
{
    RuntimeState& state = State();
    std::lock_guard<std::mutex> lock(state.settingsMutex);
    return CurrentDirectory(state.configDirs);
}

const char* brannoc_get_data_dir(void)
{
    RuntimeState& state = State();
    std::lock_guard<std::mutex> lock(state.settingsMutex);
    return CurrentDirectory(state.dataDirs);
}

void brannoc_set_commandline_arguments(int argc, const char* argv[], const char*)
{
    // Zero arguments with a null argv is valid and clears the stored list.
    if (argc < 0 || (argc > 0 && argv == nullptr))
    {
        Log("brannoc_set_commandline_arguments: invalid argument list (%d arguments).", argc);
        return;
    }
    std::vector<std::string> arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv[i] != nullptr ? argv[i] : "");
    RuntimeState& state = State();
    std::lock_guard<std::mutex> lock(state.settingsMutex);
    // The new list is built before locking, and the old one is freed after the lock is released,
    // since the local vector was declared before the guard.
    state.arguments.swap(arguments);
}

void brannoc_runtime_unhandled_exception_policy_set(int policy)
{
    State().exceptionPolicy.store(policy);
}

int brannoc_runtime_unhandled_exception_policy_get(void)
{
    return State().exceptionPolicy.load();
}

void brannoc_shutdown(void)
{
    if (!Running("brannoc_shutdown"))
        return;
    if (!IsMainThread())
    {
        Log("brannoc_shutdown: must be called on the thread that initialised the runtime.");
        return;
    }
    // Objects still alive at shutdown (a coroutine waiting at quit, a gradient in a static field) release their
    // native side now: the process ends without another collection. Their finalizers may give back handles, so
    // the handles go after them.
    GC_finalize_all();
    FreeAllHandles();
    // Stored last, so finalizers run above still find the runtime running when they call back into
    // it.
    State().phase.store(kPhaseShutDown, std::memory_order_release);
}

BrannocDomain* brannoc_domain_get(void)
{
    RuntimeState& state = State();
    return state.phase.load(std::memory_order_acquire) == kPhaseRunning ? &state.domain : nullptr;
}

const char* brannoc_domain_get_friendly_name(BrannocDomain* domain)
{
    return domain != nullptr ? domain->friendlyName.c_str() : nullptr;
}

BrannocAssembly* brannoc_domain_assembly_open(BrannocDomain* domain, const char* name)
{
    if (domain == nullptr || name == nullptr || !Running("brannoc_domain_assembly_open"))
        return nullptr;
    RuntimeState& state = State();
    std::lock_guard<std::recursive_mutex> lock(state.metadataMutex);
    for (BrannocAssembly* assembly : state.assemblies)
    {
        // The name must match in full, extension included. Built is set before the registrar runs,
        // but the registrar holds this mutex, so another thread finds the assembly only once its
        // classes are in place.
        if (assembly->built && assembly->name == name)
            return assembly;
    }
    return nullptr;
}

BrannocImage* brannoc_assembly_get_image(BrannocAssembly* assembly)
{
    return assembly != nullptr ? &assembly->image : nullptr;
}

const char* brannoc_image_get_name(BrannocImage* image)
{
    return image != nullptr ? image->name.c_str() : nullptr;
}

BrannocImage* brannoc_get_corlib(void)
{
    RuntimeState& state = State();
    if (state.phase.load(std::memory_order_acquire) != kPhaseRunning)
        return nullptr;
    return &state.assemblies[0]->image;
}

BrannocThread* brannoc_thread_current(void)
{
    return tCurrentThread;
}

BrannocThread* brannoc_thread_attach(BrannocDomain*)
{
    // Attaching is not counted: a second call returns the same record, and a single detach ends
    // the attachment.
    if (tCurrentThread != nullptr)
        return tCurrentThread;
    if (!Running("brannoc_thread_attach"))
        return nullptr;
    // The collector scans each registered stack for references from its base, so it needs to be
    // told where this thread's stack begins.
    GC_stack_base stackBase;
    if (GC_get_stack_base(&stackBase) != GC_SUCCESS)
    {
        Log("brannoc_thread_attach: the calling thread's stack could not be found.");
        return nullptr;
    }
    const int result = GC_register_my_thread(&stackBase);
    // GC_DUPLICATE means that the collector already knew this thread, which serves just as well.
    if (result != GC_SUCCESS && result != GC_DUPLICATE)
    {
        Log("brannoc_thread_attach: the collector refused the thread (%d).", result);
        return nullptr;
    }
    tCurrentThread = new BrannocThread{pthread_self(), false};
    tDetachAtThreadExit.armed = true;
    return tCurrentThread;
}

void brannoc_thread_detach(BrannocThread* thread)
{
    if (thread == nullptr)
        return;
    // Both the collector's unregistration and the record apply to the calling thread, so one
    // thread cannot detach another.
    if (thread != tCurrentThread)
    {
        Log("brannoc_thread_detach: a thread detaches itself only.");
        return;
    }
    if (thread->isMainThread)
    {
        Log("brannoc_thread_detach: the main thread stays attached.");
        return;
    }
    // From here on the thread must not touch collected objects: its stack is no longer scanned.
    // The caller's record pointer is dead too, but the thread may attach again and get a new one.
    GC_unregister_my_thread();
    tCurrentThread = nullptr;
    delete thread;
}

int brannoc_gc_max_generation(void)
{
    // The collector is used without generations, so 0 is the only one, and brannoc_gc_collect
    // ignores its argument.
    return 0;
}

void brannoc_gc_collect(int)
{
    if (!ReadyOnThisThread("brannoc_gc_collect"))
        return;
    // This only queues finalizers for dead objects; brannoc_gc_invoke_finalizers has to be called
    // to run them.
    GC_gcollect();
}

int brannoc_gc_invoke_finalizers(void)
{
    if (!Running("brannoc_gc_invoke_finalizers"))
        return 0;
    if (!IsMainThread())
    {
        Log("brannoc_gc_invoke_finalizers: finalizers run on the main thread only.");
        return 0;
    }
    // Returns how many finalizers were run, so 0 can mean an empty queue as well as a refused
    // call.
    return GC_invoke_finalizers();
}

void brannoc_free(void* memory)
{
    // For malloc memory only. Blocks from the collected heap must not be passed here.
    std::free(memory);
}

} // extern "C"
