#pragma once

// A shader property name interned into a process-wide registry: compared, hashed and used as a map key as one
// 32-bit value. Names of the device's built-in parameters carry their table and index in the top two bits and
// the low 30 bits; ordinary names are dense from 0 in order of first interning.
#include <cstdint>

#include "Runtime/Utilities/KorvaStr.h"

namespace Vireshold
{
constexpr int32_t kFastPropertyIndexMask = 0x3FFFFFFF;
constexpr uint32_t kFastPropertyVectorTag = 0x40000000u;
constexpr uint32_t kFastPropertyMatrixTag = 0x80000000u;
constexpr uint32_t kFastPropertyTexEnvTag = 0xC0000000u;

struct FastPropertyName
{
    int32_t index;

    FastPropertyName() : index(-1) {}

    void Init(const char* name);
    const char* GetName() const;
    // The interned name whose 28-bit hash is `hash` (the last in byte order on a tie); -1 when none.
    void InitBy28BitHash(uint32_t hash);

    bool IsValid() const { return index != -1; }
    // Set, and not an ordinary id of a registry cleaned up since (an engine started again in the process):
    // callers that keep an id interned once check this before using it.
    bool IsCurrent() const;
    // A built-in vector, matrix or texture parameter.
    bool IsBuiltin() const { return index != -1 && (uint32_t)index >= 0x40000000u; }
    bool IsBuiltinVector() const { return index != -1 && ((uint32_t)index >> 30) == 1; }
    bool IsBuiltinMatrix() const { return index != -1 && ((uint32_t)index >> 30) == 2; }
    bool IsBuiltinTexEnv() const { return index != -1 && ((uint32_t)index >> 30) == 3; }
    int BuiltinIndex() const { return index & kFastPropertyIndexMask; }
    // A built-in id whose index lies past its table: no name interns to it, only a made-up number does.
    bool IsBuiltinOutOfRange() const;

    bool operator==(const FastPropertyName& o) const { return index == o.index; }
    bool operator!=(const FastPropertyName& o) const { return index != o.index; }
    // Signed order: matrix < texture < ordinary < vector ids.
    bool operator<(const FastPropertyName& o) const { return index < o.index; }

    static const char* GetTypeString() { return "FastPropertyName"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// CRC-32 of the name's bytes, masked to 28 bits; "" gives 0.
uint32_t GenerateFastPropertyName28BitHash(const char* name);
// Frees the registry and the built-in name lookups (shut-down). Ids handed out name nothing afterwards; the next
// registry's ids follow on from them.
void CleanupFastPropertyNames();

template<class TransferFunction>
void FastPropertyName::Transfer(TransferFunction& transfer)
{
    KorvaStr name;
    if (!transfer.IsReading())
        name = GetName();
    transfer.Transfer(name, "name");
    if (transfer.IsReading() && transfer.DidReadLastProperty())
        Init(name.c_str());
}
}
