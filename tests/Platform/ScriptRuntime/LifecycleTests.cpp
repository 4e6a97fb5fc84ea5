// Start-up and shutdown of the runtime, in a process of its own: the runtime starts once per process.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace
{
bool gRegistrarRan = false;
BrannocImage* gLateImage = nullptr;
int gFinalized = 0;
// A global that keeps its object reachable from static data without a handle.
BrannocObject* gStaticRoot = nullptr;

// Counts calls only, so a finalizer that ran twice for one object would show up in the total.
void CountFinalized(BrannocObject*)
{
    ++gFinalized;
}

void RegisterLifecycleAssembly(BrannocImage* image)
{
    gRegistrarRan = true;
    brannoc::DefineClass(image, {.nameSpace = "Lifecycle", .name = "Probe"});
    brannoc::DefineClass(image, {.nameSpace = "Lifecycle", .name = "Finalized", .finalizer = &CountFinalized});
}

// Keeps the image, which shows both that the registrar ran and which image it was given.
void RegisterLateAssembly(BrannocImage* image)
{
    gLateImage = image;
}

int IsPlaying()
{
    return 1;
}

// One long test, because the state moves in one direction only: not started, running, shut down.
// The steps rely on this order, and a second test could not start the runtime again.
TEST(ScriptRuntimeLifecycle, StartsOnceOnTheMainThreadAndRefusesWorkWhenNotRunning)
{
    // Before start-up: registration works, heap work is refused.
    brannoc_add_internal_call("KorvaEngine.Application::get_isPlaying", reinterpret_cast<const void*>(&IsPlaying));
    brannoc::RegisterAssembly("Lifecycle.dll", &RegisterLifecycleAssembly);
    EXPECT_EQ(brannoc_lookup_internal_call("KorvaEngine.Application::get_isPlaying()"),
              reinterpret_cast<void*>(&IsPlaying));
    // Registration before start-up only stores the function; brannoc_init runs it later.
    EXPECT_FALSE(gRegistrarRan);
    EXPECT_EQ(brannoc_domain_get(), nullptr);
    EXPECT_EQ(brannoc_get_corlib(), nullptr);
    EXPECT_EQ(brannoc_thread_current(), nullptr);
    EXPECT_EQ(brannoc_thread_attach(nullptr), nullptr);
    EXPECT_EQ(brannoc_string_new(nullptr, "text"), nullptr);
    // Zero is the handle value that means failure.
    EXPECT_EQ(brannoc_gchandle_new(nullptr, 0), 0u);
    EXPECT_EQ(brannoc::AllocateCollected(16, false), nullptr);

    // Only the process's main thread may start it.
    BrannocDomain* fromWorker = reinterpret_cast<BrannocDomain*>(1);
    // The marker set above is not null, so a null afterwards must have come from the refused call.
    std::thread worker([&] { fromWorker = brannoc_init("Brannoc Root Domain"); });
    worker.join();
    EXPECT_EQ(fromWorker, nullptr);
    EXPECT_EQ(brannoc_domain_get(), nullptr);

    // Succeeds although the worker tried first, so a refused attempt does not use up the single
    // start.
    BrannocDomain* domain = brannoc_init("Brannoc Root Domain");
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(brannoc_domain_get(), domain);
    EXPECT_STREQ(brannoc_domain_get_friendly_name(domain), "Brannoc Root Domain");
    EXPECT_NE(brannoc_thread_current(), nullptr);
    EXPECT_TRUE(gRegistrarRan);
    BrannocImage* image = brannoc_assembly_get_image(brannoc_domain_assembly_open(domain, "Lifecycle.dll"));
    EXPECT_NE(brannoc_class_from_name(image, "Lifecycle", "Probe"), nullptr);
    EXPECT_STREQ(brannoc_image_get_name(brannoc_get_corlib()), "mscorlib.dll");
    EXPECT_EQ(brannoc_init("Brannoc Root Domain"), nullptr); // once per process

    // An assembly registered later is built at once.
    brannoc::RegisterAssembly("Late.dll", &RegisterLateAssembly);
    // Set already, with no further call in between, since the runtime is running by now.
    EXPECT_NE(gLateImage, nullptr);
    EXPECT_EQ(brannoc_assembly_get_image(brannoc_domain_assembly_open(domain, "Late.dll")), gLateImage);
    brannoc::RegisterAssembly("Late.dll", &RegisterLifecycleAssembly); // duplicate: refused

    // Settings.
    brannoc_runtime_unhandled_exception_policy_set(0);
    EXPECT_EQ(brannoc_runtime_unhandled_exception_policy_get(), 0);
    const char* argv[] = {"KorvaGame", "-logFile", "log.txt"};
    brannoc_set_commandline_arguments(3, argv, nullptr);
    EXPECT_EQ(brannoc::CommandLineArguments(), (std::vector<std::string>{"KorvaGame", "-logFile", "log.txt"}));
    brannoc_set_commandline_arguments(2, nullptr, nullptr); // refused, arguments unchanged
    EXPECT_EQ(brannoc::CommandLineArguments().size(), 3u);
    brannoc_set_config_dir("/game/Data/Managed");
    brannoc_set_data_dir("/game/Data/Managed");
    EXPECT_STREQ(brannoc_get_config_dir(), "/game/Data/Managed");
    EXPECT_STREQ(brannoc_get_data_dir(), "/game/Data/Managed");
    EXPECT_EQ(brannoc_gc_max_generation(), 0);

    // Shutdown belongs to the main thread.
    std::thread other([&] {
        // The thread is attached first, so the refusal below is due to its not being the main
        // thread and not to its being unknown to the runtime. It detaches before it ends.
        BrannocThread* thread = brannoc_thread_attach(domain);
        brannoc_shutdown();
        brannoc_thread_detach(thread);
    });
    other.join();
    // The unchanged domain shows that the runtime is still running.
    EXPECT_EQ(brannoc_domain_get(), domain);

    BrannocString* text = brannoc_string_new(domain, "kept");
    const uint32_t handle = brannoc_gchandle_new(text, 0);
    ASSERT_NE(handle, 0u);
    // Objects still reachable at shutdown (by a handle, from static data) are finalized then, once each.
    BrannocClass* finalized = brannoc_class_from_name(image, "Lifecycle", "Finalized");
    ASSERT_NE(finalized, nullptr);
    // No pointer is kept in a variable, so the handle is what holds this object.
    const uint32_t finalizedHandle = brannoc_gchandle_new(brannoc_object_new(domain, finalized), 0);
    ASSERT_NE(finalizedHandle, 0u);
    gStaticRoot = brannoc_object_new(domain, finalized);
    ASSERT_NE(gStaticRoot, nullptr);
    // Neither object may be finalized early, so that the count after shutdown comes from shutdown
    // alone: one object held by the handle plus one held by gStaticRoot make 2.
    EXPECT_EQ(gFinalized, 0);
    brannoc_shutdown();
    EXPECT_EQ(gFinalized, 2);
    EXPECT_EQ(brannoc_domain_get(), nullptr);
    EXPECT_EQ(brannoc_gchandle_get_target(handle), nullptr); // handles were released
    // The old domain pointer is still passed here, but heap work is refused again, as it was
    // before start-up.
    EXPECT_EQ(brannoc_string_new(domain, "text"), nullptr);
    // Shutdown is final: the runtime cannot be started again, even on the main thread.
    EXPECT_EQ(brannoc_init("Brannoc Root Domain"), nullptr);
    brannoc_shutdown(); // a second shutdown is refused
}
} // namespace
