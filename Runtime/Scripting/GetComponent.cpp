/*
 * Finds components of a requested type on a game object, optionally walking down its children or
 * up its parents, and hands scripts one wrapper, a new array or a filled list. The type is first
 * resolved to an engine class ID or a script class, then the search flags become template
 * arguments, so the inner loops carry no mode tests. Matches travel through an untyped result
 * pointer whose real type depends on the only-first flag, and a true return ends the whole walk.
 * Wrappers are requested only once the search is over.
 */
#include "Runtime/Scripting/GetComponent.h"

#include <cstring>
#include <vector>

#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
typedef dynamic_array<Korva::Component*> ComponentArray;

const int kScriptComponentClassID = ClassID(DizeVevozidez);
// Room the match array takes at the first match.
const size_t kInitialMatchCapacity = 10;

// Same values as ScriptingGetComponentsArgs::direction, which Search compares against them.
enum
{
    kDirectionDown = 0,
    kDirectionUp = 1
};

// The class ID comes from the container entry, so the engine-class variant decides without
// touching the component itself.
template<int kSearchMethod>
bool Matches(int classID, Korva::Component* component, const CompareParameters& compare)
{
    if constexpr (kSearchMethod == kSearchByEngineClass)
        return Object::IsDerivedFromClassID(classID, compare.classID);
    else
    {
        // This test makes the cast below valid: only entries stored under the script component's
        // own ID get past it.
        if (classID != kScriptComponentClassID)
            return false;
        ScriptingClass* klass = static_cast<DizeVevozidez*>(component)->GetClass();
        // A script component that has no class bound matches nothing.
        return klass != nullptr && scripting_class_is_subclass_of(klass, compare.scriptClass);
    }
}

// One game object. result: the match array, or the single cell for only first. True when the walk is to stop.
template<bool kOnlyFirst, int kSearchMethod>
bool GetComponentsImplementation(Korva::GameObject& gameObject, bool includeInactive, const CompareParameters& compare,
                                 void* result)
{
    if (!includeInactive && !gameObject.IsActive())
        return false;
    const Korva::GameObject::Container& components = gameObject.GetComponentContainer();
    for (size_t i = 0; i < components.size(); ++i)
    {
        Korva::Component* component = components[i].second;
        if (!Matches<kSearchMethod>(components[i].first, component, compare))
            continue;
        // The template flag fixes what result points to: a single Component pointer here, a
        // ComponentArray in the other branch. Callers must pass the matching address, since the
        // cast cannot check it.
        if constexpr (kOnlyFirst)
        {
            *static_cast<Korva::Component**>(result) = component;
            return true;
        }
        else
        {
            ComponentArray& matches = *static_cast<ComponentArray*>(result);
            // Reached only on a match, so a search that finds nothing reserves no room. Later
            // matches see a non-zero capacity and skip the reservation.
            if (matches.capacity() == 0)
                matches.reserve(kInitialMatchCapacity);
            matches.push_back(component);
        }
    }
    // When collecting all matches this is the sole outcome, so the recursion never stops early.
    return false;
}

// The game object, then depth first through its children, or up through its parents. An inactive game object
// contributes nothing but the walk goes on through it.
template<bool kOnlyFirst, int kDirection, int kSearchMethod>
bool GetComponentsImplementationRecurse(Korva::GameObject& gameObject, bool includeInactive,
                                        const CompareParameters& compare, void* result)
{
    // The parent comes before its children and each subtree is finished before the next sibling.
    // For A with children B and C, where B has child D, the order is A, B, D, C, which also
    // decides what counts as the first match.
    if constexpr (kDirection == kDirectionDown)
    {
        if (GetComponentsImplementation<kOnlyFirst, kSearchMethod>(gameObject, includeInactive, compare, result))
            return true;
        Transform* transform = gameObject.QueryComponentTransform();
        // Children are reached through the transform, so a game object without one ends this
        // branch.
        if (transform == nullptr)
            return false;
        for (size_t i = 0; i < transform->GetChildrenCount(); ++i)
        {
            Transform* child = transform->GetChildPtr(i);
            Korva::GameObject* childObject = child != nullptr ? child->GetGameObjectPtr() : nullptr;
            // A child that is missing or has no game object is skipped together with everything
            // below it; its siblings are still visited.
            if (childObject != nullptr &&
                GetComponentsImplementationRecurse<kOnlyFirst, kDirection, kSearchMethod>(*childObject, includeInactive,
                                                                                         compare, result))
                return true;
        }
        return false;
    }
    else
    {
        // Going up needs no recursion, as there is one parent at most. The loop ends at the first
        // object lacking a transform, a parent, or a parent with a game object.
        for (Korva::GameObject* current = &gameObject; current != nullptr;)
        {
            if (GetComponentsImplementation<kOnlyFirst, kSearchMethod>(*current, includeInactive, compare, result))
                return true;
            Transform* transform = current->QueryComponentTransform();
            Transform* parent = transform != nullptr ? transform->GetParent() : nullptr;
            current = parent != nullptr ? parent->GetGameObjectPtr() : nullptr;
        }
        return false;
    }
}

template<bool kOnlyFirst, int kSearchMethod>
void Search(const ScriptingGetComponentsArgs& args, const CompareParameters& compare, void* result)
{
    Korva::GameObject& gameObject = *args.gameObject;
    // Direction matters only for recursive searches, and a value other than 1 means down.
    if (!args.recursive)
        GetComponentsImplementation<kOnlyFirst, kSearchMethod>(gameObject, args.includeInactive, compare, result);
    else if (args.direction == kDirectionUp)
        GetComponentsImplementationRecurse<kOnlyFirst, kDirectionUp, kSearchMethod>(gameObject, args.includeInactive,
                                                                                    compare, result);
    else
        GetComponentsImplementationRecurse<kOnlyFirst, kDirectionDown, kSearchMethod>(gameObject, args.includeInactive,
                                                                                      compare, result);
}

// Turns the runtime search method into a template argument; the overload above then does the same
// for the direction.
template<bool kOnlyFirst>
void Search(const ScriptingGetComponentsArgs& args, const CompareParameters& compare, void* result)
{
    if (compare.searchMethod == kSearchByEngineClass)
        Search<kOnlyFirst, kSearchByEngineClass>(args, compare, result);
    else
        Search<kOnlyFirst, kSearchByScriptClass>(args, compare, result);
}

// The script list layout: backing array, count and version are its first three instance fields.
bool FindListFields(ScriptingObject* list, int offsets[3])
{
    // The class chain is gathered from the object's own class up to the root, then read backwards.
    // If a base declares one instance field and the derived class two, offsets holds the base
    // field first, then the two derived ones.
    int found = 0;
    std::vector<ScriptingClass*> chain;
    for (ScriptingClass* klass = scripting_object_get_class(list); klass != nullptr;
         klass = scripting_class_get_parent(klass))
        chain.push_back(klass);
    // Base-class fields come first in an object.
    for (auto it = chain.rbegin(); it != chain.rend() && found < 3; ++it)
    {
        std::vector<ScriptingField*> fields;
        scripting_class_get_fields(*it, fields);
        for (ScriptingField* field : fields)
        {
            // Static fields are not stored in the object, so they must not use up one of the three
            // places.
            if ((scripting_field_get_flags(field) & BRANNOC_FIELD_STATIC) != 0)
                continue;
            offsets[found++] = scripting_field_get_offset(field);
            // Leaves before a fourth field could be written past the end of offsets; the outer
            // loop stops on the same count.
            if (found == 3)
                break;
        }
    }
    return found == 3;
}

// The offset is in bytes from the start of the object, header included. T must have exactly the
// field's size, because memcpy copies sizeof(T) bytes whatever the field is.
template<class T>
T ReadField(ScriptingObject* object, int offset)
{
    T value;
    std::memcpy(&value, reinterpret_cast<char*>(object) + offset, sizeof(value));
    return value;
}

template<class T>
void WriteField(ScriptingObject* object, int offset, T value)
{
    std::memcpy(reinterpret_cast<char*>(object) + offset, &value, sizeof(value));
}

// Reuses the list's backing array when it is long enough. With 3 matches and an array of 4, slots
// 0 to 2 get wrappers, slot 3 becomes null, the count becomes 3 and the version rises by one.
void FillList(ScriptingObject* list, const ComponentArray& matches, ScriptingClass* elementClass)
{
    int offsets[3];
    // A list class with fewer than three instance fields is left unchanged.
    if (!FindListFields(list, offsets))
        return;
    const size_t count = matches.size();
    ScriptingArray* array = ReadField<ScriptingArray*>(list, offsets[0]);
    if (GetScriptingArraySize(array) < count)
    {
        array = scripting_array_new(elementClass, (int)sizeof(ScriptingObject*), count);
        // If the allocation fails, the list keeps its old array, count and version.
        if (array == nullptr)
            return;
        WriteField(list, offsets[0], array);
    }
    for (size_t i = 0; i < count; ++i)
        Scripting::SetScriptingArrayObjectElementImpl(array, i, Scripting::ScriptingWrapperFor(matches[i]));
    // Clears entries left from earlier use, so the list does not keep those objects reachable
    // beyond its count.
    for (size_t i = count; i < GetScriptingArraySize(array); ++i)
        Scripting::SetScriptingArrayObjectElementImpl(array, i, nullptr);
    WriteField<int32_t>(list, offsets[1], (int32_t)count);
    // A changed version lets enumerators already running over the list notice that its contents
    // were replaced.
    WriteField<int32_t>(list, offsets[2], ReadField<int32_t>(list, offsets[2]) + 1);
}
}

// An engine class ID takes precedence. When the manager is absent or knows no ID for the class, -1
// selects the script-class search, which relies on scriptClass alone.
CompareParameters DetermineSearchMethod(ScriptingObject* systemTypeInstance)
{
    CompareParameters compare;
    compare.scriptClass = scripting_class_from_systemtypeinstance(systemTypeInstance);
    ScriptingManager* manager = GetScriptingManagerPtr();
    compare.classID = manager != nullptr ? manager->ClassIDForScriptingClass(compare.scriptClass) : -1;
    compare.searchMethod = compare.classID != -1 ? kSearchByEngineClass : kSearchByScriptClass;
    return compare;
}

ScriptingObject* ScriptingGetComponentsOfTypeFromGameObject(const ScriptingGetComponentsArgs& args)
{
    // Checked before the game object, so a null type raises even when there is no game object to
    // search.
    if (args.systemTypeInstance == nullptr)
        Scripting::RaiseArgumentException("Type cannot be null.");
    if (args.gameObject == nullptr)
        return nullptr;
    const CompareParameters compare = DetermineSearchMethod(args.systemTypeInstance);

    if (args.onlyFirst)
    {
        // Stays null when nothing matches, because the search writes the cell only on a match.
        Korva::Component* found = nullptr;
        Search<true>(args, compare, &found);
        return Scripting::ScriptingWrapperFor(found);
    }

    ComponentArray matches(kMemTempAlloc);
    Search<false>(args, compare, &matches);
    // Applies to the returned array and also to a backing array that FillList has to allocate.
    ScriptingClass* elementClass =
        args.useSearchTypeAsArrayReturnType ? compare.scriptClass : GetCommonScriptingClasses().component;
    if (args.resultList != nullptr)
    {
        FillList(args.resultList, matches, elementClass);
        return nullptr;
    }
    // No matches yield an array of length zero; null here means that the allocation failed.
    ScriptingArray* array = scripting_array_new(elementClass, (int)sizeof(ScriptingObject*), matches.size());
    if (array == nullptr)
        return nullptr;
    for (size_t i = 0; i < matches.size(); ++i)
        Scripting::SetScriptingArrayObjectElementImpl(array, i, Scripting::ScriptingWrapperFor(matches[i]));
    return ToScriptingObject(array);
}

// An engine class is answered by one direct query on the game object, without building arguments
// or walking the container. Script classes, and a null type or game object, go through the general
// search, which raises or returns null as needed.
ScriptingObject* ScriptingGetComponentsOfTypeFromGameObjectFastPath(Korva::GameObject* gameObject,
                                                                      ScriptingObject* systemTypeInstance)
{
    if (gameObject != nullptr && systemTypeInstance != nullptr)
    {
        ScriptingManager* manager = GetScriptingManagerPtr();
        ScriptingClass* klass = scripting_class_from_systemtypeinstance(systemTypeInstance);
        const int classID = manager != nullptr ? manager->ClassIDForScriptingClass(klass) : -1;
        if (classID != -1)
            return Scripting::ScriptingWrapperFor(gameObject->QueryComponentImplementation(classID));
    }
    ScriptingGetComponentsArgs args;
    args.gameObject = gameObject;
    args.systemTypeInstance = systemTypeInstance;
    args.onlyFirst = true;
    // Inactive objects are included to agree with the direct query above, which does not test for
    // activity. With recursive off the direction has no effect, and with only first set no array
    // is created.
    args.includeInactive = true;
    args.recursive = false;
    args.direction = 0;
    args.useSearchTypeAsArrayReturnType = true;
    return ScriptingGetComponentsOfTypeFromGameObject(args);
}
