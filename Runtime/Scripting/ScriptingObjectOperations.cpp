// What scripts ask of engine objects by name or type: messages, destruction, scriptable objects, finding objects,
// and the script objects of tracked native objects.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Brannoc/BrannocScriptManager.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/TrackedReference.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
const int kScriptableObjectScriptType = 1;
// Hide flag left out of every find mode but kFindAnything.
const int kFindHiddenFlag = 4;

// Accepts Behaviour and classes derived from it. The static_casts to Behaviour further down rely
// on this test.
bool IsBehaviour(Object* object)
{
    return Object::IsDerivedFromClassID(object->GetClassID(), ClassID(Behaviour));
}

// Fills up to four %s places; arguments the format does not use are evaluated and ignored. Text
// beyond 1023 characters is cut off, because snprintf keeps the last byte for the terminator.
std::string Format(const char* format, const char* a, const char* b = "", const char* c = "", const char* d = "")
{
    char buffer[1024];
    std::snprintf(buffer, sizeof(buffer), format, a, b, c, d);
    return buffer;
}

// A new scriptable-object carrier: no game object, a run-time instance ID.
DizeVevozidez* NewScriptableObjectCarrier()
{
    DizeVevozidez* behaviour = static_cast<DizeVevozidez*>(
        Object::Produce(ClassID(DizeVevozidez), 0, kMemBaseObject, kCreateObjectDefault));
    return behaviour;
}

// The last step of all three creation paths. It runs after SetScript or SetClass, so that the
// carrier already has its class when it is reset and awakened.
void ResetAndApplyDefaultReferences(DizeVevozidez& behaviour)
{
    behaviour.Reset();
    behaviour.SmartReset();
    behaviour.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
}

// Looks among the live objects first and asks the persistent manager only when the ID is not found
// there. The result can still be null, so callers have to test it.
Object* Resolve(int instanceID)
{
    Object* object = Object::IDToPointer(instanceID);
    return object != nullptr ? object : ReadObjectFromPersistentManager(instanceID);
}

// Decides whether FindObjectsOfType keeps a candidate. Hidden objects pass only in kFindAnything;
// the persistence and activity tests further down apply to kFindActiveSceneObjects alone.
bool PassesFindMode(Object* object, Scripting::FindMode mode)
{
    if ((object->GetHideFlags() & kFindHiddenFlag) != 0 && mode != Scripting::kFindAnything)
        return false;
    if (mode != Scripting::kFindActiveSceneObjects)
        return true;
    // A persistent object does not count as part of the scene, whatever its active state.
    if (object->IsPersistent())
        return false;
    if (Korva::GameObject* gameObject = dynamic_cast<Korva::GameObject*>(object))
        return gameObject->IsActive();
    if (Korva::Component* component = dynamic_cast<Korva::Component*>(object))
    {
        // A scriptable object's carrier is a component without a game object, so it is accepted
        // here before the activity question is put to it.
        DizeVevozidez* behaviour = dynamic_cast<DizeVevozidez*>(component);
        if (behaviour != nullptr && behaviour->GetScriptType() == kScriptableObjectScriptType)
            return true;
        return component->IsActive();
    }
    // Neither a game object nor a component: there is no active state to ask about, so it passes.
    return true;
}
}

namespace Scripting
{
// Calls the method on each script component that has it, in component order. The result tells
// whether at least one method was invoked, not what the method returned. An inactive game object
// receives nothing.
bool SendScriptingMessage(Korva::GameObject& gameObject, const char* name, ScriptingObject* argument)
{
    if (!gameObject.IsActive() || gameObject.GetComponentCount() == 0)
        return false;
    // Taken before any script runs: afterwards the reference may point at a destroyed object, and
    // only the ID can still be checked.
    const int gameObjectID = gameObject.GetInstanceID();
    bool received = false;
    // The count is read on each pass because a receiver may add or remove components, which keeps
    // the index in range.
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        if (gameObject.GetComponentClassIDAtIndex(i) != ClassID(DizeVevozidez))
            continue;
        DizeVevozidez* behaviour = static_cast<DizeVevozidez*>(gameObject.GetComponentPtrAtIndex(i));
        // A component without a script instance has nothing to call the method on.
        if (behaviour == nullptr || behaviour->GetInstance() == nullptr)
            continue;
        ScriptingMethod method = behaviour->FindMethod(name);
        if (method.IsNull())
            continue;
        behaviour->InvokeMethodOrCoroutineChecked(method, argument);
        received = true;
        // The receiver may have destroyed the game object.
        if (Object::IDToPointer(gameObjectID) == nullptr)
            return true;
    }
    return received;
}

// The unnamed int is ignored; it only sets this overload's signature apart.
bool SendScriptingMessage(Korva::GameObject& gameObject, const KorvaStr& name, ScriptingObject* argument, int)
{
    return SendScriptingMessage(gameObject, name.c_str(), argument);
}

// Depth first: the object itself, then each child with its whole subtree. An object that receives
// nothing, for example because it is inactive, does not end the walk, and its children are still
// visited. The result is true when at least one object in the tree received the call.
bool BroadcastScriptingMessage(Korva::GameObject& gameObject, const char* name, ScriptingObject* argument)
{
    const int gameObjectID = gameObject.GetInstanceID();
    bool received = SendScriptingMessage(gameObject, name, argument);
    // Must come before the next use of gameObject, since a receiver may have destroyed it. What
    // was received up to then still counts.
    if (Object::IDToPointer(gameObjectID) == nullptr)
        return received;
    Transform* transform = gameObject.QueryComponentTransform();
    if (transform == nullptr)
        return received;
    // By ID: earlier receivers may destroy later children.
    std::vector<int> children;
    children.reserve(transform->GetChildrenCount());
    for (size_t i = 0; i < transform->GetChildrenCount(); ++i)
        if (Transform* child = transform->GetChildPtr(i))
            if (Korva::GameObject* childObject = child->GetGameObjectPtr())
                children.push_back(childObject->GetInstanceID());
    for (int childID : children)
    {
        // Casting a null pointer gives null, so a child destroyed by an earlier receiver is
        // skipped. The |= below has no short circuit, so later children are called even when
        // received is already true.
        Korva::GameObject* child = dynamic_cast<Korva::GameObject*>(Object::IDToPointer(childID));
        if (child != nullptr)
            received |= BroadcastScriptingMessage(*child, name, argument);
    }
    return received;
}

bool BroadcastScriptingMessage(Korva::GameObject& gameObject, const KorvaStr& name, ScriptingObject* argument, int)
{
    return BroadcastScriptingMessage(gameObject, name.c_str(), argument);
}

// Handles the components of this one object and leaves those that are not behaviours alone.
// Children are up to the caller.
void DisableBehaviours(Korva::GameObject& gameObject)
{
    // The count is read again after each call: OnDisable may add or remove components.
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Korva::Component* component = gameObject.GetComponentPtrAtIndex(i);
        if (component != nullptr && IsBehaviour(component))
            static_cast<Behaviour*>(component)->SetEnabled(false);
    }
}

void DestroyObjectFromScripting(const PPtr<Object>& reference, float delaySeconds)
{
    if (!IsWorldPlaying())
    {
        ErrorString("Destroy may not be called from edit mode! Use DestroyImmediate instead.\n"
                    "Also think twice if you really want to destroy something in edit mode. Since this will destroy "
                    "objects permanently.");
        return;
    }
    // The reference is resolved once here and again after disabling, because the raw pointer may
    // not survive the scripts that run in between.
    Object* object = reference;
    if (object == nullptr)
        return;
    // NaN would break the time order of the delayed calls.
    if (std::isnan(delaySeconds))
        delaySeconds = 0.0F;
    if (delaySeconds <= 0.0F)
    {
        // A behaviour is disabled by itself; its game object and sibling components stay as they
        // are.
        if (IsBehaviour(object))
            static_cast<Behaviour*>(object)->SetEnabled(false);
        else if (Korva::GameObject* gameObject = dynamic_cast<Korva::GameObject*>(object))
        {
            // Kept because DisableBehaviours can run script code, after which gameObject may no
            // longer be dereferenced.
            const int gameObjectID = gameObject->GetInstanceID();
            DisableBehaviours(*gameObject);
            // OnDisable may have destroyed it.
            if (Object::IDToPointer(gameObjectID) == nullptr)
                return;
            if (Transform* transform = gameObject->QueryComponentTransform())
            {
                // Children are collected as IDs before one of them is disabled, so a script that
                // destroys or reparents a sibling cannot upset the iteration. Only direct children
                // are covered, not their descendants.
                std::vector<int> children;
                for (size_t i = 0; i < transform->GetChildrenCount(); ++i)
                    if (Transform* child = transform->GetChildPtr(i))
                        if (Korva::GameObject* childObject = child->GetGameObjectPtr())
                            children.push_back(childObject->GetInstanceID());
                for (int childID : children)
                    if (Korva::GameObject* child = dynamic_cast<Korva::GameObject*>(Object::IDToPointer(childID)))
                        DisableBehaviours(*child);
            }
        }
        // Disabling may have destroyed the object, so the pointer from above is stale until it is
        // looked up again by ID.
        object = Object::IDToPointer(reference.GetInstanceID());
        if (object == nullptr)
            return;
    }
    DestroyObjectDelayed(object, delaySeconds);
}

// Unlike DestroyObjectFromScripting, this has no play mode check and no delay. The unnamed flag is
// ignored and false is passed on in each case.
void DestroyObjectFromScriptingImmediate(Object* object, bool)
{
    DestroyObjectHighLevel(object, false);
}

void UnloadAssetFromScripting(Object* object)
{
    if (object != nullptr)
        UnloadObject(object);
}

// Creates by script name. The checks run from missing script to wrong base type to missing class,
// each with its own error and a null result, and no carrier is produced until all three have
// passed.
ScriptingObject* CreateScriptableObject(const std::string& className)
{
    // Without a manager the script stays null, so that case is reported as an unknown script name.
    ScriptingManager* manager = GetScriptingManagerPtr();
    BrannocScript* script =
        manager != nullptr ? manager->GetBrannocScriptManager().FindRuntimeScript(className.c_str()) : nullptr;
    const char* name = className.c_str();
    if (script == nullptr)
    {
        ErrorString(Format("Instance of %s couldn't be created because there is no script with that name.", name)
                        .c_str());
        return nullptr;
    }
    if (script->GetScriptType() != kScriptableObjectScriptType)
    {
        ErrorString(Format("Instance of %s couldn't be created. The the script class needs to derive from "
                           "ScriptableObject.",
                           name)
                        .c_str());
        return nullptr;
    }
    if (script->GetClass() == nullptr)
    {
        ErrorString(
            Format("Instance of %s couldn't be created. All script needs to successfully compile first!", name)
                .c_str());
        return nullptr;
    }
    // The script has to be set before the reset and awake steps. The null second argument means
    // there is no existing script object to attach.
    DizeVevozidez* behaviour = NewScriptableObjectCarrier();
    behaviour->SetScript(script, nullptr);
    ResetAndApplyDefaultReferences(*behaviour);
    return behaviour->GetInstance();
}

// Creates from a type object instead of a name. A null type, or one without a class, gives null
// without logging an error.
ScriptingObject* CreateScriptableObjectWithType(ScriptingObject* systemType)
{
    ScriptingClass* klass = systemType != nullptr ? scripting_class_from_systemtypeinstance(systemType) : nullptr;
    if (klass == nullptr)
        return nullptr;
    DizeVevozidez* behaviour = NewScriptableObjectCarrier();
    behaviour->SetClass(klass, nullptr);
    ResetAndApplyDefaultReferences(*behaviour);
    // Read only after the reset and awake steps, so it reflects the carrier's final state.
    ScriptingObject* instance = behaviour->GetInstance();
    // A refused class leaves an empty carrier that nothing could reach.
    if (instance == nullptr)
        DestroySingleObject(behaviour);
    return instance;
}

// Attaches an engine carrier to a script object that was constructed directly. It warns but still
// goes on, so the object gets its engine side. A non-zero instance ID shows that it already has
// one, and nothing is done.
void CreateEngineScriptableObject(ScriptingObject* scriptObject)
{
    if (scriptObject == nullptr || GetInstanceIDFromScriptingWrapper(scriptObject) != 0)
        return;
    ScriptingClass* klass = scripting_object_get_class(scriptObject);
    const char* nameSpace = scripting_class_get_namespace(klass);
    const char* name = scripting_class_get_name(klass);
    // A null string must not reach %s, where it would be undefined behaviour. The dot is printed
    // only after a non-empty namespace: "Game" and "Item" give "Game.Item", while an empty
    // namespace gives just "Item".
    nameSpace = nameSpace != nullptr ? nameSpace : "";
    name = name != nullptr ? name : "";
    WarningString(Format("%s%s%s must be instantiated using the ScriptableObject.CreateInstance method instead of new "
                         "%s.",
                         nameSpace, nameSpace[0] != '\0' ? "." : "", name, name)
                      .c_str());
    DizeVevozidez* behaviour = NewScriptableObjectCarrier();
    // Passes the existing script object, where CreateScriptableObjectWithType passes null.
    behaviour->SetClass(klass, scriptObject);
    ResetAndApplyDefaultReferences(*behaviour);
}

// A null type is handed on as a null class, so the overload below reports the error for both.
ScriptingArray* FindObjectsOfType(ScriptingObject* systemType, FindMode mode)
{
    ScriptingClass* klass = systemType != nullptr ? scripting_class_from_systemtypeinstance(systemType) : nullptr;
    return FindObjectsOfType(klass, mode);
}

// Filters in two stages: the native class ID gathers candidates, then each wrapper's script class
// is tested against klass. The second stage is needed because DizeVevozidez carriers share one
// native class ID while holding instances of different script classes. An invalid type gives null;
// a valid type without matches gives an array of length zero.
ScriptingArray* FindObjectsOfType(ScriptingClass* klass, FindMode mode)
{
    if (klass == nullptr)
    {
        ErrorString("FindAllObjectsOfType: Invalid Type");
        return nullptr;
    }
    // A negative ID marks a class with no engine counterpart, so there is no native class to
    // search for.
    const int classID = GetClassIDFromScriptingClass(klass);
    if (classID < 0)
    {
        const char* name = scripting_class_get_name(klass);
        ErrorString((std::string("FindAllObjectsOfType: The type has to be derived from KorvaEngine.Object. Type is ") +
                     (name != nullptr ? name : "") + ".")
                        .c_str());
        return nullptr;
    }
    std::vector<int> instanceIDs;
    Object::FindAllDerivedObjects(classID, &instanceIDs, false);
    // Gives the result a fixed order, ascending by instance ID, whatever order the search
    // delivered.
    std::sort(instanceIDs.begin(), instanceIDs.end());

    // Each wrapper gathered here is also held by its object's strong handle, so the collector, which does not scan
    // engine memory, cannot lose it while the buffer lives.
    const size_t bytes = instanceIDs.size() * sizeof(ScriptingObject*);
    // Up to 1984 bytes stay on the stack. With 8-byte pointers that is 248 candidates: 1984 bytes
    // round up to 124 blocks of 16, which is below 125. One more makes 1992 bytes, or 125 blocks,
    // and goes to the heap.
    alignas(16) char stackBuffer[124 * 16];
    const bool onStack = (bytes + 15) / 16 < 125;
    // Sized for all candidates, so count cannot run past the end even if each of them passes the
    // filters.
    ScriptingObject** wrappers = reinterpret_cast<ScriptingObject**>(
        onStack ? stackBuffer : static_cast<char*>(KORVA_MALLOC(kMemTempAlloc, bytes)));
    size_t count = 0;
    for (int instanceID : instanceIDs)
    {
        // An ID may no longer lead to an object, hence the null test. The mode filter comes before
        // the wrapper is asked for, so rejected objects skip that work.
        Object* object = Resolve(instanceID);
        if (object == nullptr || !PassesFindMode(object, mode))
            continue;
        ScriptingObject* wrapper = ScriptingWrapperFor(object);
        if (wrapper != nullptr && scripting_class_is_subclass_of(scripting_object_get_class(wrapper), klass))
            wrappers[count++] = wrapper;
    }
    // Sized by count, the number that passed, not by the number of candidates.
    ScriptingArray* array = CreateScriptingArrayFromScriptingObjects(wrappers, count, klass);
    if (!onStack)
        KORVA_FREE(kMemTempAlloc, wrappers);
    return array;
}

// Makes an array of exactly count elements in the given order. Null is returned when the array
// cannot be allocated, and FindObjectsOfType passes that on after freeing its buffer.
ScriptingArray* CreateScriptingArrayFromScriptingObjects(ScriptingObject* const* objects, size_t count,
                                                         ScriptingClass* elementClass)
{
    ScriptingArray* array = scripting_array_new(elementClass, (int)sizeof(ScriptingObject*), count);
    if (array == nullptr)
        return nullptr;
    for (size_t i = 0; i < count; ++i)
        SetScriptingArrayObjectElementImpl(array, i, objects[i]);
    return array;
}

// Returns the same script object for as long as the collector keeps it, and makes a new one after
// that. The handle is weak, so the native object does not keep its script object alive.
ScriptingObject* TrackedReferenceBaseToScriptingObjectImpl(TrackedReferenceBase* tracked, ScriptingClass* klass)
{
    if (tracked == nullptr)
        return nullptr;
    if (tracked->m_ScriptingObjectHandle != 0)
    {
        if (ScriptingObject* target = scripting_gchandle_get_target(tracked->m_ScriptingObjectHandle))
            return target;
        // The target has been collected but the handle still occupies a slot. It is freed before a
        // new one replaces it, and zeroed so that a failed allocation below leaves no stale handle
        // behind.
        scripting_gchandle_free(tracked->m_ScriptingObjectHandle);
        tracked->m_ScriptingObjectHandle = 0;
    }
    ScriptingObject* object = klass != nullptr ? scripting_object_new(klass) : nullptr;
    if (object == nullptr)
        return nullptr;
    // Links both directions: the handle leads to the script object, and the object's first field
    // leads back here. The destructor undoes both.
    tracked->m_ScriptingObjectHandle = scripting_gchandle_weak_new(object);
    ExtractScriptingObjectData<TrackedReferenceBase*>(object) = tracked;
    return object;
}
}

TrackedReferenceBase::~TrackedReferenceBase()
{
    if (m_ScriptingObjectHandle == 0)
        return;
    // A script object that outlives this one must not point at it.
    if (ScriptingObject* target = scripting_gchandle_get_target(m_ScriptingObjectHandle))
        ExtractScriptingObjectData<TrackedReferenceBase*>(target) = nullptr;
    // Needed even when the target is already gone, since the handle itself has to be released.
    scripting_gchandle_free(m_ScriptingObjectHandle);
}
