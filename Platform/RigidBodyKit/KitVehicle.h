#pragma once

// Vehicles without a drive model: wheel slots with their simulation data, the batched suspension rays and the
// vehicle update (suspension, tyre forces through the caller's tyre function, wheel spin), and the sprung-mass solve.

#include <cstdint>

#include "Platform/RigidBodyKit/KitActors.h"
#include "Platform/RigidBodyKit/KitScene.h"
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

struct VehicleSuspensionData
{
    float springStrength = 0.0f;
    float springDamperRate = 0.0f;
    float maxCompression = 0.3f;
    float maxDroop = 0.1f;
    float sprungMass = 0.0f;
    float camberAtRest = 0.0f;
    float camberAtMaxCompression = 0.0f;
    float camberAtMaxDroop = 0.0f;
};

struct VehicleWheelData
{
    float radius = 0.0f;
    float width = 0.0f;
    float mass = 20.0f;
    float moi = 0.0f;
    float dampingRate = 0.25f;
    float maxBrakeTorque = 1500.0f;
    float maxHandBrakeTorque = 0.0f;
    float maxSteer = 0.0f;
    float toeAngle = 0.0f;
};

// Kept for completeness: the tyre function, not these values, gives the forces.
struct VehicleTireData
{
    float latStiffX = 2.0f;
    float latStiffY = 17.90493f;
    float longitudinalStiffnessPerUnitGravity = 1000.0f;
    float camberStiffnessPerUnitGravity = 5.729578f;
    float frictionVsSlipGraph[3][2] = {{0.0f, 1.0f}, {0.1f, 1.0f}, {1.0f, 1.0f}};
    uint32_t type = 0;
};

struct VehicleTireLoadFilterData
{
    float minNormalisedLoad = 0.0f;
    float minFilteredNormalisedLoad = 0.0f;
    float maxNormalisedLoad = 10.0f;
    float maxFilteredNormalisedLoad = 10.0f;
};

// What the last update found for a wheel.
struct VehicleWheelQueryResult
{
    bool isInAir = true;
    float jounce = 0.0f;
    float suspensionForce = 0.0f;
    float tireLoad = 0.0f;
    float longitudinalSlip = 0.0f;
    float lateralSlip = 0.0f;
    float longitudinalForce = 0.0f;
    float lateralForce = 0.0f;
    Vector3f contactPoint = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f contactNormal = Vector3f(0.0f, 0.0f, 0.0f);
    const Shape* contactShape = nullptr;
    const RigidActor* contactActor = nullptr;
};

// The pre-filter of the suspension rays: the wheel's scene-query filter data and the candidate shape's.
typedef QueryHitType (*VehicleRaycastPreFilterFn)(const FilterData& wheelData, const FilterData& shapeData);

// A vehicle's wheel slots: each slot enabled or disabled, with its scene-query filter data and user data.
class VehicleNoDrive
{
public:
    static const uint32_t kMaxWheels = 20;

    // The simulation data of one wheel (the body-frame vectors are relative to the centre of mass).
    struct WheelSimData
    {
        VehicleSuspensionData suspension;
        VehicleWheelData wheel;
        VehicleTireData tire;
        Vector3f suspensionTravelDirection = Vector3f(0.0f, -1.0f, 0.0f);
        Vector3f wheelCentreOffset = Vector3f(0.0f, 0.0f, 0.0f);
        Vector3f suspensionForceAppPointOffset = Vector3f(0.0f, 0.0f, 0.0f);
        Vector3f tireForceAppPointOffset = Vector3f(0.0f, 0.0f, 0.0f);
        int32_t wheelShapeMapping = -1;
    };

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
    // The body the vehicle is set up on; its wheels come to rest.
    void setup(RigidDynamic* actor);
    RigidDynamic* getRigidDynamicActor() const { return m_Actor; }
    // Wheel spin, angle and the remembered jounce back to 0.
    void setToRestState();

    // Simulation data per wheel.
    void setSuspensionData(uint32_t wheel, const VehicleSuspensionData& data);
    VehicleSuspensionData getSuspensionData(uint32_t wheel) const;
    void setWheelData(uint32_t wheel, const VehicleWheelData& data);
    VehicleWheelData getWheelData(uint32_t wheel) const;
    void setTireData(uint32_t wheel, const VehicleTireData& data);
    VehicleTireData getTireData(uint32_t wheel) const;
    // Normalised in the body frame (a zero vector is refused).
    void setSuspTravelDirection(uint32_t wheel, const Vector3f& direction);
    void setWheelCentreOffset(uint32_t wheel, const Vector3f& offset);
    void setSuspForceAppPointOffset(uint32_t wheel, const Vector3f& offset);
    void setTireForceAppPointOffset(uint32_t wheel, const Vector3f& offset);
    void setWheelShapeMapping(uint32_t wheel, int32_t shape);
    const WheelSimData& getWheelSimData(uint32_t wheel) const;
    // Copies one wheel's simulation data, filter data and user data from another vehicle's wheel.
    void copyWheel(const VehicleNoDrive& from, uint32_t fromWheel, uint32_t toWheel);

    // The longitudinal slip's denominator is at least this speed (m/s); 4 by default.
    void setMinLongSlipDenominator(float speed);
    float getMinLongSlipDenominator() const { return m_MinLongSlipDenominator; }
    // Below the threshold speed the update takes belowCount sub-steps, else aboveCount.
    void setSubStepCount(float thresholdSpeed, uint32_t belowCount, uint32_t aboveCount);
    uint32_t getSubStepCount(float forwardSpeed) const;
    void setTireLoadFilterData(const VehicleTireLoadFilterData& data) { m_TireLoadFilter = data; }
    const VehicleTireLoadFilterData& getTireLoadFilterData() const { return m_TireLoadFilter; }

    // Dynamic data.
    void setWheelRotationSpeed(uint32_t wheel, float speed);
    float getWheelRotationSpeed(uint32_t wheel) const;
    void setWheelRotationAngle(uint32_t wheel, float angle);
    float getWheelRotationAngle(uint32_t wheel) const;
    void setTireForceShaderData(uint32_t wheel, const void* data);
    const void* getTireForceShaderData(uint32_t wheel) const;
    void setTireForceShaderFunction(VehicleComputeTireForceFn function) { m_TireForce = function; }
    VehicleComputeTireForceFn getTireForceShaderFunction() const { return m_TireForce; }

    // Inputs no component sets: torque driving the wheel, brake torque (at most the wheel's maximum) and steer angle
    // (radians; positive turns right about the body's up axis).
    void setDriveTorque(uint32_t wheel, float torque);
    void setBrakeTorque(uint32_t wheel, float torque);
    void setSteerAngle(uint32_t wheel, float angle);

    // The last update's answer for a wheel.
    const VehicleWheelQueryResult& getWheelQueryResult(uint32_t wheel) const;

private:
    friend void VehicleSuspensionRaycasts(const Scene&, uint32_t, VehicleNoDrive* const*, uint32_t, RaycastHit*,
                                          VehicleRaycastPreFilterFn);
    friend void VehicleUpdates(float, const Vector3f&, uint32_t, VehicleNoDrive* const*);

    VehicleNoDrive() {}
    bool checkWheel(uint32_t wheel, const char* operation) const;
    void updateWheels(float dt, const Vector3f& gravity);

    uint32_t m_NbWheels = 0;
    RigidDynamic* m_Actor = nullptr;
    bool m_Disabled[kMaxWheels] = {};
    FilterData m_QueryFilter[kMaxWheels];
    void* m_UserData[kMaxWheels] = {};
    WheelSimData m_Sim[kMaxWheels];
    float m_RotationSpeed[kMaxWheels] = {};
    float m_RotationAngle[kMaxWheels] = {};
    const void* m_ShaderData[kMaxWheels] = {};
    float m_DriveTorque[kMaxWheels] = {};
    float m_BrakeTorque[kMaxWheels] = {};
    float m_SteerAngle[kMaxWheels] = {};
    float m_LastJounce[kMaxWheels] = {};
    bool m_HadContact[kMaxWheels] = {};
    // The ray's hit per wheel from the last batch; distance < 0 when none.
    RaycastHit m_Hit[kMaxWheels];
    bool m_HasHit[kMaxWheels] = {};
    VehicleWheelQueryResult m_Results[kMaxWheels];
    VehicleComputeTireForceFn m_TireForce = nullptr;
    VehicleTireLoadFilterData m_TireLoadFilter;
    float m_MinLongSlipDenominator = 4.0f;
    float m_SubStepThreshold = 5.0f;
    uint32_t m_SubStepsBelow = 3;
    uint32_t m_SubStepsAbove = 1;
};

// Casts every enabled wheel's suspension ray of the vehicles (from the wheel centre at full compression down the
// travel over compression, droop and radius) through the scene with the pre-filter, writing at most capacity hits
// into hits in wheel order; wheels past the capacity see no ground this step.
void VehicleSuspensionRaycasts(const Scene& scene, uint32_t vehicleCount, VehicleNoDrive* const* vehicles,
                               uint32_t capacity, RaycastHit* hits, VehicleRaycastPreFilterFn preFilter);
// Advances the vehicles by dt: suspension forces from the last rays, tyre forces from the vehicle's tyre function,
// wheel spin over the sub-steps; the forces go to the bodies for the next simulation step. Disabled slots are skipped.
void VehicleUpdates(float dt, const Vector3f& gravity, uint32_t vehicleCount, VehicleNoDrive* const* vehicles);
} // namespace rbk
