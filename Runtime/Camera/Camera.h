#pragma once

// Stand-in until cameras are built: a behaviour holding what the super-size screenshot reads and changes. While
// it is added to the managers (enabled on an active game object) it is one of the render manager's on-screen
// cameras; it leaves that list when removed or destroyed.
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"

class Camera : public Behaviour
{
    REGISTER_DERIVED_CLASS(Camera, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    Camera(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    ~Camera() override;
    void MainThreadCleanup() override;

    void AddToManager() override;
    void RemoveFromManager() override;

    // Pixel rectangle on the screen.
    Rectf GetCameraRect() const { return m_PixelRect; }
    void SetCameraRect(const Rectf& rect) { m_PixelRect = rect; }
    const Rectf& GetNormalizedViewportRect() const { return m_NormalizedViewport; }
    void SetNormalizedViewportRect(const Rectf& rect) { m_NormalizedViewport = rect; }
    const Matrix4x4f& GetProjectionMatrix() const { return m_Projection; }
    void SetProjectionMatrix(const Matrix4x4f& matrix) { m_Projection = matrix; }
    bool GetOrthographic() const { return m_Orthographic; }
    void SetOrthographic(bool orthographic) { m_Orthographic = orthographic; }
    // The rectangle the camera renders to, in pixels.
    Rectf GetRenderRectangle() const { return m_RenderRect; }
    void SetRenderRectangle(const Rectf& rect) { m_RenderRect = rect; }
    // Whether the camera renders in HDR this frame.
    bool GetUsingHDR() const { return m_UsingHDR; }
    void SetUsingHDR(bool hdr) { m_UsingHDR = hdr; }
    // Matrices and rectangles are recomputed on next use.
    void SetDirty() { m_Dirty = true; }
    bool IsDirty() const { return m_Dirty; }

private:
    Rectf m_PixelRect;
    Rectf m_NormalizedViewport = Rectf(0, 0, 1, 1);
    Matrix4x4f m_Projection;
    bool m_Orthographic = false;
    bool m_Dirty = false;
    Rectf m_RenderRect;
    bool m_UsingHDR = false;
};

template<class TransferFunction>
void Camera::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void RegisterClass_Camera();
