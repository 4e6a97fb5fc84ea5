#include "Runtime/Camera/DrawGUITexture.h"

DrawGUITextureRecord& GetDrawGUITextureRecord()
{
    static DrawGUITextureRecord record;
    return record;
}

void DrawGUITexture(const Rectf& screenRect, Texture* texture, const Rectf& sourceRect, int leftBorder,
                    int rightBorder, int topBorder, int bottomBorder, const ColorRGBA32& color,
                    Korva::Material* material)
{
    DrawGUITextureRecord& record = GetDrawGUITextureRecord();
    record.calls++;
    record.screenRect = screenRect;
    record.texture = texture;
    record.sourceRect = sourceRect;
    record.leftBorder = leftBorder;
    record.rightBorder = rightBorder;
    record.topBorder = topBorder;
    record.bottomBorder = bottomBorder;
    record.color = color;
    record.material = material;
}
