/*
 * Moves an upright capsule through the scene by explicit requests to a kit controller and tells
 * scripts what it touched. CreateControllerManager has to run before Create, which builds the
 * controller and links it, its shape and the filter back to the component. Move then asks the
 * filters what blocks, lets the kit slide the capsule, drains the hit report shared by all
 * controllers into messages, and finally writes velocity and transform. Changes from outside come
 * in through TransformChanged, and animation comes in through ApplyRootMotionBuiltin, which adds
 * gravity before calling Move.
 */
#include "Runtime/Dynamics/Dynamics3/CharacterController.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Animation/RootMotionData.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/GameCode/GameObjectBounds.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(CharacterController, &CharacterController::InitializeClass, nullptr,
                               &CharacterController::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(CharacterController)

namespace
{
const float kControllerMinSize = 1e-5f;
const float kControllerDefaultMinMoveDistance = 0.001f;
const float kControllerDefaultSkinWidth = 0.08f;
const float kControllerDefaultSlopeLimit = 45.0f;
const float kControllerDefaultStepOffset = 0.3f;
const float kControllerDefaultHeight = 2.0f;
const float kControllerDefaultRadius = 0.3f;
const uint32_t kControllerCollidedBelow = 4;
// The low eight bits of word0 carry the layer index used in the ignore checks.
const uint32_t kControllerLayerBits = 0xFFu;

// One manager serves all controllers. While it is null, Create leaves the component without a
// controller and Move returns 0.
rbk::ControllerManager* gControllerManager = nullptr;
ControllerFilterCallback gControllerFilterCallback;

// The receiver is read as an Object before the downcast, so the sender must pass an Object
// address.
void HandleControllerRootMotion(void* receiver, int, MessageData& data)
{
    static_cast<CharacterController*>(static_cast<Object*>(receiver))
        ->ApplyRootMotionBuiltin(reinterpret_cast<RootMotionData*>(data.data));
}

// Relies on Create having put the component into the descriptor's userData.
CharacterController* ControllerOwner(const rbk::Controller& controller)
{
    return static_cast<CharacterController*>(controller.getUserData());
}

// Reads the first shape of the controller's actor, and falls back to default filter data if there
// is none.
rbk::FilterData ControllerQueryData(const rbk::Controller& controller)
{
    rbk::Shape* shape = nullptr;
    if (controller.getActor() != nullptr && controller.getActor()->getShapes(&shape, 1, 0) == 1 && shape != nullptr)
        return shape->getQueryFilterData();
    return rbk::FilterData();
}

// Whether transform is root or lies below it.
bool ControllerTransformIsUnder(const Transform* transform, const Transform* root)
{
    // The walk starts at the transform itself, so root counts as being under root.
    for (const Transform* t = transform; t != nullptr; t = t->GetParent())
        if (t == root)
            return true;
    return false;
}
}

// Each controller's descriptor points at this single report. It is static so that it outlives them
// all.
ControllerHitReport& CharacterController::GetHitReport()
{
    static ControllerHitReport report;
    return report;
}

// --- kit callbacks

rbk::QueryHitType ControllerContactFilter::preFilter(const rbk::FilterData& filterData, const rbk::Shape* shape,
                                                     const rbk::RigidActor*, rbk::HitFlags&)
{
    // The capsule starts every move inside its own shape and would otherwise block itself.
    if (shape == m_Shape)
        return rbk::QueryHitType::eNONE;
    if (shape == nullptr)
        return rbk::QueryHitType::eBLOCK;
    // Two separate rules can let a shape through: its layer ignores the controller's layer, or
    // this pair of colliders is set to ignore each other. Without a manager neither applies.
    PhysicsManager* manager = GetPhysicsManagerPtr();
    const rbk::FilterData shapeData = shape->getQueryFilterData();
    if (manager != nullptr &&
        (manager->GetIgnoreCollision((int)(filterData.word0 & kControllerLayerBits),
                                     (int)(shapeData.word0 & kControllerLayerBits)) ||
         manager->GetIgnoreCollision(&filterData, &shapeData)))
        return rbk::QueryHitType::eNONE;
    // Shape userData leads back to the collider component. Colliders on the controller's own game
    // object or its children, such as a carried item, must not stop it. Colliders on its parents
    // still block.
    const Collider* collider = static_cast<const Collider*>(shape->userData);
    const Collider* own = m_Shape != nullptr ? static_cast<const Collider*>(m_Shape->userData) : nullptr;
    if (collider != nullptr && own != nullptr && collider->GetGameObjectPtr() != nullptr &&
        own->GetGameObjectPtr() != nullptr &&
        ControllerTransformIsUnder(collider->GetGameObject().QueryComponentTransform(),
                                   own->GetGameObject().QueryComponentTransform()))
        return rbk::QueryHitType::eNONE;
    return rbk::QueryHitType::eBLOCK;
}

// Move requests prefiltering only, so the real decision is made in preFilter and this one just
// accepts.
rbk::QueryHitType ControllerContactFilter::postFilter(const rbk::FilterData&, const rbk::RaycastHit&)
{
    return rbk::QueryHitType::eBLOCK;
}

// True means the two controllers block each other, which is also the answer when there is no
// manager to ask.
bool ControllerFilterCallback::filter(const rbk::Controller& a, const rbk::Controller& b)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (manager == nullptr)
        return true;
    CharacterController* ownerA = ControllerOwner(a);
    CharacterController* ownerB = ControllerOwner(b);
    if (ownerA != nullptr && ownerB != nullptr && ownerA->GetGameObjectPtr() != nullptr &&
        ownerB->GetGameObjectPtr() != nullptr &&
        manager->GetIgnoreCollision((int)ownerA->GetGameObject().GetLayer(), (int)ownerB->GetGameObject().GetLayer()))
        return false;
    // The game object layers were checked above. The filter data on the shapes is checked as well,
    // because it also identifies pairs of colliders set to ignore each other.
    const rbk::FilterData dataA = ControllerQueryData(a);
    const rbk::FilterData dataB = ControllerQueryData(b);
    return !(manager->GetIgnoreCollision((int)(dataA.word0 & kControllerLayerBits),
                                         (int)(dataB.word0 & kControllerLayerBits)) ||
             manager->GetIgnoreCollision(&dataA, &dataB));
}

// Runs while the kit is still moving the controller, so it only copies the hit and leaves the
// messages to Move. Owners that do not handle the message record nothing, which spares Move the
// script objects.
void ControllerHitReport::Record(const rbk::ControllerHit& hit, Collider* collider)
{
    CharacterController* owner = hit.controller != nullptr ? ControllerOwner(*hit.controller) : nullptr;
    if (owner == nullptr || owner->GetGameObjectPtr() == nullptr ||
        !owner->GetGameObject().WillHandleMessage(kControllerColliderHit))
        return;
    RecordedControllerColliderHit record;
    record.collider = collider;
    record.point = Vector3f((float)hit.worldPos.x, (float)hit.worldPos.y, (float)hit.worldPos.z);
    record.normal = hit.worldNormal;
    record.motionDirection = hit.dir;
    record.motionLength = hit.length;
    m_Hits.push_back(record);
}

void ControllerHitReport::onShapeHit(const rbk::ControllerShapeHit& hit)
{
    // A shape without userData gives a null collider, yet the hit is still recorded.
    Record(hit, hit.shape != nullptr ? static_cast<Collider*>(hit.shape->userData) : nullptr);
}

void ControllerHitReport::onControllerHit(const rbk::ControllersHit& hit)
{
    // A controller is itself a Collider, so the other one can stand as the collider touched.
    Record(hit, hit.other != nullptr ? ControllerOwner(*hit.other) : nullptr);
}

// Obstacle hits are dropped, so scripts hear of shapes and other controllers only.
void ControllerHitReport::onObstacleHit(const rbk::ControllerObstacleHit&)
{
}

// --- manager

void CharacterController::CreateControllerManager()
{
    // Does nothing without a scene or when a manager already exists, so repeated calls are
    // harmless.
    rbk::Scene* scene = GetDynamicsScene();
    if (scene != nullptr && gControllerManager == nullptr)
        gControllerManager = rbk::CreateControllerManager(*scene);
}

void CharacterController::CleanupControllerManager()
{
    if (gControllerManager != nullptr)
        gControllerManager->release();
    gControllerManager = nullptr;
}

// Replaces an existing manager with one on the current scene, but never makes the first one. The
// cleanup has to come first, since creation is skipped while the pointer is set.
void CharacterController::UpdateControllerManager()
{
    if (gControllerManager == nullptr)
        return;
    CleanupControllerManager();
    CreateControllerManager();
}

rbk::ControllerManager* CharacterController::GetControllerManager()
{
    return gControllerManager;
}

// --- component

CharacterController::CharacterController(MemLabelId label, ObjectCreationMode mode)
    : Collider(label, mode)
    , m_MinMoveDistance(kControllerDefaultMinMoveDistance)
    , m_SkinWidth(kControllerDefaultSkinWidth)
    , m_SlopeLimit(kControllerDefaultSlopeLimit)
    , m_StepOffset(kControllerDefaultStepOffset)
    , m_Height(kControllerDefaultHeight)
    , m_Radius(kControllerDefaultRadius)
    , m_Center(Vector3f::zero)
    , m_Velocity(Vector3f::zero)
{
}

CharacterController::~CharacterController()
{
}

// Connects the animator's built-in move message to ApplyRootMotionBuiltin for this class.
void CharacterController::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(CharacterController), kAnimatorMoveBuiltin,
                                              &HandleControllerRootMotion, kMessageAnimatorRootMotion);
}

void CharacterController::Reset()
{
    Super::Reset();
    m_MinMoveDistance = kControllerDefaultMinMoveDistance;
    m_SkinWidth = kControllerDefaultSkinWidth;
    m_SlopeLimit = kControllerDefaultSlopeLimit;
    m_StepOffset = kControllerDefaultStepOffset;
    m_Height = kControllerDefaultHeight;
    m_Radius = kControllerDefaultRadius;
    m_Center = Vector3f::zero;
}

void CharacterController::SmartReset()
{
    Super::SmartReset();
    AABB bounds;
    if (GetGameObjectPtr() != nullptr && CalculateLocalAABB(GetGameObject(), &bounds))
    {
        // Sizes are measured from the local origin to the far side of the bounds, and m_Center is
        // left alone. With centre y 1 and extent y 1 the top lies at 2, so the height becomes 4.
        const Vector3f& centre = bounds.GetCenter();
        const Vector3f& extent = bounds.GetExtent();
        SetRadius(std::max(centre.x + extent.x, centre.z + extent.z));
        SetHeight(2.0f * (centre.y + extent.y));
    }
    else
    {
        SetRadius(0.5f);
        SetHeight(2.0f);
    }
}

void CharacterController::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // Loaded slope, step and skin values reach the kit only through Create, so an active component
    // is rebuilt here.
    if (IsActive())
        Create(nullptr);
    Super::AwakeFromLoad(mode);
}

void CharacterController::SetIsTrigger(bool trigger)
{
    if (trigger)
        DebugStringToFile("A Character Controller cannot be a trigger.", 0, __FILE__, __LINE__, kError, GetInstanceID());
    Super::SetIsTrigger(false);
}

// The capsule always stands along y, so x and z scale the radius and y the height. The defaults at
// unit scale give radius 0.3 and cylinder 2 - 0.6 = 1.4. Both results stay at or above
// kControllerMinSize.
std::pair<float, float> CharacterController::GetGlobalExtents() const
{
    const Vector3f scale = GetComponentTransform().GetWorldScaleLossy();
    const float radiusRaw = m_Radius * std::max(std::fabs(scale.x), std::fabs(scale.z));
    const float radius = std::max(kControllerMinSize, radiusRaw);
    const float scaledHeight = std::max(kControllerMinSize, std::fabs(m_Height * scale.y));
    const float cylinderHeight = std::max(kControllerMinSize, scaledHeight - 2.0f * radiusRaw);
    return std::make_pair(radius, cylinderHeight);
}

AABB CharacterController::GetBounds()
{
    if (m_Shape == nullptr)
        return Super::GetBounds();
    const std::pair<float, float> extents = GetGlobalExtents();
    const Vector3f centre = GetComponentTransform().TransformPoint(m_Center);
    const float r = extents.first;
    // Rotation plays no part because the up direction is fixed. The default capsule reaches 0.7 +
    // 0.3 = 1 above and below its centre.
    return AABB(centre, Vector3f(r, extents.second * 0.5f + r, r));
}

// Slope limit, step offset and skin width are handed to the kit only here, so their setters take
// effect at the next Create. The Rigidbody argument is unused because a controller never belongs
// to a body.
void CharacterController::Create(const Rigidbody*)
{
    Transform& transform = GetComponentTransform();
    const Vector3f position = transform.TransformPoint(m_Center);
    const std::pair<float, float> extents = GetGlobalExtents();

    rbk::CapsuleControllerDesc desc;
    desc.position = rbk::ExtendedVec3(position.x, position.y, position.z);
    desc.upDirection = Vector3f(0.0f, 1.0f, 0.0f);
    // The kit wants the cosine of the steepest walkable angle: 45 degrees gives about 0.707.
    // Angles from 90 to 180 degrees would give a negative cosine and are held at 0.
    desc.slopeLimit = std::max(0.0f, std::cos(m_SlopeLimit * 2.0f * 3.14159265358979f / 360.0f));
    desc.invisibleWallHeight = 0.0f;
    desc.maxJumpHeight = 0.0f;
    desc.contactOffset = m_SkinWidth;
    desc.stepOffset = m_StepOffset;
    desc.density = 10.0f;
    desc.scaleCoeff = 0.8f;
    desc.volumeGrowth = 1.5f;
    desc.reportCallback = &GetHitReport();
    desc.behaviorCallback = nullptr;
    desc.nonWalkableMode = rbk::ControllerNonWalkableMode::ePREVENT_CLIMBING;
    desc.material = GetDefaultPxMaterial();
    desc.userData = this;
    desc.radius = extents.first;
    desc.height = extents.second;
    desc.climbingMode = rbk::CapsuleClimbingMode::eCONSTRAINED;

    // The old controller goes before validation, so invalid settings leave the component with none
    // rather than with an outdated one.
    Cleanup();

    if (!desc.isValid())
    {
        DebugStringToFile("CharacterController settings are invalid.", 0, __FILE__, __LINE__, kError, GetInstanceID());
        return;
    }
    if (gControllerManager == nullptr)
        return;
    m_Controller = gControllerManager->createController(desc);
    if (m_Controller == nullptr)
        return;
    rbk::Shape* shape = nullptr;
    m_Controller->getActor()->getShapes(&shape, 1, 0);
    m_Shape = shape;
    if (m_Shape == nullptr)
        return;
    // Lets the filters and the hit report get from the shape back to this component.
    m_Shape->userData = this;
    SetupLayer();
    SetDisableCollision(!m_DetectCollisions);
    // Without this, preFilter could not recognise the capsule's own shape or find its game object.
    m_ContactFilter.m_Shape = m_Shape;
}

// The shape came from the controller's actor, so both pointers to it are cleared along with the
// controller. Calling this with no controller is fine.
void CharacterController::Cleanup()
{
    if (m_Controller != nullptr)
        m_Controller->release();
    m_Controller = nullptr;
    m_Shape = nullptr;
    m_ContactFilter.m_Shape = nullptr;
}

void CharacterController::ScaleChanged()
{
    if (m_Controller == nullptr)
        return;
    const std::pair<float, float> extents = GetGlobalExtents();
    // The downcast holds because Create builds controllers from a capsule descriptor only.
    rbk::CapsuleController* capsule = static_cast<rbk::CapsuleController*>(m_Controller);
    capsule->setRadius(extents.first);
    capsule->setHeight(extents.second);
}

void CharacterController::SetRadius(float radius)
{
    m_Radius = radius;
    ScaleChanged();
}

void CharacterController::SetHeight(float height)
{
    m_Height = height;
    ScaleChanged();
}

// Rotation is ignored because the capsule stays upright. An outside change of position counts as a
// teleport: the controller is placed there without sweeping, and the fall speed built up so far is
// dropped.
void CharacterController::TransformChanged(int changeMask)
{
    if (m_Controller == nullptr)
        return;
    if ((changeMask & Transform::kScaleChanged) != 0)
        ScaleChanged();
    if ((changeMask & Transform::kPositionChanged) != 0)
    {
        const Vector3f position = GetComponentTransform().TransformPoint(m_Center);
        m_Controller->setPosition(rbk::ExtendedVec3(position.x, position.y, position.z));
        m_VerticalSpeed = 0.0f;
    }
}

int CharacterController::Move(const Vector3f& motion)
{
    if (m_Controller == nullptr)
        return 0;
    const rbk::ExtendedVec3 oldPosition = m_Controller->getPosition();
    m_Controller->invalidateCache();

    // The filters keep a pointer to this local, so it has to live until the kit's move returns.
    const rbk::FilterData filterData = m_Shape != nullptr ? m_Shape->getQueryFilterData() : rbk::FilterData();
    rbk::ControllerFilters filters;
    filters.mFilterData = &filterData;
    filters.mFilterCallback = &m_ContactFilter;
    filters.mFilterFlags = rbk::eSTATIC | rbk::eDYNAMIC | rbk::ePREFILTER;
    filters.mCCTFilterCallback = &gControllerFilterCallback;

    PhysicsManager* manager = GetPhysicsManagerPtr();
    const double now = manager != nullptr ? manager->GetTotalSimulationTime() : 0.0;
    // A stored time of 0 means no earlier move and gives 0 elapsed. Otherwise a last move at 2.00
    // and a clock at 2.02 give 0.02 seconds. Two moves within one simulation step also give 0.
    const float elapsed = m_LastMoveTime != 0.0 ? (float)(now - m_LastMoveTime) : 0.0f;
    m_LastMoveTime = now;

    const uint32_t flags = m_Controller->move(motion, m_MinMoveDistance, elapsed, filters, nullptr);

    ControllerHitReport& report = GetHitReport();
    if (!report.m_Hits.empty())
    {
        // Handlers run script code that may destroy objects still in use here, so immediate
        // destruction is held off. The earlier setting is put back on both ways out, which keeps
        // nested moves correct.
        const bool previous = GetDisableImmediateDestruction();
        SetDisableImmediateDestruction(true);
        std::vector<RecordedControllerColliderHit> hits;
        // Taking the hits out first leaves the shared report empty, so a handler that calls Move
        // again neither repeats these hits nor changes the list being walked.
        hits.swap(report.m_Hits);
        const CommonScriptingClasses& classes = GetCommonScriptingClasses();
        for (const RecordedControllerColliderHit& hit : hits)
        {
            ScriptingObject* object =
                classes.controllerColliderHit != nullptr ? scripting_object_new(classes.controllerColliderHit) : nullptr;
            if (object != nullptr)
            {
                ScriptControllerColliderHit& fields = ExtractScriptingObjectData<ScriptControllerColliderHit>(object);
                fields.m_Controller = Scripting::ScriptingWrapperFor(this);
                fields.m_Collider = Scripting::ScriptingWrapperFor(hit.collider);
                fields.m_Point = hit.point;
                fields.m_Normal = hit.normal;
                fields.m_MoveDirection = hit.motionDirection;
                fields.m_MoveLength = hit.motionLength;
                fields.m_Push = 0;
            }
            MessageData data;
            data.SetScriptingObject(object);
            if (GetGameObjectPtr() != nullptr)
                GetGameObject().SendMessageAny(kControllerColliderHit, data);
            // A handler may have torn the controller down. The remaining hits are dropped, and
            // velocity, stored flags and transform stay as they were.
            if (m_Controller == nullptr)
            {
                SetDisableImmediateDestruction(previous);
                return (int)flags;
            }
        }
        SetDisableImmediateDestruction(previous);
    }

    // Stored after the messages, so a handler that asks for the collision flags does not yet see
    // those of this move.
    m_CollisionFlags = flags;
    // Landing ends the fall, so gravity does not keep building up on the ground. Upward speed is
    // kept.
    if ((flags & kControllerCollidedBelow) != 0 && m_VerticalSpeed < 0.0f)
        m_VerticalSpeed = 0.0f;
    const rbk::ExtendedVec3 newPosition = m_Controller->getPosition();
    TimeManager* time = GetTimeManagerPtr();
    const float inverseDelta = time != nullptr ? time->GetInvDeltaTime() : 0.0f;
    // Measures the distance really covered, not the motion asked for: 0.1 units at an inverse
    // delta of 50 is a speed of 5. A blocked move therefore gives a lower velocity.
    m_Velocity = Vector3f((float)(newPosition.x - oldPosition.x), (float)(newPosition.y - oldPosition.y),
                          (float)(newPosition.z - oldPosition.z)) *
                 inverseDelta;

    MessageHandler* handler = Korva::GameObject::GetMessageHandler();
    // Writing the transform would otherwise call TransformChanged, which would place the
    // controller again and zero the vertical speed on every move. The switch covers the whole
    // class, so it must be turned on again straight after the write.
    handler->SetMessageEnabled(ClassID(CharacterController), kTransformChanged.messageID, false);
    GetComponentTransform().SetPositionWithLocalOffset(
        Vector3f((float)newPosition.x, (float)newPosition.y, (float)newPosition.z), m_Center);
    handler->SetMessageEnabled(ClassID(CharacterController), kTransformChanged.messageID, true);
    return (int)flags;
}

void CharacterController::ApplyRootMotionBuiltin(RootMotionData* data)
{
    if (data == nullptr || !GetEnabled())
        return;
    TimeManager* time = GetTimeManagerPtr();
    const float dt = time != nullptr ? time->GetDeltaTime() : 0.0f;
    PhysicsManager* manager = GetPhysicsManagerPtr();
    const float gravityY = manager != nullptr ? manager->GetGravity().y : 0.0f;
    // Gravity adds up even at weight 0, so the speed is already there when the weight rises. Move
    // clears it on ground contact.
    m_VerticalSpeed += dt * gravityY;
    Vector3f motion = data->deltaPosition;
    const float weight = std::min(std::max(data->gravityWeight, 0.0f), 1.0f);
    // Blends falling with the animation's own vertical motion. With dt 0.02, speed -0.2, weight
    // 0.25 and an animated rise of 0.1, the result is -0.001 + 0.075 = 0.074.
    motion.y = dt * m_VerticalSpeed * weight + motion.y * (1.0f - weight);
    Move(motion);
    GetComponentTransform().SetRotation(data->targetRotation);
    // Tells the sender that the motion was used. It stays untouched when the component is
    // disabled.
    data->didApply = true;
}
