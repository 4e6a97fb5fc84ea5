/*
 * Holds what the joint kinds share: the link to the two bodies, the frames, the break limits and
 * the release of the kit joint. A derived Create makes m_Joint and then calls FinalizeCreate,
 * which pushes the common settings, rebinds actors that have changed and has SetupAxes write the
 * frames. Property setters store their value and update the live joint if there is one. Cleanup is
 * the counterpart of Create and may be called at any time, with or without a joint.
 */
#include "Runtime/Dynamics/Dynamics3/Joint.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/GameCode/GameObjectBounds.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Transform.h"

IMPLEMENT_CLASS_FULL(Joint, Korva::Joint, ClassListIsAbstract(ClassID(Joint)), nullptr, nullptr, nullptr)

namespace Korva
{
namespace
{
const float kJointLargestForce = 3.40282347e38f;
}

// Needs x and y to be unit length and perpendicular, so that the matrix is a pure rotation. The
// branches pick the quaternion component to divide by so that it is well away from zero.
Quaternionf JointFrameRotation(const Vector3f& x, const Vector3f& y)
{
    const Vector3f z = Cross(x, y);
    // m[row][column], columns x, y, z.
    const float m[3][3] = { { x.x, y.x, z.x }, { x.y, y.y, z.y }, { x.z, y.z, z.z } };
    const float trace = m[0][0] + m[1][1] + m[2][2];
    Quaternionf q;
    if (trace >= 0.0f)
    {
        // With x = (0, 1, 0) and y = (-1, 0, 0) the trace is 1 and s is 2.828, which gives (0, 0,
        // 0.707, 0.707), a quarter turn about z.
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        q = Quaternionf((m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s, 0.25f * s);
    }
    else if (m[0][0] >= m[1][1] && m[0][0] >= m[2][2])
    {
        // A half turn about x has the diagonal 1, -1, -1 and a trace of -1. Here s becomes 4 and
        // the result is (1, 0, 0, 0), where the first branch would take the root of zero and
        // divide by it.
        const float s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]) * 2.0f;
        q = Quaternionf(0.25f * s, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s, (m[2][1] - m[1][2]) / s);
    }
    else if (m[1][1] >= m[2][2])
    {
        const float s = std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]) * 2.0f;
        q = Quaternionf((m[0][1] + m[1][0]) / s, 0.25f * s, (m[1][2] + m[2][1]) / s, (m[0][2] - m[2][0]) / s);
    }
    else
    {
        const float s = std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]) * 2.0f;
        q = Quaternionf((m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, 0.25f * s, (m[1][0] - m[0][1]) / s);
    }
    const float length = Magnitude(q);
    // Takes off rounding error; a zero or NaN length falls back to the identity.
    return length > 0.0f ? q / length : Quaternionf::identity();
}

Joint::Joint(MemLabelId label, ObjectCreationMode mode)
    : Component(label, mode), m_Anchor(0.0f, 0.0f, 0.0f), m_ConnectedAnchor(0.0f, 0.0f, 0.0f),
      m_Axis(1.0f, 0.0f, 0.0f), m_AutoConfigureConnectedAnchor(true),
      m_BreakForce(std::numeric_limits<float>::infinity()), m_BreakTorque(std::numeric_limits<float>::infinity()),
      m_EnableCollision(false), m_EnablePreprocessing(true)
{
}

Joint::~Joint()
{
}

void Joint::MainThreadCleanup()
{
    // The kit joint is released here, not in the destructor, while the bodies can still be looked
    // up and woken.
    Cleanup();
    Super::MainThreadCleanup();
}

void Joint::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (GetGameObjectPtr() != nullptr && GetGameObject().IsActive())
        Create();
    else
        Cleanup();
}

void Joint::Reset()
{
    Super::Reset();
    AABB bounds;
    // Puts the anchor at the top of the local bounds, with x and z at zero: a centre y of 0.5 and
    // an extent of 1 give 1.5. Without bounds the anchor is the origin.
    if (GetGameObjectPtr() != nullptr && CalculateLocalAABB(GetGameObject(), &bounds))
        m_Anchor = Vector3f(0.0f, bounds.GetCenter().y + bounds.GetExtent().y, 0.0f);
    else
        m_Anchor = Vector3f(0.0f, 0.0f, 0.0f);
    m_ConnectedAnchor = Vector3f(0.0f, 0.0f, 0.0f);
    m_AutoConfigureConnectedAnchor = true;
    m_Axis = Vector3f(1.0f, 0.0f, 0.0f);
}

void Joint::CheckConsistency()
{
    Super::CheckConsistency();
    Rigidbody* connected = GetConnectedBodyPtr();
    // A body can't be joined to itself, so such a link is dropped and the joint ties the body to
    // the world instead.
    if (connected != nullptr && connected == GetOwnBody())
        m_ConnectedBody = PPtr<Rigidbody>();
}

void Joint::Deactivate(DeactivateOperation)
{
    Cleanup();
}

void Joint::SetAxis(const Vector3f& axis)
{
    m_Axis = axis;
    ApplySetupAxesToDesc(kSetupRotation);
}

void Joint::SetAnchor(const Vector3f& anchor)
{
    m_Anchor = anchor;
    ApplySetupAxesToDesc(kSetupPosition);
}

void Joint::SetConnectedAnchor(const Vector3f& anchor)
{
    // While auto-configure is on and a joint is live, the call below recomputes this value from
    // the own anchor and overwrites it.
    m_ConnectedAnchor = anchor;
    ApplySetupAxesToDesc(kSetupPosition);
}

void Joint::SetAutoConfigureConnectedAnchor(bool autoConfigure)
{
    m_AutoConfigureConnectedAnchor = autoConfigure;
    ApplySetupAxesToDesc(kSetupAll);
}

void Joint::SetEnableCollision(bool enable)
{
    m_EnableCollision = enable;
    if (m_Joint != nullptr)
        m_Joint->setConstraintFlag(rbk::eCONSTRAINT_COLLISION_ENABLED, enable);
}

void Joint::SetBreakForce(float force)
{
    m_BreakForce = force;
    // Goes through FinalizeCreate for its conversion of infinity, and passes the current swap
    // state so that the actors keep their order.
    if (m_Joint != nullptr)
        FinalizeCreate(m_BodiesSwapped);
}

void Joint::SetBreakTorque(float torque)
{
    m_BreakTorque = torque;
    if (m_Joint != nullptr)
        FinalizeCreate(m_BodiesSwapped);
}

// The normal is the axis crossed with the anchor: axis (1, 0, 0) and anchor (0, 1, 0) give (0, 0,
// 1). When the anchor is zero or parallel to the axis the cross product vanishes, and the normal
// rests on what OrthoNormalize makes of a zero vector. An axis shorter than about 0.003 counts as
// unset and becomes x.
void Joint::CalculateGlobalHingeSpace(Vector3f& anchor, Vector3f& axis, Vector3f& normal) const
{
    Vector3f a = m_Axis;
    if (SqrMagnitude(a) < 1e-5f)
        a = Vector3f(1.0f, 0.0f, 0.0f);
    Vector3f n = Cross(a, m_Anchor);
    OrthoNormalize(&a, &n);
    const Transform& transform = *GetGameObject().QueryComponentTransform();
    anchor = transform.TransformPoint(m_Anchor);
    axis = transform.TransformDirection(a);
    normal = transform.TransformDirection(n);
}

Rigidbody* Joint::GetOwnBody() const
{
    return GetGameObjectPtr() != nullptr ? GetGameObject().QueryComponent<Rigidbody>() : nullptr;
}

Rigidbody* Joint::GetConnectedBodyPtr() const
{
    return m_ConnectedBody;
}

rbk::RigidActor* Joint::OwnActorForCreate() const
{
    Rigidbody* own = GetOwnBody();
    if (own == nullptr)
        return nullptr;
    // The body may not have made its actor yet, as components can awake in either order.
    own->Create(true);
    return own->GetActor();
}

// A null result makes the kit joint attach to the world. A connected body on an inactive game
// object is treated the same way.
rbk::RigidActor* Joint::ConnectedActorForCreate() const
{
    Rigidbody* connected = GetConnectedBodyPtr();
    if (connected == nullptr || connected->GetGameObjectPtr() == nullptr || !connected->GetGameObject().IsActive())
        return nullptr;
    connected->Create(true);
    return connected->GetActor();
}

void Joint::ApplySetupAxesIfCreated(int mask)
{
    if (GetGameObjectPtr() != nullptr && GetGameObject().IsActive() && m_Joint != nullptr)
        SetupAxes(mask);
}

// With auto-configure this also writes m_ConnectedAnchor, so that both anchors meet at the current
// pose. An own anchor at world (0, 6, 0) and an unrotated, unscaled connected body at (2, 6, 0)
// store (-2, 0, 0); without a connected body the world point itself is stored.
Vector3f Joint::CalculateGlobalConnectedAnchor(bool autoConfigure)
{
    Rigidbody* connected = GetConnectedBodyPtr();
    const Transform* connectedTransform =
        connected != nullptr && connected->GetGameObjectPtr() != nullptr
            ? connected->GetGameObject().QueryComponentTransform()
            : nullptr;
    if (autoConfigure)
    {
        const Vector3f p = GetGameObject().QueryComponentTransform()->TransformPoint(m_Anchor);
        if (connectedTransform != nullptr)
        {
            m_ConnectedAnchor = connectedTransform->InverseTransformPoint(p);
            return connectedTransform->TransformPoint(m_ConnectedAnchor);
        }
        m_ConnectedAnchor = p;
        return p;
    }
    return connectedTransform != nullptr ? connectedTransform->TransformPoint(m_ConnectedAnchor) : m_ConnectedAnchor;
}

void Joint::SetupAxes(int mask)
{
    if (m_Joint == nullptr)
        return;
    Vector3f anchor, axis, normal;
    CalculateGlobalHingeSpace(anchor, axis, normal);
    // Runs whatever the mask is, so a rotation-only update refreshes an auto-configured
    // m_ConnectedAnchor too.
    const Vector3f connectedAnchor = CalculateGlobalConnectedAnchor(m_AutoConfigureConnectedAnchor);
    const Transform& t0 = *GetGameObject().QueryComponentTransform();
    Rigidbody* connected = GetConnectedBodyPtr();
    const Transform* t1 = connected != nullptr && connected->GetGameObjectPtr() != nullptr
                              ? connected->GetGameObject().QueryComponentTransform()
                              : nullptr;

    // With swapped bodies each frame is written at the index of its body's actor.
    const int ownIndex = m_BodiesSwapped ? 1 : 0;
    // Starts from the current pose so that the half not selected by the mask survives the write
    // back.
    rbk::Pose frame0 = m_Joint->getLocalPose(ownIndex);
    if (mask & kSetupPosition)
        frame0.p = t0.InverseTransformDirection(anchor - t0.GetPosition());
    if (mask & kSetupRotation)
        frame0.q = JointFrameRotation(t0.InverseTransformDirection(axis), t0.InverseTransformDirection(normal));
    m_Joint->setLocalPose(ownIndex, frame0);

    rbk::Pose frame1 = m_Joint->getLocalPose(1 - ownIndex);
    if (t1 != nullptr)
    {
        if (mask & kSetupPosition)
            frame1.p = t1->InverseTransformDirection(connectedAnchor - t1->GetPosition());
        if (mask & kSetupRotation)
            frame1.q = JointFrameRotation(t1->InverseTransformDirection(axis), t1->InverseTransformDirection(normal));
    }
    else
    {
        // Without a connected body the second frame is in world space, so the values go in
        // untransformed.
        if (mask & kSetupPosition)
            frame1.p = connectedAnchor;
        if (mask & kSetupRotation)
            frame1.q = JointFrameRotation(axis, normal);
    }
    m_Joint->setLocalPose(1 - ownIndex, frame1);
}

void Joint::SetEnablePreprocessing(bool enable)
{
    m_EnablePreprocessing = enable;
    if (m_Joint == nullptr)
        return;
    // The kit flag has the opposite sense: it is set to turn preprocessing off.
    m_Joint->setConstraintFlag(rbk::eCONSTRAINT_DISABLE_PREPROCESSING, !enable);
    m_Joint->setMinResponseThreshold(enable ? 0.0f : 1e-8f);
}

// Safe to repeat on a live joint, which is how the break setters use it. Frames are rewritten just
// for a new joint or changed actors; doing it each time would move an auto-configured anchor to
// wherever the bodies are now.
void Joint::FinalizeCreate(bool swapBodies)
{
    if (m_Joint == nullptr)
        return;
    // Must be set before SetupAxes runs, which picks the frame index from it.
    m_BodiesSwapped = swapBodies;
    // The default of infinity means unbreakable and is passed to the kit as the largest finite
    // float.
    const float force = m_BreakForce == std::numeric_limits<float>::infinity() ? kJointLargestForce : m_BreakForce;
    const float torque = m_BreakTorque == std::numeric_limits<float>::infinity() ? kJointLargestForce : m_BreakTorque;
    m_Joint->setBreakForce(force, torque);
    m_Joint->userData = this;
    SetEnablePreprocessing(m_EnablePreprocessing);
    m_Joint->setConstraintFlag(rbk::eCONSTRAINT_COLLISION_ENABLED, m_EnableCollision);

    rbk::RigidActor* actors[2];
    m_Joint->getActors(actors[0], actors[1]);
    // A joint whose actor went is bound again.
    bool changed = (m_Joint->getConstraintFlags() & rbk::eCONSTRAINT_DETACHED) != 0;
    const int own = swapBodies ? 1 : 0;
    Rigidbody* ownBody = GetOwnBody();
    if (ownBody != nullptr)
    {
        ownBody->Create(true);
        // Brings the actor up to date with its transform before the frames are worked out from
        // that transform.
        ownBody->FetchPoseFromTransform();
        if (actors[own] != ownBody->GetActor())
        {
            actors[own] = ownBody->GetActor();
            changed = true;
        }
    }
    Rigidbody* connected = GetConnectedBodyPtr();
    if (connected != nullptr && connected->GetGameObjectPtr() != nullptr && connected->GetGameObject().IsActive())
    {
        connected->Create(true);
        connected->FetchPoseFromTransform();
        if (actors[1 - own] != connected->GetActor())
        {
            actors[1 - own] = connected->GetActor();
            changed = true;
        }
    }
    else if (actors[1 - own] != nullptr)
    {
        // The connected body is gone or inactive, so that side is bound to the world.
        actors[1 - own] = nullptr;
        changed = true;
    }
    if (changed)
    {
        m_Joint->setActors(actors[0], actors[1]);
        SetupAxes(kSetupAll);
    }
    // A fresh kit joint still has identity frames even when its actors are right. Cleanup clears
    // the flag, so the next joint gets its frames as well.
    if (!m_DidSetupAxes)
    {
        SetupAxes(kSetupAll);
        m_DidSetupAxes = true;
    }
}

void Joint::Cleanup()
{
    if (m_Joint == nullptr)
        return;
    m_Joint->release();
    m_Joint = nullptr;
    m_DidSetupAxes = false;
    // Bodies that came to rest under the joint could stay asleep in place once it is gone, so both
    // are woken.
    if (Rigidbody* connected = GetConnectedBodyPtr())
        connected->WakeUp();
    if (Rigidbody* own = GetOwnBody())
        own->WakeUp();
}

void Joint::GetCurrentForces(Vector3f& force, Vector3f& torque)
{
    force = Vector3f(0.0f, 0.0f, 0.0f);
    torque = Vector3f(0.0f, 0.0f, 0.0f);
    if (m_Joint != nullptr)
        m_Joint->getForce(force, torque);
}
} // namespace Korva
