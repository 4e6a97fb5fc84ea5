#pragma once

// The shop of ball skins: a screen object tagged "Shop" with ShopScript, which lays out one ShopItem per skin in two
// columns. The gem balance is the saved "Gems", the owned skins the saved int array "StoreItems" (1 owned, 0 not),
// the equipped skin the saved "ActiveBall".
#include <cstdint>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/MathTypes.h"

namespace KorvaEngine
{
struct TextMesh;
struct Sprite;
struct SpriteRenderer;
}

namespace Game
{
struct GameController;
struct SoundController;
struct ShopItem;

struct ShopScript : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;
    // Entries from this number on are laid out but not filled.
    static constexpr int32_t kPricedEntries = 200;

    // Serialized fields, in declaration order.
    BrannocArray* sphereSprites; // Sprite[]: one skin each
    KorvaEngine::GameObject* shopItem;
    KorvaEngine::Vector3 spawnPosition;
    KorvaEngine::GameObject* listContent;
    BrannocArray* items; // ShopItem[]
    BrannocArray* itemStatus; // int[]
    KorvaEngine::TextMesh* gemText;
    int32_t gems;
    GameController* gameC;
    SoundController* soundC;
    int32_t activeItem;

    // The price in gems of a skin number.
    static int32_t PriceOf(int32_t number);

    void Start();
    void SetupItems();
    void PurchaseItem(int32_t number, int32_t price);
    void EquipBall(int32_t number);
    void EquipSound();
    void BackButtonPressed();
    void ButtonSound();
};

struct ShopItem : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    // Serialized fields, in declaration order.
    int32_t number;
    int32_t purchaseStatus;
    ShopScript* shopC;
    KorvaEngine::GameObject* gemIcon;
    KorvaEngine::TextMesh* priceText;
    KorvaEngine::SpriteRenderer* sphereSprite;
    KorvaEngine::SpriteRenderer* bgSprite;
    BrannocArray* bgSpriteColors; // Color[3]: not owned, owned, equipped
    int32_t price;

    void Start();
    void Setup(int32_t number, int32_t status, int32_t price, KorvaEngine::Sprite* sphereSpr);
    void SetBallActive();
    void SetBallInactive();
    void PressedItem();
};

void DefineShop(BrannocImage* image);
void RegisterShopMembers();
}
