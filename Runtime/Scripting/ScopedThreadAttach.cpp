/*
 * Lets threads attach to the script runtime with nesting, using a small table of slots guarded by
 * one mutex. The first attach of a thread claims a free slot and registers with the runtime,
 * further ones only raise its count, and the detach that brings the count to zero unregisters it.
 * ScopedThreadAttach pairs the two calls over a scope.
 */
#include "Runtime/Scripting/ScopedThreadAttach.h"

#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Threads/Mutex.h"

namespace
{
const int kAttachSlotCount = 4;

// A slot is free exactly when its count is 0; the other two fields mean something only above that.
struct AttachSlot
{
    Thread::ThreadID thread;
    ScriptingThread* runtimeThread;
    int count;
};

// Constant-initialised: usable before static construction.
Mutex gAttachMutex;
AttachSlot gAttachSlots[kAttachSlotCount];

// Callers must hold gAttachMutex, also while they use the returned slot.
AttachSlot* FindCallingThread()
{
    for (AttachSlot& slot : gAttachSlots)
        if (slot.count > 0 && Thread::EqualsCurrentThreadID(slot.thread))
            return &slot;
    return nullptr;
}
}

Thread::ThreadID AttachScriptingThread(ScriptingDomain* domain)
{
    Mutex::AutoLock lock(gAttachMutex);
    // Searching for an existing slot first keeps a nested attach from taking a second one; the
    // domain is ignored in that case.
    if (AttachSlot* slot = FindCallingThread())
    {
        ++slot->count;
        return slot->thread;
    }
    for (AttachSlot& slot : gAttachSlots)
    {
        if (slot.count != 0)
            continue;
        // A thread the runtime refuses (not running, stack not found) stays unattached.
        ScriptingThread* runtimeThread = scripting_thread_attach(domain);
        if (runtimeThread == nullptr)
            return Thread::ThreadID();
        // The slot is filled only after the runtime has accepted the thread, so a refusal leaves
        // it free.
        slot.thread = Thread::GetCurrentThreadID();
        slot.runtimeThread = runtimeThread;
        slot.count = 1;
        return slot.thread;
    }
    return Thread::ThreadID();
}

bool DetachScriptingThread(Thread::ThreadID)
{
    Mutex::AutoLock lock(gAttachMutex);
    AttachSlot* slot = FindCallingThread();
    if (slot == nullptr)
        return false;
    // Two nested attaches take the count 1, 2, then 1, 0 on the way out; only the last step
    // reaches the runtime and frees the slot.
    if (--slot->count == 0)
    {
        scripting_thread_detach(slot->runtimeThread);
        *slot = AttachSlot();
    }
    return true;
}

int GetScriptingThreadAttachCount()
{
    Mutex::AutoLock lock(gAttachMutex);
    const AttachSlot* slot = FindCallingThread();
    return slot != nullptr ? slot->count : 0;
}

ScopedThreadAttach::ScopedThreadAttach(ScriptingDomain* domain)
{
    if (Thread::CurrentThreadIsMainThread())
    {
        // m_Attached stays false here, so the destructor will not detach the main thread.
        m_CanCallScripts = true;
        return;
    }
    m_Attached = AttachScriptingThread(domain) != Thread::ThreadID();
    m_CanCallScripts = m_Attached;
}

// Detaching works on the calling thread's slot, so the scope must end on the thread that opened
// it.
ScopedThreadAttach::~ScopedThreadAttach()
{
    if (m_Attached)
        DetachScriptingThread();
}
