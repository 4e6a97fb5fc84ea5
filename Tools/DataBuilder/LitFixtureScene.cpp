/*
 * Writes a small lit scene whose colours, light and positions all come from one constant table.
 * GetLitFixtureScene hands the same table to a test, so expected pixels can be worked out from the
 * values that were built. BuildLitFixtureScene goes in file order: level managers if asked for,
 * ambient, camera, light, three cubes that share a mesh and a shader, then the sprite with its own
 * texture. It stops at the first part that fails and leaves what was already produced in the file.
 */
#include "Tools/DataBuilder/LitFixtureScene.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LitShader.h"
#include "Tools/DataBuilder/MaterialWriter.h"

namespace
{
const int kSpriteTextureSize = 32;

const LitFixtureScene kScene = {
    Vector3f(0.0f, 6.0f, -8.0f),
    Vector3f(35.0f, 0.0f, 0.0f),
    40.0f,
    ColorRGBAf(0.2f, 0.4f, 0.6f, 1.0f),
    Vector3f(50.0f, -30.0f, 0.0f),
    ColorRGBAf(1.0f, 0.95f, 0.85f, 1.0f),
    0.9f,
    ColorRGBAf(0.3f, 0.3f, 0.35f, 1.0f),
    {
        {Vector3f(-1.6f, 0.0f, 0.0f), ColorRGBAf(0.8f, 0.2f, 0.2f, 1.0f)},
        {Vector3f(0.0f, 0.0f, 0.0f), ColorRGBAf(0.2f, 0.7f, 0.3f, 1.0f)},
        {Vector3f(1.6f, 0.0f, 0.0f), ColorRGBAf(0.25f, 0.35f, 0.8f, 1.0f)},
    },
    Vector3f(0.0f, 2.8f, 0.0f),
    ColorRGBAf(1.0f, 0.5f, 0.8f, 1.0f),
    ColorRGBA32(200, 180, 60, 255),
};
}

const LitFixtureScene& GetLitFixtureScene()
{
    return kScene;
}

bool BuildLitFixtureScene(BuiltFile& mainData, Korva::Material* spriteMaterial, Camera** cameraOut,
                          bool levelManagers)
{
    // This has to run before SetFlatAmbient, which works on the render settings made here. The
    // count of 0 gives an empty lightmap list, as nothing in this scene is baked.
    if (levelManagers)
        BuildLevelManagers(mainData, 0);
    // The level managers' render settings come first in the file.
    if (SetFlatAmbient(mainData, kScene.ambient, "lit") == nullptr)
        return false;

    Camera& camera = BuildSolidColorCamera(mainData, kScene.cameraPosition, kScene.cameraEuler, kScene.background);
    camera.SetFov(kScene.cameraFieldOfView);
    // Handed out before the remaining steps, so the caller's pointer may be set even when the
    // function returns false later.
    if (cameraOut != nullptr)
        *cameraOut = &camera;

    Korva::GameObject& lightObject =
        BuildGameObject(mainData, "Directional Light", nullptr, Vector3f(0.0f, 5.0f, 0.0f), kScene.lightEuler);
    Light& light = *mainData.Produce<Light>();
    light.SetType(kLightDirectional);
    light.SetColor(kScene.lightColor);
    light.SetIntensity(kScene.lightIntensity);
    Korva::GameObject::AddComponentInternal(lightObject, light);

    Mesh* cube = mainData.Produce<Mesh>();
    Shader* shader = BuildLitShader(mainData);
    if (cube == nullptr || shader == nullptr || !GenerateBuiltinMesh(*cube, "Cube.fbx"))
    {
        ErrorString("The lit fixture's cube cannot be made");
        return false;
    }
    cube->SetName("Cube");
    // Each cube gets a material of its own. All three are named "Lit" and differ only in _Color,
    // so a test must tell them apart by colour or position, not by name.
    for (const LitFixtureScene::Cube& each : kScene.cubes)
    {
        MaterialContent content;
        content.name = "Lit";
        content.shader = shader;
        content.colors.emplace_back("_Color", each.color);
        Korva::Material* material = BuildMaterial(mainData, content);
        Korva::GameObject& object = BuildGameObject(mainData, "Cube", nullptr, each.position);
        if (AddMeshRendering(mainData, object, cube, material) == nullptr)
            return false;
    }

    Texture2D* texture = mainData.Produce<Texture2D>();
    Sprite* sprite = mainData.Produce<Sprite>();
    SpriteRenderer* spriteRenderer = nullptr;
    if (texture == nullptr || sprite == nullptr ||
        !texture->InitTexture(kSpriteTextureSize, kSpriteTextureSize, kTexFormatRGBA32, 0, 1))
        return false;
    texture->SetName("Tinted");
    texture->SetFilterMode(0);
    uint8_t* pixels = texture->GetRawImageData();
    // Four bytes a texel in RGBA order: texel 33 starts at byte 132. As every texel is the same,
    // row order does not matter.
    for (int i = 0; i < kSpriteTextureSize * kSpriteTextureSize; ++i)
    {
        pixels[i * 4 + 0] = kScene.spriteTexel.r;
        pixels[i * 4 + 1] = kScene.spriteTexel.g;
        pixels[i * 4 + 2] = kScene.spriteTexel.b;
        pixels[i * 4 + 3] = kScene.spriteTexel.a;
    }
    sprite->SetName("Tinted");
    sprite->Initialize(texture, Rectf(0, 0, kSpriteTextureSize, kSpriteTextureSize), Vector2f(0.5f, 0.5f),
                       (float)kSpriteTextureSize, 0, kSpriteMeshTypeFullRect, Vector4f());
    // Facing the camera.
    Korva::GameObject& spriteObject =
        BuildGameObject(mainData, "Sprite", nullptr, kScene.spritePosition, kScene.cameraEuler);
    spriteRenderer = mainData.Produce<SpriteRenderer>();
    if (spriteRenderer == nullptr)
        return false;
    // The reset comes before the setters, so that it cannot replace the sprite, colour and
    // material given below.
    spriteRenderer->SmartReset();
    spriteRenderer->SetSprite(PPtr<Sprite>(sprite));
    spriteRenderer->SetColor(kScene.spriteTint);
    // With no material passed in, the renderer keeps what it has after the reset. Where the
    // material multiplies texel and tint, the sprite shows (200, 180, 60) * (1, 0.5, 0.8) = (200,
    // 90, 48).
    if (spriteMaterial != nullptr)
        spriteRenderer->SetMaterial(PPtr<Korva::Material>(spriteMaterial), 0);
    Korva::GameObject::AddComponentInternal(spriteObject, *spriteRenderer);
    return true;
}
