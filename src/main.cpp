// SPDX-License-Identifier: GPL-3.0-or-later
#include "corvanewidget.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Lets docks and task bars match the window to its launcher entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.corvane.Corvane"));
    CorvaneWidget widget;
    widget.show();
    return app.exec();
}
