/*
 * Hangs a small web of script objects from static fields and checks which of them the runtime's
 * liveness walk hands to a callback. BuildGraph wires the objects and takes a collector handle,
 * Walk runs one begin, roots, statics, end sequence and returns the reports, and ClearGraph drops
 * what kept the objects reachable. The static storage is shared by the tests, so each of them
 * clears its graph before it ends.
 */
#include "TestAssemblies.h"

#include <algorithm>
#include <set>
#include <vector>

#include "Platform/ScriptRuntime/GCConfig.h"
#include "Platform/ScriptRuntime/ScriptCoroutine.h"

using namespace testscripts;

namespace
{
// These three variables are the storage behind Registry's static fields. The class is registered
// with their addresses, so they have to outlive it.
BrannocObject* gRegistryBag = nullptr;
BrannocObject* gRegistryRoutine = nullptr;
Hit gRegistryHit{};

// The second co_yield still needs held, so while the routine is suspended before it, the coroutine
// frame is what refers to the player.
brannoc::ScriptIterator HoldInFrame(Player* held)
{
    co_yield nullptr;
    co_yield held;
}

// Appends instead of replacing, so reports that arrive in several batches add up. userData is the
// vector given to the begin call.
void Collect(BrannocObject** objects, int count, void* userData)
{
    std::vector<BrannocObject*>* reported = static_cast<std::vector<BrannocObject*>*>(userData);
    reported->insert(reported->end(), objects, objects + count);
}

// The objects of a small scene of script objects, reachable from three static fields.
struct Graph
{
    // p1 hangs from gStaticPlayer, p2 and p3 from p1's array, p4 from the bag and p5 from the
    // coroutine frame.
    Player *p1, *p2, *p3, *p4, *p5;
    EngineObject* engineObject;
    BrannocObject* list;
    BrannocString* label;
    Player* handleOnly; // kept only by a collector handle
    // Has to be freed in ClearGraph, or handleOnly stays alive after the test.
    uint32_t handle;
};

Graph BuildGraph()
{
    const TestClasses& c = StartRuntime();
    // Registered once per process, because a second class of the same name in the same image is
    // refused.
    static BrannocClass* registry = nullptr;
    if (registry == nullptr)
    {
        const brannoc::CoreLibrary& core = brannoc::Core();
        registry = brannoc::DefineClass(c.game, {.name = "Registry"});
        const uint32_t flags = BRANNOC_FIELD_PUBLIC | BRANNOC_FIELD_STATIC;
        brannoc::AddField(registry, {.name = "s_Bag", .type = brannoc_class_get_type(core.Object), .attributes = flags,
                                     .staticAddress = &gRegistryBag});
        brannoc::AddField(registry, {.name = "s_Routine", .type = brannoc_class_get_type(core.Object),
                                     .attributes = flags, .staticAddress = &gRegistryRoutine});
        brannoc::AddField(registry, {.name = "s_Hit", .type = brannoc_class_get_type(c.Hit), .attributes = flags,
                                     .staticAddress = &gRegistryHit});
    }
    Graph g{};
    g.p1 = brannoc::New<Player>(c.Player);
    g.p2 = brannoc::New<Player>(c.Player);
    // An Enemy held through a Player pointer, which gives the subclass filter exactly one match.
    g.p3 = brannoc::New<Player>(c.Enemy);
    g.p4 = brannoc::New<Player>(c.Player);
    g.p5 = brannoc::New<Player>(c.Player);
    g.engineObject = brannoc::New<EngineObject>(c.Object);
    g.list = brannoc::NewObject(brannoc::GenericListClass(brannoc::Core().Int32));
    brannoc_runtime_object_init(g.list);
    g.handleOnly = brannoc::New<Player>(c.Player);

    gStaticPlayer = g.p1;
    g.p1->scores = g.list;
    // Two of the three slots are filled, so the walk also meets an empty element.
    g.p1->items = brannoc_array_new(brannoc_domain_get(), c.Object, 3);
    BrannocObject** items = reinterpret_cast<BrannocObject**>(brannoc_array_addr_with_size(g.p1->items, kScriptReferenceSize, 0));
    items[0] = g.p2;
    items[1] = g.p3;
    g.p2->target = g.p1; // a cycle
    g.p3->target = g.engineObject;
    gRegistryBag = brannoc::NewObject(c.Bag);
    brannoc_runtime_object_init(gRegistryBag);
    static_cast<Bag*>(gRegistryBag)->contents.push_back(g.p4);
    gRegistryRoutine = HoldInFrame(g.p5).GetEnumerator();
    brannoc_runtime_invoke(brannoc::Core().IEnumerator_MoveNext, gRegistryRoutine, nullptr, nullptr);
    g.label = brannoc::NewString("static label");
    gRegistryHit.label = g.label;
    // Points into the graph, so a walk started at handleOnly reaches p2, p1, p3 and engineObject,
    // but not p4 or p5.
    g.handleOnly->target = g.p2;
    g.handle = brannoc_gchandle_new(g.handleOnly, 0);
    return g;
}

void ClearGraph(const Graph& g)
{
    gStaticPlayer = nullptr;
    gRegistryBag = nullptr;
    gRegistryRoutine = nullptr;
    gRegistryHit.label = nullptr;
    brannoc_gchandle_free(g.handle);
}

// Returns a multiset so that an object reported twice shows up as a mismatch; a plain set would
// hide it.
std::multiset<BrannocObject*> Walk(BrannocClass* klass, int maxCount, const std::vector<BrannocObject*>& roots,
                                   bool statics)
{
    std::vector<BrannocObject*> reported;
    void* state = brannoc_liveness_calculation_begin(klass, maxCount, &Collect, &reported);
    // A fatal ASSERT cannot be used here, since the function returns a value.
    EXPECT_NE(state, nullptr);
    for (BrannocObject* root : roots)
        brannoc_liveness_calculation_from_root(root, state);
    if (statics)
        brannoc_liveness_calculation_from_statics(state);
    brannoc_liveness_calculation_end(state);
    return std::multiset<BrannocObject*>(reported.begin(), reported.end());
}

TEST_F(ScriptRuntimeTest, LivenessWalkFromStaticsReportsEachReachableInstanceOnce)
{
    const Graph g = BuildGraph();
    // Through fields, an array, a cycle, a collected container, a suspended coroutine frame; the object kept
    // only by a handle is not reported, and neither is the list (not an engine object).
    const std::multiset<BrannocObject*> expected = {g.p1, g.p2, g.p3, g.p4, g.p5, g.engineObject};
    EXPECT_EQ(Walk(classes->Object, 1000, {}, true), expected);

    // Filtering by a subclass, and by a class reached through a static value's field.
    EXPECT_EQ(Walk(classes->Enemy, 1000, {}, true), std::multiset<BrannocObject*>{g.p3});
    // Other strings may hang from statics too, so just the label's own count is checked.
    const std::multiset<BrannocObject*> strings = Walk(brannoc::Core().String, 1000, {}, true);
    EXPECT_EQ(strings.count(g.label), 1u);
    ClearGraph(g);
}

TEST_F(ScriptRuntimeTest, LivenessWalkIsBoundedAndContinuesFromRoots)
{
    const Graph g = BuildGraph();
    // Six objects match, yet a limit of two yields two, and a limit of zero yields none rather
    // than meaning unlimited.
    EXPECT_EQ(Walk(classes->Object, 2, {}, true).size(), 2u);
    EXPECT_TRUE(Walk(classes->Object, 0, {}, true).empty());

    // From a root, then from the statics: what the root reached is not reported again.
    const std::multiset<BrannocObject*> fromRoot = Walk(classes->Object, 1000, {g.handleOnly}, false);
    const std::multiset<BrannocObject*> rootReach = {g.handleOnly, g.p2, g.p1, g.p3, g.engineObject};
    EXPECT_EQ(fromRoot, rootReach);
    // p1 is already reached from handleOnly, so naming it as a second root must not repeat it. The
    // statics then add p4 and p5 to the first five.
    const std::multiset<BrannocObject*> both = Walk(classes->Object, 1000, {g.handleOnly, g.p1}, true);
    const std::multiset<BrannocObject*> all = {g.handleOnly, g.p1, g.p2, g.p3, g.p4, g.p5, g.engineObject};
    EXPECT_EQ(both, all);
    ClearGraph(g);
}

TEST_F(ScriptRuntimeTest, LivenessWalkAllocatesNothingOnTheScriptHeapAndHoldsCollectionsOff)
{
    const Graph g = BuildGraph();
    Walk(classes->Object, 1000, {}, true); // layouts computed once
    std::vector<BrannocObject*> reported;
    // This total only grows, so equal readings before and after rule out even short-lived
    // allocations.
    const size_t allocatedBefore = GC_get_total_bytes();
    void* state = brannoc_liveness_calculation_begin(classes->Object, 1000, &Collect, &reported);
    EXPECT_NE(GC_is_disabled(), 0);
    brannoc_liveness_calculation_from_root(g.handleOnly, state);
    brannoc_liveness_calculation_from_statics(state);
    brannoc_liveness_calculation_end(state);
    EXPECT_EQ(GC_get_total_bytes(), allocatedBefore);
    EXPECT_EQ(GC_is_disabled(), 0);
    // The six objects reachable from statics plus handleOnly itself.
    EXPECT_EQ(reported.size(), 7u);

    // Bad arguments give no walk.
    EXPECT_EQ(brannoc_liveness_calculation_begin(nullptr, 10, &Collect, &reported), nullptr);
    EXPECT_EQ(brannoc_liveness_calculation_begin(classes->Object, 10, nullptr, &reported), nullptr);
    // Null states are accepted as no-ops; in particular, ending a null walk must leave the
    // collector's disabled state as it was.
    brannoc_liveness_calculation_from_root(g.p1, nullptr);
    brannoc_liveness_calculation_from_statics(nullptr);
    brannoc_liveness_calculation_end(nullptr);
    EXPECT_EQ(GC_is_disabled(), 0);
    ClearGraph(g);
}
} // namespace
