#pragma once

// Scenes of the particle frame tests: the camera they look through and the materials their systems draw with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemCurves.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ParticleAssets.h"

namespace particleframe
{
// A "Main Camera" at the position looking along +z: 60° perspective from 0.3 to 100, clearing to the colour.
inline void BuildCamera(BuiltFile& scene, const Vector3f& position,
                        const ColorRGBAf& background = ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f))
{
    Korva::GameObject& cameraObject = BuildGameObject(scene, "Main Camera", nullptr, position);
    Camera& camera = *scene.Produce<Camera>();
    camera.SetClearFlags(Camera::kSolidColor);
    camera.SetBackgroundColor(background);
    camera.SetNear(0.3f);
    camera.SetFar(100.0f);
    camera.SetFov(60.0f);
    Korva::GameObject::AddComponentInternal(cameraObject, camera);
}

inline MinMaxCurve Constant(float value)
{
    MinMaxCurve curve;
    curve.minMaxState = kMMCScalar;
    curve.scalar = value;
    curve.RebuildOptimizedCurves();
    return curve;
}

// A 4 x 4 opaque white texture.
inline Texture2D* WhiteTexture()
{
    Texture2D* white = CreateObjectFromCode<Texture2D>();
    EXPECT_TRUE(white->InitTexture(4, 4, kTexFormatRGBA32, 0, 1));
    std::fill(white->GetRawImageData(), white->GetRawImageData() + 4 * 4 * 4, (uint8_t)255);
    white->UpdateImageDataDontTouchMipmap();
    return white;
}

// The builder's particle shader.
inline Shader* ParticleShader()
{
    Shader* shader = CreateObjectFromCode<Shader>();
    EXPECT_TRUE(shader->SetScript(KorvaStr(GetParticleShaderText())));
    return shader;
}

// A material of the shader showing the texture as _MainTex.
inline Korva::Material* TextureMaterial(Shader& shader, Texture2D* texture)
{
    Korva::Material* material = Korva::Material::CreateMaterial(shader, 0);
    Vireshold::FastPropertyName mainTex;
    mainTex.Init("_MainTex");
    material->SetTexture(mainTex, texture);
    return material;
}

// The system's renderer draws with the material.
inline void DrawWith(Korva::GameObject& gameObject, Korva::Material* material)
{
    ParticleSystemRenderer* renderer = gameObject.QueryComponent<ParticleSystemRenderer>();
    EXPECT_NE(renderer, nullptr);
    if (renderer != nullptr)
        renderer->SetMaterial(PPtr<Korva::Material>(material), 0);
}
}
