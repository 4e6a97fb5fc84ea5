/*
 * Turns contacts of the physics library into pushes, drag, one-way passage and surface motion. The
 * static entry points find the effector of each side through the collider stored in the fixture,
 * and describe the contact in a record seen from that effector. An effector that uses contact
 * updates keeps the record until the contact ends, and its update callback walks the list; one
 * that does not acts from its begin callback. The records hold raw library pointers, so EndContact
 * has to drop them before a contact is freed.
 */
#include "Runtime/Physics2D/Effector2D.h"

#include <algorithm>
#include <cmath>

#include <box2d/b2_body.h>
#include <box2d/b2_collision.h>
#include <box2d/b2_contact.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_shape.h>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/CollisionListener2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"

IMPLEMENT_CLASS(Effector2D)
IMPLEMENT_OBJECT_SERIALIZE(Effector2D)
IMPLEMENT_CLASS_WITH_CALLBACKS(AreaEffector2D, &AreaEffector2D::InitializeClass, nullptr, &AreaEffector2D::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(AreaEffector2D)
IMPLEMENT_CLASS(PointEffector2D)
IMPLEMENT_OBJECT_SERIALIZE(PointEffector2D)
IMPLEMENT_CLASS_WITH_CALLBACKS(PlatformEffector2D, &PlatformEffector2D::InitializeClass, nullptr,
                               &PlatformEffector2D::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(PlatformEffector2D)
IMPLEMENT_CLASS(SurfaceEffector2D)
IMPLEMENT_OBJECT_SERIALIZE(SurfaceEffector2D)

namespace
{
const float kEffector2DDegToRad = 0.017453292f;
const float kEffector2DLimit = 1000000.0f;
// Just under a full turn; bounds the area effector's angle on both sides of zero.
const float kEffector2DMaxAngle = 359.9999f;
// Has two uses: distances below it count as zero, and it widens the platform's side test so that a
// variance of 0 still accepts a dot product of exactly 0.
const float kEffector2DMinDistance = 1.1920929e-7f;

// NaN and infinity give the fallback, other values the nearest bound: with the range 0 to 1 and
// fallback 0.1, 5 becomes 1 but NaN becomes 0.1. Without the first test NaN would fail both
// comparisons and be returned unchanged.
float Effector2DClamp(float value, float low, float high, float fallback)
{
    if (!std::isfinite(value))
        return fallback;
    return value < low ? low : (value > high ? high : value);
}

Collider2D* Effector2DColliderOf(b2Fixture* fixture)
{
    // A fixture whose user data is zero yields a null collider, which is accepted as the other
    // side of a contact but never as the effector's side.
    return fixture != nullptr ? reinterpret_cast<Collider2D*>(fixture->GetUserData().pointer) : nullptr;
}

Effector2D* Effector2DOf(Collider2D* collider)
{
    return collider != nullptr ? collider->GetEffector() : nullptr;
}

// The contact's world manifold with its normal turned to point from the effector's side to the other side.
int Effector2DWorldManifold(const Effector2D::EffectorContact& record, b2WorldManifold& world)
{
    b2Contact* contact = record.contact;
    const b2Fixture* fixtureA = contact->GetFixtureA();
    const b2Fixture* fixtureB = contact->GetFixtureB();
    const b2Manifold* manifold = contact->GetManifold();
    // The library keeps manifold points in local coordinates, so both body transforms and shape
    // radii are needed to get world points.
    world.Initialize(manifold, fixtureA->GetBody()->GetTransform(), fixtureA->GetShape()->m_radius,
                     fixtureB->GetBody()->GetTransform(), fixtureB->GetShape()->m_radius);
    // The library's normal runs from fixture A to fixture B. With a body as A resting on a
    // platform as B it is (0, -1), and the flip makes it (0, 1), away from the platform.
    if (!record.effectorIsFixtureA)
        world.normal = -world.normal;
    return manifold->pointCount;
}

// Velocity of a point fixed to the body: the linear part plus the spin around the centre of mass.
// A body at rest but spinning at 2 radians per second gives (0, 2) for a point one unit to the
// right of its centre.
b2Vec2 Effector2DVelocityAt(const b2Body* body, const b2Vec2& point)
{
    const b2Vec2 v = body->GetLinearVelocity();
    const float w = body->GetAngularVelocity();
    const b2Vec2 c = body->GetWorldCenter();
    return b2Vec2(v.x - w * (point.y - c.y), v.y + w * (point.x - c.x));
}

// The centre of the shape's bounding box, not its centroid: a triangle with corners (0, 0), (2, 0)
// and (0, 2) gives (1, 1). The child index picks one edge of a chain shape.
b2Vec2 Effector2DShapeCentre(b2Fixture* fixture, int childIndex)
{
    b2AABB box;
    fixture->GetShape()->ComputeAABB(&box, fixture->GetBody()->GetTransform(), childIndex);
    return box.GetCenter();
}
}

// Effector2D

Effector2D::Effector2D(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_UseColliderMask(true), m_ColliderMask(0xFFFFFFFFu), m_Contacts(kMemPhysics2D),
      m_EffectorNode(this), m_Random(0)
{
}

Effector2D::~Effector2D()
{
    // The list node is a member of this object, so it must be unlinked before the memory goes, or
    // a list would keep a pointer into freed memory.
    m_EffectorNode.RemoveFromList();
}

void Effector2D::Reset()
{
    Super::Reset();
    m_UseColliderMask = true;
    m_ColliderMask = BitField(0xFFFFFFFFu);
}

void Effector2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Colliders may already have contacts that began without this effector, so they are
    // recalculated for mode 0 and for the flags tested here.
    if (mode == 0 || (mode & (kInstantiateOrCreateFromCodeAwakeFromLoad | 16)) != 0)
        RecalculateContacts();
}

void Effector2D::AddToManager()
{
    // Only effectors with a per-step update are registered. RemoveFromManager tests the same
    // condition, so the two calls stay paired as long as UseContactUpdate keeps its answer.
    if (UseContactUpdate())
        if (Physics2DManager* manager = GetPhysicsManager2D())
            manager->AddEffectorUpdates(this);
}

void Effector2D::RemoveFromManager()
{
    if (UseContactUpdate())
        if (Physics2DManager* manager = GetPhysicsManager2D())
            manager->RemoveEffectorUpdates(this);
}

void Effector2D::MainThreadCleanup()
{
    m_EffectorNode.RemoveFromList();
    Super::MainThreadCleanup();
}

void Effector2D::RecalculateContacts()
{
    if (!GetEnabled() || GetGameObjectPtr() == nullptr)
        return;
    // The colliders are gathered before any of them is recalculated, so the component list is not
    // being walked while contacts are rebuilt.
    dynamic_array<Collider2D*> colliders(kMemTempAlloc);
    Korva::GameObject& gameObject = GetGameObject();
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        if (Collider2D* collider = dynamic_cast<Collider2D*>(gameObject.GetComponentPtrAtIndex(i)))
            colliders.push_back(collider);
    // Colliders that are disabled, not used by the effector or without fixtures are passed over.
    for (Collider2D* collider : colliders)
        if (collider->GetEnabled() && collider->GetUsedByEffector() && !collider->GetFixtures().empty())
            collider->RecalculateContacts();
}

Effector2D::EffectorContact Effector2D::MakeContact(Collider2D* effectorCollider, Collider2D* otherCollider,
                                                    b2Contact* contact, bool effectorIsA)
{
    EffectorContact record;
    // Fixture and child index are taken from the same side; effectorIsA decides which side of the
    // contact becomes the effector's and which the other.
    record.effectorFixture = effectorIsA ? contact->GetFixtureA() : contact->GetFixtureB();
    record.effectorChildIndex = effectorIsA ? contact->GetChildIndexA() : contact->GetChildIndexB();
    record.otherFixture = effectorIsA ? contact->GetFixtureB() : contact->GetFixtureA();
    record.otherChildIndex = effectorIsA ? contact->GetChildIndexB() : contact->GetChildIndexA();
    record.effectorCollider = effectorCollider;
    record.otherCollider = otherCollider;
    record.effectorBody = effectorCollider->GetBody();
    record.otherBody = otherCollider != nullptr ? otherCollider->GetBody() : record.otherFixture->GetBody();
    // A collider may have no body of its own to give; the fixture's body then stands in, so both
    // body pointers are filled from the library.
    if (record.effectorBody == nullptr)
        record.effectorBody = record.effectorFixture->GetBody();
    if (record.otherBody == nullptr)
        record.otherBody = record.otherFixture->GetBody();
    record.contact = contact;
    record.effectorIsFixtureA = effectorIsA;
    return record;
}

void Effector2D::ProcessBeginContact(Collider2D* effectorCollider, Collider2D* otherCollider, b2Contact* contact,
                                     bool effectorIsA)
{
    if (effectorCollider == nullptr || !effectorCollider->GetUsedByEffector())
        return;
    Effector2D* effector = Effector2DOf(effectorCollider);
    if (effector == nullptr)
        return;
    EffectorContact record = MakeContact(effectorCollider, otherCollider, contact, effectorIsA);
    // The record is stored even while the effector is disabled, so the list follows the touching
    // pairs and not the enabled state. Only the callback below depends on that state.
    if (effector->UseContactUpdate())
        effector->m_Contacts.push_back(record);
    if (effector->GetEnabled())
        effector->BeginContactCallback(record);
}

void Effector2D::ProcessPreSolveContact(Collider2D* effectorCollider, Collider2D* otherCollider, b2Contact* contact,
                                        bool effectorIsA)
{
    if (effectorCollider == nullptr || !effectorCollider->GetUsedByEffector())
        return;
    Effector2D* effector = Effector2DOf(effectorCollider);
    if (effector == nullptr || !effector->GetEnabled())
        return;
    // This record lives for one call; changes a callback makes to it do not reach the stored list.
    EffectorContact record = MakeContact(effectorCollider, otherCollider, contact, effectorIsA);
    effector->PreSolveContactCallback(record);
}

void Effector2D::BeginContact(b2Contact* contact)
{
    Collider2D* a = Effector2DColliderOf(contact->GetFixtureA());
    Collider2D* b = Effector2DColliderOf(contact->GetFixtureB());
    // Each side gets its turn as the effector, so a contact between two effector colliders is
    // handled twice, with mirrored records.
    ProcessBeginContact(a, b, contact, true);
    ProcessBeginContact(b, a, contact, false);
}

void Effector2D::PreSolveContact(b2Contact* contact)
{
    Collider2D* a = Effector2DColliderOf(contact->GetFixtureA());
    Collider2D* b = Effector2DColliderOf(contact->GetFixtureB());
    ProcessPreSolveContact(a, b, contact, true);
    ProcessPreSolveContact(b, a, contact, false);
}

void Effector2D::EndContact(b2Contact* contact)
{
    Collider2D* sides[2] = {Effector2DColliderOf(contact->GetFixtureA()),
                            Effector2DColliderOf(contact->GetFixtureB())};
    for (Collider2D* side : sides)
    {
        // Neither the used-by-effector flag nor the enabled state is tested here. A record stored
        // earlier must go even if those have changed since, or the next update would read a
        // contact the library has destroyed.
        Effector2D* effector = Effector2DOf(side);
        if (effector == nullptr)
            continue;
        dynamic_array<EffectorContact>& contacts = effector->m_Contacts;
        for (size_t i = 0; i < contacts.size(); ++i)
            if (contacts[i].contact == contact)
            {
                // The erase shifts the later records down, so the loop stops here and does not go
                // on with the old index.
                contacts.erase(contacts.begin() + i);
                break;
            }
    }
}

// Judges one direction only: whether the effector of the first collider accepts the second. A
// collider not used by an effector accepts everything, while one marked as used but lacking an
// effector accepts nothing.
bool Effector2D::ProcessCheckEffectorColliderMask(Collider2D* collider, Collider2D* other)
{
    if (!collider->GetUsedByEffector())
        return true;
    Effector2D* effector = Effector2DOf(collider);
    if (effector == nullptr || effector->IgnoreContacts())
        return false;
    const unsigned layer = other->GetGameObjectPtr() != nullptr ? other->GetGameObject().GetLayer() : 0;
    // One bit per layer: layer 3 is tested with the value 8. The range test comes first because
    // shifting a 32-bit value by 32 or more is undefined.
    if (layer >= 32 || (effector->m_ColliderMask.m_Bits & (1u << layer)) == 0)
        return false;
    // Passing the mask is not enough: the other collider also needs a body, and one that is not
    // static.
    const b2Body* body = other->GetBody();
    return body != nullptr && body->GetType() != b2_staticBody;
}

bool Effector2D::CheckEffectorColliderMask(Collider2D* colliderA, Collider2D* colliderB)
{
    if (colliderA == nullptr || colliderB == nullptr || !colliderA->GetEnabled() || !colliderB->GetEnabled())
        return false;
    // Both directions must agree, so two effector colliders have to accept each other's layers.
    return ProcessCheckEffectorColliderMask(colliderA, colliderB) &&
           ProcessCheckEffectorColliderMask(colliderB, colliderA);
}

void Effector2D::ApplyForce(b2Body* body, const b2Vec2& force, const b2Vec2* point)
{
    // Callers pass bodies of every type and rely on this test to leave static and kinematic ones
    // alone.
    if (body == nullptr || body->GetType() != b2_dynamicBody)
        return;
    if (point != nullptr)
        body->ApplyForce(force, *point, true);
    else
        body->ApplyForceToCenter(force, true);
}

void Effector2D::ApplyDrag(b2Body* body, float timeStep, float drag, float angularDrag)
{
    if (body == nullptr || body->GetType() == b2_staticBody)
        return;
    // Dividing by 1 + step * drag slows the body without ever reversing it, however large the
    // drag: with a step of 0.02 and a drag of 5 the velocity is multiplied by 1 / 1.1, about
    // 0.909.
    if (drag > 0.0f)
        body->SetLinearVelocity((1.0f / (1.0f + timeStep * drag)) * body->GetLinearVelocity());
    if (angularDrag > 0.0f)
        body->SetAngularVelocity(body->GetAngularVelocity() * (1.0f / (1.0f + timeStep * angularDrag)));
}

// AreaEffector2D

AreaEffector2D::AreaEffector2D(MemLabelId label, ObjectCreationMode mode)
    : Effector2D(label, mode), m_UseGlobalAngle(false), m_ForceAngle(0.0f), m_ForceMagnitude(10.0f),
      m_ForceVariation(0.0f), m_Drag(0.0f), m_AngularDrag(0.0f), m_ForceTarget(0)
{
}

void AreaEffector2D::InitializeClass()
{
    // Data stored under the name m_ForceDirection is accepted for m_ForceAngle.
    RegisterAllowNameConversion("AreaEffector2D", "m_ForceDirection", "m_ForceAngle");
}

void AreaEffector2D::Reset()
{
    Super::Reset();
    m_UseGlobalAngle = false;
    m_ForceAngle = 0.0f;
    m_ForceMagnitude = 10.0f;
    m_ForceVariation = 0.0f;
    m_Drag = 0.0f;
    m_AngularDrag = 0.0f;
    m_ForceTarget = 0;
}

void AreaEffector2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_ForceAngle = Effector2DClamp(m_ForceAngle, -kEffector2DMaxAngle, kEffector2DMaxAngle, 0.0f);
    // The fallbacks repeat the values of Reset, so a magnitude that is not finite returns to 10
    // and not to zero.
    m_ForceMagnitude = Effector2DClamp(m_ForceMagnitude, -kEffector2DLimit, kEffector2DLimit, 10.0f);
    m_ForceVariation = Effector2DClamp(m_ForceVariation, -kEffector2DLimit, kEffector2DLimit, 0.0f);
    m_Drag = Effector2DClamp(m_Drag, 0.0f, kEffector2DLimit, 0.0f);
    m_AngularDrag = Effector2DClamp(m_AngularDrag, 0.0f, kEffector2DLimit, 0.0f);
    // The field is unsigned, so an upper bound is enough; an unknown target falls back to the
    // centre of mass.
    if (m_ForceTarget >= 2)
        m_ForceTarget = 0;
}

void AreaEffector2D::ContactUpdateCallback(float timeStep)
{
    // One draw per update: all contacts of this step get the same magnitude and direction.
    const float r = GetRandom().GetFloat();
    const float magnitude = m_ForceMagnitude + m_ForceVariation * r;
    float angle = m_ForceAngle * kEffector2DDegToRad;
    if (!m_UseGlobalAngle && GetGameObjectPtr() != nullptr)
        if (const Transform* transform = GetGameObject().QueryComponentTransform())
        {
            // For a rotation about z alone this recovers the angle: at 90 degrees z and w are both
            // about 0.7071, atan2 gives 45 degrees in radians, and doubling gives 90.
            const Quaternionf q = transform->GetRotation();
            angle += 2.0f * std::atan2(q.z, q.w);
        }
    const b2Vec2 force(magnitude * std::cos(angle), magnitude * std::sin(angle));
    // Returning here skips the drag as well as the force for this step.
    if (!std::isfinite(force.x) || !std::isfinite(force.y))
        return;
    // The loop runs per contact, not per body: a body touching with two fixtures receives the
    // force and the drag twice.
    for (const EffectorContact& record : GetContacts())
    {
        if (m_ForceTarget == 1)
        {
            // Pushing at the shape's centre can also turn the body when that point lies away from
            // its centre of mass.
            const b2Vec2 centre = Effector2DShapeCentre(record.otherFixture, record.otherChildIndex);
            ApplyForce(record.otherBody, force, &centre);
        }
        else
            ApplyForce(record.otherBody, force, nullptr);
        ApplyDrag(record.otherBody, timeStep, m_Drag, m_AngularDrag);
    }
}

// PointEffector2D

PointEffector2D::PointEffector2D(MemLabelId label, ObjectCreationMode mode)
    : Effector2D(label, mode), m_ForceMagnitude(-10.0f), m_ForceVariation(0.0f), m_DistanceScale(1.0f), m_Drag(0.0f),
      m_AngularDrag(0.0f), m_ForceSource(0), m_ForceTarget(0), m_ForceMode(0)
{
}

void PointEffector2D::Reset()
{
    Super::Reset();
    m_ForceMagnitude = -10.0f;
    m_ForceVariation = 0.0f;
    m_DistanceScale = 1.0f;
    m_Drag = 0.0f;
    m_AngularDrag = 0.0f;
    m_ForceSource = 0;
    m_ForceTarget = 0;
    m_ForceMode = 0;
}

void PointEffector2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_ForceMagnitude = Effector2DClamp(m_ForceMagnitude, -kEffector2DLimit, kEffector2DLimit, -10.0f);
    m_ForceVariation = Effector2DClamp(m_ForceVariation, -kEffector2DLimit, kEffector2DLimit, 0.0f);
    // The scale stays above zero, so distance keeps some influence in the two falloff modes.
    m_DistanceScale = Effector2DClamp(m_DistanceScale, 0.0001f, kEffector2DLimit, 1.0f);
    m_Drag = Effector2DClamp(m_Drag, 0.0f, kEffector2DLimit, 0.0f);
    m_AngularDrag = Effector2DClamp(m_AngularDrag, 0.0f, kEffector2DLimit, 0.0f);
    if (m_ForceSource >= 2)
        m_ForceSource = 0;
    if (m_ForceTarget >= 2)
        m_ForceTarget = 0;
    // An unknown mode becomes 2, the inverse square, and not the 0 that Reset sets.
    if (m_ForceMode >= 3)
        m_ForceMode = 2;
}

void PointEffector2D::ContactUpdateCallback(float timeStep)
{
    const float r = GetRandom().GetFloat();
    const float magnitude = m_ForceMagnitude + m_ForceVariation * r;
    for (const EffectorContact& record : GetContacts())
    {
        b2Vec2 source;
        // The force starts from the effector shape's centre, from the origin of a body that can
        // move, or, for a static body, from the x and y of the collider's own transform.
        if (m_ForceSource == 1)
            source = Effector2DShapeCentre(record.effectorFixture, record.effectorChildIndex);
        else if (record.effectorBody->GetType() != b2_staticBody)
            source = record.effectorBody->GetPosition();
        else
        {
            const Transform* transform = record.effectorCollider->GetGameObject().QueryComponentTransform();
            const Vector3f position = transform != nullptr ? transform->GetPosition() : Vector3f::zero;
            source.Set(position.x, position.y);
        }
        const b2Vec2 target = m_ForceTarget == 1 ? Effector2DShapeCentre(record.otherFixture, record.otherChildIndex)
                                                 : record.otherBody->GetWorldCenter();
        // Points away from the source, so a positive magnitude repels and a negative one, like the
        // default -10, attracts.
        b2Vec2 direction = target - source;
        float distance = direction.Length();
        // Normalising would divide by almost zero here. The direction keeps its tiny length
        // instead, so a target on top of the source gets next to no force.
        if (distance < kEffector2DMinDistance)
            distance = 0.0f;
        else
            direction *= 1.0f / distance;
        // The floor of 1 keeps the falloff from exceeding the plain magnitude near the source. At
        // distance 4 with scale 0.5 this is 2, so a magnitude of -10 becomes -5 in mode 1 and -2.5
        // in mode 2.
        const float scaled = std::max(1.0f, distance * m_DistanceScale);
        float strength = magnitude;
        if (m_ForceMode == 1)
            strength = magnitude / scaled;
        else if (m_ForceMode == 2)
            strength = magnitude / (scaled * scaled);
        const b2Vec2 force = strength * direction;
        // A force that is not finite is dropped for this contact only; its drag still applies.
        if (std::isfinite(force.x) && std::isfinite(force.y))
            ApplyForce(record.otherBody, force, &target);
        ApplyDrag(record.otherBody, timeStep, m_Drag, m_AngularDrag);
    }
}

// PlatformEffector2D

PlatformEffector2D::PlatformEffector2D(MemLabelId label, ObjectCreationMode mode)
    : Effector2D(label, mode), m_UseOneWay(true), m_UseSideFriction(false), m_UseSideBounce(false),
      m_SideAngleVariance(0.0f)
{
}

void PlatformEffector2D::InitializeClass()
{
    RegisterAllowNameConversion("PlatformEffector2D", "m_OneWay", "m_UseOneWay");
    RegisterAllowNameConversion("PlatformEffector2D", "m_SideFriction", "m_UseSideFriction");
    RegisterAllowNameConversion("PlatformEffector2D", "m_SideBounce", "m_UseSideBounce");
}

void PlatformEffector2D::Reset()
{
    Super::Reset();
    m_UseOneWay = true;
    m_UseSideFriction = false;
    m_UseSideBounce = false;
    m_SideAngleVariance = 0.0f;
}

void PlatformEffector2D::CheckConsistency()
{
    Super::CheckConsistency();
    // Kept below 90 degrees, since the variance is measured to either side of a horizontal normal.
    m_SideAngleVariance = Effector2DClamp(m_SideAngleVariance, 0.0f, 89.9999f, 0.0f);
}

void PlatformEffector2D::CalculateContactState(EffectorContact& record) const
{
    // With one-way off and both side effects allowed, there is nothing this effector could change.
    if (!m_UseOneWay && m_UseSideFriction && m_UseSideBounce)
        return;
    b2WorldManifold world;
    const int pointCount = Effector2DWorldManifold(record, world);
    float angle = 0.0f;
    // A body that can move gives its simulated angle; a static one takes the angle from the
    // collider's transform.
    if (record.effectorBody->GetType() != b2_staticBody)
        angle = record.effectorBody->GetAngle();
    else if (const Transform* transform = record.effectorCollider->GetGameObject().QueryComponentTransform())
        angle = QuaternionToEuler(transform->GetRotation()).z;
    // The platform's own up direction: (0, 1) without rotation and (-1, 0) after a quarter turn
    // counterclockwise.
    const b2Vec2 up(-std::sin(angle), std::cos(angle));
    CollisionListener2D& listener = GetPhysics2DState().listener;
    if (m_UseOneWay)
    {
        // Without points there is no velocity to judge, and the one-way rule treats the contact as
        // passing through.
        if (pointCount == 0)
        {
            listener.SetKeepDisabled(record.contact);
            return;
        }
        bool allUpward = true;
        for (int i = 0; i < pointCount && allUpward; ++i)
        {
            // Measured against the platform, so a body standing still above a sinking platform
            // counts as moving up.
            const b2Vec2 relative = Effector2DVelocityAt(record.otherBody, world.points[i]) -
                                    Effector2DVelocityAt(record.effectorBody, world.points[i]);
            // A single point that is at rest or moving down makes the platform solid. Falling at 3
            // onto a level platform gives -3 and collides; jumping up through it at 5 gives 5 at
            // each point and passes.
            if (b2Dot(relative, up) <= 0.0f)
                allUpward = false;
        }
        if (allUpward)
        {
            listener.SetKeepDisabled(record.contact);
            return;
        }
    }
    if (m_UseSideFriction && m_UseSideBounce)
        return;
    // Near 0 when the normal is level, as on the platform's sides, and near 1 or -1 on its top or
    // underside. A variance of 10 degrees gives a threshold of about 0.1745.
    const float side = b2Dot(world.normal, up);
    const float threshold = m_SideAngleVariance * kEffector2DDegToRad + kEffector2DMinDistance;
    b2Contact* contact = record.contact;
    if (-threshold < side && side < threshold)
    {
        if (!m_UseSideFriction)
            contact->SetFriction(0.0f);
        if (!m_UseSideBounce)
            contact->SetRestitution(0.0f);
    }
    else
    {
        // The library keeps a contact's friction and restitution while the pair stays close, so
        // zeros set by an earlier side touch would last; the mix of both fixtures is put back.
        contact->SetFriction(b2MixFriction(contact->GetFixtureA()->GetFriction(), contact->GetFixtureB()->GetFriction()));
        contact->SetRestitution(
            b2MixRestitution(contact->GetFixtureA()->GetRestitution(), contact->GetFixtureB()->GetRestitution()));
    }
}

// SurfaceEffector2D

SurfaceEffector2D::SurfaceEffector2D(MemLabelId label, ObjectCreationMode mode)
    : Effector2D(label, mode), m_Speed(1.0f), m_SpeedVariation(0.0f), m_ForceScale(0.1f), m_UseContactForce(false),
      m_UseFriction(true), m_UseBounce(true)
{
}

void SurfaceEffector2D::Reset()
{
    Super::Reset();
    m_Speed = 1.0f;
    m_SpeedVariation = 0.0f;
    m_ForceScale = 0.1f;
    m_UseContactForce = false;
    m_UseFriction = true;
    m_UseBounce = true;
}

void SurfaceEffector2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Speed = Effector2DClamp(m_Speed, -kEffector2DLimit, kEffector2DLimit, 1.0f);
    m_SpeedVariation = Effector2DClamp(m_SpeedVariation, -kEffector2DLimit, kEffector2DLimit, 0.0f);
    // A scale above 1 would overshoot the target speed at every step.
    m_ForceScale = Effector2DClamp(m_ForceScale, 0.0f, 1.0f, 0.1f);
}

// The zeros are written once, when touching starts; nothing here restores the mixed values if the
// flags change later.
void SurfaceEffector2D::BeginContactCallback(EffectorContact& record)
{
    if (!m_UseFriction)
        record.contact->SetFriction(0.0f);
    if (!m_UseBounce)
        record.contact->SetRestitution(0.0f);
}

void SurfaceEffector2D::ContactUpdateCallback(float)
{
    for (const EffectorContact& record : GetContacts())
    {
        b2WorldManifold world;
        const int pointCount = Effector2DWorldManifold(record, world);
        // The normal turned clockwise by a quarter: on top of a surface (0, 1) becomes (1, 0), so
        // a positive speed carries bodies to the right.
        const b2Vec2 tangent(world.normal.y, -world.normal.x);
        // Drawn for each contact, so bodies on one surface may be driven at different speeds in
        // the same step.
        const float r = GetRandom().GetFloat();
        const float speed = m_Speed + m_SpeedVariation * r;
        b2Body* body = record.otherBody;
        if (body == nullptr || body->GetType() != b2_dynamicBody)
            continue;
        // Towards the speed along the tangent, whichever way the tangent points.
        const float along = b2Dot(body->GetLinearVelocity(), tangent);
        const b2Vec2 change = (speed - along) * tangent;
        // The mass cancels out, leaving the scale as the share of the gap closed per contact and
        // step. At rest, with speed 1, scale 0.1 and mass 2, the impulse is 0.2 and the body gains
        // 0.1.
        const b2Vec2 impulse = (m_ForceScale * body->GetMass()) * change;
        if (!std::isfinite(impulse.x) || !std::isfinite(impulse.y))
            continue;
        // At a contact point the impulse can also spin the body; at the centre of mass it only
        // moves it.
        const b2Vec2 point = m_UseContactForce && pointCount > 0 ? world.points[0] : body->GetWorldCenter();
        body->ApplyLinearImpulse(impulse, point, true);
    }
}
