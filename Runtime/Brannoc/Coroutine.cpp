/*
 * Steps script enumerators and arranges when each one is stepped again. Run calls MoveNext,
 * ProcessCoroutineCurrent reads the yielded value, and HandleIEnumerableCurrentReturnValue chooses
 * the wake-up, which comes back through ContinueCoroutine to Run. Each pending wake-up holds a
 * reference that CleanupCoroutine gives back; at zero the coroutine is unlinked, and it is deleted
 * unless a script handle still points at it. When one coroutine waits for another, m_WaitingFor
 * and m_ContinueWhenFinished are the two ends of one link and must be set and cleared together.
 */
#include "Runtime/Brannoc/Coroutine.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Export/WWW.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// A plain int without locking, so coroutines have to be created and destroyed on one thread.
int s_LiveCoroutines = 0;

// The frame pass after the script Update, not before the next frame.
const int kNextFrameMode = DelayedCallManager::kCallInFrame | DelayedCallManager::kCallNotThisFrame;

bool IsOfClass(ScriptingClass* klass, ScriptingClass* common)
{
    return common != nullptr && scripting_class_is_subclass_of(klass, common);
}
}

// The count starts at 0, so the object has no holder until the first Retain.
Coroutine::Coroutine()
    : m_CoroutineEnumerator(nullptr), m_CoroutineEnumeratorGCHandle(0), m_Behaviour(nullptr), m_RefCount(0),
      m_IsReferencedByScript(false), m_DoneRunning(false), m_ContinueWhenFinished(nullptr), m_WaitingFor(nullptr),
      m_AsyncOperation(nullptr)
{
    ++s_LiveCoroutines;
}

Coroutine::~Coroutine()
{
    --s_LiveCoroutines;
}

int Coroutine::GetLiveCount()
{
    return s_LiveCoroutines;
}

// Copies the first field straight out of the script object. T must match that field: a float for
// waitForSeconds, a native pointer for the coroutine, www and asyncOperation classes.
template<class T>
T Coroutine::FirstField(ScriptingObject* object)
{
    T value;
    std::memcpy(&value, reinterpret_cast<char*>(object) + kScriptIntPtrFieldOffset, sizeof(value));
    return value;
}

// ---------------------------------------------------------------------------------------------------------------
// Stepping

void Coroutine::Run()
{
    // Script code may stop this very coroutine during MoveNext; the extra reference keeps the
    // object alive until the step is over.
    Retain();
    ScriptingException* exception = nullptr;
    const bool moved = InvokeMoveNext(&exception);
    // Read before the cleanup, which may delete this object. With one other holder the count is 2
    // here and stepping goes on; if that holder let go during the step it is 1, and no member may
    // be used afterwards.
    const int seen = m_RefCount;
    CleanupCoroutine(this);
    // Every other holder let go during the step: the coroutine was stopped and is gone now.
    if (seen == 1 || exception != nullptr)
        return;

    if (!moved)
    {
        if (Coroutine* waiting = m_ContinueWhenFinished)
        {
            // The link is cleared before the waiting coroutine runs, because that run may make it
            // wait for another coroutine and set the field anew.
            waiting->m_WaitingFor = nullptr;
            m_ContinueWhenFinished = nullptr;
            if (waiting->m_Behaviour != nullptr)
                waiting->Run();
            // The reference the link held for the waiting coroutine.
            CleanupCoroutine(waiting);
        }
        return;
    }
    // The behaviour can be gone after the step; then nothing is scheduled.
    if (m_Behaviour != nullptr)
        ProcessCoroutineCurrent();
}

// The result means something only when no exception was set, so Run tests the exception first.
bool Coroutine::InvokeMoveNext(ScriptingException** exception)
{
    ScriptingInvocation invocation(m_MoveNext);
    invocation.object = m_CoroutineEnumerator;
    invocation.objectInstanceIDContextForException = m_Behaviour != nullptr ? m_Behaviour->GetInstanceID() : 0;
    invocation.classContextForProfiler = m_Behaviour != nullptr ? m_Behaviour->GetClass() : nullptr;
    return invocation.Invoke<bool>(exception);
}

// Needs a behaviour, which Run has checked just before the call.
void Coroutine::ProcessCoroutineCurrent()
{
    ScriptingInvocation invocation(m_Current);
    invocation.object = m_CoroutineEnumerator;
    invocation.objectInstanceIDContextForException = m_Behaviour->GetInstanceID();
    invocation.classContextForProfiler = m_Behaviour->GetClass();
    ScriptingException* exception = nullptr;
    ScriptingObject* current = invocation.Invoke(&exception);
    // Logged by the call; the pending holders, if any, release the coroutine.
    if (exception != nullptr)
        return;
    if (current == nullptr)
    {
        ScheduleContinue(0.0f, kNextFrameMode);
        return;
    }
    HandleIEnumerableCurrentReturnValue(current);
}

void Coroutine::ScheduleContinue(float delay, int mode)
{
    // This reference belongs to the pending call, which gives it back through the CleanupCoroutine
    // passed along with it.
    Retain();
    CallDelayed(&Coroutine::ContinueCoroutine, PPtr<Object>(m_Behaviour), delay, this, 0.0f,
                &Coroutine::CleanupCoroutine, mode);
}

void Coroutine::HandleIEnumerableCurrentReturnValue(ScriptingObject* current)
{
    const CommonScriptingClasses& common = GetCommonScriptingClasses();
    ScriptingClass* klass = scripting_object_get_class(current);

    if (IsOfClass(klass, common.waitForSeconds))
    {
        // A NaN delay is taken as 0 by the delayed calls.
        ScheduleContinue(FirstField<float>(current), kNextFrameMode);
        return;
    }
    if (IsOfClass(klass, common.waitForFixedUpdate))
    {
        ScheduleContinue(0.0f, DelayedCallManager::kCallInFixedStep);
        return;
    }
    if (IsOfClass(klass, common.waitForEndOfFrame))
    {
        ScheduleContinue(-1.0f, DelayedCallManager::kCallAtEndOfFrame);
        return;
    }
    if (IsOfClass(klass, common.coroutine))
    {
        // A handle made by its script constructor points at nothing: it counts as any other object.
        if (Coroutine* other = FirstField<Coroutine*>(current))
        {
            // Nothing is left to wait for, so the next step runs at once, nested in this call,
            // without a frame in between.
            if (other->m_DoneRunning)
            {
                ContinueCoroutine(m_Behaviour, this);
                return;
            }
            // The link has room for one waiter. A second one is only logged: it takes no reference
            // and is not scheduled here.
            if (other->m_ContinueWhenFinished != nullptr)
            {
                DebugStringToFile("Another coroutine is already waiting for this coroutine!\n"
                                  "Currently only one coroutine can wait for another coroutine!",
                                  0, __FILE__, __LINE__, kLog,
                                  m_Behaviour != nullptr ? m_Behaviour->GetInstanceID() : 0);
                return;
            }
            // Given back by Run when the other coroutine finishes, or by CleanupCoroutine when it
            // is stopped.
            Retain();
            other->m_ContinueWhenFinished = this;
            m_WaitingFor = other;
            return;
        }
    }
    else if (IsOfClass(klass, common.www))
    {
        if (WWW* request = FirstField<WWW*>(current))
        {
            Retain();
            request->CallWhenDone(&Coroutine::ContinueCoroutine, m_Behaviour, this, &Coroutine::CleanupCoroutine);
        }
        return;
    }
    else if (IsOfClass(klass, common.asyncOperation))
    {
        if (AsyncOperation* operation = FirstField<AsyncOperation*>(current))
        {
            // A finished operation is given no callback; the coroutine simply goes on in the next
            // frame.
            if (operation->IsDone())
            {
                ScheduleContinue(0.0f, kNextFrameMode);
                return;
            }
            if (!operation->HasCoroutineCallback())
            {
                Retain();
                operation->SetCoroutineCallback(&Coroutine::ContinueCoroutine, m_Behaviour, this,
                                                &Coroutine::CleanupCoroutine);
                // The operation is remembered and retained so that stopping the coroutine can
                // still remove the callback from it.
                m_AsyncOperation = operation;
                operation->Retain();
                return;
            }
            ErrorString("This asynchronous operation is already being yielded from another coroutine. An asynchronous "
                        "operation can only be yielded once.");
            ScheduleContinue(0.0f, kNextFrameMode);
            return;
        }
    }
    ScheduleContinue(0.0f, kNextFrameMode);
}

// ---------------------------------------------------------------------------------------------------------------
// Callbacks

void Coroutine::ContinueCoroutine(Object* object, void* userData)
{
    Coroutine* coroutine = static_cast<Coroutine*>(userData);
    if (object != coroutine->m_Behaviour)
    {
        // A stopped coroutine whose completion callback still fired.
        ErrorString("Coroutine continue failure");
        return;
    }
    // Resumed by the operation: it is not waited for any more, so a later stop must not drop its reference.
    if (AsyncOperation* operation = coroutine->m_AsyncOperation)
    {
        // Cleared before Run, since the next step may yield another operation and store it in the
        // same field.
        coroutine->m_AsyncOperation = nullptr;
        operation->Release();
    }
    coroutine->Run();
}

void Coroutine::CleanupCoroutine(void* userData)
{
    Coroutine* coroutine = static_cast<Coroutine*>(userData);
    --coroutine->m_RefCount;
    if (coroutine->m_RefCount > 0)
        return;

    // Lets a coroutine that yields this one later, through a script handle that is still alive,
    // continue immediately.
    coroutine->m_DoneRunning = true;
    // The waiter is not resumed here, only released. If the link was its last reference it is
    // cleaned up too, and so on along a chain.
    if (Coroutine* waiting = coroutine->m_ContinueWhenFinished)
    {
        waiting->m_WaitingFor = nullptr;
        coroutine->m_ContinueWhenFinished = nullptr;
        CleanupCoroutine(waiting);
    }
    // The awaited coroutine must forget this one, or on finishing it would run an object that has
    // been deleted.
    if (Coroutine* awaited = coroutine->m_WaitingFor)
    {
        awaited->m_ContinueWhenFinished = nullptr;
        coroutine->m_WaitingFor = nullptr;
    }
    coroutine->RemoveFromList();
    if (AsyncOperation* operation = coroutine->m_AsyncOperation)
    {
        coroutine->m_AsyncOperation = nullptr;
        // Removed before the operation is released, so that it cannot call back into a coroutine
        // that is gone.
        operation->SetCoroutineCallback(nullptr, nullptr, nullptr, nullptr);
        operation->Release();
    }
    if (coroutine->m_CoroutineEnumeratorGCHandle != 0)
    {
        scripting_gchandle_free((int)coroutine->m_CoroutineEnumeratorGCHandle);
        coroutine->m_CoroutineEnumeratorGCHandle = 0;
    }
    coroutine->m_CoroutineEnumerator = nullptr;
    // With a script handle left, the memory stays until CleanupCoroutineGC; whichever side lets go
    // last deletes it.
    if (!coroutine->m_IsReferencedByScript)
        KORVA_DELETE(coroutine, kMemBrannoc);
}

void Coroutine::CleanupCoroutineGC(void* userData)
{
    Coroutine* coroutine = static_cast<Coroutine*>(userData);
    if (coroutine == nullptr || !coroutine->m_IsReferencedByScript)
        return;
    if (coroutine->m_RefCount != 0)
    {
        // Still running: the native side frees it when its last reference goes.
        coroutine->m_IsReferencedByScript = false;
        return;
    }
    if (coroutine->IsInList())
        ErrorString("coroutine->IsInList()");
    KORVA_DELETE(coroutine, kMemBrannoc);
}

// ---------------------------------------------------------------------------------------------------------------
// Matchers

bool Coroutine::CompareCoroutineMethodName(void* userData, void* cancelData)
{
    Coroutine* coroutine = static_cast<Coroutine*>(userData);
    // A coroutine without a recorded method cannot be matched by name.
    if (coroutine->m_CoroutineMethod.IsNull())
        return false;
    const char* name = scripting_method_get_name(coroutine->m_CoroutineMethod);
    return name != nullptr && std::strcmp(name, static_cast<const char*>(cancelData)) == 0;
}

// Compares object identity: cancelData is the enumerator itself, not a name.
bool Coroutine::CompareCoroutineEnumerator(void* userData, void* cancelData)
{
    return static_cast<Coroutine*>(userData)->m_CoroutineEnumerator == cancelData;
}

bool Coroutine::CompareCoroutineDirect(void* userData, void* cancelData)
{
    return userData == cancelData;
}
