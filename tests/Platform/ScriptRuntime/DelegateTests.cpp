// Delegate types, combine, remove and invocation in combine order.
#include "TestAssemblies.h"

#include <set>
#include <string>
#include <vector>

using namespace testscripts;

namespace
{
// Every handler appends "<name>:<argument>" here.
std::vector<std::string> gCalls;

// Mirrors the script class Game.Listener. RegisterDelegateAssembly takes the object size and the
// field offset from this struct, so a new script field needs an AddField call there as well.
struct Listener : BrannocObject
{
    BrannocString* name;
};

struct DelegateClasses
{
    BrannocClass *Notify, *Count, *Listener, *LoudListener;
    BrannocMethod *First, *Second, *Third, *Throwing, *TwoParameters, *Record, *Describe, *LoudDescribe;
};
// Starts out all null and is filled by RegisterDelegateAssembly. SetUp takes a null Notify as the
// sign that registration did not happen.
DelegateClasses gD{};

// Reads the first argument through a pointer to its int32 value, so who "first" with argument 7 is
// logged as "first:7". The handlers all log through here, which makes gCalls show the order across
// them.
void Called(const std::string& who, void** args)
{
    gCalls.push_back(who + ":" + std::to_string(*static_cast<int32_t*>(args[0])));
}

BrannocObject* First(BrannocObject*, void** args)
{
    Called("first", args);
    return nullptr;
}

BrannocObject* Second(BrannocObject*, void** args)
{
    Called("second", args);
    return nullptr;
}

BrannocObject* Third(BrannocObject*, void** args)
{
    Called("third", args);
    return nullptr;
}

// Logs before it raises, so the call list proves that the handler was reached. RaiseNew does not
// come back, hence no return value.
BrannocObject* Throwing(BrannocObject*, void** args)
{
    Called("throwing", args);
    brannoc::RaiseNew("System", "InvalidOperationException", "handler failed");
}

// The cast of self is unchecked. It relies on NewDelegate refusing a null target or one of another
// class, which BindingAHandler tests.
BrannocObject* Record(BrannocObject* self, void** args)
{
    Called(brannoc::ToUTF8(static_cast<Listener*>(self)->name), args);
    return nullptr;
}

BrannocObject* Describe(BrannocObject* self, void** args)
{
    Called("quiet " + brannoc::ToUTF8(static_cast<Listener*>(self)->name), args);
    return nullptr;
}

// Differs from Describe only in its prefix, so the log tells which of the two implementations a
// virtual binding picked.
BrannocObject* LoudDescribe(BrannocObject* self, void** args)
{
    Called("loud " + brannoc::ToUTF8(static_cast<Listener*>(self)->name), args);
    return nullptr;
}

// Builds the script classes and methods the tests bind to. The order counts: Listener must exist
// before LoudListener names it as parent, and Describe must be added before LoudDescribe can list
// it as overridden.
void RegisterDelegateAssembly(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* int32Type = brannoc_class_get_type(core.Int32);
    gD.Notify = brannoc::DefineDelegateClass(image, "Game", "Notify", nullptr, {int32Type});
    // Has the same parameter as Notify on purpose, so that a refusal to mix the two can rest on
    // nothing but the delegate type.
    gD.Count = brannoc::DefineDelegateClass(image, "Game", "Count", nullptr, {int32Type});
    BrannocClass* handlers = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "Handlers"});
    auto staticMethod = [&](const char* name, brannoc::MethodThunk thunk) {
        return brannoc::AddMethod(handlers, {.name = name, .thunk = thunk, .parameters = {int32Type},
                                             .flags = brannoc::kMethodStatic});
    };
    gD.First = staticMethod("First", &First);
    gD.Second = staticMethod("Second", &Second);
    gD.Third = staticMethod("Third", &Third);
    gD.Throwing = staticMethod("Throwing", &Throwing);
    // Borrows the thunk of First because it is never called: the method exists only to be refused
    // for its second parameter.
    gD.TwoParameters = brannoc::AddMethod(handlers, {.name = "TwoParameters", .thunk = &First,
                                                     .parameters = {int32Type, int32Type},
                                                     .flags = brannoc::kMethodStatic});

    gD.Listener = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "Listener", .size = sizeof(Listener)});
    brannoc::AddField(gD.Listener, {.name = "name", .type = brannoc_class_get_type(core.String),
                                    .offset = brannoc::FieldOffset(&Listener::name)});
    gD.Record = brannoc::AddMethod(gD.Listener, {.name = "Record", .thunk = &Record, .parameters = {int32Type}});
    gD.Describe = brannoc::AddMethod(gD.Listener, {.name = "Describe", .thunk = &Describe,
                                                   .parameters = {int32Type}, .flags = brannoc::kMethodVirtual});
    // Adds no fields and states no size of its own, so NewListener can treat its objects as
    // Listener too.
    gD.LoudListener = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "LoudListener", .parent = gD.Listener});
    gD.LoudDescribe = brannoc::AddMethod(gD.LoudListener, {.name = "Describe", .thunk = &LoudDescribe,
                                                           .parameters = {int32Type},
                                                           .flags = brannoc::kMethodVirtual,
                                                           .overrides = {gD.Describe}});
}

class DelegateTest : public ScriptRuntimeTest
{
protected:
    // Registers the assembly once per process, after the base set-up, and empties the call log for
    // every test. The check on Notify relies on the classes being defined by the time
    // RegisterAssembly returns. If it fails, GoogleTest skips the test body.
    void SetUp() override
    {
        ScriptRuntimeTest::SetUp();
        static bool registered = false;
        if (!registered)
        {
            registered = true;
            brannoc::RegisterAssembly("Assembly-Delegates.dll", &RegisterDelegateAssembly);
        }
        ASSERT_NE(gD.Notify, nullptr);
        gCalls.clear();
    }

    // Binds method as a Notify delegate. A refusal is recorded as a failure but null is still
    // returned, because a fatal assertion cannot be used in a function that returns a value.
    static BrannocDelegate* Handler(BrannocMethod* method, BrannocObject* target = nullptr)
    {
        BrannocDelegate* handler = brannoc::NewDelegate(gD.Notify, method, target);
        EXPECT_NE(handler, nullptr) << brannoc_method_get_name(method);
        return handler;
    }

    // Folds from the left, starting from null. Since combining with null gives the other side
    // unchanged, a list of one is that very delegate, and an empty list is null.
    static BrannocDelegate* Combined(std::initializer_list<BrannocDelegate*> handlers)
    {
        BrannocDelegate* combined = nullptr;
        for (BrannocDelegate* handler : handlers)
            combined = brannoc::CombineDelegates(combined, handler);
        return combined;
    }

    // klass may be Listener or a class derived from it with the same layout, such as LoudListener.
    static Listener* NewListener(BrannocClass* klass, const char* name)
    {
        Listener* listener = brannoc::New<Listener>(klass);
        listener->name = brannoc::NewString(name);
        return listener;
    }

    // Invokes through the delegate type's Invoke, as script code and the engine call it; returns the calls made.
    static std::vector<std::string> Calls(BrannocDelegate* handlers, int32_t argument,
                                          BrannocObject** exception = nullptr)
    {
        // Emptied first so that the result holds the calls of this invocation alone.
        gCalls.clear();
        void* args[] = {&argument};
        // Invoke is looked up on Notify, so handlers must be of that type and not Count.
        BrannocMethod* invoke = brannoc_class_get_method_from_name(gD.Notify, "Invoke", 1);
        BrannocObject* thrown = nullptr;
        // The exception is always taken here, which keeps the calls made before it available to
        // the caller. A caller that passes no exception pointer expects none, and one that turns
        // up fails the test.
        brannoc_runtime_invoke(invoke, handlers, args, &thrown);
        if (exception != nullptr)
            *exception = thrown;
        else
            EXPECT_EQ(thrown, nullptr);
        return gCalls;
    }
};

TEST_F(DelegateTest, CombinedHandlersRunInCombineOrderAndOperandsStayAsTheyWere)
{
    Listener* ann = NewListener(gD.Listener, "ann");
    BrannocDelegate* first = Handler(gD.First);
    BrannocDelegate* pair = Combined({first, Handler(gD.Record, ann)});
    // The list pair is taken apart, not nested: its two handlers and the two new ones give a count
    // of four.
    BrannocDelegate* all = Combined({pair, Handler(gD.Second), Handler(gD.First)});

    EXPECT_EQ(Calls(all, 7), (std::vector<std::string>{"first:7", "ann:7", "second:7", "first:7"}));
    EXPECT_EQ(brannoc::DelegateHandlerCount(all), 4u);
    EXPECT_EQ(all->klass, gD.Notify);
    // A combined delegate reports its last handler as its own.
    EXPECT_EQ(all->method, gD.First);
    // Combining makes a new delegate: the parts still call only their own handlers.
    EXPECT_EQ(Calls(pair, 1), (std::vector<std::string>{"first:1", "ann:1"}));
    EXPECT_EQ(Calls(first, 2), (std::vector<std::string>{"first:2"}));
    // A null side gives the other unchanged.
    EXPECT_EQ(brannoc::CombineDelegates(nullptr, first), first);
    EXPECT_EQ(brannoc::CombineDelegates(first, nullptr), first);
    EXPECT_EQ(brannoc::CombineDelegates(nullptr, nullptr), nullptr);
}

TEST_F(DelegateTest, RemoveTakesOutTheLastMatchingRun)
{
    Listener* ann = NewListener(gD.Listener, "ann");
    Listener* bob = NewListener(gD.Listener, "bob");
    BrannocDelegate* first = Handler(gD.First);
    BrannocDelegate* second = Handler(gD.Second);
    BrannocDelegate* third = Handler(gD.Third);
    BrannocDelegate* list = Combined({first, second, third, first});
        struct Case
    {
        const char* what;
        BrannocDelegate* source;
        BrannocDelegate* value;
        std::vector<std::string> remaining;
    };
    // Equality goes by method and target, not by object, which is why several rows remove a
    // freshly made delegate. In the first row the remaining order proves that the last match went:
    // taking out the earlier one would leave second, third, first.
    const Case cases[] = {
        {"the later of two equal handlers", list, Handler(gD.First), {"first:0", "second:0", "third:0"}},
        {"a run in the middle", list, Combined({second, third}), {"first:0", "first:0"}},
        {"the whole list", list, Combined({first, second, third, first}), {}},
        {"handlers not forming a run", list, Combined({third, second}), {"first:0", "second:0", "third:0", "first:0"}},
        {"a handler not in the list", Combined({first, second}), third, {"first:0", "second:0"}},
        {"a single handler from itself", first, Handler(gD.First), {}},
        {"the same method on another target", Combined({Handler(gD.Record, ann), Handler(gD.Record, bob)}),
         Handler(gD.Record, ann), {"bob:0"}},
        {"nothing", list, nullptr, {"first:0", "second:0", "third:0", "first:0"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BrannocDelegate* result = brannoc::RemoveDelegate(c.source, c.value);
        // Also asks for the count of a null result, which has to be zero. Removing every handler
        // must give null and not a delegate with an empty list.
        EXPECT_EQ(brannoc::DelegateHandlerCount(result), c.remaining.size());
        if (c.remaining.empty())
            EXPECT_EQ(result, nullptr);
        else
            EXPECT_EQ(Calls(result, 0), c.remaining);
    }
    // Nothing removed gives the source itself; one handler left is that handler's own delegate.
    EXPECT_EQ(brannoc::RemoveDelegate(list, Combined({third, second})), list);
    EXPECT_EQ(brannoc::RemoveDelegate(Combined({first, second}), second), first);
    EXPECT_EQ(brannoc::RemoveDelegate(nullptr, first), nullptr);
    // The source is unchanged.
    EXPECT_EQ(brannoc::DelegateHandlerCount(list), 4u);
}

TEST_F(DelegateTest, AHandlersExceptionStopsTheInvocation)
{
    BrannocDelegate* handlers = Combined({Handler(gD.First), Handler(gD.Throwing), Handler(gD.Second)});
    BrannocObject* exception = nullptr;
    // The second handler is missing from the log although it was combined after the throwing one:
    // an exception ends the walk at once.
    EXPECT_EQ(Calls(handlers, 3, &exception), (std::vector<std::string>{"first:3", "throwing:3"}));
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(exception->klass, brannoc::Core().InvalidOperationException);
    EXPECT_EQ(brannoc::ToUTF8(brannoc::ExceptionMessage(static_cast<BrannocException*>(exception))), "handler failed");
    // The throwing handler is on the stack trace.
    EXPECT_NE(brannoc::ToUTF8(static_cast<BrannocException*>(exception)->stackTrace).find("Game.Handlers:Throwing(Int32)"),
              std::string::npos);

    // A null delegate raises a null-reference exception.
    void* args[] = {nullptr};
    // A direct call from C++ lets the exception out as a C++ exception, while
    // brannoc_runtime_invoke hands it over through its last parameter.
    EXPECT_THROW(brannoc::InvokeDelegate(nullptr, args), brannoc::ScriptException);
}

TEST_F(DelegateTest, ScriptSideCombineAndRemoveRefuseMixedTypes)
{
    BrannocMethod* combine = brannoc_class_get_method_from_name(brannoc::Core().Delegate, "Combine", 2);
    BrannocMethod* remove = brannoc_class_get_method_from_name(brannoc::Core().Delegate, "Remove", 2);
    ASSERT_NE(combine, nullptr);
    ASSERT_NE(remove, nullptr);
    BrannocDelegate* first = Handler(gD.First);
    BrannocDelegate* second = Handler(gD.Second);
    // Shares its method with the Notify delegate second, so only the delegate type differs.
    BrannocDelegate* counted = brannoc::NewDelegate(gD.Count, gD.Second);

    // Objects are passed as the pointers themselves, unlike an int32 argument, which is passed by
    // address.
    void* sameType[] = {first, second};
    BrannocObject* exception = nullptr;
    BrannocObject* combined = brannoc_runtime_invoke(combine, nullptr, sameType, &exception);
    EXPECT_EQ(exception, nullptr);
    EXPECT_EQ(Calls(static_cast<BrannocDelegate*>(combined), 1), (std::vector<std::string>{"first:1", "second:1"}));
    void* removeArgs[] = {combined, first};
    EXPECT_EQ(Calls(static_cast<BrannocDelegate*>(brannoc_runtime_invoke(remove, nullptr, removeArgs, nullptr)), 2),
              (std::vector<std::string>{"second:2"}));

    for (BrannocMethod* method : {combine, remove})
    {
        void* mixed[] = {first, counted};
        // Cleared for each method, so an exception left from Combine cannot pass for one raised by
        // Remove.
        exception = nullptr;
        EXPECT_EQ(brannoc_runtime_invoke(method, nullptr, mixed, &exception), nullptr);
        ASSERT_NE(exception, nullptr) << brannoc_method_get_name(method);
        EXPECT_EQ(exception->klass, brannoc::Core().ArgumentException);
    }
}

TEST_F(DelegateTest, BindingAHandler)
{
    Listener* quiet = NewListener(gD.Listener, "ann");
    Listener* loud = NewListener(gD.LoudListener, "bob");
    // A virtual method is bound to the target's override.
    EXPECT_EQ(Calls(Combined({Handler(gD.Describe, quiet), Handler(gD.Describe, loud)}), 5),
              (std::vector<std::string>{"quiet ann:5", "loud bob:5"}));
    // A static method ignores a target.
    EXPECT_EQ(Handler(gD.First, quiet)->target, nullptr);

    struct Case
    {
        const char* what;
        BrannocClass* klass;
        BrannocMethod* method;
        BrannocObject* target;
    };
    // NewDelegate answers each of these with null. In the last row LoudDescribe belongs to
    // LoudListener while quiet is only a Listener: a target of the base class does not do for a
    // method of the derived one.
    const Case refused[] = {
        {"a class that is not a delegate type", gD.Listener, gD.First, nullptr},
        {"the abstract base of delegate types", brannoc::Core().MulticastDelegate, gD.First, nullptr},
        {"no method", gD.Notify, nullptr, nullptr},
        {"a method taking other parameters", gD.Notify, gD.TwoParameters, nullptr},
        {"an instance method without a target", gD.Notify, gD.Record, nullptr},
        {"a target of another class", gD.Notify, gD.LoudDescribe, quiet},
    };
    for (const Case& c : refused)
        EXPECT_EQ(brannoc::NewDelegate(c.klass, c.method, c.target), nullptr) << c.what;

    // The asynchronous pair exists and is not supported.
    BrannocMethod* begin = brannoc_class_get_method_from_name(gD.Notify, "BeginInvoke", 3);
    ASSERT_NE(begin, nullptr);
    int32_t argument = 1;
    void* args[] = {&argument, nullptr, nullptr};
    BrannocObject* exception = nullptr;
    brannoc_runtime_invoke(begin, Handler(gD.First), args, &exception);
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(exception->klass, brannoc::Core().NotSupportedException);
}

// Adds the reported objects to the set behind userData. Inserting into a set gives the same result
// whether they arrive in one call or several, and in whatever order.
void CollectLive(BrannocObject** objects, int count, void* userData)
{
    auto* found = static_cast<std::set<BrannocObject*>*>(userData);
    found->insert(objects, objects + count);
}

TEST_F(DelegateTest, LivenessWalkFollowsHandlersAndTheirTargets)
{
    Listener* ann = NewListener(gD.Listener, "ann");
    Listener* bob = NewListener(gD.LoudListener, "bob");
    BrannocDelegate* handlers = Combined({Handler(gD.Record, ann), Handler(gD.First), Handler(gD.Describe, bob)});

    std::set<BrannocObject*> found;
    // The walk reports objects of this class and those derived from it, which is why bob, a
    // LoudListener, counts. The delegates are passed through but not reported, and the static
    // handler has no target to add.
    void* state = brannoc_liveness_calculation_begin(gD.Listener, 100, &CollectLive, &found);
    ASSERT_NE(state, nullptr);
    // The calls must come in this order: begin makes the state, the walk from the root uses it,
    // and end releases it. The set is read only after that.
    brannoc_liveness_calculation_from_root(handlers, state);
    brannoc_liveness_calculation_end(state);
    EXPECT_EQ(found, (std::set<BrannocObject*>{ann, bob}));
}
} // namespace
