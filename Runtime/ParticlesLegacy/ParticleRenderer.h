#pragma once

// The legacy particle renderer as far as the emitter's frame step reaches it; it does not draw yet.
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Utilities/StandInTrace.h"

class ParticleRenderer : public Renderer
{
public:
    ParticleRenderer(MemLabelId label, ObjectCreationMode mode) : Renderer(label, mode, (RendererType)5) {}
    static int GetClassIDStatic() { return ClassID(ParticleRenderer); }
    int GetClassIDVirtualInternal() const override { return ClassID(ParticleRenderer); }

    void UpdateParticleRenderer() { standin::Trace("ParticleRenderer::UpdateParticleRenderer"); }
};
