#pragma once

// Vehicles without a drive model: the pieces built so far (the tyre force callback type, the sprung-mass solve, and
// the vehicle's wheel slots with their query filter data; no simulation yet).

#include <cstdint>

#include "Platform/RigidBodyKit/KitActors.h"
#include "Runtime/Math/Vector3.h"

namespace rbk
{
// Tyre force callback of a vehicle wheel. shaderData is the wheel's tyre shader data; tireFriction and camber are
// handed over but callers may ignore them. Writes the torque on the wheel, the longitudinal and lateral forces and
// the aligning moment.
typedef void (*VehicleComputeTireForceFn)(const void* shaderData, float tireFriction, float longSlip, float latSlip,
                                          float camber, float wheelOmega, float wheelRadius, float tireLoad,
                                          float& wheelTorque, float& longForce, float& latForce, float& alignMoment);

// Splits mass over count wheels so the shares sum to mass and their wheel offsets balance at centreOfMass across
// the gravity axis (0, 1 or 2). Above three wheels the least-norm shares are taken; where the wheels do not span the
// plane (two wheels, or all on one line) the balance holds along their line only. Shares may come out negative
// when the centre of mass lies outside the wheels. False (out untouched) on a bad argument.
bool VehicleComputeSprungMasses(uint32_t count, const Vector3f* offsets, const Vector3f& centreOfMass, float mass,
                                uint32_t gravityAxis, float* out);

// A vehicle's wheel slots: each slot enabled or disabled, with its scene-query filter data and user data.
class VehicleNoDrive
{
public:
    static const uint32_t kMaxWheels = 20;

    // A vehicle for 1..kMaxWheels wheels, every slot enabled; null (error reported) otherwise.
    static VehicleNoDrive* allocate(uint32_t nbWheels);
    void free();

    uint32_t getNbWheels() const { return m_NbWheels; }
    void enableWheel(uint32_t wheel);
    void disableWheel(uint32_t wheel);
    bool getIsWheelDisabled(uint32_t wheel) const;
    void setSceneQueryFilterData(uint32_t wheel, const FilterData& data);
    FilterData getSceneQueryFilterData(uint32_t wheel) const;
    void setWheelUserData(uint32_t wheel, void* data);
    void* getWheelUserData(uint32_t wheel) const;
    // The body the vehicle is set up on.
    void setup(RigidDynamic* actor) { m_Actor = actor; }
    RigidDynamic* getRigidDynamicActor() const { return m_Actor; }

private:
    VehicleNoDrive() {}
    bool checkWheel(uint32_t wheel, const char* operation) const;

    uint32_t m_NbWheels = 0;
    RigidDynamic* m_Actor = nullptr;
    bool m_Disabled[kMaxWheels] = {};
    FilterData m_QueryFilter[kMaxWheels];
    void* m_UserData[kMaxWheels] = {};
};
} // namespace rbk
