/*
 * Stresses the collector by keeping objects alive through many kinds of root while two threads
 * allocate garbage, then checks that none was lost or overwritten. Roots builds the object graph
 * and records each player as a weak handle plus the id stamped into it. The test thread rebuilds,
 * collects and counts damage, while WorkerLoop checks objects that its own stack holds.
 * CountBroken needs a Rebuild before it, and the worker is joined before its counters are judged.
 */
#include "TestAssemblies.h"

#include <atomic>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "Platform/ScriptRuntime/ScriptCoroutine.h"

using namespace testscripts;

namespace
{
// What an object should look like after a collection. The handle does not keep it alive, so its
// target turns null once the collector finds no other reference.
struct Tracked
{
    uint32_t weak;
    int32_t id;
};

std::atomic<int32_t> gNextId{1};

// Stamps a fresh id into both score and name, so id 7 gives score 7 and "p7" and mixed-up objects
// are noticed. Until the caller stores the result, only the stack refers to the player.
Player* NewTrackedPlayer(std::vector<Tracked>& tracked)
{
    Player* player = brannoc::New<Player>(StartRuntime().Player);
    player->score = gNextId++;
    player->playerName = brannoc::NewString(("p" + std::to_string(player->score)).c_str());
    tracked.push_back({brannoc_gchandle_new_weakref(player, 0), player->score});
    return player;
}

bool Intact(const Player* player, int32_t id)
{
    // A cleared weak handle arrives as null and fails first; the class comparison then rejects
    // memory reused for another type before the fields are read.
    return player != nullptr && player->klass == StartRuntime().Player && player->score == id &&
           brannoc::ToUTF8(player->playerName) == "p" + std::to_string(id);
}

BrannocArray* ArrayOfPlayers(std::vector<Tracked>& tracked, int count)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), StartRuntime().Object, count);
    for (int i = 0; i < count; ++i)
    {
        BrannocObject* player = NewTrackedPlayer(tracked);
        *reinterpret_cast<BrannocObject**>(brannoc_array_addr_with_size(array, kScriptReferenceSize, i)) = player;
    }
    return array;
}

brannoc::ScriptIterator KeepInFrame(Player* held)
{
    // The first step stops here. The next yield still needs held, so it stays in the suspended
    // coroutine frame, where the collector has to find it.
    co_yield nullptr;
    co_yield held;
}

// Kept out of line so that its temporaries live in a frame of their own. Garbage(1500) makes 1500
// players, 188 object arrays and 94 double arrays and keeps none of them.
__attribute__((noinline)) void Garbage(int count)
{
    const TestClasses& c = StartRuntime();
    for (int i = 0; i < count; ++i)
    {
        Player* player = brannoc::New<Player>(c.Player);
        player->score = -1;
        player->playerName = brannoc::NewString("garbage");
        if (i % 8 == 0)
            player->items = brannoc_array_new(brannoc_domain_get(), c.Object, 16);
        if (i % 16 == 0)
            brannoc_array_new(brannoc_domain_get(), brannoc::Core().Double, 64);
    }
}

__attribute__((noinline)) void RaiseCarrying(Player* player)
{
    BrannocException* exception = brannoc::NewException(brannoc::Core().InvalidOperationException, "in flight");
    // The player is not an exception; the cast only makes the raised object hold a reference to
    // it.
    exception->innerException = reinterpret_cast<BrannocException*>(player);
    brannoc::Raise(exception);
}

// Every root structure of the script heap, rebuilt piece by piece during the run.
struct Roots
{
    std::vector<Tracked> tracked;
    uint32_t fieldsOwner = 0; // strong handle: fields, an inline struct, an array field, a list
    uint32_t bag = 0; // pinned handle: a collected container
    std::vector<uint32_t> routines; // strong handles on suspended coroutines
    std::vector<std::exception_ptr> inFlight;

    void Release()
    {
        for (const Tracked& t : tracked)
            brannoc_gchandle_free(t.weak);
        tracked.clear();
        if (fieldsOwner != 0)
            brannoc_gchandle_free(fieldsOwner);
        if (bag != 0)
            brannoc_gchandle_free(bag);
        // Zero means no handle, so the first Rebuild or a repeated Release skips the frees.
        fieldsOwner = bag = 0;
        for (uint32_t handle : routines)
            brannoc_gchandle_free(handle);
        routines.clear();
        inFlight.clear();
        gStaticPlayer = nullptr;
    }

    // Replaces the whole graph and tracks 35 + round % 5 players: 10 with the owner, 8 to 12 in
    // the bag, 9 with the static field, and 4 each in coroutines and exceptions. Round 4 gives 39.
    __attribute__((noinline)) void Rebuild(int round)
    {
        const TestClasses& c = StartRuntime();
        Release();

        Player* owner = NewTrackedPlayer(tracked);
        owner->target = NewTrackedPlayer(tracked);
        owner->lastHit.label = brannoc::NewString("label");
        owner->items = ArrayOfPlayers(tracked, 8);
        owner->scores = brannoc::NewObject(brannoc::GenericListClass(brannoc::Core().Int32));
        brannoc_runtime_object_init(owner->scores);
        fieldsOwner = brannoc_gchandle_new(owner, 0);

        BrannocObject* container = brannoc::NewObject(c.Bag);
        brannoc_runtime_object_init(container);
        for (int i = 0; i < 8 + round % 5; ++i)
            static_cast<Bag*>(container)->contents.push_back(NewTrackedPlayer(tracked));
        bag = brannoc_gchandle_new(container, 1);

        Player* staticRoot = NewTrackedPlayer(tracked);
        staticRoot->items = ArrayOfPlayers(tracked, 8);
        gStaticPlayer = staticRoot;

        for (int i = 0; i < 4; ++i)
        {
            BrannocObject* enumerator = KeepInFrame(NewTrackedPlayer(tracked)).GetEnumerator();
            brannoc_runtime_invoke(brannoc::Core().IEnumerator_MoveNext, enumerator, nullptr, nullptr);
            routines.push_back(brannoc_gchandle_new(enumerator, 0));
        }
        for (int i = 0; i < 4; ++i)
        {
            try
            {
                RaiseCarrying(NewTrackedPlayer(tracked));
            }
            catch (const brannoc::ScriptException&)
            {
                // The exception_ptr keeps the exception beyond this handler, and the player hangs
                // on that exception.
                inFlight.push_back(std::current_exception());
            }
        }
    }

    int CountBroken() const
    {
        int broken = 0;
        for (const Tracked& t : tracked)
        {
            if (!Intact(static_cast<Player*>(brannoc_gchandle_get_target(t.weak)), t.id))
                ++broken;
        }
        // The label inside the inline struct and the list have no weak handles, so they are
        // checked through their owner.
        const Player* owner = static_cast<Player*>(brannoc_gchandle_get_target(fieldsOwner));
        if (owner == nullptr || brannoc::ToUTF8(owner->lastHit.label) != "label" || owner->scores == nullptr ||
            brannoc_object_get_class(owner->scores) != brannoc::GenericListClass(brannoc::Core().Int32))
            ++broken;
        return broken;
    }
};

// An attached worker that allocates all the time and checks the objects only its stack refers to.
void WorkerLoop(std::atomic<bool>& stop, std::atomic<int>& rounds, std::atomic<int>& broken)
{
    BrannocThread* thread = brannoc_thread_attach(brannoc_domain_get());
    const TestClasses& c = StartRuntime();
    while (!stop.load())
    {
        Player* chain[16];
        for (int i = 0; i < 16; ++i)
        {
            chain[i] = brannoc::New<Player>(c.Player);
            chain[i]->score = 7000 + i;
            chain[i]->playerName = brannoc::NewString("worker");
            // Each player refers to the one before it, so a wrongly freed or reused player also
            // shows up as a broken link.
            chain[i]->target = i > 0 ? chain[i - 1] : nullptr;
        }
        Garbage(200);
        for (int i = 0; i < 16; ++i)
        {
            if (chain[i]->klass != c.Player || chain[i]->score != 7000 + i ||
                brannoc::ToUTF8(chain[i]->playerName) != "worker" || chain[i]->target != (i > 0 ? chain[i - 1] : nullptr))
                ++broken;
        }
        ++rounds;
    }
    brannoc_thread_detach(thread);
}

TEST_F(ScriptRuntimeTest, CollectionStressKeepsEveryReachableObject)
{
    std::atomic<bool> stop{false};
    std::atomic<int> workerRounds{0};
    std::atomic<int> workerBroken{0};
    std::thread worker(WorkerLoop, std::ref(stop), std::ref(workerRounds), std::ref(workerBroken));

    Roots roots;
    int broken = 0;
    const int kRounds = 80;
    for (int round = 0; round < kRounds; ++round)
    {
        // A new graph every fourth round, 20 in all, so each one has to survive four explicit
        // collections.
        if (round % 4 == 0)
            roots.Rebuild(round);
        Garbage(1500);
        brannoc_gc_collect(0);
        // Allocating again after the collection can reuse freed memory, which would overwrite an
        // object that was freed by mistake before CountBroken looks at it.
        Garbage(500);
        broken += roots.CountBroken();
    }
    stop = true;
    worker.join();
    roots.Release();

    EXPECT_EQ(broken, 0);
    EXPECT_EQ(workerBroken.load(), 0);
    // Without a completed worker round, zero broken objects would prove nothing.
    EXPECT_GT(workerRounds.load(), 0);
}
} // namespace
