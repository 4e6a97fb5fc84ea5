// The generic dictionary and stack, the comparison and predicate delegates and the list's sort with a comparison.
#include "TestAssemblies.h"

#include <map>
#include <string>
#include <vector>

using namespace testscripts;

namespace
{
std::string GenericRaised(const std::function<void()>& call)
{
    // Gives the class name without the message, so the checks below depend only on the kind of
    // exception.
    try
    {
        call();
    }
    catch (const brannoc::ScriptException& exception)
    {
        return brannoc_class_get_name(brannoc_object_get_class(exception.GetException()));
    }
    return "";
}

// Fresh players numbered from 0, each added to the dictionary (which keeps it) as soon as it is made; the weak
// handles and the caller's list are the only other references, neither seen by the collector.
__attribute__((noinline)) std::vector<uint32_t> GenericPlayersInto(BrannocObject* dictionary, int count,
                                                                   std::vector<BrannocObject*>* keep)
{
    std::vector<uint32_t> handles;
    for (int i = 0; i < count; ++i)
    {
        BrannocObject* player = brannoc::New<Player>(StartRuntime().Player);
        static_cast<Player*>(player)->score = i;
        const int32_t value = i * 10;
        // Key and value are passed by address; for a reference key that is the address of the
        // variable holding it. The last argument, true, makes a key that is already present an
        // error, while false replaces its value.
        brannoc::DictionarySet(dictionary, &player, &value, true);
        handles.push_back(brannoc_gchandle_new_weakref(player, 0));
        keep->push_back(player);
    }
    return handles;
}

BrannocObject* GenericByScore(BrannocObject*, void** args)
{
    // Negative, zero or positive as the first score is below, equal to or above the second. The
    // scores in these tests are small, so the subtraction can't overflow.
    return brannoc::BoxInt32(static_cast<Player*>(args[0])->score - static_cast<Player*>(args[1])->score);
}

BrannocObject* GenericThrowingCompare(BrannocObject*, void** args)
{
    // Raises as soon as either side has score 3, which breaks off the sort at some point in its
    // work.
    if (static_cast<Player*>(args[0])->score == 3 || static_cast<Player*>(args[1])->score == 3)
        brannoc::RaiseNew("System", "InvalidOperationException", "no");
    return GenericByScore(nullptr, args);
}

BrannocObject* GenericIsEven(BrannocObject*, void** args)
{
    return brannoc::BoxBool(static_cast<Player*>(args[0])->score % 2 == 0);
}

// Filled in by the registration callback below and kept for the rest of the process.
BrannocClass* gGenericHolder = nullptr;

void RegisterGenericHolderAssembly(BrannocImage* image)
{
    gGenericHolder = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "GenericHolder"});
}

// A class of an assembly of these tests alone, for the delegates' static methods.
BrannocClass* GenericHolderClass()
{
    // Registers the assembly on first use only. The class is returned straight afterwards, so the
    // callback has to have run by then.
    if (gGenericHolder == nullptr)
        brannoc::RegisterAssembly("Assembly-GenericTests.dll", &RegisterGenericHolderAssembly);
    return gGenericHolder;
}

BrannocDelegate* GenericDelegate(BrannocClass* delegateClass, const char* name, brannoc::MethodThunk thunk,
                                 BrannocClass* returnClass, int parameters)
{
    BrannocClass* holder = GenericHolderClass();
    // Every parameter has the type Player; only their number differs, two for a comparison and one
    // for a predicate.
    std::vector<BrannocType*> types(size_t(parameters), brannoc_class_get_type(StartRuntime().Player));
    // Each call adds another method to the one shared holder class, which is why every caller
    // passes a name of its own. The method is static, so the delegate needs no target object.
    BrannocMethod* method = brannoc::AddMethod(holder, {.name = name,
                                                        .thunk = thunk,
                                                        .returnType = brannoc_class_get_type(returnClass),
                                                        .parameters = types,
                                                        .flags = brannoc::kMethodStatic});
    return brannoc::NewDelegate(delegateClass, method);
}

TEST_F(ScriptRuntimeTest, DictionaryFindsEveryKeyThroughGrowthAndRemovals)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // Reference keys by identity, against a model.
    BrannocObject* byPlayer = brannoc::NewDictionary(classes->Player, core.Int32);
    ASSERT_NE(byPlayer, nullptr);
    EXPECT_EQ(brannoc::GenericDictionaryClass(classes->Player, core.Int32), brannoc_object_get_class(byPlayer));
    // The handle keeps the dictionary itself alive through the collection below, and the
    // dictionary in turn keeps its keys.
    const uint32_t pin = brannoc_gchandle_new(byPlayer, 0);
    std::vector<BrannocObject*> players;
    const std::vector<uint32_t> weak = GenericPlayersInto(byPlayer, 60, &players);
    // A plain map that goes through the same changes and gives the expected contents at the end.
    std::map<int, int32_t> model;
    for (int i = 0; i < 60; ++i)
        model[i] = i * 10;
    // Takes out the first and last keys, neighbours (0 and 1, 33 and 34, 58 and 59) and single
    // ones between. The second removal of the same key must find nothing.
    for (int i : {5, 59, 0, 17, 33, 34, 58, 1})
    {
        EXPECT_TRUE(brannoc::DictionaryRemove(byPlayer, &players[size_t(i)]));
        EXPECT_FALSE(brannoc::DictionaryRemove(byPlayer, &players[size_t(i)]));
        model.erase(i);
    }
    const int32_t replaced = -1;
    // Sets a key that is present: with false the value changes to -1 and the count stays, and with
    // true the next check expects an exception.
    brannoc::DictionarySet(byPlayer, &players[20], &replaced, false);
    model[20] = replaced;
    EXPECT_EQ("ArgumentException", GenericRaised([&] { brannoc::DictionarySet(byPlayer, &players[20], &replaced, true); }));
    // A null reference is no valid key, although the address passed for it is a good one.
    BrannocObject* none = nullptr;
    EXPECT_EQ("ArgumentNullException", GenericRaised([&] { brannoc::DictionarySet(byPlayer, &none, &replaced, true); }));

    // Only the dictionary keeps the players now.
    std::fill(players.begin(), players.end(), nullptr);
    brannoc_gc_collect(0);
    // 60 added and 8 removed leaves 52; replacing a value adds nothing.
    ASSERT_EQ(int32_t(model.size()), brannoc::DictionaryCount(byPlayer));
    for (size_t i = 0; i < weak.size(); ++i)
    {
        BrannocObject* player = brannoc_gchandle_get_target(weak[i]);
        const auto expected = model.find(int(i));
        // A removed player has nothing left to hold it, so it may be collected or not and is left
        // unchecked.
        if (expected == model.end())
            continue;
        ASSERT_NE(player, nullptr) << i;
        // Find gives the index of the entry, or a negative number when the key is missing, so it
        // is checked before the value is read through it.
        const int32_t entry = brannoc::DictionaryFind(byPlayer, &player);
        ASSERT_GE(entry, 0) << i;
        // Player 7 must still have 70, and player 20 the replaced value -1.
        EXPECT_EQ(expected->second, *static_cast<int32_t*>(brannoc::DictionaryValueAddress(byPlayer, entry))) << i;
    }
    brannoc::DictionaryClear(byPlayer);
    EXPECT_EQ(0, brannoc::DictionaryCount(byPlayer));
    brannoc_gchandle_free(pin);
    for (uint32_t handle : weak)
        brannoc_gchandle_free(handle);

    // String keys by text, value keys by their bytes.
    BrannocObject* byName = brannoc::NewDictionary(core.String, classes->Player);
    BrannocString* key = brannoc::NewString("ball");
    // A second string object with the same text: it must lead to the entry made with the first
    // one, which is entry 0.
    BrannocString* same = brannoc::NewString("ball");
    BrannocObject* value = brannoc::New<Player>(classes->Player);
    brannoc::DictionarySet(byName, &key, &value, true);
    EXPECT_EQ(0, brannoc::DictionaryFind(byName, &same));
    BrannocObject* byNumber = brannoc::NewDictionary(core.Int32, core.Single);
    for (int32_t number = 0; number < 20; ++number)
    {
        const float half = number * 0.5f;
        brannoc::DictionarySet(byNumber, &number, &half, true);
    }
    // Key 7 was stored with 7 * 0.5, which a float holds exactly, so the values can be compared
    // directly.
    const int32_t seven = 7;
    EXPECT_EQ(3.5f, *static_cast<float*>(brannoc::DictionaryValueAddress(byNumber, brannoc::DictionaryFind(byNumber, &seven))));
    // A player is not a dictionary, and the count tells this with -1 instead of raising.
    EXPECT_EQ(-1, brannoc::DictionaryCount(value));
}

TEST_F(ScriptRuntimeTest, GenericStackIsLastInFirstOut)
{
    BrannocObject* stack = brannoc::NewGenericStack(classes->Player);
    ASSERT_NE(stack, nullptr);
    // There is no generic stack for Vector3, and the lookup says so with null.
    EXPECT_EQ(nullptr, brannoc::GenericStackClass(classes->Vector3));
    std::vector<BrannocObject*> pushed;
    for (int i = 0; i < 9; ++i)
    {
        pushed.push_back(brannoc::New<Player>(classes->Player));
        brannoc::GenericStackPush(stack, pushed.back());
    }
    EXPECT_EQ(9, brannoc::GenericStackCount(stack));
    // Peek leaves the element in place, so the first pop below has to give the same one again.
    EXPECT_EQ(pushed.back(), brannoc::GenericStackPeek(stack));
    for (int i = 8; i >= 0; --i)
        EXPECT_EQ(pushed[size_t(i)], brannoc::GenericStackPop(stack));
    // All nine are popped by now, and an empty stack raises for both pop and peek.
    EXPECT_EQ("InvalidOperationException", GenericRaised([&] { brannoc::GenericStackPop(stack); }));
    EXPECT_EQ("InvalidOperationException", GenericRaised([&] { brannoc::GenericStackPeek(stack); }));
}

TEST_F(ScriptRuntimeTest, ListSortsWithAComparisonAndKeepsItsElementsWhenOneRaises)
{
    BrannocClass* comparison = brannoc::ComparisonClass(classes->Player);
    ASSERT_NE(comparison, nullptr);
    // Asking again for the same element type must give the same class, not a second one.
    EXPECT_EQ(comparison, brannoc::ComparisonClass(classes->Player));
    auto makeList = [&](std::vector<int> scores) {
        BrannocObject* list = brannoc::NewList(classes->Player);
        for (int score : scores)
        {
            Player* player = brannoc::New<Player>(classes->Player);
            player->score = score;
            brannoc::ListAdd(list, player);
        }
        return list;
    };
    auto scoresOf = [](BrannocObject* list) {
        std::vector<int> scores;
        for (int32_t i = 0; i < brannoc::ListCount(list); ++i)
            scores.push_back(static_cast<Player*>(brannoc::ListItem(list, i))->score);
        return scores;
    };
    BrannocObject* list = makeList({5, 3, 9, 1, 7, 2, 8, 6, 4, 0});
    brannoc::ListSort(list, GenericDelegate(comparison, "GenericByScore", &GenericByScore, brannoc::Core().Int32, 2));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), scoresOf(list));

    // One element has score 3, and no sort can place it without comparing it, so the comparison is
    // certain to raise.
    BrannocObject* raising = makeList({5, 3, 9, 1, 7});
    EXPECT_EQ("InvalidOperationException", GenericRaised([&] {
                  brannoc::ListSort(raising, GenericDelegate(comparison, "GenericThrowingCompare",
                                                             &GenericThrowingCompare, brannoc::Core().Int32, 2));
              }));
    // The order after a broken-off sort is left open. Sorting the scores first checks only that no
    // element was lost or doubled.
    std::vector<int> left = scoresOf(raising);
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<int>{1, 3, 5, 7, 9}), left);

    BrannocDelegate* isEven = GenericDelegate(brannoc::PredicateClass(classes->Player), "GenericIsEven", &GenericIsEven,
                                              brannoc::Core().Boolean, 1);
    // The list was sorted above, so index and score agree: item 2 is even and item 3 is odd.
    EXPECT_TRUE(brannoc::InvokePredicate(isEven, brannoc::ListItem(list, 2)));
    EXPECT_FALSE(brannoc::InvokePredicate(isEven, brannoc::ListItem(list, 3)));
}
}
