/*
 * Keeps a kit sphere shape in step with a radius, a centre and the world scale of the transform.
 * Create builds the shape from the scaled radius, and ScaleChanged later replaces its geometry in
 * place. The setters store their value first and touch the kit only while m_Shape exists, so they
 * can be called before creation.
 */
#include "Runtime/Dynamics/Dynamics3/SphereCollider.h"

#include <algorithm>
#include <cmath>

#include "Runtime/GameCode/GameObjectBounds.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(SphereCollider)
IMPLEMENT_OBJECT_SERIALIZE(SphereCollider)

namespace
{
const float kMinRadius = 1e-5f;
const float kDefaultRadius = 0.5f;
const Vector3f kUnitScale(1.0f, 1.0f, 1.0f);
}

// The factory gives the values Reset gives.
SphereCollider::SphereCollider(MemLabelId label, ObjectCreationMode mode)
    : Collider(label, mode), m_Radius(kDefaultRadius), m_Center(Vector3f::zero)
{
}

SphereCollider::~SphereCollider()
{
}

void SphereCollider::Reset()
{
    Super::Reset();
    m_Radius = kDefaultRadius;
    m_Center = Vector3f::zero;
}

void SphereCollider::SmartReset()
{
    Super::SmartReset();
    AABB bounds;
    if (GetGameObjectPtr() != nullptr && CalculateLocalAABB(GetGameObject(), &bounds))
    {
        // Half the longest side becomes the radius: extents of 1, 2 and 0.5 give 2. The corners of
        // the box may still lie outside the sphere.
        const Vector3f& extent = bounds.GetExtent();
        SetRadius(std::max(extent.x, std::max(extent.y, extent.z)));
        SetCenter(bounds.GetCenter());
    }
    else
    {
        SetRadius(kDefaultRadius);
        SetCenter(Vector3f::zero);
    }
}

void SphereCollider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // Loading has overwritten the fields directly, so a live shape is brought up to date by
    // passing them through their own setters.
    if (m_Shape != nullptr)
    {
        SetRadius(m_Radius);
        SetCenter(m_Center);
    }
    Super::AwakeFromLoad(mode);
}

float SphereCollider::GetScaledRadius(const Vector3f& scale) const
{
    const Vector3f s = Abs(Scale(GetComponentTransform().GetWorldScaleLossy(), scale));
    // The largest absolute axis scale counts, so a radius of 0.5 under scale (1, -3, 2) gives 1.5.
    // The floor keeps a zero scale from producing an empty sphere.
    return std::max(kMinRadius, std::fabs(m_Radius * std::max(s.x, std::max(s.y, s.z))));
}

Vector3f SphereCollider::GetGlobalCenter() const
{
    return GetComponentTransform().TransformPoint(m_Center);
}

AABB SphereCollider::GetBounds()
{
    if (m_Shape == nullptr)
        return Super::GetBounds();
    const float radius = GetScaledRadius(kUnitScale);
    return AABB(GetGlobalCenter(), Vector3f(radius, radius, radius));
}

void SphereCollider::Create(const Rigidbody* ignoreRigidbody)
{
    if (m_Shape != nullptr)
        Cleanup();
    FinalizeCreate(rbk::SphereGeometry(GetScaledRadius(kUnitScale)), ignoreRigidbody);
}

void SphereCollider::ScaleChanged()
{
    if (m_Shape == nullptr)
        return;
    rbk::SphereGeometry geometry;
    m_Shape->getSphereGeometry(geometry);
    geometry.radius = GetScaledRadius(kUnitScale);
    m_Shape->setGeometry(geometry);
}

void SphereCollider::SetRadius(float radius)
{
    if (radius != m_Radius)
        m_Radius = radius;
    // The shape is refreshed even for an unchanged radius, because AwakeFromLoad passes in
    // m_Radius itself and relies on it.
    if (m_Shape == nullptr)
        return;
    ScaleChanged();
    RigidbodyMassDistributionChanged();
}

void SphereCollider::SetCenter(const Vector3f& center)
{
    if (center != m_Center)
        m_Center = center;
    if (m_Shape != nullptr)
        TransformChanged((int)(kColliderChanged | Transform::kPositionChanged | Transform::kRotationChanged));
}

void SphereCollider::GetPositionAndRotation(const Transform& transform, Matrix4x4f& matrix) const
{
    GetPositionAndRotationUtility(transform, m_Center, matrix);
}

void SphereCollider::TransformChanged(int changeMask)
{
    PrimitiveTransformChanged(changeMask);
}

void SphereCollider::FetchPoseFromTransform()
{
    FetchPoseFromTransformUtility(m_Center);
}
