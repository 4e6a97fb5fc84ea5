/*
 * Lets scripts reach particle systems, emitters and animators through internal calls, and applies
 * Clear and IsAlive to a whole hierarchy. For the hierarchy forms the systems are first gathered
 * into a script array by walking the transforms from the root, then visited one by one.
 * RegisterParticles creates the script classes, and has to run before GetParticleSystems, which
 * uses the ParticleSystem class as the element type of its array.
 */
#include "KorvaEngine/Particles.h"

#include <cstddef>

#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
BrannocClass* ParticleSystem::s_Class = nullptr;
BrannocClass* Particle::s_Class = nullptr;
BrannocClass* ParticleEmitter::s_Class = nullptr;
BrannocClass* ParticleAnimator::s_Class = nullptr;

float ParticleSystem::startDelay()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<float (*)(ParticleSystem*)>(slot, "KorvaEngine.ParticleSystem::get_startDelay()", this);
}

void ParticleSystem::Internal_Clear()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(ParticleSystem*)>(slot, "KorvaEngine.ParticleSystem::Internal_Clear()", this);
}

// The engine answers with one byte; comparing it with 0 makes it a proper bool.
bool ParticleSystem::Internal_IsAlive()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(ParticleSystem*)>(slot, "KorvaEngine.ParticleSystem::Internal_IsAlive()",
                                                      this) != 0;
}

namespace
{
const char kNullDereference[] = "Object reference not set to an instance of an object.";

// The element of a gathered array, raising the runtime's null-reference exception for a null element.
ParticleSystem& SystemAt(BrannocArray* systems, uintptr_t index)
{
    // The element size given here must be that of a pointer, as the array holds references and not
    // the systems themselves.
    ParticleSystem* system =
        *reinterpret_cast<ParticleSystem**>(brannoc_array_addr_with_size(systems, sizeof(ParticleSystem*), index));
    if (system == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", kNullDereference);
    return *system;
}

// The gathered systems, raising the runtime's null-reference exception for a destroyed root.
BrannocArray* GatheredOrRaise(ParticleSystem* self)
{
    // The system the method was called on becomes the root, so the null result stands for that
    // system itself being destroyed.
    BrannocArray* systems = ParticleSystem::GetParticleSystems(Ref<ParticleSystem>(self));
    if (systems == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", kNullDereference);
    return systems;
}
}

// The gathered list starts with this system, so withChildren clears it as well as its descendants.
// Gathering is complete before the first clear. Without children the call goes straight to the
// engine and no list is built.
void ParticleSystem::Clear(bool withChildren)
{
    if (!withChildren)
    {
        Internal_Clear();
        return;
    }
    BrannocArray* systems = GatheredOrRaise(this);
    const uintptr_t count = brannoc_array_length(systems);
    for (uintptr_t i = 0; i < count; ++i)
        SystemAt(systems, i).Internal_Clear();
}

// This system is entry 0 of the gathered list and is asked first. For states dead, alive, dead the
// loop returns true at index 1 and never asks index 2; false means that every entry was asked.
bool ParticleSystem::IsAlive(bool withChildren)
{
    if (!withChildren)
        return Internal_IsAlive();
    BrannocArray* systems = GatheredOrRaise(this);
    const uintptr_t count = brannoc_array_length(systems);
    for (uintptr_t i = 0; i < count; ++i)
        if (SystemAt(systems, i).Internal_IsAlive())
            return true;
    return false;
}

BrannocArray* ParticleSystem::GetParticleSystems(const Ref<ParticleSystem>& root)
{
    if (!root)
        return nullptr;
    // Seeding the list with the root puts it first; the recursive walk only ever adds descendants.
    std::vector<ParticleSystem*> found{root.Get()};
    GetDirectParticleSystemChildrenRecursive(root.Get()->transform(), found);
    // The array is made once the walk has finished, because its length is fixed at creation. Its
    // element type is this class, so s_Class must be set by then.
    BrannocArray* systems = brannoc_array_new(brannoc_domain_get(), s_Class, found.size());
    for (size_t i = 0; i < found.size(); ++i)
        *reinterpret_cast<ParticleSystem**>(brannoc_array_addr_with_size(systems, sizeof(ParticleSystem*), i)) =
            found[i];
    return systems;
}

// Depth first: a system is added before its own children and those before its next sibling. If the
// root has children A, B and D, A has a child A1 and B has no system, the result is root, A, A1,
// D; a system below B is not found.
void ParticleSystem::GetDirectParticleSystemChildrenRecursive(const Ref<Transform>& transform,
                                                              std::vector<ParticleSystem*>& particleSystems)
{
    // The enumerator holds nothing to release: leaving by an exception disposes of it as well.
    Transform::Enumerator children = transform.Get()->GetEnumerator();
    // MoveNext comes before each Current, including the first.
    while (children.MoveNext())
    {
        Ref<Transform> child = children.Current();
        Ref<ParticleSystem> system = child.Get()->GetComponent<ParticleSystem>();
        if (!system)
            continue;
        // Added before the recursion, which gives the parent-first order.
        particleSystems.push_back(system.Get());
        GetDirectParticleSystemChildrenRecursive(child, particleSystems);
    }
}

void ParticleEmitter::set_emit(bool value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(ParticleEmitter*, uint8_t)>(slot, "KorvaEngine.ParticleEmitter::set_emit(System.Boolean)",
                                                      this, uint8_t(value ? 1 : 0));
}

int32_t ParticleEmitter::particleCount()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(ParticleEmitter*)>(slot, "KorvaEngine.ParticleEmitter::get_particleCount()",
                                                       this);
}

// The flag is widened to a byte of exactly 0 or 1, the form in which these calls take a
// System.Boolean.
void ParticleAnimator::set_autodestruct(bool value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(ParticleAnimator*, uint8_t)>(
        slot, "KorvaEngine.ParticleAnimator::set_autodestruct(System.Boolean)", this, uint8_t(value ? 1 : 0));
}

namespace
{
// Describes one private field to the runtime. The offset must be that of the C++ member, since
// both sides read the same memory.
void Field(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset)
{
    brannoc::AddField(klass, {.name = name,
                              .type = brannoc_class_get_type(type),
                              .attributes = BRANNOC_FIELD_PRIVATE,
                              .offset = offset});
}
}

// Component, Vector3 and Color must be registered earlier, as their class pointers are read here
// by value. The three component classes get no fields of their own; only Particle does.
void RegisterParticles(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    ParticleSystem::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "ParticleSystem", .parent = Component::s_Class, .flags = 0});
    ParticleEmitter::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "ParticleEmitter", .parent = Component::s_Class, .flags = 0});
    ParticleAnimator::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "ParticleAnimator", .parent = Component::s_Class, .flags = 0});
    // A value type: its size is the bare record and its field offsets count from the start of the
    // struct, with no object header.
    Particle::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                     .name = "Particle",
                                                     .flags = brannoc::kClassValueType,
                                                     .size = sizeof(Particle)});
    // Taking each offset from the struct keeps the script fields on the C++ members if the struct
    // changes. The five floats in the middle account for 20 of the 60 bytes.
    Field(Particle::s_Class, "m_Position", Vector3::s_Class, offsetof(Particle, m_Position));
    Field(Particle::s_Class, "m_Velocity", Vector3::s_Class, offsetof(Particle, m_Velocity));
    Field(Particle::s_Class, "m_Size", core.Single, offsetof(Particle, m_Size));
    Field(Particle::s_Class, "m_Rotation", core.Single, offsetof(Particle, m_Rotation));
    Field(Particle::s_Class, "m_AngularVelocity", core.Single, offsetof(Particle, m_AngularVelocity));
    Field(Particle::s_Class, "m_Energy", core.Single, offsetof(Particle, m_Energy));
    Field(Particle::s_Class, "m_StartEnergy", core.Single, offsetof(Particle, m_StartEnergy));
    Field(Particle::s_Class, "m_Color", Color::s_Class, offsetof(Particle, m_Color));
}
}
