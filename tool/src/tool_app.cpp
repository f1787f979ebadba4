// Start-up: the single-instance check, the main dialog, and raising it for a later start.
#include "tool_app.h"

#include <unistd.h>

#include <QLocalSocket>

#include "tool_dlg.h"

namespace {

// Limit for each wait, in milliseconds; RaiseRunningInstance has two, so it waits for about two
// seconds at most.
constexpr int kConnectMs = 1000;
// The running instance never reads these bytes: the connection alone raises its window.
constexpr char kRaise[] = "raise\n";

}  // namespace

CToolApp::CToolApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("VimboTool"));
    setDesktopFileName(QStringLiteral("VimboTool"));
}

QString CToolApp::InstanceName() {
    return QStringLiteral("Vimbo Tool-%1").arg(::getuid());
}

bool CToolApp::RaiseRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(InstanceName());
    if (!socket.waitForConnected(kConnectMs)) return false;
    socket.write(kRaise);
    socket.waitForBytesWritten(kConnectMs);
    socket.disconnectFromServer();
    return true;
}

void CToolApp::ListenForLaterStarts() {
    // Must come before listen, since the option applies when the socket is created; it limits
    // access to the same user.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(InstanceName())) {
        // A socket left by a run that ended without cleaning up: nobody answered on it.
        QLocalServer::removeServer(InstanceName());
        m_server.listen(InstanceName());
    }
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            // A pending socket is otherwise kept until the server goes, so each one is deleted
            // when the later start disconnects.
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (g_pMainDlg) {
                g_pMainDlg->setWindowState(g_pMainDlg->windowState() & ~Qt::WindowMinimized);
                g_pMainDlg->show();
                g_pMainDlg->raise();
                g_pMainDlg->activateWindow();
            }
        }
    });
}

int CToolApp::InitInstance() {
    // The question comes before listening, or this process would find its own server and exit.
    if (RaiseRunningInstance()) return 0;
    ListenForLaterStarts();
    CToolDlg dialog;
    dialog.exec();
    return 0;
}
