#pragma once

// Component queries for scripts: the components of a script type on a game object, its children or its parents.
#include <cstdint>

#include "Runtime/Scripting/Backend/ScriptingTypes.h"

class Object;
namespace Korva
{
class GameObject;
}

struct ScriptingGetComponentsArgs
{
    Korva::GameObject* gameObject = nullptr;
    // The System.Type asked for.
    ScriptingObject* systemTypeInstance = nullptr;
    // A List<T> to fill instead of returning an array; null for an array.
    ScriptingObject* resultList = nullptr;
    bool recursive = false;
    bool onlyFirst = false;
    bool includeInactive = false;
    // 0 down (the game object and its children), 1 up (the game object and its parents).
    int32_t direction = 0;
    // The array's element class is the searched type; otherwise Component.
    bool useSearchTypeAsArrayReturnType = false;
};

enum ComponentSearchMethod
{
    // An engine class: the class ID or a derived one.
    kSearchByEngineClass = 0,
    // A script class: script components whose class is it or derived from it.
    kSearchByScriptClass = 2
};

struct CompareParameters
{
    int searchMethod = kSearchByEngineClass;
    int classID = -1;
    ScriptingClass* scriptClass = nullptr;
};

// From the System.Type; the type must not be null.
CompareParameters DetermineSearchMethod(ScriptingObject* systemTypeInstance);

// The first match's wrapper (only first), a new array, or null (a result list filled, or nothing found for only
// first). A null type raises ArgumentException into the calling script.
ScriptingObject* ScriptingGetComponentsOfTypeFromGameObject(const ScriptingGetComponentsArgs& args);
// The first component of the type, active or not, on the game object only.
ScriptingObject* ScriptingGetComponentsOfTypeFromGameObjectFastPath(Korva::GameObject* gameObject,
                                                                      ScriptingObject* systemTypeInstance);
