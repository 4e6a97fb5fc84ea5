/*
 * Walks the particle array once per call, casts a ray along the step each particle has just made,
 * and rewrites or removes the ones that hit something. The ray test works in world space: for a
 * local-space emitter, position and velocity go out through the transform without scale and the
 * bounced values come back before they are stored. Collision messages run other objects' code in
 * the middle of the walk, so the collider and emitter are looked up again by instance ID before
 * the array is touched.
 */
#include "Runtime/ParticlesLegacy/WorldParticleCollider.h"

#include <cmath>

#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Geometry/IRaycast.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace legacycollider
{
// The rotation part of m applied to v, or its transpose.
Vector3f Rotate(const Matrix4x4f& m, const Vector3f& v)
{
    return Vector3f(m.Get(0, 0) * v.x + m.Get(0, 1) * v.y + m.Get(0, 2) * v.z,
                    m.Get(1, 0) * v.x + m.Get(1, 1) * v.y + m.Get(1, 2) * v.z,
                    m.Get(2, 0) * v.x + m.Get(2, 1) * v.y + m.Get(2, 2) * v.z);
}

// The transpose undoes Rotate only while the 3x3 part is a pure rotation, which is why the caller
// takes the matrix without scale.
Vector3f RotateBack(const Matrix4x4f& m, const Vector3f& v)
{
    return Vector3f(m.Get(0, 0) * v.x + m.Get(1, 0) * v.y + m.Get(2, 0) * v.z,
                    m.Get(0, 1) * v.x + m.Get(1, 1) * v.y + m.Get(2, 1) * v.z,
                    m.Get(0, 2) * v.x + m.Get(1, 2) * v.y + m.Get(2, 2) * v.z);
}

// Handlers run with immediate destruction refused; the previous setting comes back afterwards.
class ImmediateDestructionRefused
{
public:
    // The earlier value is kept rather than assumed to be false, so nested scopes unwind properly.
    ImmediateDestructionRefused() : m_Previous(GetDisableImmediateDestruction()) { SetDisableImmediateDestruction(true); }
    ~ImmediateDestructionRefused() { SetDisableImmediateDestruction(m_Previous); }

private:
    bool m_Previous;
};

// Removal in constant time that does not keep the order: killing index 2 of 10 copies particle 9
// into slot 2 and leaves 9. The index must be below the size, so the array cannot be empty.
void KillParticle(ParticleArray& particles, size_t index)
{
    const size_t last = particles.size() - 1;
    particles[index] = particles[last];
    particles.resize_uninitialized(last);
}
}

IMPLEMENT_CLASS(WorldParticleCollider)
IMPLEMENT_OBJECT_SERIALIZE(WorldParticleCollider)

WorldParticleCollider::WorldParticleCollider(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode)
{
}

WorldParticleCollider::~WorldParticleCollider()
{
}

void WorldParticleCollider::Reset()
{
    Super::Reset();
    m_BounceFactor = 0.5f;
    m_CollisionEnergyLoss = 0.0f;
    m_CollidesWith = BitField(0xFFFFFFFFu);
    m_SendCollisionMessage = false;
    m_MinKillVelocity = 0.0f;
}

void WorldParticleCollider::UpdateParticleCollider(ParticleArray& particles, PrivateParticleInfo& info,
                                                   float deltaTime)
{
    using namespace legacycollider;
    IRaycast* raycast = GetRaycastInterface();
    Korva::GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    if (raycast == nullptr || transform == nullptr)
        return;
    const bool local = !info.useWorldSpace;
    Matrix4x4f localToWorld;
    localToWorld.SetIdentity();
    if (local)
        localToWorld = transform->GetLocalToWorldMatrixNoScale();
    const Vector3f translation(localToWorld.Get(0, 3), localToWorld.Get(1, 3), localToWorld.Get(2, 3));
    // Squared once so the loop needs no square root. At the default of 0 the speed test is never
    // true and only energy kills.
    const float killSpeedSquared = m_MinKillVelocity * m_MinKillVelocity;
    // IDs are taken before any message goes out, because afterwards the pointers may no longer be
    // valid.
    const int colliderID = GetInstanceID();
    ParticleEmitter* emitter =
        static_cast<ParticleEmitter*>(gameObject->QueryComponentImplementation(ClassID(ParticleEmitter)));
    const int emitterID = emitter != nullptr ? emitter->GetInstanceID() : 0;

    size_t i = 0;
    while (i < particles.size())
    {
        Particle& p = particles[i];
        // The stored position is taken as the end of this frame's step; the start is worked out
        // backwards from the velocity.
        const Vector3f end = local ? localToWorld.MultiplyPoint3(p.position) : p.position;
        const Vector3f movement = local ? Rotate(localToWorld, p.velocity * deltaTime) : p.velocity * deltaTime;
        const float distance = Magnitude(movement);
        // Guards the division by distance below. The negated form also skips a particle whose
        // movement is NaN.
        if (!(distance >= Vector3f::epsilon))
        {
            ++i;
            continue;
        }
        const Vector3f start = end - movement;
        RaycastHit hit;
        // The ray reaches half a size beyond the centre so that the particle's front counts: a
        // step of 0.2 with size 0.1 tests 0.25.
        if (!raycast->Raycast(Ray(start, movement / distance), distance + p.size * 0.5f, (int)m_CollidesWith.m_Bits,
                              hit))
        {
            ++i;
            continue;
        }
        const Vector3f worldVelocity = local ? Rotate(localToWorld, p.velocity) : p.velocity;
        // Damping, then mirroring about the unit normal: velocity (3, -4, 0) with factor 0.5 and
        // normal (0, 1, 0) becomes (1.5, -2, 0), then (1.5, 2, 0).
        const Vector3f bounced = worldVelocity * m_BounceFactor;
        Vector3f velocity = bounced - 2.0f * Dot(bounced, hit.m_Normal) * hit.m_Normal;
        // Slightly more than half the size, so the particle rests just clear of the surface.
        Vector3f position = hit.m_Point + hit.m_Normal * (0.51f * p.size);
        if (local)
        {
            // Inverse of the local-to-world step: the translation has to come off before the
            // rotation is undone.
            position = RotateBack(localToWorld, position - translation);
            velocity = RotateBack(localToWorld, velocity);
        }
        p.position = position;
        p.velocity = velocity;

        if (m_SendCollisionMessage)
        {
            Korva::GameObject* hitObject = raycast->GetGameObjectForRaycastHit(hit);
            {
                ImmediateDestructionRefused refused;
                MessageData toHit;
                toHit.SetPointer(hitObject, ClassID(GameObject));
                SendMessageAny(kParticleCollisionEvent, toHit);
                if (hitObject != nullptr && Object::IDToPointer(colliderID) != nullptr)
                {
                    MessageData toCollider;
                    toCollider.SetPointer(gameObject, ClassID(GameObject));
                    hitObject->SendMessageAny(kParticleCollisionEvent, toCollider);
                }
            }
            // A handler may have taken the collider, the emitter or their object away, or emptied the array.
            if (Object::IDToPointer(colliderID) == nullptr || emitterID == 0 ||
                Object::IDToPointer(emitterID) == nullptr || !IsActive() || i >= particles.size())
                return;
        }

        // Indexed afresh because a handler may have resized the array, which would leave p
        // dangling.
        Particle& q = particles[i];
        q.energy -= m_CollisionEnergyLoss;
        if (!(q.energy > 0.0f) || SqrMagnitude(q.velocity) < killSpeedSquared)
        {
            // The index stays put: the former last particle now sits in this slot and has not been
            // tested yet.
            KillParticle(particles, i);
            continue;
        }
        info.aabb.Encapsulate(q.position);
        ++i;
    }
}
