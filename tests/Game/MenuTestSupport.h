#pragma once

// The play scene of the controller tests with a shop: an entry prefab (background, gem icon, price, picture) and a
// shop screen prefab tagged "Shop" with its list and gem text. Prefabs are inactive scene objects; the screen the
// controller instantiates is activated here as an instance of a prefab asset would be.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Game/Kits/iTween.h"
#include "Game/Menus/Shop.h"
#include "Game/Play/ScriptList.h"
#include "GameControllerTestSupport.h"
#include "KorvaEngine/Transform.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Scripting/Scripting.h"

class MenuTest : public GameControllerTest
{
protected:
    template<class T>
    using Ref = KorvaEngine::Ref<T>;

    Game::GameController& C() { return *m_Controller.Get(); }

    // The scene, its first frame (Start) and the journal and sounds cleared.
    void StartScene(int skins = 20)
    {
        BuildScene();
        MakeShopPrefab(skins);
        Step();
        TakeJournal();
        TakeSounds();
    }

    void MakeShopPrefab(int skins)
    {
        m_Entry = NewPrefab("ShopEntry");
        auto child = [this](const char* name) {
            Ref<KorvaEngine::GameObject> go = NewObject(name);
            go->transform()->SetParent(m_Entry->transform(), false);
            return go;
        };
        Ref<Game::ShopItem> item = m_Entry->AddComponent<Game::ShopItem>();
        item->gemIcon = child("GemIcon").Get();
        item->priceText = child("Price")->AddComponent<KorvaEngine::TextMesh>().Get();
        item->sphereSprite = child("Picture")->AddComponent<KorvaEngine::SpriteRenderer>().Get();
        item->bgSprite = child("Background")->AddComponent<KorvaEngine::SpriteRenderer>().Get();
        item->bgSpriteColors = ColorArray({kNotOwned, kOwned, kEquipped});

        m_ShopPrefab = NewPrefab("ShopScreen", "Shop");
        Ref<Game::ShopScript> shop = m_ShopPrefab->AddComponent<Game::ShopScript>();
        std::vector<KorvaEngine::Sprite*> sprites;
        for (int i = 0; i < skins; ++i)
            sprites.push_back(SkinSprite(i % static_cast<int>(m_Sprites.size())));
        BrannocArray* array = brannoc_array_new(brannoc_domain_get(), KorvaEngine::Sprite::s_Class, sprites.size());
        for (size_t i = 0; i < sprites.size(); ++i)
            Game::ArrayValue<BrannocObject*>(array, static_cast<int32_t>(i)) = sprites[i];
        shop->sphereSprites = array;
        shop->shopItem = m_Entry.Get();
        shop->spawnPosition = KorvaEngine::Vector3(0.0f, 0.0f, -0.5f);
        Ref<KorvaEngine::GameObject> list = NewObject("List");
        list->transform()->SetParent(m_ShopPrefab->transform(), false);
        shop->listContent = list.Get();
        Ref<KorvaEngine::GameObject> gems = NewObject("ShopGems");
        gems->transform()->SetParent(m_ShopPrefab->transform(), false);
        shop->gemText = gems->AddComponent<KorvaEngine::TextMesh>().Get();
        C().shopPrefab = m_ShopPrefab.Get();
    }

    KorvaEngine::Sprite* SkinSprite(int index)
    {
        return reinterpret_cast<KorvaEngine::Sprite*>(Scripting::ScriptingWrapperFor(m_Sprites[index]));
    }

    static BrannocArray* ColorArray(const std::vector<KorvaEngine::Color>& colors)
    {
        BrannocArray* array = brannoc_array_new(brannoc_domain_get(), KorvaEngine::Color::s_Class, colors.size());
        for (size_t i = 0; i < colors.size(); ++i)
            Game::ArrayValue<KorvaEngine::Color>(array, static_cast<int32_t>(i)) = colors[i];
        return array;
    }

    // The root objects of the name, active or not.
    static std::vector<Ref<KorvaEngine::GameObject>> Roots(const std::string& name)
    {
        std::vector<Object*> objects;
        Object::FindObjectsOfType(ClassID(GameObject), &objects, false);
        std::vector<Ref<KorvaEngine::GameObject>> found;
        for (Object* object : objects)
        {
            auto* native = static_cast<Korva::GameObject*>(object);
            if (native->GetName() == name)
                found.emplace_back(reinterpret_cast<KorvaEngine::GameObject*>(Scripting::ScriptingWrapperFor(native)));
        }
        return found;
    }

    // The screen the controller made, activated; its Start runs in the next frame.
    Ref<Game::ShopScript> ActivateShop()
    {
        std::vector<Ref<KorvaEngine::GameObject>> screens = Roots("ShopScreen(Clone)");
        EXPECT_EQ(1u, screens.size());
        if (screens.empty())
            return Ref<Game::ShopScript>();
        screens.back()->SetActive(true);
        return screens.back()->GetComponent<Game::ShopScript>();
    }

    // The live move of an object (stopped ones wait for the frame's end to go).
    static Game::iTween* Tween(const Ref<KorvaEngine::GameObject>& go)
    {
        BrannocArray* tweens = go->GetComponents<Game::iTween>();
        for (int32_t i = 0; i < Game::ArrayLength(tweens); ++i)
        {
            Ref<Game::iTween> tween = Game::ArrayRef<Game::iTween>(tweens, i);
            if (!tween->stopped)
                return tween.Get();
        }
        return nullptr;
    }

    static Ref<KorvaEngine::GameObject> Element(BrannocArray* array, int index)
    {
        return Game::ArrayRef<KorvaEngine::GameObject>(array, index);
    }

    const KorvaEngine::Color kNotOwned{0.5f, 0.5f, 0.5f, 1.0f};
    const KorvaEngine::Color kOwned{0.0f, 0.6f, 1.0f, 1.0f};
    const KorvaEngine::Color kEquipped{1.0f, 0.8f, 0.0f, 1.0f};
    Ref<KorvaEngine::GameObject> m_Entry, m_ShopPrefab;
};
