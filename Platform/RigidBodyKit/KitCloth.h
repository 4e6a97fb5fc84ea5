#pragma once

// The kit's cloth: a fabric (rest lengths of the stretch, bending and tether constraints of a triangle mesh) and
// cloths over it, solved by position-based dynamics in the cloth's own frame. A cloth is driven by its target pose,
// pinned or held near a pose by motion constraints, kept off a back-stop by separation constraints, and pushed out
// of collision spheres and the capsules between pairs of them (all in the cloth's frame).

#include <cstdint>
#include <vector>

#include "Platform/RigidBodyKit/KitGeometry.h"
#include "Runtime/Math/Vector4.h"

namespace rbk
{
// A particle as the kit takes and gives it: position, then inverse weight (0 pins the particle). 16 bytes.
struct ClothParticle
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float invWeight = 0.0f;

    ClothParticle() {}
    ClothParticle(const Vector3f& position, float inverseWeight)
        : x(position.x), y(position.y), z(position.z), invWeight(inverseWeight)
    {
    }
    Vector3f position() const { return Vector3f(x, y, z); }
};

// A sphere a particle may not leave (motion) or enter (separation): centre and radius.
struct ClothParticleMotionConstraint
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float radius = 0.0f;
};
typedef ClothParticleMotionConstraint ClothParticleSeparationConstraint;

enum class ClothFabricPhaseType : uint32_t
{
    eINVALID = 0,
    eVERTICAL = 1,   // edges along gravity
    eHORIZONTAL = 2, // the other mesh edges
    eBENDING = 3,    // across each edge shared by two triangles
    eSHEARING = 4,
    eCOUNT = 5
};

struct ClothStretchConfig
{
    float stiffness = 1.0f;
    float stiffnessMultiplier = 1.0f;
    float compressionLimit = 1.0f;
    float stretchLimit = 1.0f;
};

struct ClothTetherConfig
{
    float stiffness = 1.0f;
    float stretchLimit = 1.0f;
};

enum ClothFlag : uint32_t
{
    eCLOTH_GPU = 1,
    eCLOTH_SWEPT_CONTACT = 2,
    eCLOTH_SCENE_COLLISION = 4
};

// Actor flag of a cloth: gravity does not act on it.
const uint32_t kClothActorDisableGravity = 2;

// The mesh a fabric is made from: points (positions and inverse weights, `pointStride` bytes apart) and 16-bit
// triangles (`triangleStride` bytes apart).
struct ClothMeshDesc
{
    const void* points = nullptr;
    uint32_t pointCount = 0;
    uint32_t pointStride = sizeof(ClothParticle);
    const uint16_t* triangles = nullptr;
    uint32_t triangleCount = 0;
    uint32_t triangleStride = 6;
};

class ClothFabric
{
public:
    struct Constraint
    {
        uint32_t first;
        uint32_t second;
        float restLength;
    };
    struct Tether
    {
        uint32_t anchor; // a fixed particle
        float length;    // along the mesh
    };

    uint32_t getNbParticles() const { return m_ParticleCount; }
    uint32_t getNbPhases() const { return uint32_t(m_Phases.size()); }
    ClothFabricPhaseType getPhaseType(uint32_t phase) const { return m_PhaseTypes[phase]; }
    const std::vector<Constraint>& getPhase(uint32_t phase) const { return m_Phases[phase]; }
    // One per particle: the nearest fixed particle along the mesh, or anchor = the particle itself (no tether).
    const std::vector<Tether>& getTethers() const { return m_Tethers; }
    void release();

private:
    friend ClothFabric* ClothFabricCreate(const ClothMeshDesc& desc, const Vector3f& gravityDirection,
                                          bool useGeodesicTether);
    uint32_t m_ParticleCount = 0;
    std::vector<ClothFabricPhaseType> m_PhaseTypes;
    std::vector<std::vector<Constraint> > m_Phases;
    std::vector<Tether> m_Tethers;
};

// Null for a mesh without points or with a triangle index past the points.
ClothFabric* ClothFabricCreate(const ClothMeshDesc& desc, const Vector3f& gravityDirection, bool useGeodesicTether);

class Cloth
{
public:
    void release();

    ClothFabric& getFabric() const { return *m_Fabric; }
    uint32_t getNbParticles() const { return uint32_t(m_Current.size()); }

    // The particles in the cloth's frame; valid until the next step or set call.
    const ClothParticle* lockParticleData() const { return m_Current.data(); }
    const ClothParticle* getPreviousParticles() const { return m_Previous.data(); }
    // Previous null: the same as current (no velocity).
    void setParticles(const ClothParticle* current, const ClothParticle* previous);

    void setGlobalPose(const Pose& pose);
    Pose getGlobalPose() const { return m_GlobalPose; }
    // Where the frame moves during the next step; the particles follow as the inertia scale says.
    void setTargetPose(const Pose& pose);
    Pose getTargetPose() const { return m_TargetPose; }
    // The next step moves the frame without the particles feeling it.
    void clearInterpolation();

    void setExternalAcceleration(const Vector3f& acceleration) { m_ExternalAcceleration = acceleration; }
    Vector3f getExternalAcceleration() const { return m_ExternalAcceleration; }
    void setStretchConfig(ClothFabricPhaseType type, const ClothStretchConfig& config);
    ClothStretchConfig getStretchConfig(ClothFabricPhaseType type) const;
    void setTetherConfig(const ClothTetherConfig& config) { m_TetherConfig = config; }
    ClothTetherConfig getTetherConfig() const { return m_TetherConfig; }
    void setDampingCoefficient(const Vector3f& damping) { m_Damping = damping; }
    Vector3f getDampingCoefficient() const { return m_Damping; }
    void setInertiaScale(float scale) { m_InertiaScale = scale; }
    float getInertiaScale() const { return m_InertiaScale; }
    void setFrictionCoefficient(float friction) { m_Friction = friction; }
    float getFrictionCoefficient() const { return m_Friction; }
    void setCollisionMassScale(float scale) { m_CollisionMassScale = scale; }
    float getCollisionMassScale() const { return m_CollisionMassScale; }
    // Iterations per second; at least 1.
    void setSolverFrequency(float frequency);
    float getSolverFrequency() const { return m_SolverFrequency; }
    void setSleepLinearVelocity(float velocity) { m_SleepVelocity = velocity; }
    float getSleepLinearVelocity() const { return m_SleepVelocity; }
    void setClothFlag(ClothFlag flag, bool value);
    uint32_t getClothFlags() const { return m_ClothFlags; }
    void setActorFlag(uint32_t flag, bool value);
    uint32_t getActorFlags() const { return m_ActorFlags; }

    // One per particle, or null to remove them.
    void setMotionConstraints(const ClothParticleMotionConstraint* constraints);
    uint32_t getNbMotionConstraints() const { return uint32_t(m_MotionConstraints.size()); }
    bool getMotionConstraints(ClothParticleMotionConstraint* out) const;
    void setSeparationConstraints(const ClothParticleSeparationConstraint* constraints);
    uint32_t getNbSeparationConstraints() const { return uint32_t(m_SeparationConstraints.size()); }
    bool getSeparationConstraints(ClothParticleSeparationConstraint* out) const;

    // Centre (x, y, z) and radius (w) in the cloth's frame.
    void setCollisionSpheres(const Vector4f* spheres, uint32_t count);
    uint32_t getNbCollisionSpheres() const { return uint32_t(m_Spheres.size()); }
    const Vector4f* getCollisionSpheres() const { return m_Spheres.data(); }
    // Between two sphere slots; a capsule whose slots are not both filled is skipped by the solver.
    void addCollisionCapsule(uint32_t first, uint32_t second);
    void removeCollisionCapsules() { m_Capsules.clear(); }
    uint32_t getNbCollisionCapsules() const { return uint32_t(m_Capsules.size() / 2); }
    const uint32_t* getCollisionCapsules() const { return m_Capsules.data(); }

    // Extra collision points: four indices each (three particles and a weight entry), weights three floats each.
    void setVirtualParticles(uint32_t count, const uint32_t* indices, uint32_t weightCount, const Vector3f* weights);
    uint32_t getNbVirtualParticles() const { return uint32_t(m_VirtualIndices.size() / 4); }
    uint32_t getNbVirtualParticleWeights() const { return uint32_t(m_VirtualWeights.size()); }

    void wakeUp();
    void putToSleep() { m_Sleeping = true; }
    bool isSleeping() const { return m_Sleeping; }

    // World-space box of the particles, its extents scaled by `inflation`.
    Bounds3 getWorldBounds(float inflation = 1.01f) const;

    // One step of `dt` seconds under `gravity` (world space): ceil(dt * solver frequency) iterations.
    void simulate(float dt, const Vector3f& gravity);

    void* userData = nullptr;

private:
    friend Cloth* CreateCloth(const Pose& globalPose, ClothFabric& fabric, const ClothParticle* particles,
                              uint32_t flags);
    void SolveIteration(float h, const Vector3f& acceleration);
    void CollideParticle(uint32_t index, Vector3f& position);

    ClothFabric* m_Fabric = nullptr;
    std::vector<ClothParticle> m_Current;
    std::vector<ClothParticle> m_Previous;
    Pose m_GlobalPose;
    Pose m_TargetPose;
    bool m_Interpolate = true;
    Vector3f m_ExternalAcceleration = Vector3f(0.0f, 0.0f, 0.0f);
    ClothStretchConfig m_StretchConfig[uint32_t(ClothFabricPhaseType::eCOUNT)];
    ClothTetherConfig m_TetherConfig;
    Vector3f m_Damping = Vector3f(0.0f, 0.0f, 0.0f);
    float m_InertiaScale = 1.0f;
    float m_Friction = 0.0f;
    float m_CollisionMassScale = 0.0f;
    float m_SolverFrequency = 60.0f;
    float m_SleepVelocity = 0.0f;
    uint32_t m_ClothFlags = 0;
    uint32_t m_ActorFlags = 0;
    bool m_Sleeping = false;
    uint32_t m_QuietSteps = 0;
    std::vector<ClothParticleMotionConstraint> m_MotionConstraints;
    std::vector<ClothParticleSeparationConstraint> m_SeparationConstraints;
    std::vector<Vector4f> m_Spheres;
    std::vector<uint32_t> m_Capsules;
    std::vector<uint32_t> m_VirtualIndices;
    std::vector<Vector3f> m_VirtualWeights;
};

// Null without particles or for a particle count other than the fabric's.
Cloth* CreateCloth(const Pose& globalPose, ClothFabric& fabric, const ClothParticle* particles, uint32_t flags);
} // namespace rbk
