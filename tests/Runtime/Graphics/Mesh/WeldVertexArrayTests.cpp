// Welding vertices that share a position (and skin).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Runtime/Graphics/Mesh/MeshUtility.h"

namespace
{
// Sets the first two bone slots and zeroes the other two, so that no field is left uninitialized
// and Weights can ignore the rest.
BoneInfluence Skin(float w0, float w1, int b0, int b1 = 0)
{
    BoneInfluence influence;
    influence.weight[0] = w0;
    influence.weight[1] = w1;
    influence.weight[2] = 0.0f;
    influence.weight[3] = 0.0f;
    influence.boneIndex[0] = b0;
    influence.boneIndex[1] = b1;
    influence.boneIndex[2] = 0;
    influence.boneIndex[3] = 0;
    return influence;
}

// Copies element by element into the engine's container, which WeldVertexArray takes by reference
// and changes in place.
template<class T>
dynamic_array<T> Array(const std::vector<T>& values)
{
    dynamic_array<T> out;
    for (const T& v : values)
        out.push_back(v);
    return out;
}

template<class T>
std::vector<T> Vector(const dynamic_array<T>& values)
{
    return std::vector<T>(values.begin(), values.end());
}

// Flattens the two slots that Skin fills into plain floats, so that whole influence arrays can be
// compared with == and printed on failure.
std::vector<float> Weights(const dynamic_array<BoneInfluence>& influences)
{
    std::vector<float> out;
    for (const BoneInfluence& b : influences)
        out.insert(out.end(), {b.weight[0], b.weight[1], (float)b.boneIndex[0], (float)b.boneIndex[1]});
    return out;
}

struct WeldCase
{
    const char* name;
    std::vector<Vector3f> vertices;
    std::vector<BoneInfluence> influences;
    std::vector<unsigned short> indices;
    // The expected return value: true only if at least one vertex was merged away.
    bool merged;
    std::vector<Vector3f> weldedVertices;
    std::vector<int> keptInfluences; // which input influences remain, in order
    std::vector<unsigned short> weldedIndices;
    // One entry per input vertex, giving its index in the welded array.
    std::vector<unsigned short> remap;
};

TEST(WeldVertexArrayTest, MergesEqualPositionsWithEqualSkin)
{
    const Vector3f o(0, 0, 0), x(1, 0, 0), y(0, 1, 0);
    // In the last case x, y and o are kept in order of first appearance, so the remap of {x, y, o,
    // y, x, o, o} is {0, 1, 2, 1, 0, 2, 2}, and the index list 6 to 0 passed through it gives {2,
    // 2, 0, 1, 2, 1, 0}. Where just the first weight and bone are compared, vertex 2 merges into
    // vertex 0 although their second weights are 0.1 and 0.5, and the influence of vertex 0
    // survives.
    const WeldCase cases[] = {
        {"a repeated position", {o, x, o}, {}, {0, 1, 2}, true, {o, x}, {}, {0, 1, 0}, {0, 1, 0}},
        {"all distinct", {o, x, y}, {}, {2, 1, 0}, false, {o, x, y}, {}, {2, 1, 0}, {0, 1, 2}},
        {"no vertices", {}, {}, {}, false, {}, {}, {}, {}},
        // The hash masks the sign bit away, so 0.0 and -0.0 meet in one bucket and compare equal.
        {"0.0 and -0.0", {Vector3f(-0.0f, 1, 2), Vector3f(0.0f, 1, 2)}, {}, {1, 0}, true, {Vector3f(-0.0f, 1, 2)}, {},
         {0, 0}, {0, 0}},
        {"other bone indices stay apart", {o, o}, {Skin(1, 0, 3), Skin(1, 0, 4)}, {0, 1}, false, {o, o}, {0, 1},
         {0, 1}, {0, 1}},
        {"only the first weight is compared", {o, x, o},
         {Skin(0.5f, 0.5f, 3, 1), Skin(1, 0, 2), Skin(0.5f, 0.1f, 3, 1)}, {2, 1, 0}, true, {o, x}, {0, 1}, {0, 1, 0},
         {0, 1, 0}},
        {"first weights within 0.000001", {o, o}, {Skin(0.5f, 0, 1), Skin(0.5000005f, 0, 1)}, {1}, true, {o}, {0}, {0},
         {0, 0}},
        {"first weights further apart", {o, o}, {Skin(0.5f, 0, 1), Skin(0.50001f, 0, 1)}, {1}, false, {o, o}, {0, 1},
         {1}, {0, 1}},
        {"chains of several", {x, y, o, y, x, o, o}, {}, {6, 5, 4, 3, 2, 1, 0}, true, {x, y, o}, {},
         {2, 2, 0, 1, 2, 1, 0}, {0, 1, 2, 1, 0, 2, 2}},
    };
    for (const WeldCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        dynamic_array<Vector3f> vertices = Array(c.vertices);
        dynamic_array<BoneInfluence> influences = Array(c.influences);
        dynamic_array<unsigned short> indices = Array(c.indices);
        dynamic_array<unsigned short> remap;
        // A leftover entry, which a successful call has to discard, even for a mesh without
        // vertices.
        remap.push_back(77);
        EXPECT_EQ(WeldVertexArray(vertices, influences, indices, remap), c.merged);
        ASSERT_EQ(vertices.size(), c.weldedVertices.size());
        // 0.0 and -0.0 compare equal, so the sign of x is checked separately. In that case the
        // vertex at index 0, the one with -0.0, must be the survivor.
        for (size_t i = 0; i < c.weldedVertices.size(); ++i)
        {
            // The first occurrence is kept, bit for bit.
            EXPECT_EQ(std::signbit(vertices[i].x), std::signbit(c.weldedVertices[i].x)) << i;
            EXPECT_EQ(vertices[i], c.weldedVertices[i]) << i;
        }
        EXPECT_EQ(Vector(indices), c.weldedIndices);
        EXPECT_EQ(Vector(remap), c.remap);
        // The expected influences are picked from the input by index, so they show which vertex's
        // skin was kept and not just an equal first weight.
        dynamic_array<BoneInfluence> kept;
        for (int k : c.keptInfluences)
            kept.push_back(c.influences[(size_t)k]);
        EXPECT_EQ(Weights(influences), Weights(kept));

        // The position-only form agrees when there is no skin.
        if (c.influences.empty())
        {
            // Fresh copies are needed, because the first call has already welded its arrays.
            dynamic_array<Vector3f> vertices2 = Array(c.vertices);
            dynamic_array<unsigned short> indices2 = Array(c.indices);
            dynamic_array<unsigned short> remap2;
            EXPECT_EQ(WeldVertexArray(vertices2, indices2, remap2), c.merged);
            EXPECT_EQ(Vector(vertices2), Vector(vertices));
            EXPECT_EQ(Vector(indices2), c.weldedIndices);
            EXPECT_EQ(Vector(remap2), c.remap);
        }
    }
}

TEST(WeldVertexArrayTest, BadInputIsRefusedWithNothingChanged)
{
    struct BadCase
    {
        const char* name;
        size_t vertexCount;
        size_t influenceCount;
        std::vector<unsigned short> indices;
        const char* error;
    };
    // The influence array must be empty or as long as the vertex array. 16-bit indices reach from
    // 0 to 65535, so 65536 vertices can be named and 65537 is the first count that cannot. An
    // index equal to the vertex count, 3 of 3 here, is already out of range.
    const BadCase cases[] = {
        {"an index past the vertices", 3, 0, {0, 1, 3}, "index 3 at 2 is out of range for 3 vertices"},
        {"indices without vertices", 0, 0, {0}, "out of range for 0 vertices"},
        {"a short influence array", 3, 2, {0, 1, 2}, "2 bone influences for 3 vertices"},
        {"a long influence array", 3, 4, {0, 1, 2}, "4 bone influences for 3 vertices"},
        {"more vertices than 16-bit indices name", 65537, 0, {0}, "65537 vertices"},
    };
    for (const BadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every vertex at one position: a weld would change everything.
        dynamic_array<Vector3f> vertices;
        vertices.resize_initialized(c.vertexCount, Vector3f(1, 2, 3));
        dynamic_array<BoneInfluence> influences;
        influences.resize_initialized(c.influenceCount, Skin(1, 0, 0));
        dynamic_array<unsigned short> indices = Array(c.indices);
        dynamic_array<unsigned short> remap;
        // Unlike in a successful weld, this entry must survive, which shows that the checks come
        // before the first write to any of the arrays.
        remap.push_back(77);
        LogCapture log;
        EXPECT_FALSE(WeldVertexArray(vertices, influences, indices, remap));
        EXPECT_TRUE(log.HasError(c.error));
        EXPECT_EQ(vertices.size(), c.vertexCount);
        EXPECT_EQ(influences.size(), c.influenceCount);
        EXPECT_EQ(Vector(indices), c.indices);
        EXPECT_EQ(Vector(remap), (std::vector<unsigned short>{77}));
    }
}

// Compares the hashed weld with a plain quadratic search that is simple enough to trust by
// reading. The seed in the trace identifies the mesh of a failure.
TEST(WeldVertexArrayTest, MatchesAPairwiseSearchOnRandomMeshes)
{
    for (uint32_t seed = 1; seed <= 20; ++seed)
    {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const size_t n = 1 + random() % 600;
        // Odd seeds carry a skin and even seeds do not, so both paths get ten meshes.
        const bool skinned = (seed & 1) != 0;
        // Few distinct coordinates and bones: many duplicates, and chains in the buckets.
        std::vector<Vector3f> positions(n);
        std::vector<BoneInfluence> skin;
        // There are 4 * 3 * 3 = 36 possible positions, so an unskinned mesh of more than 36
        // vertices must contain duplicates. The coordinates are multiples of 0.5 and exact as
        // floats, so == is a fair comparison.
        for (Vector3f& p : positions)
            p = Vector3f((float)(random() % 4), (float)(random() % 3) * 0.5f, (float)(random() % 3) - 1.0f);
        if (skinned)
            for (size_t i = 0; i < n; ++i)
                skin.push_back(Skin((float)(random() % 2), 0.25f, (int)(random() % 2)));
        // Two indices per vertex on average, drawn at random, so some vertices may be
        // unreferenced. They still have to be welded and remapped.
        std::vector<unsigned short> list(n * 2);
        for (unsigned short& index : list)
            index = (unsigned short)(random() % n);

        // The first earlier vertex with the same position and skin, else a new one.
        std::vector<unsigned short> expectedRemap(n);
        // Input index of each distinct vertex, in order of first appearance. The position in this
        // list is the expected welded index.
        std::vector<size_t> firsts;
        for (size_t i = 0; i < n; ++i)
        {
            // firsts.size() stands for "not found". If it is still there after the search, the
            // vertex is appended at exactly that position, so found is the right remap value in
            // both cases.
            size_t found = firsts.size();
            for (size_t u = 0; u < firsts.size() && found == firsts.size(); ++u)
            {
                const size_t f = firsts[u];
                // Weights here are 0 or 1, so exact comparison agrees with the weld's small
                // tolerance.
                if (positions[f] == positions[i] &&
                    (!skinned || (skin[f].weight[0] == skin[i].weight[0] && skin[f].boneIndex[0] == skin[i].boneIndex[0])))
                    found = u;
            }
            if (found == firsts.size())
                firsts.push_back(i);
            expectedRemap[i] = (unsigned short)found;
        }

        dynamic_array<Vector3f> vertices = Array(positions);
        dynamic_array<BoneInfluence> influences = Array(skin);
        dynamic_array<unsigned short> indices = Array(list);
        dynamic_array<unsigned short> remap;
        EXPECT_EQ(WeldVertexArray(vertices, influences, indices, remap), firsts.size() < n);
        EXPECT_EQ(Vector(remap), expectedRemap);
        ASSERT_EQ(vertices.size(), firsts.size());
        for (size_t u = 0; u < firsts.size(); ++u)
            ASSERT_EQ(vertices[u], positions[firsts[u]]) << u;
        // The indices must be rewritten through the remap. For example, an index of 5 becomes
        // whatever vertex 5 was mapped to.
        for (size_t k = 0; k < list.size(); ++k)
            ASSERT_EQ(indices[k], expectedRemap[list[k]]) << k;
        if (skinned)
        {
            ASSERT_EQ(influences.size(), firsts.size());
            for (size_t u = 0; u < firsts.size(); ++u)
                ASSERT_EQ(influences[u].boneIndex[0], skin[firsts[u]].boneIndex[0]) << u;
        }
    }
}
}
