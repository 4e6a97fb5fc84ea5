#pragma once

// Stand-in until scene culling is built: the results of one camera's cull hold nothing but the replacement shader
// and whether the cull ran.
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/ShaderReplaceData.h"

// One visible renderer: a copy of its transform data, the renderer, its LOD fade and whether its light list holds
// an off-screen light.
struct VisibleNode : public BaseRenderer::TransformInfo
{
    BaseRenderer* renderer = nullptr;
    float lodFade = 0.0f;
    bool hasOffscreenLights = false;
};

class CullResults
{
public:
    ShaderReplaceData shaderReplaceData;
    // The rendering path the camera culled for.
    int renderPath = 1;
    bool isCulled = false;
};
