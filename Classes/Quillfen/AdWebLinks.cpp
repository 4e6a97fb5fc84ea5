/*
 * Sorts an address into page, store item or system link by plain text search. The store host is
 * read from the bundle and passed in, so the decision depends on its two arguments alone.
 */
#include "Classes/Quillfen/AdWebLinks.h"

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSObject.h"

namespace Quillfen
{
std::string StoreLinkHost()
{
    NSBundle* bundle = NSBundle::mainBundle();
    const NSString* value =
        bundle != nullptr ? bundle->infoDictionary()->objectOfClassForKey<NSString>("QuillfenStoreLinkHost") : nullptr;
    return value != nullptr ? value->string() : std::string();
}

WebLinkDecision DecideWebViewLink(const std::string& url, const std::string& storeHost)
{
    WebLinkDecision decision;
    // The empty host is tested first, because searching for an empty string succeeds at position 0
    // and would make any address a store link.
    if (storeHost.empty() || url.find(storeHost) == std::string::npos)
        return decision;
    // For a link ending in "app?id=42&mt=8" the text kept ends in "id=42" and the item is 42.
    // Without "&" the whole address is kept.
    const std::string beforeAmpersand = url.substr(0, url.find('&'));
    const size_t equals = beforeAmpersand.find('=');
    if (equals == std::string::npos)
    {
        decision.action = WebLinkDecision::kSystem;
        return decision;
    }
    // The second piece of the split at "=".
    const size_t next = beforeAmpersand.find('=', equals + 1);
    const std::string piece = beforeAmpersand.substr(equals + 1, next == std::string::npos ? std::string::npos
                                                                                          : next - equals - 1);
    std::string unescaped;
    NSStringByReplacingPercentEscapesASCII(piece, unescaped);
    decision.action = WebLinkDecision::kStoreSheet;
    decision.storeItem = NSStringIntValue(unescaped);
    return decision;
}
}
