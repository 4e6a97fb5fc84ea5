#include "Runtime/Graphics/Mesh/MeshBlendShape.h"

void ClearBlendShapes(BlendShapeData& data)
{
    data.vertices.clear();
    data.shapes.clear();
    data.channels.clear();
    data.fullWeights.clear();
}
