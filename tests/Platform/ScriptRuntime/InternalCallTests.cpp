/*
 * Exercises the table that maps text signatures to native functions, and the script call sites
 * that bind to it. Lookup is checked directly by comparing addresses, then through invoked script
 * methods whose thunks resolve a name into a static slot. The table outlives a single test, so a
 * test that replaces a fixture binding has to put it back.
 */
#include "TestAssemblies.h"

using namespace testscripts;

namespace
{
int gFirst = 0;
int gSecond = 0;
void First() { ++gFirst; }
void Second() { ++gSecond; }

// Turns a function pointer into the untyped pointer that registration takes, so results can be
// compared by address.
const void* Fn(void (*function)())
{
    return reinterpret_cast<const void*>(function);
}

TEST_F(ScriptRuntimeTest, InternalCallsAreFoundByFullSignatureThenByTheNameBeforeTheParameters)
{
    // Registered before brannoc_init by the fixture.
    void* position = brannoc_lookup_internal_call("KorvaEngine.Transform::INTERNAL_get_position(KorvaEngine.Vector3&)");
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(brannoc_lookup_internal_call("KorvaEngine.Transform::INTERNAL_get_position"), position);
    EXPECT_EQ(brannoc_lookup_internal_call("KorvaEngine.Transform::INTERNAL_get_position()"), position);

    // The bare name is the fallback for overloads without an entry of their own: "(System.Single)"
    // misses as full text, is cut at the parenthesis and finds First, while "(System.Int32)" finds
    // Second at once.
    brannoc_add_internal_call("Test.Calls::Overloaded", Fn(&First));
    brannoc_add_internal_call("Test.Calls::Overloaded(System.Int32)", Fn(&Second));
    struct Case
    {
        const char* signature;
        const void* expected;
    };
    const Case cases[] = {
        {"Test.Calls::Overloaded(System.Int32)", Fn(&Second)}, // the full text wins
        {"Test.Calls::Overloaded(System.Single)", Fn(&First)},
        {"Test.Calls::Overloaded", Fn(&First)},
        {"Test.Calls::overloaded(System.Single)", nullptr}, // case matters
        {"Test.Calls::Missing()", nullptr},
        {"Test.Calls::Missing", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(brannoc_lookup_internal_call(c.signature), c.expected) << (c.signature ? c.signature : "null");

    // A later add replaces; bad adds change nothing.
    brannoc_add_internal_call("Test.Calls::Overloaded", Fn(&Second));
    EXPECT_EQ(brannoc_lookup_internal_call("Test.Calls::Overloaded(System.Single)"), Fn(&Second));
    brannoc_add_internal_call("Test.Calls::Overloaded", nullptr);
    brannoc_add_internal_call(nullptr, Fn(&First));
    EXPECT_EQ(brannoc_lookup_internal_call("Test.Calls::Overloaded"), Fn(&Second));
}

TEST_F(ScriptRuntimeTest, ScriptCallSiteResolvesItsBindingOnceAndReusesIt)
{
    Player* player = brannoc::New<Player>(classes->Player);
    player->position = Vector3{7.0f, 8.0f, 9.0f};
    BrannocMethod* callBinding = MethodOf(classes->Player, "CallBinding", 0);
    // The counter is shared with other tests, so only the difference counts: one call before the
    // name is replaced and one after give before + 2.
    const int before = gPositionBindingCalls;
    BrannocObject* exception = nullptr;
    BrannocObject* first = brannoc_runtime_invoke(callBinding, player, nullptr, &exception);
    ASSERT_EQ(exception, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(brannoc::Unbox<Vector3>(first).y, 8.0f);

    // Another registration under the name does not reach the call site, which keeps its resolved function.
    void* original = brannoc_lookup_internal_call("KorvaEngine.Transform::INTERNAL_get_position");
    brannoc_add_internal_call("KorvaEngine.Transform::INTERNAL_get_position", Fn(&First));
    brannoc_runtime_invoke(callBinding, player, nullptr, &exception);
    // Puts the fixture's function back before the checks, so a failing one cannot leave First
    // registered under this name.
    brannoc_add_internal_call("KorvaEngine.Transform::INTERNAL_get_position", original);
    EXPECT_EQ(exception, nullptr);
    EXPECT_EQ(gPositionBindingCalls, before + 2);
}

BrannocObject* CallMissing(BrannocObject*, void**)
{
    static std::atomic<void*> slot{nullptr};
    // Raises when the name has no entry, so control leaves through the exception and the return
    // below only completes the thunk.
    brannoc::ResolveInternalCall(slot, "KorvaEngine.Nowhere::Nothing(System.Int32)");
    return nullptr;
}

TEST_F(ScriptRuntimeTest, UnregisteredInternalCallRaisesMissingMethod)
{
    BrannocClass* caller = brannoc::DefineClass(classes->game, {.name = "MissingCaller"});
    // Static, so that the null object passed below is accepted and the missing binding is what
    // raises.
    BrannocMethod* method = brannoc::AddMethod(caller, {.name = "Call", .thunk = &CallMissing, .flags = brannoc::kMethodStatic});
    BrannocObject* exception = nullptr;
    brannoc_runtime_invoke(method, nullptr, nullptr, &exception);
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(brannoc_object_get_class(exception), brannoc::Core().MissingMethodException);
    EXPECT_NE(brannoc::ToUTF8(brannoc::ExceptionMessage(static_cast<BrannocException*>(exception)))
                  .find("KorvaEngine.Nowhere::Nothing(System.Int32)"),
              std::string::npos);
}
} // namespace
