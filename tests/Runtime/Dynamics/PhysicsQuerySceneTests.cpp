/*
 * Builds a small level file, starts the engine on it and casts rays through the published
 * interface. The colliders therefore arrive by loading, not by being added to a live world. Both
 * interface pointers must be null before the start and again after the clean-up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Dynamics/Dynamics3/SphereCollider.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Geometry/IRaycast.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/SaveAndLoadHelper.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

namespace
{
// Produces the component inside the built file and attaches it there. It returns a reference, so a
// caller can set fields before the file is loaded.
template<class T>
T& AddBuiltComponent(BuiltFile& file, Korva::GameObject& gameObject)
{
    T& component = *file.Produce<T>();
    Korva::GameObject::AddComponentInternal(gameObject, component);
    return component;
}

class PhysicsQuerySceneTest : public PlayerFixture
{
};
}

// A started engine publishes the physics module and the ray-cast interface, whose casts hit the loaded colliders;
// the engine's clean-up withdraws both.
TEST_F(PhysicsQuerySceneTest, EngineStartUpPublishesTheInterfaces)
{
    EXPECT_EQ(nullptr, GetIPhysics());
    EXPECT_EQ(nullptr, GetRaycastInterface());
    PrepareBuiltRuntime([](BuiltFile& scene) {
        BuildLevelManagers(scene, 0);
        Korva::GameObject& near = BuildGameObject(scene, "near", nullptr, Vector3f(2.0f, 0.0f, 0.0f));
        AddBuiltComponent<BoxCollider>(scene, near);
        Korva::GameObject& far = BuildGameObject(scene, "far", nullptr, Vector3f(5.0f, 0.0f, 0.0f));
        AddBuiltComponent<BoxCollider>(scene, far).SetSize(Vector3f(1.0f, 4.0f, 4.0f));
        // The body sits on "ball" but its collider on the child "arm", so a hit on the arm's
        // sphere tells whether the lookup answers with the body's object.
        Korva::GameObject& ball = BuildGameObject(scene, "ball", nullptr, Vector3f(8.0f, 0.0f, 0.0f));
        AddBuiltComponent<Rigidbody>(scene, ball).SetIsKinematic(true);
        Korva::GameObject& arm = BuildGameObject(scene, "arm", ball.QueryComponentTransform(),
                                                 Vector3f(8.0f, 0.0f, 0.0f));
        AddBuiltComponent<SphereCollider>(scene, arm);
    });
    ASSERT_TRUE(StartPlayer());
    ASSERT_NE(nullptr, GetIPhysics());
    ASSERT_NE(nullptr, GetRaycastInterface());
    IRaycast& raycast = *GetRaycastInterface();

    const Ray ray(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(1.0f, 0.0f, 0.0f));
    RaycastHit hit;
    ASSERT_TRUE(raycast.Raycast(ray, 100.0f, -1, hit));
    ASSERT_NE(nullptr, hit.m_Collider);
    EXPECT_STREQ("near", raycast.GetGameObjectForRaycastHit(hit)->GetName());
    // The box is centred at x = 2 and reaches 0.5 to either side, so the ray from the origin
    // enters it at 1.5.
    EXPECT_FLOAT_EQ(1.5f, hit.m_Distance);

    dynamic_array<RaycastHit> hits;
    raycast.RaycastAll(ray, 100.0f, -1, hits);
    std::vector<std::string> names;
    for (const RaycastHit& each : hits)
        names.push_back(raycast.GetGameObjectForRaycastHit(each)->GetName());
    // Sorted because the test does not depend on the order in which RaycastAll returns its hits.
    std::sort(names.begin(), names.end());
    // "ball" stands here instead of "arm": a hit is reported as the object that carries the
    // rigidbody. Colliders without a body report their own object.
    EXPECT_EQ((std::vector<std::string>{"ball", "far", "near"}), names);

    PlayerCleanup(true);
    m_CleanedUp = true;
    RuntimeCleanup();
    EXPECT_EQ(nullptr, GetIPhysics());
    EXPECT_EQ(nullptr, GetRaycastInterface());
}
