#pragma once

// KorvaEngine.ParticleSystem and the legacy particle record Particle: particle systems as scripts reach them,
// singly or over a hierarchy of systems the script gathers itself.
#include <cstdint>
#include <vector>

#include "KorvaEngine/Color.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/MathTypes.h"
#include "KorvaEngine/Transform.h"

namespace KorvaEngine
{
struct ParticleSystem : Component
{
    static BrannocClass* s_Class;

    float startDelay();
    void Internal_Clear();
    bool Internal_IsAlive();
    // withChildren: every system of GetParticleSystems(this), in list order.
    void Clear(bool withChildren);
    // withChildren: true at the first alive system of GetParticleSystems(this), without asking the later ones.
    bool IsAlive(bool withChildren);

    // Null for a null or destroyed root; otherwise root followed by its particle-system descendants (pre-order).
    static BrannocArray* GetParticleSystems(const Ref<ParticleSystem>& root);
    // Appends each child's alive system and recurses into it; a child without one ends that branch.
    static void GetDirectParticleSystemChildrenRecursive(const Ref<Transform>& transform,
                                                         std::vector<ParticleSystem*>& particleSystems);
};

// The legacy emitter and animator.
struct ParticleEmitter : Component
{
    static BrannocClass* s_Class;

    void set_emit(bool value);
    int32_t particleCount();
};

struct ParticleAnimator : Component
{
    static BrannocClass* s_Class;

    void set_autodestruct(bool value);
};

// The legacy particle record (60 bytes).
struct Particle
{
    static BrannocClass* s_Class;

    Vector3 m_Position;
    Vector3 m_Velocity;
    float m_Size;
    float m_Rotation;
    float m_AngularVelocity;
    float m_Energy;
    float m_StartEnergy;
    Color m_Color;

    Vector3 position() const { return m_Position; }
    void set_position(const Vector3& value) { m_Position = value; }
    Vector3 velocity() const { return m_Velocity; }
    void set_velocity(const Vector3& value) { m_Velocity = value; }
    float size() const { return m_Size; }
    void set_size(float value) { m_Size = value; }
    float rotation() const { return m_Rotation; }
    void set_rotation(float value) { m_Rotation = value; }
    float angularVelocity() const { return m_AngularVelocity; }
    void set_angularVelocity(float value) { m_AngularVelocity = value; }
    float energy() const { return m_Energy; }
    void set_energy(float value) { m_Energy = value; }
    float startEnergy() const { return m_StartEnergy; }
    void set_startEnergy(float value) { m_StartEnergy = value; }
    Color color() const { return m_Color; }
    void set_color(const Color& value) { m_Color = value; }
};
static_assert(sizeof(Particle) == 60, "Particle is the 60-byte legacy record");

void RegisterParticles(BrannocImage* image);
}
