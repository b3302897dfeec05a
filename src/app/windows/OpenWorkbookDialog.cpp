#include "app/windows/OpenWorkbookDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

namespace quendrel {

std::optional<std::string> OpenWorkbookDialog(const std::string& nameFilter)
{
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setObjectName("OpenWorkbookDialog");
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's own dialog looks and behaves the same on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setNameFilters(QString::fromStdString(nameFilter).split(QStringLiteral(";;")));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QDir::cleanPath(QFileInfo(dialog.selectedFiles().first()).absoluteFilePath()).toStdString();
}

} // namespace quendrel
