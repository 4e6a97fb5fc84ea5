#pragma once

// Renderers, shaders and materials built in code for the render loop tests, over the recording device.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"

namespace rendertest
{
// A renderer that is no component: its slots, sub-meshes and what it was asked to draw.
class FakeRenderer : public BaseRenderer
{
public:
    explicit FakeRenderer(RendererType type = kRendererMesh) : BaseRenderer(type) {}

    void Render(int subsetIndex, const ChannelAssigns& channels) override
    {
        draws.push_back("Render(" + std::to_string(subsetIndex) + ")");
        if (log != nullptr)
            log->push_back(name + " " + draws.back());
        if (onDraw)
            onDraw();
    }
    bool AllowsBatching() const override { return allowsBatching; }
    void RenderMultiple(const RenderMultipleMeshData& data, const ChannelAssigns& channels) override
    {
        draws.push_back("RenderMultiple(" + std::to_string(data.count) + ")");
        if (log != nullptr)
            log->push_back(name + " " + draws.back());
        multipleRenderers.clear();
        for (uint32_t i = 0; i < data.count; ++i)
            multipleRenderers.push_back(data.instances[i].renderer);
        if (onDraw)
            onDraw();
    }
    int GetLayer() const override { return 0; }
    float GetSortingFudge() const override { return fudge; }
    int GetMaterialCount() const override { return (int)materials.size(); }
    PPtr<Korva::Material> GetMaterial(int index) const override { return materials[index]; }
    int GetSubsetIndex(int materialIndex) const override { return materialIndex + subsetOffset; }
    int GetStaticBatchIndex() const override { return staticBatchIndex; }
    int GetDistanceSortPriority() const override { return sortPriority; }
    void UpdateTransformInfo() override {}

    void SetCastShadows(uint8_t mode) { m_CastShadows = mode; }
    void SetSortingKey(uint32_t key) { m_SortingKey = key; }
    void SetLightProbeUsage(int usage) { m_LightProbeUsage = usage; }
    void SetLightmapIndices(uint16_t baked, uint16_t realtime)
    {
        m_LightmapIndex[kLightmapBaked] = baked;
        m_LightmapIndex[kLightmapRealtime] = realtime;
    }

    std::vector<PPtr<Korva::Material> > materials;
    float fudge = 0.0f;
    int subsetOffset = 0;
    int staticBatchIndex = 0;
    int sortPriority = 0;
    bool allowsBatching = true;
    std::vector<std::string> draws;
    // Draws also go to a shared log as "<name> <draw>".
    std::string name;
    std::vector<std::string>* log = nullptr;
    std::vector<BaseRenderer*> multipleRenderers;
    std::function<void()> onDraw;
};

// One sub-shader: its tags and how many (always-type) passes it has.
struct SubShaderDesc
{
    std::map<std::string, std::string> tags;
    int passCount = 1;
    // Tags of single passes by index (e.g. "LightMode" "ShadowCaster").
    std::map<int, std::map<std::string, std::string> > passTags = {};
};

// Shaders and materials built in code; everything goes when it goes.
class TestAssets
{
public:
    TestAssets() = default;
    ~TestAssets();
    TestAssets(const TestAssets&) = delete;
    TestAssets& operator=(const TestAssets&) = delete;

    Shader* MakeShader(const std::vector<SubShaderDesc>& subShaders, const char* name = "Test/Shader");
    // A material over the shader with a custom queue (-1: the shader's).
    Korva::Material* MakeMaterial(Shader* shader, int customQueue = -1);

private:
    std::vector<std::unique_ptr<Vireshold::IntShader> > m_Parsed;
    std::vector<Shader*> m_Shaders;
    std::vector<Korva::Material*> m_Materials;
};
}
