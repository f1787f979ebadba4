// The application object: one instance per user and display, the main dialog run modally.
#pragma once

#include <QApplication>
#include <QLocalServer>
#include <QString>

class CToolApp final : public QApplication {
    Q_OBJECT

public:
    CToolApp(int& argc, char** argv);

    // Runs the tool; returns the exit status. A second start on the same display hands the
    // file it was given, if any, to the first, asks it to raise its window and returns 0.
    int InitInstance();

    // The local socket name of the running instance: per user and per display (or session,
    // without one), after the window title.
    static QString InstanceName();

private:
    bool HandToRunningInstance(const QString& file);
    void ListenForLaterStarts();
    void Serve(class QLocalSocket* socket);

    QLocalServer m_server;
};
