/*
 * Builds a level with six 2D colliders, starts a player on it and checks that loading puts each
 * collider on the right body with its shape, material and stored bytes intact. BuildScene is
 * handed to PrepareBuiltRuntime and also keeps the bytes of each collider in m_Written. After
 * StartPlayer the loaded colliders are found by class, matched to those bytes by object name and
 * written again for comparison. The names tie the two halves together, so they must stay unique
 * among objects with a collider.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <box2d/box2d.h>

#include "PlayerTestSupport.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Physics2D/ColliderShapes2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DMaterial.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

namespace
{
// Makes the component through the file, so that it is listed in GetObjects() and written with the
// scene, then attaches it. The file keeps it; the reference is for setting it up.
template<class T>
T& AddBuilt2D(BuiltFile& file, Korva::GameObject& gameObject)
{
    T& component = *file.Produce<T>();
    Korva::GameObject::AddComponentInternal(gameObject, component);
    return component;
}

class Collider2DSceneTest : public PlayerFixture
{
protected:
    // Maps an object's name to its collider's bytes as built. Two colliders under one name would
    // overwrite each other.
    std::map<std::string, std::vector<uint8_t>> m_Written;

    void BuildScene(BuiltFile& scene)
    {
        BuildLevelManagers(scene, 0);
        PhysicsMaterial2D& material = *scene.Produce<PhysicsMaterial2D>();
        material.SetFriction(0.7f);
        material.SetBounciness(0.3f);

        Korva::GameObject& ground = BuildGameObject(scene, "ground", nullptr, Vector3f(0.0f, -1.0f, 0.0f));
        AddBuilt2D<BoxCollider2D>(scene, ground).SetSize(Vector2f(20.0f, 1.0f));
        Korva::GameObject& line = BuildGameObject(scene, "line", nullptr, Vector3f(8.0f, 0.0f, 0.0f));
        AddBuilt2D<EdgeCollider2D>(scene, line);
        Korva::GameObject& crate = BuildGameObject(scene, "crate", nullptr, Vector3f(-4.0f, 2.0f, 0.0f));
        AddBuilt2D<Rigidbody2D>(scene, crate);
        AddBuilt2D<BoxCollider2D>(scene, crate).SetOffset(Vector2f(2.0f, 3.0f));
        // The position is relative to the parent: the arm sits 2 above the crate, which is where
        // its circle must appear in the crate's body. It has no rigid body of its own.
        Korva::GameObject& arm =
            BuildGameObject(scene, "arm", crate.QueryComponentTransform(), Vector3f(0.0f, 2.0f, 0.0f));
        AddBuilt2D<CircleCollider2D>(scene, arm);
        Korva::GameObject& ball = BuildGameObject(scene, "ball", nullptr, Vector3f(0.0f, 2.0f, 0.0f));
        AddBuilt2D<Rigidbody2D>(scene, ball);
        AddBuilt2D<CircleCollider2D>(scene, ball).SetMaterial(PPtr<PhysicsMaterial2D>(&material));
        Korva::GameObject& ell = BuildGameObject(scene, "ell", nullptr, Vector3f(4.0f, 2.0f, 0.0f));
        AddBuilt2D<Rigidbody2D>(scene, ell);
        AddBuilt2D<PolygonCollider2D>(scene, ell);

        // Runs after the last setter, so the bytes hold the final values. The class check comes
        // first because the cast is valid for colliders only.
        for (const WrittenObject& written : scene.GetObjects())
            if (Object::IsDerivedFromClassID(written.object->GetClassID(), ClassID(Collider2D)))
                m_Written[static_cast<Collider2D*>(written.object)->GetGameObject().GetName()] =
                    WriteObjectBytes(*written.object);
    }
};
}

// A scene written by the data builder loads with every fixture on the right body, offset and material in place.
TEST_F(Collider2DSceneTest, BuiltSceneLoadsEveryColliderOnItsBody)
{
    PrepareBuiltRuntime([this](BuiltFile& mainData) { BuildScene(mainData); });
    ASSERT_TRUE(StartPlayer());

    std::vector<Object*> objects;
    Object::FindObjectsOfType(ClassID(Collider2D), &objects, false);
    std::map<std::string, Collider2D*> colliders;
    for (Object* object : objects)
        colliders[static_cast<Collider2D*>(object)->GetGameObject().GetName()] = static_cast<Collider2D*>(object);
    // Also catches duplicate names, which would merge in the map, and protects the lookups with
    // at() below.
    ASSERT_EQ(6u, colliders.size());
    // A null body name stands for a collider without a rigid body, which must lie on the shared
    // ground body.
    const std::map<std::string, const char*> bodies = {{"ground", nullptr}, {"line", nullptr}, {"crate", "crate"},
                                                       {"arm", "crate"},    {"ball", "ball"},  {"ell", "ell"}};
    for (const auto& entry : bodies)
    {
        SCOPED_TRACE(entry.first);
        Collider2D& collider = *colliders.at(entry.first);
        ASSERT_FALSE(collider.GetFixtures().empty());
        if (entry.second == nullptr)
        {
            EXPECT_EQ(GetPhysicsGroundBody2D(), collider.GetBody());
            EXPECT_EQ(nullptr, collider.GetRigidbody());
        }
        else
        {
            ASSERT_NE(nullptr, collider.GetRigidbody());
            EXPECT_STREQ(entry.second, collider.GetRigidbody()->GetGameObject().GetName());
        }
        // A streamed re-write gives the bytes the builder wrote, but for the references (12 bytes each: the game
        // object, and the material after the enabled flag), which hold instance IDs of this run.
        const std::vector<uint8_t>& written = m_Written.at(entry.first);
        const std::vector<uint8_t> rewritten = WriteObjectBytes(collider);
        // Must hold before the comparisons, since std::equal is given no end for the second range.
        ASSERT_EQ(written.size(), rewritten.size());
        // The layout by offset: 0 to 11 the game object, 12 to 15 the enabled flag with its
        // padding, 16 to 27 the material, and from 28 the shape's own fields.
        EXPECT_TRUE(std::equal(written.begin() + 12, written.begin() + 16, rewritten.begin() + 12));
        // An empty reference holds no instance ID and must match byte for byte. The ball is the
        // one collider with a material and skips this check.
        if (collider.GetMaterial().GetInstanceID() == 0)
            EXPECT_TRUE(std::equal(written.begin() + 16, written.begin() + 28, rewritten.begin() + 16));
        EXPECT_TRUE(std::equal(written.begin() + 28, written.end(), rewritten.begin() + 28));
    }

    // The crate's box lies at its offset in the body's frame; the arm's circle at its place relative to the crate.
    const b2PolygonShape& crateShape =
        *static_cast<const b2PolygonShape*>(colliders.at("crate")->GetFixtures()[0]->GetShape());
    // A box's centroid is its middle, so it equals the offset when the shape is built in the
    // body's frame.
    EXPECT_NEAR(2.0f, crateShape.m_centroid.x, 1e-5f);
    EXPECT_NEAR(3.0f, crateShape.m_centroid.y, 1e-5f);
    const b2CircleShape& armShape =
        *static_cast<const b2CircleShape*>(colliders.at("arm")->GetFixtures()[0]->GetShape());
    EXPECT_NEAR(0.0f, armShape.m_p.x, 1e-5f);
    EXPECT_NEAR(2.0f, armShape.m_p.y, 1e-5f);
    EXPECT_FLOAT_EQ(0.7f, colliders.at("ball")->GetFixtures()[0]->GetFriction());
    EXPECT_FLOAT_EQ(0.3f, colliders.at("ball")->GetFixtures()[0]->GetRestitution());
    // BuildScene gives "ell" no path, so it keeps the default polygon, whose five corners fit in
    // one convex piece.
    EXPECT_EQ(5, static_cast<const b2PolygonShape*>(colliders.at("ell")->GetFixtures()[0]->GetShape())->m_count);
}
