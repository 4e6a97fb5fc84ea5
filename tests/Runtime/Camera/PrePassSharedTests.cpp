// What the light pre-pass and deferred loops share: lighting-layer slots and light masks, the base pass's stencil
// reference, and both object orders.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "LightTestSupport.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderLoops/DeferredRenderLoop.h"
#include "Runtime/Camera/RenderLoops/PrePassRenderLoop.h"
#include "Runtime/Camera/SceneNode.h"

namespace
{
// Sets one bit per listed layer, so {3, 5} gives 0x28. Layers must lie between 0 and 31, and a
// repeated layer changes nothing.
uint32_t PrePassLayerBits(const std::vector<int>& layers)
{
    uint32_t mask = 0;
    for (int layer : layers)
        mask |= 1u << layer;
    return mask;
}

TEST(PrePassLightingLayers, SlotsGoToTheFirstFourExcludedLayers)
{
    const LightingLayers none(0);
    EXPECT_EQ(none.count, 0);
    for (int layer = 0; layer < 32; ++layer)
        EXPECT_EQ(none.slot[layer], -1) << layer;

    // Slots are handed out from 3 down to 0 in rising layer order. The count still includes the
    // fifth layer, although it has no slot.
    const LightingLayers five(PrePassLayerBits({3, 5, 9, 12, 20}));
    EXPECT_EQ(five.count, 5);
    EXPECT_EQ(five.slot[3], 3);
    EXPECT_EQ(five.slot[5], 2);
    EXPECT_EQ(five.slot[9], 1);
    EXPECT_EQ(five.slot[12], 0);
    EXPECT_EQ(five.slot[20], -1) << "a fifth layer gets no slot";
    EXPECT_EQ(five.slot[4], -1);

    // A light excluding layers 5 and 20 masks slot 2 only; one excluding nothing, or lighting every layer, nothing.
    struct Case
    {
        uint32_t cullingMask;
        uint32_t lightMask;
    };
    // A light's mask holds the slots of the layers it excludes. Excluding 3 and 12 gives slots 3
    // and 0, so 8 | 1; layer 4 has no slot and adds nothing; an empty culling mask excludes all
    // layers and sets all four bits.
    const Case cases[] = {
        {0xFFFFFFFFu, 0u},
        {~PrePassLayerBits({5, 20}), 1u << 2},
        {~PrePassLayerBits({3, 12}), (1u << 3) | 1u},
        {~PrePassLayerBits({4}), 0u},
        {0u, 0xFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LightMask(c.cullingMask, five), c.lightMask) << std::hex << c.cullingMask;
}

TEST(PrePassLightingLayers, BaseStencilReferences)
{
    const LightingLayers layers(PrePassLayerBits({3, 5}));
    struct Case
    {
        bool lightmappedOrProbeLit, beyondShadows;
        int layer, baseBits;
        int reference;
    };
    // The reference adds up from 0x80: 0x40 for an object neither lightmapped nor probe-lit, 0x20
    // beyond the shadows, the layer's slot bit, and the base bits. The fourth row is 0x80 + 0x40 +
    // 0x20 + 0x08 = 0xE8, as layer 3 holds slot 3.
    const Case cases[] = {
        {true, false, 0, 0, 0x80},
        {false, false, 0, 0, 0xC0},
        {true, true, 0, 0, 0xA0},
        {false, true, 3, 0, 0xE8},
        {true, false, 5, 0, 0x84},
        {true, false, 5, 0x100, 0x184},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PrePassBaseStencilReference(c.lightmappedOrProbeLit, c.beyondShadows, c.layer, layers, c.baseBits),
                  c.reference)
            << c.layer;
    EXPECT_EQ(kPrePassStencilBaseWriteMask, 0xEF) << "the light-volume bit is never written by objects";
}

class PrePassLayersFromLights : public LightTest
{
};

TEST_F(PrePassLayersFromLights, TheLayersSomeLightExcludes)
{
    EXPECT_EQ(CalculateLightingLayers(), 0u) << "no lights";
    Light& all = NewLight(kLightPoint);
    EXPECT_EQ(CalculateLightingLayers(), 0u) << "every light lights every layer";
    Light& some = NewLight(kLightDirectional);
    some.SetCullingMask(~PrePassLayerBits({2, 7}));
    Light& other = NewLight(kLightSpot);
    other.SetCullingMask(~PrePassLayerBits({7, 9}));
    Light& empty = NewLight(kLightPoint);
    // Counting this light would put all 32 layers in the result and use up the slots on the lowest
    // four.
    empty.SetCullingMask(0);
    EXPECT_EQ(CalculateLightingLayers(), PrePassLayerBits({2, 7, 9})) << "an empty mask is ignored";
    const LightingLayers layers(CalculateLightingLayers());
    EXPECT_EQ(LightMask(all, layers), 0u);
    // Layers 2, 7 and 9 take slots 3, 2 and 1, so excluding 2 and 7 sets bits 3 and 2.
    EXPECT_EQ(LightMask(some, layers), (1u << 3) | (1u << 2));
    EXPECT_EQ(LightMask(other, layers), (1u << 2) | (1u << 1));
}

TEST(PrePassSorters, KeysInOrder)
{
    struct Case
    {
        const char* key;
        std::function<void(RenderObjectData&)> first, second;
        bool prePass, deferred; // which orders put first before second by this key
    };
    auto none = [](RenderObjectData&) {};
    // Distance works in two steps: 1 against 100 puts the nearer object first, while 4.5 against 4
    // puts the farther one first. The last row also lowers the priority, which shows that distance
    // is compared before it.
    const Case cases[] = {
        {"layering", [](RenderObjectData& o) { o.globalLayeringData = 1; }, [](RenderObjectData& o) { o.globalLayeringData = 2; }, true, true},
        {"queue", [](RenderObjectData& o) { o.queueIndex = 1000; }, none, true, true},
        {"coarse distance", [](RenderObjectData& o) { o.distance = 1.0f; }, [](RenderObjectData& o) { o.distance = 100.0f; }, true, true},
        {"lightmaps", [](RenderObjectData& o) { o.lightmapIndices.baked = 1; }, [](RenderObjectData& o) { o.lightmapIndices.baked = 2; }, true, true},
        {"higher static batch", [](RenderObjectData& o) { o.staticBatchIndex = 2; }, [](RenderObjectData& o) { o.staticBatchIndex = 1; }, true, true},
        {"equal distances: higher priority", [](RenderObjectData& o) { o.distanceSortPriority = 2; }, none, true, false},
        {"farther first", [](RenderObjectData& o) { o.distance = 4.5f; o.distanceSortPriority = -1; }, none, true, true},
    };
    for (const Case& c : cases)
    {
        VisibleNode node;
        RenderObjectData a, b;
        // Both objects share one node and equal values, so only the key changed by the row can
        // decide the order.
        a.visibleNode = b.visibleNode = &node;
        a.queueIndex = b.queueIndex = 2000;
        a.distance = b.distance = 4.0f;
        c.first(a);
        c.second(b);
        EXPECT_EQ(RenderPrePassObjectSorter()(a, b), c.prePass) << c.key;
        EXPECT_FALSE(RenderPrePassObjectSorter()(b, a)) << c.key;
        EXPECT_EQ(RenderDeferredObjectSorter()(a, b), c.deferred) << c.key;
        // The reverse must be false even where the forward result is false too: the deferred order
        // then treats the pair as equal, as a sort needs.
        EXPECT_FALSE(RenderDeferredObjectSorter()(b, a)) << c.key;
    }
}
}
