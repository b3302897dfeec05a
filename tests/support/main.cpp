// Shared entry of every test program: our fonts, Qt's offscreen platform,
// one application object for the GUI tests, and settings of its own.
#include <QApplication>
#include <QSettings>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/kernel/FontSetup.h"
#include "platform/user/QtEventPump.h"
#include "platform/kernel/Timing.h"
#include "ui/Catalog.h"

namespace {

// The settings a test writes (the file dialog's last folder, Qt's own dialog
// state) go to a folder of this process, removed at its end: test programs
// running side by side, from this tree or another, never read each other's
// values, and the user's own settings are never touched. It lives as long as
// the program, so that a death test's child ending by exit() removes its own
// too; a forked child leaves its parent's alone.
class PrivateSettings {
public:
    PrivateSettings() : owner_(::getpid())
    {
        const char* temp = std::getenv("TMPDIR");
        std::string pattern = std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") + "/quendrel-settings-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        folder_ = pattern;
        const QString path = QString::fromStdString(folder_.string());
        for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            for (const auto scope : {QSettings::UserScope, QSettings::SystemScope})
                QSettings::setPath(format, scope, path);
    }
    ~PrivateSettings()
    {
        std::error_code ignored;
        if (!folder_.empty() && ::getpid() == owner_)
            std::filesystem::remove_all(folder_, ignored);
    }
    PrivateSettings(const PrivateSettings&) = delete;
    PrivateSettings& operator=(const PrivateSettings&) = delete;

private:
    pid_t owner_;
    std::filesystem::path folder_;
};

} // namespace

int main(int argc, char** argv)
{
    quendrel::kernel::UseBundledFonts();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static const PrivateSettings settings;
    QApplication application(argc, argv);
    quendrel::kernel::SetEventPump(quendrel::user::ProcessQtEvents);
    // The program's own language, whatever the locale the tests run in; a
    // test of the English texts asks for them.
    quendrel::SetRunLanguage(quendrel::Language::Vietnamese);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
