#pragma once

// A source of wind on a game object: blows along its forward axis everywhere (directional) or outwards from its
// position within a radius (spherical). Listed with the wind manager while enabled and active.
#include <cstdint>
#include <type_traits>

#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/LinkedList.h"

class AABB;

class WindZone : public Behaviour
{
    REGISTER_DERIVED_CLASS(WindZone, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum WindZoneMode : int32_t
    {
        kWindDirectional = 0,
        kWindSpherical = 1
    };

    WindZone(MemLabelId label, ObjectCreationMode mode);
    ~WindZone() override;

    void AddToManager() override;
    void RemoveFromManager() override;

    // The zone's normalised direction and main strength for the box, without pulse or turbulence; false, with
    // `result` untouched, when a spherical zone does not reach the box.
    bool ComputeWindVector(const AABB& bounds, Vector4f& result) const;
    // The pulsed force (xyz) and turbulence (w) on the box at a time.
    Vector4f ComputeWindForce(const AABB& bounds, float time) const;

    WindZoneMode GetMode() const { return m_Mode; }
    void SetMode(WindZoneMode mode) { m_Mode = mode; }
    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius) { m_Radius = radius; }
    float GetWindMain() const { return m_MainStrength; }
    void SetWindMain(float value) { m_MainStrength = value; }
    float GetWindTurbulence() const { return m_Turbulence; }
    void SetWindTurbulence(float value) { m_Turbulence = value; }
    float GetWindPulseMagnitude() const { return m_PulseMagnitude; }
    void SetWindPulseMagnitude(float value) { m_PulseMagnitude = value; }
    float GetWindPulseFrequency() const { return m_PulseFrequency; }
    void SetWindPulseFrequency(float value) { m_PulseFrequency = value; }

    ListNode<WindZone>& GetNode() { return m_Node; }

private:
    // The attenuation 1 - d^2 / r^2 of a spherical zone for the box; not above 0 when out of reach.
    float ComputeAttenuation(const AABB& bounds, const Vector3f& position) const;

    WindZoneMode m_Mode;    // kWindDirectional
    float m_Radius;         // 20
    float m_MainStrength;   // 1
    float m_Turbulence;     // 1
    float m_PulseMagnitude; // 0.5
    float m_PulseFrequency; // 0.01
    ListNode<WindZone> m_Node;
};

template<class TransferFunction>
void WindZone::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(1);
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
        return;
    else
    {
        int32_t mode = m_Mode;
        transfer.Transfer(mode, "m_Mode");
        m_Mode = (WindZoneMode)mode;
        transfer.Transfer(m_Radius, "m_Radius");
        transfer.Transfer(m_MainStrength, "m_MainStrength");
        transfer.Transfer(m_Turbulence, "m_Turbulence");
        transfer.Transfer(m_PulseMagnitude, "m_PulseMagnitude");
        transfer.Transfer(m_PulseFrequency, "m_PulseFrequency");
    }
}

void RegisterClass_WindZone();
