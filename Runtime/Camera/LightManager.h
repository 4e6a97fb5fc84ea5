#pragma once

// The enabled lights, in the order they were enabled, and the per-object choice of forward and vertex lights: one
// main directional light, per-pixel additive lights, up to four per-vertex lights and the rest folded into the
// object's spherical harmonics; with the uploads of those choices to the graphics device.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Camera/PerObjectLightCulling.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Light;
struct VisibleNode;

struct FindForwardLightsParams
{
    enum
    {
        kLightmapped = 1 << 0,
        kDualLightmaps = 1 << 1,
        kVertexLitFallback = 1 << 2,
        kNoAdditivePass = 1 << 3
    };
    uint8_t flags = 0;
    int pixelLightCount = 0;
    SphericalHarmonicsL2 ambientSH;
};

// One object's forward lights; the light pointers (additive lights, then vertex lights) follow the header in the
// buffer it was appended to.
struct ForwardLightsBlock
{
    SphericalHarmonicsL2 sh;
    const ActiveLight* mainLight;
    int addLightCount;
    int vertexLightCount;
    float lastAddLightBlend;
    float lastVertexLightBlend;
    // The fading pixel light was also put first among the vertex lights, for the rest of its intensity.
    bool fadingLightIsFirstVertexLight;

    inline const ActiveLight* const* GetLights() const;
    int GetLightCount() const { return addLightCount + vertexLightCount; }
};

// Bytes before a block's light pointers.
constexpr size_t kForwardLightsBlockHeaderSize = sizeof(ForwardLightsBlock);
static_assert(kForwardLightsBlockHeaderSize % alignof(const ActiveLight*) == 0, "light pointers stay aligned");

inline const ActiveLight* const* ForwardLightsBlock::GetLights() const
{
    return reinterpret_cast<const ActiveLight* const*>(reinterpret_cast<const uint8_t*>(this) +
                                                       kForwardLightsBlockHeaderSize);
}

// One object's lights for the vertex-lit path; the light pointers follow the header.
struct alignas(alignof(const ActiveLight*)) VertexLightsBlock
{
    int lightCount;

    const ActiveLight* const* GetLights() const
    {
        return reinterpret_cast<const ActiveLight* const*>(reinterpret_cast<const uint8_t*>(this) +
                                                           sizeof(VertexLightsBlock));
    }
};

class LightManager
{
public:
    typedef List<ListNode<Light>> Lights;

    // Most per-vertex lights a forward object gets.
    enum { kMaxForwardVertexLights = 4 };
    // Most lights a vertex-lit object gets, whatever the device allows.
    enum { kMaxVertexLitLights = 8 };

    static void InitializeClass();
    static void CleanupClass();

    LightManager();
    ~LightManager();
    LightManager(const LightManager&) = delete;
    LightManager& operator=(const LightManager&) = delete;

    // Appends the light, unlinking it from any list first.
    void AddLight(Light* light);
    void RemoveLight(Light* light);
    Lights& GetAllLights() { return m_Lights; }
    // The lights of the type whose culling mask holds the layer's bit, in list order.
    std::vector<Light*> GetLights(LightType type, int layer);

    // Appends one ForwardLightsBlock for the object to the buffer.
    void FindForwardLightsForObject(dynamic_array<uint8_t>& buffer, const CulledLight* lights, unsigned count,
                                    const ActiveLights& activeLights, const VisibleNode& node,
                                    const FindForwardLightsParams& params);
    // Appends one VertexLightsBlock: the first lights of the list, as many as the device and the path allow.
    void FindVertexLightsForObject(dynamic_array<uint8_t>& buffer, const CulledLight* lights, unsigned count,
                                   const ActiveLights& activeLights, const VisibleNode& node);

    void SetupForwardBaseLights(const ForwardLightsBlock& block);
    void SetupForwardAddLight(const Light* light, float blend);
    void SetupVertexLights(int count, const ActiveLight* const* lights);

    ShaderKeyword GetVertexLightKeyword() const { return m_VertexLightKeyword; }

private:
    Lights m_Lights;
    ShaderKeyword m_VertexLightKeyword;
};

// Valid between LightManager::InitializeClass and LightManager::CleanupClass.
LightManager& GetLightManager();
LightManager* GetLightManagerPtr();

// Adds the light, times the weight, to the block's spherical harmonics as seen from the node.
void AddLightToSH(const VisibleNode& node, const Light& light, ForwardLightsBlock* block, float weight);
