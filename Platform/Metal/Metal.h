#pragma once

#include <memory>
#include <string>

#include "Platform/Foundation/NSObject.h"

// The framework path under which the system would offer Metal.
extern const char* const kMetalFrameworkPath;

// Metal does not exist here: the device below is a record that says what it was asked to do, offered only when
// a test turns the device on.
class MTLDevice : public NSObject
{
public:
    explicit MTLDevice(std::string name) : m_Name(std::move(name)) {}
    const std::string& name() const { return m_Name; }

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
