#pragma once

// Free functions over the scene: finding game objects by tag and the main camera, collecting components of a
// subtree, resetting an object, describing an object for messages, and the built-in primitive shapes.
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

class Object;
class Behaviour;
class BrannocScript;
namespace Korva
{
class GameObject;
class Component;
}

// The primitive shapes, in CreatePrimitive's numbering.
enum PrimitiveType
{
    kPrimitiveSphere = 0,
    kPrimitiveCapsule = 1,
    kPrimitiveCylinder = 2,
    kPrimitiveCube = 3,
    kPrimitivePlane = 4,
    kPrimitiveQuad = 5
};

// The first active game object with that tag, in the order of the active tagged list; never one with tag 0.
Korva::GameObject* FindGameObjectWithTag(unsigned tag);
void FindGameObjectsWithTag(unsigned tag, dynamic_array<Korva::GameObject*>& result);
// The camera component of the first main-camera-tagged active game object whose camera is enabled; null if none.
Behaviour* FindMainCamera();
// The tag number of the name; raises a script exception for a null or unknown name.
int ExtractTagThrowing(ICallString& name);

// For a script component class: the first script component whose script class is the script's class or derives
// from it. For any other class: the first component derived from classID.
Korva::Component* GetComponentWithScript(Korva::GameObject& gameObject, int classID, BrannocScript* script);
// Depth first over the subtree: every component derived from classID, in component order; the components of
// inactive game objects are left out unless includeInactive.
void GetComponentsInChildren(const Korva::GameObject& gameObject, bool includeInactive, int classID,
                             dynamic_array<Korva::Component*>& result);
// The same for components of exactly classID (kExactType), without the activity test.
template<bool kExactType>
void GetComponentsInChildrenImpl(Korva::GameObject& gameObject, int classID, dynamic_array<Korva::Component*>& result);
// From the game object up through its parents: the first component of exactly classID.
Korva::Component* FindAncestorComponentExactTypeImpl(Korva::GameObject& gameObject, int classID);

// Reset, SmartReset, then the awake of an object made from code.
void SmartResetObject(Object& object);

// "null", or "name (type)" with the script class's full name or "KorvaEngine." and the class name.
KorvaStr KorvaObjectToString(Object* object);
// The names from the root down to the game object (of a component), joined with '/'; empty for anything else.
KorvaStr GetSceneHierarchyPath(Object* object);
// "Scene hierarchy path \"path\"", or empty.
KorvaStr GetSceneHierarchyPathDescriptive(Object* object);

// A new game object of the primitive shape, named after it; null for an unknown type.
Korva::GameObject* CreatePrimitive(int type);
Korva::GameObject* CreatePrimitive(const KorvaStr& name, int type);
