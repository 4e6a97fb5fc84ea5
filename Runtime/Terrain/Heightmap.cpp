/*
 * Holds a terrain's height samples with a quadtree of patch errors and height ranges, and answers
 * height, normal, bounds and vertex queries from them in the terrain's own space. SetData passes
 * its tables to CheckLoadedData, which empties the heightmap when they do not fit together, so the
 * queries can rely on matching sizes. Queries beyond the border clamp, or step into a neighbour's
 * heightmap when given a renderer. The physics height field is built from the same samples by
 * CreatePhysics and has to be made again when they change.
 */
#include "Runtime/Terrain/Heightmap.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Platform/RigidBodyKit/KitGeometry.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace
{
// Truncation of a grid coordinate that is defined for every float: clamped to [-1, size] first, NaN as 0.
int TruncateGridCoordinate(float f, int size)
{
    if (!(f == f))
        return 0;
    f = std::min(std::max(f, -1.0f), (float)size);
    return (int)f;
}

Vector3f NormalizeOrKeep(const Vector3f& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0f ? v / length : v;
}

// Each difference weighs its three samples 1, 2, 1 and spans two cells, so it comes to 8 times the
// slope, which the fixed 8 in y matches. A surface rising 1 per unit of x at spacing 1 gives gx =
// 8, a length of sqrt(128) and the normal (-0.707, 0.707, 0). The added 64 keeps the root above
// zero on flat ground.
Vector3f SobelNormal(float h00, float h10, float h20, float h01, float h21, float h02, float h12, float h22,
                     float spacingX, float spacingZ)
{
    // h<i><j>: the height at (x - 1 + i, y - 1 + j).
    const float gx = ((h20 + 2.0f * h21 + h22) - (h00 + 2.0f * h01 + h02)) / spacingX;
    const float gz = ((h02 + 2.0f * h12 + h22) - (h00 + 2.0f * h10 + h20)) / spacingZ;
    const float inverse = 1.0f / std::sqrt(gx * gx + 64.0f + gz * gz);
    return Vector3f(-gx * inverse, 8.0f * inverse, -gz * inverse);
}

// The heightmap of a neighbour renderer, when it is there and its data resolves.
const Heightmap* NeighborHeightmap(const TerrainRenderer* renderer, int index, const TerrainRenderer*& neighbor)
{
    neighbor = renderer != nullptr ? renderer->GetNeighbor(index) : nullptr;
    if (neighbor == nullptr)
        return nullptr;
    const TerrainData* data = neighbor->GetTerrainData();
    return data != nullptr ? &data->GetHeightmap() : nullptr;
}
}

Heightmap::Heightmap(TerrainData* owner)
    : m_Owner(owner), m_Heights(kMemTerrain), m_PrecomputedError(kMemTerrain), m_MinMaxPatchHeights(kMemTerrain),
      m_Width(0), m_Height(0), m_Levels(0), m_Thickness(1.0f), m_Scale(1.0f, 1.0f, 1.0f), m_HeightField(nullptr)
{
}

Heightmap::~Heightmap()
{
    // Colliders still listed only forget the heightmap.
    while (!m_Colliders.empty())
        m_Colliders.front().RemoveFromList();
    ReleasePhysics();
}

// Copies the arrays, whose lengths must follow from the arguments: width * height samples, one
// error per patch and two heights per patch. The patches of all levels add up to (4^(levels + 1) -
// 1) / 3, so 1365 for levels = 5. A null array counts as empty.
void Heightmap::SetData(int width, int height, int levels, const Vector3f& scale, const int16_t* heights,
                        const float* errors, const float* minMaxHeights)
{
    m_Width = width;
    m_Height = height;
    m_Levels = levels;
    m_Scale = scale;
    const size_t samples = width > 0 && height > 0 ? (size_t)width * (size_t)height : 0;
    const size_t patches = levels >= 0 && levels <= kMaxLevels ? (((size_t)1 << (2 * (levels + 1))) - 1) / 3 : 0;
    m_Heights.assign(heights, heights + (heights != nullptr ? samples : 0));
    m_PrecomputedError.assign(errors, errors + (errors != nullptr ? patches : 0));
    m_MinMaxPatchHeights.assign(minMaxHeights, minMaxHeights + (minMaxHeights != nullptr ? 2 * patches : 0));
    CheckLoadedData();
}

// Accepts an entirely empty heightmap or one whose tables agree with a side of 16 * 2^levels + 1
// samples, so 513 for levels = 5. Anything else is reported and reset to the empty state, physics
// included, which the m_Heights.empty() tests in the queries then catch.
void Heightmap::CheckLoadedData()
{
    const char* fault = nullptr;
    const bool levelsFit = m_Levels >= 0 && m_Levels <= kMaxLevels;
    const int expectedSize = levelsFit ? 16 * (1 << m_Levels) + 1 : 0;
    const size_t patches = levelsFit ? (((size_t)1 << (2 * (m_Levels + 1))) - 1) / 3 : 0;
    if (m_Width == 0 && m_Height == 0 && m_Heights.empty() && m_PrecomputedError.empty() &&
        m_MinMaxPatchHeights.empty())
        return; // nothing loaded
    if (!levelsFit)
        fault = "its level count is out of range";
    else if (m_Width != m_Height || m_Width != expectedSize)
        fault = "its width and height do not match its levels";
    else if (m_Heights.size() != (size_t)m_Width * (size_t)m_Height)
        fault = "its height sample count does not match its size";
    else if (m_PrecomputedError.size() != patches || m_MinMaxPatchHeights.size() != 2 * patches)
        fault = "its patch tables do not match its levels";
    else if (!std::isfinite(m_Scale.x) || !std::isfinite(m_Scale.y) || !std::isfinite(m_Scale.z))
        fault = "its scale is not finite";
    if (fault == nullptr)
        return;

    const std::string name = m_Owner != nullptr ? m_Owner->GetName() : "";
    const std::string message = "The heightmap of terrain data '" + name + "' is not usable (" + fault +
                                "); the terrain is left empty.";
    DebugStringToFile(message.c_str(), 0, __FILE__, __LINE__, kError,
                      m_Owner != nullptr ? m_Owner->GetInstanceID() : 0);
    ReleasePhysics();
    m_Heights.clear();
    m_PrecomputedError.clear();
    m_MinMaxPatchHeights.clear();
    m_Width = m_Height = m_Levels = 0;
}

// Coordinates outside the grid read the nearest border sample; an empty heightmap gives 0.
float Heightmap::GetHeight(int x, int y) const
{
    if (m_Heights.empty())
        return 0.0f;
    x = std::min(std::max(x, 0), m_Width - 1);
    y = std::min(std::max(y, 0), m_Height - 1);
    return m_Scale.y / kMaxHeightSample * (float)Sample(x, y);
}

// Adjoining terrains share their border samples, so crossing over shifts by size - 1: with 513
// samples, x = -1 becomes 511 in the left neighbour and x = 513 becomes 1 in the right one. Moving
// current along with map lets a corner sample go through the side neighbour to that one's own top
// or bottom neighbour. Without a neighbour the coordinate stays outside and GetHeight clamps it.
float Heightmap::GetHeightRespectingNeighbors(int x, int y, const TerrainRenderer* renderer) const
{
    const Heightmap* map = this;
    const TerrainRenderer* current = renderer;
    const TerrainRenderer* neighbor = nullptr;
    if (x < 0)
        if (const Heightmap* next = NeighborHeightmap(current, TerrainRenderer::kNeighborLeft, neighbor))
        {
            x += next->m_Width - 1;
            map = next;
            current = neighbor;
        }
    if (x >= map->m_Width)
        if (const Heightmap* next = NeighborHeightmap(current, TerrainRenderer::kNeighborRight, neighbor))
        {
            x += 1 - map->m_Width;
            map = next;
            current = neighbor;
        }
    if (y < 0)
        if (const Heightmap* next = NeighborHeightmap(current, TerrainRenderer::kNeighborBottom, neighbor))
        {
            y += next->m_Height - 1;
            map = next;
            current = neighbor;
        }
    if (y >= map->m_Height)
        if (const Heightmap* next = NeighborHeightmap(current, TerrainRenderer::kNeighborTop, neighbor))
        {
            y += 1 - map->m_Height;
            map = next;
        }
    return map->GetHeight(x, y);
}

float Heightmap::GetInterpolatedHeight(float x, float y) const
{
    // x and y are fractions of the terrain's side, so 1 falls on the last sample.
    const float fx = x * (float)(m_Width - 1);
    const float fy = y * (float)(m_Height - 1);
    const int ix = TruncateGridCoordinate(fx, m_Width);
    const int iy = TruncateGridCoordinate(fy, m_Height);
    const float dx = fx - (float)ix;
    const float dy = fy - (float)iy;
    const float h00 = GetHeight(ix, iy);
    // The cell is two triangles split along the h00-h11 diagonal, and this picks the one holding
    // the point. With dx = 0.75, dy = 0.25, h00 = 0, h10 = 4 and h11 = 8 the result is 0 + 3 + 1 =
    // 4. On the diagonal both formulas agree.
    if (dx > dy)
    {
        const float h10 = GetHeight(ix + 1, iy);
        const float h11 = GetHeight(ix + 1, iy + 1);
        return h00 + dx * (h10 - h00) + dy * (h11 - h10);
    }
    const float h01 = GetHeight(ix, iy + 1);
    const float h11 = GetHeight(ix + 1, iy + 1);
    return h00 + dx * (h11 - h01) + dy * (h01 - h00);
}

Vector3f Heightmap::CalculateNormalSobel(int x, int y, int width, int height, const int16_t* heights,
                                         const Vector3f& spacing)
{
    if (heights == nullptr || width <= 0 || height <= 0)
        return Vector3f(0.0f, 1.0f, 0.0f);
    auto h = [&](int sx, int sy) {
        sx = std::min(std::max(sx, 0), width - 1);
        sy = std::min(std::max(sy, 0), height - 1);
        // y runs fastest, so a step in x skips a full column of height samples.
        return (float)heights[(size_t)sy + (size_t)sx * (size_t)height] * spacing.y;
    };
    return SobelNormal(h(x - 1, y - 1), h(x, y - 1), h(x + 1, y - 1), h(x - 1, y), h(x + 1, y), h(x - 1, y + 1),
                       h(x, y + 1), h(x + 1, y + 1), spacing.x, spacing.z);
}

// Takes samples from across the border, so normals there follow the slope of both terrains. The
// heights arrive already scaled, which is why m_Scale.y does not appear.
Vector3f Heightmap::CalculateNormalSobelRespectingNeighbors(int x, int y, const TerrainRenderer* renderer) const
{
    auto h = [&](int sx, int sy) { return GetHeightRespectingNeighbors(sx, sy, renderer); };
    return SobelNormal(h(x - 1, y - 1), h(x, y - 1), h(x + 1, y - 1), h(x - 1, y), h(x + 1, y), h(x - 1, y + 1),
                       h(x, y + 1), h(x + 1, y + 1), m_Scale.x, m_Scale.z);
}

// Blends the Sobel normals of the cell's four corners and normalizes, since a blend of differing
// unit vectors is shorter than 1. It reads this heightmap alone, so at a border it can differ from
// the normals of FillPatchVertices.
Vector3f Heightmap::GetInterpolatedNormal(float x, float y) const
{
    if (m_Heights.empty())
        return Vector3f(0.0f, 1.0f, 0.0f);
    const float fx = x * (float)(m_Width - 1);
    const float fy = y * (float)(m_Height - 1);
    const int ix = TruncateGridCoordinate(fx, m_Width);
    const int iy = TruncateGridCoordinate(fy, m_Height);
    const Vector3f spacing(m_Scale.x, m_Scale.y / kMaxHeightSample, m_Scale.z);
    const int16_t* heights = m_Heights.data();
    const Vector3f n1 = CalculateNormalSobel(ix, iy, m_Width, m_Height, heights, spacing);
    const Vector3f n2 = CalculateNormalSobel(ix + 1, iy, m_Width, m_Height, heights, spacing);
    const Vector3f n3 = CalculateNormalSobel(ix, iy + 1, m_Width, m_Height, heights, spacing);
    const Vector3f n4 = CalculateNormalSobel(ix + 1, iy + 1, m_Width, m_Height, heights, spacing);
    const float a = fx - (float)ix;
    const float b = fy - (float)iy;
    const Vector3f r1 = n1 * (1.0f - a) + n2 * a;
    const Vector3f r2 = n3 * (1.0f - a) + n4 * a;
    return NormalizeOrKeep(r1 * (1.0f - b) + r2 * b);
}

Vector3f Heightmap::GetSize() const
{
    return Vector3f(m_Scale.x * (float)(m_Width - 1), m_Scale.y, m_Scale.z * (float)(m_Height - 1));
}

int Heightmap::GetPatchIndex(int x, int y, int level) const
{
    // No level outside the tree: -1, which no table holds.
    if (level < 0 || level > m_Levels)
        return -1;
    // Levels are stored one after another from the finest, level 0. With m_Levels = 5, level 0
    // holds 32 * 32 = 1024 patches and level 1 has rows of 16, so its patch (3, 2) is 3 + 32 +
    // 1024 = 1059. x and y have to lie inside the level's grid, or the index names another patch.
    int offset = 0;
    for (int i = 0; i < level; ++i)
        offset += 1 << (2 * (m_Levels - i));
    return x + y * (1 << (m_Levels - level)) + offset;
}

float Heightmap::GetMaximumHeightError(int x, int y, int level) const
{
    const int index = GetPatchIndex(x, y, level);
    return index >= 0 && (size_t)index < m_PrecomputedError.size() ? m_PrecomputedError[(size_t)index] : 0.0f;
}

AABB Heightmap::GetBounds(int x, int y, int level) const
{
    if (level < 0 || level > m_Levels)
        return AABB(Vector3f::zero, Vector3f::zero);
    const int index = GetPatchIndex(x, y, level);
    if (index < 0 || 2 * (size_t)index + 1 >= m_MinMaxPatchHeights.size())
        return AABB(Vector3f::zero, Vector3f::zero);
    const float minimum = m_MinMaxPatchHeights[2 * (size_t)index];
    const float maximum = m_MinMaxPatchHeights[2 * (size_t)index + 1];
    // Side of the patch in samples: 64 at level 2, where x = 1 covers samples 64 to 128.
    const int step = (1 << level) * 16;
    const float x0 = (float)(x * step) * m_Scale.x, x1 = (float)((x + 1) * step) * m_Scale.x;
    const float z0 = (float)(y * step) * m_Scale.z, z1 = (float)((y + 1) * step) * m_Scale.z;
    const float y0 = minimum * m_Scale.y, y1 = maximum * m_Scale.y;
    return AABB(Vector3f((x0 + x1) / 2.0f, (y0 + y1) / 2.0f, (z0 + z1) / 2.0f),
                Vector3f((x1 - x0) / 2.0f, std::max((y1 - y0) / 2.0f, 0.0001f), (z1 - z0) / 2.0f));
}

// Writes 17 * 17 = 289 vertices with z running fastest, or none when the patch does not exist, so
// each stream needs that much room.
void Heightmap::FillPatchVertices(StrideIterator<Vector3f> positions, StrideIterator<Vector3f> normals,
                                  StrideIterator<Vector2f> uvs, int x, int y, int level,
                                  const TerrainRenderer* renderer) const
{
    if (m_Heights.empty() || level < 0 || level > m_Levels)
        return;
    const int step = 1 << level;
    const int patches = 1 << (m_Levels - level);
    if (x < 0 || y < 0 || x >= patches || y >= patches)
        return;
    const float heightScale = m_Scale.y / kMaxHeightSample;
    for (int i = 0; i < 17; ++i)
        for (int j = 0; j < 17; ++j)
        {
            // i = 16 of one patch is the same sample as i = 0 of the next, so patches of one level
            // meet without gaps. The last patch ends at 16 * 2^m_Levels, which is m_Width - 1, so
            // the reads stay inside the grid.
            const int sx = (16 * x + i) * step;
            const int sy = (16 * y + j) * step;
            *positions = Vector3f((float)sx * m_Scale.x, heightScale * (float)Sample(sx, sy), (float)sy * m_Scale.z);
            *uvs = Vector2f((float)sx / (float)(m_Width - 1), (float)sy / (float)(m_Height - 1));
            *normals = CalculateNormalSobelRespectingNeighbors(sx, sy, renderer);
            ++positions;
            ++uvs;
            ++normals;
        }
}

// The descriptor points into samples, so that array has to outlive the use of desc. Rows run along
// x, matching the order of m_Heights.
void Heightmap::BuildDesc(rbk::HeightFieldDesc& desc, dynamic_array<uint32_t>& samples) const
{
    desc.nbRows = (uint32_t)m_Width;
    desc.nbColumns = (uint32_t)m_Height;
    desc.samples.stride = 4;
    desc.thickness = -m_Thickness;
    desc.convexEdgeThreshold = 4.0f;
    samples.resize_uninitialized(m_Heights.size());
    for (size_t i = 0; i < m_Heights.size(); ++i)
        samples[i] = rbk::MakeHeightFieldSample(m_Heights[i], 0, true, 0);
    desc.samples.data = samples.data();
}

void Heightmap::ReleasePhysics()
{
    if (m_HeightField == nullptr)
        return;
    if (IPhysics* physics = GetIPhysics())
        physics->ReleaseHeightField(m_HeightField);
    m_HeightField = nullptr;
}

// The old height field is released before the new one is made, and without samples none is made.
// With no physics module an existing field is left as it is.
void Heightmap::CreatePhysics()
{
    IPhysics* physics = GetIPhysics();
    if (physics == nullptr)
        return;
    ReleasePhysics();
    if (m_Heights.empty())
        return;
    rbk::HeightFieldDesc desc;
    dynamic_array<uint32_t> samples(kMemTempAlloc);
    BuildDesc(desc, samples);
    m_HeightField = physics->CreateNxHeightField(&desc);
}

// Built on first request; while there are no samples it stays null and each request tries again.
void* Heightmap::GetPxHeightField()
{
    if (m_HeightField == nullptr)
        CreatePhysics();
    return m_HeightField;
}

void Heightmap::AwakeFromLoad()
{
    CreatePhysics();
    // Terrain colliders would re-create their shapes here; none of this system joins the list.
}
