#include "app/serve/service/HttpService.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/serve/service/PageAssets.h"
#include "formats/FormatError.h"
#include "platform/fs/FileError.h"
#include "ui/Catalog.h"
#include "platform/kernel/Errors.h"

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

MHD_Result QueueJson(MHD_Connection* connection, unsigned status, const std::string& json)
{
    Response response = BytesResponse(json, "application/json");
    if (response)
        MHD_add_response_header(response.get(), "Cache-Control", "no-store");
    if (response && status == MHD_HTTP_SERVICE_UNAVAILABLE)
        MHD_add_response_header(response.get(), "Retry-After", "5");
    return Queue(connection, status, std::move(response));
}

MHD_Result QueueError(MHD_Connection* connection, unsigned status, const std::string& message,
                      const std::optional<CleaningResult>& result = {})
{
    return QueueJson(connection, status, ErrorJson(static_cast<int>(status), message, result));
}

// Content-Disposition for a download under the client's own name (its last
// component): an ASCII stand-in for old readers, the name itself in filename*.
std::string AttachmentHeader(const std::string& clientName)
{
    const std::size_t slash = clientName.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? clientName : clientName.substr(slash + 1);
    std::string plain, encoded;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool ascii = byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
        plain += ascii ? c : '_';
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
    bool dryRun = false, resultJson = false, compact = false;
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

    explicit Exchange(HttpService& owner) : service(owner) {}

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

    MHD_Result Start(MHD_Connection* connection, std::string_view url, std::string_view method)
    {
        if (url == "/api/clean") {
            if (method != MHD_HTTP_METHOD_POST)
                return QueueError(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Send the workbook with POST");
            return StartClean(connection);
        }
        if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD)
            return QueueError(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Only GET and HEAD here");
        if (url == "/api/health")
            return QueueJson(connection, MHD_HTTP_OK,
                             "{\"status\":\"ok\",\"running\":" + std::to_string(service.slots_.Running())
                                 + ",\"waiting\":" + std::to_string(service.slots_.Waiting()) + "}");
        if (const PageAsset* asset = FindPageAsset(url)) {
            Response response = BytesResponse(asset->body, asset->contentType);
            if (response)
                MHD_add_response_header(response.get(), "Cache-Control", "no-cache");
            return Queue(connection, MHD_HTTP_OK, std::move(response));
        }
        return QueueError(connection, MHD_HTTP_NOT_FOUND, "Nothing here");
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
                return QueueError(connection, MHD_HTTP_BAD_REQUEST, "Cannot read this multipart upload");
            return MHD_YES;
        }
        const char* name = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "name");
        if (!TakeName(name != nullptr ? name : ""))
            return QueueError(connection, problemStatus, problem);
        return MHD_YES;
    }

    MHD_Result TooLarge(MHD_Connection* connection)
    {
        return QueueError(connection, MHD_HTTP_CONTENT_TOO_LARGE, text::LargerThanTheServiceTakes(service.options_.maxSize));
    }

    MHD_Result Body(MHD_Connection* connection, const char* data, size_t size)
    {
        if (Clock::now() > deadline)
            return MHD_NO; // a client this slow is dropped
        bodyBytes += size;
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
            return QueueError(connection, problemStatus, problem);
        if (upload == nullptr)
            return QueueError(connection, MHD_HTTP_BAD_REQUEST, "No workbook in the request");
        switch (CheckSignature(*format, firstBytes)) {
        case Signature::Foreign:
            return QueueError(connection, MHD_HTTP_BAD_REQUEST, text::NotAWorkbookNamed(clientName));
        case Signature::Encrypted: {
            CleaningResult refused;
            refused.path = clientName;
            refused.format = *format;
            refused.dryRun = dryRun;
            refused.outcome = Outcome::Refused;
            refused.message = text::Problem(
                formats::FormatError(formats::FormatErrorKind::Encrypted,
                                     "The workbook " + clientName + " is encrypted (protected by a password); it cannot be cleaned"),
                clientName);
            return QueueError(connection, MHD_HTTP_UNPROCESSABLE_CONTENT, refused.message, refused);
        }
        case Signature::Matches: break;
        }
        std::optional<JobSlots::Slot> slot = service.slots_.Acquire(service.options_.queueWait);
        if (!slot)
            return QueueError(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Busy: try again in a moment");
        CleanedWorkbook cleaned = service.cleaner_.Clean(*upload, {clientName, *format, dryRun, compact});
        slot.reset();
        upload.reset();
        const CleaningResult& result = cleaned.result;
        if (result.outcome == Outcome::Refused)
            return QueueError(connection, MHD_HTTP_UNPROCESSABLE_CONTENT, result.message, result);
        if (result.outcome == Outcome::Failed)
            return QueueError(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, result.message, result);
        const std::string json = ToJson(result);
        if (resultJson)
            return QueueJson(connection, MHD_HTTP_OK, json);
        Response response(MHD_create_response_from_fd64(cleaned.size, cleaned.bytes.Release()));
        if (!response)
            return MHD_NO;
        MHD_add_response_header(response.get(), "Content-Type", std::string(ContentTypeOf(*format)).c_str());
        MHD_add_response_header(response.get(), "Content-Disposition", AttachmentHeader(clientName).c_str());
        MHD_add_response_header(response.get(), "Cache-Control", "no-store");
        MHD_add_response_header(response.get(), kResultHeader, json.c_str());
        return Queue(connection, MHD_HTTP_OK, std::move(response));
    }
};

namespace {

MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char* uploadData, size_t* uploadDataSize, void** requestState)
{
    auto& service = *static_cast<HttpService*>(cls);
    auto* exchange = static_cast<HttpService::Exchange*>(*requestState);
    try {
        if (exchange == nullptr) {
            exchange = new HttpService::Exchange(service);
            *requestState = exchange;
            return exchange->Start(connection, url, method);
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
        return QueueError(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, error.what());
    }
}

void Completed(void*, MHD_Connection*, void** requestState, MHD_RequestTerminationCode)
{
    delete static_cast<HttpService::Exchange*>(*requestState);
    *requestState = nullptr;
}

} // namespace

HttpService::HttpService(const ServeOptions& options, WorkbookCleaner& cleaner, std::filesystem::path uploadFolder)
    : options_(options)
    , cleaner_(cleaner)
    , uploadFolder_(std::move(uploadFolder))
    , slots_(options.jobs, options.queue)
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
        flags, options.port, nullptr, nullptr, &Answer, this, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(options.connections), MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(options.idleTimeout.count()), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        static_cast<size_t>(128 << 10), MHD_OPTION_NOTIFY_COMPLETED, &Completed, nullptr, MHD_OPTION_END);
    if (daemon_ == nullptr)
        throw Error("Cannot listen on " + options.host + ":" + std::to_string(options.port) + ": "
                    + std::strerror(errno));
}

HttpService::~HttpService()
{
    if (daemon_ != nullptr)
        MHD_stop_daemon(daemon_);
}

std::uint16_t HttpService::Port() const
{
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    return info != nullptr ? info->port : options_.port;
}

} // namespace quendrel::serve
