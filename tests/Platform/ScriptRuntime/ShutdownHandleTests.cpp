// Shutdown, in a process of its own: finalizers that give back their handles find them still live.
#include <gtest/gtest.h>

#include <string>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace
{
// Each Holder keeps a weak handle to itself, freed by its finalizer (as native peers of script objects do).
uint32_t gShutdownHolderHandles[2] = {0, 0};
int gShutdownFinalized = 0;

void ShutdownFreeOwnHandle(BrannocObject*)
{
    brannoc_gchandle_free(gShutdownHolderHandles[gShutdownFinalized++ % 2]);
}

void RegisterShutdownHandleAssembly(BrannocImage* image)
{
    brannoc::DefineClass(image, {.nameSpace = "Shutdown", .name = "Holder", .finalizer = &ShutdownFreeOwnHandle});
}

TEST(ScriptRuntimeShutdown, FinalizersFreeingTheirHandlesAreNotToldTheyAreGone)
{
    brannoc::RegisterAssembly("Shutdown.dll", &RegisterShutdownHandleAssembly);
    BrannocDomain* domain = brannoc_init("Brannoc Root Domain");
    ASSERT_NE(domain, nullptr);
    BrannocImage* image = brannoc_assembly_get_image(brannoc_domain_assembly_open(domain, "Shutdown.dll"));
    BrannocClass* holder = brannoc_class_from_name(image, "Shutdown", "Holder");
    ASSERT_NE(holder, nullptr);
    // One held by a strong handle as well, one by its weak handle only.
    BrannocObject* kept = brannoc_object_new(domain, holder);
    const uint32_t strong = brannoc_gchandle_new(kept, 0);
    gShutdownHolderHandles[0] = brannoc_gchandle_new_weakref(kept, 0);
    gShutdownHolderHandles[1] = brannoc_gchandle_new_weakref(brannoc_object_new(domain, holder), 0);
    ASSERT_NE(strong, 0u);
    ASSERT_NE(gShutdownHolderHandles[0], 0u);
    ASSERT_NE(gShutdownHolderHandles[1], 0u);

    testing::internal::CaptureStderr();
    brannoc_shutdown();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(2, gShutdownFinalized);
    EXPECT_EQ(std::string::npos, log.find("is not a live handle")) << log;
    EXPECT_EQ(brannoc_domain_get(), nullptr);
}
} // namespace
