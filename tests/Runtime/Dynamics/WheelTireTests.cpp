/*
 * Calls the tire force function and the sprung mass solver directly, with no physics scene, and
 * compares the results with values worked out by hand. The tire tests take the default friction
 * curves, change the fields a case needs and pass them through one helper as the function's shader
 * data. The sprung mass tests hand over wheel offsets and a centre of mass, then check the shares,
 * their sum and their moment about that centre. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/RigidBodyKit/KitVehicle.h"
#include "Runtime/Dynamics/Dynamics3/WheelCollider.h"

namespace
{
struct WheelTireForces
{
    float torque, longForce, latForce, align;
};

// The four results come back through float references in the order torque, longitudinal force,
// lateral force, align. The compiler cannot catch a swap, so the order has to follow the
// function's signature.
WheelTireForces WheelTireEvaluate(const WheelFrictionCurves& curves, float longSlip, float latSlip, float radius,
                                  float load)
{
    WheelTireForces f {};
    VehicleComputeTireForce(&curves, 1.0f, longSlip, latSlip, 0.0f, 0.0f, radius, load, f.torque, f.longForce,
                            f.latForce, f.align);
    return f;
}

WheelFrictionCurves WheelTireDefaults()
{
    return {WheelFrictionCurve::DefaultForward(), WheelFrictionCurve::DefaultSideways()};
}
} // namespace

TEST(WheelTire, ForwardCurveValuesAndSigns)
{
    // Beyond the extremum the value falls from 1.0 at slip 0.4 to 0.5 at 0.8, so 0.6, halfway
    // along, gives 0.75. Past 0.8 it stays at 0.5, as the case of 2.0 shows. A negative slip gives
    // the same size with the sign turned.
    struct Case
    {
        float slip, expected;
    };
    // Below the extremum x = slip / 0.4 and C = x + x² − x³: 0.2 → 0.625.
    const Case cases[] = {{0.0f, 0.0f}, {0.2f, 0.625f}, {0.4f, 1.0f},  {0.6f, 0.75f},
                          {0.8f, 0.5f}, {2.0f, 0.5f},   {-0.6f, -0.75f}};
    const WheelFrictionCurves curves = WheelTireDefaults();
    for (const Case& c : cases)
    {
        // A pure longitudinal slip under unit load gives the curve's value as the force (no combined scaling: the
        // normalised value stays within 1 for these curves).
        const WheelTireForces f = WheelTireEvaluate(curves, c.slip, 0.0f, 0.5f, 1.0f);
        EXPECT_NEAR(f.longForce, c.expected, 1e-5f) << "slip " << c.slip;
        // The torque works against the force at the wheel's radius: a force of 1.0 at radius 0.5
        // gives -0.5.
        EXPECT_NEAR(f.torque, -f.longForce * 0.5f, 1e-6f);
        EXPECT_EQ(f.align, 0.0f);
    }
}

TEST(WheelTire, SignOfZeroSlipIsPositive)
{
    // A curve with a non-zero value at zero slip shows the sign taken for a slip of exactly 0.
    WheelFrictionCurves curves = WheelTireDefaults();
    // At zero slip these curves give 0.3 and 0.2, which a load of 10 turns into forces of 3 and 2.
    curves.forward = {0.0f, 1.0f, 0.0f, 0.3f, 1.0f};
    curves.sideways = {0.0f, 1.0f, 0.0f, 0.2f, 1.0f};
    const WheelTireForces f = WheelTireEvaluate(curves, 0.0f, 0.0f, 1.0f, 10.0f);
    EXPECT_NEAR(f.longForce, 3.0f, 1e-5f);
    EXPECT_NEAR(f.latForce, -2.0f, 1e-5f); // lateral force is against the lateral slip
}

TEST(WheelTire, CombinedSlipScalesOntoTheEllipse)
{
    // Each slip alone would give a force of 1000. Scaled by 1/√2 both become about 707.1, so the
    // combined force is again 1000 long, and the torque is about -707.1 × 0.3 = -212.1.
    const WheelFrictionCurves curves = WheelTireDefaults();
    // Both slips at their extremum: normalised (1, 1) → both forces × 1/√2.
    const WheelTireForces f = WheelTireEvaluate(curves, 0.4f, 0.2f, 0.3f, 1000.0f);
    const float s = 1.0f / std::sqrt(2.0f);
    EXPECT_NEAR(f.longForce, 1000.0f * s, 1e-2f);
    EXPECT_NEAR(f.latForce, -1000.0f * s, 1e-2f);
    EXPECT_NEAR(f.torque, -f.longForce * 0.3f, 1e-3f);
}

TEST(WheelTire, StiffnessAndLoadScale)
{
    WheelFrictionCurves curves = WheelTireDefaults();
    curves.forward.m_Stiffness = 2.0f;
    curves.sideways.m_Stiffness = 0.5f;
    // The two directions are evaluated in separate calls so that combined scaling plays no part.
    // Forward: 0.5 × 300 × 2 = 300. Sideways: 0.75 × 300 × 0.5 = 112.5, positive because the slip
    // is negative.
    const WheelTireForces lon = WheelTireEvaluate(curves, 0.8f, 0.0f, 0.4f, 300.0f);
    EXPECT_NEAR(lon.longForce, 0.5f * 300.0f * 2.0f, 1e-3f);
    const WheelTireForces lat = WheelTireEvaluate(curves, 0.0f, -0.5f, 0.4f, 300.0f);
    EXPECT_NEAR(lat.latForce, 0.75f * 300.0f * 0.5f, 1e-3f);
}

TEST(WheelTire, ZeroExtremumValueStaysFinite)
{
    struct Case
    {
        float longSlip, latSlip;
    };
    // Normalising by a peak of zero would give NaN or infinity. The slips therefore cover none at
    // all, small ones, large ones on one or both axes, and a negative one.
    const Case cases[] = {{0.0f, 0.0f}, {0.1f, 0.1f}, {2.0f, 0.0f}, {0.0f, 2.0f}, {2.0f, 2.0f}, {-3.0f, 0.05f}};
    WheelFrictionCurves curves = WheelTireDefaults();
    curves.forward.m_ExtremumValue = 0.0f;
    curves.sideways.m_ExtremumValue = 0.0f;
    for (const Case& c : cases)
    {
        const WheelTireForces f = WheelTireEvaluate(curves, c.longSlip, c.latSlip, 0.4f, 5000.0f);
        EXPECT_TRUE(std::isfinite(f.longForce) && std::isfinite(f.latForce) && std::isfinite(f.torque))
            << c.longSlip << ", " << c.latSlip;
    }
    // No shader data: no forces.
    float t = 1.0f, l = 1.0f, s = 1.0f, a = 1.0f;
    // The outputs start at 1 so that a sum of zero shows they were written, not just left alone.
    VehicleComputeTireForce(nullptr, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.4f, 100.0f, t, l, s, a);
    EXPECT_EQ(t + l + s + a, 0.0f);
}

namespace
{
// Sums mass × distance from the centre of mass along one axis. The result is zero when the shares
// balance: with the centre at z = 0.5, the front wheels give 2 × 500 × 1 and the rear ones 2 × 250
// × -2.
float WheelSprungBalance(const Vector3f* offsets, const float* masses, int count, const Vector3f& com, int axis)
{
    float moment = 0.0f;
    for (int i = 0; i < count; ++i)
        moment += masses[i] * (offsets[i][axis] - com[axis]);
    return moment;
}
} // namespace

TEST(WheelSprungMasses, SharesSumToTheMassAndBalance)
{
    struct Case
    {
        const char* name;
        int count;
        Vector3f offsets[6];
        Vector3f com;
        float expected[6]; // < -1e8: only the sum and balance are checked
    };
    // Only the first expected entry is tested against the marker, so a single kAny turns off the
    // per-wheel check for the whole row.
    const float kAny = -1e9f;
    const Case cases[] = {
        {"four symmetric", 4, {{-1, -0.5f, 1.5f}, {1, -0.5f, 1.5f}, {-1, -0.5f, -1.5f}, {1, -0.5f, -1.5f}}, {0, 0, 0},
         {375, 375, 375, 375}},
        {"two on one side", 2, {{1, 0, 1}, {1, 0, -1}}, {0, 0, 0}, {750, 750}},
        {"one wheel", 1, {{0.3f, -1, 2}}, {0, 0, 0}, {1500}},
        {"centre of mass forward", 4, {{-1, -0.5f, 1.5f}, {1, -0.5f, 1.5f}, {-1, -0.5f, -1.5f}, {1, -0.5f, -1.5f}},
         {0, 0, 0.5f}, {500, 500, 250, 250}},
        {"three wheels", 3, {{0, 0, 2}, {-1, 0, -1}, {1, 0, -1}}, {0, 0, 0}, {500, 500, 500}},
        {"six wheels", 6, {{-1, 0, 2}, {1, 0, 2}, {-1, 0, 0}, {1, 0, 0}, {-1, 0, -2}, {1, 0, -2}}, {0.2f, 0, 0.3f},
         {kAny}},
    };
    for (const Case& c : cases)
    {
        float out[6] = {};
        ASSERT_TRUE(rbk::VehicleComputeSprungMasses(c.count, c.offsets, c.com, 1500.0f, 1, out)) << c.name;
        float sum = 0.0f;
        for (int i = 0; i < c.count; ++i)
        {
            sum += out[i];
            if (c.expected[0] > -1e8f)
            {
                EXPECT_NEAR(out[i], c.expected[i], 0.05f) << c.name << " wheel " << i;
            }
        }
        EXPECT_NEAR(sum, 1500.0f, 0.05f) << c.name;
        // Fewer wheels cannot always balance. The pair at x = 1 has its centre of mass at x = 0,
        // which leaves a moment of 1500 whatever the split. The axes checked are x and z, as the
        // solver is given 1 (y) for the vertical.
        if (c.count >= 3)
        {
            EXPECT_NEAR(WheelSprungBalance(c.offsets, out, c.count, c.com, 0), 0.0f, 0.05f) << c.name;
            EXPECT_NEAR(WheelSprungBalance(c.offsets, out, c.count, c.com, 2), 0.0f, 0.05f) << c.name;
        }
    }
}

TEST(WheelSprungMasses, CentreOfMassOutsideTheWheelsGivesANegativeShare)
{
    // The centre of mass lies at z = 2, ahead of both wheels. The shares must satisfy a + b = 100
    // and a - b = 200, which gives 150 and -50.
    const Vector3f offsets[2] = {{0, 0, 1}, {0, 0, -1}};
    float out[2] = {};
    ASSERT_TRUE(rbk::VehicleComputeSprungMasses(2, offsets, Vector3f(0, 0, 2), 100.0f, 1, out));
    EXPECT_LT(out[1], 0.0f);
    EXPECT_NEAR(out[0] + out[1], 100.0f, 1e-3f);
    // A count of zero and an axis index of 3 are both refused, and the 7 shows that a refused call
    // does not write to the output.
    float untouched[1] = {7.0f};
    EXPECT_FALSE(rbk::VehicleComputeSprungMasses(0, offsets, Vector3f(0, 0, 0), 100.0f, 1, untouched));
    EXPECT_FALSE(rbk::VehicleComputeSprungMasses(1, offsets, Vector3f(0, 0, 0), 100.0f, 3, untouched));
    EXPECT_EQ(untouched[0], 7.0f);
}
