/*
 * Holds what one renderer draws (vertices, material, texture, colour and mask state) and copies it
 * into the draw items of its canvas. Setters store the value, raise bits in m_SyncFlags and
 * register the renderer as dirty with the canvas manager; SyncDirtyElements later writes just the
 * flagged parts. The renderer reaches its items through two handles, a primary one and one for the
 * item that closes a mask, which AttachToCanvas fills. Changes of hierarchy or order mark the
 * canvas data's order dirty. The dirty sets are keyed by m_Canvas, so a renderer has to be
 * unregistered before that pointer changes.
 */
#include "Runtime/UI/CanvasRenderer.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/GameCode/GameObjectQueries.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"

IMPLEMENT_CLASS_FULL(CanvasRenderer, UI::CanvasRenderer, false, &UI::CanvasRenderer::InitializeClass, nullptr,
                     nullptr)
IMPLEMENT_OBJECT_SERIALIZE(UI::CanvasRenderer)

namespace UI
{
namespace
{
const int kCanvasRendererHideAndDontSave = 61;
const uint16_t kCanvasRendererAttachFlags = 0x1FF;
// Each bit of this set is also in the attach set (0x1FF & 0x193 is 0x193), and OnTransformChanged
// relies on that when it returns early.
const uint16_t kCanvasRendererMovedFlags = 0x193;
const uint16_t kCanvasRendererVertexFlags = 0x025;
const uint16_t kCanvasRendererClearFlags = 0x26D;

void CanvasRendererTransformChanged(void* receiver, int, MessageData& data)
{
    static_cast<CanvasRenderer*>(static_cast<Object*>(receiver))->OnTransformChanged(data.GetInt());
}

void CanvasRendererGroupChanged(void* receiver, int, MessageData&)
{
    static_cast<CanvasRenderer*>(static_cast<Object*>(receiver))->OnCanvasGroupChanged();
}

Transform* CanvasRendererTransformOf(const Korva::Component& component)
{
    Korva::GameObject* gameObject = component.GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
}
}

CanvasRenderer::CanvasRenderer(MemLabelId label, ObjectCreationMode mode)
    : Korva::Component(label, mode), m_Color(1.0f, 1.0f, 1.0f, 1.0f), m_Vertices(nullptr), m_VertexCount(0),
      m_Texture(0), m_SyncFlags(0), m_IsMask(false), m_Canvas(nullptr)
{
}

CanvasRenderer::~CanvasRenderer()
{
    // Normally done by MainThreadCleanup; a renderer freed without it must not leave items behind.
    if (m_MainThreadCleanedUp)
    {
        // The main-thread cleanup has already detached the handles and left the dirty set, so only
        // vertices set since then could remain.
        FreeVertices();
        return;
    }
    // Detaching empties the slot in the canvas data, which would otherwise keep a pointer into
    // this freed object.
    if (m_PrimaryHandle.IsAttached())
        RemoveCanvasRendererFromCanvas(&m_PrimaryHandle, *m_PrimaryHandle.data);
    if (m_ClosingHandle.IsAttached())
        RemoveCanvasRendererFromCanvas(&m_ClosingHandle, *m_ClosingHandle.data);
    UnregisterDirty();
    FreeVertices();
}

void CanvasRenderer::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(CanvasRenderer), kTransformChanged,
                                              &CanvasRendererTransformChanged, kMessageInt);
    Korva::GameObject::RegisterMessageHandler(ClassID(CanvasRenderer), kCanvasGroupChanged,
                                              &CanvasRendererGroupChanged, 0);
}

void CanvasRenderer::MainThreadCleanup()
{
    if (m_PrimaryHandle.IsAttached())
        RemoveCanvasRendererFromCanvas(&m_PrimaryHandle, *m_PrimaryHandle.data);
    if (m_ClosingHandle.IsAttached())
        RemoveCanvasRendererFromCanvas(&m_ClosingHandle, *m_ClosingHandle.data);
    Clear();
    CleanupMaskMaterials();
    // This has to follow Clear, which registers the renderer as dirty again. In the other order
    // the manager would keep a pointer to a destroyed renderer.
    UnregisterDirty();
    m_MainThreadCleanedUp = true;
    Super::MainThreadCleanup();
}

void CanvasRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (!IsActive())
        return;
    if (!m_PrimaryHandle.IsAttached())
    {
        // After a load from disk, this call looks up no canvas and marks nothing.
        if ((mode & kDidLoadFromDisk) != 0)
            return;
        m_Canvas = FindOwnCanvas();
        if (m_Canvas != nullptr)
        {
            m_Canvas->GetCanvasData().orderDirty = true;
            MarkParentCanvasesOrderDirty(m_Canvas);
        }
    }
    else if (m_SyncFlags != 0)
    {
        // Flags kept while the object was inactive are synchronised now that it is active.
        RegisterDirty();
    }
}

void CanvasRenderer::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_PrimaryHandle.IsAttached())
        m_PrimaryHandle.data->orderDirty = true;
}

// The result is not stored, so m_Canvas can differ from it until the caller assigns it.
Canvas* CanvasRenderer::FindOwnCanvas() const
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return nullptr;
    return static_cast<Canvas*>(FindAncestorComponentExactTypeImpl(*gameObject, ClassID(Canvas)));
}

// The entry goes under the current m_Canvas. With no canvas nothing is registered, and only
// m_SyncFlags remembers the change.
void CanvasRenderer::RegisterDirty()
{
    if (CanvasManager* manager = GetCanvasManager())
        manager->AddDirtyRenderer(m_Canvas, this);
}

// This looks under the current m_Canvas, so it must run before the pointer changes; otherwise the
// entry under the old canvas is missed.
void CanvasRenderer::UnregisterDirty()
{
    if (CanvasManager* manager = GetCanvasManager())
        manager->RemoveDirtyRenderer(m_Canvas, this);
}

void CanvasRenderer::MarkParentCanvasesOrderDirty(Canvas* canvas)
{
    for (Canvas* parent = canvas->GetParentCanvas(); parent != nullptr; parent = parent->GetParentCanvas())
    {
        parent->GetCanvasData().orderDirty = true;
        // The walk ends at the first parent that has items of its own, after marking it. If the
        // nearest parent is empty and the next one is not, both are marked and canvases above them
        // are left alone.
        if (!parent->GetCanvasData().instructions.empty())
            break;
    }
}

void CanvasRenderer::FreeVertices()
{
    if (m_Vertices != nullptr)
        KORVA_FREE(GetMemoryLabel(), m_Vertices);
    // The count returns to 0 together with the pointer, so the next SetVertices with a positive
    // count sees a difference and allocates.
    m_Vertices = nullptr;
    m_VertexCount = 0;
}

// Items hold a plain pointer to this renderer's vertices, so this has to follow each replacement
// or release of the buffer while a handle is attached. Items of both handles share the one buffer.
void CanvasRenderer::RepointAttachedItems()
{
    CanvasHandle* handles[] = {&m_PrimaryHandle, &m_ClosingHandle};
    for (CanvasHandle* handle : handles)
    {
        if (!handle->IsAttached() || handle->itemIndex < 0 ||
            (size_t)handle->itemIndex >= handle->data->instructions.size())
            continue;
        UIInstruction& item = handle->data->instructions[handle->itemIndex];
        item.vertices = m_Vertices;
        item.vertexCount = m_VertexCount;
    }
}

void CanvasRenderer::SetVertices(const UIVertex* vertices, int count)
{
    if (vertices == nullptr || count < 0)
        count = 0;
    // An unchanged count reuses the buffer, and the pointers in the items stay valid. Going from 4
    // to 6 vertices frees the old block, allocates a new one and repoints the items.
    if (count != m_VertexCount)
    {
        FreeVertices();
        if (count > 0)
            m_Vertices = static_cast<UIVertex*>(
                KORVA_MALLOC_ALIGNED(GetMemoryLabel(), sizeof(UIVertex) * (size_t)count, 16));
        m_VertexCount = count;
        // This can't wait for the next synchronisation, because the items still point to the block
        // that was just freed.
        RepointAttachedItems();
    }
    if (count > 0)
        std::memmove(m_Vertices, vertices, sizeof(UIVertex) * (size_t)count);
    m_SyncFlags |= kCanvasRendererVertexFlags;
    RegisterDirty();
}

void CanvasRenderer::SetMaterial(Korva::Material* material, Texture* texture)
{
    const int materialID = material != nullptr ? material->GetInstanceID() : 0;
    const int textureID = texture != nullptr ? texture->GetInstanceID() : 0;
    // Materials and textures are compared by instance ID, with 0 for null, so setting null twice
    // in a row returns early the second time.
    const bool materialChanged = materialID != m_Material.GetInstanceID();
    if (!materialChanged && textureID == m_Texture)
        return;
    m_Material.SetInstanceID(materialID);
    m_Texture = textureID;
    if (materialChanged)
    {
        // The mask materials are copies of the previous material, so a new one needs a new pair. A
        // change of texture alone keeps them.
        CleanupMaskMaterials();
        if (m_IsMask)
            CreateMaskMaterials();
    }
    m_SyncFlags |= kSyncMaterial;
    RegisterDirty();
}

void CanvasRenderer::SetColor(const ColorRGBAf& color)
{
    if (color.r != m_Color.r || color.g != m_Color.g || color.b != m_Color.b || color.a != m_Color.a)
        m_Color = color;
    // The flag is raised for an equal colour too; the comparison above only spares the assignment.
    m_SyncFlags |= kSyncColor;
    RegisterDirty();
}

void CanvasRenderer::SetIsMask(bool isMask)
{
    if (isMask == m_IsMask)
        return;
    m_IsMask = isMask;
    if (isMask)
        CreateMaskMaterials();
    else
        CleanupMaskMaterials();
    // Passing the sibling-order bit marks the attached canvas data's order dirty.
    // OnTransformChanged then returns before raising flags of its own, so the material flag is
    // raised separately below.
    OnTransformChanged(Transform::kSiblingOrderChanged);
    m_SyncFlags |= kSyncMaterial;
    RegisterDirty();
}

void CanvasRenderer::Clear()
{
    FreeVertices();
    // The items must drop their pointer and count before anything reads them again, as the
    // vertices are already freed.
    RepointAttachedItems();
    m_Color = ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f);
    m_Material.SetInstanceID(0);
    CleanupMaskMaterials();
    // The mask setting survives a clear. With the material reset just above, no mask materials
    // come from this call until SetMaterial supplies a new source.
    if (m_IsMask)
        CreateMaskMaterials();
    m_Texture = 0;
    m_SyncFlags |= kCanvasRendererClearFlags;
    RegisterDirty();
}

Canvas* CanvasRenderer::AttachToCanvas(Canvas* canvas, int maskMode)
{
    Canvas* own = FindOwnCanvas();
    m_Canvas = own;
    // The renderer's own canvas is returned even when it is not the one asked for, so the caller
    // can tell the cases apart. Nothing is added then, but m_Canvas has already been updated.
    if (own == nullptr || own != canvas)
        return own;
    CanvasHandle& handle = (maskMode & kMaskModeUnmask) != 0 ? m_ClosingHandle : m_PrimaryHandle;
    // A handle is in one list at a time: a stale slot would keep pointing at it.
    if (handle.IsAttached())
        RemoveCanvasRendererFromCanvas(&handle, *handle.data);
    AddCanvasRendererToCanvas(&handle, canvas->GetCanvasData());
    // The appended item holds only initial values, so the flags are raised to have the next
    // synchronisation fill it in.
    m_SyncFlags |= kCanvasRendererAttachFlags;
    RegisterDirty();
    return own;
}

void CanvasRenderer::ForgetCanvas(Canvas* canvas)
{
    if (m_Canvas != canvas)
        return;
    // The set is found through m_Canvas, so the pointer is cleared only afterwards. The handles
    // are left as they are.
    UnregisterDirty();
    m_Canvas = nullptr;
}

void CanvasRenderer::OnCanvasGroupChanged()
{
    // Only the flag is raised here; the walk over the groups waits for the synchronisation, so
    // several messages before it cost one walk per item.
    m_SyncFlags |= kSyncInheritedAlpha;
    RegisterDirty();
}

void CanvasRenderer::OnTransformChanged(int mask)
{
    if ((mask & Transform::kParentingChanged) != 0)
    {
        // The entry under the old canvas has to go before m_Canvas is replaced, or that canvas
        // would later synchronise a renderer it no longer holds.
        UnregisterDirty();
        m_Canvas = FindOwnCanvas();
        if (m_Canvas != nullptr)
        {
            CanvasData& own = m_Canvas->GetCanvasData();
            own.orderDirty = true;
            // The items may still be in the former canvas's data, which then needs a new order
            // just as the new canvas does.
            if (m_PrimaryHandle.IsAttached() && m_PrimaryHandle.data != &own)
                m_PrimaryHandle.data->orderDirty = true;
            MarkParentCanvasesOrderDirty(m_Canvas);
        }
        else if (m_PrimaryHandle.IsAttached())
        {
            m_PrimaryHandle.data->orderDirty = true;
        }
    }
    if ((mask & Transform::kSiblingOrderChanged) != 0 && m_PrimaryHandle.IsAttached())
        m_PrimaryHandle.data->orderDirty = true;

    const int moved = Transform::kPositionChanged | Transform::kRotationChanged | Transform::kScaleChanged;
    if ((mask & moved) != 0 && m_Canvas != nullptr && m_Canvas->GetRenderMode() != Canvas::kRenderModeWorldSpace &&
        m_Canvas->GetPixelPerfect())
    {
        MessageData data;
        SendMessageAny(kOnRectTransformDimensionsChange, data);
    }

    // AttachToCanvas raises a set of flags that includes the moved ones, so they are not raised
    // here while the order is already dirty.
    if (m_PrimaryHandle.IsAttached() && m_PrimaryHandle.data->orderDirty)
        return;
    m_SyncFlags |= kCanvasRendererMovedFlags;
    RegisterDirty();
}

void CanvasRenderer::SyncDirtyElements()
{
    CanvasHandle* handles[2];
    int handleCount = 0;
    if (m_PrimaryHandle.IsAttached())
        handles[handleCount++] = &m_PrimaryHandle;
    if (m_ClosingHandle.IsAttached())
        handles[handleCount++] = &m_ClosingHandle;
    // Both early returns keep m_SyncFlags, so the pending changes are applied once the renderer is
    // attached, active and registered again.
    if (m_SyncFlags == 0 || handleCount == 0)
        return;
    if (!IsActive() && (m_SyncFlags & kSyncEvenIfInactive) == 0)
        return;

    Transform* transform = CanvasRendererTransformOf(*this);
    const uint16_t flags = m_SyncFlags;
    // Runs one step for each attached handle if its bit is set, and marks that data's batch dirty.
    // The calls below depend on their order, since later steps read fields of the item that
    // earlier ones write.
    const auto apply = [&](uint16_t bit, auto&& operation) {
        if ((flags & bit) == 0)
            return;
        for (int i = 0; i < handleCount; ++i)
        {
            CanvasHandle& handle = *handles[i];
            if (handle.itemIndex < 0 || (size_t)handle.itemIndex >= handle.data->instructions.size())
                continue;
            operation(handle, handle.data->instructions[handle.itemIndex]);
            handle.data->batchDirty = true;
        }
    };

    // A closing item takes the index of the item that opened the mask. With the mask at 3 and its
    // closing item at 7, both get sortIndex 3; without an attached primary handle the closing item
    // gets -1.
    apply(kSyncDepth, [&](CanvasHandle& handle, UIInstruction& item) {
        if (&handle == &m_PrimaryHandle)
            item.sortIndex = handle.itemIndex;
        else
            item.sortIndex = m_PrimaryHandle.IsAttached() ? m_PrimaryHandle.itemIndex : -1;
    });
    apply(kSyncTransform, [&](CanvasHandle& handle, UIInstruction& item) {
        if (transform == nullptr)
            return;
        Matrix4x4f local = transform->GetLocalToWorldMatrix();
        // Multiplying the root's world-to-local matrix by this object's local-to-world matrix
        // takes vertices straight into the root canvas's space.
        MultiplyMatrices3x4(handle.data->rootWorldToLocal, local, item.transform);
    });
    apply(kSyncVertexPtr, [&](CanvasHandle&, UIInstruction& item) {
        item.vertices = m_Vertices;
        item.vertexCount = m_VertexCount;
    });
    // The vertices are read through the item, so the pointer step has to come first. With no
    // vertices the box stays as constructed.
    apply(kSyncBounds, [&](CanvasHandle&, UIInstruction& item) {
        MinMaxAABB bounds;
        for (int v = 0; v < item.vertexCount; ++v)
            bounds.Encapsulate(item.vertices[v].position);
        item.localBounds = bounds;
    });
    // This combines the bounds and the transform written above; run earlier, it would project the
    // previous values.
    apply(kSyncWorldRect, [&](CanvasHandle&, UIInstruction& item) {
        item.canvasRect = ProjectCanvasItemBounds(item.localBounds, item.transform);
    });
    // The material step chooses by item.maskMode, so the mode has to be written before it.
    apply(kSyncMaskMode, [&](CanvasHandle& handle, UIInstruction& item) {
        if (&handle == &m_PrimaryHandle)
            item.maskMode = m_IsMask ? kMaskModeMask : kMaskModeNone;
        else
            item.maskMode = kMaskModeUnmask;
    });
    apply(kSyncColor, [&](CanvasHandle&, UIInstruction& item) { item.color = m_Color; });
    apply(kSyncInheritedAlpha, [&](CanvasHandle&, UIInstruction& item) {
        // The walk stops below the canvas's own transform, so a group on the canvas object itself
        // is not counted here.
        const Transform* stop = m_Canvas != nullptr ? CanvasRendererTransformOf(*m_Canvas) : nullptr;
        item.inheritedAlpha = transform != nullptr ? CalculateNestedAlpha(transform, stop, 1.0f) : 1.0f;
    });
    apply(kSyncMaterial, [&](CanvasHandle&, UIInstruction& item) {
        if (item.maskMode == kMaskModeUnmask)
            item.material = m_UnmaskMaterial;
        else if (item.maskMode == kMaskModeMask)
            item.material = m_MaskMaterial;
        else
            item.material = m_Material;
        item.texture = m_Texture;
    });
    m_SyncFlags = 0;
}

void CanvasRenderer::CreateMaskMaterials()
{
    // The old pair is destroyed first, so a null source leaves the renderer with no mask materials
    // at all.
    CleanupMaskMaterials();
    Korva::Material* source = m_Material;
    if (source == nullptr)
        return;
    Vireshold::FastPropertyName stencilName, opName, readMaskName, writeMaskName, colorMaskName;
    stencilName.Init("_Stencil");
    opName.Init("_StencilOp");
    readMaskName.Init("_StencilReadMask");
    writeMaskName.Init("_StencilWriteMask");
    colorMaskName.Init("_ColorMask");

    const bool hasStencil = source->HasProperty(stencilName);
    const float stencilValue = hasStencil ? source->GetFloat(stencilName) : 0.0f;
    // Out-of-range values (and NaN) count as 0 rather than overflowing the conversion.
    const int s = (stencilValue > (float)INT_MIN && stencilValue < (float)INT_MAX) ? (int)stencilValue : 0;
    // The shift is done only for 0 to 31, where it is defined; other values give 0. A stencil
    // value of 3 gives b = 8, and s | b is 11.
    const int b = (s >= 0 && s <= 31) ? (int)(1u << s) : 0;
    const bool hasOp = source->HasProperty(opName);
    const bool hasReadMask = source->HasProperty(readMaskName);
    const bool hasWriteMask = source->HasProperty(writeMaskName);

    // For a stencil value of 3, and a source that has the properties, this copy gets read mask 3,
    // write mask 8 and stencil 11. The source material itself is not changed.
    Korva::Material* mask = Korva::Material::CreateMaterial(*source, kCanvasRendererHideAndDontSave);
    if (hasOp)
        mask->SetFloat(opName, 2.0f);
    if (hasReadMask && hasStencil)
        mask->SetFloat(readMaskName, stencilValue);
    if (hasWriteMask && hasStencil)
        mask->SetFloat(writeMaskName, (float)b);
    if (hasStencil)
        mask->SetFloat(stencilName, (float)(s | b));

    Korva::Material* unmask = Korva::Material::CreateMaterial(*source, kCanvasRendererHideAndDontSave);
    unmask->SetFloat(opName, 1.0f);
    unmask->SetFloat(colorMaskName, 0.0f);
    // The closing copy differs in its read mask, which includes the mask's own bit: 11 where the
    // opening copy has 3. Write mask and stencil are 8 and 11 in both.
    if (hasReadMask && hasStencil)
        unmask->SetFloat(readMaskName, (float)(s | b));
    if (hasWriteMask && hasStencil)
        unmask->SetFloat(writeMaskName, (float)b);
    if (hasStencil)
        unmask->SetFloat(stencilName, (float)(s | b));

    m_MaskMaterial = mask;
    m_UnmaskMaterial = unmask;
}

void CanvasRenderer::CleanupMaskMaterials()
{
    if (Korva::Material* mask = m_MaskMaterial)
        DestroySingleObject(mask);
    if (Korva::Material* unmask = m_UnmaskMaterial)
        DestroySingleObject(unmask);
    // Items hold their own material reference until the next material step, so SetMaterial and
    // SetIsMask raise kSyncMaterial after calling this.
    m_MaskMaterial.SetInstanceID(0);
    m_UnmaskMaterial.SetInstanceID(0);
}
}
