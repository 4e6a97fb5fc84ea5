// The encrypted preferences store: stored keys and forms, round trips under every switch combination, unreadable
// values, salt changes, key settings, the self-test and the scene manager.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "CryptoPrefsTestSupport.h"
#include "KorvaEngine/PlayerPrefs.h"
#include "LogCapture.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Scripting/TextAsset.h"

using Game::CryptoPlayerPrefs;

namespace
{
// One setting of the store's two steps, passed to Switches in this order. The steps are
// independent, so values can be enciphered, XORed, both or neither.
struct SwitchSet
{
    bool rijndael;
    bool xorStep;
};
// The four combinations. One test crosses this table with itself to read values under switches
// they weren't written with.
const SwitchSet kAllSwitches[] = {{true, true}, {true, false}, {false, true}, {false, false}};

// Names the combination in failure messages, since the loops would otherwise not show which one
// failed.
std::string Label(const SwitchSet& s)
{
    return std::string("rijndael ") + (s.rijndael ? "on" : "off") + ", xor " + (s.xorStep ? "on" : "off");
}

// Counts error lines only, so ordinary log output doesn't disturb tests that expect an exact
// number of errors.
size_t ErrorCount(const LogCapture& log)
{
    size_t count = 0;
    for (const LogCapture::Line& line : log.Lines())
        count += line.kind == LogType_Error ? 1 : 0;
    return count;
}

// Follows one value through each stage with fixed numbers, so a change in hashing, operands or
// enciphering shows up at the stage that caused it. Such a change would make preferences already
// stored unreadable.
TEST_F(CryptoPrefsTest, KnownVectorIsReproduced)
{
    CryptoPlayerPrefs::SetInt(S("BestScore"), 5);
    const std::u16string hashed = CryptoPlayerPrefs::hashedKey(u"BestScore");
    EXPECT_EQ(u"27b8f7be31c86dd3518d04d8e25a11f0", hashed);
    const int32_t x = CryptoPlayerPrefs::computeXorOperand(u"BestScore", hashed);
    EXPECT_EQ(14583, x);
    // The plus operand is X & (X << 1): 14583 is 0x38F7, shifted it is 0x71EE, and the two share
    // 0x30E6, which is 12518.
    EXPECT_EQ(12518, CryptoPlayerPrefs::computePlusOperand(x));
    // The value step by itself: 12518 + 5 = 12523, and 12523 ^ 14583 = 2076. The decimal text of
    // that result is what gets enciphered, as the decryption below confirms.
    EXPECT_EQ(2076, (12518 + 5) ^ 14583);
    EXPECT_EQ(u"8f21a11ef806c9035bf60ba5ba7bdd4f", CryptoPlayerPrefs::getEncryptionPassword(hashed));
    EXPECT_EQ("CYR/CTeS8JpX5NL4TFutrA==", StoredText("BestScore"));
    EXPECT_EQ(u"2076", Game::Helper::DecryptString(u"CYR/CTeS8JpX5NL4TFutrA==", u"8f21a11ef806c9035bf60ba5ba7bdd4f"));
    EXPECT_EQ(5, CryptoPlayerPrefs::GetInt(S("BestScore")));
}

TEST_F(CryptoPrefsTest, OperandsWrapAroundIn32Bits)
{
    // A salt near the top makes X overflow; X << 1 drops its high bit.
    CryptoPlayerPrefs::setSalt(std::numeric_limits<int32_t>::max());
    const std::u16string hashed = CryptoPlayerPrefs::hashedKey(u"BestScore");
    const int32_t x = CryptoPlayerPrefs::computeXorOperand(u"BestScore", hashed);
    // 2238 is the part of X that comes from the key; with the salt 12345 it gives the 14583 of the
    // known vector. Here 2238 + 2147483647 passes the signed range and wraps to -2147481411. The
    // sum is written in unsigned arithmetic because signed overflow is undefined in C++.
    EXPECT_EQ(int32_t(uint32_t(2238) + uint32_t(std::numeric_limits<int32_t>::max())), x);
    EXPECT_EQ(int32_t(uint32_t(x) & (uint32_t(x) << 1)), CryptoPlayerPrefs::computePlusOperand(x));
    // 0xE0000000 shifted left loses its top bit and becomes 0xC0000000; the AND keeps 0xC0000000,
    // so bit 0x40000000 must be set.
    EXPECT_EQ(0x40000000, CryptoPlayerPrefs::computePlusOperand(int32_t(0xE0000000u)) & 0x40000000);
    CryptoPlayerPrefs::setSalt(-7);
    // The password is the hash of the hashed key followed by the salt in decimal, so the minus
    // sign is part of the hashed text.
    const std::u16string password = CryptoPlayerPrefs::getEncryptionPassword(hashed);
    EXPECT_EQ(CryptoPlayerPrefs::hashSum(hashed + u"-7"), password) << "negative salt written with its sign";
}

// The keys are reused across combinations, so each write must also replace a value left in another
// stored form. The default 99 is not among the tested numbers; a read that falls back to it fails
// the comparison.
TEST_F(CryptoPrefsTest, EveryValueKindRoundTripsUnderEverySwitchCombination)
{
    // The extremes test the plus operand: the maximum plus a positive operand leaves the 32-bit
    // range, and the read has to undo that exactly.
    const int32_t ints[] = {0, 1, -1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
    const int64_t longs[] = {0, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    // The strings include an empty one, accented letters, a character outside the basic plane that
    // takes two UTF-16 units, and the units FFFE and FFFF, which must not be altered as invalid
    // text.
    const std::u16string strings[] = {u"", u"a|b", u"\u00e4\u00f6\u20ac\U0001F600", u"\xFFFE\xFFFF", u"\x0000x"};
    for (const SwitchSet& s : kAllSwitches)
    {
        Switches(s.rijndael, s.xorStep);
        for (int32_t value : ints)
        {
            CryptoPlayerPrefs::SetInt(S("int"), value);
            EXPECT_EQ(value, CryptoPlayerPrefs::GetInt(S("int"), 99)) << Label(s) << " " << value;
        }
        for (int64_t value : longs)
        {
            CryptoPlayerPrefs::SetLong(S("long"), value);
            EXPECT_EQ(value, CryptoPlayerPrefs::GetLong(S("long"), 99)) << Label(s) << " " << value;
        }
        for (const std::u16string& value : strings)
        {
            CryptoPlayerPrefs::SetString(S("string"), S(value));
            EXPECT_EQ(value, brannoc::ToUTF16(CryptoPlayerPrefs::GetString(S("string")))) << Label(s);
        }
        // -2.5 has a short exact decimal form, so it can be compared for equality although floats
        // are stored as text.
        CryptoPlayerPrefs::SetFloat(S("float"), -2.5f);
        EXPECT_EQ(-2.5f, CryptoPlayerPrefs::GetFloat(S("float"))) << Label(s);
    }
}

TEST_F(CryptoPrefsTest, AbsentKeysGiveTheirDefaults)
{
    EXPECT_EQ(0, CryptoPlayerPrefs::GetInt(S("none")));
    EXPECT_EQ(-4, CryptoPlayerPrefs::GetInt(S("none"), -4));
    EXPECT_EQ(0, CryptoPlayerPrefs::GetLong(S("none")));
    // The smallest long comes back unchanged, so a default may be any value and is not mistaken
    // for a sentinel.
    EXPECT_EQ(std::numeric_limits<int64_t>::min(), CryptoPlayerPrefs::GetLong(S("none"), std::numeric_limits<int64_t>::min()));
    EXPECT_EQ("", brannoc::ToUTF8(CryptoPlayerPrefs::GetString(S("none"))));
    EXPECT_EQ("d", brannoc::ToUTF8(CryptoPlayerPrefs::GetString(S("none"), S("d"))));
    EXPECT_EQ(0.0f, CryptoPlayerPrefs::GetFloat(S("none")));
    // The float default goes through the same seven-digit text.
    const float justAboveTenth = std::nextafter(0.1f, 1.0f);
    // The next float above 0.1f is about 0.10000001. Seven significant digits round it to 0.1, so
    // the caller gets 0.1f and not the default it passed.
    EXPECT_EQ(0.1f, CryptoPlayerPrefs::GetFloat(S("none"), justAboveTenth));
    // Reading with a default must not create the key.
    EXPECT_FALSE(CryptoPlayerPrefs::HasKey(S("none")));
}

TEST_F(CryptoPrefsTest, FloatsComeBackAsTheirSevenDigitText)
{
    // With both steps off the stored text is the plain number, so the seven-digit form can be
    // checked directly.
    Switches(false, false);
    CryptoPlayerPrefs::SetFloat(S("max"), std::numeric_limits<float>::max());
    // The largest float is about 3.4028235E+38. Its seven-digit text is slightly smaller, so
    // parsing it stays finite but doesn't give the maximum back.
    EXPECT_EQ("3.402823E+38", StoredText("max"));
    EXPECT_EQ(3.402823e38f, CryptoPlayerPrefs::GetFloat(S("max")));
    Switches(true, true);
    const float justAboveTenth = std::nextafter(0.1f, 1.0f);
    CryptoPlayerPrefs::SetFloat(S("tenth"), justAboveTenth);
    EXPECT_EQ(0.1f, CryptoPlayerPrefs::GetFloat(S("tenth"))) << "not bit for bit";
    CryptoPlayerPrefs::SetFloat(S("nan"), std::numeric_limits<float>::quiet_NaN());
    // NaN compares unequal to itself, so EXPECT_EQ could not be used here.
    EXPECT_TRUE(std::isnan(CryptoPlayerPrefs::GetFloat(S("nan"))));
    CryptoPlayerPrefs::SetFloat(S("inf"), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(-std::numeric_limits<float>::infinity(), CryptoPlayerPrefs::GetFloat(S("inf")));
}

// Looks beneath the class at the raw preference for each switch setting. An integer is kept as an
// integer preference while enciphering is off and as text once it is on, so code that reads the
// raw store must know the switches.
TEST_F(CryptoPrefsTest, StoredFormsFollowTheSwitches)
{
    const std::u16string hashed = CryptoPlayerPrefs::hashedKey(u"k");
    const int32_t x = CryptoPlayerPrefs::computeXorOperand(u"k", hashed);
    const int32_t p = CryptoPlayerPrefs::computePlusOperand(x);
    // The stored key depends on the key name and not on the switches, so this one string serves
    // all the settings below.
    BrannocString* storedKey = S(hashed);

    Switches(false, true);
    CryptoPlayerPrefs::SetInt(S("k"), 5);
    EXPECT_EQ((p + 5) ^ x, KorvaEngine::PlayerPrefs::GetInt(storedKey)) << "an integer preference";
    Switches(false, false);
    CryptoPlayerPrefs::SetString(S("k"), S("plain"));
    EXPECT_EQ("plain", StoredText("k"));
    Switches(false, true);
    CryptoPlayerPrefs::SetString(S("k"), S(u"A"));
    // Strings are changed unit by unit and cut to 16 bits. With the BestScore operands 12518 and
    // 14583, for example, 'A' (65) would become 12583 ^ 14583 = 2512. The result need not be a
    // printable character.
    EXPECT_EQ(std::u16string(1, char16_t(((uint32_t(p) + u'A') ^ uint32_t(x)) & 0xFFFF)),
              brannoc::ToUTF16(KorvaEngine::PlayerPrefs::GetString(storedKey)));
    Switches(true, false);
    CryptoPlayerPrefs::SetLong(S("k"), -12);
    // With xor off, the enciphered text is the plain signed decimal, so decrypting the raw
    // preference gives the number directly.
    EXPECT_EQ(u"-12", Game::Helper::DecryptString(brannoc::ToUTF16(KorvaEngine::PlayerPrefs::GetString(storedKey)),
                                                  CryptoPlayerPrefs::getEncryptionPassword(hashed)));

    // The empty string enciphered is one padding block; equal values give equal text.
    Switches(true, true);
    CryptoPlayerPrefs::SetString(S("empty"), S(""));
    // One 16-byte block in Base64 takes 24 characters: 20 for the first 15 bytes and 4, padding
    // included, for the last one.
    EXPECT_EQ(24u, StoredText("empty").size());
    CryptoPlayerPrefs::SetString(S("a"), S("same"));
    const std::string first = StoredText("a");
    CryptoPlayerPrefs::SetString(S("a"), S("same"));
    EXPECT_EQ(first, StoredText("a"));
}

TEST_F(CryptoPrefsTest, StoreFileHoldsOnlyHashedKeysAndBase64)
{
    CryptoPlayerPrefs::SetInt(S("BestScore"), 17);
    CryptoPlayerPrefs::SetString(S("name"), S(u"\u00e4|x"));
    CryptoPlayerPrefs::SetLong(S("total"), 1234567890123LL);
    CryptoPlayerPrefs::SetFloat(S("ratio"), 0.25f);
    CryptoPlayerPrefs::Save();

    // Opens the saved file through a separate defaults object, so the check sees what reached the
    // disk. Save has to come first.
    NSUserDefaults file(m_Folder + "/UserDefaults.json");
    std::shared_ptr<NSDictionary> entries = file.dictionaryRepresentation();
    // Exactly the four keys written above; a helper entry stored alongside them would break this
    // count.
    ASSERT_EQ(4u, entries->count());
    const std::regex hexKey("[0-9a-f]{32}");
    // Groups of four characters with an optional padded group at the end. At least one full group
    // is required, so an empty value does not match.
    const std::regex base64("([A-Za-z0-9+/]{4})+([A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?");
    for (const std::string& key : entries->allKeys())
    {
        EXPECT_TRUE(std::regex_match(key, hexKey)) << key;
        NSString* value = entries->objectOfClassForKey<NSString>(key);
        // The lookup asks for a string, so the int, the long and the float must have been stored
        // as text as well.
        ASSERT_NE(nullptr, value) << key;
        EXPECT_TRUE(std::regex_match(std::string(value->UTF8String()), base64)) << value->UTF8String();
    }
    // Read back through a fresh run.
    CryptoPlayerPrefs::ResetForTests();
    EXPECT_EQ(17, CryptoPlayerPrefs::GetInt(S("BestScore")));
    EXPECT_EQ(u"\u00e4|x", brannoc::ToUTF16(CryptoPlayerPrefs::GetString(S("name"))));
    EXPECT_EQ(1234567890123LL, CryptoPlayerPrefs::GetLong(S("total")));
    EXPECT_EQ(0.25f, CryptoPlayerPrefs::GetFloat(S("ratio")));
}

// There are two acceptable outcomes when the switches don't match: the default with exactly one
// logged error, or a wrong number with no error. The store can't detect each mismatch, because an
// XORed integer is still a valid integer.
TEST_F(CryptoPrefsTest, OtherSwitchesGiveWrongValuesOrDefaultsNeverExceptions)
{
    for (const SwitchSet& written : kAllSwitches)
        for (const SwitchSet& read : kAllSwitches)
        {
            if (written.rijndael == read.rijndael && written.xorStep == read.xorStep)
                continue;
            // Clears the previous pair's value, so the read can only see what this pair wrote.
            CryptoPlayerPrefs::DeleteAll();
            Switches(written.rijndael, written.xorStep);
            CryptoPlayerPrefs::SetInt(S("k"), 1000);
            Switches(read.rijndael, read.xorStep);
            // Created after the write and anew for each pair, so the count covers the single read
            // below.
            LogCapture log;
            int32_t value = 0;
            EXPECT_NO_THROW(value = CryptoPlayerPrefs::GetInt(S("k"), -3)) << Label(written) << " / " << Label(read);
            EXPECT_NE(1000, value) << Label(written) << " / " << Label(read);
            if (value == -3)
                EXPECT_EQ(1u, ErrorCount(log)) << Label(written) << " / " << Label(read);
            else
                EXPECT_EQ(0u, ErrorCount(log)) << Label(written) << " / " << Label(read);
        }
}

TEST_F(CryptoPrefsTest, UnreadableValuesGiveTheDefaultWithOneErrorAndStayStored)
{
    // Without key settings the reads would return defaults for a different reason, and the cases
    // below would no longer test unreadable values.
    ASSERT_TRUE(CryptoPlayerPrefs::HasKeySettings());
    const std::u16string hashed = CryptoPlayerPrefs::hashedKey(u"BestScore");
    BrannocString* storedKey = S(hashed);
    struct Case
    {
        const char* name;
        std::u16string stored;
    };
    // Each case fails at a different stage: Base64 decoding, deciphering under the right password,
    // parsing the deciphered text, and a length that isn't a whole block. The cut text is valid
    // Base64, but its 16 characters hold only 12 bytes of a 16-byte block.
    const Case cases[] = {
        {"not Base64", u"not base64!"},
        {"wrong key", Game::Helper::EncryptString(u"2076", u"another password")},
        {"not a number", CryptoPlayerPrefs::encrypt(hashed, u"12x")},
        {"cut cipher text", u"CYR/CTeS8JpX5NL4"},
    };
    for (const Case& c : cases)
    {
        // Written through the plain preferences under the hashed key, which bypasses enciphering
        // and puts the broken text in place as it is.
        KorvaEngine::PlayerPrefs::SetString(storedKey, S(c.stored));
        {
            LogCapture log;
            EXPECT_EQ(42, CryptoPlayerPrefs::GetInt(S("BestScore"), 42)) << c.name;
            EXPECT_EQ(77, CryptoPlayerPrefs::GetLong(S("BestScore"), 77)) << c.name;
            EXPECT_EQ(1.5f, CryptoPlayerPrefs::GetFloat(S("BestScore"), 1.5f)) << c.name;
            // One error for each of the three reads. A failure is reported on each read and not
            // just once per key.
            ASSERT_EQ(3u, ErrorCount(log)) << c.name;
            for (const LogCapture::Line& line : log.Lines())
            {
                EXPECT_NE(std::string::npos, line.text.find("BestScore")) << line.text;
                EXPECT_EQ(std::string::npos, line.text.find(brannoc::ToUTF8(S(c.stored)))) << "value logged";
            }
        }
        // A failed read must neither delete nor rewrite the entry; it may become readable again
        // under the right settings.
        EXPECT_EQ(c.stored, brannoc::ToUTF16(KorvaEngine::PlayerPrefs::GetString(storedKey))) << c.name;
    }
    {
        // A string that does not decipher gives its default too.
        LogCapture log;
        EXPECT_EQ("d", brannoc::ToUTF8(CryptoPlayerPrefs::GetString(S("BestScore"), S("d"))));
        EXPECT_EQ(1u, ErrorCount(log));
    }
    // An unreadable entry doesn't block its key: a normal write replaces it.
    CryptoPlayerPrefs::SetInt(S("BestScore"), 9);
    EXPECT_EQ(9, CryptoPlayerPrefs::GetInt(S("BestScore")));
}

// With enciphering on, strings and numbers are both stored as text, so digits written by SetString
// can be read as a number. 99999999999 is beyond the Int32 maximum of 2147483647 but fits a long,
// and "1.5" is no integer at all.
TEST_F(CryptoPrefsTest, ValueOfAnotherNumberKindIsUnreadable)
{
    CryptoPlayerPrefs::SetString(S("k"), S("99999999999"));
    LogCapture log;
    EXPECT_EQ(3, CryptoPlayerPrefs::GetInt(S("k"), 3)) << "out of Int32 range";
    EXPECT_EQ(99999999999LL, CryptoPlayerPrefs::GetLong(S("k")));
    CryptoPlayerPrefs::SetString(S("k"), S("1.5"));
    EXPECT_EQ(8, CryptoPlayerPrefs::GetLong(S("k"), 8));
    // One error for the Int32 read and one for "1.5"; the successful long read in between adds
    // none.
    EXPECT_EQ(2u, ErrorCount(log));
}

TEST_F(CryptoPrefsTest, NewSaltForgetsOperandsMadeUnderTheOldOne)
{
    // This read makes the operands for "k" under the settings' salt. If setSalt kept them, SetInt
    // would store 7 with the old operands, and the read after the reset, which works them out
    // afresh under 999, would not find 7.
    CryptoPlayerPrefs::GetInt(S("k"));
    CryptoPlayerPrefs::setSalt(999);
    CryptoPlayerPrefs::SetInt(S("k"), 7);
    CryptoPlayerPrefs::ResetForTests(); // the next run
    CryptoPlayerPrefs::setSalt(999);
    EXPECT_EQ(7, CryptoPlayerPrefs::GetInt(S("k")));
    CryptoPlayerPrefs::setSalt(12345);
    EXPECT_NE(7, CryptoPlayerPrefs::GetInt(S("k"), -1)) << "values read back only under their salt";
}

TEST_F(CryptoPrefsTest, DeleteKeyAndDeleteAll)
{
    CryptoPlayerPrefs::SetInt(S("a"), 1);
    CryptoPlayerPrefs::SetString(S("b"), S("x"));
    // A preference written without this class, to show how far DeleteAll reaches.
    KorvaEngine::PlayerPrefs::SetInt(S("plain"), 3);
    EXPECT_TRUE(CryptoPlayerPrefs::HasKey(S("a")));
    EXPECT_FALSE(KorvaEngine::PlayerPrefs::HasKey(S("a"))) << "stored under the digest only";
    CryptoPlayerPrefs::DeleteKey(S("a"));
    EXPECT_FALSE(CryptoPlayerPrefs::HasKey(S("a")));
    EXPECT_TRUE(CryptoPlayerPrefs::HasKey(S("b")));
    CryptoPlayerPrefs::DeleteAll();
    EXPECT_FALSE(CryptoPlayerPrefs::HasKey(S("b")));
    // DeleteAll empties the whole shared store, plain preferences included. Callers that keep
    // other preferences there lose them too.
    EXPECT_FALSE(KorvaEngine::PlayerPrefs::HasKey(S("plain")));
}

// The xor step walks the string's characters, so null raises there. With both steps off null is
// accepted and the key then exists with an empty string, which is why the read gives "" and not
// the default "d".
TEST_F(CryptoPrefsTest, NullStringWithXorRaisesNullReference)
{
    ExpectRaises([] { CryptoPlayerPrefs::SetString(S("k"), nullptr); }, "System.NullReferenceException",
                 "Object reference not set to an instance of an object");
    Switches(false, false);
    CryptoPlayerPrefs::SetString(S("k"), nullptr);
    EXPECT_EQ("", brannoc::ToUTF8(CryptoPlayerPrefs::GetString(S("k"), S("d"))));
}

// The text is a signed 32-bit decimal salt, whitespace, and exactly 26 hex digits in either case,
// which make 13 bytes. The rejected texts include 12 and 14 bytes, a letter that isn't hex, a salt
// one above the Int32 maximum and a third field.
TEST_F(CryptoPrefsTest, KeySettingsText)
{
    struct Case
    {
        const char* text;
        bool valid;
        int32_t salt;
    };
    const Case cases[] = {
        {"12345\n0102030405060708090a0b0c0d", true, 12345},
        {"  -7 \r\n 0102030405060708090A0B0C0D \n", true, -7},
        {"2147483647 00000000000000000000000000", true, 2147483647},
        {"", false, 0},
        {"12345", false, 0},
        {"12345 0102030405060708090a0b0c", false, 0},
        {"12345 0102030405060708090a0b0c0d0e", false, 0},
        {"12345 0102030405060708090a0b0c0g", false, 0},
        {"2147483648 0102030405060708090a0b0c0d", false, 0},
        {"12a45 0102030405060708090a0b0c0d", false, 0},
        {"12345 0102030405060708090a0b0c0d extra", false, 0},
    };
    for (const Case& c : cases)
    {
        int32_t salt = 0;
        brannoc::Bytes derivationSalt;
        EXPECT_EQ(c.valid, CryptoPlayerPrefs::ParseKeySettings(c.text, salt, derivationSalt)) << c.text;
        // The outputs are checked only on success; what they hold after a rejected text is not
        // promised.
        if (c.valid)
        {
            EXPECT_EQ(c.salt, salt);
            EXPECT_EQ(13u, derivationSalt.size());
        }
    }
}

TEST_F(CryptoPrefsTest, WithoutKeySettingsReadsGiveDefaultsAndWritesAreDropped)
{
    // Settings that are absent and settings that don't parse, here with 2 bytes instead of 13,
    // must behave alike.
    const char* const settings[] = {nullptr, "12345 0102"};
    for (const char* text : settings)
    {
        // The reset makes the store look at its settings again; otherwise the result of the
        // earlier lookup would still be in force.
        CryptoPlayerPrefs::ResetForTests();
        s_Settings = text;
        // Puts a well-formed value under the key, so the default below comes from the lack of
        // settings and not from an absent key.
        KorvaEngine::PlayerPrefs::SetString(S(StoredKey("k").c_str()), S("CYR/CTeS8JpX5NL4TFutrA=="));
        LogCapture log;
        EXPECT_EQ(4, CryptoPlayerPrefs::GetInt(S("k"), 4));
        EXPECT_EQ(1u, ErrorCount(log)) << "one error for the settings";
        EXPECT_EQ("d", brannoc::ToUTF8(CryptoPlayerPrefs::GetString(S("k"), S("d"))));
        // Still one error after the second read: reads report the settings once per run, while the
        // dropped write below logs its own line.
        EXPECT_EQ(1u, ErrorCount(log));
        CryptoPlayerPrefs::SetInt(S("other"), 1);
        EXPECT_FALSE(CryptoPlayerPrefs::HasKey(S("other")));
        EXPECT_EQ(2u, ErrorCount(log)) << "the dropped write names the settings' error";
        EXPECT_FALSE(CryptoPlayerPrefs::HasKeySettings());
        for (const LogCapture::Line& line : log.Lines())
            EXPECT_NE(std::string::npos, line.text.find("Settings/CryptoPlayerPrefs")) << line.text;
    }
}

TEST_F(CryptoPrefsTest, KeySettingsComeFromTheResourcesByDefault)
{
    // Creates a resource manager only when there is none yet, so one set up earlier is kept.
    if (GetResourceManagerPtr() == nullptr)
        SetManagerPtrInContext(ManagerContext::kResourceManager,
                               Object::Produce(ClassID(ResourceManager), 0, kMemBaseObject, kCreateObjectDefault));
    // A null source turns off the test's own settings text and leaves the lookup to the resource
    // manager.
    CryptoPlayerPrefs::SetKeySettingsSourceForTests(nullptr);
    {
        LogCapture log;
        EXPECT_FALSE(CryptoPlayerPrefs::HasKeySettings()) << "no such text asset";
        EXPECT_TRUE(log.HasError("Settings/CryptoPlayerPrefs"));
    }
    ::TextAsset* asset =
        static_cast<::TextAsset*>(Object::Produce(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
    asset->SetScriptDontDirty(KorvaStr(kSettings));
    // Registered under the lower-case path, although the error text spells it with capitals: the
    // container is searched by lower-case names.
    GetResourceManager().GetContainer().insert({KorvaStr("settings/cryptoplayerprefs"), PPtr<Object>(asset)});
    // The failed lookup above is remembered, so the new asset is noticed only after a reset.
    CryptoPlayerPrefs::ResetForTests();
    EXPECT_TRUE(CryptoPlayerPrefs::HasKeySettings());
    EXPECT_EQ(12345, CryptoPlayerPrefs::defaultSalt());
    CryptoPlayerPrefs::SetInt(S("BestScore"), 5);
    EXPECT_EQ("CYR/CTeS8JpX5NL4TFutrA==", StoredText("BestScore"));
    // The container is emptied before the asset is destroyed, so no entry is left pointing to a
    // dead object.
    GetResourceManager().GetContainer().clear();
    DestroySingleObject(asset);
}

TEST_F(CryptoPrefsTest, SelfTestPassesLogsEachCheckAndLeavesNothing)
{
    // A setting that differs from the both-on default, so the check at the end can tell whether
    // the self-test puts the switches back.
    Switches(false, true);
    LogCapture log;
    EXPECT_TRUE(CryptoPlayerPrefs::test());
    std::vector<std::string> lines;
    for (const LogCapture::Line& line : log.Lines())
    {
        EXPECT_NE(LogType_Error, line.kind) << line.text;
        lines.push_back(line.text);
    }
    // Beginnings of the 14 lines of one pass, in order. The random checks log no key line of their
    // own, which is why two results follow each other there.
    const char* const expected[] = {
        "INT Bordertest Zero: ok",   "(Key: cryptotest_int; Crypted Key: ",
        "INT Bordertest Max: ok",    "(Key: cryptotest_intmax; Crypted Key: ",
        "INT Bordertest Min: ok",    "(Key: cryptotest_intmin; Crypted Key: ",
        "INT Test Random: ok",       "FLOAT Bordertest Zero: ok",
        "(Key: cryptotest_float; Crypted Key: ", "FLOAT Bordertest Max: ok",
        "(Key: cryptotest_floatmax; Crypted Key: ", "FLOAT Bordertest Min: ok",
        "(Key: cryptotest_floatmin; Crypted Key: ", "FLOAT Test Random: ok",
    };
    // Four passes of 14 lines make 56. The index modulo 14 below picks the expected beginning, so
    // both the order and the wording are fixed.
    ASSERT_EQ(4 * std::size(expected), lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(0u, lines[i].find(expected[i % std::size(expected)])) << i << ": " << lines[i];
    EXPECT_NE(std::string::npos, lines[3].find("; Input value: 2147483647; Saved value: "));
    EXPECT_NE(std::string::npos, lines[3].find("; Return value: 2147483647)"));
    EXPECT_NE(std::string::npos, lines[10].find("; Input value: 3.402823E+38; Saved value: "));
    // No key material in the log.
    for (const std::string& line : lines)
        EXPECT_EQ(std::string::npos, line.find("12345")) << line;

    // Includes the two random-value keys, which don't appear in the expected log lines but have to
    // be removed as well.
    const char* const keys[] = {"cryptotest_int",   "cryptotest_intmax",   "cryptotest_intmin",   "cryptotest_intrand",
                                "cryptotest_float", "cryptotest_floatmax", "cryptotest_floatmin", "cryptotest_floatrand"};
    for (const char* key : keys)
        EXPECT_FALSE(CryptoPlayerPrefs::HasKey(S(key))) << key;
    // The switches are as before: an integer preference of the XOR'd value.
    CryptoPlayerPrefs::SetInt(S("after"), 5);
    const std::u16string hashed = CryptoPlayerPrefs::hashedKey(u"after");
    const int32_t x = CryptoPlayerPrefs::computeXorOperand(u"after", hashed);
    EXPECT_EQ((CryptoPlayerPrefs::computePlusOperand(x) + 5) ^ x, KorvaEngine::PlayerPrefs::GetInt(S(hashed)));
}

TEST_F(CryptoPrefsTest, ManagerSetsSaltAndSwitchesThenRemovesItself)
{
    KorvaEngine::Ref<KorvaEngine::GameObject> holder = KorvaEngine::GameObject::New("Prefs");
    // Inactive before the component is added, so the manager can't apply its default fields before
    // the test has set its own.
    holder->SetActive(false);
    KorvaEngine::Ref<Game::CryptoPlayerPrefsManager> manager = holder->AddComponent<Game::CryptoPlayerPrefsManager>();
    ASSERT_NE(nullptr, manager.Get());
    EXPECT_EQ(12345, manager->salt) << "the settings' salt by default";
    EXPECT_EQ(1, manager->useRijndael);
    EXPECT_EQ(1, manager->useXor);
    manager->salt = 77;
    manager->useRijndael = 0;
    manager->useXor = 0;
    holder->SetActive(true);
    RunFrameAt(1.0);
    // After one frame the component is gone from its object, while the salt and switches it
    // applied stay in force for the calls below.
    EXPECT_EQ(nullptr, holder->GetComponent<Game::CryptoPlayerPrefsManager>().Get());

    CryptoPlayerPrefs::SetInt(S("k"), 5);
    EXPECT_EQ(5, KorvaEngine::PlayerPrefs::GetInt(S(StoredKey("k").c_str()))) << "both steps off";
    const std::u16string hashed = CryptoPlayerPrefs::hashedKey(u"k");
    // The password is built from the manager's salt 77 and no longer from the settings' 12345.
    EXPECT_EQ(CryptoPlayerPrefs::hashSum(hashed + u"77"), CryptoPlayerPrefs::getEncryptionPassword(hashed));
}
} // namespace
