// The tool's thin dialog layer on Qt Widgets: dialog templates as data, built into widgets
// laid out in dialog units, and controls reached by their numeric id.
//
// A dialog is described by a DialogTemplate: caption, size in dialog units, font, and one
// ControlRow per control in tab order. Dialog builds the rows into child widgets of itself:
//
//   kind             widget                     text by id          check by id
//   PushButton       QPushButton                button text         -
//   DefPushButton    QPushButton (default)      button text         -
//   AutoRadio        QRadioButton               label               checked
//   AutoCheck        QCheckBox                  label               checked
//   Edit             QLineEdit, or QPlainTextEdit with kMultiLine    the text
//   Static           QLabel                     label               -
//   GroupBox         QGroupBox (frame only, under the others, lets clicks through)
//   ComboBox         QComboBox                  current item        -
//   Trackbar         QSlider                    -                   -
//   Progress         QProgressBar               -                   -
//   Picture          QLabel showing a pixmap    -                   -
//
// A template may let the dialog grow: its size is then the smallest, and each row says how
// its edges follow the extra width and height (Follow). Static texts and edits are never
// shorter than their font needs, so no text is cut whatever the font's size on the screen.
// A template's access rows give controls a keyboard mnemonic, a tooltip and a name for
// assistive technology, without changing the texts the code sets and reads.
//
// Clicks of buttons, radio buttons and check boxes go to the handler registered for the id
// with OnCommand; a click of id 1 (IDOK) with no handler runs OnOK, of id 2 (IDCANCEL) OnCancel.
// Escape runs OnCancel and closing the window runs OnClose; both may refuse. A subclass that
// needs a widget class of its own for a control (an editor, a button that watches the mouse)
// returns it from MakeControl; the subclass's constructor calls Build once.
#pragma once

#include <QDialog>
#include <QFont>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

class QPlainTextEdit;

namespace ui {

enum class ControlKind {
    PushButton,
    DefPushButton,
    AutoRadio,
    AutoCheck,
    Edit,
    Static,
    GroupBox,
    ComboBox,
    Trackbar,
    Progress,
    Picture,
};

// Style bits of a control row.
enum Style : uint32_t {
    kNoStyle = 0,
    kGroupStart = 1u << 0,   // radio button that starts a new exclusive group
    kMultiLine = 1u << 1,    // edit: several lines
    kBorder = 1u << 2,       // edit: framed
    kVScroll = 1u << 3,      // edit, combo box: vertical scroll bar
    kHScroll = 1u << 4,      // edit: horizontal scroll bar and no wrapping
    kWantReturn = 1u << 5,   // edit: Enter inserts a line instead of pressing the default button
    kReadOnly = 1u << 6,     // edit
    kRightAlign = 1u << 7,   // static
    kSunken = 1u << 8,       // static: sunken frame
    kVertical = 1u << 9,     // trackbar, progress bar
    kDisabled = 1u << 10,    // created disabled
    kWordWrap = 1u << 11,    // static: a text too long for one line goes on the next lines
};
constexpr uint32_t operator|(Style a, Style b) { return uint32_t(a) | uint32_t(b); }
constexpr uint32_t operator|(uint32_t a, Style b) { return a | uint32_t(b); }

// A rectangle in dialog units: x, y, width, height.
struct DluRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// How a control's edges follow a dialog grown past its template's size: the share of the
// extra width that its left and right edges move by, and of the extra height for its top
// and bottom. All 0 keeps it at its place from the top left corner; right 1 keeps its right
// edge's distance to the dialog's right edge.
struct Follow {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

// One control of a template. id 0 marks a control the code never reaches (labels, frames).
struct ControlRow {
    int id = 0;
    ControlKind kind = ControlKind::Static;
    const char* text = "";
    const char* group = "";  // caption of the group box it sits in, "" for none
    DluRect rect;
    uint32_t styles = kNoStyle;
    bool hidden = false;     // created invisible and never shown by the layer
    Follow follow = {};
};

// What a control offers besides its text: the letter that Alt with it presses (0 for none;
// underlined in the text wherever the text holds it), a tooltip, and the name assistive
// technology reads ("" for the control's own text). A static's name is followed by its text.
struct ControlAccess {
    int id = 0;
    char mnemonic = 0;
    const char* tooltip = "";
    const char* name = "";
};

struct DialogTemplate {
    int id = 0;
    const char* caption = "";
    int width = 0;   // dialog units; the smallest size of a dialog that may grow
    int height = 0;
    const char* fontFamily = "DejaVu Sans";
    int fontPoints = 8;
    std::span<const ControlRow> controls;
    bool resizable = false;
    std::span<const ControlAccess> access = {};
};

// Turns dialog units into pixels for one font: a horizontal unit is a quarter of the font's
// average character width, a vertical unit an eighth of its height, so a layout keeps its
// proportions whatever font is installed.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int X(int units) const { return units * m_width / 4; }
    int Y(int units) const { return units * m_height / 8; }
    QRect Rect(const DluRect& r) const { return QRect(X(r.x), Y(r.y), X(r.width), Y(r.height)); }
    int CharWidth() const { return m_width; }
    int CharHeight() const { return m_height; }

private:
    int m_width;
    int m_height;
};

// Text of a multi-line editor exactly as held: lines apart by "\n", every other character
// (no-break spaces included) as typed or loaded.
QString PlainText(const QPlainTextEdit& edit);

class Dialog : public QDialog {
    Q_OBJECT

public:
    explicit Dialog(const DialogTemplate& dialogTemplate, QWidget* parent = nullptr);

    const DialogUnits& Units() const { return m_units; }

    // The control with id, or null when the template has none. The widget belongs to the dialog.
    QWidget* Control(int id) const;
    template <typename W>
    W* ControlAs(int id) const { return qobject_cast<W*>(Control(id)); }

    // Controls by id, as the table at the top says; an unknown id does nothing (or gives
    // an empty text, false).
    void SetText(int id, const QString& text);
    QString Text(int id) const;
    void Enable(int id, bool enable);
    bool IsEnabled(int id) const;
    void SetCheck(int id, bool checked);
    bool IsChecked(int id) const;
    void Show(int id, bool show);
    // A locked control stays disabled whatever Enable says; what Enable asked for while it
    // was locked takes effect when it is unlocked.
    void SetLocked(int id, bool locked);

    // Runs handler on the window thread when control id is clicked (buttons, radio buttons,
    // check boxes). A later registration for the same id replaces the earlier one.
    void OnCommand(int id, std::function<void()> handler);

    // Posts f to this dialog's event queue: it runs on the window thread after the current
    // handler has returned. Safe to call from any thread; dropped when the dialog is gone.
    void Post(std::function<void()> f);

protected:
    // Builds the template's controls; the most derived constructor calls it once.
    void Build();

    // A widget of the subclass's own class for row, or null for the layer's default.
    virtual QWidget* MakeControl(const ControlRow& row);

    // Quit-like (IDOK) and cancel-like (IDCANCEL, Escape) requests; the defaults end the dialog.
    virtual void OnOK() { done(QDialog::Accepted); }
    virtual void OnCancel() { done(QDialog::Rejected); }
    // The window's close button; true lets the window close.
    virtual bool OnClose() { return true; }

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Placed {
        QWidget* widget;
        const ControlRow* row;
    };

    QWidget* MakeDefaultControl(const ControlRow& row);
    void Clicked(int id);
    void Place(const Placed& placed) const;
    void ApplyAccess(const ControlAccess& access);
    void Named(int id) const;
    const ControlAccess* AccessOf(int id) const;

    const DialogTemplate& m_template;
    DialogUnits m_units;
    std::vector<Placed> m_placed;
    std::map<int, QWidget*> m_controls;
    std::map<int, std::function<void()>> m_handlers;
    std::map<int, bool> m_wantEnabled;  // of the locked controls
    // The focused control that locking disabled, and where the focus went instead.
    QPointer<QWidget> m_focusLentBy;
    QPointer<QWidget> m_focusLentTo;
};

}  // namespace ui
