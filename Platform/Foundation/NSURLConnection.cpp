/*
 * Loads URLs through libcurl's multi interface on the main run loop. connectionWithRequest sets up
 * an easy handle in a Transfer and gives the connection to the single Driver; on each turn
 * Driver::perform starts waiting transfers, lets libcurl work without blocking and settles the
 * finished ones. During that work libcurl calls OnHeader, OnBody and OnProgress, which call the
 * delegate but only set flags for a restart or a cancel; handles are removed or restarted after
 * multi_perform has returned. One Transfer can span several HTTP exchanges, through redirects and
 * authentication, but reports at most one response.
 */
#include "Platform/Foundation/NSURLConnection.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

#include "Platform/Foundation/CurlLibrary.h"

#include "Platform/Foundation/NSRunLoop.h"

const char* const NSURLErrorDomain = "NSURLErrorDomain";
const char* const NSURLAuthenticationMethodDefault = "NSURLAuthenticationMethodDefault";
const char* const NSURLAuthenticationMethodHTTPBasic = "NSURLAuthenticationMethodHTTPBasic";
const char* const NSURLAuthenticationMethodHTTPDigest = "NSURLAuthenticationMethodHTTPDigest";
const char* const NSURLAuthenticationMethodNTLM = "NSURLAuthenticationMethodNTLM";
const char* const NSURLAuthenticationMethodNegotiate = "NSURLAuthenticationMethodNegotiate";
const char* const NSURLAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";

namespace nsurlloading
{
// Compares without regard to case, as HTTP field names require. The size test comes first because
// std::equal reads as many characters from b as a holds.
bool SameFieldName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string TrimmedField(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && (text[first] == ' ' || text[first] == '\t'))
        ++first;
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t' || text[last - 1] == '\r' ||
                            text[last - 1] == '\n'))
        --last;
    return text.substr(first, last - first);
}

int DefaultPort(const std::string& scheme)
{
    if (SameFieldName(scheme, "https"))
        return 443;
    if (SameFieldName(scheme, "http"))
        return 80;
    if (SameFieldName(scheme, "ftp"))
        return 21;
    return 0;
}

// Error texts of the failures the transfers meet, in the platform's domain.
std::shared_ptr<NSError> ErrorForResult(CURLcode result, const char* detail)
{
    switch (result)
    {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return std::make_shared<NSError>(NSURLErrorUnsupportedURL, "The URL is not supported.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return std::make_shared<NSError>(NSURLErrorCannotFindHost, "No server with this host name was found.");
    case CURLE_COULDNT_CONNECT:
        return std::make_shared<NSError>(NSURLErrorCannotConnectToHost, "Could not connect to the server.");
    case CURLE_OPERATION_TIMEDOUT:
        return std::make_shared<NSError>(NSURLErrorTimedOut, "The request timed out.");
    case CURLE_TOO_MANY_REDIRECTS:
        return std::make_shared<NSError>(NSURLErrorHTTPTooManyRedirects, "Too many HTTP redirects.");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return std::make_shared<NSError>(NSURLErrorServerCertificateUntrusted,
                                         "The server's certificate is not valid.");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
        return std::make_shared<NSError>(NSURLErrorSecureConnectionFailed,
                                         "A secure connection to the server could not be made.");
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return std::make_shared<NSError>(NSURLErrorNetworkConnectionLost, "The network connection was lost.");
    default:
        break;
    }
    // Codes without a mapping keep libcurl's own text, followed by the detail from the transfer's
    // error buffer when there is one.
    std::string text = Curl().easy_strerror(result);
    if (detail != nullptr && detail[0] != 0)
        text += std::string(": ") + detail;
    return std::make_shared<NSError>(NSURLErrorUnknown, text);
}

struct Driver;
Driver& GetDriver();
}

// The state of one load and the receiver of libcurl's callbacks. The connection owns it, and it
// also acts as the sender of authentication challenges: the delegate answers by calling one of the
// four sender methods, which only note the answer for Challenge to read.
struct NSURLConnection::Transfer : public NSURLAuthenticationChallengeSender
{
    enum Answer
    {
        kAnswerNone,
        kAnswerCredential,
        kAnswerContinue,
        kAnswerCancel,
        kAnswerDefault
    };

    NSURLConnection* owner = nullptr;
    // Weak, because the connection owns this object and a strong pointer back would keep both
    // alive for ever.
    std::weak_ptr<NSURLConnection> self;
    std::shared_ptr<NSURLConnectionDataDelegate> delegate;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    std::string url;
    bool added = false;
    bool cancelled = false;
    // Set by Drop; from then on cancel(), Complete and the start loop of perform skip this
    // transfer.
    bool ended = false;
    // A failure found during set-up, kept for perform so that the delegate hears of it from the
    // run loop and not inside connectionWithRequest.
    std::shared_ptr<NSError> startFailure;

    // The header block being read: its status and fields as sent.
    int blockStatus = 0;
    bool inBlock = false;
    std::vector<std::pair<std::string, std::string>> blockFields;
    bool responseReported = false;
    int64_t reportedUpload = 0;

    // Challenges.
    int challengeCount = 0;
    // How many 401 or 407 blocks to let pass because libcurl answers them itself with the
    // credential it has been given.
    int curlAnsweredRounds = 0;
    Answer answer = kAnswerNone;
    std::shared_ptr<NSURLCredential> credential;
    bool credentialForProxy = false;
    // Asks Complete to send the request again with the credential, once libcurl has let go of the
    // handle.
    bool restart = false;
    bool authenticationCancelled = false;

    // The handle goes first, since it refers to the header list until it is cleaned up.
    ~Transfer() override
    {
        if (easy != nullptr)
            Curl().easy_cleanup(easy);
        if (headerList != nullptr)
            Curl().slist_free_all(headerList);
    }

    // The first answer to a challenge counts and later ones are ignored; Challenge sets answer
    // back to kAnswerNone before asking.
    void useCredential(const std::shared_ptr<NSURLCredential>& value, NSURLAuthenticationChallenge*) override
    {
        if (answer == kAnswerNone)
        {
            answer = kAnswerCredential;
            credential = value;
        }
    }
    void continueWithoutCredentialForAuthenticationChallenge(NSURLAuthenticationChallenge*) override
    {
        if (answer == kAnswerNone)
            answer = kAnswerContinue;
    }
    void cancelAuthenticationChallenge(NSURLAuthenticationChallenge*) override
    {
        if (answer == kAnswerNone)
            answer = kAnswerCancel;
    }
    void performDefaultHandlingForAuthenticationChallenge(NSURLAuthenticationChallenge*) override
    {
        if (answer == kAnswerNone)
            answer = kAnswerDefault;
    }

    // Returns the last field of that name in the block, or null; the pointer is valid only until
    // blockFields changes.
    const std::string* Field(const char* name) const
    {
        const std::string* found = nullptr;
        for (const auto& field : blockFields)
            if (nsurlloading::SameFieldName(field.first, name))
                found = &field.second;
        return found;
    }

    std::string EffectiveURL() const
    {
        char* text = nullptr;
        if (easy != nullptr && Curl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &text) == CURLE_OK && text != nullptr)
            return text;
        return url;
    }

    std::shared_ptr<NSHTTPURLResponse> MakeHTTPResponse() const
    {
        auto fields = std::make_shared<NSDictionary>();
        std::vector<std::pair<std::string, std::string>> joined;
        for (const auto& field : blockFields)
        {
            // Fields of the same name become one value under the first spelling: "Vary: A" and
            // "vary: B" give Vary with "A, B".
            auto it = std::find_if(joined.begin(), joined.end(), [&](const std::pair<std::string, std::string>& j) {
                return nsurlloading::SameFieldName(j.first, field.first);
            });
            if (it == joined.end())
                joined.push_back(field);
            else
                it->second += ", " + field.second;
        }
        for (const auto& field : joined)
            fields->setObject(field.first, std::make_shared<NSString>(field.second));

        // -1 means unknown. A length is used only without Transfer-Encoding and with at most 18
        // digits, which fits long long, whose largest value has 19; std::stoll can then not go out
        // of range.
        int64_t length = -1;
        const std::string* contentLength = Field("Content-Length");
        if (contentLength != nullptr && Field("Transfer-Encoding") == nullptr && !contentLength->empty() &&
            contentLength->size() <= 18 &&
            std::all_of(contentLength->begin(), contentLength->end(), [](char c) { return c >= '0' && c <= '9'; }))
            length = std::stoll(*contentLength);
        return std::make_shared<NSHTTPURLResponse>(std::make_shared<NSURL>(EffectiveURL()), blockStatus, fields,
                                                   length);
    }

    // Runs just before the response is reported, so the delegate hears of the last bytes sent even
    // if no progress callback came after them.
    void ReportUploadProgress()
    {
        curl_off_t sent = 0;
        curl_off_t total = 0;
        if (Curl().easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK)
            return;
        const std::shared_ptr<NSData>& body = owner->originalRequest()->HTTPBody();
        total = body != nullptr ? static_cast<curl_off_t>(body->length()) : 0;
        DeliverUpload(sent, total);
    }

    // Reports only growth, as the progress callback also comes when nothing new was sent: with
    // 1000 bytes reported, sent = 1500 gives written = 500, and a second 1500 is ignored.
    void DeliverUpload(int64_t sent, int64_t total)
    {
        if (sent <= reportedUpload || cancelled)
            return;
        const int64_t written = sent - reportedUpload;
        reportedUpload = sent;
        // The copy keeps the delegate alive through its own call, in which cancel() may reset the
        // member.
        std::shared_ptr<NSURLConnectionDataDelegate> target = delegate;
        if (target != nullptr)
            target->connectionDidSendBodyData(owner, written, sent, total);
    }

    // Hands the final response to the delegate; false when the delegate cancelled.
    bool ReportResponse(std::shared_ptr<NSURLResponse> response)
    {
        if (owner->originalRequest()->HTTPBody() != nullptr)
            ReportUploadProgress();
        if (cancelled)
            return false;
        responseReported = true;
        std::shared_ptr<NSURLConnectionDataDelegate> target = delegate;
        if (target != nullptr)
            target->connectionDidReceiveResponse(owner, response.get());
        return !cancelled;
    }

    bool ReportHTTPOrPlainResponse()
    {
        // Status 0 means that no HTTP status was read, as with file URLs, which get a plain
        // response of unknown length.
        if (blockStatus != 0)
            return ReportResponse(MakeHTTPResponse());
        return ReportResponse(std::make_shared<NSURLResponse>(std::make_shared<NSURL>(EffectiveURL()), -1));
    }

    // A whole header block has arrived; false stops the transfer.
    bool HeadersComplete()
    {
        // Sorts the finished block by status: interim and redirect blocks pass unreported, a 401
        // or 407 that names a scheme becomes a challenge, and the rest goes to the delegate. A
        // redirect block that libcurl does not follow is reported later, by OnBody or Complete.
        const int status = blockStatus;
        if (status >= 100 && status < 200)
            return true; // interim; the final response follows
        if (status >= 300 && status < 400 && Field("Location") != nullptr)
            return true; // followed
        const bool proxy = status == 407;
        const std::string* scheme = status == 401 ? Field("WWW-Authenticate") : proxy ? Field("Proxy-Authenticate")
                                                                                      : nullptr;
        if (scheme != nullptr && !scheme->empty())
        {
            // After a restart for a scheme other than Basic, the first 401 or 407 is libcurl's cue
            // to work out its answer; taking it as a new challenge would ask the delegate again
            // before its credential had been tried.
            if (curlAnsweredRounds > 0)
            {
                // The scheme needs a round of its own before curl can answer.
                --curlAnsweredRounds;
                return true;
            }
            return Challenge(*scheme, proxy);
        }
        return ReportHTTPOrPlainResponse();
    }

    bool Challenge(const std::string& schemeText, bool proxy)
    {
        // The scheme is the first word, so 'Basic realm="x"' gives Basic; a word not listed keeps
        // the default method.
        const std::string word = schemeText.substr(0, schemeText.find(' '));
        const char* method = NSURLAuthenticationMethodDefault;
        if (nsurlloading::SameFieldName(word, "Basic"))
            method = NSURLAuthenticationMethodHTTPBasic;
        else if (nsurlloading::SameFieldName(word, "Digest"))
            method = NSURLAuthenticationMethodHTTPDigest;
        else if (nsurlloading::SameFieldName(word, "NTLM"))
            method = NSURLAuthenticationMethodNTLM;
        else if (nsurlloading::SameFieldName(word, "Negotiate"))
            method = NSURLAuthenticationMethodNegotiate;

        const NSURL where(EffectiveURL());
        const int port = where.hasPort() ? where.port() : nsurlloading::DefaultPort(where.scheme());
        auto space = std::make_shared<NSURLProtectionSpace>(where.scheme(), where.host(), port, method, proxy);
        auto challenge = std::make_shared<NSURLAuthenticationChallenge>(space, challengeCount, MakeHTTPResponse(),
                                                                        this);
        // The challenge was given the count before this step: 0 for the first, 1 for the one that
        // follows a refused credential.
        ++challengeCount;
        answer = kAnswerNone;
        std::shared_ptr<NSURLConnectionDataDelegate> target = delegate;
        // The answer must be given before this call returns, because it is read right below; with
        // none given, the 401 or 407 response itself is delivered.
        if (target != nullptr && target->respondsToWillSendRequestForAuthenticationChallenge())
            target->connectionWillSendRequestForAuthenticationChallenge(owner, challenge.get());
        else
            answer = kAnswerDefault;
        if (cancelled)
            return false;
        switch (answer)
        {
        case kAnswerCredential:
            // The handle cannot be restarted from inside its own header callback, so the flags are
            // left for Complete, and returning false ends this exchange. A null credential counts
            // as cancelling.
            if (credential != nullptr)
            {
                restart = true;
                credentialForProxy = proxy;
                // Basic goes out with the restarted request itself, so a further 401 means
                // refusal; the other schemes are allowed one unanswered round first. Comparing
                // pointers works because method was set from this same constant.
                curlAnsweredRounds = method == NSURLAuthenticationMethodHTTPBasic ? 0 : 1;
                return false;
            }
            authenticationCancelled = true;
            return false;
        case kAnswerCancel:
            authenticationCancelled = true;
            return false;
        default:
            // No credential: the challenge's response is the answer.
            return ReportHTTPOrPlainResponse();
        }
    }

    // libcurl hands over one complete header line per call. A return value other than length makes
    // it stop the transfer with an error, which Complete then interprets through the flags.
    static size_t OnHeader(char* buffer, size_t size, size_t count, void* context)
    {
        Transfer* transfer = static_cast<Transfer*>(context);
        const size_t length = size * count;
        if (transfer->cancelled)
            return 0;
        if (transfer->responseReported)
            return length; // trailers of a chunked body
        std::string line(buffer, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        // Each status line starts afresh, so the fields of an interim reply or a redirect do not
        // mix with those of the final response.
        if (line.compare(0, 5, "HTTP/") == 0)
        {
            transfer->blockFields.clear();
            transfer->inBlock = true;
            const size_t space = line.find(' ');
            transfer->blockStatus = 0;
            // Reads at most three digits: "HTTP/1.1 404 Not Found" gives 404, and "HTTP/2 200"
            // gives 200.
            if (space != std::string::npos)
                for (size_t i = space + 1; i < line.size() && i < space + 4 && std::isdigit((unsigned char)line[i]); ++i)
                    transfer->blockStatus = transfer->blockStatus * 10 + (line[i] - '0');
            return length;
        }
        // Header lines outside an HTTP block, which libcurl also passes on for other protocols,
        // are accepted and ignored.
        if (!transfer->inBlock)
            return length;
        if (line.empty())
        {
            transfer->inBlock = false;
            return transfer->HeadersComplete() ? length : 0;
        }
        if ((line[0] == ' ' || line[0] == '\t') && !transfer->blockFields.empty())
        {
            const std::string more = nsurlloading::TrimmedField(line);
            if (!more.empty())
                transfer->blockFields.back().second += " " + more;
            return length;
        }
        const size_t colon = line.find(':');
        if (colon != std::string::npos && colon > 0)
            transfer->blockFields.emplace_back(line.substr(0, colon),
                                               nsurlloading::TrimmedField(line.substr(colon + 1)));
        return length;
    }

    static size_t OnBody(char* buffer, size_t size, size_t count, void* context)
    {
        Transfer* transfer = static_cast<Transfer*>(context);
        const size_t length = size * count;
        if (transfer->cancelled)
            return CURL_WRITEFUNC_ERROR;
        // Covers the cases HeadersComplete left unreported, so the delegate has a response before
        // the first data.
        if (!transfer->responseReported && !transfer->ReportHTTPOrPlainResponse())
            return CURL_WRITEFUNC_ERROR;
        if (length == 0)
            return 0;
        // The chunk exists only for this call; a delegate that wants the data later must copy it.
        NSData chunk(buffer, length);
        std::shared_ptr<NSURLConnectionDataDelegate> target = transfer->delegate;
        if (target != nullptr)
            target->connectionDidReceiveData(transfer->owner, &chunk);
        return transfer->cancelled ? CURL_WRITEFUNC_ERROR : length;
    }

    // libcurl calls this even while no data moves, so a cancelled transfer ends here too: a
    // non-zero return aborts it.
    static int OnProgress(void* context, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded)
    {
        Transfer* transfer = static_cast<Transfer*>(context);
        if (!transfer->responseReported)
            transfer->DeliverUpload(uploaded, uploadTotal);
        return transfer->cancelled ? 1 : 0;
    }
};

namespace nsurlloading
{
// The one run loop source that serves all connections. It holds the multi handle and the list of
// loading connections and uses no locks, so connections must be started and cancelled on the main
// thread.
struct Driver : public NSRunLoopSource
{
    CURLM* multi = nullptr;
    // The run loop keeps its connections alive while they load.
    std::vector<std::shared_ptr<NSURLConnection>> active;
    int performDepth = 0;

    Driver()
    {
        // Global set-up must come before other libcurl handles are made; connectionWithRequest
        // therefore fetches the driver before it calls easy_init.
        Curl().global_init(CURL_GLOBAL_DEFAULT);
        multi = Curl().multi_init();
    }

    void Add(const std::shared_ptr<NSURLConnection>& connection)
    {
        active.push_back(connection);
        // Repeating this does no harm, as addSource ignores duplicates, and it is needed after
        // NSRunLoop::reset has cleared the sources.
        NSRunLoop::mainRunLoop()->addSource(this);
    }

    // Ends a transfer without telling the delegate. It may release the last reference to the
    // connection, and the transfer with it, so callers hold a shared_ptr across the call. It must
    // not run inside a libcurl callback; a second call has no further effect.
    void Drop(NSURLConnection::Transfer* transfer)
    {
        if (transfer->added)
        {
            Curl().multi_remove_handle(multi, transfer->easy);
            transfer->added = false;
        }
        transfer->ended = true;
        transfer->delegate.reset();
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [&](const std::shared_ptr<NSURLConnection>& c) { return c.get() == transfer->owner; }),
                     active.end());
    }

    // Sends the same request again on the same handle with the chosen credential. Taking the
    // handle out of the multi handle and adding it again is what makes libcurl start over.
    void Restart(NSURLConnection::Transfer* transfer)
    {
        Curl().multi_remove_handle(multi, transfer->easy);
        transfer->added = false;
        transfer->restart = false;
        // The new attempt goes straight to the URL that asked for the credential and not through
        // the redirects again.
        transfer->url = transfer->EffectiveURL();
        Curl().easy_setopt(transfer->easy, CURLOPT_URL, transfer->url.c_str());
        const NSURLCredential& credential = *transfer->credential;
        // CURLAUTH_BASIC sends the credential at once; CURLAUTH_ANY makes libcurl ask first and
        // pick from what the server offers, which is the round counted in curlAnsweredRounds.
        const long scheme = transfer->curlAnsweredRounds == 0 ? CURLAUTH_BASIC : CURLAUTH_ANY;
        if (transfer->credentialForProxy)
        {
            Curl().easy_setopt(transfer->easy, CURLOPT_PROXYUSERNAME, credential.user().c_str());
            Curl().easy_setopt(transfer->easy, CURLOPT_PROXYPASSWORD, credential.password().c_str());
            Curl().easy_setopt(transfer->easy, CURLOPT_PROXYAUTH, scheme);
        }
        else
        {
            Curl().easy_setopt(transfer->easy, CURLOPT_USERNAME, credential.user().c_str());
            Curl().easy_setopt(transfer->easy, CURLOPT_PASSWORD, credential.password().c_str());
            Curl().easy_setopt(transfer->easy, CURLOPT_HTTPAUTH, scheme);
        }
        // Only the answer needs them; they are not kept.
        transfer->credential.reset();
        transfer->blockFields.clear();
        transfer->blockStatus = 0;
        transfer->inBlock = false;
        // The body is sent again from its first byte, so progress must count from 0 or
        // DeliverUpload would swallow the reports.
        transfer->reportedUpload = 0;
        transfer->added = Curl().multi_add_handle(multi, transfer->easy) == CURLM_OK;
    }

    void Fail(const std::shared_ptr<NSURLConnection>& keep, NSURLConnection::Transfer* transfer,
              const std::shared_ptr<NSError>& error)
    {
        // Drop clears the delegate, so it is copied first. Dropping before the call means the
        // delegate finds the connection already ended: cancel() does nothing and
        // activeConnectionCount no longer counts it.
        std::shared_ptr<NSURLConnectionDataDelegate> target = transfer->delegate;
        Drop(transfer);
        if (target != nullptr)
            target->connectionDidFailWithError(keep.get(), error.get());
    }

    // Decides what a finished exchange means, and the order of the tests matters. A callback that
    // stopped the transfer makes libcurl report an error, so cancelled, restart and
    // authenticationCancelled are looked at before result; otherwise a restart would reach the
    // delegate as a failure.
    void Complete(NSURLConnection::Transfer* transfer, CURLcode result)
    {
        std::shared_ptr<NSURLConnection> keep = transfer->self.lock();
        if (keep == nullptr || transfer->ended)
            return;
        if (transfer->cancelled)
        {
            Drop(transfer);
            return;
        }
        if (transfer->restart)
        {
            Restart(transfer);
            return;
        }
        if (transfer->authenticationCancelled)
        {
            Fail(keep, transfer,
                 std::make_shared<NSError>(NSURLErrorUserCancelledAuthentication,
                                           "The server's request for credentials was cancelled."));
            return;
        }
        if (result != CURLE_OK)
        {
            Fail(keep, transfer, ErrorForResult(result, transfer->errorText));
            return;
        }
        // An empty file, or an unfollowed redirect without a body, ends with no response reported
        // yet.
        if (!transfer->responseReported && !transfer->ReportHTTPOrPlainResponse())
        {
            Drop(transfer);
            return;
        }
        std::shared_ptr<NSURLConnectionDataDelegate> target = transfer->delegate;
        Drop(transfer);
        if (target != nullptr)
            target->connectionDidFinishLoading(keep.get());
    }

    void perform(NSRunLoop&) override
    {
        // Copied because Fail changes active and a delegate may start or cancel connections; one
        // started now waits for the next turn.
        const std::vector<std::shared_ptr<NSURLConnection>> connections = active;
        for (const std::shared_ptr<NSURLConnection>& connection : connections)
        {
            NSURLConnection::Transfer* transfer = connection->m_Transfer.get();
            if (transfer->ended || transfer->added)
                continue;
            if (transfer->startFailure != nullptr)
                Fail(connection, transfer, transfer->startFailure);
            else if (Curl().multi_add_handle(multi, transfer->easy) == CURLM_OK)
                transfer->added = true;
            else
                Fail(connection, transfer, std::make_shared<NSError>(NSURLErrorUnknown, "The transfer could not start."));
        }

        ++performDepth;
        int running = 0;
        // A timeout of 0 checks the sockets without making the main thread wait.
        Curl().multi_poll(multi, nullptr, 0, 0, nullptr);
        Curl().multi_perform(multi, &running);
        --performDepth;

        int queued = 0;
        while (CURLMsg* message = Curl().multi_info_read(multi, &queued))
        {
            if (message->msg != CURLMSG_DONE)
                continue;
            NSURLConnection::Transfer* transfer = nullptr;
            Curl().easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            // Copied now, because the message is no longer valid once Complete has removed the
            // handle.
            const CURLcode result = message->data.result;
            if (transfer != nullptr)
                Complete(transfer, result);
        }

        // Connections cancelled during the perform.
        const std::vector<std::shared_ptr<NSURLConnection>> remaining = active;
        for (const std::shared_ptr<NSURLConnection>& connection : remaining)
            if (connection->m_Transfer->cancelled)
                Drop(connection->m_Transfer.get());
    }
};

Driver& GetDriver()
{
    static Driver* driver = new Driver();
    return *driver;
}
}

NSString* NSURLRequest::valueForHTTPHeaderField(const std::string& field) const
{
    for (const NSDictionary::Entry& entry : m_Headers.entries())
        if (nsurlloading::SameFieldName(entry.first, field))
            return dynamic_cast<NSString*>(entry.second.get());
    return nullptr;
}

std::shared_ptr<NSMutableURLRequest> NSMutableURLRequest::requestWithURL(std::shared_ptr<NSURL> url)
{
    auto request = std::make_shared<NSMutableURLRequest>();
    request->setURL(std::move(url));
    return request;
}

// Writes under the spelling already stored, so setting "accept" after "Accept" does not add a
// second key.
void NSMutableURLRequest::setValueForHTTPHeaderField(const std::string& value, const std::string& field)
{
    for (const NSDictionary::Entry& entry : m_Headers.entries())
        if (nsurlloading::SameFieldName(entry.first, field))
        {
            m_Headers.setObject(entry.first, std::make_shared<NSString>(value));
            return;
        }
    m_Headers.setObject(field, std::make_shared<NSString>(value));
}

// Codes missing from the table get a phrase for their class: 418 gives "Client Error", 299
// "Success" and 600 "Unknown".
const char* NSHTTPURLResponse::localizedStringForStatusCode(int statusCode)
{
    static const struct
    {
        int code;
        const char* text;
    } kPhrases[] = {
        { 100, "Continue" }, { 101, "Switching Protocols" }, { 200, "OK" }, { 201, "Created" },
        { 202, "Accepted" }, { 203, "Non-Authoritative Information" }, { 204, "No Content" },
        { 205, "Reset Content" }, { 206, "Partial Content" }, { 300, "Multiple Choices" },
        { 301, "Moved Permanently" }, { 302, "Found" }, { 303, "See Other" }, { 304, "Not Modified" },
        { 305, "Use Proxy" }, { 307, "Temporary Redirect" }, { 308, "Permanent Redirect" }, { 400, "Bad Request" },
        { 401, "Unauthorized" }, { 402, "Payment Required" }, { 403, "Forbidden" }, { 404, "Not Found" },
        { 405, "Method Not Allowed" }, { 406, "Not Acceptable" }, { 407, "Proxy Authentication Required" },
        { 408, "Request Timeout" }, { 409, "Conflict" }, { 410, "Gone" }, { 411, "Length Required" },
        { 412, "Precondition Failed" }, { 413, "Content Too Large" }, { 414, "URI Too Long" },
        { 415, "Unsupported Media Type" }, { 416, "Range Not Satisfiable" }, { 417, "Expectation Failed" },
        { 421, "Misdirected Request" }, { 422, "Unprocessable Content" }, { 426, "Upgrade Required" },
        { 428, "Precondition Required" }, { 429, "Too Many Requests" },
        { 431, "Request Header Fields Too Large" }, { 500, "Internal Server Error" }, { 501, "Not Implemented" },
        { 502, "Bad Gateway" }, { 503, "Service Unavailable" }, { 504, "Gateway Timeout" },
        { 505, "HTTP Version Not Supported" }, { 511, "Network Authentication Required" },
    };
    for (const auto& phrase : kPhrases)
        if (phrase.code == statusCode)
            return phrase.text;
    if (statusCode >= 100 && statusCode < 200)
        return "Informational";
    if (statusCode >= 200 && statusCode < 300)
        return "Success";
    if (statusCode >= 300 && statusCode < 400)
        return "Redirection";
    if (statusCode >= 400 && statusCode < 500)
        return "Client Error";
    if (statusCode >= 500 && statusCode < 600)
        return "Server Error";
    return "Unknown";
}

std::shared_ptr<NSURLCredential> NSURLCredential::credentialWithUser(const std::string& user,
                                                                     const std::string& password,
                                                                     NSURLCredentialPersistence persistence)
{
    auto credential = std::make_shared<NSURLCredential>();
    credential->m_User = user;
    credential->m_Password = password;
    credential->m_Persistence = persistence;
    return credential;
}

// Returns a connection that is already scheduled, even when set-up failed; nothing reaches the
// delegate before perform runs.
std::shared_ptr<NSURLConnection> NSURLConnection::connectionWithRequest(
    std::shared_ptr<NSURLRequest> request, std::shared_ptr<NSURLConnectionDataDelegate> delegate)
{
    nsurlloading::Driver& driver = nsurlloading::GetDriver();
    std::shared_ptr<NSURLConnection> connection(new NSURLConnection());
    connection->m_Request = request;
    connection->m_Transfer.reset(new Transfer());
    Transfer* transfer = connection->m_Transfer.get();
    transfer->owner = connection.get();
    transfer->self = connection;
    transfer->delegate = std::move(delegate);

    const NSURL* url = request != nullptr ? request->URL().get() : nullptr;
    if (url == nullptr || url->scheme().empty() ||
        (url->host().empty() && !nsurlloading::SameFieldName(url->scheme(), "file")))
    {
        transfer->startFailure = std::make_shared<NSError>(NSURLErrorUnsupportedURL, "The URL is not supported.");
        driver.Add(connection);
        return connection;
    }
    transfer->url = url->absoluteString();
    transfer->easy = Curl().easy_init();
    if (transfer->easy == nullptr)
    {
        transfer->startFailure = std::make_shared<NSError>(NSURLErrorUnknown, "The transfer could not start.");
        driver.Add(connection);
        return connection;
    }
    CURL* easy = transfer->easy;
    Curl().easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
    Curl().easy_setopt(easy, CURLOPT_PRIVATE, transfer);
    Curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);
    // Keeps libcurl from using signals for timeouts, which do not suit a program with several
    // threads.
    Curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    Curl().easy_setopt(easy, CURLOPT_HEADERDATA, transfer);
    Curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    Curl().easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
    Curl().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    Curl().easy_setopt(easy, CURLOPT_XFERINFODATA, transfer);
    Curl().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    Curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // A redirect loop ends in a failure instead of going on for ever.
    Curl().easy_setopt(easy, CURLOPT_MAXREDIRS, 50L);
    Curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,ftp,file");
    // A redirect may lead only to http or https, while the request itself may also name ftp or
    // file.
    Curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

    const std::string& method = request->HTTPMethod();
    const std::shared_ptr<NSData>& body = request->HTTPBody();
    // Everything but a GET without a body is set up as a POST of known size: a PUT of 10 bytes is
    // a POST of size 10 whose method word is replaced below.
    if (method == "GET" && body == nullptr)
        Curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    else
    {
        // A non-null pointer is needed even for an empty body: with a null one libcurl would ask a
        // read callback for the data.
        static const char kEmptyBody[1] = { 0 };
        Curl().easy_setopt(easy, CURLOPT_POST, 1L);
        Curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body != nullptr ? body->length() : 0));
        // libcurl does not copy these bytes, so the request's body must stay unchanged until the
        // transfer has ended; m_Request keeps the request alive.
        Curl().easy_setopt(easy, CURLOPT_POSTFIELDS,
                         body != nullptr && body->length() > 0 ? static_cast<const void*>(body->bytes()) : kEmptyBody);
        if (method != "POST")
            Curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    // The body's own length is sent; a field holding a line break would end the header early, so it is left out.
    for (const NSDictionary::Entry& entry : request->allHTTPHeaderFields().entries())
    {
        const NSString* value = dynamic_cast<const NSString*>(entry.second.get());
        if (value == nullptr || nsurlloading::SameFieldName(entry.first, "Content-Length"))
            continue;
        // libcurl takes "Name;" as a field with an empty value, whereas "Name:" would remove the
        // field.
        const std::string line = value->string().empty() ? entry.first + ";" : entry.first + ": " + value->string();
        if (entry.first.empty() || line.find_first_of("\r\n") != std::string::npos)
            continue;
        transfer->headerList = Curl().slist_append(transfer->headerList, line.c_str());
    }
    // No "100-continue" round before a body.
    transfer->headerList = Curl().slist_append(transfer->headerList, "Expect:");
    Curl().easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headerList);

    driver.Add(connection);
    return connection;
}

// libcurl wants a handle out of the multi handle before it is cleaned up, which ~Transfer does
// next.
NSURLConnection::~NSURLConnection()
{
    if (m_Transfer != nullptr && m_Transfer->added)
        Curl().multi_remove_handle(nsurlloading::GetDriver().multi, m_Transfer->easy);
}

// Stops the load without a further delegate call. Outside multi_perform the transfer is dropped at
// once; inside it only the flag is set and the delegate let go, the callbacks then make libcurl
// abort, and perform drops the transfer afterwards.
void NSURLConnection::cancel()
{
    Transfer* transfer = m_Transfer.get();
    if (transfer == nullptr || transfer->ended || transfer->cancelled)
        return;
    transfer->cancelled = true;
    nsurlloading::Driver& driver = nsurlloading::GetDriver();
    // Inside curl's callbacks the handle stays until the perform has returned.
    if (driver.performDepth == 0)
    {
        // Drop removes the driver's reference, which may be the last, and the object must outlast
        // that call.
        std::shared_ptr<NSURLConnection> keep = transfer->self.lock();
        driver.Drop(transfer);
    }
    else
        transfer->delegate.reset();
}

// Counts connections from connectionWithRequest until Drop, so ones not yet started and ones
// cancelled inside the current multi_perform are included.
size_t NSURLConnection::activeConnectionCount()
{
    return nsurlloading::GetDriver().active.size();
}
