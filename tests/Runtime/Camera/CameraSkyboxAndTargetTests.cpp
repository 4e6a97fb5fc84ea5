// A camera's own skybox component, the anti-aliasing it asks of its target texture, and the time its clears take
// in the device's frame statistics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CameraTestSupport.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Reset runs before the material is handed out, so callers get an initialised object. They own it
// and must end it with DestroySingleObject.
Korva::Material* NewMaterial()
{
    Korva::Material* material = static_cast<Korva::Material*>(
        Object::Produce(ClassID(Material), 0, kMemBaseObject, kCreateObjectDefault));
    material->Reset();
    return material;
}

// The component belongs to the camera's game object, so tests do not destroy it themselves; it
// goes with DestroyCamera.
Skybox& AddSkybox(Camera& camera)
{
    KorvaStr error;
    Korva::Component* added = AddComponent(camera.GetGameObject(), ClassID(Skybox), nullptr, &error);
    EXPECT_TRUE(error.empty()) << error.c_str();
    return *static_cast<Skybox*>(added);
}
}

TEST(CameraSkybox, TheClassAndItsStoredForm)
{
    InitializeCameraTestClasses();
    EXPECT_EQ(45, ClassID(Skybox));
    EXPECT_EQ(std::string("Skybox"), Object::ClassIDToString(45));
    EXPECT_EQ(ClassID(Behaviour), Object::GetSuperClassID(45));
    EXPECT_FALSE(ClassListIsAbstract(45));

    Skybox* skybox = static_cast<Skybox*>(Object::Produce(ClassID(Skybox), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(nullptr, skybox);
    skybox->Reset();
    TypeTree tree;
    GenerateTypeTree(*skybox, &tree);
    std::vector<std::string> names;
    // Walks only the direct children of the root, so the list holds the top-level fields in stored
    // order and nothing nested inside them. A field added, renamed or moved in the stored form
    // changes this list.
    for (TypeTreeIterator field = tree.Root().Children(); !field.IsNull(); field = field.Next())
        names.push_back(field.Name());
    EXPECT_EQ((std::vector<std::string>{"m_GameObject", "m_Enabled", "m_Material"}), names);

    // The material and the enabled flag come back from the stored bytes.
    Korva::Material* material = NewMaterial();
    skybox->SetMaterial(material);
    skybox->SetEnabled(false);
    dynamic_array<uint8_t> bytes;
    WriteObjectToVector(*skybox, &bytes);
    // Reading goes into a second, freshly reset object, so the values checked below come from the
    // bytes and not from the object that wrote them.
    Skybox* read = static_cast<Skybox*>(Object::Produce(ClassID(Skybox), 0, kMemBaseObject, kCreateObjectDefault));
    read->Reset();
    ReadObjectFromVector(read, bytes);
    // The same pointer is expected, not an equal copy: the stored form refers to the material,
    // which therefore has to stay alive until after this check.
    EXPECT_EQ(material, read->GetMaterial());
    EXPECT_FALSE(read->GetEnabled());
    DestroySingleObject(read);
    DestroySingleObject(skybox);
    DestroySingleObject(material);
}

TEST(CameraSkybox, AnEnabledComponentWithAMaterialIsTheCamerasSkybox)
{
    CameraFixture fixture;
    RenderSettings* settings = static_cast<RenderSettings*>(
        Object::Produce(ClassID(RenderSettings), 0, kMemBaseObject, kCreateObjectDefault));
    settings->Reset();
    // The render settings are shared through the manager context, so the earlier pointer is kept
    // and put back at the end for the tests that follow.
    Object* previous = GetManagerFromContext(ManagerContext::kRenderSettings);
    SetManagerPtrInContext(ManagerContext::kRenderSettings, settings);
    Korva::Material* sceneSky = NewMaterial();
    Korva::Material* ownSky = NewMaterial();
    settings->SetSkyboxMaterial(PPtr<Korva::Material>(sceneSky));

    Camera& camera = NewCamera("Main");
    EXPECT_EQ(sceneSky, camera.GetSkyboxMaterial()) << "no component";
    Skybox& skybox = AddSkybox(camera);
    struct Case
    {
        const char* what;
        bool enabled;
        Korva::Material* material;
        Korva::Material* expected;
    };
    // The component wins only when it is both enabled and has a material; failing either one, the
    // scene's material from the render settings is returned.
    const Case cases[] = {
        {"enabled with a material", true, ownSky, ownSky},
        {"disabled", false, ownSky, sceneSky},
        {"enabled without a material", true, nullptr, sceneSky},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        skybox.SetEnabled(c.enabled);
        skybox.SetMaterial(c.material);
        EXPECT_EQ(c.expected, camera.GetSkyboxMaterial());
    }
    // A material that is gone leaves the scene's.
    skybox.SetEnabled(true);
    skybox.SetMaterial(ownSky);
    // The component still refers to the material when it is destroyed, so the camera has to notice
    // the dead reference and fall back instead of returning it.
    DestroySingleObject(ownSky);
    EXPECT_EQ(sceneSky, camera.GetSkyboxMaterial());

    DestroyCamera(camera);
    // The context gets its earlier pointer back before the settings are destroyed, so it is not
    // left pointing at a destroyed object.
    SetManagerPtrInContext(ManagerContext::kRenderSettings, previous);
    DestroySingleObject(settings);
    DestroySingleObject(sceneSky);
}

TEST(CameraTargets, AntiAliasingComesFromTheTargetTexture)
{
    CameraFixture fixture;
    // The capabilities are a global that the rows overwrite, so a whole copy is taken here and
    // restored on the last line.
    const GraphicsCaps saved = gGraphicsCaps;
    // Both paths are marked as supported because an unsupported one falls back to forward, and
    // rows 2 and 3 would then no longer test their own path.
    gGraphicsCaps.supportsLightPrePass = gGraphicsCaps.supportsDeferred = true;
    Camera& camera = NewCamera("Main");
    RenderTexture& texture = NewRenderTexture(64, 64);
    texture.SetAntiAliasing(4);
    struct Case
    {
        const char* what;
        bool target;
        bool multisample;
        int path;
        int expected;
    };
    // The texture's 4 samples count only with a target texture, multisampled render textures and
    // path 0 or 1. Each of the last four rows breaks one of these conditions and expects 1.
    const Case cases[] = {
        {"forward into a 4-sample texture", true, true, 1, 4},
        {"vertex-lit into a 4-sample texture", true, true, 0, 4},
        {"no multisampled render textures", true, false, 1, 1},
        {"light pre-pass", true, true, 2, 1},
        {"deferred", true, true, 3, 1},
        {"no target texture", false, true, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        camera.SetTargetTexture(c.target ? &texture : nullptr);
        camera.SetRenderingPath(c.path);
        gGraphicsCaps.hasMultisampleRenderTextures = c.multisample;
        EXPECT_EQ(c.expected, camera.CalculateAntiAliasingForRT());
    }
    // The camera lets go of the texture before it is destroyed.
    camera.SetTargetTexture(nullptr);
    DestroySingleObject(&texture);
    DestroyCamera(camera);
    gGraphicsCaps = saved;
}

TEST(CameraTargets, ClearsAddTheirTimeToTheFrameStatistics)
{
    CameraFixture fixture;
    Camera& camera = NewCamera("Main");
    GfxDevice& device = GetGfxDevice();
    device.ResetFrameStats();
    EXPECT_EQ(0u, device.GetFrameStats().GetDrawStats().clearTicks);
    camera.SetClearFlags(Camera::kSolidColor);
    camera.ClearNoSkybox(false);
    // How long a clear takes is not predictable, so the checks only compare readings: above zero
    // after one clear, and higher again after the next, which shows that times add up within a
    // frame.
    const uint64_t afterOne = device.GetFrameStats().GetDrawStats().clearTicks;
    EXPECT_GT(afterOne, 0u);
    camera.Clear();
    EXPECT_GT(device.GetFrameStats().GetDrawStats().clearTicks, afterOne);
    // Nothing to clear takes no time.
    camera.SetClearFlags(Camera::kDontClear);
    const uint64_t before = device.GetFrameStats().GetDrawStats().clearTicks;
    camera.ClearNoSkybox(false);
    // Exact equality is possible here because no clear is timed at all, so the total must not
    // move.
    EXPECT_EQ(before, device.GetFrameStats().GetDrawStats().clearTicks);
    // A new frame starts from zero.
    device.ResetFrameStats();
    EXPECT_EQ(0u, device.GetFrameStats().GetDrawStats().clearTicks);
    DestroyCamera(camera);
}
