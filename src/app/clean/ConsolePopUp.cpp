#include "app/clean/ConsolePopUp.h"

#include "cleaning/PruneCellStyles.h"

namespace quendrel {

namespace {

thread_local RunMessages* currentRun = nullptr;

} // namespace

CollectRunMessages::CollectRunMessages(RunMessages& messages)
    : previous_(currentRun)
{
    currentRun = &messages;
}

CollectRunMessages::~CollectRunMessages() { currentRun = previous_; }

std::optional<std::size_t> RemovedStylesInMessage(const std::u16string& text)
{
    // The message's fixed parts, around the count, as the pruner builds them.
    static const std::u16string pattern = RemovedStylesMessage(0);
    static const std::size_t countAt = pattern.find(u'0');
    const std::u16string prefix = pattern.substr(0, countAt), suffix = pattern.substr(countAt + 1);
    if (text.size() <= prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0
        || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    std::size_t count = 0;
    for (std::size_t i = prefix.size(); i < text.size() - suffix.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
        count = count * 10 + static_cast<std::size_t>(text[i] - u'0');
    }
    return count;
}

int32_t ConsolePopUp::PopUp(const std::u16string& text, int32_t, const std::u16string&, int32_t)
{
    if (currentRun != nullptr) {
        currentRun->lines.push_back(Utf8FromUtf16(text));
        currentRun->removedStyles += RemovedStylesInMessage(text).value_or(0);
    }
    return kOk;
}

} // namespace quendrel
