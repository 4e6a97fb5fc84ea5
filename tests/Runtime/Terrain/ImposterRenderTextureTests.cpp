// The imposter texture on the recording device: texture width and image rectangles, the hidden camera, when the
// images are rendered over a scripted view, and the billboard factors of the last pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Terrain/ImposterRenderTexture.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
const float kDegToRad = 0.017453292f;
}

// Checks the two static layout functions on their own: the texture width chosen for a list of
// image widths, then the rectangles laid out in that width.
TEST(ImposterLayout, WidthAndRectangles)
{
    // The expected width is the sum of the image widths plus one pixel each, taken to the nearest
    // power of two and capped at 2048. Four images of 256 give 1028 and so 1024; twelve give 3084,
    // which would go to 4096 without the cap.
    const struct
    {
        const char* what;
        std::vector<int> widths;
        int width;
    } cases[] = {{"aspects 0.5 and 2", {128, 256}, 512},
                 {"four of aspect 1", {256, 256, 256, 256}, 1024},
                 {"twelve of aspect 1: capped", std::vector<int>(12, 256), 2048},
                 {"one narrow image", {64}, 64},
                 {"tie goes up: 96 between 64 and 128", {95}, 128}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int width = ImposterRenderTexture::ComputeTextureWidth(c.widths);
        EXPECT_EQ(width, c.width);
        const std::vector<Rectf> areas = ImposterRenderTexture::ComputeAreas(c.widths, width);
        ASSERT_EQ(areas.size(), c.widths.size());
        float total = 0.0f;
        // The last image counts its spacing pixel too, which is why the shares add up to slightly
        // less than the whole width.
        for (int w : c.widths)
            total += (float)(w + 1);
        float offset = 0.0f;
        for (size_t i = 0; i < areas.size(); ++i)
        {
            // Shares are fractions of the total, not of the texture, so images are scaled to fit
            // the chosen width. For 128 out of 386 in 512 pixels the share is about 169.8 pixels,
            // and the rectangle keeps 167.8 after losing one texel on either side.
            const float share = (float)c.widths[i] / total;
            EXPECT_FLOAT_EQ(areas[i].x, offset + 1.0f / (float)width);
            EXPECT_EQ(areas[i].y, 0.0f);
            EXPECT_FLOAT_EQ(areas[i].width, share - 2.0f / (float)width);
            EXPECT_EQ(areas[i].height, 1.0f);
            offset += share;
        }
    }
    // W = 386 for the first case (128 + 1 + 256 + 1); the second image starts after the first's share.
    const std::vector<Rectf> areas = ImposterRenderTexture::ComputeAreas({128, 256}, 512);
    EXPECT_FLOAT_EQ(areas[1].x, 128.0f / 386.0f + 1.0f / 512.0f);
}

namespace
{
// Gives a test two prototypes with aspects 0.5 and 2 and a viewer camera to turn. The prototypes
// have no mesh or billboard material, so an update clears the texture without drawing trees unless
// a test adds them.
class ImposterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The capabilities are global, so they are saved before being changed and put back at the
        // end of TearDown for the tests that follow.
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps.hasRenderTextureMipmaps = true;
        // Format 0 is the colour format the imposter textures are later checked to have.
        gGraphicsCaps.supportsRenderTextureFormat[0] = true;
        m_Data = static_cast<TerrainData*>(
            Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault));
        std::vector<TreeDatabase::Prototype>& prototypes = m_Data->GetTreeDatabase().GetPrototypes();
        prototypes.resize(2);
        prototypes[0].m_TreeAspect = 0.5f;
        prototypes[1].m_TreeAspect = 2.0f;
        m_Viewer = &NewCamera("Viewer");
    }
    void TearDown() override
    {
        // The imposter was built on the tree database, so it is released before the prototypes are
        // cleared and the data destroyed.
        m_Imposter.reset();
        DestroyCamera(*m_Viewer);
        m_Data->GetTreeDatabase().GetPrototypes().clear();
        DestroySingleObject(m_Data);
        gGraphicsCaps = m_SavedCaps;
    }
    // Sets the viewer's rotation outright rather than adding to it, so calling it twice with equal
    // angles leaves the view still.
    void Turn(float pitchDegrees, float yawDegrees, float rollDegrees = 0.0f)
    {
        m_Viewer->GetGameObject().QueryComponentTransform()->SetLocalEulerAngles(
            Vector3f(pitchDegrees, yawDegrees, rollDegrees));
    }

    CameraFixture m_Fixture;
    GraphicsCaps m_SavedCaps;
    TerrainData* m_Data = nullptr;
    Camera* m_Viewer = nullptr;
    std::unique_ptr<ImposterRenderTexture> m_Imposter;
};
}

TEST_F(ImposterTest, TexturesAndTheHiddenCamera)
{
    m_Imposter = std::make_unique<ImposterRenderTexture>(m_Data->GetTreeDatabase());
    ImposterRenderTexture& imposter = *m_Imposter;
    for (RenderTexture* texture : {imposter.GetPlainTexture(), imposter.GetMipmappedTexture()})
    {
        ASSERT_NE(texture, nullptr);
        EXPECT_STREQ(texture->GetName(), "Tree Imposter Texture");
        EXPECT_EQ(texture->GetHideFlags(), 61);
        EXPECT_EQ(texture->GetWidth(), 512);
        EXPECT_EQ(texture->GetHeight(), 256);
        EXPECT_EQ((int)texture->GetColorFormat(), 0);
        EXPECT_FLOAT_EQ(texture->GetMipMapBias(), -1.0f);
        EXPECT_FALSE(texture->GetSRGBReadWrite());
    }
    EXPECT_FALSE(imposter.GetPlainTexture()->GetMipMap());
    EXPECT_TRUE(imposter.GetMipmappedTexture()->GetMipMap());
    EXPECT_EQ(imposter.GetTexture(), imposter.GetMipmappedTexture()) << "mip-mapped at first";
    ASSERT_EQ(imposter.GetAreas().size(), 2u);

    Camera& camera = *imposter.GetCamera();
    EXPECT_STREQ(camera.GetGameObject().GetName(), "Imposter Camera");
    EXPECT_EQ(camera.GetGameObject().GetHideFlags(), 61);
    EXPECT_TRUE(camera.GetGameObject().IsActive());
    // The camera's object is active but the camera itself is disabled, so it renders only when the
    // imposter asks it to.
    EXPECT_FALSE(camera.GetEnabled());
    EXPECT_TRUE(camera.GetOrthographic());
    // An empty culling mask keeps ordinary scene objects out of the images.
    EXPECT_EQ(camera.GetCullingMask(), 0u);
    EXPECT_EQ(camera.GetClearFlags(), (int)Camera::kSolidColor);
    EXPECT_EQ(camera.GetBackgroundColor(), ColorRGBAf(0.2f, 0.2f, 0.2f, 0.0f));
    EXPECT_EQ(camera.GetTargetTexture(), imposter.GetMipmappedTexture());
    // Infinity equals no real pitch, so no view can pass for the one last rendered before the
    // first update.
    EXPECT_TRUE(std::isinf(imposter.GetLastAngleX()));
}

TEST_F(ImposterTest, RendersOnlyWhenTheViewTurns)
{
    m_Imposter = std::make_unique<ImposterRenderTexture>(m_Data->GetTreeDatabase());
    ImposterRenderTexture& imposter = *m_Imposter;
    Turn(10, 20);
    // The first call renders (the texture has no surfaces yet) into the mip-mapped texture it starts with.
    imposter.UpdateImposters(*m_Viewer);
    EXPECT_NEAR(imposter.GetLastAngleX(), 10 * kDegToRad, 1e-4f);
    EXPECT_NEAR(imposter.GetLastAngleY(), 20 * kDegToRad, 1e-4f);
    ASSERT_TRUE(imposter.GetTexture()->IsCreated()) << "rendering made the surfaces";

    // One turn of the viewer followed by a number of update calls that must all behave alike:
    // whether they render, whether UpdateImposters reports a switch of texture, and which texture
    // is then in use.
    struct Step
    {
        const char* what;
        float pitch, yaw, roll;
        int calls;
        bool renders;
        bool changed;
        bool mipmapped;
    };
    // The steps build on each other and their order matters. Turning renders into the plain
    // texture. After 16 still calls the 17th renders once into the mip-mapped one, and it stays in
    // use until pitch or yaw changes again.
    const Step steps[] = {
        {"turning: into the plain texture", 11, 20, 0, 1, true, true, false},
        {"turning on: plain again, no change of texture", 12, 21, 0, 1, true, false, false},
        {"still for 16 calls", 12, 21, 0, 16, false, false, false},
        {"the next still call: once into the mip-mapped texture", 12, 21, 0, 1, true, true, true},
        {"still on", 12, 21, 0, 5, false, false, true},
        {"a roll alone never renders", 12, 21, 30, 3, false, false, true},
        {"turning by a degree: back to the plain texture", 12, 22, 30, 1, true, true, false},
        {"pitch too", 13, 22, 30, 1, true, false, false},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        // The viewer turns once per step, so only the first call can see a new angle; later calls
        // of the same step count as still.
        Turn(step.pitch, step.yaw, step.roll);
        for (int i = 0; i < step.calls; ++i)
        {
            RecordingGfxDevice& device = recordinggfx::Current();
            const size_t clears = device.CountOf("Clear");
            const bool changed = imposter.UpdateImposters(*m_Viewer);
            EXPECT_EQ(changed, step.changed);
            // Rendering shows up as at least one more clear on the recording device. The
            // prototypes have nothing to draw, so draw calls could not be used for this.
            EXPECT_EQ(device.CountOf("Clear") > clears, step.renders) << "call " << i;
            EXPECT_EQ(imposter.UsesMipmapped(), step.mipmapped);
        }
        EXPECT_EQ(imposter.GetCamera()->GetTargetTexture(), imposter.GetTexture());
    }
}

TEST_F(ImposterTest, BillboardParams)
{
    m_Imposter = std::make_unique<ImposterRenderTexture>(m_Data->GetTreeDatabase());
    // The first factor is 1 minus the cosine of the pitch. The second is 0.1 at 0 and 40 degrees,
    // 0.5 at 65 and 1 at 90. The sign of the pitch makes no difference, and 350 degrees counts as
    // 10 below zero: 1 − cos 10° is about 0.015.
    const struct
    {
        float degrees;
        float a, b;
    } cases[] = {{90, 1.0f, 1.0f},
                 {0, 0.0f, 0.1f},
                 {40, 1.0f - std::cos(40 * kDegToRad), 0.1f},
                 {65, 1.0f - std::cos(65 * kDegToRad), 0.5f},
                 {-65, 1.0f - std::cos(65 * kDegToRad), 0.5f},
                 {350, 1.0f - std::cos(10 * kDegToRad), 0.1f}};
    for (const auto& c : cases)
    {
        m_Imposter->SetLastAngles(c.degrees * kDegToRad, 0.0f);
        float a = 0, b = 0;
        m_Imposter->GetBillboardParams(a, b);
        EXPECT_NEAR(a, c.a, 1e-4f) << c.degrees;
        EXPECT_NEAR(b, c.b, 1e-4f) << c.degrees;
    }
}

TEST_F(ImposterTest, OneImageIsFramedByItsPrototype)
{
    std::vector<TreeDatabase::Prototype>& prototypes = m_Data->GetTreeDatabase().GetPrototypes();
    Mesh* mesh = CreateObjectFromCode<Mesh>();
    Korva::Material* material = CreateObjectFromCode<Korva::Material>();
    prototypes[0].m_Mesh = mesh;
    prototypes[0].m_BillboardMaterials.push_back(material);
    prototypes[0].m_TreeHeight = 6.0f;
    prototypes[0].m_TreeTop = 7.0f;
    prototypes[0].m_TreeWidth = 3.0f;
    m_Imposter = std::make_unique<ImposterRenderTexture>(m_Data->GetTreeDatabase());
    Camera& camera = *m_Imposter->GetCamera();
    Transform& transform = *camera.GetGameObject().QueryComponentTransform();
    transform.SetLocalEulerAngles(Vector3f(30, 45, 0));

    const Rectf area = m_Imposter->GetAreas()[0];
    m_Imposter->UpdateImposter(area, 0);
    // The camera aims at the middle of the tree, half its height below the top: 7 − 6 / 2 = 4.
    // From there it stands 18 units back along its own view direction, so the offset turns with
    // the camera.
    const Vector3f expected = Vector3f(0, 7 - 3, 0) + transform.TransformDirection(Vector3f(0, 0, -18));
    const Vector3f position = transform.GetPosition();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(position[i], expected[i], 1e-4f);
    // The orthographic size is half the view's height: the larger of 6 and 3, halved, is 3.
    EXPECT_EQ(camera.GetOrthographicSize(), 3.0f);
    EXPECT_EQ(camera.GetAspect(), 0.5f);
    EXPECT_EQ(camera.GetNormalizedViewportRect(), area);
    // The images share one texture, so drawing one must not clear those already drawn.
    EXPECT_EQ(camera.GetClearFlags(), (int)Camera::kDontClear);

    // Without billboard materials (or a mesh) the prototype's image is skipped: the camera stays where it was.
    m_Imposter->UpdateImposter(m_Imposter->GetAreas()[1], 1);
    EXPECT_EQ(transform.GetPosition(), position);
    EXPECT_EQ(camera.GetNormalizedViewportRect(), area);

    m_Imposter.reset();
    // The prototype lets go of the material before it is destroyed, so the list does not hold a
    // dead pointer.
    prototypes[0].m_BillboardMaterials.clear();
    DestroySingleObject(material);
    DestroySingleObject(mesh);
}
