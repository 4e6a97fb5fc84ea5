/*
 * Builds a test scene in which one stretched cube turns about y while its red rises and falls. The
 * numbers sit in one table, which the builder reads and GetLegacyAnimationScene hands out, so a
 * test works from the same values. BuildLegacyAnimationScene makes the camera, the light and the
 * cube, has FillLegacyAnimationClip write the curves, and attaches the Animation last, once the
 * renderer it animates is on the object.
 */
#include "Tools/DataBuilder/LegacyAnimationScene.h"

#include <cmath>

#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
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
const LegacyAnimationScene kLegacyAnimationScene = {
    Vector3f(0.0f, 1.6f, -3.4f),
    Vector3f(25.0f, 0.0f, 0.0f),
    ColorRGBAf(0.15f, 0.15f, 0.2f, 1.0f),
    Vector3f(40.0f, 30.0f, 0.0f),
    ColorRGBAf(0.2f, 0.6f, 0.9f, 1.0f),
    1.0f,
};

// A turn about y as a quaternion, which holds the half angle: 90 degrees gives half = 0.785 and
// the result (0, 0.707, 0, 0.707).
Quaternionf LegacyAnimationSceneTurn(float degrees)
{
    const float half = degrees * 3.14159265f / 360.0f;
    return Quaternionf(0.0f, std::sin(half), 0.0f, std::cos(half));
}
}

const LegacyAnimationScene& GetLegacyAnimationScene()
{
    return kLegacyAnimationScene;
}

void FillLegacyAnimationClip(AnimationClip& clip)
{
    const float length = kLegacyAnimationScene.clipLength;
    clip.SetName("Spin");
    clip.SetLegacy(true);
    clip.SetWrapMode(2);

    AnimationClip::QuaternionCurve turn;
    turn.path = "";
    // Five keys, a quarter turn apart. The last one, at 360 degrees, comes out as (0, 0, 0, -1):
    // the same rotation as the first key, but with the sign that continues from (0, 0.707, 0,
    // -0.707) at 270 degrees, so the components run on smoothly.
    for (int i = 0; i <= 4; ++i)
    {
        const float t = length * (float)i / 4.0f;
        KeyframeTpl<Quaternionf> key(t, LegacyAnimationSceneTurn(90.0f * (float)i));
        // Slopes of a steady turn of 360 degrees per length.
        const float rate = 3.14159265f / length;
        const Quaternionf& q = key.value;
        // With h = rate * t the key is (sin h, cos h) in y and w, whose derivative is (cos h, -sin
        // h) * rate; hence w feeds the y slope and y the w slope. For a length of 1 the first
        // key's slope is (0, 3.14, 0, 0).
        key.inSlope = key.outSlope = Quaternionf(0.0f, q.w * rate, 0.0f, -q.y * rate);
        turn.curve.AddKey(key);
    }
    clip.GetRotationCurves().push_back(turn);

    AnimationClip::FloatCurve red;
    red.path = "";
    red.classID = 21;
    red.attribute = "[0]._Color.r";
    // Red goes 0.2, 1.0, 0.2 over the clip; the equal ends keep the loop from jumping.
    red.curve.AddKey(KeyframeTpl<float>(0.0f, kLegacyAnimationScene.cubeColor.r));
    red.curve.AddKey(KeyframeTpl<float>(0.5f * length, 1.0f));
    red.curve.AddKey(KeyframeTpl<float>(length, kLegacyAnimationScene.cubeColor.r));
    clip.GetFloatCurves().push_back(red);
}

bool BuildLegacyAnimationScene(BuiltFile& scene)
{
    const LegacyAnimationScene& values = kLegacyAnimationScene;
    BuildSolidColorCamera(scene, values.cameraPosition, values.cameraEuler, values.background).SetFov(50.0f);

    Korva::GameObject& lightObject =
        BuildGameObject(scene, "Directional Light", nullptr, Vector3f(0.0f, 5.0f, 0.0f), values.lightEuler);
    Light& light = *scene.Produce<Light>();
    light.SetType(kLightDirectional);
    light.SetColor(ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f));
    light.SetIntensity(0.8f);
    Korva::GameObject::AddComponentInternal(lightObject, light);

    Mesh* cube = scene.Produce<Mesh>();
    Shader* shader = BuildLitShader(scene);
    AnimationClip* clip = scene.Produce<AnimationClip>();
    // The null checks must stand before GenerateBuiltinMesh, which takes the mesh by reference.
    if (cube == nullptr || shader == nullptr || clip == nullptr || !GenerateBuiltinMesh(*cube, "Cube.fbx"))
    {
        ErrorString("The legacy animation scene's cube cannot be made");
        return false;
    }
    cube->SetName("Cube");
    FillLegacyAnimationClip(*clip);

    MaterialContent content;
    content.name = "Animated";
    content.shader = shader;
    content.colors.emplace_back("_Color", values.cubeColor);
    Korva::Material* material = BuildMaterial(scene, content);
    // Longer than deep, so that the turn shows.
    Korva::GameObject& object =
        BuildGameObject(scene, "Spinning Cube", nullptr, Vector3f::zero, Vector3f::zero, Vector3f(1.8f, 1.0f, 0.6f));
    if (AddMeshRendering(scene, object, cube, material) == nullptr)
        return false;
    Animation* animation = scene.Produce<Animation>();
    if (animation == nullptr)
        return false;
    animation->SetClip(PPtr<AnimationClip>(clip));
    animation->SetClips(Animation::Animations(1, PPtr<AnimationClip>(clip)));
    animation->SetPlayAutomatically(true);
    Korva::GameObject::AddComponentInternal(object, *animation);
    return true;
}
