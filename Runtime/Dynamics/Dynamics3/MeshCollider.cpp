/*
 * Turns a Mesh into a kit collision shape, either convex or as a triangle mesh, and keeps that
 * shape in step with the mesh, the scale and the transform. Create asks ExtractMeshGeometry for a
 * kit mesh and hands it to CreateShape, which checks the combination and attaches it. The kit mesh
 * is either shared, owned by the Mesh's collision data, or private to this collider; m_SharedMesh
 * records which, and whoever drops a private mesh must release it. Cleanup undoes all of this and
 * comes before each rebuild.
 */
#include "Runtime/Dynamics/Dynamics3/MeshCollider.h"

#include <cmath>

#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(MeshCollider, &MeshCollider::InitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(MeshCollider)

namespace
{
const char kMeshColliderConcaveDynamicError[] =
    "Non-convex MeshCollider with non-kinematic Rigidbody is no longer supported in Korva 5.\nIf you want to use a "
    "non-convex mesh either make the Rigidbody kinematic or remove the Rigidbody component.";
const char kMeshColliderConcaveTriggerError[] =
    "Non-convex MeshCollider cannot be used as a trigger in Korva 5.\nIf you want to use this mesh as a trigger you "
    "have to make the MeshCollider convex.";
const char kMeshColliderTriggerError[] = "Triggers on concave MeshColliders are not supported";

void HandleMeshColliderDidDeleteMesh(void* receiver, int, MessageData&)
{
    // The cast goes through Object because a void pointer must be cast back to the type it was
    // made from before going down to MeshCollider. The shape is removed here so that it doesn't
    // outlive the mesh data it uses.
    static_cast<MeshCollider*>(static_cast<Object*>(receiver))->Cleanup();
}
} // namespace

// Tells whether the scale is more than a plain factor per axis. A diagonal of (2, 1, 1) needs no
// baking, while a negative factor or an off-diagonal term of 0.05 does. A zero factor passes here
// and is refused later in ExtractMeshGeometry.
bool IsMeshScaleBakingRequired(const Matrix4x4f& scaleDelta, TransformType type)
{
    if ((type & kNonUniformScaleTransform) == 0)
        return false;
    for (int row = 0; row < 3; ++row)
    {
        for (int column = 0; column < 3; ++column)
        {
            const float value = scaleDelta.Get(row, column);
            if (row == column)
            {
                if (value < 0.0f)
                    return true;
            }
            else if (!(std::fabs(value) <= 0.01f))
                return true;
        }
    }
    return false;
}

MeshCollider::MeshCollider(MemLabelId label, ObjectCreationMode mode)
    : Collider(label, mode), m_Convex(false), m_SharedMesh(false), m_CreatedMeshID(0), m_MeshNode(this)
{
}

MeshCollider::~MeshCollider()
{
}

void MeshCollider::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(MeshCollider), kDidDeleteMesh, &HandleMeshColliderDidDeleteMesh,
                                              0);
}

void MeshCollider::MainThreadCleanup()
{
    // Unlinks this collider from the mesh's user list and from the setup errors, so that neither
    // keeps a pointer to it.
    m_MeshNode.Clear();
    m_SetupError.RemoveFromList();
    Super::MainThreadCleanup();
}

void MeshCollider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // Loading may have changed the fields under a live shape, so the shape's own geometry type
    // tells what it was built as.
    if (m_Shape != nullptr && m_Convex != (m_Shape->getGeometryType() == rbk::GeometryType::eCONVEXMESH))
        SetConvex(m_Convex);
    if (m_Shape != nullptr)
        SetSharedMesh(m_Mesh);
    Super::AwakeFromLoad(mode);
}

void MeshCollider::Reset()
{
    Super::Reset();
    if (GetGameObjectPtr() != nullptr && m_Mesh.GetInstanceID() == 0)
    {
        if (MeshFilter* filter = GetGameObject().QueryComponent<MeshFilter>())
        {
            m_Mesh = filter->GetSharedMesh();
            if (GetGameObject().IsActive())
                Create(nullptr);
        }
    }
    m_Convex = false;
}

void MeshCollider::SetIsTrigger(bool trigger)
{
    // This guard and the one in SetConvex keep the rule that a trigger is convex; a refused call
    // leaves both flags as they were. Loaded data doesn't pass through these setters, so
    // CreateShape checks again.
    if (trigger && !m_Convex)
    {
        DebugStringToFile(kMeshColliderTriggerError, 0, __FILE__, __LINE__, kError, GetInstanceID());
        return;
    }
    Super::SetIsTrigger(trigger);
}

void MeshCollider::SetConvex(bool convex)
{
    if (!convex && m_IsTrigger)
    {
        DebugStringToFile(kMeshColliderTriggerError, 0, __FILE__, __LINE__, kError, GetInstanceID());
        return;
    }
    m_Convex = convex;
    if (GetGameObjectPtr() != nullptr && GetGameObject().IsActive())
        Create(nullptr);
}

void MeshCollider::SetSharedMesh(PPtr<Mesh> mesh)
{
    // Compares with the mesh last built from, not with m_Mesh: AwakeFromLoad passes m_Mesh itself,
    // and that comparison would never see a change.
    if (mesh.GetInstanceID() == m_CreatedMeshID)
        return;
    m_Mesh = mesh;
    if (GetGameObjectPtr() != nullptr && GetGameObject().IsActive())
        Create(nullptr);
}

bool MeshCollider::IsScaleBakingRequired() const
{
    Matrix4x4f scaleDelta;
    const TransformType type = GetComponentTransform().CalculateTransformMatrixScaleDelta(scaleDelta);
    return IsMeshScaleBakingRequired(scaleDelta, type);
}

// Returns a convex or a triangle mesh according to m_Convex, as an untyped pointer the caller must
// cast to match. On null, scaleOut may be unset and m_SharedMesh may or may not have changed. When
// m_SharedMesh comes out false, the caller owns the result.
void* MeshCollider::ExtractMeshGeometry(Vector3f& scaleOut)
{
    Mesh* mesh = m_Mesh;
    if (mesh == nullptr || mesh->GetVertexCount() == 0 || mesh->GetPrimitiveCount() == 0)
        return nullptr;
    Matrix4x4f scaleDelta;
    const TransformType type = GetComponentTransform().CalculateTransformMatrixScaleDelta(scaleDelta);
    if (IsMeshScaleBakingRequired(scaleDelta, type) || mesh->GetCollisionMeshData().HasVertexDataChanged())
    {
        m_SharedMesh = false;
        // The scale is baked into the vertices, so applying it again on the shape would double it.
        scaleOut = Vector3f(1.0f, 1.0f, 1.0f);
        IPhysics* physics = GetIPhysics();
        return physics != nullptr ? physics->CreateNxMeshFromKorvaMesh(mesh, m_Convex, scaleDelta, type) : nullptr;
    }
    scaleOut = Vector3f(scaleDelta.Get(0, 0), scaleDelta.Get(1, 1), scaleDelta.Get(2, 2));
    // A zero (or non-finite) axis makes no mesh: the kit would refuse the scale.
    if (!rbk::MeshScale(scaleOut).isValid())
        return nullptr;
    m_SharedMesh = true;
    CollisionMeshData& data = mesh->GetCollisionMeshData();
    // Colliders can share this mesh whatever their size, because the scale travels with the shape
    // and not with the mesh.
    return m_Convex ? data.GetSharedNxConvexMesh(*mesh) : data.GetSharedNxMesh(*mesh);
}

// Relies on m_Convex and m_SharedMesh still being as they were when the mesh was extracted. It is
// for meshes that never reached a shape; Cleanup handles the others.
void MeshCollider::ReleasePrivateMesh(void* kitMesh)
{
    if (kitMesh == nullptr || m_SharedMesh)
        return;
    if (m_Convex)
        static_cast<rbk::ConvexMesh*>(kitMesh)->release();
    else
        static_cast<rbk::TriangleMesh*>(kitMesh)->release();
}

void MeshCollider::Create(const Rigidbody* ignoreRigidbody)
{
    if (m_Shape != nullptr)
        Cleanup();
    // Recorded even if no shape comes of it, so that setting the same mesh again doesn't repeat a
    // failed build.
    m_CreatedMeshID = m_Mesh.GetInstanceID();
    Vector3f scale;
    void* kitMesh = ExtractMeshGeometry(scale);
    if (kitMesh == nullptr)
        return;
    if (Mesh* mesh = m_Mesh)
        mesh->AddObjectUser(m_MeshNode);
    CreateShape(kitMesh, ignoreRigidbody, scale);
}

void MeshCollider::PostSetupError(const char* message)
{
    m_SetupError.error = message;
    m_SetupError.collider = this;
    m_SetupError.meshCollider = true;
    m_SetupError.mesh = static_cast<Mesh*>(m_Mesh);
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->PostSetupError(m_SetupError);
}

// Takes over kitMesh: on each failing path a private mesh is released here, and on success it
// stays with the shape until Cleanup or ScaleChanged drops it.
void MeshCollider::CreateShape(void* kitMesh, const Rigidbody* ignoreRigidbody, const Vector3f& scale)
{
    if (kitMesh == nullptr)
        return;
    // Withdraws the complaint of an earlier attempt; the checks below post a new one if it still
    // holds.
    m_SetupError.RemoveFromList();
    const rbk::MeshScale meshScale(scale, Quaternionf::identity());
    if (m_Convex)
    {
        if (!FinalizeCreate(rbk::ConvexMeshGeometry(static_cast<rbk::ConvexMesh*>(kitMesh), meshScale),
                            ignoreRigidbody))
            ReleasePrivateMesh(kitMesh);
        return;
    }
    Rigidbody* body = FindNewAttachedRigidbody(ignoreRigidbody);
    // The body is looked up before attaching, as a non-convex shape is accepted on a kinematic
    // body or on none.
    if (body != nullptr && !body->GetIsKinematic())
    {
        PostSetupError(kMeshColliderConcaveDynamicError);
        ReleasePrivateMesh(kitMesh);
        return;
    }
    if (m_IsTrigger)
    {
        PostSetupError(kMeshColliderConcaveTriggerError);
        ReleasePrivateMesh(kitMesh);
        return;
    }
    if (!FinalizeCreate(rbk::TriangleMeshGeometry(static_cast<rbk::TriangleMesh*>(kitMesh), meshScale, 0),
                        ignoreRigidbody))
        ReleasePrivateMesh(kitMesh);
}

void MeshCollider::Cleanup()
{
    // Done even without a shape, because Create registers with the mesh before it knows whether a
    // shape can be made.
    m_MeshNode.Clear();
    m_SetupError.RemoveFromList();
    if (m_Shape == nullptr)
        return;
    // The mesh pointer has to be read before Super::Cleanup, which gives up the shape, and the
    // release has to wait until after it.
    void* kitMesh = nullptr;
    const rbk::GeometryHolder geometry = m_Shape->getGeometry();
    if (geometry.getType() == rbk::GeometryType::eCONVEXMESH)
        kitMesh = geometry.convexMesh().convexMesh;
    else if (geometry.getType() == rbk::GeometryType::eTRIANGLEMESH)
        kitMesh = geometry.triangleMesh().triangleMesh;
    // Taken from the shape, not from m_Convex, which SetConvex has already changed when it
    // rebuilds.
    const bool convexShape = geometry.getType() == rbk::GeometryType::eCONVEXMESH;
    Super::Cleanup();
    if (kitMesh != nullptr && !m_SharedMesh)
    {
        if (convexShape)
            static_cast<rbk::ConvexMesh*>(kitMesh)->release();
        else
            static_cast<rbk::TriangleMesh*>(kitMesh)->release();
    }
}

// Swaps the geometry in place, so the shape itself survives. From scale (1, 1, 1) to (2, 1, 1) the
// shared mesh stays and just the scale changes; a sheared scale brings in a private baked mesh at
// scale 1. It needs m_Convex to match the type of the live shape.
void MeshCollider::ScaleChanged()
{
    if (m_Shape == nullptr)
        return;
    const rbk::GeometryHolder old = m_Shape->getGeometry();
    // ExtractMeshGeometry overwrites m_SharedMesh, yet the old mesh's ownership is still needed
    // below.
    const bool wasShared = m_SharedMesh;
    Vector3f scale;
    void* kitMesh = ExtractMeshGeometry(scale);
    if (kitMesh == nullptr)
    {
        // The shape keeps its old mesh, so the flag must describe that one again.
        m_SharedMesh = wasShared;
        DebugStringToFile("Setting scale failed, ignoring request. Please check all scaling axes are non-zero.", 0,
                          __FILE__, __LINE__, kScriptingWarning, GetInstanceID());
        return;
    }
    const rbk::MeshScale meshScale(scale, Quaternionf::identity());
    void* oldMesh = nullptr;
    if (old.getType() == rbk::GeometryType::eCONVEXMESH)
    {
        rbk::ConvexMeshGeometry geometry = old.convexMesh();
        oldMesh = geometry.convexMesh;
        geometry.convexMesh = static_cast<rbk::ConvexMesh*>(kitMesh);
        geometry.scale = meshScale;
        m_Shape->setGeometry(geometry);
    }
    else
    {
        rbk::TriangleMeshGeometry geometry = old.triangleMesh();
        oldMesh = geometry.triangleMesh;
        geometry.triangleMesh = static_cast<rbk::TriangleMesh*>(kitMesh);
        geometry.scale = meshScale;
        m_Shape->setGeometry(geometry);
    }
    // The shape holds its own reference now; a private mesh it replaced goes.
    if (!wasShared && oldMesh != nullptr)
    {
        if (old.getType() == rbk::GeometryType::eCONVEXMESH)
            static_cast<rbk::ConvexMesh*>(oldMesh)->release();
        else
            static_cast<rbk::TriangleMesh*>(oldMesh)->release();
    }
}

void MeshCollider::TransformChanged(int changeMask)
{
    Collider::TransformChanged(changeMask);
    if (m_Shape == nullptr)
    {
        // An earlier build may have failed on a zero scale, so a change of the transform is a
        // reason to try again.
        if (GetGameObjectPtr() != nullptr && GetGameObject().IsActive() && m_Enabled)
            Create(nullptr);
        return;
    }
    if ((changeMask & Transform::kScaleChanged) != 0)
        ScaleChanged();
    rbk::RigidActor* actor = m_Shape->getActor();
    Rigidbody* body = static_cast<Rigidbody*>(actor->userData);
    // Without a Rigidbody behind the actor, the collider's own transform gives the pose.
    if (body == nullptr)
    {
        FetchPoseFromTransform();
        return;
    }
    Matrix4x4f relative;
    if (GetRelativePositionAndRotation(*body->GetGameObject().QueryComponentTransform(), relative))
        SetShapeLocalPoseAndWakeUpActor(m_Shape, actor, relative);
    // A collider on a child object can move relative to its body, which shifts the mass; one on
    // the body's own object moves with it, so there just a scale change matters.
    if ((changeMask & Transform::kScaleChanged) != 0 || body->GetGameObjectPtr() != GetGameObjectPtr())
        RigidbodyMassDistributionChanged();
}
