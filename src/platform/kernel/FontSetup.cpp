#include "platform/kernel/FontSetup.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quendrel::kernel {

namespace {

constexpr const char* kConfigName = "quendrel-fonts.conf";

std::filesystem::path ExecutableFolder()
{
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : exe.parent_path();
}

} // namespace

std::string UseBundledFonts()
{
    if (const char* chosen = std::getenv("FONTCONFIG_FILE"); chosen != nullptr && *chosen != '\0')
        return chosen;

    const std::filesystem::path folder = ExecutableFolder();
    const std::filesystem::path candidates[] = {
        folder / kConfigName,
        folder / ".." / "share" / "quendrel" / kConfigName,
        std::filesystem::path(QUENDREL_SOURCE_FONT_CONFIG),
    };
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            const std::string path = std::filesystem::absolute(candidate, error).lexically_normal().string();
            ::setenv("FONTCONFIG_FILE", path.c_str(), 1);
            return path;
        }
    }
    return {};
}

} // namespace quendrel::kernel
