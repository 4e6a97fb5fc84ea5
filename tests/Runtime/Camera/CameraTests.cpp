/*
 * Checks the camera's geometry: pixel rectangles, the limits for rendering, repaired settings, the
 * choice of rendering path, projection matrices and conversions between world, screen and viewport
 * points. The tests share the CameraTest fixture, which makes cameras and render textures on
 * request and destroys them in TearDown while the recording device is still installed. Unless a
 * test sets another window, numbers are based on the 1000 × 800 one. Many tests run a table of
 * rows through a single camera, so each row has to set every property it depends on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CameraTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
// Compares each component on its own, so the tolerance is per axis and not a distance, and one
// failure still reports the other axes.
void ExpectNear(const Vector3f& actual, const Vector3f& expected, float tolerance, const char* what = "")
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// Tests get cameras and textures by reference and leave their destruction to TearDown, which runs
// before the members are destroyed. The device and window of m_Fixture are therefore still in
// place at that time.
class CameraTest : public testing::Test
{
protected:
    void TearDown() override
    {
        for (Camera* camera : m_Cameras)
            if (Object::IDToPointer(camera->GetInstanceID()) != nullptr)
                DestroyCamera(*camera);
        // Textures go after the cameras, so no camera made here is left with a destroyed target.
        for (RenderTexture* texture : m_Textures)
            DestroySingleObject(texture);
    }

    // A camera at the pose (world position, Euler angles in degrees).
    Camera& Make(const Vector3f& position = Vector3f::zero, const Vector3f& euler = Vector3f::zero)
    {
        // Stored at once, so the camera is cleaned up even if the test fails later on.
        m_Cameras.push_back(&NewCamera("Camera"));
        Transform& transform = *m_Cameras.back()->GetGameObject().QueryComponentTransform();
        transform.SetPosition(position);
        transform.SetLocalEulerAngles(euler);
        return *m_Cameras.back();
    }

    RenderTexture& Texture(int width, int height)
    {
        m_Textures.push_back(&NewRenderTexture(width, height));
        return *m_Textures.back();
    }

    CameraFixture m_Fixture;
    std::vector<Camera*> m_Cameras;
    std::vector<RenderTexture*> m_Textures;
};
}

TEST_F(CameraTest, PixelRectanglesFollowTheViewportWithinTheirReference)
{
    struct Case
    {
        const char* what;
        Rectf window;
        Rectf viewport;
        bool zeroOrigin;
        Rectf expected;
    };
    // The viewport is scaled by the reference size and its edges are then clamped to the
    // reference. In the first row x runs from 500 to 1500 and is cut at 1000, leaving a width of
    // 500. In the last row the left edge, 1500, is already past the right limit, so the position
    // stays and the width becomes 0 instead of negative.
    const Case cases[] = {
        {"a quarter off the top right", Rectf(0, 0, 1000, 800), Rectf(0.5f, 0.5f, 1, 1), true, Rectf(500, 400, 500, 400)},
        {"the window's origin kept", Rectf(10, 20, 1000, 800), Rectf(0.5f, 0.5f, 1, 1), false, Rectf(510, 420, 500, 400)},
        {"the window's origin dropped", Rectf(10, 20, 1000, 800), Rectf(0.5f, 0.5f, 1, 1), true, Rectf(500, 400, 500, 400)},
        {"clamped on the left", Rectf(0, 0, 1000, 800), Rectf(-0.5f, 0, 1, 1), true, Rectf(0, 0, 500, 800)},
        {"beyond the right edge: no width", Rectf(0, 0, 1000, 800), Rectf(1.5f, 0, 0.5f, 1), true, Rectf(1500, 0, 0, 800)},
    };
    Camera& camera = Make();
    for (const Case& c : cases)
    {
        GetRenderManager().SetWindowRect(c.window);
        camera.SetNormalizedViewportRect(c.viewport);
        EXPECT_EQ(camera.GetCameraRect(c.zeroOrigin), c.expected) << c.what;
    }

    // A target texture is the reference, whatever the window.
    GetRenderManager().SetWindowRect(Rectf(10, 20, 1000, 800));
    camera.SetNormalizedViewportRect(Rectf(0.5f, 0.5f, 1, 1));
    RenderTexture& target = Texture(256, 128);
    camera.SetTargetTexture(&target);
    // Half of 256 × 128 gives 128 and 64. The window's origin of (10, 20) does not appear even
    // though zeroOrigin is false, because the window is no longer the reference.
    EXPECT_EQ(camera.GetCameraRect(false), Rectf(128, 64, 128, 64));
    EXPECT_EQ(camera.GetScreenViewportRectInt(), RectInt(128, 64, 128, 64));
    EXPECT_EQ(camera.GetRenderRectangle(), Rectf(128, 64, 128, 64));
    // An image filter's intermediate target is drawn whole.
    RenderTexture& intermediate = Texture(64, 32);
    camera.SetCurrentTargetTexture(&intermediate);
    EXPECT_EQ(camera.GetRenderRectangle(), Rectf(0, 0, 64, 32));
    camera.SetCurrentTargetTexture(&target);
    // With the camera's own target current again, the viewport applies once more; only a different
    // current target is drawn whole.
    EXPECT_EQ(camera.GetRenderRectangle(), Rectf(128, 64, 128, 64));
    // The camera outlives this block until TearDown, so it drops its target here.
    camera.SetTargetTexture(nullptr);
}

TEST_F(CameraTest, ValidToRenderAtEachThreshold)
{
    struct Case
    {
        const char* what;
        Rectf viewport;
        float nearClip, farClip, fov;
        bool orthographic;
        float size;
        bool valid;
    };
    const Rectf full(0, 0, 1, 1);
    // The rows sit on both sides of each limit. A width or height of exactly 0.00001 is refused,
    // while a field of view or orthographic size of exactly 0.000001 is accepted; those two are
    // judged by magnitude, so negative values pass. The viewport must also overlap the unit square
    // by more than a shared edge: x = -1 with width 1 ends at 0 and is refused.
    const Case cases[] = {
        {"defaults", full, 0.3f, 1000, 60, false, 5, true},
        {"width at the threshold", Rectf(0, 0, 0.00001f, 1), 0.3f, 1000, 60, false, 5, false},
        {"width above it", Rectf(0, 0, 0.00002f, 1), 0.3f, 1000, 60, false, 5, true},
        {"height at the threshold", Rectf(0, 0, 1, 0.00001f), 0.3f, 1000, 60, false, 5, false},
        {"x at 1", Rectf(1, 0, 1, 1), 0.3f, 1000, 60, false, 5, false},
        {"x + width at 0", Rectf(-1, 0, 1, 1), 0.3f, 1000, 60, false, 5, false},
        {"x + width above 0", Rectf(-0.9f, 0, 1, 1), 0.3f, 1000, 60, false, 5, true},
        {"y at 1", Rectf(0, 1, 1, 1), 0.3f, 1000, 60, false, 5, false},
        {"y + height at 0", Rectf(0, -1, 1, 1), 0.3f, 1000, 60, false, 5, false},
        {"near equal to far", full, 10, 10, 60, false, 5, false},
        {"perspective near 0", full, 0, 10, 60, false, 5, false},
        {"orthographic near 0", full, 0, 10, 60, true, 5, true},
        {"fov below 0.000001", full, 0.3f, 1000, 0.0000005f, false, 5, false},
        {"fov at 0.000001", full, 0.3f, 1000, 0.000001f, false, 5, true},
        {"negative fov of that size", full, 0.3f, 1000, -0.000001f, false, 5, true},
        {"orthographic size below 0.000001", full, 0.3f, 1000, 60, true, -0.0000005f, false},
        {"orthographic size at -0.000001", full, 0.3f, 1000, 60, true, -0.000001f, true},
        {"a perspective camera ignores the size", full, 0.3f, 1000, 60, false, 0, true},
    };
    Camera& camera = Make();
    for (const Case& c : cases)
    {
        // All six properties are set for each row, so nothing carries over from the row before.
        camera.SetNormalizedViewportRect(c.viewport);
        camera.SetNear(c.nearClip);
        camera.SetFar(c.farClip);
        camera.SetFov(c.fov);
        camera.SetOrthographic(c.orthographic);
        camera.SetOrthographicSize(c.size);
        EXPECT_EQ(camera.IsValidToRender(), c.valid) << c.what;
    }
}

TEST_F(CameraTest, CheckConsistencyRepairsPlanesAndPath)
{
    struct Case
    {
        bool orthographic;
        float nearClip, farClip;
        int path;
        float expectedNear, expectedFar;
        int expectedPath;
    };
    // The near plane is repaired first and the far plane is then measured from the result. In the
    // second row near rises from 0.001 to 0.01, and far, now behind it, becomes 0.01 + 0.01 =
    // 0.02. An orthographic camera keeps its near plane, even a negative one, so the third row
    // gives 0.001 + 0.01 = 0.011. Paths are clamped to the range -1 to 3.
    const Case cases[] = {
        {false, 0.001f, 1000, 1, 0.01f, 1000, 1},
        {false, 0.001f, 0.005f, 1, 0.01f, 0.02f, 1},
        {true, 0.001f, 0.005f, 1, 0.001f, 0.011f, 1},
        {true, -5, 100, 1, -5, 100, 1},
        {false, 0.3f, 1000, -2, 0.3f, 1000, -1},
        {false, 0.3f, 1000, 7, 0.3f, 1000, 3},
        {false, 0.3f, 1000, 2, 0.3f, 1000, 2},
    };
    Camera& camera = Make();
    for (const Case& c : cases)
    {
        camera.SetOrthographic(c.orthographic);
        camera.SetNear(c.nearClip);
        camera.SetFar(c.farClip);
        camera.SetRenderingPath(c.path);
        camera.CheckConsistency();
        EXPECT_FLOAT_EQ(camera.GetNear(), c.expectedNear) << c.nearClip;
        EXPECT_FLOAT_EQ(camera.GetFar(), c.expectedFar) << c.farClip;
        EXPECT_EQ(camera.GetRenderingPath(), c.expectedPath) << c.path;
    }
}

TEST_F(CameraTest, RenderingPathFallsBackToForward)
{
    PlayerSettings* settings = static_cast<PlayerSettings*>(
        Object::Produce(ClassID(PlayerSettings), 0, kMemBaseObject, kCreateObjectDefault));
    // Path -1 defers to this setting, so the value 0 is what the first row expects. It differs
    // from the forward fallback of 1, which keeps the two outcomes apart.
    settings->m_MobileRenderingPath = 0;
    Object* previous = GetManagerPtrFromContext(ManagerContext::kPlayerSettings);
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, settings);
    const GraphicsCaps savedCaps = gGraphicsCaps;

    Matrix4x4f oblique;
    oblique.SetPerspective(60, 1, 0.3f, 1000);
    // A non-zero x or y term in the third row tilts the near plane, which is what makes the
    // projection oblique.
    oblique.Get(2, 1) = 0.25f;
    struct Case
    {
        const char* what;
        int path;
        bool supported;
        bool orthographic;
        bool obliqueProjection;
        int expected;
    };
    // Paths 0 and 1 are kept under every condition that rules out the others. Paths 2 and 3 need
    // support, a perspective camera and a near plane that is not oblique; each fallback row breaks
    // just one of these.
    const Case cases[] = {
        {"-1 takes the player setting", -1, true, false, false, 0},
        {"vertex lit stays", 0, false, true, true, 0},
        {"forward stays", 1, false, true, true, 1},
        {"light pre-pass when supported", 2, true, false, false, 2},
        {"deferred when supported", 3, true, false, false, 3},
        {"pre-pass unsupported", 2, false, false, false, 1},
        {"deferred unsupported", 3, false, false, false, 1},
        {"deferred orthographic", 3, true, true, false, 1},
        {"deferred with an oblique near plane", 3, true, false, true, 1},
        {"pre-pass with an oblique near plane", 2, true, false, true, 1},
    };
    Camera& camera = Make();
    for (const Case& c : cases)
    {
        gGraphicsCaps.supportsLightPrePass = c.supported;
        gGraphicsCaps.supportsDeferred = c.supported;
        camera.SetRenderingPath(c.path);
        camera.SetOrthographic(c.orthographic);
        // A custom projection stays on the camera until it is reset, so rows without one must
        // reset it or they would inherit the oblique matrix.
        if (c.obliqueProjection)
            camera.SetProjectionMatrix(oblique);
        else
            camera.ResetProjectionMatrix();
        EXPECT_EQ(camera.CalculateRenderingPath(), c.expected) << c.what;
    }

    gGraphicsCaps = savedCaps;
    // The earlier settings return to the context before these are destroyed, so the context does
    // not keep a dead pointer.
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, previous);
    DestroySingleObject(settings);
}

TEST_F(CameraTest, ProjectionMatrices)
{
    Camera& camera = Make();
    camera.SetAspect(2.0f);
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(5.0f);
    camera.SetNear(0.3f);
    camera.SetFar(1000.0f);
    Matrix4x4f expected;
    // The orthographic size is half the height, and half the width is that times the aspect: 5 × 2
    // = 10.
    expected.Get(0, 0) = 1.0f / 10.0f;
    expected.Get(1, 1) = 1.0f / 5.0f;
    expected.Get(2, 2) = -2.0f / (1000.0f - 0.3f);
    expected.Get(2, 3) = -(1000.0f + 0.3f) / (1000.0f - 0.3f);
    expected.Get(3, 3) = 1.0f;
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(camera.GetProjectionMatrix()[i], expected[i]) << i;
    Matrix4x4f skybox;
    camera.GetSkyboxProjectionMatrix(1.0f, skybox);
    // Depth is scaled by -2 / (far - near); with the requested near of 1 that is -2 / (1000 - 1),
    // not the camera's own 0.3.
    EXPECT_FLOAT_EQ(skybox.Get(2, 2), -2.0f / 999.0f) << "the implicit projection rebuilt with the asked near";

    // A custom matrix without an oblique near plane is the skybox's too; an oblique one leaves the skybox alone.
    camera.SetOrthographic(false);
    camera.SetFov(60.0f);
    Matrix4x4f custom;
    custom.SetPerspective(45.0f, 1.5f, 0.3f, 1000.0f);
    camera.SetProjectionMatrix(custom);
    camera.GetSkyboxProjectionMatrix(0.3f, skybox);
    // The tolerance grows with the size of the element, because the matrix is rebuilt from
    // recovered values and large terms lose more in rounding.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(skybox[i], custom[i], 1e-4f * std::max(1.0f, std::fabs(custom[i]))) << i;
    EXPECT_NEAR(camera.GetProjectionNear(), 0.3f, 0.3f * 1e-3f);
    EXPECT_NEAR(camera.GetProjectionFar(), 1000.0f, 1000.0f * 1e-3f);

    // An off-centre frustum: (-1, 3) × (-2, 2) at near 0.5. Asked at near 1 the frustum scales by 2.
    camera.SetNear(0.5f);
    camera.SetFar(100.0f);
    Matrix4x4f offCentre;
    // The frustum is 4 wide, so the scale is 2 × near / width = 0.25, and the shift in the next
    // line is (right + left) / width = (3 - 1) / 4 = 0.5.
    offCentre.Get(0, 0) = 2 * 0.5f / 4.0f;
    offCentre.Get(0, 2) = 2.0f / 4.0f;
    offCentre.Get(1, 1) = 2 * 0.5f / 4.0f;
    offCentre.Get(1, 2) = 0.0f;
    offCentre.Get(2, 2) = -(100.0f + 0.5f) / 99.5f;
    offCentre.Get(2, 3) = -2 * 100.0f * 0.5f / 99.5f;
    offCentre.Get(3, 2) = -1.0f;
    camera.SetProjectionMatrix(offCentre);
    camera.GetSkyboxProjectionMatrix(1.0f, skybox);
    // left -2, right 6, bottom -4, top 4 at near 1.
    EXPECT_FLOAT_EQ(skybox.Get(0, 0), 2.0f / 8.0f);
    EXPECT_FLOAT_EQ(skybox.Get(0, 2), 4.0f / 8.0f);
    EXPECT_FLOAT_EQ(skybox.Get(1, 1), 2.0f / 8.0f);
    EXPECT_FLOAT_EQ(skybox.Get(1, 2), 0.0f);
    // The depth terms do follow the requested near of 1: -(100 + 1) / (100 - 1), and below it -2 ×
    // 100 × 1 / (100 - 1).
    EXPECT_FLOAT_EQ(skybox.Get(2, 2), -101.0f / 99.0f);
    EXPECT_FLOAT_EQ(skybox.Get(2, 3), -200.0f / 99.0f);
    EXPECT_FLOAT_EQ(skybox.Get(3, 2), -1.0f);
    EXPECT_FLOAT_EQ(skybox.Get(3, 3), 0.0f);

    Matrix4x4f oblique = custom;
    oblique.Get(2, 0) = 0.1f;
    camera.SetProjectionMatrix(oblique);
    camera.GetSkyboxProjectionMatrix(1.0f, skybox);
    // The oblique matrix was copied from the centred one, whose shift is 0, so 0.5 can only come
    // from the off-centre matrix set before it.
    EXPECT_FLOAT_EQ(skybox.Get(0, 2), 0.5f) << "the last non-oblique matrix still serves the skybox";
    // The oblique matrix was built with a near plane of 0.3, so 0.5 shows that the camera's own
    // near value is returned instead.
    EXPECT_FLOAT_EQ(camera.GetProjectionNear(), 0.5f) << "off-diagonal terms: the fields";

    camera.ResetProjectionMatrix();
    EXPECT_TRUE(camera.IsImplicitProjectionMatrix());
    EXPECT_FLOAT_EQ(camera.GetProjectionMatrix().Get(0, 2), 0.0f);
}

TEST_F(CameraTest, MovingTheTransformDirtiesWorldToCamera)
{
    Camera& camera = Make(Vector3f(1, 2, 3));
    Vector3f p = camera.GetWorldToCameraMatrix().MultiplyPoint3(Vector3f(1, 2, 13));
    ExpectNear(p, Vector3f(0, 0, -10), 1e-5f, "ten in front looks down -z");
    // Both matrices have been read by now, so the move below has to invalidate results that are
    // already computed. This is a copy, kept for comparison after the move.
    const Matrix4x4f worldToClip = camera.GetWorldToClipMatrix();
    camera.GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(1, 2, 8));
    p = camera.GetWorldToCameraMatrix().MultiplyPoint3(Vector3f(1, 2, 13));
    ExpectNear(p, Vector3f(0, 0, -5), 1e-5f, "after the move");
    EXPECT_NE(camera.GetWorldToClipMatrix().Get(2, 3), worldToClip.Get(2, 3));
    ExpectNear(camera.GetCameraToWorldMatrix().GetPosition(), Vector3f(1, 2, 8), 1e-5f);
}

TEST_F(CameraTest, ConversionsUnderBothProjections)
{
    for (bool orthographic : { false, true })
    {
        SCOPED_TRACE(orthographic ? "orthographic" : "perspective");
        // Turned 90 degrees about y: forward is world +x.
        Camera& camera = Make(Vector3f(5, 1, -2), Vector3f(0, 90, 0));
        camera.SetOrthographic(orthographic);
        const Vector3f forward(1, 0, 0);

        bool ok = false;
        const Vector3f behind = camera.WorldToScreenPoint(Vector3f(0, 1, -2), &ok);
        if (!orthographic)
        {
            EXPECT_TRUE(ok);
            EXPECT_LT(behind.z, 0.0f) << "a point behind has negative depth";
        }
        // The camera stands at x = 5 and looks along +x, so a point at x = 0 lies five units
        // behind it, under either projection.
        EXPECT_NEAR(behind.z, -5.0f, 1e-4f);

        for (const Vector3f& screen : { Vector3f(500, 400, 10), Vector3f(123, 700, 10), Vector3f(0, 0, 37.5f) })
        {
            const Vector3f world = camera.ScreenToWorldPoint(screen);
            // The z of a screen point is the depth along the forward axis, not the distance along
            // the pixel's ray, so a point off the centre is further from the camera than z.
            EXPECT_NEAR(Dot(world - camera.GetPosition(), forward), screen.z, 1e-4f * std::max(1.0f, screen.z))
                << "in front by exactly z";
            const Vector3f back = camera.WorldToScreenPoint(world, &ok);
            EXPECT_TRUE(ok);
            ExpectNear(back, screen, 2e-3f, "world to screen to world");
            const Vector3f viewport = camera.WorldToViewportPoint(world);
            // Viewport coordinates are pixels divided by the 1000 × 800 window, with z passed
            // through unchanged.
            ExpectNear(viewport, Vector3f(screen.x / 1000, screen.y / 800, screen.z), 1e-5f);
            ExpectNear(camera.ViewportToWorldPoint(viewport), world, 2e-3f);
        }

        const Ray ray = camera.ScreenPointToRay(Vector2f(500, 400));
        ExpectNear(ray.GetDirection(), forward, 1e-4f, "the centre ray looks forward");
        EXPECT_NEAR(Dot(ray.GetOrigin() - camera.GetPosition(), forward), 0.3f, 1e-4f) << "starting at the near plane";
        // The top right corner of the window, where a perspective ray leans furthest from the
        // forward axis and an orthographic one does not lean at all.
        const Ray corner = camera.ScreenPointToRay(Vector2f(1000, 800));
        EXPECT_NEAR(Magnitude(corner.GetDirection()), 1.0f, 1e-5f);
        if (orthographic)
            ExpectNear(corner.GetDirection(), forward, 1e-5f, "parallel rays");
        else
            EXPECT_GT(corner.GetDirection().y, 0.1f) << "the top corner's ray rises";
    }
}

TEST_F(CameraTest, ConversionsThatCannotBeComputedGiveTheZeroPoint)
{
    Camera& camera = Make(Vector3f(0, 0, 0));
    // On the camera's own plane a perspective projection has w = 0.
    bool ok = true;
    // ok starts out true, so the check below proves that the failing call writes false to it.
    EXPECT_EQ(camera.WorldToScreenPoint(Vector3f(3, 4, 0), &ok), Vector3f::zero);
    EXPECT_FALSE(ok);

    // A zero-size camera (or window): no conversion through its rectangle divides by zero.
    struct Case
    {
        const char* what;
        Rectf window;
        Rectf viewport;
    };
    const Case cases[] = {
        {"zero-width window", Rectf(0, 0, 0, 800), Rectf(0, 0, 1, 1)},
        {"zero-height window", Rectf(0, 0, 1000, 0), Rectf(0, 0, 1, 1)},
        {"zero-size viewport", Rectf(0, 0, 1000, 800), Rectf(0.5f, 0.5f, 0, 0)},
    };
    for (const Case& c : cases)
    {
        GetRenderManager().SetWindowRect(c.window);
        camera.SetNormalizedViewportRect(c.viewport);
        EXPECT_EQ(camera.ScreenToWorldPoint(Vector3f(10, 10, 10)), Vector3f::zero) << c.what;
        EXPECT_EQ(camera.ScreenToViewportPoint(Vector3f(10, 10, 10)), Vector3f::zero) << c.what;
        EXPECT_EQ(camera.ViewportToWorldPoint(Vector3f(0.5f, 0.5f, 10)), Vector3f::zero) << c.what;
        Vector3f out(1, 1, 1);
        // The output starts at (1, 1, 1), so finding zero afterwards shows that it is written on
        // failure too. The identity matrix can be inverted, which leaves the empty rectangle as
        // the only cause of the failure.
        EXPECT_FALSE(CameraUnProject(Vector3f(10, 10, 10), camera.GetCameraToWorldMatrix(), Matrix4x4f::identity,
                                     camera.GetScreenViewportRectInt(), out, false))
            << c.what;
        EXPECT_EQ(out, Vector3f::zero) << c.what;
        const Ray ray = camera.ScreenPointToRay(Vector2f(10, 10));
        // With no usable rectangle the ray still has a valid form: it starts at the camera and
        // points forward, which is +z for this unturned camera.
        EXPECT_EQ(ray.GetOrigin(), camera.GetPosition()) << c.what;
        EXPECT_EQ(ray.GetDirection(), Vector3f(0, 0, 1)) << c.what;
    }
}

TEST_F(CameraTest, ViewportToCameraPointLiesOnTheRayOfItsViewportPoint)
{
    Camera& camera = Make();
    camera.SetAspect(1.25f);
    for (bool orthographic : { false, true })
    {
        camera.SetOrthographic(orthographic);
        const Matrix4x4f& projection = camera.GetProjectionMatrix();
        for (float depth : { 0.3f, 10.0f, 1000.0f })
            for (const Vector2f& v : { Vector2f(0.5f, 0.5f), Vector2f(0.9f, 0.2f), Vector2f(0, 1) })
            {
                // The point comes back with a positive z equal to the depth, while the projection
                // looks down -z, so the sign is flipped before projecting it below.
                const Vector3f p = camera.ViewportToCameraPoint(Vector3f(v.x, v.y, depth));
                EXPECT_FLOAT_EQ(p.z, depth);
                // Projected back at camera-space depth -depth, the point lands on its viewport point.
                const Vector4f clip = MultiplyVector4(projection, Vector4f(p.x, p.y, -depth, 1));
                // Viewport 0 to 1 maps to -1 to 1 after the division by w: 0.9 becomes 0.8, and
                // 0.2 becomes -0.6.
                EXPECT_NEAR(clip.x / clip.w, 2 * v.x - 1, 1e-3f) << orthographic << " depth " << depth;
                EXPECT_NEAR(clip.y / clip.w, 2 * v.y - 1, 1e-3f) << orthographic << " depth " << depth;
            }
    }
}

TEST_F(CameraTest, FarPlaneWorldLengthSpansTheRectangleAtTheFarPlane)
{
    Camera& camera = Make();
    // An orthographic view is equally wide at every depth, so the far distance does not enter the
    // result: the full width is 2 × 5 × 1000 / 800 = 12.5.
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(5);
    // 1000 × 800 window: half height 5, half width 6.25.
    EXPECT_NEAR(camera.CalculateFarPlaneWorldSpaceLength(), 12.5f, 1e-3f);
}
