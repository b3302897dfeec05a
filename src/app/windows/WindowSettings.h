// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The window's settings, remembered between runs (QSettings): whether its
// runs also merge identical cell formats (as --merge-formats does) and
// remove the cell-style formats left unused (as --compact does). A run takes
// them as they are when it is started.

#include <QMenu>

#include "cleaning/CleaningOptions.h"

class QAction;

namespace quendrel {

struct WindowSettings {
    bool mergeFormats = false;
    bool compact = false;

    [[nodiscard]] static WindowSettings Load();
    void Save() const;
    // The options of a run with these settings.
    [[nodiscard]] CleaningOptions Options() const;
};

inline constexpr const char* kMergeFormatsSetting = "Cleaning/mergeFormats";
inline constexpr const char* kCompactSetting = "Cleaning/compact";

// The settings as a menu of checkable entries, each saved as it is toggled;
// shown, it reads them again (another window may have changed them).
class WindowSettingsMenu : public QMenu {
    Q_OBJECT
public:
    explicit WindowSettingsMenu(QWidget* parent);

    QAction* mergeFormatsAction() const { return mergeFormats_; }
    QAction* compactAction() const { return compact_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Reload();
    void SaveChecked() const;

    QAction* mergeFormats_;
    QAction* compact_;
};

} // namespace quendrel
