// Particle collisions in a whole player stepped on a virtual 60 Hz clock: particles dropped under gravity onto a
// plane and onto a static box, and the scripts told of the hits. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/CollisionProbePlayer.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/ParticleSystem/Modules/CollisionModule.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace KE = KorvaEngine;

namespace
{
const char kCollisionProbeAssembly[] = "Assembly-CollisionProbe.dll";

void RegisterCollisionProbeAssembly(BrannocImage* image)
{
    collisionprobe::DefineProbe(image, "CollisionProbe");
}

class CollisionPlayerTest : public CollisionProbePlayerFixture
{
protected:
    void SetUp() override
    {
        // Main data holds two game objects with the probe script: one becomes the floor, one the system.
        StartWithProbes(kCollisionProbeAssembly, &RegisterCollisionProbeAssembly, "CollisionProbe",
                        {"FloorProbe", "SystemProbe"});
    }

    // A static box of edge size whose top face is y = 0, centred on x.
    static BoxCollider& AddFloorBox(Korva::GameObject& gameObject, float x)
    {
        gameObject.QueryComponent<Transform>()->SetPosition(Vector3f(x, -1.0f, 0.0f));
        KorvaStr error;
        BoxCollider* box = static_cast<BoxCollider*>(AddComponent(gameObject, "BoxCollider", &error));
        box->SetSize(Vector3f(4.0f, 2.0f, 4.0f));
        return *box;
    }

    // A world-space system at (x, 1, 0) whose burst of 3 still particles falls under gravity.
    static ParticleSystem& AddDropper(Korva::GameObject& gameObject, float x)
    {
        gameObject.QueryComponent<Transform>()->SetPosition(Vector3f(x, 1.0f, 0.0f));
        KorvaStr error;
        ParticleSystem& system = *static_cast<ParticleSystem*>(AddComponent(gameObject, "ParticleSystem", &error));
        ParticleSystemReadOnlyState& ro = system.GetReadOnlyState();
        ro.looping = false;
        ro.lengthInSec = 5.0f;
        ro.moveWithTransform = false;
        InitialModule& initial = system.GetInitialModule();
        initial.startLifetime.scalar = 10.0f;
        initial.startLifetime.RebuildOptimizedCurves();
        initial.startSpeed.scalar = 0.0f;
        initial.startSpeed.RebuildOptimizedCurves();
        initial.gravityModifier = 1.0f;
        system.GetShapeModule().SetEnabled(false);
        ParticleSystemEmissionData& emission = system.GetEmissionModule().GetEmissionData();
        emission.rate.scalar = 0.0f;
        emission.rate.RebuildOptimizedCurves();
        emission.burstCount = 1;
        emission.burstTime[0] = 0.0f;
        emission.burstParticleCount[0] = 3;
        CollisionModule& collision = system.GetCollisionModule();
        collision.enabled = true;
        collision.bounce = 0.6f;
        collision.dampen = 0.2f;
        system.Play();
        return system;
    }
};

// Both kinds of collision: the velocity after the bounce is the response to the velocity the step reached, the
// particles stay above the surface, and the killing variants lose their particles in the frame of the hit.
TEST_F(CollisionPlayerTest, DropsBounceOffAPlaneAndAStaticBox)
{
    ASSERT_NE(nullptr, GetRaycastInterface());
    Korva::GameObject& ground = CreateGameObject("Ground", "Transform", nullptr);
    Korva::GameObject& floor = CreateGameObject("Floor", "Transform", nullptr);
    AddFloorBox(floor, 10.0f);

    enum
    {
        kPlane,
        kWorld,
        kPlaneKillSpeed,
        kWorldEnergy,
        kCount
    };
    const float xs[kCount] = {0.0f, 10.0f, 20.0f, 10.5f};
    ParticleSystem* systems[kCount];
    for (int i = 0; i < kCount; ++i)
    {
        systems[i] = &AddDropper(CreateGameObject("Dropper", "Transform", nullptr), xs[i]);
        CollisionModule& collision = systems[i]->GetCollisionModule();
        const bool world = i == kWorld || i == kWorldEnergy;
        collision.type = world ? kCollisionTypeWorld : kCollisionTypePlanes;
        collision.plane0 = ground.QueryComponent<Transform>();
        if (i == kPlaneKillSpeed)
            collision.minKillSpeed = 100.0f;
        if (i == kWorldEnergy)
            collision.energyLossOnCollision = 1.0f;
    }
    // The plane at y = 0 lies under the kill-speed system too (a plane is infinite).
    const float radius = systems[kPlane]->GetCollisionModule().particleRadius;

    int bounceFrame[kCount] = {-1, -1, -1, -1};
    for (int frame = 0; frame < 90; ++frame)
    {
        Vector3f before[kCount];
        size_t countBefore[kCount];
        for (int i = 0; i < kCount; ++i)
        {
            countBefore[i] = systems[i]->GetParticleCount();
            before[i] = countBefore[i] > 0 ? systems[i]->GetParticles().velocity[0] : Vector3f::zero;
        }
        PlayerLoop(false, true, nullptr);
        const float dt = GetTimeManager().GetDeltaTime();
        const Vector3f gravity = GetIPhysics()->GetGravity();
        for (int i = 0; i < kCount; ++i)
        {
            ParticleSystemParticles& ps = systems[i]->GetParticles();
            if (bounceFrame[i] >= 0 || countBefore[i] == 0)
                continue;
            if (i == kPlaneKillSpeed || i == kWorldEnergy)
            {
                if (ps.array_size() == 0)
                    bounceFrame[i] = frame;
                continue;
            }
            ASSERT_EQ(3u, ps.array_size()) << i << " frame " << frame;
            if (ps.velocity[0].y <= 0.0f)
                continue;
            bounceFrame[i] = frame;
            // The step's velocity before the response: last frame's plus this frame's gravity.
            const float incoming = before[i].y + gravity.y * dt;
            for (size_t p = 0; p < ps.array_size(); ++p)
            {
                EXPECT_NEAR(0.8f * 0.6f * -incoming, ps.velocity[p].y, 1e-4f) << i;
                EXPECT_NEAR(0.0f, ps.velocity[p].x, 1e-6f) << i;
                EXPECT_GE(ps.position[p].y, i == kPlane ? radius - 1e-4f : 0.0f) << i;
            }
        }
    }
    // One drop of 1 under gravity: the same frame for the plane (hit at the radius) give or take one.
    EXPECT_GT(bounceFrame[kPlane], 10);
    EXPECT_GT(bounceFrame[kWorld], 10);
    EXPECT_LE(std::abs(bounceFrame[kPlane] - bounceFrame[kWorld]), 1);
    EXPECT_EQ(bounceFrame[kPlane], bounceFrame[kPlaneKillSpeed]);
    EXPECT_EQ(bounceFrame[kWorld], bounceFrame[kWorldEnergy]);
}

// Hits on the box reach the script on the floor's object and the one on the system's object, each naming the
// other's game object, in the frame of the hit; plane hits send nothing.
TEST_F(CollisionPlayerTest, ScriptsHearOfWorldHitsOnly)
{
    Korva::GameObject* floorProbe = FindProbe("FloorProbe");
    Korva::GameObject* systemProbe = FindProbe("SystemProbe");
    ASSERT_NE(nullptr, floorProbe);
    ASSERT_NE(nullptr, systemProbe);
    AddFloorBox(*floorProbe, 0.0f);
    ParticleSystem& system = AddDropper(*systemProbe, 0.0f);
    system.GetCollisionModule().type = kCollisionTypeWorld;
    system.GetCollisionModule().collisionMessages = true;

    // A plane-collision system above the same floor, with messages on: it never reports.
    Korva::GameObject& ground = CreateGameObject("Ground", "Transform", nullptr);
    ground.QueryComponent<Transform>()->SetPosition(Vector3f(0, 0.5f, 0));
    ParticleSystem& planes = AddDropper(CreateGameObject("PlaneDropper", "Transform", nullptr), 1.0f);
    planes.GetCollisionModule().plane0 = ground.QueryComponent<Transform>();
    planes.GetCollisionModule().collisionMessages = true;

    int hitFrame = -1;
    for (collisionprobe::Frame() = 0; collisionprobe::Frame() < 60 && hitFrame < 0; ++collisionprobe::Frame())
    {
        PlayerLoop(false, true, nullptr);
        if (system.GetParticleCount() > 0 && system.GetParticles().velocity[0].y > 0.0f)
            hitFrame = collisionprobe::Frame();
    }
    ASSERT_GE(hitFrame, 0);
    std::vector<std::string> expected = {std::to_string(hitFrame) + " SystemProbe FloorProbe",
                                         std::to_string(hitFrame) + " FloorProbe SystemProbe"};
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> calls = collisionprobe::Calls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(expected, calls);
    EXPECT_GT(planes.GetParticles().velocity[0].y, 0.0f) << "the plane was hit before the box";
}
}
