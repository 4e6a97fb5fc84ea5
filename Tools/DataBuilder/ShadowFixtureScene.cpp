/*
 * Writes a lit test scene from one constant table, which callers can also read to work out
 * expected colours. Ambient, camera, light and then two boxes go into the file in that order; the
 * boxes share one cube mesh and one shader. A failed step returns false and leaves the parts
 * already written in the file.
 */
#include "Tools/DataBuilder/ShadowFixtureScene.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LitShader.h"
#include "Tools/DataBuilder/MaterialWriter.h"

namespace
{
// Values follow the field order of ShadowFixtureScene, so a field moved there must move here too.
// With a cube mesh one unit wide, the plane's top lies at -0.1 + 0.2 / 2 = 0 and the caster spans
// y from 1 to 2.
const ShadowFixtureScene kShadowScene = {
    Vector3f(0.0f, 6.0f, -7.0f),
    Vector3f(40.0f, 0.0f, 0.0f),
    50.0f,
    ColorRGBAf(0.2f, 0.4f, 0.6f, 1.0f),
    ColorRGBAf(0.2f, 0.2f, 0.2f, 1.0f),
    Vector3f(0.0f, -0.1f, 0.0f),
    Vector3f(10.0f, 0.2f, 10.0f),
    ColorRGBAf(0.8f, 0.8f, 0.7f, 1.0f),
    Vector3f(0.0f, 1.5f, 0.0f),
    ColorRGBAf(0.9f, 0.3f, 0.2f, 1.0f),
    ColorRGBAf(1.0f, 0.95f, 0.9f, 1.0f),
    0.8f,
    Vector3f(80.0f, 0.0f, 0.0f),
    Vector3f(0.0f, 6.0f, 0.0f),
    Vector3f(90.0f, 0.0f, 0.0f),
    15.0f,
    60.0f,
};

// The colour lives in the material, so the two boxes need separate materials although they share
// mesh and shader.
bool BuildShadowFixtureBox(BuiltFile& file, Mesh* cube, Shader* shader, const char* name, const Vector3f& position,
                           const Vector3f& scale, const ColorRGBAf& color, bool castShadows)
{
    MaterialContent content;
    content.name = name;
    content.shader = shader;
    content.colors.emplace_back("_Color", color);
    Korva::Material* material = BuildMaterial(file, content);
    Korva::GameObject& object = BuildGameObject(file, name, nullptr, position, Vector3f::zero, scale);
    MeshRenderer* renderer = AddMeshRendering(file, object, cube, material);
    if (renderer == nullptr)
        return false;
    renderer->SetCastShadows(castShadows ? 1 : 0);
    renderer->SetReceiveShadows(true);
    return true;
}
}

const ShadowFixtureScene& GetShadowFixtureScene()
{
    return kShadowScene;
}

bool BuildShadowFixtureScene(BuiltFile& file, int lightType, Camera** cameraOut, Light** lightOut)
{
    if (SetFlatAmbient(file, kShadowScene.ambient, "shadow") == nullptr)
        return false;

    Camera& camera =
        BuildSolidColorCamera(file, kShadowScene.cameraPosition, kShadowScene.cameraEuler, kShadowScene.background);
    camera.SetFov(kShadowScene.cameraFieldOfView);
    camera.SetNear(0.3f);
    camera.SetFar(50.0f);
    if (cameraOut != nullptr)
        *cameraOut = &camera;

    // A type other than kLightSpot gives a directional light; it is not refused.
    const bool spot = lightType == kLightSpot;
    Korva::GameObject& lightObject =
        BuildGameObject(file, spot ? "Spot Light" : "Directional Light", nullptr,
                        spot ? kShadowScene.spotPosition : Vector3f(0.0f, 5.0f, 0.0f),
                        spot ? kShadowScene.spotEuler : kShadowScene.directionalEuler);
    Light& light = *file.Produce<Light>();
    light.SetType(spot ? kLightSpot : kLightDirectional);
    light.SetColor(kShadowScene.lightColor);
    light.SetIntensity(kShadowScene.lightIntensity);
    if (spot)
    {
        light.SetRange(kShadowScene.spotRange);
        light.SetSpotAngle(kShadowScene.spotAngle);
    }
    // This is a local copy, so the changes reach the light only through SetShadowSettings below.
    ShadowSettings shadows = light.GetShadowSettings();
    shadows.m_Type = kShadowHard;
    shadows.m_Strength = 1.0f;
    light.SetShadowSettings(shadows);
    Korva::GameObject::AddComponentInternal(lightObject, light);
    if (lightOut != nullptr)
        *lightOut = &light;

    Mesh* cube = file.Produce<Mesh>();
    Shader* shader = BuildLitShader(file);
    // cameraOut and lightOut are already filled here, so they can be set even when the result is
    // false.
    if (cube == nullptr || shader == nullptr || !GenerateBuiltinMesh(*cube, "Cube.fbx"))
    {
        ErrorString("The shadow fixture's cube cannot be made");
        return false;
    }
    cube->SetName("Cube");
    // The caster is not attempted when the plane fails.
    return BuildShadowFixtureBox(file, cube, shader, "Plane", kShadowScene.planePosition, kShadowScene.planeScale,
                                 kShadowScene.planeColor, false) &&
           BuildShadowFixtureBox(file, cube, shader, "Caster", kShadowScene.cubePosition, Vector3f::one,
                                 kShadowScene.cubeColor, true);
}
