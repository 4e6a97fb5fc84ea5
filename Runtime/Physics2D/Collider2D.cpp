/*
 * Keeps a collider's Box2D fixtures in step with its settings, its transform and the rigid body it
 * belongs to by destroying them and building them again. A subclass's CreateInternal gets the body
 * and matrix from CalculateColliderTransformation, shapes its points with them and hands the
 * result to FinalizeCreate, which makes the fixtures. FinalizeCreate also records the matrix and
 * scale that TransformChanged later compares against, so a message that changes neither leaves the
 * fixtures alone. Cleanup takes the fixtures down, or defers that while the world is stepping.
 */
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Effector2D.h"

#include <cmath>

#include <box2d/b2_body.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_world.h>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(Collider2D, &Collider2D::InitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Collider2D)

namespace
{
// Used when neither the collider's own material nor the default one in the settings resolves.
const float kCollider2DDefaultFriction = 0.4f;
// Squared wherever it is compared with a squared length.
const float kCollider2DTolerance = 0.00001f;
// Bits of the integer that kTransformChanged carries; they have to match what the sender sets.
const int kCollider2DPositionChanged = 1;
const int kCollider2DRotationChanged = 2;
const int kCollider2DScaleChanged = 8;
const int kCollider2DParentChanged = 0x20;

Collider2D& Collider2DReceiver(void* receiver)
{
    // The pointer is taken as an Object* first, since a void pointer may only be cast back to the
    // type it was made from before the downcast.
    return *static_cast<Collider2D*>(static_cast<Object*>(receiver));
}

void HandleCollider2DTransformChanged(void* receiver, int, MessageData& data)
{
    Collider2DReceiver(receiver).TransformChanged((int)(uint32_t)data.data);
}

void HandleCollider2DLayerChanged(void* receiver, int, MessageData&)
{
    Collider2DReceiver(receiver).RecalculateContacts();
}

// The rotation about z by an angle, as a matrix without translation.
Matrix4x4f Collider2DRotationZ(float angle)
{
    // A quaternion holds half the angle: a quarter turn gives z = w = 0.7071.
    Matrix4x4f matrix;
    matrix.SetTR(Vector3f::zero, Quaternionf(0.0f, 0.0f, std::sin(angle * 0.5f), std::cos(angle * 0.5f)));
    return matrix;
}

// The rigid body of exactly this game object that may own fixtures: active, with a body, not excluded.
Rigidbody2D* Collider2DUsableRigidbody(const Korva::GameObject& gameObject, const Rigidbody2D* excluded)
{
    Rigidbody2D* rigidbody =
        static_cast<Rigidbody2D*>(gameObject.QueryComponentExactTypeImplementation(ClassID(Rigidbody2D)));
    // A rigid body whose Box2D body does not exist yet is passed over too, so the search goes on
    // to an ancestor or the ground.
    if (rigidbody == nullptr || rigidbody == excluded || !gameObject.IsActive() || rigidbody->GetBody() == nullptr)
        return nullptr;
    return rigidbody;
}

// The rigid body whose body a fixture lies on, or null for the ground body.
Rigidbody2D* Collider2DOwnerOf(const b2Body* body)
{
    return Rigidbody2D::OwnerOf(body);
}
}

Collider2D::Collider2D(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_IsTrigger(false), m_UsedByEffector(false), m_Offset(Vector2f::zero)
{
}

Collider2D::~Collider2D()
{
    // Without a world the fixture pointers are not followed, as Box2D frees its fixtures together
    // with the world.
    if (!m_Fixtures.empty() && GetPhysicsWorld2D() != nullptr)
        Cleanup(false);
}

void Collider2D::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(Collider2D), kTransformChanged,
                                              &HandleCollider2DTransformChanged, kMessageInt);
    Korva::GameObject::RegisterMessageHandler(ClassID(Collider2D), kLayerChanged, &HandleCollider2DLayerChanged,
                                              0);
}

void Collider2D::Reset()
{
    Super::Reset();
    m_Material = PPtr<PhysicsMaterial2D>();
    m_IsTrigger = false;
    m_UsedByEffector = false;
    m_Offset = Vector2f::zero;
}

void Collider2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (!IsActive())
        return;
    // Mode zero, or either of the two flags, rebuilds from scratch; other modes leave the present
    // fixtures in place.
    if (mode == 0 || (mode & (kInstantiateOrCreateFromCodeAwakeFromLoad | kActivateAwakeFromLoad)) != 0)
        RecreateCollider(false, nullptr);
}

void Collider2D::Deactivate(Korva::DeactivateOperation operation)
{
    Super::Deactivate(operation);
    Cleanup(false);
    // Done here and not in Cleanup, because Cleanup also runs at each rebuild.
    if (Physics2DManager* manager = GetPhysicsManager2D())
    {
        manager->DestroyColliderCollisions(this);
        manager->DestroyColliderIgnoreCollisions(this);
    }
}

Effector2D* Collider2D::GetEffector() const
{
    return GetGameObjectPtr() != nullptr ? GetGameObject().QueryComponent<Effector2D>() : nullptr;
}

void Collider2D::AddToManager()
{
    // AwakeFromLoad may have built the fixtures already. FinalizeCreate appends, so a second build
    // without a Cleanup would double them.
    if (m_Fixtures.empty())
        CreateInternal(nullptr);
}

void Collider2D::RemoveFromManager()
{
    Cleanup(false);
}

// The common way to rebuild: Cleanup, then the subclass's CreateInternal. An inactive or disabled
// collider ends up with no fixtures. A rigid body given as excluded is passed over when the new
// body is chosen.
void Collider2D::RecreateCollider(bool keepContacts, const Rigidbody2D* excluded)
{
    if (GetGameObjectPtr() == nullptr || !IsActive())
    {
        Cleanup(false);
        return;
    }
    // Contacts are carried over only when new fixtures are to follow; a disabled collider gives
    // them up.
    Cleanup(GetEnabled() && keepContacts);
    if (GetEnabled())
        CreateInternal(const_cast<Rigidbody2D*>(excluded));
}

// Leaves the collider with no fixtures, kShapeBuilt and an identity creation matrix, even if it
// had no fixtures to begin with. The state reset matters because the subclasses only write
// failures, so an old one would otherwise outlive a good rebuild.
void Collider2D::Cleanup(bool keepContacts)
{
    if (!m_Fixtures.empty())
    {
        b2World* world = GetPhysicsWorld2D();
        Physics2DManager* manager = GetPhysicsManager2D();
        // Must come before the fixtures go: DestroyFixture ends their touching contacts and
        // reports that to the world's contact listener while it runs.
        if (manager != nullptr)
            manager->SetColliderCollisions(this, keepContacts ? Collision2D::kContactModeExitPending
                                                              : Collision2D::kContactModeNone);
        if (world != nullptr && world->IsLocked())
        {
            // The library cannot remove fixtures during a step: they go when it has ended, no longer naming this.
            for (b2Fixture* fixture : m_Fixtures)
            {
                if (manager != nullptr)
                    manager->DeferDestroy(fixture);
                else
                    fixture->GetUserData().pointer = 0;
            }
            // From here GetBody and GetRigidbody return null, although the fixtures may stay in
            // the world until the step is over.
            m_Fixtures.clear();
            m_ShapeState = kShapeBuilt;
            m_CreationMatrix = Matrix4x4f::identity;
            return;
        }
        // Read before the loop, since DestroyFixture frees the fixtures that lead to the body.
        b2Body* body = m_Fixtures[0]->GetBody();
        for (b2Fixture* fixture : m_Fixtures)
            fixture->GetBody()->DestroyFixture(fixture);
        m_Fixtures.clear();
        // Box2D recomputes the body's mass from the remaining shapes at each DestroyFixture, so
        // the rigid body has to apply its own mass data afterwards.
        if (Rigidbody2D* rigidbody = Collider2DOwnerOf(body))
            rigidbody->ApplyMassData();
    }
    m_ShapeState = kShapeBuilt;
    m_CreationMatrix = Matrix4x4f::identity;
}

void Collider2D::SetMaterial(PPtr<PhysicsMaterial2D> material)
{
    if (m_Material != material)
        m_Material = material;
}

void Collider2D::SetIsTrigger(bool trigger)
{
    if (m_IsTrigger == trigger)
        return;
    m_IsTrigger = trigger;
    RecreateCollider(true, nullptr);
}

void Collider2D::SetOffset(const Vector2f& offset)
{
    const float dx = offset.x - m_Offset.x;
    const float dy = offset.y - m_Offset.y;
    // A smaller move is ignored and the old offset stays: 0.000005 along x gives 2.5e-11 against a
    // limit of 1e-10. Small steps still add up, as each request is compared with the stored value.
    if (dx * dx + dy * dy <= kCollider2DTolerance * kCollider2DTolerance)
        return;
    m_Offset = offset;
    RecreateCollider(true, nullptr);
}

// The point is in world space. Box2D's edge shapes contain no points, so a collider made of edges
// answers false.
bool Collider2D::OverlapPoint(const Vector2f& point) const
{
    if (GetGameObjectPtr() == nullptr || !IsActive() || m_Fixtures.empty())
        return false;
    for (const b2Fixture* fixture : m_Fixtures)
        if (fixture->TestPoint(b2Vec2(point.x, point.y)))
            return true;
    return false;
}

Rigidbody2D* Collider2D::GetRigidbody() const
{
    return m_Fixtures.empty() ? nullptr : Collider2DOwnerOf(m_Fixtures[0]->GetBody());
}

b2Body* Collider2D::GetBody() const
{
    return m_Fixtures.empty() ? nullptr : m_Fixtures[0]->GetBody();
}

void Collider2D::RecalculateContacts()
{
    // Refilter marks the existing contacts for a new filter test and touches the broad-phase
    // proxies so that pairs refused earlier can form. The fixtures themselves stay.
    for (b2Fixture* fixture : m_Fixtures)
        fixture->Refilter();
}

// Decides whether a moved transform needs new fixtures. The matrix is relative to the body, so a
// collider that travels with its rigid body needs none: with the body at x = 5 and a child at x =
// 6 the offset is 1, and it is still 1 after both move by 3. On the ground body the matrix is
// local to world, so a move beyond the tolerance rebuilds.
void Collider2D::TransformChanged(int flags)
{
    if (!IsAddedToManagers() || GetGameObjectPtr() == nullptr)
        return;
    Physics2DManager* manager = GetPhysicsManager2D();
    if (manager != nullptr && !manager->IsTransformMessageEnabled())
        return;
    // A new parent may bring another nearest rigid body. The fixtures then belong on a different
    // body even if the matrix happens to be the same, so the comparison below is skipped.
    if ((flags & kCollider2DParentChanged) != 0 &&
        GetRigidbody() != Rigidbody2D::FindRigidbody(GetGameObjectPtr(), nullptr))
    {
        RecreateCollider(true, nullptr);
        return;
    }
    b2Body* body = nullptr;
    Matrix4x4f matrix;
    CalculateColliderTransformation(&body, &matrix, nullptr);
    // The rigid body's local scale is compared as well as the matrix; a change in either leads on
    // to the flag test.
    const Vector3f scale = CreationScaleFor(body);
    const Vector3f scaleChange = scale - m_CreationScale;
    if (Dot(scaleChange, scaleChange) <= kCollider2DTolerance * kCollider2DTolerance &&
        CompareApproximately(matrix, m_CreationMatrix, kCollider2DTolerance))
        return;
    if ((flags & (kCollider2DPositionChanged | kCollider2DRotationChanged | kCollider2DScaleChanged)) != 0)
        RecreateCollider(true, nullptr);
}

// Tries the collider's own rigid body, then each ancestor's from the nearest up, and falls back to
// the ground body with the plain local-to-world matrix. The body's frame has position and z
// rotation but no scale, so the scale stays in the matrix and ends up in the shapes.
void Collider2D::CalculateColliderTransformation(b2Body** body, Matrix4x4f* matrix,
                                                 const Rigidbody2D* excluded) const
{
    const Transform* transform = GetGameObject().QueryComponentTransform();
    const Matrix4x4f local = transform != nullptr ? transform->GetLocalToWorldMatrix() : Matrix4x4f::identity;
    if (Rigidbody2D* own = Collider2DUsableRigidbody(GetGameObject(), excluded))
    {
        Matrix4x4f withoutTranslation = local;
        // The body shares this object's origin, so only the rotation has to be removed.
        withoutTranslation.Get(0, 3) = withoutTranslation.Get(1, 3) = withoutTranslation.Get(2, 3) = 0.0f;
        const Quaternionf rotation = transform->GetRotation();
        // For a rotation about z, twice atan2(z, w) is the angle: z = w = 0.7071 gives pi/4, hence
        // a turn of -pi/2 to cancel it.
        MultiplyMatrices3x4(Collider2DRotationZ(-2.0f * std::atan2(rotation.z, rotation.w)), withoutTranslation,
                            *matrix);
        *body = own->GetBody();
        return;
    }
    for (const Transform* parent = transform != nullptr ? transform->GetParent() : nullptr; parent != nullptr;
         parent = parent->GetParent())
    {
        const Korva::GameObject* parentObject = parent->GetGameObjectPtr();
        Rigidbody2D* rigidbody = parentObject != nullptr ? Collider2DUsableRigidbody(*parentObject, excluded) : nullptr;
        if (rigidbody == nullptr)
            continue;
        Vector3f position;
        Quaternionf rotation;
        parent->GetPositionAndRotation(position, rotation);
        Matrix4x4f toBody = Collider2DRotationZ(-2.0f * std::atan2(rotation.z, rotation.w));
        // The inverse of rotate-then-translate needs the translation turned as well. A body at (5,
        // 0) turned by 90 degrees gives turned = (0, -5) and translation (0, 5), so world point
        // (5, 1) maps to (1, -5) + (0, 5) = (1, 0).
        const Vector3f turned = toBody.MultiplyPoint3(position);
        toBody.Get(0, 3) = -turned.x;
        toBody.Get(1, 3) = -turned.y;
        toBody.Get(2, 3) = -turned.z;
        MultiplyMatrices3x4(toBody, local, *matrix);
        *body = rigidbody->GetBody();
        return;
    }
    *matrix = local;
    *body = GetPhysicsGroundBody2D();
}

Vector3f Collider2D::CreationScaleFor(const b2Body* body) const
{
    // Ground fixtures have no owner and get a scale of one, so for them only the matrix can
    // differ.
    Rigidbody2D* rigidbody = Collider2DOwnerOf(body);
    if (rigidbody == nullptr || rigidbody->GetGameObjectPtr() == nullptr)
        return Vector3f(1.0f, 1.0f, 1.0f);
    const Transform* transform = rigidbody->GetGameObject().QueryComponentTransform();
    return transform != nullptr ? transform->GetLocalScale() : Vector3f(1.0f, 1.0f, 1.0f);
}

void Collider2D::FinalizeCreate(const Matrix4x4f& matrix, b2FixtureDef& definition, b2Body* body,
                                const b2Shape* const* shapes, int shapeCount)
{
    if (GetGameObjectPtr() == nullptr || !IsActive() || !GetEnabled() || body == nullptr)
        return;
    // Box2D refuses new fixtures during a step. The collider is left without any, and its recorded
    // matrix and scale are not updated.
    if (body->GetWorld()->IsLocked())
    {
        ErrorString("Collider2D: fixtures cannot be made while the 2D world steps");
        return;
    }
    float friction = kCollider2DDefaultFriction;
    float restitution = 0.0f;
    const PhysicsMaterial2D* material = m_Material.Resolve();
    // Own material first, then the project default, then the constants above.
    if (material == nullptr)
        if (const Physics2DSettings* settings = GetPhysics2DSettingsPtr())
            material = settings->m_DefaultMaterial.Resolve();
    if (material != nullptr)
    {
        friction = material->GetFriction();
        restitution = material->GetBounciness();
    }
    definition.friction = friction;
    definition.restitution = restitution;
    definition.restitutionThreshold = GetPhysics2DTuning().velocityThreshold;
    definition.density = 1.0f;
    // Lets code that meets the fixture in a contact or query find its collider; Cleanup must break
    // this link if the fixture outlives the collider.
    definition.userData.pointer = reinterpret_cast<uintptr_t>(this);
    definition.isSensor = m_IsTrigger;
    // CreateFixture clones the shape, so callers may pass shapes that live on their stack. An
    // array takes precedence over definition.shape.
    if (shapes != nullptr)
    {
        for (int i = 0; i < shapeCount; ++i)
        {
            definition.shape = shapes[i];
            m_Fixtures.push_back(body->CreateFixture(&definition));
        }
    }
    else if (definition.shape != nullptr)
        m_Fixtures.push_back(body->CreateFixture(&definition));
    // The reference values for TransformChanged; they must describe the fixtures just made.
    m_CreationMatrix = matrix;
    m_CreationScale = CreationScaleFor(body);
    // CreateFixture recomputes the body's mass because the density is above zero, so the rigid
    // body applies its own data last.
    if (Rigidbody2D* rigidbody = Collider2DOwnerOf(body))
        rigidbody->ApplyMassData();
}
