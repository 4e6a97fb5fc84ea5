/*
 * Tests how many particles an emission step produces from a rate, from bursts and from emitter
 * movement. MakeData fills the settings, and the local Emit wrapper passes them to
 * EmissionModule::Emit together with a state that carries the unpaid fraction of a particle from
 * one call to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Runtime/ParticleSystem/Modules/EmissionModule.h"

namespace
{
ParticleSystemEmissionData MakeData(float rate, int type = kEmissionTypeTime)
{
    ParticleSystemEmissionData data;
    data.type = type;
    // The curves are rebuilt after the scalar is set, so that they match the new rate. The bursts
    // are prepared with 30 particles at time 0, but stay silent until a test raises burstCount.
    data.rate.scalar = rate;
    data.rate.RebuildOptimizedCurves();
    for (int i = 0; i < ParticleSystemEmissionData::kMaxNumBursts; ++i)
    {
        data.burstTime[i] = 0.0f;
        data.burstParticleCount[i] = 30;
    }
    data.burstCount = 0;
    return data;
}

struct EmitResult
{
    unsigned long amount;
    unsigned long numContinuous;
};

EmitResult Emit(ParticleSystemEmissionState& es, const ParticleSystemEmissionData& data, float fromT, float toT,
                float dt, float length = 5.0f, Vector3f velocity = Vector3f::zero)
{
    // Both counts start at 99, so a result that Emit fails to write is noticed even where 0 is
    // expected.
    EmitResult result{99, 99};
    EmissionModule::Emit(es, result.amount, result.numContinuous, data, velocity, fromT, toT, dt, length);
    return result;
}

TEST(EmissionModule, TimeEmissionCarriesTheFractionAndSpacesTheParticles)
{
    ParticleSystemEmissionState es;
    const ParticleSystemEmissionData data = MakeData(10.0f);
    // 10 per second over 0.25 s owes 2.5 particles: two are emitted, 0.5 is carried, and the
    // spacing is 1 / 2.5 = 0.4.
    const EmitResult quarter = Emit(es, data, 0.0f, 0.25f, 0.25f);
    EXPECT_EQ(2u, quarter.amount);
    EXPECT_EQ(2u, quarter.numContinuous);
    EXPECT_FLOAT_EQ(0.5f, es.accumulator);
    EXPECT_FLOAT_EQ(0.4f, es.spacing);

    // Steps of 0.03 s owe 0.3 each: the fourth one emits.
    ParticleSystemEmissionState steps;
    // The same state goes through all four calls, so the debt grows 0.3, 0.6, 0.9, 1.2; the last
    // call emits one and keeps 0.2.
    const unsigned long expected[] = {0, 0, 0, 1};
    float t = 0.0f;
    for (unsigned long want : expected)
    {
        EXPECT_EQ(want, Emit(steps, data, t, t + 0.03f, 0.03f).amount) << "from " << t;
        t += 0.03f;
    }
    EXPECT_NEAR(0.2f, steps.accumulator, 1e-5f);

    // Nothing owed: spacing 1.
    ParticleSystemEmissionState none;
    EXPECT_EQ(0u, Emit(none, MakeData(0.0f), 0.0f, 0.25f, 0.25f).amount);
    EXPECT_EQ(1.0f, none.spacing);
}

TEST(EmissionModule, BurstsFireInHalfOpenIntervalsAndAcrossTheWrap)
{
    struct Case
    {
        const char* name;
        float burstTime;
        float fromT, toT;
        unsigned long bursts; // particles from the burst of 7
    };
    // An interval includes its start and excludes its end. When toT is smaller than fromT, the
    // cycle has wrapped and the interval is fromT up to and including the length of 5, then 0 to
    // toT. That is why a burst at 5 fires in the wrap but not when the interval merely ends at 5.
    // The rate is 0, so only bursts count.
    const Case cases[] = {
        {"burst at 2 before its time", 2.0f, 1.99f, 2.0f, 0},
        {"burst at 2 at its time", 2.0f, 2.0f, 2.01f, 7},
        {"burst at 0 from the cycle start", 0.0f, 0.0f, 0.01f, 7},
        {"burst at 0 in the wrap", 0.0f, 4.9f, 0.1f, 7},
        {"burst at 4.95 in the wrap", 4.95f, 4.9f, 0.1f, 7},
        {"burst at the length in the wrap", 5.0f, 4.99f, 0.01f, 7},
        {"burst at the length at the capped end", 5.0f, 4.99f, 5.0f, 0},
        {"burst outside the wrapped interval", 2.0f, 4.9f, 0.1f, 0},
    };
    for (const Case& c : cases)
    {
        ParticleSystemEmissionData data = MakeData(0.0f);
        data.burstCount = 1;
        data.burstTime[0] = c.burstTime;
        data.burstParticleCount[0] = 7;
        ParticleSystemEmissionState es;
        const EmitResult result = Emit(es, data, c.fromT, c.toT, 0.01f);
        EXPECT_EQ(c.bursts, result.amount) << c.name;
        EXPECT_EQ(0u, result.numContinuous) << c.name;
    }
}

TEST(EmissionModule, AWrappedIntervalCountsBothParts)
{
    // 4.9 .. 5 and 0 .. 0.1 at rate 10 owe two particles (on top of the half carried), plus both bursts.
    ParticleSystemEmissionData data = MakeData(10.0f);
    data.burstCount = 2;
    data.burstTime[0] = 0.0f;
    data.burstParticleCount[0] = 5;
    data.burstTime[1] = 4.95f;
    data.burstParticleCount[1] = 7;
    ParticleSystemEmissionState es;
    es.accumulator = 0.5f;
    const EmitResult result = Emit(es, data, 4.9f, 0.1f, 0.2f);
    // The bursts count towards amount only: 2 + 5 + 7 = 14.
    EXPECT_EQ(2u, result.numContinuous);
    EXPECT_EQ(14u, result.amount);
}

TEST(EmissionModule, DistanceEmissionFollowsTheEmitterSpeedOnly)
{
    ParticleSystemEmissionData data = MakeData(10.0f, kEmissionTypeDistance);
    data.burstCount = 1; // bursts belong to time emission
    ParticleSystemEmissionState still;
    EXPECT_EQ(0u, Emit(still, data, 0.0f, 0.1f, 0.1f).amount);
    ParticleSystemEmissionState moving;
    // The speed is the length of (0, 3, 4), which is 5, so 0.1 s covers 0.5 units and ten per unit
    // gives 5. The burst at time 0 lies in the interval and would add 30 if it counted.
    const EmitResult result = Emit(moving, data, 0.0f, 0.1f, 0.1f, 5.0f, Vector3f(0.0f, 3.0f, 4.0f));
    EXPECT_EQ(5u, result.amount);
    EXPECT_EQ(5u, result.numContinuous);
}

TEST(EmissionModule, UnusableRatesOweNothingOrSaturate)
{
    struct Case
    {
        const char* name;
        float rate;
        unsigned long amount;
    };
    const Case cases[] = {
        {"negative", -10.0f, 0},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 0},
        {"infinite", std::numeric_limits<float>::infinity(), 4294967295ul},
        {"huge", 1e30f, 4294967295ul},
    };
    for (const Case& c : cases)
    {
        ParticleSystemEmissionState es;
        // Starting with a carried quarter shows that a negative or NaN rate cannot turn the
        // remainder negative or NaN. Rates too large to count stop at 2^32 - 1.
        es.accumulator = 0.25f;
        const EmitResult result = Emit(es, MakeData(c.rate), 0.0f, 0.25f, 0.25f);
        EXPECT_EQ(c.amount, result.amount) << c.name;
        EXPECT_TRUE(std::isfinite(es.accumulator)) << c.name;
        EXPECT_GE(es.accumulator, 0.0f) << c.name;
        EXPECT_LT(es.accumulator, 1.0f) << c.name;
    }
}

TEST(EmissionModule, MoreThanFourBurstsInMemoryUseFour)
{
    ParticleSystemEmissionData data = MakeData(0.0f);
    // The burst arrays hold kMaxNumBursts entries, so the count has to be limited before it is
    // used as a loop bound.
    data.burstCount = 9;
    ParticleSystemEmissionState es;
    EXPECT_EQ(4u * 30u, Emit(es, data, 0.0f, 0.1f, 0.1f).amount);
}
}
