// The tree wind manager one frame at a time on a test clock: global and local winds, their life in the pool, the
// instances' own times, and the property blocks it fills.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryPool.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Utilities/CRC.h"
#include "TreeWindTestSupport.h"

namespace
{
typedef SpeedTreeWindManager::WindData WindData;

// Centre and half sizes: the box runs from 0.5 to 1.5 in x, 0.5 to 3.5 in y and 2.5 to 3.5 in z.
const AABB kTreeBox(Vector3f(1.0f, 2.0f, 3.0f), Vector3f(0.5f, 1.5f, 0.5f));

// CRC-32 of the six floats of the box and then the hash, fed one value at a time.
uint32_t ExpectedLocalKey(const AABB& box, uint32_t hash)
{
    uint32_t crc = CRCBegin();
    // The order of the values is part of the key, because a CRC depends on the order of its bytes:
    // centre, extent, then the settings hash.
    const float floats[6] = {box.m_Center.x, box.m_Center.y, box.m_Center.z,
                             box.m_Extent.x, box.m_Extent.y, box.m_Extent.z};
    for (int i = 0; i < 6; ++i)
        crc = CRCFeed(crc, &floats[i], 4);
    crc = CRCFeed(crc, &hash, 4);
    return CRCDone(crc);
}

// Compares each axis within 1e-5, since directions are normalised and need not match to the last
// bit.
void ExpectVectorNear(const Vector3f& actual, const Vector3f& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

class SpeedTreeWindManagerTest : public TreeWindTest
{
protected:
    // Ticks the instance, then steps the manager by dt; returns the tick's wind.
    WindData* Frame(LightweightSTWindInstance& instance, SpeedTreeWindAsset& asset, float& t, float dt,
                    const AABB& box = kTreeBox)
    {
        // The tick comes before the step because the step frees winds that were not asked for
        // since the one before. Update takes the absolute time, so the caller's t carries the
        // clock from frame to frame.
        WindData* wind = Manager().TickWind(instance, box, asset);
        t += dt;
        Manager().Update(t);
        return wind;
    }
};
}

// Walks the manager through its life: the callback and pool exist while it does, the callback
// drives its clock, and both are gone once it is destroyed.
TEST_F(SpeedTreeWindManagerTest, TheRuntimePairFillsAndEmptiesTheWindSlot)
{
    EXPECT_EQ(gPlayerLoopCallbacks.WindUpdate, &WindUpdate::Forward);
    ASSERT_NE(SpeedTreeWindManager::GetWindDataPool(), nullptr);
    EXPECT_GE(SpeedTreeWindManager::GetWindDataPool()->GetBlockSize(), (int)sizeof(WindData));
    // Ten pages of 4096 bytes are the first whole number of pages to hold 38000, since nine give
    // only 36864.
    EXPECT_EQ(SpeedTreeWindManager::GetWindDataPool()->GetBubbleSize(), 40960) << "38000 in whole pages";
    EXPECT_EQ(Manager().GetTime(), 0.0f);

    // The slot passes the time manager's current frame time.
    SetClock(2.5);
    WindUpdate::Forward();
    EXPECT_EQ(Manager().GetTime(), 2.5f);

    DestroySpeedTreeWindManager();
    EXPECT_EQ(gPlayerLoopCallbacks.WindUpdate, nullptr);
    EXPECT_EQ(SpeedTreeWindManager::GetInstance(), nullptr);
    EXPECT_EQ(SpeedTreeWindManager::GetWindDataPool(), nullptr);
    // With the manager gone, the callback must still be harmless to call.
    WindUpdate::Forward(); // nothing to advance
    // The manager is made again, so the test leaves the runtime as it found it.
    InitializeSpeedTreeWindManager();
}

TEST_F(SpeedTreeWindManagerTest, WithoutZonesThereIsNoWindAndTheInstanceIsZeroed)
{
    SpeedTreeWindAsset* asset = MakeAsset();
    LightweightSTWindInstance instance;
    // The instance starts with non-zero values so that the reset can be seen.
    instance.m_LastTickTime = 3.0f;
    for (float& time : instance.m_OscillationTimes)
        time = 7.0f;
    EXPECT_EQ(Manager().TickWind(instance, kTreeBox, *asset), nullptr);
    EXPECT_EQ(instance.m_LastTickTime, 0.0f);
    for (float time : instance.m_OscillationTimes)
        EXPECT_EQ(time, 0.0f);
    EXPECT_EQ(Manager().GetWindDataCount(), 0);
    EXPECT_TRUE(Manager().GetGlobalWinds().empty());
}

TEST_F(SpeedTreeWindManagerTest, ADirectionalZoneEasesOneGlobalWindToItsStrength)
{
    // Blowing along +z at 0.8: the change takes 5 × 0.8 + 2.5 × 0.2 = 4.5 seconds.
    MakeZone(WindZone::kWindDirectional, Vector3f(0, 0, 0), 0.8f);
    SpeedTreeWindAsset* asset = MakeAsset();
    LightweightSTWindInstance instance;
    // No time has passed yet, so the new wind already has its target but still shows its starting
    // direction and zero strength.
    WindData* first = Manager().TickWind(instance, kTreeBox, *asset);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(Manager().GetGlobalWinds().size(), 1u);
    EXPECT_EQ(Manager().GetGlobalWinds().c[0].first, asset->ComputeHash());
    EXPECT_EQ(Manager().GetGlobalWinds().c[0].second, first);
    EXPECT_TRUE(Manager().GetLocalWinds().empty());
    EXPECT_EQ(Manager().GetWindDataCount(), 1);
    ExpectVectorNear(first->m_Wind.m_Direction, Vector3f(1, 0, 0), "a new wind starts along x");
    EXPECT_EQ(first->m_Wind.m_Strength, 0.0f);
    ExpectVectorNear(first->m_Wind.m_TargetDirection, Vector3f(0, 0, 1), "target");
    EXPECT_FLOAT_EQ(first->m_Wind.m_TargetStrength, 0.8f);

    float t = 0.0f;
    float reached = -1.0f;
    // Seventy frames of 0.1 make 7 seconds, longer than the slowest change of 5. A reached value
    // of -1 means the strength has not arrived, so a wind that never settles fails the checks
    // below.
    for (int frame = 0; frame < 70 && reached < 0.0f; ++frame)
    {
        EXPECT_EQ(Frame(instance, *asset, t, 0.1f), first) << "one shared wind, frame " << frame;
        if (std::fabs(first->m_Wind.m_Strength - 0.8f) < 1e-6f)
            reached = t;
    }
    // The duration mixes 5 and 2.5 seconds by strength, so it must lie between those two whatever
    // the zone's strength.
    EXPECT_GE(reached, 2.5f - 1e-4f);
    EXPECT_LE(reached, 5.0f + 1e-4f);
    // The strength is looked at once per 0.1 step, so the time can be off by a frame.
    EXPECT_NEAR(reached, 4.5f, 0.1f + 1e-4f);
    ExpectVectorNear(first->m_Wind.m_Direction, Vector3f(0, 0, 1), "settled direction");
    EXPECT_EQ(Manager().GetWindDataCount(), 1);
}

// An instance adds the wind's latest deltas to its own times, once for each step of the manager,
// and remembers the step by its time.
TEST_F(SpeedTreeWindManagerTest, AnInstanceAdvancesOncePerManagerStep)
{
    MakeZone(WindZone::kWindDirectional, Vector3f(0, 0, 0), 0.5f);
    SpeedTreeWindAsset* asset = MakeAsset();
    LightweightSTWindInstance instance;
    float t = 0.0f;
    Frame(instance, *asset, t, 0.25f);
    // The step to 0.25 gave oscillator n a delta of 0.25 × (n + 1).
    WindData* wind = Manager().TickWind(instance, kTreeBox, *asset);
    ASSERT_NE(wind, nullptr);
    EXPECT_EQ(instance.m_LastTickTime, 0.25f);
    for (int n = 0; n < SpeedTreeWind::kNumOscillators; ++n)
        EXPECT_FLOAT_EQ(instance.m_OscillationTimes[n], 0.25f * (float)(n + 1)) << n;
    LightweightSTWindInstance before = instance;
    // The manager's time still equals the instance's last tick time, so this tick returns the wind
    // without adding the deltas again.
    EXPECT_EQ(Manager().TickWind(instance, kTreeBox, *asset), wind);
    for (int n = 0; n < SpeedTreeWind::kNumOscillators; ++n)
        EXPECT_EQ(instance.m_OscillationTimes[n], before.m_OscillationTimes[n]) << "second tick in a frame " << n;

    // A second instance keeps its own phases.
    LightweightSTWindInstance other;
    Manager().TickWind(other, kTreeBox, *asset);
    // The last oscillator gets 0.25 × 10 = 2.5. The new instance has taken in that one step and
    // nothing from before it.
    EXPECT_FLOAT_EQ(other.m_OscillationTimes[9], 2.5f);
    Manager().Update(0.5f);
    Manager().TickWind(instance, kTreeBox, *asset);
    // The step from 0.25 to 0.5 adds another 2.5 to the instance that ticked; the other did not
    // tick and stays where it was.
    EXPECT_FLOAT_EQ(instance.m_OscillationTimes[9], 5.0f);
    EXPECT_FLOAT_EQ(other.m_OscillationTimes[9], 2.5f);
}

TEST_F(SpeedTreeWindManagerTest, WindsNobodyAskedForGoBackToThePool)
{
    MakeZone(WindZone::kWindDirectional, Vector3f(0, 0, 0), 0.5f);
    SpeedTreeWindAsset* asset = MakeAsset();
    SpeedTreeWindAsset* another = MakeAsset(2.0f);
    // Global winds are keyed by the settings hash, so the two assets must differ in it for the
    // test to mean anything.
    ASSERT_NE(asset->ComputeHash(), another->ComputeHash());
    LightweightSTWindInstance a, b;
    WindData* windA = Manager().TickWind(a, kTreeBox, *asset);
    WindData* windB = Manager().TickWind(b, kTreeBox, *another);
    EXPECT_NE(windA, windB) << "two settings blocks, two global winds";
    EXPECT_EQ(Manager().GetGlobalWinds().size(), 2u);
    EXPECT_EQ(Manager().GetWindDataCount(), 2);
    Manager().Update(0.1f);
    EXPECT_EQ(Manager().GetWindDataCount(), 2) << "both asked for before the step";

    // Only the first is asked for in the next frame.
    EXPECT_EQ(Manager().TickWind(a, kTreeBox, *asset), windA);
    // A mark lasts for one step only. The second wind was asked for before the previous step but
    // not since, so this step frees it.
    Manager().Update(0.2f);
    EXPECT_EQ(Manager().GetWindDataCount(), 1);
    ASSERT_EQ(Manager().GetGlobalWinds().size(), 1u);
    EXPECT_EQ(Manager().GetGlobalWinds().c[0].second, windA);
    // Nobody ticked since the last step, so the remaining wind goes as well.
    Manager().Update(0.3f);
    EXPECT_EQ(Manager().GetWindDataCount(), 0);
    EXPECT_TRUE(Manager().GetGlobalWinds().empty());
}

TEST_F(SpeedTreeWindManagerTest, ACalmSettledGlobalWindIsFreedAndGivesNothing)
{
    WindZone* zone = MakeZone(WindZone::kWindDirectional, Vector3f(0, 0, 0), 0.5f);
    SpeedTreeWindAsset* asset = MakeAsset();
    LightweightSTWindInstance instance;
    float t = 0.0f;
    // At strength 0.5 the change takes 5 × 0.5 + 2.5 × 0.5 = 3.75 seconds, so 60 frames of 0.1 are
    // enough for the wind to settle.
    for (int frame = 0; frame < 60; ++frame)
        ASSERT_NE(Frame(instance, *asset, t, 0.1f), nullptr);
    // The zone calms: the wind eases back to 0 and is still handed out while it does.
    zone->SetWindMain(0.0f);
    int windyFrames = 0;
    // The loop ends on the first tick that gives no wind. Frame steps the manager after that tick
    // too, so the wind has already been freed when the count is checked below.
    while (WindData* wind = Frame(instance, *asset, t, 0.1f))
    {
        (void)wind;
        // A wind that never dies down fails here after 100 frames instead of looping for ever.
        ASSERT_LT(++windyFrames, 100);
    }
    // More than 10 frames of 0.1 show that the wind fades over time and is not cut off when the
    // zone calms.
    EXPECT_GT(windyFrames, 10);
    EXPECT_EQ(Manager().GetWindDataCount(), 0) << "unmarked and freed by the step after";
    EXPECT_EQ(instance.m_OscillationTimes[0], 0.0f);
}

TEST_F(SpeedTreeWindManagerTest, LocalWindsInsideSphericalZones)
{
    struct Case
    {
        const char* what;
        float directional; // 0: no directional zone
    };
    const Case cases[] = {{"spherical only", 0.0f}, {"spherical under a directional zone", 0.4f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The fixture is rebuilt for each case, so zones and winds of the previous one cannot leak
        // into the next.
        TearDown();
        SetUp();
        if (c.directional > 0.0f)
            MakeZone(WindZone::kWindDirectional, Vector3f(0, 0, 0), c.directional);
        // The zone sits below the box: it blows up through it.
        WindZone* sphere = MakeZone(WindZone::kWindSpherical, Vector3f(1, -8, 3), 0.6f, 100.0f);
        SpeedTreeWindAsset* asset = MakeAsset();
        // A directional zone blows alike everywhere, so an empty box will do; the spherical part
        // depends on where the tree stands.
        const Vector3f g = SpeedTreeWindManager::ComputeAccumulatedWindVector(AABB(), WindZone::kWindDirectional);
        const Vector3f l = SpeedTreeWindManager::ComputeAccumulatedWindVector(kTreeBox, WindZone::kWindSpherical);
        ASSERT_GT(l.y, 0.0f);

        LightweightSTWindInstance first, second;
        WindData* local = Manager().TickWind(first, kTreeBox, *asset);
        ASSERT_NE(local, nullptr);
        ASSERT_EQ(Manager().GetLocalWinds().size(), 1u);
        EXPECT_EQ(Manager().GetLocalWinds().c[0].first, ExpectedLocalKey(kTreeBox, asset->ComputeHash()));
        EXPECT_EQ(Manager().GetLocalWinds().c[0].second, local);
        EXPECT_EQ(local->m_Bounds.m_Center, kTreeBox.m_Center);
        // The local wind's target is the vector sum of both parts: its length is the strength and
        // its unit vector the direction. Without a directional zone g is zero and the sum is l
        // alone.
        const Vector3f sum = g + l;
        const float length = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
        ExpectVectorNear(local->m_Wind.m_TargetDirection, sum / length, "g + l");
        EXPECT_NEAR(local->m_Wind.m_TargetStrength, length, 1e-5f);
        if (c.directional > 0.0f)
        {
            ASSERT_EQ(Manager().GetGlobalWinds().size(), 1u);
            // Made from the global wind as template: its state, then the new target.
            WindData* global = Manager().GetGlobalWinds().c[0].second;
            ExpectVectorNear(local->m_Wind.m_DirectionAtChangeStart, global->m_Wind.m_Direction, "template");
        }
        EXPECT_EQ(Manager().TickWind(second, kTreeBox, *asset), local) << "equal boxes and settings share";
        // Only the centre moves, by 0.5 in z. That changes the key, so the same instance and
        // settings get a second wind.
        const AABB movedBox(Vector3f(1.0f, 2.0f, 3.5f), kTreeBox.m_Extent);
        EXPECT_NE(Manager().TickWind(second, movedBox, *asset), local) << "another box, another wind";
        EXPECT_EQ(Manager().GetLocalWinds().size(), 2u);

        // The sphere goes: the local wind settles on the global values, then hands out the global wind and goes.
        sphere->SetEnabled(false);
        float t = 0.0f;
        WindData* handed = local;
        // At most 12 seconds are simulated. The tick that ends the loop no longer asks for the
        // local wind, so the Update after it in the same pass frees that wind.
        for (int frame = 0; frame < 120 && handed == local; ++frame)
        {
            handed = Manager().TickWind(first, kTreeBox, *asset);
            t += 0.1f;
            Manager().Update(t);
        }
        // Without a directional zone there is no global wind to fall back on, so the last tick is
        // expected to hand out null.
        WindData* global = Manager().GetGlobalWinds().empty() ? nullptr : Manager().GetGlobalWinds().c[0].second;
        EXPECT_EQ(handed, global);
        EXPECT_TRUE(Manager().GetLocalWinds().empty()) << "freed by the step after";
        EXPECT_EQ(Manager().GetWindDataCount(), global != nullptr ? 1 : 0);
    }
}

TEST_F(SpeedTreeWindManagerTest, PropertyBlockLayouts)
{
    // The expected order is the enabled flag first and then the shader vectors in the order of
    // their name table.
    std::vector<std::string> full = {"_WindEnabled"};
    for (const char* name : SpeedTreeWind::kShaderValueNames)
        full.push_back(name);
    const std::vector<std::string> globalOnly = {"_WindEnabled", "_ST_WindVector", "_ST_WindGlobal",
                                                 "_ST_WindBranchAdherences"};
    struct Case
    {
        bool globalOnly;
        const std::vector<std::string>& names;
    };
    for (const Case& c : {Case{false, full}, Case{true, globalOnly}})
    {
        MaterialPropertyBlock block;
        Vireshold::FastPropertyName stray;
        stray.Init("_Stray");
        // A property left over from earlier use must be gone after preparing, so the names
        // compared below would reveal it.
        block.AddPropertyFloat(stray, 3.0f);
        SpeedTreeWindManager::PrepareWindProperties(block, c.globalOnly);
        EXPECT_EQ(PropertyNames(block), c.names) << "global only " << c.globalOnly;
        for (size_t i = 0; i < block.GetBufferSize(); ++i)
            EXPECT_EQ(block.GetBufferBegin()[i], 0.0f);
        // One float for the flag and four for each vector: the global-only layout has three
        // vectors and so 1 + 4 × 3 = 13 floats.
        EXPECT_EQ(block.GetBufferSize(), 1 + 4 * (c.names.size() - 1));
    }
}

TEST_F(SpeedTreeWindManagerTest, FilledBlocksCarryTheWindAndTheInstanceTimes)
{
    MakeZone(WindZone::kWindDirectional, Vector3f(0, 0, 0), 0.7f);
    SpeedTreeWindAsset* asset = MakeAsset();
    LightweightSTWindInstance instance;
    float t = 0.0f;
    for (int frame = 0; frame < 3; ++frame)
        Frame(instance, *asset, t, 0.5f);
    // The instance's own phases differ from the shared wind's.
    for (int n = 0; n < SpeedTreeWind::kNumOscillators; ++n)
        instance.m_OscillationTimes[n] = 100.0f + (float)n;
    // This tick still adds the last step's deltas to the times just set, so the checks read the
    // instance afterwards rather than assume 100 + n.
    WindData* wind = Manager().TickWind(instance, kTreeBox, *asset);
    ASSERT_NE(wind, nullptr);
    const Vector4f* table = wind->m_Wind.GetShaderTable();
    // Were the shared phase equal to the instance's, the comparison below could not tell which of
    // the two was written.
    ASSERT_NE(table[1].x, instance.m_OscillationTimes[0]);

    // Entry n tells where oscillator n's time goes, as vector index and component: {2, 2} puts
    // oscillator 2 into z of vector 2. Other components come from the wind's own table unchanged.
    const int slots[10][2] = {{1, 0}, {2, 0}, {2, 2}, {8, 0}, {9, 0}, {10, 2}, {11, 0}, {12, 0}, {13, 2}, {14, 0}};
    MaterialPropertyBlock block;
    SpeedTreeWindManager::FillWindProperties(block, false, false, wind, instance);
    EXPECT_EQ(*block.FindFloat(GetSpeedTreeWindNames().windEnabled), 1.0f);
    for (int i = 0; i < SpeedTreeWind::kNumShaderValues; ++i)
    {
        Vector4f expected = table[i];
        for (int n = 0; n < 10; ++n)
            if (slots[n][0] == i)
                expected[slots[n][1]] = instance.m_OscillationTimes[n];
        EXPECT_EQ(BlockVector(block, SpeedTreeWind::kShaderValueNames[i]), expected) << "vector " << i;
    }
    // The stored hash must match one computed afresh from a copy, or blocks with equal contents
    // could be told apart wrongly.
    EXPECT_EQ(block.GetHash(), MaterialPropertyBlock(block).ComputeHash());

    // Global only: vectors 0, 1 and 6 of the wind, with no global phase.
    MaterialPropertyBlock billboard;
    SpeedTreeWindManager::FillWindProperties(billboard, false, true, wind, instance);
    EXPECT_EQ(PropertyNames(billboard).size(), 4u);
    EXPECT_EQ(BlockVector(billboard, "_ST_WindVector"), table[0]);
    // The x component is where the full block carries oscillator 0's time; here it is zero, while
    // the other three keep the wind's values.
    EXPECT_EQ(BlockVector(billboard, "_ST_WindGlobal"), Vector4f(0.0f, table[1].y, table[1].z, table[1].w));
    EXPECT_EQ(BlockVector(billboard, "_ST_WindBranchAdherences"), table[6]);

    // The same from a full block.
    MaterialPropertyBlock copy;
    // The source must be a full block, since the three vectors are picked out of it. Names and raw
    // floats are compared, so order and values both have to match.
    SpeedTreeWindManager::FillGlobalWindOnlyPropertiesFrom(copy, block);
    EXPECT_EQ(PropertyNames(copy), PropertyNames(billboard));
    EXPECT_EQ(std::vector<float>(copy.GetBufferBegin(), copy.GetBufferBegin() + copy.GetBufferSize()),
              std::vector<float>(billboard.GetBufferBegin(), billboard.GetBufferBegin() + billboard.GetBufferSize()));

    // Keeping the layout writes in place: no wind now zeroes every value of the same records.
    const std::vector<std::string> names = PropertyNames(block);
    const uint32_t windyHash = block.GetHash();
    // A null wind stands for no wind, so the enabled flag becomes zero together with the vectors.
    SpeedTreeWindManager::FillWindProperties(block, true, false, nullptr, instance);
    EXPECT_EQ(PropertyNames(block), names);
    for (size_t i = 0; i < block.GetBufferSize(); ++i)
        EXPECT_EQ(block.GetBufferBegin()[i], 0.0f) << i;
    // Writing in place must refresh the stored hash as well, or the block would still pass for the
    // windy one.
    EXPECT_NE(block.GetHash(), windyHash);
    EXPECT_EQ(block.GetHash(), MaterialPropertyBlock(block).ComputeHash());
}
