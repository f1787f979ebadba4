// Decoding, encoding, reading and safely replacing program files.
#include "program_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Turns program files into editor text and back, and does the disk access with POSIX calls.
// DecodeProgram records the encoding, line ends and loaded bytes in a ProgramFile and leaves shown
// for the caller to fill; EncodeProgram uses that record to undo the decoding. Reading and writing
// work on raw bytes and report failure as false with a reason, which has to be taken from errno
// before another call can change it.
QString Reason() { return QString::fromLocal8Bit(std::strerror(errno)); }

// write may take fewer bytes than asked, so the loop goes on from where it stopped; an EINTR from
// a signal just repeats the call.
bool WriteAll(int fd, const QByteArray& bytes) {
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        left -= n;
    }
    return true;
}

// Mode for a new file: what open(2) would give with the process's umask.
mode_t NewFileMode() {
    // umask can be read only by setting it, so the next call puts the old value back. A mask of
    // 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

QString DecodeProgram(const QByteArray& bytes, ProgramFile& file) {
    const qsizetype nul = bytes.indexOf('\0');
    file.loaded = nul < 0 ? bytes : bytes.left(nul);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(file.loaded);
    file.encoding = ProgramFile::Encoding::Utf8;
    if (utf8.hasError()) {
        file.encoding = ProgramFile::Encoding::Latin1;
        text = QString::fromLatin1(file.loaded);
    }
    const qsizetype lines = file.loaded.count('\n');
    // Mixed line ends count as not CR LF: with 3 LFs of which 2 follow a CR, crlf is false and the
    // text keeps its CRs, so no line's end is converted on saving.
    file.crlf = lines > 0 && file.loaded.count("\r\n") == lines;
    if (file.crlf) text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

QByteArray EncodeText(const QString& text, ProgramFile::Encoding encoding) {
    if (encoding == ProgramFile::Encoding::Latin1) {
        const bool fits = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x100; });
        if (fits) return text.toLatin1();
    }
    return text.toUtf8();
}

QByteArray EncodeProgram(const QString& text, const ProgramFile& file) {
    // A null QString compares equal to an empty text; the isNull test keeps a record whose shown
    // was never filled from supplying its loaded bytes.
    if (text == file.shown && !file.shown.isNull()) return file.loaded;
    QString out = text;
    if (file.crlf) out.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return EncodeText(out, file.encoding);
}

bool LooksBinary(const QByteArray& bytes) {
    if (bytes.contains('\0')) return true;
    const QByteArray head = bytes.left(8192);
    const auto controls = std::count_if(head.begin(), head.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f' && byte != '\v';
    });
    // In a full head of 8192 bytes, 256 controls still pass as text and 257 do not; empty input
    // passes too.
    return controls * 32 > head.size();
}

bool ReadProgramFile(const QString& path, QByteArray& bytes, QString& error) {
    const QByteArray name = QFile::encodeName(path);
    // Opening a pipe or a device may wait for a writer or a line: the open does not wait, and
    // only a regular file is read.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = Reason();
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = QStringLiteral("Not a regular file");
        return false;
    }
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = Reason();
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    return true;
}

bool WriteProgramFile(const QString& path, const QByteArray& bytes, QString& error) {
    // Through a link the file it points to is replaced, not the link.
    const QFileInfo info(path);
    const QString target = info.isSymLink() && info.exists() ? info.canonicalFilePath() : path;
    const QByteArray name = QFile::encodeName(target);
    struct stat old {};
    const bool exists = ::stat(name.constData(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        error = QStringLiteral("Not a regular file");
        return false;
    }

    // The temporary file shares the target's folder because rename works only within one file
    // system.
    QByteArray temp = QFile::encodeName(QFileInfo(target).absolutePath()) + "/." +
                      QFile::encodeName(QFileInfo(target).fileName()) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = Reason();
        return false;
    }
    const mode_t mode = exists ? (old.st_mode & 07777) : NewFileMode();
    // mkstemp creates the file with mode 0600, hence the fchmod. fsync comes before the rename so
    // that the data is flushed before the target's name points to it.
    bool ok = WriteAll(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (!ok) error = Reason();
    // close is called in any case, but its error is reported only if no earlier step failed.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = Reason();
    }
    if (ok && ::rename(temp.constData(), name.constData()) != 0) {
        ok = false;
        error = Reason();
    }
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}
