// The system: outputs and drivers, the no-sound mixer thread, life cycle, memory callbacks, result texts.

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "KitTestSupport.h"
#include "Platform/AudioKit/fmod_errors.h"
#include "Runtime/Threads/Thread.h"

using namespace kittest;

namespace
{
// Polls until the condition holds; false after ten seconds.
bool WaitFor(const std::function<bool()>& condition)
{
    // The steady clock does not move when the wall clock is set, so the limit holds. The condition
    // is tested before the deadline in each pass, so it runs at least once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Joins the two halves of the DSP clock into one frame count. The high half is widened before the
// shift, because shifting a 32-bit value by 32 bits is undefined.
uint64_t Clock(FMOD::System* system)
{
    unsigned int hi = 0, lo = 0;
    system->getDSPClock(&hi, &lo);
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

// Returns an initialised system whose mixing needs no render calls; the caller must release it.
// The output is chosen before init, and the EXPECT checks record a failure without stopping the
// caller.
FMOD::System* NoSoundSystem()
{
    FMOD::System* system = nullptr;
    EXPECT_EQ(FMOD_OK, FMOD_System_Create(&system));
    EXPECT_EQ(FMOD_OK, system->setOutput(FMOD_OUTPUTTYPE_NOSOUND));
    // Starts at -1 so that a call that writes nothing cannot pass for the expected single driver.
    int drivers = -1;
    system->getNumDrivers(&drivers);
    EXPECT_EQ(1, drivers);
    EXPECT_EQ(FMOD_OK, system->init(32, FMOD_INIT_NORMAL, nullptr));
    return system;
}

// Looks through the kernel's list of this process's threads, so it works on Linux only. The name
// must match in full; the kernel keeps at most 15 characters of a thread name, which is enough for
// "FMOD mixer".
bool ThreadNamed(const std::string& name)
{
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return false;
    bool found = false;
    while (dirent* entry = readdir(dir))
    {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        // A thread may exit between the directory read and the open. The stream then fails,
        // getline gives false and the entry is skipped. getline also drops the newline that ends
        // the name.
        if (std::getline(comm, line) && line == name)
            found = true;
    }
    closedir(dir);
    return found;
}

// Both fields are atomic because the callback under test could run on the mixer thread while the
// test thread reads them.
struct EndLog
{
    std::atomic<int> calls{0};
    std::atomic<bool> onMixerThread{false};
};
// LogEnd finds its log through this pointer and does nothing while it is null. The test sets it to
// a local object and must clear it before that object dies.
EndLog* gEndLog = nullptr;
FMOD_RESULT F_CALLBACK LogEnd(FMOD_CHANNEL*, FMOD_CHANNEL_CALLBACKTYPE type, void*, void*)
{
    if (type == FMOD_CHANNEL_CALLBACKTYPE_END && gEndLog)
    {
        gEndLog->calls++;
        // The flag is set and not cleared here, so one call away from the main thread is enough to
        // fail the later check.
        if (!Thread::CurrentThreadIsMainThread())
            gEndLog->onMixerThread = true;
    }
    return FMOD_OK;
}

// A plain int is enough because the test expects the count to change inside update, which it calls
// itself. It is set to zero before each measured notification.
int gDeviceCallbacks = 0;
FMOD_RESULT F_CALLBACK OnSystem(FMOD_SYSTEM*, FMOD_SYSTEM_CALLBACKTYPE type, void*, void*)
{
    if (type == FMOD_SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED)
        ++gDeviceCallbacks;
    return FMOD_OK;
}

// Counts what the kit allocates, by memory type.
struct MemoryLog
{
    // Held by the alloc and free callbacks while they change the fields below, so calls from
    // different threads cannot corrupt the maps.
    std::mutex mutex;
    std::map<unsigned int, int> allocations;
    // Sums the sizes asked for, not the rounded sizes really allocated. It returns to zero once
    // every counted block has come back through CountingFree.
    long long liveBytes = 0;
    std::map<void*, unsigned int> sizes;
    bool misaligned = false;
};
MemoryLog* gMemory = nullptr;

void* F_CALLBACK CountingAlloc(unsigned int size, FMOD_MEMORY_TYPE type, const char*)
{
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 20 becomes 35 / 16 = 2, times 16 = 32.
    void* p = std::aligned_alloc(16, (size + 15) / 16 * 16);
    std::lock_guard<std::mutex> lock(gMemory->mutex);
    gMemory->allocations[type]++;
    gMemory->liveBytes += size;
    // The free callback is given no size, so it is remembered here by address.
    gMemory->sizes[p] = size;
    if (reinterpret_cast<uintptr_t>(p) % 16 != 0)
        gMemory->misaligned = true;
    return p;
}
// Answers null and leaves the block and the log alone. The totals therefore cover just the memory
// that passes through CountingAlloc and CountingFree.
void* F_CALLBACK CountingRealloc(void* p, unsigned int size, FMOD_MEMORY_TYPE, const char*) { return nullptr; }
void F_CALLBACK CountingFree(void* p, FMOD_MEMORY_TYPE, const char*)
{
    {
        // The entry is erased before the memory is freed. In the other order another thread could
        // be given the same address and record it, and this erase would then remove the new entry.
        std::lock_guard<std::mutex> lock(gMemory->mutex);
        gMemory->liveBytes -= gMemory->sizes[p];
        gMemory->sizes.erase(p);
    }
    std::free(p);
}
} // namespace

TEST(AudioMixerSystem, NoSoundOutputRunsItsMixerThreadInRealTime)
{
    // Taken before the system exists, so the measured time covers at least the whole life of the
    // mixer.
    const auto start = std::chrono::steady_clock::now();
    FMOD::System* system = NoSoundSystem();
    FMOD_OUTPUTTYPE output = FMOD_OUTPUTTYPE_AUTODETECT;
    system->getOutput(&output);
    EXPECT_EQ(FMOD_OUTPUTTYPE_NOSOUND, output);
    // This output is driven by its own thread, so asking it for a manual render is refused.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, system->renderManual(1, nullptr));
    // Polled because the thread may not have started or set its name yet when init returns.
    EXPECT_TRUE(WaitFor([] { return ThreadNamed("FMOD mixer"); }));

    ASSERT_TRUE(WaitFor([&] { return Clock(system) >= 4 * kBlock; }));
    // The clock is read before the elapsed time. In the other order a block mixed between the two
    // reads could make the mixer look ahead of real time.
    const uint64_t frames = Clock(system);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Never ahead of real time (the first block is mixed one block period after init).
    EXPECT_LE(static_cast<double>(frames) / kRate, elapsed);
    // The clock moves by whole blocks, so a reader does not see a part of one.
    EXPECT_EQ(0u, frames % kBlock);
    system->release();
    // Checked once without polling: the mixer thread must be gone by the time release returns.
    EXPECT_FALSE(ThreadNamed("FMOD mixer"));
}

TEST(AudioMixerSystem, CustomUnitsRunOffTheMainThreadOnTheNoSoundOutput)
{
    FMOD::System* system = NoSoundSystem();
    // The mixer thread writes to this local object, so the system has to be released before the
    // test returns.
    UnitProbe probe;
    FMOD_DSP_DESCRIPTION d = ProbeDescription(&probe);
    FMOD::DSP* dsp = nullptr;
    ASSERT_EQ(FMOD_OK, system->createDSP(&d, &dsp));
    FMOD::ChannelGroup* master = nullptr;
    system->getMasterChannelGroup(&master);
    ASSERT_EQ(FMOD_OK, master->addDSP(dsp, nullptr));
    // Waiting for three reads shows that the thread keeps calling the unit, and that the probe's
    // other fields have been filled before they are checked.
    ASSERT_TRUE(WaitFor([&] { return probe.reads.load() >= 3; }));
    EXPECT_TRUE(probe.offMainThread.load());
    EXPECT_EQ(kBlock, probe.lastLength.load());
    EXPECT_EQ(2, probe.lastInChannels.load());
    system->release();
}

TEST(AudioMixerSystem, ReleasingASlowUnitWaitsForItsBlockAndNoCallFollows)
{
    FMOD::System* system = NoSoundSystem();
    FMOD::ChannelGroup* master = nullptr;
    system->getMasterChannelGroup(&master);
    for (int round = 0; round < 3; ++round)
    {
        // A new probe for each round lives on the stack and dies at the end of the round. A late
        // call from the mixer would therefore touch a dead object, which is why release must wait.
        UnitProbe probe;
        // Three milliseconds inside the read is longer than the two millisecond sleep between
        // polls, which gives WaitFor a good chance to catch a call in progress.
        probe.sleepMicroseconds = 3000;
        FMOD_DSP_DESCRIPTION d = ProbeDescription(&probe);
        FMOD::DSP* dsp = nullptr;
        ASSERT_EQ(FMOD_OK, system->createDSP(&d, &dsp));
        ASSERT_EQ(FMOD_OK, master->addDSP(dsp, nullptr));
        // Makes sure release is called while the mixer is inside the unit, the case this test is
        // about.
        ASSERT_TRUE(WaitFor([&] { return probe.inRead.load(); }));
        ASSERT_EQ(FMOD_OK, dsp->release());
        // Release may not return before the running read has ended, so the flag has to be down at
        // once.
        EXPECT_FALSE(probe.inRead.load());
        const int reads = probe.reads.load();
        const uint64_t clock = Clock(system);
        // Lets the mixer pass three more blocks. Without this wait an unchanged read count would
        // prove nothing.
        ASSERT_TRUE(WaitFor([&] { return Clock(system) >= clock + 3 * kBlock; }));
        EXPECT_EQ(reads, probe.reads.load()) << "no call after release returned";
    }
    system->release();
}

TEST(AudioMixerSystem, ChannelEndReachesTheMainThreadThroughUpdate)
{
    FMOD::System* system = NoSoundSystem();
    EndLog log;
    gEndLog = &log;
    std::vector<float> samples(2048, 0.5f);
    PcmSource source;
    source.samples = samples;
    FMOD_CREATESOUNDEXINFO ex = PcmSoundInfo(source);
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(FMOD_OK, system->createSound(nullptr, FMOD_OPENUSER | FMOD_CREATESAMPLE, &ex, &sound));
    FMOD::Channel* channel = nullptr;
    // Starts paused so that the callback is in place before the mixer can reach the end of this
    // short sound.
    ASSERT_EQ(FMOD_OK, system->playSound(FMOD_CHANNEL_FREE, sound, true, &channel));
    channel->setCallback(LogEnd);
    channel->setPaused(false);
    bool playing = true;
    // The handle stays valid after the sound has ended: isPlaying still answers OK with playing
    // false. WaitFor does not call update, so the end callback remains pending.
    ASSERT_TRUE(WaitFor([&] { return channel->isPlaying(&playing) == FMOD_OK && !playing; }));
    EXPECT_EQ(0, log.calls.load()) << "the mixer ended it; the callback waits for update";
    system->update();
    EXPECT_EQ(1, log.calls.load());
    EXPECT_FALSE(log.onMixerThread.load());
    // Update delivers the callback and then retires the channel, so the same handle that worked a
    // moment ago is refused.
    EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, channel->isPlaying(&playing));
    gEndLog = nullptr;
    system->release();
}

TEST(AudioMixerSystem, CloseThenInitAgainOnOneSystem)
{
    FMOD::System* system = nullptr;
    ASSERT_EQ(FMOD_OK, FMOD_System_Create(&system));
    system->setOutput(FMOD_OUTPUTTYPE_MANUAL);
    // The profiler flag asks for a connection that is never available here; init without it works.
    EXPECT_EQ(FMOD_ERR_NET_SOCKET_ERROR, system->init(16, FMOD_INIT_ENABLE_PROFILE, nullptr));
    // The failed init must leave the system as it was, still ready to be initialised.
    ASSERT_EQ(FMOD_OK, system->init(16, FMOD_INIT_NORMAL, nullptr));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, system->init(16, FMOD_INIT_NORMAL, nullptr));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, system->setDSPBufferSize(512, 4)) << "set-up only before init";
    FMOD::ChannelGroup* group = nullptr;
    // The group is not released here, so close has to cope with one that still exists.
    system->createChannelGroup("before", &group);
    ASSERT_EQ(FMOD_OK, system->close());

    // A new configuration after close.
    ASSERT_EQ(FMOD_OK, system->setDSPBufferSize(512, 4));
    ASSERT_EQ(FMOD_OK, system->setSpeakerMode(FMOD_SPEAKERMODE_MONO));
    // Zero output channels leaves the count to the speaker mode, which is why mono gives 1 below.
    ASSERT_EQ(FMOD_OK, system->setSoftwareFormat(44100, FMOD_SOUND_FORMAT_PCMFLOAT, 0, 8,
                                                 FMOD_DSP_RESAMPLER_LINEAR));
    // The refused rate must not disturb the accepted settings; the 44100 read back after init
    // shows that.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, system->setSoftwareFormat(1000, FMOD_SOUND_FORMAT_PCMFLOAT, 0, 8,
                                                                FMOD_DSP_RESAMPLER_LINEAR));
    ASSERT_EQ(FMOD_OK, system->init(16, FMOD_INIT_NORMAL, nullptr));
    int rate = 0, channels = 0;
    system->getSoftwareFormat(&rate, nullptr, &channels, nullptr, nullptr, nullptr);
    EXPECT_EQ(44100, rate);
    EXPECT_EQ(1, channels);
    // One block of 512 frames in mono needs 512 floats.
    std::vector<float> mix(512);
    EXPECT_EQ(FMOD_OK, system->renderManual(1, mix.data()));
    unsigned int hi = 0, lo = 0;
    system->getDSPClock(&hi, &lo);
    // Exactly one block since the second init, so the clock started again from zero.
    EXPECT_EQ(512u, lo);
    system->release();
}

TEST(AudioMixerSystem, DriversSpeakerModesAndDeviceListCallback)
{
    // Pairs each driver mode with the mixer's channel count. Prologic gives 2 because its surround
    // is matrixed into a stereo pair.
    const struct
    {
        FMOD_SPEAKERMODE driverMode;
        int outputChannels;
    } cases[] = {{FMOD_SPEAKERMODE_MONO, 1},     {FMOD_SPEAKERMODE_STEREO, 2},   {FMOD_SPEAKERMODE_QUAD, 4},
                 {FMOD_SPEAKERMODE_SURROUND, 5}, {FMOD_SPEAKERMODE_5POINT1, 6},  {FMOD_SPEAKERMODE_7POINT1, 8},
                 {FMOD_SPEAKERMODE_PROLOGIC, 2}};
    for (const auto& c : cases)
    {
        FMOD::System* system = nullptr;
        ASSERT_EQ(FMOD_OK, FMOD_System_Create(&system));
        system->setOutput(FMOD_OUTPUTTYPE_MANUAL);
        ASSERT_EQ(FMOD_OK, system->setManualDriverSpeakerMode(c.driverMode));
        int drivers = 0;
        system->getNumDrivers(&drivers);
        EXPECT_EQ(1, drivers);
        // Starts at a mode that no case uses, so a call that leaves it untouched cannot match.
        FMOD_SPEAKERMODE reported = FMOD_SPEAKERMODE_RAW;
        ASSERT_EQ(FMOD_OK, system->getDriverCaps(0, nullptr, nullptr, nullptr, &reported));
        EXPECT_EQ(c.driverMode, reported);
        EXPECT_EQ(FMOD_ERR_INVALID_PARAM, system->getDriverCaps(1, nullptr, nullptr, nullptr, &reported));
        // Takes over the mode the driver reports, before init, so the channel count checked below
        // follows from the driver.
        system->setSpeakerMode(reported);
        system->setCallback(OnSystem);
        ASSERT_EQ(FMOD_OK, system->init(8, FMOD_INIT_NORMAL, nullptr));
        int channels = 0;
        system->getSoftwareFormat(nullptr, nullptr, &channels, nullptr, nullptr, nullptr);
        EXPECT_EQ(c.outputChannels, channels);

        gDeviceCallbacks = 0;
        // The notification is just noted here. The next update delivers it once, and the update
        // after that has nothing left to deliver.
        system->notifyDeviceListChanged();
        EXPECT_EQ(0, gDeviceCallbacks);
        system->update();
        EXPECT_EQ(1, gDeviceCallbacks);
        system->update();
        EXPECT_EQ(1, gDeviceCallbacks);
        system->release();
    }
}

TEST(AudioMixerSystem, MemoryCallbacksGetEveryAllocationByType)
{
    MemoryLog log;
    // The callbacks use this pointer without a null check, so it must be set before they are
    // installed.
    gMemory = &log;
    ASSERT_EQ(FMOD_OK, FMOD_Memory_Initialize(nullptr, 0, CountingAlloc, CountingRealloc, CountingFree,
                                              FMOD_MEMORY_ALL));
    {
        // The inner scope ends the kit's life before the totals are read, since memory still held
        // by a live system would count as a leak.
        ManualKit kit;
        EXPECT_EQ(FMOD_ERR_INVALID_PARAM, FMOD_Memory_Initialize(nullptr, 0, nullptr, nullptr, nullptr, 0))
            << "not while a system exists";
        kit.Play(kit.Sine());
        PcmSource source;
        source.samples.assign(4096, 0.1f);
        FMOD_CREATESOUNDEXINFO ex = PcmSoundInfo(source, 0xffffffffu);
        FMOD::Sound* stream = nullptr;
        ASSERT_EQ(FMOD_OK, kit.system->createStream(nullptr, FMOD_OPENUSER, &ex, &stream));
        FMOD::DSP* echo = nullptr;
        kit.system->createDSPByType(FMOD_DSP_TYPE_ECHO, &echo);
        kit.master->addDSP(echo, nullptr);
        kit.Render(2);
    }
    // Reading a type that was never allocated inserts a zero in the map, so a missing type shows
    // up as a failed comparison.
    EXPECT_GT(log.allocations[FMOD_MEMORY_NORMAL], 0);
    EXPECT_GT(log.allocations[FMOD_MEMORY_STREAM_DECODE], 0);
    EXPECT_GT(log.allocations[FMOD_MEMORY_SAMPLEDATA], 0);
    EXPECT_GT(log.allocations[FMOD_MEMORY_DSP_OUTPUTBUFFER], 0);
    EXPECT_EQ(0, log.liveBytes) << "everything allocated was freed";
    EXPECT_FALSE(log.misaligned);
    // Null callbacks bring back the default allocator. This has to come before gMemory is cleared,
    // or a later allocation would reach the log through a null pointer.
    ASSERT_EQ(FMOD_OK, FMOD_Memory_Initialize(nullptr, 0, nullptr, nullptr, nullptr, 0));
    // The address just has to be non-null to ask for a pool; the request is refused.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, FMOD_Memory_Initialize(reinterpret_cast<void*>(16), 1024, nullptr, nullptr,
                                                             nullptr, 0)) << "no fixed pool";
    gMemory = nullptr;
}

TEST(AudioMixerSystem, ResultTexts)
{
    for (int code = 0; code <= 95; ++code)
    {
        const char* text = FMOD_ErrorString(static_cast<FMOD_RESULT>(code));
        ASSERT_NE(nullptr, text);
        // Building a std::string makes this compare the characters and not the two pointers.
        EXPECT_NE(std::string("Unknown error."), text) << code;
        EXPECT_GT(std::strlen(text), 5u);
    }
    // The values just past both ends of the known range, 96 and -1, get the fallback text.
    EXPECT_STREQ("Unknown error.", FMOD_ErrorString(static_cast<FMOD_RESULT>(96)));
    EXPECT_STREQ("Unknown error.", FMOD_ErrorString(static_cast<FMOD_RESULT>(-1)));
    EXPECT_STRNE(FMOD_ErrorString(FMOD_ERR_INVALID_HANDLE), FMOD_ErrorString(FMOD_ERR_CHANNEL_ALLOC));
}

TEST(AudioMixerSystem, BadArgumentsAnswerInvalidParam)
{
    ManualKit kit;
    FMOD::Sound* sound = nullptr;
    FMOD_CREATESOUNDEXINFO ex = {};
    // Only the structure size is filled in, so the channel count, rate and format are all zero and
    // the request is refused.
    ex.cbsize = sizeof(ex);
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, kit.system->createSound(nullptr, FMOD_OPENUSER, &ex, &sound));
    // The fields set below are valid, which leaves nine channels as the reason for the refusal.
    ex.numchannels = 9;
    ex.defaultfrequency = kRate;
    ex.format = FMOD_SOUND_FORMAT_PCM16;
    ex.length = 100;
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, kit.system->createSound(nullptr, FMOD_OPENUSER, &ex, &sound));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, kit.system->createSound(nullptr, FMOD_OPENUSER, nullptr, &sound));
    // Well-formed arguments with a file that does not exist give a file error, not a parameter
    // error.
    EXPECT_EQ(FMOD_ERR_FILE_NOTFOUND, kit.system->createSound("missing.wav", FMOD_DEFAULT, nullptr, &sound));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, kit.system->playSound(FMOD_CHANNEL_FREE, nullptr, false, nullptr));
    // Listeners are numbered from 0 and there is one by default, so index 1 is out of range.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, kit.system->set3DListenerAttributes(1, nullptr, nullptr, nullptr, nullptr));
    FMOD::Channel* channel = kit.Play(kit.Constant(0.5f, 100, true));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, channel->setDelay(static_cast<FMOD_DELAYTYPE>(4), 0, 0));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, channel->setPriority(257));
    const FMOD_VECTOR bad = {NAN, 0, 0};
    // A NaN would spread through every distance and gain computed from it, so it is stopped at the
    // call.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, channel->set3DAttributes(&bad, nullptr));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, channel->set3DMinMaxDistance(5.0f, 1.0f));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, kit.master->release()) << "the master stays";
    FMOD::DSP* head = nullptr;
    kit.master->getDSPHead(&head);
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, head->release()) << "groups own their units";
    // A channel handle never made by a system.
    FMOD::Channel* forged = reinterpret_cast<FMOD::Channel*>(uintptr_t(0x700000010));
    bool playing = false;
    // The made-up value must be rejected as a handle. Following it as an address would crash the
    // test.
    EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, forged->isPlaying(&playing));
}

TEST(AudioMixerSystem, ReleasedGroupHandsItsChannelsAndChildrenToTheMaster)
{
    ManualKit kit;
    FMOD::ChannelGroup* parent = nullptr;
    FMOD::ChannelGroup* child = nullptr;
    kit.system->createChannelGroup("parent", &parent);
    kit.system->createChannelGroup("child", &child);
    parent->addGroup(child);
    // Silences the parent's own channel and also the child group mixed into it, hence the 0 in the
    // first render.
    parent->setVolume(0.0f);
    FMOD::Channel* inParent = kit.Play(kit.Constant(0.25f, 4800, true), parent);
    kit.Play(kit.Constant(0.5f, 4800, true), child);
    EXPECT_EQ(0.0f, kit.Render(1)[0]);
    // Releasing the parent moves its contents up one level. The channel in the child stays there
    // and reaches the master through it.
    ASSERT_EQ(FMOD_OK, parent->release());
    FMOD::ChannelGroup* got = nullptr;
    child->getParentGroup(&got);
    EXPECT_EQ(kit.master, got);
    inParent->getChannelGroup(&got);
    EXPECT_EQ(kit.master, got);
    // The parent's zero volume is gone with it, so both constants are heard: 0.25 + 0.5 = 0.75.
    EXPECT_FLOAT_EQ(0.75f, kit.Render(1)[0]);
}
