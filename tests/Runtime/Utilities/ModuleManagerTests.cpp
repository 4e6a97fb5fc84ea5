/*
 * Drives one load of the process-wide ModuleManager and checks the interface slots that modules
 * fill in. Stub functions append a word to gEvents when they are called, so the order of the load
 * steps can be compared as a list of strings. RegisterModule_UI and
 * RegisterStaticallyLinkedModulesGranular are called by Load, and the first of them puts the stubs
 * into the manager's callback lists. Registering a stub does not run it; the test later invokes
 * two of the lists by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/ModuleManager.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
std::vector<std::string> gEvents;

void RegisterModuleICalls_Test() { gEvents.push_back("icalls"); }
// Records whether the pointer was null, so the test can tell that Invoke hands its argument on to
// the function.
void InitializeModule_Test(void* data) { gEvents.push_back(data == nullptr ? "init(null)" : "init(data)"); }
void CleanupModule_Test() { gEvents.push_back("cleanup"); }

void EarlyInitializer() { gEvents.push_back("runtime init -5"); }
void LateInitializer() { gEvents.push_back("runtime init 8"); }

void OnLoad(ModuleManager& manager)
{
    gEvents.push_back(&manager == &ModuleManager::Get() ? "on load" : "on load (wrong manager)");
    // Were this call to run the steps again, the expected event list would contain "register UI" a
    // second time.
    manager.Load(); // nested: does nothing
}
}

// This program's own module registration, in place of the UI system's and the module list's.
void RegisterModule_UI()
{
    gEvents.push_back("register UI");
    ModuleManager& manager = ModuleManager::Get();
    manager.registerModuleICalls.Register(RegisterModuleICalls_Test);
    manager.initializeModule.Register(InitializeModule_Test);
    manager.cleanupModule.Register(CleanupModule_Test);
}

// Outside the anonymous namespace, like RegisterModule_UI, because it needs external linkage for
// the manager's code to link to it.
void RegisterStaticallyLinkedModulesGranular()
{
    gEvents.push_back("register modules");
}

namespace
{
TEST(ModuleManager, LoadRegistersInitialisesAndRunsListThreeOnce)
{
    ModuleManager& manager = ModuleManager::Get();
    EXPECT_EQ(&manager, &ModuleManager::Get());
    // The manager is shared by the whole process, so this holds only if nothing has loaded it
    // before this test.
    EXPECT_FALSE(manager.IsLoaded());
    manager.loadCallbacks.Register(OnLoad);
    // Registered before the one of order -5, so the expected events can only come out right if the
    // order number decides and not the order of registration.
    RegisterRuntimeInitializeAndCleanup late(LateInitializer, nullptr, 8);
    RegisterRuntimeInitializeAndCleanup early(EarlyInitializer, nullptr, -5);

    manager.Load();
    manager.Load();
    EXPECT_TRUE(manager.IsLoaded());
    // Both registration functions run first, then the runtime initializers from low to high order,
    // then the load callbacks. The second Load adds nothing. The absence of "icalls", "init" and
    // "cleanup" shows that loading leaves the module's own functions uncalled.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"register UI", "register modules", "runtime init -5",
                                                  "runtime init 8", "on load"}));

    // The module's functions sit in the first free slot of lists 0-2.
    EXPECT_EQ(manager.initializeModule.Get(0), InitializeModule_Test);
    EXPECT_EQ(manager.registerModuleICalls.Get(0), RegisterModuleICalls_Test);
    EXPECT_EQ(manager.cleanupModule.Get(0), CleanupModule_Test);

    // Drops the load events so that the next comparison sees only the two lists invoked here.
    gEvents.clear();
    manager.initializeModule.Invoke(nullptr);
    manager.cleanupModule.Invoke();
    EXPECT_EQ(gEvents, (std::vector<std::string>{"init(null)", "cleanup"}));
}

TEST(ModuleInterfaces, SlotsHoldWhatIsSetAndNeverSetOnesStayNull)
{
    // Supplies ten distinct addresses to stand for interface objects. They are only stored and
    // compared, never dereferenced, so no real object is needed.
    int dummy[10];
// Each slot must start out null, return the pointer it was given and accept null again. The reset
// also matters after the test, since a slot left filled would point into this function's dead
// stack frame. The casts to void* compare plain addresses whatever the interface type is.
#define CHECK_SLOT(Type, Get, Set, i) \
    EXPECT_EQ(Get(), nullptr); \
    Set(reinterpret_cast<Type*>(&dummy[i])); \
    EXPECT_EQ((void*)Get(), (void*)&dummy[i]); \
    Set(nullptr); \
    EXPECT_EQ(Get(), nullptr);
    CHECK_SLOT(IAnimation, GetIAnimation, SetIAnimation, 0)
    CHECK_SLOT(IAnimationStateNetworkProvider, GetIAnimationStateNetworkProvider, SetIAnimationStateNetworkProvider, 1)
    CHECK_SLOT(IAudio, GetIAudio, SetIAudio, 2)
    CHECK_SLOT(IEnlighten, GetIEnlighten, SetIEnlighten, 3)
    CHECK_SLOT(IParticleSystem, GetIParticleSystem, SetIParticleSystem, 4)
    CHECK_SLOT(IPhysics, GetIPhysics, SetIPhysics, 5)
    CHECK_SLOT(IPhysics2D, GetIPhysics2D, SetIPhysics2D, 6)
    CHECK_SLOT(IRaycast, GetRaycastInterface, SetRaycastInterface, 7)
    CHECK_SLOT(ITerrainManager, GetITerrainManager, SetITerrainManager, 8)
    CHECK_SLOT(TextRendering::ITextRendering, TextRendering::GetITextRendering, TextRendering::SetITextRendering, 9)
#undef CHECK_SLOT
    EXPECT_EQ(GetITerrainPhysics(), nullptr);
    // No setter is called for this slot, nor for the ones checked just before and after it.
    EXPECT_EQ(GetIUmbra(), nullptr);
    EXPECT_EQ(GetIClusterRenderer(), nullptr);
}
}
