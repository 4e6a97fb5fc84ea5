#pragma once

// Stand-in until the particle renderer is built: the renderer component a particle system gets next to it.
// It draws nothing yet.
#include "Runtime/Graphics/Renderer.h"

class ParticleSystemRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(ParticleSystemRenderer, Renderer)
    DECLARE_OBJECT_SERIALIZE()
public:
    ParticleSystemRenderer(MemLabelId label, ObjectCreationMode mode) : Renderer(label, mode) {}
    ~ParticleSystemRenderer() override;
};

template<class TransferFunction>
void ParticleSystemRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void RegisterClass_ParticleSystemRenderer();
