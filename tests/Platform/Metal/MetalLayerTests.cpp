#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Metal/Metal.h"

namespace
{
// The availability flag and the log are global, so the guard clears the log on entry; otherwise
// the exact line counts below would include calls from earlier tests.
struct LayerOn
{
    LayerOn()
    {
        MTLSetSystemDeviceAvailable(true);
        MTLClearLog();
    }
    ~LayerOn() { MTLSetSystemDeviceAvailable(false); }
};

TEST(MetalLayer, BuffersHoldRealMemoryAndLogWhatTheyWereAsked)
{
    LayerOn on;
    // Declared after the guard, so it is destroyed first and the device is released while the
    // layer is still on.
    std::unique_ptr<MTLDevice, void (*)(MTLDevice*)> device(MTLCreateSystemDefaultDevice(), MTLReleaseDevice);
    ASSERT_NE(device, nullptr);
    const uint32_t words[3] = { 1, 2, 3 };
    std::shared_ptr<MTLBuffer> buffer = device->newBufferWithBytes(words, sizeof(words), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->length(), 12u);
    EXPECT_EQ(std::memcmp(buffer->contents(), words, sizeof(words)), 0);
    static_cast<uint32_t*>(buffer->contents())[1] = 7;
    EXPECT_EQ(static_cast<const uint32_t*>(buffer->contents())[1], 7u);
    buffer->setLabel("Vertices");
    EXPECT_EQ(buffer->label(), "Vertices");

    // With no source bytes the buffer is still created, filled with zeros.
    std::shared_ptr<MTLBuffer> zeroed = device->newBufferWithBytes(nullptr, 4, 0);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(*static_cast<const uint32_t*>(zeroed->contents()), 0u);
    EXPECT_EQ(device->newBufferWithBytes(words, 0, 0), nullptr) << "no buffer of length 0";

    // Two creations, one label and one refused creation give four lines; reading length() or
    // contents() adds none.
    const std::vector<std::string> lines = MTLLogLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], device->objectID() + " newBufferWithBytes:length:options: 12 0 -> " + buffer->objectID());
    EXPECT_EQ(lines[1], buffer->objectID() + " setLabel: Vertices");
    EXPECT_EQ(lines[3], device->objectID() + " newBufferWithBytes:length:options: 0 0 -> nil");
    EXPECT_NE(buffer->objectID(), zeroed->objectID());
    EXPECT_EQ(MTLObjectName(nullptr), "nil");
}

TEST(MetalLayer, TheBundleAnswersTheDescriptorClassesUnlessOneIsWithheld)
{
    {
        std::shared_ptr<NSBundle> absent = NSBundle::bundleWithPath(kMetalFrameworkPath);
        EXPECT_EQ(absent, nullptr) << "no framework while the layer is off";
        EXPECT_EQ(MTLCreateSystemDefaultDevice(), nullptr);
    }
    LayerOn on;
    std::shared_ptr<NSBundle> bundle = NSBundle::bundleWithPath(kMetalFrameworkPath);
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(bundle->load());
    ASSERT_EQ(MTLDescriptorClassNames().size(), 14u);
    for (const std::string& name : MTLDescriptorClassNames())
    {
        NSClassObject* found = bundle->classNamed(name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(found->className(), name);
    }
    EXPECT_EQ(bundle->classNamed("MTLHeapDescriptor"), nullptr);
    // Fifteen names have been asked for by now, but the miss on MTLHeapDescriptor adds no line.
    EXPECT_EQ(MTLLogLinesWith("classNamed:").size(), 14u);

    // Withholding acts on a bundle that is already loaded, and lifting it brings the class back.
    MTLWithholdClass("MTLSamplerDescriptor", true);
    EXPECT_EQ(bundle->classNamed("MTLSamplerDescriptor"), nullptr);
    MTLWithholdClass("MTLSamplerDescriptor", false);
    EXPECT_NE(bundle->classNamed("MTLSamplerDescriptor"), nullptr);
}
}
