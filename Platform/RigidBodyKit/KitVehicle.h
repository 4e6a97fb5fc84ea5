#pragma once

// Vehicles without a drive model: the pieces built so far (the tyre force callback type and the sprung-mass solve).

#include <cstdint>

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
} // namespace rbk
