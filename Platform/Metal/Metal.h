#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/NSObject.h"

// The framework path under which the system would offer Metal.
extern const char* const kMetalFrameworkPath;

// Metal does not exist here: its objects are records that say what they were asked to do. Every message sent to
// them adds one line to the log (receiver, selector, arguments), objects named by stable ids ("MTLBuffer#3").
// The device is offered only when a test turns it on.
class MTLObject : public NSObject
{
public:
    explicit MTLObject(const char* kind);
    // "<kind>#<n>", n counting every object the layer made.
    const std::string& objectID() const { return m_ID; }
    void setLabel(const std::string& label);
    const std::string& label() const { return m_Label; }

protected:
    void Record(const char* selector, const std::string& arguments = std::string()) const;

private:
    std::string m_ID;
    std::string m_Label;
};

// The id of an object for a log line; "nil" for none.
std::string MTLObjectName(const MTLObject* object);

// The log: appended under a lock (completion handlers run on the layer's own thread).
std::vector<std::string> MTLLogLines();
// The lines that contain `text`, in order.
std::vector<std::string> MTLLogLinesWith(const std::string& text);
void MTLClearLog();
void MTLLogLine(const std::string& line);

class MTLBuffer : public MTLObject
{
public:
    MTLBuffer(const void* bytes, size_t length, uint32_t options);
    // Real memory: what the engine writes is read back by tests.
    void* contents() { return m_Bytes.data(); }
    size_t length() const { return m_Bytes.size(); }
    uint32_t options() const { return m_Options; }

private:
    std::vector<uint8_t> m_Bytes;
    uint32_t m_Options;
};

class MTLDevice : public MTLObject
{
public:
    explicit MTLDevice(std::string name) : MTLObject("MTLDevice"), m_Name(std::move(name)) {}
    const std::string& name() const { return m_Name; }

    // A buffer holding a copy of `bytes` (zeroes when null); nil for length 0.
    std::shared_ptr<MTLBuffer> newBufferWithBytes(const void* bytes, size_t length, uint32_t options);

private:
    std::string m_Name;
};

// Found by name at run time, the way the shell probes for Metal. Null unless a device is available; the caller
// owns the returned reference (release it with MTLReleaseDevice).
extern "C" MTLDevice* MTLCreateSystemDefaultDevice();
void MTLReleaseDevice(MTLDevice* device);

// Off by default. While off, the framework bundle does not exist and no device is created.
void MTLSetSystemDeviceAvailable(bool available);
bool MTLIsSystemDeviceAvailable();
// Devices handed out so far.
int MTLCreatedDeviceCount();

// The descriptor classes the framework bundle answers by name ("MTLRenderPassDescriptor" ...). A withheld class is
// not found until it is given back.
const std::vector<std::string>& MTLDescriptorClassNames();
void MTLWithholdClass(const std::string& name, bool withheld);
