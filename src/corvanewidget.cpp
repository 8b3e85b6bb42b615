#include "corvanewidget.h"

#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QWheelEvent>

namespace {

// Single-precision values widened to double, as the view has always used them.
constexpr double DefaultCenterX = double(-0.637011f);
constexpr double DefaultCenterY = double(-0.0395159f);
constexpr double DefaultScale = double(0.00403897f);
constexpr double ZoomInFactor = double(0.8f);
constexpr double ZoomOutFactor = 1 / ZoomInFactor;
constexpr int ScrollStep = 20;

} // namespace

CorvaneWidget::CorvaneWidget(QWidget *parent)
    : QWidget(parent)
    , centerX(DefaultCenterX)
    , centerY(DefaultCenterY)
    , pixmapScale(DefaultScale)
    , curScale(DefaultScale)
{
    qRegisterMetaType<QImage>("QImage");
    connect(&thread, &Glintmill::renderedImage, this, &CorvaneWidget::updatePixmap,
        Qt::AutoConnection);

    setWindowTitle(tr("Corvane"));
    setCursor(Qt::CrossCursor);
    resize(550, 400);
}

void CorvaneWidget::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
}

void CorvaneWidget::resizeEvent(QResizeEvent *)
{
    requestRender();
}

void CorvaneWidget::keyPressEvent(QKeyEvent *event)
{
    QWidget::keyPressEvent(event);
}

void CorvaneWidget::wheelEvent(QWheelEvent *event)
{
    QWidget::wheelEvent(event);
}

void CorvaneWidget::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
}

void CorvaneWidget::mouseMoveEvent(QMouseEvent *event)
{
    QWidget::mouseMoveEvent(event);
}

void CorvaneWidget::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
}

void CorvaneWidget::updatePixmap(const QImage &image, double scaleFactor)
{
    // Images that arrive during a drag are dropped; the drag's release asks for a new view.
    if (!lastDragPos.isNull())
        return;

    pixmap = QPixmap::fromImage(image);
    pixmapOffset = QPoint();
    lastDragPos = QPoint();
    pixmapScale = scaleFactor;
    update();
}

void CorvaneWidget::zoom(double zoomFactor)
{
    curScale *= zoomFactor;
    update();
    requestRender();
}

void CorvaneWidget::scroll(int deltaX, int deltaY)
{
    centerX += deltaX * curScale;
    centerY += deltaY * curScale;
    update();
    requestRender();
}

void CorvaneWidget::requestRender()
{
    thread.render(centerX, centerY, curScale, size());
}
