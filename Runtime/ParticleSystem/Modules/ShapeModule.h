#pragma once

// Stand-in until the shape module is built: its settings, stored form, checks and generator. Particles keep the
// initial module's position and direction; the mesh tables are not built.
#include "Runtime/BaseClasses/PPtr.h"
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

class ShapeModule : public ParticleSystemModule
{
public:
    ShapeModule();

    void Start(const ParticleSystemReadOnlyState& ro, const ParticleSystemState& state,
               ParticleSystemParticles& particles, const Matrix4x4f& emissionMatrix, unsigned long fromIndex,
               float dt);
    // Type and placement into their ranges, angle 0..90, radius at least 0.01, sizes and length not negative,
    // arc 0..360.
    void CheckConsistency();
    void AwakeFromLoad(ParticleSystem* system, const ParticleSystemReadOnlyState& ro);
    void ResetSeed(const ParticleSystemReadOnlyState& ro);
    void DidModifyMeshData() {}
    void DidDeleteMesh(ParticleSystem*) {}
    void MainThreadCleanup() {}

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
};
