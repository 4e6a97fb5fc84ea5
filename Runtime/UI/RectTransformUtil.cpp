/*
 * Tests screen points against the world-space quadrilateral of a rect transform, and snaps points
 * and rects to a pixel grid of the canvas. The hit test turns the local rect into four world
 * corners, then either casts a camera ray at two triangles or measures in the XY plane. Snapping
 * first fills a PixelSnapSetup with the matrices to and from canvas space and the rounding error
 * inherited from the parents. Each point then goes to canvas space, is rounded there and comes
 * back. When the setup cannot be made, the input is returned unsnapped.
 */
#include "Runtime/UI/RectTransformUtil.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/UI/Canvas.h"

namespace UI
{
namespace
{
// Slightly under one half, so that an exact half rounds down: 2.5 gives floor(2.9999) = 2, where
// kPixelSnapHalf would give 3.
const float kPixelSnapRounding = 0.4999f;
const float kPixelSnapHalf = 0.5f;
const float kPixelSnapMinimumW = 1e-7f;

// m × (p, 1), divided by w; the origin when w is (nearly) 0.
Vector3f PixelSnapProject(const Matrix4x4f& m, const Vector3f& p)
{
    const Vector4f v = m.MultiplyPoint4(p);
    if (std::fabs(v.w) > kPixelSnapMinimumW)
        return Vector3f(v.x / v.w, v.y / v.w, v.z / v.w);
    return Vector3f(0.0f, 0.0f, 0.0f);
}

// What snapping needs of the transform and its canvas; false when the point is to be left alone.
struct PixelSnapSetup
{
    // The fields have no initial values, so Snap may be called only after Init has returned true.
    float scale;
    Vector2f rectPosition;
    Matrix4x4f toCanvas;
    Matrix4x4f fromCanvas;
    Vector3f adjustment;

    bool Init(Transform* transform, Canvas* canvas)
    {
        if (canvas == nullptr || transform == nullptr || canvas->GetRenderMode() == Canvas::kRenderModeWorldSpace)
            return false;
        scale = canvas->GetScaleFactor();
        UI::RectTransform* canvasRect = canvas->GetRectTransform();
        // Snap and GetInheritedPixelAdjustment both divide by the scale, so zero has to be turned
        // away here.
        if (scale == 0.0f || canvasRect == nullptr)
            return false;
        const Rectf rect = canvasRect->GetRect();
        rectPosition = Vector2f(rect.x, rect.y);
        toCanvas = canvasRect->GetWorldToLocalMatrix();
        // The product applies right to left: local to world first, then world to canvas. Swapping
        // the factors would break Snap.
        toCanvas *= transform->GetLocalToWorldMatrix();
        InvertMatrix4x4_Full(toCanvas.m_Data, fromCanvas.m_Data);
        adjustment = GetInheritedPixelAdjustment(transform, canvasRect, scale);
        return true;
    }

    Vector2f Snap(const Vector2f& point) const
    {
        Vector3f q = PixelSnapProject(toCanvas, Vector3f(point.x + adjustment.x, point.y + adjustment.y, adjustment.z));
        // Rounds the scaled coordinate to a whole number of steps counted from rectPosition, then
        // undoes the scale. With scale 2, rectPosition.x -100.5 and q.x 10.3, floor(20.6 + 100.5 +
        // 0.5) is 121, and (-100.5 + 121) / 2 gives 10.25.
        q.x = (rectPosition.x + std::floor(scale * q.x - rectPosition.x + kPixelSnapHalf)) / scale;
        q.y = (rectPosition.y + std::floor(scale * q.y - rectPosition.y + kPixelSnapHalf)) / scale;
        const Vector3f result = PixelSnapProject(fromCanvas, q);
        return Vector2f(result.x, result.y);
    }
};
}

bool PointInRectangle(const Vector2f& screenPoint, UI::RectTransform* rectTransform, Camera* camera)
{
    if (rectTransform == nullptr)
        return true;
    const Rectf r = rectTransform->GetRect();
    // The corners run round the perimeter. DistanceToRectangle relies on neighbours forming the
    // sides, and the two triangles below on 0-2 being the diagonal.
    Vector3f corners[4] = {Vector3f(r.x, r.y, 0.0f), Vector3f(r.x, r.y + r.height, 0.0f),
                           Vector3f(r.x + r.width, r.y + r.height, 0.0f), Vector3f(r.x + r.width, r.y, 0.0f)};
    for (Vector3f& corner : corners)
        corner = rectTransform->TransformPoint(corner);
    if (camera != nullptr)
    {
        const Ray ray = camera->ScreenPointToRay(screenPoint);
        return IntersectRayTriangle(ray, corners[0], corners[1], corners[2]) ||
               IntersectRayTriangle(ray, corners[0], corners[2], corners[3]);
    }
    // The exact comparison works because an inside point returns a literal 0 and not a computed
    // distance.
    return DistanceToRectangle(corners, screenPoint) == 0.0f;
}

float DistanceToRectangle(Vector3f corners[4], Vector2f point)
{
    // Even-odd test: each side that lies to the right of the point at its height flips the flag,
    // so an odd count means inside.
    bool inside = false;
    for (int i = 0; i < 4; ++i)
    {
        const Vector3f& a = corners[i];
        const Vector3f& b = corners[(i + 1) % 4];
        // The two y comparisons differ only when the side spans the point's height. This skips
        // horizontal sides, which would divide by zero, and counts a corner shared by two sides
        // consistently.
        if ((point.y < a.y) != (point.y < b.y) && point.x < b.x + (point.y - b.y) * (a.x - b.x) / (a.y - b.y))
            inside = !inside;
    }
    if (inside)
        return 0.0f;
    // Depth is dropped from the point and the corners alike, so a tilted or distant rect is
    // measured by its XY outline.
    const Vector3f p(point.x, point.y, 0.0f);
    float nearest = 0.0f;
    for (int i = 0; i < 4; ++i)
    {
        const Vector3f a(corners[i].x, corners[i].y, 0.0f);
        const Vector3f b(corners[(i + 1) % 4].x, corners[(i + 1) % 4].y, 0.0f);
        const float distance = DistancePointToLineSegment(p, a, b);
        // The first side replaces the starting 0, which would otherwise win every minimum.
        nearest = i == 0 ? distance : std::min(nearest, distance);
    }
    return nearest;
}

float DistancePointToLineSegment(Vector3f point, Vector3f a, Vector3f b)
{
    const Vector3f d = b - a;
    const float lengthSquared = Dot(d, d);
    // Both ends coincide, so there is no direction to project on and the division below would be
    // by zero.
    if (lengthSquared == 0.0f)
        return Magnitude(point - a);
    // Position of the projection along the segment, 0 at a and 1 at b. For a (0,0), b (10,0) and
    // point (13,4), t is 1.3, so the distance is taken to b and is 5.
    const float t = Dot(point - a, d) / lengthSquared;
    if (t < 0.0f)
        return Magnitude(point - a);
    if (t > 1.0f)
        return Magnitude(point - b);
    return Magnitude(point - (a + d * t));
}

Vector3f GetInheritedPixelAdjustment(Transform* transform, UI::RectTransform* stop, float scale)
{
    Vector3f sum(0.0f, 0.0f, 0.0f);
    // The walk starts at the parent, so the transform's own position adds nothing. It ends at the
    // root if stop is not an ancestor.
    for (Transform* t = transform != nullptr ? transform->GetParent() : nullptr; t != nullptr && t != stop;
         t = t->GetParent())
    {
        const Vector3f& p = t->GetLocalPosition();
        // Adds what rounding this parent's scaled position would change: at scale 2, a position of
        // 1.3 gives 3 - 2.6 = 0.4 pixels, or 0.2 after the final division. Rotation and scale of
        // the parents play no part, and z stays 0.
        sum.x += std::floor(scale * p.x + kPixelSnapRounding) - scale * p.x;
        sum.y += std::floor(scale * p.y + kPixelSnapRounding) - scale * p.y;
    }
    return sum / scale;
}

Vector2f PixelAdjustPoint(const Vector2f& point, Transform* transform, UI::Canvas* canvas)
{
    PixelSnapSetup setup;
    if (!setup.Init(transform, canvas))
        return point;
    return setup.Snap(point);
}

Rectf PixelAdjustRect(UI::RectTransform* rectTransform, UI::Canvas* canvas)
{
    if (rectTransform == nullptr)
        return Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    const Rectf r = rectTransform->GetRect();
    PixelSnapSetup setup;
    if (!setup.Init(rectTransform, canvas))
        return r;
    // Snaps the middle of each side and keeps only the coordinate across that side. The size is
    // the difference of snapped sides, so it can change: on an aligned canvas at scale 1 with a
    // zero origin and no inherited error, sides at 0.4 and 10.6 become 0 and 11.
    const Vector2f left = setup.Snap(Vector2f(r.x, r.y + r.height * 0.5f));
    const Vector2f bottom = setup.Snap(Vector2f(r.x + r.width * 0.5f, r.y));
    const Vector2f right = setup.Snap(Vector2f(r.x + r.width, r.y + r.height * 0.5f));
    const Vector2f top = setup.Snap(Vector2f(r.x + r.width * 0.5f, r.y + r.height));
    return Rectf(left.x, bottom.y, right.x - left.x, top.y - bottom.y);
}
}
