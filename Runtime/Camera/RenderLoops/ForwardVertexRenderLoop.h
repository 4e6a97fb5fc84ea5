#pragma once

// The vertex-lit rendering path's loop over a list of RenderObjectData records: every object is drawn with the
// always and vertex passes of its shader's vertex-lit sub-shader, lit per vertex by the device's fixed-function
// lights. No pixel lights, shadows, spherical harmonics or reflection probes; consecutive compatible draws batch.
#include <cstdint>

#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Utilities/dynamic_array.h"

struct ActiveLights;
struct VertexLightsBlock;

// Per object, parallel to the object list: where its vertex-light block starts in the loop's light buffer.
struct RODataVLit
{
    uint32_t lightsOffset;
};

// One pass to draw: the object's index and a word (bits 0-7 pass index, bit 16 the object's first suitable pass,
// bit 17 the object has two or more suitable passes).
struct RPDataVLit
{
    enum : uint32_t
    {
        kPassIndexMask = 0xFFu,
        kFirstPassBit = 1u << 16,
        kMultiPassBit = 1u << 17
    };

    int roIndex;
    uint32_t data;

    static uint32_t Pack(int passIndex, bool firstPass, bool multiPass)
    {
        return ((uint32_t)passIndex & kPassIndexMask) | (firstPass ? kFirstPassBit : 0u) |
               (multiPass ? kMultiPassBit : 0u);
    }
    int GetPassIndex() const { return (int)(data & kPassIndexMask); }
    bool IsFirstPass() const { return (data & kFirstPassBit) != 0; }
    bool IsMultiPass() const { return (data & kMultiPassBit) != 0; }
};
static_assert(sizeof(RPDataVLit) == 8, "two words a pass");

// Room reserved in the light buffer per object.
enum { kVertexLightBlockBytesPerObject = 16 };

// Whether a pass is drawn by the vertex-lit loop: every option the pass requires must be on; the always pass, the
// vertex pass when not lightmapped, and the lightmapped vertex pass of the device's kind when lightmapped.
bool IsPassSuitable(unsigned renderOptions, unsigned passOptions, ShaderPassType type, bool lightmapped,
                    bool useRGBMLightmapPass);

// The renderer's baked lightmap index names an entry of the lightmap settings' list whose texture is set.
bool IsObjectLightmappedForVertexLit(const RenderObjectData& object);

struct ForwardVertexRenderState
{
    BasicShaderRenderState basic;
    const VertexLightsBlock* lights = nullptr;
    // False after Invalidate: the state then equals no other.
    bool valid = false;

    void Invalidate() { valid = false; }
    bool Equals(const ForwardVertexRenderState& other) const;
};

class ForwardVertexRenderLoop
{
public:
    // Orders the pass list: opaque (true) by layering, queue, first pass, coarse distance front to back and the
    // state keys; transparent (false) by layering, queue and distance back to front first; the list index last.
    template<bool kOpaque>
    struct RenderObjectSorter
    {
        explicit RenderObjectSorter(const RenderObjectDataContainer& objects) : m_Objects(&objects) {}
        bool operator()(const RPDataVLit& a, const RPDataVLit& b) const;

    private:
        const RenderObjectDataContainer* m_Objects;
    };

    ForwardVertexRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects);

    // The objects' sub-shaders, vertex lights and pass list, sorted; then PerformRendering.
    void Run(bool opaque, ActiveLights& activeLights, bool linearLighting, bool clearFirst);
    void PerformRendering(bool sRGBWrite, bool clearFirst, bool opaque);

    const VertexLightsBlock& GetLights(int roIndex) const;
    const dynamic_array<RPDataVLit>& GetPasses() const { return m_PlainRenderPasses; }

private:
    RenderLoopContext* m_Context;
    RenderObjectDataContainer* m_Objects;
    dynamic_array<RODataVLit> m_ObjectsCold;
    dynamic_array<uint8_t> m_LightsBuffer;
    dynamic_array<RPDataVLit> m_PlainRenderPasses;
    ForwardVertexRenderState m_PrevRenderState;
};

void DoForwardVertexRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects, bool opaque,
                               ActiveLights& activeLights, bool linearLighting, bool clearFirst);
