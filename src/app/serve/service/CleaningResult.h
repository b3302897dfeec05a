#pragma once

// The result of cleaning one uploaded workbook, with the field names of the
// command line's JSON results.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/serve/service/WorkbookFormat.h"

namespace quendrel::serve {

// Compacted: no style went, but the compaction rewrote the style part.
enum class Outcome { Cleaned, Compacted, Unchanged, Refused, Failed };

struct CleaningResult {
    std::string path; // as the client named it
    WorkbookFormat format = WorkbookFormat::Xlsx;
    Outcome outcome = Outcome::Failed;
    bool dryRun = false;
    std::size_t removed = 0;                 // removed, or that would be in a dry run
    std::vector<std::string> removedNames;   // in the style list's order
    std::size_t pinnedFormats = 0;           // cell formats of removed styles that state their style's values now
    std::size_t differingFormats = 0;        // of them, those that kept an own value differing from the style's
    bool rewritten = false;                  // the workbook was written anew
    std::optional<std::size_t> cellFormatsBefore, cellFormatsAfter; // with merge-formats
    bool busy = false;                       // no room in the memory budget in time: nothing done
    std::optional<std::uint64_t> styleBytesBefore, styleBytesAfter;
    std::string message;                     // of a refusal or a failure: what happened; what was done
    std::string detail;                      // beside it: the technical reason, as the failing layer gave it
    std::chrono::milliseconds time{0};
};

// One JSON object on one line, every byte ASCII (names are \u-escaped).
std::string ToJson(const CleaningResult& result);

// The result for the X-Quendrel-Result header beside a downloaded workbook:
// outcome, counts and sizes, no name of any kind (neither the client's nor a
// style's), so that it stays a few hundred bytes however many styles went and
// fits the header buffers of reverse proxies (nginx: 4 KB for them all).
std::string ToHeaderJson(const CleaningResult& result);

// {"status": N, "error": "...", "result": {...}}: the body of every answer
// that is not a workbook or a result.
std::string ErrorJson(int status, const std::string& message, const std::optional<CleaningResult>& result = {});

std::string_view OutcomeName(Outcome outcome);

} // namespace quendrel::serve
