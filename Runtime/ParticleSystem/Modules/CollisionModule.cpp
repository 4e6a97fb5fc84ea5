/*
 * Gives each particle at most one plane per step and bounces it there. AllocateAndCache puts the
 * plane transforms into the state; Update then fills one ColliderInfo per particle through
 * PlaneCollision or WorldCollision, and PerformPlaneCollisions resolves these records and removes
 * the dead. The state also carries the ray budget and the next particle to trace from one update
 * to the next. Positions must already be those after the step, because the start of the movement
 * is found by stepping back along the velocity.
 */
#include "Runtime/ParticleSystem/Modules/CollisionModule.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Geometry/IRaycast.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/ParticleSystem/ParticleSystemSubEmitters.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/TestProbe.h"
#include "Runtime/Utilities/dynamic_array.h"

// Marks a record without a plane. PerformPlaneCollisions compares it for equality, so it must be
// assigned as it is and never computed.
const float CollisionModule::kNoPlaneDistance = FLT_MAX;
// Lifts a world contact point just off the surface along the normal; plane collisions use the
// particle radius instead.
const float CollisionModule::kWorldSurfaceOffset = 0.00001f;

namespace collisionmodule
{
const float kMinParticleRadius = 0.01f;
const float kDefaultVoxelSize = 0.5f;
// Collision sub-emitters emit their burst at once, as for a particle of length 1.
const float kSubEmitT = 0.0f;
const float kSubEmitDt = 0.0001f;
const float kSubEmitLength = 1.0f;

float Clamp01(float value)
{
    return std::min(std::max(value, 0.0f), 1.0f);
}

// The previous position of particle i before a step of deltaTime.
Vector3f PreviousPosition(const ParticleSystemParticles& particles, size_t i, float deltaTime)
{
    // Correct only while the velocities are still those that moved the particle, so it has to run
    // before any collision response.
    return particles.position[i] - (particles.velocity[i] + particles.animatedVelocity[i]) * deltaTime;
}

// The IDs are -1 here because 0 already has a meaning: a hit on a plane that has no collider.
void ClearColliderInfo(ColliderInfo& info)
{
    info.m_Plane = Plane(Vector3f::zero, CollisionModule::kNoPlaneDistance);
    info.m_Exact = false;
    info.m_ColliderInstanceID = -1;
    info.m_RigidBodyOrColliderInstanceID = -1;
}
}

CollisionModule::CollisionModule()
    : ParticleSystemModule(false), type(kCollisionTypePlanes), dampen(0.0f), bounce(1.0f),
      energyLossOnCollision(0.0f), minKillSpeed(0.0f), particleRadius(0.01f), collidesWith(0xFFFFFFFFu), quality(0),
      voxelSize(0.5f), collisionMessages(false)
{
}

void CollisionModule::CheckConsistency()
{
    dampen = collisionmodule::Clamp01(dampen);
    // The speed along the normal is multiplied by this value in the bounce: 0 makes the particle
    // slide, 1 keeps the speed and 2 doubles it.
    bounce = std::min(std::max(bounce, 0.0f), 2.0f);
    energyLossOnCollision = collisionmodule::Clamp01(energyLossOnCollision);
    particleRadius = std::max(particleRadius, collisionmodule::kMinParticleRadius);
    // Cells of no size would put the whole world into one cell of the plane cache.
    if (!(voxelSize > 0.0f))
        voxelSize = collisionmodule::kDefaultVoxelSize;
}

void CollisionModule::AllocateAndCache(const ParticleSystemReadOnlyState& roState, ParticleSystemState& state)
{
    // Releases the planes of an earlier call and sets the count to 0, so both early returns below
    // leave a valid empty cache.
    FreeCache(state);
    const Matrix4x4f& matrix = roState.moveWithTransform ? state.worldToLocal : Matrix4x4f::identity;

    Transform* transforms[kMaxNumPlanes];
    int count = 0;
    // References that do not resolve are skipped and the rest packed together, so gaps among the
    // six slots do not reach the collision loop.
    for (int i = 0; i < kMaxNumPlanes; ++i)
        if (Transform* transform = GetPlane(i))
            transforms[count++] = transform;
    if (count == 0)
        return;

    Plane* planes = static_cast<Plane*>(KORVA_MALLOC_ALIGNED(kMemTempAlloc, count * sizeof(Plane), 16));
    if (planes == nullptr)
        return;
    for (int i = 0; i < count; ++i)
    {
        Vector3f position;
        Quaternionf rotation;
        transforms[i]->GetPositionAndRotation(position, rotation);
        Matrix4x4f rotationMatrix;
        QuaternionToMatrix(rotation, rotationMatrix);
        // The plane passes through the transform's position and faces along its Y axis.
        const Vector3f normal = matrix.MultiplyVector3(rotationMatrix.GetAxisY());
        position = matrix.MultiplyPoint3(position);
        float invLength = 1.0f;
        // The matrix may scale the normal, so the distance is scaled by the same inverse length.
        // Normal (0,2,0) at position (0,3,0) gives inverse length 0.5 and distance -6 * 0.5 = -3,
        // which fits the unit normal.
        const Vector3f unitNormal = NormalizeRobust(normal, invLength);
        new (&planes[i]) Plane(unitNormal, -Dot(normal, position) * invLength);
    }
    // The state owns the array from here until FreeCache.
    state.cachedCollision = planes;
    state.numCachedCollision = count;
}

void CollisionModule::FreeCache(ParticleSystemState& state)
{
    if (state.cachedCollision != nullptr)
        KORVA_FREE(kMemTempAlloc, state.cachedCollision);
    state.cachedCollision = nullptr;
    state.numCachedCollision = 0;
}

void CollisionModule::Update(const ParticleSystemReadOnlyState& roState, ParticleSystemState& state,
                             ParticleSystemParticles& particles, size_t fromIndex, float deltaTime)
{
    testprobe::Trace("CollisionModule::Update");
    const size_t count = particles.array_size();
    if (fromIndex >= count)
        return;

    // CalculateCollisionResponse reads this flag back to decide whether to record events.
    particles.SetUsesCollisionEvents(collisionMessages);

    ParticleSystemCollisionParameters params;
    // Kept as 1 - bounce because the response subtracts this share of the normal part; the dampen
    // factor below is likewise the share that remains.
    params.bounceFactor = 1.0f - bounce;
    params.energyLossOnCollision = energyLossOnCollision;
    params.minKillSpeedSqr = minKillSpeed * minKillSpeed;
    params.particleRadius = particleRadius;
    params.dampen = 1.0f - dampen;
    params.planeColliderCache = quality >= 1 ? &m_PlaneColliderCache : nullptr;
    params.raycastInterface = GetRaycastInterface();
    params.rayBudget = state.rayBudget;
    // Tracing resumes where the last update stopped. With 100 particles a stored 40 starts at 40,
    // while a stored 120 is past the end and starts again at fromIndex.
    params.nextParticleToTrace = fromIndex;
    if (state.nextRaycastParticle < count)
        params.nextParticleToTrace = std::max<size_t>(state.nextRaycastParticle, fromIndex);
    params.voxelSize = voxelSize;

    dynamic_array<ColliderInfo> colliderInfos(kMemTempAlloc);
    // Records below fromIndex stay uninitialized, so nothing may read them; those from fromIndex
    // on are cleared next.
    colliderInfos.resize_uninitialized(count);
    for (size_t i = fromIndex; i < count; ++i)
        collisionmodule::ClearColliderInfo(colliderInfos[i]);
    CollisionInfo info;
    info.m_NumParticlesRaycast = 0;
    info.m_NumCachedPlanes = 0;
    info.m_NumPlaneHits = 0;
    info.m_ColliderInfos = colliderInfos.data();

    const bool world = type == kCollisionTypeWorld;
    if (type == kCollisionTypePlanes)
        PlaneCollision(state, particles, info, params, fromIndex);
    else if (world && params.raycastInterface != nullptr)
        WorldCollision(info, roState, state, particles, params, fromIndex, (int)collidesWith.m_Bits, deltaTime);

    // Advances by the budget this update started with. Starting at 80 with budget 50 stores 130,
    // so with 100 particles the next update wraps to fromIndex.
    state.nextRaycastParticle = (uint32_t)(params.nextParticleToTrace + params.rayBudget);
    // Without the cache every particle gets a ray whatever the budget, so more may be cast than
    // remain; the test keeps the unsigned subtraction from wrapping.
    state.rayBudget = state.rayBudget > info.m_NumParticlesRaycast
                          ? (uint32_t)(state.rayBudget - info.m_NumParticlesRaycast)
                          : 0u;

    // With all three counts at 0 no record holds a plane, and the whole resolving pass can be
    // skipped.
    if (info.m_NumParticlesRaycast > 0 || info.m_NumCachedPlanes > 0 || info.m_NumPlaneHits > 0)
    {
        PerformPlaneCollisions(world, roState, state, particles, params, info, fromIndex, deltaTime);
        if (collisionMessages)
            particles.collisionEvents.SortCollisionEventThreadArray();
    }
}

// Takes the first plane in cache order that is within the radius, not the nearest one. The
// distance is signed, so a particle that went right through a plane still counts: with radius 0.5,
// distances 0.3 and -2 both hit and 0.6 does not.
void CollisionModule::PlaneCollision(const ParticleSystemState& state, const ParticleSystemParticles& particles,
                                     CollisionInfo& info, const ParticleSystemCollisionParameters& params,
                                     size_t fromIndex)
{
    const size_t count = particles.array_size();
    for (size_t i = fromIndex; i < count; ++i)
    {
        ColliderInfo& record = info.m_ColliderInfos[i];
        collisionmodule::ClearColliderInfo(record);
        for (int p = 0; p < state.numCachedCollision; ++p)
        {
            const Plane& plane = state.cachedCollision[p];
            if (plane.GetDistanceToPoint(particles.position[i]) <= params.particleRadius)
            {
                record.m_Plane = plane;
                // ID 0 keeps CalculateCollisionResponse from recording an event for this hit,
                // since there is no collider to report.
                record.m_ColliderInstanceID = 0;
                record.m_RigidBodyOrColliderInstanceID = 0;
                ++info.m_NumPlaneHits;
                break;
            }
        }
    }
}

// Without the cache, casts one ray per particle along its movement. With it, casts rays only for a
// window of particles as long as the budget, stores the hits, and lets ReadCache serve the
// particles on both sides of the window.
void CollisionModule::WorldCollision(CollisionInfo& info, const ParticleSystemReadOnlyState& roState,
                                     const ParticleSystemState& state, const ParticleSystemParticles& particles,
                                     const ParticleSystemCollisionParameters& params, size_t fromIndex,
                                     int layerMask, float deltaTime)
{
    const size_t count = particles.array_size();
    const bool localSpace = roState.moveWithTransform;
    PlaneColliderCache_dense_hashmap* cache = params.planeColliderCache;

    size_t castFrom = fromIndex, castTo = count;
    if (cache != nullptr)
    {
        // With 100 particles, the next one at 90 and a budget of 30, rays go to 90..99. The cache
        // then serves fromIndex..89, and the range after the window is empty.
        castFrom = std::min(params.nextParticleToTrace, count);
        castTo = std::min(castFrom + params.rayBudget, count);
    }

    dynamic_array<BatchedRaycast> rays(kMemTempAlloc);
    rays.reserve(castTo - castFrom);
    const float cachedRayLength = 4.0f * params.voxelSize;
    for (size_t i = castFrom; i < castTo; ++i)
    {
        Vector3f start = collisionmodule::PreviousPosition(particles, i, deltaTime);
        Vector3f end = particles.position[i];
        if (cache != nullptr)
        {
            // Rays that feed the cache reach four voxels along the movement, however short the
            // step, so they find planes ahead that later steps can use: voxelSize 0.5 gives a
            // length of 2. A particle at rest gets a ray of no length.
            const Vector3f movement = end - start;
            const float length = Magnitude(movement);
            const Vector3f direction = length > 0.0f ? movement / length : Vector3f::zero;
            end = start + direction * cachedRayLength;
        }
        ColliderInfo& record = info.m_ColliderInfos[i];
        collisionmodule::ClearColliderInfo(record);
        // Only an uncached ray ends where the movement ends, so only its hit is sure to belong to
        // this step.
        record.m_Exact = cache == nullptr;
        // Rays are cast in world space, so particles simulated in local space are converted here
        // and their hits converted back below.
        if (localSpace)
        {
            start = state.localToWorld.MultiplyPoint3(start);
            end = state.localToWorld.MultiplyPoint3(end);
        }
        rays.push_back(BatchedRaycast((int32_t)i, start, end));
    }
    info.m_NumParticlesRaycast = rays.size();

    if (!rays.empty())
    {
        dynamic_array<BatchedRaycastResult> results(kMemTempAlloc);
        results.resize_uninitialized(rays.size());
        const int hits = params.raycastInterface->BatchIntersect(rays, results, layerMask, cache != nullptr);
        for (int h = 0; h < hits && h < (int)results.size(); ++h)
        {
            const BatchedRaycastResult& result = results[h];
            if (result.index < 0 || (size_t)result.index >= rays.size())
                continue;
            // Two indices are in play: result.index selects the ray, and ray.index the particle.
            // When the window starts at 90, result 3 belongs to particle 93.
            const BatchedRaycast& ray = rays[(size_t)result.index];
            Vector3f point = result.point;
            Vector3f normal = result.normal;
            if (localSpace)
            {
                point = state.worldToLocal.MultiplyPoint3(point);
                normal = state.worldToLocal.MultiplyVector3(normal);
            }
            ColliderInfo& record = info.m_ColliderInfos[(size_t)ray.index];
            record.m_Plane = Plane(normal, -Dot(normal, point));
            record.m_ColliderInstanceID = result.colliderInstanceID;
            record.m_RigidBodyOrColliderInstanceID = result.rigidBodyOrColliderInstanceID;
            // Stored under the ray's world-space start and direction, the same kind of key that
            // ReadCache looks up, so the voxel size must be the same in both places.
            if (cache != nullptr)
                cache->Replace(ray.start, ray.end - ray.start, record.m_Plane, record.m_ColliderInstanceID,
                               record.m_RigidBodyOrColliderInstanceID, params.voxelSize);
        }
    }

    if (cache != nullptr)
    {
        // Runs after the rays, so hits stored in this update can already serve the particles that
        // got none.
        ReadCache(info, roState, state, particles, params, fromIndex, castFrom, deltaTime);
        ReadCache(info, roState, state, particles, params, castTo, count, deltaTime);
    }
}

// Looks up a plane for each particle in the range by its movement in world space. A miss leaves
// the record as Update cleared it, without a plane, and the particle passes freely this step.
void CollisionModule::ReadCache(CollisionInfo& info, const ParticleSystemReadOnlyState& roState,
                                const ParticleSystemState& state, const ParticleSystemParticles& particles,
                                const ParticleSystemCollisionParameters& params, size_t fromIndex, size_t toIndex,
                                float deltaTime)
{
    const PlaneColliderCache_dense_hashmap* cache = params.planeColliderCache;
    if (cache == nullptr)
        return;
    for (size_t i = fromIndex; i < toIndex; ++i)
    {
        Vector3f previous = collisionmodule::PreviousPosition(particles, i, deltaTime);
        Vector3f current = particles.position[i];
        if (roState.moveWithTransform)
        {
            previous = state.localToWorld.MultiplyPoint3(previous);
            current = state.localToWorld.MultiplyPoint3(current);
        }
        ColliderInfo& record = info.m_ColliderInfos[i];
        Plane plane;
        int colliderID = -1, rigidbodyID = -1;
        if (cache->Find(previous, current - previous, plane, colliderID, rigidbodyID, params.voxelSize))
        {
            record.m_Plane = plane;
            // The cached plane was found by some earlier or longer ray, so PerformPlaneCollisions
            // still has to test whether this movement crosses it.
            record.m_Exact = false;
            record.m_ColliderInstanceID = colliderID;
            record.m_RigidBodyOrColliderInstanceID = rigidbodyID;
            ++info.m_NumCachedPlanes;
        }
    }
}

// Computes the contact point for every record with a plane, applies the response and then kills
// particles that are spent or too slow. Killing shortens the range during the loop, so i advances
// only when the particle in the slot stays.
void CollisionModule::PerformPlaneCollisions(bool worldCollision, const ParticleSystemReadOnlyState& roState,
                                             ParticleSystemState& state, ParticleSystemParticles& particles,
                                             const ParticleSystemCollisionParameters& params, CollisionInfo& info,
                                             size_t fromIndex, float deltaTime)
{
    const float offset = worldCollision ? kWorldSurfaceOffset : params.particleRadius;
    unsigned long count = particles.array_size();
    for (size_t i = fromIndex; i < count;)
    {
        const ColliderInfo& record = info.m_ColliderInfos[i];
        if (record.m_Plane.d == kNoPlaneDistance)
        {
            ++i;
            continue;
        }
        const Vector3f& n = record.m_Plane.normal;
        const float D = record.m_Plane.d;
        const Vector3f p = particles.position[i];
        const Vector3f v = particles.velocity[i] + particles.animatedVelocity[i];
        const Vector3f s = v * deltaTime;

        Vector3f contact;
        if (worldCollision)
        {
            const float ns = Dot(n, s);
            // A ray grazing the surface gives no crossing point: nothing to resolve this step.
            if (ns == 0.0f || (ns >= 0.0f && !record.m_Exact))
            {
                ++i;
                continue;
            }
            // q is the start of the step, and t the fraction of the movement at which it meets the
            // plane. Falling from height 1 to -1 onto a floor at 0 gives ns = -2 and t = -(0 + 1)
            // / -2 = 0.5.
            const Vector3f q = p - s;
            const float t = -(D + Dot(n, q)) / ns;
            // A cached plane may lie behind the start or beyond the end of this movement; the
            // particle is then left alone. Exact hits need no such test.
            if (!record.m_Exact && (t < 0.0f || t > 1.0f))
            {
                ++i;
                continue;
            }
            contact = q + s * t + n * offset;
        }
        else
        {
            // e is the signed distance to the plane and k the speed along its normal. With k at 0
            // the particle moves parallel to the plane, and the division below would have no
            // answer.
            const float e = Dot(n, p) + D;
            const float k = Dot(n, v);
            if (e > params.particleRadius || k == 0.0f)
            {
                ++i;
                continue;
            }
            // Slides the position along the velocity to where the distance equals the radius.
            // Radius 0.5, e = 0.2 and k = -3 give a time of -0.1, so the contact lies 0.1 back, at
            // distance 0.2 + 0.3 = 0.5.
            contact = p + v * (-(e - params.particleRadius) / k);
        }

        // p and v are copies, because the response overwrites the particle's position and velocity
        // while it still needs the old values.
        CalculateCollisionResponse(roState, state, particles, i, params, p, v, contact, record);

        // Measured after the bounce, so dampen and bounce losses count. A minKillSpeed of 0 kills
        // nothing, as no squared speed is below 0.
        const float speedSqr = SqrMagnitude(particles.velocity[i] + particles.animatedVelocity[i]);
        if (particles.lifetime[i] < 0.0f || speedSqr < params.minKillSpeedSqr)
        {
            // The last particle moves into this slot with its record and is examined next.
            info.m_ColliderInfos[i] = info.m_ColliderInfos[count - 1];
            ParticleSystem::KillParticle(roState, state, particles, i, count);
            continue;
        }
        ++i;
    }
    // Drops the slots at the end that the kills have vacated.
    particles.array_resize(count);
}

void CollisionModule::CalculateCollisionResponse(const ParticleSystemReadOnlyState& roState,
                                                 ParticleSystemState& state, ParticleSystemParticles& particles,
                                                 size_t index, const ParticleSystemCollisionParameters& params,
                                                 const Vector3f& position, const Vector3f& velocity,
                                                 const Vector3f& contactPoint, const ColliderInfo& hit)
{
    const Vector3f& n = hit.m_Plane.normal;
    const float b = params.bounceFactor;
    const float f = params.dampen;

    const Vector3f d = position - contactPoint;
    // Mirrors the part of the path beyond the contact, scales it by f, then takes the share b off
    // its normal part. With an upward normal, contact (0,0,0), position (1,-1,0), f = 0.8 and b =
    // 0.5, r is (0.8,0.8,0) and the particle ends at (0.8,0.4,0).
    const Vector3f r = (d - n * (2.0f * Dot(d, n))) * f;
    particles.position[index] = contactPoint + r - n * (b * Dot(n, r));

    // The total velocity bounces in the same way; the animated part is then taken out again, as it
    // is stored separately.
    const Vector3f w = (velocity - n * (2.0f * Dot(velocity, n))) * f;
    const Vector3f u = w - n * (b * Dot(n, w));
    particles.velocity[index] = u - particles.animatedVelocity[index];

    // Placed after the bounce is written and before the lifetime is cut, so RecordEmit is given
    // the particle with its new motion and the life it had at impact.
    for (int s = 0; s < state.numSubEmittersCollision; ++s)
    {
        ParticleSystemEmissionState emissionState;
        RecordEmit(emissionState, state.subEmittersCollision[s], roState, state, particles,
                   kParticleSystemSubTypeCollision, s, index, collisionmodule::kSubEmitT,
                   collisionmodule::kSubEmitDt, collisionmodule::kSubEmitLength);
    }

    // The loss is a share of the starting lifetime, not of what remains: at 0.25 and a start of 4,
    // each hit costs 1. A result below 0 makes PerformPlaneCollisions kill the particle.
    particles.lifetime[index] -= params.energyLossOnCollision * particles.startLifetime[index];

    if (particles.GetUsesCollisionEvents() && hit.m_ColliderInstanceID != 0)
    {
        // The event holds the velocity before the bounce, and all three vectors are in world space
        // even when the particles are simulated in local space.
        Vector3f point = contactPoint, normal = n, incoming = velocity;
        if (roState.moveWithTransform)
        {
            point = state.localToWorld.MultiplyPoint3(point);
            normal = state.localToWorld.MultiplyVector3(normal);
            incoming = state.localToWorld.MultiplyVector3(incoming);
        }
        particles.collisionEvents.AddEvent(ParticleCollisionEvent(point, normal, incoming,
                                                                  hit.m_ColliderInstanceID,
                                                                  hit.m_RigidBodyOrColliderInstanceID));
    }
}
