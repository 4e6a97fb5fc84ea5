/*
 * Drives the procedural texture kit from package bytes to pixels, and checks the error code of
 * each misuse. A package is written to bytes, pushed into a linker, given created outputs and a
 * selection, then linked into a block from which a handle is opened; the handle takes inputs,
 * computes and hands out textures. That order matters, since linking with nothing selected fails
 * and an output can be fetched once per compute. The fixture builds the contexts and the linker,
 * while the tests open the handle. Collision reports and injected faults are global state, so they
 * are reset around each fixture test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "Platform/ProceduralTextureKit/ProceduralTextureKit.h"
#include "ProceduralTestPackage.h"

namespace
{
// aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up: 100
// bytes at alignment 16 become (100 + 15) / 16 * 16 = 112. The alignment must not be zero, since
// it divides.
void* TestAllocate(size_t bytes, size_t alignment)
{
    return std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
}

// Pairs with TestAllocate. The tests also call it themselves on fetched texture buffers, because a
// fetched buffer belongs to the caller.
void TestRelease(void* memory)
{
    std::free(memory);
}

// Each entry holds the kind, then the previous and the assigned identifier. It is global because
// the callback is given no user pointer through which it could reach the fixture.
std::vector<std::pair<unsigned, std::pair<unsigned, unsigned> > > gCollisions;

// Registered through a void pointer, so the compiler cannot check this signature against the one
// the linker calls; change it only together with the kit's callback type. Kind 0 means an output,
// and the tests take other kinds as inputs.
void RecordCollision(SubstanceLinkerHandle*, unsigned kind, unsigned previous, unsigned assigned)
{
    gCollisions.push_back({ kind, { previous, assigned } });
}

// Builds the identity shuffle: channel c of the new output comes from channel c of the one source
// output. Tests alter single channels afterwards to get a bad source or inverted levels.
SubstanceLinkerShuffle Straight(unsigned source)
{
    SubstanceLinkerShuffle shuffle;
    for (unsigned c = 0; c < 4; ++c)
        shuffle.channels[c].sourceOutput = source, shuffle.channels[c].sourceChannel = c;
    return shuffle;
}

class ProceduralTextureKitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Faults are injected without a context or handle, so one left over from another test
        // would hit the init calls below.
        substanceKitClearFaults();
        gCollisions.clear();
        m_Bytes = substanceKitWritePackage(ProceduralTestPackage());
        ASSERT_EQ(substanceContextInit(&m_Context, &TestAllocate, &TestRelease), 0);
        ASSERT_EQ(substanceLinkerContextInit(&m_LinkerContext, 0x10001, 19), 0);
        ASSERT_EQ(substanceLinkerContextSetCallback(m_LinkerContext, 4, reinterpret_cast<void*>(&RecordCollision)), 0);
        ASSERT_EQ(substanceLinkerHandleInit(&m_Linker, m_LinkerContext), 0);
    }
    void TearDown() override
    {
        // Not every test opens a handle, so it may still be null here. Handles go before the
        // contexts they were made from.
        if (m_Handle != nullptr)
            substanceHandleRelease(m_Handle);
        substanceLinkerHandleRelease(m_Linker);
        substanceLinkerContextRelease(m_LinkerContext);
        substanceContextRelease(m_Context);
        substanceKitClearFaults();
    }
    // Pushes the package, creates one RGBA8 output of `source`, selects it, links and opens a handle.
    unsigned Open(unsigned source = 20, unsigned format = 0, unsigned mipmaps = 1)
    {
        // The checks here are EXPECT, not ASSERT, because ASSERT returns without a value and
        // cannot be used in a function that returns one.
        EXPECT_EQ(substanceLinkerHandlePushAssemblyMemory(m_Linker, m_Bytes.data(), m_Bytes.size()), 0);
        unsigned created = 0;
        SubstanceLinkerShuffle shuffle = Straight(source);
        EXPECT_EQ(substanceLinkerHandleCreateOutput(m_Linker, &created, format, mipmaps, 2, &shuffle), 0);
        EXPECT_EQ(substanceLinkerHandleSelectOutputs(m_Linker, 2, 0), 0);
        // The selection names the package's own output, such as 20, not the created identifier;
        // the created one is returned for fetching the texture later.
        EXPECT_EQ(substanceLinkerHandleSelectOutputs(m_Linker, 1, source), 0);
        const uint8_t* data = nullptr;
        size_t size = 0;
        EXPECT_EQ(substanceLinkerHandleLink(m_Linker, &data, &size), 0);
        EXPECT_EQ(substanceHandleInit(&m_Handle, m_Context, data, size, nullptr), 0);
        return created;
    }
    // Computes, fetches one output, copies its pixels and frees the buffer. Afterwards
    // result.buffer dangles, so callers may use the other fields of result but not the pointer.
    std::vector<uint8_t> Compute(unsigned output, SubstanceTexture_& result)
    {
        EXPECT_EQ(substanceHandleCompute(m_Handle), 0);
        EXPECT_EQ(substanceHandleGetOutput(m_Handle, output, &result), 0);
        // Format 7 takes half a byte per pixel with each side counted as at least 8: 16 x 16 gives
        // 128 bytes, and 4 x 4 gives 32. The other outputs fetched here take 4 bytes per pixel.
        // Just the top level is copied, even when the buffer holds a mip chain.
        const size_t bytes = result.format == 7 ? (size_t)std::max<int>(result.width, 8) * std::max<int>(result.height, 8) / 2
                                                 : (size_t)result.width * result.height * 4;
        std::vector<uint8_t> pixels(static_cast<uint8_t*>(result.buffer), static_cast<uint8_t*>(result.buffer) + bytes);
        TestRelease(result.buffer);
        return pixels;
    }
    // Four floats are passed whatever the input's type, so integer inputs such as 10 also go in as
    // floats. A failed ASSERT leaves this helper but not the calling test.
    void SetInput(unsigned id, float a, float b = 0, float c = 0)
    {
        const float values[4] = { a, b, c, 0 };
        ASSERT_EQ(substanceHandleSetInput(m_Handle, id, values), 0);
    }

    std::vector<uint8_t> m_Bytes;
    SubstanceContext* m_Context = nullptr;
    SubstanceLinkerContext* m_LinkerContext = nullptr;
    SubstanceLinkerHandle* m_Linker = nullptr;
    SubstanceHandle* m_Handle = nullptr;
};

TEST(ProceduralTextureKitPackageTest, WritesAndReadsBackAndRefusesDamage)
{
    const std::vector<uint8_t> bytes = substanceKitWritePackage(ProceduralTestPackage());
    SubstanceKitPackage read;
    ASSERT_TRUE(substanceKitReadPackage(bytes.data(), bytes.size(), read));
    ASSERT_EQ(read.graphs.size(), 1u);
    EXPECT_EQ(read.graphs[0].prototype, "tiles");
    ASSERT_EQ(read.graphs[0].inputs.size(), 3u);
    EXPECT_EQ(read.graphs[0].inputs[1].name, "color");
    EXPECT_EQ(read.graphs[0].inputs[1].type, 2u);
    EXPECT_EQ(read.graphs[0].outputs[1].identifier, 21u);
    // Tries every proper prefix, from 0 bytes to one byte short, so no truncated package may be
    // accepted.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(substanceKitReadPackage(bytes.data(), cut, read)) << cut;
    // One surplus byte is refused as well: the size must match the content exactly.
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(substanceKitReadPackage(longer.data(), longer.size(), read));
    std::vector<uint8_t> huge = bytes;
    // Read as a little-endian word, bytes 4 to 7 now hold 0x7FFFFFFF, which the reader has to
    // refuse instead of trying to satisfy it from so few bytes.
    huge[4] = 0xFF, huge[5] = 0xFF, huge[6] = 0xFF, huge[7] = 0x7F;
    EXPECT_FALSE(substanceKitReadPackage(huge.data(), huge.size(), read));
    EXPECT_FALSE(substanceKitReadPackage(nullptr, 12, read));
}

TEST_F(ProceduralTextureKitTest, SecondPushReassignsCollidingIdentifiersThroughTheCallback)
{
    ASSERT_EQ(substanceLinkerHandlePushAssemblyMemory(m_Linker, m_Bytes.data(), m_Bytes.size()), 0);
    EXPECT_TRUE(gCollisions.empty());
    // Pushing the same package again makes all its identifiers clash: two outputs and three
    // inputs, hence five reports.
    ASSERT_EQ(substanceLinkerHandlePushAssemblyMemory(m_Linker, m_Bytes.data(), m_Bytes.size()), 0);
    ASSERT_EQ(gCollisions.size(), 5u);
    // Keyed by the previous identifier, so the same one reported twice would make a map smaller
    // than the counts expected below.
    std::map<unsigned, unsigned> outputs, inputs;
    for (const auto& c : gCollisions)
    {
        (c.first == 0 ? outputs : inputs)[c.second.first] = c.second.second;
        // 21 is the highest identifier in the package, so a larger one cannot clash with those
        // already taken.
        EXPECT_GT(c.second.second, 21u);
    }
    EXPECT_EQ(outputs.size(), 2u);
    EXPECT_EQ(inputs.size(), 3u);
    EXPECT_EQ(outputs.count(20), 1u);
    EXPECT_EQ(inputs.count(11), 1u);
    EXPECT_NE(outputs[20], outputs[21]);
    EXPECT_EQ(substanceLinkerHandlePushAssemblyMemory(m_Linker, m_Bytes.data(), 3), kSubstanceKitCorruptData);
}

TEST_F(ProceduralTextureKitTest, LinkerCallsCheckTheirArguments)
{
    ASSERT_EQ(substanceLinkerHandlePushAssemblyMemory(m_Linker, m_Bytes.data(), m_Bytes.size()), 0);
    unsigned created = 0;
    SubstanceLinkerShuffle shuffle = Straight(20);
    // The other arguments are valid, so the error can come from the format code alone.
    for (unsigned code : { 1u, 11u, 17u, 3u })
        EXPECT_EQ(substanceLinkerHandleCreateOutput(m_Linker, &created, code, 1, 2, &shuffle),
                  kSubstanceKitUnsupportedFormat)
            << code;
    // One channel with an unknown source is enough to refuse the whole output.
    shuffle.channels[3].sourceOutput = 99;
    EXPECT_EQ(substanceLinkerHandleCreateOutput(m_Linker, &created, 0, 1, 2, &shuffle), kSubstanceKitUnknownIdentifier);
    const int32_t values[4] = { 6, 6, 0, 0 };
    EXPECT_EQ(substanceLinkerConstifyInput(m_Linker, 99, values), kSubstanceKitUnknownIdentifier);
    EXPECT_EQ(substanceLinkerConstifyInput(m_Linker, 10, values), 0);
    const uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(substanceLinkerHandleLink(m_Linker, &data, &size), kSubstanceKitNothingSelected);
    EXPECT_EQ(substanceLinkerHandleSelectOutputs(m_Linker, 1, 99), kSubstanceKitUnknownIdentifier);
    // Output 20 exists, so it is the mode 5 that is refused here.
    EXPECT_EQ(substanceLinkerHandleSelectOutputs(m_Linker, 5, 20), kSubstanceKitInvalidArgument);
    SubstanceLinkerContext* other = nullptr;
    EXPECT_EQ(substanceLinkerContextInit(&other, 0x10000, 19), kSubstanceKitInvalidArgument);
}

TEST_F(ProceduralTextureKitTest, LinkedBlockListsRemainingInputsAndComputesTheirSize)
{
    ASSERT_EQ(substanceLinkerHandlePushAssemblyMemory(m_Linker, m_Bytes.data(), m_Bytes.size()), 0);
    // Fixing input 12 at link time removes it from the handle's inputs. That leaves 10 and 11 at
    // indices 0 and 1, and index 2 is out of range.
    const int32_t seed[4] = { 3, 0, 0, 0 };
    ASSERT_EQ(substanceLinkerConstifyInput(m_Linker, 12, seed), 0);
    m_Bytes.clear();
    unsigned created = 0;
    SubstanceLinkerShuffle shuffle = Straight(20);
    ASSERT_EQ(substanceLinkerHandleCreateOutput(m_Linker, &created, 0, 0, 2, &shuffle), 0);
    ASSERT_EQ(substanceLinkerHandleSelectOutputs(m_Linker, 1, 20), 0);
    const uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(substanceLinkerHandleLink(m_Linker, &data, &size), 0);
    ASSERT_EQ(substanceHandleInit(&m_Handle, m_Context, data, size, nullptr), 0);
    SubstanceInputDesc desc;
    ASSERT_EQ(substanceHandleGetInputDesc(m_Handle, 0, &desc), 0);
    EXPECT_EQ(desc.identifier, 10u);
    ASSERT_EQ(substanceHandleGetInputDesc(m_Handle, 1, &desc), 0);
    EXPECT_EQ(desc.identifier, 11u);
    EXPECT_STREQ(desc.name, "color");
    EXPECT_EQ(substanceHandleGetInputDesc(m_Handle, 2, &desc), kSubstanceKitOutOfRange);

    // Default size 512 x 512, full chain asked (0): every level in one buffer, count 0 handed back.
    SubstanceTexture_ result;
    std::vector<uint8_t> pixels = Compute(created, result);
    EXPECT_EQ(result.width, 512);
    EXPECT_EQ(result.height, 512);
    EXPECT_EQ(result.mipCount, 0);
    // The size input holds powers of two: 6 and 5 give 2^6 = 64 by 2^5 = 32.
    SetInput(10, 6, 5);
    Compute(created, result);
    EXPECT_EQ(result.width, 64);
    EXPECT_EQ(result.height, 32);
    // Compute has already fetched this output, and a second fetch without a new computation finds
    // nothing.
    EXPECT_EQ(substanceHandleGetOutput(m_Handle, created, &result), kSubstanceKitUnknownIdentifier);
    std::vector<uint8_t> damaged(data, data + size);
    SubstanceHandle* broken = nullptr;
    EXPECT_EQ(substanceHandleInit(&broken, m_Context, damaged.data(), damaged.size() - 1, nullptr),
              kSubstanceKitCorruptData);
}

TEST_F(ProceduralTextureKitTest, ImagesFollowTheInputsAndTheShuffle)
{
    const unsigned created = Open();
    SetInput(10, 4, 4);
    SubstanceTexture_ result;
    const std::vector<uint8_t> first = Compute(created, result);
    // The same inputs must give the same bytes, otherwise the inequality after the colour change
    // below would prove nothing.
    EXPECT_EQ(Compute(created, result), first);
    SetInput(11, 0.5f, 0.25f, 1.0f);
    const std::vector<uint8_t> changed = Compute(created, result);
    EXPECT_NE(changed, first);
    EXPECT_EQ(substanceHandleSetInput(m_Handle, 99, std::vector<float>(4).data()), kSubstanceKitUnknownIdentifier);
}

TEST_F(ProceduralTextureKitTest, LevelsInvertAChannel)
{
    ASSERT_EQ(substanceLinkerHandlePushAssemblyMemory(m_Linker, m_Bytes.data(), m_Bytes.size()), 0);
    unsigned plain = 0, inverted = 0;
    SubstanceLinkerShuffle shuffle = Straight(20);
    ASSERT_EQ(substanceLinkerHandleCreateOutput(m_Linker, &plain, 0, 1, 2, &shuffle), 0);
    // The first output keeps the shuffle as it was when created, so changing the same variable
    // affects just the second one.
    shuffle.useLevels = 1;
    // Low 1 and high 0 reverse the range: a green value of 100 becomes 155. The sum is 255, with 1
    // allowed for rounding.
    shuffle.channels[1].levelLow = 1.0f;
    shuffle.channels[1].levelHigh = 0.0f;
    ASSERT_EQ(substanceLinkerHandleCreateOutput(m_Linker, &inverted, 0, 1, 2, &shuffle), 0);
    ASSERT_EQ(substanceLinkerHandleSelectOutputs(m_Linker, 1, 20), 0);
    const uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(substanceLinkerHandleLink(m_Linker, &data, &size), 0);
    ASSERT_EQ(substanceHandleInit(&m_Handle, m_Context, data, size, nullptr), 0);
    SetInput(10, 3, 3);
    SubstanceTexture_ result;
    const std::vector<uint8_t> a = Compute(plain, result);
    // One computation yields both outputs, so the second is fetched without computing again. Its
    // buffer stays with this test, which frees it at the end.
    ASSERT_EQ(substanceHandleGetOutput(m_Handle, inverted, &result), 0);
    const uint8_t* b = static_cast<uint8_t*>(result.buffer);
    for (size_t i = 0; i < a.size(); i += 4)
    {
        EXPECT_EQ(a[i], b[i]);
        EXPECT_NEAR(a[i + 1] + b[i + 1], 255, 1);
    }
    TestRelease(result.buffer);
}

TEST_F(ProceduralTextureKitTest, CompressedOutputsAreFlatBlocksOfTheExactSize)
{
    const unsigned created = Open(20, 7, 0);
    SetInput(10, 4, 4);
    SubstanceTexture_ result;
    ASSERT_EQ(substanceHandleCompute(m_Handle), 0);
    ASSERT_EQ(substanceHandleGetOutput(m_Handle, created, &result), 0);
    EXPECT_EQ(result.format, 7);
    EXPECT_EQ(result.width, 16);
    // 16x16 (128 bytes), 8x8, 4x4, 2x2, 1x1 (32 bytes each: the 8x8 block minimum).
    const uint8_t* bytes = static_cast<uint8_t*>(result.buffer);
    // The 128 bytes of the top level are 16 blocks of 8 bytes; the smaller levels behind them are
    // not examined.
    for (int block = 0; block < 16; ++block)
    {
        uint32_t modulation;
        std::memcpy(&modulation, bytes + 8 * block, 4);
        EXPECT_EQ(modulation, 0u);
        // Both colours alike in their high bytes (mode, alpha or red): the block decodes flat.
        EXPECT_EQ(bytes[8 * block + 5], bytes[8 * block + 7]) << block;
    }
    TestRelease(result.buffer);
}

TEST_F(ProceduralTextureKitTest, InjectedFaultsFailTheChosenCall)
{
    // Lets one call pass, then fails the next with 42. No repeat count is given and a single call
    // fails. The count still includes the failed call.
    substanceKitInjectFault(kSubstanceKitPushAssembly, 1, 42);
    EXPECT_EQ(substanceLinkerHandlePushAssemblyMemory(m_Linker, m_Bytes.data(), m_Bytes.size()), 0);
    EXPECT_EQ(substanceLinkerHandlePushAssemblyMemory(m_Linker, m_Bytes.data(), m_Bytes.size()), 42);
    EXPECT_EQ(substanceLinkerHandlePushAssemblyMemory(m_Linker, m_Bytes.data(), m_Bytes.size()), 0);
    EXPECT_EQ(substanceKitCallCount(kSubstanceKitPushAssembly), 3);
    // Skips none and fails two calls with 7. Counting starts at the injection, since SetUp has
    // already made one such call.
    substanceKitInjectFault(kSubstanceKitLinkerContextInit, 0, 7, 2);
    SubstanceLinkerContext* context = nullptr;
    EXPECT_EQ(substanceLinkerContextInit(&context, 0x10001, 19), 7);
    EXPECT_EQ(substanceLinkerContextInit(&context, 0x10001, 19), 7);
    ASSERT_EQ(substanceLinkerContextInit(&context, 0x10001, 19), 0);
    substanceLinkerContextRelease(context);
}
}
