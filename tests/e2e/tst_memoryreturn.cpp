// SPDX-License-Identifier: GPL-3.0-or-later
// The real program on a virtual X display, its window resized to millions of pixels under a soft
// address-space limit (prlimit(2), as `prlimit --as=SOFT:unlimited` sets it) until it cannot
// paint or its worker cannot render; then the limit is lifted and one key pressed. The window
// must then say "Corvane" again and show the view's last pass, at the size it has, without a
// resize. Needs Xvfb and xdotool.

#include "largewindow.h"
#include "realprogram.h"
#include "view.h"
#include "xvfbserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <sys/resource.h>

using namespace LargeWindow;

namespace {

const QSize StartSize(550, 400);
const QString Title = QStringLiteral("Corvane");
// What Qt prints for each paint that finds no backing store to draw into. The window's content
// cannot tell such a paint from an old picture, nor its title from a worker that ran short.
const QByteArray FailedPaint = QByteArrayLiteral("Paint device returned engine == 0");

// The view after `key` as the window's key handler changes it, xdotool's key names.
View afterKey(const View &view, const QString &key)
{
    if (key == QStringLiteral("plus"))
        return view.zoomed(View::ZoomInFactor).value_or(view);
    if (key == QStringLiteral("minus"))
        return view.zoomed(View::ZoomOutFactor).value_or(view);
    if (key == QStringLiteral("Right"))
        return view.scrolled(View::ScrollStep, 0);
    if (key == QStringLiteral("Left"))
        return view.scrolled(-View::ScrollStep, 0);
    return view;
}

QString memoryShortTitle(QSize size)
{
    return QStringLiteral("Corvane: Not enough memory to show a %1 \u00d7 %2 picture")
        .arg(size.width())
        .arg(size.height());
}

bool setAddressSpace(qint64 pid, rlim_t soft)
{
    const rlimit limit { soft, RLIM_INFINITY };
    return prlimit(pid_t(pid), RLIMIT_AS, &limit, nullptr) == 0;
}

} // namespace

class tst_MemoryReturn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pictureReturnsWithMemory_data();
    void pictureReturnsWithMemory();

private:
    int failedPaints(RealProgram &program);
    QString title(RealProgram &program, const QString &window);
    QSize windowSize(RealProgram &program, const QString &window);

    XvfbServer xvfb;
    QByteArray errors; // the program's standard error so far
};

void tst_MemoryReturn::initTestCase()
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

// How many paints have failed so far.
int tst_MemoryReturn::failedPaints(RealProgram &program)
{
    errors += program.process().readAllStandardError();
    return int(errors.count(FailedPaint));
}

QString tst_MemoryReturn::title(RealProgram &program, const QString &window)
{
    return program.xdotool({ QStringLiteral("getwindowname"), window });
}

QSize tst_MemoryReturn::windowSize(RealProgram &program, const QString &window)
{
    const QString geometry = program.xdotool(
        { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window });
    static const QRegularExpression Width(QStringLiteral("WIDTH=(\\d+)"));
    static const QRegularExpression Height(QStringLiteral("HEIGHT=(\\d+)"));
    return QSize(Width.match(geometry).captured(1).toInt(),
                 Height.match(geometry).captured(1).toInt());
}

void tst_MemoryReturn::pictureReturnsWithMemory_data()
{
    // Each size in turn, each followed by its key unless that is empty, all in one xdotool run.
    QTest::addColumn<QList<QSize>>("sizes");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<qint64>("addressSpace");
    QTest::newRow("resized to 8000 x 6000 in 700 MiB")
        << QList<QSize> { QSize(8000, 6000) } << QStringList { QString() } << qint64(700);
    QTest::newRow("a burst ending at 8000 x 6000 in 700 MiB")
        << QList<QSize> { QSize(6000, 8000), QSize(7000, 7000), QSize(8000, 6000) }
        << QStringList { QStringLiteral("plus"), QStringLiteral("Left"), QStringLiteral("minus") }
        << qint64(700);
}

void tst_MemoryReturn::pictureReturnsWithMemory()
{
    QFETCH(QList<QSize>, sizes);
    QFETCH(QStringList, keys);
    QFETCH(qint64, addressSpace);
    QCOMPARE(keys.size(), sizes.size());

    RealProgram program(xvfb);
    program.captureErrors();
    errors.clear();
    QVERIFY(program.start());
    const QString window = program.findWindow(50000);
    QVERIFY2(!window.isEmpty(), "no visible window named Corvane within 50 s");
    if (!waitUntilSettled(program, 60000))
        QSKIP("premise missed: the machine is too busy to render the first view within 60 s");
    QVERIFY2(setAddressSpace(program.processId(), rlim_t(addressSpace) << 20), "prlimit failed");

    View view = View::initial(StartSize);
    QStringList burst;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        burst << QStringLiteral("windowsize") << window << QString::number(sizes[i].width())
              << QString::number(sizes[i].height());
        if (!keys[i].isEmpty())
            burst << QStringLiteral("key") << keys[i];
        view = afterKey(view, keys[i]);
    }
    const QSize size = sizes.last();
    program.xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
    program.xdotool(burst);
    QTest::qWait(1000); // for the last request to reach the worker
    if (!waitUntilSettled(program, 600000))
        QSKIP("premise missed: the machine is too busy to render the view within 10 minutes");
    QVERIFY2(program.process().state() == QProcess::Running, "the program ended");

    // Either outcome of the race for memory is fine here. A paint that still fails is tried
    // again every few seconds, and fails again while the limit holds.
    const int failedBefore = failedPaints(program);
    QTest::qWait(7000);
    const int failedAfter = failedPaints(program);
    const QString titleWhenShort = title(program, window);
    const bool paintFails = failedAfter > failedBefore;
    qInfo("under the limit: %d paints failed, %s; title \"%s\"", failedAfter,
          paintFails ? "the window still cannot paint" : "none in the last 7 s",
          qPrintable(titleWhenShort));
    if (paintFails)
        QCOMPARE(titleWhenShort, memoryShortTitle(size));
    else
        QVERIFY2(titleWhenShort == Title || titleWhenShort == memoryShortTitle(size),
                 qPrintable(titleWhenShort));

    // A guard against a hang, on two busy cores too: the first pass of the new view and a paint.
    QVERIFY2(setAddressSpace(program.processId(), RLIM_INFINITY), "prlimit failed");
    program.xdotool({ QStringLiteral("key"), QStringLiteral("Right") });
    view = afterKey(view, QStringLiteral("Right"));
    view.size = size;
    QElapsedTimer sinceKey;
    sinceKey.start();
    QString titleNow = title(program, window);
    while (titleNow != Title && sinceKey.elapsed() < 120000) {
        QTest::qWait(200);
        titleNow = title(program, window);
    }
    QVERIFY2(titleNow == Title,
             qPrintable(QStringLiteral("still \"%1\" 120 s after the limit was lifted and a key "
                                       "pressed")
                            .arg(titleNow)));
    qInfo("the title was \"Corvane\" again %lld ms after the key", sinceKey.elapsed());
    const int failedOnReturn = failedPaints(program);

    if (!waitUntilSettled(program, 600000))
        QSKIP("premise missed: the machine is too busy to render the view within 10 minutes");
    QCOMPARE(title(program, window), Title);
    QCOMPARE(windowSize(program, window), size);
    const QImage shown = windowContent(xvfb.displayName(), window, size);
    QVERIFY2(!shown.isNull(), "the window's content could not be read");
    QDir(QStringLiteral(ARTEFACT_DIR)).mkpath(QStringLiteral("."));
    shown.scaled(size / 10, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .save(QStringLiteral(ARTEFACT_DIR "/%1.png")
                  .arg(QString::fromLatin1(QTest::currentDataTag())
                           .replace(QLatin1Char(' '), QLatin1Char('-'))));
    const QImage expected = lastPass(view);
    QVERIFY(!expected.isNull());
    QCOMPARE(differingPixels(shown, expected), 0);
    QCOMPARE(failedPaints(program), failedOnReturn);
}

QTEST_GUILESS_MAIN(tst_MemoryReturn)
#include "tst_memoryreturn.moc"
