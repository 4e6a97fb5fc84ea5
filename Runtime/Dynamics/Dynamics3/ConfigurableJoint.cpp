/*
 * Turns the joint's stored fields into one kit D6 joint. Create makes the kit joint, SetupD6
 * writes motions, limits, drives, targets and projection into it, and FinalizeCreateD6 finishes
 * with the body order chosen by m_SwapBodies. SetupD6 starts from the stored motions and later
 * locks limited axes whose limit leaves no room, so the order of its steps matters. The joint's
 * axes are worked out apart from this, in CalculateGlobalHingeSpace.
 */
#include "Runtime/Dynamics/Dynamics3/ConfigurableJoint.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Dynamics/Dynamics3/HingeJoint.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(ConfigurableJoint, &ConfigurableJoint::InitializeClass, nullptr,
                               &ConfigurableJoint::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(ConfigurableJoint)

namespace
{
// The same bound in two units: 177 * pi / 180 = 3.0892329. Change both together, because the twist
// pair compares in degrees and then substitutes the radian value.
const float kConfigurableLimitDegrees = 177.0f;
const float kConfigurableLimitRadians = 3.0892329f;

// A mode bit that is not set zeroes its gain whatever the field holds: with only kJointDriveSpring
// set, a spring of 50 and a damper of 5 become 50 and 0. The force limit is passed in either case.
rbk::D6JointDrive ConfigurableDrive(const JointDrive& drive)
{
    return rbk::D6JointDrive((drive.mode & kJointDriveSpring) ? drive.positionSpring : 0.0f,
                             (drive.mode & kJointDriveDamper) ? drive.positionDamper : 0.0f, drive.maximumForce, false);
}
} // namespace

// Motions start at 0 here but at 2 after Reset, and the projection tolerances differ too, so the
// two sets of starting values are not interchangeable.
ConfigurableJoint::ConfigurableJoint(MemLabelId label, ObjectCreationMode mode)
    : Korva::Joint(label, mode), m_XMotion(0), m_YMotion(0), m_ZMotion(0), m_AngularXMotion(0), m_AngularYMotion(0),
      m_AngularZMotion(0), m_ProjectionMode(0), m_ProjectionDistance(0.0f), m_ProjectionAngle(0.0f),
      m_RotationDriveMode(0), m_ConfiguredInWorldSpace(false), m_SwapBodies(false), m_TargetPosition(0.0f, 0.0f, 0.0f),
      m_TargetRotation(0.0f, 0.0f, 0.0f, 1.0f), m_TargetVelocity(0.0f, 0.0f, 0.0f),
      m_TargetAngularVelocity(0.0f, 0.0f, 0.0f), m_SecondaryAxis(0.0f, 1.0f, 0.0f)
{
}

ConfigurableJoint::~ConfigurableJoint()
{
}

void ConfigurableJoint::Reset()
{
    Super::Reset();
    m_XMotion = m_YMotion = m_ZMotion = 2;
    m_AngularXMotion = m_AngularYMotion = m_AngularZMotion = 2;
    m_LinearLimitSpring = m_AngularXLimitSpring = m_AngularYZLimitSpring = SoftJointLimitSpring();
    m_LinearLimit = m_LowAngularXLimit = m_HighAngularXLimit = m_AngularYLimit = m_AngularZLimit = SoftJointLimit();
    m_XDrive = m_YDrive = m_ZDrive = m_AngularYZDrive = m_AngularXDrive = m_SlerpDrive = JointDrive();
    m_ProjectionMode = 0;
    m_ProjectionDistance = 0.1f;
    m_ProjectionAngle = 180.0f;
    m_RotationDriveMode = 0;
    m_ConfiguredInWorldSpace = false;
    m_SwapBodies = false;
    m_TargetPosition = Vector3f(0.0f, 0.0f, 0.0f);
    m_TargetRotation = Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
    m_TargetVelocity = Vector3f(0.0f, 0.0f, 0.0f);
    m_TargetAngularVelocity = Vector3f(0.0f, 0.0f, 0.0f);
    m_SecondaryAxis = Vector3f(0.0f, 1.0f, 0.0f);
}

// Writes the corrected values back into the fields: a swing limit of 200 is stored as 180, a
// negative linear limit as 0. SetupD6 repeats these corrections because the fields are public and
// can change in between.
void ConfigurableJoint::CheckConsistency()
{
    Super::CheckConsistency();
    m_LinearLimit.limit = std::max(0.0f, m_LinearLimit.limit);
    EnforceTwistLimitConsistency(m_LowAngularXLimit, m_HighAngularXLimit);
    m_AngularYLimit.limit = std::clamp(m_AngularYLimit.limit, 0.0f, 180.0f);
    m_AngularZLimit.limit = std::clamp(m_AngularZLimit.limit, 0.0f, 180.0f);
}

void ConfigurableJoint::CalculateGlobalHingeSpace(Vector3f& anchor, Vector3f& axis, Vector3f& normal) const
{
    Vector3f a = m_Axis;
    // A squared length under 1e-5, so a length below about 0.0032, gives no usable direction; X
    // stands in. Only the local copy changes, not m_Axis.
    if (SqrMagnitude(a) < 1e-5f)
        a = Vector3f(1.0f, 0.0f, 0.0f);
    Vector3f n = m_SecondaryAxis;
    OrthoNormalize(&a, &n);
    const Transform& transform = *GetGameObject().QueryComponentTransform();
    anchor = transform.TransformPoint(m_Anchor);
    // The flag concerns the axes alone: the anchor has already gone through the transform and is
    // local to the object in both cases.
    if (m_ConfiguredInWorldSpace)
    {
        axis = a;
        normal = n;
        return;
    }
    axis = transform.TransformDirection(a);
    normal = transform.TransformDirection(n);
}

// Asks for the rotation part only, since the anchor does not depend on this axis.
void ConfigurableJoint::SetSecondaryAxis(const Vector3f& axis)
{
    m_SecondaryAxis = axis;
    ApplySetupAxesIfCreated(kSetupRotation);
}

void ConfigurableJoint::Create()
{
    if (!CreateKitJointIfNone(&rbk::D6JointCreate))
        return;
    SetupD6();
    FinalizeCreateD6();
}

// Can run again on a live joint: the motions are rewritten from the fields first, which undoes a
// lock that an earlier run set for a zero limit. Without a kit joint it returns before touching
// the fields. The unchecked cast relies on Create having made m_Joint with D6JointCreate.
void ConfigurableJoint::SetupD6()
{
    rbk::D6Joint* d6 = static_cast<rbk::D6Joint*>(m_Joint);
    if (d6 == nullptr)
        return;
    // 1. Motions, in this order (the kit refuses a stored value outside 0..2 and keeps the axis as it was).
    d6->setMotion(rbk::D6Axis::eX, (rbk::D6Motion)m_XMotion);
    d6->setMotion(rbk::D6Axis::eY, (rbk::D6Motion)m_YMotion);
    d6->setMotion(rbk::D6Axis::eZ, (rbk::D6Motion)m_ZMotion);
    // Angular Y and Z are the two swings and angular X is the twist; the cone and twist limits
    // below use the same pairing.
    d6->setMotion(rbk::D6Axis::eSWING1, (rbk::D6Motion)m_AngularYMotion);
    d6->setMotion(rbk::D6Axis::eSWING2, (rbk::D6Motion)m_AngularZMotion);
    d6->setMotion(rbk::D6Axis::eTWIST, (rbk::D6Motion)m_AngularXMotion);

    // 2-3. The linear limit.
    m_LinearLimit.limit = std::max(0.0f, m_LinearLimit.limit);
    // X, Y and Z share this one limit. At 0 a limited axis has no travel and is locked instead,
    // while the others keep their motion: with X limited and Y free, only X is locked. No linear
    // limit is sent in that case.
    if (m_LinearLimit.limit == 0.0f)
    {
        const int motions[3] = { m_XMotion, m_YMotion, m_ZMotion };
        const rbk::D6Axis axes[3] = { rbk::D6Axis::eX, rbk::D6Axis::eY, rbk::D6Axis::eZ };
        for (int i = 0; i < 3; ++i)
            if (motions[i] == (int)rbk::D6Motion::eLIMITED)
                d6->setMotion(axes[i], rbk::D6Motion::eLOCKED);
    }
    else
    {
        rbk::JointLinearLimit linear(m_LinearLimit.limit);
        linear.restitution = m_LinearLimit.bounciness;
        linear.stiffness = m_LinearLimitSpring.spring;
        linear.damping = m_LinearLimitSpring.damper;
        linear.contactDistance = std::max(0.2f, m_LinearLimit.contactDistance > 0.0f ? m_LinearLimit.contactDistance : 0.01f);
        linear.bounceThreshold = 0.0f;
        d6->setLinearLimit(linear);
    }

    // 4. The swing cone.
    m_AngularYLimit.limit = std::clamp(m_AngularYLimit.limit, 0.0f, 180.0f);
    m_AngularZLimit.limit = std::clamp(m_AngularZLimit.limit, 0.0f, 180.0f);
    // The cone is kept between 3 and 177 degrees per axis: a stored limit of 0 or 1 gives 3, and
    // 180 gives 177. The fields keep their own values, which the lock checks after setSwingLimit
    // need.
    rbk::JointLimitCone cone(JointDegreesToRadians(std::clamp(m_AngularYLimit.limit, 3.0f, kConfigurableLimitDegrees)),
                             JointDegreesToRadians(std::clamp(m_AngularZLimit.limit, 3.0f, kConfigurableLimitDegrees)));
    // One cone covers both swings, so its bounciness is taken from the Y limit and its spring from
    // the shared YZ spring.
    cone.restitution = m_AngularYLimit.bounciness;
    cone.stiffness = m_AngularYZLimitSpring.spring;
    cone.damping = m_AngularYZLimitSpring.damper;
    cone.bounceThreshold = 0.5f;
    const float coneDefault = std::min(0.1f, 0.49f * std::min(cone.yAngle, cone.zAngle));
    cone.contactDistance = std::max(
        0.2f, m_AngularYLimit.contactDistance > 0.0f ? JointDegreesToRadians(m_AngularYLimit.contactDistance) : coneDefault);
    d6->setSwingLimit(cone);
    // Tests the stored limit, not the widened cone. Locking makes 0 mean no swing where the cone
    // alone would allow 3 degrees; a limit of 1 stays limited with the 3-degree cone.
    if (m_AngularYLimit.limit == 0.0f && m_AngularYMotion == (int)rbk::D6Motion::eLIMITED)
        d6->setMotion(rbk::D6Axis::eSWING1, rbk::D6Motion::eLOCKED);
    if (m_AngularZLimit.limit == 0.0f && m_AngularZMotion == (int)rbk::D6Motion::eLIMITED)
        d6->setMotion(rbk::D6Axis::eSWING2, rbk::D6Motion::eLOCKED);

    // 5. The twist pair.
    EnforceTwistLimitConsistency(m_LowAngularXLimit, m_HighAngularXLimit);
    // Ends at or beyond 177 degrees are replaced by the radian bound: a low end of -180 becomes
    // -3.0892329, while -90 converts to about -1.5708.
    rbk::JointAngularLimitPair pair(
        m_LowAngularXLimit.limit > -kConfigurableLimitDegrees ? JointDegreesToRadians(m_LowAngularXLimit.limit)
                                                              : -kConfigurableLimitRadians,
        m_HighAngularXLimit.limit < kConfigurableLimitDegrees ? JointDegreesToRadians(m_HighAngularXLimit.limit)
                                                              : kConfigurableLimitRadians);
    // The pair has a single restitution, taken from the low limit.
    pair.restitution = m_LowAngularXLimit.bounciness;
    pair.stiffness = m_AngularXLimitSpring.spring;
    pair.damping = m_AngularXLimitSpring.damper;
    pair.bounceThreshold = 0.5f;
    const float range = pair.upper - pair.lower;
    const float d = m_LowAngularXLimit.contactDistance > 0.0f
                        ? std::min(std::max(JointDegreesToRadians(m_LowAngularXLimit.contactDistance), 0.0f), range)
                        : std::min(0.1f, 0.49f * range);
    pair.contactDistance = std::max(0.2f, d);
    d6->setTwistLimit(pair);
    // Low and high both at 30 leave a range of 0, so a limited twist is locked; a free twist is
    // left alone.
    if (m_LowAngularXLimit.limit == m_HighAngularXLimit.limit && m_AngularXMotion == (int)rbk::D6Motion::eLIMITED)
        d6->setMotion(rbk::D6Axis::eTWIST, rbk::D6Motion::eLOCKED);

    // 6-7. Drives.
    d6->setDrive(rbk::D6Drive::eX, ConfigurableDrive(m_XDrive));
    d6->setDrive(rbk::D6Drive::eY, ConfigurableDrive(m_YDrive));
    d6->setDrive(rbk::D6Drive::eZ, ConfigurableDrive(m_ZDrive));
    // Any value other than 0 selects the single spherical drive, and the angular X and YZ drives
    // are then not read.
    if (m_RotationDriveMode == 0)
    {
        d6->setDrive(rbk::D6Drive::eTWIST, ConfigurableDrive(m_AngularXDrive));
        d6->setDrive(rbk::D6Drive::eSWING, ConfigurableDrive(m_AngularYZDrive));
    }
    else
        d6->setDrive(rbk::D6Drive::eSLERP, ConfigurableDrive(m_SlerpDrive));

    // 8. Targets.
    d6->setDrivePosition(rbk::Pose(m_TargetPosition, m_TargetRotation));
    d6->setDriveVelocity(m_TargetVelocity, m_TargetAngularVelocity);

    // 9. Projection.
    d6->setProjectionLinearTolerance(m_ProjectionDistance);
    d6->setProjectionAngularTolerance(JointDegreesToRadians(m_ProjectionAngle));
    // Both flags follow the same test, so mode 1 turns projection on for both actors and any other
    // value clears both, on a live joint as well.
    d6->setConstraintFlag(rbk::eCONSTRAINT_PROJECT_TO_ACTOR0, m_ProjectionMode == 1);
    d6->setConstraintFlag(rbk::eCONSTRAINT_PROJECT_TO_ACTOR1, m_ProjectionMode == 1);
}

void ConfigurableJoint::FinalizeCreateD6()
{
    // With m_SwapBodies the own body becomes actor 1; the frame set-up writes each frame at its body's index, so
    // frames rebuilt now, by a later Create or by a setter stay with their bodies.
    FinalizeCreate(m_SwapBodies);
}
