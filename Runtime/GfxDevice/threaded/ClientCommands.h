#pragma once

// The command stream between the device client and its worker: the 32-bit command ids and the fixed argument
// records of the commands that are carried. Every record size lives here; items are whole 32-bit words, and
// pointers take 8 bytes on this platform.
#include <cstdint>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Mesh/MeshBuffers.h"
#include "Runtime/Math/Matrix4x4.h"

class GpuProgram;
class GpuProgramParameters;
class ImageReference;
struct CreateGpuProgramOutput;

enum ClientCommand
{
    kClientCmd_InvalidateState = 10001,
    kClientCmd_SetMaxBufferedFrames = 10003,
    kClientCmd_Clear = 10004,
    kClientCmd_SetUserBackfaceMode = 10005,
    kClientCmd_SetForceCullMode = 10006,
    kClientCmd_SetInvertProjectionMatrix = 10007,
    kClientCmd_CreateBlendState = 10009,
    kClientCmd_CreateDepthState = 10010,
    kClientCmd_CreateStencilState = 10011,
    kClientCmd_CreateRasterState = 10012,
    kClientCmd_SetBlendState = 10013,
    kClientCmd_SetDepthState = 10014,
    kClientCmd_SetStencilState = 10015,
    kClientCmd_SetRasterState = 10016,
    kClientCmd_SetSRGBWrite = 10017,
    kClientCmd_SetWorldMatrix = 10018,
    kClientCmd_SetViewMatrix = 10019,
    kClientCmd_SetProjectionMatrix = 10020,
    kClientCmd_SetLODFade = 10021,
    kClientCmd_SetFFLightmapScaleOffset = 10022,
    kClientCmd_SetBackfaceMode = 10023,
    kClientCmd_SetFFLighting = 10024,
    kClientCmd_SetFFMaterial = 10025,
    kClientCmd_SetFFColor = 10026,
    kClientCmd_SetViewport = 10027,
    kClientCmd_SetScissorRect = 10028,
    kClientCmd_DisableScissor = 10029,
    kClientCmd_CreateTextureCombiners = 10030,
    kClientCmd_DeleteTextureCombiners = 10031,
    kClientCmd_SetTextureCombiners = 10032,
    kClientCmd_SetTexture = 10033,
    kClientCmd_SetTextureParams = 10034,
    kClientCmd_SetMaterialProperties = 10035,
    kClientCmd_CreateGpuProgram = 10036,
    kClientCmd_SetShadersMainThread = 10037,
    kClientCmd_DestroySubProgram = 10038,
    kClientCmd_SetConstantBufferInfo = 10039,
    kClientCmd_DisableLights = 10040,
    kClientCmd_SetLight = 10041,
    kClientCmd_SetAmbient = 10042,
    kClientCmd_EnableFFFog = 10043,
    kClientCmd_DisableFFFog = 10044,
    kClientCmd_EndGeometryJobFrame = 10045,
    kClientCmd_SyncGeometryJob = 10046,
    kClientCmd_ScheduleGeometryJobsInternal = 10047,
    kClientCmd_BeginDynamicBatching = 10048,
    kClientCmd_AddStaticBatchStats = 10049,
    kClientCmd_DynamicBatchMesh = 10050,
    kClientCmd_DynamicBatchBillboards = 10051,
    kClientCmd_DynamicBatchSprite = 10052,
    kClientCmd_EndDynamicBatching = 10053,
    kClientCmd_AddBatchingStats = 10054,
    kClientCmd_AddSetPassStat = 10055,
    kClientCmd_ReleaseSharedMeshData = 10056,
    kClientCmd_ReleaseSharedTextureData = 10057,
    kClientCmd_CreateGPUSkinPoseBuffer = 10058,
    kClientCmd_DeleteGPUSkinPoseBuffer = 10059,
    kClientCmd_UpdateSkinPoseBuffer = 10060,
    kClientCmd_SkinOnGPU = 10061,
    kClientCmd_CreateRenderColorSurface = 10062,
    kClientCmd_CreateRenderDepthSurface = 10063,
    kClientCmd_DestroyRenderSurface = 10064,
    kClientCmd_DiscardContents = 10065,
    kClientCmd_SetRenderTargets = 10066,
    kClientCmd_ResolveColorSurface = 10067,
    kClientCmd_ResolveDepthIntoTexture = 10068,
    kClientCmd_SetSurfaceFlags = 10069,
    kClientCmd_RegisterNativeTexture = 10070,
    kClientCmd_UnregisterNativeTexture = 10071,
    kClientCmd_UploadTexture2D = 10072,
    kClientCmd_UploadTextureSubData2D = 10073,
    kClientCmd_UploadTextureCube = 10074,
    kClientCmd_UploadTexture3D = 10075,
    kClientCmd_DeleteTexture = 10076,
    kClientCmd_CreateSparseTexture = 10077,
    kClientCmd_UploadSparseTextureTile = 10078,
    kClientCmd_BeginFrame = 10079,
    kClientCmd_EndFrame = 10080,
    kClientCmd_PresentFrame = 10081,
    kClientCmd_FinishRendering = 10083,
    kClientCmd_InsertCPUFence = 10084,
    kClientCmd_ImmediateVertex = 10085,
    kClientCmd_ImmediateNormal = 10086,
    kClientCmd_ImmediateColor = 10087,
    kClientCmd_ImmediateTexCoordAll = 10088,
    kClientCmd_ImmediateTexCoord = 10089,
    kClientCmd_ImmediateBegin = 10090,
    kClientCmd_ImmediateEnd = 10091,
    kClientCmd_CaptureScreenshot = 10092,
    kClientCmd_ReadbackImage = 10093,
    kClientCmd_GrabIntoRenderTexture = 10094,
    kClientCmd_SetActiveContext = 10095,
    kClientCmd_ResetFrameStats = 10096,
    kClientCmd_BeginFrameStats = 10097,
    kClientCmd_EndFrameStats = 10098,
    kClientCmd_SaveDrawStats = 10099,
    kClientCmd_RestoreDrawStats = 10100,
    kClientCmd_SynchronizeStats = 10101,
    kClientCmd_SetGlobalDepthBias = 10102,
    kClientCmd_SetWireframe = 10104,
    kClientCmd_Quit = 10105,
    kClientCmd_CreateIndexBuffer = 10106,
    kClientCmd_UpdateIndexBuffer = 10107,
    kClientCmd_EndWriteIndices = 10108,
    kClientCmd_DeleteIndexBuffer = 10109,
    kClientCmd_CreateVertexBuffer = 10110,
    kClientCmd_UpdateVertexBuffer = 10111,
    kClientCmd_EndWriteVertices = 10112,
    kClientCmd_DeleteVertexBuffer = 10113,
    kClientCmd_GetVertexDeclaration = 10114,
    kClientCmd_DrawBuffers = 10115,
    kClientCmd_DynamicVBOChunk = 10116,
    kClientCmd_DynamicVBODrawChunk = 10117,
    kClientCmd_CallDisplayList = 10118,
    kClientCmd_DisplayListEnd = 10119,
    kClientCmd_ReleaseThreadOwnership = 10126,
    kClientCmd_AcquireThreadOwnership = 10127,
    kClientCmd_InsertCustomMarker = 10137,
    kClientCmd_SetComputeBufferData = 10138,
    kClientCmd_GetComputeBufferData = 10139,
    kClientCmd_CopyComputeBufferCount = 10140,
    kClientCmd_SetRandomWriteTargetTexture = 10141,
    kClientCmd_SetRandomWriteTargetBuffer = 10142,
    kClientCmd_ClearRandomWriteTargets = 10143,
    kClientCmd_CreateComputeProgram = 10144,
    kClientCmd_DestroyComputeProgram = 10145,
    kClientCmd_CreateComputeConstantBuffers = 10146,
    kClientCmd_DestroyComputeConstantBuffers = 10147,
    kClientCmd_CreateComputeBuffer = 10148,
    kClientCmd_DestroyComputeBuffer = 10149,
    kClientCmd_UpdateComputeConstantBuffers = 10150,
    kClientCmd_SetComputeProgram = 10151,
    kClientCmd_UpdateComputeResources = 10152,
    kClientCmd_DispatchComputeProgram = 10153,
    kClientCmd_DrawNullGeometry = 10154,
    kClientCmd_DrawNullGeometryIndirect = 10155,
    kClientCmd_SetStereoTarget = 10158,
    kClientCmd_SetTextureName = 10159,
    kClientCmd_SetRenderSurfaceName = 10160,
    kClientCmd_SetVertexBufferName = 10161,
    kClientCmd_SetIndexBufferName = 10162,
    kClientCmd_SetGpuProgramName = 10163,
    kClientCmd_SetDisplayTarget = 10164,
};

// Fixed argument records, written and read as one item each.
struct GfxCmdClear
{
    uint32_t clearFlags;
    float color[4];
    float depth;
    uint32_t stencil;
};

struct GfxCmdSetFFLighting
{
    uint8_t on;
    uint8_t separateSpecular;
    uint8_t zero[2];
    int32_t colorMaterial;
};

struct GfxCmdSetTexture
{
    int32_t shaderType;
    int32_t unit;
    int32_t samplerUnit;
    TextureID texture;
    int32_t dimension;
    float bias;
};

struct GfxCmdSetTextureParams
{
    TextureID texture;
    int32_t dimension;
    int32_t filter;
    int32_t wrap;
    int32_t anisoLevel;
    uint8_t hasMipMap;
    uint8_t zero[3];
    int32_t colorSpace;
};

struct GfxCmdUploadTexture2D
{
    TextureID texture;
    int32_t dimension;
    int32_t size;
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t mipCount;
    uint32_t uploadFlags;
    int32_t usageMode;
    int32_t colorSpace;
};

struct GfxCmdCreateGpuProgram
{
    const char* source;
    CreateGpuProgramOutput* output;
    GpuProgram** result;
};

struct GfxCmdImmediateBegin
{
    int32_t type;
    int32_t hasChannels;
};

struct GfxCmdPresentFrame
{
    uint8_t signalPresent;
    uint8_t hasChannels;
    uint8_t zero[2];
    int32_t frame;
};

struct GfxCmdCaptureScreenshot
{
    int32_t left;
    int32_t bottom;
    int32_t width;
    int32_t height;
    uint8_t* rgba32;
    bool* result;
};

struct GfxCmdReadbackImage
{
    ImageReference* image;
    int32_t left;
    int32_t bottom;
    int32_t width;
    int32_t height;
    int32_t destX;
    int32_t destY;
    bool* result;
};

struct GfxCmdVector3
{
    float x, y, z;
};

struct GfxCmdImmediateTexCoord
{
    int32_t unit;
    float x, y, z;
};

enum
{
    kGfxCmdClearSize = 28,
    kGfxCmdSetFFLightingSize = 8,
    kGfxCmdSetTextureSize = 24,
    kGfxCmdSetTextureParamsSize = 28,
    kGfxCmdUploadTexture2DSize = 40,
    kGfxCmdCreateGpuProgramSize = 3 * sizeof(void*),
    kGfxCmdImmediateBeginSize = 8,
    kGfxCmdPresentFrameSize = 8,
    kGfxCmdCaptureScreenshotSize = 16 + 2 * sizeof(void*),
    kGfxCmdReadbackImageSize = 24 + 2 * sizeof(void*),
};

static_assert(sizeof(GfxCmdClear) == kGfxCmdClearSize, "record size");
static_assert(sizeof(GfxCmdSetFFLighting) == kGfxCmdSetFFLightingSize, "record size");
static_assert(sizeof(GfxCmdSetTexture) == kGfxCmdSetTextureSize, "record size");
static_assert(sizeof(GfxCmdSetTextureParams) == kGfxCmdSetTextureParamsSize, "record size");
static_assert(sizeof(GfxCmdUploadTexture2D) == kGfxCmdUploadTexture2DSize, "record size");
static_assert(sizeof(GfxCmdCreateGpuProgram) == kGfxCmdCreateGpuProgramSize, "record size");
static_assert(sizeof(GfxCmdImmediateBegin) == kGfxCmdImmediateBeginSize, "record size");
static_assert(sizeof(GfxCmdPresentFrame) == kGfxCmdPresentFrameSize, "record size");
static_assert(sizeof(GfxCmdCaptureScreenshot) == kGfxCmdCaptureScreenshotSize, "record size");
static_assert(sizeof(GfxCmdReadbackImage) == kGfxCmdReadbackImageSize, "record size");

struct GfxMaterialParams
{
    Vector4f ambient;
    Vector4f diffuse;
    Vector4f specular;
    Vector4f emissive;
    float shininess;
};

struct GfxCmdCreateTextureCombiners
{
    void* record;
    int32_t count;
    uint8_t hasVertexColor;
    uint8_t usesAddSpecular;
    uint8_t zero[2];
};

struct GfxCmdUploadTextureSubData2D
{
    TextureID texture;
    int32_t size;
    int32_t mipLevel;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t colorSpace;
};

struct GfxCmdUploadTextureCube
{
    TextureID texture;
    int32_t size;
    int32_t faceDataSize;
    int32_t faceSize;
    int32_t format;
    int32_t mipCount;
    uint32_t uploadFlags;
    int32_t colorSpace;
};

struct GfxCmdUploadTexture3D
{
    TextureID texture;
    int32_t size;
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t format;
    int32_t mipCount;
    uint32_t uploadFlags;
};

struct GfxCmdCreateSparseTexture
{
    TextureID texture;
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t mipCount;
    int32_t colorSpace;
    void* result;
};

struct GfxCmdUploadSparseTextureTile
{
    TextureID texture;
    int32_t tileX;
    int32_t tileY;
    int32_t mip;
    int32_t size;
    int32_t rowValue;
};

// The native handle is pointer-sized here, so it follows the zero word.
struct GfxCmdRegisterNativeTexture
{
    TextureID texture;
    int32_t zero;
    intptr_t nativeTex;
};

struct GfxCmdSetShaders
{
    GpuProgram* programs[kShaderTypeCount];
    const GpuProgramParameters* params[kShaderTypeCount];
    int32_t sizes[kShaderTypeCount];
};

struct GfxCmdUpdateBuffer
{
    void* buffer;
    int32_t mode;
    int32_t label;
    int32_t size;
    uint32_t flags;
    int32_t hasData;
};

struct GfxCmdEndWriteBuffer
{
    void* buffer;
    uint32_t offset;
    uint32_t size;
};

struct GfxCmdDrawBuffers
{
    IndexBuffer* indexBuffer;
    int32_t streamCount;
    int32_t rangeCount;
    VertexDeclaration* declaration;
    uint8_t channels[36];
};

struct GfxCmdBeginDynamicBatching
{
    uint8_t channels[36];
    uint32_t channelMask;
    uint32_t stride;
    VertexDeclaration* declaration;
    uint32_t maxVertices;
    uint32_t maxIndices;
    int32_t topology;
};

struct GfxCmdDynamicBatchMesh
{
    Matrix4x4f matrix;
    VertexBufferData vertexData;
    uint32_t firstVertex;
    uint32_t vertexCount;
    const uint16_t* indices;
    uint32_t indexCount;
    uint32_t transformFlags;
};

struct GfxCmdDynamicBatchSprite
{
    Matrix4x4f matrix;
    const SpriteVertex* vertices;
    uint32_t vertexCount;
    const uint16_t* indices;
    uint32_t indexCount;
    uint32_t color;
};

struct GfxCmdSkinOnGPU
{
    VertexStreamSource source;
    VertexBuffer* sourceSkin;
    GPUSkinPoseBuffer* poseBuffer;
    VertexBuffer* destination;
    int32_t vertexCount;
    int32_t bonesPerVertex;
    uint32_t channelMask;
    uint32_t lastThisFrame;
};

struct GfxCmdCreateRenderColorSurface
{
    TextureID texture;
    int32_t width;
    int32_t height;
    int32_t samples;
    int32_t depth;
    int32_t dimension;
    int32_t format;
    uint32_t createFlags;
};

struct GfxCmdCreateRenderDepthSurface
{
    TextureID texture;
    int32_t width;
    int32_t height;
    int32_t samples;
    int32_t dimension;
    int32_t depthFormat;
    uint32_t createFlags;
};

struct GfxCmdGrabIntoRenderTexture
{
    RenderSurfaceBase* source;
    RenderSurfaceBase* depth;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

struct GfxCmdConstantBufferUpdate
{
    void* record;
    uint32_t size;
    uint32_t offset;
    int32_t bindPoint;
};

struct GfxCmdSetLight
{
    int32_t index;
};

enum
{
    kGfxCmdMaterialParamsSize = 68,
    kGfxCmdFogParamsSize = 32,
    kGfxCmdVertexLightSize = 64,
    kGfxCmdUploadTextureSubData2DSize = 36,
    kGfxCmdUploadTextureCubeSize = 32,
    kGfxCmdUploadTexture3DSize = 32,
    kGfxCmdUploadSparseTextureTileSize = 24,
    kGfxCmdCreateRenderColorSurfaceSize = 32,
    kGfxCmdCreateRenderDepthSurfaceSize = 28,
    kGfxCmdChannelAssignsSize = 36,
    kGfxCmdVertexChannelsInfoSize = 32,
    kGfxCmdDrawBuffersRangeSize = 24,
    // At most this many entries in one compute resource or buffer list.
    kGfxCmdMaxComputeListEntries = 16,
};

static_assert(sizeof(GfxMaterialParams) == kGfxCmdMaterialParamsSize, "record size");
static_assert(sizeof(GfxFogParams) == kGfxCmdFogParamsSize, "record size");
static_assert(sizeof(GfxVertexLight) == kGfxCmdVertexLightSize, "record size");
static_assert(sizeof(GfxCmdUploadTextureSubData2D) == kGfxCmdUploadTextureSubData2DSize, "record size");
static_assert(sizeof(GfxCmdUploadTextureCube) == kGfxCmdUploadTextureCubeSize, "record size");
static_assert(sizeof(GfxCmdUploadTexture3D) == kGfxCmdUploadTexture3DSize, "record size");
static_assert(sizeof(GfxCmdUploadSparseTextureTile) == kGfxCmdUploadSparseTextureTileSize, "record size");
static_assert(sizeof(GfxCmdCreateRenderColorSurface) == kGfxCmdCreateRenderColorSurfaceSize, "record size");
static_assert(sizeof(GfxCmdCreateRenderDepthSurface) == kGfxCmdCreateRenderDepthSurfaceSize, "record size");
static_assert(sizeof(DrawBuffersRange) == kGfxCmdDrawBuffersRangeSize, "record size");
static_assert(sizeof(GfxCmdCreateSparseTexture) == 24 + sizeof(void*), "record size");
static_assert(sizeof(GfxCmdUpdateBuffer) % 4 == 0 && sizeof(GfxCmdDrawBuffers) % 4 == 0, "whole words");
