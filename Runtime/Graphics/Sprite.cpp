/*
 * Builds a sprite's mesh from a texture rectangle and answers questions about its bounds, borders
 * and texture coordinates. Initialize stores positions in world units, from a traced outline or a
 * plain quad, together with a transform that leads back to texture pixels. CalculateUVs later
 * applies that transform and divides by the texture's size, guarded by a dirty flag that
 * Initialize and ReloadAll set. Loading validates the stored mesh before its coordinates are
 * computed, and cleanup first waits for the render fence.
 */
#include "Runtime/Graphics/Sprite.h"

#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

IMPLEMENT_CLASS(Sprite)
IMPLEMENT_OBJECT_SERIALIZE(Sprite)

SpriteRenderData::SpriteRenderData()
    : vertices(kMemSprites), indices(kMemSprites), uvTransform(1.0f, 0.0f, 1.0f, 0.0f)
{
}

void SpriteRenderData::GenerateQuadMesh(const Rectf& rect, const Vector2f& offset, float ppu)
{
    const float hw = rect.width * 0.5f;
    const float hh = rect.height * 0.5f;
    // The inverse of the positions below, so pos * ppu + shift is a texture pixel. With x 10,
    // width 100, no offset and ppu 100, left is -0.5 and the shift is 60, which gives -50 + 60 =
    // 10, the rectangle's left edge.
    uvTransform = Vector4f(ppu, rect.x + hw + offset.x, ppu, rect.y + hh + offset.y);
    const float left = (-hw - offset.x) / ppu, right = (hw - offset.x) / ppu;
    const float top = (hh - offset.y) / ppu, bottom = (-hh - offset.y) / ppu;
    // Leaving the memory unset is fine only because all four vertices are written right after.
    vertices.resize_uninitialized(4);
    vertices[0] = SpriteVertex{Vector3f(left, top, 0.0f), Vector2f(0.0f, 0.0f)};
    vertices[1] = SpriteVertex{Vector3f(right, top, 0.0f), Vector2f(0.0f, 0.0f)};
    vertices[2] = SpriteVertex{Vector3f(left, bottom, 0.0f), Vector2f(0.0f, 0.0f)};
    vertices[3] = SpriteVertex{Vector3f(right, bottom, 0.0f), Vector2f(0.0f, 0.0f)};
    // Both triangles share the diagonal from top right to bottom left and run clockwise with y up;
    // keep the winding the same if the vertex order changes.
    static const uint16_t kQuad[6] = {0, 1, 2, 2, 1, 3};
    indices.assign(kQuad, kQuad + 6);
}

void SpriteRenderData::CalculateUVs(bool force)
{
    if (!uvsDirty && !force)
        return;
    Texture2D* tex = texture;
    // Returns with the flag still dirty, so a later call can fill the coordinates once the texture
    // resolves.
    if (tex == nullptr)
        return;
    const float width = (float)tex->GetGLWidth();
    const float height = (float)tex->GetGLHeight();
    for (SpriteVertex& v : vertices)
    {
        // Position to pixel to fraction: x -0.5 with scale 100 and shift 60 is pixel 10, or 0.05
        // of a texture 200 wide.
        v.uv.x = (uvTransform.x * v.pos.x + uvTransform.y) / width;
        v.uv.y = (uvTransform.z * v.pos.y + uvTransform.w) / height;
    }
    uvsDirty = false;
}

Sprite::Sprite(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode)
{
}

Sprite::~Sprite()
{
}

void Sprite::CheckMesh()
{
    const size_t vertexCount = m_RD.vertices.size();
    // An empty index list passes, as 0 is a multiple of 3 and the loop has nothing to check.
    bool ok = m_RD.indices.size() % 3 == 0;
    for (size_t i = 0; ok && i < m_RD.indices.size(); ++i)
        ok = m_RD.indices[i] < vertexCount;
    if (ok)
        return;
    ErrorString(Format("Sprite '%s' has indices that are not whole triangles of its vertices; its mesh is dropped.",
                       GetName())
                    .c_str());
    // Both arrays go together, leaving an empty mesh that passes this check.
    m_RD.vertices.clear();
    m_RD.indices.clear();
}

void Sprite::AwakeFromLoad(AwakeFromLoadMode awakeMode)
{
    Super::AwakeFromLoad(awakeMode);
    // Runs before the coordinates are computed, so a dropped mesh leaves CalculateUVs no vertices
    // to visit. The dirty flag is not serialized and starts out true, so a newly loaded sprite
    // gets its coordinates here.
    CheckMesh();
    m_RD.CalculateUVs(false);
}

void Sprite::MainThreadCleanup()
{
    // A batch may still be reading the vertices, so the wait has to come before the base class
    // cleans up.
    WaitOnRenderThreadUse();
    Super::MainThreadCleanup();
}

bool Sprite::Initialize(Texture2D* texture, const Rectf& rect, const Vector2f& pivot, float pixelsToUnits,
                        uint32_t extrude, SpriteMeshType meshType, const Vector4f& border)
{
    m_Rect = rect;
    // The distance from the rectangle's centre to the pivot, in pixels; rect.x and rect.y cancel
    // out. Pivot (0, 0.5) on a 100x50 rectangle gives (-50, 0).
    m_Offset = Vector2f((rect.x + pivot.x * rect.width) - (rect.width * 0.5f + rect.x),
                        (rect.y + pivot.y * rect.height) - (rect.height * 0.5f + rect.y));
    m_PixelsToUnits = pixelsToUnits;
    m_Extrude = extrude;
    m_Border = border;
    m_RD.texture = texture;

    if (meshType == kSpriteMeshTypeTight && rect.width >= kSpriteTightMeshMinSize &&
        rect.height >= kSpriteTightMeshMinSize && texture != nullptr && texture->GetTextureData() != nullptr)
    {
        Rectf meshRect;
        GenerateSpriteOutline(PPtr<Texture2D>(texture), pixelsToUnits, rect, m_Offset, -1.0f, 0, true, extrude, 1,
                              nullptr, &m_RD.vertices, &m_RD.indices, &meshRect, &m_RD.uvTransform);
        // The traced bounds count from the corner of the crop; adding the rectangle's origin turns
        // them into texture pixels.
        m_RD.textureRect = Rectf(meshRect.x + rect.x, meshRect.y + rect.y, meshRect.width, meshRect.height);
        m_RD.settingsRaw |= kSpriteMeshTypeBit;
    }
    else
    {
        m_RD.GenerateQuadMesh(rect, m_Offset, pixelsToUnits);
        m_RD.textureRect = rect;
        // The bit is cleared before it is set, so a repeated Initialize replaces the earlier type
        // while the other settings bits survive.
        m_RD.settingsRaw =
            (m_RD.settingsRaw & ~kSpriteMeshTypeBit) | ((uint32_t)meshType & 1u ? kSpriteMeshTypeBit : 0u);
    }

    m_RD.textureRectOffset = Vector2f(m_RD.textureRect.x - rect.x, m_RD.textureRect.y - rect.y);
    // Both mesh builders leave the coordinates at (0, 0), so they are valid only after the next
    // CalculateUVs.
    m_RD.uvsDirty = true;
    return true;
}

void Sprite::GenerateOutline(float detail, uint8_t alphaTolerance, bool holeDetection, Polygon2DPaths& paths,
                             int extrude)
{
    // The sign is tested before the cast; otherwise -1 would become a huge unsigned number and end
    // up as the maximum extrusion.
    const uint32_t extrusion = extrude <= -1 ? m_Extrude : (uint32_t)extrude;
    GenerateSpriteOutline(m_RD.texture, m_PixelsToUnits, m_Rect, m_Offset, detail, alphaTolerance, holeDetection,
                          extrusion, 1, &paths, nullptr, nullptr, nullptr, nullptr);
}

AABB Sprite::GetBounds(const Vector2f& offset) const
{
    const float ppu = m_PixelsToUnits;
    // The centre sits at minus the pivot offset: a 100x50 sprite with offset (-50, 0) at 100
    // pixels per unit is centred on x 0.5 with half sizes 0.5 and 0.25. The full rectangle counts,
    // even for a tight mesh.
    return AABB(Vector3f(offset.x - m_Offset.x / ppu, offset.y - m_Offset.y / ppu, 0.0f),
                Vector3f(m_Rect.width / 2.0f / ppu, m_Rect.height / 2.0f / ppu, 0.1f));
}

Vector4f Sprite::GetOuterUVs(bool) const
{
    Texture2D* tex = m_RD.texture;
    if (tex == nullptr)
        return Vector4f(0.0f, 0.0f, 1.0f, 1.0f);
    const float w = (float)tex->GetGLWidth(), h = (float)tex->GetGLHeight();
    const Rectf& r = m_RD.textureRect;
    return Vector4f(r.x / w, r.y / h, (r.x + r.width) / w, (r.y + r.height) / h);
}

Vector4f Sprite::GetInnerUVs(bool) const
{
    Texture2D* tex = m_RD.texture;
    if (tex == nullptr)
        return Vector4f(0.0f, 0.0f, 1.0f, 1.0f);
    const float w = (float)tex->GetGLWidth(), h = (float)tex->GetGLHeight();
    // Subtracting the offset undoes the trimming of a tight mesh, because borders are measured
    // from the full rectangle. With an origin of 10, width 100, borders of 8 and a texture 200
    // wide, the inner x range is 0.09 to 0.51.
    const float ox = m_RD.textureRect.x - m_RD.textureRectOffset.x;
    const float oy = m_RD.textureRect.y - m_RD.textureRectOffset.y;
    return Vector4f((ox + m_Border.x) / w, (oy + m_Border.y) / h, (ox + m_Rect.width - m_Border.z) / w,
                    (oy + m_Rect.height - m_Border.w) / h);
}

Vector4f Sprite::GetPadding(bool) const
{
    const Vector2f& o = m_RD.textureRectOffset;
    const Rectf& r = m_RD.textureRect;
    // Left, bottom, right and top gaps between the full and the used rectangle: 80x40 at offset
    // (5, 4) inside 100x50 gives (5, 4, 15, 6). A quad has none.
    return Vector4f(o.x, o.y, m_Rect.width - (o.x + r.width), m_Rect.height - (o.y + r.height));
}

void Sprite::ReloadAll()
{
    std::vector<Object*> sprites;
    Object::FindObjectsOfType(ClassID(Sprite), &sprites, false);
    // Only marks the sprites; each one is recomputed when CalculateUVs next runs on it.
    for (Object* object : sprites)
        static_cast<Sprite*>(object)->m_RD.uvsDirty = true;
}

void Sprite::WaitOnRenderThreadUse()
{
    if (!m_RenderUseFlag)
        return;
    GetGfxDevice().WaitOnCPUFence(m_RenderUseFence);
    // Cleared so that further calls return at once until SetRenderUseFence records a new fence.
    m_RenderUseFlag = false;
}
