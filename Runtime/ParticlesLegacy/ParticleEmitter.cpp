/*
 * Keeps a list of the active emitters and steps them once per frame. UpdateAllParticleSystems
 * walks the list, and UpdateParticleSystem refreshes the shared info, emits, then hands the
 * particles to the animator, collider and renderer on the same object. TimedEmit turns rates into
 * a count, and Emit grows the array and calls SetupParticles for the new part. The walk's globals
 * let emitters join, leave or be destroyed during an update.
 */
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"
#include "Runtime/ParticlesLegacy/ParticleRenderer.h"
#include "Runtime/ParticlesLegacy/WorldParticleCollider.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/GlobalCallbacks.h"

Rand gEmitterRand(5);
ParticleEmitterList gActiveEmitters;

void ResetRandSeedForEmitter()
{
    gEmitterRand.SetSeed(5);
}

namespace legacyemitter
{
// The walk of the frame step in progress: its number and the emitter being updated, which its destructor clears.
uint32_t gWalkNumber = 0;
ParticleEmitter* gWalkCurrent = nullptr;
// The node after the one being updated; an emitter that leaves the list while it is that node moves it on.
ListElement* gWalkNext = nullptr;

// Truncation toward zero that saturates: NaN gives 0, values beyond the int range give its ends.
int SaturatingTruncate(float value)
{
    // Only NaN differs from itself.
    if (!(value == value))
        return 0;
    // The largest float below 2^31. Casting a float outside the int range is undefined in C++, so
    // both ends are caught before the cast.
    if (value >= 2147483520.0f)
        return INT_MAX;
    if (value <= -2147483648.0f)
        return INT_MIN;
    return (int)value;
}

Transform* TransformOf(const ParticleEmitter& emitter)
{
    Korva::GameObject* gameObject = emitter.GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
}
}

IMPLEMENT_CLASS_WITH_CALLBACKS(ParticleEmitter, &ParticleEmitter::InitializeClass, nullptr,
                               &ParticleEmitter::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(ParticleEmitter)

ParticleEmitter::ParticleEmitter(MemLabelId label, ObjectCreationMode mode)
    : Korva::Component(label, mode), m_Particles(kMemParticles), m_EmittersListNode(this)
{
}

ParticleEmitter::~ParticleEmitter()
{
    LeaveActiveList();
}

// Moves the walk's saved node on before unlinking, as the successor can no longer be found from
// this node afterwards. More than one path of an emitter's shutdown comes through here.
void ParticleEmitter::LeaveActiveList()
{
    if (legacyemitter::gWalkNext == &m_EmittersListNode)
        legacyemitter::gWalkNext = m_EmittersListNode.GetNext();
    m_EmittersListNode.RemoveFromList();
}

void ParticleEmitter::MainThreadCleanup()
{
    LeaveActiveList();
    // Tells the walk that the emitter it is updating must not be touched again.
    if (legacyemitter::gWalkCurrent == this)
        legacyemitter::gWalkCurrent = nullptr;
    Super::MainThreadCleanup();
}

void ParticleEmitter::InitializeClass()
{
    GlobalCallbacks::Get().didLoadLevel.Register(&ResetRandSeedForEmitter);
}

void ParticleEmitter::CleanupClass()
{
    GlobalCallbacks::Get().didLoadLevel.Unregister(&ResetRandSeedForEmitter);
}

void ParticleEmitter::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Makes the previous and current positions equal, so that the first emission does not inherit
    // a jump from the old position.
    if (IsActive())
        ResetEmitterPos();
    // A burst fires just when the array is empty, so clearing it lets the burst fire again after a
    // load.
    if (m_OneShot)
        ClearParticles();
    UpdateManagerState(IsActive());
}

void ParticleEmitter::Deactivate(Korva::DeactivateOperation operation)
{
    Super::Deactivate(operation);
    // An animator that has not yet seen particles waits for this flag, so after reactivation the
    // emitter must emit anew before its object may be destroyed.
    m_PrivateInfo.hadEverEmitted = false;
    LeaveActiveList();
}

void ParticleEmitter::UpdateManagerState(bool active)
{
    // Nothing to do when list membership already matches; this also keeps a node from being added
    // twice.
    if (active == m_EmittersListNode.IsInList())
        return;
    if (active)
        gActiveEmitters.push_back(m_EmittersListNode);
    else
        LeaveActiveList();
}

void ParticleEmitter::ClearParticles()
{
    m_Particles.clear();
    UpdateManagerState(IsActive());
}

void ParticleEmitter::SetEmit(bool emit)
{
    if (m_Emit == emit)
        return;
    m_Emit = emit;
    UpdateManagerState(IsActive());
    // The position is not followed while emission is off. Without the reset, the first new
    // particles would be strewn from the place where it was switched off.
    if (emit)
        ResetEmitterPos();
}

void ParticleEmitter::ResetEmitterPos()
{
    Transform* transform = legacyemitter::TransformOf(*this);
    // In local space the emitter is the origin, so both positions stay 0.
    if (m_UseWorldSpace && transform != nullptr)
        m_EmitterPos = transform->GetPosition();
    else
        m_EmitterPos = Vector3f(0.0f, 0.0f, 0.0f);
    m_PrevEmitterPos = m_EmitterPos;
}

void ParticleEmitter::UpdateAllParticleSystems()
{
    TimeManager* time = GetTimeManagerPtr();
    if (time == nullptr)
        return;
    const float deltaTime = time->GetDeltaTime();
    // A step this short skips the whole frame: no emission, no ageing and no renderer update.
    if (deltaTime < 0.0001f)
        return;

    // Every emitter on the list when the walk reaches it is updated once, appended ones included; one that leaves
    // the list (or is destroyed) during another's update is skipped without being touched. Should the emitter just
    // updated have left, the walk goes on from the node that followed it (moved on past any that left too): every
    // node before that one was visited, since emitters join at the end. When that was the end, the walk looks again
    // from the front for emitters that joined meanwhile.
    using namespace legacyemitter;
    const uint32_t walk = ++gWalkNumber;
    // The list is circular, with its end node as root, so reaching root means that the end was
    // reached.
    ListElement* root = gActiveEmitters.end().GetNode();
    ListElement* node = root->GetNext();
    while (node != root)
    {
        ParticleEmitter* emitter = static_cast<ListNode<ParticleEmitter>*>(node)->GetData();
        if (emitter->m_VisitedInWalk == walk)
        {
            node = node->GetNext();
            continue;
        }
        // Marked before the update, so an emitter that leaves and rejoins during its own update is
        // not stepped twice.
        emitter->m_VisitedInWalk = walk;
        gWalkCurrent = emitter;
        gWalkNext = node->GetNext();
        emitter->UpdateParticleSystem(deltaTime);
        // gWalkCurrent is tested first because the emitter may have been destroyed; the short
        // circuit then keeps its memory from being read.
        if (gWalkCurrent != nullptr && emitter->m_EmittersListNode.IsInList())
            node = emitter->m_EmittersListNode.GetNext();
        else
            node = gWalkNext != root ? gWalkNext : root->GetNext();
        gWalkCurrent = nullptr;
        gWalkNext = nullptr;
    }
}

// The order matters: emission comes first so that new particles take part in this step, and the
// collider and renderer run after the animator has moved the particles.
void ParticleEmitter::UpdateParticleSystem(float deltaTime)
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive() || !m_Enabled)
        return;

    m_PrivateInfo.maxEmitterParticleSize = m_MaxSize;
    // Stands when there is no animator; otherwise UpdateAnimator can replace it with a bound that
    // includes growth.
    m_PrivateInfo.maxParticleSize = m_MaxSize;
    float maxEnergy = m_MaxEnergy;
    // A stored value that is not a number counts as 0.
    if (!(maxEnergy >= 0.0f))
        maxEnergy = 0.0f;
    if (maxEnergy > 1e20f)
        maxEnergy = 1e20f;
    m_PrivateInfo.maxEnergy = maxEnergy;
    m_PrivateInfo.useWorldSpace = m_UseWorldSpace;
    // Set before the animator runs, since its self-destruction test reads both flags.
    if (m_Emit)
        m_PrivateInfo.hadEverEmitted = true;
    m_PrivateInfo.isEmitting = m_Emit;

    ParticleAnimator* animator =
        static_cast<ParticleAnimator*>(gameObject->QueryComponentImplementation(ClassID(ParticleAnimator)));
    if (m_Emit)
    {
        // A finished burst is not fired again on an object about to destroy itself.
        const bool dyingBurst =
            animator != nullptr && m_OneShot && m_Particles.empty() && animator->WillAutoDestructIfNoParticles(m_PrivateInfo);
        if (!dyingBurst)
            TimedEmit(deltaTime);
    }
    if (animator != nullptr)
        animator->UpdateAnimator(m_Particles, m_PrivateInfo, deltaTime);
    if (WorldParticleCollider* collider = static_cast<WorldParticleCollider*>(
            gameObject->QueryComponentImplementation(ClassID(WorldParticleCollider))))
        collider->UpdateParticleCollider(m_Particles, m_PrivateInfo, deltaTime);
    if (ParticleRenderer* renderer =
            static_cast<ParticleRenderer*>(gameObject->QueryComponentImplementation(ClassID(ParticleRenderer))))
        renderer->UpdateParticleRenderer();
}

// Works out how many particles this step should add, in three stages: the capacity wanted, a
// random rate, and a count limited by the free capacity. The emitter position is then updated even
// when the count is 0.
void ParticleEmitter::TimedEmit(float deltaTime)
{
    using legacyemitter::SaturatingTruncate;
    // The capacity wanted; a rate or capacity that is not a number counts as 0.
    int wanted = 0;
    if (m_OneShot)
    {
        // For a burst, m_MaxEmission is a number of particles rather than a rate, so it is rounded
        // to the nearest whole.
        if (m_MaxEmission > (float)kMaxNumParticlesPerEmitter)
            wanted = kMaxNumParticlesPerEmitter;
        else
            wanted = SaturatingTruncate(m_MaxEmission + 0.5f);
    }
    else
    {
        // The ceiling is taken in double, so that whole products stay whole.
        const float product = m_MaxEmission * m_MaxEnergy;
        if (product > (float)kMaxNumParticlesPerEmitter)
            wanted = kMaxNumParticlesPerEmitter + 1;
        else
            wanted = SaturatingTruncate((float)std::floor((double)product + (double)0.99999994f));
    }
    if (wanted < 0)
        wanted = 0;
    m_Particles.reserve((size_t)wanted);

    float rate = LegacyParticleRangedRandom(gEmitterRand, m_MinEmission, m_MaxEmission);
    // Positive infinity needs no case here, as the limit below brings it down to the capacity.
    if (std::isnan(rate) || rate == -INFINITY)
        rate = 0.0f;
    if (rate > (float)wanted)
        rate = (float)wanted;

    int count = 0;
    if (m_OneShot)
    {
        // A burst repeats only after its last particle has gone.
        if (m_Particles.empty())
            count = SaturatingTruncate(rate + 0.5f);
    }
    else
    {
        // The fraction is carried over so that low rates still emit. At rate 50 and step 0.03125
        // the sum is 1.5625: one particle, 0.5625 kept. The next sum is 2.125: two particles,
        // 0.125 kept.
        const float accumulated = rate * deltaTime + m_EmissionFrac;
        if (std::isfinite(accumulated))
        {
            count = SaturatingTruncate(accumulated);
            m_EmissionFrac = accumulated - (float)count;
        }
        else
        {
            // Dropping the remainder keeps an infinite or NaN value from spoiling later steps.
            m_EmissionFrac = 0.0f;
        }
    }
    const int freeCapacity = (int)m_Particles.capacity() - (int)m_Particles.size();
    // Particles cut off here are lost, not postponed, since the fraction has been stored already.
    if (count > freeCapacity)
        count = freeCapacity;

    if (m_UseWorldSpace)
    {
        // Done on each call, so the path that new particles are spread along covers one step and
        // not the time since the last emission.
        m_PrevEmitterPos = m_EmitterPos;
        Transform* transform = legacyemitter::TransformOf(*this);
        m_EmitterPos = transform != nullptr ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
    }
    else
    {
        m_PrevEmitterPos = Vector3f(0.0f, 0.0f, 0.0f);
        m_EmitterPos = Vector3f(0.0f, 0.0f, 0.0f);
    }

    if (count >= 1)
        Emit((unsigned)count, CalcInvDeltaTime(deltaTime));
}

// Appends count particles, cut to kMaxNumParticlesPerEmitter, and passes the index of the first
// new one to SetupParticles. At the limit it returns without doing anything more.
void ParticleEmitter::Emit(unsigned count, float invDeltaTime)
{
    if (count == 0)
        return;
    if (m_FirstFrame)
    {
        // On the first emission the stored position may not match the transform yet; equal
        // positions mean no inherited velocity.
        ResetEmitterPos();
        m_FirstFrame = false;
    }
    const size_t oldSize = m_Particles.size();
    size_t newSize = oldSize + count;
    if (newSize > (size_t)kMaxNumParticlesPerEmitter)
        newSize = kMaxNumParticlesPerEmitter;
    if (newSize == oldSize)
        return;
    Particle zero;
    // SetupParticles may return without filling the new entries, which are then zeros instead of
    // leftover memory.
    std::memset((void*)&zero, 0, sizeof(zero));
    m_Particles.resize_initialized(newSize, zero);

    Vector3f velocityOffset;
    Matrix3x3f rotation;
    // Must come before SetupParticles, which reads the m_EmitterPos that this refreshes in world
    // space.
    CalcOffsets(&velocityOffset, &rotation, invDeltaTime);
    SetupParticles(m_Particles, velocityOffset, rotation, (int)oldSize);
}

// Gives the velocity common to the batch and the rotation from emitter space to particle space. In
// world space a share of the emitter's own motion is added: a move of 0.5 with invDeltaTime 50 is
// a speed of 25, and a scale of 0.1 passes on 2.5.
void ParticleEmitter::CalcOffsets(Vector3f* velocityOffset, Matrix3x3f* rotation, float invDeltaTime)
{
    Transform* transform = legacyemitter::TransformOf(*this);
    if (m_UseWorldSpace)
    {
        if (transform != nullptr)
        {
            m_EmitterPos = transform->GetPosition();
            QuaternionToMatrix(transform->GetRotation(), *rotation);
        }
        else
        {
            rotation->SetIdentity();
        }
        *velocityOffset = rotation->MultiplyVector3(m_LocalVelocity) + m_WorldVelocity +
                          m_EmitterVelocityScale * (m_EmitterPos - m_PrevEmitterPos) * invDeltaTime;
    }
    else
    {
        // Local particles move with the transform, so no rotation and no emitter motion is added;
        // the world velocity is turned into local axes instead.
        rotation->SetIdentity();
        *velocityOffset = m_LocalVelocity;
        if (transform != nullptr)
            *velocityOffset += transform->InverseTransformDirection(m_WorldVelocity);
        else
            *velocityOffset += m_WorldVelocity;
    }
}

void ParticleEmitter::InitParticleEnergy(Rand& rand, Particle& p, float deltaTime)
{
    float energy = LegacyParticleRangedRandom(rand, m_MinEnergy, m_MaxEnergy);
    if (energy < 0.0f)
        energy = 0.0f;
    if (energy > 1e20f)
        energy = 1e20f;
    p.startEnergy = energy;
    // The animator subtracts deltaTime within the same frame step, so it is added in advance. With
    // energy 0 and step 0.02 the particle starts at 0.021 and has 0.001 left, enough to survive
    // its first step; startEnergy leaves the extra out.
    p.energy = energy + deltaTime + 0.001f;
}
