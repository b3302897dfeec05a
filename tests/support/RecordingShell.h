#pragma once

// A recording stand-in for the scripting shell's pop-up: every box the code
// under test shows lands in `boxes`, answered at once.

#include <memory>
#include <string>
#include <vector>

#include "platform/ole/AutomationObject.h"
#include "platform/scripting/WshShell.h"

namespace quendrel::testing {

struct PopUpCall {
    std::u16string text;
    int32_t seconds = 0;
    std::u16string title;
    int32_t type = 0;
};

class RecordingShell {
public:
    RecordingShell()
        : factory_(scripting::kWshShellProgId, [this] { return std::make_unique<Object>(*this); })
    {
    }

    std::vector<PopUpCall> boxes;
    int created = 0;

    std::vector<std::u16string> texts() const
    {
        std::vector<std::u16string> out;
        for (const auto& box : boxes)
            out.push_back(box.text);
        return out;
    }

private:
    class Object final : public scripting::WshShell {
    public:
        explicit Object(RecordingShell& owner) : owner_(owner) { ++owner_.created; }
        int32_t PopUp(const std::u16string& text, int32_t seconds, const std::u16string& title,
                      int32_t type) override
        {
            owner_.boxes.push_back({text, seconds, title, type});
            return kOk;
        }

    private:
        RecordingShell& owner_;
    };

    ole::ScopedObjectFactory factory_;
};

} // namespace quendrel::testing
