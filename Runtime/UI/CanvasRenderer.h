#pragma once

// The geometry of one UI element: vertices, colour, material and texture, and whether it is a stencil mask. It never
// draws: setters record which parts changed and register the renderer as dirty; the parts are copied into its draw
// items when its canvas batches.
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/UI/CanvasData.h"
#include "Runtime/UI/UIVertex.h"

class Texture;

namespace UI
{
class Canvas;

class CanvasRenderer : public Korva::Component
{
    REGISTER_DERIVED_CLASS(CanvasRenderer, Korva::Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Parts to synchronise, each named after the step that applies it.
    enum SyncFlag
    {
        kSyncWorldRect = 0x001,
        kSyncTransform = 0x002,
        kSyncBounds = 0x004,
        kSyncMaterial = 0x008,
        kSyncMaskMode = 0x010,
        kSyncVertexPtr = 0x020,
        kSyncColor = 0x040,
        kSyncInheritedAlpha = 0x080,
        kSyncDepth = 0x100,
        kSyncEvenIfInactive = 0x200
    };

    CanvasRenderer(MemLabelId label, ObjectCreationMode mode);
    ~CanvasRenderer() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;

    void SetVertices(const UIVertex* vertices, int count);
    // Null stands for none.
    void SetMaterial(Korva::Material* material, Texture* texture);
    void SetColor(const ColorRGBAf& color);
    const ColorRGBAf& GetColor() const { return m_Color; }
    void SetIsMask(bool isMask);
    bool GetIsMask() const { return m_IsMask; }
    void Clear();

    // Adds the primary item (or, with bit 2 of the mode, the closing item) when the renderer's own canvas is the
    // given one; returns the own canvas either way.
    Canvas* AttachToCanvas(Canvas* canvas, int maskMode);
    void SyncDirtyElements();
    void OnTransformChanged(int mask);
    void OnCanvasGroupChanged();
    // The canvas is going away: a renderer that stored it as its own canvas forgets it.
    void ForgetCanvas(Canvas* canvas);

    void CreateMaskMaterials();
    void CleanupMaskMaterials();

    const UIVertex* GetVertices() const { return m_Vertices; }
    int GetVertexCount() const { return m_VertexCount; }
    PPtr<Korva::Material> GetMaterial() const { return m_Material; }
    PPtr<Korva::Material> GetMaskMaterial() const { return m_MaskMaterial; }
    PPtr<Korva::Material> GetUnmaskMaterial() const { return m_UnmaskMaterial; }
    int GetTextureInstanceID() const { return m_Texture; }
    uint16_t GetSyncFlags() const { return m_SyncFlags; }
    Canvas* GetCanvas() const { return m_Canvas; }
    const CanvasHandle& GetPrimaryHandle() const { return m_PrimaryHandle; }
    const CanvasHandle& GetClosingHandle() const { return m_ClosingHandle; }
    // What scripts read as the absolute depth: the primary handle's event index, -1 without an item.
    int GetAbsoluteDepth() const { return m_PrimaryHandle.eventIndex; }

    static void InitializeClass();

private:
    Canvas* FindOwnCanvas() const;
    void RegisterDirty();
    void UnregisterDirty();
    // Set once the main-thread clean-up has run: the destructor (possibly on the deletion thread) then leaves the
    // canvas manager alone.
    bool m_MainThreadCleanedUp = false;
    // Points the attached items at the current vertex array, whatever the active state: the old array is gone.
    void RepointAttachedItems();
    void FreeVertices();
    static void MarkParentCanvasesOrderDirty(Canvas* canvas);

    ColorRGBAf m_Color;
    UIVertex* m_Vertices;
    int32_t m_VertexCount;
    PPtr<Korva::Material> m_Material;
    PPtr<Korva::Material> m_MaskMaterial;
    PPtr<Korva::Material> m_UnmaskMaterial;
    int m_Texture;
    uint16_t m_SyncFlags;
    bool m_IsMask;
    Canvas* m_Canvas;
    CanvasHandle m_PrimaryHandle;
    CanvasHandle m_ClosingHandle;
};

template<class TransferFunction>
void CanvasRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}
}

void RegisterClass_CanvasRenderer();
