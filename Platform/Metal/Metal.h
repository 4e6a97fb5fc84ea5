#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

class MTLRenderPipelineState;
class MTLDevice : public MTLObject
{
public:
    explicit MTLDevice(std::string name) : MTLObject("MTLDevice"), m_Name(std::move(name)) {}
    const std::string& name() const { return m_Name; }

    // A buffer holding a copy of `bytes` (zeroes when null); nil for length 0.
    std::shared_ptr<MTLBuffer> newBufferWithBytes(const void* bytes, size_t length, uint32_t options);
    // Zero-filled; nil for length 0.
    std::shared_ptr<MTLBuffer> newBufferWithLength(size_t length, uint32_t options);
    std::shared_ptr<class MTLTexture> newTextureWithDescriptor(const struct MTLTextureDescriptor& desc);
    std::shared_ptr<class MTLCommandQueue> newCommandQueue();
    std::shared_ptr<class MTLSamplerState> newSamplerStateWithDescriptor(const struct MTLSamplerDescriptor& desc);
    // Records the text; nothing compiles it. The library offers a function for each `vertex` or `fragment` entry
    // declared in it. An injected outcome (MTLInjectCompileOutcome) gives an error object, and no library when it
    // is an error.
    // Refuses nil functions and an attribute whose buffer has no layout (error, nil).
    std::shared_ptr<MTLRenderPipelineState> newRenderPipelineStateWithDescriptor(
        const struct MTLRenderPipelineDescriptor& desc, std::shared_ptr<NSError>* error);
    std::shared_ptr<class MTLDepthStencilState> newDepthStencilStateWithDescriptor(
        const struct MTLDepthStencilDescriptor& desc);
    std::shared_ptr<class MTLLibrary> newLibraryWithSource(const std::string& source, const void* options,
                                                           std::shared_ptr<NSError>* error);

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

enum MTLFunctionType
{
    MTLFunctionTypeVertex = 1,
    MTLFunctionTypeFragment = 2
};

class MTLFunction : public MTLObject
{
public:
    MTLFunction(std::string name, int functionType, std::string source)
        : MTLObject("MTLFunction"), m_Name(std::move(name)), m_Type(functionType), m_Source(std::move(source))
    {
    }
    const std::string& name() const { return m_Name; }
    int functionType() const { return m_Type; }
    // The text of the library it came from.
    const std::string& source() const { return m_Source; }

private:
    std::string m_Name;
    int m_Type;
    std::string m_Source;
};

class MTLLibrary : public MTLObject
{
public:
    explicit MTLLibrary(std::string source);
    const std::string& source() const { return m_Source; }
    // Entries in declaration order, with their function types.
    const std::vector<std::pair<std::string, int>>& entries() const { return m_Entries; }
    // Nil for a name the text does not declare.
    std::shared_ptr<MTLFunction> newFunctionWithName(const std::string& name);

private:
    std::string m_Source;
    std::vector<std::pair<std::string, int>> m_Entries;
};

// The outcome of the next newLibraryWithSource: calls (one each, in order): 0 none, 1 a warning (library made),
// 2 an error (no library). An empty description stands for none.
void MTLInjectCompileOutcome(int kind, const std::string& description, const std::string& failureReason);
int MTLLibrariesCompiled();

// Textures: CPU memory per level and slice.
struct MTLTextureDescriptor
{
    int textureType = 2; // 2 2D, 4 2D multisample, 5 Cube
    int pixelFormat = 0;
    int width = 1;
    int height = 1;
    int depth = 1;
    int mipmapLevelCount = 1;
    int sampleCount = 1;
    int arrayLength = 1;
};

enum
{
    MTLTextureType2D = 2,
    MTLTextureType2DMultisample = 4,
    MTLTextureTypeCube = 5,
    MTLTextureType3D = 7
};

struct MTLRegion
{
    int x, y, z, width, height, depth;
};
inline MTLRegion MTLRegionMake2D(int x, int y, int width, int height)
{
    return { x, y, 0, width, height, 1 };
}
inline MTLRegion MTLRegionMake3D(int x, int y, int z, int width, int height, int depth)
{
    return { x, y, z, width, height, depth };
}

// Bytes a texel of the pixel format takes; 0 for the block-compressed formats, whose bytes are not kept.
int MTLPixelFormatBytesPerTexel(int pixelFormat);
// Calls that broke Metal's rules on regions or row sizes (each also logged as a "violation:" line).
int MTLViolationCount();

class MTLTexture : public MTLObject, public std::enable_shared_from_this<MTLTexture>
{
public:
    explicit MTLTexture(const MTLTextureDescriptor& desc);
    const MTLTextureDescriptor& descriptor() const { return m_Desc; }
    int width() const { return m_Desc.width; }
    int height() const { return m_Desc.height; }
    int depth() const { return m_Desc.depth; }
    int pixelFormat() const { return m_Desc.pixelFormat; }
    int textureType() const { return m_Desc.textureType; }
    int mipmapLevelCount() const { return m_Desc.mipmapLevelCount; }
    int sampleCount() const { return m_Desc.sampleCount; }
    int sliceCount() const;
    // Bytes of one level of one slice, rows bottom first as written, depth slices one after another.
    std::vector<uint8_t>& levelBytes(int level, int slice);

    void replaceRegion(const MTLRegion& region, int level, int slice, const void* bytes, size_t bytesPerRow,
                       size_t bytesPerImage);
    void replaceRegion(const MTLRegion& region, int level, const void* bytes, size_t bytesPerRow);
    void getBytes(void* bytes, size_t bytesPerRow, const MTLRegion& region, int level);

private:
    // False (with the violation logged) when the region does not lie inside the level and slice.
    bool CheckRegion(const char* selector, const MTLRegion& region, int level, int slice) const;

    MTLTextureDescriptor m_Desc;
    std::vector<std::vector<uint8_t>> m_Levels; // slice-major
};

enum MTLSamplerMinMagFilter
{
    MTLSamplerMinMagFilterNearest = 0,
    MTLSamplerMinMagFilterLinear = 1
};

enum MTLSamplerMipFilter
{
    MTLSamplerMipFilterNotMipmapped = 0,
    MTLSamplerMipFilterNearest = 1,
    MTLSamplerMipFilterLinear = 2
};

enum MTLSamplerAddressMode
{
    MTLSamplerAddressModeClampToEdge = 0,
    MTLSamplerAddressModeMirrorClampToEdge = 1,
    MTLSamplerAddressModeRepeat = 2,
    MTLSamplerAddressModeMirrorRepeat = 3
};

struct MTLSamplerDescriptor
{
    int minFilter = MTLSamplerMinMagFilterNearest;
    int magFilter = MTLSamplerMinMagFilterNearest;
    int mipFilter = MTLSamplerMipFilterNotMipmapped;
    int maxAnisotropy = 1;
    int rAddressMode = MTLSamplerAddressModeClampToEdge;
    int sAddressMode = MTLSamplerAddressModeClampToEdge;
    int tAddressMode = MTLSamplerAddressModeClampToEdge;
    std::string label;
};

class MTLSamplerState : public MTLObject
{
public:
    explicit MTLSamplerState(const MTLSamplerDescriptor& desc) : MTLObject("MTLSamplerState"), m_Desc(desc) {}
    const MTLSamplerDescriptor& descriptor() const { return m_Desc; }

private:
    MTLSamplerDescriptor m_Desc;
};

enum MTLLoadAction
{
    MTLLoadActionDontCare = 0,
    MTLLoadActionLoad = 1,
    MTLLoadActionClear = 2
};

enum MTLStoreAction
{
    MTLStoreActionDontCare = 0,
    MTLStoreActionStore = 1,
    MTLStoreActionMultisampleResolve = 2
};

struct MTLRenderPassAttachmentDescriptor
{
    std::shared_ptr<MTLTexture> texture;
    std::shared_ptr<MTLTexture> resolveTexture;
    int level = 0;
    int slice = 0;
    int loadAction = MTLLoadActionDontCare;
    int storeAction = MTLStoreActionDontCare;
    double clearColor[4] = { 0, 0, 0, 1 };
    double clearDepth = 1.0;
    uint32_t clearStencil = 0;
};

struct MTLRenderPassDescriptor
{
    MTLRenderPassAttachmentDescriptor colorAttachments[8];
    MTLRenderPassAttachmentDescriptor depthAttachment;
    MTLRenderPassAttachmentDescriptor stencilAttachment;
};

struct MTLViewport
{
    double originX, originY, width, height, znear, zfar;
};

struct MTLScissorRect
{
    int x, y, width, height;
};

// Pipelines: blending per colour attachment, attachment formats, the vertex layout and the two functions.
struct MTLRenderPipelineColorAttachmentDescriptor
{
    int pixelFormat = 0;
    bool blendingEnabled = false;
    int rgbBlendOperation = 0;
    int alphaBlendOperation = 0;
    int sourceRGBBlendFactor = 1;
    int sourceAlphaBlendFactor = 1;
    int destinationRGBBlendFactor = 0;
    int destinationAlphaBlendFactor = 0;
    int writeMask = 15;
};

struct MTLVertexAttributeDescriptor
{
    int format = 0; // 0: invalid, the attribute is not used
    int offset = 0;
    int bufferIndex = 0;
};

enum
{
    MTLVertexStepFunctionConstant = 0,
    MTLVertexStepFunctionPerVertex = 1
};

struct MTLVertexBufferLayoutDescriptor
{
    int stride = 0; // 0: no layout
    int stepFunction = MTLVertexStepFunctionPerVertex;
    int stepRate = 1;
};

struct MTLVertexDescriptor
{
    MTLVertexAttributeDescriptor attributes[31];
    MTLVertexBufferLayoutDescriptor layouts[31];
};

struct MTLRenderPipelineDescriptor
{
    MTLRenderPipelineColorAttachmentDescriptor colorAttachments[8];
    int depthAttachmentPixelFormat = 0;
    int stencilAttachmentPixelFormat = 0;
    int sampleCount = 1;
    std::shared_ptr<MTLFunction> vertexFunction;
    std::shared_ptr<MTLFunction> fragmentFunction;
    std::string label;
    MTLVertexDescriptor vertexDescriptor;
};

class MTLRenderPipelineState : public MTLObject
{
public:
    explicit MTLRenderPipelineState(const MTLRenderPipelineDescriptor& desc)
        : MTLObject("MTLRenderPipelineState"), m_Desc(desc)
    {
    }
    const MTLRenderPipelineDescriptor& descriptor() const { return m_Desc; }

private:
    MTLRenderPipelineDescriptor m_Desc;
};

struct MTLStencilDescriptor
{
    int stencilCompareFunction = 7; // Always
    int stencilFailureOperation = 0;
    int depthFailureOperation = 0;
    int depthStencilPassOperation = 0;
    uint32_t readMask = 0xFF;
    uint32_t writeMask = 0xFF;
};

struct MTLDepthStencilDescriptor
{
    int depthCompareFunction = 7;
    bool depthWriteEnabled = false;
    std::shared_ptr<MTLStencilDescriptor> frontFaceStencil; // null: stencil off on that face
    std::shared_ptr<MTLStencilDescriptor> backFaceStencil;
    std::string label;
};

class MTLDepthStencilState : public MTLObject
{
public:
    explicit MTLDepthStencilState(const MTLDepthStencilDescriptor& desc)
        : MTLObject("MTLDepthStencilState"), m_Desc(desc)
    {
    }
    const MTLDepthStencilDescriptor& descriptor() const { return m_Desc; }

private:
    MTLDepthStencilDescriptor m_Desc;
};

// The next pipeline creations fail (with this error) until the count is used up.
void MTLFailNextPipelines(int count, const std::string& description, const std::string& failureReason);
int MTLPipelinesCreated();
int MTLDepthStencilStatesCreated();

enum
{
    MTLPrimitiveTypePoint = 0,
    MTLPrimitiveTypeLine = 1,
    MTLPrimitiveTypeLineStrip = 2,
    MTLPrimitiveTypeTriangle = 3,
    MTLPrimitiveTypeTriangleStrip = 4
};

class MTLRenderCommandEncoder : public MTLObject
{
public:
    MTLRenderCommandEncoder() : MTLObject("MTLRenderCommandEncoder") {}
    void setRenderPipelineState(const MTLRenderPipelineState* state);
    void setDepthStencilState(const MTLDepthStencilState* state);
    void setStencilReferenceValue(uint32_t value);
    void setCullMode(int mode);
    void setFrontFacingWinding(int winding); // 0 clockwise, 1 counter-clockwise
    void setDepthBias(float bias, float slopeScale, float clamp);
    void setTriangleFillMode(int mode); // 0 fill, 1 lines
    void drawPrimitives(int primitiveType, size_t vertexStart, size_t vertexCount);
    // Index type 0: 16-bit.
    void drawIndexedPrimitives(int primitiveType, size_t indexCount, int indexType, const MTLBuffer* indexBuffer,
                               size_t indexBufferOffset);
    void setViewport(const MTLViewport& viewport);
    void setScissorRect(const MTLScissorRect& rect);
    void setVertexBuffer(const MTLBuffer* buffer, size_t offset, int index);
    void setFragmentBuffer(const MTLBuffer* buffer, size_t offset, int index);
    void setVertexTexture(const MTLTexture* texture, int index);
    void setFragmentTexture(const MTLTexture* texture, int index);
    void setVertexSamplerState(const MTLSamplerState* sampler, int index);
    void setFragmentSamplerState(const MTLSamplerState* sampler, int index);
    void endEncoding();
};

class MTLBlitCommandEncoder : public MTLObject
{
public:
    MTLBlitCommandEncoder() : MTLObject("MTLBlitCommandEncoder") {}
    void generateMipmapsForTexture(const MTLTexture* texture);
    // Copies the texels at once (the layer has no GPU timeline); both textures must have one texel size.
    void copyFromTexture(MTLTexture* source, int sourceSlice, int sourceLevel, const MTLRegion& sourceRegion,
                         MTLTexture* destination, int destinationSlice, int destinationLevel, int destinationX,
                         int destinationY);
    void endEncoding();
};

class MTLCommandBuffer : public MTLObject
{
public:
    MTLCommandBuffer() : MTLObject("MTLCommandBuffer") {}
    ~MTLCommandBuffer() override;
    std::shared_ptr<MTLRenderCommandEncoder> renderCommandEncoderWithDescriptor(const MTLRenderPassDescriptor& desc);
    std::shared_ptr<MTLBlitCommandEncoder> blitCommandEncoder();
    void presentDrawable(const MTLObject* drawable);
    // Handlers run on a layer thread once the buffer completes (MTLCompleteCommandBuffer).
    void addCompletedHandler(std::function<void(MTLCommandBuffer*)> handler);
    void commit();
    void waitUntilCompleted();
    bool committed() const { return m_Committed; }

private:
    friend void MTLCompleteCommandBuffer(const std::shared_ptr<MTLCommandBuffer>& buffer);
    std::vector<std::function<void(MTLCommandBuffer*)>> m_Handlers;
    bool m_Committed = false;
    bool m_Completed = false;
};

// Completes a committed buffer as the GPU would: its handlers run on a layer thread, joined before this returns.
void MTLCompleteCommandBuffer(const std::shared_ptr<MTLCommandBuffer>& buffer);

class MTLCommandQueue : public MTLObject
{
public:
    MTLCommandQueue() : MTLObject("MTLCommandQueue") {}
    std::shared_ptr<MTLCommandBuffer> commandBuffer();
};

