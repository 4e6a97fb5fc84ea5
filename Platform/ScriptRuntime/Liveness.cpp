// Liveness walk: finds the objects of one class reachable from given roots by following script references
// (registered fields, array elements, references shown by a class's reference visitor). Its own bookkeeping
// lives in C-library memory: nothing is allocated on the script heap or through the engine while it runs.
#include "Platform/ScriptRuntime/GCConfig.h"
#include "Platform/ScriptRuntime/RuntimeInternal.h"

#include <cstdlib>
#include <new>
#include <unordered_set>

namespace
{
using namespace brannoc::detail;

// Allocator for the walk's containers. It holds no state, so memory taken through one instance may
// be released through another, which is why all instances compare equal.
template<class T>
struct MallocAllocator
{
    typedef T value_type;
    MallocAllocator() = default;
    // The hash set rebinds the allocator to its own node type and needs this conversion to build
    // that copy.
    template<class U>
    MallocAllocator(const MallocAllocator<U>&)
    {
    }
    T* allocate(size_t count)
    {
        void* memory = std::malloc(count * sizeof(T));
        // Standard containers expect a failed allocation to throw and do not test for null.
        if (memory == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, size_t) { std::free(memory); }
    template<class U>
    bool operator==(const MallocAllocator<U>&) const
    {
        return true;
    }
    template<class U>
    bool operator!=(const MallocAllocator<U>&) const
    {
        return false;
    }
};

// Most objects handed to the callback in one call: 600 matches found in one drain arrive as 256,
// 256 and 88.
constexpr size_t kBatchSize = 256;

// One calculation, from begin to end. It carries over between roots, so an object reachable from
// several of them is reported once.
struct LivenessState
{
    BrannocClass* filter;
    int maxCount;
    // Counts over the whole calculation, not per root.
    int reported;
    BrannocLivenessCallback callback;
    void* userData;
    // Objects enter this set when they are queued, not when they are scanned, so cycles end and
    // nothing is queued twice.
    std::unordered_set<BrannocObject*, std::hash<BrannocObject*>, std::equal_to<BrannocObject*>,
                       MallocAllocator<BrannocObject*>>
        visited;
    // An explicit stack in place of recursion: a long chain of references cannot exhaust the
    // native stack.
    std::vector<BrannocObject*, MallocAllocator<BrannocObject*>> pending;
    std::vector<BrannocObject*, MallocAllocator<BrannocObject*>> batch;
};

void Flush(LivenessState& state)
{
    if (!state.batch.empty())
    {
        // The array belongs to the batch and is reused afterwards, so the callback must copy what
        // it wants to keep.
        state.callback(state.batch.data(), int(state.batch.size()), state.userData);
        state.batch.clear();
    }
}

void Visit(LivenessState& state, BrannocObject* object)
{
    if (object != nullptr && state.visited.insert(object).second)
        state.pending.push_back(object);
}

void VisitFromVisitor(BrannocObject* reference, void* context)
{
    Visit(*static_cast<LivenessState*>(context), reference);
}

// References inside a value held inline at `data` (a static, an array element).
void VisitInlineValue(LivenessState& state, BrannocClass* valueClass, const char* data)
{
    // Recorded offsets count from the start of a boxed object, while `data` points at the bare
    // value, so the header part comes off.
    for (uint32_t offset : ReferenceOffsets(valueClass))
        Visit(state, *reinterpret_cast<BrannocObject* const*>(data + offset - kScriptInlineValueOffsetAdjust));
}

void Scan(LivenessState& state, BrannocObject* object)
{
    BrannocClass* klass = object->klass;
    // Array classes have an empty offset list; what they refer to follows from the element class
    // alone.
    if (klass->flags & kClassArray)
    {
        BrannocArray* array = static_cast<BrannocArray*>(object);
        BrannocClass* elementClass = klass->elementClass;
        const size_t elementSize = ElementSizeOf(elementClass);
        if (!IsValueClass(elementClass))
        {
            for (uintptr_t i = 0; i < array->length; ++i)
                Visit(state, *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(array, elementSize, i)));
        }
        else if (!ReferenceOffsets(elementClass).empty())
        {
            // Reached only if the element type holds references, so a large array of plain numbers
            // costs no loop.
            for (uintptr_t i = 0; i < array->length; ++i)
                VisitInlineValue(state, elementClass, ScriptArrayElementAddress(array, elementSize, i));
        }
        return;
    }
    for (uint32_t offset : ReferenceOffsets(klass))
        Visit(state, *reinterpret_cast<BrannocObject**>(reinterpret_cast<char*>(object) + offset));
    // The offset list already includes inherited fields, but each class has its own visitor, so
    // the base classes must be asked too.
    for (BrannocClass* current = klass; current != nullptr; current = current->parent)
    {
        if (current->referenceVisitor != nullptr)
            current->referenceVisitor(object, &VisitFromVisitor, &state);
    }
}

void Drain(LivenessState& state)
{
    while (!state.pending.empty())
    {
        BrannocObject* object = state.pending.back();
        state.pending.pop_back();
        // The limit ends the reporting, not the walk: objects beyond it are still marked and
        // scanned.
        if (state.reported < state.maxCount && ClassIsSubclassOf(object->klass, state.filter, true))
        {
            state.batch.push_back(object);
            ++state.reported;
            if (state.batch.size() >= kBatchSize)
                Flush(state);
        }
        // Scanned whether or not it matched, since matching objects may be reachable only through
        // others.
        Scan(state, object);
    }
    // Delivers the remainder, so a root's matches have reached the callback before the call for
    // that root returns.
    Flush(state);
}
} // namespace

extern "C" {

// Returns the handle for the other calls, or null on failure. Each handle needs one call to end,
// or collection stays disabled.
void* brannoc_liveness_calculation_begin(BrannocClass* klass, int maxCount, BrannocLivenessCallback callback,
                                         void* userData)
{
    if (klass == nullptr || callback == nullptr || !Running("brannoc_liveness_calculation_begin"))
    {
        if (klass == nullptr || callback == nullptr)
            Log("brannoc_liveness_calculation_begin: a class and a callback are needed.");
        return nullptr;
    }
    void* memory = std::malloc(sizeof(LivenessState));
    if (memory == nullptr)
        return nullptr;
    LivenessState* state = new (memory) LivenessState();
    state->filter = klass;
    // A negative limit becomes 0, which reports nothing.
    state->maxCount = maxCount < 0 ? 0 : maxCount;
    state->reported = 0;
    state->callback = callback;
    state->userData = userData;
    state->batch.reserve(kBatchSize);
    // The walk's own lists are not scanned: no collection may run until it ends.
    GC_disable();
    return state;
}

void brannoc_liveness_calculation_from_root(BrannocObject* root, void* stateHandle)
{
    if (stateHandle == nullptr || root == nullptr)
        return;
    LivenessState& state = *static_cast<LivenessState*>(stateHandle);
    Visit(state, root);
    Drain(state);
}

void brannoc_liveness_calculation_from_statics(void* stateHandle)
{
    if (stateHandle == nullptr)
        return;
    LivenessState& state = *static_cast<LivenessState*>(stateHandle);
    RuntimeState& runtime = State();
    // Held during the callbacks as well. The mutex is recursive, so metadata calls from this
    // thread still pass while other threads wait.
    std::lock_guard<std::recursive_mutex> lock(runtime.metadataMutex);
    for (BrannocAssembly* assembly : runtime.assemblies)
    {
        for (BrannocClass* klass : assembly->image.classes)
        {
            for (BrannocClassField* field : klass->fields)
            {
                // A literal may be registered without an address, so there is nothing to read.
                if ((field->attributes & BRANNOC_FIELD_STATIC) == 0 || field->staticAddress == nullptr)
                    continue;
                if (IsReferenceKind(field->type))
                    Visit(state, *static_cast<BrannocObject**>(field->staticAddress));
                else if (IsValueClass(field->type->klass))
                    VisitInlineValue(state, field->type->klass, static_cast<const char*>(field->staticAddress));
            }
        }
        // Draining after each assembly keeps the pending list from gathering the statics of all of
        // them.
        Drain(state);
    }
}

void brannoc_liveness_calculation_end(void* stateHandle)
{
    if (stateHandle == nullptr)
        return;
    LivenessState* state = static_cast<LivenessState*>(stateHandle);
    Flush(*state);
    // The state was built by placement new in malloc memory, so it is destroyed by hand and then
    // freed.
    state->~LivenessState();
    std::free(state);
    // Matches the GC_disable in begin; the collector counts these calls, so they must stay paired.
    GC_enable();
}

} // extern "C"
