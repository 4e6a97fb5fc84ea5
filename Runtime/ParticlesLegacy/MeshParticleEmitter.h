#pragma once

// The legacy emitter that spawns particles on a mesh: on its vertices, at random or one after another, or anywhere
// on the triangles of its first sub-mesh, with a speed along the surface normal. A MeshFilter on the same object
// hands it its mesh by writing m_Mesh.
#include <cstdint>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"

class Mesh;
namespace legacymeshemitter
{
struct MeshSource;
}

// The mesh emitter's generator (seed 4), re-seeded after every level load.
extern Rand gMeshEmitterRand;
void ResetRandSeedForMeshParticleEmitter();

class MeshParticleEmitter : public ParticleEmitter
{
    REGISTER_DERIVED_CLASS(MeshParticleEmitter, ParticleEmitter)
    DECLARE_OBJECT_SERIALIZE()
public:
    MeshParticleEmitter(MemLabelId label, ObjectCreationMode mode);
    ~MeshParticleEmitter() override;

    static void InitializeClass();
    static void CleanupClass();

    void Reset() override;
    void SetupParticles(ParticleArray& particles, const Vector3f& velocityOffset, const Matrix3x3f& rotation,
                        int firstIndex) override;

    void SetupParticle(int vertexIndex, Particle& p, const Vector3f& velocityOffset, const Matrix4x4f& scaleDelta,
                       const Matrix3x3f& rotation, const Matrix3x3f& normalMatrix, float deltaTime,
                       StrideIterator<Vector3f> vertices, StrideIterator<Vector3f> normals);
    void SetupParticleTri(Particle& p, const Vector3f& velocityOffset, const Matrix4x4f& scaleDelta,
                          const Matrix3x3f& rotation, const Matrix3x3f& normalMatrix, float deltaTime,
                          StrideIterator<Vector3f> vertices, StrideIterator<Vector3f> normals, const uint16_t* indices,
                          int triangleCount);
    void SetupParticleStrip(Particle& p, const Vector3f& velocityOffset, const Matrix4x4f& scaleDelta,
                            const Matrix3x3f& rotation, const Matrix3x3f& normalMatrix, float deltaTime,
                            StrideIterator<Vector3f> vertices, StrideIterator<Vector3f> normals,
                            const uint16_t* indices, int indexCount);

    bool m_InterpolateTriangles = false;
    bool m_Systematic = false;
    float m_MinNormalVelocity = 0.0f;
    float m_MaxNormalVelocity = 0.0f;
    PPtr<Mesh> m_Mesh;
    int m_VertexIndex = 0;

    // How often the mesh's indices were walked (once per mesh and edit).
    int GetMeshCheckCount() const { return m_MeshChecks; }

private:
    // Reads m_Mesh into source; false when it cannot be emitted from (its index check is kept per mesh and stamp).
    bool TakeMesh(legacymeshemitter::MeshSource& source);
    // From a local point and normal on: the draws after the spawn point's choice.
    void SetupParticleAt(const Vector3f& point, const Vector3f& normal, bool hasNormal, Particle& p,
                         const Vector3f& velocityOffset, const Matrix4x4f& scaleDelta, const Matrix3x3f& rotation,
                         const Matrix3x3f& normalMatrix, float deltaTime);
    void SetupTriangle(uint16_t i0, uint16_t i1, uint16_t i2, Particle& p, const Vector3f& velocityOffset,
                       const Matrix4x4f& scaleDelta, const Matrix3x3f& rotation, const Matrix3x3f& normalMatrix,
                       float deltaTime, StrideIterator<Vector3f> vertices, StrideIterator<Vector3f> normals);

    int m_CheckedMeshID = 0;
    uint32_t m_CheckedMeshStamp = 0;
    bool m_CheckedMeshUsable = false;
    int m_MeshChecks = 0;
};

template<class TransferFunction>
void MeshParticleEmitter::Transfer(TransferFunction& transfer)
{
    if (transfer.IsRemapPPtrTransfer())
    {
        // References only: the component part and the mesh.
        Korva::Component::Transfer(transfer);
        transfer.Transfer(m_Mesh, "m_Mesh");
        return;
    }
    Super::Transfer(transfer);
    transfer.Transfer(m_InterpolateTriangles, "m_InterpolateTriangles");
    transfer.Transfer(m_Systematic, "m_Systematic");
    transfer.Align();
    transfer.Transfer(m_MinNormalVelocity, "m_MinNormalVelocity");
    transfer.Transfer(m_MaxNormalVelocity, "m_MaxNormalVelocity");
    transfer.Transfer(m_Mesh, "m_Mesh");
}

void RegisterClass_MeshParticleEmitter();
