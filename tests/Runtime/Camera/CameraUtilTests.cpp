/*
 * Checks the camera helper functions against hand-computed numbers: rounding and flipping screen
 * rectangles, pixel and full-screen matrices, frustum planes, device matrix scopes, and projecting
 * points through a viewport. The helpers read window conventions from a graphics device, so the
 * tests that depend on them install a ConventionDevice through ScopedDevice, which swaps the
 * global device and puts the old one back. Cases are mostly tables run in a loop, with a fresh
 * device for each row. The matrix scope test uses the fixture's own device instead, because it
 * compares that device's state before and after.
 */
#include <gtest/gtest.h>

#include <memory>

#include "CameraTestSupport.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// A recording device with the window conventions under test: GL-style coordinates or not, half-texel offsets
// or not, and a current target 200 pixels high.
class ConventionDevice : public RecordingGfxDevice
{
public:
    ConventionDevice(GfxDeviceRenderer renderer, bool glCoordinates, bool halfTexel) : RecordingGfxDevice(renderer)
    {
        m_UsesOpenGLTexCoords = glCoordinates;
        m_UsesHalfTexelOffset = halfTexel;
    }
    // Differs on purpose from the 600-pixel screen set up in the flip test, so the result tells
    // which height was used: 200 - 50 = 150 here, 600 - 50 = 550 with the screen's.
    int GetCurrentTargetHeight() const override { return 200; }
};

// Installs the device for the scope; the recording device installed before comes back after.
class ScopedDevice
{
public:
    // The old device is read in the initializer list, before the body installs the new one. Read
    // any later, m_Previous would point at the test device and the destructor would put back an
    // object about to be deleted.
    ScopedDevice(GfxDeviceRenderer renderer, bool glCoordinates, bool halfTexel)
        : m_Device(std::make_unique<ConventionDevice>(renderer, glCoordinates, halfTexel)),
          m_Previous(&GetGfxDevice())
    {
        SetGfxDevice(m_Device.get());
    }
    // A destructor's body runs before its members are destroyed, so the global pointer has already
    // left the test device when m_Device deletes it. Nested scopes have to end in reverse order
    // for the same reason.
    ~ScopedDevice() { SetGfxDevice(m_Previous); }
    ConventionDevice& Get() { return *m_Device; }

private:
    std::unique_ptr<ConventionDevice> m_Device;
    GfxDevice* m_Previous;
};

class CameraUtilTest : public testing::Test
{
protected:
    CameraFixture m_Fixture;
};
}

TEST_F(CameraUtilTest, RectfToRectIntRoundsTheEdges)
{
    struct Case
    {
        Rectf rect;
        RectInt expected;
    };
    // Both edges are rounded and the size is their difference, so neighbouring rectangles keep a
    // common edge. In the first row x runs from 10.4 to 110.6, which gives 10 to 111 and a width
    // of 101, not the 100 that rounding 100.2 would give. Halves round up, so -0.5 becomes 0, and
    // a rectangle from 0.5 to 0.7 collapses to size 0.
    const Case cases[] = {
        {Rectf(10.4f, 20.6f, 100.2f, 50.0f), RectInt(10, 21, 101, 50)},
        {Rectf(-0.5f, 0, 1, 1), RectInt(0, 0, 1, 1)},
        {Rectf(-1.6f, -0.4f, 2, 2), RectInt(-2, 0, 2, 2)},
        {Rectf(0.5f, 0.5f, 0.2f, 0.2f), RectInt(1, 1, 0, 0)},
        {Rectf(0, 0, 1000, 800), RectInt(0, 0, 1000, 800)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RectfToRectInt(c.rect), c.expected) << c.rect.x << "," << c.rect.y;
}

TEST_F(CameraUtilTest, FlipsOnlyWhereTheWindowOriginDiffers)
{
    struct Case
    {
        const char* what;
        GfxDeviceRenderer renderer;
        bool glCoordinates;
        bool invertProjection;
        bool renderTextureActive;
        RectInt expected;
    };
    const Case cases[] = {
        {"a Metal device flips on its target height", kGfxRendererMetal, false, false, false, RectInt(0, 150, 100, 50)},
        {"GL-style coordinates do not flip", kGfxRendererOpenGLES30, true, false, false, RectInt(0, 0, 100, 50)},
        {"an inverted projection flips even there", kGfxRendererOpenGLES30, true, true, false, RectInt(0, 550, 100, 50)},
        {"an active render texture never flips", kGfxRendererMetal, false, false, true, RectInt(0, 0, 100, 50)},
    };
    // The screen's height stands for the target of devices that do not know it (600 here).
    InitScreenManager();
    ScreenManager& screen = GetScreenManager();
    screen.SetScreen(800, 600, 60);
    const int screenHeight = 600;
    RenderTexture& texture = NewRenderTexture(16, 16);
    for (const Case& c : cases)
    {
        ScopedDevice device(c.renderer, c.glCoordinates, false);
        device.Get().SetInvertProjectionMatrix(c.invertProjection);
        device.Get().SetActiveRenderTexture(c.renderTextureActive ? &texture : nullptr);
        // Built anew for each case because the flip changes the rectangle in place.
        RectInt rect(0, 0, 100, 50);
        FlipScreenRectIfNeeded(device.Get(), rect);
        RectInt expected = c.expected;
        if (c.invertProjection)
            expected.y = screenHeight - 50;
        EXPECT_EQ(rect, expected) << c.what;
    }
    // Clamped at 0 for a rectangle above the target.
    ScopedDevice metal(kGfxRendererMetal, false, false);
    // Flipping gives 200 - (180 + 50) = -30 for the lower edge and 200 - 180 = 20 for the upper
    // one. Clamping the lower edge to 0 must also cut the height to 20, or the upper edge would
    // move.
    RectInt tall(0, 180, 100, 50);
    FlipScreenRectIfNeeded(metal.Get(), tall);
    EXPECT_EQ(tall, RectInt(0, 0, 100, 20));
    ReleaseScreenManager();
    DestroySingleObject(&texture);
}

TEST_F(CameraUtilTest, PixelMatrixAndHalfTexelOffsets)
{
    Matrix4x4f m;
    // The matrix maps the rectangle's edges to -1 and 1: x = 10 gives 0.01 * 10 - 1.1 = -1 and x =
    // 210 gives 2.1 - 1.1 = 1. The z terms are those of an orthographic range from -1 to 100,
    // hence the 101.
    CalcPixelMatrix(Rectf(10, 20, 200, 100), m);
    EXPECT_FLOAT_EQ(m.Get(0, 0), 2.0f / 200);
    EXPECT_FLOAT_EQ(m.Get(0, 3), -(20.0f + 200) / 200);
    EXPECT_FLOAT_EQ(m.Get(1, 1), 2.0f / 100);
    EXPECT_FLOAT_EQ(m.Get(1, 3), -(40.0f + 100) / 100);
    EXPECT_FLOAT_EQ(m.Get(2, 2), -2.0f / 101);
    EXPECT_FLOAT_EQ(m.Get(2, 3), -99.0f / 101);
    EXPECT_FLOAT_EQ(m.Get(3, 3), 1.0f);
    EXPECT_FLOAT_EQ(m.Get(0, 1), 0.0f);
    EXPECT_FLOAT_EQ(m.Get(3, 2), 0.0f);

    struct Case
    {
        bool halfTexel;
        bool renderTexture;
        bool flipY;
        float x, y;
    };
    // x and y are the offsets expected in the pixel matrix, with any flip applied. The last row
    // therefore has y = -0.5 where the unflipped offset is 0.5.
    const Case cases[] = {
        {false, false, false, 0, 0},
        {false, true, true, 0, 0},
        {true, false, false, -0.5f, -0.5f},
        {true, true, false, 0.5f, 0.5f},
        {true, true, true, 0.5f, -0.5f},
    };
    RenderTexture& texture = NewRenderTexture(16, 16);
    for (const Case& c : cases)
    {
        ScopedDevice device(kGfxRendererOpenGLES30, true, c.halfTexel);
        device.Get().SetActiveRenderTexture(c.renderTexture ? &texture : nullptr);
        // Starting from 7 shows that the function writes both outputs even when the offset is
        // zero.
        float x = 7, y = 7;
        GetHalfTexelOffsets(x, y);
        EXPECT_FLOAT_EQ(x, c.x);
        EXPECT_FLOAT_EQ(y, c.flipY ? -c.y : c.y);
        Matrix4x4f shifted = m;
        ApplyTexelOffsetsToPixelMatrix(c.flipY, shifted);
        // The offset is in pixels and is scaled by the matrix before it is subtracted: half a
        // pixel changes -1.1 to -1.1 - 0.01 * 0.5 = -1.105.
        EXPECT_FLOAT_EQ(shifted.Get(0, 3), m.Get(0, 3) - m.Get(0, 0) * c.x);
        EXPECT_FLOAT_EQ(shifted.Get(1, 3), m.Get(1, 3) - m.Get(1, 1) * c.y);

        // The full-screen matrix offsets by half a pixel of the viewport.
        device.Get().SetViewport(RectInt(0, 0, 100, 50));
        LoadFullScreenOrthoMatrix(-1, 1, false, device.Get());
        const Matrix4x4f& projection = device.Get().GetProjectionMatrix();
        // With a viewport 100 wide and 50 high, ex is 0.005 and ey is 0.01 either way up, so the
        // translations are -1.01 in x and -1.02 or -0.98 in y. Unlike y, x keeps its sign whether
        // or not a render texture is active.
        const float ex = c.halfTexel ? 0.5f / 100 : 0.0f;
        const float ey = c.halfTexel ? (c.renderTexture ? 0.5f : -0.5f) / 50 : 0.0f;
        EXPECT_NEAR(projection.Get(0, 3), -(2 * ex + 1), 1e-6f);
        EXPECT_NEAR(projection.Get(1, 3), -(2 * ey + 1), 1e-6f);
        LoadFullScreenOrthoMatrix(-1, 1, true, device.Get());
        EXPECT_FLOAT_EQ(device.Get().GetProjectionMatrix().Get(0, 3), -1.0f) << "no offset asked";
    }
    DestroySingleObject(&texture);
}

TEST_F(CameraUtilTest, ProjectionPlanes)
{
    // Orthographic, size 5, aspect 1, near 0.3, far 1000.
    Matrix4x4f ortho;
    ortho.SetOrtho(-5, 5, -5, 5, 0.3f, 1000);
    Plane planes[6];
    ExtractProjectionPlanes(ortho, planes);
    // The order is left, right, bottom, top, near, far, with normals pointing into the volume.
    // View space looks down -z, so a point at z = -10 is 10 - 0.3 = 9.7 inside the near plane.
    const Vector3f normals[6] = {Vector3f(1, 0, 0), Vector3f(-1, 0, 0), Vector3f(0, 1, 0),
                                 Vector3f(0, -1, 0), Vector3f(0, 0, -1), Vector3f(0, 0, 1)};
    const float distances[6] = {5, 5, 5, 5, -0.3f, 1000};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_NEAR(planes[i].normal.x, normals[i].x, 1e-5f) << i;
        EXPECT_NEAR(planes[i].normal.y, normals[i].y, 1e-5f) << i;
        EXPECT_NEAR(planes[i].normal.z, normals[i].z, 1e-5f) << i;
        // The distance gets a wider tolerance than the normals because the far plane's 1000 loses
        // more to float rounding.
        EXPECT_NEAR(planes[i].d, distances[i], 1e-2f) << i;
    }
    // A point ten in front is inside all six; one behind the camera is outside the near plane only.
    for (int i = 0; i < 6; ++i)
        EXPECT_GE(planes[i].GetDistanceToPoint(Vector3f(1, 1, -10)), 0.0f) << i;
    EXPECT_LT(planes[4].GetDistanceToPoint(Vector3f(0, 0, 1)), 0.0f);
}

TEST_F(CameraUtilTest, MatrixScopesRestoreTheDeviceAndRepublishTheClipPlanes)
{
    GfxDevice& device = GetGfxDevice();
    Matrix4x4f view, world, projection;
    view.SetTranslate(Vector3f(0, 0, -10));
    world.SetTranslate(Vector3f(1, 2, 3));
    projection.SetOrtho(-5, 5, -5, 5, 0.3f, 1000);
    device.SetViewMatrix(view);
    device.SetWorldMatrix(world);
    device.SetProjectionMatrix(projection);
    {
        // The scope must bring back view, world and projection, all three of which are overwritten
        // below. Loading the pixel matrix also resets the view to identity.
        DeviceMVPMatricesState saved(device);
        LoadPixelMatrix(Rectf(0, 0, 100, 100), device, true, false);
        device.SetWorldMatrix(Matrix4x4f::identity);
        EXPECT_FLOAT_EQ(device.GetProjectionMatrix().Get(0, 0), 0.02f);
        EXPECT_TRUE(device.GetViewMatrix().IsIdentity(0.0f));
    }
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(device.GetViewMatrix()[i], view[i]) << i;
        EXPECT_EQ(device.GetWorldMatrix()[i], world[i]) << i;
        EXPECT_EQ(device.GetProjectionMatrix()[i], projection[i]) << i;
    }
    // World-space planes of projection × view: the camera sits at z = 10 looking down -z.
    const BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    int first = -1, fifth = -1;
    InitializeBuiltinShaderParamNames();
    ASSERT_TRUE(IsVectorBuiltinParam("korva_CameraWorldClipPlanes0", &first));
    ASSERT_TRUE(IsVectorBuiltinParam("korva_CameraWorldClipPlanes4", &fifth));
    const Vector4f left = values.GetVectorParam(first);
    const Vector4f nearPlane = values.GetVectorParam(fifth);
    EXPECT_NEAR(left.x, 1.0f, 1e-5f);
    EXPECT_NEAR(left.w, 5.0f, 1e-4f);
    EXPECT_NEAR(nearPlane.z, -1.0f, 1e-5f);
    // In view space the near plane is -z - 0.3, and view z is world z - 10, so in world space it
    // becomes -z + 9.7.
    EXPECT_NEAR(nearPlane.w, 10.0f - 0.3f, 1e-2f);

    {
        DeviceViewProjMatricesState saved(device);
        device.SetViewMatrix(Matrix4x4f::identity);
        device.SetProjectionMatrix(Matrix4x4f::identity);
        device.SetWorldMatrix(Matrix4x4f::identity);
    }
    // Element 14 is the z translation, as the matrix is stored column by column.
    EXPECT_EQ(device.GetViewMatrix()[14], -10.0f);
    EXPECT_EQ(device.GetProjectionMatrix()[0], projection[0]);
    EXPECT_TRUE(device.GetWorldMatrix().IsIdentity(0.0f)) << "the world matrix is not that scope's";
}

TEST_F(CameraUtilTest, ProjectAndUnprojectThroughAViewport)
{
    Camera& camera = NewCamera("Camera");
    const Matrix4x4f cameraToWorld = camera.GetCameraToWorldMatrix();
    const Matrix4x4f worldToClip = camera.GetWorldToClipMatrix();
    Matrix4x4f clipToWorld;
    InvertMatrix4x4_Full(worldToClip.GetPtr(), clipToWorld.GetPtr());
    const RectInt viewport(100, 50, 400, 300);
    Vector3f screen;
    // The viewport's centre is 100 + 400 / 2 = 300 across and 50 + 300 / 2 = 200 up. The third
    // component is the distance in front of the camera, not a depth-buffer value.
    ASSERT_TRUE(CameraProject(Vector3f(0, 0, 10), cameraToWorld, worldToClip, viewport, screen, false));
    EXPECT_NEAR(screen.x, 300.0f, 1e-3f) << "the centre of the viewport";
    EXPECT_NEAR(screen.y, 200.0f, 1e-3f);
    EXPECT_NEAR(screen.z, 10.0f, 1e-5f);
    Vector3f world;
    // (500, 350) is the viewport's far corner, 100 + 400 and 50 + 300. Projecting the result back
    // must return to it.
    ASSERT_TRUE(CameraUnProject(Vector3f(500, 350, 20), cameraToWorld, clipToWorld, viewport, world, false));
    EXPECT_NEAR(world.z, 20.0f, 1e-4f);
    ASSERT_TRUE(CameraProject(world, cameraToWorld, worldToClip, viewport, screen, false));
    EXPECT_NEAR(screen.x, 500.0f, 1e-2f);
    EXPECT_NEAR(screen.y, 350.0f, 1e-2f);
    // A clip-to-world matrix that sends every point to w = 0.
    Matrix4x4f flat = clipToWorld;
    // Clearing the bottom row makes w zero for any input, which leaves nothing to divide by.
    for (int c = 0; c < 4; ++c)
        flat.Get(3, c) = 0.0f;
    EXPECT_FALSE(CameraUnProject(Vector3f(500, 350, 20), cameraToWorld, flat, viewport, world, false));
    // The earlier call left z = 20 in this vector, so zero here shows that a failed call
    // overwrites its output.
    EXPECT_EQ(world, Vector3f::zero);
    DestroyCamera(camera);
}
