/*
 * Builds the kit joint behind a hinge and keeps it in step with the stored settings. Create picks
 * the joint kind from m_UseSpring, replays the settings through the public setters and ends in
 * FinalizeCreate, which binds the bodies and frames. Each setter stores its value first and
 * touches the kit joint only when one exists, so a setting made earlier takes effect at the next
 * Create. Motor and spring exclude each other: with both switched on, the joint is released and
 * none is made.
 */
#include "Runtime/Dynamics/Dynamics3/HingeJoint.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(HingeJoint)
IMPLEMENT_OBJECT_SERIALIZE(HingeJoint)

namespace
{
const float kHingeLimitDegrees = 177.0f;
const float kHingeLargestForce = 3.40282347e38f;
}

// The sign flip also swaps the ends: the negated maximum becomes the lower bound. Limits of -30
// and 90 degrees give about -1.571 to 0.524 radians, a range of 2.094. Both ends are clamped to
// 177 degrees either way first, so a stored limit of 200 acts as 177 while m_Limits keeps 200.
rbk::JointAngularLimitPair HingeLimitPair(const JointLimits& limits)
{
    const float minimum = std::clamp(limits.min, -kHingeLimitDegrees, kHingeLimitDegrees);
    const float maximum = std::clamp(limits.max, -kHingeLimitDegrees, kHingeLimitDegrees);
    rbk::JointAngularLimitPair pair(-JointDegreesToRadians(maximum), -JointDegreesToRadians(minimum));
    const float range = pair.upper - pair.lower;
    float contact;
    if (limits.contactDistance > 0.0f)
        contact = std::min(std::max(JointDegreesToRadians(limits.contactDistance), 0.0f), range);
    else
        contact = std::min(0.1f, 0.49f * range);
    pair.contactDistance = std::max(0.2f, contact);
    pair.restitution = 0.0f;
    pair.stiffness = 0.0f;
    pair.damping = 0.0f;
    pair.bounceThreshold = 0.5f;
    return pair;
}

HingeJoint::HingeJoint(MemLabelId label, ObjectCreationMode mode)
    : Korva::Joint(label, mode), m_Limits(), m_Spring(), m_Motor(), m_UseLimits(false), m_UseMotor(false),
      m_UseSpring(false)
{
}

HingeJoint::~HingeJoint()
{
}

void HingeJoint::CheckConsistency()
{
    Super::CheckConsistency();
    // The limits are not clamped here, because HingeLimitPair does that on the way to the kit.
    m_Spring.targetPosition = std::clamp(m_Spring.targetPosition, -180.0f, 180.0f);
}

void HingeJoint::Create()
{
    if (m_UseMotor && m_UseSpring)
    {
        Cleanup();
        return;
    }
    // The kind of a live kit joint can't be changed, so a mismatch with m_UseSpring releases it
    // and the block below makes the other kind. A joint of the right kind is kept and just gets
    // its settings again.
    if (m_Joint != nullptr && IsSixDegreeJoint() != m_UseSpring)
        Cleanup();
    if (m_Joint == nullptr)
    {
        rbk::RigidActor* own = OwnActorForCreate();
        rbk::Physics* sdk = GetDynamicsSDK();
        if (own == nullptr || sdk == nullptr)
            return;
        rbk::RigidActor* connected = ConnectedActorForCreate();
        if (m_UseSpring)
        {
            // Identity frames are placeholders: FinalizeCreate writes the real ones through
            // SetupAxes. The own body goes in as actor 0, which matches the false passed to
            // FinalizeCreate.
            rbk::D6Joint* d6 = rbk::D6JointCreate(*sdk, own, rbk::Pose(), connected, rbk::Pose());
            if (d6 != nullptr)
            {
                d6->setMotion(rbk::D6Axis::eX, rbk::D6Motion::eLOCKED);
                d6->setMotion(rbk::D6Axis::eY, rbk::D6Motion::eLOCKED);
                d6->setMotion(rbk::D6Axis::eZ, rbk::D6Motion::eLOCKED);
                d6->setMotion(rbk::D6Axis::eTWIST, m_UseLimits ? rbk::D6Motion::eLIMITED : rbk::D6Motion::eFREE);
                d6->setMotion(rbk::D6Axis::eSWING1, rbk::D6Motion::eLOCKED);
                d6->setMotion(rbk::D6Axis::eSWING2, rbk::D6Motion::eLOCKED);
            }
            m_Joint = d6;
        }
        else
            m_Joint = rbk::RevoluteJointCreate(*sdk, own, rbk::Pose(), connected, rbk::Pose());
        if (m_Joint == nullptr)
            return;
    }
    // SetUseLimits must run before SetLimits. On a six-degree joint it sets the twist to limited,
    // and SetLimits may then tighten that to locked when min equals max; the reverse order would
    // undo the lock.
    SetUseLimits(m_UseLimits);
    SetLimits(m_Limits);
    SetUseMotor(m_UseMotor);
    SetMotor(m_Motor);
    // This can't recurse into Create, since the joint kind already agrees with m_UseSpring by now.
    SetUseSpring(m_UseSpring);
    SetSpring(m_Spring);
    FinalizeCreate(false);
}

void HingeJoint::SetUseLimits(bool enable)
{
    m_UseLimits = enable;
    if (m_Joint == nullptr)
        return;
    if (IsSixDegreeJoint())
        static_cast<rbk::D6Joint*>(m_Joint)->setMotion(rbk::D6Axis::eTWIST,
                                                       enable ? rbk::D6Motion::eLIMITED : rbk::D6Motion::eFREE);
    else
        static_cast<rbk::RevoluteJoint*>(m_Joint)->setRevoluteJointFlag(rbk::eREVOLUTE_LIMIT_ENABLED, enable);
}

void HingeJoint::SetLimits(const JointLimits& limits)
{
    m_Limits = limits;
    if (m_Joint == nullptr || !m_UseLimits)
        return;
    const rbk::JointAngularLimitPair pair = HingeLimitPair(limits);
    if (IsSixDegreeJoint())
    {
        rbk::D6Joint* d6 = static_cast<rbk::D6Joint*>(m_Joint);
        d6->setMotion(rbk::D6Axis::eTWIST, rbk::D6Motion::eLIMITED);
        d6->setTwistLimit(pair);
        // Equal limits leave no range to move in, so the twist is locked instead of limited.
        if (limits.min == limits.max)
            d6->setMotion(rbk::D6Axis::eTWIST, rbk::D6Motion::eLOCKED);
    }
    else
        static_cast<rbk::RevoluteJoint*>(m_Joint)->setLimit(pair);
}

void HingeJoint::SetUseMotor(bool enable)
{
    m_UseMotor = enable;
    if (m_UseMotor && m_UseSpring)
    {
        Cleanup();
        return;
    }
    if (m_Joint != nullptr && !IsSixDegreeJoint())
        static_cast<rbk::RevoluteJoint*>(m_Joint)->setRevoluteJointFlag(rbk::eREVOLUTE_DRIVE_ENABLED, enable);
}

void HingeJoint::SetMotor(const JointMotor& motor)
{
    m_Motor = motor;
    if (m_UseMotor && m_UseSpring)
    {
        Cleanup();
        return;
    }
    if (m_Joint == nullptr || !m_UseMotor || IsSixDegreeJoint())
        return;
    rbk::RevoluteJoint* revolute = static_cast<rbk::RevoluteJoint*>(m_Joint);
    revolute->setDriveVelocity(JointDegreesToRadians(motor.targetVelocity));
    revolute->setDriveForceLimit(motor.force);
    revolute->setRevoluteJointFlag(rbk::eREVOLUTE_DRIVE_FREESPIN, motor.freeSpin != 0);
}

void HingeJoint::SetUseSpring(bool enable)
{
    m_UseSpring = enable;
    if (m_UseMotor && m_UseSpring)
    {
        Cleanup();
        return;
    }
    // Create reads the m_UseSpring stored above, drops the joint of the wrong kind and makes the
    // other one.
    if (m_Joint != nullptr && IsSixDegreeJoint() != enable)
        Create();
}

void HingeJoint::SetSpring(const JointSpring& spring)
{
    m_Spring = spring;
    if (m_UseMotor && m_UseSpring)
    {
        Cleanup();
        return;
    }
    if (m_Joint == nullptr || !m_UseSpring || !IsSixDegreeJoint())
        return;
    rbk::D6Joint* d6 = static_cast<rbk::D6Joint*>(m_Joint);
    d6->setDrive(rbk::D6Drive::eTWIST, rbk::D6JointDrive(spring.spring, spring.damper, kHingeLargestForce, false));
    const float theta = JointDegreesToRadians(spring.targetPosition);
    // The target is a turn of theta about x, the twist axis, written as a half-angle quaternion:
    // 90 degrees gives (0.707, 0, 0, 0.707).
    d6->setDrivePosition(rbk::Pose(Vector3f(0.0f, 0.0f, 0.0f),
                                   Quaternionf(std::sin(theta * 0.5f), 0.0f, 0.0f, std::cos(theta * 0.5f))));
}
