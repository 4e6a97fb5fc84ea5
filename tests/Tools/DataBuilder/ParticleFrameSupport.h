#pragma once

// Scenes of the particle frame tests: the camera they look through and the materials their systems draw with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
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

// A non-looping system "Particles" at the origin with the seed, whose one burst at 0 s releases `count` still
// particles of the size and colour that live 10 s.
inline ParticleSystem& MakeStillBurst(uint32_t seed, float size, ColorRGBA32 color, int count)
{
    Korva::GameObject& gameObject =
        CreateGameObjectWithHideFlags("Particles", true, 0, "Transform", "ParticleSystem", nullptr);
    ParticleSystem& system = *gameObject.QueryComponent<ParticleSystem>();
    ParticleSystemReadOnlyState& ro = system.GetReadOnlyState();
    ro.randomSeed = seed;
    ro.looping = false;
    InitialModule& initial = system.GetInitialModule();
    initial.startLifetime.scalar = 10.0f;
    initial.startSpeed.scalar = 0.0f;
    initial.startSize.scalar = size;
    initial.startColor.minMaxState = kMMGColor;
    initial.startColor.maxColor = color;
    initial.ResetSeed(ro);
    ParticleSystemEmissionData& emission = system.GetEmissionModule().GetEmissionData();
    emission.rate.scalar = 0.0f;
    emission.rate.RebuildOptimizedCurves();
    emission.burstCount = 1;
    emission.burstTime[0] = 0.0f;
    emission.burstParticleCount[0] = (uint16_t)count;
    return system;
}
}
