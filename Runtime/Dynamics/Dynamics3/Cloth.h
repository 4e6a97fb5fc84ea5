#pragma once

// The cloth component: the mesh of the SkinnedMeshRenderer on its game object, simulated by the kit's cloth solver
// in the physics manager's cloth scene. The skinned pose drives it (per-particle coefficients say how far a particle
// may leave it), sphere and capsule colliders push it away, and the simulated vertices go back to the renderer.
#include <cstdint>
#include <utility>
#include <vector>

#include "Platform/RigidBodyKit/KitCloth.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Random.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Utilities/dynamic_array.h"

class CapsuleCollider;
class Mesh;
class SkinnedMeshRenderer;
class SphereCollider;
struct ClothTestAccess;
namespace rbk
{
class Scene;
}

// How far a particle may leave its skinned position, and where its back-stop sphere begins behind the surface.
struct ClothConstrainCoefficients
{
    float maxDistance;
    float collisionSphereDistance;

    static const char* GetTypeString() { return "ClothConstrainCoefficients"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(maxDistance, "maxDistance");
        transfer.Transfer(collisionSphereDistance, "collisionSphereDistance");
    }
};

// The largest finite float: a particle free to go anywhere.
const float kClothUnconstrained = 3.40282347e38f;

// Shared by every cloth's random acceleration; the state `Rand` gets from seed 1.
extern Rand gClothRand;

namespace Korva
{
class Cloth : public Behaviour
{
    REGISTER_DERIVED_CLASS(Cloth, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::pair<PPtr<SphereCollider>, PPtr<SphereCollider> > SphereColliderPair;

    Cloth(MemLabelId label, ObjectCreationMode mode);
    ~Cloth() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    void Deactivate(DeactivateOperation operation) override;
    void LateUpdate() override;
    void SetEnabled(bool enabled) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Clamped with a logged error, stored, and applied to the kit cloth when there is one.
    void SetStretchingStiffness(float value);
    void SetBendingStiffness(float value);
    void SetUseTethers(bool value);
    void SetDamping(float value);
    void SetFriction(float value);
    void SetCollisionMassScale(float value);
    void SetUseVirtualParticles(bool value);
    void SetSolverFrequency(uint32_t value);
    void SetSleepThreshold(float value);
    // Every setting again, to the kit cloth.
    void ApplyConfiguration();

    void Create();
    void Cleanup();
    void SetupColliders();
    void UpdateColliders();
    void UpdateNormals();
    void SetSuspended(bool suspended);

    // The frame step: the renderer's skinned output drives the cloth, then the simulated vertices go back.
    void SetUpSkinnedBuffers(void* positions, void* normals, void* tangents, unsigned long stride);
    void ReadBackSkinnedBuffers();

    // World bounds of the simulated particles, set at creation and by each read-back.
    const AABB& GetWorldBoundingBox() const { return m_WorldBoundingBox; }
    void SetWorldBoundingBox(const AABB& box) { m_WorldBoundingBox = box; }
    rbk::Cloth* GetKitCloth() const { return m_KitCloth; }
    uint32_t GetParticleCount() const { return m_NumParticles; }
    uint32_t GetVertexCount() const { return m_NumMeshVertices; }
    const dynamic_array<Vector3f>& GetParticlePositions() const { return m_Vertices; }
    const dynamic_array<Vector3f>& GetParticleNormals() const { return m_Normals; }
    const dynamic_array<uint16_t>& GetTriangles() const { return m_Triangles; }
    const dynamic_array<Vector4f>& GetCollisionSpheres() const { return m_SphereCollisionData; }
    bool HasFixedParticles() const { return m_HasFixedParticles; }
    const dynamic_array<uint32_t>& GetCapsuleIndices() const { return m_CapsuleIndices; }
    float GetBlendWeight() const { return m_CurrentBlendWeight; }
    int GetSuspendCount() const { return m_SuspendCount; }

    float m_StretchingStiffness;
    float m_BendingStiffness;
    bool m_UseTethers;
    bool m_UseGravity;
    float m_Damping;
    Vector3f m_ExternalAcceleration;
    Vector3f m_RandomAcceleration;
    float m_WorldVelocityScale;
    float m_WorldAccelerationScale;
    float m_Friction;
    float m_CollisionMassScale;
    bool m_UseContinuousCollision;
    bool m_UseVirtualParticles;
    uint32_t m_SolverFrequency;
    float m_SleepThreshold;
    dynamic_array<ClothConstrainCoefficients> m_Coefficients;
    dynamic_array<PPtr<CapsuleCollider> > m_CapsuleColliders;
    dynamic_array<SphereColliderPair> m_SphereColliders;

private:
    friend struct ::ClothTestAccess; // the blend target and the request flags, which no operation sets directly

    void SetDefaults();
    ::SkinnedMeshRenderer* FindRenderer() const;
    void UpdateWorldBounds();
    bool CollidersChanged() const;
    void ReleaseKitCloth();
    void BuildCollisionSpheres();

    rbk::Cloth* m_KitCloth;
    rbk::Scene* m_ClothScene;
    PPtr<Mesh> m_Mesh;
    uint32_t m_NumParticles;
    uint32_t m_NumMeshVertices;
    dynamic_array<uint16_t> m_VertexTranslationTable; // mesh vertex -> particle
    dynamic_array<uint16_t> m_Triangles;
    dynamic_array<Vector3f> m_Vertices;
    dynamic_array<Vector3f> m_Normals;
    AABB m_WorldBoundingBox;
    dynamic_array<PPtr<SphereCollider> > m_SphereColliderList; // distinct, in set-up order
    dynamic_array<uint32_t> m_CapsuleIndices;                  // pairs of sphere slots
    uint32_t m_ResolvedCapsuleColliders;
    dynamic_array<Vector4f> m_SphereCollisionData;
    // Constraint lists rebuilt every frame, kept for their room.
    std::vector<rbk::ClothParticleMotionConstraint> m_MotionScratch;
    std::vector<rbk::ClothParticleSeparationConstraint> m_SeparationScratch;
    std::vector<rbk::ClothParticleMotionConstraint> m_ReadBackMotion;
    uint8_t* m_SkinnedPositions;
    uint8_t* m_SkinnedNormals;
    unsigned long m_SkinnedStride;
    float m_CurrentBlendWeight;
    float m_TargetBlendWeight;
    float m_BlendTime;
    int m_SuspendCount;
    bool m_SuspendedAsleep;
    bool m_WakeRequest;
    bool m_ResetRequest;
    bool m_HasFixedParticles;
    Vector3f m_LastRootBonePosition;
    BehaviourListNode m_LateUpdateNode;
};
} // namespace Korva

template<class TransferFunction>
void Korva::Cloth::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    const TransferMetaFlags kClothVectorFlag = (TransferMetaFlags)0x200000;
    transfer.Transfer(m_StretchingStiffness, "m_StretchingStiffness");
    transfer.Transfer(m_BendingStiffness, "m_BendingStiffness");
    transfer.Transfer(m_UseTethers, "m_UseTethers");
    transfer.Transfer(m_UseGravity, "m_UseGravity");
    transfer.Align();
    transfer.Transfer(m_Damping, "m_Damping");
    transfer.Transfer(m_ExternalAcceleration, "m_ExternalAcceleration", kClothVectorFlag);
    transfer.Transfer(m_RandomAcceleration, "m_RandomAcceleration", kClothVectorFlag);
    transfer.Transfer(m_WorldVelocityScale, "m_WorldVelocityScale");
    transfer.Transfer(m_WorldAccelerationScale, "m_WorldAccelerationScale");
    transfer.Transfer(m_Friction, "m_Friction");
    transfer.Transfer(m_CollisionMassScale, "m_CollisionMassScale");
    transfer.Transfer(m_UseContinuousCollision, "m_UseContinuousCollision");
    transfer.Transfer(m_UseVirtualParticles, "m_UseVirtualParticles");
    transfer.Align();
    transfer.Transfer(m_SolverFrequency, "m_SolverFrequency");
    transfer.Transfer(m_SleepThreshold, "m_SleepThreshold");
    transfer.Transfer(m_Coefficients, "m_Coefficients", kHideInEditorMask);
    transfer.Align();
    transfer.Transfer(m_CapsuleColliders, "m_CapsuleColliders");
    transfer.Transfer(m_SphereColliders, "m_SphereColliders");
}

void RegisterClass_Cloth();
