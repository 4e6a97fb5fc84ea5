/*
 * Holds the faster paths of the canvas batcher against plainer ways to the same result, byte for
 * byte. Layout builders give lists of rectangles, which the fixture turns into draw items; these
 * go through the scan and grid depth searches or through the sort. Outputs are flattened into
 * strings, so one comparison covers vertices, indices, ranges, bounds, materials and flags. The
 * last test makes its own draw items and compares the batcher's mesh with one from a simple
 * reference loop. The search choice, colour space and sRGB capability are shared state, so the
 * code that changes them puts them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "CanvasTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/UI/BatchGenerator.h"
#include "Runtime/UI/BatchMeshChannels.h"
#include "Runtime/UI/BatchSorting.h"

namespace
{
// The layout builders fill this by position in braces, so the order of the fields matters. An
// item's place in its list becomes its sort index, which makes later entries draw above earlier
// ones where they overlap.
struct OrderItem
{
    Rectf rect;
    int material;
    int texture;
    bool nested = false;
    // Only 0 and counts up to 4 fit here, because the fixture stores four vertices for an item
    // whatever this says. With 0 the draw item gets a null vertex pointer.
    int vertexCount = 4;
};

// Bytes of a mesh: vertex data, index buffer, sub-mesh ranges and bounds, the mesh's bounds.
std::string CanvasMeshBytes(const Mesh& mesh)
{
    std::string bytes;
    auto add = [&](const void* data, size_t size) { bytes.append(static_cast<const char*>(data), size); };
    const VertexData& vertices = mesh.GetVertexData();
    if (vertices.GetDataPtr() != nullptr)
        add(vertices.GetDataPtr(), vertices.GetDataSize());
    add(mesh.GetIndexBuffer().data(), mesh.GetIndexBuffer().size());
    for (uint32_t s = 0; s < mesh.GetSubMeshCount(); ++s)
    {
        const SubMesh& sub = mesh.GetSubMesh(s);
        // The fields are copied out one by one so that padding or other members of SubMesh cannot
        // make equal meshes differ. The bounds go in raw, so even 0.0 and -0.0 count as different
        // there.
        const uint32_t fields[] = {(uint32_t)sub.topology, sub.firstByte, sub.indexCount, sub.firstVertex,
                                   sub.vertexCount};
        add(fields, sizeof(fields));
        add(&sub.localAABB, sizeof(sub.localAABB));
    }
    add(&mesh.GetLocalAABB(), sizeof(AABB));
    return bytes;
}

// Bytes of every output: its mesh's, materials and nested flags.
std::string CanvasOutputBytes(const UI::BatchOutputMap& outputs)
{
    std::string bytes;
    auto add = [&](const void* data, size_t size) { bytes.append(static_cast<const char*>(data), size); };
    for (const auto& entry : outputs)
    {
        const UI::BatchOutput& output = entry.second;
        // The key goes in too, so the same batches divided differently among outputs do not
        // compare equal.
        add(&entry.first, sizeof(entry.first));
        for (size_t k = 0; k < output.GetBatchCount(); ++k)
        {
            const int material = output.materials[k].GetInstanceID();
            add(&material, sizeof(material));
            const bool nested = output.nestedFlags[k];
            add(&nested, sizeof(nested));
        }
        if (output.mesh != nullptr)
            bytes += CanvasMeshBytes(*output.mesh);
    }
    return bytes;
}

// This is the sRGB curve up to 1, with a plain 2.2 power from there on. An input of 0.5 takes the
// middle branch: (0.555 / 1.055) to the power 2.4 is about 0.214.
float ReferenceGammaToLinear(float value)
{
    if (value <= 0.04045f)
        return value / 12.92f;
    if (value < 1.0f)
        return std::pow((value + 0.055f) / 1.055f, 2.4f);
    return std::pow(value, 2.2f);
}

uint8_t ReferenceColorByte(float value)
{
    // The comparisons are ordered so that NaN fails the first one and ends as 0. Adding 0.5 before
    // the cast rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, and 1 gives 255.
    const float clamped = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
    return (uint8_t)(clamped * 255.0f + 0.5f);
}

// The mesh of one output written vertex by vertex as the batching rules say (each sub-mesh set in turn), to hold
// the batcher's own writes against. Totals over 65535 vertices are not written.
void ReferenceBatchMesh(const UI::BatchInstructions* batches, unsigned count, float canvasAlpha, bool linear,
                        Mesh& mesh)
{
    uint32_t total = 0;
    for (unsigned k = 0; k < count; ++k)
        total += (uint32_t)batches[k].vertexCount;
    mesh.ResizeVertices(total, 0x9F);
    mesh.SetSubMeshCount(0, false);
    mesh.SetSubMeshCount(count, false);
    // Canvas alpha passes through a byte before it is multiplied in, so 0.5 acts as 128 / 255 and
    // not as exactly one half. The range test keeps the float to int cast defined, with negative
    // and NaN input ending as 0. The mask keeps the low byte, so an alpha of 2 would give 510 and
    // then 254.
    const float scaled = canvasAlpha * 255.0f + 0.5f;
    const int alphaByte = scaled >= 0.0f && scaled < 2147483647.0f ? (int)scaled & 0xFF : 0;
    const float canvasA = (float)alphaByte / 255.0f;
    // Only red, green and blue go through this, for the element's colour and the vertex colour
    // separately before they are multiplied. Alpha stays linear in both colour spaces.
    auto convert = [&](float v) { return linear ? ReferenceGammaToLinear(v) : v; };
    const UI::BatchMeshChannels channels(mesh);
    MinMaxAABB outputBox;
    uint32_t vertex = 0;
    for (unsigned k = 0; k < count; ++k)
    {
        const UI::BatchInstructions& batch = batches[k];
        const uint32_t batchStart = vertex;
        MinMaxAABB batchBox;
        // A batch with isBatch unset, such as a nested canvas's placeholder, writes no vertices
        // but still takes its sub-mesh slot below. That keeps sub-mesh k in step with batch k.
        for (int i = 0; batch.isBatch && i < batch.itemCount; ++i)
        {
            const UI::UIInstruction& item = batch.firstItem[i];
            if (item.vertices == nullptr || item.vertexCount <= 0)
                continue;
            const ColorRGBAf element(convert(item.color.r) * 1.0f, convert(item.color.g) * 1.0f,
                                     convert(item.color.b) * 1.0f, item.color.a * canvasA * item.inheritedAlpha);
            const Matrix4x4f& m = item.transform;
            Matrix4x4f n = m;
            // Normals and tangents lose scale by dividing the 3x3 part by the length of its first
            // column. That is exact for uniform scale only: with scale (2, 3, 1) the second column
            // keeps a length of 1.5, and the batcher is expected to give the same. A first column
            // no longer than 1e-6 skips the division, so a collapsed transform does not blow up
            // the values.
            const float scale = Magnitude(Vector3f(m.Get(0, 0), m.Get(1, 0), m.Get(2, 0)));
            if (scale > 1e-6f)
                for (int column = 0; column < 3; ++column)
                    for (int row = 0; row < 3; ++row)
                        n.Get(row, column) /= scale;
            for (int v = 0; v < item.vertexCount; ++v, ++vertex)
            {
                const UI::UIVertex& source = item.vertices[v];
                const Vector3f position = m.MultiplyPoint3(source.position);
                channels.positions[vertex] = position;
                channels.normals[vertex] = n.MultiplyVector3(source.normal);
                channels.colors[vertex] = ColorRGBA32(ReferenceColorByte(convert(source.color.r / 255.0f) * element.r),
                                             ReferenceColorByte(convert(source.color.g / 255.0f) * element.g),
                                             ReferenceColorByte(convert(source.color.b / 255.0f) * element.b),
                                             ReferenceColorByte(source.color.a / 255.0f * element.a));
                channels.uv0[vertex] = source.uv0;
                channels.uv1[vertex] = source.uv1;
                // Only the direction is transformed. The w component is copied as it is, since it
                // carries a sign and not a coordinate.
                const Vector3f t = n.MultiplyVector3(Vector3f(source.tangent.x, source.tangent.y, source.tangent.z));
                channels.tangents[vertex] = Vector4f(t.x, t.y, t.z, source.tangent.w);
                batchBox.Encapsulate(position);
                outputBox.Encapsulate(position);
            }
        }
        std::vector<uint16_t> indices;
        // Quads are counted over the batch's whole run of vertices, not per item, and a remainder
        // below four gets no indices: 6 vertices make one quad. A batch that starts at vertex 8
        // with 8 vertices gives 8, 9, 10, 10, 11, 8 and then 12, 13, 14, 14, 15, 12. The 16-bit
        // cast is why the total must stay within 65535.
        for (uint32_t q = 0; q < (uint32_t)batch.vertexCount / 4; ++q)
        {
            const uint16_t v = (uint16_t)(batchStart + 4 * q);
            indices.insert(indices.end(), {v, (uint16_t)(v + 1), (uint16_t)(v + 2), (uint16_t)(v + 2),
                                           (uint16_t)(v + 3), v});
        }
        // The flag stops the mesh from working out bounds here. The sub-mesh box comes from the
        // transformed positions gathered above, and a batch that wrote no vertex gets the zero box
        // in place of an invalid one.
        mesh.SetIndicesComplex(indices.data(), (uint32_t)indices.size(), k, kPrimitiveTriangles,
                               kIndicesAre16Bit | kIndicesDontUpdateBounds);
        mesh.GetSubMeshForWriting(k).localAABB = batchBox.IsValid() ? AABB(batchBox) : AABB::zero;
    }
    mesh.SetBounds(outputBox.IsValid() ? AABB(outputBox) : AABB::zero);
}

// Turns layouts into draw items and runs them through the batcher with a chosen depth search. That
// choice is a global setting, so it goes back to automatic after each run and again in TearDown.
class CanvasBatchOrderTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void TearDown() override { UI::SetDepthSortSearch(UI::kDepthSortSearchAuto); }

    // Draw items with their own quads; the vertices live in m_Vertices until the next call.
    std::vector<UI::UIInstruction> Items(const std::vector<OrderItem>& layout)
    {
        // The vector gets its full size before any address into it is taken, so the item pointers
        // set in the loop stay valid. The next call reassigns it, and items from an earlier call
        // must not be used after that.
        m_Vertices.assign(layout.size() * 4, UI::UIVertex());
        std::vector<UI::UIInstruction> items(layout.size());
        for (size_t i = 0; i < layout.size(); ++i)
        {
            const OrderItem& source = layout[i];
            const Rectf& r = source.rect;
            // The quad takes 0 for a coordinate that is NaN or infinite, while canvasRect below
            // keeps the odd value. The depth search thus meets the bad rectangle and the mesh
            // still gets finite positions.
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
        // The bytes are copied out before the outputs are destroyed, because the meshes they are
        // read from go with them.
        const std::string bytes = CanvasOutputBytes(outputs);
        UI::DestroyBatchOutput(outputs);
        UI::SetDepthSortSearch(UI::kDepthSortSearchAuto);
        return bytes;
    }

    std::vector<UI::UIVertex> m_Vertices;
};

// Material ids start at 1 because 0 stands for no material, while texture ids start at 0, so
// passing 0 for textures gives one shared texture. The order in which the arguments of Rectf are
// evaluated is up to the compiler, so a seed does not promise the same rectangles on every
// toolchain. Tests should compare two results for one layout and not expect fixed coordinates.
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
        // Each level moves in by 10 and shrinks by 20, so the last panel starts at 110 and is 180
        // wide. Its rightmost children end 154 from its edge and still fit. Children alternate
        // between materials 2 and 3, and the placeholder has neither material nor vertices.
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
        // Panels are 60 wide but only 35 apart, so neighbours overlap by 25. A child is 24 high
        // and the next starts 18 lower, so they overlap too, and the last one sticks out of its
        // mask by 17. Masks and unmasks use materials 100 and 101, which no child has.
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
    // The tiles form 20 columns and 20 rows. With a gap of 0 the right edge of one equals the left
    // edge of the next, the case where a strict and an inclusive overlap test part ways.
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
    // The steps of 7 and 11 meet at index 14 and every 77 after it, so some items lack both
    // vertices and material.
    for (size_t i = 3; i < mixed.size(); i += 11)
        mixed[i].material = 0;
    mixed.push_back({Rectf(0, 500, 1000, 1), 3, 0});
    cases.push_back({"background, undrawn items and a strip", mixed});
    // Rectangles that do not bound their overlaps.
    std::vector<OrderItem> odd = RandomLayout(4, 200, 100, 1, 30, 3, 0);
    // These are changed after the layout is made, so the ordinary items around them keep their
    // places. A NaN edge makes ordered comparisons false, which a grid that computes cell numbers
    // can easily treat differently from a scan that compares edges.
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
        // Whole entries are compared, not just depths. A mismatch ends the test here, as the
        // outputs further down are built from these entries.
        ASSERT_EQ(0, std::memcmp(scan.data(), grid.data(), scan.size() * sizeof(UI::DepthSortEntry))) << c.what;
        int highest = 0;
        for (const UI::DepthSortEntry& entry : scan)
            highest = std::max(highest, entry.depth);
        // A layout whose items all end at depth 0 would prove little, so at least one item must
        // reach depth 2. The exempt cases are picked by their names: a case renamed to or from the
        // prefix "disjoint" changes whether this applies.
        if (std::string(c.what).rfind("disjoint", 0) != 0 && std::string(c.what) != "one spot")
        {
            EXPECT_GT(highest, 1) << c.what << ": the layout has no stacking to keep";
        }

        // The scan's output is the reference for the other two runs. The check for emptiness keeps
        // two empty strings from passing as agreement.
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
        // The extra element gives data() real storage even for a count of 0. It is left out of the
        // comparison below.
        std::vector<UI::DepthSortEntry> scan(items.size() + 1), grid(items.size() + 1);
        UI::PrepareDepthEntriesByScan(items.data(), (unsigned)items.size(), scan.data());
        UI::PrepareDepthEntriesByGrid(items.data(), (unsigned)items.size(), grid.data());
        EXPECT_EQ(0, std::memcmp(scan.data(), grid.data(), items.size() * sizeof(UI::DepthSortEntry))) << count;
        EXPECT_EQ(Output(items, UI::kDepthSortSearchScan), Output(items, UI::kDepthSortSearchGrid)) << count;
    }
}

// Items in the order of the entries' comparison, equal entries (the same sort index twice) in std::sort's order of
// them, on lists whose fields pack into a sort key and on lists whose fields do not.
TEST_F(CanvasBatchOrderTest, SortForBatchingKeepsTheComparisonsOrder)
{
    struct Case
    {
        const char* what;
        std::vector<OrderItem> layout;
        int sortIndexModulo; // 0: each item's own position
    };
    std::vector<OrderItem> extreme = RandomLayout(5, 300, 200, 2, 50, 4, 2);
    // Ids sit near both ends of the 32-bit range. Items 0 and 1 have materials 2147483647 and
    // -2147483646, whose distance of 4294967293 does not fit an int, so a key that packs
    // differences or a comparison by subtraction would get the order wrong.
    for (size_t i = 0; i < extreme.size(); ++i)
    {
        extreme[i].material = i % 2 == 0 ? 2147483647 - (int)i : -2147483647 + (int)i;
        extreme[i].texture = i % 3 == 0 ? -2147483647 : 2147483647 - (int)i;
    }
    std::vector<OrderItem> negative = RandomLayout(6, 300, 200, 2, 50, 4, 2);
    for (size_t i = 0; i < negative.size(); ++i)
    {
        // Materials run from -1 to -5, so they are negative yet never the 0 that would drop the
        // item. Every thirteenth item has no vertices and must be left out by the sort.
        negative[i].material = -(int)(i % 5) - 1;
        negative[i].texture = -(int)(i % 3);
        if (i % 13 == 0)
            negative[i].vertexCount = 0;
    }
    const std::vector<Case> cases = {
        {"2,000 quads in 8 materials", RandomLayout(11, 2000, 600, 4, 80, 8, 0), 0},
        {"repeated sort indices", RandomLayout(12, 400, 300, 2, 60, 3, 1), 7},
        {"one sort index", RandomLayout(13, 100, 100, 2, 60, 2, 0), 1},
        {"fields too wide to pack", extreme, 0},
        {"negative ids and undrawn items", negative, 0},
        {"nested", NestedLayout(), 0},
    };
    for (const Case& c : cases)
    {
        std::vector<UI::UIInstruction> items = Items(c.layout);
        if (c.sortIndexModulo != 0)
            for (size_t i = 0; i < items.size(); ++i)
                items[i].sortIndex = (int32_t)(i % (size_t)c.sortIndexModulo);
        std::vector<UI::DepthSortEntry> entries(items.size());
        UI::PrepareDepthEntries(items.data(), (unsigned)items.size(), entries.data());
        // std::sort does not keep equal entries in place, but one library given the same sequence
        // and comparison gives the same result. That makes it usable as the expected order even
        // where sort indices repeat.
        std::sort(entries.begin(), entries.end(), UI::CompareDepthSortEntries);
        std::vector<const UI::UIVertex*> expected;
        for (const UI::DepthSortEntry& entry : entries)
            if (entry.depth != -1)
                expected.push_back(items[(size_t)entry.itemIndex].vertices);

        std::vector<UI::UIInstruction> sorted(items.size());
        const unsigned kept = UI::SortForBatching(items.data(), (unsigned)items.size(), sorted.data());
        std::vector<const UI::UIVertex*> got;
        for (unsigned i = 0; i < kept; ++i)
            got.push_back(sorted[i].vertices);
        EXPECT_EQ(expected, got) << c.what;
    }
}

// The batcher's mesh writes against the plain vertex-by-vertex writes: colours that change within items, shared,
// scaled, rotated and degenerate transforms, vertex counts that are not whole quads, placeholders, canvas and
// inherited alpha, in gamma and in linear colour space.
TEST_F(CanvasBatchOrderTest, BatchMeshesAreTheVertexByVertexMeshes)
{
    std::vector<UI::UIVertex> vertices;
    std::vector<UI::UIInstruction> items;
    std::mt19937 random(17);
    std::uniform_int_distribution<int> byte(0, 255);
    Matrix4x4f rotated;
    // The quaternion is a turn of 45 degrees about z, and the scale differs per axis, which brings
    // out the division by the first column's length alone.
    rotated.SetTRS(Vector3f(3, -4, 1), Quaternionf(0.0f, 0.0f, 0.38268343f, 0.92387953f), Vector3f(2, 3, 1));
    Matrix4x4f tiny;
    // The first column is 1e-7 long, below the 1e-6 limit, so normals and tangents are left
    // undivided.
    tiny.SetScale(Vector3f(1e-7f, 1e-7f, 1.0f));
    const Matrix4x4f transforms[] = {Matrix4x4f::identity, Matrix4x4f::identity, rotated, rotated, tiny};
    const int counts[] = {4, 4, 8, 6, 3, 0, 4, 12};
    for (int i = 0; i < 60; ++i)
    {
        const int count = counts[i % 8];
        for (int v = 0; v < count; ++v)
        {
            UI::UIVertex vertex;
            // Results are compared as bytes, so the negative zero checks that the sign of zero
            // survives the transform in the same way in both writers.
            vertex.position = Vector3f((float)(i * 3 + v), (float)(v * v) - 2.5f, i % 4 == 0 ? -0.0f : 0.5f);
            vertex.normal = Vector3f(0.0f, 0.6f, -0.8f);
            // Runs of one colour, then a change within the item.
            vertex.color = v < 2 ? ColorRGBA32(255, 255, 255, 255)
                                 : ColorRGBA32(byte(random), byte(random), byte(random), byte(random));
            vertex.uv0 = Vector2f((float)v, 1.0f);
            vertex.uv1 = Vector2f(0.25f, (float)i);
            vertex.tangent = Vector4f(1.0f, 0.0f, 0.0f, v % 2 == 0 ? 1.0f : -1.0f);
            vertices.push_back(vertex);
        }
    }
    size_t first = 0;
    for (int i = 0; i < 60; ++i)
    {
        UI::UIInstruction item;
        item.vertexCount = counts[i % 8];
        item.material.SetInstanceID(1 + (i / 5) % 3);
        item.texture = (i / 10) % 2;
        item.sortIndex = i;
        item.isNestedCanvas = i == 37;
        // Neighbours share a transform in pairs, and the two identity entries make runs of four.
        // This covers both a transform reused from the previous item and one that changes.
        item.transform = transforms[(i / 2) % 5];
        item.color = ColorRGBAf(0.2f + 0.01f * (float)(i % 7), 0.5f, 1.0f, i % 3 == 0 ? 1.0f : 0.6f);
        item.inheritedAlpha = i % 4 == 0 ? 0.5f : 1.0f;
        items.push_back(item);
    }
    for (UI::UIInstruction& item : items)
    {
        // Pointers are set only now that the vertex vector has stopped growing, as push_back could
        // have moved it. An item with no vertices gets null and does not advance the position.
        // Item 37, the placeholder, is one of these because 37 % 8 picks the count 0.
        item.vertices = item.vertexCount > 0 ? &vertices[first] : nullptr;
        first += (size_t)item.vertexCount;
    }
    dynamic_array<UI::BatchInstructions> batches(kMemTempAlloc);
    // The items go in unsorted, in the order made above. The material changes after every five of
    // the 60 items, so there are twelve runs and more than 8 batches.
    UI::PrepareBatches(items.data(), items.data() + items.size(), batches);
    ASSERT_GT(batches.size(), 8u);

    PlayerSettings* settings = static_cast<PlayerSettings*>(
        Object::Produce(ClassID(PlayerSettings), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, settings);
    const bool savedSRGB = gGraphicsCaps.hasSRGBReadWrite;
    // Linear conversion needs both this capability and the active colour space, so it is set for
    // the whole loop and the old value is put back afterwards.
    gGraphicsCaps.hasSRGBReadWrite = true;
    for (const bool linear : {false, true})
        for (const float alpha : {1.0f, 0.7f})
        {
            settings->m_ActiveColorSpace = linear ? 1 : 0;
            UI::BatchOutputMap outputs;
            UI::AllocateMesh(outputs[0]);
            UI::GenerateInternalBatch(batches.data(), outputs[0], (unsigned)batches.size(), alpha);
            Mesh* reference = CreateObjectFromCode<Mesh>();
            ReferenceBatchMesh(batches.data(), (unsigned)batches.size(), alpha, linear, *reference);
            EXPECT_EQ(CanvasMeshBytes(*reference), CanvasMeshBytes(*outputs[0].mesh)) << linear << " " << alpha;
            DestroySingleObject(reference);
            UI::DestroyBatchOutput(outputs);
        }
    settings->m_ActiveColorSpace = 0;
    gGraphicsCaps.hasSRGBReadWrite = savedSRGB;
    // The context lets go of the settings before they are destroyed, so it never holds a dangling
    // pointer.
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);
    DestroySingleObject(settings);
}
}
