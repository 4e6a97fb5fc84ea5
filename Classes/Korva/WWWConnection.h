#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Foundation/NSCollections.h"
#include "Platform/Foundation/NSURLConnection.h"

// The engine's web requests run here: one delegate per request, created from the class named by
// WWWDelegateClassName; the platform request is built by the class named by WWWRequestProviderClassName.
// A plug-in may point either name at a class of its own (registered below) before the first request; while a
// name holds its default, the bundle's information ("Info.json") may name the class under the same key.
extern const char* WWWDelegateClassName;
extern const char* WWWRequestProviderClassName;

// Classes are found by name in a registry filled by code; the built-in ones are there from the first lookup.
typedef std::function<NSObjectRef()> KorvaWWWClassFactory;
void KorvaWWWRegisterClass(const std::string& name, KorvaWWWClassFactory factory);
// A new instance of the named class; null for a name nobody registered.
NSObjectRef KorvaWWWCreateInstanceOfClass(const std::string& name);

// Builds the platform request of a web request.
class KorvaWWWRequestProvider
{
public:
    virtual ~KorvaWWWRequestProvider() = default;
    // A new request, owned by the caller.
    virtual std::shared_ptr<NSMutableURLRequest> allocRequestForHTTPMethod(const std::string& method,
                                                                            const std::shared_ptr<NSURL>& url,
                                                                            const NSDictionary* headers) = 0;
};

// The URL, the method and every header field; cache policy and time-out stay the platform's.
class KorvaWWWRequestDefaultProvider : public NSObject, public KorvaWWWRequestProvider
{
public:
    std::shared_ptr<NSMutableURLRequest> allocRequestForHTTPMethod(const std::string& method,
                                                                    const std::shared_ptr<NSURL>& url,
                                                                    const NSDictionary* headers) override;
};

class KorvaWWWConnectionDelegate : public NSObject, public NSURLConnectionDataDelegate
{
public:
    // An instance of the class named by WWWDelegateClassName, owned by the caller; null when that class is no
    // connection delegate.
    static std::shared_ptr<KorvaWWWConnectionDelegate> newDelegateWithURL(const std::shared_ptr<NSURL>& url,
                                                                          void* udata);
    static std::shared_ptr<KorvaWWWConnectionDelegate> newDelegateWithCStringURL(const char* url, void* udata);
    // A request from the class named by WWWRequestProviderClassName; null when that class is no provider.
    static std::shared_ptr<NSMutableURLRequest> newRequestForHTTPMethod(const std::string& method,
                                                                        const std::shared_ptr<NSURL>& url,
                                                                        const NSDictionary* headers);

    void initWithURL(const std::shared_ptr<NSURL>& url, void* udata);
    // Keeps the URL's user and password and gives the URL without them.
    std::shared_ptr<NSURL> extractUserPassFromUrl(const std::shared_ptr<NSURL>& url);
    // Stops a running transfer and lets the received data go.
    void cleanup();

    // Subclasses answer challenges here; true when they have.
    virtual bool connectionHandleAuthenticationChallenge(NSURLConnection* connection,
                                                         NSURLAuthenticationChallenge* challenge);

    void connectionDidReceiveResponse(NSURLConnection* connection, NSURLResponse* response) override;
    void connectionDidReceiveData(NSURLConnection* connection, NSData* data) override;
    void connectionDidFailWithError(NSURLConnection* connection, NSError* error) override;
    void connectionDidFinishLoading(NSURLConnection* connection) override;
    void connectionDidSendBodyData(NSURLConnection* connection, int64_t bytesWritten, int64_t totalBytesWritten,
                                   int64_t totalBytesExpectedToWrite) override;
    bool respondsToWillSendRequestForAuthenticationChallenge() const override { return true; }
    void connectionWillSendRequestForAuthenticationChallenge(NSURLConnection* connection,
                                                             NSURLAuthenticationChallenge* challenge) override;

    const std::shared_ptr<NSURL>& url() const { return _url; }
    void setUrl(std::shared_ptr<NSURL> url) { _url = std::move(url); }
    const std::shared_ptr<NSString>& user() const { return _user; }
    void setUser(std::shared_ptr<NSString> user) { _user = std::move(user); }
    const std::shared_ptr<NSString>& password() const { return _password; }
    void setPassword(std::shared_ptr<NSString> password) { _password = std::move(password); }
    const std::shared_ptr<NSURLConnection>& connection() const { return _connection; }
    void setConnection(std::shared_ptr<NSURLConnection> connection) { _connection = std::move(connection); }
    NSMutableData* data() const { return _data.get(); }
    void* udata() const { return _udata; }
    void setUdata(void* udata) { _udata = udata; }
    bool shouldAbort() const { return _shouldAbort; }
    void setShouldAbort(bool shouldAbort) { _shouldAbort = shouldAbort; }

    // The most a first chunk reserves, whatever length the server announces; the buffer grows with the data.
    static constexpr uint32_t kMaxInitialCapacity = 1024 * 1024;

protected:
    void* _udata = nullptr;
    std::shared_ptr<NSURLConnection> _connection;
    std::shared_ptr<NSURL> _url;
    std::shared_ptr<NSString> _user;
    std::shared_ptr<NSString> _password;
    std::shared_ptr<NSString> _responseHeader;
    int32_t _status = 200;
    uint32_t _estimatedLength = 0;
    int32_t _retryCount = 0;
    std::shared_ptr<NSMutableData> _data;
    bool _shouldAbort = false;
};

// Leaves server-trust challenges to the platform's standard certificate checks; others go to the base class.
class KorvaWWWConnectionSelfSignedCertDelegate : public KorvaWWWConnectionDelegate
{
public:
    bool connectionHandleAuthenticationChallenge(NSURLConnection* connection,
                                                 NSURLAuthenticationChallenge* challenge) override;
};
