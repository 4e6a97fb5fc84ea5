#pragma once

// The procedural-texture kit: a linker that joins graphs of packages into one linked block (outputs created with
// channel shuffles, inputs constified, outputs selected), and handles opened on linked blocks that take input
// values and compute the outputs' images. Every call answers 0 on success.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SubstanceContext;
struct SubstanceLinkerContext;
struct SubstanceLinkerHandle;
struct SubstanceHandle;

enum SubstanceKitError
{
    kSubstanceKitSuccess = 0,
    kSubstanceKitInvalidArgument = 1,
    kSubstanceKitUnknownIdentifier = 2,
    kSubstanceKitNothingSelected = 3,
    kSubstanceKitUnsupportedFormat = 4,
    kSubstanceKitOutOfMemory = 5,
    kSubstanceKitCorruptData = 6,
    kSubstanceKitOutOfRange = 7
};

// Output format codes the kit generates.
enum
{
    kSubstanceKitFormatRGBA8 = 0,
    kSubstanceKitFormatPVRTC4 = 7
};

// Linker callback kinds and selection modes.
enum
{
    kSubstanceKitCallbackUIDCollision = 4,
    kSubstanceKitCollisionOutput = 0,
    kSubstanceKitCollisionInput = 1,
    kSubstanceKitSelectAdd = 1,
    kSubstanceKitSelectClear = 2
};

// One destination channel of a created output: which source output and channel feed it, with levels.
struct SubstanceLinkerShuffleChannel
{
    unsigned sourceOutput = 0;
    unsigned sourceChannel = 0;
    float levelLow = 0.0f;
    float levelHigh = 1.0f;
};

// Channels in destination order; the levels apply only when useLevels is set.
struct SubstanceLinkerShuffle
{
    SubstanceLinkerShuffleChannel channels[4];
    unsigned useLevels = 0;
};

// An input of an opened graph: its identifier first.
struct SubstanceInputDesc
{
    unsigned identifier = 0;
    unsigned type = 0;
    const char* name = nullptr;
};

// One computed image, all mip levels in one buffer from the context's allocator.
struct SubstanceTexture_
{
    void* buffer = nullptr;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t format = 0;
    // 0: the full chain for the size.
    uint8_t mipCount = 0;
};

typedef void (*SubstanceLinkerUIDCollisionCallback)(SubstanceLinkerHandle* handle, unsigned kind, unsigned previous,
                                                    unsigned assigned);
typedef void* (*SubstanceKitAllocate)(size_t bytes, size_t alignment);
typedef void (*SubstanceKitRelease)(void* memory);

int substanceContextInit(SubstanceContext** context, SubstanceKitAllocate allocate, SubstanceKitRelease release);
int substanceContextRelease(SubstanceContext* context);

int substanceLinkerContextInit(SubstanceLinkerContext** context, unsigned version, unsigned target);
int substanceLinkerContextSetCallback(SubstanceLinkerContext* context, unsigned kind, void* callback);
int substanceLinkerContextRelease(SubstanceLinkerContext* context);
int substanceLinkerHandleInit(SubstanceLinkerHandle** handle, SubstanceLinkerContext* context);
int substanceLinkerHandlePushAssemblyMemory(SubstanceLinkerHandle* handle, const void* data, size_t size);
int substanceLinkerHandleCreateOutput(SubstanceLinkerHandle* handle, unsigned* identifier, unsigned format,
                                      unsigned mipmaps, unsigned flags, const SubstanceLinkerShuffle* shuffle);
int substanceLinkerConstifyInput(SubstanceLinkerHandle* handle, unsigned identifier, const int32_t values[4]);
int substanceLinkerHandleSelectOutputs(SubstanceLinkerHandle* handle, unsigned mode, unsigned identifier);
// The block stays the linker handle's until it is released.
int substanceLinkerHandleLink(SubstanceLinkerHandle* handle, const uint8_t** data, size_t* size);
int substanceLinkerHandleRelease(SubstanceLinkerHandle* handle);
// What a created output was made with.
int substanceLinkerHandleGetOutput(SubstanceLinkerHandle* handle, unsigned identifier, unsigned* format,
                                   unsigned* mipmaps, SubstanceLinkerShuffle* shuffle);

int substanceHandleInit(SubstanceHandle** handle, SubstanceContext* context, const void* data, size_t size,
                        void* extra);
int substanceHandleGetInputDesc(SubstanceHandle* handle, unsigned index, SubstanceInputDesc* desc);
int substanceHandleSetInput(SubstanceHandle* handle, unsigned identifier, const float values[4]);
int substanceHandleCompute(SubstanceHandle* handle);
// The latest computed image of a created output; the buffer passes to the caller.
int substanceHandleGetOutput(SubstanceHandle* handle, unsigned identifier, SubstanceTexture_* result);
int substanceHandleRelease(SubstanceHandle* handle);

// A package ("assembly"): graphs by prototype name with their inputs and outputs.
struct SubstanceKitPackage
{
    struct Input
    {
        unsigned identifier = 0;
        unsigned type = 0;
        std::string name;
    };
    struct Output
    {
        unsigned identifier = 0;
        unsigned type = 0;
    };
    struct Graph
    {
        std::string prototype;
        std::vector<Input> inputs;
        std::vector<Output> outputs;
    };
    std::vector<Graph> graphs;
};
std::vector<uint8_t> substanceKitWritePackage(const SubstanceKitPackage& package);
bool substanceKitReadPackage(const void* data, size_t size, SubstanceKitPackage& package);

// Test hooks: the call after `skip` successful calls of the function fails with `code`, `count` times.
enum SubstanceKitFunction
{
    kSubstanceKitLinkerContextInit,
    kSubstanceKitLinkerContextSetCallback,
    kSubstanceKitLinkerHandleInit,
    kSubstanceKitPushAssembly,
    kSubstanceKitCreateOutput,
    kSubstanceKitConstifyInput,
    kSubstanceKitSelectOutputs,
    kSubstanceKitLink,
    kSubstanceKitHandleInit,
    kSubstanceKitGetInputDesc,
    kSubstanceKitCompute,
    kSubstanceKitFunctionCount
};
void substanceKitInjectFault(SubstanceKitFunction function, int skip, int code, int count = 1);
void substanceKitClearFaults();
// Calls made of the function since the faults were last cleared.
int substanceKitCallCount(SubstanceKitFunction function);
