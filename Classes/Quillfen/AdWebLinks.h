#pragma once

// What the in-app web view does with a link it is asked to load: load it, or take a store link to the store sheet
// (with its item identifier) or to the system.
#include <string>

namespace Quillfen
{
struct WebLinkDecision
{
    enum Action
    {
        kLoad,       // not a store link: the web view loads it
        kStoreSheet, // a store link with its item: the product sheet, the link as fallback
        kSystem      // a store link without an item in the form read: the system opens it
    };
    Action action = kLoad;
    int storeItem = 0;
};

// The store-link host is the bundle's information dictionary key "QuillfenStoreLinkHost" (empty: no link is a store
// link). A store link's item is the text before its first "&", after its first "=", percent-unescaped (ASCII) and
// read as a leading integer; a link with no "=" before its first "&" goes to the system.
std::string StoreLinkHost();
WebLinkDecision DecideWebViewLink(const std::string& url, const std::string& storeHost);
}
