#pragma once

// Stand-in until cameras are built: what the super-size screenshot reads and changes on a camera.
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"

class Camera
{
public:
    // Pixel rectangle on the screen.
    Rectf GetCameraRect() const { return m_PixelRect; }
    void SetCameraRect(const Rectf& rect) { m_PixelRect = rect; }
    const Rectf& GetNormalizedViewportRect() const { return m_NormalizedViewport; }
    void SetNormalizedViewportRect(const Rectf& rect) { m_NormalizedViewport = rect; }
    const Matrix4x4f& GetProjectionMatrix() const { return m_Projection; }
    void SetProjectionMatrix(const Matrix4x4f& matrix) { m_Projection = matrix; }
    bool GetOrthographic() const { return m_Orthographic; }
    void SetOrthographic(bool orthographic) { m_Orthographic = orthographic; }
    // Matrices and rectangles are recomputed on next use.
    void SetDirty() { m_Dirty = true; }
    bool IsDirty() const { return m_Dirty; }

private:
    Rectf m_PixelRect;
    Rectf m_NormalizedViewport = Rectf(0, 0, 1, 1);
    Matrix4x4f m_Projection;
    bool m_Orthographic = false;
    bool m_Dirty = false;
};
