// Internal-call bindings of KorvaEngine.MeshFilter, Mesh, Renderer, Graphics and Screen.
#include <algorithm>
#include <cstdint>

#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/DrawGUITexture.h"
#include "Runtime/GameCode/GameObjectBounds.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/MatrixStack.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

using Korva::Material;

// The matrix stacks of the script-side immediate drawing, each at depth 1 holding the identity from start-up.
MatrixStack gProjectionMatrixStack;
MatrixStack gViewMatrixStack;
MatrixStack gWorldMatrixStack;

namespace
{
// Its constructor runs during static initialisation. Objects in one source file are constructed in
// the order they are defined, so gMatrixStacksAtStartup must stay below the three stacks; above
// them it would call Reset() on stacks not yet constructed.
struct MatrixStacksAtStartup
{
    MatrixStacksAtStartup()
    {
        gProjectionMatrixStack.Reset();
        gViewMatrixStack.Reset();
        gWorldMatrixStack.Reset();
    }
} gMatrixStacksAtStartup;

// These overloads let the bindings below write GetReference(self) for a renderer, mesh or mesh
// filter alike; the wrapper type picks the overload.
Renderer& GetReference(ReadOnlyScriptingObjectOfType<Renderer> renderer)
{
    return renderer.GetReference();
}

Mesh& GetReference(ReadOnlyScriptingObjectOfType<Mesh> mesh)
{
    return mesh.GetReference();
}

MeshFilter& GetReference(ReadOnlyScriptingObjectOfType<MeshFilter> filter)
{
    return filter.GetReference();
}

// Whether scripts may touch the mesh's data; logs the call's text with the mesh's name when not.
bool CheckMeshAccess(const Mesh& mesh, const char* format)
{
    // The format receives the mesh name as its single argument, so each caller's text must hold
    // exactly one %s. A caller must skip its work when this returns false, since the function only
    // logs and does not raise.
    if (mesh.CanAccessFromScript())
        return true;
    DebugStringToFile(Format(format, mesh.GetName()).c_str(), 0, __FILE__, __LINE__, kError, 0);
    return false;
}

// Yields the address of element 0, or null for a null or empty array, where there is no element 0
// to address. sizeof(T) is the stride, so T must have the same layout as the script array's
// element. The pointer carries no length; callers pass the array size beside it.
template<class T>
const T* ArrayData(ScriptingArray* array)
{
    return array != nullptr && GetScriptingArraySize(array) > 0
               ? static_cast<const T*>(scripting_array_element_ptr(array, 0, (int)sizeof(T)))
               : nullptr;
}

// elementSize must be the native size of the struct later written into the array. A count of 0 is
// how the getters report that there is no data, and the result can be null, which they test before
// filling it.
ScriptingArray* NewValueArray(ScriptingClass* elementClass, int elementSize, size_t count)
{
    return scripting_array_new(elementClass, elementSize, count);
}
}

// Asks the filter for its instantiated mesh, where the sharedMesh getter asks for the shared one.
// A filter without a mesh gives script a null reference, and no wrapper is requested.
ScriptingObject* MeshFilter_Get_Custom_PropMesh(ReadOnlyScriptingObjectOfType<MeshFilter> self)
{
    Mesh* mesh = GetReference(self).GetInstantiatedMesh();
    return mesh != nullptr ? Scripting::ScriptingWrapperFor(mesh) : nullptr;
}

// Passes the raw pointer on, unlike the sharedMesh setter below, which passes a reference built
// from an instance ID.
void MeshFilter_Set_Custom_PropMesh(ReadOnlyScriptingObjectOfType<MeshFilter> self,
                                    ReadOnlyScriptingObjectOfType<Mesh> mesh)
{
    GetReference(self).SetInstantiatedMesh(mesh.GetPtr());
}

ScriptingObject* MeshFilter_Get_Custom_PropSharedMesh(ReadOnlyScriptingObjectOfType<MeshFilter> self)
{
    Mesh* mesh = GetReference(self).GetSharedMesh();
    return mesh != nullptr ? Scripting::ScriptingWrapperFor(mesh) : nullptr;
}

void MeshFilter_Set_Custom_PropSharedMesh(ReadOnlyScriptingObjectOfType<MeshFilter> self,
                                          ReadOnlyScriptingObjectOfType<Mesh> mesh)
{
    // The reference is built from the instance ID alone. A null mesh becomes ID 0, the value used
    // throughout these bindings for an empty reference, so assigning null clears the shared mesh.
    PPtr<Mesh> reference;
    reference.SetInstanceID(mesh.IsNull() ? 0 : mesh.GetInstanceID());
    GetReference(self).SetSharedMesh(reference);
}

// Builds the native half of a script object that already exists. No native mesh is attached to
// self yet, so the code takes its scripting object and does not call GetReference().
void Mesh_CUSTOM_Internal_Create(ScriptingObjectOfType<Mesh> self)
{
    Mesh* mesh = KORVA_NEW(Mesh, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    // The order matters: the mesh has its instance ID and its reset state before the wrapper is
    // connected to it, and AwakeFromLoad runs last, on a mesh that is already reachable from its
    // script object.
    Object::AllocateAndAssignInstanceID(mesh);
    mesh->Reset();
    Scripting::ConnectScriptingWrapperToObject(self.GetScriptingObject(), mesh);
    mesh->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
}

// Script booleans arrive as a byte, and any non-zero value counts as true.
void Mesh_CUSTOM_Clear(ReadOnlyScriptingObjectOfType<Mesh> self, uint8_t keepVertexLayout)
{
    GetReference(self).Clear(keepVertexLayout != 0);
}

// Returns a new array on each call, so script code that changes an element does not change the
// mesh; it must assign the array back through set_vertices.
ScriptingArray* Mesh_Get_Custom_PropVertices(ReadOnlyScriptingObjectOfType<Mesh> self)
{
    Mesh& mesh = GetReference(self);
    ScriptingClass* vector3 = GetCommonScriptingClasses().vector3;
    // Access is tested first, so a refused read is logged, while a mesh that merely has no vertex
    // channel yields the same empty array silently.
    if (!CheckMeshAccess(mesh, "Not allowed to access vertices on mesh '%s'") ||
        !mesh.IsAvailable(kShaderChannelVertex))
        return NewValueArray(vector3, (int)sizeof(Vector3f), 0);
    ScriptingArray* array = NewValueArray(vector3, (int)sizeof(Vector3f), mesh.GetVertexCount());
    // ExtractVertexArray writes straight into the array's memory, so the array has to be sized by
    // GetVertexCount() beforehand: a mesh of 4 vertices needs 4 elements. With 0 vertices there is
    // no first element to point at.
    if (array != nullptr && mesh.GetVertexCount() > 0)
        mesh.ExtractVertexArray(static_cast<Vector3f*>(scripting_array_element_ptr(array, 0, (int)sizeof(Vector3f))));
    return array;
}

// The pattern of all the array setters here: check access, then pass the data pointer and element
// count separately. An array of 3 positions gives a pointer and 3; an empty one gives null and 0.
// A refused write is logged and leaves the mesh as it was.
void Mesh_Set_Custom_PropVertices(ReadOnlyScriptingObjectOfType<Mesh> self, ScriptingArray* values)
{
    Mesh& mesh = GetReference(self);
    if (CheckMeshAccess(mesh, "Not allowed to access vertices on mesh '%s'"))
        mesh.SetVertices(ArrayData<Vector3f>(values), GetScriptingArraySize(values));
}

void Mesh_Set_Custom_PropNormals(ReadOnlyScriptingObjectOfType<Mesh> self, ScriptingArray* values)
{
    Mesh& mesh = GetReference(self);
    if (CheckMeshAccess(mesh, "Not allowed to access normals on mesh '%s'"))
        mesh.SetNormals(ArrayData<Vector3f>(values), GetScriptingArraySize(values));
}

// Tangents have four components, so the elements are read as Vector4f and not as the Vector3f used
// for positions and normals.
void Mesh_Set_Custom_PropTangents(ReadOnlyScriptingObjectOfType<Mesh> self, ScriptingArray* values)
{
    Mesh& mesh = GetReference(self);
    if (CheckMeshAccess(mesh, "Not allowed to access tangents on mesh '%s'"))
        mesh.SetTangents(ArrayData<Vector4f>(values), GetScriptingArraySize(values));
}

// The first argument of SetUv is a zero-based set index: script's uv is set 0 and uv2, below, is
// set 1.
void Mesh_Set_Custom_PropUv(ReadOnlyScriptingObjectOfType<Mesh> self, ScriptingArray* values)
{
    Mesh& mesh = GetReference(self);
    if (CheckMeshAccess(mesh, "Not allowed to access uv on mesh '%s'"))
        mesh.SetUv(0, ArrayData<Vector2f>(values), GetScriptingArraySize(values));
}

void Mesh_Set_Custom_PropUv2(ReadOnlyScriptingObjectOfType<Mesh> self, ScriptingArray* values)
{
    Mesh& mesh = GetReference(self);
    if (CheckMeshAccess(mesh, "Not allowed to access uv2 on mesh '%s'"))
        mesh.SetUv(1, ArrayData<Vector2f>(values), GetScriptingArraySize(values));
}

// Reads floating-point colours; set_colors32 below reads ColorRGBA32 elements. Both end in
// SetColors, and the pointer type produced by ArrayData tells it which format it gets.
void Mesh_Set_Custom_PropColors(ReadOnlyScriptingObjectOfType<Mesh> self, ScriptingArray* values)
{
    Mesh& mesh = GetReference(self);
    if (CheckMeshAccess(mesh, "Not allowed to access colors on mesh '%s'"))
        mesh.SetColors(ArrayData<ColorRGBAf>(values), GetScriptingArraySize(values));
}

// Works like the vertices getter, but for the colour channel: refused access or a mesh without
// colours gives an empty array, otherwise there is one colour per vertex.
ScriptingArray* Mesh_Get_Custom_PropColors32(ReadOnlyScriptingObjectOfType<Mesh> self)
{
    Mesh& mesh = GetReference(self);
    ScriptingClass* color32 = GetCommonScriptingClasses().color32;
    if (!CheckMeshAccess(mesh, "Not allowed to access colors on mesh '%s'") || !mesh.IsAvailable(kShaderChannelColor))
        return NewValueArray(color32, (int)sizeof(ColorRGBA32), 0);
    ScriptingArray* array = NewValueArray(color32, (int)sizeof(ColorRGBA32), mesh.GetVertexCount());
    if (array != nullptr && mesh.GetVertexCount() > 0)
        mesh.ExtractColorArray(
            static_cast<ColorRGBA32*>(scripting_array_element_ptr(array, 0, (int)sizeof(ColorRGBA32))));
    return array;
}

void Mesh_Set_Custom_PropColors32(ReadOnlyScriptingObjectOfType<Mesh> self, ScriptingArray* values)
{
    Mesh& mesh = GetReference(self);
    if (CheckMeshAccess(mesh, "Not allowed to access colors on mesh '%s'"))
        mesh.SetColors(ArrayData<ColorRGBA32>(values), GetScriptingArraySize(values));
}

// The box is written through the pointer supplied by the caller, which must be valid; the setter
// below reads its box the same way. Neither of them asks CheckMeshAccess.
void Mesh_CUSTOM_INTERNAL_get_bounds(ReadOnlyScriptingObjectOfType<Mesh> self, AABB* value)
{
    *value = GetReference(self).GetLocalAABB();
}

void Mesh_CUSTOM_INTERNAL_set_bounds(ReadOnlyScriptingObjectOfType<Mesh> self, const AABB* value)
{
    GetReference(self).SetBounds(*value);
}

void Mesh_CUSTOM_RecalculateBounds(ReadOnlyScriptingObjectOfType<Mesh> self)
{
    Mesh& mesh = GetReference(self);
    if (CheckMeshAccess(mesh, "Not allowed to call RecalculateBounds() on mesh '%s'"))
        mesh.RecalculateBounds();
}

void Mesh_CUSTOM_RecalculateNormals(ReadOnlyScriptingObjectOfType<Mesh> self)
{
    Mesh& mesh = GetReference(self);
    if (CheckMeshAccess(mesh, "Not allowed to call RecalculateNormals() on mesh '%s'"))
        mesh.RecalculateNormals();
}

// Replaces the whole triangle list, whatever submeshes the mesh had.
void Mesh_Set_Custom_PropTriangles(ReadOnlyScriptingObjectOfType<Mesh> self, ScriptingArray* values)
{
    Mesh& mesh = GetReference(self);
    if (!CheckMeshAccess(mesh, "Not allowed to access triangles on mesh '%s'"))
        return;
    // The count is forced to 1 before slot 0 is written, so a mesh that had 3 submeshes ends with
    // a single one holding all the new indices. The access check above must come first, or a
    // refused call would still drop submeshes.
    mesh.SetSubMeshCount(1, true);
    // The size passed is the number of indices, not of triangles: 2 triangles arrive as 6.
    // Elements are read as unsigned 32-bit values.
    mesh.SetIndices(ArrayData<uint32_t>(values), (uint32_t)GetScriptingArraySize(values), 0, kPrimitiveTriangles);
}

// Writes the indices of one submesh and, unlike set_triangles, does not call SetSubMeshCount
// first, so the other submeshes are not reset by this binding.
void Mesh_CUSTOM_SetTriangles(ReadOnlyScriptingObjectOfType<Mesh> self, ScriptingArray* values, int32_t submesh)
{
    Mesh& mesh = GetReference(self);
    if (CheckMeshAccess(mesh, "Not allowed to call SetTriangles() on mesh '%s'"))
        mesh.SetIndices(ArrayData<uint32_t>(values), (uint32_t)GetScriptingArraySize(values), (uint32_t)submesh,
                        kPrimitiveTriangles);
}

void Mesh_Set_Custom_PropSubMeshCount(ReadOnlyScriptingObjectOfType<Mesh> self, int32_t count)
{
    Mesh& mesh = GetReference(self);
    // Negative counts must be stopped before the cast below, which would turn -1 into 4294967295.
    if (count < 0)
    {
        ErrorString("subMeshCount can't be set to negative value");
        return;
    }
    mesh.SetSubMeshCount((uint32_t)count, true);
}

// Tests access directly instead of through CheckMeshAccess, so on a mesh closed to scripts the
// call is skipped without a log entry.
void Mesh_CUSTOM_MarkDynamic(ReadOnlyScriptingObjectOfType<Mesh> self)
{
    Mesh& mesh = GetReference(self);
    if (mesh.CanAccessFromScript())
        mesh.MarkDynamic();
}

void Renderer_Set_Custom_PropEnabled(ReadOnlyScriptingObjectOfType<Renderer> self, uint8_t value)
{
    GetReference(self).SetEnabled(value != 0);
}

// Requests the instantiated material of slot 0, whereas the sharedMaterial getter reads the slot
// through GetMaterial.
ScriptingObject* Renderer_Get_Custom_PropMaterial(ReadOnlyScriptingObjectOfType<Renderer> self)
{
    Material* material = GetReference(self).GetAndAssignInstantiatedMaterial(0, false);
    return material != nullptr ? Scripting::ScriptingWrapperFor(material) : nullptr;
}

// Serves both set_material and set_sharedMaterial, as the registrations at the end show, so a
// change here affects both properties.
void Renderer_Set_Custom_PropMaterial(ReadOnlyScriptingObjectOfType<Renderer> self,
                                      ReadOnlyScriptingObjectOfType<Material> material)
{
    Renderer& renderer = GetReference(self);
    // Makes sure slot 0 exists without dropping others: a count of 0 becomes 1, and a count of 3
    // stays 3.
    renderer.SetMaterialCount(std::max(1, renderer.GetMaterialCount()));
    PPtr<Material> reference;
    reference.SetInstanceID(material.IsNull() ? 0 : material.GetInstanceID());
    renderer.SetMaterial(reference, 0);
}

ScriptingObject* Renderer_Get_Custom_PropSharedMaterial(ReadOnlyScriptingObjectOfType<Renderer> self)
{
    Renderer& renderer = GetReference(self);
    // With no slots there is no index 0 to read, so a null reference of the Material type is
    // returned.
    if (renderer.GetMaterialCount() < 1)
        return Scripting::ScriptingObjectNULL(Scripting::ClassIDToScriptingType(ClassID(Material)));
    Material* material = renderer.GetMaterial(0);
    return material != nullptr ? Scripting::ScriptingWrapperFor(material) : nullptr;
}

ScriptingArray* Renderer_Get_Custom_PropMaterials(ReadOnlyScriptingObjectOfType<Renderer> self)
{
    Renderer& renderer = GetReference(self);
    const int count = renderer.GetMaterialCount();
    ScriptingArray* array =
        scripting_array_new(Scripting::ClassIDToScriptingType(ClassID(Material)), (int)kScriptReferenceSize, (size_t)count);
    // The loop also tests the array, so a failed allocation skips the filling and returns null.
    // Each slot goes through the same instantiating call as the single material getter.
    for (int i = 0; array != nullptr && i < count; ++i)
        Scripting::SetScriptingArrayObjectElementImpl(
            array, (size_t)i, Scripting::ScriptingWrapperFor(renderer.GetAndAssignInstantiatedMaterial(i, false)));
    return array;
}

// Serves both set_materials and set_sharedMaterials. The renderer ends up with exactly as many
// slots as the array has elements.
void Renderer_Set_Custom_PropMaterials(ReadOnlyScriptingObjectOfType<Renderer> self, ScriptingArray* materials)
{
    Renderer& renderer = GetReference(self);
    // The lines below use the array without another test, so they depend on this call not
    // returning.
    if (materials == nullptr)
        Scripting::RaiseNullException("material array is null");
    const size_t count = GetScriptingArraySize(materials);
    // Resizing comes first so that each index written in the loop exists. Going from 3 materials
    // to an array of 2 drops the last slot, and an empty array leaves none.
    renderer.SetMaterialCount((int)count);
    for (size_t i = 0; i < count; ++i)
    {
        ScriptingObject* element = Scripting::GetScriptingArrayObjectElementNoRefImpl(materials, i);
        PPtr<Material> resolved;
        resolved.SetInstanceID(element != nullptr ? Scripting::GetInstanceIDFromScriptingWrapper(element) : 0);
        // Converting the reference to a pointer looks the object up. An ID that no longer leads to
        // a material gives null here, so the slot stores 0 and not the stale ID; a null element
        // ends the same way.
        Material* material = resolved;
        PPtr<Material> slot;
        slot.SetInstanceID(material != nullptr ? material->GetInstanceID() : 0);
        renderer.SetMaterial(slot, (int)i);
    }
}

AABB Renderer_Get_Custom_PropBounds(ReadOnlyScriptingObjectOfType<Renderer> self)
{
    AABB bounds;
    // A failed calculation and a box with no size on any axis both give a zero box at the origin.
    // A point-sized box centred at (5, 0, 0) is thus reported at (0, 0, 0), while a flat one with
    // extent (1, 0, 1) is kept.
    if (!CalculateWorldAABB(GetReference(self).GetGameObject(), &bounds) || bounds.GetExtent() == Vector3f::zero)
        bounds = AABB(Vector3f::zero, Vector3f::zero);
    return bounds;
}

void Renderer_Set_Custom_PropSortingLayerName(ReadOnlyScriptingObjectOfType<Renderer> self, ICallString name)
{
    Renderer& renderer = GetReference(self);
    // A null name is treated as the empty string. The temporary from AsUTF8() lives until the end
    // of this statement, which keeps the c_str() pointer valid while it is used; don't store that
    // pointer for later.
    renderer.SetSortingLayerName(KorvaStr(name.IsNull() ? "" : name.AsUTF8().c_str()));
}

int32_t Renderer_Get_Custom_PropSortingLayerID(ReadOnlyScriptingObjectOfType<Renderer> self)
{
    return GetReference(self).GetSortingLayerID();
}

int32_t Renderer_Get_Custom_PropSortingOrder(ReadOnlyScriptingObjectOfType<Renderer> self)
{
    return GetReference(self).GetSortingOrder();
}

void Renderer_Set_Custom_PropSortingOrder(ReadOnlyScriptingObjectOfType<Renderer> self, int32_t value)
{
    // The order is narrowed to 16 bits, so only -32768 to 32767 survive unchanged; 40000 becomes
    // -25536.
    GetReference(self).SetSortingOrder((int16_t)value);
}

namespace
{
// KorvaEngine.InternalDrawTextureArguments, by reference.
struct InternalDrawTextureArguments
{
    // Script memory is read directly through this struct, so the order, type and size of its
    // fields must match the script-side declaration. Change both together.
    Rectf screenRect;
    // This field and mat hold script objects, not native pointers; Graphics_CUSTOM_DrawTexture
    // unwraps them before drawing.
    ScriptingObject* texture;
    Rectf sourceRect;
    int32_t leftBorder;
    int32_t rightBorder;
    int32_t topBorder;
    int32_t bottomBorder;
    ColorRGBA32 color;
    ScriptingObject* mat;
};
}

void Graphics_CUSTOM_DrawTexture(InternalDrawTextureArguments* arguments)
{
    // The wrapper's pointer is first taken as an Object and then cast down, which lets the
    // compiler apply any offset between base and derived class. static_cast does no run-time type
    // check, so the field must really hold a texture.
    Texture* texture = static_cast<Texture*>(
        static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(arguments->texture)));
    Material* material =
        static_cast<Material*>(static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(arguments->mat)));
    DrawGUITexture(arguments->screenRect, texture, arguments->sourceRect, arguments->leftBorder,
                   arguments->rightBorder, arguments->topBorder, arguments->bottomBorder, arguments->color, material);
}

namespace
{
// KorvaEngine.Resolution, returned by value.
struct ResolutionIcall
{
    // These three values are handed back to script by value, so their order and width must match
    // the script struct.
    int32_t m_Width;
    int32_t m_Height;
    int32_t m_RefreshRate;
};
}

ResolutionIcall Screen_Get_Custom_PropCurrentResolution()
{
    const ScreenManager::Resolution resolution = GetScreenManager().GetCurrentResolution();
    // The initialiser fills the fields by position, so it must follow the declaration order of
    // ResolutionIcall.
    return ResolutionIcall{resolution.width, resolution.height, resolution.refreshRate};
}

int32_t Screen_Get_Custom_PropWidth()
{
    return GetScreenManager().GetWidth();
}

int32_t Screen_Get_Custom_PropHeight()
{
    return GetScreenManager().GetHeight();
}

float Screen_Get_Custom_PropDpi()
{
    return GetScreenManager().GetDPI();
}

// The orientation goes to script as a plain integer, so the script side must use the same
// numbering.
int32_t Screen_Get_Custom_PropOrientation()
{
    return GetScreenManager().GetScreenOrientation();
}

// KORVA_REGISTER(Mesh, Clear, ...) expands to Register_KorvaEngine_Mesh_Clear(), which binds
// "KorvaEngine.Mesh::Clear". The function's address is passed as an untyped pointer, so the
// compiler cannot compare its signature with the script declaration.
#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

// The bound name comes from the second argument and not from the C++ function, which is why one
// function can be registered under two properties. Names are case-sensitive: set_triangles and
// SetTriangles are separate calls.
KORVA_REGISTER(MeshFilter, get_mesh, MeshFilter_Get_Custom_PropMesh)
KORVA_REGISTER(MeshFilter, set_mesh, MeshFilter_Set_Custom_PropMesh)
KORVA_REGISTER(MeshFilter, get_sharedMesh, MeshFilter_Get_Custom_PropSharedMesh)
KORVA_REGISTER(MeshFilter, set_sharedMesh, MeshFilter_Set_Custom_PropSharedMesh)
KORVA_REGISTER(Mesh, Internal_Create, Mesh_CUSTOM_Internal_Create)
KORVA_REGISTER(Mesh, Clear, Mesh_CUSTOM_Clear)
KORVA_REGISTER(Mesh, get_vertices, Mesh_Get_Custom_PropVertices)
KORVA_REGISTER(Mesh, set_vertices, Mesh_Set_Custom_PropVertices)
KORVA_REGISTER(Mesh, set_normals, Mesh_Set_Custom_PropNormals)
KORVA_REGISTER(Mesh, set_tangents, Mesh_Set_Custom_PropTangents)
KORVA_REGISTER(Mesh, set_uv, Mesh_Set_Custom_PropUv)
KORVA_REGISTER(Mesh, set_uv2, Mesh_Set_Custom_PropUv2)
KORVA_REGISTER(Mesh, set_colors, Mesh_Set_Custom_PropColors)
KORVA_REGISTER(Mesh, get_colors32, Mesh_Get_Custom_PropColors32)
KORVA_REGISTER(Mesh, set_colors32, Mesh_Set_Custom_PropColors32)
KORVA_REGISTER(Mesh, INTERNAL_get_bounds, Mesh_CUSTOM_INTERNAL_get_bounds)
KORVA_REGISTER(Mesh, INTERNAL_set_bounds, Mesh_CUSTOM_INTERNAL_set_bounds)
KORVA_REGISTER(Mesh, RecalculateBounds, Mesh_CUSTOM_RecalculateBounds)
KORVA_REGISTER(Mesh, RecalculateNormals, Mesh_CUSTOM_RecalculateNormals)
KORVA_REGISTER(Mesh, set_triangles, Mesh_Set_Custom_PropTriangles)
KORVA_REGISTER(Mesh, SetTriangles, Mesh_CUSTOM_SetTriangles)
KORVA_REGISTER(Mesh, set_subMeshCount, Mesh_Set_Custom_PropSubMeshCount)
KORVA_REGISTER(Mesh, MarkDynamic, Mesh_CUSTOM_MarkDynamic)
KORVA_REGISTER(Renderer, set_enabled, Renderer_Set_Custom_PropEnabled)
KORVA_REGISTER(Renderer, get_material, Renderer_Get_Custom_PropMaterial)
KORVA_REGISTER(Renderer, set_material, Renderer_Set_Custom_PropMaterial)
KORVA_REGISTER(Renderer, set_sharedMaterial, Renderer_Set_Custom_PropMaterial)
KORVA_REGISTER(Renderer, get_sharedMaterial, Renderer_Get_Custom_PropSharedMaterial)
KORVA_REGISTER(Renderer, get_materials, Renderer_Get_Custom_PropMaterials)
KORVA_REGISTER(Renderer, set_materials, Renderer_Set_Custom_PropMaterials)
KORVA_REGISTER(Renderer, set_sharedMaterials, Renderer_Set_Custom_PropMaterials)
KORVA_REGISTER(Renderer, get_bounds, Renderer_Get_Custom_PropBounds)
KORVA_REGISTER(Renderer, set_sortingLayerName, Renderer_Set_Custom_PropSortingLayerName)
KORVA_REGISTER(Renderer, get_sortingLayerID, Renderer_Get_Custom_PropSortingLayerID)
KORVA_REGISTER(Renderer, get_sortingOrder, Renderer_Get_Custom_PropSortingOrder)
KORVA_REGISTER(Renderer, set_sortingOrder, Renderer_Set_Custom_PropSortingOrder)
KORVA_REGISTER(Graphics, DrawTexture, Graphics_CUSTOM_DrawTexture)
KORVA_REGISTER(Screen, get_currentResolution, Screen_Get_Custom_PropCurrentResolution)
KORVA_REGISTER(Screen, get_width, Screen_Get_Custom_PropWidth)
KORVA_REGISTER(Screen, get_height, Screen_Get_Custom_PropHeight)
KORVA_REGISTER(Screen, get_dpi, Screen_Get_Custom_PropDpi)
KORVA_REGISTER(Screen, get_orientation, Screen_Get_Custom_PropOrientation)
#undef KORVA_REGISTER
