/*
 * Builds the vertices of a rectangle that shows a sprite whole, sliced, tiled or partly filled,
 * and answers layout and hit-test questions about it. OnFillVBOImage picks a generator by m_Type;
 * the generators work out a rectangle and append four vertices per quad to the list. The sliced
 * and filled ones work in static arrays shared by all instances, which StaticConstructor must
 * allocate first. The set_ methods compare, store and mark the graphic dirty so that it is
 * rebuilt. RegisterImage binds all this to the script class through the thunks, including the
 * overridden graphic, layout and raycast calls.
 */
#include "KorvaEngine.UI/Image.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "KorvaEngine.UI/ILayoutElement.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/KorvaException.h"
#include "KorvaEngine/Mathf.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* Image::s_Class = nullptr;
// Entry i holds the i-th grid line of a sliced sprite on both axes, x for the vertical line and y
// for the horizontal one. Every use fills it again, so nothing carries over between images.
BrannocArray* Image::s_VertScratch = nullptr;
BrannocArray* Image::s_UVScratch = nullptr;
// Corners of the quad being filled, in the order lower left, upper left, upper right, lower right.
// s_Uv holds the texture coordinates of the same corners, and RadialCut depends on this order.
BrannocArray* Image::s_Xy = nullptr;
BrannocArray* Image::s_Uv = nullptr;

namespace
{
// Returns a reference into the script array, so callers can write single components in place.
Vector2& ImageAt(BrannocArray* array, int32_t index)
{
    return ArrayValue<Vector2>(array, index);
}

// Starts from simpleVert so that members not set by the generators keep its values. The colour is
// converted once per mesh rather than once per vertex.
UIVertex ImageTemplate(const Color& color)
{
    UIVertex vert = UIVertex::simpleVert;
    vert.color = Color32(color);
    return vert;
}

// For a border or padding, axes 0 and 1 are the left and bottom edges and axis + 2 is the opposite
// edge, which is how MapCoordinate reads them.
float ImageAxis(const Vector4& v, int axis)
{
    return axis == 0 ? v.x : axis == 1 ? v.y : axis == 2 ? v.z : v.w;
}

float& ImageAxis(Vector2& v, int axis)
{
    return axis == 0 ? v.x : v.y;
}

float ImageRectSize(const Rect& r, int axis)
{
    return axis == 0 ? r.m_Width : r.m_Height;
}
}

// A threshold of 1 makes IsRaycastLocationValid accept every point without reading the texture.
// The fill values describe a full circle, so switching the type to Filled shows the whole sprite
// until the amount is lowered.
void Image::Construct()
{
    m_Type = Type::Simple;
    m_FillCenter = true;
    m_FillMethod = FillMethod::Radial360;
    m_FillAmount = 1.0f;
    m_FillClockwise = true;
    m_FillOrigin = 0;
    m_EventAlphaThreshold = 1.0f;
    MaskableGraphic::Construct();
}

// Called during registration. The generators index these arrays with no null check, so it has to
// run before any image builds its mesh. Four entries serve both the four corners of a quad and the
// four grid lines of a sliced sprite.
void Image::StaticConstructor()
{
    for (BrannocArray** array : {&s_VertScratch, &s_UVScratch, &s_Xy, &s_Uv})
        *array = brannoc_array_new(brannoc_domain_get(), Vector2::s_Class, 4);
}

void Image::set_sprite(Sprite* value)
{
    if (m_Sprite == value)
        return;
    // A new sprite can change the texture and the preferred size as well as the vertices, so
    // everything is marked dirty.
    m_Sprite = value;
    SetAllDirty();
}

Ref<Sprite> Image::overrideSprite()
{
    // The raw pointer is tested, so any override that is not null hides the assigned sprite.
    return Ref<Sprite>(m_OverrideSprite != nullptr ? m_OverrideSprite : m_Sprite);
}

void Image::set_overrideSprite(Sprite* value)
{
    if (m_OverrideSprite == value)
        return;
    m_OverrideSprite = value;
    SetAllDirty();
}

void Image::set_type(Type value)
{
    if (m_Type == value)
        return;
    m_Type = value;
    SetVerticesDirty();
}

void Image::set_preserveAspect(bool value)
{
    if (m_PreserveAspect == value)
        return;
    m_PreserveAspect = value;
    SetVerticesDirty();
}

void Image::set_fillCenter(bool value)
{
    if (m_FillCenter == value)
        return;
    m_FillCenter = value;
    SetVerticesDirty();
}

// Also resets the origin, so a caller who wants both must set the method first and the origin
// after it.
void Image::set_fillMethod(FillMethod value)
{
    if (m_FillMethod == value)
        return;
    m_FillMethod = value;
    SetVerticesDirty();
    // The same origin number means another edge or corner under another method: 1 is right for
    // Horizontal, top for Vertical and the upper left corner for Radial90.
    m_FillOrigin = 0;
}

void Image::set_fillAmount(float value)
{
    // Clamping comes before the comparison, so setting 1.5 on a full image changes nothing and
    // causes no rebuild.
    value = Mathf::Clamp01(value);
    if (m_FillAmount == value)
        return;
    m_FillAmount = value;
    SetVerticesDirty();
}

void Image::set_fillClockwise(bool value)
{
    if (m_FillClockwise == value)
        return;
    m_FillClockwise = value;
    SetVerticesDirty();
}

// Stores any number; the range is enforced only in OnAfterDeserialize.
void Image::set_fillOrigin(int32_t value)
{
    if (m_FillOrigin == value)
        return;
    m_FillOrigin = value;
    SetVerticesDirty();
}

// Looks at the sprite being shown, override included. Without a sprite there is no border, and a
// single edge above zero is enough to count as one.
bool Image::hasBorder()
{
    Ref<Sprite> active = overrideSprite();
    return active && active->border().sqrMagnitude() > 0.0f;
}

// The number of sprite pixels in one canvas unit. A sprite at 200 on a canvas with reference 100
// gives 2, so a border of 20 pixels is drawn 10 units wide. The sprite's side comes from the
// assigned sprite, not the override, and each side falls back to 100 when its object is missing.
float Image::pixelsPerUnit()
{
    const float spritePixels = Ref<Sprite>(m_Sprite) ? m_Sprite->pixelsPerUnit() : 100.0f;
    Ref<Canvas> c = canvas();
    const float referencePixels = c ? c->referencePixelsPerUnit() : 100.0f;
    return spritePixels / referencePixels;
}

// Without a sprite the shared white texture is used, so the graphic shows as a plain coloured
// rectangle.
Ref<Texture> Image::mainTextureImage()
{
    Ref<Sprite> active = overrideSprite();
    if (!active)
        return Ref<Texture>(s_WhiteTexture);
    return Ref<Texture>(active->texture().Get());
}

Vector4 Image::GetDrawingDimensions(bool shouldPreserveAspect)
{
    Ref<Sprite> active = overrideSprite();
    Vector4 padding(0, 0, 0, 0);
    Vector2 size(0, 0);
    if (active)
    {
        padding = Sprites::DataUtility::GetPadding(active.Get());
        const Rect spriteRect = active->rect();
        size = Vector2(spriteRect.m_Width, spriteRect.m_Height);
    }
    Rect r = GetPixelAdjustedRect();
    const int32_t w = Mathf::RoundToInt(size.x);
    const int32_t h = Mathf::RoundToInt(size.y);
    // An axis that rounds to no pixel has no padding to divide.
    const Vector4 v(w != 0 ? padding.x / float(w) : 0.0f, h != 0 ? padding.y / float(h) : 0.0f,
                    w != 0 ? (float(w) - padding.z) / float(w) : 1.0f,
                    h != 0 ? (float(h) - padding.w) / float(h) : 1.0f);
    // Shrinks one side of the rectangle to the sprite's ratio and shares the freed room by the
    // pivot. A 100 by 50 sprite in a 100 by 100 rectangle with pivot 0.5 becomes 50 high and moves
    // up by 25.
    if (shouldPreserveAspect && size.sqrMagnitude() > 0.0f)
    {
        const float spriteRatio = size.x / size.y;
        const float rectRatio = r.m_Width / r.m_Height;
        const Vector2 pivot = rectTransform()->pivot();
        if (spriteRatio > rectRatio)
        {
            const float old = r.m_Height;
            r.m_Height = r.m_Width * (1.0f / spriteRatio);
            r.m_YMin += (old - r.m_Height) * pivot.y;
        }
        else
        {
            const float old = r.m_Width;
            r.m_Width = r.m_Height * spriteRatio;
            r.m_XMin += (old - r.m_Width) * pivot.x;
        }
    }
    return Vector4(r.m_XMin + r.m_Width * v.x, r.m_YMin + r.m_Height * v.y, r.m_XMin + r.m_Width * v.z,
                   r.m_YMin + r.m_Height * v.w);
}

// Appends four vertices in the order lower left, upper left, upper right, lower right, the same
// order as s_Xy. No indices are written, so the list must keep to whole groups of four.
void Image::AddQuad(ScriptList* vbo, const UIVertex& v, const Vector2& posMin, const Vector2& posMax,
                    const Vector2& uvMin, const Vector2& uvMax)
{
    UIVertex vert = v;
    const float corners[4][4] = {{posMin.x, posMin.y, uvMin.x, uvMin.y},
                                 {posMin.x, posMax.y, uvMin.x, uvMax.y},
                                 {posMax.x, posMax.y, uvMax.x, uvMax.y},
                                 {posMax.x, posMin.y, uvMax.x, uvMin.y}};
    for (const auto& corner : corners)
    {
        vert.position = Vector3(corner[0], corner[1], 0.0f);
        vert.uv0 = Vector2(corner[2], corner[3]);
        vbo->AddValue(vert);
    }
}

// Shrinks opposite borders by one ratio when together they exceed the rectangle, so they meet
// instead of overlapping. Borders of 30 and 30 in a width of 40 become 20 and 20. Each axis is
// handled alone, and borders that sum to zero are skipped to avoid dividing by zero.
Vector4 Image::GetAdjustedBorders(Vector4 border, const Rect& rect)
{
    for (int axis = 0; axis < 2; ++axis)
    {
        float& first = axis == 0 ? border.x : border.y;
        float& second = axis == 0 ? border.z : border.w;
        const float combined = first + second;
        const float size = ImageRectSize(rect, axis);
        if (size < combined && combined != 0.0f)
        {
            const float ratio = size / combined;
            first *= ratio;
            second *= ratio;
        }
    }
    return border;
}

void Image::GenerateSimpleSprite(ScriptList* vbo, bool preserveAspect)
{
    const UIVertex vert = ImageTemplate(m_Color);
    const Vector4 d = GetDrawingDimensions(preserveAspect);
    Ref<Sprite> active = overrideSprite();
    const Vector4 uv = active ? Sprites::DataUtility::GetOuterUV(active.Get()) : Vector4(0, 0, 0, 0);
    AddQuad(vbo, vert, Vector2(d.x, d.y), Vector2(d.z, d.w), Vector2(uv.x, uv.y), Vector2(uv.z, uv.w));
}

// Cuts the sprite by its borders into a grid of 3 by 3 quads: corners keep their size, edges
// stretch one way and the centre stretches both ways. Four grid lines per axis go into the scratch
// arrays, and each quad spans two neighbouring lines on each axis.
void Image::GenerateSlicedSprite(ScriptList* vbo)
{
    // With no border there is nothing to slice, and the simple quad is stretched over the
    // rectangle without keeping the aspect.
    if (!hasBorder())
    {
        GenerateSimpleSprite(vbo, false);
        return;
    }
    Ref<Sprite> active = overrideSprite();
    const Vector4 outer = Sprites::DataUtility::GetOuterUV(active.Get());
    const Vector4 inner = Sprites::DataUtility::GetInnerUV(active.Get());
    Vector4 padding = Sprites::DataUtility::GetPadding(active.Get());
    Vector4 border = active->border();
    const Rect rect = GetPixelAdjustedRect();
    const float ppu = pixelsPerUnit();
    // Borders and padding are in sprite pixels and must become canvas units before they are
    // compared with the rectangle.
    border = GetAdjustedBorders(border * (1.0f / ppu), rect);
    padding = padding * (1.0f / ppu);
    ImageAt(s_VertScratch, 0) = Vector2(padding.x, padding.y);
    ImageAt(s_VertScratch, 1) = Vector2(border.x, border.y);
    ImageAt(s_VertScratch, 2) = Vector2(rect.m_Width - border.z, rect.m_Height - border.w);
    ImageAt(s_VertScratch, 3) = Vector2(rect.m_Width - padding.z, rect.m_Height - padding.w);
    for (int i = 0; i < 4; ++i)
    {
        ImageAt(s_VertScratch, i).x += rect.m_XMin;
        ImageAt(s_VertScratch, i).y += rect.m_YMin;
    }
    ImageAt(s_UVScratch, 0) = Vector2(outer.x, outer.y);
    ImageAt(s_UVScratch, 1) = Vector2(inner.x, inner.y);
    ImageAt(s_UVScratch, 2) = Vector2(inner.z, inner.w);
    ImageAt(s_UVScratch, 3) = Vector2(outer.z, outer.w);
    const UIVertex vert = ImageTemplate(m_Color);
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y)
        {
            // Leaves out the middle quad, so only the frame of eight quads is drawn.
            if (!m_FillCenter && x == 1 && y == 1)
                continue;
            AddQuad(vbo, vert, Vector2(ImageAt(s_VertScratch, x).x, ImageAt(s_VertScratch, y).y),
                    Vector2(ImageAt(s_VertScratch, x + 1).x, ImageAt(s_VertScratch, y + 1).y),
                    Vector2(ImageAt(s_UVScratch, x).x, ImageAt(s_UVScratch, y).y),
                    Vector2(ImageAt(s_UVScratch, x + 1).x, ImageAt(s_UVScratch, y + 1).y));
        }
}

// Repeats the inner part of the sprite over the centre, repeats the edge strips along the sides
// and draws each corner once. Tiles start at the left and bottom border, and the last tile in a
// row or column is cut off where the centre ends. All positions are relative to the rectangle's
// corner until add moves them.
void Image::GenerateTiledSprite(ScriptList* vbo)
{
    Ref<Sprite> active = overrideSprite();
    Vector4 outer(0, 0, 0, 0);
    Vector4 inner(0, 0, 0, 0);
    Vector4 border(0, 0, 0, 0);
    // Tile size used when there is no sprite.
    Vector2 spriteSize(100.0f, 100.0f);
    if (active)
    {
        outer = Sprites::DataUtility::GetOuterUV(active.Get());
        inner = Sprites::DataUtility::GetInnerUV(active.Get());
        border = active->border();
        const Rect spriteRect = active->rect();
        spriteSize = Vector2(spriteRect.m_Width, spriteRect.m_Height);
    }
    const Rect rect = GetPixelAdjustedRect();
    const float ppu = pixelsPerUnit();
    // Taken from the unscaled border, so it has to be worked out before the border is converted
    // and shrunk on the next lines. A sprite 60 wide with borders of 10 at scale 2 gives tiles 20
    // units wide.
    float tileWidth = (spriteSize.x - border.x - border.z) / ppu;
    float tileHeight = (spriteSize.y - border.y - border.w) / ppu;
    border = GetAdjustedBorders(border * (1.0f / ppu), rect);
    const Vector2 uvMin(inner.x, inner.y);
    const Vector2 uvMax(inner.z, inner.w);
    const float xMin = border.x;
    const float xMax = rect.m_Width - border.z;
    const float yMin = border.y;
    const float yMax = rect.m_Height - border.w;
    // Bounds the number of quads. When either axis would need more than kTileLimit tiles, both
    // tile sizes are set to span the centre in that many steps. A tile size of zero also ends up
    // here if the centre has room, which keeps the loops below from standing still.
    if (xMax - xMin > tileWidth * kTileLimit || yMax - yMin > tileHeight * kTileLimit)
    {
        tileWidth = (xMax - xMin) / kTileLimit;
        tileHeight = (yMax - yMin) / kTileLimit;
    }
    const UIVertex vert = ImageTemplate(m_Color);
    const Vector2 offset(rect.m_XMin, rect.m_YMin);
    auto add = [&](float x1, float y1, float x2, float y2, float u1, float v1, float u2, float v2) {
        AddQuad(vbo, vert, Vector2(x1 + offset.x, y1 + offset.y), Vector2(x2 + offset.x, y2 + offset.y),
                Vector2(u1, v1), Vector2(u2, v2));
    };
    // The rows (or columns) of the centre: start, end and the clipped texture edge of each.
    auto clipped = [](float start, float tile, float end, float uvLow, float uvHigh, float& stop, float& uvStop) {
        stop = start + tile;
        uvStop = uvHigh;
        if (stop > end)
        {
            // Has to be worked out while stop is still the full tile's end. A tile of 40 starting
            // at 90 in a centre that ends at 100 shows 10 / 40 = 0.25 of the texture range, and
            // then stops at 100.
            uvStop = uvLow + (uvHigh - uvLow) * (end - start) / (stop - start);
            stop = end;
        }
    };
    if (m_FillCenter)
    {
        for (float y1 = yMin; y1 < yMax; y1 += tileHeight)
        {
            float y2, clippedV;
            clipped(y1, tileHeight, yMax, uvMin.y, uvMax.y, y2, clippedV);
            for (float x1 = xMin; x1 < xMax; x1 += tileWidth)
            {
                float x2, clippedU;
                clipped(x1, tileWidth, xMax, uvMin.x, uvMax.x, x2, clippedU);
                add(x1, y1, x2, y2, uvMin.x, uvMin.y, clippedU, clippedV);
            }
        }
    }
    if (!hasBorder())
        return;
    // Left and right strips: their width is the border's, their height repeats with the rows of
    // the centre, and they use the same clipping so the seams line up.
    if (yMax > yMin)
    {
        for (float y1 = yMin; y1 < yMax; y1 += tileHeight)
        {
            float y2, clippedV;
            clipped(y1, tileHeight, yMax, uvMin.y, uvMax.y, y2, clippedV);
            add(0.0f, y1, xMin, y2, outer.x, uvMin.y, uvMin.x, clippedV);
            add(xMax, y1, rect.m_Width, y2, uvMax.x, uvMin.y, outer.z, clippedV);
        }
    }
    // Bottom and top strips, repeated along the columns of the centre in the same way.
    if (xMax > xMin)
    {
        for (float x1 = xMin; x1 < xMax; x1 += tileWidth)
        {
            float x2, clippedU;
            clipped(x1, tileWidth, xMax, uvMin.x, uvMax.x, x2, clippedU);
            add(x1, 0.0f, x2, yMin, uvMin.x, outer.y, clippedU, uvMin.y);
            add(x1, yMax, x2, rect.m_Height, uvMin.x, uvMax.y, clippedU, outer.w);
        }
    }
    // The four corners are drawn once, each between an outer and an inner texture edge.
    add(0.0f, 0.0f, xMin, yMin, outer.x, outer.y, uvMin.x, uvMin.y);
    add(xMax, 0.0f, rect.m_Width, yMin, uvMax.x, outer.y, outer.z, uvMin.y);
    add(0.0f, yMax, xMin, rect.m_Height, outer.x, uvMax.y, uvMin.x, outer.w);
    add(xMax, yMax, rect.m_Width, rect.m_Height, uvMax.x, uvMax.y, outer.z, outer.w);
}

// Moves the corners of a quad so that only the part on one side of a ray from the given corner is
// left. i0 is that pivot and stays put, i2 is opposite. Dividing both values by the larger one
// carries the ray to the quad's edge. From the lower left of a unit square at 67.5 degrees,
// inverted, cos becomes 0.414 and sin 1, so i2 and i3 both land on (0.414, 1) and the quad shrinks
// to a triangle along the left edge.
void Image::RadialCut(BrannocArray* xy, float cos, float sin, bool invert, int32_t corner)
{
    const int32_t i0 = corner;
    const int32_t i1 = (corner + 1) % 4;
    const int32_t i2 = (corner + 2) % 4;
    const int32_t i3 = (corner + 3) % 4;
    // From an odd corner i1 lies along the x axis and i3 along y, the other way round from an even
    // corner. The two halves of this method therefore mirror each other with i1 and i3 swapped.
    if ((corner & 1) == 1)
    {
        if (sin > cos)
        {
            cos /= sin;
            sin = 1.0f;
            if (invert)
            {
                ImageAt(xy, i1).x = Mathf::Lerp(ImageAt(xy, i0).x, ImageAt(xy, i2).x, cos);
                // Copied only after the interpolation above, which still needs the old x of i2.
                ImageAt(xy, i2).x = ImageAt(xy, i1).x;
            }
        }
        else if (cos > sin)
        {
            sin /= cos;
            cos = 1.0f;
            if (!invert)
            {
                ImageAt(xy, i2).y = Mathf::Lerp(ImageAt(xy, i0).y, ImageAt(xy, i2).y, sin);
                ImageAt(xy, i3).y = ImageAt(xy, i2).y;
            }
        }
        else
        {
            // At exactly 45 degrees the ray meets the opposite corner, so i2 stays where it is.
            cos = 1.0f;
            sin = 1.0f;
        }
        if (invert)
            ImageAt(xy, i1).y = Mathf::Lerp(ImageAt(xy, i0).y, ImageAt(xy, i2).y, sin);
        else
            ImageAt(xy, i3).x = Mathf::Lerp(ImageAt(xy, i0).x, ImageAt(xy, i2).x, cos);
    }
    else
    {
        // Here the ray leaves through the side opposite in x. When not inverted, the kept part
        // lies below it, so the top corners come down to the crossing point.
        if (cos > sin)
        {
            sin /= cos;
            cos = 1.0f;
            if (!invert)
            {
                ImageAt(xy, i1).y = Mathf::Lerp(ImageAt(xy, i0).y, ImageAt(xy, i2).y, sin);
                ImageAt(xy, i2).y = ImageAt(xy, i1).y;
            }
        }
        else if (sin > cos)
        {
            // Here the ray leaves through the side opposite in y. When inverted, the kept part
            // lies between it and the y axis, so the right-hand corners move in to the crossing
            // point.
            cos /= sin;
            sin = 1.0f;
            if (invert)
            {
                ImageAt(xy, i2).x = Mathf::Lerp(ImageAt(xy, i0).x, ImageAt(xy, i2).x, cos);
                ImageAt(xy, i3).x = ImageAt(xy, i2).x;
            }
        }
        else
        {
            cos = 1.0f;
            sin = 1.0f;
        }
        // The last corner joins i2 on the ray, or, when the ray leaves through the other side,
        // slides along the quad's edge.
        if (invert)
            ImageAt(xy, i3).y = Mathf::Lerp(ImageAt(xy, i0).y, ImageAt(xy, i2).y, sin);
        else
            ImageAt(xy, i1).x = Mathf::Lerp(ImageAt(xy, i0).x, ImageAt(xy, i2).x, cos);
    }
}

// Turns a fill from 0 to 1 into an angle at the corner and cuts positions and texture coordinates
// alike, so the picture does not shift or stretch. Returns false when nothing is left to draw, and
// the caller must then not append the quad. The arrays are changed in place and have to be filled
// again before the next cut.
bool Image::RadialCut(BrannocArray* xy, BrannocArray* uv, float fill, bool invert, int32_t corner)
{
    if (fill < 0.001f)
        return false;
    // Going round the quad, neighbouring corners see their two sides in swapped order, so the same
    // turning direction needs the opposite flag on odd corners.
    if ((corner & 1) == 1)
        invert = !invert;
    // Full and not inverted would keep everything, so the quad is left as it is. A full inverted
    // cut goes on with angle 0, which also leaves the corners in place.
    if (!invert && fill > 0.999f)
        return true;
    float angle = Mathf::Clamp01(fill);
    // An inverted cut keeps the part beyond the ray, so a fill of 0.25 puts the ray at 0.75 of the
    // quarter turn.
    if (invert)
        angle = 1.0f - angle;
    angle *= 1.5707964f;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    RadialCut(xy, c, s, invert, corner);
    RadialCut(uv, c, s, invert, corner);
    return true;
}

// Draws the part of the sprite given by m_FillAmount. Horizontal and Vertical shorten one quad.
// The radial methods split the rectangle into one, two or four quads that each cover a quarter
// turn, and cut each of them about the point the fill turns round. An amount close to 0 adds no
// vertices.
void Image::GenerateFilledSprite(ScriptList* vbo, bool preserveAspect)
{
    if (m_FillAmount < 0.001f)
        return;
    const Vector4 v = GetDrawingDimensions(preserveAspect);
    Ref<Sprite> active = overrideSprite();
    const Vector4 outer = active ? Sprites::DataUtility::GetOuterUV(active.Get()) : Vector4(0, 0, 0, 0);
    float x0 = v.x, y0 = v.y, x1 = v.z, y1 = v.w;
    float tx0 = outer.x, ty0 = outer.y, tx1 = outer.z, ty1 = outer.w;
    if (m_FillMethod == FillMethod::Horizontal)
    {
        // Position and texture shrink by the same fraction, so the picture is uncovered rather
        // than squeezed. An amount of 0.25 from the right on edges 0 to 100 draws 75 to 100 with
        // the last quarter of the texture.
        const float fillU = (tx1 - tx0) * m_FillAmount;
        if (m_FillOrigin == 1)
        {
            x0 = x1 - (x1 - x0) * m_FillAmount;
            tx0 = tx1 - fillU;
        }
        else
        {
            x1 = x0 + (x1 - x0) * m_FillAmount;
            tx1 = tx0 + fillU;
        }
    }
    else if (m_FillMethod == FillMethod::Vertical)
    {
        const float fillV = (ty1 - ty0) * m_FillAmount;
        if (m_FillOrigin == 1)
        {
            y0 = y1 - (y1 - y0) * m_FillAmount;
            ty0 = ty1 - fillV;
        }
        else
        {
            y1 = y0 + (y1 - y0) * m_FillAmount;
            ty1 = ty0 + fillV;
        }
    }
    // Starts with the whole quad. It is used as it stands for the straight methods, for Radial90
    // and for a full radial fill; the other two radial methods overwrite it through part.
    ImageAt(s_Xy, 0) = Vector2(x0, y0);
    ImageAt(s_Xy, 1) = Vector2(x0, y1);
    ImageAt(s_Xy, 2) = Vector2(x1, y1);
    ImageAt(s_Xy, 3) = Vector2(x1, y0);
    ImageAt(s_Uv, 0) = Vector2(tx0, ty0);
    ImageAt(s_Uv, 1) = Vector2(tx0, ty1);
    ImageAt(s_Uv, 2) = Vector2(tx1, ty1);
    ImageAt(s_Uv, 3) = Vector2(tx1, ty0);
    const UIVertex vert = ImageTemplate(m_Color);
    // Appends the corners as the arrays hold them at the time of the call, so it has to follow
    // each cut directly.
    auto appendQuad = [&]() {
        UIVertex corner = vert;
        for (int i = 0; i < 4; ++i)
        {
            corner.position = Vector3(ImageAt(s_Xy, i).x, ImageAt(s_Xy, i).y, 0.0f);
            corner.uv0 = ImageAt(s_Uv, i);
            vbo->AddValue(corner);
        }
    };
    // Resets the arrays to a part of the full rectangle given in fractions. It sets all four
    // corners, which wipes out what the cut of the previous part did.
    auto part = [&](float fx0, float fx1, float fy0, float fy1) {
        ImageAt(s_Xy, 0).x = ImageAt(s_Xy, 1).x = Mathf::Lerp(x0, x1, fx0);
        ImageAt(s_Xy, 2).x = ImageAt(s_Xy, 3).x = Mathf::Lerp(x0, x1, fx1);
        ImageAt(s_Xy, 0).y = ImageAt(s_Xy, 3).y = Mathf::Lerp(y0, y1, fy0);
        ImageAt(s_Xy, 1).y = ImageAt(s_Xy, 2).y = Mathf::Lerp(y0, y1, fy1);
        ImageAt(s_Uv, 0).x = ImageAt(s_Uv, 1).x = Mathf::Lerp(tx0, tx1, fx0);
        ImageAt(s_Uv, 2).x = ImageAt(s_Uv, 3).x = Mathf::Lerp(tx0, tx1, fx1);
        ImageAt(s_Uv, 0).y = ImageAt(s_Uv, 3).y = Mathf::Lerp(ty0, ty1, fy0);
        ImageAt(s_Uv, 1).y = ImageAt(s_Uv, 2).y = Mathf::Lerp(ty0, ty1, fy1);
    };
    const bool radial = m_FillMethod == FillMethod::Radial90 || m_FillMethod == FillMethod::Radial180 ||
                        m_FillMethod == FillMethod::Radial360;
    // A full radial fill needs no cutting and falls through to the single quad at the end.
    if (m_FillAmount < 1.0f && radial)
    {
        if (m_FillMethod == FillMethod::Radial90)
        {
            if (RadialCut(s_Xy, s_Uv, m_FillAmount, m_FillClockwise, m_FillOrigin))
                appendQuad();
            return;
        }
        if (m_FillMethod == FillMethod::Radial180)
        {
            // Splits the rectangle into two halves that meet at the middle of the origin edge:
            // left and right for bottom or top, upper and lower for left or right.
            for (int side = 0; side < 2; ++side)
            {
                // For the top and right origins the halves swap places, so that side 0 is still
                // the first one reached when turning clockwise.
                const int even = m_FillOrigin > 1 ? 1 : 0;
                float fx0, fx1, fy0, fy1;
                if (m_FillOrigin == 0 || m_FillOrigin == 2)
                {
                    fy0 = 0.0f;
                    fy1 = 1.0f;
                    fx0 = side == even ? 0.0f : 0.5f;
                    fx1 = side == even ? 0.5f : 1.0f;
                }
                else
                {
                    fx0 = 0.0f;
                    fx1 = 1.0f;
                    fy0 = side == even ? 0.5f : 0.0f;
                    fy1 = side == even ? 1.0f : 0.5f;
                }
                part(fx0, fx1, fy0, fy1);
                // Each half covers 0.5 of the amount. At 0.75 clockwise, side 0 gets 1 and side 1
                // gets 0.5; counter-clockwise the two swap.
                const float value = Mathf::Clamp01(m_FillAmount * 2.0f - float(m_FillClockwise ? side : 1 - side));
                // Picks the corner of the half that touches the middle of the origin edge. For the
                // bottom origin that is 3, the lower right, for the left half and 0, the lower
                // left, for the right half.
                if (RadialCut(s_Xy, s_Uv, value, m_FillClockwise, (side + m_FillOrigin + 3) % 4))
                    appendQuad();
            }
            return;
        }
        // One quarter per step: lower left, upper left, upper right, lower right, which is
        // clockwise.
        for (int corner = 0; corner < 4; ++corner)
        {
            const float fx0 = corner < 2 ? 0.0f : 0.5f;
            const float fx1 = corner < 2 ? 0.5f : 1.0f;
            const float fy0 = corner == 0 || corner == 3 ? 0.0f : 0.5f;
            const float fy1 = corner == 0 || corner == 3 ? 0.5f : 1.0f;
            part(fx0, fx1, fy0, fy1);
            // The place of this quarter in the clockwise order, counted from the origin.
            const int k = (corner + m_FillOrigin) % 4;
            // Each quarter covers 0.25 of the amount. At 0.6 clockwise from the bottom the four
            // values are 1, 1, 0.4 and 0, and the last quarter is not drawn.
            const float value = Mathf::Clamp01(m_FillAmount * 4.0f - float(m_FillClockwise ? k : 3 - k));
            // The corner opposite a quarter's outer corner is the centre of the image, the point
            // the fill turns round.
            if (RadialCut(s_Xy, s_Uv, value, m_FillClockwise, (corner + 2) % 4))
                appendQuad();
        }
        return;
    }
    appendQuad();
}

// Without a sprite the base graphic's mesh is used whatever the type. The aspect setting reaches
// only the simple and filled generators.
void Image::OnFillVBOImage(ScriptList* vbo)
{
    if (!overrideSprite())
    {
        OnFillVBOBase(vbo);
        return;
    }
    switch (m_Type)
    {
    case Type::Simple: GenerateSimpleSprite(vbo, m_PreserveAspect); break;
    case Type::Sliced: GenerateSlicedSprite(vbo); break;
    case Type::Tiled: GenerateTiledSprite(vbo); break;
    case Type::Filled: GenerateFilledSprite(vbo, m_PreserveAspect); break;
    }
}

void Image::SetNativeSizeImage()
{
    Ref<Sprite> active = overrideSprite();
    if (!active)
        return;
    const Rect spriteRect = active->rect();
    const float ppu = pixelsPerUnit();
    Ref<RectTransform> rect = rectTransform();
    // With both anchors on one point the size delta is the whole size, not an addition to a
    // stretched area.
    rect->set_anchorMax(rect->anchorMin());
    rect->set_sizeDelta(Vector2(spriteRect.m_Width / ppu, spriteRect.m_Height / ppu));
    SetAllDirty();
}

// Brings loaded values into the range the generators work with: the origin goes to 0 unless it is
// 0 or 1 for the straight methods, or 0 to 3 for the radial ones. The fields are written directly,
// so nothing is marked dirty here.
void Image::OnAfterDeserialize()
{
    if (m_FillOrigin < 0)
        m_FillOrigin = 0;
    else if ((m_FillMethod == FillMethod::Horizontal || m_FillMethod == FillMethod::Vertical) && m_FillOrigin > 1)
        m_FillOrigin = 0;
    else if (m_FillOrigin > 3)
        m_FillOrigin = 0;
    m_FillAmount = std::clamp(m_FillAmount, 0.0f, 1.0f);
}

// Without a sprite the image asks for no width. A sliced or tiled sprite can be drawn at other
// sizes, so it asks only for its minimum size; other types ask for the full sprite width. Pixels
// are divided by the scale: 200 pixels at scale 2 give 100 units.
float Image::preferredWidth()
{
    Ref<Sprite> active = overrideSprite();
    if (!active)
        return 0.0f;
    if (m_Type == Type::Sliced || m_Type == Type::Tiled)
        return Sprites::DataUtility::GetMinSize(active.Get()).x / pixelsPerUnit();
    return active->rect().m_Width / pixelsPerUnit();
}

float Image::preferredHeight()
{
    Ref<Sprite> active = overrideSprite();
    if (!active)
        return 0.0f;
    if (m_Type == Type::Sliced || m_Type == Type::Tiled)
        return Sprites::DataUtility::GetMinSize(active.Get()).y / pixelsPerUnit();
    return active->rect().m_Height / pixelsPerUnit();
}

// Turns a point measured from the rectangle's lower left corner into sprite pixels, undoing the
// stretching or tiling. It reads m_Sprite unchecked, so the caller must make sure that one is
// assigned.
Vector2 Image::MapCoordinate(Vector2 local, const Rect& rect)
{
    const Rect spriteRect = m_Sprite->rect();
    // One quad covers the whole rectangle in these types, so the point only needs scaling.
    if (m_Type == Type::Simple || m_Type == Type::Filled)
        return Vector2(local.x * spriteRect.m_Width / rect.m_Width, local.y * spriteRect.m_Height / rect.m_Height);
    const Vector4 border = m_Sprite->border();
    const Vector4 adjusted = GetAdjustedBorders(border * (1.0f / pixelsPerUnit()), rect);
    // Each axis has three zones. Take a width of 200, a sprite 60 wide, borders of 10 and scale 1.
    // Below 10 the value stays; 195 is in the far border and becomes 195 - 140 = 55. In between,
    // 100 is half way and becomes 30 when sliced, while 75 when tiled becomes 65 modulo 40, plus
    // 10, which is 35.
    for (int i = 0; i < 2; ++i)
    {
        float& value = ImageAxis(local, i);
        const float size = ImageRectSize(rect, i);
        const float spriteSize = ImageRectSize(spriteRect, i);
        if (value <= ImageAxis(adjusted, i))
            continue;
        if (size - value <= ImageAxis(adjusted, i + 2))
        {
            value -= size - spriteSize;
            continue;
        }
        if (m_Type == Type::Sliced)
        {
            const float t = Mathf::InverseLerp(ImageAxis(adjusted, i), size - ImageAxis(adjusted, i + 2), value);
            value = Mathf::Lerp(ImageAxis(border, i), spriteSize - ImageAxis(border, i + 2), t);
        }
        else
        {
            value = Mathf::Repeat(value - ImageAxis(adjusted, i),
                                  spriteSize - ImageAxis(border, i) - ImageAxis(border, i + 2)) +
                    ImageAxis(border, i);
        }
    }
    return local;
}

// Decides whether a click on the rectangle hits the picture by comparing the texture's alpha at
// that point with the threshold. Cases that cannot be tested count as a hit, so the image still
// receives the event.
bool Image::IsRaycastLocationValid(const Vector2& screenPoint, Camera* eventCamera)
{
    // The default threshold is 1, so the texture is not read unless a lower value was set.
    if (m_EventAlphaThreshold >= 1.0f)
        return true;
    Ref<Sprite> active = overrideSprite();
    if (!active)
        return true;
    // The mapping reads the assigned sprite; without one the point counts as a hit.
    if (!Ref<Sprite>(m_Sprite))
        return true;
    Vector2 local;
    RectTransformUtility::ScreenPointToLocalPointInRectangle(rectTransform().Get(), screenPoint, eventCamera, local);
    const Rect rect = GetPixelAdjustedRect();
    const Vector2 pivot = rectTransform()->pivot();
    // The local point is measured from the pivot, while MapCoordinate expects it from the lower
    // left corner. With pivot 0.5 and width 100, a point at -20 becomes 30.
    local.x += pivot.x * rect.m_Width;
    local.y += pivot.y * rect.m_Height;
    local = MapCoordinate(local, rect);
    Ref<Texture2D> texture = active->texture();
    const Rect tr = active->textureRect();
    // Goes from sprite pixels to a place in the texture, of which the sprite may take up only a
    // part. With a sprite area 50 wide starting at 100 in a texture 200 wide, x = 25 gives 0.5,
    // then 125 / 200 = 0.625.
    const float nx = local.x / tr.m_Width;
    const float ny = local.y / tr.m_Height;
    const float u = Mathf::Lerp(tr.m_XMin, tr.m_XMin + tr.m_Width, nx) / float(texture->width());
    const float v = Mathf::Lerp(tr.m_YMin, tr.m_YMin + tr.m_Height, ny) / float(texture->height());
    // A coordinate that is not finite (an empty rect or period) reads nothing.
    if (!std::isfinite(u) || !std::isfinite(v))
        return true;
    try
    {
        return texture->GetPixelBilinear(u, v).a >= m_EventAlphaThreshold;
    }
    catch (const brannoc::ScriptException& exception)
    {
        BrannocException* raised = exception.GetException();
        // Only an engine exception from reading the pixels is turned into a logged error and a
        // hit. Other script exceptions go on to the caller.
        if (!IsInstanceOf<KorvaException>(raised))
            throw;
        const std::string text = "Using clickAlphaThreshold lower than 1 on Image whose sprite texture cannot be read. " +
                                 brannoc::ToUTF8(brannoc::ExceptionMessage(raised)) +
                                 " Also make sure to disable sprite packing for this sprite.";
        Debug::LogError(brannoc::NewString(text.c_str()), this);
        return true;
    }
}
}
}

namespace KorvaEngine
{
namespace UI
{
namespace
{
// An unchecked cast, so the thunks below may be bound only to Image or classes derived from it.
Image* ImageSelf(BrannocObject* self)
{
    return static_cast<Image*>(self);
}

BrannocObject* ImageCtorThunk(BrannocObject* self, void**)
{
    ImageSelf(self)->Construct();
    return nullptr;
}

BrannocObject* ImageMainTextureThunk(BrannocObject* self, void**)
{
    return ImageSelf(self)->mainTextureImage().Get();
}

BrannocObject* ImageFillThunk(BrannocObject* self, void** args)
{
    ImageSelf(self)->OnFillVBOImage(static_cast<ScriptList*>(args[0]));
    return nullptr;
}

BrannocObject* ImageNativeSizeThunk(BrannocObject* self, void**)
{
    ImageSelf(self)->SetNativeSizeImage();
    return nullptr;
}

// Bound to OnBeforeSerialize and to both layout input calls. There is nothing to prepare, since
// the preferred sizes are worked out each time they are asked for.
BrannocObject* ImageNothingThunk(BrannocObject*, void**)
{
    return nullptr;
}

BrannocObject* ImageAfterDeserializeThunk(BrannocObject* self, void**)
{
    ImageSelf(self)->OnAfterDeserialize();
    return nullptr;
}

BrannocObject* ImageZeroThunk(BrannocObject*, void**)
{
    return brannoc::BoxSingle(0.0f);
}

// A negative size means no opinion, so the image leaves flexible sizing to other layout elements.
BrannocObject* ImageNotFlexibleThunk(BrannocObject*, void**)
{
    return brannoc::BoxSingle(-1.0f);
}

BrannocObject* ImagePriorityThunk(BrannocObject*, void**)
{
    return brannoc::BoxInt32(0);
}

BrannocObject* ImagePreferredWidthThunk(BrannocObject* self, void**)
{
    return brannoc::BoxSingle(ImageSelf(self)->preferredWidth());
}

BrannocObject* ImagePreferredHeightThunk(BrannocObject* self, void**)
{
    return brannoc::BoxSingle(ImageSelf(self)->preferredHeight());
}

// The point arrives as a pointer to its value and the camera as the object itself.
BrannocObject* ImageRaycastThunk(BrannocObject* self, void** args)
{
    return brannoc::BoxBool(
        ImageSelf(self)->IsRaycastLocationValid(*static_cast<Vector2*>(args[0]), static_cast<Camera*>(args[1])));
}

BrannocObject* ImageGetSpriteThunk(BrannocObject* self, void**)
{
    return ImageSelf(self)->m_Sprite;
}

BrannocObject* ImageSetSpriteThunk(BrannocObject* self, void** args)
{
    ImageSelf(self)->set_sprite(static_cast<Sprite*>(args[0]));
    return nullptr;
}

BrannocObject* ImageGetOverrideThunk(BrannocObject* self, void**)
{
    return ImageSelf(self)->overrideSprite().Get();
}

BrannocObject* ImageSetOverrideThunk(BrannocObject* self, void** args)
{
    ImageSelf(self)->set_overrideSprite(static_cast<Sprite*>(args[0]));
    return nullptr;
}

BrannocObject* ImagePixelsPerUnitThunk(BrannocObject* self, void**)
{
    return brannoc::BoxSingle(ImageSelf(self)->pixelsPerUnit());
}

BrannocObject* ImageHasBorderThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(ImageSelf(self)->hasBorder());
}

// One getter for all plain fields. Values other than bool and float, enums included, are boxed as
// Int32, so a field of another kind needs its own branch.
template<class T, T Image::*Field>
BrannocObject* ImageGetThunk(BrannocObject* self, void**)
{
    const T value = ImageSelf(self)->*Field;
    if constexpr (std::is_same_v<T, bool>)
        return brannoc::BoxBool(value);
    else if constexpr (std::is_same_v<T, float>)
        return brannoc::BoxSingle(value);
    else
        return brannoc::BoxInt32(int32_t(value));
}

// Goes through the member setter so that the comparison, clamping and dirty marking also apply to
// script callers. A script bool is one byte and is compared with 0.
template<class T, void (Image::*Setter)(T)>
BrannocObject* ImageSetThunk(BrannocObject* self, void** args)
{
    if constexpr (std::is_same_v<T, bool>)
        (ImageSelf(self)->*Setter)(*static_cast<uint8_t*>(args[0]) != 0);
    else
        (ImageSelf(self)->*Setter)(*static_cast<T*>(args[0]));
    return nullptr;
}

// Writes the field directly without marking anything dirty, as the threshold affects hit tests and
// not the mesh. The value is not clamped.
BrannocObject* ImageSetThresholdThunk(BrannocObject* self, void** args)
{
    ImageSelf(self)->m_EventAlphaThreshold = *static_cast<float*>(args[0]);
    return nullptr;
}
}

// Creates the script class, its nested enums, fields and methods. The parent class, the interfaces
// and the slot tables of Graphic and ILayoutElement are read here, so they must be registered
// earlier.
void RegisterImage(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // This interface is looked up by name in the image that holds Object, and its two methods are
    // found the same way further down.
    BrannocClass* receiver = brannoc_class_from_name(brannoc_class_get_image(Object::s_Class), "KorvaEngine",
                                                     "ISerializationCallbackReceiver");
    BrannocClass* klass = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.UI",
                .name = "Image",
                .parent = MaskableGraphic::s_Class,
                .interfaces = {ICanvasRaycastFilter::s_Class, receiver, ILayoutElement::s_Class},
                .size = sizeof(Image)});
    Image::s_Class = klass;
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    auto defineEnum = [image](const char* name, std::vector<std::pair<const char*, int64_t>> values) {
        BrannocClass* e = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = name,
                                                       .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                                       .enumBase = brannoc::Core().Int32});
        for (const auto& [valueName, value] : values)
            brannoc::AddEnumMember(e, valueName, value);
        return e;
    };
    BrannocClass* type = defineEnum("Image/Type", {{"Simple", 0}, {"Sliced", 1}, {"Tiled", 2}, {"Filled", 3}});
    BrannocClass* fillMethod = defineEnum(
        "Image/FillMethod", {{"Horizontal", 0}, {"Vertical", 1}, {"Radial90", 2}, {"Radial180", 3}, {"Radial360", 4}});
    // The origin enums are only names for scripts; the field itself is a plain integer. Their
    // numbers must match GenerateFilledSprite, and they differ by method: left is 1 in Origin180
    // but 3 in Origin360.
    defineEnum("Image/OriginHorizontal", {{"Left", 0}, {"Right", 1}});
    defineEnum("Image/OriginVertical", {{"Bottom", 0}, {"Top", 1}});
    defineEnum("Image/Origin90", {{"BottomLeft", 0}, {"TopLeft", 1}, {"TopRight", 2}, {"BottomRight", 3}});
    defineEnum("Image/Origin180", {{"Bottom", 0}, {"Left", 1}, {"Top", 2}, {"Right", 3}});
    defineEnum("Image/Origin360", {{"Bottom", 0}, {"Right", 1}, {"Top", 2}, {"Left", 3}});

    using I = Image;
    BrannocClassField* spriteField =
        UIField(klass, "m_Sprite", Sprite::s_Class, brannoc::FieldOffset(&I::m_Sprite), BRANNOC_FIELD_PRIVATE, true);
    // Lets data stored under the name m_Frame load into this field.
    FormerlySerializedAsAttribute::AddTo(spriteField, "m_Frame");
    UIField(klass, "m_OverrideSprite", Sprite::s_Class, brannoc::FieldOffset(&I::m_OverrideSprite));
    UIField(klass, "m_Type", type, brannoc::FieldOffset(&I::m_Type), BRANNOC_FIELD_PRIVATE, true);
    UIField(klass, "m_PreserveAspect", core.Boolean, brannoc::FieldOffset(&I::m_PreserveAspect), BRANNOC_FIELD_PRIVATE,
            true);
    UIField(klass, "m_FillCenter", core.Boolean, brannoc::FieldOffset(&I::m_FillCenter), BRANNOC_FIELD_PRIVATE, true);
    UIField(klass, "m_FillMethod", fillMethod, brannoc::FieldOffset(&I::m_FillMethod), BRANNOC_FIELD_PRIVATE, true);
    UIField(klass, "m_FillAmount", core.Single, brannoc::FieldOffset(&I::m_FillAmount), BRANNOC_FIELD_PRIVATE, true);
    UIField(klass, "m_FillClockwise", core.Boolean, brannoc::FieldOffset(&I::m_FillClockwise), BRANNOC_FIELD_PRIVATE,
            true);
    UIField(klass, "m_FillOrigin", core.Int32, brannoc::FieldOffset(&I::m_FillOrigin), BRANNOC_FIELD_PRIVATE, true);
    UIField(klass, "m_EventAlphaThreshold", core.Single, brannoc::FieldOffset(&I::m_EventAlphaThreshold));
    BrannocClass* vectorArray = brannoc_array_class_get(Vector2::s_Class, 1);
    UIStaticField(klass, "s_VertScratch", vectorArray, &Image::s_VertScratch, BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    UIStaticField(klass, "s_UVScratch", vectorArray, &Image::s_UVScratch, BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    UIStaticField(klass, "s_Xy", vectorArray, &Image::s_Xy, BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    UIStaticField(klass, "s_Uv", vectorArray, &Image::s_Uv, BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    Image::StaticConstructor();
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &ImageCtorThunk});

    BrannocType* floatType = UITypeOf(core.Single);
    BrannocType* boolType = UITypeOf(core.Boolean);
    BrannocType* intType = UITypeOf(core.Int32);
    BrannocType* spriteType = UITypeOf(Sprite::s_Class);
    brannoc::AddMethod(klass, {.name = "get_mainTexture",
                               .thunk = &ImageMainTextureThunk,
                               .returnType = UITypeOf(Texture::s_Class),
                               .overrides = {Graphic::s_Slots[Graphic::kMainTexture]}});
    brannoc::AddMethod(klass, {.name = "OnFillVBO",
                               .thunk = &ImageFillThunk,
                               .parameters = {brannoc_method_get_param(Graphic::s_Slots[Graphic::kOnFillVBO], 0)},
                               .overrides = {Graphic::s_Slots[Graphic::kOnFillVBO]}});
    brannoc::AddMethod(klass, {.name = "SetNativeSize",
                               .thunk = &ImageNativeSizeThunk,
                               .overrides = {Graphic::s_Slots[Graphic::kSetNativeSize]}});
    const uint32_t kVirtual = brannoc::kMethodVirtual;
    brannoc::AddMethod(klass, {.name = "OnBeforeSerialize",
                               .thunk = &ImageNothingThunk,
                               .flags = kVirtual,
                               .overrides = {brannoc_class_get_method_from_name(receiver, "OnBeforeSerialize", 0)}});
    brannoc::AddMethod(klass, {.name = "OnAfterDeserialize",
                               .thunk = &ImageAfterDeserializeThunk,
                               .flags = kVirtual,
                               .overrides = {brannoc_class_get_method_from_name(receiver, "OnAfterDeserialize", 0)}});
    using E = ILayoutElement;
    // Pairs each layout slot with its answer: minimum 0, flexible none, priority 0, and preferred
    // taken from the sprite.
    const std::pair<E::Slot, brannoc::MethodThunk> layout[] = {
        {E::kCalculateLayoutInputHorizontal, &ImageNothingThunk},
        {E::kCalculateLayoutInputVertical, &ImageNothingThunk},
        {E::kMinWidth, &ImageZeroThunk},
        {E::kPreferredWidth, &ImagePreferredWidthThunk},
        {E::kFlexibleWidth, &ImageNotFlexibleThunk},
        {E::kMinHeight, &ImageZeroThunk},
        {E::kPreferredHeight, &ImagePreferredHeightThunk},
        {E::kFlexibleHeight, &ImageNotFlexibleThunk},
        {E::kLayoutPriority, &ImagePriorityThunk}};
    // Name and return type are copied from the interface method, so each override matches the slot
    // it fills.
    for (const auto& [slot, thunk] : layout)
    {
        BrannocMethod* base = E::s_Slots[slot];
        brannoc::AddMethod(klass, {.name = brannoc_method_get_name(base),
                                   .thunk = thunk,
                                   .returnType = brannoc_method_get_return_type(base),
                                   .flags = kVirtual,
                                   .overrides = {base}});
    }
    brannoc::AddMethod(klass, {.name = "IsRaycastLocationValid",
                               .thunk = &ImageRaycastThunk,
                               .returnType = boolType,
                               .parameters = {UITypeOf(Vector2::s_Class), UITypeOf(Camera::s_Class)},
                               .flags = kVirtual,
                               .overrides = {ICanvasRaycastFilter::s_IsRaycastLocationValid}});
    brannoc::AddMethod(klass, {.name = "get_sprite", .thunk = &ImageGetSpriteThunk, .returnType = spriteType});
    brannoc::AddMethod(klass, {.name = "set_sprite", .thunk = &ImageSetSpriteThunk, .parameters = {spriteType}});
    brannoc::AddMethod(klass, {.name = "get_overrideSprite", .thunk = &ImageGetOverrideThunk, .returnType = spriteType});
    brannoc::AddMethod(klass,
                       {.name = "set_overrideSprite", .thunk = &ImageSetOverrideThunk, .parameters = {spriteType}});
    struct Row
    {
        const char* name;
        BrannocType* type;
        brannoc::MethodThunk get;
        brannoc::MethodThunk set;
    };
    // Each row becomes a get_ and a set_ method. The getters read the field directly, while the
    // setters run the checks of the member setter, apart from the threshold, which has its own
    // thunk.
    const Row rows[] = {
        {"type", UITypeOf(type), &ImageGetThunk<I::Type, &I::m_Type>, &ImageSetThunk<I::Type, &I::set_type>},
        {"preserveAspect", boolType, &ImageGetThunk<bool, &I::m_PreserveAspect>,
         &ImageSetThunk<bool, &I::set_preserveAspect>},
        {"fillCenter", boolType, &ImageGetThunk<bool, &I::m_FillCenter>, &ImageSetThunk<bool, &I::set_fillCenter>},
        {"fillMethod", UITypeOf(fillMethod), &ImageGetThunk<I::FillMethod, &I::m_FillMethod>,
         &ImageSetThunk<I::FillMethod, &I::set_fillMethod>},
        {"fillAmount", floatType, &ImageGetThunk<float, &I::m_FillAmount>, &ImageSetThunk<float, &I::set_fillAmount>},
        {"fillClockwise", boolType, &ImageGetThunk<bool, &I::m_FillClockwise>,
         &ImageSetThunk<bool, &I::set_fillClockwise>},
        {"fillOrigin", intType, &ImageGetThunk<int32_t, &I::m_FillOrigin>,
         &ImageSetThunk<int32_t, &I::set_fillOrigin>},
        {"eventAlphaThreshold", floatType, &ImageGetThunk<float, &I::m_EventAlphaThreshold>, &ImageSetThresholdThunk},
    };
    for (const Row& row : rows)
    {
        const std::string getName = std::string("get_") + row.name;
        const std::string setName = std::string("set_") + row.name;
        brannoc::AddMethod(klass, {.name = getName.c_str(), .thunk = row.get, .returnType = row.type});
        brannoc::AddMethod(klass, {.name = setName.c_str(), .thunk = row.set, .parameters = {row.type}});
    }
    brannoc::AddMethod(klass, {.name = "get_pixelsPerUnit", .thunk = &ImagePixelsPerUnitThunk, .returnType = floatType});
    brannoc::AddMethod(klass, {.name = "get_hasBorder", .thunk = &ImageHasBorderThunk, .returnType = boolType});
}
}
}
