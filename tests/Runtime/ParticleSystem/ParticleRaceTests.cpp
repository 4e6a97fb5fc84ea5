// What the particle update reads after the main thread runs scripts again: the update job computes its bounds from
// the renderer settings copied before the jobs started (LateUpdate may change them meanwhile), and the collision
// messages of EndUpdateAll survive scripts that add, remove or destroy systems while they are sent. Without
// workers a job runs only when its fence is waited on, so a change made too early shows in the bounds.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/ParticleSystem/Modules/CollisionModule.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"

namespace
{
class ParticleRaceTest : public testing::TestWithParam<int>
{
protected:
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void SetUp() override
    {
        m_Time = static_cast<TimeManager*>(
            Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
        m_Time->Reset();
        SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
        m_Quality = static_cast<QualitySettings*>(
            Object::Produce(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
        m_Quality->Reset();
        SetManagerPtrInContext(ManagerContext::kQualitySettings, m_Quality);
        TestEvents().clear();
        CreateJobQueue(GetParam());
    }
    void TearDown() override
    {
        TestScriptHook() = nullptr;
        DestroyJobQueue();
        // Some were destroyed by the test's scripts.
        for (int instanceID : m_GameObjects)
            if (Object* gameObject = Object::IDToPointer(instanceID))
                DestroyHierarchy(static_cast<Korva::GameObject*>(gameObject));
        EXPECT_TRUE(gParticleSystemManager.systems.empty());
        SetManagerPtrInContext(ManagerContext::kQualitySettings, nullptr);
        DestroySingleObject(m_Quality);
        SetManagerPtrInContext(ManagerContext::kTimeManager, nullptr);
        DestroySingleObject(m_Time);
        TestEvents().clear();
    }

    // A playing system that emits nothing by itself; a script on its game object records its messages.
    ParticleSystem* MakeSystem(const char* name, bool withRenderer)
    {
        Korva::GameObject* gameObject = NewGameObjectWithTransform(name);
        m_GameObjects.push_back(gameObject->GetInstanceID());
        ParticleSystem* system = AddTestComponent<ParticleSystem>(*gameObject);
        if (withRenderer)
            AddTestComponent<ParticleSystemRenderer>(*gameObject);
        AddTestComponent<TestScript>(*gameObject);
        ParticleSystemReadOnlyState& ro = system->GetReadOnlyState();
        ro.playOnAwake = false;
        system->GetInitialModule().startLifetime.scalar = 100.0f;
        system->GetInitialModule().startSpeed.scalar = 0.0f;
        system->GetInitialModule().startSize.scalar = 1.0f;
        system->GetShapeModule().enabled = false;
        system->GetEmissionModule().GetEmissionData().rate.scalar = 0.0f;
        system->GetEmissionModule().GetEmissionData().rate.RebuildOptimizedCurves();
        gameObject->Activate();
        system->Play();
        return system;
    }

    TimeManager* m_Time = nullptr;
    QualitySettings* m_Quality = nullptr;
    std::vector<int> m_GameObjects;
};

ParticleSystemRenderer& RendererOf(ParticleSystem& system)
{
    return *static_cast<ParticleSystemRenderer*>(
        system.GetGameObject().QueryComponentImplementation(ClassID(ParticleSystemRenderer)));
}
}

// A LateUpdate script switches the renderer to stretched particles between the jobs' start and their finish: this
// frame's bounds still hold the plain particles; the next frame's are stretched.
TEST_P(ParticleRaceTest, BoundsUseTheRendererSettingsCopiedBeforeTheJobs)
{
    ParticleSystem* system = MakeSystem("Particles", true);
    ParticleSystemRenderer& renderer = RendererOf(*system);
    renderer.m_Data.m_RenderMode = kPSRMBillboard;
    ParticleSystem::StartParticles(*system, system->GetParticles(), 0.0f, 0.0f, 0.0f, 0, 1, 0.0f);
    ParticleSystemParticles& particles = system->GetParticles();
    particles.position[0] = Vector3f::zero;
    particles.velocity[0] = Vector3f(0.0f, 0.0f, 1.0f);
    particles.size[0] = 1.0f;

    m_Time->SetDeltaTime(0.01f);
    ParticleSystem::BeginUpdateAll();
    // What LateUpdate does.
    renderer.m_Data.m_RenderMode = kPSRMStretch3D;
    renderer.m_Data.m_VelocityScale = 100.0f;
    renderer.m_Data.m_LengthScale = 0.0f;
    ParticleSystem::EndUpdateAll();
    // Billboards: the particle at z 0.01 with the size margin 0.71.
    EXPECT_NEAR(-0.7f, system->GetState().bounds.m_Min.z, 0.01f);

    ParticleSystem::BeginUpdateAll();
    ParticleSystem::EndUpdateAll();
    // Stretched 100 × the speed behind the particle.
    EXPECT_NEAR(-100.7f, system->GetState().bounds.m_Min.z, 0.1f);
}

// The first system's OnParticleCollision script takes the last one out of the update list and destroys the third:
// the second system still gets its message, the ones that left get none.
TEST_P(ParticleRaceTest, CollisionScriptsChangingTheUpdateListWhileMessagesAreSent)
{
    Korva::GameObject* body = NewGameObjectWithTransform("Body");
    m_GameObjects.push_back(body->GetInstanceID());
    AddTestComponent<TestScript>(*body);
    const int bodyID = body->QueryComponentImplementation(kTestScriptClassID)->GetInstanceID();

    std::vector<ParticleSystem*> systems;
    const char* names[4] = {"A", "B", "C", "D"};
    for (const char* name : names)
    {
        ParticleSystem* system = MakeSystem(name, false);
        system->GetCollisionModule().enabled = true;
        system->GetCollisionModule().collisionMessages = true;
        systems.push_back(system);
    }
    ASSERT_EQ(4u, gParticleSystemManager.systems.size());
    ASSERT_EQ(systems[0], gParticleSystemManager.systems[0]);

    bool changed = false;
    TestScriptHook() = [&](Korva::Component& receiver, int messageID) {
        if (changed || messageID != kParticleCollisionEvent.messageID ||
            receiver.GetGameObjectPtr() != &systems[0]->GetGameObject())
            return;
        changed = true;
        systems[3]->RemoveFromManager();
        DestroyHierarchy(&systems[2]->GetGameObject());
    };

    m_Time->SetDeltaTime(0.01f);
    ParticleSystem::BeginUpdateAll();
    for (int i = 0; i < 4; ++i)
        systems[i]->GetParticles().collisionEvents.AddEvent(
            ParticleCollisionEvent(Vector3f::zero, Vector3f(0, 1, 0), Vector3f::zero, bodyID, bodyID));
    ParticleSystem::EndUpdateAll();
    ASSERT_TRUE(changed);

    // Messages per receiving game object's name (the body hears from each sender once).
    std::map<std::string, int> received;
    for (const TestEvent& event : TestEvents())
    {
        if (event.value != kParticleCollisionEvent.messageID)
            continue;
        Object* object = Object::IDToPointer(event.instanceID);
        ASSERT_NE(nullptr, object);
        received[static_cast<Korva::Component*>(object)->GetGameObject().GetName()] += 1;
    }
    const std::map<std::string, int> expected = {{"A", 1}, {"B", 1}, {"Body", 2}};
    EXPECT_EQ(expected, received);

    systems[3]->GetState().isPlaying = false;
}

INSTANTIATE_TEST_SUITE_P(Workers, ParticleRaceTest, testing::Values(0, 3),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Workers"; });
