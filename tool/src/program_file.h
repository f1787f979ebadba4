// Program files as the editor shows them: the bytes decoded as UTF-8 when they are valid
// UTF-8, else as Latin-1, and written back in the same encoding and line ends, so that
// Open then Save gives the same bytes. Saving replaces the file whole or not at all.
#pragma once

#include <QByteArray>
#include <QString>

struct ProgramFile {
    enum class Encoding { Utf8, Latin1 };
    Encoding encoding = Encoding::Utf8;
    bool crlf = false;   // every line ends in CR LF
    QByteArray loaded;   // the bytes the editor shows (up to the file's first NUL byte)
    QString shown;       // the editor's text right after loading them
};

// The editor text for bytes, which end at their first NUL byte; file receives how they were
// encoded.
QString DecodeProgram(const QByteArray& bytes, ProgramFile& file);

// The bytes of text as file's encoding and line ends give them. A text the editor still
// shows unchanged gives the loaded bytes; a character Latin-1 cannot hold makes it UTF-8.
QByteArray EncodeProgram(const QString& text, const ProgramFile& file);

// text in encoding; a character Latin-1 cannot hold makes it UTF-8.
QByteArray EncodeText(const QString& text, ProgramFile::Encoding encoding);

// Whether bytes look like something other than text: a NUL byte, or control characters
// other than tabs, line and page breaks in more than one of 32 of the first 8 KB.
bool LooksBinary(const QByteArray& bytes);

// Reads the whole file at path; false with the system's reason in error.
bool ReadProgramFile(const QString& path, QByteArray& bytes, QString& error);

// Replaces the file at path by bytes: written to a temporary file in the same folder,
// flushed to the disk and renamed over it, with the old file's permissions. On failure the
// old file is untouched and error holds the system's reason.
bool WriteProgramFile(const QString& path, const QByteArray& bytes, QString& error);
