#pragma once

// The skybox component (a camera's own skybox material), the drawing of a skybox material around a camera, and
// the two meshes it draws with: a six-sided box whose faces go to six separate passes, and a finely divided unit
// sphere drawn by every eligible pass.
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class Camera;
class GfxDevice;
class MeshVertexFormat;
class VertexBuffer;
namespace Korva
{
class Material;
}

class Skybox : public Behaviour
{
    REGISTER_DERIVED_CLASS(Skybox, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    Skybox(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}

    void Reset() override;
    // A camera finds its skybox through its game object.
    void AddToManager() override {}
    void RemoveFromManager() override {}

    // Null when unset or the material is gone.
    Korva::Material* GetMaterial() const;
    void SetMaterial(Korva::Material* material);

    // Nothing for a null material; the device's world, view and projection matrices are restored afterwards.
    static void RenderSkybox(Korva::Material* material, const Camera& camera);
    static void SetupSun(const Camera& camera, GfxDevice& device);
    // While above 0 the sky is drawn without its sun (probe renders raise it).
    static int m_DisableSun;
    static void RenderSingleFace(Korva::Material* material, int face);
    static void RenderAllFaces(Korva::Material* material);

private:
    PPtr<Korva::Material> m_Material;
};

template<class TransferFunction>
void Skybox::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Material, "m_Material");
}

void RegisterClass_Skybox();

class SkyboxGenerator
{
public:
    enum
    {
        kSkyboxChannelMask = 13, // position, colour, texture coordinate 0
        kSixFaceVertexCount = 36,
        kVerticesPerFace = 6
    };
    static const uint32_t kWhite = 0xFFFFFFFFu;

    struct SixFaceSkyboxVertex
    {
        Vector3f position;
        uint32_t color;
        Vector2f uv;
    };
    struct CubemapSkyboxVertex
    {
        Vector3f position;
        uint32_t color;
        Vector3f uv;
    };

    static VertexBuffer* GetSixFaceSkyboxVB();
    static MeshVertexFormat* GetSixFaceSkyboxVertexFormat();
    static VertexBuffer* GetCubemapSkyboxVB();
    static MeshVertexFormat* GetCubemapSkyboxVertexFormat();
    static int GetCubemapSkyboxVertexCount();
    // Deletes both buffers when a device exists; the next use builds them again.
    static void ReleaseSkyboxVertexBuffers();

    // The meshes' vertices, in drawing order.
    static void BuildSixFaceVertices(std::vector<SixFaceSkyboxVertex>& out);
    static void BuildCubemapVertices(std::vector<CubemapSkyboxVertex>& out);
};
