// The user defaults with values and files that once lost the whole store: non-finite and out-of-range numbers,
// single damaged entries, and syncs racing each other.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "LogCapture.h"
#include "PreferencesStoreTest.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Runtime/Utilities/PlayerPrefs.h"

namespace
{
// A file that cannot be opened adds no characters, so it reads as an empty string and the
// comparison in the test fails instead of throwing.
std::string ReadPreferencesFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Matches part of a line's text, and only in lines logged as warnings: the same words logged as an
// error do not count.
bool HasWarning(const LogCapture& log, const std::string& text)
{
    for (const LogCapture::Line& line : log.Lines())
        if (line.kind == LogType_Warning && line.text.find(text) != std::string::npos)
            return true;
    return false;
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class PreferencesMendTest : public PreferencesStoreTest
{
protected:
    // The folder is newly made for each test, so no store file exists yet and a test may delete
    // everything in it.
    void SetUp() override { UseStoreIn("korva_prefs_mend", "UserDefaults.json"); }
    // Null when the value is no NSNumber, so callers that go on to use it check it first. The raw
    // pointer does not own the number; fetch it again after a set or a Reopen.
    const NSNumber* Number(const char* key)
    {
        return dynamic_cast<const NSNumber*>(NSUserDefaults::standardUserDefaults()->objectForKey(key).get());
    }
};

// The same value, NaN equal to NaN and the sign of zero kept.
bool SameDouble(double a, double b)
{
    // NaN compares unequal even to itself, so it has to be handled before the == below.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // 0.0 == -0.0 is true, so the sign bit is what tells a lost minus sign.
    return a == b && std::signbit(a) == std::signbit(b);
}
}

TEST_F(PreferencesMendTest, NonFiniteAndExtremeNumbersRoundTripAndKeepTheOtherValues)
{
    NSUserDefaults* defaults = NSUserDefaults::standardUserDefaults();
    // The code picks the setter and is also the type code expected after loading. Float rows hold
    // the float widened to double, because (double)1e30F is not the same number as 1e30 and the
    // comparison is exact.
    const struct
    {
        const char* key;
        char typeCode;
        double value;
    } floats[] = {
        {"nanFloat", 'f', kNaN},          {"infFloat", 'f', kInf},       {"negInfFloat", 'f', -kInf},
        {"hugeFloat", 'f', (double)1e30F}, {"negZeroFloat", 'f', -0.0},  {"maxFloat", 'f', (double)FLT_MAX},
        {"nanDouble", 'd', kNaN},         {"negInfDouble", 'd', -kInf},  {"maxDouble", 'd', DBL_MAX},
        {"tinyDouble", 'd', 4.9e-324},
    };
    for (const auto& f : floats)
    {
        if (f.typeCode == 'f')
            defaults->setFloat((float)f.value, f.key);
        else
            defaults->setDouble(f.value, f.key);
    }
    // With a 64-bit long these need all 64 bits; passing through a double, which holds 53, would
    // turn LONG_MAX into 2^63.
    defaults->setInteger(LONG_MAX, "maxLong");
    defaults->setInteger(LONG_MIN, "minLong");
    // Ordinary values beside the special ones, to show that they are not lost along with them.
    PlayerPrefs::SetInt("coins", 250);
    PlayerPrefs::SetString("name", "Bea");
    {
        // The capture covers just the save, which must succeed without logging anything.
        LogCapture log;
        ASSERT_TRUE(defaults->synchronize());
        EXPECT_TRUE(log.Lines().empty());
    }
    // JSON has no NaN or infinity and nlohmann::json writes them as null, so a null in the text
    // would mean that a value was lost on saving.
    EXPECT_EQ(ReadPreferencesFile(m_Path).find("null"), std::string::npos) << ReadPreferencesFile(m_Path);

    Reopen();
    // Loading happens on the first use after Reopen, so a capture started here still sees what the
    // load logs.
    LogCapture log;
    for (const auto& f : floats)
    {
        const NSNumber* number = Number(f.key);
        ASSERT_NE(number, nullptr) << f.key;
        // The type has to survive as well: a float that came back as a double would have the right
        // value but the wrong code.
        EXPECT_EQ(number->objCType()[0], f.typeCode) << f.key;
        EXPECT_TRUE(SameDouble(number->doubleValue(), f.value)) << f.key << ": " << number->doubleValue();
    }
    // The defaults are ordinary numbers, so a missing key cannot pass for a stored NaN or
    // infinity.
    EXPECT_TRUE(std::isnan(PlayerPrefs::GetFloat("nanFloat", 1.0F)));
    EXPECT_EQ(PlayerPrefs::GetFloat("infFloat", 1.0F), std::numeric_limits<float>::infinity());
    EXPECT_EQ(Number("maxLong")->longLongValue(), LONG_MAX);
    EXPECT_EQ(Number("minLong")->longLongValue(), LONG_MIN);
    EXPECT_EQ(PlayerPrefs::GetInt("coins", 0), 250);
    EXPECT_STREQ(PlayerPrefs::GetString("name", "").c_str(), "Bea");
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front().text;
    EXPECT_NE(access((m_Path + ".corrupt").c_str(), F_OK), 0) << "nothing was put aside";
}

TEST_F(PreferencesMendTest, ADamagedEntryIsLeftOutAndTheOthersLoad)
{
    // Each text is valid JSON by itself, so the file still parses as a whole and the fault lies in
    // one entry.
    const char* const badEntries[] = {
        "null",
        "5",                                      // a number without its type code
        "[1]",
        "{\"type\": \"z\", \"value\": 1}",         // unknown type code
        "{\"type\": \"ff\", \"value\": 1}",        // type code of two letters
        "{\"type\": \"i\"}",                       // no value
        "{\"value\": 1}",                          // no type
        "{\"type\": \"f\", \"value\": \"fast\"}",  // text that is no non-finite value
        "{\"type\": \"q\", \"value\": \"12\"}",    // text under an integer code
        "{\"type\": \"q\", \"value\": null}",      // what a non-finite float used to be saved as
    };
    int index = 0;
    for (const char* bad : badEntries)
    {
        SCOPED_TRACE(bad);
        // The star stands outside the quotes so that the shell expands it. This also removes the
        // previous round's .corrupt copy, which could otherwise be mistaken for this round's.
        std::system(("rm -f '" + m_Folder + "'/*").c_str());
        // Good entries stand on both sides of the bad one in the text.
        const std::string file = std::string("{\"best\": {\"type\": \"q\", \"value\": 120}, \"bad\": ") + bad +
                                 ", \"volume\": {\"type\": \"f\", \"value\": 0.75}, \"name\": \"Bea\"}";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is loaded.
        std::ofstream(m_Path, std::ios::binary) << file;
        Reopen();
        LogCapture log;
        // This first read triggers the load, so the warning checked below falls inside the
        // capture.
        EXPECT_EQ(PlayerPrefs::GetInt("best", 0), 120);
        EXPECT_EQ(PlayerPrefs::GetFloat("volume", 0.0F), 0.75F);
        EXPECT_STREQ(PlayerPrefs::GetString("name", "").c_str(), "Bea");
        EXPECT_FALSE(PlayerPrefs::HasKey("bad"));
        EXPECT_TRUE(HasWarning(log, "'bad'"));
        EXPECT_FALSE(log.HasError("damaged"));
        EXPECT_EQ(ReadPreferencesFile(m_Path + ".corrupt"), file) << "the file as found is kept";

        // The next save keeps the good values; the copy stays.
        PlayerPrefs::SetInt("gems", 3);
        PlayerPrefs::Sync();
        Reopen();
        EXPECT_EQ(PlayerPrefs::GetInt("best", 0), 120);
        EXPECT_EQ(PlayerPrefs::GetInt("gems", 0), 3);
        // Neither the save nor the second load may touch the copy, which still holds the entry
        // that was dropped.
        EXPECT_EQ(ReadPreferencesFile(m_Path + ".corrupt"), file);
        ++index;
    }

    // A file of finite values as it has always been written loads without a word.
    std::system(("rm -f '" + m_Folder + "'/*").c_str());
    std::ofstream(m_Path, std::ios::binary)
        << "{\n \"best\": {\n  \"type\": \"q\",\n  \"value\": 120\n },\n \"name\": \"Bea\",\n"
           " \"volume\": {\n  \"type\": \"f\",\n  \"value\": 0.75\n }\n}\n";
    Reopen();
    LogCapture log;
    EXPECT_EQ(PlayerPrefs::GetInt("best", 0), 120);
    EXPECT_EQ(PlayerPrefs::GetFloat("volume", 0.0F), 0.75F);
    EXPECT_TRUE(log.Lines().empty());
    // The folder was emptied after the last round, so a copy found here could come only from this
    // load.
    EXPECT_NE(access((m_Path + ".corrupt").c_str(), F_OK), 0);
}

TEST_F(PreferencesMendTest, NumbersConvertToIntegersWithDefinedResults)
{
    // Casting NaN or an out-of-range double to an integer is undefined in C++, so the results are
    // fixed here: NaN gives 0, values past an end give that end, and fractions are cut toward
    // zero. 3e9 fits a long long but is clamped to INT_MAX as an int.
    const struct
    {
        double value;
        long long asLongLong;
        int asInt;
    } cases[] = {
        {kNaN, 0, 0},
        {kInf, LLONG_MAX, INT_MAX},
        {-kInf, LLONG_MIN, INT_MIN},
        {1e30, LLONG_MAX, INT_MAX},
        {-1e30, LLONG_MIN, INT_MIN},
        {9223372036854775808.0, LLONG_MAX, INT_MAX}, // 2^63, just past the end
        {-9223372036854775808.0, LLONG_MIN, INT_MIN}, // -2^63, the end itself
        {3e9, 3000000000LL, INT_MAX},
        {2.9, 2, 2},
        {-2.9, -2, -2},
    };
    for (const auto& c : cases)
    {
        // The result must not depend on the type code the number was made with.
        for (const NSNumber& number : {NSNumber('f', c.value), NSNumber('d', c.value), NSNumber(c.value)})
        {
            EXPECT_EQ(number.longLongValue(), c.asLongLong) << c.value;
            EXPECT_EQ(number.intValue(), c.asInt) << c.value;
        }
    }
    NSUserDefaults::standardUserDefaults()->setFloat(1e30F, "big");
    EXPECT_EQ(Number("big")->longLongValue(), LLONG_MAX);

    // Integers in the file beyond the 64-bit range, or written as floating-point numbers.
    std::ofstream(m_Path, std::ios::binary) << "{\"unsigned\": {\"type\": \"Q\", \"value\": 18446744073709551615},"
                                               " \"huge\": {\"type\": \"q\", \"value\": 1e300},"
                                               " \"tiny\": {\"type\": \"q\", \"value\": -1e300},"
                                               " \"fraction\": {\"type\": \"i\", \"value\": 7.9},"
                                               " \"max\": {\"type\": \"q\", \"value\": 9223372036854775807}}";
    Reopen();
    LogCapture log;
    // 18446744073709551615 is 2^64 - 1; reinterpreted as signed it would be -1, but LLONG_MAX is
    // expected. 7.9 under an integer code loses its fraction and gives 7.
    const struct
    {
        const char* key;
        long long value;
    } stored[] = {{"unsigned", LLONG_MAX}, {"huge", LLONG_MAX}, {"tiny", LLONG_MIN}, {"fraction", 7}, {"max", LLONG_MAX}};
    for (const auto& s : stored)
    {
        ASSERT_NE(Number(s.key), nullptr) << s.key;
        EXPECT_EQ(Number(s.key)->longLongValue(), s.value) << s.key;
    }
    EXPECT_EQ(PlayerPrefs::GetInt("fraction", 0), 7);
    // Clamping and truncating are conversions, not damage, so no entry is reported.
    EXPECT_TRUE(log.Lines().empty());
}

namespace
{
// Checks every file the store writes: the counter it holds never goes back.
std::mutex gWritesMutex;
// The highest counter written so far. The writing threads touch it and gOlderWrites under
// gWritesMutex; the test reads both after joining them.
long long gLastWritten = 0;
int gOlderWrites = 0;

// Stands in for fwrite and passes the data on unchanged. Parsing is set not to throw: text that is
// no JSON object with a counter is written without being checked.
size_t CheckedWrite(const void* data, size_t size, size_t count, FILE* file)
{
    const nlohmann::json root =
        nlohmann::json::parse(std::string(static_cast<const char*>(data), size * count), nullptr, false);
    if (root.is_object() && root.contains("counter"))
    {
        const long long written = root["counter"]["value"].get<long long>();
        std::lock_guard<std::mutex> lock(gWritesMutex);
        // An equal value is not older, as two syncs may save the same state.
        if (written < gLastWritten)
            ++gOlderWrites;
        else
            gLastWritten = written;
    }
    return std::fwrite(data, size, count, file);
}
}

TEST_F(PreferencesMendTest, ASyncNeverWritesASnapshotOlderThanTheFileItReplaces)
{
    NSUserDefaults* defaults = NSUserDefaults::standardUserDefaults();
    NSUserDefaults::setWriteFunctionForTesting(&CheckedWrite);
    std::mutex setMutex;
    long long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&]() {
            for (int i = 0; i < 60; ++i)
            {
                {
                    // The lock joins the increment and the set, so the store receives the values
                    // in rising order. The sync stays outside it, so that syncs of different
                    // threads can overlap.
                    std::lock_guard<std::mutex> lock(setMutex);
                    defaults->setInteger((long)++counter, "counter");
                }
                defaults->synchronize();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    NSUserDefaults::setWriteFunctionForTesting(nullptr);
    EXPECT_EQ(gOlderWrites, 0) << "a sync replaced a newer file with an older snapshot";
    // Each set is followed by a sync in the same thread, so the last of the 4 * 60 = 240 values
    // must have been written by the time the threads are joined.
    EXPECT_EQ(gLastWritten, counter);
    Reopen();
    // The hook sees what was written; reopening shows which write ended up as the store file.
    EXPECT_EQ(Number("counter")->longLongValue(), counter) << "the file holds the last value";
}

TEST_F(PreferencesMendTest, ANonFiniteFloatSurvivesIntoTheNextRunWithTheOtherValues)
{
    // Saving and loading run in separate processes, so nothing but the file can carry the values
    // over.
    const std::string program = PREFERENCES_PROGRAM_PATH;
    ASSERT_EQ(std::system(("'" + program + "' write-special '" + m_Path + "'").c_str()), 0);
    std::string text;
    // An ASSERT inside the helper only leaves the helper; this wrapper stops the test too. With
    // 2>&1, anything printed to stderr also lands in the compared text.
    ASSERT_NO_FATAL_FAILURE(ReadCommandOutput("'" + program + "' read-special '" + m_Path + "' 2>&1", text));
    // NaN is printed as a 0 or 1 flag, since its printed form can vary, for example in its sign.
    EXPECT_EQ(text, "best_score int 1234\n"
                    "gems int 77\n"
                    "volume nan 1\n"
                    "speed float inf\n"
                    "skin string Stripes\n");
}
