#pragma once

// What the game's scene and prefabs share: meshes on the tile material, sprites, text meshes on the built-in
// font, wall triggers, and the shop's screens.
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Tools/DataBuilder/GameContent.h"

class BoxCollider;
class SpriteRenderer;
namespace TextRenderingPrivate
{
class TextMesh;
}

namespace gamecontent
{
// A colour in bytes, rounded.
ColorRGBA32 ToBytes(const ColorRGBAf& color);

// Local rotation (Euler degrees) of objects in the world that face the camera, as the camera does.
extern const Vector3f kFacingCamera;

// A child "Visual" with the tile mesh and material, scaled.
Korva::GameObject& AddMeshVisual(BuiltFile& file, const Assets& assets, Transform& parent, const Vector3f& scale);
// A "gameOverWall" trigger in the cell at the offset (x, ·, z), at the ball's height. A ball only ever enters it
// along one axis (x when `alongX`): it leaves kWallInset of the cell free on that axis's sides, and nearly fills it
// across, so that a ball cannot pass between two neighbouring walls.
BoxCollider& AddWallCell(BuiltFile& file, Transform& parent, const Vector3f& cell, bool alongX);
// A child sprite renderer on the built-in sprite material.
SpriteRenderer& AddSprite(BuiltFile& file, const Assets& assets, Transform& parent, const char* name, Sprite* sprite,
                          const Vector3f& position = Vector3f::zero, const Vector3f& eulerAngles = Vector3f::zero,
                          const Vector3f& scale = Vector3f::one,
                          const ColorRGBAf& color = ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f));
// A text mesh (with its mesh renderer) on the game object, centred, on the built-in font.
TextRenderingPrivate::TextMesh& AddText(BuiltFile& file, const Assets& assets, Korva::GameObject& gameObject,
                                        const char* text, float characterSize, const ColorRGBAf& color);
// A child object with a text mesh.
TextRenderingPrivate::TextMesh& AddTextObject(BuiltFile& file, const Assets& assets, Transform& parent,
                                              const char* name, const char* text, const Vector3f& position,
                                              float characterSize, const ColorRGBAf& color);

// The shop's entry and screen; their parts go into the prefabs.
Korva::GameObject& BuildShopItem(BuiltFile& file, const Assets& assets, Prefabs& prefabs);
Korva::GameObject& BuildShopScreen(BuiltFile& file, const Assets& assets, Prefabs& prefabs);
}
