// Camera clean-up runs under the object-creation lock: it must not load the target texture it points at (loading
// takes the persistent manager's lock, the opposite order to loading a file).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Serialize/PersistentManager/PersistentTestSupport.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
class CameraCleanupFaultTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializePersistentTestClasses(); }
    void SetUp() override { recordinggfx::Install(); }
    void TearDown() override
    {
        for (int id : m_Loaded)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        recordinggfx::Uninstall();
    }

    FixtureFolder m_Folder;
    std::vector<int> m_Loaded;
};

TEST_F(CameraCleanupFaultTest, DestroyingACameraLeavesItsUnloadedTargetTextureUnloaded)
{
    DataBuilder builder;
    BuiltFile& file = builder.AddFile("cameras");
    Camera* camera = file.Produce<Camera>();
    RenderTexture* texture = file.Produce<RenderTexture>();
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(texture, nullptr);
    texture->SetWidth(64);
    texture->SetHeight(32);
    camera->SetTargetTexture(texture);
    const std::string probe = m_Folder.Path("x");
    ASSERT_TRUE(builder.WriteFiles(probe.substr(0, probe.size() - 2)));
    m_Folder.Adopt(m_Folder.Path("cameras"));
    builder.DestroyObjects();

    const std::string path = m_Folder.Path("cameras");
    const int cameraID = GetPersistentManager().GetInstanceIDFromPathAndFileID(path.c_str(), 1);
    const int textureID = GetPersistentManager().GetInstanceIDFromPathAndFileID(path.c_str(), 2);
    m_Loaded = { cameraID, textureID };
    PPtr<Camera> loaded;
    loaded.SetInstanceID(cameraID);
    Camera* loadedCamera = loaded;
    ASSERT_NE(loadedCamera, nullptr);
    // The camera's awake loaded the target: unloaded again (not destroyed), it stays in the file, to be read on
    // demand.
    if (Object* target = Object::IDToPointer(textureID))
        UnloadObject(target);
    ASSERT_EQ(Object::IDToPointer(textureID), nullptr);

    DestroySingleObject(loadedCamera);
    EXPECT_EQ(Object::IDToPointer(cameraID), nullptr);
    EXPECT_EQ(Object::IDToPointer(textureID), nullptr) << "the camera's clean-up loaded its target texture";
}
}
