// The clip stack: positions and scroll offsets of pushed clips, balance errors, the mouse values it keeps in the
// event and the GUI matrix.
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/Input/InputEvent.h"
#include "Runtime/Math/Quaternion.h"
#include "LogCapture.h"

namespace
{
// The clip calls take the event by reference and rewrite its mouse position, so the tests read
// results back from the same event they pass in.
InputEvent GUIClipEvent(int type, const Vector2f& mouse, const Vector2f& delta = Vector2f(0, 0))
{
    InputEvent event;
    event.type = type;
    event.mousePosition = mouse;
    event.delta = delta;
    return event;
}

// Compares each axis within 0.001, which leaves room for float rounding near offsets of 10000 and
// through matrix inversion.
void GUIClipExpectNear(const Vector2f& a, const Vector2f& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-3f);
    EXPECT_NEAR(a.y, b.y, 1e-3f);
}
}

TEST(GUIClipTest, TopClipAndPushedClips)
{
    GUIClipState clip;
    InputEvent event = GUIClipEvent(0, Vector2f(50, 60));
    clip.BeginOnGUI(event);
    ASSERT_EQ(clip.GetClips().size(), 1u);
    const GUIClip& top = clip.GetClips()[0];
    // The origin at -10000 and the scroll of 10000 cancel out: a mouse x of 50 becomes 50 + 10000
    // - 10000 = 50.
    EXPECT_EQ(top.physicalRect, Rectf(-10000, -10000, 40000, 40000));
    GUIClipExpectNear(top.scrollOffset, Vector2f(10000, 10000));
    // In the top clip control space is screen space.
    GUIClipExpectNear(event.mousePosition, Vector2f(50, 60));
    EXPECT_TRUE(clip.GetMouseInsideClip());
    EXPECT_EQ(clip.GetVisibleRect(), Rectf(-10000, -10000, 40000, 40000));

    clip.Push(event, Rectf(40, 40, 100, 60), Vector2f(0, 0), Vector2f(0, 0), false);
    EXPECT_EQ(clip.GetTopClip()->physicalRect, Rectf(40, 40, 100, 60));
    // Control space now starts at the clip's corner: 50 - 40 = 10 and 60 - 40 = 20. Unclip below
    // goes the other way, back to the screen.
    GUIClipExpectNear(event.mousePosition, Vector2f(10, 20));
    EXPECT_TRUE(clip.GetMouseInsideClip());
    EXPECT_EQ(clip.GetVisibleRect(), Rectf(0, 0, 100, 60));
    GUIClipExpectNear(clip.Unclip(Vector2f(10, 20)), Vector2f(50, 60));

    // A child starting left of its parent: physical x at the parent's, the scroll offset 20 less.
    clip.Push(event, Rectf(-20, 0, 50, 30), Vector2f(5, 0), Vector2f(0, 0), false);
    EXPECT_FLOAT_EQ(clip.GetTopClip()->physicalRect.x, 40.0f);
    // Uncut, the child would span x from 40 - 20 = 20 to 70 on screen. Cutting it at the parent's
    // left edge, 40, leaves a width of 30. The 20 cut off is taken from the scroll, 5 - 20 = -15,
    // so the content keeps its place.
    EXPECT_FLOAT_EQ(clip.GetTopClip()->physicalRect.width, 30.0f);
    EXPECT_FLOAT_EQ(clip.GetTopClip()->scrollOffset.x, -15.0f);
    // Wholly outside its parent: sizes never below zero, and the mouse is not inside.
    clip.Push(event, Rectf(500, 500, 10, 10), Vector2f(0, 0), Vector2f(0, 0), false);
    EXPECT_EQ(clip.GetTopClip()->physicalRect.width, 0.0f);
    EXPECT_EQ(clip.GetTopClip()->physicalRect.height, 0.0f);
    EXPECT_FALSE(clip.GetMouseInsideClip());
    // Three pops match the three pushes and leave the top clip in place, which brings the mouse
    // back to its screen position.
    clip.Pop(event);
    clip.Pop(event);
    clip.Pop(event);
    GUIClipExpectNear(event.mousePosition, Vector2f(50, 60));
}

TEST(GUIClipTest, RenderOffsetsAndGlobalScroll)
{
    GUIClipState clip;
    InputEvent event = GUIClipEvent(0, Vector2f(0, 0));
    clip.BeginOnGUI(event);
    clip.Push(event, Rectf(10, 20, 100, 100), Vector2f(3, 4), Vector2f(1, 1), true);
    // With the last argument true, the render offset is built from this push alone: position,
    // scroll and the given render offset added up, (14, 25).
    GUIClipExpectNear(clip.GetTopClip()->renderOffset, Vector2f(10 + 3 + 1, 20 + 4 + 1));
    GUIClipExpectNear(clip.GetTopClip()->globalScrollOffset, Vector2f(3, 4));
    clip.Push(event, Rectf(0, 0, 10, 10), Vector2f(1, 1), Vector2f(2, 2), false);
    // With the last argument false, the parent's render offset carries on and only the new one is
    // added: 14 + 2 = 16 and 25 + 2 = 27. The scroll of (1, 1) does not enter here, but it does
    // add to the global scroll, (3, 4) + (1, 1) = (4, 5).
    GUIClipExpectNear(clip.GetTopClip()->renderOffset, Vector2f(16, 27));
    GUIClipExpectNear(clip.GetTopClip()->globalScrollOffset, Vector2f(4, 5));
}

TEST(GUIClipTest, InsideMeansLeftAndTopEdgesIn)
{
    // The clip covers x from 40 up to 140 and y from 40 up to 100. The right and bottom edges are
    // already outside, so a point on the border between two adjoining clips belongs to just one of
    // them.
    const struct
    {
        Vector2f mouse;
        bool inside;
    } cases[] = {{Vector2f(40, 40), true}, {Vector2f(139.9f, 99.9f), true}, {Vector2f(140, 50), false},
                 {Vector2f(50, 100), false}, {Vector2f(39.9f, 50), false}};
    for (const auto& c : cases)
    {
        GUIClipState clip;
        InputEvent event = GUIClipEvent(0, c.mouse);
        clip.BeginOnGUI(event);
        clip.Push(event, Rectf(40, 40, 100, 60), Vector2f(0, 0), Vector2f(0, 0), false);
        EXPECT_EQ(clip.GetMouseInsideClip(), c.inside) << c.mouse.x << ", " << c.mouse.y;
    }
}

TEST(GUIClipTest, BalanceErrorsAndRestoredMouse)
{
    LogCapture log;
    GUIClipState clip;
    InputEvent event = GUIClipEvent(3, Vector2f(50, 60), Vector2f(2, -3));
    // Pushing onto an empty stack and popping the last clip are refused.
    clip.Push(event, Rectf(0, 0, 10, 10), Vector2f(0, 0), Vector2f(0, 0), false);
    EXPECT_TRUE(log.HasError("GUIClip pushing empty stack not allowed."));
    EXPECT_TRUE(clip.GetClips().empty());
    clip.BeginOnGUI(event);
    clip.Pop(event);
    EXPECT_TRUE(log.HasError("Invalid GUIClip stack popping"));
    // The refused pop leaves the top clip on the stack, so the pushes that follow still have a
    // parent.
    EXPECT_EQ(clip.GetClips().size(), 1u);

    clip.Push(event, Rectf(10, 10, 100, 100), Vector2f(0, 0), Vector2f(0, 0), false);
    GUIClipExpectNear(event.mousePosition, Vector2f(40, 50));
    // Moving the origin changes the mouse position but not the delta, which is a difference
    // between two points.
    GUIClipExpectNear(event.delta, Vector2f(2, -3));
    // One pushed clip is still open here. The imbalance is logged, yet the event still gets its
    // screen position back.
    clip.EndOnGUI(event);
    EXPECT_TRUE(log.HasError("GUI Error: You are pushing more GUIClips than you are popping. Make sure they are "
                             "balanced)"));
    GUIClipExpectNear(event.mousePosition, Vector2f(50, 60));
    GUIClipExpectNear(event.delta, Vector2f(2, -3));

    GUIClipState empty;
    // BeginOnGUI was not called on this state, so there is no top clip to remove, and that is
    // reported as one pop too many.
    empty.EndOnGUI(event);
    EXPECT_TRUE(log.HasError("GUI Error: You are popping more GUIClips than you are pushing. Make sure they are "
                             "balanced)"));

    // Ignored and used events end quietly; an exception empties the stack.
    const size_t lines = log.Lines().size();
    // Both imbalances are tried for each type, a clip left open and a stack that was never begun.
    // The line count was taken after the errors above, so any new message would show.
    for (int type : {11, 12})
    {
        GUIClipState quiet;
        InputEvent other = GUIClipEvent(type, Vector2f(1, 1));
        quiet.BeginOnGUI(other);
        quiet.Push(other, Rectf(0, 0, 5, 5), Vector2f(0, 0), Vector2f(0, 0), false);
        quiet.EndOnGUI(other);
        GUIClipState none;
        none.EndOnGUI(other);
    }
    EXPECT_EQ(log.Lines().size(), lines);
    // The same state can begin again after an unbalanced end.
    clip.BeginOnGUI(event);
    clip.Push(event, Rectf(0, 0, 5, 5), Vector2f(0, 0), Vector2f(0, 0), false);
    // Drops the top clip and the pushed one together, with no matching Pop or EndOnGUI.
    clip.EndThroughException();
    EXPECT_TRUE(clip.GetClips().empty());
}

TEST(GUIClipTest, MatrixClipAndUnclip)
{
    LogCapture log;
    GUIClipState clip;
    InputEvent event = GUIClipEvent(0, Vector2f(100, 50));
    clip.BeginOnGUI(event);
    Matrix4x4f m;
    // The quaternion holds the sine and cosine of half the angle, so this turns by 0.5 radians
    // about z.
    const Quaternionf rotation(0.0f, 0.0f, std::sin(0.25f), std::cos(0.25f));
    m.SetTRS(Vector3f(30, -12, 0), rotation, Vector3f(2, 0.5f, 1));
    // Setting the matrix also recomputes the event's mouse position, which is why it is read back
    // through Unclip further down.
    clip.SetMatrix(event, m);
    // Clip must undo Unclip under translation, rotation and unequal scale at once, also for points
    // with negative coordinates.
    for (const Vector2f& p : {Vector2f(0, 0), Vector2f(13, -7), Vector2f(250, 90)})
        GUIClipExpectNear(clip.Clip(clip.Unclip(p)), p);
    // The mouse in control space is the inverse matrix applied to the screen position.
    GUIClipExpectNear(clip.Unclip(event.mousePosition), Vector2f(100, 50));

    Matrix4x4f flat = Matrix4x4f::identity;
    // A zero on the z diagonal makes the determinant zero, so the matrix has no inverse and screen
    // points could not be mapped back. It is refused with an error, and the matrix set before
    // stays in force.
    flat.Get(2, 2) = 0.0f;
    clip.SetMatrix(event, flat);
    EXPECT_TRUE(log.HasError("Ignoring invalid matrix assinged to GUI.matrix - the matrix needs to be invertible. "
                             "Did you scale by 0 on Z-axis?"));
    EXPECT_TRUE(CompareApproximately(clip.GetMatrix(), m, 1e-6f));

    GUIClipState empty;
    // With no clip on the stack both conversions return zero, not the point passed in.
    GUIClipExpectNear(empty.Clip(Vector2f(5, 5)), Vector2f(0, 0));
    GUIClipExpectNear(empty.Unclip(Vector2f(5, 5)), Vector2f(0, 0));
}

TEST(GUIClipTest, ScrollWheelKeepsItsDelta)
{
    GUIClipState clip;
    InputEvent event = GUIClipEvent(6, Vector2f(50, 50), Vector2f(0, 3));
    clip.BeginOnGUI(event);
    clip.Push(event, Rectf(10, 10, 100, 100), Vector2f(0, 0), Vector2f(0, 0), false);
    // The delta comes through both BeginOnGUI and a push at (10, 10) unchanged.
    GUIClipExpectNear(event.delta, Vector2f(0, 3));
}
