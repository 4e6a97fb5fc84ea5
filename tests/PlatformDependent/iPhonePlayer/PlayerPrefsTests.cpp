/*
 * Checks typed preferences from their in-memory values to the JSON file behind them. PlayerPrefs
 * and NSUserDefaults work on one process-wide standard store, so values set through either show up
 * in the other. Setters change memory only; Sync or synchronize writes the file, and after Reopen
 * the next use reads it again, which is how the tests tell saved values from unsaved ones. The
 * fixture gives each test a path of its own before the store is used. Further tests force a
 * failing write, damaged files, a second process and concurrent threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "LogCapture.h"
#include "PreferencesStoreTest.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Runtime/Utilities/PlayerPrefs.h"

namespace
{
// Reads in binary, so comparisons cover the exact bytes. A file that cannot be opened gives an
// empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// A store file in a folder of its own, removed with everything in it.
class PlayerPrefsTest : public PreferencesStoreTest
{
protected:
    // The file gets a subfolder to itself, which lets a test count what a save leaves there.
    void SetUp() override { UseStoreIn("korva_prefs", "Store/UserDefaults.json"); }
};

// Stands in for fwrite: it writes half of the items and returns that short count, as a full disk
// might. For 100 items it reports 50, which the caller must take as a failure.
size_t HalfWrite(const void* data, size_t size, size_t count, FILE* file)
{
    return std::fwrite(data, size, count / 2, file);
}
}

// Covers key conversion, reads of the wrong kind, and deletion, all in memory. A read of another
// kind gives the caller's default and does not convert, apart from bools read as ints and doubles
// read as floats.
TEST_F(PlayerPrefsTest, KindsStayApartAndKeysConvertAtSigns)
{
    NSUserDefaults* defaults = NSUserDefaults::standardUserDefaults();
    // An at sign in a key becomes an underscore, for setting, reading and HasKey alike, so "a@b"
    // and "a_b" name the same entry.
    EXPECT_TRUE(PlayerPrefs::SetInt("a@b", 5));
    EXPECT_EQ(PlayerPrefs::GetInt("a_b", 0), 5);
    EXPECT_TRUE(PlayerPrefs::HasKey("a@b"));
    EXPECT_TRUE(PlayerPrefs::SetInt("x@y@z", 9));
    EXPECT_EQ(PlayerPrefs::GetInt("x_y_z", 0), 9);
    // Asks the store directly, since PlayerPrefs would convert the key and could not show which
    // form was stored.
    EXPECT_NE(defaults->objectForKey("x_y_z"), nullptr);
    EXPECT_EQ(defaults->objectForKey("x@y@z"), nullptr);

    EXPECT_TRUE(PlayerPrefs::SetFloat("f", 1.5F));
    EXPECT_TRUE(PlayerPrefs::SetInt("i", 3));
    EXPECT_TRUE(PlayerPrefs::SetString("s", "text"));
    defaults->setBool(true, "c");
    defaults->setBool(false, "c0");
    defaults->setDouble(0.25, "d");
    defaults->setInteger(1L << 40, "q");

    struct Case
    {
        const char* what;
        int gotInt;
        int expectedInt;
    };
    // The reads happen while the table is built. The defaults differ from the stored values, so a
    // returned default cannot pass for a hit.
    const Case ints[] = {
        {"float read as int gives the default", PlayerPrefs::GetInt("f", 7), 7},
        {"int", PlayerPrefs::GetInt("i", 7), 3},
        {"string read as int gives the default", PlayerPrefs::GetInt("s", 1), 1},
        {"bool from other code", PlayerPrefs::GetInt("c", 7), 1},
        {"false bool from other code", PlayerPrefs::GetInt("c0", 7), 0},
        {"double read as int gives the default", PlayerPrefs::GetInt("d", 7), 7},
        {"absent", PlayerPrefs::GetInt("none", 7), 7},
    };
    for (const Case& c : ints)
        EXPECT_EQ(c.gotInt, c.expectedInt) << c.what;

    EXPECT_EQ(PlayerPrefs::GetFloat("i", 2.5F), 2.5F) << "an int is not a float";
    EXPECT_EQ(PlayerPrefs::GetFloat("f", 2.5F), 1.5F);
    EXPECT_EQ(PlayerPrefs::GetFloat("d", 2.5F), 0.25F) << "a double reads as a float";
    EXPECT_EQ(PlayerPrefs::GetFloat("s", 2.5F), 2.5F);
    EXPECT_TRUE(PlayerPrefs::HasKey("s"));
    EXPECT_STREQ(PlayerPrefs::GetString("s", "d").c_str(), "text");
    EXPECT_STREQ(PlayerPrefs::GetString("i", "d").c_str(), "d") << "a number is not a string";
    EXPECT_STREQ(PlayerPrefs::GetString("none", "fallback").c_str(), "fallback");
    EXPECT_STREQ(PlayerPrefs::GetString("none", "").c_str(), "");
    EXPECT_FALSE(Exists(m_Path)) << "setters do not write the file";

    // Deleting a key that does not exist has no effect and is no error.
    PlayerPrefs::DeleteKey("absent");
    PlayerPrefs::DeleteKey("i");
    EXPECT_FALSE(PlayerPrefs::HasKey("i"));
    EXPECT_TRUE(PlayerPrefs::HasKey("f"));
    PlayerPrefs::DeleteAll();
    EXPECT_EQ(defaults->dictionaryRepresentation()->count(), 0u) << "other code's keys go too";
    // Clearing an already empty store must work as well.
    PlayerPrefs::DeleteAll();
    EXPECT_FALSE(PlayerPrefs::HasKey("s"));
}

TEST_F(PlayerPrefsTest, SyncedStoreReopensWithEveryKindAndTypeCode)
{
    NSUserDefaults* defaults = NSUserDefaults::standardUserDefaults();
    PlayerPrefs::SetInt("int", -42);
    PlayerPrefs::SetFloat("float", 0.1F);
    // A line break and a three-byte UTF-8 character, both of which have to survive the JSON text.
    PlayerPrefs::SetString("string", "line\nbreak \xE2\x82\xAC");
    // An empty string must come back as a present key, not as a missing one.
    PlayerPrefs::SetString("empty", "");
    defaults->setBool(true, "bool");
    defaults->setDouble(1.0 / 3.0, "double");
    // Too large for 32 bits, so it shows that whole numbers keep their full width in the file.
    defaults->setInteger(-(1L << 50), "long");
    PlayerPrefs::Sync();
    ASSERT_TRUE(Exists(m_Path));

    Reopen();
    // Fetched again because Reopen replaces the standard store; the old pointer would still show
    // the values from before.
    defaults = NSUserDefaults::standardUserDefaults();
    // The type code decides which getters accept a value after loading. Ints come back with the
    // same code as long integers, while bool, float and double keep codes of their own.
    const struct
    {
        const char* key;
        const char* typeCode;
    } numbers[] = {{"int", "q"}, {"float", "f"}, {"bool", "c"}, {"double", "d"}, {"long", "q"}};
    for (const auto& n : numbers)
    {
        const NSNumber* number = dynamic_cast<const NSNumber*>(defaults->objectForKey(n.key).get());
        ASSERT_NE(number, nullptr) << n.key;
        EXPECT_STREQ(number->objCType(), n.typeCode) << n.key;
    }
    EXPECT_EQ(PlayerPrefs::GetInt("int", 0), -42);
    // 0.1F has no exact binary form, so an exact match needs enough digits in the file.
    EXPECT_EQ(PlayerPrefs::GetFloat("float", 0.0F), 0.1F) << "floats come back exactly";
    EXPECT_EQ(PlayerPrefs::GetInt("float", 9), 9);
    EXPECT_STREQ(PlayerPrefs::GetString("string", "").c_str(), "line\nbreak \xE2\x82\xAC");
    EXPECT_TRUE(PlayerPrefs::HasKey("empty"));
    EXPECT_EQ(PlayerPrefs::GetInt("bool", 0), 1);
    EXPECT_EQ(dynamic_cast<const NSNumber*>(defaults->objectForKey("double").get())->doubleValue(), 1.0 / 3.0);
    EXPECT_EQ(dynamic_cast<const NSNumber*>(defaults->objectForKey("long").get())->longLongValue(), -(1L << 50));
    // Four keys set through PlayerPrefs and three set directly on the store.
    EXPECT_EQ(defaults->dictionaryRepresentation()->count(), 7u);
}

// Saves kept = 1, changes it to 2 in memory and makes the next save fail halfway. The file must
// still hold 1 while memory holds 2, and reopening goes back to 1.
TEST_F(PlayerPrefsTest, FailedWriteKeepsTheOldFile)
{
    PlayerPrefs::SetInt("kept", 1);
    PlayerPrefs::Sync();
    const std::string before = ReadFile(m_Path);

    PlayerPrefs::SetInt("kept", 2);
    PlayerPrefs::SetString("new", "value");
    NSUserDefaults::setWriteFunctionForTesting(&HalfWrite);
    {
        LogCapture log;
        EXPECT_FALSE(NSUserDefaults::standardUserDefaults()->synchronize());
        EXPECT_TRUE(log.HasError("Could not save the user defaults")) << "the failure is logged";
    }
    // The replacement is shared by the whole process, so it is removed before anything else saves.
    NSUserDefaults::setWriteFunctionForTesting(nullptr);
    EXPECT_EQ(ReadFile(m_Path), before);
    EXPECT_EQ(PlayerPrefs::GetInt("kept", 0), 2) << "memory keeps the new values";

    // No temporary file is left behind.
    const std::string command = "test $(ls -A '" + m_Folder + "/Store' | wc -l) -eq 1";
    // The command succeeds only when the folder has exactly one entry, the store file itself.
    EXPECT_EQ(std::system(command.c_str()), 0);

    Reopen();
    EXPECT_EQ(PlayerPrefs::GetInt("kept", 0), 1);
    EXPECT_FALSE(PlayerPrefs::HasKey("new"));
}

TEST_F(PlayerPrefsTest, CorruptFileIsKeptAsideAndTheStoreStartsEmpty)
{
    // A damaged entry in a valid file is left out alone (PreferencesMendTests).
    const char* const corruptions[] = {
        "{\"a\": {\"type\": \"i\", \"value\": 1", // cut short
        "[1, 2, 3]",                             // not an object
        "{\"a\": {\"type\": \"i\", \"value\": 1}} trailing", // text after the object
    };
    // Selects the expected name of the file set aside: ".corrupt" first, then ".corrupt1" and
    // ".corrupt2", since the earlier ones are still in the folder.
    int index = 0;
    for (const char* corrupt : corruptions)
    {
        // Setting the path makes the next use load again, so the damaged text can be written below
        // before HasKey reads it.
        NSUserDefaults::setStandardStorePath(m_Path);
        std::system(("mkdir -p '" + m_Folder + "/Store'").c_str());
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before the store opens it.
        std::ofstream(m_Path, std::ios::binary) << corrupt;
        {
            LogCapture log;
            EXPECT_FALSE(PlayerPrefs::HasKey("a")) << corrupt;
            EXPECT_TRUE(log.HasError("damaged")) << corrupt;
        }
        const std::string aside = m_Path + ".corrupt" + (index == 0 ? std::string() : std::to_string(index));
        EXPECT_EQ(ReadFile(aside), corrupt) << "kept aside unchanged";

        PlayerPrefs::SetInt("b", 2);
        PlayerPrefs::Sync();
        EXPECT_EQ(ReadFile(aside), corrupt) << "not overwritten by the next save";
        Reopen();
        EXPECT_EQ(PlayerPrefs::GetInt("b", 0), 2);
        ++index;
    }
}

// One process writes and ends, a second one reads, so only what reached the file can appear. The
// value that was never synced must be missing.
TEST_F(PlayerPrefsTest, ValuesSurviveIntoTheNextRunOnlyWhenSynced)
{
    const std::string program = PREFERENCES_PROGRAM_PATH;
    ASSERT_EQ(std::system(("'" + program + "' write '" + m_Path + "'").c_str()), 0);

    std::string text;
    // The helper reports through fatal assertions, which end only the helper; the macro stops this
    // test as well.
    ASSERT_NO_FATAL_FAILURE(ReadCommandOutput("'" + program + "' read '" + m_Path + "'", text));
    // The -1 lines are reads of the wrong kind that gave the default. The name is split into two
    // literals because the "a" after \xA9 would otherwise count as another hex digit.
    EXPECT_EQ(text, "best_score int 1234\n"
                    "best_score float -1\n"
                    "volume float 0.75\n"
                    "volume int -1\n"
                    "name string B\xC3\xA9" "a \"quoted\"\n"
                    "sound int 1\n"
                    "ratio float 2.5\n"
                    "unsynced has 0\n");

    // Within one run, an unsynced value is read back at once.
    PlayerPrefs::SetInt("unsynced", 1);
    EXPECT_EQ(PlayerPrefs::GetInt("unsynced", 0), 1);
}

TEST_F(PlayerPrefsTest, ThreadsSetAndSaveTogether)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t]() {
            for (int i = 0; i < 50; ++i)
            {
                // Each thread has its own keys, such as "t2_17", so the threads compete for the
                // store but never for a value.
                PlayerPrefs::SetInt(("t" + std::to_string(t) + "_" + std::to_string(i)).c_str(), i);
                if (i % 10 == 0)
                    PlayerPrefs::Sync();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // The last save inside each loop comes at i = 40, so this one makes sure that the values after
    // it are in the file.
    PlayerPrefs::Sync();
    Reopen();
    // All 200 keys must be there; the default of -1 cannot be mistaken for a stored value, as
    // those start at 0.
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(PlayerPrefs::GetInt(("t" + std::to_string(t) + "_" + std::to_string(i)).c_str(), -1), i);
}

// A background thread may hold the store while the engine resets it at shutdown or a test moves it: the pointer
// handed out before stays usable, and the next use of the standard store reads the file again.
TEST_F(PlayerPrefsTest, AStoreHandedOutStaysUsableAfterAReset)
{
    NSUserDefaults* held = NSUserDefaults::standardUserDefaults();
    PlayerPrefs::SetInt("kept", 7);
    PlayerPrefs::Sync();
    std::atomic<bool> stop(false);
    // Keeps fetching and reading the standard store while the loop below replaces it, so a store
    // freed too early would be used here.
    std::thread reader([&] {
        while (!stop)
            NSUserDefaults::standardUserDefaults()->dictionaryRepresentation();
    });
    for (int i = 0; i < 100; ++i)
    {
        if (i % 2 == 0)
            NSUserDefaults::resetStandardUserDefaults();
        else
            Reopen();
    }
    stop = true;
    reader.join();
    // The value was synced before the resets, so a freshly loaded store must find it again.
    EXPECT_EQ(PlayerPrefs::GetInt("kept", 0), 7);

    // A store elsewhere with other values: the held one must not have become it.
    NSUserDefaults::setStandardStorePath(m_Folder + "/Other/UserDefaults.json");
    PlayerPrefs::SetInt("a", 1);
    PlayerPrefs::SetInt("b", 2);
    // The held store is still alive, so a new one cannot have the same address.
    EXPECT_NE(NSUserDefaults::standardUserDefaults(), held);
    ASSERT_NE(held->dictionaryRepresentation(), nullptr);
    // The two stores differ in size: the held one still has only "kept", while the new one has "a"
    // and "b".
    EXPECT_EQ(held->dictionaryRepresentation()->count(), 1u);
}

TEST(UserDefaultsTest, DefaultLocationIsTheUserDataFolder)
{
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    const std::string restore = saved != nullptr ? saved : "";
    setenv("XDG_DATA_HOME", "/data/home", 1);
    const std::string path = NSUserDefaults::defaultStorePath();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(path.rfind("/data/home/", 0), 0u) << path;
    EXPECT_NE(path.find("/UserDefaults.json"), std::string::npos) << path;
    setenv("XDG_DATA_HOME", "relative", 1); // not absolute: ignored
    EXPECT_EQ(NSUserDefaults::defaultStorePath().find("relative"), std::string::npos);
    // A variable that was not set before is removed again, since an empty value is not the same as
    // none.
    if (saved != nullptr)
        setenv("XDG_DATA_HOME", restore.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}
