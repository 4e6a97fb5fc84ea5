/*
 * Declares the shared base and four concrete effectors. The base owns the contact records, the
 * layer mask and a random source, and routes library events to virtual callbacks; a derived class
 * chooses its path by what UseContactUpdate returns. Area, point and surface effectors work from
 * the stored records at each update, while the platform effector settles a contact when it begins
 * and stores nothing. CheckConsistency brings the public settings into the ranges the callbacks
 * count on.
 */
#pragma once

// The effectors: components that act on whatever touches their game object's colliders marked used-by-effector.
// The contact listener hands them its contacts first; those that act continuously keep a list of current contacts
// and act once per fixed step, before the world step.
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Random.h"
#include "Runtime/Utilities/BitField.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

// Forward declarations are enough, as this header uses these types only through pointers and
// references.
class b2Body;
class b2Contact;
class b2Fixture;
struct b2Vec2;
class Collider2D;

class Effector2D : public Behaviour
{
    REGISTER_DERIVED_CLASS(Effector2D, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    // One library contact between an effector collider and another fixture.
    struct EffectorContact
    {
        // The collider's body, or the fixture's body when the collider gives none.
        b2Body* effectorBody;
        Collider2D* effectorCollider;
        b2Fixture* effectorFixture;
        // Needed together with the fixture to get the bounds of one child of the shape.
        int effectorChildIndex;
        b2Body* otherBody;
        // Null when the other fixture carries no collider; otherBody is filled even then.
        Collider2D* otherCollider;
        b2Fixture* otherFixture;
        int otherChildIndex;
        // Owned by the library and valid only until EndContact, which removes the stored record.
        b2Contact* contact;
        // The contact's normal points from the effector's side only when this is set.
        bool effectorIsFixtureA;
    };

    Effector2D(MemLabelId label, ObjectCreationMode mode);
    ~Effector2D() override;

    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;
    void MainThreadCleanup() override;

    // The contact hooks an effector acts in; by default it ignores them.
    virtual void BeginContactCallback(EffectorContact&) {}
    // Reached only while the effector is enabled, with a record made for that call.
    virtual void PreSolveContactCallback(EffectorContact&) {}
    // Takes the time step in seconds and works on the list from GetContacts.
    virtual void ContactUpdateCallback(float) {}
    // Decides both whether the manager registers the effector and whether contacts are stored. The
    // answer should stay the same for the object's life, or adding and removing would no longer
    // match.
    virtual bool UseContactUpdate() const = 0;
    // Returning true makes the mask test refuse every pair of this effector.
    virtual bool IgnoreContacts() const { return false; }
    virtual bool RequiresCollider() const { return true; }
    virtual bool DesignedForTrigger() const = 0;
    // The opposite of the trigger answer unless overridden, so an effector meant for both has to
    // override this.
    virtual bool DesignedForNonTrigger() const { return !DesignedForTrigger(); }
    // Has the enabled colliders used by this effector rebuild their contacts, so that pairs
    // already touching are seen again.
    virtual void RecalculateContacts();

    // The contact listener's hooks.
    static void BeginContact(b2Contact* contact);
    static void PreSolveContact(b2Contact* contact);
    static void EndContact(b2Contact* contact);
    // The contact filter's test for colliders used by an effector with a collider mask.
    static bool CheckEffectorColliderMask(Collider2D* colliderA, Collider2D* colliderB);

    bool GetUseColliderMask() const { return m_UseColliderMask; }
    void SetUseColliderMask(bool use) { m_UseColliderMask = use; }
    uint32_t GetColliderMask() const { return m_ColliderMask.m_Bits; }
    // Changes the stored bits only; contacts that already exist are not recalculated here.
    void SetColliderMask(uint32_t mask) { m_ColliderMask.m_Bits = mask; }

    // Stays empty for an effector whose UseContactUpdate is false.
    const dynamic_array<EffectorContact>& GetContacts() const { return m_Contacts; }
    ListNode<Effector2D>& GetEffectorNode() { return m_EffectorNode; }
    Rand& GetRandom() { return m_Random; }

protected:
    // A force on a dynamic body (woken), at a world point or, without one, at its centre of mass.
    static void ApplyForce(b2Body* body, const b2Vec2& force, const b2Vec2* point);
    // Linear and angular drag on a body that is not static.
    static void ApplyDrag(b2Body* body, float timeStep, float drag, float angularDrag);

    bool m_UseColliderMask;
    // One bit per layer, all set by default, so every layer from 0 to 31 is accepted.
    BitField m_ColliderMask;

private:
    static void ProcessBeginContact(Collider2D* effectorCollider, Collider2D* otherCollider, b2Contact* contact,
                                    bool effectorIsA);
    static void ProcessPreSolveContact(Collider2D* effectorCollider, Collider2D* otherCollider, b2Contact* contact,
                                       bool effectorIsA);
    // One direction of the public test, which calls it twice with the colliders swapped.
    static bool ProcessCheckEffectorColliderMask(Collider2D* collider, Collider2D* other);
    static EffectorContact MakeContact(Collider2D* effectorCollider, Collider2D* otherCollider, b2Contact* contact,
                                       bool effectorIsA);

    // Holds one record per touching fixture pair, so one body may appear several times.
    dynamic_array<EffectorContact> m_Contacts;
    ListNode<Effector2D> m_EffectorNode;
    // Starts from 0 in each effector and moves on with every draw of a variation.
    Rand m_Random;
};

class AreaEffector2D : public Effector2D
{
    REGISTER_DERIVED_CLASS(AreaEffector2D, Effector2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    AreaEffector2D(MemLabelId label, ObjectCreationMode mode);
    static void InitializeClass();
    static void CleanupClass() {}

    void Reset() override;
    void CheckConsistency() override;
    void ContactUpdateCallback(float timeStep) override;
    bool UseContactUpdate() const override { return true; }
    bool DesignedForTrigger() const override { return true; }

    // When false, the z rotation of the game object is added to the angle, so the force turns with
    // it.
    bool m_UseGlobalAngle;
    // In degrees, counterclockwise from the x axis: 90 pushes up.
    float m_ForceAngle;
    float m_ForceMagnitude;
    // Multiplied by a random draw and added to the magnitude.
    float m_ForceVariation;
    float m_Drag;
    float m_AngularDrag;
    // 1 applies the force at the centre of the touched shape's bounds, 0 at the body's centre of
    // mass.
    uint8_t m_ForceTarget;
};

class PointEffector2D : public Effector2D
{
    REGISTER_DERIVED_CLASS(PointEffector2D, Effector2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    PointEffector2D(MemLabelId label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;
    void ContactUpdateCallback(float timeStep) override;
    bool UseContactUpdate() const override { return true; }
    bool DesignedForTrigger() const override { return true; }

    // Positive pushes away from the source, negative pulls towards it.
    float m_ForceMagnitude;
    float m_ForceVariation;
    // Multiplies the distance before the falloff; products below 1 count as 1.
    float m_DistanceScale;
    float m_Drag;
    float m_AngularDrag;
    // 1 starts from the centre of the effector shape's bounds, 0 from its body or transform
    // position.
    uint8_t m_ForceSource;
    uint8_t m_ForceTarget;
    // 0 keeps the force constant, 1 divides it by the scaled distance, 2 by its square.
    uint8_t m_ForceMode;
};

class PlatformEffector2D : public Effector2D
{
    REGISTER_DERIVED_CLASS(PlatformEffector2D, Effector2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    PlatformEffector2D(MemLabelId label, ObjectCreationMode mode);
    static void InitializeClass();
    static void CleanupClass() {}

    void Reset() override;
    void CheckConsistency() override;
    // The only point where this effector acts: a contact is judged once as it begins, not again
    // while it lasts.
    void BeginContactCallback(EffectorContact& contact) override { CalculateContactState(contact); }
    bool UseContactUpdate() const override { return false; }
    bool DesignedForTrigger() const override { return false; }

    // The one-way and side rules for a contact that starts touching.
    void CalculateContactState(EffectorContact& contact) const;

    bool m_UseOneWay;
    // False removes friction from contacts on the platform's sides; m_UseSideBounce does the same
    // for restitution.
    bool m_UseSideFriction;
    bool m_UseSideBounce;
    // Degrees by which a normal may differ from level and still count as a side, from 0 to just
    // under 90.
    float m_SideAngleVariance;
};

class SurfaceEffector2D : public Effector2D
{
    REGISTER_DERIVED_CLASS(SurfaceEffector2D, Effector2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    SurfaceEffector2D(MemLabelId label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;
    // Applies the friction and bounce flags; the motion itself comes from ContactUpdateCallback.
    void BeginContactCallback(EffectorContact& contact) override;
    void ContactUpdateCallback(float timeStep) override;
    bool UseContactUpdate() const override { return true; }
    bool DesignedForTrigger() const override { return false; }

    float m_Speed;
    float m_SpeedVariation;
    // Share of the speed difference closed by each contact in one step, from 0 to 1.
    float m_ForceScale;
    // Applies the impulse at the first contact point, if there is one, instead of the centre of
    // mass.
    bool m_UseContactForce;
    bool m_UseFriction;
    bool m_UseBounce;
};

template<class TransferFunction>
void Effector2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_UseColliderMask, "m_UseColliderMask", (TransferMetaFlags)1);
    // Pads after the one-byte flag so that the mask starts on an aligned offset.
    transfer.Align();
    transfer.Transfer(m_ColliderMask, "m_ColliderMask", (TransferMetaFlags)1);
}

template<class TransferFunction>
void AreaEffector2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_UseGlobalAngle, "m_UseGlobalAngle");
    transfer.Align();
    transfer.Transfer(m_ForceAngle, "m_ForceAngle");
    transfer.Transfer(m_ForceMagnitude, "m_ForceMagnitude");
    transfer.Transfer(m_ForceVariation, "m_ForceVariation");
    transfer.Transfer(m_Drag, "m_Drag");
    transfer.Transfer(m_AngularDrag, "m_AngularDrag");
    transfer.Transfer(m_ForceTarget, "m_ForceTarget");
    transfer.Align();
    // Must follow the reads above: data of version 1 gets a global angle whatever value the flag
    // had before.
    if (transfer.IsOldVersion(1))
        m_UseGlobalAngle = true;
}

template<class TransferFunction>
void PointEffector2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_ForceMagnitude, "m_ForceMagnitude");
    transfer.Transfer(m_ForceVariation, "m_ForceVariation");
    transfer.Transfer(m_DistanceScale, "m_DistanceScale");
    transfer.Transfer(m_Drag, "m_Drag");
    transfer.Transfer(m_AngularDrag, "m_AngularDrag");
    transfer.Transfer(m_ForceSource, "m_ForceSource");
    transfer.Transfer(m_ForceTarget, "m_ForceTarget");
    transfer.Transfer(m_ForceMode, "m_ForceMode");
    // The three one-byte selectors are written together and padded once at the end.
    transfer.Align();
}

template<class TransferFunction>
void PlatformEffector2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_UseOneWay, "m_UseOneWay");
    transfer.Transfer(m_UseSideFriction, "m_UseSideFriction");
    transfer.Transfer(m_UseSideBounce, "m_UseSideBounce");
    transfer.Align();
    transfer.Transfer(m_SideAngleVariance, "m_SideAngleVariance");
}

template<class TransferFunction>
void SurfaceEffector2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Speed, "m_Speed");
    transfer.Transfer(m_SpeedVariation, "m_SpeedVariation");
    transfer.Transfer(m_ForceScale, "m_ForceScale");
    transfer.Transfer(m_UseContactForce, "m_UseContactForce");
    transfer.Transfer(m_UseFriction, "m_UseFriction");
    transfer.Transfer(m_UseBounce, "m_UseBounce");
    transfer.Align();
}

void RegisterClass_Effector2D();
void RegisterClass_AreaEffector2D();
void RegisterClass_PointEffector2D();
void RegisterClass_PlatformEffector2D();
void RegisterClass_SurfaceEffector2D();
