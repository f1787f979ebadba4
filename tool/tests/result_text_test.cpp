// The status line's result names: every row of the table, the unknown codes around it, and
// the suffix after a name; and the result box's text made from a translation's messages.
#include <QTest>

#include "tool_dlg.h"

namespace {

// A run of names whose codes rise by one: names[i] belongs to first + i. Position is the code, so
// a name put into the middle of a list moves all names behind it to the next code.
struct Range {
    uint32_t first;
    std::vector<const char*> names;  // consecutive codes from first
};

// Rows must not touch, as the test expects the code right after each row to be unknown. The row at
// 0xE1000101 has eight names and ends at 0xE1000108, so 0xE1000109 must have no name. A new code
// that adjoins a row goes into that row's list.
const Range kTable[] = {
    {0x00000000, {"KRNOK"}},
    {0x00010000, {"KRN_STATE_SESS_DOWNLOAD"}},
    {0x00020000, {"KRN_STATE_SESS_IMMEDIATE"}},
    {0x00040000, {"KRN_STATE_SESS_DIAGNOSE"}},
    {0x00070000, {"KRN_STATE_SESS_BUSY"}},
    {0x21000001, {"KRNOK_PENDING"}},
    {0xE1000000, {"KRN_ERR_GENERIC", "KRN_ERR_BADPARM", "KRN_ERR_NOTIMPLEMENTED", "KRN_ERR_NOMEMORY", "KRN_ERR_OVERFLOW"}},
    {0xE1000101, {"KRN_ERR_ALREADYOPEN", "KRN_ERR_CLOSED", "KRN_ERR_BUSY", "KRN_ERR_NOMORE", "KRN_ERR_TIMEOUT",
                  "KRN_ERR_INVALIDSTATE", "KRN_ERR_NOTFOUND", "KRN_ERR_ABORT"}},
    {0xE1000110, {"KRN_ERR_OPEN", "KRN_ERR_SEND", "KRN_ERR_RECV", "KRN_ERR_DEVICECONTROL", "KRN_ERR_GETTHROUGHPUT",
                  "KRN_ERR_SETTIMEOUT", "KRN_ERR_GETTIMEOUT", "KRN_ERR_CREATETHREAD", "KRN_ERR_NOPORTSET",
                  "KRN_ERR_NOPROTOCOLSET", "KRN_ERR_FLUSH(CLEAR)", "KRN_ERR_CANTABORT", "KRN_ERR_SENDCOMMAND"}},
    {0xE1000201, {"KRN_ERR_PROT_BADHEADER", "KRN_ERR_PROT_BADCHECKSUM", "KRN_ERR_PROT_BADPACKETLEN",
                  "KRN_ERR_PROT_EXCEEDRETRIES", "KRN_ERR_PROT_NACK", "KRN_ERR_PROT_STATSDISABLED"}},
    {0xE1000301, {"KRN_ERR_SESS_NOREQUEST", "KRN_ERR_ABORT_ALREADYREQUESTED"}},
    {0xE1000340, {"KRN_ERR_DIAG_NOTOWER"}},
};

}  // namespace

class ResultTextTest : public QObject {
    Q_OBJECT

private slots:
    void EveryRowOfTheTable() {
        for (const Range& range : kTable) {
            for (size_t i = 0; i < range.names.size(); ++i) {
                const auto code = static_cast<KRNRESULT>(range.first + i);
                // A null suffix gives the bare name. QCOMPARE leaves the function on a mismatch,
                // so the first wrong row hides the later ones.
                QCOMPARE(ResultText(nullptr, code), QString::fromLatin1(range.names[i]));
            }
            // The code after each range names nothing.
            QCOMPARE(ResultText(nullptr, static_cast<KRNRESULT>(range.first + range.names.size())),
                     QStringLiteral("ERROR UNKNOWN !!!!!!"));
        }
        // The loop above tries just 0xE1000109 in this gap; here all seven codes up to the next
        // row at 0xE1000110 are tried.
        for (uint32_t code = 0xE1000109; code <= 0xE100010F; ++code) {
            QCOMPARE(ResultText(nullptr, static_cast<KRNRESULT>(code)), QStringLiteral("ERROR UNKNOWN !!!!!!"));
        }
    }

    void SuffixFollowsTheName() {
        // The suffix is joined as it stands, so the caller supplies the comma or space in front of
        // it.
        QCOMPARE(ResultText(", Download complete", KRNOK), QStringLiteral("KRNOK, Download complete"));
        QCOMPARE(ResultText(" from Close Session", KRN_ERR_CLOSED), QStringLiteral("KRN_ERR_CLOSED from Close Session"));
    }

    void TranslationResult_data() {
        QTest::addColumn<QString>("messages");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("failed");
        QTest::newRow("nothing") << QString() << QStringLiteral(" Success") << false;
        QTest::newRow("one character") << QStringLiteral("x") << QStringLiteral("x Success") << false;
        // Just the final line end is cut, and the inner one stays. The one-character row guards
        // the case of a text shorter than a line end.
        QTest::newRow("last line end goes") << QStringLiteral("a\r\nb\r\n") << QStringLiteral("a\r\nb Success") << false;
        QTest::newRow("warnings only") << QStringLiteral("Warning - line 1   : w\r\n") << QStringLiteral("Warning - line 1   : w Success") << false;
        QTest::newRow("lower-case error is no Error") << QStringLiteral("no error here\r\n") << QStringLiteral("no error here Success") << false;
        QTest::newRow("an error") << QStringLiteral("ok\r\nError - line 2   : e\r\n")
                                  << QStringLiteral("Error(s) found. Scroll down to view.\r\nok\r\nError - line 2   : e Translate failed") << true;
    }
    void TranslationResult() {
        QFETCH(QString, messages);
        QFETCH(QString, shown);
        QFETCH(bool, failed);
        // The function rewrites messages in place and returns true for a failed translation, so
        // this call has to come before the text is compared.
        QCOMPARE(FormatTranslationResult(messages), failed);
        QCOMPARE(messages, shown);
    }
};

QTEST_MAIN(ResultTextTest)
#include "result_text_test.moc"
