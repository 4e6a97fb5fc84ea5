#pragma once

#include "Runtime/Threads/ExtendedAtomicOps.h"

#include <cstddef>
#include <cstdint>

// Number of payload words an AtomicNode carries.
const int kAtomicNodeDataWords = 3;

// A link of the lock-free containers: next plus three pointer-sized payload words. Containers read and write
// the words atomically, because a stale reader may still look at a node that another thread has taken.
struct AtomicNode
{
    AtomicNode* _next;
    void* data[kAtomicNodeDataWords];

    AtomicNode* Next() const { return __atomic_load_n(&_next, __ATOMIC_ACQUIRE); }
    void Link(AtomicNode* next) { __atomic_store_n(&_next, next, __ATOMIC_RELEASE); }
    void* GetData(int index) const { return __atomic_load_n(&data[index], __ATOMIC_RELAXED); }
    void SetData(int index, void* value) { __atomic_store_n(&data[index], value, __ATOMIC_RELAXED); }
};

// One tagged pointer {head node, tag}, read and written only as a whole.
class alignas(16) AtomicList
{
public:
    void Init() { AtomicStore2(&m_Word, MakeAtomicWord2(nullptr, 0)); }

    uintptr_t Tag() { return AtomicWord2Tag(AtomicLoad2(&m_Word)); }
    AtomicNode* Peek() { return (AtomicNode*)AtomicWord2Pointer(AtomicLoad2(&m_Word)); }
    // For polling: the tag or the head as last seen, read without writing the word.
    uintptr_t PollTag() const { return AtomicLoadHalf2(&m_Word, 1); }
    AtomicNode* PollHead() const { return (AtomicNode*)AtomicLoadHalf2(&m_Word, 0); }
    // Head and tag in one atomic read.
    AtomicNode* Load(uintptr_t& tag)
    {
        atomic_word2 w = AtomicLoad2(&m_Word);
        tag = AtomicWord2Tag(w);
        return (AtomicNode*)AtomicWord2Pointer(w);
    }
    // {null, tag}, published after everything written before it.
    void Touch(uintptr_t tag) { AtomicStore2(&m_Word, MakeAtomicWord2(nullptr, tag)); }
    void Reset(AtomicNode* node, uintptr_t tag) { AtomicStore2(&m_Word, MakeAtomicWord2(node, tag)); }
    // {node, tag} -> {null, tag + 1}; node on success, null otherwise.
    AtomicNode* Clear(AtomicNode* node, uintptr_t tag)
    {
        atomic_word2 expected = MakeAtomicWord2(node, tag);
        if (AtomicCompareExchange2(&m_Word, expected, MakeAtomicWord2(nullptr, tag + 1)) == expected)
            return node;
        return nullptr;
    }
    static void Relax() { AtomicPause(); }

protected:
    volatile atomic_word2 m_Word;
};

// Lock-free LIFO. Every successful push or pop moves the tag on by one, so a compare-and-swap against a top that
// was popped and pushed again in between fails. Nodes must not go back to the general heap while in use.
class AtomicStack : public AtomicList
{
public:
    AtomicStack() { Init(); }

    void Push(AtomicNode* node) { PushAll(node, node); }
    // Pushes a chain already linked from first to last.
    void PushAll(AtomicNode* first, AtomicNode* last);
    AtomicNode* Pop();
    // Takes the whole chain; the stack is empty afterwards.
    AtomicNode* PopAll();

    // Compare-and-swap of the stack word from {top, tag} to {node, newTag}; true on success.
    bool CompareAndSwap(AtomicNode* top, uintptr_t tag, AtomicNode* node, uintptr_t newTag)
    {
        atomic_word2 expected = MakeAtomicWord2(top, tag);
        return AtomicCompareExchange2(&m_Word, expected, MakeAtomicWord2(node, newTag)) == expected;
    }
};

// Lock-free FIFO with a dummy node. Dequeue hands back the previous dummy carrying the payload of the node that
// was enqueued; that node stays in the queue as the new dummy.
class alignas(16) AtomicQueue
{
public:
    explicit AtomicQueue(AtomicNode* dummy);

    void Enqueue(AtomicNode* node) { EnqueueAll(node, node); }
    // Enqueues a chain already linked from first to last.
    void EnqueueAll(AtomicNode* first, AtomicNode* last);
    AtomicNode* Dequeue();

    // The current dummy node (the queue owns it).
    AtomicNode* GetDummy() { return (AtomicNode*)AtomicWord2Pointer(AtomicLoad2(&m_Head)); }
    // For polling: the dummy as last seen, read without writing the head.
    AtomicNode* PollDummy() const { return (AtomicNode*)AtomicLoadHalf2(&m_Head, 0); }

private:
    volatile atomic_word2 m_Head; // {dummy, tag}
    AtomicNode* m_Tail;
};

// Both allocated under kMemThread. DestroyAtomicQueue frees the queue and its current dummy node.
AtomicStack* CreateAtomicStack();
void DestroyAtomicStack(AtomicStack* stack);
AtomicQueue* CreateAtomicQueue();
void DestroyAtomicQueue(AtomicQueue* queue);
