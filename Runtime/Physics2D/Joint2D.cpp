/*
 * Builds, rebuilds and tears down the one Box2D joint that stands behind a 2D joint component.
 * Activation, loading and anchor changes lead to ReCreate, which runs Cleanup and then the kind's
 * Create. Create fills a library definition on the stack from the serialized fields, with
 * non-finite values replaced, and passes it to FinalizeCreateJoint, which adds the two bodies and
 * makes the joint. The shared state is m_Joint: null means nothing is built, and Cleanup has to
 * come before a new Create. Hinge and slider also save their reference angle during Cleanup, so a
 * rebuilt joint measures turn from the same zero.
 */
#include "Runtime/Physics2D/Joint2D.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include <box2d/b2_body.h>
#include <box2d/b2_distance_joint.h>
#include <box2d/b2_prismatic_joint.h>
#include <box2d/b2_revolute_joint.h>
#include <box2d/b2_wheel_joint.h>
#include <box2d/b2_world.h>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"
#include "Runtime/Utilities/LogAssert.h"

// Only the base class registers callbacks, so its InitializeClass also has to cover the stored
// names of the derived joints.
IMPLEMENT_CLASS_WITH_CALLBACKS(Joint2D, &Joint2D::InitializeClass, nullptr, &Joint2D::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(Joint2D)
IMPLEMENT_CLASS(AnchoredJoint2D)
IMPLEMENT_OBJECT_SERIALIZE(AnchoredJoint2D)
IMPLEMENT_CLASS(DistanceJoint2D)
IMPLEMENT_OBJECT_SERIALIZE(DistanceJoint2D)
IMPLEMENT_CLASS(SpringJoint2D)
IMPLEMENT_OBJECT_SERIALIZE(SpringJoint2D)
IMPLEMENT_CLASS(HingeJoint2D)
IMPLEMENT_OBJECT_SERIALIZE(HingeJoint2D)
IMPLEMENT_CLASS(SliderJoint2D)
IMPLEMENT_OBJECT_SERIALIZE(SliderJoint2D)
IMPLEMENT_CLASS(WheelJoint2D)
IMPLEMENT_OBJECT_SERIALIZE(WheelJoint2D)

namespace
{
// Pi / 180: 90 degrees times this is about 1.5708 radians, the unit the library takes.
const float kJoint2DDegToRad = 0.017453292f;
const float kJoint2DPi = 3.1415927f;
// Bounds the size of angles, speeds, forces, distances and frequencies alike.
const float kJoint2DLimit = 1000000.0f;
// The floor for joint lengths, so a zero or negative distance becomes 0.005 before it reaches the
// library.
const float kJoint2DMinDistance = 0.005f;
const int kJoint2DSelfWarningMode = 512;
const int kJoint2DSelfWarningLine = 155;

// Clamps into [low, high]; a non-finite value takes the fallback.
float Joint2DClamp(float value, float low, float high, float fallback)
{
    // This test has to come first: both comparisons below are false for NaN, which would then be
    // returned unchanged. Infinity takes the fallback too, not the nearer bound: an infinite motor
    // force becomes 10000, not 1000000.
    if (!std::isfinite(value))
        return fallback;
    return value < low ? low : (value > high ? high : value);
}

// What reaches the library is finite: fields set from code have not been through the consistency check.
float Joint2DFiniteOr(float value, float fallback)
{
    return std::isfinite(value) ? value : fallback;
}

// Two limits in order, whichever way round they were given.
void Joint2DOrderedLimits(float a, float b, float& lower, float& upper)
{
    // Limits given as 30 and -30 come out as lower -30 and upper 30. The inputs are taken by
    // value, so the outputs can be written without upsetting the second line.
    lower = std::min(a, b);
    upper = std::max(a, b);
}

bool Joint2DFinite(const Vector2f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y);
}

// The library does not wake bodies when a joint is created, so a sleeping pair would ignore its
// new joint until something else woke it. Bodies already awake are left alone, which keeps their
// sleep timers running.
void Joint2DWake(b2Body* body)
{
    if (body != nullptr && !body->IsAwake())
        body->SetAwake(true);
}
}

// Brings loaded values into range. A negative force becomes 0, which leaves the motor without
// strength, while a negative speed is kept because it means the opposite direction.
void JointMotor2D::CheckConsistency()
{
    m_MotorSpeed = Joint2DClamp(m_MotorSpeed, -kJoint2DLimit, kJoint2DLimit, 0.0f);
    m_MaximumMotorForce = Joint2DClamp(m_MaximumMotorForce, 0.0f, kJoint2DLimit, 10000.0f);
}

// Limits the damping ratio to 0 to 1, where 1 is critical damping, and keeps the frequency from
// going negative. WheelJoint2D::Create runs this again on a copy, since the fields can be set
// without passing through here.
void JointSuspension2D::CheckConsistency()
{
    m_DampingRatio = Joint2DClamp(m_DampingRatio, 0.0f, 1.0f, 0.7f);
    m_Frequency = Joint2DClamp(m_Frequency, 0.0f, kJoint2DLimit, 2.0f);
    m_Angle = Joint2DClamp(m_Angle, -kJoint2DLimit, kJoint2DLimit, 90.0f);
}

// Turns a direction into degrees: atan2 gives radians, and half of that over pi is the fraction of
// a full turn. Axis (0, 1) gives 1.5708, then 0.25, then 90. The length of the axis does not
// matter, and a zero axis gives 0.
float JointSuspension2D::AngleFromLocalAxis(const Vector2f& axis)
{
    if (!Joint2DFinite(axis))
        return 90.0f;
    return std::atan2(axis.y, axis.x) * 0.5f / kJoint2DPi * 360.0f;
}

// Joint2D

Joint2D::Joint2D(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_EnableCollision(false)
{
}

// Releases nothing itself; the library joint has to be let go through Cleanup beforehand, as
// Deactivate does.
Joint2D::~Joint2D()
{
}

// Lets data stored under the field name m_CollideConnected load into m_EnableCollision. A new
// joint kind that must read such data needs its type name in this list.
void Joint2D::InitializeClass()
{
    // The reader looks conversions up by the stored object's own type name: the base's and every joint's.
    const char* const names[] = {"Joint2D",        "AnchoredJoint2D", "SpringJoint2D", "DistanceJoint2D",
                                 "HingeJoint2D",   "SliderJoint2D",   "WheelJoint2D"};
    for (const char* name : names)
        RegisterAllowNameConversion(name, "m_CollideConnected", "m_EnableCollision");
}

// Restores field defaults only; it neither destroys nor rebuilds a library joint that exists at
// the time.
void Joint2D::Reset()
{
    Super::Reset();
    m_EnableCollision = false;
    m_ConnectedRigidBody = PPtr<Rigidbody2D>();
}

// Rebuilds after the base has finished, and only for mode 0 or when the create-from-code bit is
// set. AddToManager may build the joint as well; since ReCreate destroys the previous one first,
// the two calls cannot leave two joints behind.
void Joint2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (mode == 0 || (mode & kInstantiateOrCreateFromCodeAwakeFromLoad) != 0)
        ReCreate(false);
}

// Forgets the reference angle only when the component or its game object is being destroyed; on
// other deactivations it is kept for the joint's return. If Cleanup(false) follows a destroying
// call, it finds m_Joint null and so does not bring the forgotten angle back.
void Joint2D::Deactivate(Korva::DeactivateOperation operation)
{
    Cleanup(operation == Korva::kWillDestroySingleComponentDeactivate ||
            operation == Korva::kWillDestroyGameObjectDeactivate);
    Super::Deactivate(operation);
}

void Joint2D::AddToManager()
{
    ReCreate(false);
}

// Passes false because a joint taken out here may be added again and should then keep its
// reference angle.
void Joint2D::RemoveFromManager()
{
    Cleanup(false);
}

// The base ignores the argument; the hinge and slider overrides use it before calling here. A
// repeated call returns at once, because m_Joint is null after the first.
void Joint2D::Cleanup(bool)
{
    if (m_Joint == nullptr)
        return;
    // Without a world there is nothing to destroy, since a Box2D world frees its joints along with
    // itself, so only the pointer is dropped.
    if (b2World* world = GetPhysicsWorld2D())
    {
        // Box2D forbids destroying joints while the world is locked, that is during a step and its
        // callbacks. The joint is then handed to the manager for later destruction. With no
        // manager, its user data is cleared so that it no longer points back at this component.
        Physics2DManager* manager = GetPhysicsManager2D();
        if (!world->IsLocked())
            world->DestroyJoint(m_Joint);
        else if (manager != nullptr)
            manager->DeferDestroy(m_Joint);
        else
            m_Joint->GetUserData().pointer = 0;
    }
    m_Joint = nullptr;
}

// The old joint goes even when no new one may be made, so calling this on a disabled or inactive
// component leaves m_Joint null. Passing false lets a hinge or slider carry its reference angle
// over.
void Joint2D::ReCreate(bool forget)
{
    Cleanup(forget);
    if (GetGameObjectPtr() != nullptr && GetGameObject().IsActive() && GetEnabled())
        Create();
}

Rigidbody2D* Joint2D::ResolveConnected() const
{
    return m_ConnectedRigidBody;
}

// The body of this object's own rigid body. The body is created on demand, since the joint may be
// built before its Rigidbody2D has made one. Create may still leave it null, so callers check the
// result.
b2Body* Joint2D::FetchBodyA() const
{
    Rigidbody2D* rigidbody = GetGameObjectPtr() != nullptr ? GetGameObject().QueryComponent<Rigidbody2D>() : nullptr;
    if (rigidbody == nullptr)
        return nullptr;
    if (rigidbody->GetBody() == nullptr)
        rigidbody->Create();
    return rigidbody->GetBody();
}

// Without a connected rigid body the joint is tied to the world's ground body, which pins it to a
// fixed place in the world.
b2Body* Joint2D::FetchBodyB() const
{
    Rigidbody2D* rigidbody = ResolveConnected();
    if (rigidbody == nullptr)
        return GetPhysicsGroundBody2D();
    if (rigidbody->GetBody() == nullptr)
        rigidbody->Create();
    return rigidbody->GetBody();
}

// The library takes a joint's angle as body B's angle less body A's less this reference. Say the
// bodies differ by 10 degrees when the hinge is made and by 50 later: the joint angle is 40. A
// rebuild with the kept 10 still reads 40, whereas a fresh 50 would read 0 and shift the limits by
// 40 degrees.
bool Joint2D::PickReferenceAngle(const KeptReferenceAngle2D& kept, float& angle) const
{
    if (kept.kept)
    {
        angle = kept.angle;
        return true;
    }
    b2Body* bodyB = FetchBodyB();
    b2Body* bodyA = FetchBodyA();
    if (bodyA == nullptr || bodyB == nullptr)
        return false;
    angle = bodyB->GetAngle() - bodyA->GetAngle();
    return true;
}

// The shared last step of each kind's Create. It expects m_Joint to be null already, because a
// successful call overwrites the pointer without destroying what it held. On each early return no
// joint is made and m_Joint stays as it was.
void Joint2D::FinalizeCreateJoint(b2JointDef* definition)
{
    if (GetGameObjectPtr() == nullptr || !GetGameObject().IsActive())
        return;
    b2World* world = GetPhysicsWorld2D();
    // The library aborts on joints made during a step.
    if (world == nullptr || world->IsLocked())
        return;
    b2Body* bodyA = FetchBodyA();
    b2Body* bodyB = FetchBodyB();
    if (bodyA == nullptr || bodyB == nullptr)
        return;
    // Happens when the connected rigid body is the one on this same game object. A joint needs two
    // different bodies, so a warning naming the object is logged instead.
    if (bodyA == bodyB)
    {
        const std::string name = GetGameObject().GetName();
        // The fixed text takes 55 characters and the terminator one more, so 64 beyond the name is
        // enough. The resize below then cuts off the unused zeros.
        std::string message(name.size() + 64, '\0');
        const int length = std::snprintf(message.data(), message.size(),
                                         "Cannot create 2D joint on '%s' as it connects to itself.\n", name.c_str());
        message.resize(length > 0 ? (size_t)length : 0);
        DebugStringToFile(message.c_str(), 0, __FILE__, kJoint2DSelfWarningLine, kJoint2DSelfWarningMode,
                          GetInstanceID());
        return;
    }
    definition->bodyA = bodyA;
    definition->bodyB = bodyB;
    definition->collideConnected = m_EnableCollision;
    // Leads from the library joint back to this component; Cleanup clears it when a locked world's
    // joint cannot be deferred.
    definition->userData.pointer = reinterpret_cast<uintptr_t>(this);
    m_Joint = world->CreateJoint(definition);
    Joint2DWake(bodyA);
    Joint2DWake(bodyB);
}

// AnchoredJoint2D

AnchoredJoint2D::AnchoredJoint2D(MemLabelId label, ObjectCreationMode mode)
    : Joint2D(label, mode), m_Anchor(Vector2f::zero), m_ConnectedAnchor(Vector2f::zero)
{
}

void AnchoredJoint2D::Reset()
{
    Super::Reset();
    m_Anchor = Vector2f::zero;
    m_ConnectedAnchor = Vector2f::zero;
}

// Replaces the whole anchor when either coordinate is non-finite: (3, NaN) becomes (0, 0), not (3,
// 0).
void AnchoredJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    if (!Joint2DFinite(m_Anchor))
        m_Anchor = Vector2f::zero;
    if (!Joint2DFinite(m_ConnectedAnchor))
        m_ConnectedAnchor = Vector2f::zero;
}

// The library joint copies its anchors when it is created, so a live one has to be rebuilt.
// Without a live joint the value just waits for the next Create.
void AnchoredJoint2D::SetAnchor(const Vector2f& anchor)
{
    m_Anchor = anchor;
    if (m_Joint != nullptr)
        ReCreate(false);
}

void AnchoredJoint2D::SetConnectedAnchor(const Vector2f& anchor)
{
    m_ConnectedAnchor = anchor;
    if (m_Joint != nullptr)
        ReCreate(false);
}

// With no connected body the answer depends on the kind: true for one that can hang on the ground,
// false for the wheel. A connected body must sit on an active game object, or the joint is not
// made.
bool AnchoredJoint2D::CanCreate(bool needsConnected) const
{
    if (GetGameObjectPtr() == nullptr || !GetGameObject().IsActive())
        return false;
    Rigidbody2D* connected = ResolveConnected();
    if (connected == nullptr)
        return !needsConnected;
    return connected->GetGameObjectPtr() != nullptr && connected->GetGameObject().IsActive();
}

// Call only after CanCreate has returned true, as the game object is used here without a check. An
// anchor of (1, 0.5) under a scale of (2, 4) becomes (2, 2). A joint to the ground has no second
// transform, so its connected anchor keeps scale one.
void AnchoredJoint2D::ScaledAnchors(Vector2f& anchorA, Vector2f& anchorB) const
{
    const Transform* own = GetGameObject().QueryComponentTransform();
    const Vector3f scaleA = own != nullptr ? own->GetWorldScaleLossy() : Vector3f::one;
    Vector3f scaleB = Vector3f::one;
    if (Rigidbody2D* connected = ResolveConnected())
        if (const Transform* other = connected->GetGameObject().QueryComponentTransform())
            scaleB = other->GetWorldScaleLossy();
    anchorA = Vector2f(m_Anchor.x * scaleA.x, m_Anchor.y * scaleA.y);
    anchorB = Vector2f(m_ConnectedAnchor.x * scaleB.x, m_ConnectedAnchor.y * scaleB.y);
    // Finite inputs can still overflow when multiplied, so the products are checked again.
    if (!Joint2DFinite(anchorA))
        anchorA = Vector2f::zero;
    if (!Joint2DFinite(anchorB))
        anchorB = Vector2f::zero;
}

// DistanceJoint2D

DistanceJoint2D::DistanceJoint2D(MemLabelId label, ObjectCreationMode mode)
    : AnchoredJoint2D(label, mode), m_Distance(1.0f), m_MaxDistanceOnly(false)
{
}

void DistanceJoint2D::Reset()
{
    Super::Reset();
    m_Distance = 1.0f;
    m_MaxDistanceOnly = false;
}

void DistanceJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Distance = Joint2DClamp(m_Distance, kJoint2DMinDistance, kJoint2DLimit, 1.0f);
}

// With m_Distance 3 the anchors are held exactly 3 apart, or anywhere up to 3 apart in the
// max-only form. The distance is clamped again because it is a public field that code can set
// directly.
void DistanceJoint2D::Create()
{
    if (!CanCreate())
        return;
    b2DistanceJointDef definition;
    Vector2f anchorA, anchorB;
    ScaledAnchors(anchorA, anchorB);
    definition.localAnchorA.Set(anchorA.x, anchorA.y);
    definition.localAnchorB.Set(anchorB.x, anchorB.y);
    const float distance = Joint2DClamp(m_Distance, kJoint2DMinDistance, kJoint2DLimit, 1.0f);
    definition.length = distance;
    definition.maxLength = distance;
    // The max-only form is a rope: the library raises a minimum of 0 to its slop.
    definition.minLength = m_MaxDistanceOnly ? 0.0f : distance;
    // Zero stiffness means no spring, so only the minimum and maximum lengths act.
    definition.stiffness = 0.0f;
    definition.damping = 0.0f;
    FinalizeCreateJoint(&definition);
}

// SpringJoint2D

SpringJoint2D::SpringJoint2D(MemLabelId label, ObjectCreationMode mode)
    : AnchoredJoint2D(label, mode), m_Distance(1.0f), m_DampingRatio(0.0f), m_Frequency(1.0f)
{
}

void SpringJoint2D::Reset()
{
    Super::Reset();
    m_Distance = 1.0f;
    m_DampingRatio = 0.0f;
    m_Frequency = 1.0f;
}

void SpringJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Distance = Joint2DClamp(m_Distance, kJoint2DMinDistance, kJoint2DLimit, 1.0f);
    m_DampingRatio = Joint2DClamp(m_DampingRatio, 0.0f, 1.0f, 0.0f);
    m_Frequency = Joint2DClamp(m_Frequency, 0.0f, kJoint2DLimit, 1.0f);
}

// Uses the same library joint as the distance kind, but soft: the length is a rest length that the
// spring pulls towards.
void SpringJoint2D::Create()
{
    if (!CanCreate())
        return;
    b2DistanceJointDef definition;
    Vector2f anchorA, anchorB;
    ScaledAnchors(anchorA, anchorB);
    definition.localAnchorA.Set(anchorA.x, anchorA.y);
    definition.localAnchorB.Set(anchorB.x, anchorB.y);
    const float distance = Joint2DClamp(m_Distance, kJoint2DMinDistance, kJoint2DLimit, 1.0f);
    const float frequency = Joint2DClamp(m_Frequency, 0.0f, kJoint2DLimit, 1.0f);
    const float ratio = Joint2DClamp(m_DampingRatio, 0.0f, 1.0f, 0.0f);
    definition.length = distance;
    if (frequency > 0.0f)
    {
        // The length range is opened fully so that the limits never stop the spring from
        // stretching or shrinking.
        definition.minLength = 0.0f;
        definition.maxLength = FLT_MAX;
        // The bodies are needed before FinalizeCreateJoint because stiffness depends on their
        // masses. The library works out mass times (2 pi frequency) squared, using the pair's
        // reduced mass: 1 Hz and mass 1 give about 39.5. The result is fixed when the joint is
        // made.
        b2Body* bodyA = FetchBodyA();
        b2Body* bodyB = FetchBodyB();
        if (bodyA == nullptr || bodyB == nullptr)
            return;
        b2LinearStiffness(definition.stiffness, definition.damping, frequency, ratio, bodyA, bodyB);
    }
    else
    {
        // Without a frequency the spring holds its length rigidly.
        definition.minLength = definition.maxLength = distance;
        definition.stiffness = 0.0f;
        definition.damping = 0.0f;
    }
    FinalizeCreateJoint(&definition);
}

// HingeJoint2D

HingeJoint2D::HingeJoint2D(MemLabelId label, ObjectCreationMode mode)
    : AnchoredJoint2D(label, mode), m_UseMotor(false), m_UseLimits(false)
{
}

void HingeJoint2D::Reset()
{
    Super::Reset();
    m_UseMotor = false;
    m_Motor = JointMotor2D();
    m_UseLimits = false;
    m_AngleLimits = JointAngleLimits2D();
}

void HingeJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Motor.CheckConsistency();
    m_AngleLimits.m_LowerAngle = Joint2DClamp(m_AngleLimits.m_LowerAngle, -kJoint2DLimit, kJoint2DLimit, 0.0f);
    m_AngleLimits.m_UpperAngle = Joint2DClamp(m_AngleLimits.m_UpperAngle, -kJoint2DLimit, kJoint2DLimit, 359.0f);
}

// The angle has to be read first, because the base call destroys the joint and clears m_Joint.
void HingeJoint2D::Cleanup(bool forget)
{
    m_ReferenceAngle.Cleanup<b2RevoluteJoint>(forget, m_Joint);
    Super::Cleanup(forget);
}

void HingeJoint2D::Create()
{
    if (!CanCreate())
        return;
    b2RevoluteJointDef definition;
    definition.enableMotor = m_UseMotor;
    definition.motorSpeed = Joint2DFiniteOr(m_Motor.m_MotorSpeed, 0.0f) * kJoint2DDegToRad;
    definition.maxMotorTorque = Joint2DFiniteOr(m_Motor.m_MaximumMotorForce, 10000.0f);
    definition.enableLimit = m_UseLimits;
    // The default limits of 0 and 359 degrees become 0 and about 6.266 radians. Sorting them here
    // covers limits stored or set the wrong way round.
    Joint2DOrderedLimits(Joint2DFiniteOr(m_AngleLimits.m_LowerAngle, 0.0f) * kJoint2DDegToRad,
                         Joint2DFiniteOr(m_AngleLimits.m_UpperAngle, 359.0f) * kJoint2DDegToRad,
                         definition.lowerAngle, definition.upperAngle);
    // Fails when no angle is kept and a body is missing; the hinge is then left unbuilt.
    if (!PickReferenceAngle(m_ReferenceAngle, definition.referenceAngle))
        return;
    Vector2f anchorA, anchorB;
    ScaledAnchors(anchorA, anchorB);
    definition.localAnchorA.Set(anchorA.x, anchorA.y);
    definition.localAnchorB.Set(anchorB.x, anchorB.y);
    FinalizeCreateJoint(&definition);
}

// SliderJoint2D

SliderJoint2D::SliderJoint2D(MemLabelId label, ObjectCreationMode mode)
    : AnchoredJoint2D(label, mode), m_Angle(0.0f), m_UseMotor(false), m_UseLimits(false)
{
}

void SliderJoint2D::Reset()
{
    Super::Reset();
    m_Angle = 0.0f;
    m_UseMotor = false;
    m_Motor = JointMotor2D();
    m_UseLimits = false;
    m_TranslationLimits = JointTranslationLimits2D();
}

void SliderJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Motor.CheckConsistency();
    JointTranslationLimits2D& limits = m_TranslationLimits;
    limits.m_LowerTranslation = Joint2DClamp(limits.m_LowerTranslation, -kJoint2DLimit, kJoint2DLimit, 0.0f);
    limits.m_UpperTranslation = Joint2DClamp(limits.m_UpperTranslation, -kJoint2DLimit, kJoint2DLimit, 0.0f);
    // An upper limit below the lower is raised to meet it: 5 and 2 become 5 and 5. Values set from
    // code skip this step, and Create sorts them instead, into 2 and 5.
    if (limits.m_UpperTranslation < limits.m_LowerTranslation)
        limits.m_UpperTranslation = limits.m_LowerTranslation;
    m_Angle = Joint2DClamp(m_Angle, -kJoint2DLimit, kJoint2DLimit, 0.0f);
}

// As with the hinge, the angle is saved before the base destroys the joint it is read from.
void SliderJoint2D::Cleanup(bool forget)
{
    m_ReferenceAngle.Cleanup<b2PrismaticJoint>(forget, m_Joint);
    Super::Cleanup(forget);
}

void SliderJoint2D::Create()
{
    if (!CanCreate())
        return;
    b2PrismaticJointDef definition;
    // The slide direction in body A's own frame, so it turns with that body. An angle of 0 gives
    // axis (1, 0) and 90 gives (0, 1).
    const float angle = Joint2DFiniteOr(m_Angle, 0.0f) * kJoint2DDegToRad;
    definition.localAxisA.Set(std::cos(angle), std::sin(angle));
    if (!PickReferenceAngle(m_ReferenceAngle, definition.referenceAngle))
        return;
    definition.enableLimit = m_UseLimits;
    Joint2DOrderedLimits(Joint2DFiniteOr(m_TranslationLimits.m_LowerTranslation, 0.0f),
                         Joint2DFiniteOr(m_TranslationLimits.m_UpperTranslation, 0.0f), definition.lowerTranslation,
                         definition.upperTranslation);
    definition.enableMotor = m_UseMotor;
    definition.maxMotorForce = Joint2DFiniteOr(m_Motor.m_MaximumMotorForce, 10000.0f);
    definition.motorSpeed = Joint2DFiniteOr(m_Motor.m_MotorSpeed, 0.0f) * kJoint2DDegToRad;
    Vector2f anchorA, anchorB;
    ScaledAnchors(anchorA, anchorB);
    definition.localAnchorA.Set(anchorA.x, anchorA.y);
    definition.localAnchorB.Set(anchorB.x, anchorB.y);
    FinalizeCreateJoint(&definition);
}

// WheelJoint2D

WheelJoint2D::WheelJoint2D(MemLabelId label, ObjectCreationMode mode)
    : AnchoredJoint2D(label, mode), m_UseMotor(false)
{
}

void WheelJoint2D::Reset()
{
    Super::Reset();
    m_Suspension = JointSuspension2D();
    m_UseMotor = false;
    m_Motor = JointMotor2D();
}

void WheelJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Motor.CheckConsistency();
    m_Suspension.CheckConsistency();
}

void WheelJoint2D::Create()
{
    // A wheel needs a connected rigid body: never the ground.
    if (!CanCreate(true))
        return;
    b2WheelJointDef definition;
    // Works on a copy, so cleaning the values for the library leaves the component's own fields
    // unchanged.
    JointSuspension2D suspension = m_Suspension;
    suspension.CheckConsistency();
    // Degrees to radians by way of turns: the default 90 is a quarter turn, or about 1.5708, which
    // gives the upright axis (0, 1).
    const float angle = (suspension.m_Angle / 360.0f) * 2.0f * kJoint2DPi;
    definition.localAxisA.Set(std::cos(angle), std::sin(angle));
    definition.enableMotor = m_UseMotor;
    definition.motorSpeed = Joint2DFiniteOr(m_Motor.m_MotorSpeed, 0.0f) * kJoint2DDegToRad;
    definition.maxMotorTorque = Joint2DFiniteOr(m_Motor.m_MaximumMotorForce, 10000.0f);
    // No travel limit is set, so only the suspension spring restrains movement along the axis.
    definition.enableLimit = false;
    b2Body* bodyA = FetchBodyA();
    b2Body* bodyB = FetchBodyB();
    if (bodyA == nullptr || bodyB == nullptr)
        return;
    // A frequency of 0 gives zero stiffness and damping, so the wheel moves freely along its axis.
    // This is the opposite of SpringJoint2D, where 0 means a rigid length.
    b2LinearStiffness(definition.stiffness, definition.damping, suspension.m_Frequency, suspension.m_DampingRatio,
                      bodyA, bodyB);
    Vector2f anchorA, anchorB;
    ScaledAnchors(anchorA, anchorB);
    definition.localAnchorA.Set(anchorA.x, anchorA.y);
    definition.localAnchorB.Set(anchorB.x, anchorB.y);
    FinalizeCreateJoint(&definition);
}
