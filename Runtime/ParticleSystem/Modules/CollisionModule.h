#pragma once

// Collision: after the particles have moved, bounces them off planes given by transforms or off the scene's
// colliders, slows them, shortens their lives, kills the slow ones and records hits for scripts. World collisions
// of quality 1 and above trade exactness for speed: a per-frame ray budget and a cache of hit planes.
#include <cstddef>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Geometry/PlaneColliderCache.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/Utilities/BitField.h"

class IRaycast;
class ParticleSystemParticles;
class Transform;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;

enum ParticleSystemCollisionType
{
    kCollisionTypePlanes = 0,
    kCollisionTypeWorld = 1
};

// The module's settings as one update uses them.
struct ParticleSystemCollisionParameters
{
    float bounceFactor;       // 1 - bounce
    float energyLossOnCollision;
    float minKillSpeedSqr;
    float particleRadius;
    float dampen;             // 1 - dampen
    PlaneColliderCache_dense_hashmap* planeColliderCache; // null below quality 1
    IRaycast* raycastInterface;
    size_t rayBudget;
    size_t nextParticleToTrace;
    float voxelSize;
};

// The plane one particle may hit this step.
struct ColliderInfo
{
    Plane m_Plane; // distance kNoPlaneDistance: no plane
    bool m_Exact;  // the plane of a hit along this step's own movement
    int m_ColliderInstanceID;
    int m_RigidBodyOrColliderInstanceID;
};

struct CollisionInfo
{
    size_t m_NumParticlesRaycast;
    size_t m_NumCachedPlanes;
    size_t m_NumPlaneHits;
    ColliderInfo* m_ColliderInfos; // one per particle
};

class CollisionModule : public ParticleSystemModule
{
public:
    enum
    {
        kMaxNumPlanes = 6
    };
    static const float kNoPlaneDistance;
    static const float kWorldSurfaceOffset;

    CollisionModule();

    // dampen, bounce and energy loss into their ranges; particleRadius at least 0.01; a voxelSize that is not
    // above 0 back to 0.5.
    void CheckConsistency();

    // Main thread, before the job: the planes of the resolving plane references, in the simulation space.
    void AllocateAndCache(const ParticleSystemReadOnlyState& roState, ParticleSystemState& state);
    static void FreeCache(ParticleSystemState& state);
    // Collides the particles from fromIndex to the end after a step of deltaTime.
    void Update(const ParticleSystemReadOnlyState& roState, ParticleSystemState& state,
                ParticleSystemParticles& particles, size_t fromIndex, float deltaTime);

    static void PlaneCollision(const ParticleSystemState& state, const ParticleSystemParticles& particles,
                               CollisionInfo& info, const ParticleSystemCollisionParameters& params,
                               size_t fromIndex);
    static void WorldCollision(CollisionInfo& info, const ParticleSystemReadOnlyState& roState,
                               const ParticleSystemState& state, const ParticleSystemParticles& particles,
                               const ParticleSystemCollisionParameters& params, size_t fromIndex, int layerMask,
                               float deltaTime);
    static void ReadCache(CollisionInfo& info, const ParticleSystemReadOnlyState& roState,
                          const ParticleSystemState& state, const ParticleSystemParticles& particles,
                          const ParticleSystemCollisionParameters& params, size_t fromIndex, size_t toIndex,
                          float deltaTime);
    static void PerformPlaneCollisions(bool worldCollision, const ParticleSystemReadOnlyState& roState,
                                       ParticleSystemState& state, ParticleSystemParticles& particles,
                                       const ParticleSystemCollisionParameters& params, CollisionInfo& info,
                                       size_t fromIndex, float deltaTime);
    // Bounces particle i off the contact point's plane; records collision sub-emits, energy loss and the event.
    static void CalculateCollisionResponse(const ParticleSystemReadOnlyState& roState, ParticleSystemState& state,
                                           ParticleSystemParticles& particles, size_t index,
                                           const ParticleSystemCollisionParameters& params,
                                           const Vector3f& position, const Vector3f& velocity,
                                           const Vector3f& contactPoint, const ColliderInfo& hit);

    PlaneColliderCache_dense_hashmap& GetPlaneColliderCache() { return m_PlaneColliderCache; }

    static const char* GetTypeString() { return "CollisionModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(type, "type");
        transfer.Transfer(plane0, "plane0");
        transfer.Transfer(plane1, "plane1");
        transfer.Transfer(plane2, "plane2");
        transfer.Transfer(plane3, "plane3");
        transfer.Transfer(plane4, "plane4");
        transfer.Transfer(plane5, "plane5");
        transfer.Transfer(dampen, "dampen");
        transfer.Transfer(bounce, "bounce");
        transfer.Transfer(energyLossOnCollision, "energyLossOnCollision");
        transfer.Transfer(minKillSpeed, "minKillSpeed");
        transfer.Transfer(particleRadius, "particleRadius");
        transfer.Align();
        transfer.Transfer(collidesWith, "collidesWith");
        transfer.Transfer(quality, "quality");
        transfer.Align();
        transfer.Transfer(voxelSize, "voxelSize");
        transfer.Transfer(collisionMessages, "collisionMessages");
    }

    PPtr<Transform>& GetPlane(int i) { return (&plane0)[i]; }
    const PPtr<Transform>& GetPlane(int i) const { return (&plane0)[i]; }

    int type; // ParticleSystemCollisionType
    PPtr<Transform> plane0, plane1, plane2, plane3, plane4, plane5;
    float dampen;
    float bounce;
    float energyLossOnCollision;
    float minKillSpeed;
    float particleRadius;
    BitField collidesWith;
    int quality; // 0: every particle every frame, static and moving colliders; 1+: budget, cache, static only
    float voxelSize;
    bool collisionMessages;

private:
    PlaneColliderCache_dense_hashmap m_PlaneColliderCache;
};
