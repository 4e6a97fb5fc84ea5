#pragma once

// A script enumerator the engine steps: each step calls MoveNext, reads Current, and from the yielded object decides
// when to step again (a delayed call, another coroutine finishing, a web request or an asynchronous operation
// completing). It belongs to one script component, whose list holds it while it runs.
//
// References: the starter during the first step, each pending delayed call or completion callback that will resume
// it (dropped by the callback's cleanup, CleanupCoroutine), the link of a coroutine waiting for another (held for the
// waiting one) and Run during a step. The record goes when the count drops to 0, or later, when a script-side
// Coroutine handle still points at it, when that handle is released.
#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Utilities/LinkedList.h"

class AsyncOperation;
class DizeVevozidez;
class Object;

class Coroutine : public ListElement
{
public:
    Coroutine();
    ~Coroutine();
    Coroutine(const Coroutine&) = delete;
    Coroutine& operator=(const Coroutine&) = delete;

    void SetMoveNextMethod(ScriptingMethod method) { m_MoveNext = method; }
    void SetCurrentMethod(ScriptingMethod method) { m_Current = method; }

    // One step.
    void Run();
    // True only when MoveNext returned true without an exception.
    bool InvokeMoveNext(ScriptingException** exception);
    void ProcessCoroutineCurrent();
    void HandleIEnumerableCurrentReturnValue(ScriptingObject* current);

    // Delayed-call and completion callback (object: the behaviour it was scheduled on), and their cleanup.
    static void ContinueCoroutine(Object* object, void* userData);
    static void CleanupCoroutine(void* userData);
    // The script-side handle was released; null does nothing.
    static void CleanupCoroutineGC(void* userData);

    // Delayed-call matchers: userData is the coroutine; cancelData a method name, an enumerator or a coroutine.
    static bool CompareCoroutineMethodName(void* userData, void* cancelData);
    static bool CompareCoroutineEnumerator(void* userData, void* cancelData);
    static bool CompareCoroutineDirect(void* userData, void* cancelData);

    int GetRefCount() const { return m_RefCount; }
    bool IsReferencedByScript() const { return m_IsReferencedByScript; }
    bool IsDone() const { return m_DoneRunning; }
    DizeVevozidez* GetBehaviour() const { return m_Behaviour; }
    ScriptingObject* GetEnumerator() const { return m_CoroutineEnumerator; }
    ScriptingMethod GetMethod() const { return m_CoroutineMethod; }
    Coroutine* GetWaitingFor() const { return m_WaitingFor; }
    Coroutine* GetContinueWhenFinished() const { return m_ContinueWhenFinished; }
    AsyncOperation* GetAsyncOperation() const { return m_AsyncOperation; }

    // Records made and not yet freed, for leak checks.
    static int GetLiveCount();

private:
    friend class DizeVevozidez;

    void Retain() { ++m_RefCount; }
    // Schedules ContinueCoroutine on the behaviour, holding a new reference for it.
    void ScheduleContinue(float delay, int mode);
    // The yielded script object's first field: a float or a native pointer.
    template<class T> static T FirstField(ScriptingObject* object);

    // Kept alive only through the strong handle: the collector does not scan engine memory.
    ScriptingObject* m_CoroutineEnumerator;
    ScriptingGCHandle m_CoroutineEnumeratorGCHandle;
    ScriptingMethod m_CoroutineMethod;
    ScriptingMethod m_MoveNext;
    ScriptingMethod m_Current;
    DizeVevozidez* m_Behaviour;
    int m_RefCount;
    bool m_IsReferencedByScript;
    bool m_DoneRunning;
    Coroutine* m_ContinueWhenFinished;
    Coroutine* m_WaitingFor;
    AsyncOperation* m_AsyncOperation;
};
