#pragma once

// The legacy particle emitter: owns the particle array, decides how many particles are born each frame and what
// velocity they inherit; the concrete emitters place them. Also the list of active emitters and the whole legacy
// system's frame step.
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/ParticlesLegacy/ParticleStruct.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Utilities/LinkedList.h"

class ParticleEmitter;
typedef List<ListNode<ParticleEmitter> > ParticleEmitterList;
// The emitters of active game objects, in the order they joined.
extern ParticleEmitterList gActiveEmitters;

class ParticleEmitter : public Korva::Component
{
    REGISTER_DERIVED_CLASS(ParticleEmitter, Korva::Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    ParticleEmitter(MemLabelId label, ObjectCreationMode mode);
    ~ParticleEmitter() override;
    // Leaves the emitter list and the frame's walk on the main thread; the destructor may run on the batch-delete
    // thread.
    void MainThreadCleanup() override;

    static void InitializeClass();
    static void CleanupClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(Korva::DeactivateOperation operation) override;

    // The whole legacy system's frame step, and one emitter's.
    static void UpdateAllParticleSystems();
    void UpdateParticleSystem(float deltaTime);

    void TimedEmit(float deltaTime);
    void Emit(unsigned count, float invDeltaTime);
    void CalcOffsets(Vector3f* velocityOffset, Matrix3x3f* rotation, float invDeltaTime);
    void InitParticleEnergy(Rand& rand, Particle& p, float deltaTime);
    void ResetEmitterPos();
    void SetEmit(bool emit);
    bool GetEmit() const { return m_Emit; }
    void UpdateManagerState(bool active);
    void ClearParticles();
    bool IsInActiveList() const { return m_EmittersListNode.IsInList(); }

    ParticleArray& GetParticles() { return m_Particles; }
    const ParticleArray& GetParticles() const { return m_Particles; }
    PrivateParticleInfo& GetPrivateInfo() { return m_PrivateInfo; }

    // Sets up the particles from firstIndex to the end of the array and grows the info's box by each.
    virtual void SetupParticles(ParticleArray& particles, const Vector3f& velocityOffset, const Matrix3x3f& rotation,
                                int firstIndex) = 0;

    // Settings, in stored order.
    bool m_Enabled = true;
    bool m_Emit = true;
    float m_MinSize = 0.1f;
    float m_MaxSize = 0.1f;
    float m_MinEnergy = 3.0f;
    float m_MaxEnergy = 3.0f;
    float m_MinEmission = 50.0f;
    float m_MaxEmission = 50.0f;
    Vector3f m_WorldVelocity = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f m_LocalVelocity = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f m_RndVelocity = Vector3f(0.0f, 0.0f, 0.0f);
    float m_EmitterVelocityScale = 0.05f;
    Vector3f m_TangentVelocity = Vector3f(0.0f, 0.0f, 0.0f);
    float m_AngularVelocity = 0.0f;
    float m_RndAngularVelocity = 0.0f;
    bool m_RndRotation = false;
    bool m_UseWorldSpace = true;
    bool m_OneShot = false;

    // Run-time state.
    Vector3f m_EmitterPos = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f m_PrevEmitterPos = Vector3f(0.0f, 0.0f, 0.0f);
    ParticleArray m_Particles;
    PrivateParticleInfo m_PrivateInfo;
    float m_EmissionFrac = 0.0f;
    bool m_FirstFrame = true;
    // Takes the emitter off the active list, moving a walk's next node on when it is this one.
    void LeaveActiveList();
    ListNode<ParticleEmitter> m_EmittersListNode;
    // The walk of the frame step visits each emitter once: the number of the walk that last reached it.
    uint32_t m_VisitedInWalk = 0;
};

template<class TransferFunction>
void ParticleEmitter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Enabled, "m_Enabled", (TransferMetaFlags)1);
    transfer.Transfer(m_Emit, "m_Emit", (TransferMetaFlags)0x800);
    transfer.Align();
    transfer.Transfer(m_MinSize, "minSize", (TransferMetaFlags)0x800);
    transfer.Transfer(m_MaxSize, "maxSize", (TransferMetaFlags)0x800);
    transfer.Transfer(m_MinEnergy, "minEnergy", (TransferMetaFlags)0x800);
    transfer.Transfer(m_MaxEnergy, "maxEnergy", (TransferMetaFlags)0x800);
    transfer.Transfer(m_MinEmission, "minEmission", (TransferMetaFlags)0x800);
    transfer.Transfer(m_MaxEmission, "maxEmission", (TransferMetaFlags)0x800);
    transfer.Transfer(m_WorldVelocity, "worldVelocity", (TransferMetaFlags)0x800);
    transfer.Transfer(m_LocalVelocity, "localVelocity", (TransferMetaFlags)0x800);
    transfer.Transfer(m_RndVelocity, "rndVelocity", (TransferMetaFlags)0x800);
    transfer.Transfer(m_EmitterVelocityScale, "emitterVelocityScale");
    // Older data stored the share 40 times larger.
    if (transfer.IsOldVersion(1))
        m_EmitterVelocityScale /= 40.0f;
    transfer.Transfer(m_TangentVelocity, "tangentVelocity");
    transfer.Transfer(m_AngularVelocity, "angularVelocity", (TransferMetaFlags)0x800);
    transfer.Transfer(m_RndAngularVelocity, "rndAngularVelocity", (TransferMetaFlags)0x800);
    transfer.Transfer(m_RndRotation, "rndRotation", (TransferMetaFlags)0x800);
    transfer.Transfer(m_UseWorldSpace, "Simulate in Worldspace?");
    transfer.Transfer(m_OneShot, "m_OneShot");
}

class EllipsoidParticleEmitter : public ParticleEmitter
{
    REGISTER_DERIVED_CLASS(EllipsoidParticleEmitter, ParticleEmitter)
    DECLARE_OBJECT_SERIALIZE()
public:
    EllipsoidParticleEmitter(MemLabelId label, ObjectCreationMode mode) : ParticleEmitter(label, mode) {}
    ~EllipsoidParticleEmitter() override = default;

    static void InitializeClass();
    static void CleanupClass();

    void SetupParticles(ParticleArray& particles, const Vector3f& velocityOffset, const Matrix3x3f& rotation,
                        int firstIndex) override;
    void SetupParticle(Particle& p, const Vector3f& velocityOffset, const Matrix3x3f& rotation, float deltaTime);

    Vector3f m_Ellipsoid = Vector3f(1.0f, 1.0f, 1.0f);
    float m_MinEmitterRange = 0.0f;
};

template<class TransferFunction>
void EllipsoidParticleEmitter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Align();
    transfer.Transfer(m_Ellipsoid, "m_Ellipsoid", (TransferMetaFlags)0x800);
    transfer.Transfer(m_MinEmitterRange, "m_MinEmitterRange");
}

void RegisterClass_ParticleEmitter();
void RegisterClass_EllipsoidParticleEmitter();
