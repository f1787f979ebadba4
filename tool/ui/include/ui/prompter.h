// Message boxes and file dialogs behind one small interface, so that the tool's handlers ask
// their questions the same way whether a person answers them (QtPrompter) or a test does
// (ScriptedPrompter in ui/testing.h). Handlers call ui::Prompter(); no test ever blocks on a
// modal box.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace ui {

enum class Buttons { Ok, YesNo, YesNoCancel };
enum class Icon { None, Exclamation };
enum class Answer { Ok, Yes, No, Cancel };

// The caption of every common box of the tool.
inline constexpr const char* kCaption = "Vimbo Tool";

struct MessageBox {
    QString text;
    QString caption = kCaption;
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::None;
};

struct FileRequest {
    bool save = false;            // save dialog (else open)
    QString folder;               // where the dialog starts; "" for the current folder
    QString initialName;          // "*.asm" shows that pattern as the starting filter
    QString defaultExtension;     // added to a typed name without one ("asm")
    QString filter;               // in the form "Name (*.x)|*.x|All Files (*.*)|*.*||"
    bool mustExist = false;       // open: only an existing file
    bool confirmOverwrite = false;  // save: ask before replacing a file
};

// The filter strings of FileRequest as Qt name filters: "Name (patterns)" per pair, with the
// patterns taken from the second half of the pair and "*.*" meaning every file.
QStringList QtNameFilters(const QString& filter);

// A chosen name with the default extension added when the name has none.
QString WithDefaultExtension(const QString& path, const QString& extension);

class IPrompter {
public:
    virtual ~IPrompter() = default;
    // Shows box on owner and returns the button pressed (Cancel for a box closed otherwise).
    virtual Answer Ask(QWidget* owner, const MessageBox& box) = 0;
    // The full path chosen, or nothing when the user cancelled.
    virtual std::optional<QString> ChooseFile(QWidget* owner, const FileRequest& request) = 0;
};

// Real boxes and the platform's file dialogs.
class QtPrompter final : public IPrompter {
public:
    Answer Ask(QWidget* owner, const MessageBox& box) override;
    std::optional<QString> ChooseFile(QWidget* owner, const FileRequest& request) override;
};

// The prompter the handlers use; a QtPrompter unless a test set another. The pointer is not
// owned; SetPrompter(nullptr) restores the QtPrompter.
IPrompter& Prompter();
void SetPrompter(IPrompter* prompter);

// Shorthand for Prompter().Ask with the tool's caption.
Answer Ask(QWidget* owner, const QString& text, Buttons buttons = Buttons::Ok, Icon icon = Icon::None);

}  // namespace ui
