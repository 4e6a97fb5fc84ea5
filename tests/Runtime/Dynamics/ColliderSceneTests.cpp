/*
 * Builds a small level with the data builder, starts the player on it and checks the six colliders
 * that come out of loading. The fixture sets up the game objects and keeps the streamed bytes of
 * each collider under its game object's name. After the start the test looks up the loaded
 * colliders by the same names and compares actor, flags, filter words, pose and bytes with a
 * table. It ends with world geometry and bounds worked out by hand from the built sizes and
 * scales.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/CapsuleCollider.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Dynamics/Dynamics3/SphereCollider.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

namespace
{
// The component is produced in the built file before it is attached to the game object. The
// returned reference lets the caller set fields on that same component afterwards.
template<class T>
T& AddBuilt(BuiltFile& file, Korva::GameObject& gameObject)
{
    T& component = *file.Produce<T>();
    Korva::GameObject::AddComponentInternal(gameObject, component);
    return component;
}

// What a collider of the scene should be once loaded.
struct Expected
{
    const char* body;   // name of the body's game object, or null for an own static actor
    bool trigger;
    uint32_t layer;
    uint32_t kind;      // word 2 of the simulation data
};

// The building step fills m_Written and the test reads it after loading. Names are the keys, so
// the scene needs distinct names and one collider per game object, or entries would replace each
// other.
class ColliderSceneTest : public PlayerFixture
{
protected:
    // Streamed bytes of each built collider, by its game object's name.
    std::map<std::string, std::vector<uint8_t>> m_Written;

    // Floor, gate and pillar have no body on or above them and must load as static. Arm and sensor
    // hang below ball, so the body there has to carry them along with ball's own sphere.
    void BuildScene(BuiltFile& scene)
    {
        BuildLevelManagers(scene, 0);
        Korva::GameObject& floor =
            BuildGameObject(scene, "floor", nullptr, Vector3f(0.0f, -1.0f, 0.0f), Vector3f(0.0f, 30.0f, 0.0f),
                            Vector3f(2.0f, 1.0f, 1.0f));
        BoxCollider& floorBox = AddBuilt<BoxCollider>(scene, floor);
        // With the scale of 2 along x, the size of 4 gives a world half extent of 4 on x but 2 on
        // z, so a lost or swapped scale shows up in the geometry check.
        floorBox.SetSize(Vector3f(4.0f, 1.0f, 4.0f));
        floorBox.SetCenter(Vector3f(0.0f, -0.5f, 0.0f));

        Korva::GameObject& gate = BuildGameObject(scene, "gate", nullptr, Vector3f(6.0f, 0.0f, 0.0f));
        gate.SetLayer(8);
        AddBuilt<BoxCollider>(scene, gate).SetIsTrigger(true);

        Korva::GameObject& pillar =
            BuildGameObject(scene, "pillar", nullptr, Vector3f(-4.0f, 1.0f, 0.0f), Vector3f(0.0f, 0.0f, 45.0f));
        CapsuleCollider& pillarCapsule = AddBuilt<CapsuleCollider>(scene, pillar);
        // The capsule lies along local z while the object itself is turned about z, so the pose
        // check needs the object's rotation and the capsule's own turn combined.
        pillarCapsule.SetDirection(2);
        pillarCapsule.SetHeight(3.0f);

        Korva::GameObject& ball = BuildGameObject(scene, "ball", nullptr, Vector3f(0.0f, 5.0f, 0.0f));
        Rigidbody& ballBody = AddBuilt<Rigidbody>(scene, ball);
        // Continuous detection on the body accounts for the expected kind 6 of the three colliders
        // it carries.
        ballBody.SetCollisionDetectionMode(kContinuousCollisionDetection);
        AddBuilt<SphereCollider>(scene, ball);
        Transform& ballTransform = *ball.QueryComponentTransform();
        Korva::GameObject& arm = BuildGameObject(scene, "arm", &ballTransform, Vector3f(1.0f, 0.0f, 0.0f),
                                                 Vector3f(0.0f, 90.0f, 0.0f), Vector3f(1.0f, 2.0f, 1.0f));
        CapsuleCollider& armCapsule = AddBuilt<CapsuleCollider>(scene, arm);
        armCapsule.SetRadius(0.25f);
        armCapsule.SetCenter(Vector3f(0.0f, 0.5f, 0.0f));
        Korva::GameObject& sensor = BuildGameObject(scene, "sensor", &ballTransform, Vector3f(0.0f, 2.0f, 0.0f));
        sensor.SetLayer(3);
        SphereCollider& sensorSphere = AddBuilt<SphereCollider>(scene, sensor);
        sensorSphere.SetIsTrigger(true);
        sensorSphere.SetRadius(2.0f);

        // Taken after the last setter above, so the bytes hold the final field values. A setter
        // called later would make the comparison in the test fail.
        for (const WrittenObject& written : scene.GetObjects())
            if (Object::IsDerivedFromClassID(written.object->GetClassID(), ClassID(Collider)))
                m_Written[static_cast<Collider*>(written.object)->GetGameObject().GetName()] = WriteObjectBytes(*written.object);
    }

    static std::map<std::string, Collider*> LoadedColliders()
    {
        std::vector<Object*> objects;
        Object::FindObjectsOfType(ClassID(Collider), &objects, false);
        std::map<std::string, Collider*> colliders;
        for (Object* object : objects)
            colliders[static_cast<Collider*>(object)->GetGameObject().GetName()] = static_cast<Collider*>(object);
        return colliders;
    }
};
}

// A scene written by the data builder loads with each shape on its actor, flagged, filtered, sized and posed.
TEST_F(ColliderSceneTest, BuiltSceneLoadsEveryShapeInPlace)
{
    // The scene must be built before the player starts, and the callback also fills m_Written for
    // the byte comparison.
    PrepareBuiltRuntime([this](BuiltFile& mainData) { BuildScene(mainData); });
    ASSERT_TRUE(StartPlayer());

    std::map<std::string, Collider*> colliders = LoadedColliders();
    ASSERT_EQ(6u, colliders.size());
    // The layer comes from the collider's own game object and the kind from its placement: sensor
    // has its own layer 3 but shares kind 6 with the other colliders on ball's body.
    const std::map<std::string, Expected> expected = {
        {"floor", {nullptr, false, 0, 1}},  {"gate", {nullptr, true, 8, 1}},   {"pillar", {nullptr, false, 0, 1}},
        {"ball", {"ball", false, 0, 6}},    {"arm", {"ball", false, 0, 6}},    {"sensor", {"ball", true, 3, 6}},
    };
    for (const auto& entry : expected)
    {
        SCOPED_TRACE(entry.first);
        Collider& collider = *colliders.at(entry.first);
        // An assertion rather than an expectation, because the shape is dereferenced from here on.
        ASSERT_NE(nullptr, collider.GetShape());
        rbk::RigidActor* actor = collider.GetShape()->getActor();
        EXPECT_NE(nullptr, actor->getScene());
        if (entry.second.body == nullptr)
        {
            EXPECT_EQ(nullptr, collider.GetRigidbody());
            EXPECT_EQ(rbk::ActorType::eRIGID_STATIC, actor->getType());
        }
        else
        {
            ASSERT_NE(nullptr, collider.GetRigidbody());
            EXPECT_STREQ(entry.second.body, collider.GetRigidbody()->GetGameObject().GetName());
        }
        const rbk::ShapeFlags flags =
            collider.GetShape()->getFlags() & (rbk::eSIMULATION_SHAPE | rbk::eSCENE_QUERY_SHAPE | rbk::eTRIGGER_SHAPE);
        // A trigger swaps the simulation flag for the trigger flag; the scene query flag stays in
        // both cases.
        EXPECT_EQ(entry.second.trigger ? rbk::eTRIGGER_SHAPE | rbk::eSCENE_QUERY_SHAPE
                                       : rbk::eSIMULATION_SHAPE | rbk::eSCENE_QUERY_SHAPE,
                  flags);
        // Words 1 and 3 encode the collider's address, which differs from run to run, so they are
        // taken from the loaded object instead of the table.
        uint32_t word1, word3;
        collider.SelfPointerToWords(word1, word3);
        EXPECT_EQ(rbk::FilterData(entry.second.layer, word1, entry.second.kind, word3),
                  collider.GetShape()->getSimulationFilterData());
        EXPECT_EQ(rbk::FilterData(entry.second.layer, word1, 0, word3), collider.GetShape()->getQueryFilterData());

        // The world pose of the shape is the collider's own pose.
        Matrix4x4f world;
        collider.GetPositionAndRotation(*collider.GetGameObject().QueryComponentTransform(), world);
        // A static collider has its pose in the actor and a body's collider has it in the shape,
        // relative to the body. Composing the two covers both.
        const rbk::Pose pose = actor->getGlobalPose().transform(collider.GetShape()->getLocalPose());
        EXPECT_TRUE(CompareApproximately(world.GetPosition(), pose.p, 1e-4f));
        // A quaternion and its negative describe the same rotation, so either sign is accepted.
        EXPECT_TRUE(CompareApproximately(PoseFromMatrix(world).q, pose.q, 1e-4f) ||
                    CompareApproximately(PoseFromMatrix(world).q * -1.0f, pose.q, 1e-4f));

        // A streamed re-write gives the bytes the builder wrote, but for the game-object reference (12 bytes),
        // which holds the instance ID of the object in this run.
        const std::vector<uint8_t>& written = m_Written.at(entry.first);
        const std::vector<uint8_t> rewritten = WriteObjectBytes(collider);
        // The sizes must agree first, since the comparison below reads as many bytes from the
        // second buffer as the first one holds.
        ASSERT_EQ(written.size(), rewritten.size());
        EXPECT_TRUE(std::equal(written.begin() + 12, written.end(), rewritten.begin() + 12));
    }

    // World geometry from the stored sizes under the loaded scales.
    BoxCollider& floor = static_cast<BoxCollider&>(*colliders.at("floor"));
    rbk::BoxGeometry box;
    ASSERT_TRUE(floor.GetShape()->getBoxGeometry(box));
    EXPECT_TRUE(CompareApproximately(Vector3f(4.0f, 0.5f, 2.0f), box.halfExtents, 1e-5f));
    CapsuleCollider& arm = static_cast<CapsuleCollider&>(*colliders.at("arm"));
    rbk::CapsuleGeometry capsule;
    ASSERT_TRUE(arm.GetShape()->getCapsuleGeometry(capsule));
    // Along y scaled 2: radius 0.25 (x and z unscaled), height 2, cylinder 1.5.
    EXPECT_FLOAT_EQ(0.25f, capsule.radius);
    // The arm's height was left at its default of 1, so it is 1 * 2 - 2 * 0.25 = 1.5 for the
    // cylinder and half of that here.
    EXPECT_FLOAT_EQ(0.75f, capsule.halfHeight);
    SphereCollider& sensor = static_cast<SphereCollider&>(*colliders.at("sensor"));
    rbk::SphereGeometry sphere;
    ASSERT_TRUE(sensor.GetShape()->getSphereGeometry(sphere));
    EXPECT_FLOAT_EQ(2.0f, sphere.radius);

    // Bounds match the boxes computed from the fields.
    const AABB floorBounds = floor.GetBounds();
    Transform& floorTransform = *floor.GetGameObject().QueryComponentTransform();
    EXPECT_TRUE(CompareApproximately(floorTransform.TransformPoint(Vector3f(0.0f, -0.5f, 0.0f)), floorBounds.GetCenter(),
                                     1e-4f));
    // Turned 30 degrees about y: |cos| * 4 + |sin| * 2 along x, |sin| * 4 + |cos| * 2 along z.
    const float c = 0.8660254f, s = 0.5f;
    // In numbers: 0.866 * 4 + 0.5 * 2 = 4.46 along x and 0.5 * 4 + 0.866 * 2 = 3.73 along z.
    EXPECT_TRUE(CompareApproximately(Vector3f(c * 4.0f + s * 2.0f, 0.5f, s * 4.0f + c * 2.0f), floorBounds.GetExtent(),
                                     1e-4f));
    EXPECT_EQ(AABB(sensor.GetGlobalCenter(), Vector3f(2.0f, 2.0f, 2.0f)), sensor.GetBounds());
    const AABB armBounds = arm.GetBounds();
    EXPECT_TRUE(CompareApproximately(arm.GetGameObject().QueryComponentTransform()->TransformPoint(arm.GetCenter()),
                                     armBounds.GetCenter(), 1e-4f));
    // The arm is turned about y, which is also its capsule axis, so the turn leaves the box
    // unchanged. Along y the extent is half the cylinder plus one cap radius, 1.0 in total.
    EXPECT_TRUE(CompareApproximately(Vector3f(0.25f, 0.75f + 0.25f, 0.25f), armBounds.GetExtent(), 1e-4f));
}
