// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quendrel::walk {

struct WalkOptions {
    bool recursive = false; // folders named are walked, else refused
    bool hidden = false;    // names starting with '.' below a folder are taken too
    // Globs: one without a slash is matched against a name alone, at any
    // depth; one with a slash against the path below the folder named (as fd
    // and ripgrep do).
    std::vector<std::string> excludes;
};

// What a name turned out to be, when it is no workbook to clean.
enum class NameProblem {
    None,             // a workbook to clean
    Folder,           // a folder, named without -r
    Missing,          // nothing has the name
    Unreadable,       // the name could not be looked up: `error` says why
    NotAWorkbook,     // a file whose name is no workbook's
    FolderUnreadable, // a folder below one named could not be read: `error`
};

struct WalkedName {
    std::string name; // as the user gave it, or as found below a folder given
    std::string path; // absolute (the name where `problem` is not None)
    NameProblem problem = NameProblem::None;
    std::error_code error; // for Unreadable and FolderUnreadable
};

// The workbooks `names` give, each once (by where it really is), in the order
// named; a folder's workbooks sorted. Below a folder, other files are left
// out, and so are lock files, hidden names unless asked and excluded names;
// links met there are not followed (a link named is). A name that is no
// workbook comes with its problem. Memory running out is std::bad_alloc.
[[nodiscard]] std::vector<WalkedName> WalkNames(const std::vector<std::string>& names, const WalkOptions& options);

// Appends the names of a --files-from list, one a line (a CR before the LF
// dropped) or NUL-separated; empty ones are skipped. `source` "-" reads
// `in`; otherwise the file, whose failure to open is returned as the
// system's words.
[[nodiscard]] std::optional<std::string> ReadNameList(const std::string& source, std::istream& in, bool nullSeparated,
                                                      std::vector<std::string>& names);

} // namespace quendrel::walk
