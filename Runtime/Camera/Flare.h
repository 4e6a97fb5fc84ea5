#pragma once

// Lens flares: the flare asset as a run-time object made in code, the manager of one entry per flaring light with a
// visibility fade per flare-layer camera, and the camera's flare layer. Flares draw over the camera's image along
// the line from the light's screen position through the screen centre.
#include <cstdint>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class Camera;
class Texture;
namespace Korva
{
class Material;
}

// A flare: a texture of several images and the elements drawn from them. It has no stored form and is no object of
// the registry; it takes an odd instance ID of its own (the registry's are even), so a PPtr<Flare> resolves to it
// while it lives and to null otherwise.
class Flare
{
public:
    struct Element
    {
        int imageIndex = 0;
        float position = 0.0f; // along the flare line: 0 at the light, 1 at the screen centre
        float size = 1.0f;
        ColorRGBAf color = ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f);
        bool useLightColor = false;
        bool rotate = false;
        bool zoom = false;
        bool fade = false;
    };

    Flare();
    ~Flare();
    Flare(const Flare&) = delete;
    Flare& operator=(const Flare&) = delete;

    static int GetClassIDStatic() { return 121; }
    static const char* GetClassStringStatic() { return "Flare"; }
    int GetInstanceID() const { return m_InstanceID; }
    // The live flare of the ID; null for 0 or an ID of none.
    static Flare* FindByInstanceID(int instanceID);

    // The cell of an image in the layout, inset by the half-texel offsets: (u0, v0) bottom left, (u1, v1) top right
    // in texture coordinates (v up).
    static void GetImageCell(int layout, int imageIndex, float halfTexelX, float halfTexelY, float& u0, float& v0,
                             float& u1, float& v1);

    PPtr<Texture> m_Texture;
    // 0: one large image over four small ones; 1: one large, two medium and eight small; n >= 2: an (n - 1) grid.
    int m_TextureLayout = 0;
    bool m_UseFog = false;
    std::vector<Element> m_Elements;
    // Half a texel of the texture, computed on first draw; -1 until then.
    float m_HalfTexelX = -1.0f;
    float m_HalfTexelY = -1.0f;

private:
    int m_InstanceID;
};

template<>
inline Flare* PPtr<Flare>::Resolve() const
{
    return Flare::FindByInstanceID(m_InstanceID);
}

// One flaring light.
struct FlareEntry
{
    ColorRGBAf color = ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f);
    Vector3f position = Vector3f(0.0f, 0.0f, 0.0f); // a direction for a directional light
    int flare = 0;                                   // the flare's instance ID
    uint32_t ignoredLayers = 0xFFFFFFFFu;
    float brightness = 0.0f;
    float fadeSpeed = 3.0f;
    bool directional = false;
    bool used = true;
};

class FlareManager
{
public:
    // The one manager, made on first use; the flare material is looked for on every call until it exists.
    static FlareManager& Get();
    // Destroys the manager and its material (the runtime's clean-up).
    static void Cleanup();

    // The first free entry again (faded out on every camera) or a new one; its handle.
    int AddFlare();
    // The layer mask of the light is not used: the ignored layers decide what hides the flare.
    void UpdateFlare(int handle, Flare* flare, const Vector3f& position, bool directional, float brightness,
                     const ColorRGBAf& color, float fadeSpeed, uint32_t layers, uint32_t ignoredLayers);
    void DeleteFlare(int handle);

    // A camera of a flare layer: fades of 0 for every entry.
    void AddCamera(Camera& camera);
    void RemoveCamera(int cameraInstanceID);

    // Moves the current camera's fades toward what its view shows.
    void Update();
    // Update, then draws the visible flares of the current camera.
    void RenderFlares();

    const std::vector<FlareEntry>& GetEntries() const { return m_Flares; }
    // The camera's fades; null for a camera without a flare layer.
    const std::vector<float>* GetFades(int cameraInstanceID) const;
    Korva::Material* GetMaterial() const;

private:
    FlareManager() = default;
    std::vector<float>* FadesOf(int cameraInstanceID);
    void FindMaterial();

    std::vector<FlareEntry> m_Flares;
    std::vector<std::pair<int, std::vector<float>>> m_Fades; // per camera instance ID
    PPtr<Korva::Material> m_Material;
};

// A camera's permission to draw flares: while enabled, its camera has fades in the flare manager.
class FlareLayer : public Behaviour
{
    REGISTER_DERIVED_CLASS(FlareLayer, Behaviour)
public:
    FlareLayer(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}

    void AddToManager() override;
    void RemoveFromManager() override;

private:
    int m_CameraID = 0;
};

void RegisterClass_FlareLayer();
