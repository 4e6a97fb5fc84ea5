// The script classes of the encrypted preferences kit in the game's assembly.
#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefs.h"
#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefsX.h"

namespace Game
{
namespace
{
// Works on an instance that already exists and writes its fields in place, so nullptr goes back
// instead of the object. The argument array is left unnamed because no parameters are read from
// it.
BrannocObject* ManagerCtor(BrannocObject* self, void**)
{
    CryptoPlayerPrefsManager* manager = static_cast<CryptoPlayerPrefsManager*>(self);
    manager->salt = CryptoPlayerPrefs::defaultSalt();
    manager->useRijndael = 1;
    manager->useXor = 1;
    return nullptr;
}

BrannocObject* ManagerAwake(BrannocObject* self, void**)
{
    static_cast<CryptoPlayerPrefsManager*>(self)->Awake();
    return nullptr;
}
} // namespace

void RegisterCryptoPlayerPrefsClasses(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    const uint32_t staticClass = brannoc::kClassAbstract | brannoc::kClassSealed;
    CryptoPlayerPrefs::s_Class = brannoc::DefineClass(image, {.name = "CryptoPlayerPrefs", .flags = staticClass});
    Helper::s_Class = brannoc::DefineClass(image, {.name = "Helper", .flags = staticClass});
    CryptoPlayerPrefsX::s_Class = brannoc::DefineClass(image, {.name = "CryptoPlayerPrefsX", .flags = staticClass});
    // The script enum is declared over Int32, while the C++ ArrayType it mirrors is one byte wide,
    // the width of the type code in a stored block.
    CryptoPlayerPrefsX::s_ArrayTypeClass = brannoc::DefineClass(
        image, {.name = "ArrayType", .flags = brannoc::kClassEnum | brannoc::kClassValueType, .enumBase = core.Int32});

    // The size comes from the C++ struct so that an instance has room for the fields whose offsets
    // are taken from the same struct below.
    BrannocClass* manager = brannoc::DefineClass(image, {.name = "CryptoPlayerPrefsManager",
                                                         .parent = KorvaEngine::DizeVevozidez::s_Class,
                                                         .size = sizeof(CryptoPlayerPrefsManager)});
    // Assigned before the null test, so after a failed definition s_Class is null and no field or
    // method is added.
    CryptoPlayerPrefsManager::s_Class = manager;
    if (manager == nullptr)
        return;
    // Offsets are derived from the member pointers, so script access and ManagerCtor reach the
    // same memory even if the struct's members are reordered. The names are plain strings and must
    // be kept in step by hand.
    brannoc::AddField(manager, {.name = "salt",
                                .type = brannoc_class_get_type(core.Int32),
                                .offset = brannoc::FieldOffset(&CryptoPlayerPrefsManager::salt)});
    brannoc::AddField(manager, {.name = "useRijndael",
                                .type = brannoc_class_get_type(core.Boolean),
                                .offset = brannoc::FieldOffset(&CryptoPlayerPrefsManager::useRijndael)});
    brannoc::AddField(manager, {.name = "useXor",
                                .type = brannoc_class_get_type(core.Boolean),
                                .offset = brannoc::FieldOffset(&CryptoPlayerPrefsManager::useXor)});
    brannoc::AddMethod(manager, {.name = ".ctor", .thunk = &ManagerCtor});
    brannoc::AddMethod(manager, {.name = "Awake", .thunk = &ManagerAwake});
}
} // namespace Game
