/*
 * Turns the pixels under a sprite rectangle into outline paths, a triangle mesh, or both.
 * GenerateSpriteOutline bounds the rectangle in whole pixels, reads the texture, crops it and
 * passes the crop to the mesh generator, with detail and extrusion mapped by the small helpers.
 * Results come back in crop pixels; paths and vertices are converted to world units around the
 * pivot, while the mesh rectangle stays in crop pixels.
 */
#include "Runtime/Graphics/SpriteOutline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Geometry/SpriteMeshGenerator.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Utilities/LogAssert.h"

bool GetSpriteMeshRectPixelBounds(int textureWidth, int textureHeight, const Rectf& rect, int& minX, int& minY,
                                  int& maxX, int& maxY)
{
    // Rounds outward so that partly covered pixels count: x 10.5 with width 20 spans 10 to 31.
    minX = (int)std::floor(rect.x);
    minY = (int)std::floor(rect.y);
    maxX = (int)std::ceil(rect.x + rect.width);
    maxY = (int)std::ceil(rect.y + rect.height);
    // Tested before the clamp, which would hide an overshoot. In a texture 64 wide, a right edge
    // of 64.5 rounds to 65 and is accepted, then clamped to 64; 65.5 rounds to 66 and is refused.
    const bool outside = minX < 0 || minY < 0 || maxX > textureWidth + 1 || maxY > textureHeight + 1;
    maxX = std::min(maxX, textureWidth);
    maxY = std::min(maxY, textureHeight);
    // A negative or empty rectangle (stored data, or a sliver in the tolerance past the far edge) has no pixels.
    return outside || maxX <= minX || maxY <= minY;
}

float SpriteOutlineHullTolerance(float detail)
{
    // More detail means less tolerance: 0 gives 1, 0.25 gives 0.75, and 1 or more gives 0.
    return detail < 0.0f ? detail : 1.0f - std::min(detail, 1.0f);
}

uint32_t SpriteOutlineExtrusion(uint32_t extrude)
{
    return extrude == 0 ? 1u : std::min(extrude, 32u);
}

void GenerateSpriteOutline(PPtr<Texture2D> texturePtr, float pixelsToUnits, const Rectf& rect, const Vector2f& offset,
                           float detail, uint8_t alphaTolerance, bool holeDetection, uint32_t extrude, int mode,
                           Polygon2DPaths* paths, dynamic_array<SpriteVertex>* vertices,
                           dynamic_array<uint16_t>* indices, Rectf* meshRect, Vector4f* uvTransform)
{
    Texture2D* texture = texturePtr;
    if (texture == nullptr)
        return;
    const int width = texture->GetDataWidth(), height = texture->GetDataHeight();
    int minX, minY, maxX, maxY;
    if (GetSpriteMeshRectPixelBounds(width, height, rect, minX, minY, maxX, maxY))
        return;

    const int cw = maxX - minX, ch = maxY - minY;
    ColorRGBA32* crop = (ColorRGBA32*)KORVA_MALLOC_ALIGNED(kMemDefault, (size_t)cw * (size_t)ch * 4, 16);
    // The full level 0 is read into a temporary buffer, from which the rectangle is then cut.
    ColorRGBA32* whole = (ColorRGBA32*)KORVA_MALLOC_ALIGNED(kMemDefault, (size_t)width * (size_t)height * 4, 16);
    if (!texture->GetPixels32(0, whole, width * height))
    {
        ErrorString("Sprite outline generation failed - could not read texture pixel data. Did you forget to make "
                    "the texture readable?");
        KORVA_FREE(kMemDefault, whole);
        KORVA_FREE(kMemDefault, crop);
        return;
    }
    // Rows are copied one at a time because the two buffers differ in row length: cw pixels in the
    // crop, width in the texture.
    for (int row = 0; row < ch; ++row)
        std::memcpy(crop + (size_t)row * cw, whole + (size_t)(minY + row) * width + minX, (size_t)cw * 4);
    KORVA_FREE(kMemDefault, whole);

    SpriteMeshGenerator generator;
    generator.MakeShape(crop, cw, ch, SpriteOutlineHullTolerance(detail), alphaTolerance, holeDetection,
                        SpriteOutlineExtrusion(extrude), 1.0f, mode);

    // The pivot in crop pixels. For a rectangle on whole pixels the last term is 0, so a width of
    // 100 with offset -50 puts it at 0, and crop pixel 100 lands at 1.0 with 100 pixels per unit.
    const float px = cw * 0.5f + offset.x - (rect.x - minX);
    const float py = ch * 0.5f + offset.y - (rect.y - minY);
    auto toWorld = [&](const Vector2f& p) {
        return Vector2f((p.x - px) / pixelsToUnits, (p.y - py) / pixelsToUnits);
    };
    if (uvTransform != nullptr)
        *uvTransform = Vector4f(pixelsToUnits, px + rect.x, pixelsToUnits, py + rect.y);
    if (paths != nullptr)
    {
        paths->resize(generator.GetPathCount(), Polygon2DPath(kMemPhysics));
        for (size_t i = 0; i < generator.GetPathCount(); ++i)
        {
            const SpriteMeshGenerator::path path = generator.GetOptimizedPath(i);
            Polygon2DPath& out = (*paths)[i];
            // Resizing keeps paths the caller already had, so their old points must be removed
            // first.
            out.clear();
            for (const SpriteMeshGenerator::vertex& v : path.m_path)
                out.push_back(toWorld(v.GetPos()));
        }
    }
    if (vertices != nullptr || indices != nullptr)
    {
        std::vector<Vector2f> positions;
        std::vector<int> triangles;
        generator.Decompose(&positions, &triangles);
        // Tested before either array is cleared, so a shape without triangles cannot wipe the
        // caller's mesh.
        if (!triangles.empty())
        {
            if (vertices != nullptr)
            {
                vertices->clear();
                for (const Vector2f& p : positions)
                {
                    const Vector2f w = toWorld(p);
                    vertices->push_back(SpriteVertex{Vector3f(w.x, w.y, 0.0f), Vector2f(0.0f, 0.0f)});
                }
            }
            if (indices != nullptr)
            {
                indices->clear();
                // Walking backwards flips the winding of every triangle: 0 1 2, 2 1 3 becomes 3 1
                // 2, 2 1 0. The decrement inside the condition lets the unsigned counter stop
                // after index 0.
                for (size_t i = triangles.size(); i-- > 0;)
                    indices->push_back((uint16_t)triangles[i]);
            }
        }
    }
    // Without bounds from the generator, the whole crop becomes the mesh rectangle.
    if (meshRect != nullptr && !generator.FindBounds(*meshRect))
        *meshRect = Rectf(0.0f, 0.0f, (float)cw, (float)ch);
    // The crop is released only after the last query to the generator.
    KORVA_FREE(kMemDefault, crop);
}
