#pragma once

// The root of every canvas user interface. It owns the draw items of the canvas renderers below it, orders them
// (hierarchy order, stencil masks, nested canvases), drives its own rect transform so that a screen-space canvas
// covers the screen or a camera's view, and knows where it stands among other canvases.
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/UI/BatchGenerator.h"
#include "Runtime/UI/CanvasData.h"

namespace Korva
{
class Material;
}

namespace UI
{
class RectTransform;

class Canvas : public Behaviour
{
    REGISTER_DERIVED_CLASS(Canvas, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum RenderMode
    {
        kRenderModeScreenSpaceOverlay = 0,
        kRenderModeScreenSpaceCamera = 1,
        kRenderModeWorldSpace = 2
    };

    Canvas(MemLabelId label, ObjectCreationMode mode);
    ~Canvas() override;

    void MainThreadCleanup() override;
    void WillDestroyComponent() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // The root's mode; a camera canvas without a live camera counts as an overlay canvas.
    int GetRenderMode() const;
    bool GetPixelPerfect() const;
    int GetSortingLayerID() const { return m_SortingLayerID; }
    int GetSortingOrder() const { return m_SortingOrder; }
    int GetSortingLayerValue() const { return m_SortingLayerValue; }

    // Forwarded to the root; bounded below by 0.0001.
    void SetScaleFactor(float value);
    void SetReferencePixelsPerUnit(float value);
    float GetScaleFactor() const { return GetRootCanvas()->m_ScaleFactor; }
    float GetReferencePixelsPerUnit() const { return GetRootCanvas()->m_ReferencePixelsPerUnit; }

    Matrix4x4f GetRootCanvasWorldToLocalMatrix() const;
    Matrix4x4f GetRootCanvasLocalToWorldMatrix() const;

    void AddNestedCanvas(Canvas* canvas);
    void RemoveNestedCanvas(Canvas* canvas);
    void SyncTransformParent();

    void UpdateCanvasRectTransform(bool alignWithCamera);
    void AlignCanvasRectTransformWithCamera();
    void UpdateBatchOrder();
    void UpdateEventIndexes();
    float CalculateCanvasAlpha() const;
    AABB GetCanvasMeshBounds() const;
    AABB EncapsulateChildrenMeshBounds();

    void TransformChanged(int mask);

    // Drawing: brings the batches up to date (true when any output holds a batch), the overlay pass, and the
    // batches handed to the cameras as one-frame renderers.
    bool UpdateBatch();
    void RenderOverlays();
    void SetupOverlayMatrices();
    Matrix4x4f GetProjectionMatrix() const;
    void DrawRawMesh(BatchOutput& output, int batch);
    void EmitWorldGeometry(Camera* camera, uint16_t& counter, bool updateRectTransform, bool ignoreCameraState);
    void DrawIntermediateRenderer(BatchOutput& output, const Matrix4x4f& matrix, int batch, int layer, Camera* camera,
                                  uint16_t sortOrder);
    // The renderers' sorting key of the sorting canvas's layer and order, modulo 2^32.
    uint32_t CalculateSortingKey() const;

    // Stored fields.
    void SetRenderMode(int mode) { m_RenderMode = mode; }
    int GetStoredRenderMode() const { return m_RenderMode; }
    void SetCamera(Camera* camera) { m_Camera = camera; }
    Camera* GetCamera() const { return m_Camera; }
    void SetPlaneDistance(float distance) { m_PlaneDistance = distance; }
    float GetPlaneDistance() const { return m_PlaneDistance; }
    void SetPixelPerfect(bool pixelPerfect) { m_PixelPerfect = pixelPerfect; }
    void SetReceivesEvents(bool receives) { m_ReceivesEvents = receives; }
    bool GetReceivesEvents() const { return m_ReceivesEvents; }
    void SetOverrideSorting(bool overrideSorting) { m_OverrideSorting = overrideSorting; }
    bool GetOverrideSorting() const { return m_OverrideSorting; }
    void SetOverridePixelPerfect(bool overridePixelPerfect) { m_OverridePixelPerfect = overridePixelPerfect; }
    bool GetOverridePixelPerfect() const { return m_OverridePixelPerfect; }
    void SetSortingLayerID(int id) { m_SortingLayerID = id; }
    void SetSortingOrder(int order) { m_SortingOrder = (int16_t)order; }

    // Run-time state.
    Canvas* GetParentCanvas() const { return m_ParentCanvas; }
    Canvas* GetRootCanvas() const;
    // The nearest canvas up the chain (this one included) that overrides sorting, else the root.
    Canvas* GetSortingRootCanvas() const;
    const std::vector<Canvas*>& GetNestedCanvases() const { return m_NestedCanvases; }
    CanvasData& GetCanvasData() { return m_CanvasData; }
    BatchOutputMap& GetBatchOutputs() { return m_BatchOutputs; }
    float GetOrderIndex() const { return m_OrderIndex; }
    bool GetBoundsDirty() const { return m_BoundsDirty; }
    UI::RectTransform* GetRectTransform() const;

    static void InitializeClass();
    static void CleanupClass();

private:
    void AlignCanvasRectTransformWithCamera(int& recorded);
    void RenderOverlaysInternal();
    bool HasAnyBatch() const;
    void UpdateEventIndexesRecursive(int& counter);
    void SetBoundsDirtyUpTheChain();
    MinMaxAABB CanvasMeshBoundsMinMax() const;
    void BroadcastDownTheHierarchy(const MessageIdentifier& message);
    void StoreRootMatrix();
    void ForgetRenderersBelow();

    // Stored.
    int m_RenderMode;
    PPtr<Camera> m_Camera;
    float m_PlaneDistance;
    bool m_PixelPerfect;
    bool m_ReceivesEvents;
    bool m_OverrideSorting;
    bool m_OverridePixelPerfect;
    int m_SortingLayerID;
    int16_t m_SortingOrder;

    // Run-time.
    float m_ScaleFactor;
    float m_ReferencePixelsPerUnit;
    Canvas* m_ParentCanvas;
    std::vector<Canvas*> m_NestedCanvases;
    CanvasData m_CanvasData;
    BatchOutputMap m_BatchOutputs;
    float m_OrderIndex;
    int16_t m_SortingLayerValue;
    MinMaxAABB m_ChildrenMeshBounds;
    bool m_BoundsDirty;
};

template<class TransferFunction>
void Canvas::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    // The camera is the one reference to remap.
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
    {
        transfer.Transfer(m_Camera, "m_Camera", (TransferMetaFlags)2048);
        return;
    }
    else
    {
        transfer.Transfer(m_RenderMode, "m_RenderMode");
        transfer.Transfer(m_Camera, "m_Camera", (TransferMetaFlags)2048);
        transfer.Transfer(m_PlaneDistance, "m_PlaneDistance");
        transfer.Transfer(m_PixelPerfect, "m_PixelPerfect");
        transfer.Transfer(m_ReceivesEvents, "m_ReceivesEvents");
        transfer.Transfer(m_OverrideSorting, "m_OverrideSorting");
        transfer.Transfer(m_OverridePixelPerfect, "m_OverridePixelPerfect");
        transfer.Align();
        transfer.Transfer(m_SortingLayerID, "m_SortingLayerID");
        transfer.Transfer(m_SortingOrder, "m_SortingOrder");
    }
}

// True when a is drawn before b among the nested canvases of one canvas.
bool CompareCanvasDepth(Canvas* a, Canvas* b);

// Made on first use from the shaders "UI/Default" and "UI/Default Font"; null when the shader is not found.
Korva::Material* GetDefaultUIMaterial();
Korva::Material* GetDefaultUITextMaterial();
}

void RegisterClass_Canvas();
