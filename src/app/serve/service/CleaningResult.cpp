#include "app/serve/service/CleaningResult.h"

#include <nlohmann/json.hpp>

namespace quendrel::serve {

namespace {

nlohmann::json CountsObject(const CleaningResult& result)
{
    auto optionalNumber = [](const std::optional<std::uint64_t>& value) {
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    };
    return {
        {"format", FormatName(result.format)},
        {"outcome", OutcomeName(result.outcome)},
        {"dryRun", result.dryRun},
        {"removed", result.removed},
        {"pinnedFormats", result.pinnedFormats},
        {"differingFormats", result.differingFormats},
        {"rewritten", result.rewritten},
        {"cellFormatsBefore", result.cellFormatsBefore ? nlohmann::json(*result.cellFormatsBefore) : nlohmann::json(nullptr)},
        {"cellFormatsAfter", result.cellFormatsAfter ? nlohmann::json(*result.cellFormatsAfter) : nlohmann::json(nullptr)},
        {"stylePartBytesBefore", optionalNumber(result.styleBytesBefore)},
        {"stylePartBytesAfter", optionalNumber(result.styleBytesAfter)},
        {"timeMs", result.time.count()},
    };
}

nlohmann::json ResultObject(const CleaningResult& result)
{
    nlohmann::json object = CountsObject(result);
    object["path"] = result.path;
    object["removedNames"] = result.removedNames;
    object["message"] = result.message.empty() ? nlohmann::json(nullptr) : nlohmann::json(result.message);
    object["detail"] = result.detail.empty() ? nlohmann::json(nullptr) : nlohmann::json(result.detail);
    return object;
}

// Client names and the platform's messages may hold any bytes: bad UTF-8 is
// replaced rather than thrown on.
std::string Dump(const nlohmann::json& value)
{
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string_view OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Cleaned: return "cleaned";
    case Outcome::Compacted: return "compacted";
    case Outcome::Unchanged: return "unchanged";
    case Outcome::Refused: return "refused";
    case Outcome::Failed: return "failed";
    }
    return "failed";
}

std::string ToJson(const CleaningResult& result) { return Dump(ResultObject(result)); }

std::string ToHeaderJson(const CleaningResult& result) { return Dump(CountsObject(result)); }

std::string ErrorJson(int status, const std::string& message, const std::optional<CleaningResult>& result)
{
    nlohmann::json body{{"status", status}, {"error", message}};
    if (result)
        body["result"] = ResultObject(*result);
    return Dump(body);
}

} // namespace quendrel::serve
