/*
 * Keeps a tree of canvases in step with the transform hierarchy, orders each canvas's renderers
 * into one instruction list, and turns that list into meshes that are drawn at once for overlays
 * or queued as intermediate renderers for cameras. Two flags in m_CanvasData drive the work:
 * orderDirty makes UpdateBatchOrder rebuild the list, which sets batchDirty, which makes
 * UpdateBatch rebuild m_BatchOutputs. Both drawing paths call UpdateBatch before they read the
 * outputs. A nested canvas stands in its parent's list as a placeholder, and the drawing loops
 * take the next entry of m_NestedCanvases at each flagged batch. A canvas that overrides sorting
 * keeps its parent but is listed with the manager instead.
 */
#include "Runtime/UI/Canvas.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/GameCode/GameObjectQueries.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"

IMPLEMENT_CLASS_FULL(Canvas, UI::Canvas, false, &UI::Canvas::InitializeClass, nullptr, &UI::Canvas::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(UI::Canvas)

namespace UI
{
namespace
{
// Floor for the two setters. The scale factor is a divisor in UpdateCanvasRectTransform, so it
// must stay above zero.
const float kCanvasMinimumScale = 0.0001f;
// Higher than the setter's floor: a factor of 0.0005 passes SetScaleFactor and becomes 0.001 once
// CheckConsistency runs.
const float kCanvasConsistentMinimumScale = 0.001f;
const float kCanvasPi = 3.1415927f;
const int kCanvasHideAndDontSave = 61;
// Every property of the rect transform is driven by a screen-space canvas.
const int kCanvasDrivenAll = 0x7FFFFFFF;

void CanvasTransformChangedHandler(void* receiver, int, MessageData& data)
{
    // The cast back from void* goes through Object first, then down to Canvas; a direct cast would
    // be wrong if the two subobjects had different addresses.
    static_cast<Canvas*>(static_cast<Object*>(receiver))->TransformChanged(data.GetInt());
}

// Answers the broadcast sent when a canvas enters or leaves the managers: a canvas that is itself
// in them looks again for its nearest active ancestor canvas. One outside the managers has no
// place in the tree to update.
void CanvasHierarchyChangedHandler(void* receiver, int, MessageData&)
{
    Canvas* canvas = static_cast<Canvas*>(static_cast<Object*>(receiver));
    if (canvas->IsAddedToManagers())
        canvas->SyncTransformParent();
}

// Null when the component has no game object or that object has no transform, so callers test the
// result before using it.
Transform* CanvasTransformOf(const Korva::Component& component)
{
    Korva::GameObject* gameObject = component.GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
}

// A transform counts as its own ancestor here; a caller that needs a strict ancestor must compare
// the two itself, as the mask loop in UpdateBatchOrder does. A null transform gives false.
bool CanvasIsAncestorOf(const Transform* ancestor, const Transform* transform)
{
    for (const Transform* t = transform; t != nullptr; t = t->GetParent())
        if (t == ancestor)
            return true;
    return false;
}

// Creates the material on first use and again whenever the cached pointer resolves to null. If the
// shader is not found nothing is cached, so the next call searches, and logs the error, once more.
Korva::Material* CanvasDefaultMaterial(PPtr<Korva::Material>& cache, const char* shaderName, const char* name)
{
    if (Korva::Material* material = cache)
        return material;
    ScriptMapper* mapper = GetScriptMapperPtr();
    Shader* shader = mapper != nullptr ? mapper->FindShader(KorvaStr(shaderName)) : nullptr;
    if (shader == nullptr)
    {
        ErrorString(Format("The shader \"%s\" of the default UI material was not found", shaderName).c_str());
        return nullptr;
    }
    Korva::Material* material = Korva::Material::CreateMaterial(*shader, kCanvasHideAndDontSave);
    material->SetName(name);
    cache = material;
    return material;
}
}

// The bounds start dirty so that the first EncapsulateChildrenMeshBounds computes them instead of
// returning a box that was never filled.
Canvas::Canvas(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_RenderMode(kRenderModeWorldSpace), m_PlaneDistance(100.0f), m_PixelPerfect(false),
      m_ReceivesEvents(true), m_OverrideSorting(false), m_OverridePixelPerfect(false), m_SortingLayerID(0),
      m_SortingOrder(0), m_ScaleFactor(1.0f), m_ReferencePixelsPerUnit(100.0f), m_ParentCanvas(nullptr),
      m_OrderIndex(0.0f), m_SortingLayerValue(0), m_BoundsDirty(true)
{
}

// MainThreadCleanup frees the batch outputs too; DestroyBatchOutput empties the lists it frees, so
// a second call finds no mesh or block left in them.
Canvas::~Canvas()
{
    DestroyBatchOutput(m_BatchOutputs);
    DestroyCanvasData(m_CanvasData);
}

// The manager lives from here until CleanupClass. Outside that span GetCanvasManager may give
// null, which is why its users in this class test it.
void Canvas::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(Canvas), kTransformChanged, &CanvasTransformChangedHandler,
                                              kMessageInt);
    Korva::GameObject::RegisterMessageHandler(ClassID(Canvas), kCanvasHierarchyChanged,
                                              &CanvasHierarchyChangedHandler, 0);
    InitializeCanvasManager();
}

void Canvas::CleanupClass()
{
    CleanupCanvasManager();
}

// Runs from both WillDestroyComponent and MainThreadCleanup. The first call still has the game
// object and can reach the renderers; without one only the removal from the manager takes place.
void Canvas::ForgetRenderersBelow()
{
    // The renderers below that found this canvas forget it; they find their canvas again at the next rebuild or
    // parent change.
    if (Korva::GameObject* gameObject = GetGameObjectPtr())
    {
        dynamic_array<Korva::Component*> renderers(kMemTempAlloc);
        GetComponentsInChildrenImpl<true>(*gameObject, ClassID(CanvasRenderer), renderers);
        for (Korva::Component* component : renderers)
            static_cast<CanvasRenderer*>(component)->ForgetCanvas(this);
    }
    if (CanvasManager* manager = GetCanvasManager())
        manager->RemoveCanvas(this);
}

void Canvas::WillDestroyComponent()
{
    Super::WillDestroyComponent();
    // Still on its game object here, which MainThreadCleanup no longer is.
    ForgetRenderersBelow();
}

void Canvas::MainThreadCleanup()
{
    // Leave every list, and let nested canvases find their new parents.
    if (IsAddedToManagers())
        Deactivate(Korva::kWillDestroySingleComponentDeactivate);
    ForgetRenderersBelow();
    // A canvas that has already found another parent keeps it; only a pointer still aimed at this
    // canvas is cleared, since it would dangle once this one is gone.
    for (Canvas* nested : m_NestedCanvases)
        if (nested->m_ParentCanvas == this)
            nested->m_ParentCanvas = nullptr;
    m_NestedCanvases.clear();
    m_ParentCanvas = nullptr;
    // Deactivation frees these as well, but it is skipped for a canvas outside the managers, so
    // they are released here in either case.
    DestroyBatchOutput(m_BatchOutputs);
    DestroyCanvasData(m_CanvasData);
    Super::MainThreadCleanup();
}

// ----- modes and stored values ------------------------------------------------------------------------------------

Canvas* Canvas::GetRootCanvas() const
{
    // Follows the parent links to the top. An overriding canvas does not stop the walk, so render
    // mode and matrices still come from the real root. A canvas without a parent is its own root.
    const Canvas* canvas = this;
    while (canvas->m_ParentCanvas != nullptr)
        canvas = canvas->m_ParentCanvas;
    return const_cast<Canvas*>(canvas);
}

Canvas* Canvas::GetSortingRootCanvas() const
{
    // Stops at the first canvas that overrides sorting, or at the root. With root A, an overriding
    // B below it and C below B, C sorts with B's layer and order while A uses its own.
    const Canvas* canvas = this;
    while (!canvas->m_OverrideSorting && canvas->m_ParentCanvas != nullptr)
        canvas = canvas->m_ParentCanvas;
    return const_cast<Canvas*>(canvas);
}

int Canvas::GetRenderMode() const
{
    const Canvas* root = GetRootCanvas();
    // A camera-space root whose camera is null behaves as an overlay. Code that has seen the
    // camera mode returned here can therefore use the root's camera without testing it.
    if (root->m_RenderMode == kRenderModeScreenSpaceCamera && (Camera*)root->m_Camera == nullptr)
        return kRenderModeScreenSpaceOverlay;
    return root->m_RenderMode;
}

bool Canvas::GetPixelPerfect() const
{
    // The nearest canvas that overrides the setting decides, otherwise the root; the root's value
    // counts whether or not its override flag is set.
    const Canvas* canvas = this;
    while (canvas->m_ParentCanvas != nullptr && !canvas->m_OverridePixelPerfect)
        canvas = canvas->m_ParentCanvas;
    return canvas->m_PixelPerfect;
}

UI::RectTransform* Canvas::GetRectTransform() const
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponent<UI::RectTransform>() : nullptr;
}

// Sends a message without a payload down from this canvas's transform, or just to its own game
// object when there is no transform to walk.
void Canvas::BroadcastDownTheHierarchy(const MessageIdentifier& message)
{
    MessageData data;
    if (Transform* transform = CanvasTransformOf(*this))
        transform->BroadcastMessageAny(message, data);
    else if (Korva::GameObject* gameObject = GetGameObjectPtr())
        gameObject->SendMessageAny(message, data);
}

void Canvas::SetScaleFactor(float value)
{
    // The factor belongs to the root: a nested canvas passes the call up and leaves its own field
    // as it was.
    if (m_ParentCanvas != nullptr)
    {
        m_ParentCanvas->SetScaleFactor(value);
        return;
    }
    // Tested before the clamp, because std::max(0.0001, NaN) returns its first argument and NaN
    // would silently become the smallest scale.
    if (std::isnan(value))
        return;
    value = std::max(kCanvasMinimumScale, value);
    // Compared after clamping, so setting 0 on a canvas already at 0.0001 changes nothing and
    // sends no message.
    if (value == m_ScaleFactor)
        return;
    m_ScaleFactor = value;
    // The rect is updated before the broadcast so that receivers which read it see the new size.
    UpdateCanvasRectTransform(true);
    BroadcastDownTheHierarchy(kOnRectTransformDimensionsChange);
}

// Forwards, rejects NaN and clamps as SetScaleFactor does, but leaves the rect transform alone,
// since its size and scale do not depend on this value.
void Canvas::SetReferencePixelsPerUnit(float value)
{
    if (m_ParentCanvas != nullptr)
    {
        m_ParentCanvas->SetReferencePixelsPerUnit(value);
        return;
    }
    if (std::isnan(value))
        return;
    value = std::max(kCanvasMinimumScale, value);
    if (value == m_ReferencePixelsPerUnit)
        return;
    m_ReferencePixelsPerUnit = value;
    BroadcastDownTheHierarchy(kOnRectTransformDimensionsChange);
}

Matrix4x4f Canvas::GetRootCanvasWorldToLocalMatrix() const
{
    Transform* transform = CanvasTransformOf(*GetRootCanvas());
    return transform != nullptr ? transform->GetWorldToLocalMatrix() : Matrix4x4f::identity;
}

Matrix4x4f Canvas::GetRootCanvasLocalToWorldMatrix() const
{
    Transform* transform = CanvasTransformOf(*GetRootCanvas());
    return transform != nullptr ? transform->GetLocalToWorldMatrix() : Matrix4x4f::identity;
}

// Keeps a copy of the root's matrix with the canvas data. It goes stale when this canvas moves or
// gets another root, so AddToManager and TransformChanged store it again.
void Canvas::StoreRootMatrix()
{
    m_CanvasData.rootWorldToLocal = GetRootCanvasWorldToLocalMatrix();
}

// ----- nesting and membership ------------------------------------------------------------------------------------

void Canvas::AddNestedCanvas(Canvas* canvas)
{
    // Adds without looking for a duplicate and does not set the child's m_ParentCanvas. Callers
    // must know the canvas is not listed yet; a second entry would put the pairing of placeholders
    // and nested canvases out of step.
    m_NestedCanvases.push_back(canvas);
    m_CanvasData.orderDirty = true;
}

// Does nothing when the canvas is not listed, without marking the order dirty. The child's
// m_ParentCanvas is left for the caller to change.
void Canvas::RemoveNestedCanvas(Canvas* canvas)
{
    std::vector<Canvas*>::iterator it = std::find(m_NestedCanvases.begin(), m_NestedCanvases.end(), canvas);
    if (it == m_NestedCanvases.end())
        return;
    m_NestedCanvases.erase(it);
    m_CanvasData.orderDirty = true;
}

// Finds the nearest ancestor canvas that is in the managers and moves this canvas from the list
// its old state put it in to the one its new state calls for. The manager lists roots and
// overriding canvases; a parent lists the rest.
void Canvas::SyncTransformParent()
{
    Canvas* newParent = nullptr;
    Transform* transform = CanvasTransformOf(*this);
    // The step is taken in the body: an ancestor canvas outside the managers is passed over by
    // going on from its transform's parent, so the next search cannot find it again. The loop ends
    // at the first active canvas or when none is left above.
    for (Transform* t = transform != nullptr ? transform->GetParent() : nullptr; t != nullptr && newParent == nullptr;)
    {
        Korva::GameObject* owner = t->GetGameObjectPtr();
        Canvas* found = owner != nullptr ? static_cast<Canvas*>(FindAncestorComponentExactTypeImpl(*owner, ClassID(Canvas)))
                                         : nullptr;
        if (found == nullptr)
            break;
        if (found->IsAddedToManagers())
            newParent = found;
        else
        {
            Transform* foundTransform = CanvasTransformOf(*found);
            t = foundTransform != nullptr ? foundTransform->GetParent() : nullptr;
        }
    }
    // An unchanged parent leaves the lists and dirty flags alone, so repeated hierarchy messages
    // do not cause rebuilds.
    if (newParent == m_ParentCanvas)
        return;

    // Cached bounds include nested canvases, so every ancestor this canvas leaves, and below every
    // one it joins, must compute them again. The old chain has to be walked now, while
    // m_ParentCanvas still leads to it.
    if (m_ParentCanvas != nullptr)
    {
        m_BoundsDirty = true;
        for (Canvas* c = m_ParentCanvas; c != nullptr; c = c->m_ParentCanvas)
            c->m_BoundsDirty = true;
    }
    for (Canvas* c = newParent; c != nullptr; c = c->m_ParentCanvas)
        c->m_BoundsDirty = true;

    CanvasManager* manager = GetCanvasManager();
    // Tests the old parent, because that tells which list holds the canvas at this point. The same
    // test is repeated with the new parent after the switch.
    if (m_ParentCanvas == nullptr || m_OverrideSorting)
    {
        if (manager != nullptr)
            manager->RemoveCanvas(this);
    }
    else
        m_ParentCanvas->RemoveNestedCanvas(this);

    // Set first: the manager places the canvas by the root's render mode.
    Canvas* oldParent = m_ParentCanvas;
    m_ParentCanvas = newParent;
    if (newParent == nullptr || m_OverrideSorting)
    {
        if (manager != nullptr)
            manager->AddCanvas(this);
    }
    else
        newParent->AddNestedCanvas(this);
    (void)oldParent;
}

// RemoveFromManager leaves m_ParentCanvas null, so a canvas that comes back is first added as a
// root; SyncTransformParent moves it under a parent when it finds one.
void Canvas::AddToManager()
{
    if (CanvasManager* manager = GetCanvasManager())
        manager->AddCanvas(this);
    BroadcastDownTheHierarchy(kCanvasHierarchyChanged);
    // Follows the broadcast, whose handler can change parents and with them the root whose matrix
    // is stored.
    StoreRootMatrix();
    m_CanvasData.batchDirty = m_CanvasData.orderDirty = true;
    // The parent's list has to be rebuilt too, to give this canvas a placeholder among the
    // parent's own items.
    if (m_ParentCanvas != nullptr)
        m_ParentCanvas->m_CanvasData.batchDirty = m_ParentCanvas->m_CanvasData.orderDirty = true;
}

void Canvas::RemoveFromManager()
{
    // m_ParentCanvas decides which list to leave, so it is cleared only after the canvas is out of
    // it. The freed batches come back through the dirty flags that AddToManager sets.
    if (m_ParentCanvas == nullptr || m_OverrideSorting)
    {
        if (CanvasManager* manager = GetCanvasManager())
            manager->RemoveCanvas(this);
    }
    else
        m_ParentCanvas->RemoveNestedCanvas(this);
    BroadcastDownTheHierarchy(kCanvasHierarchyChanged);
    m_ParentCanvas = nullptr;
    DestroyBatchOutput(m_BatchOutputs);
    DestroyCanvasData(m_CanvasData);
}

void Canvas::TransformChanged(int mask)
{
    if (!IsAddedToManagers())
        return;
    // Parenting is handled first, since the steps after it act on m_ParentCanvas and on the root
    // reached through it.
    if ((mask & Transform::kParentingChanged) != 0)
        SyncTransformParent();
    // A sibling move changes where the parent meets this canvas among its renderers, so the
    // parent's list itself must be rebuilt, not just its batches.
    if ((mask & Transform::kSiblingOrderChanged) != 0 && m_ParentCanvas != nullptr)
        m_ParentCanvas->m_CanvasData.orderDirty = true;
    StoreRootMatrix();
    if (m_ParentCanvas != nullptr)
        m_ParentCanvas->m_CanvasData.batchDirty = true;
}

void Canvas::CheckConsistency()
{
    Super::CheckConsistency();
    m_ScaleFactor = std::max(kCanvasConsistentMinimumScale, m_ScaleFactor);
    if (m_ParentCanvas != nullptr)
    {
        CanvasManager* manager = GetCanvasManager();
        const bool nested =
            std::find(m_ParentCanvas->m_NestedCanvases.begin(), m_ParentCanvas->m_NestedCanvases.end(), this) !=
            m_ParentCanvas->m_NestedCanvases.end();
        // Brings list membership back in line with m_OverrideSorting after the field was changed
        // without moving the canvas. Listed and overriding moves it to the manager, unlisted and
        // not overriding moves it to the parent; in the two other combinations they already agree.
        if (nested && m_OverrideSorting)
        {
            m_ParentCanvas->RemoveNestedCanvas(this);
            if (manager != nullptr)
                manager->AddCanvas(this);
        }
        else if (!nested && !m_OverrideSorting)
        {
            m_ParentCanvas->AddNestedCanvas(this);
            if (manager != nullptr)
                manager->RemoveCanvas(this);
        }
    }
    // Overlays are compared by sorting order, which may have changed along with the other fields,
    // so the manager's list is sorted again.
    if (GetRenderMode() == kRenderModeScreenSpaceOverlay)
        if (CanvasManager* manager = GetCanvasManager())
            manager->SortList();
}

void Canvas::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    m_CanvasData.batchDirty = m_CanvasData.orderDirty = true;
    // Mode 0 carries none of the load, creation or activation flags tested below, so a call runs
    // at most one of the two blocks.
    if (IsAddedToManagers() && mode == (AwakeFromLoadMode)0)
    {
        UpdateCanvasRectTransform(true);
        BroadcastDownTheHierarchy(kOnRectTransformDimensionsChange);
    }
    if ((mode & (kDidLoadFromDisk | kInstantiateOrCreateFromCodeAwakeFromLoad | kActivateAwakeFromLoad)) != 0)
    {
        TagManager* tags = GetTagManager();
        // Cached as 16 bits from the layer's unique ID, and 0 without a tag manager.
        // CalculateSortingKey does not use this copy but asks the tag manager again.
        m_SortingLayerValue = (int16_t)(tags != nullptr ? tags->GetSortingLayerValueFromUniqueID(m_SortingLayerID) : 0);
    }
}

// ----- the rect transform ----------------------------------------------------------------------------------------

void Canvas::UpdateCanvasRectTransform(bool alignWithCamera)
{
    // Drives the rect of a screen-space root so that it covers the screen or the camera's view.
    // World-space roots and canvases with a parent keep the rect they have.
    UI::RectTransform* rect = GetRectTransform();
    if (m_ParentCanvas == nullptr && rect != nullptr &&
        (m_RenderMode == kRenderModeScreenSpaceOverlay || m_RenderMode == kRenderModeScreenSpaceCamera))
    {
        rect->SetDrivenByObject(this);
        rect->SetDrivenProperties(kCanvasDrivenAll);
        // With both anchors on one point the size delta set below is the whole size of the rect,
        // whatever the size of a parent.
        rect->SetAnchorMin(Vector2f(0.0f, 0.0f));
        rect->SetAnchorMax(Vector2f(0.0f, 0.0f));
        rect->SetPivot(Vector2f(0.5f, 0.5f));

        // The test above reads the stored mode, this one the effective mode: a camera canvas
        // without a camera is laid out as an overlay, and the camera branch always has a camera.
        const int mode = GetRenderMode();
        float w = 0.0f;
        float h = 0.0f;
        float scale = m_ScaleFactor;
        if (mode == kRenderModeScreenSpaceCamera)
        {
            Camera* camera = m_Camera;
            const Rectf pixels = camera->GetCameraRect(false);
            w = pixels.width;
            h = pixels.height;
            // World units covered by one pixel at the canvas's distance: the visible height
            // divided by the pixel height. An orthographic size of 5 on 1000 pixels gives 10 /
            // 1000 = 0.01; a 90 degree view at distance 100 gives 200 / 1000 = 0.2. A height of
            // zero keeps 1 and avoids the division.
            float unitsPerPixel = 1.0f;
            if (h != 0.0f)
            {
                if (camera->GetOrthographic())
                    unitsPerPixel = 2.0f * camera->GetOrthographicSize();
                else
                    unitsPerPixel = 2.0f * m_PlaneDistance * std::tan(camera->GetFov() * 0.5f * kCanvasPi / 180.0f);
                unitsPerPixel /= h;
            }
            scale = unitsPerPixel * m_ScaleFactor;
        }
        else
        {
            // No screen yet (nothing started it): an empty one.
            if (ScreenManager* screen = ScreenManagerPlatform::Instance())
            {
                w = (float)screen->GetWidth();
                h = (float)screen->GetHeight();
            }
        }

        // The size shrinks by the factor that the scale grows by, so the canvas still fills its
        // target: an overlay on 1920 by 1080 pixels with factor 2 gets a rect of 960 by 540 at
        // scale 2.
        rect->SetSizeDelta(Vector2f(w / m_ScaleFactor, h / m_ScaleFactor));
        // Collects what really changed while the setters stay silent, so that at most one
        // transform message goes out for scale, rotation and position, and none when nothing
        // moved.
        int recorded = 0;
        if (rect->GetLocalScale() != Vector3f(scale, scale, scale))
        {
            rect->SetLocalScaleOnCompareWithoutNotification(Vector3f(scale, scale, scale));
            recorded |= Transform::kScaleChanged;
        }
        if (mode == kRenderModeScreenSpaceOverlay)
        {
            // The pivot is the centre, so half the size in pixels puts the lower left corner at
            // the origin, where the projection of GetProjectionMatrix begins.
            rect->SetAnchoredPosition(Vector2f(w * 0.5f, h * 0.5f));
            if (rect->GetLocalRotation() != Quaternionf::identity())
            {
                rect->SetLocalRotationOnCompareWithoutNotification(Quaternionf::identity());
                recorded |= Transform::kRotationChanged;
            }
        }
        else if (alignWithCamera)
        {
            AlignCanvasRectTransformWithCamera(recorded);
        }
        if (recorded != 0)
            rect->SendTransformChanged(recorded);
    }
    for (Canvas* nested : m_NestedCanvases)
        nested->UpdateCanvasRectTransform(true);
}

// Aligns on its own and sends the message itself. UpdateCanvasRectTransform uses the other
// overload, to report position and rotation together with its scale change.
void Canvas::AlignCanvasRectTransformWithCamera()
{
    int recorded = 0;
    AlignCanvasRectTransformWithCamera(recorded);
    if (recorded != 0)
        if (Transform* transform = CanvasTransformOf(*this))
            transform->SendTransformChanged(recorded);
}

// Puts the canvas m_PlaneDistance in front of the camera with the camera's rotation, and adds the
// changes to recorded without notifying. Canvases with a parent and modes other than camera space
// are left alone.
void Canvas::AlignCanvasRectTransformWithCamera(int& recorded)
{
    if (m_ParentCanvas != nullptr || GetRenderMode() != kRenderModeScreenSpaceCamera)
        return;
    Camera* camera = m_Camera;
    Transform* own = CanvasTransformOf(*this);
    Transform* cameraTransform = camera != nullptr ? CanvasTransformOf(*camera) : nullptr;
    // A camera on or below the canvas would move along with it, so each alignment would push both
    // further and never settle.
    if (own == nullptr || cameraTransform == nullptr || CanvasIsAncestorOf(own, cameraTransform))
        return;
    const Quaternionf rotation = cameraTransform->GetRotation();
    Matrix4x4f rotationMatrix;
    QuaternionToMatrix(rotation, rotationMatrix);
    // The offset runs along the camera's own z axis: an unrotated camera at (0, 1, -10) with
    // distance 100 puts the canvas at (0, 1, 90).
    const Vector3f position =
        cameraTransform->GetPosition() + rotationMatrix.MultiplyVector3(Vector3f(0.0f, 0.0f, m_PlaneDistance));
    // Compared first so that a camera at rest records no change; a needless message would make
    // TransformChanged run on every alignment.
    if (own->GetPosition() != position)
    {
        own->SetPositionWithoutNotification(position);
        recorded |= Transform::kPositionChanged;
    }
    const Quaternionf current = own->GetRotation();
    if (current != rotation)
    {
        own->SetRotationWithoutNotification(rotation);
        recorded |= Transform::kRotationChanged;
    }
}

// ----- the draw-item list ----------------------------------------------------------------------------------------

void Canvas::UpdateBatchOrder()
{
    // Rebuilds the instruction list from the renderers below this canvas: each attaches itself in
    // hierarchy order, masks are closed after their descendants, and nested canvases get a
    // placeholder where their first renderer is met.
    if (!m_CanvasData.orderDirty)
        return;
    Korva::GameObject* gameObject = GetGameObjectPtr();
    dynamic_array<Korva::Component*> renderers(kMemTempAlloc);
    if (gameObject != nullptr)
        GetComponentsInChildrenImpl<true>(*gameObject, ClassID(CanvasRenderer), renderers);

    ClearCanvasData(m_CanvasData);
    // -1 marks a nested canvas without a placeholder. One that has no renderer below it keeps this
    // value and sorts after the placed ones of equal layer and order.
    for (Canvas* nested : m_NestedCanvases)
        nested->m_OrderIndex = -1.0f;
    std::vector<CanvasRenderer*> masks;
    int placeholders = 0;
    const Matrix4x4f rootWorldToLocal = GetRootCanvasWorldToLocalMatrix();

    for (Korva::Component* component : renderers)
    {
        CanvasRenderer* renderer = static_cast<CanvasRenderer*>(component);
        Transform* rendererTransform = CanvasTransformOf(*renderer);
        // Closes each open mask whose subtree has ended before the next renderer is attached. For
        // a mask M with child A, followed by a sibling B, the calls run M mask, A, M unmask, B, so
        // B is not masked. This relies on the renderers arriving parents first and subtree by
        // subtree.
        while (!masks.empty())
        {
            Transform* maskTransform = CanvasTransformOf(*masks.back());
            if (maskTransform != nullptr && maskTransform != rendererTransform &&
                CanvasIsAncestorOf(maskTransform, rendererTransform))
                break;
            masks.back()->AttachToCanvas(this, kMaskModeUnmask);
            masks.pop_back();
        }
        Canvas* own;
        if (renderer->GetIsMask())
        {
            masks.push_back(renderer);
            own = renderer->AttachToCanvas(this, kMaskModeMask);
        }
        else
            own = renderer->AttachToCanvas(this, kMaskModeNone);

        // The rest of the loop is for a renderer that belongs to another canvas; it contributes
        // only that canvas's placeholder here.
        if (own == nullptr || own == this)
            continue;
        // Climbs from the renderer's canvas to the one directly below this canvas, so a renderer
        // two canvases down still leads to the right child.
        Canvas* child = own;
        while (child != nullptr && child->m_ParentCanvas != this)
            child = child->m_ParentCanvas;
        // No placeholder for a canvas that is not below this one, sorts on its own, or was already
        // placed by an earlier renderer.
        if (child == nullptr || child->m_OverrideSorting || child->m_OrderIndex != -1.0f)
            continue;
        // The nested canvas's placeholder: its rect in the root's space, no vertices.
        UIInstruction placeholder;
        // The position in the list doubles as the sort index, which lets the batch sort keep
        // hierarchy order between items that are equal in depth, material and texture.
        const int32_t itemIndex = (int32_t)m_CanvasData.instructions.size();
        Transform* childTransform = CanvasTransformOf(*child);
        if (childTransform != nullptr)
            MultiplyMatrices3x4(rootWorldToLocal, childTransform->GetLocalToWorldMatrix(), placeholder.transform);
        Rectf rect;
        if (UI::RectTransform* childRect = child->GetRectTransform())
            rect = childRect->GetRect();
        // The rect becomes a flat box at z 0 in the child's space; projecting it gives the area
        // that the depth sort tests for overlap against the other items.
        placeholder.localBounds = MinMaxAABB(Vector3f(rect.x, rect.y, 0.0f),
                                             Vector3f(rect.x + rect.width, rect.y + rect.height, 0.0f));
        placeholder.canvasRect = ProjectCanvasItemBounds(placeholder.localBounds, placeholder.transform);
        placeholder.sortIndex = itemIndex;
        placeholder.isNestedCanvas = true;
        m_CanvasData.instructions.push_back(placeholder);
        // Numbers the placeholders 0, 1, 2 in the order met. CompareCanvasDepth uses the number as
        // its last criterion.
        child->m_OrderIndex = (float)placeholders++;
    }
    // Masks still open after the last renderer have no follower to close them, so their unmask
    // entries are added here, innermost first.
    while (!masks.empty())
    {
        masks.back()->AttachToCanvas(this, kMaskModeUnmask);
        masks.pop_back();
    }
    // Must come before the event indexes, which take the nested canvases in list order.
    std::sort(m_NestedCanvases.begin(), m_NestedCanvases.end(), CompareCanvasDepth);
    UpdateEventIndexes();
    m_CanvasData.batchDirty = true;
    m_CanvasData.orderDirty = false;
}

void Canvas::UpdateEventIndexes()
{
    // Event indexes run through a whole tree without a break, so a change in a nested canvas
    // renumbers everything from the nearest canvas above that is a root or overrides sorting.
    if (m_ParentCanvas != nullptr && !m_OverrideSorting)
    {
        m_ParentCanvas->UpdateEventIndexes();
        return;
    }
    int counter = 0;
    UpdateEventIndexesRecursive(counter);
}

// Gives the handles rising numbers in list order and lets each nested canvas number its own at its
// place; the shared counter keeps the sequence unbroken across canvases.
void Canvas::UpdateEventIndexesRecursive(int& counter)
{
    // slot counts handles alone, position counts list entries with placeholders. With handles at
    // items 0 and 2 and a placeholder at 1, the first handle gets 0, a nested canvas with three
    // handles gets 1 to 3, and the second handle gets 4.
    size_t nextNested = 0;
    int position = 0;
    for (size_t slot = 0; slot < m_CanvasData.handles.size(); ++slot, ++position)
    {
        CanvasHandle* handle = m_CanvasData.handles[slot];
        if (handle == nullptr)
            continue;
        while (position < handle->itemIndex && nextNested < m_NestedCanvases.size())
        {
            m_NestedCanvases[nextNested++]->UpdateEventIndexesRecursive(counter);
            ++position;
        }
        handle->eventIndex = counter++;
    }
    // What is left are nested canvases placed after the last handle and those without a
    // placeholder.
    while (nextNested < m_NestedCanvases.size())
        m_NestedCanvases[nextNested++]->UpdateEventIndexesRecursive(counter);
}

float Canvas::CalculateCanvasAlpha() const
{
    // Alpha is built up canvas by canvas: the parent's result is handed on as the inherited value,
    // and the parent's transform is passed as the end of this canvas's own stretch of the
    // hierarchy.
    const float inherited = m_ParentCanvas != nullptr ? m_ParentCanvas->CalculateCanvasAlpha() : 1.0f;
    Transform* transform = CanvasTransformOf(*this);
    if (transform == nullptr)
        return inherited;
    const Transform* stop = m_ParentCanvas != nullptr ? CanvasTransformOf(*m_ParentCanvas) : nullptr;
    return CalculateNestedAlpha(transform, stop, inherited);
}

MinMaxAABB Canvas::CanvasMeshBoundsMinMax() const
{
    // Covers this canvas's own meshes, not those of nested canvases. All of them hold vertices in
    // the root's space, so the boxes can be merged without a transform.
    MinMaxAABB bounds;
    for (const auto& entry : m_BatchOutputs)
    {
        const AABB box = entry.second.GetMeshBounds();
        bounds.Encapsulate(MinMaxAABB(box));
    }
    return bounds;
}

AABB Canvas::GetCanvasMeshBounds() const
{
    return AABB(CanvasMeshBoundsMinMax());
}

// Returns cached bounds of this canvas and everything nested in it, computing them only when
// dirty. A clean canvas does not look at its children, so whoever dirties a canvas must dirty its
// ancestors too.
AABB Canvas::EncapsulateChildrenMeshBounds()
{
    if (m_BoundsDirty)
    {
        MinMaxAABB bounds = CanvasMeshBoundsMinMax();
        for (Canvas* nested : m_NestedCanvases)
        {
            // Called to refresh the child's cache; the min-max box is then read from the field,
            // which avoids converting to centre and extents and back.
            nested->EncapsulateChildrenMeshBounds();
            bounds.Encapsulate(nested->m_ChildrenMeshBounds);
        }
        m_ChildrenMeshBounds = bounds;
        m_BoundsDirty = false;
    }
    return AABB(m_ChildrenMeshBounds);
}

// Each ancestor's cached box contains this canvas's, so the whole chain up to the root is marked.
void Canvas::SetBoundsDirtyUpTheChain()
{
    for (Canvas* c = this; c != nullptr; c = c->m_ParentCanvas)
        c->m_BoundsDirty = true;
}

// ----- drawing ---------------------------------------------------------------------------------------------------

bool Canvas::HasAnyBatch() const
{
    // The map being non-empty proves nothing, as entries outlive their freed contents.
    // Placeholders count as batches too, because the drawing loops index nestedFlags up to the
    // same count.
    for (const auto& entry : m_BatchOutputs)
        if (entry.second.GetBatchCount() != 0)
            return true;
    return false;
}

bool Canvas::UpdateBatch()
{
    // The order matters: the list is brought up to date first, then its dirty renderers, and only
    // then is batchDirty tested, since rebuilding the list sets it. Alpha goes into the batches
    // only when they are rebuilt, so a change of alpha alone needs batchDirty set to become
    // visible.
    const float alpha = CalculateCanvasAlpha();
    UpdateBatchOrder();
    if (CanvasManager* manager = GetCanvasManager())
        manager->UpdateDirtyRenderers(this);
    if (m_CanvasData.batchDirty)
    {
        // A fully transparent canvas passes no items on, so no geometry is built for it.
        const unsigned count = alpha > 0.0f ? (unsigned)m_CanvasData.instructions.size() : 0u;
        CreateBatchOutput(m_CanvasData.instructions.data(), count, alpha, m_BatchOutputs);
        m_CanvasData.batchDirty = false;
        SetBoundsDirtyUpTheChain();
    }
    return HasAnyBatch();
}

Matrix4x4f Canvas::GetProjectionMatrix() const
{
    float width = 0.0f;
    float height = 0.0f;
    if (ScreenManager* screen = ScreenManagerPlatform::Instance())
    {
        width = (float)screen->GetWidth();
        height = (float)screen->GetHeight();
    }
    Matrix4x4f projection;
    // Maps pixels from the lower left corner, then folds in the root's matrix, so vertices in root
    // space need no other transform. For a root at (960, 540) with scale 2, a vertex at (100, 0)
    // lands on pixel (1160, 540).
    projection.SetOrtho(0.0f, width, 0.0f, height, -1000.0f, 1000.0f);
    projection *= GetRootCanvasLocalToWorldMatrix();
    return projection;
}

// World and view stay identity because the projection already carries the root's matrix; setting
// it here as well would apply it twice.
void Canvas::SetupOverlayMatrices()
{
    GfxDevice& device = GetGfxDevice();
    device.SetProjectionMatrix(GetProjectionMatrix());
    device.SetWorldMatrix(Matrix4x4f::identity);
    device.SetViewMatrix(Matrix4x4f::identity);
}

void Canvas::DrawRawMesh(BatchOutput& output, int batch)
{
    // One index selects the material, the property block and the sub-mesh, which the batch builder
    // keeps in step. A batch whose material is null, or an output without a mesh, is skipped.
    Korva::Material* material = output.materials[batch];
    if (material == nullptr || output.mesh == nullptr)
        return;
    Shader* shader = material->GetShader();
    for (int pass = 0; pass < material->GetPassCount(); ++pass)
    {
        // Only passes without a light mode draw here.
        if (shader != nullptr && shader->GetParsedShader() != nullptr)
        {
            const Vireshold::IntShader& parsed = *shader->GetParsedShader();
            const Vireshold::SubShader& sub = parsed.GetSubShader(parsed.GetActiveSubShaderIndex());
            if (pass < sub.GetTotalPassCount() && sub.GetPass(pass)->GetState().m_LightMode != 0)
                continue;
        }
        const ChannelAssigns* channels = material->SetPass(pass, *Vireshold::g_SharedPassContext);
        // A pass that could not be set is skipped and the later passes are still tried.
        if (channels == nullptr)
            continue;
        if (MaterialPropertyBlock* block = output.propertyBlocks[batch])
            GetGfxDevice().SetMaterialProperties(*block);
        DrawUtil::DrawMeshRaw(*channels, *output.mesh, batch);
    }
}

void Canvas::RenderOverlays()
{
    // A canvas without batches still goes on when it has nested canvases, which may have something
    // to draw.
    if (!UpdateBatch() && m_NestedCanvases.empty())
        return;
    // The write state holds for every draw of this canvas, nested canvases included.
    GfxDevice& device = GetGfxDevice();
    device.SetSRGBWrite(GetActiveColorSpace() == 1);
    RenderOverlaysInternal();
    device.SetSRGBWrite(false);
}

void Canvas::RenderOverlaysInternal()
{
    // Expects the caller to have run UpdateBatch on this canvas. Without batches there are no
    // placeholders to draw the nested canvases at, so they are drawn in list order.
    if (!HasAnyBatch())
    {
        for (Canvas* nested : m_NestedCanvases)
            if (nested->UpdateBatch() || !nested->m_NestedCanvases.empty())
                nested->RenderOverlaysInternal();
        return;
    }
    // Declared outside the loop over the outputs, since a canvas split over several meshes
    // continues with the next nested canvas and does not start again.
    size_t nextNested = 0;
    for (auto& entry : m_BatchOutputs)
    {
        BatchOutput& output = entry.second;
        for (size_t k = 0; k < output.GetBatchCount(); ++k)
        {
            // The nested canvas is updated and drawn in the middle of its parent's batches, so
            // items after the placeholder cover it and items before it lie below.
            if (output.nestedFlags[k] && nextNested < m_NestedCanvases.size())
            {
                Canvas* nested = m_NestedCanvases[nextNested++];
                if (nested->UpdateBatch() || !nested->m_NestedCanvases.empty())
                    nested->RenderOverlaysInternal();
                continue;
            }
            // A placeholder left without a nested canvas has no geometry of its own to draw.
            if (output.nestedFlags[k])
                continue;
            SetupOverlayMatrices();
            DrawRawMesh(output, (int)k);
        }
    }
}

// Queues one intermediate renderer per batch for the camera. The counter is shared by reference
// with nested canvases, so starting from 0, a batch, a nested canvas with two batches and a
// further batch get 1, 2, 3 and 4.
void Canvas::EmitWorldGeometry(Camera* camera, uint16_t& counter, bool updateRectTransform, bool ignoreCameraState)
{
    // A null camera passes; one that is disabled or inactive gets nothing unless the caller asks
    // to ignore its state.
    if (camera != nullptr && !ignoreCameraState && !(camera->GetEnabled() && camera->IsActive()))
        return;
    // Done before the batches are updated and the root's matrix is read below, because it can move
    // and scale the root.
    if (updateRectTransform)
        UpdateCanvasRectTransform(true);
    const bool hasBatches = UpdateBatch();
    if (!hasBatches && m_NestedCanvases.empty())
        return;
    if (!hasBatches)
    {
        for (Canvas* nested : m_NestedCanvases)
            nested->EmitWorldGeometry(camera, counter, updateRectTransform, ignoreCameraState);
        return;
    }
    Korva::GameObject* gameObject = GetGameObjectPtr();
    const int layer = gameObject != nullptr ? (int)gameObject->GetLayer() : 0;
    // The root's matrix serves nested canvases as well, since their vertices are in the root's
    // space too.
    const Matrix4x4f matrix = GetRootCanvasLocalToWorldMatrix();
    size_t nextNested = 0;
    for (auto& entry : m_BatchOutputs)
    {
        BatchOutput& output = entry.second;
        for (size_t k = 0; k < output.GetBatchCount(); ++k)
        {
            if (output.nestedFlags[k] && nextNested < m_NestedCanvases.size())
            {
                m_NestedCanvases[nextNested++]->EmitWorldGeometry(camera, counter, updateRectTransform,
                                                                  ignoreCameraState);
                continue;
            }
            ++counter;
            DrawIntermediateRenderer(output, matrix, (int)k, layer, camera, counter);
        }
    }
}

uint32_t Canvas::CalculateSortingKey() const
{
    // The layer fills the upper half and the order the lower, so an order from -32768 to 32767
    // never carries into the layer. Layer 0 with order 0 gives 0x80008000, layer 1 with order -5
    // gives 0x80017FFB and layer -1 with order 0 gives 0x7FFF8000: as unsigned values they rise
    // with the layer, negative ones included.
    const Canvas* sorting = GetSortingRootCanvas();
    TagManager* tags = GetTagManager();
    const int layerValue = tags != nullptr ? tags->GetSortingLayerValueFromUniqueID(sorting->m_SortingLayerID) : 0;
    // layer × 65536 + (order + 32768) − 2^31, in unsigned arithmetic: the packing of renderers' keys.
    return (uint32_t)layerValue * 65536u + (uint32_t)((int)sorting->m_SortingOrder + 32768) - 0x80000000u;
}

void Canvas::DrawIntermediateRenderer(BatchOutput& output, const Matrix4x4f& matrix, int batch, int layer,
                                      Camera* camera, uint16_t sortOrder)
{
    // The box covers the root's whole tree, not just this batch, and is in the root's space like
    // the matrix passed with it.
    const AABB bounds = GetRootCanvas()->EncapsulateChildrenMeshBounds();
    MeshIntermediateRenderer* renderer = AddMeshIntermediateRendererWithDistanceSortOrder(
        matrix, output.mesh, sortOrder, bounds, output.materials[batch], layer, 0, false, batch, camera);
    if (renderer == nullptr)
        return;
    if (MaterialPropertyBlock* block = output.propertyBlocks[batch])
    {
        // The renderer gets the block's contents, because the original belongs to the output and
        // is freed with it. The hash is computed again for the new contents.
        renderer->GetPropertyBlock() = *block;
        renderer->GetPropertyBlock().ComputeHash();
    }
    renderer->SetSortingKey(CalculateSortingKey());
}

// Orders by sorting layer, then sorting order, then place in the parent. Overlays skip the layer.
// Only a's mode is looked at, so the canvases compared must share a render mode for the order to
// be consistent, as those below one root do.
bool CompareCanvasDepth(Canvas* a, Canvas* b)
{
    if (a->GetRenderMode() != Canvas::kRenderModeScreenSpaceOverlay &&
        a->GetSortingLayerValue() != b->GetSortingLayerValue())
        return a->GetSortingLayerValue() < b->GetSortingLayerValue();
    if (a->GetSortingOrder() != b->GetSortingOrder())
        return a->GetSortingOrder() < b->GetSortingOrder();
    // Canvases without a placeholder go last: -1, 0, 1 sorts as 0, 1, -1. Testing a first makes
    // two such canvases compare as equal, which std::sort needs; returning true for both orders
    // would break its contract.
    if (a->GetOrderIndex() == -1.0f)
        return false;
    if (b->GetOrderIndex() == -1.0f)
        return true;
    return a->GetOrderIndex() < b->GetOrderIndex();
}

// Hands the same material to every caller, so a change made to it shows wherever it is used. Null
// when the shader is not found.
Korva::Material* GetDefaultUIMaterial()
{
    static PPtr<Korva::Material> s_Material;
    return CanvasDefaultMaterial(s_Material, "UI/Default", "Default UI Material");
}

// Has its own static cache, so the text material and the plain one are created, and can fail,
// independently.
Korva::Material* GetDefaultUITextMaterial()
{
    static PPtr<Korva::Material> s_Material;
    return CanvasDefaultMaterial(s_Material, "UI/Default Font", "Default Text Material");
}
}
