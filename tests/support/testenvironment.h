// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef TESTENVIRONMENT_H
#define TESTENVIRONMENT_H

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

// The environment the tests run in, set by the tests themselves, whatever the developer's shell
// exports: a platform, a scale factor or a locale inherited from there changes what a window
// shows and where.
namespace TestEnvironment {

// The variables through which Qt scales a window or its fonts.
inline const char *const ScalingVariables[] = {
    "QT_SCALE_FACTOR",     "QT_SCREEN_SCALE_FACTORS",         "QT_ENABLE_HIGHDPI_SCALING",
    "QT_FONT_DPI",         "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_AUTO_SCREEN_SCALE_FACTOR",
    "QT_USE_PHYSICAL_DPI",
};

inline void clearScaling()
{
    for (const char *name : ScalingVariables)
        qunsetenv(name);
}

// For the widget tests, called before their application is made (a test class's initMain()):
// Qt's offscreen platform at ratio 1, in the C locale.
inline void useOffscreenPlatform()
{
    clearScaling();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LC_ALL", "C.UTF-8");
}

// The environment for the real program on the X display `display`: the X platform at ratio 1
// (or `scaleFactor`), the C locale, and a private runtime directory that the caller has made.
inline QProcessEnvironment forProgramOnX(const QString &display, const QString &runtimeDirectory,
                                         const QByteArray &scaleFactor = QByteArray())
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : ScalingVariables)
        environment.remove(QString::fromLatin1(name));
    for (const char *name : { "WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE",
                              "LANG", "LANGUAGE", "LC_ALL" })
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory);
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    if (!scaleFactor.isEmpty())
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scaleFactor));
    return environment;
}

} // namespace TestEnvironment

#endif // TESTENVIRONMENT_H
