/*
 * Gives tests behaviours that log each pass they receive and can run a test's action inside it.
 * Joining puts one list node per pass into the matching manager under the behaviour's key; a
 * manager's call then ends in Called, which writes to the one shared log before the action runs.
 * Class start-up has to come before a world makes objects, because Produce works from the
 * registered classes.
 */
#include "BehaviourTestSupport.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ManagerContext.h"

IMPLEMENT_CLASS_FULL(TestBehaviour, TestBehaviour, false, nullptr, nullptr, nullptr)

std::vector<std::string>& CallLog()
{
    static std::vector<std::string> log;
    return log;
}

// Each manager gets a node of its own, so the three memberships are held apart, while the one key
// orders the behaviour in all of them.
void TestBehaviour::AddToManager()
{
    GetBehaviourManager().AddBehaviour(m_UpdateNode, m_Key);
    GetFixedBehaviourManager().AddBehaviour(m_FixedNode, m_Key);
    GetLateBehaviourManager().AddBehaviour(m_LateNode, m_Key);
}

void TestBehaviour::RemoveFromManager()
{
    GetBehaviourManager().RemoveBehaviour(m_UpdateNode);
    GetFixedBehaviourManager().RemoveBehaviour(m_FixedNode);
    GetLateBehaviourManager().RemoveBehaviour(m_LateNode);
}

void TestBehaviour::Called(const char* pass)
{
    // Logged before the action, so the call is on record even if the action destroys this object;
    // the name "b" in Update gives "b:U".
    CallLog().push_back(m_Name + ":" + pass);
    if (m_Action)
    {
        // The action may destroy this behaviour: keep it alive outside the object.
        std::function<void(TestBehaviour&, const std::string&)> action = m_Action;
        // This has to stay the last statement: the object may be gone when the action returns, so
        // no member may be used after it.
        action(*this, pass);
    }
}

void InitializeBehaviourTestClasses()
{
    static bool initialized = false;
    if (initialized)
        return;
    // Set before the work, so a nested call returns at once.
    initialized = true;
    RegisterAllClasses();
    RegisterClass_TestBehaviour();
    Object::InitializeAllClasses();
    LogRecorder recorder;
    Korva::GameObject::InitializeMessageIdentifiers();
    Object::CallInitializeClass();
    Object::CallPostInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
    ManagerContextInitializeClasses();
    SetManagerPtrInContext(ManagerContext::kTimeManager,
                           Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kDelayedCallManager,
                           Object::Produce(ClassID(DelayedCallManager), 0, kMemBaseObject, kCreateObjectDefault));
}

BehaviourWorld::~BehaviourWorld()
{
    // The world holds instance IDs, not pointers, so an object the test has already destroyed
    // looks up as null and is skipped.
    for (int instanceID : m_GameObjects)
    {
        Korva::GameObject* gameObject = static_cast<Korva::GameObject*>(Object::IDToPointer(instanceID));
        if (gameObject == nullptr)
            continue;
        while (gameObject->GetComponentCount() != 0)
        {
            Korva::Component* component = gameObject->GetComponentPtrAtIndex(gameObject->GetComponentCount() - 1);
            gameObject->RemoveComponentAtIndex(gameObject->GetComponentCount() - 1);
            DestroySingleObject(component);
        }
        DestroySingleObject(gameObject);
    }
    CallLog().clear();
}

Korva::GameObject* BehaviourWorld::NewGameObject(const char* name, bool active)
{
    Korva::GameObject* gameObject = static_cast<Korva::GameObject*>(
        Object::Produce(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
    gameObject->Reset();
    gameObject->SetName(name);
    if (active)
        gameObject->Activate();
    m_GameObjects.push_back(gameObject->GetInstanceID());
    return gameObject;
}

TestBehaviour* BehaviourWorld::Add(const char* name, int key, bool active, bool enabled)
{
    Korva::GameObject* gameObject = NewGameObject(name, active);
    TestBehaviour* behaviour = static_cast<TestBehaviour*>(
        Object::Produce(kTestBehaviourClassID, 0, kMemBaseObject, kCreateObjectDefault));
    behaviour->Reset();
    behaviour->m_Name = name;
    behaviour->m_Key = key;
    // Done before attaching, so the component arrives on an active game object already disabled.
    if (!enabled)
        behaviour->SetEnabled(false);
    gameObject->AddComponentInternal(behaviour);
    return behaviour;
}

void BehaviourWorld::Destroy(TestBehaviour* behaviour)
{
    if (Korva::GameObject* gameObject = behaviour->GetGameObjectPtr())
        gameObject->RemoveComponentAtIndex(gameObject->GetComponentIndex(behaviour));
    DestroySingleObject(behaviour);
}
