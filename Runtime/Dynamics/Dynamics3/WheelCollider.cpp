/*
 * Gives each wheel component a slot in a kit vehicle carried by the nearest rigidbody. Create
 * finds the body, makes sure it has an actor, then takes over a disabled slot or builds a vehicle
 * with one slot more; Cleanup disables the slot and frees the vehicle with its last enabled wheel.
 * While m_WheelIndex is -1 the setters only store their value. The vehicle holds raw pointers to
 * the component and to its m_Curves, so Cleanup must run before the component goes away. Sprung
 * masses depend on all wheels of a body and are recomputed together.
 */
#include "Runtime/Dynamics/Dynamics3/WheelCollider.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(WheelCollider, &WheelCollider::InitializeClass, nullptr, &WheelCollider::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(WheelCollider)

float WheelFrictionCurve::Evaluate(float slip) const
{
    // The curve is symmetric: it works on the size of the slip, and the caller puts the sign back.
    const float s = std::fabs(slip);
    if (s < m_ExtremumSlip)
    {
        // The cubic reaches exactly 1 with zero slope at x = 1, so the peak is smooth; at half the
        // extremum slip it gives 0.5 + 0.25 - 0.125 = 0.625 of the extremum value. An extremum
        // slip of 0 does not get here, so there is no division by zero.
        const float x = s / m_ExtremumSlip;
        return m_ExtremumValue * (x + x * x - x * x * x);
    }
    if (s < m_AsymptoteSlip)
    {
        // Blends smoothly from peak to asymptote with zero slope at both ends; halfway the factor
        // is 0.75 - 0.25 = 0.5. Equal slips leave this range empty, so the divisor is positive
        // here.
        const float x = (s - m_ExtremumSlip) / (m_AsymptoteSlip - m_ExtremumSlip);
        return m_ExtremumValue + (m_AsymptoteValue - m_ExtremumValue) * (3.0f * x * x - 2.0f * x * x * x);
    }
    return m_AsymptoteValue;
}

// Tyre force callback of the vehicle. It reads both friction curves through the shader data
// pointer, limits their combined result to the friction ellipse and scales it by tyre load and
// stiffness. A slot without shader data, as Cleanup leaves it, yields zero for all outputs.
void VehicleComputeTireForce(const void* shaderData, float /*tireFriction*/, float longSlip, float latSlip,
                             float /*camber*/, float /*wheelOmega*/, float wheelRadius, float tireLoad,
                             float& wheelTorque, float& longForce, float& latForce, float& alignMoment)
{
    wheelTorque = longForce = latForce = alignMoment = 0.0f;
    if (shaderData == nullptr)
        return;
    const WheelFrictionCurves& curves = *static_cast<const WheelFrictionCurves*>(shaderData);

    const float fl = (longSlip < 0.0f ? -1.0f : 1.0f) * curves.forward.Evaluate(longSlip);
    const float ft = (latSlip < 0.0f ? -1.0f : 1.0f) * curves.sideways.Evaluate(latSlip);

    // Scale the combined slip back onto the friction ellipse. A zero extremum value gives an infinite or undefined
    // normalised value: the comparison then yields k = 0 or k = 1, both finite.
    const float nl = fl / curves.forward.m_ExtremumValue;
    const float nt = -ft / curves.sideways.m_ExtremumValue;
    const float lengthSq = nl * nl + nt * nt;
    // With both directions at their peak the squared length is 2, so both forces shrink by about
    // 0.707. Inside the ellipse they stay as they are. Stiffness is applied afterwards and so also
    // scales the limit.
    const float k = lengthSq > 1.0f ? 1.0f / std::sqrt(lengthSq) : 1.0f;

    longForce = fl * tireLoad * k * curves.forward.m_Stiffness;
    latForce = -ft * tireLoad * k * curves.sideways.m_Stiffness;
    if (!std::isfinite(longForce))
        longForce = 0.0f;
    if (!std::isfinite(latForce))
        latForce = 0.0f;
    // The ground pushes back on the wheel, so the torque opposes the longitudinal force: 100 at a
    // radius of 0.5 gives -50. It uses the force after the finite check, so a bad value cannot
    // spread into it.
    wheelTorque = -longForce * wheelRadius;
    alignMoment = 0.0f;
}

namespace
{
// Lower bound for radius, suspension travel, force point distance, wheel mass and sprung mass,
// which keeps them above zero.
const float kWheelMinSize = 1e-5f;
const float kWheelMinDampingRate = 0.001f;
const float kWheelWidth = 0.1f;
const float kWheelMaxBrakeTorque = 1500.0f;
const Vector3f kWheelTravelDirection(0.0f, -1.0f, 0.0f);

WheelCollider& WheelReceiver(void* receiver)
{
    // The pointer is read back as a Component and only then cast down, so the address stays right
    // even if the base does not lie at the start of the object.
    return *static_cast<WheelCollider*>(static_cast<Korva::Component*>(receiver));
}

void WheelHandleLayerChanged(void* receiver, int, MessageData&)
{
    WheelReceiver(receiver).SetupLayer();
}

void WheelHandleForceRecreateCollider(void* receiver, int, MessageData&)
{
    WheelReceiver(receiver).Create(nullptr);
}

void WheelHandleTransformChanged(void* receiver, int, MessageData& data)
{
    WheelReceiver(receiver).TransformChanged((int)(uint32_t)data.data);
}

// Compares the fields exactly, without a tolerance, so even a tiny change is stored.
bool WheelCurvesDiffer(const WheelFrictionCurve& a, const WheelFrictionCurve& b)
{
    return a.m_ExtremumSlip != b.m_ExtremumSlip || a.m_ExtremumValue != b.m_ExtremumValue ||
           a.m_AsymptoteSlip != b.m_AsymptoteSlip || a.m_AsymptoteValue != b.m_AsymptoteValue ||
           a.m_Stiffness != b.m_Stiffness;
}
} // namespace

WheelCollider::WheelCollider(MemLabelId label, ObjectCreationMode mode)
    : Collider(label, mode), m_Center(Vector3f::zero), m_Radius(0.5f), m_SuspensionSpring{35000.0f, 4500.0f, 0.5f},
      m_SuspensionDistance(0.3f), m_ForceAppPointDistance(0.0f), m_Mass(20.0f), m_WheelDampingRate(0.25f),
      m_Curves{WheelFrictionCurve::DefaultForward(), WheelFrictionCurve::DefaultSideways()}
{
}

WheelCollider::~WheelCollider()
{
}

void WheelCollider::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(WheelCollider), kLayerChanged, &WheelHandleLayerChanged, 0);
    Korva::GameObject::RegisterMessageHandler(ClassID(WheelCollider), kForceRecreateCollider,
                                              &WheelHandleForceRecreateCollider, 0);
    Korva::GameObject::RegisterMessageHandler(ClassID(WheelCollider), kTransformChanged, &WheelHandleTransformChanged,
                                              kMessageInt);
}

void WheelCollider::Reset()
{
    Super::Reset();
    m_Center = Vector3f::zero;
    m_Radius = 0.5f;
    m_SuspensionSpring = JointSpring{35000.0f, 4500.0f, 0.5f};
    m_SuspensionDistance = 0.3f;
    m_ForceAppPointDistance = 0.0f;
    m_Mass = 20.0f;
    m_WheelDampingRate = 0.25f;
    m_Curves.forward = WheelFrictionCurve::DefaultForward();
    m_Curves.sideways = WheelFrictionCurve::DefaultSideways();
}

// Goes through the setters, unlike Reset, so a wheel that already has a slot passes the defaults
// on to the vehicle.
void WheelCollider::SmartReset()
{
    Super::SmartReset();
    SetCenter(Vector3f::zero);
    SetRadius(0.5f);
    SetSuspensionSpring(JointSpring{35000.0f, 4500.0f, 0.5f});
    SetSuspensionDistance(0.3f);
    SetForceAppPointDistance(0.0f);
    SetMass(20.0f);
    SetWheelDampingRate(0.25f);
    SetForwardFriction(WheelFrictionCurve::DefaultForward());
    SetSidewaysFriction(WheelFrictionCurve::DefaultSideways());
}

void WheelCollider::CheckConsistency()
{
    Super::CheckConsistency();
    // The target splits the suspension travel in two, and a value outside 0 to 1 would make one of
    // the parts negative.
    m_SuspensionSpring.targetPosition = std::min(std::max(m_SuspensionSpring.targetPosition, 0.0f), 1.0f);
}

void WheelCollider::MainThreadCleanup()
{
    // Must come while the body pointer and slot index are still valid, since the vehicle's
    // pointers to this component are cleared through them.
    Cleanup();
    Super::MainThreadCleanup();
}

void WheelCollider::Deactivate(Korva::DeactivateOperation operation)
{
    Super::Deactivate(operation);
    Cleanup();
}

void WheelCollider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // A live wheel gets its freshly loaded fields through the setters, which write to the vehicle
    // even when the value equals the stored one. Without a slot there is nothing to update.
    if (m_WheelIndex != -1)
    {
        SetCenter(m_Center);
        SetRadius(m_Radius);
        SetSuspensionSpring(m_SuspensionSpring);
        SetSuspensionDistance(m_SuspensionDistance);
        SetForceAppPointDistance(m_ForceAppPointDistance);
        SetMass(m_Mass);
        SetWheelDampingRate(m_WheelDampingRate);
        SetForwardFriction(m_Curves.forward);
        SetSidewaysFriction(m_Curves.sideways);
    }
    Super::AwakeFromLoad(mode);
}

// Only the vertical world scale counts, so a radius of 0.5 under a y scale of -2 gives 1. Without
// a game object the scale is taken as 1.
float WheelCollider::GetGlobalRadius() const
{
    const float s = GetGameObjectPtr() != nullptr ? GetComponentTransform().GetWorldScaleLossy().y : 1.0f;
    return std::max(kWheelMinSize, std::fabs(m_Radius * s));
}

float WheelCollider::GetGlobalSuspensionDistance() const
{
    const float s = GetGameObjectPtr() != nullptr ? GetComponentTransform().GetWorldScaleLossy().y : 1.0f;
    return std::max(kWheelMinSize, std::fabs(m_SuspensionDistance * s));
}

float WheelCollider::GetGlobalForceAppPointDistance() const
{
    const float s = GetGameObjectPtr() != nullptr ? GetComponentTransform().GetWorldScaleLossy().y : 1.0f;
    return std::max(kWheelMinSize, std::fabs(m_ForceAppPointDistance * s));
}

// Returns the vehicle only while this wheel holds a slot on a body with an actor. A non-null
// result therefore also means that m_WheelIndex and m_AttachedRigidbody can be used.
rbk::VehicleNoDrive* WheelCollider::WheelVehicle() const
{
    if (m_WheelIndex == -1 || m_AttachedRigidbody == nullptr || m_AttachedRigidbody->GetActor() == nullptr)
        return nullptr;
    return static_cast<rbk::VehicleNoDrive*>(m_AttachedRigidbody->GetVehicle());
}

void WheelCollider::WakeActor() const
{
    if (m_AttachedRigidbody == nullptr)
        return;
    rbk::RigidDynamic* actor = m_AttachedRigidbody->GetActor();
    if (actor != nullptr && actor->getScene() != nullptr && (actor->getRigidBodyFlags() & rbk::eKINEMATIC) == 0)
        actor->wakeUp();
}

// Takes the wheel centre into the body's local space, relative to the centre of mass, and lowers
// it to its rest position. With a travel of 0.3 and a target of 0.5 it moves down by 0.15, so
// m_Center itself marks the fully compressed wheel. The force point lies below the rest position
// by the radius less the force distance.
void WheelCollider::ComputeWheelCentreOfMassOffset(const Rigidbody& body, const Vector3f& direction, float target,
                                                   float distance, float forceDistance, float radius,
                                                   Vector3f& wheelCentre, Vector3f& forceApplication) const
{
    const Vector3f world = GetComponentTransform().TransformPoint(m_Center);
    const Vector3f local = body.GetGameObject().QueryComponentTransform()->InverseTransformPoint(world);
    const Vector3f centreOfMass =
        body.GetActor() != nullptr ? body.GetActor()->getCMassLocalPose().p : Vector3f::zero;
    wheelCentre = (local - centreOfMass) + direction * (distance * (1.0f - target));
    forceApplication = wheelCentre + direction * (radius - forceDistance);
}

// Needs an attached body and a valid slot, which it does not check. Suspension and tyre forces
// share one application point.
void WheelCollider::ApplyOffsets(rbk::VehicleNoDrive& vehicle) const
{
    Vector3f centre, force;
    ComputeWheelCentreOfMassOffset(*m_AttachedRigidbody, kWheelTravelDirection, m_SuspensionSpring.targetPosition,
                                   GetGlobalSuspensionDistance(), GetGlobalForceAppPointDistance(), GetGlobalRadius(),
                                   centre, force);
    vehicle.setWheelCentreOffset((uint32_t)m_WheelIndex, centre);
    vehicle.setSuspForceAppPointOffset((uint32_t)m_WheelIndex, force);
    vehicle.setTireForceAppPointOffset((uint32_t)m_WheelIndex, force);
}

// Radius and force distance do not move the wheel centre, so the stored centre is read back and
// only the force points below it change.
void WheelCollider::ApplyForceAppPointOffsets(rbk::VehicleNoDrive& vehicle) const
{
    const uint32_t i = (uint32_t)m_WheelIndex;
    const Vector3f centre = vehicle.getWheelSimData(i).wheelCentreOffset;
    const Vector3f force = centre + kWheelTravelDirection * (GetGlobalRadius() - GetGlobalForceAppPointDistance());
    vehicle.setSuspForceAppPointOffset(i, force);
    vehicle.setTireForceAppPointOffset(i, force);
}

void WheelCollider::ApplyTravel(rbk::VehicleNoDrive& vehicle) const
{
    const uint32_t i = (uint32_t)m_WheelIndex;
    // Starts from the current data so that the sprung mass, which is computed elsewhere for all
    // wheels together, is kept.
    rbk::VehicleSuspensionData suspension = vehicle.getSuspensionData(i);
    const float distance = GetGlobalSuspensionDistance();
    suspension.springStrength = m_SuspensionSpring.spring;
    suspension.springDamperRate = m_SuspensionSpring.damper;
    // The two parts add up to the whole travel: a distance of 0.4 with a target of 0.25 gives 0.3
    // of compression and 0.1 of droop.
    suspension.maxCompression = distance * (1.0f - m_SuspensionSpring.targetPosition);
    suspension.maxDroop = distance * m_SuspensionSpring.targetPosition;
    vehicle.setSuspensionData(i, suspension);
}

void WheelCollider::SetCenter(const Vector3f& center)
{
    m_Center = center;
    if (WheelVehicle() != nullptr)
    {
        // Uses the path of a moved transform, because a new centre also shifts the load between
        // the wheels and the sprung masses must follow.
        TransformChanged(Transform::kPositionChanged | Transform::kRotationChanged);
        WakeActor();
    }
}

void WheelCollider::SetRadius(float radius)
{
    m_Radius = radius;
    if (rbk::VehicleNoDrive* vehicle = WheelVehicle())
    {
        ApplyForceAppPointOffsets(*vehicle);
        rbk::VehicleWheelData wheel = vehicle->getWheelData((uint32_t)m_WheelIndex);
        wheel.radius = GetGlobalRadius();
        // Moment of inertia of a solid cylinder about its axle: a mass of 20 and a radius of 0.5
        // give 2.5. It must be renewed whenever mass or radius changes.
        wheel.moi = 0.5f * wheel.mass * wheel.radius * wheel.radius;
        vehicle->setWheelData((uint32_t)m_WheelIndex, wheel);
        WakeActor();
    }
}

void WheelCollider::SetSuspensionSpring(const JointSpring& spring)
{
    if (spring.spring != m_SuspensionSpring.spring || spring.damper != m_SuspensionSpring.damper ||
        spring.targetPosition != m_SuspensionSpring.targetPosition)
        m_SuspensionSpring = spring;
    if (rbk::VehicleNoDrive* vehicle = WheelVehicle())
    {
        ApplyOffsets(*vehicle);
        ApplyTravel(*vehicle);
        WakeActor();
    }
}

void WheelCollider::SetSuspensionDistance(float distance)
{
    m_SuspensionDistance = distance;
    if (rbk::VehicleNoDrive* vehicle = WheelVehicle())
    {
        ApplyOffsets(*vehicle);
        ApplyTravel(*vehicle);
        WakeActor();
    }
}

void WheelCollider::SetForceAppPointDistance(float distance)
{
    m_ForceAppPointDistance = distance;
    if (rbk::VehicleNoDrive* vehicle = WheelVehicle())
    {
        ApplyForceAppPointOffsets(*vehicle);
        WakeActor();
    }
}

void WheelCollider::SetMass(float mass)
{
    if (mass != m_Mass)
        m_Mass = std::max(kWheelMinSize, mass);
    if (rbk::VehicleNoDrive* vehicle = WheelVehicle())
    {
        rbk::VehicleWheelData wheel = vehicle->getWheelData((uint32_t)m_WheelIndex);
        wheel.mass = m_Mass;
        const float radius = GetGlobalRadius();
        wheel.moi = 0.5f * m_Mass * radius * radius;
        vehicle->setWheelData((uint32_t)m_WheelIndex, wheel);
        WakeActor();
    }
}

void WheelCollider::SetWheelDampingRate(float rate)
{
    if (rate != m_WheelDampingRate)
        m_WheelDampingRate = std::max(kWheelMinDampingRate, rate);
    if (rbk::VehicleNoDrive* vehicle = WheelVehicle())
    {
        rbk::VehicleWheelData wheel = vehicle->getWheelData((uint32_t)m_WheelIndex);
        wheel.dampingRate = m_WheelDampingRate;
        vehicle->setWheelData((uint32_t)m_WheelIndex, wheel);
        WakeActor();
    }
}

// No curve data has to be sent to the vehicle: its shader data points at m_Curves, so a change
// made in place is seen by the next tyre force call.
void WheelCollider::SetForwardFriction(const WheelFrictionCurve& curve)
{
    if (WheelCurvesDiffer(curve, m_Curves.forward))
        m_Curves.forward = curve;
    if (WheelVehicle() != nullptr)
        WakeActor();
}

void WheelCollider::SetSidewaysFriction(const WheelFrictionCurve& curve)
{
    if (WheelCurvesDiffer(curve, m_Curves.sideways))
        m_Curves.sideways = curve;
    if (WheelVehicle() != nullptr)
        WakeActor();
}

// Returns -1 if the wheel still has no slot, for instance because it is disabled or has no body.
int WheelCollider::CreateWheelIfNeeded()
{
    if (m_WheelIndex == -1 && GetGameObjectPtr() != nullptr && GetGameObject().IsActive() && m_Enabled)
        Create(nullptr);
    return m_WheelIndex;
}

void WheelCollider::RecreateCollider(const Rigidbody* ignoreRigidbody)
{
    if (GetGameObjectPtr() != nullptr && GetGameObject().IsActive() && m_Enabled)
        Create(ignoreRigidbody);
}

// Looks at the wheel's own game object first and then up through the parents, so the nearest body
// wins. The ignored body is passed over and the search goes on above it, which lets a wheel move
// to another body.
Rigidbody* WheelCollider::FindNewAttachedRigidbody(const Rigidbody* ignoreRigidbody) const
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return nullptr;
    Rigidbody* own = static_cast<Rigidbody*>(gameObject->QueryComponentExactTypeImplementation(ClassID(Rigidbody)));
    if (own != nullptr && own != ignoreRigidbody)
        return own;
    const Transform* transform = gameObject->QueryComponentTransform();
    for (Transform* parent = transform != nullptr ? transform->GetParent() : nullptr; parent != nullptr;
         parent = parent->GetParent())
    {
        Korva::GameObject* parentObject = parent->GetGameObjectPtr();
        if (parentObject == nullptr)
            continue;
        Rigidbody* body =
            static_cast<Rigidbody*>(parentObject->QueryComponentExactTypeImplementation(ClassID(Rigidbody)));
        if (body != nullptr && body != ignoreRigidbody)
            return body;
    }
    return nullptr;
}

void WheelCollider::Create(const Rigidbody* ignoreRigidbody)
{
    // The old slot is given up before the search, so a wheel that finds no body ends up without
    // one instead of staying on its former vehicle.
    if (m_WheelIndex != -1)
        Cleanup();
    if (FindNewAttachedRigidbody(ignoreRigidbody) == nullptr)
    {
        DebugStringToFile("WheelCollider requires an attached Rigidbody to function.", 0, __FILE__, __LINE__, kError,
                          GetInstanceID());
        return;
    }
    FinalizeWheelCreate(ignoreRigidbody);
}

void WheelCollider::FinalizeWheelCreate(const Rigidbody* ignoreRigidbody)
{
    Rigidbody* body = FindNewAttachedRigidbody(ignoreRigidbody);
    if (body == nullptr)
        return;
    // The actor must exist before the vehicle, since the offsets need its centre of mass and setup
    // is given the actor.
    body->Create(true);
    m_AttachedRigidbody = body;
    if (body->GetActor() == nullptr)
    {
        DebugStringToFile("Could not create actor. Maybe you are using too many colliders or rigidbodies in your scene?",
                          0, __FILE__, __LINE__, kError, GetInstanceID());
        return;
    }
    // A slot left by a removed wheel is taken first, which avoids rebuilding the vehicle and
    // copying its wheels.
    if (rbk::VehicleNoDrive* vehicle = static_cast<rbk::VehicleNoDrive*>(body->GetVehicle()))
        for (uint32_t i = 0; i < vehicle->getNbWheels(); ++i)
            if (vehicle->getIsWheelDisabled(i))
            {
                AddWheelToExistingVehicle(*body, *vehicle, i);
                return;
            }
    AddWheelToRecreatedVehicle(*body);
}

// Adds a wheel by allocating a vehicle with one slot more and moving the old wheels across at the
// same indices, so the m_WheelIndex of the other components stays right. The new wheel gets the
// last slot, n.
void WheelCollider::AddWheelToRecreatedVehicle(Rigidbody& body)
{
    rbk::VehicleNoDrive* old = static_cast<rbk::VehicleNoDrive*>(body.GetVehicle());
    const uint32_t n = old != nullptr ? old->getNbWheels() : 0;
    // Disabled slots have been tried before, so at this point all slots are in use.
    if (n == (uint32_t)kMaxWheels)
    {
        DebugStringToFile("Could not create wheel collider.  Maximum number of wheels per actor is 20.", 0, __FILE__,
                          __LINE__, kError, GetInstanceID());
        m_AttachedRigidbody = nullptr;
        return;
    }
    rbk::VehicleNoDrive* vehicle = rbk::VehicleNoDrive::allocate(n + 1);
    if (vehicle == nullptr)
    {
        m_AttachedRigidbody = nullptr;
        return;
    }
    rbk::VehicleWheelQueryResult* oldResults = static_cast<rbk::VehicleWheelQueryResult*>(body.GetVehicleQueryResults());
    rbk::VehicleWheelQueryResult* results = new rbk::VehicleWheelQueryResult[n + 1];
    for (uint32_t j = 0; j < n && oldResults != nullptr; ++j)
        results[j] = oldResults[j];
    delete[] oldResults;
    // Read before the body receives the new index, because the old registry entry is removed by
    // this number at the end.
    const int oldIndex = body.GetVehicleIndex();
    body.SetVehicle(vehicle, results);
    const int index = AddVehicle(vehicle, n + 1, results);
    // Must be set before the new wheel is added, since that step puts the body's vehicle index
    // into the wheel's filter data.
    body.SetVehicleIndex(index);
    vehicle->setMinLongSlipDenominator(4.0f);
    if (old != nullptr)
    {
        vehicle->setTireLoadFilterData(old->getTireLoadFilterData());
        for (uint32_t j = 0; j < n; ++j)
        {
            vehicle->copyWheel(*old, j, j);
            if (old->getIsWheelDisabled(j))
                vehicle->disableWheel(j);
            rbk::FilterData data = old->getSceneQueryFilterData(j);
            // The lower half of the word stays and the upper half receives the new index plus one:
            // index 2 is stored as 3 in the upper 16 bits.
            data.word2 = (data.word2 & 0xFFFFu) | ((uint32_t)(index + 1) << 16);
            vehicle->setSceneQueryFilterData(j, data);
        }
    }
    AddWheelToExistingVehicle(body, *vehicle, n);
    vehicle->setup(body.GetActor());
    // Carries over rotation speed and angle so that wheels already turning keep their motion when
    // another wheel is added.
    if (old != nullptr)
        for (uint32_t j = 0; j < n; ++j)
        {
            vehicle->setWheelRotationSpeed(j, old->getWheelRotationSpeed(j));
            vehicle->setWheelRotationAngle(j, old->getWheelRotationAngle(j));
            vehicle->setTireForceShaderData(j, old->getTireForceShaderData(j));
        }
    vehicle->setTireForceShaderData(n, &m_Curves);
    vehicle->setTireForceShaderFunction(&VehicleComputeTireForce);
    if (old != nullptr)
    {
        // The old vehicle can go only now, because the copies above read from it. It leaves the
        // registry before its memory is freed.
        RemoveVehicle(old, (uint32_t)oldIndex);
        old->free();
        // Removing the old entry may have moved this vehicle: the registry wrote its index into the body.
    }
}

void WheelCollider::AddWheelToExistingVehicle(Rigidbody& body, rbk::VehicleNoDrive& vehicle, uint32_t index)
{
    vehicle.enableWheel(index);
    vehicle.setSubStepCount(5.0f, 5, 1);
    // Set before ApplyOffsets below, which uses it as the slot to write to.
    m_WheelIndex = (int)index;
    const float r = GetGlobalRadius();
    const float d = GetGlobalSuspensionDistance();
    const float t = m_SuspensionSpring.targetPosition;

    rbk::VehicleSuspensionData suspension;
    suspension.springStrength = m_SuspensionSpring.spring;
    suspension.springDamperRate = m_SuspensionSpring.damper;
    suspension.maxCompression = d * (1.0f - t);
    suspension.maxDroop = d * t;
    // A provisional value: the common update at the end replaces the full body mass with this
    // wheel's share.
    suspension.sprungMass = body.GetMass();
    vehicle.setSuspensionData(index, suspension);

    rbk::VehicleWheelData wheel;
    wheel.radius = r;
    wheel.width = kWheelWidth;
    wheel.mass = std::max(kWheelMinSize, m_Mass);
    wheel.moi = 0.5f * wheel.mass * r * r;
    wheel.dampingRate = m_WheelDampingRate;
    wheel.maxBrakeTorque = kWheelMaxBrakeTorque;
    wheel.maxHandBrakeTorque = 0.0f;
    wheel.maxSteer = 0.0f;
    wheel.toeAngle = 0.0f;
    vehicle.setWheelData(index, wheel);
    vehicle.setTireData(index, rbk::VehicleTireData());
    vehicle.setSuspTravelDirection(index, kWheelTravelDirection);
    ApplyOffsets(vehicle);
    // The common mass update finds the component through this pointer and skips slots without one,
    // so it has to be set before that call.
    vehicle.setWheelUserData(index, this);
    vehicle.setWheelShapeMapping(index, -1);

    uint32_t word1 = 0, word3 = 0;
    SelfPointerToWords(word1, word3);
    // Word 0 holds the layer, words 1 and 3 hold the pointer to this component, and the upper half
    // of word 2 holds the vehicle index plus one, so index 0 gives 65536.
    vehicle.setSceneQueryFilterData(index, rbk::FilterData((uint32_t)GetGameObject().GetLayer(), word1,
                                                           (uint32_t)(body.GetVehicleIndex() + 1) * 65536u, word3));
    UpdateVehicleSpringCMOffsetsAndMasses(&body, &vehicle, body.GetMass());
    vehicle.setTireForceShaderData(index, &m_Curves);
}

// Refreshes offsets and sprung masses of all enabled wheels, because a change to one wheel shifts
// the load on the others. The wheels are packed into arrays without gaps: with slot 1 of three
// disabled, slots holds 0 and 2 and count is 2.
void WheelCollider::UpdateVehicleSpringCMOffsetsAndMasses(Rigidbody* body, rbk::VehicleNoDrive* vehicle, float mass)
{
    if (body == nullptr || vehicle == nullptr)
        return;
    Vector3f offsets[kMaxWheels];
    uint32_t slots[kMaxWheels];
    uint32_t count = 0;
    for (uint32_t i = 0; i < vehicle->getNbWheels() && count < (uint32_t)kMaxWheels; ++i)
    {
        if (vehicle->getIsWheelDisabled(i))
            continue;
        WheelCollider* wheel = static_cast<WheelCollider*>(vehicle->getWheelUserData(i));
        if (wheel == nullptr)
            continue;
        Vector3f centre, force;
        wheel->ComputeWheelCentreOfMassOffset(*body, kWheelTravelDirection, wheel->m_SuspensionSpring.targetPosition,
                                              wheel->GetGlobalSuspensionDistance(),
                                              wheel->GetGlobalForceAppPointDistance(), wheel->GetGlobalRadius(),
                                              centre, force);
        vehicle->setWheelCentreOffset(i, centre);
        vehicle->setSuspForceAppPointOffset(i, force);
        vehicle->setTireForceAppPointOffset(i, force);
        offsets[count] = centre;
        slots[count] = i;
        ++count;
    }
    if (count == 0)
        return;
    float masses[kMaxWheels];
    // If the solver fails or gives any wheel a negative mass, its whole result is dropped and the
    // wheels share the mass equally: 1200 on 3 wheels is 400 each. After a failure the masses
    // array is not read.
    bool negative = !rbk::VehicleComputeSprungMasses(count, offsets, Vector3f::zero, mass, 1, masses);
    for (uint32_t k = 0; k < count && !negative; ++k)
        negative = masses[k] < 0.0f;
    for (uint32_t k = 0; k < count; ++k)
    {
        rbk::VehicleSuspensionData suspension = vehicle->getSuspensionData(slots[k]);
        suspension.sprungMass = std::max(kWheelMinSize, negative ? mass / (float)count : masses[k]);
        vehicle->setSuspensionData(slots[k], suspension);
    }
}

void WheelCollider::TransformChanged(int changeMask)
{
    if ((changeMask & Transform::kParentingChanged) != 0)
    {
        // A new parent matters only if it leads to another body; then the wheel leaves its old
        // vehicle and is created again on the new one.
        if (FindNewAttachedRigidbody(nullptr) != m_AttachedRigidbody)
            RecreateCollider(nullptr);
        return;
    }
    rbk::VehicleNoDrive* vehicle = WheelVehicle();
    if (vehicle == nullptr)
        return;
    ApplyOffsets(*vehicle);
    UpdateVehicleSpringCMOffsetsAndMasses(m_AttachedRigidbody, vehicle, m_AttachedRigidbody->GetMass());
    // Radius and travel depend on the world scale, so they are renewed only when it changed; the
    // offsets above are needed for any movement.
    if ((changeMask & Transform::kScaleChanged) != 0)
    {
        rbk::VehicleWheelData wheel = vehicle->getWheelData((uint32_t)m_WheelIndex);
        wheel.radius = GetGlobalRadius();
        wheel.moi = 0.5f * wheel.mass * wheel.radius * wheel.radius;
        vehicle->setWheelData((uint32_t)m_WheelIndex, wheel);
        ApplyTravel(*vehicle);
    }
    WakeActor();
}

// Gives the slot back but leaves it in the vehicle as disabled, so the other wheels keep their
// indices and a later wheel can reuse it. A second call returns at once because the index is
// already -1.
void WheelCollider::Cleanup()
{
    if (m_WheelIndex == -1)
        return;
    Rigidbody* body = m_AttachedRigidbody;
    if (body != nullptr)
        if (rbk::VehicleNoDrive* vehicle = static_cast<rbk::VehicleNoDrive*>(body->GetVehicle()))
        {
            const uint32_t slot = (uint32_t)m_WheelIndex;
            if (slot < vehicle->getNbWheels())
            {
                // Both pointers lead into this component and must not outlive it.
                vehicle->setWheelUserData(slot, nullptr);
                vehicle->setTireForceShaderData(slot, nullptr);
                vehicle->disableWheel(slot);
            }
            bool anyEnabled = false;
            for (uint32_t i = 0; i < vehicle->getNbWheels(); ++i)
                anyEnabled = anyEnabled || !vehicle->getIsWheelDisabled(i);
            // The last wheel takes the vehicle with it: first out of the registry, then freed
            // together with the result buffer. The body's pointers and index are cleared so that
            // the next wheel starts a new vehicle.
            if (!anyEnabled)
            {
                if (body->GetVehicleIndex() >= 0)
                    RemoveVehicle(vehicle, (uint32_t)body->GetVehicleIndex());
                vehicle->free();
                delete[] static_cast<rbk::VehicleWheelQueryResult*>(body->GetVehicleQueryResults());
                body->SetVehicle(nullptr, nullptr);
                body->SetVehicleIndex(-1);
            }
        }
    m_AttachedRigidbody = nullptr;
    m_WheelIndex = -1;
}

void WheelCollider::SetupLayer()
{
    if (rbk::VehicleNoDrive* vehicle = WheelVehicle())
    {
        rbk::FilterData data = vehicle->getSceneQueryFilterData((uint32_t)m_WheelIndex);
        // Only the layer word is replaced; the component pointer and the vehicle index in the
        // other words have to survive.
        data.word0 = (uint32_t)GetGameObject().GetLayer();
        vehicle->setSceneQueryFilterData((uint32_t)m_WheelIndex, data);
    }
}
