// SPDX-License-Identifier: GPL-3.0-or-later
#include "corvanewidget.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Lets docks and task bars match the window to its launcher entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.corvane.Corvane"));
    // For title bars and task switchers that do not read the launcher entry: the icon theme's
    // icon under the application id, else the one built into the program.
    const QIcon builtIn(QStringLiteral(":/icons/org.corvane.Corvane.svg"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.corvane.Corvane"), builtIn));
    CorvaneWidget widget;
    widget.show();
    return app.exec();
}
