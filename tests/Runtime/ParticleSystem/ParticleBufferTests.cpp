/*
 * Checks that the particle buffer, which stores one array per particle property, keeps those
 * arrays in step while particles are added, killed, swapped, merged and moved onto external
 * memory. Several tests fill buffers with values computed from a single number, so a misplaced
 * element can be recognised from its value. Optional columns (axis of rotation, rotational speed,
 * emit accumulators) have to be switched on before they are written, and a merge needs the target
 * resized first. The last test applies random operations to a buffer and to a plain vector of
 * structs, comparing the two after each step.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Math/Random.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

namespace
{
// Fills particle i of the columns in use with values derived from v.
void FillParticle(ParticleSystemParticles& ps, size_t i, float v)
{
    // Each component gets its own offset from v, so a value taken from the wrong column shows up
    // as a wrong number. With v 100 the position is (100, 101, 102) and the start lifetime 114.
    ps.position[i] = Vector3f(v, v + 1, v + 2);
    ps.velocity[i] = Vector3f(v + 3, v + 4, v + 5);
    ps.animatedVelocity[i] = Vector3f(v + 6, v + 7, v + 8);
    ps.rotation[i] = v + 9;
    // A column that was never switched on holds no elements, so writing to it would run past its
    // end.
    if (ps.usesRotationalSpeed)
        ps.rotationalSpeed[i] = v + 10;
    ps.size[i] = v + 11;
    // v has to be zero or more, because converting a negative float to an unsigned integer is
    // undefined. The product may exceed 32 bits and then wraps, which is well defined for unsigned
    // values.
    ps.color[i] = ColorRGBA32((uint32_t)v * 2654435761u);
    ps.randomSeed[i] = (uint32_t)v + 12;
    ps.lifetime[i] = v + 13;
    ps.startLifetime[i] = v + 14;
    if (ps.usesAxisOfRotation)
        ps.axisOfRotation[i] = Vector3f(v + 15, v + 16, v + 17);
    for (int a = 0; a < ps.numEmitAccumulators; ++a)
        ps.emitAccumulator[a][i] = v + 18 + a;
}

// The optional columns are off in the returned buffer. A test that switches them on afterwards
// gets their default values, not numbers derived from v.
ParticleSystemParticles MakeBuffer(size_t count, float first = 0)
{
    ParticleSystemParticles ps;
    ps.array_resize(count);
    // Particles are 100 apart, more than the largest offset of 19 in FillParticle, so their value
    // ranges do not overlap. MakeBuffer(3) uses 0, 100 and 200.
    for (size_t i = 0; i < count; ++i)
        FillParticle(ps, i, first + (float)i * 100);
    return ps;
}

TEST(ParticleSystemParticles, StartsEmptyWithOptionalColumnsOff)
{
    ParticleSystemParticles ps;
    EXPECT_EQ(0u, ps.array_size());
    EXPECT_FALSE(ps.usesAxisOfRotation);
    EXPECT_FALSE(ps.usesRotationalSpeed);
    EXPECT_FALSE(ps.GetUsesCollisionEvents());
    EXPECT_EQ(0, ps.numEmitAccumulators);
    // The size counts the optional columns too: three vectors of 12 bytes, seven 4-byte values, a
    // 12-byte axis and two 4-byte accumulators give 36 + 28 + 12 + 8 = 84.
    EXPECT_EQ(84u, ParticleSystemParticles::GetParticleSize());

    ps.array_resize(7);
    EXPECT_EQ(7u, ps.array_size());
    EXPECT_EQ(7u, ps.startLifetime.size());
    // Columns not in use stay empty.
    EXPECT_TRUE(ps.axisOfRotation.empty());
    EXPECT_TRUE(ps.rotationalSpeed.empty());
    EXPECT_TRUE(ps.emitAccumulator[0].empty());
    EXPECT_EQ(kMemDynamicArray, ps.position.get_memory_label());

    ParticleSystemParticlesTempData temp;
    EXPECT_EQ(nullptr, temp.color);
    EXPECT_EQ(nullptr, temp.size);
    EXPECT_EQ(nullptr, temp.sheetIndex);
    EXPECT_EQ(0u, temp.particleCount);
}

// A particle is killed by copying the last one over it and then shrinking by one. When the victim
// is itself the last, source and destination are the same index, and that copy has to leave the
// data intact.
TEST(ParticleSystemParticles, KillingTheLastParticleAssignsItOntoItself)
{
    ParticleSystemParticles ps = MakeBuffer(3);
    ps.element_assign(2, 2);
    ps.array_resize(2);
    ParticleSystemParticles expected = MakeBuffer(2);
    EXPECT_EQ(2u, ps.array_size());
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(expected.position[i], ps.position[i]);
        EXPECT_EQ(expected.startLifetime[i], ps.startLifetime[i]);
    }

    // Killing particle 0 moves the last one into its slot.
    ps.element_assign(0, 1);
    // The shrink comes after the copy, since it drops the element being copied from. Slot 0 now
    // holds what was particle 1, with position (100, 101, 102) and seed 112.
    ps.array_resize(1);
    EXPECT_EQ(expected.position[1], ps.position[0]);
    EXPECT_EQ(expected.randomSeed[1], ps.randomSeed[0]);
}

// Particles that exist when a column is switched on get a default value in it: the y axis for the
// axis of rotation and 0 for the rotational speed.
TEST(ParticleSystemParticles, SwitchingOptionalColumnsOnFillsExistingParticles)
{
    ParticleSystemParticles ps = MakeBuffer(4);
    ps.SetUsesAxisOfRotation();
    ps.SetUsesRotationalSpeed();
    ASSERT_EQ(4u, ps.axisOfRotation.size());
    ASSERT_EQ(4u, ps.rotationalSpeed.size());
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(Vector3f::yAxis, ps.axisOfRotation[i]);
        EXPECT_EQ(0.0f, ps.rotationalSpeed[i]);
    }
    // From now on they follow the particle count.
    ps.array_resize(9);
    EXPECT_EQ(9u, ps.axisOfRotation.size());
    EXPECT_EQ(9u, ps.rotationalSpeed.size());
}

TEST(ParticleSystemParticles, FewerAccumulatorsKeepTheStorageButStopFollowing)
{
    ParticleSystemParticles ps = MakeBuffer(5);
    ps.SetUsesEmitAccumulator(2);
    EXPECT_EQ(2, ps.numEmitAccumulators);
    for (int a = 0; a < 2; ++a)
        EXPECT_EQ(std::vector<float>(5, 0.0f),
                  std::vector<float>(ps.emitAccumulator[a].begin(), ps.emitAccumulator[a].end()));
    // These two marks at the ends of the column show whether later operations touched it.
    ps.emitAccumulator[1][0] = 10;
    ps.emitAccumulator[1][4] = 14;

    ps.SetUsesEmitAccumulator(1);
    EXPECT_EQ(1, ps.numEmitAccumulators);
    const float* storage = ps.emitAccumulator[1].data();
    // Were the second column still in use, the swap would leave 14 at index 0 and 10 at index 4,
    // and the assignment would then put 10 at index 1. The checks below expect 10, 0 and 14
    // instead.
    ps.element_swap(0, 4);
    ps.element_assign(1, 4);
    ps.array_resize(8);
    EXPECT_EQ(8u, ps.emitAccumulator[0].size());
    EXPECT_EQ(5u, ps.emitAccumulator[1].size());
    EXPECT_EQ(storage, ps.emitAccumulator[1].data());
    EXPECT_EQ(10.0f, ps.emitAccumulator[1][0]);
    EXPECT_EQ(0.0f, ps.emitAccumulator[1][1]);
    EXPECT_EQ(14.0f, ps.emitAccumulator[1][4]);

    // Merging does not copy it either.
    ParticleSystemParticles staging = MakeBuffer(2, 7);
    staging.SetUsesEmitAccumulator(2);
    staging.emitAccumulator[0][0] = 3;
    staging.emitAccumulator[1][0] = 4;
    // The merge writes into slots that must already exist. Growing from 8 to 10 makes room for the
    // two staging particles at indices 8 and 9.
    ps.array_resize(10);
    ps.array_merge_preallocated(staging, 8, false, true);
    EXPECT_EQ(3.0f, ps.emitAccumulator[0][8]);
    EXPECT_EQ(5u, ps.emitAccumulator[1].size());

    // A staging buffer that stopped using its second column (storage larger than its count) gives zeros there,
    // and nothing is written past the target's end.
    ParticleSystemParticles stale = MakeBuffer(6, 9);
    stale.SetUsesEmitAccumulator(2);
    stale.SetUsesEmitAccumulator(1);
    // The second column still holds six elements while the buffer now counts one particle. A merge
    // that went by the column's size would write six values where the target has a single free
    // slot.
    stale.array_resize(1);
    ParticleSystemParticles target = MakeBuffer(1);
    target.SetUsesEmitAccumulator(2);
    target.emitAccumulator[1][0] = 8;
    target.array_resize(2);
    target.array_merge_preallocated(stale, 1, false, true);
    EXPECT_EQ(2u, target.emitAccumulator[1].size());
    EXPECT_EQ(8.0f, target.emitAccumulator[1][0]);
    EXPECT_EQ(0.0f, target.emitAccumulator[1][1]);

    // Turning the column back on sizes it and clears it.
    ps.SetUsesEmitAccumulator(2);
    // The marks 10 and 14 are gone as well: five leftover elements become ten zeros, so values
    // from before the switch-off do not come back.
    EXPECT_EQ(std::vector<float>(10, 0.0f),
              std::vector<float>(ps.emitAccumulator[1].begin(), ps.emitAccumulator[1].end()));
    // Never more than two.
    ps.SetUsesEmitAccumulator(5);
    EXPECT_EQ(2, ps.numEmitAccumulators);
}

// An axis arrives only when the target has the column, the staging buffer has it and the caller
// asks for it. A rotational speed needs just the two columns.
TEST(ParticleSystemParticles, MergeCopiesOnlyTheColumnsTheTargetAsksFor)
{
    struct Case
    {
        const char* name;
        bool targetAxes, copyAxes, stagingAxes;
        bool targetSpeed, stagingSpeed;
        // The expected values are compared only where the target has the column, so those of the
        // first case play no part in the result.
        Vector3f expectedAxis;
        float expectedSpeed;
    };
    // The first staging particle is filled from 700, which gives the axis (715, 716, 717) and the
    // speed 710. These numbers stand where a copy is expected, the defaults where it is not.
    const Case cases[] = {
        {"target without axes", false, false, true, false, true, Vector3f::zero, 0},
        {"axes and speeds on both", true, true, true, true, true, Vector3f(715, 716, 717), 710},
        {"axes not asked for", true, false, true, true, true, Vector3f::yAxis, 710},
        {"staging without the columns", true, true, false, true, false, Vector3f::yAxis, 0},
    };
    for (const Case& c : cases)
    {
        ParticleSystemParticles target = MakeBuffer(2);
        if (c.targetAxes)
            target.SetUsesAxisOfRotation();
        if (c.targetSpeed)
            target.SetUsesRotationalSpeed();
        ParticleSystemParticles staging;
        if (c.stagingAxes)
            staging.SetUsesAxisOfRotation();
        if (c.stagingSpeed)
            staging.SetUsesRotationalSpeed();
        // The switches come before the resize, so the optional columns grow to three elements with
        // the rest and FillParticle can write them.
        staging.array_resize(3);
        for (size_t i = 0; i < 3; ++i)
            FillParticle(staging, i, 700 + (float)i * 100);

        target.array_resize(5);
        // The test sets the new slots to the y axis itself, so a merge that skips the axes leaves
        // a known value to compare with.
        if (c.targetAxes)
        {
            for (size_t i = 2; i < 5; ++i)
                target.axisOfRotation[i] = Vector3f::yAxis;
        }
        // Index 2 is the first new slot, so staging particle i has to land at 2 + i.
        target.array_merge_preallocated(staging, 2, c.copyAxes, false);
        EXPECT_EQ(5u, target.array_size()) << c.name;
        // A merge must not switch on a column that the target lacks, even when the staging buffer
        // has it.
        EXPECT_EQ(c.targetAxes ? 5u : 0u, target.axisOfRotation.size()) << c.name;
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(staging.position[i], target.position[2 + i]) << c.name << " " << i;
            EXPECT_EQ(staging.velocity[i], target.velocity[2 + i]) << c.name << " " << i;
            EXPECT_EQ(staging.animatedVelocity[i], target.animatedVelocity[2 + i]) << c.name << " " << i;
            EXPECT_EQ(staging.rotation[i], target.rotation[2 + i]) << c.name << " " << i;
            EXPECT_EQ(staging.size[i], target.size[2 + i]) << c.name << " " << i;
            EXPECT_EQ(staging.color[i], target.color[2 + i]) << c.name << " " << i;
            EXPECT_EQ(staging.randomSeed[i], target.randomSeed[2 + i]) << c.name << " " << i;
            EXPECT_EQ(staging.lifetime[i], target.lifetime[2 + i]) << c.name << " " << i;
            EXPECT_EQ(staging.startLifetime[i], target.startLifetime[2 + i]) << c.name << " " << i;
        }
        if (c.targetAxes)
        {
            EXPECT_EQ(c.expectedAxis, target.axisOfRotation[2]) << c.name;
        }
        if (c.targetSpeed)
        {
            EXPECT_EQ(c.expectedSpeed, target.rotationalSpeed[2]) << c.name;
        }
        // The particles already there are untouched.
        EXPECT_EQ(Vector3f(100, 101, 102), target.position[1]) << c.name;
    }

    // An empty staging buffer changes nothing.
    ParticleSystemParticles target = MakeBuffer(2);
    ParticleSystemParticles empty;
    // The insertion index equals the particle count, one past the last element, which is allowed
    // because there is nothing to write.
    target.array_merge_preallocated(empty, 2, true, true);
    EXPECT_EQ(2u, target.array_size());
}

// A caller can hand over one block of memory for the whole buffer. The columns lie in it one after
// another, each with room for all n particles, and columns that are switched off take no space.
TEST(ParticleSystemParticles, ExternalBlockHoldsTheColumnsInOrder)
{
    struct Column
    {
        const char* name;
        size_t elementSize;
    };
    struct Case
    {
        bool optional;
        std::vector<Column> order;
    };
    // Where a column begins depends on those before it. With three particles the size column
    // starts at byte 120 in the plain layout and at byte 132 in the full one, since the rotational
    // speed takes 12 bytes ahead of it.
    const Case cases[] = {
        {false,
         {{"position", 12}, {"velocity", 12}, {"animatedVelocity", 12}, {"rotation", 4}, {"size", 4}, {"color", 4},
          {"randomSeed", 4}, {"lifetime", 4}, {"startLifetime", 4}}},
        {true,
         {{"position", 12}, {"velocity", 12}, {"animatedVelocity", 12}, {"rotation", 4}, {"rotationalSpeed", 4},
          {"size", 4}, {"color", 4}, {"randomSeed", 4}, {"lifetime", 4}, {"startLifetime", 4},
          {"axisOfRotation", 12}, {"emitAccumulator0", 4}, {"emitAccumulator1", 4}}},
    };
    const int n = 3;
    for (const Case& c : cases)
    {
        ParticleSystemParticles ps;
        // The switches are set before the block is assigned, because they decide how it is
        // divided.
        if (c.optional)
        {
            ps.SetUsesAxisOfRotation();
            ps.SetUsesRotationalSpeed();
            ps.SetUsesEmitAccumulator(2);
        }
        // For three particles this adds up to 180 bytes without the optional columns and 252 with
        // them.
        size_t blockSize = 0;
        for (const Column& column : c.order)
            blockSize += column.elementSize * n;
        if (c.optional)
        {
            EXPECT_EQ(ParticleSystemParticles::GetParticleSize() * n, blockSize);
        }
        // The filler is not zero because particle 0 has a color built from 0, which a zeroed block
        // could match even if nothing had been written.
        std::vector<uint8_t> block(blockSize, 0xEE);
        ps.array_assign_external(block.data(), n);
        EXPECT_EQ((size_t)n, ps.array_size());
        EXPECT_FALSE(ps.position.owns_data());
        for (int i = 0; i < n; ++i)
            FillParticle(ps, i, (float)i * 100);

        // Read back raw: each column's first particle at its place in the block.
        ParticleSystemParticles reference = MakeBuffer(1);
        reference.SetUsesAxisOfRotation();
        reference.SetUsesRotationalSpeed();
        reference.SetUsesEmitAccumulator(2);
        // Switching the columns on filled them with defaults, so particle 0 is written again to
        // give them the values that belong to v 0.
        FillParticle(reference, 0, 0);
        const std::pair<std::string, const void*> values[] = {
            {"position", &reference.position[0]},         {"velocity", &reference.velocity[0]},
            {"animatedVelocity", &reference.animatedVelocity[0]}, {"rotation", &reference.rotation[0]},
            {"rotationalSpeed", &reference.rotationalSpeed[0]},   {"size", &reference.size[0]},
            {"color", &reference.color[0]},               {"randomSeed", &reference.randomSeed[0]},
            {"lifetime", &reference.lifetime[0]},         {"startLifetime", &reference.startLifetime[0]},
            {"axisOfRotation", &reference.axisOfRotation[0]}, {"emitAccumulator0", &reference.emitAccumulator[0][0]},
            {"emitAccumulator1", &reference.emitAccumulator[1][0]},
        };
        size_t offset = 0;
        for (const Column& column : c.order)
        {
            const void* expected = nullptr;
            for (const auto& value : values)
            {
                // The std::string on the left makes this a comparison of text; two char pointers
                // would be compared by address.
                if (value.first == column.name)
                    expected = value.second;
            }
            // A column name that the table does not know ends the test here, before memcmp would
            // read through a null pointer.
            ASSERT_NE(nullptr, expected);
            EXPECT_EQ(0, std::memcmp(block.data() + offset, expected, column.elementSize))
                << column.name << (c.optional ? " (all columns)" : " (plain columns)");
            offset += column.elementSize * n;
        }

        // Growing copies out of the block, which stays the caller's.
        ps.array_resize(n + 1);
        EXPECT_TRUE(ps.position.owns_data());
        // Particle 2 was filled from 200, and its values have to survive the move from the block
        // into the buffer's own memory.
        EXPECT_EQ(Vector3f(200, 201, 202), ps.position[2]);
    }
}

TEST(ParticleSystemParticles, CollisionEventsOffClearsBothArrays)
{
    ParticleSystemParticles ps;
    ps.SetUsesCollisionEvents(true);
    EXPECT_TRUE(ps.GetUsesCollisionEvents());
    const ParticleCollisionEvent event(Vector3f::zero, Vector3f::yAxis, Vector3f::one, 5, 6);
    ps.collisionEvents.AddEvent(event);
    // The swap sends the first event to one array and the next to the other, so that clearing can
    // be checked on both.
    ps.collisionEvents.SwapCollisionEventArrays();
    ps.collisionEvents.AddEvent(event);
    ps.SetUsesCollisionEvents(true); // unchanged: nothing happens
    EXPECT_EQ(1u, ps.collisionEvents.collisionEvents[0].size());
    EXPECT_EQ(1u, ps.collisionEvents.collisionEvents[1].size());

    ps.SetUsesCollisionEvents(false);
    EXPECT_FALSE(ps.GetUsesCollisionEvents());
    EXPECT_TRUE(ps.collisionEvents.collisionEvents[0].empty());
    EXPECT_TRUE(ps.collisionEvents.collisionEvents[1].empty());
    ps.SetUsesCollisionEvents(true);
    EXPECT_TRUE(ps.collisionEvents.collisionEvents[0].empty());
    EXPECT_TRUE(ps.collisionEvents.collisionEvents[1].empty());
}

TEST(ParticleSystemParticlesTempData, SwapsColoursSizesAndSheetIndicesWhenPresent)
{
    ColorRGBA32 colors[3] = {ColorRGBA32(1, 1, 1, 1), ColorRGBA32(2, 2, 2, 2), ColorRGBA32(3, 3, 3, 3)};
    float sizes[3] = {10, 20, 30};
    float sheet[3] = {0, 1, 2};
    ParticleSystemParticlesTempData temp;
    temp.color = colors;
    temp.size = sizes;
    temp.particleCount = 3;
    // The sheet index pointer is still null, so the swap has to skip it. The colors go from 1, 2,
    // 3 to 3, 2, 1 and the sizes to 30, 20, 10.
    temp.element_swap(0, 2);
    EXPECT_EQ(ColorRGBA32(3, 3, 3, 3), colors[0]);
    EXPECT_EQ(10.0f, sizes[2]);
    temp.sheetIndex = sheet;
    // Continuing from that state, the colors become 3, 1, 2 and the sizes 30, 10, 20. The sheet
    // indices take part for the first time and become 0, 2, 1.
    temp.element_swap(1, 2);
    EXPECT_EQ(ColorRGBA32(1, 1, 1, 1), colors[1]);
    EXPECT_EQ(10.0f, sizes[1]);
    EXPECT_EQ(2.0f, sheet[1]);
    EXPECT_EQ(1.0f, sheet[2]);
}

// ---------------------------------------------------------------------------------------------------------------
// Random operations against a model

struct ModelParticle
{
    // The optional values are kept here even while the buffer has their column switched off;
    // Matches looks at them only when the switch is on.
    Vector3f position, velocity, animatedVelocity, axis;
    float rotation, rotationalSpeed, size;
    ColorRGBA32 color;
    uint32_t seed;
    float lifetime, startLifetime;
    float accumulator[2];
};

// Whole particles in one vector cannot get out of step between properties, which makes this a
// simple reference for the buffer. The flags mirror the buffer's switches and must be changed
// together with them.
struct Model
{
    std::vector<ModelParticle> particles;
    bool axes = false, speeds = false;
    int accumulators = 0;
};

ModelParticle RandomParticle(Rand& rand)
{
    auto f = [&rand]() { return (float)(rand.Get() % 100000) * 0.01f; };
    ModelParticle p;
    // The compiler chooses the order in which the three arguments are evaluated, so which draw
    // ends up in x may vary. The buffer and the model receive the same finished particle, so the
    // comparison does not depend on it.
    p.position = Vector3f(f(), f(), f());
    p.velocity = Vector3f(f(), f(), f());
    p.animatedVelocity = Vector3f(f(), f(), f());
    p.axis = Vector3f(f(), f(), f());
    p.rotation = f();
    p.rotationalSpeed = f();
    p.size = f();
    p.color = ColorRGBA32(rand.Get());
    p.seed = rand.Get();
    p.lifetime = f();
    p.startLifetime = f();
    p.accumulator[0] = f();
    p.accumulator[1] = f();
    return p;
}

void Write(ParticleSystemParticles& ps, size_t i, const ModelParticle& p)
{
    ps.position[i] = p.position;
    ps.velocity[i] = p.velocity;
    ps.animatedVelocity[i] = p.animatedVelocity;
    ps.rotation[i] = p.rotation;
    if (ps.usesRotationalSpeed)
        ps.rotationalSpeed[i] = p.rotationalSpeed;
    ps.size[i] = p.size;
    ps.color[i] = p.color;
    ps.randomSeed[i] = p.seed;
    ps.lifetime[i] = p.lifetime;
    ps.startLifetime[i] = p.startLifetime;
    if (ps.usesAxisOfRotation)
        ps.axisOfRotation[i] = p.axis;
    for (int a = 0; a < ps.numEmitAccumulators; ++a)
        ps.emitAccumulator[a][i] = p.accumulator[a];
}

// Appends count random particles to buffer and model.
void Grow(ParticleSystemParticles& ps, Model& model, size_t count, Rand& rand)
{
    // The old count is the index of the first new particle, so it is read before the resize. Each
    // new slot is then written in the columns in use, and nothing relies on what the resize leaves
    // there.
    const size_t old = ps.array_size();
    ps.array_resize(old + count);
    for (size_t i = 0; i < count; ++i)
    {
        const ModelParticle p = RandomParticle(rand);
        Write(ps, old + i, p);
        model.particles.push_back(p);
    }
}

::testing::AssertionResult Matches(const ParticleSystemParticles& ps, const Model& model, bool contents)
{
    // Sizes and flags are checked on each call and ahead of the contents, so the element loop
    // cannot index past a column that came up short.
    const size_t n = model.particles.size();
    if (ps.array_size() != n)
        return ::testing::AssertionFailure() << "count " << ps.array_size() << " != " << n;
    const size_t sizes[] = {ps.velocity.size(), ps.animatedVelocity.size(), ps.rotation.size(), ps.size.size(),
                            ps.color.size(), ps.randomSeed.size(), ps.lifetime.size(), ps.startLifetime.size()};
    for (size_t s : sizes)
    {
        if (s != n)
            return ::testing::AssertionFailure() << "a column holds " << s << " of " << n;
    }
    if (ps.usesAxisOfRotation != model.axes || ps.usesRotationalSpeed != model.speeds ||
        ps.numEmitAccumulators != model.accumulators)
        return ::testing::AssertionFailure() << "flags";
    if ((model.axes && ps.axisOfRotation.size() != n) || (model.speeds && ps.rotationalSpeed.size() != n))
        return ::testing::AssertionFailure() << "optional column size";
    // Accumulator columns beyond the count in use are left out, since they may keep an old size.
    for (int a = 0; a < model.accumulators; ++a)
    {
        if (ps.emitAccumulator[a].size() != n)
            return ::testing::AssertionFailure() << "accumulator " << a << " size";
    }
    if (!contents)
        return ::testing::AssertionSuccess();
    for (size_t i = 0; i < n; ++i)
    {
        const ModelParticle& p = model.particles[i];
        bool same = ps.position[i] == p.position && ps.velocity[i] == p.velocity &&
                    ps.animatedVelocity[i] == p.animatedVelocity && ps.rotation[i] == p.rotation &&
                    ps.size[i] == p.size && ps.color[i] == p.color && ps.randomSeed[i] == p.seed &&
                    ps.lifetime[i] == p.lifetime && ps.startLifetime[i] == p.startLifetime;
        if (model.axes)
            same = same && ps.axisOfRotation[i] == p.axis;
        if (model.speeds)
            same = same && ps.rotationalSpeed[i] == p.rotationalSpeed;
        for (int a = 0; a < model.accumulators; ++a)
            same = same && ps.emitAccumulator[a][i] == p.accumulator[a];
        if (!same)
            return ::testing::AssertionFailure() << "particle " << i << " differs";
    }
    return ::testing::AssertionSuccess();
}

TEST(ParticleSystemParticles, RandomOperationsKeepEveryColumnInStepWithAModel)
{
    // The fixed seed repeats the same sequence on each run, so a failing step can be reached
    // again.
    Rand rand(77);
    ParticleSystemParticles ps;
    Model model;
    Grow(ps, model, 3000, rand);
    ASSERT_TRUE(Matches(ps, model, true));

    for (int step = 0; step < 3000; ++step)
    {
        // Out of 100 rolls, 15 grow, 7 shrink, 33 kill, 20 swap and 13 merge; the rest change
        // switches. Kills need one particle and swaps need two, and with fewer the chain falls
        // through to the merge.
        const uint32_t op = rand.Get() % 100;
        const size_t n = model.particles.size();
        std::string what;
        if (op < 15)
        {
            what = "grow";
            Grow(ps, model, rand.Get() % 50, rand);
        }
        else if (op < 22)
        {
            what = "shrink";
            // The number removed never exceeds what exists: with n 10 it is 0 to 10, with n 100 it
            // is 0 to 39.
            const size_t keep = n - (n == 0 ? 0 : rand.Get() % (n < 40 ? n + 1 : 40));
            ps.array_resize(keep);
            model.particles.resize(keep);
        }
        else if (op < 55 && n > 0)
        {
            // A pass that kills some particles: last-swap, then one resize at the end.
            what = "kill";
            size_t count = n;
            const int kills = 1 + rand.Get() % 8;
            for (int k = 0; k < kills && count > 0; ++k)
            {
                // The index may be that of the last live particle, which gives an assignment onto
                // itself. The columns keep their full length during the pass, so count - 1 stays a
                // valid index.
                const size_t i = rand.Get() % count;
                ps.element_assign(i, count - 1);
                model.particles[i] = model.particles[count - 1];
                --count;
            }
            ps.array_resize(count);
            model.particles.resize(count);
        }
        else if (op < 75 && n > 1)
        {
            what = "swap";
            // Both draws can give the same index, and the swap then has to change nothing.
            const size_t a = rand.Get() % n, b = rand.Get() % n;
            ps.element_swap(a, b);
            std::swap(model.particles[a], model.particles[b]);
        }
        else if (op < 88)
        {
            // Staging particles with the same switches, as a system keeps its two buffers.
            what = "merge";
            ParticleSystemParticles staging;
            if (model.axes)
                staging.SetUsesAxisOfRotation();
            if (model.speeds)
                staging.SetUsesRotationalSpeed();
            staging.SetUsesEmitAccumulator(model.accumulators);
            // This model only supplies the list of new particles, so its flags can stay at their
            // defaults.
            Model stagingModel;
            Grow(staging, stagingModel, rand.Get() % 30, rand);
            ps.array_resize(n + staging.array_size());
            ps.array_merge_preallocated(staging, (int)n, ps.usesAxisOfRotation, ps.numEmitAccumulators > 0);
            model.particles.insert(model.particles.end(), stagingModel.particles.begin(), stagingModel.particles.end());
            staging.array_resize(0);
        }
        else if (op < 91)
        {
            what = "axes";
            ps.SetUsesAxisOfRotation();
            model.axes = true;
            // The model resets the axes even if the column was already on, so a repeated call is
            // expected to overwrite existing values. The rotational speed below follows the same
            // rule.
            for (ModelParticle& p : model.particles)
                p.axis = Vector3f::yAxis;
        }
        else if (op < 94)
        {
            what = "rotational speed";
            ps.SetUsesRotationalSpeed();
            model.speeds = true;
            for (ModelParticle& p : model.particles)
                p.rotationalSpeed = 0;
        }
        else if (op < 98)
        {
            what = "accumulators";
            const int count = (int)(rand.Get() % 3);
            ps.SetUsesEmitAccumulator(count);
            // Only columns that this call brings into use start from zero. Going from 1 to 2
            // clears the second and keeps the first, while staying at 2 or going lower clears
            // nothing.
            for (int a = model.accumulators; a < count; ++a)
            {
                for (ModelParticle& p : model.particles)
                    p.accumulator[a] = 0;
            }
            model.accumulators = count;
        }
        else
        {
            what = "collision events";
            // The model has no state for collision events; the check after the step shows that the
            // switch leaves the columns alone.
            ps.SetUsesCollisionEvents(!ps.GetUsesCollisionEvents());
        }
        // The contents are compared in every sixteenth step, because going through all particles
        // each time would cost far more than the size checks.
        ASSERT_TRUE(Matches(ps, model, step % 16 == 0)) << "after " << what << " at step " << step;
    }
    // The loop ends with step 2999, which is not a multiple of 16, so the contents need this final
    // comparison.
    EXPECT_TRUE(Matches(ps, model, true));
    // A run that had drained to a handful of particles would prove little.
    EXPECT_GT(model.particles.size(), 1000u);
}
}
