#include "Runtime/Dynamics/Dynamics3/CharacterJoint.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Dynamics/Dynamics3/HingeJoint.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(CharacterJoint)
IMPLEMENT_OBJECT_SERIALIZE(CharacterJoint)

namespace
{
const float kCharacterLimitDegrees = 177.0f;
const float kCharacterLimitRadians = 3.0892329f;

// max(0.2, d): d the stored contact distance in radians when above 0, else the default of the range.
float CharacterContactDistance(float storedDegrees, float range)
{
    const float d = storedDegrees > 0.0f ? JointDegreesToRadians(storedDegrees) : std::min(0.1f, 0.49f * range);
    return std::max(0.2f, d);
}
} // namespace

void EnforceTwistLimitConsistency(SoftJointLimit& low, SoftJointLimit& high)
{
    low.limit = std::clamp(low.limit, -180.0f, 180.0f);
    high.limit = std::clamp(high.limit, -180.0f, 180.0f);
    if (high.limit < low.limit)
        std::swap(low.limit, high.limit);
}

void ConvertOldLimitPair(const SoftJointLimitOld& a, const SoftJointLimitOld& b, SoftJointLimit& newA,
                         SoftJointLimit& newB, SoftJointLimitSpring& spring)
{
    spring.spring = std::max(a.spring, b.spring);
    spring.damper = std::max(a.damper, b.damper);
    newA.limit = a.limit;
    newA.bounciness = a.bounciness;
    newA.contactDistance = 0.0f;
    newB.limit = b.limit;
    newB.bounciness = b.bounciness;
    newB.contactDistance = 0.0f;
}

CharacterJoint::CharacterJoint(MemLabelId label, ObjectCreationMode mode)
    : Korva::Joint(label, mode), m_SwingAxis(0.0f, 1.0f, 0.0f), m_EnableProjection(false), m_ProjectionDistance(0.0f),
      m_ProjectionAngle(0.0f)
{
}

CharacterJoint::~CharacterJoint()
{
}

void CharacterJoint::Reset()
{
    Super::Reset();
    m_TwistLimitSpring = SoftJointLimitSpring();
    m_SwingLimitSpring = SoftJointLimitSpring();
    m_LowTwistLimit = SoftJointLimit{ -20.0f, 0.0f, 0.0f };
    m_HighTwistLimit = SoftJointLimit{ 70.0f, 0.0f, 0.0f };
    m_Swing1Limit = SoftJointLimit{ 40.0f, 0.0f, 0.0f };
    m_Swing2Limit = SoftJointLimit{ 40.0f, 0.0f, 0.0f };
    m_ProjectionDistance = 0.1f;
    m_ProjectionAngle = 180.0f;
}

void CharacterJoint::CheckConsistency()
{
    Super::CheckConsistency();
    EnforceTwistLimitConsistency(m_LowTwistLimit, m_HighTwistLimit);
    m_Swing1Limit.limit = std::clamp(m_Swing1Limit.limit, 0.0f, 180.0f);
    m_Swing2Limit.limit = std::clamp(m_Swing2Limit.limit, 0.0f, 180.0f);
}

void CharacterJoint::CalculateGlobalHingeSpace(Vector3f& anchor, Vector3f& axis, Vector3f& normal) const
{
    Vector3f a = m_Axis;
    if (SqrMagnitude(a) < 1e-5f)
        a = Vector3f(1.0f, 0.0f, 0.0f);
    Vector3f n = m_SwingAxis;
    OrthoNormalize(&a, &n);
    const Transform& transform = *GetGameObject().QueryComponentTransform();
    anchor = transform.TransformPoint(m_Anchor);
    axis = transform.TransformDirection(a);
    normal = transform.TransformDirection(n);
}

void CharacterJoint::SetSwingAxis(const Vector3f& axis)
{
    m_SwingAxis = axis;
    ApplySetupAxesIfCreated(kSetupRotation);
}

void CharacterJoint::Create()
{
    if (!CreateKitJointIfNone(&rbk::D6JointCreate))
        return;
    rbk::D6Joint* d6 = KitD6();
    d6->setMotion(rbk::D6Axis::eX, rbk::D6Motion::eLOCKED);
    d6->setMotion(rbk::D6Axis::eY, rbk::D6Motion::eLOCKED);
    d6->setMotion(rbk::D6Axis::eZ, rbk::D6Motion::eLOCKED);
    d6->setMotion(rbk::D6Axis::eTWIST, rbk::D6Motion::eLIMITED);
    d6->setMotion(rbk::D6Axis::eSWING1, rbk::D6Motion::eLIMITED);
    d6->setMotion(rbk::D6Axis::eSWING2, rbk::D6Motion::eLIMITED);
    d6->setProjectionLinearTolerance(m_ProjectionDistance);
    d6->setProjectionAngularTolerance(JointDegreesToRadians(m_ProjectionAngle));
    d6->setConstraintFlag(rbk::eCONSTRAINT_PROJECT_TO_ACTOR0, m_EnableProjection);
    d6->setConstraintFlag(rbk::eCONSTRAINT_PROJECT_TO_ACTOR1, m_EnableProjection);
    SetLowTwistLimit(m_LowTwistLimit);
    SetHighTwistLimit(m_HighTwistLimit);
    SetSwing1Limit(m_Swing1Limit);
    SetSwing2Limit(m_Swing2Limit);
    SetTwistLimitSpring(m_TwistLimitSpring);
    SetSwingLimitSpring(m_SwingLimitSpring);
    FinalizeCreate(false);
}

void CharacterJoint::SetLowTwistLimit(const SoftJointLimit& limit)
{
    m_LowTwistLimit = limit;
    EnforceTwistLimitConsistency(m_LowTwistLimit, m_HighTwistLimit);
    if (m_Joint == nullptr)
        return;
    rbk::D6Joint* d6 = KitD6();
    rbk::JointAngularLimitPair pair = d6->getTwistLimit();
    pair.restitution = m_LowTwistLimit.bounciness;
    pair.lower = m_LowTwistLimit.limit > -kCharacterLimitDegrees ? JointDegreesToRadians(m_LowTwistLimit.limit)
                                                                 : -kCharacterLimitRadians;
    pair.contactDistance = CharacterContactDistance(m_LowTwistLimit.contactDistance, pair.upper - pair.lower);
    d6->setMotion(rbk::D6Axis::eTWIST, rbk::D6Motion::eLIMITED);
    d6->setTwistLimit(pair);
    if (d6->getTwistLimit().lower == d6->getTwistLimit().upper)
        d6->setMotion(rbk::D6Axis::eTWIST, rbk::D6Motion::eLOCKED);
}

void CharacterJoint::SetHighTwistLimit(const SoftJointLimit& limit)
{
    m_HighTwistLimit = limit;
    EnforceTwistLimitConsistency(m_LowTwistLimit, m_HighTwistLimit);
    if (m_Joint == nullptr)
        return;
    rbk::D6Joint* d6 = KitD6();
    rbk::JointAngularLimitPair pair = d6->getTwistLimit();
    pair.restitution = m_HighTwistLimit.bounciness;
    pair.upper = m_HighTwistLimit.limit < kCharacterLimitDegrees ? JointDegreesToRadians(m_HighTwistLimit.limit)
                                                                 : kCharacterLimitRadians;
    pair.contactDistance = CharacterContactDistance(m_HighTwistLimit.contactDistance, pair.upper - pair.lower);
    d6->setMotion(rbk::D6Axis::eTWIST, rbk::D6Motion::eLIMITED);
    d6->setTwistLimit(pair);
    if (d6->getTwistLimit().lower == d6->getTwistLimit().upper)
        d6->setMotion(rbk::D6Axis::eTWIST, rbk::D6Motion::eLOCKED);
}

void CharacterJoint::SetSwingLimit(const SoftJointLimit& limit, bool first)
{
    SoftJointLimit& stored = first ? m_Swing1Limit : m_Swing2Limit;
    stored = limit;
    stored.limit = std::clamp(stored.limit, 0.0f, 180.0f);
    if (m_Joint == nullptr)
        return;
    rbk::D6Joint* d6 = KitD6();
    rbk::JointLimitCone cone = d6->getSwingLimit();
    cone.restitution = stored.bounciness;
    const float angle = JointDegreesToRadians(std::clamp(stored.limit, 3.0f, kCharacterLimitDegrees));
    if (first)
        cone.yAngle = angle;
    else
        cone.zAngle = angle;
    cone.contactDistance = CharacterContactDistance(stored.contactDistance, std::min(cone.yAngle, cone.zAngle));
    const rbk::D6Axis axis = first ? rbk::D6Axis::eSWING1 : rbk::D6Axis::eSWING2;
    d6->setMotion(axis, rbk::D6Motion::eLIMITED);
    d6->setSwingLimit(cone);
    if (stored.limit == 0.0f)
        d6->setMotion(axis, rbk::D6Motion::eLOCKED);
}

void CharacterJoint::SetSwing1Limit(const SoftJointLimit& limit)
{
    SetSwingLimit(limit, true);
}

void CharacterJoint::SetSwing2Limit(const SoftJointLimit& limit)
{
    SetSwingLimit(limit, false);
}

void CharacterJoint::SetTwistLimitSpring(const SoftJointLimitSpring& spring)
{
    m_TwistLimitSpring.spring = std::max(0.0f, spring.spring);
    m_TwistLimitSpring.damper = std::max(0.0f, spring.damper);
    if (m_Joint == nullptr)
        return;
    rbk::D6Joint* d6 = KitD6();
    rbk::JointAngularLimitPair pair = d6->getTwistLimit();
    // As given: the kit refuses a negative value and keeps its own.
    pair.stiffness = spring.spring;
    pair.damping = spring.damper;
    pair.contactDistance = CharacterContactDistance(m_LowTwistLimit.contactDistance, pair.upper - pair.lower);
    d6->setTwistLimit(pair);
}

void CharacterJoint::SetSwingLimitSpring(const SoftJointLimitSpring& spring)
{
    m_SwingLimitSpring.spring = std::max(0.0f, spring.spring);
    m_SwingLimitSpring.damper = std::max(0.0f, spring.damper);
    if (m_Joint == nullptr)
        return;
    rbk::D6Joint* d6 = KitD6();
    rbk::JointLimitCone cone = d6->getSwingLimit();
    cone.stiffness = spring.spring;
    cone.damping = spring.damper;
    d6->setSwingLimit(cone);
}
