/*
 * Keeps a physics box in step with a centre and size given in the game object's local space.
 * Create builds the shape from world half extents, and ScaleChanged rewrites them on the existing
 * shape. The setters store their value at once but touch the shape only when there is one, so
 * values set earlier take effect at Create.
 */
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"

#include <cmath>

#include "Runtime/GameCode/GameObjectBounds.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(BoxCollider)
IMPLEMENT_OBJECT_SERIALIZE(BoxCollider)

namespace
{
const float kMinHalfExtent = 1.1920929e-7f;
const Vector3f kUnitScale(1.0f, 1.0f, 1.0f);
}

BoxCollider::BoxCollider(MemLabelId label, ObjectCreationMode mode)
    : Collider(label, mode), m_Center(Vector3f::zero), m_Size(Vector3f::zero)
{
}

BoxCollider::~BoxCollider()
{
}

void BoxCollider::Reset()
{
    Super::Reset();
    m_Center = Vector3f::zero;
    m_Size = Vector3f(1.0f, 1.0f, 1.0f);
}

// Fits the box to the object's local bounds, doubling the extent because it is a half size.
// Without an object or bounds it becomes a unit box.
void BoxCollider::SmartReset()
{
    Super::SmartReset();
    AABB bounds;
    if (GetGameObjectPtr() != nullptr && CalculateLocalAABB(GetGameObject(), &bounds))
    {
        SetSize(bounds.GetExtent() * 2.0f);
        SetCenter(bounds.GetCenter());
    }
    else
    {
        SetSize(Vector3f(1.0f, 1.0f, 1.0f));
        SetCenter(Vector3f::zero);
    }
}

void BoxCollider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // Loading writes the fields directly, so the setters are called with the stored values purely
    // to push them into the existing shape.
    if (m_Shape != nullptr)
    {
        SetSize(m_Size);
        SetCenter(m_Center);
    }
    Super::AwakeFromLoad(mode);
}

Vector3f BoxCollider::GetGlobalExtents(const Vector3f& scale) const
{
    const Vector3f s = Scale(GetComponentTransform().GetWorldScaleLossy(), scale);
    Vector3f half;
    for (int i = 0; i < 3; ++i)
    {
        // A mirrored scale still gives a positive size: scale -3 with size 2 yields 3.
        half[i] = std::fabs(s[i] * m_Size[i] * 0.5f);
        // The negated test also catches NaN, which a plain less-than would let through. A flat box
        // gets the minimum thickness.
        if (!(half[i] > kMinHalfExtent))
            half[i] = kMinHalfExtent;
    }
    return half;
}

void BoxCollider::Create(const Rigidbody* ignoreRigidbody)
{
    if (m_Shape != nullptr)
        Cleanup();
    FinalizeCreate(rbk::BoxGeometry(GetGlobalExtents(kUnitScale)), ignoreRigidbody);
}

void BoxCollider::ScaleChanged()
{
    if (m_Shape == nullptr)
        return;
    rbk::BoxGeometry geometry;
    m_Shape->getBoxGeometry(geometry);
    geometry.halfExtents = GetGlobalExtents(kUnitScale);
    m_Shape->setGeometry(geometry);
}

void BoxCollider::SetSize(const Vector3f& size)
{
    if (size != m_Size)
        m_Size = size;
    if (m_Shape == nullptr)
        return;
    // The geometry must be updated before the mass distribution is worked out from it.
    ScaleChanged();
    RigidbodyMassDistributionChanged();
}

void BoxCollider::SetCenter(const Vector3f& center)
{
    if (center != m_Center)
        m_Center = center;
    // A new centre moves the shape relative to the body, so it is handled as a position and
    // rotation change.
    if (m_Shape != nullptr)
        TransformChanged((int)(kColliderChanged | Transform::kPositionChanged | Transform::kRotationChanged));
}

void BoxCollider::GetPositionAndRotation(const Transform& transform, Matrix4x4f& matrix) const
{
    GetPositionAndRotationUtility(transform, m_Center, matrix);
}

void BoxCollider::TransformChanged(int changeMask)
{
    PrimitiveTransformChanged(changeMask);
}

void BoxCollider::FetchPoseFromTransform()
{
    FetchPoseFromTransformUtility(m_Center);
}
