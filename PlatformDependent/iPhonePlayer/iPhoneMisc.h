#pragma once

#include <cstdint>

namespace iphone
{
// Sets or clears the do-not-back-up attribute when `mask` touches it (bits 1 or 8); true without effect otherwise.
bool SetFileFlags(const char* path, uint32_t mask, uint32_t flags);
}
