/*
 * Gives C++ code the script-side interface of meshes, mesh filters and renderers, and implements
 * the bone weight value type. The mesh, filter and renderer methods hold no data of their own:
 * each passes its object and arguments to an engine function named by its full script signature,
 * and object results come back wrapped in a Ref. Bone weights are compared and hashed here, with
 * Vector4 doing the arithmetic on the four weights. RegisterMeshes defines the MeshFilter and
 * BoneWeight classes and must run before either class handle is used; Component and Vector4 have
 * to be registered as well.
 */
#include "KorvaEngine/Mesh.h"

#include <bit>

#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/Shader.h"
#include "KorvaEngine/Sprite.h"

namespace KorvaEngine
{
// Null until RegisterMeshes assigns it.
BrannocClass* MeshFilter::s_Class = nullptr;
BrannocClass* BoneWeight::s_Class = nullptr;

// ---------------------------------------------------------------------------------------------------------------
// Mesh

Ref<Mesh> Mesh::New()
{
    // Creation takes two steps: the script object is allocated first, then passed to
    // Internal_Create so that the engine can set up its side. The object is returned only after
    // both.
    Mesh* self = brannoc::New<Mesh>(s_Class);
    Internal_Create(self);
    return Ref<Mesh>(self);
}

void Mesh::Internal_Create(Mesh* mono)
{
    // The slot is a function-local static, so it lasts across calls and belongs to this one
    // signature. The function pointer type must agree with the signature string by hand, because
    // the compiler cannot compare them.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Mesh*)>(slot, "KorvaEngine.Mesh::Internal_Create(KorvaEngine.Mesh)", mono);
}

void Mesh::Clear(bool keepVertexLayout)
{
    static std::atomic<void*> slot{nullptr};
    // The flag crosses as one byte holding 1 or 0, so the call does not depend on how C++ passes a
    // bool.
    CallInternal<void (*)(Mesh*, uint8_t)>(slot, "KorvaEngine.Mesh::Clear(System.Boolean)", this,
                                           keepVertexLayout ? 1 : 0);
}

BrannocArray* Mesh::vertices()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocArray* (*)(Mesh*)>(slot, "KorvaEngine.Mesh::get_vertices()", this);
}

// NAME is used both to form the method name and, as text, in the signature. Adjacent literals
// join, so uv with Vector2 yields "KorvaEngine.Mesh::set_uv(KorvaEngine.Vector2[])". Each
// expansion has its own slot.
#define KORVA_MESH_ARRAY_SETTER(NAME, ELEMENT) \
    void Mesh::set_##NAME(BrannocArray* value) \
    { \
        static std::atomic<void*> slot{nullptr}; \
        CallInternal<void (*)(Mesh*, BrannocArray*)>(slot, "KorvaEngine.Mesh::set_" #NAME "(" ELEMENT "[])", this, \
                                                     value); \
    }

// The second argument is the script name of the array's element type and is part of the signature
// looked up. The C++ parameter is an untyped array, so a wrong element name here would still
// compile.
KORVA_MESH_ARRAY_SETTER(vertices, "KorvaEngine.Vector3")
KORVA_MESH_ARRAY_SETTER(normals, "KorvaEngine.Vector3")
KORVA_MESH_ARRAY_SETTER(tangents, "KorvaEngine.Vector4")
KORVA_MESH_ARRAY_SETTER(uv, "KorvaEngine.Vector2")
KORVA_MESH_ARRAY_SETTER(uv2, "KorvaEngine.Vector2")
KORVA_MESH_ARRAY_SETTER(colors, "KorvaEngine.Color")
KORVA_MESH_ARRAY_SETTER(colors32, "KorvaEngine.Color32")
KORVA_MESH_ARRAY_SETTER(triangles, "System.Int32")
#undef KORVA_MESH_ARRAY_SETTER

BrannocArray* Mesh::colors32()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocArray* (*)(Mesh*)>(slot, "KorvaEngine.Mesh::get_colors32()", this);
}

// Unlike the triangles setter, this names the submesh the indices are for. Both arguments are
// forwarded as given.
void Mesh::SetTriangles(BrannocArray* triangles, int32_t submesh)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Mesh*, BrannocArray*, int32_t)>(
        slot, "KorvaEngine.Mesh::SetTriangles(System.Int32[],System.Int32)", this, triangles, submesh);
}

void Mesh::set_subMeshCount(int32_t value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Mesh*, int32_t)>(slot, "KorvaEngine.Mesh::set_subMeshCount(System.Int32)", this, value);
}

// The trailing & in the signature is a by-reference parameter, which is a plain pointer on the C++
// side; the engine writes the result through it.
void Mesh::INTERNAL_get_bounds(Bounds* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Mesh*, Bounds*)>(slot, "KorvaEngine.Mesh::INTERNAL_get_bounds(KorvaEngine.Bounds&)", this,
                                           value);
}

void Mesh::INTERNAL_set_bounds(Bounds* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Mesh*, Bounds*)>(slot, "KorvaEngine.Mesh::INTERNAL_set_bounds(KorvaEngine.Bounds&)", this,
                                           value);
}

Bounds Mesh::bounds()
{
    // The engine call returns nothing and fills this local, which is then returned by value.
    Bounds value;
    INTERNAL_get_bounds(&value);
    return value;
}

void Mesh::set_bounds(const Bounds& value)
{
    // The call takes a pointer to non-const, so it gets a local copy and the caller's value stays
    // out of its reach.
    Bounds copy = value;
    INTERNAL_set_bounds(&copy);
}

void Mesh::RecalculateBounds()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Mesh*)>(slot, "KorvaEngine.Mesh::RecalculateBounds()", this);
}

void Mesh::RecalculateNormals()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Mesh*)>(slot, "KorvaEngine.Mesh::RecalculateNormals()", this);
}

void Mesh::MarkDynamic()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Mesh*)>(slot, "KorvaEngine.Mesh::MarkDynamic()", this);
}

// ---------------------------------------------------------------------------------------------------------------
// MeshFilter

Ref<Mesh> MeshFilter::mesh()
{
    // The raw object is wrapped at once as a typed Ref. This getter and the one for sharedMesh
    // name two different engine functions, so they must not be swapped for each other.
    static std::atomic<void*> slot{nullptr};
    return RefOf<Mesh>(CallInternal<BrannocObject* (*)(MeshFilter*)>(slot, "KorvaEngine.MeshFilter::get_mesh()", this));
}

void MeshFilter::set_mesh(Mesh* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(MeshFilter*, Mesh*)>(slot, "KorvaEngine.MeshFilter::set_mesh(KorvaEngine.Mesh)", this,
                                               value);
}

Ref<Mesh> MeshFilter::sharedMesh()
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<Mesh>(
        CallInternal<BrannocObject* (*)(MeshFilter*)>(slot, "KorvaEngine.MeshFilter::get_sharedMesh()", this));
}

void MeshFilter::set_sharedMesh(Mesh* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(MeshFilter*, Mesh*)>(slot, "KorvaEngine.MeshFilter::set_sharedMesh(KorvaEngine.Mesh)",
                                               this, value);
}

// ---------------------------------------------------------------------------------------------------------------
// Renderer

void Renderer::set_enabled(bool value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Renderer*, uint8_t)>(slot, "KorvaEngine.Renderer::set_enabled(System.Boolean)", this,
                                               value ? 1 : 0);
}

Ref<Material> Renderer::material()
{
    // As with the mesh filter, material and sharedMaterial go to separate engine functions, both
    // for reading and for writing.
    static std::atomic<void*> slot{nullptr};
    return RefOf<Material>(
        CallInternal<BrannocObject* (*)(Renderer*)>(slot, "KorvaEngine.Renderer::get_material()", this));
}

void Renderer::set_material(Material* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Renderer*, Material*)>(slot, "KorvaEngine.Renderer::set_material(KorvaEngine.Material)",
                                                 this, value);
}

Ref<Material> Renderer::sharedMaterial()
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<Material>(
        CallInternal<BrannocObject* (*)(Renderer*)>(slot, "KorvaEngine.Renderer::get_sharedMaterial()", this));
}

void Renderer::set_sharedMaterial(Material* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Renderer*, Material*)>(
        slot, "KorvaEngine.Renderer::set_sharedMaterial(KorvaEngine.Material)", this, value);
}

BrannocArray* Renderer::materials()
{
    // The script array is returned as a raw pointer, not as a Ref, and its elements are untyped
    // here.
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocArray* (*)(Renderer*)>(slot, "KorvaEngine.Renderer::get_materials()", this);
}

void Renderer::set_materials(BrannocArray* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Renderer*, BrannocArray*)>(
        slot, "KorvaEngine.Renderer::set_materials(KorvaEngine.Material[])", this, value);
}

void Renderer::set_sharedMaterials(BrannocArray* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Renderer*, BrannocArray*)>(
        slot, "KorvaEngine.Renderer::set_sharedMaterials(KorvaEngine.Material[])", this, value);
}

Bounds Renderer::bounds()
{
    // Here the engine function returns the 24-byte struct by value, whereas the mesh version
    // writes through a pointer. The return type in the cast matters, since it decides how the
    // result is passed back.
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Bounds (*)(Renderer*)>(slot, "KorvaEngine.Renderer::get_bounds()", this);
}

void Renderer::set_sortingLayerName(const char* value)
{
    // The signature takes a System.String, so the C string is converted before the call.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Renderer*, BrannocString*)>(slot, "KorvaEngine.Renderer::set_sortingLayerName(System.String)",
                                                      this, StringOrNull(value));
}

int32_t Renderer::sortingLayerID()
{
    // The layer is set by name but read back as a number, so the two accessors do not mirror each
    // other.
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(Renderer*)>(slot, "KorvaEngine.Renderer::get_sortingLayerID()", this);
}

int32_t Renderer::sortingOrder()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(Renderer*)>(slot, "KorvaEngine.Renderer::get_sortingOrder()", this);
}

void Renderer::set_sortingOrder(int32_t value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Renderer*, int32_t)>(slot, "KorvaEngine.Renderer::set_sortingOrder(System.Int32)", this,
                                               value);
}

// ---------------------------------------------------------------------------------------------------------------
// BoneWeight

namespace
{
int32_t WeightHash(float value)
{
    // Takes the float's bits and does not convert its value: 0.25 and 0.5 would both truncate to
    // 0, but their bit patterns differ.
    return std::bit_cast<int32_t>(value);
}

int32_t ShiftLeft(int32_t value, int count)
{
    // Shifting as unsigned lets high bits drop off without the trouble of signed overflow; the
    // cast back restores the type the hash is built in.
    return (int32_t)((uint32_t)value << count);
}

Vector4 Weights(const BoneWeight& weight)
{
    // Puts the four weights in one vector so that Equals and the == operator can use Vector4's
    // comparison and arithmetic.
    return Vector4(weight.m_Weight0, weight.m_Weight1, weight.m_Weight2, weight.m_Weight3);
}

bool SameBones(const BoneWeight& lhs, const BoneWeight& rhs)
{
    return lhs.m_BoneIndex0 == rhs.m_BoneIndex0 && lhs.m_BoneIndex1 == rhs.m_BoneIndex1 &&
           lhs.m_BoneIndex2 == rhs.m_BoneIndex2 && lhs.m_BoneIndex3 == rhs.m_BoneIndex3;
}
}

// Each field is shifted by its own amount before the XOR, so swapping two bones usually changes
// the hash. With indices 1, 2, 3, 4 and zero weights it is 1 ^ 8 ^ 0 ^ 2 = 11.
int32_t BoneWeight::GetHashCode() const
{
    // Right shifts keep the sign.
    return m_BoneIndex0 ^ ShiftLeft(m_BoneIndex1, 2) ^ (m_BoneIndex2 >> 2) ^ (m_BoneIndex3 >> 1) ^
           ShiftLeft(WeightHash(m_Weight0), 5) ^ ShiftLeft(WeightHash(m_Weight1), 4) ^ (WeightHash(m_Weight2) >> 4) ^
           (WeightHash(m_Weight3) >> 3);
}

bool BoneWeight::Equals(const BrannocObject* other) const
{
    const BoneWeight* that = Unboxed<BoneWeight>(other);
    // The null test has to come first, because SameBones dereferences the pointer. Differing bones
    // end the comparison before anything is boxed.
    if (that == nullptr || !SameBones(*this, *that))
        return false;
    // Vector4::Equals takes an object, so the other side's weights are boxed for it. This needs
    // Vector4::s_Class, which RegisterMathTypes sets.
    BrannocObject* boxed = brannoc::Box(Vector4::s_Class, Weights(*that));
    return Weights(*this).Equals(boxed);
}

// Bone indices must match exactly, but the weights only have to be close. Two values can therefore
// be equal here and still hash differently, as GetHashCode uses the exact bits; keyed lookups
// should rely on Equals.
bool operator==(const BoneWeight& lhs, const BoneWeight& rhs)
{
    // Given as a bit pattern so that the bound is exact. It is compared with a squared length,
    // which saves a square root, and a NaN weight fails the comparison.
    const float kSquaredTolerance = std::bit_cast<float>(0x2EDBE6FEu);
    return SameBones(lhs, rhs) && Vector4::SqrMagnitude(Weights(lhs) - Weights(rhs)) < kSquaredTolerance;
}

// ---------------------------------------------------------------------------------------------------------------
// Registration

namespace
{
// Adapts the member function to the runtime's calling form: boxed instance, argument array, boxed
// result. Equals itself handles an argument that yields no BoneWeight.
BrannocObject* BoneWeightEquals(BrannocObject* self, void** args)
{
    return brannoc::BoxBool(brannoc::Unbox<BoneWeight>(self).Equals(static_cast<BrannocObject*>(args[0])));
}

BrannocObject* BoneWeightGetHashCode(BrannocObject* self, void**)
{
    return brannoc::BoxInt32(brannoc::Unbox<BoneWeight>(self).GetHashCode());
}
}

void RegisterMeshes(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // Component::s_Class is read here as the parent, so Component must have been registered before
    // this runs.
    MeshFilter::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                       .name = "MeshFilter",
                                                       .parent = Component::s_Class,
                                                       .flags = brannoc::kClassSealed});
    // Defined directly with its native size, and marked as a value type only, without the
    // serializable flag the math types carry.
    BoneWeight::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                       .name = "BoneWeight",
                                                       .flags = brannoc::kClassValueType,
                                                       .size = sizeof(BoneWeight)});
    // Offsets are taken from the struct's members, so reordering this table cannot move a field;
    // only the pairing of name and member has to be right.
    const std::pair<const char*, size_t> fields[] = {
        {"m_Weight0", brannoc::FieldOffset(&BoneWeight::m_Weight0)},
        {"m_Weight1", brannoc::FieldOffset(&BoneWeight::m_Weight1)},
        {"m_Weight2", brannoc::FieldOffset(&BoneWeight::m_Weight2)},
        {"m_Weight3", brannoc::FieldOffset(&BoneWeight::m_Weight3)},
        {"m_BoneIndex0", brannoc::FieldOffset(&BoneWeight::m_BoneIndex0)},
        {"m_BoneIndex1", brannoc::FieldOffset(&BoneWeight::m_BoneIndex1)},
        {"m_BoneIndex2", brannoc::FieldOffset(&BoneWeight::m_BoneIndex2)},
        {"m_BoneIndex3", brannoc::FieldOffset(&BoneWeight::m_BoneIndex3)}};
    // The third character of the name picks the type: 'W' in m_Weight0 means Single, while 'B' in
    // m_BoneIndex0 means Int32. A new field has to fit this scheme or get a type of its own.
    for (const auto& [name, offset] : fields)
        brannoc::AddField(BoneWeight::s_Class,
                          {.name = name,
                           .type = brannoc_class_get_type(name[2] == 'W' ? core.Single : core.Int32),
                           .attributes = BRANNOC_FIELD_PRIVATE,
                           .offset = offset});
    BrannocClass* object = core.Object;
    // The override is found by name and parameter count on Object, so that a boxed comparison made
    // through Object reaches the thunk above.
    brannoc::AddMethod(BoneWeight::s_Class,
                       {.name = "Equals",
                        .thunk = &BoneWeightEquals,
                        .returnType = brannoc_class_get_type(core.Boolean),
                        .parameters = {brannoc_class_get_type(object)},
                        .overrides = {brannoc_class_get_method_from_name(object, "Equals", 1)}});
    // Registered along with Equals, so that boxed bone weights which compare equal by that method
    // can be found by hash.
    brannoc::AddMethod(BoneWeight::s_Class,
                       {.name = "GetHashCode",
                        .thunk = &BoneWeightGetHashCode,
                        .returnType = brannoc_class_get_type(core.Int32),
                        .overrides = {brannoc_class_get_method_from_name(object, "GetHashCode", 0)}});
}
}
