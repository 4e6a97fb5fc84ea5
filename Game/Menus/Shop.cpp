/*
 * Runs the shop of ball skins: ShopScript holds the gems, the owned flags and the equipped ball,
 * and a ShopItem shows one skin. Start loads the saved state and SetupItems spawns the entries
 * from it. A press goes from the item to the shop, which either equips the ball or sells it and
 * then equips it, saving as it goes. The controller learns of the gems spent only through the
 * saved "Gems" value, when the back button calls it.
 */
#include "Game/Menus/Shop.h"

#include <string>

#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefs.h"
#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefsX.h"
#include "Game/Kits/Pool.h"
#include "Game/Play/GameController.h"
#include "Game/Play/ScriptList.h"
#include "Game/Play/SoundController.h"
#include "Game/Play/MethodThunks.h"
#include "KorvaEngine/Color.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/Sprite.h"
#include "KorvaEngine/TextMesh.h"
#include "KorvaEngine/Transform.h"

namespace Game
{
using namespace KorvaEngine;

BrannocClass* ShopScript::s_Class = nullptr;
BrannocClass* ShopItem::s_Class = nullptr;

namespace
{
// The key of the owned flags; loading and both saves must use the same one.
const char kStoreItems[] = "StoreItems";

int32_t LoadInt(const char* key, int32_t defaultValue)
{
    return CryptoPlayerPrefs::GetInt(brannoc::NewString(key), defaultValue);
}
void SaveInt(const char* key, int32_t value)
{
    CryptoPlayerPrefs::SetInt(brannoc::NewString(key), value);
}

void ShowNumber(TextMesh* mesh, int32_t value)
{
    Ref<TextMesh>(mesh)->set_text(std::to_string(value).c_str());
}

// The saved owned flags, at least one per skin: a rejected (empty) array reads as the default, a short one is
// padded with 0, so that every skin is laid out.
BrannocArray* LoadOwnedFlags(int32_t skins)
{
    // Asks for an array of zeros as the default, so on a first start no skin is owned.
    BrannocArray* loaded =
        CryptoPlayerPrefsX::GetIntArray(brannoc::NewString(kStoreItems), 0, ShopScript::kPricedEntries);
    int32_t length = ArrayLength(loaded);
    if (length == 0)
        length = ShopScript::kPricedEntries;
    // The length only grows: with 48 skins and 45 saved flags it becomes 48, while a longer saved
    // array keeps its length and is returned as it is.
    if (length < skins)
        length = skins;
    if (length == ArrayLength(loaded))
        return loaded;
    BrannocArray* flags = brannoc_array_new(brannoc_domain_get(), brannoc::Core().Int32, static_cast<uintptr_t>(length));
    // Runs over the loaded length, which is at most the new one; the entries behind it stay 0, not
    // owned.
    for (int32_t i = 0; i < ArrayLength(loaded); ++i)
        ArrayValue<int32_t>(flags, i) = ArrayValue<int32_t>(loaded, i);
    return flags;
}
}

// The limits belong to the next step: ball 19 costs 100, ball 20 costs 200, ball 49 costs 400 and
// ball 50 costs 500.
int32_t ShopScript::PriceOf(int32_t number)
{
    if (number < 20)
        return 100;
    if (number < 30)
        return 200;
    if (number < 40)
        return 300;
    if (number < 50)
        return 400;
    return 500;
}

// The order matters: SetupItems reads both itemStatus and activeItem. At least one sprite is
// needed, as the first ball is the fallback.
void ShopScript::Start()
{
    gameC = GameObject::FindGameObjectWithTag("GameController")->GetComponent<GameController>().Get();
    soundC = GameObject::FindGameObjectWithTag("SoundController")->GetComponent<SoundController>().Get();
    itemStatus = LoadOwnedFlags(ArrayLength(sphereSprites));
    // The first ball is owned from the start, which makes it a valid fallback; its price from
    // PriceOf is not asked.
    ArrayValue<int32_t>(itemStatus, 0) = 1;
    CryptoPlayerPrefsX::SetIntArray(brannoc::NewString(kStoreItems), itemStatus);
    gems = LoadInt("Gems", 0);
    ShowNumber(gemText, gems);
    activeItem = LoadInt("ActiveBall", 0);
    SetupItems();
}

// Lays the skins out in two columns, even numbers on the left and odd ones on the right. Ball 5
// stands in row 5 / 2 = 2, so at x = 1.4, y = -3. z keeps the value spawnPosition had.
void ShopScript::SetupItems()
{
    const int32_t count = ArrayLength(sphereSprites);
    items = brannoc_array_new(brannoc_domain_get(), ShopItem::s_Class, static_cast<uintptr_t>(count));
    Ref<SpawnPool> pool = PoolManager::Pools["MainPool"];
    for (int32_t i = 0; i < count; ++i)
    {
        Ref<Transform> entry = pool->Spawn(Ref<GameObject>(shopItem), Vector3(0.0f, 0.0f, 0.0f), Quaternion::identity());
        // The parent comes first, because the local position and rotation set below are relative
        // to it.
        entry->set_parent(Ref<GameObject>(listContent)->transform());
        spawnPosition = Vector3(i % 2 == 0 ? -1.4f : 1.4f, static_cast<float>(i / 2) * -1.5f, spawnPosition.z);
        entry->set_localPosition(spawnPosition);
        entry->set_localEulerAngles(Vector3(0.0f, 0.0f, 0.0f));
        ArrayValue<BrannocObject*>(items, i) = entry->GetComponent<ShopItem>().Get();
        // Entries from kPricedEntries on are placed and stored but get no Setup.
        if (i < kPricedEntries)
            ArrayRef<ShopItem>(items, i)->Setup(i, ArrayValue<int32_t>(itemStatus, i), PriceOf(i),
                                                ArrayRef<Sprite>(sphereSprites, i).Get());
    }
    // A saved number can lie outside the list, for example when there are fewer skins than before.
    // It is corrected before it is used as an index, and SetBallActive then saves the corrected
    // choice.
    if (activeItem < 0 || activeItem >= count)
    {
        Debug::LogError(brannoc::NewString(("The saved ball " + std::to_string(activeItem) +
                                            " is not in the shop; the first ball is equipped")
                                               .c_str()));
        activeItem = 0;
    }
    ArrayRef<ShopItem>(items, activeItem)->SetBallActive();
}

// Having exactly the price is enough: 100 gems buy a ball for 100 and leave 0. A refused purchase
// changes nothing and only plays the error sound.
void ShopScript::PurchaseItem(int32_t number, int32_t price)
{
    Ref<SoundController> sound(soundC);
    if (gems < price)
    {
        sound->PlaySound("error");
        return;
    }
    sound->PlaySound("purchase");
    gems -= price;
    ShowNumber(gemText, gems);
    ArrayValue<int32_t>(itemStatus, number) = 1;
    // Gems and flags are saved at once, so the purchase does not depend on how the shop is left.
    SaveInt("Gems", gems);
    CryptoPlayerPrefsX::SetIntArray(brannoc::NewString(kStoreItems), itemStatus);
    EquipBall(number);
}

// The old ball goes first. If both numbers are the same, the ball still ends up marked as
// equipped; the other order would leave it looking merely owned.
void ShopScript::EquipBall(int32_t number)
{
    ArrayRef<ShopItem>(items, activeItem)->SetBallInactive();
    ArrayRef<ShopItem>(items, number)->SetBallActive();
    activeItem = number;
}

// Kept apart from EquipBall, so that a purchase, which also equips, plays only its own sound.
void ShopScript::EquipSound()
{
    Ref<SoundController>(soundC)->PlaySound("equip");
}

void ShopScript::BackButtonPressed()
{
    Ref<GameController>(gameC)->BackFromShop();
}

void ShopScript::ButtonSound()
{
    Ref<SoundController>(soundC)->PlaySound("move");
}

void ShopItem::Start()
{
    shopC = GameObject::FindGameObjectWithTag("Shop")->GetComponent<ShopScript>().Get();
}

// Does not touch shopC, which is set only in Start, so SetupItems can call it right after
// spawning. An owned skin hides its gem and price; one not owned hides its ball and shows the
// price.
void ShopItem::Setup(int32_t newNumber, int32_t status, int32_t newPrice, Sprite* sphereSpr)
{
    if (status != 0)
    {
        Ref<GameObject>(gemIcon)->SetActive(false);
        Ref<TextMesh>(priceText)->gameObject()->SetActive(false);
    }
    else
    {
        Ref<SpriteRenderer>(sphereSprite)->gameObject()->SetActive(false);
        ShowNumber(priceText, newPrice);
    }
    number = newNumber;
    Ref<SpriteRenderer>(sphereSprite)->set_sprite(sphereSpr);
    // The status is also the colour index: 0 for not owned, 1 for owned. Colour 2 marks the
    // equipped ball and is set only in SetBallActive, so the array needs three entries.
    Ref<SpriteRenderer>(bgSprite)->set_color(ArrayValue<Color>(bgSpriteColors, status));
    price = newPrice;
    purchaseStatus = status;
}

// Undoes the look of an item not owned, so it also serves right after a purchase.
void ShopItem::SetBallActive()
{
    Ref<GameObject>(gemIcon)->SetActive(false);
    Ref<TextMesh>(priceText)->gameObject()->SetActive(false);
    Ref<SpriteRenderer>(sphereSprite)->gameObject()->SetActive(true);
    Ref<SpriteRenderer>(bgSprite)->set_color(ArrayValue<Color>(bgSpriteColors, 2));
    SaveInt("ActiveBall", number);
    // Stays 1 for the equipped ball too; 2 exists only as a colour, not as a status.
    purchaseStatus = 1;
}

void ShopItem::SetBallInactive()
{
    purchaseStatus = 1;
    Ref<SpriteRenderer>(bgSprite)->set_color(ArrayValue<Color>(bgSpriteColors, 1));
}

void ShopItem::PressedItem()
{
    Ref<ShopScript> shop(shopC);
    if (purchaseStatus != 0)
    {
        // EquipBall activates this item again after it has reset the previous one, so pressing the
        // equipped ball leaves it equipped.
        SetBallActive();
        shop->EquipBall(number);
        shop->EquipSound();
    }
    else
        shop->PurchaseItem(number, price);
}

namespace
{
// The arguments arrive as pointers: a number is read through its pointer, in the order of the
// registered parameters. The method returns nothing, hence null.
BrannocObject* PurchaseItemThunk(BrannocObject* self, void** args)
{
    static_cast<ShopScript*>(self)->PurchaseItem(*static_cast<int32_t*>(args[0]), *static_cast<int32_t*>(args[1]));
    return nullptr;
}
BrannocObject* EquipBallThunk(BrannocObject* self, void** args)
{
    static_cast<ShopScript*>(self)->EquipBall(*static_cast<int32_t*>(args[0]));
    return nullptr;
}
// The sprite is an object reference, so args[3] is the sprite itself and is not dereferenced like
// the numbers.
BrannocObject* SetupThunk(BrannocObject* self, void** args)
{
    static_cast<ShopItem*>(self)->Setup(*static_cast<int32_t*>(args[0]), *static_cast<int32_t*>(args[1]),
                                        *static_cast<int32_t*>(args[2]), static_cast<Sprite*>(args[3]));
    return nullptr;
}

// Takes the offset from the member pointer, so it follows changes in the struct's layout.
template<class K, class M>
void Field(BrannocClass* klass, const char* name, BrannocClass* type, M K::*member)
{
    brannoc::AddField(klass, {.name = name, .type = brannoc_class_get_type(type), .offset = brannoc::FieldOffset(member)});
}
// The array class with one dimension.
BrannocClass* ArrayOf(BrannocClass* element)
{
    return brannoc_array_class_get(element, 1);
}
}

// Both classes must exist before members are added, because they name each other: ShopScript has
// an array of ShopItem, and ShopItem refers back to its shop.
void DefineShop(BrannocImage* image)
{
    ShopScript::s_Class =
        brannoc::DefineClass(image, {.name = "ShopScript", .parent = DizeVevozidez::s_Class, .size = sizeof(ShopScript)});
    ShopItem::s_Class =
        brannoc::DefineClass(image, {.name = "ShopItem", .parent = DizeVevozidez::s_Class, .size = sizeof(ShopItem)});
}

void RegisterShopMembers()
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* int32 = brannoc_class_get_type(core.Int32);
    BrannocClass* s = ShopScript::s_Class;
    BrannocClass* e = ShopItem::s_Class;
    using S = ShopScript;
    using E = ShopItem;
    Field(s, "sphereSprites", ArrayOf(Sprite::s_Class), &S::sphereSprites);
    Field(s, "shopItem", GameObject::s_Class, &S::shopItem);
    Field(s, "spawnPosition", Vector3::s_Class, &S::spawnPosition);
    Field(s, "listContent", GameObject::s_Class, &S::listContent);
    Field(s, "items", ArrayOf(e), &S::items);
    Field(s, "itemStatus", ArrayOf(core.Int32), &S::itemStatus);
    Field(s, "gemText", TextMesh::s_Class, &S::gemText);
    Field(s, "gems", core.Int32, &S::gems);
    Field(s, "gameC", GameController::s_Class, &S::gameC);
    Field(s, "soundC", SoundController::s_Class, &S::soundC);
    Field(s, "activeItem", core.Int32, &S::activeItem);
    brannoc::AddMethod(s, {.name = "Start", .thunk = &Thunk<&S::Start>});
    brannoc::AddMethod(s, {.name = "SetupItems", .thunk = &Thunk<&S::SetupItems>});
    // Methods with arguments need a thunk of their own and a parameter list that matches the order
    // in which it reads args.
    brannoc::AddMethod(s, {.name = "PurchaseItem", .thunk = &PurchaseItemThunk, .parameters = {int32, int32}});
    brannoc::AddMethod(s, {.name = "EquipBall", .thunk = &EquipBallThunk, .parameters = {int32}});
    brannoc::AddMethod(s, {.name = "EquipSound", .thunk = &Thunk<&S::EquipSound>});
    brannoc::AddMethod(s, {.name = "BackButtonPressed", .thunk = &Thunk<&S::BackButtonPressed>});
    brannoc::AddMethod(s, {.name = "ButtonSound", .thunk = &Thunk<&S::ButtonSound>});

    Field(e, "number", core.Int32, &E::number);
    Field(e, "purchaseStatus", core.Int32, &E::purchaseStatus);
    Field(e, "shopC", s, &E::shopC);
    Field(e, "gemIcon", GameObject::s_Class, &E::gemIcon);
    Field(e, "priceText", TextMesh::s_Class, &E::priceText);
    Field(e, "sphereSprite", SpriteRenderer::s_Class, &E::sphereSprite);
    Field(e, "bgSprite", SpriteRenderer::s_Class, &E::bgSprite);
    Field(e, "bgSpriteColors", ArrayOf(Color::s_Class), &E::bgSpriteColors);
    Field(e, "price", core.Int32, &E::price);
    brannoc::AddMethod(e, {.name = "Start", .thunk = &Thunk<&E::Start>});
    brannoc::AddMethod(e, {.name = "Setup",
                           .thunk = &SetupThunk,
                           .parameters = {int32, int32, int32, brannoc_class_get_type(Sprite::s_Class)}});
    brannoc::AddMethod(e, {.name = "SetBallActive", .thunk = &Thunk<&E::SetBallActive>});
    brannoc::AddMethod(e, {.name = "SetBallInactive", .thunk = &Thunk<&E::SetBallInactive>});
    brannoc::AddMethod(e, {.name = "PressedItem", .thunk = &Thunk<&E::PressedItem>});
}
}
