/*
 * Checks how script strings convert between UTF-8 and UTF-16 and how null, empty and malformed
 * input are told apart. Tables pair inputs with the expected units or bytes and run them through
 * the creation and conversion calls. Units reads a string back by its length, so zero units in the
 * middle are compared too. Malformed text is expected to become U+FFFD, while null pointers and
 * negative lengths are expected to give null.
 */
#include "TestAssemblies.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace testscripts;

namespace
{
std::vector<uint16_t> Units(BrannocString* string)
{
    const uint16_t* chars = brannoc_string_chars(string);
    return std::vector<uint16_t>(chars, chars + brannoc_string_length(string));
}

// A string made from exactly `length` bytes of a heap block of that size, so that reading past it is caught.
BrannocString* FromBytes(const char* bytes, size_t length)
{
    // No terminator is added after the bytes, and empty input still gets a block of one byte.
    std::unique_ptr<char[]> exact(new char[length == 0 ? 1 : length]);
    std::memcpy(exact.get(), bytes, length);
    return brannoc_string_new_len(brannoc_domain_get(), exact.get(), uint32_t(length));
}

TEST_F(ScriptRuntimeTest, Utf8BecomesUtf16AndInvalidInputBecomesReplacementCharacters)
{
    const uint16_t R = 0xFFFD;
    struct Case
    {
        const char* what;
        std::string bytes;
        std::vector<uint16_t> units;
    };
    // A sequence cut off after a valid start collapses into one U+FFFD, so E2 82 41 gives two
    // units. Where the second byte already breaks the form, the bytes count one by one: E0 needs
    // A0 to BF next, so E0 80 80 gives three. For a surrogate pair, U+1D11E minus 10000 hex is
    // D11E, which splits into D834 and DD1E.
    const Case cases[] = {
        {"one byte", "A", {0x41}},
        {"two bytes", "\xC3\xA9", {0xE9}},
        {"three bytes", "\xE2\x82\xAC", {0x20AC}},
        {"four bytes", "\xF0\x9D\x84\x9E", {0xD834, 0xDD1E}},
        {"embedded zero", std::string("a\0b", 3), {0x61, 0x00, 0x62}},
        {"bad lead byte", "\xFF" "A", {R, 0x41}},
        {"lone continuation", "\x80", {R}},
        {"two-byte form cut at the end", "\xC3", {R}},
        {"three-byte form cut before a letter", "\xE2\x82" "A", {R, 0x41}},
        {"four-byte form cut at the end", "\xF0\x9D\x84", {R}},
        {"overlong form", "\xC0\x80", {R, R}},
        {"overlong three-byte form", "\xE0\x80\x80", {R, R, R}},
        {"encoded surrogate", "\xED\xA0\x80", {R, R, R}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"empty", "", {}},
    };
    for (const Case& c : cases)
    {
        BrannocString* string = FromBytes(c.bytes.data(), c.bytes.size());
        ASSERT_NE(string, nullptr) << c.what;
        EXPECT_EQ(Units(string), c.units) << c.what;
        EXPECT_EQ(brannoc_string_chars(string)[brannoc_string_length(string)], 0) << c.what;
    }
    // The length form stops where it is told, inside a sequence too.
    EXPECT_EQ(Units(FromBytes("\xE2\x82\xAC", 2)), std::vector<uint16_t>{R});
}

TEST_F(ScriptRuntimeTest, Utf16BecomesUtf8AndUnpairedSurrogatesBecomeReplacementCharacters)
{
    struct Case
    {
        std::vector<uint16_t> units;
        std::string utf8;
    };
    const Case cases[] = {
        {{0x41, 0xE9, 0x20AC}, "A\xC3\xA9\xE2\x82\xAC"},
        {{0xD834, 0xDD1E}, "\xF0\x9D\x84\x9E"},
        {{0xD834}, "\xEF\xBF\xBD"},
        {{0xDD1E, 0x41}, "\xEF\xBF\xBD" "A"},
        {{0x61, 0x00, 0x62}, std::string("a\0b", 3)},
    };
    for (const Case& c : cases)
    {
        BrannocString* string = brannoc_string_new_utf16(brannoc_domain_get(), c.units.data(), int32_t(c.units.size()));
        ASSERT_NE(string, nullptr);
        // Unpaired surrogates stay as they are inside the string; the replacement happens on the
        // way out to UTF-8.
        EXPECT_EQ(Units(string), c.units);
        char* utf8 = brannoc_string_to_utf8(string);
        ASSERT_NE(utf8, nullptr);
        // Compared by byte count, since reading a plain C string would end at the embedded zero.
        EXPECT_EQ(std::string(utf8, c.utf8.size()), c.utf8);
        EXPECT_EQ(utf8[c.utf8.size()], 0);
        // The caller owns the converted buffer and gives it back with brannoc_free.
        brannoc_free(utf8);
        EXPECT_EQ(brannoc::ToUTF8(string), c.utf8);
    }
}

TEST_F(ScriptRuntimeTest, NullAndEmptyStringsStayDistinct)
{
    BrannocDomain* domain = brannoc_domain_get();
    EXPECT_EQ(brannoc_string_new(domain, nullptr), nullptr);
    EXPECT_EQ(brannoc_string_new_len(domain, nullptr, 4), nullptr);
    EXPECT_EQ(brannoc_string_new_utf16(domain, nullptr, 0), nullptr);
    EXPECT_EQ(brannoc_string_new_utf16(domain, nullptr, 3), nullptr);
    const uint16_t unit = 0x41;
    EXPECT_EQ(brannoc_string_new_utf16(domain, &unit, -1), nullptr);
    EXPECT_EQ(brannoc_string_to_utf8(nullptr), nullptr);
    EXPECT_EQ(brannoc_string_length(nullptr), 0);

    BrannocString* empty = brannoc_string_new(domain, "");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(brannoc_object_get_class(empty), brannoc::Core().String);
    EXPECT_EQ(brannoc_string_length(empty), 0);
    char* utf8 = brannoc_string_to_utf8(empty);
    ASSERT_NE(utf8, nullptr);
    EXPECT_STREQ(utf8, "");
    brannoc_free(utf8);
    // Length zero with a valid pointer makes a string, while the null pointer with length zero
    // above makes none.
    EXPECT_NE(brannoc_string_new_utf16(domain, &unit, 0), nullptr);
    EXPECT_EQ(brannoc_object_new(domain, brannoc::Core().String), nullptr);
}
} // namespace
