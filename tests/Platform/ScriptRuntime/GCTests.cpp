/*
 * Checks which objects the garbage collector keeps and which it lets go. The reachability tests
 * make a batch of numbered players with weak handles, let one kind of holder refer to them, clear
 * their own list of pointers and collect; the weak handles then show whether the players are alive
 * and unchanged. Once the holder is released, a second round must leave at most a quarter of them.
 * Helpers that handle raw player pointers are kept out of line, so that their stack frames are
 * gone before the collection. The last test counts finalizer calls instead.
 */
#include "TestAssemblies.h"

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "Platform/ScriptRuntime/ScriptCoroutine.h"

using namespace testscripts;

namespace
{
// Large enough that a few players kept by chance don't matter: the tests accept up to a quarter,
// 16 of 64, after a release.
constexpr int kCount = 64;

// Weak handles on kCount fresh players; returns them. Made in a frame of its own so that no stack word of the
// caller refers to the players.
__attribute__((noinline)) std::vector<uint32_t> WeakPlayers(std::vector<BrannocObject*>* keep = nullptr)
{
    std::vector<uint32_t> handles;
    for (int i = 0; i < kCount; ++i)
    {
        Player* player = brannoc::New<Player>(StartRuntime().Player);
        // The number ties a player to its place in the handle list, 1000 to 1063, so that reused
        // memory is noticed.
        player->score = 1000 + i;
        handles.push_back(brannoc_gchandle_new_weakref(player, 0));
        // A caller that takes the raw pointers must clear them before it collects if the players
        // are to depend on a holder alone.
        if (keep != nullptr)
            keep->push_back(player);
    }
    return handles;
}

int CountLive(const std::vector<uint32_t>& weakHandles)
{
    int live = 0;
    for (uint32_t handle : weakHandles)
    {
        // The handle of a collected object gives null, so only living targets are counted.
        if (brannoc_gchandle_get_target(handle) != nullptr)
            ++live;
    }
    return live;
}

// Every target alive and unchanged.
void ExpectIntact(const std::vector<uint32_t>& weakHandles)
{
    for (size_t i = 0; i < weakHandles.size(); ++i)
    {
        BrannocObject* target = brannoc_gchandle_get_target(weakHandles[i]);
        // Stops here on a lost object, because the next checks read through the pointer. An ASSERT
        // leaves only this function; the caller goes on.
        ASSERT_NE(target, nullptr) << i;
        EXPECT_EQ(brannoc_object_get_class(target), StartRuntime().Player);
        EXPECT_EQ(static_cast<Player*>(target)->score, int32_t(1000 + i));
    }
}

// The handle numbers stay in the caller's list, which lets a test ask for the target of a freed
// handle afterwards.
void FreeAll(const std::vector<uint32_t>& handles)
{
    for (uint32_t handle : handles)
        brannoc_gchandle_free(handle);
}

// Churns the heap so that freed memory is reused.
__attribute__((noinline)) void Churn()
{
    for (int i = 0; i < 2000; ++i)
    {
        Player* garbage = brannoc::New<Player>(StartRuntime().Player);
        // Outside the range 1000 to 1063, so a player whose memory was wrongly freed and taken
        // again fails the score check.
        garbage->score = -7;
        brannoc::NewString("garbage text that takes some room");
    }
}

// The second churn comes after a collection, so it can fill whatever that collection freed. An
// object lost by mistake is then overwritten before the caller looks at it, and the second
// collection clears the new garbage.
void Collect()
{
    Churn();
    brannoc_gc_collect(0);
    Churn();
    brannoc_gc_collect(0);
}

TEST_F(ScriptRuntimeTest, HandlesKeepOrReleaseTheirTargets)
{
    std::vector<BrannocObject*> players;
    std::vector<uint32_t> weak = WeakPlayers(&players);
    std::vector<uint32_t> strong, pinned;
    // Even players get an ordinary handle and odd ones a pinned handle, so player i sits at i / 2
    // in its own list: player 5 is pinned[2].
    for (int i = 0; i < kCount; ++i)
    {
        if (i % 2 == 0)
            strong.push_back(brannoc_gchandle_new(players[i], 0));
        else
            pinned.push_back(brannoc_gchandle_new(players[i], 1));
    }
    // Keeps the old pointers for comparison only, since the list below is about to be cleared.
    std::vector<BrannocObject*> addresses = players;
    // Only the handles refer to the players now (the list below is not scanned by the collector).
    std::fill(players.begin(), players.end(), nullptr);
    Collect();
    for (int i = 0; i < kCount; ++i)
    {
        const uint32_t handle = i % 2 == 0 ? strong[i / 2] : pinned[i / 2];
        EXPECT_EQ(brannoc_gchandle_get_target(handle), addresses[i]) << i; // same address: objects never move
    }
    ExpectIntact(weak);

    // With both kinds of handle gone only the weak ones are left, and those don't keep a target
    // alive.
    FreeAll(strong);
    FreeAll(pinned);
    for (uint32_t handle : strong)
        EXPECT_EQ(brannoc_gchandle_get_target(handle), nullptr); // a freed handle gives null
    Collect();
    // Statistically: a conservative collector may keep a few through stale words.
    EXPECT_LE(CountLive(weak), kCount / 4);
    FreeAll(weak);

    // Handle values: non-zero, distinct; bad ones are refused.
    const uint32_t a = brannoc_gchandle_new(nullptr, 0);
    const uint32_t b = brannoc_gchandle_new(nullptr, 1);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(brannoc_gchandle_get_target(a), nullptr);
    brannoc_gchandle_free(a);
    brannoc_gchandle_free(a); // freed twice: logged
    brannoc_gchandle_free(b);
    EXPECT_EQ(brannoc_gchandle_get_target(0), nullptr);
    EXPECT_EQ(brannoc_gchandle_get_target(0xfffffff2u), nullptr);
    // A static object lies outside the collector's heap, so it gets no weak handle; 0 is the value
    // that stands for none.
    static BrannocObject notOnTheHeap{};
    EXPECT_EQ(brannoc_gchandle_new_weakref(&notOnTheHeap, 0), 0u);
}

// The first MoveNext stops at the empty yield, with the player held only by the suspended frame.
// The second one adds 1 to the score and yields the player itself, which proves that the frame
// still had the right object.
brannoc::ScriptIterator HoldingBody(Player* held)
{
    co_yield nullptr;
    held->score += 1;
    co_yield held;
}

__attribute__((noinline)) uint32_t PinArrayHolding(const std::vector<BrannocObject*>& players)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), StartRuntime().Object, players.size());
    for (size_t i = 0; i < players.size(); ++i)
        *reinterpret_cast<BrannocObject**>(brannoc_array_addr_with_size(array, kScriptReferenceSize, i)) = players[i];
    // The handle is on the array alone; the players depend on the collector following its
    // elements.
    return brannoc_gchandle_new(array, 0);
}

__attribute__((noinline)) uint32_t PinBagHolding(const std::vector<BrannocObject*>& players)
{
    BrannocObject* bag = brannoc::NewObject(StartRuntime().Bag);
    brannoc_runtime_object_init(bag);
    // The players go in through the script method, so the bag's own container ends up holding
    // them.
    BrannocMethod* add = MethodOf(StartRuntime().Bag, "Add", 1);
    for (BrannocObject* player : players)
    {
        void* args[] = {player};
        brannoc_runtime_invoke(add, bag, args, nullptr);
    }
    return brannoc_gchandle_new(bag, 0);
}

__attribute__((noinline)) uint32_t PinFieldsHolding(const std::vector<BrannocObject*>& players)
{
    // A chain through the fields of script objects: a reference field, an array field, a list's backing array.
    const TestClasses& c = StartRuntime();
    Player* owner = brannoc::New<Player>(c.Player);
    owner->target = static_cast<EngineObject*>(players[0]);
    // Player 0 is in the target field, so the array takes the other 63, each one place lower:
    // player 1 at index 0.
    owner->items = brannoc_array_new(brannoc_domain_get(), c.Object, players.size() - 1);
    for (size_t i = 1; i < players.size(); ++i)
        *reinterpret_cast<BrannocObject**>(brannoc_array_addr_with_size(owner->items, kScriptReferenceSize, i - 1)) =
            players[i];
    return brannoc_gchandle_new(owner, 0);
}

__attribute__((noinline)) void StoreInStatic(const std::vector<BrannocObject*>& players)
{
    Player* root = brannoc::New<Player>(StartRuntime().Player);
    root->items = brannoc_array_new(brannoc_domain_get(), StartRuntime().Object, players.size());
    for (size_t i = 0; i < players.size(); ++i)
        *reinterpret_cast<BrannocObject**>(brannoc_array_addr_with_size(root->items, kScriptReferenceSize, i)) =
            players[i];
    // No handle is made here: the path is from the static field to the root player, to its array,
    // to the players. The test ends it by setting the field to null.
    gStaticPlayer = root;
}

__attribute__((noinline)) std::vector<uint32_t> PinSuspendedCoroutines(const std::vector<BrannocObject*>& players)
{
    std::vector<uint32_t> handles;
    for (BrannocObject* player : players)
    {
        BrannocObject* enumerator = HoldingBody(static_cast<Player*>(player)).GetEnumerator();
        // Runs the body up to its first yield, so that it is suspended in the middle rather than
        // not yet started.
        brannoc_runtime_invoke(brannoc::Core().IEnumerator_MoveNext, enumerator, nullptr, nullptr);
        handles.push_back(brannoc_gchandle_new(enumerator, 0));
    }
    return handles;
}

__attribute__((noinline)) void ThrowCarrying(const std::vector<BrannocObject*>& players, size_t i)
{
    // Only the exception leads to the player (through a reference field; the collector does not check types).
    BrannocException* exception = brannoc::NewException(brannoc::Core().ArgumentException, "carrier");
    exception->innerException = reinterpret_cast<BrannocException*>(players[i]);
    brannoc::Raise(exception);
}

__attribute__((noinline)) std::vector<std::exception_ptr> ExceptionsInFlight(const std::vector<BrannocObject*>& players)
{
    std::vector<std::exception_ptr> inFlight;
    for (size_t i = 0; i < players.size(); ++i)
    {
        try
        {
            ThrowCarrying(players, i);
        }
        catch (const brannoc::ScriptException&)
        {
            // The pointer keeps the C++ exception alive after the handler ends, and the script
            // exception it carries has to stay reachable for just as long.
            inFlight.push_back(std::current_exception());
        }
    }
    return inFlight;
}

TEST_F(ScriptRuntimeTest, ObjectsReachableOnlyThroughScriptStructuresSurviveCollections)
{
    enum Holder
    {
        kArray,
        kContainer,
        kFields,
        kStatic,
        kCoroutine,
        kException
    };
    const struct
    {
        Holder holder;
        const char* what;
    } cases[] = {
        {kArray, "script array"},
        {kContainer, "collected container in a script object"},
        {kFields, "script fields"},
        {kStatic, "static field"},
        {kCoroutine, "suspended coroutine frame"},
        {kException, "in-flight exception"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<BrannocObject*> players;
        const std::vector<uint32_t> weak = WeakPlayers(&players);
        std::vector<uint32_t> holders;
        std::vector<std::exception_ptr> inFlight;
        // The static and exception cases leave the holders list empty: what keeps their players is
        // the static field or the inFlight list.
        switch (c.holder)
        {
            case kArray: holders.push_back(PinArrayHolding(players)); break;
            case kContainer: holders.push_back(PinBagHolding(players)); break;
            case kFields: holders.push_back(PinFieldsHolding(players)); break;
            case kStatic: StoreInStatic(players); break;
            case kCoroutine: holders = PinSuspendedCoroutines(players); break;
            case kException: inFlight = ExceptionsInFlight(players); break;
        }
        // From here on the holder of this case is the only thing meant to keep the players.
        std::fill(players.begin(), players.end(), nullptr);
        Collect();
        ExpectIntact(weak);

        if (c.holder == kCoroutine)
        {
            // The suspended bodies go on with their objects.
            for (size_t i = 0; i < holders.size(); ++i)
            {
                BrannocObject* enumerator = brannoc_gchandle_get_target(holders[i]);
                brannoc_runtime_invoke(brannoc::Core().IEnumerator_MoveNext, enumerator, nullptr, nullptr);
                BrannocObject* current = brannoc_runtime_invoke(brannoc::Core().IEnumerator_get_Current, enumerator,
                                                                nullptr, nullptr);
                ASSERT_EQ(current, brannoc_gchandle_get_target(weak[i]));
                // The players start at 1000 + i and the resumed body added 1, so player 3 must
                // show 1004. The line below puts the number back.
                EXPECT_EQ(static_cast<Player*>(current)->score, int32_t(1001 + i));
                static_cast<Player*>(current)->score -= 1;
            }
        }
        if (c.holder == kException)
        {
            for (size_t i = 0; i < inFlight.size(); ++i)
            {
                try
                {
                    // Rethrowing is the way to reach the script exception inside the pointer; its
                    // message and inner reference must have come through the collection too.
                    std::rethrow_exception(inFlight[i]);
                }
                catch (const brannoc::ScriptException& carried)
                {
                    BrannocException* exception = carried.GetException();
                    ASSERT_NE(exception, nullptr);
                    EXPECT_EQ(brannoc::ToUTF8(exception->message), "carrier");
                    EXPECT_EQ(static_cast<BrannocObject*>(exception->innerException), brannoc_gchandle_get_target(weak[i]));
                }
            }
        }

        // Released, the same objects go.
        FreeAll(holders);
        // Every kind of holder is released whichever case ran; for the others these steps do
        // nothing.
        inFlight.clear();
        gStaticPlayer = nullptr;
        Collect();
        EXPECT_LE(CountLive(weak), kCount / 4);
        FreeAll(weak);
    }
}

// An array of a struct holding a reference, and boxes of it (the reference field holds a player here).
__attribute__((noinline)) uint32_t PinHitsHolding(const std::vector<BrannocObject*>& players, std::vector<uint32_t>* boxes)
{
    const TestClasses& c = StartRuntime();
    BrannocArray* hits = brannoc_array_new(brannoc_domain_get(), c.Hit, players.size());
    for (size_t i = 0; i < players.size(); ++i)
    {
        Hit* hit = reinterpret_cast<Hit*>(brannoc_array_addr_with_size(hits, sizeof(Hit), i));
        // The cast puts a player into the string field, so the collector has to follow the
        // reference inside the struct.
        hit->label = reinterpret_cast<BrannocString*>(players[i]);
        hit->distance = float(i);
        // The box is an object of its own with a copy of the struct, and therefore a second path
        // to the same player.
        boxes->push_back(brannoc_gchandle_new(brannoc::Box(c.Hit, *hit), 0));
    }
    return brannoc_gchandle_new(hits, 0);
}

TEST_F(ScriptRuntimeTest, ValuesWithReferencesInArraysAndBoxesKeepTheirTargets)
{
    std::vector<BrannocObject*> players;
    const std::vector<uint32_t> weak = WeakPlayers(&players);
    std::vector<uint32_t> boxes;
    const uint32_t arrayHandle = PinHitsHolding(players, &boxes);
    std::fill(players.begin(), players.end(), nullptr);
    Collect();
    ExpectIntact(weak);
    // The array goes first, so the next check rests on the boxes alone.
    brannoc_gchandle_free(arrayHandle);
    Collect();
    ExpectIntact(weak); // the boxes still hold them
    FreeAll(boxes);
    Collect();
    EXPECT_LE(CountLive(weak), kCount / 4);
    FreeAll(weak);
}

int gFinalized = 0;

void CountFinalizer(BrannocObject*)
{
    ++gFinalized;
}

__attribute__((noinline)) void MakeFinalizable(BrannocClass* klass, int count)
{
    for (int i = 0; i < count; ++i)
        brannoc::NewObject(klass);
}

TEST_F(ScriptRuntimeTest, ClassFinalizersRunOnDemandOnly)
{
    BrannocClass* klass = brannoc::DefineClass(classes->game, {.name = "Finalizable", .finalizer = &CountFinalizer});
    // The child names no finalizer, so its objects are counted only if it takes over the one of
    // its parent.
    BrannocClass* derived = brannoc::DefineClass(classes->game, {.name = "FinalizableChild", .parent = klass});
    ASSERT_NE(derived, nullptr);
    gFinalized = 0;
    MakeFinalizable(klass, kCount);
    MakeFinalizable(derived, kCount);
    Collect();
    // A collection may find dead objects but must not run their finalizers; the count moves only
    // with the explicit call below.
    EXPECT_EQ(gFinalized, 0);
    brannoc_gc_invoke_finalizers();
    EXPECT_GE(gFinalized, kCount); // of 2 * kCount, a few may be held by stale words
    EXPECT_LE(gFinalized, 2 * kCount);
}
} // namespace
