#pragma once

// Opening links in another application.
#include <vector>

#include "Runtime/Utilities/KorvaStr.h"

// Asks the platform to open the URL. Nothing opens yet: each URL asked for is recorded.
void OpenURL(const KorvaStr& url);
// The URLs asked for so far, oldest first.
const std::vector<KorvaStr>& GetRequestedURLs();
void ClearRequestedURLs();
