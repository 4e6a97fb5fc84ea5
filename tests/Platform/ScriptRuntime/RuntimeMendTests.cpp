// Script classes deriving from the core library's list, and the runtime's folder settings read while set anew.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Platform/ScriptRuntime/brannoc.h"
#include "TestAssemblies.h"

using namespace testscripts;

namespace
{
// Mirrors the instance fields of the runtime's generic list, _items, _size and _version, in that
// order, so a list object can be read through a cast. The static empty array has no place in it.
struct ListFields : BrannocObject
{
    BrannocArray* items;
    int32_t size;
    int32_t version;
};

// The registered size and the offset of best are taken from this struct, so the script class
// follows its layout.
struct ScoreList : ListFields
{
    int32_t best;
};

using RuntimeMendTest = ScriptRuntimeTest;
}

TEST_F(RuntimeMendTest, AScriptClassDerivedFromAListGetsTheListsEmptyArray)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* intList = brannoc::GenericListClass(core.Int32);
    ASSERT_NE(intList, nullptr);
    BrannocClass* scoreList = brannoc::DefineClass(
        classes->game, {.name = "ScoreList", .parent = intList, .flags = brannoc::kClassSerializable, .size = sizeof(ScoreList)});
    ASSERT_NE(scoreList, nullptr);
    ASSERT_NE(brannoc::AddField(scoreList, {.name = "best", .type = brannoc_class_get_type(core.Int32),
                                            .attributes = BRANNOC_FIELD_PUBLIC,
                                            .offset = brannoc::FieldOffset(&ScoreList::best)}),
              nullptr);
    // Two levels below the list and without fields of its own, so the setup has to reach the list
    // through more than one base.
    BrannocClass* topScores = brannoc::DefineClass(classes->game, {.name = "TopScores", .parent = scoreList});
    ASSERT_NE(topScores, nullptr);

    ListFields* plain = static_cast<ListFields*>(brannoc::NewObject(intList));
    brannoc_runtime_object_init(plain);
    ASSERT_NE(plain->items, nullptr);
    for (BrannocClass* klass : {scoreList, topScores})
    {
        SCOPED_TRACE(brannoc_class_get_name(klass));
        ListFields* list = static_cast<ListFields*>(brannoc::NewObject(klass));
        ASSERT_NE(list, nullptr);
        // The constructor's exception comes back through this pointer; null means that it ran
        // through.
        BrannocObject* exception = nullptr;
        brannoc_runtime_object_init_exception(list, &exception);
        EXPECT_EQ(exception, nullptr);
        // Compares pointers: a separate empty array would fail even though its length is 0.
        EXPECT_EQ(list->items, plain->items) << "the shared empty array of List<int>";
        EXPECT_EQ(brannoc_array_length(list->items), 0u);
        EXPECT_EQ(list->size, 0);
    }
}

TEST(RuntimeMend, AFolderReadStaysValidWhileAnotherThreadSetsANewOne)
{
    const std::string first = "/first/folder/of/the/game/" + std::string(40, 'a');
    // 57 characters against 66, so a buffer reused in place would overwrite the text that the
    // earlier pointers refer to.
    const std::string second = "/second/folder/of/the/game/" + std::string(30, 'b'); // fits the first's storage
    brannoc_set_config_dir(first.c_str());
    brannoc_set_data_dir(first.c_str());
    // Raw pointers are kept on purpose, not copies, since their lifetime is what is tested.
    const char* config = brannoc_get_config_dir();
    const char* data = brannoc_get_data_dir();
    std::thread setter([&]() {
        brannoc_set_config_dir(second.c_str());
        brannoc_set_data_dir(second.c_str());
        brannoc_set_config_dir(nullptr);
    });
    // Joining first means that all three changes are done before the old pointers are read.
    setter.join();
    EXPECT_EQ(config, first);
    EXPECT_EQ(data, first);
    // Setting null leaves an empty string, so the getter does not return null.
    EXPECT_STREQ(brannoc_get_config_dir(), "");
    EXPECT_EQ(brannoc_get_data_dir(), second);
}
