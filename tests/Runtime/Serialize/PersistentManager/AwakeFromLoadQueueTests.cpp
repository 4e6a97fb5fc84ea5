/*
 * Checks the queue that collects loaded objects and later awakens them in dependency order. Tests
 * create objects through the fixture's Make, add them to a queue, run an awake pass and compare
 * the instance IDs in the recorded awake events. That record is shared and is emptied by reading
 * it, so it has to be drained right before a pass whose order is checked. The tests also cover the
 * sorting of classes into queues, the order among scripts, destroyed entries, clearing and the
 * registration of instance IDs.
 */
#include <gtest/gtest.h>

#include <vector>

#include "PersistentTestSupport.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"

namespace
{
class AwakeFromLoadQueueTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializePersistentTestClasses(); }
    void SetUp() override { TakeAwakeEvents(); }
    void TearDown() override
    {
        // GetInstanceID reads the object itself, so a test that destroys one must first take it
        // out of m_Objects. The lookup then limits the cleanup to objects that are registered
        // under their ID.
        for (Object* object : m_Objects)
            if (Object::IDToPointer(object->GetInstanceID()) == object)
                DestroySingleObject(object);
    }

    // With instanceID 0 the caller does not choose an ID and reads it from the object afterwards.
    // Each object is also noted in m_Objects, in the order of creation, for TearDown.
    template<class T>
    T* Make(int instanceID = 0, ObjectCreationMode mode = kCreateObjectDefault)
    {
        T* object = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), instanceID, kMemBaseObject, mode));
        m_Objects.push_back(object);
        return object;
    }

    // Reading empties the record, so a second call returns only what awoke since the first.
    static std::vector<int> AwakeOrder()
    {
        std::vector<int> order;
        for (const AwakeEvent& event : TakeAwakeEvents())
            order.push_back(event.instanceID);
        return order;
    }

    std::vector<Object*> m_Objects;
};
}

TEST_F(AwakeFromLoadQueueTest, QueueIndexFollowsTheClassTableInItsCheckOrder)
{
    struct Case
    {
        int classID;
        int queue;
    };
    // Related classes can land in different queues: Canvas in 4 but CanvasGroup in 5. The last
    // entry, -3, ends in 1 like Texture2D.
    const Case cases[] = {{ClassID(Animator), 6},         {ClassID(DizeVevozidez), 8}, {ClassID(TerrainData), 7},
                          {ClassID(Rigidbody2D), 2},      {ClassID(Rigidbody), 2},     {ClassID(BoxCollider2D), 3},
                          {ClassID(CircleCollider2D), 3}, {ClassID(Collider2D), 3},    {ClassID(GameObject), 5},
                          {ClassID(Canvas), 4},           {ClassID(Transform), 5},     {ClassID(Behaviour), 5},
                          {ClassID(CanvasGroup), 5},      {ClassID(TagManager), 0},    {kOrderManagerClassID, 0},
                          {ClassID(RenderSettings), 0},   {kLoadedThingClassID, 1},    {ClassID(Texture2D), 1},
                          {ClassID(BrannocScript), 1},    {kOrderComponentClassID, 5}, {-3, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(c.queue, AwakeFromLoadQueue::DetermineQueueIndex(c.classID)) << c.classID;
}

TEST_F(AwakeFromLoadQueueTest, ClassesAwakeInDependencyOrder)
{
    // Added in reverse of the expected order.
    std::vector<Object*> expected = {Make<persistenttest::OrderManager>(), Make<LoadedThing>(),
                                     Make<persistenttest::Rigidbody>(),    Make<persistenttest::BoxCollider2D>(),
                                     Make<persistenttest::Canvas>(),       Make<persistenttest::OrderComponent>(),
                                     Make<persistenttest::Animator>(),     Make<persistenttest::TerrainData>(),
                                     Make<persistenttest::ScriptBehaviour>()};
    AwakeFromLoadQueue queue(kMemTempAlloc);
    for (auto it = expected.rbegin(); it != expected.rend(); ++it)
        queue.Add(**it);
    // The list above holds one object for each queue, by rising index, so a size of 1 everywhere
    // shows that no two classes share a queue here.
    for (int index = 0; index < AwakeFromLoadQueue::kMaxQueues; ++index)
        EXPECT_EQ(1u, queue.GetQueueSize(index)) << index;
    TakeAwakeEvents();
    queue.AwakeFromLoad(kDidLoadFromDisk, false);
    std::vector<int> ids;
    for (Object* object : expected)
        ids.push_back(object->GetInstanceID());
    EXPECT_EQ(ids, AwakeOrder());
}

TEST_F(AwakeFromLoadQueueTest, ScriptsAwakeByExecutionOrderThenLargerIDFirst)
{
    struct Case
    {
        int instanceID;
        int order;
    };
    // The lowest order goes first, so 1000020 with -100 leads. The other two tie at 0 and the
    // larger ID wins: 1000030 before 1000010.
    const Case cases[] = {{1000010, 0}, {1000020, -100}, {1000030, 0}};
    AwakeFromLoadQueue queue(kMemTempAlloc);
    for (const Case& c : cases)
    {
        persistenttest::ScriptBehaviour* behaviour = Make<persistenttest::ScriptBehaviour>(c.instanceID);
        BrannocScript* script = Make<BrannocScript>();
        script->SetExecutionOrder(c.order);
        // The execution order is stored on the script, and the behaviour reaches it through this
        // reference.
        behaviour->SetScriptReference(PPtr<BrannocScript>(script));
        queue.Add(*behaviour);
    }
    EXPECT_EQ(-100, AwakeFromLoadQueue::GetScriptExecutionOrder(1000020));
    EXPECT_EQ(0, AwakeFromLoadQueue::GetScriptExecutionOrder(1000030));
    TakeAwakeEvents();
    queue.AwakeFromLoad(kDidLoadFromDisk, false);
    EXPECT_EQ((std::vector<int>{1000020, 1000030, 1000010}), AwakeOrder());

    // The persistent manager's pass takes instance IDs in ascending order instead, with its own mode.
    queue.PersistentManagerAwakeFromLoad();
    // The first pass left the queue filled, so the same three objects awake again here.
    std::vector<AwakeEvent> events = TakeAwakeEvents();
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(1000010, events[0].instanceID);
    EXPECT_EQ(1000020, events[1].instanceID);
    EXPECT_EQ(1000030, events[2].instanceID);
    EXPECT_EQ(kDidLoadFromDisk | kDidLoadThreaded, events[0].mode);
}

TEST_F(AwakeFromLoadQueueTest, DestroyedItemsAreSkippedAndQueuesClear)
{
    LoadedThing* kept = Make<LoadedThing>();
    LoadedThing* destroyed = Make<LoadedThing>();
    persistenttest::Canvas* canvas = Make<persistenttest::Canvas>();
    AwakeFromLoadQueue queue(kMemTempAlloc);
    queue.Add(*kept);
    queue.Add(*destroyed);
    queue.Add(*canvas);
    // The destroyed object was made second, hence index 1. It must leave the list before it dies,
    // or TearDown would read freed memory.
    m_Objects.erase(m_Objects.begin() + 1);
    DestroySingleObject(destroyed);
    TakeAwakeEvents();
    // Only the asset queue runs, so the canvas in queue 4 stays asleep until the full pass below,
    // which awakens the kept object a second time.
    queue.PersistentManagerAwakeFromLoad(AwakeFromLoadQueue::kAssetQueue, kDidLoadFromDisk);
    EXPECT_EQ((std::vector<int>{kept->GetInstanceID()}), AwakeOrder());
    queue.AwakeFromLoad(kDidLoadFromDisk, true);
    EXPECT_EQ((std::vector<int>{kept->GetInstanceID(), canvas->GetInstanceID()}), AwakeOrder());

    queue.ClearQueue(AwakeFromLoadQueue::kAssetQueue);
    EXPECT_EQ(0u, queue.GetQueueSize(AwakeFromLoadQueue::kAssetQueue));
    // Clearing one queue leaves the others alone: the canvas is still waiting.
    EXPECT_EQ(1u, queue.GetQueueSize(4));
    queue.Clear();
    EXPECT_EQ(0u, queue.GetQueueSize(4));
    queue.AwakeFromLoad(kDidLoadFromDisk, false);
    EXPECT_TRUE(AwakeOrder().empty());
}

TEST_F(AwakeFromLoadQueueTest, RegisteringMakesEveryQueuedObjectReachable)
{
    const int ids[] = {2000002, 2000004, 2000006};
    AwakeFromLoadQueue queue(kMemTempAlloc);
    // Objects created in this mode cannot be found by ID until they are registered. The three
    // belong to the queues 1, 6 and 0, so registration has to go through more than one queue.
    queue.Add(*Make<LoadedThing>(ids[0], kCreateObjectFromNonMainThread));
    queue.Add(*Make<persistenttest::Animator>(ids[1], kCreateObjectFromNonMainThread));
    queue.Add(*Make<persistenttest::OrderManager>(ids[2], kCreateObjectFromNonMainThread));
    for (int id : ids)
        EXPECT_EQ(nullptr, Object::IDToPointer(id));
    queue.RegisterObjectInstanceIDs();
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(m_Objects[i], Object::IDToPointer(ids[i]));
}
