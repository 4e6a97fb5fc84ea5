#pragma once

#include <map>
#include <string>
#include <vector>

#include "GameObjectTestSupport.h"
#include "ObjectTestSupport.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Graphics/Transform.h"

// Registers the engine's classes and small fixture classes under the IDs, names and bases of the engine classes
// the requirement tables name (renderers, physics, audio, camera, ...), then initialises them, once per process.
// GUILayer is registered with a factory that produces nothing.
void InitializeComponentTestClasses();

// Script classes of the test runtime, defined once per process by InitializeComponentTestClasses.
struct TestScriptClasses
{
    ScriptingClass* behaviour; // KorvaEngine.DizeVevozidez
    ScriptingClass* engineRigidbody; // KorvaEngine.Rigidbody, the engine class's script class
    ScriptingClass* engineRigidbody2D; // korvaengine.Rigidbody2D
    ScriptingClass* engineCollider; // KorvaEngine.Collider
    ScriptingClass* controller; // Game.Controller : DizeVevozidez
    ScriptingClass* player; // Game.Player : Controller
    ScriptingClass* helper; // Game.Helper : DizeVevozidez
    ScriptingClass* broken; // Game.Broken : DizeVevozidez
    ScriptingClass* mover; // Game.Mover : DizeVevozidez
    ScriptingClass* gizmo; // Game.Gizmo
    ScriptingClass* abstractBroken; // Game.AbstractBroken : DizeVevozidez, abstract
    ScriptingClass* genericBroken; // Game.GenericBroken : DizeVevozidez, a generic definition
};
const TestScriptClasses& GetTestScriptClasses();

// What the test assembly's KorvaEngine.AttributeHelperEngine answers for a script class: its required component
// types (null entries allowed) and the ancestor that forbids a second instance per game object.
struct TestScriptAttributes
{
    std::map<ScriptingClass*, std::vector<ScriptingClass*>> requiredTypes;
    std::map<ScriptingClass*, ScriptingClass*> disallowingParent;
};
TestScriptAttributes& GetTestScriptAttributes();

class BrannocScript;
// A script asset for the class, registered with the script manager and awoken (its cache built).
BrannocScript* AddTestScript(ScriptingClass* klass, bool isEditorScript = false);
// Forgets the attributes and destroys the script assets made by AddTestScript.
void ClearTestScripts();

// An active game object with a name and no components.
Korva::GameObject* NewActiveGameObject(const char* name);
// Class names of the game object's components, in order.
std::vector<std::string> ComponentNames(const Korva::GameObject& gameObject);
// Destroys a hierarchy whatever its state (for test clean-up).
// Destroys the game object still registered under the ID, if any.
void DestroyForCleanup(int instanceID);

// What the recording fixture components saw: "awake <mode>", "deactivate <op>", "will destroy", with names.
struct ComponentEvent
{
    std::string what;
    int instanceID;
    int value;
};
std::vector<ComponentEvent>& ComponentEvents();
// Run by the recording fixture components after each deactivation they record (null: nothing).
void (*&OnComponentDeactivate())(Korva::Component& component, int operation);

