// Encodings, Base64, number parsing, bit arrays and the cryptography of the core library.
#include "TestAssemblies.h"

#include <cmath>
#include <limits>
#include <string>

#include "Platform/ScriptRuntime/ClassLibrary.h"

using namespace testscripts;
using brannoc::Bytes;

namespace
{
// Runs call and gives the bare class name of the script exception it raised, or "" when it
// returned normally. Only brannoc::ScriptException is caught; another C++ exception passes through
// and fails the test. The result is a std::string, so comparing it with a literal compares text,
// not pointers.
template<class F>
std::string Raised(F&& call)
{
    try
    {
        call();
    }
    catch (const brannoc::ScriptException& exception)
    {
        BrannocException* raised = exception.GetException();
        BrannocClass* klass = brannoc_object_get_class(raised);
        return std::string(brannoc_class_get_name(klass));
    }
    return "";
}

// Reads two digits per byte, so "6bc1" gives 0x6b, 0xc1. An odd last digit is dropped silently,
// and std::stoi throws when a pair does not begin with a number.
Bytes Hex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes lower-case digits, high nibble first, so the expected strings in these tests must be
// lower case too.
std::string ToHex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes)
    {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

Bytes Ascii(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

TEST_F(ScriptRuntimeTest, EncodingsKeepEveryCodeUnit)
{
    // The characters cover UTF-8 forms of 1 + 2 + 3 + 4 + 3 = 13 bytes. In UTF-16 U+1F600 becomes
    // the pair D83D DE00, so the same text is six units, or 12 bytes.
    const std::u16string text = u"a\u00e4\u20ac\U0001F600\uFFFF";
    EXPECT_EQ("61c3a4e282acf09f9880efbfbf", ToHex(brannoc::UTF8GetBytes(text)));
    EXPECT_EQ(text, brannoc::UTF8GetString(brannoc::UTF8GetBytes(text)));
    EXPECT_EQ("6100e400ac203dd800deffff", ToHex(brannoc::UnicodeGetBytes(text))) << "little-endian, no mark";
    EXPECT_EQ(text, brannoc::UnicodeGetString(brannoc::UnicodeGetBytes(text)));
    // An unpaired surrogate cannot be UTF-8: it becomes U+FFFD; UTF-16 keeps it.
    const std::u16string lone = u"x\xD800";
    EXPECT_EQ("78efbfbd", ToHex(brannoc::UTF8GetBytes(lone)));
    EXPECT_EQ(lone, brannoc::UnicodeGetString(brannoc::UnicodeGetBytes(lone)));
    // The bytes 41 00 make the letter A; the 42 left over is half a code unit and decodes to
    // U+FFFD instead of being dropped.
    EXPECT_EQ(u"A\uFFFD", brannoc::UnicodeGetString(Bytes{0x41, 0x00, 0x42})) << "odd trailing byte";

    BrannocString* script = brannoc::NewString(text);
    EXPECT_EQ(text, brannoc::ToUTF16(script));
    EXPECT_EQ(u"", brannoc::ToUTF16(nullptr));
}

TEST_F(ScriptRuntimeTest, Base64EncodesAndDecodesStrictly)
{
    // Lengths 0 to 6 leave a remainder of 0, 1 or 2 after division by three, which calls for no,
    // two or one padding sign.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors)
    {
        EXPECT_EQ(encoded, brannoc::ToBase64String(Ascii(plain)));
        EXPECT_EQ(Ascii(plain), brannoc::FromBase64String(std::string(encoded)));
    }
    Bytes all(256);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = uint8_t(i);
    const std::string text = brannoc::ToBase64String(all);
    // 256 bytes are 85 groups of three and one byte over, so 86 groups of four characters make
    // 344. The byte left over is 0xFF, which encodes alone as "/w==".
    EXPECT_EQ(344u, text.size());
    EXPECT_EQ(std::string::npos, text.find('\n'));
    EXPECT_EQ("/w==", text.substr(text.size() - 4));
    EXPECT_EQ("+/8=", brannoc::ToBase64String(Bytes{0xFB, 0xFF})) << "standard alphabet";
    EXPECT_EQ(all, brannoc::FromBase64String(text));

    // Wrong length, white space, the URL alphabet and misplaced padding are all refused. "Zh=="
    // and "Zm9=" have the right shape but carry set bits that decoding would discard: h stands for
    // 33, binary 100001, and its low four bits would have to be zero.
    const char* bad[] = {"Zg=", "Zm9v\n", " Zm8=", "Zm-v", "Zg==Zg==", "Z===", "=Zg=", "Zh==", "Zm9=", "ä=="};
    for (const char* text : bad)
        EXPECT_EQ("FormatException", Raised([&] { brannoc::FromBase64String(std::string(text)); })) << text;
    // The text is four code units long, so its length is valid and only the letter outside the
    // alphabet can cause the refusal.
    EXPECT_EQ("FormatException", Raised([] { brannoc::FromBase64String(std::u16string(u"Zm\u00e4v")); }));
}

TEST_F(ScriptRuntimeTest, IntegersParseInvariantDecimalText)
{
    struct Case
    {
        const char16_t* text;
        int64_t value;
        // The exception expected from each width; "" means the parse succeeds and value is
        // compared. Where both widths raise, value is a filler that is never compared.
        const char* raised32;
        const char* raised64;
    };
    const Case cases[] = {
        {u"0", 0, "", ""},
        {u"-1", -1, "", ""},
        {u" +42 ", 42, "", ""},
        {u"2147483647", 2147483647, "", ""},
        {u"-2147483648", -2147483648LL, "", ""},
        {u"2147483648", 2147483648LL, "OverflowException", ""},
        {u"-2147483649", -2147483649LL, "OverflowException", ""},
        {u"9223372036854775807", std::numeric_limits<int64_t>::max(), "OverflowException", ""},
        {u"-9223372036854775808", std::numeric_limits<int64_t>::min(), "OverflowException", ""},
        {u"9223372036854775808", 0, "OverflowException", "OverflowException"},
        {u"", 0, "FormatException", "FormatException"},
        {u"-", 0, "FormatException", "FormatException"},
        {u"1,000", 0, "FormatException", "FormatException"},
        {u"1.0", 0, "FormatException", "FormatException"},
        {u"0x10", 0, "FormatException", "FormatException"},
        {u"1 2", 0, "FormatException", "FormatException"},
        {u"\u0661", 0, "FormatException", "FormatException"},
    };
    for (const Case& c : cases)
    {
        // Each code unit is narrowed to a char, which is good enough for a failure message only:
        // U+0661 turns into 0x61, the letter a.
        const std::string label(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        // The comparison sits inside the call. When ParseInt32 raises, control leaves before
        // anything is compared, so narrowing 2147483648 to 32 bits does not matter in the overflow
        // rows.
        EXPECT_EQ(c.raised32, Raised([&] { EXPECT_EQ(int32_t(c.value), brannoc::ParseInt32(c.text)) << label; }))
            << label;
        EXPECT_EQ(c.raised64, Raised([&] { EXPECT_EQ(c.value, brannoc::ParseInt64(c.text)) << label; })) << label;
    }
}

TEST_F(ScriptRuntimeTest, SingleParsesItsOwnTextForm)
{
    const float values[] = {0.0f, 0.1f, -1.5f, 1e-10f, std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::lowest(), 123456.7f};
    for (float value : values)
    {
        const std::string text = brannoc::FormatSingle(value, "");
        const float back = brannoc::ParseSingle(std::u16string(text.begin(), text.end()));
        // Text is compared with text, not value with value: the default form may hold fewer digits
        // than are needed to restore the exact float, but parsing and formatting again must give
        // the same text.
        EXPECT_EQ(text, brannoc::FormatSingle(back, "")) << text;
    }
    EXPECT_EQ(3.402823e38f, brannoc::ParseSingle(u"3.402823E+38"));
    EXPECT_EQ(0.1f, brannoc::ParseSingle(u" .1 "));
    EXPECT_TRUE(std::isnan(brannoc::ParseSingle(u"NaN")));
    EXPECT_EQ(-std::numeric_limits<float>::infinity(), brannoc::ParseSingle(u"-Infinity"));
    // Too small for even a denormal float, this rounds to zero without an exception, while a value
    // above the float maximum, such as 3.5E+38 below, overflows.
    EXPECT_EQ(0.0f, brannoc::ParseSingle(u"1e-60"));
    const char16_t* bad[] = {u"", u"-", u".", u"1e", u"1,5", u"inf", u"0x1p3", u"1.2.3", u"nan"};
    for (const char16_t* text : bad)
        EXPECT_EQ("FormatException", Raised([&] { brannoc::ParseSingle(text); }));
    EXPECT_EQ("OverflowException", Raised([] { brannoc::ParseSingle(u"3.5E+38"); }));
}

TEST_F(ScriptRuntimeTest, BitArrayPacksLowBitFirst)
{
    // 0x05 sets bits 0 and 2 of the first byte. 0x80 sets bit 7 of the second, which is index 8 +
    // 7 = 15.
    brannoc::BitArray bits(Bytes{0x05, 0x80});
    EXPECT_EQ(16, bits.Length());
    EXPECT_TRUE(bits.Get(0));
    EXPECT_FALSE(bits.Get(1));
    EXPECT_TRUE(bits.Get(2));
    EXPECT_TRUE(bits.Get(15));
    bits.SetLength(9);
    Bytes out(3, 0xAA);
    bits.CopyTo(out, 1);
    // Nine bits need two bytes, written from index 1 on, so the first 0xAA stays. Bit 15 was cut
    // off by the shorter length and must not show up in the last byte.
    EXPECT_EQ((Bytes{0xAA, 0x05, 0x00}), out) << "dropped bits are cleared";
    bits.SetLength(12);
    EXPECT_FALSE(bits.Get(11)) << "lengthening adds false";
    // Twelve bits still need two bytes, but only one is left from index 2 of a three-byte array.
    EXPECT_EQ("ArgumentException", Raised([&] { bits.CopyTo(out, 2); }));
    EXPECT_EQ("ArgumentOutOfRangeException", Raised([&] { bits.Get(12); }));
    EXPECT_EQ("ArgumentOutOfRangeException", Raised([&] { bits.SetLength(-1); }));
    EXPECT_TRUE(brannoc::kIsLittleEndian);
}

TEST_F(ScriptRuntimeTest, Md5DigestsReuseOneObject)
{
    brannoc::MD5 md5;
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", ToHex(md5.ComputeHash({})));
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", ToHex(md5.ComputeHash(Ascii("abc"))));
    // The empty digest must come out the same after "abc" as before it, so ComputeHash has to
    // start afresh on each call.
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", ToHex(md5.ComputeHash({})));
}

TEST_F(ScriptRuntimeTest, Pbkdf2IsOneStreamAcrossReads)
{
    // RFC 6070's long vector, read at once and in two reads.
    const Bytes password = Ascii("passwordPASSWORDpassword");
    const Bytes salt = Ascii("saltSALTsaltSALTsaltSALTsaltSALTsalt");
    const std::string expected = "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038";
    brannoc::Rfc2898DeriveBytes whole(password, salt, 4096);
    EXPECT_EQ(expected, ToHex(whole.GetBytes(25)));
    brannoc::Rfc2898DeriveBytes parts(password, salt, 4096);
    // SHA-1 gives blocks of 20 bytes. The first read stops at byte 7, so the second must take the
    // 13 bytes left in that block and then 5 of the next.
    const Bytes a = parts.GetBytes(7);
    const Bytes b = parts.GetBytes(18);
    EXPECT_EQ(expected, ToHex(a) + ToHex(b));

    // Key then IV across the SHA-1 block edge at 40 bytes.
    brannoc::Rfc2898DeriveBytes first(Ascii("password"), Ascii("saltsalt"), 1000);
    // The order of the reads decides the bytes: the key is bytes 0 to 31 of the stream and the IV
    // bytes 32 to 47. Swapping the two calls would change both.
    const Bytes key = first.GetBytes(32);
    const Bytes iv = first.GetBytes(16);
    brannoc::Rfc2898DeriveBytes once(Ascii("password"), Ascii("saltsalt"), 1000);
    EXPECT_EQ(ToHex(once.GetBytes(48)), ToHex(key) + ToHex(iv));

    EXPECT_EQ("ArgumentException", Raised([] { brannoc::Rfc2898DeriveBytes(Ascii("p"), Ascii("short"), 1000); }));
    EXPECT_EQ("ArgumentOutOfRangeException", Raised([] { brannoc::Rfc2898DeriveBytes(Ascii("p"), Ascii("saltsalt"), 0); }));
    EXPECT_EQ("ArgumentOutOfRangeException", Raised([&] { first.GetBytes(0); }));
}

TEST_F(ScriptRuntimeTest, RijndaelStreamsCipherWithPkcs7Padding)
{
    brannoc::RijndaelManaged aes;
    aes.SetKey(Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"));
    aes.SetIV(Hex("000102030405060708090a0b0c0d0e0f"));
    const Bytes plain = Hex("6bc1bee22e409f96e93d7e117393172a");

    brannoc::CryptoStream encrypt(aes, brannoc::CryptoStream::kEncrypt);
    // Pieces of 5 and 11 bytes make the stream hold a partial block between writes.
    encrypt.Write(Bytes(plain.begin(), plain.begin() + 5));
    encrypt.Write(Bytes(plain.begin() + 5, plain.end()));
    const Bytes cipher = encrypt.Close();
    ASSERT_EQ(32u, cipher.size()) << "a whole block of padding after a full block";
    EXPECT_EQ("f58c4c04d6e5f1ba779eabfb5f7bfbd6", ToHex(Bytes(cipher.begin(), cipher.begin() + 16)));
    EXPECT_EQ("ObjectDisposedException", Raised([&] { encrypt.Write(plain); }));

    brannoc::CryptoStream decrypt(aes, brannoc::CryptoStream::kDecrypt);
    decrypt.Write(cipher);
    EXPECT_EQ(plain, decrypt.Close());

    brannoc::CryptoStream empty(aes, brannoc::CryptoStream::kEncrypt);
    // Even empty input is padded to one whole block, so cipher text has at least 16 bytes.
    EXPECT_EQ(16u, empty.Close().size());

    // Wrong key, cut cipher text, nothing at all: each a cryptographic error.
    brannoc::RijndaelManaged other;
    // Parentheses matter here: this is 32 bytes of value 7, while braces would make a two-byte
    // key.
    other.SetKey(Bytes(32, 7));
    other.SetIV(aes.IV());
    const std::pair<const brannoc::RijndaelManaged*, Bytes> bad[] = {
        {&other, cipher}, {&aes, Bytes(cipher.begin(), cipher.begin() + 20)}, {&aes, Bytes()}};
    for (const auto& [key, data] : bad)
    {
        brannoc::CryptoStream stream(*key, brannoc::CryptoStream::kDecrypt);
        stream.Write(data);
        // Only Close is expected to raise, since the end of the data must be known before padding
        // can be checked. The size tells the rows apart in a failure message: 32, 20 or 0.
        EXPECT_EQ("CryptographicException", Raised([&] { stream.Close(); })) << data.size();
    }
    brannoc::RijndaelManaged unset;
    // The constructor itself refuses a cipher with no key and IV set, before any data is written.
    EXPECT_EQ("CryptographicException", Raised([&] { brannoc::CryptoStream s(unset, brannoc::CryptoStream::kEncrypt); }));
    EXPECT_EQ("CryptographicException", Raised([&] { unset.SetKey(Bytes(20)); }));
    EXPECT_EQ("CryptographicException", Raised([&] { unset.SetIV(Bytes(8)); }));
}
} // namespace
