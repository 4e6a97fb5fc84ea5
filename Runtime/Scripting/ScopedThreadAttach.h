#pragma once

// Threads other than the main thread call scripts only while attached to the script runtime. At most four such
// threads are attached at once; nested attaches of one thread are counted.
#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Threads/Thread.h"

// The calling thread's ID once it is attached (again), or 0 when all four slots hold other threads.
Thread::ThreadID AttachScriptingThread(ScriptingDomain* domain);
// Undoes one attach of the calling thread, detaching it from the runtime at the last; false for a thread that is
// not attached here. The argument is not used.
bool DetachScriptingThread(Thread::ThreadID thread = Thread::ThreadID());
// The calling thread's attach count (0 when it holds no slot).
int GetScriptingThreadAttachCount();

// Attaches a thread other than the main thread for the scope. Callers call scripts only when CanCallScripts():
// a refused thread is unknown to the collector.
class ScopedThreadAttach
{
public:
    explicit ScopedThreadAttach(ScriptingDomain* domain);
    ~ScopedThreadAttach();
    ScopedThreadAttach(const ScopedThreadAttach&) = delete;
    ScopedThreadAttach& operator=(const ScopedThreadAttach&) = delete;

    // True on the main thread and after a successful attach.
    bool CanCallScripts() const { return m_CanCallScripts; }

private:
    bool m_Attached = false;
    bool m_CanCallScripts = false;
};
