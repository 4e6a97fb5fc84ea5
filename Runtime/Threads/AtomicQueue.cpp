/*
 * Implements a stack and a queue that many threads can use without locks. Both follow one pattern:
 * read the tagged head, build the new value, and swap it in only if the word is unchanged,
 * otherwise retry with the value found. The stack hands back the node that was pushed, while the
 * queue copies the payload into its old dummy and hands that back.
 */
#include "Runtime/Threads/AtomicQueue.h"

#include "Runtime/Allocator/MemoryMacros.h"

void AtomicStack::PushAll(AtomicNode* first, AtomicNode* last)
{
    atomic_word2 seen = AtomicLoad2(&m_Word);
    for (;;)
    {
        // Must be redone on a retry, since the chain has to end at the top that the swap will
        // replace.
        last->Link((AtomicNode*)AtomicWord2Pointer(seen));
        atomic_word2 desired = MakeAtomicWord2(first, AtomicWord2Tag(seen) + 1);
        atomic_word2 prev = AtomicCompareExchange2(&m_Word, seen, desired);
        if (prev == seen)
            return;
        seen = prev;
    }
}

// Example of the tag at work: with A above B at tag 5, this thread reads A and B; others pop A,
// pop B and push A, giving tag 8. The swap expects {A, 5}, finds {A, 8} and fails, where a bare
// pointer would have made the taken B the top.
AtomicNode* AtomicStack::Pop()
{
    atomic_word2 seen = AtomicLoad2(&m_Word);
    for (;;)
    {
        AtomicNode* top = (AtomicNode*)AtomicWord2Pointer(seen);
        if (top == nullptr)
            return nullptr;
        // top may already belong to another thread; the tag makes the swap below fail in that case.
        atomic_word2 desired = MakeAtomicWord2(top->Next(), AtomicWord2Tag(seen) + 1);
        atomic_word2 prev = AtomicCompareExchange2(&m_Word, seen, desired);
        if (prev == seen)
            return top;
        seen = prev;
    }
}

AtomicNode* AtomicStack::PopAll()
{
    atomic_word2 seen = AtomicLoad2(&m_Word);
    for (;;)
    {
        AtomicNode* top = (AtomicNode*)AtomicWord2Pointer(seen);
        if (top == nullptr)
            return nullptr;
        atomic_word2 prev = AtomicCompareExchange2(&m_Word, seen, MakeAtomicWord2(nullptr, AtomicWord2Tag(seen) + 1));
        if (prev == seen)
            return top;
        seen = prev;
    }
}

AtomicQueue::AtomicQueue(AtomicNode* dummy)
{
    dummy->Link(nullptr);
    AtomicStore2(&m_Head, MakeAtomicWord2(dummy, 0));
    __atomic_store_n(&m_Tail, dummy, __ATOMIC_SEQ_CST);
}

void AtomicQueue::EnqueueAll(AtomicNode* first, AtomicNode* last)
{
    last->Link(nullptr);
    // The exchange fixes the order among producers. Until prev is linked below, Dequeue stops at
    // prev and can report an empty queue, even if later enqueues have finished.
    AtomicNode* prev = __atomic_exchange_n(&m_Tail, last, __ATOMIC_ACQ_REL);
    prev->Link(first);
}

AtomicNode* AtomicQueue::Dequeue()
{
    atomic_word2 seen = AtomicLoad2(&m_Head);
    for (;;)
    {
        AtomicNode* head = (AtomicNode*)AtomicWord2Pointer(seen);
        AtomicNode* next = head->Next();
        if (next == nullptr)
        {
            // head may have been taken and enqueued again meanwhile: empty only if it is still the dummy.
            atomic_word2 now = AtomicLoad2(&m_Head);
            if (now == seen)
                return nullptr;
            seen = now;
            continue;
        }
        // Copied before the swap: afterwards another thread may dequeue next as the old dummy and
        // overwrite its words.
        void* payload[kAtomicNodeDataWords];
        for (int i = 0; i < kAtomicNodeDataWords; ++i)
            payload[i] = next->GetData(i);
        atomic_word2 prev = AtomicCompareExchange2(&m_Head, seen, MakeAtomicWord2(next, AtomicWord2Tag(seen) + 1));
        if (prev == seen)
        {
            for (int i = 0; i < kAtomicNodeDataWords; ++i)
                head->SetData(i, payload[i]);
            __atomic_thread_fence(__ATOMIC_ACQUIRE);
            return head;
        }
        seen = prev;
    }
}

AtomicStack* CreateAtomicStack()
{
    return KORVA_NEW(AtomicStack, kMemThread)();
}

void DestroyAtomicStack(AtomicStack* stack)
{
    KORVA_DELETE(stack, kMemThread);
}

AtomicQueue* CreateAtomicQueue()
{
    AtomicNode* dummy = KORVA_NEW(AtomicNode, kMemThread)();
    if (dummy == nullptr)
        return nullptr;
    AtomicQueue* queue = KORVA_NEW(AtomicQueue, kMemThread)(dummy);
    if (queue == nullptr)
        KORVA_DELETE(dummy, kMemThread);
    return queue;
}

void DestroyAtomicQueue(AtomicQueue* queue)
{
    if (queue == nullptr)
        return;
    // Read before the queue is freed. The dummy may be a node a caller once enqueued, so nodes
    // must come from kMemThread; others still queued are not freed here.
    AtomicNode* dummy = queue->GetDummy();
    KORVA_DELETE(queue, kMemThread);
    KORVA_DELETE(dummy, kMemThread);
}
