/*
 * Checks how particle hits are collected in two alternating arrays and turned into messages
 * between the particle system and the objects it hit. A frame adds events to the current array,
 * sorts it, swaps the arrays and sends from the one just filled, so sending before a swap delivers
 * nothing. The fixture gives the system and the hit bodies a script that logs what it receives,
 * and the tests compare that log as pairs of receiver and sent object.
 */
#include <gtest/gtest.h>

#include <vector>

#include "../BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/ParticleSystem/ParticleCollisionEvents.h"

namespace
{
// Script components (catch-all receivers) stand for the particle system and for the scripts of hit objects; plain
// components stand for the colliders and rigidbodies that were hit.
class ParticleCollisionEventsTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void SetUp() override
    {
        // The event log is shared between tests, so entries left by an earlier one are dropped
        // first.
        TestEvents().clear();
        m_System = NewReceiver("Particles");
        // Events are sent on behalf of this component, which must belong to a game object for
        // messages to go out.
        m_Owner = m_System->QueryComponentImplementation(kTestScriptClassID);
    }
    void TearDown() override
    {
        for (Korva::GameObject* gameObject : m_GameObjects)
            DestroyHierarchy(gameObject);
    }

    // A game object with a script that records every script message.
    Korva::GameObject* NewReceiver(const char* name)
    {
        Korva::GameObject* gameObject = NewGameObject(name);
        m_GameObjects.push_back(gameObject);
        AddTestComponent<TestScript>(*gameObject);
        return gameObject;
    }

    // A plain component on the game object; instanceID 0 takes the next run-time ID.
    static int AddHitComponent(Korva::GameObject& gameObject, int instanceID = 0)
    {
        Object* object = Object::Produce(kTestHandlerCClassID, instanceID, kMemBaseObject, kCreateObjectDefault);
        Korva::Component* component = static_cast<Korva::Component*>(object);
        component->Reset();
        gameObject.AddComponentInternal(component);
        // The ID is read back from the object, since with 0 passed in it is known only after
        // creation.
        return component->GetInstanceID();
    }

    static ParticleCollisionEvent Hit(int colliderID, int otherObjectID)
    {
        return ParticleCollisionEvent(Vector3f(1, 2, 3), Vector3f(0, 1, 0), Vector3f(0, -4, 0), colliderID,
                                      otherObjectID);
    }

    // The receiving script's game object and the game object sent as the message's data, per message.
    struct Delivery
    {
        Korva::GameObject* receiver;
        Korva::GameObject* data;
        bool operator==(const Delivery& other) const { return receiver == other.receiver && data == other.data; }
    };
    static std::vector<Delivery> Deliveries()
    {
        std::vector<Delivery> deliveries;
        for (const TestEvent& event : TestEvents())
        {
            EXPECT_EQ(kParticleCollisionEvent.messageID, event.value);
            EXPECT_EQ(ClassID(GameObject), event.payloadType);
            // The log holds the ID of the receiving script component, which is looked up to find
            // its game object. The component must therefore still be loaded when this runs.
            Korva::Component* receiver = static_cast<Korva::Component*>(Object::IDToPointer(event.instanceID));
            deliveries.push_back(
                Delivery{receiver->GetGameObjectPtr(), reinterpret_cast<Korva::GameObject*>(event.payload)});
        }
        return deliveries;
    }

    // One frame: the job adds and sorts, the main thread swaps and sends.
    void RunFrame(CollisionEvents& events, const std::vector<ParticleCollisionEvent>& hits)
    {
        for (const ParticleCollisionEvent& hit : hits)
            events.AddEvent(hit);
        // The sort works on the current array, so it has to come before the swap that makes this
        // array the one to send.
        events.SortCollisionEventThreadArray();
        events.SwapCollisionEventArrays();
        events.SendCollisionEvents(*m_Owner);
    }

    std::vector<Korva::GameObject*> m_GameObjects;
    Korva::GameObject* m_System = nullptr;
    Korva::Component* m_Owner = nullptr;
};

TEST_F(ParticleCollisionEventsTest, ManyHitsOnOneBodyGiveOneMessageEachWay)
{
    Korva::GameObject* body = NewReceiver("Body");
    const int bodyID = AddHitComponent(*body);
    const int colliders[2] = {AddHitComponent(*body), AddHitComponent(*body)};

    CollisionEvents events;
    std::vector<ParticleCollisionEvent> hits;
    // The hits alternate between two colliders but name the same body as the other object. That ID
    // decides the grouping, so ten hits give one message to the system and one to the body.
    for (int i = 0; i < 10; ++i)
        hits.push_back(Hit(colliders[i % 2], bodyID));
    RunFrame(events, hits);

    const std::vector<Delivery> expected = {{m_System, body}, {body, m_System}};
    EXPECT_EQ(expected, Deliveries());
}

TEST_F(ParticleCollisionEventsTest, SendsInAscendingIDOrderAndSkipsObjectsThatAreNotLoaded)
{
    Korva::GameObject* a = NewReceiver("A");
    Korva::GameObject* b = NewReceiver("B");
    // A component without a game object is skipped too.
    Korva::GameObject* detachedOwner = NewReceiver("Detached");
    const int detached = AddHitComponent(*detachedOwner);
    GameObjectTestAccess::SetOwner(*static_cast<Korva::Component*>(Object::IDToPointer(detached)), nullptr);
    // Stored objects' IDs, given explicitly; nothing takes a run-time ID after them in this test.
    ASSERT_EQ(nullptr, Object::IDToPointer(-10));
    ASSERT_EQ(nullptr, Object::IDToPointer(42));
    ASSERT_EQ(-10, AddHitComponent(*a, -10));
    ASSERT_EQ(42, AddHitComponent(*b, 42));
    const int missing = 7;
    ASSERT_EQ(nullptr, Object::IDToPointer(missing));

    CollisionEvents events;
    // The hits are added out of order, with 42 and the missing ID twice. After sorting, -10 comes
    // before 42, the repeats collapse and the two IDs that lead to no game object drop out, which
    // leaves four messages.
    RunFrame(events, {Hit(42, 42), Hit(missing, missing), Hit(detached, detached), Hit(-10, -10), Hit(42, 42),
                      Hit(missing, missing)});

    const std::vector<Delivery> expected = {{m_System, a}, {a, m_System}, {m_System, b}, {b, m_System}};
    EXPECT_EQ(expected, Deliveries());
    // The component gets its game object back before TearDown destroys the hierarchy.
    GameObjectTestAccess::SetOwner(*static_cast<Korva::Component*>(Object::IDToPointer(detached)), detachedOwner);
}

TEST_F(ParticleCollisionEventsTest, SwapSendsLastFramesEventsAndEmptiesTheNewCurrentArray)
{
    Korva::GameObject* body = NewReceiver("Body");
    const int bodyID = AddHitComponent(*body);

    CollisionEvents events;
    EXPECT_EQ(0, events.currentArray);
    // These IDs need no loaded objects, because only their order in the array is checked. They are
    // signed, so -3 sorts ahead of 2 and 5.
    events.AddEvent(Hit(5, 5));
    events.AddEvent(Hit(-3, -3));
    events.AddEvent(Hit(2, 2));
    events.SortCollisionEventThreadArray();
    ASSERT_EQ(3u, events.collisionEvents[0].size());
    EXPECT_EQ(-3, events.collisionEvents[0][0].otherObjectID);
    EXPECT_EQ(2, events.collisionEvents[0][1].otherObjectID);
    EXPECT_EQ(5, events.collisionEvents[0][2].otherObjectID);
    EXPECT_EQ(Vector3f(0, -4, 0), events.collisionEvents[0][0].velocity);

    // Nothing has been swapped in yet: nothing is sent.
    events.SendCollisionEvents(*m_Owner);
    EXPECT_TRUE(TestEvents().empty());

    events.SwapCollisionEventArrays();
    EXPECT_EQ(1, events.currentArray);
    EXPECT_TRUE(events.collisionEvents[1].empty());
    EXPECT_EQ(3u, events.collisionEvents[0].size());

    // The next frame's events go to the new current array while the old ones are sent.
    events.AddEvent(Hit(bodyID, bodyID));
    EXPECT_EQ(1u, events.collisionEvents[1].size());
    // Array 0 becomes current again and is emptied, so its three events are dropped without having
    // been sent. Only the hit on the body is left to send.
    events.SwapCollisionEventArrays();
    EXPECT_EQ(0, events.currentArray);
    EXPECT_TRUE(events.collisionEvents[0].empty());
    events.SendCollisionEvents(*m_Owner);
    const std::vector<Delivery> expected = {{m_System, body}, {body, m_System}};
    EXPECT_EQ(expected, Deliveries());

    events.AddEvent(Hit(1, 1));
    events.Clear();
    EXPECT_TRUE(events.collisionEvents[0].empty());
    EXPECT_TRUE(events.collisionEvents[1].empty());
    // Clear has to release the memory too; merely removing the events would leave the capacity
    // above zero.
    EXPECT_EQ(0u, events.collisionEvents[0].capacity());
    EXPECT_EQ(0u, events.collisionEvents[1].capacity());
}

TEST_F(ParticleCollisionEventsTest, AnOwnerWithoutGameObjectSendsNothing)
{
    Korva::GameObject* body = NewReceiver("Body");
    const int bodyID = AddHitComponent(*body);
    CollisionEvents events;
    events.AddEvent(Hit(bodyID, bodyID));
    events.SwapCollisionEventArrays();
    // The body is loaded and has a script, so the owner's missing game object is the one thing
    // that keeps the log empty.
    GameObjectTestAccess::SetOwner(*m_Owner, nullptr);
    events.SendCollisionEvents(*m_Owner);
    GameObjectTestAccess::SetOwner(*m_Owner, m_System);
    EXPECT_TRUE(TestEvents().empty());
}
}
