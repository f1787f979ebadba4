// Start-up: the command line, the single-instance check, the main dialog with the window
// state of the last run, and what a later start hands over.
#include "tool_app.h"

#include <unistd.h>

#include <QCommandLineParser>
#include <QFileInfo>
#include <QLocalSocket>

#include "tool_dlg.h"
#include "window_state.h"

namespace {

constexpr int kConnectMs = 1000;
// What a later start sends, one line: "raise", or "open " and the file's path, percent-encoded.
constexpr char kRaise[] = "raise";
constexpr char kOpen[] = "open ";

// Where the window shows: the display's name, else the login session's.
QString DisplayName() {
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "XDG_SESSION_ID"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) return value;
    }
    return {};
}

void RaiseWindow(QWidget& window) {
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace

CToolApp::CToolApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("VimboTool"));
    // The desktop entry's name: the window manager ties the window to it.
    setDesktopFileName(QStringLiteral("org.vimbo.VimboTool"));
}

QString CToolApp::InstanceName() {
    QString name = QStringLiteral("Vimbo Tool-%1").arg(::getuid());
    QString display = DisplayName();
    display.replace(QLatin1Char('/'), QLatin1Char('_'));
    return display.isEmpty() ? name : name + QLatin1Char('-') + display;
}

bool CToolApp::HandToRunningInstance(const QString& file) {
    QLocalSocket socket;
    socket.connectToServer(InstanceName());
    if (!socket.waitForConnected(kConnectMs)) return false;
    const QByteArray line = file.isEmpty() ? QByteArray(kRaise) : kOpen + file.toUtf8().toPercentEncoding();
    socket.write(line + '\n');
    socket.waitForBytesWritten(kConnectMs);
    socket.disconnectFromServer();
    return true;
}

void CToolApp::ListenForLaterStarts() {
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(InstanceName())) {
        // A socket left by a run that ended without cleaning up: nobody answered on it.
        QLocalServer::removeServer(InstanceName());
        m_server.listen(InstanceName());
    }
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Serve(socket); });
            Serve(socket);
        }
    });
}

void CToolApp::Serve(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine().trimmed();
        if (!g_pMainDlg) continue;
        RaiseWindow(*g_pMainDlg);
        if (line.startsWith(kOpen)) {
            const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(int(sizeof kOpen) - 1)));
            // After this call returns: the save question may open a box of its own.
            CToolDlg* dialog = g_pMainDlg;
            dialog->Post([dialog, path] { dialog->OpenFile(path); });
        }
    }
}

int CToolApp::InitInstance() {
    // --help and --version are answered before the application is made; the rest names files.
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("A program file to open."), QStringLiteral("[FILE]"));
    parser.process(arguments());
    const QStringList files = parser.positionalArguments();
    const QString file = files.isEmpty() ? QString() : QFileInfo(files.first()).absoluteFilePath();

    if (HandToRunningInstance(file)) return 0;
    ListenForLaterStarts();
    CToolState state;
    CToolDlg dialog;
    dialog.restoreGeometry(state.WindowGeometry());
    dialog.SetRecentFiles(state.RecentFiles());
    if (!file.isEmpty()) dialog.Post([&dialog, file] { dialog.OpenFile(file); });
    dialog.exec();
    state.SetWindowGeometry(dialog.saveGeometry());
    state.SetRecentFiles(dialog.RecentFiles());
    state.Sync();
    return 0;
}
