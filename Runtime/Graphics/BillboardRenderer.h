#pragma once

// Draws a tree's billboard asset with the renderer's light-probe use; the tree component sets the wind time its
// shader animates with. Class 227 is not in the class registry, so the engine makes no object of it; a registered
// subclass supplies the objects.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/BillboardAsset.h"
#include "Runtime/Graphics/Renderer.h"

class BillboardRenderer : public Renderer
{
public:
    enum { kClassID = 227 };

    BillboardRenderer(MemLabelId label, ObjectCreationMode mode);
    ~BillboardRenderer() override;

    PPtr<BillboardAsset> GetBillboard() const { return m_Billboard; }
    void SetBillboard(PPtr<BillboardAsset> billboard) { m_Billboard = billboard; }
    float GetWindTime() const { return m_WindTime; }
    void SetWindTime(float time) { m_WindTime = time; }

    // Billboards reach the device through the billboard batches, not one by one.
    void Render(int, const ChannelAssigns&) override {}

private:
    PPtr<BillboardAsset> m_Billboard;
    float m_WindTime;
};
