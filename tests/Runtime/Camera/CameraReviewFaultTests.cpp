// Numbers from outside that reach memory or integer conversions: camera rectangles of any float, and LOD data
// indices past the table.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/SceneCulling.h"

namespace
{
// The two edges of each axis are converted separately and the size is the difference of the
// converted edges, so an expected size can differ from the rounded input size. In the first row
// the x edges are 10.4 and 110.6, which become 10 and 111, giving a width of 101 rather than 100.
TEST(CameraReviewFaults, RectanglesOfAnyFloatBecomeIntegerRectangles)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Edges are held within plus or minus this value, 2^30 - 1, so even the widest possible
    // difference, 2^31 - 2, still fits an int.
    const int limit = 0x3FFFFFFF;
    const struct
    {
        const char* label;
        Rectf rect;
        // Sizes may be negative here: a NaN edge becomes 0, so a NaN width at x = 3 gives 0 - 3 =
        // -3.
        RectInt expected;
    } cases[] = {
        { "ordinary", Rectf(10.4f, 20.6f, 100.2f, 50.0f), RectInt(10, 21, 101, 50) },
        { "half below zero", Rectf(-0.5f, 0.0f, 1.0f, 1.0f), RectInt(0, 0, 1, 1) },
        { "not a number", Rectf(nan, nan, nan, nan), RectInt(0, 0, 0, 0) },
        { "not-a-number size", Rectf(3.0f, 4.0f, nan, nan), RectInt(3, 4, -3, -4) },
        { "infinite position", Rectf(inf, -inf, 1.0f, 1.0f), RectInt(limit, -limit, 0, 0) },
        { "infinite size", Rectf(0.0f, 0.0f, FLT_MAX, inf), RectInt(0, 0, limit, limit) },
        { "huge both ways", Rectf(1e30f, -1e30f, 1e30f, 1e30f), RectInt(limit, -limit, 0, limit) },
        { "most negative", Rectf(-FLT_MAX, -FLT_MAX, FLT_MAX, 0.0f), RectInt(-limit, -limit, limit, 0) },
        { "past int", Rectf(3e9f, -3e9f, 1.0f, 1.0f), RectInt(limit, -limit, 0, 0) },
    };
    for (const auto& c : cases)
    {
        const RectInt r = RectfToRectInt(c.rect);
        EXPECT_EQ(r.x, c.expected.x) << c.label;
        EXPECT_EQ(r.y, c.expected.y) << c.label;
        EXPECT_EQ(r.width, c.expected.width) << c.label;
        EXPECT_EQ(r.height, c.expected.height) << c.label;
    }
}

// Overrides just enough to be instantiated, so that a node has a renderer to point at; it has no
// materials and draws nothing.
class StillRenderer : public BaseRenderer
{
public:
    StillRenderer() : BaseRenderer(kRendererUnknown) {}
    void Render(int, const ChannelAssigns&) override {}
    int GetLayer() const override { return 0; }
    int GetMaterialCount() const override { return 0; }
    PPtr<Korva::Material> GetMaterial(int) const override { return PPtr<Korva::Material>(); }
    void UpdateTransformInfo() override {}
};

TEST(CameraReviewFaults, ANodesLODDataIndexPastTheTableSelectsNoLevel)
{
    // Eight tables in memory, only the first handed over: the node's index 7 must not reach the last one, which
    // would show its level.
    const uint8_t hidden[1] = { 0 };
    const uint8_t shown[1] = { 1 };
    const float fades[1] = { 0.0f };
    LODDataArray tables[8];
    tables[0] = { hidden, fades, 1 };
    tables[7] = { shown, fades, 1 };
    SceneCullingParameters parameters;
    parameters.cullingMask = 0xFFFFFFFFu;
    parameters.lodDataArrays = tables;
    parameters.lodDataArrayCount = 1;

    StillRenderer renderer;
    SceneNode node;
    node.renderer = &renderer;
    node.lodGroup = 0;
    node.lodIndexMask = 1;
    // Index 0 lies inside the table of one and is hidden by its own mask of 0. The others lie
    // outside it, up to 65535, the largest value a uint16_t holds.
    for (uint16_t index : { 0, 1, 7, 65535 })
    {
        node.lodIndexDataIndex = index;
        EXPECT_FALSE(IsNodeVisibleFast(node, parameters)) << index;
    }
    // Within the table the level it shows decides.
    parameters.lodDataArrayCount = 8;
    // The same index 7 was refused above; only the count has changed, so the bound alone made the
    // difference.
    node.lodIndexDataIndex = 7;
    EXPECT_TRUE(IsNodeVisibleFast(node, parameters));
}
}
