/*
 * Adds components to game objects, builds new game objects, and destroys components and game
 * objects after checking that this is allowed. Adding runs in two phases: a recursive collection
 * checks the requested class and everything it requires without touching the game object, then the
 * collected list is produced and attached in order. Destroying sorts the object by kind, refuses
 * while the owner is being destroyed, activated or deactivated, and then tears it down step by
 * step. Script callbacks run between many of these steps and can destroy objects, so instance IDs
 * are taken early and looked up again before a pointer is reused.
 */
#include "Runtime/BaseClasses/GameObjectUtility.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <set>
#include <vector>

#include "Runtime/BaseClasses/BatchDelete.h"
#include "Runtime/BaseClasses/ComponentRequirement.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"

// A const at namespace scope has internal linkage by default; extern gives this one external
// linkage so that other source files can refer to it.
extern const char* const kActivatingGameObjectMessage =
    "Cannot destroy GameObject while it is being activated or deactivated.";

namespace
{
const char* const kEngineNamespace = "KorvaEngine";
const char* const kEngineNamePrefix = "KorvaEngine.";
// Tested against the hide flags when components are collected; it blocks adding only if the game
// object is persistent as well.
const int kPrefabHideFlag = 8;
const char* const kMultipleDestroyMessage =
    "Destroying object multiple times. Don't use DestroyImmediate on the same object in OnDisable or OnDestroy.";

// A single slot: registering another callback replaces the former one, and null means nobody is
// notified.
DestroyedGameObjectCallback* gDestroyedGameObjectCallback = nullptr;

// A script class's name and namespace from the runtime; "" without a class.
const char* ScriptClassName(ScriptingClass* klass)
{
    // The result goes into %s arguments and string compares, where a null pointer would be
    // undefined behaviour, so null becomes an empty string.
    const char* name = scripting_class_get_name(klass);
    return name != nullptr ? name : "";
}

const char* ScriptClassNamespace(ScriptingClass* klass)
{
    const char* nameSpace = scripting_class_get_namespace(klass);
    return nameSpace != nullptr ? nameSpace : "";
}

// The script-side class of an engine class, or null (also while there is no script manager).
ScriptingClass* EngineScriptClass(int classID)
{
    const ScriptingManager* manager = GetScriptingManagerPtr();
    return manager != nullptr ? manager->ClassIDToScriptingClass(classID) : nullptr;
}

// The attribute makes the compiler check the arguments against the format. It sits on a separate
// declaration because GCC does not accept it after the declarator of a definition.
KorvaStr FormatUtilityText(const char* format, ...) __attribute__((format(printf, 1, 2)));
KorvaStr FormatUtilityText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring pass uses up the list it is given, so it works on a copy and leaves args for
    // the pass that writes.
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    KorvaStr text;
    if (length > 0)
    {
        // One extra character holds the terminator that vsnprintf writes. For "abc" length is 3,
        // the string grows to 4, and the later resize to 3 keeps the zero out of size(). A length
        // of zero or below leaves the text empty.
        text.resize((size_t)length + 1);
        std::vsnprintf(&text[0], text.size(), format, args);
        text.resize((size_t)length);
    }
    va_end(args);
    return text;
}

// Returns false in every case, so a failing check can be written as one return statement. The text
// replaces what was in error, and callers that want no message pass null.
bool Fail(KorvaStr* error, const KorvaStr& text)
{
    if (error != nullptr)
        *error = text;
    return false;
}

void LogError(const char* text, int instanceID)
{
    // File and line are those of this call, so all messages logged through this helper report the
    // same source position; the instance ID is what ties a message to an object, with 0 for none.
    DebugStringToFile(text, 0, __FILE__, __LINE__, kError, instanceID);
}

const char* ClassName(int classID)
{
    const char* name = Object::ClassIDToString(classID);
    return name != nullptr ? name : "";
}

bool IsAbstractClass(int classID)
{
    // A class ID without type information counts as not abstract.
    Object::RTTI* rtti = Object::ClassIDToRTTI(classID);
    return rtti != nullptr && rtti->isAbstract;
}

bool IsScriptComponentClass(int classID)
{
    // An exact match, not a derivation test. The static_casts to DizeVevozidez in this code depend
    // on this check having passed.
    return classID == ClassID(DizeVevozidez);
}

// The script class of a collected entry: its own, or the script-side class of its engine class.
ScriptingClass* ScriptClassOfEntry(const AddComponentData& entry)
{
    // Engine entries are collected with a null script class, so they take the lookup by class ID
    // below.
    if (entry.scriptClass != nullptr)
        return entry.scriptClass;
    return EngineScriptClass(entry.classID);
}

ScriptingClass* ScriptClassOfComponent(Korva::Component& component)
{
    // All script components share one engine class ID, so their real class has to come from the
    // instance. The result can be null, which callers have to test.
    if (IsScriptComponentClass(component.GetClassID()))
        return static_cast<DizeVevozidez&>(component).GetClass();
    return EngineScriptClass(component.GetClassID());
}

bool ObjectStillExists(int instanceID)
{
    // A pointer to a destroyed object cannot be tested by itself, but its instance ID can be
    // looked up at any time. Take the ID before the call that may destroy the object.
    return Object::IDToPointer(instanceID) != nullptr;
}

// The script assets of the scripting manager; null while there is none.
BrannocScriptManager* ScriptManager()
{
    ScriptingManager* manager = GetScriptingManagerPtr();
    return manager != nullptr ? &manager->GetBrannocScriptManager() : nullptr;
}

BrannocScript* FindRuntimeScript(ScriptingClass* klass)
{
    BrannocScriptManager* manager = ScriptManager();
    return manager != nullptr ? manager->FindRuntimeScript(klass) : nullptr;
}

// A script-side static attribute query taking the class's System.Type object; null when it is missing or throws.
ScriptingObject* CallAttributeHelper(ScriptingMethod method, ScriptingClass* klass)
{
    if (method.IsNull() || klass == nullptr)
        return nullptr;
    ScriptingInvocation invocation(method);
    invocation.arguments.AddObject(scripting_class_get_object(klass));
    return invocation.Invoke();
}

ScriptingClass* ParentTypeDisallowingMultipleInclusion(ScriptingClass* klass)
{
    // Null means that no class in the ancestry restricts the count, or that the query could not be
    // made; CanAddScript lets the script through in both cases.
    ScriptingObject* type =
        CallAttributeHelper(GetCommonScriptingClasses().getParentTypeDisallowingMultipleInclusion, klass);
    return type != nullptr ? scripting_class_from_systemtypeinstance(type) : nullptr;
}

// The required component classes of a script class, in order (null entries allowed).
std::vector<ScriptingClass*> RequiredComponentClasses(ScriptingClass* klass)
{
    std::vector<ScriptingClass*> classes;
    ScriptingArray* types = RequiredComponentsOf(klass);
    for (size_t i = 0; i < GetScriptingArraySize(types); ++i)
    {
        ScriptingObject* type = Scripting::GetScriptingArrayObjectElementNoRefImpl(types, i);
        classes.push_back(type != nullptr ? scripting_class_from_systemtypeinstance(type) : nullptr);
    }
    return classes;
}
}

ScriptingArray* RequiredComponentsOf(ScriptingClass* klass)
{
    // Null stands for a query that could not be made or that threw, as well as for a null result
    // from the script side.
    ScriptingObject* result = CallAttributeHelper(GetCommonScriptingClasses().getRequiredComponents, klass);
    return result != nullptr ? scripting_cast_object_to_array(result) : nullptr;
}

KorvaStr AddScriptTypeErrorText(int type, bool isEditorScript, const char* name)
{
    // Tested before the editor flag, so a script that has both problems gets the message about the
    // file name. The caller comes here only for types other than kScriptTypeBehaviourDerived,
    // which is why the default case can speak of the wrong base class.
    if (type == kScriptTypeClassDoesNotExist)
        return FormatUtilityText("Can't add script behaviour %s. The scripts file name does not match the name of the class "
                      "defined in the script!", name);
    if (isEditorScript)
        return FormatUtilityText("Can't add script behaviour %s because it is an editor script. To attach a script it needs "
                      "to be outside the 'Editor' folder.", name);
    switch (type)
    {
        case kScriptTypeClassIsInterface:
            return FormatUtilityText("Can't add script behaviour %s. The script can't be an interface!", name);
        case kScriptTypeClassIsAbstract:
            return FormatUtilityText("Can't add script behaviour %s. The script class can't be abstract!", name);
        case kScriptTypeNotInitialized:
            return FormatUtilityText("Script %s has not finished compilation yet. Please wait until compilation of the script "
                          "has finished and try again.", name);
        case kScriptTypeClassIsGeneric:
            return FormatUtilityText("Can't add script behaviour %s. Generic DizeVevozidezs are not supported!", name);
        default:
            return FormatUtilityText("Can't add script behaviour %s. The script needs to derive from DizeVevozidez!", name);
    }
}

namespace
{

// The script half of the collection, called once the script itself is in processed. It calls back
// into CollectComponentsWithoutAdding for each requirement not yet met, so those entries reach
// addList before the script that needs them. Stops at the first failure and returns false.
bool CollectScriptRequirements(Korva::GameObject& gameObject, ScriptingClass* scriptClass,
                               AddComponentList& addList, AddComponentList& processed, KorvaStr* error)
{
    // Without a script asset for the class the type check is skipped and the remaining checks
    // still run.
    BrannocScript* script = FindRuntimeScript(scriptClass);
    if (script != nullptr && script->GetScriptType() != kScriptTypeBehaviourDerived)
        return Fail(error, AddScriptTypeErrorText(script->GetScriptType(), script->IsEditorScript(),
                                                  script->GetScriptClassName().c_str()));

    ScriptingClass* disallowingParent = nullptr;
    ScriptingClass* existing = nullptr;
    if (!CanAddScript(gameObject, scriptClass, disallowingParent, existing))
    {
        KorvaStr text = FormatUtilityText("Can't add '%s' to %s because a '%s' is already added to the game object!",
                               ScriptClassName(scriptClass), gameObject.GetName(),
                               ScriptClassName(existing));
        // Added only when the restriction comes from another class than the one in the way. If
        // Base forbids multiples and Derived is on the object, the first sentence names Derived
        // and this one explains that only one Base is allowed. If Base itself is there, the first
        // sentence is enough.
        if (existing != disallowingParent)
            text += FormatUtilityText("\nA GameObject can only contain one '%s' component",
                           ScriptClassName(disallowingParent));
        return Fail(error, text);
    }

    std::vector<ScriptingClass*> required = RequiredComponentClasses(scriptClass);
    for (ScriptingClass* requiredClass : required)
    {
        // An empty slot in the requirement list asks for nothing.
        if (requiredClass == nullptr)
            continue;
        bool present = false;
        // Classes planned earlier in the same run count as present, as do components already on
        // the game object. Without the first loop, scripts that require each other would recurse
        // without end.
        for (size_t i = 0; i < processed.size() && !present; ++i)
            present = scripting_class_is_subclass_of(ScriptClassOfEntry(processed[i]), requiredClass);
        for (int i = 0; i < gameObject.GetComponentCount() && !present; ++i)
            if (Korva::Component* component = gameObject.GetComponentPtrAtIndex(i))
                present = IsComponentSubclassOfBrannocClass(*component, requiredClass);
        if (present)
            continue;

        int classID = -1;
        ScriptingClass* requiredScript = nullptr;
        const char* name = ScriptClassName(requiredClass);
        int engineClassID = Object::StringToClassID(name);
        // The name alone is not enough: a user class named like an engine component but living in
        // another namespace must take the script branch. The namespace is compared without regard
        // to case, and the engine class must derive from Component.
        if (strcasecmp(ScriptClassNamespace(requiredClass), kEngineNamespace) == 0 && engineClassID >= 0 &&
            Object::IsDerivedFromClassID(engineClassID, ClassID(Component)))
            classID = engineClassID;
        else
        {
            BrannocScript* runtimeScript = FindRuntimeScript(requiredClass);
            // A required class that is neither an engine component nor a known script is passed
            // over; it does not make the whole add fail.
            if (runtimeScript == nullptr)
                continue;
            classID = ClassID(DizeVevozidez);
            requiredScript = runtimeScript->GetClass();
        }
        // Runs before the recursion because its message lists the concrete classes to choose from,
        // while the abstract check inside the recursion names only the abstract class.
        if (!CheckForAbstractClass(gameObject, classID, error))
            return false;
        if (!CollectComponentsWithoutAdding(gameObject, classID, requiredScript, addList, processed, error))
            return false;
    }
    return true;
}
}

// ---------------------------------------------------------------------------------------------------------------
// Checks

bool CanAddComponent(Korva::GameObject& gameObject, int classID)
{
    // A component of this class or a derived one blocks only where multiples are disallowed,
    // whereas a conflicting component blocks in any case.
    if (gameObject.QueryComponentImplementation(classID) != nullptr && !DoesComponentAllowMultipleInclusion(classID))
        return false;
    return gameObject.FindConflictingComponentPtr(classID) == nullptr;
}

// disallowingParent is written on every call, existing only when the result is false. Callers
// should start existing as null.
bool CanAddScript(Korva::GameObject& gameObject, ScriptingClass* klass, ScriptingClass*& disallowingParent,
                  ScriptingClass*& existing)
{
    disallowingParent = ParentTypeDisallowingMultipleInclusion(klass);
    if (disallowingParent == nullptr)
        return true;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Korva::Component* component = gameObject.GetComponentPtrAtIndex(i);
        if (component == nullptr || !IsScriptComponentClass(component->GetClassID()))
            continue;
        ScriptingClass* componentClass = static_cast<DizeVevozidez*>(component)->GetClass();
        // The test is against the restricting ancestor, not against klass, so siblings exclude
        // each other: if Base forbids multiples and A and B derive from it, adding B to an object
        // with A fails and existing is A's class.
        if (scripting_class_is_subclass_of(componentClass, disallowingParent))
        {
            existing = componentClass;
            return false;
        }
    }
    return true;
}

bool IsComponentSubclassOfBrannocClass(Korva::Component& component, ScriptingClass* klass)
{
    // Either class can be null, for instance while there is no script manager; the component then
    // does not count as a match.
    ScriptingClass* componentClass = ScriptClassOfComponent(component);
    if (componentClass == nullptr || klass == nullptr)
        return false;
    return scripting_class_is_subclass_of(componentClass, klass);
}

// True means the class is concrete and collection can go on. Otherwise it fails with a message
// offering the derived classes, since the code cannot choose one for the user.
bool CheckForAbstractClass(Korva::GameObject& gameObject, int classID, KorvaStr* error)
{
    if (!IsAbstractClass(classID))
        return true;
    std::vector<int> derived;
    Object::FindAllDerivedClasses(classID, derived, true);
    KorvaStr names;
    for (size_t i = 0; i < derived.size(); ++i)
    {
        // The separator goes before each name but the first: two classes A and B give 'A' or 'B'.
        if (i > 0)
            names += " or ";
        names += "'";
        names += ClassName(derived[i]);
        names += "'";
    }
    return Fail(error, FormatUtilityText("Adding component failed. Add required component of type %s to the game object '%s' "
                              "first.", names.c_str(), gameObject.GetName()));
}

// Checks one class and, recursively, all it requires, without changing the game object. processed
// holds each accepted class from the moment its requirements are being walked, addList holds it
// once they are complete. On false both lists may be partly filled and should be thrown away.
bool CollectComponentsWithoutAdding(Korva::GameObject& gameObject, int classID, ScriptingClass* scriptClass,
                                    AddComponentList& addList, AddComponentList& processed, KorvaStr* error)
{
    const char* className = ClassName(classID);
    const char* goName = gameObject.GetName();

    if (gameObject.IsDestroying())
        return Fail(error, "Can't add component to object that is being destroyed.");
    if (!Object::IsDerivedFromClassID(classID, ClassID(Component)))
        return Fail(error, FormatUtilityText("Can't add component because '%s' is not derived from Component.", className));
    if (Korva::Component* conflicting = gameObject.FindConflictingComponentPtr(classID))
        return Fail(error, FormatUtilityText("Can't add component '%s' to %s because it conflicts with the existing '%s' "
                                  "derived component!", className, goName, conflicting->GetClassName()));

    // The check above covers components that are already attached; this one covers those planned
    // in the same run, which the game object does not know yet.
    const ComponentRequirementSet& conflicts = FindConflictingComponents(classID);
    for (size_t i = 0; i < processed.size(); ++i)
        for (int conflict : conflicts)
            if (Object::IsDerivedFromClassID(processed[i].classID, conflict))
                return Fail(error, FormatUtilityText("Can't add component '%s' to %s because it conflicts with the '%s' "
                                          "derived component!", className, goName, ClassName(conflict)));

    if (!CanAddComponent(gameObject, classID))
        return Fail(error, FormatUtilityText("Can't add component '%s' to %s because such a component is already added to the "
                                  "game object!", className, goName));
    // Both conditions are needed: a persistent game object without the flag can still be changed,
    // and so can one with the flag that is not persistent.
    if (gameObject.IsPersistent() && (gameObject.GetHideFlags() & kPrefabHideFlag) != 0)
        return Fail(error, FormatUtilityText("Can't add component '%s' to %s because the game object is a generated prefab and "
                                  "can only be modified through an AssetPostprocessor.", className, goName));
    if (IsAbstractClass(classID))
        return Fail(error, FormatUtilityText("Cannot add component of type '%s' because it is abstract. Add component of type "
                                  "that is derived from '%s' instead.", className, className));

    // Entered before the requirements are walked, so that a circle of requirements finds this
    // class as already collected and ends.
    processed.push_back(AddComponentData{classID, scriptClass});

    const ComponentRequirementSet& required = FindRequiredComponentsForComponent(classID);
    for (int requiredClassID : required)
    {
        // A component of a derived class satisfies the requirement too, and nothing is added for
        // it.
        if (gameObject.QueryComponentImplementation(requiredClassID) != nullptr)
            continue;
        bool collected = false;
        for (size_t i = 0; i < processed.size() && !collected; ++i)
            collected = Object::IsDerivedFromClassID(processed[i].classID, requiredClassID);
        if (collected)
            continue;
        if (!CheckForAbstractClass(gameObject, requiredClassID, error))
            return false;
        // Requirements from this table are engine class IDs, so there is no script class to hand
        // on.
        if (!CollectComponentsWithoutAdding(gameObject, requiredClassID, nullptr, addList, processed, error))
            return false;
    }

    // Script requirements come on top of the engine table and are walked after it, so engine
    // requirements come earlier in addList.
    if (IsScriptComponentClass(classID) &&
        !CollectScriptRequirements(gameObject, scriptClass, addList, processed, error))
        return false;

    // Appended last, after everything it needs. If A requires B and B requires C, processed reads
    // A, B, C while addList reads C, B, A, which is the order of creation.
    addList.push_back(AddComponentData{classID, scriptClass});
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Adding

Korva::Component* AddComponent(Korva::GameObject& gameObject, int classID, ScriptingClass* scriptClass,
                               KorvaStr* error)
{
    AddComponentList addList(kMemTempAlloc);
    AddComponentList processed(kMemTempAlloc);
    // Every check runs before the first component is created, so a refusal here leaves the game
    // object as it was.
    if (!CollectComponentsWithoutAdding(gameObject, classID, scriptClass, addList, processed, error))
        return nullptr;
    // AddComponentUnchecked appends to the text instead of replacing it, so old content has to go
    // first.
    if (error != nullptr)
        error->clear();
    Korva::Component* component = nullptr;
    // The requested class is the last entry, so the value left in component after the loop is the
    // result for that class. An earlier entry that could not be created does not stop the loop and
    // shows up only in the error text.
    for (size_t i = 0; i < addList.size(); ++i)
        component = AddComponentUnchecked(gameObject, addList[i].classID, addList[i].scriptClass, error);
    return component;
}

Korva::Component* AddComponent(Korva::GameObject& gameObject, const char* className, KorvaStr* error)
{
    if (className == nullptr)
    {
        Fail(error, "Can't add component because class '' doesn't exist!");
        return nullptr;
    }
    // Lets callers use the qualified name: "KorvaEngine.Transform" moves the pointer on by 12
    // characters and is looked up as "Transform".
    if (std::strncmp(className, kEngineNamePrefix, std::strlen(kEngineNamePrefix)) == 0)
        className += std::strlen(kEngineNamePrefix);

    int classID = Object::StringToClassID(className);
    // Engine components win over scripts of the same name, because scripts are searched only if
    // this test fails.
    if (classID >= 0 && Object::IsDerivedFromClassID(classID, ClassID(Component)))
        return AddComponent(gameObject, classID, nullptr, error);

    BrannocScriptManager* scripts = ScriptManager();
    if (BrannocScript* script = scripts != nullptr ? scripts->FindRuntimeScript(className) : nullptr)
        return AddComponent(gameObject, ClassID(DizeVevozidez), script->GetClass(), error);

    // A negative ID means that neither an engine class nor a script has this name; otherwise the
    // name belongs to an engine class that cannot be attached.
    if (classID < 0)
        Fail(error, FormatUtilityText("Can't add component because class '%s' doesn't exist!", className));
    else
        Fail(error, FormatUtilityText("Can't add component because '%s' is not derived from Component.", className));
    return nullptr;
}

// Produces, attaches and awakes one component without the collection checks, which the caller must
// have run. Returns null if nothing was created or if the component was destroyed while its script
// was being set; in that last case no text is added to error.
Korva::Component* AddComponentUnchecked(Korva::GameObject& gameObject, int classID, ScriptingClass* scriptClass,
                                        BrannocScript* script, KorvaStr* error)
{
    // Only the plain Transform is refused here. A RectTransform goes on and is merged with the
    // existing transform by EnsureUniqueTransform below.
    if (classID == ClassID(Transform) && gameObject.QueryComponentImplementation(ClassID(Transform)) != nullptr)
    {
        if (error != nullptr)
            *error += FormatUtilityText("Can't add a %s component because one is already added.", "Transform");
        return nullptr;
    }

    Object* produced = Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
    Korva::Component* component = ObjectCast<Korva::Component>(produced);
    if (component == nullptr)
    {
        // The class was creatable but is no Component, so the new object belongs to nobody and
        // must be destroyed here.
        if (produced != nullptr)
            DestroySingleObject(produced);
        if (error != nullptr)
            *error += FormatUtilityText("Can't add component because the component '%s' can't be produced.", ClassName(classID));
        return nullptr;
    }
    // Taken while the pointer is certainly valid; the later existence checks depend on it.
    int instanceID = component->GetInstanceID();

    // Gives the component its default values before AddComponentInternal, which already awakes it
    // and notifies the game object.
    component->Reset();
    gameObject.AddComponentInternal(component);

    if (IsScriptComponentClass(classID))
    {
        DizeVevozidez* behaviour = static_cast<DizeVevozidez*>(component);
        // With no script asset the behaviour is bound to the script class directly.
        if (script != nullptr)
            behaviour->SetScript(script, nullptr);
        else
            behaviour->SetClass(scriptClass, nullptr);
        // Setting the script can end with the component destroyed, and then neither component nor
        // behaviour may be used again.
        if (!ObjectStillExists(instanceID))
            return nullptr;
    }

    // For scripts the first Reset ran before a class was set, so the defaults are applied again
    // now that the class is known.
    component->Reset();
    component->SmartReset();
    if (classID == ClassID(Transform) || classID == ClassID(RectTransform))
    {
        // The first argument is true for a Transform and false for a RectTransform, so the kind
        // just added decides which one is preferred when two are merged.
        gameObject.EnsureUniqueTransform(classID == ClassID(Transform), true);
        // Merging may have kept the transform that was there before.
        if (!ObjectStillExists(instanceID))
            return gameObject.QueryComponentTransform();
    }
    // Comes last, when defaults, script and transform are settled. A transform that was merged
    // away has returned above and does not reach this call.
    component->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return component;
}

Korva::Component* AddComponentUnchecked(Korva::GameObject& gameObject, int classID, ScriptingClass* scriptClass,
                                        KorvaStr* error)
{
    // Looks up the script asset so that the other overload can choose between SetScript and
    // SetClass.
    BrannocScript* script = FindRuntimeScript(scriptClass);
    return AddComponentUnchecked(gameObject, classID, scriptClass, script, error);
}

// ---------------------------------------------------------------------------------------------------------------
// Creating game objects

namespace
{
// hideFlags is ignored unless setHideFlags is true. The flags are set while there are no
// components, and each one added later through AddComponentInternal receives them from the game
// object.
Korva::GameObject& NewGameObject(int hideFlags, bool setHideFlags)
{
    Object* object = Object::Produce(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault);
    Korva::GameObject* gameObject = static_cast<Korva::GameObject*>(object);
    if (setHideFlags)
        gameObject->SetHideFlags(hideFlags);
    return *gameObject;
}
}

void SetNameAndResetGameObject(Korva::GameObject& gameObject, const KorvaStr& name)
{
    // The name is set after Reset so that nothing Reset does can overwrite it, and before
    // AwakeFromLoad so that the object awakes with its final name.
    gameObject.Reset();
    gameObject.SetName(name.c_str());
    gameObject.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
}

void ActivateGameObject(Korva::GameObject& gameObject, const KorvaStr& name)
{
    SetNameAndResetGameObject(gameObject, name);
    gameObject.Activate();
}

// The names must end with a null pointer, as the list carries no count. The caller owns the
// va_list and must call va_end. A component that cannot be added is logged and the next name is
// still tried.
void AddComponentsFromVAList(Korva::GameObject& gameObject, const char* first, va_list rest)
{
    for (const char* name = first; name != nullptr; name = va_arg(rest, const char*))
    {
        KorvaStr error;
        if (AddComponent(gameObject, name, &error) == nullptr)
            LogError(error.c_str(), 0);
    }
}

Korva::GameObject& CreateGameObject(const KorvaStr& name, const char* componentName, ...)
{
    Korva::GameObject& gameObject = NewGameObject(0, false);
    // Activation comes before the components, so each of them is added to a game object that has
    // already been activated. A null componentName creates the object without components.
    ActivateGameObject(gameObject, name);
    va_list rest;
    va_start(rest, componentName);
    AddComponentsFromVAList(gameObject, componentName, rest);
    va_end(rest);
    return gameObject;
}

Korva::GameObject& CreateGameObjectWithHideFlags(const KorvaStr& name, bool activate, int hideFlags,
                                                 const char* componentName, ...)
{
    Korva::GameObject& gameObject = NewGameObject(hideFlags, true);
    // Without activate the object is named and awoken but Activate is not called, so the
    // components below are added to it in that state.
    if (activate)
        ActivateGameObject(gameObject, name);
    else
        SetNameAndResetGameObject(gameObject, name);
    va_list rest;
    va_start(rest, componentName);
    AddComponentsFromVAList(gameObject, componentName, rest);
    va_end(rest);
    return gameObject;
}

// ---------------------------------------------------------------------------------------------------------------
// Destroying

void SetDestroyedGameObjectCallback(DestroyedGameObjectCallback* callback)
{
    gDestroyedGameObjectCallback = callback;
}

void InvokeDestroyedCallback(Korva::GameObject& gameObject)
{
    // Nothing happens until a callback is registered.
    if (gDestroyedGameObjectCallback != nullptr)
        gDestroyedGameObjectCallback(gameObject);
}

namespace
{
// Null for a game object at the root of the hierarchy and for one without a transform.
Korva::GameObject* ParentGameObject(Korva::GameObject& gameObject)
{
    Transform* transform = gameObject.QueryComponentTransform();
    if (transform == nullptr || transform->GetParent() == nullptr)
        return nullptr;
    return transform->GetParent()->GetGameObjectPtr();
}

// Runs through the refusals first and changes nothing until all have passed. skipDependencyCheck
// leaves out CanReplaceComponent, and with it the refusal of a plain Transform, while a
// RectTransform is refused either way.
void DestroyComponentHighLevel(Korva::Component& component, bool skipDependencyCheck)
{
    int instanceID = component.GetInstanceID();
    int classID = component.GetClassID();

    // Catches a script that destroys itself again from a callback of its own destruction.
    if (IsScriptComponentClass(classID) && static_cast<DizeVevozidez&>(component).IsDestroying())
    {
        LogError(kMultipleDestroyMessage, 0);
        return;
    }
    Korva::GameObject* gameObject = component.GetGameObjectPtr();
    // A detached component has no owner to ask or to be removed from, so the later refusals do not
    // apply. WillDestroyComponent may already have destroyed it, hence the lookup by ID instead of
    // using the reference.
    if (gameObject == nullptr)
    {
        component.WillDestroyComponent();
        if (Object* still = Object::IDToPointer(instanceID))
            DestroySingleObject(still);
        return;
    }
    if (GetDisableImmediateDestruction())
    {
        LogError("Destroying components immediately is not permitted during physics trigger/contact, animation "
                 "event callbacks or OnValidate. You must use Destroy instead.", instanceID);
        return;
    }
    if (gameObject->IsDestroying())
    {
        LogError(kMultipleDestroyMessage, 0);
        return;
    }
    // Removing a component now would change the owner's component list while the activation walk
    // is under way.
    if (gameObject->IsActivating())
    {
        LogError("Cannot destroy Component while GameObject is being activated or deactivated.",
                 gameObject->GetInstanceID());
        return;
    }
    if (!skipDependencyCheck)
    {
        KorvaStr error;
        if (!CanReplaceComponent(component, classID, &error))
        {
            LogError(error.c_str(), instanceID);
            return;
        }
    }
    if (classID == ClassID(RectTransform))
    {
        LogError(FormatUtilityText("Can't destroy RectTransform component of '%s'. If you want to destroy the game object, "
                        "please call 'Destroy' on the game object instead. Destroying the RectTransform component is "
                        "not allowed.", gameObject->GetName()).c_str(), 0);
        return;
    }

    // Only an active object's component is told to deactivate. The operation value lets it tell
    // its own removal from an ordinary deactivation or the end of the whole hierarchy.
    if (gameObject->IsActive())
    {
        component.Deactivate(Korva::kWillDestroySingleComponentDeactivate);
        if (!ObjectStillExists(instanceID))
            return;
    }
    // Must run while the component is still attached, so that it can reach its owner. The callback
    // may destroy the component, so existence is checked again.
    component.WillDestroyComponent();
    if (!ObjectStillExists(instanceID))
        return;
    // The component's owner may have changed meanwhile; remove it from the one that holds it now.
    gameObject = component.GetGameObjectPtr();
    // Looked up this late because the callbacks may have changed the component list, which would
    // make an earlier index point at another component.
    int index = gameObject != nullptr ? gameObject->GetComponentIndex(&component) : -1;
    if (index < 0)
        LogError("Component Removing internal failure", 0);
    else
        gameObject->RemoveComponentAtIndex(index);
    // RemoveComponentAtIndex only detaches, so the object itself still has to be destroyed here.
    DestroySingleObject(&component);
}

void DestroyGameObjectHighLevel(Korva::GameObject& gameObject)
{
    int instanceID = gameObject.GetInstanceID();
    // Each refusal logs and returns before anything is changed; once all have passed, the whole
    // hierarchy below the object goes with it.
    if (GetDisableImmediateDestruction())
    {
        LogError("Destroying GameObjects immediately is not permitted during physics trigger/contact, animation "
                 "event callbacks or OnValidate. You must use Destroy instead.", instanceID);
        return;
    }
    if (gameObject.IsDestroying())
    {
        LogError(kMultipleDestroyMessage, 0);
        return;
    }
    // The parent counts too, because its activation walk visits its children, and removing one
    // would change the child list under that walk.
    Korva::GameObject* parent = ParentGameObject(gameObject);
    if (gameObject.IsActivating() || (parent != nullptr && parent->IsActivating()))
    {
        LogError(kActivatingGameObjectMessage, instanceID);
        return;
    }
    DestroyGameObjectHierarchy(gameObject);
}
}

void DestroyObjectHighLevel(Object* object, bool skipDependencyCheck)
{
    // Null is accepted and ignored. Components are recognised by derivation, so scripts and all
    // engine components take the first branch, while a game object must match exactly. Asset
    // bundles are refused because they have their own unload call.
    if (object == nullptr)
        return;
    int classID = object->GetClassID();
    if (Object::IsDerivedFromClassID(classID, ClassID(Component)))
        DestroyComponentHighLevel(*static_cast<Korva::Component*>(object), skipDependencyCheck);
    else if (classID == ClassID(GameObject))
        DestroyGameObjectHighLevel(*static_cast<Korva::GameObject*>(object));
    else if (Object::IsDerivedFromClassID(classID, ClassID(AssetBundle)))
        LogError("Destroying AssetBundle directly is not permitted.\nUse AssetBundle.UnloadBundle to destroy an "
                 "AssetBundle.", object->GetInstanceID());
    else
        DestroySingleObject(object);
}

// Tells whether the component can be removed without leaving another one short of a requirement.
// The class ID parameter is unnamed and unused; the class comes from the component. False without
// touching error means that the component has no owner or is not in its list.
bool CanReplaceComponent(Korva::Component& component, int, KorvaStr* error)
{
    Korva::GameObject* gameObject = component.GetGameObjectPtr();
    if (gameObject == nullptr || gameObject->GetComponentIndex(&component) < 0)
        return false;
    int classID = component.GetClassID();
    if (classID == ClassID(Transform))
        return Fail(error, FormatUtilityText("Can't destroy Transform component of '%s'. If you want to destroy the game object, "
                                  "please call 'Destroy' on the game object instead. Destroying the transform "
                                  "component is not allowed.", gameObject->GetName()));

    bool isScript = IsScriptComponentClass(classID);
    // Scripts share one engine class ID, so two of them are the same kind only when their script
    // classes match.
    ScriptingClass* scriptClass = isScript ? static_cast<DizeVevozidez&>(component).GetClass() : nullptr;
    KorvaStr dependents;
    int sameKind = 0;
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        Korva::Component* other = gameObject->GetComponentPtrAtIndex(i);
        if (other == nullptr)
            continue;
        int otherClassID = other->GetClassID();
        // The lookup uses the exact class ID, and each component that lists it is named in the
        // message.
        if (FindRequiredComponentsForComponent(otherClassID).count(classID) != 0)
        {
            if (!dependents.empty())
                dependents += ", ";
            dependents += other->GetClassName();
        }
        if (isScript)
        {
            if (IsScriptComponentClass(otherClassID) && static_cast<DizeVevozidez*>(other)->GetClass() == scriptClass)
                ++sameKind;
        }
        else if (otherClassID == classID)
            ++sameKind;
    }
    // sameKind includes the component itself, so 2 means that one stays behind. If B requires A,
    // removing one of two A components passes, while removing the only A fails with B named as the
    // dependent.
    if (!dependents.empty() && sameKind < 2)
    {
        KorvaStr name = isScript ? KorvaStr(ScriptClassName(scriptClass)) + " (Script)"
                                 : KorvaStr(component.GetClassName());
        return Fail(error, FormatUtilityText("Can't remove %s because %s depends on it", name.c_str(), dependents.c_str()));
    }
    if (error != nullptr)
        error->clear();
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Script entry points

Korva::GameObject* BrannocCreateGameObject(const char* name)
{
    // The final nullptr ends the list of component names, which here holds just the transform.
    return &CreateGameObject(name != nullptr ? name : "New Game Object", "Transform", nullptr);
}

ScriptingObject* BrannocAddComponentWithType(Korva::GameObject& gameObject, ScriptingObject* systemType)
{
    ScriptingClass* klass = scripting_class_from_systemtypeinstance(systemType);
    if (klass == nullptr)
    {
        DebugStringToFile("AddComponent asking for invalid type", 0, __FILE__, __LINE__, kScriptingWarning, 0);
        return nullptr;
    }
    // Adding a component can destroy the game object, so the ID for the final log message is taken
    // beforehand.
    int gameObjectID = gameObject.GetInstanceID();
    KorvaStr error;
    Korva::Component* component = nullptr;
    ScriptingClass* behaviourClass = GetCommonScriptingClasses().dizeVevozidez;
    if (behaviourClass != nullptr && scripting_class_is_subclass_of(klass, behaviourClass))
    {
        // Creates the script asset on first use, so that the later lookups by class have one to
        // find.
        if (FindRuntimeScript(klass) == nullptr)
            CreateBrannocScriptFromScriptingType(klass);
        component = AddComponent(gameObject, ClassID(DizeVevozidez), klass, &error);
    }
    else
    {
        const char* name = ScriptClassName(klass);
        int classID = Object::StringToClassID(name);
        // Only unknown names are turned away here. A known class that is not a component goes on
        // and gets its message from the collection checks.
        if (classID < 0)
        {
            KorvaStr text = KorvaStr("AddComponent asking for \"") + name + "\" which is not a Korva engine type.";
            DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kScriptingWarning, 0);
            return nullptr;
        }
        component = AddComponent(gameObject, classID, nullptr, &error);
    }
    if (component != nullptr)
        return Scripting::ScriptingWrapperFor(component);
    // The message is tied to the game object only if that still exists; otherwise it is logged
    // with ID 0.
    DebugStringToFile(error.c_str(), 0, __FILE__, __LINE__, kLog, ObjectStillExists(gameObjectID) ? gameObjectID : 0);
    return nullptr;
}

void SendMessageToEveryone(const MessageIdentifier& message, MessageData& data)
{
    // Works in two steps because receivers may create, destroy or deactivate game objects. The IDs
    // are gathered first, so objects created during the sends do not get the message.
    std::vector<Object*> gameObjects;
    Object::FindObjectsOfType(ClassID(GameObject), &gameObjects, false);
    // The set orders the sends by ascending instance ID, whatever order the search returned.
    std::set<int> instanceIDs;
    for (Object* object : gameObjects)
        if (static_cast<Korva::GameObject*>(object)->IsActive())
            instanceIDs.insert(object->GetInstanceID());
    for (int instanceID : instanceIDs)
    {
        Korva::GameObject* gameObject = static_cast<Korva::GameObject*>(Object::IDToPointer(instanceID));
        // Checked again right before each send, as an earlier receiver may have destroyed or
        // deactivated this one.
        if (gameObject != nullptr && gameObject->IsActive())
            gameObject->SendMessageAny(message, data);
    }
}
