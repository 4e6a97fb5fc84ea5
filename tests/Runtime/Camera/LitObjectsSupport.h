#pragma once

// What the lit render loops are handed, written by hand: a row of visible renderers, the point lights that light
// them, the loop's render object of each, shaders of passes by light mode and the loop's context.
#include <memory>
#include <vector>

#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "RenderLoops/RenderLoopTestSupport.h"

namespace lighttest
{
// The light as a point light that every layer sees.
inline ActiveLight VisiblePointLight(Light& light)
{
    ActiveLight point;
    point.light = &light;
    point.lightType = kLightPoint;
    point.cullingMask = 0xFFFFFFFFu;
    point.visible = true;
    return point;
}

// The renderers as the results' visible nodes, renderer i a half-unit box at x = i drawing with the material; the
// results' lights per object are cleared, for the caller to fill.
inline void SetVisibleNodes(CullResults& results, const std::vector<rendertest::FakeRenderer*>& renderers,
                            Korva::Material* material)
{
    results.nodes.clear();
    results.culledLights.clear();
    results.perObjectLightOffsets.clear();
    for (size_t i = 0; i < renderers.size(); ++i)
    {
        renderers[i]->materials = {PPtr<Korva::Material>(material)};
        VisibleNode& node = results.nodes.push_back();
        new (&node) VisibleNode();
        node.renderer = renderers[i];
        node.worldAABB = AABB(Vector3f((float)i, 0.0f, 0.0f), Vector3f(0.5f, 0.5f, 0.5f));
        node.localAABB = AABB(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f));
    }
}

// The opaque render object of visible node i, 10 units in front.
inline RenderObjectData NodeObject(CullResults& results, size_t i, Korva::Material* material, Shader* shader)
{
    RenderObjectData object;
    object.material = material;
    object.shader = shader;
    object.queueIndex = 2000;
    object.visibleNode = &results.nodes[i];
    object.distance = -10.0f;
    return object;
}

// A parsed shader of one sub-shader per list, a pass of each light mode in it with positions bound, as a program's
// pass would bind them (what the batch renderer collects); a shadow caster pass carries its "LightMode" tag.
inline std::unique_ptr<Vireshold::IntShader> ParsedLightModePasses(const std::vector<std::vector<int>>& subShaders)
{
    auto parsed = std::make_unique<Vireshold::IntShader>();
    for (const std::vector<int>& modes : subShaders)
    {
        Vireshold::SubShader* subShader = KORVA_NEW(Vireshold::SubShader, kMemShader)();
        for (int lightMode : modes)
        {
            Vireshold::Pass* pass = KORVA_NEW(Vireshold::Pass, kMemShader)();
            pass->GetState().m_LightMode = lightMode;
            if (lightMode == kPassShadowCaster)
                pass->GetTags()[Vireshold::GetShaderTagID("LightMode")] = Vireshold::GetShaderTagID("ShadowCaster");
            pass->GetChannels().Bind(kShaderChannelVertex, kVertexCompVertex);
            subShader->AddPass(pass);
        }
        parsed->AddSubShader(subShader);
    }
    parsed->PostLoad();
    return parsed;
}

// The loop's context for the camera over the results: the camera's matrix, a 1000 x 800 viewport and the opaque
// queues.
inline void SetLoopContext(RenderLoopContext& context, Camera& camera, CullResults& results)
{
    context.m_Camera = &camera;
    context.m_CullResults = &results;
    context.m_CurCameraMatrix = camera.GetWorldToCameraMatrix();
    context.m_CameraViewport = Rectf(0.0f, 0.0f, 1000.0f, 800.0f);
    context.m_RenderQueueStart = 0;
    context.m_RenderQueueEnd = 2501;
}
}
