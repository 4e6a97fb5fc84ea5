#include "Tools/DataBuilder/GameSceneCommon.h"

#include <cstdio>
#include <cstring>

#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Tools/DataBuilder/GameData.h"

namespace gamecontent
{
const Vector3f kFacingCamera(30.0f, 45.0f, 0.0f);

ColorRGBA32 ToBytes(const ColorRGBAf& color)
{
    auto byte = [](float v) { return (uint8_t)(v <= 0.0f ? 0 : v >= 1.0f ? 255 : (int)(v * 255.0f + 0.5f)); };
    return ColorRGBA32(byte(color.r), byte(color.g), byte(color.b), byte(color.a));
}

Korva::GameObject& MakeObject(BuiltFile& file, const char* name, Transform* parent, const Vector3f& position,
                              const Vector3f& eulerAngles, const Vector3f& scale)
{
    return BuildGameObject(file, name, parent, position, eulerAngles, scale);
}

Transform& TransformOf(Korva::GameObject& gameObject)
{
    return *gameObject.QueryComponentTransform();
}

// The engine sets tags only from data: the tag is written into the object's copied state (which leaves out its
// components) and read back. The tag follows the 4-aligned name and precedes the active flag.
Korva::GameObject& Tagged(Korva::GameObject& gameObject, const char* tag)
{
    const unsigned number = TagNumber(tag);
    dynamic_array<uint8_t> state;
    WriteObjectToVector(gameObject, &state, kSerializeCopy);
    const size_t offset = state.size() >= 3 ? (state.size() - 3) / 4 * 4 : 0;
    const uint16_t value = (uint16_t)number;
    if (number != 0 && offset + sizeof(value) <= state.size())
    {
        std::memcpy(state.data() + offset, &value, sizeof(value));
        ReadObjectFromVector(&gameObject, state, kSerializeCopy);
    }
    if (number == 0 || gameObject.GetTag() != number)
        std::fprintf(stderr, "The tag %s cannot be given to %s\n", tag, gameObject.GetName());
    return gameObject;
}

Korva::GameObject& AddMeshVisual(BuiltFile& file, const Assets& assets, Transform& parent, const Vector3f& scale)
{
    Korva::GameObject& visual = MakeObject(file, "Visual", &parent, Vector3f::zero, Vector3f::zero, scale);
    AddComponent<MeshFilter>(file, visual).SetSharedMesh(PPtr<Mesh>(assets.tileMesh));
    MeshRenderer& renderer = AddComponent<MeshRenderer>(file, visual);
    renderer.SmartReset();
    renderer.SetMaterial(PPtr<Korva::Material>(assets.tileMaterial), 0);
    return visual;
}

BoxCollider& AddWallCell(BuiltFile& file, Transform& parent, const Vector3f& cell, bool alongX)
{
    char name[48];
    std::snprintf(name, sizeof(name), "Wall %+d %+d", (int)cell.x, (int)cell.z);
    Korva::GameObject& wall =
        Tagged(MakeObject(file, name, &parent, Vector3f(cell.x, kBallStart.y, cell.z)), "gameOverWall");
    BoxCollider& box = AddComponent<BoxCollider>(file, wall);
    box.SetIsTrigger(true);
    const float along = 1.0f - 2.0f * kWallInset;
    box.SetSize(alongX ? Vector3f(along, kWallHeight, kWallWidth) : Vector3f(kWallWidth, kWallHeight, along));
    return box;
}

SpriteRenderer& AddSprite(BuiltFile& file, const Assets& assets, Transform& parent, const char* name, Sprite* sprite,
                          const Vector3f& position, const Vector3f& eulerAngles, const Vector3f& scale,
                          const ColorRGBAf& color)
{
    Korva::GameObject& object = MakeObject(file, name, &parent, position, eulerAngles, scale);
    SpriteRenderer& renderer = AddComponent<SpriteRenderer>(file, object);
    renderer.SmartReset();
    renderer.SetMaterial(PPtr<Korva::Material>(assets.spriteMaterial), 0);
    renderer.SetSprite(PPtr<Sprite>(sprite));
    renderer.SetColor(color);
    return renderer;
}

// A text mesh lays its text out on every change, which needs a live font. The builder only stores the text: it is
// put into the mesh's serialized state and read back. The text (empty until then) follows the component's own
// fields, 4 bytes before the z offset; that offset is found as the first byte that changes with it.
void StoreText(TextRenderingPrivate::TextMesh& mesh, const char* text)
{
    dynamic_array<uint8_t> a, b;
    const float offsetZ = mesh.GetOffsetZ();
    mesh.SetOffsetZ(1.0f);
    WriteObjectToVector(mesh, &a, kSerializeCopy);
    mesh.SetOffsetZ(2.0f);
    WriteObjectToVector(mesh, &b, kSerializeCopy);
    mesh.SetOffsetZ(offsetZ);
    WriteObjectToVector(mesh, &a, kSerializeCopy);
    size_t changed = 0;
    while (changed < b.size() && changed < a.size() && a[changed] == b[changed])
        ++changed;
    // Floats 1 and 2 share their low bytes: the first difference lies inside the field.
    changed &= ~(size_t)3;
    if (changed < 4 || a.size() != b.size())
    {
        std::fprintf(stderr, "The text of %s cannot be stored\n", mesh.GetGameObject().GetName());
        return;
    }
    const size_t head = changed - 4;
    const uint32_t length = (uint32_t)std::strlen(text);
    dynamic_array<uint8_t> state;
    state.insert(state.end(), a.begin(), a.begin() + head);
    const uint8_t* lengthBytes = reinterpret_cast<const uint8_t*>(&length);
    state.insert(state.end(), lengthBytes, lengthBytes + 4);
    state.insert(state.end(), reinterpret_cast<const uint8_t*>(text), reinterpret_cast<const uint8_t*>(text) + length);
    while (state.size() % 4 != 0)
        state.push_back(0);
    state.insert(state.end(), a.begin() + changed, a.end());
    ReadObjectFromVector(&mesh, state, kSerializeCopy);
    if (std::strcmp(mesh.GetText().c_str(), text) != 0)
        std::fprintf(stderr, "The text of %s cannot be stored\n", mesh.GetGameObject().GetName());
}

// The colour is the last field of the mesh's state.
void StoreColor(TextRenderingPrivate::TextMesh& mesh, const ColorRGBA32& color)
{
    dynamic_array<uint8_t> state;
    WriteObjectToVector(mesh, &state, kSerializeCopy);
    if (state.size() >= 4)
    {
        const uint8_t bytes[4] = {color.r, color.g, color.b, color.a};
        std::memcpy(state.data() + state.size() - 4, bytes, 4);
        ReadObjectFromVector(&mesh, state, kSerializeCopy);
    }
    if (!(mesh.GetColor() == color))
        std::fprintf(stderr, "The colour of %s cannot be stored\n", mesh.GetGameObject().GetName());
}

TextRenderingPrivate::TextMesh& AddText(BuiltFile& file, const Assets& assets, Korva::GameObject& gameObject,
                                        const char* text, float characterSize, const ColorRGBAf& color)
{
    MeshRenderer& renderer = AddComponent<MeshRenderer>(file, gameObject);
    renderer.SmartReset();
    renderer.SetMaterial(PPtr<Korva::Material>(assets.fontMaterial), 0);
    TextRenderingPrivate::TextMesh& mesh = AddComponent<TextRenderingPrivate::TextMesh>(file, gameObject);
    mesh.SetFont(PPtr<TextRenderingPrivate::Font>(assets.font));
    mesh.SetAnchor(kMiddleCenter);
    mesh.SetAlignment(kCenter);
    mesh.SetCharacterSize(characterSize);
    mesh.SetFontSize(48);
    StoreText(mesh, text);
    StoreColor(mesh, ToBytes(color));
    return mesh;
}

TextRenderingPrivate::TextMesh& AddTextObject(BuiltFile& file, const Assets& assets, Transform& parent,
                                              const char* name, const char* text, const Vector3f& position,
                                              float characterSize, const ColorRGBAf& color)
{
    Korva::GameObject& object = MakeObject(file, name, &parent, position);
    return AddText(file, assets, object, text, characterSize, color);
}

// One entry of the shop: background, the skin's picture, the gem symbol and the price.
Korva::GameObject& BuildShopItem(BuiltFile& file, const Assets& assets, Prefabs& prefabs)
{
    // An entry keeps its own size when it joins the list (only the list's row spacing is scaled): its parts sit
    // in a body of the list's scale.
    Korva::GameObject& item = MakeObject(file, "ShopItem", nullptr);
    Transform& t = TransformOf(MakeObject(file, "Body", &TransformOf(item), Vector3f::zero, Vector3f::zero,
                                          Vector3f(0.75f, 0.75f, 0.75f)));
    prefabs.itemBackground = &AddSprite(file, assets, t, "Background", assets.panel, Vector3f(0.0f, 0.0f, 0.05f),
                                        Vector3f::zero, Vector3f(1.2f, 1.2f, 1.0f), kBgSpriteColors[0]);
    prefabs.itemBall = &AddSprite(file, assets, t, "Ball", assets.skins[0], Vector3f(0.0f, 0.1f, 0.0f),
                                  Vector3f::zero, Vector3f(1.6f, 1.6f, 1.0f));
    prefabs.itemGemIcon = &AddSprite(file, assets, t, "GemIcon", assets.gem, Vector3f(-0.3f, -0.35f, 0.0f),
                                     Vector3f::zero, Vector3f(0.5f, 0.5f, 1.0f))
                               .GetGameObject();
    prefabs.itemPrice = &AddTextObject(file, assets, t, "Price", "100", Vector3f(0.15f, -0.35f, 0.0f), 0.05f,
                                       ColorRGBAf(0.2f, 0.2f, 0.2f, 1.0f));
    return item;
}

// The shop screen, in front of the camera at the shop station: the list of entries, the gem balance and back.
Korva::GameObject& BuildShopScreen(BuiltFile& file, const Assets& assets, Prefabs& prefabs)
{
    Korva::GameObject& shop = Tagged(MakeObject(file, "ShopScreen", nullptr, kShopScreenPosition, kFacingCamera), "Shop");
    Transform& t = TransformOf(shop);
    // The list's rows are 1.5 apart in its own units: scaled to 0.75, its six rows fit between the header and the
    // menu's counters, which stay on the screen at its bottom. The header stays below the menu's gem balance in
    // the top right corner.
    prefabs.shopList = &MakeObject(file, "List", &t, Vector3f(0.0f, 2.75f, 0.0f), Vector3f::zero,
                                   Vector3f(0.75f, 0.75f, 0.75f));
    prefabs.shopGemText = &AddTextObject(file, assets, t, "Gems", "0", Vector3f(1.6f, 3.9f, 0.0f), 0.08f,
                                         ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f));
    AddSprite(file, assets, t, "GemIcon", assets.gem, Vector3f(0.9f, 3.9f, 0.0f));
    prefabs.shopBack = &MakeObject(file, "BackButton", &t, Vector3f(-2.0f, 3.9f, 0.0f));
    AddText(file, assets, *prefabs.shopBack, "<", 0.12f, ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f));
    return shop;
}
}
