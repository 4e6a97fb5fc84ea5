/*
 * Serves as the read callback of a custom DSP unit: it records each call in the UnitProbe behind
 * the unit's userdata, then writes the scaled and shifted input to the output.
 */
#include "KitTestSupport.h"

#include <unistd.h>

#include "Runtime/Threads/Thread.h"

namespace kittest
{
FMOD_RESULT F_CALLBACK ProbeRead(FMOD_DSP_STATE* state, float* in, float* out, unsigned int length, int inchannels,
                                 int outchannels)
{
    void* user = nullptr;
    reinterpret_cast<FMOD::DSP*>(state->instance)->getUserData(&user);
    UnitProbe* probe = static_cast<UnitProbe*>(user);
    probe->inRead.store(true);
    probe->reads.fetch_add(1);
    probe->lastLength.store(length);
    probe->lastInChannels.store(inchannels);
    probe->lastOutChannels.store(outchannels);
    if (!Thread::CurrentThreadIsMainThread())
        probe->offMainThread.store(true);
    // The sleep falls between setting and clearing inRead, so another thread can catch a read in
    // progress.
    if (const int us = probe->sleepMicroseconds.load())
        usleep(us);
    for (unsigned int i = 0; i < length * static_cast<unsigned int>(inchannels); ++i)
        out[i] = in[i] * probe->gain + probe->offset;
    probe->inRead.store(false);
    return FMOD_OK;
}
} // namespace kittest
