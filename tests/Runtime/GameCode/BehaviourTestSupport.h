#pragma once

#include <functional>
#include <string>
#include <vector>

#include "../BaseClasses/ObjectTestSupport.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Input/TimeManager.h"

enum
{
    kTestBehaviourClassID = 291 // Behaviour -> joins the update, fixed and late managers under its key
};

// Records "<name>:U", "<name>:F" and "<name>:L" for its calls and runs an optional action in each.
class TestBehaviour : public Behaviour
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestBehaviour, Behaviour, kTestBehaviourClassID)
public:
    TestBehaviour(MemLabelId label, ObjectCreationMode mode)
        : Behaviour(label, mode), m_UpdateNode(this), m_FixedNode(this), m_LateNode(this)
    {
    }

    void Update() override { Called("U"); }
    void FixedUpdate() override { Called("F"); }
    void LateUpdate() override { Called("L"); }
    void AddToManager() override;
    void RemoveFromManager() override;

    std::string m_Name;
    int m_Key = 0;
    // Runs after the call is recorded; the pass is "U", "F" or "L". It may destroy the behaviour.
    std::function<void(TestBehaviour&, const std::string&)> m_Action;

private:
    void Called(const char* pass);

    BehaviourListNode m_UpdateNode;
    BehaviourListNode m_FixedNode;
    BehaviourListNode m_LateNode;
};

std::vector<std::string>& CallLog();

// Registers and initialises the engine and fixture classes, the manager context, and puts a time manager and a
// delayed-call manager in their slots; once per process.
void InitializeBehaviourTestClasses();

// Owns the game objects and behaviours a test makes and destroys what is still alive at the end.
class BehaviourWorld
{
public:
    ~BehaviourWorld();

    Korva::GameObject* NewGameObject(const char* name, bool active);
    // A behaviour with the key on a new game object of the same name.
    TestBehaviour* Add(const char* name, int key, bool active = true, bool enabled = true);
    // Detaches the behaviour from its game object and destroys it.
    static void Destroy(TestBehaviour* behaviour);

private:
    std::vector<int> m_GameObjects;
};
