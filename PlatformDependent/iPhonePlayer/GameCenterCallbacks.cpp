/*
 * Carries game-service results into script code. TriggerCallbackOnMainThread stores a name and a
 * number in a mutex-guarded queue, and ExecuteGameCenterCallbacks later takes out one record per
 * call and turns it into a script call. The InvokeGameCenterCallback overloads can also be called
 * directly when the arguments are an array, a struct or an object. They share one pattern: attach
 * the thread to the remembered scripting domain, stop if scripts cannot run, add the arguments in
 * order, then invoke.
 */
#include <atomic>
#include <deque>

#include "Platform/Foundation/NSObject.h"
#include "Platform/UIKit/UIScreen.h"
#include "PlatformDependent/iPhonePlayer/GameCenter.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScopedThreadAttach.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/TestProbe.h"

namespace GameCenter
{
namespace
{
Mutex gGcCallbackMutex;
std::deque<GcCallback>& GcCallbackQueue()
{
    // Allocated once and not deleted, so no destructor runs at exit and a late caller still finds
    // a live queue.
    static std::deque<GcCallback>* queue = new std::deque<GcCallback>();
    return *queue;
}

std::atomic<ScriptingDomain*> gGcScriptingDomain{nullptr};

ScriptingDomain* GcCallbackDomain()
{
    // Loaded once into a local, so the null test and the returned value agree even if another
    // thread stores a domain in between.
    ScriptingDomain* domain = gGcScriptingDomain.load();
    return domain != nullptr ? domain : scripting_domain_get();
}

// Runs the prepared call when the calling thread may call scripts.
void InvokeGcPrepared(ScriptingInvocation& invocation)
{
    invocation.Invoke();
}
} // namespace

ScriptingDomain* GetRememberedScriptingDomain()
{
    return GcCallbackDomain();
}

void RememberScriptingDomain()
{
    ScriptingDomain* expected = nullptr;
    // Only the first non-null domain is kept: the exchange succeeds while the stored pointer is
    // still null, and later calls change nothing.
    gGcScriptingDomain.compare_exchange_strong(expected, scripting_domain_get());
}

void TriggerCallbackOnMainThread(const char* name, int value)
{
    Mutex::AutoLock lock(gGcCallbackMutex);
    GcCallbackQueue().push_back(GcCallback{name, value});
}

size_t GetQueuedCallbackCount()
{
    Mutex::AutoLock lock(gGcCallbackMutex);
    return GcCallbackQueue().size();
}

void ExecuteGameCenterCallbacks()
{
    testprobe::Trace("GameCenter::ExecuteGameCenterCallbacks");
    Mutex::AutoLock lock(gGcCallbackMutex);
    std::deque<GcCallback>& queue = GcCallbackQueue();
    if (queue.empty())
        return;
    // Copied rather than referenced, because pop_front destroys the front element.
    const GcCallback callback = queue.front();
    // The record leaves the queue before the call, so a callback that queues more cannot disturb it.
    queue.pop_front();
    if (callback.name == nullptr)
        return;
    // kGcNoArgument is reserved: a record queued with that number reaches the overload without an
    // argument, so it cannot be passed on as a real value.
    if (callback.value == kGcNoArgument)
        InvokeGameCenterCallback(callback.name);
    else
        InvokeGameCenterCallback(callback.name, callback.value);
}

void InvokeGameCenterCallback(const char* name)
{
    // The attachment is scoped to this function, so it covers the whole script call.
    ScopedThreadAttach attach(GcCallbackDomain());
    if (!attach.CanCallScripts())
        return;
    ScriptingInvocation invocation(GetCommonScriptingClasses().gameCenterPlatform, name);
    InvokeGcPrepared(invocation);
}

void InvokeGameCenterCallback(const char* name, int value)
{
    ScopedThreadAttach attach(GcCallbackDomain());
    if (!attach.CanCallScripts())
        return;
    ScriptingInvocation invocation(GetCommonScriptingClasses().gameCenterPlatform, name);
    invocation.arguments.AddInt(value);
    InvokeGcPrepared(invocation);
}

void InvokeGameCenterCallback(const char* name, ScriptingArray* array)
{
    ScopedThreadAttach attach(GcCallbackDomain());
    if (!attach.CanCallScripts())
        return;
    ScriptingInvocation invocation(GetCommonScriptingClasses().gameCenterPlatform, name);
    invocation.arguments.AddArray(array);
    InvokeGcPrepared(invocation);
}

void InvokeGameCenterCallback(const char* name, void* record, int value)
{
    ScopedThreadAttach attach(GcCallbackDomain());
    if (!attach.CanCallScripts())
        return;
    ScriptingInvocation invocation(GetCommonScriptingClasses().gameCenterPlatform, name);
    // Arguments are added in the order the script method declares them, here the struct before the
    // number.
    invocation.arguments.AddStruct(record);
    invocation.arguments.AddInt(value);
    InvokeGcPrepared(invocation);
}

void InvokeGameCenterCallbackWithObject(const char* name, ScriptingObject* object, int value)
{
    ScopedThreadAttach attach(GcCallbackDomain());
    if (!attach.CanCallScripts())
        return;
    ScriptingInvocation invocation(GetCommonScriptingClasses().gameCenterPlatform, name);
    invocation.arguments.AddObject(object);
    invocation.arguments.AddInt(value);
    InvokeGcPrepared(invocation);
}

bool VerifyOSVersion(const char* version)
{
    const std::string& system = UIDevice::currentDevice()->systemVersion();
    return NSNumericCompare(system.c_str(), version) != NSOrderedAscending;
}
} // namespace GameCenter
