/*
 * Turns screen rectangles into device viewports and pixel or full-screen projections, maps points
 * between world and screen, and derives frustum planes from a matrix. Pixel drawing rounds a float
 * rectangle to ints, flips it where the device needs that, then loads a matrix shifted by the
 * half-texel offset. The two matrix scopes copy the device's matrices on entry and write them back
 * on exit. Clip-plane vectors are computed from the matrices the device currently holds, so they
 * must be published after those are set.
 */
#include "Runtime/Camera/CameraUtil.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/ScreenManager.h"

namespace
{
const float kUtilProjectEpsilon = 0.0000001f;
const float kDistanceEpsilon = 0.000001f;
// Depth in clip space at which screen points are unprojected.
const float kUnprojectClipZ = 0.95f;

// The built-in vector of the first of the six camera clip planes; the others follow it.
int CameraClipPlanesIndex()
{
    // Only a successful lookup stays cached: a failed one puts -1 back, so the next call tries
    // again.
    static int index = -1;
    if (index < 0)
    {
        InitializeBuiltinShaderParamNames();
        if (!IsVectorBuiltinParam("korva_CameraWorldClipPlanes0", &index))
            index = -1;
    }
    return index;
}

// Device kinds whose current target height is the device's own (16 is Metal).
bool AsksDeviceForTargetHeight(int kind)
{
    return kind == 1 || kind == 2 || kind == kGfxRendererMetal;
}
}

Vector4f MultiplyVector4(const Matrix4x4f& m, const Vector4f& v)
{
    Vector4f r;
    r.x = m.Get(0, 0) * v.x + m.Get(0, 1) * v.y + m.Get(0, 2) * v.z + m.Get(0, 3) * v.w;
    r.y = m.Get(1, 0) * v.x + m.Get(1, 1) * v.y + m.Get(1, 2) * v.z + m.Get(1, 3) * v.w;
    r.z = m.Get(2, 0) * v.x + m.Get(2, 1) * v.y + m.Get(2, 2) * v.z + m.Get(2, 3) * v.w;
    r.w = m.Get(3, 0) * v.x + m.Get(3, 1) * v.y + m.Get(3, 2) * v.z + m.Get(3, 3) * v.w;
    return r;
}

namespace
{
// Edges of any float rectangle (a script's, a huge or not-a-number one) fit an int, and so does their difference.
int CameraUtilEdgeToInt(double value)
{
    // The limit is 2^30 - 1: the widest difference of two clamped edges is 2147483646, just inside
    // a 32-bit int.
    const double kLimit = 0x3FFFFFFF;
    // NaN passes through clamp unchanged, and casting it to int is undefined, so it is caught
    // first.
    if (std::isnan(value))
        return 0;
    return (int)std::clamp(value, -kLimit, kLimit);
}
}

// For x 10.4 and width 20.3 the left edge is 10 and the right one trunc(31.2) = 31, so the width
// is 21. A neighbour starting at 30.7 also rounds to 31 and meets it without a gap.
RectInt RectfToRectInt(const RectT<float>& r)
{
    RectInt result;
    result.x = CameraUtilEdgeToInt(std::floor(r.x + 0.5f));
    result.y = CameraUtilEdgeToInt(std::floor(r.y + 0.5f));
    result.width = CameraUtilEdgeToInt(std::trunc(r.x + r.width + 0.5f)) - result.x;
    result.height = CameraUtilEdgeToInt(std::trunc(r.y + r.height + 0.5f)) - result.y;
    return result;
}

void FlipScreenRectIfNeeded(const GfxDevice& device, RectT<int>& rect)
{
    if (device.UsesOpenGLTextureCoords() && !device.GetInvertProjectionMatrix())
        return;
    if (device.GetActiveRenderTexture() != nullptr)
        return;
    // Stays 0 when there is no screen manager to ask; a rectangle with y >= 0 then collapses to
    // zero height.
    int height = 0;
    if (AsksDeviceForTargetHeight(device.GetRenderer()))
        height = device.GetCurrentTargetHeight();
    else if (const ScreenManager* screen = GetScreenManagerPtr())
        height = screen->GetHeight();
    // With target height 600, y 100 and height 200 become y 300 and height 200. At y 500 the part
    // above the target is cut: y 0, height 100. rect.y is replaced last because both results need
    // the old value.
    const int y = std::max(0, height - rect.y - rect.height);
    rect.height = std::max(0, height - rect.y - y);
    rect.y = y;
}

void SetGLViewport(const RectT<float>& rect)
{
    GfxDevice& device = GetGfxDevice();
    RectInt viewport = RectfToRectInt(rect);
    FlipScreenRectIfNeeded(device, viewport);
    device.SetViewport(viewport);
}

// Maps the rectangle's edges to -1 and +1: for x 0 and width 800 the scale is 0.0025 and the
// offset -1, so pixel 800 lands on 1. Width and height are divisors and must not be zero.
void CalcPixelMatrix(const RectT<float>& r, Matrix4x4f& m)
{
    const float kNear = -1.0f;
    const float kFar = 100.0f;
    m = Matrix4x4f();
    m.Get(0, 0) = 2.0f / r.width;
    m.Get(0, 3) = -(2.0f * r.x + r.width) / r.width;
    m.Get(1, 1) = 2.0f / r.height;
    m.Get(1, 3) = -(2.0f * r.y + r.height) / r.height;
    m.Get(2, 2) = -2.0f / (kFar - kNear);
    m.Get(2, 3) = -(kFar + kNear) / (kFar - kNear);
    m.Get(3, 3) = 1.0f;
}

void GetHalfTexelOffsets(float& x, float& y)
{
    GfxDevice& device = GetGfxDevice();
    if (!device.UsesHalfTexelOffset())
    {
        x = y = 0.0f;
        return;
    }
    const float offset = device.GetActiveRenderTexture() != nullptr ? 0.5f : -0.5f;
    x = y = offset;
}

void ApplyTexelOffsetsToPixelMatrix(bool flipY, Matrix4x4f& m)
{
    float x, y;
    GetHalfTexelOffsets(x, y);
    if (flipY)
        y = -y;
    m.Get(0, 3) -= m.Get(0, 0) * x;
    m.Get(1, 3) -= m.Get(1, 1) * y;
}

void LoadPixelMatrix(const RectT<float>& rect, GfxDevice& device, bool setIdentityView, bool flipY)
{
    Matrix4x4f m;
    CalcPixelMatrix(rect, m);
    ApplyTexelOffsetsToPixelMatrix(flipY, m);
    device.SetProjectionMatrix(m);
    if (setIdentityView)
        device.SetViewMatrix(Matrix4x4f::identity);
}

void LoadFullScreenOrthoMatrix(float nearPlane, float farPlane, bool noTexelOffset, GfxDevice& device)
{
    float ex = 0.0f, ey = 0.0f;
    if (device.UsesHalfTexelOffset() && !noTexelOffset)
    {
        // The offset is half a pixel as a fraction of the 0-to-1 range, 0.000625 at width 800, so
        // the viewport must be set before this call. A zero dimension keeps offset 0.
        const RectInt viewport = device.GetViewport();
        if (viewport.width != 0)
            ex = 0.5f / (float)viewport.width;
        if (viewport.height != 0)
            ey = (device.GetActiveRenderTexture() != nullptr ? 0.5f : -0.5f) / (float)viewport.height;
    }
    Matrix4x4f m;
    m.SetOrtho(ex, ex + 1.0f, ey, ey + 1.0f, nearPlane, farPlane);
    device.SetProjectionMatrix(m);
    device.SetViewMatrix(Matrix4x4f::identity);
}

void SetupPixelCorrectCoordinates()
{
    GfxDevice& device = GetGfxDevice();
    const Rectf& window = GetRenderManager().GetWindowRect();
    // Viewport and matrix share one rectangle, which makes one unit one pixel. The previous view
    // and projection are overwritten, not saved.
    SetGLViewport(window);
    LoadPixelMatrix(window, device, true, false);
}

bool CameraProject(const Vector3f& p, const Matrix4x4f& cameraToWorld, const Matrix4x4f& worldToClip,
                   const RectT<int>& viewport, Vector3f& out, bool offscreen)
{
    const Vector4f clip = worldToClip.MultiplyPoint4(p);
    // Only a w near zero is rejected. With a perspective matrix, a point behind the camera still
    // returns true and shows up as a negative out.z.
    if (std::fabs(clip.w) <= kUtilProjectEpsilon)
    {
        out = Vector3f::zero;
        return false;
    }
    const Vector3f position = cameraToWorld.GetPosition();
    const Vector3f axisZ = cameraToWorld.GetAxisZ();
    out.x = (float)viewport.x + (float)viewport.width * (clip.x / clip.w + 1.0f) * 0.5f;
    out.y = (float)viewport.y + (float)viewport.height * (clip.y / clip.w + 1.0f) * 0.5f;
    // A distance along the viewing direction, not clip depth: the same measure that
    // CameraUnProject takes in s.z.
    out.z = -Dot(p - position, axisZ);
    return true;
}

bool CameraUnProject(const Vector3f& s, const Matrix4x4f& cameraToWorld, const Matrix4x4f& clipToWorld,
                     const RectT<int>& viewport, Vector3f& out, bool offscreen)
{
    out = Vector3f::zero;
    // A zero-size viewport has no pixel to unproject through.
    if (viewport.width == 0 || viewport.height == 0)
        return false;
    // In double: the unprojected point lies deep in the frustum, and moving it back to the asked distance would
    // otherwise lose that distance's low digits.
    const double ndc[4] = { 2.0 * ((double)s.x - viewport.x) / viewport.width - 1.0,
                            2.0 * ((double)s.y - viewport.y) / viewport.height - 1.0, (double)kUnprojectClipZ, 1.0 };
    double world[4];
    for (int r = 0; r < 4; ++r)
    {
        world[r] = 0.0;
        for (int c = 0; c < 4; ++c)
            world[r] += (double)clipToWorld.Get(r, c) * ndc[c];
    }
    if (std::fabs(world[3]) <= kUtilProjectEpsilon)
        return false;
    const double point[3] = { world[0] / world[3], world[1] / world[3], world[2] / world[3] };
    const Vector3f position = cameraToWorld.GetPosition();
    const Vector3f axisZ = cameraToWorld.GetAxisZ();
    const double p[3] = { position.x, position.y, position.z };
    // Unit length in double: the point is moved hundreds of units along it.
    const double length = std::sqrt((double)axisZ.x * axisZ.x + (double)axisZ.y * axisZ.y + (double)axisZ.z * axisZ.z);
    if (length == 0.0)
        return false;
    const double z[3] = { axisZ.x / length, axisZ.y / length, axisZ.z / length };
    // How far the unprojected point lies in front of the camera. The perspective branch divides by
    // it, hence the test that follows.
    const double d = -((point[0] - p[0]) * z[0] + (point[1] - p[1]) * z[1] + (point[2] - p[2]) * z[2]);
    if (std::fabs(d) < kDistanceEpsilon)
        return false;
    // A last row of exactly 0, 0, 0, 1 keeps w at 1, so there is no perspective and the view rays
    // are parallel.
    const bool orthographic = clipToWorld.Get(3, 0) == 0.0f && clipToWorld.Get(3, 1) == 0.0f &&
                              clipToWorld.Get(3, 2) == 0.0f && clipToWorld.Get(3, 3) == 1.0f;
    double result[3];
    // Orthographic slides the point along the axis by the missing distance. Perspective scales the
    // ray from the camera: s.z 5 with d 20 lands a quarter of the way to the point.
    for (int i = 0; i < 3; ++i)
    {
        // Forward is the camera's -z axis.
        if (orthographic)
            result[i] = point[i] - z[i] * ((double)s.z - d);
        else
            result[i] = p[i] + (point[i] - p[i]) * ((double)s.z / d);
    }
    out = Vector3f((float)result[0], (float)result[1], (float)result[2]);
    return true;
}

// Clip space keeps -w <= x <= w, so row 3 plus row 0 is the left plane and row 3 minus row 0 the
// right; y and z work alike. The array needs room for six planes.
void ExtractProjectionPlanes(const Matrix4x4f& m, Plane* planes)
{
    const Vector4f r0 = m.GetRow(0), r1 = m.GetRow(1), r2 = m.GetRow(2), r3 = m.GetRow(3);
    const Vector4f rows[6] = {
        Vector4f(r3.x + r0.x, r3.y + r0.y, r3.z + r0.z, r3.w + r0.w),
        Vector4f(r3.x - r0.x, r3.y - r0.y, r3.z - r0.z, r3.w - r0.w),
        Vector4f(r3.x + r1.x, r3.y + r1.y, r3.z + r1.z, r3.w + r1.w),
        Vector4f(r3.x - r1.x, r3.y - r1.y, r3.z - r1.z, r3.w - r1.w),
        Vector4f(r3.x + r2.x, r3.y + r2.y, r3.z + r2.z, r3.w + r2.w),
        Vector4f(r3.x - r2.x, r3.y - r2.y, r3.z - r2.z, r3.w - r2.w),
    };
    for (int i = 0; i < 6; ++i)
    {
        const float length = Magnitude(Vector3f(rows[i].x, rows[i].y, rows[i].z));
        // Scaling d as well keeps the plane in place. A row without a normal becomes all zeros,
        // which the >= 0 test lets every finite point pass.
        const float inverse = length > 0.0f ? 1.0f / length : 0.0f;
        planes[i].SetABCD(rows[i].x * inverse, rows[i].y * inverse, rows[i].z * inverse, rows[i].w * inverse);
    }
}

void SetClippingPlaneShaderProps(GfxDevice& device)
{
    Matrix4x4f viewProjection = device.GetProjectionMatrix();
    viewProjection *= device.GetViewMatrix();
    Plane planes[6];
    ExtractProjectionPlanes(viewProjection, planes);
    const int first = CameraClipPlanesIndex();
    if (first < 0)
        return;
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    for (int i = 0; i < 6; ++i)
        values.SetVectorParam(first + i, Vector4f(planes[i].normal, planes[i].d));
}

DeviceMVPMatricesState::DeviceMVPMatricesState(GfxDevice& device)
    : m_Device(device), m_View(device.GetViewMatrix()), m_World(device.GetWorldMatrix()),
      m_Projection(device.GetProjectionMatrix())
{
}

// The clip planes are recomputed from the device, so projection and view must be back before the
// last call.
DeviceMVPMatricesState::~DeviceMVPMatricesState()
{
    m_Device.SetProjectionMatrix(m_Projection);
    m_Device.SetViewMatrix(m_View);
    m_Device.SetWorldMatrix(m_World);
    SetClippingPlaneShaderProps(m_Device);
}

DeviceViewProjMatricesState::DeviceViewProjMatricesState(GfxDevice& device)
    : m_Device(device), m_View(device.GetViewMatrix()), m_Projection(device.GetProjectionMatrix())
{
}

// A world matrix set inside the scope stays on the device.
DeviceViewProjMatricesState::~DeviceViewProjMatricesState()
{
    m_Device.SetProjectionMatrix(m_Projection);
    m_Device.SetViewMatrix(m_View);
    SetClippingPlaneShaderProps(m_Device);
}
