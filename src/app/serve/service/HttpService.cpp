#include "app/serve/service/HttpService.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/serve/service/PageAssets.h"
#include "formats/FormatError.h"
#include "fs/FileError.h"
#include "ui/Catalog.h"
#include "errors/Errors.h"

namespace quendrel::serve {

namespace {

constexpr const char* kResultHeader = "X-Quendrel-Result";
// Room for the multipart framing around the workbook itself.
constexpr std::uint64_t kMultipartSlack = 16 << 10;
constexpr std::size_t kLongestClientName = 1024;

using Clock = std::chrono::steady_clock;

struct ResponseDeleter {
    void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};
using Response = std::unique_ptr<MHD_Response, ResponseDeleter>;

struct PostProcessorDeleter {
    void operator()(MHD_PostProcessor* processor) const { MHD_destroy_post_processor(processor); }
};

void AddSecurityHeaders(MHD_Response* response)
{
    MHD_add_response_header(response, "Content-Security-Policy",
                            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                            "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "Cross-Origin-Opener-Policy", "same-origin");
    MHD_add_response_header(response, "Cross-Origin-Resource-Policy", "same-origin");
}

MHD_Result Queue(MHD_Connection* connection, unsigned status, Response response)
{
    if (!response)
        return MHD_NO;
    AddSecurityHeaders(response.get());
    return MHD_queue_response(connection, status, response.get());
}

Response BytesResponse(std::string_view body, std::string_view contentType)
{
    Response response(MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY));
    if (response)
        MHD_add_response_header(response.get(), "Content-Type", std::string(contentType).c_str());
    return response;
}

Response JsonResponse(unsigned status, const std::string& json)
{
    Response response = BytesResponse(json, "application/json");
    if (response)
        MHD_add_response_header(response.get(), "Cache-Control", "no-store");
    if (response && status == MHD_HTTP_SERVICE_UNAVAILABLE)
        MHD_add_response_header(response.get(), "Retry-After", "5");
    return response;
}

// The options a request's query gave, for the log: the workbook's name, the
// client's own, is left out; other parameters are the service's few words.
std::string LoggedQuery(MHD_Connection* connection)
{
    std::string query;
    MHD_get_connection_values(
        connection, MHD_GET_ARGUMENT_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
            auto& text = *static_cast<std::string*>(cls);
            if (std::strcmp(key, "name") == 0)
                return MHD_YES;
            text += text.empty() ? "?" : "&";
            text += std::string(key).substr(0, 32);
            if (value != nullptr)
                text += "=" + std::string(value).substr(0, 32);
            return MHD_YES;
        },
        &query);
    return query;
}

std::string PeerOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return AddressText(info != nullptr ? info->client_addr : nullptr);
}

// The name a download is saved under: the last component of the client's
// name, cut to what a file system takes (255 bytes) with its extension kept,
// at a character's boundary. So its header stays well inside a proxy's buffer.
std::string DownloadName(const std::string& clientName)
{
    constexpr std::size_t kLongestFileName = 255;
    const std::size_t slash = clientName.find_last_of("/\\");
    std::string name = slash == std::string::npos ? clientName : clientName.substr(slash + 1);
    if (name.size() <= kLongestFileName)
        return name;
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
    std::size_t cut = kLongestFileName - extension.size();
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut; // not inside a UTF-8 sequence
    return name.substr(0, cut) + extension;
}

// Content-Disposition for a download under the client's own name: an ASCII
// stand-in for old readers (a character it cannot show is one '_'), the name
// itself in filename*.
std::string AttachmentHeader(const std::string& clientName)
{
    const std::string name = DownloadName(clientName);
    std::string plain, encoded;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool ascii = byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
        if (ascii)
            plain += c;
        else if ((byte & 0xC0) != 0x80)
            plain += '_';
        if (std::isalnum(byte) || std::strchr("!#$&+-.^_`|~", c) != nullptr) {
            encoded += c;
        } else {
            static const char* hex = "0123456789ABCDEF";
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 15];
        }
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

bool QueryFlag(MHD_Connection* connection, const char* name)
{
    const char* value = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
    return value != nullptr && std::strcmp(value, "0") != 0 && std::strcmp(value, "false") != 0;
}

} // namespace

// One request from its headers to its end. Freed by the completion callback,
// however the connection ends: the upload's anonymous file goes with it.
struct HttpService::Exchange {
    HttpService& service;
    bool clean = false;
    bool multipart = false;
    bool dryRun = false, resultJson = false, compact = false, mergeFormats = false;
    // The messages' language: the page asks for its own (`lang=vi`); a
    // program that asks for none gets English.
    Language language = Language::English;
    std::string clientName;
    std::optional<WorkbookFormat> format;
    std::unique_ptr<UploadFile> upload;
    std::string firstBytes;
    bool overLimit = false;
    std::uint64_t bodyBytes = 0;
    // A problem found while the body arrives, answered once it has.
    unsigned problemStatus = 0;
    std::string problem;
    std::unique_ptr<MHD_PostProcessor, PostProcessorDeleter> postProcessor;
    Clock::time_point deadline;
    Clock::time_point started = Clock::now();
    RequestRecord record;

    explicit Exchange(HttpService& owner) : service(owner) { record.started = std::chrono::system_clock::now(); }

    // Every answer goes through here, so that the log tells what was sent.
    MHD_Result Reply(MHD_Connection* connection, unsigned status, Response response, std::uint64_t bodyBytes)
    {
        if (!response) {
            record.error = record.error.empty() ? "no memory for the answer" : record.error;
            return MHD_NO;
        }
        const MHD_Result queued = Queue(connection, status, std::move(response));
        if (queued == MHD_YES) {
            record.status = status;
            record.bytesOut = bodyBytes;
        } else if (record.error.empty()) {
            record.error = "the answer could not be queued";
        }
        return queued;
    }

    MHD_Result ReplyJson(MHD_Connection* connection, unsigned status, const std::string& json)
    {
        return Reply(connection, status, JsonResponse(status, json), json.size());
    }

    MHD_Result ReplyError(MHD_Connection* connection, unsigned status, const std::string& message,
                          const std::optional<CleaningResult>& result = {})
    {
        record.error = message;
        if (result) {
            record.outcome = OutcomeName(result->outcome);
            record.removed = result->removed;
        }
        return ReplyJson(connection, status, ErrorJson(static_cast<int>(status), message, result));
    }

    // Takes the client's name; false (with the problem set) when it names no workbook.
    bool TakeName(std::string name)
    {
        clientName = std::move(name);
        if (clientName.empty() || clientName.size() > kLongestClientName) {
            problemStatus = MHD_HTTP_BAD_REQUEST;
            problem = "Give the workbook's name (?name=Book.xlsx, or the file's name in a multipart upload)";
            return false;
        }
        format = FormatOfName(clientName);
        if (!format) {
            problemStatus = MHD_HTTP_BAD_REQUEST;
            problem = text::NotAWorkbookNamed(clientName);
            return false;
        }
        upload = std::make_unique<UploadFile>(service.uploadFolder_);
        return true;
    }

    // False once the upload is over the limit.
    bool Receive(std::string_view bytes)
    {
        if (upload == nullptr || problemStatus != 0)
            return true; // nothing to keep
        if (upload->Size() + bytes.size() > service.options_.maxSize) {
            overLimit = true;
            return false;
        }
        if (firstBytes.size() < kSignatureBytes)
            firstBytes.append(bytes.substr(0, kSignatureBytes - firstBytes.size()));
        try {
            upload->Append(bytes);
        } catch (const fs::FileError& error) {
            // The rest of the body is read and dropped, and the client told.
            const int number = error.ErrorNumber();
            problemStatus = number == ENOSPC || number == EDQUOT || number == EFBIG ? MHD_HTTP_INSUFFICIENT_STORAGE
                                                                                    : MHD_HTTP_INTERNAL_SERVER_ERROR;
            problem = "The service cannot keep the upload: " + error.Reason();
            upload.reset();
        }
        return true;
    }

    // Called from inside the library's C code, which no exception may cross:
    // a failure becomes the request's answer.
    static MHD_Result OnPostData(void* cls, MHD_ValueKind kind, const char* key, const char* filename,
                                 const char* contentType, const char* encoding, const char* data, uint64_t offset,
                                 size_t size)
    {
        auto& exchange = *static_cast<Exchange*>(cls);
        try {
            return exchange.TakePostData(kind, key, filename, contentType, encoding, data, offset, size);
        } catch (const std::exception& error) {
            exchange.problemStatus = MHD_HTTP_INTERNAL_SERVER_ERROR;
            exchange.problem = error.what();
            exchange.upload.reset();
            return MHD_YES;
        }
    }

    MHD_Result TakePostData(MHD_ValueKind, const char*, const char* filename, const char*, const char*,
                            const char* data, uint64_t offset, size_t size)
    {
        Exchange& exchange = *this;
        if (filename == nullptr)
            return MHD_YES; // options come in the query
        if (offset == 0) {
            if (exchange.upload != nullptr || exchange.problemStatus != 0) {
                exchange.problemStatus = exchange.problemStatus != 0 ? exchange.problemStatus : MHD_HTTP_BAD_REQUEST;
                if (exchange.problem.empty())
                    exchange.problem = "One workbook per request";
                exchange.upload.reset();
                return MHD_YES;
            }
            exchange.TakeName(filename);
        }
        return exchange.Receive(std::string_view(data, size)) ? MHD_YES : MHD_NO;
    }

    MHD_Result Start(MHD_Connection* connection, std::string_view url, std::string_view method, const char* version)
    {
        service.connections_.HeadReceived(connection);
        record.client = ClientOf(PeerOf(connection),
                                 MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-Forwarded-For"),
                                 service.options_.trustedProxy);
        record.method = std::string(method).substr(0, 16);
        record.target = std::string(url).substr(0, 256) + LoggedQuery(connection);
        record.protocol = version != nullptr ? version : "";
        if (url == "/api/clean") {
            if (method != MHD_HTTP_METHOD_POST)
                return ReplyError(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Send the workbook with POST");
            return StartClean(connection);
        }
        if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD)
            return ReplyError(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Only GET and HEAD here");
        if (url == "/api/health")
            return ReplyJson(connection, MHD_HTTP_OK,
                             "{\"status\":\"ok\",\"running\":" + std::to_string(service.slots_.Running())
                                 + ",\"waiting\":" + std::to_string(service.slots_.Waiting()) + "}");
        if (url == "/metrics") {
            const std::string text = service.MetricsText();
            Response response = BytesResponse(text, "text/plain; version=0.0.4; charset=utf-8");
            if (response)
                MHD_add_response_header(response.get(), "Cache-Control", "no-store");
            return Reply(connection, MHD_HTTP_OK, std::move(response), text.size());
        }
        if (const PageAsset* asset = FindPageAsset(url)) {
            Response response = BytesResponse(asset->body, asset->contentType);
            if (response)
                MHD_add_response_header(response.get(), "Cache-Control", "no-cache");
            return Reply(connection, MHD_HTTP_OK, std::move(response), asset->body.size());
        }
        return ReplyError(connection, MHD_HTTP_NOT_FOUND, "Nothing here");
    }

    MHD_Result StartClean(MHD_Connection* connection)
    {
        clean = true;
        const char* lang = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "lang");
        language = lang != nullptr && std::strncmp(lang, "vi", 2) == 0 ? Language::Vietnamese : Language::English;
        const ThreadLanguage inLanguage(language);
        deadline = Clock::now() + service.options_.uploadTime;
        dryRun = QueryFlag(connection, "dry-run");
        resultJson = dryRun || [&] {
            const char* result = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "result");
            return result != nullptr && std::strcmp(result, "json") == 0;
        }();
        compact = QueryFlag(connection, "compact");
        mergeFormats = QueryFlag(connection, "merge-formats");
        const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
        multipart = type != nullptr && std::strncmp(type, "multipart/form-data", 19) == 0;

        // Too large is told before the body is read at all.
        if (const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
            const std::uint64_t stated = std::strtoull(length, nullptr, 10);
            if (stated > service.options_.maxSize + (multipart ? kMultipartSlack : 0))
                return TooLarge(connection);
        }
        if (multipart) {
            postProcessor.reset(MHD_create_post_processor(connection, 64 << 10, &Exchange::OnPostData, this));
            if (!postProcessor)
                return ReplyError(connection, MHD_HTTP_BAD_REQUEST, "Cannot read this multipart upload");
            return MHD_YES;
        }
        const char* name = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "name");
        if (!TakeName(name != nullptr ? name : ""))
            return ReplyError(connection, problemStatus, problem);
        return MHD_YES;
    }

    MHD_Result TooLarge(MHD_Connection* connection)
    {
        return ReplyError(connection, MHD_HTTP_CONTENT_TOO_LARGE, text::LargerThanTheServiceTakes(service.options_.maxSize));
    }

    MHD_Result Body(MHD_Connection* connection, const char* data, size_t size)
    {
        if (Clock::now() > deadline) {
            record.error = "the upload was not received whole within --upload-time";
            return MHD_NO; // a client this slow is dropped
        }
        bodyBytes += size;
        record.bytesIn = bodyBytes;
        if (bodyBytes > service.options_.maxSize + kMultipartSlack)
            overLimit = true;
        else if (!multipart)
            Receive(std::string_view(data, size));
        else if (problemStatus == 0 && MHD_post_process(postProcessor.get(), data, size) != MHD_YES && !overLimit) {
            problemStatus = MHD_HTTP_BAD_REQUEST;
            problem = "Cannot read this multipart upload";
        }
        if (overLimit) {
            // Answered if the library still lets us, else the connection is
            // closed: in no case is the rest read.
            TooLarge(connection);
            return MHD_NO;
        }
        return MHD_YES;
    }

    MHD_Result Finish(MHD_Connection* connection)
    {
        postProcessor.reset();
        if (problemStatus != 0)
            return ReplyError(connection, problemStatus, problem);
        if (upload == nullptr)
            return ReplyError(connection, MHD_HTTP_BAD_REQUEST, "No workbook in the request");
        switch (CheckSignature(*format, firstBytes)) {
        case Signature::Foreign:
            return ReplyError(connection, MHD_HTTP_BAD_REQUEST, text::NotAWorkbookNamed(clientName));
        case Signature::Encrypted: {
            CleaningResult refused;
            refused.path = clientName;
            refused.format = *format;
            refused.dryRun = dryRun;
            refused.outcome = Outcome::Refused;
            const ErrorFacts encrypted{ErrorKind::EncryptedWorkbook, clientName,
                                       "The workbook " + clientName +
                                           " is encrypted (protected by a password); it cannot be cleaned",
                                       {}, {}};
            refused.message = text::Said(encrypted);
            refused.detail = encrypted.detail;
            return ReplyError(connection, MHD_HTTP_UNPROCESSABLE_CONTENT, refused.message, refused);
        }
        case Signature::Matches: break;
        }
        std::optional<JobSlots::Slot> slot = service.slots_.Acquire(service.options_.queueWait);
        if (!slot)
            return ReplyError(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Busy: try again in a moment");
        CleanedWorkbook cleaned = service.cleaner_.Clean(*upload, {clientName, *format, dryRun, compact, mergeFormats, resultJson});
        slot.reset();
        upload.reset();
        const CleaningResult& result = cleaned.result;
        if (result.busy)
            return ReplyError(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Busy: try again in a moment");
        if (result.outcome == Outcome::Refused)
            return ReplyError(connection, MHD_HTTP_UNPROCESSABLE_CONTENT, result.message, result);
        if (result.outcome == Outcome::Failed)
            return ReplyError(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, result.message, result);
        record.outcome = OutcomeName(result.outcome);
        record.removed = result.removed;
        if (resultJson)
            return ReplyJson(connection, MHD_HTTP_OK, ToJson(result));
        Response response(MHD_create_response_from_fd64(cleaned.size, cleaned.bytes.Release()));
        if (!response) {
            record.error = "no memory for the answer";
            return MHD_NO;
        }
        MHD_add_response_header(response.get(), "Content-Type", std::string(ContentTypeOf(*format)).c_str());
        MHD_add_response_header(response.get(), "Content-Disposition", AttachmentHeader(clientName).c_str());
        MHD_add_response_header(response.get(), "Cache-Control", "no-store");
        MHD_add_response_header(response.get(), kResultHeader, ToHeaderJson(result).c_str());
        return Reply(connection, MHD_HTTP_OK, std::move(response), cleaned.size);
    }
};

namespace {

MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method, const char* version,
                  const char* uploadData, size_t* uploadDataSize, void** requestState)
{
    auto& service = *static_cast<HttpService*>(cls);
    auto* exchange = static_cast<HttpService::Exchange*>(*requestState);
    try {
        if (exchange == nullptr) {
            exchange = new HttpService::Exchange(service);
            *requestState = exchange;
            return exchange->Start(connection, url, method, version);
        }
        if (!exchange->clean)
            return MHD_YES;
        const ThreadLanguage inLanguage(exchange->language);
        if (*uploadDataSize != 0) {
            const MHD_Result kept = exchange->Body(connection, uploadData, *uploadDataSize);
            *uploadDataSize = 0;
            return kept;
        }
        return exchange->Finish(connection);
    } catch (const std::exception& error) {
        if (exchange == nullptr)
            return MHD_NO;
        return exchange->ReplyError(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, error.what());
    }
}

const char* WhyEnded(MHD_RequestTerminationCode code)
{
    switch (code) {
    case MHD_REQUEST_TERMINATED_COMPLETED_OK: return "";
    case MHD_REQUEST_TERMINATED_TIMEOUT_REACHED: return "the connection was idle longer than --timeout";
    case MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN: return "the service stopped";
    case MHD_REQUEST_TERMINATED_READ_ERROR: return "the client closed the connection";
    case MHD_REQUEST_TERMINATED_CLIENT_ABORT: return "the client closed the connection";
    default: return "the connection failed";
    }
}

void Completed(void* cls, MHD_Connection* connection, void** requestState, MHD_RequestTerminationCode code)
{
    auto& service = *static_cast<HttpService*>(cls);
    std::unique_ptr<HttpService::Exchange> exchange(static_cast<HttpService::Exchange*>(*requestState));
    *requestState = nullptr;
    if (exchange == nullptr)
        return;
    exchange->upload.reset();
    RequestRecord& record = exchange->record;
    record.duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - exchange->started);
    if (code != MHD_REQUEST_TERMINATED_COMPLETED_OK && record.error.empty())
        record.error = WhyEnded(code);
    try {
        service.Ended(record);
    } catch (const std::exception&) {
        // A line that cannot be made is lost; the connection is not.
    }
    if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK)
        service.Connections().RequestEnded(connection);
}

MHD_Result AdmitsClient(void* cls, const sockaddr* address, socklen_t)
{
    try {
        return static_cast<HttpService*>(cls)->Connections().Admits(AddressText(address)) ? MHD_YES : MHD_NO;
    } catch (const std::exception&) {
        return MHD_YES;
    }
}

void ConnectionChanged(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code)
{
    auto& service = *static_cast<HttpService*>(cls);
    try {
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (fd != nullptr)
                service.Connections().Opened(connection, fd->connect_fd, PeerOf(connection));
        } else {
            service.Connections().Closed(connection);
        }
    } catch (const std::exception&) {
        // A connection not watched still has the idle timeout.
    }
}

} // namespace

void WriteToStandardError(std::string_view line)
{
    while (!line.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // a log nobody reads loses the line, not the request
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

HttpService::HttpService(const ServeOptions& options, WorkbookCleaner& cleaner, std::filesystem::path uploadFolder,
                         AccessLogSink accessLog)
    : options_(options)
    , cleaner_(cleaner)
    , uploadFolder_(std::move(uploadFolder))
    , accessLog_(std::move(accessLog))
    , slots_(options.jobs, options.queue)
    , connections_(options.headerTime, options.connectionsPerClient,
                   [this](const std::string& client) {
                       RequestRecord record;
                       record.started = std::chrono::system_clock::now();
                       record.client = client;
                       record.error = "the request head was not received whole within --header-time";
                       Ended(record);
                   })
{
    sockaddr_storage address{};
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC;
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&address); inet_pton(AF_INET, options.host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(options.port);
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
               inet_pton(AF_INET6, options.host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(options.port);
        flags |= MHD_USE_IPv6;
    } else {
        throw Error("Not a numeric IPv4 or IPv6 address: " + options.host);
    }
    daemon_ = MHD_start_daemon(
        flags, options.port, &AdmitsClient, this, &Answer, this, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(options.connections), MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(options.idleTimeout.count()), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        static_cast<size_t>(128 << 10), MHD_OPTION_NOTIFY_COMPLETED, &Completed, this, MHD_OPTION_NOTIFY_CONNECTION,
        &ConnectionChanged, this, MHD_OPTION_END);
    if (daemon_ == nullptr)
        throw Error("Cannot listen on " + options.host + ":" + std::to_string(options.port) + ": "
                    + std::strerror(errno));
}

HttpService::~HttpService()
{
    if (daemon_ != nullptr)
        MHD_stop_daemon(daemon_);
}

void HttpService::Ended(const RequestRecord& record)
{
    metrics_.Record(record);
    if (accessLog_)
        accessLog_(AccessLine(record, options_.logFormat));
}

std::string HttpService::MetricsText() const
{
    return metrics_.Text({slots_.Running(), slots_.Waiting(), connections_.Open(), connections_.ClosedForHead()});
}

std::uint16_t HttpService::Port() const
{
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    return info != nullptr ? info->port : options_.port;
}

} // namespace quendrel::serve
