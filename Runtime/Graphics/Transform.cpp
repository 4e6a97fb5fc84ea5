/*
 * Keeps a tree of transforms, each with a local position, rotation and scale, and derives world
 * values by walking the m_Father links. World matrices are cached on demand in
 * CalculateTransformMatrix; SendTransformChanged and SetCacheDirty drop the cache of a transform
 * and its whole subtree, so a changed local value must be followed by one of them before a matrix
 * is read. Setters with notification do that at once, while several of the others collect bits in
 * m_PendingChanges for a later send. A parent link is held twice, in the child's m_Father and the
 * parent's m_Children, and CheckConsistency makes the two agree after loading.
 */
#include "Runtime/Graphics/Transform.h"

#include <cmath>
#include <cstring>

#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Math/Matrix4x4Simd.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS(Transform)
IMPLEMENT_OBJECT_SERIALIZE(Transform)

namespace
{
// Scales that differ by no more than this count as equal, both between axes and against 1.
const float kScaleTolerance = 0.0001f;
const float kEpsilon = Vector3f::epsilon;
const float kDegToRad = 0.017453294f;
const float kRadToDeg = 57.295776f;
// Deepest chain of invalid caches computed in one pass; a longer chain hands its top to the iterative form.
const int kMatrixStackSize = 31;
// Bounds nested path lookups, which would otherwise use stack for as many segments as the path
// has.
const int kPathRecursionLimit = 2000;
// Awake mode of objects created from code.
const AwakeFromLoadMode kCreatedFromCodeAwakeMode = (AwakeFromLoadMode)0;

// Current nesting of FindRelativeTransformWithPath, counted by PathRecursionGuard. It is shared
// with lookups that restart at the roots, so a path cannot escape the limit that way.
int reclimit = 0;

void LogTransformError(const char* text, int instanceID)
{
    DebugStringToFile(text, 0, __FILE__, __LINE__, kError, instanceID);
}

// Rotates v by q; q need not be normalised (the same form as its rotation matrix).
Vector3f RotateVectorByQuat(const Quaternionf& q, const Vector3f& v)
{
    // The products are the terms of the rotation matrix. A quarter turn about z, q = (0, 0,
    // 0.7071, 0.7071), gives zz = 1 and wz = 1, so v = (1, 0, 0) becomes (0, 1, 0).
    const float x2 = q.x * 2.0f, y2 = q.y * 2.0f, z2 = q.z * 2.0f;
    const float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
    const float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
    const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
    return Vector3f((1.0f - (yy + zz)) * v.x + (xy - wz) * v.y + (xz + wy) * v.z,
                    (xy + wz) * v.x + (1.0f - (xx + zz)) * v.y + (yz - wx) * v.z,
                    (xz - wy) * v.x + (yz + wx) * v.y + (1.0f - (xx + yy)) * v.z);
}

Quaternionf NormalizeSafe(const Quaternionf& q)
{
    const float length = Magnitude(q);
    // A quaternion of almost no length has no direction to keep, and dividing by its length would
    // give infinities or NaN, so it becomes the identity. A NaN length does not pass this
    // comparison; CheckConsistency therefore clears NaN before it normalises.
    if (length < kEpsilon)
        return Quaternionf::identity();
    return q / length;
}

float InverseScale(float scale)
{
    // A collapsed axis yields 0 instead of infinity, so inverse transforms put points at 0 on that
    // axis.
    return std::fabs(scale) <= kEpsilon ? 0.0f : 1.0f / scale;
}

bool IsInfiniteOrNaN(float value)
{
    // Infinity and NaN are the floats whose exponent bits are all set. 1.0f is 0x3F800000 and
    // fails the test, infinity is 0x7F800000 and passes. Reading the bits keeps the result
    // independent of floating-point comparison rules.
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return (bits & 0x7F800000u) == 0x7F800000u;
}

Matrix3x3f RotationMatrix(const Quaternionf& q)
{
    Matrix3x3f m;
    QuaternionToMatrix(q, m);
    return m;
}

Matrix3x3f Multiply(const Matrix3x3f& a, const Matrix3x3f& b)
{
    // Works on a copy because the multiplication is in place; the result is a times b, in that
    // order.
    Matrix3x3f result = a;
    result *= b;
    return result;
}

// Counts one level for as long as it is in scope, so that each return path of the lookup gives its
// level back.
struct PathRecursionGuard
{
    PathRecursionGuard() { ++reclimit; }
    ~PathRecursionGuard() { --reclimit; }
};
}

// The scale starts at zero and becomes one in Reset, so a new object is not yet an identity
// transform. The pending bits start full, which makes the first SendTransformChanged report
// position, rotation and scale whatever its own mask is.
Transform::Transform(MemLabelId label, ObjectCreationMode mode)
    : Korva::Component(label, mode)
    , m_LocalRotation()
    , m_LocalPosition(Vector3f::zero)
    , m_LocalScale(Vector3f::zero)
    , m_WorldMatrix()
    , m_WorldType(0)
    , m_WorldMatrixValid(false)
    , m_ChangedFlag(true)
    , m_PendingChanges(kPositionChanged | kRotationChanged | kScaleChanged)
    , m_LocalType(0)
    , m_NotifyChanges(false)
    , m_Children(label)
    , m_Father()
{
}

// Does no unlinking of its own; taking the transform out of its parent's list is the work of
// RemoveFromParent.
Transform::~Transform()
{
}

void Transform::Reset()
{
    Super::Reset();
    m_LocalRotation = Quaternionf::identity();
    m_LocalPosition = Vector3f::zero;
    m_LocalScale = Vector3f::one;
    RecalculateTransformType();
    // Set here as well as in SendTransformChanged, because the call below is skipped for a
    // transform without a game object.
    m_WorldMatrixValid = false;
    m_ChangedFlag = true;
    if (GetGameObjectPtr() != nullptr)
        SendTransformChanged(kPositionChanged | kRotationChanged | kScaleChanged);
}

void Transform::AwakeFromLoad(AwakeFromLoadMode awakeMode)
{
    Super::AwakeFromLoad(awakeMode);
    // Other awake modes end here and send no change message.
    if (awakeMode != kCreatedFromCodeAwakeMode)
        return;
    // The caches and the scale class are brought up to date before the message goes out, since a
    // handler may ask for a world matrix.
    SetCacheDirty();
    RecalculateTransformType();
    SendTransformChanged(kPositionChanged | kRotationChanged | kScaleChanged | kRectChanged);
}

int Transform::CalculateSupportedMessages()
{
    // The transform asks for change messages just when something on its game object handles them.
    // The answer comes back through SupportedMessagesDidChange.
    Korva::GameObject* gameObject = GetGameObjectPtr();
    if (gameObject != nullptr && gameObject->WillHandleMessage(kTransformChanged))
        return Korva::kSupportsTransformChanged;
    return 0;
}

void Transform::SupportedMessagesDidChange(int mask)
{
    // Kept as a flag so that SendTransformChanged, which runs for whole subtrees, can skip the
    // message without asking the game object.
    m_NotifyChanges = (mask & Korva::kSupportsTransformChanged) != 0;
}

Transform::iterator Transform::Find(const Transform* child)
{
    // Linear search by address. A child that is not in the list gives end(), which callers must
    // test before they erase.
    iterator it = m_Children.begin();
    for (; it != m_Children.end(); ++it)
        if ((Transform*)*it == child)
            break;
    return it;
}

void Transform::ClearChild(Transform* child)
{
    // Removes the first link to the child and leaves the child's own m_Father alone; an absent
    // child is ignored.
    iterator it = Find(child);
    if (it != m_Children.end())
        m_Children.erase(it);
}

void Transform::RemoveFromParent(bool notify)
{
    Transform* parent = m_Father;
    if (parent == nullptr)
        return;
    const bool sendMessages = notify && GetGameObjectPtr() != nullptr;
    // Goes out while the transform is still in its parent's list, so handlers see the old
    // hierarchy.
    if (sendMessages)
        SendBeforeParentingChanged();

    TransformComList& siblings = parent->m_Children;
    // The last child is erased without a search, which keeps removing children from the back
    // cheap.
    if (!siblings.empty() && (Transform*)siblings.back() == this)
        siblings.erase(siblings.end() - 1);
    else
        parent->ClearChild(this);

    if (sendMessages)
    {
        SendTransformChanged(kParentingChanged);
        if (Korva::GameObject* parentObject = parent->GetGameObjectPtr())
        {
            MessageData data;
            parentObject->SendMessageAny(kTransformChildrenChanged, data);
        }
    }
}

// Moves the links on both sides and nothing else: no cycle check, no message and no cache update,
// which are left to SetParent. The transform becomes the last child of the new parent.
void Transform::SetParentInternal(Transform* parent)
{
    Transform* oldParent = m_Father;
    if (oldParent == parent)
        return;
    if (oldParent != nullptr)
        oldParent->ClearChild(this);
    if (parent != nullptr)
        parent->m_Children.push_back(ImmediatePtr<Transform>(this));
    m_Father = parent;
}

void Transform::RecalculateTransformType()
{
    const float x = m_LocalScale.x;
    const float y = m_LocalScale.y;
    const float z = m_LocalScale.z;
    // Sorts the scale into a class that lets the matrix code skip work. (1, 2, 1) is non-uniform;
    // (-1, 1, 1) is also mirrored, its product being -1; (-1, -1, 1) is non-uniform but not
    // mirrored, as two flips make a rotation. The product is what tells an odd number of negative
    // axes from an even one.
    if (std::fabs(x - y) > kScaleTolerance || std::fabs(y - z) > kScaleTolerance)
        m_LocalType = x * y * z < 0.0f ? (kNonUniformScaleTransform | kOddNegativeScaleTransform)
                                        : kNonUniformScaleTransform;
    else if (std::fabs(x - 1.0f) <= kScaleTolerance)
        m_LocalType = kNoScaleTransform;
    // A negative uniform scale counts as non-uniform and mirrored.
    else
        m_LocalType = x >= 0.0f ? kUniformScaleTransform : (kNonUniformScaleTransform | kOddNegativeScaleTransform);
}

// ---------------------------------------------------------------------------------------------------------------
// Local values

void Transform::SetLocalPosition(const Vector3f& position)
{
    // An equal value ends the call before any message, so setting the same position repeatedly
    // costs no walk over the children.
    if (position == m_LocalPosition)
        return;
    m_LocalPosition = position;
    SendTransformChanged(kPositionChanged);
}

void Transform::SetLocalRotation(const Quaternionf& rotation)
{
    if (rotation == m_LocalRotation)
        return;
    m_LocalRotation = rotation;
    SendTransformChanged(kRotationChanged);
}

void Transform::SetLocalRotationSafe(const Quaternionf& rotation)
{
    // For input that may not have unit length; a rotation of almost no length becomes the
    // identity.
    SetLocalRotation(NormalizeSafe(rotation));
}

void Transform::SetLocalScale(const Vector3f& scale)
{
    if (scale == m_LocalScale)
        return;
    m_LocalScale = scale;
    // Must come before the notification: handlers may request matrices, and these choose their
    // form by m_LocalType.
    RecalculateTransformType();
    SendTransformChanged(kPositionChanged | kRotationChanged | kScaleChanged);
}

void Transform::SetLocalEulerAngles(const Vector3f& eulerAngles)
{
    // Takes degrees, while EulerToQuaternion works in radians: 180 becomes about 3.14159.
    SetLocalRotationSafe(EulerToQuaternion(eulerAngles * kDegToRad));
}

Vector3f Transform::GetLocalEulerAngles() const
{
    return QuaternionToEuler(NormalizeSafe(m_LocalRotation)) * kRadToDeg;
}

// ---------------------------------------------------------------------------------------------------------------
// World values

Vector3f Transform::GetPosition() const
{
    // Carries the point up the chain, applying scale, rotation and translation of each ancestor in
    // that order. With a parent at (10, 0, 0), unrotated and scaled by 2, the local position (1,
    // 0, 0) becomes (12, 0, 0). The cached matrix is not used, so the result is right even while
    // that cache is stale.
    Vector3f position = m_LocalPosition;
    for (const Transform* ancestor = m_Father; ancestor != nullptr; ancestor = ancestor->m_Father)
        position = RotateVectorByQuat(ancestor->m_LocalRotation, Scale(ancestor->m_LocalScale, position)) +
                   ancestor->m_LocalPosition;
    return position;
}

Quaternionf Transform::GetRotation() const
{
    // Ancestors are multiplied on the left, from the nearest to the root. Scales are left out, so
    // a mirrored ancestor does not show in the result.
    Quaternionf rotation = m_LocalRotation;
    for (const Transform* ancestor = m_Father; ancestor != nullptr; ancestor = ancestor->m_Father)
        rotation = ancestor->m_LocalRotation * rotation;
    return rotation;
}

void Transform::GetPositionAndRotation(Vector3f& position, Quaternionf& rotation) const
{
    // One walk for both values, with the same steps as GetPosition and GetRotation.
    position = m_LocalPosition;
    rotation = m_LocalRotation;
    for (const Transform* ancestor = m_Father; ancestor != nullptr; ancestor = ancestor->m_Father)
    {
        position = RotateVectorByQuat(ancestor->m_LocalRotation, Scale(ancestor->m_LocalScale, position)) +
                   ancestor->m_LocalPosition;
        rotation = ancestor->m_LocalRotation * rotation;
    }
}

// Builds the product of rotation and scale of each level from the root down, by recursion over the
// parents. Under a non-uniformly scaled parent a rotated child gets shear, which this matrix keeps
// and a scale vector cannot hold.
Matrix3x3f Transform::GetWorldRotationAndScale() const
{
    Matrix3x3f result = RotationMatrix(m_LocalRotation);
    if (m_Father != nullptr)
        result = Multiply(m_Father->GetWorldRotationAndScale(), result);
    Matrix3x3f scale;
    scale.SetScale(m_LocalScale);
    result *= scale;
    return result;
}

Matrix3x3f Transform::GetWorldScale() const
{
    // Taking the world rotation off the combined matrix leaves scale and any shear.
    return Multiply(RotationMatrix(Conjugate(GetRotation())), GetWorldRotationAndScale());
}

Vector3f Transform::GetWorldScaleLossy() const
{
    const Matrix3x3f scale = GetWorldScale();
    // Elements 0, 4 and 8 are the diagonal; shear sits off the diagonal and is dropped, hence
    // lossy.
    return Vector3f(scale[0], scale[4], scale[8]);
}

void Transform::SetPosition(const Vector3f& position)
{
    Vector3f local = position;
    // The local position is expressed in the parent's space: world x = 12 under a parent at x = 10
    // with scale 2 is stored as (12 - 10) / 2 = 1.
    if (m_Father != nullptr)
        local = m_Father->InverseTransformPoint(position);
    SetLocalPosition(local);
}

void Transform::SetRotation(const Quaternionf& rotation)
{
    Quaternionf local = rotation;
    // The conjugate stands for the inverse, which holds for a unit quaternion; the parents'
    // rotations must therefore be normalised.
    if (m_Father != nullptr)
        local = Conjugate(m_Father->GetRotation()) * rotation;
    SetLocalRotation(local);
}

void Transform::SetRotationSafe(const Quaternionf& rotation)
{
    Quaternionf local = rotation;
    if (m_Father != nullptr)
        local = Conjugate(m_Father->GetRotation()) * rotation;
    // Normalising after the parent's part is removed also takes out length errors that come from
    // the ancestors' rotations.
    SetLocalRotation(NormalizeSafe(local));
}

void Transform::SetPositionAndRotationSafe(const Vector3f& position, const Quaternionf& rotation)
{
    // Both values are written before the single message, so handlers never see the new position
    // with the old rotation. Unlike the single setters, it sends the message even for unchanged
    // values.
    SetPositionAndRotationSafeWithoutNotification(position, rotation);
    SendTransformChanged(kPositionChanged | kRotationChanged);
}

// Writes the two local values and nothing else: the cached matrix stays and no pending bit is set.
// The callers here follow it with SendTransformChanged.
void Transform::SetPositionAndRotationSafeWithoutNotification(const Vector3f& position, const Quaternionf& rotation)
{
    if (m_Father != nullptr)
    {
        m_LocalPosition = m_Father->InverseTransformPoint(position);
        m_LocalRotation = NormalizeSafe(Conjugate(m_Father->GetRotation()) * rotation);
    }
    else
    {
        m_LocalPosition = position;
        m_LocalRotation = NormalizeSafe(rotation);
    }
}

void Transform::SetPositionWithoutNotification(const Vector3f& position)
{
    // Neither drops the cached matrix nor records a pending change, so the caller has to send the
    // change itself.
    m_LocalPosition = m_Father != nullptr ? m_Father->InverseTransformPoint(position) : position;
}

void Transform::SetRotationWithoutNotification(const Quaternionf& rotation)
{
    m_LocalRotation = m_Father != nullptr ? Conjugate(m_Father->GetRotation()) * rotation : rotation;
}

void Transform::SetWorldRotationAndScaleWithoutNotification(const Matrix3x3f& m)
{
    // With the local scale at one, the matrix read next holds the ancestors' rotation and scale
    // and this transform's rotation. Its inverse times m is then the missing local scale: under a
    // parent scaled by 2, a target of 6 gives 0.5 * 6 = 3. The local rotation must already have
    // its final value.
    m_LocalScale = Vector3f::one;
    Matrix3x3f inverse = GetWorldRotationAndScale();
    inverse.Invert();
    const Matrix3x3f local = Multiply(inverse, m);
    // Takes the diagonal, so shear that a local scale cannot express is lost.
    m_LocalScale = Vector3f(local[0], local[4], local[8]);
    RecalculateTransformType();
}

void Transform::SetPositionWithLocalOffset(const Vector3f& worldPosition, const Vector3f& localOffset)
{
    // Moves the transform so that the point at localOffset lands on worldPosition. TransformPoint
    // minus GetPosition is the offset turned and scaled into world space; subtracting that from
    // the target gives the new origin.
    SetPosition(worldPosition - TransformPoint(localOffset) + GetPosition());
}

void Transform::RotateAroundSafe(const Vector3f& worldAxis, float radians)
{
    // The axis is brought into the transform's own space because the turn is multiplied on the
    // right of the local rotation.
    Vector3f axis = InverseTransformDirection(worldAxis);
    // Without a usable axis there is no turn, and the transform stays as it was, with no message.
    if (SqrMagnitude(axis) <= kEpsilon)
        return;
    axis = Normalize(axis);
    const float halfAngle = radians * 0.5f;
    const float s = std::sin(halfAngle);
    // A quaternion holds half the angle: a turn of 90 degrees gives s and the cosine as 0.7071
    // each.
    const Quaternionf turn(axis.x * s, axis.y * s, axis.z * s, std::cos(halfAngle));
    const Quaternionf rotation = m_LocalRotation * turn;
    // Normalised after each turn, so rounding errors do not add up over many small rotations.
    m_LocalRotation = rotation / Magnitude(rotation);
    SendTransformChanged(kRotationChanged);
}

// ---------------------------------------------------------------------------------------------------------------
// Conversions

Vector3f Transform::TransformPoint(const Vector3f& point) const
{
    Vector3f result = point;
    // Starts with this transform's own values, unlike GetPosition, which starts with its parent's.
    // Transforming the zero point therefore gives the world position.
    for (const Transform* t = this; t != nullptr; t = t->m_Father)
        result = RotateVectorByQuat(t->m_LocalRotation, Scale(t->m_LocalScale, result)) + t->m_LocalPosition;
    return result;
}

Vector3f Transform::InverseTransformPoint(const Vector3f& point) const
{
    Vector3f result = point;
    // The outermost ancestor has to be undone first, so the recursion runs to the root before this
    // level subtracts its position, turns back and divides by its scale.
    if (m_Father != nullptr)
        result = m_Father->InverseTransformPoint(result);
    result = RotateVectorByQuat(Conjugate(m_LocalRotation), result - m_LocalPosition);
    // A scale within tolerance of one is skipped; an axis of zero scale gives 0.
    if (m_LocalType != kNoScaleTransform)
        result = Scale(result, Vector3f(InverseScale(m_LocalScale.x), InverseScale(m_LocalScale.y),
                                        InverseScale(m_LocalScale.z)));
    return result;
}

Vector3f Transform::TransformDirection(const Vector3f& direction) const
{
    // Applies rotation alone, so the length of the direction is kept under scaled parents, given
    // unit rotations.
    return RotateVectorByQuat(GetRotation(), direction);
}

Vector3f Transform::InverseTransformDirection(const Vector3f& direction) const
{
    return RotateVectorByQuat(Conjugate(GetRotation()), direction);
}

// ---------------------------------------------------------------------------------------------------------------
// Matrices

TransformType UpdateTransformType(TransformType type, const Transform* transform)
{
    // Types are merged with OR, which cannot cancel a flag, but two mirrored levels together are
    // not mirrored. When the flag is present the chain is walked again and each mirrored level
    // toggles it: a parent and a child both scaled (-1, 1, 1) toggle it twice and leave it clear.
    if ((type & kOddNegativeScaleTransform) != 0)
    {
        // Parity of the mirrored transforms along the chain.
        type &= ~kOddNegativeScaleTransform;
        for (const Transform* t = transform; t != nullptr; t = t->GetParent())
        {
            const TransformType local = t->GetLocalTransformType();
            type |= local & ~kOddNegativeScaleTransform;
            if ((local & kOddNegativeScaleTransform) != 0)
                type ^= kOddNegativeScaleTransform;
        }
    }
    // The two scale flags exclude each other, and non-uniform wins.
    if ((type & kNonUniformScaleTransform) != 0)
        type &= ~kUniformScaleTransform;
    return type;
}

Matrix4x4f Transform::GetLocalToWorldMatrix() const
{
    Matrix4x4f matrix;
    CalculateTransformMatrix(matrix);
    return matrix;
}

TransformType Transform::CalculateLocalTransformMatrix(Matrix4x4f& matrix) const
{
    // The type decides whether the scale enters the matrix, so m_LocalType must match m_LocalScale
    // when this runs.
    if (m_LocalType != kNoScaleTransform)
        matrix.SetTRS(m_LocalPosition, m_LocalRotation, m_LocalScale);
    else
        matrix.SetTR(m_LocalPosition, m_LocalRotation);
    return (TransformType)m_LocalType;
}

// Gathers the transforms from this one up to the first parent with a valid matrix or the root,
// then computes and caches their matrices from the top down. Ancestors on the way gain valid
// caches too, so siblings that ask later have less to do.
TransformType Transform::CalculateTransformMatrix(Matrix4x4f& matrix) const
{
    if (m_WorldMatrixValid)
    {
        matrix = m_WorldMatrix;
        return (TransformType)m_WorldType;
    }

    const Transform* stack[kMatrixStackSize];
    int count = 0;
    stack[count++] = this;
    TransformType accumulated = kNoScaleTransform;
    for (const Transform* top = this;;)
    {
        const Transform* parent = top->m_Father;
        if (parent == nullptr || parent->m_WorldMatrixValid)
            break;
        if (count == kMatrixStackSize)
        {
            Matrix4x4f parentMatrix;
            // The stack is full, so the parent of its topmost entry computes its matrix in a loop.
            // That call also stores the result in the parent's cache, which the pass below reads;
            // the local copy is not needed.
            accumulated = parent->CalculateTransformMatrixIterative(parentMatrix);
            break;
        }
        stack[count++] = parent;
        top = parent;
    }

    // Parents come before children, because each step multiplies by the parent's freshly cached
    // matrix.
    for (int i = count - 1; i >= 0; --i)
    {
        const Transform* t = stack[i];
        Matrix4x4f local;
        const TransformType localType = t->CalculateLocalTransformMatrix(local);
        if (const Transform* parent = t->m_Father)
        {
            MultiplyMatrices4x4(&parent->m_WorldMatrix, &local, &t->m_WorldMatrix);
            accumulated |= localType | (TransformType)parent->m_WorldType;
        }
        else
        {
            t->m_WorldMatrix = local;
            accumulated |= localType;
        }
        // Needs the raw accumulated flags; the parity of mirroring is worked out along t's own
        // chain.
        t->m_WorldType = (uint8_t)UpdateTransformType(accumulated, t);
        t->m_WorldMatrixValid = true;
    }

    matrix = m_WorldMatrix;
    return (TransformType)m_WorldType;
}

// Multiplies matrices from this transform upwards in a loop, without a stack. It caches its own
// result alone, so a transform can have a valid matrix below ancestors that have none; for this
// reason invalidation must not stop at a transform that is already invalid.
TransformType Transform::CalculateTransformMatrixIterative(Matrix4x4f& matrix) const
{
    if (m_WorldMatrixValid)
    {
        matrix = m_WorldMatrix;
        return (TransformType)m_WorldType;
    }

    Matrix4x4f result;
    TransformType accumulated = CalculateLocalTransformMatrix(result);
    for (const Transform* ancestor = m_Father; ancestor != nullptr; ancestor = ancestor->m_Father)
    {
        if (ancestor->m_WorldMatrixValid)
        {
            // A cached ancestor already contains the levels above it, so the walk ends here. The
            // result is both input and output, which MultiplyMatrices4x4 has to support.
            MultiplyMatrices4x4(&ancestor->m_WorldMatrix, &result, &result);
            accumulated |= (TransformType)ancestor->m_WorldType;
            break;
        }
        Matrix4x4f local;
        accumulated |= ancestor->CalculateLocalTransformMatrix(local);
        MultiplyMatrices4x4(&local, &result, &result);
    }

    m_WorldMatrix = result;
    m_WorldType = (uint8_t)UpdateTransformType(accumulated, this);
    m_WorldMatrixValid = true;
    matrix = result;
    return (TransformType)m_WorldType;
}

TransformType Transform::CalculateTransformMatrixScaleDelta(Matrix4x4f& matrix) const
{
    Matrix4x4f world;
    const TransformType type = CalculateTransformMatrix(world);
    // Without any scale in the chain the answer is exactly the identity, free of the rounding that
    // the multiplication below would bring.
    if ((type & (kUniformScaleTransform | kNonUniformScaleTransform)) == 0)
    {
        matrix.SetIdentity();
        return type;
    }
    Vector3f position;
    Quaternionf rotation;
    GetPositionAndRotation(position, rotation);
    Matrix4x4f inverse;
    // Undoing the unscaled world pose on the full world matrix leaves the scale and shear.
    inverse.SetTRInverse(position, rotation);
    MultiplyMatrices4x4(&inverse, &world, &matrix);
    // Elements 12 to 14 hold the translation. The two positions cancel apart from rounding, and
    // that remainder is cleared.
    matrix[12] = 0.0f;
    matrix[13] = 0.0f;
    matrix[14] = 0.0f;
    return type;
}

// Computed anew on each call, recursing to the root; there is no cache for it. For each level the
// order is inverse scale times inverse pose times the parent's inverse.
Matrix4x4f Transform::GetWorldToLocalMatrix() const
{
    Matrix4x4f result;
    result.SetTRInverse(m_LocalPosition, m_LocalRotation);
    if (m_LocalType != kNoScaleTransform)
    {
        Matrix4x4f scale;
        // A zero axis gives a zero row in place of infinities, matching InverseTransformPoint.
        scale.SetScale(Vector3f(InverseScale(m_LocalScale.x), InverseScale(m_LocalScale.y),
                                InverseScale(m_LocalScale.z)));
        MultiplyMatrices4x4(&scale, &result, &result);
    }
    if (m_Father != nullptr)
    {
        const Matrix4x4f parent = m_Father->GetWorldToLocalMatrix();
        MultiplyMatrices4x4(&result, &parent, &result);
    }
    return result;
}

Matrix4x4f Transform::GetLocalToWorldMatrixNoScale() const
{
    Vector3f position;
    Quaternionf rotation;
    // The position still includes the scales of the ancestors; what the matrix leaves out is the
    // scaling of its axes.
    GetPositionAndRotation(position, rotation);
    Matrix4x4f result;
    result.SetTR(position, rotation);
    return result;
}

Matrix4x4f Transform::GetWorldToLocalMatrixNoScale() const
{
    Vector3f position;
    Quaternionf rotation;
    GetPositionAndRotation(position, rotation);
    Matrix4x4f result;
    result.SetTRInverse(position, rotation);
    return result;
}

// ---------------------------------------------------------------------------------------------------------------
// Hierarchy

bool IsChildOrSameTransform(const Transform& a, const Transform& b)
{
    // The walk begins at a itself, so a transform counts as its own child.
    for (const Transform* t = &a; t != nullptr; t = t->GetParent())
        if (t == &b)
            return true;
    return false;
}

int GetTransformDepth(const Transform& transform)
{
    // A root has depth 0, its children 1.
    int depth = 0;
    for (const Transform* t = transform.GetParent(); t != nullptr; t = t->GetParent())
        ++depth;
    return depth;
}

bool Transform::SetParent(Transform* parent, SetParentOption options)
{
    Transform* oldParent = m_Father;
    // Keeping the present parent counts as success and sends no messages.
    if (parent == oldParent)
        return true;

    Korva::GameObject* gameObject = GetGameObjectPtr();
    Korva::GameObject* newParentObject = parent != nullptr ? parent->GetGameObjectPtr() : nullptr;
    Korva::GameObject* oldParentObject = oldParent != nullptr ? oldParent->GetGameObjectPtr() : nullptr;
    // Objects under destruction are refused without a log entry, unlike the activation case below.
    if ((gameObject != nullptr && gameObject->IsDestroying()) ||
        (newParentObject != nullptr && newParentObject->IsDestroying()))
        return false;
    if ((oldParentObject != nullptr && oldParentObject->IsActivating()) ||
        (newParentObject != nullptr && newParentObject->IsActivating()))
    {
        LogTransformError("Cannot change GameObject hierarchy while activating or deactivating the parent.",
                          GetInstanceID());
        return false;
    }
    // Attaching a transform to itself or to one of its descendants would close a loop, and the
    // walks over m_Father would not end.
    if (parent != nullptr && IsChildOrSameTransform(*parent, *this))
        return false;

    const bool silent = (options & kParentSilent) != 0;
    const bool keepWorldPose = (options & kParentKeepWorldPose) != 0;
    // Handlers run before anything is moved, so they still find the old parent.
    if (!silent)
        SendBeforeParentingChanged();

    Vector3f worldPosition;
    Quaternionf worldRotation;
    Matrix3x3f worldRotationAndScale;
    UI::RectTransform* rectTransform =
        GetClassID() == ClassID(RectTransform) ? static_cast<UI::RectTransform*>(this) : nullptr;
    Vector3f rectWorldPosition;
    Rectf worldRect;
    // The world pose has to be read before the links change, as these calls walk m_Father.
    if (keepWorldPose)
    {
        GetPositionAndRotation(worldPosition, worldRotation);
        worldRotationAndScale = GetWorldRotationAndScale();
        if (rectTransform != nullptr)
            rectTransform->GetWorldSpace(rectWorldPosition, worldRect);
    }

    SetParentInternal(parent);

    if (!silent)
    {
        if (keepWorldPose)
        {
            // Rotation goes first because the scale is solved against the rotation already in
            // place. Neither call notifies, so handlers see one finished change.
            SetPositionAndRotationSafeWithoutNotification(worldPosition, worldRotation);
            SetWorldRotationAndScaleWithoutNotification(worldRotationAndScale);
            if (rectTransform != nullptr)
                rectTransform->SetWorldSpace(rectWorldPosition, worldRect);
            // The world pose is kept, so parenting is what this transform reports; with the pose
            // not kept, its world position, rotation and scale may all differ.
            SendTransformChanged(kParentingChanged);
        }
        else
            SendTransformChanged(kPositionChanged | kRotationChanged | kScaleChanged | kParentingChanged);

        // The child has been relinked and notified by now, and both parents' objects learn of
        // their changed child lists.
        MessageData data;
        if (oldParentObject != nullptr)
            oldParentObject->SendMessageAny(kTransformChildrenChanged, data);
        if (newParentObject != nullptr)
            newParentObject->SendMessageAny(kTransformChildrenChanged, data);
    }

    // On the silent path no SendTransformChanged has run, so this is what drops the matrices of
    // the subtree computed under the old parent.
    SetCacheDirty();
    return true;
}

void Transform::SetSiblingIndexInternal(int index, bool notify)
{
    Transform* parent = m_Father;
    if (parent == nullptr)
        return;
    TransformComList& siblings = parent->m_Children;
    const size_t count = siblings.size();
    // Already at that index, so there is no message. The cast turns a negative index into a large
    // number, which fails the bounds test.
    if ((size_t)(unsigned)index < count && (Transform*)siblings[(unsigned)index] == this)
        return;
    iterator entry = parent->Find(this);
    if (entry == siblings.end())
        return;

    // Indices past the end are clamped to the last place; -1 becomes 4294967295 and so also means
    // last. The count is at least 1 here, since the transform was found in the list.
    size_t position = (unsigned)index;
    if (position > count - 1)
        position = count - 1;
    // Erasing first makes the position count without this transform, which is its final index.
    // Moving A to 1 in A, B, C leaves B, C and then gives B, A, C.
    siblings.erase(entry);
    const ImmediatePtr<Transform> self(this);
    siblings.insert(siblings.begin() + position, &self, &self + 1);

    if (notify)
        SendTransformChanged(kSiblingOrderChanged);
}

void Transform::SendBeforeParentingChanged()
{
    // Reaches the whole subtree, because a new parent for this transform changes the ancestors of
    // its descendants too.
    MessageData data;
    BroadcastMessageAny(kBeforeTransformParentChanged, data);
}

void Transform::BroadcastMessageAny(const MessageIdentifier& message, MessageData& data)
{
    if (Korva::GameObject* gameObject = GetGameObjectPtr())
        gameObject->SendMessageAny(message, data);
    // A handler may change the children: the count is read at each step.
    for (size_t i = 0; i < m_Children.size(); ++i)
        if (Transform* child = m_Children[i])
            child->BroadcastMessageAny(message, data);
}

// Invalidates the whole subtree without messages. It visits children of transforms that are
// already invalid, since their own caches may still be valid.
void Transform::SetCacheDirty()
{
    m_WorldMatrixValid = false;
    m_ChangedFlag = true;
    for (size_t i = 0; i < m_Children.size(); ++i)
        if (Transform* child = m_Children[i])
            child->SetCacheDirty();
}

// ---------------------------------------------------------------------------------------------------------------
// Change notification

void Transform::SendTransformChanged(int mask)
{
    // Pending bits are merged and cleared before any handler runs, so a handler that changes this
    // transform again starts with an empty set and nothing is reported twice.
    mask |= m_PendingChanges;
    m_PendingChanges = 0;
    // Dropped before the messages, so a handler that asks for the matrix gets the new one.
    m_WorldMatrixValid = false;
    m_ChangedFlag = true;

    if (m_NotifyChanges || (mask & kParentingChanged) != 0)
    {
        if (Korva::GameObject* gameObject = GetGameObjectPtr())
        {
            if (m_NotifyChanges)
            {
                MessageData data;
                data.SetInt(mask);
                gameObject->SendMessageAny(kTransformChanged, data);
            }
            if ((mask & (kParentingChanged | kSiblingOrderChanged)) != 0)
            {
                // The game object updates itself before the message, so that handlers find it in
                // its new state.
                gameObject->TransformParentHasChanged();
                MessageData data;
                gameObject->SendMessageAny(kTransformParentChanged, data);
            }
        }
    }

    // Children receive the mask with the position bit added, as any change here can move them in
    // the world. The parenting bit passes down too, so descendants also get
    // kTransformParentChanged. The recursion covers the subtree even where no one listens, because
    // it also invalidates the caches.
    for (size_t i = 0; i < m_Children.size(); ++i)
        if (Transform* child = m_Children[i])
            child->SendTransformChanged(mask | kPositionChanged);
}

void Transform::SendTransformChangedToModifiedTransforms()
{
    // The walk stops at the first modified transform of a branch: SendTransformChanged goes
    // through its subtree and picks up the pending bits of the descendants on the way.
    if (m_PendingChanges != 0)
    {
        SendTransformChanged(m_PendingChanges);
        return;
    }
    for (size_t i = 0; i < m_Children.size(); ++i)
        if (Transform* child = m_Children[i])
            child->SendTransformChangedToModifiedTransforms();
}

// Changes too small to matter are dropped, so a value written repeatedly does not cause messages.
// A real change sets a pending bit and waits for SendTransformChangedToModifiedTransforms or
// another send.
void Transform::SetLocalPositionOnCompareWithoutNotification(const Vector3f& position)
{
    // Comparing squares avoids a square root.
    if (SqrMagnitude(position - m_LocalPosition) > kEpsilon * kEpsilon)
    {
        m_LocalPosition = position;
        m_PendingChanges |= kPositionChanged;
    }
}

void Transform::SetLocalRotationOnCompareWithoutNotification(const Quaternionf& rotation)
{
    // q and -q are the same rotation.
    if (SqrMagnitude(m_LocalRotation - rotation) > kEpsilon * kEpsilon &&
        SqrMagnitude(m_LocalRotation + rotation) > kEpsilon * kEpsilon)
    {
        m_LocalRotation = rotation;
        m_PendingChanges |= kRotationChanged;
    }
}

void Transform::SetLocalScaleOnCompareWithoutNotification(const Vector3f& scale)
{
    if (SqrMagnitude(scale - m_LocalScale) > kEpsilon * kEpsilon)
    {
        m_LocalScale = scale;
        // The scale class is updated at once although the message waits, because the matrix code
        // reads it.
        RecalculateTransformType();
        m_PendingChanges |= kScaleChanged;
    }
}

void Transform::SetLocalPositionWithoutNotification(const Vector3f& position)
{
    // Stores the value without comparing it, so the pending bit is set even when nothing differs.
    // The cached matrix stays until the change is sent.
    m_LocalPosition = position;
    m_PendingChanges |= kPositionChanged;
}

void Transform::SetLocalRotationWithoutNotification(const Quaternionf& rotation)
{
    m_LocalRotation = rotation;
    m_PendingChanges |= kRotationChanged;
}

void Transform::SetLocalScaleWithoutNotification(const Vector3f& scale)
{
    m_LocalScale = scale;
    m_PendingChanges |= kScaleChanged;
}

void Transform::CopyTRSNoNotification(const Transform& source)
{
    m_LocalRotation = source.m_LocalRotation;
    m_LocalPosition = source.m_LocalPosition;
    m_LocalScale = source.m_LocalScale;
    // The class was derived from the scale copied above, so it can be copied instead of
    // recalculated.
    m_LocalType = source.m_LocalType;
}

// ---------------------------------------------------------------------------------------------------------------
// Consistency after loading

bool Transform::BreakParentCycle()
{
    // Two walkers at different speeds meet only on a cycle.
    const Transform* slow = this;
    // For A and B that are each other's parents, checking A moves slow to B and fast to A, then
    // both to A, where they meet. A transform that is its own parent meets at the first step.
    // Without a cycle, fast reaches the root and the loop ends.
    const Transform* fast = this;
    while (fast != nullptr && fast->m_Father != nullptr)
    {
        slow = slow->m_Father;
        fast = fast->m_Father->m_Father;
        if (slow != fast)
            continue;
        // Goes once around the cycle to see whether this transform is on it or merely hangs below
        // it.
        const Transform* t = slow;
        do
        {
            if (t == this)
            {
                Transform* father = m_Father;
                // A damaged list may hold this transform more than once, so links are removed
                // until none is left.
                while (father->Find(this) != father->end())
                    father->ClearChild(this);
                m_Father = nullptr;
                LogTransformError("CheckConsistency: Transform is its own ancestor; detached it from its parent",
                                  GetInstanceID());
                return true;
            }
            t = t->m_Father;
        } while (t != slow);
        // The cycle lies above this transform; its members are detached when they are checked.
        return false;
    }
    return false;
}

bool Transform::HasGameObjectOnPath(const Korva::GameObject* gameObject) const
{
    // A walker at half the speed is met only on a cycle above, which ends the walk.
    const Transform* slow = this;
    // The transform itself is tested first, then its ancestors.
    int steps = 0;
    for (const Transform* t = this; t != nullptr; t = t->m_Father)
    {
        if (t->GetGameObjectPtr() == gameObject)
            return true;
        if (++steps % 2 == 0)
            slow = slow->m_Father;
        if (t->m_Father == slow)
            return false;
    }
    return false;
}

void Transform::CheckConsistency()
{
    Super::CheckConsistency();

    // A broken component is set to 0 by itself, keeping the good ones. This comes before
    // normalising, which cannot repair NaN, and a rotation left with nothing becomes the identity.
    float* values[] = {&m_LocalRotation.x, &m_LocalRotation.y, &m_LocalRotation.z, &m_LocalRotation.w,
                       &m_LocalPosition.x, &m_LocalPosition.y, &m_LocalPosition.z,
                       &m_LocalScale.x,    &m_LocalScale.y,    &m_LocalScale.z};
    for (float* value : values)
        if (IsInfiniteOrNaN(*value))
            *value = 0.0f;
    m_LocalRotation = NormalizeSafe(m_LocalRotation);
    RecalculateTransformType();

    // Comes before the child checks, so that a transform on a cycle is detached before its links
    // are compared.
    BreakParentCycle();

    // The child's link is taken as the truth: a parent that does not list this transform gets it
    // as its last child.
    if (m_Father != nullptr && m_Father->Find(this) == m_Father->end())
        m_Father->m_Children.push_back(ImmediatePtr<Transform>(this));

    // The index advances at the end of the body alone; after an erase the next child has moved to
    // the same index and must be examined too.
    for (size_t i = 0; i < m_Children.size();)
    {
        Transform* child = m_Children[i];
        if (child == nullptr)
        {
            LogTransformError("CheckConsistency: Transform child can't be loaded", GetInstanceID());
            m_Children.erase(m_Children.begin() + i);
            continue;
        }
        // The child names another parent, so this list gives way and the child's own link is kept.
        if ((Transform*)child->m_Father != this)
        {
            LogTransformError("CheckConsistency: Transform child has another parent", child->GetInstanceID());
            m_Children.erase(m_Children.begin() + i);
            continue;
        }
        // A child on the game object of this transform or of one above it (a game object with two transforms)
        // would make the game objects' hierarchy loop.
        if (child->GetGameObjectPtr() != nullptr && HasGameObjectOnPath(child->GetGameObjectPtr()))
        {
            LogTransformError("CheckConsistency: Transform child is on the game object of its parent or above; "
                              "detached it",
                              child->GetInstanceID());
            // Both sides are unlinked, which leaves the child as a root.
            child->m_Father = nullptr;
            m_Children.erase(m_Children.begin() + i);
            continue;
        }
        bool duplicated = false;
        // Runs from the back so that an erase does not shift entries still to be compared. The
        // first link stays, and with it the child's place among its siblings.
        for (size_t j = m_Children.size() - 1; j > i; --j)
        {
            if ((Transform*)m_Children[j] == child)
            {
                m_Children.erase(m_Children.begin() + j);
                duplicated = true;
            }
        }
        if (duplicated)
            LogTransformError("CheckConsistency: Transform child is linked multiple times to parent; removed "
                              "extraneous links from parent",
                              child->GetInstanceID());
        ++i;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Paths

Transform* FindRelativeTransformWithPath(Transform& transform, const char* path, bool activeOnly)
{
    // Matches one segment per call and recurses for the rest. An empty rest means the path is used
    // up, so "Arm/" finds the same transform as "Arm".
    PathRecursionGuard guard;
    if (reclimit > kPathRecursionLimit || path == nullptr)
        return nullptr;
    if (*path == '\0')
        return &transform;

    // A ".." must be a complete segment; a name such as "..x" is looked up as a child. From a
    // root, ".." gives null.
    if (path[0] == '.' && path[1] == '.' && (path[2] == '\0' || path[2] == '/'))
    {
        Transform* parent = transform.GetParent();
        if (path[2] == '\0' || parent == nullptr)
            return parent;
        return FindRelativeTransformWithPath(*parent, path + 3, false);
    }
    // A leading slash leaves this transform and starts again at the roots.
    if (path[0] == '/')
        return FindActiveTransformWithPath(path);

    // For "Arm/Hand" the length is 3, so a child named exactly "Arm" is searched for "Hand".
    // Comparing lengths first keeps "Armor" from matching.
    const char* slash = std::strchr(path, '/');
    const size_t length = slash != nullptr ? (size_t)(slash - path) : std::strlen(path);
    for (size_t i = 0; i < transform.GetChildrenCount(); ++i)
    {
        Transform* child = transform.GetChildPtr(i);
        if (child == nullptr)
            continue;
        // The filter covers the direct children of the starting transform; deeper calls pass false
        // and also find inactive objects.
        if (activeOnly)
        {
            Korva::GameObject* gameObject = child->GetGameObjectPtr();
            if (gameObject == nullptr || !gameObject->IsActive())
                continue;
        }
        const char* name = child->GetName();
        if (std::strlen(name) != length || std::memcmp(name, path, length) != 0)
            continue;
        if (slash == nullptr)
            return child;
        // Siblings may share a name, so a branch without the rest of the path does not end the
        // search; the next match is tried.
        if (Transform* found = FindRelativeTransformWithPath(*child, slash + 1, false))
            return found;
    }
    return nullptr;
}

Transform* FindActiveTransformWithPathImpl(const char* path, Korva::GameObject& gameObject, bool rootOnly)
{
    const char* name = gameObject.GetName();
    const size_t length = std::strlen(name);
    if (std::strncmp(path, name, length) != 0)
        return nullptr;
    // The name must be a whole segment (a root name may itself contain '/').
    const char* rest = path + length;
    // With an object named "Arm", the path "Armor" leaves "or" and is refused, while "Arm/Hand"
    // leaves "/Hand" and goes on with "Hand".
    if (*rest != '\0' && *rest != '/')
        return nullptr;
    if (*rest == '/')
        ++rest;

    Transform* transform = gameObject.QueryComponentTransform();
    // The root test applies when the path began with a slash.
    if (transform == nullptr || (rootOnly && transform->GetParent() != nullptr))
        return nullptr;
    if (*rest == '\0')
        return transform;
    return FindRelativeTransformWithPath(*transform, rest, true);
}

Transform* FindActiveTransformWithPath(const char* path)
{
    if (path == nullptr)
        return nullptr;
    // "/Arm" accepts just an object without a parent, while "Arm" may match at any depth. An empty
    // path or a lone slash finds nothing.
    bool rootOnly = false;
    if (*path == '/')
    {
        ++path;
        rootOnly = true;
    }
    if (*path == '\0')
        return nullptr;

    Korva::GameObjectManager* manager = Korva::GetGameObjectManagerPtr();
    if (manager == nullptr)
        return nullptr;
    // Tagged objects are searched before the other active ones, and the first match wins, so with
    // equal names the tagged object is returned.
    Korva::GameObjectManager::GameObjectList* lists[] = {&manager->m_TaggedNodes, &manager->m_ActiveNodes};
    for (Korva::GameObjectManager::GameObjectList* list : lists)
    {
        for (Korva::GameObjectManager::GameObjectList::iterator it = list->begin(); it != list->end(); ++it)
        {
            Korva::GameObject* gameObject = (*it).GetData();
            if (gameObject == nullptr)
                continue;
            if (Transform* found = FindActiveTransformWithPathImpl(path, *gameObject, rootOnly))
                return found;
        }
    }
    return nullptr;
}

KorvaStr CalculateTransformPath(const Transform& transform, const Transform* root)
{
    KorvaStr path;
    // The root's own path is empty, which FindRelativeTransformWithPath resolves back to the root.
    if (&transform == root)
        return path;
    path = transform.GetName();
    // Names are put in front while walking up, and root itself is left out: Hips/Spine/Head
    // relative to Hips gives "Spine/Head". With a null root, or one that is not an ancestor, the
    // path begins at the topmost transform.
    for (const Transform* t = transform.GetParent(); t != nullptr && t != root; t = t->GetParent())
    {
        KorvaStr prefix(t->GetName());
        prefix += '/';
        path.insert(0, prefix);
    }
    return path;
}

void MergeTransformComponents(Transform& from, Transform& to, bool copyValues)
{
    // Copied by hand so that the surviving transform goes on sending messages as the replaced one
    // did.
    to.m_NotifyChanges = from.m_NotifyChanges;

    if (Transform* parent = from.m_Father)
    {
        Transform::iterator entry = parent->Find(&from);
        if (entry != parent->end())
        {
            // If the target already has a parent it keeps that one, and the old entry is dropped.
            // Otherwise the target takes over the entry in place, which preserves the sibling
            // order.
            if (to.m_Father != nullptr)
                parent->m_Children.erase(entry);
            else
            {
                *entry = ImmediatePtr<Transform>(&to);
                to.m_Father = parent;
            }
        }
    }
    from.m_Father = nullptr;

    for (size_t i = 0; i < from.m_Children.size(); ++i)
    {
        Transform* child = from.m_Children[i];
        // Null entries and children that the target already lists are passed over, so the merge
        // adds no duplicate links.
        if (child == nullptr || to.Find(child) != to.end())
            continue;
        child->m_Father = &to;
        to.m_Children.push_back(ImmediatePtr<Transform>(child));
    }
    // Emptied after the move, so a child is not listed under two parents.
    from.m_Children.clear();

    if (copyValues)
    {
        to.m_LocalPosition = from.m_LocalPosition;
        // A RectTransform also keeps its position as an anchored position, and x and y are copied
        // there so that the two agree.
        if (to.GetClassID() == ClassID(RectTransform))
            static_cast<UI::RectTransform&>(to).m_AnchoredPosition =
                Vector2f(from.m_LocalPosition.x, from.m_LocalPosition.y);
        to.m_LocalRotation = from.m_LocalRotation;
        to.m_LocalScale = from.m_LocalScale;
        // No message is sent here; the bits wait for the next send on the target.
        to.m_PendingChanges |= Transform::kPositionChanged | Transform::kRotationChanged | Transform::kScaleChanged;
        to.RecalculateTransformType();
    }
}
