#pragma once

// The transform of user-interface objects: a rectangle placed in the parent's rectangle through two anchors, an
// anchored position, a size delta and a pivot. The local position follows the layout.
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"

namespace UI
{
class RectTransform : public Transform
{
    REGISTER_DERIVED_CLASS(RectTransform, Transform)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Bits of UpdateCachedRect's result.
    enum
    {
        kLocalPositionUpdated = 1,
        kRectUpdated = 2
    };

    // What the sprite renderer tells about its sprite: the rectangle size in pixels, the pixels per unit and the
    // bounds. False when it has no sprite.
    struct SpriteInfo
    {
        Vector2f rectSize;
        float pixelsPerUnit;
        AABB bounds;
    };
    typedef bool SpriteQuery(Korva::Component& spriteRenderer, SpriteInfo& info);
    // Set by the sprite renderer when its class initialises; without it a sprite renderer has no sprite.
    static void SetSpriteQuery(SpriteQuery* query);

    RectTransform(MemLabelId label, ObjectCreationMode mode);
    ~RectTransform() override;

    void AwakeFromLoad(AwakeFromLoadMode awakeMode) override;
    void Reset() override;
    void SmartReset() override;
    void SupportedMessagesDidChange(int mask) override;
    void Deactivate(Korva::DeactivateOperation operation) override;

    // The cached rectangle relative to the pivot, computed first when all four values are zero.
    const Rectf& GetRect();
    // Brings the local position and the rectangle in line with the layout; bits of what changed.
    int UpdateCachedRect();
    // Recomputes, then tells the changed rect-transform children (deepest first) and this object.
    void DirtyRect();
    Rectf CalculateRectInParentSpace();
    // The pivot's place in the parent's space for the rectangle; z is the current local z.
    Vector3f CalculateLocalPosition(const Rectf& rectInParentSpace) const;
    Vector3f CalculateLocalPosition();

    void GetWorldSpace(Vector3f& position, Rectf& rect);
    void SetWorldSpace(Vector3f& position, Rectf& rect);

    void OnTransformChanged(int mask);
    // Lets the script-side layout system re-apply the properties it drives.
    void SendReapplyDrivenProperties();

    const Vector2f& GetAnchorMin() const { return m_AnchorMin; }
    const Vector2f& GetAnchorMax() const { return m_AnchorMax; }
    const Vector2f& GetAnchoredPosition() const { return m_AnchoredPosition; }
    const Vector2f& GetSizeDelta() const { return m_SizeDelta; }
    const Vector2f& GetPivot() const { return m_Pivot; }
    // Each stores a value that differs beyond the tolerance, then DirtyRect.
    void SetAnchorMin(const Vector2f& value);
    void SetAnchorMax(const Vector2f& value);
    void SetAnchoredPosition(const Vector2f& value);
    void SetSizeDelta(const Vector2f& value);
    void SetPivot(const Vector2f& value);

    // Driven properties are not tracked here.
    void SetDrivenByObject(Object*) {}
    Object* GetDrivenByObject() const { return nullptr; }
    void SetDrivenProperties(int) {}

    // True when every component of a and b agrees within max(8e-5, 1e-6 x the larger magnitude).
    static bool CompareIgnoreLeastSignificantBits(const Vector2f& a, const Vector2f& b);

    static void InitializeClass();

private:
    friend void ::MergeTransformComponents(Transform& from, Transform& to, bool copyValues);

    bool SetValue(Vector2f& field, const Vector2f& value);

    Rectf m_Rect;
    Vector2f m_AnchorMin;
    Vector2f m_AnchorMax;
    Vector2f m_AnchoredPosition;
    Vector2f m_SizeDelta;
    Vector2f m_Pivot;
};

template<class TransferFunction>
void RectTransform::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_AnchorMin, "m_AnchorMin", kCompactNodeFlag);
    transfer.Transfer(m_AnchorMax, "m_AnchorMax", kCompactNodeFlag);
    transfer.Transfer(m_AnchoredPosition, "m_AnchoredPosition", kCompactNodeFlag);
    transfer.Transfer(m_SizeDelta, "m_SizeDelta", kCompactNodeFlag);
    transfer.Transfer(m_Pivot, "m_Pivot", kCompactNodeFlag);
}
} // namespace UI

void RegisterClass_RectTransform();
