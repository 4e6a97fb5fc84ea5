#pragma once

// Draws one sprite tinted by a colour: its vertices go through the device's dynamic buffer (alone) or dynamic
// batch (a run of sprites sharing a material); its texture reaches the shader through the property block.
#include <cstdint>

#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Math/Color.h"

class MaterialPropertyBlock;

// Renderer type of sprite renderers.
const RendererType kRendererSprite = (RendererType)4;
// Largest index count of one batched draw.
const uint32_t kSpriteMaxBatchIndices = 2048;
// Custom animation binding type of the sprite renderer's "m_Sprite" curves.
const int kSpriteRendererBindingType = 23;

class SpriteRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(SpriteRenderer, Renderer)
    DECLARE_OBJECT_SERIALIZE()
public:
    SpriteRenderer(MemLabelId label, ObjectCreationMode mode);
    ~SpriteRenderer() override;

    static void InitializeClass();
    static void CleanupClass();

    void AwakeFromLoad(AwakeFromLoadMode awakeMode) override;
    void SmartReset() override;

    void SetSprite(PPtr<Sprite> sprite);
    PPtr<Sprite> GetSprite() const { return m_Sprite; }
    void SetColor(const ColorRGBAf& color) { m_Color = color; }
    const ColorRGBAf& GetColor() const { return m_Color; }

    // Refills the property block from the sprite's texture; nothing without a sprite.
    void SetupMaterialProperties();
    static void SetupMaterialPropertyBlock(MaterialPropertyBlock& block, const Texture2D* texture);

    // Counts and arrays of the sprite's mesh; false (0, null) without a sprite, a vertex or an index.
    bool GetGeometrySize(uint32_t& indexCount, uint32_t& vertexCount) const;
    bool GetGeometry(const SpriteVertex*& vertices, const uint16_t*& indices) const;

    // As the renderer's, but the transform type is always non-uniform scale and the world bounds come from the
    // eight transformed corners.
    void UpdateTransformInfo() override;
    void UpdateLocalAABB() override;
    void Render(int subsetIndex, const ChannelAssigns& channels) override;
    bool AllowsBatching() const override { return true; }
    void RenderMultiple(const RenderMultipleMeshData& data, const ChannelAssigns& channels) override;
    // Draws count instances in one dynamic batch sized by the totals.
    static void RenderBatch(const BatchInstanceData* instances, uint32_t count, uint32_t indexTotal,
                            uint32_t vertexTotal, const ChannelAssigns& channels);

    // The tint as packed for the vertices, converted to linear space when that is active.
    static uint32_t ConvertTint(const ColorRGBAf& color);
    // Position, colour and first texture coordinate always; normal and tangent when the shader reads them.
    static uint32_t CalculateSpriteChannelMask(const ChannelAssigns& channels);

    // The built-in default material, or null before the graphics are initialised.
    static Korva::Material* GetDefaultSpriteMaterial();

private:
    PPtr<Sprite> m_Sprite;
    ColorRGBAf m_Color;
};

template<class TransferFunction>
void SpriteRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Sprite, "m_Sprite", (TransferMetaFlags)0);
    transfer.Transfer(m_Color, "m_Color");
    transfer.Align();
}

// Animates which sprite a renderer draws: "m_Sprite" object-reference curves only.
class SpriteRendererAnimationBinding : public IAnimationBinding
{
public:
    float GetFloatValue(const KorvaEngine::Animation::BoundCurve&) const override { return 0.0f; }
    void SetFloatValue(const KorvaEngine::Animation::BoundCurve&, float) const override {}
    void SetPPtrValue(const KorvaEngine::Animation::BoundCurve& bind, int instanceID) const override;
    int GetPPtrValue(const KorvaEngine::Animation::BoundCurve& bind) const override;
    bool GenerateBinding(const KorvaStr& attribute, bool isPPtrCurve,
                         KorvaEngine::Animation::GenericBinding& outBinding) const override;
    int BindValue(Object& target, const KorvaEngine::Animation::GenericBinding& binding,
                  KorvaEngine::Animation::BoundCurve& outCurve) const override;
};

void RegisterClass_SpriteRenderer();
