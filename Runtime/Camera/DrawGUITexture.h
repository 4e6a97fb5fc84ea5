#pragma once

// Drawing a texture into a rectangle of the y-downward GUI pixel space, nine-sliced by pixel borders, through the
// device's dynamic vertex buffer.
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"

class Texture;
namespace Korva
{
class Material;
}
namespace Vireshold
{
class PropertySheet;
}

// material null: the shared GUI texture material.
void DrawGUITexture(const Rectf& screenRect, Texture* texture, const Rectf& sourceRect, int leftBorder,
                    int rightBorder, int topBorder, int bottomBorder, const ColorRGBA32& color,
                    Korva::Material* material);
void DrawGUITexture(const Rectf& screenRect, Texture* texture, int leftBorder, int rightBorder, int topBorder,
                    int bottomBorder, const ColorRGBA32& color, Korva::Material* material);
void DrawGUITexture(const Rectf& screenRect, Texture* texture, const ColorRGBA32& color, Korva::Material* material);

// Sets "_MainTex" of the sheet to the texture with the scale the free drawing uses.
void HandleGUITextureProps(Vireshold::PropertySheet& sheet, Texture* texture);
