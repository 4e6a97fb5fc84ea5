#pragma once

// A screen-space image: one texture drawn as a rectangle placed in the camera's viewport, moved and grown by a pixel
// inset, with four pixel borders kept unscaled (nine-slice) and a tint sent as the vertex colour.
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/GUIElement.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"

class Texture;
namespace Vireshold
{
class PropertySheet;
}

class GUITexture : public GUIElement
{
    REGISTER_DERIVED_CLASS(GUITexture, GUIElement)
    DECLARE_OBJECT_SERIALIZE()
public:
    GUITexture(MemLabelId label, ObjectCreationMode mode);
    ~GUITexture() override;

    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;

    void RenderGUIElement(const Rectf& cameraRect) override;
    Rectf GetScreenRect(const Rectf& cameraRect) override { return CalculateDrawBox(cameraRect); }

    const ColorRGBAf& GetColor() const { return m_Color; }
    void SetColor(const ColorRGBAf& color);
    // Null when none is set or the texture is gone.
    Texture* GetTexture() const;
    void SetTexture(Texture* texture);

    const Rectf& GetPixelInset() const { return m_PixelInset; }
    void SetPixelInset(const Rectf& inset) { m_PixelInset = inset; }
    void SetBorders(int left, int right, int top, int bottom)
    {
        m_LeftBorder = left;
        m_RightBorder = right;
        m_TopBorder = top;
        m_BottomBorder = bottom;
    }
    int GetLeftBorder() const { return m_LeftBorder; }
    int GetRightBorder() const { return m_RightBorder; }
    int GetTopBorder() const { return m_TopBorder; }
    int GetBottomBorder() const { return m_BottomBorder; }

    // The pixel rectangle relative to the camera's lower-left corner.
    Rectf CalculateDrawBox(const Rectf& cameraRect) const;
    // Writes the 16 nine-slice vertices into the box and draws them with the shared shader.
    void DrawGUITexture(const Rectf& box);
    void BuildSheet();

    const Vireshold::PropertySheet* GetSheet() const { return m_Sheet; }
    int GetCachedWidth() const { return m_CachedWidth; }
    int GetCachedHeight() const { return m_CachedHeight; }
    int GetCachedMipOffset() const { return m_CachedMipOffset; }

    static void CleanupClass();

private:
    int32_t m_LeftBorder;
    int32_t m_RightBorder;
    int32_t m_TopBorder;
    int32_t m_BottomBorder;
    PPtr<Texture> m_Texture;
    ColorRGBAf m_Color;
    Rectf m_PixelInset;
    Vireshold::PropertySheet* m_Sheet;
    int32_t m_CachedWidth;
    int32_t m_CachedHeight;
    int32_t m_CachedMipOffset;
};

template<class TransferFunction>
void GUITexture::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Texture, "m_Texture");
    if constexpr (TransferFunction::IsRemapPPtrTransfer())
        return;
    else
    {
        transfer.Transfer(m_Color, "m_Color");
        transfer.Transfer(m_PixelInset, "m_PixelInset");
        transfer.Transfer(m_LeftBorder, "m_LeftBorder");
        transfer.Transfer(m_RightBorder, "m_RightBorder");
        transfer.Transfer(m_TopBorder, "m_TopBorder");
        transfer.Transfer(m_BottomBorder, "m_BottomBorder");
    }
}

// The shared GUI texture shader and its material, made on first need; false when the shader is missing.
bool InitializeGUIShaders();
class Shader;
namespace Korva
{
class Material;
}
Shader* GetGUITextureShader();
Korva::Material* GetGUITextureMaterial();
// Tests without a resources file install the shader themselves; null forgets it and its material.
void SetGUITextureShaderForTests(Shader* shader);
// floor(v + 0.5), as the GUI draws snap to pixels.
float SnapGUIPixel(float v);
// Each channel clamped to 0..1, scaled to 0..255 and rounded.
ColorRGBA32 GUITextureColor32(const ColorRGBAf& color);
// The "_MainTex" scale of a 2D texture padded to power-of-two sizes on the device, times its UV scale.
Vector2f GUITexturePaddedScale(const Texture& texture, int dataWidth, int dataHeight, int mipOffset);
// The 54 indices of the nine cells of a 4 x 4 vertex grid.
void WriteGUINineSliceIndices(uint16_t* indices);
Vireshold::FastPropertyName GetGUITextureMainTexName();

void RegisterClass_GUITexture();
