#pragma once

// The audio kit's plain types: result codes, mode bits, records and callback types. The classes are in fmod.hpp.
// The mixer renders 32-bit float at the output rate in blocks of the DSP buffer length.

#include <cstddef>

#define F_CALLBACK

typedef struct FMOD_SYSTEM FMOD_SYSTEM;
typedef struct FMOD_SOUND FMOD_SOUND;
typedef struct FMOD_CHANNEL FMOD_CHANNEL;
typedef struct FMOD_CHANNELGROUP FMOD_CHANNELGROUP;
typedef struct FMOD_DSP FMOD_DSP;
typedef struct FMOD_DSPCONNECTION FMOD_DSPCONNECTION;
typedef struct FMOD_REVERB FMOD_REVERB;

typedef unsigned int FMOD_MODE;
typedef unsigned int FMOD_TIMEUNIT;
typedef unsigned int FMOD_INITFLAGS;
typedef unsigned int FMOD_CAPS;
typedef unsigned int FMOD_MEMORY_TYPE;

// Result codes. Codes not named here are never returned by this kit; FMOD_ErrorString has a text for every code.
enum FMOD_RESULT
{
    FMOD_OK = 0,
    FMOD_ERR_CHANNEL_ALLOC = 10,      // no free virtual channel
    FMOD_ERR_FILE_BAD = 19,
    FMOD_ERR_FILE_COULDNOTSEEK = 20,
    FMOD_ERR_FILE_EOF = 22,
    FMOD_ERR_FILE_NOTFOUND = 23,
    FMOD_ERR_FORMAT = 25,             // unsupported sound format
    FMOD_ERR_INTERNAL = 33,
    FMOD_ERR_INVALID_HANDLE = 36,     // released object or ended channel
    FMOD_ERR_INVALID_PARAM = 37,      // bad argument, or a call the system's state does not allow
    FMOD_ERR_MEMORY = 43,
    FMOD_ERR_NET_SOCKET_ERROR = 51,   // the profiler's connection (never available here)
    FMOD_ERR_NOTREADY = 54,
    FMOD_ERR_PLUGIN = 80              // a unit callback failed
};

// Mode bits of sounds and channels.
enum
{
    FMOD_DEFAULT = 0x00000000,
    FMOD_LOOP_OFF = 0x00000001,
    FMOD_LOOP_NORMAL = 0x00000002,
    FMOD_2D = 0x00000008,
    FMOD_3D = 0x00000010,
    FMOD_HARDWARE = 0x00000020,
    FMOD_SOFTWARE = 0x00000040,
    FMOD_CREATESTREAM = 0x00000080,
    FMOD_CREATESAMPLE = 0x00000100,
    FMOD_CREATECOMPRESSEDSAMPLE = 0x00000200,
    FMOD_OPENUSER = 0x00000400,
    FMOD_OPENMEMORY = 0x00000800,
    FMOD_OPENRAW = 0x00001000,
    FMOD_ACCURATETIME = 0x00004000,
    FMOD_MPEGSEARCH = 0x00008000,
    FMOD_NONBLOCKING = 0x00010000,
    FMOD_IGNORETAGS = 0x02000000
};

enum
{
    FMOD_TIMEUNIT_MS = 1,
    FMOD_TIMEUNIT_PCM = 2,
    FMOD_TIMEUNIT_PCMBYTES = 4,
    FMOD_TIMEUNIT_RAWBYTES = 8
};

enum
{
    FMOD_INIT_NORMAL = 0,
    FMOD_INIT_ENABLE_PROFILE = 32
};

// Memory types handed to the memory callbacks.
enum
{
    FMOD_MEMORY_NORMAL = 0,
    FMOD_MEMORY_STREAM_FILE = 1,
    FMOD_MEMORY_STREAM_DECODE = 2,
    FMOD_MEMORY_SAMPLEDATA = 4,
    FMOD_MEMORY_DSP_OUTPUTBUFFER = 8,
    FMOD_MEMORY_ALL = 0xffffffff
};

enum FMOD_OUTPUTTYPE
{
    FMOD_OUTPUTTYPE_AUTODETECT = 0,   // the sound device (OpenAL), or the kit's default output when one is set
    FMOD_OUTPUTTYPE_NOSOUND = 2,      // no device: a mixer thread renders in real time and drops the blocks
    FMOD_OUTPUTTYPE_OPENAL = 50,      // the sound device through OpenAL, fed by the mixer thread
    FMOD_OUTPUTTYPE_MANUAL = 100,     // renders only when System::renderManual asks (tests and captures)
    FMOD_OUTPUTTYPE_LOOPBACK = 101    // the mix through an OpenAL loopback device, rendered on renderManual
};

enum FMOD_SPEAKERMODE
{
    FMOD_SPEAKERMODE_RAW = 0,
    FMOD_SPEAKERMODE_MONO = 1,
    FMOD_SPEAKERMODE_STEREO = 2,
    FMOD_SPEAKERMODE_QUAD = 3,
    FMOD_SPEAKERMODE_SURROUND = 4,
    FMOD_SPEAKERMODE_5POINT1 = 5,
    FMOD_SPEAKERMODE_7POINT1 = 6,
    FMOD_SPEAKERMODE_PROLOGIC = 7    // rendered as stereo
};

enum FMOD_SOUND_FORMAT
{
    FMOD_SOUND_FORMAT_NONE = 0,
    FMOD_SOUND_FORMAT_PCM8 = 1,
    FMOD_SOUND_FORMAT_PCM16 = 2,
    FMOD_SOUND_FORMAT_PCM24 = 3,
    FMOD_SOUND_FORMAT_PCM32 = 4,
    FMOD_SOUND_FORMAT_PCMFLOAT = 5
};

enum FMOD_SOUND_TYPE
{
    FMOD_SOUND_TYPE_UNKNOWN = 0,
    FMOD_SOUND_TYPE_AIFF = 2,
    FMOD_SOUND_TYPE_FLAC = 7,
    FMOD_SOUND_TYPE_FSB = 8,          // a sample bank: not read by this kit
    FMOD_SOUND_TYPE_MPEG = 13,
    FMOD_SOUND_TYPE_OGGVORBIS = 14,
    FMOD_SOUND_TYPE_RAW = 16,
    FMOD_SOUND_TYPE_USER = 19,
    FMOD_SOUND_TYPE_WAV = 20
};

enum FMOD_DSP_RESAMPLER
{
    FMOD_DSP_RESAMPLER_NOINTERP = 0,
    FMOD_DSP_RESAMPLER_LINEAR = 1
};

enum FMOD_OPENSTATE
{
    FMOD_OPENSTATE_READY = 0,
    FMOD_OPENSTATE_LOADING = 1,
    FMOD_OPENSTATE_ERROR = 2
};

enum FMOD_CHANNELINDEX
{
    FMOD_CHANNEL_FREE = -1,
    FMOD_CHANNEL_REUSE = -2
};

enum FMOD_DELAYTYPE
{
    FMOD_DELAYTYPE_DSPCLOCK_START = 1,
    FMOD_DELAYTYPE_DSPCLOCK_END = 2,
    FMOD_DELAYTYPE_DSPCLOCK_PAUSE = 3
};

enum FMOD_CHANNEL_CALLBACKTYPE
{
    FMOD_CHANNEL_CALLBACKTYPE_END = 0
};

enum FMOD_SYSTEM_CALLBACKTYPE
{
    FMOD_SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED = 0
};

// Built-in unit types (System::createDSPByType). Parameter indices are in the enums below.
enum FMOD_DSP_TYPE
{
    FMOD_DSP_TYPE_UNKNOWN = 0,
    FMOD_DSP_TYPE_MIXER = 1,        // passes its input through
    FMOD_DSP_TYPE_LOWPASS = 3,
    FMOD_DSP_TYPE_HIGHPASS = 5,
    FMOD_DSP_TYPE_ECHO = 6,
    FMOD_DSP_TYPE_DISTORTION = 8,
    FMOD_DSP_TYPE_CHORUS = 12,
    FMOD_DSP_TYPE_SFXREVERB = 17
};

enum FMOD_DSP_LOWPASS { FMOD_DSP_LOWPASS_CUTOFF = 0, FMOD_DSP_LOWPASS_RESONANCE = 1 };
enum FMOD_DSP_HIGHPASS { FMOD_DSP_HIGHPASS_CUTOFF = 0, FMOD_DSP_HIGHPASS_RESONANCE = 1 };
enum FMOD_DSP_ECHO
{
    FMOD_DSP_ECHO_DELAY = 0,        // ms, 10..5000
    FMOD_DSP_ECHO_DECAYRATIO = 1,
    FMOD_DSP_ECHO_MAXCHANNELS = 2,  // kept, no effect
    FMOD_DSP_ECHO_DRYMIX = 3,
    FMOD_DSP_ECHO_WETMIX = 4
};
enum FMOD_DSP_DISTORTION { FMOD_DSP_DISTORTION_LEVEL = 0 };
enum FMOD_DSP_CHORUS
{
    FMOD_DSP_CHORUS_DRYMIX = 0,
    FMOD_DSP_CHORUS_WETMIX1 = 1,
    FMOD_DSP_CHORUS_WETMIX2 = 2,
    FMOD_DSP_CHORUS_WETMIX3 = 3,
    FMOD_DSP_CHORUS_DELAY = 4,
    FMOD_DSP_CHORUS_RATE = 5,
    FMOD_DSP_CHORUS_DEPTH = 6
};
enum FMOD_DSP_SFXREVERB
{
    FMOD_DSP_SFXREVERB_DRYLEVEL = 0,
    FMOD_DSP_SFXREVERB_ROOM = 1,
    FMOD_DSP_SFXREVERB_ROOMHF = 2,
    FMOD_DSP_SFXREVERB_DECAYTIME = 3,
    FMOD_DSP_SFXREVERB_DECAYHFRATIO = 4,
    FMOD_DSP_SFXREVERB_REFLECTIONSLEVEL = 5,
    FMOD_DSP_SFXREVERB_REFLECTIONSDELAY = 6,
    FMOD_DSP_SFXREVERB_REVERBLEVEL = 7,
    FMOD_DSP_SFXREVERB_REVERBDELAY = 8,
    FMOD_DSP_SFXREVERB_DIFFUSION = 9,
    FMOD_DSP_SFXREVERB_DENSITY = 10,
    FMOD_DSP_SFXREVERB_HFREFERENCE = 11,
    FMOD_DSP_SFXREVERB_ROOMLF = 12,
    FMOD_DSP_SFXREVERB_LFREFERENCE = 13
};

struct FMOD_VECTOR
{
    float x, y, z;
};

struct FMOD_GUID
{
    unsigned int Data1;
    unsigned short Data2;
    unsigned short Data3;
    unsigned char Data4[8];
};

// The 20-word reverb record of 3D and global reverbs (levels in millibels).
struct FMOD_REVERB_PROPERTIES
{
    int Instance;
    int Environment;
    float EnvDiffusion;
    int Room;
    int RoomHF;
    int RoomLF;
    float DecayTime;
    float DecayHFRatio;
    float DecayLFRatio;
    int Reflections;
    float ReflectionsDelay;
    int Reverb;
    float ReverbDelay;
    float ModulationTime;
    float ModulationDepth;
    float HFReference;
    float LFReference;
    float Diffusion;
    float Density;
    unsigned int Flags;
};

// A channel's reverb record: the level of its direct path and of its send to the reverb (millibels, 0 = full,
// -10000 = none).
struct FMOD_REVERB_CHANNELPROPERTIES
{
    int Direct;
    int Room;
    unsigned int Flags;
    FMOD_DSP* ConnectionPoint;
};

typedef FMOD_RESULT (F_CALLBACK* FMOD_SOUND_PCMREADCALLBACK)(FMOD_SOUND* sound, void* data, unsigned int datalen);
typedef FMOD_RESULT (F_CALLBACK* FMOD_SOUND_PCMSETPOSCALLBACK)(FMOD_SOUND* sound, int subsound, unsigned int position,
                                                               FMOD_TIMEUNIT postype);
typedef FMOD_RESULT (F_CALLBACK* FMOD_SOUND_NONBLOCKCALLBACK)(FMOD_SOUND* sound, FMOD_RESULT result);

typedef FMOD_RESULT (F_CALLBACK* FMOD_FILE_OPENCALLBACK)(const char* name, int unicode, unsigned int* filesize,
                                                         void** handle, void** userdata);
typedef FMOD_RESULT (F_CALLBACK* FMOD_FILE_CLOSECALLBACK)(void* handle, void* userdata);
typedef FMOD_RESULT (F_CALLBACK* FMOD_FILE_READCALLBACK)(void* handle, void* buffer, unsigned int sizebytes,
                                                         unsigned int* bytesread, void* userdata);
typedef FMOD_RESULT (F_CALLBACK* FMOD_FILE_SEEKCALLBACK)(void* handle, unsigned int pos, void* userdata);
typedef FMOD_RESULT (F_CALLBACK* FMOD_FILE_ASYNCREADCALLBACK)(void* info, void* userdata);
typedef FMOD_RESULT (F_CALLBACK* FMOD_FILE_ASYNCCANCELCALLBACK)(void* handle, void* userdata);

typedef FMOD_RESULT (F_CALLBACK* FMOD_CHANNEL_CALLBACK)(FMOD_CHANNEL* channel, FMOD_CHANNEL_CALLBACKTYPE type,
                                                        void* commanddata1, void* commanddata2);
typedef FMOD_RESULT (F_CALLBACK* FMOD_SYSTEM_CALLBACK)(FMOD_SYSTEM* system, FMOD_SYSTEM_CALLBACKTYPE type,
                                                       void* commanddata1, void* commanddata2);
// Ours: the channel-call trace of System::testTraceChannelCalls.
typedef void (*FMOD_KORVA_CHANNELTRACECALLBACK)(const char* call, void* user);
// Ours: the clock a loopback capture is paced by, in seconds.
typedef double (*FMOD_KORVA_CAPTURECLOCK)();
typedef float (F_CALLBACK* FMOD_3D_ROLLOFFCALLBACK)(FMOD_CHANNEL* channel, float distance);

typedef void* (F_CALLBACK* FMOD_MEMORY_ALLOCCALLBACK)(unsigned int size, FMOD_MEMORY_TYPE type, const char* sourcestr);
typedef void* (F_CALLBACK* FMOD_MEMORY_REALLOCCALLBACK)(void* ptr, unsigned int size, FMOD_MEMORY_TYPE type,
                                                        const char* sourcestr);
typedef void (F_CALLBACK* FMOD_MEMORY_FREECALLBACK)(void* ptr, FMOD_MEMORY_TYPE type, const char* sourcestr);

// Extra information for createSound. cbsize must be sizeof(FMOD_CREATESOUNDEXINFO).
struct FMOD_CREATESOUNDEXINFO
{
    int cbsize;
    unsigned int length;            // bytes of PCM for a user sound (open-user) or of the file part to open
    unsigned int fileoffset;
    int numchannels;
    int defaultfrequency;
    FMOD_SOUND_FORMAT format;
    unsigned int decodebuffersize;  // frames per read of a user stream
    int initialsubsound;
    int numsubsounds;
    int* inclusionlist;
    int inclusionlistnum;
    FMOD_SOUND_PCMREADCALLBACK pcmreadcallback;
    FMOD_SOUND_PCMSETPOSCALLBACK pcmsetposcallback;
    FMOD_SOUND_NONBLOCKCALLBACK nonblockcallback;
    const char* dlsname;
    const char* encryptionkey;
    int maxpolyphony;
    void* userdata;
    FMOD_SOUND_TYPE suggestedsoundtype;
    FMOD_FILE_OPENCALLBACK useropen;
    FMOD_FILE_CLOSECALLBACK userclose;
    FMOD_FILE_READCALLBACK userread;
    FMOD_FILE_SEEKCALLBACK userseek;
    FMOD_FILE_ASYNCREADCALLBACK userasyncread;
    FMOD_FILE_ASYNCCANCELCALLBACK userasynccancel;
};

// What a unit callback receives: the unit and the data its create callback chose to keep.
struct FMOD_DSP_STATE
{
    FMOD_DSP* instance;
    void* plugindata;
    unsigned short speakermask;
};

typedef FMOD_RESULT (F_CALLBACK* FMOD_DSP_CREATECALLBACK)(FMOD_DSP_STATE* dsp_state);
typedef FMOD_RESULT (F_CALLBACK* FMOD_DSP_RELEASECALLBACK)(FMOD_DSP_STATE* dsp_state);
typedef FMOD_RESULT (F_CALLBACK* FMOD_DSP_RESETCALLBACK)(FMOD_DSP_STATE* dsp_state);
// Runs on the mixer thread once per block the unit processes: length frames (at most the DSP buffer length),
// interleaved, both channel counts being the output's.
typedef FMOD_RESULT (F_CALLBACK* FMOD_DSP_READCALLBACK)(FMOD_DSP_STATE* dsp_state, float* inbuffer, float* outbuffer,
                                                        unsigned int length, int inchannels, int outchannels);
typedef FMOD_RESULT (F_CALLBACK* FMOD_DSP_SETPOSITIONCALLBACK)(FMOD_DSP_STATE* dsp_state, unsigned int pos);
typedef FMOD_RESULT (F_CALLBACK* FMOD_DSP_SETPARAMCALLBACK)(FMOD_DSP_STATE* dsp_state, int index, float value);
typedef FMOD_RESULT (F_CALLBACK* FMOD_DSP_GETPARAMCALLBACK)(FMOD_DSP_STATE* dsp_state, int index, float* value,
                                                            char* valuestr);

struct FMOD_DSP_PARAMETERDESC
{
    float min;
    float max;
    float defaultval;
    char name[16];
    char label[16];
    const char* description;
};

// A custom unit. The kit copies the record; paramdesc and its texts must outlive the units made from it.
struct FMOD_DSP_DESCRIPTION
{
    char name[32];
    unsigned int version;
    int channels;
    FMOD_DSP_CREATECALLBACK create;
    FMOD_DSP_RELEASECALLBACK release;
    FMOD_DSP_RESETCALLBACK reset;
    FMOD_DSP_READCALLBACK read;
    FMOD_DSP_SETPOSITIONCALLBACK setposition;
    int numparameters;
    FMOD_DSP_PARAMETERDESC* paramdesc;
    FMOD_DSP_SETPARAMCALLBACK setparameter;
    FMOD_DSP_GETPARAMCALLBACK getparameter;
    void* config;
    int configwidth;
    int configheight;
    void* userdata;                 // the new unit's user data
};

// The iOS output's audio-session choices, handed to System::init as its extra driver data. This kit has no audio
// session: init accepts the record and ignores it.
struct FMOD_IPHONE_EXTRADRIVERDATA
{
    int sessionCategory;        // 1 ambient, 2 solo ambient, 4 play and record
    bool forceSpeakerOutput;
    bool forceMixWithOthers;
};

namespace FMOD { class System; }

// Routes the kit's own allocations to the callbacks (all three, or none for the built-in allocator). Only before
// any system exists; a fixed pool is not supported.
FMOD_RESULT FMOD_Memory_Initialize(void* poolmem, int poollen, FMOD_MEMORY_ALLOCCALLBACK useralloc,
                                   FMOD_MEMORY_REALLOCCALLBACK userrealloc, FMOD_MEMORY_FREECALLBACK userfree,
                                   FMOD_MEMORY_TYPE memtypeflags);
FMOD_RESULT FMOD_System_Create(FMOD::System** system);
// Ours: the output a system opens when it is left at autodetect (headless programs and tests choose no-sound,
// manual or loopback); the device by default. Read by System::init.
FMOD_RESULT FMOD_Korva_SetDefaultOutput(FMOD_OUTPUTTYPE output);
// Ours: the record file and capture clock (System::setRecordFile, System::setCaptureClock) every system made
// afterwards starts with (null: none). A recording program sets them with the loopback output before the kit starts.
FMOD_RESULT FMOD_Korva_SetDefaultCapture(const char* wavpath, FMOD_KORVA_CAPTURECLOCK clock);
// Ours: whether this process's recording was opened (recorded), and whether a loopback output that was to record
// failed to open or could not continue the recording (failed). A system made after another one released appends
// to the file the earlier one recorded.
FMOD_RESULT FMOD_Korva_GetCaptureStatus(bool* recorded, bool* failed);
// Debug output level; the kit logs only errors of its own threads, whatever the level.
FMOD_RESULT FMOD_Debug_SetLevel(unsigned int level);
