// A device without a dynamic buffer reports it once, however often draws ask for the buffer.
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
class DeviceWithoutDynamicBuffer : public RecordingGfxDevice
{
public:
    DynamicVBO* CreateDynamicVBO() override { return nullptr; }
};

int MissingBufferErrors(const LogCapture& log)
{
    int count = 0;
    for (const LogCapture::Line& line : log.Lines())
        count += line.kind == LogType_Error && line.text.find("could not create its dynamic vertex buffer") !=
                                                   std::string::npos;
    return count;
}

TEST(GfxLogOnce, AMissingDynamicBufferIsReportedOncePerDevice)
{
    LogCapture log;
    DeviceWithoutDynamicBuffer first;
    for (int frame = 0; frame < 5; ++frame)
        first.GetDynamicVBO();
    EXPECT_EQ(1, MissingBufferErrors(log));

    // Another device without one reports its own.
    DeviceWithoutDynamicBuffer second;
    second.GetDynamicVBO();
    second.GetDynamicVBO();
    EXPECT_EQ(2, MissingBufferErrors(log));
}
}
