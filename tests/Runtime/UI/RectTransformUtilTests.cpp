/*
 * Checks the rect transform helpers against numbers worked out by hand: distances to segments and
 * quads, hit tests of screen points, and snapping to the pixel grid of a canvas. The geometry test
 * works on bare vectors, while the others hang rects below an overlay canvas from the fixture and
 * read the results in that canvas's units. The scale factor sets how fine the snapping grid is, so
 * a test that changes it puts it back before its next snapping checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CanvasComponentTestSupport.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/UI/RectTransformUtil.h"

namespace
{
TEST(RectTransformUtilGeometry, DistancesToEdgesAndQuads)
{
    struct SegmentCase
    {
        Vector3f p, a, b;
        float expected;
    };
    // Past b the end itself is nearest: from (4, 4) to (1, 0) is 3 across and 4 up, so 5. With a
    // equal to b the length is 0, and a projection that divides by it would give NaN.
    const SegmentCase segments[] = {
        {Vector3f(0, 1, 0), Vector3f(-1, 0, 0), Vector3f(1, 0, 0), 1.0f},  // above the middle
        {Vector3f(-3, 0, 0), Vector3f(-1, 0, 0), Vector3f(1, 0, 0), 2.0f}, // before a
        {Vector3f(4, 4, 0), Vector3f(-1, 0, 0), Vector3f(1, 0, 0), 5.0f},  // past b
        {Vector3f(3, 4, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 0), 5.0f},   // degenerate: the point
    };
    for (const SegmentCase& c : segments)
        EXPECT_FLOAT_EQ(UI::DistancePointToLineSegment(c.p, c.a, c.b), c.expected);

    // The quad lies at z 5 while the points are 2D, so the expected zeros hold only if depth is
    // ignored.
    Vector3f corners[4] = {Vector3f(0, 0, 5), Vector3f(0, 10, 5), Vector3f(20, 10, 5), Vector3f(20, 0, 5)};
    struct PointCase
    {
        Vector2f point;
        float expected;
    };
    // Points on an edge or corner count as inside and give 0. Outside a corner both axes count:
    // (23, 14) is 3 past the right and 4 above the top, so 5.
    const PointCase points[] = {
        {Vector2f(5, 5), 0.0f}, {Vector2f(0, 5), 0.0f}, {Vector2f(20, 10), 0.0f}, {Vector2f(-3, 5), 3.0f},
        {Vector2f(25, 5), 5.0f}, {Vector2f(10, 14), 4.0f}, {Vector2f(23, 14), 5.0f},
    };
    for (const PointCase& c : points)
        EXPECT_FLOAT_EQ(UI::DistanceToRectangle(corners, c.point), c.expected) << c.point.x << "," << c.point.y;
}

// Adds a ready overlay canvas to the component fixture. The mode and scale are set before the rect
// is updated, because that update has to see both.
class RectTransformUtilTest : public CanvasComponentTest
{
protected:
    // An overlay canvas at scale factor s with a child rect of the given size, pivot (0.5, 0.5) by default.
    UI::Canvas* MakeOverlay(float scale)
    {
        UI::Canvas* canvas = NewCanvasObject("Overlay");
        canvas->SetRenderMode(UI::Canvas::kRenderModeScreenSpaceOverlay);
        ActivateTree(canvas->GetGameObjectPtr());
        canvas->SetScaleFactor(scale);
        canvas->UpdateCanvasRectTransform(true);
        return canvas;
    }
};

TEST_F(RectTransformUtilTest, PointInRectangle)
{
    // A null rect stands for no limit, so even a point far off the screen is inside.
    EXPECT_TRUE(UI::PointInRectangle(Vector2f(1e6f, 1e6f), nullptr, nullptr));

    UI::Canvas* canvas = MakeOverlay(1.0f);
    Korva::GameObject* child = NewRectObject("Child", canvas->GetGameObjectPtr());
    UI::RectTransform& rect = *child->QueryComponent<UI::RectTransform>();
    rect.SetSizeDelta(Vector2f(100, 50));
    rect.SetAnchoredPosition(Vector2f(10, 20));
    ActivateTree(child);
    // The canvas covers the screen: its centre is (320, 240), the child's rect spans 280..380 by 235..285.
    struct Case
    {
        Vector2f point;
        bool inside;
    };
    // The edges belong to the rect: x 280 and the corner (380, 285) hit, while one pixel further
    // out, at 279 or 286, misses.
    const Case cases[] = {{Vector2f(330, 260), true}, {Vector2f(280, 260), true}, {Vector2f(380, 285), true},
                          {Vector2f(279, 260), false}, {Vector2f(330, 286), false}};
    for (const Case& c : cases)
        EXPECT_EQ(UI::PointInRectangle(c.point, &rect, nullptr), c.inside) << c.point.x << "," << c.point.y;

    // A tilted rect in front of a camera, hit through the camera's ray.
    Camera* camera = NewCanvasCamera("Camera");
    UI::Canvas* world = NewCanvasObject("World");
    UI::RectTransform& worldRect = RectOf(world);
    worldRect.SetSizeDelta(Vector2f(4, 2));
    worldRect.SetLocalPosition(Vector3f(0, 0, 10));
    // The turn is around the rect's own pivot, so its middle stays 10 units ahead, where the ray
    // through the screen centre (320, 240) meets it. The ray near the screen corner passes beside
    // the 4 by 2 rect.
    worldRect.SetLocalRotation(EulerToQuaternion(Vector3f(0, 0.5f, 0)));
    ActivateTree(world->GetGameObjectPtr());
    EXPECT_TRUE(UI::PointInRectangle(Vector2f(320, 240), &worldRect, camera));
    EXPECT_FALSE(UI::PointInRectangle(Vector2f(10, 10), &worldRect, camera));
}

TEST_F(RectTransformUtilTest, PixelSnapping)
{
    UI::Canvas* canvas = MakeOverlay(1.0f);
    Korva::GameObject* child = NewRectObject("Child", canvas->GetGameObjectPtr());
    UI::RectTransform& rect = *child->QueryComponent<UI::RectTransform>();
    rect.SetSizeDelta(Vector2f(10.6f, 7.2f));
    ActivateTree(child);

    // Scale 1, pivot (0.5, 0.5), even screen: whole pixels.
    const Vector2f snapped = UI::PixelAdjustPoint(Vector2f(1.3f, -2.7f), &rect, canvas);
    // Rounding is floor(v + 0.4999): 1.3 gives floor(1.7999) = 1, and -2.7 gives floor(-2.2001) =
    // -3.
    EXPECT_FLOAT_EQ(snapped.x, 1.0f);
    EXPECT_FLOAT_EQ(snapped.y, -3.0f);
    const Rectf snappedRect = UI::PixelAdjustRect(&rect, canvas);
    // The corners are snapped, not the size. The rect runs from (-5.3, -3.6) to (5.3, 3.6), which
    // becomes (-5, -4) to (5, 4). The width is therefore 10 and the height 8, where rounding the
    // size alone would give 11 and 7.
    EXPECT_FLOAT_EQ(snappedRect.x, -5.0f);
    EXPECT_FLOAT_EQ(snappedRect.y, -4.0f);
    EXPECT_FLOAT_EQ(snappedRect.width, 10.0f);
    EXPECT_FLOAT_EQ(snappedRect.height, 8.0f);

    // Scale 2: half units.
    canvas->SetScaleFactor(2.0f);
    const Vector2f half = UI::PixelAdjustPoint(Vector2f(1.3f, -2.7f), &rect, canvas);
    // The value is scaled, rounded and scaled back: 1.3 * 2 = 2.6 becomes 3, so 1.5, and -2.7 * 2
    // = -5.4 becomes -5, so -2.5.
    EXPECT_FLOAT_EQ(half.x, 1.5f);
    EXPECT_FLOAT_EQ(half.y, -2.5f);
    canvas->SetScaleFactor(1.0f);

    // Unchanged: null arguments, world space.
    EXPECT_EQ(UI::PixelAdjustPoint(Vector2f(1.3f, 2.7f), nullptr, canvas), Vector2f(1.3f, 2.7f));
    EXPECT_EQ(UI::PixelAdjustPoint(Vector2f(1.3f, 2.7f), &rect, nullptr), Vector2f(1.3f, 2.7f));
    // Without a rect there is nothing to hand back, so the result is a zero rect; without a canvas
    // the rect keeps its own values.
    EXPECT_EQ(UI::PixelAdjustRect(nullptr, canvas), Rectf(0, 0, 0, 0));
    EXPECT_EQ(UI::PixelAdjustRect(&rect, nullptr), rect.GetRect());
    UI::Canvas* world = NewCanvasObject("World");
    ActivateTree(world->GetGameObjectPtr());
    EXPECT_EQ(UI::PixelAdjustPoint(Vector2f(1.3f, 2.7f), &RectOf(world), world), Vector2f(1.3f, 2.7f));

    // A parent at x 10.3 shifts the snap by the sub-pixel error it brings in.
    Korva::GameObject* parent = NewRectObject("Parent", canvas->GetGameObjectPtr());
    Korva::GameObject* leaf = NewRectObject("Leaf", parent);
    ActivateTree(parent);
    parent->QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(10.3f, 0.0f));
    UI::RectTransform& leafRect = *leaf->QueryComponent<UI::RectTransform>();
    const Vector3f adjustment = UI::GetInheritedPixelAdjustment(&leafRect, &RectOf(canvas), 1.0f);
    // This is floor(10.7999) - 10.3 = -0.3, the step that brings the parent's position back onto
    // pixel 10.
    EXPECT_NEAR(adjustment.x, std::floor(10.3f + 0.4999f) - 10.3f, 1e-4f);
    EXPECT_EQ(adjustment.z, 0.0f);
    // The leaf's own point is already whole, so the -0.3 comes from the parent alone.
    const Vector2f shifted = UI::PixelAdjustPoint(Vector2f(0.0f, 0.0f), &leafRect, canvas);
    EXPECT_NEAR(shifted.x, -0.3f, 1e-4f);
    EXPECT_NEAR(shifted.y, 0.0f, 1e-4f);

    // A transform that collapses everything (scale 0) projects w to 0 and snaps to the origin.
    leafRect.SetLocalScale(Vector3f(0, 0, 0));
    EXPECT_EQ(UI::PixelAdjustPoint(Vector2f(5.0f, 5.0f), &leafRect, canvas), Vector2f(0, 0));
}
}
