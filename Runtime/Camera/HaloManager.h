#pragma once

// The scene's halos: one record per halo-drawing light, all drawn in one strip as a camera renderable at queue 3000.
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/Renderable.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"

namespace Korva
{
class Material;
}

class HaloManager : public LevelGameManager, public Renderable
{
    REGISTER_DERIVED_CLASS(HaloManager, LevelGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct Halo
    {
        Vector3f position = Vector3f(0.0f, 0.0f, 0.0f);
        ColorRGBA32 color = ColorRGBA32(0, 0, 0, 255);
        float size = 1.0f;
        int handle = 1;
        uint32_t layers = 1;
    };
    enum
    {
        kMaxHalosDrawn = 3120,
        kVerticesPerHalo = 21,
        kRenderQueue = 3000
    };

    HaloManager(MemLabelId label, ObjectCreationMode mode);
    ~HaloManager() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;

    // A new default record; returns its handle (the last record's + 1, 1 for the first).
    int AddHalo();
    // The first record of the handle; an unknown handle changes nothing.
    void UpdateHalo(int handle, const Vector3f& position, const ColorRGBA32& color, float size, uint32_t layers);
    // Removes the first record of the handle, keeping the others in order.
    void DeleteHalo(int handle);
    const std::vector<Halo>& GetHalos() const { return m_Halos; }

    void RenderRenderable(const CullResults& results, Vireshold::ShaderPassContext& passContext) override;

    // A halo's colour seen from depth d = -v.z: unchanged from 2 size on, faded with k = round(255 (d / size - 1))
    // closer in; false when it is not drawn (closer than its size).
    static bool FadeHaloColor(const ColorRGBA32& color, float depth, float size, ColorRGBA32& out);

private:
    std::vector<Halo> m_Halos;
    PPtr<Korva::Material> m_Material;
    bool m_Registered = false;
};

template<class TransferFunction>
void HaloManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

HaloManager& GetHaloManager();
// Null while the scene has no halo manager.
HaloManager* GetHaloManagerPtr();

void RegisterClass_HaloManager();
