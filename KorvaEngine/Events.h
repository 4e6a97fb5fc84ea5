#pragma once

// KorvaEngine.Events: serializable events with stored (persistent) listeners bound to methods by name, runtime
// listeners, the bound call objects and the KorvaAction delegates.
//
// Generic classes are closed on first request per list of argument classes and kept in a table; the same
// argument classes always give the same class. Value-type arguments travel boxed in object arrays.
#include <cstdint>
#include <vector>

#include "KorvaEngine/Object.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace Events
{
enum class PersistentListenerMode : int32_t
{
    EventDefined = 0,
    Void = 1,
    Object = 2,
    Int = 3,
    Float = 4,
    String = 5,
    Bool = 6
};

enum class KorvaEventCallState : int32_t
{
    Off = 0,
    EditorAndRuntime = 1,
    RuntimeOnly = 2
};

// A System.Collections.Generic.List of references in the runtime's layout.
struct CallList : BrannocObject
{
    BrannocArray* _items;
    int32_t _size;
    int32_t _version;

    static CallList* New(BrannocClass* elementClass);
    int32_t Count() const { return _size; }
    BrannocObject* Get(int32_t index) const;
    void Add(BrannocObject* item);
    void Clear();
};

struct ArgumentCache : BrannocObject
{
    KorvaEngine::Object* m_ObjectArgument;
    BrannocString* m_ObjectArgumentAssemblyTypeName;
    int32_t m_IntArgument;
    float m_FloatArgument;
    BrannocString* m_StringArgument;
    bool m_BoolArgument;

    static BrannocClass* s_Class;
    static ArgumentCache* New();

    KorvaEngine::Object* korvaObjectArgument() const { return m_ObjectArgument; }
    BrannocString* korvaObjectArgumentAssemblyTypeName() const { return m_ObjectArgumentAssemblyTypeName; }
    int32_t intArgument() const { return m_IntArgument; }
    float floatArgument() const { return m_FloatArgument; }
    BrannocString* stringArgument() const { return m_StringArgument; }
    bool boolArgument() const { return m_BoolArgument; }
};

struct KorvaEventBase;
struct BaseInvokableCall;

struct PersistentCall : BrannocObject
{
    KorvaEngine::Object* m_Target;
    BrannocString* m_MethodName;
    int32_t m_Mode;
    ArgumentCache* m_Arguments;
    int32_t m_CallState;

    static BrannocClass* s_Class;
    // Mode EventDefined, call state RuntimeOnly, a new ArgumentCache.
    static PersistentCall* New();

    KorvaEngine::Object* target() const { return m_Target; }
    BrannocString* methodName() const { return m_MethodName; }
    PersistentListenerMode mode() const { return PersistentListenerMode(m_Mode); }
    ArgumentCache* arguments() const { return m_Arguments; }

    bool IsValid() const;
    // The bound call for the event, null when the call is off or its method is not found.
    BaseInvokableCall* GetRuntimeCall(KorvaEventBase* theEvent);
    static BaseInvokableCall* GetObjectCall(KorvaEngine::Object* target, BrannocMethod* method,
                                            ArgumentCache* arguments);
};

struct InvokableCallList;

struct PersistentCallGroup : BrannocObject
{
    CallList* m_Calls; // of PersistentCall

    static BrannocClass* s_Class;
    static PersistentCallGroup* New();
    void Initialize(InvokableCallList* invokableList, KorvaEventBase* unityEventBase);
};

struct BaseInvokableCall : BrannocObject
{
    static BrannocClass* s_Class;
    static BrannocMethod* s_Invoke;
    static BrannocMethod* s_Find;

    // The virtual Invoke and Find of the call's class.
    void Invoke(BrannocArray* args);
    bool Find(BrannocObject* targetObj, BrannocMethod* method);

    // Argument-null exceptions naming "target", then "function".
    static void CheckTargetAndFunction(BrannocObject* target, BrannocMethod* function);
    static bool AllowInvoke(BrannocDelegate* d);
    // Raises the wrong-type argument exception unless arg is null or of the expected class.
    static void ThrowOnInvalidArg(BrannocObject* arg, BrannocClass* expected);
};

// InvokableCall and InvokableCall<T1..T4>: one layout for every arity.
struct InvokableCall : BaseInvokableCall
{
    BrannocDelegate* Delegate;

    // Over a target and a method (the base checks, then a KorvaAction delegate bound to the target).
    static InvokableCall* New(const std::vector<BrannocClass*>& argumentTypes, BrannocObject* target,
                              BrannocMethod* method);
    // Over a delegate of the matching KorvaAction type (no checks).
    static InvokableCall* New(const std::vector<BrannocClass*>& argumentTypes, BrannocDelegate* action);
};

struct CachedInvokableCall : InvokableCall
{
    BrannocArray* m_Arg1;

    // argument: the fixed argument, boxed for a value type.
    static CachedInvokableCall* New(BrannocClass* argumentType, KorvaEngine::Object* target, BrannocMethod* method,
                                    BrannocObject* argument);
};

struct InvokableCallList : BrannocObject
{
    CallList* m_PersistentCalls;
    CallList* m_RuntimeCalls;
    CallList* m_ExecutingCalls;

    static BrannocClass* s_Class;
    static InvokableCallList* New();

    void AddPersistentInvokableCall(BaseInvokableCall* call);
    void AddListener(BaseInvokableCall* call);
    void RemoveListener(BrannocObject* targetObj, BrannocMethod* method);
    void ClearPersistent();
    void Invoke(BrannocArray* args);
};

struct KorvaEventBase : BrannocObject
{
    InvokableCallList* m_Calls;
    PersistentCallGroup* m_PersistentCalls;
    BrannocString* m_TypeName;
    bool m_CallsDirty;

    static BrannocClass* s_Class;
    static BrannocMethod* s_FindMethodImpl;
    static BrannocMethod* s_GetDelegate;

    // The constructor's work, for an object of an event class.
    void Construct();
    void OnBeforeSerialize() {}
    void OnAfterDeserialize();
    void DirtyPersistentCalls();
    void RebuildPersistentCallsIfNeeded();
    void AddCall(BaseInvokableCall* call);
    void RemoveListener(BrannocObject* targetObj, BrannocMethod* method);
    void Invoke(BrannocArray* args);
    BrannocMethod* FindMethod(PersistentCall* call);
    BrannocMethod* FindMethod(BrannocString* name, BrannocObject* listener, PersistentListenerMode mode,
                              BrannocClass* argumentType);
    // The virtual FindMethod_Impl and GetDelegate of the event's class.
    BrannocMethod* FindMethod_Impl(BrannocString* name, BrannocObject* targetObj);
    BaseInvokableCall* GetDelegate(BrannocObject* target, BrannocMethod* theFunction);
    BrannocString* ToString();

    static BrannocMethod* GetValidMethodInfo(BrannocObject* obj, BrannocString* functionName,
                                             const std::vector<BrannocClass*>& argumentTypes);
};

// KorvaEvent and KorvaEvent<T0..T3>: one layout for every arity.
struct KorvaEvent : KorvaEventBase
{
    BrannocArray* m_InvokeArray;

    // A new event of an event class (the constructor run).
    static KorvaEvent* New(BrannocClass* eventClass);
    // The event's argument classes (those of its KorvaEvent base).
    std::vector<BrannocClass*> ArgumentTypes() const;
    // AddListener and RemoveListener with a delegate of the event's KorvaAction type.
    void AddListener(BrannocDelegate* call);
    void RemoveListener(BrannocDelegate* call);
    // Invoke with one value per argument: references as they are, value types boxed.
    void Invoke(const std::vector<BrannocObject*>& values);
};

// Classes. An empty list gives the non-generic class.
BrannocClass* KorvaEventClass(const std::vector<BrannocClass*>& arguments);
BrannocClass* InvokableCallClass(const std::vector<BrannocClass*>& arguments);
BrannocClass* CachedInvokableCallClass(BrannocClass* argument);
BrannocClass* KorvaActionClass(const std::vector<BrannocClass*>& arguments);

void RegisterEvents(BrannocImage* image);
}
}
