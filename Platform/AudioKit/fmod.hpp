#pragma once

// The audio kit: a software mixer over a graph of units (DSPs), channel groups, channels, sounds and 3D reverbs.
//
// Topology: the output unit's inputs are the master group's head and the reverb unit "SFX Reverb". A channel group
// is a head unit, the units addDSP put directly below it (the last added nearest the head, so addDSP order is
// processing order) and a mix unit, which sums the group's channels and the heads of its child groups. A channel
// group's volume, mute, pitch and audibility factor apply to the channels of the group and of all groups below it.
//
// Threads: every call is made from one thread (the main thread) except where noted; the mixer thread of the
// no-sound output runs the units' read callbacks. Channel-end and system callbacks arrive only inside update().
// Channel handles stay valid until the update that reports their end; afterwards they answer
// FMOD_ERR_INVALID_HANDLE. Releasing a unit waits for a block in progress; no callback of it runs afterwards.

#include "Platform/AudioKit/fmod.h"

namespace FMOD
{
class System;
class Sound;
class Channel;
class ChannelGroup;
class DSP;
class DSPConnection;
class Reverb;

FMOD_RESULT System_Create(System** system);

class System
{
public:
    FMOD_RESULT release();

    // Set-up (before init).
    FMOD_RESULT setOutput(FMOD_OUTPUTTYPE output);
    FMOD_RESULT getOutput(FMOD_OUTPUTTYPE* output);
    FMOD_RESULT getNumDrivers(int* numdrivers);
    FMOD_RESULT getDriverInfo(int id, char* name, int namelen, FMOD_GUID* guid);
    FMOD_RESULT getDriverCaps(int id, FMOD_CAPS* caps, int* minfrequency, int* maxfrequency,
                              FMOD_SPEAKERMODE* controlpanelspeakermode);
    FMOD_RESULT setDriver(int driver);
    FMOD_RESULT getDriver(int* driver);
    FMOD_RESULT setSoftwareChannels(int numsoftwarechannels);
    FMOD_RESULT getSoftwareChannels(int* numsoftwarechannels);
    FMOD_RESULT setSoftwareFormat(int samplerate, FMOD_SOUND_FORMAT format, int numoutputchannels,
                                  int maxinputchannels, FMOD_DSP_RESAMPLER resamplemethod);
    // Safe from any thread.
    FMOD_RESULT getSoftwareFormat(int* samplerate, FMOD_SOUND_FORMAT* format, int* numoutputchannels,
                                  int* maxinputchannels, FMOD_DSP_RESAMPLER* resamplemethod, int* bits);
    FMOD_RESULT setDSPBufferSize(unsigned int bufferlength, int numbuffers);
    // Safe from any thread.
    FMOD_RESULT getDSPBufferSize(unsigned int* bufferlength, int* numbuffers);
    FMOD_RESULT setFileSystem(FMOD_FILE_OPENCALLBACK useropen, FMOD_FILE_CLOSECALLBACK userclose,
                              FMOD_FILE_READCALLBACK userread, FMOD_FILE_SEEKCALLBACK userseek,
                              FMOD_FILE_ASYNCREADCALLBACK userasyncread,
                              FMOD_FILE_ASYNCCANCELCALLBACK userasynccancel, int blockalign);
    FMOD_RESULT setSpeakerMode(FMOD_SPEAKERMODE speakermode);
    FMOD_RESULT getSpeakerMode(FMOD_SPEAKERMODE* speakermode);
    FMOD_RESULT setCallback(FMOD_SYSTEM_CALLBACK callback);
    FMOD_RESULT set3DRolloffCallback(FMOD_3D_ROLLOFFCALLBACK callback);
    FMOD_RESULT setStreamBufferSize(unsigned int filebuffersize, FMOD_TIMEUNIT filebuffersizetype);
    FMOD_RESULT getStreamBufferSize(unsigned int* filebuffersize, FMOD_TIMEUNIT* filebuffersizetype);

    // Life cycle. init with FMOD_INIT_ENABLE_PROFILE answers FMOD_ERR_NET_SOCKET_ERROR (no profiler here).
    FMOD_RESULT init(int maxchannels, FMOD_INITFLAGS flags, void* extradriverdata);
    // Stops the output and frees every object made by this system; init may follow.
    FMOD_RESULT close();
    // Once per frame: 3D, reverbs, then the channel-end and system callbacks.
    FMOD_RESULT update();

    // 3D.
    FMOD_RESULT set3DSettings(float dopplerscale, float distancefactor, float rolloffscale);
    FMOD_RESULT get3DSettings(float* dopplerscale, float* distancefactor, float* rolloffscale);
    FMOD_RESULT set3DListenerAttributes(int listener, const FMOD_VECTOR* pos, const FMOD_VECTOR* vel,
                                        const FMOD_VECTOR* forward, const FMOD_VECTOR* up);
    FMOD_RESULT get3DListenerAttributes(int listener, FMOD_VECTOR* pos, FMOD_VECTOR* vel, FMOD_VECTOR* forward,
                                        FMOD_VECTOR* up);
    // The reverb heard where no 3D reverb reaches the listener (off by default).
    FMOD_RESULT setReverbProperties(const FMOD_REVERB_PROPERTIES* prop);
    FMOD_RESULT getReverbProperties(FMOD_REVERB_PROPERTIES* prop);

    // Objects.
    FMOD_RESULT createSound(const char* name_or_data, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo, Sound** sound);
    FMOD_RESULT createStream(const char* name_or_data, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo,
                             Sound** sound);
    FMOD_RESULT createDSP(const FMOD_DSP_DESCRIPTION* description, DSP** dsp);
    FMOD_RESULT createDSPByType(FMOD_DSP_TYPE type, DSP** dsp);
    // A new group is a child of the master group.
    FMOD_RESULT createChannelGroup(const char* name, ChannelGroup** channelgroup);
    FMOD_RESULT createReverb(Reverb** reverb);
    FMOD_RESULT playSound(FMOD_CHANNELINDEX channelid, Sound* sound, bool paused, Channel** channel);
    FMOD_RESULT playDSP(FMOD_CHANNELINDEX channelid, DSP* dsp, bool paused, Channel** channel);
    FMOD_RESULT getMasterChannelGroup(ChannelGroup** channelgroup);
    FMOD_RESULT getChannelsPlaying(int* channels);

    // Output frames mixed since init, as two 32-bit words; never falls. Safe from any thread.
    FMOD_RESULT getDSPClock(unsigned int* hi, unsigned int* lo);

    FMOD_RESULT setUserData(void* userdata);
    FMOD_RESULT getUserData(void** userdata);

    // Ours. The manual output mixes `blocks` blocks now and writes them, interleaved, to `out` (may be null):
    // blocks × DSP buffer length × output channels floats.
    FMOD_RESULT renderManual(unsigned int blocks, float* out);
    // The speaker mode the manual output's one driver reports (stereo by default); before init.
    FMOD_RESULT setManualDriverSpeakerMode(FMOD_SPEAKERMODE speakermode);
    // The DSP clock's value at init (tests of the clock's high word); before init.
    FMOD_RESULT setStartDSPClock(unsigned int hi, unsigned int lo);
    // Reports a change of the device list with the next update (what an output's device watch does).
    FMOD_RESULT notifyDeviceListChanged();
    // The loopback output also appends what it renders to this WAV file (null: none); before init.
    FMOD_RESULT setRecordFile(const char* path);
    // The loopback output renders by itself in each update: whole blocks up to the clock's time since init (null:
    // only when renderManual asks). A clock that repeats gives a recording that repeats; before init.
    FMOD_RESULT setCaptureClock(FMOD_KORVA_CAPTURECLOCK clock);
    // Test hooks: hold the loader and stream threads (work waits until released); mark the device disconnected;
    // make the next file open fail as if the file were missing.
    FMOD_RESULT testHoldLoader(bool hold);
    FMOD_RESULT testHoldStreams(bool hold);
    FMOD_RESULT testDisconnectDevice();
    FMOD_RESULT testFailNextOpen();
    // Test hook: the next playSound answers `result` (FMOD_OK: none) without playing.
    FMOD_RESULT testFailNextPlay(FMOD_RESULT result);
    // Test hooks of the output: while set, the sound device cannot be opened (the device output lists one device,
    // init on it fails, and setDriver fails on every output), as on a machine whose only device does not work;
    // and setSpeakerMode refuses `mode` (FMOD_SPEAKERMODE_RAW: refuses none), as a device that cannot output it.
    FMOD_RESULT testFailDevice(bool fail);
    // Test hook: every call on a valid channel handle reports its method name ("setMute") first (null: none).
    FMOD_RESULT testTraceChannelCalls(FMOD_KORVA_CHANNELTRACECALLBACK trace, void* user);
    FMOD_RESULT testRefuseSpeakerMode(FMOD_SPEAKERMODE mode);

protected:
    System() {}
    ~System() {}
    System(const System&) = delete;
    System& operator=(const System&) = delete;
};

class Sound
{
public:
    FMOD_RESULT release();
    FMOD_RESULT getSystemObject(System** system);
    FMOD_RESULT getLength(unsigned int* length, FMOD_TIMEUNIT lengthtype);
    FMOD_RESULT getFormat(FMOD_SOUND_TYPE* type, FMOD_SOUND_FORMAT* format, int* channels, int* bits);
    FMOD_RESULT getDefaults(float* frequency, float* volume, float* pan, int* priority);
    FMOD_RESULT setMode(FMOD_MODE mode);
    FMOD_RESULT getMode(FMOD_MODE* mode);
    FMOD_RESULT getOpenState(FMOD_OPENSTATE* openstate, unsigned int* percentbuffered, bool* starving,
                             bool* diskbusy);
    FMOD_RESULT getNumSubSounds(int* numsubsounds);
    FMOD_RESULT getSubSound(int index, Sound** subsound);
    FMOD_RESULT getName(char* name, int namelen);
    FMOD_RESULT setUserData(void* userdata);
    FMOD_RESULT getUserData(void** userdata);

protected:
    Sound() {}
    ~Sound() {}
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;
};

// A channel is a handle, not an object: it turns invalid (FMOD_ERR_INVALID_HANDLE) once its end was reported.
class Channel
{
public:
    FMOD_RESULT getSystemObject(System** system);
    FMOD_RESULT stop();
    FMOD_RESULT setPaused(bool paused);
    FMOD_RESULT getPaused(bool* paused);
    FMOD_RESULT setVolume(float volume);
    FMOD_RESULT getVolume(float* volume);
    FMOD_RESULT setFrequency(float frequency);
    FMOD_RESULT getFrequency(float* frequency);
    // -1 left .. 1 right; 0 plays every channel of the sound at full level.
    FMOD_RESULT setPan(float pan);
    FMOD_RESULT getPan(float* pan);
    FMOD_RESULT setDelay(FMOD_DELAYTYPE delaytype, unsigned int delayhi, unsigned int delaylo);
    FMOD_RESULT getDelay(FMOD_DELAYTYPE delaytype, unsigned int* delayhi, unsigned int* delaylo);
    FMOD_RESULT setMute(bool mute);
    FMOD_RESULT getMute(bool* mute);
    // 0 most important .. 256 least.
    FMOD_RESULT setPriority(int priority);
    FMOD_RESULT getPriority(int* priority);
    FMOD_RESULT setPosition(unsigned int position, FMOD_TIMEUNIT postype);
    FMOD_RESULT getPosition(unsigned int* position, FMOD_TIMEUNIT postype);
    FMOD_RESULT setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES* prop);
    FMOD_RESULT getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES* prop);
    FMOD_RESULT setChannelGroup(ChannelGroup* channelgroup);
    FMOD_RESULT getChannelGroup(ChannelGroup** channelgroup);
    FMOD_RESULT setCallback(FMOD_CHANNEL_CALLBACK callback);
    FMOD_RESULT set3DAttributes(const FMOD_VECTOR* pos, const FMOD_VECTOR* vel);
    FMOD_RESULT get3DAttributes(FMOD_VECTOR* pos, FMOD_VECTOR* vel);
    FMOD_RESULT set3DMinMaxDistance(float mindistance, float maxdistance);
    FMOD_RESULT get3DMinMaxDistance(float* mindistance, float* maxdistance);
    FMOD_RESULT set3DConeSettings(float insideconeangle, float outsideconeangle, float outsidevolume);
    FMOD_RESULT get3DConeSettings(float* insideconeangle, float* outsideconeangle, float* outsidevolume);
    FMOD_RESULT set3DConeOrientation(FMOD_VECTOR* orientation);
    FMOD_RESULT get3DConeOrientation(FMOD_VECTOR* orientation);
    // 0: plays as 2D (no 3D attenuation, pan or doppler) .. 1: fully 3D.
    FMOD_RESULT set3DPanLevel(float level);
    FMOD_RESULT get3DPanLevel(float* level);
    FMOD_RESULT set3DDopplerLevel(float level);
    FMOD_RESULT get3DDopplerLevel(float* level);
    FMOD_RESULT set3DSpread(float angle);
    FMOD_RESULT get3DSpread(float* angle);
    // Loop bits (FMOD_LOOP_OFF, FMOD_LOOP_NORMAL) and 2D/3D.
    FMOD_RESULT setMode(FMOD_MODE mode);
    FMOD_RESULT getMode(FMOD_MODE* mode);
    FMOD_RESULT isPlaying(bool* isplaying);
    // True while the channel is not among the mixed voices (it advances silently).
    FMOD_RESULT isVirtual(bool* isvirtual);
    FMOD_RESULT getCurrentSound(Sound** sound);
    FMOD_RESULT setUserData(void* userdata);
    FMOD_RESULT getUserData(void** userdata);

private:
    Channel() = delete;
};

class ChannelGroup
{
public:
    // The group's channels and child groups move to the master group.
    FMOD_RESULT release();
    FMOD_RESULT getSystemObject(System** system);
    FMOD_RESULT setVolume(float volume);
    FMOD_RESULT getVolume(float* volume);
    FMOD_RESULT setPitch(float pitch);
    FMOD_RESULT getPitch(float* pitch);
    FMOD_RESULT setMute(bool mute);
    FMOD_RESULT getMute(bool* mute);
    FMOD_RESULT setPaused(bool paused);
    FMOD_RESULT getPaused(bool* paused);
    // Scales the audibility by which voices are chosen; no effect on the sound.
    FMOD_RESULT setAudibilityFactor(float factor);
    FMOD_RESULT getAudibilityFactor(float* factor);
    FMOD_RESULT stop();
    // Makes `group` a child of this group (leaving its former parent).
    FMOD_RESULT addGroup(ChannelGroup* group);
    FMOD_RESULT getNumGroups(int* numgroups);
    FMOD_RESULT getGroup(int index, ChannelGroup** group);
    FMOD_RESULT getParentGroup(ChannelGroup** group);
    FMOD_RESULT getDSPHead(DSP** dsp);
    // Inserts the unit directly below the head (taking it out of any chain first).
    FMOD_RESULT addDSP(DSP* dsp, DSPConnection** connection);
    FMOD_RESULT getName(char* name, int namelen);
    FMOD_RESULT getNumChannels(int* numchannels);
    FMOD_RESULT getChannel(int index, Channel** channel);
    FMOD_RESULT setUserData(void* userdata);
    FMOD_RESULT getUserData(void** userdata);

protected:
    ChannelGroup() {}
    ~ChannelGroup() {}
    ChannelGroup(const ChannelGroup&) = delete;
    ChannelGroup& operator=(const ChannelGroup&) = delete;
};

class DSP
{
public:
    // Disconnects the unit and stops a channel playing it; waits for a block in progress.
    FMOD_RESULT release();
    FMOD_RESULT getSystemObject(System** system);
    // Makes `target` an input of this unit.
    FMOD_RESULT addInput(DSP* target, DSPConnection** connection);
    FMOD_RESULT disconnectFrom(DSP* target);
    FMOD_RESULT disconnectAll(bool inputs, bool outputs);
    // Takes the unit out of its chain, joining its inputs to its outputs.
    FMOD_RESULT remove();
    FMOD_RESULT getNumInputs(int* numinputs);
    FMOD_RESULT getNumOutputs(int* numoutputs);
    FMOD_RESULT getInput(int index, DSP** input, DSPConnection** inputconnection);
    FMOD_RESULT getOutput(int index, DSP** output, DSPConnection** outputconnection);
    // An inactive unit outputs silence and pulls nothing from its inputs.
    FMOD_RESULT setActive(bool active);
    FMOD_RESULT getActive(bool* active);
    // A bypassed unit passes its input unchanged.
    FMOD_RESULT setBypass(bool bypass);
    FMOD_RESULT getBypass(bool* bypass);
    FMOD_RESULT reset();
    FMOD_RESULT setParameter(int index, float value);
    FMOD_RESULT getParameter(int index, float* value, char* valuestr, int valuestrlen);
    FMOD_RESULT getNumParameters(int* numparams);
    FMOD_RESULT getParameterInfo(int index, char* name, char* label, char* description, int descriptionlen,
                                 float* min, float* max);
    FMOD_RESULT getInfo(char* name, unsigned int* version, int* channels, int* configwidth, int* configheight);
    FMOD_RESULT getType(FMOD_DSP_TYPE* type);
    // Safe from any thread.
    FMOD_RESULT setUserData(void* userdata);
    FMOD_RESULT getUserData(void** userdata);

protected:
    DSP() {}
    ~DSP() {}
    DSP(const DSP&) = delete;
    DSP& operator=(const DSP&) = delete;
};

class DSPConnection
{
public:
    FMOD_RESULT getInput(DSP** input);
    FMOD_RESULT getOutput(DSP** output);
    FMOD_RESULT setMix(float volume);
    FMOD_RESULT getMix(float* volume);
    FMOD_RESULT setUserData(void* userdata);
    FMOD_RESULT getUserData(void** userdata);

protected:
    DSPConnection() {}
    ~DSPConnection() {}
    DSPConnection(const DSPConnection&) = delete;
    DSPConnection& operator=(const DSPConnection&) = delete;
};

// A 3D reverb: heard through "SFX Reverb" by the listener's distance (full within the minimum distance, fading out
// to the maximum); the nearest active one wins.
class Reverb
{
public:
    FMOD_RESULT release();
    FMOD_RESULT set3DAttributes(const FMOD_VECTOR* position, float mindistance, float maxdistance);
    FMOD_RESULT get3DAttributes(FMOD_VECTOR* position, float* mindistance, float* maxdistance);
    FMOD_RESULT setProperties(const FMOD_REVERB_PROPERTIES* properties);
    FMOD_RESULT getProperties(FMOD_REVERB_PROPERTIES* properties);
    FMOD_RESULT setActive(bool active);
    FMOD_RESULT getActive(bool* active);
    FMOD_RESULT setUserData(void* userdata);
    FMOD_RESULT getUserData(void** userdata);

protected:
    Reverb() {}
    ~Reverb() {}
    Reverb(const Reverb&) = delete;
    Reverb& operator=(const Reverb&) = delete;
};
} // namespace FMOD
