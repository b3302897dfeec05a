#pragma once

// quendrel-serve started for a test on a free port of the loopback, with its
// temporary folder in a scratch folder of the test, and stopped at the end;
// requests to it through libcurl.

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/FileBytes.h"
#include "support/ScratchFolder.h"

extern char** environ;

namespace quendrel::testing {

class ServiceProcess {
public:
    // `fileSizeLimit`: the largest file the service may write (ulimit -f), in bytes.
    explicit ServiceProcess(std::vector<std::string> options = {}, rlim_t fileSizeLimit = RLIM_INFINITY)
    {
        const std::string log = (folder_ / "serve.log").string();
        std::vector<std::string> argv{QUENDREL_SERVE_PROGRAM, "--listen", "127.0.0.1:0"};
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<char*> args;
        for (std::string& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        std::vector<std::string> environment{"TMPDIR=" + TempFolder().string()};
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (std::string_view(*variable).substr(0, 7) != "TMPDIR=")
                environment.emplace_back(*variable);
        std::vector<char*> env;
        for (std::string& variable : environment)
            env.push_back(variable.data());
        env.push_back(nullptr);
        std::filesystem::create_directory(TempFolder());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child takes the limit over from this process, which holds it
        // only while the child is being started.
        rlimit ours{};
        ::getrlimit(RLIMIT_FSIZE, &ours);
        rlimit limited = ours;
        limited.rlim_cur = std::min(fileSizeLimit, ours.rlim_max);
        ::setrlimit(RLIMIT_FSIZE, &limited);
        const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
        ::setrlimit(RLIMIT_FSIZE, &ours);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("cannot start " + argv[0]);
        const std::regex listening(R"(listening on http://127\.0\.0\.1:([0-9]+)/)");
        // A loaded machine may take a while to start it: up to 30 s.
        for (int tries = 0; tries < 1200 && port_ == 0; ++tries) {
            std::smatch match;
            const std::string said = ReadBytes(log);
            if (std::regex_search(said, match, listening))
                port_ = std::stoi(match[1]);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (port_ == 0)
            throw std::runtime_error("quendrel-serve did not say where it listens: " + ReadBytes(log));
    }
    ~ServiceProcess()
    {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    int Port() const { return port_; }
    // What the service wrote on standard error: its access log among it.
    std::string Log() const { return ReadBytes(folder_ / "serve.log"); }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::filesystem::path TempFolder() const { return folder_ / "tmp"; }

    // The files left below the service's temporary folder (its own folders aside).
    std::vector<std::string> FilesLeft() const
    {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(TempFolder()))
            if (!entry.is_directory())
                files.push_back(entry.path().string());
        return files;
    }

    // The most memory the service has held (VmHWM), in KiB.
    long PeakMemoryKiB() const
    {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stol(line.substr(6));
        return -1;
    }

private:
    ScratchFolder folder_;
    pid_t pid_ = 0;
    int port_ = 0;
};

struct HttpAnswer {
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers; // names in lower case
};

inline size_t AppendTo(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

inline size_t KeepHeader(char* data, size_t size, size_t count, void* target)
{
    std::string line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\r\n") + 1);
        (*static_cast<std::map<std::string, std::string>*>(target))[name] = value;
    }
    return size * count;
}

// GET when `body` is empty and no form is given; else POST of the bytes, or
// of one file field named `formFile` in a multipart form. `more`: header lines.
inline HttpAnswer Request(const std::string& url, const std::string* body = nullptr, const std::string& formFile = {},
                          const std::vector<std::string>& more = {})
{
    HttpAnswer answer;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendTo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &KeepHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    for (const std::string& line : more)
        headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_mime* form = nullptr;
    if (body != nullptr && formFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else if (body != nullptr) {
        form = curl_mime_init(curl);
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, "file");
        curl_mime_filename(part, formFile.c_str());
        curl_mime_data(part, body->data(), body->size());
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    }
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_mime_free(form);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

} // namespace quendrel::testing
