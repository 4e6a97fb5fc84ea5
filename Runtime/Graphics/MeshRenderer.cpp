// Stand-in: see MeshRenderer.h.
#include "Runtime/Graphics/MeshRenderer.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(MeshRenderer)
IMPLEMENT_OBJECT_SERIALIZE(MeshRenderer)

MeshRenderer::~MeshRenderer()
{
}
