// Encrypted preference arrays: block layouts, fallbacks, refused writes and corrupt blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CryptoPrefsTestSupport.h"
#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefsX.h"
#include "KorvaEngine/PlayerPrefs.h"
#include "LogCapture.h"

using Game::CryptoPlayerPrefs;
using Game::CryptoPlayerPrefsX;
using brannoc::Bytes;
namespace KE = KorvaEngine;

namespace
{
// Copies the vector's elements into a new runtime array byte by byte. T must be trivially copyable
// and as wide as an element of elementClass, because the copy steps by sizeof(T) and nothing
// checks it against the class.
template<class T>
BrannocArray* ArrayOf(BrannocClass* elementClass, const std::vector<T>& values)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), elementClass, values.size());
    for (size_t i = 0; i < values.size(); ++i)
        std::memcpy(ScriptArrayElementAddress(array, sizeof(T), i), &values[i], sizeof(T));
    return array;
}

// The way back from ArrayOf, under the same rule: the caller names a T as wide as the array's
// elements. With a pointer type as T it copies the references themselves, which is how
// StringValues walks a string array.
template<class T>
std::vector<T> Values(BrannocArray* array)
{
    std::vector<T> out(brannoc_array_length(array));
    for (size_t i = 0; i < out.size(); ++i)
        std::memcpy(&out[i], ScriptArrayElementAddress(array, sizeof(T), i), sizeof(T));
    return out;
}

BrannocArray* Ints(const std::vector<int32_t>& values)
{
    return ArrayOf(brannoc::Core().Int32, values);
}

BrannocArray* Floats(const std::vector<float>& values)
{
    return ArrayOf(brannoc::Core().Single, values);
}

// Takes bytes and not std::vector<bool>, whose packed bits have no address to copy from; a Boolean
// element is copied as one byte, 0 or 1.
BrannocArray* Bools(const std::vector<uint8_t>& values)
{
    return ArrayOf(brannoc::Core().Boolean, values);
}

// Each string goes into the array at once: the collector does not see a C++ vector.
BrannocArray* Strings(const std::vector<const char16_t*>& values)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), brannoc::Core().String, values.size());
    // A null pointer in the list stays a null entry in the array, so a test can offer an array
    // with a missing string.
    for (size_t i = 0; i < values.size(); ++i)
        *reinterpret_cast<BrannocString**>(ScriptArrayElementAddress(array, sizeof(BrannocString*), i)) =
            values[i] != nullptr ? brannoc::NewString(std::u16string(values[i])) : nullptr;
    return array;
}

std::vector<std::u16string> StringValues(BrannocArray* array)
{
    std::vector<std::u16string> out;
    for (BrannocString* s : Values<BrannocString*>(array))
        out.push_back(brannoc::ToUTF16(s));
    return out;
}

// Counts the error lines and passes over other kinds, for a test where one read logs more than one
// error.
size_t ArrayErrorCount(const LogCapture& log)
{
    size_t count = 0;
    for (const LogCapture::Line& line : log.Lines())
        count += line.kind == LogType_Error ? 1 : 0;
    return count;
}

// Lets a test look beneath the array methods: it reads or plants the plain text under a caller's
// key through CryptoPlayerPrefs, whose key hashing and encryption still apply. That makes exact
// block bytes checkable and malformed blocks easy to store.
class CryptoPrefsXTest : public CryptoPrefsTest
{
protected:
    // The block text as the store keeps it for a key (before its own steps).
    static std::string BlockText(const char* key) { return brannoc::ToUTF8(CryptoPlayerPrefs::GetString(S(key))); }
    // Decodes the whole text as Base64, so it suits the numeric and bool blocks. A string array
    // has a bar and raw text after its Base64 part and is checked through BlockText.
    static Bytes Block(const char* key) { return brannoc::FromBase64String(BlockText(key)); }
    static void StoreText(const char* key, const std::string& text) { CryptoPlayerPrefs::SetString(S(key), S(text.c_str())); }
};

TEST_F(CryptoPrefsXTest, IntArrayBlockAndRoundTrip)
{
    std::vector<int32_t> values(200);
    // The largest product is 199 * 1000003 = 199000597, well inside int32. Element 0 becomes -7, a
    // negative number whose bytes are checked below.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = int32_t(i * 1000003) - 7;
    values[1] = std::numeric_limits<int32_t>::min();
    ASSERT_TRUE(CryptoPlayerPrefsX::SetIntArray(S("k"), Ints(values)));
    // One type byte and 200 * 4 data bytes make 801, and Base64 turns each 3 bytes into 4
    // characters: 801 / 3 * 4 = 1068, with no padding.
    EXPECT_EQ(1068u, BlockText("k").size());
    const Bytes block = Block("k");
    ASSERT_EQ(801u, block.size());
    EXPECT_EQ(1, block[0]);
    // Bytes 1 to 4 are element 0, -7, and bytes 5 to 8 are element 1, the smallest int32,
    // 0x80000000. In both the low byte comes first.
    EXPECT_EQ((Bytes{0xF9, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80}), Bytes(block.begin() + 1, block.begin() + 9))
        << "little-endian two's complement";
    EXPECT_EQ(values, Values<int32_t>(CryptoPlayerPrefsX::GetIntArray(S("k"))));
    EXPECT_EQ(values, Values<int32_t>(CryptoPlayerPrefsX::GetIntArray(S("k"), 3, 5))) << "present: defaults unused";
}

TEST_F(CryptoPrefsXTest, NumericArraysOfEveryKindRoundTrip)
{
    // Values that a detour through decimal text or a plain == could hide: -0.0f equals 0.0f when
    // compared, and 1e-40f is subnormal. Hence the memcmp on the way back.
    const std::vector<float> floats = {0.1f, -0.0f, std::numeric_limits<float>::max(), 1e-40f};
    ASSERT_TRUE(CryptoPlayerPrefsX::SetFloatArray(S("f"), Floats(floats)));
    const std::vector<float> back = Values<float>(CryptoPlayerPrefsX::GetFloatArray(S("f")));
    ASSERT_EQ(floats.size(), back.size());
    EXPECT_EQ(0, std::memcmp(floats.data(), back.data(), floats.size() * 4)) << "bit for bit";
    const Bytes floatBlock = Block("f");
    // Type byte 0 marks floats. 0.1f has the bits 0x3DCCCCCD, stored low byte first as CD CC CC
    // 3D.
    EXPECT_EQ((Bytes{0, 0xCD, 0xCC, 0xCC, 0x3D}), Bytes(floatBlock.begin(), floatBlock.begin() + 5));

    const std::vector<KE::Vector2> v2 = {{1, 2}, {-3, 4.5f}};
    ASSERT_TRUE(CryptoPlayerPrefsX::SetVector2Array(S("v2"), ArrayOf(KE::Vector2::s_Class, v2)));
    const std::vector<KE::Vector3> v3 = {{1, 2, 3}};
    ASSERT_TRUE(CryptoPlayerPrefsX::SetVector3Array(S("v3"), ArrayOf(KE::Vector3::s_Class, v3)));
    const std::vector<KE::Quaternion> q = {{0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 0, 1}};
    ASSERT_TRUE(CryptoPlayerPrefsX::SetQuaternionArray(S("q"), ArrayOf(KE::Quaternion::s_Class, q)));
    const std::vector<KE::Color> c = {{1, 0.5f, 0.25f, 0.125f}};
    ASSERT_TRUE(CryptoPlayerPrefsX::SetColorArray(S("c"), ArrayOf(KE::Color::s_Class, c)));

    struct Case
    {
        const char* key;
        uint8_t code;
        size_t blockSize;
    };
    // Each size is 1 + elements * components * 4. Two Vector2 give 1 + 2 * 2 * 4 = 17, one Vector3
    // gives 13, two quaternions give 33 and one colour gives 17.
    const Case cases[] = {{"v2", 4, 17}, {"v3", 5, 13}, {"q", 6, 33}, {"c", 7, 17}};
    for (const Case& k : cases)
    {
        const Bytes block = Block(k.key);
        EXPECT_EQ(k.blockSize, block.size()) << k.key;
        EXPECT_EQ(k.code, block[0]) << k.key;
    }
    // Compares raw bytes, so no equality operator of the math types, with a tolerance or
    // otherwise, comes into it. The size test goes first and keeps memcmp inside both vectors.
    const auto same = [](const auto& a, const auto& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
    };
    EXPECT_TRUE(same(v2, Values<KE::Vector2>(CryptoPlayerPrefsX::GetVector2Array(S("v2")))));
    EXPECT_TRUE(same(v3, Values<KE::Vector3>(CryptoPlayerPrefsX::GetVector3Array(S("v3")))));
    EXPECT_TRUE(same(q, Values<KE::Quaternion>(CryptoPlayerPrefsX::GetQuaternionArray(S("q")))));
    EXPECT_TRUE(same(c, Values<KE::Color>(CryptoPlayerPrefsX::GetColorArray(S("c")))));
    // The component order is x, y, z, w / r, g, b, a.
    const Bytes color = Block("c");
    // Byte 0 is the type, red fills bytes 1 to 4 and green starts at 5. The float is copied out
    // because that address is not aligned for a direct read.
    float g = 0;
    std::memcpy(&g, color.data() + 5, 4);
    EXPECT_EQ(0.5f, g);
}

TEST_F(CryptoPrefsXTest, AbsentKeysGiveEmptyArraysOrTheirDefaults)
{
    // The last argument is how many copies of the default to return. Without it, or with a count
    // of 0, an absent key gives an array of length 0 and not null.
    EXPECT_EQ(std::vector<int32_t>(200, 0), Values<int32_t>(CryptoPlayerPrefsX::GetIntArray(S("none"), 0, 200)));
    EXPECT_EQ(0u, brannoc_array_length(CryptoPlayerPrefsX::GetIntArray(S("none"))));
    EXPECT_EQ(0u, brannoc_array_length(CryptoPlayerPrefsX::GetIntArray(S("none"), 4, 0)));
    EXPECT_EQ(std::vector<float>(3, 1.5f), Values<float>(CryptoPlayerPrefsX::GetFloatArray(S("none"), 1.5f, 3)));
    EXPECT_EQ(std::vector<uint8_t>(2, 1), Values<uint8_t>(CryptoPlayerPrefsX::GetBoolArray(S("none"), true, 2)));
    EXPECT_EQ(std::vector<std::u16string>(2, u"x"),
              StringValues(CryptoPlayerPrefsX::GetStringArray(S("none"), S("x"), 2)));
    const std::vector<KE::Color> colors = Values<KE::Color>(CryptoPlayerPrefsX::GetColorArray(S("none"), KE::Color::red(), 1));
    ASSERT_EQ(1u, colors.size());
    EXPECT_EQ(1.0f, colors[0].r);
    EXPECT_EQ(0u, brannoc_array_length(CryptoPlayerPrefsX::GetBoolArray(S("none"))));
    EXPECT_EQ(0u, brannoc_array_length(CryptoPlayerPrefsX::GetStringArray(S("none"))));
    // A negative count is not treated as 0: making the array raises the runtime's overflow
    // exception.
    ExpectRaises([] { CryptoPlayerPrefsX::GetIntArray(S("none"), 0, -1); }, "System.OverflowException",
                 "Arithmetic operation resulted in an overflow.");
}

TEST_F(CryptoPrefsXTest, WrongTypeIsRejectedWithItsMessage)
{
    ASSERT_TRUE(CryptoPlayerPrefsX::SetFloatArray(S("k"), Floats({1, 2})));
    ASSERT_TRUE(CryptoPlayerPrefsX::SetIntArray(S("ints"), Ints({1})));
    struct Case
    {
        const char* key;
        // A plain function pointer, so the lambdas capture nothing and name their keys themselves.
        // Reducing each result to its length lets arrays of different types share one table.
        size_t (*read)();
        const char* message;
    };
    // The data lengths decide which check answers. "k" holds two floats, 9 bytes, which is also
    // right for one Vector2 and long enough for a bool block, so the type byte is what fails.
    // "ints" holds one int, 5 bytes, below the 6 a bool block needs, so the bool reader calls it
    // corrupt before it looks at the type.
    const Case cases[] = {
        {"k", [] { return size_t(brannoc_array_length(CryptoPlayerPrefsX::GetIntArray(S("k"), 0, 200))); }, "k is not a Int32 array"},
        {"k", [] { return size_t(brannoc_array_length(CryptoPlayerPrefsX::GetVector2Array(S("k")))); }, "k is not a Vector2 array"},
        {"ints", [] { return size_t(brannoc_array_length(CryptoPlayerPrefsX::GetFloatArray(S("ints")))); }, "ints is not a Float array"},
        {"ints", [] { return size_t(brannoc_array_length(CryptoPlayerPrefsX::GetBoolArray(S("ints")))); }, "Corrupt preference file for ints"},
        {"k", [] { return size_t(brannoc_array_length(CryptoPlayerPrefsX::GetBoolArray(S("k")))); }, "k is not a boolean array"},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each case, so that the count of exactly one line also shows that the
        // reader stops at its first error.
        LogCapture log;
        EXPECT_EQ(0u, c.read()) << c.message;
        ASSERT_EQ(1u, log.Lines().size()) << c.message;
        EXPECT_EQ(LogType_Error, log.Lines()[0].kind);
        EXPECT_NE(std::string::npos, log.Lines()[0].text.find(c.message)) << log.Lines()[0].text;
    }
    // "AQ==" is the single byte 1, the type of an int array, where a string array has 3. The bar
    // stands at index 4, so the text gets past the check on the bar and fails on the type.
    StoreText("s", "AQ==|abc");
    LogCapture log;
    EXPECT_EQ(0u, brannoc_array_length(CryptoPlayerPrefsX::GetStringArray(S("s"))));
    EXPECT_TRUE(log.HasError("s is not a string array"));
}

TEST_F(CryptoPrefsXTest, BoolArrayPacksBitsAfterItsCount)
{
    const std::vector<uint8_t> values = {1, 0, 1, 1, 0, 0, 0, 0, 1};
    ASSERT_TRUE(CryptoPlayerPrefsX::SetBoolArray(S("b"), Bools(values)));
    const Bytes block = Block("b");
    // Type 2, then the count 9 as four bytes, low byte first, then the bits from the lowest up.
    // Elements 0, 2 and 3 give 1 + 4 + 8 = 0x0D, and element 8 opens a new byte.
    EXPECT_EQ((Bytes{2, 9, 0, 0, 0, 0x0D, 0x01}), block) << "element 8 is bit 0 of byte 6";
    EXPECT_EQ(values, Values<uint8_t>(CryptoPlayerPrefsX::GetBoolArray(S("b"))));

    // A larger stored count adds false elements.
    StoreText("more", brannoc::ToBase64String(Bytes{2, 10, 0, 0, 0, 0xFF}));
    // The one data byte holds eight set bits, so elements 8 and 9 of the stored count of 10 have
    // no bit and read as false.
    EXPECT_EQ((std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0}), Values<uint8_t>(CryptoPlayerPrefsX::GetBoolArray(S("more"))));
    StoreText("byte", brannoc::ToBase64String(Bytes{2, 16, 0, 0, 0, 0x01}));
    // The edge of what is accepted: a count of 16 over 8 stored bits is still read, while 17 over
    // 8 is corrupt, as the corrupt block test shows.
    EXPECT_EQ(16u, brannoc_array_length(CryptoPlayerPrefsX::GetBoolArray(S("byte")))) << "at most a byte's bits";
    StoreText("less", brannoc::ToBase64String(Bytes{2, 3, 0, 0, 0, 0xFF}));
    // A count below the stored bits wins too: three elements come back and the other five bits are
    // ignored.
    EXPECT_EQ((std::vector<uint8_t>{1, 1, 1}), Values<uint8_t>(CryptoPlayerPrefsX::GetBoolArray(S("less"))));
}

TEST_F(CryptoPrefsXTest, StringArrayTextIsLengthsThenTheStrings)
{
    ASSERT_TRUE(CryptoPlayerPrefsX::SetStringArray(S("one"), Strings({u""})));
    // "AwA=" is the bytes 3 and 0: the string array type, then the length of the one empty string.
    // The bar is there even with no text behind it.
    EXPECT_EQ("AwA=|", BlockText("one"));
    EXPECT_EQ(std::vector<std::u16string>{u""}, StringValues(CryptoPlayerPrefsX::GetStringArray(S("one"))));

    const std::vector<const char16_t*> values = {u"a|b", u"", u"|", u"\u00e4\U0001F600"};
    ASSERT_TRUE(CryptoPlayerPrefsX::SetStringArray(S("k"), Strings(values)));
    // Lengths count UTF-16 units: the last string is one unit for the letter and two for the
    // surrogate pair, so 3. Since the lengths cut the joined text, a bar inside a string needs no
    // escape.
    EXPECT_EQ(brannoc::ToBase64String(Bytes{3, 3, 0, 1, 3}) + "|a|b|\u00e4\U0001F600", BlockText("k"));
    EXPECT_EQ((std::vector<std::u16string>{u"a|b", u"", u"|", u"\u00e4\U0001F600"}),
              StringValues(CryptoPlayerPrefsX::GetStringArray(S("k"))));
    // Text after the last string is ignored.
    StoreText("tail", "AwE=|xyz");
    // "AwE=" is type 3 and one length of 1, so the reader takes "x" and leaves "yz" without an
    // error.
    EXPECT_EQ(std::vector<std::u16string>{u"x"}, StringValues(CryptoPlayerPrefsX::GetStringArray(S("tail"))));
}

TEST_F(CryptoPrefsXTest, RefusedWritesStoreNothing)
{
    // Each length is stored in one byte, so 255 is the longest string that fits and 256 is
    // refused.
    const std::u16string longest(255, u'x');
    ASSERT_TRUE(CryptoPlayerPrefsX::SetStringArray(S("ok"), Strings({longest.c_str()})));
    EXPECT_EQ(std::vector<std::u16string>{longest}, StringValues(CryptoPlayerPrefsX::GetStringArray(S("ok"))));

    const std::u16string tooLong(256, u'x');
    struct Case
    {
        bool (*write)(BrannocArray*);
        BrannocArray* array;
        const char* message;
    };
    // The new arrays are held by this local table, on the stack that the collector scans, and not
    // in the heap storage of a vector. In the first two cases a good entry comes before the bad
    // one, so a writer that stored as it went would be caught.
    const Case cases[] = {
        {[](BrannocArray* a) { return CryptoPlayerPrefsX::SetStringArray(S("k"), a); }, Strings({u"a", tooLong.c_str()}),
         "Strings cannot be longer than 255 characters when setting k"},
        {[](BrannocArray* a) { return CryptoPlayerPrefsX::SetStringArray(S("k"), a); }, Strings({u"a", nullptr}),
         "Can't save null entries in the string array when setting k"},
        {[](BrannocArray* a) { return CryptoPlayerPrefsX::SetStringArray(S("k"), a); }, Strings({}),
         "The string array cannot have 0 entries when setting k"},
        {[](BrannocArray* a) { return CryptoPlayerPrefsX::SetBoolArray(S("k"), a); }, Bools({}),
         "The bool array cannot have 0 entries when setting k"},
        {[](BrannocArray* a) { return CryptoPlayerPrefsX::SetIntArray(S("k"), a); }, Ints({}),
         "The Int32 array cannot have 0 entries when setting k"},
        {[](BrannocArray* a) { return CryptoPlayerPrefsX::SetFloatArray(S("k"), a); }, Floats({}),
         "The Float array cannot have 0 entries when setting k"},
        {[](BrannocArray* a) { return CryptoPlayerPrefsX::SetVector3Array(S("k"), a); },
         ArrayOf(KE::Vector3::s_Class, std::vector<KE::Vector3>{}), "The Vector3 array cannot have 0 entries when setting k"},
        {[](BrannocArray* a) { return CryptoPlayerPrefsX::SetColorArray(S("k"), a); },
         ArrayOf(KE::Color::s_Class, std::vector<KE::Color>{}), "The Color array cannot have 0 entries when setting k"},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        EXPECT_FALSE(c.write(c.array)) << c.message;
        // All cases share "k" and none may write it, so one refused write that stored something
        // would fail here and in the cases after it.
        EXPECT_FALSE(CryptoPlayerPrefs::HasKey(S("k"))) << c.message;
        ASSERT_EQ(1u, log.Lines().size()) << c.message;
        EXPECT_EQ(LogType_Error, log.Lines()[0].kind);
        EXPECT_NE(std::string::npos, log.Lines()[0].text.find(c.message)) << log.Lines()[0].text;
    }
    // A null array is not refused with a logged message and false, as an empty one is; it raises
    // the runtime's null reference exception.
    ExpectRaises([] { CryptoPlayerPrefsX::SetIntArray(S("k"), nullptr); }, "System.NullReferenceException",
                 "Object reference not set to an instance of an object");
    ExpectRaises([] { CryptoPlayerPrefsX::SetStringArray(S("k"), nullptr); }, "System.NullReferenceException",
                 "Object reference not set to an instance of an object");
}

TEST_F(CryptoPrefsXTest, CorruptBlocksGiveEmptyArraysWithTheirMessage)
{
    struct Case
    {
        const char* name;
        std::string text;
        // Picks the reader in the switch below, since the same key is read as a different array
        // type from case to case.
        int kind; // 0 int, 1 vector3, 2 bool, 3 string
    };
    // Each text breaks one rule. The short int block has 7 data bytes, not a multiple of 4; the
    // Vector3 block has the right type but 4 data bytes where one element takes 12. The count FF
    // FF FF FF is -1. Lengths 2 and 5 need seven characters where "abc" has three. In "A@A=|" the
    // bar stands at index 4, where it may, so the Base64 before it is what fails.
    const Case cases[] = {
        {"empty block", "", 0},
        {"int block one byte short", brannoc::ToBase64String(Bytes{1, 0, 0, 0, 0, 0, 0, 0}), 0},
        {"vector3 block of an int", brannoc::ToBase64String(Bytes{5, 0, 0, 0, 0}), 1},
        {"not Base64", "@@@@", 0},
        {"bool block under 6 bytes", brannoc::ToBase64String(Bytes{2, 1, 0, 0, 0}), 2},
        {"bool negative count", brannoc::ToBase64String(Bytes{2, 0xFF, 0xFF, 0xFF, 0xFF, 1}), 2},
        {"bool count a byte past its bits", brannoc::ToBase64String(Bytes{2, 17, 0, 0, 0, 1}), 2},
        {"bool count of a billion", brannoc::ToBase64String(Bytes{2, 0x0B, 0x00, 0x07, 0x40, 0x10, 0}), 2},
        {"string text without bar", "AwA=", 3},
        {"string bar before 4", "AwA|", 3},
        {"string ending inside a string", brannoc::ToBase64String(Bytes{3, 2, 5}) + "|abc", 3},
        {"string lengths not Base64", "A@A=|", 3},
    };
    for (const Case& c : cases)
    {
        StoreText("k", c.text);
        LogCapture log;
        // Starts at a value that no case expects, so the check cannot pass on an untouched
        // variable.
        size_t length = 99;
        switch (c.kind)
        {
        // Asks for five copies of a default, yet 0 elements are expected: the default is for
        // absent keys, not for damaged ones.
        case 0: length = brannoc_array_length(CryptoPlayerPrefsX::GetIntArray(S("k"), 1, 5)); break;
        case 1: length = brannoc_array_length(CryptoPlayerPrefsX::GetVector3Array(S("k"))); break;
        case 2: length = brannoc_array_length(CryptoPlayerPrefsX::GetBoolArray(S("k"))); break;
        default: length = brannoc_array_length(CryptoPlayerPrefsX::GetStringArray(S("k"))); break;
        }
        EXPECT_EQ(0u, length) << c.name;
        ASSERT_EQ(1u, log.Lines().size()) << c.name;
        EXPECT_TRUE(log.HasError("Corrupt preference file for k")) << c.name;
    }
}

TEST_F(CryptoPrefsXTest, UnreadableStoredValueGivesAnEmptyArray)
{
    ASSERT_TRUE(CryptoPlayerPrefsX::SetIntArray(S("k"), Ints({1, 2})));
    // Writes to the underlying store under the hashed key and so goes round the kit's encryption.
    // The key is present, but its value cannot be turned back into text.
    KE::PlayerPrefs::SetString(S(StoredKey("k").c_str()), S("garbage!"));
    LogCapture log;
    EXPECT_EQ(0u, brannoc_array_length(CryptoPlayerPrefsX::GetIntArray(S("k"))));
    EXPECT_EQ(2u, ArrayErrorCount(log)) << "the store's error, then the corrupt block";
    EXPECT_TRUE(log.HasError("Corrupt preference file for k"));
}

TEST_F(CryptoPrefsXTest, SingleValuesAreFloatArrays)
{
    ASSERT_TRUE(CryptoPlayerPrefsX::SetVector3(S("v3"), KE::Vector3(1, 2, 3)));
    // A single vector is saved as an array of its floats, type 0 and 1 + 3 * 4 = 13 bytes, and not
    // as a Vector3 array, which has type 5. GetVector3 and GetVector3Array therefore do not read
    // each other's values.
    EXPECT_EQ(0, Block("v3")[0]);
    EXPECT_EQ(13u, Block("v3").size());
    const KE::Vector3 v3 = CryptoPlayerPrefsX::GetVector3(S("v3"));
    EXPECT_EQ(3.0f, v3.z);
    ASSERT_TRUE(CryptoPlayerPrefsX::SetQuaternion(S("q"), KE::Quaternion(0.5f, -0.5f, 0.5f, -0.5f)));
    EXPECT_EQ(-0.5f, CryptoPlayerPrefsX::GetQuaternion(S("q")).w);
    ASSERT_TRUE(CryptoPlayerPrefsX::SetColor(S("c"), KE::Color(0.1f, 0.2f, 0.3f, 0.4f)));
    EXPECT_EQ(0.4f, CryptoPlayerPrefsX::GetColor(S("c")).a);
    ASSERT_TRUE(CryptoPlayerPrefsX::SetVector2(S("v2"), KE::Vector2(7, 8)));
    EXPECT_EQ(8.0f, CryptoPlayerPrefsX::GetVector2(S("v2")).y);
    // A Vector2 read as a Vector3 has too few components: the zero vector; a Vector3 read as a Vector2 its first two.
    const KE::Vector3 short3 = CryptoPlayerPrefsX::GetVector3(S("v2"));
    EXPECT_TRUE(short3.x == 0 && short3.y == 0 && short3.z == 0);
    EXPECT_EQ(2.0f, CryptoPlayerPrefsX::GetVector2(S("v3")).y);

    // Without a default an absent quaternion is the identity, with w = 1, while an absent colour
    // has four zeros, alpha included.
    const KE::Quaternion absent = CryptoPlayerPrefsX::GetQuaternion(S("none"));
    EXPECT_TRUE(absent.x == 0 && absent.y == 0 && absent.z == 0 && absent.w == 1) << "identity";
    const KE::Color noColor = CryptoPlayerPrefsX::GetColor(S("none"));
    EXPECT_TRUE(noColor.r == 0 && noColor.g == 0 && noColor.b == 0 && noColor.a == 0);
    EXPECT_EQ(9.0f, CryptoPlayerPrefsX::GetVector2(S("none"), KE::Vector2(9, 9)).x);
    // "v2" exists with two floats, one too few for a Vector3. The result is the zero vector and
    // not the caller's default of 9s.
    EXPECT_EQ(0.0f, CryptoPlayerPrefsX::GetVector3(S("v2"), KE::Vector3(9, 9, 9)).x) << "present: no default";
    EXPECT_EQ(0.5f, CryptoPlayerPrefsX::GetQuaternion(S("none"), KE::Quaternion(0.5f, 0, 0, 0)).x);
    EXPECT_EQ(0.5f, CryptoPlayerPrefsX::GetColor(S("none"), KE::Color(0.5f, 0, 0, 0)).r);
}

TEST_F(CryptoPrefsXTest, BoolIsAnIntegerOneOrZero)
{
    ASSERT_TRUE(CryptoPlayerPrefsX::SetBool(S("t"), true));
    ASSERT_TRUE(CryptoPlayerPrefsX::SetBool(S("f"), false));
    EXPECT_EQ(1, CryptoPlayerPrefs::GetInt(S("t")));
    EXPECT_EQ(0, CryptoPlayerPrefs::GetInt(S("f")));
    EXPECT_TRUE(CryptoPlayerPrefsX::GetBool(S("t")));
    EXPECT_FALSE(CryptoPlayerPrefsX::GetBool(S("f"), true)) << "present: no default";
    EXPECT_TRUE(CryptoPlayerPrefsX::GetBool(S("none"), true));
    CryptoPlayerPrefs::SetInt(S("two"), 2);
    // The reader compares with 1 and does not test for non-zero, so an integer of 2 stored by
    // other means reads as false.
    EXPECT_FALSE(CryptoPlayerPrefsX::GetBool(S("two"))) << "only 1 is true";
}

TEST_F(CryptoPrefsXTest, WritersReportDroppedWrites)
{
    CryptoPlayerPrefs::ResetForTests();
    // With the pointer null, TestSettings answers false and the kit has no key settings to work
    // with. The writers must then report false. SetUp points s_Settings at the test settings again
    // for the next test.
    s_Settings = nullptr;
    LogCapture log;
    EXPECT_FALSE(CryptoPlayerPrefsX::SetBool(S("b"), true));
    EXPECT_FALSE(CryptoPlayerPrefsX::SetIntArray(S("i"), Ints({1})));
    EXPECT_FALSE(CryptoPlayerPrefsX::SetStringArray(S("s"), Strings({u"a"})));
    EXPECT_FALSE(CryptoPlayerPrefs::HasKey(S("b")));
}

TEST_F(CryptoPrefsXTest, ShowArrayTypeNamesTheStoredMember)
{
    ASSERT_TRUE(CryptoPlayerPrefsX::SetIntArray(S("ints"), Ints({1})));
    ASSERT_TRUE(CryptoPlayerPrefsX::SetStringArray(S("names"), Strings({u"a"})));
    ASSERT_TRUE(CryptoPlayerPrefsX::SetColor(S("tint"), KE::Color(1, 1, 1, 1)));
    LogCapture log;
    CryptoPlayerPrefsX::ShowArrayType(S("ints"));
    CryptoPlayerPrefsX::ShowArrayType(S("names"));
    CryptoPlayerPrefsX::ShowArrayType(S("tint"));
    CryptoPlayerPrefsX::ShowArrayType(S("none"));
    const std::vector<LogCapture::Line> lines = log.Lines();
    // Four calls but three lines: an absent key logs nothing. The colour shows as a Float array
    // because single values are saved that way.
    ASSERT_EQ(3u, lines.size());
    const char* const expected[] = {"ints is a Int32 array", "names is a String array", "tint is a Float array"};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(LogType_Log, lines[i].kind);
        // Position 0 asks that the line begin with the message; what follows it in the captured
        // text does not matter.
        EXPECT_EQ(0u, lines[i].text.find(expected[i])) << lines[i].text;
    }
}

TEST_F(CryptoPrefsXTest, ByteCopyFollowsTheByteOrderOffsets)
{
    struct Case
    {
        int32_t diff1;
        int32_t diff2;
        Bytes stored;
    };
    // Offsets 0 and 0 keep the order, while 3 and 1 reverse it: the value bytes 1 2 3 4 are stored
    // as 4 3 2 1. Index 0 of the block stays 0 because it is the place of the type byte.
    const Case cases[] = {{0, 0, {0, 1, 2, 3, 4}}, {3, 1, {0, 4, 3, 2, 1}}};
    for (const Case& c : cases)
    {
        CryptoPlayerPrefsX::Initialize();
        // Must come before the case's offsets are written. On the second pass it also shows that
        // Initialize has put back what the first pass changed.
        EXPECT_EQ(0, CryptoPlayerPrefsX::endianDiff1) << "this host is little-endian";
        CryptoPlayerPrefsX::endianDiff1 = c.diff1;
        CryptoPlayerPrefsX::endianDiff2 = c.diff2;
        const uint8_t value[4] = {1, 2, 3, 4};
        std::memcpy(CryptoPlayerPrefsX::byteBlock, value, 4);
        Bytes block(5, 0);
        CryptoPlayerPrefsX::ConvertTo4Bytes(block);
        EXPECT_EQ(c.stored, block) << c.diff1;
        EXPECT_EQ(5, CryptoPlayerPrefsX::idx);
        // The shared buffer is cleared so that the comparison cannot pass on bytes left from the
        // first copy, and idx goes back to 1, the first data byte; the write left it at 5.
        std::memset(CryptoPlayerPrefsX::byteBlock, 0, 4);
        CryptoPlayerPrefsX::idx = 1;
        CryptoPlayerPrefsX::ConvertFrom4Bytes(block);
        EXPECT_EQ(0, std::memcmp(value, CryptoPlayerPrefsX::byteBlock, 4)) << c.diff1;
    }
    // The offsets and idx are static and outlive the test, so the reversed order must not reach
    // the next one.
    CryptoPlayerPrefsX::Initialize();
}
} // namespace
