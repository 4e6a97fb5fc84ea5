#pragma once

// What every render loop applies per object or per pass: the world matrix, the quality level's pass
// requirements, the sub-shader a replacement shader uses, and an object's lightmaps with their keywords.
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/RenderManager.h"

class BatchRenderer;
struct RenderLoopContext;
namespace Vireshold
{
class ShaderPassContext;
}

class LightmapSettings;
class Matrix4x4f;
class Shader;
namespace Korva
{
class Material;
}

// Makes the matrix the device's object-to-world matrix, with its transform type.
void SetupObjectMatrix(const Matrix4x4f& matrix, int transformType);
// The render-option bits of the current quality level (bit 0: soft vegetation).
unsigned GetCurrentRenderOptions();
// True when every requirement bit of the pass (of the material's shader's active sub-shader) is a current render
// option.
bool CheckShouldRenderPass(int passIndex, Korva::Material& material);
// The replacement's sub-shader that renders an object of `shader`, or -1 when it is not rendered; without a
// replacement, the shader's active sub-shader.
int CalculateSubShaderIndexToUse(Shader* shader, Shader* replacementShader, int replacementTagID);
// Exactly one keyword of each lightmap group, and the object's lightmap textures.
void SetupObjectLightmaps(const LightmapSettings& settings, const LightmapIndices& indices);
// The baked and realtime decode vectors, once per pass.
void SetupLightmaps(const LightmapSettings& settings);

// The render manager's renderables within a loop's queue window, drawn once each between the queues they sit in
// (none when the context says so).
class RenderableQueueDraws
{
public:
    RenderableQueueDraws(const RenderLoopContext& context, Vireshold::ShaderPassContext& passContext);
    // For an object of the queue: when that is later than the last queue, flushes the batch and draws the
    // renderables up to and through it.
    void EnterQueue(int queue, BatchRenderer& batch);
    // The renderables left before the window's end.
    void DrawRest();

private:
    void DrawUpTo(int queue, bool inclusive);

    const RenderLoopContext& m_Context;
    Vireshold::ShaderPassContext& m_PassContext;
    RenderManager::Renderables::const_iterator m_Next;
    RenderManager::Renderables::const_iterator m_End;
    int m_LastQueue;
};
