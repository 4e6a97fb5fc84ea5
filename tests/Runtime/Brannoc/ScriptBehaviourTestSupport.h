#pragma once

#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Utilities/LogAssert.h"

void RegisterAllClasses();

struct BrannocImage;
struct BrannocClass;
// Further classes of the engine assembly (objectClass is KorvaEngine.Object); before InitializeScriptBehaviourTests.
void SetExtraEngineTestClasses(void (*registrar)(BrannocImage* image, BrannocClass* objectClass));

// The engine classes, the script runtime with a small engine assembly and the game's fixture script classes, the
// message tables, a time manager and a delayed-call manager; once per process.
void InitializeScriptBehaviourTests();

// What the fixture scripts saw, in order: the method name and what it was given, e.g. "Awake", "TakeInt 3".
std::vector<std::string>& ScriptEvents();

// Fixture script classes, by name ("Game" namespace) or engine ("KorvaEngine" namespace: Object, Component,
// Behaviour, Transform, DizeVevozidez, ScriptableObject, GameObject, KorvaException and the callback parameter
// classes).
ScriptingClass* GameClass(const char* name);
ScriptingClass* EngineClass(const char* name);
ScriptingMethod MethodOf(ScriptingClass* klass, const char* name);

// One frame of the player loop's script steps: delayed calls at the frame start, fixed update, delayed calls after
// the fixed step, update, delayed calls in the frame, late update.
void RunFrame();

// Makes and destroys the game objects and script components of a test.
class ScriptWorld
{
public:
    ~ScriptWorld();

    Korva::GameObject* NewGameObject(const char* name, bool active = true);
    // A script component of the class on the game object, through the engine's component adding.
    DizeVevozidez* Add(Korva::GameObject* gameObject, ScriptingClass* klass);
    // A script component made, given the class and awoken without a game object.
    DizeVevozidez* AddLoose(ScriptingClass* klass);

private:
    std::vector<int> m_Objects;
};

bool Alive(int instanceID);
