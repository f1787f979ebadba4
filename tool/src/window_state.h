// What VimboTool keeps between runs: the main window's size and place, and the files opened
// last. One file, $XDG_STATE_HOME/vimbo/VimboTool.ini (~/.local/state when the variable is
// unset or not an absolute path); a file that is missing or unreadable gives the defaults.
#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>

// How many files the recent-files menus offer.
constexpr int kRecentFiles = 8;

// The state file's path for this user.
QString ToolStatePath();

// files with path put in front, named once, at most kRecentFiles long.
QStringList WithRecentFile(QStringList files, const QString& path);

class CToolState {
public:
    explicit CToolState(const QString& path = ToolStatePath());

    QByteArray WindowGeometry() const;
    void SetWindowGeometry(const QByteArray& geometry);
    QStringList RecentFiles() const;
    void SetRecentFiles(const QStringList& files);

    // Writes what was set; false when the file cannot be written.
    bool Sync();

private:
    QSettings m_settings;
};
