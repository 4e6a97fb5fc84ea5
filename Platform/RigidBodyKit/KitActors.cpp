/*
 * Maps the kit's actors and shapes onto Bullet. An actor holds one rigid body and one compound,
 * and each shape is a child of that compound at the same index as in the actor's own list.
 * Bullet's body frame sits at the centre of mass, so poses are converted through m_CMassLocalPose
 * on the way in and out, and child transforms are relative to it. Adding, detaching or releasing
 * is refused while the scene simulates, and what is taken out of a scene is buried there instead
 * of freed at once. The last part derives mass, centre and inertia from the shapes.
 */
#include "Platform/RigidBodyKit/KitActors.h"

#include <algorithm>
#include <cmath>

#include "Platform/RigidBodyKit/KitInternal.h"
#include "Platform/RigidBodyKit/KitTestHooks.h"

namespace rbk
{
namespace detail
{
void DestroyActorObject(ActorData* actor)
{
    // dynamic_cast to void* gives the start of the complete object, which can differ from the
    // ActorData part because the actor classes also derive from RigidActor. It must be taken
    // before the destructor runs, while the object still has its full type.
    void* memory = dynamic_cast<void*>(actor);
    actor->~ActorData();
    KitFree(memory);
}

void DestroyShapeObject(ShapeImpl* shape)
{
    // As for actors, the block's start is found while the object is still alive; the memory goes
    // back to the kit's allocator and not through delete.
    void* memory = dynamic_cast<void*>(shape);
    shape->~ShapeImpl();
    KitFree(memory);
}

namespace
{
    Quaternionf NormalizedOrIdentity(const Quaternionf& q)
    {
        // Brings a quaternion to length 1: (0, 0, 0, 2) becomes (0, 0, 0, 1). One of length zero
        // has no direction and becomes the identity instead of dividing by zero.
        const float length = Magnitude(q);
        return length > 0.0f ? q / length : Quaternionf::identity();
    }
} // namespace

// Compound.
void KitCompound::ReplaceChildShape(int index, btCollisionShape* shape, const btTransform& local)
{
    // Swaps the child in place, so its index and those of its neighbours stay valid. The compound
    // caches the type and margin of each child, which have to follow the new shape. The raised
    // revision makes Bullet rebuild the per-child collision algorithms it made for the old shape,
    // and the final call refreshes the compound's bounds.
    btCompoundShapeChild& child = m_children[index];
    child.m_childShape = shape;
    child.m_childShapeType = shape->getShapeType();
    child.m_childMargin = shape->getMargin();
    m_updateRevision++;
    updateChildTransform(index, local, true);
}

// Shapes.
ShapeImpl::ShapeImpl(ActorData* actor, const Geometry& geometry, ShapeFlags flags, uint32_t id)
    : m_Actor(actor), m_Geometry(geometry), m_Flags(flags), m_Id(id)
{
    // m_HoldsMesh pairs this acquire with exactly one release. The Bullet shape is not made here
    // but in CreateShape, which destroys the object again if that fails.
    AcquireGeometryMesh(geometry);
    m_HoldsMesh = true;
}

// Also runs for shapes that were already emptied by a release or a detach. Those arrive with no
// materials and m_HoldsMesh false, so no reference is dropped twice.
ShapeImpl::~ShapeImpl()
{
    for (MaterialImpl* material : m_Materials)
        material->RemoveRef();
    m_Materials.clear();
    DropBulletShape();
}

void ShapeImpl::DropBulletShape()
{
    // The Bullet shape goes before the mesh it was built from is released. Clearing the flag
    // afterwards keeps a second call from releasing the mesh again.
    DestroyBulletShape(m_BulletShape);
    m_BulletShape = nullptr;
    if (m_HoldsMesh)
        ReleaseGeometryMesh(m_Geometry.any());
    m_HoldsMesh = false;
}

RigidActor* ShapeImpl::getActor() const
{
    return m_Actor->m_Self;
}

Pose ShapeImpl::GetWorldPose() const
{
    return m_Actor->GetGlobalPose().transform(m_LocalPose);
}

Bounds3 ShapeImpl::GetWorldBounds(float inflation) const
{
    return GeometryQuery::getWorldBounds(m_Geometry.any(), GetWorldPose(), inflation);
}

void ShapeImpl::setGeometry(const Geometry& geometry)
{
    if (!IsValidGeometry(geometry))
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Shape::setGeometry: invalid geometry");
        return;
    }
    // A detached shape has child index -1 and a shape of a released actor has no Bullet part;
    // neither has a compound slot to replace.
    if (m_BulletShape == nullptr || m_ChildIndex < 0)
    {
        ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "Shape::setGeometry: the shape was released");
        return;
    }
    // Made before anything is changed, so a failure leaves the old geometry fully in place.
    btCollisionShape* replacement = CreateBulletShape(geometry);
    if (replacement == nullptr)
        return;
    // Leads from the Bullet shape back to this object; CreateShape sets the same link on the first
    // one.
    replacement->setUserPointer(this);
    // The new mesh is held before the old one goes: both may be the same mesh.
    AcquireGeometryMesh(geometry);
    if (m_HoldsMesh)
        ReleaseGeometryMesh(m_Geometry.any());
    m_HoldsMesh = true;
    m_Geometry.store(geometry);
    m_Actor->m_Compound->ReplaceChildShape(m_ChildIndex, replacement,
                                           ToBt(m_Actor->m_CMassLocalPose.getInverse().transform(m_LocalPose)));
    // Only now does the compound no longer point at the old shape, so it can be destroyed. Mass
    // and inertia are left as they were; RigidBodyExt computes them from the shapes on request.
    DestroyBulletShape(m_BulletShape);
    m_BulletShape = replacement;
    if (geometry.getType() == GeometryType::eTRIANGLEMESH)
        m_Actor->EnableMeshContacts();
    m_Actor->UpdateBulletAabb();
}

bool ShapeImpl::getBoxGeometry(BoxGeometry& geometry) const
{
    if (m_Geometry.getType() != GeometryType::eBOX)
        return false;
    geometry = m_Geometry.box();
    return true;
}

bool ShapeImpl::getSphereGeometry(SphereGeometry& geometry) const
{
    if (m_Geometry.getType() != GeometryType::eSPHERE)
        return false;
    geometry = m_Geometry.sphere();
    return true;
}

bool ShapeImpl::getCapsuleGeometry(CapsuleGeometry& geometry) const
{
    if (m_Geometry.getType() != GeometryType::eCAPSULE)
        return false;
    geometry = m_Geometry.capsule();
    return true;
}

void ShapeImpl::setLocalPose(const Pose& pose)
{
    if (!pose.isValid())
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Shape::setLocalPose: pose is not valid");
        return;
    }
    // The pose is kept relative to the actor, while the compound wants it relative to the centre
    // of mass. With the centre at (0, 1, 0) and no rotation, a local position of (0, 3, 0) becomes
    // a child at (0, 2, 0).
    m_LocalPose = Pose(pose.p, NormalizedOrIdentity(pose.q));
    m_Actor->m_Compound->updateChildTransform(m_ChildIndex,
                                              ToBt(m_Actor->m_CMassLocalPose.getInverse().transform(m_LocalPose)));
    m_Actor->UpdateBulletAabb();
}

void ShapeImpl::setFlag(ShapeFlag flag, bool value)
{
    // Trigger and simulation exclude each other, so turning one on turns the other off before
    // setFlags sees the result. Setting both through setFlags is an error instead.
    ShapeFlags flags = value ? (m_Flags | flag) : (m_Flags & ~(ShapeFlags)flag);
    if (value && flag == eTRIGGER_SHAPE)
        flags &= ~(ShapeFlags)eSIMULATION_SHAPE;
    if (value && flag == eSIMULATION_SHAPE)
        flags &= ~(ShapeFlags)eTRIGGER_SHAPE;
    setFlags(flags);
}

void ShapeImpl::setFlags(ShapeFlags flags)
{
    if ((flags & eTRIGGER_SHAPE) && (flags & eSIMULATION_SHAPE))
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__,
                    "Shape::setFlags: a shape cannot be a trigger and a simulation shape at once");
        return;
    }
    // Only a change between trigger, simulation and neither affects existing pairs; other flags
    // can change at any time, even while the scene simulates.
    const ShapeFlags kindMask = eTRIGGER_SHAPE | eSIMULATION_SHAPE;
    const bool kindChanged = (flags & kindMask) != (m_Flags & kindMask);
    if (kindChanged && m_Actor->m_Scene != nullptr)
    {
        if (m_Actor->m_Scene->IsSimulating())
        {
            ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "Shape::setFlags: not while simulating");
            return;
        }
        // The pairs end while m_Flags still holds the old kind. Storing the new flags first would
        // have them ended under the wrong kind.
        m_Actor->m_Scene->EndPairsOfShape(this, true, false);
    }
    m_Flags = flags;
    if (kindChanged)
        m_Actor->UpdateResponseFlag();
}

void ShapeImpl::setMaterials(Material* const* materials, uint16_t materialCount)
{
    if (materials == nullptr || materialCount == 0)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Shape::setMaterials: no material");
        return;
    }
    // The whole list is checked before the first change, so a null entry leaves the present
    // materials and their counts alone.
    for (uint16_t i = 0; i < materialCount; ++i)
    {
        if (materials[i] == nullptr)
        {
            ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Shape::setMaterials: null material");
            return;
        }
    }
    // The new references are taken before the old ones are dropped. A material in both lists
    // therefore never falls to zero in between. One that is listed twice is counted twice, and
    // released twice later.
    KitVector<MaterialImpl*> previous;
    previous.swap(m_Materials);
    for (uint16_t i = 0; i < materialCount; ++i)
    {
        MaterialImpl* material = static_cast<MaterialImpl*>(materials[i]);
        material->AddRef();
        m_Materials.push_back(material);
    }
    for (MaterialImpl* material : previous)
        material->RemoveRef();
}

uint32_t ShapeImpl::getMaterials(Material** buffer, uint32_t bufferSize) const
{
    // Copies at most bufferSize pointers and returns how many were written. No reference is added
    // for the caller.
    uint32_t written = 0;
    for (size_t i = 0; i < m_Materials.size() && written < bufferSize; ++i)
        buffer[written++] = m_Materials[i];
    return written;
}

void ShapeImpl::setContactOffset(float offset)
{
    // The contact offset may not fall below the rest offset, and setRestOffset keeps the same rule
    // from its side. To raise both, raise the contact offset first: with contact 0.02, a rest
    // offset of 0.05 is refused.
    if (!std::isfinite(offset) || offset < 0.0f || offset < m_RestOffset)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Shape::setContactOffset: invalid offset");
        return;
    }
    m_ContactOffset = offset;
}

void ShapeImpl::setRestOffset(float offset)
{
    // Negative values pass, since the only bound is the contact offset above.
    if (!std::isfinite(offset) || offset > m_ContactOffset)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Shape::setRestOffset: invalid offset");
        return;
    }
    m_RestOffset = offset;
}

// Actors.
ActorData::ActorData(PhysicsImpl* physics, RigidActor* self, ActorType type, const Pose& pose)
    : m_Physics(physics), m_Self(self), m_Type(type), m_Id(physics->NextActorId())
{
    m_Compound = KitNew<KitCompound>();
    // Bullet treats a body of mass 0 as static, so a static actor passes zero mass and inertia
    // whatever its fields hold.
    const bool isStatic = type == ActorType::eRIGID_STATIC;
    btRigidBody::btRigidBodyConstructionInfo info(isStatic ? 0.0f : m_Mass, nullptr, m_Compound,
                                                  isStatic ? btVector3(0, 0, 0) : ToBt(m_Inertia));
    // Bullet's own damping and sleeping are switched off. setLinearDamping, setAngularDamping and
    // setSleepThreshold keep their values in this object's fields and do not pass them to the
    // body.
    info.m_linearDamping = 0.0f;
    info.m_angularDamping = 0.0f;
    info.m_linearSleepingThreshold = 0.0f;
    info.m_angularSleepingThreshold = 0.0f;
    m_Body = KitNew<btRigidBody>(info);
    m_Body->setUserPointer(this);
    const btTransform transform = ToBt(Pose(pose.p, NormalizedOrIdentity(pose.q)));
    m_Body->setWorldTransform(transform);
    // Both transforms start out equal, so that no motion is implied between them in the first
    // step.
    m_Body->setInterpolationWorldTransform(transform);
    for (int i = 0; i < 4; ++i)
    {
        m_Force[i] = Vector3f(0.0f, 0.0f, 0.0f);
        m_Torque[i] = Vector3f(0.0f, 0.0f, 0.0f);
    }
    // There are no shapes yet, so the body starts without contact response until a simulation
    // shape is added.
    UpdateResponseFlag();
}

ActorData::~ActorData()
{
    for (ShapeImpl* shape : m_Shapes)
        DestroyShapeObject(shape);
    m_Shapes.clear();
    // The body refers to the compound as its collision shape and so is deleted first.
    KitDelete(m_Body);
    KitDelete(m_Compound);
}

ActorData* ActorData::From(RigidActor* actor)
{
    if (actor == nullptr)
        return nullptr;
    // The cast has to go through the concrete class: the ActorData part lies at its own offset in
    // each, and the compiler can only adjust the pointer when it knows the class.
    if (actor->getType() == ActorType::eRIGID_STATIC)
        return static_cast<RigidStaticImpl*>(actor);
    return static_cast<RigidDynamicImpl*>(actor);
}

const ActorData* ActorData::From(const RigidActor* actor)
{
    return From(const_cast<RigidActor*>(actor));
}

bool ActorData::IsAwakeDynamic() const
{
    return !IsStatic() && !IsKinematic() && !m_Asleep;
}

void ActorData::ReleaseActor()
{
    // Read once at the start, because the actor is taken out of the scene below and the choice
    // between burying and freeing still depends on where it was.
    SceneImpl* scene = m_Scene;
    if (scene != nullptr)
    {
        if (scene->IsSimulating())
        {
            ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "RigidActor::release: not while simulating");
            return;
        }
        scene->RemoveActorInternal(this, true);
    }
    // Joints using the actor let go of it and stay without a constraint until their actors are set again.
    KitVector<JointData*> joints;
    // The list is swapped out first, so the loop does not run over a container that detaching a
    // joint could change.
    joints.swap(m_Joints);
    for (JointData* joint : joints)
        joint->DetachActor(this);
    m_Released = true;
    for (ShapeImpl* shape : m_Shapes)
    {
        // The shape's husk may be named by a removal report; its Bullet part and materials go now.
        m_Compound->removeChildShape(shape->m_BulletShape);
        // The compound has let go of the child by now, so it is never left pointing at a destroyed
        // shape.
        shape->DropBulletShape();
        for (MaterialImpl* material : shape->m_Materials)
            material->RemoveRef();
        shape->m_Materials.clear();
    }
    if (scene != nullptr)
    {
        // Freed after the next fetchResults, so that no new object takes a reported address before then.
        for (ShapeImpl* shape : m_Shapes)
            scene->Bury(shape);
        m_Shapes.clear();
        // Body and compound are deleted now and their pointers cleared, so the destructor that
        // runs for the buried actor finds nothing left to delete. The shapes are buried one by one
        // for the same reason, and the list is emptied.
        KitDelete(m_Body);
        m_Body = nullptr;
        KitDelete(m_Compound);
        m_Compound = nullptr;
        scene->Bury(this);
        return;
    }
    // An actor outside a scene is freed at once, its shapes with it through the destructor.
    // Nothing may touch the object after this call.
    DestroyActorObject(this);
}

void ActorData::SetGlobalPose(const Pose& pose, bool autowake)
{
    if (!pose.isValid())
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "RigidActor::setGlobalPose: pose is not valid");
        return;
    }
    const Pose actorPose(pose.p, NormalizedOrIdentity(pose.q));
    // The body is placed at the centre of mass. An actor at (5, 0, 0) with its centre at (0, 1, 0)
    // puts the body at (5, 1, 0); GetGlobalPose applies the inverse and gives (5, 0, 0) again.
    const btTransform transform = ToBt(actorPose.transform(m_CMassLocalPose));
    m_Body->setWorldTransform(transform);
    // A teleport: nothing implied for the next step.
    m_Body->setInterpolationWorldTransform(transform);
    if (!IsStatic())
    {
        // A kinematic body's pending target still applies in the next step.
        if (!IsKinematic() && autowake && m_Scene != nullptr)
            WakeUpInternal();
        // The world-space inverse inertia depends on the orientation, so it is stale once the body
        // has been turned.
        m_Body->updateInertiaTensor();
    }
    UpdateBulletAabb();
}

Pose ActorData::GetGlobalPose() const
{
    return FromBt(m_Body->getWorldTransform()).transform(m_CMassLocalPose.getInverse());
}

Shape* ActorData::CreateShape(const Geometry& geometry, Material* const* materials, uint16_t count, ShapeFlags flags)
{
    if (!IsValidGeometry(geometry))
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "RigidActor::createShape: invalid geometry");
        return nullptr;
    }
    if (materials == nullptr || count == 0 || materials[0] == nullptr)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "RigidActor::createShape: no material");
        return nullptr;
    }
    if ((flags & eTRIGGER_SHAPE) && (flags & eSIMULATION_SHAPE))
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__,
                    "RigidActor::createShape: a shape cannot be a trigger and a simulation shape at once");
        return nullptr;
    }
    if (m_Scene != nullptr && m_Scene->IsSimulating())
    {
        ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "RigidActor::createShape: not while simulating");
        return nullptr;
    }
    // From here on a failure has to go through DestroyShapeObject, which also gives back the mesh
    // reference taken by the constructor.
    ShapeImpl* shape = KitNew<ShapeImpl>(this, geometry, flags, m_Physics->NextShapeId());
    if (shape == nullptr)
        return nullptr;
    shape->m_BulletShape = CreateBulletShape(geometry);
    if (shape->m_BulletShape == nullptr)
    {
        DestroyShapeObject(shape);
        return nullptr;
    }
    shape->setMaterials(materials, count);
    shape->m_BulletShape->setUserPointer(shape);
    if (geometry.getType() == GeometryType::eTRIANGLEMESH)
        EnableMeshContacts();
    // The list's size before the push is the index the compound will give the new child, so the
    // two lists stay parallel.
    shape->m_ChildIndex = (int)m_Shapes.size();
    m_Shapes.push_back(shape);
    m_Compound->addChildShape(ToBt(m_CMassLocalPose.getInverse().transform(shape->m_LocalPose)),
                              shape->m_BulletShape);
    // A first simulation shape makes the body respond to contacts; triggers alone leave it without
    // response.
    UpdateResponseFlag();
    UpdateBulletAabb();
    return shape;
}

void ActorData::DetachShape(Shape& shape)
{
    ShapeImpl* impl = static_cast<ShapeImpl*>(&shape);
    // The index alone is no proof of ownership, so the slot must also hold this very shape. A
    // second detach fails on the index -1.
    if (impl->m_Actor != this || impl->m_ChildIndex < 0 || impl->m_ChildIndex >= (int)m_Shapes.size() ||
        m_Shapes[impl->m_ChildIndex] != impl)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "RigidActor::detachShape: not a shape of this actor");
        return;
    }
    if (m_Scene != nullptr)
    {
        if (m_Scene->IsSimulating())
        {
            ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "RigidActor::detachShape: not while simulating");
            return;
        }
        // Pairs are ended while the shape still has its place and its Bullet part.
        m_Scene->EndPairsOfShape(impl, true, false);
    }
    // Bullet moves the last child into the freed index; the shape list follows.
    const int index = impl->m_ChildIndex;
    m_Compound->removeChildShapeByIndex(index);
    // With shapes A, B and C, detaching A puts C at index 0 and leaves B at 1. When the last shape
    // is the one detached it is moved onto itself, so the index -1 has to be set after these lines
    // or it would be overwritten.
    m_Shapes[index] = m_Shapes.back();
    m_Shapes[index]->m_ChildIndex = index;
    m_Shapes.pop_back();
    impl->m_ChildIndex = -1;
    impl->DropBulletShape();
    for (MaterialImpl* material : impl->m_Materials)
        material->RemoveRef();
    impl->m_Materials.clear();
    if (m_Scene != nullptr)
        m_Scene->Bury(impl);
    else
        DestroyShapeObject(impl);
    UpdateResponseFlag();
    UpdateBulletAabb();
}

uint32_t ActorData::GetShapes(Shape** buffer, uint32_t size, uint32_t start) const
{
    // `start` lets a caller fetch the list in portions. A start at or beyond the end writes
    // nothing and returns 0.
    uint32_t written = 0;
    for (uint32_t i = start; i < m_Shapes.size() && written < size; ++i)
        buffer[written++] = m_Shapes[i];
    return written;
}

Bounds3 ActorData::GetWorldBounds(float inflation) const
{
    Bounds3 bounds;
    if (m_Shapes.empty())
    {
        // Without shapes the bounds shrink to the actor's position, and the inflation is not
        // applied.
        bounds.minimum = bounds.maximum = GetGlobalPose().p;
        return bounds;
    }
    bounds = m_Shapes[0]->GetWorldBounds(inflation);
    for (size_t i = 1; i < m_Shapes.size(); ++i)
    {
        const Bounds3 b = m_Shapes[i]->GetWorldBounds(inflation);
        bounds.minimum = min(bounds.minimum, b.minimum);
        bounds.maximum = max(bounds.maximum, b.maximum);
    }
    return bounds;
}

void ActorData::SetActorFlag(ActorFlag flag, bool value)
{
    // All flags are kept here, but only the gravity flag is also mirrored on the Bullet body.
    m_ActorFlags = value ? (m_ActorFlags | flag) : (m_ActorFlags & ~(ActorFlags)flag);
    if (flag == eDISABLE_GRAVITY && !IsStatic())
    {
        if (value)
            m_Body->setFlags(m_Body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
        else
            m_Body->setFlags(m_Body->getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
    }
}

void ActorData::UpdateChildTransforms()
{
    // Relies on the shape list and the compound sharing their indexes. The compound's bounds are
    // recomputed only with the last child: for 3 shapes the argument is false, false, true.
    const Pose inverse = m_CMassLocalPose.getInverse();
    for (size_t i = 0; i < m_Shapes.size(); ++i)
        m_Compound->updateChildTransform((int)i, ToBt(inverse.transform(m_Shapes[i]->m_LocalPose)),
                                         i + 1 == m_Shapes.size());
}

void ActorData::UpdateResponseFlag()
{
    // Contact response is a property of the whole body in Bullet, so one simulation shape is
    // enough to turn it on. Call this after each change of the shape list or of a shape's kind.
    bool solid = false;
    for (ShapeImpl* shape : m_Shapes)
        solid = solid || shape->IsSimulation();
    int flags = m_Body->getCollisionFlags();
    if (solid)
        flags &= ~btCollisionObject::CF_NO_CONTACT_RESPONSE;
    else
        flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    m_Body->setCollisionFlags(flags);
}

void ActorData::EnableMeshContacts()
{
    // Bullet calls its contact-added callback only for pairs in which a body carries this flag, so
    // installing the callback alone would have no effect.
    InstallContactCallback();
    m_Body->setCollisionFlags(m_Body->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
}

void ActorData::UpdateBulletAabb()
{
    // Outside a world there is no broadphase entry to refresh. Inside one, this lets queries made
    // before the next step find the body at its new place.
    if (m_Scene != nullptr && m_Scene->m_World != nullptr && m_Body->getBroadphaseHandle() != nullptr)
        m_Scene->m_World->updateSingleAabb(m_Body);
}

void ActorData::ApplyMassToBullet()
{
    if (IsStatic())
        return;
    if (IsKinematic())
    {
        // setMassProps marks a body of zero mass as static, so the flag has to be cleared after
        // this call and not before. m_Mass and m_Inertia keep their values for the return to a
        // dynamic body.
        m_Body->setMassProps(0.0f, btVector3(0, 0, 0));
        // Immovable, but still a moving body for the broadphase and the islands.
        m_Body->setCollisionFlags(m_Body->getCollisionFlags() & ~btCollisionObject::CF_STATIC_OBJECT);
    }
    else
    {
        m_Body->setMassProps(m_Mass, ToBt(m_Inertia));
    }
    m_Body->updateInertiaTensor();
}

void ActorData::WakeUpInternal()
{
    if (IsStatic())
        return;
    // In a scene the counter restarts from the scene's value; outside one a fixed default stands
    // in.
    m_WakeCounter = m_Scene != nullptr ? m_Scene->m_WakeCounterReset : 0.39999998f;
    m_Asleep = false;
    // A kinematic body is held in DISABLE_DEACTIVATION by setRigidBodyFlag, and activating it
    // would replace that state.
    if (!IsKinematic())
        m_Body->activate(true);
}

Scene* ActorData::GetScene() const
{
    return m_Scene;
}

RigidStatic* PhysicsImpl::createRigidStatic(const Pose& pose)
{
    if (!pose.isValid())
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Physics::createRigidStatic: pose is not valid");
        return nullptr;
    }
    // Lets tests force a failure; it returns null without an error report, unlike an invalid pose.
    if (rbk::testing::ShouldFailActorCreation())
        return nullptr;
    return KitNew<RigidStaticImpl>(this, pose);
}

RigidDynamic* PhysicsImpl::createRigidDynamic(const Pose& pose)
{
    if (!pose.isValid())
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Physics::createRigidDynamic: pose is not valid");
        return nullptr;
    }
    if (rbk::testing::ShouldFailActorCreation())
        return nullptr;
    return KitNew<RigidDynamicImpl>(this, pose);
}

// Bodies.
void RigidDynamicImpl::setRigidBodyFlag(RigidBodyFlag flag, bool value)
{
    // The kinematic part runs only when the flag really changes, so repeating a call keeps
    // velocities and target. The CCD part is worked out anew on each call, from the shapes present
    // at that time.
    const RigidBodyFlags previous = m_BodyFlags;
    m_BodyFlags = value ? (m_BodyFlags | flag) : (m_BodyFlags & ~(RigidBodyFlags)flag);
    if (flag == eKINEMATIC && previous != m_BodyFlags)
    {
        // Velocities and a pending target belong to the old mode and are dropped, and equal
        // transforms keep the switch from implying motion.
        btTransform transform = m_Body->getWorldTransform();
        m_Body->setInterpolationWorldTransform(transform);
        m_Body->setLinearVelocity(btVector3(0, 0, 0));
        m_Body->setAngularVelocity(btVector3(0, 0, 0));
        m_HasTarget = false;
        if (value)
        {
            m_Body->setCollisionFlags(m_Body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
            // The forced variant is needed in both directions: the plain setter of Bullet does not
            // replace DISABLE_DEACTIVATION once it is set.
            m_Body->forceActivationState(DISABLE_DEACTIVATION);
            m_Asleep = false;
        }
        else
        {
            m_Body->setCollisionFlags(m_Body->getCollisionFlags() & ~btCollisionObject::CF_KINEMATIC_OBJECT);
            m_Body->forceActivationState(ACTIVE_TAG);
            m_Body->setDeactivationTime(0.0f);
            m_Asleep = false;
            m_WakeCounter = m_Scene != nullptr ? m_Scene->m_WakeCounterReset : 0.39999998f;
        }
        // Becoming kinematic zeroes the mass in Bullet; going back restores m_Mass and m_Inertia.
        ApplyMassToBullet();
    }
    if (flag == eENABLE_CCD)
    {
        // An actor in a scene gets CCD only if the scene has it enabled too; without a scene the
        // request alone decides.
        const bool on = value && (m_Scene == nullptr || (m_Scene->m_Flags & eSCENE_ENABLE_CCD));
        float smallest = 0.0f;
        for (ShapeImpl* shape : m_Shapes)
        {
            float size = 0.0f;
            switch (shape->m_Geometry.getType())
            {
                case GeometryType::eBOX:
                {
                    const Vector3f& h = shape->m_Geometry.box().halfExtents;
                    size = std::min(h.x, std::min(h.y, h.z));
                    break;
                }
                case GeometryType::eSPHERE: size = shape->m_Geometry.sphere().radius; break;
                case GeometryType::eCAPSULE: size = shape->m_Geometry.capsule().radius; break;
                default: break;
            }
            // 0 means that none has been found yet. Triggers and types without a size here, such
            // as meshes, are left out.
            if (shape->IsSimulation() && size > 0.0f && (smallest == 0.0f || size < smallest))
                smallest = size;
        }
        // Bullet sweeps a sphere when a body moves farther than the threshold in one step, and a
        // threshold of 0 turns this off. A box with half extents 0.5, 0.2 and 1 and a sphere of
        // radius 0.3 give a smallest size of 0.2, so a threshold of 0.1 and a swept radius of
        // 0.16.
        m_Body->setCcdMotionThreshold(on ? smallest * 0.5f : 0.0f);
        m_Body->setCcdSweptSphereRadius(on ? smallest * 0.8f : 0.0f);
    }
}

void RigidDynamicImpl::setMass(float mass)
{
    if (!std::isfinite(mass) || mass <= 0.0f)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "RigidDynamic::setMass: mass must be positive and finite");
        return;
    }
    // The inertia is not scaled along with the mass; use setMassAndUpdateInertia to get both from
    // the shapes.
    m_Mass = mass;
    ApplyMassToBullet();
}

float RigidDynamicImpl::getInvMass() const
{
    return m_Mass > 0.0f ? 1.0f / m_Mass : 0.0f;
}

void RigidDynamicImpl::setCMassLocalPose(const Pose& pose)
{
    if (!pose.isValid())
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "RigidDynamic::setCMassLocalPose: pose is not valid");
        return;
    }
    // Moves the centre of mass without moving the actor. Both poses are read before
    // m_CMassLocalPose changes, since they are derived from it. For an actor at the origin, a new
    // centre at (0, 1, 0) puts the body there and a shape at the origin becomes a child at (0, -1,
    // 0), so nothing shifts in the world.
    const Pose actorPose = GetGlobalPose();
    const Pose previousInterpolated =
        FromBt(m_Body->getInterpolationWorldTransform()).transform(m_CMassLocalPose.getInverse());
    m_CMassLocalPose = Pose(pose.p, NormalizedOrIdentity(pose.q));
    m_Body->setWorldTransform(ToBt(actorPose.transform(m_CMassLocalPose)));
    m_Body->setInterpolationWorldTransform(ToBt(previousInterpolated.transform(m_CMassLocalPose)));
    UpdateChildTransforms();
    m_Body->updateInertiaTensor();
    UpdateBulletAabb();
}

void RigidDynamicImpl::setMassSpaceInertiaTensor(const Vector3f& inertia)
{
    if (!IsFinite(inertia) || inertia.x < 0.0f || inertia.y < 0.0f || inertia.z < 0.0f)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "RigidDynamic::setMassSpaceInertiaTensor: invalid tensor");
        return;
    }
    // Bullet turns a zero component into a zero inverse, so contacts and torques cannot spin the
    // body about that axis.
    m_Inertia = inertia;
    ApplyMassToBullet();
}

void RigidDynamicImpl::setLinearVelocity(const Vector3f& velocity, bool autowake)
{
    if (!IsFinite(velocity))
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "RigidDynamic::setLinearVelocity: velocity is not valid");
        return;
    }
    // A kinematic body is moved by its target, so the call is dropped without an error.
    if (IsKinematic())
        return;
    m_Body->setLinearVelocity(ToBt(velocity));
    // A zero velocity does not wake a sleeping body, even with autowake.
    if (autowake && m_Scene != nullptr && SqrMagnitude(velocity) > 0.0f)
        WakeUpInternal();
}

Vector3f RigidDynamicImpl::getLinearVelocity() const
{
    return FromBt(m_Body->getLinearVelocity());
}

void RigidDynamicImpl::setAngularVelocity(const Vector3f& velocity, bool autowake)
{
    if (!IsFinite(velocity))
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "RigidDynamic::setAngularVelocity: velocity is not valid");
        return;
    }
    if (IsKinematic())
        return;
    m_Body->setAngularVelocity(ToBt(velocity));
    if (autowake && m_Scene != nullptr && SqrMagnitude(velocity) > 0.0f)
        WakeUpInternal();
}

Vector3f RigidDynamicImpl::getAngularVelocity() const
{
    return FromBt(m_Body->getAngularVelocity());
}

void RigidDynamicImpl::addForce(const Vector3f& force, ForceMode mode, bool autowake)
{
    // The unsigned cast turns a negative mode into a huge number, so one comparison guards both
    // ends of the four slots.
    if (!IsFinite(force) || (unsigned)mode > 3)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "RigidDynamic::addForce: force is not valid");
        return;
    }
    if (IsKinematic() || m_Scene == nullptr)
        return;
    // Forces add up per mode and are not passed to Bullet here: two calls with (0, 10, 0) leave
    // (0, 20, 0) in the slot.
    m_Force[(int)mode] += force;
    if (autowake)
        WakeUpInternal();
}

void RigidDynamicImpl::addTorque(const Vector3f& torque, ForceMode mode, bool autowake)
{
    if (!IsFinite(torque) || (unsigned)mode > 3)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "RigidDynamic::addTorque: torque is not valid");
        return;
    }
    if (IsKinematic() || m_Scene == nullptr)
        return;
    m_Torque[(int)mode] += torque;
    if (autowake)
        WakeUpInternal();
}

void RigidDynamicImpl::clearForce(ForceMode mode)
{
    if ((unsigned)mode <= 3)
        m_Force[(int)mode] = Vector3f(0.0f, 0.0f, 0.0f);
}

void RigidDynamicImpl::clearTorque(ForceMode mode)
{
    if ((unsigned)mode <= 3)
        m_Torque[(int)mode] = Vector3f(0.0f, 0.0f, 0.0f);
}

void RigidDynamicImpl::setLinearDamping(float damping)
{
    if (!std::isfinite(damping) || damping < 0.0f)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "RigidDynamic::setLinearDamping: damping must be >= 0");
        return;
    }
    m_LinearDamping = damping;
}

void RigidDynamicImpl::setAngularDamping(float damping)
{
    if (!std::isfinite(damping) || damping < 0.0f)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "RigidDynamic::setAngularDamping: damping must be >= 0");
        return;
    }
    m_AngularDamping = damping;
}

void RigidDynamicImpl::setSolverIterationCounts(uint32_t positionIters, uint32_t velocityIters)
{
    // Both counts are checked before either is stored, so one bad value leaves the pair as it was.
    if (positionIters < 1 || positionIters > 255 || velocityIters < 1 || velocityIters > 255)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "RigidDynamic::setSolverIterationCounts: out of range");
        return;
    }
    m_PositionIterations = positionIters;
    m_VelocityIterations = velocityIters;
}

void RigidDynamicImpl::getSolverIterationCounts(uint32_t& positionIters, uint32_t& velocityIters) const
{
    positionIters = m_PositionIterations;
    velocityIters = m_VelocityIterations;
}

void RigidDynamicImpl::setSleepThreshold(float threshold)
{
    if (!std::isfinite(threshold) || threshold < 0.0f)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "RigidDynamic::setSleepThreshold: threshold must be >= 0");
        return;
    }
    m_SleepThreshold = threshold;
}

bool RigidDynamicImpl::isSleeping() const
{
    return m_Asleep;
}

void RigidDynamicImpl::wakeUp()
{
    if (m_Scene == nullptr)
    {
        ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "RigidDynamic::wakeUp: the body is in no scene");
        return;
    }
    // For a kinematic body this only restarts the wake counter and clears the sleeping mark.
    WakeUpInternal();
}

void RigidDynamicImpl::putToSleep()
{
    if (m_Scene == nullptr || IsKinematic())
        return;
    m_WakeCounter = 0.0f;
    m_Asleep = true;
    m_Body->setLinearVelocity(btVector3(0, 0, 0));
    m_Body->setAngularVelocity(btVector3(0, 0, 0));
    m_Body->forceActivationState(ISLAND_SLEEPING);
    // Pending forces are dropped as well; otherwise they would still act once the body woke.
    for (int i = 0; i < 4; ++i)
    {
        m_Force[i] = Vector3f(0.0f, 0.0f, 0.0f);
        m_Torque[i] = Vector3f(0.0f, 0.0f, 0.0f);
    }
}

void RigidDynamicImpl::setWakeCounter(float counter)
{
    if (!std::isfinite(counter) || counter < 0.0f)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "RigidDynamic::setWakeCounter: counter must be >= 0");
        return;
    }
    if (counter > 0.0f && m_Scene != nullptr)
        WakeUpInternal();
    // Stored after waking, because WakeUpInternal resets the counter: a call with 1.5 would
    // otherwise end up with the scene's value. A counter of 0 does not put the body to sleep by
    // itself.
    m_WakeCounter = counter;
}

void RigidDynamicImpl::setKinematicTarget(const Pose& target)
{
    if (!IsKinematic() || m_Scene == nullptr)
    {
        ReportError(eINVALID_OPERATION, __FILE__, __LINE__,
                    "RigidDynamic::setKinematicTarget: the body must be kinematic and in a scene");
        return;
    }
    if (!target.isValid())
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "RigidDynamic::setKinematicTarget: pose is not valid");
        return;
    }
    // Only the target is noted and the body stays where it is. A later call before the step
    // replaces the earlier target.
    m_Target = Pose(target.p, NormalizedOrIdentity(target.q));
    m_HasTarget = true;
}

bool RigidDynamicImpl::getKinematicTarget(Pose& target) const
{
    // On false the caller's pose is left as it was.
    if (!IsKinematic() || !m_HasTarget)
        return false;
    target = m_Target;
    return true;
}

// Mass properties from the shapes.
namespace
{
    // Indexed by row, then column. Doubles keep rounding small while the terms of many shapes are
    // summed.
    struct Matrix3
    {
        double m[3][3];
    };

    // Eigenvalues and eigenvectors (columns) of a symmetric matrix, by Jacobi rotations.
    void Diagonalize(Matrix3 a, double values[3], Matrix3& vectors)
    {
        // Starts from the identity and collects each rotation, so the columns end up as the
        // eigenvectors. The matrix comes by value, and the caller's copy is not changed.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                vectors.m[i][j] = i == j ? 1.0 : 0.0;
        for (int sweep = 0; sweep < 50; ++sweep)
        {
            // The sum of the squared off-diagonal entries shrinks with the rotations; near zero
            // the matrix counts as diagonal. The limit of 50 sweeps bounds the loop in any case.
            const double off = a.m[0][1] * a.m[0][1] + a.m[0][2] * a.m[0][2] + a.m[1][2] * a.m[1][2];
            if (off < 1e-24)
                break;
            for (int p = 0; p < 2; ++p)
            {
                for (int q = p + 1; q < 3; ++q)
                {
                    // An entry that is already about zero needs no rotation, and it would be a
                    // divisor in the next step.
                    if (std::fabs(a.m[p][q]) < 1e-30)
                        continue;
                    // Picks the rotation that makes entry (p, q) zero, taking the smaller of the
                    // two possible angles. For diagonal entries 2 and 2 with 1 beside them, theta
                    // is 0, t is 1 and c and s are about 0.707, which leaves 1 and 3 on the
                    // diagonal.
                    const double theta = (a.m[q][q] - a.m[p][p]) / (2.0 * a.m[p][q]);
                    const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                    const double c = 1.0 / std::sqrt(t * t + 1.0);
                    const double s = t * c;
                    // Columns first, then rows: together this is J^T A J, which keeps the matrix
                    // symmetric. Both old values are read before either is overwritten.
                    for (int k = 0; k < 3; ++k)
                    {
                        const double akp = a.m[k][p];
                        const double akq = a.m[k][q];
                        a.m[k][p] = c * akp - s * akq;
                        a.m[k][q] = s * akp + c * akq;
                    }
                    for (int k = 0; k < 3; ++k)
                    {
                        const double apk = a.m[p][k];
                        const double aqk = a.m[q][k];
                        a.m[p][k] = c * apk - s * aqk;
                        a.m[q][k] = s * apk + c * aqk;
                    }
                    for (int k = 0; k < 3; ++k)
                    {
                        const double vkp = vectors.m[k][p];
                        const double vkq = vectors.m[k][q];
                        vectors.m[k][p] = c * vkp - s * vkq;
                        vectors.m[k][q] = s * vkp + c * vkq;
                    }
                }
            }
        }
        // The values stand in the order of the vectors' columns and are not sorted.
        for (int i = 0; i < 3; ++i)
            values[i] = a.m[i][i];
        const double det = vectors.m[0][0] * (vectors.m[1][1] * vectors.m[2][2] - vectors.m[1][2] * vectors.m[2][1]) -
                           vectors.m[0][1] * (vectors.m[1][0] * vectors.m[2][2] - vectors.m[1][2] * vectors.m[2][0]) +
                           vectors.m[0][2] * (vectors.m[1][0] * vectors.m[2][1] - vectors.m[1][1] * vectors.m[2][0]);
        // A quaternion can only hold a right-handed frame. An eigenvector stays one when its sign
        // is turned, so flipping one column is enough.
        if (det < 0.0)
            for (int k = 0; k < 3; ++k)
                vectors.m[k][2] = -vectors.m[k][2];
    }

    Quaternionf RotationToQuaternion(const Matrix3& r)
    {
        // Each branch divides by four times a component that is not close to zero. The identity
        // has trace 3, so s is 4 and w is 1. A half turn about x has trace -1 and takes the next
        // branch, where s is 4, x is 1 and w is 0.
        const double trace = r.m[0][0] + r.m[1][1] + r.m[2][2];
        double x, y, z, w;
        if (trace > 0.0)
        {
            const double s = std::sqrt(trace + 1.0) * 2.0;
            w = 0.25 * s;
            x = (r.m[2][1] - r.m[1][2]) / s;
            y = (r.m[0][2] - r.m[2][0]) / s;
            z = (r.m[1][0] - r.m[0][1]) / s;
        }
        else if (r.m[0][0] > r.m[1][1] && r.m[0][0] > r.m[2][2])
        {
            const double s = std::sqrt(1.0 + r.m[0][0] - r.m[1][1] - r.m[2][2]) * 2.0;
            w = (r.m[2][1] - r.m[1][2]) / s;
            x = 0.25 * s;
            y = (r.m[0][1] + r.m[1][0]) / s;
            z = (r.m[0][2] + r.m[2][0]) / s;
        }
        else if (r.m[1][1] > r.m[2][2])
        {
            const double s = std::sqrt(1.0 + r.m[1][1] - r.m[0][0] - r.m[2][2]) * 2.0;
            w = (r.m[0][2] - r.m[2][0]) / s;
            x = (r.m[0][1] + r.m[1][0]) / s;
            y = 0.25 * s;
            z = (r.m[1][2] + r.m[2][1]) / s;
        }
        else
        {
            const double s = std::sqrt(1.0 + r.m[2][2] - r.m[0][0] - r.m[1][1]) * 2.0;
            w = (r.m[1][0] - r.m[0][1]) / s;
            x = (r.m[0][2] + r.m[2][0]) / s;
            y = (r.m[1][2] + r.m[2][1]) / s;
            z = 0.25 * s;
        }
        return NormalizedOrIdentity(Quaternionf((float)x, (float)y, (float)z, (float)w));
    }

    // Works in two passes: the first finds the total volume and the centre of mass, the second
    // sums the inertia about that centre. A negative mass asks for density times volume instead.
    // On false the body has not been changed.
    bool ApplyMassFromShapes(RigidDynamic& body, float mass, float density)
    {
        RigidDynamicImpl& impl = static_cast<RigidDynamicImpl&>(body);
        double volume = 0.0;
        double center[3] = { 0.0, 0.0, 0.0 };
        for (ShapeImpl* shape : impl.m_Shapes)
        {
            if (!shape->IsSimulation())
                continue;
            double v;
            Vector3f c;
            double unused[3][3];
            if (!GeometryMassProperties(shape->m_Geometry.any(), v, c, unused))
                continue;
            // Centres are weighted by volume: volume 1 at x = 0 and volume 3 at x = 4 sum to 12,
            // and dividing by 4 below gives x = 3.
            volume += v;
            const Vector3f shapeCenter = shape->m_LocalPose.transform(c);
            for (int k = 0; k < 3; ++k)
                center[k] += v * shapeCenter[k];
        }
        // Covers a body without usable simulation shapes and keeps the divisions below from
        // dividing by zero. No error is reported for it.
        if (volume <= 0.0)
            return false;
        if (mass < 0.0f)
            mass = (float)(density * volume);
        if (!std::isfinite(mass) || mass <= 0.0f)
        {
            ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "RigidBodyExt: mass must be positive and finite");
            return false;
        }
        for (int k = 0; k < 3; ++k)
            center[k] /= volume;
        // The mass is spread evenly over the volume: mass 8 over volume 4 gives 2, so shapes of
        // volume 1 and 3 weigh 2 and 6.
        const double unitDensity = mass / volume;
        Matrix3 tensor = {};
        for (ShapeImpl* shape : impl.m_Shapes)
        {
            if (!shape->IsSimulation())
                continue;
            const Geometry& geometry = shape->m_Geometry.any();
            double v;
            Vector3f c;
            double local[3][3];
            if (!GeometryMassProperties(geometry, v, c, local))
                continue;
            const double m = v * unitDensity;
            // R I R^T, plus the parallel-axis term of the shape's centre's offset from the body's.
            const Pose& pose = shape->m_LocalPose;
            // The shape's axes in the actor's frame, which are the columns of R; axes[k][i] is
            // therefore R's entry in row i, column k.
            Vector3f axes[3] = { pose.rotate(Vector3f(1, 0, 0)), pose.rotate(Vector3f(0, 1, 0)),
                                 pose.rotate(Vector3f(0, 0, 1)) };
            const Vector3f shapeCenter = pose.transform(c);
            double d[3];
            for (int k = 0; k < 3; ++k)
                d[k] = shapeCenter[k] - center[k];
            const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            for (int i = 0; i < 3; ++i)
            {
                for (int j = 0; j < 3; ++j)
                {
                    double value = 0.0;
                    for (int k = 0; k < 3; ++k)
                        for (int l = 0; l < 3; ++l)
                            value += (double)axes[k][i] * local[k][l] * unitDensity * axes[l][j];
                    // The offset adds nothing about its own direction: for m = 3 and an offset of
                    // (2, 0, 0) the diagonal gains 0, 12 and 12.
                    value += m * ((i == j ? d2 : 0.0) - d[i] * d[j]);
                    tensor.m[i][j] += value;
                }
            }
        }
        double values[3];
        Matrix3 vectors;
        // The eigenvectors become the orientation of the mass frame and the eigenvalues its
        // diagonal inertia, so the two must be applied together.
        Diagonalize(tensor, values, vectors);
        impl.setMass(mass);
        impl.setCMassLocalPose(Pose(Vector3f((float)center[0], (float)center[1], (float)center[2]),
                                    RotationToQuaternion(vectors)));
        // Rounding can leave an eigenvalue slightly below zero, which the setter would refuse, so
        // it is raised to 0.
        impl.setMassSpaceInertiaTensor(Vector3f((float)std::max(values[0], 0.0), (float)std::max(values[1], 0.0),
                                                (float)std::max(values[2], 0.0)));
        return true;
    }
} // namespace
} // namespace detail

namespace RigidBodyExt
{
    bool setMassAndUpdateInertia(RigidDynamic& body, float mass)
    {
        // A negative mass must be stopped here, because ApplyMassFromShapes would take it as a
        // request to use the density.
        if (!std::isfinite(mass) || mass <= 0.0f)
        {
            ReportError(eINVALID_PARAMETER, __FILE__, __LINE__,
                        "RigidBodyExt::setMassAndUpdateInertia: mass must be positive and finite");
            return false;
        }
        return detail::ApplyMassFromShapes(body, mass, 0.0f);
    }

    bool updateMassAndInertia(RigidDynamic& body, float density)
    {
        if (!std::isfinite(density) || density <= 0.0f)
        {
            ReportError(eINVALID_PARAMETER, __FILE__, __LINE__,
                        "RigidBodyExt::updateMassAndInertia: density must be positive and finite");
            return false;
        }
        // The mass of -1 selects the density: 1000 over a volume of 0.002 gives a mass of 2.
        return detail::ApplyMassFromShapes(body, -1.0f, density);
    }
} // namespace RigidBodyExt
} // namespace rbk
