#pragma once

#include "Platform/ProceduralTextureKit/ProceduralTextureKit.h"

// One graph "tiles": inputs 10 "$outputsize" (integer pair), 11 "color" (float3), 12 "$randomseed" (integer);
// outputs 20 (type 1, diffuse) and 21 (type 2, normal).
inline SubstanceKitPackage ProceduralTestPackage()
{
    SubstanceKitPackage package;
    SubstanceKitPackage::Graph graph;
    graph.prototype = "tiles";
    graph.inputs = { { 10, 8, "$outputsize" }, { 11, 2, "color" }, { 12, 4, "$randomseed" } };
    graph.outputs = { { 20, 1 }, { 21, 2 } };
    package.graphs.push_back(graph);
    return package;
}
