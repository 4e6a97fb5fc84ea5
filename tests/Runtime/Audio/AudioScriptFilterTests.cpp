/*
 * Exercises audio filters written as script methods, both by handing single blocks to the filter's
 * read callback and by rendering whole scenes through FMOD. Small script classes scale, generate
 * or fail on the samples and leave what they saw in one global set of atomics, because they may
 * run on the mixer thread. The fixture builds objects with scripts, sources and listeners, plays
 * them, and compares renders that start from the same generator frame. Other tests follow a
 * filter's record and unit through enabling, ownership, cleanup, restart and destruction.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioManagerTestSupport.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/Audio/AudioCustomFilter.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/AudioScriptBufferManager.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Scripting/ScopedThreadAttach.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "ScriptBehaviourTestSupport.h"

namespace
{
// What the filter scripts saw, written on whichever thread renders.
struct ScriptFilterSeen
{
    // Raised last in ScriptFilterNote, so a test that sees a new count also sees the values noted
    // with it. The sine script does not count itself.
    std::atomic<int> calls{0};
    // Scaling calls in progress: raised on entry and lowered just before the return, so 0 means
    // that no scaling script is running.
    std::atomic<int> inside{0};
    std::atomic<size_t> length{0};
    std::atomic<int> channels{0};
    // Kept to compare identity; the tests do not read samples through it.
    std::atomic<void*> array{nullptr};
    std::atomic<bool> offMainThread{false};
    std::atomic<bool> onMixerThread{false};
    // Extra time spent inside each scaling call; 0 means none.
    std::atomic<int> sleepMilliseconds{0};
    // Next frame of the sine, shared by all generator scripts. Two of them playing at once would
    // each get only part of the wave.
    std::atomic<long long> generatorFrame{0};
};
ScriptFilterSeen gScriptFilterSeen;

// Returns a pointer into the array's own storage, so writes change the block that the script was
// given. The length counts floats over all channels, not frames: 1024 frames of stereo give 2048.
float* ScriptFilterData(void* array, size_t* length)
{
    BrannocArray* data = static_cast<BrannocArray*>(array);
    *length = brannoc_array_length(data);
    // 4 is the size of a float in bytes and 0 the index of the first element.
    return reinterpret_cast<float*>(brannoc_array_addr_with_size(data, 4, 0));
}

// Records one call. The length, channel count and array are those of the latest call, while the
// two thread flags, once raised, stay set until ResetSeen.
void ScriptFilterNote(void* array, int channels)
{
    size_t length = 0;
    ScriptFilterData(array, &length);
    gScriptFilterSeen.length = length;
    gScriptFilterSeen.channels = channels;
    gScriptFilterSeen.array = array;
    if (!Thread::CurrentThreadIsMainThread())
        gScriptFilterSeen.offMainThread = true;
    // The buffer starts zeroed, so a failed name query compares as an empty name and leaves the
    // flag alone.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    if (std::string(name) == "FMOD mixer")
        gScriptFilterSeen.onMixerThread = true;
    ++gScriptFilterSeen.calls;
}

// Shared body of the halving and doubling scripts, which change the samples in place. In args the
// array is passed directly and the channel count through a pointer, hence the different casts.
BrannocObject* ScriptFilterScale(void** args, float factor)
{
    ++gScriptFilterSeen.inside;
    ScriptFilterNote(args[0], *static_cast<int32_t*>(args[1]));
    size_t length = 0;
    float* data = ScriptFilterData(args[0], &length);
    for (size_t i = 0; i < length; ++i)
        data[i] *= factor;
    // The sleep comes while the inside count is still raised, which widens the window in which a
    // component can be destroyed during a call.
    if (const int ms = gScriptFilterSeen.sleepMilliseconds.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    --gScriptFilterSeen.inside;
    return nullptr;
}

BrannocObject* ScriptFilterHalve(BrannocObject*, void** args)
{
    return ScriptFilterScale(args, 0.5f);
}

BrannocObject* ScriptFilterDouble(BrannocObject*, void** args)
{
    return ScriptFilterScale(args, 2.0f);
}

// Writes a 440 Hz sine at 0.25 from a frame counter the test resets, so renders repeat.
BrannocObject* ScriptFilterSine(BrannocObject*, void** args)
{
    const int channels = *static_cast<int32_t*>(args[1]);
    size_t length = 0;
    float* data = ScriptFilterData(args[0], &length);
    // Steps by whole frames and stops before a partial one: with 2 channels and a length of 5 it
    // writes indices 0 to 3.
    for (size_t i = 0; i + channels <= length; i += channels)
    {
        // The counter runs on across blocks, which keeps the phase continuous: frame 12000 is t =
        // 0.25 s, after exactly 110 cycles. The time assumes 48000 frames per second whatever the
        // output rate is.
        const double t = static_cast<double>(gScriptFilterSeen.generatorFrame++) / 48000.0;
        for (int c = 0; c < channels; ++c)
            data[i + c] = 0.25f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * t));
    }
    return nullptr;
}

// Writes 99 to the whole block before it raises, so a filter that passed on the script's writes
// would stand out against input between -0.4 and 0.56. Nothing follows RaiseNew, so this relies on
// it not returning.
BrannocObject* ScriptFilterThrow(BrannocObject*, void** args)
{
    ScriptFilterNote(args[0], *static_cast<int32_t*>(args[1]));
    size_t length = 0;
    float* data = ScriptFilterData(args[0], &length);
    for (size_t i = 0; i < length; ++i)
        data[i] = 99.0f;
    brannoc::RaiseNew("System", "InvalidOperationException", "filter failed");
}

// Body for the Update method of the class without a filter; it does not note a call.
BrannocObject* ScriptFilterNothing(BrannocObject*, void**)
{
    return nullptr;
}

// Indexed by ScriptFilterKind, so the classes must be added in the order of that enum.
std::vector<BrannocClass*> gScriptFilterClasses;

// Builds the script classes as children of DizeVevozidez, the type that AddScript casts to. The
// filter method takes a one-dimensional float array and an int32, which is the layout that the
// thunks unpack from args.
void RegisterScriptFilterClasses(BrannocImage* image, BrannocClass*)
{
    BrannocClass* behaviour = reinterpret_cast<BrannocClass*>(EngineClass("DizeVevozidez"));
    BrannocType* floats = brannoc_class_get_type(brannoc_array_class_get(brannoc::Core().Single, 1));
    BrannocType* int32 = brannoc_class_get_type(brannoc::Core().Int32);
    auto define = [&](const char* name, brannoc::MethodThunk thunk) {
        BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "FilterScripts", .name = name, .parent = behaviour});
        // A null thunk gives the class an Update method in place of OnAudioFilterRead: a script
        // with a method, but none that filters.
        if (thunk != nullptr)
            brannoc::AddMethod(klass, {.name = "OnAudioFilterRead", .thunk = thunk, .parameters = {floats, int32}});
        else
            brannoc::AddMethod(klass, {.name = "Update", .thunk = &ScriptFilterNothing});
        gScriptFilterClasses.push_back(klass);
    };
    define("Halve", &ScriptFilterHalve);
    define("Double", &ScriptFilterDouble);
    define("Sine", &ScriptFilterSine);
    define("Throwing", &ScriptFilterThrow);
    define("NoFilter", nullptr);
}

// Halve is defined first and so sits at index 0 like kHalve, NoFilter last at 4 like kNoFilter. A
// new kind needs a define call at the same position.
enum ScriptFilterKind
{
    kHalve,
    kDouble,
    kSine,
    kThrowing,
    kNoFilter
};

// Keeps threads attached to the script runtime until released.
class ScriptFilterAttachedThreads
{
public:
    // Returns when all threads have tried to attach, so the result of Attached() is final once the
    // object exists. The threads capture this and start in the body, after the members below have
    // been initialised.
    explicit ScriptFilterAttachedThreads(int count)
    {
        for (int i = 0; i < count; ++i)
            m_Threads.emplace_back([this] {
                // An ID equal to the default ThreadID means that the attach was refused. Such a
                // thread still counts as started, so the constructor does not wait for it forever.
                const bool attached = AttachScriptingThread(scripting_domain_get()) != Thread::ThreadID();
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_Attached += attached ? 1 : 0;
                ++m_Started;
                m_Changed.notify_all();
                // Keeps the thread, and with it its attachment, alive until the destructor sets
                // m_Release. The wait gives up the mutex, so the other threads can report in the
                // meantime.
                m_Changed.wait(lock, [this] { return m_Release; });
                lock.unlock();
                // The detach has to run on the attached thread itself. It comes after the unlock,
                // so the threads do not hold each other up while they detach.
                if (attached)
                    DetachScriptingThread();
            });
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [&] { return m_Started == count; });
    }
    // Sets the flag under the mutex before notifying, so no waiting thread can miss it, and then
    // joins. Once it returns, the threads have detached.
    ~ScriptFilterAttachedThreads()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Release = true;
        }
        m_Changed.notify_all();
        for (std::thread& thread : m_Threads)
            thread.join();
    }
    // Number of threads whose attach succeeded, at most the count given to the constructor.
    int Attached()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Attached;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::thread> m_Threads;
    int m_Started = 0;
    int m_Attached = 0;
    bool m_Release = false;
};

// Fixture with an audio manager, the audio module and the filter script classes. Tests that need
// another buffer size, output type or disabled audio set it before Load; the objects they make
// through SceneObject are remembered for TearDown.
class ScriptFilterTest : public AudioManagerFixture
{
protected:
    // The hook that registers the filter classes is set first, so that it is in place when the
    // script tests initialise. AddScript depends on the vector it fills.
    static void SetUpTestSuite()
    {
        SetExtraEngineTestClasses(&RegisterScriptFilterClasses);
        InitializeScriptBehaviourTests();
        AudioManagerFixture::SetUpAudioTestSuite();
    }

    void SetUp() override
    {
        AudioManagerFixture::SetUp();
        InitializeAudioModule();
        ResetSeen();
        m_Output = AUDIO_SCRIPT_FILTER_OUTPUT;
        std::filesystem::create_directories(m_Output);
    }

    // Objects go first, while the manager and the FMOD system still exist. FMOD then gets an
    // update to work off what their destruction left, before the manager is torn down. The default
    // output goes back to manual because one test switches it.
    void TearDown() override
    {
        for (Korva::GameObject* gameObject : m_GameObjects)
            DestroyObjectHighLevel(gameObject);
        m_GameObjects.clear();
        if (m_Manager != nullptr && m_Manager->GetFMODSystem() != nullptr)
            m_Manager->GetFMODSystem()->update();
        AudioManagerFixture::TearDown();
        CleanupAudioModule();
        FMOD_Korva_SetDefaultOutput(FMOD_OUTPUTTYPE_MANUAL);
        gScriptFilterSeen.sleepMilliseconds = 0;
    }

    // Clears the notes of earlier calls. The inside count is left alone because each scaling call
    // balances it, and so is the sleep, which TearDown resets.
    static void ResetSeen()
    {
        gScriptFilterSeen.calls = 0;
        gScriptFilterSeen.length = 0;
        gScriptFilterSeen.channels = 0;
        gScriptFilterSeen.array = nullptr;
        gScriptFilterSeen.offMainThread = false;
        gScriptFilterSeen.onMixerThread = false;
        gScriptFilterSeen.generatorFrame = 0;
    }

    // An inactive object is switched off before it is returned, so a script added by the caller
    // arrives on an object that is already inactive.
    Korva::GameObject& SceneObject(const char* name, bool active = true)
    {
        Korva::GameObject& gameObject = CreateGameObject(name, "Transform", nullptr);
        m_GameObjects.push_back(&gameObject);
        if (!active)
            gameObject.SetSelfActive(false);
        return gameObject;
    }

    DizeVevozidez* AddScript(Korva::GameObject& gameObject, ScriptFilterKind kind)
    {
        KorvaStr error;
        Korva::Component* component =
            AddComponent(gameObject, ClassID(DizeVevozidez),
                         reinterpret_cast<ScriptingClass*>(gScriptFilterClasses[kind]), &error);
        EXPECT_NE(nullptr, component) << error.c_str();
        return static_cast<DizeVevozidez*>(component);
    }

    // Play on awake is off, so a test decides with Play when the source starts.
    AudioSource* AddSource(Korva::GameObject& gameObject)
    {
        KorvaStr error;
        AudioSource* source = static_cast<AudioSource*>(AddComponent(gameObject, "AudioSource", &error));
        EXPECT_NE(nullptr, source) << error.c_str();
        source->SetPlayOnAwake(false);
        return source;
    }

    AudioListener* AddListener(Korva::GameObject& gameObject)
    {
        KorvaStr error;
        AudioListener* listener = static_cast<AudioListener*>(AddComponent(gameObject, "AudioListener", &error));
        EXPECT_NE(nullptr, listener) << error.c_str();
        return listener;
    }

    // A clipless source playing a sine script, optionally followed by a filter script on the same object.
    AudioSource* GeneratorSource(const char* name, DizeVevozidez** filter, ScriptFilterKind kind)
    {
        Korva::GameObject& object = SceneObject(name);
        AudioSource* source = AddSource(object);
        // The sine is added before the filter script, which gives the filter a signal to work on.
        // With a null filter pointer the kind is ignored.
        AddScript(object, kSine);
        if (filter != nullptr)
            *filter = AddScript(object, kind);
        return source;
    }

    // One manager update follows Play, so the start has been through the manager before the first
    // block is rendered.
    void Start(AudioSource& source)
    {
        source.Play(0.0);
        m_Manager->Update();
    }

    // Renders from the generator's first frame, and keeps the render as a WAV.
    std::vector<float> RenderFromStart(const std::string& name, unsigned int blocks = 8)
    {
        // Resetting the counter gives each render the same phase, which is what lets two renders
        // be compared sample by sample.
        gScriptFilterSeen.generatorFrame = 0;
        std::vector<float> out = Render(blocks);
        audiotest::WriteWav(m_Output, name + ".wav", out, 2, OutputRate());
        return out;
    }

    // Largest absolute difference between a and scale times b. Different lengths give 1e9, which
    // fails every tolerance used here; two empty renders give 0.
    static float MaxDifference(const std::vector<float>& a, const std::vector<float>& b, float scale)
    {
        float worst = 0.0f;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            worst = std::max(worst, std::fabs(a[i] - scale * b[i]));
        return a.size() == b.size() ? worst : 1e9f;
    }

    static bool Bypassed(FMOD::DSP* dsp)
    {
        bool bypass = false;
        EXPECT_EQ(FMOD_OK, dsp->getBypass(&bypass));
        return bypass;
    }

    // One block through the filter's read callback, as the kit would run it.
    static std::vector<float> RunBlock(FMOD::DSP* dsp, const std::vector<float>& in, unsigned int length,
                                       int channels)
    {
        FMOD_DSP_STATE state = {};
        state.instance = reinterpret_cast<FMOD_DSP*>(dsp);
        // The output starts at -7, outside what the ramp and the scaling scripts produce, so a
        // sample that the callback does not write cannot pass for a right one.
        std::vector<float> out(in.size(), -7.0f);
        AudioCustomFilter::readCallback(&state, const_cast<float*>(in.data()), out.data(), length, channels,
                                        channels);
        return out;
    }

    // Repeats 97 steps from -0.4 up to 0.56: index 40 gives about 0, and index 97 starts again at
    // -0.4.
    static std::vector<float> Ramp(size_t n)
    {
        std::vector<float> values(n);
        for (size_t i = 0; i < n; ++i)
            values[i] = static_cast<float>(i % 97) / 100.0f - 0.4f;
        return values;
    }

    std::string m_Output;
    std::vector<Korva::GameObject*> m_GameObjects;
};
}

// Follows one record through creation, enabling and cleanup, then checks two cases that must yield
// no record: an inactive object and a class without OnAudioFilterRead.
TEST_F(ScriptFilterTest, RecordsAreMadeOnlyForActiveScriptsWithTheMethod)
{
    Load();
    Korva::GameObject& active = SceneObject("Active");
    DizeVevozidez* filter = AddScript(active, kHalve);
    ASSERT_NE(nullptr, filter->GetAudioCustomFilter());
    FMOD::DSP* dsp = filter->GetDSP();
    ASSERT_NE(nullptr, dsp);
    EXPECT_FALSE(Bypassed(dsp)) << "enabled with its component";
    void* user = nullptr;
    dsp->getUserData(&user);
    // The unit's user data leads back to the record that made it.
    EXPECT_EQ(filter->GetAudioCustomFilter(), user);
    ASSERT_NE(nullptr, m_Manager->GetScriptBufferManagerPtr()) << "made with the first record";

    // A new record's unit is bypassed until its component enables it.
    AudioCustomFilter* fresh = GetIAudio()->CreateAudioCustomFilter(filter);
    ASSERT_NE(nullptr, fresh->GetDSP());
    EXPECT_TRUE(Bypassed(fresh->GetDSP()));
    // This second record is separate from the one the behaviour holds, so the test deletes it
    // itself. Deleting a null record must be accepted as well.
    GetIAudio()->DeleteAudioCustomFilter(fresh);
    GetIAudio()->DeleteAudioCustomFilter(nullptr);

    filter->SetEnabled(false);
    EXPECT_TRUE(Bypassed(filter->GetDSP()));
    filter->SetEnabled(true);
    EXPECT_FALSE(Bypassed(filter->GetDSP()));

    // GetDSP makes nothing; SetByPassOnDSP(false) makes the unit first.
    filter->GetAudioCustomFilter()->Cleanup();
    EXPECT_EQ(nullptr, filter->GetDSP());
    // The repeated query shows that the first one did not make a unit on the side.
    EXPECT_EQ(nullptr, filter->GetDSP());
    filter->SetByPassOnDSP(false);
    ASSERT_NE(nullptr, filter->GetDSP());
    EXPECT_FALSE(Bypassed(filter->GetDSP()));

    Korva::GameObject& inactive = SceneObject("Inactive", false);
    DizeVevozidez* sleeping = AddScript(inactive, kHalve);
    EXPECT_EQ(nullptr, sleeping->GetOrCreateDSP());
    EXPECT_EQ(nullptr, sleeping->GetAudioCustomFilter());

    // This script sits on the same active object as the working filter, so the missing method
    // alone explains the null results.
    DizeVevozidez* plain = AddScript(active, kNoFilter);
    EXPECT_EQ(nullptr, plain->GetOrCreateDSP());
    EXPECT_EQ(nullptr, plain->GetAudioCustomFilter());
}

TEST_F(ScriptFilterTest, DisabledAudioMakesNoUnitAndNoArrays)
{
    // Set before Load, so that loading already finds audio disabled.
    m_Manager->SetDisableAudio(true);
    Load();
    Korva::GameObject& object = SceneObject("Muted");
    DizeVevozidez* filter = AddScript(object, kHalve);
    EXPECT_EQ(nullptr, filter->GetOrCreateDSP());
    EXPECT_EQ(nullptr, filter->GetDSP());
    EXPECT_EQ(nullptr, m_Manager->GetScriptBufferManagerPtr());
}

TEST_F(ScriptFilterTest, ScriptsGetThePreallocatedArrayForFullBlocksAndAKeptOneForAnotherSize)
{
    m_Manager->SetDSPBufferSize(1024);
    Load();
    ASSERT_EQ(1024u, BlockLength());
    Korva::GameObject& object = SceneObject("Filter");
    DizeVevozidez* filter = AddScript(object, kDouble);
    AudioScriptBufferManager& buffers = m_Manager->GetScriptBufferManager();
    int outputChannels = 0;
    int maxInputChannels = 0;
    m_Manager->GetFMODSystem()->getSoftwareFormat(nullptr, nullptr, &outputChannels, &maxInputChannels, nullptr,
                                                  nullptr);
    ASSERT_EQ(2, outputChannels);
    // The preallocated array is sized for the wider of output and input: with 2 output and 6 input
    // channels it would hold 1024 * 6 = 6144 floats.
    const int widest = std::max(outputChannels, maxInputChannels);
    EXPECT_EQ(1024u * widest, buffers.GetDSPFilterArrayLength());
    EXPECT_EQ(4096u, buffers.GetPCMReadArrayLength());
    ScriptingArray* preallocated = nullptr;
    // Asking for exactly the full length hands out the preallocated array, whose address is
    // compared below with the one the script saw.
    buffers.GetDSPFilterArray(1024u * widest, preallocated);
    ScriptingArray* pcm = nullptr;
    buffers.GetPCMReadArray(4096, pcm);
    ASSERT_NE(nullptr, pcm);
    EXPECT_EQ(4096u, scripting_array_length(pcm));

    // A block as wide as the array gets the preallocated one; the script sees the block's channel count.
    const std::vector<float> full = Ramp(1024u * widest);
    std::vector<float> out = RunBlock(filter->GetDSP(), full, 1024, widest);
    EXPECT_EQ(1024u * widest, gScriptFilterSeen.length.load());
    EXPECT_EQ(widest, gScriptFilterSeen.channels.load());
    EXPECT_EQ(static_cast<void*>(preallocated), gScriptFilterSeen.array.load());
    // Doubling these floats is exact, so the comparison can demand a difference of 0.
    EXPECT_EQ(0.0f, MaxDifference(out, full, 2.0f));

    // Other sizes get an array of their own length, kept while blocks of that size follow.
    const std::pair<unsigned int, int> others[] = {{1024, 2}, {512, 2}, {512, 2}, {256, 2}, {512, 2}};
    // The lengths run 2048, 1024, 1024, 512, 1024. The third block must see its predecessor's
    // array again; the last must not, because a block of 512 came in between.
    void* previous = nullptr;
    unsigned int previousLength = 0;
    for (const auto& [length, channels] : others)
    {
        SCOPED_TRACE(testing::Message() << length << " x " << channels);
        const std::vector<float> in = Ramp(length * channels);
        out = RunBlock(filter->GetDSP(), in, length, channels);
        EXPECT_EQ(length * channels, gScriptFilterSeen.length.load());
        EXPECT_EQ(channels, gScriptFilterSeen.channels.load());
        void* seen = gScriptFilterSeen.array.load();
        // If widest is 2, the 1024 x 2 block fills the preallocated array and says nothing about
        // the kept one, so it is left out of the comparison.
        if (length * channels != 1024u * widest)
        {
            EXPECT_NE(static_cast<void*>(preallocated), seen);
            EXPECT_EQ(seen == previous, length * channels == previousLength) << "the same size reuses its array";
            previous = seen;
            previousLength = length * channels;
        }
        EXPECT_EQ(0.0f, MaxDifference(out, in, 2.0f));
    }
}

// Goes through the reasons for which a block must come out as it went in: an exception, a disabled
// component, a missing script instance and a refused thread attach. The last call shows the same
// filter at work once nothing stands in its way.
TEST_F(ScriptFilterTest, BlocksTheScriptDoesNotWritePassUnchanged)
{
    Load();
    Korva::GameObject& object = SceneObject("Filters");
    DizeVevozidez* throwing = AddScript(object, kThrowing);
    DizeVevozidez* halving = AddScript(object, kHalve);
    const unsigned int length = BlockLength();
    const std::vector<float> in = Ramp(length * 2);

    {
        LogRecorder log;
        for (int block = 1; block <= 2; ++block)
        {
            const std::vector<float> out = RunBlock(throwing->GetDSP(), in, length, 2);
            EXPECT_EQ(0.0f, MaxDifference(out, in, 1.0f)) << "the script's writes are dropped";
            int logged = 0;
            // The log gathers entries over both blocks, so the expected count is the block's
            // number: 1, then 2.
            for (const LogRecorder::Entry& entry : log.Entries())
                if (entry.instanceID == throwing->GetInstanceID() && entry.mode == Scripting::kScriptingExceptionLogMode)
                    ++logged;
            EXPECT_EQ(block, logged) << "once per block";

        }
    }

    // The throwing script has noted two calls by now; clearing them gives the zero counts below
    // their meaning.
    ResetSeen();
    halving->SetEnabled(false);
    // RunBlock calls the callback directly, past FMOD's own bypass, so the callback has to notice
    // the disabled component itself.
    EXPECT_EQ(0.0f, MaxDifference(RunBlock(halving->GetDSP(), in, length, 2), in, 1.0f));
    EXPECT_EQ(0, gScriptFilterSeen.calls.load()) << "a disabled component is not called";
    halving->SetEnabled(true);

    // A behaviour whose script instance is gone is not called.
    ScriptingObject* instance = halving->GetInstance();
    ASSERT_NE(nullptr, instance);
    halving->SetCachedScriptingObject(nullptr);
    EXPECT_EQ(0.0f, MaxDifference(RunBlock(halving->GetDSP(), in, length, 2), in, 1.0f));
    EXPECT_EQ(0, gScriptFilterSeen.calls.load()) << "no wrapper, no call";
    // Puts the same instance back, since the last check needs the script to run again.
    Scripting::ConnectScriptingWrapperToObject(instance, halving);
    ASSERT_EQ(instance, halving->GetInstance());

    // The mixer thread may call scripts only with a free attach slot.
    {
        // Four attached threads use up the slots, so the new thread below is refused. Leaving the
        // scope detaches them, and the same call then succeeds.
        ScriptFilterAttachedThreads others(4);
        ASSERT_EQ(4, others.Attached());
        std::vector<float> out;
        // The thread is joined before out is read, so the two threads do not use the vector at the
        // same time.
        std::thread mixer([&] { out = RunBlock(halving->GetDSP(), in, length, 2); });
        mixer.join();
        EXPECT_EQ(0.0f, MaxDifference(out, in, 1.0f));
        EXPECT_EQ(0, gScriptFilterSeen.calls.load()) << "a refused attach calls no script";
    }
    std::vector<float> out;
    std::thread mixer([&] { out = RunBlock(halving->GetDSP(), in, length, 2); });
    mixer.join();
    EXPECT_EQ(0.0f, MaxDifference(out, in, 0.5f));
    EXPECT_EQ(1, gScriptFilterSeen.calls.load());
}

TEST_F(ScriptFilterTest, SourceFilterScalesTheRenderOnlyWhileEnabled)
{
    Load();
    DizeVevozidez* halving = nullptr;
    AudioSource* source = GeneratorSource("Halved", &halving, kHalve);
    Start(*source);
    ASSERT_TRUE(source->IsPlaying());

    // Taken with the filter disabled, this render is the reference for the two later ones: a peak
    // of 0.25 should become 0.125 when halved and 0.5 when doubled.
    halving->SetEnabled(false);
    const std::vector<float> dry = RenderFromStart("source_filter_dry");
    ASSERT_GT(audiotest::Peak(dry, 2, 0), 0.1f) << "the generator is heard";
    halving->SetEnabled(true);
    const std::vector<float> halved = RenderFromStart("source_filter_halved");
    EXPECT_LT(MaxDifference(halved, dry, 0.5f), 1e-6f);

    DizeVevozidez* doubling = nullptr;
    AudioSource* second = GeneratorSource("Doubled", &doubling, kDouble);
    // The first source has to stop, as it would be mixed into the render and would advance the
    // shared generator frame as well.
    source->Stop(true);
    Start(*second);
    const std::vector<float> doubled = RenderFromStart("source_filter_doubled");
    EXPECT_LT(MaxDifference(doubled, dry, 2.0f), 1e-6f);
}

TEST_F(ScriptFilterTest, AClipLessSourcePlaysItsGeneratorScript)
{
    Load();
    AudioSource* source = GeneratorSource("Generator", nullptr, kHalve);
    Start(*source);
    // About one second at 48000 Hz. Blocks of 1024 frames would make it 46 blocks, or 47104
    // frames, so the duration below is taken from the render and not assumed.
    const unsigned int blocks = 48000 / BlockLength();
    const std::vector<float> out = RenderFromStart("generator_sine", blocks);
    const size_t frames = out.size() / 2;
    int crossings = 0;
    // Compares the left samples of frames f - 1 and f. A sine crosses zero twice per cycle, so 880
    // crossings in one second mean 440 Hz.
    for (size_t f = 1; f < frames; ++f)
        if ((out[2 * f - 2] < 0.0f) != (out[2 * f] < 0.0f))
            ++crossings;
    const double seconds = static_cast<double>(frames) / OutputRate();
    // The generator counts 48000 frames as one second, so the expected pitch holds for an output
    // rate of 48000.
    EXPECT_NEAR(440.0, crossings / (2.0 * seconds), 2.0);
    EXPECT_NEAR(0.25f, audiotest::Peak(out, 2, 0), 0.02f);

    // Without a clip or a script filter nothing plays.
    Korva::GameObject& bare = SceneObject("Bare");
    AudioSource* silent = AddSource(bare);
    LogRecorder log;
    silent->Play(0.0);
    EXPECT_FALSE(silent->IsPlaying());
    EXPECT_TRUE(log.Contains("Only custom filters can be played", kScriptingWarning));
}

// The filter sits on the listener's object and the generators on objects of their own, so the
// halving can reach them only by way of the listener.
TEST_F(ScriptFilterTest, ListenerFilterReachesOnlySourcesThroughListenerEffects)
{
    Load();
    Korva::GameObject& camera = SceneObject("Camera");
    DizeVevozidez* halving = AddScript(camera, kHalve);
    AddListener(camera);
    ASSERT_NE(nullptr, halving->GetAudioCustomFilter());
    EXPECT_NE(nullptr, halving->GetAudioCustomFilter()->GetOwnerListener());

    const std::pair<const char*, bool> cases[] = {{"listener_filter_fx", false}, {"listener_filter_nofx", true}};
    for (const auto& [name, bypassListenerEffects] : cases)
    {
        AudioSource* source = GeneratorSource(name, nullptr, kHalve);
        source->SetBypassListenerEffects(bypassListenerEffects);
        Start(*source);
        halving->SetEnabled(false);
        const std::vector<float> dry = RenderFromStart(std::string(name) + "_dry");
        halving->SetEnabled(true);
        const std::vector<float> wet = RenderFromStart(name);
        ASSERT_GT(audiotest::Peak(dry, 2, 0), 0.1f);
        // A source that bypasses listener effects must render the same with the filter on, hence
        // scale 1; the other must come out at half.
        EXPECT_LT(MaxDifference(wet, dry, bypassListenerEffects ? 1.0f : 0.5f), 1e-6f) << name;
        // Stopped so that the next case renders its own source alone.
        source->Stop(true);
    }
}

// Plays out both orders of attaching on one object. The side that takes the filter first keeps it:
// a later listener passes it over, and a later source refuses to play.
TEST_F(ScriptFilterTest, AFilterBelongsToTheSourceOrTheListenerThatTookItFirst)
{
    Load();
    {
        Korva::GameObject& object = SceneObject("SourceFirst");
        AudioSource* source = AddSource(object);
        DizeVevozidez* generator = AddScript(object, kSine);
        Start(*source);
        ASSERT_TRUE(source->IsPlaying());
        AudioCustomFilter* record = generator->GetAudioCustomFilter();
        EXPECT_EQ(source, record->GetOwnerSource());
        AddListener(object);
        EXPECT_EQ(nullptr, record->GetOwnerListener()) << "the listener skips a source's filter";
        int inputs = 0;
        FMOD::DSP* head = nullptr;
        m_Manager->GetChannelGroup_FX_IgnoreVolume()->getDSPHead(&head);
        head->getNumInputs(&inputs);
        // Looks through the units that feed this group's head; the filter's unit must not have
        // been connected there on the listener's behalf.
        for (int i = 0; i < inputs; ++i)
        {
            FMOD::DSP* input = nullptr;
            head->getInput(i, &input, nullptr);
            EXPECT_NE(generator->GetDSP(), input);
        }
        // Stopping gives the filter up, which leaves the record without an owner.
        source->Stop(true);
        EXPECT_EQ(nullptr, record->GetOwnerSource());
    }
    {
        Korva::GameObject& object = SceneObject("ListenerFirst");
        DizeVevozidez* generator = AddScript(object, kSine);
        AddListener(object);
        EXPECT_NE(nullptr, generator->GetAudioCustomFilter()->GetOwnerListener());
        AudioSource* source = AddSource(object);
        LogRecorder log;
        source->Play(0.0);
        EXPECT_FALSE(source->IsPlaying());
        EXPECT_TRUE(log.Contains("GameObject has both an AudioSource and an AudioListener attached.", kScriptingWarning));
    }
}

// Cleanup drops the unit and stops the source that plays it, but the behaviour keeps its record,
// so a new unit can be made and played.
TEST_F(ScriptFilterTest, CleaningUpAPlayedFilterStopsItsSourceAndKeepsTheRecord)
{
    Load();
    Korva::GameObject& object = SceneObject("Played");
    AudioSource* source = AddSource(object);
    DizeVevozidez* generator = AddScript(object, kSine);
    Start(*source);
    ASSERT_TRUE(source->IsPlaying());
    AudioCustomFilter* record = generator->GetAudioCustomFilter();
    record->Cleanup();
    EXPECT_FALSE(source->IsPlaying());
    EXPECT_EQ(nullptr, record->GetDSP());
    EXPECT_EQ(nullptr, record->GetOwnerSource());
    m_Manager->GetFMODSystem()->update();
    EXPECT_NE(nullptr, record->GetOrCreateDSP());
    EXPECT_EQ(record, generator->GetAudioCustomFilter());
    Start(*source);
    EXPECT_TRUE(source->IsPlaying());
    EXPECT_GT(audiotest::Peak(RenderFromStart("generator_after_cleanup", 4), 2, 0), 0.1f);
}

TEST_F(ScriptFilterTest, RestartRemakesUnitsWithTheirBypass)
{
    Load();
    Korva::GameObject& object = SceneObject("Restarted");
    DizeVevozidez* enabled = AddScript(object, kHalve);
    DizeVevozidez* disabled = AddScript(object, kDouble);
    disabled->SetEnabled(false);
    ASSERT_TRUE(Bypassed(disabled->GetDSP()));
    ASSERT_FALSE(Bypassed(enabled->GetDSP()));

    m_Manager->ShutdownReinitializeAndReload();
    // The units are asked for again because pointers from before the restart belong to the system
    // that was shut down.
    ASSERT_NE(nullptr, enabled->GetDSP());
    ASSERT_NE(nullptr, disabled->GetDSP());
    EXPECT_FALSE(Bypassed(enabled->GetDSP()));
    EXPECT_TRUE(Bypassed(disabled->GetDSP()));
    // The saved flag on the record has to agree with the unit's bypass, as the record outlives the
    // unit.
    EXPECT_FALSE(enabled->GetAudioCustomFilter()->m_SavedBypassState);
    EXPECT_TRUE(disabled->GetAudioCustomFilter()->m_SavedBypassState);
}

// Renders in the other tests are pulled by the test itself. Here the NOSOUND output lets FMOD's
// mixer thread run in real time, so scripts run alongside the test. The output type has to be
// chosen before Load.
TEST_F(ScriptFilterTest, MixerThreadRunsScriptsAndStopsBeforeTheComponentGoes)
{
    FMOD_Korva_SetDefaultOutput(FMOD_OUTPUTTYPE_NOSOUND);
    Load();
    ASSERT_NE(nullptr, m_Manager->GetFMODSystem());
    Korva::GameObject& object = SceneObject("Threaded");
    AudioSource* source = AddSource(object);
    AddScript(object, kSine);
    AddScript(object, kHalve);
    Start(*source);
    gScriptFilterSeen.sleepMilliseconds = 2;
    // Waits up to about 5 seconds, 1000 times 5 ms. The calls counted are those of the halving
    // script, since the sine notes none.
    for (int i = 0; i < 1000 && gScriptFilterSeen.calls.load() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(gScriptFilterSeen.calls.load(), 5) << "the mixer thread runs the script";
    EXPECT_TRUE(gScriptFilterSeen.offMainThread.load());
    EXPECT_TRUE(gScriptFilterSeen.onMixerThread.load());

    // Destroying the component releases its unit: no call starts or runs after that.
    std::vector<DizeVevozidez*> scripts;
    // The scripts are taken in component order, in which the halving script added last becomes
    // scripts[1]; it is the one whose calls are counted.
    for (int i = 0; i < object.GetComponentCount(); ++i)
        if (DizeVevozidez* script = ObjectCast<DizeVevozidez>(object.GetComponentPtrAtIndex(i)))
            scripts.push_back(script);
    ASSERT_EQ(2u, scripts.size());
    DestroyObjectHighLevel(scripts[1]);
    // Each call sleeps 2 ms with the inside count raised, so a destruction that did not wait for a
    // running call could be caught here with a count of 1.
    EXPECT_EQ(0, gScriptFilterSeen.inside.load());
    // Taken after the destruction, the count must stand still for 60 ms although the source itself
    // has not been stopped.
    const int calls = gScriptFilterSeen.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(calls, gScriptFilterSeen.calls.load());
    source->Stop(true);
}
