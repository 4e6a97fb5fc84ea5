/*
 * Tests two colour modules, one driven by a particle's age and one by its speed, on hand-made
 * particle buffers. The tinting tests get a buffer from MakeParticles, set up a module's gradient
 * and call Tinted, which copies the stored colours, lets Update multiply the gradient's colour
 * into that copy and returns it, so the buffer itself keeps its colours. Expected values follow
 * integer channel arithmetic, which is why they are compared exactly or within one step. The last
 * test checks the type tree and byte layout of both modules, then reads the bytes back through the
 * streamed and the safe reader in both byte orders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "GradientTestSupport.h"
#include "Runtime/ParticleSystem/Modules/ColorBySpeedModule.h"
#include "Runtime/ParticleSystem/Modules/ColorModule.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

namespace
{
const ColorRGBA32 kWhiteInColorModule(255, 255, 255, 255);
const ColorRGBA32 kBlackInColorModule(0, 0, 0, 255);
const ColorRGBA32 kRed(255, 0, 0, 255);
const ColorRGBA32 kBlue(0, 0, 255, 255);

std::string DescribeInColorModule(ColorRGBA32 c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
           std::to_string(c.a) + ")";
}

// Sets only the two key colours and relies on a default gradient for the rest. The tests below
// read the start colour at time 0, the end colour at time 1 and an even mix between them, so a
// change to the default key times or key count would show up here.
GradientNEW TwoKeyGradient(ColorRGBA32 start, ColorRGBA32 end)
{
    GradientNEW gradient;
    gradient.m_Keys[0] = start;
    gradient.m_Keys[1] = end;
    return gradient;
}

// Particles with the given colours, half their lifetime left, at rest, seeds 1, 2, 3, ...
ParticleSystemParticles MakeParticles(const std::vector<ColorRGBA32>& colors)
{
    // Each property is its own array, and the resize has to come first because the loop writes by
    // index. A lifetime of 1 left out of 2 puts the age at 1 - 1/2 = 0.5, the "half way" that
    // later tests count on when they leave the lifetimes alone.
    ParticleSystemParticles ps;
    ps.array_resize(colors.size());
    for (size_t i = 0; i < colors.size(); ++i)
    {
        ps.position[i] = Vector3f::zero;
        ps.velocity[i] = Vector3f::zero;
        ps.animatedVelocity[i] = Vector3f::zero;
        ps.rotation[i] = 0;
        ps.size[i] = 1;
        ps.color[i] = colors[i];
        ps.randomSeed[i] = (uint32_t)i + 1;
        ps.lifetime[i] = 1;
        ps.startLifetime[i] = 2;
    }
    return ps;
}

// The per-draw colours after one module, as the renderer's pass starts them: a copy of the stored colours.
template<class Module>
std::vector<ColorRGBA32> Tinted(Module& module, const ParticleSystemParticles& ps, size_t from, size_t to)
{
    // The module writes into this copy and reads the particles through a const reference. Entries
    // outside [from, to) therefore come back as the stored colours, which lets a test see whether
    // Update kept to its range.
    std::vector<ColorRGBA32> colors(ps.color.begin(), ps.color.end());
    module.Update(ps, colors.data(), from, to);
    return colors;
}

template<class Module>
std::vector<ColorRGBA32> Tinted(Module& module, const ParticleSystemParticles& ps)
{
    return Tinted(module, ps, 0, ps.array_size());
}

TEST(ColorModules, StartDisabledWithWhiteGradientAndUnitRange)
{
    ColorModule color;
    ColorBySpeedModule bySpeed;
    EXPECT_FALSE(color.GetEnabled());
    EXPECT_FALSE(bySpeed.GetEnabled());
    EXPECT_EQ(kMMGColor, color.gradient.minMaxState);
    EXPECT_EQ(Vector2f(0, 1), bySpeed.range);

    // The white defaults leave colours as they are.
    const ParticleSystemParticles ps = MakeParticles({ColorRGBA32(200, 100, 50, 255), ColorRGBA32(1, 2, 3, 4)});
    // White has 255 in each channel, and c * (255 + 1) >> 8 is c again, so the comparison can be
    // exact even for small values such as 1, 2, 3, 4.
    EXPECT_EQ(std::vector<ColorRGBA32>(ps.color.begin(), ps.color.end()), Tinted(color, ps));
    EXPECT_EQ(std::vector<ColorRGBA32>(ps.color.begin(), ps.color.end()), Tinted(bySpeed, ps));
}

TEST(ColorModules, TintMultipliesEachChannelByTheColourPlusOne)
{
    struct Case
    {
        ColorRGBA32 particle, tint, expected;
    };
    // Each channel becomes c * (tint + 1) >> 8. For 200 and tint 128 that is 200 * 129 = 25800,
    // and 25800 >> 8 = 100; for 50 it is 6450 >> 8 = 25. Tint 0 still multiplies by 1, but 200 >>
    // 8 is 0, so the channel goes out completely. A particle channel of 255 takes on the tint
    // itself: 255 * 5 >> 8 = 4. Alpha follows the same rule.
    const Case cases[] = {
        {ColorRGBA32(200, 100, 50, 255), kWhiteInColorModule, ColorRGBA32(200, 100, 50, 255)},
        {ColorRGBA32(200, 100, 50, 255), ColorRGBA32(128, 128, 128, 255), ColorRGBA32(100, 50, 25, 255)},
        {ColorRGBA32(200, 100, 50, 255), ColorRGBA32(0, 255, 0, 0), ColorRGBA32(0, 100, 0, 0)},
        {ColorRGBA32(255, 255, 255, 255), ColorRGBA32(1, 2, 3, 4), ColorRGBA32(1, 2, 3, 4)},
    };
    for (const Case& c : cases)
    {
        const ParticleSystemParticles ps = MakeParticles({c.particle, c.particle, c.particle});
        ColorModule color;
        // Only maxColor is set: in the default single-colour state that is the colour the module
        // applies.
        color.gradient.maxColor = c.tint;
        ColorBySpeedModule bySpeed;
        bySpeed.gradient.maxColor = c.tint;
        // Both modules must give the same result here, as a single colour depends neither on age
        // nor on speed.
        for (int m = 0; m < 2; ++m)
        {
            // Only the range [1, 2) is tinted.
            const std::vector<ColorRGBA32> out = m == 0 ? Tinted(color, ps, 1, 2) : Tinted(bySpeed, ps, 1, 2);
            EXPECT_EQ(c.expected, out[1]) << (m == 0 ? "over lifetime " : "by speed ") << DescribeInColorModule(c.tint) << ": "
                                          << DescribeInColorModule(out[1]);
            EXPECT_EQ(c.particle, out[0]);
            EXPECT_EQ(c.particle, out[2]);
        }
    }
}

TEST(ColorModules, TimeFromAgeAndFromSpeedThroughTheRange)
{
    struct Case
    {
        const char* name;
        Vector2f range;
        Vector3f velocity, animatedVelocity;
        float lifetime, startLifetime;
        ColorRGBA32 overLifetime, bySpeed;
    };
    // Black at time 0 to white at time 1.
    const Case cases[] = {
        {"at rest, newborn", Vector2f(0, 1), Vector3f::zero, Vector3f::zero, 2, 2, kBlackInColorModule, kBlackInColorModule},
        {"speed 2, at the end", Vector2f(0, 1), Vector3f(0, 2, 0), Vector3f::zero, 0, 2, kWhiteInColorModule, kWhiteInColorModule},
        {"half way", Vector2f(0, 1), Vector3f(0.3f, 0, 0), Vector3f(0.2f, 0, 0), 1, 2,
         ColorRGBA32(127, 127, 127, 255), ColorRGBA32(127, 127, 127, 255)},
        {"below the range", Vector2f(1, 3), Vector3f(0, 0, 0.5f), Vector3f::zero, 3, 4,
         ColorRGBA32(63, 63, 63, 255), kBlackInColorModule},
        {"inside the range", Vector2f(1, 3), Vector3f(0, 0, 1.5f), Vector3f(0, 0, 0.5f), 3, 4,
         ColorRGBA32(63, 63, 63, 255), ColorRGBA32(127, 127, 127, 255)},
        {"past the end of life", Vector2f(0, 1), Vector3f(-5, 0, 0), Vector3f::zero, -1, 2, kWhiteInColorModule, kWhiteInColorModule},
    };
    // The same cases run through the single gradient and the random pair, so both evaluation paths
    // have to agree on how time is computed.
    for (short state : {kMMGGradient, kMMGRandomBetweenTwoGradients})
    {
        for (const Case& c : cases)
        {
            ParticleSystemParticles ps = MakeParticles({kWhiteInColorModule});
            ps.velocity[0] = c.velocity;
            ps.animatedVelocity[0] = c.animatedVelocity;
            ps.lifetime[0] = c.lifetime;
            ps.startLifetime[0] = c.startLifetime;
            ColorModule color;
            ColorBySpeedModule bySpeed;
            for (MinMaxGradient* g : {&color.gradient, &bySpeed.gradient})
            {
                g->minMaxState = state;
                g->maxGradient = TwoKeyGradient(kBlackInColorModule, kWhiteInColorModule);
                // The minimum gradient equals the maximum, so the particle's random fraction
                // cannot change the result by more than rounding.
                g->minGradient = g->maxGradient;
            }
            bySpeed.range = c.range;
            // Two equal gradients blend to themselves up to the fraction's rounding.
            const int slack = state == kMMGGradient ? 0 : 1;
            const ColorRGBA32 over = Tinted(color, ps)[0], speed = Tinted(bySpeed, ps)[0];
            // Comparing red alone is enough to place the time, because the gradient runs through
            // greys. Alpha is 255 at both keys and on the particle, and must come out as exactly
            // 255 even after a blend.
            EXPECT_NEAR(c.overLifetime.r, over.r, slack) << c.name << " state " << state << ": " << DescribeInColorModule(over);
            EXPECT_EQ(255, over.a) << c.name;
            EXPECT_NEAR(c.bySpeed.r, speed.r, slack) << c.name << " state " << state << ": " << DescribeInColorModule(speed);
        }
    }
}

TEST(ColorModules, ParticleBornWithoutLifetimeTakesTheFirstKey)
{
    for (short state : {kMMGGradient, kMMGRandomBetweenTwoGradients})
    {
        ParticleSystemParticles ps = MakeParticles({kWhiteInColorModule, kWhiteInColorModule});
        // With 0 left out of 0 the age is 0/0, which is NaN in floating point. The module has to
        // turn that into time 0 before it looks up a key, and the second particle shows that the
        // special case does not spill over to its neighbour.
        ps.lifetime[0] = 0;
        ps.startLifetime[0] = 0;
        ColorModule color;
        color.gradient.minMaxState = state;
        color.gradient.maxGradient = TwoKeyGradient(kRed, kBlue);
        color.gradient.minGradient = color.gradient.maxGradient;
        const std::vector<ColorRGBA32> out = Tinted(color, ps);
        EXPECT_EQ(kRed, out[0]) << state << ": " << DescribeInColorModule(out[0]);
        // The particle after it is sampled as usual, half way.
        EXPECT_EQ(ColorRGBA32(127, 0, 127, 255), out[1]) << state << ": " << DescribeInColorModule(out[1]);
    }
}

TEST(ColorBySpeedModule, CheckConsistencyKeepsTheRangeOpen)
{
    struct Case
    {
        Vector2f range, expected;
    };
    // The lower end may come no closer to the upper one than 0.001; if it does, it is moved down
    // to upper - 0.001 and the upper end stays. So (5, 1) becomes (0.999, 1), and 0.9995 is also
    // pulled down to 0.999. A lower end already at that distance, or a negative one, is left as it
    // is. The gap keeps the division by the range's width away from zero.
    const Case cases[] = {
        {Vector2f(0, 1), Vector2f(0, 1)},
        {Vector2f(-4, 2), Vector2f(-4, 2)},
        {Vector2f(1, 1), Vector2f(1 - 0.001f, 1)},
        {Vector2f(5, 1), Vector2f(1 - 0.001f, 1)},
        {Vector2f(0.9995f, 1), Vector2f(1 - 0.001f, 1)},
        {Vector2f(1 - 0.001f, 1), Vector2f(1 - 0.001f, 1)},
    };
    for (const Case& c : cases)
    {
        ColorBySpeedModule module;
        module.range = c.range;
        module.CheckConsistency();
        EXPECT_EQ(c.expected, module.range) << c.range.x << ", " << c.range.y;
    }

    // After the check an empty range maps speeds on either side to the two ends.
    ColorBySpeedModule module;
    module.gradient.minMaxState = kMMGGradient;
    module.gradient.maxGradient = TwoKeyGradient(kBlackInColorModule, kWhiteInColorModule);
    // (2, 2) turns into (1.999, 2), so speed 1 falls below the range and takes the black key, and
    // speed 3 lies above it and takes the white one.
    module.range = Vector2f(2, 2);
    module.CheckConsistency();
    ParticleSystemParticles ps = MakeParticles({kWhiteInColorModule, kWhiteInColorModule});
    ps.velocity[0] = Vector3f(1, 0, 0);
    ps.velocity[1] = Vector3f(3, 0, 0);
    const std::vector<ColorRGBA32> out = Tinted(module, ps);
    EXPECT_EQ(kBlackInColorModule, out[0]);
    EXPECT_EQ(kWhiteInColorModule, out[1]);
}

TEST(ColorModules, RandomFractionComesFromTheSeedPlusTheModulesOffset)
{
    // The seeds include 0 and the largest 32-bit value, for which adding a module's offset wraps
    // around in unsigned arithmetic. Each seed goes to two neighbouring particles, so that a
    // colour depending on the index rather than the seed would be noticed.
    const uint32_t seeds[] = {0, 1, 42, 0xFFFFFFFFu, 1494990940u, 123456789u};
    std::vector<ColorRGBA32> colors(std::size(seeds) * 2, kWhiteInColorModule);
    ParticleSystemParticles ps = MakeParticles(colors);
    for (size_t i = 0; i < std::size(seeds); ++i)
    {
        ps.randomSeed[2 * i] = seeds[i];
        ps.randomSeed[2 * i + 1] = seeds[i];
    }
    ColorModule color;
    ColorBySpeedModule bySpeed;
    for (MinMaxGradient* g : {&color.gradient, &bySpeed.gradient})
    {
        // Between black and white the blend is f·255/256 in every colour channel.
        g->minMaxState = kMMGRandomBetweenTwoColors;
        g->minColor = kBlackInColorModule;
        g->maxColor = kWhiteInColorModule;
    }
    const std::vector<ColorRGBA32> over = Tinted(color, ps), speed = Tinted(bySpeed, ps);
    int differing = 0;
    for (size_t i = 0; i < std::size(seeds); ++i)
    {
        // Rebuilds what the module must do for each particle: seed a fresh generator with the
        // particle's seed plus the module's own offset, draw once, and keep eight bits as a
        // fraction of 0..255. The two offsets have to stay different, or both modules would pick
        // the same blend for a particle.
        Rand a(seeds[i] + 1494990940u), b(seeds[i] + 1089181156u);
        const uint32_t fOver = (a.Get() >> 15) & 0xFF, fSpeed = (b.Get() >> 15) & 0xFF;
        // First the blend, then the tint of a white particle. For a fraction of 128 the blend is
        // 128 * 255 / 256 = 127 and the tint gives 255 * 128 >> 8 = 127. At the largest fraction,
        // 255, both steps give 254, so full white is not reached.
        const uint8_t expectedOver = (uint8_t)((255 * (fOver * 255 / 256 + 1)) >> 8);
        const uint8_t expectedSpeed = (uint8_t)((255 * (fSpeed * 255 / 256 + 1)) >> 8);
        EXPECT_EQ(expectedOver, over[2 * i].r) << seeds[i];
        EXPECT_EQ(expectedSpeed, speed[2 * i].r) << seeds[i];
        EXPECT_EQ(over[2 * i], over[2 * i + 1]) << seeds[i];
        EXPECT_EQ(speed[2 * i], speed[2 * i + 1]) << seeds[i];
        differing += over[2 * i] != speed[2 * i] ? 1 : 0;
    }
    // Two different draws can still land on the same eight bits, so the test asks for four
    // differing seeds out of six instead of all of them.
    EXPECT_GE(differing, 4);

    // In the random-gradient state the same fraction picks the blend.
    color.gradient.minMaxState = kMMGRandomBetweenTwoGradients;
    // Both gradients are constant over time, which leaves the fraction as the only input. The
    // colours must then equal those of the two-colour state exactly.
    color.gradient.minGradient = TwoKeyGradient(kBlackInColorModule, kBlackInColorModule);
    color.gradient.maxGradient = TwoKeyGradient(kWhiteInColorModule, kWhiteInColorModule);
    EXPECT_EQ(over, Tinted(color, ps));
}

// ---------------------------------------------------------------------------------------------------------------
// Stored form

std::vector<std::string> TopFields(const TypeTree& tree)
{
    // Lists the direct members as "name:type" in stored order. The tree is a flat node list with
    // the root at index 0, so the loop starts at 1 and skips deeper nodes, which belong to the
    // members' own types.
    std::vector<std::string> fields;
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (it.GetNode().m_Depth == 1)
            fields.push_back(std::string(it.Name()) + ":" + it.Type());
    }
    return fields;
}

TEST(ColorModules, RecordsStartWithEnabledAndCarryTheGradientAndRange)
{
    ColorModule color;
    color.enabled = true;
    color.gradient.minMaxState = kMMGRandomBetweenTwoColors;
    // The values written here differ from one another, so a swapped or skipped field shows up when
    // they are read back.
    color.gradient.minColor = ColorRGBA32(9, 8, 7, 6);
    ColorBySpeedModule bySpeed;
    bySpeed.enabled = true;
    bySpeed.gradient.maxGradient = TwoKeyGradient(kRed, kBlue);
    bySpeed.range = Vector2f(0.5f, 7);

    TypeTree colorTree, speedTree;
    BuildTypeTree(color, colorTree);
    BuildTypeTree(bySpeed, speedTree);
    EXPECT_STREQ("ColorModule", colorTree.Root().Type());
    EXPECT_STREQ("ColorBySpeedModule", speedTree.Root().Type());
    EXPECT_EQ((std::vector<std::string>{"enabled:bool", "gradient:MinMaxGradient"}), TopFields(colorTree));
    EXPECT_EQ((std::vector<std::string>{"enabled:bool", "gradient:MinMaxGradient", "range:Vector2f"}),
              TopFields(speedTree));
    for (size_t i = 1; i < speedTree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&speedTree, i);
        // Only the range is flagged (its members inherit the flag).
        const bool isRange = std::string(it.Name()) == "range";
        if (it.GetNode().m_Depth == 1)
        {
            // The flag bit must be set on the range and clear on the other direct members.
            EXPECT_EQ(isRange ? 0x200000u : 0u, it.GetNode().m_MetaFlag & 0x200000u) << it.Name();
        }
        if (isRange)
        {
            // A member's children follow it directly in the node list, so x and y sit one and two
            // places after the range.
            EXPECT_STREQ("x", TypeTreeIterator(&speedTree, i + 1).Name());
            EXPECT_STREQ("float", TypeTreeIterator(&speedTree, i + 1).Type());
            EXPECT_STREQ("y", TypeTreeIterator(&speedTree, i + 2).Name());
        }
    }

    // "enabled", three bytes of padding, the 148-byte gradient, then the range.
    const std::vector<uint8_t> colorBytes = WriteToBytes(color);
    // 4 + 148 = 152 bytes, so in the speed module's stream the range starts at offset 152 and ends
    // at 160. The offsets used further down depend on these two sizes, which is why they are
    // asserted before any byte is touched.
    ASSERT_EQ(4u + 148u, colorBytes.size());
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0}), std::vector<uint8_t>(colorBytes.begin(), colorBytes.begin() + 4));
    const std::vector<uint8_t> speedBytes = WriteToBytes(bySpeed);
    ASSERT_EQ(4u + 148u + 8u, speedBytes.size());
    float range[2];
    std::memcpy(range, speedBytes.data() + 152, 8);
    EXPECT_EQ(0.5f, range[0]);
    EXPECT_EQ(7.0f, range[1]);

    // The other byte order: the gradient as its own stream, the range's floats swapped.
    std::vector<uint8_t> colorSwapped = colorBytes, speedSwapped = speedBytes;
    // The gradient starts at offset 4 in both streams. The flag before it is a single byte and
    // needs no swap.
    SwapMinMaxGradientStream(colorSwapped, 4);
    SwapMinMaxGradientStream(speedSwapped, 4);
    // Each float is reversed on its own four bytes; reversing all eight at once would also
    // exchange x and y.
    std::reverse(speedSwapped.begin() + 152, speedSwapped.begin() + 156);
    std::reverse(speedSwapped.begin() + 156, speedSwapped.end());
    // Bit 0 of the counter picks the byte order; 0 and 1 use the streamed reader, 2 and 3 the safe
    // one. The modules are created anew each time, so nothing carries over from the previous way.
    for (int way = 0; way < 4; ++way)
    {
        const bool swap = (way & 1) != 0;
        const std::vector<uint8_t>& a = swap ? colorSwapped : colorBytes;
        const std::vector<uint8_t>& b = swap ? speedSwapped : speedBytes;
        ColorModule colorRead;
        ColorBySpeedModule speedRead;
        if (way < 2)
        {
            if (swap)
            {
                // The reader must stop exactly at the end of the data, which shows that it
                // consumed the padding and all fields.
                EXPECT_EQ(a.size(), ReadFromBytes<true>(a, colorRead, kSwapEndianess).end);
                EXPECT_EQ(b.size(), ReadFromBytes<true>(b, speedRead, kSwapEndianess).end);
            }
            else
            {
                EXPECT_EQ(a.size(), ReadFromBytes<false>(a, colorRead).end);
                EXPECT_EQ(b.size(), ReadFromBytes<false>(b, speedRead).end);
            }
        }
        else
        {
            // The safe reader is guided by the tree built from the stored module, and the same
            // tree serves both byte orders.
            EXPECT_FALSE(SafeReadWith(colorTree, a, swap, [&](SafeBinaryRead& r) { r.Transfer(colorRead, "Base"); })
                             .outOfBounds);
            EXPECT_FALSE(SafeReadWith(speedTree, b, swap, [&](SafeBinaryRead& r) { r.Transfer(speedRead, "Base"); })
                             .outOfBounds);
        }
        EXPECT_TRUE(colorRead.enabled) << way;
        EXPECT_EQ(kMMGRandomBetweenTwoColors, colorRead.gradient.minMaxState) << way;
        EXPECT_EQ(ColorRGBA32(9, 8, 7, 6), colorRead.gradient.minColor) << way;
        EXPECT_TRUE(speedRead.enabled) << way;
        EXPECT_EQ(kRed, speedRead.gradient.maxGradient.m_Keys[0]) << way;
        EXPECT_EQ(kBlue, speedRead.gradient.maxGradient.m_Keys[1]) << way;
        EXPECT_EQ(Vector2f(0.5f, 7), speedRead.range) << way;
    }
}
}
