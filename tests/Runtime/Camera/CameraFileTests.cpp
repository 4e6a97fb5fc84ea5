/*
 * Checks that a camera's settings survive being saved and loaded, and that data in an older layout
 * still reads. The first test builds two cameras and a texture, writes them to a file, destroys
 * the originals and compares what loads from the file with what was set, by getter and by streamed
 * bytes. The second checks the names, order and flags of the generated type tree, then feeds a
 * hand-written old layout through the safe reader. Both run on a recording graphics device, which
 * stays installed until the loaded objects are destroyed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Serialize/PersistentManager/PersistentTestSupport.h"
#include "Runtime/Serialize/PersistentManager/FixtureFileTest.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// The stored layout of an old camera, whose orthographic flag was named "is ortho graphic" (its fields after the
// behaviour's flag, which the test's tree leaves out together with the object's base).
struct OldCameraLayout
{
    unsigned clearFlags = 3;
    ColorRGBAf background = ColorRGBAf(0.25f, 0.5f, 0.75f, 1.0f);
    Rectf viewport = Rectf(0.1f, 0.2f, 0.3f, 0.4f);
    float nearClip = 2, farClip = 300, fov = 40;
    // A one-byte flag at offset 48, after 4 + 16 + 16 + 12 bytes of other fields. The Align call
    // in Transfer pads it, so size starts at 52.
    bool orthographic = true;
    float size = 7;
    static const char* GetTypeString() { return "Camera"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(clearFlags, "m_ClearFlags");
        transfer.Transfer(background, "m_BackGroundColor");
        transfer.Transfer(viewport, "m_NormalizedViewPortRect");
        transfer.Transfer(nearClip, "near clip plane");
        transfer.Transfer(farClip, "far clip plane");
        transfer.Transfer(fov, "field of view");
        transfer.Transfer(orthographic, "is ortho graphic");
        transfer.Align();
        transfer.Transfer(size, "orthographic size");
    }
};

// Gives the camera's streamed bytes in native order. Called before saving and after loading, it
// lets the two states be compared as a whole.
std::vector<uint8_t> WriteCamera(Camera& camera)
{
    return WriteStreamed([&](StreamedBinaryWrite<false>& writer) { camera.VirtualRedirectTransfer(writer); });
}

// Every field off its default.
void Configure(Camera& camera)
{
    camera.SetClearFlags(Camera::kDontClear);
    camera.SetBackgroundColor(ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f));
    camera.SetNormalizedViewportRect(Rectf(0.1f, 0.2f, 0.5f, 0.6f));
    camera.SetNear(1.5f);
    camera.SetFar(250.0f);
    camera.SetFov(35.0f);
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(3.5f);
    camera.SetDepth(-2.0f);
    camera.SetCullingMask(0x00F0F0F0u);
    camera.SetRenderingPath(3);
    camera.SetTargetDisplay(2);
    camera.SetHDR(true);
    camera.SetUseOcclusionCulling(false);
    camera.SetStereoConvergence(4.5f);
    camera.SetStereoSeparation(0.05f);
}

class CameraFileTest : public FixtureFileTest
{
protected:
    void SetUp() override { recordinggfx::Install(); }
    void TearDown() override
    {
        // Loaded cameras and textures go first, while the device is still installed.
        DestroyLoaded();
        recordinggfx::Uninstall();
    }
};
}

TEST_F(CameraFileTest, ACameraWithEveryFieldChangedLoadsAndWritesBackTheSameBytes)
{
    DataBuilder builder;
    BuiltFile& file = builder.AddFile("cameras");
    // The order of the Produce calls matters: the loads below ask for file ID 1 and get this
    // camera, and for 2 to get the targeted one.
    Camera* camera = file.Produce<Camera>();
    Camera* targeted = file.Produce<Camera>();
    RenderTexture* texture = file.Produce<RenderTexture>();
    ASSERT_NE(camera, nullptr);
    Configure(*camera);
    texture->SetWidth(320);
    texture->SetHeight(200);
    // The texture goes to the second camera, so the byte comparison of the first involves no
    // target texture.
    targeted->SetTargetTexture(texture);
    // Taken now because DestroyObjects below ends the camera's life.
    const std::vector<uint8_t> written = WriteCamera(*camera);
    const std::string probe = m_Folder.Path("x");
    // WriteFiles wants the folder itself, so the separator and the x are cut from the probe path:
    // dir/x becomes dir.
    ASSERT_TRUE(builder.WriteFiles(probe.substr(0, probe.size() - 2)));
    m_Folder.Adopt(m_Folder.Path("cameras"));
    // With the originals gone, the loads below have to create their objects from the file.
    builder.DestroyObjects();

    const std::string path = m_Folder.Path("cameras");
    Camera* loaded = Load<Camera>(path, 1);
    ASSERT_NE(loaded, nullptr);
    // The number 4 is the value of kDontClear, set by Configure.
    EXPECT_EQ(loaded->GetClearFlags(), 4);
    EXPECT_EQ(loaded->GetBackgroundColor(), ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(loaded->GetNormalizedViewportRect(), Rectf(0.1f, 0.2f, 0.5f, 0.6f));
    EXPECT_EQ(loaded->GetNear(), 1.5f);
    EXPECT_EQ(loaded->GetFar(), 250.0f);
    EXPECT_EQ(loaded->GetFov(), 35.0f);
    EXPECT_TRUE(loaded->GetOrthographic());
    EXPECT_EQ(loaded->GetOrthographicSize(), 3.5f);
    EXPECT_EQ(loaded->GetDepth(), -2.0f);
    EXPECT_EQ(loaded->GetCullingMask(), 0x00F0F0F0u);
    EXPECT_EQ(loaded->GetRenderingPath(), 3);
    EXPECT_EQ(loaded->GetTargetDisplay(), 2u);
    EXPECT_TRUE(loaded->GetHDR());
    EXPECT_FALSE(loaded->GetUseOcclusionCulling());
    EXPECT_EQ(loaded->GetStereoConvergence(), 4.5f);
    EXPECT_EQ(loaded->GetStereoSeparation(), 0.05f);
    // Also covers stored fields that the getters above do not show.
    EXPECT_EQ(WriteCamera(*loaded), written) << "a streamed write of the loaded camera";

    Camera* loadedTargeted = Load<Camera>(path, 2);
    ASSERT_NE(loadedTargeted, nullptr);
    RenderTexture* loadedTexture = loadedTargeted->GetTargetTexture();
    ASSERT_NE(loadedTexture, nullptr);
    // The texture came in through the camera's reference, not through Load, so it is added by hand
    // for DestroyLoaded to find.
    m_Loaded.push_back(loadedTexture->GetInstanceID());
    EXPECT_EQ(loadedTexture->GetWidth(), 320);
    EXPECT_EQ(loadedTexture->GetHeight(), 200);
    // This camera keeps its default viewport, which spans the whole 320 by 200 target.
    EXPECT_EQ(loadedTargeted->GetCameraRect(false), Rectf(0, 0, 320, 200));
}

TEST_F(CameraFileTest, TheFieldLayoutAndTheOldOrthographicName)
{
    Camera* camera =
        static_cast<Camera*>(Object::Produce(ClassID(Camera), 0, kMemBaseObject, kCreateObjectDefault));
    // Sets the defaults, among them the depth of 0 that the last check expects to find untouched.
    camera->Reset();
    TypeTree tree;
    GenerateTypeTree(*camera, &tree);
    std::vector<std::string> names;
    std::vector<uint32_t> flags;
    for (TypeTreeIterator field = tree.Root().Children(); !field.IsNull(); field = field.Next())
    {
        names.push_back(field.Name());
        flags.push_back(field.GetNode().m_MetaFlag);
    }
    const std::vector<std::string> expected = {
        "m_GameObject", "m_Enabled", "m_ClearFlags", "m_BackGroundColor", "m_NormalizedViewPortRect",
        "near clip plane", "far clip plane", "field of view", "orthographic", "orthographic size", "m_Depth",
        "m_CullingMask", "m_RenderingPath", "m_TargetTexture", "m_TargetDisplay", "m_HDR", "m_OcclusionCulling",
        "m_StereoConvergence", "m_StereoSeparation"};
    // Asserted because the flag checks below go by position in this list: 2 is m_ClearFlags, 8
    // orthographic, 15 m_HDR and 16 m_OcclusionCulling.
    ASSERT_EQ(names, expected);
    EXPECT_EQ(tree.Root().GetNode().m_Version, 2);
    EXPECT_NE(flags[2] & 2048u, 0u);
    EXPECT_NE(flags[3] & 2048u, 0u);
    EXPECT_NE(flags[7] & 2048u, 0u);
    EXPECT_EQ(flags[4] & 2048u, 0u);
    EXPECT_NE(flags[8] & kAlignBytesFlag, 0u) << "aligned after orthographic";
    EXPECT_NE(flags[16] & kAlignBytesFlag, 0u) << "aligned after the occlusion flag";
    // m_HDR and m_OcclusionCulling lie side by side and are padded once, after the second.
    EXPECT_EQ(flags[15] & kAlignBytesFlag, 0u);

    // An old camera's fields, its flag under the old name, read through the stored layout.
    OldCameraLayout old;
    TypeTree oldTree;
    BuildTypeTree(old, oldTree);
    const std::vector<uint8_t> bytes = WriteInByteOrder(old, false);
    // The tree describes the old layout, so the reader looks up the camera's fields there by name,
    // and the flag has to be found as "is ortho graphic".
    const SafeReadResult result =
        SafeReadWith(oldTree, bytes, false, [&](SafeBinaryRead& reader) { camera->VirtualRedirectTransfer(reader); });
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_TRUE(camera->GetOrthographic());
    EXPECT_EQ(camera->GetOrthographicSize(), 7.0f);
    EXPECT_EQ(camera->GetClearFlags(), 3);
    EXPECT_EQ(camera->GetNear(), 2.0f);
    EXPECT_EQ(camera->GetFov(), 40.0f);
    EXPECT_EQ(camera->GetDepth(), 0.0f) << "fields the old layout lacks keep their values";
    // Produced directly rather than loaded from a file, so the fixture does not know this camera
    // and the test destroys it.
    DestroySingleObject(camera);
}
