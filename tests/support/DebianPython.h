#pragma once

// Independent readers for the checks of .xls files: Debian's own Python with
// python3-xlrd and python3-olefile. Always /usr/bin/python3, never the first
// python3 on PATH, which may be another installation without those modules.

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/FileBytes.h"
#include "support/ScratchFolder.h"
#include "support/Soffice.h"

namespace quendrel::testing {

inline constexpr const char* kDebianPython = "/usr/bin/python3";

// Whether Debian's Python can import every one of `modules` ("xlrd", "olefile").
inline bool HavePythonModules(const std::vector<std::string>& modules)
{
    if (!std::filesystem::exists(kDebianPython))
        return false;
    ScratchFolder work;
    std::string imports;
    for (const std::string& module : modules)
        imports += "import " + module + "\n";
    WriteBytes(work / "check.py", imports);
    return RunProgram({kDebianPython, (work / "check.py").string()}, work / "out.txt", std::chrono::seconds(60)) == 0;
}

// Runs `script` with `arguments`; answers what it printed. Throws when it fails.
inline std::string RunPython(const std::string& script, const std::vector<std::string>& arguments)
{
    ScratchFolder work;
    WriteBytes(work / "script.py", script);
    std::vector<std::string> command{kDebianPython, (work / "script.py").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const int status = RunProgram(command, work / "out.txt", std::chrono::seconds(120));
    const std::string output = ReadBytes(work / "out.txt");
    if (status != 0)
        throw std::runtime_error("the Python check failed:\n" + output);
    return output;
}

} // namespace quendrel::testing
