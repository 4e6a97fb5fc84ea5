/*
 * Checks the table that maps a type name and a current field name to the older names registered
 * for that field. Registration takes the old name before the new one; lookup takes the type and
 * new name and gives null when there is no entry. The global table is used between the runtime
 * initializations and the cleanup.
 */
#include <gtest/gtest.h>

#include <string>

#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

TEST(NameConversions, LookupComparesTextAndKeepsOneEntryPerName)
{
    AllowNameConversions table(false);
    RegisterAllowNameConversion(table, "Camera", "is ortho graphic", "orthographic");
    // Repeating a registration adds nothing, so the three Camera calls leave two old names.
    RegisterAllowNameConversion(table, "Camera", "is ortho graphic", "orthographic");
    RegisterAllowNameConversion(table, "Light", "m_IndirectIntensity", "m_BounceIntensity");
    RegisterAllowNameConversion(table, "Camera", "ortho", "orthographic");

    // Other buffers with the same text find the same entry.
    std::string type = "Camera", field = "orthographic";
    const AllowNameConversions::OldNames* names = GetAllowNameConversions(&table, type.c_str(), field.c_str());
    ASSERT_NE(nullptr, names);
    EXPECT_EQ(2u, names->size());
    // The temporary string has its own buffer, so this matches only if the set compares text, not
    // pointers.
    EXPECT_EQ(1u, names->count(std::string("is ortho graphic").c_str()));
    EXPECT_EQ(1u, names->count("ortho"));

    EXPECT_EQ(nullptr, GetAllowNameConversions(&table, "Camera", "m_BounceIntensity"));
    EXPECT_EQ(nullptr, GetAllowNameConversions(&table, "Light", "orthographic"));
    EXPECT_EQ(nullptr, GetAllowNameConversions(nullptr, "Camera", "orthographic"));
    EXPECT_EQ(2u, table.GetMap().size());
}

TEST(NameConversions, OwningTableCopiesOldNames)
{
    AllowNameConversions table(true);
    std::string oldName = "m_Poly";
    RegisterAllowNameConversion(table, "PolygonCollider2D", oldName.c_str(), "m_Points");
    RegisterAllowNameConversion(table, "PolygonCollider2D", oldName.c_str(), "m_Points");
    // Changes the caller's string after registration; the table must still hold m_Poly from its
    // own copy.
    oldName = "zzzzzz";
    const AllowNameConversions::OldNames* names = GetAllowNameConversions(&table, "PolygonCollider2D", "m_Points");
    ASSERT_NE(nullptr, names);
    ASSERT_EQ(1u, names->size());
    EXPECT_STREQ("m_Poly", *names->begin());
}

TEST(NameConversions, GlobalTableLivesFromStartUpToShutdown)
{
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    AllowNameConversions* global = GetGlobalAllowNameConversions();
    ASSERT_NE(nullptr, global);
    // This table does not own its strings, so names registered in it must outlive it, as literals
    // do.
    EXPECT_FALSE(global->OwnsStrings());
    RegisterAllowNameConversion("StateConstant", "m_ID", "m_PathID");
    const AllowNameConversions::OldNames* names =
        GetAllowNameConversions(GetGlobalAllowNameConversions(), "StateConstant", "m_PathID");
    ASSERT_NE(nullptr, names);
    EXPECT_EQ(1u, names->count("m_ID"));

    RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    EXPECT_EQ(nullptr, GetGlobalAllowNameConversions());
}
