// The application object: one instance per user and display, the main dialog run modally.
#pragma once

#include <QApplication>
#include <QLocalServer>
#include <QString>

class CToolApp final : public QApplication {
    Q_OBJECT

public:
    CToolApp(int& argc, char** argv);

    // Runs the tool; returns the exit status. A second start asks the first to raise its
    // window and returns 0 at once.
    int InitInstance();

    // The local socket name of the running instance: per user, after the window title.
    static QString InstanceName();

private:
    bool RaiseRunningInstance();
    void ListenForLaterStarts();

    QLocalServer m_server;
};
