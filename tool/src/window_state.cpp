// The state file of VimboTool and its recent-files list.
#include "window_state.h"

#include <QDir>

namespace {

// Keeps two values, the window's geometry and the recent files, in an INI file through one
// QSettings object. The list is cut to kRecentFiles when a path is added and again when it is
// read, so a longer stored list is cut as well.
constexpr const char* kGeometryKey = "window/geometry";
constexpr const char* kRecentKey = "files/recent";

}  // namespace

QString ToolStatePath() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset variable gives an empty string, which is not absolute either.
    if (!QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/vimbo/VimboTool.ini");
}

QStringList WithRecentFile(QStringList files, const QString& path) {
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > kRecentFiles) files.removeLast();
    return files;
}

CToolState::CToolState(const QString& path) : m_settings(path, QSettings::IniFormat) {}

QByteArray CToolState::WindowGeometry() const { return m_settings.value(QString::fromUtf8(kGeometryKey)).toByteArray(); }

void CToolState::SetWindowGeometry(const QByteArray& geometry) { m_settings.setValue(QString::fromUtf8(kGeometryKey), geometry); }

QStringList CToolState::RecentFiles() const {
    QStringList files = m_settings.value(QString::fromUtf8(kRecentKey)).toStringList();
    files.removeAll(QString());
    return files.mid(0, kRecentFiles);
}

void CToolState::SetRecentFiles(const QStringList& files) { m_settings.setValue(QString::fromUtf8(kRecentKey), files); }

bool CToolState::Sync() {
    // The sync comes first: status() can report a failed write only after it was tried.
    m_settings.sync();
    return m_settings.status() == QSettings::NoError;
}
