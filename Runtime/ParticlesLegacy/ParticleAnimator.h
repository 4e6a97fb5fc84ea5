/*
 * Declares the component that holds the settings of the simulation step, with UpdateAnimator as
 * its entry point. That method works on the particle array and info passed in by the emitter and
 * keeps no particles here. Of the settings, the step itself changes just m_Autodestruct;
 * UpdateParticles and WillAutoDestructIfNoParticles are const.
 */
#pragma once

// The legacy particle system's simulation step: ages, colours, pushes, moves, grows and turns the emitter's
// particles, removes the dead ones and recomputes the bounds; destroys its object once a finished effect is empty.
#include <cstdint>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/ParticlesLegacy/ParticleStruct.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"

// The animator's generator (seed 2), re-seeded after every level load.
extern Rand gParticleAnimRand;
void ResetRandSeed();

class ParticleAnimator : public Korva::Component
{
    REGISTER_DERIVED_CLASS(ParticleAnimator, Korva::Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum
    {
        kColorKeys = 5
    };
    // m_Autodestruct: off; on with no particle seen yet; on after particles have existed.
    enum
    {
        kAutodestructOff = 0,
        kAutodestructOn = 1,
        kAutodestructSeenParticles = 2
    };

    ParticleAnimator(MemLabelId label, ObjectCreationMode mode);
    ~ParticleAnimator() override = default;

    static void InitializeClass();
    static void CleanupClass();

    void UpdateAnimator(ParticleArray& particles, PrivateParticleInfo& info, float deltaTime);
    void UpdateParticles(ParticleArray& particles, PrivateParticleInfo& info, float deltaTime) const;
    // Does not look at the particles: the caller must already know that there are none.
    bool WillAutoDestructIfNoParticles(const PrivateParticleInfo& info) const;

    bool m_DoesAnimateColor = true;
    // Key 0 is the colour at birth and key 4 the colour at death.
    ColorRGBA32 m_ColorAnimation[kColorKeys];
    Vector3f m_WorldRotationAxis = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f m_LocalRotationAxis = Vector3f(0.0f, 0.0f, 0.0f);
    // Growth per unit of time as a fraction: 0.5 makes a particle 1.5 times as large after one
    // unit.
    float m_SizeGrow = 0.0f;
    Vector3f m_RndForce = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f m_Force = Vector3f(0.0f, 0.0f, 0.0f);
    // The share of velocity kept per unit of time; 1 means no damping.
    float m_Damping = 1.0f;
    // Also halts ageing, so particles do not die while it is set.
    bool m_StopSimulation = false;
    int32_t m_Autodestruct = kAutodestructOff;
};

template<class TransferFunction>
void ParticleAnimator::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_DoesAnimateColor, "Does Animate Color?");
    transfer.Align();
    static const char* const kKeyNames[kColorKeys] = {"colorAnimation[0]", "colorAnimation[1]", "colorAnimation[2]",
                                                      "colorAnimation[3]", "colorAnimation[4]"};
    for (int i = 0; i < kColorKeys; ++i)
        transfer.Transfer(m_ColorAnimation[i], kKeyNames[i], (TransferMetaFlags)0x800);
    transfer.Transfer(m_WorldRotationAxis, "worldRotationAxis");
    transfer.Transfer(m_LocalRotationAxis, "localRotationAxis");
    transfer.Transfer(m_SizeGrow, "sizeGrow", (TransferMetaFlags)0x800);
    transfer.Transfer(m_RndForce, "rndForce", (TransferMetaFlags)0x800);
    transfer.Transfer(m_Force, "force", (TransferMetaFlags)0x800);
    transfer.Transfer(m_Damping, "damping", (TransferMetaFlags)0x800);
    transfer.Transfer(m_StopSimulation, "stopSimulation", (TransferMetaFlags)1);
    // Stored as a plain yes or no; whether particles were seen is runtime state and is not
    // written.
    bool autodestruct = m_Autodestruct != kAutodestructOff;
    transfer.Transfer(autodestruct, "autodestruct");
    if (transfer.IsReading())
    {
        // Reading a yes keeps the seen state if it was already reached, so a reload of the
        // settings does not set the effect back.
        if (!autodestruct)
            m_Autodestruct = kAutodestructOff;
        else if (m_Autodestruct == kAutodestructOff)
            m_Autodestruct = kAutodestructOn;
    }
    // Runs on writing as well as reading, so a value set outside 0 to 1 is limited before the
    // simulation next uses it after a transfer.
    if (m_Damping < 0.0f)
        m_Damping = 0.0f;
    if (m_Damping > 1.0f)
        m_Damping = 1.0f;
}

void RegisterClass_ParticleAnimator();
