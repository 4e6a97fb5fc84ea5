#pragma once

// A named rectangle of a texture with a small mesh over it: positions in world units around a pivot, texture
// coordinates derived from the positions, and 16-bit triangle indices.
#include <cstdint>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/SpriteOutline.h"
#include "Runtime/Graphics/SpriteVertex.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

class Texture2D;

// A sprite vertex stores its position only; the texture coordinate is read from version-1 data.
template<>
struct SerializeTraits<SpriteVertex>
{
    static const char* GetTypeString() { return "SpriteVertex"; }
    static constexpr bool kIsBasicType = false;
    static constexpr size_t kMinimumStoredSize = 1;
    template<class TransferFunction>
    static void Transfer(SpriteVertex& data, TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(data.pos, "pos");
        if (transfer.IsReading() && transfer.IsVersionSmallerOrEqual(1))
            transfer.Transfer(data.uv, "uv");
    }
};

enum SpriteMeshType
{
    kSpriteMeshTypeFullRect = 0,
    kSpriteMeshTypeTight = 1,
};

// Bit of settingsRaw holding the mesh type.
const uint32_t kSpriteMeshTypeBit = 0x40;
// Smallest rectangle side that gets a tight mesh.
const float kSpriteTightMeshMinSize = 32.0f;

struct SpriteRenderData
{
    SpriteRenderData();

    PPtr<Texture2D> texture;
    dynamic_array<SpriteVertex> vertices;
    dynamic_array<uint16_t> indices;
    Rectf textureRect;
    Vector2f textureRectOffset;
    uint32_t settingsRaw = 0;
    Vector4f uvTransform;
    bool uvsDirty = true;

    // Two triangles over the rectangle around the pivot offset; uv left (0, 0) until CalculateUVs.
    void GenerateQuadMesh(const Rectf& rect, const Vector2f& offset, float pixelsToUnits);
    // Texture coordinates from the positions, the uv transform and the texture's GL size; needs the texture.
    void CalculateUVs(bool force);

    static const char* GetTypeString() { return "SpriteRenderData"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

class Sprite : public NamedObject
{
    REGISTER_DERIVED_CLASS(Sprite, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    Sprite(MemLabelId label, ObjectCreationMode mode);
    ~Sprite() override;

    void AwakeFromLoad(AwakeFromLoadMode awakeMode) override;
    void MainThreadCleanup() override;

    // Sets the rectangle, pivot (0..1 over the rectangle), scale and mesh; always true. A tight mesh is traced
    // when asked for, the rectangle is at least 32 pixels each way and the texture keeps its pixels; otherwise
    // the quad is built (the requested type is still recorded).
    bool Initialize(Texture2D* texture, const Rectf& rect, const Vector2f& pivot, float pixelsToUnits, uint32_t extrude,
                    SpriteMeshType meshType, const Vector4f& border);

    const SpriteRenderData& GetRenderDataForPlayMode() const { return m_RD; }
    SpriteRenderData& GetRenderDataForPlayMode() { return m_RD; }

    // The outline paths of the sprite's rectangle; an extrude of -1 or lower means the sprite's own.
    void GenerateOutline(float detail, uint8_t alphaTolerance, bool holeDetection, Polygon2DPaths& paths,
                         int extrude);

    AABB GetBounds(const Vector2f& offset) const;
    Vector4f GetOuterUVs(bool = false) const;
    Vector4f GetInnerUVs(bool = false) const;
    Vector4f GetPadding(bool = false) const;

    const Rectf& GetRect() const { return m_Rect; }
    const Vector2f& GetOffset() const { return m_Offset; }
    const Vector4f& GetBorder() const { return m_Border; }
    float GetPixelsToUnits() const { return m_PixelsToUnits; }
    uint32_t GetExtrude() const { return m_Extrude; }

    // Marks the texture coordinates of every loaded sprite dirty.
    static void ReloadAll();

    // The CPU fence of the last batch that read the vertices; the sprite waits on it before they change.
    void SetRenderUseFence(uint32_t fence)
    {
        m_RenderUseFence = fence;
        m_RenderUseFlag = true;
    }
    bool IsInRenderUse() const { return m_RenderUseFlag; }
    void WaitOnRenderThreadUse();

private:
    // A stored mesh whose indices are not whole triangles or reach past the vertices is dropped.
    void CheckMesh();

    Rectf m_Rect;
    Vector2f m_Offset;
    Vector4f m_Border;
    SpriteRenderData m_RD;
    float m_PixelsToUnits = 100.0f;
    uint32_t m_Extrude = 0;
    uint32_t m_RenderUseFence = 0;
    bool m_RenderUseFlag = false;
};

template<class TransferFunction>
void SpriteRenderData::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(texture, "texture");
    transfer.Transfer(vertices, "vertices");
    transfer.Transfer(indices, "indices");
    transfer.Align();
    transfer.Transfer(textureRect, "textureRect");
    transfer.Transfer(textureRectOffset, "textureRectOffset");
    transfer.Transfer(settingsRaw, "settingsRaw");
    transfer.Transfer(uvTransform, "uvTransform");
}

template<class TransferFunction>
void Sprite::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Rect, "m_Rect");
    transfer.Transfer(m_Offset, "m_Offset");
    transfer.Transfer(m_Border, "m_Border");
    transfer.Transfer(m_PixelsToUnits, "m_PixelsToUnits");
    transfer.Transfer(m_Extrude, "m_Extrude");
    transfer.Transfer(m_RD, "m_RD");
    transfer.Align();
}

void RegisterClass_Sprite();
