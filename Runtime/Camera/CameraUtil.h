#pragma once

// Stateless helpers shared by cameras, culling, render loops, image filters and GUI drawing: pixel rectangles,
// pixel and full-screen matrices, projecting and unprojecting points, frustum planes, and scopes that save and
// restore the device matrices.
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class GfxDevice;

// Rounds the edges, not the sizes: x' = floor(x + 0.5), width' = trunc(x + width + 0.5) - x'.
RectInt RectfToRectInt(const RectT<float>& rect);
// Turns a rectangle with a bottom-left origin into the device's window coordinates where they differ.
void FlipScreenRectIfNeeded(const GfxDevice& device, RectT<int>& rect);
// Converts, flips and sets the device viewport.
void SetGLViewport(const RectT<float>& rect);

// The orthographic matrix of the rectangle with near -1 and far 100.
void CalcPixelMatrix(const RectT<float>& rect, Matrix4x4f& matrix);
void GetHalfTexelOffsets(float& x, float& y);
void ApplyTexelOffsetsToPixelMatrix(bool flipY, Matrix4x4f& matrix);
void LoadPixelMatrix(const RectT<float>& rect, GfxDevice& device, bool setIdentityView, bool flipY);
void LoadFullScreenOrthoMatrix(float nearPlane, float farPlane, bool noTexelOffset, GfxDevice& device);
// One unit is one pixel of the window, origin at its bottom left.
void SetupPixelCorrectCoordinates();

// World point to (pixel x, pixel y, distance in front of the camera); false when it cannot be projected.
bool CameraProject(const Vector3f& point, const Matrix4x4f& cameraToWorld, const Matrix4x4f& worldToClip,
                   const RectT<int>& viewport, Vector3f& out, bool offscreen);
// (pixel x, pixel y, distance in front) to a world point; false, with the zero point, when it cannot be computed.
bool CameraUnProject(const Vector3f& point, const Matrix4x4f& cameraToWorld, const Matrix4x4f& clipToWorld,
                     const RectT<int>& viewport, Vector3f& out, bool offscreen);

// The planes left, right, bottom, top, near, far of a projection (or world-to-clip) matrix, normalized; a point
// is inside when dot(normal, p) + d >= 0.
void ExtractProjectionPlanes(const Matrix4x4f& matrix, Plane* planes);
// Publishes the six world-space planes of the device's projection times view as built-in shader vectors.
void SetClippingPlaneShaderProps(GfxDevice& device);

// m × v with all four components.
Vector4f MultiplyVector4(const Matrix4x4f& matrix, const Vector4f& v);

// Saves the device's view, world and projection; puts back projection, view and world and republishes the clip
// planes when it goes out of scope.
class DeviceMVPMatricesState
{
public:
    explicit DeviceMVPMatricesState(GfxDevice& device);
    ~DeviceMVPMatricesState();
    DeviceMVPMatricesState(const DeviceMVPMatricesState&) = delete;
    DeviceMVPMatricesState& operator=(const DeviceMVPMatricesState&) = delete;

private:
    GfxDevice& m_Device;
    Matrix4x4f m_View;
    Matrix4x4f m_World;
    Matrix4x4f m_Projection;
};

// The same for view and projection only.
class DeviceViewProjMatricesState
{
public:
    explicit DeviceViewProjMatricesState(GfxDevice& device);
    ~DeviceViewProjMatricesState();
    DeviceViewProjMatricesState(const DeviceViewProjMatricesState&) = delete;
    DeviceViewProjMatricesState& operator=(const DeviceViewProjMatricesState&) = delete;

private:
    GfxDevice& m_Device;
    Matrix4x4f m_View;
    Matrix4x4f m_Projection;
};
