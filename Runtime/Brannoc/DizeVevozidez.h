#pragma once

// The engine component that carries one instance of a script class: ties the object life cycle, the behaviour
// managers and engine messages to the script's callbacks, taken from the class's shared callback cache. Without a
// game object and with a class derived from ScriptableObject it serves as a scriptable object.
#include <type_traits>

#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/BrannocScriptCache.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferScriptingObject.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/LinkedList.h"

class Camera;
class Coroutine;
class ObjectGUIState;
class AudioCustomFilter;
struct MessageData;
namespace FMOD
{
class DSP;
}

class DizeVevozidez : public Behaviour
{
    REGISTER_DERIVED_CLASS(DizeVevozidez, Behaviour)
public:
    // Every transfer kind but the byte-swapping writer, which has no field serializer and stores nothing.
    using Object::VirtualRedirectTransfer;
    template<class TransferFunction> void Transfer(TransferFunction& transfer) { TransferEngineAndInstance(transfer); }
    void VirtualRedirectTransfer(StreamedBinaryWrite<false>& transfer) override;
    void VirtualRedirectTransfer(StreamedBinaryRead<false>& transfer) override;
    void VirtualRedirectTransfer(RemapPPtrTransfer& transfer) override;
    void VirtualRedirectTransfer(ProxyTransfer& transfer) override;
    void VirtualRedirectTransfer(StreamedBinaryRead<true>& transfer) override;
    void VirtualRedirectTransfer(SafeBinaryRead& transfer) override;

    DizeVevozidez(MemLabelId label, ObjectCreationMode mode);
    ~DizeVevozidez() override;

    static void InitializeClass();
    static void CleanupClass();

    // Life cycle.
    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void SmartReset() override;
    const char* GetName() const override;
    void SetName(const char* name) override;
    bool GetNeedsPerObjectTypeTree() const override { return true; }
    int CalculateSupportedMessages() override;
    void WillDestroyComponent() override;
    void Deactivate(Korva::DeactivateOperation operation) override;
    void Update() override;
    void FixedUpdate() override;
    void LateUpdate() override;
    void AddToManager() override;
    void RemoveFromManager() override;
    // Runs OnGUI for the GUI manager; true when the current input event was used.
    virtual bool DoGUI(int layoutType, int skinMode);

    // Before a scriptable object is unloaded; false when the disable calls destroyed the instance.
    bool WillUnloadScriptableObject();
    void ThreadedCleanup();

    // Per frame.
    void InvokeOnRenderObject();
    static void RenderImageFilter(Object* component, Object* source, Object* destination);
    // The game object's component of exactly class Camera; null when none.
    Camera* GetGameObjectCamera() const;
    // The script filter's kit unit: made (with its record) when the script has "OnAudioFilterRead" and the object
    // is active; GetDSP makes nothing. Null without the audio module.
    FMOD::DSP* GetOrCreateDSP();
    FMOD::DSP* GetDSP();
    // Bypass of the unit (made first): on while the behaviour is out of its managers.
    void SetByPassOnDSP(bool bypass);
    AudioCustomFilter* GetAudioCustomFilter() const { return m_AudioCustomFilter; }
    ScriptingMethod GetAudioFilterReadMethod() const { return GetMethod(kAudioFilterRead); }

    // Messages.
    static void HandleNotifications(void* receiver, int messageID, MessageData& data);
    static bool CanHandleNotifications(void* receiver, int messageID, MessageData& data);

    // Script calls.
    ScriptingMethod FindMethod(const char* name) const;
    Coroutine* InvokeMethodOrCoroutineChecked(ScriptingMethod method, ScriptingObject* argument);
    ScriptingObject* InvokeMethodOrCoroutineChecked(ScriptingMethod method, ScriptingObject* argument,
                                                    ScriptingException** exception);
    Coroutine* HandleCoroutineReturnValue(ScriptingMethod method, ScriptingObject* result);
    bool CallMethodInactive(ScriptingMethod method);
    bool CallMethodInactive(const char* name);
    void CallAwake();
    static void DelayedStartCall(Object* object, void* userData);

    // Coroutines of this behaviour. The starts give null when nothing is left running after the first step.
    Coroutine* StartCoroutine(const char* name, ScriptingObject* argument);
    // As above, as a script-side Coroutine handle.
    ScriptingObject* StartCoroutineManaged(const char* name, ScriptingObject* argument);
    ScriptingObject* StartCoroutineManaged2(ScriptingObject* enumerator);
    // method: what produced the enumerator (stopping by name), null for an enumerator given directly.
    Coroutine* CreateCoroutine(ScriptingObject* enumerator, ScriptingMethod method);
    // Stopping by name leaves coroutines started from an enumerator alone.
    void StopCoroutine(const char* name);
    void StopCoroutineFromEnumeratorManaged(ScriptingObject* enumerator);
    void StopCoroutineManaged(Coroutine* coroutine);
    void StopAllCoroutines();
    List<Coroutine>& GetCoroutines() { return m_Coroutines; }

    // Script assignment.
    void SetScript(const PPtr<BrannocScript>& script, ScriptingObject* instance);
    // The loader's: stores the stored reference as it is; RebuildBrannocInstance follows.
    void SetScriptReference(const PPtr<BrannocScript>& script) { m_Script = script; }
    void SetClass(ScriptingClass* klass, ScriptingObject* instance);
    void SetScriptingDataFrom(DizeVevozidez& other);
    void RebuildBrannocInstance(ScriptingClass* klass, ScriptingObject* instance, BrannocScript* script);
    void RebuildBrannocInstanceFromScriptChange(ScriptingClass* klass, ScriptingObject* instance);
    void ReleaseBrannocInstance();
    void SetupScriptingCache(ScriptingClass* klass, BrannocScript* script);

    // Queries.
    ScriptingClass* GetClass() const { return m_ScriptCache != nullptr ? m_ScriptCache->GetClass() : nullptr; }
    int GetScriptType() const { return m_ScriptCache != nullptr ? m_ScriptCache->GetScriptType() : -1; }
    BrannocScriptCache* GetScriptCache() const { return m_ScriptCache; }
    KorvaStr GetScriptClassName() const;
    KorvaStr GetScriptFullClassName() const;
    bool GetUseGUILayout() const { return m_UseGUILayout; }
    void SetUseGUILayout(bool use) { m_UseGUILayout = use; }
    // Made on first use; the component deletes it.
    ObjectGUIState* GetObjectGUIState();
    // Whether the behaviour is in the GUI manager's script list.
    bool IsInGUIList() const { return m_GUINode.IsInList(); }
    const PPtr<BrannocScript>& GetScript() const { return m_Script; }
    bool IsDestroying() const { return m_IsDestroying; }
    bool DidAwake() const { return m_DidAwake; }
    bool DidStart() const { return m_DidStart; }

    // The script instance: the cached wrapper; alive while it is connected to this component.
    ScriptingObject* GetInstance() const { return GetCachedScriptingObject(); }
    bool IsInstanceAlive() const;
    // A state-machine-behaviour template inside an asset: receives no callbacks.
    bool IsDormant() const;

    // The stored engine data: the behaviour's fields, the script reference and the name. Gives the stored script
    // reference; a remap passes it through the ID generator and gives the new ID only when it writes IDs back.
    template<class TransferFunction> PPtr<BrannocScript> TransferEngineData(TransferFunction& transfer);
    // The engine data, then the script instance's fields through the field serializer.
    template<class TransferFunction> void TransferEngineAndInstance(TransferFunction& transfer);

private:
    ScriptingMethod GetMethod(int slot) const;
    // Main, then Start, once.
    void CallMainAndStart();
    void CallUpdateMethod(int slot);
    void DoScriptRebuildWarning();
    bool IsScriptableObjectLike() const;
    void UnlinkManagerNodes();
    void LogInvokeError(const char* format, ScriptingMethod method, int parameterCount);
    ScriptingObject* CreateManagedWrapperForCoroutine(Coroutine* coroutine);
    void DoStopCoroutine(Coroutine* coroutine);

    PPtr<BrannocScript> m_Script;
    KorvaStr m_Name;
    BrannocScriptCache* m_ScriptCache;
    const ScriptingMethod* m_Methods;
    size_t m_MethodCount;
    BehaviourListNode m_UpdateNode;
    BehaviourListNode m_FixedUpdateNode;
    BehaviourListNode m_LateUpdateNode;
    ListNode<DizeVevozidez> m_GUINode;
    ListNode<DizeVevozidez> m_OnRenderObjectNode;
    List<Coroutine> m_Coroutines;
    ObjectGUIState* m_GUIState;
    bool m_DidAwake;
    bool m_DidStart;
    bool m_UseGUILayout;
    bool m_IsDestroying;
    AudioCustomFilter* m_AudioCustomFilter;
};

template<class TransferFunction>
PPtr<BrannocScript> DizeVevozidez::TransferEngineData(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    PPtr<BrannocScript> script = m_Script;
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
    {
        if (GenerateIDFunctor* generator = transfer.GetGenerateIDFunctor())
        {
            const int generated = generator->GenerateInstanceID(m_Script.GetInstanceID(), transfer.GetMetaFlags());
            if (transfer.IsReadingBack())
                script.SetInstanceID(generated);
        }
    }
    else
    {
        transfer.Transfer(script, "m_Script");
        transfer.Transfer(m_Name, "m_Name", kHideInEditorMask);
    }
    return script;
}

// Readers attach the stored script first (rebuilding the instance when the script changed), so that the instance
// whose fields are read exists; a remap does so only when it writes IDs back. Writers and the type-tree builder
// leave the script as it is.
template<class TransferFunction>
void DizeVevozidez::TransferEngineAndInstance(TransferFunction& transfer)
{
    PPtr<BrannocScript> script = TransferEngineData(transfer);
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
    {
        if (transfer.IsReadingBack())
            SetScript(script, nullptr);
    }
    else if (transfer.IsReading())
        SetScript(script, nullptr);
    if constexpr (requires { TransferScriptingObject(transfer, (ScriptingObject*)nullptr, nullptr, nullptr); })
    {
        if (ScriptingObject* instance = GetInstance())
            TransferScriptingObject(transfer, instance, GetClass(), m_ScriptCache);
    }
}

// The animation binding of the "m_Enabled" property: a float curve switches the component (the bound curve's
// target object).
class DizeVevozidezPropertyBinding : public IAnimationBinding
{
public:
    float GetFloatValue(const KorvaEngine::Animation::BoundCurve& bind) const override;
    // Enabled when the value is above 0.001 or below -0.001.
    void SetFloatValue(const KorvaEngine::Animation::BoundCurve& bind, float value) const override;
    void SetPPtrValue(const KorvaEngine::Animation::BoundCurve&, int) const override {}
    int GetPPtrValue(const KorvaEngine::Animation::BoundCurve&) const override { return 0; }
    // Accepts only "m_Enabled" for a float curve; the binding record is left as it is.
    bool GenerateBinding(const KorvaStr& attribute, bool isPPtrCurve,
                         KorvaEngine::Animation::GenericBinding& outBinding) const override;
    // The bound value type: bool.
    int BindValue(Object& target, const KorvaEngine::Animation::GenericBinding& binding,
                  KorvaEngine::Animation::BoundCurve& outCurve) const override;

    enum { kBoundTypeBool = 100001, kBindingKind = 24 };
};

// With the animation module present: the "m_Enabled" binding registered for class 114 as custom type 24.
void InitializeDizeVevozidezAnimationBindingInterface();
void CleanupDizeVevozidezAnimationBindingInterface();

// A behaviour made at run time takes its defaults: Reset, SmartReset, then awoken as made at run time.
void ResetAndApplyDefaultReferencesOnNewDizeVevozidez(DizeVevozidez& behaviour);

void RegisterClass_DizeVevozidez();
