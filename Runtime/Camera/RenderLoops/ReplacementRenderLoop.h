#pragma once

// Two plain loops that draw objects with a shader other than their own: each object with the matching sub-shader
// of a replacement shader (replacement rendering, the depth-normals texture), or each opaque object with its
// shadow-caster pass into a depth texture. Each over culled visible nodes or over render-loop records.
#include <cstdint>

#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

class Shader;
struct ShaderReplaceData;
namespace Korva
{
class Material;
}
namespace Vireshold
{
class ShaderPassContext;
}

struct RODataReplacement
{
    // Bits 27-31 sub-shader, 19-26 static batch index, 9-18 distance bits 22-31, 4-8 material ID bits 1-5.
    uint32_t sortKey = 0;
    int subShaderIndex = 0;
    Korva::Material* material = nullptr;
    VisibleNode* visibleNode = nullptr;
    Shader* shader = nullptr;
    int materialIndex = 0;
    uint32_t globalLayeringData = 0x80008000u;
    uint16_t distanceSortPriority = 0;
};

struct ROSorterReplacement
{
    bool operator()(const RODataReplacement& a, const RODataReplacement& b) const;
};
struct ROSorterDepthPass
{
    bool operator()(const RODataReplacement& a, const RODataReplacement& b) const;
};

struct DepthPassRenderState
{
    float lodFade = 0.0f;
    Korva::Material* material = nullptr;
    Shader* shader = nullptr;
    int subShaderIndex = 0;
    uint32_t zero = 0;
    uint32_t propertiesHash = 0;

    bool operator==(const DepthPassRenderState& o) const;
    bool operator!=(const DepthPassRenderState& o) const { return !(*this == o); }
};

uint32_t CalculateReplacementSortKey(int subShaderIndex, int staticBatchIndex, float distance, int materialID);

void RenderSceneShaderReplacement(const dynamic_array<VisibleNode>& nodes, Shader* shader, const KorvaStr& tag,
                                  Vireshold::ShaderPassContext& context);
void RenderSceneShaderReplacement(const dynamic_array<VisibleNode>& nodes, const ShaderReplaceData& replace,
                                  Vireshold::ShaderPassContext& context);
void RenderSceneShaderReplacement(const RenderObjectDataContainer& objects, Shader* shader, const KorvaStr& tag,
                                  Vireshold::ShaderPassContext& context);
void RenderSceneDepthPass(const dynamic_array<VisibleNode>& nodes, const ShaderReplaceData& replace,
                          bool noBatchingOfDynamic, Vireshold::ShaderPassContext& context);
void RenderSceneDepthPass(RenderObjectDataContainer& objects, const ShaderReplaceData& replace,
                          bool noBatchingOfDynamic, Vireshold::ShaderPassContext& context);
