// Joint faults found in review: a configurable joint with swapped bodies keeps each frame on its own body through
// every later creation and setter.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "DynamicsWorld.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/ConfigurableJoint.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"

namespace
{
class JointReviewFaults : public DynamicsWorld
{
protected:
    Rigidbody& NewBody(const char* name, const Vector3f& position)
    {
        Korva::GameObject& object = NewObject(name);
        TransformOf(object).SetPosition(position);
        Add<BoxCollider>(object).SetSize(Vector3f(0.4f, 0.4f, 0.4f));
        return Add<Rigidbody>(object);
    }
};

float QuaternionDistance(const Quaternionf& a, const Quaternionf& b)
{
    // q and -q are the same rotation.
    const float dot = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    return 1.0f - std::fmin(dot, 1.0f);
}
}

// The own body is actor 1; both frames meet at the anchor's world point with the same world rotation after the
// first creation and after each later change of a live joint.
TEST_F(JointReviewFaults, SwappedConfigurableJointKeepsItsFrames)
{
    struct Case
    {
        const char* name;
        std::function<void(ConfigurableJoint&)> change;
    };
    const Case cases[] = {
        {"created", [](ConfigurableJoint&) {}},
        {"created again (a reload)", [](ConfigurableJoint& joint) { joint.Create(); }},
        {"created three times", [](ConfigurableJoint& joint) { joint.Create(); joint.Create(); }},
        {"break force changed", [](ConfigurableJoint& joint) { joint.SetBreakForce(1000.0f); }},
        {"break torque changed", [](ConfigurableJoint& joint) { joint.SetBreakTorque(1000.0f); }},
        {"secondary axis set", [](ConfigurableJoint& joint) { joint.SetSecondaryAxis(Vector3f(0, 0, 1)); }},
    };
    float x = 0.0f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rigidbody& own = NewBody("own", Vector3f(x, 0, 5));
        Rigidbody& other = NewBody("other", Vector3f(x, 2, 5));
        // Turned, so that a frame on the wrong body also turns.
        TransformOf(other.GetGameObject()).SetRotation(Quaternionf(0.0f, 0.0f, 0.70710678f, 0.70710678f));
        x += 10.0f;
        ConfigurableJoint& joint = Add<ConfigurableJoint>(own.GetGameObject());
        joint.Reset();
        joint.SetAnchor(Vector3f(0, 1, 0));
        joint.SetAxis(Vector3f(0, 1, 0));
        joint.m_SwapBodies = true;
        joint.SetConnectedBody(PPtr<Rigidbody>(&other));
        joint.Create();
        c.change(joint);

        rbk::RigidActor* a0;
        rbk::RigidActor* a1;
        joint.GetKitJoint()->getActors(a0, a1);
        EXPECT_EQ(other.GetActor(), a0);
        EXPECT_EQ(own.GetActor(), a1);
        const rbk::Pose w0 = a0->getGlobalPose().transform(joint.GetKitJoint()->getLocalPose(0));
        const rbk::Pose w1 = a1->getGlobalPose().transform(joint.GetKitJoint()->getLocalPose(1));
        EXPECT_NEAR(0.0f, Magnitude(w0.p - Vector3f(x - 10.0f, 1, 5)), 1e-4f);
        EXPECT_NEAR(0.0f, Magnitude(w1.p - Vector3f(x - 10.0f, 1, 5)), 1e-4f);
        EXPECT_NEAR(0.0f, QuaternionDistance(w0.q, w1.q), 1e-5f);
    }
}
