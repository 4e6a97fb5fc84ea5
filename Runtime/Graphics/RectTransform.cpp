/*
 * Computes a rectangle from anchors, size, pivot and the parent's rectangle, and derives the local
 * position from it. The setters drop changes within a small tolerance and otherwise call
 * DirtyRect, which recomputes, walks down through changed children and sends dimension messages
 * from the deepest one up. Moves from outside arrive in OnTransformChanged and are turned into a
 * new anchored position. A rectangle bit in the change mask marks the moves made by the layout
 * itself, so that they are not fed back.
 */
#include "Runtime/Graphics/RectTransform.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"

IMPLEMENT_CLASS_FULL(RectTransform, UI::RectTransform, false, &UI::RectTransform::InitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(UI::RectTransform)

namespace UI
{
namespace
{
// Shared by all rect transforms. While it is null, SmartReset uses a size of 1 by 1 for an object
// with a sprite renderer.
RectTransform::SpriteQuery* gSpriteQuery = nullptr;

// The floor for small values. The relative part exceeds it only when one of the values is larger
// than 80, since 80 * 1e-6 = 8e-5.
const float kMinimumTolerance = 8e-5f;
const float kRelativeTolerance = 1e-6f;

const Vector2f kDefaultAnchor(0.5f, 0.5f);
const Vector2f kDefaultSizeDelta(100.0f, 100.0f);

void HandleTransformChanged(void* receiver, int, MessageData& data)
{
    // The cast goes back through Object before it goes down to RectTransform. The change mask is
    // the low 32 bits of the message data.
    static_cast<RectTransform*>(static_cast<Object*>(receiver))->OnTransformChanged((int)(uint32_t)data.data);
}

void SendDimensionsChange(Transform& transform)
{
    if (Korva::GameObject* gameObject = transform.GetGameObjectPtr())
    {
        MessageData data;
        gameObject->SendMessageAny(kOnRectTransformDimensionsChange, data);
    }
}

RectTransform* AsRectTransform(Transform* transform)
{
    // Matches the exact class, so a plain transform gives null just as a missing one does.
    return transform != nullptr && transform->GetClassID() == ClassID(RectTransform)
               ? static_cast<RectTransform*>(transform)
               : nullptr;
}

// Children first: each rect-transform child whose rectangle changed has its own children told before itself.
void UpdateChildRects(Transform& parent)
{
    for (size_t i = 0; i < parent.GetChildrenCount(); ++i)
    {
        RectTransform* child = AsRectTransform(parent.GetChildPtr(i));
        // A child that is not a rect transform ends the walk on that branch; its own children are
        // not visited.
        if (child == nullptr)
            continue;
        // A child's layout depends on its parent only through the parent's rectangle, so an
        // unchanged rectangle lets the whole branch below be skipped.
        if ((child->UpdateCachedRect() & RectTransform::kRectUpdated) == 0)
            continue;
        UpdateChildRects(*child);
        SendDimensionsChange(*child);
    }
}

bool NearlyEqual(float a, float b)
{
    // Near 1000 the tolerance is 0.001, so 1000 and 1000.0005 count as equal. Near 1 it is
    // 0.00008.
    const float tolerance = std::max(kMinimumTolerance, kRelativeTolerance * std::max(std::fabs(a), std::fabs(b)));
    return std::fabs(a - b) <= tolerance;
}
}

void RectTransform::SetSpriteQuery(SpriteQuery* query)
{
    gSpriteQuery = query;
}

RectTransform::RectTransform(MemLabelId label, ObjectCreationMode mode)
    : Transform(label, mode)
    , m_Rect()
    , m_AnchorMin(kDefaultAnchor)
    , m_AnchorMax(kDefaultAnchor)
    , m_AnchoredPosition(Vector2f::zero)
    , m_SizeDelta(kDefaultSizeDelta)
    , m_Pivot(kDefaultAnchor)
{
    // A rect transform always handles its own change notification.
    m_NotifyChanges = true;
}

RectTransform::~RectTransform()
{
}

void RectTransform::InitializeClass()
{
    // Lets data stored under the name "m_Position" load into the anchored position.
    RegisterAllowNameConversion("RectTransform", "m_Position", "m_AnchoredPosition");
    Korva::GameObject::RegisterMessageHandler(ClassID(RectTransform), kTransformChanged, &HandleTransformChanged,
                                              kMessageInt);
}

void RectTransform::Reset()
{
    Super::Reset();
    // The fields are written directly and not through the setters, so these lines start no layout
    // update and send no messages.
    m_AnchorMin = Vector2f::one * 0.5f;
    m_AnchorMax = Vector2f::one * 0.5f;
    m_AnchoredPosition = Vector2f::zero;
    m_SizeDelta = Vector2f::one * 100.0f;
    m_Pivot = Vector2f::one * 0.5f;
}

void RectTransform::SupportedMessagesDidChange(int mask)
{
    Super::SupportedMessagesDidChange(mask);
    // Set again after the base call, so the class keeps getting change notifications whatever the
    // mask holds.
    m_NotifyChanges = true;
}

void RectTransform::AwakeFromLoad(AwakeFromLoadMode awakeMode)
{
    Super::AwakeFromLoad(awakeMode);
    DirtyRect();
    SendReapplyDrivenProperties();
}

void RectTransform::Deactivate(Korva::DeactivateOperation operation)
{
    Super::Deactivate(operation);
    // The removal message goes out only when this one component is being destroyed, not for other
    // kinds of deactivation.
    if (operation == Korva::kWillDestroySingleComponentDeactivate)
    {
        MessageData data;
        BroadcastMessageAny(kOnRectTransformRemoved, data);
    }
    SendReapplyDrivenProperties();
}

void RectTransform::SmartReset()
{
    Super::SmartReset();
    Korva::GameObject* gameObject = GetGameObjectPtr();
    Korva::Component* spriteRenderer =
        gameObject != nullptr ? gameObject->QueryComponentExactTypeImplementation(ClassID(SpriteRenderer)) : nullptr;
    if (spriteRenderer == nullptr)
        return;
    SpriteInfo sprite = {};
    if (gSpriteQuery == nullptr || !gSpriteQuery(*spriteRenderer, sprite))
    {
        SetSizeDelta(Vector2f(1.0f, 1.0f));
        return;
    }
    // Converts pixels to units: a 200 by 100 sprite at 100 pixels per unit becomes 2 by 1.
    SetSizeDelta(sprite.rectSize / sprite.pixelsPerUnit);
    const Vector3f size = sprite.bounds.GetExtent() * 2.0f;
    // A flat bound would mean a division by zero, so the pivot is then left as it is.
    if (size.x != 0.0f && size.y != 0.0f)
    {
        const Vector3f min = sprite.bounds.GetCenter() - sprite.bounds.GetExtent();
        // Places the pivot where the sprite's origin lies within its bounds: a minimum of (-0.5,
        // -0.5) with a size of (2, 1) gives (0.25, 0.5).
        SetPivot(Vector2f(-min.x / size.x, -min.y / size.y));
    }
}

const Rectf& RectTransform::GetRect()
{
    // An all-zero rectangle stands for "not computed yet". The update it starts can also move the
    // transform and send a change message, so this getter is not free of side effects.
    if (m_Rect.x == 0.0f && m_Rect.y == 0.0f && m_Rect.width == 0.0f && m_Rect.height == 0.0f)
        UpdateCachedRect();
    return m_Rect;
}

Rectf RectTransform::CalculateRectInParentSpace()
{
    Rectf parent;
    if (RectTransform* parentRect = AsRectTransform(GetParent()))
        parent = parentRect->GetRect();
    Rectf rect;
    // With a parent at x -100 and 200 wide, both anchors at 0.5, position 10, size 50 and pivot
    // 0.5, x is -100 + 100 + 10 - 25 = -15 and the width is 0 + 50. With anchors at 0 and 1 and a
    // size of -20, the width would be 200 - 20 = 180.
    rect.x = parent.x + parent.width * m_AnchorMin.x + m_AnchoredPosition.x - m_SizeDelta.x * m_Pivot.x;
    rect.y = parent.y + parent.height * m_AnchorMin.y + m_AnchoredPosition.y - m_SizeDelta.y * m_Pivot.y;
    rect.width = parent.width * (m_AnchorMax.x - m_AnchorMin.x) + m_SizeDelta.x;
    rect.height = parent.height * (m_AnchorMax.y - m_AnchorMin.y) + m_SizeDelta.y;
    return rect;
}

Vector3f RectTransform::CalculateLocalPosition(const Rectf& rect) const
{
    // The local position is the pivot point in the parent's space: -15 + 50 * 0.5 = 10 in the
    // example above. Layout does not affect z, so it is kept.
    return Vector3f(rect.x + rect.width * m_Pivot.x, rect.y + rect.height * m_Pivot.y, GetLocalPosition().z);
}

Vector3f RectTransform::CalculateLocalPosition()
{
    return CalculateLocalPosition(CalculateRectInParentSpace());
}

int RectTransform::UpdateCachedRect()
{
    Rectf rect = CalculateRectInParentSpace();
    const Vector3f position = CalculateLocalPosition(rect);
    int result = 0;
    // Exact comparison: any difference is the layout's to apply.
    if (position.x != m_LocalPosition.x || position.y != m_LocalPosition.y || position.z != m_LocalPosition.z)
    {
        m_LocalPosition = position;
        m_PendingChanges |= kPositionChanged;
        // The rectangle bit tells OnTransformChanged to ignore this move; without it the layout's
        // own result would be taken for an outside change.
        SendTransformChanged(kPositionChanged | Transform::kRectChanged);
        result |= kLocalPositionUpdated;
    }
    // The cached rectangle is relative to the pivot, so -15 becomes -25 for a position of 10. A
    // pure move therefore leaves it unchanged and does not set kRectUpdated.
    rect.x -= position.x;
    rect.y -= position.y;
    if (rect != m_Rect)
    {
        m_Rect = rect;
        result |= kRectUpdated;
    }
    return result;
}

void RectTransform::DirtyRect()
{
    if ((UpdateCachedRect() & kRectUpdated) == 0)
        return;
    UpdateChildRects(*this);
    SendDimensionsChange(*this);
}

void RectTransform::GetWorldSpace(Vector3f& position, Rectf& rect)
{
    rect = GetRect();
    position = GetPosition();
}

void RectTransform::SetWorldSpace(Vector3f& position, Rectf& rect)
{
    // Refreshes the cache first, so the size differences below are measured against the current
    // layout.
    UpdateCachedRect();
    // The width is the parent's share plus the size delta, so adding the difference reaches the
    // target: from 50 to 80 the delta grows by 30.
    m_SizeDelta.x += rect.width - m_Rect.width;
    m_SizeDelta.y += rect.height - m_Rect.height;
    UpdateCachedRect();

    // The move is expressed in the parent's space; at the root that is world space.
    const Vector3f delta = position - GetPosition();
    if (Transform* parent = GetParent())
    {
        const Matrix4x4f worldToLocal = parent->GetWorldToLocalMatrix();
        // Only the rotation and scale part of the matrix is used, because the delta is a direction
        // and must not pick up the parent's translation.
        m_AnchoredPosition.x += worldToLocal.Get(0, 0) * delta.x + worldToLocal.Get(0, 1) * delta.y +
                                worldToLocal.Get(0, 2) * delta.z;
        m_AnchoredPosition.y += worldToLocal.Get(1, 0) * delta.x + worldToLocal.Get(1, 1) * delta.y +
                                worldToLocal.Get(1, 2) * delta.z;
    }
    else
    {
        m_AnchoredPosition.x += delta.x;
        m_AnchoredPosition.y += delta.y;
    }
    DirtyRect();
}

void RectTransform::OnTransformChanged(int mask)
{
    if ((mask & kParentingChanged) != 0)
    {
        // The parent's rectangle enters the calculation, so a new parent means a new layout from
        // the same anchors and offsets.
        DirtyRect();
        return;
    }
    // Only a plain move from outside: the rect transform's own moves carry the rectangle bit.
    if ((mask & kPositionChanged) == 0 || (mask & (Transform::kRectChanged | kSiblingOrderChanged)) != 0)
        return;
    // Works out how far the transform now is from where the layout would put it. If the layout
    // gives 10 and the transform was moved to 25, the anchored position grows by 15.
    const Vector3f layoutPosition = CalculateLocalPosition();
    const Vector3f& position = GetLocalPosition();
    SetAnchoredPosition(m_AnchoredPosition +
                        Vector2f(position.x - layoutPosition.x, position.y - layoutPosition.y));
}

void RectTransform::SendReapplyDrivenProperties()
{
    // Without this manager the managed method is not called at all; the same goes for a method
    // that cannot be found below.
    if (GetManagerPtrFromContext(ManagerContext::kBrannocManager) == nullptr)
        return;
    ScriptingInvocation invocation("KorvaEngine.dll", "KorvaEngine", "RectTransform", "SendReapplyDrivenProperties");
    if (invocation.method.IsNull())
        return;
    invocation.arguments.AddObject(Scripting::ScriptingWrapperFor(this));
    // Names this object as the context for an exception raised by the call.
    invocation.objectInstanceIDContextForException = GetInstanceID();
    invocation.Invoke();
}

bool RectTransform::CompareIgnoreLeastSignificantBits(const Vector2f& a, const Vector2f& b)
{
    return NearlyEqual(a.x, b.x) && NearlyEqual(a.y, b.y);
}

bool RectTransform::SetValue(Vector2f& field, const Vector2f& value)
{
    // A value within tolerance in both components is not stored, which spares a layout pass for
    // rounding noise.
    if (CompareIgnoreLeastSignificantBits(field, value))
        return false;
    field = value;
    DirtyRect();
    return true;
}

void RectTransform::SetAnchorMin(const Vector2f& value)
{
    // The minimum is not compared with the maximum; if it is larger, the parent's share of the
    // size becomes negative.
    SetValue(m_AnchorMin, value);
}

void RectTransform::SetAnchorMax(const Vector2f& value)
{
    SetValue(m_AnchorMax, value);
}

void RectTransform::SetAnchoredPosition(const Vector2f& value)
{
    SetValue(m_AnchoredPosition, value);
}

void RectTransform::SetSizeDelta(const Vector2f& value)
{
    SetValue(m_SizeDelta, value);
}

void RectTransform::SetPivot(const Vector2f& value)
{
    // With equal anchors, a new pivot leaves the local position alone and shifts the rectangle
    // around it: at a size of 50, going from 0.5 to 0 moves the cached x from -25 to 0.
    SetValue(m_Pivot, value);
}
} // namespace UI
