/*
 * Connects an engine component to the script object that implements it. RebuildBrannocInstance
 * takes a method table from the script cache; engine callbacks look up their slot there, skip an
 * empty one and otherwise invoke it on the instance. Script code can destroy or disable the
 * component during such a call, so callers test IsInstanceAlive again before going on. Main and
 * Start run once, ahead of the first update, render or GUI method that gets called. An IEnumerator
 * returned from a started or message method becomes a Coroutine, kept in m_Coroutines until it
 * ends or is stopped.
 */
#include "Runtime/Brannoc/DizeVevozidez.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/IAnimation.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Brannoc/Coroutine.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Export/WWW.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Audio/IAudio.h"
#include "Runtime/Physics2D/IPhysics2D.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

IMPLEMENT_CLASS_FULL(DizeVevozidez, DizeVevozidez, false, &DizeVevozidez::InitializeClass, nullptr,
                     &DizeVevozidez::CleanupClass)

void DizeVevozidez::VirtualRedirectTransfer(StreamedBinaryWrite<false>& transfer) { TransferEngineAndInstance(transfer); }
void DizeVevozidez::VirtualRedirectTransfer(StreamedBinaryRead<false>& transfer) { TransferEngineAndInstance(transfer); }
void DizeVevozidez::VirtualRedirectTransfer(StreamedBinaryRead<true>& transfer) { TransferEngineAndInstance(transfer); }
void DizeVevozidez::VirtualRedirectTransfer(RemapPPtrTransfer& transfer) { TransferEngineAndInstance(transfer); }

void DizeVevozidez::VirtualRedirectTransfer(ProxyTransfer& transfer)
{
    // The fields go inside one root entry. The SafeBinaryRead overload opens its root with the
    // same name and class string, so the two must be changed together.
    transfer.BeginTransfer("Base", GetClassStringStatic(), (char*)this, kNoTransferFlags);
    TransferEngineAndInstance(transfer);
    transfer.EndTransfer();
}

void DizeVevozidez::VirtualRedirectTransfer(SafeBinaryRead& transfer)
{
    ConversionFunction* converter = nullptr;
    // Three outcomes: 0 means no entry was opened, so EndTransfer must not run; a positive value
    // means the fields can be read directly; a negative one leaves the reading to the converter,
    // if there is one. Both nonzero cases close the entry at the end.
    const int found = transfer.BeginTransfer("Base", GetClassStringStatic(), &converter, false);
    if (found == 0)
        return;
    if (found > 0)
        TransferEngineAndInstance(transfer);
    else if (converter != nullptr)
        converter(this, transfer);
    transfer.EndTransfer();
}

namespace
{
// The delayed start runs in the first early-frame, fixed-step or frame pass.
const float kDelayedStartTime = -10.0f;
const int kDelayedStartMode = DelayedCallManager::kCallInFixedStep | DelayedCallManager::kCallInFrame |
                              DelayedCallManager::kCallAtFrameStart;
const int kAwakeModeAnimationApplied = 16;
// The current input event's type after a GUI call that used it.
const int kUsedEventType = 12;

KorvaStr FormatText(const char* format, const char* a, const char* b = "", const char* c = "")
{
    // Text past 2047 characters is cut by snprintf. A format may use up to three %s; unused
    // arguments are ignored. The pointers must not be null, which is why script names pass through
    // TextOrEmpty first.
    char buffer[2048];
    std::snprintf(buffer, sizeof(buffer), format, a, b, c);
    return KorvaStr(buffer);
}

const char* TextOrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

// A truncating conversion that gives INT32_MIN for NaN and out-of-range values, as the x86 conversion does.
int32_t TruncateToInt32(double value)
{
    // The test is negated so that NaN, for which both comparisons are false, lands here too.
    // Casting such a value to an integer would be undefined in C++. The upper bound is exclusive:
    // 2147483647.9 passes and truncates to 2147483647, while 2147483648.0 gives INT32_MIN.
    if (!(value >= -2147483648.0 && value < 2147483648.0))
        return INT32_MIN;
    return (int32_t)value;
}

bool IsPrimitiveTypeCode(int code)
{
    // Relies on the type codes from Boolean to R8 being consecutive, with the string, object,
    // class and value type codes outside that range; AddArgumentForParameter handles those in its
    // second switch.
    return code >= BRANNOC_TYPE_BOOLEAN && code <= BRANNOC_TYPE_R8;
}

ScriptingClass* CoreClass(const char* name)
{
    return scripting_class_from_name(scripting_get_corlib(), "System", name);
}

template<class T>
void AddBoxed(ScriptingArguments& arguments, const char* className, T value)
{
    // The value is boxed because the argument list receives a pointer. The address of the
    // parameter itself would dangle by the time the method is invoked, after this function has
    // returned. The class name must match T, as "Single" does for float.
    ScriptingObject* boxed = scripting_value_box(CoreClass(className), &value);
    arguments.AddStruct(scripting_object_unbox(boxed));
}

// Adds the argument for a one-parameter method when its type allows; false when no rule applies.
bool AddArgumentForParameter(ScriptingArguments& arguments, ScriptingMethod method, ScriptingObject* argument)
{
    // The method must have exactly one parameter and the argument must not be null; the caller
    // tests both. Whenever the result is false nothing has been added to the arguments, so the
    // caller is free to try another way of calling.
    ScriptingType* parameterType = scripting_method_get_nth_argumenttype(method, 0);
    int parameterCode = scripting_type_get_type(parameterType);
    ScriptingClass* parameterClass = scripting_class_from_type(parameterType);
    ScriptingClass* argumentClass = scripting_object_get_class(argument);
    int argumentCode = scripting_type_get_type(scripting_class_get_type(argumentClass));
    // Value types are passed as a pointer to the data inside their box, reference types as the
    // object itself. For a reference type this stays null.
    void* data = scripting_class_is_valuetype(argumentClass) ? scripting_object_unbox(argument) : nullptr;

    if (IsPrimitiveTypeCode(parameterCode))
    {
        if (argumentCode == parameterCode)
        {
            arguments.AddStruct(data);
            return true;
        }
        // A double holds any int32 or float exactly, so one intermediate serves all the
        // conversions. An Int32 3 for a Single parameter becomes 3.0 and then 3.0f; a Double 2.9
        // for an Int32 parameter becomes 2. An argument of another type is refused before the
        // switch.
        double number;
        if (argumentCode == BRANNOC_TYPE_R4)
            number = *static_cast<const float*>(data);
        else if (argumentCode == BRANNOC_TYPE_R8)
            number = *static_cast<const double*>(data);
        else if (argumentCode == BRANNOC_TYPE_I4)
            number = *static_cast<const int32_t*>(data);
        else
            return false;
        // Conversion works between Int32, Single and Double in either direction; equal types were
        // passed through above. An Int32 argument for a Byte parameter, for example, reaches the
        // default case and returns false.
        switch (parameterCode)
        {
            case BRANNOC_TYPE_R8:
                if (argumentCode == BRANNOC_TYPE_I4 || argumentCode == BRANNOC_TYPE_R4)
                {
                    AddBoxed(arguments, "Double", number);
                    return true;
                }
                return false;
            case BRANNOC_TYPE_R4:
                if (argumentCode == BRANNOC_TYPE_I4 || argumentCode == BRANNOC_TYPE_R8)
                {
                    AddBoxed(arguments, "Single", (float)number);
                    return true;
                }
                return false;
            case BRANNOC_TYPE_I4:
                if (argumentCode == BRANNOC_TYPE_R4 || argumentCode == BRANNOC_TYPE_R8)
                {
                    AddBoxed(arguments, "Int32", TruncateToInt32(number));
                    return true;
                }
                return false;
            default: return false;
        }
    }
    switch (parameterCode)
    {
        case BRANNOC_TYPE_STRING:
            if (argumentCode != BRANNOC_TYPE_STRING)
                return false;
            arguments.AddObject(argument);
            return true;
        // An object parameter accepts whatever comes, so a boxed value is passed as the box and
        // not as its data.
        case BRANNOC_TYPE_OBJECT: arguments.AddObject(argument); return true;
        case BRANNOC_TYPE_VALUETYPE:
            // Structs aren't converted, so the classes must be identical. The match also
            // guarantees that data isn't null, since the parameter's class is a value type.
            if (argumentClass != parameterClass)
                return false;
            arguments.AddStruct(data);
            return true;
        case BRANNOC_TYPE_CLASS:
            if (!scripting_class_is_subclass_of(argumentClass, parameterClass))
                return false;
            arguments.AddObject(argument);
            return true;
        default: return false;
    }
}
}

// Begins without a script: GetMethod returns null methods until RebuildBrannocInstance sets the
// table. The list nodes are given this so that a manager walking its list can get from a node back
// to the behaviour.
DizeVevozidez::DizeVevozidez(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_ScriptCache(nullptr), m_Methods(nullptr), m_MethodCount(0), m_UpdateNode(this),
      m_FixedUpdateNode(this), m_LateUpdateNode(this), m_GUINode(this), m_OnRenderObjectNode(this),
      m_GUIState(nullptr), m_DidAwake(false), m_DidStart(false), m_UseGUILayout(true), m_IsDestroying(false),
      m_AudioCustomFilter(nullptr)
{
}

DizeVevozidez::~DizeVevozidez()
{
    // May already have run during teardown. It sets the pointer to null after deleting, so a
    // second call does nothing.
    ThreadedCleanup();
    // Deactivation stops the coroutines; any left over must not point back at a dead behaviour.
    while (!m_Coroutines.empty())
    {
        // Unlinking is what lets the loop end. The records aren't freed here: they belong to
        // whoever still holds a reference, such as a pending callback.
        Coroutine& coroutine = m_Coroutines.front();
        coroutine.RemoveFromList();
        coroutine.m_Behaviour = nullptr;
    }
    UnlinkManagerNodes();
    if (m_ScriptCache != nullptr)
    {
        m_ScriptCache->Release();
        m_ScriptCache = nullptr;
    }
}

void DizeVevozidez::InitializeClass()
{
    // CanHandleNotifications answers whether a message is wanted and HandleNotifications delivers
    // it. Both compute the slot as kMethodCount + messageID, so a change to the table layout has
    // to reach both.
    Korva::GameObject::RegisterAllMessagesHandler(ClassID(DizeVevozidez), &DizeVevozidez::HandleNotifications,
                                                  &DizeVevozidez::CanHandleNotifications);
    RegisterAllowNameConversion("GUISkin", "customStyles", "m_CustomStyles");
    RegisterAllowNameConversion("DizeVevozidez", "m_EditorClassIdentifier", "m_ScriptingClassIdentifier");
    InitializeDizeVevozidezAnimationBindingInterface();
}

void DizeVevozidez::CleanupClass()
{
    CleanupDizeVevozidezAnimationBindingInterface();
}

namespace
{
DizeVevozidezPropertyBinding* gDizeVevozidezPropertyBinding = nullptr;
}

void InitializeDizeVevozidezAnimationBindingInterface()
{
    IAnimation* animation = GetIAnimation();
    // Without the animation module there is nothing to register with, and a repeated call keeps
    // the binding made first. One binding object serves all behaviours, as its methods take their
    // target from the BoundCurve.
    if (animation == nullptr || gDizeVevozidezPropertyBinding != nullptr)
        return;
    gDizeVevozidezPropertyBinding = KORVA_NEW(DizeVevozidezPropertyBinding, kMemAnimation)();
    animation->RegisterIAnimationBinding(ClassID(DizeVevozidez), DizeVevozidezPropertyBinding::kBindingKind,
                                         gDizeVevozidezPropertyBinding);
}

void CleanupDizeVevozidezAnimationBindingInterface()
{
    if (gDizeVevozidezPropertyBinding != nullptr)
        KORVA_DELETE(gDizeVevozidezPropertyBinding, kMemAnimation);
    // Cleared so that a later initialization creates a new binding; with the old pointer left in
    // place, the guard there would return early.
    gDizeVevozidezPropertyBinding = nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// State

bool DizeVevozidez::IsInstanceAlive() const
{
    // Having a script object isn't enough. Its engine pointer is set to zero when the component
    // lets go of it, so both ends of the link are tested.
    ScriptingObject* instance = GetCachedScriptingObject();
    return instance != nullptr && Scripting::GetCachedPtrFromScriptingWrapper(instance) != nullptr;
}

bool DizeVevozidez::IsDormant() const
{
    // A persistent state machine behaviour that animators don't share gets no awake, enable or
    // frame calls. One that is shared, or that isn't persistent, runs normally.
    return m_ScriptCache != nullptr && m_ScriptCache->IsStateMachineBehaviour() &&
           !m_ScriptCache->IsSharedBetweenAnimators() && IsPersistent();
}

bool DizeVevozidez::IsScriptableObjectLike() const
{
    if (m_ScriptCache == nullptr)
        return false;
    // For state machine behaviours this is the exact opposite of IsDormant: one that is shared or
    // not persistent counts as a scriptable object, the remaining ones are dormant. A change to
    // either condition must be made in both.
    if (m_ScriptCache->IsStateMachineBehaviour())
        return m_ScriptCache->IsSharedBetweenAnimators() || !IsPersistent();
    int type = m_ScriptCache->GetScriptType();
    return type == kScriptTypeScriptableObjectDerived || type == kScriptTypeEditorScriptableObjectDerived;
}

ScriptingMethod DizeVevozidez::GetMethod(int slot) const
{
    // A missing table, a slot outside it and a script without the method all give a null method,
    // so callers need one IsNull test. The fixed engine slots come first; message ID 3 is at
    // kMethodCount + 3.
    if (m_Methods == nullptr || slot < 0 || (size_t)slot >= m_MethodCount)
        return ScriptingMethod();
    return m_Methods[slot];
}

void DizeVevozidez::UnlinkManagerNodes()
{
    // Called from several teardown paths, so nodes may already be unlinked, or may never have been
    // linked: AddToManager links those whose method exists.
    m_UpdateNode.RemoveFromList();
    m_FixedUpdateNode.RemoveFromList();
    m_LateUpdateNode.RemoveFromList();
    m_GUINode.RemoveFromList();
    m_OnRenderObjectNode.RemoveFromList();
}

// ---------------------------------------------------------------------------------------------------------------
// Life cycle

void DizeVevozidez::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // The game object's message mask depends on which methods this script has
    // (CalculateSupportedMessages), so it has to be worked out again.
    if (Korva::GameObject* gameObject = GetGameObjectPtr())
        gameObject->SetSupportedMessagesDirty();
    if (!IsInstanceAlive())
    {
        Super::AwakeFromLoad(mode);
        return;
    }
    const bool dormant = IsDormant();
    // The default mode is ruled out before the bit test, so it doesn't count as animation-applied
    // whatever bits its value has.
    if (mode != kDefaultAwakeFromLoad && (mode & kAwakeModeAnimationApplied) != 0 && IsActive() && !dormant &&
        !GetMethod(kOnDidApplyAnimationProperties).IsNull())
    {
        CallMethodInactive(GetMethod(kOnDidApplyAnimationProperties));
        if (!IsInstanceAlive())
            return;
    }
    // Awake isn't called on this path. AddToManager does it for an enabled script, right before
    // OnEnable.
    if (!dormant && GetEnabled() && IsActive())
    {
        Super::AwakeFromLoad(mode);
        return;
    }
    // The enabled and active case has returned above, so an active object here that isn't dormant
    // has its script disabled. It still gets Awake, but not OnEnable.
    const bool disabledOnActiveObject = !dormant && !m_DidAwake && IsActive();
    const bool scriptableObject = !m_DidAwake && IsScriptableObjectLike();
    if (disabledOnActiveObject || scriptableObject)
    {
        CallAwake();
        if (!IsInstanceAlive())
            return;
        if (scriptableObject)
        {
            // Scriptable objects don't depend on being added to the managers for their enable
            // call, so it is made here straight after Awake. The slot is the one AddToManager uses
            // for OnEnable.
            ScriptingMethod onEnable = GetMethod(kAddToManager);
            if (!onEnable.IsNull())
                CallMethodInactive(onEnable);
            if (!IsInstanceAlive())
                return;
        }
    }
    Super::AwakeFromLoad(mode);
}

void DizeVevozidez::CallAwake()
{
    // Set before the call, so that an AwakeFromLoad or AddToManager triggered from inside Awake
    // doesn't run it a second time.
    m_DidAwake = true;
    ScriptingMethod awake = GetMethod(kAwake);
    // CallMethodInactive returns false when the method threw. A script whose Awake failed is
    // disabled, and AddToManager then stops before OnEnable.
    if (!awake.IsNull() && !CallMethodInactive(awake))
        SetEnabled(false);
}

void DizeVevozidez::AddToManager()
{
    if (!IsInstanceAlive() || IsDormant())
        return;
    // Queued so that Main and Start run even for a script with no update method. If an update gets
    // there first, m_DidStart turns the delayed call into a no-op. The PPtr lets the call cope
    // with an object destroyed in the meantime.
    if (!GetMethod(kCoroutineStart).IsNull() || !GetMethod(kCoroutineMain).IsNull())
        CallDelayed(&DizeVevozidez::DelayedStartCall, PPtr<Object>(this), kDelayedStartTime, nullptr, 0.0f, nullptr,
                    kDelayedStartMode);

    BrannocScript* script = m_Script;
    int executionOrder = script != nullptr ? script->GetExecutionOrder() : 0;
    // A pass is joined only if the script has the method for it, so a script without Update adds
    // no work to the update pass. All nodes are linked before Awake and OnEnable run.
    if (!GetMethod(kUpdate).IsNull())
        GetBehaviourManager().AddBehaviour(m_UpdateNode, executionOrder);
    if (!GetMethod(kFixedUpdate).IsNull())
        GetFixedBehaviourManager().AddBehaviour(m_FixedUpdateNode, executionOrder);
    if (!GetMethod(kLateUpdate).IsNull())
        GetLateBehaviourManager().AddBehaviour(m_LateUpdateNode, executionOrder);
    if (!GetMethod(kRenderObject).IsNull())
    {
        if (RenderManager* renderManager = GetRenderManagerPtr())
            renderManager->AddOnRenderObject(m_OnRenderObjectNode);
    }
    if (!GetMethod(kGUI).IsNull())
    {
        if (GUIManager* guiManager = GetGUIManagerPtr())
            guiManager->AddGUIScript(m_GUINode);
    }

    // True the first time the script is enabled, unless AwakeFromLoad has already made the call.
    // Later enables go straight to OnEnable.
    if (!m_DidAwake)
    {
        CallAwake();
        if (!IsInstanceAlive() || !GetEnabled())
            return;
    }
    ScriptingMethod onEnable = GetMethod(kAddToManager);
    // The active state is read again because Awake may have deactivated the game object without
    // disabling the script.
    if (!onEnable.IsNull() && IsActive())
    {
        CallMethodInactive(onEnable);
        if (!IsInstanceAlive() || !GetEnabled())
            return;
    }
    ScriptingMethod onRenderImage = GetMethod(kRenderImageFilter);
    if (!onRenderImage.IsNull())
    {
        if (Camera* camera = GetGameObjectCamera())
        {
            const CommonScriptingClasses& common = GetCommonScriptingClasses();
            // The two options come from attributes on the script method. If an attribute's class
            // wasn't found, its option is false.
            const bool toLDR = common.imageEffectTransformsToLDR != nullptr &&
                               scripting_method_has_attribute(onRenderImage, common.imageEffectTransformsToLDR);
            const bool opaque = common.imageEffectOpaque != nullptr &&
                                scripting_method_has_attribute(onRenderImage, common.imageEffectOpaque);
            camera->AddImageFilter(ImageFilter(this, &DizeVevozidez::RenderImageFilter, toLDR, opaque));
        }
    }
    // Lets the script's audio filter take part again, creating it on the first enable. A script
    // without the audio method has no DSP, and the call does nothing.
    SetByPassOnDSP(false);
}

Camera* DizeVevozidez::GetGameObjectCamera() const
{
    Korva::GameObject* go = GetGameObjectPtr();
    if (go == nullptr)
        return nullptr;
    // The query is for the exact Camera type, which is what makes the static_cast valid. Without a
    // camera the result is null and callers skip the image filter.
    return static_cast<Camera*>(go->QueryComponentExactTypeImplementation(ClassID(Camera)));
}

void DizeVevozidez::RemoveFromManager()
{
    // Done before OnDisable runs, so the managers no longer hold this behaviour while its script
    // is shutting down.
    UnlinkManagerNodes();
    if (IsInstanceAlive() && !GetMethod(kRenderImageFilter).IsNull())
    {
        // Both options are passed as false whatever they were when the filter was added, so
        // removal has to match on the component and the function alone.
        if (Camera* camera = GetGameObjectCamera())
            camera->RemoveImageFilter(ImageFilter(this, &DizeVevozidez::RenderImageFilter, false, false));
    }
    if (IsDormant())
        return;
    // OnDisable is paired with Awake: a script that hasn't been awakened isn't told that it is
    // being disabled.
    if (IsInstanceAlive() && m_DidAwake)
    {
        ScriptingMethod onDisable = GetMethod(kRemoveFromManager);
        if (!onDisable.IsNull())
            CallMethodInactive(onDisable);
        ScriptingMethod onDisableInternal = GetMethod(kRemoveFromManagerInternal);
        if (IsInstanceAlive() && m_DidAwake && !onDisableInternal.IsNull())
            CallMethodInactive(onDisableInternal);
    }
    if (IsInstanceAlive() && (!GetMethod(kCoroutineStart).IsNull() || !GetMethod(kCoroutineMain).IsNull()))
    {
        // DelayedStartCall doesn't look at the enabled state, so a call left in the queue would
        // run Start on a disabled script. The next AddToManager queues a new one.
        if (DelayedCallManager* manager = GetDelayedCallManagerPtr())
            manager->CancelCallDelayed(PPtr<Object>(this), &DizeVevozidez::DelayedStartCall, nullptr, nullptr);
    }
    if (IsInstanceAlive())
        SetByPassOnDSP(true);
}

void DizeVevozidez::Deactivate(Korva::DeactivateOperation operation)
{
    // Coroutines stop when the object is deactivated. Disabling just the script goes through
    // RemoveFromManager, which leaves them running.
    StopAllCoroutines();
    Super::Deactivate(operation);
}

void DizeVevozidez::WillDestroyComponent()
{
    // OnDisable or OnDestroy below may ask for the same object to be destroyed immediately. The
    // flag stops that nested call, which would otherwise run the callbacks again.
    if (m_IsDestroying)
    {
        DebugStringToFile("DestroyImmediate should not be called on the same game object when destroying a "
                          "DizeVevozidez",
                          0, __FILE__, __LINE__, kError, GetInstanceID());
        return;
    }
    m_IsDestroying = true;
    // An object that was never awakened gets no OnDestroy either.
    if (!IsInstanceAlive() || !m_DidAwake)
        return;
    int type = GetScriptType();
    // Scriptable objects get their disable calls here, as their enable call came from
    // AwakeFromLoad. Ordinary behaviours receive theirs in RemoveFromManager.
    if (type == kScriptTypeScriptableObjectDerived || type == kScriptTypeEditorScriptableObjectDerived)
    {
        ScriptingMethod onDisable = GetMethod(kRemoveFromManager);
        if (!onDisable.IsNull())
            CallMethodInactive(onDisable);
        ScriptingMethod onDisableInternal = GetMethod(kRemoveFromManagerInternal);
        if (IsInstanceAlive() && !onDisableInternal.IsNull())
            CallMethodInactive(onDisableInternal);
    }
    ScriptingMethod onDestroy = GetMethod(kOnDestroy);
    if (IsInstanceAlive() && !onDestroy.IsNull())
        CallMethodInactive(onDestroy);
}

bool DizeVevozidez::WillUnloadScriptableObject()
{
    BrannocScript* script = m_Script;
    if (!IsInstanceAlive() || script == nullptr)
        return true;
    if (IsScriptableObjectLike())
    {
        ScriptingMethod onDisable = GetMethod(kRemoveFromManager);
        if (!onDisable.IsNull())
            CallMethodInactive(onDisable);
        ScriptingMethod onDisableInternal = GetMethod(kRemoveFromManagerInternal);
        if (IsInstanceAlive() && !onDisableInternal.IsNull())
            CallMethodInactive(onDisableInternal);
    }
    // False means the instance died during the disable calls above. An object that had no live
    // instance to begin with has already returned true.
    return IsInstanceAlive();
}

void DizeVevozidez::MainThreadCleanup()
{
    UnlinkManagerNodes();
    // The record goes back to the audio module, which releases its unit.
    if (m_AudioCustomFilter != nullptr)
        if (IAudio* audio = GetIAudio())
            audio->DeleteAudioCustomFilter(m_AudioCustomFilter);
    m_AudioCustomFilter = nullptr;
    if (m_ScriptCache != nullptr)
    {
        // The members are cleared before Release, which may free the cache and with it the method
        // table m_Methods points into. GetMethod then finds no table instead of a stale one.
        BrannocScriptCache* cache = m_ScriptCache;
        m_ScriptCache = nullptr;
        m_Methods = nullptr;
        m_MethodCount = 0;
        cache->Release();
    }
    Super::MainThreadCleanup();
}

void DizeVevozidez::ThreadedCleanup()
{
    delete m_GUIState;
    m_GUIState = nullptr;
}

ObjectGUIState* DizeVevozidez::GetObjectGUIState()
{
    // Created on first use, so scripts that draw no GUI don't carry one. The behaviour owns it
    // until ThreadedCleanup.
    if (m_GUIState == nullptr)
        m_GUIState = new ObjectGUIState();
    return m_GUIState;
}

void DizeVevozidez::SmartReset()
{
    Super::SmartReset();
    // Reset is looked up by name, not by slot, and is called only outside play mode. A script
    // without it is skipped, since the result is ignored.
    if (IsInstanceAlive() && !IsWorldPlaying())
        CallMethodInactive("Reset");
}

const char* DizeVevozidez::GetName() const
{
    // A component goes by the name of its game object. m_Name serves objects that have none, and
    // SetName makes the same choice.
    if (Korva::GameObject* gameObject = GetGameObjectPtr())
        return gameObject->GetName();
    return m_Name.c_str();
}

void DizeVevozidez::SetName(const char* name)
{
    if (Korva::GameObject* gameObject = GetGameObjectPtr())
        gameObject->SetName(name);
    else
        m_Name = name != nullptr ? name : "";
}

// ---------------------------------------------------------------------------------------------------------------
// Per frame

void DizeVevozidez::CallMainAndStart()
{
    if (m_DidStart)
        return;
    // Set before the calls, so an update or GUI call nested in Main or Start doesn't start the
    // script again. It also means that a Start which throws is logged and not retried.
    m_DidStart = true;
    ScriptingMethod main = GetMethod(kCoroutineMain);
    // Main goes before Start. Either may return an enumerator, which the checked call turns into a
    // coroutine.
    if (!main.IsNull())
        InvokeMethodOrCoroutineChecked(main, nullptr);
    ScriptingMethod start = GetMethod(kCoroutineStart);
    if (!start.IsNull() && IsInstanceAlive())
        InvokeMethodOrCoroutineChecked(start, nullptr);
}

void DizeVevozidez::DelayedStartCall(Object* object, void*)
{
    // The cast also covers a null object, the case where the behaviour was destroyed while the
    // call was waiting.
    DizeVevozidez* behaviour = dynamic_cast<DizeVevozidez*>(object);
    if (behaviour == nullptr || !behaviour->IsInstanceAlive())
        return;
    behaviour->CallMainAndStart();
}

void DizeVevozidez::CallUpdateMethod(int slot)
{
    if (IsDormant() || !IsInstanceAlive())
        return;
    CallMainAndStart();
    if (!IsInstanceAlive())
        return;
    // Looked up after Start because Start may have assigned another script, which replaces the
    // table. It may also have deactivated the object, hence the IsActive test.
    ScriptingMethod method = GetMethod(slot);
    if (method.IsNull() || !IsActive())
        return;
    ScriptingInvocationNoArgs invocation(method);
    invocation.object = GetInstance();
    invocation.objectInstanceIDContextForException = GetInstanceID();
    invocation.Invoke();
}

void DizeVevozidez::Update()
{
    CallUpdateMethod(kUpdate);
}

void DizeVevozidez::LateUpdate()
{
    CallUpdateMethod(kLateUpdate);
}

void DizeVevozidez::FixedUpdate()
{
    CallUpdateMethod(kFixedUpdate);
}

void DizeVevozidez::InvokeOnRenderObject()
{
    if (!IsInstanceAlive())
        return;
    CallMainAndStart();
    ScriptingMethod method = GetMethod(kRenderObject);
    if (!IsInstanceAlive() || method.IsNull() || !IsActive())
        return;
    ScriptingInvocationNoArgs invocation(method);
    invocation.object = GetInstance();
    invocation.objectInstanceIDContextForException = GetInstanceID();
    invocation.Invoke();
}

void DizeVevozidez::RenderImageFilter(Object* component, Object* source, Object* destination)
{
    DizeVevozidez* behaviour = dynamic_cast<DizeVevozidez*>(component);
    if (behaviour == nullptr || behaviour->IsDormant() || !behaviour->IsInstanceAlive())
        return;
    behaviour->CallMainAndStart();
    ScriptingMethod method = behaviour->GetMethod(kRenderImageFilter);
    if (!behaviour->IsInstanceAlive() || method.IsNull())
        return;
    ScriptingInvocation invocation(method);
    invocation.object = behaviour->GetInstance();
    invocation.objectInstanceIDContextForException = behaviour->GetInstanceID();
    // The arguments are positional: the script method receives the source first and the
    // destination second.
    invocation.arguments.AddObject(Scripting::ScriptingWrapperFor(source));
    invocation.arguments.AddObject(Scripting::ScriptingWrapperFor(destination));
    invocation.Invoke();
}

bool DizeVevozidez::DoGUI(int layoutType, int skinMode)
{
    ScriptingMethod onGUI = GetMethod(kGUI);
    if (!IsInstanceAlive() || onGUI.IsNull())
        return false;
    CallMainAndStart();
    if (!IsInstanceAlive())
        return false;
    GUIState* state = GetGUIStatePtr();
    // The state may be missing; the script method then still runs, but the result is false unless
    // an exception changes nothing else. Each begin call here must be matched by an end call in
    // whichever branch follows the invocation.
    if (state != nullptr)
    {
        state->m_CanvasGUIState.BeginOnGUI(state->GetEvent());
        state->BeginOnGUI(*GetObjectGUIState());
    }
    const CommonScriptingClasses& common = GetCommonScriptingClasses();
    if (!common.beginGUI.IsNull())
    {
        ScriptingInvocation begin(common.beginGUI);
        begin.arguments.AddInt(skinMode);
        begin.arguments.AddInt(GetInstanceID());
        begin.arguments.AddInt(layoutType);
        begin.Invoke();
    }
    ScriptingInvocationNoArgs invocation(onGUI);
    invocation.object = GetInstance();
    invocation.objectInstanceIDContextForException = GetInstanceID();
    // Logging is off because an exception may be the script's normal way of leaving a GUI call
    // early. The branch below asks the script side before reporting it.
    invocation.logException = false;
    ScriptingException* exception = nullptr;
    invocation.Invoke(&exception);
    if (exception == nullptr)
    {
        if (!common.endGUI.IsNull())
        {
            ScriptingInvocation end(common.endGUI);
            end.arguments.AddInt(layoutType);
            end.Invoke();
        }
        if (state != nullptr)
        {
            // Closed in the reverse order of opening: the object's GUI state first, then the
            // canvas state around it.
            state->EndOnGUI();
            state->m_CanvasGUIState.EndOnGUI(state->GetEvent());
        }
    }
    else
    {
        ScriptingInvocation endFromException("KorvaEngine.dll", "KorvaEngine", "GUIUtility", "EndGUIFromException");
        bool handled = false;
        if (!endFromException.method.IsNull())
        {
            endFromException.arguments.AddObject(ToScriptingObject(exception));
            // True means the script side accepted the exception as a normal exit, and the event is
            // then checked as after an ordinary call. If the helper method isn't found, handled
            // stays false and the exception is logged.
            handled = endFromException.Invoke<bool>();
        }
        if (state != nullptr)
        {
            state->m_CanvasGUIState.EndThroughException();
            state->EndOnGUI();
        }
        if (!handled)
        {
            Scripting::LogException(exception, GetInstanceID(), "");
            return false;
        }
    }
    return state != nullptr && state->GetEvent().type == kUsedEventType;
}

FMOD::DSP* DizeVevozidez::GetOrCreateDSP()
{
    IAudio* audio = GetIAudio();
    if (audio == nullptr)
        return nullptr;
    if (m_AudioCustomFilter == nullptr)
    {
        Korva::GameObject* gameObject = GetGameObjectPtr();
        // Creation needs both the audio method and an active game object. Once the filter exists
        // these tests are skipped and its DSP is requested directly.
        if (GetMethod(kAudioFilterRead).IsNull() || gameObject == nullptr || !gameObject->IsActive())
            return nullptr;
        m_AudioCustomFilter = audio->CreateAudioCustomFilter(this);
    }
    return audio->GetOrCreateDSPFromCustomFilter(m_AudioCustomFilter);
}

FMOD::DSP* DizeVevozidez::GetDSP()
{
    IAudio* audio = GetIAudio();
    if (audio == nullptr || m_AudioCustomFilter == nullptr)
        return nullptr;
    return audio->GetDSPFromAudioCustomFilter(m_AudioCustomFilter);
}

void DizeVevozidez::SetByPassOnDSP(bool bypass)
{
    // GetIAudio can't be null on the next line, because GetOrCreateDSP returns null without the
    // audio module.
    if (FMOD::DSP* dsp = GetOrCreateDSP())
        GetIAudio()->SetBypassOnDSP(dsp, bypass);
}

// ---------------------------------------------------------------------------------------------------------------
// Messages

bool DizeVevozidez::CanHandleNotifications(void* receiver, int messageID, MessageData&)
{
    // The void pointer is read as an Object* and then cast down, so the sender must pass an
    // Object*. HandleNotifications expects the same.
    DizeVevozidez* behaviour = static_cast<DizeVevozidez*>(static_cast<Object*>(receiver));
    return behaviour->GetInstance() != nullptr && !behaviour->GetMethod(kMethodCount + messageID).IsNull();
}

void DizeVevozidez::HandleNotifications(void* receiver, int messageID, MessageData& data)
{
    DizeVevozidez* behaviour = static_cast<DizeVevozidez*>(static_cast<Object*>(receiver));
    if (behaviour->IsDormant() || !behaviour->IsInstanceAlive())
        return;
    ScriptingMethod method = behaviour->GetMethod(kMethodCount + messageID);
    if (method.IsNull())
        return;
    MessageHandler* handler = Korva::GameObject::GetMessageHandler();
    const MessageIdentifier* message = handler != nullptr ? handler->MessageIDToMessageIdentifier(messageID) : nullptr;
    // A disabled script still receives messages, except those whose identifier carries this
    // option.
    if (!behaviour->GetEnabled() && message != nullptr &&
        message->HasOption(MessageIdentifier::kDontSendToDisabledScripts))
        return;

    ScriptingInvocation invocation(method);
    invocation.object = behaviour->GetInstance();
    invocation.objectInstanceIDContextForException = behaviour->GetInstanceID();
    switch (data.type)
    {
        case 0: break;
        case kMessageInt: invocation.arguments.AddInt(data.GetInt()); break;
        case kMessageBool: invocation.arguments.AddBoolean(data.GetBool()); break;
        case kMessageFloat: invocation.arguments.AddFloat(data.GetFloat()); break;
        case kMessageScriptingObject:
        {
            ScriptingObject* object = data.scriptingObjectData;
            ScriptingClass* expected = scripting_method_get_argument_count(method) > 0
                                           ? scripting_class_from_type(scripting_method_get_nth_argumenttype(method, 0))
                                           : nullptr;
            ScriptingClass* actual = object != nullptr ? scripting_object_get_class(object) : nullptr;
            // Stops an object of the wrong class from reaching a typed parameter. A null object,
            // or a handler without parameters, skips the test.
            if (expected != nullptr && actual != nullptr && !scripting_class_is_subclass_of(actual, expected))
            {
                DebugStringToFile(FormatText("%s couldn't be called because the expected parameter %s doesn't "
                                             "match %s.",
                                             scripting_method_get_name(method), TextOrEmpty(scripting_class_get_name(expected)),
                                             TextOrEmpty(scripting_class_get_name(actual)))
                                      .c_str(),
                                  0, __FILE__, __LINE__, kError, behaviour->GetInstanceID());
                return;
            }
            invocation.arguments.AddObject(object);
            break;
        }
        case kMessageCollision:
            invocation.arguments.AddObject(ConvertContactToBrannoc(data.GetPointer<Collision>()));
            break;
        case kMessageCollision2D:
        {
            // The 2D physics module converts its contacts; without it the handler receives null.
            IPhysics2D* physics2D = GetIPhysics2D();
            invocation.arguments.AddObject(
                physics2D != nullptr ? physics2D->ConvertCollision2DToScripting(data.GetPointer<Collision2D>()) : nullptr);
            break;
        }
        // Any payload type not listed above is taken to be a pointer to an engine object and is
        // passed as its script wrapper.
        default: invocation.arguments.AddObject(Scripting::ScriptingWrapperFor(data.GetPointer<Object>())); break;
    }
    // Must follow the switch, because it works on the arguments added there.
    invocation.AdjustArgumentsToMatchMethod();
    ScriptingException* exception = nullptr;
    ScriptingObject* result = invocation.Invoke(&exception);
    // A message handler may itself be a coroutine. It can only be started if the behaviour
    // survived the call, since the new record points back to it.
    if (exception == nullptr && result != nullptr && behaviour->IsInstanceAlive())
        behaviour->HandleCoroutineReturnValue(method, result);
}

int DizeVevozidez::CalculateSupportedMessages()
{
    if (GetInstance() == nullptr)
        return 0;
    auto has = [this](const MessageIdentifier& message) {
        // The sign test keeps a negative ID away from the fixed slots: -1 would give kMethodCount
        // - 1, an engine method, and report support for a message the script doesn't handle.
        return message.messageID >= 0 && !GetMethod(kMethodCount + message.messageID).IsNull();
    };
    int mask = 0;
    if (has(kStayContact))
        mask |= Korva::kSupportsCollisionStay;
    // Enter and exit share one flag, so a script with just one of them sets it. Stay has its own
    // flag in 3D, while in 2D all three share one.
    if (has(kEnterContact) || has(kExitContact))
        mask |= Korva::kSupportsCollisionEnterExit;
    if (has(kOnWillRenderObject))
        mask |= Korva::kSupportsOnWillRenderObject;
    if (has(kAnimatorMove))
        mask |= Korva::kSupportsOnAnimatorMove;
    if (has(kAnimatorIK))
        mask |= Korva::kSupportsOnAnimatorIK;
    if (has(kCollisionEnter2D) || has(kCollisionStay2D) || has(kCollisionExit2D))
        mask |= Korva::kSupportsCollision2D;
    return mask;
}

// ---------------------------------------------------------------------------------------------------------------
// Script calls

ScriptingMethod DizeVevozidez::FindMethod(const char* name) const
{
    if (GetInstance() == nullptr)
        return ScriptingMethod();
    return Scripting::GetMethodWithSearchOptions(GetClass(), name, kMethodInstanceOnly);
}

void DizeVevozidez::LogInvokeError(const char* format, ScriptingMethod method, int parameterCount)
{
    const char* methodName = TextOrEmpty(scripting_method_get_name(method));
    KorvaStr className = GetScriptClassName();
    char buffer[1024];
    std::snprintf(buffer, sizeof(buffer), "Failed to call function %s of class %s\n", methodName, className.c_str());
    // The text is copied out because the same buffer is used again for the second part. The
    // caller's format must take the method name as %s and then the count as %d.
    KorvaStr text = buffer;
    std::snprintf(buffer, sizeof(buffer), format, methodName, parameterCount);
    text += buffer;
    DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kError, GetInstanceID());
}

ScriptingObject* DizeVevozidez::InvokeMethodOrCoroutineChecked(ScriptingMethod method, ScriptingObject* argument,
                                                               ScriptingException** exception)
{
    ScriptingException* local = nullptr;
    // With no pointer given, an exception shows up only as a null result, since logging is
    // switched off below. The overload without an exception parameter passes its own pointer and
    // logs.
    if (exception == nullptr)
        exception = &local;
    *exception = nullptr;
    ScriptingInvocation invocation(method);
    invocation.object = GetInstance();
    invocation.objectInstanceIDContextForException = GetInstanceID();
    invocation.logException = false;
    int parameters = scripting_method_get_argument_count(method);
    // A method without parameters is called even when an argument was given; the argument is
    // dropped.
    if (parameters == 0)
        return invocation.Invoke(exception);
    if (argument != nullptr && parameters == 1)
    {
        if (AddArgumentForParameter(invocation.arguments, method, argument))
            return invocation.Invoke(exception);
        // No direct conversion: the script side converts the argument itself.
        ScriptingInvocation invokeMember(GetCommonScriptingClasses().setupCoroutineInvokeMember);
        // Without the helper the result is null and no exception is set, so the caller sees the
        // same as from a method that returned nothing.
        if (invokeMember.method.IsNull())
            return nullptr;
        invokeMember.objectInstanceIDContextForException = GetInstanceID();
        invokeMember.logException = false;
        invokeMember.arguments.AddObject(GetInstance());
        invokeMember.arguments.AddString(scripting_method_get_name(method));
        invokeMember.arguments.AddObject(argument);
        return invokeMember.Invoke(exception);
    }
    if (argument != nullptr)
        LogInvokeError("Calling function %s with 1 parameter but the function requires %d.", method, parameters);
    else
        LogInvokeError("Calling function %s with no parameters but the function requires %d.", method, parameters);
    return nullptr;
}

Coroutine* DizeVevozidez::InvokeMethodOrCoroutineChecked(ScriptingMethod method, ScriptingObject* argument)
{
    ScriptingException* exception = nullptr;
    ScriptingObject* result = InvokeMethodOrCoroutineChecked(method, argument, &exception);
    if (exception != nullptr)
    {
        Scripting::LogException(exception, Scripting::GetInstanceIDFromScriptingWrapper(GetInstance()), "");
        return nullptr;
    }
    // The usual result of a method returning void: it has run, but there is no coroutine to hand
    // back.
    if (result == nullptr)
        return nullptr;
    return HandleCoroutineReturnValue(method, result);
}

Coroutine* DizeVevozidez::HandleCoroutineReturnValue(ScriptingMethod method, ScriptingObject* result)
{
    ScriptingClass* enumerator = GetCommonScriptingClasses().iEnumerator;
    ScriptingType* returnType = scripting_method_get_returntype(method);
    // The declared return type must be IEnumerator itself. A method declared to return object is
    // just called, even if what it returns happens to be an enumerator.
    if (enumerator == nullptr || returnType == nullptr || scripting_class_from_type(returnType) != enumerator)
        return nullptr;
    return CreateCoroutine(result, method);
}

bool DizeVevozidez::CallMethodInactive(ScriptingMethod method)
{
    ScriptingInvocation invocation(method);
    invocation.object = GetInstance();
    invocation.objectInstanceIDContextForException = GetInstanceID();
    invocation.AdjustArgumentsToMatchMethod();
    // A method that takes parameters isn't called, and this counts as success, so CallAwake
    // doesn't disable a script for it. False is reserved for an exception.
    if (scripting_method_get_argument_count(method) != 0)
        return true;
    ScriptingException* exception = nullptr;
    invocation.Invoke(&exception);
    return exception == nullptr;
}

bool DizeVevozidez::CallMethodInactive(const char* name)
{
    ScriptingMethod method = Scripting::GetMethodWithSearchOptions(GetClass(), name, kMethodNoArguments);
    if (method.IsNull())
        return false;
    // The result of the call is ignored: true from this overload means the method was found, not
    // that it ran without an exception.
    CallMethodInactive(method);
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Coroutines

Coroutine* DizeVevozidez::StartCoroutine(const char* name, ScriptingObject* argument)
{
    if (!IsActive())
    {
        DebugStringToFile(FormatText("Coroutine '%s' couldn't be started because the the game object '%s' is inactive!",
                                     TextOrEmpty(name), GetName())
                              .c_str(),
                          0, __FILE__, __LINE__, kError, GetInstanceID());
        return nullptr;
    }
    ScriptingMethod method = FindMethod(name);
    if (method.IsNull())
    {
        DebugStringToFile(FormatText("Coroutine '%s' couldn't be started!", TextOrEmpty(name)).c_str(), 0, __FILE__,
                          __LINE__, kError, GetInstanceID());
        return nullptr;
    }
    return InvokeMethodOrCoroutineChecked(method, argument);
}

ScriptingObject* DizeVevozidez::StartCoroutineManaged(const char* name, ScriptingObject* argument)
{
    // The script gets null both when the start failed and when the coroutine already finished in
    // its first step.
    return CreateManagedWrapperForCoroutine(StartCoroutine(name, argument));
}

ScriptingObject* DizeVevozidez::StartCoroutineManaged2(ScriptingObject* enumerator)
{
    if (!IsActive())
    {
        DebugStringToFile(FormatText("Coroutine couldn't be started because the the game object '%s' is inactive!",
                                     GetName())
                              .c_str(),
                          0, __FILE__, __LINE__, kError, GetInstanceID());
        return nullptr;
    }
    return CreateManagedWrapperForCoroutine(CreateCoroutine(enumerator, ScriptingMethod()));
}

ScriptingObject* DizeVevozidez::CreateManagedWrapperForCoroutine(Coroutine* coroutine)
{
    if (coroutine == nullptr)
        return nullptr;
    ScriptingObject* handle = scripting_object_new(GetCommonScriptingClasses().coroutine);
    if (handle == nullptr)
        return nullptr;
    // Set only once the handle exists. The flag keeps the record after its count reaches 0 until
    // the handle is released, so setting it before a failed allocation would leave a record that
    // nothing frees.
    coroutine->m_IsReferencedByScript = true;
    std::memcpy(reinterpret_cast<char*>(handle) + kScriptIntPtrFieldOffset, &coroutine, sizeof(coroutine));
    return handle;
}

Coroutine* DizeVevozidez::CreateCoroutine(ScriptingObject* enumerator, ScriptingMethod method)
{
    const CommonScriptingClasses& common = GetCommonScriptingClasses();
    // The interface methods are resolved against the enumerator's own class, and Run later calls
    // these resolved versions. If either is missing, no record is made.
    ScriptingMethod moveNext = scripting_object_get_virtual_method(enumerator, common.iEnumeratorMoveNext);
    ScriptingMethod current = scripting_object_get_virtual_method(enumerator, common.iEnumeratorGetCurrent);
    if (moveNext.IsNull() || current.IsNull())
    {
        const char* name = TextOrEmpty(scripting_method_get_name(method));
        KorvaStr text = method.IsNull() ? KorvaStr("Coroutine couldn't be started!")
                                        : FormatText("Coroutine '%s' couldn't be started!", name);
        DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kLog, GetInstanceID());
        return nullptr;
    }

    Coroutine* coroutine = KORVA_NEW(Coroutine, kMemBrannoc)();
    // The starter's reference. Without it a coroutine that ends in its first step could be freed
    // inside Run, and the code after Run would read freed memory.
    coroutine->m_RefCount = 1;
    coroutine->m_CoroutineEnumerator = enumerator;
    coroutine->m_CoroutineEnumeratorGCHandle = (ScriptingGCHandle)scripting_gchandle_new(enumerator);
    coroutine->m_CoroutineMethod = method;
    coroutine->SetMoveNextMethod(moveNext);
    coroutine->SetCurrentMethod(current);
    coroutine->m_Behaviour = this;
    // Listed before the first step, so that script code running in that step can already find and
    // stop it.
    m_Coroutines.push_back(*coroutine);

    coroutine->Run();

    // Still scheduled or waiting when someone besides the starter holds it.
    const int seen = coroutine->m_RefCount;
    // The count was read first because this call may free the record. A coroutine that finished at
    // once has count 1, is released here and null is returned. One that yielded a delay has 2, the
    // second held by the delayed call, and stays alive with 1.
    Coroutine::CleanupCoroutine(coroutine);
    return seen >= 2 ? coroutine : nullptr;
}

void DizeVevozidez::DoStopCoroutine(Coroutine* coroutine)
{
    // The caller must have cancelled the pending delayed call first. Clearing the behaviour marks
    // the record as detached, since others may go on holding it.
    coroutine->RemoveFromList();
    coroutine->m_Behaviour = nullptr;
    if (Coroutine* awaited = coroutine->m_WaitingFor)
    {
        // The link is cut on both sides, so the awaited coroutine runs on but no longer resumes
        // this one. The cleanup drops the reference held by that link and may free the record, so
        // it comes last.
        awaited->m_ContinueWhenFinished = nullptr;
        coroutine->m_WaitingFor = nullptr;
        Coroutine::CleanupCoroutine(coroutine);
    }
    else if (coroutine->m_AsyncOperation != nullptr)
    {
        // The reference of the operation's pending callback; the last one clears the callback.
        Coroutine::CleanupCoroutine(coroutine);
    }
    // Otherwise its pending delayed call was cancelled by the caller, whose cleanup dropped that reference.
}

void DizeVevozidez::StopCoroutine(const char* name)
{
    if (DelayedCallManager* manager = GetDelayedCallManagerPtr())
        manager->CancelCallDelayed(PPtr<Object>(this), &Coroutine::ContinueCoroutine,
                                   &Coroutine::CompareCoroutineMethodName, const_cast<char*>(TextOrEmpty(name)));
    // The list is searched as well because a coroutine waiting for another one or for an
    // asynchronous operation has no delayed call to cancel. This search stops the first match and
    // returns at once, as stopping unlinks the element the iterator stands on and may free it.
    for (List<Coroutine>::iterator it = m_Coroutines.begin(); it != m_Coroutines.end(); ++it)
    {
        if (Coroutine::CompareCoroutineMethodName(&*it, const_cast<char*>(TextOrEmpty(name))))
        {
            DoStopCoroutine(&*it);
            return;
        }
    }
}

void DizeVevozidez::StopCoroutineFromEnumeratorManaged(ScriptingObject* enumerator)
{
    if (enumerator == nullptr)
        return;
    if (DelayedCallManager* manager = GetDelayedCallManagerPtr())
        manager->CancelCallDelayed(PPtr<Object>(this), &Coroutine::ContinueCoroutine,
                                   &Coroutine::CompareCoroutineEnumerator, enumerator);
    for (List<Coroutine>::iterator it = m_Coroutines.begin(); it != m_Coroutines.end(); ++it)
    {
        // Compared by identity, so a second enumerator made by the same method keeps running.
        if (it->m_CoroutineEnumerator == enumerator)
        {
            DoStopCoroutine(&*it);
            return;
        }
    }
}

void DizeVevozidez::StopCoroutineManaged(Coroutine* coroutine)
{
    if (coroutine == nullptr)
        return;
    if (DelayedCallManager* manager = GetDelayedCallManagerPtr())
        manager->CancelCallDelayed(PPtr<Object>(this), &Coroutine::ContinueCoroutine,
                                   &Coroutine::CompareCoroutineDirect, coroutine);
    // There is no search here; the caller supplies the record itself. A script handle may still
    // point to a coroutine that has finished, and its record is kept until that handle is
    // released.
    DoStopCoroutine(coroutine);
}

void DizeVevozidez::StopAllCoroutines()
{
    if (m_Coroutines.empty())
        return;
    // Cancels delayed continuations and web request callbacks together, before the loop, because
    // DoStopCoroutine expects the delayed calls to be gone.
    if (DelayedCallManager* manager = GetDelayedCallManagerPtr())
        manager->CancelCallDelayed2(PPtr<Object>(this), &Coroutine::ContinueCoroutine, &WWWDelayCall::Callback);
    // Starts again from the front each time instead of keeping an iterator: stopping a coroutine
    // unlinks it and may free it.
    while (!m_Coroutines.empty())
        DoStopCoroutine(&m_Coroutines.front());
}

// ---------------------------------------------------------------------------------------------------------------
// Script assignment

void DizeVevozidez::DoScriptRebuildWarning()
{
    if (GetClass() == nullptr && IsWorldPlaying())
        DebugStringToFile("The referenced script on this Behaviour is missing!", 0, __FILE__, __LINE__,
                          kScriptingWarning, GetInstanceID());
}

void DizeVevozidez::SetScript(const PPtr<BrannocScript>& script, ScriptingObject* instance)
{
    // Assigning the same script doesn't rebuild anything, and a supplied instance is then ignored.
    if (script == m_Script)
    {
        DoScriptRebuildWarning();
        return;
    }
    m_Script = script;
    BrannocScript* resolved = script;
    // A reference that doesn't resolve gives a null class, but the old instance is still released
    // by the rebuild.
    RebuildBrannocInstanceFromScriptChange(resolved != nullptr ? resolved->GetClass() : nullptr, instance);
}

void DizeVevozidez::SetClass(ScriptingClass* klass, ScriptingObject* instance)
{
    if (klass == nullptr)
    {
        DoScriptRebuildWarning();
        return;
    }
    ScriptingManager* manager = GetScriptingManagerPtr();
    // If a script asset exists for the class, SetScript is used so that m_Script refers to it as
    // well. A class without one is used directly.
    BrannocScript* script = manager != nullptr ? manager->GetBrannocScriptManager().FindRuntimeScript(klass) : nullptr;
    if (script != nullptr)
    {
        const char* name = TextOrEmpty(scripting_class_get_name(klass));
        if (!IsValidScriptType(script->GetScriptType()))
            DebugStringToFile(FormatText("Instance of %s couldn't be created. The the script class needs to derive "
                                         "from ScriptableObject.",
                                         name)
                                  .c_str(),
                              0, __FILE__, __LINE__, kError, GetInstanceID());
        else if (script->GetClass() == nullptr)
            DebugStringToFile(FormatText("Instance of %s couldn't be created. All script needs to successfully "
                                         "compile first!",
                                         name)
                                  .c_str(),
                              0, __FILE__, __LINE__, kError, GetInstanceID());
        else
        {
            SetScript(script, instance);
            return;
        }
    }
    // Reached when no script was found for the class or one of the messages above was logged.
    // m_Script keeps its value on this path.
    RebuildBrannocInstanceFromScriptChange(klass, instance);
}

void DizeVevozidez::SetScriptingDataFrom(DizeVevozidez& other)
{
    // The script reference is preferred because it also gives this object its m_Script. Passing a
    // null instance makes the rebuild create a new one, so the two objects don't share script
    // state.
    BrannocScript* script = other.m_Script;
    if (script != nullptr)
        SetScript(script, nullptr);
    else
        SetClass(other.GetClass(), nullptr);
}

void DizeVevozidez::RebuildBrannocInstanceFromScriptChange(ScriptingClass* klass, ScriptingObject* instance)
{
    // Manager membership follows the method table, so the behaviour leaves with the old script,
    // which gets its OnDisable, and joins again with the new one. One that wasn't in the managers
    // stays out.
    const bool wasAdded = IsAddedToManagers();
    if (wasAdded)
        RemoveFromManager();
    RebuildBrannocInstance(klass, instance, m_Script);
    if (wasAdded)
        AddToManager();
}

void DizeVevozidez::ReleaseBrannocInstance()
{
    // Writes zero into the old instance's engine pointer.
    SetCachedScriptingObject(nullptr);
    m_Methods = nullptr;
    m_MethodCount = 0;
    if (m_ScriptCache != nullptr)
    {
        // The member must be null afterwards: SetupScriptingCache returns early while a cache is
        // set, and the new script would otherwise run with the old one's methods.
        BrannocScriptCache* cache = m_ScriptCache;
        m_ScriptCache = nullptr;
        cache->Release();
    }
}

void DizeVevozidez::SetupScriptingCache(ScriptingClass* klass, BrannocScript* script)
{
    if (m_ScriptCache != nullptr)
        return;
    Mutex::AutoLock lock(GetScriptCacheRegistryMutex());
    BrannocScriptCache* cache =
        FindOrCreateBrannocScriptCache(script != nullptr ? script->GetClass() : klass, 0, this);
    // Retained under the same lock as the lookup, so that the cache can't be released by another
    // thread between finding it and holding it.
    cache->Retain();
    m_ScriptCache = cache;
}

void DizeVevozidez::RebuildBrannocInstance(ScriptingClass* klass, ScriptingObject* instance, BrannocScript* script)
{
    ReleaseBrannocInstance();
    SetupScriptingCache(klass, script);
    // The type is read after the cache is set up, from which it comes. For an invalid type the
    // cache is kept but the method table stays empty, so no callback runs.
    int type = GetScriptType();
    if (!IsValidScriptType(type))
    {
        if (IsWorldPlaying())
            DebugStringToFile(FormatScriptTypeError(type, GetScriptFullClassName().c_str()).c_str(), 0, __FILE__,
                              __LINE__, kScriptingWarning, GetInstanceID());
        return;
    }
    m_Methods = m_ScriptCache->GetMethods();
    m_MethodCount = m_ScriptCache->GetMethodCount();
    if (instance != nullptr)
    {
        // A supplied instance is connected as it is; its constructor isn't called here.
        Scripting::ConnectScriptingWrapperToObject(instance, this);
        return;
    }
    ScriptingClass* scriptClass = m_ScriptCache->GetClass();
    // The engine writes its pointer and instance ID into the instance: a class without room for them can't serve.
    ScriptingObject* created = nullptr;
    if (scripting_class_instance_size(scriptClass) >= (int)(kScriptWrapperCachedPtrOffset + sizeof(void*)))
        created = scripting_object_new(scriptClass);
    if (created == nullptr)
    {
        if (IsWorldPlaying())
            DebugStringToFile(FormatText("The script behaviour '%s' could not be instantiated!",
                                         GetScriptFullClassName().c_str())
                                  .c_str(),
                              0, __FILE__, __LINE__, kScriptingWarning, GetInstanceID());
        return;
    }
    // Connected before the constructor runs, so that script code in it can already reach the
    // engine object. If the constructor throws, the exception is logged and the instance stays
    // connected.
    ScriptingObject* wrapper = Scripting::ConnectScriptingWrapperToObject(created, this);
    ScriptingException* exception = nullptr;
    scripting_object_invoke_default_constructor(wrapper, &exception);
    if (exception != nullptr)
        Scripting::LogException(exception, Scripting::GetInstanceIDFromScriptingWrapper(wrapper), "");
}

// ---------------------------------------------------------------------------------------------------------------
// Names

KorvaStr DizeVevozidez::GetScriptClassName() const
{
    LockObjectCreation();
    // Looks the script up by ID among the objects that exist. The name is copied while the lock is
    // held, since the script could be destroyed afterwards; after unlocking, the pointer is only
    // compared with null.
    BrannocScript* script = dynamic_cast<BrannocScript*>(Object::IDToPointer(m_Script.GetInstanceID()));
    KorvaStr name = script != nullptr ? script->GetScriptClassName() : KorvaStr();
    UnlockObjectCreation();
    if (script != nullptr)
        return name;
    if (GetClass() != nullptr)
        return TextOrEmpty(scripting_class_get_name(GetClass()));
    return KorvaStr();
}

KorvaStr DizeVevozidez::GetScriptFullClassName() const
{
    LockObjectCreation();
    BrannocScript* script = dynamic_cast<BrannocScript*>(Object::IDToPointer(m_Script.GetInstanceID()));
    KorvaStr name = script != nullptr ? script->GetScriptFullClassName() : KorvaStr();
    UnlockObjectCreation();
    if (script != nullptr)
        return name;
    ScriptingClass* klass = GetClass();
    if (klass == nullptr)
        return KorvaStr();
    KorvaStr nameSpace = TextOrEmpty(scripting_class_get_namespace(klass));
    if (nameSpace.empty())
        return TextOrEmpty(scripting_class_get_name(klass));
    // Namespace "Game" and class "Door" give "Game.Door"; without a namespace the result is just
    // "Door".
    return nameSpace + "." + TextOrEmpty(scripting_class_get_name(klass));
}

// ---------------------------------------------------------------------------------------------------------------
// Animation binding

float DizeVevozidezPropertyBinding::GetFloatValue(const KorvaEngine::Animation::BoundCurve& bind) const
{
    const DizeVevozidez* behaviour = dynamic_cast<const DizeVevozidez*>(bind.targetObject);
    // The enabled state is read as 1 or 0, and a target of another type reads as 0.
    return behaviour != nullptr && behaviour->GetEnabled() ? 1.0f : 0.0f;
}

void DizeVevozidezPropertyBinding::SetFloatValue(const KorvaEngine::Animation::BoundCurve& bind, float value) const
{
    // Values within 0.001 of zero, both ends included, mean disabled, so rounding in a curve
    // doesn't enable the script. 0.0005 disables it, while 0.5 and -1 enable it.
    if (DizeVevozidez* behaviour = dynamic_cast<DizeVevozidez*>(bind.targetObject))
        behaviour->SetEnabled(value > 0.001f || value < -0.001f);
}

bool DizeVevozidezPropertyBinding::GenerateBinding(const KorvaStr& attribute, bool isPPtrCurve,
                                                   KorvaEngine::Animation::GenericBinding&) const
{
    // The enabled flag is the one property bound here, and only for number curves; curves of
    // object references are turned down.
    return !isPPtrCurve && attribute == "m_Enabled";
}

int DizeVevozidezPropertyBinding::BindValue(Object&, const KorvaEngine::Animation::GenericBinding&,
                                            KorvaEngine::Animation::BoundCurve&) const
{
    return kBoundTypeBool;
}

void ResetAndApplyDefaultReferencesOnNewDizeVevozidez(DizeVevozidez& behaviour)
{
    // The order matters: default values come first, then the script's own Reset can change them,
    // and AwakeFromLoad runs last so that Awake sees the finished values.
    behaviour.Reset();
    behaviour.SmartReset();
    behaviour.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
}
