#pragma once

// The rigid-body kit: start-up, shutdown, the engine's allocator and error callbacks, the SDK object and materials.

#include <cstddef>
#include <cstdint>

#include "Platform/RigidBodyKit/KitGeometry.h"

namespace rbk
{
// The one interface version the kit offers; creation with any other fails.
const uint32_t kKitVersion = 0x3030100;

enum ErrorCode
{
    eNO_ERROR = 0,
    eDEBUG_INFO = 1,
    eDEBUG_WARNING = 2,
    eINVALID_PARAMETER = 4,
    eINVALID_OPERATION = 8,
    eOUT_OF_MEMORY = 16,
    eINTERNAL_ERROR = 32,
    eABORT = 64,
    ePERF_WARNING = 128,
    eMASK_ALL = -1
};

// Every allocation of the kit, Bullet's included, goes through this; blocks must be 16-byte aligned. Called from
// any thread.
class AllocatorCallback
{
public:
    virtual ~AllocatorCallback() {}
    virtual void* allocate(size_t size, const char* typeName, const char* filename, int line) = 0;
    virtual void deallocate(void* ptr) = 0;
};

// Errors and warnings of the kit, among them every refused argument. Called from any thread.
class ErrorCallback
{
public:
    virtual ~ErrorCallback() {}
    virtual void reportError(ErrorCode code, const char* message, const char* file, int line) = 0;
};

// The engine allocator under kMemPhysics, 16-byte aligned.
class DefaultAllocator : public AllocatorCallback
{
public:
    void* allocate(size_t size, const char* typeName, const char* filename, int line) override;
    void deallocate(void* ptr) override;
};

class Foundation
{
public:
    virtual void release() = 0;
    virtual ErrorCallback& getErrorCallback() = 0;
    virtual AllocatorCallback& getAllocatorCallback() = 0;
    // Codes outside the mask are not reported.
    virtual void setErrorLevel(ErrorCode mask = eMASK_ALL) = 0;
    virtual ErrorCode getErrorLevel() const = 0;

protected:
    virtual ~Foundation() {}
};

// One foundation per process at a time (Bullet's allocation hooks are process-wide); null on failure.
Foundation* CreateFoundation(uint32_t version, AllocatorCallback& allocator, ErrorCallback& errorCallback);
// The live foundation, or null.
Foundation* GetFoundation();

struct TolerancesScale
{
    float length = 1.0f;
    float mass = 1000.0f;
    float speed = 10.0f;
    bool isValid() const { return length > 0.0f && mass > 0.0f && speed > 0.0f; }
};

enum CombineMode : int
{
    eAVERAGE = 0,
    eMIN = 1,
    eMULTIPLY = 2,
    eMAX = 3
};

enum MaterialFlag
{
    eDISABLE_FRICTION = 1,
    eDISABLE_STRONG_FRICTION = 2
};

// Friction and restitution of surfaces; applied per contact, combined with the higher of the two modes.
class Material
{
public:
    virtual void release() = 0;
    virtual void setDynamicFriction(float coefficient) = 0;
    virtual float getDynamicFriction() const = 0;
    virtual void setStaticFriction(float coefficient) = 0;
    virtual float getStaticFriction() const = 0;
    virtual void setRestitution(float restitution) = 0;
    virtual float getRestitution() const = 0;
    virtual void setFlag(MaterialFlag flag, bool value) = 0;
    virtual uint32_t getFlags() const = 0;
    virtual void setFrictionCombineMode(CombineMode mode) = 0;
    virtual CombineMode getFrictionCombineMode() const = 0;
    virtual void setRestitutionCombineMode(CombineMode mode) = 0;
    virtual CombineMode getRestitutionCombineMode() const = 0;

    void* userData = nullptr;

protected:
    virtual ~Material() {}
};

// Byte streams for cooked meshes.
class InputStream
{
public:
    virtual ~InputStream() {}
    // Copies up to count bytes; returns how many were copied.
    virtual uint32_t read(void* dest, uint32_t count) = 0;
};

class OutputStream
{
public:
    virtual ~OutputStream() {}
    // Returns how many bytes were written.
    virtual uint32_t write(const void* src, uint32_t count) = 0;
};

class Scene;
struct SceneDesc;
class RigidStatic;
class RigidDynamic;

// The SDK object: creates scenes, actors and materials.
class Physics
{
public:
    virtual void release() = 0;
    virtual Foundation& getFoundation() = 0;
    virtual const TolerancesScale& getTolerancesScale() const = 0;

    // Null (with an error) when the description is invalid.
    virtual Scene* createScene(const SceneDesc& desc) = 0;
    virtual uint32_t getNbScenes() const = 0;

    // Actors start outside any scene; null (with an error) for a non-finite pose.
    virtual RigidStatic* createRigidStatic(const Pose& pose) = 0;
    virtual RigidDynamic* createRigidDynamic(const Pose& pose) = 0;

    // A mesh from a stream the cooker wrote (either byte order); null (with an error) for anything else. The caller
    // holds the one reference.
    virtual ConvexMesh* createConvexMesh(InputStream& stream) = 0;
    virtual TriangleMesh* createTriangleMesh(InputStream& stream) = 0;
    // Null (with an error) for an invalid description. The caller holds the one reference.
    virtual HeightField* createHeightField(const HeightFieldDesc& desc) = 0;

    // Null on failure. The first material created is the default: getMaterials(buffer, 1, 0) returns it while it
    // lives.
    virtual Material* createMaterial(float staticFriction, float dynamicFriction, float restitution) = 0;
    virtual uint32_t getNbMaterials() const = 0;
    virtual uint32_t getMaterials(Material** buffer, uint32_t bufferSize, uint32_t startIndex = 0) const = 0;

protected:
    virtual ~Physics() {}
};

// Null on failure (a reported error). One SDK per foundation.
Physics* CreateBasePhysics(uint32_t version, Foundation& foundation, const TolerancesScale& scale,
                           bool trackOutstandingAllocations = false, void* profileZoneManager = nullptr);
Physics* GetPhysics();

// Optional parts of the SDK; registering them changes nothing (height fields are always available, articulations,
// cloth and particles come later).
void RegisterArticulations(Physics& physics);
void RegisterHeightFields(Physics& physics);
void RegisterCloth(Physics& physics);
void RegisterParticles(Physics& physics);

// Extensions (mass properties and the other helpers of RigidBodyExt).
bool InitExtensions(Physics& physics);
void CloseExtensions();

enum class Platform
{
    eWINDOWS = 0,
    eXBOX360 = 1,
    ePLAYSTATION3 = 2,
    eARM = 3
};

struct CookingParams
{
    explicit CookingParams(const TolerancesScale& scale) : scale(scale) {}
    Platform targetPlatform = Platform::eARM;
    float skinWidth = 0.025f;
    float areaTestEpsilon = 0.06f;
    TolerancesScale scale;
    bool suppressTriangleMeshRemapTable = false;
    bool buildTriangleAdjacencies = false;
    uint32_t meshPreprocessParams = 0;
    float meshWeldTolerance = 0.0f;
    float meshSizePerformanceTradeOff = 0.55f;
};

// A strided array handed to the cooker.
struct BoundedData
{
    uint32_t count = 0;
    uint32_t stride = 0;
    const void* data = nullptr;
};

enum ConvexFlag
{
    eCONVEX_16_BIT_INDICES = 1,
    eCOMPUTE_CONVEX = 4
};

// Points of a convex mesh; the hull is computed from them (eCOMPUTE_CONVEX is required) and reduced to at most
// vertexLimit (4..256) vertices that still hold every point.
struct ConvexMeshDesc
{
    BoundedData points;
    BoundedData polygons;
    BoundedData indices;
    uint32_t flags = 0;
    uint16_t vertexLimit = 256;
    bool isValid() const;
};

enum MeshFlag
{
    eFLIPNORMALS = 1,
    e16_BIT_INDICES = 2
};

// Points and triangles of a triangle mesh (16-bit indices required); eFLIPNORMALS swaps two indices of every
// triangle.
struct TriangleMeshDesc
{
    BoundedData points;
    BoundedData triangles;
    uint32_t flags = 0;
    const uint16_t* materialIndices = nullptr;
    float convexEdgeThreshold = 0.001f;
    bool isValid() const;
};

// Turns mesh descriptions into streams for Physics::createConvexMesh / createTriangleMesh. The stream's byte order
// follows the target platform (big-endian for eXBOX360 and ePLAYSTATION3). Thread-safe only under the caller's lock
// when the parameters change.
class Cooking
{
public:
    virtual void release() = 0;
    virtual const CookingParams& getParams() const = 0;
    virtual void setParams(const CookingParams& params) = 0;
    // False (with an error, nothing written) for an invalid description or a degenerate hull.
    virtual bool cookConvexMesh(const ConvexMeshDesc& desc, OutputStream& stream) const = 0;
    virtual bool cookTriangleMesh(const TriangleMeshDesc& desc, OutputStream& stream) const = 0;

protected:
    virtual ~Cooking() {}
};

Cooking* CreateCooking(uint32_t version, Foundation& foundation, const CookingParams& params);

// Vehicles come in a later batch: start-up succeeds.
bool InitVehicleSDK(Physics& physics);
void CloseVehicleSDK();

// Reports through the foundation's error callback (nothing without a foundation or below its error level).
void ReportError(ErrorCode code, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
} // namespace rbk
