#pragma once

// Draws the particles of the legacy emitter on the same game object as view-space quads, one draw per camera;
// keeps its visibility and bounds in step with the emitter's particles.
#include <cstdint>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/ParticlesLegacy/ParticleStruct.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"

class ParticleEmitter;

// Renderer type of legacy particle renderers.
const RendererType kRendererParticle = (RendererType)5;

enum ParticleRenderMode
{
    kBillboard = 0,
    kScreenStretch = 1,
    kSortedBillboard = 2,
    kStretched = 3,
    kHorizontalBillboard = 4,
    kVerticalBillboard = 5
};

// The texture sheet: columns, rows and plays over a particle's life.
struct UVAnimation
{
    int xTile = 1;
    int yTile = 1;
    float cycles = 1.0f;

    static const char* GetTypeString() { return "UVAnimation"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(xTile, "x Tile", (TransferMetaFlags)0x800);
        transfer.Transfer(yTile, "y Tile", (TransferMetaFlags)0x800);
        transfer.Transfer(cycles, "cycles", (TransferMetaFlags)0x800);
    }
};

// One quad vertex: view-space corner, normal, colour, texture coordinate (36 bytes).
struct LegacyParticleVertex
{
    Vector3f position;
    Vector3f normal;
    ColorRGBA32 color;
    float u, v;
};
static_assert(sizeof(LegacyParticleVertex) == 36, "the legacy particle vertex is 36 bytes");

// Position, normal, colour and the first texture coordinate, default formats.
namespace LegacyParticles
{
const uint32_t kParticleVertexChannelMask = 0x0F;
}

class ParticleRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(ParticleRenderer, Renderer)
    DECLARE_OBJECT_SERIALIZE()
public:
    ParticleRenderer(MemLabelId label, ObjectCreationMode mode);
    ~ParticleRenderer() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;

    void UpdateParticleRenderer();
    void UpdateRenderer() override;
    void UpdateTransformInfo() override;
    void Render(int subsetIndex, const ChannelAssigns& channels) override;

    void GenerateUVFrames();
    bool AllocateUVFrames(int count);
    void AdjustBoundsForStretch(const ParticleEmitter& emitter, MinMaxAABB& box) const;

    int GetUVFrameCount() const { return m_UVFrameCount; }
    const RectT<float>* GetUVFrames() const { return m_UVFrames; }

    float m_CameraVelocityScale = 0.0f;
    int m_StretchParticles = kBillboard;
    float m_LengthScale = 2.0f;
    float m_VelocityScale = 0.0f;
    float m_MaxParticleSize = 0.25f;
    UVAnimation m_UVAnimation;

private:
    ParticleEmitter* FindEmitter() const;

    int m_UVFrameCount = 0;
    RectT<float>* m_UVFrames = nullptr;
};

template<class TransferFunction>
void ParticleRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_CameraVelocityScale, "m_CameraVelocityScale");
    transfer.Transfer(m_StretchParticles, "m_StretchParticles", (TransferMetaFlags)0x800);
    transfer.Transfer(m_LengthScale, "m_LengthScale", (TransferMetaFlags)0x800);
    transfer.Transfer(m_VelocityScale, "m_VelocityScale");
    transfer.Transfer(m_MaxParticleSize, "m_MaxParticleSize");
    if (transfer.IsOldVersion(1))
        transfer.Transfer(m_UVAnimation.xTile, "m_AnimatedTextureCount");
    else
        transfer.Transfer(m_UVAnimation, "UV Animation");
}

void RegisterClass_ParticleRenderer();
