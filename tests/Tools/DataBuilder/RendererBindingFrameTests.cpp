// Material-property curves of the renderer bindings in a whole player on Mesa's OpenGL ES: two cubes share one lit
// material; animating the first cube's red through the binding cache writes its property block only, so the frame
// shows the two cubes in different colours while the shared material keeps its colour. The frame stays in the
// test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/Animation/IAnimation.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LitShader.h"
#include "Tools/DataBuilder/MaterialWriter.h"
#include "PlayerFrameSupport.h"

namespace
{
const int kBindingFrameWidth = 160;
const int kBindingFrameHeight = 120;
// Blue is the strongest channel and red the weakest. The animated values reverse that order, which
// lets the final pixel checks tell the cubes apart.
const ColorRGBAf kBindingFrameShared(0.2f, 0.6f, 0.9f, 1.0f);

// Forwards binding registrations to the binding cache.
class RendererBindingFrame : public PlayerFrameFixture
{
protected:
    // Passed as a callback to StartPlayerOverScene. It returns void because the ASSERT macros
    // leave by a plain return, which ends this function only; the test body has to look for the
    // failure itself.
    static void BuildScene(DataBuilder&, BuiltFile& scene)
    {
        // The camera sits 1.5 up and 4 back, pitched down 20 degrees. Its centre line drops about
        // 1.46 over those 4 units and so passes close to the origin, midway between the cubes.
        Korva::GameObject& cameraObject =
            BuildGameObject(scene, "Main Camera", nullptr, Vector3f(0.0f, 1.5f, -4.0f), Vector3f(20.0f, 0.0f, 0.0f));
        Camera& camera = *scene.Produce<Camera>();
        camera.SetClearFlags(Camera::kSolidColor);
        camera.SetBackgroundColor(ColorRGBAf(0.1f, 0.1f, 0.1f, 1.0f));
        camera.SetFov(50.0f);
        Korva::GameObject::AddComponentInternal(cameraObject, camera);
        Korva::GameObject& lightObject =
            BuildGameObject(scene, "Light", nullptr, Vector3f(0.0f, 5.0f, 0.0f), Vector3f(40.0f, 20.0f, 0.0f));
        Light& light = *scene.Produce<Light>();
        light.SetType(kLightDirectional);
        // White light scales the channels alike, so it does not tint the material colours being
        // compared.
        light.SetColor(ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f));
        light.SetIntensity(0.8f);
        Korva::GameObject::AddComponentInternal(lightObject, light);

        Mesh* cube = scene.Produce<Mesh>();
        Shader* shader = BuildLitShader(scene);
        // The order of the conditions matters: the mesh is dereferenced only after both pointers
        // have been found valid.
        ASSERT_TRUE(cube != nullptr && shader != nullptr && GenerateBuiltinMesh(*cube, "Cube.fbx"));
        MaterialContent content;
        content.name = "Shared";
        content.shader = shader;
        content.colors.emplace_back("_Color", kBindingFrameShared);
        Korva::Material* material = BuildMaterial(scene, content);
        ASSERT_NE(material, nullptr);
        // Both cubes take the same mesh and material pointers and differ only in position and
        // name. The test later finds each renderer by that name.
        for (float x : {-1.2f, 1.2f})
        {
            Korva::GameObject& object = BuildGameObject(scene, x < 0.0f ? "Left" : "Right", nullptr, Vector3f(x, 0, 0));
            MeshFilter* filter = scene.Produce<MeshFilter>();
            MeshRenderer* renderer = scene.Produce<MeshRenderer>();
            filter->SetSharedMesh(PPtr<Mesh>(cube));
            Korva::GameObject::AddComponentInternal(object, *filter);
            // The reset comes before SetMaterial, so it cannot undo the material assignment.
            renderer->SmartReset();
            renderer->SetMaterial(PPtr<Korva::Material>(material), 0);
            Korva::GameObject::AddComponentInternal(object, *renderer);
        }
    }
};
}

TEST_F(RendererBindingFrame, AnAnimatedRedChangesOneOfTwoCubesSharingAMaterial)
{
    StartPlayerOverScene(kBindingFrameWidth, kBindingFrameHeight, &RendererBindingFrame::BuildScene);
    // Stops here if starting the player or building the scene failed fatally, since such a failure
    // does not end the test body by itself.
    ASSERT_FALSE(HasFatalFailure());
    // The animation module's interface registered the renderer's bindings at start-up.
    ASSERT_NE(GetIAnimation(), nullptr);

    std::vector<Object*> found;
    Object::FindObjectsOfType(ClassID(MeshRenderer), &found, true);
    MeshRenderer* left = nullptr;
    MeshRenderer* right = nullptr;
    for (Object* object : found)
    {
        // The cast is unchecked and relies on the search having been limited to the MeshRenderer
        // class.
        MeshRenderer* renderer = static_cast<MeshRenderer*>(object);
        if (std::string(renderer->GetGameObject().GetName()) == "Left")
            left = renderer;
        if (std::string(renderer->GetGameObject().GetName()) == "Right")
            right = renderer;
    }
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    Korva::Material* shared = left->GetMaterial(0);
    // Without a truly shared material the later checks would prove nothing about the property
    // block.
    ASSERT_EQ(shared, static_cast<Korva::Material*>(right->GetMaterial(0)));

    KorvaEngine::Animation::GenericAnimationBindingCache& cache = *KorvaEngine::Animation::GetGenericAnimationBindingCache();
    // The same number goes into key.customType below, so keys and binding object must be changed
    // together.
    IAnimationBinding* binding = cache.GetCustomBinding(22);
    ASSERT_NE(binding, nullptr);
    std::vector<KorvaEngine::Animation::BoundCurve> curves;
    // The order fixes the indices used later: curves[0] is red, curves[1] green and curves[2]
    // blue.
    for (const char* path : {"material._Color.r", "material._Color.g", "material._Color.b"})
    {
        KorvaEngine::Animation::GenericBinding key;
        key.classID = 25;
        key.customType = 22;
        ASSERT_TRUE(binding->GenerateBinding(path, false, key)) << path;
        KorvaEngine::Animation::BoundCurve curve;
        // Binding starts from the left cube's transform, so these curves write to that object's
        // renderer and not to the right one.
        ASSERT_EQ(cache.BindGeneric(key, *left->GetGameObject().QueryComponentTransform(), curve), 100002) << path;
        curves.push_back(curve);
    }
    // Before any write the values come from the shared material.
    EXPECT_NEAR(KorvaEngine::Animation::GetBoundCurveFloatValue(curves[1]), kBindingFrameShared.g, 1e-6);
    // All three channels are written before any frame runs, so the captured picture already shows
    // them.
    KorvaEngine::Animation::SetBoundCurveFloatValue(curves[0], 1.0f);
    KorvaEngine::Animation::SetBoundCurveFloatValue(curves[1], 0.3f);
    KorvaEngine::Animation::SetBoundCurveFloatValue(curves[2], 0.1f);
    EXPECT_NEAR(KorvaEngine::Animation::GetBoundCurveFloatValue(curves[0]), 1.0f, 1e-6);

    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(2, std::string(KORVA_TEST_OUTPUT_DIR) + "/two-cubes.png", picture));

    Vireshold::FastPropertyName color;
    color.Init("_Color");
    // Checked after the frames have run, so a write to the material during rendering would be
    // caught too.
    EXPECT_EQ(shared->GetColor(color), kBindingFrameShared) << "the shared material keeps its colour";
    // No property block was ever made for the right renderer, so it draws with the plain material.
    EXPECT_EQ(right->GetCustomProperties(), nullptr);
    // The count is fatal because front() on an empty list is undefined.
    ASSERT_EQ(GetRenderManager().GetOnscreenCameras().size(), 1u);
    Camera& camera = *GetRenderManager().GetOnscreenCameras().front();
    // Projecting the cube centres finds a pixel inside each cube without fixed screen coordinates.
    const Vector3f leftCentre = camera.WorldToScreenPoint(Vector3f(-1.2f, 0.0f, 0.0f));
    const Vector3f rightCentre = camera.WorldToScreenPoint(Vector3f(1.2f, 0.0f, 0.0f));
    const std::array<int, 4> leftPixel = picture.At((int)leftCentre.x, (int)leftCentre.y);
    const std::array<int, 4> rightPixel = picture.At((int)rightCentre.x, (int)rightCentre.y);
    // The animated cube is red-orange, the other keeps the shared blue.
    EXPECT_GT(leftPixel[0], leftPixel[2] + 40) << leftPixel[0] << " " << leftPixel[1] << " " << leftPixel[2];
    // Channels are compared with each other, as lighting changes their absolute values. Unlit, the
    // shared colour has red 51 and blue about 229, a gap far above the margin of 40.
    EXPECT_GT(rightPixel[2], rightPixel[0] + 40) << rightPixel[0] << " " << rightPixel[1] << " " << rightPixel[2];

}
