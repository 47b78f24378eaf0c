// The window's Korean texts (the About item and box, message boxes, the login
// dialog) must be drawn with real glyphs: a machine without a Hangul font
// draws empty boxes instead. Qt's font fallback (fontconfig) picks the font
// per character, as in the window; glyph index 0 is the font's "missing" box.
#include <QApplication>
#include <QGlyphRun>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

namespace {

// Characters of text that no font on this machine draws, each laid out on
// its own as the window's font (with its fallbacks) lays it out.
QString MissingGlyphs(const QString& text, QStringList* families) {
    QString missing;
    for (const QChar c : text) {
        if (c.isSpace())
            continue;
        QTextLayout layout(QString(c), QApplication::font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        bool drawn = false;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            for (quint32 glyph : run.glyphIndexes())
                drawn = drawn || glyph != 0;
            if (!families->contains(run.rawFont().familyName()))
                families->append(run.rawFont().familyName());
        }
        if (!drawn)
            missing += c;
    }
    return missing;
}

}  // namespace

class HangulGlyphsTest : public QObject {
    Q_OBJECT
  private slots:
    void texts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("drawable");
        QTest::newRow("About item") << QString::fromUtf8("veyra 정보(&A)...") << true;
        QTest::newRow("About caption") << QString::fromUtf8("Kelmora 정보") << true;
        QTest::newRow("About OK") << QString::fromUtf8("확인") << true;
        QTest::newRow("second copy") << QString::fromUtf8("이미 프로그램이 실행중입니다.") << true;
        QTest::newRow("login refused")
            << QString::fromUtf8("아이디와 비밀번호를 확인하세요.") << true;
        QTest::newRow("logged in") << QString::fromUtf8("로그인 하였습니다.") << true;
        QTest::newRow("logged out") << QString::fromUtf8("로그아웃 합니다.") << true;
        // The check itself: a private-use character has no glyph in any font.
        QTest::newRow("control: no font") << QString(QChar(0xE000)) << false;
    }

    void texts() {
        QFETCH(QString, text);
        QFETCH(bool, drawable);
        QStringList families;
        const QString missing = MissingGlyphs(text, &families);
        if (drawable)
            QVERIFY2(missing.isEmpty(),
                     qPrintable("no glyph for \"" + missing + "\" (fonts: " + families.join(", ") +
                                "); install a Hangul font such as fonts-nanum"));
        else
            QVERIFY2(!missing.isEmpty(), "the missing-glyph check found a glyph for U+E000");
    }
};

QTEST_MAIN(HangulGlyphsTest)
#include "hangul_glyphs_test.moc"
