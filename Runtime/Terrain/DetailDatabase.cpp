/*
 * Turns the detail layers painted on a terrain into meshes, one patch and render mode at a time,
 * and keeps the prototypes and texture atlas those meshes use. Loading may pack the atlas off the
 * main thread; RefreshPrototypes then finishes it, or packs one itself, and moves the prototype
 * UVs into their atlas rectangles. BuildMesh walks a patch's cells twice through ForEachCell,
 * first to count and then to write, and both walks must make the same decisions. Patches hold one
 * block of object counts per layer, which CheckPatchShape and ValidateDetails keep in step with
 * the layer list.
 */
#include "Runtime/Terrain/DetailDatabase.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/TextureAtlas.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/PerlinNoise.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Utilities/LogAssert.h"

// Thresholds from 1 to 64 for an 8 by 8 block of cells. CellInstances uses them to decide which
// cells round a fractional object count up.
const int kDitherTable[64] = {
    1,  49, 13, 61, 4,  52, 16, 64, 33, 17, 45, 29, 36, 20, 48, 32, 9,  57, 5,  53, 12, 60,
    8,  56, 41, 25, 37, 21, 44, 28, 40, 24, 3,  51, 15, 63, 2,  50, 14, 62, 35, 19, 47, 31,
    34, 18, 46, 30, 11, 59, 7,  55, 10, 58, 6,  54, 43, 27, 39, 23, 42, 26, 38, 22,
};

namespace
{
const int kAtlasMaxSize = 2048;

int OwnerID(const TerrainData* owner)
{
    return owner != nullptr ? owner->GetInstanceID() : 0;
}

void LogDetailError(const std::string& text, const TerrainData* owner)
{
    DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kError, OwnerID(owner));
}

uint8_t ToByte(float value)
{
    // Written as a negated comparison so that NaN also gives 0 and never reaches the cast below.
    if (!(value > 0.0f))
        return 0;
    if (value >= 1.0f)
        return 255;
    // Adding a half rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128.
    return (uint8_t)(value * 255.0f + 0.5f);
}

ColorRGBA32 ToColor32(const ColorRGBAf& c)
{
    return ColorRGBA32(ToByte(c.r), ToByte(c.g), ToByte(c.b), ToByte(c.a));
}

uint8_t Modulate(uint8_t channel, uint8_t object)
{
    // Multiplying by object + 1 lets a shift replace a division by 255 and keeps the ends exact:
    // object 255 leaves the channel unchanged and object 0 gives 0. For example, 160 with 127
    // gives 160 * 128 / 256 = 80.
    return (uint8_t)(((int)channel * ((int)object + 1)) >> 8);
}

void ClearGeometry(DetailPrototype& prototype)
{
    // Drops just the derived arrays; the prototype's settings stay. An empty vertex list is what
    // makes LayerUsable reject the prototype.
    prototype.vertices.clear();
    prototype.normals.clear();
    prototype.uvs.clear();
    prototype.colors.clear();
    prototype.triangles.clear();
}

// A prefab's mesh as prototype geometry; false when the prefab cannot give one.
bool CopyPrefabMesh(DetailPrototype& prototype, Texture2D*& texture)
{
    Korva::GameObject* prefab = prototype.prototype.Resolve();
    if (prefab == nullptr)
        return false;
    Renderer* renderer = prefab->QueryComponent<Renderer>();
    MeshFilter* filter = prefab->QueryComponent<MeshFilter>();
    // The atlas holds one texture per prototype, so a prefab with several materials cannot be
    // represented.
    if (renderer == nullptr || filter == nullptr || renderer->GetMaterialCount() != 1)
        return false;
    Korva::Material* material = renderer->GetMaterial(0).Resolve();
    Mesh* mesh = filter->GetSharedMesh().Resolve();
    if (material == nullptr || mesh == nullptr)
        return false;
    const uint32_t vertexCount = mesh->GetVertexCount();
    // More than 65535 vertices are refused because the detail meshes use 16-bit indices. Positions
    // and the first UV set are required; colours and normals get defaults further down.
    if (vertexCount == 0 || vertexCount > 0xFFFF || !mesh->IsAvailable(kShaderChannelVertex) ||
        !mesh->IsAvailable(kShaderChannelTexCoord0))
        return false;
    Mesh::TemporaryIndexContainer indices;
    mesh->GetTriangles(indices);
    if (indices.size() < 3)
        return false;
    // Checked before anything is written, so a failure leaves the prototype untouched and later
    // code can use the indices without testing them again.
    for (uint32_t index : indices)
        if (index >= vertexCount)
            return false;

    prototype.vertices.resize(vertexCount);
    mesh->ExtractVertexArray(prototype.vertices.data());
    std::vector<float> uv(vertexCount * 2u);
    mesh->ExtractUvArray(0, uv.data(), 2);
    prototype.uvs.resize(vertexCount);
    for (uint32_t i = 0; i < vertexCount; ++i)
        prototype.uvs[i] = Vector2f(uv[i * 2], uv[i * 2 + 1]);
    // White is the neutral colour for Modulate, so a mesh without colours shows the plain object
    // colour.
    prototype.colors.assign(vertexCount, ColorRGBA32(255, 255, 255, 255));
    if (mesh->IsAvailable(kShaderChannelColor))
        mesh->ExtractColorArray(prototype.colors.data());
    prototype.normals.assign(vertexCount, Vector3f(0.0f, 1.0f, 0.0f));
    if (mesh->IsAvailable(kShaderChannelNormal))
    {
        StrideIterator<Vector3f> normal = mesh->GetChannelBegin<Vector3f>(kShaderChannelNormal, kChannelFormatFloat, 3);
        for (uint32_t i = 0; i < vertexCount; ++i, ++normal)
            prototype.normals[i] = *normal;
    }
    prototype.triangles.assign(indices.begin(), indices.end());
    Vireshold::FastPropertyName mainTex;
    mainTex.Init("_MainTex");
    Texture* mainTexture = material->GetTexture(mainTex);
    // Null when the material has no main texture or it is not a Texture2D. The geometry is still
    // accepted and the prototype just adds nothing to the atlas.
    texture = dynamic_cast<Texture2D*>(mainTexture);
    return true;
}

Texture2D* NewAtlas(ObjectCreationMode creation)
{
    Texture2D* atlas = KORVA_NEW(Texture2D, kMemBaseObject)(kMemBaseObject, creation);
    // Off the main thread the atlas keeps instance ID 0. RefreshPrototypes reads that zero as the
    // sign that a loading thread made the atlas and that it still needs finishing.
    if (creation != kCreateObjectFromNonMainThread)
        Object::AllocateAndAssignInstanceID(atlas);
    atlas->Reset();
    return atlas;
}
}

DetailDatabase::~DetailDatabase()
{
    // Frees the rectangles alone. The atlas is an engine object and is destroyed by
    // MainThreadCleanup, which has to run on the main thread before this.
    KORVA_FREE(kMemTerrain, m_AtlasRects);
    m_AtlasRects = nullptr;
}

void DetailDatabase::CheckPatchShape()
{
    const int P = m_PatchCount;
    const int S = m_PatchSamples;
    // The patches must form a full P by P square. The product is taken in 64 bits because P * P
    // overflows an int from P = 46341 upwards.
    if (P < 0 || S < 1 || (int64_t)m_Patches.size() != (int64_t)P * P)
    {
        // An empty list with valid dimensions loses no data, so it is not reported.
        if (!m_Patches.empty() || P < 0 || S < 1)
            LogDetailError("Detail patches removed: " + std::to_string(m_Patches.size()) + " patches do not fit " +
                               std::to_string(P) + " x " + std::to_string(P) + " patches of " + std::to_string(S) +
                               " samples in terrain data '" + std::string(m_Owner ? m_Owner->GetName() : "") + "'",
                           m_Owner);
        m_Patches.clear();
        return;
    }
    const size_t cells = (size_t)S * (size_t)S;
    bool reported = false;
    // Every layer owns S * S counts, so with 16 samples and 2 layers a patch must hold 512. On a
    // mismatch the counts can no longer be matched to layers, so both lists are cleared together;
    // other patches keep theirs.
    for (DetailPatch& patch : m_Patches)
        if (patch.numberOfObjects.size() != patch.layerIndices.size() * cells)
        {
            if (!reported)
            {
                const std::string name = m_Owner != nullptr ? m_Owner->GetName() : "";
                LogDetailError("Detail layers removed: object counts do not fit the layers in terrain data '" + name +
                                   "'",
                               m_Owner);
            }
            reported = true;
            patch.layerIndices.clear();
            patch.numberOfObjects.clear();
        }
}

void DetailDatabase::AwakeFromLoadThreaded()
{
    // Set first, so the prototypes still count as stale if the threaded packing below gives up.
    // RefreshPrototypes clears the flag on the main thread.
    m_PrototypesDirty = true;
    GenerateTextureAtlasThreaded();
}

void DetailDatabase::AwakeFromLoad(AwakeFromLoadMode)
{
    RefreshPrototypes();
}

void DetailDatabase::UpdateDetailPrototypesIfDirty()
{
    if (m_PrototypesDirty)
        RefreshPrototypes();
}

void DetailDatabase::MainThreadCleanup()
{
    if (m_Atlas != nullptr)
        DestroySingleObject(m_Atlas);
    // With both pointers null, the next RefreshPrototypes makes a new atlas instead of using a
    // destroyed one or stale rectangles.
    m_Atlas = nullptr;
    KORVA_FREE(kMemTerrain, m_AtlasRects);
    m_AtlasRects = nullptr;
}

void DetailDatabase::ValidateDetails()
{
    // Must come first: the erase below finds a layer's counts by position, which works only when
    // the counts match the layer list.
    CheckPatchShape();
    const size_t cells = (size_t)std::max(m_PatchSamples, 0) * (size_t)std::max(m_PatchSamples, 0);
    std::set<int> removed;
    for (DetailPatch& patch : m_Patches)
        for (size_t k = 0; k < patch.layerIndices.size();)
        {
            const int index = patch.layerIndices[k];
            if (index < (int)m_DetailPrototypes.size())
            {
                ++k;
                continue;
            }
            removed.insert(index);
            // The layer and its block of counts go together. With 256 cells, removing layer 1
            // erases counts 256 to 511. k is not advanced, because the next layer has moved into
            // its place.
            patch.layerIndices.erase(patch.layerIndices.begin() + (ptrdiff_t)k);
            const size_t begin = std::min(k * cells, patch.numberOfObjects.size());
            const size_t end = std::min(begin + cells, patch.numberOfObjects.size());
            patch.numberOfObjects.erase(patch.numberOfObjects.begin() + (ptrdiff_t)begin,
                                        patch.numberOfObjects.begin() + (ptrdiff_t)end);
        }
    // The set gives one message per distinct index, however many patches used it.
    for (int index : removed)
        LogDetailError("Detail removed: invalid detail layer " + std::to_string(index), m_Owner);
}

const DetailPatch* DetailDatabase::GetPatch(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_PatchCount || y >= m_PatchCount)
        return nullptr;
    // Patches are stored row by row along x: with 4 patches a side, patch (1, 2) is at 1 + 2 * 4 =
    // 9. The size test that follows is still needed, since CheckPatchShape can empty the list
    // without changing m_PatchCount.
    const size_t index = (size_t)x + (size_t)y * (size_t)m_PatchCount;
    return index < m_Patches.size() ? &m_Patches[index] : nullptr;
}

bool DetailDatabase::IsPatchEmpty(int x, int y) const
{
    const DetailPatch* patch = GetPatch(x, y);
    // A position outside the grid counts as empty, so callers need no range test of their own.
    return patch == nullptr || patch->layerIndices.empty();
}

bool DetailDatabase::IsPatchDirty(int x, int y) const
{
    const DetailPatch* patch = GetPatch(x, y);
    return patch != nullptr && patch->dirty;
}

void DetailDatabase::SetPatchDirty(int x, int y, bool dirty)
{
    // Casting away const is valid here because this method is not const and the patch belongs to
    // this object. Positions outside the grid are ignored.
    if (const DetailPatch* patch = GetPatch(x, y))
        const_cast<DetailPatch*>(patch)->dirty = dirty;
}

bool DetailDatabase::LayerUsable(int prototypeIndex, DetailRenderMode mode) const
{
    if (prototypeIndex < 0 || prototypeIndex >= (int)m_DetailPrototypes.size())
        return false;
    const DetailPrototype& prototype = m_DetailPrototypes[prototypeIndex];
    // Prototypes whose texture or prefab could not be used have no vertices. Rejecting them also
    // keeps CellInstances from dividing by zero.
    if (prototype.renderMode != mode || prototype.vertices.empty())
        return false;
    // Billboards carry one corner offset per vertex, so only quads make sense.
    return mode != kDetailBillboard || prototype.vertices.size() == 4;
}

int DetailDatabase::CellInstances(int count, int verticesSoFar, int prototypeVertices, float density, int row,
                                  int column)
{
    // The number of whole copies that still fit under the vertex limit, so a mesh never ends with
    // part of an object.
    const int room = std::max(kDetailMaxVertexCount - verticesSoFar, 0) / prototypeVertices;
    // Gives an offset between 0.5 / 64 and 63.5 / 64, always below 1, so a whole number of objects
    // is never rounded up.
    const float dither = ((float)kDitherTable[(column % 8) * 8 + (row % 8)] - 0.5f) * 0.015625f;
    // Truncating after adding the offset spreads fractions over neighbouring cells. Three objects
    // at density 0.5 make 1.5: table value 32 gives 1.99 and so 1 object, while 33 gives 2.01 and
    // so 2. Density is expected to be at most 1, since the room limit is applied before it.
    const float instances = (float)std::min(count, room) * density + dither;
    return instances < 1.0f ? 0 : (int)instances;
}

template<class CellFunction>
void DetailDatabase::ForEachCell(const DetailPatch& patch, DetailRenderMode mode, CellFunction cellFunction) const
{
    const int S = m_PatchSamples;
    const size_t cells = (size_t)std::max(S, 0) * (size_t)std::max(S, 0);
    // The order of layers, rows and columns matters: the vertex limit is used up in this order, so
    // counting and writing must visit cells alike.
    for (size_t k = 0; k < patch.layerIndices.size(); ++k)
    {
        if (!LayerUsable(patch.layerIndices[k], mode))
            continue;
        const DetailPrototype& prototype = m_DetailPrototypes[patch.layerIndices[k]];
        for (int row = 0; row < S; ++row)
            for (int column = 0; column < S; ++column)
            {
                // The index runs over the whole patch, layer blocks included, so the same cell in
                // two layers gets different random seeds in GenerateMesh.
                const size_t cell = k * cells + (size_t)row * (size_t)S + (size_t)column;
                if (cell < patch.numberOfObjects.size() && patch.numberOfObjects[cell] != 0)
                    cellFunction(prototype, row, column, cell, (int)patch.numberOfObjects[cell]);
            }
    }
}

void DetailDatabase::ComputeVertexAndTriangleCount(const DetailPatch& patch, DetailRenderMode mode, float density,
                                                   int& vertexCount, int& indexCount) const
{
    vertexCount = 0;
    indexCount = 0;
    ForEachCell(patch, mode, [&](const DetailPrototype& prototype, int row, int column, size_t, int count) {
        const int protoVertices = (int)prototype.vertices.size();
        // The running total is passed back in, so the room for later cells shrinks just as it does
        // in GenerateMesh.
        const int instances = CellInstances(count, vertexCount, protoVertices, density, row, column);
        vertexCount += instances * protoVertices;
        indexCount += instances * (int)prototype.triangles.size();
    });
}

Mesh* DetailDatabase::BuildMesh(int x, int y, const Vector3f& size, DetailRenderMode mode, float density)
{
    const DetailPatch* patch = GetPatch(x, y);
    if (patch == nullptr)
        return nullptr;
    int vertexCount = 0;
    int indexCount = 0;
    ComputeVertexAndTriangleCount(*patch, mode, density, vertexCount, indexCount);
    // No mesh object is created for a patch with nothing to draw, so callers must expect null.
    // Otherwise the caller receives the mesh, and no pointer to it is kept here.
    if (vertexCount == 0 || indexCount == 0)
        return nullptr;
    Mesh* mesh = CreateObjectFromCode<Mesh>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemBaseObject);
    mesh->SetHideFlags(kDetailObjectHideFlags);
    GenerateMesh(*mesh, x, y, size, mode, density, vertexCount, indexCount);
    return mesh;
}

void DetailDatabase::GenerateMesh(Mesh& mesh, int x, int y, const Vector3f& size, DetailRenderMode mode,
                                  float density, int vertexCount, int indexCount)
{
    const DetailPatch* patchPointer = GetPatch(x, y);
    if (patchPointer == nullptr || m_Owner == nullptr)
        return;
    const DetailPatch& patch = *patchPointer;
    const Heightmap& heightmap = m_Owner->GetHeightmap();
    const int P = m_PatchCount;
    const int S = m_PatchSamples;
    // Samples along one side of the whole terrain, so 1 / PS is the width of one sample in the 0
    // to 1 range.
    const float PS = (float)P * (float)S;

    std::vector<Vector3f> positions((size_t)vertexCount);
    std::vector<Vector3f> normals((size_t)vertexCount);
    std::vector<ColorRGBA32> colors((size_t)vertexCount);
    std::vector<Vector2f> uv0((size_t)vertexCount);
    std::vector<Vector2f> uv1((size_t)vertexCount);
    std::vector<Vector4f> tangents(mode == kDetailBillboard ? (size_t)vertexCount : 0);
    std::vector<uint16_t> indices((size_t)indexCount);
    int written = 0;
    int indicesWritten = 0;
    float maxHeight = 0.0f;
    float maxHalfWidth = 0.0f;

    ForEachCell(patch, mode, [&](const DetailPrototype& prototype, int row, int column, size_t cell, int count) {
        const int protoVertices = (int)prototype.vertices.size();
        const int protoIndices = (int)prototype.triangles.size();
        const bool protoNormals = prototype.normals.size() == prototype.vertices.size();
        const bool protoColors = prototype.colors.size() == prototype.vertices.size();
        const bool protoUVs = prototype.uvs.size() == prototype.vertices.size();
        const int instances = CellInstances(count, written, protoVertices, density, row, column);
        if (instances == 0)
            return;
        // Seeding per cell makes placement repeatable: a rebuilt patch puts its objects in the
        // same places, and a lower density drops the last objects of a cell without moving the
        // others.
        m_Random.SetSeed((uint32_t)(((uint32_t)P * (uint32_t)x + (uint32_t)y) * 1013u +
                                    (uint32_t)cell));
        for (int instance = 0; instance < instances; ++instance)
        {
            // Never write past the sizes the mesh was made for.
            if (written + protoVertices > vertexCount || indicesWritten + protoIndices > indexCount)
                break;
            const float r1 = m_Random.GetFloat();
            const float r2 = m_Random.GetFloat();
            // Patch start, cell start and random shift are added as fractions of the terrain. With
            // 4 patches of 16 samples, x = 1, column = 8 and r1 = 0.5 give 0.25 + 0.125 + 0.0078 =
            // 0.3828.
            const float u = (float)x / (float)P + (float)column / PS + r1 / PS;
            const float v = (float)y / (float)P + (float)row / PS + r2 / PS;
            const Vector3f position(u * size.x, heightmap.GetInterpolatedHeight(u, v), v * size.z);
            // Rescales the noise so that -0.69 becomes 0 and 0.793 becomes 1. The same t drives
            // colour, height and width, so healthier objects are also nearer their maximum size.
            // It is not clamped; ToByte limits the colours.
            const float t =
                (PerlinNoise::Noise(position.x * prototype.noiseSpread, position.z * prototype.noiseSpread) +
                 0.69f) / 1.483f;
            const ColorRGBAf& h = prototype.healthyColor;
            const ColorRGBAf& d = prototype.dryColor;
            const float s = 1.0f - t;
            const ColorRGBAf mixed(h.r * t + d.r * s, h.g * t + d.g * s, h.b * t + d.b * s,
                                   h.a * t + d.a * s);
            const ColorRGBA32 objectColor = ToColor32(mixed);
            const float height = prototype.minHeight + (prototype.maxHeight - prototype.minHeight) * t;

            if (mode == kDetailBillboard)
            {
                const float halfWidth =
                    prototype.minWidth * 0.5f + (prototype.maxWidth - prototype.minWidth) * 0.5f * t;
                const Vector3f normal = heightmap.GetInterpolatedNormal(u, v);
                // The order matches the quad made in RefreshPrototypesStep1, bottom left, top
                // left, top right, bottom right, so UVs and colours land on the right corners.
                // LayerUsable ensures that there are exactly four vertices.
                const Vector4f corners[4] = {Vector4f(-halfWidth, 0.0f, 0.0f, 0.0f),
                                             Vector4f(-halfWidth, height, 0.0f, 0.0f),
                                             Vector4f(halfWidth, height, 0.0f, 0.0f),
                                             Vector4f(halfWidth, 0.0f, 0.0f, 0.0f)};
                for (int i = 0; i < 4; ++i)
                {
                    // All four vertices sit at the root and the quad has no area by itself. The
                    // tangents carry the offsets from which the shader has to spread the corners.
                    positions[written + i] = position;
                    normals[written + i] = normal;
                    tangents[written + i] = corners[i];
                }
                maxHeight = std::max(maxHeight, height);
                maxHalfWidth = std::max(maxHalfWidth, halfWidth);
            }
            else
            {
                // Drawn after r1 and r2, so the order of these calls is part of the repeatable
                // layout.
                const float angle = m_Random.GetFloat() * 2.0f * 3.14159265358979f;
                const float cosA = std::cos(angle);
                const float sinA = std::sin(angle);
                const float width = prototype.minWidth + (prototype.maxWidth - prototype.minWidth) * t;
                const Vector3f terrainNormal =
                    mode == kDetailMeshGrass ? heightmap.GetInterpolatedNormal(u, v) : Vector3f();
                for (int i = 0; i < protoVertices; ++i)
                {
                    const Vector3f& p = prototype.vertices[i];
                    const Vector3f scaled(p.x * width, p.y * height, p.z * width);
                    // Scales first, then turns about the vertical axis, then moves to the root.
                    // The normals below get the same turn.
                    positions[written + i] = Vector3f(scaled.x * cosA + scaled.z * sinA, scaled.y,
                                                      -scaled.x * sinA + scaled.z * cosA) + position;
                    // Grass takes the ground's normal, so all vertices of a clump share one normal
                    // instead of those of the source mesh.
                    if (mode == kDetailMeshGrass)
                        normals[written + i] = terrainNormal;
                    else
                    {
                        const Vector3f n = protoNormals ? prototype.normals[i] : Vector3f(0.0f, 1.0f, 0.0f);
                        normals[written + i] = Vector3f(n.x * cosA + n.z * sinA, n.y, -n.x * sinA + n.z * cosA);
                    }
                }
            }
            for (int i = 0; i < protoVertices; ++i)
            {
                const ColorRGBA32 base = protoColors ? prototype.colors[i] : ColorRGBA32(255, 255, 255, 255);
                colors[written + i] = ColorRGBA32(Modulate(base.r, objectColor.r), Modulate(base.g, objectColor.g),
                                                  Modulate(base.b, objectColor.b), Modulate(base.a, objectColor.a));
                uv0[written + i] = protoUVs ? prototype.uvs[i] : Vector2f(0.0f, 0.0f);
                // The root's place on the whole terrain, equal for all vertices of the object.
                uv1[written + i] = Vector2f(u, v);
            }
            for (int i = 0; i < protoIndices; ++i)
                indices[indicesWritten + i] = (uint16_t)(prototype.triangles[i] + written);
            written += protoVertices;
            indicesWritten += protoIndices;
        }
    });

    mesh.Clear(false);
    // The written totals are used instead of the planned ones, so no unfilled vertices enter the
    // mesh if the loop stopped early.
    mesh.SetVertices(positions.data(), (size_t)written);
    mesh.SetNormals(normals.data(), (size_t)written);
    mesh.SetColors(colors.data(), (size_t)written);
    mesh.SetUv(0, uv0.data(), (size_t)written);
    mesh.SetUv(1, uv1.data(), (size_t)written);
    if (mode == kDetailBillboard)
        mesh.SetTangents(tangents.data(), (size_t)written);
    mesh.SetIndices(indices.data(), (uint32_t)indicesWritten, 0, kPrimitiveTriangles);
    mesh.RecalculateBounds();
    if (mode == kDetailBillboard)
    {
        AABB bounds = mesh.GetLocalAABB();
        Vector3f center = bounds.GetCenter();
        Vector3f extent = bounds.GetExtent();
        // The computed bounds cover just the roots. The quads may turn towards the viewer, so both
        // horizontal axes grow by the larger of half width and height.
        const float grow = std::max(maxHalfWidth, maxHeight);
        // Moving the centre and growing the extent by the same half height keeps the bottom fixed
        // and raises the top: roots from 0 to 2 with height 1 give centre 1.5 and extent 1.5, so 0
        // to 3.
        center.y += maxHeight * 0.5f;
        extent.x += grow;
        extent.z += grow;
        extent.y += maxHeight * 0.5f;
        mesh.SetBounds(AABB(center, extent));
    }
}

void DetailDatabase::RefreshPrototypesStep1(std::vector<Texture2D*>& textures)
{
    // One slot per prototype, with null where there is no texture, so textures, rectangles and
    // prototypes share the same index.
    textures.assign(m_DetailPrototypes.size(), nullptr);
    for (size_t i = 0; i < m_DetailPrototypes.size(); ++i)
    {
        DetailPrototype& prototype = m_DetailPrototypes[i];
        ClearGeometry(prototype);
        if (prototype.usePrototypeMesh == 0)
        {
            Texture2D* texture = prototype.prototypeTexture.Resolve();
            if (texture == nullptr)
                continue;
            prototype.vertices = {Vector3f(-0.5f, 0.0f, 0.0f), Vector3f(-0.5f, 1.0f, 0.0f), Vector3f(0.5f, 1.0f, 0.0f),
                                  Vector3f(0.5f, 0.0f, 0.0f)};
            // The two bottom corners are darker and have alpha 0, and Modulate keeps that alpha at
            // 0 whatever the object colour.
            prototype.colors = {ColorRGBA32(160, 160, 160, 0), ColorRGBA32(255, 255, 255, 255),
                                ColorRGBA32(255, 255, 255, 255), ColorRGBA32(160, 160, 160, 0)};
            prototype.uvs = {Vector2f(0.0f, 0.0f), Vector2f(0.0f, 1.0f), Vector2f(1.0f, 1.0f), Vector2f(1.0f, 0.0f)};
            prototype.triangles = {0, 1, 2, 2, 3, 0};
            textures[i] = texture;
            continue;
        }
        Texture2D* texture = nullptr;
        if (CopyPrefabMesh(prototype, texture))
            textures[i] = texture;
        else
            ClearGeometry(prototype);
    }
}

void DetailDatabase::CreateTextureAtlas(Texture2D** textures, Rectf* rects, int count, bool upload)
{
    // One atlas has one colour space, so a single sRGB source makes the whole atlas sRGB. It is
    // set before packing.
    bool srgb = false;
    for (int i = 0; i < count; ++i)
        if (textures[i] != nullptr && textures[i]->GetStoredColorSpace() == kTexColorSpaceSRGB)
            srgb = true;
    m_Atlas->SetStoredColorSpaceNoDirtyNoApply(srgb ? kTexColorSpaceSRGB : kTexColorSpaceLinear);
    PackTextureAtlasSimple(m_Atlas, kAtlasMaxSize, count, textures, rects, 0, upload, false);
}

void DetailDatabase::RelocateProtoUVFromRects(const Rectf* rects, int count)
{
    for (int i = 0; i < (int)m_DetailPrototypes.size() && i < count; ++i)
        for (Vector2f& uv : m_DetailPrototypes[i].uvs)
        {
            const Rectf& r = rects[i];
            // Maps 0 to 1 into the rectangle: with x = 0.5 and width = 0.25, u = 1 becomes 0.75.
            // Running it twice on the same UVs would shrink them again, so RefreshPrototypesStep1
            // has to rebuild them first.
            uv = Vector2f(r.x + r.width * uv.x, r.y + r.height * uv.y);
        }
}

void DetailDatabase::RefreshPrototypes()
{
    std::vector<Texture2D*> textures;
    RefreshPrototypesStep1(textures);
    const int count = (int)textures.size();
    if (m_Atlas == nullptr)
    {
        m_Atlas = NewAtlas(kCreateObjectDefault);
        m_Atlas->InitTexture(2, 2, kTexFormatARGB32, Texture2D::kMipmapMask, 1);
        m_Atlas->SetHideFlags(kDetailObjectHideFlags);
        m_Atlas->SetWrapMode(1);
    }
    else if (m_Atlas->GetInstanceID() == 0 && m_AtlasRects != nullptr)
    {
        // Packed on the loading thread: finish it here.
        Object::AllocateAndAssignInstanceID(m_Atlas);
        m_Atlas->SetWrapMode(1);
        // The rectangles follow the order of the preload list, which must match the prototypes.
        // The smaller count prevents reading past the end when the lists differ in length.
        RelocateProtoUVFromRects(m_AtlasRects, std::min(count, (int)m_PreloadTextureAtlasData.size()));
        KORVA_FREE(kMemTerrain, m_AtlasRects);
        // Clearing the pointer makes this a one-time path: later refreshes pack again into the
        // same atlas.
        m_AtlasRects = nullptr;
        // The threaded packing skipped the upload, so it is done here.
        UploadTextureAtlas(m_Atlas, false);
        m_PrototypesDirty = false;
        return;
    }
    // Nothing to pack: the empty atlas stays as made.
    if (std::find_if(textures.begin(), textures.end(), [](Texture2D* t) { return t != nullptr; }) == textures.end())
    {
        m_PrototypesDirty = false;
        return;
    }
    std::vector<Rectf> rects((size_t)count);
    // Packs into the existing atlas object, so pointers to it stay valid across refreshes.
    CreateTextureAtlas(textures.data(), rects.data(), count, true);
    RelocateProtoUVFromRects(rects.data(), count);
    m_PrototypesDirty = false;
}

void DetailDatabase::GenerateTextureAtlasThreaded()
{
    if (m_PreloadTextureAtlasData.empty() || m_Atlas != nullptr)
        return;
    std::vector<Texture2D*> textures;
    for (const PPtr<Texture2D>& reference : m_PreloadTextureAtlasData)
    {
        Object* object = InstanceIDToObjectPartiallyLoadedThreadSafe(reference.GetInstanceID(), true);
        Texture2D* texture = dynamic_cast<Texture2D*>(object);
        // One missing texture would shift or spoil the layout, so the attempt ends before anything
        // is allocated and RefreshPrototypes packs on the main thread.
        if (texture == nullptr)
            return;
        textures.push_back(texture);
    }
    m_Atlas = NewAtlas(kCreateObjectFromNonMainThread);
    m_Atlas->AwakeFromLoadThreaded();
    m_Atlas->SetHideFlags(kDetailObjectHideFlags);
    const int count = (int)textures.size();
    m_AtlasRects = (Rectf*)KORVA_MALLOC(kMemTerrain, sizeof(Rectf) * (size_t)count);
    // The memory comes uninitialised, so every rectangle gets a defined value before packing.
    for (int i = 0; i < count; ++i)
        m_AtlasRects[i] = Rectf();
    CreateTextureAtlas(textures.data(), m_AtlasRects, count, false);
}
