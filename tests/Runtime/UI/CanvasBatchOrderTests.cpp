#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "CanvasTestSupport.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/UI/BatchGenerator.h"
#include "Runtime/UI/BatchSorting.h"

namespace
{
struct OrderItem
{
    Rectf rect;
    int material;
    int texture;
    bool nested = false;
    int vertexCount = 4;
};

// Bytes of every output: vertex data, index buffer, sub-mesh ranges and bounds, materials and nested flags.
std::string CanvasOutputBytes(const UI::BatchOutputMap& outputs)
{
    std::string bytes;
    auto add = [&](const void* data, size_t size) { bytes.append(static_cast<const char*>(data), size); };
    for (const auto& entry : outputs)
    {
        const UI::BatchOutput& output = entry.second;
        add(&entry.first, sizeof(entry.first));
        for (size_t k = 0; k < output.GetBatchCount(); ++k)
        {
            const int material = output.materials[k].GetInstanceID();
            add(&material, sizeof(material));
            const bool nested = output.nestedFlags[k];
            add(&nested, sizeof(nested));
        }
        if (output.mesh == nullptr)
            continue;
        const VertexData& vertices = output.mesh->GetVertexData();
        if (vertices.GetDataPtr() != nullptr)
            add(vertices.GetDataPtr(), vertices.GetDataSize());
        add(output.mesh->GetIndexBuffer().data(), output.mesh->GetIndexBuffer().size());
        for (uint32_t s = 0; s < output.mesh->GetSubMeshCount(); ++s)
        {
            const SubMesh& sub = output.mesh->GetSubMesh(s);
            const uint32_t fields[] = {(uint32_t)sub.topology, sub.firstByte, sub.indexCount, sub.firstVertex,
                                       sub.vertexCount};
            add(fields, sizeof(fields));
            add(&sub.localAABB, sizeof(sub.localAABB));
        }
    }
    return bytes;
}

class CanvasBatchOrderTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void TearDown() override { UI::SetDepthSortSearch(UI::kDepthSortSearchAuto); }

    // Draw items with their own quads; the vertices live in m_Vertices until the next call.
    std::vector<UI::UIInstruction> Items(const std::vector<OrderItem>& layout)
    {
        m_Vertices.assign(layout.size() * 4, UI::UIVertex());
        std::vector<UI::UIInstruction> items(layout.size());
        for (size_t i = 0; i < layout.size(); ++i)
        {
            const OrderItem& source = layout[i];
            const Rectf& r = source.rect;
            const std::vector<UI::UIVertex> quad =
                CanvasTestQuad(std::isfinite(r.x) ? r.x : 0, std::isfinite(r.y) ? r.y : 0, 1, 1);
            std::copy(quad.begin(), quad.end(), m_Vertices.begin() + 4 * i);
            UI::UIInstruction& item = items[i];
            item.canvasRect = r;
            item.material.SetInstanceID(source.material);
            item.texture = source.texture;
            item.sortIndex = (int32_t)i;
            item.isNestedCanvas = source.nested;
            item.vertexCount = source.vertexCount;
            item.vertices = source.vertexCount > 0 ? &m_Vertices[4 * i] : nullptr;
            item.transform = Matrix4x4f::identity;
        }
        return items;
    }

    std::string Output(const std::vector<UI::UIInstruction>& items, UI::DepthSortSearch search)
    {
        UI::SetDepthSortSearch(search);
        UI::BatchOutputMap outputs;
        UI::CreateBatchOutput(items.data(), (unsigned)items.size(), 1.0f, outputs);
        const std::string bytes = CanvasOutputBytes(outputs);
        UI::DestroyBatchOutput(outputs);
        UI::SetDepthSortSearch(UI::kDepthSortSearchAuto);
        return bytes;
    }

    std::vector<UI::UIVertex> m_Vertices;
};

std::vector<OrderItem> RandomLayout(unsigned seed, int count, float canvas, float minSize, float maxSize,
                                    int materials, int textures)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> place(0.0f, canvas);
    std::uniform_real_distribution<float> size(minSize, maxSize);
    std::uniform_int_distribution<int> material(1, materials);
    std::uniform_int_distribution<int> texture(0, textures);
    std::vector<OrderItem> layout;
    for (int i = 0; i < count; ++i)
        layout.push_back({Rectf(place(random), place(random), size(random), size(random)), material(random),
                          texture(random)});
    return layout;
}

// Panels inside panels, each with children in a second material and a nested canvas's placeholder.
std::vector<OrderItem> NestedLayout()
{
    std::vector<OrderItem> layout;
    for (int depth = 0; depth < 12; ++depth)
    {
        const float inset = 10.0f * depth;
        layout.push_back({Rectf(inset, inset, 400 - 2 * inset, 400 - 2 * inset), 1, 0});
        for (int child = 0; child < 8; ++child)
            layout.push_back({Rectf(inset + 4 + 40 * (child % 4), inset + 4 + 40 * (child / 4), 30, 30), 2 + child % 2,
                              child % 3});
        layout.push_back({Rectf(inset + 5, inset + 5, 20, 20), 0, 0, true, 0});
    }
    return layout;
}

// A mask, its children over and across it, the unmask with the mask's rectangle, repeated side by side.
std::vector<OrderItem> MaskedLayout()
{
    std::vector<OrderItem> layout;
    for (int panel = 0; panel < 10; ++panel)
    {
        const float x = 35.0f * panel;
        layout.push_back({Rectf(x, 0, 60, 200), 100, 1});
        for (int child = 0; child < 10; ++child)
            layout.push_back({Rectf(x + 3 * child, 18.0f * child, 50, 24), 1 + child % 3, 2});
        layout.push_back({Rectf(x, 0, 60, 200), 101, 1});
    }
    return layout;
}

// Tiles that never touch, then the same tiles touching edge to edge.
std::vector<OrderItem> DisjointLayout(float gap)
{
    std::vector<OrderItem> layout;
    for (int i = 0; i < 400; ++i)
        layout.push_back({Rectf((10 + gap) * (i % 20), (10 + gap) * (i / 20), 10, 10), 1 + i % 5, i % 2});
    return layout;
}

// Rows and columns of zero width or height crossing each other.
std::vector<OrderItem> LinesLayout()
{
    std::vector<OrderItem> layout;
    for (int i = 0; i < 150; ++i)
        layout.push_back(i % 2 == 0 ? OrderItem{Rectf(0, 3.0f * (i % 15), 50, 0), 1 + i % 3, 0}
                                    : OrderItem{Rectf(3.0f * (i % 17), 0, 0, 50), 1 + i % 3, 0});
    return layout;
}

TEST_F(CanvasBatchOrderTest, GridGivesTheScansDepthsOrderAndMeshes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        std::vector<OrderItem> layout;
    };
    std::vector<Case> cases = {
        {"nested", NestedLayout()},
        {"masked", MaskedLayout()},
        {"overlapping, 2,000 quads in 8 materials", RandomLayout(11, 2000, 600, 4, 80, 8, 0)},
        {"overlapping, few materials and textures", RandomLayout(3, 500, 300, 1, 60, 2, 2)},
        {"disjoint", DisjointLayout(5)},
        {"disjoint tiles touching at their edges", DisjointLayout(0)},
        {"crossing lines of no thickness", LinesLayout()},
        {"one spot", std::vector<OrderItem>(100, OrderItem{Rectf(7, 7, 0, 0), 2, 0})},
    };
    // A background over everything, items with no vertices or no material, and a very long strip.
    std::vector<OrderItem> mixed = RandomLayout(9, 600, 1000, 2, 40, 4, 1);
    mixed.insert(mixed.begin(), OrderItem{Rectf(-50, -50, 1100, 1100), 7, 0});
    for (size_t i = 0; i < mixed.size(); i += 7)
        mixed[i].vertexCount = 0;
    for (size_t i = 3; i < mixed.size(); i += 11)
        mixed[i].material = 0;
    mixed.push_back({Rectf(0, 500, 1000, 1), 3, 0});
    cases.push_back({"background, undrawn items and a strip", mixed});
    // Rectangles that do not bound their overlaps.
    std::vector<OrderItem> odd = RandomLayout(4, 200, 100, 1, 30, 3, 0);
    odd[20].rect = Rectf(50, 50, -30, 10);
    odd[40].rect = Rectf(nan, 10, 5, 5);
    odd[60].rect = Rectf(10, inf, 5, 5);
    odd[80].rect = Rectf(-3e38f, -3e38f, 3e38f, 3e38f);
    cases.push_back({"negative, NaN, infinite and huge rectangles", odd});

    for (const Case& c : cases)
    {
        const std::vector<UI::UIInstruction> items = Items(c.layout);
        std::vector<UI::DepthSortEntry> scan(items.size()), grid(items.size());
        UI::PrepareDepthEntriesByScan(items.data(), (unsigned)items.size(), scan.data());
        UI::PrepareDepthEntriesByGrid(items.data(), (unsigned)items.size(), grid.data());
        ASSERT_EQ(0, std::memcmp(scan.data(), grid.data(), scan.size() * sizeof(UI::DepthSortEntry))) << c.what;
        int highest = 0;
        for (const UI::DepthSortEntry& entry : scan)
            highest = std::max(highest, entry.depth);
        if (std::string(c.what).rfind("disjoint", 0) != 0 && std::string(c.what) != "one spot")
        {
            EXPECT_GT(highest, 1) << c.what << ": the layout has no stacking to keep";
        }

        const std::string byScan = Output(items, UI::kDepthSortSearchScan);
        EXPECT_FALSE(byScan.empty()) << c.what;
        EXPECT_EQ(byScan, Output(items, UI::kDepthSortSearchGrid)) << c.what;
        EXPECT_EQ(byScan, Output(items, UI::kDepthSortSearchAuto)) << c.what;
    }
}

// Short lists and empty ones take either search alike.
TEST_F(CanvasBatchOrderTest, ShortAndEmptyLists)
{
    for (int count : {0, 1, 2, 63, 64, 65})
    {
        const std::vector<UI::UIInstruction> items = Items(RandomLayout(21, count, 100, 1, 40, 3, 1));
        std::vector<UI::DepthSortEntry> scan(items.size() + 1), grid(items.size() + 1);
        UI::PrepareDepthEntriesByScan(items.data(), (unsigned)items.size(), scan.data());
        UI::PrepareDepthEntriesByGrid(items.data(), (unsigned)items.size(), grid.data());
        EXPECT_EQ(0, std::memcmp(scan.data(), grid.data(), items.size() * sizeof(UI::DepthSortEntry))) << count;
        EXPECT_EQ(Output(items, UI::kDepthSortSearchScan), Output(items, UI::kDepthSortSearchGrid)) << count;
    }
}
}
