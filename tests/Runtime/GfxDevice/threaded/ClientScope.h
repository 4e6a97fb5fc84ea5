#pragma once

// A device client made through the factory over this program's recording device, current for the scope and
// destroyed at its end; the calls its real device got, and the bytes written to its queue.
#include <string>
#include <vector>

#include "CommandRecordingDevice.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"

// A client and its real device, destroyed at the end of the scope.
struct ClientScope
{
    explicit ClientScope(uint32_t flags, size_t ringSize = 64 * 1024)
    {
        client = static_cast<GfxDeviceClient*>(CreateClientGfxDevice(kGfxRendererOpenGLES30, flags, ringSize));
        real = client != nullptr ? static_cast<CommandRecordingDevice*>(client->GetRealDevice()) : nullptr;
        SetGfxDevice(client);
    }
    ~ClientScope()
    {
        SetGfxDevice(nullptr);
        KORVA_DELETE(client, kMemGfxDevice);
        SetGfxThreadingMode(kGfxThreadingModeDirect);
    }
    // Everything run so far; the calls are cleared after.
    std::vector<std::string> Calls()
    {
        client->FinishRendering();
        std::vector<std::string> calls = real->Calls();
        if (!calls.empty() && calls.back() == "FinishRendering()")
            calls.pop_back();
        real->ClearCalls();
        return calls;
    }
    size_t Written() const
    {
        return client->GetCommandQueue() != nullptr ? client->GetCommandQueue()->GetWriteBase() +
                                                          client->GetCommandQueue()->GetWritePosition()
                                                    : 0;
    }
    GfxDeviceClient* client;
    CommandRecordingDevice* real;
};

