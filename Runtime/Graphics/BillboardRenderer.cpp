/*
 * Starts the renderer off with a wind time of zero.
 */
#include "Runtime/Graphics/BillboardRenderer.h"

BillboardRenderer::BillboardRenderer(MemLabelId label, ObjectCreationMode mode)
    : Renderer(label, mode), m_WindTime(0.0f)
{
}

BillboardRenderer::~BillboardRenderer() {}
