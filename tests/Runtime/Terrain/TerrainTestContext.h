#pragma once

// What the terrain tests with cameras on the recording device share: graphics caps the detail atlas can be packed
// under, a time manager and a script mapper in the manager context, the detail shaders found by name, cameras, and
// assets destroyed in the reverse order of their making. Fixtures destroy their game objects (DestroyObjects)
// before this tear-down.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "fakes/RecordingGfxDevice.h"

const char* const kDetailTestShaderNames[] = {"Hidden/TerrainEngine/Details/BillboardWavingDoublePass",
                                              "Hidden/TerrainEngine/Details/Vertexlit",
                                              "Hidden/TerrainEngine/Details/WavingDoublePass", "Diffuse"};

class TerrainTestContext : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeCameraTestClasses(); }
    void SetUp() override
    {
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps.maxTextureSize = 4096;
        gGraphicsCaps.npotTextures = 2;
        recordinggfx::Current().SetTextureCombinersValid(true);
        m_Time = Keep(static_cast<TimeManager*>(
            Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault)));
        m_Time->Reset();
        SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
        m_Mapper = Keep(static_cast<ScriptMapper*>(
            Object::Produce(ClassID(ScriptMapper), 0, kMemBaseObject, kCreateObjectDefault)));
        SetManagerPtrInContext(ManagerContext::kScriptMapper, m_Mapper);
    }
    void TearDown() override
    {
        SetManagerPtrInContext(ManagerContext::kScriptMapper, nullptr);
        SetManagerPtrInContext(ManagerContext::kTimeManager, nullptr);
        for (auto it = m_Assets.rbegin(); it != m_Assets.rend(); ++it)
            DestroySingleObject(*it);
        gGraphicsCaps = m_SavedCaps;
    }
    template<class T>
    T* Keep(T* object)
    {
        m_Assets.push_back(object);
        return object;
    }
    // A camera on its own game object, looking down at 45 degrees along +z.
    Camera& MakeCamera(const Vector3f& position = Vector3f(10, 30, -10))
    {
        Camera& camera = NewCamera("Camera");
        m_Objects.push_back(&camera.GetGameObject());
        Transform& transform = *camera.GetGameObject().QueryComponentTransform();
        transform.SetPosition(position);
        transform.SetRotation(EulerToQuaternion(Vector3f(0.785398f, 0.0f, 0.0f)));
        camera.SetFar(2000.0f);
        return camera;
    }
    void DestroyObjects()
    {
        for (Korva::GameObject* gameObject : m_Objects)
            DestroyObjectHighLevel(gameObject);
        m_Objects.clear();
    }
    // Shaders named by the first `count` detail test names, known to the mapper.
    void AddShaders(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            Shader* shader = Keep(CreateObjectFromCode<Shader>());
            ASSERT_TRUE(shader->SetScript(KorvaStr(std::string("Shader \"") + kDetailTestShaderNames[i] +
                                                   "\" { Properties { _MainTex (\"Base\", 2D) = \"white\" {} "
                                                   "_Cutoff (\"Cutoff\", Float) = 0.5 } SubShader { Pass { } } }")));
            m_Mapper->AddShader(shader);
        }
    }

    GraphicsCaps m_SavedCaps;
    CameraFixture m_Fixture;
    TimeManager* m_Time = nullptr;
    ScriptMapper* m_Mapper = nullptr;
    std::vector<Object*> m_Assets;
    std::vector<Korva::GameObject*> m_Objects;
};
