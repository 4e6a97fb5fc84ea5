/*
 * Turns a wind zone's settings and its transform into a wind vector or a pulsing force on a
 * bounding box. A directional zone blows along its transform's forward axis without fading; a
 * spherical one blows outwards from its position and fades to nothing at its radius. The manager's
 * sum counts a zone only while its node is linked, which AddToManager starts and RemoveFromManager
 * or destruction ends.
 */
#include "Runtime/Terrain/WindZone.h"

#include <cmath>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Terrain/WindManager.h"

IMPLEMENT_CLASS(WindZone)
IMPLEMENT_OBJECT_SERIALIZE(WindZone)

namespace
{
const float kWindZonePi = 3.1415927f;

// Each component divided by the length; a zero length gives the zero vector.
Vector3f WindZoneNormalize(const Vector3f& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(length > 0.0f))
        return Vector3f(0.0f, 0.0f, 0.0f);
    return Vector3f(v.x / length, v.y / length, v.z / length);
}

// The box centre raised by a quarter of the box's height.
Vector3f WindZoneTargetPoint(const AABB& bounds)
{
    const Vector3f& c = bounds.GetCenter();
    const Vector3f& e = bounds.GetExtent();
    // A centre y of 5 with an extent y of 4 spans 1 to 9, so the target height is 5 + 8 × 0.25 =
    // 7.
    return Vector3f(c.x, c.y + ((c.y + e.y) - (c.y - e.y)) * 0.25f, c.z);
}

const Transform* WindZoneTransform(const WindZone& zone)
{
    Korva::GameObject* gameObject = zone.GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
}
}

WindZone::WindZone(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode),
      m_Mode(kWindDirectional),
      m_Radius(20.0f),
      m_MainStrength(1.0f),
      m_Turbulence(1.0f),
      m_PulseMagnitude(0.5f),
      m_PulseFrequency(0.01f),
      m_Node(this)
{
}

WindZone::~WindZone()
{
    // The node lives inside the zone, so it has to leave the list before the zone's memory goes.
    m_Node.RemoveFromList();
}

void WindZone::AddToManager()
{
    if (WindManager* manager = WindManager::GetInstance())
        manager->GetList().push_back(m_Node);
}

void WindZone::RemoveFromManager()
{
    m_Node.RemoveFromList();
}

float WindZone::ComputeAttenuation(const AABB& bounds, const Vector3f& position) const
{
    // A zone without a positive radius reaches nothing (0 / 0 would otherwise pass as reaching).
    if (!(m_Radius > 0.0f))
        return 0.0f;
    const float sqrDistance = CalculateSqrDistance(position, bounds);
    // Radius 20 and distance 10 give 1 - 100 / 400 = 0.75. Past the radius the result is negative,
    // so callers must drop anything not above 0.
    return 1.0f - sqrDistance / (m_Radius * m_Radius);
}

bool WindZone::ComputeWindVector(const AABB& bounds, Vector4f& result) const
{
    const Transform* transform = WindZoneTransform(*this);
    if (transform == nullptr)
        return false;
    const Vector3f position = transform->GetPosition();
    Vector3f direction;
    if (m_Mode == kWindSpherical)
    {
        const float attenuation = ComputeAttenuation(bounds, position);
        if (!(attenuation > 0.0f))
            return false;
        direction = WindZoneNormalize(WindZoneTargetPoint(bounds) - position);
    }
    else
        direction = WindZoneNormalize(transform->TransformDirection(Vector3f(0.0f, 0.0f, 1.0f)));
    // Here w is the main strength and the direction stays unit length, with no pulse or
    // attenuation applied; ComputeWindForce instead scales the direction and puts turbulence in w.
    result = Vector4f(direction, m_MainStrength);
    return true;
}

Vector4f WindZone::ComputeWindForce(const AABB& bounds, float time) const
{
    const Transform* transform = WindZoneTransform(*this);
    if (transform == nullptr)
        return Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    const Vector3f& c = bounds.GetCenter();
    // The box centre shifts the phase, so boxes in different places do not pulse in step.
    const float phase = 0.1f * c.z + (0.1f * c.x + m_PulseFrequency * (time * kWindZonePi));
    // Three cosines times 0.333 stay within about -1 to 1, so a magnitude of 0.5 keeps the pulse
    // between roughly 0.5 and 1.5.
    const float pulse =
        1.0f + m_PulseMagnitude * ((std::cos(phase) + std::cos(0.375f * phase) + std::cos(0.05f * phase)) * 0.333f);
    const Vector3f position = transform->GetPosition();
    if (m_Mode == kWindSpherical)
    {
        const float attenuation = ComputeAttenuation(bounds, position);
        if (!(attenuation > 0.0f))
            return Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
        const Vector3f v = WindZoneNormalize(WindZoneTargetPoint(bounds) - position);
        return Vector4f(v * m_MainStrength, m_Turbulence) * (pulse * attenuation);
    }
    const Vector3f v = WindZoneNormalize(transform->TransformDirection(Vector3f(0.0f, 0.0f, 1.0f)));
    return Vector4f(v * m_MainStrength, m_Turbulence) * pulse;
}
