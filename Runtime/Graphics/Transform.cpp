#include "Runtime/Graphics/Transform.h"

#include <cmath>

#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(Transform)
IMPLEMENT_OBJECT_SERIALIZE(Transform)

namespace
{
const float kScaleTolerance = 0.0001f;
}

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
    m_WorldMatrixValid = false;
    m_ChangedFlag = true;
}

int Transform::CalculateSupportedMessages()
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    if (gameObject != nullptr && gameObject->WillHandleMessage(kTransformChanged))
        return Korva::kSupportsTransformChanged;
    return 0;
}

void Transform::SupportedMessagesDidChange(int mask)
{
    m_NotifyChanges = (mask & Korva::kSupportsTransformChanged) != 0;
}

Transform::iterator Transform::Find(const Transform* child)
{
    iterator it = m_Children.begin();
    for (; it != m_Children.end(); ++it)
        if ((Transform*)*it == child)
            break;
    return it;
}

void Transform::ClearChild(Transform* child)
{
    iterator it = Find(child);
    if (it != m_Children.end())
        m_Children.erase(it);
}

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
    if (std::fabs(x - y) > kScaleTolerance || std::fabs(y - z) > kScaleTolerance)
        m_LocalType = x * y * z < 0.0f ? (kNonUniformScaleTransform | kOddNegativeScaleTransform)
                                        : kNonUniformScaleTransform;
    else if (std::fabs(x - 1.0f) <= kScaleTolerance)
        m_LocalType = kNoScaleTransform;
    // A negative uniform scale counts as non-uniform and mirrored.
    else
        m_LocalType = x >= 0.0f ? kUniformScaleTransform : (kNonUniformScaleTransform | kOddNegativeScaleTransform);
}

void MergeTransformComponents(Transform& from, Transform& to, bool copyValues)
{
    to.m_NotifyChanges = from.m_NotifyChanges;

    if (Transform* parent = from.m_Father)
    {
        Transform::iterator entry = parent->Find(&from);
        if (entry != parent->end())
        {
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
        if (child == nullptr || to.Find(child) != to.end())
            continue;
        child->m_Father = &to;
        to.m_Children.push_back(ImmediatePtr<Transform>(child));
    }
    from.m_Children.clear();

    if (copyValues)
    {
        to.m_LocalPosition = from.m_LocalPosition;
        to.m_LocalRotation = from.m_LocalRotation;
        to.m_LocalScale = from.m_LocalScale;
        to.m_PendingChanges |= Transform::kPositionChanged | Transform::kRotationChanged | Transform::kScaleChanged;
        to.RecalculateTransformType();
    }
}
