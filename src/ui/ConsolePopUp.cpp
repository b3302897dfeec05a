/*
 * Routes each pop-up's text to the RunMessages bound to the calling thread; bindings nest, each
 * restoring the previous one when destroyed.
 */
#include "ui/ConsolePopUp.h"

#include "ui/ShowMessage.h"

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

int32_t ConsolePopUp::PopUp(const std::u16string& text, int32_t, const std::u16string&, int32_t)
{
    if (currentRun != nullptr) {
        // Taken before the push, so the size is this line's own index.
        if (ShownMessageRole() == MessageRole::StylesCounted)
            currentRun->countLine = currentRun->lines.size();
        currentRun->lines.push_back(formats::Utf8FromUtf16(text));
    }
    return kOk;
}

} // namespace quendrel
