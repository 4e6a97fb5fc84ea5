#include "Platform/Metal/Metal.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "Platform/Foundation/NSBundle.h"

const char* const kMetalFrameworkPath = "/System/Library/Frameworks/Metal.framework";

namespace
{
std::atomic<bool> gDeviceAvailable{ false };
std::atomic<int> gCreatedDevices{ 0 };
std::atomic<int> gObjectCount{ 0 };

struct MetalLog
{
    std::mutex mutex;
    std::vector<std::string> lines;
    std::set<std::string> withheld;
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
