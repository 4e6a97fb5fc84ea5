// Fuzz target: opens the input as a sound through the audio kit's decoders, the way a clip's data is opened. The
// first byte picks how: decoded whole from memory, kept compressed in memory, streamed from memory, or streamed
// from a file (through the kit's read cache). A refused input gives an error code and no sound; an accepted one
// has a sane format, plays through the mixer for a few blocks, and its bytes in memory are never written.
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/AudioKit/fmod.hpp"
#include "fuzz/FuzzSupport.h"

using fuzzsupport::Check;

namespace
{
FMOD::System* gSystem = nullptr;
std::string gPath;
const unsigned int kBlock = 256;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::QuietCountingLog();
    gPath = fuzzsupport::ScratchFolder("audio") + "/clip";
    if (FMOD::System_Create(&gSystem) != FMOD_OK || gSystem->setOutput(FMOD_OUTPUTTYPE_MANUAL) != FMOD_OK ||
        gSystem->setDSPBufferSize(kBlock, 4) != FMOD_OK || gSystem->init(32, FMOD_INIT_NORMAL, nullptr) != FMOD_OK)
        fuzzsupport::Fail("the audio kit did not start");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const FMOD_MODE kModes[] = { FMOD_OPENMEMORY | FMOD_CREATESAMPLE,
                                        FMOD_OPENMEMORY | FMOD_CREATECOMPRESSEDSAMPLE,
                                        FMOD_OPENMEMORY | FMOD_CREATESTREAM, FMOD_CREATESTREAM };
    const FMOD_MODE mode = kModes[data[0] % 4] | FMOD_SOFTWARE | FMOD_LOOP_OFF;
    const std::vector<char> bytes(data + 1, data + size);
    std::vector<char> held = bytes;

    FMOD_CREATESOUNDEXINFO info = {};
    info.cbsize = sizeof(info);
    const char* name = held.data();
    if (mode & FMOD_OPENMEMORY)
        info.length = (unsigned int)held.size();
    else
    {
        if (!fuzzsupport::WriteFile(gPath, data + 1, size - 1))
            return 0;
        name = gPath.c_str();
    }

    FMOD::Sound* sound = nullptr;
    const FMOD_RESULT result = gSystem->createSound(name, mode, &info, &sound);
    if (result != FMOD_OK)
    {
        Check(sound == nullptr, "a refused sound was handed out");
        Check(held == bytes, "a refused open wrote into the data");
        return 0;
    }
    Check(sound != nullptr, "an accepted open gave no sound");
    int channels = 0;
    Check(sound->getFormat(nullptr, nullptr, &channels, nullptr) == FMOD_OK, "an open sound has no format");
    Check(channels > 0, "an open sound has no channels");
    unsigned int frames = 0;
    sound->getLength(&frames, FMOD_TIMEUNIT_PCM);

    FMOD::Channel* channel = nullptr;
    if (gSystem->playSound(FMOD_CHANNEL_FREE, sound, false, &channel) == FMOD_OK)
    {
        int outputs = 0;
        gSystem->getSoftwareFormat(nullptr, nullptr, &outputs, nullptr, nullptr, nullptr);
        std::vector<float> out((size_t)4 * kBlock * (size_t)(outputs > 0 ? outputs : 2));
        Check(gSystem->renderManual(4, out.data()) == FMOD_OK, "the mixer failed on an open sound");
    }
    Check(sound->release() == FMOD_OK, "an open sound could not be released");
    Check(held == bytes, "opening or playing wrote into the data");
    return 0;
}
