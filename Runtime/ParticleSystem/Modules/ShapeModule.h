#pragma once

// Where new particles start and in which direction they leave: thirteen emitter shapes, a mesh among them.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/BaseClasses/UserList.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Utilities/dynamic_array.h"

#include <memory>
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Random.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"

class Mesh;
class ParticleSystem;
class ParticleSystemParticles;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;

enum EmitterShapeType
{
    kShapeSphere = 0,
    kShapeSphereShell = 1,
    kShapeHemisphere = 2,
    kShapeHemisphereShell = 3,
    kShapeCone = 4,
    kShapeBox = 5,
    kShapeMesh = 6,
    kShapeConeShell = 7,
    kShapeConeVolume = 8,
    kShapeConeVolumeShell = 9,
    kShapeCircle = 10,
    kShapeCircleEdge = 11,
    kShapeEdge = 12,
    kShapeTypeCount
};

enum MeshPlacementMode
{
    kPlaceVertex = 0,
    kPlaceEdge = 1,
    kPlaceTriangle = 2
};

struct ParticleSystemEmitterMeshVertex
{
    Vector3f position;
    Vector3f normal;
    ColorRGBA32 color;
};

struct MeshTriangleData
{
    float area;
    uint16_t indices[3];
};

class ShapeModule : public ParticleSystemModule
{
public:
    ShapeModule();
    ~ShapeModule();

    void Start(const ParticleSystemReadOnlyState& ro, const ParticleSystemState& state,
               ParticleSystemParticles& particles, const Matrix4x4f& emissionMatrix, unsigned long fromIndex,
               float dt);
    // Type and placement into their ranges, angle 0..90, radius at least 0.01, sizes and length not negative,
    // arc 0..360.
    void CheckConsistency();
    void AwakeFromLoad(ParticleSystem* system, const ParticleSystemReadOnlyState& ro);
    void ResetSeed(const ParticleSystemReadOnlyState& ro);
    // Rebuilds the vertex and triangle tables from the cached mesh.
    void DidModifyMeshData();
    // Drops the cached mesh; mesh emission does nothing until the next AwakeFromLoad.
    void DidDeleteMesh(ParticleSystem* system);
    void MainThreadCleanup();
    // The shape's part of the bounds of a procedurally simulated system; distances = (s0, s1).
    void CalculateProceduralBounds(MinMaxAABB& box, const Vector3f& scale, Vector2f distances) const;

    // Stores offset p and direction d for particle i (both changed in place).
    static void EmitterStoreData(const Matrix4x4f& M, const Vector3f& scale, ParticleSystemParticles& particles,
                                 unsigned long i, Vector3f& p, Vector3f& d, Rand& random, bool randomDirection);
    static void GetPositionMesh(Vector3f& p, Vector3f& normal, ColorRGBA32& c,
                                const ParticleSystemEmitterMeshVertex* vertices, int vertexCount,
                                const MeshTriangleData* triangles, int triangleCount, float totalArea,
                                Rand& random, bool edge);
    static float BuildMeshAreaTable(MeshTriangleData* table, const uint16_t* indices, int triangleCount,
                                    const Vector3f* positions);

    Mesh* GetCachedMesh() const { return m_CachedMesh; }
    const dynamic_array<ParticleSystemEmitterMeshVertex>& GetVertexTable() const { return m_Vertices; }
    const dynamic_array<MeshTriangleData>& GetTriangleTable() const { return m_Triangles; }
    float GetTotalArea() const { return m_TotalArea; }
    bool IsLinkedToMesh() const { return m_MeshNode && m_MeshNode->IsInList(); }

    static const char* GetTypeString() { return "ShapeModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(type, "type");
        transfer.Transfer(radius, "radius");
        transfer.Transfer(angle, "angle");
        transfer.Transfer(length, "length");
        transfer.Transfer(boxX, "boxX");
        transfer.Transfer(boxY, "boxY");
        transfer.Transfer(boxZ, "boxZ");
        transfer.Transfer(arc, "arc");
        transfer.Transfer(placementMode, "placementMode");
        transfer.Transfer(m_Mesh, "m_Mesh");
        transfer.Transfer(randomDirection, "randomDirection");
        transfer.Align();
        // Cones stored before the flag existed always chose random directions.
        if (transfer.IsOldVersion(1) && type == kShapeCone)
            randomDirection = true;
    }

    int type;
    float radius;
    float angle; // degrees
    float length;
    float boxX, boxY, boxZ;
    float arc; // degrees
    int placementMode;
    PPtr<Mesh> m_Mesh;
    bool randomDirection;
    Rand random;

private:
    void ClearMeshTables();

    Mesh* m_CachedMesh;
    dynamic_array<ParticleSystemEmitterMeshVertex> m_Vertices;
    dynamic_array<MeshTriangleData> m_Triangles;
    float m_TotalArea;
    std::unique_ptr<UserListNode> m_MeshNode; // made for its owner at the first AwakeFromLoad
};
