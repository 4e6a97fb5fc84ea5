#include "Runtime/Dynamics/Dynamics3/Cloth.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Platform/RigidBodyKit/RigidBodyKit.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/Dynamics/Dynamics3/CapsuleCollider.h"
#include "Runtime/Dynamics/Dynamics3/ExtractDataFromMesh.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Dynamics/Dynamics3/SphereCollider.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Matrix4x4Simd.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_FULL(Cloth, Korva::Cloth, ClassListIsAbstract(ClassID(Cloth)), nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Korva::Cloth)

Rand gClothRand(1);

namespace
{
const float kClothBlendTime = 0.1f;

void ClothLogError(const char* message, int instanceID)
{
    DebugStringToFile(message, 0, __FILE__, __LINE__, kError, instanceID);
}

Vector3f ClothToVector(const rbk::ClothParticle& p)
{
    return Vector3f(p.x, p.y, p.z);
}

Vector3f ClothReadVector(const uint8_t* base, unsigned long stride, uint32_t index)
{
    const float* f = reinterpret_cast<const float*>(base + size_t(index) * stride);
    return Vector3f(f[0], f[1], f[2]);
}

void ClothWriteVector(uint8_t* base, unsigned long stride, uint32_t index, const Vector3f& v)
{
    float* f = reinterpret_cast<float*>(base + size_t(index) * stride);
    f[0] = v.x;
    f[1] = v.y;
    f[2] = v.z;
}
} // namespace

namespace Korva
{
Cloth::Cloth(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_KitCloth(nullptr), m_ClothScene(nullptr), m_NumParticles(0), m_NumMeshVertices(0),
      m_VertexTranslationTable(kMemVertexData), m_Triangles(kMemVertexData), m_Vertices(kMemVertexData),
      m_Normals(kMemVertexData), m_ResolvedCapsuleColliders(0), m_SkinnedPositions(nullptr), m_SkinnedNormals(nullptr),
      m_SkinnedStride(0), m_CurrentBlendWeight(0.0f), m_TargetBlendWeight(1.0f), m_BlendTime(kClothBlendTime),
      m_SuspendCount(0), m_SuspendedAsleep(false), m_WakeRequest(false), m_ResetRequest(true),
      m_HasFixedParticles(false), m_LastRootBonePosition(0.0f, 0.0f, 0.0f), m_LateUpdateNode(this)
{
    SetDefaults();
}

Cloth::~Cloth()
{
    // The owner may be going too: only the kit objects are released here.
    ReleaseKitCloth();
}

void Cloth::ReleaseKitCloth()
{
    if (m_KitCloth == nullptr)
        return;
    rbk::ClothFabric* fabric = &m_KitCloth->getFabric();
    // The manager may have released the scene meanwhile (with the scene it belonged to).
    if (m_ClothScene != nullptr && m_ClothScene == PhysicsManager::GetExistingClothingScene())
        m_ClothScene->removeCloth(*m_KitCloth);
    m_KitCloth->release();
    fabric->release();
    m_KitCloth = nullptr;
    m_ClothScene = nullptr;
}

void Cloth::SetDefaults()
{
    m_StretchingStiffness = 1.0f;
    m_BendingStiffness = 0.0f;
    m_UseTethers = true;
    m_UseGravity = true;
    m_Damping = 0.0f;
    m_ExternalAcceleration = Vector3f(0.0f, 0.0f, 0.0f);
    m_RandomAcceleration = Vector3f(0.0f, 0.0f, 0.0f);
    m_WorldVelocityScale = 0.5f;
    m_WorldAccelerationScale = 1.0f;
    m_Friction = 0.5f;
    m_CollisionMassScale = 0.0f;
    m_UseContinuousCollision = true;
    m_UseVirtualParticles = true;
    m_SolverFrequency = 120;
    m_SleepThreshold = 0.1f;
}

void Cloth::Reset()
{
    Super::Reset();
    SetDefaults();
}

::SkinnedMeshRenderer* Cloth::FindRenderer() const
{
    GameObject* owner = GetGameObjectPtr();
    return owner != nullptr ? owner->QueryComponent< ::SkinnedMeshRenderer>() : nullptr;
}

void Cloth::SetStretchingStiffness(float value)
{
    if (value <= 0.0f)
    {
        // The previous value stays: no positive value is implied by one that is not.
        ClothLogError("value must be greater than 0", GetInstanceID());
        value = m_StretchingStiffness;
    }
    else if (value > 1.0f)
    {
        ClothLogError("value must be smaller than or equal to 1", GetInstanceID());
        value = 1.0f;
    }
    m_StretchingStiffness = value;
    if (m_KitCloth == nullptr)
        return;
    for (rbk::ClothFabricPhaseType type : {rbk::ClothFabricPhaseType::eVERTICAL, rbk::ClothFabricPhaseType::eHORIZONTAL})
    {
        rbk::ClothStretchConfig config = m_KitCloth->getStretchConfig(type);
        config.stiffness = value;
        m_KitCloth->setStretchConfig(type, config);
    }
}

namespace
{
// Into [0, 1], with the message for each side.
float ClothClampUnit(float value, int instanceID)
{
    if (value < 0.0f)
    {
        ClothLogError("value must be greater than or equal to 0", instanceID);
        return 0.0f;
    }
    if (value > 1.0f)
    {
        ClothLogError("value must be smaller than or equal to 1", instanceID);
        return 1.0f;
    }
    return value;
}

float ClothClampNonNegative(float value, int instanceID)
{
    if (value < 0.0f)
    {
        ClothLogError("value must be greater than or equal to 0", instanceID);
        return 0.0f;
    }
    return value;
}
} // namespace

void Cloth::SetBendingStiffness(float value)
{
    m_BendingStiffness = ClothClampUnit(value, GetInstanceID());
    if (m_KitCloth == nullptr)
        return;
    rbk::ClothStretchConfig config = m_KitCloth->getStretchConfig(rbk::ClothFabricPhaseType::eBENDING);
    config.stiffness = m_BendingStiffness;
    m_KitCloth->setStretchConfig(rbk::ClothFabricPhaseType::eBENDING, config);
}

void Cloth::SetUseTethers(bool value)
{
    m_UseTethers = value;
    if (m_KitCloth == nullptr)
        return;
    rbk::ClothTetherConfig config;
    config.stiffness = m_UseTethers && m_HasFixedParticles ? 1.0f : 0.0f;
    config.stretchLimit = 1.0f;
    m_KitCloth->setTetherConfig(config);
}

void Cloth::SetDamping(float value)
{
    m_Damping = ClothClampUnit(value, GetInstanceID());
    if (m_KitCloth != nullptr)
        m_KitCloth->setDampingCoefficient(Vector3f(m_Damping, m_Damping, m_Damping));
}

void Cloth::SetFriction(float value)
{
    m_Friction = ClothClampUnit(value, GetInstanceID());
    if (m_KitCloth != nullptr)
        m_KitCloth->setFrictionCoefficient(m_Friction);
}

void Cloth::SetCollisionMassScale(float value)
{
    m_CollisionMassScale = ClothClampNonNegative(value, GetInstanceID());
    if (m_KitCloth != nullptr)
        m_KitCloth->setCollisionMassScale(m_CollisionMassScale);
}

void Cloth::SetUseVirtualParticles(bool value)
{
    m_UseVirtualParticles = value;
    if (m_KitCloth == nullptr)
        return;
    const Vector3f weights(0.33333334f, 0.33333334f, 0.33333334f);
    const uint32_t triangleCount = uint32_t(m_Triangles.size() / 3);
    if (!value || triangleCount == 0)
    {
        m_KitCloth->setVirtualParticles(0, nullptr, 1, &weights);
        return;
    }
    std::vector<uint32_t> indices(size_t(triangleCount) * 4);
    for (uint32_t t = 0; t < triangleCount; ++t)
    {
        indices[4 * t + 0] = m_Triangles[3 * t + 0];
        indices[4 * t + 1] = m_Triangles[3 * t + 1];
        indices[4 * t + 2] = m_Triangles[3 * t + 2];
        indices[4 * t + 3] = 0;
    }
    m_KitCloth->setVirtualParticles(triangleCount, indices.data(), 1, &weights);
}

void Cloth::SetSolverFrequency(uint32_t value)
{
    if (value == 0)
    {
        ClothLogError("value must be greater than or equal to 1", GetInstanceID());
        value = 1;
    }
    m_SolverFrequency = value;
    if (m_KitCloth != nullptr)
        m_KitCloth->setSolverFrequency(float(m_SolverFrequency));
}

void Cloth::SetSleepThreshold(float value)
{
    m_SleepThreshold = ClothClampNonNegative(value, GetInstanceID());
    if (m_KitCloth != nullptr)
        m_KitCloth->setSleepLinearVelocity(m_SleepThreshold);
}

void Cloth::ApplyConfiguration()
{
    SetBendingStiffness(m_BendingStiffness);
    SetStretchingStiffness(m_StretchingStiffness);
    SetUseTethers(m_UseTethers);
    if (m_KitCloth != nullptr)
        m_KitCloth->setActorFlag(rbk::kClothActorDisableGravity, !m_UseGravity);
    SetDamping(m_Damping);
    if (m_KitCloth != nullptr)
        m_KitCloth->setInertiaScale(m_WorldAccelerationScale);
    SetFriction(m_Friction);
    SetCollisionMassScale(m_CollisionMassScale);
    if (m_KitCloth != nullptr)
        m_KitCloth->setClothFlag(rbk::eCLOTH_SWEPT_CONTACT, m_UseContinuousCollision);
    SetUseVirtualParticles(m_UseVirtualParticles);
    SetSolverFrequency(m_SolverFrequency);
    SetSleepThreshold(m_SleepThreshold);
}

void Cloth::UpdateNormals()
{
    m_Normals.resize_initialized(m_Vertices.size(), Vector3f(0.0f, 0.0f, 0.0f));
    for (Vector3f& n : m_Normals)
        n = Vector3f(0.0f, 0.0f, 0.0f);
    for (size_t t = 0; t + 2 < m_Triangles.size(); t += 3)
    {
        const uint16_t i0 = m_Triangles[t];
        const uint16_t i1 = m_Triangles[t + 1];
        const uint16_t i2 = m_Triangles[t + 2];
        if (i0 >= m_Vertices.size() || i1 >= m_Vertices.size() || i2 >= m_Vertices.size())
            continue;
        const Vector3f n = Cross(m_Vertices[i1] - m_Vertices[i0], m_Vertices[i2] - m_Vertices[i0]);
        m_Normals[i0] = m_Normals[i0] + n;
        m_Normals[i1] = m_Normals[i1] + n;
        m_Normals[i2] = m_Normals[i2] + n;
    }
    for (Vector3f& n : m_Normals)
    {
        const float length = Magnitude(n);
        n = length > 1e-5f ? n / length : Vector3f(0.0f, 0.0f, 0.0f);
    }
}

void Cloth::UpdateWorldBounds()
{
    if (m_KitCloth == nullptr)
        return;
    const rbk::Bounds3 bounds = m_KitCloth->getWorldBounds(1.0f);
    m_WorldBoundingBox = AABB(bounds.getCenter(), bounds.getExtents());
}

void Cloth::Create()
{
    Cleanup();
    ::SkinnedMeshRenderer* renderer = FindRenderer();
    if (renderer == nullptr)
    {
        ClothLogError("Cannot initialize Cloth: Missing SkinnedMeshRenderer component", GetInstanceID());
        return;
    }
    renderer->SetCloth(this);
    Mesh* mesh = renderer->GetMesh();
    if (mesh == nullptr)
        return;
    Transform& root = renderer->GetActualRootBone();
    m_LastRootBonePosition = root.GetPosition();

    if (Mesh* previous = m_Mesh)
    {
        if (previous != mesh || (m_NumMeshVertices != 0 && m_NumMeshVertices != mesh->GetVertexCount()))
            m_Coefficients.clear();
    }
    m_Mesh = mesh;

    dynamic_array<Vector3f> positions(kMemVertexData);
    if (!ExtractDataFromMesh(*mesh, positions, m_Triangles, m_VertexTranslationTable))
    {
        ClothLogError("Cannot initialize Cloth: Unable to extract collision mesh", GetInstanceID());
        return;
    }
    m_NumParticles = uint32_t(positions.size());
    m_NumMeshVertices = uint32_t(m_VertexTranslationTable.size());

    // A triangle with two equal corners is replaced by the last one, which is tested in its place.
    size_t t = 0;
    while (t + 2 < m_Triangles.size())
    {
        const uint16_t a = m_Triangles[t], b = m_Triangles[t + 1], c = m_Triangles[t + 2];
        if (a == b || b == c || a == c)
        {
            const size_t last = m_Triangles.size() - 3;
            m_Triangles[t] = m_Triangles[last];
            m_Triangles[t + 1] = m_Triangles[last + 1];
            m_Triangles[t + 2] = m_Triangles[last + 2];
            m_Triangles.resize_uninitialized(last);
        }
        else
            t += 3;
    }

    m_Vertices = positions;
    UpdateNormals();

    m_ClothScene = GetPhysicsManager().GetClothingScene();
    Vector3f rootPosition;
    Quaternionf rootRotation;
    root.GetPositionAndRotation(rootPosition, rootRotation);
    const Vector3f gravity = m_ClothScene != nullptr ? m_ClothScene->getGravity() : GetPhysicsManager().GetGravity();
    const Vector3f gravityDirection = rbk::Pose(rootPosition, rootRotation).rotateInv(gravity);

    m_Coefficients.resize_initialized(m_NumParticles, ClothConstrainCoefficients{kClothUnconstrained,
                                                                                 kClothUnconstrained});

    const Matrix3x3f scale = root.GetWorldScale();
    std::vector<rbk::ClothParticle> particles(m_NumParticles);
    bool anyFree = false;
    m_HasFixedParticles = false;
    for (uint32_t i = 0; i < m_NumParticles; ++i)
    {
        m_Vertices[i] = scale.MultiplyVector3(positions[i]);
        const bool free = m_Coefficients[i].maxDistance > 0.0f;
        particles[i] = rbk::ClothParticle(m_Vertices[i], free ? 1.0f : 0.0f);
        anyFree |= free;
        m_HasFixedParticles |= !free;
    }
    if (!anyFree)
    {
        DebugStringToFile("All cloth particles are fixed so the Cloth component is not initialized", 0, __FILE__,
                          __LINE__, kLog, GetInstanceID());
        return;
    }

    rbk::ClothMeshDesc desc;
    desc.points = particles.data();
    desc.pointCount = m_NumParticles;
    desc.pointStride = sizeof(rbk::ClothParticle);
    desc.triangles = m_Triangles.data();
    desc.triangleCount = uint32_t(m_Triangles.size() / 3);
    desc.triangleStride = 6;
    rbk::ClothFabric* fabric = rbk::ClothFabricCreate(desc, gravityDirection, true);
    if (fabric == nullptr)
    {
        ClothLogError("Cannot initialize Cloth: Could not create PhysX PxClothFabric", GetInstanceID());
        return;
    }
    m_KitCloth = rbk::CreateCloth(rbk::Pose(), *fabric, particles.data(), 0);
    if (m_KitCloth == nullptr)
    {
        fabric->release();
        ClothLogError("Cannot initialize Cloth: Could not create PhysX PxClothFabric", GetInstanceID());
        return;
    }
    SetupColliders();
    m_KitCloth->userData = this;
    if (m_ClothScene != nullptr)
        m_ClothScene->addCloth(*m_KitCloth);
    m_SkinnedPositions = nullptr;
    m_SkinnedNormals = nullptr;
    m_SkinnedStride = 0;
    UpdateWorldBounds();
    ApplyConfiguration();
}

void Cloth::Cleanup()
{
    ReleaseKitCloth();
    if (::SkinnedMeshRenderer* renderer = FindRenderer())
    {
        if (renderer->GetCloth() == this)
            renderer->SetCloth(nullptr);
    }
    m_NumParticles = 0;
    m_NumMeshVertices = 0;
    m_SkinnedPositions = nullptr;
    m_SkinnedNormals = nullptr;
    m_SkinnedStride = 0;
}

void Cloth::SetupColliders()
{
    if (m_KitCloth == nullptr)
        return;
    m_SphereColliderList.clear();
    m_CapsuleIndices.clear();
    for (const SphereColliderPair& pair : m_SphereColliders)
    {
        SphereCollider* first = pair.first;
        SphereCollider* second = pair.second;
        int firstIndex = -1;
        int secondIndex = -1;
        for (SphereCollider* collider : {first, second})
        {
            if (collider == nullptr)
                continue;
            const PPtr<SphereCollider> reference(collider);
            auto found = std::find(m_SphereColliderList.begin(), m_SphereColliderList.end(), reference);
            const int index = found != m_SphereColliderList.end() ? int(found - m_SphereColliderList.begin())
                                                                  : int(m_SphereColliderList.size());
            if (found == m_SphereColliderList.end())
                m_SphereColliderList.push_back(reference);
            (collider == first ? firstIndex : secondIndex) = index;
        }
        if (first != nullptr && second != nullptr && first != second)
        {
            m_CapsuleIndices.push_back(uint32_t(firstIndex));
            m_CapsuleIndices.push_back(uint32_t(secondIndex));
        }
    }
    uint32_t slot = uint32_t(m_SphereColliderList.size());
    m_ResolvedCapsuleColliders = 0;
    for (const PPtr<CapsuleCollider>& capsule : m_CapsuleColliders)
    {
        if ((CapsuleCollider*)capsule == nullptr)
            continue;
        m_CapsuleIndices.push_back(slot);
        m_CapsuleIndices.push_back(slot + 1);
        slot += 2;
        ++m_ResolvedCapsuleColliders;
    }
    BuildCollisionSpheres();
    m_KitCloth->setCollisionSpheres(m_SphereCollisionData.data(), uint32_t(m_SphereCollisionData.size()));
    m_KitCloth->removeCollisionCapsules();
    for (size_t i = 0; i + 1 < m_CapsuleIndices.size(); i += 2)
        m_KitCloth->addCollisionCapsule(m_CapsuleIndices[i], m_CapsuleIndices[i + 1]);
}

bool Cloth::CollidersChanged() const
{
    for (const PPtr<SphereCollider>& collider : m_SphereColliderList)
        if ((SphereCollider*)collider == nullptr)
            return true;
    uint32_t resolved = 0;
    for (const PPtr<CapsuleCollider>& capsule : m_CapsuleColliders)
        resolved += (CapsuleCollider*)capsule != nullptr ? 1 : 0;
    return resolved != m_ResolvedCapsuleColliders;
}

void Cloth::UpdateColliders()
{
    // A listed collider that went away would leave the capsules recorded at set-up joining the wrong spheres (or
    // spheres past the array): the set-up runs again instead.
    if (m_KitCloth != nullptr && CollidersChanged())
    {
        SetupColliders();
        return;
    }
    BuildCollisionSpheres();
}

void Cloth::BuildCollisionSpheres()
{
    m_SphereCollisionData.clear();
    ::SkinnedMeshRenderer* renderer = FindRenderer();
    if (renderer == nullptr)
        return;
    const Matrix4x4f toRoot = renderer->GetActualRootBone().GetWorldToLocalMatrixNoScale();
    for (const PPtr<SphereCollider>& reference : m_SphereColliderList)
    {
        SphereCollider* collider = reference;
        if (collider == nullptr)
            continue;
        const Vector3f centre = toRoot.MultiplyPoint3(collider->GetGlobalCenter());
        m_SphereCollisionData.push_back(Vector4f(centre.x, centre.y, centre.z,
                                                 collider->GetScaledRadius(Vector3f(1.0f, 1.0f, 1.0f))));
    }
    for (const PPtr<CapsuleCollider>& reference : m_CapsuleColliders)
    {
        CapsuleCollider* capsule = reference;
        if (capsule == nullptr)
            continue;
        const std::pair<float, float> extents = capsule->GetGlobalExtents(Vector3f(1.0f, 1.0f, 1.0f));
        const Matrix4x4f capsuleTransform = capsule->CalculateTransform();
        Matrix4x4f transform;
        MultiplyMatrices4x4(&toRoot, &capsuleTransform, &transform);
        for (float side : {0.5f, -0.5f})
        {
            const Vector3f centre = transform.MultiplyPoint3(Vector3f(side * extents.second, 0.0f, 0.0f));
            m_SphereCollisionData.push_back(Vector4f(centre.x, centre.y, centre.z, extents.first));
        }
    }
}

void Cloth::SetSuspended(bool suspended)
{
    m_SuspendCount += suspended ? 1 : -1;
    if (m_KitCloth == nullptr)
        return;
    if (m_SuspendCount != 0 && !m_KitCloth->isSleeping())
    {
        m_SuspendedAsleep = true;
        m_KitCloth->putToSleep();
    }
    else if (m_SuspendedAsleep)
    {
        m_SuspendedAsleep = false;
        m_KitCloth->wakeUp();
    }
}

void Cloth::SetEnabled(bool enabled)
{
    if (enabled == GetEnabled())
        return;
    Super::SetEnabled(enabled);
    SetSuspended(!enabled);
    ::SkinnedMeshRenderer* renderer = FindRenderer();
    if (enabled)
    {
        m_CurrentBlendWeight = 0.0f;
        m_TargetBlendWeight = 1.0f;
        m_BlendTime = kClothBlendTime;
        m_ResetRequest = true;
        if (renderer != nullptr)
        {
            renderer->SetCloth(this);
            m_LastRootBonePosition = renderer->GetActualRootBone().GetPosition();
        }
    }
    else if (renderer != nullptr)
        renderer->SetCloth(nullptr);
}

void Cloth::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    ApplyConfiguration();
    if (GetGameObjectPtr() == nullptr || !IsActive())
        Cleanup();
    else if (m_KitCloth != nullptr)
        m_WakeRequest = true;
    else
        Create();
    m_SuspendCount = 0;
    if (!GetEnabled())
        SetSuspended(true);
}

void Cloth::Deactivate(DeactivateOperation operation)
{
    Super::Deactivate(operation);
    Cleanup();
}

void Cloth::AddToManager()
{
    GetLateBehaviourManager().AddBehaviour(m_LateUpdateNode, -1);
}

void Cloth::RemoveFromManager()
{
    GetLateBehaviourManager().RemoveBehaviour(m_LateUpdateNode);
}

void Cloth::LateUpdate()
{
    TimeManager* time = GetTimeManagerPtr();
    const float dt = time != nullptr ? time->GetDeltaTime() : 0.0f;
    if (m_KitCloth != nullptr)
    {
        float t[3];
        for (float& value : t)
            value = float(gClothRand.Get() & 0x7FFFFF) * 1.1920930376163597e-07f;
        Vector3f a = m_ExternalAcceleration + Vector3f(m_RandomAcceleration.x * (1.0f - 2.0f * t[0]),
                                                       m_RandomAcceleration.y * (1.0f - 2.0f * t[1]),
                                                       m_RandomAcceleration.z * (1.0f - 2.0f * t[2]));
        ::SkinnedMeshRenderer* renderer = FindRenderer();
        const Vector3f current = renderer != nullptr ? renderer->GetActualRootBone().GetPosition() : m_LastRootBonePosition;
        if (m_HasFixedParticles)
        {
            const float inverseDelta = time != nullptr ? time->GetInvDeltaTime() : 0.0f;
            const Vector3f v = (m_LastRootBonePosition - current) * inverseDelta;
            a = a + v * (m_WorldVelocityScale * Magnitude(v));
        }
        m_LastRootBonePosition = current;
        m_KitCloth->setExternalAcceleration(a);
    }
    if (m_CurrentBlendWeight != m_TargetBlendWeight)
    {
        if (m_BlendTime == 0.0f)
            m_CurrentBlendWeight = m_TargetBlendWeight;
        else
        {
            const float step = dt / m_BlendTime;
            if (m_CurrentBlendWeight < m_TargetBlendWeight)
                m_CurrentBlendWeight = std::min(m_TargetBlendWeight, m_CurrentBlendWeight + step);
            else
                m_CurrentBlendWeight = std::max(m_TargetBlendWeight, m_CurrentBlendWeight - step);
        }
        if (m_CurrentBlendWeight == 0.0f && m_TargetBlendWeight == 0.0f)
            SetEnabled(false);
    }
    if (m_KitCloth != nullptr && m_WakeRequest && !m_SuspendedAsleep)
        m_KitCloth->wakeUp();
    m_WakeRequest = false;
}

void Cloth::SetUpSkinnedBuffers(void* positions, void* normals, void*, unsigned long stride)
{
    ::SkinnedMeshRenderer* renderer = FindRenderer();
    if (renderer == nullptr)
        return;
    Mesh* mesh = renderer->GetMesh();
    if (mesh != (Mesh*)m_Mesh || (mesh != nullptr && mesh->GetVertexCount() != m_NumMeshVertices))
        Create();
    if (m_KitCloth == nullptr || positions == nullptr || mesh == nullptr)
        return;
    uint8_t* skinned = static_cast<uint8_t*>(positions);
    uint8_t* skinnedNormals = static_cast<uint8_t*>(normals);
    Transform& root = renderer->GetActualRootBone();
    Vector3f rootPosition;
    Quaternionf rootRotation;
    root.GetPositionAndRotation(rootPosition, rootRotation);
    const rbk::Pose rootPose(rootPosition, rootRotation);
    m_KitCloth->setTargetPose(rootPose);

    const uint32_t vertexCount = std::min<uint32_t>(m_NumMeshVertices, uint32_t(m_VertexTranslationTable.size()));
    if (m_ResetRequest || !IsWorldPlaying())
    {
        m_ResetRequest = false;
        std::vector<rbk::ClothParticle> particles(m_KitCloth->lockParticleData(),
                                                  m_KitCloth->lockParticleData() + m_KitCloth->getNbParticles());
        for (uint32_t i = 0; i < vertexCount; ++i)
        {
            const uint16_t p = m_VertexTranslationTable[i];
            if (p >= particles.size())
                continue;
            const Vector3f v = ClothReadVector(skinned, stride, i);
            particles[p].x = v.x;
            particles[p].y = v.y;
            particles[p].z = v.z;
        }
        m_KitCloth->setParticles(particles.data(), particles.data());
        m_KitCloth->setGlobalPose(rootPose);
        m_KitCloth->clearInterpolation();
    }

    const Vector3f lossy = root.GetWorldScaleLossy();
    const float s = (lossy.x + lossy.y + lossy.z) / 3.0f;
    std::vector<rbk::ClothParticleMotionConstraint>& motion = m_MotionScratch;
    motion.assign(m_NumParticles, rbk::ClothParticleMotionConstraint());
    bool scaled = false;
    for (uint32_t i = 0; i < vertexCount; ++i)
    {
        const uint16_t p = m_VertexTranslationTable[i];
        if (p >= m_NumParticles)
            continue;
        const Vector3f v = ClothReadVector(skinned, stride, i);
        const float maxDistance = m_Coefficients[p].maxDistance;
        motion[p] = {v.x, v.y, v.z, maxDistance < kClothUnconstrained ? s * maxDistance : kClothUnconstrained};
        scaled |= maxDistance < kClothUnconstrained;
    }
    if (scaled || m_CurrentBlendWeight != 1.0f)
        m_KitCloth->setMotionConstraints(motion.data());
    else if (m_KitCloth->getNbMotionConstraints() != 0)
        m_KitCloth->setMotionConstraints(nullptr);

    bool anySeparation = false;
    if (skinnedNormals != nullptr)
    {
        const float e = Magnitude(mesh->GetLocalAABB().GetExtent());
        std::vector<rbk::ClothParticleSeparationConstraint>& separation = m_SeparationScratch;
        separation.assign(m_NumParticles, rbk::ClothParticleSeparationConstraint());
        for (uint32_t i = 0; i < vertexCount; ++i)
        {
            const uint16_t p = m_VertexTranslationTable[i];
            if (p >= m_NumParticles)
                continue;
            const float f = std::min(2.0f * m_Coefficients[p].maxDistance, e);
            const float h = m_Coefficients[p].collisionSphereDistance + f;
            const Vector3f centre = ClothReadVector(skinned, stride, i) - ClothReadVector(skinnedNormals, stride, i) * h;
            separation[p] = {centre.x, centre.y, centre.z, h < kClothUnconstrained ? s * f : f};
            anySeparation |= h < kClothUnconstrained;
        }
        if (anySeparation)
            m_KitCloth->setSeparationConstraints(separation.data());
    }
    if (!anySeparation && m_KitCloth->getNbSeparationConstraints() != 0)
        m_KitCloth->setSeparationConstraints(nullptr);

    m_SkinnedPositions = skinned;
    m_SkinnedNormals = skinnedNormals;
    m_SkinnedStride = stride;
    UpdateColliders();
    if (!m_SphereCollisionData.empty())
        m_KitCloth->setCollisionSpheres(m_SphereCollisionData.data(), uint32_t(m_SphereCollisionData.size()));
}

void Cloth::ReadBackSkinnedBuffers()
{
    if (m_SkinnedPositions == nullptr || m_KitCloth == nullptr)
        return;
    const rbk::ClothParticle* particles = m_KitCloth->lockParticleData();
    if (particles == nullptr)
        return;
    const uint32_t vertexCount = std::min<uint32_t>(m_NumMeshVertices, uint32_t(m_VertexTranslationTable.size()));
    std::vector<rbk::ClothParticleMotionConstraint>& motion = m_ReadBackMotion;
    motion.clear();
    const float w = m_CurrentBlendWeight;
    if (w != 1.0f && m_KitCloth->getNbMotionConstraints() != 0)
    {
        motion.resize(m_KitCloth->getNbMotionConstraints());
        m_KitCloth->getMotionConstraints(motion.data());
    }
    m_Vertices.resize_initialized(m_NumParticles, Vector3f(0.0f, 0.0f, 0.0f));
    for (uint32_t i = 0; i < vertexCount; ++i)
    {
        const uint16_t p = m_VertexTranslationTable[i];
        if (p >= m_NumParticles)
            continue;
        Vector3f position = ClothToVector(particles[p]);
        if (!motion.empty())
            position = Vector3f(motion[p].x, motion[p].y, motion[p].z) * (1.0f - w) + position * w;
        m_Vertices[p] = position;
        ClothWriteVector(m_SkinnedPositions, m_SkinnedStride, i, position);
    }
    if (m_SkinnedNormals != nullptr)
    {
        UpdateNormals();
        for (uint32_t i = 0; i < vertexCount; ++i)
        {
            const uint16_t p = m_VertexTranslationTable[i];
            if (p < m_Normals.size())
                ClothWriteVector(m_SkinnedNormals, m_SkinnedStride, i, m_Normals[p]);
        }
    }
    UpdateWorldBounds();
}
} // namespace Korva
