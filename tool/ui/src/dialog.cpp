// Building a dialog template into widgets and reaching its controls by id.
#include "ui/dialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

#include "ui/threads.h"

namespace ui {
namespace {

// Turns a DialogTemplate into child widgets sized from the dialog's font and finds them again
// through a map from id to widget. The constructor sets font, caption and fixed size; the controls
// exist once Build has run, so calls by id have an effect only after it. A click arrives at
// Clicked, where a registered handler wins over OnOK and OnCancel. Enable and SetLocked share
// m_wantEnabled, which holds an entry for a control just as long as it is locked.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

bool Has(const ControlRow& row, Style style) { return (row.styles & style) != 0; }

// Multi-line editors get the row's styles whichever class the dialog made them of.
void StyleEditor(QPlainTextEdit& edit, const ControlRow& row) {
    // A QPlainTextEdit is framed from the start, so only a row without kBorder needs a change.
    if (!Has(row, kBorder)) edit.setFrameShape(QFrame::NoFrame);
    edit.setReadOnly(Has(row, kReadOnly));
    // One style bit drives both wrapping and the horizontal bar: text that wraps at the widget's
    // width has nothing to scroll sideways.
    edit.setLineWrapMode(Has(row, kHScroll) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    edit.setHorizontalScrollBarPolicy(Has(row, kHScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    edit.setVerticalScrollBarPolicy(Has(row, kVScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next control, as in every other field of a dialog.
    edit.setTabChangesFocus(true);
}

QWidget* MakeEdit(const ControlRow& row, QWidget* parent) {
    if (!Has(row, kMultiLine)) {
        auto* edit = new QLineEdit(QString::fromUtf8(row.text), parent);
        edit->setFrame(Has(row, kBorder));
        edit->setReadOnly(Has(row, kReadOnly));
        return edit;
    }
    // Styles are left to StyleEditor, which Build calls on the finished widget, so an editor from
    // MakeControl gets the same treatment.
    return new QPlainTextEdit(QString::fromUtf8(row.text), parent);
}

QWidget* MakeStatic(const ControlRow& row, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(row.text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment((Has(row, kRightAlign) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    if (Has(row, kSunken)) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setWordWrap(Has(row, kWordWrap));
    return label;
}

// The room a text control's font needs: one line's height, and for a text that does not
// wrap the whole text's width (0 where the control's own width is enough).
QSize TextNeeds(const QWidget& w, const ControlRow& row) {
    const int line = w.fontMetrics().height();
    if (const auto* label = qobject_cast<const QLabel*>(&w); label && row.kind == ControlKind::Static) {
        const int frame = 2 * (label->frameWidth() + std::max(label->margin(), 0));
        if (label->wordWrap()) return {0, line + frame};
        return {label->text().isEmpty() ? 0 : label->sizeHint().width(), std::max(line + frame, label->sizeHint().height())};
    }
    if (row.kind == ControlKind::AutoCheck || row.kind == ControlKind::AutoRadio) return w.sizeHint();
    if (const auto* line = qobject_cast<const QLineEdit*>(&w)) return {0, line->minimumSizeHint().height()};
    return {};
}

// A text control too small for its font grows about its centre, so that it stays in line
// with its neighbours; a right-aligned text grows to the left. A wrapping text then grows
// down by the lines it needs.
void FitText(const QWidget& w, const ControlRow& row, QRect& r) {
    const QSize needs = TextNeeds(w, row);
    if (const int dy = needs.height() - r.height(); dy > 0) r.adjust(0, -dy / 2, 0, dy - dy / 2);
    if (const int dx = needs.width() - r.width(); dx > 0) {
        if (Has(row, kRightAlign)) r.setLeft(r.left() - dx);
        else r.setRight(r.right() + dx);
    }
    if (const auto* label = qobject_cast<const QLabel*>(&w); label && label->wordWrap()) {
        r.setHeight(std::max(r.height(), label->heightForWidth(r.width())));
    }
}

// text with an ampersand before the first letter (of either case) that is letter.
QString WithMnemonic(const QString& text, char letter) {
    const qsizetype at = letter ? text.indexOf(QLatin1Char(letter), 0, Qt::CaseInsensitive) : -1;
    return at < 0 ? text : QString(text).insert(at, QLatin1Char('&'));
}

QWidget* MakeGroupBox(const ControlRow& row, QWidget* parent) {
    auto* box = new QGroupBox(QString::fromUtf8(row.text), parent);
    // A frame drawn around controls that are its siblings: it must not take their clicks.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->setFocusPolicy(Qt::NoFocus);
    return box;
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Dividing the width of 52 letters by 26 gives twice the average, and adding 1 before halving
    // rounds it to the nearest pixel: 390 gives 15, then 16 / 2 = 8 for an average of 7.5.
    m_width = (letters / 26 + 1) / 2;
    m_height = metrics.height();
}

QString PlainText(const QPlainTextEdit& edit) {
    // toPlainText would turn no-break spaces into blanks; the raw text keeps every character.
    QString text = edit.document()->toRawText();
    // The raw text separates paragraphs with U+2029. The swap is one character for one, so
    // positions in the text stay the same.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

Dialog::Dialog(const DialogTemplate& dialogTemplate, QWidget* parent)
    : QDialog(parent),
      m_template(dialogTemplate),
      m_units([&] {
          QFont font(QString::fromUtf8(dialogTemplate.fontFamily));
          font.setPointSize(dialogTemplate.fontPoints);
          setFont(font);
          return DialogUnits(font);
      }()) {
    setWindowTitle(QString::fromUtf8(m_template.caption));
    const QSize size(m_units.X(m_template.width), m_units.Y(m_template.height));
    if (m_template.resizable) {
        setMinimumSize(size);
        resize(size);
    } else {
        setFixedSize(size);
    }
}

void Dialog::Build() {
    std::vector<QWidget*> groupBoxes;
    QRadioButton* previousRadio = nullptr;
    QButtonGroup* radioGroup = nullptr;
    for (const ControlRow& row : m_template.controls) {
        QWidget* widget = MakeControl(row);
        if (!widget) widget = MakeDefaultControl(row);
        widget->setParent(this);
        if (auto* editor = qobject_cast<QPlainTextEdit*>(widget)) StyleEditor(*editor, row);
        m_placed.push_back({widget, &row});
        Place(m_placed.back());
        widget->setEnabled(!Has(row, kDisabled));
        widget->setVisible(!row.hidden);
        if (row.kind == ControlKind::GroupBox) groupBoxes.push_back(widget);

        if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            // Auto radio buttons are exclusive within a run that starts at kGroupStart.
            if (!previousRadio || Has(row, kGroupStart)) radioGroup = new QButtonGroup(this);
            radioGroup->addButton(radio);
            previousRadio = radio;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            const int id = row.id;
            connect(button, &QAbstractButton::clicked, this, [this, id] { Clicked(id); });
        }
        if (row.id != 0) m_controls[row.id] = widget;
    }
    for (QWidget* box : groupBoxes) box->lower();
    for (const ControlAccess& access : m_template.access) ApplyAccess(access);
}

void Dialog::Place(const Placed& placed) const {
    const ControlRow& row = *placed.row;
    const QRect base = m_units.Rect(row.rect);
    const int extraWidth = std::max(0, width() - m_units.X(m_template.width));
    const int extraHeight = std::max(0, height() - m_units.Y(m_template.height));
    const auto share = [](float part, int extra) { return static_cast<int>(std::lround(part * float(extra))); };
    const Follow& f = row.follow;
    QRect r(QPoint(base.left() + share(f.left, extraWidth), base.top() + share(f.top, extraHeight)),
            QPoint(base.right() + share(f.right, extraWidth), base.bottom() + share(f.bottom, extraHeight)));
    // The template's height of a combo box includes the dropped-down list.
    if (row.kind == ControlKind::ComboBox) r.setHeight(placed.widget->sizeHint().height());
    FitText(*placed.widget, row, r);
    placed.widget->setGeometry(r);
}

const ControlAccess* Dialog::AccessOf(int id) const {
    const auto it = std::find_if(m_template.access.begin(), m_template.access.end(),
                                 [id](const ControlAccess& a) { return a.id == id; });
    return it == m_template.access.end() ? nullptr : &*it;
}

void Dialog::ApplyAccess(const ControlAccess& access) {
    QWidget* w = Control(access.id);
    if (!w) return;
    if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(WithMnemonic(button->text(), access.mnemonic));
    if (*access.tooltip) w->setToolTip(QString::fromUtf8(access.tooltip));
    if (*access.name) w->setAccessibleName(QString::fromUtf8(access.name));
    Named(access.id);
}

void Dialog::Named(int id) const {
    // A static shows a value; its name says what the value is, and the value follows.
    const ControlAccess* access = AccessOf(id);
    auto* label = qobject_cast<QLabel*>(Control(id));
    if (access && *access->name && label) {
        label->setAccessibleName(QString::fromUtf8(access->name) + QStringLiteral(": ") + label->text());
    }
}

void Dialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    for (const Placed& placed : m_placed) Place(placed);
}

QWidget* Dialog::MakeControl(const ControlRow&) { return nullptr; }

QWidget* Dialog::MakeDefaultControl(const ControlRow& row) {
    const QString text = QString::fromUtf8(row.text);
    switch (row.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto* button = new QPushButton(text, this);
        // The desktop's convention: Enter presses the focused push button; the default button
        // takes Enter only while the focus is on another kind of control.
        button->setAutoDefault(true);
        button->setDefault(row.kind == ControlKind::DefPushButton);
        return button;
    }
    case ControlKind::AutoRadio: return new QRadioButton(text, this);
    case ControlKind::AutoCheck: return new QCheckBox(text, this);
    case ControlKind::Edit: return MakeEdit(row, this);
    case ControlKind::Static: return MakeStatic(row, this);
    case ControlKind::GroupBox: return MakeGroupBox(row, this);
    case ControlKind::ComboBox: return new QComboBox(this);
    case ControlKind::Trackbar:
        return new QSlider(Has(row, kVertical) ? Qt::Vertical : Qt::Horizontal, this);
    case ControlKind::Progress: {
        auto* bar = new QProgressBar(this);
        bar->setOrientation(Has(row, kVertical) ? Qt::Vertical : Qt::Horizontal);
        bar->setTextVisible(false);
        return bar;
    }
    case ControlKind::Picture: return new QLabel(this);
    }
    return new QWidget(this);
}

QWidget* Dialog::Control(int id) const {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void Dialog::SetText(int id, const QString& text) {
    QWidget* w = Control(id);
    const ControlAccess* access = AccessOf(id);
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(WithMnemonic(text, access ? access->mnemonic : 0));
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(text);
        Named(id);
        // A longer text may need more room.
        const auto placed = std::find_if(m_placed.begin(), m_placed.end(), [w](const Placed& p) { return p.widget == w; });
        if (placed != m_placed.end()) Place(*placed);
    } else if (auto* line = qobject_cast<QLineEdit*>(w)) line->setText(text);
    else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) edit->setPlainText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(w)) group->setTitle(text);
    else if (auto* combo = qobject_cast<QComboBox*>(w)) combo->setCurrentText(text);
}

QString Dialog::Text(int id) const {
    QWidget* w = Control(id);
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        QString text = button->text();
        const ControlAccess* access = AccessOf(id);
        const qsizetype mark = access && access->mnemonic ? text.indexOf(QLatin1Char('&')) : -1;
        if (mark >= 0) text.remove(mark, 1);
        return text;
    }
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* line = qobject_cast<QLineEdit*>(w)) return line->text();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) return PlainText(*edit);
    if (auto* group = qobject_cast<QGroupBox*>(w)) return group->title();
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
    return {};
}

void Dialog::Enable(int id, bool enable) {
    QWidget* w = Control(id);
    if (!w) return;
    const auto locked = m_wantEnabled.find(id);
    // While locked, only the wish is stored: lock an enabled control, call Enable(id, false),
    // unlock it, and it stays disabled.
    if (locked != m_wantEnabled.end()) locked->second = enable;
    else w->setEnabled(enable);
}

void Dialog::SetLocked(int id, bool locked) {
    QWidget* w = Control(id);
    if (!w) return;
    const auto it = m_wantEnabled.find(id);
    // A second lock must not get in here: it would record the disabled state made by the first as
    // the wanted one, and unlocking would leave the control disabled.
    if (locked && it == m_wantEnabled.end()) {
        // Read before disabling, which takes the focus away.
        const bool focused = w->hasFocus();
        m_wantEnabled[id] = w->isEnabled();
        w->setEnabled(false);
        // Locking several controls may move the focus on more than once: the first one that
        // had it gets it back.
        if (focused) {
            if (!m_focusLentBy) m_focusLentBy = w;
            // Follows the focus through several locks: locking A moves it to B, locking B moves it
            // to C. A is then the lender and C the holder, and unlocking A takes the focus back if
            // it is still on C.
            m_focusLentTo = focusWidget();
        }
    } else if (!locked && it != m_wantEnabled.end()) {
        w->setEnabled(it->second);
        m_wantEnabled.erase(it);
        // Disabling the focused control moved the focus on: it comes back, unless the user
        // has put it somewhere else meanwhile.
        if (m_focusLentBy == w) {
            // The control may have been disabled by Enable while locked, and a disabled widget
            // cannot take the focus.
            if (w->isEnabled() && focusWidget() == m_focusLentTo) w->setFocus();
            m_focusLentBy = nullptr;
            m_focusLentTo = nullptr;
        }
    }
}

// A locked control reports false here, even if Enable asked for true meanwhile.
bool Dialog::IsEnabled(int id) const {
    const QWidget* w = Control(id);
    return w && w->isEnabled();
}

void Dialog::SetCheck(int id, bool checked) {
    auto* button = qobject_cast<QAbstractButton*>(Control(id));
    if (!button) return;
    // An exclusive group refuses to uncheck its checked button; lift that for a moment.
    QButtonGroup* group = checked ? nullptr : button->group();
    if (group) group->setExclusive(false);
    button->setChecked(checked);
    if (group) group->setExclusive(true);
}

bool Dialog::IsChecked(int id) const {
    const auto* button = qobject_cast<const QAbstractButton*>(Control(id));
    return button && button->isChecked();
}

void Dialog::Show(int id, bool show) {
    if (QWidget* w = Control(id)) w->setVisible(show);
}

// A handler for id 1 or 2 takes the place of OnOK or OnCancel for that button's clicks only;
// Escape still calls OnCancel directly.
void Dialog::OnCommand(int id, std::function<void()> handler) { m_handlers[id] = std::move(handler); }

void Dialog::Post(std::function<void()> f) { PostTo(this, std::move(f)); }

void Dialog::Clicked(int id) {
    const auto it = m_handlers.find(id);
    if (it != m_handlers.end()) {
        // A copy: the handler may register a new one for its own id.
        const std::function<void()> handler = it->second;
        handler();
    } else if (id == kIdOk) {
        OnOK();
    } else if (id == kIdCancel) {
        OnCancel();
    }
}

void Dialog::keyPressEvent(QKeyEvent* event) {
    // Handled before QDialog sees the key, since its own reaction is to reject at once, and
    // OnCancel could not refuse.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        OnCancel();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Dialog::closeEvent(QCloseEvent* event) {
    if (!OnClose()) {
        event->ignore();
        return;
    }
    event->accept();
    // QDialog::closeEvent is not called, so the result is set here; this also ends a running exec.
    done(QDialog::Rejected);
}

}  // namespace ui
