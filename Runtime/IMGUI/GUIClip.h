/*
 * Keeps the nested clip areas in a vector whose last element is the current clip, beside the GUI
 * matrix, its inverse and the cached mouse data. Push, Pop and SetMatrix take the current event by
 * non-const reference, while drawing and control code reads the results through const getters.
 * Event filtering relies on the mouse-inside flag, and labels test the visible rectangle before
 * they set a tooltip.
 */
#pragma once

// The clip stack of the immediate-mode GUI and the GUI matrix that maps control coordinates to the screen.
#include <vector>

#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"

struct InputEvent;

struct GUIClip
{
    GUIClip() {}
    // The parameter order differs from the field order: renderOffset comes before globalScroll
    // here. Both are Vector2f, so a swapped pair still compiles.
    GUIClip(const Rectf& physical, const Rectf& rect, const Vector2f& scroll, const Vector2f& renderOffset,
            const Vector2f& globalScroll)
        : physicalRect(physical), rect(rect), scrollOffset(scroll), globalScrollOffset(globalScroll),
          renderOffset(renderOffset)
    {
    }

    Rectf physicalRect = Rectf(0, 0, 0, 0); // clipped area, unclipped GUI coordinates
    Rectf rect = Rectf(0, 0, 0, 0);         // as pushed
    Vector2f scrollOffset = Vector2f(0, 0);
    Vector2f globalScrollOffset = Vector2f(0, 0);
    Vector2f renderOffset = Vector2f(0, 0);
};

class GUIClipState
{
public:
    GUIClipState();

    void BeginOnGUI(InputEvent& event);
    void EndOnGUI(InputEvent& event);
    void EndThroughException();

    void Push(InputEvent& event, const Rectf& rect, Vector2f scrollOffset, const Vector2f& renderOffset,
              bool resetOffset);
    void Pop(InputEvent& event);

    const Matrix4x4f& GetMatrix() const { return m_Matrix; }
    const Matrix4x4f& GetInverseMatrix() const { return m_InverseMatrix; }
    void SetMatrix(InputEvent& event, const Matrix4x4f& matrix);

    // Control space to unclipped GUI space and back; (0, 0) with an empty stack.
    Vector2f Unclip(const Vector2f& pos) const;
    Vector2f Clip(const Vector2f& pos) const;

    const Rectf& GetVisibleRect() const { return m_VisibleRect; }
    bool GetMouseInsideClip() const { return m_MouseInsideClip; }
    const std::vector<GUIClip>& GetClips() const { return m_GUIClips; }
    // Points into the vector's own storage, so a later Push or Pop can leave it dangling; fetch it
    // again after the stack changes.
    const GUIClip* GetTopClip() const { return m_GUIClips.empty() ? nullptr : &m_GUIClips.back(); }
    const Vector2f& GetAbsoluteMousePosition() const { return m_AbsoluteMousePosition; }

    void CalculateMouseValues(InputEvent& event);
    void Apply(InputEvent& event, GUIClip& clip, const Vector2f& scale);

    static void LoadPixelMatrix(float x, float y, float width, float height, const Matrix4x4f& matrix);

private:
    void ApplyTop(InputEvent& event);

    std::vector<GUIClip> m_GUIClips;
    Matrix4x4f m_Matrix;
    Matrix4x4f m_InverseMatrix;
    Vector2f m_AbsoluteMousePosition = Vector2f(0, 0);
    Vector2f m_AbsoluteLastMousePosition = Vector2f(0, 0);
    Rectf m_VisibleRect = Rectf(0, 0, 0, 0);
    // While this is false, IMGUI::GetEventType answers kIgnore for several event types.
    bool m_MouseInsideClip = false;
};
