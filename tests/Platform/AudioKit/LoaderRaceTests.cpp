// The loader thread's hand-over of a non-blocking open: everything it frees of the queued job is gone before the
// sound reads as ready, because from then on the sound's owner may release it (the job reads the sound).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AudioFixtures.h"
#include "KitTestSupport.h"
#include "Platform/AudioKit/fmod.hpp"

using namespace kittest;

namespace
{
std::atomic<int> gLoaderFrees{0};

bool OnLoaderThread()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return std::strcmp(name, "FMOD nonblock") == 0;
}

void* F_CALLBACK LoaderRaceAlloc(unsigned int size, FMOD_MEMORY_TYPE, const char*)
{
    return std::aligned_alloc(16, (size + 15) / 16 * 16);
}
void* F_CALLBACK LoaderRaceRealloc(void*, unsigned int, FMOD_MEMORY_TYPE, const char*) { return nullptr; }
// A release on the loader thread is slow, so that one made after the sound reads ready is seen by the test.
void F_CALLBACK LoaderRaceFree(void* p, FMOD_MEMORY_TYPE, const char*)
{
    if (OnLoaderThread())
    {
        usleep(2000);
        gLoaderFrees.fetch_add(1);
    }
    std::free(p);
}

TEST(AudioLoaderHandOver, TheQueuedJobIsFreedBeforeTheSoundReadsReady)
{
    ASSERT_EQ(FMOD_OK, FMOD_Memory_Initialize(nullptr, 0, LoaderRaceAlloc, LoaderRaceRealloc, LoaderRaceFree,
                                              FMOD_MEMORY_ALL));
    mkdir(AUDIO_LOADER_FILES, 0755);
    const std::string path = std::string(AUDIO_LOADER_FILES) + "/loader_race.wav";
    ASSERT_TRUE(Encode(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, StereoTone(kRate, 480)));

    FMOD::System* system = nullptr;
    ASSERT_EQ(FMOD_OK, FMOD_System_Create(&system));
    ASSERT_EQ(FMOD_OK, system->setOutput(FMOD_OUTPUTTYPE_MANUAL));
    ASSERT_EQ(FMOD_OK, system->init(8, FMOD_INIT_NORMAL, nullptr));
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE(round);
        gLoaderFrees.store(0);
        FMOD::Sound* sound = nullptr;
        ASSERT_EQ(FMOD_OK, system->createSound(path.c_str(), FMOD_CREATESAMPLE | FMOD_NONBLOCKING, nullptr, &sound));
        FMOD_OPENSTATE state = FMOD_OPENSTATE_LOADING;
        for (int i = 0; i < 5000 && state == FMOD_OPENSTATE_LOADING; ++i)
        {
            sound->getOpenState(&state, nullptr, nullptr, nullptr);
            if (state == FMOD_OPENSTATE_LOADING)
                usleep(100);
        }
        ASSERT_EQ(state, FMOD_OPENSTATE_READY);
        const int freedWhenReady = gLoaderFrees.load();
        EXPECT_GE(freedWhenReady, 2) << "the file name's copy and the job";
        // Each slow release takes 2 ms: one still to come after the state said ready would show here.
        usleep(20000);
        EXPECT_EQ(gLoaderFrees.load(), freedWhenReady) << "the loader still held the job when the sound read ready";
        EXPECT_EQ(FMOD_OK, sound->release());
    }
    EXPECT_EQ(FMOD_OK, system->release());
}
}
