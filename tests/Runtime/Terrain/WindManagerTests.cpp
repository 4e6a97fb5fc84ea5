// The wind manager's life: made by runtime initialisation with an empty list, gone after clean-up, and nodes still
// listed at clean-up unlinked.
#include <gtest/gtest.h>

#include "Runtime/Terrain/WindManager.h"

TEST(WindManagerLife, StaticInitializeAndDestroy)
{
    // The runtime's initialise pass may already have made it; start from none.
    WindManager::StaticDestroy();
    EXPECT_EQ(WindManager::GetInstance(), nullptr);
    WindManager::StaticInitialize();
    WindManager* manager = WindManager::GetInstance();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->GetList().empty());
    WindManager::StaticInitialize();
    EXPECT_EQ(WindManager::GetInstance(), manager) << "one manager";

    // Nodes still listed when the manager goes find themselves unlinked, in list order.
    ListNode<WindZone> first, second;
    manager->GetList().push_back(first);
    manager->GetList().push_back(second);
    EXPECT_EQ(&manager->GetList().front(), &first);
    EXPECT_EQ(manager->GetList().size_slow(), 2u);
    WindManager::StaticDestroy();
    EXPECT_EQ(WindManager::GetInstance(), nullptr);
    EXPECT_FALSE(first.IsInList());
    EXPECT_FALSE(second.IsInList());
    EXPECT_EQ(first.GetNext(), nullptr);
    WindManager::StaticDestroy();
}
