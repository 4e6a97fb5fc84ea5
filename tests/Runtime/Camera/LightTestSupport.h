#pragma once

// Lights on game objects for the light tests, over the recording device with the built-in textures generated, and
// a renderer that only answers its layer.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/Vector3.h"
#include "fakes/RecordingGfxDevice.h"

class LayerRenderer : public BaseRenderer
{
public:
    explicit LayerRenderer(int layer = 0) : BaseRenderer(kRendererUnknown), m_Layer(layer) {}
    void Render(int, const ChannelAssigns&) override {}
    int GetLayer() const override { return m_Layer; }
    int GetMaterialCount() const override { return 0; }
    PPtr<Korva::Material> GetMaterial(int) const override { return PPtr<Korva::Material>(); }
    void UpdateTransformInfo() override {}

private:
    int m_Layer;
};

class LightTest : public testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // An active light of the type at the pose (world position, Euler angles in degrees).
    Light& NewLight(int type, const Vector3f& position = Vector3f::zero, const Vector3f& euler = Vector3f::zero);
    // A texture destroyed in tear-down; a cube map when cube is set.
    Texture2D& NewTexture(int width, int height, bool cube = false);
    // Player settings in the given colour space (0 gamma, 1 linear) until tear-down.
    void UseColorSpace(int colorSpace);
    // Render settings whose default spot cookie is the texture, the scene's until tear-down.
    void SetDefaultSpotCookie(Texture2D* cookie);

    RecordingGfxDevice* m_Device = nullptr;
    std::vector<int> m_Objects;
    Object* m_PlayerSettings = nullptr;
    Object* m_PreviousPlayerSettings = nullptr;
    RenderSettings* m_RenderSettings = nullptr;
    Object* m_PreviousRenderSettings = nullptr;
};
