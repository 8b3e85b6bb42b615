#include "corvanewidget.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    CorvaneWidget widget;
    widget.show();
    return app.exec();
}
