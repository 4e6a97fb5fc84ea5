/*
 * Ties a collider component to one shape in the physics kit and keeps that shape in step with its
 * game object. FinalizeCreate looks for the nearest rigidbody and hangs the shape on that body's
 * actor, or on a static actor made for this collider alone when there is none. The actor's
 * userData records which case holds: it is the Rigidbody or null, and clean-up, pose updates and
 * contact reporting branch on it. Messages from the game object then rewrite the pose, layer or
 * flags in place, or rebuild the shape when its body changes. A null m_Shape means nothing exists
 * in the kit, so methods that touch the shape test it or rely on a caller that did.
 */
#include "Runtime/Dynamics/Dynamics3/Collider.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Dynamics/Dynamics3/PhysicMaterial.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Dynamics/Dynamics3/RaycastHit.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(Collider, &Collider::InitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Collider)

namespace
{
const uint32_t kLayerBits = 0xFFu;
// Differs from the enter/exit value only by bit 0x800, the "persists" report. Both values leave
// the low eight bits clear, so a layer can be combined with them: layer 5 with stay reports gives
// 0x21C05.
const uint32_t kReportStay = 0x21C00;     // touch found, persists, lost and contact points, in word 0's report bits
const uint32_t kReportEnterExit = 0x21400; // touch found, lost and contact points
const rbk::HitFlags kColliderRaycastHitFlags = rbk::ePOSITION | rbk::eNORMAL | rbk::eDISTANCE | rbk::eUV;

Collider& ReceiverCollider(void* receiver)
{
    // The void pointer is turned back into an Object before the downcast, because a void pointer
    // may only be cast to the type it was made from.
    return *static_cast<Collider*>(static_cast<Object*>(receiver));
}

void HandleLayerChanged(void* receiver, int, MessageData&)
{
    ReceiverCollider(receiver).SetupLayer();
}

void HandleForceRecreateCollider(void* receiver, int, MessageData&)
{
    ReceiverCollider(receiver).CreateWithoutIgnoreAttach();
}

void HandleTransformChanged(void* receiver, int, MessageData& data)
{
    ReceiverCollider(receiver).TransformChanged((int)(uint32_t)data.data);
}

bool IsKinematicActor(const rbk::RigidActor& actor)
{
    // The type test must come first: the cast to RigidDynamic is valid only for a dynamic actor.
    return actor.getType() == rbk::ActorType::eRIGID_DYNAMIC &&
           (static_cast<const rbk::RigidDynamic&>(actor).getRigidBodyFlags() & rbk::eKINEMATIC) != 0;
}

void LogAttributedError(const char* text, int instanceID)
{
    DebugStringToFile(text, 0, __FILE__, __LINE__, kError, instanceID);
}
}

uint32_t ContactReportRequest(uint32_t supportedMessages)
{
    // Stay is tested first because its bits include the enter/exit ones, so an object that
    // supports both kinds of message gets 0x21C00.
    if ((supportedMessages & Korva::kSupportsCollisionStay) != 0)
        return kReportStay;
    if ((supportedMessages & Korva::kSupportsCollisionEnterExit) != 0)
        return kReportEnterExit;
    return 0;
}

// Expects a matrix whose upper 3x3 part is a pure rotation. A pose has no room for scale, so
// callers build their matrices without it.
rbk::Pose PoseFromMatrix(const Matrix4x4f& matrix)
{
    Quaternionf rotation;
    MatrixToQuaternion(matrix, rotation);
    return rbk::Pose(matrix.GetPosition(), rotation);
}

void SetShapeLocalPoseAndWakeUpActor(rbk::Shape* shape, rbk::RigidActor* actor, const Matrix4x4f& matrix)
{
    shape->setLocalPose(PoseFromMatrix(matrix));
    // Waking is limited to dynamic, non-kinematic actors that belong to a Rigidbody and are
    // already in a scene. The local pose is set in every case, even with a null actor.
    if (actor != nullptr && actor->userData != nullptr && actor->getType() == rbk::ActorType::eRIGID_DYNAMIC &&
        actor->getScene() != nullptr && !IsKinematicActor(*actor))
        static_cast<rbk::RigidDynamic*>(actor)->wakeUp();
}

void ConvertRaycastHit(const rbk::RaycastHit& hit, RaycastHit& result)
{
    result.m_Point = hit.position;
    result.m_Normal = hit.normal;
    result.m_FaceID = (int)hit.faceIndex;
    result.m_Distance = hit.distance;
    result.m_UV = Vector2f(hit.u, hit.v);
    // Relies on CreateShapeInternal having stored the collider in the shape's userData. A hit
    // without a shape gives a null collider.
    result.m_Collider = hit.shape != nullptr ? static_cast<Collider*>(hit.shape->userData) : nullptr;
}

Collider::Collider(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    m_ContactOffset = manager != nullptr ? manager->GetDefaultContactOffset() : 0.0f;
}

Collider::~Collider()
{
}

void Collider::InitializeClass()
{
    // The layer and recreate handlers ignore their message data and register with 0, while the
    // transform handler reads a change mask and registers for an integer.
    Korva::GameObject::RegisterMessageHandler(ClassID(Collider), kLayerChanged, &HandleLayerChanged, 0);
    Korva::GameObject::RegisterMessageHandler(ClassID(Collider), kForceRecreateCollider, &HandleForceRecreateCollider,
                                              0);
    Korva::GameObject::RegisterMessageHandler(ClassID(Collider), kTransformChanged, &HandleTransformChanged,
                                              kMessageInt);
}

void Collider::MainThreadCleanup()
{
    Cleanup();
    LeaveIgnoreSets();
    Super::MainThreadCleanup();
}

void Collider::LeaveIgnoreSets()
{
    // Ignoring is kept on both sides, so this collider has to be taken out of each partner's list
    // or they would hold a dangling pointer. Erase-remove keeps the order of what is left, which
    // the binary search in ShouldIgnoreCollision depends on. An entry for the collider itself is
    // skipped because erasing from the list being walked would invalidate the loop.
    for (Collider* other : m_IgnoredColliders)
        if (other != this)
        {
            std::vector<Collider*>& set = other->m_IgnoredColliders;
            set.erase(std::remove(set.begin(), set.end(), this), set.end());
        }
    m_IgnoredColliders.clear();
}

void Collider::PrimitiveTransformChanged(int changeMask)
{
    // Runs first because a parenting change can rebuild the shape on another actor. The shape and
    // its actor are therefore read only afterwards.
    Collider::TransformChanged(changeMask);
    if (m_Shape == nullptr)
        return;
    if ((changeMask & Transform::kScaleChanged) != 0)
        ScaleChanged();
    rbk::RigidActor* actor = m_Shape->getActor();
    Rigidbody* body = static_cast<Rigidbody*>(actor->userData);
    // No body means the actor is this collider's own static one, so the whole actor moves. With a
    // body, only the shape's local pose may change, since moving the actor would move the body.
    if (body == nullptr)
    {
        FetchPoseFromTransform();
        return;
    }
    Matrix4x4f relative;
    if (GetRelativePositionAndRotation(*body->GetGameObject().QueryComponentTransform(), relative))
        SetShapeLocalPoseAndWakeUpActor(m_Shape, actor, relative);
    // A collider on the body's own game object keeps the same relative pose when that object
    // merely moves, so the mass update is skipped. It is needed when the collider sits on another
    // object, or when the scale or the collider itself changed.
    if (body->GetGameObjectPtr() != GetGameObjectPtr() || (changeMask & Transform::kScaleChanged) != 0 ||
        ((uint32_t)changeMask & kColliderChanged) != 0)
        RigidbodyMassDistributionChanged();
}

Transform& Collider::GetComponentTransform() const
{
    return *GetGameObject().QueryComponentTransform();
}

Rigidbody* Collider::GetRigidbody() const
{
    if (m_Shape == nullptr)
        return nullptr;
    // A static actor carries null userData, so a collider without a body gives null here, just as
    // one without a shape does.
    return static_cast<Rigidbody*>(m_Shape->getActor()->userData);
}

void Collider::SetEnabled(bool enabled)
{
    if (m_Enabled == enabled)
        return;
    // The new value has to be stored before the calls below, because CreatePhysXObjIfNeeded reads
    // it. When disabling, Cleanup removes the shape and nothing is created again.
    m_Enabled = enabled;
    Cleanup();
    CreatePhysXObjIfNeeded();
}

void Collider::WriteShapeFlags()
{
    // Only the visualization bit survives from the old flags; the others are worked out again from
    // the trigger setting, geometry and actor. The shape must already be on its actor when this
    // runs.
    rbk::ShapeFlags flags = m_Shape->getFlags() & rbk::eVISUALIZATION;
    if (m_IsTrigger)
        flags |= rbk::eTRIGGER_SHAPE | rbk::eSCENE_QUERY_SHAPE;
    else
    {
        flags |= rbk::eSCENE_QUERY_SHAPE;
        const rbk::GeometryType type = m_Shape->getGeometryType();
        const rbk::RigidActor& actor = *m_Shape->getActor();
        // A triangle mesh or height field on a non-kinematic dynamic body gets no simulation flag
        // and stays visible to scene queries only. The same mesh on a static or kinematic actor is
        // simulated.
        const bool meshOnMovingBody = (type == rbk::GeometryType::eTRIANGLEMESH ||
                                       type == rbk::GeometryType::eHEIGHTFIELD) &&
                                      actor.getType() == rbk::ActorType::eRIGID_DYNAMIC && !IsKinematicActor(actor);
        if (!meshOnMovingBody)
            flags |= rbk::eSIMULATION_SHAPE;
    }
    m_Shape->setFlags(flags);
}

void Collider::SetIsTrigger(bool trigger)
{
    m_IsTrigger = trigger;
    if (m_Shape == nullptr)
        return;
    WriteShapeFlags();
    // Switching between trigger and solid adds or removes the simulation flag, and so can change
    // which shapes should count towards the body's mass.
    RigidbodyMassDistributionChanged();
}

AABB Collider::GetBounds()
{
    if (m_Shape != nullptr)
    {
        // The world pose is the actor's pose combined with the shape's local one: an unrotated
        // actor at (10,0,0) and a local offset of (2,0,0) put the shape at (12,0,0).
        const rbk::Pose pose = m_Shape->getActor()->getGlobalPose().transform(m_Shape->getLocalPose());
        const rbk::Bounds3 bounds = rbk::GeometryQuery::getWorldBounds(m_Shape->getGeometry().any(), pose, 1.0f);
        return AABB(bounds.getCenter(), bounds.getExtents());
    }
    // Without a shape the result is a box of zero size at the transform's position, not an empty
    // or invalid one.
    return AABB(GetComponentTransform().GetPosition(), Vector3f::zero);
}

void Collider::Cleanup()
{
    if (m_Shape == nullptr)
        return;
    rbk::RigidActor* actor = m_Shape->getActor();
    // An actor with userData belongs to a Rigidbody and must outlive this collider, so only the
    // shape is detached. Otherwise the actor was made for this shape alone and is released whole.
    if (actor->userData != nullptr)
        actor->detachShape(*m_Shape, true);
    else
        actor->release();
    m_Shape = nullptr;
}

void Collider::ReCreate()
{
    if (m_Shape == nullptr)
        return;
    Cleanup();
    Create(nullptr);
}

void Collider::CreatePhysXObjIfNeeded()
{
    if (m_Shape == nullptr && GetGameObjectPtr() != nullptr && GetGameObject().IsActive() && m_Enabled)
        Create(nullptr);
}

void Collider::GetPositionAndRotation(const Transform& transform, Matrix4x4f& matrix) const
{
    Vector3f position;
    Quaternionf rotation;
    transform.GetPositionAndRotation(position, rotation);
    matrix.SetTR(position, rotation);
}

void Collider::TransformChanged(int changeMask)
{
    if (m_Shape == nullptr || (changeMask & Transform::kParentingChanged) == 0)
        return;
    // Compares the body the shape hangs on now with the one the hierarchy gives after the move.
    // Reparenting from under body A to under body B rebuilds the shape; moving to another parent
    // below A does not.
    if (GetRigidbody() != FindNewAttachedRigidbody(nullptr))
        ReCreate();
}

// Moves the actor itself, so it suits only a collider that owns its static actor. On a Rigidbody's
// actor it would drag the whole body to the collider's transform.
void Collider::FetchPoseFromTransform()
{
    if (m_Shape == nullptr)
        return;
    Vector3f position;
    Quaternionf rotation;
    GetComponentTransform().GetPositionAndRotation(position, rotation);
    m_Shape->getActor()->setGlobalPose(rbk::Pose(position, rotation), true);
}

void Collider::GetPositionAndRotationUtility(const Transform& transform, const Vector3f& localPoint,
                                             Matrix4x4f& matrix)
{
    // The local point goes through the full transform, but the matrix gets only the resulting
    // position and the rotation, so it can be turned into a pose.
    matrix.SetTR(transform.TransformPoint(localPoint), transform.GetRotation());
}

void Collider::FetchPoseFromTransformUtility(const Vector3f& localPoint)
{
    if (m_Shape == nullptr)
        return;
    const Transform& transform = GetComponentTransform();
    m_Shape->getActor()->setGlobalPose(rbk::Pose(transform.TransformPoint(localPoint), transform.GetRotation()), true);
}

// Finds the nearest body, beginning with the collider's own game object and then going up through
// the parents. Bodies on inactive objects and ignoreRigidbody are passed over, and the search goes
// on above them. Passing a body as ignoreRigidbody thus attaches the collider to the next one up,
// or to none.
Rigidbody* Collider::FindNewAttachedRigidbody(const Rigidbody* ignoreRigidbody) const
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return nullptr;
    if (gameObject->IsActive())
    {
        Rigidbody* body = static_cast<Rigidbody*>(gameObject->QueryComponentExactTypeImplementation(ClassID(Rigidbody)));
        if (body != nullptr && body != ignoreRigidbody)
            return body;
    }
    const Transform* transform = gameObject->QueryComponentTransform();
    for (Transform* parent = transform != nullptr ? transform->GetParent() : nullptr; parent != nullptr;
         parent = parent->GetParent())
    {
        Korva::GameObject* parentObject = parent->GetGameObjectPtr();
        if (parentObject == nullptr)
            continue;
        Rigidbody* body =
            static_cast<Rigidbody*>(parentObject->QueryComponentExactTypeImplementation(ClassID(Rigidbody)));
        if (body != nullptr && body != ignoreRigidbody && parentObject->IsActive())
            return body;
    }
    return nullptr;
}

bool Collider::FinalizeCreate(const rbk::Geometry& geometry, const Rigidbody* ignoreRigidbody)
{
    rbk::Physics* sdk = GetDynamicsSDK();
    rbk::Scene* scene = GetDynamicsScene();
    if (sdk == nullptr || scene == nullptr)
        return false;
    static const char kActorFailure[] =
        "Could not create actor. Maybe you are using too many colliders or rigidbodies in your scene?";

    Rigidbody* body = FindNewAttachedRigidbody(ignoreRigidbody);
    if (body != nullptr)
    {
        // The body is asked to create its actor first, since the shape can only be made on an
        // existing one.
        body->Create(true);
        rbk::RigidDynamic* actor = body->GetActor();
        if (actor == nullptr)
        {
            LogAttributedError(kActorFailure, GetInstanceID());
            return false;
        }
        const int mode = body->GetCollisionDetectionMode();
        if (mode == kContinuousCollisionDetection || mode == kContinuousDynamicCollisionDetection)
            actor->setRigidBodyFlag(rbk::eENABLE_CCD, true);
        CreateShapeInternal(geometry, *actor, mode, !body->GetDetectCollisions());
        if (m_Shape == nullptr)
            return false;
        Matrix4x4f relative;
        // If the relative matrix is not finite, the shape keeps the local pose it was created
        // with, and creation still succeeds.
        if (GetRelativePositionAndRotation(*body->GetGameObject().QueryComponentTransform(), relative))
            m_Shape->setLocalPose(PoseFromMatrix(relative));
        // Comes after the local pose is set because inertia depends on where the shape sits.
        // Triggers and other shapes without the simulation flag are left out, as are kinematic
        // bodies and those with a mass distribution set by hand.
        if (body->HasAutomaticMassDistribution() && (m_Shape->getFlags() & rbk::eSIMULATION_SHAPE) != 0 &&
            !body->GetIsKinematic())
            rbk::RigidBodyExt::setMassAndUpdateInertia(*actor, body->GetStoredMass());
        return true;
    }

    rbk::RigidStatic* actor = sdk->createRigidStatic(rbk::Pose());
    if (actor == nullptr)
    {
        LogAttributedError(kActorFailure, GetInstanceID());
        return false;
    }
    // Null marks the actor as having no Rigidbody. It must be set before the shape is created,
    // because CreateShapeInternal reads it to choose the shape kind and the message sources.
    actor->userData = nullptr;
    CreateShapeInternal(geometry, *actor, kDiscreteCollisionDetection, false);
    if (m_Shape == nullptr)
    {
        // With m_Shape null, Cleanup could never reach this actor, so it has to be released here.
        actor->release();
        return false;
    }
    // The actor was created at the default pose and is moved before it joins the scene, so it
    // never appears there in the wrong place. The call finds the actor through m_Shape and so has
    // to follow shape creation.
    FetchPoseFromTransform();
    scene->addActor(*actor);
    SupportedMessagesDidChange((int)GetGameObject().GetSupportedMessages());
    return true;
}

// Falls back to the default material both when none is assigned and when the assigned one has no
// kit object. The result can still be null, which callers check.
rbk::Material* Collider::ResolveKitMaterial() const
{
    PhysicMaterial* material = m_Material;
    if (material != nullptr && material->GetPxMaterial() != nullptr)
        return material->GetPxMaterial();
    return GetDefaultPxMaterial();
}

// Reports failure only by leaving m_Shape null, which FinalizeCreate tests after the call. It
// expects the actor's userData to be set already.
void Collider::CreateShapeInternal(const rbk::Geometry& geometry, rbk::RigidActor& actor, int collisionDetectionMode,
                                   bool disableCollision)
{
    rbk::Material* material = ResolveKitMaterial();
    if (material == nullptr)
        return;
    if (rbk::Foundation* foundation = rbk::GetFoundation())
        foundation->setErrorLevel(rbk::eMASK_ALL);
    m_Shape = actor.createShape(geometry, &material, 1,
                                rbk::eSIMULATION_SHAPE | rbk::eSCENE_QUERY_SHAPE | rbk::eVISUALIZATION);
    if (m_Shape == nullptr)
        return;
    // Leads from a kit shape back to its component; ConvertRaycastHit depends on it.
    m_Shape->userData = this;
    WriteShapeFlags();

    Korva::GameObject& gameObject = GetGameObject();
    uint32_t messages = gameObject.GetSupportedMessages();
    const Rigidbody* body = static_cast<const Rigidbody*>(actor.userData);
    // Messages supported by the body's game object are added to the collider's own, so a body that
    // wants stay reports gets them from a child collider that asks for none.
    if (body != nullptr && body->GetGameObjectPtr() != nullptr)
        messages |= body->GetGameObject().GetSupportedMessages();
    const uint32_t word0 = (gameObject.GetLayer() & kLayerBits) | ContactReportRequest(messages);
    uint32_t word1, word3;
    SelfPointerToWords(word1, word3);
    uint32_t kind = body != nullptr ? kShapeKindDynamic : kShapeKindStatic;
    if (collisionDetectionMode == kContinuousCollisionDetection)
        kind |= kShapeKindContinuous;
    else if (collisionDetectionMode == kContinuousDynamicCollisionDetection)
        kind |= kShapeKindContinuous | kShapeKindContinuousDynamic;
    m_Shape->setSimulationFilterData(rbk::FilterData(word0, word1, kind, word3));
    m_Shape->setQueryFilterData(rbk::FilterData(word0, word1, 0, word3));
    m_Shape->setRestOffset(0.0f);
    m_Shape->setContactOffset(m_ContactOffset);
    // Has to follow the filter data set above, because it edits word 2 in place and would
    // otherwise be overwritten.
    SetDisableCollision(disableCollision);
}

bool Collider::GetRelativePositionAndRotation(const Transform& bodyTransform, Matrix4x4f& matrix) const
{
    Matrix4x4f world;
    GetPositionAndRotation(GetComponentTransform(), world);
    // The scale is left out, so offsets stay in world units. With an unrotated body at (10,0,0)
    // and the collider at (12,0,0), the relative position is (2,0,0) whatever the body's scale.
    const Matrix4x4f worldToBody = bodyTransform.GetWorldToLocalMatrixNoScale();
    Matrix4x4f relative;
    MultiplyMatrices3x4(worldToBody, world, relative);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            if (!std::isfinite(relative.Get(row, column)))
            {
                LogAttributedError("Infinity or nan floating point numbers appear when calculating matrices for "
                                   "collider.",
                                   GetInstanceID());
                return false;
            }
    // The output is written only once all twelve values are known to be finite, so on failure the
    // caller's matrix is untouched.
    matrix = relative;
    return true;
}

void Collider::SetMaterial(PPtr<PhysicMaterial> material)
{
    if (!SupportsMaterial())
    {
        const KorvaStr text =
            KorvaStr("Setting the Material property is not supported for Colliders of type ") + GetClassName() + ".";
        LogAttributedError(text.c_str(), GetInstanceID());
    }
    if (m_Material != material)
        m_Material = material;
    // A live shape is updated at once. Clearing the material puts the default one on the shape.
    if (m_Shape != nullptr)
    {
        rbk::Material* kitMaterial = ResolveKitMaterial();
        if (kitMaterial != nullptr)
            m_Shape->setMaterials(&kitMaterial, 1);
    }
}

void Collider::SetupLayer()
{
    if (m_Shape == nullptr)
        return;
    rbk::FilterData simulation = m_Shape->getSimulationFilterData();
    rbk::FilterData query = m_Shape->getQueryFilterData();
    // Replaces the low eight bits and keeps the contact report bits: 0x21C05 moved to layer 9
    // becomes 0x21C09. The query data receives the same word, while each keeps its own word 2.
    const uint32_t word0 = (simulation.word0 & ~kLayerBits) | (GetGameObject().GetLayer() & kLayerBits);
    uint32_t word1, word3;
    SelfPointerToWords(word1, word3);
    m_Shape->setSimulationFilterData(rbk::FilterData(word0, word1, simulation.word2, word3));
    m_Shape->setQueryFilterData(rbk::FilterData(word0, word1, query.word2, word3));
}

// Changes only the simulation filter data, so the query filter data stays as it was.
void Collider::SetDisableCollision(bool disable)
{
    if (m_Shape == nullptr)
        return;
    rbk::FilterData simulation = m_Shape->getSimulationFilterData();
    if (disable)
        simulation.word2 |= kShapeKindCollisionsDisabled;
    else
        simulation.word2 &= ~(uint32_t)kShapeKindCollisionsDisabled;
    m_Shape->setSimulationFilterData(simulation);
}

void Collider::SupportedMessagesDidChange(int mask)
{
    // Applies only to colliders on their own static actor. Under a Rigidbody the report bits also
    // depend on the body's game object, which this mask alone does not cover.
    if (m_Shape == nullptr || m_Shape->getActor()->userData != nullptr)
        return;
    rbk::FilterData simulation = m_Shape->getSimulationFilterData();
    // Everything above the layer bits is replaced, so reports that are no longer supported are
    // dropped too.
    simulation.word0 = ContactReportRequest((uint32_t)mask) | (simulation.word0 & kLayerBits);
    m_Shape->setSimulationFilterData(simulation);
}

void Collider::RigidbodyMassDistributionChanged()
{
    if (Rigidbody* body = GetRigidbody())
        body->UpdateMassDistribution();
}

void Collider::CreateWithoutIgnoreAttach()
{
    if (GetGameObjectPtr() != nullptr && GetGameObject().IsActive() && m_Enabled)
        Create(nullptr);
}

void Collider::RecreateCollider(const Rigidbody* ignoreRigidbody)
{
    // Unlike CreatePhysXObjIfNeeded, this calls Create even when a shape exists, because the aim
    // is to attach again while passing over the given body.
    if (GetGameObjectPtr() != nullptr && GetGameObject().IsActive() && m_Enabled)
        Create(ignoreRigidbody);
}

void Collider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (IsActive() && m_Enabled)
    {
        // A shape that already exists is brought in line with the loaded values.
        // CreatePhysXObjIfNeeded then does nothing for it and creates one only where there was
        // none.
        if (m_Shape != nullptr)
        {
            // SetMaterial logs an error for collider types without material support, so they are
            // kept away from it.
            if (SupportsMaterial())
                SetMaterial(m_Material);
            SetIsTrigger(m_IsTrigger);
        }
        CreatePhysXObjIfNeeded();
        RigidbodyMassDistributionChanged();
    }
    else
        Cleanup();
}

void Collider::Deactivate(Korva::DeactivateOperation operation)
{
    Cleanup();
    // Ignore pairs do not survive deactivation; they have to be set up again once the collider is
    // active.
    LeaveIgnoreSets();
    Super::Deactivate(operation);
}

bool Collider::Raycast(const Ray& ray, float maxDistance, RaycastHit& hit) const
{
    if (m_Shape == nullptr)
        return false;
    rbk::RigidActor* actor = m_Shape->getActor();
    const rbk::Pose pose = actor->getGlobalPose().transform(m_Shape->getLocalPose());
    // An infinite range is replaced by the largest finite float, so the kit works with a finite
    // distance.
    const float distance = maxDistance == std::numeric_limits<float>::infinity() ? FLT_MAX : maxDistance;
    rbk::RaycastHit kitHit;
    const uint32_t count = rbk::GeometryQuery::raycast(ray.GetOrigin(), ray.GetDirection(), m_Shape->getGeometry().any(),
                                                       pose, distance, kColliderRaycastHitFlags, 1, &kitHit);
    // A hit at distance zero, such as a ray that starts on or in the shape may give, counts as a
    // miss. Writing the test as a negated comparison rejects NaN as well.
    if (count == 0 || !(kitHit.distance > 0.0f))
        return false;
    // The query was given bare geometry and a pose, so the shape and actor are filled in here;
    // ConvertRaycastHit needs the shape to find the collider.
    kitHit.shape = m_Shape;
    kitHit.actor = actor;
    ConvertRaycastHit(kitHit, hit);
    return true;
}

bool Collider::ShouldIgnoreCollision(const Collider& other) const
{
    // The list must be sorted by pointer value, so code that adds to it has to insert in order or
    // lookups will miss entries.
    return std::binary_search(m_IgnoredColliders.begin(), m_IgnoredColliders.end(), const_cast<Collider*>(&other));
}

void Collider::SelfPointerToWords(uint32_t& word1, uint32_t& word3) const
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(this);
    // The address is split into a low and a high half to fit two 32-bit filter words:
    // 0x00007F1234567890 gives word1 0x34567890 and word3 0x00007F12.
    word1 = (uint32_t)address;
    word3 = (uint32_t)((uint64_t)address >> 32);
}

// The inverse of SelfPointerToWords. The words hold a plain address and do not keep the collider
// alive, so the result is valid only while that collider exists.
Collider* Collider::WordsToPointer(uint32_t word1, uint32_t word3)
{
    return reinterpret_cast<Collider*>((uintptr_t)word1 | ((uintptr_t)word3 << 32));
}
