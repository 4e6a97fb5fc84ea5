/*
 * Opens the social page through the system, choosing between the app's own URL scheme and a web
 * address, both read from the bundle's information dictionary when called.
 */
#include "Classes/Quillfen/QuillfenNative.h"

#include <string>

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/UIKit/UIApplication.h"

namespace
{
// A missing bundle, a missing key and a value that is not a string all give an empty string, which
// the caller takes as not configured.
std::string QuillfenInfoString(const char* key)
{
    NSBundle* bundle = NSBundle::mainBundle();
    const NSString* value = bundle != nullptr ? bundle->infoDictionary()->objectOfClassForKey<NSString>(key) : nullptr;
    return value != nullptr ? value->string() : std::string();
}
}

extern "C" void FacebookLikeBtn()
{
    if (UIApplication::canOpenURL("fb://"))
    {
        const std::string page = QuillfenInfoString("QuillfenFacebookPageID");
        if (page.empty())
            NSLog("FacebookLikeBtn: no QuillfenFacebookPageID in the information dictionary\n");
        else
            UIApplication::openURL("fb://profile/" + page);
        // Returns even when the identifier was missing, so the web address is no fallback for that
        // case.
        return;
    }
    const std::string address = QuillfenInfoString("QuillfenFacebookPageAddress");
    if (address.empty())
        NSLog("FacebookLikeBtn: no QuillfenFacebookPageAddress in the information dictionary\n");
    else
        UIApplication::openURL(address);
}
