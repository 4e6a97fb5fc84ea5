// The world particle collider's messages reaching scripts: a mesh emitter's stream falls onto a Bullet floor in a
// player over built data, and a probe script on the floor and one on the emitter's object hear of each hit. Each
// test runs in a process of its own.
#include <gtest/gtest.h>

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
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/CollisionProbePlayer.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/ParticlesLegacy/MeshParticleEmitter.h"
#include "Runtime/ParticlesLegacy/WorldParticleCollider.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace KE = KorvaEngine;

namespace
{
const char kLegacyProbeAssembly[] = "Assembly-LegacyCollisionProbe.dll";

void RegisterLegacyProbeAssembly(BrannocImage* image)
{
    collisionprobe::DefineProbe(image, "LegacyCollisionProbe");
}

class LegacyColliderScriptTest : public CollisionProbePlayerFixture
{
protected:
    void SetUp() override
    {
        // Main data holds two game objects with the probe script: one becomes the floor, one the fountain.
        StartWithProbes(kLegacyProbeAssembly, &RegisterLegacyProbeAssembly, "LegacyCollisionProbe",
                        {"FloorProbe", "FountainProbe"});
    }
};

// A horizontal quad mesh at height 2 emits downwards at 10 units a second onto a static box whose top is y = 0:
// every hit leaves the frame at (0, 5, 0) and 0.51 × its size above the floor, and for each hit the script on the
// emitter's object hears of the floor first, then the floor's script of the emitter's object, in that frame.
TEST_F(LegacyColliderScriptTest, ScriptsOnBothSidesHearOfEachHitColliderSideFirst)
{
    Korva::GameObject* floor = FindProbe("FloorProbe");
    Korva::GameObject* fountain = FindProbe("FountainProbe");
    ASSERT_NE(nullptr, floor);
    ASSERT_NE(nullptr, fountain);
    floor->QueryComponent<Transform>()->SetPosition(Vector3f(0.0f, -0.5f, 0.0f));
    KorvaStr error;
    BoxCollider* box = static_cast<BoxCollider*>(AddComponent(*floor, "BoxCollider", &error));
    ASSERT_NE(nullptr, box) << error;
    box->SetSize(Vector3f(20.0f, 1.0f, 20.0f));

    Mesh* quad = CreateObjectFromCode<Mesh>();
    const Vector3f vertices[4] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 0, 1), Vector3f(0, 0, 1)};
    quad->SetVertices(vertices, 4);
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    quad->SetIndices(indices, 6, 0, kPrimitiveTriangles);

    fountain->QueryComponent<Transform>()->SetPosition(Vector3f(-0.5f, 2.0f, -0.5f));
    for (const char* component : {"MeshParticleEmitter", "ParticleAnimator", "WorldParticleCollider"})
        ASSERT_NE(nullptr, AddComponent(*fountain, component, &error)) << component << ": " << error;
    MeshParticleEmitter& emitter = *fountain->QueryComponent<MeshParticleEmitter>();
    emitter.m_Mesh = PPtr<Mesh>(quad);
    emitter.m_InterpolateTriangles = true;
    emitter.m_LocalVelocity = Vector3f(0.0f, -10.0f, 0.0f);
    emitter.m_MinEmission = emitter.m_MaxEmission = 30.0f;
    emitter.m_MinSize = 0.1f;
    emitter.m_MaxSize = 0.3f;
    fountain->QueryComponent<WorldParticleCollider>()->m_SendCollisionMessage = true;

    std::vector<std::string> expected;
    for (collisionprobe::Frame() = 0; collisionprobe::Frame() < 40; ++collisionprobe::Frame())
    {
        PlayerLoop(false, true, nullptr);
        for (const Particle& p : emitter.GetParticles())
        {
            ASSERT_GT(p.position.y, 0.0f) << collisionprobe::Frame();
            // Bounced this frame: moving up and still at the height the bounce put it.
            if (p.velocity.y <= 0.0f || std::fabs(p.position.y - 0.51f * p.size) >= 1e-4f)
                continue;
            EXPECT_TRUE(CompareApproximately(Vector3f(0.0f, 5.0f, 0.0f), p.velocity, 1e-4f)) << collisionprobe::Frame();
            const std::string frame = std::to_string(collisionprobe::Frame());
            expected.push_back(frame + " FountainProbe FloorProbe");
            expected.push_back(frame + " FloorProbe FountainProbe");
        }
    }
    EXPECT_GT(expected.size(), 20u);
    EXPECT_EQ(expected, collisionprobe::Calls());
}
}
