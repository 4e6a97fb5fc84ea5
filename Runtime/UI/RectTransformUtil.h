#pragma once

// Hit tests of screen points against rect transforms, and the pixel snapping of pixel-perfect canvases.
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class Camera;
class Transform;

namespace UI
{
class Canvas;
class RectTransform;

// A null rect transform counts as a hit. With a camera the point's ray is tested against the rect's two triangles;
// without one the test is made in the XY plane of world space.
bool PointInRectangle(const Vector2f& screenPoint, UI::RectTransform* rectTransform, Camera* camera);
// 0 inside the quadrilateral (XY only), else the distance to its nearest edge.
float DistanceToRectangle(Vector3f corners[4], Vector2f point);
float DistancePointToLineSegment(Vector3f point, Vector3f a, Vector3f b);
// The sub-pixel error the positions of the parents (up to, not including, stop) bring in, in canvas units.
Vector3f GetInheritedPixelAdjustment(Transform* transform, UI::RectTransform* stop, float scale);
Vector2f PixelAdjustPoint(const Vector2f& point, Transform* transform, UI::Canvas* canvas);
Rectf PixelAdjustRect(UI::RectTransform* rectTransform, UI::Canvas* canvas);
}
