/*
 * Splits a vehicle's mass over its wheels, then drives a rigid body from those wheels by
 * suspension rays and tyre forces. Callers allocate a VehicleNoDrive, fill its per-wheel data,
 * bind an actor with setup, then each step run VehicleSuspensionRaycasts before VehicleUpdates.
 * The raycasts leave a hit per wheel in the vehicle, and updateWheels turns it into spring load,
 * tyre slip and wheel spin, finally giving the actor one summed force and torque. An update
 * without new raycasts works from the previous hits. Jounce, contact and spin carry over between
 * updates, so setToRestState is needed to forget them.
 */
#include "Platform/RigidBodyKit/KitVehicle.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "Platform/RigidBodyKit/KitFoundation.h"
#include "Platform/RigidBodyKit/KitInternal.h"

namespace rbk
{
namespace vehiclesolve
{
// Solves the rows x rows system m * x = b in place by Gaussian elimination with partial pivoting. False when it is
// singular relative to its own scale.
static bool SolveSmallSystem(int rows, double m[3][3], double b[3], double x[3])
{
    // The largest entry sets the yardstick for the singularity test, so the outcome does not
    // depend on the units of mass or distance.
    double scale = 0.0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < rows; ++c)
            scale = std::fmax(scale, std::fabs(m[r][c]));
    if (scale <= 0.0)
        return false;
    for (int col = 0; col < rows; ++col)
    {
        // Taking the largest remaining entry of the column as pivot keeps the factors below at
        // magnitude 1 or less, which limits rounding error.
        int pivot = col;
        for (int r = col + 1; r < rows; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col]))
                pivot = r;
        if (std::fabs(m[pivot][col]) <= scale * 1e-9)
            return false;
        if (pivot != col)
        {
            for (int c = 0; c < rows; ++c)
                std::swap(m[pivot][c], m[col][c]);
            std::swap(b[pivot], b[col]);
        }
        for (int r = col + 1; r < rows; ++r)
        {
            const double f = m[r][col] / m[col][col];
            for (int c = col; c < rows; ++c)
                m[r][c] -= f * m[col][c];
            b[r] -= f * b[col];
        }
    }
    // Back substitution from the last row up. The divisor cannot be zero here, because each
    // diagonal entry passed the pivot test above.
    for (int r = rows - 1; r >= 0; --r)
    {
        double v = b[r];
        for (int c = r + 1; c < rows; ++c)
            v -= m[r][c] * x[c];
        x[r] = v / m[r][r];
    }
    return true;
}

// Least-norm shares for the constraint rows a (rows x count): out = a^T (a a^T)^-1 b.
static bool LeastNormShares(int rows, uint32_t count, const double* const* a, const double* b, float* out)
{
    // Both must start at zero or be copies: m is summed into, and the solver overwrites the matrix
    // and right-hand side it is given. A failed solve returns before out is touched, so the caller
    // can try another set of constraints.
    double m[3][3] = {};
    double rhs[3] = {};
    for (int r = 0; r < rows; ++r)
    {
        rhs[r] = b[r];
        // Builds a times its transpose. It turns singular when the constraint rows depend on each
        // other, as they do for wheels that all lie on one line.
        for (int c = 0; c < rows; ++c)
            for (uint32_t i = 0; i < count; ++i)
                m[r][c] += a[r][i] * a[c][i];
    }
    double lambda[3] = {};
    if (!SolveSmallSystem(rows, m, rhs, lambda))
        return false;
    // Many splits can satisfy the constraints once there are more wheels than rows; this one has
    // the smallest sum of squares. Four wheels placed symmetrically around the centre of mass
    // under 1200 get 300 each.
    for (uint32_t i = 0; i < count; ++i)
    {
        double v = 0.0;
        for (int r = 0; r < rows; ++r)
            v += a[r][i] * lambda[r];
        out[i] = static_cast<float>(v);
    }
    return true;
}
} // namespace vehiclesolve

// Finds shares that add up to the mass and whose moments about the centre of mass cancel. It tries
// both horizontal axes first, then a single line, then an equal split, so with valid arguments it
// returns true. The limit of 64 wheels is the size of the local arrays.
bool VehicleComputeSprungMasses(uint32_t count, const Vector3f* offsets, const Vector3f& centreOfMass, float mass,
                                uint32_t gravityAxis, float* out)
{
    if (count == 0 || count > 64 || offsets == nullptr || out == nullptr || gravityAxis > 2 || !std::isfinite(mass))
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "VehicleComputeSprungMasses: bad argument");
        return false;
    }
    // Picks the two axes that are not gravity's: axis 0 gives 1 and 2, axis 1 gives 0 and 2, axis
    // 2 gives 0 and 1.
    const int axisU = gravityAxis == 0 ? 1 : 0;
    const int axisV = gravityAxis == 2 ? 1 : 2;
    double ones[64], us[64], vs[64], line[64];
    double meanU = 0.0, meanV = 0.0;
    for (uint32_t i = 0; i < count; ++i)
    {
        ones[i] = 1.0;
        // Positions are taken relative to the centre of mass, which is why the moment constraints
        // below have zero on their right-hand side.
        us[i] = static_cast<double>(offsets[i][axisU]) - centreOfMass[axisU];
        vs[i] = static_cast<double>(offsets[i][axisV]) - centreOfMass[axisV];
        meanU += us[i];
        meanV += vs[i];
    }
    meanU /= count;
    meanV /= count;

    // Full balance across both horizontal axes.
    const double* full[3] = {ones, us, vs};
    // Row by row: the shares sum to the mass, and their moments along u and along v are zero.
    const double bFull[3] = {mass, 0.0, 0.0};
    if (count >= 3 && vehiclesolve::LeastNormShares(3, count, full, bFull, out))
        return true;

    // The wheels lie on a line: balance along its main direction (the centre of mass projected onto it).
    double suu = 0.0, svv = 0.0, suv = 0.0;
    // Sums the spread around the mean position, not around the centre of mass; otherwise a line of
    // wheels passing beside the centre of mass would yield the wrong direction.
    for (uint32_t i = 0; i < count; ++i)
    {
        suu += (us[i] - meanU) * (us[i] - meanU);
        svv += (vs[i] - meanV) * (vs[i] - meanV);
        suv += (us[i] - meanU) * (vs[i] - meanV);
    }
    // Angle of the principal axis of the 2 x 2 scatter matrix. Wheels spread only along v give
    // atan2(0, -svv), which is pi, so the angle is pi/2 and the line runs along v.
    const double angle = 0.5 * std::atan2(2.0 * suv, suu - svv);
    const double du = std::cos(angle), dv = std::sin(angle);
    for (uint32_t i = 0; i < count; ++i)
        line[i] = us[i] * du + vs[i] * dv;
    // Two constraints remain, total mass and moment along the line. For a mass of 1500 and wheels
    // at +1 and -2 from the centre of mass, the shares are 1000 and 500: the nearer wheel carries
    // more.
    const double* onLine[2] = {ones, line};
    const double bLine[2] = {mass, 0.0};
    if (count >= 2 && vehiclesolve::LeastNormShares(2, count, onLine, bLine, out))
        return true;

    // One wheel, or all at one point: equal shares.
    for (uint32_t i = 0; i < count; ++i)
        out[i] = mass / static_cast<float>(count);
    return true;
}

// Returns null for a wheel count outside 1..kMaxWheels, which is also reported, or when the
// allocator has no room. The object is built by placement new in kit memory, so it must be
// released with free() and not with delete.
VehicleNoDrive* VehicleNoDrive::allocate(uint32_t nbWheels)
{
    if (nbWheels == 0 || nbWheels > kMaxWheels)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "VehicleNoDrive::allocate: %u wheels (1..%u)", nbWheels,
                    kMaxWheels);
        return nullptr;
    }
    void* memory = detail::KitAlloc(sizeof(VehicleNoDrive));
    if (memory == nullptr)
        return nullptr;
    VehicleNoDrive* vehicle = new (memory) VehicleNoDrive();
    vehicle->m_NbWheels = nbWheels;
    return vehicle;
}

// Counterpart of allocate: runs the destructor by hand, then returns the memory to the kit. The
// pointer is dead afterwards, and the bound actor is not touched.
void VehicleNoDrive::free()
{
    this->~VehicleNoDrive();
    detail::KitFree(this);
}

// Gate for the per-wheel accessors. It reports the failing operation by name and returns false,
// upon which setters change nothing and getters return a default. The test is against this
// vehicle's own wheel count, not kMaxWheels.
bool VehicleNoDrive::checkWheel(uint32_t wheel, const char* operation) const
{
    if (wheel < m_NbWheels)
        return true;
    ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "VehicleNoDrive::%s: wheel %u of %u", operation, wheel,
                m_NbWheels);
    return false;
}

void VehicleNoDrive::enableWheel(uint32_t wheel)
{
    if (checkWheel(wheel, "enableWheel"))
        m_Disabled[wheel] = false;
}

void VehicleNoDrive::disableWheel(uint32_t wheel)
{
    if (checkWheel(wheel, "disableWheel"))
        m_Disabled[wheel] = true;
}

// An index out of range counts as disabled, so a caller looping too far skips the wheel.
bool VehicleNoDrive::getIsWheelDisabled(uint32_t wheel) const
{
    return checkWheel(wheel, "getIsWheelDisabled") ? m_Disabled[wheel] : true;
}

void VehicleNoDrive::setSceneQueryFilterData(uint32_t wheel, const FilterData& data)
{
    if (checkWheel(wheel, "setSceneQueryFilterData"))
        m_QueryFilter[wheel] = data;
}

FilterData VehicleNoDrive::getSceneQueryFilterData(uint32_t wheel) const
{
    return checkWheel(wheel, "getSceneQueryFilterData") ? m_QueryFilter[wheel] : FilterData();
}

void VehicleNoDrive::setWheelUserData(uint32_t wheel, void* data)
{
    if (checkWheel(wheel, "setWheelUserData"))
        m_UserData[wheel] = data;
}

void* VehicleNoDrive::getWheelUserData(uint32_t wheel) const
{
    return checkWheel(wheel, "getWheelUserData") ? m_UserData[wheel] : nullptr;
}

// Binds the actor and clears the motion state left from an earlier one. Wheel configuration,
// torques and steer angles stay as they were set.
void VehicleNoDrive::setup(RigidDynamic* actor)
{
    m_Actor = actor;
    setToRestState();
}

// Clears all kMaxWheels slots, not just those in use. With the hits gone too, wheels count as
// airborne until the next suspension raycasts.
void VehicleNoDrive::setToRestState()
{
    for (uint32_t i = 0; i < kMaxWheels; ++i)
    {
        m_RotationSpeed[i] = 0.0f;
        m_RotationAngle[i] = 0.0f;
        m_LastJounce[i] = 0.0f;
        m_HadContact[i] = false;
        m_HasHit[i] = false;
        m_Results[i] = VehicleWheelQueryResult();
    }
}

// Generates setters that check the index and then store the value unchanged. FIELD is expanded
// inside the generated body, so it can use that method's wheel parameter, and the method name
// doubles as the text of the error report.
#define KIT_VEHICLE_WHEEL_SETTER(NAME, TYPE, FIELD)                                                              \
    void VehicleNoDrive::NAME(uint32_t wheel, TYPE value)                                                        \
    {                                                                                                            \
        if (checkWheel(wheel, #NAME))                                                                            \
            FIELD = value;                                                                                       \
    }

KIT_VEHICLE_WHEEL_SETTER(setSuspensionData, const VehicleSuspensionData&, m_Sim[wheel].suspension)
KIT_VEHICLE_WHEEL_SETTER(setWheelData, const VehicleWheelData&, m_Sim[wheel].wheel)
KIT_VEHICLE_WHEEL_SETTER(setTireData, const VehicleTireData&, m_Sim[wheel].tire)
KIT_VEHICLE_WHEEL_SETTER(setWheelCentreOffset, const Vector3f&, m_Sim[wheel].wheelCentreOffset)
KIT_VEHICLE_WHEEL_SETTER(setSuspForceAppPointOffset, const Vector3f&, m_Sim[wheel].suspensionForceAppPointOffset)
KIT_VEHICLE_WHEEL_SETTER(setTireForceAppPointOffset, const Vector3f&, m_Sim[wheel].tireForceAppPointOffset)
KIT_VEHICLE_WHEEL_SETTER(setWheelShapeMapping, int32_t, m_Sim[wheel].wheelShapeMapping)
KIT_VEHICLE_WHEEL_SETTER(setWheelRotationSpeed, float, m_RotationSpeed[wheel])
KIT_VEHICLE_WHEEL_SETTER(setWheelRotationAngle, float, m_RotationAngle[wheel])
KIT_VEHICLE_WHEEL_SETTER(setTireForceShaderData, const void*, m_ShaderData[wheel])
KIT_VEHICLE_WHEEL_SETTER(setDriveTorque, float, m_DriveTorque[wheel])
KIT_VEHICLE_WHEEL_SETTER(setSteerAngle, float, m_SteerAngle[wheel])
#undef KIT_VEHICLE_WHEEL_SETTER

VehicleSuspensionData VehicleNoDrive::getSuspensionData(uint32_t wheel) const
{
    return checkWheel(wheel, "getSuspensionData") ? m_Sim[wheel].suspension : VehicleSuspensionData();
}

VehicleWheelData VehicleNoDrive::getWheelData(uint32_t wheel) const
{
    return checkWheel(wheel, "getWheelData") ? m_Sim[wheel].wheel : VehicleWheelData();
}

VehicleTireData VehicleNoDrive::getTireData(uint32_t wheel) const
{
    return checkWheel(wheel, "getTireData") ? m_Sim[wheel].tire : VehicleTireData();
}

// Stores the direction at unit length, since ray starts, ray lengths and spring force all scale by
// it as a unit vector. A direction that is too short or not finite is reported and the previous
// one kept.
void VehicleNoDrive::setSuspTravelDirection(uint32_t wheel, const Vector3f& direction)
{
    if (!checkWheel(wheel, "setSuspTravelDirection"))
        return;
    const float length = Magnitude(direction);
    if (!(length > 1e-6f) || !std::isfinite(length))
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "VehicleNoDrive::setSuspTravelDirection: zero direction");
        return;
    }
    m_Sim[wheel].suspensionTravelDirection = direction / length;
}

const VehicleNoDrive::WheelSimData& VehicleNoDrive::getWheelSimData(uint32_t wheel) const
{
    // The reference returned for a bad index must outlive the call, hence a static default object.
    static const WheelSimData none;
    return checkWheel(wheel, "getWheelSimData") ? m_Sim[wheel] : none;
}

// Copies configuration, query filter and user data only. Spin, contact history, torques, steer
// angle, shader data and the disabled flag of the target wheel stay. Each index is checked against
// its own vehicle, so the two may differ in wheel count.
void VehicleNoDrive::copyWheel(const VehicleNoDrive& from, uint32_t fromWheel, uint32_t toWheel)
{
    if (!from.checkWheel(fromWheel, "copyWheel") || !checkWheel(toWheel, "copyWheel"))
        return;
    m_Sim[toWheel] = from.m_Sim[fromWheel];
    m_QueryFilter[toWheel] = from.m_QueryFilter[fromWheel];
    m_UserData[toWheel] = from.m_UserData[fromWheel];
}

// Zero, negative and non-finite values are ignored without a report, because this speed is the
// floor of the divisor in the slip formulas.
void VehicleNoDrive::setMinLongSlipDenominator(float speed)
{
    if (speed > 0.0f && std::isfinite(speed))
        m_MinLongSlipDenominator = speed;
}

// Counts are raised to at least 1, as updateWheels divides the time step by the chosen one.
void VehicleNoDrive::setSubStepCount(float thresholdSpeed, uint32_t belowCount, uint32_t aboveCount)
{
    m_SubStepThreshold = thresholdSpeed;
    m_SubStepsBelow = std::max<uint32_t>(1, belowCount);
    m_SubStepsAbove = std::max<uint32_t>(1, aboveCount);
}

// The sign of the speed is dropped, so reversing is treated like driving forward. A speed exactly
// at the threshold takes the upper count.
uint32_t VehicleNoDrive::getSubStepCount(float forwardSpeed) const
{
    return std::fabs(forwardSpeed) < m_SubStepThreshold ? m_SubStepsBelow : m_SubStepsAbove;
}

float VehicleNoDrive::getWheelRotationSpeed(uint32_t wheel) const
{
    return checkWheel(wheel, "getWheelRotationSpeed") ? m_RotationSpeed[wheel] : 0.0f;
}

float VehicleNoDrive::getWheelRotationAngle(uint32_t wheel) const
{
    return checkWheel(wheel, "getWheelRotationAngle") ? m_RotationAngle[wheel] : 0.0f;
}

const void* VehicleNoDrive::getTireForceShaderData(uint32_t wheel) const
{
    return checkWheel(wheel, "getTireForceShaderData") ? m_ShaderData[wheel] : nullptr;
}

// Negative torque becomes zero. The wheel's maxBrakeTorque is applied later, in updateWheels, so
// the order of setting the two does not matter.
void VehicleNoDrive::setBrakeTorque(uint32_t wheel, float torque)
{
    if (checkWheel(wheel, "setBrakeTorque"))
        m_BrakeTorque[wheel] = std::max(0.0f, torque);
}

const VehicleWheelQueryResult& VehicleNoDrive::getWheelQueryResult(uint32_t wheel) const
{
    static const VehicleWheelQueryResult none;
    return checkWheel(wheel, "getWheelQueryResult") ? m_Results[wheel] : none;
}

namespace vehiclesim
{
// The suspension rays see each candidate shape through the vehicle's pre-filter with the wheel's filter data.
class WheelRayFilter : public QueryFilterCallback
{
public:
    WheelRayFilter(VehicleRaycastPreFilterFn preFilter, const FilterData& wheelData)
        : m_PreFilter(preFilter), m_WheelData(wheelData) {}
    QueryHitType preFilter(const FilterData&, const Shape* shape, const RigidActor*, HitFlags&) override
    {
        // Without a callback every shape blocks the ray.
        if (m_PreFilter == nullptr || shape == nullptr)
            return QueryHitType::eBLOCK;
        return m_PreFilter(m_WheelData, shape->getQueryFilterData());
    }
    QueryHitType postFilter(const FilterData&, const RaycastHit&) override { return QueryHitType::eBLOCK; }

private:
    VehicleRaycastPreFilterFn m_PreFilter;
    FilterData m_WheelData;
};

// The body's centre-of-mass frame in the world.
Pose MassFrame(const RigidDynamic& actor)
{
    return actor.getGlobalPose().transform(actor.getCMassLocalPose());
}

struct TireAnswer
{
    float wheelTorque = 0.0f;
    float longForce = 0.0f;
    float latForce = 0.0f;
};

// Computes both slips and asks the tyre function for torque and forces. With omega 20, radius 0.5,
// speed 8 and denominator 4, longitudinal slip is (10 - 8) / 8 = 0.25. Below speed 4 the
// denominator takes over, so a standing car does not divide by zero. The slips are written even
// when no function or shader data is set; the answer is then zero.
TireAnswer EvaluateTire(VehicleComputeTireForceFn function, const void* shaderData, float omega, float radius,
                        float longSpeed, float latSpeed, float denominator, float load, float& longSlip,
                        float& latSlip)
{
    const float speed = std::max(std::fabs(longSpeed), denominator);
    longSlip = (omega * radius - longSpeed) / speed;
    latSlip = std::atan(latSpeed / speed);
    TireAnswer answer;
    float align = 0.0f;
    if (function != nullptr && shaderData != nullptr)
        function(shaderData, 1.0f, longSlip, latSlip, 0.0f, omega, radius, load, answer.wheelTorque, answer.longForce,
                 answer.latForce, align);
    // One non-finite value discards the whole answer, so it cannot spread into the spin or the
    // body's forces.
    if (!std::isfinite(answer.wheelTorque) || !std::isfinite(answer.longForce) || !std::isfinite(answer.latForce))
        answer = TireAnswer();
    return answer;
}
} // namespace vehiclesim

// Casts one ray per enabled wheel and stores the hit in the vehicle for the next update. The hits
// array is shared by all vehicles in order: each cast takes a slot, even on a miss, while disabled
// wheels take none. Wheels left when capacity runs out are not cast and count as airborne.
void VehicleSuspensionRaycasts(const Scene& scene, uint32_t vehicleCount, VehicleNoDrive* const* vehicles,
                               uint32_t capacity, RaycastHit* hits, VehicleRaycastPreFilterFn preFilter)
{
    uint32_t used = 0;
    for (uint32_t v = 0; v < vehicleCount; ++v)
    {
        VehicleNoDrive* vehicle = vehicles[v];
        if (vehicle == nullptr)
            continue;
        RigidDynamic* actor = vehicle->m_Actor;
        const Pose frame = actor != nullptr ? vehiclesim::MassFrame(*actor) : Pose();
        for (uint32_t i = 0; i < vehicle->m_NbWheels; ++i)
        {
            // Cleared before any skip, so a wheel that is not cast this time cannot keep an old
            // hit.
            vehicle->m_HasHit[i] = false;
            if (vehicle->m_Disabled[i] || actor == nullptr)
                continue;
            if (hits == nullptr || used >= capacity)
                continue;
            const VehicleNoDrive::WheelSimData& sim = vehicle->m_Sim[i];
            const Vector3f direction = frame.rotate(sim.suspensionTravelDirection);
            // The ray starts at the wheel centre under full compression and reaches the tyre's
            // bottom at full droop. Compression 0.1, droop 0.2 and radius 0.3 give a length of
            // 0.6.
            const Vector3f start =
                frame.transform(sim.wheelCentreOffset) - direction * sim.suspension.maxCompression;
            const float length =
                std::max(1e-5f, sim.suspension.maxCompression + sim.suspension.maxDroop + sim.wheel.radius);
            vehiclesim::WheelRayFilter filter(preFilter, vehicle->m_QueryFilter[i]);
            RaycastBuffer buffer;
            RaycastHit& slot = hits[used++];
            slot = RaycastHit();
            if (scene.raycast(start, direction, length, buffer, eDEFAULT_HIT_FLAGS,
                              QueryFilterData(vehicle->m_QueryFilter[i], eSTATIC | eDYNAMIC | ePREFILTER), &filter) &&
                buffer.hasBlock)
            {
                slot = buffer.block;
                vehicle->m_Hit[i] = buffer.block;
                vehicle->m_HasHit[i] = true;
            }
        }
    }
}

void VehicleUpdates(float dt, const Vector3f& gravity, uint32_t vehicleCount, VehicleNoDrive* const* vehicles)
{
    // Written as a negated comparison so that a NaN step is rejected along with zero and negative
    // ones.
    if (!(dt > 0.0f) || !std::isfinite(dt))
        return;
    for (uint32_t v = 0; v < vehicleCount; ++v)
        if (vehicles[v] != nullptr)
            vehicles[v]->updateWheels(dt, gravity);
}

// Advances the wheels by dt. Body pose and velocities are read once and held for the whole call;
// only wheel spin is sub-stepped. Nothing happens without an actor, outside a scene or for a
// kinematic actor.
void VehicleNoDrive::updateWheels(float dt, const Vector3f& gravity)
{
    RigidDynamic* actor = m_Actor;
    if (actor == nullptr || actor->getScene() == nullptr || (actor->getRigidBodyFlags() & eKINEMATIC) != 0)
        return;
    const Pose frame = vehiclesim::MassFrame(*actor);
    const Vector3f centre = frame.p;
    const Vector3f linear = actor->getLinearVelocity();
    const Vector3f angular = actor->getAngularVelocity();
    const Vector3f bodyForward = frame.rotate(Vector3f(0.0f, 0.0f, 1.0f));
    const Vector3f bodyRight = frame.rotate(Vector3f(1.0f, 0.0f, 0.0f));
    const uint32_t subSteps = getSubStepCount(Dot(linear, bodyForward));
    const float h = dt / (float)subSteps;
    const float g = Magnitude(gravity);
    Vector3f totalForce(0.0f, 0.0f, 0.0f);
    Vector3f totalTorque(0.0f, 0.0f, 0.0f);
    // Gathers forces as one force at the centre of mass plus the torque from each point's lever
    // arm.
    auto push = [&](const Vector3f& force, const Vector3f& point) {
        totalForce += force;
        totalTorque += Cross(point - centre, force);
    };

    for (uint32_t i = 0; i < m_NbWheels; ++i)
    {
        // A disabled wheel is skipped before its result is reset, so its last result, spin and
        // angle remain readable.
        if (m_Disabled[i])
            continue;
        const WheelSimData& sim = m_Sim[i];
        VehicleWheelQueryResult& result = m_Results[i];
        result = VehicleWheelQueryResult();
        const float radius = std::max(1e-5f, sim.wheel.radius);
        // Without a given moment of inertia the wheel is taken as a solid disc, half mass times
        // radius squared.
        const float inertia = sim.wheel.moi > 0.0f ? sim.wheel.moi : 0.5f * sim.wheel.mass * radius * radius;
        const float brake = std::min(m_BrakeTorque[i], std::max(0.0f, sim.wheel.maxBrakeTorque));
        const Vector3f direction = frame.rotate(sim.suspensionTravelDirection);
        const Vector3f up = -direction;

        float load = 0.0f;
        float longSpeed = 0.0f;
        float latSpeed = 0.0f;
        Vector3f forward = bodyForward;
        Vector3f right = bodyRight;
        if (m_HasHit[i])
        {
            // The wheel centre sits where the ray met the ground less the radius, measured from full compression.
            const float centreTravel = m_Hit[i].distance - radius;
            // Zero is the rest position, positive is compressed. With compression 0.1, droop 0.2
            // and radius 0.3, a hit at 0.4 gives travel 0.1 and jounce 0, one at 0.3 gives 0.1,
            // and one at 0.6 gives -0.2.
            float jounce = sim.suspension.maxCompression - centreTravel;
            jounce = std::min(std::max(jounce, -sim.suspension.maxDroop), sim.suspension.maxCompression);
            // The first step after landing has no damper speed. The stored jounce is then full
            // droop or a reset value, and the jump from it would look like a huge compression
            // speed.
            const float jounceSpeed = m_HadContact[i] ? (jounce - m_LastJounce[i]) / dt : 0.0f;
            m_LastJounce[i] = jounce;
            m_HadContact[i] = true;
            // Sprung mass times gravity is the load at rest, and the spring acts only on the
            // deviation from it. Mass 400, gravity 10, strength 20000 and jounce 0.05 without
            // damping give 4000 + 1000 = 5000. The floor of zero keeps the suspension from pulling
            // the body down.
            const float force = std::max(0.0f, sim.suspension.sprungMass * g + sim.suspension.springStrength * jounce +
                                                   sim.suspension.springDamperRate * jounceSpeed);
            load = std::isfinite(force) ? force : 0.0f;
            result.isInAir = false;
            result.jounce = jounce;
            result.suspensionForce = load;
            result.tireLoad = load;
            result.contactPoint = m_Hit[i].position;
            result.contactNormal = m_Hit[i].normal;
            result.contactShape = m_Hit[i].shape;
            result.contactActor = m_Hit[i].actor;
            push(up * load, frame.transform(sim.suspensionForceAppPointOffset));

            // The tyre's frame: the body's forward and right turned by the steer angle, laid on the contact plane.
            const float steer = m_SteerAngle[i];
            forward = bodyForward * std::cos(steer) + bodyRight * std::sin(steer);
            right = bodyRight * std::cos(steer) - bodyForward * std::sin(steer);
            // A hit without a usable normal falls back to the suspension's up direction.
            const Vector3f normal = SqrMagnitude(m_Hit[i].normal) > 0.5f ? m_Hit[i].normal : up;
            forward = forward - normal * Dot(forward, normal);
            right = right - normal * Dot(right, normal);
            if (SqrMagnitude(forward) > 1e-8f)
                forward = Normalize(forward);
            if (SqrMagnitude(right) > 1e-8f)
                right = Normalize(right);
            // Velocity of the body at the contact point, including the part from its rotation, so
            // a turning car has different slip at each wheel.
            const Vector3f velocity = linear + Cross(angular, m_Hit[i].position - centre);
            longSpeed = Dot(velocity, forward);
            latSpeed = Dot(velocity, right);
        }
        else
        {
            // Airborne wheels hang at full droop and carry no load. They still pass through the
            // spin loop below, where drive, damping and brake act without tyre torque.
            m_HadContact[i] = false;
            m_LastJounce[i] = -sim.suspension.maxDroop;
            result.jounce = -sim.suspension.maxDroop;
        }

        // Wheel spin over the sub-steps: drive, tyre torque (taken implicitly through its slope), damping, then the
        // brake, which never reverses the spin.
        float omega = m_RotationSpeed[i];
        float longForce = 0.0f;
        float latForce = 0.0f;
        float longSlip = 0.0f;
        float latSlip = 0.0f;
        for (uint32_t step = 0; step < subSteps; ++step)
        {
            vehiclesim::TireAnswer tire;
            float slope = 0.0f;
            if (load > 0.0f)
            {
                tire = vehiclesim::EvaluateTire(m_TireForce, m_ShaderData[i], omega, radius, longSpeed, latSpeed,
                                                m_MinLongSlipDenominator, load, longSlip, latSlip);
                // The slope of tyre torque over spin is measured by a second evaluation at a
                // slightly higher spin. Its slips go into throwaway variables so that the reported
                // ones stay those of the real spin.
                const float delta = 1e-3f;
                float ignoredLong, ignoredLat;
                const vehiclesim::TireAnswer nudged =
                    vehiclesim::EvaluateTire(m_TireForce, m_ShaderData[i], omega + delta, radius, longSpeed, latSpeed,
                                             m_MinLongSlipDenominator, load, ignoredLong, ignoredLat);
                // A positive slope is cut to zero, so the divisor below never drops under the
                // inertia.
                slope = std::min(0.0f, (nudged.wheelTorque - tire.wheelTorque) / delta);
                // Each sub-step adds its fraction, which makes the applied force the average over
                // the step.
                longForce += tire.longForce / (float)subSteps;
                latForce += tire.latForce / (float)subSteps;
            }
            const float damping = std::max(0.0f, sim.wheel.dampingRate);
            const float torque = m_DriveTorque[i] + tire.wheelTorque - damping * omega;
            // A linearised implicit step. With inertia 1, h 0.01, slope -400, torque -400 and no
            // damping, a plain step changes the spin by -4; here it is -4 / (1 + 4) = -0.8, which
            // keeps stiff tyres from overshooting and oscillating.
            float next = omega + h * torque / (inertia - h * (slope - damping));
            // The most spin the brake can remove in one sub-step. Torque 1000, h 0.01 and inertia
            // 2 give 5: a spin of 12 drops to 7, while a spin of 3 stops at 0.
            const float brakeStep = brake * h / inertia;
            if (brakeStep > 0.0f)
                next = std::fabs(next) <= brakeStep ? 0.0f : next - std::copysign(brakeStep, next);
            omega = std::isfinite(next) ? next : 0.0f;
            m_RotationAngle[i] += omega * h;
        }
        m_RotationSpeed[i] = omega;
        // Keeps the angle within one turn, with its sign, so it does not lose precision as the
        // wheel keeps rolling.
        m_RotationAngle[i] = std::fmod(m_RotationAngle[i], 6.2831853f);
        // The slips are those of the last sub-step, while the forces are averages over all of
        // them.
        result.longitudinalSlip = longSlip;
        result.lateralSlip = latSlip;
        result.longitudinalForce = longForce;
        result.lateralForce = latForce;
        if (load > 0.0f)
            push(forward * longForce + right * latForce, frame.transform(sim.tireForceAppPointOffset));
    }
    // With no wheel loaded both sums are zero and the actor is left alone.
    if (SqrMagnitude(totalForce) > 0.0f || SqrMagnitude(totalTorque) > 0.0f)
    {
        actor->addForce(totalForce);
        actor->addTorque(totalTorque);
    }
}
} // namespace rbk
