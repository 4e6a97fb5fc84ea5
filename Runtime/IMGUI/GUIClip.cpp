/*
 * Keeps a stack of nested clip rectangles for one GUI event and expresses the mouse and the
 * drawing matrices in the coordinates of the innermost clip. BeginOnGUI saves the absolute mouse
 * positions and pushes a huge root clip; balanced Push and Pop calls follow, and EndOnGUI removes
 * the root and puts the absolute values back into the event. Push, Pop and SetMatrix finish in
 * Apply, which rewrites the event's mouse values from the saved positions and, for repaint events
 * only, loads the device's projection and the style clip rectangle.
 */
#include "Runtime/IMGUI/GUIClip.h"

#include <cmath>

#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Input/InputEvent.h"
#include "Runtime/Utilities/LogAssert.h"

namespace guiclip
{
// The root clip spans -10000 to 30000 on both axes.
const float kTopClipPosition = -10000.0f;
const float kTopClipSize = 40000.0f;
const int kRepaintEventType = 7;
const int kScrollWheelEventType = 6;

// The matrix applied to a point of the z = 0 plane with the perspective divide; a divisor of magnitude 1e-7 or
// less gives (0, 0).
Vector2f TransformPoint(const Matrix4x4f& m, const Vector2f& p)
{
    const float x = m.Get(0, 0) * p.x + m.Get(0, 1) * p.y + m.Get(0, 3);
    const float y = m.Get(1, 0) * p.x + m.Get(1, 1) * p.y + m.Get(1, 3);
    const float w = m.Get(3, 0) * p.x + m.Get(3, 1) * p.y + m.Get(3, 3);
    if (std::fabs(w) <= 1e-7f)
        return Vector2f(0, 0);
    return Vector2f(x / w, y / w);
}

// Left and top edges inside, right and bottom edges outside.
bool RectContains(const Rectf& r, const Vector2f& p)
{
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}
}

GUIClipState::GUIClipState() : m_Matrix(Matrix4x4f::identity), m_InverseMatrix(Matrix4x4f::identity)
{
}

void GUIClipState::BeginOnGUI(InputEvent& event)
{
    m_AbsoluteMousePosition = event.mousePosition;
    // Saved because CalculateMouseValues overwrites the event's position and delta; recomputing
    // from the absolute pair keeps nested clips from accumulating error.
    m_AbsoluteLastMousePosition = event.mousePosition - event.delta;
    m_Matrix = Matrix4x4f::identity;
    m_InverseMatrix = Matrix4x4f::identity;
    m_GUIClips.clear();
    const Rectf top(guiclip::kTopClipPosition, guiclip::kTopClipPosition, guiclip::kTopClipSize,
                    guiclip::kTopClipSize);
    // The scroll offset of +10000 cancels the rectangle's corner at -10000, so under the root clip
    // local and absolute coordinates coincide: a child rect at x = 10 lands at 10 - 10000 + 10000
    // = 10.
    m_GUIClips.push_back(GUIClip(top, top, Vector2f(-guiclip::kTopClipPosition, -guiclip::kTopClipPosition),
                                 Vector2f(0, 0), Vector2f(0, 0)));
    ApplyTop(event);
}

void GUIClipState::EndOnGUI(InputEvent& event)
{
    // Only the root clip should remain here. An imbalance goes unreported for ignored or used
    // events.
    if (m_GUIClips.size() != 1 && event.type != InputEvent::kIgnore && event.type != InputEvent::kUsed)
    {
        if (m_GUIClips.empty())
        {
            ErrorString("GUI Error: You are popping more GUIClips than you are pushing. Make sure they are balanced)");
            return;
        }
        ErrorString("GUI Error: You are pushing more GUIClips than you are popping. Make sure they are balanced)");
    }
    if (!m_GUIClips.empty())
        m_GUIClips.pop_back();
    event.mousePosition = m_AbsoluteMousePosition;
    event.delta = m_AbsoluteMousePosition - m_AbsoluteLastMousePosition;
}

void GUIClipState::EndThroughException()
{
    // No event is restored here. Until the next BeginOnGUI the stack is empty, so Push and Pop log
    // an error and Clip and Unclip return (0, 0).
    m_GUIClips.clear();
}

void GUIClipState::Push(InputEvent& event, const Rectf& rect, Vector2f scrollOffset, const Vector2f& renderOffset,
                        bool resetOffset)
{
    if (m_GUIClips.empty())
    {
        ErrorString("GUIClip pushing empty stack not allowed.");
        return;
    }
    const GUIClip& parent = m_GUIClips.back();
    float x = rect.x + parent.physicalRect.x + parent.scrollOffset.x;
    float y = rect.y + parent.physicalRect.y + parent.scrollOffset.y;
    const float xMax = x + rect.width;
    const float yMax = y + rect.height;
    // The part cut off at the left or top moves into the scroll offset, so local coordinates still
    // count from the uncut corner. With the parent at x = 100 and a child at 70 of width 80, x
    // becomes 100, the scroll changes by -30 and the width ends as 50; local 0 still maps to 70.
    if (x < parent.physicalRect.x)
    {
        scrollOffset.x += x - parent.physicalRect.x;
        x = parent.physicalRect.x;
    }
    if (y < parent.physicalRect.y)
    {
        scrollOffset.y += y - parent.physicalRect.y;
        y = parent.physicalRect.y;
    }
    const float clippedXMax = std::min(xMax, parent.physicalRect.x + parent.physicalRect.width);
    const float clippedYMax = std::min(yMax, parent.physicalRect.y + parent.physicalRect.height);
    // A child wholly outside its parent gets size 0 instead of a negative one: parent edge 100 and
    // child x 150 give max(0, -50).
    const Rectf physical(x, y, std::max(0.0f, clippedXMax - x), std::max(0.0f, clippedYMax - y));
    const Vector2f globalScroll = scrollOffset + parent.globalScrollOffset;
    // Apply subtracts this offset from the physical corner. A reset with no scroll and no render
    // offset therefore draws the clip at the target's origin, whatever the parent's offset.
    const Vector2f offset = resetOffset ? Vector2f(physical.x, physical.y) + scrollOffset + renderOffset
                                        : parent.renderOffset + renderOffset;
    m_GUIClips.push_back(GUIClip(physical, rect, scrollOffset, offset, globalScroll));
    ApplyTop(event);
}

void GUIClipState::Pop(InputEvent& event)
{
    // The root clip stays; only EndOnGUI takes it off.
    if (m_GUIClips.size() <= 1)
    {
        ErrorString("Invalid GUIClip stack popping");
        return;
    }
    m_GUIClips.pop_back();
    ApplyTop(event);
}

void GUIClipState::SetMatrix(InputEvent& event, const Matrix4x4f& matrix)
{
    Matrix4x4f inverse;
    // Inverted into a local first, so a singular matrix leaves the current matrix and its inverse
    // as a matching pair.
    if (!InvertMatrix4x4_Full(matrix.GetPtr(), inverse.GetPtr()))
    {
        ErrorString("Ignoring invalid matrix assinged to GUI.matrix - the matrix needs to be invertible. Did you "
                    "scale by 0 on Z-axis?");
        return;
    }
    m_Matrix = matrix;
    m_InverseMatrix = inverse;
    if (!m_GUIClips.empty())
        ApplyTop(event);
}

Vector2f GUIClipState::Unclip(const Vector2f& pos) const
{
    if (m_GUIClips.empty())
        return Vector2f(0, 0);
    const GUIClip& top = m_GUIClips.back();
    return guiclip::TransformPoint(m_Matrix, pos) + Vector2f(top.physicalRect.x, top.physicalRect.y) +
           top.scrollOffset;
}

// Undoes the matrix before the clip offset. With a scale of 2, a physical x of 100 and a scroll of
// -30, position 300 becomes 150 + 30 - 100 = 80.
Vector2f GUIClipState::Clip(const Vector2f& pos) const
{
    if (m_GUIClips.empty())
        return Vector2f(0, 0);
    const GUIClip& top = m_GUIClips.back();
    return guiclip::TransformPoint(m_InverseMatrix, pos) - top.scrollOffset -
           Vector2f(top.physicalRect.x, top.physicalRect.y);
}

void GUIClipState::CalculateMouseValues(InputEvent& event)
{
    if (m_GUIClips.empty())
        return;
    event.mousePosition = Clip(m_AbsoluteMousePosition);
    m_MouseInsideClip = guiclip::RectContains(m_GUIClips.back().physicalRect,
                                              guiclip::TransformPoint(m_InverseMatrix, m_AbsoluteMousePosition));
    // Both positions go through the same clip, so its offset cancels and the matrix scale remains:
    // 10 pixels of movement under a scale of 2 give a delta of 5. Scroll wheel events keep the
    // delta they carry.
    if (event.type != guiclip::kScrollWheelEventType)
        event.delta = event.mousePosition - Clip(m_AbsoluteLastMousePosition);
}

void GUIClipState::ApplyTop(InputEvent& event)
{
    // Needs a non-empty stack; callers push or test first.
    Apply(event, m_GUIClips.back(), Vector2f(1, 1));
}

void GUIClipState::LoadPixelMatrix(float x, float y, float width, float height, const Matrix4x4f& matrix)
{
    Matrix4x4f pixel;
    CalcPixelMatrix(Rectf(x, y, width, height), pixel);
    // The GUI transform is folded into the projection, which is why the view matrix is set to
    // identity.
    Matrix4x4f projection = pixel;
    projection *= matrix;
    ApplyTexelOffsetsToPixelMatrix(true, projection);
    GfxDevice& device = GetGfxDevice();
    device.SetProjectionMatrix(projection);
    device.SetViewMatrix(Matrix4x4f::identity);
}

void GUIClipState::Apply(InputEvent& event, GUIClip& clip, const Vector2f& scale)
{
    (void)scale;
    CalculateMouseValues(event);
    const Rectf& physical = clip.physicalRect;
    // The visible part in local coordinates: a scroll of -30 makes it start at 30. Updated for
    // every event type, before the repaint test.
    m_VisibleRect = Rectf(-clip.scrollOffset.x, -clip.scrollOffset.y, physical.width, physical.height);
    if (event.type != guiclip::kRepaintEventType || !IsGfxDevice())
        return;

    // Rounded to whole pixels, halves upwards: 10.5 gives 11 and -10.5 gives -10.
    const Vector2f origin(std::floor(physical.x - clip.renderOffset.x + 0.5f),
                          std::floor(physical.y - clip.renderOffset.y + 0.5f));
    const float roundedWidth = std::max(0, (int)(physical.width + 0.5f));
    const float roundedHeight = std::max(0, (int)(physical.height + 0.5f));
    float targetWidth = 0.0f, targetHeight = 0.0f;
    if (RenderTexture* active = RenderTexture::GetActive())
    {
        targetWidth = (float)active->GetWidth();
        targetHeight = (float)active->GetHeight();
    }
    else if (ScreenManager* screen = GetScreenManagerPtr())
    {
        targetWidth = (float)screen->GetWidth();
        targetHeight = (float)screen->GetHeight();
    }
    // Nothing to draw into.
    if (targetWidth <= 0.0f || targetHeight <= 0.0f)
        return;
    // A clip with no area shows nothing; its zero clip rectangle masks every draw, and its pixel matrix would
    // divide by zero.
    if (std::floor(physical.width + 0.5f) <= 0.0f || std::floor(physical.height + 0.5f) <= 0.0f)
    {
        GUIStyle::SetGUIClipRect(m_VisibleRect);
        return;
    }
    // This scale cancels against the clip-sized pixel matrix below, leaving a mapping over the
    // whole target. For a clip 200 wide in a target of 800, s.x is 0.25, so target pixel 400
    // becomes 100 of 200, the middle of the viewport.
    const Vector3f s(roundedWidth / targetWidth, roundedHeight / targetHeight, 1.0f);
    const Vector2f t = guiclip::TransformPoint(m_Matrix, origin);
    Matrix4x4f view;
    view.SetTranslate(Vector3f(s.x * t.x, s.y * t.y, 0.0f));
    view.Scale(s);
    SetGLViewport(Rectf(0, 0, targetWidth, targetHeight));
    const Vector2f q = guiclip::TransformPoint(m_Matrix, Vector2f(-clip.scrollOffset.x, -clip.scrollOffset.y));
    Matrix4x4f combined = view;
    combined *= m_Matrix;
    // Starting at the far edge with a negative height flips the vertical axis. Subtracting the
    // scaled q cancels the matrix's own translation of the clip's visible corner.
    LoadPixelMatrix(s.x * q.x, s.y * q.y + std::floor(physical.height + 0.5f), std::floor(physical.width + 0.5f),
                    -std::floor(physical.height + 0.5f), combined);
    GUIStyle::SetGUIClipRect(m_VisibleRect);
}
