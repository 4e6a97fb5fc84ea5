/*
 * Turns the scene's wind zones into velocity changes on particles. AllocateAndCache first flattens
 * the zones into plain records held by the particle system state; Update then reads only those
 * records, moves them into the space the particles are simulated in, and hands each to the
 * directional or radial loop. FreeCache releases the records, and must run once the last Update
 * using them has finished.
 */
#include "Runtime/ParticleSystem/Modules/ExternalForcesModule.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Sphere.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Terrain/WindManager.h"
#include "Runtime/Terrain/WindZone.h"
#include "Runtime/Utilities/TestProbe.h"

namespace externalforces
{
const float kPi = 3.1415927f;
// Three cosines sum to at most 3 in size, so this weight keeps the pulse within -0.999 to 0.999.
const float kPulseWeight = 0.333f;

Transform* ZoneTransform(WindZone& zone)
{
    Korva::GameObject* gameObject = zone.GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
}
}

void ExternalForcesModule::AllocateAndCache(const ParticleSystemReadOnlyState&, ParticleSystemState& state)
{
    // Drops records left from an earlier call, and leaves the state empty (null, 0) for each early
    // return below.
    FreeCache(state);
    WindManager* manager = WindManager::GetInstance();
    if (manager == nullptr)
        return;
    WindManager::WindZoneList& zones = manager->GetList();
    // This pass sizes the array and the second one fills it, so both must skip the same zones:
    // those with no data or no transform. A filter changed in one place only would overrun the
    // array or leave records unset.
    int count = 0;
    for (WindManager::WindZoneList::iterator it = zones.begin(); it != zones.end(); ++it)
        if (it->GetData() != nullptr && externalforces::ZoneTransform(*it->GetData()) != nullptr)
            ++count;
    if (count == 0)
        return;

    CachedWindZone* cache =
        static_cast<CachedWindZone*>(KORVA_MALLOC_ALIGNED(kMemTempAlloc, count * sizeof(CachedWindZone), 16));
    if (cache == nullptr)
        return;
    TimeManager* timeManager = GetTimeManagerPtr();
    // Without a time manager the clock stands at 0, where each cosine is 1 and the pulse is at its
    // peak.
    const float time = timeManager != nullptr ? (float)timeManager->GetTimeSinceLevelLoad() : 0.0f;
    int n = 0;
    for (WindManager::WindZoneList::iterator it = zones.begin(); it != zones.end(); ++it)
    {
        WindZone* zone = it->GetData();
        Transform* transform = zone != nullptr ? externalforces::ZoneTransform(*zone) : nullptr;
        if (transform == nullptr)
            continue;
        CachedWindZone& record = cache[n++];
        record.position = transform->GetPosition();
        record.direction = transform->GetLocalToWorldMatrix().GetAxisZ();
        record.mode = (int32_t)zone->GetMode();
        record.radius = zone->GetRadius();
        const float a = time * externalforces::kPi * zone->GetWindPulseFrequency();
        // The slower second and third waves keep the gusts from repeating with every period of the
        // first. With main 2, magnitude 0.5 and time 0, pulse is 0.999 and the strength 2 * (0.5 *
        // 0.999 + 1) = 2.999.
        const float pulse = (std::cos(a) + std::cos(0.375f * a) + std::cos(0.05f * a)) * externalforces::kPulseWeight;
        record.strength = zone->GetWindMain() * (zone->GetWindPulseMagnitude() * pulse + 1.0f);
    }
    // The state takes ownership here, to be released through FreeCache with the same memory label.
    state.cachedForces = cache;
    state.numCachedForces = n;
}

void ExternalForcesModule::FreeCache(ParticleSystemState& state)
{
    if (state.cachedForces != nullptr)
        KORVA_FREE(kMemTempAlloc, state.cachedForces);
    state.cachedForces = nullptr;
    state.numCachedForces = 0;
}

void ExternalForcesModule::Update(const ParticleSystemReadOnlyState& roState, const ParticleSystemState& state,
                                  ParticleSystemParticles& particles, unsigned long fromIndex,
                                  unsigned long toIndex, float dt) const
{
    testprobe::Trace("ExternalForcesModule::Update");
    // Zones are cached in world space. Particles that move with the transform are stored in its
    // local space, so zones go through the inverse matrix; otherwise identity leaves them as they
    // are.
    Matrix4x4f toSimulation = Matrix4x4f::identity;
    if (roState.moveWithTransform)
        InvertMatrix4x4_General3D(state.localToWorld.GetPtr(), toSimulation.GetPtr());
    const AABB bounds(state.bounds.GetCenter(), state.bounds.GetExtent());

    for (int i = 0; i < state.numCachedForces; ++i)
    {
        const CachedWindZone& zone = state.cachedForces[i];
        // The multiplier is applied here rather than in the cache, so the records hold the zones'
        // own strength.
        const float strength = zone.strength * multiplier;
        if (zone.mode == 0)
        {
            const Vector3f direction = toSimulation.MultiplyVector3(zone.direction);
            ApplyDirectionalForce(particles, fromIndex, toIndex, direction * strength, dt);
        }
        else if (zone.mode == 1)
        {
            // A zone of no size reaches no particle (and would divide 0 by 0 at its centre).
            if (!(zone.radius > 0.0f))
                continue;
            const Vector3f center = toSimulation.MultiplyPoint3(zone.position);
            Sphere sphere;
            sphere.m_Center = center;
            sphere.m_Radius = zone.radius;
            // The falloff reaches zero at the radius, so a sphere that misses the bounds would add
            // nothing to the particles inside them and the loop can be skipped.
            if (IntersectAABBSphere(bounds, sphere))
                ApplyRadialForce(particles, fromIndex, toIndex, center, zone.radius, strength, dt);
        }
    }
}

void ExternalForcesModule::ApplyDirectionalForce(ParticleSystemParticles& particles, unsigned long fromIndex,
                                                 unsigned long toIndex, const Vector3f& force, float dt)
{
    for (unsigned long i = fromIndex; i < toIndex; ++i)
        particles.velocity[i] += force * dt;
}

void ExternalForcesModule::ApplyRadialForce(ParticleSystemParticles& particles, unsigned long fromIndex,
                                            unsigned long toIndex, const Vector3f& center, float radius,
                                            float strength, float dt)
{
    for (unsigned long i = fromIndex; i < toIndex; ++i)
    {
        const Vector3f d = center - particles.position[i];
        const float length = Magnitude(d);
        // At the centre there is no direction to normalise; a zero vector avoids dividing by zero
        // and gives no push.
        const Vector3f direction = length > Vector3f::epsilon ? d / length : Vector3f::zero;
        // Halfway out, 5 from the centre of a radius of 10, f is 0.5 and 0.75 of the strength
        // applies; at or beyond the radius f is 1 and nothing is added. The radius must be above
        // 0, which Update checks before calling.
        const float f = std::min(std::max(length / radius, 0.0f), 1.0f);
        particles.velocity[i] += direction * (strength * (1.0f - f * f) * dt);
    }
}
