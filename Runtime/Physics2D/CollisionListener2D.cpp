/*
 * Turns the library's contact callbacks into enter, stay and exit messages for rigid bodies and
 * colliders. BeginContact, PreSolve and EndContact keep one record per pair of colliders, however
 * many contacts their pieces make. ReportCollisions later copies the records that have something
 * to tell into a pending list, and only then sends the messages. Changes or removals of colliders
 * and bodies edit both the records and that list, since they may come from a handler while it is
 * being sent. The last function builds the script object from one report, as seen by its receiver.
 */
#include "Runtime/Physics2D/CollisionListener2D.h"

#include <box2d/b2_body.h>
#include <box2d/b2_collision.h>
#include <box2d/b2_contact.h>
#include <box2d/b2_fixture.h>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Effector2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Colliders are found through the fixture's user data, which holds the Collider2D pointer. A
// result of null means the fixture has no collider.
Collider2D* ColliderOfFixture2D(b2Fixture* fixture)
{
    return fixture != nullptr ? reinterpret_cast<Collider2D*>(fixture->GetUserData().pointer) : nullptr;
}

// Puts the lower instance ID first so that both fixture orders find the same record: IDs (9, 4)
// and (4, 9) both give (4, 9). A pair with a null is returned in the order given.
CollisionListener2D::ColliderPair OrderedColliderPair2D(Collider2D* a, Collider2D* b)
{
    if (a != nullptr && b != nullptr && b->GetInstanceID() < a->GetInstanceID())
        return CollisionListener2D::ColliderPair(b, a);
    return CollisionListener2D::ColliderPair(a, b);
}

// Starts a record over with one counted contact. The sides follow the contact's fixtures, not the
// key: with IDs 9 and 4 the key is (4, 9) but m_Collider is 9. m_Reported is left to the caller.
// The normal and points are not cleared either; the contact count of 0 marks them as not filled
// in.
void InitializeCollisionRecord2D(Collision2D& record, b2Contact* contact, Collider2D* a, Collider2D* b, int mode)
{
    record.m_Rigidbody = a->GetRigidbody();
    record.m_OtherRigidbody = b->GetRigidbody();
    record.m_Collider = a;
    record.m_OtherCollider = b;
    record.m_ReferenceCount = 1;
    record.m_ContactCount = 0;
    record.m_RelativeVelocity = Vector2f::zero;
    record.m_Flipped = false;
    // One sensor fixture is enough to make the whole touch a trigger. Later contacts of the same
    // pair do not change this.
    record.m_Trigger = contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor();
    record.m_Enabled = contact->IsEnabled();
    record.m_ContactMode = mode;
}

bool ColliderLive2D(const Collider2D* collider)
{
    return collider->IsActive() && collider->GetEnabled();
}

// Includes the part due to rotation at that point. A null body stands for something that does not
// move and gives zero.
b2Vec2 VelocityAtPoint2D(const b2Body* body, const b2Vec2& point)
{
    if (body == nullptr)
        return b2Vec2(0.0f, 0.0f);
    return body->GetLinearVelocityFromWorldPoint(point);
}
}

CollisionListener2D::CollisionListener2D() : m_PendingReports(kMemPhysics2D)
{
}

CollisionListener2D::~CollisionListener2D()
{
}

// Fills in both colliders even when it returns null, and either may then be null. The pointer
// leads into m_Records, so it must not be used after that record is erased.
Collision2D* CollisionListener2D::FindRecord(b2Contact* contact, Collider2D** a, Collider2D** b)
{
    *a = ColliderOfFixture2D(contact->GetFixtureA());
    *b = ColliderOfFixture2D(contact->GetFixtureB());
    if (*a == nullptr || *b == nullptr)
        return nullptr;
    Records::iterator it = m_Records.find(OrderedColliderPair2D(*a, *b));
    return it != m_Records.end() ? &it->second : nullptr;
}

void CollisionListener2D::BeginContact(b2Contact* contact)
{
    // Effectors hear of the contact first, even when the check below finds no collider and leaves.
    Effector2D::BeginContact(contact);
    Collider2D* a = ColliderOfFixture2D(contact->GetFixtureA());
    Collider2D* b = ColliderOfFixture2D(contact->GetFixtureB());
    // Fixtures made straight in the library belong to no collider.
    if (a == nullptr || b == nullptr)
        return;
    const ColliderPair key = OrderedColliderPair2D(a, b);
    Records::iterator it = m_Records.find(key);
    if (it == m_Records.end())
    {
        Collision2D& record = m_Records[key];
        InitializeCollisionRecord2D(record, contact, a, b, Collision2D::kContactModeEntered);
        record.m_Reported = false;
        return;
    }
    Collision2D& record = it->second;
    record.m_Enabled = contact->IsEnabled();
    switch (record.m_ContactMode)
    {
        case Collision2D::kContactModeEntered:
        // A further contact of a pair that already touches is only counted. If a box meets three
        // pieces of a polygon the count reaches 3, yet there is one enter message.
        case Collision2D::kContactModeStaying: ++record.m_ReferenceCount; return;
        case Collision2D::kContactModeExitPending:
        {
            // The pair touches again before its exit was told, so it carries on as staying and
            // receivers get neither an exit nor a second enter. The count restarts at 1, and
            // m_Reported survives so that a later end is still told.
            const bool reported = record.m_Reported;
            InitializeCollisionRecord2D(record, contact, a, b, Collision2D::kContactModeStaying);
            record.m_Reported = reported;
            return;
        }
        // Exited or None: the record is used again for a new touch, and the next report tells it
        // as an enter.
        default:
            InitializeCollisionRecord2D(record, contact, a, b, Collision2D::kContactModeEntered);
            record.m_Reported = false;
            return;
    }
}

void CollisionListener2D::PreSolve(b2Contact* contact, const b2Manifold*)
{
    Collider2D* a;
    Collider2D* b;
    Collision2D* record = FindRecord(contact, &a, &b);
    // The library enables a contact again each time it updates it, so a kept contact has to be
    // disabled here in every step. Effectors are not asked about such a contact. This comes before
    // the null check so that it also covers contacts without a record.
    if (m_KeepDisabled.count(contact) != 0)
        contact->SetEnabled(false);
    else
        Effector2D::PreSolveContact(contact);
    if (record == nullptr)
        return;
    // Read after the effector has had its say, so the record shows whether the contact will really
    // be solved.
    record->m_Enabled = contact->IsEnabled();
    if (record->m_ContactMode != Collision2D::kContactModeEntered &&
        record->m_ContactMode != Collision2D::kContactModeStaying &&
        record->m_ContactMode != Collision2D::kContactModeExitPending)
        return;

    const b2Fixture* fixtureA = contact->GetFixtureA();
    const b2Fixture* fixtureB = contact->GetFixtureB();
    const b2Manifold* manifold = contact->GetManifold();
    b2WorldManifold world;
    // Converts the manifold to world space; the shape radii are needed to place the points on the
    // surfaces.
    world.Initialize(manifold, fixtureA->GetBody()->GetTransform(), fixtureA->GetShape()->m_radius,
                     fixtureB->GetBody()->GetTransform(), fixtureB->GetShape()->m_radius);
    // The pieces of two colliders may meet in contacts of either fixture order: each is told from the side of the
    // record's collider.
    const bool reversed = a != record->m_Collider;
    // Contacts of one pair share the record, so the last one to get here leaves its points, normal
    // and velocity. Readers must use only the first m_ContactCount entries of the two copied
    // below.
    record->m_ContactCount = manifold->pointCount;
    // The library's normal points from fixture A to fixture B. Negating it when reversed keeps it
    // pointing from m_Collider to m_OtherCollider.
    record->m_Normal = reversed ? Vector2f(-world.normal.x, -world.normal.y) : Vector2f(world.normal.x, world.normal.y);
    for (int i = 0; i < 2; ++i)
    {
        record->m_Points[i] = Vector2f(world.points[i].x, world.points[i].y);
        record->m_Separations[i] = world.separations[i];
    }
    // A collider without a rigid body sits on the ground body, which never moves.
    const b2Vec2 point = world.points[0];
    const b2Body* bodyA = a->GetRigidbody() != nullptr ? fixtureA->GetBody() : nullptr;
    const b2Body* bodyB = b->GetRigidbody() != nullptr ? fixtureB->GetBody() : nullptr;
    // Velocity of B as seen from A, at the first contact point only. With B moving at (-5, 0) and
    // A at (2, 0) it is (-7, 0); a reversed contact stores (7, 0).
    const b2Vec2 relative = VelocityAtPoint2D(bodyB, point) - VelocityAtPoint2D(bodyA, point);
    record->m_RelativeVelocity = reversed ? Vector2f(-relative.x, -relative.y) : Vector2f(relative.x, relative.y);
}

void CollisionListener2D::EndContact(b2Contact* contact)
{
    Effector2D::EndContact(contact);
    // The set is keyed by pointer and the library may reuse a contact's memory, so an entry left
    // behind could disable an unrelated contact.
    m_KeepDisabled.erase(contact);
    contact->SetEnabled(true);
    Collider2D* a;
    Collider2D* b;
    Collision2D* record = FindRecord(contact, &a, &b);
    if (record == nullptr)
        return;
    // Only the last contact ends the touch: a count of 3 goes to 2 and 1 with nothing else done,
    // and the code below runs at 0.
    if (--record->m_ReferenceCount > 0)
        return;
    if (ColliderLive2D(a) && ColliderLive2D(b))
    {
        // SetColliderCollisions may have put the record in one of these modes already; it is left
        // for ReportCollisions to drop or to tell as an exit.
        if (record->m_ContactMode == Collision2D::kContactModeNone ||
            record->m_ContactMode == Collision2D::kContactModeExitPending)
            return;
        if (!record->m_Reported)
        {
            // Began and ended within one step: nothing to tell.
            m_Records.erase(OrderedColliderPair2D(a, b));
            return;
        }
        record->m_ContactMode = Collision2D::kContactModeExited;
    }
    else
        record->m_ContactMode = Collision2D::kContactModeNone;
}

// Settles every record before sending anything, because a handler may destroy or change colliders
// and so erase records, which would break a loop still walking the map. Reports are copies and
// outlive their records.
void CollisionListener2D::ReportCollisions()
{
    for (Records::iterator it = m_Records.begin(); it != m_Records.end();)
    {
        Collision2D& record = it->second;
        switch (record.m_ContactMode)
        {
            case Collision2D::kContactModeNone: it = m_Records.erase(it); continue;
            case Collision2D::kContactModeExitPending:
                record.m_ContactMode = Collision2D::kContactModeExited;
                // fall through
            case Collision2D::kContactModeExited:
                m_PendingReports.push_back(record);
                it = m_Records.erase(it);
                continue;
            default:
            {
                // From here on EndContact must tell an exit, since receivers will have heard of
                // the touch.
                record.m_Reported = true;
                // Stay messages stop only while both sides have a rigid body and both sleep. An
                // enter is told even then, and a pair with a bodiless side is told in every
                // report.
                const bool bothAsleep = record.m_ContactMode == Collision2D::kContactModeStaying &&
                                        record.m_Rigidbody != nullptr && record.m_OtherRigidbody != nullptr &&
                                        record.m_Rigidbody->IsSleeping() && record.m_OtherRigidbody->IsSleeping();
                if (!bothAsleep)
                    m_PendingReports.push_back(record);
                // Must follow the push: the copy keeps Entered for this report, while the record
                // goes on to Staying for the next.
                record.m_ContactMode = Collision2D::kContactModeStaying;
                ++it;
            }
        }
    }
    // Handlers cannot add reports (only this adds them), so the array keeps its place while they run.
    for (size_t i = 0; i < m_PendingReports.size(); ++i)
        DeliverReport(m_PendingReports[i]);
    // Emptied, its room kept for the next step's reports.
    m_PendingReports.resize_uninitialized(0);
}

// Sends one report to at most four receivers, the m_Collider side first. The message is chosen
// once, before the first send, so a handler that changes the mode midway does not change which
// message the rest get.
void CollisionListener2D::DeliverReport(Collision2D& report)
{
    const bool trigger = report.m_Trigger;
    const MessageIdentifier* message;
    if (report.m_ContactMode == Collision2D::kContactModeEntered)
        message = trigger ? &kTriggerEnter2D : &kCollisionEnter2D;
    else if (report.m_ContactMode == Collision2D::kContactModeExited)
        message = trigger ? &kTriggerExit2D : &kCollisionExit2D;
    else
        message = trigger ? &kTriggerStay2D : &kCollisionStay2D;

    const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
    const bool changeStops = settings != nullptr && settings->m_ChangeStopsCallbacks;

    // A collider is left out when its rigid body is on the same game object, so that object is
    // told once. With the body on a parent and the collider on a child, both are told.
    Korva::Component* receivers[4] = {
        report.m_Rigidbody,
        report.m_Rigidbody != nullptr && report.m_Rigidbody->GetGameObjectPtr() == report.m_Collider->GetGameObjectPtr()
            ? nullptr
            : report.m_Collider,
        report.m_OtherRigidbody,
        report.m_OtherRigidbody != nullptr &&
                report.m_OtherRigidbody->GetGameObjectPtr() == report.m_OtherCollider->GetGameObjectPtr()
            ? nullptr
            : report.m_OtherCollider};

    MessageData data;
    for (int i = 0; i < 4; ++i)
    {
        // Handlers can set this report to None through the functions below, by changing or
        // destroying a collider or body. With the setting on, the remaining receivers are then
        // skipped.
        if (i > 0 && changeStops && report.m_ContactMode == Collision2D::kContactModeNone)
            return;
        Korva::Component* receiver = receivers[i];
        if (receiver == nullptr)
            continue;
        const bool ownSide = i < 2;
        // Trigger receivers get just the collider on the opposite side, not the collision data.
        if (trigger)
            data.SetPointer(ownSide ? report.m_OtherCollider : report.m_Collider, ClassID(Collider2D));
        else
        {
            // Set anew before each send, because all receivers share this one report and the
            // script conversion reads the flag to pick its side. The pointer passed on is into the
            // pending list, which is emptied after delivery.
            report.m_Flipped = ownSide;
            data.SetPointer(&report, kMessageCollision2D);
        }
        receiver->SendMessageAny(*message, data);
    }
}

// Moves a collider's records to the given mode without erasing them, as their contacts may still
// be open and have yet to reach EndContact. Records already at None stay there.
void CollisionListener2D::SetColliderCollisions(Collider2D* collider, Collision2D::ContactMode mode)
{
    for (Records::iterator it = m_Records.begin(); it != m_Records.end(); ++it)
    {
        Collision2D& record = it->second;
        if (record.m_ContactMode != Collision2D::kContactModeNone &&
            (record.m_Collider == collider || record.m_OtherCollider == collider))
            record.m_ContactMode = mode;
    }
    // Pending reports are marked, not removed: ReportCollisions may be walking this array by
    // index, and a removal would shift the reports still to come.
    for (size_t i = 0; i < m_PendingReports.size(); ++i)
        if (m_PendingReports[i].m_Collider == collider || m_PendingReports[i].m_OtherCollider == collider)
            m_PendingReports[i].m_ContactMode = Collision2D::kContactModeNone;
}

// Erases at once because records hold plain pointers to the collider. A later EndContact for the
// pair finds no record and returns.
void CollisionListener2D::DestroyColliderCollisions(Collider2D* collider)
{
    for (Records::iterator it = m_Records.begin(); it != m_Records.end();)
    {
        if (it->second.m_Collider == collider || it->second.m_OtherCollider == collider)
            it = m_Records.erase(it);
        else
            ++it;
    }
    for (size_t i = 0; i < m_PendingReports.size(); ++i)
        if (m_PendingReports[i].m_Collider == collider || m_PendingReports[i].m_OtherCollider == collider)
            m_PendingReports[i].m_ContactMode = Collision2D::kContactModeNone;
}

// Matches the bodies noted when the record was last started, not the ones the colliders have now.
void CollisionListener2D::DestroyRigidbodyCollisions(Rigidbody2D* rigidbody)
{
    for (Records::iterator it = m_Records.begin(); it != m_Records.end();)
    {
        if (it->second.m_Rigidbody == rigidbody || it->second.m_OtherRigidbody == rigidbody)
            it = m_Records.erase(it);
        else
            ++it;
    }
    for (size_t i = 0; i < m_PendingReports.size(); ++i)
        if (m_PendingReports[i].m_Rigidbody == rigidbody || m_PendingReports[i].m_OtherRigidbody == rigidbody)
            m_PendingReports[i].m_ContactMode = Collision2D::kContactModeNone;
}

// The disabling takes effect at once, and PreSolve repeats it until EndContact removes the contact
// from the set.
void CollisionListener2D::SetKeepDisabled(b2Contact* contact)
{
    if (contact == nullptr)
        return;
    m_KeepDisabled.insert(contact);
    contact->SetEnabled(false);
}

bool CollisionListener2D::IsKeptDisabled(b2Contact* contact) const
{
    return m_KeepDisabled.count(contact) != 0;
}

// Builds the script's view of a report for the side chosen by m_Flipped. Returns null if there is
// no collision, the script classes are absent or too small, or the object cannot be created.
ScriptingObject* ConvertCollision2DToScripting(Collision2D* collision)
{
    if (collision == nullptr)
        return nullptr;
    const CommonScriptingClasses& classes = GetCommonScriptingClasses();
    if (classes.collision2D == nullptr || classes.contactPoint2D == nullptr)
        return nullptr;
    // The structs are written straight over script memory, so a class or array element smaller
    // than its struct would be overrun.
    if (scripting_class_instance_size(classes.collision2D) < (int)(kScriptObjectHeaderSize + sizeof(ScriptCollision2D)) ||
        scripting_class_array_element_size(classes.contactPoint2D) < (int)sizeof(ScriptContactPoint2D))
    {
        ErrorString("ConvertCollision2DToScripting: the script classes Collision2D and ContactPoint2D are smaller "
                    "than the contact they hold");
        return nullptr;
    }
    const bool flipped = collision->m_Flipped;
    // The receiver sees the other side: flipped messages go to the collider's side.
    Collider2D* seen = flipped ? collision->m_OtherCollider : collision->m_Collider;
    Collider2D* seenOther = flipped ? collision->m_Collider : collision->m_OtherCollider;
    Rigidbody2D* body = flipped ? collision->m_OtherRigidbody : collision->m_Rigidbody;
    // Either way the normal points towards the receiver. If m_Collider lies below the other, the
    // stored normal is (0, 1); the m_Collider side sees (0, -1) and the other side (0, 1).
    const Vector2f normal = flipped ? -collision->m_Normal : collision->m_Normal;
    // Clamped to the two points a record has room for: -1 becomes 0 and 5 becomes 2.
    const int count = collision->m_ContactCount < 0 ? 0 : (collision->m_ContactCount > 2 ? 2 : collision->m_ContactCount);

    ScriptingObject* seenWrapper = Scripting::ScriptingWrapperFor(seen);
    ScriptingObject* seenOtherWrapper = Scripting::ScriptingWrapperFor(seenOther);
    ScriptingArray* contacts =
        scripting_array_new(classes.contactPoint2D, (int)sizeof(ScriptContactPoint2D), (size_t)count);
    // If the array could not be made the loop is skipped, and the collision is still returned,
    // with null contacts.
    for (int i = 0; i < count && contacts != nullptr; ++i)
    {
        ScriptContactPoint2D* element = static_cast<ScriptContactPoint2D*>(
            scripting_array_element_ptr(contacts, (size_t)i, (int)sizeof(ScriptContactPoint2D)));
        if (element == nullptr)
            break;
        element->m_Point = collision->m_Points[i];
        element->m_Normal = normal;
        element->m_Collider = seenWrapper;
        element->m_OtherCollider = seenOtherWrapper;
    }
    ScriptingObject* result = scripting_object_new(classes.collision2D);
    if (result == nullptr)
        return nullptr;
    ScriptCollision2D& fields = ExtractScriptingObjectData<ScriptCollision2D>(result);
    fields.m_Rigidbody = Scripting::ScriptingWrapperFor(body);
    fields.m_Collider = seenWrapper;
    fields.m_Contacts = contacts;
    // The record holds the other side's velocity minus m_Collider's, so with this sign each
    // receiver gets its own velocity relative to what it touched.
    fields.m_RelativeVelocity = flipped ? -collision->m_RelativeVelocity : collision->m_RelativeVelocity;
    fields.m_Enabled = collision->m_Enabled;
    return result;
}
