/*
 * Answers Metal's calls in memory and writes each one down as a line of text, so a caller can
 * check what was asked and in what order. Buffers and textures really hold bytes and shader source
 * is scanned for its entry points, but draws are only recorded. Work goes from device to queue to
 * command buffer to encoders; completion handlers wait until the buffer has been committed and
 * MTLCompleteCommandBuffer is called. The log, the scripted failures and most counters share one
 * mutex, which must not be held while recording a line.
 */
#include "Platform/Metal/Metal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "Platform/Foundation/NSBundle.h"

const char* const kMetalFrameworkPath = "/System/Library/Frameworks/Metal.framework";

namespace
{
// Starts false, so neither the framework nor a device exists until MTLSetSystemDeviceAvailable
// turns it on.
std::atomic<bool> gDeviceAvailable{ false };
std::atomic<int> gCreatedDevices{ 0 };
// One count for all kinds of object, which makes every ID unique: a first buffer is MTLBuffer#1
// and a texture made next is MTLTexture#2.
std::atomic<int> gObjectCount{ 0 };

struct CompileOutcome
{
    // 0 is a plain success, 1 a warning (a library and an error together), 2 a failure (an error
    // and no library).
    int kind;
    std::string description;
    std::string failureReason;
};

struct MetalLog
{
    // Guards every member below. It is not recursive, and MTLLogLine takes it, so code that holds
    // it must release it before calling Record.
    std::mutex mutex;
    std::vector<std::string> lines;
    // Descriptor classes whose lookup is to fail.
    std::set<std::string> withheld;
    // Taken from the front, one for each library compile.
    std::vector<CompileOutcome> outcomes;
    int librariesCompiled = 0;
    // How many of the coming pipeline requests are still to fail, each with pipelineError.
    int pipelineFailures = 0;
    CompileOutcome pipelineError;
    int pipelinesCreated = 0;
    int depthStencilStatesCreated = 0;
};

MetalLog& Log()
{
    // Made on first use, so static initialisers may log before this file's own have run, and never
    // deleted, so code running at exit can still log.
    static MetalLog* log = new MetalLog();
    return *log;
}

// The framework and the device depend on the same flag: they come and go together.
bool FrameworkAvailable()
{
    return gDeviceAvailable.load();
}

// The object registered for a descriptor class. Its lookup can be made to fail by name while the
// framework itself stays available.
class MTLDescriptorClassObject : public NSClassObject
{
public:
    explicit MTLDescriptorClassObject(const std::string& name) : NSClassObject(name) {}
    bool respondsToSelector(const std::string& selector) const override { return selector == "new"; }
    bool answersLookup() const override
    {
        // Logged before the lock is taken, because MTLLogLine locks the same mutex. Lookups of
        // withheld classes are therefore in the log as well.
        MTLLogLine("Metal.framework classNamed: " + className());
        std::lock_guard<std::mutex> lock(Log().mutex);
        return Log().withheld.count(className()) == 0;
    }
};

// The constant exists for its initialiser, which registers the framework and its classes when the
// program loads. Availability is handed over as a function, since the flag can change afterwards.
const bool gRegisterFramework = [] {
    NSBundle::registerSystemFramework(kMetalFrameworkPath, FrameworkAvailable);
    for (const std::string& name : MTLDescriptorClassNames())
        NSBundle::registerSystemClass(kMetalFrameworkPath, new MTLDescriptorClassObject(name));
    return true;
}();
}

// Counts up before use, so the first number is 1.
MTLObject::MTLObject(const char* kind) : m_ID(std::string(kind) + "#" + std::to_string(++gObjectCount))
{
}

void MTLObject::setLabel(const std::string& label)
{
    m_Label = label;
    Record("setLabel:", label);
}

// A line reads "<ID> <selector> <arguments>"; without arguments there is no trailing space, which
// matters to anyone comparing whole lines.
void MTLObject::Record(const char* selector, const std::string& arguments) const
{
    MTLLogLine(arguments.empty() ? m_ID + " " + selector : m_ID + " " + selector + " " + arguments);
}

// Null objects appear in the log as "nil", so a call that unbinds something can be told from one
// that binds.
std::string MTLObjectName(const MTLObject* object)
{
    return object != nullptr ? object->objectID() : std::string("nil");
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on logging.
std::vector<std::string> MTLLogLines()
{
    std::lock_guard<std::mutex> lock(Log().mutex);
    return Log().lines;
}

// Searches a copy, with no lock held during the search. The match is on any part of the line, so
// an object ID finds both its own calls and those that mention it; "#1" also finds "#12".
std::vector<std::string> MTLLogLinesWith(const std::string& text)
{
    std::vector<std::string> found;
    for (const std::string& line : MTLLogLines())
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

// Only the lines go: counters, withheld classes and scripted failures stay in force.
void MTLClearLog()
{
    std::lock_guard<std::mutex> lock(Log().mutex);
    Log().lines.clear();
}

void MTLLogLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(Log().mutex);
    Log().lines.push_back(line);
}

// The storage starts as zeros and is overwritten only when bytes are given; newBufferWithLength
// relies on this by passing null.
MTLBuffer::MTLBuffer(const void* bytes, size_t length, uint32_t options)
    : MTLObject("MTLBuffer"), m_Bytes(length, 0), m_Options(options)
{
    if (bytes != nullptr && length > 0)
        std::memcpy(m_Bytes.data(), bytes, length);
}

std::shared_ptr<MTLBuffer> MTLDevice::newBufferWithBytes(const void* bytes, size_t length, uint32_t options)
{
    // An empty buffer is refused with nil. The refusal is logged, but no object is made and no ID
    // used up.
    if (length == 0)
    {
        Record("newBufferWithBytes:length:options:", "0 " + std::to_string(options) + " -> nil");
        return nullptr;
    }
    std::shared_ptr<MTLBuffer> buffer = std::make_shared<MTLBuffer>(bytes, length, options);
    Record("newBufferWithBytes:length:options:",
           std::to_string(length) + " " + std::to_string(options) + " -> " + buffer->objectID());
    return buffer;
}

std::shared_ptr<MTLBuffer> MTLDevice::newBufferWithLength(size_t length, uint32_t options)
{
    if (length == 0)
    {
        Record("newBufferWithLength:options:", "0 " + std::to_string(options) + " -> nil");
        return nullptr;
    }
    std::shared_ptr<MTLBuffer> buffer = std::make_shared<MTLBuffer>(nullptr, length, options);
    Record("newBufferWithLength:options:",
           std::to_string(length) + " " + std::to_string(options) + " -> " + buffer->objectID());
    return buffer;
}

// C linkage, default visibility and the used attribute keep the plain symbol in the binary even
// when nothing refers to it, so it can be looked up by name at run time. Each call makes a new
// device, which the caller owns and gives back through MTLReleaseDevice.
extern "C" __attribute__((visibility("default"), used)) MTLDevice* MTLCreateSystemDefaultDevice()
{
    if (!gDeviceAvailable.load())
        return nullptr;
    // Counts devices made, not devices alive: a refused request adds nothing and a release takes
    // nothing off.
    ++gCreatedDevices;
    return new MTLDevice("Korva recording device");
}

void MTLReleaseDevice(MTLDevice* device)
{
    delete device;
}

// Affects later requests and lookups only; a device already handed out keeps working.
void MTLSetSystemDeviceAvailable(bool available)
{
    gDeviceAvailable.store(available);
}

bool MTLIsSystemDeviceAvailable()
{
    return gDeviceAvailable.load();
}

int MTLCreatedDeviceCount()
{
    return gCreatedDevices.load();
}

const std::vector<std::string>& MTLDescriptorClassNames()
{
    // A local static, so the list is ready when the registration above asks for it during
    // start-up. A name added here is registered along with the others.
    static const std::vector<std::string> names = {
        "MTLDepthStencilDescriptor", "MTLStencilDescriptor", "MTLRenderPipelineDescriptor",
        "MTLRenderPipelineColorAttachmentDescriptor", "MTLRenderPassDescriptor", "MTLRenderPassAttachmentDescriptor",
        "MTLRenderPassColorAttachmentDescriptor", "MTLRenderPassDepthAttachmentDescriptor",
        "MTLRenderPassStencilAttachmentDescriptor", "MTLSamplerDescriptor", "MTLVertexDescriptor",
        "MTLVertexAttributeDescriptor", "MTLVertexBufferLayoutDescriptor", "MTLTextureDescriptor"
    };
    return names;
}

// Withholding a name twice, or restoring one that was not withheld, changes nothing, as the names
// are a set.
void MTLWithholdClass(const std::string& name, bool withheld)
{
    std::lock_guard<std::mutex> lock(Log().mutex);
    if (withheld)
        Log().withheld.insert(name);
    else
        Log().withheld.erase(name);
}

// The line gives the descriptor's type, format, size, mip and sample counts and then the new ID,
// so later lines can be traced back to it.
std::shared_ptr<MTLTexture> MTLDevice::newTextureWithDescriptor(const MTLTextureDescriptor& desc)
{
    std::shared_ptr<MTLTexture> texture = std::make_shared<MTLTexture>(desc);
    Record("newTextureWithDescriptor:",
           "type " + std::to_string(desc.textureType) + " format " + std::to_string(desc.pixelFormat) + " " +
               std::to_string(desc.width) + "x" + std::to_string(desc.height) + " mips " +
               std::to_string(desc.mipmapLevelCount) + " samples " + std::to_string(desc.sampleCount) + " -> " +
               texture->objectID());
    return texture;
}

std::shared_ptr<MTLCommandQueue> MTLDevice::newCommandQueue()
{
    std::shared_ptr<MTLCommandQueue> queue = std::make_shared<MTLCommandQueue>();
    Record("newCommandQueue", "-> " + queue->objectID());
    return queue;
}

std::shared_ptr<MTLSamplerState> MTLDevice::newSamplerStateWithDescriptor(const MTLSamplerDescriptor& desc)
{
    std::shared_ptr<MTLSamplerState> sampler = std::make_shared<MTLSamplerState>(desc);
    // The address modes are written in the order r, t, s, which a reader comparing lines has to
    // expect.
    Record("newSamplerStateWithDescriptor:",
           "min " + std::to_string(desc.minFilter) + " mag " + std::to_string(desc.magFilter) + " mip " +
               std::to_string(desc.mipFilter) + " aniso " + std::to_string(desc.maxAnisotropy) + " address " +
               std::to_string(desc.rAddressMode) + " " + std::to_string(desc.tAddressMode) + " " +
               std::to_string(desc.sAddressMode) + " label " + desc.label + " -> " + sampler->objectID());
    return sampler;
}

// Replaces an earlier request instead of adding to it, so a count of 0 cancels what is left.
void MTLFailNextPipelines(int count, const std::string& description, const std::string& failureReason)
{
    std::lock_guard<std::mutex> lock(Log().mutex);
    Log().pipelineFailures = count;
    Log().pipelineError = { 2, description, failureReason };
}

// Counts successes only, unlike MTLLibrariesCompiled, which counts every attempt.
int MTLPipelinesCreated()
{
    std::lock_guard<std::mutex> lock(Log().mutex);
    return Log().pipelinesCreated;
}

int MTLDepthStencilStatesCreated()
{
    std::lock_guard<std::mutex> lock(Log().mutex);
    return Log().depthStencilStatesCreated;
}

// Looks for a fault in the descriptor first, then applies a scripted failure, and only then makes
// the state. The whole descriptor is described in the log either way, so a refused request can be
// read as fully as a successful one.
std::shared_ptr<MTLRenderPipelineState> MTLDevice::newRenderPipelineStateWithDescriptor(
    const MTLRenderPipelineDescriptor& desc, std::shared_ptr<NSError>* error)
{
    std::string refusal;
    std::string reason;
    if (desc.vertexFunction == nullptr || desc.fragmentFunction == nullptr)
        refusal = "a function is nil";
    // Stops at the first bad attribute, so the error names the lowest one.
    for (int i = 0; i < 31 && refusal.empty(); ++i)
    {
        const MTLVertexAttributeDescriptor& a = desc.vertexDescriptor.attributes[i];
        // Format 0 marks an unused attribute. The index is tested before it is used on the
        // layouts, and a stride of 0 means that no layout was set. If attribute 2 reads buffer 1
        // and that has stride 0, the error is "attribute 2 reads buffer 1, which has no layout".
        if (a.format != 0 && (a.bufferIndex < 0 || a.bufferIndex >= 31 ||
                              desc.vertexDescriptor.layouts[a.bufferIndex].stride == 0))
            refusal = "attribute " + std::to_string(i) + " reads buffer " + std::to_string(a.bufferIndex) +
                      ", which has no layout";
    }
    {
        // The block ends the lock before Record is called below, which would otherwise wait for
        // itself.
        std::lock_guard<std::mutex> lock(Log().mutex);
        // A request already refused for its descriptor does not use up a scripted failure.
        if (refusal.empty() && Log().pipelineFailures > 0)
        {
            --Log().pipelineFailures;
            refusal = Log().pipelineError.description;
            reason = Log().pipelineError.failureReason;
        }
        if (refusal.empty())
            ++Log().pipelinesCreated;
    }
    std::string text = "functions " + MTLObjectName(desc.vertexFunction.get()) + " " +
                       MTLObjectName(desc.fragmentFunction.get()) + " depth " +
                       std::to_string(desc.depthAttachmentPixelFormat) + " stencil " +
                       std::to_string(desc.stencilAttachmentPixelFormat) + " samples " +
                       std::to_string(desc.sampleCount);
    for (int i = 0; i < 8; ++i)
    {
        // Pixel format 0 is an unused attachment and is left out of the line, which keeps the log
        // to what was set.
        const MTLRenderPipelineColorAttachmentDescriptor& c = desc.colorAttachments[i];
        if (c.pixelFormat == 0)
            continue;
        text += "; color" + std::to_string(i) + " " + std::to_string(c.pixelFormat);
        if (c.blendingEnabled)
            text += " blend " + std::to_string(c.rgbBlendOperation) + "/" + std::to_string(c.alphaBlendOperation) +
                    " " + std::to_string(c.sourceRGBBlendFactor) + " " + std::to_string(c.sourceAlphaBlendFactor) +
                    " " + std::to_string(c.destinationRGBBlendFactor) + " " +
                    std::to_string(c.destinationAlphaBlendFactor) + " mask " + std::to_string(c.writeMask);
    }
    for (int i = 0; i < 31; ++i)
    {
        const MTLVertexAttributeDescriptor& a = desc.vertexDescriptor.attributes[i];
        if (a.format != 0)
            text += "; attribute" + std::to_string(i) + " " + std::to_string(a.format) + " @" +
                    std::to_string(a.offset) + " buffer " + std::to_string(a.bufferIndex);
    }
    for (int i = 0; i < 31; ++i)
    {
        const MTLVertexBufferLayoutDescriptor& l = desc.vertexDescriptor.layouts[i];
        if (l.stride != 0)
            text += "; layout" + std::to_string(i) + " stride " + std::to_string(l.stride) + " step " +
                    std::to_string(l.stepFunction) + " rate " + std::to_string(l.stepRate);
    }
    if (!desc.label.empty())
        text += "; label " + desc.label;
    if (!refusal.empty())
    {
        // The caller may pass null when it does not want the error; the refusal is logged all the
        // same.
        if (error != nullptr)
            *error = std::make_shared<NSError>(1, refusal, reason);
        Record("newRenderPipelineStateWithDescriptor:error:", text + " -> nil");
        return nullptr;
    }
    // Clears an error left from an earlier call, so after a success the caller cannot mistake it
    // for a new one.
    if (error != nullptr)
        error->reset();
    std::shared_ptr<MTLRenderPipelineState> state = std::make_shared<MTLRenderPipelineState>(desc);
    Record("newRenderPipelineStateWithDescriptor:error:", text + " -> " + state->objectID());
    return state;
}

namespace
{
// A face without a descriptor is written as "none", so it differs from one whose values are all
// zero.
std::string StencilText(const char* face, const std::shared_ptr<MTLStencilDescriptor>& s)
{
    if (s == nullptr)
        return std::string("; ") + face + " none";
    return std::string("; ") + face + " " + std::to_string(s->stencilCompareFunction) + " fail " +
           std::to_string(s->stencilFailureOperation) + " zfail " + std::to_string(s->depthFailureOperation) +
           " pass " + std::to_string(s->depthStencilPassOperation) + " read " + std::to_string(s->readMask) +
           " write " + std::to_string(s->writeMask);
}
}

std::shared_ptr<MTLDepthStencilState> MTLDevice::newDepthStencilStateWithDescriptor(const MTLDepthStencilDescriptor& desc)
{
    {
        // Locked in a block of its own, so that Record can take the mutex afterwards.
        std::lock_guard<std::mutex> lock(Log().mutex);
        ++Log().depthStencilStatesCreated;
    }
    std::shared_ptr<MTLDepthStencilState> state = std::make_shared<MTLDepthStencilState>(desc);
    Record("newDepthStencilStateWithDescriptor:",
           "depth " + std::to_string(desc.depthCompareFunction) + " write " + (desc.depthWriteEnabled ? "1" : "0") +
               StencilText("front", desc.frontFaceStencil) + StencilText("back", desc.backFaceStencil) + "; label " +
               desc.label + " -> " + state->objectID());
    return state;
}

// Outcomes queue up and are used in the order they were added. One of kind 0 lets a compile
// succeed, which puts a success in front of a later failure.
void MTLInjectCompileOutcome(int kind, const std::string& description, const std::string& failureReason)
{
    std::lock_guard<std::mutex> lock(Log().mutex);
    Log().outcomes.push_back({ kind, description, failureReason });
}

int MTLLibrariesCompiled()
{
    std::lock_guard<std::mutex> lock(Log().mutex);
    return Log().librariesCompiled;
}

// Takes the next scripted outcome, if there is one, and otherwise succeeds. The source is not
// compiled: only its entry points are found, by MTLLibrary's constructor.
std::shared_ptr<MTLLibrary> MTLDevice::newLibraryWithSource(const std::string& source, const void* options,
                                                            std::shared_ptr<NSError>* error)
{
    CompileOutcome outcome = { 0, std::string(), std::string() };
    {
        std::lock_guard<std::mutex> lock(Log().mutex);
        // Counted before the outcome is known, so failed compiles are included.
        ++Log().librariesCompiled;
        if (!Log().outcomes.empty())
        {
            outcome = Log().outcomes.front();
            Log().outcomes.erase(Log().outcomes.begin());
        }
    }
    // Written on every call: kind 1 sets an error although a library is returned, so callers
    // should judge failure by the null library, not by the error.
    if (error != nullptr)
        *error = outcome.kind != 0 ? std::make_shared<NSError>(outcome.kind, outcome.description, outcome.failureReason)
                                   : nullptr;
    if (outcome.kind == 2)
    {
        Record("newLibraryWithSource:options:error:", std::to_string(source.size()) + " bytes -> nil (error)");
        return nullptr;
    }
    std::shared_ptr<MTLLibrary> library = std::make_shared<MTLLibrary>(source);
    std::string entries;
    // The entry points found go into the line, each after its kind, for example "120 bytes vertex
    // vs fragment fs -> MTLLibrary#4".
    for (const auto& entry : library->entries())
        entries += (entry.second == MTLFunctionTypeVertex ? " vertex " : " fragment ") + entry.first;
    Record("newLibraryWithSource:options:error:",
           std::to_string(source.size()) + " bytes" + entries + (outcome.kind == 1 ? " (warning)" : "") + " -> " +
               library->objectID());
    return library;
}

namespace
{
// Plain ASCII tests, so the result does not depend on the locale.
bool IsIdentifierChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The keyword as a whole word at `at`.
bool WordAt(const std::string& text, size_t at, const char* word)
{
    // A neighbouring identifier character on either side rules the word out: neither "vertexCount"
    // nor "my_vertex" contains the keyword. Near the end of the text the comparison is with a
    // shorter piece and fails.
    const size_t length = std::strlen(word);
    if (text.compare(at, length, word) != 0)
        return false;
    if (at > 0 && IsIdentifierChar(text[at - 1]))
        return false;
    return at + length >= text.size() || !IsIdentifierChar(text[at + length]);
}
}

MTLLibrary::MTLLibrary(std::string source) : MTLObject("MTLLibrary"), m_Source(std::move(source))
{
    // "vertex <type> <name>(" and "fragment <type> <name>(": the name is the identifier before the parenthesis.
    for (size_t at = 0; at < m_Source.size(); ++at)
    {
        int type = 0;
        if (WordAt(m_Source, at, "vertex"))
            type = MTLFunctionTypeVertex;
        else if (WordAt(m_Source, at, "fragment"))
            type = MTLFunctionTypeFragment;
        if (type == 0)
            continue;
        // For "vertex VOut mainVS(" the parenthesis ends the name and the walk back stops at the
        // space before mainVS.
        const size_t paren = m_Source.find('(', at);
        const size_t stop = m_Source.find_first_of(";{", at);
        // A semicolon or brace before the parenthesis means that the keyword does not start a
        // function header, so the scan goes on from the next character.
        if (paren == std::string::npos || (stop != std::string::npos && stop < paren))
            continue;
        size_t end = paren;
        // Allows for spaces between the name and the parenthesis.
        while (end > at && m_Source[end - 1] == ' ')
            --end;
        size_t begin = end;
        while (begin > at && IsIdentifierChar(m_Source[begin - 1]))
            --begin;
        if (begin < end)
            m_Entries.emplace_back(m_Source.substr(begin, end - begin), type);
        // Skips the header already read; the parameters after the parenthesis are still scanned.
        at = paren;
    }
}

// Each call makes a new function object with its own ID, even for the same name. The first entry
// with the name wins, and an unknown name gives nil and a log line.
std::shared_ptr<MTLFunction> MTLLibrary::newFunctionWithName(const std::string& name)
{
    for (const auto& entry : m_Entries)
        if (entry.first == name)
        {
            std::shared_ptr<MTLFunction> function = std::make_shared<MTLFunction>(name, entry.second, m_Source);
            Record("newFunctionWithName:", name + " -> " + function->objectID());
            return function;
        }
    Record("newFunctionWithName:", name + " -> nil");
    return nullptr;
}

// Sets both the storage of a texture and the row sizes of its transfers. Formats not listed count
// as 4 bytes; those from 160 to 199 give 0, so their textures hold no bytes.
int MTLPixelFormatBytesPerTexel(int pixelFormat)
{
    switch (pixelFormat)
    {
        case 1:
        case 10:
        case 11:
        case 253:
            return 1;
        case 20:
        case 25:
        case 40:
        case 41:
        case 42:
            return 2;
        case 103:
        case 105:
        case 115:
            return 8;
        case 123:
        case 125:
            return 16;
        default:
            return pixelFormat >= 160 && pixelFormat < 200 ? 0 : 4;
    }
}

namespace
{
// Only ever goes up, and MTLClearLog does not reset it, so compare the count before and after a
// step.
std::atomic<int> gViolations{ 0 };

std::string RegionText(const MTLRegion& r)
{
    return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.z) + " " + std::to_string(r.width) +
           "x" + std::to_string(r.height) + "x" + std::to_string(r.depth);
}
}

int MTLViolationCount()
{
    return gViolations.load();
}

// Allocates every level of every slice at once, filled with zeros. Levels of one slice lie
// together: with 4 levels, slice 2 level 1 is entry 2 * 4 + 1 = 9, the order levelBytes relies on.
MTLTexture::MTLTexture(const MTLTextureDescriptor& desc) : MTLObject("MTLTexture"), m_Desc(desc)
{
    const int slices = sliceCount();
    const int levels = std::max(desc.mipmapLevelCount, 1);
    const size_t texel = (size_t)MTLPixelFormatBytesPerTexel(desc.pixelFormat);
    m_Levels.resize((size_t)slices * levels);
    for (int slice = 0; slice < slices; ++slice)
        for (int level = 0; level < levels; ++level)
        {
            // Each level halves the size, rounding down but never below 1: a width of 5 gives 5,
            // 2, 1, 1.
            const size_t w = (size_t)std::max(desc.width >> level, 1);
            const size_t h = (size_t)std::max(desc.height >> level, 1);
            // Only 3D textures have depth; for the others slices take that part.
            const size_t d = desc.textureType == MTLTextureType3D ? (size_t)std::max(desc.depth >> level, 1) : 1;
            m_Levels[(size_t)slice * levels + level].assign(w * h * d * texel, 0);
        }
}

int MTLTexture::sliceCount() const
{
    // A cube has six faces for each array element, so a cube array of length 2 has 12 slices. An
    // array length of 0 counts as 1.
    return (m_Desc.textureType == MTLTextureTypeCube ? 6 : 1) * std::max(m_Desc.arrayLength, 1);
}

std::vector<uint8_t>& MTLTexture::levelBytes(int level, int slice)
{
    const int levels = std::max(m_Desc.mipmapLevelCount, 1);
    const size_t index = (size_t)slice * levels + level;
    // An index past the end falls back to the last level, and there is always at least one. The
    // transfers below check level and slice with CheckRegion before they come here.
    return m_Levels[std::min(index, m_Levels.size() - 1)];
}

// The shared test of both transfers. A region may touch the far edge (x 4, width 4 in a level 8
// wide) and may be empty. A failure is counted and logged under the caller's selector, and the
// caller then leaves without copying.
bool MTLTexture::CheckRegion(const char* selector, const MTLRegion& r, int level, int slice) const
{
    const int w = std::max(m_Desc.width >> level, 1);
    const int h = std::max(m_Desc.height >> level, 1);
    const int d = m_Desc.textureType == MTLTextureType3D ? std::max(m_Desc.depth >> level, 1) : 1;
    const bool inside = level >= 0 && level < std::max(m_Desc.mipmapLevelCount, 1) && slice >= 0 &&
                        slice < sliceCount() && r.x >= 0 && r.y >= 0 && r.z >= 0 && r.width >= 0 && r.height >= 0 &&
                        r.depth >= 0 && r.x + r.width <= w && r.y + r.height <= h && r.z + r.depth <= d;
    if (!inside)
    {
        ++gViolations;
        Record("violation:", std::string(selector) + " region " + RegionText(r) + " level " + std::to_string(level) +
                                 " slice " + std::to_string(slice) + " outside " + std::to_string(w) + "x" +
                                 std::to_string(h) + "x" + std::to_string(d));
    }
    return inside;
}

void MTLTexture::replaceRegion(const MTLRegion& r, int level, int slice, const void* bytes, size_t bytesPerRow,
                               size_t bytesPerImage)
{
    // Logged before any check, so a refused upload shows its call first and the violation after
    // it.
    Record("replaceRegion:mipmapLevel:slice:withBytes:bytesPerRow:bytesPerImage:",
           RegionText(r) + " level " + std::to_string(level) + " slice " + std::to_string(slice) + " rows " +
               std::to_string(bytesPerRow) + " image " + std::to_string(bytesPerImage));
    if (!CheckRegion("replaceRegion", r, level, slice) || bytes == nullptr)
        return;
    const size_t texel = (size_t)MTLPixelFormatBytesPerTexel(m_Desc.pixelFormat);
    // A format without storage has nothing to write; this does not count as a violation.
    if (texel == 0)
        return;
    const size_t rowBytes = (size_t)r.width * texel;
    // 0 means that the images follow each other without a gap, each of bytesPerRow times the
    // height.
    const size_t imageBytes = bytesPerImage != 0 ? bytesPerImage : bytesPerRow * (size_t)r.height;
    // A row must hold the whole region: 4 texels of 4 bytes need at least 16 bytes per row. The
    // image stride only matters with more than one depth layer.
    if (bytesPerRow < rowBytes || (r.depth > 1 && imageBytes < bytesPerRow * (size_t)r.height))
    {
        ++gViolations;
        Record("violation:", "replaceRegion bytesPerRow " + std::to_string(bytesPerRow) + " below " +
                                 std::to_string(rowBytes));
        return;
    }
    std::vector<uint8_t>& target = levelBytes(level, slice);
    const size_t w = (size_t)std::max(m_Desc.width >> level, 1);
    const size_t h = (size_t)std::max(m_Desc.height >> level, 1);
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    // The texture is stored without padding while the source uses its own strides. In a level 8 by
    // 8 with 4-byte texels, x 3, y 2, z 0 starts at (2 * 8 + 3) * 4 = 76.
    for (int z = 0; z < r.depth; ++z)
        for (int y = 0; y < r.height; ++y)
            std::memcpy(target.data() + (((size_t)(r.z + z) * h + (size_t)(r.y + y)) * w + (size_t)r.x) * texel,
                        from + (size_t)z * imageBytes + (size_t)y * bytesPerRow, rowBytes);
}

void MTLTexture::replaceRegion(const MTLRegion& region, int level, const void* bytes, size_t bytesPerRow)
{
    // The short form writes to slice 0 and, with an image stride of 0, takes the layers as packed.
    replaceRegion(region, level, 0, bytes, bytesPerRow, 0);
}

// The reading counterpart of replaceRegion, from slice 0. Bytes between the end of a row and the
// caller's next row are not touched.
void MTLTexture::getBytes(void* bytes, size_t bytesPerRow, const MTLRegion& r, int level)
{
    Record("getBytes:bytesPerRow:fromRegion:mipmapLevel:",
           RegionText(r) + " level " + std::to_string(level) + " rows " + std::to_string(bytesPerRow));
    if (!CheckRegion("getBytes", r, level, 0) || bytes == nullptr)
        return;
    const size_t texel = (size_t)MTLPixelFormatBytesPerTexel(m_Desc.pixelFormat);
    const size_t rowBytes = (size_t)r.width * texel;
    // Unlike in replaceRegion, a format without storage counts as a violation here.
    if (texel == 0 || bytesPerRow < rowBytes)
    {
        ++gViolations;
        Record("violation:", "getBytes bytesPerRow " + std::to_string(bytesPerRow) + " below " +
                                 std::to_string(rowBytes));
        return;
    }
    const std::vector<uint8_t>& source = levelBytes(level, 0);
    const size_t w = (size_t)std::max(m_Desc.width >> level, 1);
    for (int y = 0; y < r.height; ++y)
        std::memcpy(static_cast<uint8_t*>(bytes) + (size_t)y * bytesPerRow,
                    source.data() + ((size_t)(r.y + y) * w + (size_t)r.x) * texel, rowBytes);
}

namespace
{
// Both tables are indexed by the action's number, taken modulo 3 in AttachmentText so that larger
// values stay inside.
const char* const kLoadNames[] = { "DontCare", "Load", "Clear" };
const char* const kStoreNames[] = { "DontCare", "Store", "MultisampleResolve" };

std::string AttachmentText(const char* name, const MTLRenderPassAttachmentDescriptor& a)
{
    std::string text = std::string(name) + " " + MTLObjectName(a.texture.get()) + " level " +
                       std::to_string(a.level) + " slice " + std::to_string(a.slice) + " " +
                       kLoadNames[a.loadAction % 3] + "/" + kStoreNames[a.storeAction % 3];
    // The resolve target is named only when there is one, so lines for ordinary attachments stay
    // short.
    if (a.resolveTexture)
        text += " resolve " + a.resolveTexture->objectID();
    return text;
}
}

// Writes down the attachments that have a texture and returns a new encoder. Load actions are
// recorded but not carried out: a "Clear" leaves the texture's bytes as they are.
std::shared_ptr<MTLRenderCommandEncoder> MTLCommandBuffer::renderCommandEncoderWithDescriptor(
    const MTLRenderPassDescriptor& desc)
{
    std::shared_ptr<MTLRenderCommandEncoder> encoder = std::make_shared<MTLRenderCommandEncoder>();
    std::string text;
    for (int i = 0; i < 8; ++i)
        if (desc.colorAttachments[i].texture)
            text += AttachmentText(("color" + std::to_string(i)).c_str(), desc.colorAttachments[i]) + "; ";
    if (desc.depthAttachment.texture)
        text += AttachmentText("depth", desc.depthAttachment) + "; ";
    if (desc.stencilAttachment.texture)
        text += AttachmentText("stencil", desc.stencilAttachment) + "; ";
    Record("renderCommandEncoderWithDescriptor:", text + "-> " + encoder->objectID());
    return encoder;
}

std::shared_ptr<MTLBlitCommandEncoder> MTLCommandBuffer::blitCommandEncoder()
{
    std::shared_ptr<MTLBlitCommandEncoder> encoder = std::make_shared<MTLBlitCommandEncoder>();
    Record("blitCommandEncoder", "-> " + encoder->objectID());
    return encoder;
}

void MTLCommandBuffer::presentDrawable(const MTLObject* drawable)
{
    Record("presentDrawable:", MTLObjectName(drawable));
}

// Handlers are kept in the order they were added and run in that order once the buffer completes.
void MTLCommandBuffer::addCompletedHandler(std::function<void(MTLCommandBuffer*)> handler)
{
    Record("addCompletedHandler:");
    m_Handlers.push_back(std::move(handler));
}

void MTLCommandBuffer::commit()
{
    Record("commit");
    // Only marks the buffer. Nothing completes by itself, so the caller decides when the handlers
    // run, which lets it look at the state between commit and completion.
    m_Committed = true;
}

// Returns at once and runs no handlers; a caller that needs them must use
// MTLCompleteCommandBuffer.
void MTLCommandBuffer::waitUntilCompleted()
{
    Record("waitUntilCompleted");
}

// Handlers of a buffer that was never completed are destroyed without being called.
MTLCommandBuffer::~MTLCommandBuffer() = default;

void MTLCompleteCommandBuffer(const std::shared_ptr<MTLCommandBuffer>& buffer)
{
    // A buffer must be committed first and completes once; any other call is ignored, so no
    // handler runs twice.
    if (buffer == nullptr || !buffer->m_Committed || buffer->m_Completed)
        return;
    buffer->m_Completed = true;
    std::vector<std::function<void(MTLCommandBuffer*)>> handlers;
    // Taken out of the buffer before they run, so a handler may add another without disturbing the
    // loop. One added that late is not called.
    handlers.swap(buffer->m_Handlers);
    MTLCommandBuffer* raw = buffer.get();
    // Handlers run on a thread of their own, as Metal does not call them on the committing thread.
    // The join keeps the locals they use alive and means they are done on return. A caller holding
    // a lock that a handler needs would wait forever.
    std::thread([&handlers, raw] {
        for (auto& handler : handlers)
            handler(raw);
    }).join();
}

std::shared_ptr<MTLCommandBuffer> MTLCommandQueue::commandBuffer()
{
    std::shared_ptr<MTLCommandBuffer> buffer = std::make_shared<MTLCommandBuffer>();
    Record("commandBuffer", "-> " + buffer->objectID());
    return buffer;
}

void MTLRenderCommandEncoder::setViewport(const MTLViewport& v)
{
    char text[160];
    // %g drops trailing zeros, so a depth range of 0 to 1 ends in "0 1". Six such numbers fit the
    // buffer easily.
    snprintf(text, sizeof(text), "%g %g %g %g %g %g", v.originX, v.originY, v.width, v.height, v.znear, v.zfar);
    Record("setViewport:", text);
}

void MTLRenderCommandEncoder::setScissorRect(const MTLScissorRect& r)
{
    Record("setScissorRect:", std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
                                  std::to_string(r.height));
}

void MTLRenderCommandEncoder::setRenderPipelineState(const MTLRenderPipelineState* state)
{
    Record("setRenderPipelineState:", MTLObjectName(state));
}

void MTLRenderCommandEncoder::setDepthStencilState(const MTLDepthStencilState* state)
{
    Record("setDepthStencilState:", MTLObjectName(state));
}

void MTLRenderCommandEncoder::setStencilReferenceValue(uint32_t value)
{
    Record("setStencilReferenceValue:", std::to_string(value));
}

void MTLRenderCommandEncoder::setCullMode(int mode)
{
    Record("setCullMode:", std::to_string(mode));
}

void MTLRenderCommandEncoder::setFrontFacingWinding(int winding)
{
    Record("setFrontFacingWinding:", std::to_string(winding));
}

void MTLRenderCommandEncoder::setDepthBias(float bias, float slopeScale, float clamp)
{
    char text[96];
    snprintf(text, sizeof(text), "%g %g %g", bias, slopeScale, clamp);
    Record("setDepthBias:slopeScale:clamp:", text);
}

void MTLRenderCommandEncoder::setTriangleFillMode(int mode)
{
    Record("setTriangleFillMode:", std::to_string(mode));
}

// Draws leave no trace but their line: attached textures keep their bytes.
void MTLRenderCommandEncoder::drawPrimitives(int primitiveType, size_t vertexStart, size_t vertexCount)
{
    Record("drawPrimitives:vertexStart:vertexCount:", std::to_string(primitiveType) + " " +
                                                          std::to_string(vertexStart) + " " +
                                                          std::to_string(vertexCount));
}

void MTLRenderCommandEncoder::drawIndexedPrimitives(int primitiveType, size_t indexCount, int indexType,
                                                    const MTLBuffer* indexBuffer, size_t indexBufferOffset)
{
    // The offset is logged as passed, in bytes, and is not checked against the buffer's length.
    Record("drawIndexedPrimitives:indexCount:indexType:indexBuffer:indexBufferOffset:",
           std::to_string(primitiveType) + " " + std::to_string(indexCount) + " " + std::to_string(indexType) + " " +
               MTLObjectName(indexBuffer) + " " + std::to_string(indexBufferOffset));
}

void MTLRenderCommandEncoder::setVertexBuffer(const MTLBuffer* buffer, size_t offset, int index)
{
    // The order is buffer, offset, index, the same as for fragment buffers, so both can be
    // searched alike.
    Record("setVertexBuffer:offset:atIndex:", MTLObjectName(buffer) + " " + std::to_string(offset) + " " +
                                                  std::to_string(index));
}

void MTLRenderCommandEncoder::setFragmentBuffer(const MTLBuffer* buffer, size_t offset, int index)
{
    Record("setFragmentBuffer:offset:atIndex:", MTLObjectName(buffer) + " " + std::to_string(offset) + " " +
                                                    std::to_string(index));
}

void MTLRenderCommandEncoder::setVertexTexture(const MTLTexture* texture, int index)
{
    Record("setVertexTexture:atIndex:", MTLObjectName(texture) + " " + std::to_string(index));
}

void MTLRenderCommandEncoder::setFragmentTexture(const MTLTexture* texture, int index)
{
    Record("setFragmentTexture:atIndex:", MTLObjectName(texture) + " " + std::to_string(index));
}

void MTLRenderCommandEncoder::setVertexSamplerState(const MTLSamplerState* sampler, int index)
{
    Record("setVertexSamplerState:atIndex:", MTLObjectName(sampler) + " " + std::to_string(index));
}

void MTLRenderCommandEncoder::setFragmentSamplerState(const MTLSamplerState* sampler, int index)
{
    Record("setFragmentSamplerState:atIndex:", MTLObjectName(sampler) + " " + std::to_string(index));
}

void MTLRenderCommandEncoder::endEncoding()
{
    Record("endEncoding");
}

void MTLBlitCommandEncoder::generateMipmapsForTexture(const MTLTexture* texture)
{
    // Recorded only: the smaller levels keep the bytes they had.
    Record("generateMipmapsForTexture:", MTLObjectName(texture));
}

// Copies through a temporary block with getBytes and replaceRegion, so one copy adds their lines
// to the log after its own, and both ends get their region checks.
void MTLBlitCommandEncoder::copyFromTexture(MTLTexture* source, int sourceSlice, int sourceLevel,
                                            const MTLRegion& r, MTLTexture* destination, int destinationSlice,
                                            int destinationLevel, int destinationX, int destinationY)
{
    Record("copyFromTexture:sourceSlice:sourceLevel:sourceOrigin:sourceSize:toTexture:destinationSlice:"
           "destinationLevel:destinationOrigin:",
           MTLObjectName(source) + " " + std::to_string(sourceSlice) + " " + std::to_string(sourceLevel) + " " +
               RegionText(r) + " " + MTLObjectName(destination) + " " + std::to_string(destinationSlice) + " " +
               std::to_string(destinationLevel) + " " + std::to_string(destinationX) + " " +
               std::to_string(destinationY));
    if (source == nullptr || destination == nullptr)
        return;
    const int texel = MTLPixelFormatBytesPerTexel(source->pixelFormat());
    // Formats may differ as long as their texels have the same size, since bytes are copied
    // unconverted. Otherwise the call stays in the log and nothing is copied.
    if (texel == 0 || texel != MTLPixelFormatBytesPerTexel(destination->pixelFormat()))
        return;
    // A negative size counts as 0 here, as it would turn into a huge allocation; getBytes then
    // reports the region as a violation.
    std::vector<uint8_t> texels((size_t)std::max(r.width, 0) * (size_t)std::max(r.height, 0) * (size_t)texel);
    source->getBytes(texels.data(), (size_t)r.width * (size_t)texel, r, sourceLevel);
    destination->replaceRegion(MTLRegionMake2D(destinationX, destinationY, r.width, r.height), destinationLevel,
                               destinationSlice, texels.data(), (size_t)r.width * (size_t)texel, 0);
}

void MTLBlitCommandEncoder::endEncoding()
{
    Record("endEncoding");
}
