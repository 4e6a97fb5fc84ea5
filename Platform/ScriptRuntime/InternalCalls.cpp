// The internal-call table: native functions that compiled script code reaches by full managed name.
#include "Platform/ScriptRuntime/RuntimeInternal.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace
{
// Registration and lookup both hold the mutex while they touch the map, so they may run on
// different threads.
struct InternalCallTable
{
    std::mutex mutex;
    std::unordered_map<std::string, void*> functions;
};

// Built on first use: bindings are registered before the runtime starts.
InternalCallTable& Table()
{
    // The table is never deleted, so it stays usable while other static objects are destroyed at
    // exit.
    static InternalCallTable* table = new InternalCallTable();
    return *table;
}

std::atomic<uint64_t> gLookupCount{0};
} // namespace

namespace brannoc
{

// The slot caches the function, so a successful call site looks it up once, or a few times if
// threads race. A failure is not stored: the next call looks again and can find a function
// registered since.
void* ResolveInternalCall(std::atomic<void*>& slot, const char* signature)
{
    void* function = slot.load(std::memory_order_relaxed);
    if (function != nullptr)
        return function;
    function = brannoc_lookup_internal_call(signature);
    if (function == nullptr)
    {
        char message[512];
        std::snprintf(message, sizeof(message), "No internal call is registered for %s.",
                      signature != nullptr ? signature : "(null)");
        RaiseNew("System", "MissingMethodException", message);
    }
    slot.store(function, std::memory_order_relaxed);
    return function;
}

uint64_t InternalCallLookupCount()
{
    return gLookupCount.load(std::memory_order_relaxed);
}

} // namespace brannoc

extern "C" {

void brannoc_add_internal_call(const char* name, const void* function)
{
    if (name == nullptr || *name == 0 || function == nullptr)
    {
        brannoc::detail::Log("brannoc_add_internal_call: a name and a function are needed.");
        return;
    }
    InternalCallTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    // Registering a name again replaces its function, but slots already filled by
    // ResolveInternalCall keep the old pointer.
    table.functions[name] = const_cast<void*>(function);
}

void* brannoc_lookup_internal_call(const char* signature)
{
    // Counted before any check, so failed lookups count too, while calls served from a filled slot
    // do not.
    gLookupCount.fetch_add(1, std::memory_order_relaxed);
    if (signature == nullptr)
        return nullptr;
    InternalCallTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.functions.find(signature);
    if (it != table.functions.end())
        return it->second;
    // Registered names carry no parameter list.
    const char* parenthesis = std::strchr(signature, '(');
    if (parenthesis == nullptr)
        return nullptr;
    // An exact match has been tried first. "A.B::C(int)" then falls back to "A.B::C".
    it = table.functions.find(std::string(signature, size_t(parenthesis - signature)));
    return it != table.functions.end() ? it->second : nullptr;
}

} // extern "C"
