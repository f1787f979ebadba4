// Real message boxes and file dialogs, and the filter strings turned into Qt's form.
#include "ui/prompter.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace ui {
namespace {

// Puts the tool's questions to the user through Qt's message box and file dialog, or hands them to
// another prompter when one is set. Prompter() falls back to g_qtPrompter while the pointer is
// null. ChooseFile passes the filter string through QtNameFilters before the dialog opens and the
// chosen path through WithDefaultExtension after it closes.
QtPrompter g_qtPrompter;
IPrompter* g_prompter = nullptr;

QMessageBox::StandardButtons StandardButtons(Buttons buttons) {
    switch (buttons) {
    case Buttons::Ok: return QMessageBox::Ok;
    case Buttons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case Buttons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

}  // namespace

QStringList QtNameFilters(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    // Takes the parts in pairs and stops at the empty name left by the closing bars: "Asm
    // (*.asm)|*.asm|All Files (*.*)|*.*||" gives "Asm (*.asm)" and "All Files (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i].trimmed();
        if (name.isEmpty()) break;
        // Patterns are separated by semicolons here but by blanks in Qt: "*.asm;*.inc" ends up as
        // "(*.asm *.inc)".
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
            if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");  // names without a dot too
        }
        // Qt reads the patterns from the parentheses of the name, so the name's own list goes.
        const qsizetype open = name.indexOf(QLatin1Char('('));
        if (open >= 0) name = name.left(open).trimmed();
        filters << QStringLiteral("%1 (%2)").arg(name, patterns.join(QLatin1Char(' ')));
    }
    return filters;
}

QString WithDefaultExtension(const QString& path, const QString& extension) {
    // Only a dot in the file name counts, not one in a folder: with "asm", "v1.2/prog" becomes
    // "v1.2/prog.asm", while "prog.txt" stays.
    if (extension.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
    return path + QLatin1Char('.') + extension;
}

Answer QtPrompter::Ask(QWidget* owner, const MessageBox& box) {
    QMessageBox message(box.icon == Icon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
                        box.caption, box.text, StandardButtons(box.buttons), owner);
    switch (message.exec()) {
    case QMessageBox::Ok: return Answer::Ok;
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    // Escape or the close button ends here; a box that offers only OK has no other answer to give.
    default: return box.buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
    }
}

std::optional<QString> QtPrompter::ChooseFile(QWidget* owner, const FileRequest& request) {
    QFileDialog dialog(owner, QString(), request.folder);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // AnyFile lets the user type a name that does not exist yet, which saving needs.
    dialog.setFileMode(request.save || !request.mustExist ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(QtNameFilters(request.filter));
    dialog.setDefaultSuffix(request.defaultExtension);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    if (!request.initialName.contains(QLatin1Char('*'))) dialog.selectFile(request.initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    // A path that already has an extension comes back unchanged, so none is added twice.
    return WithDefaultExtension(dialog.selectedFiles().first(), request.defaultExtension);
}

IPrompter& Prompter() { return g_prompter ? *g_prompter : g_qtPrompter; }

void SetPrompter(IPrompter* prompter) { g_prompter = prompter; }

Answer Ask(QWidget* owner, const QString& text, Buttons buttons, Icon icon) {
    return Prompter().Ask(owner, MessageBox{text, kCaption, buttons, icon});
}

}  // namespace ui
