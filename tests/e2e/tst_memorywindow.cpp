// SPDX-License-Identifier: GPL-3.0-or-later
// The real program on a virtual X display, its window resized to millions of pixels under an
// address-space limit (prlimit(2), as `prlimit --as=` sets it): its final picture is the view's
// last pass, or the window says that memory ran short; never an earlier pass shown as if final.
// Needs Xvfb and xdotool.

#include "largewindow.h"
#include "realprogram.h"
#include "renderer.h"
#include "view.h"
#include "xvfbserver.h"

#include <QDir>
#include <QImage>
#include <QStandardPaths>
#include <QTest>

#include <sys/resource.h>

using namespace LargeWindow;

namespace {

const QSize StartSize(550, 400);

} // namespace

class tst_MemoryWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void finalPictureOrNotice_data();
    void finalPictureOrNotice();

private:
    XvfbServer xvfb;
};

void tst_MemoryWindow::initTestCase()
{
#ifdef CORVANE_SANITIZED
    QSKIP("a sanitizer's shadow memory leaves no room for an address-space limit");
#endif
    for (const char *tool : { "Xvfb", "xdotool" })
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing; ./dev.sh test installs it").arg(tool)));
    QVERIFY(QFileInfo(RealProgram::executable()).isExecutable());
    // A screen the largest window fits on.
    QVERIFY(xvfb.start(QSize(10240, 10240)));
}

void tst_MemoryWindow::finalPictureOrNotice_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qint64>("addressSpace");
    QTest::newRow("7000 x 7000 in 900 MiB") << QSize(7000, 7000) << qint64(900);
    QTest::newRow("10000 x 10000 in 1300 MiB") << QSize(10000, 10000) << qint64(1300);
}

void tst_MemoryWindow::finalPictureOrNotice()
{
    QFETCH(QSize, size);
    QFETCH(qint64, addressSpace);

    RealProgram program(xvfb);
    QVERIFY(program.start());
    const QString window = program.findWindow(50000);
    QVERIFY2(!window.isEmpty(), "no visible window named Corvane within 50 s");
    // The limit comes once the program runs, as it would for a user whose session has it from
    // the start: the libraries and the first small picture fit in any case.
    if (!waitUntilSettled(program, 60000))
        QSKIP("premise missed: the machine is too busy to render the first view within 60 s");
    const rlimit limit { rlim_t(addressSpace) << 20, rlim_t(addressSpace) << 20 };
    QVERIFY2(prlimit(pid_t(program.processId()), RLIMIT_AS, &limit, nullptr) == 0,
             "prlimit failed");

    View view = View::initial(StartSize);
    program.xdotool({ QStringLiteral("windowsize"), window, QString::number(size.width()),
                      QString::number(size.height()) });
    program.xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
    for (const QString &key : { QString(), QStringLiteral("Right") }) {
        // Then a request after it, at the same size: rendered as well, or said not to be.
        if (!key.isEmpty()) {
            program.xdotool({ QStringLiteral("key"), key });
            view = view.scrolled(View::ScrollStep, 0);
        }
        view.size = size;
        QTest::qWait(1000); // for the request to reach the worker
        if (!waitUntilSettled(program, 600000))
            QSKIP("premise missed: the machine is too busy to render the view within 10 minutes");
        QVERIFY2(program.process().state() == QProcess::Running, "the program ended");

        const QString title = program.xdotool({ QStringLiteral("getwindowname"), window });
        const QImage shown = windowContent(xvfb.displayName(), window, size);
        QVERIFY2(!shown.isNull(), "the window's content could not be read");
        const QImage expected = lastPass(view);
        QVERIFY(!expected.isNull());
        const qint64 differing = differingPixels(shown, expected);
        qInfo("%s: title \"%s\", %lld of %lld pixels differ from the last pass",
              qPrintable(key.isEmpty() ? QStringLiteral("resized") : key), qPrintable(title),
              differing, qint64(size.width()) * (size.height() - BannerRows));
        const QString name = QStringLiteral("%1x%2-%3")
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(key.isEmpty() ? QStringLiteral("resized") : key);
        QDir(QStringLiteral(ARTEFACT_DIR)).mkpath(QStringLiteral("."));
        shown.scaled(size / 10, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .save(QStringLiteral(ARTEFACT_DIR "/%1.png").arg(name));

        // A window that claims a finished picture shows the last pass; one that does not says
        // why in its title, and in the window too where it can still draw.
        if (title == QStringLiteral("Corvane"))
            QCOMPARE(differing, 0);
        else
            QVERIFY2(title.startsWith(QStringLiteral("Corvane: Not enough memory to show a %1 "
                                                     "\u00d7 %2 picture")
                                          .arg(size.width())
                                          .arg(size.height())),
                     qPrintable(title));
    }
}

QTEST_GUILESS_MAIN(tst_MemoryWindow)
#include "tst_memorywindow.moc"
