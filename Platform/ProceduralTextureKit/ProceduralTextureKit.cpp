/*
 * Builds texture images from packages of graphs in three stages: packages are serialized to bytes,
 * a linker handle merges them and writes one linked form, and a substance handle opens that form
 * and computes pixels. Pixel values come from a formula over input values and position, written as
 * RGBA8 or PVRTC4. Packages must be pushed before outputs are created, selected or linked, since
 * those steps look up identifiers assigned during the push. Many entry points first pass through a
 * mutex-guarded fault table that counts calls and can force an error code. Linker and substance
 * handles have no lock of their own.
 */
#include "Platform/ProceduralTextureKit/ProceduralTextureKit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace
{
const uint32_t kPackageMagic = 0x4150544B;    // "KTPA"
const uint32_t kLinkedMagic = 0x4C50544B;     // "KTPL"
const uint32_t kLinkerVersion = 0x10001;
// Sizes are held as powers of two: 9 gives 512 pixels a side when no size input supplies one.
const uint32_t kDefaultSizeLog2 = 9;
// Caps a side at 1 << 12 = 4096 pixels, which also keeps the shift in OutputSize in range and the
// result within the 16-bit width and height fields.
const uint32_t kMaximumSizeLog2 = 12;
const char kOutputSizeName[] = "$outputsize";

// ---------------------------------------------------------------------------------------------------------------
// Faults

struct Fault
{
    // Calls still to let through before the fault starts; it counts down only while count is above
    // zero.
    int skip = 0;
    int code = 0;
    // Failures left to deliver. Zero or less means the function is not armed.
    int count = 0;
    int calls = 0;
};
// Guards every access to gFaults, including the call counters, as entry points may run on several
// threads.
std::mutex gFaultMutex;
Fault gFaults[kSubstanceKitFunctionCount];

// Counts the call, then returns the injected code or 0 to carry on. With skip 2 and count 1, the
// first two calls return 0, the third returns the code and the fourth returns 0 again. Callers run
// it before checking their arguments, so a call with bad arguments is counted too.
int Enter(SubstanceKitFunction function)
{
    std::lock_guard<std::mutex> lock(gFaultMutex);
    Fault& fault = gFaults[function];
    ++fault.calls;
    if (fault.count <= 0)
        return 0;
    if (fault.skip > 0)
    {
        --fault.skip;
        return 0;
    }
    --fault.count;
    return fault.code;
}

// ---------------------------------------------------------------------------------------------------------------
// Byte streams

class Writer
{
public:
    // Writes the low byte first whatever the host byte order, so 0x4150544B is stored as 4B 54 50
    // 41. Reader::U32 rebuilds the value the same way.
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back((uint8_t)(v >> (8 * i)));
    }
    // Copies the bit pattern through memcpy, so the float survives a round trip exactly and no
    // aliasing rule is broken.
    void F32(float v)
    {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        U32(u);
    }
    // A string is its byte length followed by its bytes, with no terminator; an empty string takes
    // four bytes.
    void Str(const std::string& s)
    {
        U32((uint32_t)s.size());
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    std::vector<uint8_t> bytes;
};

// Reads back what Writer produces, with a bounds check on each read. A failed read clears m_Ok for
// good, so a caller may ignore single results and test Ok() once at the end.
class Reader
{
public:
    // A null pointer is treated as zero bytes, so the first read fails instead of touching memory.
    Reader(const void* data, size_t size) : m_Data(static_cast<const uint8_t*>(data)), m_Size(data ? size : 0) {}
    bool U32(uint32_t& v)
    {
        // m_Pos never passes m_Size, so this unsigned subtraction cannot wrap. A failed read
        // leaves both the position and v unchanged.
        if (m_Size - m_Pos < 4)
            return m_Ok = false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= (uint32_t)m_Data[m_Pos + i] << (8 * i);
        m_Pos += 4;
        return true;
    }
    bool F32(float& v)
    {
        uint32_t u;
        if (!U32(u))
            return false;
        std::memcpy(&v, &u, 4);
        return true;
    }
    bool Str(std::string& s)
    {
        uint32_t n;
        if (!U32(n) || m_Size - m_Pos < n)
            return m_Ok = false;
        s.assign(reinterpret_cast<const char*>(m_Data + m_Pos), n);
        m_Pos += n;
        return true;
    }
    // A count that cannot exceed what is left to read at `each` bytes per entry.
    bool Count(uint32_t& n, size_t each)
    {
        // Callers resize vectors to n, so a corrupt count has to be refused before it turns into a
        // huge allocation. With 80 bytes left and 8 bytes per entry, 10 passes and 11 fails.
        // `each` is the smallest size an entry can have.
        return U32(n) && (n <= (m_Size - m_Pos) / each || (m_Ok = false));
    }
    bool Ok() const { return m_Ok; }
    bool AtEnd() const { return m_Pos == m_Size; }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Pos = 0;
    bool m_Ok = true;
};

// ---------------------------------------------------------------------------------------------------------------
// Linked form

struct LinkedInput
{
    unsigned identifier = 0;
    unsigned type = 0;
    std::string name;
    // Set by substanceLinkerConstifyInput. A constant input takes its value from `constants` and
    // can no longer be set on an opened handle.
    bool constant = false;
    int32_t constants[4] = { 0, 0, 0, 0 };
};

struct LinkedGraph
{
    std::vector<LinkedInput> inputs;
    std::vector<SubstanceKitPackage::Output> outputs;
};

// An output requested from the linker, as opposed to one declared by a graph. Its shuffle names,
// for each of the four channels, the graph output and source channel to read.
struct CreatedOutput
{
    unsigned identifier = 0;
    unsigned format = 0;
    // Number of levels wanted; 0 asks for the full chain down to 1x1.
    unsigned mipmaps = 0;
    SubstanceLinkerShuffle shuffle;
};

struct LinkedForm
{
    std::vector<LinkedGraph> graphs;
    std::vector<CreatedOutput> outputs;
};

// ReadLinked must consume the fields in exactly this order. Any change here also needs the same
// change there, along with the minimum entry sizes it passes to Count.
void WriteLinked(const LinkedForm& form, Writer& w)
{
    w.U32(kLinkedMagic);
    w.U32((uint32_t)form.graphs.size());
    for (const LinkedGraph& graph : form.graphs)
    {
        w.U32((uint32_t)graph.inputs.size());
        for (const LinkedInput& input : graph.inputs)
        {
            w.U32(input.identifier);
            w.U32(input.type);
            w.U32(input.constant ? 1 : 0);
            for (int32_t c : input.constants)
                w.U32((uint32_t)c);
            w.Str(input.name);
        }
        w.U32((uint32_t)graph.outputs.size());
        for (const SubstanceKitPackage::Output& output : graph.outputs)
        {
            w.U32(output.identifier);
            w.U32(output.type);
        }
    }
    w.U32((uint32_t)form.outputs.size());
    for (const CreatedOutput& output : form.outputs)
    {
        w.U32(output.identifier);
        w.U32(output.format);
        w.U32(output.mipmaps);
        for (const SubstanceLinkerShuffleChannel& channel : output.shuffle.channels)
        {
            w.U32(channel.sourceOutput);
            w.U32(channel.sourceChannel);
            w.F32(channel.levelLow);
            w.F32(channel.levelHigh);
        }
        w.U32(output.shuffle.useLevels);
    }
}

// Returns false on a wrong magic, an impossible count, a short buffer or trailing bytes. The form
// may be partly filled by then, so the caller has to discard it.
bool ReadLinked(const void* data, size_t size, LinkedForm& form)
{
    Reader r(data, size);
    uint32_t magic = 0, graphs = 0;
    if (!r.U32(magic) || magic != kLinkedMagic || !r.Count(graphs, 8))
        return false;
    form.graphs.resize(graphs);
    for (LinkedGraph& graph : form.graphs)
    {
        uint32_t inputs = 0, outputs = 0;
        // An input takes at least 32 bytes: identifier, type and constant flag (12), four
        // constants (16) and the length of an empty name (4).
        if (!r.Count(inputs, 32))
            return false;
        graph.inputs.resize(inputs);
        for (LinkedInput& input : graph.inputs)
        {
            uint32_t constant = 0;
            // Results of the single reads are ignored here because the count has already bounded
            // the loop and the final Ok() check catches a failure in any of them.
            r.U32(input.identifier);
            r.U32(input.type);
            r.U32(constant);
            input.constant = constant != 0;
            for (int32_t& c : input.constants)
            {
                uint32_t u = 0;
                r.U32(u);
                c = (int32_t)u;
            }
            r.Str(input.name);
        }
        if (!r.Count(outputs, 8))
            return false;
        graph.outputs.resize(outputs);
        for (SubstanceKitPackage::Output& output : graph.outputs)
        {
            r.U32(output.identifier);
            r.U32(output.type);
        }
    }
    uint32_t created = 0;
    // A created output has a fixed size of 80 bytes: three words (12), four channels of four words
    // (64) and the levels flag (4).
    if (!r.Count(created, 80))
        return false;
    form.outputs.resize(created);
    for (CreatedOutput& output : form.outputs)
    {
        r.U32(output.identifier);
        r.U32(output.format);
        r.U32(output.mipmaps);
        for (SubstanceLinkerShuffleChannel& channel : output.shuffle.channels)
        {
            r.U32(channel.sourceOutput);
            r.U32(channel.sourceChannel);
            r.F32(channel.levelLow);
            r.F32(channel.levelHigh);
        }
        r.U32(output.shuffle.useLevels);
    }
    return r.Ok() && r.AtEnd();
}
}

// ---------------------------------------------------------------------------------------------------------------
// Objects

struct SubstanceContext
{
    SubstanceKitAllocate allocate;
    SubstanceKitRelease release;
};

struct SubstanceLinkerContext
{
    SubstanceLinkerUIDCollisionCallback collision = nullptr;
};

struct SubstanceLinkerHandle
{
    // Not owned. The context must outlive the handle while packages are pushed, because Reassign
    // reads the collision callback through it.
    SubstanceLinkerContext* context = nullptr;
    LinkedForm form;
    // Identifiers taken so far by graph outputs, graph inputs and created outputs, which all share
    // one number space.
    std::set<unsigned> used;
    unsigned nextIdentifier = 1;
    // Identifiers of graph outputs, not of created outputs.
    std::set<unsigned> selected;
    // Backs the pointer given out by substanceLinkerHandleLink, so it has to live as long as the
    // handle or until the next link.
    std::vector<uint8_t> linked;
};

struct SubstanceHandle
{
    // Not owned. Its allocate and release callbacks are used up to and including
    // substanceHandleRelease, so the context has to be released after the handle.
    SubstanceContext* context = nullptr;
    LinkedForm form;
    // Points at the non-constant inputs inside form.graphs. The graph and input vectors must not
    // be resized once this is filled, or the pointers dangle.
    std::vector<const LinkedInput*> inputs;
    // Four floats per input that has been set; an input missing here counts as unset.
    std::map<unsigned, std::vector<float> > values;
    // The latest computed image per created output, owned until handed over.
    std::map<unsigned, SubstanceTexture_> results;
};

namespace
{
// Keeps an identifier that is still free and hands out a new one otherwise, telling the collision
// callback about the change. If 5 arrives twice, the first stays 5 and moves nextIdentifier to 6;
// the second becomes 6 and the callback gets 5 and 6.
unsigned Reassign(SubstanceLinkerHandle& handle, unsigned identifier, unsigned kind)
{
    if (handle.used.count(identifier) == 0)
    {
        handle.used.insert(identifier);
        // Keeps nextIdentifier above the identifiers accepted so far, so that a number taken from
        // it does not clash with one already in use.
        handle.nextIdentifier = std::max(handle.nextIdentifier, identifier + 1);
        return identifier;
    }
    unsigned assigned = handle.nextIdentifier++;
    handle.used.insert(assigned);
    if (handle.context->collision != nullptr)
        handle.context->collision(&handle, kind, identifier, assigned);
    return assigned;
}

// Searches graph outputs only and returns null when none matches. graphIndex may be null and is
// written only on a match. The returned pointer goes stale if the form's graphs are changed.
const SubstanceKitPackage::Output* FindGraphOutput(const LinkedForm& form, unsigned identifier, size_t* graphIndex)
{
    for (size_t g = 0; g < form.graphs.size(); ++g)
        for (const SubstanceKitPackage::Output& output : form.graphs[g].outputs)
            if (output.identifier == identifier)
            {
                if (graphIndex != nullptr)
                    *graphIndex = g;
                return &output;
            }
    return nullptr;
}

// Clearing the pointer after release makes a second call harmless and marks the result as having
// no image for substanceHandleGetOutput.
void FreeResult(SubstanceContext* context, SubstanceTexture_& result)
{
    if (result.buffer != nullptr)
        context->release(result.buffer);
    result.buffer = nullptr;
}

// Counts levels until both sides reach 1, the shorter side staying at 1 meanwhile. 512x128 gives
// 10 levels, set by the longer side.
int MipCountFor(int width, int height)
{
    int count = 1;
    while (width > 1 || height > 1)
    {
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
        ++count;
    }
    return count;
}

// PVRTC4 uses 4 bits per pixel and is stored as at least 8x8, so a 2x2 level still takes 8 * 8 / 2
// = 32 bytes. The block loop in ComputeOutput applies the same minimum; both must agree or blocks
// would run past the level.
size_t LevelSize(unsigned format, int width, int height)
{
    if (format == kSubstanceKitFormatPVRTC4)
        return (size_t)std::max(width, 8) * (size_t)std::max(height, 8) / 2;
    return (size_t)width * (size_t)height * 4;
}

// One channel of a graph output at a point of the image: a smooth ramp offset by the graph's input values.
float GraphValue(float seed, unsigned type, unsigned channel, float u, float v)
{
    float value = seed + 0.137f * (float)type + 0.19f * (float)channel + 0.5f * u + 0.3f * v;
    // Keeps the fractional part, so values wrap around: 1.25 becomes 0.25 and -0.25 becomes 0.75.
    return value - std::floor(value);
}

// Maps a block position to its place in PVRTC's interleaved order. Both dimensions must be powers
// of two, which OutputSize and the halving of levels guarantee.
uint32_t TwiddleIndex(int x, int y, int across, int down)
{
    int minBits = 0;
    while ((1 << minBits) < std::min(across, down))
        ++minBits;
    uint32_t index = 0;
    // Bits of y go to even places and bits of x to odd ones, for as many bits as the shorter side
    // has.
    for (int bit = 0; bit < minBits; ++bit)
        index |= ((uint32_t)((y >> bit) & 1) << (2 * bit)) | ((uint32_t)((x >> bit) & 1) << (2 * bit + 1));
    // On a non-square level the longer side's leftover bits go on top, so square tiles follow one
    // another. For x=5, y=1 in 8x2 blocks, minBits is 1, the interleaved part is 3, rest is 5 >> 1
    // = 2, and the index is 3 + (2 << 2) = 11.
    const int rest = across > down ? (x >> minBits) : (y >> minBits);
    return index | ((uint32_t)rest << (2 * minBits));
}

// Both colours of a block set to one colour, modulation 0: the block decodes flat.
void WriteFlatBlock(uint8_t* block, const uint8_t rgba[4])
{
    uint32_t a, b;
    // Full alpha selects the opaque layout, marked by the top bit, with 5 bits each for red and
    // green. Anything lower uses 3 bits of alpha and 4 each for red and green. In both layouts
    // colour A has one bit less of blue than colour B.
    if (rgba[3] == 255)
    {
        a = 0x8000u | ((uint32_t)(rgba[0] >> 3) << 10) | ((uint32_t)(rgba[1] >> 3) << 5) | ((uint32_t)(rgba[2] >> 4) << 1);
        b = 0x8000u | ((uint32_t)(rgba[0] >> 3) << 10) | ((uint32_t)(rgba[1] >> 3) << 5) | (uint32_t)(rgba[2] >> 3);
    }
    else
    {
        const uint32_t alpha = (uint32_t)(rgba[3] >> 5) << 12;
        a = alpha | ((uint32_t)(rgba[0] >> 4) << 8) | ((uint32_t)(rgba[1] >> 4) << 4) | ((uint32_t)(rgba[2] >> 5) << 1);
        b = alpha | ((uint32_t)(rgba[0] >> 4) << 8) | ((uint32_t)(rgba[1] >> 4) << 4) | (uint32_t)(rgba[2] >> 4);
    }
    // Bit 0 of the colour word is the modulation mode flag and has to stay 0. Opaque white gives a
    // = 0xFFFE and b = 0xFFFF, so the word is 0xFFFFFFFE.
    const uint32_t color = (a & 0xFFFEu) | (b << 16);
    std::memset(block, 0, 4);
    for (int i = 0; i < 4; ++i)
        block[4 + i] = (uint8_t)(color >> (8 * i));
}

// Reduces a graph's input values to the one number that shifts its ramp. Unset inputs count as
// zeros, and constants go through the same sum as values set at run time.
float InputSeed(const SubstanceHandle& handle, const LinkedGraph& graph)
{
    float seed = 0.0f;
    for (size_t i = 0; i < graph.inputs.size(); ++i)
    {
        const LinkedInput& input = graph.inputs[i];
        // The size input only affects dimensions; counting it would change the pattern whenever
        // the resolution changes.
        if (input.name == kOutputSizeName)
            continue;
        float v[4] = { 0, 0, 0, 0 };
        if (input.constant)
            for (int k = 0; k < 4; ++k)
                v[k] = (float)input.constants[k];
        else
        {
            auto it = handle.values.find(input.identifier);
            if (it != handle.values.end())
                for (int k = 0; k < 4; ++k)
                    v[k] = it->second[k];
        }
        // The weight grows with the input's position and falls by component, so the same value in
        // another input or component gives another seed. For the second input, (1, 0, 0, 0) adds
        // 0.071 * 2 = 0.142.
        seed += 0.071f * (float)(i + 1) * (v[0] + 0.5f * v[1] + 0.25f * v[2] + 0.125f * v[3]);
    }
    return seed;
}

// Takes the base-2 logarithms of width and height from the first two components of the size input,
// or the defaults if it is absent or unset. Values 10 and 9 give 1024x512.
void OutputSize(const SubstanceHandle& handle, const LinkedGraph& graph, int& width, int& height)
{
    uint32_t log2[2] = { kDefaultSizeLog2, kDefaultSizeLog2 };
    for (const LinkedInput& input : graph.inputs)
    {
        if (input.name != kOutputSizeName)
            continue;
        if (input.constant)
        {
            // Negative values are raised to 0 before the unsigned cast; otherwise they would turn
            // into huge numbers and be clamped to the maximum size.
            log2[0] = (uint32_t)std::max(input.constants[0], 0);
            log2[1] = (uint32_t)std::max(input.constants[1], 0);
        }
        else
        {
            auto it = handle.values.find(input.identifier);
            if (it != handle.values.end())
            {
                log2[0] = (uint32_t)std::max((int)it->second[0], 0);
                log2[1] = (uint32_t)std::max((int)it->second[1], 0);
            }
        }
    }
    width = 1 << std::min(log2[0], kMaximumSizeLog2);
    height = 1 << std::min(log2[1], kMaximumSizeLog2);
}

// The pixel of a created output at (u, v) in [0, 1).
void ShuffledPixel(const SubstanceHandle& handle, const CreatedOutput& output, const std::vector<float>& seeds,
                   float u, float v, uint8_t rgba[4])
{
    for (int c = 0; c < 4; ++c)
    {
        const SubstanceLinkerShuffleChannel& channel = output.shuffle.channels[c];
        size_t graphIndex = 0;
        const SubstanceKitPackage::Output* source = FindGraphOutput(handle.form, channel.sourceOutput, &graphIndex);
        // Seeds are indexed by graph, in the order of form.graphs, so each channel can come from a
        // different graph. A source that is not found reads as 0.
        float value = source != nullptr ? GraphValue(seeds[graphIndex], source->type, channel.sourceChannel, u, v) : 0.0f;
        // Levels stretch [0, 1] onto [levelLow, levelHigh]. With low 1 and high 0 the channel is
        // inverted: 0.2 becomes 0.8 and is stored as 204.
        if (output.shuffle.useLevels)
            value = channel.levelLow + (channel.levelHigh - channel.levelLow) * value;
        // Levels may lead outside [0, 1], so the value is clamped before it is scaled to a byte.
        value = std::min(std::max(value, 0.0f), 1.0f);
        rgba[c] = (uint8_t)std::lround(value * 255.0f);
    }
}

// Renders all levels of one output into a single buffer from the context's allocator. The result
// is written only on success, so after a failure its buffer stays as the caller left it.
bool ComputeOutput(SubstanceHandle& handle, const CreatedOutput& output, const std::vector<float>& seeds,
                   SubstanceTexture_& result)
{
    size_t graphIndex = 0;
    if (FindGraphOutput(handle.form, output.shuffle.channels[0].sourceOutput, &graphIndex) == nullptr)
        return false;
    int width = 0, height = 0;
    // The graph behind channel 0 alone decides the dimensions, even when other channels read from
    // other graphs.
    OutputSize(handle, handle.form.graphs[graphIndex], width, height);
    // A request for more levels than exist is cut down: 20 levels on a 512x512 image become 10.
    const int levels = output.mipmaps == 0 ? MipCountFor(width, height)
                                           : std::min((int)output.mipmaps, MipCountFor(width, height));
    size_t total = 0;
    // Levels are packed without padding, largest first. A full RGBA8 chain from 4x4 takes 64 + 16
    // + 4 = 84 bytes. The loop below has to step through the same sizes.
    for (int level = 0, w = width, h = height; level < levels; ++level, w = std::max(w / 2, 1), h = std::max(h / 2, 1))
        total += LevelSize(output.format, w, h);
    uint8_t* buffer = static_cast<uint8_t*>(handle.context->allocate(total, 32));
    if (buffer == nullptr)
        return false;
    uint8_t* level0 = buffer;
    for (int level = 0, w = width, h = height; level < levels; ++level, w = std::max(w / 2, 1), h = std::max(h / 2, 1))
    {
        if (output.format == kSubstanceKitFormatPVRTC4)
        {
            const int across = std::max(w, 8) / 4, down = std::max(h, 8) / 4;
            for (int by = 0; by < down; ++by)
                for (int bx = 0; bx < across; ++bx)
                {
                    uint8_t rgba[4];
                    // Sampling at block or pixel centres keeps u and v below 1 and lets smaller
                    // levels show the same ramp as the first.
                    ShuffledPixel(handle, output, seeds, ((float)bx + 0.5f) / (float)across,
                                  ((float)by + 0.5f) / (float)down, rgba);
                    WriteFlatBlock(level0 + 8 * TwiddleIndex(bx, by, across, down), rgba);
                }
        }
        else
        {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ShuffledPixel(handle, output, seeds, ((float)x + 0.5f) / (float)w, ((float)y + 0.5f) / (float)h,
                                  level0 + 4 * ((size_t)y * w + x));
        }
        // Despite its name, level0 moves on to the start of the next level here.
        level0 += LevelSize(output.format, w, h);
    }
    result.buffer = buffer;
    result.width = (uint16_t)width;
    result.height = (uint16_t)height;
    result.format = (uint8_t)output.format;
    // A full chain is reported as 0, the same convention as in the request, not as the number of
    // levels written.
    result.mipCount = output.mipmaps == 0 ? 0 : (uint8_t)levels;
    return true;
}
}

// ---------------------------------------------------------------------------------------------------------------
// Faults

void substanceKitInjectFault(SubstanceKitFunction function, int skip, int code, int count)
{
    // Replaces any fault already set for the function but leaves its call counter running.
    std::lock_guard<std::mutex> lock(gFaultMutex);
    gFaults[function].skip = skip;
    gFaults[function].code = code;
    gFaults[function].count = count;
}

// Resets the call counters as well as the faults, so counts read afterwards start from zero.
void substanceKitClearFaults()
{
    std::lock_guard<std::mutex> lock(gFaultMutex);
    for (Fault& fault : gFaults)
        fault = Fault();
}

int substanceKitCallCount(SubstanceKitFunction function)
{
    std::lock_guard<std::mutex> lock(gFaultMutex);
    return gFaults[function].calls;
}

// ---------------------------------------------------------------------------------------------------------------
// Packages

std::vector<uint8_t> substanceKitWritePackage(const SubstanceKitPackage& package)
{
    Writer w;
    w.U32(kPackageMagic);
    w.U32((uint32_t)package.graphs.size());
    for (const SubstanceKitPackage::Graph& graph : package.graphs)
    {
        w.Str(graph.prototype);
        w.U32((uint32_t)graph.inputs.size());
        for (const SubstanceKitPackage::Input& input : graph.inputs)
        {
            w.U32(input.identifier);
            w.U32(input.type);
            w.Str(input.name);
        }
        w.U32((uint32_t)graph.outputs.size());
        for (const SubstanceKitPackage::Output& output : graph.outputs)
        {
            w.U32(output.identifier);
            w.U32(output.type);
        }
    }
    return w.bytes;
}

// Rejects trailing bytes as well as short data. The package is overwritten as reading goes on, so
// its contents mean nothing after a false return.
bool substanceKitReadPackage(const void* data, size_t size, SubstanceKitPackage& package)
{
    Reader r(data, size);
    uint32_t magic = 0, graphs = 0;
    // 12 bytes is the smallest graph: an empty prototype and two zero counts, four bytes each.
    if (!r.U32(magic) || magic != kPackageMagic || !r.Count(graphs, 12))
        return false;
    package.graphs.assign(graphs, SubstanceKitPackage::Graph());
    for (SubstanceKitPackage::Graph& graph : package.graphs)
    {
        uint32_t inputs = 0, outputs = 0;
        if (!r.Str(graph.prototype) || !r.Count(inputs, 12))
            return false;
        graph.inputs.resize(inputs);
        for (SubstanceKitPackage::Input& input : graph.inputs)
            if (!r.U32(input.identifier) || !r.U32(input.type) || !r.Str(input.name))
                return false;
        if (!r.Count(outputs, 8))
            return false;
        graph.outputs.resize(outputs);
        for (SubstanceKitPackage::Output& output : graph.outputs)
            if (!r.U32(output.identifier) || !r.U32(output.type))
                return false;
    }
    return r.Ok() && r.AtEnd();
}

// ---------------------------------------------------------------------------------------------------------------
// Contexts

int substanceContextInit(SubstanceContext** context, SubstanceKitAllocate allocate, SubstanceKitRelease release)
{
    if (context == nullptr || allocate == nullptr || release == nullptr)
        return kSubstanceKitInvalidArgument;
    *context = new SubstanceContext{ allocate, release };
    return kSubstanceKitSuccess;
}

int substanceContextRelease(SubstanceContext* context)
{
    if (context == nullptr)
        return kSubstanceKitInvalidArgument;
    delete context;
    return kSubstanceKitSuccess;
}

// ---------------------------------------------------------------------------------------------------------------
// Linker

int substanceLinkerContextInit(SubstanceLinkerContext** context, unsigned version, unsigned)
{
    if (int fault = Enter(kSubstanceKitLinkerContextInit))
        return fault;
    if (context == nullptr || version != kLinkerVersion)
        return kSubstanceKitInvalidArgument;
    *context = new SubstanceLinkerContext();
    return kSubstanceKitSuccess;
}

int substanceLinkerContextSetCallback(SubstanceLinkerContext* context, unsigned kind, void* callback)
{
    if (int fault = Enter(kSubstanceKitLinkerContextSetCallback))
        return fault;
    if (context == nullptr || kind != kSubstanceKitCallbackUIDCollision)
        return kSubstanceKitInvalidArgument;
    // Reassign reads the callback through the context at each collision, so a change also applies
    // to linker handles that already exist.
    context->collision = reinterpret_cast<SubstanceLinkerUIDCollisionCallback>(callback);
    return kSubstanceKitSuccess;
}

int substanceLinkerContextRelease(SubstanceLinkerContext* context)
{
    if (context == nullptr)
        return kSubstanceKitInvalidArgument;
    delete context;
    return kSubstanceKitSuccess;
}

int substanceLinkerHandleInit(SubstanceLinkerHandle** handle, SubstanceLinkerContext* context)
{
    if (int fault = Enter(kSubstanceKitLinkerHandleInit))
        return fault;
    if (handle == nullptr || context == nullptr)
        return kSubstanceKitInvalidArgument;
    *handle = new SubstanceLinkerHandle();
    (*handle)->context = context;
    return kSubstanceKitSuccess;
}

// Adds the graphs of one package to the handle and may be called repeatedly. Identifiers may
// change on the way in, so later calls must use the ones reported to the collision callback.
int substanceLinkerHandlePushAssemblyMemory(SubstanceLinkerHandle* handle, const void* data, size_t size)
{
    if (int fault = Enter(kSubstanceKitPushAssembly))
        return fault;
    if (handle == nullptr)
        return kSubstanceKitInvalidArgument;
    SubstanceKitPackage package;
    // The whole package is parsed before the handle is touched, so corrupt data leaves earlier
    // graphs and identifiers as they were.
    if (!substanceKitReadPackage(data, size, package))
        return kSubstanceKitCorruptData;
    for (const SubstanceKitPackage::Graph& graph : package.graphs)
    {
        LinkedGraph copy;
        for (const SubstanceKitPackage::Output& output : graph.outputs)
        {
            SubstanceKitPackage::Output placed = output;
            // Within a graph, outputs claim identifiers before inputs. If an output and an input
            // both carry a free 3, the output keeps it and the input is renumbered.
            placed.identifier = Reassign(*handle, output.identifier, kSubstanceKitCollisionOutput);
            copy.outputs.push_back(placed);
        }
        for (const SubstanceKitPackage::Input& input : graph.inputs)
        {
            LinkedInput placed;
            placed.identifier = Reassign(*handle, input.identifier, kSubstanceKitCollisionInput);
            placed.type = input.type;
            placed.name = input.name;
            copy.inputs.push_back(placed);
        }
        handle->form.graphs.push_back(copy);
    }
    return kSubstanceKitSuccess;
}

int substanceLinkerHandleCreateOutput(SubstanceLinkerHandle* handle, unsigned* identifier, unsigned format,
                                      unsigned mipmaps, unsigned, const SubstanceLinkerShuffle* shuffle)
{
    if (int fault = Enter(kSubstanceKitCreateOutput))
        return fault;
    if (handle == nullptr || identifier == nullptr || shuffle == nullptr)
        return kSubstanceKitInvalidArgument;
    if (format != kSubstanceKitFormatRGBA8 && format != kSubstanceKitFormatPVRTC4)
        return kSubstanceKitUnsupportedFormat;
    // All four channels must name an output of a graph already pushed, even when only some of them
    // matter to the caller.
    for (const SubstanceLinkerShuffleChannel& channel : shuffle->channels)
        if (channel.sourceChannel > 3 || FindGraphOutput(handle->form, channel.sourceOutput, nullptr) == nullptr)
            return kSubstanceKitUnknownIdentifier;
    CreatedOutput output;
    // Comes straight from nextIdentifier, so no collision is reported. Marking it used makes a
    // package pushed later give way if it carries the same number.
    output.identifier = handle->nextIdentifier++;
    handle->used.insert(output.identifier);
    output.format = format;
    output.mipmaps = mipmaps;
    output.shuffle = *shuffle;
    handle->form.outputs.push_back(output);
    *identifier = output.identifier;
    return kSubstanceKitSuccess;
}

// Fixes an input to four integers before linking. Bytes linked earlier keep the input settable,
// since a link is a snapshot of the form.
int substanceLinkerConstifyInput(SubstanceLinkerHandle* handle, unsigned identifier, const int32_t values[4])
{
    if (int fault = Enter(kSubstanceKitConstifyInput))
        return fault;
    if (handle == nullptr || values == nullptr)
        return kSubstanceKitInvalidArgument;
    for (LinkedGraph& graph : handle->form.graphs)
        for (LinkedInput& input : graph.inputs)
            if (input.identifier == identifier)
            {
                input.constant = true;
                std::copy(values, values + 4, input.constants);
                return kSubstanceKitSuccess;
            }
    return kSubstanceKitUnknownIdentifier;
}

// Takes the identifier of a graph output. Selections add up across calls, and linking does not
// clear them; adding the same one twice has no further effect.
int substanceLinkerHandleSelectOutputs(SubstanceLinkerHandle* handle, unsigned mode, unsigned identifier)
{
    if (int fault = Enter(kSubstanceKitSelectOutputs))
        return fault;
    if (handle == nullptr)
        return kSubstanceKitInvalidArgument;
    if (mode == kSubstanceKitSelectClear)
    {
        handle->selected.clear();
        return kSubstanceKitSuccess;
    }
    if (mode != kSubstanceKitSelectAdd)
        return kSubstanceKitInvalidArgument;
    if (FindGraphOutput(handle->form, identifier, nullptr) == nullptr)
        return kSubstanceKitUnknownIdentifier;
    handle->selected.insert(identifier);
    return kSubstanceKitSuccess;
}

// The returned bytes belong to the handle and stay valid until the next successful link or the
// handle's release. Copy them if they must live longer.
int substanceLinkerHandleLink(SubstanceLinkerHandle* handle, const uint8_t** data, size_t* size)
{
    if (int fault = Enter(kSubstanceKitLink))
        return fault;
    if (handle == nullptr || data == nullptr || size == nullptr)
        return kSubstanceKitInvalidArgument;
    if (handle->selected.empty())
        return kSubstanceKitNothingSelected;
    // The created outputs fed by a selected output, then every input that is not a constant.
    LinkedForm linked;
    // All graphs go into the linked form, selected or not; the selection only filters created
    // outputs.
    linked.graphs = handle->form.graphs;
    for (const CreatedOutput& output : handle->form.outputs)
        if (handle->selected.count(output.shuffle.channels[0].sourceOutput) != 0 ||
            handle->selected.count(output.shuffle.channels[3].sourceOutput) != 0)
            linked.outputs.push_back(output);
    Writer w;
    WriteLinked(linked, w);
    // Swapping keeps the new bytes in the handle while the previous ones are freed with w, which
    // ends the life of earlier returned pointers.
    handle->linked.swap(w.bytes);
    *data = handle->linked.data();
    *size = handle->linked.size();
    return kSubstanceKitSuccess;
}

// Looks up created outputs only; the identifier of a graph output is reported as unknown.
int substanceLinkerHandleGetOutput(SubstanceLinkerHandle* handle, unsigned identifier, unsigned* format,
                                   unsigned* mipmaps, SubstanceLinkerShuffle* shuffle)
{
    if (handle == nullptr || format == nullptr || mipmaps == nullptr || shuffle == nullptr)
        return kSubstanceKitInvalidArgument;
    for (const CreatedOutput& output : handle->form.outputs)
        if (output.identifier == identifier)
        {
            *format = output.format;
            *mipmaps = output.mipmaps;
            *shuffle = output.shuffle;
            return kSubstanceKitSuccess;
        }
    return kSubstanceKitUnknownIdentifier;
}

int substanceLinkerHandleRelease(SubstanceLinkerHandle* handle)
{
    if (handle == nullptr)
        return kSubstanceKitInvalidArgument;
    delete handle;
    return kSubstanceKitSuccess;
}

// ---------------------------------------------------------------------------------------------------------------
// Handles

int substanceHandleInit(SubstanceHandle** handle, SubstanceContext* context, const void* data, size_t size, void*)
{
    if (int fault = Enter(kSubstanceKitHandleInit))
        return fault;
    if (handle == nullptr || context == nullptr)
        return kSubstanceKitInvalidArgument;
    // The object is given to the caller only after parsing succeeds; on corrupt data it is deleted
    // and *handle is not written. The form holds copies, so the caller's buffer is not needed
    // afterwards.
    SubstanceHandle* opened = new SubstanceHandle();
    opened->context = context;
    if (!ReadLinked(data, size, opened->form))
    {
        delete opened;
        return kSubstanceKitCorruptData;
    }
    // Done after parsing, when the vectors have reached their final size and addresses of their
    // elements stay valid.
    for (const LinkedGraph& graph : opened->form.graphs)
        for (const LinkedInput& input : graph.inputs)
            if (!input.constant)
                opened->inputs.push_back(&input);
    *handle = opened;
    return kSubstanceKitSuccess;
}

// The index runs over the non-constant inputs of all graphs in order, so callers can count up from
// 0 until they get kSubstanceKitOutOfRange.
int substanceHandleGetInputDesc(SubstanceHandle* handle, unsigned index, SubstanceInputDesc* desc)
{
    if (int fault = Enter(kSubstanceKitGetInputDesc))
        return fault;
    if (handle == nullptr || desc == nullptr)
        return kSubstanceKitInvalidArgument;
    if (index >= handle->inputs.size())
        return kSubstanceKitOutOfRange;
    desc->identifier = handle->inputs[index]->identifier;
    desc->type = handle->inputs[index]->type;
    // Points into the handle's own string, so it is valid only until the handle is released.
    desc->name = handle->inputs[index]->name.c_str();
    return kSubstanceKitSuccess;
}

// Constant inputs are reported as unknown. Four floats are read whatever the input's type, and
// they take effect at the next compute.
int substanceHandleSetInput(SubstanceHandle* handle, unsigned identifier, const float values[4])
{
    if (handle == nullptr || values == nullptr)
        return kSubstanceKitInvalidArgument;
    for (const LinkedInput* input : handle->inputs)
        if (input->identifier == identifier)
        {
            handle->values[identifier].assign(values, values + 4);
            return kSubstanceKitSuccess;
        }
    return kSubstanceKitUnknownIdentifier;
}

// Renders every created output afresh. If one fails, the call stops there: outputs done before it
// can still be fetched, while those after it keep whatever they had.
int substanceHandleCompute(SubstanceHandle* handle)
{
    if (int fault = Enter(kSubstanceKitCompute))
        return fault;
    if (handle == nullptr)
        return kSubstanceKitInvalidArgument;
    // One seed per graph, in graph order, worked out once because inputs do not change during the
    // compute.
    std::vector<float> seeds;
    for (const LinkedGraph& graph : handle->form.graphs)
        seeds.push_back(InputSeed(*handle, graph));
    for (const CreatedOutput& output : handle->form.outputs)
    {
        // The first lookup creates an empty entry with a null buffer. Images from an earlier
        // compute that were not fetched are released here, before the new allocation.
        SubstanceTexture_& result = handle->results[output.identifier];
        FreeResult(handle->context, result);
        if (!ComputeOutput(*handle, output, seeds, result))
            return kSubstanceKitOutOfMemory;
    }
    return kSubstanceKitSuccess;
}

// Hands the image to the caller, who then owns the buffer. A second call for the same output
// returns kSubstanceKitUnknownIdentifier until the next compute fills it again.
int substanceHandleGetOutput(SubstanceHandle* handle, unsigned identifier, SubstanceTexture_* result)
{
    if (handle == nullptr || result == nullptr)
        return kSubstanceKitInvalidArgument;
    auto it = handle->results.find(identifier);
    if (it == handle->results.end() || it->second.buffer == nullptr)
        return kSubstanceKitUnknownIdentifier;
    *result = it->second;
    // Giving up the pointer stops the next compute or the handle's release from freeing a buffer
    // the caller now holds.
    it->second.buffer = nullptr;
    return kSubstanceKitSuccess;
}

int substanceHandleRelease(SubstanceHandle* handle)
{
    if (handle == nullptr)
        return kSubstanceKitInvalidArgument;
    // Only images that were not fetched still have a buffer; they go back through the context,
    // which must still exist.
    for (auto& entry : handle->results)
        FreeResult(handle->context, entry.second);
    delete handle;
    return kSubstanceKitSuccess;
}
