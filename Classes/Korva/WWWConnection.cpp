/*
 * Carries the engine's web requests over NSURLConnection. Each start call creates a delegate and a
 * request through a registry of named classes, so an application can substitute its own, and
 * returns the delegate's raw pointer as the connection handle. A table of shared references keeps
 * the delegate alive until the engine destroys the handle. In between, the delegate collects the
 * body, answers authentication challenges and reports progress to the engine under the udata given
 * at start; the engine reads the data back through the handle.
 */
#include "Classes/Korva/WWWConnection.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <typeinfo>
#include <unordered_map>

#include "Classes/Korva/KorvaInterface.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSException.h"

// Both names can be reassigned by code to pick another registered class. While they hold these
// defaults, the bundle's information may choose instead.
const char* WWWDelegateClassName = "KorvaWWWConnectionDelegate";
const char* WWWRequestProviderClassName = "KorvaWWWRequestDefaultProvider";

namespace korvawww
{
// Built on first use with the three built-in classes and deliberately left on the heap, so it
// stays usable while other static objects are being destroyed or constructed.
std::map<std::string, KorvaWWWClassFactory>& ClassRegistry()
{
    static std::map<std::string, KorvaWWWClassFactory>* registry = []() {
        auto* classes = new std::map<std::string, KorvaWWWClassFactory>();
        (*classes)["KorvaWWWConnectionDelegate"] = []() { return std::make_shared<KorvaWWWConnectionDelegate>(); };
        (*classes)["KorvaWWWConnectionSelfSignedCertDelegate"] = []() {
            return std::make_shared<KorvaWWWConnectionSelfSignedCertDelegate>();
        };
        (*classes)["KorvaWWWRequestDefaultProvider"] = []() {
            return std::make_shared<KorvaWWWRequestDefaultProvider>();
        };
        return classes;
    }();
    return *registry;
}

// A name set by code wins; otherwise the bundle's information may name the class.
std::string ClassNameSetting(const char* setting, const char* defaultName, const char* key)
{
    // Compared by content, so setting the default name explicitly counts as not set and still lets
    // the bundle's entry win.
    if (setting != nullptr && std::strcmp(setting, defaultName) != 0)
        return setting;
    if (const NSString* named = NSBundle::mainBundle()->infoDictionary()->objectOfClassForKey<NSString>(key))
        return named->string();
    return setting != nullptr ? setting : "";
}

// The references the engine holds, by the pointer it was given.
std::unordered_map<const void*, std::shared_ptr<KorvaWWWConnectionDelegate>>& EngineReferences()
{
    // Keyed by the delegate's address, the same value the engine holds as its handle. Removing an
    // entry gives up the engine's share of the ownership.
    static auto* references = new std::unordered_map<const void*, std::shared_ptr<KorvaWWWConnectionDelegate>>();
    return *references;
}

// Compares without regard to case, as schemes and host names require. Sizes are checked first
// because std::equal reads as many characters from b as a has, and the casts are needed because
// std::tolower is undefined for negative values.
bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The effective port: an explicit one wins, otherwise 443 for https and 80 for http. Other schemes
// give 0.
int PortOf(const NSURL& url)
{
    if (url.hasPort())
        return url.port();
    if (SameText(url.scheme(), "https"))
        return 443;
    if (SameText(url.scheme(), "http"))
        return 80;
    return 0;
}

// Common path of GET and POST: create the delegate, build the request from its cleaned URL, attach
// the body, connect, then record the reference. Null is returned if the delegate or the request
// cannot be created, and then nothing is recorded.
KorvaWWWConnectionDelegate* StartConnection(const char* method, void* udata, const void* headers, const char* url,
                                            const void* body, int length)
{
    NSAutoreleasePool pool;
    std::shared_ptr<KorvaWWWConnectionDelegate> delegate =
        KorvaWWWConnectionDelegate::newDelegateWithCStringURL(url, udata);
    if (delegate == nullptr)
        return nullptr;
    std::shared_ptr<NSMutableURLRequest> request = KorvaWWWConnectionDelegate::newRequestForHTTPMethod(
        method, delegate->url(), static_cast<const NSDictionary*>(headers));
    if (request == nullptr)
        return nullptr;
    // GET passes null and 0 and skips this. A POST of 5 bytes gets a Content-Length of 5; a null
    // body with length 5 gets an empty body and a Content-Length of 0, so the pointer is not read.
    if (body != nullptr || length > 0)
    {
        const size_t size = body != nullptr && length > 0 ? static_cast<size_t>(length) : 0;
        request->setHTTPBody(std::make_shared<NSData>(body, size));
        char text[16];
        std::snprintf(text, sizeof(text), "%d", static_cast<int>(size));
        request->setValueForHTTPHeaderField(text, "Content-Length");
    }
    delegate->setConnection(NSURLConnection::connectionWithRequest(request, delegate));
    // The local shared_ptr ends with this function, so this entry is what keeps the returned
    // pointer valid for the engine.
    EngineReferences()[delegate.get()] = delegate;
    return delegate.get();
}

KorvaWWWConnectionDelegate* Delegate(void* connection)
{
    // An unchecked cast: the handle must be one that StartConnection returned and that has not
    // been destroyed since.
    return static_cast<KorvaWWWConnectionDelegate*>(connection);
}
}

// Registering an existing name replaces its factory, and an empty factory removes the name.
void KorvaWWWRegisterClass(const std::string& name, KorvaWWWClassFactory factory)
{
    if (factory)
        korvawww::ClassRegistry()[name] = std::move(factory);
    else
        korvawww::ClassRegistry().erase(name);
}

// Each call makes a new object through the factory; an unknown name gives null.
NSObjectRef KorvaWWWCreateInstanceOfClass(const std::string& name)
{
    auto& registry = korvawww::ClassRegistry();
    auto it = registry.find(name);
    return it != registry.end() ? it->second() : nullptr;
}

// Header entries whose value is not a string are skipped, and a null dictionary adds no headers.
std::shared_ptr<NSMutableURLRequest> KorvaWWWRequestDefaultProvider::allocRequestForHTTPMethod(
    const std::string& method, const std::shared_ptr<NSURL>& url, const NSDictionary* headers)
{
    auto request = std::make_shared<NSMutableURLRequest>();
    request->setURL(url);
    request->setHTTPMethod(method);
    if (headers != nullptr)
        for (const NSDictionary::Entry& entry : headers->entries())
            if (const NSString* value = dynamic_cast<const NSString*>(entry.second.get()))
                request->setValueForHTTPHeaderField(value->string(), entry.first);
    return request;
}

// Factories take no arguments, so URL and udata are supplied afterwards by initWithURL. The result
// is null if the chosen name is unknown or its class is not a connection delegate.
std::shared_ptr<KorvaWWWConnectionDelegate> KorvaWWWConnectionDelegate::newDelegateWithURL(
    const std::shared_ptr<NSURL>& url, void* udata)
{
    std::shared_ptr<KorvaWWWConnectionDelegate> delegate = std::dynamic_pointer_cast<KorvaWWWConnectionDelegate>(
        KorvaWWWCreateInstanceOfClass(korvawww::ClassNameSetting(WWWDelegateClassName, "KorvaWWWConnectionDelegate",
                                                                 "WWWDelegateClassName")));
    NSAssert(delegate != nullptr, "You MUST subclass KorvaWWWConnectionDelegate");
    if (delegate != nullptr)
        delegate->initWithURL(url, udata);
    return delegate;
}

std::shared_ptr<KorvaWWWConnectionDelegate> KorvaWWWConnectionDelegate::newDelegateWithCStringURL(const char* url,
                                                                                                void* udata)
{
    return newDelegateWithURL(NSURL::URLWithString(NSString::stringWithUTF8String(url)), udata);
}

std::shared_ptr<NSMutableURLRequest> KorvaWWWConnectionDelegate::newRequestForHTTPMethod(
    const std::string& method, const std::shared_ptr<NSURL>& url, const NSDictionary* headers)
{
    NSObjectRef instance = KorvaWWWCreateInstanceOfClass(korvawww::ClassNameSetting(
        WWWRequestProviderClassName, "KorvaWWWRequestDefaultProvider", "WWWRequestProviderClassName"));
    // The provider is needed only for this one call; the cast gives null when the named class does
    // not implement the provider interface.
    KorvaWWWRequestProvider* provider = dynamic_cast<KorvaWWWRequestProvider*>(instance.get());
    NSAssert(provider != nullptr, "You MUST implement KorvaWWWRequestProvider protocol");
    if (provider == nullptr)
        return nullptr;
    return provider->allocRequestForHTTPMethod(method, url, headers);
}

void KorvaWWWConnectionDelegate::initWithURL(const std::shared_ptr<NSURL>& url, void* udata)
{
    _retryCount = 0;
    // The status counts as 200 until an HTTP response says otherwise.
    _status = 200;
    std::shared_ptr<NSURL> stored = url;
    // Credentials in the URL are moved into _user and _password, so the stored URL, which the
    // request is built from, does not contain them.
    if (url != nullptr && url->hasUser())
        stored = extractUserPassFromUrl(url);
    _url = stored;
    _udata = udata;
}

// Saves user and password, then joins the remaining parts again. Port, query and fragment are
// added with their separators only if present: port 8080 adds ":8080", no port adds nothing.
std::shared_ptr<NSURL> KorvaWWWConnectionDelegate::extractUserPassFromUrl(const std::shared_ptr<NSURL>& url)
{
    _user = std::make_shared<NSString>(url->user());
    _password = std::make_shared<NSString>(url->password());
    std::string text = url->scheme() + "://" + url->host();
    if (url->hasPort())
        text += ":" + std::to_string(url->port());
    text += url->path();
    if (url->hasQuery())
        text += "?" + url->query();
    if (url->hasFragment())
        text += "#" + url->fragment();
    return std::make_shared<NSURL>(text);
}

// Cancelling comes before the reference is dropped, so the connection stops calling this delegate.
// The received data goes too, which ends the validity of pointers from KorvaGetWWWData.
void KorvaWWWConnectionDelegate::cleanup()
{
    if (_connection != nullptr)
        _connection->cancel();
    _connection.reset();
    _data.reset();
}

// Hook for subclasses: returning true means the challenge has been answered. The base answers none
// and leaves the decision to its caller.
bool KorvaWWWConnectionDelegate::connectionHandleAuthenticationChallenge(NSURLConnection*,
                                                                         NSURLAuthenticationChallenge*)
{
    return false;
}

void KorvaWWWConnectionDelegate::connectionDidReceiveResponse(NSURLConnection* connection, NSURLResponse* response)
{
    _status = 200;
    // Only an exact NSHTTPURLResponse is examined. Any other response keeps status 200 and is
    // reported without new header text.
    if (response != nullptr && typeid(*response) == typeid(NSHTTPURLResponse))
    {
        const NSHTTPURLResponse* http = static_cast<const NSHTTPURLResponse*>(response);
        _status = http->statusCode();
        const char* reason = NSHTTPURLResponse::localizedStringForStatusCode(_status);
        std::string header;
        header.reserve(1024);
        char line[64];
        // Header text begins with a status line, such as "Status: HTTP/1.1 404 " plus the reason,
        // followed by one "name: value" line per field.
        std::snprintf(line, sizeof(line), "Status: HTTP/1.1 %d ", _status);
        header += line;
        header += reason;
        header += "\n";
        for (const NSDictionary::Entry& field : http->allHeaderFields().entries())
        {
            const NSString* value = dynamic_cast<const NSString*>(field.second.get());
            header += field.first + ": " + (value != nullptr ? value->string() : std::string()) + "\n";
        }
        _responseHeader = std::make_shared<NSString>(header);

        // An unknown length arrives as a negative number and becomes 0, which the code uses for
        // "no estimate".
        const int64_t expected = http->expectedContentLength();
        _estimatedLength = expected > 0 ? static_cast<uint32_t>(expected & 0xFFFFFFFFLL) : 0;

        // Any status outside 200 to 299 is reported as an error and the transfer cancelled; the
        // general response report below still follows.
        if (_status < 200 || _status > 299)
        {
            KorvaReportWWWStatusError(_udata, _status, reason);
            connection->cancel();
        }
    }
    KorvaReportWWWReceivedResponse(_udata, _status, _estimatedLength,
                                   _responseHeader != nullptr ? _responseHeader->UTF8String() : nullptr);
}

void KorvaWWWConnectionDelegate::connectionDidReceiveData(NSURLConnection* connection, NSData* data)
{
    // The buffer is created with the first chunk. Its starting capacity is the estimate, capped so
    // that a huge announced length does not reserve that much at once, or 1024 bytes without an
    // estimate; it grows as data is appended.
    if (_data == nullptr)
        _data = NSMutableData::dataWithCapacity(
            _estimatedLength > 0 ? std::min(_estimatedLength, kMaxInitialCapacity) : 1024);
    _data->appendData(*data);
    KorvaReportWWWReceivedData(_udata, static_cast<unsigned>(_data->length()), _estimatedLength);
    // The abort flag is checked after the chunk has been stored and reported, so that chunk still
    // counts.
    if (_shouldAbort)
        connection->cancel();
}

void KorvaWWWConnectionDelegate::connectionDidFailWithError(NSURLConnection*, NSError* error)
{
    KorvaReportWWWFailedWithError(_udata, error != nullptr ? error->localizedDescription().c_str() : "");
}

void KorvaWWWConnectionDelegate::connectionDidFinishLoading(NSURLConnection*)
{
    // Only the connection is released; the data stays for the engine to read until it destroys the
    // handle.
    _connection.reset();
    KorvaReportWWWFinishedLoadingData(_udata);
}

void KorvaWWWConnectionDelegate::connectionDidSendBodyData(NSURLConnection*, int64_t, int64_t totalBytesWritten,
                                                           int64_t totalBytesExpectedToWrite)
{
    KorvaReportWWWSentData(_udata, static_cast<int>(totalBytesWritten), static_cast<int>(totalBytesExpectedToWrite));
}

// Decides each challenge in order: server trust goes to the platform, then the subclass hook may
// answer, then the URL's credentials are tried once. Whatever is left is cancelled, so every path
// ends with an answer.
void KorvaWWWConnectionDelegate::connectionWillSendRequestForAuthenticationChallenge(
    NSURLConnection* connection, NSURLAuthenticationChallenge* challenge)
{
    NSURLProtectionSpace* space = challenge->protectionSpace();
    if (space->authenticationMethod() == NSURLAuthenticationMethodServerTrust)
    {
        challenge->sender()->performDefaultHandlingForAuthenticationChallenge(challenge);
        return;
    }
    if (connectionHandleAuthenticationChallenge(connection, challenge))
        return;

    // A second challenge means the credentials were refused, so they are not sent again. The count
    // rises from 0 to 1 on the first pass, even if no credentials were available.
    const bool first = _retryCount++ == 0;
    const bool haveCredentials = _user != nullptr && _password != nullptr && !_user->string().empty() &&
                                 !_password->string().empty();
    // The URL's credentials go only to the server the URL names, never to one a redirect led to.
    const bool ownServer = _url != nullptr && !space->isProxy() && korvawww::SameText(space->protocol(), _url->scheme()) &&
                           korvawww::SameText(space->host(), _url->host()) && space->port() == korvawww::PortOf(*_url);
    // Persistence none keeps the credential out of the shared storage, so it serves this request
    // only.
    if (first && haveCredentials && ownServer)
        challenge->sender()->useCredential(
            NSURLCredential::credentialWithUser(_user->string(), _password->string(), NSURLCredentialPersistenceNone),
            challenge);
    else
        challenge->sender()->cancelAuthenticationChallenge(challenge);
}

// Server trust gets the platform's default handling here too, so no exception is made for any
// certificate; true tells the caller it was answered.
bool KorvaWWWConnectionSelfSignedCertDelegate::connectionHandleAuthenticationChallenge(
    NSURLConnection* connection, NSURLAuthenticationChallenge* challenge)
{
    if (challenge->protectionSpace()->authenticationMethod() == NSURLAuthenticationMethodServerTrust)
    {
        challenge->sender()->performDefaultHandlingForAuthenticationChallenge(challenge);
        return true;
    }
    return KorvaWWWConnectionDelegate::connectionHandleAuthenticationChallenge(connection, challenge);
}

extern "C" {

void* KorvaStartWWWConnectionGet(void* udata, const void* headerDict, const char* url)
{
    return korvawww::StartConnection("GET", udata, headerDict, url, nullptr, 0);
}

void* KorvaStartWWWConnectionPost(void* udata, const void* headerDict, const char* url, const void* data, int length)
{
    return korvawww::StartConnection("POST", udata, headerDict, url, data, length);
}

// Null and unknown handles are ignored, so destroying the same handle twice has no effect the
// second time.
void KorvaDestroyWWWConnection(void* connection)
{
    if (connection == nullptr)
        return;
    auto& references = korvawww::EngineReferences();
    auto it = references.find(connection);
    if (it == references.end())
        return;
    // The local reference keeps the delegate alive until cleanup has finished and its table entry
    // is gone.
    std::shared_ptr<KorvaWWWConnectionDelegate> delegate = it->second;
    delegate->cleanup();
    references.erase(connection);
}

// Null until the first data arrives. The bytes belong to the delegate's buffer, so fetch the
// pointer again after more data, as growth may move them.
const void* KorvaGetWWWData(void* connection)
{
    if (connection == nullptr)
        return nullptr;
    NSMutableData* data = korvawww::Delegate(connection)->data();
    return data != nullptr ? data->bytes() : nullptr;
}

unsigned KorvaGetWWWDataLength(void* connection)
{
    if (connection == nullptr)
        return 0;
    NSMutableData* data = korvawww::Delegate(connection)->data();
    return data != nullptr ? static_cast<unsigned>(data->length()) : 0;
}

// A null handle or a missing URL gives an empty string, so the caller need not test for null.
const char* KorvaGetWWWURL(void* connection)
{
    if (connection == nullptr)
        return "";
    const std::shared_ptr<NSURL>& url = korvawww::Delegate(connection)->url();
    return url != nullptr ? url->absoluteString().c_str() : "";
}

// Only sets a flag; the transfer is cancelled when its next chunk of data arrives.
void KorvaShouldCancelWWW(void* connection)
{
    if (connection != nullptr)
        korvawww::Delegate(connection)->setShouldAbort(true);
}

} // extern "C"
