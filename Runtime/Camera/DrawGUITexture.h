#pragma once

// Drawing a screen-space textured quad, nine-sliced by pixel insets. Stand-in until GUI textures are built: it
// records its arguments and draws nothing.
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"

class Texture;
namespace Korva
{
class Material;
}

void DrawGUITexture(const Rectf& screenRect, Texture* texture, const Rectf& sourceRect, int leftBorder,
                    int rightBorder, int topBorder, int bottomBorder, const ColorRGBA32& color,
                    Korva::Material* material);

// What the last DrawGUITexture was given, and how many calls there were.
struct DrawGUITextureRecord
{
    int calls = 0;
    Rectf screenRect;
    Texture* texture = nullptr;
    Rectf sourceRect;
    int leftBorder = 0;
    int rightBorder = 0;
    int topBorder = 0;
    int bottomBorder = 0;
    ColorRGBA32 color;
    Korva::Material* material = nullptr;
};
DrawGUITextureRecord& GetDrawGUITextureRecord();
