#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "ManagerTestSupport.h"
#include "Runtime/Serialize/PersistentManager.h"

namespace
{
typedef ManagerContext MC;

// The other global classes of the class list are registered without code in this program; a player built without
// them has no class ID in their slots.
void LeaveOutGlobalClassesWithoutFixture()
{
    ManagerContext& context = const_cast<ManagerContext&>(GetManagerContext());
    for (int slot = 0; slot < MC::kGlobalManagerCount; ++slot)
    {
        int& classID = context.m_ManagerClassIDs[slot];
        if (std::find(std::begin(kFixtureGlobalClassIDs), std::end(kFixtureGlobalClassIDs), classID) ==
            std::end(kFixtureGlobalClassIDs))
            classID = -1;
    }
}

// The run-time instance-ID counter moves once per process, so these steps run in one test, in order.
TEST(PlayerLoadGlobalManagers, ReportsDuplicatesThenLoadsAndCreatesMissingManagersFromCode)
{
    InitializeManagerTestClasses();
    LeaveOutGlobalClassesWithoutFixture();
    DestroyAllManagers();

    // Step 1: a quality settings object already live beside the file's: an error, the counter stays.
    std::vector<std::pair<int64_t, int> > entries;
    for (int i = 0; i < (int)std::size(kFixtureGlobalClassIDs); ++i)
        entries.push_back(std::make_pair((int64_t)i + 1, kFixtureGlobalClassIDs[i]));
    WriteManagerFile("mainData", entries);
    Object* stray = ProduceManager(ClassID(QualitySettings));
    {
        ConsoleRecorder console;
        KorvaStr error;
        PlayerLoadGlobalManagers(error, "mainData");
        EXPECT_STREQ("PlayerLoadGlobalManagers:  Too many instances of QualitySettings\n", error.c_str());
        EXPECT_EQ(nullptr, GetManagerFromContext(MC::kQualitySettings));
        EXPECT_TRUE(console.Lines().empty());
    }
    Object* probe = ProduceManager(ClassID(RenderSettings));
    EXPECT_GT(probe->GetInstanceID(), -10000);
    DestroySingleObject(probe);
    DestroySingleObject(stray);
    DestroyAllManagers();

    // Step 2: a file without a tag manager: one is created from code, with no names at all.
    entries.clear();
    for (int i = 0; i < (int)std::size(kFixtureGlobalClassIDs); ++i)
        if (kFixtureGlobalClassIDs[i] != ClassID(TagManager))
            entries.push_back(std::make_pair((int64_t)i + 1, kFixtureGlobalClassIDs[i]));
    WriteManagerFile("mainData", entries);
    ConsoleRecorder console;
    KorvaStr error("stale");
    PlayerLoadGlobalManagers(error, "mainData");
    EXPECT_STREQ("", error.c_str());

    bool found = false;
    for (const std::string& line : console.Lines())
        found = found || line == "Loading manager failed, creating from code 78\n";
    EXPECT_TRUE(found);
    EXPECT_EQ(1u, console.Lines().size());

    TagManager* tags = GetTagManager();
    ASSERT_NE(nullptr, tags);
    EXPECT_LT(tags->GetInstanceID(), 0);
    EXPECT_STREQ("TagManager", tags->GetName());
    EXPECT_EQ(-1, tags->StringToTag("Untagged"));
    EXPECT_STREQ("", tags->LayerToString(0).c_str());
    EXPECT_TRUE(tags->GetSortingLayers().empty());

    for (int slot = 0; slot < MC::kGlobalManagerCount; ++slot)
    {
        if (GetManagerContext().m_ManagerClassIDs[slot] == -1)
        {
            EXPECT_EQ(nullptr, GetManagerFromContext(slot)) << slot;
            continue;
        }
        Object* manager = GetManagerFromContext(slot);
        ASSERT_NE(nullptr, manager) << slot;
        if (slot != MC::kTagManager)
        {
            EXPECT_GT(manager->GetInstanceID(), 0) << slot;
        }
    }

    // Success moved the run-time counter.
    Object* next = ProduceManager(ClassID(RenderSettings));
    EXPECT_EQ(-10002, next->GetInstanceID());
    DestroySingleObject(next);
    DestroyAllManagers();
}
}
