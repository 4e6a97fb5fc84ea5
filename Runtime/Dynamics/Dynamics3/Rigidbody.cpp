/*
 * Ties a game object's body component to a kit actor, keeping the settings in fields and mirroring
 * them onto the actor while there is one. AwakeFromLoad builds the actor through Create, takes the
 * pose from the transform and files the body with the physics manager; Deactivate moves the body
 * out of the scene, and MainThreadCleanup releases the actor. Entering or leaving the scene swaps
 * the actor for a new one, so actor and shape pointers must not be held across Create. Transform
 * changes arrive as messages, and mass, inertia and constraints come together in
 * UpdateMassDistribution.
 */
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Dynamics/Dynamics3/WheelCollider.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/RootMotionData.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Dynamics/Dynamics3/Collider.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(Rigidbody, &Rigidbody::InitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Rigidbody)

namespace
{
// SetMass and CheckConsistency both raise a zero or negative mass to this value, so the mass stays
// positive.
const float kMinMass = 1e-7f;
const float kMaxMass = 1e9f;
const float kMinInertia = 1.1920929e-7f;
const float kUnitLengthTolerance = 0.01f;
const float kDefaultAngularDrag = 0.05f;
const int kFreezePositionBits = kFreezePositionX | kFreezePositionY | kFreezePositionZ;

// The receiver arrives as an Object pointer stored in a void pointer, so it has to be cast back
// through Object; a direct cast to Rigidbody could yield a wrong address.
Rigidbody& ReceiverBody(void* receiver)
{
    return *static_cast<Rigidbody*>(static_cast<Object*>(receiver));
}

void HandleTransformChanged(void* receiver, int, MessageData& data)
{
    // The change mask travels in the low 32 bits of the message data.
    ReceiverBody(receiver).TransformChanged((int)(uint32_t)data.data);
}

void HandleAnimatorMoveBuiltin(void* receiver, int, MessageData& data)
{
    ReceiverBody(receiver).ApplyRootMotionBuiltin(reinterpret_cast<RootMotionData*>(data.data));
}

// A pose with no translation is used purely for its rotation, so a direction comes out turned but
// not shifted.
Vector3f Rotate(const Quaternionf& rotation, const Vector3f& v)
{
    return rbk::Pose(Vector3f::zero, rotation).rotate(v);
}

Vector3f RotateInverse(const Quaternionf& rotation, const Vector3f& v)
{
    return rbk::Pose(Vector3f::zero, rotation).rotateInv(v);
}

// The colliders whose shapes are on the actor.
void GatherColliders(const rbk::RigidActor& actor, std::vector<Collider*>& colliders)
{
    // A collider with several shapes on the actor would be listed once for each shape; shapes
    // without user data are left out.
    const uint32_t count = actor.getNbShapes();
    std::vector<rbk::Shape*> shapes(count);
    if (count != 0)
        actor.getShapes(shapes.data(), count, 0);
    for (rbk::Shape* shape : shapes)
        if (shape != nullptr && shape->userData != nullptr)
            colliders.push_back(static_cast<Collider*>(shape->userData));
}
}

// No actor is made here. The values wait in the fields until AwakeFromLoad calls Create.
Rigidbody::Rigidbody(MemLabelId label, ObjectCreationMode mode)
    : Korva::Component(label, mode)
    , m_Node(this)
    , m_Mass(1.0f)
    , m_Drag(0.0f)
    , m_AngularDrag(kDefaultAngularDrag)
    , m_UseGravity(true)
    , m_IsKinematic(false)
    , m_Constraints(0)
    , m_CollisionDetection(kDiscreteCollisionDetection)
    , m_AppliedCollisionDetection(kDiscreteCollisionDetection)
    , m_Interpolate(kNoInterpolation)
{
}

Rigidbody::~Rigidbody()
{
    // The entry is linked into the manager's interpolation list, so it must be unlinked before its
    // memory goes. The actor is not released here but in CleanupInternal.
    if (m_InterpolationInfo != nullptr)
    {
        m_InterpolationInfo->RemoveFromList();
        KORVA_DELETE(m_InterpolationInfo, kMemPhysics);
    }
}

void Rigidbody::InitializeClass()
{
    // The last argument names the payload type, which has to agree with how the handler reads the
    // data: an integer mask here, a RootMotionData pointer below.
    Korva::GameObject::RegisterMessageHandler(ClassID(Rigidbody), kTransformChanged, &HandleTransformChanged,
                                              kMessageInt);
    Korva::GameObject::RegisterMessageHandler(ClassID(Rigidbody), kAnimatorMoveBuiltin, &HandleAnimatorMoveBuiltin,
                                              kMessageAnimatorRootMotion);
}

void Rigidbody::Reset()
{
    Super::Reset();
    // Without an actor it is enough to reset the fields, because Create copies them to the actor
    // later. With one, the values go through the setters so that field and actor change together.
    if (m_Actor == nullptr)
    {
        m_Mass = 1.0f;
        m_Drag = 0.0f;
        m_AngularDrag = kDefaultAngularDrag;
        m_Constraints = 0;
        m_IsKinematic = false;
        m_UseGravity = true;
        m_CollisionDetection = kDiscreteCollisionDetection;
        m_DetectCollisions = true;
        m_Interpolate = kNoInterpolation;
        return;
    }
    SetMass(1.0f);
    m_AngularDrag = kDefaultAngularDrag;
    m_Actor->setAngularDamping(m_AngularDrag);
    m_Drag = 0.0f;
    m_Actor->setLinearDamping(m_Drag);
    SetConstraints(0);
    SetIsKinematic(false);
    SetUseGravity(true);
    SetCollisionDetectionMode(kDiscreteCollisionDetection);
    m_Interpolate = kNoInterpolation;
}

void Rigidbody::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_Mass < kMinMass)
        m_Mass = kMinMass;
}

// Makes sure there is an actor that is inside the scene or outside it, as asked. The first call
// builds one from the fields; a later call with a different answer builds a replacement and
// carries the old state over. Without a kit or a scene it does nothing, so callers still have to
// check m_Actor.
void Rigidbody::Create(bool addToScene)
{
    rbk::Physics* sdk = GetDynamicsSDK();
    rbk::Scene* scene = GetDynamicsScene();
    if (sdk == nullptr || scene == nullptr)
        return;
    // Already in the wanted place: the actor is kept, and so are the pointers to it.
    if (m_Actor != nullptr && addToScene == m_InScene)
        return;

    PhysicsManager* manager = GetPhysicsManagerPtr();
    rbk::RigidDynamic* actor = sdk->createRigidDynamic(rbk::Pose());
    if (actor == nullptr)
        return;
    // Without a manager, 6 position iterations and a sleep threshold of 0.005 are used.
    actor->setSolverIterationCounts((uint32_t)(manager != nullptr ? manager->GetSolverIterationCount() : 6), 1);
    actor->setSleepThreshold(manager != nullptr ? manager->GetSleepThreshold() : 0.005f);
    actor->userData = this;

    if (m_Actor != nullptr)
    {
        // Into or out of the scene: the new actor keeps what scripts gave the old one.
        rbk::RigidDynamic& old = *m_Actor;
        // This state lives only in the old actor, so it must be read before CleanupInternal
        // releases it.
        const rbk::Pose massPose = old.getCMassLocalPose();
        const Vector3f inertia = old.getMassSpaceInertiaTensor();
        const Vector3f linearVelocity = old.getLinearVelocity();
        const Vector3f angularVelocity = old.getAngularVelocity();
        uint32_t positionIterations = 0, velocityIterations = 0;
        old.getSolverIterationCounts(positionIterations, velocityIterations);
        const float sleepThreshold = old.getSleepThreshold();
        CleanupInternal(true);

        m_Actor = actor;
        // Set before addActor runs at the end, so for a while m_InScene is true although the actor
        // has no scene yet.
        m_InScene = addToScene;
        // A centre and inertia set by hand are copied across. Otherwise the SetMass call below
        // works them out again from the shapes.
        if (!m_AutomaticMassDistribution)
        {
            actor->setCMassLocalPose(massPose);
            actor->setMassSpaceInertiaTensor(inertia);
        }
        actor->setLinearVelocity(linearVelocity);
        actor->setAngularVelocity(angularVelocity);
        actor->setSolverIterationCounts(positionIterations, 1);
        actor->setSleepThreshold(sleepThreshold);
        // The new actor starts without the kinematic flag, so the setter sees a difference for a
        // kinematic body and sets it.
        SetIsKinematic(m_IsKinematic);
        SetMass(m_Mass);
        actor->setLinearDamping(m_Drag);
        actor->setAngularDamping(m_AngularDrag);
        SetUseGravity(m_UseGravity);
        SetCollisionDetectionMode(m_CollisionDetection);
        SetDetectCollisions(m_DetectCollisions);
        SetConstraints(m_Constraints);
    }
    else
    {
        m_Actor = actor;
        m_InScene = addToScene;
        // Placeholder inertia for an actor that has no shapes yet; UpdateMassDistribution replaces
        // it once solid shapes are present.
        actor->setMassSpaceInertiaTensor(Vector3f(1.0f, 1.0f, 1.0f));
        actor->setMass(m_Mass);
        actor->setLinearDamping(m_Drag);
        actor->setAngularDamping(m_AngularDrag);
        actor->setActorFlag(rbk::eDISABLE_GRAVITY, !m_UseGravity);
        actor->setRigidBodyFlag(rbk::eKINEMATIC, m_IsKinematic);
    }

    if (addToScene)
    {
        // Added last, so that the actor enters the scene with its settings in place. The contact
        // report bits of its shapes are then brought up to date.
        scene->addActor(*actor);
        if (GetGameObjectPtr() != nullptr)
            SupportedMessagesDidChange((int)GetGameObject().GetSupportedMessages());
    }
    UpdateInterpolationNode();
}

void Rigidbody::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    const bool active = IsActive();
    // The activity state decides whether the actor belongs in the scene; an inactive object still
    // gets one, outside it.
    Create(active);
    // Create returns early when a suitable actor exists, so fields changed since then have not
    // reached it. They are pushed again here, except after a load from disk.
    if (m_Actor != nullptr && (mode & kDidLoadFromDisk) == 0)
    {
        SetIsKinematic(m_IsKinematic);
        SetMass(m_Mass);
        m_Actor->setLinearDamping(m_Drag);
        m_Actor->setAngularDamping(m_AngularDrag);
        SetUseGravity(m_UseGravity);
        SetCollisionDetectionMode(m_CollisionDetection);
        SetDetectCollisions(m_DetectCollisions);
        SetConstraints(m_Constraints);
    }
    UpdateInterpolationNode();
    // Create starts the actor at a default pose, so an active body has to be moved to its
    // transform.
    if (active)
        FetchPoseFromTransform();
    // The flag is only kept for kinematic bodies, for which the fetch above has just set it.
    if (!m_IsKinematic)
        m_Flags &= ~(uint32_t)kPoseFromTransform;
    if ((mode & kActivateAwakeFromLoad) != 0)
        BroadcastForceRecreateCollider();
    // Comes after Create, since CleanupInternal unlinks the node and filing requires m_InScene.
    UpdateSortedBody();
}

void Rigidbody::Deactivate(Korva::DeactivateOperation operation)
{
    // When the whole object is being destroyed, building a replacement actor outside the scene
    // would be wasted work.
    if (operation != Korva::kWillDestroyGameObjectDeactivate)
        Create(false);
    m_Node.RemoveFromList();
    Super::Deactivate(operation);
}

void Rigidbody::MainThreadCleanup()
{
    // Colliders are not re-created, because no actor follows this one.
    CleanupInternal(false);
    Super::MainThreadCleanup();
}

// Releases the actor after taking its colliders and wheels off it. With recreateColliders they are
// told to build themselves again for this body, which Create uses when it swaps actors. Calling it
// without an actor only unlinks the node.
void Rigidbody::CleanupInternal(bool recreateColliders)
{
    if (m_Actor != nullptr)
    {
        std::vector<Collider*> colliders;
        // Collected before the first Cleanup, because the list is read from the shapes that
        // Cleanup takes away.
        GatherColliders(*m_Actor, colliders);
        for (Collider* collider : colliders)
            collider->Cleanup();
        // The wheels leave with the actor; the last one frees the vehicle.
        std::vector<WheelCollider*> wheels;
        // Also collected first: the wheel list is read from the vehicle, which is gone after the
        // last wheel's Cleanup.
        GatherWheels(wheels);
        for (WheelCollider* wheel : wheels)
            wheel->Cleanup();
        if (rbk::Scene* scene = m_Actor->getScene())
            scene->removeActor(*m_Actor, true);
        m_Actor->release();
        m_Actor = nullptr;
        m_InScene = false;
        if (recreateColliders)
        {
            for (Collider* collider : colliders)
                collider->RecreateCollider(this);
            for (WheelCollider* wheel : wheels)
                wheel->RecreateCollider(this);
        }
        if (m_InterpolationInfo != nullptr)
        {
            m_InterpolationInfo->RemoveFromList();
            KORVA_DELETE(m_InterpolationInfo, kMemPhysics);
        }
        // With no shapes left there is nothing out of date, so the applied values are set level
        // with the wanted ones. The setters then skip a needless re-creation.
        m_AppliedCollisionDetection = m_CollisionDetection;
        m_AppliedDetectCollisions = m_DetectCollisions;
    }
    m_Node.RemoveFromList();
}

void Rigidbody::UpdateSortedBody()
{
    // Unlinked first, so the body is never filed twice and one that has left the scene does not
    // stay behind.
    m_Node.RemoveFromList();
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (!m_InScene || manager == nullptr || GetGameObjectPtr() == nullptr)
        return;
    // Bodies are filed by the depth of their transform in the hierarchy, so a change of depth
    // takes effect at the next call.
    manager->AddBody(GetTransformDepth(*GetGameObject().QueryComponentTransform()), m_Node);
}

// Keeps the rule that an interpolation entry exists only for a body that is in the scene and has
// interpolation on. It can be called again at any time.
void Rigidbody::UpdateInterpolationNode()
{
    if (m_Interpolate != kNoInterpolation && m_InScene)
    {
        // An existing entry keeps its state, even when the mode changes from one kind of
        // interpolation to another.
        if (m_InterpolationInfo != nullptr)
            return;
        m_InterpolationInfo = KORVA_NEW(RigidbodyInterpolationInfo, kMemPhysics)();
        m_InterpolationInfo->position = Vector3f::zero;
        m_InterpolationInfo->rotation = Quaternionf::identity();
        m_InterpolationInfo->body = this;
        // Starts disabled, because the zero position and identity rotation above are not a real
        // pose of the body.
        m_InterpolationInfo->disabled = true;
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->GetInterpolationList().push_back(*m_InterpolationInfo);
    }
    else if (m_InterpolationInfo != nullptr)
    {
        m_InterpolationInfo->RemoveFromList();
        KORVA_DELETE(m_InterpolationInfo, kMemPhysics);
    }
}

void Rigidbody::FetchPoseFromTransform()
{
    if (m_Actor == nullptr || GetGameObjectPtr() == nullptr)
        return;
    Vector3f position;
    Quaternionf rotation;
    GetGameObject().QueryComponentTransform()->GetPositionAndRotation(position, rotation);
    const rbk::Pose pose(position, rotation);
    // A kinematic target is given only to an actor that is really in a scene; the global pose
    // below is set in either case.
    if (m_IsKinematic && m_InScene && m_Actor->getScene() != nullptr)
        m_Actor->setKinematicTarget(pose);
    // Records that a kinematic body's pose came from the transform; the position and rotation
    // setters clear it again.
    if (m_IsKinematic)
        m_Flags |= kPoseFromTransform;
    m_Actor->setGlobalPose(pose, true);
}

// Changes one half of the kinematic target, or both; null leaves that half alone. The caller must
// have checked m_Actor.
void Rigidbody::UpdateKinematicTarget(const Vector3f* position, const Quaternionf* rotation)
{
    if (m_Actor->getScene() == nullptr)
        return;
    rbk::Pose target;
    // Starting from the pending target lets separate calls add up. A move to (1, 0, 0) followed by
    // a turn gives a target with both, where starting from the current pose would lose the move.
    if (!m_Actor->getKinematicTarget(target))
        target = m_Actor->getGlobalPose();
    if (position != nullptr)
        target.p = *position;
    if (rotation != nullptr)
        target.q = *rotation;
    m_Actor->setKinematicTarget(target);
}

// Carries a transform change over to the actor. Just the changed part is taken from the transform,
// so a pure rotation leaves the actor's own position as it is, and the other way round.
void Rigidbody::TransformChanged(int changeMask)
{
    if (m_Actor == nullptr || GetGameObjectPtr() == nullptr)
        return;
    PhysicsManager* manager = GetPhysicsManagerPtr();
    // While the manager writes poses back, a dynamic body's own pose comes back to it.
    if (!m_IsKinematic && manager != nullptr && !manager->IsTransformMessageEnabled() && !m_Actor->isSleeping())
        return;

    enum Part
    {
        kFull,
        kRotationOnly,
        kPositionOnly
    };
    Vector3f position;
    Quaternionf rotation;
    GetGameObject().QueryComponentTransform()->GetPositionAndRotation(position, rotation);
    const int positionAndRotation = Transform::kPositionChanged | Transform::kRotationChanged;
    rbk::Pose pose;
    Part part;
    // A scale change counts as a full change even if neither the position bit nor the rotation bit
    // is set.
    if ((changeMask & positionAndRotation) == positionAndRotation || (changeMask & Transform::kScaleChanged) != 0)
    {
        pose = rbk::Pose(position, rotation);
        part = kFull;
    }
    else if ((changeMask & Transform::kRotationChanged) != 0)
    {
        pose = m_Actor->getGlobalPose();
        pose.q = rotation;
        part = kRotationOnly;
    }
    else if ((changeMask & Transform::kPositionChanged) != 0)
    {
        pose = m_Actor->getGlobalPose();
        pose.p = position;
        part = kPositionOnly;
    }
    else
        return;

    if (m_IsKinematic)
    {
        // With kAnimatePhysics set the actor is not placed at the new pose at once; it only
        // receives the target and moves there in the simulation.
        if ((changeMask & Transform::kAnimatePhysics) == 0)
            m_Actor->setGlobalPose(pose, true);
        if (part == kFull)
        {
            if (m_InScene && m_Actor->getScene() != nullptr)
                m_Actor->setKinematicTarget(pose);
        }
        else if (part == kRotationOnly)
            UpdateKinematicTarget(nullptr, &rotation);
        else
            UpdateKinematicTarget(&position, nullptr);
        m_Flags |= kPoseFromTransform;
    }
    else
    {
        m_Actor->setGlobalPose(pose, true);
        // The body has jumped, so its interpolation entry is marked disabled rather than left to
        // work from the earlier pose.
        if (m_InterpolationInfo != nullptr)
            m_InterpolationInfo->disabled = true;
    }
}

// Rewrites the contact report request on the shapes after the set of handled messages has changed.
// Shapes are fetched in groups of eight through a fixed array, so 20 shapes take rounds of 8, 8
// and 4.
void Rigidbody::SupportedMessagesDidChange(int mask)
{
    if (m_Actor == nullptr)
        return;
    const uint32_t request = ContactReportRequest((uint32_t)mask);
    const uint32_t count = m_Actor->getNbShapes();
    rbk::Shape* shapes[8];
    for (uint32_t start = 0; start < count; start += 8)
    {
        const uint32_t batch = m_Actor->getShapes(shapes, 8, start);
        for (uint32_t i = 0; i < batch; ++i)
        {
            rbk::FilterData data = shapes[i]->getSimulationFilterData();
            // The low 8 bits belong to the shape and survive, while the bits above are replaced:
            // 0x1205 with a request of 0x400 becomes 0x405.
            data.word0 = request | (data.word0 & 0xFFu);
            shapes[i]->setSimulationFilterData(data);
        }
    }
}

// The condition for waking the actor. The scene is checked as well as m_InScene, because Create
// sets m_InScene some steps before it adds the actor.
bool Rigidbody::IsDynamicInScene() const
{
    return m_Actor != nullptr && !m_IsKinematic && m_InScene && m_Actor->getScene() != nullptr;
}

void Rigidbody::BroadcastForceRecreateCollider()
{
    if (GetGameObjectPtr() == nullptr)
        return;
    // Sent through the transform without looking at the actor, so it also works while the actor
    // has no shapes. RecreateShapesOfActor, by contrast, starts from the shapes that are there.
    if (Transform* transform = GetGameObject().QueryComponentTransform())
    {
        MessageData data;
        transform->BroadcastMessageAny(kForceRecreateCollider, data);
    }
}

void Rigidbody::RecreateShapesOfActor()
{
    // Gathered into a separate list, because ReCreate changes the actor's shapes during the loop.
    // The caller must have checked m_Actor.
    std::vector<Collider*> colliders;
    GatherColliders(*m_Actor, colliders);
    for (Collider* collider : colliders)
        collider->ReCreate();
}

void Rigidbody::SetMass(float mass)
{
    // Held between 1e-7 and 1e9: a mass of 0 is stored as 1e-7 and 5e9 as 1e9.
    m_Mass = mass < kMinMass ? kMinMass : std::min(mass, kMaxMass);
    if (m_Actor == nullptr)
        return;
    if (m_AutomaticMassDistribution)
        UpdateMassDistribution();
    else
    {
        // A centre or inertia set by hand is left alone; only the mass changes, and the vehicle
        // has to be told separately.
        m_Actor->setMass(m_Mass);
        UpdateVehicleMasses();
    }
}

void Rigidbody::UpdateVehicleMasses()
{
    // A vehicle keeps values derived from mass and centre of mass, so changes to either end here.
    // Without a vehicle nothing happens.
    if (m_Vehicle != nullptr)
        WheelCollider::UpdateVehicleSpringCMOffsetsAndMasses(this, static_cast<rbk::VehicleNoDrive*>(m_Vehicle), m_Mass);
}

void Rigidbody::GatherWheels(std::vector<WheelCollider*>& wheels) const
{
    rbk::VehicleNoDrive* vehicle = static_cast<rbk::VehicleNoDrive*>(m_Vehicle);
    if (vehicle == nullptr)
        return;
    // Disabled wheels and wheels without user data are passed over.
    for (uint32_t i = 0; i < vehicle->getNbWheels(); ++i)
        if (!vehicle->getIsWheelDisabled(i))
            if (WheelCollider* wheel = static_cast<WheelCollider*>(vehicle->getWheelUserData(i)))
                wheels.push_back(wheel);
}

float Rigidbody::GetMass() const
{
    return m_Actor != nullptr ? m_Actor->getMass() : m_Mass;
}

void Rigidbody::SetDrag(float drag)
{
    m_Drag = drag;
    if (m_Actor != nullptr)
        m_Actor->setLinearDamping(drag);
}

void Rigidbody::SetAngularDrag(float drag)
{
    m_AngularDrag = drag;
    if (m_Actor != nullptr)
        m_Actor->setAngularDamping(drag);
}

// Brings the actor's mass, centre of mass and inertia into line with its shapes, then applies the
// constraints on top. It runs again after changes to mass, constraints or the kinematic state.
void Rigidbody::UpdateMassDistribution()
{
    if (m_Actor == nullptr)
        return;
    if (m_IsKinematic)
    {
        // A kinematic body is not moved by forces, so its inertia can wait; SetIsKinematic calls
        // this again when the body turns dynamic.
        m_Actor->setMass(m_Mass);
        return;
    }
    // Values set by hand must not be overwritten by ones computed from the shapes.
    if (!m_AutomaticMassDistribution)
    {
        UpdateVehicleMasses();
        return;
    }
    bool anySolid = false;
    const uint32_t count = m_Actor->getNbShapes();
    std::vector<rbk::Shape*> shapes(count);
    if (count != 0)
        m_Actor->getShapes(shapes.data(), count, 0);
    for (rbk::Shape* shape : shapes)
        if ((shape->getFlags() & rbk::eTRIGGER_SHAPE) == 0)
            anySolid = true;
    // Trigger shapes do not count as solid. With none but triggers, or no shapes at all, the body
    // gets its centre at the origin and a unit inertia instead.
    if (anySolid)
        rbk::RigidBodyExt::setMassAndUpdateInertia(*m_Actor, m_Mass);
    else
    {
        m_Actor->setMass(m_Mass);
        rbk::Pose massPose = m_Actor->getCMassLocalPose();
        massPose.p = Vector3f::zero;
        m_Actor->setCMassLocalPose(massPose);
        m_Actor->setMassSpaceInertiaTensor(Vector3f(1.0f, 1.0f, 1.0f));
    }
    UpdateVehicleMasses();
    // Has to follow the inertia update, which would otherwise overwrite the components that
    // freezing sets to zero.
    if (m_Constraints != 0)
        ApplyConstraints();
}

void Rigidbody::SetCenterOfMass(const Vector3f& center)
{
    if (m_Actor == nullptr)
        return;
    // Only the position part is replaced, so a rotation set through SetInertiaTensorRotation
    // survives.
    rbk::Pose massPose = m_Actor->getCMassLocalPose();
    massPose.p = center;
    m_Actor->setCMassLocalPose(massPose);
    // From here on UpdateMassDistribution no longer computes the centre and inertia from the
    // shapes.
    m_AutomaticMassDistribution = false;
    UpdateVehicleMasses();
}

Vector3f Rigidbody::GetCenterOfMass() const
{
    return m_Actor != nullptr ? m_Actor->getCMassLocalPose().p : Vector3f::zero;
}

void Rigidbody::SetInertiaTensorRotation(const Quaternionf& rotation)
{
    if (m_Actor == nullptr)
        return;
    rbk::Pose massPose = m_Actor->getCMassLocalPose();
    massPose.q = rotation;
    m_Actor->setCMassLocalPose(massPose);
    m_AutomaticMassDistribution = false;
    UpdateVehicleMasses();
}

void Rigidbody::SetInertiaTensor(const Vector3f& tensor)
{
    // Written as a negated test so that NaN, which fails each comparison, is refused along with
    // zero and negative components.
    if (!(tensor.x > kMinInertia && tensor.y > kMinInertia && tensor.z > kMinInertia))
    {
        DebugStringToFile("Inertia tensor must be larger then zero in all coordinates.", 0, __FILE__, __LINE__,
                          kError, GetInstanceID());
        return;
    }
    m_AutomaticMassDistribution = false;
    if (m_Actor != nullptr)
        m_Actor->setMassSpaceInertiaTensor(tensor);
}

Vector3f Rigidbody::GetInertiaTensor() const
{
    // A rotation axis frozen by ApplyConstraints reads as zero here.
    return m_Actor != nullptr ? m_Actor->getMassSpaceInertiaTensor() : Vector3f(1.0f, 1.0f, 1.0f);
}

// Switches the body between kinematic and dynamic. Inertia is skipped for kinematic bodies, so the
// mass distribution is updated after the switch, and the interpolation entry is checked too.
void Rigidbody::SetIsKinematic(bool kinematic)
{
    m_IsKinematic = kinematic;
    if (m_Actor == nullptr)
        return;
    const bool actorKinematic = (m_Actor->getRigidBodyFlags() & rbk::eKINEMATIC) != 0;
    if (actorKinematic != kinematic)
    {
        // The colliders are re-created with the kit flag that holds for the new kind.
        if (kinematic)
        {
            // Both directions re-create the colliders while the actor is flagged kinematic: the
            // flag is set before the broadcast here and cleared after it below. Swapping either
            // pair would rebuild them on a dynamic actor.
            m_Actor->setRigidBodyFlag(rbk::eKINEMATIC, true);
            if (m_InScene)
                BroadcastForceRecreateCollider();
        }
        else
        {
            BroadcastForceRecreateCollider();
            m_Actor->setRigidBodyFlag(rbk::eKINEMATIC, false);
        }
    }
    UpdateInterpolationNode();
    UpdateMassDistribution();
    // Read back from the actor, so the field shows what the kit accepted if it refused the change.
    m_IsKinematic = (m_Actor->getRigidBodyFlags() & rbk::eKINEMATIC) != 0;
    m_Flags &= ~(uint32_t)kPoseFromTransform;
    if (IsDynamicInScene())
        m_Actor->wakeUp();
}

void Rigidbody::SetUseGravity(bool useGravity)
{
    // A sleeping body would otherwise stay where it hangs after gravity is turned on.
    if (useGravity && IsDynamicInScene())
        m_Actor->wakeUp();
    if (m_Actor != nullptr)
        m_Actor->setActorFlag(rbk::eDISABLE_GRAVITY, !useGravity);
    m_UseGravity = useGravity;
}

void Rigidbody::SetConstraints(int constraints)
{
    if (constraints == m_Constraints)
        return;
    // True when an axis is being freed. Going from X and Y to X alone frees Y and wakes the body;
    // adding Z frees nothing and does not.
    if ((m_Constraints & ~constraints) != 0 && IsDynamicInScene())
        m_Actor->wakeUp();
    m_Constraints = constraints;
    // With automatic mass distribution, this first computes full inertia again, which restores
    // freed axes, and then zeroes those still frozen.
    UpdateMassDistribution();
}

// Puts the frozen axes into effect on the actor: velocity along them is removed, inertia about
// them is zeroed, and the position is pulled back to the transform's. The shifts by axis rely on
// the X, Y and Z bits being next to each other.
void Rigidbody::ApplyConstraints()
{
    if (m_Actor == nullptr)
        return;
    const bool dynamic = !m_IsKinematic;
    if (dynamic && (m_Constraints & kFreezePositionBits) != 0)
    {
        Vector3f velocity = m_Actor->getLinearVelocity();
        for (int axis = 0; axis < 3; ++axis)
            if ((m_Constraints & (kFreezePositionX << axis)) != 0)
                velocity[axis] = 0.0f;
        m_Actor->setLinearVelocity(velocity, false);
    }

    const rbk::Pose globalPose = m_Actor->getGlobalPose();
    const rbk::Pose massPose = m_Actor->getCMassLocalPose();
    if ((m_Constraints & kFreezeRotation) != 0)
    {
        // The inertia tensor is expressed along the axes of the mass frame, so the angular
        // velocity is brought into that frame before components are cleared and turned back to
        // world space afterwards.
        const Quaternionf massFrame = globalPose.q * massPose.q;
        Vector3f angular = RotateInverse(massFrame, m_Actor->getAngularVelocity());
        Vector3f inertia = m_Actor->getMassSpaceInertiaTensor();
        bool changed = false;
        // Components that are already zero are skipped, so repeating the call on an unchanged body
        // sets neither inertia nor angular velocity.
        for (int axis = 0; axis < 3; ++axis)
            if ((m_Constraints & (kFreezeRotationX << axis)) != 0 && inertia[axis] > 0.0f)
            {
                inertia[axis] = 0.0f;
                angular[axis] = 0.0f;
                changed = true;
            }
        if (changed)
        {
            m_Actor->setMassSpaceInertiaTensor(inertia);
            if (dynamic)
                m_Actor->setAngularVelocity(Rotate(massFrame, angular), true);
        }
    }

    // Frozen position axes keep the transform's coordinate of the centre of mass.
    if ((m_Constraints & kFreezePositionBits) != 0 && GetGameObjectPtr() != nullptr)
    {
        Vector3f transformPosition;
        Quaternionf transformRotation;
        GetGameObject().QueryComponentTransform()->GetPositionAndRotation(transformPosition, transformRotation);
        // Worked example without rotation, X frozen: actor at (5, 0, 0), transform at (2, 1, 0),
        // local centre (0, 1, 0). The centres are (5, 1, 0) and (2, 2, 0), the mix is (2, 1, 0),
        // and taking the local centre off again puts the actor at (2, 0, 0).
        Vector3f center = globalPose.p + globalPose.rotate(massPose.p);
        const Vector3f transformCenter = transformPosition + Rotate(transformRotation, massPose.p);
        for (int axis = 0; axis < 3; ++axis)
            if ((m_Constraints & (kFreezePositionX << axis)) != 0)
                center[axis] = transformCenter[axis];
        rbk::Pose pose = globalPose;
        pose.p = center - globalPose.rotate(massPose.p);
        m_Actor->setGlobalPose(pose, false);
    }
}

void Rigidbody::SetCollisionDetectionMode(int mode)
{
    // The wanted mode is stored in any case; the shapes are rebuilt only if it differs from the
    // mode they were last given.
    m_CollisionDetection = mode;
    if (mode == m_AppliedCollisionDetection)
        return;
    m_AppliedCollisionDetection = mode;
    if (m_Actor != nullptr)
        RecreateShapesOfActor();
}

void Rigidbody::SetDetectCollisions(bool detect)
{
    m_DetectCollisions = detect;
    if (detect == m_AppliedDetectCollisions)
        return;
    // Updated before the rebuild, so a nested call with the same value returns at once.
    m_AppliedDetectCollisions = detect;
    if (m_Actor != nullptr)
        RecreateShapesOfActor();
}

void Rigidbody::SetInterpolation(int interpolation)
{
    m_Interpolate = (uint8_t)interpolation;
    UpdateInterpolationNode();
}

void Rigidbody::SetVelocity(const Vector3f& velocity)
{
    if (m_Actor == nullptr)
        return;
    // Frozen axes are cleared on a copy: with X frozen, (1, 2, 3) is set as (0, 2, 3).
    Vector3f v = velocity;
    for (int axis = 0; axis < 3; ++axis)
        if ((m_Constraints & (kFreezePositionX << axis)) != 0)
            v[axis] = 0.0f;
    m_Actor->setLinearVelocity(v, true);
}

Vector3f Rigidbody::GetVelocity() const
{
    return m_Actor != nullptr ? m_Actor->getLinearVelocity() : Vector3f::zero;
}

void Rigidbody::SetAngularVelocity(const Vector3f& velocity)
{
    if (m_Actor == nullptr)
        return;
    Vector3f w = velocity;
    for (int axis = 0; axis < 3; ++axis)
        if ((m_Constraints & (kFreezeRotationX << axis)) != 0)
            w[axis] = 0.0f;
    m_Actor->setAngularVelocity(w, true);
}

Vector3f Rigidbody::GetAngularVelocity() const
{
    return m_Actor != nullptr ? m_Actor->getAngularVelocity() : Vector3f::zero;
}

// An unknown mode is treated as a plain force.
rbk::ForceMode Rigidbody::ToKitForceMode(int mode)
{
    switch (mode)
    {
    case kForceModeImpulse:
        return rbk::ForceMode::eIMPULSE;
    case kForceModeVelocityChange:
        return rbk::ForceMode::eVELOCITY_CHANGE;
    case kForceModeAcceleration:
        return rbk::ForceMode::eACCELERATION;
    default:
        return rbk::ForceMode::eFORCE;
    }
}

void Rigidbody::AddForce(const Vector3f& force, int mode)
{
    // A zero force leaves early, so it does not wake a sleeping body.
    if (!m_InScene || m_Actor == nullptr || force == Vector3f::zero || m_IsKinematic)
        return;
    rbk::ForceMode kitMode = ToKitForceMode(mode);
    Vector3f f = force;
    if (kitMode == rbk::ForceMode::eACCELERATION)
    {
        // The two modes that ignore mass are turned into their mass-dependent forms. With a mass
        // of 2, an acceleration of (0, 3, 0) becomes a force of (0, 6, 0), and a velocity change
        // of the same size an impulse of (0, 6, 0).
        f = force * m_Mass;
        kitMode = rbk::ForceMode::eFORCE;
    }
    else if (kitMode == rbk::ForceMode::eVELOCITY_CHANGE)
    {
        f = force * m_Mass;
        kitMode = rbk::ForceMode::eIMPULSE;
    }
    m_Actor->addForce(f, kitMode, true);
}

void Rigidbody::AddRelativeForce(const Vector3f& force, int mode)
{
    if (m_Actor == nullptr)
        return;
    // The force is given in the body's axes and turned to world space; the checks for scene, zero
    // and kinematic follow in AddForce.
    AddForce(Rotate(m_Actor->getGlobalPose().q, force), mode);
}

void Rigidbody::AddTorque(const Vector3f& torque, int mode)
{
    if (!m_InScene || m_Actor == nullptr || torque == Vector3f::zero || m_IsKinematic)
        return;
    // Unlike AddForce, the mode goes to the kit as it is: scaling a torque would need the inertia,
    // not the mass.
    m_Actor->addTorque(torque, ToKitForceMode(mode), true);
}

void Rigidbody::AddRelativeTorque(const Vector3f& torque, int mode)
{
    if (m_Actor == nullptr)
        return;
    AddTorque(Rotate(m_Actor->getGlobalPose().q, torque), mode);
}

// Logs an error and answers false for a rotation the kit could not use. A length of 1.005 passes;
// 1.02, the zero quaternion and non-finite components do not.
bool Rigidbody::CheckUnitRotation(const Quaternionf& rotation) const
{
    const bool finite = std::isfinite(rotation.x) && std::isfinite(rotation.y) && std::isfinite(rotation.z) &&
                        std::isfinite(rotation.w);
    if (finite && std::fabs(Magnitude(rotation) - 1.0f) < kUnitLengthTolerance)
        return true;
    DebugStringToFile("Rotation quaternions must be unit length.", 0, __FILE__, __LINE__, kError, GetInstanceID());
    return false;
}

// Places the body at once, unlike MovePosition, which gives a kinematic body only a target to move
// to.
void Rigidbody::SetPosition(const Vector3f& position)
{
    if (m_Actor == nullptr)
        return;
    rbk::Pose pose = m_Actor->getGlobalPose();
    pose.p = position;
    if (m_IsKinematic)
    {
        // The target moves along with the pose, so that a target still pending does not take the
        // body back. The rotation half of the target is kept.
        UpdateKinematicTarget(&position, nullptr);
        m_Flags &= ~(uint32_t)kPoseFromTransform;
    }
    else if (m_InterpolationInfo != nullptr)
        m_InterpolationInfo->disabled = true;
    m_Actor->setGlobalPose(pose, true);
}

Vector3f Rigidbody::GetPosition() const
{
    return m_Actor != nullptr ? m_Actor->getGlobalPose().p : Vector3f::zero;
}

void Rigidbody::SetRotation(const Quaternionf& requested)
{
    if (m_Actor == nullptr || !CheckUnitRotation(requested))
        return;
    // Accepted within 0.01 of unit length; the kit takes only unit rotations.
    const Quaternionf rotation = Normalize(requested);
    rbk::Pose pose = m_Actor->getGlobalPose();
    pose.q = rotation;
    if (m_IsKinematic)
    {
        // Only the rotation half changes, so a position set just before stays in the target.
        UpdateKinematicTarget(nullptr, &rotation);
        m_Flags &= ~(uint32_t)kPoseFromTransform;
    }
    else if (m_InterpolationInfo != nullptr)
        m_InterpolationInfo->disabled = true;
    m_Actor->setGlobalPose(pose, true);
}

Quaternionf Rigidbody::GetRotation() const
{
    return m_Actor != nullptr ? m_Actor->getGlobalPose().q : Quaternionf::identity();
}

void Rigidbody::MovePosition(const Vector3f& position)
{
    if (m_Actor == nullptr)
        return;
    if (m_IsKinematic)
    {
        // The simulation carries the body to the target, and the actor's pose is not touched here.
        UpdateKinematicTarget(&position, nullptr);
        m_Flags &= ~(uint32_t)kPoseFromTransform;
        return;
    }
    rbk::Pose pose = m_Actor->getGlobalPose();
    pose.p = position;
    // A dynamic body is placed directly, but unlike in SetPosition its interpolation entry is not
    // disabled.
    m_Actor->setGlobalPose(pose, true);
}

void Rigidbody::MoveRotation(const Quaternionf& requested)
{
    if (m_Actor == nullptr || !CheckUnitRotation(requested))
        return;
    // Normalised after the check, since a length such as 1.005 is accepted but must not be passed
    // on.
    const Quaternionf rotation = Normalize(requested);
    if (m_IsKinematic)
    {
        UpdateKinematicTarget(nullptr, &rotation);
        m_Flags &= ~(uint32_t)kPoseFromTransform;
        return;
    }
    rbk::Pose pose = m_Actor->getGlobalPose();
    pose.q = rotation;
    m_Actor->setGlobalPose(pose, true);
}

bool Rigidbody::IsSleeping() const
{
    return m_Actor != nullptr && m_Actor->isSleeping();
}

void Rigidbody::WakeUp()
{
    // Does nothing for a kinematic body or one outside the scene.
    if (IsDynamicInScene())
        m_Actor->wakeUp();
}

void Rigidbody::ApplyRootMotionBuiltin(RootMotionData* data)
{
    // The didApply flag keeps the same motion from being applied twice when more than one receiver
    // sees the data.
    if (m_Actor == nullptr || data == nullptr || data->didApply)
        return;
    if (m_IsKinematic)
    {
        // A kinematic body takes the motion as a direct change of pose, first by the offset and
        // then to the target rotation.
        SetPosition(GetPosition() + data->deltaPosition);
        SetRotation(data->targetRotation);
    }
    else
    {
        TimeManager* time = GetTimeManagerPtr();
        // Turns the frame's offset into a velocity. Without a time manager the factor is 0, so the
        // motion adds no speed.
        const float inverseDelta = time != nullptr ? time->GetInvDeltaTime() : 0.0f;
        const Quaternionf rotation = GetRotation();
        Vector3f velocity = RotateInverse(rotation, data->deltaPosition * inverseDelta);
        const Vector3f current = RotateInverse(rotation, GetVelocity());
        const float weight = data->gravityWeight;
        // The blend runs along the body's own up axis: weight 1 keeps the present speed and 0
        // takes that of the animation. With weight 0.25, a present -4 and an animated 1, the
        // result is -1 + 0.75 = -0.25.
        velocity.y = weight * current.y + (1.0f - weight) * velocity.y;
        if (m_UseGravity)
        {
            PhysicsManager* manager = GetPhysicsManagerPtr();
            const Vector3f gravity = manager != nullptr ? manager->GetGravity() : Vector3f::zero;
            AddForce(gravity * -(1.0f - weight), kForceModeForce);
        }
        // Back in world space, where SetVelocity clears the frozen axes.
        SetVelocity(Rotate(rotation, velocity));
        MoveRotation(data->targetRotation);
    }
    data->didApply = true;
}
