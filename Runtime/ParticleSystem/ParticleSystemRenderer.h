#pragma once

// Stand-in until the particle renderer is built: the renderer component a particle system gets next to it, with
// the settings and bounds hand-over the particle update uses. It draws nothing yet.
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Renderer.h"

class ParticleSystem;

enum ParticleSystemRenderMode
{
    kPSRMBillboard = 0,
    kPSRMStretch3D = 1,
    kPSRMBillboardFixedHorizontal = 2,
    kPSRMBillboardFixedVertical = 3,
    kPSRMMesh = 4
};

class ParticleSystemRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(ParticleSystemRenderer, Renderer)
    DECLARE_OBJECT_SERIALIZE()
public:
    ParticleSystemRenderer(MemLabelId label, ObjectCreationMode mode)
        : Renderer(label, mode), m_RenderMode(kPSRMBillboard), m_VelocityScale(0.0f), m_LengthScale(2.0f),
          m_LocalBounds(Vector3f::zero, Vector3f::zero)
    {
    }
    ~ParticleSystemRenderer() override;

    void Render(int, const ChannelAssigns&) override {}

    // The combined bounds after a particle update, in the renderer's local frame.
    void Update(const AABB& localBounds);
    const AABB& GetLocalBounds() const { return m_LocalBounds; }

    // The tree of systems one renderer draws; the stand-in knows only the root system.
    static void SetUsesAxisOfRotationRec(ParticleSystem& system, bool isRoot);
    static void CombineBoundsRec(ParticleSystem& system, MinMaxAABB& bounds, bool isRoot);

    // Not stored yet: set in code.
    int m_RenderMode;
    float m_VelocityScale;
    float m_LengthScale;

private:
    AABB m_LocalBounds;
};

template<class TransferFunction>
void ParticleSystemRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void RegisterClass_ParticleSystemRenderer();
