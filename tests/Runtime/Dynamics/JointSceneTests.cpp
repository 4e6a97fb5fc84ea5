// Joints of each kind in a scene written by the data builder, loaded by a started engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/FixedJoint.h"
#include "Runtime/Dynamics/Dynamics3/HingeJoint.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Dynamics/Dynamics3/SpringJoint.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

namespace
{
// Produces the component inside the built file and attaches it with AddComponentInternal. The
// helper itself calls neither Reset nor an awake, so a caller that needs the reset values asks for
// them, as BuildScene does for the spring.
template<class T>
T& JointSceneAdd(BuiltFile& file, Korva::GameObject& gameObject)
{
    T& component = *file.Produce<T>();
    Korva::GameObject::AddComponentInternal(gameObject, component);
    return component;
}

class JointSceneTest : public PlayerFixture
{
protected:
    // The bytes of each joint as the builder has them, keyed by the name of its game object.
    // BuildScene fills the map and the test compares the loaded joints with it; two joints under
    // one name would overwrite each other.
    std::map<std::string, std::vector<uint8_t>> m_Written;

    Rigidbody& Body(BuiltFile& scene, const char* name, const Vector3f& position)
    {
        Korva::GameObject& object = BuildGameObject(scene, name, nullptr, position);
        JointSceneAdd<BoxCollider>(scene, object).SetSize(Vector3f(0.5f, 0.5f, 0.5f));
        return JointSceneAdd<Rigidbody>(scene, object);
    }

    void BuildScene(BuiltFile& scene)
    {
        BuildLevelManagers(scene, 0);
        Rigidbody& base = Body(scene, "base", Vector3f(0, 0, 0));
        // Kinematic, so neither gravity nor a joint can move the body that the door and the plate
        // are attached to.
        base.SetIsKinematic(true);

        // A hinge to the base with limits and a motor, connected anchor configured automatically.
        Rigidbody& door = Body(scene, "door", Vector3f(2, 0, 0));
        HingeJoint& hinge = JointSceneAdd<HingeJoint>(scene, door.GetGameObject());
        hinge.SetConnectedBody(PPtr<Rigidbody>(&base));
        hinge.SetAxis(Vector3f(0, 1, 0));
        // The door stands at x = 2, so this anchor is the world point (1, 0, 0). The base sits
        // unturned at the origin, so the point has the same coordinates in its space.
        hinge.SetAnchor(Vector3f(-1, 0, 0));
        hinge.SetUseLimits(true);
        // Minimum first, maximum third. The range is lopsided, so the change of sign at the kit
        // shows: -30 to 60 here becomes -60 to 30 there.
        hinge.SetLimits(JointLimits{ -30, 0, 60, 0, 0 });
        hinge.SetUseMotor(true);
        hinge.SetMotor(JointMotor{ 90, 10, 0 });
        // Where auto-configuration puts it at load: the anchor in the base's space.
        hinge.SetConnectedAnchor(Vector3f(1, 0, 0));

        // A spring hinge to the world.
        Rigidbody& dial = Body(scene, "dial", Vector3f(0, 0, 4));
        HingeJoint& springHinge = JointSceneAdd<HingeJoint>(scene, dial.GetGameObject());
        springHinge.SetUseSpring(true);
        springHinge.SetSpring(JointSpring{ 100, 5, 30 });
        // With no connected body this is a world point, here the dial's own position. Loading must
        // arrive at the same value for the bytes to match.
        springHinge.SetConnectedAnchor(Vector3f(0, 0, 4));

        // A fixed joint to the base.
        Rigidbody& plate = Body(scene, "plate", Vector3f(0, 1, 0));
        FixedJoint& weld = JointSceneAdd<FixedJoint>(scene, plate.GetGameObject());
        weld.SetConnectedBody(PPtr<Rigidbody>(&base));

        // A spring to a fixed world point (auto-configuration off), breakable.
        Rigidbody& weight = Body(scene, "weight", Vector3f(0, -2, 0));
        SpringJoint& spring = JointSceneAdd<SpringJoint>(scene, weight.GetGameObject());
        // Reset comes before the setters, because it puts the distances back to 0 and would undo
        // them.
        spring.Reset();
        spring.SetAutoConfigureConnectedAnchor(false);
        spring.SetConnectedAnchor(Vector3f(0, -1, 0));
        spring.SetMinDistance(0.5f);
        spring.SetMaxDistance(1.5f);
        spring.SetBreakForce(1000.0f);

        // Runs after the last setter, so that the map holds the final values. The test is for
        // classes derived from Joint, which lets hinge, fixed and spring joints through and passes
        // over bodies and colliders.
        for (const WrittenObject& written : scene.GetObjects())
            if (Object::IsDerivedFromClassID(written.object->GetClassID(), ClassID(Joint)))
                m_Written[static_cast<Korva::Joint*>(written.object)->GetGameObject().GetName()] =
                    WriteObjectBytes(*written.object);
    }

    // Finds the engine's live joints by their base class and keys them like m_Written, so one name
    // looks up both maps. The pointers are borrowed from the engine.
    static std::map<std::string, Korva::Joint*> LoadedJoints()
    {
        std::vector<Object*> objects;
        Object::FindObjectsOfType(ClassID(Joint), &objects, false);
        std::map<std::string, Korva::Joint*> joints;
        for (Object* object : objects)
            joints[static_cast<Korva::Joint*>(object)->GetGameObject().GetName()] = static_cast<Korva::Joint*>(object);
        return joints;
    }
};
} // namespace

TEST_F(JointSceneTest, BuiltJointsLoadWithTheirKitJoints)
{
    // The scene is built in the callback, which also fills m_Written; the comparison below depends
    // on that.
    PrepareBuiltRuntime([this](BuiltFile& mainData) { BuildScene(mainData); });
    ASSERT_TRUE(StartPlayer());
    std::map<std::string, Korva::Joint*> joints = LoadedJoints();
    // Door, dial, plate and weight; the base carries no joint.
    ASSERT_EQ(4u, joints.size());
    for (const auto& entry : joints)
    {
        SCOPED_TRACE(entry.first);
        ASSERT_NE(nullptr, entry.second->GetKitJoint());
        EXPECT_EQ(entry.second, entry.second->GetKitJoint()->userData);
        rbk::RigidActor* a0;
        rbk::RigidActor* a1;
        entry.second->GetKitJoint()->getActors(a0, a1);
        // No joint here swaps its bodies, so the own body is actor 0 and the connected one actor
        // 1.
        EXPECT_EQ(entry.second->GetGameObject().QueryComponent<Rigidbody>()->GetActor(), a0);
        Rigidbody* connected = entry.second->GetConnectedBody();
        // The dial and the weight have no connected body; a null actor stands for the world.
        EXPECT_EQ(connected != nullptr ? connected->GetActor() : nullptr, a1);
        float force, torque;
        entry.second->GetKitJoint()->getBreakForce(force, torque);
        // No joint here sets a break torque, so each reaches the kit as the largest finite float.
        // The force is checked separately, as the weight has its own.
        EXPECT_EQ(3.40282347e38f, torque);

        // A streamed re-write is identical but for the references (game object, connected body), which hold
        // this run's instance IDs; the connected anchor is auto-configured to the same point.
        const std::vector<uint8_t>& written = m_Written.at(entry.first);
        const std::vector<uint8_t> rewritten = WriteObjectBytes(*entry.second);
        ASSERT_EQ(written.size(), rewritten.size());
        // The game object and the connected body come first in each joint's layout; the comparison
        // starts behind them, at byte 24. The equal sizes asserted above keep it inside the second
        // buffer.
        EXPECT_TRUE(std::equal(written.begin() + 24, written.end(), rewritten.begin() + 24));
    }

    HingeJoint& hinge = static_cast<HingeJoint&>(*joints.at("door"));
    ASSERT_EQ(rbk::JointType::eREVOLUTE, hinge.GetKitJoint()->getType());
    rbk::RevoluteJoint& revolute = static_cast<rbk::RevoluteJoint&>(*hinge.GetKitJoint());
    // The kit measures the angle the other way round: its lower limit is the negated maximum and
    // its upper limit the negated minimum.
    EXPECT_NEAR(-60.0f / 180.0f * 3.14159265f, revolute.getLimit().lower, 1e-5f);
    EXPECT_NEAR(30.0f / 180.0f * 3.14159265f, revolute.getLimit().upper, 1e-5f);
    // 90 degrees a second in radians; unlike the limits, the motor keeps its sign.
    EXPECT_NEAR(3.14159265f / 2.0f, revolute.getDriveVelocity(), 1e-5f);
    // Auto-configured: the anchor's point in the base's space.
    EXPECT_NEAR(0.0f, Magnitude(hinge.GetConnectedAnchor() - Vector3f(1, 0, 0)), 1e-5f);

    HingeJoint& dial = static_cast<HingeJoint&>(*joints.at("dial"));
    // A hinge with a spring is built as a D6 joint whose twist drive carries the spring.
    EXPECT_EQ(rbk::JointType::eD6, dial.GetKitJoint()->getType());
    EXPECT_EQ(100.0f, static_cast<rbk::D6Joint*>(dial.GetKitJoint())->getDrive(rbk::D6Drive::eTWIST).stiffness);

    EXPECT_EQ(rbk::JointType::eFIXED, joints.at("plate")->GetKitJoint()->getType());

    SpringJoint& spring = static_cast<SpringJoint&>(*joints.at("weight"));
    rbk::DistanceJoint& distance = static_cast<rbk::DistanceJoint&>(*spring.GetKitJoint());
    EXPECT_EQ(0.5f, distance.getMinDistance());
    EXPECT_EQ(1.5f, distance.getMaxDistance());
    EXPECT_EQ(0xEu, distance.getDistanceJointFlags());
    // Compared exactly, because with auto-configuration off the stored point must come through
    // untouched.
    EXPECT_EQ(Vector3f(0, -1, 0), spring.GetConnectedAnchor());
    EXPECT_NEAR(0.0f, Magnitude(distance.getLocalPose(1).p - Vector3f(0, -1, 0)), 1e-5f);
    float force, torque;
    distance.getBreakForce(force, torque);
    EXPECT_EQ(1000.0f, force);
}
