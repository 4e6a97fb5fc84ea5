#pragma once

// The billboard images of a tree renderer's mesh-tree prototypes, side by side in one render texture, rendered by
// a hidden orthographic camera from the viewing camera's current pitch and yaw. Two variants of the texture: one
// without mip maps while the view turns, one with mip maps once the view has been still for a while.
#include <cmath>
#include <limits>
#include <vector>

#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"

class Camera;
class RenderTexture;
class TreeDatabase;

class ImposterRenderTexture
{
public:
    enum
    {
        kImageHeight = 256,
        kMaximumWidth = 2048,
        kStillFramesBeforeMipmaps = 16
    };

    explicit ImposterRenderTexture(TreeDatabase& database);
    ~ImposterRenderTexture();
    ImposterRenderTexture(const ImposterRenderTexture&) = delete;
    ImposterRenderTexture& operator=(const ImposterRenderTexture&) = delete;

    // Re-renders the images when the view turned; true when the current texture changed.
    bool UpdateImposters(const Camera& camera);
    void UpdateImposter(const Rectf& area, int prototypeIndex);
    void GetBillboardParams(float& a, float& b) const;

    RenderTexture* GetTexture() const { return m_UseMipmapped ? m_MipmappedTexture : m_Texture; }
    RenderTexture* GetPlainTexture() const { return m_Texture; }
    RenderTexture* GetMipmappedTexture() const { return m_MipmappedTexture; }
    const std::vector<Rectf>& GetAreas() const { return m_Areas; }
    const Matrix4x4f& GetCameraToWorld() const { return m_CameraToWorld; }
    Camera* GetCamera() const { return m_Camera; }
    int GetStillFrames() const { return m_StillFrames; }
    bool UsesMipmapped() const { return m_UseMipmapped; }
    float GetLastAngleX() const { return m_LastAngleX; }
    float GetLastAngleY() const { return m_LastAngleY; }
    // For tests: the angles of the last rendering.
    void SetLastAngles(float x, float y)
    {
        m_LastAngleX = x;
        m_LastAngleY = y;
    }

    // Pixel width of the texture for the prototypes' image widths (power of two nearest to their sum with one pixel
    // of spacing each, ties up, at most kMaximumWidth), and each image's rectangle.
    static int ComputeTextureWidth(const std::vector<int>& imageWidths);
    static std::vector<Rectf> ComputeAreas(const std::vector<int>& imageWidths, int textureWidth);

private:
    RenderTexture* CreateImposterRT(int width, bool mipmaps);

    TreeDatabase& m_Database;
    std::vector<Rectf> m_Areas;
    Camera* m_Camera;
    RenderTexture* m_Texture;
    RenderTexture* m_MipmappedTexture;
    float m_LastAngleX;
    float m_LastAngleY;
    bool m_UseMipmapped;
    int m_StillFrames;
    int m_ImageHeight;
    int m_MaximumWidth;
    Matrix4x4f m_CameraToWorld;
};
