/*
 * Ties the mass, drag, gravity, sleep and rotation settings of a component to one Box2D body.
 * AwakeFromLoad makes the body at the transform's pose, and Cleanup releases it in a fixed order:
 * colliders, collisions, joints, then the body. Setters store their value before they look for a
 * body, so a setting made without one reaches it through Create. Mass data are computed here, and
 * ApplyMassData has to run again after a library call that resets them. TransformChanged carries
 * outside moves to the body and ApplyRootMotionBuiltin carries animation to it, sharing the poses
 * and saved velocities in m_MovementState. A locked world means a step is running, when bodies can
 * be neither made nor destroyed.
 */
#include "Runtime/Physics2D/Rigidbody2D.h"

#include <algorithm>
#include <cmath>

#include <box2d/b2_body.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_joint.h>
#include <box2d/b2_world.h>

#include "Runtime/Animation/RootMotionData.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/GameCode/GameObjectQueries.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Joint2D.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(Rigidbody2D, &Rigidbody2D::InitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Rigidbody2D)

namespace
{
// The floor keeps the mass above zero, because Box2D replaces a mass of zero or less by 1.
const float kRigidbody2DMinMass = 0.0001f;
const float kRigidbody2DMaxValue = 1000000.0f;
const float kRigidbody2DDefaultAngularDrag = 0.05f;
// 180 / pi. The body works in radians, and only GetAngularVelocity converts to degrees.
const float kRigidbody2DRadToDeg = 57.29578f;
const float kRigidbody2DPositionTolerance = 0.0001f;
// These four are bits of the flags given to TransformChanged, so one message can report several
// changes at once.
const int kRigidbody2DPositionChanged = 1;
const int kRigidbody2DRotationChanged = 2;
const int kRigidbody2DScaleChanged = 8;
const int kRigidbody2DParentChanged = 0x20;
// Awake modes: loaded from disk; added from code or activated.
const int kRigidbody2DLoadedMode = kDidLoadFromDisk;
const int kRigidbody2DAddedOrActivatedMode = kInstantiateOrCreateFromCodeAwakeFromLoad | kActivateAwakeFromLoad;

Rigidbody2D& Rigidbody2DReceiver(void* receiver)
{
    // The void pointer is read as an Object first and then cast down, so that the compiler can
    // adjust the address for the derived class.
    return *static_cast<Rigidbody2D*>(static_cast<Object*>(receiver));
}

void HandleRigidbody2DTransformChanged(void* receiver, int, MessageData& data)
{
    Rigidbody2DReceiver(receiver).TransformChanged((int)(uint32_t)data.data);
}

void HandleRigidbody2DAnimatorMove(void* receiver, int, MessageData& data)
{
    Rigidbody2DReceiver(receiver).ApplyRootMotionBuiltin(reinterpret_cast<RootMotionData*>(data.data));
}

// The angle of a rotation about z.
float Rigidbody2DAngleOf(const Quaternionf& rotation)
{
    // A quarter turn has z = w = 0.7071, and 2 * atan2 of the two gives 1.5708. The x and y parts
    // are ignored, so tilt out of the plane is dropped. The result lies within -2 pi to 2 pi and
    // is not wrapped to a half turn.
    return 2.0f * std::atan2(rotation.z, rotation.w);
}

// Computes q * v * conjugate(q), which is a pure rotation only for a quaternion of unit length.
// Passing the conjugate turns world vectors into local ones.
Vector3f Rigidbody2DRotate(const Quaternionf& q, const Vector3f& v)
{
    const Quaternionf p = q * Quaternionf(v.x, v.y, v.z, 0.0f) * Conjugate(q);
    return Vector3f(p.x, p.y, p.z);
}

float Rigidbody2DClamp(float value, float low, float high)
{
    // Both comparisons are false for a NaN, which therefore passes through; Rigidbody2DRepair
    // tests for it beforehand.
    return value < low ? low : (value > high ? high : value);
}

// A value within [low, high]; a NaN takes the fallback.
float Rigidbody2DRepair(float value, float low, float high, float fallback)
{
    return std::isnan(value) ? fallback : Rigidbody2DClamp(value, low, high);
}

// Null means either that there is no world or that it is stepping; only the second case logs the
// message.
b2World* Rigidbody2DUnlockedWorld(const char* what)
{
    b2World* world = GetPhysicsWorld2D();
    if (world != nullptr && world->IsLocked())
    {
        ErrorString(what);
        return nullptr;
    }
    return world;
}
}

// Makes the current pose the start of the next interpolation and marks the pair as usable.
void RigidbodyMovementState2D::SetInterpolationState()
{
    previousPosition = currentPosition;
    previousRotation = currentRotation;
    interpolationValid = true;
}

void RigidbodyMovementState2D::ResetLinearMoveState()
{
    // Without a running move nothing happens, so TransformChanged can call this for every position
    // change. The damping given back is the component's present drag, which includes a change made
    // during the move.
    if (!linearMoveActive)
        return;
    linearMoveActive = false;
    if (owner != nullptr && owner->GetBody() != nullptr)
        owner->GetBody()->SetLinearDamping(owner->GetLinearDrag());
}

// Ends a turn begun by SetAngularMoveState: the body gets back the angular velocity it had before
// the turn, in radians per second, and the damping the component holds now.
void RigidbodyMovementState2D::ResetAngularMoveState()
{
    if (!angularMoveActive)
        return;
    angularMoveActive = false;
    b2Body* body = owner != nullptr ? owner->GetBody() : nullptr;
    if (body == nullptr)
        return;
    if (body->GetType() != b2_staticBody)
        body->SetAngularVelocity(savedAngularVelocity);
    body->SetAngularDamping(owner->GetAngularDrag());
}

// Turns the body to an angle by velocity instead of by setting its pose: it gets the speed that
// covers the remaining angle in one fixed step. ResetAngularMoveState must follow to restore
// velocity and damping.
void RigidbodyMovementState2D::SetAngularMoveState(float angle)
{
    b2Body* body = owner != nullptr ? owner->GetBody() : nullptr;
    if (body == nullptr)
        return;
    float delta = angle - body->GetAngle();
    // Wraps the difference to the shorter way round. From -3.0 to 3.0 the plain difference is 6.0,
    // which becomes -0.283; with a step of 0.02 s the velocity is about -14.2 radians per second.
    delta = std::atan2(std::sin(delta), std::cos(delta));
    // Saved only when the move starts: a second call during the move would otherwise save the
    // move's own velocity as the one to restore.
    if (!angularMoveActive)
        savedAngularVelocity = body->GetAngularVelocity();
    if (body->GetType() != b2_staticBody)
    {
        const TimeManager* time = GetTimeManagerPtr();
        // Without a time manager, or with a step of zero, the velocity is left alone, which avoids
        // a division by zero.
        const float fixedDeltaTime = time != nullptr ? time->GetFixedDeltaTime() : 0.0f;
        if (fixedDeltaTime > 0.0f)
            body->SetAngularVelocity(delta / fixedDeltaTime);
    }
    // Damping would slow the turn within the step and leave it short of the target.
    body->SetAngularDamping(0.0f);
    angularMoveActive = true;
}

Rigidbody2D::Rigidbody2D(MemLabelId label, ObjectCreationMode mode)
    : Korva::Component(label, mode)
    , m_Mass(1.0f)
    , m_LinearDrag(0.0f)
    , m_AngularDrag(kRigidbody2DDefaultAngularDrag)
    , m_GravityScale(1.0f)
    , m_FixedAngle(false)
    , m_IsKinematic(false)
    , m_Interpolate(kNoInterpolation2D)
    , m_SleepingMode(kStartAwake2D)
    , m_CollisionDetection(0)
    , m_UpdateNode(this)
{
    m_MovementState.owner = this;
}

Rigidbody2D::~Rigidbody2D()
{
    // Both nodes are members of this object, so a list still holding one would point into freed
    // memory.
    m_UpdateNode.RemoveFromList();
    m_MovementState.RemoveFromList();
}

void Rigidbody2D::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(Rigidbody2D), kTransformChanged,
                                              &HandleRigidbody2DTransformChanged, kMessageInt);
    Korva::GameObject::RegisterMessageHandler(ClassID(Rigidbody2D), kAnimatorMoveBuiltin,
                                              &HandleRigidbody2DAnimatorMove, kMessageAnimatorRootMotion);
}

void Rigidbody2D::Reset()
{
    // Restores the constructor's defaults in the fields only. An existing body is not told, and
    // the centre of mass and inertia overrides stay as they are.
    Super::Reset();
    m_Mass = 1.0f;
    m_LinearDrag = 0.0f;
    m_AngularDrag = kRigidbody2DDefaultAngularDrag;
    m_GravityScale = 1.0f;
    m_FixedAngle = false;
    m_IsKinematic = false;
    m_Interpolate = kNoInterpolation2D;
    m_SleepingMode = kStartAwake2D;
    m_CollisionDetection = 0;
}

void Rigidbody2D::CheckConsistency()
{
    Super::CheckConsistency();
    // Stored NaNs take the reset values: they would make the body's pose NaN.
    m_Mass = Rigidbody2DRepair(m_Mass, kRigidbody2DMinMass, kRigidbody2DMaxValue, 1.0f);
    m_LinearDrag = Rigidbody2DRepair(m_LinearDrag, 0.0f, kRigidbody2DMaxValue, 0.0f);
    m_AngularDrag = Rigidbody2DRepair(m_AngularDrag, 0.0f, kRigidbody2DMaxValue, kRigidbody2DDefaultAngularDrag);
    m_GravityScale = Rigidbody2DRepair(m_GravityScale, -kRigidbody2DMaxValue, kRigidbody2DMaxValue, 1.0f);
    // The three modes are unsigned bytes, so testing the upper bound is enough. A value out of
    // range falls back to the default.
    if (m_Interpolate >= 3)
        m_Interpolate = kNoInterpolation2D;
    if (m_SleepingMode >= 3)
        m_SleepingMode = kStartAwake2D;
    if (m_CollisionDetection >= 2)
        m_CollisionDetection = 0;
}

void Rigidbody2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Covers both the first activation and a retry after Create failed because the world was
    // stepping.
    if (IsActive() && m_Body == nullptr)
        Create();
    // The body already exists and the object was neither loaded, added nor activated, so its
    // fields may have changed underneath it. Each is sent again through its setter, which also
    // repairs it.
    if (m_Body != nullptr && (mode & (kRigidbody2DLoadedMode | kRigidbody2DAddedOrActivatedMode)) == 0)
    {
        SetMass(m_Mass);
        SetLinearDrag(m_LinearDrag);
        SetAngularDrag(m_AngularDrag);
        SetGravityScale(m_GravityScale);
        SetIsKinematic(m_IsKinematic);
        SetFixedAngle(m_FixedAngle);
        m_MovementState.interpolationValid = false;
        // SetCollisionDetection only stores its value; the body's bullet flag follows here or in
        // Create.
        m_Body->SetBullet(m_CollisionDetection == 1);
        SetSleepMode((RigidbodySleepMode2D)m_SleepingMode);
    }
    // Colliders made before this body existed have to be built again to attach to it.
    if ((mode & kRigidbody2DAddedOrActivatedMode) != 0)
        InformCollidersOfNewBody();
}

void Rigidbody2D::Deactivate(Korva::DeactivateOperation operation)
{
    Cleanup(operation);
    Super::Deactivate(operation);
}

void Rigidbody2D::MainThreadCleanup()
{
    // Uses a destroying operation, so joints are cleaned up as for destruction. After an earlier
    // Deactivate that released the body, Cleanup returns at once.
    Cleanup(Korva::kWillDestroySingleComponentDeactivate);
    Super::MainThreadCleanup();
}

void Rigidbody2D::Create()
{
    if (m_Body != nullptr)
        return;
    b2World* world = Rigidbody2DUnlockedWorld("Rigidbody2D: a body cannot be made while the 2D world steps");
    if (world == nullptr)
        return;

    // Everything is put in the definition, so the body starts with the right type and sleep state.
    // For an inactive object the pose stays at the definition's origin.
    b2BodyDef definition;
    definition.type = m_IsKinematic ? b2_kinematicBody : b2_dynamicBody;
    definition.linearDamping = m_LinearDrag;
    definition.angularDamping = m_AngularDrag;
    definition.allowSleep = m_SleepingMode != kNeverSleep2D;
    definition.awake = m_SleepingMode != kStartAsleep2D;
    definition.fixedRotation = m_FixedAngle;
    definition.bullet = m_CollisionDetection == 1;
    definition.enabled = true;
    definition.gravityScale = m_GravityScale;
    definition.userData.pointer = reinterpret_cast<uintptr_t>(this);
    if (IsActive())
    {
        if (Transform* transform = GetGameObject().QueryComponentTransform())
        {
            Vector3f position;
            Quaternionf rotation;
            transform->GetPositionAndRotation(position, rotation);
            definition.position.Set(position.x, position.y);
            definition.angle = Rigidbody2DAngleOf(rotation);
            // Written and current pose start out equal to the transform, so later changes are
            // measured from where the body really began.
            m_MovementState.writtenPosition = position;
            m_MovementState.writtenRotation = rotation;
            m_MovementState.currentPosition = position;
            m_MovementState.currentRotation = rotation;
        }
    }
    m_Body = world->CreateBody(&definition);
    // There are no fixtures yet, so without overrides the centre is the body origin and the
    // inertia is 1, or 0 with a fixed angle. The colliders' shapes are counted in later calls.
    ApplyMassData();
    m_MovementState.interpolationValid = false;
    if (Physics2DManager* manager = GetPhysicsManager2D())
        manager->AddRigidbodyUpdates(this);
}

// Releases the body and everything tied to it. Colliders and joints go before the body because
// destroying a body also destroys its fixtures and joints, which would leave their components with
// dangling pointers.
void Rigidbody2D::Cleanup(Korva::DeactivateOperation operation)
{
    if (m_Body == nullptr)
        return;
    b2World* world = GetPhysicsWorld2D();
    if (world == nullptr)
        return;
    Physics2DManager* manager = GetPhysicsManager2D();
    // During a step the library keeps the body until the step has ended (no object of it names this then).
    const bool locked = world->IsLocked();
    if (m_Body->GetFixtureList() != nullptr)
    {
        // The colliders are copied out first, since recreating or cleaning one changes the fixture
        // list being read.
        dynamic_array<Collider2D*> colliders;
        GetAttachedColliders(colliders);
        const bool active = IsActive();
        for (Collider2D* collider : colliders)
        {
            if (active && !locked)
                collider->RecreateCollider(false, this);
            else
            {
                // Fixtures cannot be rebuilt during a step, so an active object's colliders are
                // handed to the manager for later. With an inactive object they are only cleaned
                // up.
                collider->Cleanup(false);
                if (active && manager != nullptr)
                    manager->DeferRecreate(collider);
            }
        }
    }
    if (manager != nullptr)
        manager->DestroyRigidbodyCollisions(this);
    const bool destroying = operation == Korva::kWillDestroySingleComponentDeactivate ||
                            operation == Korva::kWillDestroyGameObjectDeactivate;
    for (b2JointEdge* edge = m_Body->GetJointList(); edge != nullptr;)
    {
        // The edge is part of the joint and goes with it, so the next one is read before Cleanup.
        b2JointEdge* next = edge->next;
        if (Joint2D* joint = reinterpret_cast<Joint2D*>(edge->joint->GetUserData().pointer))
            joint->Cleanup(destroying);
        edge = next;
    }
    // A locked world cannot destroy a body, so the manager takes it over. With no manager to do
    // so, the body's link to this component is cleared, and OwnerOf then gives null for it.
    if (locked && manager != nullptr)
        manager->DeferDestroy(m_Body);
    else if (!locked)
        world->DestroyBody(m_Body);
    else
        m_Body->GetUserData().pointer = 0;
    m_Body = nullptr;
    if (manager != nullptr)
        manager->RemoveRigidbodyUpdates(this);
    else
    {
        m_UpdateNode.RemoveFromList();
        m_MovementState.RemoveFromList();
    }
}

Rigidbody2D* Rigidbody2D::OwnerOf(const b2Body* body)
{
    // The user data of a static body are not read, because they need not point to a Rigidbody2D.
    if (body == nullptr || body->GetType() == b2_staticBody)
        return nullptr;
    return reinterpret_cast<Rigidbody2D*>(const_cast<b2Body*>(body)->GetUserData().pointer);
}

// Sums mass, centre and inertia over the fixtures, then scales the result so that the total is
// m_Mass. Shape densities thus decide only how the mass is spread, not how much there is.
void Rigidbody2D::ApplyMassData()
{
    // Only dynamic bodies have mass, so a pending request is dropped for the other types.
    if (m_Body == nullptr || m_Body->GetType() != b2_dynamicBody)
    {
        m_MassDataPending = false;
        return;
    }
    if (m_Body->GetWorld()->IsLocked())
    {
        m_MassDataPending = true;
        return;
    }
    m_MassDataPending = false;
    float summedMass = 0.0f;
    float summedInertia = 0.0f;
    b2Vec2 summedCenter(0.0f, 0.0f);
    for (b2Fixture* fixture = m_Body->GetFixtureList(); fixture != nullptr; fixture = fixture->GetNext())
    {
        // Sensors and shapes without density add no mass. A body with nothing else takes the
        // fallbacks below.
        if (fixture->GetDensity() == 0.0f || fixture->IsSensor())
            continue;
        b2MassData shapeMass;
        fixture->GetMassData(&shapeMass);
        summedMass += shapeMass.mass;
        summedCenter += shapeMass.mass * shapeMass.center;
        summedInertia += shapeMass.I;
    }
    // The 1 avoids a division by zero when no fixture has mass; the centre then comes out as the
    // body origin.
    const float weight = summedMass > 0.0f ? summedMass : 1.0f;
    const b2Vec2 center = (1.0f / weight) * summedCenter;

    float inertia = 0.0f;
    if (!m_FixedAngle)
    {
        if (summedInertia > 0.0f)
        {
            // The shapes' inertia is about the body origin, so it is moved to the centre of mass
            // and scaled to m_Mass. With summed mass 2, centre (1, 0) and summed inertia 3, the
            // central value is 3 - 2 * 1 = 1; for m_Mass 4 it becomes 2, and massData.I below is 2
            // + 4 * 1 = 6.
            const float centralInertia = summedInertia - weight * b2Dot(center, center);
            inertia = m_UseInertiaOverride ? m_InertiaOverride : centralInertia * (m_Mass / weight);
        }
        else
            inertia = m_UseInertiaOverride ? m_InertiaOverride : 1.0f;
    }
    b2MassData massData;
    massData.mass = m_Mass;
    massData.center = m_UseCenterOfMassOverride ? b2Vec2(m_CenterOfMassOverride.x, m_CenterOfMassOverride.y) : center;
    // The library takes the inertia about the body origin and shifts it to the centre itself.
    massData.I = inertia > 0.0f ? inertia + m_Mass * b2Dot(massData.center, massData.center) : 0.0f;
    // Unchanged data are not given again: that would move the centre by the rounding of its transform.
    const float currentInertia = m_Body->GetInertia();
    if (!(m_Body->GetMass() == massData.mass && m_Body->GetLocalCenter() == massData.center &&
          std::fabs(currentInertia - massData.I) <= 1e-6f * std::fabs(massData.I)))
        m_Body->SetMassData(&massData);
    // Read back from the body instead of copied from massData, because ApplyPendingMassData
    // compares exactly and the body's own rounding would otherwise look like a change.
    m_GivenMass = m_Body->GetMass();
    m_GivenInertia = m_Body->GetInertia();
    m_GivenCenter = Vector2f(m_Body->GetLocalCenter().x, m_Body->GetLocalCenter().y);
}

void Rigidbody2D::ApplyPendingMassData()
{
    if (m_Body == nullptr)
        return;
    // Creating or destroying a fixture can make the library recompute mass from densities.
    // Comparing with the values last given finds this even where nobody marked the data as
    // pending.
    const b2Vec2 center = m_Body->GetLocalCenter();
    if (m_MassDataPending || m_Body->GetMass() != m_GivenMass || m_Body->GetInertia() != m_GivenInertia ||
        center.x != m_GivenCenter.x || center.y != m_GivenCenter.y)
        ApplyMassData();
}

void Rigidbody2D::SetMass(float mass)
{
    // A NaN keeps the present mass, unlike in CheckConsistency, where it takes the default. A mass
    // of 0 becomes 0.0001.
    m_Mass = Rigidbody2DRepair(mass, kRigidbody2DMinMass, kRigidbody2DMaxValue, m_Mass);
    ApplyMassData();
}

void Rigidbody2D::SetLinearDrag(float drag)
{
    m_LinearDrag = Rigidbody2DRepair(drag, 0.0f, kRigidbody2DMaxValue, m_LinearDrag);
    // A running move controls the damping itself; the stored drag is applied when the move ends.
    if (m_Body != nullptr && !m_MovementState.linearMoveActive)
        m_Body->SetLinearDamping(m_LinearDrag);
}

void Rigidbody2D::SetAngularDrag(float drag)
{
    m_AngularDrag = Rigidbody2DRepair(drag, 0.0f, kRigidbody2DMaxValue, m_AngularDrag);
    if (m_Body != nullptr && !m_MovementState.angularMoveActive)
        m_Body->SetAngularDamping(m_AngularDrag);
}

void Rigidbody2D::SetGravityScale(float scale)
{
    m_GravityScale = Rigidbody2DRepair(scale, -kRigidbody2DMaxValue, kRigidbody2DMaxValue, m_GravityScale);
    if (m_Body == nullptr || m_MovementState.linearMoveActive)
        return;
    m_Body->SetGravityScale(m_GravityScale);
    // A sleeping body is not integrated, so without waking it the new gravity would have no
    // effect.
    if (m_GravityScale != 0.0f)
        m_Body->SetAwake(true);
}

void Rigidbody2D::SetFixedAngle(bool fixedAngle)
{
    m_FixedAngle = fixedAngle;
    if (m_Body == nullptr || m_Body->GetWorld()->IsLocked())
        return;
    // This call makes the library recompute mass from the fixture densities, so the component's
    // data must be given again afterwards.
    m_Body->SetFixedRotation(fixedAngle);
    ApplyMassData();
}

// During a step only the field changes. Otherwise the type is set first, because ApplyMassData
// depends on it and SetType resets the mass data.
void Rigidbody2D::SetIsKinematic(bool kinematic)
{
    m_IsKinematic = kinematic;
    if (m_Body == nullptr || m_Body->GetWorld()->IsLocked())
        return;
    m_Body->SetType(kinematic ? b2_kinematicBody : b2_dynamicBody);
    ApplyMassData();
    m_Body->SetAwake(true);
    if (!kinematic)
        return;
    // A kinematic body stops at once, and a running move hands back no velocity.
    if (m_MovementState.linearMoveActive)
        m_MovementState.savedLinearVelocity = Vector2f::zero;
    if (m_MovementState.angularMoveActive)
        m_MovementState.savedAngularVelocity = 0.0f;
    // SetType leaves the velocity of a dynamic body in place, and a kinematic body would go on
    // moving with it.
    m_Body->SetLinearVelocity(b2Vec2(0.0f, 0.0f));
    m_Body->SetAngularVelocity(0.0f);
}

// The start-asleep mode matters only in Create. On an existing body both other modes just allow
// sleeping again.
void Rigidbody2D::SetSleepMode(RigidbodySleepMode2D mode)
{
    m_SleepingMode = (uint8_t)mode;
    if (m_Body == nullptr)
        return;
    if (mode == kNeverSleep2D)
    {
        m_Body->SetSleepingAllowed(false);
        m_Body->SetAwake(true);
    }
    else
        m_Body->SetSleepingAllowed(true);
}

void Rigidbody2D::SetCenterOfMassOverride(bool enabled, const Vector2f& center)
{
    m_UseCenterOfMassOverride = enabled;
    m_CenterOfMassOverride = center;
    ApplyMassData();
}

// The override is the inertia about the centre of mass and is not scaled by the mass. A fixed
// angle takes precedence over it, and a value of zero or less gives the body no inertia.
void Rigidbody2D::SetInertiaOverride(bool enabled, float inertia)
{
    m_UseInertiaOverride = enabled;
    m_InertiaOverride = inertia;
    ApplyMassData();
}

bool Rigidbody2D::IsSleeping() const
{
    return m_Body != nullptr && !m_Body->IsAwake();
}

bool Rigidbody2D::GetSimulated() const
{
    return m_Body != nullptr && m_Body->IsEnabled();
}

Vector2f Rigidbody2D::GetVelocity() const
{
    if (m_Body == nullptr)
        return Vector2f::zero;
    // During a move the body's velocity belongs to the move, so callers get the one saved for
    // afterwards.
    if (m_MovementState.linearMoveActive)
        return m_MovementState.savedLinearVelocity;
    const b2Vec2& velocity = m_Body->GetLinearVelocity();
    return Vector2f(velocity.x, velocity.y);
}

float Rigidbody2D::GetAngularVelocity() const
{
    if (m_Body == nullptr)
        return 0.0f;
    const float velocity =
        m_MovementState.angularMoveActive ? m_MovementState.savedAngularVelocity : m_Body->GetAngularVelocity();
    // The saved and the body's velocity are both in radians: 1.5708 is reported as 90.
    return velocity * kRigidbody2DRadToDeg;
}

// A force acts over the next step, an impulse at once. On a mass of 2, a force of 10 adds 0.1 to
// the velocity in a step of 0.02 s, an impulse of 10 adds 5. Bodies that are not dynamic ignore
// both.
void Rigidbody2D::AddForce(const Vector2f& force, ForceMode2D mode)
{
    if (m_Body == nullptr || m_Body->GetType() != b2_dynamicBody)
        return;
    m_Body->SetAwake(true);
    if (mode == kForceMode2DForce)
        m_Body->ApplyForceToCenter(b2Vec2(force.x, force.y), true);
    else
        m_Body->ApplyLinearImpulseToCenter(b2Vec2(force.x, force.y), true);
}

void Rigidbody2D::AddRelativeForce(const Vector2f& force, ForceMode2D mode)
{
    if (m_Body == nullptr)
        return;
    // Only the direction is turned: on a body rotated by a quarter turn, (1, 0) becomes (0, 1).
    const b2Vec2 world = m_Body->GetWorldVector(b2Vec2(force.x, force.y));
    AddForce(Vector2f(world.x, world.y), mode);
}

// The effect is divided by the inertia: an impulse of 1 on an inertia of 2 adds 0.5 radians per
// second.
void Rigidbody2D::AddTorque(float torque, ForceMode2D mode)
{
    if (m_Body == nullptr || m_Body->GetType() != b2_dynamicBody)
        return;
    m_Body->SetAwake(true);
    if (mode == kForceMode2DForce)
        m_Body->ApplyTorque(torque, true);
    else
        m_Body->ApplyAngularImpulse(torque, true);
}

// Appends to the caller's array without clearing it and returns the number added, not the array's
// size.
int Rigidbody2D::GetAttachedColliders(dynamic_array<Collider2D*>& colliders) const
{
    if (m_Body == nullptr)
        return 0;
    dynamic_array<Collider2D*> found;
    for (b2Fixture* fixture = m_Body->GetFixtureList(); fixture != nullptr; fixture = fixture->GetNext())
        if (Collider2D* collider = reinterpret_cast<Collider2D*>(fixture->GetUserData().pointer))
            found.push_back(collider);
    // A collider with several fixtures is found several times. Sorting brings equal pointers
    // together, which unique needs; the resulting order is by address and carries no meaning.
    std::sort(found.begin(), found.end());
    Collider2D** end = std::unique(found.begin(), found.end());
    for (Collider2D** it = found.begin(); it != end; ++it)
        colliders.push_back(*it);
    return (int)(end - found.begin());
}

void Rigidbody2D::InformCollidersOfNewBody()
{
    if (GetGameObjectPtr() == nullptr)
        return;
    dynamic_array<Korva::Component*> colliders;
    GetComponentsInChildren(GetGameObject(), false, ClassID(Collider2D), colliders);
    for (Korva::Component* component : colliders)
    {
        Collider2D* collider = static_cast<Collider2D*>(component);
        if (collider->GetEnabled())
            collider->RecreateCollider(false, nullptr);
    }
}

void Rigidbody2D::RecreateJoints()
{
    if (m_Body == nullptr)
        return;
    const bool notPlaying = !IsWorldPlaying();
    for (b2JointEdge* edge = m_Body->GetJointList(); edge != nullptr; edge = edge->next)
        if (Joint2D* joint = reinterpret_cast<Joint2D*>(edge->joint->GetUserData().pointer))
            joint->ReCreate(notPlaying);
}

void Rigidbody2D::CorrectBodyState()
{
    if (m_Body == nullptr || m_Body->GetWorld()->IsLocked())
        return;
    // The body is moved before the joints are rebuilt, so they see its new pose. The transform is
    // not written.
    m_Body->SetTransform(b2Vec2(0.0f, 0.0f), 0.0f);
    if (m_Body->GetType() != b2_staticBody)
    {
        m_Body->SetLinearVelocity(b2Vec2(0.0f, 0.0f));
        m_Body->SetAngularVelocity(0.0f);
    }
    RecreateJoints();
}

void Rigidbody2D::TransformChanged(int flags)
{
    if (m_Body == nullptr || GetGameObjectPtr() == nullptr)
        return;
    Physics2DManager* manager = GetPhysicsManager2D();
    // Without a manager every message counts as an outside change.
    const bool messagesOn = manager == nullptr || manager->IsTransformMessageEnabled();
    // With messages off, two kinds of change are ignored: those made while the pose is being
    // written, and those to an awake dynamic body, which the simulation moves. Kinematic and
    // sleeping bodies still follow their transform.
    if (!messagesOn &&
        (m_MovementState.writing || (m_Body->GetType() == b2_dynamicBody && m_Body->IsAwake())))
        return;
    if ((flags & kRigidbody2DParentChanged) != 0 && manager != nullptr)
        manager->AddRigidbodyUpdates(this);

    Transform* transform = GetGameObject().QueryComponentTransform();
    if (transform == nullptr)
        return;
    const bool positionChanged = (flags & kRigidbody2DPositionChanged) != 0;
    const bool rotationChanged = (flags & kRigidbody2DRotationChanged) != 0;
    if (positionChanged || rotationChanged)
    {
        Vector3f position;
        Quaternionf rotation;
        transform->GetPositionAndRotation(position, rotation);
        // With interpolation the transform can differ from the body's pose, so a position counts
        // as moved only if it left the last written one by more than 0.0001 in x or y. From 1.0, a
        // new x of 1.00005 is no move, 1.001 is one.
        bool realPositionChange = positionChanged;
        if (positionChanged && m_MovementState.interpolationValid && m_Interpolate == kInterpolate2D)
            realPositionChange =
                std::fabs(position.x - m_MovementState.writtenPosition.x) > kRigidbody2DPositionTolerance ||
                std::fabs(position.y - m_MovementState.writtenPosition.y) > kRigidbody2DPositionTolerance;
        m_MovementState.writtenPosition = position;
        m_MovementState.writtenRotation = rotation;
        // Only the reported part is taken from the transform. The other keeps the body's own
        // value, so a pure rotation does not pull the body back to an interpolated position.
        b2Vec2 bodyPosition = m_Body->GetPosition();
        float bodyAngle = m_Body->GetAngle();
        if (positionChanged)
            bodyPosition.Set(position.x, position.y);
        if (rotationChanged)
            bodyAngle = Rigidbody2DAngleOf(rotation);
        if ((rotationChanged || realPositionChange) && !m_Body->GetWorld()->IsLocked())
        {
            m_Body->SetTransform(bodyPosition, bodyAngle);
            m_Body->SetAwake(true);
            m_MovementState.currentPosition = position;
            m_MovementState.currentRotation = rotation;
        }
        // An outside change overrides a running move, so the move ends and its damping is
        // restored. Interpolation is dropped too, or the object would glide from its old place to
        // the new one.
        if (messagesOn)
        {
            if (realPositionChange)
                m_MovementState.interpolationValid = false;
            if (positionChanged)
                m_MovementState.ResetLinearMoveState();
            if (rotationChanged)
                m_MovementState.ResetAngularMoveState();
        }
        RecreateJoints();
    }
    else if ((flags & kRigidbody2DScaleChanged) != 0)
        RecreateJoints();
}

void Rigidbody2D::ApplyRootMotionBuiltin(RootMotionData* data)
{
    // didApply marks motion that was already used, so the same data are not applied twice.
    if (data == nullptr || m_Body == nullptr || data->didApply)
        return;
    const float targetAngle = Rigidbody2DAngleOf(data->targetRotation);
    // Forces do not act on a kinematic body, so the animation's step is added directly to its
    // pose.
    if (m_Body->GetType() == b2_kinematicBody)
    {
        const b2Vec2 position = m_Body->GetPosition();
        m_Body->SetTransform(b2Vec2(position.x + data->deltaPosition.x, position.y + data->deltaPosition.y),
                             targetAngle);
    }
    else
    {
        Transform* transform = GetGameObject().QueryComponentTransform();
        const Quaternionf rotation = transform != nullptr ? transform->GetRotation() : Quaternionf::identity();
        const Quaternionf inverse = Conjugate(rotation);
        const Vector2f velocity = GetVelocity();
        const TimeManager* time = GetTimeManagerPtr();
        const float inverseDelta = time != nullptr ? time->GetInvDeltaTime() : 0.0f;
        const float g = data->gravityWeight;
        // Turns the step's displacement into a velocity, then into the object's own axes. A
        // displacement of 0.1 with an inverse delta of 50 gives 5 units per second.
        Vector3f local = Rigidbody2DRotate(inverse, data->deltaPosition * inverseDelta);
        const Vector3f current = Rigidbody2DRotate(inverse, Vector3f(velocity.x, velocity.y, 0.0f));
        // Along local y the gravity weight blends physics with animation: 1 keeps the body's
        // velocity, 0 takes the animation's. With g = 0.25, a current -4 and an animated 2 give
        // 0.5. Local x comes from the animation alone.
        local.y = g * current.y + (1.0f - g) * local.y;
        if (m_GravityScale > 0.0f)
        {
            const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
            const Vector2f gravity = settings != nullptr ? settings->m_Gravity : Vector2f(0.0f, -9.81f);
            // Cancels the share of gravity the animation replaces. With mass 2, gravity scale 1
            // and g = 0.25 the factor is -1.5, so gravity of -9.81 gives a force of 14.715 against
            // a weight of 19.62 and leaves a quarter.
            const float scale = -(1.0f - g) * m_GravityScale * m_Mass;
            AddForce(Vector2f(gravity.x * scale, gravity.y * scale), kForceMode2DForce);
        }
        if (m_Body->GetType() != b2_staticBody)
        {
            const Vector3f world = Rigidbody2DRotate(rotation, local);
            m_Body->SetLinearVelocity(b2Vec2(world.x, world.y));
            if (world.x != 0.0f || world.y != 0.0f)
                m_Body->SetAwake(true);
        }
        // The turn is made by velocity over the next fixed step, so contacts can still act on the
        // body during it.
        m_MovementState.SetAngularMoveState(targetAngle);
    }
    m_Body->SetAwake(true);
    data->didApply = true;
}

Rigidbody2D* Rigidbody2D::FindRigidbody(const Korva::GameObject* gameObject, const Rigidbody2D* excluded)
{
    for (const Korva::GameObject* current = gameObject; current != nullptr;)
    {
        // An inactive object is passed over, but the search goes on to its parents. The same
        // happens where the only rigid body found is the excluded one.
        if (current->IsActive())
        {
            for (int i = 0; i < current->GetComponentCount(); ++i)
            {
                if (current->GetComponentClassIDAtIndex(i) != ClassID(Rigidbody2D))
                    continue;
                Korva::Component* component = current->GetComponentPtrAtIndex(i);
                if (component != nullptr && component != excluded)
                    return static_cast<Rigidbody2D*>(component);
            }
        }
        Transform* transform = current->QueryComponentTransform();
        Transform* parent = transform != nullptr ? transform->GetParent() : nullptr;
        current = parent != nullptr ? parent->GetGameObjectPtr() : nullptr;
    }
    return nullptr;
}
