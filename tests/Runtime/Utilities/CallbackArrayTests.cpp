/*
 * Checks that a callback array takes 22 functions, calls them in slot order and refills a freed
 * slot, and that the global lists hand their arguments to the callback. The Record functions
 * append their number to the shared gCalls, so the order of calls can be compared as a list; it
 * has to be cleared before an Invoke that is checked.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Utilities/GlobalCallbacks.h"

namespace
{
std::vector<int> gCalls;

template<int N> void Record() { gCalls.push_back(N); }

typedef CallbackArray<>::FunctionType Function;

template<int... N> std::vector<Function> MakeFunctions(std::integer_sequence<int, N...>)
{
    // Index i holds the function that records i + 1, so kFunctions[9] records 10.
    return {&Record<N + 1>...};
}
const std::vector<Function> kFunctions = MakeFunctions(std::make_integer_sequence<int, 23>());

TEST(CallbackArray, TwentyThirdRegistrationIsDropped)
{
    CallbackArray<> list;
    for (int i = 0; i < 22; ++i)
        EXPECT_TRUE(list.Register(kFunctions[i]));
    EXPECT_FALSE(list.Register(kFunctions[22]));
    EXPECT_FALSE(list.IsRegistered(kFunctions[22]));

    gCalls.clear();
    list.Invoke();
    std::vector<int> expected;
    for (int i = 1; i <= 22; ++i)
        expected.push_back(i);
    EXPECT_EQ(gCalls, expected);
}

TEST(CallbackArray, UnregisteredSlotIsTakenByTheNextRegistration)
{
    CallbackArray<> list;
    for (int i = 0; i < 5; ++i)
        list.Register(kFunctions[i]);
    list.Unregister(kFunctions[1]);
    gCalls.clear();
    list.Invoke();
    EXPECT_EQ(gCalls, (std::vector<int>{1, 3, 4, 5}));

    // The new function goes into the freed slot 1, not to the end, so 10 is recorded second.
    list.Register(kFunctions[9]);
    EXPECT_EQ(list.Get(1), kFunctions[9]);
    gCalls.clear();
    list.Invoke();
    EXPECT_EQ(gCalls, (std::vector<int>{1, 10, 3, 4, 5}));
    // Null is refused although slots are still free.
    EXPECT_FALSE(list.Register(nullptr));
}

Camera* gSeenCamera = nullptr;
void SeeCamera(Camera& camera) { gSeenCamera = &camera; }

TEST(GlobalCallbacks, NineteenListsFiredWithTheirArguments)
{
    EXPECT_EQ(sizeof(GlobalCallbacks), 19 * sizeof(CallbackArray<>));
    GlobalCallbacks& callbacks = GlobalCallbacks::Get();
    EXPECT_EQ(&callbacks, &GlobalCallbacks::Get());

    callbacks.beforeCameraRender.Register(SeeCamera);
    Camera* camera = reinterpret_cast<Camera*>(&gCalls); // only the address is passed on
    callbacks.beforeCameraRender.Invoke(*camera);
    EXPECT_EQ(gSeenCamera, camera);
    // The set is one object shared by the whole process, so the callback must be taken out again.
    callbacks.beforeCameraRender.Unregister(SeeCamera);
    EXPECT_EQ(callbacks.beforeCameraRender.Get(0), nullptr);
}
}
