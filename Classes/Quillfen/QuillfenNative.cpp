#include "Classes/Quillfen/QuillfenNative.h"

#include <atomic>
#include <cstdio>

namespace
{
std::atomic<int> gLikeCalls{0};
}

extern "C" void FacebookLikeBtn()
{
    ++gLikeCalls;
    std::printf("Quillfen: like button (the social page is not opened on this platform)\n");
}

namespace Quillfen
{
int LikeButtonCalls()
{
    return gLikeCalls;
}

void ResetCalls()
{
    gLikeCalls = 0;
}
}
