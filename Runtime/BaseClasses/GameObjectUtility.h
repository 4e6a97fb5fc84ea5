#pragma once

#include <cstdarg>

#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

class Object;
class BrannocScript;
struct ScriptingArray;
namespace Korva
{
class GameObject;
class Component;
}

// One entry of a collection: an engine class, with the script class for a script component.
struct AddComponentData
{
    int classID;
    ScriptingClass* scriptClass;
};
typedef dynamic_array<AddComponentData> AddComponentList;

// Errors replace the content of error; a null error fails the same way without the text.

// The error of a destroy asked for while the game object is being activated or deactivated.
extern const char* const kActivatingGameObjectMessage;

// False when a component derived from classID is there and the class may appear only once, or when a
// component of the game object conflicts with the class.
bool CanAddComponent(Korva::GameObject& gameObject, int classID);
// Whether no script component of the game object already has the class's disallowing parent (or a class
// derived from it); on false existing receives that component's class.
bool CanAddScript(Korva::GameObject& gameObject, ScriptingClass* klass, ScriptingClass*& disallowingParent,
                  ScriptingClass*& existing);
bool IsComponentSubclassOfBrannocClass(Korva::Component& component, ScriptingClass* klass);
// True for a concrete class; for an abstract one the error lists its concrete derived classes.
bool CheckForAbstractClass(Korva::GameObject& gameObject, int classID, KorvaStr* error);
// Everything to create for the request, requirements first, the request last. Creates nothing.
bool CollectComponentsWithoutAdding(Korva::GameObject& gameObject, int classID, ScriptingClass* scriptClass,
                                    AddComponentList& addList, AddComponentList& processed, KorvaStr* error);

// The requested component, or null when it could not be added (requirements created before it stay).
Korva::Component* AddComponent(Korva::GameObject& gameObject, int classID, ScriptingClass* scriptClass,
                               KorvaStr* error);
// By engine class name (a leading "KorvaEngine." is ignored) or script class name.
Korva::Component* AddComponent(Korva::GameObject& gameObject, const char* className, KorvaStr* error);
// One component without the rules; appends its error text.
Korva::Component* AddComponentUnchecked(Korva::GameObject& gameObject, int classID, ScriptingClass* scriptClass,
                                        BrannocScript* script, KorvaStr* error);
// Looks up the runtime script of the class.
Korva::Component* AddComponentUnchecked(Korva::GameObject& gameObject, int classID, ScriptingClass* scriptClass,
                                        KorvaStr* error);

// A new active game object with the named components; the list ends with a null name.
Korva::GameObject& CreateGameObject(const KorvaStr& name, const char* componentName, ...);
Korva::GameObject& CreateGameObjectWithHideFlags(const KorvaStr& name, bool activate, int hideFlags,
                                                 const char* componentName, ...);
void ActivateGameObject(Korva::GameObject& gameObject, const KorvaStr& name);
void SetNameAndResetGameObject(Korva::GameObject& gameObject, const KorvaStr& name);
// Each failure is logged; the next name follows.
void AddComponentsFromVAList(Korva::GameObject& gameObject, const char* first, va_list rest);


// Called for every game object of a hierarchy about to be destroyed.
typedef void DestroyedGameObjectCallback(Korva::GameObject& gameObject);
void SetDestroyedGameObjectCallback(DestroyedGameObjectCallback* callback);
void InvokeDestroyedCallback(Korva::GameObject& gameObject);

// Script entry points: a game object named name ("New Game Object" for null) with a Transform; a component of
// the class a script type object stands for, as its script wrapper, or null with a logged message.
Korva::GameObject* BrannocCreateGameObject(const char* name);
ScriptingObject* BrannocAddComponentWithType(Korva::GameObject& gameObject, ScriptingObject* systemType);

// The component types a script class requires, from the script side's attribute query; null when none.
ScriptingArray* RequiredComponentsOf(ScriptingClass* klass);
// The text refusing to add a script component whose script type is not a script component's.
KorvaStr AddScriptTypeErrorText(int type, bool isEditorScript, const char* className);

class MessageIdentifier;
struct MessageData;
// Sends the message to every active game object in ascending instance-ID order; one destroyed or deactivated by
// an earlier receiver is skipped, one created by a receiver does not receive it.
void SendMessageToEveryone(const MessageIdentifier& message, MessageData& data);
