/*
 * Turns a stored radius, height, axis and centre into a world-space collision capsule and keeps
 * the live shape matched to them. Sizes pass through GetGlobalExtents, which applies the
 * transform's world scale, while position and rotation go through GetPositionAndRotation or
 * FetchPoseFromTransform. The setters store their value first and touch m_Shape only if it exists,
 * so settings made before Create are picked up when Create builds the geometry. The kit takes half
 * the cylinder length without caps, hence the repeated halving of the second extent.
 */
#include "Runtime/Dynamics/Dynamics3/CapsuleCollider.h"

#include <algorithm>
#include <cmath>

#include "Runtime/GameCode/GameObjectBounds.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(CapsuleCollider)
IMPLEMENT_OBJECT_SERIALIZE(CapsuleCollider)

namespace
{
// Floor for both world extents, so that a zero scale or a capsule with no straight part still
// gives positive sizes.
const float kMinSize = 1e-5f;
const float kDefaultRadius = 0.5f;
const float kDefaultHeight = 1.0f;
const int kDefaultDirection = 1;
// Sine and cosine of 45 degrees, the half angle a quaternion needs for a quarter turn.
const float kHalfSqrt2 = 0.70710677f;
const Vector3f kCapsuleUnitScale(1.0f, 1.0f, 1.0f);
}

// The factory gives the values Reset gives.
CapsuleCollider::CapsuleCollider(MemLabelId label, ObjectCreationMode mode)
    : Collider(label, mode)
    , m_Radius(kDefaultRadius)
    , m_Height(kDefaultHeight)
    , m_Direction(kDefaultDirection)
    , m_Center(Vector3f::zero)
{
}

CapsuleCollider::~CapsuleCollider()
{
}

void CapsuleCollider::Reset()
{
    Super::Reset();
    m_Radius = kDefaultRadius;
    m_Height = kDefaultHeight;
    m_Direction = kDefaultDirection;
    m_Center = Vector3f::zero;
}

void CapsuleCollider::SmartReset()
{
    Super::SmartReset();
    AABB bounds;
    if (GetGameObjectPtr() != nullptr && CalculateLocalAABB(GetGameObject(), &bounds))
    {
        // Extents are half sizes: an extent of (1, 2, 0.5) gives radius 1 and height 4.
        const Vector3f& extent = bounds.GetExtent();
        SetRadius(std::max(extent.x, extent.z));
        SetHeight(extent.y * 2.0f);
        SetCenter(bounds.GetCenter());
    }
    else
    {
        SetRadius(kDefaultRadius);
        SetHeight(kDefaultHeight);
        SetCenter(Vector3f::zero);
    }
    m_Direction = kDefaultDirection;
    TransformChanged((int)kColliderChanged);
}

void CapsuleCollider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // Loading writes the fields directly, so a shape that already exists is refreshed by passing
    // each field through its own setter.
    if (m_Shape != nullptr)
    {
        SetRadius(m_Radius);
        SetHeight(m_Height);
        SetCenter(m_Center);
        TransformChanged((int)kColliderChanged);
    }
    Super::AwakeFromLoad(mode);
}

// SetDirection and loading store the direction unchecked. The result here indexes vector
// components, so it has to stay within 0 to 2.
int CapsuleCollider::GetAxis() const
{
    return m_Direction >= 0 && m_Direction <= 2 ? m_Direction : 0;
}

// The two axes across the capsule share the larger scale, which keeps it round. With direction 1,
// radius 0.5, height 4 and scale (2, 3, 1), the radius is 1, the full height 12 and the cylinder
// 12 - 2 = 10. If the caps use up the height, as with the defaults at unit scale, the cylinder
// falls to kMinSize.
std::pair<float, float> CapsuleCollider::GetGlobalExtents(const Vector3f& scale) const
{
    const Vector3f s = Scale(GetComponentTransform().GetWorldScaleLossy(), scale);
    const int d = GetAxis();
    const int a = (d + 1) % 3;
    const int b = (d + 2) % 3;
    const float radiusRaw = m_Radius * std::max(std::fabs(s[a]), std::fabs(s[b]));
    const float radius = std::max(kMinSize, radiusRaw);
    const float scaledHeight = std::max(kMinSize, std::fabs(m_Height * s[d]));
    const float cylinderHeight = std::max(kMinSize, scaledHeight - 2.0f * radiusRaw);
    return std::make_pair(radius, cylinderHeight);
}

// Direction 2 is a quarter turn about y and direction 1 one about z. X may land on the negative
// axis, which makes no difference because both ends are alike.
Quaternionf CapsuleCollider::GetLocalRotation() const
{
    switch (GetAxis())
    {
    case 2:
        return Quaternionf(0.0f, kHalfSqrt2, 0.0f, kHalfSqrt2);
    case 1:
        return Quaternionf(0.0f, 0.0f, -kHalfSqrt2, kHalfSqrt2);
    default:
        return Quaternionf::identity();
    }
}

Matrix4x4f CapsuleCollider::CalculateTransform() const
{
    Matrix4x4f matrix;
    GetPositionAndRotation(GetComponentTransform(), matrix);
    return matrix;
}

AABB CapsuleCollider::GetBounds()
{
    if (m_Shape == nullptr)
        return Super::GetBounds();
    const Transform& transform = GetComponentTransform();
    const std::pair<float, float> extents = GetGlobalExtents(kCapsuleUnitScale);
    // Rotates half the cylinder into world space and pads it by the radius. An upright capsule
    // with radius 0.5 and cylinder 4 gets the extent (0.5, 2.5, 0.5).
    Vector3f axis = Vector3f::zero;
    axis[GetAxis()] = extents.second * 0.5f;
    const Vector3f e = Abs(transform.TransformDirection(axis));
    const float radius = extents.first;
    return AABB(transform.TransformPoint(m_Center), Vector3f(e.x + radius, e.y + radius, e.z + radius));
}

void CapsuleCollider::Create(const Rigidbody* ignoreRigidbody)
{
    if (m_Shape != nullptr)
        Cleanup();
    const std::pair<float, float> extents = GetGlobalExtents(kCapsuleUnitScale);
    FinalizeCreate(rbk::CapsuleGeometry(extents.first, extents.second * 0.5f), ignoreRigidbody);
}

void CapsuleCollider::ScaleChanged()
{
    if (m_Shape == nullptr)
        return;
    rbk::CapsuleGeometry geometry;
    m_Shape->getCapsuleGeometry(geometry);
    const std::pair<float, float> extents = GetGlobalExtents(kCapsuleUnitScale);
    geometry.radius = extents.first;
    geometry.halfHeight = extents.second * 0.5f;
    m_Shape->setGeometry(geometry);
}

void CapsuleCollider::SetRadius(float radius)
{
    m_Radius = radius;
    if (m_Shape == nullptr)
        return;
    rbk::CapsuleGeometry geometry;
    m_Shape->getCapsuleGeometry(geometry);
    geometry.radius = GetGlobalExtents(kCapsuleUnitScale).first;
    m_Shape->setGeometry(geometry);
    RigidbodyMassDistributionChanged();
}

void CapsuleCollider::SetHeight(float height)
{
    m_Height = height;
    if (m_Shape == nullptr)
        return;
    rbk::CapsuleGeometry geometry;
    m_Shape->getCapsuleGeometry(geometry);
    geometry.halfHeight = GetGlobalExtents(kCapsuleUnitScale).second * 0.5f;
    m_Shape->setGeometry(geometry);
    RigidbodyMassDistributionChanged();
}

// The axis decides both which scale components feed the sizes and how the shape is turned, so
// geometry and pose are both renewed.
void CapsuleCollider::SetDirection(int direction)
{
    m_Direction = direction;
    if (m_Shape == nullptr)
        return;
    ScaleChanged();
    TransformChanged((int)kColliderChanged);
}

void CapsuleCollider::SetCenter(const Vector3f& center)
{
    if (center != m_Center)
        m_Center = center;
    // Runs even when the centre is unchanged, because AwakeFromLoad passes m_Center itself to
    // force a pose update.
    if (m_Shape != nullptr)
        TransformChanged((int)(kColliderChanged | Transform::kPositionChanged | Transform::kRotationChanged));
}

void CapsuleCollider::GetPositionAndRotation(const Transform& transform, Matrix4x4f& matrix) const
{
    matrix.SetTR(transform.TransformPoint(m_Center), transform.GetRotation() * GetLocalRotation());
}

void CapsuleCollider::TransformChanged(int changeMask)
{
    PrimitiveTransformChanged(changeMask);
}

void CapsuleCollider::FetchPoseFromTransform()
{
    if (m_Shape == nullptr)
        return;
    const Transform& transform = GetComponentTransform();
    m_Shape->getActor()->setGlobalPose(
        rbk::Pose(transform.TransformPoint(m_Center), transform.GetRotation() * GetLocalRotation()), true);
}
