#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Foundation/NSCollections.h"
#include "Platform/Foundation/NSObject.h"

// URL loading over libcurl's multi interface. Every connection of the process is driven by one source of the
// main run loop (a poll without waiting and a perform per turn), so every delegate callback arrives on the main
// thread during a run-loop turn.

class NSURLRequest : public NSObject
{
public:
    const std::shared_ptr<NSURL>& URL() const { return m_URL; }
    const std::string& HTTPMethod() const { return m_Method; }
    // Header fields in the order they were first set.
    const NSDictionary& allHTTPHeaderFields() const { return m_Headers; }
    NSString* valueForHTTPHeaderField(const std::string& field) const;
    const std::shared_ptr<NSData>& HTTPBody() const { return m_Body; }

protected:
    std::shared_ptr<NSURL> m_URL;
    std::string m_Method = "GET";
    NSDictionary m_Headers;
    std::shared_ptr<NSData> m_Body;
};

class NSMutableURLRequest : public NSURLRequest
{
public:
    static std::shared_ptr<NSMutableURLRequest> requestWithURL(std::shared_ptr<NSURL> url);
    void setURL(std::shared_ptr<NSURL> url) { m_URL = std::move(url); }
    void setHTTPMethod(const std::string& method) { m_Method = method; }
    // Field names compare without regard to case; setting one replaces its value.
    void setValueForHTTPHeaderField(const std::string& value, const std::string& field);
    void setHTTPBody(std::shared_ptr<NSData> body) { m_Body = std::move(body); }
};

class NSURLResponse : public NSObject
{
public:
    NSURLResponse(std::shared_ptr<NSURL> url, int64_t expectedContentLength)
        : m_URL(std::move(url)), m_ExpectedContentLength(expectedContentLength) {}
    const std::shared_ptr<NSURL>& URL() const { return m_URL; }
    // -1 when the response gives no length.
    int64_t expectedContentLength() const { return m_ExpectedContentLength; }

private:
    std::shared_ptr<NSURL> m_URL;
    int64_t m_ExpectedContentLength;
};

class NSHTTPURLResponse : public NSURLResponse
{
public:
    NSHTTPURLResponse(std::shared_ptr<NSURL> url, int statusCode, std::shared_ptr<NSDictionary> headerFields,
                      int64_t expectedContentLength)
        : NSURLResponse(std::move(url), expectedContentLength), m_StatusCode(statusCode),
          m_HeaderFields(std::move(headerFields)) {}
    int statusCode() const { return m_StatusCode; }
    // Names and values as the server sent them, in its order; a repeated name holds its values joined by ", ".
    const NSDictionary& allHeaderFields() const { return *m_HeaderFields; }
    // The standard reason phrase of the code ("Not Found"), or the word of its class for codes outside the table.
    static const char* localizedStringForStatusCode(int statusCode);

private:
    int m_StatusCode;
    std::shared_ptr<NSDictionary> m_HeaderFields;
};

extern const char* const NSURLErrorDomain;
enum
{
    NSURLErrorUnknown = -1,
    NSURLErrorCancelled = -999,
    NSURLErrorBadURL = -1000,
    NSURLErrorTimedOut = -1001,
    NSURLErrorUnsupportedURL = -1002,
    NSURLErrorCannotFindHost = -1003,
    NSURLErrorCannotConnectToHost = -1004,
    NSURLErrorNetworkConnectionLost = -1005,
    NSURLErrorHTTPTooManyRedirects = -1007,
    NSURLErrorUserCancelledAuthentication = -1012,
    NSURLErrorSecureConnectionFailed = -1200,
    NSURLErrorServerCertificateUntrusted = -1202,
    NSURLErrorDataLengthExceedsMaximum = -1103
};

extern const char* const NSURLAuthenticationMethodDefault;
extern const char* const NSURLAuthenticationMethodHTTPBasic;
extern const char* const NSURLAuthenticationMethodHTTPDigest;
extern const char* const NSURLAuthenticationMethodNTLM;
extern const char* const NSURLAuthenticationMethodNegotiate;
extern const char* const NSURLAuthenticationMethodServerTrust;

// Where a challenge comes from: the scheme, host and port of the URL that was answered with it.
class NSURLProtectionSpace : public NSObject
{
public:
    NSURLProtectionSpace(std::string protocol, std::string host, int port, std::string authenticationMethod,
                         bool isProxy)
        : m_Protocol(std::move(protocol)), m_Host(std::move(host)), m_Port(port),
          m_AuthenticationMethod(std::move(authenticationMethod)), m_IsProxy(isProxy) {}
    const std::string& protocol() const { return m_Protocol; }
    const std::string& host() const { return m_Host; }
    // The scheme's default port when the URL gives none.
    int port() const { return m_Port; }
    const std::string& authenticationMethod() const { return m_AuthenticationMethod; }
    bool isProxy() const { return m_IsProxy; }

private:
    std::string m_Protocol, m_Host;
    int m_Port;
    std::string m_AuthenticationMethod;
    bool m_IsProxy;
};

enum NSURLCredentialPersistence
{
    NSURLCredentialPersistenceNone = 0,
    NSURLCredentialPersistenceForSession = 1,
    NSURLCredentialPersistencePermanent = 2
};

// Credentials are held only by the challenge answer they are given to; nothing stores them.
class NSURLCredential : public NSObject
{
public:
    static std::shared_ptr<NSURLCredential> credentialWithUser(const std::string& user, const std::string& password,
                                                               NSURLCredentialPersistence persistence);
    const std::string& user() const { return m_User; }
    const std::string& password() const { return m_Password; }
    NSURLCredentialPersistence persistence() const { return m_Persistence; }

private:
    std::string m_User, m_Password;
    NSURLCredentialPersistence m_Persistence = NSURLCredentialPersistenceNone;
};

class NSURLAuthenticationChallenge;

// The answers a challenge takes; the first one given counts.
class NSURLAuthenticationChallengeSender
{
public:
    virtual ~NSURLAuthenticationChallengeSender() = default;
    virtual void useCredential(const std::shared_ptr<NSURLCredential>& credential,
                               NSURLAuthenticationChallenge* challenge) = 0;
    virtual void continueWithoutCredentialForAuthenticationChallenge(NSURLAuthenticationChallenge* challenge) = 0;
    virtual void cancelAuthenticationChallenge(NSURLAuthenticationChallenge* challenge) = 0;
    virtual void performDefaultHandlingForAuthenticationChallenge(NSURLAuthenticationChallenge* challenge) = 0;
};

class NSURLAuthenticationChallenge : public NSObject
{
public:
    NSURLAuthenticationChallenge(std::shared_ptr<NSURLProtectionSpace> space, int previousFailureCount,
                                 std::shared_ptr<NSURLResponse> failureResponse,
                                 NSURLAuthenticationChallengeSender* sender)
        : m_ProtectionSpace(std::move(space)), m_PreviousFailureCount(previousFailureCount),
          m_FailureResponse(std::move(failureResponse)), m_Sender(sender) {}
    NSURLProtectionSpace* protectionSpace() const { return m_ProtectionSpace.get(); }
    int previousFailureCount() const { return m_PreviousFailureCount; }
    NSURLResponse* failureResponse() const { return m_FailureResponse.get(); }
    NSURLAuthenticationChallengeSender* sender() const { return m_Sender; }

private:
    std::shared_ptr<NSURLProtectionSpace> m_ProtectionSpace;
    int m_PreviousFailureCount;
    std::shared_ptr<NSURLResponse> m_FailureResponse;
    NSURLAuthenticationChallengeSender* m_Sender;
};

class NSURLConnection;
namespace nsurlloading
{
struct Driver;
}

// The data delegate's callbacks; all optional.
class NSURLConnectionDataDelegate
{
public:
    virtual ~NSURLConnectionDataDelegate() = default;
    virtual void connectionDidReceiveResponse(NSURLConnection* connection, NSURLResponse* response) {}
    virtual void connectionDidReceiveData(NSURLConnection* connection, NSData* data) {}
    virtual void connectionDidFailWithError(NSURLConnection* connection, NSError* error) {}
    virtual void connectionDidFinishLoading(NSURLConnection* connection) {}
    virtual void connectionDidSendBodyData(NSURLConnection* connection, int64_t bytesWritten,
                                           int64_t totalBytesWritten, int64_t totalBytesExpectedToWrite) {}
    // Without this callback every challenge gets the default handling.
    virtual bool respondsToWillSendRequestForAuthenticationChallenge() const { return false; }
    virtual void connectionWillSendRequestForAuthenticationChallenge(NSURLConnection* connection,
                                                                     NSURLAuthenticationChallenge* challenge) {}
};

// One transfer. It starts at once on the main run loop, keeps its delegate until it has finished, failed or been
// cancelled, and is kept alive by the run loop meanwhile. After cancel() no callback arrives.
class NSURLConnection : public NSObject
{
public:
    static std::shared_ptr<NSURLConnection> connectionWithRequest(std::shared_ptr<NSURLRequest> request,
                                                                  std::shared_ptr<NSURLConnectionDataDelegate> delegate);
    ~NSURLConnection() override;

    void cancel();
    const std::shared_ptr<NSURLRequest>& originalRequest() const { return m_Request; }

    // Connections still loading (tests).
    static size_t activeConnectionCount();

    struct Transfer;

private:
    friend struct nsurlloading::Driver;
    NSURLConnection() = default;

    std::shared_ptr<NSURLRequest> m_Request;
    std::unique_ptr<Transfer> m_Transfer;
};
