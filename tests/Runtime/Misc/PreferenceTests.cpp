/*
 * Pins down how boolean preferences are stored as text and when the caller's default is returned
 * instead of the stored value.
 */
#include <gtest/gtest.h>

#include "Runtime/Misc/PreferenceHelpers.h"
#include "Runtime/Utilities/PlayerPrefs.h"

TEST(GlobalPreferenceTest, BoolPreferences)
{
    PlayerPrefs::DeleteAll();
    struct Case
    {
        const char* stored; // null: nothing stored
        bool defaultValue;
        bool expected;
    };
    // "YES" appears with both defaults and the result follows the default each time, so the match
    // is case-sensitive and an unrecognised text counts like a missing one.
    const Case cases[] = {
        {"yes", false, true}, {"no", true, false}, {"YES", false, false}, {"YES", true, true},
        {"", true, true},     {"1", false, false}, {nullptr, true, true}, {nullptr, false, false},
    };
    for (const Case& c : cases)
    {
        // Without this, the value of the previous case would answer for the cases that store
        // nothing.
        PlayerPrefs::DeleteAll();
        if (c.stored != nullptr)
            PlayerPrefs::SetString("Key", c.stored);
        EXPECT_EQ(GetGlobalBoolPreference("Key", c.defaultValue), c.expected)
            << (c.stored ? c.stored : "(missing)") << " default " << c.defaultValue;
    }

    SetGlobalBoolPreference("Sent", true);
    // Read through PlayerPrefs to check the stored text itself, not just the round trip.
    EXPECT_EQ(std::string(PlayerPrefs::GetString("Sent", "").c_str()), "yes");
    EXPECT_TRUE(GetGlobalBoolPreference("Sent", false));
    SetGlobalBoolPreference("Sent", false);
    EXPECT_EQ(std::string(GetGlobalPreference("Sent").c_str()), "no");
    EXPECT_FALSE(GetGlobalBoolPreference("Sent", true));

    SetGlobalPreference("Text", "value");
    EXPECT_EQ(std::string(GetGlobalPreference("Text").c_str()), "value");
    EXPECT_EQ(std::string(GetGlobalPreference("Missing").c_str()), "");
    PlayerPrefs::DeleteAll();
}
