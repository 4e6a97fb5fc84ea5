/*
 * Exercises box, sphere and capsule colliders in a live physics scene: which actor carries a
 * shape, and its flags, filter words, pose, world geometry, bounds and stored form. The tests
 * change components and transforms through their ordinary setters and then read the result back
 * from the physics kit's shape or actor. A few reach into private state through ColliderTestAccess
 * to set up cases the setters do not give directly. TestCollider stands for a collider without
 * material or trigger support, and TestMessages controls which collision messages a game object
 * asks for.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "DynamicsWorld.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/CapsuleCollider.h"
#include "Runtime/Dynamics/Dynamics3/PhysicMaterial.h"
#include "Runtime/Dynamics/Dynamics3/RaycastHit.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Dynamics/Dynamics3/SphereCollider.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Platform/RigidBodyKit/KitTestHooks.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// The half extent expected of a box along an axis whose scale is zero.
const float kMinHalfExtent = 1.1920929e-7f;
const char kNonFiniteMessage[] = "Infinity or nan floating point numbers appear when calculating matrices for collider.";

// The static helpers dereference the shape without a check, so they may be called only while the
// collider is enabled, active and has a shape.
class ColliderTest : public DynamicsWorld
{
protected:
    static rbk::FilterData Simulation(const Collider& collider) { return collider.GetShape()->getSimulationFilterData(); }
    static rbk::FilterData Query(const Collider& collider) { return collider.GetShape()->getQueryFilterData(); }
    static rbk::RigidActor* ActorOf(const Collider& collider) { return collider.GetShape()->getActor(); }
    // Drops flags other than the three compared here, so a test can use plain equality on the
    // result.
    static rbk::ShapeFlags Flags(const Collider& collider)
    {
        return collider.GetShape()->getFlags() & (rbk::eSIMULATION_SHAPE | rbk::eSCENE_QUERY_SHAPE | rbk::eTRIGGER_SHAPE);
    }

    // The size is set after the component has been added, so the setter normally works on a live
    // shape. In the actor failure test it runs on a collider that has none.
    BoxCollider& NewBox(Korva::GameObject& gameObject, const Vector3f& size = Vector3f(1.0f, 1.0f, 1.0f))
    {
        BoxCollider& box = Add<BoxCollider>(gameObject);
        box.SetSize(size);
        return box;
    }
};

// Field names with their meta flags, in stored order, below the root.
std::vector<std::pair<std::string, uint32_t>> Fields(Object& object, int& version)
{
    // The proxy transfer records the object's fields as a type tree without needing any data. The
    // root at index 0 supplies the version.
    TypeTree tree;
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, &object, 0);
    object.VirtualRedirectTransfer(proxy);
    std::vector<std::pair<std::string, uint32_t>> fields;
    version = tree.GetNodes()[0].m_Version;
    // Depth 1 holds the object's direct fields. Deeper nodes, such as the components of a vector,
    // are skipped, and of the meta flags just bit 0x800 is kept.
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
        if (tree.GetNodes()[i].m_Depth == 1)
        {
            TypeTreeIterator it(&tree, i);
            fields.emplace_back(it.Name(), tree.GetNodes()[i].m_MetaFlag & 0x800u);
        }
    return fields;
}
}

// Follows a collider through its possible homes: its own body, a parent's body, a new parent's
// body, and a static actor once the body is gone.
TEST_F(ColliderTest, PlacementFollowsTheNearestActiveBody)
{
    // On its own body's actor.
    Korva::GameObject& ball = NewObject("ball");
    Rigidbody& ballBody = Add<Rigidbody>(ball);
    SphereCollider& ballShape = Add<SphereCollider>(ball);
    EXPECT_EQ(&ballBody, ballShape.GetRigidbody());
    EXPECT_EQ(ballBody.GetActor(), ActorOf(ballShape));

    // On a child: the parent's actor with the pose relative to the parent.
    Korva::GameObject& car = NewObject("car");
    TransformOf(car).SetPosition(Vector3f(10.0f, 0.0f, 0.0f));
    Rigidbody& carBody = Add<Rigidbody>(car);
    Korva::GameObject& wheel = NewObject("wheel", &car);
    TransformOf(wheel).SetLocalPosition(Vector3f(1.0f, 2.0f, 3.0f));
    BoxCollider& wheelBox = NewBox(wheel);
    EXPECT_EQ(&carBody, wheelBox.GetRigidbody());
    // The local position is expected here, not the world position (11, 2, 3), because the car's
    // actor already stands at x = 10.
    EXPECT_TRUE(CompareApproximately(Vector3f(1.0f, 2.0f, 3.0f), wheelBox.GetShape()->getLocalPose().p));

    // A reparent moves it to the new parent's body.
    TransformOf(wheel).SetParent(&TransformOf(ball));
    EXPECT_EQ(&ballBody, wheelBox.GetRigidbody());

    // An inactive parent's body is skipped for the next one up.
    Korva::GameObject& middle = NewObject("middle", &car);
    Rigidbody& middleBody = Add<Rigidbody>(middle);
    Korva::GameObject& leaf = NewObject("leaf", &middle);
    TestCollider& leafCollider = Add<TestCollider>(leaf);
    EXPECT_EQ(&middleBody, leafCollider.GetRigidbody());
    // Deactivating middle deactivates leaf as well, so the leaf loses its shape. The search for a
    // body can still be called directly on it.
    middle.SetSelfActive(false);
    EXPECT_EQ(nullptr, leafCollider.GetShape());
    EXPECT_EQ(&carBody, leafCollider.FindNewAttachedRigidbody(nullptr));
    // The argument names a body to leave out. With the car's body excluded and middle inactive,
    // nothing is left on the way up.
    EXPECT_EQ(nullptr, leafCollider.FindNewAttachedRigidbody(&carBody));

    // The body removed: each collider it carried gets its own static actor, in the scene.
    DestroyObjectHighLevel(&ballBody);
    ASSERT_NE(nullptr, ballShape.GetShape());
    ASSERT_NE(nullptr, wheelBox.GetShape());
    // Wheel was moved below ball earlier, so both colliders hung on the destroyed body. The casts
    // give the braced list a single element type, which the loop needs.
    for (Collider* collider : {(Collider*)&ballShape, (Collider*)&wheelBox})
    {
        EXPECT_EQ(nullptr, collider->GetRigidbody());
        EXPECT_EQ(rbk::ActorType::eRIGID_STATIC, ActorOf(*collider)->getType());
        EXPECT_NE(nullptr, ActorOf(*collider)->getScene());
        // Words 1 and 3 are copied from the collider itself, so this line really tests word 0,
        // layer 0 without report bits, and word 2, the static kind.
        EXPECT_EQ(rbk::FilterData(0, Simulation(*collider).word1, kShapeKindStatic, Simulation(*collider).word3),
                  Simulation(*collider));
    }
    EXPECT_TRUE(CompareApproximately(TransformOf(wheel).GetPosition(), ActorOf(wheelBox)->getGlobalPose().p));
}

// An infinite centre must not reach the physics kit. The collider logs an error that carries its
// own instance ID, and the shape stays where the last finite centre put it.
TEST_F(ColliderTest, NonFiniteRelativePoseIsRefusedAndTheOldPoseKept)
{
    Korva::GameObject& parent = NewObject("parent");
    Add<Rigidbody>(parent);
    Korva::GameObject& child = NewObject("child", &parent);
    BoxCollider& box = NewBox(child);
    box.SetCenter(Vector3f(0.5f, 0.0f, 0.0f));
    const rbk::Pose before = box.GetShape()->getLocalPose();

    // Recording starts after the valid setup, so the first entry should come from the refused
    // change. The assertion below also guards the access to that first entry.
    LogRecorder log;
    box.SetCenter(Vector3f(std::numeric_limits<float>::infinity(), 0.0f, 0.0f));
    ASSERT_TRUE(log.Contains(kNonFiniteMessage, kError));
    EXPECT_EQ(box.GetInstanceID(), log.Entries()[0].instanceID);
    EXPECT_EQ(before.p, box.GetShape()->getLocalPose().p);
}

// Switching goes both ways on a static box and on a body's sphere, because turning a trigger back
// into a solid shape has to restore the simulation flag too.
TEST_F(ColliderTest, ShapeFlagsFollowTheTriggerSetting)
{
    Korva::GameObject& floor = NewObject("floor");
    BoxCollider& box = NewBox(floor);
    Korva::GameObject& ball = NewObject("ball");
    Add<Rigidbody>(ball);
    SphereCollider& sphere = Add<SphereCollider>(ball);

    const rbk::ShapeFlags solid = rbk::eSIMULATION_SHAPE | rbk::eSCENE_QUERY_SHAPE;
    const rbk::ShapeFlags trigger = rbk::eTRIGGER_SHAPE | rbk::eSCENE_QUERY_SHAPE;
    for (Collider* collider : {(Collider*)&box, (Collider*)&sphere})
    {
        EXPECT_EQ(solid, Flags(*collider));
        collider->SetIsTrigger(true);
        EXPECT_EQ(trigger, Flags(*collider));
        EXPECT_TRUE(collider->GetIsTrigger());
        collider->SetIsTrigger(false);
        EXPECT_EQ(solid, Flags(*collider));
    }
}

// Word 0 joins the layer with the report bits, word 2 tells how the collider is placed and
// detected, and words 1 and 3 hold the collider's address. Query data carries the same words
// except for a zero word 2.
TEST_F(ColliderTest, FilterWordsCarryLayerReportsKindAndTheCollider)
{
    struct Case
    {
        bool onBody;
        int detection;
        bool detect;
        int messages;
        // Report bits alone; the layer 9 is joined to them in the check, so 0x21400 is compared as
        // 0x21409.
        uint32_t word0;
        uint32_t word2;
    };
    // Stay reports include the bits of enter and exit, 0x21C00 being 0x21400 plus 0x800, so asking
    // for both gives the same word as stay alone. On a body word 2 adds up: 2 for the body, 4 more
    // for mode 1, a further 8 for mode 2 (2 + 4 + 8 = 14), and 16 when detection is off (2 + 16 =
    // 18).
    const Case cases[] = {
        {false, 0, true, 0, 0, 1},
        {false, 0, true, Korva::kSupportsCollisionStay, 0x21C00, 1},
        {false, 0, true, Korva::kSupportsCollisionEnterExit, 0x21400, 1},
        {false, 0, true, Korva::kSupportsCollisionStay | Korva::kSupportsCollisionEnterExit, 0x21C00, 1},
        {true, 0, true, 0, 0, 2},
        {true, 1, true, 0, 0, 6},
        {true, 2, true, Korva::kSupportsCollisionEnterExit, 0x21400, 14},
        {true, 0, false, 0, 0, 18},
    };
    for (const Case& c : cases)
    {
        Korva::GameObject& gameObject = NewObject("object");
        gameObject.SetLayer(9);
        // Mask, detection mode and detection switch are set before the box is added, so these
        // cases cover the words written when a shape is made. Later changes have a test of their
        // own.
        Add<TestMessages>(gameObject).SetMask(c.messages);
        if (c.onBody)
        {
            Rigidbody& body = Add<Rigidbody>(gameObject);
            body.SetCollisionDetectionMode(c.detection);
            body.SetDetectCollisions(c.detect);
        }
        BoxCollider& box = NewBox(gameObject);
        uint32_t word1, word3;
        box.SelfPointerToWords(word1, word3);
        EXPECT_EQ(rbk::FilterData(9 | c.word0, word1, c.word2, word3), Simulation(box)) << c.word2 << " " << c.messages;
        EXPECT_EQ(rbk::FilterData(9 | c.word0, word1, 0, word3), Query(box));
        EXPECT_EQ(&box, Collider::WordsToPointer(word1, word3));
    }
}

// An address such as 0x7F1234567890 is split into word 1 = 0x34567890 and word 3 = 0x7F12. Losing
// the upper half would send a lookup from filter data to the wrong place.
TEST_F(ColliderTest, PointerWordsKeepBothHalvesOfTheAddress)
{
    Korva::GameObject& gameObject = NewObject("object");
    BoxCollider& box = NewBox(gameObject);
    const uint64_t address = reinterpret_cast<uintptr_t>(&box);
    // Below 4 GiB the upper half would be zero, and a dropped half could not be told from a kept
    // one.
    ASSERT_NE(0u, address >> 32) << "the heap lies below 4 GiB here";
    EXPECT_EQ((uint32_t)address, Simulation(box).word1);
    EXPECT_EQ((uint32_t)(address >> 32), Simulation(box).word3);
    EXPECT_EQ((uint32_t)(address >> 32), Query(box).word3);
    gameObject.SetLayer(3);
    // A layer change rewrites word 0 and must leave the address words as they were.
    EXPECT_EQ((uint32_t)(address >> 32), Simulation(box).word3);
    EXPECT_EQ(&box, Collider::WordsToPointer(Query(box).word1, Query(box).word3));
}

// Changes made after the shape exists must arrive in both the simulation and the query data, and
// the layer and the report bits must not wipe each other out.
TEST_F(ColliderTest, LayerAndReportChangesRewriteWordZero)
{
    Korva::GameObject& ground = NewObject("ground");
    TestMessages& groundMessages = Add<TestMessages>(ground);
    BoxCollider& groundBox = NewBox(ground);
    Korva::GameObject& ball = NewObject("ball");
    TestMessages& ballMessages = Add<TestMessages>(ball);
    Add<Rigidbody>(ball);
    Korva::GameObject& child = NewObject("child", &ball);
    TestMessages& childMessages = Add<TestMessages>(child);
    SphereCollider& childSphere = Add<SphereCollider>(child);

    // A static collider follows its own game object's messages.
    groundMessages.SetMask(Korva::kSupportsCollisionStay);
    EXPECT_EQ(0x21C00u, Simulation(groundBox).word0);
    ground.SetLayer(4);
    EXPECT_EQ(0x21C04u, Simulation(groundBox).word0);
    EXPECT_EQ(0x21C04u, Query(groundBox).word0);
    EXPECT_EQ(1u, Simulation(groundBox).word2);
    groundMessages.SetMask(0);
    EXPECT_EQ(4u, Simulation(groundBox).word0);

    // A body collider's request comes from the body's game object; its own game object's changes do not reach it.
    childMessages.SetMask(Korva::kSupportsCollisionStay);
    // Shifting by 8 drops the low bits where the layer sits and leaves the report bits, which must
    // still be zero.
    EXPECT_EQ(0u, Simulation(childSphere).word0 >> 8);
    ballMessages.SetMask(Korva::kSupportsCollisionEnterExit);
    EXPECT_EQ(0x21400u, Simulation(childSphere).word0);
    // Unlike the report bits, the layer is taken from the collider's own game object even on a
    // body: 0x21400 with layer 7 gives 0x21407.
    child.SetLayer(7);
    EXPECT_EQ(0x21407u, Simulation(childSphere).word0);
    EXPECT_EQ(0x21407u, Query(childSphere).word0);
}

// Disabling the component and deactivating its game object both remove the shape; enabling and
// activating bring one back. For a static collider the number of static actors in the scene has to
// follow.
TEST_F(ColliderTest, EnablingAndActivationCreateAndRemoveTheShape)
{
    Korva::GameObject& gameObject = NewObject("object");
    BoxCollider& box = NewBox(gameObject);
    ASSERT_NE(nullptr, box.GetShape());
    // This baseline already includes the box's own actor, so disabling must give one less and
    // enabling must return to exactly this number.
    const uint32_t statics = CountActors(rbk::eSELECT_RIGID_STATIC);

    box.SetEnabled(false);
    EXPECT_EQ(nullptr, box.GetShape());
    EXPECT_EQ(statics - 1, CountActors(rbk::eSELECT_RIGID_STATIC));
    {
        LogRecorder log;
        // Disabling twice must change nothing: no second removal of the actor and no message.
        box.SetEnabled(false);
        EXPECT_TRUE(log.Entries().empty());
    }
    EXPECT_EQ(statics - 1, CountActors(rbk::eSELECT_RIGID_STATIC));
    box.SetEnabled(true);
    EXPECT_NE(nullptr, box.GetShape());
    EXPECT_EQ(statics, CountActors(rbk::eSELECT_RIGID_STATIC));

    // Deactivation leaves the partners' ignore sets and empties its own.
    Korva::GameObject& other = NewObject("other");
    BoxCollider& otherBox = NewBox(other);
    Korva::GameObject& third = NewObject("third");
    BoxCollider& thirdBox = NewBox(third);
    // The ignore sets are vectors ordered by address, and the test writes them directly, so it has
    // to sort them itself. In the end box ignores other and third, other ignores box, and third
    // ignores box and other.
    std::vector<Collider*> pair = {&box, &otherBox};
    std::sort(pair.begin(), pair.end());
    ColliderTestAccess::IgnoreSet(box) = {&otherBox};
    ColliderTestAccess::IgnoreSet(otherBox) = {&box};
    ColliderTestAccess::IgnoreSet(thirdBox) = pair;
    std::sort(ColliderTestAccess::IgnoreSet(thirdBox).begin(), ColliderTestAccess::IgnoreSet(thirdBox).end());
    ColliderTestAccess::IgnoreSet(box).push_back(&thirdBox);
    std::sort(ColliderTestAccess::IgnoreSet(box).begin(), ColliderTestAccess::IgnoreSet(box).end());
    EXPECT_TRUE(box.ShouldIgnoreCollision(otherBox));
    {
        // Asks the manager the same question, this time with nothing but the filter data of the
        // two shapes.
        const rbk::FilterData a = Simulation(box), b = Simulation(otherBox);
        EXPECT_TRUE(m_Manager->GetIgnoreCollision(&a, &b));
    }

    gameObject.SetSelfActive(false);
    EXPECT_EQ(nullptr, box.GetShape());
    EXPECT_TRUE(ColliderTestAccess::IgnoreSet(box).empty());
    EXPECT_TRUE(ColliderTestAccess::IgnoreSet(otherBox).empty());
    // Just the deactivated box leaves the third set; the unrelated entry for the other box must
    // survive.
    EXPECT_EQ(std::vector<Collider*>{&otherBox}, ColliderTestAccess::IgnoreSet(thirdBox));
    gameObject.SetSelfActive(true);
    EXPECT_NE(nullptr, box.GetShape());
}

// Loading a state over a live component has to update the existing shape rather than replace it,
// which is why the shape pointer is compared before and after.
TEST_F(ColliderTest, AwakeOverALiveShapeReappliesMaterialAndTrigger)
{
    PhysicMaterial* material =
        static_cast<PhysicMaterial*>(Object::Produce(ClassID(PhysicMaterial), 0, kMemBaseObject, kCreateObjectDefault));
    material->Reset();
    material->AwakeFromLoad(kDefaultAwakeFromLoad);
    ASSERT_NE(nullptr, material->GetPxMaterial());

    Korva::GameObject& gameObject = NewObject("object");
    BoxCollider& box = NewBox(gameObject);
    rbk::Shape* shape = box.GetShape();
    rbk::Material* kitMaterial = nullptr;
    shape->getMaterials(&kitMaterial, 1);
    EXPECT_EQ(GetDefaultPxMaterial(), kitMaterial);

    // As if a stored state were read over the live component.
    ColliderTestAccess::SetMaterialField(box, material);
    // These write the fields without going through the setters, so the shape still has the old
    // material and flags until the awake call applies them.
    ColliderTestAccess::SetTriggerField(box, true);
    box.AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(shape, box.GetShape());
    shape->getMaterials(&kitMaterial, 1);
    EXPECT_EQ(material->GetPxMaterial(), kitMaterial);
    EXPECT_EQ(rbk::eTRIGGER_SHAPE | rbk::eSCENE_QUERY_SHAPE, Flags(box));

    // Without material support the reference is still stored, after the message.
    Korva::GameObject& other = NewObject("other");
    TestCollider& plain = Add<TestCollider>(other);
    LogRecorder log;
    plain.SetMaterial(material);
    EXPECT_TRUE(log.Contains("Setting the Material property is not supported for Colliders of type TestCollider.",
                             kError));
    EXPECT_EQ(material->GetInstanceID(), plain.GetMaterial().GetInstanceID());

    // An empty reference falls back to the default material. This comes before the material is
    // destroyed, so the box's shape no longer uses it by then.
    box.SetMaterial(PPtr<PhysicMaterial>());
    shape->getMaterials(&kitMaterial, 1);
    EXPECT_EQ(GetDefaultPxMaterial(), kitMaterial);
    DestroySingleObject(material);
}

// Expected values come from the local sizes multiplied by the transform's scale, taken without
// sign. Boxes scale each axis, spheres use the largest scale, and capsules use the axis scale for
// the height and the larger of the other two for the radius.
TEST_F(ColliderTest, WorldGeometryFoldsInTheScaleWithItsMinima)
{
    struct Case
    {
        const char* name;
        int kind; // 0 box, 1 sphere, 2 capsule
        Vector3f scale;
        Vector3f size; // box size; sphere (radius); capsule (radius, height, direction)
        float expected[3]; // box half extents; sphere radius; capsule radius, half height
    };
    // The box has half extents 2 * 1 / 2 = 1 and 4 * 0.5 / 2 = 1, and the minimum on its flattened
    // axis. The sphere takes the largest scale, 0.5 * 3 = 1.5. The capsule along z is 1 * 4 high,
    // less two radii of 0.5, which leaves 3 and a half height of 1.5. A capsule whose height is no
    // more than its diameter keeps a tiny cylinder instead of none. Direction 7 acts as x: 1 * 3 -
    // 1 = 2, half of it 1.
    const Case cases[] = {
        {"box", 0, Vector3f(-1.0f, 0.5f, 0.0f), Vector3f(2.0f, 4.0f, 6.0f), {1.0f, 1.0f, kMinHalfExtent}},
        {"sphere", 1, Vector3f(1.0f, 3.0f, 2.0f), Vector3f(0.5f, 0.0f, 0.0f), {1.5f}},
        {"sphere at zero", 1, Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.5f, 0.0f, 0.0f), {1e-5f}},
        {"capsule short", 2, Vector3f(1.0f, 1.0f, 1.0f), Vector3f(0.5f, 1.0f, 1.0f), {0.5f, 0.5e-5f}},
        {"capsule long", 2, Vector3f(1.0f, 1.0f, 1.0f), Vector3f(0.5f, 3.0f, 1.0f), {0.5f, 1.0f}},
        {"capsule wide", 2, Vector3f(2.0f, 1.0f, 1.0f), Vector3f(0.5f, 1.0f, 1.0f), {1.0f, 0.5e-5f}},
        {"capsule along z", 2, Vector3f(1.0f, 1.0f, 4.0f), Vector3f(0.5f, 1.0f, 2.0f), {0.5f, 1.5f}},
        {"capsule direction 7", 2, Vector3f(3.0f, 1.0f, 1.0f), Vector3f(0.5f, 1.0f, 7.0f), {0.5f, 1.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Korva::GameObject& gameObject = NewObject(c.name);
        // Scaling before the collider is added makes the first geometry depend on the scale
        // already. The change on a live shape is tested further down.
        TransformOf(gameObject).SetLocalScale(c.scale);
        if (c.kind == 0)
        {
            BoxCollider& box = NewBox(gameObject, c.size);
            rbk::BoxGeometry geometry;
            ASSERT_TRUE(box.GetShape()->getBoxGeometry(geometry));
            EXPECT_EQ(Vector3f(c.expected[0], c.expected[1], c.expected[2]), geometry.halfExtents);
            EXPECT_EQ(geometry.halfExtents, box.GetGlobalExtents(Vector3f(1.0f, 1.0f, 1.0f)));
        }
        else if (c.kind == 1)
        {
            SphereCollider& sphere = Add<SphereCollider>(gameObject);
            sphere.SetRadius(c.size.x);
            rbk::SphereGeometry geometry;
            ASSERT_TRUE(sphere.GetShape()->getSphereGeometry(geometry));
            EXPECT_FLOAT_EQ(c.expected[0], geometry.radius);
        }
        else
        {
            CapsuleCollider& capsule = Add<CapsuleCollider>(gameObject);
            // The direction travels in the z component of the size, hence the conversion back to
            // an integer.
            capsule.SetDirection((int)c.size.z);
            capsule.SetRadius(c.size.x);
            capsule.SetHeight(c.size.y);
            rbk::CapsuleGeometry geometry;
            ASSERT_TRUE(capsule.GetShape()->getCapsuleGeometry(geometry));
            EXPECT_FLOAT_EQ(c.expected[0], geometry.radius);
            EXPECT_FLOAT_EQ(c.expected[1], geometry.halfHeight);
            // The second value is the full cylinder height, twice what the kit's capsule geometry
            // stores.
            EXPECT_FLOAT_EQ(c.expected[1] * 2.0f, capsule.GetGlobalExtents(Vector3f(1.0f, 1.0f, 1.0f)).second);
        }
    }
}

// The kit's capsule lies along its X axis, so a capsule along local y or z needs an extra quarter
// turn. Directions outside 0 to 2 get no turn and so lie along x.
TEST_F(ColliderTest, CapsuleDirectionTurnsTheKitCapsule)
{
    // Sine and cosine of 45 degrees, which is the half angle a quaternion uses for a turn of 90
    // degrees.
    const float h = 0.70710677f;
    struct Case
    {
        int direction;
        Quaternionf rotation;
    };
    const Case cases[] = {
        {0, Quaternionf::identity()},
        {1, Quaternionf(0.0f, 0.0f, -h, h)},
        {2, Quaternionf(0.0f, h, 0.0f, h)},
        {7, Quaternionf::identity()},
        {-1, Quaternionf::identity()},
    };
    for (const Case& c : cases)
    {
        Korva::GameObject& gameObject = NewObject("capsule");
        TransformOf(gameObject).SetPosition(Vector3f(1.0f, 2.0f, 3.0f));
        CapsuleCollider& capsule = Add<CapsuleCollider>(gameObject);
        capsule.SetDirection(c.direction);
        EXPECT_EQ(c.rotation, capsule.GetLocalRotation()) << c.direction;
        const rbk::Pose pose = ActorOf(capsule)->getGlobalPose();
        // There is no body here, so the rotation shows up in the pose of the static actor itself.
        EXPECT_TRUE(CompareApproximately(c.rotation, pose.q)) << c.direction;
        EXPECT_EQ(Vector3f(1.0f, 2.0f, 3.0f), pose.p);
        // The kit capsule's X axis lies along the chosen local axis.
        const int axis = c.direction >= 0 && c.direction <= 2 ? c.direction : 0;
        Vector3f expectedAxis = Vector3f::zero;
        expectedAxis[axis] = 1.0f;
        // The turn for y points the capsule towards -y and the one for z towards -z. A capsule is
        // symmetric along its axis, so the sign is removed before comparing.
        EXPECT_TRUE(CompareApproximately(expectedAxis, Abs(pose.rotate(Vector3f(1.0f, 0.0f, 0.0f)))));
        EXPECT_TRUE(CompareApproximately(Vector3f(1.0f, 2.0f, 3.0f), capsule.CalculateTransform().GetPosition()));
    }
}

// No setter of the collider is called after the scale change, so the transform's change alone has
// to trigger the rebuild: the default radius 0.5 times the largest scale 4 gives 2.
TEST_F(ColliderTest, ScaleMessageRebuildsTheGeometry)
{
    Korva::GameObject& gameObject = NewObject("object");
    SphereCollider& sphere = Add<SphereCollider>(gameObject);
    TransformOf(gameObject).SetLocalScale(Vector3f(1.0f, 4.0f, 1.0f));
    rbk::SphereGeometry geometry;
    sphere.GetShape()->getSphereGeometry(geometry);
    EXPECT_FLOAT_EQ(2.0f, geometry.radius);
}

// Separates changes that recompute a body's mass distribution from those that leave it alone, and
// checks that the shape's pose is right after each one.
TEST_F(ColliderTest, PoseAndMassFollowCentreAndTransform)
{
    Korva::GameObject& ball = NewObject("ball");
    Rigidbody& body = Add<Rigidbody>(ball);
    BoxCollider& box = NewBox(ball);
    Korva::GameObject& child = NewObject("child", &ball);
    TransformOf(child).SetLocalPosition(Vector3f(0.0f, 3.0f, 0.0f));
    rbk::RigidDynamic& actor = *body.GetActor();
    // A centre of mass that no real shape here would produce. It is planted before a change: still
    // there afterwards means nothing was recomputed, gone means it was.
    const rbk::Pose marker(Vector3f(7.0f, 7.0f, 7.0f));

    // A centre change re-poses the shape and recomputes the mass distribution.
    actor.setCMassLocalPose(marker);
    box.SetCenter(Vector3f(2.0f, 0.0f, 0.0f));
    EXPECT_TRUE(CompareApproximately(Vector3f(2.0f, 0.0f, 0.0f), box.GetShape()->getLocalPose().p));
    EXPECT_TRUE(CompareApproximately(Vector3f(2.0f, 0.0f, 0.0f), body.GetCenterOfMass()));

    // A move of the body's own object only re-poses.
    actor.setCMassLocalPose(marker);
    TransformOf(ball).SetPosition(Vector3f(0.0f, 5.0f, 0.0f));
    EXPECT_EQ(marker.p, body.GetCenterOfMass());
    EXPECT_TRUE(CompareApproximately(Vector3f(2.0f, 0.0f, 0.0f), box.GetShape()->getLocalPose().p));

    // A child collider recomputes it on every change.
    BoxCollider& childBox = NewBox(child);
    // Planted after the child box has been added, so that the move below, and not the adding, has
    // to replace it.
    actor.setCMassLocalPose(marker);
    TransformOf(child).SetLocalPosition(Vector3f(0.0f, 1.0f, 0.0f));
    EXPECT_NE(marker.p, body.GetCenterOfMass());
    EXPECT_TRUE(CompareApproximately(Vector3f(0.0f, 1.0f, 0.0f), childBox.GetShape()->getLocalPose().p));

    // A static collider follows its moved transform, on the same actor.
    Korva::GameObject& tile = NewObject("tile");
    BoxCollider& tileBox = NewBox(tile);
    tileBox.SetCenter(Vector3f(0.0f, 0.5f, 0.0f));
    rbk::RigidActor* tileActor = ActorOf(tileBox);
    TransformOf(tile).SetPosition(Vector3f(4.0f, -1.0f, 2.0f));
    EXPECT_EQ(tileActor, ActorOf(tileBox));
    // The centre's offset of 0.5 is added to the moved transform, -1 + 0.5 = -0.5 along y.
    EXPECT_TRUE(CompareApproximately(Vector3f(4.0f, -0.5f, 2.0f), tileActor->getGlobalPose().p));
}

// Pins names, order, one meta flag and version of the stored fields. Data already written depends
// on this layout, so a changed field should come with a deliberate change here and of the version.
TEST_F(ColliderTest, StoredLayoutsOfTheColliders)
{
    typedef std::vector<std::pair<std::string, uint32_t>> FieldList;
    const FieldList base = {{"m_GameObject", 0}, {"m_Material", 0}, {"m_IsTrigger", 0}, {"m_Enabled", 0}};
    struct Case
    {
        int classID;
        int version;
        FieldList own;
    };
    const Case cases[] = {
        {ClassID(BoxCollider), 2, {{"m_Size", 0x800}, {"m_Center", 0}}},
        {ClassID(SphereCollider), 2, {{"m_Radius", 0x800}, {"m_Center", 0}}},
        {ClassID(CapsuleCollider), 1, {{"m_Radius", 0x800}, {"m_Height", 0x800}, {"m_Direction", 0}, {"m_Center", 0}}},
    };
    for (const Case& c : cases)
    {
        // These objects belong to no game object; describing their fields needs none. They have to
        // be destroyed by hand for the same reason.
        Object* collider = Object::Produce(c.classID, 0, kMemBaseObject, kCreateObjectDefault);
        int version = 0;
        FieldList expected = base;
        expected.insert(expected.end(), c.own.begin(), c.own.end());
        EXPECT_EQ(expected, Fields(*collider, version)) << c.classID;
        EXPECT_EQ(c.version, version) << c.classID;
        DestroySingleObject(collider);
    }
    // Material and trigger only where supported.
    Object* plain = Object::Produce(kTestColliderClassID, 0, kMemBaseObject, kCreateObjectDefault);
    int version = 0;
    EXPECT_EQ((FieldList{{"m_GameObject", 0}, {"m_Enabled", 0}}), Fields(*plain, version));
    DestroySingleObject(plain);
}

// Three sets of values are kept apart: those of a freshly constructed object, those after Reset,
// and those after SmartReset, which looks at the game object's renderer.
TEST_F(ColliderTest, ConstructionResetAndSmartResetValues)
{
    BoxCollider* box =
        static_cast<BoxCollider*>(Object::Produce(ClassID(BoxCollider), 0, kMemBaseObject, kCreateObjectDefault));
    SphereCollider* sphere =
        static_cast<SphereCollider*>(Object::Produce(ClassID(SphereCollider), 0, kMemBaseObject, kCreateObjectDefault));
    CapsuleCollider* capsule = static_cast<CapsuleCollider*>(
        Object::Produce(ClassID(CapsuleCollider), 0, kMemBaseObject, kCreateObjectDefault));
    // A constructed box has zero size until Reset makes it a unit cube, while sphere and capsule
    // already start out with usable sizes.
    EXPECT_EQ(Vector3f::zero, box->GetSize());
    EXPECT_TRUE(box->GetEnabled());
    EXPECT_FALSE(box->GetIsTrigger());
    EXPECT_EQ(0.01f, box->GetContactOffset());
    EXPECT_EQ(0.5f, sphere->GetRadius());
    EXPECT_EQ(0.5f, capsule->GetRadius());
    EXPECT_EQ(1.0f, capsule->GetHeight());
    EXPECT_EQ(1, capsule->GetDirection());
    box->Reset();
    EXPECT_EQ(Vector3f(1.0f, 1.0f, 1.0f), box->GetSize());
    EXPECT_EQ(Vector3f::zero, box->GetCenter());
    DestroySingleObject(box);
    DestroySingleObject(sphere);
    DestroySingleObject(capsule);

    // Fitted to the renderer's local bounds, or the defaults without them.
    for (bool withRenderer : {false, true})
    {
        Korva::GameObject& gameObject = NewObject("fitted");
        if (withRenderer)
            Add<MeshRenderer>(gameObject).SetLocalAABB(AABB(Vector3f(1.0f, 2.0f, 3.0f), Vector3f(0.5f, 2.0f, 1.5f)));
        BoxCollider& fittedBox = Add<BoxCollider>(gameObject);
        SphereCollider& fittedSphere = Add<SphereCollider>(gameObject);
        CapsuleCollider& fittedCapsule = Add<CapsuleCollider>(gameObject);
        // Set away from the default on purpose, so that the return to direction 1 is visible after
        // the reset.
        fittedCapsule.SetDirection(2);
        for (Collider* collider : {(Collider*)&fittedBox, (Collider*)&fittedSphere, (Collider*)&fittedCapsule})
            collider->SmartReset();
        const Vector3f center = withRenderer ? Vector3f(1.0f, 2.0f, 3.0f) : Vector3f::zero;
        // The renderer's box is given by centre and half extents, so (0.5, 2, 1.5) doubles to a
        // size of (1, 4, 3).
        EXPECT_EQ(withRenderer ? Vector3f(1.0f, 4.0f, 3.0f) : Vector3f(1.0f, 1.0f, 1.0f), fittedBox.GetSize());
        EXPECT_EQ(center, fittedBox.GetCenter());
        // The sphere takes the largest half extent, 2, as its radius.
        EXPECT_EQ(withRenderer ? 2.0f : 0.5f, fittedSphere.GetRadius());
        EXPECT_EQ(center, fittedSphere.GetCenter());
        // The upright capsule takes the larger half extent of x and z, 1.5, as radius and the full
        // y size, 2 * 2 = 4, as height.
        EXPECT_EQ(withRenderer ? 1.5f : 0.5f, fittedCapsule.GetRadius());
        EXPECT_EQ(withRenderer ? 4.0f : 1.0f, fittedCapsule.GetHeight());
        EXPECT_EQ(1, fittedCapsule.GetDirection());
        // The live shape has to turn along with the reset direction; changing the field alone
        // would leave the capsule lying along z.
        EXPECT_TRUE(CompareApproximately(fittedCapsule.GetLocalRotation(), ActorOf(fittedCapsule)->getGlobalPose().q));
        rbk::BoxGeometry geometry;
        fittedBox.GetShape()->getBoxGeometry(geometry);
        EXPECT_EQ(fittedBox.GetSize() * 0.5f, geometry.halfExtents);
    }
}

// The ray is tested against this one collider. Its box reaches from z = 4 to z = 6 and from -1 to
// 1 on x and y.
TEST_F(ColliderTest, RaycastAgainstItsOwnShape)
{
    Korva::GameObject& gameObject = NewObject("box");
    TransformOf(gameObject).SetPosition(Vector3f(0.0f, 0.0f, 5.0f));
    BoxCollider& box = NewBox(gameObject, Vector3f(2.0f, 2.0f, 2.0f));
    struct Case
    {
        Vector3f origin;
        float distance;
        bool hit;
        float hitDistance;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    // The near face is 4 away, so a limit of 3 falls short while an infinite limit is accepted. A
    // ray starting inside the box reports no hit, and one at x = 3 passes beside it.
    const Case cases[] = {
        {Vector3f(0.0f, 0.0f, 0.0f), 10.0f, true, 4.0f},
        {Vector3f(0.0f, 0.0f, 0.0f), infinity, true, 4.0f},
        {Vector3f(0.0f, 0.0f, 0.0f), 3.0f, false, 0.0f},
        {Vector3f(0.0f, 0.0f, 5.0f), 10.0f, false, 0.0f}, // starts inside
        {Vector3f(3.0f, 0.0f, 0.0f), infinity, false, 0.0f},
    };
    for (const Case& c : cases)
    {
        RaycastHit hit;
        ASSERT_EQ(c.hit, box.Raycast(Ray(c.origin, Vector3f(0.0f, 0.0f, 1.0f)), c.distance, hit)) << c.distance;
        // The hit structure is examined just for rays that report a hit.
        if (!c.hit)
            continue;
        EXPECT_FLOAT_EQ(c.hitDistance, hit.m_Distance);
        EXPECT_TRUE(CompareApproximately(Vector3f(0.0f, 0.0f, 4.0f), hit.m_Point));
        EXPECT_TRUE(CompareApproximately(Vector3f(0.0f, 0.0f, -1.0f), hit.m_Normal));
        EXPECT_EQ(-1, hit.m_FaceID);
        EXPECT_EQ(&box, hit.m_Collider);
    }
    box.SetEnabled(false);
    RaycastHit hit;
    EXPECT_FALSE(box.Raycast(Ray(Vector3f::zero, Vector3f(0.0f, 0.0f, 1.0f)), infinity, hit));
}

// One turned and unevenly scaled object carries all three shapes in turn, so each bounds
// calculation has to combine position, rotation and scale.
TEST_F(ColliderTest, BoundsFromTheShapeOrTheFields)
{
    Korva::GameObject& gameObject = NewObject("object");
    Transform& transform = TransformOf(gameObject);
    transform.SetPosition(Vector3f(1.0f, 2.0f, 3.0f));
    transform.SetRotation(EulerToQuaternion(Vector3f(0.0f, 0.0f, 3.14159265f / 2.0f)));
    transform.SetLocalScale(Vector3f(2.0f, 1.0f, 1.0f));

    BoxCollider& box = NewBox(gameObject, Vector3f(1.0f, 2.0f, 3.0f));
    box.SetCenter(Vector3f(0.5f, 0.0f, 0.0f));
    // Turned a quarter about z: local x (scaled to 2) runs along world y.
    AABB bounds = box.GetBounds();
    EXPECT_TRUE(CompareApproximately(transform.TransformPoint(Vector3f(0.5f, 0.0f, 0.0f)), bounds.GetCenter(), 1e-5f));
    // The scaled half sizes are 1, 1 and 1.5. The quarter turn exchanges the first two, which are
    // equal, so position and z extent tell more here than x and y.
    EXPECT_TRUE(CompareApproximately(Vector3f(1.0f, 1.0f, 1.5f), bounds.GetExtent(), 1e-5f));

    SphereCollider& sphere = Add<SphereCollider>(gameObject);
    sphere.SetCenter(Vector3f(0.0f, 1.0f, 0.0f));
    bounds = sphere.GetBounds();
    EXPECT_EQ(sphere.GetGlobalCenter(), bounds.GetCenter());
    // The default radius 0.5 times the largest scale 2 gives 1, and the turn does not matter for a
    // sphere.
    EXPECT_TRUE(CompareApproximately(Vector3f(1.0f, 1.0f, 1.0f), bounds.GetExtent(), 1e-5f));

    CapsuleCollider& capsule = Add<CapsuleCollider>(gameObject);
    capsule.SetDirection(0);
    capsule.SetHeight(4.0f); // along x: scaled height 8, radius 0.5, cylinder 7
    bounds = capsule.GetBounds();
    EXPECT_TRUE(CompareApproximately(transform.GetPosition(), bounds.GetCenter(), 1e-5f));
    // Half the cylinder plus one radius, 3.5 + 0.5 = 4, falls on world y because of the turn.
    EXPECT_TRUE(CompareApproximately(Vector3f(0.5f, 4.0f, 0.5f), bounds.GetExtent(), 1e-5f));

    box.SetEnabled(false);
    // Without a shape the bounds shrink to a point at the transform's position, and the box's
    // centre offset no longer counts.
    EXPECT_EQ(AABB(transform.GetPosition(), Vector3f::zero), box.GetBounds());
}

// Triggers must not contribute to the mass distribution. Once the sole shape is a trigger, the
// body falls back to a centre at its origin and an inertia of one on each axis, while its mass
// stays 3.
TEST_F(ColliderTest, TriggerOnABodyLeavesTheMassToTheSolidShapes)
{
    Korva::GameObject& ball = NewObject("ball");
    Rigidbody& body = Add<Rigidbody>(ball);
    body.SetMass(3.0f);
    SphereCollider& sphere = Add<SphereCollider>(ball);
    sphere.SetCenter(Vector3f(0.0f, 1.0f, 0.0f));
    EXPECT_TRUE(CompareApproximately(Vector3f(0.0f, 1.0f, 0.0f), body.GetCenterOfMass()));
    EXPECT_FLOAT_EQ(3.0f, body.GetMass());
    sphere.SetIsTrigger(true);
    EXPECT_EQ(Vector3f::zero, body.GetCenterOfMass());
    EXPECT_EQ(Vector3f(1.0f, 1.0f, 1.0f), body.GetInertiaTensor());
    EXPECT_FLOAT_EQ(3.0f, body.GetMass());
}

// When the kit cannot create an actor, the collider has to remain usable as a component without a
// shape and log an error. Both routes are tried: a static actor of its own and an actor that a
// body should have supplied.
TEST_F(ColliderTest, ActorCreationFailureLeavesTheColliderWithoutAShape)
{
    const char kMessage[] = "Could not create actor. Maybe you are using too many colliders or rigidbodies in your scene?";
    Korva::GameObject& ground = NewObject("ground");
    Korva::GameObject& ball = NewObject("ball");
    // The hook stays in force until it is reset at the end, so the game objects are made before it
    // and the components after it.
    rbk::testing::SetFailActorCreation(true);
    {
        LogRecorder log;
        BoxCollider& box = NewBox(ground);
        EXPECT_EQ(nullptr, box.GetShape());
        ASSERT_TRUE(log.Contains(kMessage, kError));
        EXPECT_EQ(box.GetInstanceID(), log.Entries()[0].instanceID);
    }
    {
        // A body whose actor cannot be made: the same message for its collider.
        LogRecorder log;
        Rigidbody& body = Add<Rigidbody>(ball);
        EXPECT_EQ(nullptr, body.GetActor());
        SphereCollider& sphere = Add<SphereCollider>(ball);
        EXPECT_EQ(nullptr, sphere.GetShape());
        EXPECT_TRUE(log.Contains(kMessage, kError));
    }
    rbk::testing::SetFailActorCreation(false);
}

// Checks the upgrade of old box data, where half sizes were stored, by writing current data and
// describing it to the reader as version 1.
TEST_F(ColliderTest, VersionOneBoxReadsItsHalfExtentsDoubled)
{
    BoxCollider* written =
        static_cast<BoxCollider*>(Object::Produce(ClassID(BoxCollider), 0, kMemBaseObject, kCreateObjectDefault));
    written->Reset();
    written->SetSize(Vector3f(0.5f, 1.0f, 2.0f)); // stored as the old half sizes
    written->SetCenter(Vector3f(3.0f, 4.0f, 5.0f));
    const std::vector<uint8_t> bytes =
        WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { written->VirtualRedirectTransfer(transfer); });

    TypeTree tree;
    {
        ProxyTransfer proxy(tree, kNoTransferInstructionFlags, written, 0);
        written->VirtualRedirectTransfer(proxy);
    }
    // The bytes stay as they are; only their description changes. With version 1 and the old field
    // name, the reader has to take the conversion path: (0.5, 1, 2) doubles to (1, 2, 4), while
    // the centre is read unchanged.
    tree.GetNode(tree.Root()).m_Version = 1;
    for (size_t i = 0; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (std::string(it.Name()) == "m_Size")
            tree.AssignNameString(it, "m_Extents");
    }
    BoxCollider* loaded =
        static_cast<BoxCollider*>(Object::Produce(ClassID(BoxCollider), 0, kMemBaseObject, kCreateObjectDefault));
    dynamic_array<uint8_t> data;
    data.assign(bytes.data(), bytes.data() + bytes.size());
    MemoryCacheReader source(data);
    SafeBinaryRead reader;
    CachedReader& cache = reader.Init(tree.Root(), 0, (int64_t)data.size(), kNoTransferInstructionFlags, kMemDefault);
    cache.InitRead(source, 0, data.size());
    loaded->VirtualRedirectTransfer(reader);
    // The read must stay within the supplied bytes, which confirms that the edited description
    // still fits the data.
    EXPECT_FALSE(cache.IsOutOfBounds());
    EXPECT_EQ(Vector3f(1.0f, 2.0f, 4.0f), loaded->GetSize());
    EXPECT_EQ(Vector3f(3.0f, 4.0f, 5.0f), loaded->GetCenter());

    // The current version reads the size as it stands, and re-writes the same bytes.
    BoxCollider* current =
        static_cast<BoxCollider*>(Object::Produce(ClassID(BoxCollider), 0, kMemBaseObject, kCreateObjectDefault));
    ReadResult result = ReadStreamed<false>(
        bytes, [&](StreamedBinaryRead<false>& transfer) { current->VirtualRedirectTransfer(transfer); });
    // Ending exactly at the last byte shows that the current layout consumes the whole record.
    EXPECT_EQ(bytes.size(), result.end);
    EXPECT_EQ(Vector3f(0.5f, 1.0f, 2.0f), current->GetSize());
    EXPECT_EQ(bytes, WriteStreamed([&](StreamedBinaryWrite<false>& transfer) {
                  current->VirtualRedirectTransfer(transfer);
              }));
    // Produced directly rather than as part of a game object, so the test destroys them itself.
    DestroySingleObject(current);
    DestroySingleObject(loaded);
    DestroySingleObject(written);
}
