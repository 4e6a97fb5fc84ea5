// The shop of ball skins over the play scene: its layout from the saved state, buying and equipping, the way back to
// the menu through the controller, and saved states it must survive.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefs.h"
#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefsX.h"
#include "Game/Play/SphereMovement.h"
#include "KorvaEngine/Sprite.h"
#include "LogCapture.h"
#include "MenuTestSupport.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Utilities/PlayerPrefs.h"

namespace KE = KorvaEngine;
using KE::Ref;
using Strings = std::vector<std::string>;

namespace
{
BrannocString* S(const char* text)
{
    return brannoc::NewString(text);
}

bool SameColor(const KE::Color& a, const KE::Color& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

std::vector<int32_t> SavedFlags()
{
    BrannocArray* flags = Game::CryptoPlayerPrefsX::GetIntArray(S("StoreItems"));
    std::vector<int32_t> values;
    for (int32_t i = 0; i < Game::ArrayLength(flags); ++i)
        values.push_back(Game::ArrayValue<int32_t>(flags, i));
    return values;
}

void SaveFlags(const std::vector<int32_t>& values)
{
    BrannocArray* flags = brannoc_array_new(brannoc_domain_get(), brannoc::Core().Int32, values.size());
    for (size_t i = 0; i < values.size(); ++i)
        Game::ArrayValue<int32_t>(flags, static_cast<int32_t>(i)) = values[i];
    Game::CryptoPlayerPrefsX::SetIntArray(S("StoreItems"), flags);
}

class ShopTest : public MenuTest
{
protected:
    // The scene, then the shop opened through the controller and its first frame.
    void OpenShop(int skins)
    {
        StartScene(skins);
        C().OpenShop();
        m_Shop = ActivateShop();
        ASSERT_TRUE(m_Shop);
        Steps(2);
        TakeSounds();
    }
    Ref<Game::ShopItem> Item(int i) { return Game::ArrayRef<Game::ShopItem>(m_Shop->items, i); }
    // The entry's look: "equipped", "owned", "price N" (not owned) or "prefab" (never set up).
    std::string Look(int i)
    {
        Ref<Game::ShopItem> item = Item(i);
        const bool icon = Ref<KE::GameObject>(item->gemIcon)->activeSelf();
        const bool price = Ref<KE::TextMesh>(item->priceText)->gameObject()->activeSelf();
        const bool picture = Ref<KE::SpriteRenderer>(item->sphereSprite)->gameObject()->activeSelf();
        const KE::Color bg = Ref<KE::SpriteRenderer>(item->bgSprite)->color();
        if (icon && price && picture)
            return "prefab";
        if (!icon && !price && picture && SameColor(bg, kEquipped) && item->purchaseStatus == 1)
            return "equipped";
        if (!icon && !price && picture && SameColor(bg, kOwned) && item->purchaseStatus == 1)
            return "owned";
        if (icon && price && !picture && SameColor(bg, kNotOwned) && item->purchaseStatus == 0)
            return "price " + Text(item->priceText);
        return "mixed";
    }

    // An empty scene and empty preferences for the next case.
    void Fresh()
    {
        m_Shop = Ref<Game::ShopScript>();
        DestroyAllGameObjects();
        ::PlayerPrefs::DeleteAll();
        Game::CryptoPlayerPrefs::ResetForTests();
    }

    Ref<Game::ShopScript> m_Shop;
};

// A first visit: skin 0 owned and equipped, the rest priced by number with the gem icon; two columns, rows 1.5
// apart; entries from 200 on laid out but left as the prefab made them.
TEST_F(ShopTest, FirstVisitLaysOutEveryEntryWithItsPrice)
{
    OpenShop(201);
    ASSERT_EQ(201, Game::ArrayLength(m_Shop->items));
    EXPECT_EQ("equipped", Look(0));
    for (int i = 1; i < 20; ++i)
        EXPECT_EQ("price 100", Look(i)) << i;
    const struct
    {
        int number;
        int32_t price;
    } prices[] = {{19, 100}, {20, 200}, {29, 200}, {30, 300}, {39, 300}, {40, 400}, {49, 400}, {50, 500}, {199, 500}};
    for (const auto& p : prices)
    {
        EXPECT_EQ(p.price, Item(p.number)->price) << p.number;
        EXPECT_EQ("price " + std::to_string(p.price), Look(p.number)) << p.number;
    }
    EXPECT_EQ("prefab", Look(200));
    EXPECT_EQ(0, Item(200)->price);
    EXPECT_EQ(0, Item(200)->number);
    for (int i : {0, 1, 2, 3, 198, 200})
    {
        Ref<KE::Transform> place = Item(i)->transform();
        const KE::Vector3 local = place->localPosition();
        EXPECT_FLOAT_EQ(i % 2 == 0 ? -1.4f : 1.4f, local.x) << i;
        EXPECT_FLOAT_EQ(static_cast<float>(i / 2) * -1.5f, local.y) << i;
        EXPECT_FLOAT_EQ(-0.5f, local.z) << i;
        EXPECT_TRUE(place->parent() == Ref<KE::GameObject>(m_Shop->listContent)->transform()) << i;
    }
    EXPECT_EQ("0", Text(m_Shop->gemText));
    // One flag per skin, 200 at least.
    const std::vector<int32_t> flags = SavedFlags();
    ASSERT_EQ(201u, flags.size());
    EXPECT_EQ(1, flags[0]);
    EXPECT_EQ(0, SavedInt("ActiveBall", -1));
}

// Buying with the exact price, with too few gems, and equipping an owned skin.
TEST_F(ShopTest, BuyingAndEquipping)
{
    SaveInt("Gems", 100);
    OpenShop(20);
    Item(3)->PressedItem();
    EXPECT_EQ(Strings{"purchase"}, TakeSounds());
    EXPECT_EQ(0, m_Shop->gems);
    EXPECT_EQ("0", Text(m_Shop->gemText));
    EXPECT_EQ(0, SavedInt("Gems", -1));
    EXPECT_EQ(1, SavedFlags().at(3));
    EXPECT_EQ(3, SavedInt("ActiveBall"));
    EXPECT_EQ("equipped", Look(3));
    EXPECT_EQ("owned", Look(0));

    const std::vector<int32_t> flagsBefore = SavedFlags();
    Item(4)->PressedItem();
    EXPECT_EQ(Strings{"error"}, TakeSounds());
    EXPECT_EQ("price 100", Look(4));
    EXPECT_EQ(flagsBefore, SavedFlags());
    EXPECT_EQ(0, SavedInt("Gems", -1));
    EXPECT_EQ(3, SavedInt("ActiveBall"));

    Item(0)->PressedItem();
    EXPECT_EQ(Strings{"equip"}, TakeSounds());
    EXPECT_EQ("equipped", Look(0));
    EXPECT_EQ("owned", Look(3));
    EXPECT_EQ(0, SavedInt("ActiveBall", -1));
    EXPECT_EQ(0, m_Shop->activeItem);

    // The equipped entry tapped again stays equipped.
    Item(0)->PressedItem();
    EXPECT_EQ(Strings{"equip"}, TakeSounds());
    EXPECT_EQ("equipped", Look(0));

    m_Shop->ButtonSound();
    EXPECT_EQ(Strings{"move"}, TakeSounds());
}

// Buy skin 5, leave: the ball shows it spinning and the screen goes; a second visit lays out fresh entries with
// skin 5 equipped.
TEST_F(ShopTest, BoughtSkinStaysEquippedAcrossVisits)
{
    SaveInt("Gems", 150);
    OpenShop(6);
    Item(5)->PressedItem();
    m_Shop->BackButtonPressed();
    EXPECT_EQ(50, C().gemsTotal);
    EXPECT_EQ("50", Text(C().gemsCountText));
    EXPECT_EQ(m_Sprites[5]->GetInstanceID(),
              reinterpret_cast<::SpriteRenderer*>(m_Skin->m_CachedPtr)->GetSprite().GetInstanceID());
    EXPECT_TRUE(m_RotatingBall->activeSelf());
    Run(1.1f);
    EXPECT_FALSE(m_Shop);

    LogCapture log;
    C().OpenShop();
    m_Shop = ActivateShop();
    ASSERT_TRUE(m_Shop);
    Steps(2);
    ASSERT_EQ(6, Game::ArrayLength(m_Shop->items));
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(Item(i)) << i;
    EXPECT_EQ("equipped", Look(5));
    EXPECT_EQ("owned", Look(0));
    EXPECT_EQ("price 100", Look(1));
    EXPECT_EQ(5, SavedInt("ActiveBall"));
    EXPECT_FALSE(log.HasError("")) << "errors on the second visit";
}

// A stored "StoreItems" that is rejected or too short still lays out every entry, keeps what it held and owns
// skin 0.
TEST_F(ShopTest, DamagedOwnedFlagsStillLayOutEveryEntry)
{
    struct Case
    {
        const char* what;
        std::function<void()> store;
        size_t savedSize;
        std::vector<int32_t> kept; // leading flags after the visit
    };
    const Case cases[] = {
        {"float array",
         [] {
             BrannocArray* floats = brannoc_array_new(brannoc_domain_get(), brannoc::Core().Single, 3);
             Game::CryptoPlayerPrefsX::SetFloatArray(S("StoreItems"), floats);
         },
         200, {1, 0, 0}},
        {"undecodable", [] { Game::CryptoPlayerPrefs::SetString(S("StoreItems"), S("%%not a block%%")); }, 200,
         {1, 0, 0}},
        {"five entries", [] { SaveFlags({0, 1, 0, 1, 1}); }, 30, {1, 1, 0, 1, 1, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Fresh();
        LogCapture log;
        c.store();
        OpenShop(30);
        ASSERT_EQ(30, Game::ArrayLength(m_Shop->items));
        for (int i = 0; i < 30; ++i)
            ASSERT_TRUE(Item(i)) << i;
        EXPECT_EQ("equipped", Look(0));
        const std::vector<int32_t> flags = SavedFlags();
        EXPECT_EQ(c.savedSize, flags.size());
        for (size_t i = 0; i < c.kept.size() && i < flags.size(); ++i)
        {
            EXPECT_EQ(c.kept[i], flags[i]) << i;
            EXPECT_EQ(c.kept[i] != 0 ? (i == 0 ? "equipped" : "owned") : "price 100", Look(static_cast<int>(i))) << i;
        }
        EXPECT_EQ("price 200", Look(29));
    }
}

// A saved skin number outside the shop: logged, and the first skin equipped and saved.
TEST_F(ShopTest, SavedSkinOutsideTheShopEquipsTheFirst)
{
    for (int32_t saved : {999, -1, 6})
    {
        SCOPED_TRACE(saved);
        Fresh();
        SaveInt("ActiveBall", saved);
        LogCapture log;
        OpenShop(6);
        EXPECT_TRUE(log.HasError("The saved ball " + std::to_string(saved)));
        EXPECT_EQ("equipped", Look(0));
        EXPECT_EQ(0, m_Shop->activeItem);
        EXPECT_EQ(0, SavedInt("ActiveBall", -5));
    }
}
}
