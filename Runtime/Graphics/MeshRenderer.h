#pragma once

// Stand-in until meshes are drawn: the renderer of mesh tiles and the ball, with nothing beyond the renderer's
// lightmap indices.
#include "Runtime/Graphics/Renderer.h"

class MeshRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(MeshRenderer, Renderer)
    DECLARE_OBJECT_SERIALIZE()
public:
    MeshRenderer(MemLabelId label, ObjectCreationMode mode) : Renderer(label, mode) {}
    ~MeshRenderer() override;
};

template<class TransferFunction>
void MeshRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void RegisterClass_MeshRenderer();
