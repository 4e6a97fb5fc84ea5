/*
 * Checks the callbacks registered on an object: they run newest first, are removed by the pair of
 * function and user data, and may remove themselves while being invoked. Each callback appends to
 * gCalls, and the tests compare the resulting tags. The last test works on EventManager directly
 * to see its entries reused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ObjectTestSupport.h"
#include "Runtime/BaseClasses/EventManager.h"

namespace
{
struct Call
{
    int tag;
    int kind;
};
std::vector<Call> gCalls;
Object* gSender = nullptr;

// The user data points to an int of the fixture's m_Tags, whose value becomes the tag in the log.
void Record(void* userData, void* sender, int kind)
{
    EXPECT_EQ(sender, gSender);
    gCalls.push_back({*static_cast<int*>(userData), kind});
}

// Notes the call first, then removes the very entry being invoked, so the invocation must not
// depend on that entry afterwards.
void RemoveSelf(void* userData, void* sender, int kind)
{
    Record(userData, sender, kind);
    static_cast<Object*>(sender)->RemoveEvent(RemoveSelf, userData);
}

class ObjectEvents : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializeTestClasses();
        m_Object = Object::Produce(kTestConcreteClassID, 0, kMemBaseObject, kCreateObjectDefault);
        gSender = m_Object;
        gCalls.clear();
    }
    void TearDown() override { DestroySingleObject(m_Object); }

    std::vector<int> Tags() const
    {
        std::vector<int> tags;
        for (const Call& call : gCalls)
            tags.push_back(call.tag);
        return tags;
    }

    Object* m_Object = nullptr;
    // The address of an element tells registrations apart; its value equals its index and shows up
    // in the log.
    int m_Tags[4] = {0, 1, 2, 3};
};

TEST_F(ObjectEvents, InvokedNewestFirstWithTheirKind)
{
    for (int& tag : m_Tags)
        m_Object->AddEvent(Record, &tag);
    m_Object->InvokeEvent(EventManager::kRendererBecameVisible);
    EXPECT_EQ(Tags(), (std::vector<int>{3, 2, 1, 0}));
    for (const Call& call : gCalls)
        EXPECT_EQ(call.kind, EventManager::kRendererBecameVisible);
}

TEST_F(ObjectEvents, RemoveTakesTheFirstMatchOfCallbackAndUserData)
{
    m_Object->AddEvent(Record, &m_Tags[0]);
    m_Object->AddEvent(Record, &m_Tags[1]);
    m_Object->AddEvent(Record, &m_Tags[1]);
    m_Object->AddEvent(RemoveSelf, &m_Tags[2]);

    // Unregistered pairs change nothing.
    m_Object->RemoveEvent(Record, &m_Tags[3]);
    m_Object->RemoveEvent(RemoveSelf, &m_Tags[0]);
    EXPECT_TRUE(m_Object->HasEvent(Record, &m_Tags[0]));
    EXPECT_FALSE(m_Object->HasEvent(Record, &m_Tags[2]));

    // Tag 1 was registered twice with the same function, and one removal takes one entry, so a
    // second removal is needed before HasEvent turns false.
    m_Object->RemoveEvent(Record, &m_Tags[1]);
    EXPECT_TRUE(m_Object->HasEvent(Record, &m_Tags[1]));
    m_Object->RemoveEvent(Record, &m_Tags[1]);
    EXPECT_FALSE(m_Object->HasEvent(Record, &m_Tags[1]));

    m_Object->InvokeEvent(EventManager::kAnimatorClearEvent);
    EXPECT_EQ(Tags(), (std::vector<int>{2, 0}));
}

TEST_F(ObjectEvents, ACallbackRemovingItsOwnEntryDoesNotStopTheRest)
{
    m_Object->AddEvent(Record, &m_Tags[0]);
    m_Object->AddEvent(RemoveSelf, &m_Tags[1]);
    m_Object->AddEvent(Record, &m_Tags[2]);
    m_Object->AddEvent(RemoveSelf, &m_Tags[3]);

    m_Object->InvokeEvent(EventManager::kRendererBecameInvisible);
    EXPECT_EQ(Tags(), (std::vector<int>{3, 2, 1, 0}));

    gCalls.clear();
    m_Object->InvokeEvent(EventManager::kRendererBecameInvisible);
    // The entries of tags 1 and 3 removed themselves in the first round.
    EXPECT_EQ(Tags(), (std::vector<int>{2, 0}));
}

// Entries come from the pool and go back to it: many add/remove rounds reuse the same blocks.
TEST_F(ObjectEvents, EntriesAreReturnedToThePool)
{
    EventManager& manager = GetEventManager();
    EventEntry* head = nullptr;
    std::vector<EventEntry*> firstRound;
    for (int& tag : m_Tags)
    {
        // The new entry becomes the head and the previous head follows it, so each returned
        // pointer is a distinct entry.
        head = manager.AddEvent(Record, &tag, head);
        firstRound.push_back(head);
    }
    // Passing the head gives back the whole chain, which is why all entries of the next round can
    // be looked for in firstRound.
    manager.RemoveEvent(head);
    head = nullptr;
    for (int& tag : m_Tags)
        head = manager.AddEvent(Record, &tag, head);
    for (EventEntry* entry = head; entry != nullptr; entry = entry->next)
        EXPECT_NE(std::find(firstRound.begin(), firstRound.end(), entry), firstRound.end());
    manager.RemoveEvent(head);
}
}
