#pragma once

// The height grid of a terrain: 16-bit samples (sample (x, y) at element y + x × height), a quad tree of 16 × 16
// step patches with a level-of-detail error and a min/max height per patch, the sample spacing, and a physics
// height field made from the samples through the physics module. Read-only once loaded.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Collider;
class TerrainData;
class TerrainRenderer;
namespace rbk
{
struct HeightFieldDesc;
}

class Heightmap
{
public:
    // A sample s stands for the height s × scale.y ÷ kMaxHeightSample.
    static constexpr float kMaxHeightSample = 32766.0f;
    // Most quad-tree levels loaded data may have (the counts then fit 32 bits).
    static constexpr int kMaxLevels = 11;

    explicit Heightmap(TerrainData* owner);
    virtual ~Heightmap();
    virtual void AwakeFromLoad(AwakeFromLoadMode) {}

    static const char* GetTypeString() { return "Heightmap"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Clamped to the grid; 0 on an empty map.
    float GetHeight(int x, int y) const;
    // As GetHeight, continuing into the neighbouring terrains' heightmaps outside the grid.
    float GetHeightRespectingNeighbors(int x, int y, const TerrainRenderer* renderer) const;
    // x and y normalized (0 to 1).
    float GetInterpolatedHeight(float x, float y) const;
    Vector3f GetInterpolatedNormal(float x, float y) const;
    // spacing: x spacing, height per sample unit, z spacing.
    static Vector3f CalculateNormalSobel(int x, int y, int width, int height, const int16_t* heights,
                                         const Vector3f& spacing);
    Vector3f CalculateNormalSobelRespectingNeighbors(int x, int y, const TerrainRenderer* renderer) const;
    Vector3f GetSize() const;

    // -1 for a level outside the tree.
    int GetPatchIndex(int x, int y, int level) const;
    float GetMaximumHeightError(int x, int y, int level) const;
    // In terrain-local space; the zero box for a patch the tables do not hold.
    AABB GetBounds(int x, int y, int level) const;
    AABB GetBounds() const { return GetBounds(0, 0, m_Levels); }
    // The 17 × 17 vertices of one patch, i outer and j inner; nothing on an empty map.
    void FillPatchVertices(StrideIterator<Vector3f> positions, StrideIterator<Vector3f> normals,
                           StrideIterator<Vector2f> uvs, int x, int y, int level,
                           const TerrainRenderer* renderer) const;

    // The physics height field, made first when there is none; null without a physics module or samples.
    void* GetPxHeightField();
    void CreatePhysics();
    // Fills the description; its samples point into `samples`, which the caller keeps while it is used.
    void BuildDesc(rbk::HeightFieldDesc& desc, dynamic_array<uint32_t>& samples) const;
    // After loading: the height field, then the shapes of the listed colliders.
    void AwakeFromLoad();

    // Replaces the grid and tables (as loading does) and checks them.
    void SetData(int width, int height, int levels, const Vector3f& scale, const int16_t* heights,
                 const float* errors, const float* minMaxHeights);

    int GetWidth() const { return m_Width; }
    // Samples along y (world z).
    int GetLength() const { return m_Height; }
    int GetLevels() const { return m_Levels; }
    float GetThickness() const { return m_Thickness; }
    void SetThickness(float thickness) { m_Thickness = thickness; }
    const Vector3f& GetScale() const { return m_Scale; }
    const dynamic_array<int16_t>& GetHeights() const { return m_Heights; }
    const dynamic_array<float>& GetPrecomputedError() const { return m_PrecomputedError; }
    const dynamic_array<float>& GetMinMaxPatchHeights() const { return m_MinMaxPatchHeights; }
    TerrainData* GetOwner() const { return m_Owner; }

private:
    // Empties a map whose sizes do not match each other, with one error naming the terrain data.
    void CheckLoadedData();
    void ReleasePhysics();
    // One of the three tables, which a streamed reader may find in the file's resource image as a count and a
    // byte offset. Those bytes are copied: the image is freed once the file is read.
    template<class TransferFunction, class T>
    static void TransferTable(TransferFunction& transfer, dynamic_array<T>& table, const char* name);
    int16_t Sample(int x, int y) const { return m_Heights[(size_t)y + (size_t)x * (size_t)m_Height]; }

    TerrainData* m_Owner;
    dynamic_array<int16_t> m_Heights;
    dynamic_array<float> m_PrecomputedError;
    dynamic_array<float> m_MinMaxPatchHeights;
    List<ListNode<Collider> > m_Colliders;
    int m_Width;
    int m_Height;
    int m_Levels;
    float m_Thickness;
    Vector3f m_Scale;
    void* m_HeightField;
};

template<class TransferFunction, class T>
void Heightmap::TransferTable(TransferFunction& transfer, dynamic_array<T>& table, const char* name)
{
    if constexpr (std::is_same_v<TransferFunction, StreamedBinaryRead<false> > ||
                  std::is_same_v<TransferFunction, StreamedBinaryRead<true> >)
    {
        CachedReader& reader = transfer.GetCachedReader();
        if (reader.GetActiveResourceImage() != nullptr)
        {
            int32_t count = 0, offset = 0;
            transfer.TransferBasicData(count);
            transfer.TransferBasicData(offset);
            const uint8_t* bytes = nullptr;
            if (count < 0 || offset < 0)
                reader.ReadFailedError();
            else
                bytes = reader.FetchResourceImageData((size_t)offset, (size_t)count * sizeof(T));
            reader.ClearActiveResourceImage();
            table.clear();
            if (bytes != nullptr)
            {
                table.resize_uninitialized((size_t)count);
                std::memcpy(table.data(), bytes, (size_t)count * sizeof(T));
                if (transfer.ConvertEndianess())
                    for (T& value : table)
                        SwapEndianBytes(value);
            }
            return;
        }
    }
    transfer.Transfer(table, name);
}

template<class TransferFunction>
void Heightmap::Transfer(TransferFunction& transfer)
{
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
        return;
    else
    {
        TransferTable(transfer, m_Heights, "m_Heights");
        transfer.Align();
        TransferTable(transfer, m_PrecomputedError, "m_PrecomputedError");
        TransferTable(transfer, m_MinMaxPatchHeights, "m_MinMaxPatchHeights");
        transfer.Transfer(m_Width, "m_Width");
        transfer.Transfer(m_Height, "m_Height");
        transfer.Transfer(m_Thickness, "m_Thickness");
        transfer.Transfer(m_Levels, "m_Levels");
        transfer.Transfer(m_Scale, "m_Scale");
        if (transfer.IsReading())
            CheckLoadedData();
    }
}
