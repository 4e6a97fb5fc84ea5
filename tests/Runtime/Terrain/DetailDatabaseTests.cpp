// The detail database built in code: the placement generator and dither, object counts and the vertex budget,
// placement of billboards and meshes, prototype geometry, the texture atlas on both threads, layer validation and
// read data of the wrong shape.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Math/Random.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/DetailDatabase.h"
#include "Runtime/Terrain/PerlinNoise.h"
#include "Runtime/Terrain/TerrainData.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Must agree with the heightmap SetUp builds: 64 intervals of 100/64 units give 100 in x and z,
// and the height scale is 20. The tests multiply normalized positions by this size and compare
// them with heights sampled from that map, so changing one without the other breaks the placement
// checks.
const Vector3f kTerrainSize(100.0f, 20.0f, 100.0f);

// A plain copy of a mesh's vertex and index arrays, so that two meshes can be compared after one
// is destroyed. An empty normals or tangents array means that the mesh has no such channel.
struct MeshArrays
{
    std::vector<Vector3f> positions;
    std::vector<Vector3f> normals;
    std::vector<Vector4f> tangents;
    std::vector<ColorRGBA32> colors;
    std::vector<float> uv0, uv1;
    Mesh::TemporaryIndexContainer indices;
    bool operator==(const MeshArrays& o) const
    {
        // Compares bits, not float values: 0.0 and -0.0 count as different, so equality here means
        // the build repeated exactly. The size test comes first, and the empty test keeps a
        // possibly null data() away from memcmp.
        auto same = [](const auto& a, const auto& b) {
            return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
        };
        return same(positions, o.positions) && same(normals, o.normals) && same(tangents, o.tangents) &&
               same(colors, o.colors) && same(uv0, o.uv0) && same(uv1, o.uv1) && same(indices, o.indices);
    }
};

MeshArrays ReadMesh(const Mesh& mesh)
{
    MeshArrays out;
    const uint32_t n = mesh.GetVertexCount();
    // The extract calls write through a raw pointer, so the arrays must have their full size
    // beforehand.
    out.positions.resize(n);
    mesh.ExtractVertexArray(out.positions.data());
    if (mesh.IsAvailable(kShaderChannelNormal))
    {
        auto it = mesh.GetChannelBegin<Vector3f>(kShaderChannelNormal, kChannelFormatFloat, 3);
        for (uint32_t i = 0; i < n; ++i, ++it)
            out.normals.push_back(*it);
    }
    if (mesh.IsAvailable(kShaderChannelTangent))
    {
        auto it = mesh.GetChannelBegin<Vector4f>(kShaderChannelTangent, kChannelFormatFloat, 4);
        for (uint32_t i = 0; i < n; ++i, ++it)
            out.tangents.push_back(*it);
    }
    out.colors.resize(n);
    mesh.ExtractColorArray(out.colors.data());
    // Uvs are flat pairs: vertex i has its x at 2 * i and its y at 2 * i + 1.
    out.uv0.resize(n * 2);
    mesh.ExtractUvArray(0, out.uv0.data(), 2);
    out.uv1.resize(n * 2);
    mesh.ExtractUvArray(1, out.uv1.data(), 2);
    mesh.GetTriangles(out.indices);
    return out;
}

// Gives each test a terrain data object with a real heightmap, and helpers that fill its detail
// database. Tests set the prototypes, call RefreshPrototypes to build their geometry, lay out
// counts with Patches, then read back what BuildMesh returns. Meshes from BuildMesh belong to the
// test, which destroys them itself.
class DetailDatabaseTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void SetUp() override
    {
        recordinggfx::Install();
        m_SavedCaps = gGraphicsCaps;
        // The atlas test expects no side above 2048 although the caps allow 4096 here. The caps
        // are a global, hence the copy taken before this line and restored in TearDown.
        gGraphicsCaps.maxTextureSize = 4096;
        gGraphicsCaps.npotTextures = 2;
        m_Data = Keep(static_cast<TerrainData*>(
            Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault)));
        m_Data->SetName("Meadow");
        // 65 x 65 samples rising along x.
        const int size = 65;
        // Samples are stored with y running fastest, at y + x * size. The largest value is 64 *
        // 200 + 64 * 50 = 16000, well inside int16_t.
        std::vector<int16_t> heights((size_t)size * size);
        for (int x = 0; x < size; ++x)
            for (int y = 0; y < size; ++y)
                heights[(size_t)y + (size_t)x * size] = (int16_t)(x * 200 + y * 50);
        // Two minMax floats go with each error entry: the even one is the minimum 0, the odd one
        // the maximum 1.
        std::vector<float> errors(21, 0.0f), minMax(42);
        for (size_t i = 0; i < minMax.size(); ++i)
            minMax[i] = i % 2 == 0 ? 0.0f : 1.0f;
        m_Data->GetHeightmap().SetData(size, size, 2, Vector3f(100.0f / 64, 20.0f, 100.0f / 64), heights.data(),
                                       errors.data(), minMax.data());
    }
    void TearDown() override
    {
        // The database is cleaned while its terrain data still exists, because m_Data is itself
        // the first entry of m_Assets. Game objects go before the meshes and materials their
        // components refer to, and the recording device is removed last, after the objects created
        // under it.
        m_Data->GetDetailDatabase().MainThreadCleanup();
        for (Korva::GameObject* gameObject : m_Objects)
            DestroyHierarchy(gameObject);
        for (Object* object : m_Assets)
            DestroySingleObject(object);
        gGraphicsCaps = m_SavedCaps;
        recordinggfx::Uninstall();
    }
    template<class T>
    T* Keep(T* object)
    {
        // From here on TearDown destroys the object, so a test must not destroy a kept object
        // itself.
        m_Assets.push_back(object);
        return object;
    }
    Texture2D* MakeTexture(int size, TextureColorSpace space = kTexColorSpaceLinear)
    {
        Texture2D* texture = Keep(CreateObjectFromCode<Texture2D>());
        // A fatal ASSERT needs a function returning void, so the check here is an EXPECT and the
        // function carries on after a failure.
        EXPECT_TRUE(texture->InitTexture(size, size, kTexFormatARGB32, 0, 1));
        std::memset(texture->GetRawImageData(), 200, texture->GetTextureData()->GetDataSize());
        texture->SetStoredColorSpaceNoDirtyNoApply(space);
        return texture;
    }
    DetailPrototype Quad(int mode, Texture2D* texture = nullptr)
    {
        // Sizes, colours and noise spread stay at the defaults of DetailPrototype.
        // PlacementOfMeshesAndBillboards reads them back from the prototype rather than repeating
        // their values.
        DetailPrototype prototype;
        prototype.prototypeTexture = texture != nullptr ? texture : MakeTexture(8);
        prototype.renderMode = mode;
        return prototype;
    }
    // A prefab with a mesh of `triangles` triangles over three vertices, under `materials` materials.
    Korva::GameObject* MeshPrefab(int materials, bool uv, int triangles, bool normals)
    {
        Korva::GameObject* prefab = NewGameObjectWithTransform("Rock");
        m_Objects.push_back(prefab);
        Mesh* mesh = Keep(CreateObjectFromCode<Mesh>());
        const Vector3f v[3] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
        const Vector2f t[3] = {Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1)};
        // The normals point along x so that they differ from the (0, 1, 0) that PrototypeGeometry
        // expects when a mesh has none.
        const Vector3f n[3] = {Vector3f(1, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 0, 0)};
        mesh->SetVertices(v, 3);
        if (uv)
            mesh->SetUv(0, t, 3);
        if (normals)
            mesh->SetNormals(n, 3);
        std::vector<uint16_t> indices;
        // The same triangle is repeated, so the index count changes while the vertex count stays
        // 3; zero triangles leaves an empty index list.
        for (int i = 0; i < triangles; ++i)
            indices.insert(indices.end(), {0, 1, 2});
        mesh->SetIndices(indices.data(), (uint32_t)indices.size(), 0, kPrimitiveTriangles);
        AddTestComponent<MeshFilter>(*prefab)->SetSharedMesh(mesh);
        MeshRenderer* renderer = AddTestComponent<MeshRenderer>(*prefab);
        renderer->SetMaterialCount(materials);
        for (int i = 0; i < materials; ++i)
            renderer->SetMaterial(Keep(CreateObjectFromCode<Korva::Material>()), i);
        return prefab;
    }
    DetailDatabase& Database() { return m_Data->GetDetailDatabase(); }
    // P x P patches of S samples, each with the given layers and every count n.
    void Patches(int P, int S, const std::vector<uint8_t>& layers, uint8_t n)
    {
        DetailDatabase& db = Database();
        db.SetPatchCount(P);
        db.SetPatchSamples(S);
        // Replaces any patches of an earlier call, so nothing a test wrote into them survives.
        db.GetPatches().assign((size_t)P * P, DetailPatch());
        for (DetailPatch& patch : db.GetPatches())
        {
            patch.layerIndices = layers;
            // Counts lie layer after layer, S * S bytes each: the cell at row r and column c of
            // the k-th entry in layerIndices is at k * S * S + r * S + c. With two layers and S =
            // 32 that makes 2048 bytes.
            patch.numberOfObjects.assign(layers.size() * S * S, n);
        }
    }
    // Patches are stored row by row in y: with two patches a side, (1, 0) is entry 1 and (0, 1) is
    // entry 2.
    DetailPatch& PatchAt(int x, int y) { return Database().GetPatches()[x + y * Database().GetPatchCount()]; }

    TerrainData* m_Data = nullptr;
    GraphicsCaps m_SavedCaps;
    std::vector<Object*> m_Assets;
    std::vector<Korva::GameObject*> m_Objects;
};

TEST(DetailGenerator, SeedDrawAndDitherTable)
{
    // The expected state words follow the chain next = previous * 0x6C078965 + 1 in 32 bits,
    // starting from the seed: 0, 1, 0x6C078966, 0x714ACB3F. Detail placement is seeded per cell,
    // so a change here would move the placed objects.
    Rand rand(0);
    EXPECT_EQ(rand.x, 0u);
    EXPECT_EQ(rand.y, 1u);
    EXPECT_EQ(rand.z, 0x6C078966u);
    EXPECT_EQ(rand.w, 0x714ACB3Fu);
    // The factor is 1 / 0x7FFFFF, so an all-ones word gives 1.0: a draw can reach the upper end of
    // its range.
    EXPECT_EQ(Rand::GetFloatFromInt(0xFFFFFFFFu), (float)(0x007FFFFF * 1.1920930376163597e-07));
    // Every value 1..64 once; the first column and row as stored.
    std::vector<int> seen(65, 0);
    for (int value : kDitherTable)
        ++seen[value];
    for (int value = 1; value <= 64; ++value)
        EXPECT_EQ(seen[value], 1) << value;
    EXPECT_EQ(kDitherTable[0], 1);
    // Entry 8 is 33, the value the next test relies on for row 0, column 1. The table is therefore
    // read as row + column * 8, the other way round from the counts, which use row * S + column.
    EXPECT_EQ(kDitherTable[8], 33);
    EXPECT_EQ(kDitherTable[63], 22);
}

TEST_F(DetailDatabaseTest, CellCountsFollowDensityAndDither)
{
    // The expected numbers fit the whole part of n * density + (dither - 0.5) / 64. For n = 1 and
    // density 0.5, dither 33 gives 0.5 + 32.5 / 64 = 1.008, one object, while dither 9 gives
    // 0.633, none. At density 0 even a high dither value adds nothing.
    struct Case
    {
        int n;
        float density;
        int row, column;
        int objects;
    } cases[] = {
        {3, 1.0f, 0, 0, 3},  // dither 1
        {3, 0.5f, 0, 0, 1},
        {1, 0.5f, 0, 0, 0},  // dither 1: 0.5 + 0.5/64 < 1
        {1, 0.5f, 0, 1, 1},  // dither 33
        {1, 0.5f, 1, 0, 1},  // dither 49
        {1, 0.5f, 0, 2, 0},  // dither 9
        {1, 0.0f, 0, 1, 0},
    };
    Database().GetDetailPrototypes() = {Quad(kDetailMeshGrass)};
    // The counts are multiples of the prototype's geometry, which this call builds: four vertices
    // and six indices for a quad.
    Database().RefreshPrototypes();
    for (const Case& c : cases)
    {
        Patches(1, 8, {0}, 0);
        PatchAt(0, 0).numberOfObjects[c.row * 8 + c.column] = (uint8_t)c.n;
        // Starting at -1 shows that both outputs are written even when the answer is zero.
        int vertices = -1, indices = -1;
        Database().ComputeVertexAndTriangleCount(PatchAt(0, 0), kDetailMeshGrass, c.density, vertices, indices);
        EXPECT_EQ(vertices, c.objects * 4) << c.n << " at " << c.row << "," << c.column << " density " << c.density;
        EXPECT_EQ(indices, c.objects * 6);
        // The mesh must agree with the count made just before, and a patch that yields no objects
        // gives null instead of an empty mesh.
        Mesh* mesh = Database().BuildMesh(0, 0, kTerrainSize, kDetailMeshGrass, c.density);
        EXPECT_EQ(mesh != nullptr, c.objects > 0);
        if (mesh != nullptr)
        {
            EXPECT_EQ(mesh->GetVertexCount(), (uint32_t)c.objects * 4);
            EXPECT_EQ(mesh->GetHideFlags(), 61);
            DestroySingleObject(mesh);
        }
    }
}

TEST_F(DetailDatabaseTest, VertexBudgetStopsLaterCellsAndCountsMatchWrites)
{
    // Layer 0 is a quad, layer 1 four vertices and twelve indices; density 0.5 with the budget binding in layer 0.
    Database().GetDetailPrototypes() = {Quad(kDetailMeshGrass), Quad(kDetailMeshGrass)};
    Database().RefreshPrototypes();
    DetailPrototype& second = Database().GetDetailPrototypes()[1];
    // Set after RefreshPrototypes, which would write the quad's six indices over it. With the
    // vertex count unchanged and the indices doubled, an index count worked out from the vertices
    // alone would not match.
    second.triangles = {0, 1, 2, 2, 3, 0, 0, 2, 1, 1, 3, 2};
    // At full density layer 0 alone would need 32 * 32 * 255 * 4 = 1,044,480 vertices.
    Patches(1, 32, {0, 1}, 255);
    for (float density : {1.0f, 0.5f})
    {
        int vertices = 0, indices = 0;
        Database().ComputeVertexAndTriangleCount(PatchAt(0, 0), kDetailMeshGrass, density, vertices, indices);
        EXPECT_LE(vertices, kDetailMaxVertexCount);
        // A cell holds at most 255 objects of 4 vertices, 1020 in all. Building stops at the first
        // cell that does not fit, so the total ends less than one full cell below the limit.
        EXPECT_GT(vertices, kDetailMaxVertexCount - 4 * 255);
        Mesh* mesh = Database().BuildMesh(0, 0, kTerrainSize, kDetailMeshGrass, density);
        ASSERT_NE(mesh, nullptr);
        const MeshArrays arrays = ReadMesh(*mesh);
        // Counting and writing have to stop at the same cell; a mismatch would mean arrays sized
        // for one number and filled with another.
        EXPECT_EQ((int)arrays.positions.size(), vertices) << density;
        EXPECT_EQ((int)arrays.indices.size(), indices) << density;
        for (uint32_t index : arrays.indices)
            ASSERT_LT(index, (uint32_t)vertices);
        // The last cell of the first layer is past the budget: its objects' second uv set never reaches it.
        for (size_t i = 0; i < arrays.uv1.size(); i += 2)
            ASSERT_FALSE(arrays.uv1[i] > 31.0f / 32 && arrays.uv1[i + 1] > 31.0f / 32) << density;
        DestroySingleObject(mesh);
    }
}

// Places a single object in each render mode and recomputes by hand where it must stand, how large
// it is and what colour it has. The test repeats the random draws in the order the builder makes
// them, so adding, dropping or swapping a draw there fails here.
TEST_F(DetailDatabaseTest, PlacementOfMeshesAndBillboards)
{
    Texture2D* texture = MakeTexture(8);
    // The three prototypes differ in mode alone, so the sizes and colours can be read from
    // prototype 0 for all of them.
    Database().GetDetailPrototypes() = {Quad(kDetailMeshGrass, texture), Quad(kDetailMeshLit, texture),
                                        Quad(kDetailBillboard, texture)};
    Database().RefreshPrototypes();
    const int P = 2, S = 4;
    const Heightmap& map = m_Data->GetHeightmap();
    for (int mode : {kDetailMeshGrass, kDetailMeshLit, kDetailBillboard})
    {
        SCOPED_TRACE(mode);
        Patches(P, S, {(uint8_t)mode == kDetailMeshGrass ? (uint8_t)0 : (uint8_t)(mode == kDetailMeshLit ? 1 : 2)}, 0);
        const int row = 2, column = 1;
        PatchAt(1, 0).numberOfObjects[row * S + column] = 1;  // dither 57 at (1, 2)
        Mesh* mesh = Database().BuildMesh(1, 0, kTerrainSize, (DetailRenderMode)mode, 1.0f);
        ASSERT_NE(mesh, nullptr);
        const MeshArrays a = ReadMesh(*mesh);
        ASSERT_EQ(a.positions.size(), 4u);

        // The seed comes from the patch and the cell: patch (1, 0) with P = 2 and cell 2 * 4 + 1 =
        // 9 gives 2 * 1013 + 9 = 2035.
        Rand rand((uint32_t)((P * 1 + 0) * 1013 + (row * S + column)));
        // Order matters: the first draw moves the object along x, the second along z, and meshes
        // take a third for their angle.
        const float r1 = rand.GetFloat(), r2 = rand.GetFloat();
        // Patch offset, cell offset and jitter inside the cell add up to 0.5 + 0.125 + r1 / 8, so
        // u lies between 0.625 and 0.75, or 62.5 to 75 units in x.
        const float u = 1.0f / P + (float)column / (P * S) + r1 / (P * S);
        const float v = 0.0f / P + (float)row / (P * S) + r2 / (P * S);
        const Vector3f position(u * kTerrainSize.x, map.GetInterpolatedHeight(u, v), v * kTerrainSize.z);
        const DetailPrototype& proto = Database().GetDetailPrototypes()[0];
        // Shifts and scales the noise to roughly 0..1: -0.69 becomes 0 and 0.793 becomes 1. The
        // one value t drives width, height and the blend of healthy and dry colour, so large
        // objects are also the healthy ones.
        const float t = (PerlinNoise::Noise(position.x * proto.noiseSpread, position.z * proto.noiseSpread) + 0.69f) /
                        1.483f;
        const float height = proto.minHeight + (proto.maxHeight - proto.minHeight) * t;
        for (int i = 0; i < 4; ++i)
        {
            // The second uv set holds the object's ground position, the same for its four
            // vertices, and not the corner's own place.
            EXPECT_FLOAT_EQ(a.uv1[i * 2], u);
            EXPECT_FLOAT_EQ(a.uv1[i * 2 + 1], v);
        }
        // The top edge carries the prototype's alpha 255 modulated by the object's alpha 255.
        EXPECT_EQ(a.colors[0].a, 0);
        EXPECT_EQ(a.colors[1].a, 255);
        const long objectGreen = std::lround((proto.healthyColor.g * t + proto.dryColor.g * (1 - t)) * 255);
        // Channels are multiplied as a * (b + 1) >> 8. With a = 255 this returns b unchanged, for
        // example 255 * 201 >> 8 = 200, so the white top vertices show the object's colour
        // exactly.
        EXPECT_EQ(a.colors[1].g, (uint8_t)((255 * (objectGreen + 1)) >> 8));
        if (mode == kDetailBillboard)
        {
            // Billboards keep half the width, as their corners are offsets to both sides of the
            // centre. The four positions are all the ground point and the offsets travel in the
            // tangents.
            const float w = proto.minWidth / 2 + (proto.maxWidth - proto.minWidth) / 2 * t;
            const Vector4f corners[4] = {Vector4f(-w, 0, 0, 0), Vector4f(-w, height, 0, 0), Vector4f(w, height, 0, 0),
                                         Vector4f(w, 0, 0, 0)};
            ASSERT_EQ(a.tangents.size(), 4u);
            for (int i = 0; i < 4; ++i)
            {
                EXPECT_EQ(a.positions[i], position);
                for (int c = 0; c < 4; ++c)
                    EXPECT_FLOAT_EQ(a.tangents[i][c], corners[i][c]) << i << "," << c;
                EXPECT_EQ(a.normals[i], map.GetInterpolatedNormal(u, v));
            }
            const AABB& bounds = mesh->GetLocalAABB();
            // The vertices alone would give a flat box at ground level, so the bounds have to be
            // grown by the object's size. With one object that margin is the whole extent.
            EXPECT_FLOAT_EQ(bounds.GetCenter().y, position.y + height / 2);
            EXPECT_FLOAT_EQ(bounds.GetExtent().x, std::max(w, height));
            EXPECT_FLOAT_EQ(bounds.GetExtent().y, height / 2);
        }
        else
        {
            EXPECT_TRUE(a.tangents.empty());
            const float angle = rand.GetFloat() * 2.0f * 3.14159265358979f;
            const float width = proto.minWidth + (proto.maxWidth - proto.minWidth) * t;
            // Vertex 1 of the quad is (-0.5, 1, 0): scaled, turned about y, moved.
            const Vector3f expected(position.x - 0.5f * width * std::cos(angle), position.y + height,
                                    position.z + 0.5f * width * std::sin(angle));
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(a.positions[1][c], expected[c], 1e-4f) << c;
            // Grass takes the normal of the ground under it, while a lit mesh keeps the
            // prototype's own, which is straight up for a quad.
            const Vector3f normal = mode == kDetailMeshGrass ? map.GetInterpolatedNormal(u, v) : Vector3f(0, 1, 0);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(a.normals[1][c], normal[c], 1e-6f) << c;
        }
        DestroySingleObject(mesh);
    }
}

TEST_F(DetailDatabaseTest, SamePatchGivesTheSameMeshWhateverWasBuiltBefore)
{
    Database().GetDetailPrototypes() = {Quad(kDetailMeshGrass), Quad(kDetailBillboard)};
    Database().RefreshPrototypes();
    Patches(4, 8, {0, 1}, 3);
    for (int mode : {kDetailMeshGrass, kDetailBillboard})
    {
        // Another patch is built between the two equal ones, so random state carried over from one
        // build to the next would show as a difference. The unequal pair shows that patches do not
        // all repeat one pattern.
        Mesh* first = Database().BuildMesh(2, 1, kTerrainSize, (DetailRenderMode)mode, 0.8f);
        Mesh* other = Database().BuildMesh(0, 3, kTerrainSize, (DetailRenderMode)mode, 0.8f);
        Mesh* again = Database().BuildMesh(2, 1, kTerrainSize, (DetailRenderMode)mode, 0.8f);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(ReadMesh(*first) == ReadMesh(*again)) << mode;
        EXPECT_FALSE(ReadMesh(*first) == ReadMesh(*other)) << mode;
        DestroySingleObject(first);
        DestroySingleObject(other);
        DestroySingleObject(again);
    }
}

TEST_F(DetailDatabaseTest, PrototypeGeometry)
{
    // A mesh prototype yields geometry when it has exactly one material, uvs and at least one
    // triangle. Zero expected vertices marks a mesh that is turned down, which leaves every array
    // empty and logs nothing. Missing normals are no reason to refuse it.
    struct Case
    {
        const char* what;
        int materials;
        bool uv;
        int triangles;
        bool normals;
        size_t vertices;
    } cases[] = {
        {"one material", 1, true, 1, true, 3},
        {"no normals", 1, true, 2, false, 3},
        {"two materials", 2, true, 1, true, 0},
        {"no uv", 1, false, 1, true, 0},
        {"no triangles", 1, true, 0, true, 0},
    };
    for (const Case& c : cases)
    {
        DetailPrototype prototype;
        prototype.prototype = MeshPrefab(c.materials, c.uv, c.triangles, c.normals);
        prototype.usePrototypeMesh = 1;
        prototype.renderMode = kDetailMeshLit;
        Database().GetDetailPrototypes() = {prototype, DetailPrototype()};
        LogCapture log;
        Database().RefreshPrototypes();
        EXPECT_TRUE(log.Lines().empty()) << c.what;
        const DetailPrototype& p = Database().GetDetailPrototypes()[0];
        EXPECT_EQ(p.vertices.size(), c.vertices) << c.what;
        EXPECT_TRUE(Database().GetDetailPrototypes()[1].vertices.empty()) << "a quad without texture";
        if (c.vertices == 0)
        {
            EXPECT_TRUE(p.uvs.empty() && p.colors.empty() && p.triangles.empty() && p.normals.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(p.triangles.size(), (size_t)c.triangles * 3);
        // The prefab's mesh sets no colours, so white is filled in and the tint passes through
        // unchanged.
        EXPECT_EQ(p.colors[2], ColorRGBA32(255, 255, 255, 255)) << c.what;
        EXPECT_EQ(p.normals[2], c.normals ? Vector3f(1, 0, 0) : Vector3f(0, 1, 0)) << c.what;
    }

    Database().GetDetailPrototypes() = {Quad(kDetailMeshGrass)};
    Database().RefreshPrototypes();
    const DetailPrototype& quad = Database().GetDetailPrototypes()[0];
    ASSERT_EQ(quad.vertices.size(), 4u);
    // The quad is one unit wide, centred on x and standing on y = 0, so scaling keeps its foot on
    // the ground. Corners run bottom left, top left, top right, bottom right; the bottom ones are
    // grey with alpha 0 and the top ones white and opaque.
    EXPECT_EQ(quad.vertices[1], Vector3f(-0.5f, 1, 0));
    EXPECT_EQ(quad.vertices[3], Vector3f(0.5f, 0, 0));
    EXPECT_EQ(quad.colors[0], ColorRGBA32(160, 160, 160, 0));
    EXPECT_EQ(quad.colors[2], ColorRGBA32(255, 255, 255, 255));
    EXPECT_EQ(quad.triangles, (std::vector<uint16_t>{0, 1, 2, 2, 3, 0}));
}

TEST_F(DetailDatabaseTest, AtlasOnTheMainThread)
{
    Texture2D* a = MakeTexture(32);
    Texture2D* b = MakeTexture(16);
    Database().GetDetailPrototypes() = {Quad(kDetailMeshGrass, a), Quad(kDetailMeshGrass, b)};
    Database().RefreshPrototypes();
    Texture2D* atlas = Database().GetAtlasTexture();
    ASSERT_NE(atlas, nullptr);
    EXPECT_NE(atlas->GetInstanceID(), 0);
    EXPECT_EQ(atlas->GetHideFlags(), 61);
    EXPECT_EQ(atlas->GetStoredColorSpace(), kTexColorSpaceLinear);
    EXPECT_FALSE(Database().GetPrototypesDirty());
    const int width = atlas->GetDataWidth(), height = atlas->GetDataHeight();
    EXPECT_LE(std::max(width, height), 2048);
    // Each prototype's uvs cover exactly its texture's pixels in the atlas.
    for (int i = 0; i < 2; ++i)
    {
        const std::vector<Vector2f>& uv = Database().GetDetailPrototypes()[i].uvs;
        const float size = i == 0 ? 32.0f : 16.0f;
        // Corners 0 and 2 are opposite, so their distance times the atlas size is the texture's
        // size in pixels. Padding or a half-texel inset in the uvs would fail this.
        EXPECT_FLOAT_EQ((uv[2].x - uv[0].x) * width, size) << i;
        EXPECT_FLOAT_EQ((uv[2].y - uv[0].y) * height, size) << i;
        EXPECT_GE(uv[0].x, 0.0f);
        EXPECT_LE(uv[2].y, 1.0f);
    }

    // An sRGB texture makes the atlas sRGB once the prototypes are rebuilt.
    Database().GetDetailPrototypes()[1].prototypeTexture = MakeTexture(16, kTexColorSpaceSRGB);
    // The flag was clear after the refresh above, so it is set by hand before the conditional
    // update. One sRGB texture beside a linear one is enough to switch the atlas.
    Database().SetPrototypesDirty();
    Database().UpdateDetailPrototypesIfDirty();
    // The rebuild reuses the texture object, so pointers to the atlas stay valid.
    EXPECT_EQ(Database().GetAtlasTexture(), atlas);
    EXPECT_EQ(atlas->GetStoredColorSpace(), kTexColorSpaceSRGB);
}

// Loading happens in two steps: AwakeFromLoadThreaded may pack the atlas but gives it no instance
// ID, and AwakeFromLoad finishes the work. Both are called on the test's own thread here. If one
// preloaded texture cannot be found, the first step makes no atlas and the second builds it from
// the prototypes.
TEST_F(DetailDatabaseTest, AtlasPackedOnTheLoadingThreadIsFinishedOnTheMainThread)
{
    Texture2D* a = MakeTexture(32);
    Texture2D* b = MakeTexture(16);
    struct Case
    {
        bool resolvable;
    } cases[] = {{true}, {false}};
    for (const Case& c : cases)
    {
        // Drops the atlas of the previous case, which would otherwise hide that the unresolvable
        // case makes none in the first step.
        Database().MainThreadCleanup();
        Database().GetDetailPrototypes() = {Quad(kDetailMeshGrass, a), Quad(kDetailMeshGrass, b)};
        PPtr<Texture2D> second(b);
        if (!c.resolvable)
            second.SetInstanceID(0x7FFFFF0);
        Database().GetPreloadTextureAtlasData() = {PPtr<Texture2D>(a), second};
        Database().AwakeFromLoadThreaded();
        EXPECT_TRUE(Database().GetPrototypesDirty());
        Texture2D* atlas = Database().GetAtlasTexture();
        EXPECT_EQ(atlas != nullptr, c.resolvable);
        if (atlas != nullptr)
        {
            EXPECT_EQ(atlas->GetInstanceID(), 0) << "no instance ID off the main thread";
            EXPECT_GT(atlas->GetDataWidth(), 2) << "packed there";
        }
        Database().AwakeFromLoad(kDidLoadThreaded);
        ASSERT_NE(Database().GetAtlasTexture(), nullptr);
        EXPECT_NE(Database().GetAtlasTexture()->GetInstanceID(), 0);
        // The packed texture is taken over, not built a second time. With no early atlas there is
        // nothing to compare.
        EXPECT_TRUE(c.resolvable ? Database().GetAtlasTexture() == atlas : true);
        const Texture2D& done = *Database().GetAtlasTexture();
        const std::vector<Vector2f>& uv = Database().GetDetailPrototypes()[0].uvs;
        EXPECT_FLOAT_EQ((uv[2].x - uv[0].x) * done.GetDataWidth(), 32.0f) << c.resolvable;
        EXPECT_FALSE(Database().GetPrototypesDirty());
    }
}

TEST_F(DetailDatabaseTest, ValidateRemovesLayersOfMissingPrototypes)
{
    Database().GetDetailPrototypes() = {Quad(2), Quad(2), Quad(2)};
    // Three prototypes make 0 to 2 the valid indices, so 5 has to go. It sits in the middle so
    // that the counts after it must move up.
    Patches(2, 2, {1, 5, 2}, 0);
    for (DetailPatch& patch : Database().GetPatches())
        for (size_t i = 0; i < patch.numberOfObjects.size(); ++i)
            patch.numberOfObjects[i] = (uint8_t)(i / 4);  // layer k's counts are all k
    LogCapture log;
    Database().ValidateDetails();
    for (const DetailPatch& patch : Database().GetPatches())
    {
        EXPECT_EQ(patch.layerIndices, (std::vector<uint8_t>{1, 2}));
        // The block of ones belonged to layer 5. Layer 2 must keep its twos; removing the index
        // without its four counts would shift them onto the wrong layer.
        EXPECT_EQ(patch.numberOfObjects, (std::vector<uint8_t>{0, 0, 0, 0, 2, 2, 2, 2}));
    }
    int errors = 0;
    // All four patches hold the bad layer, yet one message is expected for the index.
    for (const auto& line : log.Lines())
        errors += line.text.find("Detail removed: invalid detail layer 5") != std::string::npos;
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(log.Lines().size(), 1u);
}

TEST_F(DetailDatabaseTest, ReadDataOfTheWrongShapeIsDropped)
{
    // Two degrees of damage: a patch or sample count that does not fit drops every patch, while a
    // patch whose counts are not layers * S * S long loses its layers but stays in place. For P =
    // 2 and S = 2 with one layer, 4 patches of 4 counts fit.
    struct Case
    {
        const char* what;
        int P, S;
        size_t patches;
        size_t counts;  // of the first patch
        bool patchesKept;
        bool layersKept;
    } cases[] = {
        {"fits", 2, 2, 4, 4, true, true},
        {"three patches for P 2", 2, 2, 3, 4, false, false},
        {"negative patch count", -1, 2, 0, 4, false, false},
        {"no samples", 2, 0, 4, 0, false, false},
        {"short counts", 2, 2, 4, 3, true, false},
    };
    for (const Case& c : cases)
    {
        TerrainData* source = Keep(static_cast<TerrainData*>(
            Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault)));
        DetailDatabase& db = source->GetDetailDatabase();
        db.GetDetailPrototypes() = {Quad(kDetailMeshGrass)};
        db.SetPatchCount(c.P);
        db.SetPatchSamples(c.S);
        db.GetPatches().assign(c.patches, DetailPatch());
        for (DetailPatch& patch : db.GetPatches())
        {
            patch.layerIndices = {0};
            patch.numberOfObjects.assign((size_t)std::max(c.S * c.S, 0), 1);
        }
        // The negative patch count case has no patches, so there is no first one to resize.
        if (!db.GetPatches().empty())
            db.GetPatches()[0].numberOfObjects.resize(c.counts);
        const std::vector<uint8_t> bytes = WriteToBytes(db);

        TerrainData* target = Keep(static_cast<TerrainData*>(
            Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault)));
        target->SetName("Broken");
        LogCapture log;
        ReadFromBytes<false>(bytes, target->GetDetailDatabase());
        // Reading and checking both run under the log capture, so the single expected message may
        // come from either step.
        target->CheckConsistency();
        const DetailDatabase& read = target->GetDetailDatabase();
        EXPECT_EQ(read.IsPatchEmpty(0, 0), !(c.patchesKept && c.layersKept)) << c.what;
        EXPECT_EQ(target->GetDetailDatabase().GetPatches().size(), c.patchesKept ? c.patches : 0u) << c.what;
        const bool expectError = !(c.patchesKept && c.layersKept);
        EXPECT_EQ(log.Lines().size(), expectError ? 1u : 0u) << c.what;
        if (expectError && !log.Lines().empty())
            EXPECT_NE(log.Lines()[0].text.find("Broken"), std::string::npos) << c.what;
        // Nothing is built from what is left, and nothing reads past an array.
        target->GetDetailDatabase().GetDetailPrototypes() = {Quad(kDetailMeshGrass)};
        target->GetDetailDatabase().RefreshPrototypes();
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                if (Mesh* mesh = target->GetDetailDatabase().BuildMesh(x, y, kTerrainSize, kDetailMeshGrass, 1.0f))
                    DestroySingleObject(mesh);
        // TearDown cleans the database of m_Data alone, so each target has to release its atlas
        // here.
        target->GetDetailDatabase().MainThreadCleanup();
    }
}
}  // namespace
