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
std::atomic<bool> gDeviceAvailable{ false };
std::atomic<int> gCreatedDevices{ 0 };
std::atomic<int> gObjectCount{ 0 };

struct CompileOutcome
{
    int kind;
    std::string description;
    std::string failureReason;
};

struct MetalLog
{
    std::mutex mutex;
    std::vector<std::string> lines;
    std::set<std::string> withheld;
    std::vector<CompileOutcome> outcomes;
    int librariesCompiled = 0;
};

MetalLog& Log()
{
    static MetalLog* log = new MetalLog();
    return *log;
}

bool FrameworkAvailable()
{
    return gDeviceAvailable.load();
}

class MTLDescriptorClassObject : public NSClassObject
{
public:
    explicit MTLDescriptorClassObject(const std::string& name) : NSClassObject(name) {}
    bool respondsToSelector(const std::string& selector) const override { return selector == "new"; }
    bool answersLookup() const override
    {
        MTLLogLine("Metal.framework classNamed: " + className());
        std::lock_guard<std::mutex> lock(Log().mutex);
        return Log().withheld.count(className()) == 0;
    }
};

const bool gRegisterFramework = [] {
    NSBundle::registerSystemFramework(kMetalFrameworkPath, FrameworkAvailable);
    for (const std::string& name : MTLDescriptorClassNames())
        NSBundle::registerSystemClass(kMetalFrameworkPath, new MTLDescriptorClassObject(name));
    return true;
}();
}

MTLObject::MTLObject(const char* kind) : m_ID(std::string(kind) + "#" + std::to_string(++gObjectCount))
{
}

void MTLObject::setLabel(const std::string& label)
{
    m_Label = label;
    Record("setLabel:", label);
}

void MTLObject::Record(const char* selector, const std::string& arguments) const
{
    MTLLogLine(arguments.empty() ? m_ID + " " + selector : m_ID + " " + selector + " " + arguments);
}

std::string MTLObjectName(const MTLObject* object)
{
    return object != nullptr ? object->objectID() : std::string("nil");
}

std::vector<std::string> MTLLogLines()
{
    std::lock_guard<std::mutex> lock(Log().mutex);
    return Log().lines;
}

std::vector<std::string> MTLLogLinesWith(const std::string& text)
{
    std::vector<std::string> found;
    for (const std::string& line : MTLLogLines())
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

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

MTLBuffer::MTLBuffer(const void* bytes, size_t length, uint32_t options)
    : MTLObject("MTLBuffer"), m_Bytes(length, 0), m_Options(options)
{
    if (bytes != nullptr && length > 0)
        std::memcpy(m_Bytes.data(), bytes, length);
}

std::shared_ptr<MTLBuffer> MTLDevice::newBufferWithBytes(const void* bytes, size_t length, uint32_t options)
{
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

extern "C" __attribute__((visibility("default"), used)) MTLDevice* MTLCreateSystemDefaultDevice()
{
    if (!gDeviceAvailable.load())
        return nullptr;
    ++gCreatedDevices;
    return new MTLDevice("Korva recording device");
}

void MTLReleaseDevice(MTLDevice* device)
{
    delete device;
}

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
    static const std::vector<std::string> names = {
        "MTLDepthStencilDescriptor", "MTLStencilDescriptor", "MTLRenderPipelineDescriptor",
        "MTLRenderPipelineColorAttachmentDescriptor", "MTLRenderPassDescriptor", "MTLRenderPassAttachmentDescriptor",
        "MTLRenderPassColorAttachmentDescriptor", "MTLRenderPassDepthAttachmentDescriptor",
        "MTLRenderPassStencilAttachmentDescriptor", "MTLSamplerDescriptor", "MTLVertexDescriptor",
        "MTLVertexAttributeDescriptor", "MTLVertexBufferLayoutDescriptor", "MTLTextureDescriptor"
    };
    return names;
}

void MTLWithholdClass(const std::string& name, bool withheld)
{
    std::lock_guard<std::mutex> lock(Log().mutex);
    if (withheld)
        Log().withheld.insert(name);
    else
        Log().withheld.erase(name);
}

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
    Record("newSamplerStateWithDescriptor:",
           "min " + std::to_string(desc.minFilter) + " mag " + std::to_string(desc.magFilter) + " mip " +
               std::to_string(desc.mipFilter) + " aniso " + std::to_string(desc.maxAnisotropy) + " address " +
               std::to_string(desc.rAddressMode) + " " + std::to_string(desc.tAddressMode) + " " +
               std::to_string(desc.sAddressMode) + " label " + desc.label + " -> " + sampler->objectID());
    return sampler;
}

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

std::shared_ptr<MTLLibrary> MTLDevice::newLibraryWithSource(const std::string& source, const void* options,
                                                            std::shared_ptr<NSError>* error)
{
    CompileOutcome outcome = { 0, std::string(), std::string() };
    {
        std::lock_guard<std::mutex> lock(Log().mutex);
        ++Log().librariesCompiled;
        if (!Log().outcomes.empty())
        {
            outcome = Log().outcomes.front();
            Log().outcomes.erase(Log().outcomes.begin());
        }
    }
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
    for (const auto& entry : library->entries())
        entries += (entry.second == MTLFunctionTypeVertex ? " vertex " : " fragment ") + entry.first;
    Record("newLibraryWithSource:options:error:",
           std::to_string(source.size()) + " bytes" + entries + (outcome.kind == 1 ? " (warning)" : "") + " -> " +
               library->objectID());
    return library;
}

namespace
{
bool IsIdentifierChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The keyword as a whole word at `at`.
bool WordAt(const std::string& text, size_t at, const char* word)
{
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
        const size_t paren = m_Source.find('(', at);
        const size_t stop = m_Source.find_first_of(";{", at);
        if (paren == std::string::npos || (stop != std::string::npos && stop < paren))
            continue;
        size_t end = paren;
        while (end > at && m_Source[end - 1] == ' ')
            --end;
        size_t begin = end;
        while (begin > at && IsIdentifierChar(m_Source[begin - 1]))
            --begin;
        if (begin < end)
            m_Entries.emplace_back(m_Source.substr(begin, end - begin), type);
        at = paren;
    }
}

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

MTLTexture::MTLTexture(const MTLTextureDescriptor& desc) : MTLObject("MTLTexture"), m_Desc(desc)
{
    const int slices = (desc.textureType == MTLTextureTypeCube ? 6 : 1) * std::max(desc.arrayLength, 1);
    const int levels = std::max(desc.mipmapLevelCount, 1);
    m_Levels.resize((size_t)slices * levels);
    for (int slice = 0; slice < slices; ++slice)
        for (int level = 0; level < levels; ++level)
        {
            const size_t w = (size_t)std::max(desc.width >> level, 1);
            const size_t h = (size_t)std::max(desc.height >> level, 1);
            m_Levels[(size_t)slice * levels + level].assign(w * h * 4, 0);
        }
}

std::vector<uint8_t>& MTLTexture::levelBytes(int level, int slice)
{
    const int levels = std::max(m_Desc.mipmapLevelCount, 1);
    const size_t index = (size_t)slice * levels + level;
    return m_Levels[std::min(index, m_Levels.size() - 1)];
}

namespace
{
const char* const kLoadNames[] = { "DontCare", "Load", "Clear" };
const char* const kStoreNames[] = { "DontCare", "Store", "MultisampleResolve" };

std::string AttachmentText(const char* name, const MTLRenderPassAttachmentDescriptor& a)
{
    std::string text = std::string(name) + " " + MTLObjectName(a.texture.get()) + " level " +
                       std::to_string(a.level) + " slice " + std::to_string(a.slice) + " " +
                       kLoadNames[a.loadAction % 3] + "/" + kStoreNames[a.storeAction % 3];
    if (a.resolveTexture)
        text += " resolve " + a.resolveTexture->objectID();
    return text;
}
}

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

void MTLCommandBuffer::addCompletedHandler(std::function<void(MTLCommandBuffer*)> handler)
{
    Record("addCompletedHandler:");
    m_Handlers.push_back(std::move(handler));
}

void MTLCommandBuffer::commit()
{
    Record("commit");
    m_Committed = true;
}

void MTLCommandBuffer::waitUntilCompleted()
{
    Record("waitUntilCompleted");
}

MTLCommandBuffer::~MTLCommandBuffer() = default;

void MTLCompleteCommandBuffer(const std::shared_ptr<MTLCommandBuffer>& buffer)
{
    if (buffer == nullptr || !buffer->m_Committed || buffer->m_Completed)
        return;
    buffer->m_Completed = true;
    std::vector<std::function<void(MTLCommandBuffer*)>> handlers;
    handlers.swap(buffer->m_Handlers);
    MTLCommandBuffer* raw = buffer.get();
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
    snprintf(text, sizeof(text), "%g %g %g %g %g %g", v.originX, v.originY, v.width, v.height, v.znear, v.zfar);
    Record("setViewport:", text);
}

void MTLRenderCommandEncoder::setScissorRect(const MTLScissorRect& r)
{
    Record("setScissorRect:", std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
                                  std::to_string(r.height));
}

void MTLRenderCommandEncoder::setVertexBuffer(const MTLBuffer* buffer, size_t offset, int index)
{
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
    Record("generateMipmapsForTexture:", MTLObjectName(texture));
}

void MTLBlitCommandEncoder::endEncoding()
{
    Record("endEncoding");
}
