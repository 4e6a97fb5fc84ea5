/*
 * Checks the tagged list head, the stack and the queue, first on one thread, where node addresses
 * and tags can be predicted step by step, then under load from several threads. The tag beside the
 * head pointer changes with each successful update, so a compare-and-swap based on an old view
 * fails even if the same node is on top again. The queue keeps one dummy node and hands out its
 * previous dummy with the payload copied in, so the node a caller gets back is not the one that
 * was enqueued. Node ownership in the tests follows from that.
 */
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Threads/AtomicQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// Packs a small integer into a pointer-sized payload word; the value is compared and never
// dereferenced.
void* Word(uintptr_t v)
{
    return (void*)v;
}

TEST(AtomicListTest, ClearSucceedsOnlyWithTheCurrentNodeAndTag)
{
    AtomicList list;
    list.Init();
    AtomicNode node = {};
    list.Reset(&node, 7);

    uintptr_t tag = 0;
    EXPECT_EQ(&node, list.Load(tag));
    EXPECT_EQ(7u, tag);
    EXPECT_EQ(nullptr, list.Clear(&node, 6)); // stale tag
    EXPECT_EQ(&node, list.Peek());
    // Node and tag both match now, so the list is emptied and the tag steps from 7 to 8.
    EXPECT_EQ(&node, list.Clear(&node, 7));
    EXPECT_EQ(nullptr, list.Peek());
    EXPECT_EQ(8u, list.Tag());

    // Sets the tag alone; the head stays null.
    list.Touch(42);
    EXPECT_EQ(nullptr, list.Load(tag));
    EXPECT_EQ(42u, tag);
}

// The polling reads see the same head, tag and dummy as the compare-and-swap reads, whatever the other half holds.
TEST(AtomicListTest, PollingReadsMatchTheAtomicOnes)
{
    AtomicList list;
    list.Init();
    AtomicNode node = {};
    // Zero, one and all bits set, each with an empty and a filled head, so a read that mixes up
    // the two halves would show.
    for (uintptr_t tag : {uintptr_t(0), uintptr_t(1), ~uintptr_t(0)})
    {
        for (AtomicNode* head : {(AtomicNode*)nullptr, &node})
        {
            list.Reset(head, tag);
            EXPECT_EQ(head, list.PollHead());
            EXPECT_EQ(tag, list.PollTag());
        }
    }

    AtomicQueue* queue = CreateAtomicQueue();
    ASSERT_NE(nullptr, queue);
    AtomicNode* dummy = queue->GetDummy();
    EXPECT_EQ(dummy, queue->PollDummy());
    AtomicNode first = {};
    queue->Enqueue(&first);
    EXPECT_EQ(dummy, queue->PollDummy());
    AtomicNode* taken = queue->Dequeue();
    // Dequeue handed out the old dummy, and the node that was enqueued took its place.
    EXPECT_EQ(&first, queue->PollDummy());
    EXPECT_EQ(queue->GetDummy(), queue->PollDummy());
    // The queue's own node came back with the payload; the one enqueued stays as the dummy.
    queue->Enqueue(taken);
    // With this the queue's own heap node is the dummy again. DestroyAtomicQueue must not be left
    // holding `first`, which lives on the stack.
    EXPECT_EQ(&first, queue->Dequeue());
    DestroyAtomicQueue(queue);
}

TEST(AtomicStackTest, StaleTopAndTagLoseAfterPopAndPushOfTheSameNode)
{
    AtomicStack* stack = CreateAtomicStack();
    ASSERT_NE(nullptr, stack);
    AtomicNode a = {}, b = {}, c = {};

    stack->Push(&a);
    stack->Push(&b);
    // One step for each push.
    EXPECT_EQ(2u, stack->Tag());

    // Another thread's view, taken before the pop and push below.
    uintptr_t staleTag = 0;
    AtomicNode* staleTop = stack->Load(staleTag);
    ASSERT_EQ(&b, staleTop);

    EXPECT_EQ(&b, stack->Pop());
    stack->Push(&b);
    EXPECT_EQ(&b, stack->Peek()); // the same top as before ...
    // The pop and the push each add one, so the tag is now 4 while the stale view holds 2.
    EXPECT_EQ(staleTag + 2, stack->Tag()); // ... but the tag moved on

    // Comparing the pointer alone would succeed here and put `c` on top on the strength of an
    // outdated view.
    EXPECT_FALSE(stack->CompareAndSwap(staleTop, staleTag, &c, staleTag + 1));
    EXPECT_EQ(&b, stack->Peek());
    // With the current tag 4 the swap goes through. It makes the node below `b` the top, which is
    // a pop done by hand, so the next Pop returns `a`.
    EXPECT_TRUE(stack->CompareAndSwap(staleTop, staleTag + 2, staleTop->Next(), staleTag + 3));
    EXPECT_EQ(&a, stack->Pop());
    EXPECT_EQ(nullptr, stack->Pop());

    DestroyAtomicStack(stack);
}

TEST(AtomicStackTest, PushAllAndPopAllMoveWholeChains)
{
    AtomicStack stack;
    AtomicNode n[3] = {};
    n[0].Link(&n[1]);
    n[1].Link(&n[2]);

    AtomicNode extra = {};
    stack.Push(&extra);
    stack.PushAll(&n[0], &n[2]);
    // A whole chain counts as one update: one step for Push and one for PushAll, however many
    // nodes it links.
    EXPECT_EQ(2u, stack.Tag());
    // The end of the pushed chain is linked to the former top, so nothing already on the stack is
    // lost.
    EXPECT_EQ(&extra, n[2].Next());

    AtomicNode* chain = stack.PopAll();
    EXPECT_EQ(&n[0], chain);
    EXPECT_EQ(nullptr, stack.Peek());
    EXPECT_EQ(nullptr, stack.PopAll());
    // Only the first PopAll moved the tag; the one on the empty stack left it alone.
    EXPECT_EQ(3u, stack.Tag());
}

TEST(AtomicQueueTest, DequeueReturnsThePreviousDummyWithThePayload)
{
    AtomicQueue* queue = CreateAtomicQueue();
    ASSERT_NE(nullptr, queue);
    AtomicNode* dummy = queue->GetDummy();
    // The dummy is not an item, so a queue holding nothing else counts as empty.
    EXPECT_EQ(nullptr, queue->Dequeue());

    AtomicNode a = {}, b = {}, c = {};
    // Fills every payload word, because Dequeue has to carry over all of them and not just the
    // first.
    for (int i = 0; i < kAtomicNodeDataWords; ++i)
    {
        a.SetData(i, Word(10 + i));
        b.SetData(i, Word(20 + i));
        c.SetData(i, Word(30 + i));
    }
    queue->Enqueue(&a);
    b.Link(&c);
    queue->EnqueueAll(&b, &c);

    AtomicNode* first = queue->Dequeue();
    EXPECT_EQ(dummy, first); // the creation dummy ...
    for (int i = 0; i < kAtomicNodeDataWords; ++i)
        EXPECT_EQ(Word(10 + i), first->GetData(i)); // ... carrying A's payload
    EXPECT_EQ(&a, queue->GetDummy());

    AtomicNode* second = queue->Dequeue();
    // Node and payload are shifted by one: the node of `a` comes back with the payload of `b`, and
    // the node of `b` with that of `c`.
    EXPECT_EQ(&a, second);
    EXPECT_EQ(Word(20), second->GetData(0));
    AtomicNode* third = queue->Dequeue();
    EXPECT_EQ(&b, third);
    EXPECT_EQ(Word(30), third->GetData(0));
    EXPECT_EQ(nullptr, queue->Dequeue());
    EXPECT_EQ(&c, queue->GetDummy());

    // The queue owns its current dummy; hand it one from the heap before destroying it.
    AtomicNode* heapNode = KORVA_NEW(AtomicNode, kMemThread)();
    queue->Enqueue(heapNode);
    EXPECT_EQ(&c, queue->Dequeue());
    // The first Dequeue gave the creation dummy to the caller, so the test has to free it; the
    // queue will free only `heapNode`.
    KORVA_DELETE(dummy, kMemThread);
    DestroyAtomicQueue(queue);
}

// Producers and consumers pass payloads {producer, sequence} through the container; nodes are recycled through
// a shared free stack so that the same node comes back often (the case the tags guard against).
struct StressResult
{
    // Payloads that arrived more than once.
    int duplicates = 0;
    int missing = 0;
    // Payloads whose sequence number was not above the last one the same consumer saw from that
    // producer.
    int outOfOrder = 0;
    bool timedOut = false;
};

const int kProducers = 4;
const int kConsumers = 4;
const int kItemsPerProducer = 20000;
// Far fewer nodes than the 80000 payloads, so a node is used about 1250 times on average.
const int kPoolNodes = 64;
const auto kStressDeadline = std::chrono::seconds(20);

// Producers take a node from `freeNodes`, fill it and call `put`; consumers call `take`, record
// the payload and give the node back. The run ends when all payloads are consumed or the deadline
// passes. The result is counted after the joins, when no thread touches the counters any more.
template<class Put, class Take>
StressResult RunStress(AtomicStack& freeNodes, Put put, Take take, bool checkOrder)
{
    const int total = kProducers * kItemsPerProducer;
    // One counter per payload, at producer * kItemsPerProducer + sequence: producer 2, item 5 is
    // entry 40005.
    std::unique_ptr<std::atomic<int>[]> seen(new std::atomic<int>[total]);
    for (int i = 0; i < total; ++i)
        seen[i] = 0;
    std::atomic<int> consumed(0);
    std::atomic<int> outOfOrder(0);
    std::atomic<bool> stop(false);
    auto deadline = std::chrono::steady_clock::now() + kStressDeadline;

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < kItemsPerProducer && !stop; ++i)
            {
                AtomicNode* node;
                // An empty pool means that all nodes are in flight, so wait for a consumer to
                // return one. The loop ends without a node only when the run was stopped.
                while ((node = freeNodes.Pop()) == nullptr && !stop)
                    std::this_thread::yield();
                if (node == nullptr)
                    return;
                node->SetData(0, Word(p));
                node->SetData(1, Word(i));
                node->SetData(2, Word(0xF00D));
                put(node);
            }
        });
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&] {
            // Starts at -1 so that sequence number 0 counts as in order.
            std::vector<int> last(kProducers, -1);
            while (consumed.load() < total && !stop)
            {
                AtomicNode* node = take();
                if (node == nullptr)
                {
                    // The time is looked at only when there was nothing to take, so lost payloads
                    // end the run instead of hanging it.
                    if (std::chrono::steady_clock::now() > deadline)
                        stop = true;
                    std::this_thread::yield();
                    continue;
                }
                int p = (int)(uintptr_t)node->GetData(0);
                int i = (int)(uintptr_t)node->GetData(1);
                // Checked before the values are used as an index. A damaged payload is left out of
                // `seen` and shows up as missing, but still counts as consumed so that the loops
                // can end.
                if (p >= 0 && p < kProducers && i >= 0 && i < kItemsPerProducer &&
                    node->GetData(2) == Word(0xF00D))
                {
                    seen[p * kItemsPerProducer + i]++;
                    if (i <= last[p])
                        ++outOfOrder;
                    last[p] = i;
                }
                // Wipes the marker while the node is still ours; after the Push a producer may be
                // writing to it. A node delivered twice without being refilled then fails the
                // check above.
                node->SetData(2, Word(0));
                freeNodes.Push(node);
                ++consumed;
            }
        });
    for (auto& t : threads)
        t.join();

    StressResult r;
    r.timedOut = stop.load();
    for (int i = 0; i < total; ++i)
    {
        if (seen[i] == 0)
            ++r.missing;
        else if (seen[i] > 1)
            ++r.duplicates;
    }
    r.outOfOrder = checkOrder ? outOfOrder.load() : 0;
    return r;
}

TEST(AtomicStackTest, ManyProducersAndConsumersSeeEveryPayloadOnce)
{
    AtomicStack freeNodes, work;
    std::vector<AtomicNode> pool(kPoolNodes);
    for (AtomicNode& n : pool)
        freeNodes.Push(&n);

    // Order is not checked, since a stack hands out the latest item first.
    StressResult r = RunStress(
        freeNodes, [&](AtomicNode* n) { work.Push(n); }, [&] { return work.Pop(); }, false);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(0, r.missing);
    EXPECT_EQ(0, r.duplicates);
    EXPECT_EQ(nullptr, work.Pop());
}

TEST(AtomicQueueTest, ManyProducersAndConsumersSeeEveryPayloadOnceInOrder)
{
    AtomicStack freeNodes;
    // One node more than the pool: the queue's dummy.
    std::vector<AtomicNode> pool(kPoolNodes + 1);
    AtomicQueue queue(&pool[kPoolNodes]);
    for (int i = 0; i < kPoolNodes; ++i)
        freeNodes.Push(&pool[i]);

    StressResult r = RunStress(
        freeNodes, [&](AtomicNode* n) { queue.Enqueue(n); }, [&] { return queue.Dequeue(); }, true);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(0, r.missing);
    EXPECT_EQ(0, r.duplicates);
    EXPECT_EQ(0, r.outOfOrder); // each consumer sees one producer's items in the order they were enqueued
    EXPECT_EQ(nullptr, queue.Dequeue());
}
} // namespace
