/*
 * Checks MurmurHash2A against fixed reference hashes, then checks that the result reacts to seed,
 * length and trailing bytes but not to the address the data starts at.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Utilities/MurmurHash2.h"

namespace
{
TEST(MurmurHash2A, KnownValuesAndSensitivity)
{
    // Reference values of the algorithm.
    struct Case
    {
        const char* text;
        uint32_t seed;
        uint32_t hash;
    };
    const Case cases[] = {
        {"", 0, 0x00000000u},
        {"", 0xd00dd00du, 0xe4263f0fu},
        {"a", 0, 0x0803888bu},
        {"ClassNotFound", 0xd00dd00du, 0xca838bdau},
        {"Game:Game:Recorder", 0xd00dd00du, 0xdd78a308u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MurmurHash2A(c.text, std::strlen(c.text), c.seed), c.hash) << c.text;
    // Different seeds, lengths and tails give different hashes.
    EXPECT_NE(MurmurHash2A("abc", 3, 0), MurmurHash2A("abc", 3, 1));
    EXPECT_NE(MurmurHash2A("abcd", 4, 0), MurmurHash2A("abcd", 3, 0));
    // Five bytes make one four-byte block and one tail byte, and the inputs differ in the tail.
    EXPECT_NE(MurmurHash2A("abcde", 5, 0), MurmurHash2A("abcdf", 5, 0));
    // The extra byte is zero, so the length has to affect the hash for these two to differ.
    EXPECT_NE(MurmurHash2A("", 0, 0), MurmurHash2A("\0", 1, 0));
}

TEST(MurmurHash2A, UnalignedDataHashesAlike)
{
    const std::string text = "Assembly-CSharp:Game:Controller";
    std::vector<char> buffer(text.size() + 8);
    // Four consecutive offsets cover each alignment to a four-byte boundary.
    for (size_t offset = 0; offset < 4; ++offset)
    {
        std::memcpy(buffer.data() + offset, text.data(), text.size());
        EXPECT_EQ(MurmurHash2A(buffer.data() + offset, text.size(), 0xd00dd00d),
                  MurmurHash2A(text.data(), text.size(), 0xd00dd00d));
    }
}
}
