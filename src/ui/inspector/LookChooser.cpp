/*
 * Returns a .cube path from the replacement chooser when one is set. Otherwise it opens a modal
 * dialog for existing .cube files and returns an empty string on cancel or when nothing is
 * selected.
 */
#include "ui/inspector/LookChooser.h"

#include <QFileDialog>

namespace LookChooser {

namespace {
Chooser &replacement() {
    static Chooser chooser;
    return chooser;
}
} // namespace

QString choose(QWidget *parent) {
    if (replacement())
        return replacement()(parent);
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("3D LUT (*.cube)"));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Load"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

void setForTesting(Chooser chooser) { replacement() = std::move(chooser); }

} // namespace LookChooser
