#pragma once

// The data of a tree's billboard: a small 2D mesh and up to 32 atlas images. The asset class (226) is not in the
// class registry, so no object of it exists in the game; a registered subclass supplies the objects.
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"

namespace Korva
{
class Material;
}

struct Billboard
{
    float width = 0.0f;
    float bottom = 0.0f;
    float height = 0.0f;
    std::vector<Vector4f> imageTexCoords;
    std::vector<uint8_t> rotated;
    std::vector<Vector2f> vertices;
    std::vector<uint16_t> indices;
};

class BillboardAsset : public NamedObject
{
public:
    enum { kClassID = 226 };

    BillboardAsset(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}

    const Billboard& GetBillboard() const { return m_Billboard; }
    Billboard& GetBillboard() { return m_Billboard; }
    PPtr<Korva::Material> GetMaterial() const { return m_Material; }
    void SetMaterial(PPtr<Korva::Material> material) { m_Material = material; }
    int GetImageCount() const { return (int)m_Billboard.imageTexCoords.size(); }

    // The object of the instance ID when it is already loaded and of class 226 or derived; else null.
    static BillboardAsset* FindLoaded(int instanceID);

protected:
    Billboard m_Billboard;
    PPtr<Korva::Material> m_Material;
};
