/*
 * Forwards time and random queries to the engine by signature and publishes them to scripts as
 * static methods. A script call enters a thunk, which unpacks its arguments, runs the matching C++
 * member and boxes the result; C++ callers use the members directly. Apart from the call slots and
 * the two class pointers nothing is stored, so each getter asks the engine again.
 * RegisterTimeAndRandom needs Time::s_Class to be set beforehand, but defines the Random class
 * itself.
 */
#include "KorvaEngine/Time.h"

#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
BrannocClass* Time::s_Class = nullptr;
BrannocClass* Random::s_Class = nullptr;

namespace
{
// The slot comes from the caller on purpose. A static inside this template would exist once per R,
// so time and deltaTime, both Read<float>, would share one slot for two signatures.
template<class R>
R Read(std::atomic<void*>& slot, const char* signature)
{
    return CallInternal<R (*)()>(slot, signature);
}
}

// Each use expands to a separate function with its own slot. #name builds the signature from the
// member name: (int32_t, frameCount) gives Time::frameCount() and
// "KorvaEngine.Time::get_frameCount()". Renaming a member therefore changes which engine method is
// called.
#define KORVA_TIME_GETTER(type, name)                                                                                  \
    type Time::name()                                                                                                  \
    {                                                                                                                  \
        static std::atomic<void*> slot{nullptr};                                                                       \
        return Read<type>(slot, "KorvaEngine.Time::get_" #name "()");                                                  \
    }

// The first argument becomes the return type of the function pointer, so it has to be the type the
// engine method really returns.
KORVA_TIME_GETTER(float, time)
KORVA_TIME_GETTER(float, deltaTime)
KORVA_TIME_GETTER(float, unscaledTime)
KORVA_TIME_GETTER(float, unscaledDeltaTime)
KORVA_TIME_GETTER(float, fixedDeltaTime)
KORVA_TIME_GETTER(float, maximumDeltaTime)
KORVA_TIME_GETTER(float, timeScale)
KORVA_TIME_GETTER(int32_t, frameCount)
KORVA_TIME_GETTER(float, realtimeSinceStartup)
#undef KORVA_TIME_GETTER

void Time::set_timeScale(float value)
{
    static std::atomic<void*> slot{nullptr};
    // The value goes through unchanged; the range rule given in the header is not applied on this
    // side.
    CallInternal<void (*)(float)>(slot, "KorvaEngine.Time::set_timeScale(System.Single)", value);
}

// Chosen when both arguments are float. Two ints pick the inline overload that goes to
// RandomRangeInt, and a mixed call such as Range(0, 1.5f) does not compile because it is
// ambiguous.
float Random::Range(float min, float max)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<float (*)(float, float)>(slot, "KorvaEngine.Random::Range(System.Single,System.Single)", min,
                                                 max);
}

int32_t Random::RandomRangeInt(int32_t min, int32_t max)
{
    // Both integer routes end here: the C++ Range overload and the two script methods bound to
    // RangeIntThunk.
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(int32_t, int32_t)>(
        slot, "KorvaEngine.Random::RandomRangeInt(System.Int32,System.Int32)", min, max);
}

float Random::value()
{
    static std::atomic<void*> slot{nullptr};
    return Read<float>(slot, "KorvaEngine.Random::get_value()");
}

Vector3 Random::insideUnitSphere()
{
    static std::atomic<void*> slot{nullptr};
    return Read<Vector3>(slot, "KorvaEngine.Random::get_insideUnitSphere()");
}

Vector3 Random::onUnitSphere()
{
    static std::atomic<void*> slot{nullptr};
    return Read<Vector3>(slot, "KorvaEngine.Random::get_onUnitSphere()");
}

namespace
{
// The getter is a template parameter, not an argument, so each instantiation is an ordinary
// function whose address can serve as a method thunk.
template<float (*Getter)()>
BrannocObject* FloatThunk(BrannocObject*, void**)
{
    return brannoc::BoxSingle(Getter());
}

// Separate from FloatThunk because the result is an integer and must be boxed as Int32.
BrannocObject* FrameCountThunk(BrannocObject*, void**)
{
    return brannoc::BoxInt32(Time::frameCount());
}

BrannocObject* SetTimeScaleThunk(BrannocObject*, void** args)
{
    // args[0] points at the float itself, not at a boxed object, hence the direct cast.
    Time::set_timeScale(*static_cast<float*>(args[0]));
    // Null is the answer of a method without a return value.
    return nullptr;
}

BrannocObject* RangeFloatThunk(BrannocObject*, void** args)
{
    return brannoc::BoxSingle(Random::Range(*static_cast<float*>(args[0]), *static_cast<float*>(args[1])));
}

BrannocObject* RangeIntThunk(BrannocObject*, void** args)
{
    return brannoc::BoxInt32(Random::RandomRangeInt(*static_cast<int32_t*>(args[0]), *static_cast<int32_t*>(args[1])));
}

template<Vector3 (*Getter)()>
BrannocObject* VectorThunk(BrannocObject*, void**)
{
    // The class pointer is read when the thunk runs, so it has to be set by the first script call.
    return brannoc::Box(Vector3::s_Class, Getter());
}

// Adds one static method. A null result means the method returns nothing; parameters lists the
// classes in call order and may be left out.
BrannocMethod* Static(BrannocClass* klass, const char* name, brannoc::MethodThunk thunk, BrannocClass* result,
                      std::vector<BrannocClass*> parameters = {})
{
    std::vector<BrannocType*> types;
    // The order is kept, since the thunk reads its args by position.
    for (BrannocClass* parameter : parameters)
        types.push_back(brannoc_class_get_type(parameter));
    return brannoc::AddMethod(klass, {.name = name,
                                      .thunk = thunk,
                                      .returnType = result != nullptr ? brannoc_class_get_type(result) : nullptr,
                                      .parameters = types,
                                      .flags = brannoc::kMethodStatic});
}
}

void RegisterTimeAndRandom(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // Copied once for the calls below, so Time's class must already be defined when this function
    // runs.
    BrannocClass* time = Time::s_Class;
    Static(time, "get_time", &FloatThunk<&Time::time>, core.Single);
    Static(time, "get_unscaledTime", &FloatThunk<&Time::unscaledTime>, core.Single);
    Static(time, "get_unscaledDeltaTime", &FloatThunk<&Time::unscaledDeltaTime>, core.Single);
    Static(time, "get_fixedDeltaTime", &FloatThunk<&Time::fixedDeltaTime>, core.Single);
    Static(time, "get_maximumDeltaTime", &FloatThunk<&Time::maximumDeltaTime>, core.Single);
    Static(time, "get_timeScale", &FloatThunk<&Time::timeScale>, core.Single);
    // The only setter in this list: null for no return value, and one float parameter for
    // SetTimeScaleThunk to read.
    Static(time, "set_timeScale", &SetTimeScaleThunk, nullptr, {core.Single});
    Static(time, "get_frameCount", &FrameCountThunk, core.Int32);
    Static(time, "get_realtimeSinceStartup", &FloatThunk<&Time::realtimeSinceStartup>, core.Single);

    // Has to precede the Static calls below, which add their methods to this class.
    Random::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Random", .flags = brannoc::kClassSealed});
    // Two methods share the name Range and differ in parameter types, so each must keep its own
    // thunk. With them swapped, the bits of 1.0f would be read as the integer 1065353216.
    Static(Random::s_Class, "Range", &RangeFloatThunk, core.Single, {core.Single, core.Single});
    Static(Random::s_Class, "Range", &RangeIntThunk, core.Int32, {core.Int32, core.Int32});
    Static(Random::s_Class, "RandomRangeInt", &RangeIntThunk, core.Int32, {core.Int32, core.Int32});
    Static(Random::s_Class, "get_value", &FloatThunk<&Random::value>, core.Single);
    // Vector3's class must exist by now: Static takes a null result to mean no return value and
    // would register the method that way.
    Static(Random::s_Class, "get_insideUnitSphere", &VectorThunk<&Random::insideUnitSphere>, Vector3::s_Class);
    Static(Random::s_Class, "get_onUnitSphere", &VectorThunk<&Random::onUnitSphere>, Vector3::s_Class);
}
}
